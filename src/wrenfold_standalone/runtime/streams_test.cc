/*
 * Opens streams through `start` on a fake host and checks what comes out: the rendered buffers,
 * the blocks the processor saw, the metrics, the error texts and where the processor ends up. No
 * audio thread runs; a test calls `deliver` on a stream's record with a buffer, which runs the
 * callback at once, and then reads the log that the recording processor filled. The MIDI queue and
 * the metrics belong to the application handle, so they outlive each opening and carry from one to
 * the next within a test. Tests that open twice stop the first streams before opening again. The
 * last test stands apart and checks the conversion of captured samples to float.
 */
#include "wrenfold_standalone/runtime/streams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "platform/audio/audio_testing.h"
#include "wrenfold_standalone/runtime/streams_testing.h"

namespace wrenfold_standalone::runtime {
namespace {

using platform::audio::Direction;
using platform::audio::testing::FakeDevice;
using platform::audio::testing::FakeHost;
using platform::audio::testing::range;
using platform::audio::testing::StreamRecord;
using testing::output_shape;
using testing::ProcessorLog;
using testing::RecordingProcessor;

// Takes the place of PROCESSOR_RETURN_BOUND, so that a stop which is bound to time out costs 50 ms
// rather than two seconds.
constexpr auto SHORT_BOUND = std::chrono::milliseconds(50);

// A fake host, the application handle and a recording processor, with the
// streams opened through `start`.
class StreamsTest : public ::testing::Test {
 protected:
  // The queue and the metrics are made once per test, so counters add up over all the openings in
  // it.
  StreamsTest()
      : handle_(command_channel().first, std::make_shared<routing::MidiQueue>(), std::make_shared<Metrics>()) {}

  // Every processor made here writes to the same log, so call indices and counts run on when a
  // test uses several of them.
  std::unique_ptr<RecordingProcessor> processor() { return std::make_unique<RecordingProcessor>(log_); }

  // A null `p` stands for a fresh recording processor, so a test passes its own only when it needs
  // a fill, a prepare error or a processor handed back by an earlier stop.
  base::expected<std::unique_ptr<Playing>, OpenFailure> open(const devices::Negotiated& shape,
                                                           Processor p = nullptr) {
    return start(host_, p ? std::move(p) : processor(), shape, handle_, SHORT_BOUND);
  }

  // Opens `shape` and gives the output stream's record.
  std::shared_ptr<StreamRecord> open_output(const devices::Negotiated& shape, Processor p = nullptr) {
    auto opened = open(shape, std::move(p));
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().text);
    if (!opened) return nullptr;
    playing_ = std::move(*opened);
    // Records of closed streams stay in their device's list, so a second opening is found only by
    // skipping them. The first output stream still open, in device order, is the one returned.
    for (const auto& device : host_.device_list) {
      for (const auto& s : device->streams) {
        if (s->direction == Direction::OUTPUT && !s->closed) return s;
      }
    }
    return nullptr;
  }

  // Queues one three-byte message as if from `source`; the callback sees it at the next chunk it
  // gathers events for.
  void push(std::uint16_t source, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    const std::uint8_t bytes[] = {status, d1, d2};
    handle_.midi()->push(source, bytes);
  }

  Metrics& metrics() { return *handle_.metrics(); }

