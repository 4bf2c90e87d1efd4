// Font files over any bytes: reading gives a face or a message, and the
// check of a face adds findings naming the font only.
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "wrenfold_skin_pack/font.h"
#include "wrenfold_skin_pack/font_testing.h"

namespace wsp = wrenfold_skin_pack;

void zl58_fuzz_seeds(fuzz::Seeds& seeds) {
  wsp::testing::SfntSpec spec;
  spec.names = {{0, "Copyright Ann, Reserved Font Name X"}, {7, "X is a mark"}, {13, "SIL Open Font License"},
                {14, "https://openfontlicense.org"}};
  seeds.add("font-truetype", wsp::testing::sfnt(spec));
  // `spec` is changed, not rebuilt, so this font carries the same four name records as the first.
  spec.cff = true;
  spec.fs_type = 4;
  seeds.add("font-cff", wsp::testing::sfnt(spec));
  seeds.add("font-restricted", wsp::testing::font_with_licence("demo", 2));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto face = wsp::font::read(bytes);
  wsp::Report report;
  wsp::manifest::Asset asset;
  asset.path = "f.otf";
  asset.license = "OFL-1.1";
  // Runs whether or not read() gave a face, since check() takes the bytes themselves.
  wsp::font::check("f.otf", bytes, &asset, wsp::Files{}, report);
  // Even a font that was read must bring a finding, and the front() call below relies on there
  // being one.
  if (report.empty()) fuzz::broken("a font checked without a finding");
  for (const auto& finding : report.findings()) {
    if (finding.file != "f.otf") fuzz::broken("a finding about another file");
  }
  // For bytes that give no face, font.file has to come first, ahead of other findings.
  if (!face && report.findings().front().code != "font.file") fuzz::broken("an unread font without font.file");
  return 0;
}
