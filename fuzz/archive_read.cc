// archive::read over any bytes: whatever the archive declares, the files it
// gives pass the path rules and stay within their limits.
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "wrenfold_skin_pack/archive.h"
#include "wrenfold_skin_pack/archive_testing.h"
#include "wrenfold_skin_pack/paths.h"

namespace wsp = wrenfold_skin_pack;
using wsp::testing::RawEntry;
using wsp::testing::ZipEntry;

void zl58_fuzz_seeds(fuzz::Seeds& seeds) {
  using wsp::testing::raw_zip;
  using wsp::testing::zip;
  seeds.add("folder.zip", zip({
                              {.name = "night/"},
                              {.name = "night/skin.toml", .data = "format = 1\n"},
                              {.name = "night/art/face.png", .data = "\x89PNG", .method = ZIP_CM_STORE},
                              {.name = "night/fonts/a.otf", .data = "OTTO"},
                          }));
  // macOS leaves __MACOSX/ and .DS_Store in archives; skin.toml is the one entry here that is not
  // such clutter.
  seeds.add("macos.zip", zip({
                             {.name = "__MACOSX/night/._face.png", .data = "fork"},
                             {.name = "night/.DS_Store", .data = "clutter"},
                             {.name = "night/skin.toml", .data = "format = 1\n"},
                         }));
  // Mode 0120777 marks a symbolic link, with the entry's data as its target, and Con is a reserved
  // device name on Windows in any letter case, even with an extension.
  seeds.add("refused.zip", zip({
                               {.name = "b.png", .data = std::string(100, 'b'), .method = ZIP_CM_BZIP2},
                               {.name = "e.png", .data = "secret", .encrypted = true},
                               {.name = "l.png", .data = "skin.toml", .unix_mode = 0120777},
                               {.name = "Con.png", .data = "x"},
                               {.name = "a/b/c/d/e.png", .data = "x"},
                           }));
  // 8 MiB is 8 * 1024 * 1024 = 8'388'608 bytes, so this is one byte more.
  seeds.add("large.zip", zip({{.name = "face.png", .data = std::string(8'388'609, '\0')}}));
  // The names collide twice, once exactly and once by letter case alone. In the fourth, \xE9 opens
  // a three-byte UTF-8 sequence but a dot follows, so the name is not UTF-8. a.txt declares 10
  // bytes and holds 3.
  seeds.add("names.zip", raw_zip({
                             {.name = "face.png", .data = "1"},
                             {.name = "face.png", .data = "2"},
                             {.name = "Face.png", .data = "3"},
                             {.name = "caf\xE9.png", .data = "4"},
                             {.name = "a.txt", .data = "abc", .declared_size = 10},
                             {.name = "x.png", .data = "x", .method = 12},
                         }));
  // The opposite mismatch to names.zip: 3 bytes of data under a declared size of 1.
  seeds.add("declares.zip", wsp::testing::declare_size(zip({{.name = "a.txt", .data = "abc"}}), "a.txt", 1));
  seeds.add("entries.zip", raw_zip({}, 60'000));
  seeds.add("empty.zip", raw_zip({}));
}

// An archive that yields no files passes every check here, so a refusal is no failure; only files
// that were kept are judged.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const wsp::Limits limits;
  wsp::Report report;
  const wsp::Files files =
      wsp::archive::read(std::string_view(reinterpret_cast<const char*>(data), size), limits, report);
  if (files.size() > limits.max_files) fuzz::broken("more files than the limit");
  std::uint64_t total = 0;
  for (const auto& [path, bytes] : files) {
    // A fresh report for the second check keeps its findings out of `report`, which is searched
    // below.
    wsp::Report again;
    const auto kind = wsp::paths::check(path, limits, again);
    if (!kind) fuzz::broken(fmt::format("a kept path breaks the path rules: {}", path));
    if (bytes.size() > wsp::paths::size_limit(limits, kind)) fuzz::broken("a file above its kind's limit");
    total += bytes.size();
  }
  // Files that each keep to their own limit can still add up to more than the pack may hold.
  if (total > limits.max_pack_bytes) fuzz::broken("more bytes than the pack limit");
  for (const wsp::Finding& f : report.findings()) {
    // The archive's unpacked total past the limit gives up every file.
    if (f.code == "pack.size" && !f.file && !files.empty()) fuzz::broken("files kept after the archive was given up");
  }
  (void)wsp::to_string(report);
  return 0;
}
