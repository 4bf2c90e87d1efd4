/*
 * Cuts a byte source into lines of bounded length and decodes a line as one ordered JSON value.
 * LineReader keeps the bytes read but not yet used in buffer_, from begin_ to end_, so one read
 * may serve several calls of next() and a reader must stay with one source. decode() stands apart
 * and needs only the line.
 */
#include "base/io/json_lines.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/unicode.h"

namespace base::json_lines {
namespace {

// One read of the source: large enough that a long line costs few reads,
// small enough to keep for the whole run.
constexpr std::size_t PIECE = 64 * 1024;

}  // namespace

LineReader::LineReader(std::size_t max_line, Overlong overlong)
    : max_line_(max_line), overlong_(overlong), buffer_(PIECE) {}

Status LineReader::next(Read read, std::string& line) {
  line.clear();
  bool started = false;   // some byte of this line was read
  bool dropping = false;  // the line is over the limit: its rest is skipped
  for (;;) {
    if (begin_ == end_) {
      std::ptrdiff_t count;
      do {
        count = read(buffer_.data(), buffer_.size());
      } while (count < 0 && errno == EINTR);
      if (count < 0) {
        error_ = errno;
        line.clear();
        return Status::failed;
      }
      if (count == 0) {
        // The input may end without a line feed: bytes already read still count as a line, and the
        // call after that gives end.
        if (!started) return Status::end;
        return dropping ? Status::too_long : Status::line;
      }
      begin_ = 0;
      end_ = static_cast<std::size_t>(count);
    }
    started = true;
    const char* first = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    const void* feed = std::memchr(first, '\n', available);
    const std::size_t piece = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - first) : available;
    if (!dropping) {
      // Only bytes before the line feed count: with a limit of 8, "12345678" passes and a ninth
      // byte drops the line.
      if (line.size() + piece > max_line_) {
        dropping = true;
        line.clear();
        if (overlong_ == Overlong::stop) {
          begin_ += piece;
          return Status::too_long;
        }
      } else {
        line.append(first, piece);
      }
    }
    if (feed) {
      begin_ += piece + 1;
      return dropping ? Status::too_long : Status::line;
    }
    begin_ = end_;
  }
}

base::expected<std::optional<nlohmann::ordered_json>, std::string> decode(std::string_view line, int max_depth) {
  const std::string text = unicode::lossy(line);
  // trimmed points into text, which must therefore outlive the parse.
  const std::string_view trimmed = unicode::trim(text);
  if (trimmed.empty()) return std::optional<nlohmann::ordered_json>();
  json::Options options;
  options.max_depth = max_depth;
  return json::parse_ordered(trimmed, options).map([](nlohmann::ordered_json value) {
    return std::optional<nlohmann::ordered_json>(std::move(value));
  });
}

}  // namespace base::json_lines
