// The CSS declaration list of a `style` attribute: "name: value
// [!important]; ...", with comments, quoted strings and bracketed values
// read as CSS syntax reads them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wrenfold_skin_pack::svg::css {

struct Declaration {
  std::string name;   // ASCII lower case
  std::string value;  // white space trimmed, without "!important"
  bool important = false;

  bool operator==(const Declaration&) const = default;
};

// The declarations in order; a malformed one (no name or no colon) is
// skipped up to the next ";" outside brackets and quotes.
std::vector<Declaration> declarations(std::string_view text);

}  // namespace wrenfold_skin_pack::svg::css
