// The saved state of a plug-in as one JSON document, the same for every
// format (only the stream around it differs):
//   {"fields": {name: text, ...}, "params": {id: {kind: value}, ...}, "version": text}
// Parameter values are keyed by their kind: "f32" (a float's plain value),
// "i32" (an integer, or an enumeration's variant index when read), "bool",
// "string" (an enumeration's variant id). Each field's text is itself a JSON
// document carried as a JSON string. Objects are written compact with their
// keys in byte order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include "base/expected.h"

#include "base/function_ref.h"
#include "plugin_framework/core/params.h"

namespace plugin_framework {

class Plugin;

// Deeper documents are refused: ours nest three levels.
inline constexpr int MAX_STATE_DEPTH = 32;

// A saved state is a few kilobytes; a host stream that claims or carries
// more is damaged or foreign, and is refused before more is allocated.
inline constexpr std::size_t MAX_STATE_BYTES = 16u << 20;
// The most a wrapper asks of a host's stream in one read.
inline constexpr std::size_t STATE_READ_PIECE = 65536;

// Why a state could not be read from a host's stream.
enum class StateStreamError : std::uint8_t {
  read_failed,  // the host's stream reported an error
  truncated,    // the stream ended before the announced length
  too_large,    // the state is longer than MAX_STATE_BYTES
};

// A sentence for the log.
std::string_view describe(StateStreamError error);

// The document of the current parameter values and fields.
std::string write_state(Params& params, std::string_view version);

// Parses a document (without applying anything). Refuses text that is not
// JSON, a root that is not an object, and nesting deeper than MAX_STATE_DEPTH;
// the error is a sentence for the log.
base::expected<nlohmann::json, std::string> parse_state(std::string_view text);

// The document of the current parameter values and fields, as `write_state`
// writes it and reads back.
nlohmann::json state_document(Params& params, std::string_view version);

// Applies a parsed document: each entry of "params" to the parameter with
// that id (unknown ids and values of the wrong kind are skipped), then the
// fields. Never fails.
void apply_state(const nlohmann::json& state, Params& params);

// Restores a saved document into a plug-in instance in the order plug-ins
// rely on: the text is parsed, then, under `lock` (the instance's lock),
// migrated by the plug-in (filter_state) and applied to `params` (none: only
// migrated); an `active` instance is then initialized (by the wrapper's
// `initialize`, which passes the layout, settings and its init context) and
// reset again. A text that does not parse changes nothing and is logged;
// the result says whether the state was applied.
bool restore_state(std::string_view text, Plugin& plugin, Params* params, std::mutex& lock,
                   const std::atomic<bool>& active, base::FunctionRef<bool()> initialize);
// `restore_state` of a document already parsed (the editor's own state
// replacement); a document that is not an object changes nothing.
bool restore_document(nlohmann::json document, Plugin& plugin, Params* params, std::mutex& lock,
                      const std::atomic<bool>& active, base::FunctionRef<bool()> initialize);

}  // namespace plugin_framework
