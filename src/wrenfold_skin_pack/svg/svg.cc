#include "wrenfold_skin_pack/svg/svg.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "base/unicode.h"
#include "wrenfold_skin_pack/picture.h"
#include "wrenfold_skin_pack/svg/css.h"
#include "wrenfold_skin_pack/svg/memory.h"

namespace wrenfold_skin_pack::svg {

const std::array<std::string_view, 32> ALLOWED = {
    "svg",           "g",           "defs",         "title",          "desc",           "metadata",
    "path",          "rect",        "circle",       "ellipse",        "line",           "polyline",
    "polygon",       "linearGradient", "radialGradient", "stop",       "clipPath",       "mask",
    "pattern",       "symbol",      "use",          "image",          "filter",         "feGaussianBlur",
    "feOffset",      "feFlood",     "feComposite",  "feMerge",        "feMergeNode",    "feColorMatrix",
    "feBlend",       "feDropShadow"};

namespace {

constexpr std::size_t MAX_NESTING = 64;

bool ascii_lower_starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && base::equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Skips Unicode white space from `at`.
std::size_t skip_white(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    std::size_t next = at;
    const char32_t c = base::unicode::next(text, next);
    if (!base::unicode::is_white_space(c)) break;
    at = next;
  }
  return at;
}

std::size_t skip_quotes(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == '"' || text[at] == '\'')) ++at;
  return at;
}

bool has_metadata_ancestor(const xml::Element& e) {
  for (const xml::Element* a = e.parent; a != nullptr; a = a->parent) {
    if (a->local == "metadata") return true;
  }
  return false;
}

// The first 60 characters of a text.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) base::unicode::next(text, at);
  return text.substr(0, at);
}

struct Declared {
  std::string_view value;
  bool important = false;
};

// Ids that references in the element's attributes name (`href` and every
// "url(#...)"), in document order.
std::vector<std::string_view> reference_ids(const xml::Element& e) {
  std::vector<std::string_view> out;
  for (const xml::Attribute& a : e.attributes) {
    if (a.local == "href") {
      const std::string_view v = base::unicode::trim(a.value);
      if (v.starts_with('#')) out.push_back(v.substr(1));
      continue;
    }
    const std::string_view v = a.value;
    for (std::size_t at = v.find("url("); at != std::string_view::npos; at = v.find("url(", at + 1)) {
      std::size_t i = skip_quotes(v, skip_white(v, at + 4));
      if (i >= v.size() || v[i] != '#') continue;
      ++i;
      std::size_t end = i;
      while (end < v.size() && v[end] != '"' && v[end] != '\'' && v[end] != ')') {
        std::size_t next = end;
        if (base::unicode::is_white_space(base::unicode::next(v, next))) break;
        end = next;
      }
      out.push_back(v.substr(i, end - i));
    }
  }
  return out;
}

base::expected<Tree, std::string> guarded_parse(const xml::Document& document, const Ids& ids, const Options& options,
                                              std::uint64_t max_nodes, bool& abnormal) {
  try {
    return parse(document, ids, options, max_nodes);
  } catch (...) {
    abnormal = true;
    return tl::unexpected(std::string());
  }
}

}  // namespace

std::string_view refused(std::string_view name) noexcept {
  static constexpr std::string_view INTERACTIVE[] = {"a", "view", "switch", "cursor"};
  static constexpr std::string_view ANIMATION[] = {"set", "animate", "animateColor", "animateMotion",
                                                   "animateTransform"};
  static constexpr std::string_view TEXT[] = {"text", "tref", "font", "tspan", "textPath", "font-face"};
  static constexpr std::string_view CODE[] = {"script", "iframe", "handler", "listener", "foreignObject"};
  const auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), name) != std::end(list); };
  if (in(INTERACTIVE)) return "an interactive element";
  if (in(ANIMATION)) return "animation: a pack's drawings are still (what moves is the plug-in's)";
  if (in(TEXT)) return "text: a pack's legends are its layout's, printed by the plug-in in the pack's fonts";
  if (name == "style") return "a style sheet: give each element its own attributes";
  if (in(CODE)) return "code or foreign content: a pack holds no code";
  if (name == "marker") return "markers: draw each mark as its own shape";
  return "an element a pack's drawing may not hold";
}

bool urls_internal(std::string_view value) {
  for (std::size_t at = value.find("url("); at != std::string_view::npos; at = value.find("url(", at + 1)) {
    const std::size_t i = skip_quotes(value, skip_white(value, at + 4));
    if (i >= value.size() || value[i] != '#') return false;
  }
  return true;
}

