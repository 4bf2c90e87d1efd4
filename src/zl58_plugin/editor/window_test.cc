/*
 * Tests the pixel copying, the surface's state and a real X window, from the inside out. The Fill
 * and FillDamage tests compare buffers with `expected`, a reference worked out pixel by pixel. The
 * SurfaceTest cases run a Surface over a fake presenter and read the recorded calls and switch
 * failures on through the shared `calls_`. The last test opens a window on a test display and
 * reads its pixels back from the X server.
 */
#include "zl58_plugin/editor/window.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/wait_testing.h"
#include "platform/window/x11_testing.h"
#include "zl58_plugin/editor/window_testing.h"

namespace zl58_plugin::editor::window {
namespace {

// A picture whose pixel at (x, y) is `base` + 0x100 × y + x, with alpha 0x40
// (to see that it is dropped) and `pad` unused pixels at each row's end.
struct TestPicture {
  std::vector<std::uint32_t> pixels;
  Picture view;
  // The padding makes the stride differ from the width, so code that mixed them up would pick up
  // 0xDEADBEEF or shifted pixels. With width 50, pad 3 and base 0x100000, the pixel at (2, 1) sits
  // at index 55 and holds 0x40100102.
  TestPicture(std::uint32_t width, std::uint32_t height, std::uint32_t base, std::uint32_t pad = 3)
      : pixels(static_cast<std::size_t>(width + pad) * height, 0xDEADBEEF) {
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) pixels[y * (width + pad) + x] = 0x40000000u | (base + 0x100 * y + x);
    view = Picture{pixels.data(), width, height, width + pad};
  }
};

// What the buffer should hold at (x, y) for these pictures.
std::uint32_t expected(const Picture& upper, const Picture& lower, std::uint32_t x, std::uint32_t y) {
  // Does without `source_row` and `copy_span`, so a mistake in either shows up as a difference.
  // For a 30-row upper and an 8-row lower picture, y = 39 gives min(9, 7) = row 7.
  const Picture* p = &upper;
  std::uint32_t r = y;
  if (y >= upper.height) {
    if (lower.height == 0) return BACKGROUND;
    p = &lower;
    r = std::min(y - upper.height, lower.height - 1);
  }
  return x < p->width ? shown(row(*p, r)[x]) : BACKGROUND;
}

constexpr std::uint32_t W = 64;
constexpr std::uint32_t H = 40;
// Its alpha is 0x12, while copied pixels and the background have 0xFF, so it cannot be mistaken
// for written output.
constexpr std::uint32_t UNTOUCHED = 0x12345678;

TEST(Fill, ConvertsPixelsAndWritesTheBackgroundPastThePictures) {
  EXPECT_EQ(shown(0x00123456), 0xFF123456u);
  EXPECT_EQ(shown(0x80FFFFFF), 0xFFFFFFFFu);
  // The face 50 wide and 30 tall, the lower area 40 wide and 8 tall: the
  // window is 2 rows taller than both and wider than either.
  const TestPicture face(50, 30, 0x100000), lower(40, 8, 0x200000);
  std::vector<std::uint32_t> buffer(W * H, UNTOUCHED);
  fill(buffer, W, H, face.view, lower.view);
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x)
      ASSERT_EQ(buffer[y * W + x], expected(face.view, lower.view, x, y)) << x << "," << y;
  // The two extra rows repeat the lower picture's last row.
  EXPECT_EQ(buffer[39 * W + 5], shown(row(lower.view, 7)[5]));
  EXPECT_EQ(buffer[38 * W + 5], buffer[37 * W + 5]);
  // Column 55 lies past the face's 50 columns but inside the window's 64.
  EXPECT_EQ(buffer[10 * W + 55], BACKGROUND);
}

