/*
 * Checks which bindings count as learnable, first at the edges of the channel and number ranges,
 * then on controllers that are refused although both are in range.
 */
#include "zl58_plugin/pads.h"

#include <gtest/gtest.h>

namespace zl58_plugin::pads {
namespace {

using Kind = Binding::Kind;

TEST(PadBinding, Learnable) {
  struct Case {
    Binding binding;
    bool learnable;
  };
  // Each limit is tried from both sides: channel 15 passes and 16 fails, number 127 passes and 128
  // fails.
  const Case cases[] = {
      {{Kind::NOTE, 0, 0}, true},          {{Kind::NOTE, 15, 127}, true},
      {{Kind::NOTE, 16, 60}, false},       {{Kind::NOTE, 0, 128}, false},
      {{Kind::NOTE, 0, 1}, true},          {{Kind::CONTROLLER, 0, 2}, true},
      {{Kind::CONTROLLER, 15, 119}, true}, {{Kind::CONTROLLER, 16, 2}, false},
      {{Kind::CONTROLLER, 0, 128}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.binding.learnable(), c.learnable)
        << static_cast<int>(c.binding.kind) << ' ' << int{c.binding.channel} << ' ' << int{c.binding.number};
  }
  // The same numbers must pass as notes, which shows that the refusal depends on the kind.
  for (unsigned cc : {0u, 1u, 6u, 32u, 38u, 96u, 97u, 98u, 99u, 100u, 101u, 120u, 123u, 127u}) {
    EXPECT_FALSE((Binding{Kind::CONTROLLER, 3, static_cast<std::uint8_t>(cc)}.learnable())) << cc;
    EXPECT_TRUE((Binding{Kind::NOTE, 3, static_cast<std::uint8_t>(cc)}.learnable())) << cc;
  }
}

}  // namespace
}  // namespace zl58_plugin::pads
