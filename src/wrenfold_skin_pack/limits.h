// The limits a skin-pack check runs under, and what the host tells the check
// about itself. A default-constructed Limits holds the standard limits with
// which installed packs are opened.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wrenfold_skin_pack/trusted_key.h"

namespace wrenfold_skin_pack {

struct Limits {
  // Files a pack may hold; a folder walk or an archive stops at twice this
  // many entries.
  std::uint64_t max_files = 256;
  // Parts of a pack path, folders and file name together.
  std::uint64_t max_parts = 4;
  std::uint64_t max_path_bytes = 128;
  // Bytes of a PNG or SVG file, and of any file that is neither text nor font.
  std::uint64_t max_picture_bytes = 8'388'608;
  // Bytes of all the pack's files together, and of a single-file pack.
  std::uint64_t max_pack_bytes = 67'108'864;
  std::uint64_t max_text_bytes = 262'144;
  // Pixels of all the pack's pictures together.
  std::uint64_t max_pixels = 16'000'000;
  // Per drawing: elements drawn, path segments, filter primitives, pattern
  // tiles and the counted cost of drawing it in pixel-equivalents.
  std::uint64_t max_elements = 20'000;
  std::uint64_t max_segments = 200'000;
  std::uint64_t max_filter_primitives = 32;
  std::uint64_t max_tiles = 4'096;
  double max_cost = 60'000'000.0;
  // Pixels of one drawing buffer, and bytes of one drawing's buffers together.
  std::uint64_t max_buffer_pixels = 16'000'000;
  std::uint64_t max_buffer_bytes = 268'435'456;
  // Milliseconds a drawing's test drawing may take.
  std::uint64_t test_ms = 2'000;
  std::uint64_t max_fonts = 4;
  std::uint64_t max_font_bytes = 4'194'304;
  // Width or height of a picture in pixels.
  std::uint32_t max_picture_side = 4'096;
  float max_blur = 64.0f;
  // Longest side of a test drawing in pixels.
  std::uint32_t test_side = 3'000;

  bool operator==(const Limits&) const = default;
};

// One of the host's own pictures: its slot name and its PNG bytes, both
// living at least as long as the check.
struct OfficialPicture {
  std::string_view name;
  std::string_view bytes;
};

// What the host tells a pack check about itself; borrowed for the check.
struct PackContext {
  // The host's version, against which a manifest's `requires` is tested.
  std::optional<std::string> plugin_version;
  // The plug-in id a manifest's `plugin` must equal.
  std::string plugin_id;
  // A pack file equal to one of these is reported.
  std::vector<OfficialPicture> official_pictures;
  // The host's licence expression.
  std::string own_licence;
  // The signing keys the host trusts, in order.
  std::span<const signature::TrustedKey> trusted_keys;
  // The makers check their own packs: the reserved id prefix may be used
  // unsigned and the seller's declarations are not asked for.
  bool makers_own = false;
  // Every drawing is drawn once as a test during the check.
  bool test_draw = false;
};

}  // namespace wrenfold_skin_pack
