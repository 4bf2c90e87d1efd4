#include "zl58/lfo.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "base/check.h"
#include "base/index.h"
#include "zl58/lookup.h"

namespace zl58::lfo {
namespace {

// The pull drives the capacitor through a time constant towards a target
// below the lower threshold that depends on the direction's charging rate.
constexpr double PULL_TAU = 0.0007954295302040029;
constexpr double PULL_FLOOR = 4.832172145132504;

constexpr char NEGATIVE_STEP[] = "assertion failed: LFO time step must be >= 0, not negative or NaN";

// Conductance factor of the RATE pot at knob `k` (audio taper, 1 MΩ track)
// between series resistor `rs` and end resistor `re`: how strongly the pot's
// setting charges the timing capacitor. The rates scale with it.
double network_factor(double k, double rs, double re) {
  const double rk = 1000000.0 * panel::audio(k) + re;
  const double rest = re + 1000000.0 - rk;
  const double total = rk + rest;
  return (rk / total) / (rest * rk / total + rs);
}

double standard_factor(double k) { return network_factor(k, 390000.0, 4700.0); }

}  // namespace

// clang-format off
const std::array<std::array<double, 4>, 41> LFO = {{
    {0.14943111, 0.137505023, 0.000768312207, 8.79770658},
    {0.414822322, 0.40317115, 0.000768738469, 8.79793773},
    {0.644493024, 0.633034415, 0.000768584156, 8.79812109},
    {0.849154903, 0.837841382, 0.000768917809, 8.79827819},
    {1.0353463, 1.02414856, 0.000768748195, 8.79842063},
    {1.20734206, 1.19624129, 0.000769516491, 8.7985552},
    {1.36808142, 1.35706536, 0.000770093736, 8.79868611},
    {1.51966381, 1.50872456, 0.00077063755, 8.79881654},
    {1.66363357, 1.6527694, 0.000771531362, 8.79896242},
    {1.80115318, 1.7903657, 0.000769831428, 8.79912977},
    {1.93311388, 1.92240148, 0.000771517838, 8.79929772},
    {2.06020904, 2.04957186, 0.000770890815, 8.79946833},
    {2.18298476, 2.17239733, 0.000770518531, 8.79952334},
    {2.30187592, 2.29136379, 0.000771127533, 8.79968405},
    {2.41723254, 2.40680032, 0.00077133437, 8.79985317},
    {2.5293401, 2.51899355, 0.000775583672, 8.80003172},
    {2.63843526, 2.62818134, 0.000772259995, 8.80022018},
    {2.74471908, 2.73456594, 0.000779466767, 8.80041934},
    {2.84836747, 2.83832512, 0.000771605829, 8.80062763},
    {2.94954273, 2.93962211, 0.000772608257, 8.80084742},
    {3.04840161, 3.03861497, 0.000773276008, 8.80108066},
    {3.1451043, 3.13546555, 0.000773563124, 8.80132786},
    {3.23982382, 3.23034866, 0.000774415505, 8.80158987},
    {3.33275553, 3.3234617, 0.000776707909, 8.80186797},
    {3.42412759, 3.41503501, 0.000776524575, 8.8021631},
    {3.51421257, 3.50534363, 0.000775388712, 8.80247701},
    {3.60334107, 3.59472086, 0.000776269721, 8.80281185},
    {3.69191801, 3.68357466, 0.000791516413, 8.80317051},
    {3.78044304, 3.77240801, 0.000776529571, 8.80355676},
    {3.86953686, 3.86184533, 0.000780050921, 8.803976},
    {3.9599766, 3.95266994, 0.000802774425, 8.80444423},
    {4.05274502, 4.0458666, 0.000775021981, 8.80496008},
    {4.14910156, 4.1426995, 0.000796399626, 8.80553576},
    {4.2506889, 4.24481689, 0.000771883609, 8.80619124},
    {4.35969926, 4.35441754, 0.000791130666, 8.80695368},
    {4.47914892, 4.47452778, 0.000773215486, 8.80788594},
    {4.61335233, 4.60946839, 0.000772421418, 8.8090615},
    {4.76880608, 4.76574432, 0.000786526074, 8.8106086},
    {4.95599794, 4.95385384, 0.000761350282, 8.81277325},
    {5.19361353, 5.19249295, 0.000763854792, 8.81609209},
    {5.52035632, 5.52037865, 0.000757948915, 8.82196308},
}};
// clang-format on

Settings Settings::make(double knob) { return with_parts(knob, panel::Parts{}); }

Settings Settings::with_parts(double knob, const panel::Parts& parts) {
  const double k = std::clamp(knob, 0.0, 1.0);
  const std::size_t i = base::saturating_index(40.0 * k, 39);
  const double k_lo = static_cast<double>(i) / 40.0;
  const double k_hi = static_cast<double>(i + 1) / 40.0;
  const double w = (k - k_lo) * 40.0;
  const auto& lo = LFO[i];
  const auto& hi = LFO[i + 1];

  // The table holds rates for the standard network; scale them by this
  // network's factor relative to the standard one at each row.
  const double factor = network_factor(k, parts.r201, parts.r504);
  const double standard_lo = standard_factor(k_lo);
  const double standard_hi = standard_factor(k_hi);
  const auto rate = [&](std::size_t column) {
    const double ratio_lo = std::exp(lo[column]) / standard_lo;
    const double ratio_hi = std::exp(hi[column]) / standard_hi;
    return factor * lookup::lerp(ratio_lo, ratio_hi, w);
  };
  const double centre = lookup::lerp(lo[2], hi[2], w);
  const double swing = lookup::lerp(lo[3], hi[3], w);
  return {rate(0), rate(1), centre + swing / 2.0, centre - swing / 2.0};
}

void Lfo::advance(const Settings& settings, double trigger, double dt) {
  BASE_CHECK(dt >= 0.0, NEGATIVE_STEP);
  const bool above = trigger > 1.0;
  if (above && !triggered) pull_left = PULL_TIME;
  triggered = above;

  if (pull_left > 0.0) {
    // The pull starts after a short delay in which the triangle runs on.
    const double free = std::min(dt, std::max(pull_left - PULL_LENGTH, 0.0));
    run(settings, free);
    pull_left -= free;
    dt -= free;
    const double pulled = std::min(dt, pull_left);
    pull(settings, pulled);
    pull_left -= pulled;
    dt -= pulled;
  }
  if (dt > 0.0) run(settings, dt);
}

void Lfo::run(const Settings& settings, double t) {
  BASE_CHECK(t >= 0.0, NEGATIVE_STEP);
  for (int segment = 0; segment < 4; ++segment) {
    if (run_within(settings, t)) return;
    const double rate = rising ? settings.rising : settings.falling;
    const double distance = rising ? settings.upper - v : v - settings.lower;
    const double to_threshold = std::max(distance / rate, 0.0);
    if (distance > 0.0) v = rising ? settings.upper : settings.lower;
    t -= to_threshold;
    rising = !rising;
  }
}

void Lfo::pull(const Settings& settings, double t) {
  BASE_CHECK(t >= 0.0, NEGATIVE_STEP);
  if (!rising) {
    const double target = -settings.falling * PULL_TAU - PULL_FLOOR;
    const double next = target + (v - target) * std::exp(-t / PULL_TAU);
    if (!(next < settings.lower)) {
      v = next;
      return;
    }
    // The fall reaches the lower threshold inside the pull: stop there at
    // the crossing time and go on towards the rising target.
    double crossing = 0.0;
    if (v > settings.lower) {
      crossing = std::clamp(PULL_TAU * std::log((v - target) / (settings.lower - target)), 0.0, t);
      v = settings.lower;
    }
    rising = true;
    t -= crossing;
  }
  const double target = settings.rising * PULL_TAU - PULL_FLOOR;
  v = target + (v - target) * std::exp(-t / PULL_TAU);
}

}  // namespace zl58::lfo
