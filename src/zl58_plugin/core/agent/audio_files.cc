// The offline tools' local files: small files read without blocking, new
// folders and new files that never replace anything.
#include "zl58_plugin/core/agent/audio.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/io/file.h"
#include "base/io/json.h"
#include "wrenfold_skin_pack/digest/sha256.h"

namespace zl58_plugin::agent::audio {
namespace {

using tl::unexpected;

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// "a local file: <path>: <why>".
ApiError at_path(const std::filesystem::path& path, std::string_view why) {
  return io_error(fmt::format("{}: {}", base::file::text_of(path), why));
}

#if defined(_WIN32)
int close_file(int fd) { return _close(fd); }
#else
int close_file(int fd) { return ::close(fd); }
#endif

// Closes its descriptor when it goes.
struct Closer {
  int fd;
  ~Closer() { close_file(fd); }
};

// Opens `path` for reading without waiting for a writer (a FIFO) or
// becoming a terminal's: the descriptor, or an error number.
int open_for_reading(const std::filesystem::path& path, int& fd) {
#if defined(_WIN32)
  return _wsopen_s(&fd, path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0);
#else
  fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  return fd < 0 ? errno : 0;
#endif
}

// What the system says of an open file: its kind and size, or an error
// number.
struct Kind {
  bool regular = false;
  bool folder = false;
  std::uint64_t size = 0;
};

int kind_of(int fd, Kind& kind) {
#if defined(_WIN32)
  struct _stat64 info {};
  if (_fstat64(fd, &info) != 0) return errno;
  kind = {(info.st_mode & _S_IFMT) == _S_IFREG, (info.st_mode & _S_IFMT) == _S_IFDIR,
          static_cast<std::uint64_t>(info.st_size)};
#else
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  kind = {S_ISREG(info.st_mode), S_ISDIR(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
#endif
  return 0;
}

// Reads into `buffer` from `fd`: the count read, or -1 with errno set.
long read_some(int fd, char* buffer, std::size_t size) {
#if defined(_WIN32)
  return _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
#else
  return static_cast<long>(::read(fd, buffer, size));
#endif
}

int make_folder(const std::filesystem::path& path) {
#if defined(_WIN32)
  return _wmkdir(path.c_str()) == 0 ? 0 : errno;
#else
  return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
#endif
}

}  // namespace

ApiError io_error(std::string_view text) { return ApiError::refused(fmt::format("a local file: {}", text)); }

base::expected<std::string, ApiError> read_file(const std::filesystem::path& path, std::size_t limit, Opened opened) {
  int fd = -1;
  if (const int error = open_for_reading(path, fd); error != 0) return unexpected(at_path(path, system_text(error)));
  const Closer closer{fd};
  Kind kind;
  if (const int error = kind_of(fd, kind); error != 0) return unexpected(io_error(system_text(error)));
  // Anything but a regular file could block the program's one thread
  // (a FIFO) or read its own input (a terminal, standard input).
  if (!kind.regular && !(kind.folder && opened.folders)) return unexpected(at_path(path, "not a regular file"));
  if (opened.check_size) {
    if (auto sized = opened.check_size(kind.size); !sized) return unexpected(std::move(sized.error()));
  }
  // One byte past the limit tells a file over it; the buffer grows only
  // when the file grew after the system told its size.
  const std::size_t most = limit + 1;
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(kind.size, limit)) + 1, '\0');
  std::size_t filled = 0;
  while (filled < most) {
    if (filled == bytes.size()) bytes.resize(std::min(most, bytes.size() * 2));
    const long got = read_some(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return unexpected(io_error(system_text(errno)));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

base::expected<std::string, ApiError> small_file(const std::filesystem::path& path, std::string_view key) {
  // A folder is opened and then fails on reading, as the system says.
  auto bytes = read_file(path, SMALL_FILE_LIMIT, {.folders = true});
  if (bytes && bytes->size() > SMALL_FILE_LIMIT)
    return unexpected(ApiError::params(fmt::format("{} is over 1 MiB", key)));
  return bytes;
}

std::string sha(std::string_view bytes) { return wrenfold_skin_pack::sha256(bytes); }

base::expected<std::filesystem::path, ApiError> directory(const nlohmann::ordered_json& arguments) {
  auto folder = path(arguments, "output_dir");
  if (!folder) return folder;
  if (const int error = make_folder(*folder); error != 0) return unexpected(at_path(*folder, system_text(error)));
  return folder;
}

base::expected<void, ApiError> write(const std::filesystem::path& path, std::string_view bytes) {
  // Only into a folder that is there: the tools write into the one they
  // made.
  std::error_code missing;
  if (!std::filesystem::is_directory(path.parent_path(), missing)) {
    return unexpected(io_error(system_text(missing ? missing.value() : ENOENT)));
  }
  // Through a flushed temporary file linked to the name only when it is
  // free: a failed write leaves no partial file behind.
  const auto placed = base::file::write_new(path, bytes);
  if (!placed) {
    // The system's description alone: the caller knows the path.
    std::string_view why = placed.error();
    const std::string prefix = base::file::text_of(path) + ": ";
    if (why.starts_with(prefix)) why.remove_prefix(prefix.size());
    return unexpected(io_error(why));
  }
  if (!*placed) return unexpected(io_error(system_text(EEXIST)));
  return {};
}

base::expected<std::string, ApiError> pretty(const nlohmann::ordered_json& value) {
  try {
    return value.dump(2);
  } catch (const nlohmann::json::exception& error) {
    return unexpected(io_error(base::json::reader_text(error)));
  }
}

base::expected<void, ApiError> json_file(const std::filesystem::path& path, const nlohmann::ordered_json& value) {
  const auto text = pretty(value);
  if (!text) return unexpected(text.error());
  return write(path, *text);
}

}  // namespace zl58_plugin::agent::audio
