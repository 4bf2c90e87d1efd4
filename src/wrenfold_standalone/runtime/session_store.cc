#include "wrenfold_standalone/runtime/session_store.h"

#include "base/siphash.h"
#include "base/unicode.h"
#include "wrenfold_standalone/files/persistence/files.h"
#include "wrenfold_standalone/files/persistence/session_file.h"

namespace wrenfold_standalone::runtime {

namespace fs = std::filesystem;
using tl::unexpected;

base::expected<std::optional<FileFingerprint>, std::string> fingerprint(const fs::path& path) {
  auto read = persistence::read_prefix(path, persistence::SESSION_SIZE_LIMIT);
  if (!read) return unexpected(std::move(read.error()));
  if (!*read) return std::nullopt;
  const std::string& bytes = (*read)->bytes;
  unsigned char count[8];
  for (int i = 0; i < 8; ++i) count[i] = static_cast<unsigned char>(std::uint64_t{bytes.size()} >> (8 * i));
  base::SipHash13 hash;
  hash.update(count, sizeof count);
  hash.update(bytes);
  return FileFingerprint{.len = (*read)->length, .hash = hash.finish()};
}

PreservedSession PreservedSession::capture(const fs::path& state_dir) {
  auto taken = runtime::fingerprint(state_dir / SESSION_FILE_NAME);
  return PreservedSession{.fingerprint = taken ? *taken : std::nullopt};
}

base::expected<void, std::string> store(const AppOptions& options, const SessionState* session, const Config& config,
                                      std::optional<PreservedSession>& preserved) {
  const fs::path path = options.state_dir / SESSION_FILE_NAME;
  if (preserved) {
    const auto present = fingerprint(path);
    if (!present) return unexpected(present.error());
    if (*present) {
      if (preserved->fingerprint == **present) return unexpected(std::string(PRESERVED_SAME));
      return unexpected(std::string(PRESERVED_REPLACED));
    }
    preserved.reset();  // the user moved it aside: saving resumes
  }
  std::string state;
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
  const std::optional<std::string>& warning = published->warning;
  if (warning && base::unicode::to_lower(*warning).find("session") != std::string::npos &&
      warning->find("preserved") != std::string::npos) {
    published->warning.reset();
  }
}

}  // namespace wrenfold_standalone::runtime
