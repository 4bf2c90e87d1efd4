/*
 * Reads bounded prefixes of files and replaces whole files by way of temporary ones. A thin layer
 * of calls for each platform comes first; it reports failures as errno values, so most of the code
 * below it is shared. A writer calls create, write_all, sync if the data must reach the disk
 * first, and then persist. Until persist succeeds, the destructor of the temporary file deletes
 * it.
 */
#include "wrenfold_standalone/files/persistence/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace wrenfold_standalone::persistence {
namespace {

namespace fs = std::filesystem;
using tl::unexpected;

// One read or write of at most this many bytes.
constexpr std::size_t CHUNK = 1 << 20;

#if defined(_WIN32)
int open_reading(const fs::path& path) { return _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT); }
bool regular(int fd) {
  struct _stat64 info {};
  return _fstat64(fd, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
}
// Fails when `to` exists: MoveFileExW replaces nothing without the flag.
int rename_new(const fs::path& from, const fs::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
  // move_aside decides by errno: EEXIST makes it try the next number, while EIO ends the search.
  errno = GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EIO;
  return -1;
}
int open_new(const fs::path& path) {
  int fd = -1;
  // _O_EXCL makes a name that exists fail instead of opening the file already there.
  const errno_t error = _wsopen_s(&fd, path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                                  _SH_DENYNO, _S_IREAD | _S_IWRITE);
  if (error != 0) errno = error;
  return error == 0 ? fd : -1;
}
// A name still held by a file that is being deleted answers EACCES.
bool name_taken(int error) { return error == EEXIST || error == EACCES; }
long long read_some(int fd, char* into, std::size_t count) { return _read(fd, into, static_cast<unsigned>(count)); }
// write_all passes at most CHUNK bytes, so the narrowing to unsigned loses nothing.
long long write_some(int fd, const char* from, std::size_t count) {
  return _write(fd, from, static_cast<unsigned>(count));
}
int close_fd(int fd) { return _close(fd); }
int sync_fd(int fd) { return _commit(fd); }
int remove_file(const fs::path& path) { return _wunlink(path.c_str()); }
base::expected<std::uint64_t, int> length_of(int fd) {
  struct _stat64 info {};
  if (_fstat64(fd, &info) != 0) return unexpected(errno);
  return static_cast<std::uint64_t>(info.st_size);
}
#else
// Without waiting: a FIFO or a device in the file's place opens at once and
// is then refused as not a regular file.
int open_reading(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }
bool regular(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}
// Fails with EEXIST when `to` exists; where the file system cannot refuse
// in one step, a look first (a file made in between would be replaced).
int rename_new(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two errors mean that the flag is not supported here; with another error the rename
  // itself failed, and errno tells the caller why.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat info {};
  // lstat looks at a link itself, so a link that points nowhere still counts as a taken name.
  if (::lstat(to.c_str(), &info) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}
// Mode 0600 lets only the owner read and write, and the file keeps it when persist renames it into
// place.
int open_new(const fs::path& path) { return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }
bool name_taken(int error) { return error == EEXIST; }
long long read_some(int fd, char* into, std::size_t count) { return ::read(fd, into, count); }
long long write_some(int fd, const char* from, std::size_t count) { return ::write(fd, from, count); }
int close_fd(int fd) { return ::close(fd); }
int sync_fd(int fd) { return ::fsync(fd); }
int remove_file(const fs::path& path) { return ::unlink(path.c_str()); }
base::expected<std::uint64_t, int> length_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return unexpected(errno);
  return static_cast<std::uint64_t>(info.st_size);
}
#endif

// Closes the descriptor when it goes.
struct Descriptor {
  int fd;
  ~Descriptor() {
    // A failed open leaves a negative number here, and there is nothing to close.
    if (fd >= 0) close_fd(fd);
  }
};

std::uint64_t system_random() {
  // Each thread seeds a generator of its own on first use, so no lock is needed.
  thread_local std::mt19937_64 generator = [] {
    std::uint64_t seed = 0;
    try {
      std::random_device device;
      seed = (std::uint64_t{device()} << 32) ^ device();
    } catch (const std::exception&) {
      // No system source: the clock and this thread's stack still differ
      // between processes; names need not be secret, only unlikely to meet.
    }
    int here = 0;
    seed ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            reinterpret_cast<std::uintptr_t>(&here);
    return std::mt19937_64(seed);
  }();
  return generator();
}

}  // namespace

