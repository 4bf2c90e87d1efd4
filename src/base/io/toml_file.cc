#include "base/io/toml_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <exception>
#include <sstream>
#include <utility>
#include <vector>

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

std::string number_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The shortest text that reads back as the same double; an exponent keeps
  // 1e300 and 1e-300 within the 128 characters toml++ reads of a number.
  char text[32];
  std::string out(text, std::to_chars(std::begin(text), std::end(text), value).ptr);
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

namespace {

// toml++ 3.3.0 formats no number of ours: while it measures an array to
// decide whether it fits on one line, it casts log10 of each float to an
// unsigned count (undefined for 0 < |x| < 1, the infinities and NaN) and
// negates each integer (undefined for the smallest). Such values are handed
// to it as stand-in strings, which it measures and quotes safely, and the
// quoted stand-ins are then replaced by the numbers' own text.
class StandIns {
 public:
  // A mark of more DEL characters than any run of them in the strings and
  // keys of `node`, so that no string of the caller's is written as a
  // stand-in's text.
  explicit StandIns(const toml::node& node) : mark_(longest_del_run(node) + 1, '\x7F') {}

  // A copy of `node` with its numbers replaced by stand-ins.
  toml::table copy(const toml::table& table) {
    toml::table out;
    for (auto&& [key, value] : table) insert(out, key, value);
    return out;
  }

  toml::array copy(const toml::array& array) {
    toml::array out;
    for (const toml::node& value : array) push(out, value);
    return out;
  }

  // `formatted` (the text toml++ wrote of a copy) with each quoted stand-in
  // replaced by its number's text.
  std::string restore(std::string formatted) const {
    if (texts_.empty()) return formatted;
    std::string escaped;
    for (std::size_t i = 0; i < mark_.size(); ++i) escaped += "\\u007F";
    std::string out;
    std::size_t from = 0;
    const std::string open = '"' + escaped;
    for (std::size_t at; (at = formatted.find(open, from)) != std::string::npos;) {
      const std::size_t digits = at + open.size();
      const std::size_t end = formatted.find(escaped + '"', digits);
      out.append(formatted, from, at - from);
      out += texts_[std::stoul(formatted.substr(digits, end - digits))];
      from = end + escaped.size() + 1;
    }
    out.append(formatted, from);
    return out;
  }

 private:
  static std::size_t longest_del_run(std::string_view text) {
    std::size_t longest = 0, run = 0;
    for (const char c : text) {
      run = c == '\x7F' ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    return longest;
  }

  static std::size_t longest_del_run(const toml::node& node) {
    std::size_t longest = 0;
    if (const auto* table = node.as_table()) {
      for (auto&& [key, value] : *table) {
        longest = std::max({longest, longest_del_run(key.str()), longest_del_run(value)});
      }
    } else if (const auto* array = node.as_array()) {
      for (const toml::node& value : *array) longest = std::max(longest, longest_del_run(value));
    } else if (const auto* text = node.as_string()) {
      longest = longest_del_run(text->get());
    }
    return longest;
  }

  // The stand-in of `node` when it is a number toml++ must not measure.
  std::optional<std::string> stand_in(const toml::node& node) {
    std::string text;
    if (const auto* real = node.as_floating_point()) {
      text = number_text(real->get());
    } else if (const auto* integer = node.as_integer();
               integer != nullptr && integer->get() == std::numeric_limits<std::int64_t>::min()) {
      text = std::to_string(integer->get());
    } else {
      return std::nullopt;
    }
    texts_.push_back(std::move(text));
    return fmt::format("{}{}{}", mark_, texts_.size() - 1, mark_);
  }

  void insert(toml::table& out, const toml::key& key, const toml::node& value) {
    if (const auto* table = value.as_table()) {
      out.insert(key, copy(*table));
    } else if (const auto* array = value.as_array()) {
      out.insert(key, copy(*array));
    } else if (auto text = stand_in(value)) {
      out.insert(key, std::move(*text));
    } else {
      value.visit([&](const auto& same) { out.insert(key, same); });
    }
  }

  void push(toml::array& out, const toml::node& value) {
    if (const auto* table = value.as_table()) {
      out.push_back(copy(*table));
    } else if (const auto* array = value.as_array()) {
      out.push_back(copy(*array));
    } else if (auto text = stand_in(value)) {
      out.push_back(std::move(*text));
    } else {
      value.visit([&](const auto& same) { out.push_back(same); });
    }
  }

  std::string mark_;
  std::vector<std::string> texts_;
};

// `node` written by toml++ with `flags`, its numbers written by us.
std::string formatted(const toml::node& node, toml::format_flags flags) {
  StandIns stand_ins(node);
  std::ostringstream out;
  if (const auto* table = node.as_table()) {
    out << toml::toml_formatter(stand_ins.copy(*table), flags);
  } else if (const auto* array = node.as_array()) {
    out << toml::toml_formatter(stand_ins.copy(*array), flags);
  } else if (const auto* real = node.as_floating_point()) {
    return number_text(real->get());
  } else if (const auto* integer = node.as_integer()) {
    return std::to_string(integer->get());
  } else {
    out << toml::toml_formatter(node, flags);
  }
  return stand_ins.restore(std::move(out).str());
}

}  // namespace

std::string value_text(const toml::node& node) {
  try {
    return formatted(node, toml::format_flags::allow_unicode_strings);
  } catch (const std::exception& error) {
    return error.what();
  }
}

base::expected<std::string, std::string> text(const toml::table& table) {
  try {
    std::string text =
        formatted(table, toml::toml_formatter::default_flags &
                             ~(toml::format_flags::indentation | toml::format_flags::allow_literal_strings));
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
