// What the window shell tells a window's handler: mouse, keyboard and window
// events. Positions are in logical pixels (device pixels divided by the
// window's scale).
#pragma once

#include <cstdint>
#include <variant>

#include "platform/window/key_event.h"

namespace platform::window {

struct Point {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Point&) const = default;
};

enum class MouseButton : std::uint8_t { Left, Middle, Right, Back, Forward, Other };

struct ScrollDelta {
  enum class Unit : std::uint8_t { Lines, Pixels };
  Unit unit = Unit::Lines;
  float x = 0.0f;  // positive to the right
  float y = 0.0f;  // positive away from the user (wheel up)
  bool operator==(const ScrollDelta&) const = default;
};

struct MouseMoved {
  Point position;
  Modifiers modifiers;
  bool operator==(const MouseMoved&) const = default;
};
struct ButtonPressed {
  MouseButton button = MouseButton::Left;
  std::uint8_t number = 0;  // the platform's button number, telling Other buttons apart
  Modifiers modifiers;
  bool operator==(const ButtonPressed&) const = default;
};
struct ButtonReleased {
  MouseButton button = MouseButton::Left;
  std::uint8_t number = 0;
  Modifiers modifiers;
  bool operator==(const ButtonReleased&) const = default;
};
struct WheelScrolled {
  ScrollDelta delta;
  Modifiers modifiers;
  bool operator==(const WheelScrolled&) const = default;
};
struct CursorEntered {
  bool operator==(const CursorEntered&) const = default;
};
struct CursorLeft {
  bool operator==(const CursorLeft&) const = default;
};

using MouseEvent = std::variant<MouseMoved, ButtonPressed, ButtonReleased, WheelScrolled, CursorEntered, CursorLeft>;

// A window's size: logical and device pixels, and the scale between them.
struct WindowInfo {
  double logical_width = 0.0;
  double logical_height = 0.0;
  std::uint32_t physical_width = 0;
  std::uint32_t physical_height = 0;
  double scale = 1.0;
  double inverse_scale = 1.0;
  bool operator==(const WindowInfo&) const = default;
};

struct Resized {
  WindowInfo info;
  bool operator==(const Resized&) const = default;
};
struct Focused {
  bool operator==(const Focused&) const = default;
};
struct Unfocused {
  bool operator==(const Unfocused&) const = default;
};
// The window is about to close; the handler is dropped right after.
struct WillClose {
  bool operator==(const WillClose&) const = default;
};
// Part of the window was uncovered and must be shown again; reported once
// for each batch of events.
struct Exposed {
  bool operator==(const Exposed&) const = default;
};

using WindowEvent = std::variant<Resized, Focused, Unfocused, WillClose, Exposed>;

using Event = std::variant<MouseEvent, KeyEvent, WindowEvent>;

// The handler's answer: it used the event, or the shell may pass it on.
enum class EventStatus : std::uint8_t { Captured, Ignored };

}  // namespace platform::window
