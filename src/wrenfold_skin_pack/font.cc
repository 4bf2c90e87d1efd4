/*
 * Reads one font from memory with FreeType and judges whether a pack may carry it. Reading first
 * looks at the leading four bytes, then lets FreeType open the face, then checks the glyph tables,
 * and only then collects names, embedding permission and vendor. The judging starts from that
 * result: an unreadable font, a restricted permission or a forbidding phrase ends it with a
 * rejection, and whatever passes those gets milder findings on its licence, its notice and its
 * name. No state outlives a call; the FreeType objects are released when reading returns.
 */
#include "wrenfold_skin_pack/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include FT_TRUETYPE_IDS_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "base/unicode.h"
#include "wrenfold_skin_pack/licence.h"
#include "wrenfold_skin_pack/paths.h"

namespace wrenfold_skin_pack::font {

namespace {

// Entries must be in lower case, since they are searched for in lowered text. Their order matters
// too: the first entry found ends the check, so "evaluation copy, non-commercial" is reported as
// "non-commercial", which stands earlier here.
constexpr std::array<std::string_view, 9> FORBIDDEN = {
    "personal use", "non-commercial", "noncommercial",         "not for commercial", "demo",
    "trial version", "evaluation",    "may not be redistributed", "not be embedded"};

// Only A to Z change and no locale is involved, so the bytes of longer UTF-8 sequences stay as
// they are and the text keeps its length.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// UTF-16 big-endian text as UTF-8, or none when it does not decode.
std::optional<std::string> from_utf16be(const unsigned char* data, std::size_t size) {
  if (size % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < size; i += 2) {
    char32_t unit = static_cast<char32_t>(data[i] << 8 | data[i + 1]);
    // A low surrogate reached here has no high one before it, because a proper pair is consumed
    // whole below.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate in the last two bytes has no partner; without this test the next line
      // would read past the end.
      if (i + 3 >= size) return std::nullopt;
      const auto low = static_cast<char32_t>(data[i + 2] << 8 | data[i + 3]);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half of the pair gives ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600. The extra step of two then skips the low half, on top of the loop's own step.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    base::unicode::append(out, unit);
  }
  return out;
}

// Frees the FreeType objects on every way out of the reading, early returns included. The face
// goes first, because it belongs to the library.
struct Library {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Library() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

// FreeType gives null here when it was built without its error texts, so the switch supplies
// wording for the likely failures and a hexadecimal code for the rest, such as 0x0a for 10.
std::string describe(FT_Error error) {
  if (const char* text = FT_Error_String(error)) return text;
  switch (error) {
    case FT_Err_Unknown_File_Format:
      return "an unknown file format";
    case FT_Err_Invalid_File_Format:
      return "an invalid file format";
    case FT_Err_Invalid_Table:
      return "an invalid table";
    case FT_Err_Invalid_Offset:
      return "an offset outside the file";
    case FT_Err_Table_Missing:
      return "a table is missing";
    case FT_Err_Array_Too_Large:
      return "a table is too large";
    case FT_Err_Invalid_Stream_Operation:
    case FT_Err_Invalid_Stream_Read:
      return "the file ends early";
    case FT_Err_Out_Of_Memory:
      return "out of memory";
    default:
      return fmt::format("FreeType error {:#04x}", static_cast<unsigned>(error));
  }
}

// A read that would pass the end gives 0 instead, so callers can look at a missing or short table
// without testing first. Where 0 could also be a real value, they must check the size themselves.
std::uint32_t be16(const std::vector<FT_Byte>& b, std::size_t at) {
  return at + 2 <= b.size() ? std::uint32_t{b[at]} << 8 | b[at + 1] : 0;
}

std::uint32_t be32(const std::vector<FT_Byte>& b, std::size_t at) {
  return at + 4 <= b.size() ? be16(b, at) << 16 | be16(b, at + 2) : 0;
}

// The length of the table `tag`, or none when the font has none.
std::optional<FT_ULong> table_length(FT_Face face, FT_ULong tag) {
  FT_ULong length = 0;
  // With a null buffer and a length of 0, FreeType loads nothing and only writes the table's size
  // into `length`.
  if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0) return std::nullopt;
  return length;
}

// The bytes of the table `tag` (empty when the font has none or it is
// longer than `limit`).
std::vector<FT_Byte> table_of(FT_Face face, FT_ULong tag, FT_ULong limit) {
  const auto length = table_length(face, tag);
  // The limit is tested before the buffer is made, so a huge length claimed by the font costs no
  // memory.
  if (!length || *length == 0 || *length > limit) return {};
  std::vector<FT_Byte> bytes(*length);
  FT_ULong read = *length;
  if (FT_Load_Sfnt_Table(face, tag, 0, bytes.data(), &read) != 0) return {};
  bytes.resize(read);
  return bytes;
}

// What FreeType opens without complaint but draws nothing from: tables that
// disagree on the number of glyphs, or glyphs placed outside the outlines.
// The panel would draw every letter of such a font blank.
std::optional<std::string> broken_glyph_tables(FT_Face face) {
  const std::vector<FT_Byte> maxp = table_of(face, TTAG_maxp, 1024);
  // The glyph count sits in bytes 4 and 5, hence at least 6 bytes.
  if (maxp.size() < 6) return std::string("its `maxp` table is missing or short");
  const std::uint32_t glyphs = be16(maxp, 4);
  const std::vector<FT_Byte> hhea = table_of(face, TTAG_hhea, 1024);
  const std::uint32_t metrics = be16(hhea, 34);
  // The first `metrics` glyphs take 4 bytes each in `hmtx` and the others 2: with 5 glyphs and 3
  // metrics that is 12 + 4 = 16 bytes. `metrics > glyphs` has to be tested before the sum, or the
  // unsigned subtraction would wrap round.
  if (hhea.size() < 36 || metrics == 0 || metrics > glyphs ||
      table_length(face, TTAG_hmtx).value_or(0) < 4u * metrics + 2u * (glyphs - metrics)) {
    return fmt::format("its `hmtx` table does not hold the metrics of its {} glyphs", glyphs);
  }
  // Outlines in CFF have no places to check.
  const auto glyf = table_length(face, TTAG_glyf);
  if (!glyf) return std::nullopt;
  // Byte 50 of `head` tells whether places are stored in 4 bytes or in 2. A missing `head` reads
  // as 0, thus as the short form.
  const bool long_places = be16(table_of(face, TTAG_head, 1024), 50) != 0;
  // The limit leaves room for a place of 4 bytes for each of 65,535 glyphs and the closing one. A
  // longer table comes back empty and fails the next test with 0 places.
  const std::vector<FT_Byte> loca = table_of(face, TTAG_loca, 4 * 65537);
  const std::size_t places = loca.size() / (long_places ? 4 : 2);
  // A glyph runs from its own place to the next one, so n glyphs need n + 1 places.
  if (places < glyphs + std::size_t{1}) {
    return fmt::format("its `loca` table places {} glyphs where its `maxp` table counts {}", places == 0 ? 0 : places - 1,
                       glyphs);
  }
  // The closing place is checked as well, hence `<=`. The short form stores half the offset, so
  // 0xFFFF stands for byte 131070. A place equal to the table's length is allowed, since the last
  // glyph may end there.
  for (std::uint32_t g = 0; g <= glyphs; ++g) {
    const std::uint64_t at = long_places ? be32(loca, 4 * std::size_t{g}) : 2 * std::uint64_t{be16(loca, 2 * std::size_t{g})};
    if (at > *glyf) {
      return fmt::format("its `loca` table places glyph {} at byte {}, beyond its `glyf` table of {} bytes", g, at,
                         *glyf);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Permission> permission_of(std::uint16_t version, std::uint16_t fs_type) noexcept {
  // Higher bits of the field do not affect the permission: 0x0104 is read as 4.
  const unsigned bits = fs_type & 0xF;
  if (version < 3) {
    if (bits == 0) return Permission::Installable;
    // The tests run from the least to the most restrictive bit, so 6 (bits 4 and 2) gives
    // PreviewAndPrint here, while the switch for later versions finds no match for it.
    if ((bits & 8) != 0) return Permission::Editable;
    if ((bits & 4) != 0) return Permission::PreviewAndPrint;
    if ((bits & 2) != 0) return Permission::Restricted;
    return std::nullopt;
  }
  switch (bits) {
    case 0:
      return Permission::Installable;
    case 2:
      return Permission::Restricted;
    case 4:
      return Permission::PreviewAndPrint;
    case 8:
      return Permission::Editable;
    default:
      return std::nullopt;
  }
}

base::expected<Face, std::string> read(std::string_view bytes) {
  const std::string_view tag = bytes.substr(0, 4);
  if (tag == "ttcf") return tl::unexpected(std::string("a font collection: one face a file"));
  if (tag == "wOFF" || tag == "wOF2") {
    return tl::unexpected(std::string("a web font (WOFF): give the OpenType or TrueType font"));
  }
  // The tag contains zero bytes, so its length is given; built from the plain literal, the view
  // would end at the first zero and be empty.
  if (bytes.size() < 4 || (tag != std::string_view("\0\1\0\0", 4) && tag != "OTTO" && tag != "true")) {
    return tl::unexpected(std::string("not an OpenType or TrueType font"));
  }
  Library ft;
  if (const FT_Error error = FT_Init_FreeType(&ft.library)) {
    return tl::unexpected(fmt::format("cannot be read: {}", describe(error)));
  }
  // FreeType reads from `bytes` in place and makes no copy, so the buffer must outlive the face.
  // It does, as the face is released before this function returns, and what is returned holds its
  // own strings.
  if (const FT_Error error = FT_New_Memory_Face(ft.library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                                static_cast<FT_Long>(bytes.size()), 0, &ft.face)) {
    ft.face = nullptr;
    return tl::unexpected(fmt::format("cannot be read: {}", describe(error)));
  }
  if (auto broken = broken_glyph_tables(ft.face)) return tl::unexpected(fmt::format("cannot be read: {}", *broken));
  Face face;
  // The place in the array is the name ID, so 15 places reach up to ID 14. A null place marks an
  // ID that is not collected.
  std::array<std::optional<std::string>*, 15> slots{};
  slots[0] = &face.names.copyright;
  slots[7] = &face.names.trademark;
  slots[13] = &face.names.licence;
  slots[14] = &face.names.licence_url;
  const FT_UInt count = FT_Get_Sfnt_Name_Count(ft.face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(ft.face, i, &name) != 0) continue;
    // A slot is filled only after its text has decoded, so a broken record leaves room for a later
    // one with the same ID.
    if (name.name_id >= slots.size() || slots[name.name_id] == nullptr || slots[name.name_id]->has_value()) continue;
    // These are the records stored as UTF-16 big-endian: the Unicode platform with any encoding,
    // and Microsoft's with encoding 0 or 1.
    const bool usable = name.platform_id == TT_PLATFORM_APPLE_UNICODE ||
                        (name.platform_id == TT_PLATFORM_MICROSOFT && name.encoding_id <= 1);
    if (!usable) continue;
    if (auto text = from_utf16be(name.string, name.string_len)) *slots[name.name_id] = std::move(*text);
  }
  FT_ULong length = 0;
  if (FT_Load_Sfnt_Table(ft.face, TTAG_OS2, 0, nullptr, &length) == 0 && length > 0 && length <= 65536) {
    std::vector<FT_Byte> os2(length);
    if (FT_Load_Sfnt_Table(ft.face, TTAG_OS2, 0, os2.data(), &length) == 0) {
      // The version is in bytes 0 and 1 and fsType in bytes 8 and 9, so 10 bytes do for the
      // permission. The vendor takes bytes 58 to 61 and needs 62; a shorter table simply leaves it
      // unset, as does a byte outside printable ASCII.
      if (length >= 10) {
        face.permission = permission_of(static_cast<std::uint16_t>(os2[0] << 8 | os2[1]),
                                        static_cast<std::uint16_t>(os2[8] << 8 | os2[9]));
      }
      if (length >= 62 && std::all_of(os2.begin() + 58, os2.begin() + 62, [](FT_Byte b) { return b >= 32 && b <= 126; })) {
        const std::string vendor(os2.begin() + 58, os2.begin() + 62);
        face.names.vendor = std::string(base::trim(vendor));
      }
    }
  }
  return face;
}

std::optional<std::string_view> named_licence(std::string_view text) noexcept {
  const auto has = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
  // The first match wins, so a text that names both the OFL and Apache counts as OFL.
  if (has("open font license") || has("scripts.sil.org/ofl") || has("openfontlicense.org")) return "OFL-1.1";
  if (has("apache.org/licenses/license-2.0") || has("apache license")) return "Apache-2.0";
  if (has("creativecommons.org/publicdomain/zero/1.0")) return "CC0-1.0";
  if (has("bitstream vera")) return "Bitstream-Vera";
  return std::nullopt;
}

void check(std::string_view file, std::string_view bytes, const manifest::Asset* asset, const Files& files,
           Report& report) {
  const auto face = read(bytes);
  if (!face) {
    report.reject("font.file", file, face.error());
    return;
  }
  if (face->permission == Permission::Restricted) {
    report.reject("font.embedding", file,
                  "its embedding permission is \"restricted\": its maker forbids carrying it");
    return;
  }
  // This finding does not end the check. Editable, installable and unknown permissions add none at
  // all.
  if (face->permission == Permission::PreviewAndPrint) {
    report.add(Severity::Review, "font.embedding", file, "its embedding permission is \"preview and print\" only");
  }
  const std::string description = ascii_lower(face->names.licence.value_or(""));
  for (std::string_view phrase : FORBIDDEN) {
    if (description.find(phrase) != std::string::npos) {
      report.reject("font.licence", file,
                    fmt::format("its own licence text says \"{}\": a pack cannot carry it", phrase));
      return;
    }
  }
  // The web address is searched along with the text, as some fonts name their licence only there.
  // The space keeps the two from running together into one word.
  const std::string both = ascii_lower(description + " " + face->names.licence_url.value_or(""));
  const std::optional<std::string_view> named = named_licence(both);

  // The conditional makes a temporary copy, which the reference keeps alive to the end of the
  // function. A font with no entry and an entry with no licence are therefore treated alike.
  const std::optional<std::string>& declared = asset != nullptr ? asset->license : std::nullopt;
  if (!declared) {
    report.add(Severity::Review, "font.licence", file, "no licence declared for it (its `[[assets]]` entry's `license`)");
  } else if (!licence::font_licence_ok(*declared)) {
    report.add(Severity::Review, "font.licence", file,
               fmt::format("under {}: a review must confirm that its licence lets a pack carry it, and sell it so",
                           *declared));
  } else if (!named) {
    report.add(Severity::Review, "font.licence", file,
               fmt::format("declared {}, but its own tables name no licence known here", *declared));
  } else {
    const auto parsed = licence::parse(*declared);
    // One matching id is enough, and it may be longer than the named one: "OFL-1.1-RFN" begins
    // with "OFL-1.1", and "OFL-1.1 OR MIT" agrees through its first part.
    const bool agrees = parsed && std::any_of(parsed->ids.begin(), parsed->ids.end(),
                                              [&](const std::string& id) { return id.starts_with(*named); });
    if (agrees) {
      report.add(Severity::Note, "font.licence", file,
                 fmt::format("{}, as declared and as its own tables name it", *declared));
    } else {
      report.add(Severity::Review, "font.licence", file,
                 fmt::format("declared {}, but its own tables name {}", *declared, *named));
    }
  }

  // A declared licence outranks the one the tables name, even when they disagree: a font declared
  // as Apache-2.0 is checked for the Apache text although its tables say OFL. Other licences leave
  // `sought` empty and skip the search.
  const std::optional<std::string_view> counts =
      declared ? std::optional<std::string_view>(*declared) : named;
  std::string_view sought;
  if (counts && counts->starts_with("OFL")) sought = "SIL OPEN FONT LICENSE";
  if (counts && counts->starts_with("Apache")) sought = "Apache License";
  if (!sought.empty()) {
    const std::string lowered = ascii_lower(sought);
    bool found = false;
    for (const auto& [path, text] : files) {
      // The kind is tested first, so pictures and fonts are passed over without looking at their
      // bytes.
      if (paths::kind(path) == paths::FileKind::Text && base::unicode::valid(text) &&
          ascii_lower(text).find(lowered) != std::string::npos) {
        found = true;
        break;
      }
    }
    if (!found) {
      report.add(Severity::Review, "font.notice", file,
                 fmt::format("its licence's text (\"{}\") is not in the pack", sought));
    }
  }

  const bool reserved = ascii_lower(face->names.copyright.value_or("")).find("reserved font name") != std::string::npos ||
                        (declared && declared->find("RFN") != std::string::npos);
  // Reserved names matter only for a font that was changed, so without an entry to say so there is
  // nothing to report.
  if (reserved && asset != nullptr && asset->origin == manifest::Origin::Derived) {
    report.add(Severity::Review, "font.reserved-name", file,
               "a changed font whose licence reserves its name: the changed one must not use it");
  }
  if (face->names.trademark) {
    report.add(Severity::Note, "font.trademark", file,
               fmt::format("its name may be a trademark: \"{}\"", *face->names.trademark));
  }
  if (face->names.vendor) {
    report.add(Severity::Note, "font.vendor", file, fmt::format("made by vendor `{}`", *face->names.vendor));
  }
}

}  // namespace wrenfold_skin_pack::font
