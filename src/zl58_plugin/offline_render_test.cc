#include "zl58_plugin/offline_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "zl58/lanes.h"
#include "zl58/lanes_testing.h"
#include "zl58_plugin/engine/engine_testing.h"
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
  const auto poisoned = render(initial_at("LO"), one_note(0.0, 0.1, 0.1), 0,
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

// This process's threads whose name begins "zl58-voices".
unsigned voice_threads() {
  unsigned count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind("zl58-voices", 0) == 0) ++count;
  }
  return count;
}

// Eight notes of the initial sound at ULTRA with DOUBLE, POLY.
Snapshot eight_voices() {
  auto snapshot = Snapshot::initial_on({});
  EXPECT_TRUE(snapshot.has_value());
  EXPECT_TRUE(snapshot->override_values(Json{{"quality", "ULTRA"}, {"poly", true}, {"voices", 8}, {"doubled", true}}).has_value());
  return *snapshot;
}

Request chord(double seconds) {
  Request request{.notes = {}, .seconds = seconds, .sample_rate = 48000};
  for (std::uint8_t k = 0; k < 8; ++k) request.notes.push_back(Note{static_cast<std::uint8_t>(48 + 5 * k), 0.005 * k, seconds / 2});
  return request;
}

TEST(OfflineRenderWorkers, OneTwoAndAllWorkersAtEveryLaneWidthRenderTheSameSamples) {
  const Snapshot snapshot = eight_voices();
  const Request request = chord(0.1);
  const auto plain = render(snapshot, request);
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  for (const std::size_t width : zl58::lanes::widths()) {
    const zl58::lanes::testing::Forced forced(width);
    // Every count at the widest lanes, two workers (groups split between
    // threads) at the others.
    const bool widest = width == zl58::lanes::widths().front();
    for (const unsigned workers : {1u, 2u, VOICE_WORKERS}) {
      if (!widest && workers != 2) continue;
      unsigned seen = 0;
      const auto pooled = render(snapshot, request, workers, [&](std::span<float> left, std::span<float> right, BlockStep inner) {
        seen = std::max(seen, voice_threads());
        inner(left, right);
      });
      ASSERT_TRUE(pooled.has_value()) << pooled.error().message();
      // Eight doubled voices keep seven beside the render's thread busy.
      EXPECT_EQ(seen, std::min(workers, 7u)) << "the render's own voice workers";
      EXPECT_EQ(pooled->latency, plain->latency);
      EXPECT_TRUE(pooled->channels == plain->channels) << "width " << width << ", " << workers << " workers";
    }
  }
  EXPECT_EQ(voice_threads(), 0u) << "joined when the render ends";
}

// UNISON without POLY plays all its voices from one key: offline they go to
// the workers as POLY's do (live the helper builds that pool later), with
// the same samples.
TEST(OfflineRenderWorkers, UnisonWithoutPolyRendersOnItsWorkersAlike) {
  auto snapshot = Snapshot::initial_on({});
  ASSERT_TRUE(snapshot.has_value());
  ASSERT_TRUE(snapshot->override_values(Json{{"quality", "HI"}, {"poly", false}, {"unison", true}, {"voices", 6}, {"doubled", true}})
                  .has_value());
  const Request request = one_note(0.0, 0.05, 0.1);
  const auto alone = render(*snapshot, request);
  ASSERT_TRUE(alone.has_value()) << alone.error().message();
  for (const unsigned workers : {2u, VOICE_WORKERS}) {
    unsigned seen = 0;
    const auto pooled = render(*snapshot, request, workers, [&](std::span<float> left, std::span<float> right, BlockStep inner) {
      seen = std::max(seen, voice_threads());
      inner(left, right);
    });
    ASSERT_TRUE(pooled.has_value()) << pooled.error().message();
    EXPECT_EQ(seen, std::min(workers, 5u)) << "UNISON's voices have their workers, one fewer than the voices at most";
    EXPECT_TRUE(pooled->channels == alone->channels) << workers << " workers";
  }
}

// The test budget's machine: six workers whatever runs, six at most an
// instance, no seat files.
workers::budget::Policy six() {
  return workers::budget::Policy{[](unsigned) { return 6u; }, [] { return 6u; },
                                 [] { return std::optional<std::filesystem::path>(); },
                                 [] { return std::chrono::steady_clock::now(); }, nullptr};
}

TEST(OfflineRenderWorkers, ARenderBesideAPlayingInstanceTakesOnlyWhatTheBudgetGivesIt) {
  using namespace std::chrono_literals;
  workers::budget::Budget budget(six());
  {
    // Alone it takes what one instance may have, and no more than it asked.
    const Workers alone = claim(budget, VOICE_WORKERS);
    EXPECT_EQ(alone.count(), 6u);
    EXPECT_EQ(claim(budget, 2).count(), 0u) << "nothing is left";
  }
  EXPECT_EQ(budget.left(), 6u);
  EXPECT_EQ(budget.seated(), 0u);

  // A playing instance holds all six; the render's seat halves its share,
  // but what it still holds is not taken from it.
  engine::testing::Prepared playing(engine::testing::poly(10));
  playing.set_budget(budget);
  ASSERT_EQ(playing.start_workers(std::numeric_limits<std::size_t>::max(), 2667us), 6u);
  {
    const Workers beside = claim(budget, VOICE_WORKERS);
    EXPECT_EQ(beside.count(), 0u);
    EXPECT_EQ(budget.seated(), 2u);
    // The instance follows its share (as its crew does at a block's end).
    playing.stop_workers();
    ASSERT_EQ(playing.start_workers(std::numeric_limits<std::size_t>::max(), 2667us), 3u);
  }
  {
    const Workers share = claim(budget, VOICE_WORKERS);
    EXPECT_EQ(share.count(), 3u);
    EXPECT_EQ(budget.left(), 0u);
    unsigned seen = 0;
    const auto rendered = render(eight_voices(), chord(0.1), share.count(), [&](std::span<float> left, std::span<float> right, BlockStep inner) {
      seen = std::max(seen, voice_threads());
      inner(left, right);
    });
    ASSERT_TRUE(rendered.has_value());
    EXPECT_EQ(seen, 3u + playing.workers()) << "the render's three beside the instance's";
  }
  EXPECT_EQ(budget.seated(), 1u) << "the render left its seat";
  EXPECT_EQ(budget.left(), 3u);
  playing.stop_workers();
}

}  // namespace
}  // namespace zl58_plugin::offline
