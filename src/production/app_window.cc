/*
 * Runs the closing hook at most once, and gives the editor its state straight from the session
 * while sending a replacement as text through the runtime's handle.
 */
#include "production/app_window.h"

#include <variant>

#include <nlohmann/json.hpp>

#include "plugin_framework/core/log.h"

namespace production {

namespace app_window {

void closing() {
  // The flag flips before the hook is looked up, so a call made with none installed still uses up
  // the single turn.
  if (closed.exchange(true)) return;
  if (void (*hook)() = closing_hook.get()) hook();
}

void fit(platform::window::Window& window, std::uint32_t width, std::uint32_t height) {
  window.resize(static_cast<double>(width), static_cast<double>(height));
}

}  // namespace app_window

nlohmann::json Context::get_state() const { return session_->state(); }

void Context::set_state(const nlohmann::json& state) {
  std::string text;
  try {
    text = write_record(state);
  } catch (const nlohmann::json::exception&) {
    // Nothing has been queued yet, so the session keeps its current state.
    return;
  }
  if (auto queued = handle_->restore_state(std::move(text)); !queued) {
    // The player's whole-state replacement is lost: say so where it can be
    // found.
    plugin_framework::logger().warn("The instrument's state was not replaced: {}", queued.error());
  }
}

}  // namespace production
