/*
 * Wraps Unix-domain stream sockets in one small set of calls, with a Winsock and a POSIX half
 * chosen at compile time. A caller makes a socket with stream(), joins it to a socket file with
 * connect_to(), may set time-outs, then reads with receive() and writes with write_all(), which is
 * shared by both halves and loops over send_some(). Failures come back as false, -1 or an empty
 * Owned, and the reason stays in the thread's error slot, so last_error() must be read before
 * another call replaces it.
 */
#include "zl58_plugin/core/agent/socket.h"

#include <cstring>
#include <system_error>

#if defined(_WIN32)
#include <winsock2.h>
#include <afunix.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zl58_plugin::agent::socket {
namespace {

// The address of the socket file at `path`, or none when the path does not
// fit (bind and connect would cut it short and reach another file).
bool address_of(const std::filesystem::path& path, sockaddr_un& address) {
  // The whole address is zeroed first, so the bytes after the copied path stay zero and end the
  // string.
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  const std::string native = path.string();
  // A path that fills sun_path exactly is refused too, as no byte would be left for the closing
  // zero: with an array of 108 bytes the longest accepted path has 107.
  if (native.empty() || native.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, native.data(), native.size());
  return true;
}

int option_of(Direction direction) { return direction == Direction::READ ? SO_RCVTIMEO : SO_SNDTIMEO; }

}  // namespace

#if defined(_WIN32)

int last_error() { return ::WSAGetLastError(); }
std::string system_text(int error) { return std::system_category().message(error); }
bool interrupted(int error) { return error == WSAEINTR; }
// A receive or send that runs into SO_RCVTIMEO or SO_SNDTIMEO reports WSAETIMEDOUT on Winsock,
// while a non-blocking call reports WSAEWOULDBLOCK; callers see the two as one case.
bool would_block(int error) { return error == WSAEWOULDBLOCK || error == WSAETIMEDOUT; }
void close(Socket s) { ::closesocket(s); }

