// The standalone's streams on real alsa-lib, without a sound card: `file`
// PCMs over `null` (see alsa_testing.h) record what the audio thread plays
// and play back a prepared capture.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "base/wait_testing.h"
#include "platform/audio/alsa/alsa_testing.h"
#include "platform/audio/alsa/pcm.h"
#include "wrenfold_standalone/devices/describe.h"
#include "wrenfold_standalone/runtime/streams.h"
#include "wrenfold_standalone/runtime/streams_testing.h"

namespace wrenfold_standalone::runtime {
namespace {

using platform::audio::Device;
using platform::audio::Direction;
using platform::audio::SampleFormat;
using platform::audio::alsa::testing::AsoundrcHome;

// The block size the ramp test relies on. Block `index` starts at ramp frame index * FRAMES, and
// the recorded file must hold whole blocks of this size, so another period size would break both
// the fill and the length check.
constexpr std::uint32_t FRAMES = 256;

// The ALSA host with the formats of every device narrowed to one, so that
// the streams must open in it.
class OneFormatHost final : public platform::audio::Host {
 public:
  OneFormatHost(std::shared_ptr<platform::audio::Host> inner, SampleFormat format)
      : inner_(std::move(inner)), format_(format) {}

  std::string_view id_name() const override { return inner_->id_name(); }
  // A failed listing passes through unchanged. Otherwise each entry is replaced by its wrapper, so
  // a device found through the listing reports ranges in format_ only.
  base::expected<std::vector<std::shared_ptr<Device>>, std::string> devices() override {
    auto listed = inner_->devices();
    if (!listed) return listed;
    for (auto& d : *listed) d = std::make_shared<OneFormatDevice>(d, format_);
    return listed;
  }
  // Returned unwrapped: the narrowing reaches only devices taken from devices(), so a test with
  // this host picks its device by name.
  std::shared_ptr<Device> default_output_device() override { return inner_->default_output_device(); }

 private:
  class OneFormatDevice final : public Device {
   public:
    OneFormatDevice(std::shared_ptr<Device> inner, SampleFormat format) : inner_(std::move(inner)), format_(format) {}
    std::string name() const override { return inner_->name(); }
    base::expected<std::vector<platform::audio::SupportedRange>, std::string> supported_configs(
        Direction direction) const override {
      auto ranges = inner_->supported_configs(direction);
      // May leave an empty list where the inner device does not offer format_.
      if (ranges) std::erase_if(*ranges, [&](const auto& r) { return r.format != format_; });
      return ranges;
    }
    base::expected<platform::audio::DefaultConfig, std::string> default_output_config() const override {
      return inner_->default_output_config();
    }
    base::expected<std::unique_ptr<platform::audio::Stream>, std::string> build_stream(
        Direction direction, const platform::audio::StreamRequest& request,
        std::unique_ptr<platform::audio::StreamHandler> handler) override {
      // The inner device gets the request as it is. The wrapper steers which format is chosen and
      // converts nothing itself.
      return inner_->build_stream(direction, request, std::move(handler));
    }

   private:
    std::shared_ptr<Device> inner_;
    SampleFormat format_;
  };

  std::shared_ptr<platform::audio::Host> inner_;
  SampleFormat format_;
};

// A sawtooth of 200 frames: frame 0 gives -100/128 = -0.78125, frame 100 gives 0 and frame 199
// gives 99/128. Dividing by 128 is exact in float, and the values stay inside -1 to 1. As 256 is
// no multiple of 200, block 1 starts at frame 56 with -44/128, so a lost or repeated block shows.
float ramp(std::size_t frame) { return static_cast<float>(static_cast<int>(frame % 200) - 100) / 128.0f; }

class AlsaStreams : public ::testing::Test {
 protected:
  // googletest builds the fixture anew for each test, so the metrics count the frames of one test
  // alone.
  AlsaStreams() : handle_(command_channel().first, std::make_shared<routing::MidiQueue>(), std::make_shared<Metrics>()) {}

