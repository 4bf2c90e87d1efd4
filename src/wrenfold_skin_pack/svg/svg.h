// Pack drawings: the gate every SVG file of a pack passes before it is
// drawn. The structural rules run on the text and on its XML document
// (nesting, no DTD, no code, no text, no animation, no outside references,
// a bounded number of elements drawn with every reference counted); then
// the drawing is parsed into a render tree and its embedded pictures are
// checked.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/expected.h"

#include "wrenfold_skin_pack/limits.h"
#include "wrenfold_skin_pack/report.h"
#include "wrenfold_skin_pack/svg/cost.h"
#include "wrenfold_skin_pack/svg/parser.h"
#include "wrenfold_skin_pack/svg/tree.h"
#include "wrenfold_skin_pack/svg/xml.h"

namespace wrenfold_skin_pack::svg {

// A checked drawing: its render tree and its counted cost.
struct Drawing {
  Tree tree;
  Cost cost;

  float width() const noexcept { return tree.width; }
  float height() const noexcept { return tree.height; }
};

// The 32 elements a pack drawing may hold, in this order.
extern const std::array<std::string_view, 32> ALLOWED;

// Why an element that is not allowed is refused.
std::string_view refused(std::string_view name) noexcept;

// Whether every "url(" (lower case) of an attribute value points inside the
// drawing ("#name" after white space and quotes).
bool urls_internal(std::string_view value);

// The raw nesting scan of the text, before any XML parsing: an error text,
// or none.
std::optional<std::string> depth_of(std::string_view text);

// The last message of an embedded picture that the picture check refused
// while the parser resolved it.
struct PictureSlot {
  std::mutex mutex;
  std::optional<std::string> message;
};

// The parser's options for pack drawings: only data images of exactly
// "image/png" resolve, unchecked; nothing else resolves.
Options options();
// options, with the PNG bytes checked by picture::read under `limits`;
// refused bytes resolve to nothing and leave their message in `slot`.
Options options_within(const Limits& limits, std::shared_ptr<PictureSlot> slot);

// Element to the ids of the patterns it is painted with by inheritance.
using Patterns = std::unordered_map<const xml::Element*, std::vector<std::string>>;
Patterns inherited_patterns(const xml::Document& document, const Ids& ids);

// (elements drawn, depth) by element.
using Memo = std::unordered_map<const xml::Element*, std::pair<std::uint64_t, std::uint64_t>>;
// The elements drawn below and with `element`, every reference counted as
// what it repeats, and the depth of elements and references together; an
// error past 64 deep or for a reference that repeats itself. Counting stops
// once the count passes `bound`.
base::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> expanded(
    const xml::Element& element, const Ids& ids, const Patterns& patterns, Memo& memo,
    std::vector<const xml::Element*>& stack, std::uint64_t bound);

// The side a drawing is measured at: `size` when given, else the smaller
// of test_side and the drawing's longer side rounded up; at least 1.
std::uint32_t side_of(const Tree& tree, const Limits& limits, std::optional<std::uint32_t> size) noexcept;
// The longer side rounded up, saturated to 32 bits (a side that is not a
// number is ignored, a negative one gives 0).
std::uint32_t longer_side(const Tree& tree) noexcept;

// Parses and checks a drawing; the error text names the first rule broken.
base::expected<std::shared_ptr<const Drawing>, std::string> parse_at(std::string_view bytes, const Limits& limits,
                                                                   std::optional<std::uint32_t> size);

}  // namespace wrenfold_skin_pack::svg
