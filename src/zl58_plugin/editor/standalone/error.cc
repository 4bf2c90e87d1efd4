#include "zl58_plugin/editor/standalone/error.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <xcb/xcb.h>
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/unicode.h"

namespace zl58_plugin::standalone_error {

namespace window = platform::window;
using platform::raster::Pixmap;

namespace {

// The card colour: the buffer is cleared to it before each drawing.
const platform::raster::Color CARD = platform::raster::Color::from_rgba8(31, 34, 40);

// CLOSE: left and right edges, and its top and bottom above the card's foot.
constexpr double BUTTON_LEFT = 552;
constexpr double BUTTON_RIGHT = 688;
constexpr double BUTTON_TOP = 58;
constexpr double BUTTON_BOTTOM = 20;

bool dropped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF;
}

// Ampersand first, so that the entities of the other two stay whole.
std::string escaped(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (const char c : line) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// A side of at least one pixel.
std::uint32_t side(std::uint32_t pixels) { return std::max<std::uint32_t>(pixels, 1); }

// The card's height as a pixel count.
std::uint32_t pixels_of(double height) { return static_cast<std::uint32_t>(height); }

}  // namespace

double card_height(std::size_t lines) { return 24.0 * static_cast<double>(std::max<std::size_t>(lines, 1)) + 162.0; }

std::vector<std::string> wrap(const zl58_panel::fonts::Fonts& fonts, std::string_view message) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t at = 0; at < message.size();) {
    const char32_t c = base::unicode::next(message, at);
    if (c == U'\n') {
      lines.push_back(std::exchange(line, {}));
      continue;
    }
    if (dropped(c)) continue;
    const std::size_t before = line.size();
    base::unicode::append(line, c);
    if (before > 0 && fonts.advance(line, zl58_panel::fonts::Weight::Regular, TEXT_SIZE, 0) > LINE_WIDTH) {
      // At the last space (a space that overflows is that space); within a
      // word only when it has none before it.
      const std::size_t space = line.rfind(' ');
      const std::size_t cut = space != std::string::npos && space > 0 ? space : before;
      std::string next = line.substr(cut == space ? cut + 1 : cut);
      line.resize(cut);
      lines.push_back(std::exchange(line, std::move(next)));
    }
  }
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string document(std::span<const std::string> lines, double height, std::string_view heading) {
  std::string svg = fmt::format(
      "<svg xmlns='http://www.w3.org/2000/svg' width='{0}' height='{1}' viewBox='0 0 {0} {1}'>", CARD_WIDTH, height);
  svg += "<rect width='100%' height='100%' fill='#1f2228'/>";
  svg += fmt::format("<g font-family='{}' fill='#ebe6d8'>", zl58_panel::fonts::FAMILY);
  svg += fmt::format("<text x='32' y='48' font-size='26'>{}</text>", escaped(heading));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    svg += fmt::format("<text x='32' y='{}' font-size='18'>{}</text>", 88 + 24 * i, escaped(lines[i]));
  }
  svg += fmt::format("<rect x='552' y='{}' width='136' height='38' rx='5' fill='#3a3022' stroke='#f0a030'/>",
                     height - 58);
  svg += fmt::format("<text x='620' y='{}' text-anchor='middle' font-size='17'>CLOSE</text>", height - 33);
  svg += "</g></svg>";
  return svg;
}

bool on_close(double x, double y, double pointer_scale, double height) {
  const double cx = x / pointer_scale, cy = y / pointer_scale;
  return BUTTON_LEFT <= cx && cx < BUTTON_RIGHT && height - BUTTON_TOP <= cy && cy < height - BUTTON_BOTTOM;
}

void draw(const platform::svg::Document& picture, double scale, Pixmap& buffer) {
  buffer.fill(CARD);
  (void)picture.render(buffer, platform::raster::Transform::scale(scale, scale));
}

ErrorWindow::ErrorWindow(window::Window& window, platform::svg::Document picture, double height)
    : surface_(window, static_cast<std::uint32_t>(CARD_WIDTH), pixels_of(height)),
      buffer_(*Pixmap::make(static_cast<std::uint32_t>(CARD_WIDTH), side(pixels_of(height)))),
      picture_(std::move(picture)),
      height_(height),
      physical_width_(static_cast<std::uint32_t>(CARD_WIDTH)),
      physical_height_(side(pixels_of(height))) {}

