// What the instrument's modulation wheel follows: a MIDI controller, channel
// aftertouch or polyphonic aftertouch. The user's choice is saved by its id
// and listed in the settings menu by its text; `Wheel` follows it through
// the incoming MIDI events on the audio thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plugin_framework/core/events.h"
#include "zl58_plugin/core/midi/expression.h"
#include "zl58_plugin/core/midi/note_mask.h"

namespace zl58_plugin::midi::mod_wheel {

class Source {
 public:
  enum class Kind : std::uint8_t { Controller = 0, ChannelAftertouch = 1, PolyAftertouch = 2 };

  static constexpr std::uint8_t CHANNEL_AFTERTOUCH_CODE = 128;
  static constexpr std::uint8_t POLY_AFTERTOUCH_CODE = 129;

  // Controller 1, the default and the fallback.
  constexpr Source() = default;
  // A refused controller gives controller 1.
  static Source controller(std::uint8_t number);
  static constexpr Source channel_aftertouch() { return Source(Kind::ChannelAftertouch, 0); }
  static constexpr Source poly_aftertouch() { return Source(Kind::PolyAftertouch, 0); }

  // 0..127 a controller (refused ones and codes above 129 give controller 1),
  // 128 channel aftertouch, 129 polyphonic aftertouch.
  static Source of_code(std::uint8_t code);
  // "cc<number>", "channel_aftertouch" or "poly_aftertouch"; anything
  // unreadable or refused gives controller 1.
  static Source of_id(std::string_view id);
  // Why a controller cannot drive the wheel (lower-case words); none when it
  // can. Controller 1 is never refused.
  static std::optional<std::string_view> refused(unsigned controller);

  Kind kind() const { return kind_; }
  // The controller number; 0 for the aftertouch kinds.
  std::uint8_t number() const { return number_; }
  std::uint8_t code() const;
  std::string id() const;
  std::string text() const;

  bool operator==(const Source&) const = default;

 private:
  constexpr Source(Kind kind, std::uint8_t number) : kind_(kind), number_(number) {}

  Kind kind_ = Kind::Controller;
  std::uint8_t number_ = 1;
};

// The wheel's value from the chosen source. Polyphonic aftertouch moves it
// to the strongest pressure among the notes that have been pressed since
// they started, so a note that never sent pressure cannot pull it down or
// hold it up.
class Wheel {
 public:
  // Switches to the source of `code` (as Source::of_code); true when that
  // is another source, which forgets the touched notes.
  bool follow(std::uint8_t code);
  // The wheel's new value 0..1 after `event`, or none when the event does
  // not move it. `expressions` has already taken the event.
  std::optional<float> event(const plugin_framework::NoteEvent& event,
                             const expression::Expressions& expressions);
  // Forgets the touched notes (every note let go).
  void release() { touched_ = {}; }

  const Source& source() const { return source_; }
  const note_mask::Channels& touched() const { return touched_; }

 private:
  note_mask::Channels touched_{};
  Source source_;
};

}  // namespace zl58_plugin::midi::mod_wheel
