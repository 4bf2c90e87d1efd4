/*
 * Keeps a spare pair of voices per slot made ahead of need, on a thread of its own. ask or
 * configure posts a request to `pending`; mend or make copies it out and takes each spare through
 * fill_fallback, then fill. Both build with no lock held, then lock `pending` before the spare,
 * check that the work is still wanted and swap it in. The helper repeats mend and its jobs, and
 * parks when no job wants another pass.
 */
#include "zl58_plugin/engine/spares.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "wrenfold_rt/sys.h"

namespace zl58_plugin::engine {
namespace {

using zl58::voice::Voice;

// Voice `index` settled for request `q`: the slot's character moves the
// panel's toleranced knobs as voice_panel will, so that taking the voice
// into the slot changes nothing.
Voice spare_voice(VoiceMaker maker, const RestRequest& q, std::uint64_t index) {
  const double depth = entropy_depth(q.entropy);
  if (depth > 0.0) {
    const character::Character character(voice_seed(q.seed, index), index, 2, 10);
    return maker(q.seed, index, entropy_panel(q.panel, character, depth), q.sample_rate);
  }
  return maker(q.seed, index, q.panel, q.sample_rate);
}

bool settled_for(const Spare& spare, const RestRequest& q) { return spare.ready && spare.request == q; }

// One voice answers for the pair, since fill_fallback makes both at one rate. A spare that is not
// ready counts as having none, as its voices may have come out of a slot.
bool has_fallback(const Spare& spare, double sample_rate) {
  return spare.ready && spare.fallback != nullptr && (*spare.fallback)[0].rate() == sample_rate;
}

}  // namespace

// --- Spares ------------------------------------------------------------------

void Spares::configure(const RestRequest& request) {
  const auto guard = pending.mutex.lock();
  if (guard.poisoned()) return;
  // Backdating lets mend's wait pass at once: posted at 500 ms, the request counts from 400, and
  // 500 - 400 reaches the 100 of REST_DEBOUNCE.
  pending.value = RestPending{request, now.load()() - REST_DEBOUNCE};
}

bool Spares::ask(const RestRequest& request) {
  const auto guard = pending.mutex.try_lock();
  if (!guard.usable()) return false;
  if (!pending.value || !(pending.value->request == request)) pending.value = RestPending{request, now.load()()};
  return true;
}

std::optional<RestPending> Spares::pending_now() {
  const auto guard = pending.mutex.lock();
  if (guard.poisoned()) return std::nullopt;
  return pending.value;
}

void Spares::make() {
  make(1, [](std::size_t, base::FunctionRef<void(std::size_t)> part) { part(0); });
}

void Spares::make(std::size_t parts,
                  base::FunctionRef<void(std::size_t parts, base::FunctionRef<void(std::size_t)> part)> spread) {
  const std::optional<RestPending> from = pending_now();
  if (!from) return;
  // Each spare is its own: under its own lock, from the same request.
  parts = std::clamp<std::size_t>(parts, 1, SLOTS);
  // Part k takes every parts-th spare from k on, so no two parts share one: with 3 parts, part 1
  // fills 1, 4, 7 and so on below SLOTS. The parts refer to `from` on this stack, so spread must
  // not return before they end.
  spread(parts, [&](std::size_t k) {
    for (std::size_t i = k; i < SLOTS; i += parts) {
      // Fallback first: when it installs, it replaces voice and twin and drops the request, which
      // would undo a pair fill had just settled.
      fill_fallback(i, from->request.sample_rate);
      fill(i, *from);
    }
  });
}

void Spares::mend(const std::atomic<bool>* stop) {
  const std::optional<RestPending> from = pending_now();
  if (!from) return;
  // Only the settled pair waits for this; a fallback depends on the rate alone.
  const bool stood = now.load()() - from->since >= REST_DEBOUNCE;
  for (std::size_t i = 0; i < SLOTS; ++i) {
    // A spare costs two settles: shutting down waits for one at most.
    if (stop != nullptr && stop->load()) return;
    fill_fallback(i, from->request.sample_rate);
    if (stood) fill(i, *from);
  }
}

void Spares::fill_fallback(std::size_t index, double sample_rate) {
  Locked<Spare>& spare = spares[index];
  {
    const auto guard = spare.mutex.lock();
    if (guard.poisoned() || has_fallback(spare.value, sample_rate)) return;
  }
  auto pair = std::make_unique<std::array<Voice, 2>>(std::array{prototype(sample_rate), prototype(sample_rate)});
  auto voice = std::make_unique<Voice>(prototype(sample_rate));
  auto twin = std::make_unique<Voice>(prototype(sample_rate));
  {
    // Held through the swap, so that ask and configure cannot change the request between check and
    // install. Taking a spare's lock before this one elsewhere could deadlock.
    const auto pending_guard = pending.mutex.lock();
    if (pending_guard.poisoned() || !pending.value || pending.value->request.sample_rate != sample_rate) return;
    const auto guard = spare.mutex.lock();
    if (guard.poisoned() || has_fallback(spare.value, sample_rate)) return;
    Spare& s = spare.value;
    std::swap(s.fallback, pair);
    std::swap(s.voice, voice);
    std::swap(s.twin, twin);
    // voice and twin are prototypes now, so fill must still find work here.
    s.request.reset();
    s.ready = true;
  }
  // What was swapped out goes here, outside the locks.
}

void Spares::fill(std::size_t index, const RestPending& from) {
  Locked<Spare>& spare = spares[index];
  {
    const auto guard = spare.mutex.lock();
    if (guard.poisoned() || settled_for(spare.value, from.request)) return;
  }
  const VoiceMaker make = maker.load();
  auto voice = std::make_unique<Voice>(spare_voice(make, from.request, index));
  auto twin = std::make_unique<Voice>(spare_voice(make, from.request, index + SLOTS));
  auto rests = std::make_unique<std::array<zl58::voice::RestState, 2>>(
      std::array{voice->rest_state(), twin->rest_state()});
  {
    const auto pending_guard = pending.mutex.lock();
    // Settings changed while these were settled: the next pass makes the
    // voices for the new ones.
    if (pending_guard.poisoned() || pending.value != from) return;
    const auto guard = spare.mutex.lock();
    if (guard.poisoned() || settled_for(spare.value, from.request)) return;
    Spare& s = spare.value;
    std::swap(s.voice, voice);
    std::swap(s.twin, twin);
    std::swap(s.rests, rests);
    s.request = from.request;
    s.ready = true;
    filled.fetch_add(1, std::memory_order_release);
  }
}

bool Spares::stale() {
  const std::optional<RestPending> from = pending_now();
  if (!from) return false;
  for (Locked<Spare>& spare : spares) {
    const auto guard = spare.mutex.lock();
    // A poisoned spare can no longer be filled; calling it stale would hold the helper at its busy
    // pace for good.
    if (guard.poisoned()) continue;
    if (!settled_for(spare.value, from->request)) return true;
  }
  return false;
}

// --- The helper thread -----------------------------------------------------------

std::unique_ptr<Helper> Helper::start(std::shared_ptr<Spares> spares, std::shared_ptr<HelperShared> shared,
                                      HelperPacing pacing) {
  std::unique_ptr<Helper> helper(new Helper());
  helper->shared_ = shared;
  helper->stop_ = std::make_shared<std::atomic<bool>>(false);
  try {
    helper->thread_ = std::thread([spares = std::move(spares), shared = std::move(shared), stop = helper->stop_,
                                   pacing] {
      wrenfold_rt::sys::name_this_thread("zl58-helper");
      // A job that fails ends the helper (its lock marked poisoned); the
      // engine plays on with the spares it has.
      try {
        while (!stop->load()) {
          spares->mend(stop.get());
          bool again = false;
          {
            const auto guard = shared->jobs.mutex.lock();
            if (!guard.poisoned()) {
              // |= does not short-circuit: a job still runs when an earlier one has asked for
              // another pass.
              for (const HelperJob& job : shared->jobs.value) again |= job();
            }
          }
          if (again || stop->load()) continue;
          // A request still waiting out its debounce is stale, so by default the helper looks
          // again after 20 ms, not 500.
          const auto pause = spares->stale() ? pacing.busy : pacing.idle;
          shared->asleep.store(true, std::memory_order_release);
          shared->parker->park_for(pause);
          shared->asleep.store(false, std::memory_order_release);
        }
      } catch (...) {
      }
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return helper;
}

Helper::~Helper() {
  // Set before the wake, so that the woken thread finds it when it tests the loop again.
  stop_->store(true);
  shared_->parker->unpark();
  thread_.join();
}

}  // namespace zl58_plugin::engine
