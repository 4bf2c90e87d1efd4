#include "zl58_panel/presets/drop_lettering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zl58_panel/core/svg_testing.h"

namespace zl58_panel::presets::drop {
namespace {

using Strings = std::vector<std::string>;

TEST(DrawerLetteringTest, CutKeepsPrintableCells) {
  struct Case {
    std::string text;
    std::size_t cells;
    std::string want;
  };
  const Case cases[] = {
      {"cassette", 4, "cas\u2026"}, {"cassett", 7, "cassett"}, {"cassett", 0, ""},
      {"a\tb\x7f" "c\xc2\x85", 3, "abc"},  // controls take no cell
      {"", 0, ""},  {"né", 2, "né"}, {"née", 2, "n\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(cut(c.text, c.cells), c.want) << c.text << " to " << c.cells;
}

TEST(DrawerLetteringTest, WrapFillsGreedilyAndBreaksLongWords) {
  struct Case {
    std::string text;
    std::size_t cells, most;
    Strings want;
  };
  const Case cases[] = {
      {"abc def ghijk", 7, 9, {"abc def", "ghijk"}},
      {"abcdefghij", 4, 9, {"abcd", "efgh", "ij"}},
      // Dropped lines close the last kept one, cut to its cells.
      {"aa bb cc", 2, 2, {"aa", "b\u2026"}},
      {"one two three four", 9, 1, {"one two \u2026"}},
      {"  \t ", 5, 3, {}},
      {"", 5, 3, {}},
      {"abc", 0, 3, {}},  // no cells: no line can hold anything
      {"abc", 5, 0, {}},
      {"ab cdefgh i", 4, 9, {"ab", "cdef", "gh i"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrap(c.text, c.cells, c.most), c.want) << "'" << c.text << "' to " << c.cells << " x " << c.most;
  }
}

TEST(DrawerLetteringTest, TextLightsGlyphDots) {
  Lit lit;
  lit.text("\x01I", 10, 20, 2, 0.25);  // the control takes no cell
  ASSERT_FALSE(lit.dots().empty());
  EXPECT_EQ(lit.dots().size(), lit.glows().size());
  for (const Lit::Dot& d : lit.dots()) {
    EXPECT_GE(d.x, 10.0);
    EXPECT_LE(d.x, 10.0 + 4 * 2.0);
    EXPECT_DOUBLE_EQ(d.radius, 0.72);
    EXPECT_EQ(d.level, 0.25);
  }
  EXPECT_DOUBLE_EQ(lit.glows()[0].radius, 2.1 * 0.72 * 0.5);
  // The top row of "I" is lit across its three middle columns.
  EXPECT_EQ(lit.dots()[0].y, 20.0);
}

TEST(DrawerLetteringTest, TypeModeWritesOneTextPerCharacter) {
  Lit lit(true);
  lit.text("a<\nb", 10, 20, 2, 1.7);
  EXPECT_TRUE(lit.dots().empty());
  const auto elements = svg::testing::elements(lit.typed());
  ASSERT_TRUE(elements);
  ASSERT_EQ(elements->size(), 3u);
  EXPECT_EQ((*elements)[1].text, "<");
  EXPECT_EQ((*elements)[1].at("x"), "22");
  EXPECT_EQ((*elements)[2].at("x"), "34");
  EXPECT_EQ((*elements)[0].at("y"), "32");
  EXPECT_EQ((*elements)[0].at("font-size"), "16");
  EXPECT_EQ((*elements)[0].at("textLength"), "10");
  EXPECT_EQ((*elements)[0].at("lengthAdjust"), "spacingAndGlyphs");
  EXPECT_EQ((*elements)[0].at("fill-opacity"), "1");  // a level above 1
  // Carets stay dots.
  lit.caret(0, 0, 1);
  EXPECT_EQ(lit.dots().size(), 5u);
}

TEST(DrawerLetteringTest, FieldShowsPlaceholderWindowAndCaret) {
  const Box box{100, 200, 28 + 6 * 2.0 * 5, 40};  // five cells of dot 2
  const double x0 = 114, y0 = 200 + (40 - 16) / 2.0 - 1;

  // Focused and empty: only the caret, under the first cell.
  Lit focused(true);
  field_dots(focused, Field(""), box, true, "SEARCH", 2, 1);
  EXPECT_TRUE(focused.typed().empty());
  ASSERT_EQ(focused.dots().size(), 5u);
  EXPECT_EQ(focused.dots()[0].x, x0);
  EXPECT_EQ(focused.dots()[0].y, y0 + 16);
  EXPECT_EQ(focused.dots()[0].level, 1.0);

  // Unfocused and empty: the placeholder, cut to the window, dimmed.
  Lit idle(true);
  field_dots(idle, Field(""), box, false, "SEARCHING", 2, 0.8);
  const auto shown = svg::testing::elements(idle.typed());
  ASSERT_TRUE(shown);
  std::string text;
  for (const auto& e : *shown) text += e.text;
  EXPECT_EQ(text, "SEAR\u2026");
  EXPECT_EQ((*shown)[0].at("fill-opacity"), "0.44000000000000006");
  EXPECT_TRUE(idle.dots().empty());

  // A long text with the caret at its end: the last four characters and
  // the caret in the last cell.
  Lit long_text(true);
  field_dots(long_text, Field("abcdefgh"), box, true, "SEARCH", 2, 1);
  const auto tail = svg::testing::elements(long_text.typed());
  ASSERT_TRUE(tail);
  text.clear();
  for (const auto& e : *tail) text += e.text;
  EXPECT_EQ(text, "efgh");
  ASSERT_EQ(long_text.dots().size(), 5u);
  EXPECT_EQ(long_text.dots()[0].x, x0 + 4 * 12);

  // Too narrow for one cell still shows one.
  Lit narrow(true);
  Field start("xyz");
  start.caret = 0;
  field_dots(narrow, start, Box{0, 0, 10, 40}, false, "", 2, 1);
  EXPECT_EQ(svg::testing::elements(narrow.typed())->size(), 1u);
}

// What is drawn in a field and where a press lands agree: a press on the
// left half of the k-th lit cell puts the caret before that character, on
// its right half after it (the exact middle is the tie between the two).
TEST(DrawerLetteringTest, PressOnADrawnCellFindsItsCharacter) {
  const char* const texts[] = {"", "a", "bass", "née wide pad",
                               "a rather long preset name that scrolls past the window yz"};
  for (const double lettering : {1.0, 1.35, 2.0}) {
    for (const std::uint8_t number : {SEARCH_FIELD, SAVE_NAME_FIELD, SAVE_TAGS_FIELD}) {
      for (const std::string text : texts) {
        Field field(text);
        for (std::size_t caret = 0; caret <= field.length(); caret += 3) {
          field.caret = caret;
          DrawerScene scene;
          scene.lettering.print = lettering;
          const auto box = field_box(scene, number);
          ASSERT_TRUE(box);
          Lit lit(true);
          field_dots(lit, field, box->box, true, "", box->dot, 1);
          const auto cells = svg::testing::elements(lit.typed());
          ASSERT_TRUE(cells);
          const std::size_t first = field_window(field, box->box.width, box->dot);
          for (std::size_t k = 0; k < cells->size(); ++k) {
            const double left = std::stod((*cells)[k].at("x"));
            EXPECT_EQ(caret_at(scene, field, number, left + 2.5 * box->dot), first + k)
                << text << " caret " << caret << " field " << int(number) << " L " << lettering;
            EXPECT_EQ(caret_at(scene, field, number, left + 3.5 * box->dot), first + k + 1)
                << text << " caret " << caret << " field " << int(number) << " L " << lettering;
          }
        }
      }
    }
  }
}

TEST(DrawerLetteringTest, ScrollDotsLightTheShownPart) {
  Lit all;
  scroll_dots(all, 10, 0, 10, 0, 0, 80);
  EXPECT_TRUE(all.dots().empty());

  Lit half;
  scroll_dots(half, 20, 10, 10, 5, 100, 80);
  ASSERT_EQ(half.dots().size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(half.dots()[i].y, 100 + 8.0 * (i + 5));
    EXPECT_EQ(half.dots()[i].radius, 1.656);
    EXPECT_EQ(half.dots()[i].level, 0.9);
    EXPECT_EQ(half.glows()[i].radius, 3.2991410373004664);
  }

  Lit line;
  underline(line, 3, 0, 0, 2);
  ASSERT_EQ(line.dots().size(), 15u);
  EXPECT_EQ(line.dots()[5].x, 12.0);
  EXPECT_EQ(line.dots()[5].y, 16.0);
  EXPECT_EQ(line.dots()[5].level, 0.8);
}

TEST(DrawerLetteringTest, KeyPrints) {
  const fonts::Fonts fonts = fonts::Fonts::built_in();
  const auto read = [](const svg::Svg& out) {
    auto elements = svg::testing::elements(out.text());
    EXPECT_TRUE(elements);
    return elements.value_or(std::vector<svg::testing::Element>{});
  };

  svg::Svg fitted;
  action_print(fitted, fonts, "OK & GO", 300, 100, 400, 1, 0.5);
  const auto ok = read(fitted);
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].text, "OK & GO");
  EXPECT_EQ(ok[0].at("font-size"), "28");
  EXPECT_EQ(ok[0].at("font-weight"), "700");
  EXPECT_EQ(ok[0].at("text-anchor"), "middle");
  EXPECT_EQ(std::stod(ok[0].at("y")), std::round((100 + fonts.cap_height(fonts::Weight::Bold) * 14) * 1000) / 1000);

  svg::Svg shrunk;
  action_print(shrunk, fonts, "FACTORY RESET", 300, 100, 100, 1, 0.5);
  EXPECT_LT(std::stod(read(shrunk)[0].at("font-size")), 28.0);

  // Too long for one line at 20.5: two lines split at the last space.
  svg::Svg two;
  wide_cap_print(two, fonts, "RESTORE FACTORY PRESETS", 1000, 1);
  const auto lines = read(two);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "RESTORE FACTORY");
  EXPECT_EQ(lines[1].text, "PRESETS");
  EXPECT_EQ(lines[0].at("font-size"), "20.5");
  EXPECT_EQ(lines[0].at("letter-spacing"), "0.5");
  EXPECT_LT(std::stod(lines[0].at("y")), std::stod(lines[1].at("y")));

  // No space: one line at 20.5, centred on 562.
  svg::Svg one;
  wide_cap_print(one, fonts, "ABCDEFGHIJKLMNOPQRSTU", 1000, 1);
  const auto single = read(one);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].at("font-size"), "20.5");
  EXPECT_EQ(single[0].at("y"), "569.38");

