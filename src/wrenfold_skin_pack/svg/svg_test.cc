#include "wrenfold_skin_pack/svg/svg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "wrenfold_skin_pack/files_testing.h"
#include "wrenfold_skin_pack/picture_testing.h"
#include "wrenfold_skin_pack/svg/check.h"
#include "wrenfold_skin_pack/svg/svg_testing.h"

namespace wrenfold_skin_pack::svg {
namespace {

using testing::drawing;

const std::string ACCEPTED = "accepted";
const std::string REPEATS =
    "a reference that repeats itself (a `use` or a `url(#...)`, or a pattern's elements filled with the pattern they "
    "are in)";

std::string outcome(std::string_view text) {
  const auto parsed = parse_at(text, Limits{}, std::nullopt);
  return parsed ? ACCEPTED : parsed.error();
}

std::string nested(int depth, std::string_view innermost = "") {
  std::string body;
  for (int i = 1; i < depth; ++i) body += "<g>";
  body += innermost;
  for (int i = 1; i < depth; ++i) body += "</g>";
  return drawing(body);
}

// `levels` groups each using the one before ten times, over one rect.
std::string use_chain(int levels) {
  std::string body = "<defs><rect id=\"l0\" width=\"1\" height=\"1\"/>";
  for (int level = 1; level <= levels; ++level) {
    body += "<g id=\"l" + std::to_string(level) + "\">";
    for (int i = 0; i < 10; ++i) body += "<use href=\"#l" + std::to_string(level - 1) + "\"/>";
    body += "</g>";
  }
  return drawing(body + "</defs><use href=\"#l" + std::to_string(levels) + "\"/>");
}

TEST(SvgGate, DrawingsToTheirMessage) {
  const std::string png = testing::png(4, 4);
  const std::string long_url = "https://example.com/" + std::string(80, 'x') + ".png";
  testing::PngSpec wide;
  wide.width = 4097;
  wide.color_type = PNG_COLOR_TYPE_GRAY;
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {nested(64), ACCEPTED},
      {nested(65), "elements nested more than 64 deep"},
      {nested(64, "<g/>"), "elements and references nested more than 64 deep"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + drawing(""), ACCEPTED},
      {"<!DOCTYPE svg>" + drawing(""), "a DTD or other XML declaration: only SVG without a DTD"},
      {"<?xml-stylesheet href=\"a.css\"?>" + drawing(""), "a processing instruction"},
      {drawing("<?php x ?>"), "a processing instruction"},
      {drawing("<!-- open"), "an unfinished XML comment, CDATA or instruction"},
      {drawing("<rect width=\"1\" height='1' id=\"a>b\"/>"), ACCEPTED},
      {drawing("") + "<rect width=\"1\"", "an unfinished XML element"},
      {"\xff" + drawing(""), "not UTF-8 text"},
      {"<svg/>", "not an SVG document (its root is not `svg` in SVG's namespace)"},
      {drawing("<g xml:id=\"a\"/>"), "an `id` in a namespace (`xml:id`): give elements a plain `id`"},
      {drawing("<g id=\"a\"/><rect id=\"a\"/>"), "`a`: an id given to two elements"},
      {drawing("<a/>"), "`a`: an interactive element"},
      {drawing("<switch/>"), "`switch`: an interactive element"},
      {drawing("<text>x</text>"),
       "`text`: text: a pack's legends are its layout's, printed by the plug-in in the pack's fonts"},
      {drawing("<animate/>"), "`animate`: animation: a pack's drawings are still (what moves is the plug-in's)"},
      {drawing("<script>x</script>"), "`script`: code or foreign content: a pack holds no code"},
      {drawing("<style>rect{}</style>"), "`style`: a style sheet: give each element its own attributes"},
      {drawing("<foreignObject/>"), "`foreignObject`: code or foreign content: a pack holds no code"},
      {drawing("<marker/>"), "`marker`: markers: draw each mark as its own shape"},
      {drawing("<blink/>"), "`blink`: an element a pack's drawing may not hold"},
      {drawing("<o:thing xmlns:o=\"urn:other\"/>"), "`thing`: an element outside SVG's namespace"},
      {drawing("<metadata><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" onload=\"x\" "
               "href=\"http://x\" id=\"q\"><rdf:Description/></rdf:RDF></metadata>"),
       "`q`: an id on an element that is not SVG's, or inside `metadata`"},
      {drawing("<metadata><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" onload=\"x\" "
               "href=\"http://x\"><rdf:Description/></rdf:RDF></metadata>"),
       ACCEPTED},
      {drawing("<metadata><rect/></metadata>"), "`rect` inside `metadata`: only other namespaces' data"},
      {drawing("<rect onclick=\"x\"/>"), "`rect` has `onclick`, an event handler: a pack holds no code"},
      {drawing("<rect ONCLICK=\"x\"/>"), "`rect` has `ONCLICK`, an event handler: a pack holds no code"},
      {drawing(testing::image(png)), ACCEPTED},
      {drawing("<image href=\"data:image/jpeg;base64,AAAA\"/>"),
       "`image` refers to `data:image/jpeg;base64,AAAA`: a drawing refers only to its own parts (and its pictures "
       "are PNG data inside it)"},
      {drawing("<image xlink:href=\"knob.png\"/>"),
       "`image` refers to `knob.png`: a drawing refers only to its own parts (and its pictures are PNG data inside "
       "it)"},
      {drawing("<image href=\"" + long_url + "\"/>"),
       "`image` refers to `" + long_url.substr(0, 60) +
           "`: a drawing refers only to its own parts (and its pictures are PNG data inside it)"},
      {drawing("<use href=\"other.svg#a\"/>"),
       "`use` refers to `other.svg#a`: a drawing refers only to its own parts (and its pictures are PNG data inside "
       "it)"},
      {drawing("<rect fill=\"url(#p)\"/><rect fill=\"url( '#p')\"/><rect fill='url(\"#p\")'/>"), ACCEPTED},
      {drawing("<rect fill=\"url(other.svg#p)\"/>"),
       "`rect`'s `fill` refers outside the drawing: only `url(#name)` is allowed"},
      {drawing("<rect style=\"fill: url(http://x/#p)\"/>"),
       "`rect`'s `style` refers outside the drawing: only `url(#name)` is allowed"},
      {drawing("<rect style=\"@IMPORT 'a.css'\"/>"), "`rect`'s style imports or computes"},
      {drawing("<rect style=\"width: Expression(1)\"/>"), "`rect`'s style imports or computes"},
      {drawing("<use id=\"u\" href=\"#u\"/>"), REPEATS},
      {drawing("<g id=\"a\"><use href=\"#b\"/></g><g id=\"b\"><use xlink:href=\"#a\"/></g>"), REPEATS},
      {drawing("<g id=\"a\"><rect filter=\"url(#a)\"/></g>"), REPEATS},
      {drawing("<defs><pattern id=\"p\" fill=\"url(#p)\" width=\"10\" height=\"10\"><rect width=\"5\" "
               "height=\"5\"/></pattern></defs><rect width=\"10\" height=\"10\" fill=\"url(#p)\"/>"),
       REPEATS},
      {use_chain(3), ACCEPTED},
      {drawing(testing::image(png.substr(0, png.size() - 20))),
       "an embedded picture: its pixels cannot be read: the data ends early"},
      {drawing(testing::image(testing::png(wide))),
       "an embedded picture: 4097 by 1 pixels: a picture is at most 4096 pixels a side"},
      {drawing(testing::image("\x89PNG\r\n\x1a\n")), "an embedded picture: its header cannot be read: the data ends early"},
      {drawing("", "0"), "cannot be read: its size (0 by 100) is not finite and positive"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text.substr(0, 300);
  EXPECT_THAT(outcome(use_chain(5)),
              ::testing::MatchesRegex("[0-9]+ elements drawn \\(each reference, a `use` or a `url\\(#\\.\\.\\.\\)`, "
                                      "counted as what it repeats\\), more than 20000"));
  EXPECT_THAT(outcome("<svg"), ::testing::StartsWith("an unfinished XML element"));
  EXPECT_THAT(outcome(drawing("<g></h>")), ::testing::StartsWith("not well-formed XML without a DTD: mismatched tag at line 1"));
}

TEST(SvgGate, UnresolvedFormsStayUnresolvedInTheTree) {
  // Upper-case URL( and an href in a foreign namespace pass the gate, and
  // the tree resolves neither.
  const auto parsed = parse_at(drawing("<defs><rect id=\"r\" width=\"5\" height=\"5\"/><linearGradient id=\"p\">"
                                       "<stop offset=\"0\"/><stop offset=\"1\" stop-color=\"red\"/></linearGradient>"
                                       "</defs><rect width=\"9\" height=\"9\" fill=\"URL(#p)\"/>"
                                       "<use xmlns:o=\"urn:other\" o:href=\"#r\"/>"),
                               Limits{}, std::nullopt);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE((*parsed)->tree.root.children.empty());
}

TEST(SvgGate, PicturePixelsAddUpAgainstTheLimit) {
  const std::string two = drawing(testing::image(testing::png(100, 100)) + testing::image(testing::png(30, 10)));
  const auto parsed = parse_at(two, Limits{}, std::nullopt);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ((*parsed)->cost.picture_pixels, 10'300u);
  Limits limits;
  limits.max_pixels = 10'000;
  EXPECT_EQ(parse_at(two, limits, std::nullopt).error(), "its embedded pictures are more than 10000 pixels together");
}

TEST(SvgGate, UrlsInternal) {
  EXPECT_TRUE(urls_internal("none"));
  EXPECT_TRUE(urls_internal("url(#a) url(\t\"'#b')"));
  EXPECT_FALSE(urls_internal("url(#a) url(b)"));
  EXPECT_FALSE(urls_internal("url("));
  EXPECT_TRUE(urls_internal("URL(b)"));  // only the lower-case form refers
}

TEST(SvgGate, SideOf) {
  Tree tree;
  tree.width = 25.2f;
  tree.height = 10;
  EXPECT_EQ(side_of(tree, Limits{}, std::nullopt), 26u);
  EXPECT_EQ(side_of(tree, Limits{}, 3000u), 3000u);
  EXPECT_EQ(side_of(tree, Limits{}, 0u), 1u);
  tree.width = 1e12f;
  EXPECT_EQ(longer_side(tree), 4294967295u);
  EXPECT_EQ(side_of(tree, Limits{}, std::nullopt), 3000u);
}

TEST(SvgGate, CheckTurnsARefusalIntoOneFinding) {
  Report report;
  EXPECT_EQ(check("art.svg", drawing(testing::image(testing::png(3, 3))), Limits{}, false, report), 9u);
  EXPECT_TRUE(report.empty());
  EXPECT_EQ(check("bad.svg", drawing("<a/>"), Limits{}, false, report), 0u);
  EXPECT_THAT(testing::lines(report), ::testing::ElementsAre("svg.refused bad.svg: `a`: an interactive element"));
}

}  // namespace
}  // namespace wrenfold_skin_pack::svg
