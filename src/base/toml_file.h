// TOML files: a table as the text files hold it, text parsed with the place
// of an error, and a table written whole through base::file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>
#include <toml++/toml.h>

namespace base::toml_file {

// The text of `table`, without indentation and with basic strings only,
// ending on a new line.
tl::expected<std::string, std::string> text(const toml::table& table);

// Parses TOML text; the error is the parser's description and where
// ("... (line 2, column 12)").
tl::expected<toml::table, std::string> parse(std::string_view text);

// Writes `table` to `target` as base::file::write_replacing does.
tl::expected<void, std::string> write(const std::filesystem::path& target, const toml::table& table);

}  // namespace base::toml_file
