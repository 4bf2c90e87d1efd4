/*
 * Checks the counted cost of a drawing from two sides: SVG texts go through parse_at, which yields
 * either a drawing with its Cost or an error text, while Cost::over, edges_of and nodes_in are
 * called directly on values built by hand. Messages are compared in full, so a change in their
 * wording or in the order of the checks fails here.
 */
#include "wrenfold_skin_pack/svg/cost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "wrenfold_skin_pack/svg/svg.h"
#include "wrenfold_skin_pack/svg/svg_testing.h"

namespace wrenfold_skin_pack::svg {
namespace {

using testing::drawing;

std::string cost_outcome(const std::string& text, std::optional<std::uint32_t> size = std::nullopt) {
  const auto parsed = parse_at(text, Limits{}, size);
  return parsed ? "accepted" : parsed.error();
}

TEST(Cost, WorkedNumbers) {
  const auto parsed = parse_at(drawing("<rect width=\"3000\" height=\"3000\"/>", "3000", "3000"), Limits{}, std::nullopt);
  ASSERT_TRUE(parsed) << parsed.error();
  const Cost& cost = (*parsed)->cost;
  // The total is the 9 000 000 painted pixels plus 600 000, which is 100 for each of the 6000 rows
  // that the two upright sides cross, 3000 apiece. The buffer is 3000 * 3000 pixels of 4 bytes.
  EXPECT_EQ(cost.painted, 9'000'000);
  EXPECT_EQ(cost.edges, 6000);
  EXPECT_EQ(cost.total, 9'600'000);
  EXPECT_EQ(cost.elements, 2u);
  EXPECT_EQ(cost.segments, 5u);
  EXPECT_EQ(cost.buffer_bytes, 36'000'000u);

  // A blur of 5000 is also above 64 but gets the buffer check's message, so that check comes
  // first. The blur of 40 is under 64, yet 25 units drawn at 3000 pixels scale it by 120 to 4800.
  // The 1 by 1 tiles would need 100 * 100 = 10 000 draws.
  const struct {
    std::string text;
    std::optional<std::uint32_t> size;
    std::string message;
  } cases[] = {
      {drawing("<g opacity=\"0.5\"><rect width=\"3000\" height=\"3000\"/></g>", "3000", "3000"), std::nullopt,
       "drawing it costs about 64 million pixel-equivalents (its edges 0.0 million pixel rows, 18 million pixels "
       "painted), more than 60 million"},
      {drawing("<filter id=\"f\"><feGaussianBlur stdDeviation=\"65\"/></filter><rect width=\"10\" height=\"10\" "
               "filter=\"url(#f)\"/>",
               "3000", "3000"),
       std::nullopt, "a blur of 65, more than 64"},
      {drawing("<filter id=\"f\"><feGaussianBlur stdDeviation=\"5000\"/></filter><rect width=\"10\" height=\"10\" "
               "filter=\"url(#f)\"/>",
               "3000", "3000"),
       std::nullopt, "a blur of more than 4096 pixels where it is drawn"},
      {drawing("<filter id=\"f\"><feGaussianBlur stdDeviation=\"40\"/></filter><rect width=\"10\" height=\"10\" "
               "filter=\"url(#f)\"/>",
               "25", "25"),
       3000u, "a blur of more than 4096 pixels where it is drawn"},
      {drawing("<pattern id=\"p\" width=\"1\" height=\"1\" patternUnits=\"userSpaceOnUse\"><rect width=\"1\" "
               "height=\"1\"/></pattern><rect width=\"100\" height=\"100\" fill=\"url(#p)\"/>"),
       std::nullopt, "a pattern's tiles, more than 4096"},
      {drawing("<pattern id=\"q\" width=\"1\" height=\"1\" patternUnits=\"userSpaceOnUse\"><rect width=\"1\" "
               "height=\"1\"/></pattern><pattern id=\"p\" width=\"10\" height=\"10\" patternUnits=\"userSpaceOnUse\">"
               "<rect width=\"5\" height=\"5\" fill=\"url(#q)\"/></pattern><rect width=\"100\" height=\"100\" "
               "fill=\"url(#p)\"/>"),
       std::nullopt, "a pattern inside a pattern"},
      {drawing("<pattern id=\"p\" width=\"10\" height=\"10\" patternUnits=\"userSpaceOnUse\" "
               "patternTransform=\"scale(0)\"><rect width=\"1\" height=\"1\"/></pattern><rect width=\"100\" "
               "height=\"100\" fill=\"url(#p)\"/>"),
       std::nullopt, "the drawing's counted cost is not finite"},
  };
  for (const auto& c : cases) EXPECT_EQ(cost_outcome(c.text, c.size), c.message) << c.text;
}

TEST(Cost, LimitsInTheirOrder) {
  const auto over = [](Cost cost) { return cost.over(Limits{}).value_or("within"); };
  EXPECT_EQ(over(Cost{}), "within");
  Cost c;
  c.elements = 20'001;
  c.segments = 200'001;
  EXPECT_EQ(over(c), "more than 20000 elements drawn");
  // Clearing the first excess uncovers the second, which shows that elements are tested before
  // segments.
  c.elements = 0;
  EXPECT_EQ(over(c), "more than 200000 path segments");
  Cost p;
  p.primitives = 33;
  EXPECT_EQ(over(p), "more than 32 filter primitives");
  Cost t;
  t.tiled_elements = 20'001;
  EXPECT_EQ(over(t), "more than 20000 elements drawn in a pattern's tiles");
  // tiled_elements is still one past its limit, so this message shows that the finite test comes
  // earlier.
  t.edges = std::numeric_limits<double>::infinity();
  EXPECT_EQ(over(t), "the drawing's counted cost is not finite");
}

TEST(Cost, EdgesAndNodes) {
  platform::raster::PathBuilder b;
  b.move_to(0, 0);
  b.line_to(3, 4);
  b.line_to(3, 0);
  b.close();
  const auto path = std::move(b).finish();
  // The doubling transform and the scale of 0.5 cancel out, so the points keep their distances.
  // The closing edge from (3, 0) to (0, 0) is the third segment: it crosses no rows and adds the
  // last 3 to the length.
  const Edges e = edges_of(*path, Transform::scale(2, 2), 0.5);
  EXPECT_EQ(e.n, 3u);
  EXPECT_DOUBLE_EQ(e.rows, 4 + 4 + 0);
  EXPECT_DOUBLE_EQ(e.length, 5 + 4 + 3);
  Group g;
  Group inner;
  inner.children.push_back(Node{PathNode{}});
  g.children.push_back(Node{std::move(inner)});
  g.children.push_back(Node{ImageNode{}});
  // One each for g, inner, the path inside it and the image.
  EXPECT_EQ(nodes_in(g), 4u);
}

}  // namespace
}  // namespace wrenfold_skin_pack::svg