TEST(Fill, AnEmptyLowerPictureLeavesTheBackgroundBelowTheFace) {
  const TestPicture face(W, 30, 0x100000);
  // The width is not zero, which shows that the height alone decides whether there is a last row
  // to repeat.
  const Picture empty{nullptr, W, 0, W};
  EXPECT_EQ(source_row(face.view, empty, 30).pixels, nullptr);
  std::vector<std::uint32_t> buffer(W * H, UNTOUCHED);
  fill(buffer, W, H, face.view, empty);
  EXPECT_EQ(buffer[29 * W + 3], shown(row(face.view, 29)[3]));
  for (std::uint32_t y = 30; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) ASSERT_EQ(buffer[y * W + x], BACKGROUND) << x << "," << y;

  // Damage there too, and with no pictures at all.
  std::vector<Rect> rects;
  std::vector<std::uint32_t> partial(W * H, UNTOUCHED);
  // Crosses the face's lower edge at row 30: row 25 comes from the face and row 34 is background.
  const Damage below[] = {{0, 25, 10, 35}};
  fill_damage(partial, W, H, face.view, empty, below, rects);
  EXPECT_EQ(partial[34 * W + 9], BACKGROUND);
  EXPECT_EQ(partial[25 * W + 9], shown(row(face.view, 25)[9]));
  const Picture none{};
  fill(partial, W, H, none, none);
  EXPECT_EQ(partial[0], BACKGROUND);
}

TEST(FillDamage, ClampsSkipsAndCopiesEachRectangle) {
  const TestPicture face(50, 30, 0x100000), lower(40, 8, 0x200000);
  struct Case {
    const char* name;
    std::vector<Damage> damage;
    std::vector<Rect> shown;
  };
  // Expected rectangles are x, y, width and height, while damage is left, top, right and bottom.
  // So {60, 35, 100, 100} clamps to right 64 and bottom 40 and is shown as {60, 35, 4, 5}. {0, 40,
  // 10, 50} begins exactly at the exclusive bottom edge and vanishes.
  const Case cases[] = {
      {"clamped at the top left", {{-10, -10, 20, 20}}, {{0, 0, 20, 20}}},
      {"clamped at the bottom right", {{60, 35, 100, 100}}, {{60, 35, 4, 5}}},
      {"entirely outside", {{70, 0, 90, 10}, {-30, -30, -5, -5}, {0, 40, 10, 50}}, {}},
      {"empty", {{10, 10, 10, 20}, {10, 20, 30, 20}, {30, 10, 20, 20}}, {}},
      {"past the face's right edge", {{45, 5, 60, 12}}, {{45, 5, 15, 7}}},
      {"across the face and the lower area", {{0, 25, 64, 40}}, {{0, 25, 64, 15}}},
      {"overlapping, both shown in order", {{5, 5, 25, 25}, {15, 15, 35, 35}}, {{5, 5, 20, 20}, {15, 15, 20, 20}}},
      {"an empty list", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> buffer(W * H, UNTOUCHED);
    std::vector<Rect> rects = {{1, 2, 3, 4}};  // emptied first
    fill_damage(buffer, W, H, face.view, lower.view, c.damage, rects);
    EXPECT_EQ(rects, c.shown);
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = 0; x < W; ++x) {
        // Checks both directions: pixels in a shown rectangle match the reference, and those
        // outside still hold UNTOUCHED, so a write beyond the damage fails too.
        bool inside = false;
        for (const Rect& r : c.shown) inside |= x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        ASSERT_EQ(buffer[y * W + x], inside ? expected(face.view, lower.view, x, y) : UNTOUCHED) << x << "," << y;
      }
  }
}

using testing::Calls;
using testing::FakePresenter;

// The fake presenter works on the fixture's `calls_`, so a test can still read the record after
// the surface has dropped the presenter. The two pictures together are 40 rows tall, exactly H.
class SurfaceTest : public ::testing::Test {
 protected:
  Surface make(std::uint32_t w = W, std::uint32_t h = H) {
    return Surface(std::make_unique<FakePresenter>(calls_), w, h);
  }
  void present(Surface& s, bool partial) {
    const std::optional<std::span<const Damage>> damage =
        partial ? std::optional<std::span<const Damage>>(damage_) : std::nullopt;
    s.present(face_.view, lower_.view, damage, W, H);
  }

