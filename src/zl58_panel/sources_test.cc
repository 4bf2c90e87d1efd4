#include "zl58_panel/sources.h"

#include <gtest/gtest.h>

#include <vector>

namespace zl58_panel::sources {
namespace {

// The MIDI plate of the official layout: face (715, 465).
constexpr Point kPlate{914.0, 490.0};

TEST(SourcesTest, MacroKnobsStandOnTheirGrid) {
  struct Row {
    Point knob;  // within the plate
    Point jack;
  };
  const std::vector<Row> table = {{{16.5, 27.5}, {22, 45}},  {{45.5, 27.5}, {51, 45}},
                                  {{16.5, 63}, {22, 80.5}},  {{45.5, 63}, {51, 80.5}},
                                  {{16.5, 98.5}, {22, 116}}, {{45.5, 98.5}, {51, 116}}};
  for (std::size_t i = 0; i < MACROS; ++i) {
    SCOPED_TRACE(i);
    const controls::Control c = macro_control(i, kPlate);
    EXPECT_EQ(c.param, "macro" + std::to_string(i + 1));
    EXPECT_EQ(c.label, "MACRO " + std::to_string(i + 1));
    EXPECT_EQ(c.centre, (Point{kPlate.x + table[i].knob.x, kPlate.y + table[i].knob.y}));
    EXPECT_EQ(c.centre, macro_knob_at(i, kPlate));
    EXPECT_EQ(c.kind, (controls::Kind::Knob{.big = false, .cap = 629.0 / 96.0, .detent = false, .arrows = false}));
    EXPECT_EQ(macro_jack_at(i), table[i].jack);
  }
  EXPECT_DOUBLE_EQ(MACRO_CAP, 6.552083333333333);
  // Past the last macro the sixth's place is used.
  EXPECT_EQ(macro_jack_at(9), (Point{51, 116}));
  EXPECT_EQ(macro_control(9, kPlate), macro_control(5, kPlate));
}

TEST(SourcesTest, MacroPrintsAtAPlatePlace) {
  const std::vector<art::Print> prints = macro_prints(kPlate);
  const std::vector<std::pair<std::string, Point>> want = {{"MACRO", {31, 9}},   {"1", {10.5, 45}}, {"2", {39.5, 45}},
                                                           {"3", {10.5, 80.5}}, {"4", {39.5, 80.5}},
                                                           {"5", {10.5, 116}},  {"6", {39.5, 116}}};
  ASSERT_EQ(prints.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    const art::Print expected{kPlate.x + want[k].second.x, kPlate.y + want[k].second.y, want[k].first, 7.5, false,
                              art::Grow::None, false, false};
    EXPECT_EQ(prints[k], expected) << k;
  }
  EXPECT_EQ(velocity_print({914, 420}), (art::Print{945, 428.5, "VELOCITY", 7.5, false, art::Grow::None, false, false}));
  EXPECT_EQ(small("BEND", {1, 2}), (art::Print{1, 2, "BEND", 7.5, false, art::Grow::None, false, false}));
}

}  // namespace
}  // namespace zl58_panel::sources
