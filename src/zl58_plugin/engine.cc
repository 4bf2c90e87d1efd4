/*
 * Derives worker thread counts from the CPU count: what a reserve leaves over, raised to a floor
 * when that is more.
 */
#include "zl58_plugin/engine.h"

#include <algorithm>

namespace zl58_plugin::engine {
namespace {

// a - b, stopping at 0.
unsigned less(unsigned a, unsigned b) { return a > b ? a - b : 0; }

}  // namespace

unsigned worker_floor(unsigned all) {
  if (all <= 2) return 0;
  if (all <= 4) return 1;
  return std::min((all - 2) / 3, 4u);
}

unsigned budget_workers(const cores::Cores& cores, unsigned instances) {
  // With 8 CPUs, 3 instances leave 8 - 3 - 2 = 3; 6 leave 0, so the floor of 2 holds.
  return std::max(worker_floor(cores.all), less(less(cores.all, instances), 2));
}

unsigned budget_workers(unsigned instances) { return budget_workers(cores::cores(), instances); }

unsigned instance_cap(const cores::Cores& cores) { return std::max(worker_floor(cores.all), less(cores.fast, 2)); }

unsigned instance_cap() { return instance_cap(cores::cores()); }

}  // namespace zl58_plugin::engine
