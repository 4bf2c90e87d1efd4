/*
 * Exercises the handle from both ends within one thread: the test calls it as a client would, then
 * takes the commands itself in place of a control thread. Because neither end waits, every step is
 * deterministic, including a full channel, a dropped request and a vanished receiver. The Runtime
 * fixture keeps its own references to the queue and the metrics, so a test can change the live
 * values behind the handle and look at what a snapshot shows.
 */
#include "wrenfold_standalone/app_handle.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace wrenfold_standalone {
namespace {

// A handle with its control thread's end of the command channel.
struct Runtime {
  // The queue and metrics are shared with the handle, not copied, which is what lets a test write
  // to them later and see the effect through it.
  Runtime() {
    auto [sender, receiver] = command_channel();
    commands.emplace(std::move(receiver));
    midi = std::make_shared<routing::MidiQueue>();
    metrics = std::make_shared<runtime::Metrics>();
    handle = std::make_shared<AppHandle>(std::move(sender), midi, metrics);
  }

  // Does not wait, so a missing command fails the test instead of hanging it. Shutdown is returned
  // in that case merely to give the caller a valid command.
  Command take() {
    auto command = commands->try_recv();
    EXPECT_TRUE(command.has_value());
    return command ? std::move(*command) : Command(Command::Shutdown{});
  }

  // Optional so that a test can destroy the receiver by itself, which to the handle looks like the
  // control thread having ended.
  std::optional<Receiver<Command>> commands;
  std::shared_ptr<routing::MidiQueue> midi;
  std::shared_ptr<runtime::Metrics> metrics;
  std::shared_ptr<AppHandle> handle;
};

TEST(AppHandle, AFreshHandlePublishesTheInitialState) {
  Runtime rt;
  const Snapshot snapshot = rt.handle->snapshot();
  // Covers the counters too: snapshot() overwrites them from the fresh metrics and queue, and
  // those must equal the defaults.
  EXPECT_EQ(snapshot, Snapshot{});
  EXPECT_EQ(snapshot.config, Config::initial());
  EXPECT_EQ(snapshot.phase, Phase::Stopped);
  EXPECT_EQ(snapshot.error, std::nullopt);
  EXPECT_EQ(snapshot.warning, std::nullopt);
  EXPECT_EQ(snapshot.devices, devices::Devices{});
  EXPECT_EQ(snapshot.buffer_duration_ms(), std::nullopt);
}

TEST(AppHandle, SnapshotsTakeTheLiveCountersNotThePublishedOnes) {
  Runtime rt;
  {
    // The block ends before snapshot() is called below, since that takes the same mutex and this
    // guard must be released first.
    auto published = rt.handle->lock_published();
    published->phase = Phase::Running;
    published->warning = "Session file is too large; original preserved.";
    published->config.buffer_frames = 512;
    published->xruns = 99;  // not a live counter: never shown
    published->midi_overflows = 99;
  }
  rt.metrics->actual_sample_rate = 48000;
  rt.metrics->actual_buffer_frames = 256;
  rt.metrics->xruns = 3;
  rt.metrics->input_overflows = 4;
  rt.metrics->output_frames = 5;
  std::array<std::uint8_t, 3> note{0x90, 60, 100};
  // The `<=` makes one push more than the queue holds, and with nothing draining it exactly one
  // overflow is expected below.
  for (std::size_t i = 0; i <= routing::MIDI_QUEUE_CAPACITY; ++i) rt.midi->push(1, note);

  const Snapshot snapshot = rt.handle->snapshot();
  EXPECT_EQ(snapshot.phase, Phase::Running);
  EXPECT_EQ(snapshot.warning, "Session file is too large; original preserved.");
  EXPECT_EQ(snapshot.config.buffer_frames, 512u);
  EXPECT_EQ(snapshot.actual_sample_rate, 48000u);
  EXPECT_EQ(snapshot.actual_buffer_frames, 256u);
  EXPECT_EQ(snapshot.xruns, 3u);
  EXPECT_EQ(snapshot.midi_overflows, 1u);
  EXPECT_EQ(snapshot.input_overflows, 4u);
  EXPECT_EQ(snapshot.output_frames, 5u);
  ASSERT_TRUE(snapshot.buffer_duration_ms().has_value());
  // 256 frames at 48000 per second last about 5.33 ms. The published buffer_frames of 512 would
  // give 10.67, so this also shows that the actual size is used.
  EXPECT_DOUBLE_EQ(*snapshot.buffer_duration_ms(), 256.0 * 1000.0 / 48000.0);
}

TEST(AppHandle, CommandsReachTheControlThreadWithTheirPayload) {
  Runtime rt;
  Config config = Config::initial();
  config.midi_inputs = {"Keys 20:0"};
  config.midi_channel = 3;
  ASSERT_TRUE(rt.handle->refresh());
  // The receipt is discarded at once, and the command must still arrive.
  ASSERT_TRUE(rt.handle->apply_tracked(config));
  ASSERT_TRUE(rt.handle->restore_state(R"({"version":1})"));
  ASSERT_TRUE(rt.handle->stop("The instrument could not process audio. Apply audio settings to restart it."));

  // Commands are taken in the order they were sent, so each check below depends on the ones before
  // it having removed theirs.
  EXPECT_TRUE(std::holds_alternative<Command::Refresh>(rt.take().variant));
  const Command tracked = rt.take();
  ASSERT_TRUE(std::holds_alternative<Command::ApplyTracked>(tracked.variant));
  EXPECT_EQ(std::get<Command::ApplyTracked>(tracked.variant).config, config);
  const Command restore = rt.take();
  ASSERT_TRUE(std::holds_alternative<Command::RestoreState>(restore.variant));
  EXPECT_EQ(std::get<Command::RestoreState>(restore.variant).state, R"({"version":1})");
  const Command stop = rt.take();
  ASSERT_TRUE(std::holds_alternative<Command::Stop>(stop.variant));
  EXPECT_EQ(std::get<Command::Stop>(stop.variant).reason,
            "The instrument could not process audio. Apply audio settings to restart it.");
}

TEST(AppHandle, SendingFailsOnAFullChannelAndAfterTheControlThreadIsGone) {
  Runtime rt;
  // Nothing is taken meanwhile, so exactly COMMAND_CAPACITY sends succeed and the next one finds
  // the channel full.
  for (std::size_t i = 0; i < COMMAND_CAPACITY; ++i) ASSERT_TRUE(rt.handle->refresh()) << i;

  const std::string full = "Standalone command unavailable: sending on a full channel";
  EXPECT_EQ(rt.handle->refresh().error(), full);
  EXPECT_EQ(rt.handle->apply_tracked(Config::initial()).error(), full);
  EXPECT_EQ(rt.handle->restore_state("{}").error(), full);
  EXPECT_EQ(rt.handle->stop("stopped").error(), full);

  // The channel was still full up to here, yet from now on the closed end is what must be
  // reported.
  rt.commands.reset();
  const std::string gone = "Standalone command unavailable: sending on a disconnected channel";
  EXPECT_EQ(rt.handle->refresh().error(), gone);
  EXPECT_EQ(rt.handle->apply_tracked(Config::initial()).error(), gone);
  EXPECT_EQ(rt.handle->restore_state("{}").error(), gone);
  EXPECT_EQ(rt.handle->stop("stopped").error(), gone);
}

TEST(AppHandle, AReceiptIsPendingUntilAnsweredOrAbandoned) {
  Runtime rt;
  Config wanted = Config::initial();
  wanted.sample_rate = 96000;

  // Answered with the applied configuration.
  auto receipt = rt.handle->apply_tracked(wanted);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->try_result(), std::nullopt);
  // Asked twice to show that polling a pending receipt does not use it up.
  EXPECT_EQ(receipt->try_result(), std::nullopt);
  Command tracked = rt.take();
  // A reference into `tracked`, which has to stay unchanged while the answer is sent through it.
  auto& apply = std::get<Command::ApplyTracked>(tracked.variant);
  ASSERT_TRUE(apply.answer.try_send(apply.config));
  EXPECT_EQ(receipt->try_result(), std::optional<ApplyAnswer>(wanted));

