// The agent folder: one private folder per user where each running
// instance that serves agents announces itself with a record `<id>.json`
// beside its Unix-domain socket `<id>.sock`, and where the agent server
// program finds the instances that are still running.
//
// Whoever can write the folder decides where agents connect and what the
// readers delete, so the folder must belong to this user and be closed to
// everyone else: the readers ignore any other folder, and they trust a
// record only when its name, its id and its socket agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include "base/expected.h"
#include <vector>

#include "base/function_ref.h"

namespace zl58_plugin::agent::discovery {

// One instance's announcement.
struct Record {
  std::string id;            // kind, "-" and the process id: "standalone-4242"
  std::uint32_t pid = 0;     // the instance's process id
  std::string kind;          // "standalone"
  std::string version;       // the product version
  std::uint64_t protocol = 0;  // the endpoint's protocol generation
  std::string endpoint;      // the socket's path as text (ill-formed bytes replaced)
  std::uint64_t started = 0;  // whole seconds since 1970 when the endpoint started
  // Not in the file: whether the process listening on the socket runs as
  // this user, as `live` found it (false: it is never talked to).
  bool same_user = true;

  friend bool operator==(const Record&, const Record&) = default;
};

// A record file larger than this is not read.
inline constexpr std::size_t MAX_RECORD_BYTES = 64 * 1024;

// The agent folder (created by nobody here), first match wins:
// ZL58_AGENT_DIR when set and not empty (made absolute against the working
// folder when relative); XDG_RUNTIME_DIR/zl-58 when XDG_RUNTIME_DIR is set
// and not empty; /run/user/<effective uid>/zl-58 when that runtime folder
// is a directory of ours closed to others (MCP clients start their servers
// without XDG_RUNTIME_DIR, and they must still find the instances the
// desktop started); else <temporary folder>/zl-58-<user>, the user's name
// (USER, else USERNAME, else "user") kept to ASCII letters, digits, ".",
// "_" and "-".
std::filesystem::path dir();

// dir() with the environment read through `lookup` (none: unset) and
// `runtime` as the per-user runtime folder (empty: there is none).
using Lookup = base::FunctionRef<std::optional<std::string>(const char* name)>;
std::filesystem::path dir(Lookup lookup, const std::filesystem::path& runtime);

// Makes sure `folder` exists (missing folders made with mode 0700), is a
// real folder (not a link to one), belongs to this user and is closed to
// group and others (their bits cleared). Errors: "{}: {}" (path, system
// text), "{} is not a folder", "{} belongs to another user", "{}; may be
// entered by other users and cannot be made private: {}".
base::expected<void, std::string> ensure(const std::filesystem::path& folder);

// Whether `folder` is a real folder of this user closed to group and
// others; changes nothing. The readers below touch nothing elsewhere.
bool trusted(const std::filesystem::path& folder);

// `folder`/<id>.json and `folder`/<id>.sock.
std::filesystem::path record_path(const std::filesystem::path& folder, std::string_view id);
std::filesystem::path socket_path(const std::filesystem::path& folder, std::string_view id);

// The bytes of a record file: a JSON object of the seven members in field
// order, two spaces of indentation, no line feed after the closing brace.
std::string text_of(const Record& record);

// Writes the record file of `record` through `.<id>.json.tmp` (created
// without following a link, mode 0600, flushed) renamed over <id>.json, so
// that readers see the old record, the new one or none. Errors: "{}: {}"
// with the temporary path (writing) or the final path (renaming).
base::expected<void, std::string> publish(const std::filesystem::path& folder, const Record& record);

// Every usable record of a trusted folder, oldest `started` first, equal
// times by `id` byte by byte. A record is usable when it was read from a
// regular file <id>.json of at most MAX_RECORD_BYTES holding exactly one
// JSON object with the seven members of their types (no member twice), its
// id is lower-case ASCII letters, "-" and 1 to 10 digits, and its endpoint
// is socket_path(folder, id). Everything else is skipped silently.
std::vector<Record> records(const std::filesystem::path& folder);

// Whether a connection to the socket at `endpoint` opens (without waiting;
// closed again at once).
bool reachable(const std::filesystem::path& endpoint);

// The records of the instances that still listen, in the order of
// records(). A record whose socket is missing or refuses connections is an
// instance gone: its record file is deleted, and its socket file when that
// is a socket of this user. Any other failure to connect (a full backlog,
// no descriptors left) leaves the record out of the answer and its files
// in place.
std::vector<Record> live(const std::filesystem::path& folder);

// Removes <id>.json and then <id>.sock (only when it is a socket of this
// user) from a trusted folder, ignoring failures.
void withdraw(const std::filesystem::path& folder, std::string_view id);

}  // namespace zl58_plugin::agent::discovery
