#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "zl58_plugin/instrument.h"
#include "zl58_plugin/offline.h"
#include "zl58_plugin/params/params.h"

namespace zl58_plugin::offline {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;

Request one_note(double start, double duration, double seconds = 1.0, std::uint32_t rate = 48000) {
  return Request{.notes = {{60, start, duration}}, .seconds = seconds, .sample_rate = rate};
}

std::string refusal(const Request& request) {
  const auto valid = request.validate();
  if (valid) return "";
  EXPECT_EQ(valid.error().code(), agent::INVALID_PARAMS);
  return valid.error().message();
}

TEST(RenderRequest, ValidationRefusesInOrderWithItsWords) {
  const std::string range = "render 0.05 to 60 seconds at 8000 to 192000 Hz";
  const std::string count = "give 1 to 4096 notes";
  const std::string short_note = "each note lasts at least one sample";
  const std::string overlap = "the same MIDI note twice at once is ambiguous: give it gates that do not overlap";
  const auto bad = [](std::size_t i) {
    return "note " + std::to_string(i) + " is MIDI 0 to 127, lasts a while, and ends within `seconds`";
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Request many = one_note(0.0, 0.001);
  many.notes.assign(4097, Note{60, 0.0, 0.0});
  const struct {
    Request request;
    std::string message;
  } cases[] = {
      {one_note(0.0, 0.01, 0.049), range},
      {one_note(0.0, 0.01, 60.001), range},
      {one_note(0.0, 0.01, nan), range},
      {one_note(0.0, 0.01, 1.0, 7999), range},
      {one_note(0.0, 0.01, 1.0, 192001), range},
      {Request{.notes = {}, .seconds = 1.0, .sample_rate = 48000}, count},
      {many, count},
      {Request{.notes = {{60, 0.0, 0.1}, {61, 0.0, 0.1}, {128, 0.0, 0.1}}, .seconds = 1.0, .sample_rate = 48000}, bad(2)},
      {one_note(-0.1, 0.2), bad(0)},
      {one_note(0.0, 0.0), bad(0)},
      {one_note(0.0, nan), bad(0)},
      {one_note(0.5, 0.6), bad(0)},
      {one_note(0.0, 1e-6, 1.0, 8000), short_note},
      {Request{.notes = {{60, 0.0, 0.5}, {60, 0.4999, 0.3}}, .seconds = 1.0, .sample_rate = 48000}, overlap},
      {Request{.notes = {{60, 0.3, 0.2}, {60, 0.0, 0.3001}}, .seconds = 1.0, .sample_rate = 48000}, overlap},
      // Accepted: touching gates, other numbers overlapping, an end at
      // `seconds`, the limits themselves.
      {Request{.notes = {{60, 0.0, 0.5}, {60, 0.5, 0.5}}, .seconds = 1.0, .sample_rate = 48000}, ""},
      {Request{.notes = {{60, 0.0, 0.5}, {61, 0.1, 0.5}}, .seconds = 1.0, .sample_rate = 48000}, ""},
      {one_note(0.25, 0.75), ""},
      {one_note(0.0, 0.01, 0.05, 8000), ""},
      {one_note(0.0, 60.0, 60.0, 192000), ""},
      {Request{.notes = {{127, 0.0, 0.5}}, .seconds = 1.0, .sample_rate = 48000}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.request), c.message) << c.request.to_json().dump();
}

TEST(RenderRequest, NotesReadAsObjectsOrTriplesStrictly) {
  const auto notes = notes_of(Json::parse(R"([{"duration": 0.5, "note": 60, "start": 0.25}, [255, -1, 2]])"));
  ASSERT_TRUE(notes.has_value()) << notes.error();
  EXPECT_THAT(*notes, ElementsAre(Note{60, 0.25, 0.5}, Note{255, -1.0, 2.0}));

  const struct {
    const char* json;
    const char* message;
  } refused[] = {
      {R"({"note": 60})", "invalid type: map, expected a sequence"},
      {R"([{"note": 60, "start": 0}])", "note 0: missing field `duration`"},
      {R"([[60, 0, 1], {"note": 60, "start": 0, "duration": 1, "velocity": 1}])",
       "note 1: unknown field `velocity`, expected one of `note`, `start`, `duration`"},
      {R"([[60, 0]])", "note 0: invalid length 2, expected struct Note with 3 elements"},
      {R"([[256, 0, 1]])", "note 0: `note`: invalid value: integer, expected u8"},
      {R"([[-1, 0, 1]])", "note 0: `note`: invalid value: integer, expected u8"},
      {R"([[60.0, 0, 1]])", "note 0: `note`: invalid type: floating point, expected u8"},
      {R"([[60, "0", 1]])", "note 0: `start`: invalid type: string, expected f64"},
      {R"([60])", "note 0: invalid type: integer, expected struct Note"},
  };
  for (const auto& c : refused) {
    const auto read = notes_of(Json::parse(c.json));
    ASSERT_FALSE(read.has_value()) << c.json;
    EXPECT_EQ(read.error(), c.message);
  }
}

TEST(RenderRequest, WritesItsKeysInOrder) {
  const Request request{.notes = {{60, 0.5, 1.0}}, .seconds = 2.0, .sample_rate = 44100};
  EXPECT_EQ(request.to_json().dump(),
            R"({"notes":[{"note":60,"start":0.5,"duration":1.0}],"seconds":2.0,"sample_rate":44100})");
}

TEST(RenderEdges, FallOnRoundedSamplesWithOffsBeforeOnsAtOneIndex) {
  EXPECT_THAT(edges({{60, 0.5, 1.0}}, 48000), ElementsAre(Edge{24000, 60, true}, Edge{72000, 60, false}));
  // Touching gates: the first note's off comes before the second's on.
  EXPECT_THAT(edges({{62, 0.0, 0.5}, {60, 0.0, 0.25}, {60, 0.25, 0.25}}, 1000),
              ElementsAre(Edge{0, 62, true}, Edge{0, 60, true}, Edge{250, 60, false}, Edge{250, 60, true},
                          Edge{500, 62, false}, Edge{500, 60, false}));
  // Half a sample rounds away from zero; negatives and NaN become 0.
  EXPECT_EQ(sample_at(0.5 / 8000.0, 8000.0), 1u);
  EXPECT_EQ(sample_at(-1.0, 8000.0), 0u);
  EXPECT_EQ(sample_at(std::numeric_limits<double>::quiet_NaN(), 8000.0), 0u);
  EXPECT_EQ(sample_at(1e300, 8000.0), std::numeric_limits<std::uint64_t>::max());
}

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
