// The offline audio tools that the agent server program carries out itself
// (rendering, preset export, analysis, comparison, experiments): their
// input schemas, and what they share when called: the readers of their
// arguments, the bounded reading of small local files named by absolute
// paths, the new output folder and the new files written into it (nothing
// is ever replaced), and the two file sources of a sound.
//
// The descriptions inside the schemas are the client's manual for each
// argument; the tools check their arguments again when they are called.
//
// Messages about a file an agent named give the system's or the reader's
// description, places and key names, never the file's own text, so that
// naming a private file reveals nothing of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include "base/expected.h"

#include "base/function_ref.h"
#include "zl58_plugin/core/agent/agent.h"
#include "zl58_plugin/core/offline/offline.h"

namespace zl58_plugin::params {
class Zl58Params;
}

namespace zl58_plugin::agent::audio {

// zl58_render's: the sources of the sound, the notes, the render's
// conditions and its "values" (the 50 parameter ids, nothing else).
nlohmann::ordered_json render_schema(const params::Zl58Params& params);
// zl58_preset_export's (the parameter set is not read).
nlohmann::ordered_json export_schema(const params::Zl58Params& params);
// zl58_analyze's: the measurement properties, then "path" and "start".
nlohmann::ordered_json analyze_schema(const params::Zl58Params& params);
// zl58_compare's: the measurement properties, then the two clips, the
// approved baseline and the preservation limits.
nlohmann::ordered_json compare_schema(const params::Zl58Params& params);
// The six properties zl58_analyze and zl58_compare share (an object of
// properties, not a whole schema).
nlohmann::ordered_json measurement_properties();
// Where a clip's selection starts, in seconds: a number from 0, default 0.
nlohmann::ordered_json crop_start();

// ---- Arguments (a member given as null counts as not given)

// The largest local file small_file reads (1 MiB).
inline constexpr std::size_t SMALL_FILE_LIMIT = 1048576;

// The words of the choice arguments, index 0 first.
inline constexpr std::string_view CALIBRATION_WORDS[] = {"DRAWN", "MEASURED", "MEASURED, PERFECT TUNING"};
inline constexpr std::string_view LAW_WORDS[] = {"EVEN", "ANALOG"};
inline constexpr std::string_view LFO_RANGE_WORDS[] = {"DRAWN", "REFERENCE"};

// A required absolute path (on Linux, starting with a slash), taken as
// written: nothing trimmed or resolved. "`key` is required", "`key` must
// be a string", "`key` is an absolute path".
base::expected<std::filesystem::path, ApiError> path(const nlohmann::ordered_json& arguments, std::string_view key);

// An optional word of `words`: none when not given, else the index of the
// word equal to the text trimmed and with a to z in capitals. Anything
// else: "`key` is W1 or W2 or ...".
base::expected<std::optional<std::size_t>, ApiError> either(const nlohmann::ordered_json& arguments,
                                                          std::string_view key,
                                                          std::span<const std::string_view> words);

// An optional number: `fallback` when not given, else a JSON number that
// is finite as a double. Anything else: "`key` is a finite number".
base::expected<double, ApiError> number(const nlohmann::ordered_json& arguments, std::string_view key,
                                      double fallback);

// The render conditions `calibration` and `vco_frequency_law`, in that
// order.
base::expected<offline::LoadConditions, ApiError> loaded_on(const nlohmann::ordered_json& arguments);

// ---- Local files

// The local-file error: REFUSED "a local file: <text>".
ApiError io_error(std::string_view text);

// The bytes of the file at `path`, at most SMALL_FILE_LIMIT of them (`key`
// named the path). Opening never blocks and takes only a regular file or
// a folder (which then fails on reading): a FIFO, a device or a socket is
// refused with "a local file: <path>: not a regular file".
base::expected<std::string, ApiError> small_file(const std::filesystem::path& path, std::string_view key);

// How read_file takes the file it opened: folders too (their reading then
// fails as the system says), and a check of the size the system reports
// before any byte is read.
struct Opened {
  bool folders = false;
  std::function<base::expected<void, ApiError>(std::uint64_t size)> check_size = nullptr;
};

// The bytes of the file at `path`, at most `limit` + 1 of them (one more
// than `limit` tells a file over it; the caller refuses it). Opening
// never blocks, and only a regular file (or a folder, when `opened` says
// so) is read: anything else is "a local file: <path>: not a regular
// file".
base::expected<std::string, ApiError> read_file(const std::filesystem::path& path, std::size_t limit, Opened opened);

// The SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string sha(std::string_view bytes);

// Makes the folder `output_dir` names, which must not exist yet (its
// parent must), with mode 0777 less the umask; gives its path.
base::expected<std::filesystem::path, ApiError> directory(const nlohmann::ordered_json& arguments);

// Writes `bytes` as a new file at `path` (mode 0666 less the umask) in a
// folder that exists; a file already there is left untouched and refused.
// The whole file appears under its name at once, or nothing does.
base::expected<void, ApiError> write(const std::filesystem::path& path, std::string_view bytes);

// `value` as pretty JSON (two spaces a level, no final line feed); a value
// the writer cannot write is the local-file error with its message.
base::expected<std::string, ApiError> pretty(const nlohmann::ordered_json& value);

// Writes `value` as a new file of pretty JSON (two spaces a level, no
// final line feed).
base::expected<void, ApiError> json_file(const std::filesystem::path& path, const nlohmann::ordered_json& value);

// ---- Sounds from files

// Which file a sound came from: "kind" ("snapshot_file" or
// "preset_file"), "path" as the argument gave it, "sha256" of its bytes and,
// for a preset file, the preset's "name".
struct Provenance {
  std::string kind;
  std::string path;
  std::string sha256;
  std::optional<std::string> name;

