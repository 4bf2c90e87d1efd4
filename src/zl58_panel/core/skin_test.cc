/*
 * Checks the built-in pictures, their lifting, a pack's replacements, the cache of resized copies
 * and the shelf shared between threads. Small helpers build pack sources in memory and decode a
 * slot plainly, and `same_pixels` then compares a result with that plain decoding pixel by pixel.
 * Where a picture must be kept rather than made again, the tests compare addresses instead of
 * pixels. The shelf tests each build their own `PictureShelf`, so nothing decoded in one test is
 * already there in another.
 */
#include "zl58_panel/core/skin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "platform/raster/pixmap_testing.h"
#include "wrenfold_skin_pack/svg/svg_testing.h"

namespace zl58_panel::skin {
namespace {

using platform::raster::Pixmap;
using platform::raster::pixel;
using platform::raster::testing::filled;

// The span only looks at the text's memory, so the text must outlive it.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A drawing of width × height units filled with one colour.
std::shared_ptr<const wrenfold_skin_pack::svg::Drawing> filled_drawing(std::string_view width, std::string_view height,
                                                                       std::string_view fill) {
  // The rectangle covers the whole drawing, so any transparent pixel in a later rendering comes
  // from how it was placed.
  const std::string text = wrenfold_skin_pack::testing::drawing(
      "<rect x=\"0\" y=\"0\" width=\"" + std::string(width) + "\" height=\"" + std::string(height) +
          "\" fill=\"" + std::string(fill) + "\"/>",
      width, height);
  auto parsed = wrenfold_skin_pack::svg::parse_at(text, wrenfold_skin_pack::Limits{}, 800);
  // The message is evaluated only when the check fails, so `error()` is not called on a successful
  // parse. A failure yields null, which callers must test before they dereference the drawing.
  EXPECT_TRUE(parsed.has_value()) << parsed.error();
  return parsed ? *parsed : nullptr;
}

// The bytes are taken as they are, without decoding, so a test can also pass ones that are no PNG.
Source png_source(std::vector<std::uint8_t> png) {
  return Source{Source::Png{std::make_shared<const std::vector<std::uint8_t>>(std::move(png))}};
}

// Copies the bytes to new memory: equal content at another address than the built-in picture. The
// name must be a slot, as the optional is dereferenced unchecked.
std::vector<std::uint8_t> official_bytes(std::string_view slot) {
  const auto found = *official_picture(slot);
  return {found.begin(), found.end()};
}

bool same_pixels(const Pixmap& a, const Pixmap& b) {
  // Sizes are compared first, since the loops below use a's bounds to read b as well.
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (std::uint32_t y = 0; y < a.height(); ++y) {
    for (std::uint32_t x = 0; x < a.width(); ++x) {
      if (a.at(x, y) != b.at(x, y)) return false;
    }
  }
  return true;
}

// Both results are dereferenced unchecked, so the name must be a slot whose PNG decodes.
Pixmap decoded(std::string_view slot) { return *Pixmap::decode_png(*official_picture(slot)); }

struct SlotShape {
  std::string_view name;
  std::uint32_t width, height;
  // True expects PNG colour type 6 (RGB with alpha), false type 2 (RGB alone).
  bool alpha;
};

// The order matters: row i is compared with entry i of `official_pictures`, names included.
constexpr SlotShape SLOTS[SLOT_COUNT] = {
    {"face", 1254, 1065, false},        {"knob-big", 800, 800, true},          {"knob-small", 640, 640, true},
    {"actuator", 214, 384, true},       {"screw", 256, 256, true},             {"strip-face", 1254, 1065, false},
    {"strip-actuator", 214, 384, true}, {"strip-button", 256, 255, true},      {"strip-glass", 900, 507, false},
    {"drawer-button", 256, 255, true},  {"drawer-glass", 900, 507, false},     {"white-key", 1024, 1536, true},
    {"black-key", 1176, 1337, true},    {"ultra-floor", 300, 300, true},       {"coil-lens-off", 300, 300, true},
    {"coil-lens-on", 300, 300, true},   {"coil-bezel-off", 300, 300, true},    {"coil-bezel-on", 300, 300, true},
    {"reactor-lens-off", 300, 300, true}, {"reactor-lens-on", 300, 300, true}, {"reactor-bezel-off", 300, 300, true},
    {"reactor-bezel-on", 300, 300, true}, {"potato-off", 300, 300, true},      {"potato-on", 300, 300, true},
};

TEST(OfficialPictures, EverySlotHasItsSizeAndColourTypeAndDecodes) {
  const auto pictures = official_pictures();
  for (std::size_t i = 0; i < SLOT_COUNT; ++i) {
    SCOPED_TRACE(SLOTS[i].name);
    EXPECT_EQ(pictures[i].name, SLOTS[i].name);
    const auto png = bytes(pictures[i].bytes);
    // The checks below index up to byte 28, so the test must stop here for anything shorter.
    ASSERT_GT(png.size(), 28u);
    EXPECT_EQ(png_size(png), std::make_pair(SLOTS[i].width, SLOTS[i].height));
    // In a PNG the 8-byte signature and the IHDR chunk's length and type fill bytes 0 to 15. Width
    // and height follow at 16 and 20, then bit depth at 24, colour type at 25 and interlace at 28.
    EXPECT_EQ(png[24], 8) << "bit depth";
    EXPECT_EQ(png[25], SLOTS[i].alpha ? 6 : 2) << "colour type";
    EXPECT_EQ(png[28], 0) << "interlace";
    const auto picture = Pixmap::decode_png(png);
    ASSERT_TRUE(picture.has_value()) << picture.error();
    EXPECT_EQ(picture->width(), SLOTS[i].width);
  }
}

TEST(OfficialPictures, FourSharedPairsAndTwentyDistinctPictures) {
  const auto same = [](std::string_view a, std::string_view b) {
    // Compares addresses, not content. The shelf files its entries by address, so slots that share
    // bytes also share one decoded picture there.
    return official_picture(a)->data() == official_picture(b)->data();
  };
  EXPECT_TRUE(same("strip-face", "face"));
  EXPECT_TRUE(same("strip-actuator", "actuator"));
  EXPECT_TRUE(same("drawer-button", "strip-button"));
  EXPECT_TRUE(same("drawer-glass", "strip-glass"));
  std::set<std::string_view> distinct;
  // A set of string views compares content, so equal pictures stored twice would count once. The
  // 24 slots less the 4 shared ones must leave 20.
  for (const auto& picture : official_pictures()) distinct.insert(picture.bytes);
  EXPECT_EQ(distinct.size(), 20u);
  EXPECT_FALSE(official_picture("no-such-slot").has_value());
}

TEST(PngSize, ReadsTheHeaderNumbersAndZeroForCutOnes) {
  std::vector<std::uint8_t> header(24, 0);
  // 0x04E6 is 4 × 256 + 230 = 1254.
  header[16] = 0x00, header[17] = 0x00, header[18] = 0x04, header[19] = 0xE6;  // 1254
  header[20] = 0x01, header[21] = 0x02, header[22] = 0x03, header[23] = 0x04;
  EXPECT_EQ(png_size(header), std::make_pair(1254u, 0x01020304u));
  // With 23 bytes only the height loses its last byte, so the width is still read; with 19 the
  // width is cut too and both are 0.
  EXPECT_EQ(png_size(std::span(header).first(23)), std::make_pair(1254u, 0u));
  EXPECT_EQ(png_size(std::span(header).first(19)), std::make_pair(0u, 0u));
}

TEST(Lifted, BrightensOpaqueGreys) {
  Pixmap p = *Pixmap::make(4, 1);
  // For 128, 255 × (128 ÷ 255)^0.65 is about 162.9, so 163; for 64 it is about 103.8, so 104. The
  // ends 0 and 255 map to themselves.
  const std::uint8_t greys[4] = {128, 64, 0, 255};
  for (std::uint32_t x = 0; x < 4; ++x) p.set(x, 0, pixel(greys[x], greys[x], greys[x], 255));
  const Pixmap out = lifted(std::move(p));
  const std::uint8_t want[4] = {163, 104, 0, 255};
  for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(out.at(x, 0), pixel(want[x], want[x], want[x], 255)) << x;
}

TEST(Lifted, UnpremultipliesTranslucentPixelsAndPremultipliesAgain) {
  // Red 50 at alpha 128 is straight 50 / (128 / 255) + 0.5 = 100.1 → 100;
  // green 0 stays 0; blue 128 is straight 255.5 → 255.
  Pixmap p = *Pixmap::make(2, 1);
  p.set(0, 0, pixel(50, 0, 128, 128));
  // A fully transparent pixel has no straight colour to recover, as that would divide by an alpha
  // of 0; it must stay 0.
  p.set(1, 0, pixel(0, 0, 0, 0));
  const Pixmap out = lifted(std::move(p));
  // Straight red 100 lifts to 139, and (139 × 128 + 127) ÷ 255 in whole numbers gives 70. Blue, at
  // straight 255, cannot get brighter and returns to 128.
  const auto lift = [](int c) { return static_cast<int>(std::lround(255.0 * std::pow(c / 255.0, 0.65))); };
  const auto premultiply = [](int t) { return static_cast<std::uint8_t>((t * 128 + 127) / 255); };
  EXPECT_EQ(out.at(0, 0), pixel(premultiply(lift(100)), 0, 128, 128));
  EXPECT_EQ(out.at(1, 0), 0u);
}

TEST(Picture, ThePacksPictureOrTheBuiltInOne) {
  const auto red = filled(10, 6, pixel(255, 0, 0, 255)).encode_png();
  ASSERT_TRUE(red.has_value());
  // One entry decodes and one does not, so the same map serves both the replacement and the
  // fallback.
  const Slots slots{{"strip-glass", png_source(*red)}, {"white-key", png_source({1, 2, 3})}};
  const auto official = *official_picture("strip-glass");
  const Pixmap own = picture(slots, "strip-glass", official);
  // A pack PNG keeps its own 10 × 6 size and is not stretched to the slot's 900 × 507.
  EXPECT_EQ(own.width(), 10u);
  EXPECT_EQ(own.at(3, 3), pixel(255, 0, 0, 255));
  // No entry, or bytes that do not decode: the built-in picture.
  EXPECT_TRUE(same_pixels(picture(Slots{}, "strip-glass", official), decoded("strip-glass")));
  EXPECT_TRUE(same_pixels(picture(slots, "white-key", *official_picture("white-key")), decoded("white-key")));
}

TEST(Pictures, WithoutPackPicturesTheKnobsAreLifted) {
  const Pictures p = Pictures::load_with(Slots{});
  EXPECT_TRUE(same_pixels(p.face, decoded("face")));
  EXPECT_TRUE(same_pixels(p.knob_big, lifted(decoded("knob-big"))));
  EXPECT_TRUE(same_pixels(p.knob_small, lifted(decoded("knob-small"))));
  // Shows that lifting changes this picture; otherwise the two checks above would also pass with
  // knobs left as decoded.
  EXPECT_FALSE(same_pixels(p.knob_small, decoded("knob-small")));
  EXPECT_TRUE(same_pixels(p.actuator, decoded("actuator")));
  EXPECT_TRUE(same_pixels(p.plain_screw, decoded("screw")));
  ASSERT_EQ(p.quality.size(), 11u);
  for (std::size_t i = 0; i < p.quality.size(); ++i) {
    // The QUALITY parts must be numbered without a gap from 3, so that i from 0 to 10 gives parts
    // 3 to 13 in slot order.
    const auto part = static_cast<art::Part>(i + 3);
    EXPECT_EQ(p.quality[i].first, part);
    EXPECT_TRUE(same_pixels(p.quality[i].second, decoded(art::slot(part)))) << art::slot(part);
  }
  EXPECT_TRUE(p.cache.empty());
  EXPECT_FALSE(p.sized_screw.has_value());
}

TEST(Pictures, APackPngIsLiftedOnlyWhenItIsTheBuiltInPicture) {
  const auto grey = filled(5, 7, pixel(128, 128, 128, 255)).encode_png();
  // The knob-small bytes are a copy, so the built-in picture has to be recognised by its content,
  // not its address. The grey knob-big differs and must keep 128, where lifting would give 163.
  const Slots slots{{"knob-small", png_source(official_bytes("knob-small"))}, {"knob-big", png_source(*grey)},
                    {"actuator", png_source(*grey)}};
  const Pictures p = Pictures::load_with(slots);
  EXPECT_TRUE(same_pixels(p.knob_small, lifted(decoded("knob-small"))));
  ASSERT_EQ(p.knob_big.width(), 5u);
  EXPECT_EQ(p.knob_big.at(2, 2), pixel(128, 128, 128, 255));
  EXPECT_EQ(p.actuator.height(), 7u);
}

TEST(DrawAt, StretchesTheDrawingOverThePixmap) {
  const auto wide = filled_drawing("100", "25", "#ff0000");
  ASSERT_NE(wide, nullptr);
  // 100 × 25 units onto 40 × 40 pixels scales by 0.4 across and 1.6 down. Kept in proportion the
  // drawing would be only 10 pixels high and could not cover both probed corners.
  const auto drawn = draw_at(*wide, 40, 40);
  ASSERT_TRUE(drawn.has_value());
  EXPECT_EQ(drawn->width(), 40u);
  EXPECT_EQ(drawn->at(1, 1), pixel(255, 0, 0, 255));
  EXPECT_EQ(drawn->at(38, 38), pixel(255, 0, 0, 255));
  EXPECT_FALSE(draw_at(*wide, 0, 40).has_value());
  EXPECT_FALSE(draw_at(*wide, 40, 0).has_value());
}

TEST(Pictures, APackSvgIsDrawnAtTheSlotsSizeAndNotLifted) {
  // #808080 is 128 in each channel, which lifting would turn into 163, so the pixel checks below
  // also show that a pack drawing is left unlifted.
  const auto drawing = filled_drawing("30", "90", "#808080");
  ASSERT_NE(drawing, nullptr);
  const Slots slots{{"knob-big", Source{Source::Svg{drawing}}}};
  const Pictures p = Pictures::load_with(slots);
  ASSERT_EQ(p.knob_big.width(), 800u);
  ASSERT_EQ(p.knob_big.height(), 800u);
  // The two probes lie near opposite corners: a 30 × 90 drawing kept in proportion would be only
  // about 267 pixels wide on the 800-pixel square.
  EXPECT_EQ(p.knob_big.at(2, 2), pixel(128, 128, 128, 255));
  EXPECT_EQ(p.knob_big.at(797, 797), pixel(128, 128, 128, 255));
  // The strip's slots take drawings the same way, at their built-in size.
  const Pixmap glass = picture(Slots{{"strip-glass", Source{Source::Svg{drawing}}}}, "strip-glass",
                               *official_picture("strip-glass"));
  EXPECT_EQ(glass.width(), 900u);
  EXPECT_EQ(glass.height(), 507u);
}

TEST(Pictures, APackPngThatDoesNotDecodeFallsBack) {
  // One source stops inside the PNG signature and the other is empty; neither may fail the
  // loading.
  const Slots slots{{"actuator", png_source({0x89, 'P', 'N', 'G'})}, {"knob-big", png_source({})}};
  const Pictures p = Pictures::load_with(slots);
  EXPECT_TRUE(same_pixels(p.actuator, decoded("actuator")));
  // The fallback is the built-in knob, so it is lifted just as it is without a pack.
  EXPECT_TRUE(same_pixels(p.knob_big, lifted(decoded("knob-big"))));
}

TEST(Pictures, ResizedCopiesAreCachedAndTheOldestEvicted) {
  const auto grey = filled(8, 8, pixel(90, 90, 90, 255)).encode_png();
  Pictures p = Pictures::load_with(Slots{{"actuator", png_source(*grey)}});
  const Pixmap* first = &p.part(art::Part::Actuator, 1, 1);
  // An equal address shows that the second call found the cached copy instead of resizing again.
  EXPECT_EQ(&p.part(art::Part::Actuator, 1, 1), first);
  // These 24 widths make 25 copies with the 1 × 1 one, one more than the cache holds, so the last
  // of them pushes out the oldest. `first` must not be dereferenced after that.
  for (std::uint32_t w = 2; w <= 25; ++w) {
    const Pixmap& sized = p.part(art::Part::Actuator, w, 3);
    EXPECT_EQ(sized.width(), w);
  }
  ASSERT_EQ(p.cache.size(), Pictures::CACHE_ENTRIES);
  EXPECT_EQ(p.cache.front().width, 2u);
  // The first size was evicted: asking again resizes it anew, at the back.
  const Pixmap& again = p.part(art::Part::Actuator, 1, 1);
  EXPECT_EQ(again.width(), 1u);
  EXPECT_EQ(&again, &p.cache.back().picture);
  // Adding the 1 × 1 copy again to a full cache evicts width 2, which leaves width 3 as the
  // oldest.
  EXPECT_EQ(p.cache.front().width, 3u);
}

TEST(Pictures, SizeZeroIsServedAsOnePixelAndFoundAgain) {
  Pictures p = Pictures::load_with(Slots{});
  const Pixmap& tiny = p.part(art::Part::PotatoOn, 0, 0);
  EXPECT_EQ(tiny.width(), 1u);
  EXPECT_EQ(tiny.height(), 1u);
  // The zero must become 1 before the cache is searched and filled; otherwise a request for 0
  // would never match its stored copy.
  EXPECT_EQ(&p.part(art::Part::PotatoOn, 1, 1), &tiny);
  EXPECT_EQ(p.cache.size(), 1u);
  const Pixmap& knob = p.part(art::Part::KnobBig, 40, 40);
  EXPECT_EQ(knob.width(), 40u);
  EXPECT_EQ(p.cache.size(), 2u);
}

TEST(Pictures, ForgetScaleKeepsTheDecodedPicturesAndTheSizedScrew) {
  Pictures p = Pictures::load_with(Slots{});
  // Only one sized screw is held, so the request for 24 below replaces this one.
  EXPECT_EQ(p.screw(0).width(), 1u);
  const Pixmap& screw = p.screw(24);
  EXPECT_EQ(screw.width(), 24u);
  EXPECT_EQ(&p.screw(24), &screw);
  p.part(art::Part::KnobSmall, 30, 30);
  p.forget_scale();
  EXPECT_TRUE(p.cache.empty());
  ASSERT_TRUE(p.sized_screw.has_value());
  EXPECT_EQ(p.sized_screw->size, 24u);
  // The same address after `forget_scale` shows that the screw was neither dropped nor resized
  // again.
  EXPECT_EQ(&p.screw(24), &screw);
  EXPECT_EQ(p.face.width(), 1254u);
}

// ---- the shelf of decoded built-in pictures

std::span<const std::uint8_t> bytes_of(const wrenfold_skin_pack::OfficialPicture& p) {
  // Keeps the address of the built-in bytes, which the shelf uses as its key; a copy would be
  // decoded as another picture.
  return {reinterpret_cast<const std::uint8_t*>(p.bytes.data()), p.bytes.size()};
}

// Whatever the number of threads that prepare the shelf, every picture on
// it is the plain decoding of its bytes (the knobs lifted as asked), and
// the shelf hands out that one picture from then on.
TEST(PictureShelf, PreparedOnAnyNumberOfThreadsHoldsThePlainDecodings) {
  // From the calling thread alone up to 64, more than there are pictures, so some threads may find
  // no work left.
  for (const unsigned threads : {1u, 2u, 3u, 8u, 64u}) {
    // A fresh shelf for each count, as a prepared one would leave the threads nothing to decode.
    PictureShelf shelf;
    EXPECT_FALSE(shelf.prepared());
    shelf.prepare(threads);
    EXPECT_TRUE(shelf.prepared()) << threads << " threads";
    for (const auto& official : official_pictures()) {
      const auto bytes = bytes_of(official);
      auto plain = Pixmap::decode_png(bytes);
      ASSERT_TRUE(plain) << official.name;
      // A picture that preparing leaves out, such as a keyboard key, is decoded by this call.
      const Pixmap& kept = shelf.get(bytes);
      EXPECT_TRUE(same_pixels(kept, *plain)) << official.name << " on " << threads << " threads";
      EXPECT_EQ(&shelf.get(bytes), &kept);
      // `lifted` consumes its argument, so it gets a copy. On the shelf the lifted and the plain
      // picture are separate entries, and asking for one does not alter the other.
      auto lift_copy = plain->clone();
      ASSERT_TRUE(lift_copy);
      EXPECT_TRUE(same_pixels(shelf.get(bytes, true), lifted(std::move(*lift_copy)))) << official.name;
    }
  }
}

// Pictures asked for while others decode the shelf beside: each is the one
// decoded picture, whole, and the shelf is complete once they are done.
TEST(PictureShelf, PicturesAskedForWhileTheShelfIsPreparedBesideAreWhole) {
  for (const unsigned threads : {0u, 1u, 4u}) {
    PictureShelf shelf;
    const Pixmap* face = nullptr;
    {
      // The inner block ends this object's life and so joins its threads before `prepared` is
      // checked. `face` remains usable afterwards because it belongs to the shelf.
      const PictureShelf::Preparing beside = shelf.prepare_beside(threads);
      face = &shelf.get(*official_picture("face"));
    }
    auto plain = Pixmap::decode_png(*official_picture("face"));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(same_pixels(*face, *plain));
    // With 0 threads nothing is prepared beside, and the single `get` for the face does not
    // complete the shelf.
    EXPECT_EQ(shelf.prepared(), threads > 0) << threads << " threads";
  }
}

// Threads that ask for the same pictures at once each get the one decoded
// picture, whole.
TEST(PictureShelf, ThreadsAskingAtOnceShareOneDecoding) {
  PictureShelf shelf;
  const auto face = *official_picture("face");
  const auto knob = *official_picture("knob-big");
  std::vector<const Pixmap*> faces(6), knobs(6);
  {
    // Leaving this block joins all the askers, so the vectors are completely written before they
    // are read below.
    std::vector<std::jthread> askers;
    for (std::size_t i = 0; i < faces.size(); ++i) {
      // Each thread writes only its own element i of vectors sized beforehand, so these writes
      // need no lock; `i` is captured by value because the loop goes on changing it.
      askers.emplace_back([&, i] {
        knobs[i] = &shelf.get(knob, true);
        faces[i] = &shelf.get(face);
      });
    }
  }
  auto plain = Pixmap::decode_png(face);
  ASSERT_TRUE(plain);
  for (std::size_t i = 0; i < faces.size(); ++i) {
    EXPECT_EQ(faces[i], faces[0]);
    EXPECT_EQ(knobs[i], knobs[0]);
  }
  EXPECT_TRUE(same_pixels(*faces[0], *plain));
}

}  // namespace
}  // namespace zl58_panel::skin
