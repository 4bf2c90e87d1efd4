#include "base/io/file.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <optional>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <share.h>
#include <sys/stat.h>

#include <fstream>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/unicode.h"

namespace base::file {
namespace {

namespace fs = std::filesystem;
using tl::unexpected;

constexpr std::string_view NOT_REGULAR = "not a regular file, not read";

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

tl::unexpected<ReadFailure> too_large(std::uintmax_t max_bytes) {
  constexpr std::uintmax_t MIB = std::uintmax_t{1} << 20;
  const std::string limit = max_bytes % MIB == 0 && max_bytes > 0 ? fmt::format("{} MiB", max_bytes / MIB)
                                                                   : fmt::format("{} bytes", max_bytes);
  return unexpected(ReadFailure{.kind = ReadError::TOO_LARGE, .message = fmt::format("larger than {}, not read", limit)});
}

}  // namespace

std::filesystem::path path_of(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string text_of(const std::filesystem::path& path) {
  const std::u8string bytes = path.u8string();
  return base::unicode::lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

base::expected<std::string, ReadFailure> read_capped(const std::filesystem::path& path, std::uintmax_t max_bytes) {
#if defined(_WIN32)
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error)
    return unexpected(
        ReadFailure{.kind = status.type() == fs::file_type::not_found ? ReadError::MISSING : ReadError::SYSTEM, .message = error.message()});
  if (status.type() != fs::file_type::regular)
    return unexpected(ReadFailure{.kind = ReadError::NOT_REGULAR, .message = std::string(NOT_REGULAR)});
  std::ifstream in(path, std::ios::binary);
  if (!in) return unexpected(ReadFailure{.kind = ReadError::SYSTEM, .message = system_text(errno)});
  std::string text(max_bytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return unexpected(ReadFailure{.kind = ReadError::SYSTEM, .message = system_text(errno)});
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > max_bytes) return too_large(max_bytes);
  return text;
#else
  // Not blocking: opening a FIFO for reading would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return unexpected(ReadFailure{.kind = error == ENOENT ? ReadError::MISSING : ReadError::SYSTEM, .message = system_text(error)});
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return unexpected(ReadFailure{.kind = ReadError::SYSTEM, .message = system_text(errno)});
  if (!S_ISREG(info.st_mode)) return unexpected(ReadFailure{.kind = ReadError::NOT_REGULAR, .message = std::string(NOT_REGULAR)});
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes)
    return too_large(max_bytes);
  // Read one byte past the limit, in case the file grew since fstat.
  std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == text.size()) {
      if (text.size() > max_bytes) return too_large(max_bytes);
      text.resize(std::min<std::size_t>(text.size() * 2, max_bytes + 1));
    }
    const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return unexpected(ReadFailure{.kind = ReadError::SYSTEM, .message = system_text(errno)});
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  return text;
#endif
}

namespace {

std::atomic<std::uint64_t> next_temporary{0};  // numbers temporary files, process-wide

// The low-level steps of `write` for one platform: create-only open, write
// everything, flush to the disk, close. Each gives the system's error number.
#if defined(_WIN32)
int current_process() { return _getpid(); }
// Not told on Windows: nothing is taken for gone.
bool process_gone(int) { return false; }
int open_new(const fs::path& path, int& fd) {
  return _wsopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                   _S_IREAD | _S_IWRITE);
}
// Gives `from`'s file the name `to` as well when no file has it: EEXIST
// when one has. (_wrename never replaces a file.)
int link_new(const fs::path& from, const fs::path& to) {
  if (_wrename(from.c_str(), to.c_str()) == 0) return 0;
  const int error = errno;
  std::error_code ignored;
  return fs::exists(to, ignored) ? EEXIST : error;
}
int write_flush_close(int fd, std::string_view text) {
  int error = 0;
  while (!text.empty() && error == 0) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(text.size(), 1u << 30));
    const int wrote = _write(fd, text.data(), chunk);
    if (wrote < 0)
      error = errno;
    else
      text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (error == 0 && _commit(fd) != 0) error = errno;
  if (_close(fd) != 0 && error == 0) error = errno;
  return error;
}
#else
int current_process() { return static_cast<int>(::getpid()); }
// Only a process that surely does not exist: one that runs under another
// user (EPERM) or has taken the number over is taken for the writer.
bool process_gone(int process) { return process > 0 && ::kill(process, 0) != 0 && errno == ESRCH; }
int open_new(const fs::path& path, int& fd) {
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return fd < 0 ? errno : 0;
}
// Gives `from`'s file the name `to` as well when no file has it: EEXIST
// when one has. Where the file system has no hard links, the name is taken
// by an exclusive create and the text renamed over it.
int link_new(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  ::close(fd);
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  const int error = errno;
  ::unlink(to.c_str());
  return error;
}
int write_flush_close(int fd, std::string_view text) {
  int error = 0;
  while (!text.empty() && error == 0) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0) {
      if (errno != EINTR) error = errno;
    } else {
      text.remove_prefix(static_cast<std::size_t>(wrote));
    }
  }
  // Flushed before the rename: a crash must not leave an empty file under
  // the target's name.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}
