/*
 * Drives the ALSA host through its public interface: listing devices, probing their ranges, then
 * building, playing and closing streams. Tests put an AsoundrcHome in place before they call
 * host(), then pick devices by name from a listing. A stream owns its handler and destroys it, so
 * each handler writes to a shared Seen record that the test keeps and can still read once the
 * handler is gone. CountingHandler shows call counts and destruction; PacedHandler shows how many
 * frames were asked for and which CPU clock to read.
 */
#include "platform/audio/alsa/pcm.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/alsa/alsa_testing.h"
#include "platform/audio/pacing.h"

namespace platform::audio::alsa {
namespace {

using testing::AsoundrcHome;

// A failed listing marks the test as failed yet still returns, with an empty vector, so a caller
// must check for emptiness before it uses front().
std::vector<std::string> names(Host& host) {
  auto devices = host.devices();
  EXPECT_TRUE(devices.has_value()) << devices.error();
  std::vector<std::string> out;
  if (devices) {
    for (const auto& d : *devices) out.push_back(d->name());
  }
  return out;
}

// Null stands for both a failed listing and an unknown name. The first match wins, and the
// returned pointer keeps the device alive after the list is gone.
std::shared_ptr<Device> device_named(Host& host, std::string_view name) {
  auto devices = host.devices();
  if (!devices) return nullptr;
  for (auto& d : *devices) {
    if (d->name() == name) return d;
  }
  return nullptr;
}

// Channels and format must both match exactly; rates and buffer bounds play no part.
bool has_range(const std::vector<SupportedRange>& ranges, std::uint16_t channels, SampleFormat format) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [&](const SupportedRange& r) { return r.channels == channels && r.format == format; });
}

TEST(AlsaPcm, ListsTheDefaultFirstThenTheHintedPcms) {
  AsoundrcHome home;
  auto alsa = host();
  EXPECT_EQ(alsa->id_name(), "ALSA");
  const auto listed = names(*alsa);
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.front(), "default");
  for (const char* name : {"null", "zl58_out", "zl58_in", "zl58_s16"}) {
    // A count of exactly 1 catches a PCM listed twice as well as a missing one.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), name), 1) << name;
  }
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "default"), 1);
  auto fallback = alsa->default_output_device();
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->name(), "default");
  auto config = fallback->default_output_config();
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->sample_rate, 48000u);
}

TEST(AlsaPcm, RangesComePerChannelCountAndFormat) {
  AsoundrcHome home;
  auto alsa = host();
  auto out = device_named(*alsa, "zl58_out");
  ASSERT_NE(out, nullptr);
  auto ranges = out->supported_configs(Direction::OUTPUT);
  ASSERT_TRUE(ranges.has_value()) << ranges.error();
  // null takes any channel count: probing stops at 32, eight formats each.
  EXPECT_EQ(ranges->size(), 32u * 8u);
  EXPECT_EQ(ranges->front().format, SampleFormat::F32);
  EXPECT_EQ(ranges->front().channels, 1);
  for (const auto& r : *ranges) {
    // These bounds are one-sided: a range wider than 44100 to 192000 Hz, or than 16 to 8192
    // frames, passes too.
    EXPECT_LE(r.min_sample_rate, 44100u);
    EXPECT_GE(r.max_sample_rate, 192000u);
    ASSERT_TRUE(r.buffer_frames.has_value());
    EXPECT_LE((*r.buffer_frames)[0], 16u);
    EXPECT_GE((*r.buffer_frames)[1], 8192u);
  }
  EXPECT_TRUE(has_range(*ranges, 32, SampleFormat::U32));
  EXPECT_FALSE(has_range(*ranges, 33, SampleFormat::F32));

  auto s16 = device_named(*alsa, "zl58_s16");
  ASSERT_NE(s16, nullptr);
  auto integer = s16->supported_configs(Direction::OUTPUT);
  ASSERT_TRUE(integer.has_value()) << integer.error();
  EXPECT_FALSE(has_range(*integer, 2, SampleFormat::F32));
  EXPECT_FALSE(has_range(*integer, 2, SampleFormat::F64));
  ASSERT_FALSE(integer->empty());
  EXPECT_EQ(integer->front().format, SampleFormat::I16);
}

