#include "programs/standalone_signals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

namespace zl58_standalone {

namespace {

sigset_t quit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// How often the watcher looks at its stop flag.
constexpr long POLL_NS = 100'000'000;

}  // namespace

QuitSignals::QuitSignals(std::shared_ptr<plugin_framework::StandaloneRequests> requests) {
  const sigset_t set = quit_signals();
  blocked_ = pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
  if (!blocked_) return;
  try {
    watcher_ = std::thread([this, set, requests = std::move(requests)] {
      const timespec poll{0, POLL_NS};
      while (!stop_.load(std::memory_order_acquire)) {
        if (sigtimedwait(&set, nullptr, &poll) > 0) requests->request_quit();
      }
    });
  } catch (const std::system_error&) {
    // No thread: the signals end the program at once, as without this.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    blocked_ = false;
  }
}

QuitSignals::~QuitSignals() {
  stop_.store(true, std::memory_order_release);
  if (watcher_.joinable()) {
    // Wakes it at once; the quit it records is never looked at again.
    pthread_kill(watcher_.native_handle(), SIGHUP);
    watcher_.join();
  }
  if (blocked_) {
    const sigset_t set = quit_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

}  // namespace zl58_standalone
