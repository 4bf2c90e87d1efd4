// The saved state in a VST3 host's stream: the JSON document alone, with no
// framing. A host may hand over a stream that goes on past our document (a
// preset or project file whose other chunks follow ours), so reading stops
// where the document's outermost object closes rather than at the end of
// the stream. Host streams may deliver or take fewer bytes per call than
// asked, so both directions loop until every byte has passed. A stream that
// goes on past MAX_STATE_BYTES without closing its document is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

#include "plugin_framework/core/state.h"
#include "plugin_framework/core/vst3/abi.h"

namespace plugin_framework::vst3 {

// Finds where a JSON document that starts with an object or an array ends,
// fed the text piece by piece; strings and escapes are honoured.
class DocumentEnd {
 public:
  // The offset in `piece` just past the document's last byte, once it
  // closes; none while it is still open, or when the text does not start
  // with an object or an array (such a text is read to the end of the stream).
  std::optional<std::size_t> feed(std::string_view piece);

 private:
  enum class Start : std::uint8_t { waiting, nested, scalar };
  Start start_ = Start::waiting;
  int depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
};

// Reads the document from the stream's current position: up to where it
// closes, or to the end of the stream (a read that fails after some bytes
// came is taken as the end). What is returned may still fail to parse; that
// is for the caller to find.
base::expected<std::string, StateStreamError> read_state(IBStream& stream);

// Writes the document; false when the host's stream refused a write.
bool write_state(IBStream& stream, std::string_view document);

}  // namespace plugin_framework::vst3
