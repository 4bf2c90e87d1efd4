// The standalone runtime on the system's hardware: real alsa-lib with the
// `file` PCMs of a temporary HOME, and the ALSA sequencer, which is missing
// where the kernel has no sound devices.
#include <gtest/gtest.h>

#include "base/temp_dir.h"
#include "platform/audio/alsa/alsa_testing.h"
#include "platform/audio/alsa/pcm.h"
#include "platform/midi/alsa/sequencer.h"
#include "wrenfold_standalone/runtime/host_runtime.h"
#include "wrenfold_standalone/runtime/streams_testing.h"

namespace wrenfold_standalone::runtime {
namespace {

TEST(AlsaRuntime, TheSystemRuntimePlaysTheInitialConfigurationOnTheDefaultOutput) {
  platform::audio::alsa::testing::AsoundrcHome home;
  base::TempDir state;
  auto log = std::make_shared<testing::ProcessorLog>();
  auto runtime = spawn(std::make_unique<testing::RecordingProcessor>(log), nullptr,
                       AppOptions{"com.example.synth", state.path(), true}, platform::audio::alsa::host(),
                       platform::midi::alsa::library());
  ASSERT_TRUE(runtime.has_value()) << runtime.error();
  ASSERT_TRUE(runtime->wait_ready().has_value());
  // The audio thread renders: the first listing and MIDI result were in,
  // and the default output opened.
  ASSERT_TRUE(log->wait_calls(8));
  const Snapshot playing = runtime->handle()->snapshot();
  EXPECT_EQ(playing.devices.backend, "ALSA");
  ASSERT_TRUE(playing.devices.default_output.has_value());
  EXPECT_EQ(playing.devices.default_output->name, "default");
  EXPECT_EQ(playing.config.output, std::nullopt);
  {
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->rate, static_cast<float>(playing.devices.default_sample_rate));
    EXPECT_EQ(log->max_block, 256u);
  }

  auto handle = runtime->handle();
  ASSERT_TRUE(runtime->shutdown().has_value());
  EXPECT_EQ(handle->snapshot().phase, Phase::Stopped);
  EXPECT_GT(std::filesystem::file_size(home.out_raw()), 0u);
  EXPECT_TRUE(std::filesystem::exists(state.path() / "session.json"));
}

}  // namespace
}  // namespace wrenfold_standalone::runtime