TEST(AlsaPcm, ADeviceThatCannotOpenGivesTheLibrarysText) {
  AsoundrcHome home;
  auto alsa = host();
  auto in = device_named(*alsa, "zl58_in");
  ASSERT_NE(in, nullptr);
  // The device is looked up while the file still exists and the file goes only afterwards, so the
  // failure has to come from the open inside supported_configs.
  std::filesystem::remove(home.path() / "in.raw");
  auto ranges = in->supported_configs(Direction::INPUT);
  ASSERT_FALSE(ranges.has_value());
  EXPECT_EQ(ranges.error(), "ALSA device 'zl58_in' could not be opened for input: No such file or directory");
}

// Fills each buffer with 7s, a value that can be told apart from the silence the stream writes by
// itself.
class CountingHandler final : public TypedHandler<std::int16_t> {
 public:
  // The mutex guards both fields, since the stream's thread writes them while the test waits on
  // `changed`.
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool destroyed = false;
  };
  explicit CountingHandler(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  // Sets the flag without notifying, so a test reads it after build_stream has failed or the
  // stream has closed, instead of waiting for it.
  ~CountingHandler() override {
    std::lock_guard lock(seen_->mutex);
    seen_->destroyed = true;
  }
  void samples(std::span<std::int16_t> buffer) override {
    std::fill(buffer.begin(), buffer.end(), std::int16_t{7});
    std::lock_guard lock(seen_->mutex);
    ++seen_->calls;
    seen_->changed.notify_all();
  }
  void xrun() override {}
  void error(std::string_view) override {}

 private:
  std::shared_ptr<Seen> seen_;
};

// One device of the test configuration and a handler's record.
class AlsaStream : public ::testing::Test {
 protected:
  // ASSERT macros need a function that returns void, so this one only records the failure and
  // callers still have to stop on null.
  std::shared_ptr<Device> open(std::string_view name) {
    auto device = device_named(*alsa_, name);
    EXPECT_NE(device, nullptr) << name;
    return device;
  }

  // Members are built in this order and destroyed in reverse: the configuration is in place before
  // host() runs and outlives the host.
  AsoundrcHome home_;
  std::shared_ptr<Host> alsa_ = host();
  std::shared_ptr<CountingHandler::Seen> seen = std::make_shared<CountingHandler::Seen>();
};

TEST_F(AlsaStream, ARefusedPeriodSizeIsAnErrorAndTheHandlerIsGone) {
  auto s16 = open("zl58_s16");
  ASSERT_NE(s16, nullptr);
  // The linear plug-in cannot take periods this long.
  auto stream = s16->build_stream(Direction::OUTPUT, StreamRequest{2, 48000, 300'000'000},
                                  std::make_unique<CountingHandler>(seen));
  ASSERT_FALSE(stream.has_value());
  // rfind from position 0 is a prefix test; the library's own reason after the colon is left open.
  EXPECT_EQ(stream.error().rfind("ALSA device 'zl58_s16' refused a period of 300000000 frames: ", 0), 0u)
      << stream.error();
  EXPECT_TRUE(seen->destroyed);
}

TEST_F(AlsaStream, RunsItsHandlerOnItsThreadUntilClosed) {
  auto out = open("zl58_out");
  ASSERT_NE(out, nullptr);
  auto stream = out->build_stream(Direction::OUTPUT, StreamRequest{2, 48000, 64}, std::make_unique<CountingHandler>(seen));
  ASSERT_TRUE(stream.has_value()) << stream.error();
  ASSERT_TRUE((*stream)->play().has_value());
  {
    // The lock must be released before close: the handler takes the same mutex in samples() and in
    // its destructor, and would keep the thread from ending.
    std::unique_lock lock(seen->mutex);
    ASSERT_TRUE(seen->changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen->calls >= 5; }));
  }
  EXPECT_TRUE((*stream)->close(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  EXPECT_TRUE(seen->destroyed);
  // No lock is needed once close has returned true, as the thread is done with the handler.
  const int calls = seen->calls;
  // A silent period first, then one period of 7s per call.
  const std::string bytes = AsoundrcHome::read(home_.out_raw());
  // A period is 64 frames of 2 channels of 2 bytes, 256 bytes; five calls and the silent period
  // make 1536.
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(calls + 1) * 64 * 2 * 2);
  const auto* samples = reinterpret_cast<const std::int16_t*>(bytes.data());
  EXPECT_TRUE(std::all_of(samples, samples + 128, [](std::int16_t s) { return s == 0; }));
  EXPECT_TRUE(std::all_of(samples + 128, samples + bytes.size() / 2, [](std::int16_t s) { return s == 7; }));
  EXPECT_TRUE((*stream)->close(std::chrono::steady_clock::now()));  // a second close only reports
}

