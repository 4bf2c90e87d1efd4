// The filter's sub-steps for a group of voices, one voice in each lane of a
// vector: every voice solved with its own equations, tolerance and
// iteration limit, its Newton loop masked where its lane needs fewer
// iterations than another's. The outputs, states and counts equal those of
// tick_substeps for each voice alone, bit for bit.
#pragma once

#include <cstddef>
#include <span>

#include "zl58/vcf.h"
#include "zl58/vcf_solve.h"

namespace zl58::vcf {

// One voice's filter in a group: what tick_substeps takes of it, and what
// it gives.
struct Member {
  Vcf* vcf = nullptr;
  const Coeffs* coeffs = nullptr;
  const Prepared* prepared = nullptr;  // prepare(*coeffs)
  History* history = nullptr;
  Channels x{};      // the oversampled step's new inputs
  double out = 0.0;  // the last sub-step's output
};

// Whether a filter can take a lane: it reads the shared diode segments.
bool laneable(const Coeffs& c);

// tick_substeps(*m.vcf, *m.coeffs, *m.prepared, substeps, *m.history, m.x)
// for every member, its output in m.out: the laneable ones side by side in
// groups of lanes::width() with the same exactness flags, the others (and a
// group of one) alone.
void tick_substeps_lanes(std::span<Member> members, std::size_t substeps);

}  // namespace zl58::vcf
