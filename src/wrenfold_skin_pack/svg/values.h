// Readers of SVG attribute values: numbers, lengths, lists, transforms,
// colours, path data, view boxes and aspect ratios. Every reader is bounded
// by its text and never throws on bad input; it gives none instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/raster/path.h"
#include "platform/raster/pixmap.h"

namespace wrenfold_skin_pack::svg::values {

// A number of SVG's grammar at the start of `text`, which moves past it.
std::optional<double> number(std::string_view& text) noexcept;

enum class Unit : std::uint8_t { None, Px, Pt, Pc, Mm, Cm, In, Em, Ex, Percent };
struct Length {
  double value = 0;
  Unit unit = Unit::None;
};
// A whole length ("12", "4.5mm", "50%"), white space around allowed.
std::optional<Length> length(std::string_view text) noexcept;
// A length in user units: percentages of `percent_of`, em of 16 units.
double user_units(const Length& length, double percent_of) noexcept;

// Numbers separated by white space and/or one comma.
std::vector<double> number_list(std::string_view text);

// A transform list; none when it cannot be read.
std::optional<platform::raster::Transform> transform(std::string_view text) noexcept;

// The colour keywords of CSS (lower case) as 0xRRGGBB.
std::optional<std::uint32_t> named_color(std::string_view lower_name) noexcept;
// "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", "rgb(...)", "rgba(...)",
// "transparent" or a keyword, any ASCII case; not "currentColor".
std::optional<platform::raster::Color> color(std::string_view text) noexcept;

// Path data; it stops at the first error, keeping what came before, as SVG
// asks. None when nothing drawable is left.
std::optional<platform::raster::Path> path_data(std::string_view text);

struct ViewBox {
  double x = 0, y = 0, width = 0, height = 0;
};
// Four numbers, width and height positive.
std::optional<ViewBox> view_box(std::string_view text) noexcept;

struct AspectRatio {
  bool none = false;      // stretch
  double align_x = 0.5;   // 0 min, 0.5 mid, 1 max
  double align_y = 0.5;
  bool slice = false;
};
AspectRatio aspect_ratio(std::string_view text) noexcept;
// The transform that fits `box` into the rectangle x, y, width, height.
platform::raster::Transform fit(const ViewBox& box, const AspectRatio& ratio, double x, double y, double width,
                                double height) noexcept;

// The bytes of base64 text (white space skipped), or none.
std::optional<std::string> base64(std::string_view text);

}  // namespace wrenfold_skin_pack::svg::values
