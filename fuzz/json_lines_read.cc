// The agent server program's message reader over any bytes, read in pieces
// of any size with a small line limit: it gives exactly the input's lines
// (each over the limit as one too_long, never held), and every line it
// decodes is valid UTF-8 JSON within the nesting limit that reads back the
// same.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "base/io/json_lines.h"
#include "base/unicode.h"
#include "fuzz/fuzz.h"

namespace lines = base::json_lines;

void zl58_fuzz_seeds(fuzz::Seeds& seeds) {
  // Two control bytes (piece size, line limit), then the stream.
  seeds.add("messages", std::string("\x07\x3f") + "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n\n  \n[1,2]");
  seeds.add("long-line", std::string("\x01\x08") + "0123456789\n{}\n" + std::string(30, 'x'));
  seeds.add("deep", std::string("\x20\x40") + std::string(40, '[') + std::string(40, ']') + "\n");
  seeds.add("invalid-utf8", std::string("\x03\x3f") + "{\"s\":\"\xff\xc3(\xed\xa0\x80\"} {}\n\"\xe2\x80\xa8\"");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = 1 + data[0] % 32;
  const std::size_t max_line = data[1] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::size_t at = 0;
  const auto read = [&](char* into, std::size_t room) -> std::ptrdiff_t {
    const std::size_t count = std::min({room, piece, input.size() - at});
    std::memcpy(into, input.data() + at, count);
    at += count;
    return static_cast<std::ptrdiff_t>(count);
  };
  lines::LineReader reader(max_line);
  std::string line;
  std::size_t start = 0;  // where the expected next line starts in the input
  for (;;) {
    const lines::Status status = reader.next(read, line);
    if (status == lines::Status::failed) fuzz::broken("a read that cannot fail failed");
    if (status == lines::Status::end) {
      if (start < input.size()) fuzz::broken("the input ended early");
      break;
    }
    if (start >= input.size()) fuzz::broken("a line after the input's end");
    const std::size_t feed = input.find('\n', start);
    const std::string_view expected = input.substr(start, feed == std::string_view::npos ? feed : feed - start);
    start = feed == std::string_view::npos ? input.size() : feed + 1;
    if (status == lines::Status::too_long) {
      if (expected.size() <= max_line) fuzz::broken("a line within the limit was dropped");
      if (!line.empty()) fuzz::broken("a dropped line was kept");
      continue;
    }
    if (line != expected) fuzz::broken("a line differs from the input");

    const auto decoded = lines::decode(line);
    if (!decoded) {
      if (decoded.error().empty()) fuzz::broken("a fault without a description");
      continue;
    }
    if (!*decoded) {
      if (!base::unicode::trim(base::unicode::lossy(line)).empty()) fuzz::broken("a message taken for a blank line");
      continue;
    }
    const std::string text = (*decoded)->dump();  // throws on text that is not UTF-8
    const auto again = base::json::parse_ordered(text);
    if (!again) fuzz::broken("a decoded message does not read back");
    if (*again != **decoded) fuzz::broken("a decoded message reads back different");
  }
  return 0;
}
