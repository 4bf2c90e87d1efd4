// Licence expressions over any bytes: an accepted expression is short,
// names at least one identifier and has the least open terms of them, and
// the font test and the terms comparison never fail.
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "wrenfold_skin_pack/licence.h"

namespace licence = wrenfold_skin_pack::licence;

void zl58_fuzz_seeds(fuzz::Seeds& seeds) {
  const char* texts[] = {"MIT", "((MIT OR ISC)AND(Apache-2.0))", "OFL-1.1 WITH Font-exception-2.0",
                         "LicenseRef-own.terms-1 AND CC-BY-NC-4.0", "MIT)", "(MIT", "GPL-3.0+"};
  int i = 0;
  for (const char* text : texts) seeds.add("licence-" + std::to_string(i++), text);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = licence::parse(text);
  if (parsed) {
    if (text.size() > 256) fuzz::broken("a long expression passed");
    if (parsed->ids.empty()) fuzz::broken("an expression without identifiers passed");
    licence::Terms least = licence::Terms::Open;
    for (const std::string& id : parsed->ids) {
      const auto one = licence::parse(id);
      if (!one || one->ids.size() != 1 || one->ids[0] != id) fuzz::broken("a recorded identifier does not read alone");
      if (one->terms > least) least = one->terms;
    }
    if (least != parsed->terms) fuzz::broken("terms are not the least open of the identifiers");
  } else if (parsed.error().empty()) {
    fuzz::broken("a refusal without a message");
  }
  if (licence::font_licence_ok(text) && !parsed) fuzz::broken("a font licence that does not parse");
  if (!licence::same_terms(text, text)) fuzz::broken("a text differs from itself");
  return 0;
}
