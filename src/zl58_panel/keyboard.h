// The on-screen keyboard of the editor's lower area: 44 keys from a chosen
// lowest note, two octave buttons, the range shown and the typing hint. Its
// per-frame record, the hit test, note names, what a change of the record
// redraws, and the renderer that draws the keyboard over the lower frame and
// redraws only the keys whose state changed.
//
// Geometry is in the lower frame's units: 3002 wide, 624 high, x right,
// y down; a renderer at scale s draws a unit as s pixels. Everything runs on
// the editor's window thread.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/raster/pixmap.h"
#include "platform/svg/document.h"
#include "zl58_panel/core/fonts.h"
#include "zl58_panel/core/geometry.h"
#include "zl58_panel/core/look.h"

namespace zl58_panel::keyboard {

// Keys shown from the lowest note; notes above 127 are neither drawn nor hit.
inline constexpr int KEYS = 44;
// The highest MIDI note.
inline constexpr int TOP_NOTE = 127;
// The white keys' pitch: 26 slots over 2862 units.
inline constexpr double PITCH = 2862.0 / 26.0;
// The case, and the keys' rows.
inline constexpr Box CASE{24.0, 176.0, 2978.0, 620.0};
inline constexpr double KEY_TOP = 276.0;
inline constexpr double WHITE_BOTTOM = 602.0;
inline constexpr double BLACK_BOTTOM = 478.12;
// Below this a white key has its full width.
inline constexpr double NARROW_BOTTOM = 483.12;

// The on-screen keyboard's lowest note one octave up (at most 84) or down
// (0 below 12).
std::uint8_t shifted(std::uint8_t note, bool up);

// The typing base note rounded down to a whole octave (at most 120), then one
// octave up (at most 120) or down (0 below 12).
std::uint8_t shifted_typing(std::uint8_t base, bool up);

// What a point of the keyboard is on.
struct Target {
  enum class Kind : std::uint8_t { Key = 0, OctaveDown = 1, OctaveUp = 2, Case = 3 };
  Kind kind = Kind::Case;
  std::uint8_t note = 0;  // for Key; 0 otherwise

  static constexpr Target key(std::uint8_t note) { return {Kind::Key, note}; }
  static constexpr Target octave_down() { return {Kind::OctaveDown, 0}; }
  static constexpr Target octave_up() { return {Kind::OctaveUp, 0}; }
  static constexpr Target inside() { return {Kind::Case, 0}; }
  bool operator==(const Target&) const = default;
};

// What the keyboard shows in one frame; filled by the editor.
struct Scene {
  std::bitset<128> pressed;       // bit n: note n is held
  std::optional<Target> hover;    // the octave button under the pointer
  std::uint8_t lowest = 48;       // the first key's note
  std::uint8_t typing_root = 48;  // the note the computer keyboard's A plays
  bool standalone = false;        // the editor runs in the standalone application
  bool typing = false;            // computer-keyboard typing is on
  bool operator==(const Scene&) const = default;
};

// One shown key.
struct Key {
  std::uint8_t note = 0;
  bool black = false;
  double left = 0, right = 0, bottom = 0;  // its top is KEY_TOP
  // A white key's edges above NARROW_BOTTOM, where black keys sit beside it;
  // a black key's own edges.
  double left_narrowed = 0, right_narrowed = 0;

  // Where its drawing may reach: 8 units left and above, 12 right and below.
  Box extent() const { return {left - 8.0, KEY_TOP - 8.0, right + 12.0, bottom + 12.0}; }
};

// The keys shown from `lowest`, in ascending note order (44, fewer near the
// top of the MIDI range).
struct Keys {
  std::array<Key, KEYS> at;
  std::size_t count = 0;
  const Key* begin() const { return at.data(); }
  const Key* end() const { return at.data() + count; }
};
Keys keys_from(std::uint8_t lowest);

// What the point (frame units) is on; none outside the case.
std::optional<Target> hit(std::uint8_t lowest, double x, double y);

// The note's name and octave: "C4" for 60, "C#4" for 61, "C-1" for 0.
std::string label(std::uint8_t note);

// The rectangles (frame units) to redraw from one scene to the next: none
// when both are absent; the whole case when one is absent or anything but
// the pressed notes differs; else each shown key whose note changed, by its
// extent, in ascending note order.
std::vector<Box> damage(const std::optional<Scene>& previous, const std::optional<Scene>& now);

// A new picture of the pixels x0..x1, y0..y1 of `picture` (right and bottom
// exclusive).
platform::raster::Pixmap crop(const platform::raster::Pixmap& picture, std::uint32_t x0, std::uint32_t y0,
                              std::uint32_t x1, std::uint32_t y1);

// A look's key pictures at their working size.
struct Materials {
  platform::raster::Pixmap white;  // 171 × 1385
  platform::raster::Pixmap black;  // 181 × 1232

  static Materials with_look(const look::Look& look);
};

// Draws the keyboard from cached pictures: the key pictures once per look
// and scale, the rest (case, buttons, labels) once per look, scale and the
// scene's fields other than the pressed notes, and after that only the keys
// whose notes changed.
class Renderer {
 public:
  // How often each cache was filled; for tests and measurements.
  struct Counts {
    std::size_t materials = 0;
    std::size_t keys = 0;
    std::size_t bases = 0;
    std::size_t key_draws = 0;
  };

  // With the built-in typefaces and the built-in WORN look, and a
  // transparent frame of ceil(3002 s) × ceil(624 s) pixels (each at least 1).
  explicit Renderer(double scale);

  // Everything drawn at another scale; nothing changes at the same scale.
  void rescale(double scale);
  // Draws with another look; nothing changes for an equal look.
  void set_look(const look::Look& look);
  // Brings the frame up to date for the scene and lays the case's pixels
  // over `target` (source-over) within the clip (x0, y0, x1, y1 in pixels).
  void over(platform::raster::Pixmap& target, const Scene& scene, const std::array<std::int32_t, 4>& clip);

  double scale() const { return scale_; }
  const platform::raster::Pixmap& frame() const { return frame_; }
  const look::Look& look() const { return look_; }
  const Counts& counts() const { return counts_; }

 private:
  // The scene's fields the base is drawn from.
  struct BaseFields {
    std::uint8_t lowest = 0;
    std::optional<Target> hover;
    std::uint8_t typing_root = 0;
    bool standalone = false;
    bool typing = false;
    bool operator==(const BaseFields&) const = default;
  };
  struct Base {
    platform::raster::Pixmap picture;
    BaseFields fields;
  };
  enum Picture : std::size_t { WHITE = 0, BLACK = 1, WHITE_PRESSED = 2, BLACK_PRESSED = 3 };

  static BaseFields fields_of(const Scene& scene);
  std::string base_body(const BaseFields& fields) const;
  void make_keys();
  void draw_base(const BaseFields& fields);
  void render_document(std::string_view body, double view_width, double view_height);
  void redraw(const Box& rect, const Scene& scene);
  void drop();

  look::Look look_;
  fonts::Fonts fonts_;
  platform::svg::Options options_;
  platform::raster::Pixmap frame_;
  double scale_;
  std::optional<Materials> materials_;
  std::optional<std::array<platform::raster::Pixmap, 4>> keys_;
  std::optional<Base> base_;
  std::optional<Scene> last_scene_;
  Counts counts_;
};

}  // namespace zl58_panel::keyboard
