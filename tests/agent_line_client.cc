// A separate process that speaks to an agent endpoint: connects to the
// socket given first, sends every further argument as one request line and
// prints each answer line. Exits 1 when it cannot connect or an answer does
// not come (within 10 s).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: agent_line_client SOCKET [LINE...]\n");
    return 2;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(argv[1]) >= sizeof address.sun_path) return 1;
  std::strcpy(address.sun_path, argv[1]);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    return 1;
  }
  std::string pending;
  for (int i = 2; i < argc; ++i) {
    const std::string line = std::string(argv[i]) + "\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return 1;
    std::size_t end;
    while ((end = pending.find('\n')) == std::string::npos) {
      pollfd wanted{fd, POLLIN, 0};
      char block[4096];
      ssize_t got = 0;
      if (::poll(&wanted, 1, 10'000) <= 0 || (got = ::recv(fd, block, sizeof block, 0)) <= 0) {
        std::fprintf(stderr, "no answer to %s\n", argv[i]);
        return 1;
      }
      pending.append(block, static_cast<std::size_t>(got));
    }
    std::fwrite(pending.data(), 1, end + 1, stdout);
    pending.erase(0, end + 1);
  }
  ::close(fd);
  return 0;
}
