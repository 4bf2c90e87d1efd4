#include "zl58_plugin/editor/pitch_tip.h"

#include <cmath>

#include <fmt/format.h>

#include "zl58/panel.h"
#include "zl58/vco.h"

namespace zl58_plugin::editor::pitch_tip {
namespace {

using zl58::calibration::Calibration;
using zl58::calibration::Law;

// The converter's parts of a calibration, as the voices take them: the key
// the summing amplifier sees at the tip's reference, the initial-frequency
// offset under each law, the volts-per-octave term and the modulation
// path's trim.
struct Road {
  double key = 24.0;
  double offset_even = 0.0;
  double offset_analog = 0.0;
  double extra = 0.0;
  double trim = 25000.0;
};

Road road_of(Calibration calibration) {
  switch (calibration) {
    case Calibration::MEASURED: return {36.0, 0.013001830500333548, 0.01824, 427.7, -488000.0};
    case Calibration::PERFECT_TUNING: return {36.0, -0.00028431864800609874, 0.017761647603810403, 0.0, -488000.0};
    case Calibration::DRAWN: break;
  }
  return {};
}

}  // namespace

double hz(double value, Calibration calibration, Law law) {
  const Road road = road_of(calibration);
  const double shift = (24.0 - road.key) / 12.0 + 3.75;
  const double position = zl58::calibration::frequency(calibration, law, value);
  const zl58::vco::Summer summer{shift, 0.0, position, 0.0, road.trim};
  zl58::panel::Parts parts;
  parts.vco_volts_oct = road.extra;
  parts.vco_init_freq = law == Law::ANALOG ? road.offset_analog : road.offset_even;
  return zl58::calibration::core_hz(parts.vco_cv(summer.cv_equivalent()));
}

std::string frequency(double value, Calibration calibration, Law law) {
  return fmt::format("{} st", signed_(12.0 * std::log2(hz(value, calibration, law) / 440.0)));
}

std::string fine(double value) { return fmt::format("{} cents", signed_(1200.0 * zl58::panel::fine_volts(value))); }

std::string signed_(double x) {
  const double y = std::round(100.0 * x) / 100.0;
  if (y == 0.0) return "0";
  std::string text = fmt::format("{:+.2f}", y);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace zl58_plugin::editor::pitch_tip
