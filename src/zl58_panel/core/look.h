// Looks: what the panel is drawn with besides the instrument's state (worn
// pictures or drawn vectors, the layout, the pack's pictures, drawings,
// tint, lettering and typefaces) and where it came from. The two built-in
// looks, WORN and DRAWN, and the `[look]` table of a skin pack's manifest
// with the words of every finding its reading can give.
//
// A look never changes once made: its shared parts are held as pointers to
// const, so a copy is cheap and may be handed to another thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.h"

#include "base/io/record.h"
#include "platform/raster/pixmap.h"
#include "wrenfold_skin_pack/limits.h"
#include "wrenfold_skin_pack/pack.h"
#include "wrenfold_skin_pack/paths.h"
#include "wrenfold_skin_pack/report.h"
#include "wrenfold_skin_pack/signature.h"
#include "zl58_panel/core/arrangement.h"
#include "zl58_panel/core/fonts.h"
#include "zl58_panel/core/skin.h"

namespace zl58_panel::look {

using skin::Skin;

inline constexpr std::string_view WORN_ID = "com.quellmark.zl58.worn";
inline constexpr std::string_view DRAWN_ID = "com.quellmark.zl58.drawn";
inline constexpr std::string_view BUILT_IN_VERSION = "1.0.0";
inline constexpr std::string_view BUILT_IN_LICENCE = "GPL-3.0-or-later";
inline constexpr std::string_view BUILT_IN_CREATOR = "Quellmark Ltd.";

using Drawing = std::shared_ptr<const wrenfold_skin_pack::svg::Drawing>;
using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// A pack's regular and bold faces.
struct FontBytes {
  Bytes regular, bold;
};

struct Look {
  std::string id;
  std::string name;
  std::string version;
  Skin skin = Skin::Worn;
  std::shared_ptr<const arrangement::Arrangement> arrangement;
  // The pack's pictures by slot; empty for the built-in looks. Never null.
  std::shared_ptr<const skin::Slots> pictures;
  // The pack's drawings over the face, strip, keyboard and drawer (null
  // when it has none).
  Drawing art, strip_art, keyboard_art, drawer_art;
  // Red, green and blue factors of the face.
  std::optional<std::array<float, 3>> face_tint;
  // The drawer prints its texts in type (else in dots).
  bool drawer_lettering = false;
  std::optional<FontBytes> fonts;
  std::string licence;
  std::vector<std::string> creators;
  wrenfold_skin_pack::Report report;
  std::optional<wrenfold_skin_pack::signature::Signed> signature;
  // A hash of the pack's files; 0 for the built-in looks.
  std::uint64_t content_hash = 0;

  // A built-in look with this id, name and skin and the fixed values of the
  // built-in looks (the official layout, no pack parts).
  static Look built_in(std::string id, std::string name, Skin skin);
  static Look worn();
  static Look drawn();
  static Look of(Skin skin);

  // Whether the id is exactly one of the two built-in ids.
  bool is_built_in() const noexcept;
  // Signed as the maker's own.
  bool first_party() const noexcept;
  // The look's entry in the look menu: the built-in looks by name, others
  // by name and signer word ("Brass (UNSIGNED)").
  std::string menu_name() const;
  // The look's faces: the pack's pair, or the built-in ones. The pack's
  // bytes passed the same reading when the look was made; a failure here
  // stops the program.
  fonts::Fonts typeface() const;
  // The typefaces of the editor's own texts (menus with the settings menu,
  // notes, tips, the value field) and the preset drawer: typeface(), or
  // the built-in pair when that draws nothing of PRINTABLE, so that the way
  // to another look can always be read.
  fonts::Fonts interface_typeface() const;
  // The same look for the renderers: content hash, id, version, skin,
  // signature and layout equal. Name, tint, pictures and the rest take no
  // part (a change of any pack file changes the content hash).
  bool eq(const Look& other) const;
  // A copy sharing the layout, pictures, drawings and font bytes.
  Look clone() const { return *this; }

