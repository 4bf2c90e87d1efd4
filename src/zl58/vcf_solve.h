// The filter's step in the form a voice keeps between steps: its
// coefficients' constants worked out once (`prepare`) and read by every step
// until the coefficients change, and the sub-steps of an oversampled step
// with them.
#pragma once

#include <array>
#include <cstddef>

#include "zl58/vcf.h"
#include "zl58/vcf_consts.h"

namespace zl58::vcf {

Prepared prepare(const Coeffs& c);

// prepare(c) written into `out` in place.
void prepare_into(Prepared& out, const Coeffs& c);

// The same from the constants `one` (consts_of the coefficients, as a
// bank of filter lanes holds them for each lane).
void prepare_from(Prepared& out, const Consts<double>& one);

// prepare_into for coefficients whose bias part alone (Coeffs::set_bias)
// changed since `out` was prepared: only the constants that depend on it.
void prepare_bias_into(Prepared& out, const Coeffs& c);

// tick_substeps with `prepared` = prepare(c).
double tick_substeps(Vcf& vcf, const Coeffs& c, const Prepared& prepared, std::size_t substeps,
                     History& history, const Channels& x);

// tick_substeps_pair with `pa` = prepare(ca) and `pb` = prepare(cb).
std::array<double, 2> tick_substeps_pair(Vcf& a, Vcf& b, const Coeffs& ca, const Coeffs& cb,
                                         const Prepared& pa, const Prepared& pb, std::size_t substeps,
                                         History& ha, History& hb, const Channels& xa, const Channels& xb);

}  // namespace zl58::vcf
