// For tests: skin packs made in memory or written into folders, signed or
// not, for the looks made from them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/temp_dir.h"
#include "wrenfold_skin_pack/files.h"
#include "wrenfold_skin_pack/manifest.h"
#include "wrenfold_skin_pack/pack.h"
#include "wrenfold_skin_pack/signature_testing.h"

namespace zl58_panel::look::testing {

using Entries = std::vector<std::pair<std::string, std::string>>;

// A manifest of an unsigned pack with `look` as its `[look]` table's body
// (no table when empty).
inline std::string manifest(std::string_view look, std::string_view id = "maker.night",
                            std::string_view version = "1.2.3") {
  std::string text = fmt::format(
      "format = 1\nid = \"{}\"\nname = \"Night\"\nversion = \"{}\"\nplugin = \"zl-58\"\n"
      "license = \"CC-BY-4.0\"\n\n[[creators]]\nname = \"Ann\"\n",
      id, version);
  if (!look.empty()) text += fmt::format("\n[look]\n{}\n", look);
  return text;
}

// A pack as the check leaves it, made from files in memory (the look steps
// over already-read parts, without the pack's own checks).
inline wrenfold_skin_pack::Pack pack_of(Entries entries) {
  wrenfold_skin_pack::Report report;
  wrenfold_skin_pack::Files files = wrenfold_skin_pack::Files::from_memory(std::move(entries), {}, report);
  auto m = wrenfold_skin_pack::manifest::read(*files.get("skin.toml"), report);
  return wrenfold_skin_pack::Pack{std::move(*m), std::move(report), std::nullopt, std::move(files)};
}

// Writes a pack folder under `dir`; with `keys`, adds a first-party
// signature by key id "test-1".
inline void write_pack(const base::TempDir& dir, const std::string& folder, const Entries& entries,
                       const wrenfold_skin_pack::testing::KeyPair* keys = nullptr, std::string_view id = "",
                       std::string_view version = "") {
  for (const auto& [name, bytes] : entries) dir.write(folder + "/" + name, bytes);
  if (keys == nullptr) return;
  wrenfold_skin_pack::Report report;
  const auto files = wrenfold_skin_pack::Files::from_memory(entries, {}, report);
  const auto signed_file = wrenfold_skin_pack::testing::signed_file(*keys, "test-1", id, version, "first-party",
                                                                    "2026-01-02", files);
  dir.write(folder + "/signature.toml", wrenfold_skin_pack::testing::toml_text(signed_file));
}

}  // namespace zl58_panel::look::testing