  // Opens and checks the installed pack at `path` (a folder or a pack file)
  // and makes its look; the report refuses it. A pack may not claim a
  // built-in look's id.
  static base::expected<Look, wrenfold_skin_pack::Report> open_with(
      const std::filesystem::path& path, const wrenfold_skin_pack::Limits& limits,
      std::span<const wrenfold_skin_pack::signature::TrustedKey> keys);
  // Makes the look of a checked pack: the pack's report with every finding
  // of the look's own checks, refusing it when any is a rejection.
  static base::expected<Look, wrenfold_skin_pack::Report> from_pack(wrenfold_skin_pack::Pack pack,
                                                                   const wrenfold_skin_pack::Limits& limits);
};

// The 80 characters every pack typeface must print.
inline constexpr std::string_view PRINTABLE =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 +-%.,:;!?()/<>_=#";

// The content hash of a pack's files: SipHash-1-3 (zero key) over, for each
// file in name order, its name, a byte 0xFF, its length (64-bit little
// endian) and its bytes.
std::uint64_t content_hash(const wrenfold_skin_pack::Files& files);

// Draws a look's drawing stretched over the rectangle (x, y, w, h) at scale
// 1, at `scale`; nothing without a drawing or when the renderer refuses.
// Drawing changes nothing shared, so threads may draw one look at once.
void surface(platform::raster::Pixmap& pixmap, const Drawing& drawing, float x, float y, float w, float h,
             float scale);

// ---- Discovery of the installed looks ----

// A pack that gives no look: its file name and the findings that refuse it.
struct Refusal {
  std::string file;
  wrenfold_skin_pack::Report report;
};
using Found = std::variant<Look, Refusal>;
using Outcome = base::expected<Look, wrenfold_skin_pack::Report>;

// At most this many entries of the skins folder are looked at.
inline constexpr std::size_t MAX_PACKS = 64;
// A pack's metadata walk covers at most this many paths, the pack included.
inline constexpr std::size_t MAX_STAMPED = 513;

// The process-wide cache of checked packs: one outcome per pack path, good
// while the pack's stamp matches. The mutex is never held while a pack is
// read or checked.
struct Checked {
  struct Entry {
    std::filesystem::path path;
    std::uint64_t stamp = 0;
    Outcome outcome;
  };
  std::mutex mutex;
  std::vector<Entry> entries;
};
extern Checked checked_packs;

// The looks of the skins folder with the instrument's trusted key and the
// cache.
std::vector<Found> discover(const std::filesystem::path& folder);
// The packs of `folder` in file-name order (the first 64), each a look or
// its refusal, the best look of each id kept at the place of the first.
std::vector<Found> discover_in(const std::filesystem::path& folder,
                               std::span<const wrenfold_skin_pack::signature::TrustedKey> keys, bool use_cache);
// One pack's outcome, from the cache when its stamp is unchanged.
Outcome open_cached(const std::filesystem::path& path,
                    std::span<const wrenfold_skin_pack::signature::TrustedKey> keys, bool use_cache);
// A hash of the names, sizes, modification times and kinds of the pack's
// paths; none when a part cannot be read or the pack has more than 513.
std::optional<std::uint64_t> stamp(const std::filesystem::path& path);
// Whether `fresh` wins over `listed`, a look with the same id.
bool supersedes(const Look& fresh, const Look& listed);
// Whether version `a` is newer than `b` (parts split at full stops and read
// as numbers, 0 where one is not; a longer list wins a tie of its prefix).
bool newer(std::string_view a, std::string_view b);
// How many packs open_cached has opened in this process (for tests).
std::uint64_t packs_opened() noexcept;

// The `fonts` table of a pack's `[look]`.
struct FontTable {
  std::string regular;
  std::string bold;
  std::map<std::string, base::record::Raw, std::less<>> unknown;

  bool operator==(const FontTable&) const = default;
};

// The `[look]` table of a pack's manifest, as written.
struct LookTable {
  // "worn" or "drawn"; checked after reading.
  std::string base;
  std::optional<std::string> layout;
  std::optional<std::string> art;
  // Slot name to pack file.
  std::map<std::string, std::string, std::less<>> pictures;
  std::optional<std::string> strip_art;
  std::optional<std::string> keyboard_art;
  std::optional<std::string> drawer_art;
  // "dots" (also when absent) or "type"; checked after reading.
  std::optional<std::string> drawer_lettering;
  std::optional<std::array<float, 3>> face_tint;
  std::optional<FontTable> fonts;
  // Keys this version does not know, kept in key order to be reported.
  std::map<std::string, base::record::Raw, std::less<>> unknown;

