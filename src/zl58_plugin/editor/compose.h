// One frame of the editor window, step by step: the QUALITY window's
// opening animation, the face and strip scenes filled from the parameters,
// the meters and the editor's state, the tips, MIDI learn and the update
// notice, the standalone corner, the lower area (strip, on-screen keyboard,
// preset drawer) composed, and the list of damaged rectangles that
// presentation copies to the window. Window thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "plugin_framework/core/param.h"
#include "zl58_panel/keyboard.h"
#include "zl58_panel/learn.h"
#include "zl58_panel/render.h"
#include "zl58_panel/strip.h"
#include "zl58_plugin/editor/editing.h"
#include "zl58_plugin/core/params/params.h"

namespace zl58_plugin::editor {

// ---- The strip's sliders

// The parameter a strip slider moves.
const plugin_framework::Param& slider_param(const params::Zl58Params& params, zl58_panel::strip::Slider slider);
// DETUNE acts only while DOUBLE is on.
bool double_enabled(const params::Zl58Params& params);
// Whether a slider can be operated now: DETUNE while DOUBLE is on, VOICES
// unless it is inert (neither POLY nor UNISON, and DOUBLE on or WIDTH at 0
// or less); every other slider always.
bool slider_operable(const params::Zl58Params& params, zl58_panel::strip::Slider slider);
// Ends the slider gesture under way (through the host) when its slider can
// no longer be operated.
void end_inactive_slider(Editing& editing);

// The strip scene of the parameters with the sounding voices' mask: the
// voicing, the voices' places, the sliders, the flags and the readouts.
// The bar, the hover and press marks, the typed readout and the learn mark
// are left at their defaults.
zl58_panel::strip::StripScene strip_scene(const params::Zl58Params& params, std::uint32_t sounding);
// A typed readout as the strip shows it: the text with a "_" while the
// readout box has room for another digit (a point not counted).
std::string typed_shown(zl58_panel::strip::Slider slider, const std::string& text);

// ---- The QUALITY window's opening

// How often the opening animation steps at most.
inline constexpr std::chrono::nanoseconds OPENING_STEP{33'333'333};

// Steps the opening animation when its next step is due, with the output
// peak since the last step; settles the ULTRA note's flags.
void move_opening(Editing& editing, Instant now);
// The seven-line note about ULTRA at a text size, anchored below the top
// of the face.
zl58_panel::learn::Note ultra_note(const zl58_panel::fonts::Fonts& fonts, double size);

// ---- Idle gestures

// How long a wheel gesture stays open after its last wheel step.
inline constexpr std::chrono::milliseconds SCROLL_IDLE{400};

// Ends the knob's and the strip slider's wheel gestures whose last step is
// more than SCROLL_IDLE old.
void end_idle_scrolls(Editing& editing, Instant now);
// Ends a strip slider's wheel gesture, when one is open.
void end_slider_scroll(Editing& editing);

// ---- The scenes

// The face and strip scenes of this frame from the parameters, the meters
// and the gestures: the control values, the meters, the tip, the value
// box, the strip scene with its typed readout. An inoperable slider's
// gesture and typed readout end first.
void update_scene(Editing& editing);

// ---- Tips

// The standalone application's real-time warning, read again; the first
// time one is seen is kept.
void read_realtime(Editing& editing);
// The real-time warning's tip, for less than 15 s after the first warning.
std::optional<zl58_panel::render::Tip> realtime_tip(const Editing& editing);
// The tip of the resize grip.
zl58_panel::render::Tip grip_tip(const Editing& editing);
// The tip of the GLOBAL bar button.
zl58_panel::render::Tip global_tip(const Editing& editing);
// The tip of a face control for its value in this frame's scene; none for
// a control without a parameter.
std::optional<zl58_panel::render::Tip> control_tip(const Editing& editing, std::size_t control);
// The tip of what is pointed at: the GLOBAL button, the control of a drag or
// a wheel gesture, the hovered control or the grip.
std::optional<zl58_panel::render::Tip> pointed_tip(const Editing& editing);
// The tip of the corner key under the pointer, if any.
std::optional<zl58_panel::render::Tip> corner_tip(const Editing& editing);

// ---- After the scenes

// The update check's step, reaping finished children, MIDI learn (pads
// learned are saved, the preset rows handed to the pads), the learn marks,
// note and menu with the ULTRA note, and the drawer's MIDI list.
void learn_and_update(Editing& editing);
// The standalone corner drawn over the face when its scene changed or the
// face's damage reached it; whether it was drawn. Outside the standalone
// application the cache is cleared.
bool draw_corner(Editing& editing, bool face_changed);

// ---- The lower area

// The on-screen keyboard's scene: none unless the lower area is tall and
// the keyboard is on.
std::optional<zl58_panel::keyboard::Scene> keyboard_scene(const Editing& editing);
// The lower area's width and height in device pixels.
std::pair<std::uint32_t, std::uint32_t> lower_size(const Editing& editing);
// The drawer's offset for a reveal: (1 − reveal) × 476 × scale rounded,
// held in the 32-bit range, 0 for a number that is not one.
std::int32_t drawer_offset_of(double reveal, double scale);
// Brings the lower composite up to date after the strip drew (`strip_changed`);
// whether the whole lower area is damaged.
bool compose_lower(Editing& editing, bool strip_changed);
// Fills the damage list; whether anything is to be presented.
// `dialog_changed`: the AUDIO & MIDI dialog's frame was made or dropped,
// which damages the whole face.
bool collect_damage(Editing& editing, bool face_changed, bool strip_changed, bool lower_whole,
                    bool dialog_changed = false);

}  // namespace zl58_plugin::editor
