#include "zl58/lanes_choice.h"

#include <gtest/gtest.h>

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
  for (const Case& k : {Case{{600, 900, 1200}, 8}, Case{{1200, 700, 1100}, 4}, Case{{1000, 1100, 700}, 2},
                        Case{{700, 690, 1500}, 4},  // within 5 %: the narrower
                        Case{{670, 700, 1500}, 4}, Case{{600, 700, 1500}, 8}, Case{{0, 900, 940}, 2},
                        Case{{0, 900, 1000}, 4}, Case{{0, 0, 800}, 2}, Case{{0, 0, 0}, 0}}) {
    EXPECT_EQ(cheapest(k.ns), k.width) << k.ns[0] << " " << k.ns[1] << " " << k.ns[2];
  }
}

TEST(LanesChoice, EveryWidthIsTimedAndTheForcedWidthStays) {
  const testing::Forced forced(1);
  const Choice choice = measure_widths();
  EXPECT_EQ(forced_width(), 1u);
  EXPECT_EQ(width(), 1u);
  for (std::size_t i = 0; i < Choice::WIDTHS.size(); ++i) {
    bool runs = false;
    for (std::size_t w : widths()) runs = runs || w == Choice::WIDTHS[i];
    EXPECT_EQ(choice.ns[i] > 0.0, runs) << Choice::WIDTHS[i];
  }
  EXPECT_EQ(choice.width, cheapest(choice.ns));
  EXPECT_EQ(choice.width != 0, widths().size() > 1);
  if (choice.width != 8) {
    EXPECT_FALSE(choice.split);
  }
}

TEST(LanesChoice, TheChoiceIsMadeOnceAndFollowedUnlessForced) {
  const Choice& first = choose_width();
  EXPECT_EQ(&choose_width(), &first);
  if (first.width == 0) GTEST_SKIP() << "no lanes on this processor";
  EXPECT_EQ(width(), first.width);
  {
    const testing::Forced forced(widths()[0]);
    EXPECT_EQ(width(), widths()[0]);
  }
  EXPECT_EQ(width(), first.width);
  EXPECT_FALSE(choose(1));
  EXPECT_FALSE(choose(3));
  EXPECT_EQ(width(), first.width);
  EXPECT_EQ(split_groups(), first.split);
  // Groups split only where they run 8 lanes.
  {
    const testing::Chosen split(widths()[0], true);
    EXPECT_EQ(split_groups(), widths()[0] == 8);
    const testing::Forced narrower(2);
    EXPECT_FALSE(split_groups());
  }
  EXPECT_EQ(split_groups(), first.split);
}

}  // namespace
}  // namespace zl58::lanes