#endif

}  // namespace

namespace {

// The process number in a name "<target>.<process>.<count>.tmp" that these
// writers make; none for any other name.
std::optional<int> writer_of(std::string_view name) {
  constexpr std::string_view TAIL = ".tmp";
  if (!name.ends_with(TAIL)) return std::nullopt;
  name.remove_suffix(TAIL.size());
  const auto number_before = [&](std::string_view& rest) -> std::optional<std::uint64_t> {
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == rest.size() || rest.size() - dot > 21) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : rest.substr(dot + 1)) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    rest = rest.substr(0, dot);
    return value;
  };
  if (!number_before(name)) return std::nullopt;
  const auto process = number_before(name);
  if (!process || name.empty() || *process > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  return static_cast<int>(*process);
}

// Removes the temporary files in `folder` that a writer of this kind left
// when it ended in the middle of a write (killed, crashed): those whose
// process no longer runs. Failures leave the files; nothing depends on it.
void remove_leftovers(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder.empty() ? fs::path(".") : folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    const std::optional<int> writer = writer_of(name);
    if (!writer || *writer == current_process() || !process_gone(*writer)) continue;
    std::error_code ignored;
    if (entries->is_regular_file(ignored)) fs::remove(entries->path(), ignored);
  }
}

// write_replacing and write_new: the text in a new temporary file beside
// `target`, flushed, then renamed over it (`replace`) or linked to its name
// only when free. False when the name was taken.
base::expected<bool, std::string> put_in_place(const fs::path& target, std::string_view text, bool replace) {
  const fs::path parent = target.parent_path();
  if (!parent.empty()) {
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) return unexpected(fmt::format("{}: {}", text_of(parent), error.message()));
  }
  remove_leftovers(parent);
  // A failure names the target, which the caller knows, not the temporary
  // file's made-up name.
  const auto failed = [&](const std::error_code& error) {
    return unexpected(fmt::format("{}: {}", text_of(target), error.message()));
  };

  fs::path temporary;
  int fd = -1;
  for (;;) {
    temporary = target;
    temporary += fmt::format(".{}.{}.tmp", current_process(), next_temporary.fetch_add(1));
    const int error = open_new(temporary, fd);
    if (error == 0) break;
    if (error != EEXIST) return failed(std::error_code(error, std::generic_category()));
  }

  std::error_code failure;
  bool placed = true;
  if (const int error = write_flush_close(fd, text); error != 0) {
    failure = std::error_code(error, std::generic_category());
  } else if (replace) {
    fs::rename(temporary, target, failure);
  } else {
    const int error = link_new(temporary, target);
    placed = error == 0;
    if (error != 0 && error != EEXIST) failure = std::error_code(error, std::generic_category());
  }
  if (failure || !replace) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
  }
  if (failure) return failed(failure);
  return placed;
}

}  // namespace

base::expected<void, std::string> write_replacing(const std::filesystem::path& target, std::string_view text) {
  return put_in_place(target, text, true).map([](bool) {});
}

base::expected<bool, std::string> write_new(const std::filesystem::path& target, std::string_view text) {
  return put_in_place(target, text, false);
}

}  // namespace base::file
