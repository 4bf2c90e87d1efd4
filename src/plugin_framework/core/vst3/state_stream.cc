/*
 * Carries a saved JSON text through a host stream in both directions. read_state appends each
 * piece to one string and hands just the new bytes to a DocumentEnd, whose depth and string flags
 * persist between calls, so a piece may end even inside an escape. write_state needs no scanner
 * and repeats short writes.
 */
#include "plugin_framework/core/vst3/state_stream.h"

#include <algorithm>
#include <limits>

namespace plugin_framework::vst3 {

std::optional<std::size_t> DocumentEnd::feed(std::string_view piece) {
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (start_ == Start::scalar) return std::nullopt;
    if (start_ == Start::waiting) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      if (c != '{' && c != '[') {
        start_ = Start::scalar;
        return std::nullopt;
      }
      start_ = Start::nested;
    }
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
    } else if (c == '"') {
      in_string_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if ((c == '}' || c == ']') && --depth_ == 0) {
      // The offset counts from this piece: `[1]` fed as `[` then `1]` gives 2 on the second call.
      return i + 1;
    }
  }
  return std::nullopt;
}

base::expected<std::string, StateStreamError> read_state(IBStream& stream) {
  std::string document;
  DocumentEnd end;
  while (document.size() < MAX_STATE_BYTES) {
    const std::size_t at = document.size();
    const auto ask = static_cast<std::int32_t>(std::min(STATE_READ_PIECE, MAX_STATE_BYTES - at));
    document.resize(at + static_cast<std::size_t>(ask));
    std::int32_t got = 0;
    const tresult result = stream.read(document.data() + at, ask, &got);
    // An impossible count is taken as no bytes, so the resize below can neither wrap nor grow the
    // string.
    if (got < 0 || got > ask) got = 0;
    document.resize(at + static_cast<std::size_t>(got));
    if (result != kResultOk && document.empty()) return tl::unexpected(StateStreamError::read_failed);
    if (got == 0) return document;
    if (const auto close = end.feed(std::string_view(document).substr(at))) {
      document.resize(at + *close);
      return document;
    }
    if (result != kResultOk) return document;
  }
  // A text that fills the limit unclosed ends here, even if the stream stops at that very byte.
  return tl::unexpected(StateStreamError::too_large);
}

bool write_state(IBStream& stream, std::string_view document) {
  std::size_t done = 0;
  while (done < document.size()) {
    const auto ask = static_cast<std::int32_t>(
        std::min<std::size_t>(document.size() - done, std::numeric_limits<std::int32_t>::max()));
    std::int32_t put = 0;
    // The interface takes a non-const buffer; hosts only read from it.
    const tresult result = stream.write(const_cast<char*>(document.data() + done), ask, &put);
    // A zero count must fail too, or the loop would never advance.
    if (result != kResultOk || put <= 0 || put > ask) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace plugin_framework::vst3