  nlohmann::ordered_json to_json() const;
  bool operator==(const Provenance&) const = default;
};

// A sound read from a file, with the file's description.
struct FileSound {
  offline::Snapshot snapshot;
  Provenance provenance;
};

// The snapshot file `snapshot_file` names, validated.
base::expected<FileSound, ApiError> snapshot_file(const nlohmann::ordered_json& arguments);

// The user preset file `preset_file` names, made a snapshot under the
// arguments' `calibration` and `vco_frequency_law`, at the QUALITY that
// `values` gives.
base::expected<FileSound, ApiError> preset_file(const nlohmann::ordered_json& arguments);

// ---- The sound of zl58_render and zl58_experiment

// The sound to render and, for the two file sources, the file it came
// from.
struct Source {
  offline::Snapshot snapshot;
  std::optional<Provenance> input_source;
};

// The instance's answer to "render.snapshot" (its captured sound), or the
// link's error.
using LiveSound = base::FunctionRef<base::expected<nlohmann::ordered_json, ApiError>()>;

// The sound from exactly one of the arguments "init", "snapshot",
// "snapshot_file", "preset" and "preset_file"; none of them given, the
// instance's live sound from `live`, which is asked only then. Two or more
// are refused before any is read.
base::expected<Source, ApiError> source(const nlohmann::ordered_json& arguments, LiveSound live);

// ---- zl58_render ("audio.render")

// A render's sound and request, checked.
struct Prepared {
  offline::Snapshot snapshot;
  offline::Request request;
};

// Lays the arguments' `calibration`, `vco_frequency_law` and `lfo_range`
// onto the snapshot's stored conditions (its parameter values kept as they
// are), then `values` and `seed`; reads `notes`, `seconds` and
// `sample_rate`; validates the snapshot and the request. The first
// refusal ends it.
base::expected<Prepared, ApiError> prepare(const nlohmann::ordered_json& arguments, offline::Snapshot snapshot);

// The whole tool: prepare, the new output folder, the render through
// `renderer` (the program's is offline::render) with the voice workers
// `claim` gives (none without it), then "render.wav", "snapshot.json" and
// "manifest.json" written there; the result object. `input_source`
// describes the file the sound came from.
base::expected<nlohmann::ordered_json, ApiError> render(const nlohmann::ordered_json& arguments,
                                                      offline::Snapshot snapshot,
                                                      const std::optional<Provenance>& input_source,
                                                      offline::Renderer renderer, offline::Claim claim = nullptr);

// A render loop's outcome and the seconds of the monotonic clock it took.
struct Timed {
  base::expected<offline::Render, ApiError> render;
  double seconds = 0.0;
};
// The render loop timed, as the tool runs it.
Timed timed(offline::Renderer renderer, const offline::Snapshot& snapshot, const offline::Request& request,
            unsigned workers);
// The whole tool with the loop's outcome given by `loop` for the prepared
// snapshot and request (an experiment renders its candidates first and
// writes their files after, in order).
base::expected<nlohmann::ordered_json, ApiError> render_timed(
    const nlohmann::ordered_json& arguments, offline::Snapshot snapshot, const std::optional<Provenance>& input_source,
    base::FunctionRef<Timed(const offline::Snapshot& snapshot, const offline::Request& request)> loop);

// The render's conditions no preset keeps: "values" ("bypass", "quality",
// "midi_bend_range" as an agent reads them), "seed" and the words of the
// snapshot's calibration, VCO frequency law and LFO range.
base::expected<nlohmann::ordered_json, ApiError> render_conditions(const offline::Snapshot& snapshot,
                                                                 const params::Zl58Params& restored);

// ---- zl58_preset_export ("audio.preset_export")

// Saves the snapshot as a user preset in a library on the new output
// folder (the user's own library is never read or written) and writes
// "manifest.json" beside it; gives the result object.
base::expected<nlohmann::ordered_json, ApiError> export_preset(const nlohmann::ordered_json& arguments);

}  // namespace zl58_plugin::agent::audio
