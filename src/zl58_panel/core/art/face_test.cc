/*
 * Checks the SVG text, boxes and plate rectangles of the face art, on small layouts built by hand
 * and on the official layout. Short output is compared as one whole string, so a change of element
 * order, attribute order or number form fails there; long output is judged by counting telling
 * fragments. Helpers make the prints, FINE knobs and sections that the tests vary by one property
 * at a time. Places are mostly scan units, and an expected number in drawing pixels is (scan place
 * - (199, 25)) × 3.8.
 */
#include "zl58_panel/core/art/face.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "zl58_panel/core/art/face_testing.h"
#include "zl58_panel/core/art/fonts.h"
#include "zl58_panel/core/controls.h"

namespace zl58_panel::art {
namespace {

using arrangement::Arrangement;
using arrangement::Plate;

// Counts the occurrences of `what` in `text`.
std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  // The search resumes one character after a match, not after its end, so overlapping occurrences
  // count too.
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Sets place, text and size and leaves title, head, breaks and grow at the defaults of Print, so a
// test switches on just the property it is about.
Print legend(std::string text, Point at, double size = 9.8) {
  Print p;
  p.x = at.x;
  p.y = at.y;
  p.text = std::move(text);
  p.size = size;
  return p;
}

// Measures with the regular weight and no spacing, so it suits legends; a title is measured bold
// with 0.4 spacing instead.
double regular_advance(const Print& p) { return fonts().advance(p.text, fonts::Weight::Regular, p.size, 0.0); }

// The FINE knob of VCO 1 moved to a place.
controls::Control fine_at(Point at) {
  // Works on a copy of the table's entry, which keeps its cap of 13; only the centre differs
  // between the knobs made here.
  controls::Control c = controls::TABLE[1];
  c.centre = at;
  return c;
}

TEST(FaceArtPrint, LegendAndTitleAsTextElements) {
  svg::Svg out;
  text(out, legend("A<B & 'C'", {300, 100}));
  Print title = legend("VCO 1", {335, 91}, 20);
  title.title = true;
  text(out, title);
  // The place is the middle of the print, and the baseline lies 0.36 × size below it: 100 + 3.528
  // for the legend, 91 + 7.2 for the title. The title's 335.2 is its 335 with the 0.2 nudge.
  // Markup characters and the apostrophe must be escaped, since attributes are quoted with
  // apostrophes.
  EXPECT_EQ(out.text(),
            "<text x='300' y='103.528' text-anchor='middle' font-size='9.8' fill='#2e2a25' font-weight='400'>"
            "A&lt;B &amp; &apos;C&apos;</text>"
            "<text x='335.2' y='98.2' text-anchor='middle' font-size='20' fill='#2e2a25' font-weight='700' "
            "letter-spacing='0.4'>VCO 1</text>");
}

TEST(FaceArtPrint, TheFacesPrintsFollowTheLayoutsAndItsPlates) {
  Arrangement layout;
  layout.midi = {914, 490};
  layout.prints = {legend("LFO", {596, 494.5})};
  std::vector<Print> prints = lettering_of(layout);
  // One print of the layout and the plate's three. Their places are offsets from the plate's
  // corner (914, 490): MIDI at (31, 10), the middle of the 62 wide plate, and BEND at (18, 112.5).
  ASSERT_EQ(prints.size(), 4u);
  EXPECT_EQ(prints[0], layout.prints[0]);
  const auto midi = midi_prints(layout.midi);
  EXPECT_EQ((std::vector<Print>{prints.begin() + 1, prints.end()}), (std::vector<Print>{midi.begin(), midi.end()}));
  EXPECT_EQ(midi[0].text, "MIDI");
  EXPECT_EQ(midi[0].x, 945);
  EXPECT_EQ(midi[0].y, 500);
  EXPECT_EQ(midi[0].grow, Grow::None);
  EXPECT_EQ(midi[1].text, "BEND");
  EXPECT_EQ(midi[1].x, 932);
  EXPECT_EQ(midi[1].y, 602.5);
  EXPECT_EQ(midi[1].grow, Grow::Left);
  EXPECT_EQ(midi[2].text, "MOD");
  EXPECT_EQ(midi[2].x, 958);
  EXPECT_EQ(midi[2].grow, Grow::Right);
  for (const Print& p : midi) {
    EXPECT_EQ(p.size, 7.5);
    EXPECT_FALSE(p.title || p.head || p.breaks);
  }

  // With the macros the plate prints MACRO and the numbers instead; a
  // VELOCITY plate adds its print last.
  layout.macros = true;
  // The velocity plate's corner; its print goes 31 across and 8.5 down from it, which gives (945,
  // 428.5).
  layout.velocity = Point{914, 420};
  prints = lettering_of(layout);
  // The layout's own print, then MACRO with six numbers in place of the three MIDI prints, then
  // VELOCITY.
  ASSERT_EQ(prints.size(), 1u + 7u + 1u);
  EXPECT_EQ(prints[1].text, "MACRO");
  EXPECT_EQ(prints[8].text, "VELOCITY");
  EXPECT_EQ(prints[8].x, 945);
  EXPECT_EQ(prints[8].y, 428.5);
  for (const Print& p : prints) EXPECT_NE(p.text, "BEND");
}

// The layout holds one print for each way of growing, in an order the index checks below rely on;
// the MIDI plate's prints follow them.
TEST(FaceArtPrint, GrowingForTheLettering) {
  Arrangement layout;
  Print head = legend("QUALITY", {766.5, 634}, 7.5);
  head.head = true;
  Print left = legend("PUL", {805.5, 459});
  left.grow = Grow::Left;
  Print right = legend("#1", {828, 459});
  right.grow = Grow::Right;
  Print title = legend("VCF", {766.5, 92}, 20);
  title.title = true;
  const Print plain = legend("ATTACK", {333.25, 524});
  layout.prints = {head, left, right, title, plain};

  // The first number of the lettering is the print factor. At 1 the prints must come back exactly
  // equal, not merely close, so growth may not leave rounding behind.
  EXPECT_EQ(lettering_in(layout, {1.0, 1.0}), lettering_of(layout));

  const std::vector<Print> grown = lettering_in(layout, {1.3, 1.0});
  ASSERT_EQ(grown.size(), lettering_of(layout).size());
  // A head rises 3.6 units and grows; the ends away from which a legend grows
  // stay put; a title is left as laid out.
  EXPECT_EQ(grown[0].x, head.x);
  // The rise is 12 × (1.3 - 1) = 3.6; it applies to the head print alone, as the plain legend
  // below keeps its y.
  EXPECT_NEAR(grown[0].y, head.y - 3.6, 1e-9);
  EXPECT_NEAR(grown[0].size, 7.5 * 1.3, 1e-12);
  // The print is 0.3 of its advance wider and is anchored at its middle, so the middle moves left
  // by half of that, 0.15, to hold the right end where it was.
  EXPECT_NEAR(grown[1].x, left.x - regular_advance(left) * 0.15, 1e-9);
  EXPECT_NEAR(grown[1].x + regular_advance(grown[1]) / 2, left.x + regular_advance(left) / 2, 1e-9);
  EXPECT_NEAR(grown[1].size, 9.8 * 1.3, 1e-12);
  // The mirror case: growing right holds the left end, so it is the difference of place and half
  // advance that must not change.
  EXPECT_NEAR(grown[2].x - regular_advance(grown[2]) / 2, right.x - regular_advance(right) / 2, 1e-9);
  EXPECT_EQ(grown[3], title);
  EXPECT_EQ(grown[4].x, plain.x);
  EXPECT_EQ(grown[4].y, plain.y);
}

TEST(FaceArtPrint, BreakingPrintsGiveTheirInkBoxes) {
  Arrangement layout;
  Print sync = legend("SYNC", {418, 205.5});
  sync.breaks = true;
  Print title = legend("VCO 2", {510, 91}, 20);
  title.title = true;
  title.breaks = true;
  layout.prints = {legend("ON", {454, 224}), sync, title};
  const std::vector<Box> boxes = breaks_in(layout, {1.0, 1.0});
  // The legend ON lacks the breaks flag and yields no box, so index 0 is SYNC and index 1 the
  // title.
  ASSERT_EQ(boxes.size(), 2u);
  const double w = regular_advance(sync);
  const double cap = fonts().cap_height(fonts::Weight::Regular);
  // The cap height is a fraction of the print size. Pinning it here tells a change of typeface
  // apart from a change in how the boxes are built.
  EXPECT_NEAR(cap, 0.718, 1e-9);
  const double baseline = 205.5 + 0.36 * 9.8;
  // The box is the print's advance with 1 unit added at either side, and runs from 3 units above
  // the capitals to 3 below the baseline. For SYNC the baseline is 205.5 + 3.528 = 209.028, so the
  // box ends at 212.028.
  EXPECT_NEAR(boxes[0].left, 418 - w / 2 - 1, 1e-9);
  EXPECT_NEAR(boxes[0].top, baseline - cap * 9.8 - 3, 1e-9);
  EXPECT_NEAR(boxes[0].right, 418 + w / 2 + 1, 1e-9);
  EXPECT_NEAR(boxes[0].bottom, baseline + 3, 1e-9);
  // A title measures bold and spaced out.
  const double tw = fonts().advance("VCO 2", fonts::Weight::Bold, 20, 0.4);
  EXPECT_NEAR(boxes[1].right - boxes[1].left, tw + 2, 1e-9);
  // A layout without prints still gets the MIDI plate's three, but those carry no breaks flag, so
  // the result is empty.
  EXPECT_TRUE(breaks_in(Arrangement{}, {1.3, 1.0}).empty());
}

// A section from (263.5, 73) to (409.5, 472).
constexpr Box SECTION{263.5, 73, 409.5, 472};
// The id holds the left edge 263.5 without its point. The dashes and the rectangle stay the same
// as in the unbroken form; the mask reference is the one addition.
constexpr std::string_view MASKED =
    "<rect x='263.5' y='73' width='146' height='399' rx='12' fill='none' stroke='#2e2a25' stroke-width='1.6' "
    "stroke-dasharray='6.5 4.5' mask='url(#gaps2635)'/>";
// The mask covers the section and 5 units around it, so 146 × 399 becomes 156 × 409 and the outer
// half of the 1.6 wide stroke is not clipped. White keeps the line and the black shapes that tests
// append cut it; the closing tag is left to them as well.
constexpr std::string_view MASK_OPEN =
    "<mask id='gaps2635' maskUnits='userSpaceOnUse' x='258.5' y='68' width='156' height='409'>"
    "<rect x='258.5' y='68' width='156' height='409' fill='white'/>";

// Starts with an empty MaskIds at each call, so the id comes out without a suffix however many
// sections were drawn before.
std::string section_text(std::vector<controls::Control> controls, std::vector<Box> breaks) {
  svg::Svg out;
  MaskIds ids;
  section(out, controls, SECTION, breaks, ids);
  return out.text();
}

TEST(FaceArtSections, AnUnbrokenSectionIsOneDashedRect) {
  const std::string plain =
      "<rect x='263.5' y='73' width='146' height='399' rx='12' fill='none' stroke='#2e2a25' stroke-width='1.6' "
      "stroke-dasharray='6.5 4.5'/>";
  EXPECT_EQ(section_text({}, {}), plain);
  // A knob that is no FINE knob, and FINE knobs just beyond one unit off
  // the edges, leave it whole.
  controls::Control frequency = controls::TABLE[0];
  // Exactly on the left edge, so what keeps the line whole is the kind of knob and not its
  // distance.
  frequency.centre = {263.5, 100};
  // The three FINE knobs lie 1.01 units outside the left, bottom and right edge; the next test
  // puts knobs exactly 1 unit off, which still counts as on the edge.
  EXPECT_EQ(section_text({frequency, fine_at({262.49, 100}), fine_at({300, 473.01}), fine_at({410.51, 80})}, {}),
            plain);
}

TEST(FaceArtSections, AFineKnobOnTheEdgeIsMaskedOut) {
  // The hole is centred on the knob rather than on the line, and its radius of 20 leaves some room
  // round the knob's own 24 × 13 / 18.5, about 16.9.
  EXPECT_EQ(section_text({fine_at({262.5, 100})}, {}),
            fmt::format("{}<circle cx='262.5' cy='100' r='20' fill='black'/></mask>{}", MASK_OPEN, MASKED));
  // The second knob is 1 unit off both the right and the top edge, yet it gives one circle: a knob
  // is cut once, not once per edge. Circles come in the order of the controls.
  EXPECT_EQ(section_text({fine_at({300, 473}), fine_at({410.5, 72})}, {}),
            fmt::format("{}<circle cx='300' cy='473' r='20' fill='black'/>"
                        "<circle cx='410.5' cy='72' r='20' fill='black'/></mask>{}",
                        MASK_OPEN, MASKED));
}

// A cut is a strip 3.2 wide centred on the line, twice the stroke's width, and as long as the
// break box. For the left edge it starts at 263.5 - 1.6 = 261.9.
TEST(FaceArtSections, BreakBoxesCutTheSidesTheyComeNear) {
  struct Case {
    const char* name;
    Box box;
    std::string cuts;  // empty: the section stays whole
  };
  // The cutting cases that stop short of a line end 0.5 from it, inside the 0.8 limit, and those
  // named short or below end 1 away. The corner case shows that one box can cut two sides, and
  // that a strip may run past the section's corner.
  const std::vector<Case> cases = {
      {"left", {240, 200, 263, 210}, "<rect x='261.9' y='200' width='3.2' height='10' fill='black'/>"},
      {"short of the left", {240, 200, 262.5, 210}, ""},
      {"right", {410, 300, 430, 310}, "<rect x='407.9' y='300' width='3.2' height='10' fill='black'/>"},
      {"top", {300, 60, 340, 72.5}, "<rect x='300' y='71.4' width='40' height='3.2' fill='black'/>"},
      {"bottom", {300, 472.5, 340, 490}, "<rect x='300' y='470.4' width='40' height='3.2' fill='black'/>"},
      {"below the bottom", {300, 473, 340, 490}, ""},
      {"over the top left corner, left first",
       {250, 60, 270, 80},
       "<rect x='261.9' y='60' width='3.2' height='20' fill='black'/>"
       "<rect x='250' y='71.4' width='20' height='3.2' fill='black'/>"},
      {"above, beside the section", {200, 60, 250, 72}, ""},
  };
  for (const Case& c : cases) {
    const std::string drawn = section_text({}, {c.box});
    if (c.cuts.empty()) {
      EXPECT_EQ(drawn.find("<mask"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(drawn, std::string(MASK_OPEN) + c.cuts + "</mask>" + std::string(MASKED)) << c.name;
    }
  }
}

TEST(FaceArtSections, SectionsOnOneEdgeGetDistinctMaskIds) {
  MaskIds ids;
  EXPECT_EQ(ids.take("gaps2635"), "gaps2635");
  EXPECT_EQ(ids.take("gaps2635"), "gaps2635-2");
  EXPECT_EQ(ids.take("gaps500"), "gaps500");
  // Asking for another id in between does not disturb the count: the plain id and -2 are both
  // held, so the next free one is -3.
  EXPECT_EQ(ids.take("gaps2635"), "gaps2635-3");

  Arrangement layout;
  // One FINE knob on the left edge of each section, at a height within that section alone, so both
  // sections need a mask under the same wanted id.
  layout.controls = {fine_at({263.5, 150}), fine_at({263.5, 550})};
  layout.sections = {{263.5, 100, 400, 200}, {263.5, 500, 400, 600}};
  const std::string printed = printed_in(layout, {1.0, 1.0});
  // The quote and space after the id belong to the search; without them a count of gaps2635 would
  // also take in gaps2635-2.
  EXPECT_EQ(count(printed, "<mask id='gaps2635' "), 1u);
  EXPECT_EQ(count(printed, "<mask id='gaps2635-2' "), 1u);
  EXPECT_EQ(count(printed, "mask='url(#gaps2635)'"), 1u);
  EXPECT_EQ(count(printed, "mask='url(#gaps2635-2)'"), 1u);
  // Each document starts afresh.
  EXPECT_EQ(printed_in(layout, {1.0, 1.0}), printed);
}

TEST(FaceArtSections, TheOfficialFaceBreaksAtItsFineKnobs) {
  const std::string printed = printed_in(testing::official_layout(), {1.0, 1.0});
  EXPECT_EQ(count(printed, "<mask id='gaps2635' "), 1u);
  // As many masks are defined as are used, so no broken section lacks its mask and no mask is left
  // over.
  EXPECT_EQ(count(printed, "<mask "), count(printed, "mask='url(#"));
  // No two broken sections of the official face share a left edge, so no suffix appears.
  EXPECT_EQ(count(printed, "-2' maskUnits"), 0u);
}

// The print in pieces draws what its one document draws, in the same order:
// each masked section alone with its mask's box, every other element in the
// runs between, the mask ids as the one document gives them.
TEST(FaceArtPrinted, PiecesAreTheOneDocumentInOrder) {
  // Opens with a masked section, so there is no run of plain elements before it, and ends with an
  // unbroken section that must land in a run after the masks.
  Arrangement first_masked;
  first_masked.controls = {fine_at({263.5, 150}), fine_at({263.5, 550})};
  first_masked.sections = {{263.5, 100, 400, 200}, {263.5, 500, 400, 600}, {500, 100, 600, 200}};
  Arrangement unbroken;
  unbroken.sections = {{500, 100, 600, 200}};
  struct Case {
    const char* name;
    Arrangement layout;
    Lettering lettering;
    std::size_t masked;
  };
  const Case cases[] = {
      {"official at 1", testing::official_layout(), {1.0, 1.0}, 2},
      {"official at 1.3", testing::official_layout(), {1.3, 1.25}, 2},
      {"masked first, same edge twice", first_masked, {1.0, 1.0}, 2},
      {"no mask", unbroken, {1.0, 1.0}, 0},
  };
  const std::string open = "<g transform='scale(3.8) translate(-199 -25)'>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string whole = printed_in(c.layout, c.lettering);
    std::string joined;
    std::size_t masked = 0;
    for (const PrintPiece& piece : printed_pieces(c.layout, c.lettering)) {
      ASSERT_TRUE(piece.body.starts_with(open) && piece.body.ends_with("</g>")) << piece.body;
      // Strips the scan frame that every piece carries so that it can be drawn alone; the 4 is the
      // length of the closing group tag.
      const std::string inner = piece.body.substr(open.size(), piece.body.size() - open.size() - 4);
      // A run with nothing in it must give no piece at all, as would arise before a masked first
      // section or between two masked neighbours.
      EXPECT_FALSE(inner.empty());
      joined += inner;
      if (!piece.masked) {
        EXPECT_EQ(count(inner, "<mask "), 0u);
        continue;
      }
      ++masked;
      const Box& b = *piece.masked;
      EXPECT_TRUE(inner.starts_with("<mask ")) << inner;
      EXPECT_EQ(count(inner, "<mask "), 1u);
      EXPECT_EQ(count(inner, "mask='url(#"), 1u);
      // A self-closing element has one "<" and one "/>", while the mask's opening and closing tags
      // have a "<" each and no "/>". With one circle that is 5 against 3. A text or group element
      // slipping into the piece would upset the difference of 2.
      EXPECT_EQ(count(inner, "/>"), count(inner, "<") - 2) << "the mask and one section";
      // The piece's box must be the very region its mask declares, as a canvas cut to a smaller
      // box would lose part of the section.
      EXPECT_EQ(count(inner, fmt::format("maskUnits='userSpaceOnUse' x='{}' y='{}' width='{}' height='{}'>",
                                         svg::N{b.left}, svg::N{b.top}, svg::N{b.right - b.left},
                                         svg::N{b.bottom - b.top})),
                1u);
    }
    EXPECT_EQ(masked, c.masked);
    // Putting one frame round the joined pieces must give the single document character for
    // character, which proves order and mask ids together.
    EXPECT_EQ(open + joined + "</g>", whole);
  }
}

TEST(FaceArtPlates, TheOfficialPlatesAtLettering1AreAsLaidOut) {
  const Arrangement layout = testing::official_layout();
  const std::vector<Rect> rects = plates_in(layout, {1.0, 1.0});
  ASSERT_EQ(rects.size(), layout.plates.size() + 1);
  // Exact equality on purpose: without growth a plate must not move even by a rounding error.
  for (std::size_t i = 0; i < layout.plates.size(); ++i) EXPECT_EQ(rects[i], layout.plates[i].rect) << i;
  EXPECT_EQ(rects.back(), layout.midi_plate());
}

TEST(FaceArtPlates, OfficialPlatesWidenToBothSidesAndTheirGroupAlike) {
  const Arrangement layout = testing::official_layout();
  const std::vector<Rect> rects = plates_in(layout, {1.3, 1.0});
  ASSERT_EQ(rects.size(), 3u);
  // The two "foot" plates widen by one amount.
  const double d = layout.plates[0].rect.x - rects[0].x;
  EXPECT_GT(d, 0.0);
  for (std::size_t i = 0; i < 2; ++i) {
    const Rect& was = layout.plates[i].rect;
    EXPECT_NEAR(rects[i].x, was.x - d, 1e-9);
    EXPECT_NEAR(rects[i].width, was.width + 2 * d, 1e-9);
    EXPECT_EQ(rects[i].y, was.y);
    EXPECT_EQ(rects[i].height, was.height);
  }
  // The MIDI plate belongs to no group and has its own widening, which may be 0 if its grown
  // prints add no reach; 62 is its width as laid out.
  const double m = layout.midi.x - rects[2].x;
  EXPECT_GE(m, 0.0);
  EXPECT_NEAR(rects[2].width, 62 + 2 * m, 1e-9);
}

TEST(FaceArtPlates, AGroupWidensAlikeEvenWhereItsOwnPrintFits) {
  Arrangement layout;
  layout.midi = {900, 400};
  // Centred on the first plate, so growth adds the same amount at its left and right.
  const Print wide = legend("WIDE LEGEND", {325, 110});
  layout.prints = {wide};
  layout.plates = {Plate{{300, 100, 50, 20}, "g"}, Plate{{500, 100, 50, 20}, "g"}, Plate{{700, 100, 50, 20}, {}}};
  const std::vector<Rect> rects = plates_in(layout, {1.3, 1.0});
  ASSERT_EQ(rects.size(), 4u);
  // A plate widens by the extra reach of its print, not until the print fits: at 1.3 the legend
  // gains 0.15 of its advance at either end, and so does the plate. The second plate is empty and
  // follows its group; the third has no group and stays.
  const double d = regular_advance(wide) * 0.15;
  EXPECT_NEAR(rects[0].x, 300 - d, 1e-9);
  EXPECT_NEAR(rects[0].width, 50 + 2 * d, 1e-9);
  EXPECT_NEAR(rects[1].x, 500 - d, 1e-9);
  EXPECT_NEAR(rects[1].width, 50 + 2 * d, 1e-9);
  EXPECT_EQ(rects[2], (Rect{700, 100, 50, 20}));

  // The contents' reach: the print's ink, and nothing on an empty plate.
  const auto [least, greatest] = plate_contents_in(layout, layout.plates[0].rect, layout.prints);
  EXPECT_NEAR(greatest - least, regular_advance(wide), 1e-9);
  const auto [none_least, none_greatest] = plate_contents_in(layout, layout.plates[1].rect, layout.prints);
  // The pair starts out inverted, least above greatest, so the first thing found on a plate
  // replaces both ends; a caller must not take it for a real extent.
  EXPECT_EQ(none_least, std::numeric_limits<double>::max());
  EXPECT_EQ(none_greatest, -std::numeric_limits<double>::max());
}

TEST(FaceArtPlates, ContentsReachBySlidesKnobsQualityAndBars) {
  Arrangement layout;
  layout.midi = {900, 400};
  layout.quality = {640, 210};
  controls::Control slide = controls::TABLE[10];  // 43.5 wide
  slide.centre = {620, 210};
  controls::Control knob = controls::TABLE[0];
  knob.centre = {700, 210};
  layout.controls = {slide, knob};
  auto reach = plate_contents_in(layout, {600, 200, 200, 20}, {});
  // The slide reaches by half its width, 620 - 21.75 = 598.25, which is left of the plate: its
  // centre decides whether it counts, and its reach is not clipped.
  EXPECT_EQ(reach.first, 620 - 21.75);
  // A knob reaches just to its centre; its radius is not added.
  EXPECT_EQ(reach.second, 700);
  reach = plate_contents_in(layout, {630, 200, 20, 20}, {});
  // This plate is too narrow to hold the slide's or the knob's centre, which leaves the QUALITY
  // window at 21.44 to either side of 640.
  EXPECT_EQ(reach.first, 640 - 21.44);
  EXPECT_EQ(reach.second, 640 + 21.44);
  // The bars' bottom 501 lies on the plate, their middles 918 and 944.
  reach = plate_contents_in(layout, {910, 500, 30, 2}, {});
  // Of the two bars the middle at 918 lies within 910 to 940 and the one at 944 does not, so the
  // reach is 918 ± 3, half of the bar's width of 6.
  EXPECT_EQ(reach.first, 915);
  EXPECT_EQ(reach.second, 921);
  // Wide enough for both bars, but it starts at 502, below their bottom at 501, so neither counts.
  EXPECT_EQ(plate_contents_in(layout, {910, 502, 100, 2}, {}).first, std::numeric_limits<double>::max());
}

TEST(FaceArtPlates, TheVelocityPlateOnlyWithVelocityAndNeverWidened) {
  Arrangement layout = testing::official_layout();
  EXPECT_EQ(plates_in(layout, {1.3, 1.0}).size(), 3u);
  layout.velocity = Point{914, 420};
  for (const double f : {1.0, 1.3, 2.0}) {
    const std::vector<Rect> rects = plates_in(layout, {f, 1.0});
    ASSERT_EQ(rects.size(), 4u);
    // Even at factor 2 the rectangle keeps its 62 × 48 at the velocity point, and it comes after
    // the MIDI plate.
    EXPECT_EQ(rects.back(), (Rect{914, 420, 62, 48})) << f;
  }
  EXPECT_EQ(count(printed_in(layout, {1.0, 1.0}), ">VELOCITY</text>"), 1u);
}

TEST(FaceArtPlates, PlatesAndTheMidiBarsOutlines) {
  Arrangement layout;
  layout.midi = {914, 490};
  layout.plates = {Plate{{300, 100, 50, 20}, {}}};
  svg::Svg out;
  plates(out, layout, {1.0, 1.0});
  // The bars sit 15 and 41 units from the plate's left edge, and 23 below its top. The pitch bend
  // has a mark across its middle, 513 + 78 / 2 = 552, reaching 2 units beyond either side; the
  // modulation has none. All of it stays unfilled so that the lit layer can show the value.
  EXPECT_EQ(out.text(),
            "<rect x='300' y='100' width='50' height='20' rx='3' fill='none' stroke='#2e2a25' stroke-width='1.1'/>"
            "<rect x='914' y='490' width='62' height='124.5' rx='3' fill='none' stroke='#2e2a25' stroke-width='1.1'/>"
            "<rect x='929' y='513' width='6' height='78' rx='3' fill='none' stroke='#2e2a25' stroke-width='0.8'/>"
            "<line x1='927' y1='552' x2='937' y2='552' stroke='#2e2a25' stroke-width='1' stroke-linecap='round'/>"
            "<rect x='955' y='513' width='6' height='78' rx='3' fill='none' stroke='#2e2a25' stroke-width='0.8'/>");
}

TEST(FaceArtMidi, BarsLitToTheirValue) {
  const Point midi{914, 490};
  struct Case {
    Bar bar;
    double value;
    std::string body;  // empty: unlit
  };
  // Values are clamped to 0 to 1, so 1.5 draws like 1 and -1 like 0. The pitch bend spans from its
  // middle, 39 of 78 units either way, and is unlit at 0.5. The step is 1/200: 0.0025 × 200 = 0.5
  // rounds up to one step, 78 / 200 = 0.39 high, while 0.0024 gives 0.48 and rounds to nothing.
  const std::vector<Case> cases = {
      {Bar::PitchBend, 0.5, ""},
      {Bar::PitchBend, 0.0, "<rect x='-2' y='-39' width='4' height='39' rx='2' fill='#f0a030'/>"},
      {Bar::PitchBend, 1.0, "<rect x='-2' y='-78' width='4' height='39' rx='2' fill='#f0a030'/>"},
      {Bar::PitchBend, 1.5, "<rect x='-2' y='-78' width='4' height='39' rx='2' fill='#f0a030'/>"},
      {Bar::Modulation, 0.0025, "<rect x='-2' y='-0.39' width='4' height='0.39' rx='2' fill='#f0a030'/>"},
      {Bar::Modulation, 0.0024, ""},
      {Bar::Modulation, -1.0, ""},
  };
  for (const Case& c : cases) {
    const Layer layer = midi_bar_at(midi, c.bar, c.value);
    // Anchored at the bar's bottom middle: 932 or 958 across, 591 down.
    EXPECT_NEAR(layer.at.x, c.bar == Bar::PitchBend ? 2785.4 : 2884.2, 1e-9) << c.value;
    // The bottom of the bar at 591 becomes (591 - 25) × 3.8 = 2150.8 pixels.
    EXPECT_NEAR(layer.at.y, 2150.8, 1e-9) << c.value;
    Layer want;
    // The place was checked above with a tolerance, so it is copied here to let the whole layer be
    // compared exactly.
    want.at = layer.at;
    // The bounds are the same for every value: 3.5 units to either side, 79 up and 1 down, each ×
    // 3.8. That is the bar's outline with a small margin, whether lit or not.
    want.bounds = {-13.3, -300.2, 13.3, 3.8};
    if (!c.body.empty()) want.svg = "<g transform='scale(3.8)'>" + c.body + "</g>";
    EXPECT_EQ(layer, want) << c.value;
  }
}

TEST(FaceArtMidi, WithTheMacrosTheBarsPrintGoesAndTheKnobsCastShadows) {
  Arrangement layout = testing::official_layout();
  // A stroke of 0.8 picks out the two bars' outlines; the plates use 1.1 and the pitch bend's
  // middle mark 1.
  const std::string bars = "stroke-width='0.8'/>";
  svg::Svg without;
  plates(without, layout, {1.0, 1.0});
  EXPECT_EQ(count(without.text(), bars), 2u);
  const std::string printed = printed_in(layout, {1.0, 1.0});
  EXPECT_EQ(count(printed, ">BEND</text>"), 1u);

  layout = layout.with_macros(true);
  svg::Svg with;
  plates(with, layout, {1.0, 1.0});
  EXPECT_EQ(count(with.text(), bars), 0u);
  const std::string macro_printed = printed_in(layout, {1.0, 1.0});
  for (const char* word : {">MIDI</text>", ">BEND</text>", ">MOD</text>"}) EXPECT_EQ(count(macro_printed, word), 0u);
  EXPECT_EQ(count(macro_printed, ">MACRO</text>"), 1u);
  const std::string shadows = knob_shadows_in(layout);
  // The six macro knobs, which are not among the layout's controls.
  EXPECT_EQ(count(shadows, "r='9.1'/>"), 6u);
  const auto turned = std::count_if(layout.controls.begin(), layout.controls.end(),
                                    [](const controls::Control& c) { return c.kind.knob(); });
  // Each shadow brings its own filter, so the filters number the turning controls plus the six
  // macro knobs; slides add none.
  EXPECT_EQ(count(shadows, "<filter id='soft'"), static_cast<std::size_t>(turned) + 6u);
}

TEST(FaceArtWear, GrimeAndShadowOfAKnobOfCap13) {
  Arrangement layout;
  layout.controls = {controls::TABLE[1]};  // cap 13 at (402.5, 119)
  // The darkening lies outside the scan frame, so its rectangle is the panel in pixels: 787 × 3.8
  // = 2990.6 wide. The grime is inside the frame, shifted by (1.5, 2.5) from the knob, with a
  // radius of 1.9 × 16.865 = 32.043.
  EXPECT_EQ(grime_in(layout),
            "<defs><radialGradient id='grime'><stop offset='0.4' stop-color='#5e4d38' stop-opacity='0.08'/>"
            "<stop offset='1' stop-color='#5e4d38' stop-opacity='0'/></radialGradient>"
            "<radialGradient id='lamp' cx='0.18' cy='0.12' r='1.25'><stop offset='0' stop-color='#3d3326' "
            "stop-opacity='0'/><stop offset='1' stop-color='#3d3326' stop-opacity='0.14'/></radialGradient></defs>"
            "<rect x='5.7' y='5.7' width='2990.6' height='2538.4' rx='15.2' fill='url(#lamp)'/>"
            "<g transform='scale(3.8) translate(-199 -25)'>"
            "<ellipse cx='404' cy='121.5' rx='32.043' ry='32.043' fill='url(#grime)'/></g>");
  // The shadow falls (3.6, 5.2) from the knob's centre, and its radius is the knob's 16.865 plus
  // 0.6.
  EXPECT_EQ(knob_shadows_in(layout),
            "<g transform='scale(3.8) translate(-199 -25)'>"
            "<filter id='soft' x='-0.5' y='-0.5' width='2' height='2'><feGaussianBlur stdDeviation='3.4'/></filter>"
            "<g filter='url(#soft)' fill='#000000' fill-opacity='0.42'><circle cx='406.1' cy='124.2' r='17.465'/></g>"
            "</g>");
}

TEST(FaceArtWear, GrimeAndShadowsByKind) {
  Arrangement layout;
  layout.controls = {controls::TABLE[0], controls::TABLE[14], controls::TABLE[10], controls::TABLE[2]};
  const std::string grime = grime_in(layout);
  EXPECT_EQ(count(grime, "rx='83.6' ry='83.6'"), 1u);         // big
  EXPECT_EQ(count(grime, "rx='45.6' ry='45.6'"), 2u);         // the switch and the ordinary knob
  // A slide's grime is an ellipse: 0.75 × its width of 43.5 across and 1.8 × its height of 20
  // down, where knobs use 1.9 × their radius.
  EXPECT_EQ(count(grime, "rx='32.625' ry='36'"), 1u);         // the 43.5 × 20 slide
  const std::string shadows = knob_shadows_in(layout);
  EXPECT_EQ(count(shadows, "r='44.6'/>"), 1u);
  EXPECT_EQ(count(shadows, "r='24.6'/>"), 2u);  // the switch and the ordinary knob
  EXPECT_EQ(count(shadows, "<circle"), 3u);     // slides cast none
}

TEST(FaceArtWear, SlotsAndEdge) {
  Arrangement layout;
  layout.controls = {controls::TABLE[10], controls::TABLE[0]};  // SYNC, 43.5 × 20 at (418.25, 226)
  layout.screws = {{278.5, 41}};
  // The slot is 3 units shorter than the slide at either end, 43.5 - 6 = 37.5, and 5.2 high about
  // its centre line. The big knob in the layout adds nothing.
  EXPECT_EQ(slots_in(layout),
            "<g transform='scale(3.8) translate(-199 -25)'>"
            "<rect x='399.5' y='223.4' width='37.5' height='5.2' rx='2.6' fill='#1a1815'/>"
            "<rect x='400.1' y='223.6' width='36.3' height='1.6' rx='0.8' fill='#000' fill-opacity='0.55'/>"
            "<line x1='401.5' y1='228.9' x2='435' y2='228.9' stroke='#fff' stroke-opacity='0.35' stroke-width='0.6' "
            "stroke-linecap='round'/></g>");
  // These are pixels without a scan frame. The inner highlight is the panel inset by 1.6 units, so
  // 3.1 × 3.8 = 11.78. The screw's shadow is (0.9, 1.3) units off its centre with radius 6.4:
  // (279.4 - 199) × 3.8 = 305.52.
  EXPECT_EQ(edge_worn_in(layout),
            "<rect x='5.7' y='5.7' width='2990.6' height='2538.4' rx='15.2' fill='none' stroke='#6e6553' "
            "stroke-opacity='0.75' stroke-width='5.32'/>"
            "<rect x='11.78' y='11.78' width='2978.44' height='2526.24' rx='10.64' fill='none' stroke='#fffbe8' "
            "stroke-opacity='0.5' stroke-width='2.66'/>"
            "<filter id='soft' x='-0.5' y='-0.5' width='2' height='2'><feGaussianBlur stdDeviation='4.18'/></filter>"
            "<g filter='url(#soft)' fill='#000000' fill-opacity='0.42'><circle cx='305.52' cy='65.74' r='24.32'/></g>");
}

TEST(FaceArtPrinted, ArrowsAndSlidePrints) {
  svg::Svg out;
  arrows(out, {100, 200});
  // Both arcs lie on a circle of radius 38.5 round the centre. The right one mirrors the left
  // about x = 100, so 76.297 becomes 123.703, and its sweep flag is turned over to bend the other
  // way.
  EXPECT_EQ(out.text(),
            "<path d='M 76.297 169.662 A 38.5 38.5 0 0 0 65.696 217.479' fill='none' stroke='#2e2a25' "
            "stroke-width='1.8' stroke-linecap='round'/>"
            "<path d='M 68.193 222.379 L 61.986 217.686 L 68.045 214.599 Z' fill='#2e2a25'/>"
            "<path d='M 123.703 169.662 A 38.5 38.5 0 0 1 134.304 217.479' fill='none' stroke='#2e2a25' "
            "stroke-width='1.8' stroke-linecap='round'/>"
            "<path d='M 131.807 222.379 L 131.955 214.599 L 138.014 217.686 Z' fill='#2e2a25'/>");
  svg::Svg plate;
  slide_plate(plate, 3, {300, 100}, {60, 20});
  // Three positions split the width of 60 into cells of 20, so the divisions fall at -10 and 10,
  // one fewer than the positions. Places are relative to the slide's centre because the group
  // carries the translation.
  EXPECT_EQ(plate.text(),
            "<g transform='translate(300 100)'>"
            "<rect x='-30' y='-10' width='60' height='20' fill='#f1ecd0' stroke='#2e2a25' stroke-width='1.4'/>"
            "<line x1='-10' y1='-10' x2='-10' y2='10' stroke='#2e2a25' stroke-width='0.9' stroke-linecap='round'/>"
            "<line x1='10' y1='-10' x2='10' y2='10' stroke='#2e2a25' stroke-width='0.9' stroke-linecap='round'/>"
            "<rect x='-27' y='-2.6' width='54' height='5.2' rx='2.6' fill='#3c3934'/></g>");
  svg::Svg outline;
  slide_outline(outline, 2, {300, 100}, {40, 20});
  // The worn look's outline has no fill and no slot; two positions need a single division at 0.
  EXPECT_EQ(outline.text(),
            "<g transform='translate(300 100)'>"
            "<rect x='-20' y='-10' width='40' height='20' fill='none' stroke='#2e2a25' stroke-width='1.4'/>"
            "<line x1='0' y1='-10' x2='0' y2='10' stroke='#2e2a25' stroke-width='0.9' stroke-linecap='round'/></g>");
}

TEST(FaceArtPrinted, BackgroundPanelScrewsAndParts) {
  Arrangement layout;
  layout.midi = {914, 490};
  layout.macros = true;
  layout.screws = {{278.5, 41}};
  const std::string panel =
      "<rect x='200.5' y='26.5' width='787' height='668' rx='4' fill='#f1ecd0' stroke='#c9bf9b' stroke-width='3'/>";
  const std::string screw =
      "<circle cx='278.5' cy='41' r='6' fill='#8a867b'/>"
      "<path d='M 274.6 41 H 282.4 M 278.5 37.1 V 44.9' stroke='#2e2a25' stroke-width='1.3' stroke-linecap='round'/>";
  const auto [alone, parts] = background_split(layout, {1.0, 1.0});
  EXPECT_EQ(alone, "<g transform='scale(3.8) translate(-199 -25)'>" + panel + "</g>");
  // The screws come first among the parts, and with no sections in this layout the prints follow
  // at once.
  EXPECT_TRUE(parts.starts_with("<g transform='scale(3.8) translate(-199 -25)'>" + screw + "<text ")) << parts;
  EXPECT_EQ(count(parts, panel), 0u);
  const std::string both = background_in(layout, {1.0, 1.0});
  // Cutting the parts' text at the screw drops its own opening frame, so panel and parts share a
  // single group in the combined text.
  EXPECT_EQ(both, "<g transform='scale(3.8) translate(-199 -25)'>" + panel + parts.substr(parts.find(screw)));

  // The drawn look prints a slide's plate, the worn look its outline.
  layout.controls = {controls::TABLE[10], controls::TABLE[2], controls::TABLE[14], controls::TABLE[0]};
  const std::string drawn = background_in(layout, {1.0, 1.0});
  const std::string worn = printed_in(layout, {1.0, 1.0});
  // The panel has the same fill but a different stroke colour, so this matches the slide's plate
  // alone.
  EXPECT_EQ(count(drawn, "fill='#f1ecd0' stroke='#2e2a25'"), 1u);
  // The stroke width of 1.4 sets the slide's outline apart from the other unfilled rectangles,
  // which use 1.6 for sections and 1.1 for plates.
  EXPECT_EQ(count(worn, "fill='none' stroke='#2e2a25' stroke-width='1.4'"), 1u);
  // Arrows beside the knob with arrows and the switch, not the big knob.
  EXPECT_EQ(count(drawn, " A 38.5 38.5 "), 4u);
  // Two controls with two arcs each give the 4, in the worn look as in the drawn one.
  EXPECT_EQ(count(worn, " A 38.5 38.5 "), 4u);
}

}  // namespace
}  // namespace zl58_panel::art