  FakeHost host_;
  AppHandle handle_;
  std::shared_ptr<ProcessorLog> log_ = std::make_shared<ProcessorLog>();
  // Declared last so that it is destroyed first: streams still running at the end of a test go
  // while the host, the handle and the log exist.
  std::unique_ptr<Playing> playing_;
};

// Offers 1, 2 and 4 channels in one format. Three is left out on purpose of the failure cases, and
// the largest count, 4, is part of the identity that OUT must match.
FakeDevice& stereo_device(FakeHost& host, std::string name = "Out",
                          platform::audio::SampleFormat format = platform::audio::SampleFormat::F32) {
  FakeDevice& device = host.add(std::move(name));
  device.outputs = {range(1, format), range(2, format), range(4, format)};
  return device;
}

// A device is identified by its name with its input and output channel counts; the output count
// here is the 4 of the widest range in `stereo_device`, not the 2 channels most tests open.
const devices::DeviceId OUT{"Out", 0, 4};

// The stereo output shape with `mic` of `channels` channels as its input.
devices::Negotiated with_input(devices::DeviceId mic, std::uint16_t channels = 2) {
  // The input is named both in the shape and in its configuration. The second is copied from the
  // first because `mic` has been moved from by then.
  auto shape = output_shape(OUT, 2);
  shape.input = std::move(mic);
  shape.config.input = shape.input;
  shape.input_stream_channels = channels;
  return shape;
}

// The negotiated buffer is 256 frames, so 512 delivered frames become two calls of 256. Note 61 is
// pushed from inside the first call, after that chunk's events were gathered, and so can only show
// up in the second.
TEST_F(StreamsTest, ALargerDeviceBufferIsRenderedInChunksWithMidiDrainedBeforeEach) {
  stereo_device(host_);
  auto p = processor();
  // A message that arrives while the first chunk renders is in the second.
  p->fill = [this](const ProcessBlock&, std::size_t index) {
    if (index == 0) push(1, 0x90, 61, 100);
  };
  auto record = open_output(output_shape(OUT, 2), std::move(p));
  ASSERT_NE(record, nullptr);
  push(1, 0x90, 60, 100);
  std::vector<float> buffer(512 * 2, 9.0f);
  record->deliver(buffer);
  ASSERT_EQ(log_->calls.size(), 2u);
  EXPECT_EQ(log_->calls[0].frames, 256u);
  EXPECT_EQ(log_->calls[1].frames, 256u);
  ASSERT_EQ(log_->calls[0].events.size(), 1u);
  EXPECT_EQ(log_->calls[0].events[0], (MidiEvent{1, 0x90, 60, 100, 3}));
  ASSERT_EQ(log_->calls[1].events.size(), 1u);
  EXPECT_EQ(log_->calls[1].events[0].data1, 61);
  EXPECT_EQ(metrics().output_frames.load(), 512u);
  EXPECT_EQ(metrics().actual_buffer_frames.load(), 512u);

  // 300 frames split into 256 and a rest of 44, and the frame counter goes from 512 to 812.
  std::vector<float> odd(300 * 2);
  record->deliver(odd);
  ASSERT_EQ(log_->calls.size(), 4u);
  EXPECT_EQ(log_->calls[2].frames, 256u);
  EXPECT_EQ(log_->calls[3].frames, 44u);
  EXPECT_EQ(metrics().output_frames.load(), 812u);
}

// 1001 samples do not divide into two-channel frames. `render` has already written silence by the
// time it checks this, then counts one xrun and returns before the frame counter or the processor
// is touched. Silence for unsigned 16-bit is the midpoint, 32768, not zero.
TEST_F(StreamsTest, ABufferOfPartFramesIsSilenceAndOneXrun) {
  stereo_device(host_, "Out", platform::audio::SampleFormat::U16);
  auto record = open_output(output_shape(OUT, 2));
  ASSERT_NE(record, nullptr);
  std::vector<std::uint16_t> buffer(1001, 5);
  record->deliver(buffer);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint16_t s) { return s == 32768; }));
  EXPECT_EQ(metrics().xruns.load(), 1u);
  EXPECT_EQ(metrics().output_frames.load(), 0u);
  EXPECT_TRUE(log_->calls.empty());
}

