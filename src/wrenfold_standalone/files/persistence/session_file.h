// Reading and safely saving the standalone's session file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

#include "base/poison_mutex.h"
#include "wrenfold_standalone/files/persistence/session_format.h"

namespace wrenfold_standalone::persistence {

// The largest session file, for reading and for writing.
inline constexpr std::size_t SESSION_SIZE_LIMIT = 8'388'608;

// Why a session file was refused, as the start-up warning tells it.
inline constexpr std::string_view SESSION_TOO_LARGE = "it is larger than 8 MiB";
inline constexpr std::string_view SESSION_UNREADABLE = "it is cut short or not a session file: ";
inline constexpr std::string_view SESSION_MISMATCH = "it belongs to another program or another version of this one";
inline constexpr std::string_view SESSION_WRITER_FAILED = "The session writer failed; the previous file is preserved.";

// Held for the whole of each save so that two saves never interleave. It is
// never destroyed: a control thread let go at shut-down may still be saving.
// A save that ended by an exception while holding it leaves it poisoned, and
// every later save is refused.
inline base::PoisonMutex& SESSION_WRITER = *new base::PoisonMutex();

// The session file at `path`: none when there is no file; refused when it
// is no regular file (the system's text), larger than SESSION_SIZE_LIMIT,
// not a session file, or of another format or application (`app_id`
// compared byte for byte).
base::expected<std::optional<SessionFile>, std::string> load_session(const std::filesystem::path& path,
                                                                   std::string_view app_id);

// Writes `file` to `target` through a temporary file in the same folder
// (created with the folder when missing), flushed and renamed over the
// target, then flushes the folder. On failure `target` is as it was (unless
// only the folder's flush failed) and no temporary file is left. Holds
// SESSION_WRITER throughout.
base::expected<void, std::string> save_session(const std::filesystem::path& target, const SessionFile& file);

// The same under another writer lock (tests give their own).
base::expected<void, std::string> save_session_with(base::PoisonMutex& writer, const std::filesystem::path& target,
                                                  const SessionFile& file);

}  // namespace wrenfold_standalone::persistence
