/*
 * Checks the SVG adapter, parsed documents, the document cache and layered drawing by their
 * results: rewritten text for `adapt`, mostly pixels for the rest. The pixel tests build small
 * SVGs with `doc` and usually render them through `draw` onto a 300 by 100 pixmap, then look at
 * single pixels or at the bounding box from `ink`. Expected text positions are computed from the
 * same HarfBuzz faces the adapter draws with, and are held to within one pixel. The cache and
 * layer tests take a fresh parse and render as the truth and want equal pixels from reused state.
 */
#include "platform/svg/document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "base/temp_dir.h"
#include "platform/raster/pixmap_testing.h"
#include "platform/svg/svg_testing.h"

namespace platform::svg {
namespace {

using raster::alpha_of;
using raster::Pixmap;

// Family and size stay at the defaults of `Options`; the fonts have to be supplied, because text
// is shaped with the faces of this database.
Options nimbus() {
  Options o;
  o.fonts = testing::nimbus_database();
  return o;
}

// The view box equals the size, so one user unit is one pixel and coordinates in `body` can be
// compared with pixel positions. `body` goes in unescaped and must be markup itself; the xlink
// prefix is declared here for the image test.
std::string doc(int w, int h, const std::string& body) {
  return fmt::format("<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                     "width='{}' height='{}' viewBox='0 0 {} {}' font-family='Nimbus Sans'>{}</svg>",
                     w, h, w, h, body);
}

// Failures are recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. After a failed parse the pixmap comes back as it was made.
Pixmap draw(const std::string& svg, const Options& options) {
  Pixmap pm = *Pixmap::make(300, 100);
  auto d = Document::parse(svg, options);
  EXPECT_TRUE(d) << d.error();
  if (d) {
    EXPECT_TRUE(d->render(pm, {}));
  }
  return pm;
}

// Starts inside out, so the first inked pixel replaces all four edges. With no ink `right` stays
// at -1, which is what `empty` tests.
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // right and bottom inclusive
  bool empty() const { return right < 0; }
};

Box ink(const Pixmap& pm) {
  Box b;
  for (std::uint32_t y = 0; y < pm.height(); ++y) {
    for (std::uint32_t x = 0; x < pm.width(); ++x) {
      // Faint antialiased pixels count as ink too, so an edge can lie up to a pixel outside the
      // outline; the tests allow for that.
      if (alpha_of(pm.at(x, y)) == 0) continue;
      b.left = std::min(b.left, int(x)), b.right = std::max(b.right, int(x));
      b.top = std::min(b.top, int(y)), b.bottom = std::max(b.bottom, int(y));
    }
  }
  return b;
}

std::string base64_of(const std::vector<std::uint8_t>& in) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three bytes become four digits, and a short last group is padded. The two bytes 0x4D 0x61 give
  // v = 0x4D6100, whose six-bit groups 19, 22 and 4 make "TWE", then "=" for the missing third
  // byte.
  for (std::size_t i = 0; i < in.size(); i += 3) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (i + 1 < in.size()) v |= std::uint32_t{in[i + 1]} << 8;
    if (i + 2 < in.size()) v |= in[i + 2];
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < in.size() ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? digits[v & 63] : '=';
  }
  return out;
}

// The extents are in font units with y up, so `y_bearing` is the height of the top edge above the
// baseline. The character is looked up directly, without shaping.
hb_glyph_extents_t extents(const Typeface& face, char32_t c) {
  hb_codepoint_t glyph = 0;
  hb_font_get_nominal_glyph(face.hb_font(), c, &glyph);
  hb_glyph_extents_t e{};
  hb_font_get_glyph_extents(face.hb_font(), glyph, &e);
  return e;
}