std::optional<std::string> depth_of(std::string_view text) {
  std::size_t depth = 0;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
    const std::string_view rest = text.substr(at);
    const auto skip_past = [&](std::string_view close) -> bool {
      const std::size_t end = text.find(close, at + 2);
      if (end == std::string_view::npos) return false;
      at = end + close.size();
      return true;
    };
    if (rest.starts_with("<!--")) {
      if (!skip_past("-->")) return "an unfinished XML comment, CDATA or instruction";
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      if (!skip_past("]]>")) return "an unfinished XML comment, CDATA or instruction";
      continue;
    }
    if (rest.starts_with("<?")) {
      if (!skip_past("?>")) return "an unfinished XML comment, CDATA or instruction";
      continue;
    }
    if (rest.starts_with("<!")) return "a DTD or other XML declaration: only SVG without a DTD";
    char quote = 0;
    std::size_t end = std::string_view::npos;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
      const char c = text[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        end = i;
        break;
      }
    }
    if (end == std::string_view::npos) return "an unfinished XML element";
    if (rest.starts_with("</")) {
      if (depth > 0) --depth;
    } else if (text[end - 1] != '/') {
      if (++depth > MAX_NESTING) return "elements nested more than 64 deep";
    }
    at = end + 1;
  }
  return std::nullopt;
}

Options options() {
  Options o;
  o.resolve_data = [](std::string_view media, std::string bytes) -> std::shared_ptr<const std::string> {
    if (media != "image/png") return nullptr;
    return std::make_shared<const std::string>(std::move(bytes));
  };
  return o;
}

Options options_within(const Limits& limits, std::shared_ptr<PictureSlot> slot) {
  Options o;
  o.max_decoded_pixels = limits.max_pixels;
  o.resolve_data = [limits, slot = std::move(slot)](std::string_view media,
                                                    std::string bytes) -> std::shared_ptr<const std::string> {
    if (media != "image/png") return nullptr;
    if (auto opened = picture::read(bytes, limits); !opened) {
      const std::lock_guard lock(slot->mutex);
      slot->message = std::move(opened.error());
      return nullptr;
    }
    return std::make_shared<const std::string>(std::move(bytes));
  };
  return o;
}

Patterns inherited_patterns(const xml::Document& document, const Ids& ids) {
  // Per element, per property (fill, stroke), per resolution (A, B): the
  // resolved value and whether it came from the parent.
  struct Values {
    std::optional<std::string_view> value[2][2];
  };
  std::unordered_map<const xml::Element*, Values> resolved;
  std::unordered_map<const xml::Element*, std::vector<css::Declaration>> styles;
  Patterns out;
  static constexpr std::string_view PROPERTIES[2] = {"fill", "stroke"};
  static constexpr std::string_view SHAPES[] = {"use", "circle", "path", "rect", "line", "ellipse", "polygon",
                                                "polyline"};
  for (const auto& owned : document.elements) {
    const xml::Element& e = *owned;
    const std::string* style_text = e.attribute("style");
    const std::vector<css::Declaration>& style =
        styles.emplace(&e, style_text != nullptr ? css::declarations(*style_text) : std::vector<css::Declaration>{})
            .first->second;
    const Values* parent = e.parent != nullptr ? &resolved[e.parent] : nullptr;
    Values mine;
    const bool shape = std::find(std::begin(SHAPES), std::end(SHAPES), e.local) != std::end(SHAPES);
    for (int p = 0; p < 2; ++p) {
      std::vector<Declared> declared;
      if (const std::string* v = e.attribute(PROPERTIES[p])) declared.push_back({*v, false});
      for (const css::Declaration& d : style) {
        if (d.name == PROPERTIES[p]) declared.push_back({d.value, d.important});
      }
      std::optional<std::string_view> winner[2];
      if (!declared.empty()) {
        Declared a = declared.front();
        for (std::size_t i = 1; i < declared.size(); ++i) {
          if (!a.important) a = declared[i];
        }
        winner[0] = a.value;
        Declared b = declared.back();
        for (const Declared& d : declared) {
          if (d.important) b = d;
        }
        winner[1] = b.value;
      }
      for (int r = 0; r < 2; ++r) {
        const bool from_parent = !winner[r] || base::unicode::trim(*winner[r]) == "inherit";
        mine.value[p][r] = from_parent ? (parent != nullptr ? parent->value[p][r] : std::nullopt) : winner[r];
        if (!from_parent || !shape || !mine.value[p][r]) continue;
        std::string_view v = base::unicode::trim(*mine.value[p][r]);
        if (!v.starts_with("url(")) continue;
        std::size_t i = skip_quotes(v, skip_white(v, 4));
        if (i >= v.size() || v[i] != '#') continue;
        ++i;
        std::size_t end = i;
        while (end < v.size() && v[end] != ')') {
          std::size_t next = end;
          if (base::unicode::is_white_space(base::unicode::next(v, next))) break;
          end = next;
        }
        const std::string_view name = v.substr(i, end - i);
        const auto it = ids.find(name);
        if (it == ids.end() || it->second->local != "pattern") continue;
        std::vector<std::string>& list = out[&e];
        if (std::find(list.begin(), list.end(), name) == list.end()) list.emplace_back(name);
      }
    }
    resolved[&e] = mine;
  }
  return out;
}

