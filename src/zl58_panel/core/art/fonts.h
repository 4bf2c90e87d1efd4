// The shared built-in typefaces for layout code that must not depend on the look.
#pragma once

#include "zl58_panel/core/fonts.h"

namespace zl58_panel::art {

// Built once, by whichever thread asks first, and only read after that.
const fonts::Fonts& fonts();

}  // namespace zl58_panel::art
