// The audio engine.
#pragma once

#include "zl58_plugin/cores.h"

namespace zl58_plugin::engine {

// --- Worker policy: how many worker threads the machine affords ------------

// The fewest workers a machine with `all` CPUs is given however many
// instances run: 0 up to 2 CPUs, 1 for 3 to 7, then one more for every three
// CPUs up to 4 (from 14 CPUs on).
unsigned worker_floor(unsigned all);

// The machine's total of workers for `instances` running instances: one CPU
// stays with each instance's audio thread and two with everything else, but
// never fewer than worker_floor.
unsigned budget_workers(const cores::Cores& cores, unsigned instances);
unsigned budget_workers(unsigned instances);  // on this machine

// The most workers one instance may use: the fast cores but two, or
// worker_floor if that is more.
unsigned instance_cap(const cores::Cores& cores);
unsigned instance_cap();  // on this machine

}  // namespace zl58_plugin::engine
