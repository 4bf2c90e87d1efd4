#include "plugin_framework/core/clap/state_stream.h"

#include <algorithm>

namespace plugin_framework::clap {
namespace {

// Fills buffer[0, size) from the stream; the count of bytes that arrived, or
// -1 when the stream failed (or claimed more bytes than it was asked for).
std::int64_t read_fully(const IStream& stream, char* buffer, std::uint64_t size) {
  std::uint64_t done = 0;
  while (done < size) {
    const std::uint64_t ask = std::min<std::uint64_t>(size - done, STATE_READ_PIECE);
    const std::int64_t got = stream.read(&stream, buffer + done, ask);
    if (got < 0 || static_cast<std::uint64_t>(got) > ask) return -1;
    if (got == 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

bool write_fully(const OStream& stream, const char* data, std::uint64_t size) {
  std::uint64_t done = 0;
  while (done < size) {
    const std::int64_t put = stream.write(&stream, data + done, size - done);
    if (put <= 0 || static_cast<std::uint64_t>(put) > size - done) return false;
    done += static_cast<std::uint64_t>(put);
  }
  return true;
}

}  // namespace

base::expected<std::string, StateStreamError> read_state(const IStream& stream) {
  unsigned char header[8];
  const std::int64_t got = read_fully(stream, reinterpret_cast<char*>(header), sizeof header);
  if (got < 0) return tl::unexpected(StateStreamError::read_failed);
  if (got != sizeof header) return tl::unexpected(StateStreamError::truncated);
  std::uint64_t length = 0;
  for (int i = 7; i >= 0; --i) length = (length << 8) | header[i];
  if (length > MAX_STATE_BYTES) return tl::unexpected(StateStreamError::too_large);

  std::string document;
  // Grows with what arrives, so a stream that lies about its length costs
  // no more than it delivers.
  while (document.size() < length) {
    const std::size_t piece = std::min<std::uint64_t>(length - document.size(), STATE_READ_PIECE);
    const std::size_t at = document.size();
    document.resize(at + piece);
    const std::int64_t read = read_fully(stream, document.data() + at, piece);
    if (read < 0) return tl::unexpected(StateStreamError::read_failed);
    if (static_cast<std::size_t>(read) != piece) return tl::unexpected(StateStreamError::truncated);
  }
  return document;
}

bool write_state(const OStream& stream, std::string_view document) {
  const std::uint64_t length = document.size();
  char header[8];
  for (int i = 0; i < 8; ++i) header[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return write_fully(stream, header, sizeof header) && write_fully(stream, document.data(), length);
}

}  // namespace plugin_framework::clap