bool started() {
  // A function-local static is initialised once even when several threads arrive together, so
  // WSAStartup runs a single time and its result, failure included, holds for the rest of the
  // process.
  static const bool ok = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

// Winsock handles are created not inheritable by child processes that
// CreateProcess starts without handle inheritance; the flag makes it sure.
Owned stream() {
  // Winsock calls fail until WSAStartup has run, so making a socket is what starts it.
  if (!started()) return Owned();
  const SOCKET s = ::WSASocketW(AF_UNIX, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  return Owned(s == INVALID_SOCKET ? NO_SOCKET : static_cast<Socket>(s));
}

bool connect_to(Socket s, const std::filesystem::path& path) {
  sockaddr_un address;
  if (!address_of(path, address)) {
    ::WSASetLastError(WSAENAMETOOLONG);
    return false;
  }
  return ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

Owned duplicate(Socket s) {
  WSAPROTOCOL_INFOW info{};
  // The protocol info is made for this very process, and the WSASocketW call below turns it into a
  // second handle. Both handles refer to one underlying socket, which lives until the last of them
  // is closed.
  if (::WSADuplicateSocketW(s, ::GetCurrentProcessId(), &info) != 0) return Owned();
  const SOCKET copy = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                   WSA_FLAG_NO_HANDLE_INHERIT);
  return Owned(copy == INVALID_SOCKET ? NO_SOCKET : static_cast<Socket>(copy));
}

bool set_nonblocking(Socket s, bool on) {
  u_long value = on ? 1 : 0;
  return ::ioctlsocket(s, FIONBIO, &value) == 0;
}

bool set_timeout(Socket s, Direction direction, std::chrono::milliseconds limit) {
  const DWORD value = static_cast<DWORD>(limit.count());
  return ::setsockopt(s, SOL_SOCKET, option_of(direction), reinterpret_cast<const char*>(&value), sizeof value) ==
         0;
}

std::chrono::milliseconds timeout(Socket s, Direction direction) {
  DWORD value = 0;
  int size = sizeof value;
  if (::getsockopt(s, SOL_SOCKET, option_of(direction), reinterpret_cast<char*>(&value), &size) != 0)
    return std::chrono::milliseconds(-1);
  return std::chrono::milliseconds(value);
}

// Windows has no per-call non-blocking flag: the socket's mode is switched
// around the call, keeping the call's error.
template <typename Call>
long maybe_waiting(Socket s, bool wait, Call call) {
  // A waiting call leaves the socket's mode alone, so it blocks only if the socket is in blocking
  // mode.
  if (wait) return call();
  if (!set_nonblocking(s, true)) return -1;
  const long result = call();
  const int error = last_error();
  // The socket is put back to blocking mode whatever mode it had before, so non-blocking mode set
  // earlier with set_nonblocking() does not outlast a call with `wait` false.
  set_nonblocking(s, false);
  ::WSASetLastError(error);
  return result;
}

long receive(Socket s, char* data, std::size_t size, bool wait) {
  return maybe_waiting(s, wait, [&] { return static_cast<long>(::recv(s, data, static_cast<int>(size), 0)); });
}

long send_some(Socket s, const char* data, std::size_t size, bool wait) {
  return maybe_waiting(s, wait, [&] { return static_cast<long>(::send(s, data, static_cast<int>(size), 0)); });
}

bool same_user(Socket) { return true; }

#else

int last_error() { return errno; }
std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }
bool interrupted(int error) { return error == EINTR; }
// POSIX reports an elapsed send or receive time-out with the same errors as a non-blocking call
// that cannot go on, so no separate time-out code is needed. The two names may share one value.
bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
void close(Socket s) { ::close(s); }
bool started() { return true; }

Owned stream() {
#if defined(SOCK_CLOEXEC)
  Owned s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
#else  // macOS
  Owned s(::socket(AF_UNIX, SOCK_STREAM, 0));
  // Without SOCK_CLOEXEC the flag takes a second call. If that fails, `s` closes the new
  // descriptor on return and the caller gets an empty Owned.
  if (s.get() != NO_SOCKET && ::fcntl(s.get(), F_SETFD, FD_CLOEXEC) != 0) return Owned();
#endif
#if defined(SO_NOSIGPIPE)
  // macOS has no MSG_NOSIGNAL: a departed peer is a failed write all the same.
  const int on = 1;
  if (s.get() != NO_SOCKET && ::setsockopt(s.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) return Owned();
#endif
  return s;
}

bool connect_to(Socket s, const std::filesystem::path& path) {
  sockaddr_un address;
  if (!address_of(path, address)) {
    // No system call has failed at this point, so errno is set by hand to give last_error()
    // something to report. An empty path ends here as well.
    errno = ENAMETOOLONG;
    return false;
  }
  while (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// A failed fcntl returns -1, which is NO_SOCKET, so the result is then an empty Owned. The copy
// shares its file status flags with `s`: O_NONBLOCK set through one descriptor holds for both.
Owned duplicate(Socket s) { return Owned(::fcntl(s, F_DUPFD_CLOEXEC, 0)); }

bool set_nonblocking(Socket s, bool on) {
  // The current flags are read first so that only O_NONBLOCK changes and the others are kept.
  const int flags = ::fcntl(s, F_GETFL);
  return flags >= 0 && ::fcntl(s, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

bool set_timeout(Socket s, Direction direction, std::chrono::milliseconds limit) {
  timeval value{};
  // Splits milliseconds into whole seconds and the remaining microseconds: 1500 ms gives tv_sec 1
  // and tv_usec 500 * 1000 = 500000.
  value.tv_sec = static_cast<time_t>(limit.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  return ::setsockopt(s, SOL_SOCKET, option_of(direction), &value, sizeof value) == 0;
}

std::chrono::milliseconds timeout(Socket s, Direction direction) {
  timeval value{};
  socklen_t size = sizeof value;
  if (::getsockopt(s, SOL_SOCKET, option_of(direction), &value, &size) != 0) return std::chrono::milliseconds(-1);
  // The reverse of set_timeout(): 1 s and 500000 us give 1000 + 500 = 1500 ms. Any part below a
  // millisecond is dropped, and the seconds are widened before the multiplication so that it is
  // done in 64 bits.
  return std::chrono::milliseconds(static_cast<std::int64_t>(value.tv_sec) * 1000 + value.tv_usec / 1000);
}

#if defined(MSG_NOSIGNAL)
constexpr int NO_SIGNAL = MSG_NOSIGNAL;  // a departed peer is a failed write, not SIGPIPE
#else
constexpr int NO_SIGNAL = 0;  // macOS: SO_NOSIGPIPE on the socket
#endif

long receive(Socket s, char* data, std::size_t size, bool wait) {
  return ::recv(s, data, size, wait ? 0 : MSG_DONTWAIT);
}

long send_some(Socket s, const char* data, std::size_t size, bool wait) {
  return ::send(s, data, size, NO_SIGNAL | (wait ? 0 : MSG_DONTWAIT));
}

bool same_user(Socket s) {
#if defined(SO_PEERCRED)
  ucred peer{};
  socklen_t size = sizeof peer;
  // Fails closed: an error or a credential record of unexpected size counts as another user. The
  // comparison uses the effective user id of this process.
  return ::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
         peer.uid == ::geteuid();
#else
  uid_t uid = 0;
  gid_t gid = 0;
  return ::getpeereid(s, &uid, &gid) == 0 && uid == ::geteuid();
#endif
}

#endif

// One send may take only part of the bytes, so the loop drops what was taken and sends the rest:
// if 4 of 10 bytes go out, the next call starts at the fifth. A false result can therefore come
// after part of `bytes` has been sent, and sending the whole again would repeat that part. Empty
// input returns true without a call.
bool write_all(Socket s, std::string_view bytes, bool wait) {
  while (!bytes.empty()) {
    const long sent = send_some(s, bytes.data(), bytes.size(), wait);
    if (sent < 0) {
      // A signal that arrives before anything was sent is no failure; the same bytes are tried
      // again.
      if (interrupted(last_error())) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace zl58_plugin::agent::socket