base::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> expanded(
    const xml::Element& element, const Ids& ids, const Patterns& patterns, Memo& memo,
    std::vector<const xml::Element*>& stack, std::uint64_t bound) {
  static const std::string TOO_DEEP = "elements and references nested more than 64 deep";
  if (stack.size() >= MAX_NESTING) return tl::unexpected(TOO_DEEP);
  if (const auto it = memo.find(&element); it != memo.end()) {
    if (stack.size() + it->second.second > MAX_NESTING) return tl::unexpected(TOO_DEEP);
    return it->second;
  }
  if (std::find(stack.begin(), stack.end(), &element) != stack.end()) {
    return tl::unexpected(std::string(
        "a reference that repeats itself (a `use` or a `url(#...)`, or a pattern's elements filled with the pattern "
        "they are in)"));
  }
  stack.push_back(&element);
  std::uint64_t count = 1, depth = 1;
  bool done = false;
  const auto add = [&](const xml::Element& next) -> std::optional<std::string> {
    auto sub = expanded(next, ids, patterns, memo, stack, bound);
    if (!sub) return std::move(sub.error());
    depth = std::max(depth, sub->second + 1);
    count = count > std::numeric_limits<std::uint64_t>::max() - sub->first ? std::numeric_limits<std::uint64_t>::max()
                                                                            : count + sub->first;
    done = count > bound;
    return std::nullopt;
  };
  for (const xml::Element* child : element.children) {
    if (done) break;
    if (auto error = add(*child)) {
      stack.pop_back();
      return tl::unexpected(std::move(*error));
    }
  }
  if (!done) {
    std::vector<std::string_view> names = reference_ids(element);
    if (const auto it = patterns.find(&element); it != patterns.end()) {
      for (const std::string& name : it->second) names.push_back(name);
    }
    for (std::string_view name : names) {
      if (done) break;
      const auto target = ids.find(name);
      if (target == ids.end()) continue;
      if (auto error = add(*target->second)) {
        stack.pop_back();
        return tl::unexpected(std::move(*error));
      }
    }
  }
  stack.pop_back();
  if (stack.size() + depth > MAX_NESTING) return tl::unexpected(TOO_DEEP);
  memo[&element] = {count, depth};
  return std::pair{count, depth};
}

std::uint32_t longer_side(const Tree& tree) noexcept {
  const float w = tree.width, h = tree.height;
  const float longer = std::isnan(w) ? h : std::isnan(h) ? w : std::max(w, h);
  if (std::isnan(longer) || longer <= 0) return 0;
  const double up = std::ceil(static_cast<double>(longer));
  return up >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(up);
}

std::uint32_t side_of(const Tree& tree, const Limits& limits, std::optional<std::uint32_t> size) noexcept {
  const std::uint32_t side = size ? *size : std::min(limits.test_side, longer_side(tree));
  return std::max<std::uint32_t>(side, 1);
}

