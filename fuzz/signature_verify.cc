// Signature files over any bytes: verify adds exactly one finding, yields a
// record only with the note "signature.valid", and never accepts a file
// that was not signed by the trusted key.
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "wrenfold_skin_pack/files.h"
#include "wrenfold_skin_pack/report.h"
#include "wrenfold_skin_pack/signature.h"
#include "wrenfold_skin_pack/signature_testing.h"

namespace wsp = wrenfold_skin_pack;

namespace {

const wsp::testing::KeyPair& keys() {
  static const wsp::testing::KeyPair pair;
  return pair;
}

wsp::Files pack_with(std::string_view signature_text) {
  wsp::Report report;
  return wsp::Files::from_memory({{"skin.toml", "format = 1\n"}, {"knob.png", "png"},
                                  {"signature.toml", std::string(signature_text)}},
                                 wsp::Limits{}, report);
}

}  // namespace

void zl58_fuzz_seeds(fuzz::Seeds& seeds) {
  const auto file = wsp::testing::signed_file(keys(), "market-1", "maker.panel", "1.0.0", "marketplace", "2024",
                                              pack_with(""));
  seeds.add("signature-marketplace", wsp::testing::toml_text(file));
  auto first = file;
  first.publisher = "first-party";
  seeds.add("signature-first-party", wsp::testing::toml_text(first));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A key of its own each run: nothing the fuzzer writes can be signed by it.
  const wsp::signature::TrustedKey trusted[] = {wsp::testing::KeyPair().trusted("market-1", false)};
  wsp::Report report;
  const auto result = wsp::signature::verify(pack_with(text), "maker.panel", "1.0.0", trusted, report);
  if (report.size() != 1) fuzz::broken("not one finding");
  if (result) fuzz::broken("a signature by an unknown private key passed");
  if (report.findings()[0].code == "signature.valid") fuzz::broken("valid without a record");
  return 0;
}
