/*
 * Checks the usable area at two levels. The UsableArea tests pass hand-made desktops to choose and
 * usable_in and need no display. The UsableAreaOnX tests start a test X server, set monitors,
 * pointer and work area on it through one connection, and then read them back through
 * query_desktop and usable. Changes must have reached the server before the reading starts, so the
 * helpers wait for it.
 */
#include "zl58_plugin/editor/screen.h"

#include <gtest/gtest.h>
#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcbext.h>

#include "platform/window/x11_testing.h"

namespace zl58_plugin::editor::screen {
namespace {

using platform::window::Desktop;
using platform::window::Monitor;
using platform::window::ScreenPoint;
using platform::window::WorkArea;

namespace x11 = platform::window::x11;
namespace testing = platform::window::testing;

// LEFT and RIGHT meet at x = 1920 and LOW lies below LEFT. LOW is the only primary and is listed
// last, so choosing it cannot be mistaken for falling back to the first.
const Monitor LEFT{0, 0, 1920, 1080, false};
const Monitor RIGHT{1920, 0, 1280, 1024, false};
const Monitor LOW{0, 1080, 800, 600, true};

TEST(UsableArea, ChoosesTheMonitorUnderThePointerElseThePrimaryElseTheFirst) {
  struct Case {
    const char* name;
    Desktop desktop;
    Monitor chosen;
  };
  const Case cases[] = {
      {"pointer on the second", {3200, 1680, {LEFT, RIGHT, LOW}, ScreenPoint{2000, 10}, std::nullopt}, RIGHT},
      {"pointer on an edge belongs to the right one", {3200, 1680, {LEFT, RIGHT}, ScreenPoint{1920, 0}, std::nullopt}, RIGHT},
      {"pointer outside all", {3200, 1680, {LEFT, RIGHT, LOW}, ScreenPoint{3000, 1500}, std::nullopt}, LOW},
      {"pointer unknown", {3200, 1680, {LEFT, RIGHT, LOW}, std::nullopt, std::nullopt}, LOW},
      {"no primary", {3200, 1680, {LEFT, RIGHT}, ScreenPoint{-5, -5}, std::nullopt}, LEFT},
      {"no monitors", {1600, 900, {}, ScreenPoint{10, 10}, std::nullopt}, Monitor{0, 0, 1600, 900, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(choose(c.desktop), c.chosen) << c.name;
}

// The cut happens in desktop coordinates. For "disjoint" the work area ends at 1900, 20 short of
// the monitor's left edge; for "touching only" it ends exactly at 1920 and the overlap is 0 wide.
// Both fall back to the monitor's full size.
TEST(UsableArea, TheWorkAreaCutsTheChosenMonitor) {
  struct Case {
    const char* name;
    std::optional<WorkArea> work_area;
    std::optional<double> scale;
    Area area;
  };
  const Case cases[] = {
      {"no work area", std::nullopt, std::nullopt, {1280, 1024}},
      {"one rectangle over the whole desktop", WorkArea{0, 30, 3200, 1650}, std::nullopt, {1280, 994}},
      {"a panel on the right monitor's right", WorkArea{1920, 0, 1200, 1024}, std::nullopt, {1200, 1024}},
      {"disjoint", WorkArea{0, 0, 1900, 1080}, std::nullopt, {1280, 1024}},
      {"touching only", WorkArea{0, 0, 1920, 1080}, std::nullopt, {1280, 1024}},
      {"scale 2 halves", WorkArea{0, 30, 3200, 1650}, 2.0, {640, 497}},
      {"an unusable scale counts as 1", std::nullopt, 0.0, {1280, 1024}},
  };
  for (const auto& c : cases) {
    // The pointer at 2500,500 lies on RIGHT, so every row starts from its 1280x1024.
    const Desktop desktop{3200, 1680, {LEFT, RIGHT}, ScreenPoint{2500, 500}, c.work_area};
    EXPECT_EQ(usable_in(desktop, c.scale), c.area) << c.name;
  }
}

// RandR SetMonitor for a monitor without outputs (sent by hand: the library's
// own request builder trips over this request).
void set_monitor(xcb_connection_t* c, xcb_window_t root, const char* name, std::int16_t x, std::uint16_t width,
                 std::uint16_t height) {
  xcb_randr_monitor_info_t info{};
  info.name = x11::atom(c, name);
  info.x = x;
  info.width = width;
  info.height = height;
  info.width_in_millimeters = 250;
  info.height_in_millimeters = 280;
  xcb_randr_set_monitor_request_t header{};
  header.window = root;
  // The request goes out in two parts, the fixed header and the monitor description. The library
  // fills in the opcodes and the length itself.
  static const xcb_protocol_request_t request = {2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
  // xcb_send_request may use the two entries before the vector it is given, so the array keeps two
  // spare ones and the call passes parts + 2.
  iovec parts[4];
  parts[2] = {&header, sizeof header};
  parts[3] = {&info, sizeof info};
  // With the checked flag an error is kept for this cookie, where check can collect it, and does
  // not go to the event queue.
  const xcb_void_cookie_t cookie{xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &request)};
  ASSERT_EQ(x11::check(c, cookie), 0) << name;
}

void set_work_area(xcb_connection_t* c, xcb_window_t root, std::uint8_t format, std::vector<std::uint32_t> values) {
  const xcb_atom_t atom = x11::atom(c, "_NET_WORKAREA");
  std::vector<std::uint16_t> shorts(values.begin(), values.end());
  // The property's format sets the element width, so 16-bit data needs the narrowed copy. The
  // length passed below counts elements, not bytes.
  const void* data = format == 32 ? static_cast<const void*>(values.data()) : shorts.data();
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom, XCB_ATOM_CARDINAL, format,
                      static_cast<std::uint32_t>(values.size()), data);
  // Requests are buffered on this connection. Without the round trip, a query made elsewhere could
  // still read the old property.
  testing::sync(c);
}

class UsableAreaOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    auto display = testing::TestDisplay::start();
    // A failed assertion here makes the framework skip the test body, so no test runs on an empty
    // display.
    ASSERT_TRUE(display) << display.error();
    display_ = std::move(*display);
    root_ = display_.root();
  }
  testing::TestDisplay display_;
  xcb_window_t root_ = 0;
};

TEST_F(UsableAreaOnX, TwoMonitorsThePointerOnTheRightAndAWorkArea) {
  xcb_connection_t* c = display_.c();
  // Announces RandR 1.5 to the server, the version that brought in monitor objects.
  ASSERT_TRUE(x11::reply<xcb_randr_query_version_reply_t>(c, xcb_randr_query_version(c, 1, 5).sequence));
  set_monitor(c, root_, "left", 0, 960, 1080);
  set_monitor(c, root_, "right", 960, 960, 1080);
  // Puts the pointer at x = 1500, inside the right monitor's 960 to 1919. The work area then takes
  // 40 rows off the bottom, giving 960x1040, and a scale of 2 gives 480x520.
  xcb_warp_pointer(c, XCB_NONE, root_, 0, 0, 0, 0, 1500, 500);
  set_work_area(c, root_, 32, {0, 0, 1920, 1040});
  EXPECT_EQ(usable(std::nullopt), (Area{960, 1040}));
  EXPECT_EQ(usable(2.0), (Area{480, 520}));

  const auto desktop = platform::window::query_desktop();
  ASSERT_TRUE(desktop);
  EXPECT_EQ(desktop->screen_width, 1920u);
  EXPECT_EQ(desktop->pointer, (ScreenPoint{1500, 500}));
  EXPECT_EQ(desktop->work_area, (WorkArea{0, 0, 1920, 1040}));
  EXPECT_EQ(desktop->monitors.at(1), (Monitor{960, 0, 960, 1080, false}));
}

TEST_F(UsableAreaOnX, AWorkAreaIsReadOnlyAsFourValuesOf32Bits) {
  xcb_connection_t* c = display_.c();
  // Queries afresh at each call, so every check sees the property as just set. If the desktop
  // cannot be read, value() throws and the test fails.
  const auto work_area = [] { return platform::window::query_desktop().value().work_area; };
  EXPECT_EQ(work_area(), std::nullopt);  // no property
  // Eight values describe two desktops' areas; the first four are used.
  set_work_area(c, root_, 32, {0, 24, 1920, 1056, 1920, 0, 1280, 1024});
  EXPECT_EQ(work_area(), (WorkArea{0, 24, 1920, 1056}));
  set_work_area(c, root_, 32, {0, 24, 1920});
  EXPECT_EQ(work_area(), std::nullopt);
  set_work_area(c, root_, 16, {0, 24, 1920, 1056});
  EXPECT_EQ(work_area(), std::nullopt);
  // 0x80000000 is one more than a signed 32-bit coordinate can hold, so the whole area counts as
  // absent.
  set_work_area(c, root_, 32, {0, 0x80000000u, 1920, 1056});
  EXPECT_EQ(work_area(), std::nullopt);
  // Without a work area the whole monitor counts.
  EXPECT_EQ(usable(std::nullopt), (Area{1920, 1080}));
}

TEST(UsableAreaNoDisplay, WithoutAnXServerTheAreaCannotBeTold) {
  // Overwrites any existing DISPLAY, and the change outlasts this test within the process.
  setenv("DISPLAY", ":99999", 1);
  EXPECT_EQ(usable(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace zl58_plugin::editor::screen