  bool operator==(const LookTable&) const = default;
};

void describe(base::record::Fields& f, FontTable& t);
void describe(base::record::Fields& f, LookTable& t);

// Reads the manifest's `look` value. The error is the reader's, naming the
// key at fault by its path from `look`.
base::expected<LookTable, std::string> read_table(const toml::node& look);

// Reads the manifest's `look` value into a table, adding to the report what
// reading finds: look.missing or look.fields (rejected, and no table), or
// one look.unknown note naming the table's keys passed over.
std::optional<LookTable> read_table(const std::optional<base::record::Raw>& look,
                                    wrenfold_skin_pack::Report& report);
// One look.unknown note for each key of the `fonts` table passed over, in
// key order (a later step of making a look than reading the table).
void note_unknown_fonts(const LookTable& table, wrenfold_skin_pack::Report& report);

// The codes and words of every finding that reading a pack's look can give.
// Templates take their values with fmt, in the order their comments give.
namespace finding {

inline constexpr std::string_view MANIFEST = "skin.toml";

inline constexpr std::string_view MISSING = "look.missing";
inline constexpr std::string_view FIELDS = "look.fields";
inline constexpr std::string_view UNKNOWN = "look.unknown";
inline constexpr std::string_view BASE = "look.base";
inline constexpr std::string_view FILE = "look.file";
inline constexpr std::string_view ART = "look.art";
inline constexpr std::string_view PICTURE = "look.picture";
inline constexpr std::string_view PROPORTIONS = "look.proportions";
inline constexpr std::string_view PIXELS = "look.pixels";
inline constexpr std::string_view FACE_TINT = "look.face-tint";
inline constexpr std::string_view DRAWER_LETTERING = "look.drawer-lettering";
inline constexpr std::string_view FONTS = "look.fonts";
inline constexpr std::string_view FONT_FIT = "look.font-fit";

inline constexpr std::string_view NO_TABLE = "no `[look]` table: what the pack draws";
// The unknown keys, each "`look.<key>`", joined by ", ".
inline constexpr std::string_view PASSED_OVER = "passed over, not read by this Brackmoor: {}";
// The key.
inline constexpr std::string_view PASSED_OVER_FONT = "passed over: look.fonts.{}";
// The base as written.
inline constexpr std::string_view BAD_BASE = "`{}`: a look is drawn as `worn` or `drawn`";
inline constexpr std::string_view LAYOUT_NOT_TEXT = "the layout is not a text file in the pack";
// The allowed kinds as paths::to_string prints them ("[Png, Svg]").
inline constexpr std::string_view WRONG_KIND = "named in `[look]` as one of {}, which it is not";
inline constexpr std::string_view NOT_IN_PACK = "named in `[look]`, not in the pack";
// The slot name.
inline constexpr std::string_view NO_SUCH_PICTURE = "`{}`: no such picture (the slots are in docs/skin-packs.md)";
// Slot, picture width and height (no decimals), slot width and height.
inline constexpr std::string_view STRETCHED = "`{}` is {:.0f} by {:.0f}, the slot {} by {}: drawn stretched to it";
// The pixel total and the limit.
inline constexpr std::string_view TOO_MANY_PIXELS = "its pictures are {} pixels by slot, more than {}";
inline constexpr std::string_view BAD_FACE_TINT = "a finite face tint of 0 to 2 per channel";
inline constexpr std::string_view BAD_DRAWER_LETTERING = "drawer_lettering must be dots or type";
// The text that cannot be printed.
inline constexpr std::string_view CANNOT_PRINT = "the typeface cannot print `{}`";
inline constexpr std::string_view DRAWS_NOTHING =
    "its glyph for `{}` draws nothing: the panel's lettering would be blank";
// The text that leaves the face.
inline constexpr std::string_view OUTSIDE_PANEL = "the typeface puts `{}` outside the panel";

// The kinds each path may name (printed with paths::to_string).
using wrenfold_skin_pack::paths::FileKind;
inline constexpr std::array<FileKind, 1> DRAWING_KINDS = {FileKind::Svg};
inline constexpr std::array<FileKind, 2> PICTURE_KINDS = {FileKind::Png, FileKind::Svg};
inline constexpr std::array<FileKind, 1> FONT_KINDS = {FileKind::Font};

}  // namespace finding

}  // namespace zl58_panel::look