base::expected<std::shared_ptr<const Drawing>, std::string> parse_at(std::string_view bytes, const Limits& limits,
                                                                   std::optional<std::uint32_t> size) {
  const auto refuse = [](std::string text) { return tl::unexpected(std::move(text)); };
  if (!base::unicode::valid(bytes)) return refuse("not UTF-8 text");
  if (auto error = depth_of(bytes)) return refuse(std::move(*error));

  const std::uint64_t max_nodes =
      limits.max_elements > UINT32_MAX / 4 ? UINT32_MAX : std::min<std::uint64_t>(limits.max_elements * 4, UINT32_MAX);
  auto document = xml::parse(bytes, max_nodes);
  if (!document) return refuse(fmt::format("not well-formed XML without a DTD: {}", document.error()));
  const xml::Element* root = document->root();
  if (!root->is_svg("svg")) return refuse("not an SVG document (its root is not `svg` in SVG's namespace)");

  Ids ids;
  for (const auto& owned : document->elements) {
    const xml::Element& e = *owned;
    if (document->instruction_after && *document->instruction_after <= e.index) return refuse("a processing instruction");
    for (const xml::Attribute& a : e.attributes) {
      if (a.local == "id" && !a.ns.empty()) return refuse("an `id` in a namespace (`xml:id`): give elements a plain `id`");
    }
    const std::string* id = e.attribute("id");
    if (id == nullptr) continue;
    if (has_metadata_ancestor(e) || e.ns != xml::SVG_NS) {
      return refuse(fmt::format("`{}`: an id on an element that is not SVG's, or inside `metadata`", *id));
    }
    if (!ids.emplace(*id, &e).second) return refuse(fmt::format("`{}`: an id given to two elements", *id));
  }
  if (document->instruction_after) return refuse("a processing instruction");

  for (const auto& owned : document->elements) {
    const xml::Element& e = *owned;
    const std::string_view name = e.local;
    if (name == "script" || name == "style") return refuse(fmt::format("`{}`: {}", name, refused(name)));
    if (has_metadata_ancestor(e)) {
      if (e.ns == xml::SVG_NS) return refuse(fmt::format("`{}` inside `metadata`: only other namespaces' data", name));
      continue;
    }
    if (e.ns != xml::SVG_NS) return refuse(fmt::format("`{}`: an element outside SVG's namespace", name));
    if (std::find(ALLOWED.begin(), ALLOWED.end(), name) == ALLOWED.end()) {
      return refuse(fmt::format("`{}`: {}", name, refused(name)));
    }
    for (const xml::Attribute& a : e.attributes) {
      if (ascii_lower_starts_with(a.local, "on")) {
        return refuse(fmt::format("`{}` has `{}`, an event handler: a pack holds no code", name, a.local));
      }
      if (a.local == "href" && (a.ns.empty() || a.ns == xml::XLINK_NS)) {
        const std::string_view v = base::unicode::trim(a.value);
        const bool ok = name == "image" ? v.starts_with("data:image/png;base64,") : v.starts_with("#");
        if (!ok) {
          return refuse(fmt::format(
              "`{}` refers to `{}`: a drawing refers only to its own parts (and its pictures are PNG data inside it)",
              name, first_chars(v, 60)));
        }
        continue;
      }
      if (!urls_internal(a.value)) {
        return refuse(fmt::format("`{}`'s `{}` refers outside the drawing: only `url(#name)` is allowed", name, a.local));
      }
      if (a.local == "style") {
        const std::string lowered = ascii_lower(a.value);
        if (lowered.find("@import") != std::string::npos || lowered.find("expression(") != std::string::npos) {
          return refuse(fmt::format("`{}`'s style imports or computes", name));
        }
      }
    }
  }

  const Patterns patterns = inherited_patterns(*document, ids);
  Memo memo;
  std::vector<const xml::Element*> stack;
  const auto counted = expanded(*root, ids, patterns, memo, stack, limits.max_elements);
  if (!counted) return refuse(counted.error());
  if (counted->first > limits.max_elements) {
    return refuse(fmt::format(
        "{} elements drawn (each reference, a `use` or a `url(#...)`, counted as what it repeats), more than {}",
        counted->first, limits.max_elements));
  }

  auto slot = std::make_shared<PictureSlot>();
  bool abnormal = false;
  auto tree = guarded_parse(*document, ids, options_within(limits, slot), max_nodes, abnormal);
  {
    const std::lock_guard lock(slot->mutex);
    if (slot->message) return refuse(fmt::format("an embedded picture: {}", *slot->message));
  }
  if (abnormal) return refuse("cannot be read: reading it failed");
  if (!tree) return refuse(fmt::format("cannot be read: {}", tree.error()));

  try {
    auto drawing = std::make_shared<Drawing>();
    drawing->tree = std::move(*tree);
    const Tree& t = drawing->tree;
    const std::uint32_t side = side_of(t, limits, size);
    const auto buffers = memory::check(t, side, limits);
    if (!buffers) return refuse(buffers.error());
    Cost& cost = drawing->cost;
    cost.buffer_bytes = *buffers;
    const float longer = std::isnan(t.width) ? t.height : std::isnan(t.height) ? t.width : std::max(t.width, t.height);
    std::vector<std::shared_ptr<const std::string>> pictures;
    if (auto error = cost_of(cost, t.root, pictures, limits, false, static_cast<double>(side) / longer)) {
      return refuse(std::move(*error));
    }
    std::uint64_t total = 0;
    for (const auto& png : pictures) {
      const auto decoded = picture::decode(*png, limits);
      if (!decoded) return refuse(fmt::format("an embedded picture: {}", decoded.error()));
      total += static_cast<std::uint64_t>(decoded->width) * decoded->height;
      if (total > limits.max_pixels) {
        return refuse(fmt::format("its embedded pictures are more than {} pixels together", limits.max_pixels));
      }
    }
    cost.picture_pixels = total;
    return std::shared_ptr<const Drawing>(std::move(drawing));
  } catch (const std::exception&) {
    return refuse("cannot be read: reading it failed");
  }
}

}  // namespace wrenfold_skin_pack::svg
