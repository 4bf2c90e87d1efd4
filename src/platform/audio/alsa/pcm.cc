/*
 * Opens ALSA PCMs by name, asks what they can do and runs one thread per started stream to move
 * audio between the PCM and a handler. Devices keep only a name and open the PCM anew for each
 * query or stream. Building a stream narrows the hardware configuration step by step, installs it
 * and puts everything the thread needs into a StreamState that the stream object and the thread
 * share. Playing queues a silent period or starts capture, then launches the thread, which polls,
 * transfers whole periods and recovers from xruns. Closing writes to an eventfd to wake that
 * thread, which then releases the PCM and the handler.
 */
#include "platform/audio/alsa/pcm.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/audio/pacing.h"
#include "platform/audio/stream_thread.h"

namespace platform::audio::alsa {
namespace {

constexpr std::string_view HOST_NAME = "ALSA";
constexpr const char* DEFAULT_DEVICE = "default";
// Only a starting point: the default configuration takes the rate nearest to this one that the
// device offers.
constexpr unsigned DEFAULT_RATE = 48000;
// Larger buffers than this are refused before anything is allocated.
constexpr std::size_t MAX_BUFFER_BYTES = std::size_t{64} << 20;

// Formats in the order a device lists them: 32-bit float first, then the
// usual integer widths. ALSA has no 64-bit integer samples.
constexpr std::array<SampleFormat, 8> FORMAT_ORDER = {
    SampleFormat::F32, SampleFormat::I16, SampleFormat::I32, SampleFormat::F64,
    SampleFormat::I8,  SampleFormat::U8,  SampleFormat::U16, SampleFormat::U32,
};

// Gives alsa-lib's native-endian format for a sample format, or nothing for the 64-bit integers.
// Every entry of FORMAT_ORDER has a counterpart here, which is why the device queries may
// dereference the result unchecked; adding I64 or U64 to that list would break them.
std::optional<snd_pcm_format_t> alsa_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return SND_PCM_FORMAT_S8;
    case SampleFormat::U8: return SND_PCM_FORMAT_U8;
    case SampleFormat::I16: return SND_PCM_FORMAT_S16;
    case SampleFormat::U16: return SND_PCM_FORMAT_U16;
    case SampleFormat::I32: return SND_PCM_FORMAT_S32;
    case SampleFormat::U32: return SND_PCM_FORMAT_U32;
    case SampleFormat::F32: return SND_PCM_FORMAT_FLOAT;
    case SampleFormat::F64: return SND_PCM_FORMAT_FLOAT64;
    case SampleFormat::I64:
    case SampleFormat::U64: break;
  }
  return std::nullopt;
}

// alsa-lib prints its own diagnostics to standard error unless a handler
// takes them; ours drops them, since every failure also comes back as a code.
void drop_message(const char*, int, const char*, int, const char*, ...) {}

// The handler is global to the process, so one installation is enough; call_once keeps threads
// that open devices at the same time from racing to set it.
void silence_library() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&drop_message); });
}

snd_pcm_stream_t alsa_direction(Direction direction) {
  return direction == Direction::OUTPUT ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
}

std::string_view direction_word(Direction direction) {
  return direction == Direction::OUTPUT ? "output" : "input";
}