TEST_F(AlsaStream, ClosedBeforePlayingDestroysItsHandler) {
  auto out = open("zl58_out");
  ASSERT_NE(out, nullptr);
  auto stream = out->build_stream(Direction::OUTPUT, StreamRequest{1, 44100, 32}, std::make_unique<CountingHandler>(seen));
  ASSERT_TRUE(stream.has_value()) << stream.error();
  // Resets the unique_ptr inside the expected, so the stream's destructor has to do the closing.
  stream->reset();
  EXPECT_TRUE(seen->destroyed);
  EXPECT_EQ(seen->calls, 0);
}

// Records the stream thread's CPU clock and the frames asked for.
class PacedHandler final : public TypedHandler<float> {
 public:
  // `clock` is a plain field published through `clocked`: it is written before the release store,
  // so a reader must see `clocked` true before touching it.
  struct Seen {
    std::atomic<std::uint64_t> frames{0};
    std::atomic<bool> clocked{false};
    clockid_t clock{};
  };
  explicit PacedHandler(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  void samples(std::span<float> buffer) override {
    if (!seen_->clocked.load(std::memory_order_acquire)) {
      if (pthread_getcpuclockid(pthread_self(), &seen_->clock) == 0) seen_->clocked.store(true, std::memory_order_release);
    }
    // Samples are interleaved stereo, so 512 of them count as 256 frames.
    seen_->frames.fetch_add(buffer.size() / 2, std::memory_order_relaxed);
  }
  void xrun() override {}
  void error(std::string_view) override {}

 private:
  std::shared_ptr<Seen> seen_;
};

double cpu_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// alsa-lib's null device and a file device take samples without pause; the
// stream thread holds itself to the sample rate, so over two seconds it asks
// for no more than two seconds of frames (plus the device's buffer and the
// margin) and spends a small share of one core.
TEST_F(AlsaStream, ADeviceWithoutPacingIsPacedToTheSampleRate) {
  for (const std::string_view name : {"null", "zl58_out"}) {
    SCOPED_TRACE(name);
    auto device = open(name);
    ASSERT_NE(device, nullptr);
    // A record for each device, hiding the fixture's `seen`, so that counts from the first device
    // don't reach the second.
    auto seen = std::make_shared<PacedHandler::Seen>();
    constexpr std::uint32_t RATE = 48000, PERIOD = 256;
    auto stream = device->build_stream(Direction::OUTPUT, StreamRequest{2, RATE, PERIOD},
                                       std::make_unique<PacedHandler>(seen));
    ASSERT_TRUE(stream.has_value()) << stream.error();
    ASSERT_TRUE((*stream)->play().has_value());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The CPU clock is known only after the first callback, so the measurement can't begin
    // earlier.
    while (!seen->clocked.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(seen->clocked.load());
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds(seen->clock);
    const std::uint64_t frames_start = seen->frames.load();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    // Read before close, because a thread's CPU clock can be read only while the thread exists.
    const double cpu = cpu_seconds(seen->clock) - cpu_start;
    const std::uint64_t frames = seen->frames.load() - frames_start;
    EXPECT_TRUE((*stream)->close(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    // At most the rate with its margin over the time watched, and the
    // device's buffer (two periods here) that may be filled at once.
    EXPECT_LE(static_cast<double>(frames), wall * RATE * Pacer::MARGIN + 4 * PERIOD) << "over " << wall << " s";
    // Without this a stalled stream would pass both upper limits.
    EXPECT_GT(frames, 0u);
    EXPECT_LT(cpu, 0.05 * wall) << cpu << " s of CPU time in " << wall << " s";
    RecordProperty(std::string(name) + "_cpu_share", std::to_string(cpu / wall));
  }
}

}  // namespace
}  // namespace platform::audio::alsa
