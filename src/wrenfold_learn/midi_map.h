// MIDI learn: controllers (a channel and a controller number) bound to the
// learnable targets of an instrument, a target named by its row in a table.
//
// Three threads share one map. The audio thread looks every incoming
// controller up without a lock (one atomic byte per channel and controller).
// The editor arms learning for a target, polls for the controller the audio
// thread heard, and assigns or removes bindings; the host's main thread saves
// and restores the bindings. Writers of the bindings are serialised by one
// mutex.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "plugin_framework/core/params.h"

namespace wrenfold_learn {

// What kind of control a learnable target is (for the editor's menus).
inline constexpr std::uint64_t CONTINUOUS = 0;  // a knob
inline constexpr std::uint64_t STEPPED = 1;     // a selector or a count with a few positions
inline constexpr std::uint64_t SWITCH = 2;      // two positions

// One row of a table of learnable targets.
struct Learnable {
  std::string_view id;     // the parameter id the target is saved under
  std::string_view label;  // what the editor shows
  std::uint64_t kind = CONTINUOUS;

  bool operator==(const Learnable&) const = default;
};

using Table = std::span<const Learnable>;

// Two tables are the same when every row's id, label and kind are equal, in
// order.
bool same_table(Table a, Table b);

// The position of the first row whose id is `id`.
std::optional<std::size_t> index(Table table, std::string_view id);

// Why a controller number cannot be learned ("bank select", "data entry",
// ...); none for a learnable number. Numbers of 128 and above are "not a
// control change".
std::optional<std::string_view> reserved(unsigned number);

// A controller on a channel.
struct Cc {
  std::uint8_t channel = 0;  // 0..15
  std::uint8_t cc = 0;       // 0..127

  // channel × 128 + number (channel masked to 4 bits, number to 7).
  std::size_t slot() const { return static_cast<std::size_t>(channel & 0x0f) * 128 + (cc & 0x7f); }
  static Cc of_slot(std::size_t slot) {
    return Cc{static_cast<std::uint8_t>(slot / 128), static_cast<std::uint8_t>(slot % 128)};
  }
  // "CH 1 · CC 74": the channel counted from 1.
  std::string text() const;
  // Channel below 16, number below 128 and not reserved.
  static bool learnable(unsigned channel, unsigned number);

  bool operator==(const Cc&) const = default;
};

// A controller value given as a fraction 0..1 back to its 7-bit number
// (nearest, halves away from zero; NaN gives 0).
std::uint8_t seven(double fraction);

// The result of a successful assignment.
struct Assigned {
  std::optional<std::size_t> displaced;  // another target that lost this controller
  std::size_t target = 0;
  Cc cc;
  std::optional<Cc> previous;  // the controller the target had before, when another one

  bool operator==(const Assigned&) const = default;
};

// What the map says about one incoming controller message.
struct Incoming {
  enum class Kind : std::uint8_t {
    Ignored,  // unbound or not learnable: the caller goes on as usual
    Heard,    // learning was armed and took it; the message is consumed
    Mapped,   // bound to `target`
  };
  Kind kind = Kind::Ignored;
  std::size_t target = 0;

  bool operator==(const Incoming&) const = default;
};

// One binding of a saved list.
struct Entry {
  std::size_t target = 0;
  Cc cc;

  bool operator==(const Entry&) const = default;
};

// The bindings as saved with the instrument's state: sorted by target, no
// target and no controller twice. The text is compact JSON:
// {"version":1,"assignments":[{"param":id,"channel":1..16,"cc":0..127},...]}.
struct Saved {
  std::vector<Entry> assignments;

  // The text, leaving out targets beyond the table.
  std::string to_text(Table table) const;
  // Reads a parsed value; anything unusable gives no bindings, and single bad
  // or repeated entries are skipped.
  static Saved from_json(const nlohmann::json& value, Table table);
  // As from_json for a text; a text that is not one JSON value (white space
  // around it allowed) gives no bindings.
  static Saved from_text(std::string_view text, Table table);

