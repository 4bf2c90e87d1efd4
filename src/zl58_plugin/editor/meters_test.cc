/*
 * Checks that published values come back from the meters, and that the output peak is held until
 * it is taken.
 */
#include "zl58_plugin/editor/meters.h"

#include <gtest/gtest.h>

#include <limits>

namespace zl58_plugin::editor {
namespace {

TEST(Meters, PublishAndLoad) {
  Meters meters;
  EXPECT_FALSE(meters.editor_open());
  EXPECT_EQ(meters.load(), (Reading{0.0, 0.5, 0.0}));
  EXPECT_EQ(meters.voices(), 0u);
  meters.open->store(true);
  EXPECT_TRUE(meters.editor_open());

  meters.publish(0b101, 1.0f, -1.0f, 0.25f);
  EXPECT_EQ(meters.load(), (Reading{1.0, 0.0, 0.25}));
  EXPECT_EQ(meters.voices(), 0b101u);
}

TEST(Meters, TheOutputPeakIsTheLargestSinceTaken) {
  Meters meters;
  // Just 0.25 and 0.75 raise the peak; negative, NaN and infinite values must leave it alone, or
  // the 0.75 would be lost.
  for (float peak : {0.25f, 0.75f, 0.5f, -2.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(),
                     std::numeric_limits<float>::infinity()}) {
    meters.publish_output(peak);
  }
  EXPECT_EQ(meters.take_output(), 0.75f);
  EXPECT_EQ(meters.take_output(), 0.0f);
}

}  // namespace
}  // namespace zl58_plugin::editor
