// For the tests that pin the plug-in formats' declared structures: a table
// row holding one structure's size or one field's offset, with the value the
// published layout gives it.
#pragma once

#include <cstddef>

namespace plugin_framework::testing {

struct Layout {
  const char* field;
  std::size_t actual;
  std::size_t expected;
};

}  // namespace plugin_framework::testing

#define FIELD(type, member, offset) \
  ::plugin_framework::testing::Layout { #type "." #member, offsetof(type, member), offset }
#define SIZE(type, size) \
  ::plugin_framework::testing::Layout { #type, sizeof(type), size }
