// The official panel layout for the face art's tests.
#pragma once

#include "zl58_panel/core/arrangement.h"

namespace zl58_panel::art::testing {

inline arrangement::Arrangement official_layout() { return *arrangement::Arrangement::official(); }

}  // namespace zl58_panel::art::testing
