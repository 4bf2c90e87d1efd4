/*
 * Parses short licence expressions into their identifiers and the least open terms among them, and
 * answers two questions about licence texts. parse splits the text into tokens, checks their order
 * in one pass and looks up each identifier through terms_of. font_licence_ok builds on parse and
 * tests the identifiers against a narrower list, while same_terms compares the trimmed texts
 * without parsing them.
 */
#include "wrenfold_skin_pack/licence.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/unicode.h"

namespace wrenfold_skin_pack::licence {

namespace {

constexpr std::size_t MAX_EXPRESSION_BYTES = 256;
constexpr std::string_view REF_PREFIX = "LicenseRef-";
constexpr std::size_t MAX_REF_NAME = 64;

// Identifiers match exactly, case included. The array size has to equal the number of entries: a
// larger one would still compile and add entries with an empty id and Open terms.
constexpr std::array<std::pair<std::string_view, Terms>, 27> KNOWN{{
    {"CC0-1.0", Terms::Open},
    {"CC-BY-3.0", Terms::Open},
    {"CC-BY-4.0", Terms::Open},
    {"CC-BY-SA-3.0", Terms::Open},
    {"CC-BY-SA-4.0", Terms::Open},
    {"CC-BY-NC-4.0", Terms::Restricted},
    {"CC-BY-NC-SA-4.0", Terms::Restricted},
    {"CC-BY-ND-4.0", Terms::Restricted},
    {"CC-BY-NC-ND-4.0", Terms::Restricted},
    {"GPL-2.0-only", Terms::Open},
    {"GPL-2.0-or-later", Terms::Open},
    {"GPL-3.0-only", Terms::Open},
    {"GPL-3.0-or-later", Terms::Open},
    {"AGPL-3.0-only", Terms::Open},
    {"AGPL-3.0-or-later", Terms::Open},
    {"LGPL-3.0-or-later", Terms::Open},
    {"MPL-2.0", Terms::Open},
    {"MIT", Terms::Open},
    {"Apache-2.0", Terms::Open},
    {"BSD-2-Clause", Terms::Open},
    {"BSD-3-Clause", Terms::Open},
    {"ISC", Terms::Open},
    {"Unlicense", Terms::Open},
    {"OFL-1.1", Terms::Open},
    {"OFL-1.1-RFN", Terms::Open},
    {"OFL-1.1-no-RFN", Terms::Open},
    {"Bitstream-Vera", Terms::Open},
}};

// An entry here takes effect only if KNOWN lists it too, since parse refuses other identifiers
// first.
constexpr std::array<std::string_view, 8> FONT_LICENCES{
    "OFL-1.1", "OFL-1.1-RFN", "OFL-1.1-no-RFN", "Apache-2.0", "MIT", "CC0-1.0", "Unlicense", "Bitstream-Vera",
};

constexpr std::string_view FONT_EXCEPTION = "Font-exception-2.0";

std::optional<Terms> terms_of(std::string_view token) noexcept {
  if (is_ref(token)) return Terms::Own;
  for (const auto& [id, terms] : KNOWN) {
    if (id == token) return terms;
  }
  return std::nullopt;
}

}  // namespace

bool is_ref(std::string_view token) noexcept {
  if (!token.starts_with(REF_PREFIX)) return false;
  const std::string_view name = token.substr(REF_PREFIX.size());
  // The prefix alone, "LicenseRef-", is refused because no name follows it.
  if (name.empty() || name.size() > MAX_REF_NAME) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

Terms least_open(std::span<const Terms> terms) noexcept {
  Terms least = Terms::Open;
  // Relies on the numeric order of Terms: Open and Restricted together give Restricted, and one
  // Own outweighs both.
  for (Terms t : terms) least = std::max(least, t);
  return least;
}

base::expected<Licence, std::string> parse(std::string_view text) {
  if (text.size() > MAX_EXPRESSION_BYTES || base::unicode::trim(text).empty()) {
    return tl::unexpected(std::string("no licence, or a licence expression too long"));
  }
  std::string spaced;
  spaced.reserve(text.size() * 2);
  for (char c : text) {
    if (c == '(' || c == ')') {
      spaced.push_back(' ');
      spaced.push_back(c);
      spaced.push_back(' ');
    } else {
      spaced.push_back(c);
    }
  }
  // Padding the parentheses makes "(MIT)" three tokens. The tokens are views into `spaced`, so it
  // must stay unchanged while they are in use.
  const std::vector<std::string_view> tokens = base::unicode::split_white_space(spaced);

  Licence licence;
  std::vector<Terms> terms;
  // True where an identifier or "(" must come next, false where an operator, "WITH" or ")" may
  // follow. In "(MIT OR ISC)" it turns false after MIT, true after OR and false again after ISC.
  bool operand_expected = true;
  std::size_t open = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    if (operand_expected) {
      if (token == "(") {
        ++open;
        continue;
      }
      const std::optional<Terms> t = terms_of(token);
      if (!t) {
        return tl::unexpected(fmt::format(
            "`{}` is not a licence known here (an SPDX id from the list in the format's documentation, or "
            "`LicenseRef-` and a name for the creator's own)",
            token));
      }
      licence.ids.emplace_back(token);
      terms.push_back(*t);
      operand_expected = false;
    } else if (token == ")") {
      if (open == 0) return tl::unexpected(std::string("unbalanced parentheses"));
      --open;
    } else if (token == "AND" || token == "OR") {
      // The operator itself is not recorded: neither the identifiers nor the least open terms
      // depend on it, so no precedence is needed.
      operand_expected = true;
    } else if (token == "WITH") {
      if (i + 1 == tokens.size()) return tl::unexpected(std::string("`WITH` and no exception"));
      // Consumes the exception as well, leaving operand_expected false, so an identifier directly
      // after it is an error.
      ++i;
      if (tokens[i] != FONT_EXCEPTION) return tl::unexpected(fmt::format("an exception not known: `{}`", tokens[i]));
    } else {
      return tl::unexpected(fmt::format("`{}` unexpected in the licence expression", token));
    }
  }
  // Catches "(MIT", where one parenthesis stays open, and "MIT AND", where an operand is still
  // due.
  if (open > 0 || operand_expected) return tl::unexpected(std::string("the licence expression is incomplete"));
  licence.terms = least_open(terms);
  return licence;
}

bool font_licence_ok(std::string_view text) {
  const auto licence = parse(text);
  if (!licence) return false;
  // Each identifier must pass, even across "OR": "OFL-1.1 OR GPL-3.0-only" is refused. The list is
  // never empty here, as parse fails without an identifier.
  return std::all_of(licence->ids.begin(), licence->ids.end(), [](const std::string& id) {
    return std::find(FONT_LICENCES.begin(), FONT_LICENCES.end(), id) != FONT_LICENCES.end();
  });
}

namespace {

std::string_view normalised_terms(std::string_view text) noexcept {
  const std::string_view trimmed = base::unicode::trim(text);
  // Only a text that is one of these forms as a whole is folded; "GPL-3.0-only OR MIT" is compared
  // as written.
  if (trimmed == "GPL-3.0" || trimmed == "GPL-3.0+" || trimmed == "GPL-3.0-only" || trimmed == "GPL-3.0-or-later") {
    return "GPL-3.0";
  }
  return trimmed;
}

}  // namespace

bool same_terms(std::string_view a, std::string_view b) { return normalised_terms(a) == normalised_terms(b); }

}  // namespace wrenfold_skin_pack::licence
