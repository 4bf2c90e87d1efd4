// The manifest over any bytes: reading adds exactly one rejected finding
// when it gives no manifest and none when it gives one, and checking a read
// manifest against a small pack never fails.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz.h"
#include "wrenfold_skin_pack/manifest.h"

namespace wsp = wrenfold_skin_pack;

// Supplies starting inputs and the per-input check for the manifest reader. Each input goes
// through read with a fresh report, and the outcome is compared with that report's findings. A
// manifest that was read then goes to check, against three in-memory files whose skin.toml is the
// input itself. The findings of check are not inspected, so that half only looks for crashes and
// escaping errors.
void zl58_fuzz_seeds(fuzz::Seeds& seeds) {
  seeds.add("manifest-full", R"(format = 1
id = "maker.night-panel"
name = "Night panel"
version = "1.2.3"
plugin = "zl-58"
requires = "zl-58 >= 0.1.0"
license = "MIT OR LicenseRef-own"
license_files = ["LICENSE.txt"]
[[creators]]
name = "Ann"
[[assets]]
path = "knob.png"
origin = "generated"
sha256 = "00"
[[notices]]
name = "Bob"
license = "MIT"
file = "NOTICE.txt"
[declarations]
rights_to_distribute = true
authorizes_customer_licensing = true
declared_by = "Ann"
declared_on = "2024-01-01"
[look]
x = 1
)");
  seeds.add("manifest-store", "format = 1\nprice = 3\n");
  seeds.add("manifest-format", "format = 2\n");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  wsp::Report report;
  const auto manifest = wsp::manifest::read(bytes, report);
  if (manifest) {
    if (!report.empty()) fuzz::broken("a read manifest with findings");
    wsp::Report checked;
    // The full seed names LICENSE.txt and knob.png, which are here, and NOTICE.txt, which is not,
    // so the manifest meets both present and absent files.
    const wsp::Files files = wsp::Files::from_memory(
        {{"skin.toml", std::string(bytes)}, {"LICENSE.txt", "l"}, {"knob.png", "p"}}, wsp::Limits{}, checked);
    wsp::PackContext context;
    context.plugin_id = "zl-58";
    // Satisfies the full seed's requirement of zl-58 >= 0.1.0.
    context.plugin_version = "0.1.2";
    wsp::manifest::check(*manifest, files, context, false, checked);
  } else if (report.size() != 1 || report.findings()[0].severity != wsp::Severity::Rejected) {
    fuzz::broken("a refused manifest without exactly one rejected finding");
  }
  return 0;
}
