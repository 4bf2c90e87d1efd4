// The framing of a saved state in a CLAP host's stream: the document's length
// in bytes as an unsigned 64-bit little-endian number, then the document.
// Host streams may deliver or take fewer bytes per call than asked, so both
// directions loop until every byte has passed. A length above
// MAX_STATE_BYTES is refused before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.h"

#include "plugin_framework/core/clap/abi.h"
#include "plugin_framework/core/state.h"

namespace plugin_framework::clap {

// Reads one framed document; on any error nothing usable is returned.
base::expected<std::string, StateStreamError> read_state(const IStream& stream);

// Writes one framed document; false when the host's stream refused a write.
bool write_state(const OStream& stream, std::string_view document);

}  // namespace plugin_framework::clap
