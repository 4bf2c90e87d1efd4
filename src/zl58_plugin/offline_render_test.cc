#include "zl58_plugin/offline_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "zl58_plugin/instrument.h"
#include "zl58_plugin/core/offline/offline_testing.h"
#include "zl58_plugin/core/params/params.h"

namespace zl58_plugin::offline {
namespace {

using Json = nlohmann::ordered_json;

using testing::one_note;

TEST(OfflineInstrument, SharesTheSetIsPreparedAndStartsNoThread) {
  auto params = std::make_shared<params::Zl58Params>();
  params->seed->store(7);
  const std::unique_ptr<Zl58> zl58 = Zl58::offline(params, 44100.0);
  EXPECT_EQ(zl58->parameters(), params);
  EXPECT_EQ(zl58->sample_rate(), 44100.0);
  EXPECT_EQ(zl58->max_block(), OFFLINE_BLOCK);
  EXPECT_GT(zl58->engine().latency(), 0u);
  EXPECT_EQ(zl58->engine().workers(), 0u);
  EXPECT_FALSE(zl58->engine().has_helper());
  EXPECT_EQ(zl58->preset_actions(), nullptr);
  EXPECT_NE(zl58->engine().calibration(), nullptr);
}

// The initial sound at a QUALITY.
Snapshot initial_at(const char* quality) {
  auto snapshot = Snapshot::initial_on({});
  EXPECT_TRUE(snapshot.has_value());
  EXPECT_TRUE(snapshot->override_values(Json{{"quality", quality}}).has_value());
  return *snapshot;
}

float peak_of(std::span<const float> samples) {
  float peak = 0.0f;
  for (const float sample : samples) peak = std::max(peak, std::fabs(sample));
  return peak;
}

class RenderQuality : public ::testing::TestWithParam<const char*> {};

// A note from 0.5 s plays from sample 24000 of the file, whatever the
// quality's latency, and the same render gives the same samples again.
TEST_P(RenderQuality, TheNoteStartsOnItsSampleAndRendersAlikeTwice) {
  const Snapshot snapshot = initial_at(GetParam());
  const Request request{.notes = {{60, 0.5, 0.2}}, .seconds = 0.75, .sample_rate = 48000};
  const auto first = render(snapshot, request);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  for (const auto& channel : first->channels) ASSERT_EQ(channel.size(), 36000u);

  for (const auto& channel : first->channels) {
    const std::span<const float> samples(channel);
    const float sounding = peak_of(samples.subspan(24000));
    ASSERT_GT(sounding, 1e-2f);
    EXPECT_LT(peak_of(samples.first(24000)), sounding * 1e-4f) << "sound before the note";
    // Audible within 5 ms of the note's sample.
    const auto onset = std::find_if(channel.begin(), channel.end(),
                                    [&](float sample) { return std::fabs(sample) > sounding * 1e-3f; });
    EXPECT_GE(onset - channel.begin(), 24000);
    EXPECT_LT(onset - channel.begin(), 24240);
  }
  const auto second = render(snapshot, request);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->latency, first->latency);
  EXPECT_TRUE(second->channels == first->channels);
}

INSTANTIATE_TEST_SUITE_P(Qualities, RenderQuality, ::testing::Values("LO", "HI", "ULTRA"));

TEST(OfflineRender, HasTheQualitysLatencyTakenOffAndReleasesAreCutAtTheEnd) {
  const auto lo = render(initial_at("LO"), one_note(0.0, 0.1, 0.1, 44100));
  const auto hi = render(initial_at("HI"), one_note(0.0, 0.1, 0.1, 44100));
  ASSERT_TRUE(lo.has_value() && hi.has_value());
  EXPECT_GT(hi->latency, 0u);
  EXPECT_EQ(lo->channels[0].size(), 4410u);
  EXPECT_EQ(hi->channels[1].size(), 4410u);
  // The last frame still sounds: no tail is added and nothing fades.
  EXPECT_GT(std::fabs(hi->channels[0].back()) + std::fabs(hi->channels[0][4400]), 0.0f);
}

TEST(OfflineRender, ANonFiniteBlockEndsItAndAnInvalidRequestIsRefusedFirst) {
  std::size_t blocks = 0;
  const auto poisoned = render(initial_at("LO"), one_note(0.0, 0.1, 0.1),
                               [&](std::span<float> left, std::span<float> right, BlockStep inner) {
                                 inner(left, right);
                                 EXPECT_LE(left.size(), BLOCK_FRAMES);
                                 if (++blocks == 3) right[7] = std::numeric_limits<float>::infinity();
                               });
  ASSERT_FALSE(poisoned.has_value());
  EXPECT_EQ(poisoned.error().code(), agent::REFUSED);
  EXPECT_EQ(poisoned.error().message(), "the render was not finite");
  EXPECT_EQ(blocks, 3u);

  const auto refused = render(initial_at("LO"), one_note(0.0, 0.1, 0.01));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "render 0.05 to 60 seconds at 8000 to 192000 Hz");
}

}  // namespace
}  // namespace zl58_plugin::offline
