/*
 * Opens files and folders relative to a folder descriptor, lists folders, and reads whole files
 * under a byte cap. read_file goes through open_file to read_all, which checks the open descriptor
 * with fstat before read_capped pulls in the content. Fd closes what it holds unless release hands
 * the descriptor on.
 */
#include "wrenfold_skin_pack/io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace wrenfold_skin_pack::io {

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check a self-move would close the descriptor yet keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::release() noexcept { return std::exchange(fd_, -1); }

std::string system_text(int error) { return std::strerror(error); }

Fd open_file(int dir, const char* name) noexcept {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once; read_all then turns it
  // away by its type.
  return Fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

Fd open_folder(int dir, const char* name) noexcept {
  return Fd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::optional<std::vector<std::string>> list(int dir) {
  // The listing takes a descriptor of its own: closedir closes it.
  Fd copy(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!copy) return std::nullopt;
  DIR* stream = ::fdopendir(copy.get());
  if (stream == nullptr) return std::nullopt;
  // The stream owns the descriptor only once fdopendir has succeeded; on the failure return above,
  // the Fd still closes the copy.
  copy.release();
  // The copy shares its offset with `dir`: start from the beginning.
  ::rewinddir(stream);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);
  return names;
}

namespace {

tl::unexpected<std::string> unreadable(int error) {
  return tl::unexpected(fmt::format("cannot be read: {}", system_text(error)));
}

}  // namespace

base::expected<std::string, std::string> read_all(int fd, std::uint64_t max) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return unreadable(errno);
  if (!S_ISREG(info.st_mode)) return tl::unexpected(std::string("cannot be read: not a plain file"));
  // The size is only where the buffer starts: the file may grow while it is
  // read, so the cap is kept by reading, one byte past the largest size.
  const std::uint64_t cap = max == UINT64_MAX ? max : max + 1;
  // With max 10 the cap is 11: a 10-byte file ends by itself, a longer one fills 11 bytes and
  // fails the check below. At UINT64_MAX adding one would wrap to 0.
  auto bytes = read_capped(cap, static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)),
                           [fd](char* data, std::size_t size) -> base::expected<std::size_t, std::string> {
                             for (;;) {
                               const ssize_t got = ::read(fd, data, size);
                               if (got >= 0) return static_cast<std::size_t>(got);
                               // A read interrupted by a signal before it got any byte is
                               // repeated.
                               if (errno != EINTR) return unreadable(errno);
                             }
                           });
  if (bytes && bytes->size() > max) return tl::unexpected(fmt::format("more than {} bytes", max));
  return bytes;
}

base::expected<std::string, std::string> read_file(int dir, const char* name, std::uint64_t max) {
  const Fd file = open_file(dir, name);
  if (!file) return unreadable(errno);
  return read_all(file.get(), max);
}

}  // namespace wrenfold_skin_pack::io