  // Answered with an error text.
  receipt = rt.handle->apply_tracked(wanted);
  tracked = rt.take();
  ASSERT_TRUE(std::get<Command::ApplyTracked>(tracked.variant)
                  .answer.try_send(tl::unexpected(std::string("Settings could not be applied; no audio device is running."))));
  EXPECT_EQ(receipt->try_result(),
            std::optional<ApplyAnswer>(tl::unexpected(std::string("Settings could not be applied; no audio device is running."))));

  // The control thread dropped the request without answering.
  receipt = rt.handle->apply_tracked(wanted);
  { Command dropped = rt.take(); }
  // The braces above destroyed the taken command, and the answer's sender went with it.
  EXPECT_EQ(receipt->try_result(),
            std::optional<ApplyAnswer>(tl::unexpected(std::string("Standalone stopped before applying settings."))));

  // The control thread ended with the request still waiting in its channel.
  receipt = rt.handle->apply_tracked(wanted);
  EXPECT_EQ(receipt->try_result(), std::nullopt);
  // Destroying the receiver must also destroy the commands still queued in it; otherwise the
  // answer's sender would survive and the receipt would stay pending.
  rt.commands.reset();
  EXPECT_EQ(receipt->try_result(),
            std::optional<ApplyAnswer>(tl::unexpected(std::string("Standalone stopped before applying settings."))));
}

TEST(AppHandle, PanicTaggedReachesTheMidiQueue) {
  Runtime rt;
  // Tags must be above 0 to be recorded, so -4 leaves no request behind while 11 below does.
  rt.handle->panic_tagged(-4);
  EXPECT_FALSE(rt.midi->take_panic().requested);
  rt.handle->panic_tagged(11);
  EXPECT_EQ(rt.midi->take_panic(), (routing::PanicRequest{.requested = true, .tag = 11}));
}

// The only test of this program that registers a handle, so that the
// registry is still empty when it starts.
TEST(AppHandle, TheRegistryFindsTheRuntimeOnlyWhileItIsAlive) {
  EXPECT_EQ(AppHandle::current(), nullptr);
  {
    Runtime first;
    AppHandle::install_current(first.handle);
    EXPECT_EQ(AppHandle::current(), first.handle);

    Runtime second;
    // `first` is still alive here, so the change of result comes from the replacement and not from
    // expiry.
    AppHandle::install_current(second.handle);
    EXPECT_EQ(AppHandle::current(), second.handle);
    // A caller's reference keeps the handle alive while it is used.
    std::shared_ptr<AppHandle> held = AppHandle::current();
    // Drops the fixture's reference, leaving `held` to keep the handle alive and therefore
    // findable.
    second.handle.reset();
    EXPECT_EQ(AppHandle::current(), held);
  }
  // Both runtimes and `held` ended with the block; the registry's weak reference alone keeps
  // nothing alive.
  EXPECT_EQ(AppHandle::current(), nullptr);
}

}  // namespace
}  // namespace wrenfold_standalone
