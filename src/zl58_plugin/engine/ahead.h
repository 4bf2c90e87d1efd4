// Offline voices rendered ahead of the mix. The slots are split into groups
// (their voices side by side in lanes), and each group renders on whichever
// thread is free. A chunk the engine's thread has to set up first (a note
// starts, a key is let go, the render has promised nothing) is handed over
// one at a time; while the render promises that nothing changes, a group
// of sounding slots renders on its own up to DEPTH chunks before the mix
// takes them (one whose key is up until it falls silent), so that no
// thread waits at every chunk for the slowest one, and the fastest threads
// take more. The mix takes every chunk in the slots' order,
// so the samples are those of the engine's own thread alone.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "wrenfold_rt/parker.h"
#include "zl58_plugin/core/engine/controls.h"
#include "zl58_plugin/engine/locked.h"
#include "zl58_plugin/engine/playing.h"

namespace zl58_plugin::engine {

// One member's chunk as a group rendered it.
struct AheadOut {
  std::array<double, CHUNK> left{}, right{};
  double peak = 0.0;
  bool rendered = false;
};

// A group of slots that render together, and the chunks it has rendered.
// What a chunk renders (members, frames, input, mix) is written by the
// engine's thread only while nothing is handed over, then published by
// `committed`.
struct AheadChain {
  static constexpr std::size_t DEPTH = 32;  // chunks rendered before the mix takes them

  std::vector<std::size_t> slots;  // the engine's slot indices, in order
  std::vector<std::shared_ptr<Locked<Playing>>> states;
  std::vector<AheadOut> ring;  // DEPTH chunks of every slot

  // The members that render (places in `slots`), and how.
  std::array<std::size_t, SLOTS> members{};
  std::size_t count = 0;
  std::size_t frames = 0;
  std::array<double, CHUNK> input{};
  Mix mix;
  double rate = 0.0;
  std::uint32_t flush = 0;  // the engine thread's flush mode

  // Chunks handed over, rendered and taken by the mix, counted from the
  // start; only the thread that took the group renders.
  std::atomic<std::uint64_t> committed{0}, produced{0}, consumed{0};
  std::atomic<bool> taken{false};
  // A member broke (or failed) at its last chunk: nothing more renders
  // until the engine's thread has taken it back.
  std::atomic<bool> halted{false};

  // The engine's thread only: rendering on its own, and the engine's count
  // of changes when it began.
  bool ahead = false;
  std::uint64_t changes = 0;

  AheadOut& out(std::uint64_t chunk, std::size_t member) { return ring[(chunk % DEPTH) * slots.size() + member]; }
  // The member's chunk the mix took last (the engine's thread).
  const AheadOut& last(std::size_t member) const {
    const std::uint64_t chunk = consumed.load(std::memory_order_relaxed) + DEPTH - 1;
    return ring[(chunk % DEPTH) * slots.size() + member];
  }
  // Whether the group has a chunk to render now.
  bool has_work() const;
};

class Ahead {
 public:
  // `slots` split into groups of `group` (at least 1), `workers` threads
  // "zl58-voices-<n>" beside the engine's thread. Gives none when a thread
  // cannot be started.
  static std::unique_ptr<Ahead> start(const std::vector<std::shared_ptr<Locked<Playing>>>& slots, std::size_t group,
                                      unsigned workers);
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;
  // Stops and joins the threads.
  ~Ahead();

  std::span<const std::unique_ptr<AheadChain>> chains() const { return chains_; }
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }
  std::uint64_t ahead_chunks() const { return ahead_chunks_.load(std::memory_order_relaxed); }

  // Publishes `count` more chunks of `chain` (the engine's thread).
  void commit(AheadChain& chain, std::uint64_t count);
  // Wakes sleeping threads for what was committed.
  void wake();
  // Until group `group` has rendered chunk `index`, this thread renders
  // what it can take itself.
  void wait_for(std::size_t group, std::uint64_t index);
  // Counts a chunk rendered ahead.
  void count_ahead() { ahead_chunks_.fetch_add(1, std::memory_order_relaxed); }

 private:
  Ahead() = default;
  void work(unsigned index);
  // Takes a group with work from `first` on and renders up to `most`
  // chunks of it; false when none could be taken.
  bool take(std::size_t first, std::size_t most);
  // Renders `chain`'s chunks, at most `most`, while it may.
  void render(AheadChain& chain, std::size_t most);
  bool any_work() const;

  std::vector<std::unique_ptr<AheadChain>> chains_;
  std::vector<std::thread> threads_;
  std::unique_ptr<wrenfold_rt::Parker[]> parkers_;
  wrenfold_rt::Parker owner_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> parked_{0};
  std::atomic<bool> owner_waiting_{false};
  std::atomic<std::uint64_t> ahead_chunks_{0};
};

}  // namespace zl58_plugin::engine
