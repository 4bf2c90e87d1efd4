/*
 * Checks the keyboard in two layers: the free functions against tables of worked positions and
 * notes, then the renderer against its cache counters, its pixels and golden pictures. A renderer
 * test passes a Scene to over(), which brings the renderer's own frame up to date and lays the
 * case over a target made by lower_frame(). The renderer keeps its frame and caches between calls,
 * so the order of calls inside a test is part of what is tested; frame_of() starts from a fresh
 * renderer where frames must be independent. Expected key positions come from 70 + slot × PITCH,
 * the left edge of a white slot.
 */
#include "zl58_panel/keyboard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/death_message.h"
#include "platform/raster/pixmap.h"
#include "wrenfold_skin_pack/limits.h"
#include "wrenfold_skin_pack/svg/svg.h"
#include "wrenfold_skin_pack/svg/svg_testing.h"
#include "zl58_panel/layer_testing.h"

namespace zl58_panel::keyboard {

// Found by GoogleTest for failure messages.
void PrintTo(const Target& t, std::ostream* out) {
  *out << "Target{" << static_cast<int>(t.kind) << ", " << static_cast<int>(t.note) << "}";
}

namespace {

// Only the upward step is capped at 84: 80 gives 84 rather than 92, and 255 gives 84 rather than
// the 11 that 8-bit wrapping of 267 would leave. Downward there is just the floor at 0, so 255
// gives 243 although that is above the MIDI range.
TEST(KeyboardTest, LowestNoteStepsAnOctaveWithinItsRange) {
  // The fields are int so that a failure prints the note as a number; a uint8_t would be streamed
  // as a character.
  struct Case {
    int note;
    bool up;
    int want;
  };
  for (const Case c : std::vector<Case>{{41, true, 53},
                                        {41, false, 29},
                                        {72, true, 84},
                                        {80, true, 84},
                                        {255, true, 84},
                                        {12, false, 0},
                                        {11, false, 0},
                                        {0, false, 0},
                                        {255, false, 243}}) {
    EXPECT_EQ(shifted(static_cast<std::uint8_t>(c.note), c.up), c.want) << c.note << (c.up ? " up" : " down");
  }
}

// Rounding comes before the step, so 53 becomes 48 first, then 60 up or 36 down. The cap at 120
// applies after the rounding as well: 200 rounds to 192, is held at 120, and so steps down to 108,
// not 180.
TEST(KeyboardTest, TypingBaseRoundsToAnOctaveThenSteps) {
  struct Case {
    int base;
    bool up;
    int want;
  };
  for (const Case c : std::vector<Case>{{48, true, 60},
                                        {53, true, 60},
                                        {53, false, 36},
                                        {107, true, 108},
                                        {108, true, 120},
                                        {119, true, 120},
                                        {200, true, 120},
                                        {200, false, 108},
                                        {12, false, 0},
                                        {11, false, 0},
                                        {5, true, 12}}) {
    EXPECT_EQ(shifted_typing(static_cast<std::uint8_t>(c.base), c.up), c.want) << c.base << (c.up ? " up" : " down");
  }
}

TEST(KeyboardTest, TypingOctavesWalkUpToTheTopAndStay) {
  std::vector<int> walk;
  std::uint8_t base = 48;
  // Each result is fed back as the next base, so the seventh step starts at 120 and must stay
  // there. The downward walk below goes on from that 120 and needs ten steps to reach 0; its
  // eleventh shows that 0 stays.
  for (int i = 0; i < 7; ++i) walk.push_back(base = shifted_typing(base, true));
  EXPECT_EQ(walk, (std::vector<int>{60, 72, 84, 96, 108, 120, 120}));
  walk.clear();
  for (int i = 0; i < 11; ++i) walk.push_back(base = shifted_typing(base, false));
  EXPECT_EQ(walk, (std::vector<int>{108, 96, 84, 72, 60, 48, 36, 24, 12, 0, 0}));
}

constexpr double P = PITCH;

// Wraps the target in an optional so that key rows compare directly with what hit() returns,
// beside the rows that expect nullopt.
std::optional<Target> key(int note) { return Target::key(static_cast<std::uint8_t>(note)); }

// With P about 110.08, C spans 70 to 178.08 and D starts at 180.08. C# is centred on that boundary
// and reaches P/4 to each side, 152.56 to 207.60. So x = 177 is C# at y 300 but C at y 500, and x
// = 179 falls in the gap once the black key has ended.
TEST(KeyboardTest, HitTable) {
  struct Case {
    int lowest;
    double x, y;
    std::optional<Target> want;
  };
  // NAN has to give nullopt: it compares false with every bound, so a test for being inside the
  // case cannot succeed for it. Points in the case that meet neither a button nor a key give
  // inside(), which keeps them distinct from points off the keyboard.
  const std::vector<Case> cases = {
      // Both button bounds are inclusive; just below is the case.
      {48, 290, 221, Target::octave_down()},
      {48, 326, 249, Target::octave_down()},
      {48, 254, 193, Target::octave_down()},
      {48, 290, 250, Target::inside()},
      {48, 327, 221, Target::inside()},
      {48, 720, 221, Target::octave_up()},
      {48, 756, 249, Target::octave_up()},
      {48, 757, 221, Target::inside()},
      // The C# covers C's upper right; below it the C is whole; then the
      // 2-unit gap between C and D.
      {48, 71, 300, key(48)},
      {48, 177, 300, key(49)},
      {48, 177, 500, key(48)},
      {48, 179, 500, Target::inside()},
      {48, 70 + P - 2.001, 500, key(48)},
      {48, 70 + P - 2, 500, Target::inside()},
      {48, 70 + P, 500, key(50)},
      // The band under a black key belongs to no key: at 480 the white keys
      // are still narrowed.
      {48, 200, 480, Target::inside()},
      {48, 200, 483.12, key(50)},
      {48, 200, 478.11, key(49)},
      {48, 200, 476, key(49)},
      // Above and below the keys.
      {48, 71, 275.9, Target::inside()},
      {48, 71, 602, Target::inside()},
      // The case's edges: left and top inside, right and bottom outside.
      {48, 24, 176, Target::inside()},
      {48, 2977.9, 619.9, Target::inside()},
      {48, 2978, 300, std::nullopt},
      {48, 300, 620, std::nullopt},
      {48, 23.9, 300, std::nullopt},
      {48, NAN, 300, std::nullopt},
      // The last key of 44 from C is a G: its right edge is not narrowed.
      {48, 70 + 25 * P + 60, 300, key(91)},
      {48, 70 + 25 * P - 1, 300, key(90)},
      // From 100 only 28 keys (100 to 127): the 17th white slot is G9, past
      // it nothing.
      {100, 70 + 16 * P + 60, 300, key(127)},
      {100, 70 + 16 * P + 60, 500, key(127)},
      {100, 70 + 17 * P + 10, 500, Target::inside()},
      {100, 70 + 17 * P, 300, Target::inside()},
      {100, 71, 300, key(100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lowest << " at " << c.x << ", " << c.y);
    EXPECT_EQ(hit(static_cast<std::uint8_t>(c.lowest), c.x, c.y), c.want);
  }
}

// Notes 48 to 91 hold 26 white keys, which fill all the slots from 70 to 2932; each white key ends
// 2 units before its slot does, hence the + 2 on the last right edge. That edge is compared with a
// tolerance because the pitch is not exact in binary.
TEST(KeyboardTest, KeysShownFromTheLowestNote) {
  const Keys from_c = keys_from(48);
  ASSERT_EQ(from_c.count, 44u);
  int whites = 0;
  for (const Key& k : from_c) whites += k.black ? 0 : 1;
  EXPECT_EQ(whites, 26);
  EXPECT_DOUBLE_EQ(from_c.at[0].left, 70);
  EXPECT_NEAR(from_c.at[43].right + 2, 2932, 1e-9);
  const Keys from_e7 = keys_from(100);
  ASSERT_EQ(from_e7.count, 28u);
  EXPECT_EQ(from_e7.at[27].note, 127);
  // The top note has no black neighbour above it to narrow for.
  EXPECT_EQ(from_e7.at[27].right_narrowed, from_e7.at[27].right);
  // A lowest note above 127 is allowed and shows no keys. The point where the first key would
  // stand then counts as the case.
  const Keys top = keys_from(255);
  EXPECT_EQ(top.count, 0u);
  EXPECT_EQ(hit(255, 71, 300), Target::inside());
}

// The name is the note modulo 12 and the octave is note / 12 - 1. Notes beyond the MIDI range
// follow the same rule: 255 is 21 × 12 + 3, hence D# in octave 20.
TEST(KeyboardTest, Labels) {
  EXPECT_EQ(label(0), "C-1");
  EXPECT_EQ(label(60), "C4");
  EXPECT_EQ(label(61), "C#4");
  EXPECT_EQ(label(127), "G9");
  EXPECT_EQ(label(255), "D#20");
}

TEST(KeyboardTest, Damage) {
  Scene a;
  a.lowest = 48;
  EXPECT_TRUE(damage(std::nullopt, std::nullopt).empty());
  EXPECT_TRUE(damage(a, a).empty());
  EXPECT_EQ(damage(std::nullopt, a), std::vector<Box>{CASE});
  EXPECT_EQ(damage(a, std::nullopt), std::vector<Box>{CASE});
  EXPECT_EQ(CASE, (Box{24, 176, 2978, 620}));

  // One bit gives exactly that key's extent: the first C# (49) stands on
  // the first white boundary, C#4 (61) on the eighth.
  for (const auto& [note, slot] : std::vector<std::pair<int, int>>{{49, 1}, {61, 8}}) {
    // For note 49 the boundary is at 180.08, so the extent runs from 180.08 - 27.52 - 8 = 144.56
    // to 180.08 + 27.52 + 12 = 219.60. Vertically it is 276 - 8 = 268 to 478.12 + 12 = 490.12.
    Scene one = a;
    one.pressed.set(static_cast<std::size_t>(note));
    const std::vector<Box> c_sharp = damage(a, one);
    ASSERT_EQ(c_sharp.size(), 1u) << note;
    EXPECT_DOUBLE_EQ(c_sharp[0].left, 70 + slot * P - P / 4 - 8) << note;
    EXPECT_DOUBLE_EQ(c_sharp[0].right, 70 + slot * P + P / 4 + 12) << note;
    EXPECT_DOUBLE_EQ(c_sharp[0].top, 268) << note;
    EXPECT_DOUBLE_EQ(c_sharp[0].bottom, 490.12) << note;
  }
  Scene one = a;
  one.pressed.set(61);
  const std::vector<Box> c_sharp = damage(a, one);

  // From 48 the shown notes end at 91, so 30 and 120 lie on either side of the keyboard. Their
  // bits differ between the scenes, yet no rectangle may result.
  Scene hidden = a;
  hidden.pressed.set(30);
  hidden.pressed.set(120);
  EXPECT_TRUE(damage(a, hidden).empty());

  // A released note needs redrawing just as a pressed one does: 61 goes up while 48 goes down, and
  // both extents are returned. C3 starts at 70, so its extent starts at 62.
  Scene two = one;
  two.pressed.set(48);
  two.pressed.reset(61);
  const std::vector<Box> both = damage(one, two);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_DOUBLE_EQ(both[0].left, 62);  // ascending: C3 first
  EXPECT_DOUBLE_EQ(both[1].left, c_sharp[0].left);

  // Each of these fields affects more than single keys, so a change in any one of them returns the
  // case alone, without extra key rectangles. The lambdas capture nothing, which lets them convert
  // to plain function pointers.
  for (auto change : std::vector<void (*)(Scene&)>{
           [](Scene& s) { s.hover = Target::octave_up(); }, [](Scene& s) { s.lowest = 60; },
           [](Scene& s) { s.typing_root = 60; }, [](Scene& s) { s.standalone = true; },
           [](Scene& s) { s.typing = true; }}) {
    Scene b = one;
    change(b);
    EXPECT_EQ(damage(one, b), std::vector<Box>{CASE});
  }
}

TEST(KeyboardTest, CropCopiesThePixels) {
  auto picture = *platform::raster::Pixmap::make(5, 4);
  // Each pixel stores its own coordinates in red and green, so a copied pixel tells where it came
  // from: (2, 1) of the part must be (3, 3) of the picture, the corner (1, 2) added.
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 5; ++x) picture.set(x, y, platform::raster::pixel(x, y, 0, 255));
  const auto part = crop(picture, 1, 2, 4, 4);
  ASSERT_EQ(part.width(), 3u);
  ASSERT_EQ(part.height(), 2u);
  EXPECT_EQ(part.at(0, 0), platform::raster::pixel(1, 2, 0, 255));
  EXPECT_EQ(part.at(2, 1), platform::raster::pixel(3, 3, 0, 255));
}

// The sizes take no scale: the materials depend on the look alone, which is why a renderer can
// keep them when it is rescaled.
TEST(KeyboardTest, MaterialsHaveTheirWorkingSizes) {
  const Materials m = Materials::with_look(look::Look::worn());
  EXPECT_EQ(m.white.width(), 171u);
  EXPECT_EQ(m.white.height(), 1385u);
  EXPECT_EQ(m.black.width(), 181u);
  EXPECT_EQ(m.black.height(), 1232u);
}

// Rounds up exactly as the renderer sizes its frame, so that a target and the frame have the same
// pixel grid: at 0.25 both are 751 × 156.
platform::raster::Pixmap lower_frame(double scale) {
  return *platform::raster::Pixmap::make(static_cast<std::uint32_t>(std::ceil(3002 * scale)),
                                         static_cast<std::uint32_t>(std::ceil(624 * scale)));
}

// Reaches far past every target used here, so the clip itself cuts nothing off and the picture
// sizes are the limit.
constexpr std::array<std::int32_t, 4> ALL{0, 0, 1 << 20, 1 << 20};

// Frame pixels of a frame-unit box.
struct PixelBox {
  std::uint32_t x0, y0, x1, y1;
  bool has(std::uint32_t x, std::uint32_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};
// Rounds outward so that a pixel the box only partly covers counts as inside. At scale 0.5 the
// extent of D3, 172.08 to 300.15, becomes pixels 86 to 151, right exclusive.
PixelBox pixels(const Box& b, double s) {
  return {static_cast<std::uint32_t>(std::floor(b.left * s)), static_cast<std::uint32_t>(std::floor(b.top * s)),
          static_cast<std::uint32_t>(std::ceil(b.right * s)), static_cast<std::uint32_t>(std::ceil(b.bottom * s))};
}

// The sum of the three colour bytes, 0 to 765, with alpha left out.
std::uint32_t brightness(std::uint32_t p) {
  return platform::raster::red_of(p) + platform::raster::green_of(p) + platform::raster::blue_of(p);
}

TEST(KeyboardRenderer, OneKeyRedrawsOnlyItsExtent) {
  for (const double s : {0.5, 1.0}) {
    SCOPED_TRACE(s);
    Renderer r(s);
    Scene scene;
    scene.lowest = 48;
    auto before = lower_frame(s);
    r.over(before, scene, ALL);
    EXPECT_EQ(r.counts().bases, 1u);
    Scene pressed = scene;
    // Only the pressed notes differ from the first scene, so the base must be reused and its count
    // stay at 1. D3's extent overlaps C# and D#, so redrawing it also has to bring back the parts
    // of those keys that lie within it.
    pressed.pressed.set(50);  // D3, between two black keys
    auto after = lower_frame(s);
    r.over(after, pressed, ALL);
    EXPECT_EQ(r.counts().bases, 1u);
    const std::vector<Box> rects = damage(scene, pressed);
    ASSERT_EQ(rects.size(), 1u);
    const PixelBox inside = pixels(rects[0], s);
    std::size_t changed = 0;
    for (std::uint32_t y = 0; y < after.height(); ++y) {
      for (std::uint32_t x = 0; x < after.width(); ++x) {
        if (after.at(x, y) == before.at(x, y)) continue;
        ++changed;
        ASSERT_TRUE(inside.has(x, y)) << x << ", " << y;
      }
    }
    // Without a minimum, a renderer that drew no change at all would pass the loop above.
    EXPECT_GT(changed, 100u);
    // The pressed key is darker in its middle.
    const Key d = keys_from(48).at[2];
    // The sample is taken at y = 560, below the black keys' end at 478.12, so it lies on the white
    // key itself.
    const auto px = static_cast<std::uint32_t>((d.left + d.right) / 2 * s);
    const auto py = static_cast<std::uint32_t>(560 * s);
    EXPECT_LT(brightness(after.at(px, py)), brightness(before.at(px, py)) * 3 / 4);
    // Releasing it gives the first frame back, byte for byte.
    auto again = lower_frame(s);
    // The same renderer draws the release over its kept frame, so any trace of the pressed key
    // left behind would show here.
    r.over(again, scene, ALL);
    for (std::uint32_t y = 0; y < again.height(); ++y)
      for (std::uint32_t x = 0; x < again.width(); ++x) ASSERT_EQ(again.at(x, y), before.at(x, y)) << x << ", " << y;
  }
}

TEST(KeyboardRenderer, EqualScaleAndLookRebuildNothing) {
  Renderer r(0.5);
  Scene scene;
  auto target = lower_frame(0.5);
  r.over(target, scene, ALL);
  // A copy, not a reference: counts() refers to the live counters, which the later calls would
  // change under the comparison.
  const Renderer::Counts first = r.counts();
  EXPECT_EQ(first.materials, 1u);
  EXPECT_EQ(first.keys, 1u);
  EXPECT_EQ(first.bases, 1u);
  // Neither call may drop a cache, and since the scene is the same as the last one drawn,
  // key_draws must not grow either.
  r.rescale(0.5);
  r.set_look(look::Look::worn());
  r.over(target, scene, ALL);
  EXPECT_EQ(r.counts().materials, 1u);
  EXPECT_EQ(r.counts().keys, 1u);
  EXPECT_EQ(r.counts().bases, 1u);
  EXPECT_EQ(r.counts().key_draws, first.key_draws);

  // Another scale keeps the materials and remakes the rest at its size.
  r.rescale(0.25);
  // The frame is resized by rescale() itself, before anything is drawn: 3002 × 0.25 = 750.5 gives
  // 751. The key pictures and the base are refilled only by the next over().
  EXPECT_EQ(r.frame().width(), 751u);
  EXPECT_EQ(r.frame().height(), 156u);
  auto small = lower_frame(0.25);
  r.over(small, scene, ALL);
  EXPECT_EQ(r.counts().materials, 1u);
  EXPECT_EQ(r.counts().keys, 2u);
  EXPECT_EQ(r.counts().bases, 2u);

  // Another look remakes the materials at once.
  r.set_look(look::Look::drawn());
  // Read before over() on purpose: set_look() makes the materials straight away, while the key
  // pictures and the base wait for the next drawing.
  EXPECT_EQ(r.counts().materials, 2u);
  r.over(small, scene, ALL);
  EXPECT_EQ(r.counts().keys, 3u);
  EXPECT_EQ(r.counts().bases, 3u);
}

// The frame a fresh renderer draws for `scene` at half scale.
platform::raster::Pixmap frame_of(const Scene& scene) {
  Renderer r(0.5);
  auto target = lower_frame(0.5);
  r.over(target, scene, ALL);
  // The renderer ends with this function and takes its frame with it, so the picture is cloned for
  // the caller.
  return *r.frame().clone();
}

// The pixels of two such frames inside a frame-unit box that differ.
std::size_t differing(const platform::raster::Pixmap& a, const platform::raster::Pixmap& b, const Box& where) {
  const double s = 0.5;
  const auto target = lower_frame(s);
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < target.height(); ++y) {
    for (std::uint32_t x = 0; x < target.width(); ++x) {
      // A difference outside the box adds a million, more than the 1501 × 312 pixels of the frame
      // could add from inside. A result of 0 therefore means that the frames are equal everywhere,
      // not just in the box.
      const bool inside = x >= where.left * s && x < where.right * s && y >= where.top * s && y < where.bottom * s;
      if (a.at(x, y) != b.at(x, y)) n += inside ? 1 : 1000000;
    }
  }
  return n;
}

// The hint needs both standalone and typing: with only one of them set, the whole frame must equal
// the plain one. The typing root appears in the hint, so another root must change pixels there.
TEST(KeyboardRenderer, TheHintAndTheHoveredButton) {
  const Box hint{1500, 190, 2150, 250};
  Scene plain;
  const auto plain_frame = frame_of(plain);
  Scene typing = plain;
  typing.standalone = typing.typing = true;
  const auto typing_frame = frame_of(typing);
  EXPECT_GT(differing(plain_frame, typing_frame, hint), 50u);
  Scene not_standalone = plain;
  not_standalone.typing = true;
  EXPECT_EQ(differing(plain_frame, frame_of(not_standalone), hint), 0u);
  Scene not_typing = plain;
  not_typing.standalone = true;
  EXPECT_EQ(differing(plain_frame, frame_of(not_typing), hint), 0u);
  Scene other_root = typing;
  other_root.typing_root = 72;
  EXPECT_GT(differing(typing_frame, frame_of(other_root), hint), 10u);
  // Hovering a button lights its border only.
  Scene hover_up = plain;
  hover_up.hover = Target::octave_up();
  // The box is the button's area with a margin of 4 units, enough to take in its border; the hit
  // area ends at 756 by 249.
  EXPECT_GT(differing(plain_frame, frame_of(hover_up), {680, 189, 760, 253}), 50u);
  Scene hover_down = plain;
  hover_down.hover = Target::octave_down();
  EXPECT_GT(differing(plain_frame, frame_of(hover_down), {250, 189, 330, 253}), 50u);
}

// The constructor and rescale() stop with the same message. EXPECT_DEATH runs its statement in a
// child process, so the loop goes on after each stop. NaN equals no scale, so rescale() cannot
// take it for the one already set.
TEST(KeyboardRenderer, AScaleThatIsNotAPositiveNumberStops) {
  for (const double s : {0.0, -1.0, double{NAN}, double{INFINITY}}) {
    EXPECT_DEATH(Renderer{s}, base::death_message("a strip-sized frame")) << s;
  }
  Renderer r(1);
  EXPECT_DEATH(r.rescale(NAN), base::death_message("a strip-sized frame"));
}

TEST(KeyboardRenderer, CompositesOnlyTheCaseWithinTheClip) {
  const double s = 0.25;
  Renderer r(s);
  Scene scene;
  auto target = lower_frame(s);
  target.fill(platform::raster::Color::from_rgba8(200, 10, 10));
  const std::uint32_t red = target.at(0, 0);
  // At 0.25 the case covers pixels 6 to 745 by 44 to 155, right and bottom exclusive. The points
  // (100, 120) and (500, 60) are inside it but beyond the clip at 400 × 100, so they must keep the
  // fill colour.
  r.over(target, scene, {0, 0, 400, 100});
  EXPECT_EQ(target.at(3, 60), red);      // left of the case
  EXPECT_EQ(target.at(100, 20), red);    // above it
  EXPECT_NE(target.at(100, 60), red);    // inside
  EXPECT_EQ(target.at(100, 120), red);   // below the clip
  EXPECT_EQ(target.at(500, 60), red);    // right of the clip
  // The frame's case is opaque: the composite is the frame's pixel.
  EXPECT_EQ(target.at(100, 60), r.frame().at(100, 60));
  // Every pixel of the case is laid over by integer source-over per byte,
  // the rounded corners' translucent ones too.
  auto under = lower_frame(s);
  // The colours vary from pixel to pixel so that a shifted or swapped read shows up, and the
  // half-transparent alpha makes the blend matter for the alpha byte too.
  for (std::uint32_t y = 0; y < under.height(); ++y)
    for (std::uint32_t x = 0; x < under.width(); ++x)
      under.set(x, y, platform::raster::pixel(static_cast<std::uint8_t>(x % 128), static_cast<std::uint8_t>(y),
                                              static_cast<std::uint8_t>((x * 7 + y) % 128), 128));
  auto blended = *under.clone();
  r.over(blended, scene, ALL);
  std::size_t translucent = 0;
  for (std::uint32_t y = 0; y < under.height(); ++y) {
    for (std::uint32_t x = 0; x < under.width(); ++x) {
      const bool in_case = x >= 6 && x < 745 && y >= 44 && y < 155;
      const std::uint32_t src = r.frame().at(x, y), dst = under.at(x, y);
      std::uint32_t want = dst;
      if (in_case) {
        want = 0;
        // The colours are premultiplied, so the source byte is added as it is and only the
        // destination is scaled, with 127 for rounding. For source alpha 200 over alpha 128: (128
        // × 55 + 127) / 255 = 28, giving 228. An opaque source has inv = 0 and replaces the pixel.
        const std::uint32_t inv = 255 - platform::raster::alpha_of(src);
        for (unsigned shift = 0; shift < 32; shift += 8) {
          want |= ((src >> shift & 0xFF) + ((dst >> shift & 0xFF) * inv + 127) / 255) << shift;
        }
        const std::uint8_t a = platform::raster::alpha_of(src);
        translucent += a > 0 && a < 255 ? 1 : 0;
      }
      ASSERT_EQ(blended.at(x, y), want) << x << ", " << y;
    }
  }
  // Makes sure that the loop met partly transparent pixels; opaque and empty ones alone would not
  // exercise the rounding of the blend.
  EXPECT_GT(translucent, 4u);
  // A target smaller than the frame is composited where they overlap.
  auto tiny = *platform::raster::Pixmap::make(50, 60);
  // The target ends at 50 × 60 while the case starts at (6, 44), so its last pixel is still within
  // the case and must be written without reaching past the target.
  r.over(tiny, scene, ALL);
  EXPECT_EQ(tiny.at(49, 59), r.frame().at(49, 59));
}

TEST(KeyboardRenderer, APacksKeyboardDrawingLiesBetweenTheCaseAndTheRest) {
  const auto drawing = wrenfold_skin_pack::svg::parse_at(
      wrenfold_skin_pack::testing::drawing("<rect width=\"100\" height=\"100\" fill=\"#00ff00\"/>"),
      wrenfold_skin_pack::Limits{}, std::nullopt);
  ASSERT_TRUE(drawing.has_value()) << drawing.error();
  // Starts from the worn look and changes what the pack brings, so it is no longer equal to the
  // current look and set_look() takes it up.
  look::Look pack = look::Look::worn();
  pack.id = "maker.keys";
  pack.content_hash = 7;
  pack.keyboard_art = *drawing;
  const double s = 0.25;
  Renderer r(s);
  r.set_look(pack);
  Scene scene;
  auto target = lower_frame(s);
  r.over(target, scene, ALL);
  const auto& f = r.frame();
  // The drawing covers the case (green at its corner, inside the rounding).
  EXPECT_EQ(f.at(static_cast<std::uint32_t>(30 * s), static_cast<std::uint32_t>(250 * s)),
            platform::raster::pixel(0, 255, 0, 255));
  // The buttons and the key bed are drawn over it.
  EXPECT_NE(f.at(static_cast<std::uint32_t>(290 * s), static_cast<std::uint32_t>(200 * s)),
            platform::raster::pixel(0, 255, 0, 255));
  // x = 63 lies left of the first key, which starts at 70, so this pixel shows the key bed and not
  // a key.
  EXPECT_NE(f.at(static_cast<std::uint32_t>(63 * s), static_cast<std::uint32_t>(600 * s)),
            platform::raster::pixel(0, 255, 0, 255));
  // Outside the case nothing.
  EXPECT_EQ(f.at(2, 2), 0u);
  zl58_panel::testing::expect_golden_png("keyboard_pack.png", f);
}

// The pressed notes cover the first key, the last key, a lone black key and the neighbours 66 and
// 67, whose extents overlap. The same renderer then draws at another scale and lowest note, so
// nothing of the first picture may remain in the second.
TEST(KeyboardRenderer, Golden) {
  Renderer r(0.25);
  Scene scene;
  scene.lowest = 48;
  scene.pressed.set(48);
  scene.pressed.set(61);
  scene.pressed.set(66);
  scene.pressed.set(67);
  scene.pressed.set(91);
  scene.hover = Target::octave_up();
  scene.standalone = true;
  scene.typing = true;
  scene.typing_root = 60;
  auto target = lower_frame(0.25);
  r.over(target, scene, ALL);
  zl58_panel::testing::expect_golden_png("keyboard.png", r.frame());
  Scene high;
  high.lowest = 100;
  high.pressed.set(127);
  r.rescale(0.5);
  auto big = lower_frame(0.5);
  r.over(big, high, ALL);
  // At scale 0.5 the case starts at row 88, so starting the cut at row 80 leaves out most of the
  // empty area above it.
  zl58_panel::testing::expect_golden_png("keyboard_high.png", *r.frame().cut(0, 80, 1501, 232));
}

}  // namespace
}  // namespace zl58_panel::keyboard
