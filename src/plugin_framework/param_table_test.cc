/*
 * Builds tables over a known parameter set and checks their order, step counts and lookups, with
 * misses giving null, -1 or nothing. A second set proves that a clash of host ids stops the
 * program.
 */
#include "plugin_framework/param_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/death_message.h"
#include "plugin_framework/core/fake_params.h"
#include "plugin_framework/param_id.h"

namespace plugin_framework {
namespace {

TEST(ParamTableTest, ListsInHostOrderAndFindsByIdAndByParameter) {
  testing::FakeParams params;
  const ParamTable table(&params);
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(table[0].string_id, "bypass");
  EXPECT_EQ(table[2].id, param_hash("voices"));
  EXPECT_EQ(table[2].steps, 8u);
  EXPECT_EQ(table[1].steps, 0u);  // continuous
  EXPECT_EQ(table.by_id(param_hash("shape"))->param, &params.shape);
  EXPECT_EQ(table.by_id(param_hash("nothing")), nullptr);
  EXPECT_EQ(table.index_of(params.sync), 3);
  // Belongs to no set, so its address cannot be in the table.
  const FloatParam stranger("Other", 0.0f, {0.0f, 1.0f});
  EXPECT_EQ(table.index_of(stranger), -1);
  EXPECT_EQ(table.id_of("gain"), param_hash("gain"));
  EXPECT_EQ(table.id_of("nothing"), std::nullopt);
  EXPECT_EQ(ParamTable(nullptr).size(), 0u);
}

// Two separate parameters under one string id: their hashes are equal, which is the simplest way
// to get a clash.
class Twice final : public Params {
 public:
  std::vector<ParamEntry> param_map() override { return {{"gain", &a, ""}, {"gain", &b, ""}}; }
  FloatParam a{"A", 0.0f, {0.0f, 1.0f}};
  FloatParam b{"B", 0.0f, {0.0f, 1.0f}};
};

TEST(ParamTableDeathTest, TwoParametersWithOneHostIdStop) {
  Twice params;
  EXPECT_DEATH(ParamTable table(&params), base::death_message("Two parameter ids hash to the same host id."));
}

}  // namespace
}  // namespace plugin_framework
