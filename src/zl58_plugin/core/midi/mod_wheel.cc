/*
 * Resolves the wheel's chosen source from a code or an id, and turns MIDI events into wheel
 * values. Controllers from either form pass the same `refused` check and fall back to controller
 * 1. `Wheel::follow` sets the source, and `Wheel::event` then reads events against it. For
 * polyphonic aftertouch the wheel keeps just the set of pressed notes; their pressures stay in
 * `Expressions`, which must take an event before the wheel does.
 */
#include "zl58_plugin/core/midi/mod_wheel.h"

#include <fmt/format.h>

#include "wrenfold_learn/midi_map.h"

using plugin_framework::NoteEvent;
using plugin_framework::NoteEventKind;

namespace zl58_plugin::midi::mod_wheel {

std::optional<std::string_view> Source::refused(unsigned controller) {
  // Answered before the shared list is asked, so the fallback itself cannot be refused.
  if (controller == 1) return std::nullopt;
  return wrenfold_learn::reserved(controller);
}

Source Source::controller(std::uint8_t number) {
  return refused(number) ? Source() : Source(Kind::Controller, number);
}

Source Source::of_code(std::uint8_t code) {
  // The aftertouch codes are matched first: `controller` would refuse 128 and turn it into
  // controller 1.
  if (code == CHANNEL_AFTERTOUCH_CODE) return channel_aftertouch();
  if (code == POLY_AFTERTOUCH_CODE) return poly_aftertouch();
  return controller(code);
}

Source Source::of_id(std::string_view id) {
  if (id == "poly_aftertouch") return poly_aftertouch();
  if (id == "channel_aftertouch") return channel_aftertouch();
  if (!id.starts_with("cc")) return Source();
  std::string_view digits = id.substr(2);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return Source();
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return Source();
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so `value` cannot overflow however long the id is: 300 stops at
    // its third digit, while leading zeros leave it at 0.
    if (value > 255) return Source();
  }
  return refused(value) ? Source() : Source(Kind::Controller, static_cast<std::uint8_t>(value));
}

std::uint8_t Source::code() const {
  switch (kind_) {
    case Kind::ChannelAftertouch:
      return CHANNEL_AFTERTOUCH_CODE;
    case Kind::PolyAftertouch:
      return POLY_AFTERTOUCH_CODE;
    case Kind::Controller:
      break;
  }
  return number_;
}

std::string Source::id() const {
  switch (kind_) {
    case Kind::ChannelAftertouch:
      return "channel_aftertouch";
    case Kind::PolyAftertouch:
      return "poly_aftertouch";
    case Kind::Controller:
      break;
  }
  return fmt::format("cc{}", number_);
}

std::string Source::text() const {
  switch (kind_) {
    case Kind::ChannelAftertouch:
      return "CHANNEL AFTERTOUCH";
    case Kind::PolyAftertouch:
      return "POLYPHONIC AFTERTOUCH";
    case Kind::Controller:
      break;
  }
  switch (number_) {
    case 1:
      return "CC 1 · MODULATION WHEEL";
    case 2:
      return "CC 2 · BREATH";
    case 4:
      return "CC 4 · FOOT";
    case 11:
      return "CC 11 · EXPRESSION";
    default:
      return fmt::format("CC {}", number_);
  }
}

// --- Wheel ---------------------------------------------------------------------

bool Wheel::follow(std::uint8_t code) {
  // Compared once resolved, not by code: 0 is refused, so on controller 1 it is no change and the
  // touched notes stay.
  const Source next = Source::of_code(code);
  if (next == source_) return false;
  source_ = next;
  touched_ = {};
  return true;
}

std::optional<float> Wheel::event(const NoteEvent& e, const expression::Expressions& expressions) {
  const std::size_t k = e.channel;
  const std::size_t n = e.number;  // a note or a controller; unused by channel pressure
  // `k` indexes `touched_` and the held notes below.
  if (k >= note_mask::CHANNELS) return std::nullopt;
  const bool poly = source_.kind() == Source::Kind::PolyAftertouch;
  const auto strongest = [&] { return expressions.most_pressure(touched_); };
  switch (e.kind) {
    case NoteEventKind::note_on:
    case NoteEventKind::note_off:
    case NoteEventKind::choke:
      if (n >= note_mask::NOTES) return std::nullopt;
      // A start clears the mark as an end does, so a restruck note counts again only once it is
      // pressed.
      touched_[k].reset(n);
      if (poly) return strongest();
      return std::nullopt;
    case NoteEventKind::poly_pressure:
      // Pressure for a note that is not held must not mark it, or the mark would have no note end
      // to clear it.
      if (!poly || !expressions.held()[k].test(n)) return std::nullopt;
      touched_[k].set(n);
      return strongest();
    case NoteEventKind::channel_pressure:
      if (!expressions.member(k)) {
        if (source_.kind() == Source::Kind::ChannelAftertouch)
          return expression::bounded(e.value, 0.0f, 1.0f);
        return std::nullopt;
      }
      // A member channel's pressure belongs to its notes.
      if (!poly) return std::nullopt;
      // Marks the notes held now; one started later on this channel waits for the next pressure.
      touched_[k] |= expressions.held()[k];
      return strongest();
    case NoteEventKind::controller_change:
      // The kind is tested too: the aftertouch kinds carry number 0 and would otherwise answer to
      // controller 0.
      if (source_.kind() != Source::Kind::Controller || n != source_.number()) return std::nullopt;
      // Member channels use 74 for their notes' timbre.
      if (n == 74 && expressions.member(k)) return std::nullopt;
      return expression::bounded(e.value, 0.0f, 1.0f);
    default: return std::nullopt;
  }
}

}  // namespace zl58_plugin::midi::mod_wheel
