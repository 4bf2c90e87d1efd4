#include "zl58_panel/core/art/fonts.h"

namespace zl58_panel::art {

const fonts::Fonts& fonts() {
  // Never destroyed: threads may still measure while the process ends.
  static const fonts::Fonts* const shared = new fonts::Fonts(fonts::Fonts::built_in());
  return *shared;
}

}  // namespace zl58_panel::art
