// Offline voices rendered ahead of the mix: the threads, and the engine's
// side of them.
#include "zl58_plugin/engine/ahead.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/poison_mutex.h"
#include "wrenfold_rt/backoff.h"
#include "wrenfold_rt/flush.h"
#include "wrenfold_rt/sys.h"

namespace zl58_plugin::engine {

// --- The threads ------------------------------------------------------------------

bool AheadChain::has_work() const {
  if (halted.load(std::memory_order_acquire)) return false;
  const std::uint64_t done = produced.load(std::memory_order_seq_cst);
  // The second test keeps the ring from overrunning: with 10 chunks consumed and 42 produced,
  // chunk 42 would land on place 42 % 32 = 10, which the mix has yet to read.
  return done < committed.load(std::memory_order_seq_cst) && done - consumed.load(std::memory_order_acquire) < DEPTH;
}

std::unique_ptr<Ahead> Ahead::start(const std::vector<std::shared_ptr<Locked<Playing>>>& slots, std::size_t group,
                                    unsigned workers) {
  std::unique_ptr<Ahead> ahead(new Ahead);
  // A group of 0 would never advance the loop below.
  group = std::max<std::size_t>(group, 1);
  for (std::size_t first = 0; first < slots.size(); first += group) {
    auto chain = std::make_unique<AheadChain>();
    // The last group may be smaller: 10 slots in groups of 4 give 4, 4 and 2.
    for (std::size_t i = first; i < std::min(first + group, slots.size()); ++i) {
      chain->slots.push_back(i);
      chain->states.push_back(slots[i]);
    }
    chain->ring.resize(AheadChain::DEPTH * chain->slots.size());
    ahead->chains_.push_back(std::move(chain));
  }
  // Made in full before the first thread starts, since each thread parks on its own entry.
  ahead->parkers_ = std::make_unique<wrenfold_rt::Parker[]>(workers);
  ahead->threads_.reserve(workers);
  for (unsigned k = 0; k < workers; ++k) {
    try {
      ahead->threads_.emplace_back(&Ahead::work, ahead.get(), k);
    } catch (const std::system_error&) {
      return nullptr;  // the started ones are joined
    }
  }
  return ahead;
}

Ahead::~Ahead() {
  // Set before the unparks, so that a woken thread finds it and leaves its loop.
  stop_.store(true, std::memory_order_seq_cst);
  for (std::size_t k = 0; k < threads_.size(); ++k) {
    parkers_[k].unpark();
    threads_[k].join();
  }
}

void Ahead::commit(AheadChain& chain, std::uint64_t count) {
  // Only the engine's thread writes this counter, so a load and a store are enough.
  chain.committed.store(chain.committed.load(std::memory_order_relaxed) + count, std::memory_order_seq_cst);
}

void Ahead::wake() {
  // A worker raises `parked_` and then looks for work, while the engine commits and then reads
  // `parked_`. In this sequentially consistent order at least one sees the other, provided that
  // wake() comes after commit().
  if (parked_.load(std::memory_order_seq_cst) == 0) return;
  for (std::size_t k = 0; k < threads_.size(); ++k) parkers_[k].unpark();
}

bool Ahead::any_work() const {
  return std::any_of(chains_.begin(), chains_.end(), [](const auto& chain) { return chain->has_work(); });
}

bool Ahead::take(std::size_t first, std::size_t most) {
  const std::size_t n = chains_.size();
  for (std::size_t k = 0; k < n; ++k) {
    AheadChain& chain = *chains_[(first + k) % n];
    if (!chain.has_work()) continue;
    bool free = false;
    // Whoever loses the race tries the next group instead of waiting.
    if (!chain.taken.compare_exchange_strong(free, true, std::memory_order_acq_rel)) continue;
    render(chain, most);
    // The release hands the group's state to the next taker, which is why render() may read
    // `produced` relaxed.
    chain.taken.store(false, std::memory_order_release);
    return true;
  }
  return false;
}

void Ahead::render(AheadChain& chain, std::size_t most) {
  for (std::size_t done = 0; done < most && chain.has_work(); ++done) {
    const std::uint64_t index = chain.produced.load(std::memory_order_relaxed);
    // The samples must not depend on which thread renders, and this one may still have another
    // mode set.
    if (wrenfold_rt::flush_mode() != chain.flush) wrenfold_rt::set_flush_mode(chain.flush);
    bool broke = false;
    try {
      // Held for the whole chunk and declared inside the try, so an exception unwinds through the
      // guards before the catch runs.
      std::array<std::optional<base::PoisonMutex::Guard>, SLOTS> guards;
      std::array<Playing*, SLOTS> values{};
      for (std::size_t k = 0; k < chain.count; ++k) {
        guards[k].emplace(chain.states[chain.members[k]]->mutex);
        values[k] = &chain.states[chain.members[k]]->value;
      }
      const std::span<const double> input(chain.input.data(), chain.frames);
      if (chain.count == 1) {
        values[0]->play(chain.frames, input, chain.rate, chain.mix);
      } else {
        Playing::play_group(std::span<Playing* const>(values.data(), chain.count), chain.frames, input, chain.rate,
                            chain.mix);
      }
      for (std::size_t k = 0; k < chain.count; ++k) {
        const Playing& playing = *values[k];
        AheadOut& out = chain.out(index, chain.members[k]);
        // Copied out while locked, because the voice's own buffers are written again by the next
        // chunk.
        std::copy_n(playing.left.begin(), chain.frames, out.left.begin());
        std::copy_n(playing.right.begin(), chain.frames, out.right.begin());
        out.peak = playing.peak;
        out.rendered = !guards[k]->poisoned();
        // A key let go may fall silent: the engine's thread then decides
        // at the block's end whether it still sounds.
        broke = broke || playing.broken || !out.rendered || (!playing.gate && playing.peak < SILENT);
      }
    } catch (...) {
      // The render failed; its locks are poisoned now.
      for (std::size_t k = 0; k < chain.count; ++k) chain.out(index, chain.members[k]).rendered = false;
      broke = true;
    }
    // A broken voice gets a new circuit from the engine's thread before it
    // renders again, and a silent one may stop.
    if (broke) chain.halted.store(true, std::memory_order_seq_cst);
    // Stored last: it publishes the ring entries, and whoever sees the chunk counted also sees
    // `halted`. A failed chunk counts too, so wait_for() does not hang on it.
    chain.produced.store(index + 1, std::memory_order_seq_cst);
    if (owner_waiting_.load(std::memory_order_seq_cst)) owner_.unpark();
  }
}

void Ahead::work(unsigned index) {
  using namespace std::chrono_literals;
  constexpr auto SPIN = 50us;         // the next chunk is handed over soon
  constexpr auto PARK_BOUND = 100ms;  // a parked thread looks again at least this often
  wrenfold_rt::sys::name_this_thread("zl58-voices-" + std::to_string(index));
  std::size_t first = index;
  auto idle_since = std::chrono::steady_clock::now();
  for (std::uint32_t spin = 1; !stop_.load(std::memory_order_relaxed); ++spin) {
    if (take(first, AheadChain::DEPTH)) {
      // Moving on by one group spreads the threads instead of having them contend for the same
      // one.
      first = (first + 1) % chains_.size();
      idle_since = std::chrono::steady_clock::now();
      continue;
    }
    wrenfold_rt::spin_hint();
    // The clock is read only on every 64th pass, to keep the spin cheap.
    if (spin % 64 != 0 || std::chrono::steady_clock::now() - idle_since < SPIN) continue;
    parked_.fetch_add(1, std::memory_order_seq_cst);
    // The second look, after `parked_` was raised, catches a commit whose wake() still read 0.
    if (!any_work() && !stop_.load(std::memory_order_seq_cst)) parkers_[index].park_for(PARK_BOUND);
    parked_.fetch_sub(1, std::memory_order_seq_cst);
    idle_since = std::chrono::steady_clock::now();
  }
}

void Ahead::wait_for(std::size_t group, std::uint64_t index) {
  using namespace std::chrono_literals;
  const AheadChain& chain = *chains_[group];
  for (std::uint32_t probe = 1;; ++probe) {
    // Chunk `index` must have been committed beforehand, as nothing else ends this loop.
    if (chain.produced.load(std::memory_order_acquire) > index) return;
    // One chunk at a time, the awaited group's first, so that this thread
    // is back for the mix soon.
    if (take(group, 1)) continue;
    // The first 255 probes spin; from then on each fruitless one sleeps for at most 200 us.
    if (probe < 256) {
      wrenfold_rt::spin_hint();
      continue;
    }
    owner_waiting_.store(true, std::memory_order_seq_cst);
    // Checked again after the flag is up: render() stores `produced` before it reads the flag, so
    // either this sees the chunk or render() unparks.
    if (chain.produced.load(std::memory_order_seq_cst) <= index) owner_.park_for(200us);
    owner_waiting_.store(false, std::memory_order_relaxed);
  }
}

}  // namespace zl58_plugin::engine
