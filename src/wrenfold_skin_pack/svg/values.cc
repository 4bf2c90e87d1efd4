/*
 * Turns the text of SVG attributes into numbers, lengths, transforms, colours, paths, view boxes
 * and decoded base64 bytes. The parsers share one cursor idiom: a string_view that number and the
 * skip helpers shorten from the front, so what is left is what is still to be read. Malformed text
 * gives nullopt from the functions that return an optional, except that path_data, like
 * number_list, stops at the first flaw and keeps what came before it. aspect_ratio falls back to
 * defaults instead. fit then combines a parsed view box and aspect ratio into one transform. No
 * state is kept between calls.
 */
#include "wrenfold_skin_pack/svg/values.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <string>

#include "base/text.h"

namespace wrenfold_skin_pack::svg::values {

namespace {

using platform::raster::Color;
using platform::raster::Transform;

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

void skip_space(std::string_view& text) noexcept {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
}

// White space, then at most one comma and white space again.
void skip_separator(std::string_view& text) noexcept {
  // Takes one comma only: in "1,,2" the second comma stays and the next number fails on it.
  skip_space(text);
  if (!text.empty() && text.front() == ',') {
    text.remove_prefix(1);
    skip_space(text);
  }
}

bool digit(char c) noexcept { return c >= '0' && c <= '9'; }

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && base::equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace

// Reads one number from the front of text and removes it; on failure text is left as it was. The
// scan first finds how far the number reaches, then from_chars converts just that part. Numbers
// may touch: "1.5.5" reads as 1.5 and leaves ".5", and "3-4" reads as 3 and leaves "-4".
std::optional<double> number(std::string_view& text) noexcept {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t start_digits = i;
  while (i < text.size() && digit(text[i])) ++i;
  bool any = i > start_digits;
  if (i < text.size() && text[i] == '.') {
    const std::size_t after_dot = ++i;
    while (i < text.size() && digit(text[i])) ++i;
    any = any || i > after_dot;
  }
  // One digit on either side of the dot is enough: "5." and ".5" pass, "." and "-" do not.
  if (!any) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    // "1em" and "2ex" are units, not exponents.
    if (j < text.size() && digit(text[j])) {
      while (j < text.size() && digit(text[j])) ++j;
      i = j;
    }
  }
  std::string_view part = text.substr(0, i);
  // from_chars accepts a leading minus but no plus.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // A number too large for a double, such as 1e999, becomes infinity with its sign, so a caller
  // that needs finite values must test for them, as view_box does.
  if (error == std::errc::result_out_of_range) {
    value = part.front() == '-' ? -HUGE_VAL : HUGE_VAL;
  } else if (error != std::errc{} || end != part.data() + part.size()) {
    return std::nullopt;
  }
  text.remove_prefix(i);
  return value;
}

// What follows the number must be exactly one unit, in either case, or nothing: "10px" and "10PX"
// pass, "10 px" and "10pxx" do not.
std::optional<Length> length(std::string_view text) noexcept {
  text = base::trim(text);
  const auto value = number(text);
  if (!value) return std::nullopt;
  Length out{*value, Unit::None};
  struct Named {
    std::string_view name;
    Unit unit;
  };
  static constexpr Named UNITS[] = {{"px", Unit::Px}, {"pt", Unit::Pt}, {"pc", Unit::Pc}, {"mm", Unit::Mm},
                                    {"cm", Unit::Cm}, {"in", Unit::In}, {"em", Unit::Em}, {"ex", Unit::Ex},
                                    {"%", Unit::Percent}};
  if (text.empty()) return out;
  for (const Named& u : UNITS) {
    if (base::equal_ignoring_ascii_case(text, u.name)) {
      out.unit = u.unit;
      return out;
    }
  }
  return std::nullopt;
}

// Absolute units count 96 user units to the inch, so 72pt, 6pc and 25.4mm each come to 96. em and
// ex have the fixed sizes 16 and 8, since no font size is passed in. percent_of is the length that
// 100% stands for: 50% of 200 is 100.
double user_units(const Length& l, double percent_of) noexcept {
  switch (l.unit) {
    case Unit::None:
    case Unit::Px:
      return l.value;
    case Unit::Pt:
      return l.value * 4.0 / 3.0;
    case Unit::Pc:
      return l.value * 16.0;
    case Unit::Mm:
      return l.value * 96.0 / 25.4;
    case Unit::Cm:
      return l.value * 96.0 / 2.54;
    case Unit::In:
      return l.value * 96.0;
    case Unit::Em:
      return l.value * 16.0;
    case Unit::Ex:
      return l.value * 8.0;
    case Unit::Percent:
      return l.value * percent_of / 100.0;
  }
  return l.value;
}

// Stops at the first thing that is not a number and returns the values before it: "1, 2 x 3" gives
// 1 and 2. Empty text gives an empty list.
std::vector<double> number_list(std::string_view text) {
  std::vector<double> out;
  skip_space(text);
  while (!text.empty()) {
    const auto n = number(text);
    if (!n) break;
    out.push_back(*n);
    skip_separator(text);
  }
  return out;
}

// Parses a whole transform list into one transform, or refuses it all on the first flaw, so no
// partial result gets out. Empty text gives the default Transform. For "translate(10) scale(2)"
// the point (1, 1) is scaled to (2, 2) first and then moved to (12, 2).
std::optional<Transform> transform(std::string_view text) noexcept {
  Transform result;
  skip_space(text);
  while (!text.empty()) {
    std::size_t name_end = 0;
    while (name_end < text.size() && ((text[name_end] >= 'a' && text[name_end] <= 'z') ||
                                      (text[name_end] >= 'A' && text[name_end] <= 'Z'))) {
      ++name_end;
    }
    const std::string_view name = text.substr(0, name_end);
    text.remove_prefix(name_end);
    skip_space(text);
    if (text.empty() || text.front() != '(') return std::nullopt;
    text.remove_prefix(1);
    double args[6] = {};
    int count = 0;
    skip_space(text);
    while (!text.empty() && text.front() != ')') {
      // Tested before the store, so a seventh argument cannot be written past the end of args.
      if (count == 6) return std::nullopt;
      const auto n = number(text);
      if (!n) return std::nullopt;
      args[count++] = *n;
      skip_separator(text);
    }
    // The text ran out before the closing parenthesis.
    if (text.empty()) return std::nullopt;
    text.remove_prefix(1);
    Transform t;
    // Names match in exact case and together with their argument count, so "scale(1 2 3)" ends in
    // the refusal below. A lone argument means y 0 for translate and the same factor on both axes
    // for scale.
    if (name == "matrix" && count == 6) {
      t = Transform::from_row(args[0], args[1], args[2], args[3], args[4], args[5]);
    } else if (name == "translate" && (count == 1 || count == 2)) {
      t = Transform::translate(args[0], count == 2 ? args[1] : 0);
    } else if (name == "scale" && (count == 1 || count == 2)) {
      t = Transform::scale(args[0], count == 2 ? args[1] : args[0]);
    } else if (name == "rotate" && (count == 1 || count == 3)) {
      const double a = args[0] * std::numbers::pi / 180.0;
      const Transform r = Transform::from_row(std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0);
      // Rotating about a point moves that point to the origin, turns, and moves it back. The order
      // matters: in rotate(90 10 20) the point (10, 20) must end where it began.
      t = count == 3 ? Transform::translate(-args[1], -args[2]).then(r).then(Transform::translate(args[1], args[2]))
                     : r;
    } else if (name == "skewX" && count == 1) {
      // x grows by y times the tangent: skewX(45) takes (0, 1) to about (1, 1).
      t = Transform::from_row(1, 0, std::tan(args[0] * std::numbers::pi / 180.0), 1, 0, 0);
    } else if (name == "skewY" && count == 1) {
      t = Transform::from_row(1, std::tan(args[0] * std::numbers::pi / 180.0), 0, 1, 0, 0);
    } else {
      return std::nullopt;
    }
    // Each later transform of the list applies first.
    result = t.then(result);
    skip_separator(text);
  }
  return result;
}

// Accepts hex notation, rgb and rgba in either case, "transparent" and the names named_color
// knows; anything else gives nullopt. Channels of the Color built here run from 0 to 1.
std::optional<Color> color(std::string_view text) noexcept {
  text = base::trim(text);
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (!text.empty() && text.front() == '#') {
    const std::string_view h = text.substr(1);
    int v[8] = {};
    if (h.size() != 3 && h.size() != 4 && h.size() != 6 && h.size() != 8) return std::nullopt;
    for (std::size_t i = 0; i < h.size(); ++i) {
      v[i] = hex(h[i]);
      // hex gives -1 for a character that is not a hex digit.
      if (v[i] < 0) return std::nullopt;
    }
    if (h.size() <= 4) {
      // A single digit stands for itself doubled, and 17 times a digit does that: f is 15 * 17 =
      // 255 and 8 is 136, so #f80 equals #ff8800. A fourth digit is alpha, opaque when left out.
      return Color::from_rgba8(static_cast<std::uint8_t>(v[0] * 17), static_cast<std::uint8_t>(v[1] * 17),
                               static_cast<std::uint8_t>(v[2] * 17),
                               static_cast<std::uint8_t>(h.size() == 4 ? v[3] * 17 : 255));
    }
    return Color::from_rgba8(static_cast<std::uint8_t>(v[0] * 16 + v[1]), static_cast<std::uint8_t>(v[2] * 16 + v[3]),
                             static_cast<std::uint8_t>(v[4] * 16 + v[5]),
                             static_cast<std::uint8_t>(h.size() == 8 ? v[6] * 16 + v[7] : 255));
  }
  if (starts_with_ignoring_case(text, "rgb")) {
    std::string_view rest = text.substr(3);
    if (!rest.empty() && lower(rest.front()) == 'a') rest.remove_prefix(1);
    skip_space(rest);
    // rest holds at least one character here, and a lone "(" fails the test on back, so the substr
    // below has both parentheses to strip.
    if (rest.empty() || rest.front() != '(' || rest.back() != ')') return std::nullopt;
    rest = rest.substr(1, rest.size() - 2);
    float channels[4] = {0, 0, 0, 1};
    int count = 0;
    skip_space(rest);
    while (!rest.empty()) {
      // Keeps the store into channels in bounds.
      if (count == 4) return std::nullopt;
      const auto n = number(rest);
      if (!n) return std::nullopt;
      double value = *n;
      if (!rest.empty() && rest.front() == '%') {
        rest.remove_prefix(1);
        // A percentage is brought to the scale of a plain value, 0 to 255 for a colour and 0 to 1
        // for alpha. "rgb(100% 0 0 / 50%)" gives 255, 0, 0 and 0.5, and the red then becomes 1.
        value = count == 3 ? value / 100.0 : value * 255.0 / 100.0;
      }
      // Out-of-range values are clamped, not refused: 300 counts as 255 and -5 as 0.
      channels[count] = count == 3 ? static_cast<float>(std::clamp(value, 0.0, 1.0))
                                   : static_cast<float>(std::clamp(value, 0.0, 255.0) / 255.0);
      ++count;
      skip_space(rest);
      if (!rest.empty() && (rest.front() == ',' || rest.front() == '/')) rest.remove_prefix(1);
      skip_space(rest);
    }
    // Alpha may be missing and stays 1; the three colours may not.
    if (count < 3) return std::nullopt;
    if (!std::isfinite(channels[0]) || !std::isfinite(channels[1]) || !std::isfinite(channels[2]) ||
        !std::isfinite(channels[3])) {
      return std::nullopt;
    }
    return Color{channels[0], channels[1], channels[2], channels[3]};
  }
  // Copies at most 32 bytes and refuses longer text, so a huge attribute is neither copied whole
  // nor looked up.
  std::string name(text.substr(0, std::min<std::size_t>(text.size(), 32)));
  if (name.size() != text.size()) return std::nullopt;
  for (char& c : name) c = lower(c);
  if (name == "transparent") return Color{0, 0, 0, 0};
  // The packed value holds red above green above blue, a byte each, and the casts keep the low
  // byte: 0xffa500 gives 255, 165 and 0. It has no place for alpha, which is why "transparent" is
  // handled before it.
  if (const auto rgb = named_color(name)) {
    return Color::from_rgba8(static_cast<std::uint8_t>(*rgb >> 16), static_cast<std::uint8_t>(*rgb >> 8),
                             static_cast<std::uint8_t>(*rgb));
  }
  return std::nullopt;
}

namespace {

// Appends an elliptical arc from (x0, y0) as cubics.
void arc_to(platform::raster::PathBuilder& b, double x0, double y0, double rx, double ry, double angle, bool large,
            bool sweep, double x, double y) {
  // An arc that ends where it starts draws nothing, and one with a zero radius is a straight line.
  // Both leave here, before the divisions by the radii.
  if (x0 == x && y0 == y) return;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  if (rx == 0 || ry == 0) {
    b.line_to(static_cast<float>(x), static_cast<float>(y));
    return;
  }
  const double phi = angle * std::numbers::pi / 180.0;
  const double c = std::cos(phi), s = std::sin(phi);
  const double dx = (x0 - x) / 2, dy = (y0 - y) / 2;
  // Half the chord, turned into the ellipse's own axes, where the centre is found.
  const double x1 = c * dx + s * dy, y1 = -s * dx + c * dy;
  const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  // Radii too short to reach both ends grow just enough. From (0, 0) to (20, 0) with radii 5, x1
  // is -10 and lambda is 100 / 25 = 4, so both radii double to 10 and the centre lands midway.
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // After the radii have grown, rounding can leave num slightly below zero, which the square root
  // must not see.
  double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
  // Two ellipses of this size pass through both ends in general; the two flags choose between
  // their centres.
  if (large == sweep) coef = -coef;
  const double cx1 = coef * rx * y1 / ry, cy1 = -coef * ry * x1 / rx;
  const double cx = c * cx1 - s * cy1 + (x0 + x) / 2, cy = s * cx1 + c * cy1 + (y0 + y) / 2;
  const auto angle_of = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  const double theta = angle_of(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
  double delta = angle_of((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
  // atan2 gives the short way round, from -pi to pi. The sweep flag fixes the direction, so a turn
  // of +90 degrees without sweep becomes -270.
  if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
  if (sweep && delta < 0) delta += 2 * std::numbers::pi;
  // Infinite input ends up here as infinity or NaN; a line replaces the arc, and the cast to int
  // below sees only finite values.
  if (!std::isfinite(theta) || !std::isfinite(delta) || !std::isfinite(cx) || !std::isfinite(cy)) {
    b.line_to(static_cast<float>(x), static_cast<float>(y));
    return;
  }
  // One cubic covers at most a quarter turn. The small subtraction keeps rounding from adding a
  // piece: a half circle gives 2, not 3. A turn near zero may give 0, hence the max with 1 below.
  const int segments = static_cast<int>(std::ceil(std::fabs(delta) / (std::numbers::pi / 2) - 1e-9));
  const double step = delta / std::max(segments, 1);
  // Length of the control arms relative to the derivative, the usual fit of a cubic to an arc:
  // about 0.5523 for a quarter turn.
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  const auto point = [&](double t, double& px, double& py) {
    const double ex = rx * std::cos(t), ey = ry * std::sin(t);
    px = c * ex - s * ey + cx;
    py = s * ex + c * ey + cy;
  };
  const auto derivative = [&](double t, double& px, double& py) {
    const double ex = -rx * std::sin(t), ey = ry * std::cos(t);
    px = c * ex - s * ey;
    py = s * ex + c * ey;
  };
  double t = theta;
  for (int i = 0; i < std::max(segments, 1); ++i) {
    double ax, ay, bx, by, dax, day, dbx, dby;
    point(t, ax, ay);
    derivative(t, dax, day);
    point(t + step, bx, by);
    derivative(t + step, dbx, dby);
    // The last piece ends exactly on the given point, so rounding leaves no gap before the next
    // segment.
    if (i + 1 == std::max(segments, 1)) {
      bx = x;
      by = y;
    }
    b.cubic_to(static_cast<float>(ax + k * dax), static_cast<float>(ay + k * day), static_cast<float>(bx - k * dbx),
               static_cast<float>(by - k * dby), static_cast<float>(bx), static_cast<float>(by));
    t += step;
  }
}

}  // namespace

// Reads path data command by command into a PathBuilder. A command letter stays in force for the
// number groups after it, so "L1 2 3 4" draws two lines. On the first flaw reading stops and the
// segments so far are kept: "M0 0 L10 10 L5" still has its line to (10, 10).
std::optional<platform::raster::Path> path_data(std::string_view text) {
  platform::raster::PathBuilder b;
  double cx = 0, cy = 0;      // current point
  double sx = 0, sy = 0;      // start of the subpath
  double qx = 0, qy = 0;      // last control point, for smooth segments
  char previous = 0;
  char command = 0;
  skip_space(text);
  while (!text.empty()) {
    const char c = text.front();
    if (std::string_view("MmLlHhVvCcSsQqTtAaZz").find(c) != std::string_view::npos) {
      command = c;
      text.remove_prefix(1);
      // Z takes no numbers, so staying in force would consume nothing and loop for ever; numbers
      // after it end the path instead.
      skip_space(text);
    } else if (command == 0 || command == 'Z' || command == 'z') {
      break;  // numbers without a command
    }
    const bool rel = command >= 'a' && command <= 'z';
    const char up = static_cast<char>(rel ? command - 'a' + 'A' : command);
    // Fixed before the command moves the current point, so the relative points of one curve all
    // count from where that curve starts.
    const double ox = rel ? cx : 0, oy = rel ? cy : 0;
    double a[7];
    const auto read = [&](int n) {
      for (int i = 0; i < n; ++i) {
        const auto v = number(text);
        if (!v) return false;
        a[i] = *v;
        skip_separator(text);
      }
      return true;
    };
    // A flag is a single character and needs no separator after it: in "a5 5 0 0110 10" the flags
    // are 0 and 1, and the end point is (10, 10). number would take "0110" whole.
    const auto flag = [&](int i) {
      if (text.empty() || (text.front() != '0' && text.front() != '1')) return false;
      a[i] = text.front() == '1';
      text.remove_prefix(1);
      skip_separator(text);
      return true;
    };
    bool ok = true;
    switch (up) {
      case 'M':
        if ((ok = read(2))) {
          cx = ox + a[0];
          cy = oy + a[1];
          sx = cx;
          sy = cy;
          b.move_to(static_cast<float>(cx), static_cast<float>(cy));
          command = rel ? 'l' : 'L';  // later pairs are lines
        }
        break;
      case 'L':
        if ((ok = read(2))) {
          cx = ox + a[0];
          cy = oy + a[1];
          b.line_to(static_cast<float>(cx), static_cast<float>(cy));
        }
        break;
      case 'H':
        if ((ok = read(1))) {
          cx = ox + a[0];
          b.line_to(static_cast<float>(cx), static_cast<float>(cy));
        }
        break;
      case 'V':
        if ((ok = read(1))) {
          cy = oy + a[0];
          b.line_to(static_cast<float>(cx), static_cast<float>(cy));
        }
        break;
      case 'C':
        if ((ok = read(6))) {
          qx = ox + a[2];
          qy = oy + a[3];
          b.cubic_to(static_cast<float>(ox + a[0]), static_cast<float>(oy + a[1]), static_cast<float>(qx),
                     static_cast<float>(qy), static_cast<float>(ox + a[4]), static_cast<float>(oy + a[5]));
          cx = ox + a[4];
          cy = oy + a[5];
        }
        break;
      case 'S':
        if ((ok = read(4))) {
          // After another cubic the first control point mirrors the last one: at (10, 10) with the
          // last control at (8, 6) it is (12, 14). After anything else it is the current point. x1
          // and y1 are worked out before qx and qy are overwritten.
          const bool smooth = previous == 'C' || previous == 'S';
          const double x1 = smooth ? 2 * cx - qx : cx, y1 = smooth ? 2 * cy - qy : cy;
          qx = ox + a[0];
          qy = oy + a[1];
          b.cubic_to(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(qx), static_cast<float>(qy),
                     static_cast<float>(ox + a[2]), static_cast<float>(oy + a[3]));
          cx = ox + a[2];
          cy = oy + a[3];
        }
        break;
      case 'Q':
        if ((ok = read(4))) {
          qx = ox + a[0];
          qy = oy + a[1];
          b.quad_to(static_cast<float>(qx), static_cast<float>(qy), static_cast<float>(ox + a[2]),
                    static_cast<float>(oy + a[3]));
          cx = ox + a[2];
          cy = oy + a[3];
        }
        break;
      case 'T':
        if ((ok = read(2))) {
          // Only a quadratic before it gives a point to mirror. The mirrored point is stored
          // again, so a run of T commands keeps reflecting.
          const bool smooth = previous == 'Q' || previous == 'T';
          qx = smooth ? 2 * cx - qx : cx;
          qy = smooth ? 2 * cy - qy : cy;
          b.quad_to(static_cast<float>(qx), static_cast<float>(qy), static_cast<float>(ox + a[0]),
                    static_cast<float>(oy + a[1]));
          cx = ox + a[0];
          cy = oy + a[1];
        }
        break;
      case 'A':
        if ((ok = read(3) && flag(3) && flag(4) && read(0))) {
          const auto end_x = number(text);
          skip_separator(text);
          const auto end_y = end_x ? number(text) : std::nullopt;
          skip_separator(text);
          if ((ok = end_x && end_y)) {
            arc_to(b, cx, cy, a[0], a[1], a[2], a[3] != 0, a[4] != 0, ox + *end_x, oy + *end_y);
            cx = ox + *end_x;
            cy = oy + *end_y;
          }
        }
        break;
      case 'Z':
        b.close();
        // The next relative command counts from the start of the closed subpath.
        cx = sx;
        cy = sy;
        skip_space(text);
        break;
      default:
        ok = false;
    }
    if (!ok) break;
    // Set only once a command has been read in full; S and T look here to see what kind of curve
    // came before.
    previous = up;
  }
  return std::move(b).finish();
}

// Needs exactly four finite numbers, with width and height above zero; fit divides by those two.
std::optional<ViewBox> view_box(std::string_view text) noexcept {
  std::string_view rest = text;
  skip_space(rest);
  double v[4];
  for (double& x : v) {
    const auto n = number(rest);
    if (!n || !std::isfinite(*n)) return std::nullopt;
    x = *n;
    skip_separator(rest);
  }
  if (!rest.empty() || !(v[2] > 0) || !(v[3] > 0)) return std::nullopt;
  return ViewBox{v[0], v[1], v[2], v[3]};
}

// Never fails. "xMinYMax slice" gives 0, 1 and slice, while an unknown word in either axis counts
// as the middle, 0.5. A mode other than "slice" leaves slice false.
AspectRatio aspect_ratio(std::string_view text) noexcept {
  AspectRatio out;
  text = base::trim(text);
  if (text.starts_with("defer")) text = base::trim(text.substr(5));
  const std::size_t space = text.find_first_of(" \t\n\r");
  const std::string_view align = text.substr(0, space);
  const std::string_view mode = space == std::string_view::npos ? std::string_view() : base::trim(text.substr(space));
  if (align == "none") {
    out.none = true;
  } else if (align.size() == 8 && align[0] == 'x' && align[4] == 'Y') {
    const auto part = [](std::string_view p) { return p == "Min" ? 0.0 : p == "Max" ? 1.0 : 0.5; };
    out.align_x = part(align.substr(1, 3));
    out.align_y = part(align.substr(5, 3));
  }
  out.slice = mode == "slice";
  return out;
}

// Maps the view box into the rectangle at (x, y), first moving the box's corner to the origin.
// With none set, each axis is stretched on its own. Precondition: box.width and box.height are not
// zero.
Transform fit(const ViewBox& box, const AspectRatio& ratio, double x, double y, double width, double height) noexcept {
  double sx = width / box.width, sy = height / box.height;
  if (ratio.none) return Transform::translate(-box.x, -box.y).then(Transform::scale(sx, sy)).then(Transform::translate(x, y));
  // Slice covers the rectangle, otherwise the box fits inside it. A 100 by 50 box in 200 by 200
  // has factors 2 and 4: fitted it uses 2 and, centred, sits 50 down; sliced it uses 4 and starts
  // 100 to the left.
  const double s = ratio.slice ? std::max(sx, sy) : std::min(sx, sy);
  const double tx = x + (width - box.width * s) * ratio.align_x;
  const double ty = y + (height - box.height * s) * ratio.align_y;
  return Transform::translate(-box.x, -box.y).then(Transform::scale(s, s)).then(Transform::translate(tx, ty));
}

// Decodes base64 in the standard or the URL alphabet, skipping white space between digits and
// ending at the first "=". Any other character gives nullopt. Four digits of 6 bits gather in bits
// and leave as three bytes.
std::optional<std::string> base64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    else if (c == '=') break;
    else if (is_space(c)) continue;
    else return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  // One digit left over holds 6 bits, too few for a byte. Two hold 12 and give one byte, three
  // hold 18 and give two; the spare low bits are dropped. "TWE=" leaves three digits and gives
  // "Ma".
  if (count == 1) return std::nullopt;
  if (count == 2) out.push_back(static_cast<char>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
  return out;
}

}  // namespace wrenfold_skin_pack::svg::values
