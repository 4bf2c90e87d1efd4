/*
 * Turns settings, controller events and AUTO GAIN curves into the state the voices play from:
 * which slot holds which key, the panel behind each voice, and the output level. A change to panel
 * or level ends in apply, which recomputes both and brings every voice it can lock up to date
 * through voice_panel. Poly keys are given to slots by age and state, while mono and unison keys
 * go through one list of held keys, from which the note priority picks the one that sounds.
 * Tending the crew and measuring curves are handed to the helper thread as jobs, and the
 * destructor takes these parts down in a fixed order.
 */
#include "zl58_plugin/engine/engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/index.h"
#include "zl58/lfo.h"
#include "zl58_plugin/engine/ahead.h"
#include "zl58_plugin/engine/probe.h"

namespace zl58_plugin::engine {
namespace {

using zl58::panel::Panel;
using zl58::panel::Source;

// Unison wins over the poly flag: with both set, keys still go through the held list.
bool mono_or_unison(const Controls& c) { return c.unison || !c.poly; }

}  // namespace

// --- Engine: construction -------------------------------------------------------

Engine::Engine()
    : spares_(std::make_shared<Spares>(&made_voice, &Clock::now)),
      helper_shared_(std::make_shared<HelperShared>()),
      crew_(std::make_shared<Crew>()) {
  // The helper tends the crew on every pass, before any later job.
  add_helper_job([crew = crew_] {
    crew->tend();
    return false;
  });
  // Gives panel_ and level_target_ their values for the default controls; a later set with equal
  // controls returns early and would not.
  apply();
}

Engine::~Engine() {
  // The calibration outlives the engine; it must not keep waking (and
  // holding) the helper's jobs.
  if (calibration_) calibration_->shared()->set_helper({});
  // The helper goes first (it tends the crew), then the workers, before the
  // slots they render; the crew lets go of its pools and its seat.
  helper_.reset();
  pool_.reset();
  ahead_.reset();
  crew_->reset({}, std::nullopt);
}

// --- Settings --------------------------------------------------------------------

std::size_t Engine::voices() const { return std::min(std::clamp<std::size_t>(controls_.voices, 2, 10), slots_.size()); }

// The number of slots that follow the held-key list together: all voices in unison, one in mono.
// In poly it is 0, which note_expression takes as the sign to look slots up by note.
std::size_t Engine::instruments() const {
  if (controls_.unison) return voices();
  if (!controls_.poly) return slots_.empty() ? 0 : 1;
  return 0;
}

// The held key that sounds, or nothing when no key is down. With 60, 48 and 55 pressed in that
// order, LOW gives 48, HIGH 60 and LAST 55.
std::optional<std::uint8_t> Engine::top_key() const {
  if (held_len_ == 0) return std::nullopt;
  const auto held = std::span(held_).first(held_len_);
  switch (controls_.note_priority) {
    case NotePriority::LOW:
      return *std::min_element(held.begin(), held.end());
    case NotePriority::HIGH:
      return *std::max_element(held.begin(), held.end());
    case NotePriority::LAST:
      break;
  }
  // held_ is in order of pressing, as mono_note appends and unhold closes gaps without reordering,
  // so the last entry is the newest key.
  return held.back();
}

Panel Engine::wheeled(double wheel) const {
  Panel p = controls_.panel;
  // The wheel opens an LFO's modulation of a VCO beyond the knob's depth.
  for (zl58::panel::Vco* vco : {&p.vco1, &p.vco2}) {
    // At wheel 0.5 a depth of -0.2 becomes -0.5, and 0.7 stays. A depth of exactly 0 takes the
    // negative branch, the sign lock_trim counts as modulation.
    if (vco->source == Source::Lfo && wheel > std::abs(vco->modulation)) {
      vco->modulation = vco->modulation > 0.0 ? wheel : -wheel;
    }
  }
  return p;
}

// The wheel is applied before the calibration, so the calibration works on the depth actually
// played; the reference LFO, if chosen, is laid over the result.
Panel Engine::panel_at(double wheel) const {
  Panel p = zl58::calibration::apply_with(wheeled(wheel), controls_.calibration, controls_.law);
  return controls_.reference_lfo ? zl58::calibration::reference_lfo(p) : p;
}

void Engine::set(const Controls& controls) {
  // Comes before the comparison, so it runs even when the controls have not changed.
  refresh_rests();
  if (controls == controls_) return;
  ++changes_;
  const Controls old = controls_;
  // True only when crossing between LO and the other two. HI to ULTRA keeps the same model and
  // merely changes its accuracy in voice_panel, so nothing has to ring out.
  const bool lo_switch = (controls.quality == QualityMode::LO) != (old.quality == QualityMode::LO);
  if (lo_switch) {
    // Each voice compares this with its own rests_generation in voice_panel and changes model when
    // they differ, so a voice that apply could not lock still has the change pending.
    ++rests_generation_;
    if (!slots_.empty()) {
      // The old model rings out over 5 ms while the new one starts, and the
      // step between them is ramped away over the same time.
      const std::uint64_t n = std::max<std::uint64_t>(base::saturating_index(std::ceil(sample_rate_ * 0.005), 1 << 20), 1);
      // Copied before apply() replaces the panel, so the tail keeps the sound it had. At 44.1 kHz,
      // 5 ms is 220.5 frames, rounded up to 221; the length is at least one frame.
      tail_ = QualityTail{n, n, level_, panel_, old.quality};
      declick_ = {.left = 0.0, .right = 0.0, .remaining = 0, .total = n, .start = true};
    }
  }
  // Entering LO starts with an empty delay, so nothing left from an earlier stay in LO is heard
  // again.
  if (old.quality != QualityMode::LO && controls.quality == QualityMode::LO) {
    lo_delay_.fill({});
    lo_delay_pos_ = 0;
  }

  // Poly keys are not in held_, and mono drives slot 0 alone. A key held on slot 3 across a switch
  // to mono would miss its release and hang, so every gate is closed here.
  if (lo_switch || controls.poly != old.poly || controls.unison != old.unison || controls.doubled != old.doubled) {
    held_len_ = 0;
    for (Slot& slot : slots_) slot.gate = false;
    released_ = true;
  }
  if (controls.voices < old.voices) {
    // Going from 8 voices to 5 lets slots 5 to 7 go; they are released, not cut. Slot 0 is always
    // spared, since mono plays on it.
    for (std::size_t i = std::max<std::size_t>(controls.voices, 1); i < slots_.size(); ++i) slots_[i].gate = false;
  }
  if (controls.calibration != old.calibration) {
    const auto old_zero = static_cast<std::uint8_t>(zl58::calibration::zero_key(old.calibration));
    const auto zero = static_cast<std::uint8_t>(zl58::calibration::zero_key(controls.calibration));
    for (Slot& slot : slots_) {
      // A slot without a gate that rests on the old zero key moves to the new one; a gated slot
      // keeps the key being played.
      if (!slot.gate && slot.note == old_zero) slot.note = zero;
    }
  }

  // top_key, instruments and apply read controls_, so the new settings must be in place before the
  // calls below.
  controls_ = controls;

  // Keys already down are judged by the new priority: with 60 then 48 held, LAST to HIGH moves the
  // pitch from 48 to 60. No restart is set, and follow_sounding(false) lets the expression glide
  // to the new key's.
  if (controls.note_priority != old.note_priority && held_len_ > 0 && mono_or_unison(controls)) {
    const std::uint8_t k = *top_key();
    for (std::size_t i = 0; i < instruments(); ++i) {
      if (slots_[i].gate) slots_[i].note = k;
    }
    follow_sounding(false);
  }

  apply();

  if (lo_switch) {
    // The slots count as idle from here. A stamp of 0 also keeps poly_on from sending a key back
    // to the voice that played it before the switch; the old sound goes on in the voices' release,
    // not in the slots.
    for (Slot& slot : slots_) {
      slot.stamp = slot.quiet = 0;
      slot.seen_gate = slot.restart = slot.active = slot.fading = false;
    }
  }
}

// Reads mix and modulation from the panel before calibration (w), but compares the oscillators'
// pitches after it, as they will really sound.
double Engine::lock_trim(const Panel& w, const Panel& calibrated) const {
  if (!controls_.lock) return 1.0;
  const auto modulated = [](const zl58::panel::Vco& vco) { return vco.modulation < 0.0 && vco.source != Source::Ext; };
  const bool m1 = modulated(w.vco1), m2 = modulated(w.vco2);
  // Alike means both stay at one pitch distance: neither is modulated, or both are by the same
  // source and depth, and for Env also by equal envelopes.
  const bool alike = (!m1 && !m2) || (m1 && m2 && w.vco1.source == w.vco2.source &&
                                      std::abs(w.vco1.modulation - w.vco2.modulation) <= 1e-9 &&
                                      (w.vco1.source != Source::Env || w.env1 == w.env2));
  const double a = w.mixer.vco1, b = w.mixer.vco2;
  // a * b > 0 rules out a silent oscillator and opposite signs, and keeps the division below from
  // meeting a zero sum of squares.
  const bool coherent = alike && !w.sync && a * b > 0.0 &&
                        std::abs(calibrated.vco1.frequency - calibrated.vco2.frequency) <= 1e-9;
  if (!coherent) return 1.0;
  // Two locked oscillators add coherently; bring the sum back to the level
  // of two independent ones.
  return std::pow((std::abs(a) + std::abs(b)) * (std::abs(a) + std::abs(b)) / (a * a + b * b), -0.5);
}

// The gain in dB that makes up for DRIVE. For points -2, -4, -8, -10, a DRIVE of 15 lies halfway
// between the second and third and gives -6 dB. A DRIVE that is zero, negative, infinite or NaN
// gives 0.
double Engine::auto_trim() const {
  if (!controls_.auto_gain || !std::isfinite(controls_.drive) || !(controls_.drive > 0.0)) return 0.0;
  return wrenfold_stereo::auto_gain::Curve::at(curve_, controls_.drive);
}

// --- AUTO GAIN ------------------------------------------------------------------------

void Engine::calibrate_with(const drive::Calibration& calibration) {
  if (sample_rate_ > 0.0) calibration.shared()->set_sample_rate(sample_rate_);
  // The calibration being replaced may live on in other handles, so it must stop waking this
  // engine's helper.
  if (calibration_ && calibration_->shared() != calibration.shared()) calibration_->shared()->set_helper({});
  calibration_ = std::make_unique<drive::Calibration>(calibration);
  // The job is added once and holds the measurer; later calls attach another calibration to it
  // instead of piling up jobs.
  if (!measurer_) {
    measurer_ = std::make_shared<Measurer>();
    add_helper_job([measurer = measurer_] { return measurer->step(); });
  }
  measurer_->attach(calibration);
  wake_for_calibration();
}

void Engine::wake_for_calibration() {
  // Does nothing until both the calibration and the helper exist. The callback holds the parker,
  // not the engine.
  if (calibration_ && helper_) calibration_->shared()->set_helper([parker = helper_parker()] { parker->unpark(); });
}

void Engine::set_curve(const wrenfold_stereo::auto_gain::Points& points) {
  if (points == curve_) return;
  curve_ = points;
  // The level moves to its new target at its usual pace, and a trim left by refine_curve runs out
  // at that same pace instead of its slow one.
  trim_coeff_ = level_coeff_;
  apply();
}

// Swaps the curve without a jump in loudness: level_ takes the whole change at once and trim_ the
// inverse. From -12 to -6 dB, level_ is multiplied by about 2 and trim_ divided by it, so their
// product stays; trim_ then glides at the slow pace.
void Engine::refine_curve(const wrenfold_stereo::auto_gain::Points& points) {
  if (points == curve_) return;
  // auto_trim is 0 dB without AUTO GAIN or DRIVE: nothing to carry over.
  const double old_gain = db_gain(auto_trim());
  curve_ = points;
  const double new_gain = db_gain(auto_trim());
  apply();
  if (old_gain > 0.0 && new_gain > 0.0 && old_gain != new_gain && sample_rate_ > 0.0) {
    const double ratio = new_gain / old_gain;
    level_ *= ratio;
    trim_ /= ratio;
    trim_coeff_ = trim_slow_;
  }
}

// Recomputes all that follows from controls, wheel and curve. Call it after changing any of them,
// as panel_ and level_target_ are not derived anywhere else here.
void Engine::apply() {
  ++changes_;
  ++panel_generation_;
  const Panel w = wheeled(wheel_);
  panel_ = panel_at(wheel_);
  if (sample_rate_ > 0.0) {
    wanted_rests_ = RestRequest{sample_rate_, seed_, controls_.entropy, panel_};
  }

  // A level that is not finite counts as 0 dB, so it cannot spread into the output gain.
  const double level = std::isfinite(controls_.level) ? std::clamp(controls_.level, -30.0, 12.0) : 0.0;
  const double unison =
      controls_.unison ? wrenfold_stereo::place::unison_trim(std::clamp<std::size_t>(controls_.voices, 2, 10)) : 1.0;
  // Doubling plays two voices per slot; the square root of one half brings their summed power back
  // to that of one.
  const double doubled = controls_.doubled ? 0.7071067811865476 : 1.0;
  level_target_ = db_gain(level) * lock_trim(w, panel_) * unison * doubled * db_gain(auto_trim());

  for (std::size_t i = 0; i < slots_.size(); ++i) {
    // Does not wait for a voice in use elsewhere. A skipped voice keeps its older
    // panel_generation, which shows that it is behind.
    const auto guard = slots_[i].playing->mutex.try_lock();
    if (!guard.usable()) continue;
    Playing& playing = slots_[i].playing->value;
    voice_panel(i, playing, panel_);
    if (playing.broken) wake_helper_ = true;
  }
  ask_rests();
}

// Brings one voice up to date with the controls. The caller must hold the voice's lock. The change
// of model comes first, while run.kind still names the old one.
void Engine::voice_panel(std::size_t index, Playing& playing, const Panel& panel) {
  const QualityMode quality = controls_.quality;
  if (playing.rests_generation != rests_generation_) {
    // There is room for one release per voice, so a second switch within the 5 ms drops the tail
    // still ringing.
    if (playing.release) {
      playing.restart_model(playing.release->run.kind, panel.lfo);
      playing.release.reset();
      playing.clear_tail();
    }
    const QualityMode old = playing.run.kind;
    const auto lo = [](QualityMode q) { return q == QualityMode::LO; };
    // The tail must belong to the model this voice really runs. A voice that was locked during HI
    // to LO and then sees LO back to HI still runs HI, while tail_->old is LO, so it gets no tail.
    // A late voice gets just the remaining frames and ends with the others.
    if (tail_ && lo(tail_->old) == lo(old) && playing.audible()) {
      // The old model plays out as a tail while the new one starts.
      playing.release = QualityRelease{playing.run, tail_->remaining};
    } else {
      playing.restart_model(old, panel.lfo);
    }
    if (old == QualityMode::LO && quality != QualityMode::LO) playing.restart_model(quality, panel.lfo);
    const QualityRun fresh = fresh_run(index, seed_, quality);
    // Taken over piece by piece, so the expression glides in run survive the change of model.
    playing.run.characters = fresh.characters;
    playing.run.noise = fresh.noise;
    playing.run.twin_on = false;
    playing.run.twin_quiet = 0;
    playing.rotation.reset();
    playing.rests_generation = rests_generation_;
  }
  playing.run.kind = quality;

  const midi::expression::Reach& reach = controls_.reach;
  const Panel* used = &panel;
  Panel own;
  if (reach.pressure_mod != 0.0 || reach.timbre_mod != 0.0) {
    const Glides& e = playing.run.expression;
    // Pressure and timbre add to the wheel for this voice alone: wheel 0.2 with pressure_mod 0.5
    // and pressure 0.6 gives 0.5. An own panel is computed only when the sum differs from the
    // wheel.
    const double g = std::clamp(reach.pressure_mod * e.pressure + reach.timbre_mod * e.timbre + wheel_, 0.0, 1.0);
    playing.wheel = g;
    playing.own_panel = g != wheel_;
    if (playing.own_panel) {
      own = panel_at(g);
      used = &own;
    }
  } else {
    playing.wheel.reset();
    playing.own_panel = false;
  }

  const double depth = entropy_depth(controls_.entropy);
  std::array<Panel, 2> lane_panels = {*used, *used};
  // With no entropy both lanes keep identical panels; otherwise each is shifted by its own
  // character.
  if (depth > 0.0) {
    for (std::size_t lane = 0; lane < 2; ++lane) {
      lane_panels[lane] = entropy_panel(*used, playing.run.characters[lane], depth);
    }
  }
  const auto accuracy = quality == QualityMode::ULTRA ? zl58::voice::Quality::ULTRA : zl58::voice::Quality::HI;
  for (std::size_t k = 0; k < 2; ++k) {
    Lane& lane = playing.lanes[k];
    if (quality == QualityMode::LO) {
      lane.light.set_panel(lane_panels[k]);
    } else {
      if (!(lane.voice.panel() == lane_panels[k])) lane.voice.set_panel(lane_panels[k]);
      lane.voice.set_quality(accuracy);
    }
  }

  playing.lfo_rate = used->lfo;
  // Set last, once the lanes have their panels: it marks the voice as matching the current
  // generation.
  playing.panel_generation = panel_generation_;
}

void Engine::express(std::size_t index, Playing& playing) {
  Slot& slot = slots_[index];
  const midi::expression::Expression& own = slot.expression;
  Glides& e = playing.run.expression;
  // The stronger of the note's and the engine-wide value wins: the higher pressure, and the timbre
  // farther from zero, so -0.6 beats 0.4. If either pressure is NaN, the note's own is taken.
  e.pressure_target = std::isnan(own.pressure) || std::isnan(pressure_) ? own.pressure : std::max(own.pressure, pressure_);
  e.timbre_target = std::abs(timbre_) > std::abs(own.timbre) ? timbre_ : own.timbre;
  e.bend_target = own.bend;
  // A new note starts right at its expression instead of gliding there from the previous note's.
  if (slot.fresh || playing.run.renew) {
    slot.fresh = false;
    playing.run.renew = false;
    e.pressure = e.pressure_target;
    e.timbre = e.timbre_target;
    e.bend = e.bend_target;
  }
  const midi::expression::Reach& reach = controls_.reach;
  if (reach.pressure_mod != 0.0 || reach.timbre_mod != 0.0) {
    const double g = std::clamp(reach.pressure_mod * e.pressure + reach.timbre_mod * e.timbre + wheel_, 0.0, 1.0);
    const bool need = g != wheel_;
    // The voice's panel is rebuilt only when its effective wheel position has moved.
    if (need != playing.own_panel || !playing.wheel || *playing.wheel != g) voice_panel(index, playing, panel_);
  }
}

// --- Events -------------------------------------------------------------------

void Engine::event(const Event& event) {
  ++changes_;
  std::visit(
      [&]<class E>(const E& e) {
        if constexpr (std::is_same_v<E, Event::Note>) {
          // Notes index notes_ further on, so numbers from 128 up are dropped here.
          if (e.note >= 128 || slots_.empty()) return;
          if (mono_or_unison(controls_)) {
            // Must be read before mono_note, which puts the key into held_.
            const bool first = held_len_ == 0 && e.on;
            mono_note(e.note, e.on, controls_.unison ? voices() : 1);
            follow_sounding(first);
          } else if (e.on) {
            poly_on(e.note);
          } else {
            for (Slot& slot : slots_) {
              if (slot.gate && slot.note == e.note) slot.gate = false;
            }
          }
        } else if constexpr (std::is_same_v<E, Event::Bend>) {
          bend_ = midi::expression::bounded(e.value, -1.0f, 1.0f);
        } else if constexpr (std::is_same_v<E, Event::Wheel>) {
          wheel_ = midi::expression::bounded(e.value, 0.0f, 1.0f);
          // The wheel is part of the panel, so it needs apply; pressure_ and timbre_ are just
          // stored, and express picks them up.
          apply();
        } else if constexpr (std::is_same_v<E, Event::ResetControllers>) {
          reset_controllers();
        } else if constexpr (std::is_same_v<E, Event::ReleaseAll>) {
          release_all();
        } else if constexpr (std::is_same_v<E, Event::AllSoundOff>) {
          all_sound_off();
        } else if constexpr (std::is_same_v<E, Event::NoteExpression>) {
          note_expression(e);
        } else if constexpr (std::is_same_v<E, Event::Pressure>) {
          pressure_ = midi::expression::bounded(e.value, 0.0f, 1.0f);
        } else if constexpr (std::is_same_v<E, Event::Timbre>) {
          timbre_ = midi::expression::bounded(e.value, -1.0f, 1.0f);
        }
      },
      event.variant);
}

void Engine::poly_on(std::uint8_t note) {
  const std::size_t n = voices();
  const auto slots = std::span(slots_).first(n);
  // The first slot that `better` prefers among those that `fits`.
  const auto choose = [&](auto fits, auto better) -> Slot* {
    Slot* chosen = nullptr;
    for (Slot& slot : slots) {
      if (fits(slot) && (chosen == nullptr || better(slot, *chosen))) chosen = &slot;
    }
    return chosen;
  };
  const auto oldest = [](const Slot& a, const Slot& b) { return a.stamp < b.stamp; };
  // The key retakes the voice that last played it, even over an idle one.
  Slot* slot = choose([&](const Slot& s) { return s.note == note && s.stamp != 0 && !s.gate; },
                      [](const Slot& a, const Slot& b) { return a.stamp >= b.stamp; });
  // Then the idle slot unused for longest, then the oldest released one, and last the oldest held
  // one, which is stolen. Slots with stamp 0 come before all that have played.
  if (slot == nullptr) slot = choose([](const Slot& s) { return !s.active; }, oldest);
  if (slot == nullptr) slot = choose([](const Slot& s) { return !s.gate; }, oldest);
  if (slot == nullptr) slot = choose([](const Slot&) { return true; }, oldest);
  if (slot == nullptr) return;

  ++counter_;
  slot->restart = slot->seen_gate;
  slot->note = note;
  slot->gate = true;
  slot->stamp = counter_;
  slot->active = true;
  slot->quiet = 0;
  // Expression that arrived before the key was stored in notes_, so the note starts with it.
  slot->expression = notes_[note];
  slot->fresh = true;
}

void Engine::unhold(std::uint8_t note) {
  const auto held = std::span(held_).first(held_len_);
  const auto it = std::find(held.begin(), held.end(), note);
  if (it == held.end()) return;
  std::copy(it + 1, held.end(), it);
  --held_len_;
}

void Engine::mono_note(std::uint8_t note, bool on, std::size_t count) {
  // Removing the key first means that one pressed again moves to the end and is not listed twice.
  unhold(note);
  const auto driven = std::span(slots_).first(std::min(count, slots_.size()));
  if (on) {
    if (held_len_ < held_.size()) held_[held_len_++] = note;
    ++counter_;
    const std::uint8_t k = *top_key();
    for (Slot& slot : driven) {
      // With the gate still open and retrigger off, a new key changes only the pitch.
      slot.restart = slot.seen_gate && (controls_.retrigger || !slot.gate);
      slot.note = k;
      slot.gate = true;
      slot.stamp = counter_;
      slot.active = true;
      slot.quiet = 0;
    }
    return;
  }
  const std::optional<std::uint8_t> k = top_key();
  for (Slot& slot : driven) {
    // Releasing a key that is not sounding changes nothing: under LOW with 48 and 60 held, letting
    // 60 go leaves 48, while letting 48 go glides to 60.
    if (slot.note != note || !slot.gate) continue;
    // Legato: the voice glides on to the key that now sounds.
    if (k) {
      slot.note = *k;
    } else {
      slot.gate = false;
    }
  }
}

// Gives the driven slots the expression of the key that now sounds. It jumps there for the first
// key of a phrase and glides when moving between held keys.
void Engine::follow_sounding(bool first) {
  const std::optional<std::uint8_t> k = top_key();
  if (!k) return;
  const bool renew = first || !sounding_;
  sounding_ = k;
  for (std::size_t i = 0; i < instruments(); ++i) {
    slots_[i].expression = notes_[*k];
    slots_[i].fresh |= renew;
  }
}

void Engine::note_expression(const Event::NoteExpression& e) {
  if (e.note >= 128) return;
  // Stored even when the key is not down, for a press that may follow.
  notes_[e.note] = midi::expression::Expression::bounded(e.pressure, e.timbre, e.bend);
  const std::size_t m = instruments();
  if (m > 0) {
    const auto held = std::span(held_).first(held_len_);
    // sounding_ keeps its key after the last release, so the held list is checked too; a voice
    // ringing out keeps its expression.
    if (sounding_ != e.note || std::find(held.begin(), held.end(), e.note) == held.end()) return;
    for (std::size_t i = 0; i < m; ++i) slots_[i].expression = notes_[e.note];
    return;
  }
  for (Slot& slot : slots_) {
    if (slot.gate && slot.note == e.note) slot.expression = notes_[e.note];
  }
}

void Engine::reset_controllers() {
  // Timbre is left as it is, both here and in the notes and slots below.
  bend_ = wheel_ = pressure_ = 0.0f;
  for (midi::expression::Expression& note : notes_) note.pressure = note.bend = 0.0f;
  for (Slot& slot : slots_) slot.expression.pressure = slot.expression.bend = 0.0f;
  apply();
}

void Engine::release_all() {
  ++changes_;
  // If held keys stayed listed, the release of a later mono key would glide to one of them instead
  // of closing the gate.
  held_len_ = 0;
  for (Slot& slot : slots_) slot.gate = false;
  released_ = true;
}

void Engine::all_sound_off() {
  release_all();
  // Unlike release_all alone, this marks the active slots for fading, and silencing_ keeps idle()
  // false meanwhile.
  for (Slot& slot : slots_) slot.fading = slot.active;
  silencing_ = !slots_.empty();
  silent_frames_ = 0;
}

// --- Reading the state -------------------------------------------------------------

std::uint32_t Engine::sounding_voices() const {
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    // Slots past 31 share the top bit, which keeps the shift within 32 bits.
    if (slots_[i].active) mask |= std::uint32_t{1} << std::min<std::size_t>(i, 31);
  }
  if (mix_of(controls_, bend_).single && (mask & 1) != 0) {
    // With a single mix, slot 0 is shown at mono_place_: at place 3, a mask of 1 becomes 8.
    mask = (mask & ~std::uint32_t{1}) | std::uint32_t{1} << std::min<std::size_t>(mono_place_, 31);
  }
  return mask;
}

bool Engine::idle() const {
  const bool any_active = std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.active; });
  // Having no active slot is not enough: vca_on, a running silencing or a change of model each
  // keep the engine from being idle.
  return !any_active && !controls_.panel.vca_on && !silencing_ && !quality_switching();
}

}  // namespace zl58_plugin::engine
