/*
 * Turns a parsed SVG document into a tree of groups, paths and pictures that drawing can use
 * without looking at the XML again. parse() checks the root and hands over to a Parser, whose
 * run() fixes the size and viewport before convert() walks the elements. convert() resolves
 * inherited properties on the way down and boxes on the way up, since gradients, patterns, clips,
 * masks and filters may be measured against the box of what they apply to. Results kept per
 * element address let repeated references share work, and limits on nodes, depth and decoded
 * pixels end or trim drawings that grow too large.
 */
#include "wrenfold_skin_pack/svg/parser.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "wrenfold_skin_pack/svg/css.h"
#include "wrenfold_skin_pack/svg/values.h"

namespace wrenfold_skin_pack::svg {

// Maps the four corners and takes their bounds, because a rotation or skew can move any corner to
// the outside. The result is therefore the upright box around the mapped rectangle, which may be
// larger than the mapped shape itself.
Rect map_rect(const Transform& t, const Rect& r) {
  const Point corners[4] = {t.apply({r.x, r.y}), t.apply({r.x + r.width, r.y}), t.apply({r.x, r.y + r.height}),
                            t.apply({r.x + r.width, r.y + r.height})};
  return platform::raster::bounds_of(corners);
}

// Smallest box around both. An empty box at the origin stands for "nothing yet", so a default Rect
// can start a running union without pulling it towards 0,0; a flat box elsewhere, such as that of
// a horizontal line at y 20, still counts. For example {10,20,5,5} with {0,0,20,10} gives
// {0,0,20,25}.
Rect unite(const Rect& a, const Rect& b) noexcept {
  if (empty(a) && a.x == 0 && a.y == 0) return b;
  if (empty(b) && b.x == 0 && b.y == 0) return a;
  // fmin and fmax return the other operand when one is NaN, so a NaN edge on one side does not
  // spread into the union.
  const float x0 = std::fmin(a.x, b.x), y0 = std::fmin(a.y, b.y);
  const float x1 = std::fmax(a.x + a.width, b.x + b.width), y1 = std::fmax(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

namespace {

namespace raster = platform::raster;
using xml::Element;

// A fault of the drawing; the parse gives its text.
struct Fault {
  std::string what;
};

// Elements and references nested deeper than this are refused.
constexpr int MAX_DEPTH = 256;
// Pictures larger than this a side are not decoded (nor drawn).
constexpr std::uint32_t MAX_PICTURE_SIDE = 8192;

// The properties a child takes over from its parent, starting from the values that hold when
// nothing is declared. inherit() copies the parent's set and overwrites what the element declares
// itself.
struct Inherited {
  // Fill and stroke stay as text because a "url(#...)" paint may depend on the bounding box of the
  // shape that uses it. paint() resolves them per shape, so an inherited "currentColor" follows
  // the color of the shape, not of the ancestor that declared it.
  std::string fill = "black";
  std::string stroke = "none";
  float fill_opacity = 1, stroke_opacity = 1;
  bool fill_even_odd = false, clip_even_odd = false;
  float stroke_width = 1;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
  float miter_limit = 4;
  // Empty means a solid line; otherwise inherit() leaves an even number of lengths with a positive
  // sum.
  std::vector<float> dashes;
  float dash_offset = 0;
  Color color = raster::BLACK;
  bool visible = true;
};

bool is_inherit(std::string_view value) { return base::trim(value) == "inherit"; }

// Reads a number or percentage clamped to 0..1: "50%" gives 0.5 and "1.5" gives 1. A value with
// another unit, such as "2px", or one that is not finite gives nullopt, so the caller picks the
// fallback.
std::optional<float> fraction(std::string_view text) {
  const auto l = values::length(text);
  if (!l || !std::isfinite(l->value)) return std::nullopt;
  if (l->unit == values::Unit::Percent) return static_cast<float>(std::clamp(l->value / 100.0, 0.0, 1.0));
  if (l->unit != values::Unit::None) return std::nullopt;
  return static_cast<float>(std::clamp(l->value, 0.0, 1.0));
}

// Maps the unit square onto the box, which is how objectBoundingBox units become user units. With
// the box {10,20,100,40}, the point (0.5, 0.5) lands on (60, 40).
Transform bbox_map(const Rect& b) { return Transform::from_row(b.width, 0, 0, b.height, b.x, b.y); }

// Bounding-box units need a box with an area: a zero side would collapse the mapping. The box of a
// horizontal or vertical line fails here, so paints, clips, masks and filters measured in such
// units cannot be resolved for it.
bool usable_box(const Rect& b) { return b.width > 0 && b.height > 0 && std::isfinite(b.width) && std::isfinite(b.height); }

// The id a "url(" reference names: white space, quotes, "#", then the name
// up to ")", white space or a quote. `rest` gets what follows the ")".
std::optional<std::string_view> url_id(std::string_view value, std::string_view* rest = nullptr) {
  // Traced on `url("#a") red`: after the prefix and the quote are dropped, the id is "a" and
  // `rest` becomes "red". A reference without its ")" still yields the id, with an empty `rest`.
  // An address that does not begin with "#" gives nullopt.
  value = base::trim(value);
  if (!value.starts_with("url(")) return std::nullopt;
  value.remove_prefix(4);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.front() == '\n' ||
                            value.front() == '\r' || value.front() == '"' || value.front() == '\'')) {
    value.remove_prefix(1);
  }
  if (value.empty() || value.front() != '#') return std::nullopt;
  value.remove_prefix(1);
  const std::size_t end = value.find_first_of(") \t\n\r\"'");
  const std::string_view id = value.substr(0, end);
  if (rest != nullptr) {
    const std::size_t close = value.find(')');
    *rest = close == std::string_view::npos ? std::string_view() : base::trim(value.substr(close + 1));
  }
  return id;
}

// Holds the state of one parse. The caches are keyed by element address and the document, ids and
// options are held by reference, so these must outlive the parser and the document must not change
// while it runs.
class Parser {
 public:
  Parser(const xml::Document& document, const Ids& ids, const Options& options, std::uint64_t max_nodes)
      : document_(document), ids_(ids), options_(options), max_nodes_(max_nodes) {}

  // Needs a non-null root, which parse() checks first. The size and viewport are settled before
  // convert() starts, because percentages anywhere below are resolved against them.
  Tree run() {
    const Element& root = *document_.root();
    const auto vb = view_box(root);
    // Picks a side in order: an absolute length, the viewBox side, the bare number of a
    // percentage, then 100. So width="50%" gives 24 with a viewBox 24 wide, but 50 with no viewBox
    // at all.
    const auto size = [&](std::string_view name, std::optional<double> from_box) -> double {
      const std::string* text = root.attribute(name);
      const auto l = text != nullptr ? values::length(*text) : std::nullopt;
      if (l && l->unit != values::Unit::Percent) return values::user_units(*l, 0);
      if (from_box) return *from_box;
      if (l) return l->value;  // a percentage of an unknown viewport: taken as units
      return 100;
    };
    const double width = size("width", vb ? std::optional(vb->width) : std::nullopt);
    const double height = size("height", vb ? std::optional(vb->height) : std::nullopt);
    Tree tree;
    tree.width = static_cast<float>(width);
    tree.height = static_cast<float>(height);
    // Tested after the cast to float, so a double too large for a float is caught as infinite. The
    // negated form also refuses NaN, for which each comparison is false.
    if (!(std::isfinite(tree.width) && tree.width > 0 && std::isfinite(tree.height) && tree.height > 0)) {
      throw Fault{fmt::format("its size ({} by {}) is not finite and positive", width, height)};
    }
    // With a viewBox, lengths inside the drawing are in its units, so percentages refer to its
    // sides and not to the outer size. For width 48 and a viewBox 24 wide, "50%" is 12, which
    // root_transform_ then scales to 24.
    viewport_w_ = vb ? vb->width : width;
    viewport_h_ = vb ? vb->height : height;
    root_transform_ = vb ? values::fit(*vb, aspect(root), 0, 0, width, height) : Transform{};
    // The tree's own root group stays in output space with an identity transform. The fit of the
    // viewBox is put on the group made for the root element, which convert() recognises by its
    // address.
    convert(root, Inherited{}, tree.root, Transform{}, 0);
    tree.root.layer_bounding_box = children_box(tree.root, true);
    tree.root.abs_layer_bounding_box = tree.root.layer_bounding_box;
    return tree;
  }

 private:
  // Pushes an element being resolved; a second entry is a cycle.
  class Enter {
   public:
    // Throws before pushing, and a constructor that throws runs no destructor, so active_ stays
    // balanced. Plain nesting is not recorded here, just elements reached by reference: a use
    // inside the group it names expands that group once more, and the second entry then ends the
    // parse.
    Enter(Parser& p, const Element& e) : p_(p) {
      if (std::find(p.active_.begin(), p.active_.end(), &e) != p.active_.end()) {
        throw Fault{"a reference that repeats itself"};
      }
      if (p.active_.size() >= MAX_DEPTH) throw Fault{"references nested too deep"};
      p.active_.push_back(&e);
    }
    ~Enter() { p_.active_.pop_back(); }
    Enter(const Enter&) = delete;
    Enter& operator=(const Enter&) = delete;

   private:
    Parser& p_;
  };

  // Counts converted elements as well as the path, picture and symbol nodes made from them, so one
  // visible rect costs two. Repeated uses are charged again on each expansion, which bounds
  // drawings whose references multiply their content.
  void bump() {
    if (++nodes_ > max_nodes_) throw Fault{fmt::format("more than {} nodes", max_nodes_)};
  }

  // Parses the style attribute once per element and keeps the list, empty if there is none.
  // Entries of an unordered_map keep their address when it grows, so the reference, and the
  // pointers declared() takes from it, stay valid for the parser's life.
  const std::vector<css::Declaration>& style(const Element& e) {
    auto it = styles_.find(&e);
    if (it == styles_.end()) {
      const std::string* text = e.attribute("style");
      it = styles_.emplace(&e, text != nullptr ? css::declarations(*text) : std::vector<css::Declaration>{}).first;
    }
    return it->second;
  }

  // The value of a property on the element itself: its presentation
  // attribute, then its style declarations; the first important one wins,
  // else the last.
  const std::string* declared(const Element& e, std::string_view name) {
    // The attribute goes first and counts as not important, so a style declaration of the same
    // name replaces it: fill="red" with style "fill:blue" gives blue. Once an important
    // declaration is taken, later ones are passed over, even important ones.
    const std::string* value = e.attribute(name);
    bool important = false;
    for (const css::Declaration& d : style(e)) {
      if (d.name != name) continue;
      if (value == nullptr || !important) {
        value = &d.value;
        important = d.important;
      }
    }
    return value;
  }

  std::optional<values::ViewBox> view_box(const Element& e) {
    const std::string* text = e.attribute("viewBox");
    return text != nullptr ? values::view_box(*text) : std::nullopt;
  }

  values::AspectRatio aspect(const Element& e) {
    const std::string* text = e.attribute("preserveAspectRatio");
    return text != nullptr ? values::aspect_ratio(*text) : values::AspectRatio{};
  }

  Transform transform_of(const Element& e, std::string_view name = "transform") {
    const std::string* text = e.attribute(name);
    if (text == nullptr) return {};
    // A transform that cannot be read counts as identity, so the element is still drawn.
    return values::transform(*text).value_or(Transform{});
  }

  // The reference length for percentages that are neither horizontal nor vertical, such as a
  // radius or stroke width: the root of the mean of the squared sides. A 100 by 100 viewport gives
  // 100, so "10%" there is 10.
  double diagonal() const { return std::sqrt(viewport_w_ * viewport_w_ + viewport_h_ * viewport_h_) / std::numbers::sqrt2; }

  // A length attribute in user units, percentages of `percent_of`.
  double length(const Element& e, std::string_view name, double percent_of, double fallback) {
    const std::string* text = e.attribute(name);
    if (text == nullptr) return fallback;
    const auto l = values::length(*text);
    // A malformed length acts like a missing one. Callers pass -1 as the fallback when they must
    // tell "not given" from 0, as for the radii of rect and ellipse.
    if (!l) return fallback;
    return values::user_units(*l, percent_of);
  }

  // Starts from the parent's values and overwrites those the element declares validly. Opacities,
  // width, miter limit, dash offset and color keep the inherited value when the text cannot be
  // used; the keyword properties instead fall to their default, so an unknown fill-rule means
  // nonzero.
  Inherited inherit(const Element& e, const Inherited& parent) {
    Inherited out = parent;
    // "inherit" is treated as not declared, since `out` already holds the parent's value.
    const auto own = [&](std::string_view name) -> const std::string* {
      const std::string* v = declared(e, name);
      return v == nullptr || is_inherit(*v) ? nullptr : v;
    };
    if (const auto* v = own("fill")) out.fill = base::trim(*v);
    if (const auto* v = own("stroke")) out.stroke = base::trim(*v);
    if (const auto* v = own("fill-opacity")) out.fill_opacity = fraction(*v).value_or(out.fill_opacity);
    if (const auto* v = own("stroke-opacity")) out.stroke_opacity = fraction(*v).value_or(out.stroke_opacity);
    if (const auto* v = own("fill-rule")) out.fill_even_odd = base::trim(*v) == "evenodd";
    if (const auto* v = own("clip-rule")) out.clip_even_odd = base::trim(*v) == "evenodd";
    if (const auto* v = own("stroke-width")) {
      // Zero is accepted and later means no stroke, as path_node() asks for a width above 0. A
      // negative or infinite width leaves the inherited one in place.
      if (const auto l = values::length(*v); l && l->value >= 0 && std::isfinite(l->value)) {
        out.stroke_width = static_cast<float>(values::user_units(*l, diagonal()));
      }
    }
    if (const auto* v = own("stroke-linecap")) {
      const std::string_view t = base::trim(*v);
      out.cap = t == "round" ? LineCap::Round : t == "square" ? LineCap::Square : LineCap::Butt;
    }
    if (const auto* v = own("stroke-linejoin")) {
      const std::string_view t = base::trim(*v);
      out.join = t == "round" ? LineJoin::Round : t == "bevel" ? LineJoin::Bevel : LineJoin::Miter;
    }
    if (const auto* v = own("stroke-miterlimit")) {
      std::string_view t = base::trim(*v);
      if (const auto n = values::number(t); n && *n >= 1 && std::isfinite(*n)) out.miter_limit = static_cast<float>(*n);
    }
    if (const auto* v = own("stroke-dasharray")) {
      // A declared list replaces the inherited one whole, so it is cleared before anything is
      // read; a list without numbers thereby turns dashing off.
      out.dashes.clear();
      const std::vector<double> list = values::number_list(*v);
      double sum = 0;
      bool ok = true;
      for (double d : list) {
        ok = ok && d >= 0 && std::isfinite(d);
        sum += d;
        out.dashes.push_back(static_cast<float>(d));
      }
      // One negative or non-finite entry discards the whole list, and so does a sum of zero, since
      // a pattern without length could never advance along the line. The stroke is then solid.
      if (!ok || !(sum > 0)) out.dashes.clear();
      // Dashes and gaps alternate, so an odd list is repeated to make them pair up: 5 3 2 becomes
      // 5 3 2 5 3 2. The count is taken before the loop because push_back changes size().
      if (out.dashes.size() % 2 == 1) {
        const std::size_t n = out.dashes.size();
        for (std::size_t i = 0; i < n; ++i) out.dashes.push_back(out.dashes[i]);
      }
    }
    if (const auto* v = own("stroke-dashoffset")) {
      std::string_view t = base::trim(*v);
      if (const auto n = values::number(t); n && std::isfinite(*n)) out.dash_offset = static_cast<float>(*n);
    }
    if (const auto* v = own("color")) out.color = values::color(*v).value_or(out.color);
    if (const auto* v = own("visibility")) out.visible = base::trim(*v) == "visible";
    return out;
  }

  // What an element inherits through its ancestors in the document.
  Inherited computed_at(const Element& e) {
    std::vector<const Element*> line;
    for (const Element* at = &e; at != nullptr; at = at->parent) line.push_back(at);
    Inherited out;
    // Walks from the root down to and including the element, so a nearer declaration overrides a
    // farther one.
    for (auto it = line.rbegin(); it != line.rend(); ++it) out = inherit(**it, out);
    return out;
  }

  const Element* target(std::string_view id) const {
    const auto it = ids_.find(id);
    return it == ids_.end() ? nullptr : it->second;
  }

  // Follows references inside the same document, written "#id". A missing href, another kind of
  // address or an unknown id gives null.
  const Element* href_target(const Element& e) const {
    const std::string* href = e.href();
    if (href == nullptr) return nullptr;
    const std::string_view value = base::trim(*href);
    if (!value.starts_with('#')) return nullptr;
    return target(value.substr(1));
  }

  // The element and those it names by `href`, while they are of `kinds`.
  std::vector<const Element*> chain(const Element& e, std::initializer_list<std::string_view> kinds) {
    // The element itself comes first and nearer links come before farther ones, so attribute_in()
    // finds the most specific value. The caller must have checked the kind of the first element,
    // as just the linked ones are tested here.
    std::vector<const Element*> out{&e};
    for (const Element* next = href_target(e); next != nullptr && out.size() < 32; next = href_target(*next)) {
      if (next->ns != xml::SVG_NS || std::find(kinds.begin(), kinds.end(), next->local) == kinds.end()) break;
      // A loop of hrefs just ends the chain, unlike a loop of content, which Enter turns into a
      // Fault: the attributes gathered up to that point are still usable.
      if (std::find(out.begin(), out.end(), next) != out.end()) break;
      out.push_back(next);
    }
    return out;
  }

  static const std::string* attribute_in(const std::vector<const Element*>& chain, std::string_view name) {
    for (const Element* e : chain) {
      if (const std::string* v = e->attribute(name)) return v;
    }
    return nullptr;
  }

  // A coordinate of a paint server: a fraction of the box in bounding-box
  // units, else user units.
  double coordinate(const std::vector<const Element*>& chain, std::string_view name, std::string_view fallback,
                    bool bbox_units, double percent_of) {
    // A malformed value falls back to the literal default and not to the next link in the chain.
    // `fallback` itself must be a readable length, because the result is dereferenced without
    // another test.
    const std::string* text = attribute_in(chain, name);
    auto l = values::length(text != nullptr ? std::string_view(*text) : fallback);
    if (!l) l = values::length(fallback);
    // In box units "50%" and "0.5" both mean 0.5, and the caller or the transform scales that by
    // the box. In user units "50%" of a viewport 200 wide is 100.
    if (bbox_units) return l->unit == values::Unit::Percent ? l->value / 100.0 : l->value;
    return values::user_units(*l, percent_of);
  }

  // The nearest element in the chain that has a stop of its own supplies the whole list; stops of
  // different links are never mixed. A gradient can thus borrow its colors through href and
  // declare just its geometry.
  std::vector<Stop> stops(const std::vector<const Element*>& chain, const Inherited& inh) {
    std::vector<Stop> out;
    for (const Element* e : chain) {
      bool any = false;
      for (const Element* child : e->children) {
        if (!child->is_svg("stop")) continue;
        any = true;
        Stop stop;
        const std::string* offset = child->attribute("offset");
        stop.offset = offset != nullptr ? fraction(*offset).value_or(0) : 0;
        // Offsets may not go backwards, so each is raised to at least the one before it: 0.5
        // followed by 0.2 becomes 0.5 and 0.5, a hard edge.
        if (!out.empty()) stop.offset = std::max(stop.offset, out.back().offset);
        stop.color = raster::BLACK;
        if (const std::string* c = declared(*child, "stop-color")) {
          stop.color = base::trim(*c) == "currentColor" ? inh.color : values::color(*c).value_or(raster::BLACK);
        }
        // Scales the alpha the color already has, so a half-transparent color with stop-opacity
        // 0.5 ends at a quarter.
        if (const std::string* o = declared(*child, "stop-opacity")) stop.color.a *= fraction(*o).value_or(1);
        out.push_back(stop);
      }
      if (any) break;
    }
    return out;
  }

  Spread spread(const std::vector<const Element*>& chain) {
    const std::string* text = attribute_in(chain, "spreadMethod");
    if (text == nullptr) return Spread::Pad;
    const std::string_view t = base::trim(*text);
    return t == "reflect" ? Spread::Reflect : t == "repeat" ? Spread::Repeat : Spread::Pad;
  }

  // Resolves a linear or radial gradient for one shape. No stops, or box units on a box without
  // area, paint nothing; a single stop becomes a plain color; two or more make a gradient.
  std::optional<Paint> gradient(const Element& e, const Rect& bbox, const Inherited& inh) {
    const auto links = chain(e, {"linearGradient", "radialGradient"});
    const std::string* units = attribute_in(links, "gradientUnits");
    const bool bbox_units = units == nullptr || base::trim(*units) != "userSpaceOnUse";
    if (bbox_units && !usable_box(bbox)) return std::nullopt;
    std::vector<Stop> list = stops(links, inh);
    if (list.empty()) return std::nullopt;
    if (list.size() == 1) return Paint{list.front().color};
    Transform t = values::transform(attribute_in(links, "gradientTransform") != nullptr
                                        ? std::string_view(*attribute_in(links, "gradientTransform"))
                                        : std::string_view())
                      .value_or(Transform{});
    // The order matters: gradientTransform is applied in the unit space of the box, and the result
    // is then mapped onto the shape. With box units the coordinates stay fractions, so this
    // transform is the one place where the box comes in.
    if (bbox_units) t = t.then(bbox_map(bbox));
    if (e.local == "linearGradient") {
      auto g = std::make_shared<LinearGradient>();
      g->x1 = coordinate(links, "x1", "0%", bbox_units, viewport_w_);
      g->y1 = coordinate(links, "y1", "0%", bbox_units, viewport_h_);
      g->x2 = coordinate(links, "x2", "100%", bbox_units, viewport_w_);
      g->y2 = coordinate(links, "y2", "0%", bbox_units, viewport_h_);
      g->transform = t;
      g->spread = spread(links);
      g->stops = std::move(list);
      return Paint{std::shared_ptr<const LinearGradient>(std::move(g))};
    }
    auto g = std::make_shared<RadialGradient>();
    g->cx = coordinate(links, "cx", "50%", bbox_units, viewport_w_);
    g->cy = coordinate(links, "cy", "50%", bbox_units, viewport_h_);
    g->r = coordinate(links, "r", "50%", bbox_units, diagonal());
    // The focus falls back to the resolved center, so cx and cy must be set first. The test is on
    // the whole chain, so a focus declared by a linked gradient is still used.
    g->fx = attribute_in(links, "fx") != nullptr ? coordinate(links, "fx", "50%", bbox_units, viewport_w_) : g->cx;
    g->fy = attribute_in(links, "fy") != nullptr ? coordinate(links, "fy", "50%", bbox_units, viewport_h_) : g->cy;
    // A radius of zero or NaN leaves no room for a blend, so the area beyond the last stop covers
    // everything.
    if (!(g->r > 0)) return Paint{list.back().color};
    g->transform = t;
    g->spread = spread(links);
    g->stops = std::move(list);
    return Paint{std::shared_ptr<const RadialGradient>(std::move(g))};
  }

  // Builds the tile for one shape, with its content converted into a group of its own. Returns
  // nullopt, which paints nothing, when the box is needed but has no area or the tile is not
  // finite and positive.
  std::optional<Paint> pattern(const Element& e, const Rect& bbox, int depth) {
    // Content of a pattern may itself be painted with a pattern; holding the entry during the
    // conversion turns a pattern that leads back to itself into a Fault instead of endless
    // recursion.
    Enter enter(*this, e);
    const auto links = chain(e, {"pattern"});
    const std::string* units = attribute_in(links, "patternUnits");
    const bool bbox_units = units == nullptr || base::trim(*units) != "userSpaceOnUse";
    const std::string* content_units = attribute_in(links, "patternContentUnits");
    const bool bbox_content = content_units != nullptr && base::trim(*content_units) == "objectBoundingBox";
    if ((bbox_units || bbox_content) && !usable_box(bbox)) return std::nullopt;
    auto p = std::make_shared<Pattern>();
    const double x = coordinate(links, "x", "0", bbox_units, viewport_w_);
    const double y = coordinate(links, "y", "0", bbox_units, viewport_h_);
    const double w = coordinate(links, "width", "0", bbox_units, viewport_w_);
    const double h = coordinate(links, "height", "0", bbox_units, viewport_h_);
    // Box units scale the tile and move it to the box: x 0.1 on a box at 10 and 100 wide gives 20,
    // and width 0.5 gives 50.
    p->rect = bbox_units ? Rect{static_cast<float>(bbox.x + x * bbox.width), static_cast<float>(bbox.y + y * bbox.height),
                                static_cast<float>(w * bbox.width), static_cast<float>(h * bbox.height)}
                         : Rect{static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h)};
    if (!(p->rect.width > 0 && p->rect.height > 0 && std::isfinite(p->rect.width) && std::isfinite(p->rect.height) &&
          std::isfinite(p->rect.x) && std::isfinite(p->rect.y))) {
      return std::nullopt;
    }
    const std::string* pt = attribute_in(links, "patternTransform");
    p->transform = pt != nullptr ? values::transform(*pt).value_or(Transform{}) : Transform{};
    // Content comes from the nearest link that has child elements and is taken whole, never
    // merged; without such a link it stays the pattern itself, and the tile is empty.
    const Element* owner = links.front();
    for (const Element* link : links) {
      if (!link->children.empty()) {
        owner = link;
        break;
      }
    }
    auto root = std::make_shared<Group>();
    std::optional<values::ViewBox> vb;
    for (const Element* link : links) {
      if ((vb = view_box(*link))) break;
    }
    // A viewBox takes precedence over patternContentUnits and is fitted to the tile's size at 0,0.
    // Otherwise box units just scale the content, with no shift to the box's position.
    if (vb) {
      root->transform = values::fit(*vb, aspect(*links.front()), 0, 0, p->rect.width, p->rect.height);
    } else if (bbox_content) {
      root->transform = Transform::scale(bbox.width, bbox.height);
    }
    // The content's absolute transforms begin at the tile and not at the shape being painted.
    root->abs_transform = root->transform;
    // `e` is already entered at the top, so entering it again here would be taken for a cycle. The
    // second guard is just for content borrowed from another element.
    if (owner != &e) {
      // Content named through `href` is part of the same resolution.
      Enter named(*this, *owner);
      convert_children(*owner, computed_at(*owner), *root, depth + 1);
    } else {
      convert_children(*owner, computed_at(*owner), *root, depth + 1);
    }
    root->layer_bounding_box = children_box(*root, true);
    root->abs_layer_bounding_box = map_rect(root->abs_transform, root->layer_bounding_box);
    p->root = std::move(root);
    return Paint{std::shared_ptr<const Pattern>(std::move(p))};
  }

  // A fill or stroke value as a paint; none paints nothing.
  std::optional<Paint> paint(std::string_view value, const Rect& bbox, const Inherited& inh, int depth,
                             bool fallback_allowed = true) {
    // Handles none, currentColor, a reference and a plain color, in that order. A value that is
    // none of these paints nothing.
    value = base::trim(value);
    if (value.empty() || value == "none") return std::nullopt;
    if (value == "currentColor") return Paint{inh.color};
    std::string_view fallback;
    if (const auto id = url_id(value, &fallback)) {
      if (const Element* e = target(*id); e != nullptr && e->ns == xml::SVG_NS) {
        // Once a paint server is found its answer is final: if it yields nothing, the fallback
        // color is not tried.
        if (e->local == "linearGradient" || e->local == "radialGradient") return gradient(*e, bbox, inh);
        if (e->local == "pattern") return pattern(*e, bbox, depth);
      }
      // In "url(#missing) red" the fallback is "red". Passing false allows one fallback, so a
      // string of references cannot recurse further.
      if (fallback_allowed && !fallback.empty()) return paint(fallback, bbox, inh, depth, false);
      return std::nullopt;
    }
    if (const auto c = values::color(value)) return Paint{*c};
    return std::nullopt;
  }

  // The outline in the element's own space, or null if it has none. It depends on attributes and
  // the viewport, which stays fixed after run() sets it, and not on styles or transforms, so the
  // uses of one element share a single path.
  std::shared_ptr<const raster::Path> shape(const Element& e) {
    const auto it = paths_.find(&e);
    if (it != paths_.end()) return it->second;
    raster::PathBuilder b;
    const double vw = viewport_w_, vh = viewport_h_, vd = diagonal();
    const auto f = [](double v) { return static_cast<float>(v); };
    const auto ellipse = [&](double cx, double cy, double rx, double ry) {
      // The distance of the control points from the ends of a quarter arc, as a part of the
      // radius, with which one cubic curve follows a quarter circle closely: 4/3 times (root of 2
      // minus 1).
      constexpr double K = 0.5522847498307936;
      b.move_to(f(cx + rx), f(cy));
      b.cubic_to(f(cx + rx), f(cy + ry * K), f(cx + rx * K), f(cy + ry), f(cx), f(cy + ry));
      b.cubic_to(f(cx - rx * K), f(cy + ry), f(cx - rx), f(cy + ry * K), f(cx - rx), f(cy));
      b.cubic_to(f(cx - rx), f(cy - ry * K), f(cx - rx * K), f(cy - ry), f(cx), f(cy - ry));
      b.cubic_to(f(cx + rx * K), f(cy - ry), f(cx + rx), f(cy - ry * K), f(cx + rx), f(cy));
      b.close();
    };
    std::optional<raster::Path> out;
    if (e.local == "path") {
      const std::string* d = e.attribute("d");
      if (d != nullptr) out = values::path_data(*d);
    } else if (e.local == "rect") {
      const double x = length(e, "x", vw, 0), y = length(e, "y", vh, 0);
      const double w = length(e, "width", vw, 0), h = length(e, "height", vh, 0);
      double rx = length(e, "rx", vw, -1), ry = length(e, "ry", vh, -1);
      // A missing radius takes the other one. If both are missing they stay at -1 and the clamp
      // below makes them 0, which gives square corners.
      if (rx < 0) rx = ry;
      if (ry < 0) ry = rx;
      // No radius may pass half its side, or the corner curves would overlap: rx 8 on a rect 10
      // wide becomes 5.
      rx = std::clamp(rx, 0.0, w / 2);
      ry = std::clamp(ry, 0.0, h / 2);
      if (w > 0 && h > 0) {
        if (rx > 0 && ry > 0) {
          constexpr double K = 0.5522847498307936;
          b.move_to(f(x + rx), f(y));
          b.line_to(f(x + w - rx), f(y));
          b.cubic_to(f(x + w - rx + rx * K), f(y), f(x + w), f(y + ry - ry * K), f(x + w), f(y + ry));
          b.line_to(f(x + w), f(y + h - ry));
          b.cubic_to(f(x + w), f(y + h - ry + ry * K), f(x + w - rx + rx * K), f(y + h), f(x + w - rx), f(y + h));
          b.line_to(f(x + rx), f(y + h));
          b.cubic_to(f(x + rx - rx * K), f(y + h), f(x), f(y + h - ry + ry * K), f(x), f(y + h - ry));
          b.line_to(f(x), f(y + ry));
          b.cubic_to(f(x), f(y + ry - ry * K), f(x + rx - rx * K), f(y), f(x + rx), f(y));
          b.close();
        } else {
          b.move_to(f(x), f(y));
          b.line_to(f(x + w), f(y));
          b.line_to(f(x + w), f(y + h));
          b.line_to(f(x), f(y + h));
          b.close();
        }
        out = std::move(b).finish();
      }
    } else if (e.local == "circle" || e.local == "ellipse") {
      const double cx = length(e, "cx", vw, 0), cy = length(e, "cy", vh, 0);
      double rx, ry;
      // A circle's percentage radius refers to the viewport's diagonal, an ellipse's radii to its
      // width and height. For the ellipse one missing radius copies the other; with both missing
      // nothing is drawn.
      if (e.local == "circle") {
        rx = ry = length(e, "r", vd, 0);
      } else {
        rx = length(e, "rx", vw, -1);
        ry = length(e, "ry", vh, -1);
        if (rx < 0) rx = ry;
        if (ry < 0) ry = rx;
      }
      if (rx > 0 && ry > 0) {
        ellipse(cx, cy, rx, ry);
        out = std::move(b).finish();
      }
    } else if (e.local == "line") {
      b.move_to(f(length(e, "x1", vw, 0)), f(length(e, "y1", vh, 0)));
      b.line_to(f(length(e, "x2", vw, 0)), f(length(e, "y2", vh, 0)));
      out = std::move(b).finish();
    } else if (e.local == "polyline" || e.local == "polygon") {
      const std::string* points = e.attribute("points");
      const std::vector<double> list = points != nullptr ? values::number_list(*points) : std::vector<double>{};
      // Two points are the least that make a line. An odd number at the end has no partner and is
      // dropped: 0 0 10 0 5 draws one segment to (10, 0).
      if (list.size() >= 4) {
        b.move_to(f(list[0]), f(list[1]));
        for (std::size_t i = 2; i + 1 < list.size(); i += 2) b.line_to(f(list[i]), f(list[i + 1]));
        if (e.local == "polygon") b.close();
        out = std::move(b).finish();
      }
    }
    std::shared_ptr<const raster::Path> data;
    if (out) data = std::make_shared<const raster::Path>(std::move(*out));
    // Null results are stored too, so an element without an outline is not examined again on its
    // next use.
    paths_.emplace(&e, data);
    return data;
  }

  // Adds the shape to its group unless it would draw nothing. Visibility is tested here and not on
  // groups, because a visible child may sit inside a hidden parent.
  void path_node(const Element& e, const Inherited& inh, Group& into, int depth) {
    auto data = shape(e);
    if (!data || !inh.visible) return;
    PathNode node;
    node.bounding_box = data->bounds();
    node.abs_transform = into.abs_transform;
    // Inside a clip path just the covered area matters, so the shape is filled opaque with
    // clip-rule and its own paints are ignored; even fill="none" clips. This also keeps paint
    // servers from being resolved there.
    if (clip_mode_ > 0) {
      node.fill = Fill{raster::BLACK, 1, inh.clip_even_odd};
    } else {
      // Both fill and stroke are measured against the box without the stroke, so a wider line does
      // not shift the gradient of either.
      if (auto p = paint(inh.fill, node.bounding_box, inh, depth)) node.fill = Fill{std::move(*p), inh.fill_opacity, inh.fill_even_odd};
      if (inh.stroke_width > 0) {
        if (auto p = paint(inh.stroke, node.bounding_box, inh, depth)) {
          node.stroke = Stroke{std::move(*p), inh.stroke_opacity, inh.stroke_width, inh.cap, inh.join,
                               inh.miter_limit, inh.dashes, inh.dash_offset};
        }
      }
    }
    if (!node.fill && !node.stroke) return;
    node.stroke_bounding_box = node.bounding_box;
    if (node.stroke) {
      // A generous bound on how far the stroke reaches: half the width, times the miter limit for
      // mitered corners or the root of 2 for square caps, whichever is larger. Width 2 with miter
      // limit 4 grows the box by 4 on each side, whether or not a corner gets there.
      const float grow = node.stroke->width / 2 *
                         std::max(node.stroke->join == LineJoin::Miter ? node.stroke->miter_limit : 1.0f,
                                  node.stroke->cap == LineCap::Square ? std::numbers::sqrt2_v<float> : 1.0f);
      const Rect& b = node.bounding_box;
      node.stroke_bounding_box = {b.x - grow, b.y - grow, b.width + 2 * grow, b.height + 2 * grow};
    }
    node.abs_bounding_box = map_rect(node.abs_transform, node.bounding_box);
    node.data = std::move(data);
    bump();
    into.children.push_back(Node{std::move(node)});
  }

  // A picture resolved from an element's data URL.
  struct Picture {
    // Kept even if the pixels were not decoded, so the node still carries the picture and its
    // size.
    std::shared_ptr<const std::string> png;
    std::uint32_t width = 1, height = 1;  // from its PNG header
    // Null when the picture is beyond the size or pixel limits or could not be decoded.
    std::shared_ptr<const raster::Pixmap> pixels;
  };

  // The element's picture, resolved and decoded once however often it is
  // referenced; decoding stops once the pictures decoded pass the limit
  // (such a drawing is refused for its pictures' pixels anyway).
  const Picture* picture_of(const Element& e) {
    // An entry without a value records an earlier failure, so a broken picture is not resolved
    // again. The returned pointer stays valid because the map's entries do not move.
    if (const auto it = pictures_.find(&e); it != pictures_.end()) return it->second ? &*it->second : nullptr;
    // Creates the empty entry before any of the early returns below, which is what makes failures
    // remembered; it is filled at the very end.
    std::optional<Picture>& slot = pictures_[&e];
    const std::string* href = e.href();
    if (href == nullptr) return nullptr;
    std::string_view url = base::trim(*href);
    if (!url.starts_with("data:")) return nullptr;
    url.remove_prefix(5);
    const std::size_t comma = url.find(',');
    if (comma == std::string_view::npos) return nullptr;
    std::string_view head = url.substr(0, comma);
    // For "data:image/png;base64,AAAA" the head is "image/png;base64"; cutting the 7 characters of
    // the suffix and anything from the first ";" leaves "image/png" as the media type.
    const bool b64 = head.ends_with(";base64");
    if (b64) head.remove_suffix(7);
    const std::string_view media = head.substr(0, head.find(';'));
    std::optional<std::string> bytes = b64 ? values::base64(url.substr(comma + 1)) : std::string(url.substr(comma + 1));
    if (!bytes) return nullptr;
    // Calls through options_.resolve_data, which image_node() has checked to be set.
    auto png = options_.resolve_data(media, std::move(*bytes));
    if (!png) return nullptr;
    Picture picture;
    const auto be32 = [&](std::size_t at) -> std::uint32_t {
      if (png->size() < at + 4) return 1;
      return static_cast<std::uint32_t>(static_cast<unsigned char>((*png)[at])) << 24 |
             static_cast<std::uint32_t>(static_cast<unsigned char>((*png)[at + 1])) << 16 |
             static_cast<std::uint32_t>(static_cast<unsigned char>((*png)[at + 2])) << 8 |
             static_cast<std::uint32_t>(static_cast<unsigned char>((*png)[at + 3]));
    };
    // In a PNG the first chunk is the header, with width at byte 16 and height at byte 20, both
    // big-endian. Data too short to hold them reads as 1, and the floor of 1 keeps image_node()
    // from dividing by zero.
    picture.width = std::max<std::uint32_t>(be32(16), 1);
    picture.height = std::max<std::uint32_t>(be32(20), 1);
    // Widened before multiplying, so two 32-bit sides cannot overflow.
    const std::uint64_t pixels = std::uint64_t{picture.width} * picture.height;
    // Decoded here, so drawing never changes the tree.
    if (picture.width <= MAX_PICTURE_SIDE && picture.height <= MAX_PICTURE_SIDE &&
        pixels <= options_.max_decoded_pixels - std::min(decoded_pixels_, options_.max_decoded_pixels)) {
      // The min() in the condition above keeps the unsigned subtraction from wrapping. With a
      // limit of 1000000 and 900000 used, a 400 by 400 picture (160000) is not decoded. The pixels
      // are charged before decoding, so a failed attempt counts as well.
      decoded_pixels_ += pixels;
      const auto* data = reinterpret_cast<const std::uint8_t*>(png->data());
      if (auto decoded = raster::Pixmap::decode_png({data, png->size()})) {
        picture.pixels = std::make_shared<const raster::Pixmap>(std::move(*decoded));
      }
    }
    picture.png = std::move(png);
    slot = std::move(picture);
    return &*slot;
  }

  // Places a picture in its group. Pictures add nothing to a clip path and are left out if there
  // is no resolver for their data.
  void image_node(const Element& e, const Inherited& inh, Group& into) {
    if (clip_mode_ > 0 || !inh.visible || !options_.resolve_data) return;
    const Picture* picture = picture_of(e);
    if (picture == nullptr) return;
    ImageNode node;
    node.pixel_width = picture->width;
    node.pixel_height = picture->height;
    const double x = length(e, "x", viewport_w_, 0), y = length(e, "y", viewport_h_, 0);
    // A missing side defaults to the picture's own size in pixels, independently of the other
    // side.
    const double w = length(e, "width", viewport_w_, node.pixel_width);
    const double h = length(e, "height", viewport_h_, node.pixel_height);
    if (!(w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h))) return;
    const values::AspectRatio ratio = aspect(e);
    if (ratio.none) {
      node.view = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h)};
    } else {
      // The largest scale at which the picture fits both ways, with the leftover shared out by the
      // alignment. A 200 by 100 picture in a 100 by 100 box gets scale 0.5 and a view of 100 by
      // 50; with align_y 0.5 it is moved down by 25.
      const double s = std::min(w / node.pixel_width, h / node.pixel_height);
      const double vw = node.pixel_width * s, vh = node.pixel_height * s;
      node.view = {static_cast<float>(x + (w - vw) * ratio.align_x), static_cast<float>(y + (h - vh) * ratio.align_y),
                   static_cast<float>(vw), static_cast<float>(vh)};
    }
    node.png = picture->png;
    node.pixels = picture->pixels;
    node.abs_transform = into.abs_transform;
    node.abs_bounding_box = map_rect(node.abs_transform, node.view);
    bump();
    into.children.push_back(Node{std::move(node)});
  }

  // The union of the children's boxes in the group's own space: with
  // strokes for a layer, without for the object bounding box.
  static Rect children_box(const Group& g, bool with_stroke) {
    // Starts as the empty box at the origin, which unite() takes as nothing yet.
    Rect box;
    for (const Node& child : g.children) {
      if (const auto* path = std::get_if<PathNode>(&child.value)) {
        box = unite(box, with_stroke ? path->stroke_bounding_box : path->bounding_box);
      } else if (const auto* image = std::get_if<ImageNode>(&child.value)) {
        box = unite(box, image->view);
      } else if (const auto* group = std::get_if<Group>(&child.value)) {
        // The layer box is read from the child group, so it must be set before the group is added
        // to its parent. The object box is worked out anew down the tree, as it leaves out strokes
        // and filter regions.
        const Rect inner = with_stroke ? group->layer_bounding_box : children_box(*group, false);
        // An empty box must be dropped before it is mapped: a translation would move it off the
        // origin, and unite() would then count it as a real place.
        if (!(empty(inner) && inner.x == 0 && inner.y == 0)) box = unite(box, map_rect(group->transform, inner));
      }
    }
    return box;
  }

  // Tells three cases apart. No url, as with "none", returns null and leaves `invalid` alone; a
  // url that names a missing element or one of another kind returns null and sets it; otherwise
  // the element is returned. The flag is never cleared here, so one variable can serve several
  // calls.
  const Element* referenced(const Element& e, std::string_view property, std::string_view kind, bool& invalid) {
    const std::string* value = declared(e, property);
    if (value == nullptr) return nullptr;
    const auto id = url_id(*value);
    if (!id) return nullptr;
    const Element* t = target(*id);
    if (t == nullptr || !t->is_svg(kind)) {
      invalid = true;
      return nullptr;
    }
    return t;
  }

  // Builds the clip for an element with the object box `bbox` and absolute transform `abs`. A null
  // result comes with `invalid` set, on which convert() drops the clipped element.
  std::shared_ptr<const ClipPath> clip_path(const Element& e, const Rect& bbox, const Transform& abs, int depth,
                                            bool& invalid) {
    Enter enter(*this, e);
    const std::string* units = e.attribute("clipPathUnits");
    const bool bbox_units = units != nullptr && base::trim(*units) == "objectBoundingBox";
    if (bbox_units && !usable_box(bbox)) {
      invalid = true;
      return nullptr;
    }
    auto clip = std::make_shared<ClipPath>();
    clip->transform = transform_of(e);
    // The clip's own transform comes first, then the map onto the box, so with box units it acts
    // on fractions of the box.
    if (bbox_units) clip->transform = clip->transform.then(bbox_map(bbox));
    if (const Element* nested = referenced(e, "clip-path", "clipPath", invalid)) {
      // A clip path on the clip path itself is measured against the same box and space as the
      // outer one, and if it cannot be resolved the whole clip is refused.
      clip->clip = clip_path(*nested, bbox, abs, depth + 1, invalid);
    }
    if (invalid) return nullptr;
    auto root = std::make_shared<Group>();
    root->transform = clip->transform;
    root->abs_transform = clip->transform.then(abs);
    // A counter and not a flag, because content of a clip path may carry a clip path of its own,
    // and the end of the inner one must not end the mode for the outer. The catch restores it when
    // a Fault passes through.
    ++clip_mode_;
    try {
      convert_children(e, computed_at(e), *root, depth + 1);
    } catch (...) {
      --clip_mode_;
      throw;
    }
    --clip_mode_;
    root->layer_bounding_box = children_box(*root, true);
    root->abs_layer_bounding_box = map_rect(root->abs_transform, root->layer_bounding_box);
    clip->root = std::move(root);
    return clip;
  }

  // The area of a mask or filter, by default the box with a tenth added on each side: for
  // {0,0,100,50} that is {-10,-5,120,60}. In user space the same default percentages refer to the
  // viewport.
  Rect region(const Element& e, const Rect& bbox, bool bbox_units) {
    const std::vector<const Element*> self{&e};
    const double x = coordinate(self, "x", "-10%", bbox_units, viewport_w_);
    const double y = coordinate(self, "y", "-10%", bbox_units, viewport_h_);
    const double w = coordinate(self, "width", "120%", bbox_units, viewport_w_);
    const double h = coordinate(self, "height", "120%", bbox_units, viewport_h_);
    if (bbox_units) {
      return {static_cast<float>(bbox.x + x * bbox.width), static_cast<float>(bbox.y + y * bbox.height),
              static_cast<float>(w * bbox.width), static_cast<float>(h * bbox.height)};
    }
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h)};
  }

  // Like clip_path(), but the content keeps its paints and opacities, as this is not called in
  // clip mode. The area defaults to box units and the content to user space, so the two are tested
  // separately, and either one needing the box makes a box without area invalid.
  std::shared_ptr<const Mask> mask(const Element& e, const Rect& bbox, const Transform& abs, int depth, bool& invalid) {
    Enter enter(*this, e);
    const std::string* units = e.attribute("maskUnits");
    const bool bbox_units = units == nullptr || base::trim(*units) != "userSpaceOnUse";
    const std::string* content_units = e.attribute("maskContentUnits");
    const bool bbox_content = content_units != nullptr && base::trim(*content_units) == "objectBoundingBox";
    if ((bbox_units || bbox_content) && !usable_box(bbox)) {
      invalid = true;
      return nullptr;
    }
    auto m = std::make_shared<Mask>();
    m->rect = region(e, bbox, bbox_units);
    if (const Element* nested = referenced(e, "mask", "mask", invalid)) m->mask = mask(*nested, bbox, abs, depth + 1, invalid);
    if (invalid) return nullptr;
    auto root = std::make_shared<Group>();
    // Maps content given in fractions onto the box; otherwise the content shares the space of the
    // masked element.
    if (bbox_content) root->transform = bbox_map(bbox);
    root->abs_transform = root->transform.then(abs);
    convert_children(e, computed_at(e), *root, depth + 1);
    root->layer_bounding_box = children_box(*root, true);
    root->abs_layer_bounding_box = map_rect(root->abs_transform, root->layer_bounding_box);
    m->root = std::move(root);
    return m;
  }

  // Color for feFlood and feDropShadow, black if missing or unreadable. `inh` belongs to the
  // filtered element, which is where currentColor is taken from.
  Color flood(const Element& e, const Inherited& inh) {
    Color c = raster::BLACK;
    if (const std::string* v = declared(e, "flood-color")) {
      c = base::trim(*v) == "currentColor" ? inh.color : values::color(*v).value_or(raster::BLACK);
    }
    if (const std::string* v = declared(e, "flood-opacity")) c.a *= fraction(*v).value_or(1);
    return c;
  }

  // A primitive's subregion: the filter region, with each of x, y, width
  // and height that the primitive gives in primitive units.
  Rect subregion(const Element& p, const Rect& region, const Rect& bbox, bool bbox_units) {
    Rect r = region;
    // Replaces one side and leaves it as it was when the attribute is missing or malformed. With a
    // box at 10 and 100 wide, x 0.25 gives 35, while width 0.5 gives 50: sizes pass an origin of 0
    // because they are not positions.
    const auto value = [&](std::string_view name, double percent_of, double origin, double extent, float& out) {
      const std::string* text = p.attribute(name);
      const auto l = text != nullptr ? values::length(*text) : std::nullopt;
      if (!l || !std::isfinite(l->value)) return;
      const double v = bbox_units ? origin + (l->unit == values::Unit::Percent ? l->value / 100.0 : l->value) * extent
                                  : values::user_units(*l, percent_of);
      out = static_cast<float>(v);
    };
    value("x", viewport_w_, bbox.x, bbox.width, r.x);
    value("y", viewport_h_, bbox.y, bbox.height, r.y);
    value("width", viewport_w_, 0, bbox.width, r.width);
    value("height", viewport_h_, 0, bbox.height, r.height);
    return r;
  }

  // Turns the filter's children into a list of primitives whose inputs are indexes into that same
  // list. It needs no Enter because it converts no drawn content and so cannot lead back to
  // itself.
  std::shared_ptr<const Filter> filter(const Element& e, const Rect& bbox, const Inherited& inh, bool& invalid) {
    const std::string* units = e.attribute("filterUnits");
    const bool bbox_units = units == nullptr || base::trim(*units) != "userSpaceOnUse";
    const std::string* primitive_units = e.attribute("primitiveUnits");
    const bool bbox_primitives = primitive_units != nullptr && base::trim(*primitive_units) == "objectBoundingBox";
    if ((bbox_units || bbox_primitives) && !usable_box(bbox)) {
      invalid = true;
      return nullptr;
    }
    auto f = std::make_shared<Filter>();
    f->rect = region(e, bbox, bbox_units);
    // Offsets and deviations in box units are fractions of the box sides, so they are scaled here;
    // in user units the factor is 1.
    const double scale_x = bbox_primitives ? bbox.width : 1, scale_y = bbox_primitives ? bbox.height : 1;
    std::map<std::string, std::size_t, std::less<>> results;
    // A missing or unknown name means the result of the previous primitive, or the source graphic
    // for the first one. The current primitive is not in the list yet, so an input always points
    // to an earlier entry and the primitives can be run in order.
    const auto input = [&](const Element& p, std::string_view name) {
      const std::string* v = p.attribute(name);
      const std::size_t count = f->primitives.size();
      Input previous = count == 0 ? Input{} : Input{Input::Kind::Result, count - 1};
      if (v == nullptr) return previous;
      const std::string_view t = base::trim(*v);
      if (t == "SourceGraphic") return Input{};
      if (t == "SourceAlpha") return Input{Input::Kind::SourceAlpha, 0};
      const auto it = results.find(t);
      return it == results.end() ? previous : Input{Input::Kind::Result, it->second};
    };
    const auto num = [](const Element& p, std::string_view name, double fallback) {
      const std::string* v = p.attribute(name);
      if (v == nullptr) return fallback;
      std::string_view t = base::trim(*v);
      const auto n = values::number(t);
      return n && std::isfinite(*n) ? *n : fallback;
    };
    // One number serves both axes, two are x and y, and negatives become 0: "3" gives 3 and 3, "3
    // 5" gives 3 and 5. A present but empty list means 0, not the fallback.
    const auto deviation = [&](const Element& p, double fallback, float& x, float& y) {
      const std::string* v = p.attribute("stdDeviation");
      std::vector<double> list = v != nullptr ? values::number_list(*v) : std::vector<double>{fallback};
      if (list.empty()) list.push_back(0);
      const double dx = std::max(0.0, list[0]), dy = std::max(0.0, list.size() > 1 ? list[1] : list[0]);
      x = static_cast<float>(dx * scale_x);
      y = static_cast<float>(dy * scale_y);
    };
    for (const Element* p : e.children) {
      if (p->ns != xml::SVG_NS) continue;
      Primitive primitive;
      primitive.rect = subregion(*p, f->rect, bbox, bbox_primitives);
      const std::string_view name = p->local;
      if (name == "feGaussianBlur") {
        Blur b{input(*p, "in")};
        deviation(*p, 0, b.std_dev_x, b.std_dev_y);
        primitive.kind = b;
      } else if (name == "feOffset") {
        primitive.kind = Offset{input(*p, "in"), static_cast<float>(num(*p, "dx", 0) * scale_x),
                                static_cast<float>(num(*p, "dy", 0) * scale_y)};
      } else if (name == "feFlood") {
        primitive.kind = Flood{flood(*p, inh)};
      } else if (name == "feComposite") {
        Composite c{input(*p, "in"), input(*p, "in2")};
        const std::string* op = p->attribute("operator");
        const std::string_view o = op != nullptr ? base::trim(*op) : "over";
        c.op = o == "in"           ? Composite::Operator::In
               : o == "out"        ? Composite::Operator::Out
               : o == "atop"       ? Composite::Operator::Atop
               : o == "xor"        ? Composite::Operator::Xor
               : o == "arithmetic" ? Composite::Operator::Arithmetic
                                   : Composite::Operator::Over;
        c.k1 = static_cast<float>(num(*p, "k1", 0));
        c.k2 = static_cast<float>(num(*p, "k2", 0));
        c.k3 = static_cast<float>(num(*p, "k3", 0));
        c.k4 = static_cast<float>(num(*p, "k4", 0));
        primitive.kind = c;
      } else if (name == "feMerge") {
        Merge m;
        for (const Element* node : p->children) {
          if (node->is_svg("feMergeNode")) m.inputs.push_back(input(*node, "in"));
        }
        primitive.kind = std::move(m);
      } else if (name == "feColorMatrix") {
        ColorMatrix m{input(*p, "in")};
        const std::string* type = p->attribute("type");
        const std::string_view t = type != nullptr ? base::trim(*type) : "matrix";
        const std::string* v = p->attribute("values");
        const std::vector<double> list = v != nullptr ? values::number_list(*v) : std::vector<double>{};
        if (t == "matrix" && list.size() == 20) {
          // The matrix is stored row by row, five values for each output channel. A list of any
          // other length is ignored and m.values stays as it was initialised.
          for (std::size_t i = 0; i < 20; ++i) m.values[i] = static_cast<float>(list[i]);
        } else if (t == "saturate") {
          // At 1 the rows reduce to the identity (0.213 + 0.787 = 1, the others 0), and at 0 each
          // color row is 0.213, 0.715, 0.072, which gives gray.
          const double s = list.empty() ? 1 : std::max(0.0, list[0]);
          m.values = {static_cast<float>(0.213 + 0.787 * s), static_cast<float>(0.715 - 0.715 * s),
                      static_cast<float>(0.072 - 0.072 * s), 0, 0,
                      static_cast<float>(0.213 - 0.213 * s), static_cast<float>(0.715 + 0.285 * s),
                      static_cast<float>(0.072 - 0.072 * s), 0, 0,
                      static_cast<float>(0.213 - 0.213 * s), static_cast<float>(0.715 - 0.715 * s),
                      static_cast<float>(0.072 + 0.928 * s), 0, 0,
                      0, 0, 0, 1, 0};
        } else if (t == "hueRotate") {
          // The angle is given in degrees. At 0 the sine terms vanish and the cosine terms
          // complete the identity, so a missing list changes nothing.
          const double a = (list.empty() ? 0 : list[0]) * std::numbers::pi / 180.0;
          const double c = std::cos(a), s = std::sin(a);
          const double v2[9] = {0.213 + c * 0.787 - s * 0.213, 0.715 - c * 0.715 - s * 0.715, 0.072 - c * 0.072 + s * 0.928,
                                0.213 - c * 0.213 + s * 0.143, 0.715 + c * 0.285 + s * 0.140, 0.072 - c * 0.072 - s * 0.283,
                                0.213 - c * 0.213 - s * 0.787, 0.715 - c * 0.715 + s * 0.715, 0.072 + c * 0.928 + s * 0.072};
          m.values = {static_cast<float>(v2[0]), static_cast<float>(v2[1]), static_cast<float>(v2[2]), 0, 0,
                      static_cast<float>(v2[3]), static_cast<float>(v2[4]), static_cast<float>(v2[5]), 0, 0,
                      static_cast<float>(v2[6]), static_cast<float>(v2[7]), static_cast<float>(v2[8]), 0, 0,
                      0, 0, 0, 1, 0};
        } else if (t == "luminanceToAlpha") {
          // The color rows are zero and the fourth row weighs red, green and blue into alpha, so
          // the input's own alpha has no part.
          m.values = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.2125f, 0.7154f, 0.0721f, 0, 0};
        }
        primitive.kind = m;
      } else if (name == "feBlend") {
        BlendPrimitive b{input(*p, "in"), input(*p, "in2")};
        const std::string* mode = p->attribute("mode");
        b.mode = mode != nullptr ? blend_mode(*mode) : BlendMode::Normal;
        primitive.kind = b;
      } else if (name == "feDropShadow") {
        DropShadow d{input(*p, "in")};
        deviation(*p, 2, d.std_dev_x, d.std_dev_y);
        d.dx = static_cast<float>(num(*p, "dx", 2) * scale_x);
        d.dy = static_cast<float>(num(*p, "dy", 2) * scale_y);
        d.color = flood(*p, inh);
        primitive.kind = d;
      } else {
        // Unsupported primitives are passed over before their result name is stored, so a later
        // reference to that name falls back to the previous primitive.
        continue;
      }
      // Must come before the push, when size() is still the index this primitive is about to get.
      // A repeated name then points to the latest primitive, but inputs already resolved keep the
      // older index.
      if (const std::string* result = p->attribute("result")) results[std::string(base::trim(*result))] = f->primitives.size();
      f->primitives.push_back(std::move(primitive));
    }
    return f;
  }

  // Unknown names and "normal" both give Normal.
  static BlendMode blend_mode(std::string_view text) {
    static constexpr std::pair<std::string_view, BlendMode> MODES[] = {
        {"multiply", BlendMode::Multiply},     {"screen", BlendMode::Screen},
        {"overlay", BlendMode::Overlay},       {"darken", BlendMode::Darken},
        {"lighten", BlendMode::Lighten},       {"color-dodge", BlendMode::ColorDodge},
        {"color-burn", BlendMode::ColorBurn},  {"hard-light", BlendMode::HardLight},
        {"soft-light", BlendMode::SoftLight},  {"difference", BlendMode::Difference},
        {"exclusion", BlendMode::Exclusion},   {"hue", BlendMode::Hue},
        {"saturation", BlendMode::Saturation}, {"color", BlendMode::Color},
        {"luminosity", BlendMode::Luminosity}};
    const std::string_view t = base::trim(text);
    for (const auto& [name, mode] : MODES) {
      if (t == name) return mode;
    }
    return BlendMode::Normal;
  }

  // `into` must already have its abs_transform, which becomes the parent transform of the
  // children. The depth rises here in addition to what some callers add, so a level reached by
  // reference can count more than once towards the limit.
  void convert_children(const Element& e, const Inherited& inh, Group& into, int depth) {
    for (const Element* child : e.children) convert(*child, inh, into, into.abs_transform, depth + 1);
  }

  // Elements drawn where they stand. Others, such as symbol, gradients and clip paths, do nothing
  // in the normal walk and take effect when something refers to them.
  static bool rendered(std::string_view local) {
    static constexpr std::string_view SHOWN[] = {"svg",     "g",        "use",      "path",    "rect",
                                                 "circle",  "ellipse",  "line",     "polyline", "polygon",
                                                 "image"};
    return std::find(std::begin(SHOWN), std::end(SHOWN), local) != std::end(SHOWN);
  }

  // Converts one element and its subtree into a group that carries its transform, opacity, clip,
  // mask and filter. The order is fixed: inherited values and transform first, then content, then
  // its box, then the effects that are measured against that box. Whatever returns early leaves
  // `into` untouched.
  void convert(const Element& e, const Inherited& parent, Group& into, const Transform& parent_abs, int depth) {
    if (depth > MAX_DEPTH) throw Fault{"elements and references nested too deep"};
    if (e.ns != xml::SVG_NS || !rendered(e.local)) return;
    // Ends the whole subtree before it is counted or resolved. This differs from visibility, which
    // children can override and which is therefore just inherited.
    if (const std::string* display = declared(e, "display"); display != nullptr && base::trim(*display) == "none") {
      return;
    }
    const Inherited inh = inherit(e, parent);
    bump();
    Group g;
    const bool root = &e == document_.root();
    if (root) {
      g.transform = root_transform_;
    } else if (e.local == "svg") {
      const double x = length(e, "x", viewport_w_, 0), y = length(e, "y", viewport_h_, 0);
      const double w = length(e, "width", viewport_w_, viewport_w_), h = length(e, "height", viewport_h_, viewport_h_);
      const auto vb = view_box(e);
      // With a viewBox the fit already includes x and y; without one, or with a side that is not
      // positive, the content is just moved there.
      g.transform = vb && w > 0 && h > 0 ? values::fit(*vb, aspect(e), x, y, w, h) : Transform::translate(x, y);
    } else {
      g.transform = transform_of(e);
      if (e.local == "use") {
        // The shift is applied before the element's own transform, so it happens inside that
        // space: x 10 with transform scale(2) puts the target's origin at 20.
        g.transform = Transform::translate(length(e, "x", viewport_w_, 0), length(e, "y", viewport_h_, 0)).then(g.transform);
      }
    }
    g.abs_transform = g.transform.then(parent_abs);
    // Opacity, blending and isolation have no bearing on a clip's outline, so they keep their
    // defaults in clip mode, as do mask and filter below.
    if (clip_mode_ == 0) {
      if (const std::string* v = declared(e, "opacity"); v != nullptr && !is_inherit(*v)) g.opacity = fraction(*v).value_or(1);
      if (const std::string* v = declared(e, "mix-blend-mode")) g.blend = blend_mode(*v);
      if (const std::string* v = declared(e, "isolation")) g.isolate = base::trim(*v) == "isolate";
    }

    if (e.local == "g" || e.local == "svg") {
      convert_children(e, inh, g, depth);
    } else if (e.local == "use") {
      const Element* t = href_target(e);
      if (t == nullptr || t->ns != xml::SVG_NS) return;
      // Held while the target is expanded, so content that refers back to it is caught as a cycle;
      // it ends before the clip and mask of the use itself are resolved.
      Enter enter(*this, *t);
      if (t->local == "symbol") {
        bump();
        Group symbol;
        if (const auto vb = view_box(*t)) {
          // The size comes from the use, else from the symbol, else the viewport, and matters just
          // when the symbol has a viewBox to fit into it.
          const double w = length(e, "width", viewport_w_, length(*t, "width", viewport_w_, viewport_w_));
          const double h = length(e, "height", viewport_h_, length(*t, "height", viewport_h_, viewport_h_));
          if (w > 0 && h > 0) symbol.transform = values::fit(*vb, aspect(*t), 0, 0, w, h);
        }
        symbol.abs_transform = symbol.transform.then(g.abs_transform);
        // A symbol does not pass through convert(), which would skip it, so its own declarations
        // are merged here on top of those from the use.
        convert_children(*t, inherit(*t, inh), symbol, depth + 1);
        symbol.layer_bounding_box = children_box(symbol, true);
        symbol.abs_layer_bounding_box = map_rect(symbol.abs_transform, symbol.layer_bounding_box);
        g.children.push_back(Node{std::move(symbol)});
      } else {
        convert(*t, inh, g, g.abs_transform, depth + 1);
      }
    } else if (e.local == "image") {
      image_node(e, inh, g);
    } else {
      path_node(e, inh, g, depth);
    }

    // The box of the content in the element's own space, without strokes. It must be taken after
    // the children exist and before clip, mask and filter, which receive it.
    const Rect object = children_box(g, false);
    bool invalid = false;
    if (const Element* c = referenced(e, "clip-path", "clipPath", invalid)) {
      // Resolved in clip mode as well, since a shape inside a clip path may itself be clipped.
      g.clip = clip_path(*c, object, g.abs_transform, depth, invalid);
    }
    if (clip_mode_ == 0) {
      if (const Element* m = referenced(e, "mask", "mask", invalid)) g.mask = mask(*m, object, g.abs_transform, depth, invalid);
      // A filter can paint without any content, for example a flood, so a group with a filter is
      // kept even if it has no children. With filterUnits in box units, however, an empty box
      // makes the reference invalid.
      if (const Element* f = referenced(e, "filter", "filter", invalid)) {
        if (auto made = filter(*f, object, inh, invalid)) g.filters.push_back(std::move(made));
      }
    }
    // A reference to something missing or unusable hides the element, and
    // a group that draws nothing is left out.
    if (invalid || (g.children.empty() && g.filters.empty())) return;
    g.layer_bounding_box = children_box(g, true);
    // What a filter puts out is confined to its region, so the region replaces the box of the
    // content instead of being added to it.
    for (const auto& f : g.filters) g.layer_bounding_box = f == g.filters.front() ? f->rect : unite(g.layer_bounding_box, f->rect);
    g.abs_layer_bounding_box = map_rect(g.abs_transform, g.layer_bounding_box);
    // A plain group with an identity transform adds nothing, so its children move up and the tree
    // stays shallow. Their absolute transforms remain right, because the group's own equals the
    // parent's.
    if (!g.isolated() && g.transform == Transform{}) {
      for (Node& child : g.children) into.children.push_back(std::move(child));
    } else {
      into.children.push_back(Node{std::move(g)});
    }
  }

  const xml::Document& document_;
  const Ids& ids_;
  const Options& options_;
  std::uint64_t max_nodes_;
  // Total over the whole parse, compared with max_nodes_ in bump().
  std::uint64_t nodes_ = 0;
  // Set once by run() and not changed by nested svg elements; the cached paths rely on that.
  double viewport_w_ = 100, viewport_h_ = 100;
  Transform root_transform_;
  // Above zero while the content of a clip path is being converted.
  int clip_mode_ = 0;
  // The referenced elements being expanded at the moment, innermost last; maintained by Enter.
  std::vector<const Element*> active_;
  std::unordered_map<const Element*, std::vector<css::Declaration>> styles_;
  std::unordered_map<const Element*, std::shared_ptr<const raster::Path>> paths_;
  std::unordered_map<const Element*, std::optional<Picture>> pictures_;
  // Pixels charged so far against options_.max_decoded_pixels, counted once per picture element
  // however often it is used.
  std::uint64_t decoded_pixels_ = 0;
};

}  // namespace

// Returns the tree or a text saying why the drawing is refused. The root test must come first,
// since run() dereferences it.
base::expected<Tree, std::string> parse(const xml::Document& document, const Ids& ids, const Options& options,
                                      std::uint64_t max_nodes) {
  if (document.root() == nullptr || !document.root()->is_svg("svg")) {
    return tl::unexpected(std::string("not an SVG document"));
  }
  // Faults thrown at any depth end here and become the error text, so no half-built tree gets out.
  // Other exceptions, such as a failed allocation, pass on to the caller.
  try {
    return Parser(document, ids, options, max_nodes).run();
  } catch (const Fault& fault) {
    return tl::unexpected(fault.what);
  }
}

}  // namespace wrenfold_skin_pack::svg