// Takes errno values; codes from GetLastError need the system category instead, as in persist.
std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Gives nullopt for a missing file and an error for other failures. The length is the size found
// at opening and may exceed the limit, so comparing it with the bytes shows whether the file was
// cut.
base::expected<std::optional<Prefix>, std::string> read_prefix(const fs::path& path, std::size_t limit) {
  const Descriptor file{open_reading(path)};
  if (file.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return unexpected(system_text(errno));
  }
  // The check is made on the open descriptor, not the path, so it holds for the very file that is
  // read.
  if (!regular(file.fd)) return unexpected(std::string(NOT_REGULAR));
  const auto length = length_of(file.fd);
  if (!length) return unexpected(system_text(length.error()));
  Prefix prefix;
  prefix.length = *length;
  prefix.bytes.resize(std::min<std::uint64_t>(limit, *length));  // a guess: the file may grow or shrink
  std::size_t filled = 0;
  while (filled < limit) {
    // A full buffer does not prove the end of the file. With a limit of 65536 and a length of 100,
    // the first read fills 100 bytes, the buffer grows to 65536, the next read returns 0 and the
    // result is cut back to 100.
    if (filled == prefix.bytes.size()) prefix.bytes.resize(std::min(limit, filled + CHUNK));
    const long long got = read_some(file.fd, prefix.bytes.data() + filled, prefix.bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return unexpected(system_text(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  prefix.bytes.resize(filled);
  return prefix;
}

// create builds names from these three constants and remove_temporary_files recognises them by the
// same three, so a change leaves files with older names behind.
constexpr std::string_view TEMPORARY_PREFIX = ".tmp";
constexpr std::size_t TEMPORARY_LETTERS = 6;
constexpr std::string_view LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Deletes leftovers by the shape of their names alone, so a temporary file still being written
// matches too. An error while listing ends the walk quietly, and a file that cannot be removed is
// passed over.
void remove_temporary_files(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (name.size() != TEMPORARY_PREFIX.size() + TEMPORARY_LETTERS || !name.starts_with(TEMPORARY_PREFIX)) continue;
    // A name such as .tmp-notes has the right length and start but is kept because of its dash.
    if (name.find_first_not_of(LETTERS, TEMPORARY_PREFIX.size()) != std::string::npos) continue;
    std::error_code ignored;
    if (entries->is_regular_file(ignored)) fs::remove(entries->path(), ignored);
  }
}

// Draws random names until one can be created; the exclusive open both tests and claims the name
// in one step. A taken name costs one attempt, and another error ends the search at once.
base::expected<TemporaryFile, std::string> TemporaryFile::create(const fs::path& folder,
                                                               base::FunctionRef<std::uint64_t()> random) {
  for (std::uint32_t attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
    std::string name(TEMPORARY_PREFIX);
    for (std::size_t i = 0; i < TEMPORARY_LETTERS; ++i) name += LETTERS[random() % LETTERS.size()];
    fs::path path = folder / name;
    const int fd = open_new(path);
    if (fd >= 0) return TemporaryFile(fd, std::move(path));
    if (name_taken(errno)) continue;
    return unexpected(fmt::format("{} at path {:?}", system_text(errno), path.string()));
  }
  return unexpected(fmt::format("too many temporary files exist at path {:?}", folder.string()));
}

base::expected<TemporaryFile, std::string> TemporaryFile::create(const fs::path& folder) {
  return create(folder, [] { return system_random(); });
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), persisted_(other.persisted_) {
  other.persisted_ = true;  // the moved-from object owns no file any more
}

TemporaryFile::~TemporaryFile() {
  // Closing comes first because Windows does not delete a file that this descriptor still holds
  // open.
  close();
  if (!persisted_) remove_file(path_);
}

void TemporaryFile::close() {
  // The descriptor becomes -1, so the destructor does not close it again after persist.
  if (fd_ >= 0) close_fd(std::exchange(fd_, -1));
}

base::expected<void, std::string> TemporaryFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take fewer bytes than offered; the loop goes on with the rest.
    const long long wrote = write_some(fd_, bytes.data(), std::min(bytes.size(), CHUNK));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return unexpected(system_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

// Must come before persist, which closes the descriptor.
base::expected<void, std::string> TemporaryFile::sync() {
  if (sync_fd(fd_) != 0) return unexpected(system_text(errno));
  return {};
}

// Renames the file over the target, so a reader finds either the old content or the new. The two
// must be on one file system, hence a temporary file in the target's own folder. After a failure
// persisted_ stays false and the destructor removes the file.
base::expected<void, std::string> TemporaryFile::persist(const fs::path& target) {
#if defined(_WIN32)
  close();  // an open file cannot be renamed
  if (!MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const auto error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return unexpected("failed to persist temporary file: " + error.message());
  }
#else
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    return unexpected("failed to persist temporary file: " + system_text(errno));
  }
  close();
#endif
  persisted_ = true;
  return {};
}

base::expected<fs::path, std::string> move_aside(const fs::path& path, std::string_view suffix) {
  std::string error;
  for (std::uint32_t n = 1; n <= ASIDE_ATTEMPTS; ++n) {
    fs::path aside = path;
    aside += n == 1 ? std::string(suffix) : fmt::format("{}.{}", suffix, n);
    if (rename_new(path, aside) == 0) return aside;
    // ENOTEMPTY also means a taken name, here a folder with entries.
    if (errno != EEXIST && errno != ENOTEMPTY) return unexpected(system_text(errno));
  }
  return unexpected(fmt::format("too many files named {:?} and numbered exist", path.string() + std::string(suffix)));
}

// On POSIX systems a rename is sure to survive a power loss only once the folder itself is synced,
// so this belongs after persist.
base::expected<void, std::string> sync_folder(const fs::path& folder) {
#if defined(_WIN32)
  (void)folder;
  // Nothing is done here; the renames on this platform already ask for write-through.
  return {};
#else
  const Descriptor directory{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (directory.fd < 0) return unexpected(system_text(errno));
  if (::fsync(directory.fd) != 0) return unexpected(system_text(errno));
  return {};
#endif
}

}  // namespace wrenfold_standalone::persistence
