// Seat files: one lock file a running instance, shared by every process of
// one user, so that each process can count the instances running elsewhere.
// A seat is held by an exclusive whole-file lock on "seat-<i>"; the system
// drops the locks of a process that ends, so no seat outlives its owner.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/expected.h"

namespace zl58_plugin::workers::seats {

// Seats 0..63: a set of seats fits a 64-bit mask (bit i = seat i).
inline constexpr unsigned SEATS = 64;

// What the seats folder's location depends on.
struct Environment {
  std::optional<std::string> seats_dir;    // ZL58_SEATS_DIR
  std::optional<std::string> runtime_dir;  // XDG_RUNTIME_DIR (Linux)
  std::optional<std::uint32_t> uid;        // the effective user id (Linux)
  std::filesystem::path temp;              // the system's temporary folder
};

// The seats folder for this user, or none (the process then takes no
// seats): ZL58_SEATS_DIR, else XDG_RUNTIME_DIR's "zl58-seats" (Linux), else
// a folder of the user's in the temporary folder; a variable that is not an
// absolute folder counts as unset.
std::optional<std::filesystem::path> user_dir();
std::optional<std::filesystem::path> user_dir(const Environment& environment);

#if defined(__linux__)
// The process's effective user id from "/proc/self/status", or none.
std::optional<std::uint32_t> uid();
// The effective user id in the text of a "/proc/<pid>/status" file.
std::optional<std::uint32_t> uid_from_status(std::string_view status);
#endif

// A lock file (a seat's, or another's), open for reading and writing;
// closed when it goes, which releases its lock.
class File {
 public:
  File() = default;
  // Opens the file at `path`, creating it when missing (access mode 0666
  // before the process's mask); never truncates it.
  static base::expected<File, std::error_code> open(const std::filesystem::path& path);
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Tries an exclusive lock on the whole file without waiting: true when
  // granted. Locks belong to this open file, so two opens in one process
  // exclude each other like two processes do.
  bool try_lock();
  // Releases the lock; an error is ignored.
  void unlock();

 private:
  friend class SeatFiles;
#if defined(_WIN32)
  explicit File(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
#else
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
#endif
};

// How long a writer waits for another writer's lock on a shared file: it
// tries, then tries again every `poll` until `limit` has passed, and then
// gives up. Tests put a fake clock in place of the real one.
struct LockWait {
  std::chrono::milliseconds limit{2000};
  std::chrono::milliseconds poll{10};
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};

// Takes `file`'s lock within `wait`: false when it was not had by then.
bool lock_within(File& file, const LockWait& wait);

// The handle on the seats folder. One per process (the worker budget's);
// every operation is safe from any thread.
class SeatFiles {
 public:
  ~SeatFiles();
  SeatFiles(const SeatFiles&) = delete;
  SeatFiles& operator=(const SeatFiles&) = delete;

  // Makes the folder (and its missing parents) private to this user, checks
  // that it is safe to use and that all 64 seat files can be opened. Refuses,
  // with a sentence saying why, a symbolic link, anything but a folder, and on
  // Linux and macOS a folder that another user owns or that others may write.
  static base::expected<std::unique_ptr<SeatFiles>, std::string> open(const std::filesystem::path& dir);
#if defined(__linux__)
  // As above, with the user who must own the folder (none: unknown, refused).
  static base::expected<std::unique_ptr<SeatFiles>, std::string> open(const std::filesystem::path& dir,
                                                                    std::optional<std::uint32_t> owner);
#endif

  const std::filesystem::path& dir() const { return dir_; }

  // Opens seat `seat`'s file, creating it private to this user when missing.
  base::expected<File, std::error_code> file(unsigned seat) const;

  // Takes the lowest free seat for this process, or none when all 64 are busy.
  std::optional<unsigned> take();

  // The mask of seats that other holders (other processes, or other handles)
  // hold: a seat counts when it is busy in two probes half a millisecond
  // apart, so that two processes probing at once do not count each other.
  std::uint64_t others();

  // Releases `seat` if this handle holds it.
  void give_back(unsigned seat);

 private:
  explicit SeatFiles(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::uint64_t held_mask() const;  // under held_mutex_
  std::uint64_t probe();            // under held_mutex_

  std::filesystem::path dir_;
#if !defined(_WIN32)
  int dir_fd_ = -1;  // the checked folder: seat files are opened relative to it
#endif
  std::mutex held_mutex_;
  std::vector<std::pair<unsigned, File>> held_;  // in the order taken
};

}  // namespace zl58_plugin::workers::seats
