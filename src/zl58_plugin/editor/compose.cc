/*
 * Builds one frame of the editor window, from parameters to damage rectangles, with the shared
 * Editing object carrying state from step to step. draw_at fixes the order: the gestures and
 * scenes are settled first, then the tips and learn marks, then the face, the strip and the lower
 * composite are drawn. Later steps read what earlier ones left, so tips use the control values
 * just put in the scene, and the composite uses the strip just rendered. Caches of the last drawn
 * corner, keyboard, drawer offset and note let an unchanged frame skip work. The closing step
 * turns the change flags into the damage list.
 */
#include "zl58_plugin/editor/compose.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "wrenfold_stereo/auto_gain.h"
#include "wrenfold_stereo/place.h"
#include "zl58_panel/art/controls.h"
#include "zl58_panel/corner.h"
#include "zl58_panel/core/presets.h"
#include "zl58_panel/presets/drop_renderer.h"
#include "zl58_plugin/editor/entry.h"
#include "zl58_plugin/editor/pitch_tip.h"
#include "zl58_plugin/editor/update.h"

namespace zl58_plugin::editor {
namespace {

using zl58_panel::render::Damage;
using zl58_panel::render::Tip;
using zl58_panel::strip::Slider;

// The bar button that shows the strip (VOICES, STEREO, OUTPUT): target 6,
// which the bar's own enumeration calls SETTINGS.
constexpr zl58_panel::presets::BarTarget GLOBAL_BUTTON = zl58_panel::presets::BarTarget::SETTINGS;

// The tips' text size and a text's width at it.
double tip_size(const Editing& editing) { return editing.renderer.text_size(); }
double text_width(const Editing& editing, std::string_view text) {
  return editing.renderer.fonts().advance(text, zl58_panel::fonts::Weight::Regular, tip_size(editing), 0.0);
}

// A device-pixel length rounded half away from zero and held in the signed
// 32-bit range; 0 for a number that is not one.
std::int32_t device_rounded(double x) {
  // NaN passes through std::clamp unchanged, and converting it to an integer is undefined, so it
  // has to be caught first.
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  // The clamp is done in double, before the cast, because converting an out-of-range double is
  // undefined. Both 32-bit limits are exact in a double. So 2.5 gives 3, -2.5 gives -3 and 1e12
  // gives 2147483647.
  return static_cast<std::int32_t>(std::clamp(r, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                              static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

// Turns a parameter kept in percent into a fraction: 35 becomes 0.35.
double percent(const plugin_framework::FloatParam& param) { return static_cast<double>(param.value()) / 100.0; }
double normalized(const plugin_framework::Param& param) { return static_cast<double>(param.normalized()); }
std::string value_text(const plugin_framework::Param& param) {
  return param.normalized_to_string(param.normalized(), true);
}

}  // namespace

// ---- The strip's sliders

const plugin_framework::Param& slider_param(const params::Zl58Params& params, Slider slider) {
  switch (slider) {
    case Slider::ENTROPY: return params.entropy;
    case Slider::WIDTH: return params.spread;
    case Slider::INNER: return params.inner;
    case Slider::DETUNE: return params.double_;
    case Slider::DRIVE: return params.drive;
    case Slider::LEVEL: return params.level;
    case Slider::VOICES: return params.voices;
  }
  // Reached only by a value outside the enumerators above. The switch has no default, so a
  // compiler can warn when a new slider is added without its parameter.
  return params.entropy;
}

bool double_enabled(const params::Zl58Params& params) { return params.doubled.value(); }

bool slider_operable(const params::Zl58Params& params, Slider slider) {
  switch (slider) {
    case Slider::DETUNE: return double_enabled(params);
    case Slider::VOICES:
      // With POLY and UNISON off, a WIDTH of 30 and DOUBLE off keep VOICES operable; setting WIDTH
      // to 0 or turning DOUBLE on makes it inert. Either voicing switch alone overrides both.
      return params.poly.value() || params.unison.value() ||
             !(params.doubled.value() || params.spread.value() <= 0.0f);
    default: return true;
  }
}

void end_inactive_slider(Editing& editing) {
  if (!editing.slider || slider_operable(*editing.params, *editing.slider)) return;
  // The parameter is looked up through editing.slider, so the host gesture has to end before the
  // slider is reset.
  editing.watched.end_set_parameter(slider_param(*editing.params, *editing.slider));
  editing.slider.reset();
}

zl58_panel::strip::StripScene strip_scene(const params::Zl58Params& params, std::uint32_t sounding) {
  using zl58_panel::strip::Field;
  zl58_panel::strip::StripScene s;
  const bool unison = params.unison.value(), poly = params.poly.value(), doubled = params.doubled.value();
  // UNISON wins when both switches are on; POLY counts only without it.
  s.voicing = unison ? 2 : poly ? 1 : 0;
  // Held to 2 through 10 before the unsigned conversion, so a negative value cannot become a huge
  // loop count.
  const std::size_t count = static_cast<std::size_t>(std::clamp(params.voices.value(), 2, 10));
  s.voices = static_cast<std::uint32_t>(count);
  const bool center = params::choice<params::Scatter>(params.placement) == params::Scatter::CENTER;
  const double spread = percent(params.spread), inner = percent(params.inner);
  // Bit i of the mask stands for voice i. The bound on i keeps the shift below the 32-bit width,
  // where it would be undefined.
  const auto lit = [&](std::size_t i) { return i < 32 && ((sounding >> i) & 1u) != 0; };
  s.field = Field{doubled ? Field::Kind::DOUBLE : Field::Kind::SCATTER, {}};
  // DOUBLE without POLY or UNISON draws a single place at the full spread, lit when any voice
  // sounds. The other combinations get one place per voice.
  if (s.voicing == 0 && doubled) {
    s.field.voices.push_back({spread, sounding != 0});
  } else {
    const auto placement = center ? wrenfold_stereo::place::Placement::CENTER : wrenfold_stereo::place::Placement::EVEN;
    for (std::size_t i = 0; i < count; ++i) {
      // For DOUBLE, the pair's place is squeezed into the range from inner to 1 and then scaled by
      // spread. A place of 0.5 with inner 0.2 and spread 0.8 gives (0.5 × 0.8 + 0.2) × 0.8 = 0.48;
      // a place of 0 gives inner × spread, and 1 gives spread.
      const double place =
          doubled ? (wrenfold_stereo::place::pair(placement, i, count).value * (1.0 - inner) + inner) * spread
                  : wrenfold_stereo::place::voice_at(center, i, count, spread, inner).value;
      s.field.voices.push_back({place, lit(i)});
    }
  }
  s.entropy = normalized(params.entropy);
  s.width = normalized(params.spread);
  s.width_now = normalized(params.spread);
  s.inner = normalized(params.inner);
  s.detune = normalized(params.double_);
  s.drive = normalized(params.drive);
  s.level = normalized(params.level);
  s.double_ = doubled;
  s.auto_gain = params.auto_gain.value();
  s.placement = center ? 1 : 0;
  s.detune_text = params::cents(static_cast<double>(params.double_.value()));
  s.drive_text = value_text(params.drive);
  s.level_text = value_text(params.level);
  const double drive_db = static_cast<double>(params.drive.value());
  // The readout is filled only with auto gain on and the drive above 0 dB; otherwise the text
  // keeps its default. The curve is evaluated from the points saved with the parameters.
  if (s.auto_gain && drive_db > 0.0) {
    s.auto_gain_text =
        fmt::format("{:.1f} dB", wrenfold_stereo::auto_gain::Curve::at(params.drive_curve.saved().points, drive_db));
  }
  return s;
}

std::string typed_shown(Slider slider, const std::string& text) {
  // For a slider taking two digits, "5" is shown as "5_" and "12" as it is.
  return entry::counted(text) >= entry::digits(slider) ? text : fmt::format("{}_", text);
}

// ---- The QUALITY window's opening

void move_opening(Editing& editing, Instant now) {
  // References into the stored clock: the time of the last step and the time the next one is due.
  // The due time advances from its own previous value, so small delays do not add up: a step due
  // at 100 ms and taken at 110 ms puts the next near 133 ms, while one taken at 150 ms makes the
  // next due at 150 ms.
  auto& [last, next] = editing.opening_clock;
  // Returning before take_output leaves the meter's peak in place, so the step that is due sees
  // the peak of the skipped frames too.
  if (next && now < *next) return;
  // The first step has no predecessor and moves by 0 s. The cap stops a long pause between frames
  // from making the animation jump.
  const double dt =
      last ? std::min(std::chrono::duration<double>(now - *last).count(), opening::Motion::MAX_STEP) : 0.0;
  // One step per OPENING_STEP while frames come faster; after a longer gap
  // the next frame may step at once.
  next = !next ? now + OPENING_STEP : now < *next + OPENING_STEP ? *next + OPENING_STEP : now;
  const double level = opening::level_of(editing.meters->take_output());
  const std::uint8_t quality = static_cast<std::uint8_t>(editing.params->quality.index());
  auto& flags = editing.opening_flags;
  if (editing.settings.ultra_shutter) {
    editing.motion.step(quality, dt, level);
    if (quality == 2) {
      // The note waits until the third lamp is exactly at 1.0. The handled flag then holds this
      // block to one run per stay at this quality, so the settings file is not read at each step.
      if (editing.motion.lamps[2] == 1.0 && !flags.handled) {
        if (editing.settings_file) {
          // Takes the flag as the file has it now, which may differ from the copy in memory.
          // Without a settings file the copy in memory decides.
          editing.settings.ultra_note_read = settings::Settings::read(*editing.settings_file).ultra_note_read;
        }
        flags.handled = true;
        flags.wanted = !editing.settings.ultra_note_read;
      }
    } else {
      // Leaving this quality rearms the block above, so coming back can raise the note again if it
      // is still unread.
      flags.handled = false;
      flags.wanted = false;
    }
    editing.scene.opening = editing.motion.opening();
  } else {
    // With the shutter off, the motion is rebuilt at the current quality on each step, so
    // switching the shutter on continues from there and not from an old position.
    editing.motion = opening::Motion::at(quality, level);
    flags.handled = false;
    flags.wanted = false;
    editing.scene.opening = zl58_panel::ultra::Opening{0.0, 0.0, 0.0, true, 0.0, 0.0, 0.0, false};
  }
  // Written only when a step was taken. draw_at hands this time to the strip's renderer as well.
  last = now;
}

zl58_panel::learn::Note ultra_note(const zl58_panel::fonts::Fonts& fonts, double size) {
  using zl58_panel::learn::Tone;
  zl58_panel::learn::Note note;
  note.size = size;
  note.lines = {
      {"ULTRA \u00b7 NO COMPROMISES", Tone::Title},
      {"THE CIRCUIT'S MODEL EXACTLY, AT ABOUT FOUR TIMES THE WORK OF HI:", Tone::Plain},
      {"ONE VOICE TAKES ABOUT A QUARTER OF A FAST COMPUTER'S CORE.", Tone::Plain},
      {"IT IS MEANT FOR OFFLINE RENDERS (EXPORT, BOUNCE, FREEZE) AND SMALL", Tone::Plain},
      {"PROJECTS ON POWERFUL COMPUTERS. PLAYED LIVE, IT MAY DROP OUT.", Tone::Plain},
      {"RIGHT-CLICK QUALITY'S SWITCH TO HIDE ITS INDICATOR, OR SHOW IT.", Tone::Hint},
      {"CLICK TO CLOSE", Tone::Hint},
  };
  // The extent is measured from the note itself, so size and lines must be set before this.
  note.at = {1501.0, note.extent(fonts).height + 1.5 * size};
  return note;
}

// ---- Idle gestures

void end_idle_scrolls(Editing& editing, Instant now) {
  // The comparison is strict: a gesture exactly 400 ms old stays open. Each new wheel step has to
  // refresh the gesture's last time to hold it open.
  if (editing.scroll && now - editing.scroll->last > SCROLL_IDLE) editing.end_scroll();
  if (editing.slider_scroll && now - editing.slider_scroll->last > SCROLL_IDLE) end_slider_scroll(editing);
}

void end_slider_scroll(Editing& editing) {
  // The gesture is taken out before the host is told, so the field is already empty while the host
  // call runs and a second call does nothing.
  const std::optional<SliderScroll> taken = std::exchange(editing.slider_scroll, std::nullopt);
  if (taken) editing.watched.end_set_parameter(slider_param(*editing.params, taken->slider));
}

// ---- The scenes

void update_scene(Editing& editing) {
  // Done before the strip scene is rebuilt below, so no value typed for an inert slider is shown
  // in this frame.
  end_inactive_slider(editing);
  if (editing.typing && !slider_operable(*editing.params, editing.typing->first)) editing.typing.reset();

  auto& scene = editing.scene;
  const auto& controls = editing.renderer.arrangement()->controls;
  for (std::size_t i = 0; i < scene.values.size(); ++i) {
    // The arrangement may hold fewer controls than the scene has values; the fixed table answers
    // for the indexes beyond it.
    const bool knob = i < controls.size() ? controls[i].kind.knob() : zl58_panel::controls::TABLE[i].kind.knob();
    // An open gesture's own value takes precedence over the parameter's: first a drag, if the
    // control is a knob, then a wheel gesture. A drag on any other kind of control falls through
    // to the following cases.
    if (editing.drag && editing.drag->control == i && knob) {
      scene.values[i] = editing.drag->value;
    } else if (editing.scroll && editing.scroll->control == i) {
      scene.values[i] = editing.scroll->value;
    } else {
      scene.values[i] = editing.value_of(i);
    }
  }
  const Reading reading = editing.meters->load();
  scene.gate = reading.gate;
  scene.bars = {reading.bend, reading.wheel};

  if (editing.playing.standalone()) read_realtime(editing);
  // Needs the values filled in above, since control_tip reads them. The pointed tip comes before
  // the real-time warning, and an open value box removes either one.
  scene.tip = pointed_tip(editing);
  if (!scene.tip) scene.tip = realtime_tip(editing);
  scene.value_field = editing.entry_field();
  if (scene.value_field) scene.tip.reset();

  // The mouse's hover mark stays; the bar is the browser's (laid in once
  // the browser has ticked).
  std::optional<zl58_panel::strip::StripTarget> hover = editing.strip_scene.hover;
  // The whole scene is replaced, which also clears the learn mark; learn_and_update sets that
  // again later in the frame.
  editing.strip_scene = strip_scene(*editing.params, editing.meters->voices());
  editing.strip_scene.hover = hover;
  if (editing.typing) {
    editing.strip_scene.typing.emplace(editing.typing->first, typed_shown(editing.typing->first, editing.typing->second));
  }
}

// ---- Tips

void read_realtime(Editing& editing) {
  const auto [audio, workers] = editing.standing();
  editing.realtime.warning = workers::audio_thread::warning(audio, workers);
  // The time is set once and not renewed here, so a warning that goes away and returns does not
  // start a new display period.
  if (editing.realtime.warning && !editing.realtime.first_seen) editing.realtime.first_seen = editing.clock();
}

std::optional<Tip> realtime_tip(const Editing& editing) {
  const Realtime& realtime = editing.realtime;
  if (!realtime.first_seen || !realtime.warning) return std::nullopt;
  // Whole seconds are compared: at 14.9 s the floor is 14 and the tip still shows, at 15.0 s it is
  // gone.
  if (std::chrono::floor<std::chrono::seconds>(editing.clock() - *realtime.first_seen) > std::chrono::seconds(14)) {
    return std::nullopt;
  }
  const std::string& text = realtime.warning->line;
  // Half the tip's width, with 0.8 of the text size as padding over both sides together.
  const double half = (text_width(editing, text) + 0.8 * tip_size(editing)) / 2.0;
  const double right = zl58_panel::corner::reach(*editing.renderer.arrangement()).right;
  // The tip is centred at 1501 unless its left edge would then run into the corner, in which case
  // it moves right. The outer limit keeps its right edge at 3002 or less and wins over the corner.
  // With the corner ending at 600, a half width of 400 gives 1501 and one of 1000 gives 1600.
  return Tip{text, std::min(3002.0 - half, std::max(right + half, 1501.0)), 51.0 * 3.8};
}

Tip grip_tip(const Editing& editing) {
  const std::string text = "DRAG TO RESIZE";
  // The centre is set back by half the padded width, so the tip's right edge falls at 2994
  // whatever the text measures.
  return Tip{text, 2994.0 - (text_width(editing, text) + 0.8 * tip_size(editing)) / 2.0,
             editing.renderer.arrangement()->height};
}

Tip global_tip(const Editing& editing) {
  return Tip{"GLOBAL \u00b7 VOICES, STEREO, OUTPUT", zl58_panel::presets::bar_centre(GLOBAL_BUTTON).x,
             editing.renderer.arrangement()->height - 44.0};
}

std::optional<Tip> control_tip(const Editing& editing, std::size_t control) {
  // The index is also checked against the arrangement, because it may come from a gesture or hover
  // and is used to index the controls.
  const std::optional<OperatedParam> op = editing.operated(control);
  const auto& controls = editing.renderer.arrangement()->controls;
  if (!op || control >= controls.size()) return std::nullopt;
  const zl58_panel::controls::Control& c = controls[control];
  // Moves the control's centre from the arrangement's coordinates to the face's: a centre at x 299
  // gives (299 - 199) × 3.8 = 380. The vertical position adds the top of the control's drawn
  // bounds, so the tip follows the size of the art.
  const double x = (c.centre.x - 199.0) * 3.8;
  const double y = (c.centre.y - 25.0) * 3.8 + zl58_panel::art::bounds(c).top;
  // Read from the scene and not from the parameter, so the text matches the knob as drawn, even in
  // the middle of a drag. update_scene must have filled the values first.
  const double value = editing.scene.values[control];
  const std::string_view id = c.param;
  using zl58::calibration::Calibration;
  std::string text;
  if (id == "vco1_fine" || id == "vco2_fine") {
    text = pitch_tip::fine(value);
  } else if (id == "vco1_frequency" || id == "vco2_frequency") {
    // The frequency text depends on the calibration and the oscillator law as well as on the
    // value, so the parameter's own formatter is not used.
    text = pitch_tip::frequency(value, editing.params->calibration(), editing.params->vco_law());
  } else if (id == "quality") {
    text = std::string(c.label);
  } else if (id == "vcf_mode" && editing.params->vcf_bandpass.value()) {
    // Band-pass overrides this control, so the tip says that the setting has no effect for now.
    text = fmt::format("NOTCH: {} (NO EFFECT WHILE BP IS ON)", op->text(static_cast<float>(value)));
  } else {
    text = fmt::format("{}: {}", c.label, op->text(static_cast<float>(value)));
  }
  return Tip{std::move(text), x, y};
}

std::optional<Tip> pointed_tip(const Editing& editing) {
  // The order is the priority. A drag or a wheel gesture comes before the hover, so the tip stays
  // with the control being moved even when the pointer has left it.
  if (editing.browser.bar.hover == GLOBAL_BUTTON) return global_tip(editing);
  if (editing.drag) return control_tip(editing, editing.drag->control);
  if (editing.scroll) return control_tip(editing, editing.scroll->control);
  if (!editing.hover) return std::nullopt;
  if (std::holds_alternative<Grip>(*editing.hover)) return grip_tip(editing);
  return control_tip(editing, std::get<zl58_panel::interact::Target>(*editing.hover).index);
}

std::optional<Tip> corner_tip(const Editing& editing) {
  using zl58_panel::corner::Key;
  if (!editing.corner.pointed) return std::nullopt;
  const Key key = *editing.corner.pointed;
  const std::string text =
      key == Key::Typing ? "TYPING: PLAY FROM THE COMPUTER KEYBOARD" : "PANIC: EVERY NOTE OFF";
  const auto& layout = *editing.renderer.arrangement();
  const zl58_panel::Rect cap = zl58_panel::corner::cap(layout, key);
  const double size = tip_size(editing);
  const double centre = cap.x + cap.width / 2.0;
  // Pushes the tip right when its text would start too near the left edge. With a centre of 60, a
  // text 400 wide and a size of 40, x becomes 200 + 40 + 8 = 248 and the text starts at 48.
  // std::fmax also returns the other operand when one is NaN, so an unusable width falls back to
  // the centre.
  const double x = std::fmax(centre, text_width(editing, text) / 2.0 + size + 8.0);
  return Tip{text, std::isnan(x) ? centre : x, zl58_panel::corner::reach(layout).bottom + 1.9 * size + 6.0};
}

// ---- After the scenes

void learn_and_update(Editing& editing) {
  editing.update.tick();
  // A child stays listed only while poll answers with an empty inner status. It is dropped when
  // the inner status has a value, or when poll gives no answer at all.
  std::erase_if(editing.children, [](const base::spawn::Child& child) {
    const auto status = base::spawn::poll(child);
    return !status || status->has_value();
  });
  // Taken after the tick, so the drawer rendered in compose_lower shows this frame's update state.
  editing.browser.drawer.update = update::drawn(editing.update.scene());

  auto& map = *editing.params->midi_map;
  editing.learning.poll(map);
  // Reading the flags also clears them, so a learned pad is saved once and not again on the next
  // frame.
  const std::array<bool, 2> learned = std::exchange(editing.learning.pad_changed, {});
  if (learned[0] || learned[1]) {
    // Both bindings are copied into the settings before the first save, then each changed pad is
    // reported by its own index.
    editing.settings.preset_actions = editing.learning.pads->bindings();
    for (std::size_t pad = 0; pad < 2; ++pad) {
      if (learned[pad]) editing.keep_settings(settings::Changed::PRESET_ACTION, pad);
    }
  }
  if (auto names = editing.browser.list_changed()) editing.learning.pads->publish_rows(std::move(*names));

  const double size = tip_size(editing);
  learning::Scene learned_scene = editing.learning.scene(map, size);
  editing.scene.ring = learned_scene.ring;
  // The mark is cast by number, so its numbering must agree with StripControl's. Without a mark
  // the field is cleared.
  editing.strip_scene.learning =
      learned_scene.strip_mark ? std::optional(static_cast<zl58_panel::strip::StripControl>(*learned_scene.strip_mark))
                               : std::nullopt;
  editing.opening_flags.displayed = false;
  // A learn note or menu takes the place of the ULTRA note. The wanted flag is left alone, so the
  // note appears once the other has closed.
  if (!learned_scene.note && !learned_scene.menu && editing.opening_flags.wanted) {
    // The note is cached with its text size and rebuilt only when that size changes. The scene
    // gets a copy below, so the cache stays whole.
    if (!editing.note || editing.note->second != size) editing.note.emplace(ultra_note(editing.renderer.fonts(), size), size);
    learned_scene.note = editing.note->first;
    editing.opening_flags.displayed = true;
  }
  editing.scene.note = std::move(learned_scene.note);
  editing.scene.menu = std::move(learned_scene.menu);
  if (editing.scene.note || editing.scene.menu) editing.scene.tip.reset();

  // The MIDI list is dropped only after the drawer has finished sliding shut; until then it stays
  // in the picture that is moving out.
  if (!editing.browser.is_open() && !editing.browser.sliding()) editing.learning.list_shown = false;
  editing.browser.drawer.midi =
      editing.learning.list_shown ? std::optional(editing.learning.list_scene(map)) : std::nullopt;
}

bool draw_corner(Editing& editing, bool face_changed) {
  auto& corner = editing.corner;
  if (!editing.playing.standalone()) {
    // Forgetting the last scene makes the corner count as changed if it is ever drawn again.
    corner.drawn.reset();
    return false;
  }
  using zl58_panel::corner::Key;
  const zl58_panel::corner::Scene scene{editing.renderer.lettering().print, corner.pointed, editing.playing.typing(),
                                        corner.pressed == Key::Panic};
  auto& renderer = editing.renderer;
  const auto& layout = *renderer.arrangement();
  const Damage rect = zl58_panel::corner::pixels(layout, renderer.width(), renderer.height(), renderer.scale());
  // The rectangles are half-open, so two that only share an edge do not overlap: columns 0 to 10
  // and 10 to 20 are apart.
  const auto overlaps = [&](const Damage& d) {
    return d.left < rect.right && rect.left < d.right && d.top < rect.bottom && rect.top < d.bottom;
  };
  // Rendering the face paints over the corner, so an unchanged corner must still be drawn again
  // where fresh face pixels reached it.
  const bool damaged = face_changed && std::any_of(renderer.damages().begin(), renderer.damages().end(), overlaps);
  if (!damaged && corner.drawn == scene) return false;
  // Stored before the empty-rectangle test, so a corner without pixels is not tried again each
  // frame.
  corner.drawn = scene;
  if (rect.left >= rect.right || rect.top >= rect.bottom) return false;
  const double scale = renderer.scale();
  renderer.paint_over(rect, [&](platform::raster::Pixmap& frame) { corner.corner.draw(frame, layout, scene, scale); });
  return true;
}

// ---- The lower area

std::optional<zl58_panel::keyboard::Scene> keyboard_scene(const Editing& editing) {
  const playing::Playing& playing = editing.playing;
  if (!editing.params->lower_tall.load() || !playing.keyboard_shown()) return std::nullopt;
  zl58_panel::keyboard::Scene scene;
  const midi::note_mask::Mask held = playing.local_notes()->held();
  // A key shows as pressed if the local note mask has it or if the playing state counts at least
  // one hold on it.
  for (std::size_t note = 0; note < 128; ++note) scene.pressed[note] = held.test(note) || playing.holds(note) > 0;
  // Only the octave buttons show that the pointer is over them.
  using Kind = zl58_panel::keyboard::Target::Kind;
  // Hovers over other targets are left out of the scene. Moving across the keys therefore leaves
  // it equal to the cached one, and compose_lower has nothing to rebuild.
  if (const auto& hover = editing.keyboard_hover;
      hover && (hover->kind == Kind::OctaveDown || hover->kind == Kind::OctaveUp))
    scene.hover = hover;
  scene.lowest = playing.lowest();
  scene.typing_root = playing.typing_base();
  scene.standalone = playing.standalone();
  scene.typing = playing.typing();
  return scene;
}

std::pair<std::uint32_t, std::uint32_t> lower_size(const Editing& editing) {
  const platform::raster::Pixmap& strip = editing.strip.pixmap();
  if (editing.params->lower_tall.load()) return {strip.width(), strip.height()};
  // Rounded up so that a partly covered row is included, then held between one row and the strip's
  // height: a scale of 1.25 gives 220 rows, 1.01 gives 178.
  const double rows = std::ceil(176.0 * editing.strip.scale());
  return {strip.width(), std::min(strip.height(), static_cast<std::uint32_t>(std::max(rows, 1.0)))};
}

// A reveal of 0.25 at scale 2 gives 0.75 × 476 × 2 = 714 pixels; a full reveal gives 0.
std::int32_t drawer_offset_of(double reveal, double scale) { return device_rounded((1.0 - reveal) * 476.0 * scale); }

namespace {

// The strip's pixels copied into the composite, rows [from, to) only, when
// it already has the strip's size; a new copy of the whole strip otherwise.
// Whether the composite exists afterwards.
bool copy_strip(Editing& editing, std::int32_t from, std::int32_t to) {
  const platform::raster::Pixmap& strip = editing.strip.pixmap();
  auto& picture = editing.strip_picture;
  // A missing composite or one of another size cannot be patched, so the row range is ignored and
  // the whole strip is cloned.
  if (!picture || picture->width() != strip.width() || picture->height() != strip.height()) {
    auto copy = strip.clone();
    if (!copy) {
      // A failed clone leaves no composite, so compose_lower sees it missing on the next frame and
      // tries again.
      picture.reset();
      return false;
    }
    picture = std::move(*copy);
    return true;
  }
  // The bounds are clamped to the strip, so a range reaching outside it copies just the rows that
  // exist, and a reversed one copies nothing.
  const std::uint32_t top = static_cast<std::uint32_t>(std::clamp<std::int32_t>(from, 0, strip.height()));
  const std::uint32_t bottom = static_cast<std::uint32_t>(std::clamp<std::int32_t>(to, 0, strip.height()));
  for (std::uint32_t y = top; y < bottom; ++y) std::copy_n(strip.row(y), strip.width(), picture->row(y));
  return true;
}

}  // namespace

bool compose_lower(Editing& editing, bool strip_changed) {
  // The request is used up here, so it forces one frame and not the following ones.
  const bool forced = std::exchange(editing.lower_changed, false);
  const double scale = editing.strip.scale();
  const double reveal = editing.browser.reveal();
  const bool drawer_shown = reveal > 0.0;
  const std::int32_t offset = drawer_shown ? drawer_offset_of(reveal, scale) : 0;
  const std::int32_t first_row = device_rounded(148.0 * scale);
  const std::int32_t height = static_cast<std::int32_t>(editing.strip.pixmap().height());
  // Dereferences the composite, so it may run only after copy_strip has returned true. The rows
  // must be fresh strip pixels, or the drawer would be laid over its own earlier image.
  const auto lay_drawer = [&](std::int32_t from, std::int32_t to) {
    zl58_panel::presets::drop::overlay_rows(*editing.strip_picture, editing.drawer.frame(), offset, first_row, from,
                                            to);
  };
  // An empty value stands for no drawer, so opening, closing and moving it all show up as a
  // difference from the stored offset.
  const std::optional<std::int32_t> laid = drawer_shown ? std::optional(offset) : std::nullopt;

  if (auto keys = keyboard_scene(editing)) {
    const bool drawer_changed = drawer_shown && editing.drawer.render(editing.browser.drawer);
    const bool rebuild = strip_changed || !editing.strip_picture || editing.drawer_offset != laid ||
                         editing.keyboard_scene != keys || drawer_changed;
    // The layers go strip, keyboard, drawer, each over the one before. Any change restarts from
    // the whole strip, because the keys cover the old pixels.
    if (rebuild && copy_strip(editing, 0, height)) {
      auto& picture = *editing.strip_picture;
      editing.keyboard.over(picture, *keys,
                            {0, 0, static_cast<std::int32_t>(picture.width()), static_cast<std::int32_t>(picture.height())});
      if (drawer_shown) lay_drawer(0, height);
    }
    editing.drawer_offset = laid;
    editing.keyboard_scene = std::move(keys);
    return rebuild || forced;
  }

  if (editing.keyboard_scene) {
    // The composite still has the keys in it. Dropping it makes the drawer branch below start from
    // a full copy of the strip.
    editing.keyboard_scene.reset();
    editing.strip_picture.reset();
  }
  if (drawer_shown) {
    // The render call stands before the forced flag on purpose: the other way round, a forced
    // frame would skip it and lay an outdated drawer picture.
    const bool drawer_changed = editing.drawer.render(editing.browser.drawer) || forced;
    const bool offset_changed = editing.drawer_offset != laid;
    if (!drawer_changed && !strip_changed && !offset_changed && editing.strip_picture) return false;
    // Only the strip's band is laid again when nothing else changed.
    const auto& band = editing.strip.damage();
    // The short path needs an existing composite, an unmoved and unchanged drawer, and a known
    // strip band. With a band of rows 20 to 40, rows 20 through 39 are copied and the drawer is
    // laid on those alone.
    const bool strip_only = strip_changed && !drawer_changed && !offset_changed && editing.strip_picture && band;
    const std::int32_t from = strip_only ? band->top : 0, to = strip_only ? band->bottom : height;
    if (copy_strip(editing, from, to)) lay_drawer(from, to);
    editing.drawer_offset = laid;
    // Also returned after the short path, so collect_damage marks the whole lower area even if
    // only a band was rebuilt.
    return true;
  }
  editing.drawer_offset.reset();
  // Read before the reset, since the frame that gives up a composite here must report the lower
  // area as damaged.
  const bool had = editing.strip_picture.has_value();
  editing.strip_picture.reset();
  return had || forced;
}

bool collect_damage(Editing& editing, bool face_changed, bool strip_changed, bool lower_whole,
                    bool dialog_changed) {
  auto& damage = editing.damage;
  damage.clear();
  const std::int32_t face_height = static_cast<std::int32_t>(editing.renderer.height());
  // The whole face already covers the renderer's own rectangles, so those are added only without a
  // dialog change.
  if (dialog_changed) {
    damage.push_back({0, 0, static_cast<std::int32_t>(editing.renderer.width()), face_height});
  } else if (face_changed) {
    damage.insert(damage.end(), editing.renderer.damages().begin(), editing.renderer.damages().end());
  }
  // The lower area lies directly below the face in the window, so its rectangles are moved down by
  // the face's height: with a face of 900 rows, a strip band of 20 to 40 becomes 920 to 940.
  const auto [width, height] = lower_size(editing);
  const std::int32_t w = static_cast<std::int32_t>(width);
  const auto& band = editing.strip.damage();
  if (lower_whole) {
    damage.push_back({0, face_height, w, face_height + static_cast<std::int32_t>(height)});
  } else if (strip_changed && band) {
    damage.push_back({0, face_height + band->top, w, face_height + band->bottom});
  }
  return face_changed || strip_changed || lower_whole || dialog_changed;
}

// ---- One frame

bool Editing::draw_at(Instant now) {
  // Comes first because it settles the flags that learn_and_update reads for the ULTRA note, the
  // opening the face is rendered with, and the clock the strip uses.
  move_opening(*this, now);
  end_idle_scrolls(*this, now);
  update_scene(*this);
  browser.tick(*params);
  learn_and_update(*this);
  // Set after learn_and_update, so a corner key's tip replaces any other and shows even beside a
  // note or menu.
  if (std::optional<Tip> tip = corner_tip(*this)) scene.tip = std::move(tip);
  bool face_changed = renderer.render(scene);
  // The corner is painted over the finished face, so it must follow the render. Drawing it counts
  // as a face change even if the face itself was unchanged.
  if (draw_corner(*this, face_changed)) face_changed = true;
  strip_scene.bar = browser.bar;
  // The strip gets the time of the last opening step, not of this frame, so its time advances at
  // the same limited rate.
  const bool strip_changed = strip.render_at(strip_scene, opening_clock[0].value_or(now));
  const bool lower_whole = compose_lower(*this, strip_changed);
  const bool dialog_changed = standalone_frame(now, face_changed);
  return collect_damage(*this, face_changed, strip_changed, lower_whole, dialog_changed);
}

}  // namespace zl58_plugin::editor
