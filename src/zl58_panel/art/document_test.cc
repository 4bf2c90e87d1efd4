/*
 * Compares one whole document with its expected text, then only the opening of a second.
 */
#include "zl58_panel/art/document.h"

#include <gtest/gtest.h>

#include "zl58_panel/core/svg.h"

namespace zl58_panel::art {
namespace {

TEST(ArtDocument, WrapsTheBodyAfterTheSharedDefinitions) {
  // A height of 400 / 3 shows that the viewBox prints a repeating fraction as 133.333.
  EXPECT_EQ(document({0, 0, 200, 400.0 / 3}, 300, 200, "<g/>"),
            "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 200 133.333' width='300' height='200' "
            "font-family='Nimbus Sans'>" + svg::defs() + "<g/></svg>");
  EXPECT_TRUE(document({-1.5, 2, 3, 4}, 1, 2, "").starts_with(
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='-1.5 2 3 4' width='1' height='2'"));
}

}  // namespace
}  // namespace zl58_panel::art
