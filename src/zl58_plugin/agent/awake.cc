/*
 * Gives the closing hook an empty body: calling it changes nothing.
 */
#include "zl58_plugin/agent/awake.h"

namespace zl58_plugin::agent::awake {

void quitting() {}

}  // namespace zl58_plugin::agent::awake
