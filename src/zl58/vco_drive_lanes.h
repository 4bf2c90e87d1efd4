// The VCOs' drive solves of a group of voices' control step side by side,
// one in each lane of a vector: the summer's passes, the trims and the
// converter's row and law. Every drive and node equal those of the solve
// alone, bit for bit.
#pragma once

#include <array>
#include <cstddef>

#include "zl58/lanes.h"
#include "zl58/panel.h"
#include "zl58/vco.h"

namespace zl58::vco {

// Up to SOLVES drive solves, taken one a lane: each sets its drive to
// core.drive(parts.vco_cv(summer.cv_equivalent_from(node, iterations)))
// and its node to the one that leaves, for the core, parts, summer, node
// and passes add took.
class DriveLanes {
 public:
  static constexpr std::size_t SOLVES = 2 * lanes::MAX;

  // Solve count() takes these; `node` is read now and written, as
  // `drive` is, by solve (the core, node and drive must outlive it).
  void add(const Core& core, const panel::Parts& parts, const Summer& summer, double& node,
           std::size_t iterations, Drive& drive) {
    const std::size_t m = count_++;
    rows_.in1[m] = summer.in1;
    rows_.in2[m] = summer.in2;
    rows_.knob[m] = summer.knob;
    rows_.modulation[m] = summer.modulation;
    rows_.modulation_r[m] = summer.modulation_r;
    rows_.node[m] = node;
    // Passes stay far below 2^63: the signed conversion is exact.
    rows_.iterations[m] = static_cast<double>(static_cast<long long>(iterations));
    rows_.cores[m] = &core;
    rows_.nodes[m] = &node;
    rows_.drives[m] = &drive;
    rows_.volts_oct[m] = parts.vco_volts_oct;
    rows_.init_freq[m] = parts.vco_init_freq;
    if (iterations > most_) most_ = iterations;
  }
  std::size_t count() const { return count_; }
  // Every solve added, in the lanes of the processor's vectors.
  void solve(std::size_t width = lanes::width());
  // The next solve added is solve 0.
  void clear() {
    count_ = 0;
    most_ = 0;
  }

  // The solves one field a row, with room for the widest batch beyond the
  // last solve (lanes that repeat the batch's first, never given back).
  static constexpr std::size_t ROOM = SOLVES + lanes::MAX;
  using Values = double[ROOM];
  struct Rows {
    // The summer's inputs and the trims; the node, and the control voltage
    // between the summer and the converter; where the nodes and drives go.
    alignas(64) Values in1;
    alignas(64) Values in2;
    alignas(64) Values knob;
    alignas(64) Values modulation;
    alignas(64) Values modulation_r;
    alignas(64) Values iterations;
    alignas(64) Values volts_oct;
    alignas(64) Values init_freq;
    alignas(64) Values node;
    alignas(64) Values cv;
    std::array<const Core*, ROOM> cores;
    std::array<double*, ROOM> nodes;
    std::array<Drive*, ROOM> drives;
  };

 private:
  Rows rows_;
  std::size_t count_ = 0;
  std::size_t most_ = 0;  // the most summer passes of a solve
};

}  // namespace zl58::vco
