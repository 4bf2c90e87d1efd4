#include "platform/audio/stream_thread.h"

#include <pthread.h>

#include <system_error>

#include <fmt/format.h>

namespace platform::audio {

StreamThread::~StreamThread() {
  // A thread still running here was let go by close, or never closed: an
  // owner must close first, so this only keeps the program from ending.
  if (thread_.joinable()) thread_.detach();
}

base::expected<void, std::string> StreamThread::start(const char* name, std::function<void()> body) {
  try {
    thread_ = std::thread([name, body = std::move(body), end = end_] {
#if defined(__linux__)
      pthread_setname_np(pthread_self(), name);
#else
      (void)name;
#endif
      body();
      std::lock_guard lock(end->mutex);
      end->finished = true;
      end->changed.notify_all();
    });
  } catch (const std::system_error& e) {
    return tl::unexpected(fmt::format("The stream thread could not start: {}", e.what()));
  }
  return {};
}

bool StreamThread::close(std::chrono::steady_clock::time_point deadline, base::FunctionRef<void()> wake,
                         base::FunctionRef<void()> release) {
  if (closed_) return ended_;
  closed_ = true;
  if (!thread_.joinable()) {
    release();
    ended_ = true;
    return true;
  }
  wake();
  std::unique_lock lock(end_->mutex);
  ended_ = end_->changed.wait_until(lock, deadline, [&] { return end_->finished; });
  lock.unlock();
  if (ended_) thread_.join();
  else thread_.detach();
  return ended_;
}

}  // namespace platform::audio
