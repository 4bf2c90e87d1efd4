// File reading by descriptor, shared by the folder walk and the archive
// reader. Every open refuses to follow a link at the last component and
// never blocks on a FIFO; content is read only when the descriptor itself
// is a regular file, so a name swapped for a link or a FIFO after it was
// looked at cannot make a reader leave the pack or hang.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"

namespace wrenfold_skin_pack::io {

// An owned file descriptor, closed when the object goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept;

 private:
  int fd_ = -1;
};

// The system's description of an errno value.
std::string system_text(int error);

// Opens `name` below the folder `dir` (AT_FDCWD for a path of its own) for
// reading: no link followed at the last component, no blocking. Sets errno
// and gives an empty Fd on failure.
Fd open_file(int dir, const char* name) noexcept;

// Opens the folder `name` below the folder `dir` (AT_FDCWD for a path of
// its own) for listing and for opening what it holds; a link is not
// followed. Sets errno and gives an empty Fd on failure.
Fd open_folder(int dir, const char* name) noexcept;

// The names in the open folder `dir`, without "." and "..", in the order the
// system lists them; entries that fail while being listed are left out.
// None when the folder cannot be listed.
std::optional<std::vector<std::string>> list(int dir);

// Fills a text through `read(data, size)`, which gives the number of bytes
// it put at `data` (at most `size`, 0 at the end) or an error text, until
// the end or until `cap` bytes are in. The buffer starts at `start` bytes
// and doubles, so a short source costs little whatever size was expected.
template <typename Read>
base::expected<std::string, std::string> read_capped(std::uint64_t cap, std::uint64_t start, Read read) {
  std::string data(static_cast<std::size_t>(std::clamp<std::uint64_t>(start, 1, std::max<std::uint64_t>(cap, 1))),
                   '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == data.size()) {
      if (filled >= cap) break;
      data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(data.size() * 2, cap)));
    }
    const base::expected<std::size_t, std::string> got = read(data.data() + filled, data.size() - filled);
    if (!got) return tl::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  data.resize(filled);
  return data;
}

// The whole content of the open file `fd`, or an error text: "cannot be
// read: {}" (also when the descriptor is not a regular file) or "more than
// {} bytes" when the file holds more than `max` bytes; at most max + 1
// bytes are ever read.
base::expected<std::string, std::string> read_all(int fd, std::uint64_t max);

// read_all of the file `name` below the folder `dir` (AT_FDCWD for a path
// of its own) opened by open_file; an open that fails gives "cannot be
// read: {}" too.
base::expected<std::string, std::string> read_file(int dir, const char* name, std::uint64_t max);

}  // namespace wrenfold_skin_pack::io
