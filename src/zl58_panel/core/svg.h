// Small shared pieces of the panel's SVG text: the text builder, the number
// form, escaping of user texts and the gradients every face document carries.
#pragma once

#include <fmt/format.h>

#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "base/io/number_form.h"

namespace zl58_panel::svg {

// A number written into SVG text: three decimals at most, halves away from
// zero, "0" for zero of either sign, no exponent and no trailing zeros.
using N = base::N;

// A growable buffer of SVG markup.
class Svg {
 public:
  // Appends formatted text; appending to memory cannot fail.
  template <typename... Args>
  void put(fmt::format_string<Args...> format, Args&&... args) {
    fmt::format_to(std::back_inserter(text_), format, std::forward<Args>(args)...);
  }
  const std::string& text() const { return text_; }
  std::string take() && { return std::move(text_); }

 private:
  std::string text_;
};

// The text made safe for a text node or a quoted attribute value: the five
// markup characters as entities; tab, line feed and carriage return kept;
// other control characters below U+0020 and U+FFFE, U+FFFF dropped. Bytes
// that are not UTF-8 become U+FFFD.
std::string escape(std::string_view text);

// The defs element with the five shared gradients "skirt", "top", "gloss",
// "actuator" and "lens".
const std::string& defs();

}  // namespace zl58_panel::svg
