// The machine-wide budget of worker threads that every engine's pool draws
// on: how many workers the machine affords, and how they are shared among
// the instances of this and other processes.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "zl58_plugin/workers/audio_thread.h"
#include "zl58_plugin/workers/cores.h"
#include "zl58_plugin/core/workers/seats.h"

namespace zl58_plugin::workers::budget {

// --- How many worker threads the machine affords ------------------------------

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

// --- Sharing them ---------------------------------------------------------------

// An engine's share of the machine's workers: written by the budget, read by
// the engine without a lock.
using Share = std::atomic<unsigned>;

// One engine of this process that wants workers.
struct SeatEntry {
  std::optional<unsigned> seat;  // the seat it holds, if any
  std::shared_ptr<Share> share;
};

// Where the budget takes its numbers from. The process's budget uses the
// machine's; tests give their own.
struct Policy {
  unsigned (*budget)(unsigned instances);  // the machine's total for that many instances
  unsigned (*cap)();                       // the most workers one instance may use
  std::optional<std::filesystem::path> (*dir)();  // the seats folder
  std::chrono::steady_clock::time_point (*now)();
  // Where the one line about a refused seats folder goes: standard error
  // when none.
  void (*report)(std::string_view line) = nullptr;
};

class Budget;

// An engine's registration with the budget; going away unregisters it,
// gives back its seat and reshares.
class Seat {
 public:
  Seat(Seat&& other) noexcept;
  Seat& operator=(Seat&& other) noexcept;
  Seat(const Seat&) = delete;
  Seat& operator=(const Seat&) = delete;
  ~Seat();

  const std::shared_ptr<Share>& share() const { return share_; }

 private:
  friend class Budget;
  Seat(Budget& budget, std::shared_ptr<Share> share) : budget_(&budget), share_(std::move(share)) {}

  Budget* budget_ = nullptr;
  std::shared_ptr<Share> share_;
};

// The process's budget of worker threads, shared by all its engines: the
// machine's total, given how many instances run here and in other processes
// (counted by their seats), is shared among this process's engines so that
// the shares of all processes add up to the total. Safe from any thread; the
// audio thread only reads the atomics (seated, most, left, shares).
class Budget {
 public:
  // Real-time workers count themselves in `group`.
  explicit Budget(Policy policy, zl58_rt::Group& group = audio_thread::process().workers)
      : policy_(policy), group_(&group) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // Running instances found by the last reshare: this process's engines
  // without a seat plus every seat held by anyone.
  unsigned seated() const { return seated_.load(std::memory_order_relaxed); }
  // The machine's total as matters stand.
  unsigned most() const;
  // What is left of the total after the workers this process's pools hold.
  unsigned left() const;
  // The most workers one instance may use.
  unsigned cap() const { return policy_.cap(); }
  // The group the real-time workers it gives out count themselves in.
  zl58_rt::Group& group() const { return *group_; }

  // The process's seat files, opened on the first call; none when the folder
  // is unknown or unsafe (the budget then counts this process only).
  seats::SeatFiles* files();

  // Registers an engine whose share the budget writes into `share`; takes a
  // seat for it when there are seat files.
  Seat sit(std::shared_ptr<Share> share);

  // Looks at the other processes again when the last look is at least half a
  // second old, and reshares when their seats changed. Called by the crews
  // off the audio thread.
  void refresh();

  // Takes up to `wanted` workers of what is left; gives how many it took.
  unsigned claim(unsigned wanted);
  // Returns `workers` taken with claim.
  void give_back(unsigned workers);

 private:
  friend class Seat;
  void leave(const std::shared_ptr<Share>& share);
  void look_and_reshare();  // under entries_mutex_
  void reshare();           // under entries_mutex_

  Policy policy_;
  zl58_rt::Group* group_;
  std::atomic<unsigned> claimed_{0};
  std::mutex entries_mutex_;
  std::vector<SeatEntry> entries_;
  std::atomic<unsigned> seated_{0};
  std::once_flag files_once_;
  std::unique_ptr<seats::SeatFiles> files_;
  std::atomic<std::uint64_t> others_{0};  // seats of other processes at the last look
  std::mutex looked_mutex_;
  std::optional<std::chrono::steady_clock::time_point> looked_;
};

// The process's budget (the machine's CPU counts, the user's seats folder),
// made on first use and kept for the life of the process. Engines draw on it
// unless given another.
Budget& process();

}  // namespace zl58_plugin::workers::budget
