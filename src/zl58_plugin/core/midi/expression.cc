/*
 * Keeps the pressure, timbre and bend of held notes per channel and note, and sends the engine
 * only what changed. event sorts each message: per-note kinds update one note, a member channel's
 * controllers update every note held on it, and other channels' pressure and timbre go to shared
 * values. tell combines note and channel values through of and compares them with the last ones
 * sent. Timbre is stored as received and measured against its rest only when read, so a change of
 * rest takes effect on held notes. A stored timbre of -1 means none heard yet.
 */
#include "zl58_plugin/core/midi/expression.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "wrenfold_learn/midi_map.h"

namespace zl58_plugin::midi::expression {

using engine::Event;
using plugin_framework::NoteEvent;
using plugin_framework::NoteEventKind;

namespace {

constexpr std::size_t LOWER = 0;
constexpr std::size_t UPPER = 1;
// Members a zone can have: every channel but its manager.
constexpr std::uint8_t MOST_MEMBERS = 15;
constexpr std::uint8_t TIMBRE_CONTROLLER = 74;
// Registered parameters: member pitch-bend range, MPE zone configuration.
constexpr std::uint16_t BEND_RANGE = 0;
constexpr std::uint16_t ZONE = 6;

// Two values differ; NaN differs from everything, so it is sent on.
bool differs(float a, float b) { return !(a == b); }

}  // namespace

// NaN and both infinities become 0 rather than the nearest limit, so lo..hi must contain 0, as it
// does for the callers here.
float bounded(float value, float lo, float hi) {
  return std::isfinite(value) ? std::clamp(value, lo, hi) : 0.0f;
}

Expression Expression::bounded(float pressure, float timbre, float bend) {
  return {expression::bounded(pressure, 0.0f, 1.0f), expression::bounded(timbre, -1.0f, 1.0f),
          expression::bounded(bend, -96.0f, 96.0f)};
}

TimbreRest timbre_rest(std::uint8_t code) {
  return code == 1 || code == 2 ? static_cast<TimbreRest>(code) : TimbreRest::Centred;
}

float measured(TimbreRest rest, float value, float start) {
  if (!(value >= 0.0f)) return 0.0f;  // none heard (or NaN)
  switch (rest) {
    case TimbreRest::Absolute: return value;
    case TimbreRest::Relative: return start >= 0.0f ? std::clamp(value - start, -1.0f, 1.0f) : 0.0f;
    case TimbreRest::Centred: break;
  }
  // 64 is the centre; 64/127 sits just above 0.5, so both halves reach ±1.
  if (value < 0.5f) return 2.0f * value - 1.0f;
  // This narrow flat stretch makes both 0.5 and 64/127 read as exactly 0.
  if (value <= 64.0f / 127.0f) return 0.0f;
  return std::min((127.0f * value - 64.0f) / 63.0f, 1.0f);
}

// --- Expressions ---------------------------------------------------------------

Expressions::Expressions() : heard_(std::make_shared<Heard>()) {
  // Received timbres are bounded to 0..1, so -1 cannot be mistaken for one.
  channel_timbre_.fill(-1.0f);
  parameter_.fill(NO_PARAMETER);
  fill(note_timbre_, -1.0f);
  fill(note_first_timbre_, -1.0f);
  fill(note_channel_timbre_, -1.0f);
}

std::unique_ptr<Expressions> Expressions::counting(std::shared_ptr<Heard> heard) {
  auto made = std::make_unique<Expressions>();
  // A null counter leaves the new object with the one its constructor made.
  if (heard != nullptr) made->heard_ = std::move(heard);
  return made;
}

void Expressions::fill(Table& table, float value) {
  for (auto& row : table) row.fill(value);
}

// Mode 1 makes channels 1 to 15 members whatever the zone counts say; mode 0 uses the counts, and
// any other mode has no members. Channel indices start at 0.
bool Expressions::lower_member(std::size_t channel) const {
  const std::size_t m = mode_ == 1 ? MOST_MEMBERS : mode_ == 0 ? lower_count_ : 0;
  return channel >= 1 && channel <= m;
}

bool Expressions::upper_member(std::size_t channel) const {
  const std::size_t u = mode_ == 0 ? upper_count_ : 0;
  // The upper zone counts down from just below the last channel: with 16 channels and a count of
  // 4, its members are 11 to 14.
  return u > 0 && channel < CHANNELS - 1 && channel + u >= CHANNELS - 1;
}

float Expressions::range(std::size_t channel) const { return range_[upper_member(channel) ? UPPER : LOWER]; }

// On a member channel the larger pressure wins, the timbre further from rest wins, and the bends
// add up. A note bend of 1 with a channel bend of 0.5 over a range of 12 gives 7 semitones. Other
// channels use the note's own values alone.
Expression Expressions::of(std::size_t channel, std::size_t note) const {
  if (channel >= CHANNELS || note >= NOTES) return {};
  const TimbreRest how = rest();
  float pressure = note_pressure_[channel][note];
  float timbre = measured(how, note_timbre_[channel][note], note_first_timbre_[channel][note]);
  float bend = note_bend_[channel][note];
  if (member(channel)) {
    pressure = std::max(pressure, channel_pressure_[channel]);
    const float zone = measured(how, channel_timbre_[channel], note_channel_timbre_[channel][note]);
    if (std::abs(zone) > std::abs(timbre)) timbre = zone;
    bend += channel_bend_[channel] * range(channel);
  }
  return {pressure, timbre, std::clamp(bend, -MAX_RANGE, MAX_RANGE)};
}

float Expressions::most_pressure(const note_mask::Channels& mask) const {
  float most = 0.0f;
  for (std::size_t k = 0; k < CHANNELS; ++k) {
    const float floor = member(k) ? channel_pressure_[k] : 0.0f;
    (mask[k] & held_[k]).each([&](std::size_t n) {
      most = std::max(most, std::max(note_pressure_[k][n], floor));
    });
  }
  return most;
}

void Expressions::tell(std::size_t channel, std::size_t note, Receiver to) {
  const Expression now = of(channel, note);
  // The last sent values are kept by note number alone, as the event carries no channel: the same
  // note on two channels shares one record.
  const Expression& last = sent_[note];
  if (!differs(now.pressure, last.pressure) && !differs(now.timbre, last.timbre) &&
      !differs(now.bend, last.bend)) {
    return;
  }
  sent_[note] = now;
  to(Event::NoteExpression{static_cast<std::uint8_t>(note), now.pressure, now.timbre, now.bend});
}

void Expressions::tell_channel(std::size_t channel, Receiver to) {
  held_[channel].each([&](std::size_t note) { tell(channel, note, to); });
}

void Expressions::tell_held(Receiver to) {
  for (std::size_t k = 0; k < CHANNELS; ++k) tell_channel(k, to);
}

void Expressions::tell_shared(Receiver to) {
  if (differs(shared_pressure_, sent_pressure_)) {
    sent_pressure_ = shared_pressure_;
    to(Event::Pressure{shared_pressure_});
  }
  const float timbre = measured(rest(), shared_timbre_, shared_start_);
  if (differs(timbre, sent_timbre_)) {
    sent_timbre_ = timbre;
    to(Event::Timbre{timbre});
  }
}

void Expressions::start_note(std::size_t channel, std::size_t note, Receiver to) {
  if (channel >= CHANNELS || note >= NOTES) return;
  bool any = false;
  // This must be checked before the new note is marked as held, or no phrase would ever seem to
  // begin.
  for (const note_mask::Mask& mask : held_) any = any || mask.any();
  if (!any) {
    // A phrase begins: a relative shared timbre is measured from here.
    shared_start_ = shared_timbre_;
    tell_shared(to);
  }
  held_[channel].set(note);
  note_pressure_[channel][note] = 0.0f;
  note_timbre_[channel][note] = -1.0f;
  note_first_timbre_[channel][note] = -1.0f;
  note_bend_[channel][note] = 0.0f;
  // The channel's current timbre becomes the note's starting point for relative timbre. If none
  // was heard, it stays -1 until the channel's first one arrives.
  note_channel_timbre_[channel][note] = channel_timbre_[channel];
  // Ending a note sends nothing, so the receiver may still hold the previous values for this
  // number. A note that ended at pressure 0.8 gets its 0 here.
  tell(channel, note, to);
}

// Bend and timbre stay stored until the note starts again or everything is released; only the held
// mark and the pressure go.
void Expressions::end_note(std::size_t channel, std::size_t note) {
  if (channel >= CHANNELS || note >= NOTES) return;
  held_[channel].reset(note);
  note_pressure_[channel][note] = 0.0f;
}

// Returns true only when a member channel's pressure, bend or timbre was used up here. False
// leaves the message to the caller, even where this class has taken note of it, as with note on
// and off.
bool Expressions::event(const NoteEvent& e, Receiver to) {
  const std::size_t k = e.channel;
  const std::size_t n = e.number;  // a note or a controller; unused by channel-wide kinds
  if (k >= CHANNELS) return false;
  Heard& heard = *heard_;
  switch (e.kind) {
    case NoteEventKind::note_on: start_note(k, n, to); return false;
    case NoteEventKind::note_off:
    case NoteEventKind::choke: end_note(k, n); return false;
    case NoteEventKind::poly_pressure:
    case NoteEventKind::poly_tuning:
    case NoteEventKind::poly_brightness:
      if (n >= NOTES) return false;
      // Counted before the held test, so messages for notes that are not sounding still show that
      // per-note expression arrives.
      count(heard.per_note);
      if (!held_[k].test(n)) return false;
      if (e.kind == NoteEventKind::poly_pressure) {
        note_pressure_[k][n] = bounded(e.value, 0.0f, 1.0f);
      } else if (e.kind == NoteEventKind::poly_tuning) {
        note_bend_[k][n] = bounded(e.value, -MAX_RANGE, MAX_RANGE);
      } else {
        const float timbre = bounded(e.value, 0.0f, 1.0f);
        note_timbre_[k][n] = timbre;
        // The first timbre after the note starts is its relative origin: 0.3 then 0.5 reads as 0,
        // then 0.2.
        if (note_first_timbre_[k][n] < 0.0f) note_first_timbre_[k][n] = timbre;
      }
      tell(k, n, to);
      return false;
    case NoteEventKind::channel_pressure:
    case NoteEventKind::pitch_bend:
    case NoteEventKind::controller_change: break;
    default: return false;
  }

  const bool pressure = e.kind == NoteEventKind::channel_pressure;
  const bool bend = e.kind == NoteEventKind::pitch_bend;
  const bool timbre = e.kind == NoteEventKind::controller_change && n == TIMBRE_CONTROLLER;
  if (pressure || bend || timbre) {
    if (member(k)) {
      count(heard.per_note);
      if (pressure) {
        channel_pressure_[k] = bounded(e.value, 0.0f, 1.0f);
      } else if (bend) {
        // Incoming bend runs from 0 to 1 with 0.5 at rest, which becomes -1..1 with 0 at rest.
        channel_bend_[k] = bounded(2.0f * e.value - 1.0f, -1.0f, 1.0f);
      } else {
        const float value = bounded(e.value, 0.0f, 1.0f);
        channel_timbre_[k] = value;
        held_[k].each([&](std::size_t note) {
          // Notes that began before the channel sent a timbre take this one as their origin;
          // without it, relative timbre would stay at 0 for them.
          if (note_channel_timbre_[k][note] < 0.0f) note_channel_timbre_[k][note] = value;
        });
      }
      tell_channel(k, to);
      return true;
    }
    if (bend) return false;  // the channel's bend is the caller's
    count(heard.shared);
    if (pressure) {
      shared_pressure_ = bounded(e.value, 0.0f, 1.0f);
    } else {
      shared_timbre_ = bounded(e.value, 0.0f, 1.0f);
      if (shared_start_ < 0.0f) shared_start_ = shared_timbre_;
    }
    tell_shared(to);
    return false;
  }

  // Other controllers: parameter selection and data entry, reset.
  const std::uint8_t value = wrenfold_learn::seven(e.value);
  switch (n) {
    // Controllers 101 and 100 set the upper and lower seven bits of the number, each keeping the
    // other half, so they may come in either order. 101 at 0 and 100 at 6 select ZONE.
    case 101: parameter_[k] = static_cast<std::uint16_t>((parameter_[k] & 0x7F) | value << 7); break;
    case 100: parameter_[k] = static_cast<std::uint16_t>((parameter_[k] & 0x3F80) | value); break;
    case 98:
    // Selecting a non-registered parameter drops the registered one, so its data entry is not
    // taken for a range or zone.
    case 99: parameter_[k] = NO_PARAMETER; break;
    case 6: data_entry(k, value, to); break;
    case 121: reset_controllers(); break;
    default: break;
  }
  return false;
}

void Expressions::data_entry(std::size_t channel, std::uint8_t value, Receiver to) {
  if (parameter_[channel] == BEND_RANGE) {
    if (!member(channel)) return;  // the managers' range is the instrument's own setting
    // One member's message sets the range, in semitones, for its whole zone, hence the resend to
    // all held notes.
    range_[upper_member(channel) ? UPPER : LOWER] = std::min(static_cast<float>(value), MAX_RANGE);
    tell_held(to);
  } else if (parameter_[channel] == ZONE && (channel == 0 || channel == CHANNELS - 1)) {
    // A zone's configuration, sent on its manager channel: its member count;
    // the other zone gives up the channels it now takes.
    const std::uint8_t members = std::min(value, MOST_MEMBERS);
    // Two managers leave 14 channels to share: 10 members here allow the other zone at most 4. The
    // test for 14 or more also keeps 15 from wrapping round to 255.
    const std::uint8_t others =
        members >= MOST_MEMBERS - 1 ? 0 : static_cast<std::uint8_t>(MOST_MEMBERS - 1 - members);
    const std::size_t zone = channel == 0 ? LOWER : UPPER;
    std::uint8_t& own = zone == LOWER ? lower_count_ : upper_count_;
    std::uint8_t& other = zone == LOWER ? upper_count_ : lower_count_;
    own = members;
    other = std::min(other, others);
    // A bend range has to be sent after the zone's configuration, since this line discards an
    // earlier one.
    range_[zone] = DEFAULT_RANGE;
    tell_held(to);
  }
}

// Nothing is sent: the sent records go to 0 as well, so the receiver must zero its own pressure
// and bend on the same reset. Timbre is left as it was.
void Expressions::reset_controllers() {
  channel_bend_.fill(0.0f);
  channel_pressure_.fill(0.0f);
  fill(note_pressure_, 0.0f);
  fill(note_bend_, 0.0f);
  shared_pressure_ = 0.0f;
  sent_pressure_ = 0.0f;
  for (Expression& sent : sent_) {
    sent.pressure = 0.0f;
    sent.bend = 0.0f;
  }
}

// The sent records and channel values survive, so the next start_note still compares with what the
// receiver last got.
void Expressions::release() {
  for (note_mask::Mask& mask : held_) mask.clear();
  fill(note_pressure_, 0.0f);
  fill(note_timbre_, -1.0f);
  fill(note_bend_, 0.0f);
  fill(note_first_timbre_, -1.0f);
  fill(note_channel_timbre_, -1.0f);
}

MpeMode mpe_mode(std::uint8_t code) { return code == 1 || code == 2 ? static_cast<MpeMode>(code) : MpeMode::AUTO; }

void Expressions::set_mode(MpeMode mode, Receiver to) {
  const auto next = static_cast<std::uint8_t>(mpe_mode(static_cast<std::uint8_t>(mode)));
  if (next == mode_) return;
  mode_ = next;
  tell_held(to);
}

void Expressions::set_rest(TimbreRest rest, Receiver to) {
  const auto next = static_cast<std::uint8_t>(timbre_rest(static_cast<std::uint8_t>(rest)));
  if (next == rest_) return;
  rest_ = next;
  tell_held(to);
  // The shared timbre is measured by the same rest, so it needs its own update even when no note
  // is held.
  tell_shared(to);
}

}  // namespace zl58_plugin::midi::expression
