#include "plugin_framework/offline_context.h"

#include <gtest/gtest.h>

#include "plugin_framework/fake_params.h"

namespace plugin_framework {
namespace {

TEST(OfflineProcessContextTest, ListsTheSetsParametersAndSetsOnlyThose) {
  auto params = std::make_shared<testing::FakeParams>();
  OfflineProcessContext context(params, 48000.0f);
  EXPECT_EQ(context.sample_rate(), 48000.0f);
  ASSERT_EQ(context.params().size(), 5u);
  EXPECT_EQ(context.params()[1].id, "gain");
  EXPECT_EQ(context.param_set(), params);

  // Set as automation would: the enumeration snaps to its nearest step.
  EXPECT_TRUE(context.set_parameter(params->shape, 0.9f));
  EXPECT_EQ(params->shape.index(), 2u);
  EXPECT_TRUE(context.set_parameter(params->gain, 0.75f));
  EXPECT_FLOAT_EQ(params->gain.value(), 0.5f);

  // A parameter of another set is not this context's.
  testing::FakeParams other;
  EXPECT_FALSE(context.set_parameter(other.gain, 0.75f));
  EXPECT_EQ(other.gain.value(), 0.25f);
}

}  // namespace
}  // namespace plugin_framework
