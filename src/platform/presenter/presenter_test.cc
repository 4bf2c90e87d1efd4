/*
 * Presents computed pixel patterns to a window of a test X server and reads the window back to
 * compare colours. The parameterised tests share a fixture that starts a display with or without
 * shared memory and makes one window on it. In a round trip the buffer is painted, shown and
 * fetched from the server, and the expected colours are computed afresh from the seed and the
 * rectangles. The other tests start a display of their own, one to have its visual refused and one
 * to stop the server during a transfer.
 */
#include "platform/presenter/presenter.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/window/x11_testing.h"

namespace platform::presenter {
namespace {

namespace testing = platform::window::testing;
namespace x11 = platform::window::x11;

constexpr std::uint32_t W = 300;
constexpr std::uint32_t H = 200;

// The seed shifts all three channels, so a pixel left over from the picture with seed 1 cannot
// pass for one with seed 9. For x 10, y 20 and seed 1 the bytes are 71, 61 and 31, which gives
// 0xFF473D1F.
std::uint32_t pattern(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  return 0xFF000000u | ((x * 7 + seed) & 0xFF) << 16 | ((y * 3 + seed) & 0xFF) << 8 | ((x + y + seed) & 0xFF);
}

// What the window shows, as 0xRRGGBB.
std::vector<std::uint32_t> read_back(xcb_connection_t* c, xcb_window_t w) {
  const auto r = x11::reply<xcb_get_image_reply_t>(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, W, H, ~0u).sequence);
  // An empty vector stands for a failed read; mismatches() turns it into -1.
  if (!r) return {};
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(W) * H);
  if (static_cast<std::size_t>(xcb_get_image_data_length(r.get())) != pixels.size() * 4) return {};
  std::memcpy(pixels.data(), xcb_get_image_data(r.get()), pixels.size() * 4);
  // The top byte of a 24-bit deep pixel is padding, so it takes no part in the comparison.
  for (auto& p : pixels) p &= 0xFFFFFF;
  return pixels;
}

// The whole buffer with pattern `seed`, or only the rectangles.
void paint(Buffer& b, std::uint32_t seed, std::span<const Rect> only = {}) {
  for (std::uint32_t y = 0; y < b.height; ++y)
    for (std::uint32_t x = 0; x < b.width; ++x) {
      bool inside = only.empty();
      // A rectangle may reach past the buffer, since the loops above bound x and y and nothing
      // outside is written.
      for (const Rect& r : only) inside |= x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
      if (inside) b.pixels[static_cast<std::size_t>(y) * b.width + x] = pattern(x, y, seed);
    }
}

// Counts the pixels that differ from pattern `seed` inside the rectangles
// and from `outside` elsewhere.
int mismatches(const std::vector<std::uint32_t>& shown, std::uint32_t seed, std::span<const Rect> rects,
               std::uint32_t outside) {
  // A failed read must not look like a perfect match, and -1 never equals the 0 the tests expect.
  if (shown.empty()) return -1;
  int wrong = 0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      bool inside = rects.empty();
      for (const Rect& r : rects) inside |= x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
      const std::uint32_t want = (inside ? pattern(x, y, seed) : pattern(x, y, outside)) & 0xFFFFFF;
      wrong += shown[static_cast<std::size_t>(y) * W + x] != want;
    }
  return wrong;
}

class XPresenter : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    auto display = testing::TestDisplay::start({.shared_memory = GetParam()});
    ASSERT_TRUE(display) << display.error();
    display_ = std::move(*display);
    window_ = testing::make_window(display_.c(), 0, 0, W, H);
  }

  // A whole picture, then two rectangles of another: the window shows each.
  void present_and_read_back(const Options& options, bool expect_shared_memory) {
    // The order matters: the second picture is painted over only in its rectangles, so it relies
    // on the buffer still holding the first one, which an age of 1 promises.
    xcb_connection_t* c = display_.c();
    auto context = Context::make(c, 0, options);
    ASSERT_TRUE(context) << context.error();
    auto surface = Surface::make(*context, window_);
    ASSERT_TRUE(surface) << surface.error();
    ASSERT_TRUE(surface->resize(W, H));
    EXPECT_EQ(surface->uses_shared_memory(), expect_shared_memory);

    auto buffer = surface->buffer();
    ASSERT_TRUE(buffer) << buffer.error();
    EXPECT_EQ(buffer->age, 0u);
    ASSERT_EQ(buffer->pixels.size(), static_cast<std::size_t>(W) * H);
    paint(*buffer, 1);
    ASSERT_TRUE(surface->show_all());
    buffer = surface->buffer();
    ASSERT_TRUE(buffer) << buffer.error();
    EXPECT_EQ(buffer->age, 1u);
    EXPECT_EQ(mismatches(read_back(c, window_), 1, {}, 1), 0);

    // Overlapping, and one reaching past the window's edge.
    const Rect rects[] = {{10, 20, 50, 40}, {40, 30, 30, 100}, {280, 190, 50, 50}};
    paint(*buffer, 9, rects);
    ASSERT_TRUE(surface->show(rects));
    // Outside the rectangles the window must still show seed 1. Of the third rectangle only the 20
    // × 10 pixels inside the window are compared.
    EXPECT_EQ(mismatches(read_back(c, window_), 9, rects, 1), 0);
    EXPECT_TRUE(surface->show({}));  // nothing to show is no failure
  }

  testing::TestDisplay display_;
  xcb_window_t window_ = 0;
};

