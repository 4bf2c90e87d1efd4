/*
 * Drives a `Processor` around a fake instrument and checks what the instrument sees of each block
 * and what comes back out. `Fixture` owns the processor, and `run` passes one block through it
 * into `Recorder::process`, which notes the events, panic, input and floating-point mode it was
 * given and fills the output with 1. A result of silence therefore means the instrument was not
 * reached. Most tests must call `prepare` before `run`, and the recorded values describe the last
 * block that was served.
 */
#include "production/processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "plugin_framework/core/fake_params.h"

namespace production {
namespace {

using plugin_framework::NoteEvent;
using plugin_framework::NoteEventKind;
using wrenfold_standalone::MidiEvent;
using wrenfold_standalone::ProcessBlock;

// Records what the processor hands it and plays a constant 1.
class Recorder final : public plugin_framework::Plugin {
 public:
  // No test here runs a task, so the type is empty and its executor does nothing.
  struct Task {};
  static std::function<void(Task)> task_executor() {
    return [](Task) {};
  }

  std::shared_ptr<plugin_framework::Params> params() const override { return params_; }
  bool initialize(const plugin_framework::AudioIoLayout& layout, const plugin_framework::BufferConfig& config,
                  plugin_framework::InitContext& context) override {
    ++initialized;
    // Reads the first auxiliary input without a check, so the layout must contain one.
    aux_channels = layout.aux_inputs[0].channels;
    this->config = config;
    // `PreparesTheInstrumentAndTheSession` looks for this 64 in the session's latency.
    context.set_latency_samples(64);
    return true;
  }
  void reset() override { ++resets; }
  void deactivate() override { ++deactivations; }
  plugin_framework::ProcessStatus process(const plugin_framework::Buffer& output,
                                          const plugin_framework::AuxiliaryBuffers& aux,
                                          plugin_framework::ProcessContext& context) override {
    ++processed;
    // Sampled inside the call, because the mode is back to its old state once the block returns.
    flush_to_zero = plugin_framework::ScopedFlushToZero::active();
    // Asked for before the events are read, since taking the panic keeps its 32 controller events
    // out of the stream. The assignment also clears an earlier result when there is nothing to
    // take.
    if (take_panic) panic = context.take_standalone_panic();
    // Cleared for each block, so the list never mixes the events of two blocks.
    events.clear();
    while (const auto event = context.next_event()) events.push_back(*event);
    if (set_gain) context.set_parameter_normalized(params_->gain, 0, *set_gain);
    // Copied out so that a test can compare the samples after the block has ended.
    aux_left.assign(aux.inputs[0].channel(0).begin(), aux.inputs[0].channel(0).end());
    aux_right.assign(aux.inputs[0].channel(1).begin(), aux.inputs[0].channel(1).end());
    for (std::size_t c = 0; c < output.channels(); ++c) {
      for (float& sample : output.channel(c)) sample = 1.0f;
    }
    // Thrown last, when the events are read and the output is already written.
    if (fail) throw std::runtime_error("failed");
    return plugin_framework::ProcessStatus::normal;
  }

  std::shared_ptr<plugin_framework::testing::FakeParams> params_ =
      std::make_shared<plugin_framework::testing::FakeParams>();
  int initialized = 0, resets = 0, deactivations = 0, processed = 0;
  std::uint32_t aux_channels = 0;
  plugin_framework::BufferConfig config;
  bool take_panic = false, fail = false, flush_to_zero = false;
  std::optional<float> set_gain;
  std::optional<plugin_framework::StandalonePanic> panic;
  std::vector<NoteEvent> events;
  std::vector<float> aux_left, aux_right;
};

struct Fixture {
  Processor<Recorder> processor{std::make_unique<Recorder>(), Instrument{"1", nullptr}, true};
  // Refers to the instrument that `processor` owns, so it must be declared after it: members are
  // initialised in order.
  Recorder& recorder = processor.instrument();
  std::vector<float> left, right;