TEST_F(StreamsTest, ChannelsGetLeftAndRightOrTheirAverage) {
  stereo_device(host_);
  {
    auto p = processor();
    p->fill = [](const ProcessBlock& b, std::size_t) {
      std::fill(b.left.begin(), b.left.end(), 0.25f);
      std::fill(b.right.begin(), b.right.end(), 0.75f);
    };
    // Both sides are routed to channel 0, which makes `render` average them: 0.5 × 0.75 + 0.5 ×
    // 0.25 = 0.5.
    auto record = open_output(output_shape(OUT, 1, {0, 0}), std::move(p));
    ASSERT_NE(record, nullptr);
    std::vector<float> mono(256, 9.0f);
    record->deliver(mono);
    EXPECT_TRUE(std::all_of(mono.begin(), mono.end(), [](float s) { return s == 0.5f; }));
    // Closes the mono stream, so that the search in `open_output` passes over it and finds the
    // four-channel one.
    ASSERT_TRUE(playing_->stop().has_value());
  }
  auto p = processor();
  p->fill = [](const ProcessBlock& b, std::size_t) {
    std::fill(b.left.begin(), b.left.end(), 0.25f);
    std::fill(b.right.begin(), b.right.end(), -0.5f);
  };
  // Left and right go to channels 2 and 3. Channels 0 and 1 must read zero although the buffer
  // arrives full of 9.0, which holds only because `render` silences the whole buffer first.
  auto record = open_output(output_shape(OUT, 4, {2, 3}), std::move(p));
  ASSERT_NE(record, nullptr);
  std::vector<float> quad(64 * 4, 9.0f);
  record->deliver(quad);
  for (std::size_t f = 0; f < 64; ++f) {
    EXPECT_EQ(quad[f * 4 + 0], 0.0f);
    EXPECT_EQ(quad[f * 4 + 1], 0.0f);
    EXPECT_EQ(quad[f * 4 + 2], 0.25f);
    EXPECT_EQ(quad[f * 4 + 3], -0.5f);
  }
}

// Left is NaN and right is 0.5 in the same frame, so the test also shows that a bad sample is
// replaced on its own and leaves its neighbour alone.
TEST_F(StreamsTest, ANonFiniteSampleBecomesEachFormatsSilence) {
  using platform::audio::SampleFormat;
  for (SampleFormat format : {SampleFormat::I8, SampleFormat::I16, SampleFormat::I32, SampleFormat::I64,
                              SampleFormat::U8, SampleFormat::U16, SampleFormat::U32, SampleFormat::U64,
                              SampleFormat::F32, SampleFormat::F64}) {
    // A new host per format keeps `streams.at(0)` the stream of this pass. `opened` is declared
    // after it and is therefore destroyed before it.
    FakeHost host;
    host.add("Out").outputs = {range(2, format)};
    auto p = processor();
    p->fill = [](const ProcessBlock& b, std::size_t) {
      std::fill(b.left.begin(), b.left.end(), std::numeric_limits<float>::quiet_NaN());
      std::fill(b.right.begin(), b.right.end(), 0.5f);
    };
    auto opened = start(host, std::move(p), output_shape({"Out", 0, 2}, 2), handle_, SHORT_BOUND);
    ASSERT_TRUE(opened.has_value()) << name(format);
    auto& record = *host.device_list[0]->streams.at(0);
    EXPECT_EQ(record.format, format);
    // The pointer argument only carries the sample type for the format; its value is not used.
    with_sample_type(format, [&](auto* type) {
      using T = std::remove_pointer_t<decltype(type)>;
      std::vector<T> buffer(32 * 2, T{1});
      record.deliver(buffer);
      for (std::size_t f = 0; f < 32; ++f) {
        EXPECT_EQ(buffer[2 * f], Sample<T>::SILENCE) << name(format);
        EXPECT_EQ(buffer[2 * f + 1], Sample<T>::convert(0.5f)) << name(format);
      }
    });
  }
}

// The first three cases fail while looking for the device, the last three while matching its
// ranges. A device whose name fits but whose channel counts differ is reported as gone, just like
// one that is absent, while two devices equal in name and counts are refused as ambiguous.
TEST_F(StreamsTest, OpeningFailuresGiveTheirTextsAndTheProcessorBack) {
  FakeDevice& twin1 = host_.add("Twin");
  twin1.outputs = {range(2, platform::audio::SampleFormat::F32)};
  FakeDevice& twin2 = host_.add("Twin");
  twin2.outputs = twin1.outputs;
  stereo_device(host_);
  struct Case {
    const char* what;
    devices::Negotiated shape;
    std::string text;
  };
  const Case cases[] = {
      {"missing", output_shape({"Gone", 0, 2}, 2), "Audio device 'Gone' disappeared before opening."},
      {"other channel counts", output_shape({"Out", 0, 2}, 2), "Audio device 'Out' disappeared before opening."},
      {"ambiguous", output_shape({"Twin", 0, 2}, 2), "Audio device 'Twin' is ambiguous."},
      {"rate outside", output_shape(OUT, 2, {0, 1}, 256, 384000), std::string(UNSUPPORTED_CONFIGURATION)},
      {"buffer outside", output_shape(OUT, 2, {0, 1}, 8193), std::string(UNSUPPORTED_CONFIGURATION)},
      {"three channels", output_shape(OUT, 3), std::string(UNSUPPORTED_CONFIGURATION)},
  };
  for (const auto& c : cases) {
    auto opened = open(c.shape);
    ASSERT_FALSE(opened.has_value()) << c.what;
    EXPECT_EQ(opened.error().text, c.text) << c.what;
    EXPECT_NE(opened.error().processor, nullptr) << c.what;
  }
  // All these failures come before `prepare`, so the processor is returned as it was given.
  EXPECT_EQ(log_->prepares, 0);

  // An error from listing the devices is passed on word for word.
  host_.devices_error = "enumeration broke";
  auto opened = open(output_shape(OUT, 2));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text, "enumeration broke");
}

