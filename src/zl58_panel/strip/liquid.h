// The worn strip's liquid: every voice a drop of glowing teal liquid on the
// glass window's centre line, bright while it sounds, dim while silent.
// Drops glide to new places, fade in and out, split into mirrored pairs and
// merge back; close drops melt into one another.
#pragma once

#include <cstdint>
#include <map>

#include "platform/raster/pixmap.h"
#include "zl58_panel/strip.h"

namespace zl58_panel::strip::worn {

// One drop; compared field by field.
struct Drop {
  double place = 0;     // -1 (under L) to 1 (under R)
  double presence = 0;  // 0 absent to 1 fully there
  double lit = 0;       // 0 silent to 1 sounding
  bool operator==(const Drop&) const = default;
};

// Keys of a pair's left-hand drop: its right-hand twin's key plus this.
inline constexpr std::uint32_t LEFT_TWIN = 1000;

struct Liquid {
  // By key, ascending: voice i's single drop or a pair's right-hand drop at
  // i, the pair's left-hand drop at i + LEFT_TWIN.
  std::map<std::uint32_t, Drop> drops;

  struct Stepped {
    bool changed = false;  // a drop was added, moved or removed
    bool settled = true;   // every drop sits exactly on its aim
    bool operator==(const Stepped&) const = default;
  };
  // Moves every drop one step of dt seconds towards the scene's field.
  Stepped step(const StripScene& scene, double dt);

  // Adds the drops' light to the glass window's pixels (at scale s) of a
  // pixmap that already holds the glass; alpha is not touched.
  void draw(platform::raster::Pixmap& pixmap, double s) const;
};

}  // namespace zl58_panel::strip::worn
