/*
 * Small SVG texts are turned into render trees, whose nodes, transforms, boxes, paints and layers
 * are then compared with values worked out by hand. Most tests go through tree_of, which takes the
 * text by way of parse_at with default limits. The last two build the XML document and its id map
 * themselves and call parse directly, because they need a pixel budget or a node bound of their
 * own.
 */
#include "wrenfold_skin_pack/svg/parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "wrenfold_skin_pack/picture_testing.h"
#include "wrenfold_skin_pack/svg/svg.h"
#include "wrenfold_skin_pack/svg/svg_testing.h"

namespace wrenfold_skin_pack::svg {
namespace {

using platform::raster::Verb;
using testing::drawing;

// A failed parse records a failure but does not stop the test. The empty tree returned then makes
// the checked access in path_at and group_at throw, instead of reading children that are not
// there.
Tree tree_of(const std::string& text) {
  const auto parsed = parse_at(text, Limits{}, std::nullopt);
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed ? (*parsed)->tree : Tree{};
}

// Both at() and std::get throw on a missing child or another kind of node. The result refers into
// the tree, so the tree must be held in a local for as long as it is used.
const PathNode& path_at(const Group& g, std::size_t i) { return std::get<PathNode>(g.children.at(i).value); }
const Group& group_at(const Group& g, std::size_t i) { return std::get<Group>(g.children.at(i).value); }
Color color_of(const Paint& p) { return std::get<Color>(p); }

TEST(SvgTree, ShapesBecomeOutlines) {
  const Tree tree = tree_of(drawing("<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\"/><circle cx=\"5\" cy=\"5\" r=\"2\"/>"
                                    "<path d=\"M0 0 A 10 10 0 0 1 20 0\" stroke=\"red\" fill=\"none\"/>"
                                    "<polygon points=\"0,0 4,0 4,4\"/><line x1=\"0\" y1=\"0\" x2=\"3\" y2=\"3\"/>"));
  ASSERT_EQ(tree.root.children.size(), 5u);
  const PathNode& rect = path_at(tree.root, 0);
  // Three lines are enough for four sides, as Close draws the last one back to the start.
  EXPECT_EQ(rect.data->verbs(), (std::vector<Verb>{Verb::Move, Verb::Line, Verb::Line, Verb::Line, Verb::Close}));
  EXPECT_EQ(rect.bounding_box, (Rect{1, 2, 3, 4}));
  EXPECT_EQ(color_of(rect.fill->paint), platform::raster::BLACK);
  EXPECT_FALSE(rect.stroke);
  const PathNode& circle = path_at(tree.root, 1);
  EXPECT_EQ(circle.data->verbs(),
            (std::vector<Verb>{Verb::Move, Verb::Cubic, Verb::Cubic, Verb::Cubic, Verb::Cubic, Verb::Close}));
  const PathNode& arc = path_at(tree.root, 2);
  EXPECT_FALSE(arc.fill);
  // The arc is a half circle of radius 10 around (10, 0), made of two cubics. Cubics come close to
  // a circle without matching it, hence the tolerances below.
  EXPECT_EQ(arc.data->verbs(), (std::vector<Verb>{Verb::Move, Verb::Cubic, Verb::Cubic}));
  EXPECT_NEAR(arc.data->points().back().x, 20, 1e-4);
  EXPECT_NEAR(arc.bounding_box.y, -10, 0.1);  // the half circle bulges upwards
  // No stroke width or miter limit is given, so the defaults 1 and 4 hold: 0.5 * 4 = 2.
  EXPECT_EQ(arc.stroke_bounding_box.x, arc.bounding_box.x - 2);  // half its width times the miter limit
}

TEST(SvgTree, TransformsUseAndSymbols) {
  const Tree tree = tree_of(drawing(
      "<defs><rect id=\"r\" width=\"2\" height=\"2\"/><symbol id=\"s\" viewBox=\"0 0 10 10\"><rect width=\"10\" "
      "height=\"10\"/></symbol></defs><g transform=\"translate(10,20)\"><use href=\"#r\" x=\"5\"/></g>"
      "<use xlink:href=\"#s\" width=\"20\" height=\"20\"/>",
      "100", "50"));
  // The defs element makes no node of its own, so the g is the first child.
  const Group& g = group_at(tree.root, 0);
  EXPECT_EQ(g.abs_transform, Transform::translate(10, 20));
  const Group& use = group_at(g, 0);
  // The x of the use is added inside the g's translation: 10 + 5 = 15 across, and 20 down as
  // before.
  EXPECT_EQ(use.abs_transform, Transform::translate(15, 20));
  EXPECT_EQ(path_at(use, 0).abs_bounding_box, (Rect{15, 20, 2, 2}));
  // A use without a transform of its own dissolves into its symbol's viewport.
  EXPECT_EQ(group_at(tree.root, 1).transform, Transform::scale(2, 2));
  EXPECT_EQ(tree.width, 100);
  EXPECT_EQ(tree.height, 50);
}

TEST(SvgTree, RepeatedDeclarationsFirstImportantElseLast) {
  const Tree tree = tree_of(drawing("<rect width=\"1\" height=\"1\" fill=\"red\" style=\"fill: blue !important; fill: lime\"/>"
                                    "<rect width=\"1\" height=\"1\" fill=\"red\" style=\"fill: blue; fill: lime\"/>"
                                    "<g fill=\"blue\"><rect width=\"1\" height=\"1\" fill=\"inherit\"/></g>"));
  // The important blue wins over both the later lime and the fill attribute.
  EXPECT_EQ(color_of(path_at(tree.root, 0).fill->paint), (Color{0, 0, 1, 1}));
  // Without an important one the last declaration counts, and the style still wins over the
  // attribute.
  EXPECT_EQ(color_of(path_at(tree.root, 1).fill->paint), (Color{0, 1, 0, 1}));
  EXPECT_EQ(color_of(path_at(tree.root, 2).fill->paint), (Color{0, 0, 1, 1}));
}

TEST(SvgTree, PaintServersInTheShapesSpace) {
  const Tree tree = tree_of(drawing(
      "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"red\"/><stop offset=\"1\" stop-color=\"blue\" "
      "stop-opacity=\"0.5\"/></linearGradient><linearGradient id=\"h\" xlink:href=\"#g\" x2=\"0\" y2=\"1\"/>"
      "<pattern id=\"p\" width=\"4\" height=\"4\" patternUnits=\"userSpaceOnUse\"><rect width=\"2\" height=\"2\"/>"
      "</pattern></defs><rect x=\"10\" y=\"10\" width=\"20\" height=\"40\" fill=\"url(#g)\" stroke=\"url(#h)\"/>"
      "<rect width=\"8\" height=\"8\" fill=\"url(#p)\"/><rect width=\"0\" height=\"8\" fill=\"url(#g)\"/>"
      "<rect width=\"5\" height=\"5\" fill=\"url(#missing) green\"/>"));
  // Four rects are drawn but the one of zero width makes no node, so the last rect is at index 2.
  ASSERT_EQ(tree.root.children.size(), 3u);
  const auto& linear = std::get<std::shared_ptr<const LinearGradient>>(path_at(tree.root, 0).fill->paint);
  // Gradient units default to the shape's bounding box: the unit square is scaled by 20 and 40 and
  // moved to (10, 10).
  EXPECT_EQ(linear->transform, Transform::from_row(20, 0, 0, 40, 10, 10));
  EXPECT_EQ(linear->stops.size(), 2u);
  EXPECT_EQ(linear->stops[1].color, (Color{0, 0, 1, 0.5f}));
  // The second gradient has no stops and takes those of the one it refers to, while its own y2
  // stays in force.
  const auto& inherited = std::get<std::shared_ptr<const LinearGradient>>(path_at(tree.root, 0).stroke->paint);
  EXPECT_EQ(inherited->stops.size(), 2u);
  EXPECT_EQ(inherited->y2, 1);
  const auto& pattern = std::get<std::shared_ptr<const Pattern>>(path_at(tree.root, 1).fill->paint);
  EXPECT_EQ(pattern->rect, (Rect{0, 0, 4, 4}));
  EXPECT_EQ(pattern->root->children.size(), 1u);
  // The reference finds nothing, so the colour written after it is used.
  EXPECT_EQ(color_of(path_at(tree.root, 2).fill->paint), (Color{0, 128 / 255.0f, 0, 1}));
}

TEST(SvgTree, GroupsCarryTheirLayers) {
  const Tree tree = tree_of(drawing(
      "<defs><clipPath id=\"c\"><circle r=\"5\"/></clipPath><mask id=\"m\"><rect width=\"10\" height=\"10\" "
      "fill=\"white\"/></mask><filter id=\"f\"><feGaussianBlur stdDeviation=\"2 3\" result=\"b\"/><feOffset "
      "in=\"SourceAlpha\" dx=\"1\"/><feMerge><feMergeNode in=\"b\"/><feMergeNode/></feMerge></filter></defs>"
      "<g opacity=\"0.5\" clip-path=\"url(#c)\" mask=\"url(#m)\" filter=\"url(#f)\" style=\"mix-blend-mode: "
      "multiply\"><rect width=\"10\" height=\"10\"/></g><g><rect width=\"1\" height=\"1\"/></g>"
      "<rect width=\"3\" height=\"3\" clip-path=\"url(#nothing)\"/>"));
  ASSERT_EQ(tree.root.children.size(), 2u);  // the plain group is dissolved, the bad clip hides its rect
  const Group& g = group_at(tree.root, 0);
  EXPECT_EQ(g.opacity, 0.5f);
  EXPECT_EQ(g.blend, BlendMode::Multiply);
  ASSERT_TRUE(g.clip && g.mask);
  // The default region reaches a tenth of the box beyond each side: for 10 by 10 that is from -1,
  // 12 wide. The filter's region below comes out the same way.
  EXPECT_EQ(g.mask->rect, (Rect{-1, -1, 12, 12}));
  ASSERT_EQ(g.filters.size(), 1u);
  const Filter& f = *g.filters[0];
  EXPECT_EQ(f.rect, (Rect{-1, -1, 12, 12}));
  // The layer has to hold what the filter may paint, so its box is the filter region and not the
  // 10 by 10 rect.
  EXPECT_EQ(g.layer_bounding_box, f.rect);
  ASSERT_EQ(f.primitives.size(), 3u);
  EXPECT_EQ(std::get<Blur>(f.primitives[0].kind).std_dev_y, 3);
  EXPECT_EQ(std::get<Offset>(f.primitives[1].kind).in.kind, Input::Kind::SourceAlpha);
  const Merge& merge = std::get<Merge>(f.primitives[2].kind);
  EXPECT_EQ(merge.inputs[0].kind, Input::Kind::Result);
  EXPECT_EQ(merge.inputs[0].result, 0u);
  // A merge node without an input takes the result of the primitive before it, here the offset at
  // index 1.
  EXPECT_EQ(merge.inputs[1].result, 1u);
  EXPECT_TRUE(std::holds_alternative<PathNode>(tree.root.children[1].value));
}

TEST(SvgTree, PicturesAreDecodedOnceWithinABudget) {
  // The id is inserted after the six characters of "<image".
  const std::string text = drawing("<defs>" + testing::image(testing::png(4, 4)).insert(6, " id=\"a\"") +
                                   "</defs><use href=\"#a\"/><use href=\"#a\"/>" + testing::image(testing::png(5, 5)));
  const auto document = xml::parse(text, 1000);
  ASSERT_TRUE(document) << document.error();
  Ids ids;
  // The map points into the document, which therefore has to outlive it. For a repeated id,
  // emplace keeps the first element.
  for (const auto& e : document->elements) {
    if (const std::string* id = e->attribute("id")) ids.emplace(*id, e.get());
  }
  Options o = options();
  // The first picture takes 4 * 4 = 16 pixels. Counted once per use it would take 32 and pass the
  // budget; the second needs 25, too many even alone.
  o.max_decoded_pixels = 20;
  const auto tree = parse(*document, ids, o, 100);
  ASSERT_TRUE(tree) << tree.error();
  ASSERT_EQ(tree->root.children.size(), 3u);
  // A picture reached through a use may sit inside a group, while the direct one is a child of the
  // root; both forms are accepted.
  const auto image = [&](std::size_t i) -> const ImageNode& {
    const Node& n = tree->root.children[i];
    if (const auto* g = std::get_if<Group>(&n.value)) return std::get<ImageNode>(g->children.at(0).value);
    return std::get<ImageNode>(n.value);
  };
  // Both uses share the one decoded picture; the second picture is past the budget.
  ASSERT_TRUE(image(0).pixels);
  EXPECT_EQ(image(0).pixels, image(1).pixels);
  EXPECT_EQ(image(0).pixels->width(), 4u);
  EXPECT_FALSE(image(2).pixels);
  // The size is known although the pixels were not decoded.
  EXPECT_EQ(image(2).pixel_width, 5u);
}

TEST(SvgTree, TheParserRefusesCyclesAndBoundsItsNodes) {
  // Straight to the parser, past the gate that would refuse these first.
  const auto parse_text = [](const std::string& text, std::uint64_t max_nodes) {
    const auto document = xml::parse(text, 1000);
    Ids ids;
    for (const auto& e : document->elements) {
      if (const std::string* id = e->attribute("id")) ids.emplace(*id, e.get());
    }
    return parse(*document, ids, options(), max_nodes);
  };
  EXPECT_EQ(parse_text(drawing("<g id=\"a\"><use href=\"#a\"/></g>"), 100).error(), "a reference that repeats itself");
  // The fill on the pattern is inherited by the rect inside it, so painting with the pattern would
  // need the pattern itself. The cycle runs through a paint and not through a use.
  EXPECT_EQ(parse_text(drawing("<pattern id=\"p\" width=\"1\" height=\"1\" fill=\"url(#p)\"><rect width=\"1\" "
                               "height=\"1\"/></pattern><rect width=\"1\" height=\"1\" fill=\"url(#p)\"/>"),
                       100)
                .error(),
            "a reference that repeats itself");
  EXPECT_EQ(parse_text(drawing("<rect width=\"1\" height=\"1\"/><rect width=\"1\" height=\"1\"/>"), 2).error(),
            "more than 2 nodes");
}

}  // namespace
}  // namespace wrenfold_skin_pack::svg
