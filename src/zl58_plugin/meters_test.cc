/*
 * Checks the meters record from both ends: values go in through the publish calls and come back
 * through the loads and takes. The first three tests run on one thread and pin down scaling, peak
 * folding and the fallback for non-finite readings. The last runs a publisher against a taker to
 * exercise the compare-exchange loop and the exchange together.
 */
#include "zl58_plugin/meters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

namespace zl58_plugin::editor {
namespace {

TEST(Meters, PublishAndLoad) {
  Meters meters;
  EXPECT_FALSE(meters.editor_open());
  EXPECT_EQ(meters.load(), (Reading{0.0, 0.5, 0.0}));
  EXPECT_EQ(meters.voices(), 0u);
  meters.open->store(true);
  EXPECT_TRUE(meters.editor_open());

  // Bend is stored as 0.5 + 0.5 × bend, so -1 reads back as 0.0; gate and wheel are stored
  // unscaled.
  meters.publish(0b101, 1.0f, -1.0f, 0.25f);
  EXPECT_EQ(meters.load(), (Reading{1.0, 0.0, 0.25}));
  EXPECT_EQ(meters.voices(), 0b101u);
}

TEST(Meters, TheOutputPeakIsTheLargestSinceTaken) {
  Meters meters;
  // 0.5 comes after 0.75 to show that a smaller peak does not lower the maximum.
  for (float peak : {0.25f, 0.75f, 0.5f, -2.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(),
                     std::numeric_limits<float>::infinity()}) {
    meters.publish_output(peak);
  }
  EXPECT_EQ(meters.take_output(), 0.75f);
  EXPECT_EQ(meters.take_output(), 0.0f);
}

TEST(Meters, ReadingsThatAreNotFiniteShowAtRest) {
  constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
  constexpr float INF = std::numeric_limits<float>::infinity();
  Meters meters;
  meters.publish(1, NAN_F, NAN_F, NAN_F);
  EXPECT_EQ(meters.load(), (Reading{0.0, 0.5, 0.0}));
  meters.publish(1, INF, -INF, INF);
  EXPECT_EQ(meters.load(), (Reading{0.0, 0.5, 0.0}));
  meters.publish(1, -INF, INF, -INF);
  EXPECT_EQ(meters.load(), (Reading{0.0, 0.5, 0.0}));
  // Finite readings pass unchanged, each on its own.
  meters.publish(1, 1.0f, NAN_F, 0.5f);
  EXPECT_EQ(meters.load(), (Reading{1.0, 0.5, 0.5}));
}

// The audio thread folds its peaks in while the editor takes them: no peak
// is lost between a take and the next block, and none counts twice.
TEST(MetersThreads, PeaksPublishedWhileTheEditorTakesAreNeverLost) {
  Meters meters;
  constexpr int BLOCKS = 20000;
  std::atomic<bool> done{false};
  std::thread audio([&] {
    // Floats hold integers up to 20000 exactly, so the rising peaks stay distinct and can be
    // compared for equality.
    for (int i = 1; i <= BLOCKS; ++i) meters.publish_output(static_cast<float>(i));
    done.store(true);
  });
  float largest = 0.0f;
  float previous = 0.0f;
  bool rising = true;
  while (!done.load()) {
    const float taken = meters.take_output();
    // Zero means nothing was published since the last take.
    if (taken != 0.0f) {
      rising = rising && taken > previous;  // each take sees only newer blocks
      previous = taken;
      largest = std::max(largest, taken);
    }
  }
  audio.join();
  // The last peaks may land after the loop's final take, so one more take follows the join.
  largest = std::max(largest, meters.take_output());
  EXPECT_TRUE(rising);
  EXPECT_EQ(largest, static_cast<float>(BLOCKS));
  EXPECT_EQ(meters.take_output(), 0.0f);
}

}  // namespace
}  // namespace zl58_plugin::editor