  // One block of `frames`; true when anything but silence came out.
  bool run(std::size_t frames, std::span<const MidiEvent> events = {}, bool panic = false,
           std::span<const float> input_left = {}, std::span<const float> input_right = {}) {
    // Starts from 0.5 rather than 0, so silence is seen only if the processor writes it.
    left.assign(frames, 0.5f);
    right.assign(frames, 0.5f);
    processor.process(ProcessBlock{left, right, input_left, input_right, events, panic});
    for (std::size_t i = 0; i < frames; ++i) {
      if (left[i] != 0.0f || right[i] != 0.0f) return true;
    }
    return false;
  }
};

// Each case breaks one condition: no frames, a rate that is zero, negative, NaN or infinite, or
// 0x100000000 frames, which is one more than 32 bits hold and would be cut to 0. After a refusal
// the instrument is untouched and the session keeps its initial 48000 Hz.
TEST(ProcessorPrepare, RefusesUnusableConfigurationsAndChangesNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    float rate;
    std::uint64_t frames;
  };
  for (const Case c : {Case{48000.0f, 0}, Case{0.0f, 256}, Case{-1.0f, 256}, Case{nan, 256}, Case{inf, 256},
                       Case{48000.0f, 0x100000000ull}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.frames);
    Fixture f;
    const auto result = f.processor.prepare_frames(c.rate, c.frames);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "The audio processing configuration is invalid.");
    EXPECT_EQ(result.error().size(), 46u);
    EXPECT_FALSE(f.processor.active());
    EXPECT_EQ(f.recorder.initialized, 0);
    EXPECT_EQ(f.processor.session()->sample_rate.load(), 48000.0f);
  }
}

TEST(ProcessorPrepare, PreparesTheInstrumentAndTheSession) {
  Fixture f;
  // A failure left from earlier must not survive a successful prepare, which is checked below.
  f.processor.session()->processor_failed.store(true);
  ASSERT_TRUE(f.processor.prepare(44100.0f, 128).has_value());
  EXPECT_TRUE(f.processor.active());
  EXPECT_EQ(f.recorder.initialized, 1);
  EXPECT_EQ(f.recorder.resets, 1);
  EXPECT_EQ(f.recorder.config.sample_rate, 44100.0);
  EXPECT_EQ(f.recorder.config.max_buffer_size, 128u);
  EXPECT_EQ(f.recorder.aux_channels, 2u);
  EXPECT_EQ(f.processor.session()->sample_rate.load(), 44100.0f);
  EXPECT_EQ(f.processor.session()->latency.load(), 64u);
  EXPECT_FALSE(f.processor.session()->processor_failed.load());
  EXPECT_EQ(f.processor.midi_reset_scope(), 1);
  // A subnormal rate is a positive finite rate.
  EXPECT_TRUE(f.processor.prepare(std::numeric_limits<float>::denorm_min(), 16).has_value());
}

TEST(ProcessorProcess, BlocksItCannotServeAreSilent) {
  Fixture f;
  EXPECT_FALSE(f.run(64));  // before prepare
  ASSERT_TRUE(f.processor.prepare(48000.0f, 256).has_value());
  // 300 frames exceed the prepared maximum of 256, so the block is silenced whole instead of being
  // split or cut.
  EXPECT_FALSE(f.run(300));
  // Channels of unequal length are refused too, yet each is cleared over its own full length: 256
  // and 255 zeros.
  std::vector<float> l(256, 0.5f), r(255, 0.5f);
  f.processor.process(ProcessBlock{l, r, {}, {}, {}, false});
  EXPECT_EQ(std::count(l.begin(), l.end(), 0.0f), 256);
  EXPECT_EQ(std::count(r.begin(), r.end(), 0.0f), 255);
  EXPECT_EQ(f.recorder.processed, 0);
  // A block of exactly the maximum size is served, and it is the first to reach the instrument.
  EXPECT_TRUE(f.run(256));
  EXPECT_EQ(f.recorder.processed, 1);
}

TEST(ProcessorProcess, DeactivateActsOnceAndSilences) {
  Fixture f;
  ASSERT_TRUE(f.processor.prepare(48000.0f, 64).has_value());
  f.processor.deactivate();
  f.processor.deactivate();
  EXPECT_EQ(f.recorder.deactivations, 1);
  // One reset comes from `prepare` and one from the two `deactivate` calls together.
  EXPECT_EQ(f.recorder.resets, 2);
  EXPECT_FALSE(f.run(64));
}

