// The framing of a saved state in a CLAP host's stream: the document's length
// in bytes as an unsigned 64-bit little-endian number, then the document.
// Host streams may deliver or take fewer bytes per call than asked, so both
// directions loop until every byte has passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "plugin_framework/clap/abi.h"

namespace plugin_framework::clap {

// A saved state is a few kilobytes; a larger length means a damaged or
// foreign stream, and is refused before anything is allocated for it.
inline constexpr std::uint64_t kMaxStateBytes = 16u << 20;
// The most asked of the host in one read.
inline constexpr std::size_t kStateReadPiece = 65536;

enum class StateStreamError : std::uint8_t {
  read_failed,  // the host's stream reported an error
  truncated,    // the stream ended before the announced length
  too_large,    // the announced length is above kMaxStateBytes
};

// A sentence for the log.
std::string_view describe(StateStreamError error);

// Reads one framed document; on any error nothing usable is returned.
tl::expected<std::string, StateStreamError> read_state(const IStream& stream);

// Writes one framed document; false when the host's stream refused a write.
bool write_state(const OStream& stream, std::string_view document);

}  // namespace plugin_framework::clap
