// The engine's side of the voices rendered ahead of the mix (offline): the
// groups started, the promise checked, the chunks handed over and mixed.
#include "zl58_plugin/engine/engine.h"

#include <algorithm>
#include <cstdint>

#include "wrenfold_rt/flush.h"
#include "zl58_plugin/engine/ahead.h"

namespace zl58_plugin::engine {

unsigned Engine::start_ahead(unsigned workers) {
  ahead_.reset();
  if (workers == 0 || slots_.empty() || !(controls_.poly || controls_.unison)) return 0;
  const std::size_t group = offline_group(controls_, std::size_t{workers} + 1);
  // Threads beyond the groups that can sound at once would find nothing.
  const std::size_t groups = (voices() + group - 1) / group;
  const auto used = static_cast<unsigned>(std::min<std::size_t>(workers, groups - 1));
  if (used == 0) return 0;
  std::vector<std::shared_ptr<Locked<Playing>>> states;
  states.reserve(slots_.size());
  for (const Slot& slot : slots_) states.push_back(slot.playing);
  ahead_ = Ahead::start(states, group, used);
  return ahead_ ? ahead_->workers() : 0;
}

std::uint64_t Engine::ahead_chunks() const { return ahead_ ? ahead_->ahead_chunks() : 0; }

bool Engine::steady(const AheadChain& chain) const {
  if (helper_ || pool_ || quality_switching() || !controls_.enabled || silencing_ || released_) return false;
  // Expression that moves the wheel gives a voice its own panel at any chunk.
  if (controls_.reach.pressure_mod != 0.0 || controls_.reach.timbre_mod != 0.0) return false;
  if (spares_->filled.load(std::memory_order_acquire) != rests_seen_) return false;
  std::size_t k = 0;
  for (std::size_t m = 0; m < chain.slots.size(); ++m) {
    const Slot& slot = slots_[chain.slots[m]];
    if (!slot.active) continue;
    // Every sounding member rendered this chunk; one whose key is up was
    // heard in it, so that it cannot stop before the next.
    if (k >= chain.count || chain.members[k] != m || !chain.last(m).rendered) return false;
    ++k;
    if ((!slot.gate && slot.quiet != 0) || slot.fading || slot.restart || slot.fresh) return false;
    const auto guard = slot.playing->mutex.try_lock();
    if (!guard.usable()) return false;
    const Playing& p = slot.playing->value;
    if (p.release || p.broken || p.panel_wanted || p.run.renew || p.restart || p.stamp != slot.stamp ||
        p.panel_generation != panel_generation_) {
      return false;
    }
  }
  return k > 0 && k == chain.count;
}

void Engine::run_ahead(std::size_t frames, const Mix& mix) {
  Ahead& ahead = *ahead_;
  const std::span<const double> input(input_.data(), frames);
  const std::uint32_t flush = wrenfold_rt::flush_mode();
  // A chunk the promise covers: whole, silent in, before its end.
  const auto covered = [&](std::uint64_t position) { return position + CHUNK <= steady_until_; };
  const bool promised = frames == CHUNK && covered(position_) &&
                        std::all_of(input.begin(), input.end(), [](double x) { return x == 0.0; });

  // The groups that cannot render on their own get this chunk handed over.
  for (const auto& owned : ahead.chains()) {
    AheadChain& chain = *owned;
    if (chain.ahead) {
      // A member whose key is up stops rendering ahead once it is silent,
      // so none can have stopped sounding.
      const bool sounding = std::all_of(chain.members.begin(), chain.members.begin() + static_cast<std::ptrdiff_t>(chain.count),
                                        [&](std::size_t m) { return slots_[chain.slots[m]].active; });
      if (!promised || chain.changes != changes_ || !sounding) ahead_broken_ = true;
      continue;
    }
    chain.count = 0;
    for (std::size_t m = 0; m < chain.slots.size(); ++m) {
      Slot& slot = slots_[chain.slots[m]];
      if (!slot.active) continue;
      const auto guard = slot.playing->mutex.try_lock();
      if (!guard.usable()) {
        slot.quiet = 0;  // as run<> skips it
        continue;
      }
      hand_over(chain.slots[m], slot.playing->value, mix);
      chain.members[chain.count++] = m;
    }
    if (chain.count == 0) continue;
    chain.frames = frames;
    std::copy(input.begin(), input.end(), chain.input.begin());
    chain.mix = mix;
    chain.rate = sample_rate_;
    chain.flush = flush;
    ahead.commit(chain, 1);
  }
  ahead.wake();

  // The mix takes every chunk in the slots' order.
  std::fill_n(sum_left_.begin(), frames, 0.0);
  std::fill_n(sum_right_.begin(), frames, 0.0);
  for (std::size_t c = 0; c < ahead.chains().size(); ++c) {
    AheadChain& chain = *ahead.chains()[c];
    if (chain.count == 0) continue;
    const std::uint64_t index = chain.consumed.load(std::memory_order_relaxed);
    ahead.wait_for(c, index);
    for (std::size_t k = 0; k < chain.count; ++k) {
      const std::size_t m = chain.members[k];
      const AheadOut& out = chain.out(index, m);
      Slot& slot = slots_[chain.slots[m]];
      if (out.rendered) {
        take_back(slot, true, frames, out.left.data(), out.right.data(), out.peak);
      } else {
        take_back(slot, false, frames, nullptr, nullptr, 0.0);
      }
    }
    if (chain.ahead) ahead.count_ahead();
    chain.consumed.store(index + 1, std::memory_order_release);
  }

  // Who renders on its own from the next chunk on, and how far.
  const std::uint64_t next = position_ + frames;
  for (const auto& owned : ahead.chains()) {
    AheadChain& chain = *owned;
    const std::uint64_t consumed = chain.consumed.load(std::memory_order_relaxed);
    if (chain.halted.load(std::memory_order_acquire) && consumed == chain.produced.load(std::memory_order_acquire)) {
      // Back to the engine's thread: nothing more renders (committed
      // first, then the halt lifted).
      chain.committed.store(consumed, std::memory_order_seq_cst);
      chain.halted.store(false, std::memory_order_seq_cst);
      chain.ahead = false;
      continue;
    }
    if (!chain.ahead && !(chain.count > 0 && promised && covered(next) && steady(chain))) continue;
    if (!chain.ahead) {
      chain.ahead = true;
      chain.changes = changes_;
      chain.frames = CHUNK;
      chain.input.fill(0.0);
    }
    // As far as the promise and the ring allow, in steps of a quarter ring.
    const std::uint64_t allowed = next <= steady_until_ ? (steady_until_ - next) / CHUNK : 0;
    const std::uint64_t target = consumed + std::min<std::uint64_t>(allowed, AheadChain::DEPTH);
    const std::uint64_t committed = chain.committed.load(std::memory_order_relaxed);
    if (target > committed && (target - committed >= AheadChain::DEPTH / 4 || target == consumed + allowed)) {
      ahead.commit(chain, target - committed);
    }
    if (chain.committed.load(std::memory_order_relaxed) == consumed) chain.ahead = false;  // the promise ends here
  }
  ahead.wake();
}

}  // namespace zl58_plugin::engine