  devices::DeviceId id_of(platform::audio::Host& host, const std::string& name) {
    auto listed = host.devices();
    EXPECT_TRUE(listed.has_value());
    for (auto& d : *listed) {
      if (d->name() == name) return devices::describe_named(*d, name).id;
    }
    // This marks the test as failed but does not leave it; the caller goes on with an empty id.
    ADD_FAILURE() << name << " is not listed";
    return {};
  }

  // Plays the ramp on `device` through the runtime's streams for at least
  // eight callbacks, and checks that `file` holds the silent period and then
  // exactly the ramp in T.
  template <typename T>
  void plays_the_ramp(std::shared_ptr<platform::audio::Host> host, const std::string& device,
                      const std::filesystem::path& file) {
    SCOPED_TRACE(device);
    DeviceStreams streams(host);
    auto log = std::make_shared<testing::ProcessorLog>();
    auto processor = std::make_unique<testing::RecordingProcessor>(log);
    processor->fill = [](const ProcessBlock& block, std::size_t index) {
      for (std::size_t j = 0; j < block.left.size(); ++j) {
        // The frame number runs on across blocks, and the right channel is the negated left, so
        // exchanged channels are noticed too.
        block.left[j] = ramp(index * FRAMES + j);
        block.right[j] = -ramp(index * FRAMES + j);
      }
    };
    auto opened = streams.open(std::move(processor), testing::output_shape(id_of(*host, device), 2), handle_);
    ASSERT_TRUE(opened.has_value()) << opened.error().text;
    // Not an ASSERT: even after a timeout the stream is still stopped below.
    EXPECT_TRUE(log->wait_calls(8));
    auto back = (*opened)->stop();
    ASSERT_TRUE(back.has_value()) << back.error();
    // Read after stop(), so that the count and the file describe the same finished run.
    const std::size_t calls = log->call_count();

    const std::string bytes = AsoundrcHome::read(file);
    // One period more than the calls, for the silence at the start. In float a period is 256 * 2 *
    // 4 = 2048 bytes, so eight calls leave 9 * 2048 = 18432 bytes.
    ASSERT_EQ(bytes.size(), (calls + 1) * FRAMES * 2 * sizeof(T));
    std::vector<T> samples(bytes.size() / sizeof(T));
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    // Compared with SILENCE and not with 0, because silence in unsigned samples lies at the middle
    // of their range.
    for (std::size_t i = 0; i < FRAMES * 2; ++i) ASSERT_EQ(samples[i], Sample<T>::SILENCE) << i;
    for (std::size_t g = 0; g < calls * FRAMES; ++g) {
      ASSERT_EQ(samples[(FRAMES + g) * 2], Sample<T>::convert(ramp(g))) << g;
      ASSERT_EQ(samples[(FRAMES + g) * 2 + 1], Sample<T>::convert(-ramp(g))) << g;
    }
    // The silent first period is in the file but not in this counter.
    EXPECT_EQ(handle_.metrics()->output_frames.load(), calls * FRAMES);
  }

