// MIDI expression: how pressure, timbre and pitch bend reach the sound.
//
// `Expressions` is the audio thread's record of what it has heard: per-note
// pressure, timbre and tuning on 16 channels, the zone-wide values of MPE
// member channels, the shared (non-member) pressure and timbre, the zone
// layout and how a timbre controller is measured. It turns what it hears into
// engine events, sending each note's combined expression only when it
// changed.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "plugin_framework/core/events.h"
#include "zl58_plugin/core/engine/event.h"
#include "zl58_plugin/core/midi/note_mask.h"

namespace zl58_plugin::midi::expression {

// How far pressure and timbre reach: into the modulation amount (-1..1) and
// into the filter cutoff (octaves, -4..4).
struct Reach {
  double pressure_mod = 0.0;
  double pressure_filter = 0.0;
  double timbre_mod = 0.0;
  double timbre_filter = 0.0;

  bool operator==(const Reach&) const = default;
};

// One note's (or the channel's) expression.
struct Expression {
  float pressure = 0.0f;  // 0..1
  float timbre = 0.0f;    // -1..1
  float bend = 0.0f;      // semitones, -96..96

  bool operator==(const Expression&) const = default;

  // Each component made finite (a non-finite one becomes 0), then clamped
  // to its range.
  static Expression bounded(float pressure, float timbre, float bend);
};

// `value` with a non-finite value made 0, then clamped to lo..hi.
float bounded(float value, float lo, float hi);

// Where a timbre controller rests: centred on 64, at 0, or wherever the note
// started.
enum class TimbreRest : std::uint8_t { Centred = 0, Absolute = 1, Relative = 2 };

// How MPE is read: the zone found from the messages, the lower zone always,
// or not at all.
enum class MpeMode : std::uint8_t { AUTO = 0, LOWER = 1, OFF = 2 };

// The mode of a stored code: 1 and 2 stand for themselves, anything else is
// AUTO.
MpeMode mpe_mode(std::uint8_t code);

// The rest of a stored code: 1 and 2 stand for themselves, anything else is
// centred.
TimbreRest timbre_rest(std::uint8_t code);

// A raw timbre `value` (0..1; below 0 when none was heard) as -1..1 under
// `rest`; `start` is the value it is relative to (below 0: none heard).
float measured(TimbreRest rest, float value, float start);

// Counts of expression messages heard, shared with other threads (which only
// read them).
struct Heard {
  std::atomic<std::uint32_t> per_note{0};  // per-note and member-channel messages
  std::atomic<std::uint32_t> shared{0};    // pressure and timbre of other channels
};

// Whatever takes the events: the engine (Engine::receiver), or a recorder in
// tests. A reference that must not outlive what it refers to.
class Receiver {
 public:
  // Calls `call(object, event)` for each event.
  Receiver(void* object, void (*call)(void*, const engine::Event&)) : object_(object), call_(call) {}

  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, Receiver> && std::is_invocable_v<F&, const engine::Event&>)
      Receiver(F& f)  // NOLINT(google-explicit-constructor): stands in for the callable
      : object_(&f), call_([](void* object, const engine::Event& e) { (*static_cast<F*>(object))(e); }) {}

  void operator()(const engine::Event& event) const { call_(object_, event); }

 private:
  void* object_;
  void (*call_)(void*, const engine::Event&);
};

class Expressions {
 public:
  static constexpr std::size_t CHANNELS = note_mask::CHANNELS;
  static constexpr std::size_t NOTES = note_mask::NOTES;
  // The member bend range a zone starts with and returns to when it is
  // configured, in semitones; the most a range can be set to.
  static constexpr float DEFAULT_RANGE = 48.0f;
  static constexpr float MAX_RANGE = 96.0f;
  // No registered parameter selected.
  static constexpr std::uint16_t NO_PARAMETER = 0x3FFF;

  using Table = std::array<std::array<float, NOTES>, CHANNELS>;

  // Nothing held, no zones, centred rest; counts into a record of its own.
  Expressions();
  // A boxed default whose counts go into `heard`.
  static std::unique_ptr<Expressions> counting(std::shared_ptr<Heard> heard);