TEST(Adapt, TextBecomesAPathThatKeepsItsOtherAttributes) {
  const auto out = adapt(
      "<?xml version='1.0'?><!-- note --><svg xmlns='http://www.w3.org/2000/svg'><g fill='red'>"
      "<text id='t' x='1' y='2' font-size='10' fill-opacity='0.5' textLength='9'>A &amp; B</text></g></svg>",
      nimbus());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->find("<text"), std::string::npos) << *out;
  EXPECT_EQ(out->find("note"), std::string::npos);
  // A path has no x or y, so the position has to end up in the path data and the attributes must
  // go.
  EXPECT_EQ(out->find("x='1'"), std::string::npos);
  EXPECT_NE(out->find("<g fill='red'><path id='t' font-size='10' fill-opacity='0.5' d='M"), std::string::npos) << *out;
  EXPECT_TRUE(out->ends_with("/></g></svg>")) << *out;
}

TEST(Adapt, DropShadowBecomesItsPrimitives) {
  const auto out = adapt(
      "<svg xmlns='http://www.w3.org/2000/svg'><filter id='lit'><feOffset dx='1'/>"
      "<feDropShadow dx='0' dy='0' stdDeviation='1.6' flood-color='#ff4a2a'/></filter></svg>",
      nimbus());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->find("feDropShadow"), std::string::npos);
  // The shadow takes the previous primitive's result, which is now named.
  EXPECT_NE(out->find("<feOffset dx='1' result='zl58-r0'/>"), std::string::npos) << *out;
  EXPECT_NE(out->find("<feGaussianBlur in='zl58-r0' stdDeviation='1.6'"), std::string::npos) << *out;
  // The input names no flood opacity, so the initial value 1 is written out.
  EXPECT_NE(out->find("<feFlood flood-color='#ff4a2a' flood-opacity='1'"), std::string::npos);
  // This composite keeps the flood colour only where the blurred shape has alpha.
  EXPECT_NE(out->find("operator='in'"), std::string::npos);
  // The source is the last merge node, so it is painted on top of its own shadow.
  EXPECT_NE(out->find("<feMergeNode in='zl58-r0'/></feMerge>"), std::string::npos) << *out;
}

TEST(Adapt, MalformedTextIsAnError) {
  // Each input fails differently: no root, a root left open, a closing tag for the wrong element,
  // an attribute given twice, and text without an element.
  for (const char* bad : {"", "<svg>", "<svg><g></svg>", "<svg a='1' a='2'/>", "not xml"}) {
    const auto out = adapt(bad, nimbus());
    ASSERT_FALSE(out) << bad;
    EXPECT_NE(out.error().find("not well-formed"), std::string::npos) << out.error();
    EXPECT_FALSE(Document::parse(bad, nimbus()));
  }
}

TEST(Document, LegendInkMatchesAdvanceAndAnchor) {
  const Options options = nimbus();
  // The indices rely on the database holding the regular face first and the bold one second.
  const Typeface& regular = options.fonts->faces()[0].face;
  const Typeface& bold = options.fonts->faces()[1].face;
  const struct {
    const char* attrs;
    const Typeface* face;
    double spacing;
    double anchor;  // 0 start, 0.5 middle, 1 end
  } cases[] = {
      {"text-anchor='middle'", &regular, 0, 0.5},
      {"text-anchor='end' font-weight='bold' letter-spacing='5'", &bold, 5, 1},
      {"font-weight='700' letter-spacing='1.5'", &bold, 1.5, 0},
  };
  for (const auto& c : cases) {
    const double size = 40, x = 150;
    const std::string text = "MIDI";
    const Pixmap pm =
        draw(doc(300, 100, fmt::format("<text x='{}' y='60' font-size='{}' {}>{}</text>", x, size, c.attrs, text)), options);
    // Assumes 1000 units per em: at size 40 one font unit is 0.04 pixels.
    const double scale = size / 1000;
    // Letter spacing counts after all four characters, the last included, so a spacing of 5 adds
    // 20 pixels to the width that the anchor shifts by.
    const double advance = c.face->advance(text) * scale + c.spacing * 4;
    const double start = x - c.anchor * advance;
    const auto first = extents(*c.face, U'M'), last = extents(*c.face, U'I');
    const double last_origin = start + (c.face->advance("MID") * scale + 3 * c.spacing);
    const Box box = ink(pm);
    ASSERT_FALSE(box.empty()) << c.attrs;
    EXPECT_NEAR(box.left, start + first.x_bearing * scale, 1.0) << c.attrs;
    EXPECT_NEAR(box.right + 1, last_origin + (last.x_bearing + last.width) * scale, 1.0) << c.attrs;
    EXPECT_NEAR(box.bottom + 1, 60, 1.0) << c.attrs;                       // sits on the baseline
    // The tallest of the letters sets the top edge. Font units grow upwards and pixels downwards,
    // hence the subtraction from the baseline at 60.
    const double top = std::max({first.y_bearing, last.y_bearing, extents(*c.face, U'D').y_bearing}) * scale;
    EXPECT_NEAR(box.top, 60 - top, 1.0) << c.attrs;
  }
}

