/*
 * Gives each send failure its fixed text, as a view of a literal.
 */
#include "wrenfold_standalone/channel.h"

namespace wrenfold_standalone {

std::string_view describe(SendError error) {
  return error == SendError::FULL ? "sending on a full channel" : "sending on a disconnected channel";
}

}  // namespace wrenfold_standalone
