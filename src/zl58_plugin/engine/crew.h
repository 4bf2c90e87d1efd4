// The engine's worker crew: the pool's size follows the machine-wide budget
// while the instrument plays. The audio thread only decides and swaps pools
// at the end of a block (a try-lock and moves of pool handles); the helper
// thread looks at the machine, builds pools and drops old ones; the host's
// main thread starts and stops the whole arrangement.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "zl58_plugin/core/engine/controls.h"
#include "zl58_plugin/engine/locked.h"
#include "zl58_plugin/engine/playing.h"
#include "zl58_plugin/workers/budget.h"
#include "zl58_plugin/workers/pool.h"

namespace zl58_plugin::engine {

// The most workers an engine has: with the audio thread they cover the ten
// voices.
inline constexpr unsigned MOST_WORKERS = 9;

// The worker pool the engine renders its voices with.
using VoicePool = workers::pool::Pool<Locked<Playing>, Mix>;

using PlayingSlots = std::vector<std::shared_ptr<Locked<Playing>>>;

struct CrewState {
  PlayingSlots slots;                     // what new pools render, in slot order
  std::unique_ptr<VoicePool> ready;       // built by the helper, not yet installed
  std::unique_ptr<VoicePool> retired;     // given up by the engine, to be dropped by the helper
  std::optional<std::chrono::nanoseconds> period;  // the host's largest block; none offline
  std::size_t limit = 0;                  // the workers the engine wants; 0 none
  unsigned workers = 0;                   // the installed pool's workers
  std::optional<workers::budget::Seat> seat;         // the engine's registration in the budget
  bool running = false;                   // the engine has an installed pool
  bool asked = false;                     // the engine asked for a bigger pool
};

class Crew {
 public:
  explicit Crew(workers::budget::Budget& budget = workers::budget::process()) : budget_(&budget) {}
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // What a pool is started with: its worker count and the share it answers
  // to (none offline).
  struct Size {
    unsigned count = 0;
    std::shared_ptr<workers::budget::Share> share;
  };
  // The workers to start for `wanted` under `state` (locked by the caller):
  // with a period at most the engine's share, the per-instance cap and
  // MOST_WORKERS; registers the engine with the budget on first use.
  Size size(CrewState& state, std::size_t wanted, std::optional<std::chrono::nanoseconds> period);

  // Clears the crew for a new start with `slots` and `period`; pools and the
  // seat it held are dropped here (their workers joined). Not on the audio
  // thread.
  void reset(PlayingSlots slots, std::optional<std::chrono::nanoseconds> period);

  // The helper thread's step: looks at the machine (at most every 0.5 s),
  // drops retired pools and builds a pool of the size the budget allows, for
  // the engine to install at the end of a block. Not on the audio thread.
  void tend();

  workers::budget::Budget& budget() const { return *budget_.load(std::memory_order_acquire); }
  // This engine's share of the machine's workers; 0 until the budget writes it.
  const std::shared_ptr<workers::budget::Share>& share() const { return share_; }
  // A ready pool waits to be installed.
  bool dirty() const { return dirty_.load(std::memory_order_acquire); }

  Locked<CrewState> state;

 private:
  friend class Engine;

  std::atomic<workers::budget::Budget*> budget_;
  std::shared_ptr<workers::budget::Share> share_ = std::make_shared<workers::budget::Share>(0);
  std::atomic<bool> dirty_{false};
};

}  // namespace zl58_plugin::engine