TEST(Document, TextLengthSpansTheLine) {
  const Options options = nimbus();
  const Typeface& face = options.fonts->faces()[0].face;
  const auto h = extents(face, U'H');
  // The natural width is 86.64 for four advances of 722 units plus 9 for three gaps, 95.64 in all.
  // Reaching 250 by stretching the glyphs too therefore scales them by about 2.61; with "spacing"
  // they keep their shape and only the gaps grow.
  const double scale = 0.03, natural = 4 * 722 * scale + 3 * 3;  // letter spacing between the four
  const struct {
    const char* adjust;
    double stretch;  // of the glyphs
  } cases[] = {{"spacingAndGlyphs", 250 / natural}, {"spacing", 1}};
  for (const auto& c : cases) {
    const Pixmap pm = draw(doc(300, 100, fmt::format("<text x='20' y='60' font-size='30' letter-spacing='3' "
                                                     "textLength='250' lengthAdjust='{}'>HHHH</text>",
                                                     c.adjust)),
                           options);
    const Box box = ink(pm);
    EXPECT_NEAR(box.left, 20 + h.x_bearing * scale * c.stretch, 1.0) << c.adjust;
    // The last H's advance ends at x + textLength.
    const double right_bearing = (722 - h.x_bearing - h.width) * scale * c.stretch;
    EXPECT_NEAR(box.right + 1, 270 - right_bearing, 1.0) << c.adjust;
  }
}

TEST(Document, DropShadowLensDrawsItsGlow) {
  // The filter region is three times the circle's box: the circle spans 40 to 60, so the region
  // spans 20 to 80 both ways and leaves the blur room outside the shape.
  const std::string body =
      "<filter id='lit' x='-1' y='-1' width='3' height='3'><feDropShadow dx='0' dy='0' stdDeviation='3' "
      "flood-color='#ff4a2a'/></filter><circle cx='50' cy='50' r='10' fill='#ff4a2a' filter='url(#lit)'/>";
  const Pixmap pm = draw(doc(300, 100, body), nimbus());
  EXPECT_EQ(alpha_of(pm.at(50, 50)), 255);  // the lens itself
  // Three pixels beyond the circle's edge, which is one standard deviation of the blur.
  const std::uint32_t glow = pm.at(50 + 13, 50);
  EXPECT_GT(alpha_of(glow), 20);  // its glow beyond the edge
  // A shadow that lost its flood colour and came out black would have equal red and blue.
  EXPECT_GT(raster::red_of(glow), raster::blue_of(glow));
  // x = 90 lies outside the filter region, which ends at 80.
  EXPECT_EQ(alpha_of(pm.at(50 + 40, 50)), 0);
}

