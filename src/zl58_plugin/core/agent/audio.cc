/*
 * Builds the JSON schemas that describe the inputs of the offline audio tools. Each function fills
 * an ordered object of properties and wraps it with obj, together with a short list of names.
 * Analysis and comparison both start from measurement_properties and add their own clips to it.
 * Nothing is shared between calls: every call builds a fresh value that its caller owns. Several
 * rules that join two arguments appear only in the descriptions, so input that fits a schema can
 * still be refused by the tool.
 */
#include "zl58_plugin/core/agent/audio.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "zl58_plugin/core/agent/audio/regions.h"
#include "zl58_plugin/core/agent/schema.h"

namespace zl58_plugin::agent::audio {

using nlohmann::ordered_json;
using schema::described;
using schema::obj;

namespace {

ordered_json wav_path() { return described("string", "An absolute local WAV's path."); }

}  // namespace

// Each inner pair begins with a string, so nlohmann::json reads the braces as an object and not as
// an array of arrays. The same form is used throughout.
ordered_json crop_start() { return {{"type", "number"}, {"minimum", 0}, {"default", 0}}; }

ordered_json render_schema(const params::Zl58Params& params) {
  // The properties come from the parameter set, so they follow it without edits here. Closing the
  // object to additional properties makes a misspelt id an error instead of a value silently
  // ignored.
  ordered_json values = schema::of_type("object");
  values["properties"] = schema::parameter_properties(params);
  values["additionalProperties"] = false;
  values["description"] =
      "This render's values, in zl58_set's ids and units (QUALITY among them: a preset's AUTO GAIN curve is then its "
      "quality's). Only the render's copy changes.";

  // A note may start at 0 but must last longer than 0: a start of 0 with a duration of 0.5 fits, a
  // duration of 0 does not.
  ordered_json note = obj({{"note", {{"type", "integer"}, {"minimum", 0}, {"maximum", 127}}},
                           {"start", {{"type", "number"}, {"minimum", 0}}},
                           {"duration", {{"type", "number"}, {"exclusiveMinimum", 0}}}},
                          {"note", "start", "duration"});

  // ordered_json keeps insertion order, so the order of these statements is the order of the
  // properties in the schema.
  ordered_json p = ordered_json::object();
  p["output_dir"] = described(
      "string",
      "A new absolute folder, its parent there already: render.wav, snapshot.json and manifest.json are written in "
      "it. One that exists is refused; nothing is ever overwritten.");
  // Only true fits; a sound other than the initial one is asked for by leaving `init` out, not by
  // giving false.
  p["init"] = {{"type", "boolean"},
               {"const", true},
               {"description", "The initial sound (a fresh instance's, as INIT leaves it). No application needed."}};
  p["preset"] = described(
      "string",
      "A preset of this computer's library, by name, rendered without loading it into the live instrument. No "
      "application needed.");
  // The 1 MiB in this text is written by hand and matches SMALL_FILE_LIMIT (1048576 bytes); it
  // will not follow a change to that constant.
  p["preset_file"] = described(
      "string",
      "The absolute path of a user preset's TOML file (at most 1 MiB), as zl58_preset_export wrote it: replayed "
      "exactly, without importing it or changing the player's library. Give its render_conditions again (values, "
      "seed, calibration, vco_frequency_law, lfo_range).");
  p["snapshot"] = described("object", "A snapshot as zl58_snapshot or an earlier zl58_render returned it.");
  p["snapshot_file"] = described(
      "string",
      "The absolute path of a snapshot.json that zl58_render or zl58_experiment wrote (at most 1 MiB), to keep large "
      "state out of the conversation. The same build is needed.");
  // `note` is moved into the schema here and must not be used afterwards.
  p["notes"] = {{"type", "array"}, {"minItems", 1}, {"maxItems", 4096}, {"items", std::move(note)}};
  // The limits cannot tie notes to the length. With the default of 3 seconds, a note starting at
  // 2.8 and lasting 0.5 ends at 3.3: it fits the schema but breaks the rule in the description.
  p["seconds"] = {{"type", "number"},
                  {"minimum", 0.05},
                  {"maximum", 60},
                  {"default", 3},
                  {"description", "The whole render, the release included: every note ends within it."}};
  // With the default length, the default rate gives 3 x 48000 = 144000 frames; both maxima
  // together give 60 x 192000 = 11520000.
  p["sample_rate"] = {{"type", "integer"}, {"minimum", 8000}, {"maximum", 192000}, {"default", 48000}};
  // There is no "default" member because the value depends on the sound's source. With the lowest
  // bit set, 74 becomes 75 and 75 stays 75, which is why the two are one seed.
  p["seed"] = {{"type", "integer"},
               {"minimum", 0},
               {"description",
                "The voices' parts (ENTROPY), their LFOs' starts and EXT #2's noise; the snapshot's, or 74 for a "
                "preset or init. The voices' generators set a seed's lowest bit: 74 and 75 are one seed."}};
  // The words offered for this and the next two choices need to stay in step with
  // CALIBRATION_WORDS, LAW_WORDS and LFO_RANGE_WORDS in the header.
  p["calibration"] = schema::one_of(
      schema::CALIBRATIONS,
      "The instance's CALIBRATION (SETTINGS): the snapshot's, or MEASURED (a fresh instance's) for a preset or init. "
      "Not kept in a preset; a preset or init is loaded on it.");
  p["vco_frequency_law"] = schema::one_of(
      schema::VCO_FREQUENCY_LAWS,
      "The instance's VCO FREQUENCY law (SETTINGS), under the MEASURED calibrations: the snapshot's, or EVEN (a "
      "fresh instance's) for a preset or init. A preset records the law its knobs were made on (a file without one, "
      "saved before the law was recorded: ANALOG); loaded on the other law, its VCO FREQUENCY knobs (and init's) are "
      "converted to play the same pitch, as the drop-down converts them.");
  p["lfo_range"] = schema::one_of(
      schema::LFO_RANGES,
      "The instance's LFO RANGE (SETTINGS): the snapshot's, or DRAWN (a fresh instance's) for a preset or init. Not "
      "kept in a preset.");
  p["values"] = std::move(values);
  // The five sources of the sound are not in this list, since giving none of them selects the live
  // instrument. Input naming two sources still fits the schema; refusing it is left to the call.
  return obj(std::move(p), {"output_dir", "notes"});
}

ordered_json export_schema(const params::Zl58Params&) {
  ordered_json p = ordered_json::object();
  p["snapshot"] =
      described("object", "The candidate's snapshot as it was rendered; give snapshot or snapshot_file.");
  p["snapshot_file"] = described(
      "string", "The absolute path of the candidate's snapshot.json (zl58_experiment's or zl58_render's), at most 1 MiB.");
  p["name"] = described("string", "The preset's name, by the library's rules for names.");
  p["tags"] = schema::array_of(schema::of_type("string"));
  p["output_dir"] = described(
      "string",
      "A new absolute folder, its parent there already. Nothing is installed into the player's library or written "
      "over.");
  // The choice between `snapshot` and `snapshot_file` is stated only in the description, so input
  // with neither still fits this schema.
  return obj(std::move(p), {"name", "output_dir"});
}

// Returns the bare map of properties so that callers can add keys before wrapping it; the shared
// ones therefore come first in both schemas.
ordered_json measurement_properties() {
  ordered_json p = ordered_json::object();
  p["output_dir"] = described(
      "string", "A new absolute folder, its parent there already. One that exists is refused; nothing is ever overwritten.");
  // No default is declared, because leaving it out has its own meaning. For a 90-second file, a
  // start of 40 leaves 50 seconds, which is allowed, while a start of 0 leaves 90, which is too
  // much.
  p["seconds"] = {{"type", "number"},
                  {"exclusiveMinimum", 0},
                  {"maximum", 60},
                  {"description",
                   "How much to select from each crop's start; without it, the rest of the file, which must be at "
                   "most 60 seconds."}};
  p["fundamental_hz"] = {{"type", "number"},
                         {"exclusiveMinimum", 0},
                         {"description",
                          "The known fundamental of a held note, to measure its harmonics; otherwise estimated from "
                          "the louder channel."}};
  // For example, a 5 Hz modulation puts the first sidebands of a 440 Hz harmonic at 435 and 445
  // Hz; telling them apart takes a crop of at least about 1/5 second.
  p["modulation_hz"] = {{"type", "number"},
                        {"exclusiveMinimum", 0},
                        {"description",
                         "The expected spacing of modulation sidebands around each harmonic (the LFO's rate, for "
                         "one). Use a held note's crop long enough to resolve them."}};
  p["regions"] = regions::regions_schema();
  p["include_image"] = {
      {"type", "boolean"},
      {"default", true},
      {"description", "The spectrograms returned as images too (they are written to output_dir either way)."}};
  return p;
}

ordered_json analyze_schema(const params::Zl58Params&) {
  ordered_json p = measurement_properties();
  p["path"] = described("string", "The absolute path of a mono or stereo PCM or float WAV, at most 128 MiB.");
  p["start"] = crop_start();
  // "output_dir" is defined in measurement_properties, so renaming it there means changing this
  // list and the comparison's too.
  return obj(std::move(p), {"path", "output_dir"});
}

ordered_json compare_schema(const params::Zl58Params&) {
  ordered_json p = measurement_properties();
  p["reference"] = wav_path();
  p["candidate"] = wav_path();
  // Each clip has its own start, but the one `seconds` serves them all: starts of 1.5 and 0 with 2
  // seconds select 1.5 to 3.5 of the reference and 0 to 2 of the candidate.
  p["reference_start"] = crop_start();
  p["candidate_start"] = crop_start();
  // The need for `regions` is stated only in words; the schema itself accepts a baseline without
  // them.
  p["approved"] = described(
      "string",
      "An approved baseline's WAV (optional). Needs regions: the candidate's expression is compared with it, apart "
      "from its match to the reference.");
  p["approved_start"] = crop_start();
  p["preservation_limits"] = regions::limits_schema();
  return obj(std::move(p), {"reference", "candidate", "output_dir"});
}

}  // namespace zl58_plugin::agent::audio
