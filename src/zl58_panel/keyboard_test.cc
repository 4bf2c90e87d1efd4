#include "zl58_panel/keyboard.h"

#include <gtest/gtest.h>

#include <vector>

namespace zl58_panel::keyboard {
namespace {

TEST(KeyboardTest, LowestNoteStepsAnOctaveWithinItsRange) {
  struct Case {
    int note;
    bool up;
    int want;
  };
  for (const Case c : std::vector<Case>{{41, true, 53},
                                        {41, false, 29},
                                        {72, true, 84},
                                        {80, true, 84},
                                        {255, true, 84},
                                        {12, false, 0},
                                        {11, false, 0},
                                        {0, false, 0},
                                        {255, false, 243}}) {
    EXPECT_EQ(shifted(static_cast<std::uint8_t>(c.note), c.up), c.want) << c.note << (c.up ? " up" : " down");
  }
}

TEST(KeyboardTest, TypingBaseRoundsToAnOctaveThenSteps) {
  struct Case {
    int base;
    bool up;
    int want;
  };
  for (const Case c : std::vector<Case>{{48, true, 60},
                                        {53, true, 60},
                                        {53, false, 36},
                                        {107, true, 108},
                                        {108, true, 120},
                                        {119, true, 120},
                                        {200, true, 120},
                                        {200, false, 108},
                                        {12, false, 0},
                                        {11, false, 0},
                                        {5, true, 12}}) {
    EXPECT_EQ(shifted_typing(static_cast<std::uint8_t>(c.base), c.up), c.want) << c.base << (c.up ? " up" : " down");
  }
}

TEST(KeyboardTest, TypingOctavesWalkUpToTheTopAndStay) {
  std::vector<int> walk;
  std::uint8_t base = 48;
  for (int i = 0; i < 7; ++i) walk.push_back(base = shifted_typing(base, true));
  EXPECT_EQ(walk, (std::vector<int>{60, 72, 84, 96, 108, 120, 120}));
  walk.clear();
  for (int i = 0; i < 11; ++i) walk.push_back(base = shifted_typing(base, false));
  EXPECT_EQ(walk, (std::vector<int>{108, 96, 84, 72, 60, 48, 36, 24, 12, 0, 0}));
}

}  // namespace
}  // namespace zl58_panel::keyboard
