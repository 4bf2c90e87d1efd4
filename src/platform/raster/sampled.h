// A picture drawn turned or scaled with bicubic sampling into a clear
// pixmap, byte for byte as Pixmap::draw_pixmap draws it, but sampled by
// our own code.
//
// cairo hands such a draw to pixman's general separable-convolution
// fetcher, which reads every filter tap through a per-tap edge test: some
// 940 instructions a covered pixel, 106 million for a big knob turned at
// scale 1. The same integer arithmetic done here, with the zero taps at
// a phase's ends left out and the taps of a sample inside the picture
// read straight from its rows, takes about 165 in AVX2 (plain code where
// the processor has none). What has to match is spelled out where it is
// computed: the 24.8 corners of the drawn rectangle, the composite
// extents they give, the 16.16 matrix and source offset cairo derives
// from them, the filter table, whether taps beyond the picture pad, and
// the fetcher's rounding. Which pixels the turned rectangle covers is
// still cairo's own answer: the same rectangle is first filled with an
// opaque colour under the same transform.
#pragma once

#include "base/cpu.h"
#include "platform/raster/path.h"
#include "platform/raster/pixmap.h"

namespace platform::raster {

// Draws `picture` into `target`, which must hold only transparent pixels,
// exactly as target.draw_pixmap(picture, {1, SourceOver, Bicubic},
// transform) would. Returns false, having drawn nothing, for a draw whose
// bytes it cannot promise: no turn, or one that leaves a side parallel
// to an axis, or one cairo takes for a quarter turn; a rectangle cut by the
// target where cairo's clipped extents are not reproduced here; a draw
// that reads no tap beyond the picture (cairo then reads transparency,
// not the padded edge); places far enough off to wrap cairo's numbers.
// The caller then draws through cairo.
bool draw_bicubic_into_clear(Pixmap& target, const Pixmap& picture, const Transform& transform);

// The vector width the sampler runs at: AVX2 at 4 and wider, plain code
// below; tests force each width the processor runs.
base::LaneWidth& sampler_lanes();

}  // namespace platform::raster
