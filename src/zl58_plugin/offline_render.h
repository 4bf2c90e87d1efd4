// The render loop: a sound playing timed notes through the instrument's own
// per-block process, offline as a host exporting drives it, the latency
// taken off. It builds an instrument, so it lives beside the instrument
// rather than with the request it reads (offline.h).
#pragma once

#include <span>
#include "base/expected.h"

#include "base/function_ref.h"
#include "zl58_plugin/core/agent/agent.h"
#include "zl58_plugin/core/offline/offline.h"
#include "zl58_plugin/workers/budget.h"

namespace zl58_plugin::offline {

// Fills one block's two channels (each the block's length, zeroed) from
// the instrument's process.
using BlockStep = base::FunctionRef<void(std::span<float> left, std::span<float> right)>;
// Wraps a render's block step: `inner` is the instrument's own.
using StepFilter = base::FunctionRef<void(std::span<float> left, std::span<float> right, BlockStep inner)>;

// Plays `request` with the sound of `snapshot` on a fresh instrument made
// for offline use, block by block through the offline process context.
// Both are validated again. A non-finite sample ends it with -32004 "the
// render was not finite". With `workers` (at most VOICE_WORKERS count) the
// instrument renders its voices in groups on up to that many ordinary
// threads beside this one (no more than the groups can use), the groups of
// sounding notes ahead of the mix between the notes' edges; the samples are
// the same with any number. The caller has claimed them (claim).
base::expected<Render, agent::ApiError> render(const Snapshot& snapshot, const Request& request, unsigned workers = 0);
// The same with every block run through `filter` in place of the
// instrument's step (tests make a block non-finite with it).
base::expected<Render, agent::ApiError> render(const Snapshot& snapshot, const Request& request, unsigned workers,
                                             StepFilter filter);

// Up to `wanted` workers for one offline job from `budget`: the job sits
// in it as one instance (so instances here and in other processes share
// the machine with it) and takes at most its share and the per-instance
// cap of what is left. Given back, and the seat left, when the last copy
// of the result is dropped.
Workers claim(workers::budget::Budget& budget, unsigned wanted);
// The same from the process's budget.
Workers claim(unsigned wanted);

}  // namespace zl58_plugin::offline
