// A small XML document model for pack drawings, read by expat with
// namespaces, without a DTD and within a limit on the number of nodes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace wrenfold_skin_pack::svg::xml {

inline constexpr std::string_view SVG_NS = "http://www.w3.org/2000/svg";
inline constexpr std::string_view XLINK_NS = "http://www.w3.org/1999/xlink";

struct Attribute {
  std::string ns;  // empty without a namespace
  std::string local;
  std::string value;
};

struct Element {
  std::string ns;
  std::string local;
  std::vector<Attribute> attributes;  // in document order
  std::vector<Element*> children;     // elements only, in order
  Element* parent = nullptr;
  std::size_t index = 0;  // place in document order

  // The value of the attribute `local` without a namespace, or null.
  const std::string* attribute(std::string_view local) const noexcept;
  // The `href` without a namespace or in XLink's, the first in document
  // order, or null.
  const std::string* href() const noexcept;
  bool is_svg(std::string_view name) const noexcept { return ns == SVG_NS && local == name; }
};

struct Document {
  // Every element in document order; the first is the root.
  std::vector<std::unique_ptr<Element>> elements;
  // Elements started before the first processing instruction, when there is one.
  std::optional<std::size_t> instruction_after;

  const Element* root() const noexcept { return elements.empty() ? nullptr : elements.front().get(); }
};

// Parses `text` (UTF-8). The error is expat's description with line and
// column, or the node limit passed, or a document type declaration met.
base::expected<Document, std::string> parse(std::string_view text, std::uint64_t max_nodes);

}  // namespace wrenfold_skin_pack::svg::xml