  // One incoming event: updates the state and sends what changed. Note on
  // sends the note's expression (before the caller sends the note). True
  // when the event was consumed: pressure, pitch bend or controller 74 on an
  // MPE member channel, which speak for that channel's notes only.
  bool event(const plugin_framework::NoteEvent& event, Receiver to);
  // The bookkeeping of a note going on (held, its values reset, the
  // channel's timbre recorded as its start) and its expression sent when
  // changed; also for notes played inside the instrument.
  void start_note(std::size_t channel, std::size_t note, Receiver to);
  // A note going off: no longer held, its pressure gone.
  void end_note(std::size_t channel, std::size_t note);

  // A note's combined expression: its own values, on a member channel
  // joined by the channel's; the bend in semitones within -96..96.
  Expression of(std::size_t channel, std::size_t note) const;
  // The largest pressure among the notes of `mask` that are held (raised to
  // the channel pressure on member channels); 0 when there is none.
  float most_pressure(const note_mask::Channels& mask) const;
  // Sends the shared pressure and the measured shared timbre, each when it
  // changed since last sent.
  void tell_shared(Receiver to);

  // Channel and shared pressures and bends, note pressures and tunings, and
  // the record of what was sent of them, back to 0; timbres stay.
  void reset_controllers();
  // Every note let go; the notes' pressure, timbre, tuning and start values
  // forgotten.
  void release();

  // The MPE mode: 0 zones as configured, 1 every channel but the first a
  // member of one lower zone, 2 no members; other codes count as 0. A
  // change sends every held note's expression again.
  void set_mode(MpeMode mode, Receiver to);
  // A new timbre rest sends every held note's expression and the shared
  // timbre again.
  void set_rest(TimbreRest rest, Receiver to);

  // Channel k (0..15) is a member of the lower or upper MPE zone.
  bool lower_member(std::size_t channel) const;
  bool upper_member(std::size_t channel) const;
  bool member(std::size_t channel) const { return lower_member(channel) || upper_member(channel); }

  std::uint8_t mode() const { return mode_; }
  TimbreRest rest() const { return static_cast<TimbreRest>(rest_); }
  std::uint8_t lower_count() const { return lower_count_; }
  std::uint8_t upper_count() const { return upper_count_; }
  // Member bend range of the zone a member channel belongs to (the lower
  // zone's for any other channel), in semitones.
  float range(std::size_t channel) const;
  const note_mask::Channels& held() const { return held_; }
  const Heard& heard() const { return *heard_; }

 private:
  // Sends the note's expression when it differs from what was last sent
  // for its note number.
  void tell(std::size_t channel, std::size_t note, Receiver to);
  void tell_channel(std::size_t channel, Receiver to);
  void tell_held(Receiver to);
  // A data entry for the channel's selected registered parameter.
  void data_entry(std::size_t channel, std::uint8_t value, Receiver to);
  void count(std::atomic<std::uint32_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }
  static void fill(Table& table, float value);

  std::array<Expression, NOTES> sent_{};
  note_mask::Channels held_{};
  std::array<float, CHANNELS> channel_bend_{};                // -1..1
  std::array<float, CHANNELS> channel_pressure_{};            // 0..1
  std::array<float, CHANNELS> channel_timbre_{};              // 0..1; -1 unset
  std::array<std::uint16_t, CHANNELS> parameter_{};           // registered parameter number, 14 bits
  std::array<float, 2> range_{DEFAULT_RANGE, DEFAULT_RANGE};  // lower, upper zone
  float shared_pressure_ = 0.0f;
  float shared_timbre_ = -1.0f;
  float sent_pressure_ = 0.0f;
  float sent_timbre_ = 0.0f;
  std::shared_ptr<Heard> heard_;
  Table note_pressure_{};
  Table note_timbre_{};
  Table note_bend_{};            // semitones
  Table note_first_timbre_{};    // the note's own timbre at its start
  Table note_channel_timbre_{};  // the channel's timbre at the note's start
  float shared_start_ = -1.0f;   // the shared timbre when notes began
  std::uint8_t lower_count_ = 0;
  std::uint8_t upper_count_ = 0;
  std::uint8_t mode_ = 0;
  std::uint8_t rest_ = 0;
};

}  // namespace zl58_plugin::midi::expression
