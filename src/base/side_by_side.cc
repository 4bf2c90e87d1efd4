/*
 * Starts a thread for each task but the first, noting the indexes of those that fail to start, and
 * joins only after the caller's own share is done.
 */
#include "base/side_by_side.h"

#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace base {

void side_by_side(std::span<const FunctionRef<void()>> tasks, std::string_view name) {
  if (tasks.empty()) return;
  const std::string named(name.substr(0, 15));
  std::vector<std::thread> others;
  others.reserve(tasks.size() - 1);
  std::vector<std::size_t> here;
  for (std::size_t k = 1; k < tasks.size(); ++k) {
    try {
      // `named` is captured by reference, so it must outlive the threads; the joins below ensure
      // that.
      others.emplace_back([&named, task = tasks[k]] {
#if defined(__linux__)
        pthread_setname_np(pthread_self(), named.c_str());
#endif
        task();
      });
    } catch (const std::system_error&) {
      here.push_back(k);
    }
  }
  tasks[0]();
  for (const std::size_t k : here) tasks[k]();
  for (std::thread& other : others) other.join();
}

}  // namespace base
