/*
 * Converts pot positions and trims into the values the voice uses.
 */
#include "zl58/panel.h"

#include <algorithm>
#include <cmath>

namespace zl58::panel {

std::string_view name(Source source) {
  switch (source) {
    case Source::Env: return "Env";
    case Source::Ext: return "Ext";
    case Source::Lfo: return "Lfo";
  }
  // Reached only by a value outside the enumerators.
  return "Env";
}

double Parts::vco_cv(double cv) const {
  // Returning early keeps the exact bits: the trimmed formula would turn -0.0 into 0.0.
  if (vco_volts_oct == 0.0 && vco_init_freq == 0.0) return cv;
  return vco_trimmed(cv, vco_volts_oct, vco_init_freq);
}

double audio(double x) {
  const double c = std::clamp(x, 0.0, 1.0);
  return (std::pow(81.0, c) - 1.0) / 80.0;
}

double fine_volts(double x) {
  const double d = std::clamp(x, 0.0, 1.0) - 0.5;
  const double span = d < 0.0 ? 192.7 : 191.2;
  return d * 2.0 * span / 1200.0;
}

}  // namespace zl58::panel