TEST(Document, OutsideFilesAreNeverLoaded) {
  base::TempDir dir;
  Pixmap red = *Pixmap::make(10, 10);
  red.fill(raster::Color::from_rgba8(255, 0, 0));
  const auto png = *red.encode_png();
  // The picture really is on disk, so an empty result for its path cannot be put down to a missing
  // file.
  const auto file = dir.write("red.png", std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  const std::string base64 = base64_of(png);
  const std::string image = "<image x='0' y='0' width='10' height='10' xlink:href='{}'/>";
  for (const std::string& href : {"file://" + file.string(), file.string(), std::string("red.png")}) {
    const Pixmap pm = draw(doc(300, 100, fmt::format(fmt::runtime(image), href)), nimbus());
    EXPECT_TRUE(ink(pm).empty()) << href;
    const Pixmap styled = draw(doc(300, 100, fmt::format("<style>@import url({});</style><rect width='5' height='5'/>", href)), nimbus());
    // The rectangle must still be drawn: an import that is refused does not take the rest of the
    // document with it.
    EXPECT_EQ(alpha_of(styled.at(1, 1)), 255) << href;
  }
  // The same picture inside the document is drawn.
  const Pixmap inside = draw(doc(300, 100, fmt::format(fmt::runtime(image), "data:image/png;base64," + base64)), nimbus());
  // Shows that the picture and the image element are good, so the empty results above come from
  // the refused load.
  EXPECT_EQ(inside.at(5, 5), raster::pixel(255, 0, 0, 255));
}

TEST(Document, SizeFromAttributesOrViewBox) {
  const auto sized = Document::parse(doc(30, 20, ""), nimbus());
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->width(), 30);
  EXPECT_EQ(sized->height(), 20);
  const auto boxed = Document::parse("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 7 9'/>", nimbus());
  ASSERT_TRUE(boxed);
  EXPECT_EQ(boxed->width(), 7);
  EXPECT_EQ(boxed->height(), 9);
}

// A kept document draws the pixels a fresh parse does; a text comes back as
// the same document until the least recently used place is taken; other
// options or a bad text are never served from a kept entry.
TEST(DocumentCache, KeepsTheMostRecentTexts) {
  DocumentCache cache(2);
  const Options options = nimbus();
  const std::string a = doc(300, 100, "<rect x='3' y='4' width='50' height='20' fill='#336699'/>");
  const std::string b = doc(300, 100, "<text x='5' y='40' font-size='20'>Ab</text>");
  const std::string c = doc(300, 100, "<circle cx='30' cy='30' r='12'/>");
  const auto first = cache.parse(a, options);
  ASSERT_TRUE(first);
  const Document* kept = *first;
  Pixmap drawn = *Pixmap::make(300, 100);
  EXPECT_TRUE(kept->render(drawn, {}));
  const Pixmap fresh = draw(a, options);
  for (std::uint32_t y = 0; y < 100; ++y) {
    ASSERT_TRUE(std::equal(drawn.row(y), drawn.row(y) + 300, fresh.row(y))) << "row " << y;
  }

  ASSERT_TRUE(cache.parse(b, options));
  EXPECT_EQ(*cache.parse(a, options), kept);  // a is now the more recent
  ASSERT_TRUE(cache.parse(c, options));       // takes b's place
  EXPECT_EQ(cache.size(), 2u);
  // The same address shows that a survived, so it was b that made room for c.
  EXPECT_EQ(*cache.parse(a, options), kept);

  Options bigger = options;
  bigger.font_size = 30;
  const auto other = cache.parse(a, bigger);
  ASSERT_TRUE(other);
  // The new entry takes the place of c, because a was asked for last. Both documents are therefore
  // alive here and their addresses can be compared.
  EXPECT_NE(*other, kept);

  EXPECT_FALSE(cache.parse("<svg", options));
  EXPECT_EQ(cache.size(), 2u);
}

// A text drawn alone gives the pixels of its document drawn on a clear
// pixmap, every time, as a copy of its own; another size is drawn anew.
TEST(DocumentCache, DrawnAloneIsAFreshCopy) {
  DocumentCache cache(4);
  const Options options = nimbus();
  const std::string text = doc(300, 100, "<rect x='3' y='4' width='50' height='20' fill='#336699' opacity='0.5'/>");
  const Pixmap fresh = draw(text, options);
  const auto same = raster::testing::same_pixels;
  auto first = cache.drawn(text, options, 300, 100);
  ASSERT_TRUE(first);
  EXPECT_TRUE(same(*first, fresh));
  // Painting over the returned pixmap must not reach the one kept in the cache, or the next call
  // would return red.
  first->fill(raster::Color::from_rgba8(255, 0, 0));
  const auto again = cache.drawn(text, options, 300, 100);
  ASSERT_TRUE(again);
  EXPECT_TRUE(same(*again, fresh));
  const auto smaller = cache.drawn(text, options, 30, 10);
  ASSERT_TRUE(smaller);
  EXPECT_EQ(smaller->width(), 30u);
  // The smaller pixmap cuts the drawing off instead of scaling it, so (5, 6), inside the
  // rectangle, has the same colour at both sizes.
  EXPECT_EQ(smaller->at(5, 6), fresh.at(5, 6));
  EXPECT_FALSE(cache.drawn("<svg", options, 30, 10));
}