  // Short enough: the plain key print.
  svg::Svg plain;
  wide_cap_print(plain, fonts, "INIT", 1000, 1);
  EXPECT_EQ(read(plain)[0].at("font-weight"), "700");
}

TEST(DrawerLetteringTest, DrawLightsDotsInTheirColour) {
  auto frame = platform::raster::Pixmap::make(40, 20);
  ASSERT_TRUE(frame);
  Lit lit;
  lit.dot(10, 10, 3, 1.0, 6);
  lit.dot(30, 10, 3, 0.0, 0);
  lit.draw(*frame, fonts::Fonts::built_in().options(), 1);
  const auto channels = [](std::uint32_t p) {
    return std::array<int, 4>{int(p & 0xff), int((p >> 8) & 0xff), int((p >> 16) & 0xff), int(p >> 24)};
  };
  const auto bright = channels(frame->at(10, 10));
  const auto dim = channels(frame->at(30, 10));
  EXPECT_GT(bright[1], 200);  // green of #96ffe1 over the halo
  EXPECT_LT(dim[1], 40);      // a dark dot at level 0
  EXPECT_GT(dim[3], 100);
  EXPECT_EQ(frame->at(0, 0), 0u);  // beyond every halo
}

}  // namespace
}  // namespace zl58_panel::presets::drop
