// Licence expressions of skin packs: short expressions of SPDX identifiers
// from a fixed list (or a creator's own "LicenseRef-" reference), joined by
// "AND", "OR" and parentheses, classified by how open their terms are.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace wrenfold_skin_pack::licence {

// How open a licence is, from most to least open.
enum class Terms : std::uint8_t {
  Open = 0,        // a free or open licence
  Restricted = 1,  // a public licence with a non-commercial or no-derivatives condition
  Own = 2,         // the creator's own terms ("LicenseRef-...")
};

struct Licence {
  // The identifiers in the order written, repeats kept, exceptions left out.
  std::vector<std::string> ids;
  // The least open terms among the identifiers, whatever the operators.
  Terms terms = Terms::Open;

  bool operator==(const Licence&) const = default;
};

// Reads an expression; the error is a message for people naming the
// offending token.
base::expected<Licence, std::string> parse(std::string_view text);

// Whether `token` is a creator's own reference: "LicenseRef-" and 1 to 64
// ASCII letters, digits, "." or "-".
bool is_ref(std::string_view token) noexcept;

// The largest (least open) of `terms`; Open for none.
Terms least_open(std::span<const Terms> terms) noexcept;

// Whether a pack may carry a font under `text`: it parses and names font
// licences only.
bool font_licence_ok(std::string_view text);

// Whether two licence texts name the same terms: equal once trimmed, the
// ways of writing GPL version 3 counting as one.
bool same_terms(std::string_view a, std::string_view b);

}  // namespace wrenfold_skin_pack::licence