// Both twins could serve the two-channel stream; only the 8 in the identity, the widest output
// range of the second, decides between them.
TEST_F(StreamsTest, DevicesOfOneNameAreToldApartByTheirChannels) {
  host_.add("Twin").outputs = {range(2, platform::audio::SampleFormat::F32)};
  host_.add("Twin").outputs = {range(2, platform::audio::SampleFormat::F32), range(8, platform::audio::SampleFormat::F32)};
  auto record = open_output(output_shape({"Twin", 0, 8}, 2));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(host_.device_list[1]->streams.size(), 1u);
  EXPECT_TRUE(host_.device_list[0]->streams.empty());
}

TEST_F(StreamsTest, FloatIsChosenThoughAnIntegerFormatComesFirst) {
  FakeDevice& device = host_.add("Out");
  device.outputs = {range(2, platform::audio::SampleFormat::I16), range(2, platform::audio::SampleFormat::U8),
                    range(2, platform::audio::SampleFormat::F32)};
  auto record = open_output(output_shape({"Out", 0, 2}, 2));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->format, platform::audio::SampleFormat::F32);
  EXPECT_EQ(record->request, (platform::audio::StreamRequest{2, 48000, 256}));
  // `prepare` gets the negotiated rate and, as its largest block, the negotiated buffer frames,
  // which is also the limit `render` keeps its chunks to.
  EXPECT_EQ(log_->rate, 48000.0f);
  EXPECT_EQ(log_->max_block, 256u);
  EXPECT_EQ(metrics().actual_sample_rate.load(), 48000u);

  // Without float, the first that fits in the device's order.
  device.outputs = {range(1, platform::audio::SampleFormat::F32), range(2, platform::audio::SampleFormat::U8),
                    range(2, platform::audio::SampleFormat::I16)};
  ASSERT_TRUE(playing_->stop().has_value());
  record = open_output(output_shape({"Out", 0, 2}, 2));
  ASSERT_NE(record, nullptr);
  // Float is now offered for one channel only, and a range must match the channel count exactly,
  // so it does not fit. Of the two that do, U8 is listed before I16.
  EXPECT_EQ(record->format, platform::audio::SampleFormat::U8);
}

// The processor's own message gets no prefix, so it cannot be mistaken for an input failure, and
// the processor still comes back.
TEST_F(StreamsTest, PrepareRefusingGivesItsTextUnchanged) {
  stereo_device(host_);
  auto p = processor();
  p->prepare_error = "Sample rate is unusable.";
  auto opened = open(output_shape(OUT, 2), std::move(p));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text, "Sample rate is unusable.");
  EXPECT_NE(opened.error().processor, nullptr);
}

// The input is looked up after `prepare` has succeeded, so this failure has to undo it: one
// deactivation before the processor is handed back. The prefix matters because the control thread
// retries without the input when it sees it.
TEST_F(StreamsTest, AMissingInputDeactivatesAndNamesTheExternalInput) {
  stereo_device(host_);
  const auto shape = with_input({"Mic", 2, 0});
  auto opened = open(shape);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text, "External input could not start: Audio device 'Mic' disappeared before opening.");
  EXPECT_EQ(opened.error().text.substr(0, 30), INPUT_FAILURE_PREFIX);
  EXPECT_NE(opened.error().processor, nullptr);
  EXPECT_EQ(log_->deactivations, 1);
}

