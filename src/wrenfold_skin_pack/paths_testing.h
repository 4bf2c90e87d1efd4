// For tests and fuzz seeds: pack paths of files with the rule each breaks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold_skin_pack::testing {

// The path owns its text because some rows are built at run time. The other two fields are views,
// so they need text that outlives the returned vector, such as a literal.
struct PathCase {
  std::string path;
  std::string_view code;  // empty: the path passes
  std::string_view message;
};

// Paths at and around each rule of paths::check under the default limits.
inline std::vector<PathCase> file_path_cases() {
  constexpr std::string_view CHARACTER = "a character other than letters, digits, `-`, `_` and `.`";
  constexpr std::string_view ABSOLUTE = "an absolute path, or one with `\\` or `:`";
  constexpr std::string_view DEVICE = "a name Windows keeps for a device";
  // Gives a path of exactly `bytes` bytes: 128 makes 124 letters and ".png". `bytes` must be at
  // least 4, or the unsigned subtraction wraps to a huge length.
  const auto png_of_length = [](std::size_t bytes) {
    std::string path(bytes - 4, 'a');
    path += ".png";
    return path;
  };
  // Rows that break two rules fix the order: length, absolute path, depth, parts, then type. In
  // a/b//c/d.png the empty part counts as a folder, which makes 4, so depth is reported before the
  // empty part; `a/` has no file type either, yet its empty part is reported. Device names match
  // in any case and on the text before the first dot, so aux.tar.png is refused while com0, lpt0,
  // console and CON1 pass.
  return {
      {png_of_length(128), "", ""},
      {png_of_length(129), "path.length", "longer than 128 bytes"},
      {std::string(200, '/'), "path.length", "longer than 128 bytes"},  // length comes first
      {"a/b/e/d.png", "", ""},
      {"a/b/e/d/f.png", "path.depth", "deeper than 3 folders"},
      {"a//b.png", "path.unsafe", "an empty part"},
      {"a/b//c/d.png", "path.depth", "deeper than 3 folders"},
      {"/etc/x.png", "path.unsafe", ABSOLUTE},
      {"a\\b.png", "path.unsafe", ABSOLUTE},
      {"d:x.png", "path.unsafe", ABSOLUTE},
      {"a/b/c/d/e\\f.png", "path.unsafe", ABSOLUTE},  // before the depth rule
      {"a/../b.png", "path.unsafe", "a relative part (`.` or `..`)"},
      {"./b.png", "path.unsafe", "a relative part (`.` or `..`)"},
      {"a/.hidden.png", "path.unsafe", "a hidden name"},
      {"a./b.png", "path.unsafe", "a name ending in a dot"},
      {"face.png.", "path.unsafe", "a name ending in a dot"},
      {"x..png", "", ""},
      {"my face.png", "path.unsafe", CHARACTER},
      {"caf\xC3\xA9.png", "path.unsafe", CHARACTER},
      {"a\x7f.png", "path.unsafe", CHARACTER},
      {"Con.png", "path.unsafe", DEVICE},
      {"NUL.txt", "path.unsafe", DEVICE},
      {"com7.svg", "path.unsafe", DEVICE},
      {"LPT1/a.png", "path.unsafe", DEVICE},
      {"aux.tar.png", "path.unsafe", DEVICE},
      {"com0.png", "", ""},
      {"lpt0.png", "", ""},
      {"console.png", "", ""},
      {"CON1.png", "", ""},
      {"", "path.unsafe", "an empty part"},
      {"a/", "path.unsafe", "an empty part"},
      {"README", "file.type", "a file a pack may not hold (only .toml, .txt, .md, .png, .svg, .otf and .ttf)"},
      {"face.PNG", "file.type", "a file a pack may not hold: extensions are written in lower case (.png, not .PNG)"},
      {"SKIN.TOML", "file.type", "a file a pack may not hold: extensions are written in lower case (.toml, not .TOML)"},
      {"face.Png.bak", "file.type", "a file a pack may not hold (only .toml, .txt, .md, .png, .svg, .otf and .ttf)"},
  };
}

}  // namespace wrenfold_skin_pack::testing
