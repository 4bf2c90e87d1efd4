// The rewriting of a document for librsvg: text to glyph paths, drop shadows
// to their primitives.
#include <expat.h>
#include <fmt/format.h>
#include <hb.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/io/number_form.h"
#include "base/unicode.h"
#include "platform/svg/document.h"

namespace platform::svg {
namespace {

enum class Anchor { Start, Middle, End };

// The inherited properties that decide how text is set.
struct TextProps {
  // Held in user units, already resolved: a size of "1.5em" under a parent of 20 is stored as 30,
  // so children inherit the number and not the factor.
  double font_size = 12;
  std::string family;
  int weight = 400;
  Style style = Style::Normal;
  double letter_spacing = 0;
  Anchor anchor = Anchor::Start;
  bool preserve_space = false;
};

// The parser made in adapt() does no namespace processing, so names arrive with their prefix and
// "svg:text" has to be cut to "text" before it is compared. The result is a view into `name`.
std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A leading number of the text and its unit, e.g. "12.5px" or "1.2em".
struct Length {
  double value;
  // A view into the text given to length_of, valid only as long as that text is.
  std::string_view unit;
};

std::optional<Length> length_of(std::string_view text) {
  text = trim_space(text);
  // std::from_chars takes a minus sign but no plus sign, so a plus is stripped here; without this
  // "+5" would be rejected.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan"; both are turned away here so that they never reach the
  // path coordinates.
  if (error != std::errc{} || !std::isfinite(value)) return std::nullopt;
  // What follows the number becomes the unit. In "2em" the "e" is not taken for an exponent,
  // because no digits follow it, so this gives 2 and "em".
  return Length{value,
                trim_space(std::string_view(end, static_cast<std::size_t>(text.data() + text.size() - end)))};
}

// The first length of a list ("10 20", "10,20"), in user units.
std::optional<double> first_of_list(std::string_view text) {
  text = trim_space(text);
  const std::size_t cut = text.find_first_of(" ,\t\r\n");
  // With no separator `cut` is npos and the whole text is taken. An empty text fails in length_of
  // and gives nullopt, as does a unit other than px; write_text counts that as 0.
  const auto l = length_of(text.substr(0, cut));
  if (!l || !(l->unit.empty() || l->unit == "px")) return std::nullopt;
  return l->value;
}

// A length in user units where em and % count against `em`.
std::optional<double> user_length(std::string_view text, double em) {
  // With `em` at 20, "1.5em" and "150%" both give 30, while "12pt" gives 16 whatever `em` is. A
  // unit not listed gives nullopt, which makes apply_property leave the property as it was.
  const auto l = length_of(text);
  if (!l) return std::nullopt;
  if (l->unit.empty() || l->unit == "px") return l->value;
  if (l->unit == "em") return l->value * em;
  if (l->unit == "%") return l->value / 100 * em;
  if (l->unit == "pt") return l->value * 4.0 / 3.0;
  return std::nullopt;
}

// One text property, from an attribute or a style declaration.
void apply_property(TextProps& p, const TextProps& parent, std::string_view name, std::string_view value) {
  // `p` starts as a copy of the parent and is changed in place, so a value that cannot be read
  // leaves what was inherited or set before. Names that are not text properties fall through
  // without effect.
  value = trim_space(value);
  // Copying from the parent matters when a style declaration says "inherit" after an attribute has
  // already changed `p`.
  if (value == "inherit") {
    if (name == "font-size") p.font_size = parent.font_size;
    if (name == "font-family") p.family = parent.family;
    if (name == "font-weight") p.weight = parent.weight;
    if (name == "font-style") p.style = parent.style;
    if (name == "letter-spacing") p.letter_spacing = parent.letter_spacing;
    if (name == "text-anchor") p.anchor = parent.anchor;
    return;
  }
  if (name == "font-size") {
    // Relative sizes count against the parent's size, not p.font_size, which an attribute may
    // already have changed. With a parent of 20, an attribute of "1.5em" followed by a style of
    // "2em" gives 40, not 60. Negative sizes are ignored; zero is accepted and makes glyph_path
    // return an empty path.
    if (const auto v = user_length(value, parent.font_size); v && *v >= 0) p.font_size = *v;
  } else if (name == "font-family") {
    p.family = std::string(value);
  } else if (name == "font-weight") {
    if (value == "normal") p.weight = 400;
    else if (value == "bold") p.weight = 700;
    else if (value == "bolder") p.weight = parent.weight < 350 ? 400 : parent.weight < 550 ? 700 : 900;
    else if (value == "lighter") p.weight = parent.weight < 550 ? 100 : parent.weight < 750 ? 400 : 700;
    else if (const auto l = length_of(value); l && l->unit.empty() && l->value >= 1 && l->value <= 1000)
      p.weight = static_cast<int>(l->value);
  } else if (name == "font-style") {
    if (value == "normal") p.style = Style::Normal;
    else if (value == "italic") p.style = Style::Italic;
    else if (value == "oblique") p.style = Style::Oblique;
  } else if (name == "letter-spacing") {
    if (value == "normal") p.letter_spacing = 0;
    else if (const auto v = user_length(value, p.font_size)) p.letter_spacing = *v;
  } else if (name == "text-anchor") {
    if (value == "start") p.anchor = Anchor::Start;
    else if (value == "middle") p.anchor = Anchor::Middle;
    else if (value == "end") p.anchor = Anchor::End;
  } else if (name == "xml:space") {
    p.preserve_space = value == "preserve";
  }
}

// Attributes first, then the style attribute's declarations, which win;
// font-size first of all, since em lengths of the others count against it.
TextProps props_of(const TextProps& parent, const char** attrs) {
  // `attrs` is expat's array of alternating names and values, closed by a null pointer.
  TextProps p = parent;
  std::string_view style;
  for (int pass = 0; pass < 2; ++pass) {
    for (const char** a = attrs; *a; a += 2) {
      const std::string_view name = a[0];
      if (name == "style") {
        style = a[1];
      } else if ((name == "font-size") == (pass == 0)) {
        apply_property(p, parent, name, a[1]);
      }
    }
  }
  for (int pass = 0; pass < 2; ++pass) {
    std::string_view rest = style;
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      const std::string_view decl = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      const std::size_t colon = decl.find(':');
      // Skips pieces that are not declarations, such as the blank one after the last semicolon in
      // "font-size: 12px; ".
      if (colon == std::string_view::npos) continue;
      const std::string_view name = trim_space(decl.substr(0, colon));
      if ((name == "font-size") == (pass == 0)) apply_property(p, parent, name, decl.substr(colon + 1));
    }
  }
  return p;
}

// Expat hands over text with its entities already decoded, so "&lt;" arrives as "<" and must be
// escaped again or the output would no longer parse. The apostrophe matters because
// append_attribute puts values in single quotes.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

void append_attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "='";
  append_escaped(out, value);
  out += '\'';
}