  Calls calls_;
  TestPicture face_{W, 30, 0x100000};
  TestPicture lower_{W, 10, 0x200000};
  std::vector<Damage> damage_ = {{0, 0, 8, 8}};
};

TEST_F(SurfaceTest, PartialOnlyAfterASuccessfulPresentationAndNotAfterAResize) {
  Surface s = make();
  EXPECT_EQ(calls_.resizes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{W, H}}));
  EXPECT_FALSE(s.presented());
  // Damage is passed but ignored, because nothing has been presented yet.
  present(s, true);  // the first is whole
  EXPECT_EQ(calls_.whole, 1);
  EXPECT_TRUE(s.presented());
  present(s, true);
  ASSERT_EQ(calls_.partial.size(), 1u);
  EXPECT_EQ(calls_.partial[0], (std::vector<Rect>{{0, 0, 8, 8}}));
  present(s, false);
  EXPECT_EQ(calls_.whole, 2);

  // Even an unchanged size clears the flag, so the damage given next is ignored and the count of
  // whole shows rises to 3.
  s.resize(W, H);
  EXPECT_FALSE(s.presented());
  present(s, true);
  EXPECT_EQ(calls_.whole, 3);
  // An empty list differs from no damage: it stays a partial presentation with no rectangles,
  // where `nullopt` would copy the whole window.
  damage_.clear();
  present(s, true);  // an empty list is shown as one
  ASSERT_EQ(calls_.partial.size(), 2u);
  EXPECT_TRUE(calls_.partial[1].empty());
  // A zero width returns before the presenter is reached, so the record keeps two sizes, from the
  // constructor and the resize above.
  s.resize(0, 5);  // nothing for the presenter
  EXPECT_EQ(calls_.resizes.size(), 2u);
}

TEST_F(SurfaceTest, AFailedShowMakesTheNextWhole) {
  Surface s = make();
  present(s, false);
  calls_.fail_show = true;
  // The fake records the failed partial call as well, hence one partial at the end. The two whole
  // ones are the first presentation and the one after the failure.
  present(s, true);
  EXPECT_FALSE(s.presented());
  calls_.fail_show = false;
  present(s, true);
  EXPECT_EQ(calls_.whole, 2);
  EXPECT_EQ(calls_.partial.size(), 1u);  // the failed one
  EXPECT_TRUE(s.presented());
}

TEST_F(SurfaceTest, ABufferOfAnotherSizeShowsNothing) {
  Surface s = make();
  present(s, false);
  calls_.refuse_resize = true;
  s.resize(W + 1, H);  // refused: the buffer keeps W × H
  // The caller asks for 65 columns while the buffer still has 64, so `show` gives up before
  // `show_all` and the whole count stays at 1. A refusal is a returned failure, not an exception,
  // so the presenter survives and the later resize can succeed.
  s.present(face_.view, lower_.view, std::nullopt, W + 1, H);
  EXPECT_FALSE(s.presented());
  EXPECT_EQ(calls_.whole, 1);
  EXPECT_TRUE(s.has_presenter());
  calls_.refuse_resize = false;
  s.resize(W + 1, H);
  s.present(face_.view, lower_.view, std::nullopt, W + 1, H);
  EXPECT_EQ(calls_.whole, 2);
}

TEST_F(SurfaceTest, AnExceptionInsideDropsThePresenterForGood) {
  Surface s = make();
  present(s, false);
  calls_.throw_in_buffer = true;
  present(s, true);
  EXPECT_TRUE(calls_.dropped);
  EXPECT_FALSE(s.has_presenter());
  EXPECT_FALSE(s.presented());
  // Switching the failure off changes nothing, since the presenter is already gone: the counts
  // stay at one whole show and the constructor's one resize.
  calls_.throw_in_buffer = false;
  present(s, false);
  s.resize(10, 10);
  EXPECT_EQ(calls_.whole, 1);
  EXPECT_EQ(calls_.resizes.size(), 1u);

  Calls other;
  // Resets the record in place, because the next fake is built on this same member.
  calls_ = other;
  // Here the exception comes from the resize in the constructor, so the surface starts out without
  // a presenter instead of failing to construct.
  calls_.throw_in_resize = true;
  Surface t = make();
  EXPECT_FALSE(t.has_presenter());
  EXPECT_TRUE(calls_.dropped);
}

