// TOML files: a table as the text files hold it, text parsed with the place
// of an error, and a table written whole through base::file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include <toml++/toml.h>

namespace base::toml_file {

// The shortest text of `value` that reads back as the same double, as a
// TOML float: "0.05", "-1e+300", "2.0", "nan", "-inf".
std::string number_text(double value);

// The text of one value as TOML writes it (a string within double quote
// marks, a number as number_text writes it), for messages.
std::string value_text(const toml::node& node);

// The text of `table`, without indentation and with basic strings only,
// ending on a new line, its numbers written by number_text (toml++ writes
// none); an error when that text would not read back.
base::expected<std::string, std::string> text(const toml::table& table);

// A byte that TOML allows only inside a string or a comment, found outside
// them: where it is (line and column from 1, columns counted in characters)
// and a sentence saying what it is.
struct Stray {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string description;
};

// The first non-ASCII byte or control character (other than tab and the
// line breaks) outside the strings (basic and literal, single- and
// multi-line, keys too) and comments of `text`, or a non-ASCII character
// after a backslash and white space in a basic string; none when there is
// none. A byte-order mark at the start is allowed. toml++ 3.3.0 reaches
// undefined behaviour when its white-space check meets such a character, so
// every parse checks first; inside strings and comments it checks well
// itself.
std::optional<Stray> stray_byte(std::string_view text);

// Parses TOML text; the error is the parser's description and where
// ("... (line 2, column 12)").
base::expected<toml::table, std::string> parse(std::string_view text);

// Writes `table` to `target` as base::file::write_replacing does.
base::expected<void, std::string> write(const std::filesystem::path& target, const toml::table& table);

}  // namespace base::toml_file
