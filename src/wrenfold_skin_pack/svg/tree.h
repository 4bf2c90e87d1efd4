// The render tree of a pack drawing: groups with absolute transforms,
// opacity, isolation, blend mode, clip path, mask and filters; paths with
// resolved fill and stroke paints; PNG images. Every unit is resolved: paint
// servers, clips, masks and filters are in the user space of the element
// they apply to. Shapes and arcs are cubics, `use` and `symbol` are groups.
// A tree is never changed once built, so several threads may read it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/raster/path.h"
#include "platform/raster/pixmap.h"

namespace wrenfold_skin_pack::svg {

using platform::raster::Color;
using platform::raster::Point;
using platform::raster::Rect;
using platform::raster::Transform;

enum class Spread : std::uint8_t { Pad, Reflect, Repeat };

struct Stop {
  float offset = 0;
  Color color;  // the stop's colour with its opacity in alpha
};

struct LinearGradient {
  double x1 = 0, y1 = 0, x2 = 1, y2 = 0;
  Transform transform;  // gradient space to the user space of the shape
  Spread spread = Spread::Pad;
  std::vector<Stop> stops;  // two or more
};

struct RadialGradient {
  double cx = 0.5, cy = 0.5, r = 0.5, fx = 0.5, fy = 0.5;
  Transform transform;
  Spread spread = Spread::Pad;
  std::vector<Stop> stops;
};

struct Group;

// A pattern tile: the rectangle in pattern space (`transform` maps it to the
// user space of the shape) and its content, drawn in tile space whose origin
// is the rectangle's corner.
struct Pattern {
  Rect rect;
  Transform transform;
  std::shared_ptr<const Group> root;
};

using Paint = std::variant<Color, std::shared_ptr<const LinearGradient>, std::shared_ptr<const RadialGradient>,
                           std::shared_ptr<const Pattern>>;

struct Fill {
  Paint paint;
  float opacity = 1;
  bool even_odd = false;
};

enum class LineCap : std::uint8_t { Butt, Round, Square };
enum class LineJoin : std::uint8_t { Miter, Round, Bevel };

struct Stroke {
  Paint paint;
  float opacity = 1;
  float width = 1;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
  float miter_limit = 4;
  std::vector<float> dashes;  // empty for a solid line
  float dash_offset = 0;
};

struct PathNode {
  std::shared_ptr<const platform::raster::Path> data;
  std::optional<Fill> fill;
  std::optional<Stroke> stroke;
  Transform abs_transform;   // user space to the drawing's space
  Rect bounding_box;         // of the outline, in user space
  Rect stroke_bounding_box;  // of the outline with its stroke
  Rect abs_bounding_box;     // bounding_box mapped by abs_transform
};

struct ImageNode {
  std::shared_ptr<const std::string> png;  // the PNG's bytes
  // The sides in its PNG header (1 when the data is shorter).
  std::uint32_t pixel_width = 0, pixel_height = 0;
  // The picture decoded when parsed; none when it does not decode.
  std::shared_ptr<const platform::raster::Pixmap> pixels;
  Rect view;  // where the picture's pixels land, in user space
  Transform abs_transform;
  Rect abs_bounding_box;
};

struct ClipPath {
  Transform transform;  // content space to the clipped element's user space
  std::shared_ptr<const ClipPath> clip;  // a clip of the clip, in the same user space
  std::shared_ptr<const Group> root;     // paths to take the union of
};

// A luminance mask.
struct Mask {
  Rect rect;  // in the masked element's user space
  std::shared_ptr<const Mask> mask;
  std::shared_ptr<const Group> root;
};

// Where a filter primitive takes a picture from.
struct Input {
  enum class Kind : std::uint8_t { SourceGraphic, SourceAlpha, Result };
  Kind kind = Kind::SourceGraphic;
  std::size_t result = 0;  // index of an earlier primitive for Result
};

enum class BlendMode : std::uint8_t {
  Normal, Multiply, Screen, Overlay, Darken, Lighten, ColorDodge, ColorBurn,
  HardLight, SoftLight, Difference, Exclusion, Hue, Saturation, Color, Luminosity,
};

struct Blur {
  Input in;
  float std_dev_x = 0, std_dev_y = 0;  // in user space
};
struct Offset {
  Input in;
  float dx = 0, dy = 0;
};
struct Flood {
  Color color = platform::raster::BLACK;
};
struct Composite {
  enum class Operator : std::uint8_t { Over, In, Out, Atop, Xor, Arithmetic };
  Input in, in2;
  Operator op = Operator::Over;
  float k1 = 0, k2 = 0, k3 = 0, k4 = 0;
};
struct Merge {
  std::vector<Input> inputs;
};
struct ColorMatrix {
  Input in;
  std::array<float, 20> values{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
};
struct BlendPrimitive {
  Input in, in2;
  BlendMode mode = BlendMode::Normal;
};
struct DropShadow {
  Input in;
  float std_dev_x = 0, std_dev_y = 0, dx = 0, dy = 0;
  Color color = platform::raster::BLACK;
};

struct Primitive {
  Rect rect;  // the primitive's region in user space
  std::variant<Blur, Offset, Flood, Composite, Merge, ColorMatrix, BlendPrimitive, DropShadow> kind;
};

struct Filter {
  Rect rect;  // the filter region in user space
  std::vector<Primitive> primitives;
};

struct Node;

struct Group {
  Transform transform;      // relative to the parent group
  Transform abs_transform;  // to the drawing's space
  float opacity = 1;
  bool isolate = false;
  BlendMode blend = BlendMode::Normal;
  std::shared_ptr<const ClipPath> clip;
  std::shared_ptr<const Mask> mask;
  std::vector<std::shared_ptr<const Filter>> filters;
  Rect layer_bounding_box;      // in the group's own space
  Rect abs_layer_bounding_box;  // mapped by abs_transform
  std::vector<Node> children;

  // Whether drawing it needs a layer of its own.
  bool isolated() const noexcept {
    return isolate || opacity != 1 || clip || mask || !filters.empty() || blend != BlendMode::Normal;
  }
};

struct Node {
  std::variant<Group, PathNode, ImageNode> value;
};

struct Tree {
  float width = 0, height = 0;  // in the drawing's own units
  Group root;
};

// The bounding box of a rectangle's corners mapped by a transform.
Rect map_rect(const Transform& transform, const Rect& rect);
// The smallest rectangle holding both; an empty one (width and height 0 at
// the origin) counts as nothing.
Rect unite(const Rect& a, const Rect& b) noexcept;
inline bool empty(const Rect& r) noexcept { return !(r.width > 0) && !(r.height > 0); }

}  // namespace wrenfold_skin_pack::svg
