// The agent tools in the order tools/list gives them, with the texts the AI
// client reads.
#include "zl58_plugin/core/agent/tools.h"

#include <nlohmann/json.hpp>

#include "zl58_plugin/core/agent/audio.h"
#include "zl58_plugin/core/agent/audio/experiment.h"

namespace zl58_plugin::agent::tools {

using nlohmann::ordered_json;

namespace {

// A schema builder that needs no parameter set, in the table's signature.
template <ordered_json (*Build)()>
ordered_json without_params(const params::Zl58Params&) {
  // Build is a template argument, so each wrapped function gets an instantiation of its own: an
  // ordinary function whose address converts to a SchemaBuilder. The parameter set stays unnamed
  // because Build takes nothing. A builder with the full signature goes into a row directly
  // instead, as get_schema does.
  return Build();
}

// none() cannot stand in a row as it is: it takes no argument and so has another type than
// SchemaBuilder. Its schema has empty properties and allows no additional ones, so a client that
// sends such a tool an argument goes against the schema.
constexpr SchemaBuilder NONE = without_params<none>;
// Shared by the tools that load, delete and revert a preset. The schema asks for the name but does
// not list the presets there are, so a name that matches none of them still passes it and is for
// the method to answer.
constexpr SchemaBuilder NAME_ONLY = without_params<name_only>;

// The rows' marks: read_only, then destructive, then served_by_instance,
// then (where it is so) open_world.
constexpr bool READS = true, CHANGES = false;
// The marks are plain bools set by position, so the compiler accepts two of them swapped:
// DESTROYS, CHANGES in place of CHANGES, DESTROYS would build and tell the client that the tool is
// read only. KEEPS says only that the destructive mark is false; it goes with CHANGES as well as
// with READS, as in the zl58_set row, which changes parameters but deletes no preset or
// assignment.
constexpr bool DESTROYS = true, KEEPS = false;
// Decides where a call is carried out: instance_methods() gathers the INSTANCE rows' methods for
// the instance's endpoint and leaves the SERVER rows' out. The mark does not show in the listing,
// so a row marked wrongly would still be offered to the client, while its method would be refused
// by, or be missing from, the program that should serve it.
constexpr bool INSTANCE = true, SERVER = false;
// Sets the last field, which every row but zl58_version's leaves out: a missing initializer falls
// back to the member's own default, here false. The version tool is READS all the same, since
// looking for a newer release reaches the network but changes nothing of the instrument.
constexpr bool NETWORK = true;

// Each row gives its values in the order of AgentTool's fields. The rows' order is what the client
// sees and what instance_methods() keeps, and tests hold some places fixed (zl58_set at index 4,
// zl58_preset_save at 10), so a row put in above them moves them. The views point into string
// literals, which live as long as the program. The offline audio rows are CHANGES although they
// leave the live instrument alone: they write files into an output_dir. The raw strings' ~
// delimiter lets the texts hold quotes and parentheses.
constexpr AgentTool TOOLS[] = {
    {"zl58_instances", "instances",
     R"~(The Brackmoor (ZL-58) applications open on this computer that allow agents (SETTINGS > AGENTS, or --agents), each with its id, kind (standalone), version and process, and which one the other tools act on. Calls go to the only one open unless you choose with zl58_select.)~",
     NONE, READS, KEEPS, SERVER},
    {"zl58_select", "select",
     R"~(Choose the ZL-58 the other tools act on, by its id from zl58_instances.)~",
     select_schema, READS, KEEPS, SERVER},
    {"zl58_describe", "describe",
     R"~(Start here. The whole state of the ZL-58: its version; every parameter with its panel label, section, value (a number in the unit the panel's tip prints, a position's name, or on/off), the value as printed, its range or choices and default, and why it does nothing now if it does not; MODE; the preset it is set to and whether its sound has been changed since; the settings; what the window shows (the presets' drop-down, the strip's sections, the on-screen keyboard and its range); MIDI Learn's assignments; the notes you hold and the keys sounding; the audio's state.)~",
     NONE, READS, KEEPS, INSTANCE},
    {"zl58_get", "parameters.get",
     R"~(Read parameters: each one's value (in the panel's units), as printed, with its range or choices. All of them without `ids`.)~",
     get_schema, READS, KEEPS, INSTANCE},
    {"zl58_set", "parameters.set",
     R"~(Set parameters as the panel does, together, each change a gesture of its own. Values are in the units the panel's tip prints: a knob its rotation, 0 (fully counterclockwise) to 1; a centre-detented pot (each MODULATION, the mixer's three) -1 (fully left) to +1, 0 at its detent; a selector its position's name ("ENV", "EXT", "LFO"; "LOW", "LAST", "HIGH"; "LO", "HI", "ULTRA"); a switch true or false; the strip's VOICES a count (2 to 10), ENTROPY, WIDTH and INNER in %, DETUNE in cents, DRIVE and LEVEL in dB; MIDI BEND RANGE in semitones. A value outside the control's range is refused, not clamped, and nothing is set if any value is wrong. DETUNE is refused while the voices play as SCATTER (set `doubled` true, in the same call or before) and VOICES while it does nothing (MONO with DOUBLE or WIDTH at 0), as on the strip. `mode` sets the strip's MODE (MONO, POLY or UNISON) as its tabs do. Returns the values as set.)~",
     set_schema, CHANGES, KEEPS, INSTANCE},
    {"zl58_reset", "parameters.reset",
     R"~(Return parameters to their defaults, as a double click on a control does.)~",
     reset_schema, CHANGES, KEEPS, INSTANCE},
    {"zl58_presets", "presets.list",
     R"~(The presets as the drop-down lists them (factory, your edits of them, and yours), with their tags and favorites, filtered as its tabs and search filter: `search` text, `tags` (all of them), `favorites` only, `mine` only, or `factory` only (the factory's as they ship). Also the preset the ZL-58 is set to.)~",
     presets_schema, READS, KEEPS, INSTANCE},
    {"zl58_preset_load", "presets.load",
     R"~(Set the ZL-58 to a preset, as choosing it in the drop-down does: every sound parameter to the preset's value, landing at once (QUALITY, the bypass and MIDI BEND RANGE unless the preset names it stay as they are).)~",
     NAME_ONLY, CHANGES, KEEPS, INSTANCE},
    {"zl58_preset_step", "presets.step",
     R"~(The next (1) or previous (-1) preset of the drop-down's list as filtered, as the rail's arrows choose it.)~",
     preset_step_schema, CHANGES, KEEPS, INSTANCE},
    {"zl58_preset_init", "presets.init",
     R"~(INIT, as the drop-down's key: the sound of a fresh instance, every sound parameter at its default, AUTO GAIN's curve a fresh instance's; MIDI BEND RANGE, QUALITY and the settings kept; no preset current; nothing saved.)~",
     NONE, CHANGES, KEEPS, INSTANCE},
    {"zl58_preset_save", "presets.save",
     R"~(Save the current sound as a preset of yours (SAVE AS), with tags, and set the ZL-58 to it. A name already taken is refused unless `replace` is true (yours is then replaced; a factory preset's name puts yours in its place, which REVERT undoes).)~",
     preset_save_schema, CHANGES, DESTROYS, INSTANCE},
    {"zl58_preset_rename", "presets.rename",
     R"~(Rename a preset (RENAME).)~",
     preset_rename_schema, CHANGES, KEEPS, INSTANCE},
    {"zl58_preset_tags", "presets.tags",
     R"~(Set a preset's tags (TAGS), replacing those it has.)~",
     preset_tags_schema, CHANGES, KEEPS, INSTANCE},
    {"zl58_preset_favorite", "presets.favorite",
     R"~(Mark a preset a favorite or not (its star).)~",
     preset_favorite_schema, CHANGES, KEEPS, INSTANCE},
    {"zl58_preset_delete", "presets.delete",
     R"~(Delete a preset (DELETE). A preset of yours is deleted; a factory preset is hidden, and zl58_presets_restore brings it back.)~",
     NAME_ONLY, CHANGES, DESTROYS, INSTANCE},
    {"zl58_preset_revert", "presets.revert",
     R"~(Take a factory preset you have edited back to the factory's (REVERT).)~",
     NAME_ONLY, CHANGES, DESTROYS, INSTANCE},
    {"zl58_presets_restore", "presets.restore",
     R"~(Bring back every factory preset you have deleted (RESTORE).)~",
     NONE, CHANGES, KEEPS, INSTANCE},
    {"zl58_settings", "settings.get",
     R"~(The settings: this computer's (the SETTINGS menu's QUALITY'S INDICATOR, LETTERING, MOD WHEEL SOURCE, agents allowed) and this instance's (CALIBRATION, VCO FREQUENCY's law, LFO RANGE), and the window's size with the SIZE menu's widths.)~",
     NONE, READS, KEEPS, INSTANCE},
    {"zl58_settings_set", "settings.set",
     R"~(Change settings, as the SETTINGS menu does: `quality_indicator` (QUALITY'S INDICATOR shown or hidden), `lettering` (STANDARD, LARGE, LARGER or LARGEST), `calibration` (DRAWN, MEASURED or MEASURED, PERFECT TUNING: the panel's laws, the last with the keys tracking exactly an octave a volt; this instance's), `vco_frequency_law` (EVEN, four octaves straight across the VCO FREQUENCY knobs, or ANALOG, the hardware reference's curve; under the MEASURED calibrations; this instance's), `lfo_range` (DRAWN or REFERENCE: this instance's), `mod_wheel_source` (what moves the MOD wheel, on any channel: `CC 1` to `CC 127` but the reserved ones, `CHANNEL AFTERTOUCH` or `POLYPHONIC AFTERTOUCH`), `size` (the window's width in pixels, one of the SIZE menu's, or FIT), `agents` (false turns agents off: this connection then ends, and only the player can turn them on again).)~",
     settings_set_schema, CHANGES, KEEPS, INSTANCE},
    {"zl58_view", "view.set",
     R"~(Change the preset drawer, the lower controls or keyboard page, the keyboard octave and the MIDI Learn list. The main panel remains visible.)~",
     view_schema, CHANGES, KEEPS, INSTANCE},
    {"zl58_note_on", "notes.on",
     R"~(Press keys, as TYPING does (velocity 100 of 127), until zl58_note_off. The ZL-58 plays them as any key held: one note at a time by NOTE PRIORITY unless POLY or UNISON. A note already held by you is held still.)~",
     note_on_schema, CHANGES, KEEPS, INSTANCE},
    {"zl58_note_off", "notes.off",
     R"~(Let go of keys you pressed; all of yours without `notes`.)~",
     note_off_schema, CHANGES, KEEPS, INSTANCE},
    {"zl58_play", "notes.play",
     R"~(Play notes together for `seconds` (0.01 to 30), then let them go; returns at once. To hear a sound's release, wait out its decay before the next.)~",
     play_schema, CHANGES, KEEPS, INSTANCE},
    {"zl58_panic", "notes.panic",
     R"~(PANIC: every note off, from every source (MIDI devices too), and the controllers reset.)~",
     NONE, CHANGES, KEEPS, INSTANCE},
    {"zl58_midi_learn", "midi.learn",
     R"~(MIDI Learn for a control, or for PREVIOUS PRESET or NEXT PRESET (`previous_preset`, `next_preset`: kept on this computer): the next controller (CC) moved on a MIDI device is assigned to it (a preset action also takes a note: a pad), check with zl58_midi_assignments. `cancel` true stops waiting. `channel` and `cc` given, the controller is assigned at once, without waiting (as if moved); a preset action takes `channel` and `note` too.)~",
     midi_learn_schema, CHANGES, KEEPS, INSTANCE},
    {"zl58_midi_assignments", "midi.list",
     R"~(MIDI Learn's assignments: each learnable control (and PREVIOUS PRESET and NEXT PRESET) with its controller (channel 1 to 16 and CC, or a preset action's note) or none, the one being learned, and the controllers that are never learned (the MOD wheel's source among them).)~",
     NONE, READS, KEEPS, INSTANCE},
    {"zl58_midi_forget", "midi.remove",
     R"~(Remove a control's MIDI assignment (REMOVE MIDI ASSIGNMENT), or a preset action's.)~",
     midi_forget_schema, CHANGES, DESTROYS, INSTANCE},
    {"zl58_snapshot", "render.snapshot",
     R"~(Capture every current parameter (unsaved edits too), AUTO GAIN's curve, CALIBRATION, the VCO FREQUENCY law, LFO RANGE and the instance's seed, for an offline render: a snapshot for zl58_render. Not the notes held or the oscillators' phase. Does not change the live sound.)~",
     NONE, READS, KEEPS, INSTANCE},
    {"zl58_render", "audio.render",
     R"~(Render offline to a WAV file, through the plug-in's own process() as a host's offline export plays it, without an audio device or changing the live instrument: the live sound (captured from the application chosen), a library `preset` by name, a `preset_file` (zl58_preset_export's, replayed exactly), the initial sound (`init` true), or a `snapshot` (or `snapshot_file`) from zl58_snapshot, an earlier render or an experiment. Anything but the live sound needs no application open. Give MIDI `notes` with start and duration in seconds (full velocity), total `seconds` including the release (default 3), `sample_rate` (default 48000) and a new absolute `output_dir`. Optional `values` (zl58_set's ids and units) change this render's copy only; `seed` the voices' parts and noise; `calibration`, `vco_frequency_law` and `lfo_range` the instance's settings. Returns the stereo float WAV's path, its manifest and the snapshot rendered (also written as snapshot.json). The same snapshot, notes and seed render the same samples again; the plug-in's latency is taken off.)~",
     audio::render_schema, CHANGES, KEEPS, SERVER},
    {"zl58_preset_export", "audio.preset_export",
     R"~(Export a fitted candidate's snapshot (or snapshot_file) as a user preset's TOML file, in the library's own format, into a new absolute output_dir. Needs no application and installs nothing into the player's library. Keeps AUTO GAIN's curve; values are written to four decimal places, as every preset's are. Returns the preset_file, its hash and the render_conditions a preset does not keep (QUALITY, MIDI BEND RANGE, the seed, CALIBRATION, the VCO FREQUENCY law and LFO RANGE): replay the file with zl58_render's preset_file and those conditions to check what you deliver.)~",
     audio::export_schema, CHANGES, KEEPS, SERVER},
    {"zl58_analyze", "audio.analyze",
     R"~(Measure a local WAV (a reference recording or a render), without the application: its pitch track, loudness, 10 ms RMS envelope, onsets, harmonics and, given modulation_hz, the sidebands of its modulation, and a spectrogram (log frequency) as a PNG. Give a new output_dir, an optional start and seconds (up to 60), fundamental_hz for a held note's harmonics. Optional named regions measure notes, chords, attacks and releases apart, with several known fundamentals and approximate modulation depths. Nothing is uploaded or separated into parts: a full mix's measurements include its other parts, so choose isolated notes to read harmonics. The full measurements are written as JSON; the PNG is returned too unless include_image is false.)~",
     audio::analyze_schema, CHANGES, KEEPS, SERVER},
    {"zl58_compare", "audio.compare",
     R"~(Compare a reference WAV and a candidate WAV locally, at the same rate and length, with explicit crop starts and optional seconds, without the application. Levels are matched by loudness (LUFS; RMS for a short clip); then the time-varying spectra at three resolutions, the envelopes, the pitch and a chosen note's harmonics and sidebands are compared. Writes the full measurements, two spectrograms on one colour scale and a level-matched A/B pair of WAVs to listen to into a new output_dir. Nothing is aligned in time or pitch, cut short, or scored as a percentage: choose matching notes and timing first, look at single notes, and listen. Optional named regions give each region's harmonic, full-spectrum and peak diagnostics; an optional approved WAV with explicit preservation_limits checks expression apart (a requested measurement that cannot be made never passes).)~",
     audio::compare_schema, CHANGES, KEEPS, SERVER},
    {"zl58_experiment", "audio.experiment",
     R"~(Render 1 to 8 independent candidate variations offline against named regions of a local recording, with an optional approved baseline's expression and explicit preservation limits. The reference's regions are read and measured once a batch; every candidate is checked before any file is made; each keeps its exact render, manifest and snapshot, with its timbre, peak and expression diagnostics apart. At most 120 rendered seconds and 12 million frames in all. Writes a report to listen to at one common level (report.html) and experiment.json, last. No winner is chosen, no preset installed and nothing of the live instrument changed: give the chosen candidate's snapshot_path to zl58_preset_export, then replay the exported file.)~",
     audio::experiment::schema, CHANGES, KEEPS, SERVER},
    {"zl58_audio", "audio.get",
     R"~(The standalone's audio and MIDI (AUDIO & MIDI…): the output device, sample rate and buffer, the external input, the MIDI inputs and channel, the devices there are, its state and any error. Read only.)~",
     NONE, READS, KEEPS, INSTANCE},
    {"zl58_version", "version",
     R"~(The ZL-58's version and build, and the update check's state. `check` true checks for a newer release on GitHub, as SETTINGS' CHECK FOR UPDATES does (the answer shows in a later call).)~",
     version_schema, READS, KEEPS, INSTANCE, NETWORK},
};

}  // namespace

// The array turns into a span that carries its length, so the count follows the rows by itself.
// Nothing is copied: the span looks at constant static storage, stays valid for the whole run and
// leaves the caller nothing to free.
std::span<const AgentTool> tools() { return TOOLS; }

// Hands back a copy of the row, which is cheap: three views, a pointer and four flags. The copy's
// views still point at the literals, so a caller can keep it as long as it likes.
std::optional<AgentTool> find(std::string_view name) {
  for (const AgentTool& tool : TOOLS) {
    // The views compare by length and bytes, so "ZL58_SET" and "zl58_set " both miss. Only the
    // tool's name counts: its method, such as "parameters.set", finds nothing here.
    if (tool.name == name) return tool;
  }
  // An unknown name is no error at this level, and the empty name ends here too, as no row has
  // one. The caller must test the result before it reads the row.
  return std::nullopt;
}

// Runs every row's builder at each call, so the whole listing is made anew and belongs to the
// caller. A row's method and its served_by_instance mark are kept out of the result: the client
// calls a tool by its name and is not told which program carries it out.
ordered_json list(const params::Zl58Params& params) {
  // An explicit array, because a default-made JSON value is null and would become an array only at
  // the first push_back.
  ordered_json out = ordered_json::array();
  for (const AgentTool& tool : TOOLS) {
    ordered_json entry = ordered_json::object();
    // An ordered_json object keeps its keys in the order they are first assigned, so the four
    // assignments from here on fix their order in the text. Moving one changes the dumped listing,
    // which a test compares with a stored one.
    entry["name"] = tool.name;
    entry["description"] = tool.description;
    // Calls through the row's pointer without a test for null. The field's default is nullptr, so
    // a row that leaves its builder out would compile but must not get this far; a test checks the
    // pointer in each row.
    entry["inputSchema"] = tool.schema(params);
    // The JSON library takes a braced list whose elements are all pairs beginning with a string as
    // an object, not as an array of arrays. For zl58_preset_save it gives readOnlyHint false,
    // destructiveHint true and openWorldHint false. The hints are written even when false, so the
    // client need not fall back on defaults of its own.
    entry["annotations"] = {
        {"readOnlyHint", tool.read_only}, {"destructiveHint", tool.destructive}, {"openWorldHint", tool.open_world}};
    // Moved, since the entry is not used again; a copy would duplicate the whole schema, which for
    // zl58_set holds 51 properties under "values".
    out.push_back(std::move(entry));
  }
  return out;
}

// Derived from the rows' marks, so there is no second list to keep in step: a row added as
// INSTANCE joins by itself. The vector is the caller's, while the views in it point at the table's
// literals and may outlive it.
std::vector<std::string_view> instance_methods() {
  std::vector<std::string_view> methods;
  for (const AgentTool& tool : TOOLS) {
    // The mark decides, not the method's prefix: "audio.get" is an INSTANCE row and is taken,
    // while "audio.render" is a SERVER row and is passed over. Seven of the 35 rows are SERVER,
    // which leaves 28 methods.
    if (tool.served_by_instance) methods.push_back(tool.method);
  }
  return methods;
}

}  // namespace zl58_plugin::agent::tools
