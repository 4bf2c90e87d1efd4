// Whole files read and written safely: reading refuses what is not a regular
// file or is larger than the caller allows, without blocking on a FIFO; a
// write goes to a new temporary file beside the target, is flushed to the
// disk and renamed over the target, so that the target only ever holds a
// complete old or new text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace base::file {

// Why a file could not be read.
enum class ReadError : std::uint8_t {
  MISSING,      // it does not exist
  NOT_REGULAR,  // a folder, a FIFO, a device
  TOO_LARGE,    // larger than the caller allows
  SYSTEM,       // the system refused (permissions, I/O)
};

struct ReadFailure {
  ReadError kind = ReadError::SYSTEM;
  // The system's error text, "not a regular file, not read" or "larger than
  // 1 MiB, not read" (the limit in MiB when it is a whole number of them, else
  // in bytes).
  std::string message;
};

// The whole content of the regular file `path` of at most `max_bytes`. A
// larger file is refused without being read whole.
base::expected<std::string, ReadFailure> read_capped(const std::filesystem::path& path, std::uintmax_t max_bytes);

// Writes `text` to `target` through a new temporary file beside it
// ("<target>.<process>.<count>.tmp"), flushed, then renamed over `target`.
// Creates missing folders. On failure the target is as it was and no
// temporary file is left; the error names the target (or the folder that
// could not be made) and says why.
base::expected<void, std::string> write_replacing(const std::filesystem::path& target, std::string_view text);

// Writes `text` to `target` as write_replacing does, but only when no file
// named `target` exists: the whole text appears under the name at once or
// nothing does (false, the file there left alone), even when another
// process creates the name at the same moment.
base::expected<bool, std::string> write_new(const std::filesystem::path& target, std::string_view text);

// A path from UTF-8 text, and a path's text (ill-formed bytes replaced).
std::filesystem::path path_of(std::string_view utf8);
std::string text_of(const std::filesystem::path& path);

}  // namespace base::file
