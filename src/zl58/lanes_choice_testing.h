// The panels the lane tests play: the note the width measurement plays and
// one that stresses every path.
#pragma once

#include "zl58/lanes_choice.h"
#include "zl58/panel.h"

namespace zl58::lanes::testing {

// A played note: the one the width measurement plays (both oscillators a
// fifth apart, the filter half open with some resonance, ENV 2 opening it).
inline panel::Panel typical() { return played(); }

// A self-oscillating filter, sync, high pitches, LFO on both pulse widths,
// noise in the mix.
inline panel::Panel stress() {
  panel::Panel p = typical();
  p.vcf.resonance = 1.0;
  p.vcf.frequency = 0.6;
  p.sync = true;
  p.vco1.frequency = 0.8;
  p.vco2.frequency = 0.95;
  p.vco1.modulation = 0.8;
  p.vco1.source = panel::Source::Lfo;
  p.vco2.modulation = 0.8;
  p.vco2.source = panel::Source::Lfo;
  p.mixer = {.vco1 = 0.7, .vco2 = -0.7, .ext = 0.6};
  return p;
}

}  // namespace zl58::lanes::testing
