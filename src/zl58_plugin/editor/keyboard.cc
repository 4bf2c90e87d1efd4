#include "zl58_plugin/editor/keyboard.h"

#include <utility>

namespace zl58_plugin::editor {

void keyboard(const FocusRequests& requests, bool holds, host_keys::HostKeys& host_keys,
              std::optional<window::Keys>& keys, Focus* focus) {
  // 1. The one-shot requests.
  const bool asked = requests.learning || requests.browser;
  const bool typing = requests.editing;
  requests.learning = false;
  requests.browser = false;
  requests.editing = false;

  // 2. Take the focus; remember the window that had it before the first
  // take, so that it gets it back however many requests follow.
  if ((asked || typing) && focus != nullptr) {
    const std::optional<Focus::Handle> own = focus->window();
    if (own) {
      const Focus::Handle previous = focus->focused();
      focus->take();
      if (!keys && previous != *own) keys = window::Keys{previous};
    }
  }

  // 3 and 4. Publish whether the panel holds the keys.
  host_keys.wants_keys.store(holds, std::memory_order_release);
  if (focus != nullptr) focus->set_keys_wanted(holds);

  // 5. Let go: give the focus back while the editor window still has it.
  if (holds) return;
  const std::optional<window::Keys> taken = std::exchange(keys, std::nullopt);
  if (!taken || focus == nullptr) return;
  const std::optional<Focus::Handle> own = focus->window();
  if (!own || focus->focused() != *own) return;  // the user moved it: left alone
  if (taken->previous != 0 && focus->exists(taken->previous)) {
    focus->give(taken->previous);
  } else {
    focus->give(focus->parent(*own));
  }
}

}  // namespace zl58_plugin::editor
