// The filters' control steps (update_bias) of a group of voices side by side,
// one in each lane of a vector: every filter's control cache and
// coefficients equal those of its own update_bias, bit for bit.
#pragma once

#include <cstddef>
#include <span>

#include "zl58/vcf.h"
#include "zl58/vcf_lanes.h"

namespace zl58::vcf {

// One filter's control step with a current cache: what update_bias takes,
// and what it gives.
struct ControlMember {
  Control* control = nullptr;  // its `last` is not NaN
  Coeffs* coeffs = nullptr;
  Summer summer;               // summer_from for this step
  std::size_t iterations = 1;  // summer passes
  double dt = 0.0;             // the filter's sub-step
  bool changed = false;        // update_bias's result
  // Where not null, the filters' lanes that hold this filter as their
  // member `filter`: where changed, its lane takes the step's constants
  // that depend on the bias at once (Lanes::refresh_bias), and `taken`
  // tells whether it did.
  Lanes* filters = nullptr;
  std::size_t filter = 0;
  bool taken = false;
};

// m.changed = update_bias(*m.control, *m.coeffs, m.summer, m.iterations,
// m.dt) for every member, in the lanes of a vector: the model's exp and, at
// a long step or where exact, its tan in the lanes; m.taken as said above.
// `in_order` tells that member i is member i of members[0].filters (not
// null) for every i, as a voice group's are while all its filters' controls
// run here: their banks then need no check of the members. Nothing is kept
// between calls.
void update_bias(std::span<ControlMember> members, bool in_order = false, std::size_t width = lanes::width());

}  // namespace zl58::vcf
