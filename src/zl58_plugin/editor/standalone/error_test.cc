#include "zl58_plugin/editor/standalone/error.h"

#include <stdlib.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "base/testdata_testing.h"
#include "platform/raster/pixmap_testing.h"
#include "platform/window/x11_testing.h"

namespace zl58_plugin::standalone_error {
namespace {

namespace window = platform::window;
namespace x11 = platform::window::testing;
using zl58_panel::fonts::Fonts;
using zl58_panel::fonts::Weight;
using Lines = std::vector<std::string>;

// Built at the first call and shared by the tests, so that wrapping and the widths measured here
// come from the same metrics.
const Fonts& fonts() {
  static const Fonts built_in = Fonts::built_in();
  return built_in;
}

std::filesystem::path testdata(std::string_view name) {
  return base::testing::testdata_beside(__FILE__) / "standalone_error" / name;
}

// The card's SVG text held against testdata/standalone_error/<name>; with
// ZL58_REMAKE_GOLDENS=1 the file is written instead.
void expect_golden_text(std::string_view name, const std::string& made) {
  const auto path = testdata(name);
  // A remaking run writes the file and returns before any comparison, so it says nothing about
  // whether the text was right.
  if (base::testing::remaking_goldens()) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << made;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // The assertion leaves only this helper; the calling test goes on with its next case.
  ASSERT_TRUE(in) << "cannot read " << path << " (ZL58_REMAKE_GOLDENS=1 writes it)";
  std::stringstream stored;
  stored << in.rdbuf();
  EXPECT_EQ(stored.str(), made) << path;
}

TEST(ErrorCard, DocumentsOfTheMarkupCharactersOfThreeLinesAndOfNothing) {
  struct Case {
    std::string_view message;
    Lines lines;
    double height;
    std::string_view golden;
  };
  // The heights follow from 24 a line plus 162: one line gives 186, three give 234, and the empty
  // message still counts as one line.
  const Case cases[] = {
      {"&<>", {"&<>"}, 186, "markup.svg"},
      {"a\n\nb", {"a", "", "b"}, 234, "three_lines.svg"},
      {"", {""}, 186, "empty.svg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    const Lines lines = wrap(fonts(), c.message);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(card_height(lines.size()), c.height);
    expect_golden_text(c.golden, document(lines, card_height(lines.size()), NOT_FINISHED));
  }
  // Held apart from the stored files, so that remaking them cannot hide a loss of the escaping.
  EXPECT_NE(document({{"&<>"}}, 186, NOT_FINISHED).find(">&amp;&lt;&gt;</text>"), std::string::npos);
}

TEST(ErrorCard, TheDrawnCardAtHalfScale) {
  const Lines lines = wrap(fonts(), "Another standalone instance is using this session directory.\n\n<&> done");
  const double height = card_height(lines.size());
  const auto picture = platform::svg::Document::parse(document(lines, height, NOT_FINISHED), fonts().options());
  ASSERT_TRUE(picture) << picture.error();
  // Half of the card: 360 of 720 units wide. The height is 24n + 162, so its half, 12n + 81, is
  // whole and the cast loses nothing.
  auto pixels = platform::raster::Pixmap::make(360, static_cast<std::uint32_t>(height / 2));
  ASSERT_TRUE(pixels);
  draw(*picture, 0.5, *pixels);
  platform::raster::testing::expect_golden_png(testdata("card_half.png"), *pixels);
}

TEST(ErrorCard, WrapDropsControlCharactersAndKeepsNoFinalEmptyLine) {
  // A line feed ends a line, and what follows the last one is kept only when it holds text or
  // nothing else was kept. So "a\n\n" gives "a" and one empty line, not two, and "\n" gives a
  // single empty line.
  const std::pair<std::string_view, Lines> cases[] = {
      {"a\tb\rc", {"abc"}},
      {"abc\n", {"abc"}},
      {"\n", {""}},
      {"a\n\n", {"a", ""}},
      {"x\x7f" "y\u0085z\uFFFE\uFFFF", {"xyz"}},
      {"\xff", {"\uFFFD"}},
      {"caf\u00e9 \u2014 ok", {"caf\u00e9 \u2014 ok"}},
  };
  for (const auto& [message, lines] : cases) EXPECT_EQ(wrap(fonts(), message), lines) << message;
}

TEST(ErrorCard, ALineBreaksBeforeTheCharacterThatMakesItWiderThanTheCard) {
  // With no space to break at, wrap has to cut inside the word, just before the character that
  // overflowed.
  const std::string word(200, 'm');
  const Lines lines = wrap(fonts(), word);
  // Stops the test here when there is no second line, since lines[1] is read below.
  ASSERT_GE(lines.size(), 2u);
  // The longest prefix no wider than the line stays on the first line.
  std::size_t fits = 0;
  // The limit itself still fits, as in wrap, which breaks only when the advance is greater than
  // LINE_WIDTH.
  while (fits < word.size() && fonts().advance(word.substr(0, fits + 1), Weight::Regular, TEXT_SIZE, 0) <= LINE_WIDTH)
    ++fits;
  EXPECT_EQ(lines[0], word.substr(0, fits));
  EXPECT_EQ(lines[1].front(), 'm');
  std::string joined;
  for (const auto& line : lines) joined += line;
  EXPECT_EQ(joined, word) << "nothing is trimmed";
}

// Prose breaks between words: the space at the break goes, every word stays
// whole, and each line is as full as the card allows.
TEST(ErrorCard, ProseBreaksAtTheLastSpaceThatFits) {
  const std::string message =
      "Another standalone instance is using the session folder \"/home/user/.local/share/Quellmark/Brackmoor/"
      "Standalone\" (or it cannot be locked): lock acquisition failed because the operation would block";
  const Lines lines = wrap(fonts(), message);
  ASSERT_GE(lines.size(), 2u);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(fonts().advance(lines[i], Weight::Regular, TEXT_SIZE, 0), LINE_WIDTH) << lines[i];
    EXPECT_FALSE(lines[i].starts_with(' ') || lines[i].ends_with(' ')) << lines[i];
    if (i + 1 < lines.size()) {
      // The first word of the next line, or the whole line when it has no space, since find then
      // gives npos.
      const std::string next_word = lines[i + 1].substr(0, lines[i + 1].find(' '));
      EXPECT_GT(fonts().advance(lines[i] + " " + next_word, Weight::Regular, TEXT_SIZE, 0), LINE_WIDTH)
          << "the next word would have fitted after " << lines[i];
    }
    // Puts back the one space that each break removed, so the result must equal the message
    // exactly.
    joined += (i == 0 ? "" : " ") + lines[i];
  }
  EXPECT_EQ(joined, message);
  // The only space is at index 60. The overflow comes among the b's, and the cut goes back to that
  // space, so neither word is split.
  const Lines two = wrap(fonts(), std::string(60, 'a') + " " + std::string(60, 'b'));
  EXPECT_EQ(two, (Lines{std::string(60, 'a'), std::string(60, 'b')}));
}

TEST(ErrorCard, TheHeadingSaysWhetherItNeverStartedOrFailedAtTheEnd) {
  for (const std::string_view heading : {NOT_STARTED, NOT_FINISHED}) {
    const std::string svg = document({{"x"}}, 186, heading);
    EXPECT_NE(svg.find(fmt::format("<text x='32' y='48' font-size='26'>{}</text>", heading)), std::string::npos);
  }
}

TEST(ErrorCard, CloseIsHitInsideTheButtonAtEachPointerScale) {
  // For this height the button covers x from 552 up to 688 and y from 128 up to 166. The left and
  // top edges belong to it, the right and bottom edges do not.
  const double h = 186;
  struct Case {
    double x, y;
    bool hit;
  };
  const Case cases[] = {
      {552, h - 58, true}, {687.9, h - 20.1, true}, {620, h - 40, true},   {551.9, h - 40, false},
      {688, h - 40, false}, {600, h - 20, false},   {600, h - 58.1, false},
  };
  // The position grows with the scale that on_close divides by, so the answer must stay the same.
  for (const double scale : {1.0, 2.0}) {
    for (const auto& c : cases) {
      EXPECT_EQ(on_close(c.x * scale, c.y * scale, scale, h), c.hit) << c.x << ", " << c.y << " at " << scale;
    }
  }
}

// A window that only records a close.
class Recorded final : public window::Window {
 public:
  void resize(double, double) override {}
  void set_cursor(window::Cursor) override {}
  void focus() override {}
  // Only notes the call; the handler stays usable afterwards, and the tests can go on asking it.
  void close() override { closed = true; }
  double scale() const override { return 1.0; }
  std::optional<window::X11Handles> x11() const override { return std::nullopt; }
  bool closed = false;
};

// Builds the two sizes a resize carries. The handler takes its render scale from the physical
// width and its pointer scale from the logical one: 720 logical units at scale 2 are 1440 pixels,
// giving render scale 2 and pointer scale 1.
window::Event resized(double logical_width, double logical_height, double scale) {
  window::WindowInfo info;
  info.logical_width = logical_width;
  info.logical_height = logical_height;
  info.physical_width = static_cast<std::uint32_t>(logical_width * scale);
  info.physical_height = static_cast<std::uint32_t>(logical_height * scale);
  info.scale = scale;
  info.inverse_scale = 1 / scale;
  return window::WindowEvent{window::Resized{info}};
}

window::Event key(window::NamedKey named, window::KeyState state = window::KeyState::Down) {
  window::KeyEvent k;
  k.state = state;
  k.key = window::Key::of(named);
  return k;
}

window::Event moved(double x, double y) { return window::MouseEvent{window::MouseMoved{{x, y}, {}}}; }
// on_event tests a press against the position of the last moved event, so a test must send moved
// first.
window::Event left_press() { return window::MouseEvent{window::ButtonPressed{window::MouseButton::Left, 1, {}}}; }

// The shell is declared first because the handler's initialiser takes it, and members are built in
// order of declaration. The height 186 is given twice and must agree, since the handler places
// CLOSE by its own copy.
struct Opened {
  Recorded shell;
  ErrorWindow handler{shell, *platform::svg::Document::parse(document({{""}}, 186, NOT_FINISHED), fonts().options()), 186};
};

TEST(ErrorWindowEvents, TheButtonEnterAndEscapeCloseOtherInputDoesNot) {
  {
    Opened w;
    EXPECT_EQ(w.handler.on_event(w.shell, resized(1440, 372, 1)), window::EventStatus::Captured);
    EXPECT_EQ(w.handler.pointer_scale(), 2.0);
    EXPECT_EQ(w.handler.render_scale(), 2.0);
    // At pointer scale 2 this is (300, 128) on the card: level with the button's top edge but left
    // of 552.
    EXPECT_EQ(w.handler.on_event(w.shell, moved(600, 2 * 128)), window::EventStatus::Captured);
    EXPECT_EQ(w.handler.on_event(w.shell, left_press()), window::EventStatus::Ignored);
    EXPECT_FALSE(w.shell.closed) << "(600, 128) at pointer scale 2 is outside CLOSE";
    // Lands exactly on (552, 128), the button's top left corner, which counts as inside.
    w.handler.on_event(w.shell, moved(2 * 552, 2 * 128));
    EXPECT_EQ(w.handler.on_event(w.shell, left_press()), window::EventStatus::Captured);
    EXPECT_TRUE(w.shell.closed);
  }
  {
    Opened w;
    w.handler.on_event(w.shell, resized(720, 186, 2));
    EXPECT_EQ(w.handler.pointer_scale(), 1.0);
    EXPECT_EQ(w.handler.render_scale(), 2.0);
    // Only a key going down closes the window, so the release of a key pressed elsewhere does not.
    EXPECT_EQ(w.handler.on_event(w.shell, key(window::NamedKey::Escape, window::KeyState::Up)),
              window::EventStatus::Ignored);
    EXPECT_EQ(w.handler.on_event(w.shell, key(window::NamedKey::Tab)), window::EventStatus::Ignored);
    EXPECT_FALSE(w.shell.closed);
    w.handler.on_frame(w.shell);
    EXPECT_EQ(w.handler.pixels().width(), 1440u);
    EXPECT_EQ(w.handler.on_event(w.shell, key(window::NamedKey::Enter)), window::EventStatus::Captured);
    EXPECT_TRUE(w.shell.closed);
  }
  {
    // No resize is sent here: the keys must work before the window has reported any size.
    Opened w;
    EXPECT_EQ(w.handler.on_event(w.shell, key(window::NamedKey::Escape)), window::EventStatus::Captured);
    EXPECT_TRUE(w.shell.closed);
  }
}

TEST(ErrorWindowShown, WithoutADisplayShowReturnsAtOnce) {
  // xcb_connect with a null name reads DISPLAY, and without it the connection is in error. The
  // change holds for the whole process.
  unsetenv("DISPLAY");
  auto shown = std::async(std::launch::async, [] { show("no display", NOT_STARTED); });
  EXPECT_EQ(shown.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(ErrorWindowShown, OpensTheCardAndEscapeClosesIt) {
  // Declared first, so that should the window stay open the server goes
  // before the wait for `show` does.
  std::future<void> shown;
  auto display = x11::TestDisplay::start();
  ASSERT_TRUE(display) << display.error();
  xcb_connection_t* c = display->c();
  // With this mask on the root window, the server reports the mapping of its children, which is
  // how the test learns the card's window id.
  const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, display->root(), XCB_CW_EVENT_MASK, &events);
  // The mask must be in force before show starts, or the card could be mapped without the test
  // hearing of it.
  x11::sync(c);
  shown = std::async(std::launch::async, [] { show("It failed.", NOT_FINISHED); });
  // The top bit of response_type marks events sent by another client, so it is cleared before the
  // comparison.
  const auto mapped =
      x11::next_event(c, [](const xcb_generic_event_t* e) { return (e->response_type & 0x7F) == XCB_MAP_NOTIFY; });
  ASSERT_NE(mapped, nullptr);
  const xcb_window_t card = reinterpret_cast<const xcb_map_notify_event_t*>(mapped.get())->window;
  const auto geometry =
      platform::window::x11::reply<xcb_get_geometry_reply_t>(c, xcb_get_geometry(c, card).sequence);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 720);
  EXPECT_EQ(geometry->height, 186);
  // A wait of zero only asks for the state: show must still be blocked while the card is open.
  EXPECT_NE(shown.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  // The pointer over the card: the keyboard follows it.
  x11::fake(c, XCB_MOTION_NOTIFY, 0, static_cast<std::int16_t>(geometry->x + 100),
            static_cast<std::int16_t>(geometry->y + 100));
  // The keycode is looked up by keysym because its number depends on the server's keyboard map.
  x11::tap(c, x11::keycode_of(c, XKB_KEY_Escape));
  EXPECT_EQ(shown.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace zl58_plugin::standalone_error
