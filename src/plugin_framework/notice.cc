#include "plugin_framework/notice.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace plugin_framework {

namespace {

struct Listed {
  const void* key;
  void (*write)(const void* key, const char* line);
};

// Never destroyed: a thread may write a notice while the program exits.
struct Hosts {
  std::mutex mutex;
  std::vector<Listed> logs;  // in the order listed
};

Hosts& hosts() {
  static Hosts* listed = new Hosts;
  return *listed;
}

}  // namespace

void notice(std::string_view line) noexcept {
  try {
    const std::string text(line);
    Hosts& h = hosts();
    // Held while the host writes, so that its instance cannot go meanwhile.
    const std::lock_guard lock(h.mutex);
    if (!h.logs.empty()) {
      h.logs.front().write(h.logs.front().key, text.c_str());
      return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
  } catch (...) {
    // No memory for the line: the notice is dropped.
  }
}

void add_host_log(const void* key, void (*write)(const void* key, const char* line)) {
  Hosts& h = hosts();
  const std::lock_guard lock(h.mutex);
  h.logs.push_back({key, write});
}

void remove_host_log(const void* key) noexcept {
  Hosts& h = hosts();
  const std::lock_guard lock(h.mutex);
  std::erase_if(h.logs, [key](const Listed& listed) { return listed.key == key; });
}

}  // namespace plugin_framework
