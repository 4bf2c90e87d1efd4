/*
 * Pins down how a render request is read, checked and written, and how its notes become sample
 * edges. The refusals are compared word for word, so a change to any tested message or to the
 * order of the checks shows up here. Reading and validation are tested apart, because reading
 * settles types and shape while validation settles ranges and overlaps.
 */
#include "zl58_plugin/core/offline/offline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "zl58_plugin/core/offline/offline_testing.h"

namespace zl58_plugin::offline {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;

using testing::one_note;

// Gives the refusal's words, or an empty string for a valid request, so that accepted and refused
// cases fit one table. It also expects the invalid-parameters code on each refusal.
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
  // These notes also have a duration of 0, which the per-note check would refuse; getting the
  // count message shows that the count is checked first.
  many.notes.assign(4097, Note{60, 0.0, 0.0});
  // Some rows sit just past a limit: 0.5 + 0.6 ends at 1.1 in a render of 1 second, and 1e-6 s at
  // 8000 Hz is 0.008 samples. The second overlap row lists the later gate first, since the check
  // must not depend on the notes being sorted.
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
  // The object has its keys out of order. The triple's 255 and -1 would not pass validation but do
  // pass here, because reading refuses only what does not fit the member's type.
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
    // An assertion, not an expectation: read.error() below may be asked for only when the read has
    // failed.
    ASSERT_FALSE(read.has_value()) << c.json;
    EXPECT_EQ(read.error(), c.message);
  }
}

TEST(RenderRequest, WritesItsKeysInOrder) {
  // The text is compared whole, so both the key order and the decimal point in 1.0 and 2.0 count.
  const Request request{.notes = {{60, 0.5, 1.0}}, .seconds = 2.0, .sample_rate = 44100};
  EXPECT_EQ(request.to_json().dump(),
            R"({"notes":[{"note":60,"start":0.5,"duration":1.0}],"seconds":2.0,"sample_rate":44100})");
}

TEST(RenderEdges, FallOnRoundedSamplesWithOffsBeforeOnsAtOneIndex) {
  // The on falls at 0.5 * 48000 = 24000 and the off at (0.5 + 1.0) * 48000 = 72000. In the next
  // case notes 62 and 60 share indices 0 and 500 and keep their list order there.
  EXPECT_THAT(edges({{60, 0.5, 1.0}}, 48000), ElementsAre(Edge{24000, 60, true}, Edge{72000, 60, false}));
  // Touching gates: the first note's off comes before the second's on.
  EXPECT_THAT(edges({{62, 0.0, 0.5}, {60, 0.0, 0.25}, {60, 0.25, 0.25}}, 1000),
              ElementsAre(Edge{0, 62, true}, Edge{0, 60, true}, Edge{250, 60, false}, Edge{250, 60, true},
                          Edge{500, 62, false}, Edge{500, 60, false}));
  // Half a sample rounds away from zero; negatives and NaN become 0.
  EXPECT_EQ(sample_at(0.5 / 8000.0, 8000.0), 1u);
  EXPECT_EQ(sample_at(-1.0, 8000.0), 0u);
  EXPECT_EQ(sample_at(std::numeric_limits<double>::quiet_NaN(), 8000.0), 0u);
  // 1e300 is far beyond 64 bits and must stop at the largest index instead of being converted.
  EXPECT_EQ(sample_at(1e300, 8000.0), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace zl58_plugin::offline