// Layers give the pixels of their documents rendered in turn over the frame,
// whatever changed since the last draw: a layer (again and again, as a status
// line does), the frame, an earlier layer, the transform. A layer that cannot
// be parsed, or more layers than are kept, leave the frame as it was.
TEST(Layers, GiveThePixelsOfEachDocumentInTurn) {
  const Options options = nimbus();
  // The translucent ground and the antialiased edges make mistakes visible: rendering a layer
  // twice, or in another order, would change pixels.
  std::vector<std::string> texts{
      doc(300, 100, "<rect width='100%' height='100%' fill='#08090b' opacity='.72'/>"),
      doc(300, 100, "<text x='5' y='40' font-size='20' fill='#ebe6d8'>Settings</text>"),
      doc(300, 100, "<text x='5' y='80' font-size='17' fill='#f0a030'>Status 1</text>"),
      doc(300, 100, "<circle cx='230' cy='50' r='31.5' fill='#336699' stroke='#82715c' stroke-width='3'/>")};
  Pixmap face = *Pixmap::make(300, 100);
  face.fill(raster::Color::from_rgba8(120, 90, 60));
  raster::Transform transform;
  Layers layers(8);
  // Captures by reference, so each call sees the current texts, face and transform, while `layers`
  // carries its state over from the call before. The ASSERTs inside leave only the lambda, not the
  // test.
  const auto check = [&](std::string_view what) {
    Pixmap want = *face.clone();
    for (const std::string& text : texts) ASSERT_TRUE(Document::parse(text, options)->render(want, transform));
    Pixmap frame = *face.clone();
    ASSERT_TRUE(layers.draw(frame, texts, options, transform)) << what;
    EXPECT_TRUE(raster::testing::same_pixels(frame, want)) << what;
  };
  check("first");
  // Only the third layer changes, so the picture of the two layers before it can be reused from
  // one draw to the next.
  for (const char* status : {"Status 2", "Status 3", "Status 4"}) {
    texts[2] = doc(300, 100, fmt::format("<text x='5' y='80' font-size='17' fill='#f0a030'>{}</text>", status));
    check(status);
  }
  check("nothing changed");
  face.fill(raster::Color::from_rgba8(20, 140, 60, 200));
  check("another face");
  check("the same face again");
  // This layer is part of the picture kept so far, which therefore no longer holds.
  texts[1] = doc(300, 100, "<text x='5' y='40' font-size='20' fill='#ebe6d8'>Other</text>");
  check("an earlier layer");
  texts[2] = doc(300, 100, "<text x='5' y='80' font-size='17' fill='#f0a030'>Status 5</text>");
  check("the status after it");
  // Frame and layers are unchanged here, so only a comparison of the transform can tell that the
  // kept picture is of no use.
  transform = raster::Transform::scale(0.5, 0.5);
  check("another transform");

  const Pixmap before = *face.clone();
  Pixmap frame = *face.clone();
  // The two layers before the broken one parse well, so the check fails if they are drawn before
  // the error is found.
  texts[2] = "<svg";
  EXPECT_FALSE(layers.draw(frame, texts, options, transform));
  EXPECT_TRUE(raster::testing::same_pixels(frame, before));
  // Makes every layer valid again, so that four layers against a capacity of two is the only
  // reason left to fail.
  texts[2] = texts[1];
  Layers two(2);
  EXPECT_FALSE(two.draw(frame, texts, options, transform));
  EXPECT_TRUE(raster::testing::same_pixels(frame, before));
}

}  // namespace
}  // namespace platform::svg