TEST_P(XPresenter, WholeAndPartialPresentationsReadBack) {
  present_and_read_back(Options{}, GetParam());
}

// The first limit is 8432 bytes: 24, then 8400 for seven rows of 1200, then 8 that are too few for
// another row. The second leaves 400 bytes, or 100 of a row's 300 pixels, so a single row has to
// be split as well.
TEST_P(XPresenter, PlainImagesGoInBandsThatFitTheLargestRequest) {
  // Seven rows of the window a request, or a third of a row.
  for (const std::size_t limit : {std::size_t{24 + W * 4 * 7 + 8}, std::size_t{24 + 400}}) {
    SCOPED_TRACE(limit);
    // Shared memory is switched off in the options, so none is expected even when the server
    // offers it.
    present_and_read_back(Options{.shared_memory = false, .request_limit = limit}, false);
  }
}

TEST_P(XPresenter, ASideAbove65535IsAResizeError) {
  auto context = Context::make(display_.c(), 0);
  ASSERT_TRUE(context);
  auto surface = Surface::make(*context, window_);
  ASSERT_TRUE(surface);
  ASSERT_TRUE(surface->resize(W, H));
  const auto refused = surface->resize(65536, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "A window of 65536 × 1 pixels is larger than the 65535 pixels a side that X11 allows.");
  // The refused size must leave the 300 × 200 buffer usable. A side of 0, by contrast, is accepted
  // and gives an empty buffer that can still be shown.
  EXPECT_EQ(surface->buffer()->pixels.size(), static_cast<std::size_t>(W) * H);
  EXPECT_TRUE(surface->resize(0, 5));
  EXPECT_TRUE(surface->buffer()->pixels.empty());
  EXPECT_TRUE(surface->show_all());
}

INSTANTIATE_TEST_SUITE_P(SharedMemory, XPresenter, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithShm" : "WithoutShm"; });

TEST(XPresenterServer, AVisualOtherThan24BitTrueColorIsRefused) {
  auto display = testing::TestDisplay::start({.screen = "640x480x16"});
  ASSERT_TRUE(display) << display.error();
  auto context = Context::make(display->c(), 0);
  ASSERT_TRUE(context) << context.error();
  const auto surface = Surface::make(*context, display->root());
  ASSERT_FALSE(surface);
  EXPECT_EQ(surface.error(), "The window's visual is not 24-bit TrueColor with red, green and blue bytes.");
  EXPECT_FALSE(Surface::make(*context, 0x3FFFFF));
}

TEST(XPresenterServer, AStalledServerFailsTheNextBufferWithinTheBound) {
  auto display = testing::TestDisplay::start();
  ASSERT_TRUE(display) << display.error();
  const xcb_window_t w = testing::make_window(display->c(), 0, 0, 40, 30);
  auto context = Context::make(display->c(), 0, Options{.transfer_bound = std::chrono::milliseconds(100)});
  ASSERT_TRUE(context);
  auto surface = Surface::make(*context, w);
  ASSERT_TRUE(surface);
  ASSERT_TRUE(surface->resize(40, 30));
  ASSERT_TRUE(surface->buffer());
  // A stopped process keeps its socket open, so the request can still be sent and show_all()
  // succeeds. The wait for the transfer falls to buffer(), which gives up after the 100 ms set
  // above.
  kill(display->server->pid(), SIGSTOP);
  const auto shown = surface->show_all();
  const auto stalled = surface->buffer();
  // The server is resumed before anything is asserted, because a failing ASSERT returns at once
  // and would leave it stopped.
  kill(display->server->pid(), SIGCONT);
  EXPECT_TRUE(shown);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "The X server did not finish the previous picture in time.");
  // Once the server answers again, so does the presenter.
  EXPECT_TRUE(surface->show_all());
  EXPECT_TRUE(surface->buffer());
}

}  // namespace
}  // namespace platform::presenter
