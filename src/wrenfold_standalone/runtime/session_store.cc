/*
 * Decides whether the session file may be written, writes it and reports the outcome. When a file
 * is to be left alone, PreservedSession::capture fingerprints it; store compares that mark with
 * the file at the path, refuses while one stands there, and drops the mark once the path is free.
 * report_store then turns the result into the published warning or withdraws an earlier refusal.
 * settle_ranges is independent of this path and repairs settings in a Config.
 */
#include "wrenfold_standalone/runtime/session_store.h"

#include <fmt/format.h>

#include "base/siphash.h"
#include "base/unicode.h"
#include "wrenfold_standalone/files/persistence/files.h"
#include "wrenfold_standalone/devices/negotiation.h"
#include "wrenfold_standalone/files/persistence/session_file.h"

namespace wrenfold_standalone::runtime {

namespace fs = std::filesystem;
using tl::unexpected;

// An absent file is a success without a value and a failed read is an error, so callers can tell
// the two apart. The hash covers at most SESSION_SIZE_LIMIT bytes, while len still separates files
// of different length that share those bytes.
base::expected<std::optional<FileFingerprint>, std::string> fingerprint(const fs::path& path) {
  auto read = persistence::read_prefix(path, persistence::SESSION_SIZE_LIMIT);
  if (!read) return unexpected(std::move(read.error()));
  if (!*read) return std::nullopt;
  const std::string& bytes = (*read)->bytes;
  unsigned char count[8];
  // Lowest byte first, whatever the machine's byte order: a count of 3 gives 3 followed by seven
  // zero bytes.
  for (int i = 0; i < 8; ++i) count[i] = static_cast<unsigned char>(std::uint64_t{bytes.size()} >> (8 * i));
  base::SipHash13 hash;
  hash.update(count, sizeof count);
  hash.update(bytes);
  return FileFingerprint{.len = (*read)->length, .hash = hash.finish()};
}

namespace {

std::string channel_pair(const std::array<std::uint16_t, 2>& pair) { return fmt::format("[{}, {}]", pair[0], pair[1]); }

}  // namespace

std::vector<std::string> settle_ranges(Config& config) {
  namespace d = devices;
  const Config initial = Config::initial();
  std::vector<std::string> warnings;
  // Has to run before the field is overwritten, since it prints the value read next to the
  // default.
  const auto warn = [&](std::string_view field, const auto& read, const auto& fallback) {
    warnings.push_back(fmt::format(SESSION_OUT_OF_RANGE, field, read, fallback));
  };
  // A rate of 0 is exempt from the range check and stays as it is.
  if (config.sample_rate != 0 && (config.sample_rate < d::MIN_SAMPLE_RATE || config.sample_rate > d::MAX_SAMPLE_RATE)) {
    warn("sample_rate", config.sample_rate, initial.sample_rate);
    config.sample_rate = initial.sample_rate;
  }
  if (config.buffer_frames < d::MIN_BUFFER_FRAMES || config.buffer_frames > d::MAX_BUFFER_FRAMES) {
    warn("buffer_frames", config.buffer_frames, initial.buffer_frames);
    config.buffer_frames = initial.buffer_frames;
  }
  // Channels count from zero, so 31 is the highest that fits. One bad channel replaces the pair as
  // a whole: [0, 32] becomes the default pair.
  const auto channels_fit = [](const std::array<std::uint16_t, 2>& pair) {
    return pair[0] < MAX_DEVICE_CHANNELS && pair[1] < MAX_DEVICE_CHANNELS;
  };
  if (!channels_fit(config.output_channels)) {
    warn("output_channels", channel_pair(config.output_channels), channel_pair(initial.output_channels));
    config.output_channels = initial.output_channels;
  }
  if (!channels_fit(config.input_channels)) {
    warn("input_channels", channel_pair(config.input_channels), channel_pair(initial.input_channels));
    config.input_channels = initial.input_channels;
  }
  if (config.midi_channel && (*config.midi_channel < 1 || *config.midi_channel > 16)) {
    warn("midi_channel", unsigned{*config.midi_channel}, "ALL");
    config.midi_channel = initial.midi_channel;
  }
  // A list that is too long is replaced as a whole, not cut down to the limit.
  if (config.midi_inputs.size() > d::MAX_MIDI_INPUTS) {
    warn("midi_inputs", fmt::format("{} inputs", config.midi_inputs.size()), "none");
    config.midi_inputs = initial.midi_inputs;
  }
  return warnings;
}

PreservedSession PreservedSession::capture(const fs::path& state_dir) {
  // The qualified name is needed because the member called fingerprint hides the function inside
  // this class. A read error becomes an empty fingerprint.
  auto taken = runtime::fingerprint(state_dir / SESSION_FILE_NAME);
  return PreservedSession{.fingerprint = taken ? *taken : std::nullopt};
}

base::expected<void, std::string> store(const AppOptions& options, const SessionState* session, const Config& config,
                                      std::optional<PreservedSession>& preserved) {
  const fs::path path = options.state_dir / SESSION_FILE_NAME;
  if (preserved) {
    // If the look at the path fails, the store stops and the mark stays. A mark without a
    // fingerprint equals no present file, so it leads to PRESERVED_REPLACED.
    const auto present = fingerprint(path);
    if (!present) return unexpected(present.error());
    if (*present) {
      if (preserved->fingerprint == **present) return unexpected(std::string(PRESERVED_SAME));
      return unexpected(std::string(PRESERVED_REPLACED));
    }
    // The mark is gone from here on, even if saving the state or writing the file fails below.
    preserved.reset();  // the user moved it aside: saving resumes
  }
  std::string state;
  // The state is fetched before the file is touched, so a failing save leaves the stored session
  // as it was.
  if (session != nullptr) {
    auto saved = session->save();
    if (!saved) return unexpected(std::move(saved.error()));
    state = std::move(*saved);
  }
  const persistence::SessionFile file{
      .format = persistence::SESSION_FORMAT, .app_id = options.app_id, .config = config, .plugin_state = std::move(state)};
  return persistence::save_session(path, file);
}

void report_store(AppHandle& handle, const base::expected<void, std::string>& result) {
  auto published = handle.lock_published();
  if (!result) {
    published->warning = result.error();
    return;
  }
  // Both refusal texts of store contain the two words, so the next store that succeeds withdraws
  // them.
  const std::optional<std::string>& warning = published->warning;
  if (warning && base::unicode::to_lower(*warning).find("session") != std::string::npos &&
      warning->find("preserved") != std::string::npos) {
    published->warning.reset();
  }
}

}  // namespace wrenfold_standalone::runtime
