/*
 * Tests the start and stop of the control thread with real file locks in a temporary folder, a
 * recording processor and fake streams. The fixture's spawns share one folder, so a spawn that
 * succeeds also proves that the lock was free, and one that fails while another runtime lives
 * proves that it was held. Streams that block or throw on opening drive the thread into the
 * time-out and exception paths of shutdown.
 */
#include "wrenfold_standalone/runtime/host_runtime.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "base/temp_dir.h"
#include "base/wait_testing.h"
#include "platform/midi/midi_testing.h"
#include "wrenfold_standalone/runtime/control_testing.h"
#include "wrenfold_standalone/runtime/streams_testing.h"

namespace wrenfold_standalone::runtime {
namespace {

using namespace std::chrono_literals;

// Each test runs on a new fixture and so on its own TempDir, which keeps the locks of different
// tests apart.
class HostRuntimeTest : public ::testing::Test {
 protected:
  AppOptions options(bool devices = false) const { return AppOptions{"com.example.synth", dir_.path(), devices}; }

  // Devices are switched on exactly when hardware is passed, so the options and the hardware
  // agree.
  base::expected<HostRuntime, std::string> spawn(std::shared_ptr<testing::ProcessorLog> log,
                                               std::optional<Hardware> hardware = std::nullopt,
                                               Timing timing = {}) {
    return spawn_with(std::make_unique<testing::RecordingProcessor>(std::move(log)), nullptr,
                      options(hardware.has_value()), std::move(hardware), std::move(timing));
  }

  // Hardware whose streams are the fake ones of `streams`, with nothing to
  // list but one output.
  Hardware fake_hardware(std::shared_ptr<testing::StreamsLog> streams) {
    // One FakeHost with a single default output and one FakeMidi serve both the listing and the
    // connections, so what is listed matches what can be opened.
    auto host = std::make_shared<platform::audio::testing::FakeHost>();
    host->add("Speakers").outputs = {platform::audio::testing::range(2, platform::audio::SampleFormat::F32)};
    host->default_name = "Speakers";
    auto midi = std::make_shared<platform::midi::testing::FakeMidi>();
    Hardware hardware;
    hardware.discovery = std::unique_ptr<listing::Discovery>(new listing::Discovery{
        listing::Lister(std::make_shared<testing::LockedSource>(host)), listing::MidiPoller(midi, "test")});
    hardware.streams = std::make_unique<testing::FakeStreams>(std::move(streams));
    hardware.microphone = std::make_unique<microphone::Unrestricted>();
    hardware.midi = midi;
    return hardware;
  }

  // Spawns on the folder until its lock is free; false after a bound.
  bool lock_comes_free() {
    // A probe that gets the lock is a temporary: it is shut down within the same expression, so
    // the folder is free again when this returns true.
    return base::testing::wait_until(
        10s, [&] { return spawn(std::make_shared<testing::ProcessorLog>()).has_value(); });
  }

  base::TempDir dir_;
};

// The lock belongs to the open file and not to the process, so two runtimes in one process exclude
// each other just as two programs would.
TEST_F(HostRuntimeTest, ASecondRuntimeOnALockedFolderFailsAndStartsNoThread) {
  auto first = spawn(std::make_shared<testing::ProcessorLog>());
  ASSERT_TRUE(first.has_value()) << first.error();
  auto log = std::make_shared<testing::ProcessorLog>();
  auto second = spawn(log);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), fmt::format(INSTANCE_LOCKED, dir_.path().string(), std::strerror(EWOULDBLOCK)));
  // The processor was passed by value and never reached a thread, so it is gone once the failed
  // spawn has returned.
  EXPECT_TRUE(log->destroyed);
  EXPECT_EQ(log->prepares, 0) << "no control thread probed the processor";
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / LOCK_FILE_NAME));
}

// A plain file stands where a parent folder is needed, so creating the folders fails with ENOTDIR
// before a lock file is tried.
TEST_F(HostRuntimeTest, AStateFolderThatCannotBeMadeIsReported) {
  dir_.write("file", "not a folder");
  auto spawned = spawn_with(std::make_unique<testing::RecordingProcessor>(std::make_shared<testing::ProcessorLog>()),
                            nullptr, AppOptions{"com.example.synth", dir_.path() / "file" / "state", false},
                            std::nullopt);
  ASSERT_FALSE(spawned.has_value());
  EXPECT_EQ(spawned.error(), fmt::format("Unable to open standalone session directory {:?}: {}",
                                         (dir_.path() / "file" / "state").string(), std::strerror(ENOTDIR)));
}

