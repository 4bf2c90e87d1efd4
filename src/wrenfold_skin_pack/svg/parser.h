// The SVG parser of pack drawings: a checked XML document becomes a render
// tree. It resolves references only in the forms the drawing gate inspects
// (`url(#name)` in lower case, `href` without a namespace or in XLink's,
// "#name"), refuses reference cycles and bounds its own recursion and the
// nodes it makes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

#include "wrenfold_skin_pack/svg/tree.h"
#include "wrenfold_skin_pack/svg/xml.h"

namespace wrenfold_skin_pack::svg {

// A picture resolved from a data URL: its PNG bytes, or none to draw nothing.
using DataResolver =
    std::function<std::shared_ptr<const std::string>(std::string_view media_type, std::string bytes)>;

struct Options {
  // Data URLs of `image` elements; any other reference resolves to nothing
  // (there is no resource folder).
  DataResolver resolve_data;
  // Pixels decoded for the tree's pictures together; pictures past it are
  // kept undecoded (and not drawn).
  std::uint64_t max_decoded_pixels = 64'000'000;
};

// Element by `id` (without a namespace).
using Ids = std::map<std::string, const xml::Element*, std::less<>>;

// The render tree of a document, or the parser's description of the fault.
// `max_nodes` bounds the nodes made (references repeat what they name).
base::expected<Tree, std::string> parse(const xml::Document& document, const Ids& ids, const Options& options,
                                      std::uint64_t max_nodes);

}  // namespace wrenfold_skin_pack::svg