window::EventStatus ErrorWindow::on_event(window::Window& window, const window::Event& event) {
  if (const auto* w = std::get_if<window::WindowEvent>(&event)) {
    if (const auto* resized = std::get_if<window::Resized>(w)) {
      const auto& info = resized->info;
      physical_width_ = side(info.physical_width);
      physical_height_ = side(info.physical_height);
      render_scale_ = physical_width_ / CARD_WIDTH;
      pointer_scale_ = info.logical_width / CARD_WIDTH;
      surface_.resize(physical_width_, physical_height_);
      // A size no pixmap can have keeps the old buffer; the presenter then
      // shows nothing until a usable size comes.
      if (auto resized_buffer = Pixmap::make(physical_width_, physical_height_)) {
        buffer_ = std::move(*resized_buffer);
        buffer_.fill(CARD);
      }
      redraw_ = true;
      return window::EventStatus::Captured;
    }
    if (std::holds_alternative<window::Exposed>(*w)) {
      redraw_ = true;
      return window::EventStatus::Captured;
    }
    return window::EventStatus::Ignored;
  }
  if (const auto* mouse = std::get_if<window::MouseEvent>(&event)) {
    if (const auto* moved = std::get_if<window::MouseMoved>(mouse)) {
      pointer_ = moved->position;
      return window::EventStatus::Captured;
    }
    if (const auto* pressed = std::get_if<window::ButtonPressed>(mouse);
        pressed != nullptr && pressed->button == window::MouseButton::Left &&
        on_close(pointer_.x, pointer_.y, pointer_scale_, height_)) {
      window.close();
      return window::EventStatus::Captured;
    }
    return window::EventStatus::Ignored;
  }
  if (const auto* key = std::get_if<window::KeyEvent>(&event);
      key != nullptr && key->state == window::KeyState::Down &&
      (key->key.is(window::NamedKey::Enter) || key->key.is(window::NamedKey::Escape))) {
    window.close();
    return window::EventStatus::Captured;
  }
  return window::EventStatus::Ignored;
}

void ErrorWindow::on_frame(window::Window&) {
  if (!std::exchange(redraw_, false)) return;
  draw(picture_, render_scale_, buffer_);
  surface_.present(buffer_.view(), editor::window::Picture{nullptr, 0, 0, 0}, std::nullopt, buffer_.width(),
                   buffer_.height());
}

bool display_available() {
#if defined(_WIN32)
  // A service or a locked-down session has a window station without a
  // visible desktop: a window there would wait for a click that cannot come.
  USEROBJECTFLAGS flags{};
  const HWINSTA station = GetProcessWindowStation();
  return station != nullptr &&
         GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) != 0 &&
         (flags.dwFlags & WSF_VISIBLE) != 0;
#else
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const bool ok = xcb_connection_has_error(c) == 0;
  xcb_disconnect(c);
  return ok;
#endif
}

void show(std::string_view message, std::string_view heading) {
  if (!display_available()) return;
  const zl58_panel::fonts::Fonts fonts = zl58_panel::fonts::Fonts::built_in();
  const std::vector<std::string> lines = wrap(fonts, message);
  const double height = card_height(lines.size());
  auto picture = platform::svg::Document::parse(document(lines, height, heading), fonts.options());
  if (!picture) return;
  // A card taller than any pixmap cannot be shown.
  if (!Pixmap::make(static_cast<std::uint32_t>(CARD_WIDTH), pixels_of(height))) return;
  auto shared = std::make_shared<std::optional<platform::svg::Document>>(std::move(*picture));
  const window::Options options{std::string(TITLE), CARD_WIDTH, height, std::nullopt, false};
  // A window that cannot be opened although a display answered: nothing
  // more can be shown, the message is on standard error already.
  (void)window::run(options, [shared, height](window::Window& w) -> std::unique_ptr<window::Handler> {
    if (!*shared) return nullptr;
    auto handler = std::make_unique<ErrorWindow>(w, std::move(**shared), height);
    shared->reset();
    return handler;
  });
}

}  // namespace zl58_plugin::standalone_error
