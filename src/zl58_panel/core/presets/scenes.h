// The plain records of the preset bar and the preset drawer: what one frame
// shows, a single-line text field, and what a press in the drawer is on.
// The preset browser fills them; the editor hit-tests and draws them
// (zl58_panel/core/presets.h). They live on the editor's window thread and
// need no drawing library, so the instrument's core takes them alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zl58_panel/core/presets/lettering.h"

namespace zl58_panel::presets {

// A single-line text field: the text and a caret counted in characters
// (code points), 0 before the first.
struct Field {
  std::string text;
  std::size_t caret = 0;

  Field() = default;
  // Caret at the end.
  explicit Field(std::string text);

  std::size_t length() const;
  // Inserts typed text at the caret, keeping only printable characters (code
  // points from 32, none of 127 to 159); the caret moves past it.
  void insert(std::string_view typed);
  // Removes the character before the caret (nothing at the start).
  void backspace();
  // Removes the character after the caret (nothing at the end).
  void delete_();
  void left();   // one character back, not below 0
  void right();  // one character on, not past the end
  void home() { caret = 0; }
  void end() { caret = length(); }

  bool operator==(const Field&) const = default;
};

// The preset bar's buttons.
enum class BarTarget : std::uint8_t { STAR = 0, PREVIOUS = 1, NAME = 2, NEXT = 3, SAVE = 4, KEYBOARD = 5,
                                      SETTINGS = 6, PANEL = 7, GEAR = 8 };

// What the preset bar shows.
struct BarScene {
  std::string name;
  bool loaded = false;      // the name is a preset of the library
  bool edited = false;      // the sound was changed since that preset was chosen
  bool favourite = false;
  bool drawer_open = false;
  bool panel = false;       // the lower panel is open
  bool keyboard = false;    // the editor's: the on-screen keyboard shows
  std::optional<BarTarget> hover;  // the editor's
  bool operator==(const BarScene&) const = default;
};

// One preset row of the drawer.
struct Row {
  std::string name;
  std::string tags;        // joined with " · "
  std::string_view badge;  // "EDITED", "YOURS", or empty for an untouched factory preset
  bool favorite = false;
  bool current = false;
  bool operator==(const Row&) const = default;
};

// An edit in progress on a row.
struct Edit {
  enum class Kind : std::uint8_t { RENAME = 0, TAGS = 1, DELETE = 2 };
  Kind kind = Kind::RENAME;
  bool factory = false;  // DELETE of a factory or edited preset (it is hidden, not deleted)
  bool operator==(const Edit&) const = default;
};

enum class Tone : std::uint8_t { PLAIN = 0, GOOD = 1, BAD = 2 };

struct UpdateScene {
  std::string text;
  Tone tone = Tone::PLAIN;
  std::string button;  // empty: the notice has no button
  bool operator==(const UpdateScene&) const = default;
};

struct MidiRow {
  std::string name;
  std::string assignment;  // empty: none
  bool learning = false;
  bool operator==(const MidiRow&) const = default;
};

struct MidiList {
  std::vector<MidiRow> rows;
  std::size_t scroll = 0;
  std::size_t selected = 0;
  std::string keys;
  std::string note;
  std::string status;
  Tone tone = Tone::PLAIN;
  bool operator==(const MidiList&) const = default;
};

// What a point in the drawer is on. `index` is the field number, chip or
// row index; `action` a soft key's action.
struct DrawerTarget {
  enum class Kind : std::uint8_t {
    FIELD = 0, ALL = 1, FACTORY = 2, FAVORITES = 3, MINE = 4, CLOSE = 5, TAG = 6, TAG_AREA = 7, ROW = 8,
    STAR = 9, ROW_KEY = 10, SAVE = 11, FACTORY_RESET = 12, INIT = 13, UPDATE = 14, MIDI_LEARN = 15,
    MIDI_ROW = 16, MIDI_KEY = 17, INSIDE = 18,
  };
  // Soft-key actions of a preset row.
  enum Action : std::uint8_t { RENAME = 0, TAGS = 1, REVERT = 2, DELETE = 3, OK = 4, CANCEL = 5 };

  Kind kind = Kind::INSIDE;
  std::size_t index = 0;
  std::uint8_t action = 0;

  static DrawerTarget of(Kind kind, std::size_t index = 0, std::uint8_t action = 0) {
    return DrawerTarget{kind, index, action};
  }
  static DrawerTarget field(std::uint8_t number) { return of(Kind::FIELD, number); }
  static DrawerTarget row_key(std::size_t row, Action action) { return of(Kind::ROW_KEY, row, action); }
  bool operator==(const DrawerTarget&) const = default;
};

// Text field numbers, as the keyboard focus counts them.
inline constexpr std::uint8_t SEARCH_FIELD = 0;
inline constexpr std::uint8_t EDIT_FIELD = 1;
inline constexpr std::uint8_t SAVE_NAME_FIELD = 2;
inline constexpr std::uint8_t SAVE_TAGS_FIELD = 3;

// One frame of the drawer.
struct DrawerScene {
  art::Lettering lettering;  // the drawer's text scales with the first factor
  Field search;
  bool favorites = false;  // tab switches; none set is the ALL tab
  bool mine = false;
  bool factory = false;
  std::vector<std::pair<std::string, bool>> tags;  // chips: text, chosen
  std::size_t tag_scroll = 0;                      // first chip line shown (two chips a line)
  std::vector<Row> rows;
  std::size_t row_scroll = 0;                      // first preset row shown
  std::optional<std::pair<std::size_t, Edit>> edit;
  Field edit_field;
  Field save_name;
  Field save_tags;
  bool replaces = false;  // the save key reads REPLACE
  std::string status;
  std::optional<std::uint8_t> focus;  // the field taking typed keys
  std::optional<DrawerTarget> hovered;
  UpdateScene update;
  std::optional<MidiList> midi;  // shown in place of the presets

  // The field of a number 0..3.
  Field& field(std::uint8_t number);
  const Field& field(std::uint8_t number) const;

  bool operator==(const DrawerScene&) const = default;
};

}  // namespace zl58_panel::presets
