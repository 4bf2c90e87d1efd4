/*
 * Turns a bias current into an interpolated row of fitted parameters and an input divider ratio.
 */
#include "zl58/ota.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "zl58/lookup.h"
#include "zl58/tables_vcf.h"

namespace zl58::vcf {

OtaRow ota_params_ln(double l) {
  constexpr std::size_t last = tables_vcf::OTA.size() - 1;
  // ln to log10, then four rows a decade from 1e-10: 1e-6 A gives (-6 + 10) · 4 = row 16.
  const lookup::Position p = lookup::position((l * 0.4342944819032518 + 10.0) * 4.0, last, last - 1);
  const auto& lo = tables_vcf::OTA[p.row];
  const auto& hi = tables_vcf::OTA[p.row + 1];
  OtaRow out;
  for (std::size_t c = 0; c < out.size(); ++c) out[c] = lookup::lerp(lo[c], hi[c], p.fraction);
  return out;
}

// The floor keeps the logarithm finite at zero or negative bias.
OtaRow ota_params(double iabc) { return ota_params_ln(std::log(std::max(iabc, 1e-12))); }

double k_in(double iabc, double o0) {
  const double x = std::max(0.5 * o0 * iabc, 1e-15);
  double r = 3.211625 / x;
  r = 440.0 * r / (2.0 * r + 220.0);
  return r / (100000.0 + r);
}

}  // namespace zl58::vcf
