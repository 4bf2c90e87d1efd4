// The thread of a stream: started once, told to end by the stream's own
// wake-up, waited for with a bound and let go past it. The thread owns (by
// shared ownership) everything it touches, so that one let go can finish on
// its own whenever its handler returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/expected.h"

#include "base/function_ref.h"

namespace platform::audio {

class StreamThread {
 public:
  StreamThread() = default;
  StreamThread(const StreamThread&) = delete;
  StreamThread& operator=(const StreamThread&) = delete;
  ~StreamThread();

  // Runs `body` on a new thread named `name` (at most 15 bytes).
  base::expected<void, std::string> start(const char* name, std::function<void()> body);

  bool started() const { return thread_.joinable() || closed_; }

  // The first call closes: without a thread it calls `release`; with one it
  // calls `wake` and waits until `deadline` for the thread's body to return,
  // then joins it, or lets it go. True when the thread (or the release) is
  // done. Later calls only report.
  bool close(std::chrono::steady_clock::time_point deadline, base::FunctionRef<void()> wake,
             base::FunctionRef<void()> release);

 private:
  struct End {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
  };

  std::shared_ptr<End> end_ = std::make_shared<End>();
  std::thread thread_;
  bool closed_ = false;
  bool ended_ = false;
};

}  // namespace platform::audio
