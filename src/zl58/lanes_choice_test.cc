/*
 * Tests the rule that picks a width on fixed timings, then the real measurement and the
 * process-wide choice on whatever lanes the processor has. Real timings vary between machines, so
 * those tests compare results with cheapest, widths() and the stored choices instead of fixed
 * numbers. Forced and chosen widths are state the tests share, so changes are scoped with Forced
 * and Chosen objects.
 */
#include "zl58/lanes_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "zl58/lanes.h"
#include "zl58/lanes_testing.h"

namespace zl58::lanes {
namespace {

TEST(LanesChoice, TheCheapestWidthAndTheNarrowerOnANearTie) {
  struct Case {
    std::array<double, 3> ns;  // at 8, 4, 2 lanes
    std::size_t width;
  };
  // The limit is 1.05 times the lowest nonzero time, and the last width within it wins: 670 allows
  // up to 703.5, so 700 at 4 lanes is taken, while 600 allows only 630 and 8 lanes stay.
  for (const Case& k : {Case{{600, 900, 1200}, 8}, Case{{1200, 700, 1100}, 4}, Case{{1000, 1100, 700}, 2},
                        Case{{700, 690, 1500}, 4},  // within 5 %: the narrower
                        Case{{670, 700, 1500}, 4}, Case{{600, 700, 1500}, 8}, Case{{0, 900, 940}, 2},
                        Case{{0, 900, 1000}, 4}, Case{{0, 0, 800}, 2}, Case{{0, 0, 0}, 0}}) {
    EXPECT_EQ(cheapest(k.ns), k.width) << k.ns[0] << " " << k.ns[1] << " " << k.ns[2];
  }
}

constexpr std::array<Model, MODELS> ALL = {Model::LO, Model::HI, Model::ULTRA};

TEST(LanesChoice, EveryWidthIsTimedForEveryModelAndTheForcedWidthStays) {
  // The measurement never tries width 1, so a width it left in force would show in the checks
  // after it.
  const testing::Forced forced(1);
  for (const Model m : ALL) {
    const Choice choice = measure_widths(m);
    EXPECT_EQ(forced_width(), 1u);
    EXPECT_EQ(width(m), 1u);
    for (std::size_t i = 0; i < Choice::WIDTHS.size(); ++i) {
      bool runs = false;
      for (std::size_t w : widths()) runs = runs || w == Choice::WIDTHS[i];
      EXPECT_EQ(choice.ns[i] > 0.0, runs) << Choice::WIDTHS[i];
    }
    EXPECT_EQ(choice.width, cheapest(choice.ns));
    // A lone entry in widths() means no lanes, hence nothing timed and width 0.
    EXPECT_EQ(choice.width != 0, widths().size() > 1);
    // Only a width with a remainder bank for five splits them.
    if (choice.width < 4) {
      EXPECT_FALSE(choice.split) << static_cast<int>(m);
    }
  }
}

TEST(LanesChoice, TheChoiceIsMadeOnceAndFollowedPerModelUnlessForced) {
  const Choices& first = choose_widths();
  EXPECT_EQ(&choose_widths(), &first);
  // Width 0 also results under a sanitizer; either way no choice was made for the checks below to
  // follow.
  if (first[1].width == 0) GTEST_SKIP() << "no lanes on this processor";
  std::size_t widest = 0;
  for (const Model m : ALL) {
    const Choice& c = first[static_cast<std::size_t>(m)];
    EXPECT_EQ(width(m), c.width);
    EXPECT_EQ(split_groups(m), c.split);
    widest = std::max(widest, c.width);
  }
  EXPECT_EQ(width(), widest);
  {
    const testing::Forced forced(widths()[0]);
    for (const Model m : ALL) EXPECT_EQ(width(m), widths()[0]);
  }
  // Refused widths must leave the earlier choices as they were, which the loop after these checks.
  EXPECT_FALSE(choose(Model::HI, 1));
  EXPECT_FALSE(choose(3));
  for (const Model m : ALL) EXPECT_EQ(width(m), first[static_cast<std::size_t>(m)].width);
  // Groups split only where their width leaves a remainder bank, and not
  // while another width is forced.
  {
    const testing::Chosen split(widths()[0], true);
    for (const Model m : ALL) EXPECT_EQ(split_groups(m), widths()[0] >= 4);
    const testing::Forced narrower(2);
    for (const Model m : ALL) EXPECT_FALSE(split_groups(m));
  }
  for (const Model m : ALL) EXPECT_EQ(split_groups(m), first[static_cast<std::size_t>(m)].split);
}

TEST(LanesChoice, OneModelsChoiceLeavesTheOthers) {
  if (widths().size() < 3) GTEST_SKIP() << "fewer than two lane widths on this processor";
  const testing::Chosen widest(widths()[0], false);
  // The split is accepted together with the width, but has no effect at two lanes.
  ASSERT_TRUE(choose(Model::ULTRA, 2, true));
  EXPECT_EQ(width(Model::ULTRA), 2u);
  EXPECT_EQ(width(Model::HI), widths()[0]);
  EXPECT_EQ(width(Model::LO), widths()[0]);
  EXPECT_EQ(width(), widths()[0]);  // the widest any model runs
  EXPECT_FALSE(split_groups(Model::ULTRA));  // two lanes leave no remainder bank for five
  EXPECT_FALSE(split_groups(Model::HI));
}

}  // namespace
}  // namespace zl58::lanes
