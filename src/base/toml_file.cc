/*
 * Converts between TOML tables and text, turning the exceptions of toml++ into error values. write
 * formats the whole table before it calls file::write_replacing, so a table that fails to format
 * never reaches the target.
 */
#include "base/toml_file.h"

#include <fmt/format.h>

#include <exception>
#include <sstream>
#include <utility>

#include "base/file.h"

namespace base::toml_file {

tl::expected<std::string, std::string> text(const toml::table& table) {
  try {
    std::ostringstream out;
    // Clearing two bits leaves the other default flags of the formatter as they are.
    out << toml::toml_formatter(
        table, toml::toml_formatter::default_flags &
                   ~(toml::format_flags::indentation | toml::format_flags::allow_literal_strings));
    std::string text = std::move(out).str();
    text += '\n';
    return text;
  } catch (const std::exception& error) {
    return tl::unexpected(std::string(error.what()));
  }
}

tl::expected<toml::table, std::string> parse(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    // The error covers a region of the source; its start is what gets reported, with lines and
    // columns counted from 1.
    const auto& where = error.source().begin;
    return tl::unexpected(fmt::format("{} (line {}, column {})", error.description(), where.line, where.column));
  }
}

tl::expected<void, std::string> write(const std::filesystem::path& target, const toml::table& table) {
  const auto written = text(table);
  if (!written) return tl::unexpected(written.error());
  return file::write_replacing(target, *written);
}

}  // namespace base::toml_file
