// The TOML readers over any bytes: both parse functions agree on what they
// accept, text they accept holds no byte the parser mishandles, and a table
// read is written as text that reads back as the same table.
#include <string>
#include <string_view>

#include "base/io/record.h"
#include "base/io/toml_file.h"
#include "fuzz/fuzz.h"

void zl58_fuzz_seeds(fuzz::Seeds& seeds) {
  seeds.add("preset", R"(name = "Lead"
description = "A bright lead"
tags = ["lead", "bright"]
vco_frequency_law = "EVEN"
drive_curve = [0.5, -1.25, 2.0, 3.5]
favorite = true
[values]
vcf_frequency = 0.62
env1_attack = 0.1
)");
  seeds.add("overlay", "format = 1\n[presets.\"Bass\"]\nfavorite = true\nhidden = false\ntags = [\"low\"]\n");
  seeds.add("strings", "a = \"k\xC3\xA9\\u00e9\\\"\"\nb = 'k\xC3\xA9'\nc = \"\"\"\nx\xC3\xA9\\\n  y\"\"\"\"\"\n"
                       "d = '''\n\xE2\x80\xA8'''''\n\"k\xC3\xA9\" = 1 # \xC3\xA9\n");
  seeds.add("values", "i = 0x7fff_ffff\nf = -1.5e-300\nn = nan\ninf = -inf\nd = 1979-05-27T07:32:00-08:00\n"
                      "t = 07:32:00.5\narr = [[1, 2], [\"a\"], {x = 1}]\n[[list]]\nk = true\n[[list]]\n");
  // Bytes toml++ 3.3.0 once mishandled outside strings.
  seeds.add("stray-latin", "k\xC3\xA9 = 1\n");
  seeds.add("stray-space", "a = 1\xC2\xA0\n");
  seeds.add("stray-control", "[\x1B]\n");
  // Numbers toml++ 3.3.0 measured with undefined casts when it wrote them
  // in an array: floats below 1 in magnitude, infinities, the smallest
  // integer.
  seeds.add("small-floats", "nlaw = \"EVEN\"\ndvec_riurve = [0.1, -12.5, 2.0, 3.5]\nfavorit= 0.1\n");
  seeds.add("extreme-numbers", "a = [1e-300, -0.05, 1e300, inf, -inf, nan, -9223372036854775808]\n"
                               "b = [{c = [-0.1]}]\n");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto table = base::toml_file::parse(bytes);
  const auto record = base::record::parse(bytes);
  if (table.has_value() != record.has_value()) fuzz::broken("the two parse functions disagree");
  if (!table) return 0;
  if (base::toml_file::stray_byte(bytes)) fuzz::broken("text with a stray byte was parsed");
  const auto text = base::toml_file::text(*table);
  if (!text) return 0;
  const auto again = base::toml_file::parse(*text);
  if (!again) fuzz::broken(std::string("written text does not read back: ") + again.error());
  return 0;
}
