// For tests and fuzz seeds: a small writer of sfnt fonts (TrueType, or
// "OTTO" with a minimal CFF table) with chosen names, fsType and vendor, and
// for TrueType chosen characters, each drawn as a box of one advance width.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wrenfold_skin_pack::testing {

struct SfntName {
  std::uint16_t id = 0;
  std::string text{};  // ASCII, written as UTF-16 big-endian
  std::uint16_t platform = 3;  // Windows
  std::uint16_t encoding = 1;  // Unicode BMP
};

struct SfntSpec {
  bool cff = false;  // "OTTO" with CFF outlines, else TrueType
  bool os2 = true;
  std::uint16_t os2_version = 4;
  std::uint16_t fs_type = 0;
  std::string vendor = "TEST";  // four bytes
  std::vector<SfntName> names{};
  // TrueType only: the characters the font maps (Basic Multilingual Plane),
  // each to a glyph of its own; none when empty (no cmap table).
  std::u32string characters{};
  // Every glyph's advance width, of 1000 units to the em.
  std::uint16_t advance = 500;
  // When set, OS/2 is written at its full version 2 length with this
  // capital height (in font units).
  std::optional<std::uint16_t> cap_height{};
  // Broken fonts, TrueType only: characters mapped to glyphs without an
  // outline; a `maxp` glyph count other than the glyphs written; a `loca`
  // table of 0xFF bytes.
  std::u32string blank{};
  std::optional<std::uint16_t> maxp_glyphs{};
  bool loca_all_ff = false;
};

namespace sfnt_detail {

inline void u16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}
inline void u32(std::string& out, std::uint32_t v) {
  u16(out, v >> 16);
  u16(out, v & 0xFFFF);
}

inline std::string cff() {
  std::string t("\1\0\4\1", 4);
  t += std::string("\0\1\1\1\2A", 6);  // Name INDEX: "A"
  // Top DICT INDEX: CharStrings (17) at offset 25, as a 5-byte integer.
  t += std::string("\0\1\1\1\7", 5);
  t += std::string("\x1d\0\0\0\x19\x11", 6);
  t += std::string("\0\0", 2);                  // String INDEX
  t += std::string("\0\0", 2);                  // Global Subr INDEX
  t += std::string("\0\1\1\1\2\x0e", 6);        // CharStrings: one endchar
  return t;
}

// A box from (50, 0) to (advance - 50, 700): one contour of four points.
inline std::string box_glyph(std::uint16_t advance) {
  const int left = 50, right = std::max(100, advance - 50), top = 700;
  std::string g;
  u16(g, 1);  // one contour
  u16(g, static_cast<std::uint16_t>(left));
  u16(g, 0);
  u16(g, static_cast<std::uint16_t>(right));
  u16(g, static_cast<std::uint16_t>(top));
  u16(g, 3);                       // its last point
  u16(g, 0);                       // no instructions
  g += std::string(4, '\x01');     // on the curve, x and y as 16-bit deltas
  for (const int dx : {left, right - left, 0, left - right}) u16(g, static_cast<std::uint16_t>(dx));
  for (const int dy : {0, 0, top, -top}) u16(g, static_cast<std::uint16_t>(dy));
  return g;
}

// cmap with one format 4 subtable (Windows, Unicode BMP): each character its
// own segment mapping to glyph 1, 2, ... in character order.
inline std::string cmap(const std::vector<char32_t>& characters) {
  const auto segments = static_cast<std::uint16_t>(characters.size() + 1);
  std::uint16_t power = 1, log = 0;
  while (power * 2 <= segments) {
    power = static_cast<std::uint16_t>(power * 2);
    ++log;
  }
  std::string sub;
  u16(sub, 4);
  u16(sub, 16 + 8u * segments);  // length
  u16(sub, 0);                   // language
  u16(sub, 2u * segments);
  u16(sub, 2u * power);
  u16(sub, log);
  u16(sub, 2u * segments - 2u * power);
  for (const char32_t c : characters) u16(sub, c);
  u16(sub, 0xFFFF);
  u16(sub, 0);  // reserved
  for (const char32_t c : characters) u16(sub, c);
  u16(sub, 0xFFFF);
  for (std::size_t i = 0; i < characters.size(); ++i) u16(sub, (i + 1 - characters[i]) & 0xFFFF);
  u16(sub, 1);
  for (std::uint16_t i = 0; i < segments; ++i) u16(sub, 0);
  std::string t;
  u16(t, 0);
  u16(t, 1);
  u16(t, 3);
  u16(t, 1);
  u32(t, 12);
  return t + sub;
}

}  // namespace sfnt_detail

