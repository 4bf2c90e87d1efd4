#include "base/io/toml_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <sstream>
#include <utility>

#include "base/io/file.h"

namespace base::toml_file {

std::optional<Stray> stray_byte(std::string_view text) {
  enum class Mode { PLAIN, COMMENT, BASIC, LITERAL, BASIC_LINES, LITERAL_LINES };
  Mode mode = Mode::PLAIN;
  std::uint32_t line = 1, column = 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The run of `quote` characters from i.
  const auto run = [&](std::size_t i, char quote) {
    std::size_t n = 0;
    while (i + n < text.size() && text[i + n] == quote) ++n;
    return n;
  };
  std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  // Moves past `n` bytes from i, counting characters and lines.
  const auto pass = [&](std::size_t n) {
    for (const std::size_t end = std::min(i + n, text.size()); i < end; ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 0;
      } else if ((byte(i) & 0xC0) != 0x80) {
        ++column;
      }
    }
  };
  // Where a quote opens a string: toml++ reads a bare value (a number, a
  // date, a boolean) on to the next white space, comma, bracket or comment,
  // quotes included, and a quote anywhere but where a key or a value begins
  // is no string to it either; what follows such a quote counts as outside
  // a string here too. `last` is the last byte other than white space on
  // this line outside strings and comments (0 at the line's start, `v`
  // within or after a bare value), `nest` the open brackets (`h` for a table
  // header's), `key` whether a key is being read, `bare` whether a bare
  // value is.
  unsigned char last = 0;
  std::string nest;
  bool key = true, bare = false;
  const auto opens_string = [&] {
    return last == 0 || last == '=' || last == '[' || last == '{' || last == ',' || (last == '.' && key);
  };
  const auto stray = [&](unsigned char c) {
    pass(1);
    return Stray{line, column,
                 c >= 0x80 ? std::string("A non-ASCII character may appear only inside a string or a comment")
                           : fmt::format("Control characters other than TAB (U+0009) may not appear outside a "
                                         "string or a comment, saw U+{:04X}",
                                         c)};
  };
  while (i < text.size()) {
    const unsigned char c = byte(i);
    if (c == '\n') {
      // A single-line string or a comment ends at the line's end (a string
      // left open there is the parser's error to report).
      if (mode == Mode::COMMENT || mode == Mode::BASIC || mode == Mode::LITERAL) mode = Mode::PLAIN;
      if (mode == Mode::PLAIN) {
        last = 0;
        bare = false;
        if (nest.empty()) key = true;
      }
      pass(1);
      continue;
    }
    switch (mode) {
      case Mode::PLAIN: {
        if (c == ' ' || c == '\t' || c == '\r') {
          bare = false;
          break;
        }
        if (c >= 0x80 || c < 0x20 || c == 0x7F) return stray(c);
        if (c == '#') {
          mode = Mode::COMMENT;
          bare = false;
          break;
        }
        if (bare && c != ',' && c != ']' && c != '}') break;
        bare = false;
        if ((c == '"' || c == '\'') && opens_string()) {
          const bool lines = run(i, static_cast<char>(c)) >= 3;
          mode = c == '"' ? (lines ? Mode::BASIC_LINES : Mode::BASIC) : (lines ? Mode::LITERAL_LINES : Mode::LITERAL);
          if (lines) {
            pass(3);
            continue;
          }
          break;
        }
        unsigned char mark = c;
        switch (c) {
          case '=':
            if (key) {
              key = false;
            } else {
              mark = 'v';
              bare = true;
            }
            break;
          case '{':
            if (key) {
              mark = 'v';
            } else {
              nest += '{';
              key = true;
            }
            break;
          case '[':
            // A table header at a line's start (`[[` too), else an array.
            if ((last == 0 && nest.empty()) || (last == '[' && nest == "h")) {
              nest += 'h';
            } else if (key) {
              mark = 'v';
            } else {
              nest += '[';
            }
            break;
          case ',':
            if (nest.empty()) mark = 'v';
            key = !nest.empty() && nest.back() == '{';
            break;
          case ']':
          case '}':
            if (!nest.empty()) nest.pop_back();
            key = false;
            break;
          case '.':
            if (!key) {
              mark = 'v';
              bare = true;
            }
            break;
          default:
            if (!key) {
              mark = 'v';
              bare = true;
            }
            break;
        }
        last = mark;
        break;
      }
      case Mode::COMMENT: break;
      case Mode::BASIC:
      case Mode::BASIC_LINES:
      case Mode::LITERAL:
      case Mode::LITERAL_LINES: {
        const bool basic = mode == Mode::BASIC || mode == Mode::BASIC_LINES;
        const bool lines = mode == Mode::BASIC_LINES || mode == Mode::LITERAL_LINES;
        if (basic && c == '\\') {
          // toml++ looks for a line-ending backslash with the same broken
          // white-space check: what follows the backslash and its white
          // space must be ASCII (in a single-line string such text is no
          // valid escape anyway).
          std::size_t next = i + 1;
          while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\r' ||
                                        (lines && text[next] == '\n'))) {
            ++next;
          }
          if (next < text.size() && byte(next) >= 0x80) {
            pass(next + 1 - i);
            return Stray{line, column,
                         "A non-ASCII character may not follow a backslash and white space in a string"};
          }
          // The escaped character cannot end the string; a line break after
          // a backslash stays a line break.
          pass(i + 1 < text.size() && text[i + 1] != '\n' ? 2 : 1);
          continue;
        }
        if (c != (basic ? '"' : '\'')) break;
        last = c;
        if (!lines) {
          mode = Mode::PLAIN;
        } else if (const std::size_t n = run(i, static_cast<char>(c)); n >= 3) {
          // Up to two quotes before the closing three belong to the string.
          mode = Mode::PLAIN;
          pass(std::min<std::size_t>(n, 5));
          continue;
        }
        break;
      }
    }
    pass(1);
  }
  return std::nullopt;
}

base::expected<std::string, std::string> text(const toml::table& table) {
  try {
    std::ostringstream out;
    out << toml::toml_formatter(
        table, toml::toml_formatter::default_flags &
                   ~(toml::format_flags::indentation | toml::format_flags::allow_literal_strings));
    std::string text = std::move(out).str();
    text += '\n';
    // toml++ 3.3.0 writes a key holding a single quote or a control
    // character bare, which no parser reads back: such a table is refused
    // rather than written as a file that cannot be read again.
    if (auto again = parse(text); !again) {
      return tl::unexpected(fmt::format("The table cannot be written as TOML that reads back: {}", again.error()));
    }
    return text;
  } catch (const std::exception& error) {
    return tl::unexpected(std::string(error.what()));
  }
}

base::expected<toml::table, std::string> parse(std::string_view text) {
  if (const auto stray = stray_byte(text)) {
    return tl::unexpected(fmt::format("{} (line {}, column {})", stray->description, stray->line, stray->column));
  }
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    const auto& where = error.source().begin;
    return tl::unexpected(fmt::format("{} (line {}, column {})", error.description(), where.line, where.column));
  }
}

base::expected<void, std::string> write(const std::filesystem::path& target, const toml::table& table) {
  const auto written = text(table);
  if (!written) return tl::unexpected(written.error());
  return file::write_replacing(target, *written);
}

}  // namespace base::toml_file
