// The two preset pads, PREVIOUS PRESET and NEXT PRESET, each of which can be
// bound to one MIDI note or controller, and the preset actions a press
// starts.
//
// A press arrives on the audio thread, which may not touch the preset
// library's files, text or locks, so the work is split: the audio thread
// pushes a request word (PresetActions::request); the "zl58-presets" thread
// (Preparer) reads the library and prepares the next preset's normalized
// values; the audio thread sets them at the start of a later block
// (PresetActions::apply); the preparer then renames the current preset and
// loads its AUTO GAIN curve.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/poison_mutex.h"
#include "plugin_framework/context.h"
#include "plugin_framework/param.h"
#include "wrenfold_queue/atomic_queue.h"
#include "wrenfold_rt/parker.h"
#include "zl58_plugin/params/params.h"
#include "zl58_plugin/params/smooth.h"
#include "zl58_plugin/presets/library.h"

namespace zl58_plugin::presets::pads {

inline constexpr std::size_t kPrevious = 0;  // PREVIOUS PRESET
inline constexpr std::size_t kNext = 1;      // NEXT PRESET

// A MIDI message a pad can be bound to.
struct Binding {
  enum class Kind : std::uint8_t { CONTROLLER = 0, NOTE = 1 };

  Kind kind = Kind::NOTE;
  std::uint8_t channel = 0;  // 0..15
  std::uint8_t number = 0;   // note or controller number, 0..127

  // Every note on channels 0..15 with a number below 128; a controller
  // likewise, except those that cannot be learned (0, 1, 6, 32, 38, 96 to
  // 101, 120 to 127).
  bool learnable() const;

  // The form stored in a pad: 1 + (kind << 11 | channel << 7 | number), the
  // three masked to 1, 4 and 7 bits; never 0 (0 is an empty pad).
  std::uint32_t code() const;
  // The binding of a code; none for 0 or a kind above 1.
  static std::optional<Binding> of_code(std::uint32_t code);

  // The binding as a 32-bit word: kind in bits 0..7, channel in 8..15,
  // number in 16..23. A kind of 2 stands for no binding.
  std::uint32_t word() const;
  static std::optional<Binding> of_word(std::uint32_t word);
  static constexpr std::uint32_t kAbsentWord = 2;

  // "CH 1 · NOTE 60", "CH 16 · CC 74": the channel counted from 1.
  std::string text() const;

  bool operator==(const Binding&) const = default;
};

// A controller value counts as pressed from 64/127 on (finite).
bool controller_pressed(float value);

// The pressed state of every note and controller of every channel, to find
// press edges: kept by the caller of Pads::incoming on the audio thread.
class PressState {
 public:
  // Records whether the message is now pressed; true when it was not before
  // (a press edge).
  bool edge(const Binding& binding, bool pressed);
  void clear() { pressed_.reset(); }
  // Forgets the notes only: controllers keep their positions.
  void clear_notes();

 private:
  // Controllers of the 16 channels first, then notes.
  static constexpr std::size_t NOTES = 16 * 128;
  std::bitset<2 * NOTES> pressed_;
};

// What an assignment did.
struct Assignment {
  bool moved = false;  // the binding was taken from the other pad
  std::size_t other = 0;
  std::size_t pad = 0;
  Binding binding;
  std::optional<Binding> replaced;  // none when the pad was empty or held this binding
};

class PresetActions;

// The two bindings, read lock-free by the audio thread, the learn
// handshake that captures a binding from incoming MIDI, and the preset rows
// to step through. Shared (std::shared_ptr) by the instrument, the editor
// and the preparer.
class Pads {
 public:
  Pads() = default;
  Pads(const Pads&) = delete;
  Pads& operator=(const Pads&) = delete;

  // From the settings file: disarms, and when `bindings` is given sets pad 0
  // to its first binding and pad 1 to its second (each when present and
  // learnable; pad 1 stays empty when it would repeat pad 0). Without
  // `bindings` the pads stay as they are.
  void set_all(const std::optional<std::array<std::optional<Binding>, 2>>& bindings);
  // Binds pad `pad`, taking the binding from the other pad when it holds
  // it. None for a pad index above 1 or a binding that cannot be learned.
  std::optional<Assignment> assign(std::size_t pad, const Binding& binding);
  // Empties pad `pad`; gives the binding it held. Another index changes
  // nothing.
  std::optional<Binding> remove(std::size_t pad);

  // The pad bound to `binding`, or none. Lock-free.
  std::optional<std::size_t> target(const Binding& binding) const;
  std::optional<Binding> binding(std::size_t pad) const;
  std::array<std::optional<Binding>, 2> bindings() const;
  // Bumped on every change of the bindings.
  std::uint32_t version() const { return version_.load(std::memory_order_acquire); }

  // Learning: arm a pad (the next learnable press edge is captured), then
  // poll for (pad, binding) and assign it.
  void arm(std::size_t pad);
  std::optional<std::pair<std::size_t, Binding>> poll();
  // The pad being learned + 1, or 0.
  std::uint32_t armed() const { return armed_.load(std::memory_order_acquire); }

  // Audio thread, lock-free: whether the pads take this MIDI event. While
  // armed the first press edge is captured; otherwise a press edge of a
  // bound message requests that pad's preset step from `actions` (when
  // given). Events of bound messages are taken either way.
  bool incoming(const Binding& binding, bool press_edge, PresetActions* actions);

  // The preset browser's rows, which pads step through once published.
  void publish_rows(std::vector<std::string> names);
  std::optional<std::vector<std::string>> rows() const;

 private:
  std::array<std::atomic<std::uint32_t>, 2> codes_{};
  base::PoisonMutex writer_;
  std::atomic<std::uint32_t> armed_{0};
  std::atomic<std::uint32_t> heard_{0};
  std::atomic<std::uint32_t> version_{0};
  mutable base::PoisonMutex rows_lock_;
  std::optional<std::vector<std::string>> rows_;
};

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
  static constexpr std::size_t kQueueWords = 64;
  static constexpr std::uint64_t kGenerationMask = (std::uint64_t{1} << 62) - 1;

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

  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire) & kGenerationMask; }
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
  wrenfold_queue::AtomicQueue queue_{kQueueWords};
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