inline std::string sfnt(const SfntSpec& spec) {
  using sfnt_detail::u16;
  using sfnt_detail::u32;
  std::vector<char32_t> characters;
  if (!spec.cff) {
    for (const char32_t c : spec.characters) {
      if (c < 0xFFFF) characters.push_back(c);
    }
    std::sort(characters.begin(), characters.end());
    characters.erase(std::unique(characters.begin(), characters.end()), characters.end());
  }
  const auto glyphs = static_cast<std::uint16_t>(characters.size() + 1);
  std::vector<std::pair<std::string, std::string>> tables;
  std::string head;
  u32(head, 0x00010000);
  u32(head, 0x00010000);
  u32(head, 0);
  u32(head, 0x5F0F3CF5);
  u16(head, 0);
  u16(head, 1000);
  head += std::string(16, '\0');
  for (int i = 0; i < 4; ++i) u16(head, 0);
  u16(head, 0);  // macStyle
  u16(head, 8);  // lowestRecPPEM
  u16(head, 2);
  u16(head, 0);  // short loca
  u16(head, 0);
  tables.emplace_back("head", head);
  std::string hhea;
  u32(hhea, 0x00010000);
  u16(hhea, 800);
  u16(hhea, static_cast<std::uint16_t>(-200));
  u16(hhea, 0);
  u16(hhea, spec.advance);
  hhea += std::string(22, '\0');
  u16(hhea, glyphs);  // numberOfHMetrics: one a glyph
  tables.emplace_back("hhea", hhea);
  std::string hmtx;
  for (std::uint16_t g = 0; g < glyphs; ++g) {
    u16(hmtx, spec.advance);
    u16(hmtx, g == 0 ? 0 : 50);  // the boxes' left side
  }
  tables.emplace_back("hmtx", hmtx);
  std::string maxp;
  if (spec.cff) {
    u32(maxp, 0x00005000);
    u16(maxp, 1);
  } else {
    u32(maxp, 0x00010000);
    u16(maxp, spec.maxp_glyphs.value_or(glyphs));
    u16(maxp, characters.empty() ? 0 : 4);  // points
    u16(maxp, characters.empty() ? 0 : 1);  // contours
    maxp += std::string(22, '\0');
  }
  tables.emplace_back("maxp", maxp);
  if (spec.cff) {
    tables.emplace_back("CFF ", sfnt_detail::cff());
  } else {
    // Glyph 0 is empty; the others are boxes. Short offsets, in halves.
    std::string loca, glyf;
    u16(loca, 0);
    u16(loca, 0);
    for (std::size_t i = 0; i < characters.size(); ++i) {
      if (spec.blank.find(characters[i]) == std::u32string::npos) glyf += sfnt_detail::box_glyph(spec.advance);
      u16(loca, static_cast<std::uint32_t>(glyf.size() / 2));
    }
    if (spec.loca_all_ff) std::fill(loca.begin(), loca.end(), '\xFF');
    tables.emplace_back("loca", loca);
    tables.emplace_back("glyf", glyf.empty() ? std::string(4, '\0') : glyf);
    if (!characters.empty()) tables.emplace_back("cmap", sfnt_detail::cmap(characters));
  }
  std::string name, storage;
  u16(name, 0);
  u16(name, static_cast<std::uint32_t>(spec.names.size()));
  u16(name, static_cast<std::uint32_t>(6 + 12 * spec.names.size()));
  for (const SfntName& n : spec.names) {
    std::string text;
    for (const char c : n.text) u16(text, static_cast<unsigned char>(c));
    u16(name, n.platform);
    u16(name, n.encoding);
    u16(name, n.platform == 3 ? 0x409 : 0);
    u16(name, n.id);
    u16(name, static_cast<std::uint32_t>(text.size()));
    u16(name, static_cast<std::uint32_t>(storage.size()));
    storage += text;
  }
  tables.emplace_back("name", name + storage);
  if (spec.os2) {
    std::string os2(spec.cap_height ? 96 : 78, '\0');
    os2[0] = static_cast<char>(spec.os2_version >> 8);
    os2[1] = static_cast<char>(spec.os2_version & 0xFF);
    os2[8] = static_cast<char>(spec.fs_type >> 8);
    os2[9] = static_cast<char>(spec.fs_type & 0xFF);
    for (std::size_t i = 0; i < 4; ++i) os2[58 + i] = i < spec.vendor.size() ? spec.vendor[i] : ' ';
    if (spec.cap_height) {
      os2[88] = static_cast<char>(*spec.cap_height >> 8);
      os2[89] = static_cast<char>(*spec.cap_height & 0xFF);
    }
    tables.emplace_back("OS/2", os2);
  }
  std::sort(tables.begin(), tables.end());

  std::string out;
  if (spec.cff) {
    out += "OTTO";
  } else {
    u32(out, 0x00010000);
  }
  const auto count = static_cast<std::uint16_t>(tables.size());
  std::uint16_t power = 1, log = 0;
  while (power * 2 <= count) {
    power = static_cast<std::uint16_t>(power * 2);
    ++log;
  }
  u16(out, count);
  u16(out, power * 16u);
  u16(out, log);
  u16(out, count * 16u - power * 16u);
  std::size_t offset = 12 + 16 * tables.size();
  std::string body;
  for (const auto& [tag, data] : tables) {
    out += tag;
    std::uint32_t sum = 0;
    std::string padded = data;
    padded.resize((data.size() + 3) / 4 * 4, '\0');
    for (std::size_t i = 0; i < padded.size(); i += 4) {
      sum += static_cast<std::uint32_t>(static_cast<unsigned char>(padded[i])) << 24 |
             static_cast<std::uint32_t>(static_cast<unsigned char>(padded[i + 1])) << 16 |
             static_cast<std::uint32_t>(static_cast<unsigned char>(padded[i + 2])) << 8 |
             static_cast<std::uint32_t>(static_cast<unsigned char>(padded[i + 3]));
    }
    u32(out, sum);
    u32(out, static_cast<std::uint32_t>(offset + body.size()));
    u32(out, static_cast<std::uint32_t>(data.size()));
    body += padded;
  }
  return out + body;
}

// A TrueType font whose licence description (name ID 13) is `licence`.
inline std::string font_with_licence(std::string_view licence, std::uint16_t fs_type = 0) {
  SfntSpec spec;
  spec.fs_type = fs_type;
  spec.names = {{0, "Copyright 2024 Ann"}, {13, std::string(licence)}};
  return sfnt(spec);
}

}  // namespace wrenfold_skin_pack::testing
