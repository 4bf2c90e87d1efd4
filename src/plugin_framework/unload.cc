/*
 * Holds one process-wide function pointer, loaded once so the null test and call agree.
 */
#include "plugin_framework/unload.h"

#include <atomic>

namespace plugin_framework {

namespace {
std::atomic<void (*)()> hook{nullptr};
}  // namespace

void set_unload(void (*unload)()) { hook.store(unload); }

void unload() {
  if (void (*run)() = hook.load()) run();
}

}  // namespace plugin_framework
