// The start-up error window of the standalone program: the message on a
// small dark card with a CLOSE button, in a top-level window of its own. The
// card is SVG text drawn with the panel's typefaces into a pixel buffer that
// the editor's presenter copies to the window.
//
// Threads: `show` blocks its caller while the window runs; the window's
// events and drawing happen on the window shell's thread, which owns the
// ErrorWindow.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/raster/pixmap.h"
#include "platform/svg/document.h"
#include "platform/window/window.h"
#include "zl58_panel/core/fonts.h"
#include "zl58_plugin/editor/window.h"

namespace zl58_plugin::standalone_error {

// The card's width in logical units, and the widest a line of the message
// may be (regular weight, size 18).
inline constexpr double CARD_WIDTH = 720;
inline constexpr double LINE_WIDTH = 642;
inline constexpr double TEXT_SIZE = 18;
inline constexpr std::string_view TITLE = "Brackmoor \u2014 error";
// The card's heading: the program never ran, or it ran and failed at its end.
inline constexpr std::string_view NOT_STARTED = "Brackmoor could not start";
inline constexpr std::string_view NOT_FINISHED = "Brackmoor could not finish";

// The card's height for `lines` lines (at least one counts).
double card_height(std::size_t lines);

// The message as the card's lines: a line feed starts a new line, control
// characters (below U+0020 and U+007F to U+009F) and U+FFFE, U+FFFF are
// dropped, and a line that grows wider than LINE_WIDTH breaks at its last
// space (which goes), or, in a word longer than a line, before the character
// that made it so. A final empty line is kept only when it is the only one.
// Bytes that are not UTF-8 become U+FFFD.
std::vector<std::string> wrap(const zl58_panel::fonts::Fonts& fonts, std::string_view message);

// The card's SVG text for the lines at height `height`, under `heading`.
std::string document(std::span<const std::string> lines, double height, std::string_view heading);

// Whether a pointer at logical (x, y) is on CLOSE for a card `height` high
// seen at `pointer_scale` (the window's logical width / CARD_WIDTH).
bool on_close(double x, double y, double pointer_scale, double height);

// The open window's state and its handler.
class ErrorWindow final : public platform::window::Handler {
 public:
  ErrorWindow(platform::window::Window& window, platform::svg::Document picture, double height);

  platform::window::EventStatus on_event(platform::window::Window& window,
                                         const platform::window::Event& event) override;
  void on_frame(platform::window::Window& window) override;

  double render_scale() const { return render_scale_; }
  double pointer_scale() const { return pointer_scale_; }
  // The last frame drawn, at the window's physical size.
  const platform::raster::Pixmap& pixels() const { return buffer_; }

 private:
  editor::window::Surface surface_;
  platform::raster::Pixmap buffer_;
  platform::svg::Document picture_;
  double height_;
  std::uint32_t physical_width_;
  std::uint32_t physical_height_;
  double render_scale_ = 1.0;
  double pointer_scale_ = 1.0;
  platform::window::Point pointer_;
  bool redraw_ = true;
};

// Draws the card into `buffer` at `scale` (physical pixels a card unit),
// over the card's colour.
void draw(const platform::svg::Document& picture, double scale, platform::raster::Pixmap& buffer);

// Whether a display can be reached (on Linux the default X display opens).
bool display_available();

// Shows the message under `heading` and returns once the window is closed;
// at once when no display can be reached, the card cannot be built or the
// window cannot be opened.
void show(std::string_view message, std::string_view heading);

}  // namespace zl58_plugin::standalone_error
