// The preset actions a pad's press starts.
//
// A press arrives on the audio thread, which may not touch the preset
// library's files, text or locks, so the work is split: the audio thread
// pushes a request word (PresetActions::request); the "zl58-presets" thread
// (Preparer) reads the library and prepares the next preset's normalized
// values; the audio thread sets them at the start of a later block
// (PresetActions::apply); the preparer then renames the current preset and
// loads its AUTO GAIN curve.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/poison_mutex.h"
#include "plugin_framework/core/context.h"
#include "plugin_framework/core/param.h"
#include "wrenfold_queue/atomic_queue.h"
#include "wrenfold_rt/parker.h"
#include "zl58_plugin/core/params/params.h"
#include "zl58_plugin/core/params/smooth.h"
#include "zl58_plugin/core/presets/library.h"
#include "zl58_plugin/core/presets/pads.h"

namespace zl58_plugin::presets::pads {

// Loads an AUTO GAIN curve of a preset (no sound key) into the instance's
// calibration; left empty, the parameter set's own (`drive_curve`).
using CurveLoad = std::function<void(const library::Curve& curve)>;

// A preset step prepared for the audio thread.
struct Action {
  std::string from;  // the current preset when prepared; empty for none
  std::string to;
  std::optional<library::Curve> curve;
};

// The requests of the pads, their preparation off the audio thread and
// their application at the start of a block. Shared (std::shared_ptr) by
// the instrument, the audio thread and the preparer.
class PresetActions {
 public:
  static constexpr std::size_t QUEUE_WORDS = 64;
  static constexpr std::uint64_t GENERATION_MASK = (std::uint64_t{1} << 62) - 1;

  enum class State : std::uint8_t { IDLE = 0, PREPARED = 1, APPLIED = 2 };

  // `pads` give the rows to step through (none: the whole library);
  // `load_curve` takes a stepped-to preset's AUTO GAIN curve.
  PresetActions(std::shared_ptr<params::Zl58Params> params, library::Library library, std::shared_ptr<Pads> pads,
                CurveLoad load_curve = {});
  PresetActions(const PresetActions&) = delete;
  PresetActions& operator=(const PresetActions&) = delete;

  // Whether these actions were built for that parameter set, so that
  // initialising again keeps them.
  bool is_for(const params::Zl58Params* params) const { return params == params_.get(); }

  // Audio thread: queues a step of pad `pad` (0 previous, 1 next). A full
  // queue, or another producer pushing at this moment, drops it.
  void request(std::size_t pad);
  // Preparer thread: finishes an applied action, then prepares the next
  // request. Gives whether an action was prepared.
  bool prepare();
  // Audio thread, start of every block: sets a prepared action's values
  // through `context` and hands the action back for its follow-up. No lock,
  // no allocation.
  void apply(plugin_framework::ProcessContext& context);
  // Drops every pending request and prepared action: requests queued and
  // actions prepared before this call are neither applied nor followed up.
  // Called on a host reset and on initialising again. Any thread; lock-free.
  void cancel();

  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire) & GENERATION_MASK; }
  State state() const { return static_cast<State>(state_.load(std::memory_order_acquire)); }

 private:
  friend class Preparer;

  struct Target {
    const plugin_framework::Param* param = nullptr;
    std::string_view id;
    float value = 0.0f;  // prepared normalized value; NaN leaves the parameter alone
  };

  void finish();
  std::optional<std::uint64_t> next_request();
  void wake();

  std::shared_ptr<params::Zl58Params> params_;
  library::Library library_;
  std::shared_ptr<Pads> pads_;
  CurveLoad load_curve_;
  std::optional<params::smooth::Params> smoothed_;
  std::vector<Target> targets_;
  wrenfold_queue::AtomicQueue queue_{QUEUE_WORDS};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> prepared_generation_{0};
  base::PoisonMutex slot_lock_;
  std::optional<Action> slot_;
  wrenfold_rt::Parker parker_;           // the preparer's wake-up
  std::atomic<bool> has_preparer_{false};  // a preparer thread was started
  std::atomic<std::uint8_t> state_{0};
};

// The "zl58-presets" thread: prepares and finishes actions, sleeping up to
// 500 ms between requests. Dropping it stops and joins the thread.
class Preparer {
 public:
  Preparer() = default;
  Preparer(Preparer&& other) noexcept;
  Preparer& operator=(Preparer&& other) noexcept;
  ~Preparer();

  // Starts the thread for `actions`; an empty Preparer when the thread
  // cannot be started or the actions already have one (two preparers
  // would write the same prepared values).
  static Preparer start(std::shared_ptr<PresetActions> actions);

  bool running() const { return thread_.joinable(); }

 private:
  void stop();

  std::shared_ptr<PresetActions> actions_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

}  // namespace zl58_plugin::presets::pads
