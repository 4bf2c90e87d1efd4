#include "zl58_plugin/core/workers/seats.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "base/text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace zl58_plugin::workers::seats {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path temp_folder() {
  std::error_code error;
  auto temp = std::filesystem::temp_directory_path(error);
#if defined(_WIN32)
  if (error) return std::filesystem::path("C:\\Windows\\Temp");
#else
  if (error) return std::filesystem::path("/tmp");
#endif
  return temp;
}

std::string seat_name(unsigned seat) { return "seat-" + std::to_string(seat); }

#if !defined(_WIN32)

std::string describe(int error) { return std::strerror(error); }

// Makes `dir` and its missing parents, each private to this user; existing
// folders are left as they are.
base::expected<void, std::string> make_folders(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (part.empty() || ::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    const int error = errno;
    struct stat existing{};
    if (::stat(prefix.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) continue;  // e.g. read-only
    return tl::unexpected(fmt::format("The seats folder {} cannot be made: {}.", prefix.string(), describe(error)));
  }
  return {};
}

#endif

}  // namespace

std::optional<std::filesystem::path> user_dir(const Environment& environment) {
  // A relative folder would be taken from the host's working folder: such
  // values are ignored, as the XDG Base Directory rules say.
  const auto absolute = [](const std::optional<std::string>& value) {
    return value && std::filesystem::path(*value).is_absolute();
  };
  if (absolute(environment.seats_dir)) return std::filesystem::path(*environment.seats_dir);
#if defined(__linux__)
  if (absolute(environment.runtime_dir)) return std::filesystem::path(*environment.runtime_dir) / "zl58-seats";
  if (environment.uid) return environment.temp / ("zl58-seats-" + std::to_string(*environment.uid));
  return std::nullopt;
#else
  return environment.temp / "ZL-58 seats";
#endif
}

std::optional<std::filesystem::path> user_dir() {
  Environment environment{.seats_dir = variable("ZL58_SEATS_DIR"), .runtime_dir = {}, .uid = {}, .temp = temp_folder()};
#if defined(__linux__)
  environment.runtime_dir = variable("XDG_RUNTIME_DIR");
  environment.uid = uid();
#endif
  return user_dir(environment);
}

#if defined(__linux__)

std::optional<std::uint32_t> uid_from_status(std::string_view status) {
  while (!status.empty()) {
    const auto end = status.find('\n');
    const std::string_view line = status.substr(0, end);
    status = end == std::string_view::npos ? std::string_view{} : status.substr(end + 1);
    if (line.size() < 4 || !line.starts_with("Uid:")) continue;
    // "Uid:", the real user id, then the effective one.
    constexpr std::string_view space = " \t\n\r\v\f";
    std::string_view rest = line;
    for (int field = 0; field < 2; ++field) {
      const auto gap = rest.find_first_of(space);
      if (gap == std::string_view::npos) return std::nullopt;
      rest = base::trim(rest.substr(gap));
    }
    return base::parse_decimal<std::uint32_t>(rest.substr(0, rest.find_first_of(space)));
  }
  return std::nullopt;
}

std::optional<std::uint32_t> uid() {
  std::ifstream in("/proc/self/status", std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return uid_from_status(text);
}

#endif

// --- File ----------------------------------------------------------------

File::File(File&& other) noexcept {
#if defined(_WIN32)
  handle_ = std::exchange(other.handle_, nullptr);
#else
  fd_ = std::exchange(other.fd_, -1);
#endif
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    File gone(std::move(*this));
#if defined(_WIN32)
    handle_ = std::exchange(other.handle_, nullptr);
#else
    fd_ = std::exchange(other.fd_, -1);
#endif
  }
  return *this;
}

#if defined(_WIN32)

base::expected<File, std::error_code> File::open(const std::filesystem::path& path) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return tl::unexpected(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  return File(handle);
}

File::~File() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

