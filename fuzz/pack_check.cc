// Single-file packs over any bytes: the archive's files go through every
// check of a pack, and the result is an accepted pack whose report holds
// no rejection, or a report that holds one.
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "wrenfold_skin_pack/archive.h"
#include "wrenfold_skin_pack/archive_testing.h"
#include "wrenfold_skin_pack/font_testing.h"
#include "wrenfold_skin_pack/pack.h"
#include "wrenfold_skin_pack/picture_testing.h"
#include "wrenfold_skin_pack/svg/svg_testing.h"

namespace wsp = wrenfold_skin_pack;

namespace {

// Runs an input through the two stages of loading a single-file pack: unpacking the archive into
// files, then checking them as a pack. One report and one set of limits serve both stages, so
// findings from unpacking count in the final verdict. The manifest here is shared by both seeds,
// one holding every file it names and the other only the manifest itself.
const std::string MANIFEST =
    "format = 1\nid = \"maker.night-panel\"\nname = \"Night\"\nversion = \"1.0.0\"\nplugin = \"zl-58\"\n"
    "license = \"CC-BY-4.0\"\nlicense_files = [\"LICENSE.txt\"]\n[[assets]]\npath = \"f.ttf\"\nlicense = \"OFL-1.1\"\n";

}  // namespace

void zl58_fuzz_seeds(fuzz::Seeds& seeds) {
  seeds.add("pack-full", wsp::testing::zip({{"skin.toml", MANIFEST},
                                            {"LICENSE.txt", "SIL Open Font License"},
                                            {"knob.png", wsp::testing::png(4, 4)},
                                            {"art.svg", wsp::testing::drawing("<rect width=\"5\" height=\"5\"/>")},
                                            {"f.ttf", wsp::testing::font_with_licence("open font license")}}));
  // Stored without compression, so mutations reach the manifest text directly instead of breaking
  // a deflate stream.
  seeds.add("pack-stored", wsp::testing::zip({{"skin.toml", MANIFEST, ZIP_CM_STORE}}));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  wsp::Limits limits;
  limits.max_elements = 2000;  // keeps each run short
  wsp::Report report;
  wsp::Files files = wsp::archive::read(bytes, limits, report);
  wsp::PackContext context;
  context.plugin_id = "zl-58";
  context.plugin_version = "0.1.2";
  context.own_licence = "GPL-3.0-or-later";
  // The report moves in along with the files, and neither is read here afterwards. It comes back
  // inside the accepted pack or as the error, which is why the two tests below look in different
  // places.
  const auto pack = wsp::Pack::check(std::move(files), std::move(report), limits, context);
  if (pack && pack->report.rejected() != nullptr) fuzz::broken("an accepted pack with a rejection");
  if (!pack && pack.error().rejected() == nullptr) fuzz::broken("a refused pack without a rejection");
  return 0;
}
