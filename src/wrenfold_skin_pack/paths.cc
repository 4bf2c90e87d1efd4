/*
 * Judges what a pack may hold from paths and first bytes alone, keeping no state between calls.
 * The checks of files and folders cut a path at "/" and put each piece through the same safety
 * rules; a file must also have a known extension. Each check stops at the first broken rule, so
 * one path gets one finding at most. Program code is recognised apart from this, by content,
 * whatever the file is called.
 */
#include "wrenfold_skin_pack/paths.h"

#include <algorithm>
#include <array>

namespace wrenfold_skin_pack::paths {
namespace {

// Calls `part` for each piece of `path` between "/", empty pieces included,
// until it gives a value; gives that value.
template <typename F>
auto first_of_parts(std::string_view path, F part) -> decltype(part(path)) {
  for (;;) {
    const auto slash = path.find('/');
    // For the last piece `slash` is npos and substr takes all that is left. "a//b" gives "a", ""
    // and "b", and "a/" ends with an empty piece, which is how a doubled or trailing slash gets
    // refused.
    if (auto found = part(path.substr(0, slash))) return found;
    // Must come before the prefix is removed: npos + 1 wraps to 0, and the loop would read the
    // same piece for ever.
    if (slash == std::string_view::npos) return {};
    path.remove_prefix(slash + 1);
  }
}

// Plain ranges do not depend on the locale, and bytes of non-ASCII characters fall into none of
// them.
bool allowed_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Takes the name without its extension, in any letter case. "LPT1" becomes "lpt1" and matches;
// "com0" and "com" do not, as a digit from 1 to 9 must follow.
bool device_stem(std::string_view stem) {
  if (stem.size() != 3 && stem.size() != 4) return false;
  std::string lower(stem);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
         lower[3] <= '9';
}

}  // namespace

std::string_view name(FileKind kind) noexcept {
  switch (kind) {
    case FileKind::Text:
      return "Text";
    case FileKind::Png:
      return "Png";
    case FileKind::Svg:
      return "Svg";
    case FileKind::Font:
      return "Font";
  }
  // Reached only by a value outside the enumeration.
  return "Text";
}

std::string to_string(std::span<const FileKind> kinds) {
  // Each kind is written through the formatter in paths.h, so the names come from `name`. An empty
  // list gives "[]".
  return fmt::format("[{}]", fmt::join(kinds, ", "));
}

std::optional<FileKind> kind(std::string_view path) noexcept {
  // The last dot may lie in a folder's name: "a.png/readme" gives the extension "png/readme",
  // which matches nothing.
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view extension = path.substr(dot + 1);
  if (extension == "toml" || extension == "txt" || extension == "md") return FileKind::Text;
  if (extension == "png") return FileKind::Png;
  if (extension == "svg") return FileKind::Svg;
  if (extension == "otf" || extension == "ttf") return FileKind::Font;
  return std::nullopt;
}

std::uint64_t size_limit(const Limits& limits, std::optional<FileKind> kind) noexcept {
  if (kind == FileKind::Font) return limits.max_font_bytes;
  if (kind == FileKind::Text) return limits.max_text_bytes;
  return limits.max_picture_bytes;
}

std::optional<FileKind> check(std::string_view path, const Limits& limits, Report& report) {
  if (path.size() > limits.max_path_bytes) {
    report.reject("path.length", path, fmt::format("longer than {} bytes", limits.max_path_bytes));
    return std::nullopt;
  }
  // The later test of each part would refuse these too, but as an empty part or a wrong character;
  // testing here gives the clearer reason.
  if (path.starts_with('/') || path.find_first_of("\\:") != std::string_view::npos) {
    report.reject("path.unsafe", path, "an absolute path, or one with `\\` or `:`");
    return std::nullopt;
  }
  // The file's own name counts as a part: "a/b/c.png" has 3 parts and lies 2 folders deep, hence
  // the limit less one in the message.
  const auto parts = static_cast<std::uint64_t>(std::count(path.begin(), path.end(), '/')) + 1;
  if (parts > limits.max_parts) {
    report.reject("path.depth", path, fmt::format("deeper than {} folders", limits.max_parts - 1));
    return std::nullopt;
  }
  if (const auto reason = first_of_parts(path, safe_part)) {
    report.reject("path.unsafe", path, std::string(*reason));
    return std::nullopt;
  }
  const auto found = kind(path);
  if (!found) {
    // An extension that is one of ours in other letters (SKIN.TOML) is
    // told as such: the list alone reads as if .toml were refused.
    std::string lower(path.substr(path.rfind('.') + 1));
    for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    // The search for a dot is needed: without one, rfind gives npos, adding 1 wraps to 0 and
    // `lower` is the whole path. A file called just "png" would then be told that its letter case
    // is wrong.
    const bool other_case = path.find('.') != std::string_view::npos && kind("." + lower).has_value();
    report.reject("file.type", path,
                  other_case ? fmt::format("a file a pack may not hold: extensions are written in lower case "
                                           "(.{}, not .{})",
                                           lower, path.substr(path.rfind('.') + 1))
                             : std::string("a file a pack may not hold (only .toml, .txt, .md, .png, .svg, .otf and "
                                           ".ttf)"));
  }
  return found;
}

bool check_dir(std::string_view path, const Limits& limits, Report& report) {
  if (path.size() > limits.max_path_bytes) {
    report.reject("path.length", path, fmt::format("longer than {} bytes", limits.max_path_bytes));
    return false;
  }
  // There is no separate test for absolute paths here: a leading "/" makes the first part empty,
  // and `\` and `:` are not allowed characters.
  if (const auto reason = first_of_parts(path, safe_part)) {
    report.reject("path.unsafe", path, std::string(*reason));
    return false;
  }
  return true;
}

std::optional<std::string_view> safe_part(std::string_view part) noexcept {
  // Must stay first, since front() and back() below need at least one character. The relative
  // parts come before the hidden names so that "." and ".." get their own reason.
  if (part.empty()) return "an empty part";
  if (part == "." || part == "..") return "a relative part (`.` or `..`)";
  if (part.front() == '.') return "a hidden name";
  if (part.back() == '.') return "a name ending in a dot";
  if (!std::all_of(part.begin(), part.end(), allowed_byte)) {
    return "a character other than letters, digits, `-`, `_` and `.`";
  }
  // Cut at the first dot, because Windows keeps the device name with an extension too: "con.png"
  // and "aux.old.txt" are refused, "console.png" is not.
  if (device_stem(part.substr(0, part.find('.')))) return "a name Windows keeps for a device";
  return std::nullopt;
}

std::optional<std::string_view> executable(std::string_view bytes) noexcept {
  // The patterns are string_view literals, which carry their length, so the zero byte that begins
  // WebAssembly counts as part of the pattern. Literals are split where the next letter, "E" or
  // "a", would be read as a hex digit of the escape.
  struct Magic {
    std::string_view bytes;
    std::string_view description;
  };
  using namespace std::string_view_literals;
  // The first line that matches wins; a line matches only a file at least
  // as long as its bytes.
  static constexpr std::array MAGIC = {
      Magic{"\xFE\xED\xFA\xCE"sv, "a Mach-O program or library"},
      Magic{"\xFE\xED\xFA\xCF"sv, "a Mach-O program or library"},
      Magic{"\xCE\xFA\xED\xFE"sv, "a Mach-O program or library"},
      Magic{"\xCF\xFA\xED\xFE"sv, "a Mach-O program or library"},
      Magic{"\xCA\xFE\xBA\xBE"sv, "a universal program or a Java class"},
      Magic{"\x7F"
            "ELF"sv,
            "an ELF program or library"},
      Magic{"MZ"sv, "a Windows program or library"},
      Magic{"\x00"
            "asm"sv,
            "WebAssembly"},
      Magic{"#!"sv, "a script"},
      Magic{"PK\x03\x04"sv, "a ZIP archive"},
      Magic{"PK\x05\x06"sv, "a ZIP archive"},
      Magic{"\x1F\x8B"sv, "a compressed archive"},
      Magic{"7z\xBC\xAF\x27\x1C"sv, "a compressed archive"},
      Magic{"Rar!"sv, "a compressed archive"},
  };
  // Two bytes are enough for the shortest patterns: a .txt file that begins with "#!" is described
  // as a script.
  for (const Magic& m : MAGIC) {
    if (bytes.starts_with(m.bytes)) return m.description;
  }
  return std::nullopt;
}

bool ignored(std::string_view name) noexcept {
  // The whole name is compared, letter case included. Under the path rules ".DS_Store" would be
  // refused as a hidden name and "Thumbs.db" for its extension.
  return name == "__MACOSX" || name == ".DS_Store" || name == "Thumbs.db" || name == "desktop.ini";
}

}  // namespace wrenfold_skin_pack::paths
