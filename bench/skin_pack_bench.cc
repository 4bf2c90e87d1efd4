// The skin-pack checks in milliseconds: the largest pack that passes,
// opened without test drawings (its goal is under 2000 ms: checks run on
// the editor's thread and, at discovery, on the host's main thread); the
// drawing gate on 20,000 elements; drawing art 3000 pixels across.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "base/temp_dir.h"
#include "wrenfold_skin_pack/archive_testing.h"
#include "wrenfold_skin_pack/pack.h"
#include "wrenfold_skin_pack/picture_testing.h"
#include "wrenfold_skin_pack/digest/sha256.h"
#include "wrenfold_skin_pack/signature_testing.h"
#include "wrenfold_skin_pack/svg/render.h"
#include "wrenfold_skin_pack/svg/svg.h"
#include "wrenfold_skin_pack/svg/svg_testing.h"

namespace wsp = wrenfold_skin_pack;

namespace {

// Bytes that do not compress, so the archive holds what a big pack holds.
std::string noise(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    // A linear congruential step; the unsigned product wraps modulo 2^64, and the same seed gives
    // the same bytes on every run.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The top byte is taken because the low bits of such a generator repeat quickly: its lowest
    // byte has a period of at most 256.
    c = static_cast<char>(seed >> 56);
  }
  return out;
}

// Builds and signs the pack once, outside the timed loop, then times only opening it from disk.
// The order of the setup matters: assets first, then the manifest that hashes them, then the
// signature made over both.
void BM_PackCheck(benchmark::State& state) {
  // 256 files: the manifest, 4 pictures of 2000 by 2000 pixels (16,000,000
  // together), and text files filling the pack to about 64 MiB, every asset
  // hashed in the manifest, signed.
  wsp::testing::PngSpec picture;
  picture.width = 2000;
  picture.height = 2000;
  picture.color_type = PNG_COLOR_TYPE_GRAY;
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 4; ++i) entries.emplace_back("p" + std::to_string(i) + ".png", wsp::testing::png(picture));
  // 250 texts of 256 KiB at most each, base64 so they stay UTF-8.
  for (int i = 0; i < 250; ++i) {
    // Base64 turns 3 bytes into 4 characters, so 190,000 bytes become about 253,000, just under
    // 256 KiB (262,144). The seed i makes each text different.
    entries.emplace_back("t" + std::to_string(i) + ".txt", wsp::testing::base64(noise(190'000, i)));
  }
  std::string manifest =
      "format = 1\nid = \"maker.largest\"\nname = \"Largest\"\nversion = \"1.0.0\"\nplugin = \"zl-58\"\n"
      "license = \"CC-BY-4.0\"\n";
  // Runs before skin.toml joins the entries, so the manifest does not list itself.
  for (const auto& [path, bytes] : entries) {
    manifest += "[[assets]]\npath = \"" + path + "\"\norigin = \"original\"\nsha256 = \"" + wsp::sha256(bytes) + "\"\n";
  }
  entries.emplace_back("skin.toml", manifest);
  const wsp::testing::KeyPair keys;
  wsp::Report ignored;
  // Collected while entries holds the assets and the manifest but not yet signature.toml, since a
  // signature cannot cover its own bytes.
  const wsp::Files files = wsp::Files::from_memory(entries, wsp::Limits{}, ignored);
  const auto signature = wsp::testing::signed_file(keys, "market-1", "maker.largest", "1.0.0", "marketplace",
                                                   "2024-05-01", files);
  entries.emplace_back("signature.toml", wsp::testing::toml_text(signature));
  std::vector<wsp::testing::ZipEntry> zipped;
  // Stored, not deflated: base64 carries only 6 bits in each byte, so compression would shrink the
  // texts to about three quarters.
  for (auto& [path, bytes] : entries) zipped.push_back({path, bytes, ZIP_CM_STORE});
  base::TempDir dir;
  const auto path = dir.write("largest.qmskin", wsp::testing::zip(zipped));
  // The key id equals the one the signature was made with, just as plugin_id below equals the
  // manifest's plugin.
  const wsp::signature::TrustedKey trusted[] = {keys.trusted("market-1", false)};
  wsp::PackContext context;
  context.plugin_id = "zl-58";
  context.plugin_version = "0.1.2";
  context.trusted_keys = trusted;
  for (auto _ : state) {
    auto pack = wsp::Pack::open(path, wsp::Limits{}, context);
    // A refused pack is reported as an error, so the time of an early refusal does not pass for
    // that of a full check.
    if (!pack) state.SkipWithError(fmt::format("refused: {}", pack.error()).c_str());
    benchmark::DoNotOptimize(pack);
  }
}
BENCHMARK(BM_PackCheck)->Name("BM_PackCheck/largest")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SvgCheck(benchmark::State& state) {
  std::string body;
  // 19,999 rectangles and the svg root make 20,000 elements. Positions stay within 0 to 99 both
  // ways: i = 250 gives x 50, y 1.
  for (int i = 0; i < 19'999; ++i) {
    body += "<rect x=\"" + std::to_string(i % 100) + "\" y=\"" + std::to_string(i / 200) +
            "\" width=\"1\" height=\"1\"/>";
  }
  const std::string text = wsp::testing::drawing(body);
  wsp::Limits limits;
  // Raised far up so that the cost limit does not end the parse; the other limits keep their
  // defaults.
  limits.max_cost = 1e12;
  for (auto _ : state) {
    auto drawing = wsp::svg::parse_at(text, limits, std::nullopt);
    if (!drawing) state.SkipWithError(drawing.error().c_str());
    benchmark::DoNotOptimize(drawing);
  }
}
BENCHMARK(BM_SvgCheck)->Name("BM_SvgCheck/elements_20000")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SvgRender(benchmark::State& state) {
  // A small drawing that mixes the dearer features: linear and radial gradients, a group with
  // opacity and a blur.
  const std::string text = wsp::testing::drawing(
      "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"#203040\"/><stop offset=\"1\" "
      "stop-color=\"#a0b0c0\"/></linearGradient><radialGradient id=\"r\"><stop offset=\"0\" stop-color=\"white\"/>"
      "<stop offset=\"1\" stop-color=\"white\" stop-opacity=\"0\"/></radialGradient><filter id=\"b\">"
      "<feGaussianBlur stdDeviation=\"4\"/></filter></defs><rect width=\"300\" height=\"100\" fill=\"url(#g)\"/>"
      "<g opacity=\"0.6\"><circle cx=\"150\" cy=\"50\" r=\"40\" fill=\"url(#r)\"/></g><rect x=\"40\" y=\"30\" "
      "width=\"60\" height=\"40\" rx=\"6\" filter=\"url(#b)\"/>",
      "300", "100");
  const auto drawing = wsp::svg::parse_at(text, wsp::Limits{}, 3000u);
  if (!drawing) {
    state.SkipWithError(drawing.error().c_str());
    return;
  }
  // The 300 by 100 drawing at scale 10 fills 3000 by 1000 pixels, and the blur's deviation of 4
  // units becomes 40 pixels.
  auto pixmap = platform::raster::Pixmap::make(3000, 1000);
  for (auto _ : state) {
    // Without clearing, the translucent parts would build up over the previous iteration's
    // picture; the clearing is part of the measured time.
    pixmap->clear();
    benchmark::DoNotOptimize(wsp::svg::render(**drawing, wsp::svg::Transform::scale(10, 10), *pixmap));
  }
}
BENCHMARK(BM_SvgRender)->Name("BM_SvgRender/art_3000")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