// There is at most one ready message to take, so two successes in a row need the flag in the
// metrics as well.
TEST_F(HostRuntimeTest, WaitReadySucceedsAgainAfterItsMessageWasTaken) {
  auto runtime = spawn(std::make_shared<testing::ProcessorLog>());
  ASSERT_TRUE(runtime.has_value());
  EXPECT_TRUE(runtime->wait_ready().has_value());
  EXPECT_TRUE(runtime->wait_ready().has_value());
  EXPECT_TRUE(runtime->handle()->metrics()->ready.load());
}

TEST_F(HostRuntimeTest, ShutdownTwiceSucceedsBothTimes) {
  auto log = std::make_shared<testing::ProcessorLog>();
  auto runtime = spawn(log);
  ASSERT_TRUE(runtime.has_value());
  // Copied out so that the state the thread left behind can be read after the shutdown.
  auto handle = runtime->handle();
  EXPECT_TRUE(runtime->shutdown().has_value());
  EXPECT_TRUE(runtime->shutdown().has_value());
  EXPECT_EQ(handle->snapshot().phase, Phase::Stopped);
  EXPECT_TRUE(log->destroyed);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "session.json")) << "the exit stores the session";
  EXPECT_FALSE(handle->refresh().has_value()) << "the handle outlives the runtime, leading nowhere";
}

TEST_F(HostRuntimeTest, DroppingItShutsDownAndReleasesTheLock) {
  auto log = std::make_shared<testing::ProcessorLog>();
  {
    auto runtime = spawn(log);
    ASSERT_TRUE(runtime.has_value());
  }
  // The runtime's destructor has joined the thread by now, so neither the log nor the lock needs a
  // wait.
  EXPECT_TRUE(log->destroyed);
  EXPECT_TRUE(spawn(std::make_shared<testing::ProcessorLog>()).has_value());
}

TEST_F(HostRuntimeTest, AThreadStuckInTheStreamsIsLetGoAfterTheTimeOut) {
  auto streams = std::make_shared<testing::StreamsLog>();
  streams->block_open = true;
  Timing timing;
  // Shortens the wait that this test is bound to run into.
  timing.shutdown_wait = 50ms;
  auto runtime = spawn(std::make_shared<testing::ProcessorLog>(), fake_hardware(streams), timing);
  ASSERT_TRUE(runtime.has_value());
  // Waits until the thread is inside the blocked open. Without this, the stop request could be
  // seen before a stream is opened, and shutdown would succeed.
  ASSERT_TRUE(streams->wait_opens(1));
  auto result = runtime->shutdown();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), SHUTDOWN_TIMED_OUT);
  // The detached thread took the lock with it and holds it until it ends.
  EXPECT_FALSE(spawn(std::make_shared<testing::ProcessorLog>()).has_value()) << "the folder stays locked meanwhile";
  // A detached thread is no longer joinable, so the second call succeeds although the first one
  // timed out.
  EXPECT_TRUE(runtime->shutdown().has_value());

  // Let go, the thread finishes by itself and frees the folder.
  streams->unblock();
  // Polls, because after the detach there is nothing left to join.
  EXPECT_TRUE(lock_comes_free());
}

TEST_F(HostRuntimeTest, AnExceptionInTheControlThreadIsReportedAsItsFailure) {
  auto streams = std::make_shared<testing::StreamsLog>();
  streams->throw_on_open = true;
  auto runtime = spawn(std::make_shared<testing::ProcessorLog>(), fake_hardware(streams));
  ASSERT_TRUE(runtime.has_value());
  // Makes sure the throwing open was reached before the stop is asked for.
  ASSERT_TRUE(streams->wait_opens(1));
  auto result = runtime->shutdown();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), CONTROL_FAILED);
  // The thread closes the lock after catching the exception, so a failure does not leave the
  // folder locked.
  EXPECT_TRUE(lock_comes_free());
}

}  // namespace
}  // namespace wrenfold_standalone::runtime
