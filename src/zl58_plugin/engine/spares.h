// Spare voices: for each slot a pair of full voices settled in the
// background for the settings in force, which the audio thread swaps into a
// slot that needs a fresh circuit, and the helper thread that makes them.
//
// The audio thread only ever tries the spares' locks; the helper and
// preparation take them, but never while settling a voice, and never a
// slot's playing-state lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/function_ref.h"
#include "wrenfold_rt/parker.h"
#include "zl58/voice.h"
#include "zl58_plugin/engine/clock.h"
#include "zl58_plugin/engine/locked.h"
#include "zl58_plugin/engine/playing.h"
#include "zl58_plugin/engine/voices.h"

namespace zl58_plugin::engine {

// How long settings must stand still before spares are settled for them, so
// that a knob being turned does not cost a settle per step.
inline constexpr std::chrono::milliseconds REST_DEBOUNCE{100};

// A periodic job of the helper thread, run on every pass after the spares
// are mended: gives true when it did work and wants the next pass at once,
// false to let the helper sleep.
using HelperJob = std::function<bool()>;

// How long the helper sleeps between passes when no one wakes it: `busy`
// while a spare is not yet made for the settings in force, `idle` otherwise.
struct HelperPacing {
  std::chrono::nanoseconds busy = std::chrono::milliseconds(20);
  std::chrono::nanoseconds idle = std::chrono::milliseconds(500);
};

// A rest request the spares are to be made for, and when it was asked for.
struct RestPending {
  RestRequest request;
  Clock::time_point since;

  bool operator==(const RestPending&) const = default;
};

// Spare i serves slot i.
struct Spare {
  std::optional<RestRequest> request;                        // what voice and twin are settled for
  std::unique_ptr<zl58::voice::Voice> voice;                  // voice i
  std::unique_ptr<zl58::voice::Voice> twin;                   // voice i + 10
  std::unique_ptr<std::array<zl58::voice::RestState, 2>> rests;  // voice's and twin's, for `request`
  std::unique_ptr<std::array<zl58::voice::Voice, 2>> fallback;  // prototype clones settled for the default panel
  bool ready = false;  // the audio thread may take it
};

struct Spares {
  Spares(VoiceMaker maker, Now now) : maker(maker), now(now) {}

  std::array<Locked<Spare>, SLOTS> spares;
  Locked<std::optional<RestPending>> pending;
  std::atomic<std::uint64_t> filled{0};  // one more for every spare settled for a request
  std::atomic<VoiceMaker> maker;
  std::atomic<Now> now;

  // Sets the pending request as if asked for REST_DEBOUNCE ago, so that the
  // spares are made for it at once (preparation).
  void configure(const RestRequest& request);
  // Audio thread: posts `request` unless an equal one is pending (which
  // keeps the time it was first asked). False when the lock was busy or
  // poisoned: ask again later.
  bool ask(const RestRequest& request);
  // The pending request, if any (none also when its lock is poisoned).
  std::optional<RestPending> pending_now();

  // Fills every spare now for the pending request (preparation), spare i
  // by spread's part i % parts: spread runs part(k) for every k below parts
  // and returns when all have ended.
  void make();
  void make(std::size_t parts, base::FunctionRef<void(std::size_t parts, base::FunctionRef<void(std::size_t)> part)> spread);
  // The helper's pass: every spare gets a fallback pair for the pending
  // rate, and a settled pair once the request has stood REST_DEBOUNCE.
  // Ends early, between spares, once `stop` is set.
  void mend(const std::atomic<bool>* stop = nullptr);
  // Gives spare `index` a fallback pair for `sample_rate` when it lacks one.
  void fill_fallback(std::size_t index, double sample_rate);
  // Gives spare `index` a pair settled for `from`'s request when it lacks
  // one; installs nothing if another request was posted meanwhile.
  void fill(std::size_t index, const RestPending& from);
  // Whether some spare is not ready with a pair settled for the pending
  // request.
  bool stale();
};

// What the helper thread shares with its engine.
struct HelperShared {
  // The helper sleeps on it. Shared on its own, so that whoever keeps it to
  // wake the helper keeps nothing else alive.
  std::shared_ptr<wrenfold_rt::Parker> parker = std::make_shared<wrenfold_rt::Parker>();
  Locked<std::vector<HelperJob>> jobs;
  std::atomic<bool> asleep{false};  // the helper is parked between passes
};

// The running helper thread "zl58-helper"; dropping it stops and joins the
// thread, waking it from its sleep.
class Helper {
 public:
  // Nothing when the thread cannot be started.
  static std::unique_ptr<Helper> start(std::shared_ptr<Spares> spares, std::shared_ptr<HelperShared> shared,
                                       HelperPacing pacing);
  ~Helper();
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

 private:
  Helper() = default;

  std::shared_ptr<HelperShared> shared_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

}  // namespace zl58_plugin::engine
