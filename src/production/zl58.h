// What the bridge needs of the instrument beside its parameter set: its
// version text and its state migration.
#pragma once

#include "production/session/session.h"

namespace production {

Instrument zl58_instrument();

}  // namespace production