// unique_ptr skips its deleter when it holds null, so neither this deleter nor the two below need
// a null check.
struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
  void operator()(snd_pcm_hw_params_t* params) const { snd_pcm_hw_params_free(params); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

struct SwParamsFree {
  void operator()(snd_pcm_sw_params_t* params) const { snd_pcm_sw_params_free(params); }
};
using SwParams = std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree>;

// Opens in non-blocking mode. A busy device then gives an error at once instead of waiting for its
// user to finish, and later reads and writes return -EAGAIN instead of blocking, which transfer()
// relies on.
base::expected<Pcm, std::string> open_pcm(const std::string& name, Direction direction) {
  silence_library();
  snd_pcm_t* pcm = nullptr;
  const int err = snd_pcm_open(&pcm, name.c_str(), alsa_direction(direction), SND_PCM_NONBLOCK);
  if (err < 0) {
    return tl::unexpected(
        fmt::format("ALSA device '{}' could not be opened for {}: {}", name, direction_word(direction), snd_strerror(err)));
  }
  return Pcm(pcm);
}

// Running out of memory throws here, unlike device failures, which come back as error strings.
HwParams new_hw_params() {
  snd_pcm_hw_params_t* params = nullptr;
  if (snd_pcm_hw_params_malloc(&params) < 0) throw std::bad_alloc();
  return HwParams(params);
}

// Setting a parameter narrows the space in place and cannot be undone, so each format or channel
// count that is probed needs a copy of the wider space.
HwParams copy_of(const snd_pcm_hw_params_t* params) {
  HwParams copy = new_hw_params();
  snd_pcm_hw_params_copy(copy.get(), params);
  return copy;
}

// Every configuration of the PCM with interleaved read-write access.
base::expected<HwParams, std::string> interleaved_space(snd_pcm_t* pcm, const std::string& name) {
  HwParams params = new_hw_params();
  int err = snd_pcm_hw_params_any(pcm, params.get());
  if (err >= 0) err = snd_pcm_hw_params_set_access(pcm, params.get(), SND_PCM_ACCESS_RW_INTERLEAVED);
  if (err < 0) return tl::unexpected(fmt::format("ALSA device '{}' has no usable configuration: {}", name, snd_strerror(err)));
  return params;
}

// Clamps rather than truncates: where long has 64 bits, 5000000000 frames become 4294967295 and
// not 705032704.
std::uint32_t to_u32(unsigned long value) {
  return static_cast<std::uint32_t>(std::min<unsigned long>(value, std::numeric_limits<std::uint32_t>::max()));
}

// The bounds of a refined space; a bound that lies strictly past the value
// alsa-lib gives (dir) moves by one to stay inside the range.
SupportedRange range_of(const snd_pcm_hw_params_t* params, unsigned channels, SampleFormat format) {
  SupportedRange range;
  range.channels = static_cast<std::uint16_t>(channels);
  range.format = format;
  unsigned rate_min = 0, rate_max = 0;
  int dir = 0;
  // For example, a minimum of 8000 with dir 1 means just above 8000 and becomes 8001; a maximum of
  // 48000 with dir -1 becomes 47999.
  snd_pcm_hw_params_get_rate_min(params, &rate_min, &dir);
  if (dir > 0) ++rate_min;
  // Cleared before each query, so that the direction of the previous bound cannot leak into this
  // one.
  dir = 0;
  snd_pcm_hw_params_get_rate_max(params, &rate_max, &dir);
  if (dir < 0 && rate_max > 0) --rate_max;
  range.min_sample_rate = rate_min;
  range.max_sample_rate = rate_max;
  snd_pcm_uframes_t period_min = 0, period_max = 0;
  dir = 0;
  const int min_err = snd_pcm_hw_params_get_period_size_min(params, &period_min, &dir);
  if (dir > 0) ++period_min;
  dir = 0;
  const int max_err = snd_pcm_hw_params_get_period_size_max(params, &period_max, &dir);
  if (dir < 0 && period_max > 0) --period_max;
  // The period range is filled in only when both queries worked and whole frames remain between
  // the bounds. A minimum of 1024 with dir 1 and a maximum of 1024 give 1025 to 1024, so nothing
  // is set.
  if (min_err >= 0 && max_err >= 0 && period_min <= period_max) {
    range.buffer_frames = std::array<std::uint32_t, 2>{to_u32(period_min), to_u32(period_max)};
  }
  return range;
}

// Shared by a stream object and its thread; the thread may outlive the
// object when the handler does not return in time.
struct StreamState {
  // Kept for error messages, since the stream can fail long after the device object is gone.
  std::string device;
  Direction direction = Direction::OUTPUT;
  Pcm pcm;
  std::unique_ptr<StreamHandler> handler;
  snd_pcm_format_t format = SND_PCM_FORMAT_FLOAT;
  // In frames, and the unit of every transfer: the handler is called for exactly this many frames
  // at a time.
  snd_pcm_uframes_t period = 0;
  unsigned channels = 0;
  std::vector<std::uint64_t> storage;  // 8-byte aligned for every format
  // Points into `storage`, which must therefore not be resized or reassigned once this is set.
  Buffer buffer{nullptr, 0, SampleFormat::F32};
  // Owned; -1 means none. It is closed by the destructor and not by release(), so the stream
  // object can still write to it after the thread has finished.
  int wake_fd = -1;
  // Output only: holds back a device that takes samples faster than it
  // plays them, and until when it is held.
  Pacer pacer{0, 0};
  // Set by transfer() when the pacer says to wait, and cleared by run() once that time has come.
  std::optional<Pacer::Clock::time_point> held;

  ~StreamState() {
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // The device goes first, so that the handler's owner (which may be
  // waiting for what the handler gives back) can open it again at once.
  void release() {
    pcm.reset();
    handler.reset();
  }

  // Only reports; the caller must also mark the stream as lost. `err` is a negative error code, as
  // alsa-lib returns them.
  void fail(std::string_view what, long err) {
    handler->error(fmt::format("ALSA {} stream on '{}' failed: {}: {}", direction_word(direction), device, what,
                               snd_strerror(static_cast<int>(err))));
  }

  // Recovers from an xrun or a suspension; false when the stream is lost.
  bool recover(long err) {
    // -EPIPE is an xrun, -ESTRPIPE a suspension and -EINTR an interrupted call; any other code
    // ends the stream.
    if (err != -EPIPE && err != -ESTRPIPE && err != -EINTR) {
      fail("the device stopped", err);
      return false;
    }
    // The last argument asks alsa-lib not to print a message about the recovery.
    const int r = snd_pcm_recover(pcm.get(), static_cast<int>(err), 1);
    if (r < 0) {
      fail("recovery failed", r);
      return false;
    }
    // An interrupted call is not a gap in the sound, so it is not reported; a suspension counts as
    // an xrun.
    if (err != -EINTR) handler->xrun();
    // After an xrun the PCM is prepared but not running. Playback starts again by itself when the
    // next period written reaches the start threshold, while capture has to be started by hand.
    if (direction == Direction::INPUT) {
      const int s = snd_pcm_start(pcm.get());
      if (s < 0) {
        fail("restart failed", s);
        return false;
      }
    }
    return true;
  }

  // Moves the periods that the device can take or give; false when the
  // stream is lost.
  bool transfer() {
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm.get());
    // An xrun often shows up first here, as a negative count.
    if (avail < 0) return recover(avail);
    // With a period of 480 and 1100 frames available, two periods move and 140 frames wait for the
    // next wake-up. `avail` cannot drop below zero, since a call moves at most one period, so the
    // cast is sound.
    while (static_cast<snd_pcm_uframes_t>(avail) >= period) {
      snd_pcm_sframes_t moved = 0;
      if (direction == Direction::OUTPUT) {
        // The pacer is asked before the handler, so no samples are fetched that would then have to
        // wait. Returning true keeps the stream alive while run() sleeps until the held time.
        held = pacer.hold(Pacer::Clock::now(), period);
        if (held) return true;
        handler->data(buffer);
        moved = snd_pcm_writei(pcm.get(), storage.data(), period);
        // Counts the frames the device accepted, which can be fewer than the period.
        if (moved > 0) pacer.wrote(static_cast<std::uint64_t>(moved));
      } else {
        moved = snd_pcm_readi(pcm.get(), storage.data(), period);
        if (moved == static_cast<snd_pcm_sframes_t>(period)) handler->data(buffer);
      }
      // The non-blocking PCM had nothing to give or no room after all; the thread goes back to
      // polling.
      if (moved == -EAGAIN) return true;
      if (moved < 0) return recover(moved);
      avail -= moved;
    }
    return true;
  }

  // The stream thread: runs until the wake-up descriptor is written.
  void run() {
    const int count = snd_pcm_poll_descriptors_count(pcm.get());
    // Slot 0 is for the wake-up descriptor and the PCM's own follow, so a PCM with one descriptor
    // gives two slots. A negative count is taken as zero before the conversion to an unsigned
    // size.
    std::vector<pollfd> fds(static_cast<std::size_t>(std::max(count, 0)) + 1);
    fds[0] = pollfd{wake_fd, POLLIN, 0};
    const int filled = count > 0 ? snd_pcm_poll_descriptors(pcm.get(), fds.data() + 1, static_cast<unsigned>(count)) : 0;
    bool alive = true;
    // Even now the thread keeps running, so that closing wakes and ends it in the same way as a
    // healthy stream.
    if (filled < 0) {
      fail("its descriptors could not be read", filled);
      alive = false;
    }
    const auto watched = static_cast<nfds_t>(1 + std::max(filled, 0));
    while (true) {
      // A failed stream delivers nothing more and only waits to be closed;
      // a held one waits for its time, or to be closed.
      nfds_t polled = alive ? watched : 1;
      // Without a held time there is no limit to the wait.
      int timeout = -1;
      if (alive && held) {
        const auto left = *held - Pacer::Clock::now();
        if (left > Pacer::Clock::duration::zero()) {
          // Leaves out the PCM's descriptors: a device that is ready for more samples would end
          // the poll at once and turn the wait into a busy loop.
          polled = 1;
          // Rounded up, so that 0.4 ms left waits 1 ms; rounding down would give a timeout of 0
          // and spin until the time came.
          timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
        // Reached when the time is over: the poll timed out, the loop came round and nothing was
        // left to wait. The PCM is now watched again, and transfer() asks the pacer anew.
        held.reset();
      }
      const int r = ::poll(fds.data(), polled, timeout);
      if (r < 0) {
        if (errno == EINTR) continue;
        // Negated because fail() expects codes in alsa-lib's form, while poll() leaves a positive
        // errno.
        if (alive) fail("waiting for the device failed", -errno);
        alive = false;
        continue;
      }
      if (r == 0) continue;  // the held time is over
      // Checked before the PCM's events, so a request to close wins over audio that is ready.
      if (fds[0].revents != 0) break;
      if (!alive) continue;
      unsigned short revents = 0;
      // Plugins may use descriptors whose raw events do not match the direction of the audio, such
      // as a readable timer for playback, so alsa-lib has to translate them.
      const int e = snd_pcm_poll_descriptors_revents(pcm.get(), fds.data() + 1, static_cast<unsigned>(filled), &revents);
      if (e < 0) {
        fail("its events could not be read", e);
        alive = false;
        continue;
      }
      // The event does not say what went wrong, so the PCM's state picks the error code to recover
      // from. In a state not named here, transfer() asks for the available frames and acts on the
      // code that this returns.
      if ((revents & POLLERR) != 0) {
        const snd_pcm_state_t state = snd_pcm_state(pcm.get());
        if (state == SND_PCM_STATE_XRUN) alive = recover(-EPIPE);
        else if (state == SND_PCM_STATE_SUSPENDED) alive = recover(-ESTRPIPE);
        else if (state == SND_PCM_STATE_DISCONNECTED) {
          fail("the device was disconnected", -ENODEV);
          alive = false;
        } else {
          alive = transfer();
        }
        continue;
      }
      if ((revents & (POLLIN | POLLOUT)) != 0) alive = transfer();
    }
    // Normally the PCM is closed and the handler destroyed here, on the stream thread, after the
    // last callback has returned.
    release();
  }
};

// The caller's handle on a stream. It shares the state with the thread instead of owning it alone,
// so it can be destroyed after a close that timed out while the thread still uses the PCM and the
// handler.
class AlsaStream final : public Stream {
 public:
  explicit AlsaStream(std::shared_ptr<StreamState> state) : state_(std::move(state)) {}
  // Waits a bounded time, so a handler that is stuck cannot block the owner for good.
  ~AlsaStream() override { close(std::chrono::steady_clock::now() + std::chrono::seconds(2)); }

  base::expected<void, std::string> play() override {
    // A stream plays once; after a close it cannot be started again.
    if (thread_.started()) return tl::unexpected(std::string("The ALSA stream has already been started or closed."));
    StreamState& s = *state_;
    if (s.direction == Direction::OUTPUT) {
      // One silent period ahead, so the first callback has a period's time.
      snd_pcm_format_set_silence(s.format, s.storage.data(), static_cast<unsigned>(s.period * s.channels));
      // One period is exactly the start threshold set in build_stream(), so a full write also sets
      // the device running.
      const snd_pcm_sframes_t written = snd_pcm_writei(s.pcm.get(), s.storage.data(), s.period);
      if (written < 0) return tl::unexpected(start_failure(written));
      // The pacer must know of the silence already queued, or its count would lag behind the
      // device's.
      s.pacer.start(Pacer::Clock::now(), static_cast<std::uint64_t>(written));
    } else {
      // The thread reads only after the PCM signals data, and an idle capture PCM has none, so it
      // is started explicitly.
      const int err = snd_pcm_start(s.pcm.get());
      if (err < 0) return tl::unexpected(start_failure(err));
    }
    // The lambda holds its own reference to the state, which keeps the state alive for as long as
    // the thread needs it.
    return thread_.start(s.direction == Direction::OUTPUT ? "alsa output" : "alsa input",
                         [state = state_] { state->run(); });
  }

  // Ends the thread's poll through the eventfd; the result is what StreamThread reports for the
  // deadline.
  bool close(std::chrono::steady_clock::time_point deadline) override {
    return thread_.close(
        deadline,
        [&] {
          const std::uint64_t one = 1;
          // An eventfd write of 1 cannot fail short of a counter overflow.
          [[maybe_unused]] const ssize_t w = ::write(state_->wake_fd, &one, sizeof one);
        },
        [&] { state_->release(); });
  }

 private:
  // Failures in play() go back to its caller in this form and do not reach the handler's error().
  std::string start_failure(long err) const {
    return fmt::format("ALSA {} stream on '{}' could not start: {}", direction_word(state_->direction), state_->device,
                       snd_strerror(static_cast<int>(err)));
  }

  std::shared_ptr<StreamState> state_;
  StreamThread thread_;
};

class AlsaDevice final : public Device {
 public:
  explicit AlsaDevice(std::string name) : name_(std::move(name)) {}

  std::string name() const override { return name_; }

  // Gives one entry for each pair of format and channel count that the PCM accepts, so two formats
  // with 1 or 2 channels each give four. The PCM is opened for this, so a device that is busy
  // gives an error and not an empty list.
  base::expected<std::vector<SupportedRange>, std::string> supported_configs(Direction direction) const override {
    auto pcm = open_pcm(name_, direction);
    if (!pcm) return tl::unexpected(pcm.error());
    auto space = interleaved_space(pcm->get(), name_);
    if (!space) return tl::unexpected(space.error());
    std::vector<SupportedRange> ranges;
    for (SampleFormat format : FORMAT_ORDER) {
      const snd_pcm_format_t native = *alsa_format(format);
      if (snd_pcm_hw_params_test_format(pcm->get(), space->get(), native) < 0) continue;
      HwParams with_format = copy_of(space->get());
      if (snd_pcm_hw_params_set_format(pcm->get(), with_format.get(), native) < 0) continue;
      unsigned lowest = 0, highest = 0;
      snd_pcm_hw_params_get_channels_min(with_format.get(), &lowest);
      snd_pcm_hw_params_get_channels_max(with_format.get(), &highest);
      // Starts at 1 even if the minimum is given as 0, and stops at the probe limit: a PCM that
      // takes 1 to 10000 channels is probed 32 times.
      for (unsigned channels = std::max(lowest, 1u); channels <= std::min(highest, MAX_PROBED_CHANNELS); ++channels) {
        HwParams shaped = copy_of(with_format.get());
        // The range between the bounds can have gaps, for instance a device with 2 or 4 channels
        // but not 3.
        if (snd_pcm_hw_params_set_channels(pcm->get(), shaped.get(), channels) < 0) continue;
        ranges.push_back(range_of(shaped.get(), channels, format));
      }
    }
    return ranges;
  }

  // Picks the first format of FORMAT_ORDER that the device takes, then the channel count nearest
  // to stereo, then the nearest rate. Each choice narrows the space for the next, so the three
  // hold together.
  base::expected<DefaultConfig, std::string> default_output_config() const override {
    auto pcm = open_pcm(name_, Direction::OUTPUT);
    if (!pcm) return tl::unexpected(pcm.error());
    auto space = interleaved_space(pcm->get(), name_);
    if (!space) return tl::unexpected(space.error());
    snd_pcm_t* p = pcm->get();
    snd_pcm_hw_params_t* params = space->get();
    DefaultConfig config;
    const auto format = std::find_if(FORMAT_ORDER.begin(), FORMAT_ORDER.end(), [&](SampleFormat f) {
      return snd_pcm_hw_params_test_format(p, params, *alsa_format(f)) == 0;
    });
    if (format == FORMAT_ORDER.end()) {
      return tl::unexpected(fmt::format("ALSA device '{}' offers no usable sample format", name_));
    }
    config.format = *format;
    snd_pcm_hw_params_set_format(p, params, *alsa_format(*format));
    unsigned channels = 2;
    unsigned rate = DEFAULT_RATE;
    // Writes the count it settled on back into `channels`: a device with only mono gives 1.
    int err = snd_pcm_hw_params_set_channels_near(p, params, &channels);
    if (err >= 0) err = snd_pcm_hw_params_set_rate_near(p, params, &rate, nullptr);
    if (err < 0) {
      return tl::unexpected(fmt::format("ALSA device '{}' has no default output configuration: {}", name_, snd_strerror(err)));
    }
    // Clamped because the configuration holds the count in 16 bits.
    config.channels = static_cast<std::uint16_t>(std::min(channels, 65535u));
    config.sample_rate = rate;
    return config;
  }

  // Format, channels, rate and period must be met exactly; only the number of periods may differ
  // from what is asked. The handler is owned from the start, so it is destroyed on every early
  // return. The PCM closes itself on those paths too.
  base::expected<std::unique_ptr<Stream>, std::string> build_stream(Direction direction, const StreamRequest& request,
                                                                  std::unique_ptr<StreamHandler> handler) override {
    const SampleFormat format = handler->format();
    const auto native = alsa_format(format);
    if (!native) {
      return tl::unexpected(fmt::format("ALSA has no {} samples for device '{}'", audio::name(format), name_));
    }
    // For example, 480 frames of 2 channels in 32-bit float take 480 * 2 * 4 = 3840 bytes.
    const std::size_t bytes = std::size_t{request.buffer_frames} * request.channels * sample_bytes(format);
    const auto unusable = [&] {
      return tl::unexpected(fmt::format("ALSA device '{}' cannot take {} channels of {} frames", name_,
                                        request.channels, request.buffer_frames));
    };
    if (request.buffer_frames == 0 || request.channels == 0) return unusable();
    auto pcm = open_pcm(name_, direction);
    if (!pcm) return tl::unexpected(pcm.error());
    snd_pcm_t* p = pcm->get();
    auto space = interleaved_space(p, name_);
    if (!space) return tl::unexpected(space.error());
    snd_pcm_hw_params_t* hw = space->get();

    const auto refused = [&](std::string_view what, int err) {
      return tl::unexpected(fmt::format("ALSA device '{}' refused {}: {}", name_, what, snd_strerror(err)));
    };
    if (int err = snd_pcm_hw_params_set_format(p, hw, *native); err < 0) {
      return refused(fmt::format("{} samples", audio::name(format)), err);
    }
    if (int err = snd_pcm_hw_params_set_channels(p, hw, request.channels); err < 0) {
      return refused(fmt::format("{} channels", request.channels), err);
    }
    // The 0 asks for this very rate, so a device without it refuses instead of running at a nearby
    // one; the period size below is treated alike.
    if (int err = snd_pcm_hw_params_set_rate(p, hw, request.sample_rate, 0); err < 0) {
      return refused(fmt::format("a rate of {} Hz", request.sample_rate), err);
    }
    if (int err = snd_pcm_hw_params_set_period_size(p, hw, request.buffer_frames, 0); err < 0) {
      return refused(fmt::format("a period of {} frames", request.buffer_frames), err);
    }
    // Two periods let one play while the next is filled. If the number of periods cannot be set, a
    // buffer of about two periods is asked for instead, and a failure of that is left to the
    // installation below to settle.
    unsigned periods = 2;
    if (snd_pcm_hw_params_set_periods_near(p, hw, &periods, nullptr) < 0) {
      snd_pcm_uframes_t frames = snd_pcm_uframes_t{request.buffer_frames} * 2;
      snd_pcm_hw_params_set_buffer_size_near(p, hw, &frames);
    }
    // Installs the narrowed configuration and prepares the PCM; software parameters can be set
    // only after this.
    if (int err = snd_pcm_hw_params(p, hw); err < 0) return refused("the stream configuration", err);
    // Stands in for the real buffer size should the query fail.
    snd_pcm_uframes_t held_frames = snd_pcm_uframes_t{request.buffer_frames} * 2;
    snd_pcm_hw_params_get_buffer_size(hw, &held_frames);

    SwParams sw;
    {
      snd_pcm_sw_params_t* params = nullptr;
      if (snd_pcm_sw_params_malloc(&params) < 0) throw std::bad_alloc();
      sw.reset(params);
    }
    int err = snd_pcm_sw_params_current(p, sw.get());
    // The thread is woken when a whole period can move, since transfer() does nothing with less.
    if (err >= 0) err = snd_pcm_sw_params_set_avail_min(p, sw.get(), request.buffer_frames);
    // Playback starts with the silent period written by play().
    if (err >= 0) err = snd_pcm_sw_params_set_start_threshold(p, sw.get(), request.buffer_frames);
    if (err >= 0) err = snd_pcm_sw_params(p, sw.get());
    if (err < 0) return refused("the stream's wake-up settings", err);

    // Checked after alsa-lib had its say, so that its refusal comes first.
    if (bytes > MAX_BUFFER_BYTES) return unusable();
    // Non-blocking, so the write in close() can never hang.
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return tl::unexpected(fmt::format("The ALSA stream's wake-up descriptor failed: {}", std::strerror(errno)));

    auto state = std::make_shared<StreamState>();
    state->wake_fd = wake;
    state->device = name_;
    state->direction = direction;
    // The PCM and the handler now belong to the state, and `handler` is null from the next line
    // on.
    state->pcm = std::move(*pcm);
    state->handler = std::move(handler);
    state->format = *native;
    state->period = request.buffer_frames;
    state->channels = request.channels;
    // Uses the buffer size that the device settled on, which need not be two periods, but never
    // less than one period.
    state->pacer = Pacer(request.sample_rate, std::max<std::uint64_t>(held_frames, request.buffer_frames));
    // Rounds up to whole 8-byte words: 3840 bytes take 480 words, and 3 bytes take one.
    state->storage.assign((bytes + 7) / 8, 0);
    // The length is in samples, so 480 frames of 2 channels give 960.
    state->buffer = Buffer(state->storage.data(), std::size_t{request.buffer_frames} * request.channels, format);
    return std::unique_ptr<Stream>(std::make_unique<AlsaStream>(std::move(state)));
  }

 private:
  std::string name_;
};

// The PCM is closed again before this returns, so a yes does not reserve the device; a later open
// can still fail.
bool opens_for_playback(const std::string& name) { return open_pcm(name, Direction::OUTPUT).has_value(); }

class AlsaHost final : public Host {
 public:
  std::string_view id_name() const override { return HOST_NAME; }

  // Lists the default device first if it opens, then the hinted names in alsa-lib's order. Those
  // are neither opened nor filtered by direction, so the list can hold devices that only capture
  // or that are busy.
  base::expected<std::vector<std::shared_ptr<Device>>, std::string> devices() override {
    silence_library();
    std::vector<std::shared_ptr<Device>> found;
    std::vector<std::string> names;
    if (opens_for_playback(DEFAULT_DEVICE)) names.emplace_back(DEFAULT_DEVICE);
    void** hints = nullptr;
    // -1 asks for all cards, along with the PCMs that belong to none.
    const int err = snd_device_name_hint(-1, "pcm", &hints);
    if (err < 0) return tl::unexpected(fmt::format("ALSA could not list its devices: {}", snd_strerror(err)));
    // The list ends with a null entry.
    for (void** hint = hints; *hint != nullptr; ++hint) {
      // Gives a string that the caller must free, or null for a hint without a name; it is copied
      // so that it can be freed at once.
      char* name = snd_device_name_get_hint(*hint, "NAME");
      if (name == nullptr) continue;
      std::string text(name);
      std::free(name);
      // One device a name: a second entry would only make the name ambiguous.
      if (std::find(names.begin(), names.end(), text) == names.end()) names.push_back(std::move(text));
    }
    snd_device_name_free_hint(hints);
    found.reserve(names.size());
    for (auto& name : names) found.push_back(std::make_shared<AlsaDevice>(std::move(name)));
    return found;
  }

  // Null means that there is no default output which opens right now.
  std::shared_ptr<Device> default_output_device() override {
    if (!opens_for_playback(DEFAULT_DEVICE)) return nullptr;
    return std::make_shared<AlsaDevice>(DEFAULT_DEVICE);
  }
};

}  // namespace

// Each call makes a new host, which is cheap because a host has no state of its own.
std::shared_ptr<Host> host() { return std::make_shared<AlsaHost>(); }

}  // namespace platform::audio::alsa
