// The standalone application's two corner keys (TYPING and PANIC) as the
// editor keeps them: their drawing state, the scene last drawn, the key
// held down and the key under the pointer. The plug-in never draws them.
#pragma once

#include <optional>

#include "zl58_panel/corner.h"

namespace zl58_plugin::editor::corner {

struct CornerUi {
  zl58_panel::corner::Corner corner;
  std::optional<zl58_panel::corner::Scene> drawn;  // none: nothing drawn yet
  std::optional<zl58_panel::corner::Key> pressed;
  std::optional<zl58_panel::corner::Key> pointed;
};

}  // namespace zl58_plugin::editor::corner