  bool operator==(const Saved&) const = default;
};

// How a map takes part in the saved state: the live bindings it handed out
// with its table, or a value parsed from a saved text.
class Persisted {
 public:
  Persisted(Saved live, Table table);
  // Parses a saved text (nesting is limited); none when it is not JSON.
  static std::optional<Persisted> parse(std::string_view text);

  // The saved text of a live value; a parsed value as it was read.
  std::string text() const;
  // The bindings for a map built on `table`: a live value's when its table
  // is the same, else none; a parsed value read against `table`.
  std::vector<Entry> for_table(Table table) const;

 private:
  struct Live {
    Saved saved;
    Table table;
  };
  explicit Persisted(std::shared_ptr<const nlohmann::json> parsed) : value_(std::move(parsed)) {}

  std::variant<Live, std::shared_ptr<const nlohmann::json>> value_;
};

// Rewrites the "midi_map" field of a saved state's fields into the current
// form for `table`: unreadable text, unknown ids, reserved controllers and
// repeats are dropped, and a missing field becomes the empty one.
void filter_state(plugin_framework::Fields& fields, Table table);

class MidiMap {
 public:
  static constexpr std::size_t SLOTS = 16 * 128;

  // `table` must outlive the map and have at most 255 rows.
  explicit MidiMap(Table table);
  MidiMap(const MidiMap&) = delete;
  MidiMap& operator=(const MidiMap&) = delete;

  Table table() const { return table_; }

  // Audio thread, no lock: a learnable controller is taken for learning
  // when learning is armed (the first one wins), else looked up.
  Incoming incoming(unsigned channel, unsigned number);
  // Audio thread: records a controller that cannot be learned while
  // learning is armed, so that the editor can say why nothing happened.
  void refuse(unsigned number);

  // Any thread, no lock.
  std::optional<std::size_t> target(Cc cc) const;
  // One entry per target (a target's controller, or none).
  std::vector<std::optional<Cc>> assignments() const;
  std::optional<Cc> assignment(std::size_t target) const;

  // Editor: binds the controller to the target; none (and no change) for a
  // target beyond the table or a controller that cannot be learned.
  std::optional<Assigned> assign(std::size_t target, unsigned channel, unsigned number);
  // Editor: unbinds the target; its controller, or none when it had none.
  std::optional<Cc> remove(std::size_t target);

  // Editor: learning handshake. Every arm and cancel starts a new
  // generation; a controller heard for an older one is dropped by `poll`.
  void arm(std::size_t target);
  void cancel();
  std::optional<std::size_t> armed() const;
  // Takes the controller heard for the current arming and assigns it.
  std::optional<Assigned> poll();
  // The controller number refused during the current arming.
  std::optional<std::uint8_t> refused() const;

  // Host main thread: the bindings to save, and setting them all at once.
  Persisted saved() const;
  void load(std::span<const Entry> entries);
  // Sets the bindings from a saved value (see Persisted::for_table).
  void restore(const Persisted& value) { load(value.for_table(table_)); }

 private:
  std::vector<std::optional<Cc>> scan() const;

  Table table_;
  std::array<std::atomic<std::uint8_t>, SLOTS> slots_{};  // target + 1, or 0
  mutable std::mutex lock_;                                // serialises writers of slots_
  // Bit 63 present, bits 24..47 generation, 16..23 target, 8..15 channel,
  // 0..7 number.
  std::atomic<std::uint64_t> heard_{0};
  // Bits 0..7 armed target + 1 (0: none), bits 8..31 the generation.
  std::atomic<std::uint32_t> armed_{0};
  // Bits 0..7 refused number + 1 (0: none), bits 8..31 the generation.
  std::atomic<std::uint32_t> refused_{0};
};

}  // namespace wrenfold_learn