  AsoundrcHome home_;
  AppHandle handle_;
};

TEST_F(AlsaStreams, TheAudioThreadPlaysTheProcessorsOutputInFloat) {
  plays_the_ramp<float>(platform::audio::alsa::host(), "zl58_out", home_.out_raw());
}

TEST_F(AlsaStreams, ADeviceWithoutFloatPlaysIn16BitIntegers) {
  // The template argument is only what the test expects; nothing here asks the streams for this
  // format.
  plays_the_ramp<std::int16_t>(platform::audio::alsa::host(), "zl58_s16", home_.s16_raw());
}

TEST_F(AlsaStreams, ADeviceOfferingOnlyUnsignedBytesPlaysInThem) {
  // The same PCM plays float in the first test; only the narrowed listing makes the streams take
  // bytes.
  auto host = std::make_shared<OneFormatHost>(platform::audio::alsa::host(), SampleFormat::U8);
  plays_the_ramp<std::uint8_t>(host, "zl58_out", home_.out_raw());
}

TEST_F(AlsaStreams, APcmThatIsGoneCannotBeOpened) {
  DeviceStreams streams(platform::audio::alsa::host());
  auto log = std::make_shared<testing::ProcessorLog>();
  // The id is written by hand, since id_of fails the test for a name that is not listed.
  auto opened = streams.open(std::make_unique<testing::RecordingProcessor>(log),
                             testing::output_shape({"zl58_gone", 0, 2}, 2), handle_);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text, "Audio device 'zl58_gone' disappeared before opening.");
  // The processor was moved into open(), so a failure has to hand it back through the error or the
  // caller would lose it.
  EXPECT_NE(opened.error().processor, nullptr);
}

TEST_F(AlsaStreams, CaptureFillsTheRingWithTheCapturedFrames) {
  // A FIFO in place of the capture file: the capture thread reads only what
  // the test writes and then waits, so nothing overruns the ring.
  const auto fifo = home_.path() / "in.raw";
  // mkfifo fails on a path that exists.
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // On Linux, opening a FIFO for reading and writing returns at once, while opening it for writing
  // alone would wait for a reader.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0) << std::strerror(errno);

  auto host = platform::audio::alsa::host();
  auto device = find_device(*host, id_of(*host, "zl58_in"));
  ASSERT_TRUE(device.has_value()) << device.error();
  auto choice = stream_config(**device, Direction::INPUT, 2, 48000, 64);
  ASSERT_TRUE(choice.has_value()) << choice.error();
  // Keeps the chosen request but fixes the format to the 16-bit samples written below.
  auto filtered = StreamChoice{choice->request, SampleFormat::I16};
  auto ring = std::make_shared<wrenfold_queue::AtomicQueue>(routing::INPUT_RING_CAPACITY);
  auto stream = build_input(**device, filtered, ring, handle_.metrics(), 2, 1, 0);
  ASSERT_TRUE(stream.has_value()) << stream.error();
  ASSERT_TRUE((*stream)->play().has_value());

  std::vector<std::int16_t> captured;
  // Channel 0 climbs to 8184 and channel 1 falls to -1023, both within 16 bits. No two frames are
  // equal, so a lost, repeated or reordered one is found.
  for (int i = 0; i < 1024; ++i) captured.insert(captured.end(), {static_cast<std::int16_t>(i * 8), static_cast<std::int16_t>(-i)});
  // 1024 frames of two 2-byte samples are 4096 bytes, which fit in a Linux FIFO's default buffer,
  // so the write need not wait for the reader.
  ASSERT_EQ(::write(writer, captured.data(), captured.size() * 2), static_cast<ssize_t>(captured.size() * 2));

  std::vector<routing::StereoFrame> frames;
  (void)base::testing::wait_until(std::chrono::seconds(10), [&] {
    while (frames.size() < 1024) {
      const auto word = ring->try_pop();
      // An empty ring ends this poll only; the frames gathered so far stay for the next one.
      if (!word) return false;
      frames.push_back(routing::unpack(*word));
    }
    return true;
  });
  // Counted while the capture thread still waits on the FIFO: once the
  // writer closes, the file plugin reads silence past the end, which may
  // fill the ring before the stream stops.
  const auto overflows = handle_.metrics()->input_overflows.load();
  ::close(writer);  // the capture thread's read returns, and it sees the close
  EXPECT_TRUE((*stream)->close(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  // Also reports a timeout of the wait above, but only after the stream has been closed.
  ASSERT_EQ(frames.size(), 1024u);
  for (std::size_t i = 0; i < 1024; ++i) {
    // Channels swapped: left takes channel 1.
    ASSERT_EQ(frames[i], (routing::StereoFrame{input_sample(captured[2 * i + 1]), input_sample(captured[2 * i])})) << i;
  }
  EXPECT_EQ(overflows, 0u);
}

}  // namespace
}  // namespace wrenfold_standalone::runtime
