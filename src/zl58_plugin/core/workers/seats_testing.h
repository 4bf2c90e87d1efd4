// For tests: another process that holds chosen seats of a seats folder until
// the object goes, so that tests see seats held elsewhere.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "zl58_plugin/core/workers/seats.h"

namespace zl58_plugin::workers::seats::testing {

class OtherProcess {
 public:
  // Forks a child that locks every seat of `seats` (a mask) in `dir`. `ready()`
  // tells whether it holds them all.
  OtherProcess(const std::filesystem::path& dir, std::uint64_t seats) {
    int ready[2], hold[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(hold) != 0) {
      close_both(ready);
      return;
    }
    std::fflush(nullptr);  // the child must not write the parent's buffered output again
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      ::_exit(child(dir, seats, ready[1], hold[0]));
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    if (pid_ < 0) {
      ::close(ready[0]);
      return;
    }
    pollfd wait{.fd = ready[0], .events = POLLIN, .revents = 0};
    char answer = 0;
    ready_ = ::poll(&wait, 1, 10000) == 1 && ::read(ready[0], &answer, 1) == 1 && answer == 'k';
    ::close(ready[0]);
  }

  // Ends the child; its locks go with it.
  ~OtherProcess() {
    if (hold_ >= 0) ::close(hold_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;

  bool ready() const { return ready_; }

 private:
  static void close_both(int fds[2]) {
    ::close(fds[0]);
    ::close(fds[1]);
  }

  static int child(const std::filesystem::path& dir, std::uint64_t seats, int ready, int hold) {
    auto files = seats::SeatFiles::open(dir);
    if (!files) return 2;
    std::vector<seats::File> held;
    for (unsigned seat = 0; seat < seats::SEATS; ++seat) {
      if (((seats >> seat) & 1) == 0) continue;
      auto file = (*files)->file(seat);
      if (!file || !file->try_lock()) return 3;
      held.push_back(std::move(*file));
    }
    if (::write(ready, "k", 1) != 1) return 4;
    char none;
    while (::read(hold, &none, 1) > 0) {
    }
    return 0;
  }

  pid_t pid_ = -1;
  int hold_ = -1;
  bool ready_ = false;
};

}  // namespace zl58_plugin::workers::seats::testing
