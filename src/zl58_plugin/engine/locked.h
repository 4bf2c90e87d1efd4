// The lock the engine's threads share a value under.
#pragma once

#include <utility>

#include "base/poison_mutex.h"

namespace zl58_plugin::engine {

// A value behind a poison-marking mutex, shared by reference count.
template <class T>
struct Locked {
  template <class... Args>
  explicit Locked(Args&&... args) : value(std::forward<Args>(args)...) {}

  base::PoisonMutex mutex;
  T value;
};

}  // namespace zl58_plugin::engine
