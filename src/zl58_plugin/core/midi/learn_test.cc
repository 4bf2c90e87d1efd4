/*
 * Checks the learn table against the instrument's real parameter set. One test walks each row and
 * compares the target at its index with the parameter found by its id, another tries indices past
 * the table, and the last feeds 7-bit controller values through targets and compares the plain
 * values that result.
 */
#include "zl58_plugin/core/midi/learn.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "zl58_plugin/core/params/params.h"

namespace zl58_plugin::midi::learn {
namespace {

using plugin_framework::ParamKind;

// The parameter set's look-up by id.
auto lookup(const params::Zl58Params& params) {
  // The closure refers to `params` rather than copying it, so it must not outlive the set.
  return [&params](std::string_view id) { return params.param(id); };
}

TEST(Learnable, EveryRowReachesItsParameter) {
  params::Zl58Params params;
  std::set<std::string> ids;
  int knobs = 0;
  for (std::size_t i = 0; i < LEARNABLE.size(); ++i) {
    const auto& row = LEARNABLE[i];
    SCOPED_TRACE(std::string(row.id));
    // `insert` reports false for an id already seen, so a duplicated row fails here.
    EXPECT_TRUE(ids.insert(std::string(row.id)).second);
    const wrenfold_learn::Target* target = params.target(i);
    // A fatal check, because the lines below dereference the target.
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(&target->ptr(), params.param(row.id));
    const ParamKind kind = target->ptr().kind();
    if (row.kind == CONTINUOUS) {
      ++knobs;
      EXPECT_EQ(kind, ParamKind::Float);
      EXPECT_EQ(knob_param(lookup(params), i), &target->ptr());
    } else {
      EXPECT_NE(kind, ParamKind::Float);
      EXPECT_EQ(knob_param(lookup(params), i), nullptr);
      // Switches have two positions; stepped targets more.
      EXPECT_EQ(target->positions() == 2u, row.kind == SWITCH);
    }
  }
  // The other 15 of the 47 rows are switches or stepped.
  EXPECT_EQ(knobs, 32);
  EXPECT_EQ(ids.count("bypass") + ids.count("quality") + ids.count("midi_bend_range"), 0u);
}

TEST(Learnable, PresetPadsAndBeyondAreNoTargets) {
  params::Zl58Params params;
  // 47 is the first index past the last row, the edge of the range check.
  for (std::size_t i : {47u, 48u, 255u, 100000u}) {
    EXPECT_EQ(params.target(i), nullptr) << i;
    EXPECT_EQ(knob_param(lookup(params), i), nullptr) << i;
  }
}

TEST(Learnable, ControllerValuesMoveTheInstrument) {
  params::Zl58Params params;
  const auto row = [](std::string_view id) { return *wrenfold_learn::index(LEARNABLE, id); };
  // The expected `voices` values fit nine equal bands over 128 controller values: 14 * 9 / 128 is
  // just under 1 and gives 2 voices, 15 * 9 / 128 is just over 1 and gives 3.
  struct Case {
    const char* id;
    unsigned value;
    double plain;
  } cases[] = {
      {"voices", 0, 2},        {"voices", 14, 2},       {"voices", 15, 3},     {"voices", 114, 10},
      {"vcf_source", 42, 0},   {"vcf_source", 43, 1},   {"vcf_source", 86, 2}, {"note_priority", 127, 2},
      {"placement", 63, 0},    {"placement", 64, 1},    {"vca", 64, 1},        {"sync", 63, 0},
      {"double", 127, 100},    {"level", 0, -30},       {"mixer_ext", 127, 1}, {"pressure_filter", 0, -4},
  };
  for (const auto& c : cases) {
    const wrenfold_learn::Target& t = *params.target(row(c.id));
    EXPECT_EQ(t.ptr().preview_plain(t.normalized_for(c.value)), c.plain) << c.id << " " << c.value;
  }
  // At a parameter's own value a controller changes nothing.
  const wrenfold_learn::Target& voices = *params.target(row("voices"));
  EXPECT_TRUE(voices.at(voices.normalized_for(90)));  // 8 voices, the default
  EXPECT_FALSE(voices.at(voices.normalized_for(127)));
}

}  // namespace
}  // namespace zl58_plugin::midi::learn