TEST(ProcessorMidi, RawEventsBecomeNoteEvents) {
  struct Case {
    MidiEvent raw;
    std::optional<NoteEvent> event;
  };
  // The low four bits of the status give the channel and the high four the kind, so 0x93 is a
  // note-on for channel 3. Velocity 0 turns a note-on into a note-off. Data bytes are divided by
  // 127, while pitch bend joins two of them into 14 bits: 0x7F and 0x7F make 16383, full scale,
  // hence 1.0. A message shorter than its kind needs gives nothing, as do system messages from
  // 0xF0 up, but a length above 3 is accepted.
  const Case cases[] = {
      {{1, 0x93, 60, 100, 3}, NoteEvent{NoteEventKind::note_on, 0, 3, 60, 100.0f / 127.0f}},
      {{1, 0x90, 60, 0, 3}, NoteEvent{NoteEventKind::note_off, 0, 0, 60, 0.0f}},
      {{1, 0x80, 61, 127, 3}, NoteEvent{NoteEventKind::note_off, 0, 0, 61, 1.0f}},
      {{1, 0xA2, 62, 64, 3}, NoteEvent{NoteEventKind::poly_pressure, 0, 2, 62, 64.0f / 127.0f}},
      {{1, 0xB0, 74, 127, 3}, NoteEvent{NoteEventKind::controller_change, 0, 0, 74, 1.0f}},
      {{1, 0xEF, 0x7F, 0x7F, 3}, NoteEvent{NoteEventKind::pitch_bend, 0, 15, 0, 1.0f}},
      {{1, 0xE0, 0, 0, 3}, NoteEvent{NoteEventKind::pitch_bend, 0, 0, 0, 0.0f}},
      {{1, 0xC5, 9, 0, 2}, NoteEvent{NoteEventKind::program_change, 0, 5, 9, 0.0f}},
      {{1, 0xD1, 127, 0, 2}, NoteEvent{NoteEventKind::channel_pressure, 0, 1, 0, 1.0f}},
      {{1, 0xF8, 0, 0, 1}, std::nullopt},
      {{1, 0x90, 60, 100, 1}, std::nullopt},
      {{1, 0x90, 60, 100, 2}, std::nullopt},
      {{1, 0x90, 60, 100, 0}, std::nullopt},
      {{1, 0xF2, 1, 2, 3}, std::nullopt},
      {{1, 0x90, 60, 100, 5}, NoteEvent{NoteEventKind::note_on, 0, 0, 60, 100.0f / 127.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.raw.status) << " len " << int(c.raw.len));
    EXPECT_EQ(note_event(c.raw), c.event);
  }

  // Through a block: the events that produce nothing are skipped.
  Fixture f;
  ASSERT_TRUE(f.processor.prepare(48000.0f, 64).has_value());
  std::vector<MidiEvent> raw;
  for (const Case& c : cases) raw.push_back(c.raw);
  f.run(64, raw);
  std::vector<NoteEvent> expected;
  for (const Case& c : cases) {
    if (c.event) expected.push_back(*c.event);
  }
  // Equality also proves that the remaining events keep their order.
  EXPECT_EQ(f.recorder.events, expected);
}

TEST(ProcessorPanic, APanicBlockYieldsThirtyTwoControllersFirstUnlessTaken) {
  Fixture f;
  ASSERT_TRUE(f.processor.prepare(48000.0f, 64).has_value());
  const MidiEvent note{1, 0x90, 60, 100, 3};
  f.processor.panic_token(7);
  f.run(64, std::span(&note, 1), true);
  // Two controllers for each of 16 channels make 32, and the block's own note is the 33rd.
  ASSERT_EQ(f.recorder.events.size(), 33u);
  for (std::size_t i = 0; i < 32; ++i) {
    // Channels go in order, each with 120 (all sound off) and then 121 (reset all controllers).
    // For example, i = 5 is channel 2 with controller 121.
    EXPECT_EQ(f.recorder.events[i], (NoteEvent{NoteEventKind::controller_change, 0, static_cast<std::uint8_t>(i / 2),
                                               static_cast<std::uint8_t>(i % 2 == 0 ? 120 : 121), 0.0f}))
        << i;
  }
  EXPECT_EQ(f.recorder.events[32].kind, NoteEventKind::note_on);

  f.recorder.take_panic = true;
  f.processor.panic_token(9);
  f.run(64, std::span(&note, 1), true);
  ASSERT_TRUE(f.recorder.panic.has_value());
  EXPECT_TRUE(f.recorder.panic->serving);
  EXPECT_TRUE(f.recorder.panic->finish);
  EXPECT_EQ(f.recorder.panic->token, 9u);
  // Only the note is left: an instrument that takes the panic does not get the controllers as
  // well.
  EXPECT_EQ(f.recorder.events.size(), 1u);

  // Without a panic in the block, nothing to take, and a token alone serves
  // nothing.
  f.processor.panic_token(11);
  f.run(64, std::span(&note, 1), false);
  EXPECT_FALSE(f.recorder.panic.has_value());
  // A panic without a token.
  f.run(64, {}, true);
  ASSERT_TRUE(f.recorder.panic.has_value());
  // Token 11 is gone as well: the block before used it up although it carried no panic.
  EXPECT_FALSE(f.recorder.panic->finish);
}