bool File::try_lock() {
  OVERLAPPED at{};
  return LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

void File::unlock() {
  OVERLAPPED at{};
  UnlockFileEx(handle_, 0, 1, 0, &at);
}

#else

base::expected<File, std::error_code> File::open(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return tl::unexpected(std::error_code(errno, std::system_category()));
  return File(fd);
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

bool File::try_lock() {
  int result;
  do {
    result = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

void File::unlock() { ::flock(fd_, LOCK_UN); }

#endif

bool lock_within(File& file, const LockWait& wait) {
  const auto start = wait.now();
  while (!file.try_lock()) {
    if (wait.now() - start >= wait.limit) return false;
    wait.sleep(wait.poll);
  }
  return true;
}

// --- SeatFiles -----------------------------------------------------------

#if defined(_WIN32)

SeatFiles::~SeatFiles() = default;

base::expected<std::unique_ptr<SeatFiles>, std::string> SeatFiles::open(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return tl::unexpected(fmt::format("The seats folder cannot be made: {}.", error.message()));
  const auto status = std::filesystem::symlink_status(dir, error);
  if (error) return tl::unexpected(fmt::format("The seats folder cannot be read: {}.", error.message()));
  if (std::filesystem::is_symlink(status)) return tl::unexpected(std::string("The seats folder is a symbolic link."));
  if (!std::filesystem::is_directory(status)) return tl::unexpected(std::string("The seats folder is not a folder."));
  std::unique_ptr<SeatFiles> files(new SeatFiles(dir));
  for (unsigned seat = 0; seat < SEATS; ++seat) {
    if (auto file = files->file(seat); !file) {
      return tl::unexpected(fmt::format("The seat file {} cannot be opened: {}.", seat_name(seat), file.error().message()));
    }
  }
  return files;
}

base::expected<File, std::error_code> SeatFiles::file(unsigned seat) const {
  if (seat >= SEATS) return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
  return File::open(dir_ / seat_name(seat));
}

#else

SeatFiles::~SeatFiles() {
  held_.clear();
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

#if defined(__linux__)
base::expected<std::unique_ptr<SeatFiles>, std::string> SeatFiles::open(const std::filesystem::path& dir) {
  return open(dir, uid());
}

base::expected<std::unique_ptr<SeatFiles>, std::string> SeatFiles::open(const std::filesystem::path& dir,
                                                                      std::optional<std::uint32_t> owner) {
#else
base::expected<std::unique_ptr<SeatFiles>, std::string> SeatFiles::open(const std::filesystem::path& dir) {
  // The temporary folder is the user's own on macOS: the seats folder must
  // belong to the same user.
  std::optional<std::uint32_t> owner;
  struct stat temp{};
  if (::stat(temp_folder().c_str(), &temp) == 0) owner = temp.st_uid;
#endif
  // A trailing separator would make the system follow a final link.
  std::filesystem::path clean = dir.lexically_normal();
  if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
  if (clean.empty()) return tl::unexpected(std::string("The seats folder has no name."));
  if (auto made = make_folders(clean); !made) return tl::unexpected(made.error());

  const std::string name = clean.string();
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat link{};
    if (::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return tl::unexpected(fmt::format("The seats folder {} is a symbolic link.", name));
    }
    if (error == ENOTDIR) return tl::unexpected(fmt::format("The seats folder {} is not a folder.", name));
    return tl::unexpected(fmt::format("The seats folder {} cannot be opened: {}.", name, describe(error)));
  }
  std::unique_ptr<SeatFiles> files(new SeatFiles(clean));
  files->dir_fd_ = fd;

  struct stat folder{};
  if (::fstat(fd, &folder) != 0) {
    return tl::unexpected(fmt::format("The seats folder {} cannot be read: {}.", name, describe(errno)));
  }
  if (!S_ISDIR(folder.st_mode)) return tl::unexpected(fmt::format("The seats folder {} is not a folder.", name));
  if (!owner) return tl::unexpected(fmt::format("The owner of the seats folder {} cannot be checked.", name));
  if (folder.st_uid != *owner) {
    return tl::unexpected(fmt::format("The seats folder {} belongs to another user.", name));
  }
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return tl::unexpected(fmt::format("The seats folder {} may be written by other users.", name));
  }
  for (unsigned seat = 0; seat < SEATS; ++seat) {
    if (auto file = files->file(seat); !file) {
      return tl::unexpected(
          fmt::format("The seat file {} in {} cannot be opened: {}.", seat_name(seat), name, file.error().message()));
    }
  }
  return files;
}

base::expected<File, std::error_code> SeatFiles::file(unsigned seat) const {
  if (seat >= SEATS) return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
  const int fd = ::openat(dir_fd_, seat_name(seat).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected(std::error_code(errno, std::system_category()));
  return File(fd);
}

#endif

std::uint64_t SeatFiles::held_mask() const {
  std::uint64_t mask = 0;
  for (const auto& entry : held_) mask |= std::uint64_t{1} << entry.first;
  return mask;
}

std::optional<unsigned> SeatFiles::take() {
  std::lock_guard lock(held_mutex_);
  const std::uint64_t mine = held_mask();
  for (unsigned seat = 0; seat < SEATS; ++seat) {
    if ((mine >> seat) & 1) continue;
    auto file = this->file(seat);
    if (!file || !file->try_lock()) continue;
    held_.emplace_back(seat, std::move(*file));
    return seat;
  }
  return std::nullopt;
}

std::uint64_t SeatFiles::probe() {
  const std::uint64_t mine = held_mask();
  std::uint64_t busy = 0;
  for (unsigned seat = 0; seat < SEATS; ++seat) {
    if ((mine >> seat) & 1) continue;
    auto file = this->file(seat);
    if (file && file->try_lock()) {
      file->unlock();
    } else {
      busy |= std::uint64_t{1} << seat;
    }
  }
  return busy;
}

std::uint64_t SeatFiles::others() {
  std::lock_guard lock(held_mutex_);
  const std::uint64_t first = probe();
  if (first == 0) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(500));
  return first & probe();
}

void SeatFiles::give_back(unsigned seat) {
  std::lock_guard lock(held_mutex_);
  const auto found = std::find_if(held_.begin(), held_.end(), [&](const auto& entry) { return entry.first == seat; });
  if (found == held_.end()) return;
  File file = std::move(found->second);
  held_.erase(found);
  file.unlock();
}

}  // namespace zl58_plugin::workers::seats
