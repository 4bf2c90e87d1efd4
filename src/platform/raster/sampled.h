// A picture drawn turned or scaled with bicubic sampling into a clear
// pixmap, byte for byte as Pixmap::draw_pixmap draws it, but sampled by
// our own code.
//
// cairo hands such a draw to pixman's general separable-convolution
// fetcher, which reads every filter tap of every pixel through a
// per-tap edge test and costs about 900 instructions a pixel: a knob
// picture turned at scale 1 took some 5 ms that way. The same integer
// arithmetic done here, with the taps of a row read straight from the
// picture, gives the same bytes several times faster. What has to match
// is spelled out where it is computed: the fixed-point corners of the
// drawn rectangle, the composite extents they give, the 16.16 matrix and
// offset cairo derives from them, the filter table, and the fetcher's
// rounding. The coverage (which pixels the turned rectangle covers) is
// still cairo's own: the same rectangle is filled first with an opaque
// colour under the same transform.
#pragma once

#include "base/cpu.h"
#include "platform/raster/path.h"
#include "platform/raster/pixmap.h"

namespace platform::raster {

// Draws `picture` into `target`, which must hold only transparent pixels,
// exactly as target.draw_pixmap(picture, {1, SourceOver, Bicubic},
// transform) would. Returns false, having drawn nothing, for a draw whose
// bytes it cannot promise (no turn or an axis-aligned one, a pure
// translation, a picture whose edge pixels are not all transparent, a
// turned rectangle whose composite extents cairo would cut in ways not
// reproduced here); the caller then draws through cairo.
bool draw_bicubic_into_clear(Pixmap& target, const Pixmap& picture, const Transform& transform);

// The vector width the sampler runs at: AVX2 at 4 and wider, plain code
// below; tests force each width the processor runs.
base::LaneWidth& sampler_lanes();

}  // namespace platform::raster
