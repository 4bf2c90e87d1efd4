/*
 * Pins how a modulation source converts to and from its numeric code and its text id, and which
 * controller numbers it refuses. Source() equals CC 1 and is also what a failed conversion yields,
 * so the tests recognise a rejected code, id or controller by comparing with Source(). The cases
 * are tables, and most checks print the row's key so that a failure can be traced to its row.
 */
#include "zl58_plugin/mod_wheel.h"

#include <gtest/gtest.h>

#include <vector>

namespace zl58_plugin::mod_wheel {
namespace {

TEST(ModWheelSourceTest, CodesIdsAndTexts) {
  struct Case {
    Source source;
    int code;
    const char* id;
    const char* text;
  };
  // A controller's code is its own number; the two aftertouch sources take 128 and 129, just past
  // the 7-bit controller range. CC 74, 7 and 119 have no name after the number in their text.
  for (const Case& c : std::vector<Case>{
           {Source(), 1, "cc1", "CC 1 · MODULATION WHEEL"},
           {Source::controller(2), 2, "cc2", "CC 2 · BREATH"},
           {Source::controller(4), 4, "cc4", "CC 4 · FOOT"},
           {Source::controller(11), 11, "cc11", "CC 11 · EXPRESSION"},
           {Source::controller(74), 74, "cc74", "CC 74"},
           {Source::controller(7), 7, "cc7", "CC 7"},
           {Source::controller(119), 119, "cc119", "CC 119"},
           {Source::channel_aftertouch(), 128, "channel_aftertouch", "CHANNEL AFTERTOUCH"},
           {Source::poly_aftertouch(), 129, "poly_aftertouch", "POLYPHONIC AFTERTOUCH"},
       }) {
    EXPECT_EQ(c.source.code(), c.code) << c.id;
    EXPECT_EQ(c.source.id(), c.id);
    EXPECT_EQ(c.source.text(), c.text) << c.id;
    // Both ways back must rebuild the same source, so code and id each identify it completely.
    EXPECT_EQ(Source::of_code(static_cast<std::uint8_t>(c.code)), c.source) << c.id;
    EXPECT_EQ(Source::of_id(c.id), c.source) << c.id;
  }
}

TEST(ModWheelSourceTest, RefusedControllersAndTheirReasons) {
  struct Case {
    unsigned controller;
    const char* reason;  // nullptr: accepted
  };
  // Neighbouring rows fix the edges of the accepted range: 101 is refused and 102 accepted, 119
  // accepted and 120 refused. From 128 on the number is no controller at all.
  for (const Case& c : std::vector<Case>{{0, "bank select"},
                                         {32, "bank select"},
                                         {1, nullptr},
                                         {2, nullptr},
                                         {6, "data entry"},
                                         {38, "data entry"},
                                         {96, "data increment and decrement"},
                                         {97, "data increment and decrement"},
                                         {98, "an RPN or NRPN number"},
                                         {101, "an RPN or NRPN number"},
                                         {102, nullptr},
                                         {119, nullptr},
                                         {120, "all sound off"},
                                         {121, "reset all controllers"},
                                         {122, "local control"},
                                         {123, "all notes off"},
                                         {124, "a channel mode message"},
                                         {127, "a channel mode message"},
                                         {128, "not a control change"},
                                         {255, "not a control change"}}) {
    const auto reason = Source::refused(c.controller);
    if (c.reason == nullptr) {
      EXPECT_EQ(reason, std::nullopt) << c.controller;
    } else {
      EXPECT_EQ(reason, std::optional<std::string_view>(c.reason)) << c.controller;
      // Codes from 128 up have meanings of their own, such as 128 for channel aftertouch, so only
      // real controller numbers must fall back here.
      if (c.controller < 128) {
        EXPECT_EQ(Source::of_code(static_cast<std::uint8_t>(c.controller)), Source());
      }
    }
  }
  // 130 is the first code after polyphonic aftertouch's 129, and 255 the largest a byte holds.
  EXPECT_EQ(Source::of_code(130), Source());
  EXPECT_EQ(Source::of_code(255), Source());
  EXPECT_EQ(Source::controller(121), Source());
}

TEST(ModWheelSourceTest, IdsAreReadStrictly) {
  struct Case {
    const char* id;
    Source want;
  };
  // Leading zeros and one plus sign are accepted, while a minus, a second plus, capitals or
  // trailing characters are not. Out-of-range numbers must not wrap: 300 cut to eight bits would
  // become 44, and twenty nines exceed 64 bits. "cc121" is well formed but names a refused
  // controller.
  for (const Case& c : std::vector<Case>{{"cc007", Source::controller(7)},
                                         {"cc+5", Source::controller(5)},
                                         {"cc74", Source::controller(74)},
                                         {"cc-5", Source()},
                                         {"cc", Source()},
                                         {"cc+", Source()},
                                         {"cc++5", Source()},
                                         {"cc300", Source()},
                                         {"cc00000000000000000007", Source::controller(7)},
                                         {"cc99999999999999999999", Source()},
                                         {"cc121", Source()},
                                         {"cc5x", Source()},
                                         {"CC5", Source()},
                                         {"", Source()},
                                         {"poly_aftertouch ", Source()},
                                         {"channel_aftertouch", Source::channel_aftertouch()}}) {
    // The quotes make an empty id or a trailing space visible in the failure message.
    EXPECT_EQ(Source::of_id(c.id), c.want) << '"' << c.id << '"';
  }
}

}  // namespace
}  // namespace zl58_plugin::mod_wheel
