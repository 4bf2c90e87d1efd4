// Drawing pack drawings: the render tree onto the project's pixmap with
// cairo, filters written here on premultiplied pixels. Drawing changes
// nothing in the tree, so several threads may draw one drawing at once.
#pragma once

#include <atomic>

#include "platform/raster/pixmap.h"
#include "wrenfold_skin_pack/limits.h"
#include "wrenfold_skin_pack/svg/svg.h"
#include "wrenfold_skin_pack/svg/tree.h"

namespace wrenfold_skin_pack::svg {

// The pack limits with the panel's larger buffers: 64,000,000 pixels a
// buffer, 1 GiB together.
Limits render_limits() noexcept;

// Draws the drawing under `transform` over the pixmap's content, after the
// memory check at the pixmap's size with render_limits. False when that
// check refuses it or drawing fails (the pixmap may then hold part of it).
bool render(const Drawing& drawing, const Transform& transform, platform::raster::Pixmap& pixmap);

// Draws the tree without a memory check. `cancel`, when given and set,
// stops the drawing between elements and between filter passes (false).
bool draw(const Tree& tree, const Transform& transform, platform::raster::Pixmap& pixmap,
          const std::atomic<bool>* cancel = nullptr);

}  // namespace wrenfold_skin_pack::svg