// Three openings fail, each one step later than the last: building the output, starting the input,
// starting the output. The processor comes back from each still prepared, hence three prepares and
// no deactivation.
TEST_F(StreamsTest, FailuresAfterBuildingReturnTheProcessorWithoutDeactivating) {
  FakeDevice& out = stereo_device(host_);
  FakeDevice& mic = host_.add("Mic");
  mic.inputs = {range(2, platform::audio::SampleFormat::I16)};
  const auto shape = with_input({"Mic", 2, 0});

  out.build_error = "output cannot be built";
  auto opened = open(shape);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text, "output cannot be built");
  EXPECT_NE(opened.error().processor, nullptr);
  // The capture stream exists although the output was never built, so the input is opened first
  // and must be closed when the output fails.
  EXPECT_TRUE(mic.streams.at(0)->closed);

  out.build_error.reset();
  mic.play_error = "capture refused";
  opened = open(shape);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text, "External input could not start: capture refused");
  EXPECT_NE(opened.error().processor, nullptr);
  EXPECT_TRUE(out.streams.at(0)->closed);

  mic.play_error.reset();
  out.play_error = "playback refused";
  opened = open(shape);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text, "playback refused");
  EXPECT_NE(opened.error().processor, nullptr);
  EXPECT_TRUE(out.streams.at(1)->closed);
  // Each of the three openings built a capture stream, so this one is index 2; the output was
  // built only in the last two, so its latest is index 1.
  EXPECT_TRUE(mic.streams.at(2)->closed);
  EXPECT_EQ(log_->deactivations, 0);
  EXPECT_EQ(log_->prepares, 3);
}

TEST_F(StreamsTest, StopGivesTheProcessorBackOrSaysItWasLost) {
  FakeDevice& out = stereo_device(host_);
  // A flag left over from an earlier stream failure must be cleared by opening, or the new streams
  // would look broken from the start.
  metrics().stream_failed = true;
  auto record = open_output(output_shape(OUT, 2));
  ASSERT_NE(record, nullptr);
  EXPECT_FALSE(metrics().stream_failed.load());
  EXPECT_TRUE(record->playing);
  auto back = playing_->stop();
  ASSERT_TRUE(back.has_value());
  EXPECT_NE(*back, nullptr);
  EXPECT_TRUE(record->closed);
  EXPECT_EQ(log_->deactivations, 0);

  // From here closing a stream leaves its handler alive, and with it the callback that holds the
  // processor. Nothing arrives on the return channel and `stop` gives up after SHORT_BOUND.
  out.streams_hang = true;
  record = open_output(output_shape(OUT, 2), std::move(*back));
  ASSERT_NE(record, nullptr);
  auto lost = playing_->stop();
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error(), PROCESSOR_LOST);
  // When the stuck thread lets go at last, nobody waits: the processor goes.
  playing_.reset();
  EXPECT_FALSE(log_->destroyed);
  // Dropping the handler destroys the callback, whose ProcessorOwner offers the processor to the
  // return channel. `playing_` was reset beforehand, so no receiver is left and the processor is
  // destroyed instead of kept.
  record->handler.reset();
  EXPECT_TRUE(log_->destroyed);
}

// An xrun only counts; an error counts as well and also raises the flag, which brings the counter
// to 2.
TEST_F(StreamsTest, AStreamErrorCountsAnXrunAndRaisesTheFlag) {
  stereo_device(host_);
  auto record = open_output(output_shape(OUT, 2));
  ASSERT_NE(record, nullptr);
  record->handler->xrun();
  EXPECT_EQ(metrics().xruns.load(), 1u);
  EXPECT_FALSE(metrics().stream_failed.load());
  record->handler->error("device unplugged");
  EXPECT_EQ(metrics().xruns.load(), 2u);
  EXPECT_TRUE(metrics().stream_failed.load());
}

