// The memory model of drawing a pack drawing: the pixel buffers that
// drawing the tree at a given size allocates (layers, filter buffers, clip
// and mask buffers, pattern tiles, decoded pictures), each against a size
// limit and all together against a byte limit. Sizes are computed, never
// allocated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/expected.h"

#include "wrenfold_skin_pack/limits.h"
#include "wrenfold_skin_pack/svg/tree.h"

namespace wrenfold_skin_pack::svg::memory {

// The running account of one memory check.
class Buffers {
 public:
  using Error = std::optional<std::string>;

  // An account whose largest layer is `max_width` by `max_height` pixels.
  Buffers(const Limits& limits, std::uint32_t max_width, std::uint32_t max_height) noexcept
      : limits_(limits), max_width_(max_width), max_height_(max_height) {}

  std::uint64_t bytes() const noexcept { return bytes_; }

  // One element more, within max_elements.
  Error visit();
  // A buffer's sides rounded up (at least 1) and tested against
  // max_buffer_pixels.
  base::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> size(std::string_view what, float width,
                                                                          float height);
  // Bytes added to the account, within max_buffer_bytes.
  Error add(std::string_view what, std::uint64_t bytes);
  // A rectangle's device bounding box under a transform, not empty and
  // within 2^28 of the origin.
  base::expected<Rect, std::string> placed(std::string_view what, const Rect& rect, const Transform& transform);

  // The children of a group under the transform M onto a surface of
  // width by height pixels.
  Error nodes(const Group& group, const Transform& m, std::uint32_t width, std::uint32_t height, bool tiled);
  Error group(const Group& group, const Transform& m, std::uint32_t width, std::uint32_t height, bool tiled);
  Error clip(const ClipPath& clip, const Transform& m, std::uint32_t width, std::uint32_t height, bool tiled);
  Error clip_nodes(const Group& group, const Transform& m, std::uint32_t width, std::uint32_t height, bool tiled);
  Error mask(const Mask& mask, const Transform& m, std::uint32_t width, std::uint32_t height, bool tiled);
  Error path(const PathNode& path, const Transform& m, bool tiled);

 private:
  const Limits& limits_;
  std::uint64_t bytes_ = 0;
  std::uint64_t visited_ = 0;
  std::uint32_t max_width_, max_height_;
};

// The bytes of buffers needed to draw the tree with its longer side at
// `side` pixels, or an error text.
base::expected<std::uint64_t, std::string> check(const Tree& tree, std::uint32_t side, const Limits& limits);

// The bytes of buffers needed to draw the tree under `transform` onto a
// surface of width by height pixels, or an error text.
base::expected<std::uint64_t, std::string> check_at(const Tree& tree, const Transform& transform, std::uint32_t width,
                                                  std::uint32_t height, const Limits& limits);

// The lengths of the unit x and y vectors mapped by a transform.
std::pair<double, double> scales_of(const Transform& transform) noexcept;

}  // namespace wrenfold_skin_pack::svg::memory
