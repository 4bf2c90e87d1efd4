// Newline-delimited JSON messages from a byte stream (a pipe, a socket):
// lines bounded in length and read in pieces, so that an over-long line is
// skipped without ever being held whole, and each line decoded as one JSON
// value with its object keys in the order written.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include "base/expected.h"
#include <vector>

#include "base/function_ref.h"
#include "base/io/json.h"

namespace base::json_lines {

// The longest line taken, in bytes before its line feed.
inline constexpr std::size_t MAX_LINE = 1'048'576;

// Reads at most `size` bytes into `into`: gives the count read, 0 at the
// end of the input, or -1 with errno set (EINTR is retried by the reader).
using Read = FunctionRef<std::ptrdiff_t(char* into, std::size_t size)>;

enum class Status {
  line,      // the bytes before the next line feed (or before the end)
  too_long,  // a line over the limit, read to its end and dropped
  end,       // no more bytes
  failed,    // the source failed; error() holds its errno
};

// What the reader does with a line over the limit.
enum class Overlong {
  skip,  // read it to its end, hold none of it, and go on with the next line
  stop,  // report it as soon as it passes the limit; nothing more is read
         // (the peer is not to be trusted with more)
};

class LineReader {
 public:
  explicit LineReader(std::size_t max_line = MAX_LINE, Overlong overlong = Overlong::skip);

  // The next line into `line` (without its line feed; a last line needs
  // none). After too_long, end or failed `line` is empty. With
  // Overlong::stop, too_long leaves the reader inside that line. A failure while a
  // line is part read loses that line.
  Status next(Read read, std::string& line);

  // The errno of the last failed read.
  int error() const { return error_; }

 private:
  std::size_t max_line_;
  Overlong overlong_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  int error_ = 0;
};

// One line as a message: decoded as UTF-8 with every ill-formed sequence
// replaced by U+FFFD, trimmed of Unicode white space (a carriage return
// included) and parsed as exactly one JSON value nested at most
// `max_depth` levels. None for a blank line; the reader's description of
// the fault for anything that is not one value.
base::expected<std::optional<nlohmann::ordered_json>, std::string> decode(std::string_view line,
                                                                       int max_depth = json::MAX_DEPTH);

}  // namespace base::json_lines
