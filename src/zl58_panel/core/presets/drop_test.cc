#include "zl58_panel/core/presets/drop.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zl58_panel::presets::drop {
namespace {

using Kind = DrawerTarget::Kind;

DrawerScene with_rows(std::size_t count) {
  DrawerScene scene;
  for (std::size_t i = 0; i < count; ++i) {
    Row row;
    row.name = "Preset " + std::to_string(i);
    scene.rows.push_back(row);
  }
  return scene;
}

TEST(DrawerLayoutTest, VisibleCountsAtNormalLettering) {
  DrawerScene scene;
  EXPECT_EQ(row_top(scene), 254.0);
  EXPECT_EQ(rows_shown(scene), 7u);
  EXPECT_EQ(midi_rows_shown(scene), 8u);
  EXPECT_EQ(tag_lines(1.0), 8u);
  EXPECT_EQ(visible_rows(254.0, 100.0), 1u);  // at least one
  EXPECT_EQ(tag_lines(100.0), 1u);
}

TEST(DrawerLayoutTest, HitTargets) {
  DrawerScene scene = with_rows(10);
  scene.tags = {{"bass", false}, {"lead", true}, {"pad", false}};
  scene.rows[2].current = true;
  scene.row_scroll = 1;
  struct Case {
    double x, y;
    std::optional<DrawerTarget> target;
  };
  const Case cases[] = {
      {100, 153.9, std::nullopt},
      {100, 624, std::nullopt},
      {0, 154, DrawerTarget::of(Kind::INSIDE)},
      {3002, 300, std::nullopt},
      {60, 200, DrawerTarget::field(SEARCH_FIELD)},
      {70, 280, DrawerTarget::of(Kind::TAG, 0)},
      {310, 280, DrawerTarget::of(Kind::TAG, 1)},
      {70, 313, DrawerTarget::of(Kind::TAG, 2)},
      {310, 313, DrawerTarget::of(Kind::TAG_AREA)},
      {640, 200, DrawerTarget::of(Kind::ALL)},
      {700, 242, DrawerTarget::of(Kind::ROW, 1)},
      {700, 241.9, DrawerTarget::of(Kind::INSIDE)},
      {632, 300, DrawerTarget::of(Kind::STAR, 2)},
      {672, 300, DrawerTarget::of(Kind::ROW, 2)},
      {2052, 248, DrawerTarget::row_key(2, DrawerTarget::RENAME)},
      {2820, 248, DrawerTarget::of(Kind::INSIDE)},  // REVERT of an untouched preset
      {1930, 340, DrawerTarget::field(SAVE_NAME_FIELD)},
      {2510, 340, DrawerTarget::field(SAVE_TAGS_FIELD)},
      {2898, 362, DrawerTarget::of(Kind::SAVE)},
      {2866, 562, DrawerTarget::of(Kind::CLOSE)},
      {2468, 562, DrawerTarget::of(Kind::INIT)},
      {2039, 562, DrawerTarget::of(Kind::FACTORY_RESET)},
      {2658, 562, DrawerTarget::of(Kind::MIDI_LEARN)},
      {2285, 562, DrawerTarget::of(Kind::INSIDE)},  // no update button
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drawer_hit(scene, c.x, c.y), c.target) << c.x << ", " << c.y;
  }

  // The FAVORITES tab is 30 wider than its label needs: its star is the tab.
  const Tab favourites = tabs(1.0)[3];
  EXPECT_EQ(drawer_hit(scene, favourites.box.x + favourites.box.width - 1, 200), DrawerTarget::of(Kind::FAVORITES));
  // A row past the end.
  EXPECT_EQ(drawer_hit(with_rows(2), 700, 400), DrawerTarget::of(Kind::INSIDE));
  // With the MIDI list the search field's place is nothing.
  scene.midi = MidiList{};
  EXPECT_EQ(drawer_hit(scene, 60, 200), DrawerTarget::of(Kind::INSIDE));
}

TEST(DrawerLayoutTest, SoftKeysFollowTheEdit) {
  DrawerScene scene = with_rows(3);
  scene.edit = std::pair{std::size_t{1}, Edit{Edit::Kind::DELETE, true}};
  const auto keys = soft_keys(scene);
  EXPECT_FALSE(keys[0]);
  EXPECT_EQ(keys[2]->target, DrawerTarget::row_key(1, DrawerTarget::OK));
  EXPECT_EQ(keys[3]->target, DrawerTarget::row_key(1, DrawerTarget::CANCEL));
  EXPECT_FALSE(field_box(scene, EDIT_FIELD));  // no edit field while deleting

  scene.edit = std::pair{std::size_t{1}, Edit{Edit::Kind::RENAME}};
  EXPECT_TRUE(field_box(scene, EDIT_FIELD));
  scene.row_scroll = 2;
  EXPECT_FALSE(field_box(scene, EDIT_FIELD));  // scrolled out of view

  // No edit and no current row: the keys show but answer nothing.
  const DrawerScene idle = with_rows(3);
  for (const auto& key : soft_keys(idle)) {
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->target);
  }
  for (const double x : {2052.0, 2308.0, 2564.0, 2820.0}) {
    EXPECT_EQ(drawer_hit(idle, x, 248), DrawerTarget::of(Kind::INSIDE));
  }
}

TEST(DrawerLayoutTest, CaretOfAPress) {
  DrawerScene scene;
  const double cell_width = cell(4.4);
  EXPECT_EQ(caret_at(scene, Field(""), SEARCH_FIELD, 400), 0u);
  const Field word("bass");
  EXPECT_EQ(caret_at(scene, word, SEARCH_FIELD, 0), 0u);  // left of the text
  EXPECT_EQ(caret_at(scene, word, SEARCH_FIELD, 54 + 14 + 2 * cell_width), 2u);
  EXPECT_EQ(caret_at(scene, word, SEARCH_FIELD, 540), 4u);  // at most the length

  // A long text scrolled to its caret at the end starts further in.
  Field long_text(std::string(40, 'x'));
  const std::size_t first = field_window(long_text, 500, 4.4);
  EXPECT_EQ(first, 40 + 1 - fits(472, 4.4));
  EXPECT_EQ(caret_at(scene, long_text, SEARCH_FIELD, 54 + 14), first);

  // A field that is not shown keeps its caret.
  Field edit("name");
  edit.caret = 1;
  EXPECT_EQ(caret_at(scene, edit, EDIT_FIELD, 700), 1u);
}

TEST(FieldTest, EditsCountCharacters) {
  Field field("née");
  EXPECT_EQ(field.caret, 3u);
  field.insert("\t\n\x7f\xc2\x85é");  // controls, DEL and a C1 control are dropped
  EXPECT_EQ(field.text, "néeé");
  EXPECT_EQ(field.caret, 4u);
  field.left();
  field.left();
  field.backspace();
  EXPECT_EQ(field.text, "neé");
  EXPECT_EQ(field.caret, 1u);
  field.delete_();
  EXPECT_EQ(field.text, "né");
  field.home();
  field.backspace();
  field.left();
  EXPECT_EQ(field.text, "né");
  EXPECT_EQ(field.caret, 0u);
  field.end();
  field.delete_();
  field.right();
  EXPECT_EQ(field.caret, 2u);
  EXPECT_EQ(field.text, "né");
}

}  // namespace
}  // namespace zl58_panel::presets::drop
