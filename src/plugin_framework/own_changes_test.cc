/*
 * Fills a four-entry list, then checks the refusal, the sorted order and reuse after clearing.
 */
#include "plugin_framework/own_changes.h"

#include <gtest/gtest.h>

#include <vector>

namespace plugin_framework {
namespace {

TEST(OwnChangesTest, FullListRefusesMoreAndSortsByFrameKeepingOrderWithinAFrame) {
  OwnChanges list(4);
  EXPECT_TRUE(list.push({1, 30, 0.1f}));
  EXPECT_TRUE(list.push({2, 0, 0.2f}));
  EXPECT_TRUE(list.push({3, 30, 0.3f}));
  EXPECT_TRUE(list.push({4, 0, 0.4f}));
  EXPECT_FALSE(list.push({5, 0, 0.5f}));
  std::vector<std::uint32_t> order;
  for (const OwnChange& change : list.sorted()) order.push_back(change.param_index);
  // Frames 30, 0, 30, 0 become 0, 0, 30, 30; ties keep push order, hence 2, 4, 1, 3.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 4, 1, 3}));
  list.clear();
  EXPECT_EQ(list.size(), 0u);
  EXPECT_TRUE(list.push({6, 1, 0.6f}));
}

}  // namespace
}  // namespace plugin_framework
