// The standalone program's end on SIGTERM, SIGINT and SIGHUP: a quit asked
// for in the run's requests, as the quit key does, so that the session is
// stored, the agent files go and the program ends with status 0.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "plugin_framework/core/context.h"

namespace zl58_standalone {

// Blocks the three signals in the calling thread (so in every thread it
// starts after) and takes them up on a thread of its own until dropped;
// dropping unblocks them again. Make it before any other thread starts.
class QuitSignals {
 public:
  explicit QuitSignals(std::shared_ptr<plugin_framework::StandaloneRequests> requests);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  std::atomic<bool> stop_{false};
  bool blocked_ = false;
  std::thread watcher_;
};

}  // namespace zl58_standalone
