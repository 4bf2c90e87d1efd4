// The panel's two typefaces: a regular and a bold face of one family, shared
// by the SVG renderer (through their font database) and the layout code that
// measures texts with them.
#pragma once

#include "base/expected.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/svg/document.h"
#include "platform/svg/fonts.h"

namespace zl58_panel::fonts {

// The family every piece of the panel's art asks for.
inline constexpr std::string_view FAMILY = "Nimbus Sans";

enum class Weight { Regular, Bold };

class Fonts {
 public:
  // The built-in Nimbus Sans regular and bold.
  static Fonts built_in();
  // A skin pack's pair, registered as FAMILY at weights 400 and 700 whatever
  // the faces call themselves. The one error is "a font cannot be read",
  // for whichever face fails first (regular before bold).
  static base::expected<Fonts, std::string> with(std::span<const std::uint8_t> regular,
                                               std::span<const std::uint8_t> bold);

  // Whether both faces have a glyph for every character that is not white space.
  bool covers(std::string_view text) const;
  // The first character of `text` that is not white space and that the face
  // of `weight` maps to a glyph drawing nothing (a broken font's letters
  // come out blank); none when every glyph draws. A character without a
  // glyph is covers' to report.
  std::optional<char32_t> blank(std::string_view text, Weight weight) const;
  // Whether both faces draw every character of `text` that is not white space.
  bool draws(std::string_view text) const;
  // The width of the text set in one line in the face at a size, with the
  // letter spacing added after every character (the last one too).
  double advance(std::string_view text, Weight weight, double size, double letter_spacing) const;
  // The capital height as a fraction of the size: the OS/2 table's (version
  // 2 or later), else 0.72.
  double cap_height(Weight weight) const;

  // The font database with the two faces ("sans-serif" is FAMILY), for the
  // SVG renderer's options.
  const std::shared_ptr<const platform::svg::FontDatabase>& database() const { return database_; }
  // SVG parse options that draw text in these faces, FAMILY by default.
  platform::svg::Options options() const { return {database_, std::string(FAMILY)}; }
  const std::vector<std::uint8_t>& bytes(Weight weight) const {
    return weight == Weight::Regular ? *regular_ : *bold_;
  }

 private:
  Fonts() = default;
  const platform::svg::Typeface& face(Weight weight) const;

  std::shared_ptr<const platform::svg::FontDatabase> database_;
  std::shared_ptr<const std::vector<std::uint8_t>> regular_, bold_;
};

// The licence notice of the built-in faces, shipped with them.
std::string_view licence();

}  // namespace zl58_panel::fonts
