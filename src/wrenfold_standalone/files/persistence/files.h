// The file work under the session file: reading a file's first bytes, and a
// temporary file created exclusively beside its target, flushed and renamed
// over the target in one step, removed on every path that does not get so
// far. Error texts are the operating system's (strerror's on POSIX).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

#include "base/function_ref.h"

namespace wrenfold_standalone::persistence {

// The operating system's text for an error number.
std::string system_text(int error);

// The start of a file.
struct Prefix {
  std::string bytes;        // at most the limit asked for
  std::uint64_t length = 0;  // the file's length as its metadata reports it
};

// The error of opening something other than a regular file for reading.
inline constexpr std::string_view NOT_REGULAR = "Not a regular file";

// Up to `limit` bytes from the start of the file at `path`; none when no file
// is there. Opened without waiting, and only as a regular file (a FIFO, a
// device or a folder is refused with NOT_REGULAR).
base::expected<std::optional<Prefix>, std::string> read_prefix(const std::filesystem::path& path, std::size_t limit);

// How many random names are tried before creating a temporary file gives up.
inline constexpr std::uint32_t TEMPORARY_NAME_ATTEMPTS = 65536;

// A new file ".tmp" plus six random letters or digits in a folder, readable
// and writable by its owner only. Until it is renamed over its target, the
// object removes the file when it goes.
class TemporaryFile {
 public:
  // Letters and digits for the names, from `random` (any number; it is
  // reduced to the 62 characters). A name that exists is replaced by another
  // one, TEMPORARY_NAME_ATTEMPTS times in all.
  static base::expected<TemporaryFile, std::string> create(const std::filesystem::path& folder,
                                                         base::FunctionRef<std::uint64_t()> random);
  // With random names from a generator seeded by the system.
  static base::expected<TemporaryFile, std::string> create(const std::filesystem::path& folder);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile();

  const std::filesystem::path& path() const { return path_; }

  base::expected<void, std::string> write_all(std::string_view bytes);
  // Flushes the file's content to the storage device.
  base::expected<void, std::string> sync();
  // Renames the file over `target`, replacing any file there in one step.
  // On failure the target is as it was, and the temporary file is removed
  // when this object goes.
  base::expected<void, std::string> persist(const std::filesystem::path& target);

 private:
  TemporaryFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  void close();

  int fd_ = -1;
  std::filesystem::path path_;
  bool persisted_ = false;
};

// Removes the regular files in `folder` named as TemporaryFile names them:
// those a save left when the process ended in its middle. Only for a folder
// that no other process writes (the state folder, under its instance lock)
// and before this process writes there. Failures leave the files.
void remove_temporary_files(const std::filesystem::path& folder);

// How many numbered names `move_aside` tries.
inline constexpr std::uint32_t ASIDE_ATTEMPTS = 1000;

// Renames whatever is at `path` (file, folder, link) to `path` followed by
// `suffix`, or, when that exists, by `suffix`, "." and 2, 3, … so that no
// earlier one is replaced. The new path.
base::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& path,
                                                            std::string_view suffix);

// Flushes a folder's entries to the storage device, so that a rename in it
// lasts. Does nothing on Windows, which has no such flush.
base::expected<void, std::string> sync_folder(const std::filesystem::path& folder);

}  // namespace wrenfold_standalone::persistence
