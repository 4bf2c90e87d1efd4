/*
 * Turns the text of a style attribute into declarations: next_part cuts off one piece at a time,
 * and declarations splits that piece into name, value and importance. Both share one cursor, and
 * each call moves it by at least one character, so the loop ends on malformed input too.
 */
#include "wrenfold_skin_pack/svg/css.h"

#include "base/text.h"

namespace wrenfold_skin_pack::svg::css {

namespace {

// The text up to the next ";" outside quotes, brackets and comments, with
// comments left out; `at` moves past the ";".
std::string next_part(std::string_view text, std::size_t& at) {
  std::string out;
  int depth = 0;
  char quote = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (quote != 0) {
      out += c;
      // An escaped quote is copied together with its backslash, so it does not end the string.
      if (c == '\\' && at + 1 < text.size()) {
        out += text[at + 1];
        at += 2;
        continue;
      }
      if (c == quote) quote = 0;
      ++at;
      continue;
    }
    if (c == '/' && at + 1 < text.size() && text[at + 1] == '*') {
      const std::size_t end = text.find("*/", at + 2);
      at = end == std::string_view::npos ? text.size() : end + 2;
      out += ' ';
      continue;
    }
    ++at;
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == ';' && depth == 0) {
      break;
    }
    out += c;
  }
  return out;
}

}  // namespace

std::vector<Declaration> declarations(std::string_view text) {
  std::vector<Declaration> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::string part = next_part(text, at);
    // The first colon splits, so the value may hold more of them.
    const std::size_t colon = part.find(':');
    if (colon == std::string::npos) continue;
    Declaration d;
    d.name = std::string(base::trim(std::string_view(part).substr(0, colon)));
    if (d.name.empty()) continue;
    for (char& c : d.name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string_view value = base::trim(std::string_view(part).substr(colon + 1));
    // The last "!" is cut off only when nothing but "important" follows it.
    const std::size_t bang = value.rfind('!');
    if (bang != std::string_view::npos && base::equal_ignoring_ascii_case(base::trim(value.substr(bang + 1)), "important")) {
      d.important = true;
      value = base::trim(value.substr(0, bang));
    }
    d.value = std::string(value);
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace wrenfold_skin_pack::svg::css