TEST_F(StreamsTest, ANewOpenStartsWithEmptyNoteBookkeepingAndAnEmptyRing) {
  stereo_device(host_);
  FakeDevice& mic = host_.add("Mic");
  mic.inputs = {range(2, platform::audio::SampleFormat::F32)};
  const auto shape = with_input({"Mic", 2, 0});

  auto record = open_output(shape);
  ASSERT_NE(record, nullptr);
  push(1, 0x90, 60, 100);
  std::vector<float> buffer(256 * 2);
  record->deliver(buffer);
  ASSERT_EQ(log_->calls.back().events.size(), 1u);
  // Captured input that the first opening never read.
  std::vector<float> captured(600 * 2, 0.5f);
  // Index 0 is the first opening's capture stream. Its 600 frames of 0.5 would be heard in the
  // second opening if the ring were carried over.
  mic.streams.at(0)->deliver(captured);
  auto back = playing_->stop();
  ASSERT_TRUE(back.has_value());

  record = open_output(shape, std::move(*back));
  ASSERT_NE(record, nullptr);
  push(1, 0x90, 60, 100);  // a repeat to the old router, new to this one
  record->deliver(buffer);
  const auto& call = log_->calls.back();
  ASSERT_EQ(call.events.size(), 1u);
  EXPECT_EQ(call.events[0].data1, 60);
  // The second opening's capture stream has delivered nothing, so an empty ring gives only zeros.
  EXPECT_TRUE(std::all_of(call.input_left.begin(), call.input_left.end(), [](float s) { return s == 0.0f; }));
}

TEST_F(StreamsTest, TheInputCallbackPacksTheChosenChannels) {
  stereo_device(host_);
  FakeDevice& mic = host_.add("Mic");
  mic.inputs = {range(3, platform::audio::SampleFormat::I16)};
  auto shape = with_input({"Mic", 3, 0}, 3);
  // Both sides take channel 2, whose 8192 becomes 8192 / 32768 = 0.25. A wrong channel would show
  // as -1.0 or 0.5.
  shape.config.input_channels = {2, 2};
  auto record = open_output(shape);
  ASSERT_NE(record, nullptr);
  // 512 frames of (channel 0, 1, 2) = (-1.0, 0.5, 0.25), and a partial frame.
  std::vector<std::int16_t> captured;
  for (int f = 0; f < 512; ++f) captured.insert(captured.end(), {-32768, 16384, 8192});
  // One sample past the last whole frame; it must be dropped without shifting the channels or
  // counting as an overflow.
  captured.push_back(1);
  mic.streams.at(0)->deliver(captured);
  std::vector<float> buffer(256 * 2);
  record->deliver(buffer);
  const auto& call = log_->calls.back();
  EXPECT_TRUE(std::all_of(call.input_left.begin(), call.input_left.end(), [](float s) { return s == 0.25f; }));
  EXPECT_TRUE(std::all_of(call.input_right.begin(), call.input_right.end(), [](float s) { return s == 0.25f; }));
  EXPECT_EQ(metrics().input_overflows.load(), 0u);
  EXPECT_EQ(metrics().xruns.load(), 0u);
}

// Signed values are divided by half their range, as in 64 / 128 = 0.5; unsigned ones have the
// midpoint taken off first, as in (192 - 128) / 128 = 0.5.
TEST(InputSample, ConvertsEachFormatToFloat) {
  EXPECT_EQ(input_sample(std::uint16_t{32768}), 0.0f);
  EXPECT_EQ(input_sample(std::uint16_t{0}), -1.0f);
  EXPECT_EQ(input_sample(std::int8_t{-128}), -1.0f);
  EXPECT_EQ(input_sample(std::int8_t{64}), 0.5f);
  EXPECT_EQ(input_sample(std::uint8_t{192}), 0.5f);
  EXPECT_EQ(input_sample(std::int16_t{-16384}), -0.5f);
  EXPECT_EQ(input_sample(std::int32_t{std::numeric_limits<std::int32_t>::min()}), -1.0f);
  EXPECT_EQ(input_sample(std::uint32_t{0x80000000u}), 0.0f);
  EXPECT_EQ(input_sample(std::int64_t{std::int64_t{1} << 62}), 0.5f);
  EXPECT_EQ(input_sample(std::uint64_t{0}), -1.0f);
  EXPECT_EQ(input_sample(0.25f), 0.25f);
  // Finite as a double but beyond the range of float, so it is treated like any non-finite sample
  // and becomes 0.
  EXPECT_EQ(input_sample(1e300), 0.0f);
  EXPECT_EQ(input_sample(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_EQ(input_sample(0.1), 0.1f);
}

}  // namespace
}  // namespace wrenfold_standalone::runtime