TEST(ProcessorPanic, ATokenServesOnlyTheNextBlockEvenAnInactiveOne) {
  Fixture f;
  f.recorder.take_panic = true;
  f.processor.panic_token(5);
  EXPECT_FALSE(f.run(64, {}, true));  // inactive: consumed and dropped
  ASSERT_TRUE(f.processor.prepare(48000.0f, 64).has_value());
  f.run(64, {}, true);
  ASSERT_TRUE(f.recorder.panic.has_value());
  // Token 5 went with the inactive block, so this panic is served without one.
  EXPECT_FALSE(f.recorder.panic->finish);

  f.processor.panic_token(6);
  f.run(64, {}, true);
  EXPECT_EQ(f.recorder.panic->token, 6u);
  // The same panic again, but token 6 was spent on the block before.
  f.run(64, {}, true);
  EXPECT_FALSE(f.recorder.panic->finish);
}

TEST(ProcessorInput, MissingOrNonFiniteSamplesBecomeZero) {
  Fixture f;
  ASSERT_TRUE(f.processor.prepare(48000.0f, 8).has_value());
  // With no input at all the instrument still gets two channels of the block's length, filled with
  // zeros.
  f.run(4);
  EXPECT_EQ(f.recorder.aux_left, std::vector<float>(4, 0.0f));
  EXPECT_EQ(f.recorder.aux_right, std::vector<float>(4, 0.0f));

  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float left[] = {0.5f, nan, inf, -inf};
  // Two samples for a block of four: the missing tail is padded with zeros, while finite values,
  // negative ones included, pass unchanged.
  const float right[] = {-0.25f, 0.75f};
  f.run(4, {}, false, left, right);
  EXPECT_EQ(f.recorder.aux_left, (std::vector<float>{0.5f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(f.recorder.aux_right, (std::vector<float>{-0.25f, 0.75f, 0.0f, 0.0f}));
}

TEST(ProcessorFlushToZero, SetForTheCallAndRestoredOnlyWhereThisCallSetIt) {
  Fixture f;
  ASSERT_TRUE(f.processor.prepare(48000.0f, 16).has_value());
  // The checks below mean something only if the mode is off at the start.
  ASSERT_FALSE(plugin_framework::ScopedFlushToZero::active());
  f.run(16);
  EXPECT_TRUE(f.recorder.flush_to_zero);
  EXPECT_FALSE(plugin_framework::ScopedFlushToZero::active());

  f.recorder.fail = true;
  // The exception passes through `process` to the caller, and the mode has to be restored on that
  // path too.
  EXPECT_THROW(f.run(16), std::runtime_error);
  EXPECT_FALSE(plugin_framework::ScopedFlushToZero::active());

  {
    // Here the caller has set the mode itself, so the processor must leave it on when the block
    // ends.
    const plugin_framework::ScopedFlushToZero already;
    f.recorder.fail = false;
    f.run(16);
    EXPECT_TRUE(plugin_framework::ScopedFlushToZero::active());
  }
  EXPECT_FALSE(plugin_framework::ScopedFlushToZero::active());
}

TEST(ProcessorParameters, TheAudioThreadSetsThroughTheSession) {
  Fixture f;
  ASSERT_TRUE(f.processor.prepare(48000.0f, 16).has_value());
  const Parameter* gain = f.processor.session()->find(f.recorder.params_->gain);
  ASSERT_NE(gain, nullptr);
  // Above the normalized range on purpose: 1.5 is expected to arrive as 1.0.
  f.recorder.set_gain = 1.5f;
  f.run(16);
  EXPECT_FLOAT_EQ(f.recorder.params_->gain.normalized(), 1.0f);
  EXPECT_TRUE(gain->changed.load());
  // Raised by the set, taken by the next block.
  EXPECT_TRUE(gain->smoother_pending.load());
  // Without this the second block would set the gain again and raise `smoother_pending` anew.
  f.recorder.set_gain.reset();
  f.run(16);
  EXPECT_FALSE(gain->smoother_pending.load());
  // The block takes only the smoother's flag; `changed` stays raised.
  EXPECT_TRUE(gain->changed.load());
}

TEST(ProcessorTasks, TheRingsHold256AndTheirReceiversAreTakenOnce) {
  Fixture f;
  auto receivers = f.processor.take_audio_task_receivers();
  ASSERT_TRUE(receivers.has_value());
  // A second call gives nothing, so each ring keeps a single receiving side.
  EXPECT_FALSE(f.processor.take_audio_task_receivers().has_value());
  EXPECT_EQ(receivers->first.queue->capacity(), 256u);
  EXPECT_EQ(receivers->second.queue->capacity(), 256u);
  // Nothing has been sent yet, and receiving from an empty ring returns at once with false.
  EXPECT_FALSE(receivers->first.receive());
}

}  // namespace
}  // namespace production