TEST_F(SurfaceTest, WithoutAPresenterNothingHappens) {
  Surface s(nullptr, W, H);
  s.resize(20, 20);
  present(s, true);
  EXPECT_FALSE(s.presented());
  EXPECT_FALSE(s.has_presenter());
}

TEST(Guarded, TurnsAnExceptionIntoAFailure) {
  EXPECT_EQ(guarded([] { return 4; }), 4);
  // A step returning void takes the other branch of `guarded` and yields an empty success.
  EXPECT_TRUE(guarded([] {}));
  const auto failed = guarded([]() -> int { throw std::runtime_error("gone"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "gone");
}

// A window of the shell whose handler presents through its Surface.
class Presenting final : public platform::window::Handler {
 public:
  // `made` carries the result out to the test, which cannot reach the private surface.
  Presenting(platform::window::Window& w, const Picture& face, const Picture& lower, bool* made)
      : surface_(w, W, H), face_(face), lower_(lower) {
    *made = surface_.has_presenter();
  }
  void on_frame(platform::window::Window&) override {
    // Presents until one presentation succeeds: a failed one is tried again on the next frame, and
    // after a success later frames draw nothing.
    if (!surface_.presented()) surface_.present(face_, lower_, std::nullopt, W, H);
  }
  platform::window::EventStatus on_event(platform::window::Window&, const platform::window::Event&) override {
    return platform::window::EventStatus::Ignored;
  }

 private:
  Surface surface_;
  Picture face_;
  Picture lower_;
};

TEST(SurfaceOnX, TheWindowShowsTheFaceAboveTheLowerArea) {
  auto display = platform::window::testing::TestDisplay::start();
  ASSERT_TRUE(display) << display.error();
  xcb_connection_t* c = display->c();
  const xcb_window_t parent = platform::window::testing::make_window(c, 0, 0, 200, 200);
  // The face is 14 columns narrower than the window and both pictures together cover 36 of its 40
  // rows, so the background at the right and the repeated last row are tested on screen too.
  const TestPicture face(50, 30, 0x100000), lower(W, 6, 0x200000);
  bool made = false;
  auto handle = platform::window::open_parented(
      parent, {"Brackmoor", W, H, 1.0},
      [&](platform::window::Window& w) { return std::make_unique<Presenting>(w, face.view, lower.view, &made); },
      std::chrono::seconds(10));
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_TRUE(made);
  // Read back until the frame has been shown (the window starts black).
  std::vector<std::uint32_t> pixels;
  bool read = true;
  (void)base::testing::wait_until(std::chrono::seconds(10), [&] {
    const auto r = platform::window::x11::reply<xcb_get_image_reply_t>(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, handle->x11_window(), 0, 0, W, H, ~0u).sequence);
    read = static_cast<bool>(r);
    // Returning true ends the wait at once; the assertion on `read` after it then reports the
    // failed read.
    if (!read) return true;
    const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(r.get()));
    pixels.assign(data, data + W * H);
    // Just the colour bits are compared, as the top byte read back from the server need not be an
    // alpha value. The face's first pixel is 0x100000, which differs from the initial black, so a
    // match means that the frame has arrived.
    return (pixels[0] & 0xFFFFFF) == (expected(face.view, lower.view, 0, 0) & 0xFFFFFF);
  });
  ASSERT_TRUE(read);
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x)
      ASSERT_EQ(pixels[y * W + x] & 0xFFFFFF, expected(face.view, lower.view, x, y) & 0xFFFFFF) << x << "," << y;
}

}  // namespace
}  // namespace zl58_plugin::editor::window