// Text content by SVG's rules for white space: line breaks dropped, tabs as
// blanks; by default also blanks at both ends dropped and runs of blanks
// made one.
std::string spaced(std::string_view raw, bool preserve) {
  std::string out;
  for (char c : raw) {
    if (c == '\n' || c == '\r') {
      if (preserve) out += ' ';
      continue;
    }
    if (c == '\t') c = ' ';
    // Dropping a blank when the output is empty or already ends in one handles leading blanks and
    // runs in a single test. By default "  a\n  b\tc " becomes "a b c".
    if (!preserve && c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  // Runs are already collapsed, so at most one blank can be left at the end.
  if (!preserve && !out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Glyph outlines written as path data under a placement.
struct OutlineWriter {
  std::string* d;
  // Font outlines have y pointing up and SVG has it pointing down, hence the minus. With oy = 100
  // and sy = 0.01, a point at y = 700 lands at 93.
  double ox, oy, sx, sy;  // X = ox + x * sx, Y = oy - y * sy
  // Each coordinate is followed by a blank, so the points of a curve can be written one after
  // another with no separator between the calls.
  void point(float x, float y) {
    // Written in place: a glyph has dozens of points, a line hundreds of glyphs.
    char text[2 * base::N_MAX_CHARS + 2];
    char* end = base::write(text, base::N{ox + x * sx});
    *end++ = ' ';
    end = base::write(end, base::N{oy - y * sy});
    *end++ = ' ';
    d->append(text, end);
  }
};

// Built once on first use, then shared by all calls and kept for the life of the process. The
// callbacks hold no state of their own: the OutlineWriter reaches them as the `data` pointer
// passed to hb_font_get_glyph_shape.
hb_draw_funcs_t* draw_funcs() {
  static hb_draw_funcs_t* const funcs = [] {
    hb_draw_funcs_t* f = hb_draw_funcs_create();
    hb_draw_funcs_set_move_to_func(
        f,
        [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
          auto* w = static_cast<OutlineWriter*>(data);
          *w->d += 'M';
          w->point(x, y);
        },
        nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(
        f,
        [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
          auto* w = static_cast<OutlineWriter*>(data);
          *w->d += 'L';
          w->point(x, y);
        },
        nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(
        f,
        [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
          auto* w = static_cast<OutlineWriter*>(data);
          *w->d += 'Q';
          w->point(cx, cy);
          w->point(x, y);
        },
        nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(
        f,
        [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y, float x,
           float y, void*) {
          auto* w = static_cast<OutlineWriter*>(data);
          *w->d += 'C';
          w->point(c1x, c1y);
          w->point(c2x, c2y);
          w->point(x, y);
        },
        nullptr, nullptr);
    hb_draw_funcs_set_close_path_func(
        f, [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) { *static_cast<OutlineWriter*>(data)->d += 'Z'; },
        nullptr, nullptr);
    hb_draw_funcs_make_immutable(f);
    return f;
  }();
  return funcs;
}

// The path data of one line of text.
std::string glyph_path(const Typeface& face, std::string_view text, const TextProps& p, double x, double y,
                       std::optional<double> text_length, bool stretch_glyphs) {
  std::string d;
  if (text.empty() || !(p.font_size > 0)) return d;
  const Shaped shaped_text = face.shape(text);
  const unsigned count = shaped_text.size();
  const hb_glyph_info_t* infos = shaped_text.infos();
  const hb_glyph_position_t* positions = shaped_text.positions();

  // Font units to user units: at size 16 and 1000 units per em the scale is 0.016, and an advance
  // of 500 becomes 8.
  const double scale = p.font_size / face.units_per_em();
  const auto chars = static_cast<double>(base::unicode::length(text));
  double shaped = 0;
  for (unsigned i = 0; i < count; ++i) shaped += positions[i].x_advance;
  double spacing = p.letter_spacing;
  // Counts the spacing after the last character too, which is why one `spacing` is taken off again
  // for the natural width below.
  double width = shaped * scale + spacing * chars;
  double stretch = 1;
  if (text_length && *text_length >= 0 && chars > 0) {
    // textLength spans the text from its start to the last glyph's advance:
    // no spacing after the last character.
    const double natural = width - spacing;
    if (stretch_glyphs) {
      // Both the glyphs and the gaps are scaled horizontally by this factor; heights stay as they
      // are.
      if (natural > 0) stretch = *text_length / natural;
    } else if (chars > 1) {
      // The difference is shared among the gaps between characters. Four characters with advances
      // of 40 and a spacing of 1 have a natural width of 43; for a textLength of 49 the spacing
      // grows by 6 / 3 to 3, and 40 + 3 * 3 = 49. A single character has no gap and stays as it
      // is.
      spacing += (*text_length - natural) / (chars - 1);
    }
    width = *text_length;
  }
  // With x = 100 and a width of 40, a middle anchor starts at 80 and an end anchor at 60.
  const double start = p.anchor == Anchor::Middle ? x - width / 2 : p.anchor == Anchor::End ? x - width : x;

  // Spacing follows each character: a glyph that starts a cluster carries the
  // spacing of the cluster's characters.
  double pen = 0;
  for (unsigned i = 0; i < count; ++i) {
    // The offset moves this glyph alone and does not advance the pen. `stretch` applies to the pen
    // position as well as to the x scale, so outlines and distances grow together.
    OutlineWriter writer{&d, start + (pen + positions[i].x_offset * scale) * stretch,
                         y - positions[i].y_offset * scale, scale * stretch, scale};
    hb_font_get_glyph_shape(face.hb_font(), infos[i].codepoint, draw_funcs(), &writer);
    pen += positions[i].x_advance * scale;
    // Spacing is added once, after the last glyph of a cluster, so glyphs that share a cluster are
    // not pulled apart.
    if (i + 1 == count || infos[i + 1].cluster != infos[i].cluster) {
      // Cluster values are used as byte offsets into `text`. If one glyph stands for "fi", with
      // cluster 0 and the next at 2, two characters are counted and the spacing is added twice,
      // which keeps the pen in step with `chars` above.
      const std::size_t from = infos[i].cluster;
      const std::size_t to = i + 1 == count ? text.size() : infos[i + 1].cluster;
      if (to > from) pen += spacing * static_cast<double>(base::unicode::length(text.substr(from, to - from)));
    }
  }
  if (!d.empty() && d.back() == ' ') d.pop_back();
  return d;
}

bool is_primitive(std::string_view local) { return local.size() > 2 && local.substr(0, 2) == "fe"; }

// One entry for each open element that was copied to the output. Text elements and replaced
// shadows get none, so the top of the stack is the nearest open element that was written.
struct Frame {
  std::string name;
  TextProps props;
  bool filter = false;  // a filter element, whose children are primitives
};

// Receives the parser's events in document order and builds the new document in out_. An element
// is copied with its attributes, collected as text, or skipped; skip_depth_ and text_depth_ tell
// which, and they are never both above zero, since each is set only while the other is zero.
class Rewriter {
 public:
  explicit Rewriter(const Options& options) : options_(options) {
    root_.font_size = options.font_size;
    root_.family = options.font_family;
  }

  void start(const char* name, const char** attrs) {
    // Must come before any output of the child: the parent's start tag may still lack its ">".
    close_pending();
    const std::string_view local = local_name(name);
    const TextProps& parent = frames_.empty() ? root_ : frames_.back().props;
    if (skip_depth_ > 0 || text_depth_ > 0) {
      // Inside a text element only character data counts; inside a dropped
      // element nothing does.
      ++(skip_depth_ > 0 ? skip_depth_ : text_depth_);
      return;
    }
    const bool in_filter = !frames_.empty() && frames_.back().filter;
    if (local == "text") {
      text_depth_ = 1;
      text_.clear();
      text_attrs_.clear();
      // Copied because expat's strings last only for the callback, while write_text runs at the
      // end tag.
      for (const char** a = attrs; *a; a += 2) text_attrs_.emplace_back(a[0], a[1]);
      text_props_ = props_of(parent, attrs);
      return;
    }
    if (in_filter && local == "feDropShadow") {
      drop_shadow(attrs);
      // Makes end() swallow the element's own end tag, along with children that have been dropped.
      skip_depth_ = 1;
      return;
    }
    out_ += '<';
    out_ += name;
    bool has_result = false;
    for (const char** a = attrs; *a; a += 2) {
      append_attribute(out_, a[0], a[1]);
      if (std::string_view(a[0]) == "result") has_result = true, last_result_ = a[1];
    }
    if (in_filter && is_primitive(local) && !has_result) {
      // The shadow's steps have to refer to their input by name, so a primitive without a result
      // gets one. After a first unnamed feBlend called zl58-r0, a feDropShadow with no "in" reads
      // zl58-r0.
      last_result_ = fmt::format("zl58-r{}", counter_++);
      append_attribute(out_, "result", last_result_);
    }
    // The tag stays open until it is known whether content follows; end() can then write "/>" for
    // an empty element.
    pending_ = true;
    frames_.push_back({name, props_of(parent, attrs), local == "filter"});
    // Result names belong to one filter. Clearing the last one makes a shadow that comes first in
    // the next filter fall back to SourceGraphic.
    if (local == "filter") last_result_.clear();
  }

  void end(const char*) {
    // The tests run in the same order as in start(), so each end tag undoes what its start tag
    // did.
    if (skip_depth_ > 0) {
      --skip_depth_;
      return;
    }
    if (text_depth_ > 0) {
      if (--text_depth_ == 0) write_text();
      return;
    }
    if (pending_) {
      out_ += "/>";
      pending_ = false;
    } else {
      out_ += "</" + frames_.back().name + '>';
    }
    frames_.pop_back();
  }

  void characters(std::string_view s) {
    if (skip_depth_ > 0) return;
    if (text_depth_ > 0) {
      // Appended, not assigned: expat may deliver one run of text in several calls, and nested
      // elements add theirs to the same string.
      text_ += s;
      return;
    }
    close_pending();
    append_escaped(out_, s);
  }

  // Moves the result out, so it is to be called once, after the parser has finished.
  std::string take() { return std::move(out_); }

 private:
  void close_pending() {
    if (pending_) out_ += '>';
    pending_ = false;
  }

  const std::string* text_attribute(std::string_view name) const {
    for (const auto& [n, v] : text_attrs_)
      if (n == name) return &v;
    return nullptr;
  }

  void write_text() {
    // Without fonts or a matching face the text leaves nothing in the output. Both checks come
    // before the first write, so no half-written element can remain.
    if (!options_.fonts) return;
    const FaceRecord* record =
        options_.fonts->query(text_props_.family, text_props_.weight, text_props_.style, options_.font_family);
    if (record == nullptr) return;
    const auto number = [&](std::string_view name) {
      const std::string* v = text_attribute(name);
      return v ? first_of_list(*v) : std::nullopt;
    };
    // A missing or unreadable value counts as 0: x of "10 20" with dx of "2" gives 12.
    const double x = number("x").value_or(0) + number("dx").value_or(0);
    const double y = number("y").value_or(0) + number("dy").value_or(0);
    std::optional<double> text_length;
    if (const std::string* v = text_attribute("textLength")) text_length = user_length(*v, text_props_.font_size);
    const std::string* adjust = text_attribute("lengthAdjust");
    const bool stretch_glyphs = adjust && trim_space(*adjust) == "spacingAndGlyphs";
    const std::string text = spaced(text_, text_props_.preserve_space);

    out_ += "<path";
    for (const auto& [n, v] : text_attrs_) {
      // These either went into the path data or have no meaning on a path. "d" is left out since a
      // second "d" attribute would make the document malformed. The rest, such as fill, transform
      // or id, carry over.
      if (n == "x" || n == "y" || n == "dx" || n == "dy" || n == "rotate" || n == "textLength" ||
          n == "lengthAdjust" || n == "d")
        continue;
      append_attribute(out_, n, v);
    }
    // Path data holds nothing to escape.
    out_ += " d='";
    out_ += glyph_path(record->face, text, text_props_, x, y, text_length, stretch_glyphs);
    out_ += "'/>";
  }

  // blur, offset, flood, composite and merge, with the shadow's defaults.
  void drop_shadow(const char** attrs) {
    std::string in, result, dx = "2", dy = "2", deviation = "2", color = "black", opacity = "1", region, style;
    for (const char** a = attrs; *a; a += 2) {
      const std::string_view n = a[0];
      if (n == "in") in = a[1];
      else if (n == "result") result = a[1];
      else if (n == "dx") dx = a[1];
      else if (n == "dy") dy = a[1];
      else if (n == "stdDeviation") deviation = a[1];
      else if (n == "flood-color") color = a[1];
      else if (n == "flood-opacity") opacity = a[1];
      else if (n == "style") style = a[1];
      else if (n == "x" || n == "y" || n == "width" || n == "height") append_attribute(region, n, a[1]);
    }
    // Named explicitly because the input is used twice, by the blur and by the last merge node,
    // where leaving it out would mean the preceding result instead.
    if (in.empty()) in = last_result_.empty() ? "SourceGraphic" : last_result_;
    // The id prefixes the names of the inner steps, e.g. zl58-s0-blur. Its counter is shared with
    // the generated primitive names and never reset, so the ids do not repeat within a document.
    const std::string id = fmt::format("zl58-s{}", counter_++);
    if (result.empty()) result = id;
    std::string& o = out_;
    o += "<feGaussianBlur";
    append_attribute(o, "in", in);
    append_attribute(o, "stdDeviation", deviation);
    append_attribute(o, "result", id + "-blur");
    o += "/><feOffset";
    append_attribute(o, "in", id + "-blur");
    append_attribute(o, "dx", dx);
    append_attribute(o, "dy", dy);
    append_attribute(o, "result", id + "-offset");
    o += "/><feFlood";
    append_attribute(o, "flood-color", color);
    append_attribute(o, "flood-opacity", opacity);
    // The style goes to the flood, where a flood-color or flood-opacity declared in it overrides
    // the attributes above.
    if (!style.empty()) append_attribute(o, "style", style);
    append_attribute(o, "result", id + "-flood");
    o += "/><feComposite";
    append_attribute(o, "in", id + "-flood");
    append_attribute(o, "in2", id + "-offset");
    // Keeps the flood colour only where the offset blur has coverage, which gives the shadow its
    // shape.
    append_attribute(o, "operator", "in");
    append_attribute(o, "result", id + "-shadow");
    o += "/><feMerge";
    // x, y, width and height limit the merged result; the earlier steps keep their default region.
    o += region;
    append_attribute(o, "result", result);
    o += "><feMergeNode";
    // Merge nodes are painted in order, so the shadow must come before the input to lie beneath
    // it.
    append_attribute(o, "in", id + "-shadow");
    o += "/><feMergeNode";
    append_attribute(o, "in", in);
    o += "/></feMerge>";
    // Lets a following shadow without "in" build on this one.
    last_result_ = result;
  }

  // Held by reference: the options must outlive the Rewriter.
  const Options& options_;
  TextProps root_;
  std::vector<Frame> frames_;
  std::string out_;
  bool pending_ = false;
  int skip_depth_ = 0;
  int text_depth_ = 0;
  std::string text_;
  std::vector<std::pair<std::string, std::string>> text_attrs_;
  TextProps text_props_;
  std::string last_result_;
  unsigned counter_ = 0;
};

}  // namespace

base::expected<std::string, std::string> adapt(std::string_view svg, const Options& options) {
  // The encoding named here takes precedence over one in the XML declaration. Comments and
  // processing instructions have no handler and so do not reach the output.
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (parser == nullptr) return tl::unexpected(std::string("The drawing cannot be read: out of memory."));
  Rewriter rewriter(options);
  XML_SetUserData(parser, &rewriter);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attrs) { static_cast<Rewriter*>(data)->start(name, attrs); },
      [](void* data, const XML_Char* name) { static_cast<Rewriter*>(data)->end(name); });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int len) {
    static_cast<Rewriter*>(data)->characters(std::string_view(s, static_cast<std::size_t>(len)));
  });
  // Feed in pieces: expat takes an int length.
  constexpr std::size_t piece = 1 << 24;
  bool ok = true;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(piece, svg.size() - at);
    // Tells expat that no more input follows, so that elements left open are reported. An empty
    // `svg` still goes through the loop once with n = 0 and fails as having no root element.
    const bool last = at + n == svg.size();
    ok = XML_Parse(parser, svg.data() + at, static_cast<int>(n), last) == XML_STATUS_OK;
    at += n;
  } while (ok && at < svg.size());
  if (!ok) {
    // Built before the parser is freed, since the error code and position are read from it.
    std::string message = fmt::format("The drawing is not well-formed XML: {} at line {}, column {}.",
                                      XML_ErrorString(XML_GetErrorCode(parser)), XML_GetCurrentLineNumber(parser),
                                      XML_GetCurrentColumnNumber(parser));
    XML_ParserFree(parser);
    return tl::unexpected(std::move(message));
  }
  XML_ParserFree(parser);
  return rewriter.take();
}

}  // namespace platform::svg
