// A look from a skin pack: the pack opened and checked, its `[look]` table
// read, its layout, pictures, drawings and typefaces checked for drawing and
// printing, and its content hashed.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/siphash.h"
#include "base/unicode.h"
#include "wrenfold_skin_pack/svg/render.h"
#include "zl58_panel/core/art/face.h"
#include "zl58_panel/core/controls.h"
#include "zl58_panel/core/look.h"

namespace zl58_panel::look {

namespace {

namespace pack = wrenfold_skin_pack;
using pack::Report;
using pack::Severity;

// Handed to Pack::open through the context, together with the id below.
constexpr std::string_view PLUGIN_VERSION = "0.1.2";
constexpr std::string_view PLUGIN_ID = "zl-58";
// Drawings over the face, strip, keyboard and drawer are checked at this side.
constexpr std::uint32_t DRAWING_SIDE = 3000;
// The face's edges in scan units, and the face's pixels per scan unit down.
constexpr double FACE_LEFT = 199.0, FACE_RIGHT = 989.0, FACE_TOP = 25.0, FACE_PIXELS_PER_UNIT = 3.8;

// Case counts, so "a.SVG" does not end with ".svg". The length test comes first because the
// subtraction would wrap for a shorter text.
bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A view without a copy: the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Copies the bytes, so the look can keep them after the pack and its files are gone.
Bytes shared_bytes(std::string_view text) {
  return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// A file the table names, when it is of a kind the key allows and in the
// pack; else the finding that says why not.
const std::string* fetch(const pack::Files& files, const std::string& path, std::span<const finding::FileKind> kinds,
                         Report& report) {
  // The kind is judged from the path before the pack is searched, so a wrong kind is reported even
  // when the file is missing too. The pointer returned leads into files and holds only as long as
  // they do.
  const auto kind = pack::paths::kind(path);
  if (!kind || std::find(kinds.begin(), kinds.end(), *kind) == kinds.end()) {
    report.reject(finding::FILE, path, fmt::format(fmt::runtime(finding::WRONG_KIND), pack::paths::to_string(kinds)));
    return nullptr;
  }
  const std::string* bytes = files.get(path);
  if (bytes == nullptr) report.reject(finding::FILE, path, std::string(finding::NOT_IN_PACK));
  return bytes;
}

// A drawing over part of the panel, parsed for drawing at 3000 pixels; null
// with a finding when it cannot be had.
Drawing drawing_of(const pack::Files& files, const std::string& path, const pack::Limits& limits, Report& report) {
  const std::string* bytes = fetch(files, path, finding::DRAWING_KINDS, report);
  if (bytes == nullptr) return nullptr;
  auto drawing = pack::svg::parse_at(*bytes, limits, DRAWING_SIDE);
  if (!drawing) {
    report.reject(finding::ART, path, std::move(drawing.error()));
    return nullptr;
  }
  return *drawing;
}

// The built-in size of a slot a pack may fill; none for any other name.
std::optional<std::pair<std::uint32_t, std::uint32_t>> replaceable_size(std::string_view slot) {
  // Only the first REPLACEABLE_SLOTS built-in pictures are searched, so the replaceable ones must
  // stay at the front of that list. The size is read from the built-in PNG itself.
  const auto pictures = skin::official_pictures();
  for (std::size_t i = 0; i < skin::REPLACEABLE_SLOTS; ++i) {
    if (pictures[i].name == slot) return skin::png_size(bytes_of(pictures[i].bytes));
  }
  return std::nullopt;
}

// A bad picture is reported and skipped, so one pass can name several faults. The slots returned
// may therefore be incomplete; from_pack refuses the look at its end if anything was rejected.
std::shared_ptr<const skin::Slots> read_pictures(const LookTable& table, const pack::Files& files,
                                                 const pack::Limits& limits, Report& report) {
  auto slots = std::make_shared<skin::Slots>();
  std::uint64_t total = 0;
  for (const auto& [slot, path] : table.pictures) {
    const auto size = replaceable_size(slot);
    if (!size) {
      report.reject(finding::PICTURE, finding::MANIFEST, fmt::format(fmt::runtime(finding::NO_SUCH_PICTURE), slot));
      continue;
    }
    const auto [slot_w, slot_h] = *size;
    const std::string* bytes = fetch(files, path, finding::PICTURE_KINDS, report);
    if (bytes == nullptr) continue;
    skin::Source source;
    float width = 0, height = 0;
    if (ends_with(path, ".svg")) {
      // Checked at the slot's longer side, since the drawing will be drawn at the slot's size and
      // not at its own.
      auto drawing = pack::svg::parse_at(*bytes, limits, std::max(slot_w, slot_h));
      if (!drawing) {
        report.reject(finding::PICTURE, path, std::move(drawing.error()));
        continue;
      }
      width = (*drawing)->width();
      height = (*drawing)->height();
      // A drawing is drawn at the slot's size whatever its own.
      total += static_cast<std::uint64_t>(slot_w) * slot_h;
      source.value = skin::Source::Svg{std::move(*drawing)};
    } else {
      Bytes shared = shared_bytes(*bytes);
      // The size has to be read before shared is moved into the source below. Unlike a drawing, a
      // PNG counts towards the total with its own pixels, multiplied in 64 bits so that large
      // sides do not overflow.
      const auto [w, h] = skin::png_size(*shared);
      width = static_cast<float>(w);
      height = static_cast<float>(h);
      total += static_cast<std::uint64_t>(w) * h;
      source.value = skin::Source::Png{std::move(shared)};
    }
    const float slot_ratio = static_cast<float>(slot_w) / static_cast<float>(slot_h);
    // Allows one percent of the slot's ratio. For a 200 by 100 slot the ratio is 2 and the margin
    // 0.02: 201 by 100 passes, 203 by 100 is off by 0.03 and gets a note. The note does not refuse
    // the pack. The height test guards the division.
    if (height > 0 && std::fabs(width / height - slot_ratio) > 0.01f * slot_ratio) {
      report.add(Severity::Note, finding::PROPORTIONS, path,
                 fmt::format(fmt::runtime(finding::STRETCHED), slot, width, height, slot_w, slot_h));
    }
    slots->insert_or_assign(slot, std::move(source));
  }
  // The limit holds for the pictures together, so several that fit alone can still exceed it. A
  // total equal to the limit passes.
  if (total > limits.max_pixels) {
    report.reject(finding::PIXELS, finding::MANIFEST,
                  fmt::format(fmt::runtime(finding::TOO_MANY_PIXELS), total, limits.max_pixels));
  }
  return slots;
}

// Gathers the layout's prints, the control labels and the PRINTABLE characters, then tests them
// twice: first whether the faces have the characters, then whether their glyphs draw something.
// The texts are views into the layout and the constant tables, so none are copied.
void check_coverage(const fonts::Fonts& faces, const FontTable& table, const arrangement::Arrangement& layout,
                    Report& report) {
  std::vector<std::string_view> texts;
  for (const art::Print& print : layout.prints) texts.push_back(print.text);
  for (const controls::Control& control : controls::TABLE) texts.push_back(control.label);
  texts.push_back(PRINTABLE);
  for (const std::string_view text : texts) {
    if (!faces.covers(text)) {
      report.reject(finding::FONTS, finding::MANIFEST, fmt::format(fmt::runtime(finding::CANNOT_PRINT), text));
    }
  }
  // A glyph that is there but draws nothing (a broken outline table) leaves
  // the text blank as surely as a missing one: the first such character
  // of each face is named, with the face's file.
  for (const auto& [weight, file] : {std::pair{fonts::Weight::Regular, std::string_view(table.regular)},
                                     std::pair{fonts::Weight::Bold, std::string_view(table.bold)}}) {
    for (const std::string_view text : texts) {
      if (const auto blank = faces.blank(text, weight)) {
        std::string character;
        base::unicode::append(character, *blank);
        report.reject(finding::FONTS, file, fmt::format(fmt::runtime(finding::DRAWS_NOTHING), character));
        // Leaves the texts of this face after its first blank character, so a face with a broken
        // outline table gives one finding and not one per text. The other face is still checked.
        break;
      }
    }
  }
}

// Every print set in the pack's faces must stay on the face, at the plain
// lettering and at the grown one (where titles do not grow).
void check_fit(const fonts::Fonts& faces, const arrangement::Arrangement& layout, Report& report) {
  // The layout's height is in pixels while prints are placed in scan units: 1900 pixels are 500
  // units, which puts the bottom edge at 525.
  const double bottom = FACE_TOP + layout.height / FACE_PIXELS_PER_UNIT;
  for (const art::Lettering lettering : {art::Lettering{1.0, 1.0}, art::Lettering{1.3, 1.25}}) {
    for (const art::Print& print : art::lettering_in(layout, lettering)) {
      const fonts::Weight weight = print.title ? fonts::Weight::Bold : fonts::Weight::Regular;
      // Prints are centred on x, so half the advance lies on either side. A print 100 units wide
      // at x 240 would begin at 190, left of the edge at 199, and is rejected. Titles are measured
      // in the bold face with 4.0 as the last argument, other prints with 0.
      const double advance = faces.advance(print.text, weight, print.size, print.title ? 4.0 : 0.0);
      // Height is judged by the capitals, centred on y, so strokes that reach below the baseline
      // are not counted.
      const double half_cap = faces.cap_height(weight) * print.size / 2;
      if (print.x - advance / 2 < FACE_LEFT || print.x + advance / 2 > FACE_RIGHT || print.y - half_cap < FACE_TOP ||
          print.y + half_cap > bottom) {
        // A print that fails at both letterings is reported once for each.
        report.reject(finding::FONT_FIT, finding::MANIFEST,
                      fmt::format(fmt::runtime(finding::OUTSIDE_PANEL), print.text));
      }
    }
  }
}

// Loads both typefaces, checks them against the layout and keeps their bytes. Findings from the
// two checks do not stop it: the bytes are returned all the same, and from_pack refuses the look
// later because of the report.
std::optional<FontBytes> read_fonts(const FontTable& table, const pack::Files& files,
                                    const arrangement::Arrangement& layout, Report& report) {
  const std::string* regular = fetch(files, table.regular, finding::FONT_KINDS, report);
  const std::string* bold = fetch(files, table.bold, finding::FONT_KINDS, report);
  // Tested after both fetches, so that two bad files are both reported in one go.
  if (regular == nullptr || bold == nullptr) return std::nullopt;
  auto faces = fonts::Fonts::with(bytes_of(*regular), bytes_of(*bold));
  if (!faces) {
    report.reject(finding::FONTS, finding::MANIFEST, std::move(faces.error()));
    return std::nullopt;
  }
  check_coverage(*faces, table, layout, report);
  check_fit(*faces, layout, report);
  return FontBytes{shared_bytes(*regular), shared_bytes(*bold)};
}

}  // namespace

// Hashes name, separator, length and bytes of the files in the order they are walked, so the same
// content in another order would give another hash.
std::uint64_t content_hash(const pack::Files& files) {
  base::SipHash13 hash;
  for (const auto& [name, bytes] : files) {
    hash.update(name);
    // 0xFF does not occur in UTF-8 text, so it marks the end of the name clearly.
    const std::uint8_t separator = 0xFF;
    hash.update(&separator, 1);
    // The length before the bytes fixes where one file ends and the next name begins. It goes in
    // lowest byte first: 300 becomes 44, 1 and six zeros.
    std::uint64_t length = bytes.size();
    std::array<std::uint8_t, 8> le{};
    for (auto& b : le) {
      b = static_cast<std::uint8_t>(length & 0xFF);
      length >>= 8;
    }
    hash.update(le.data(), le.size());
    hash.update(bytes);
  }
  return hash.finish();
}

// Opens the pack with the plug-in's own details and the caller's keys, turns away the built-in
// ids, then hands the pack to from_pack under the same limits. On failure the error is the report
// with the findings.
base::expected<Look, Report> Look::open_with(const std::filesystem::path& path, const pack::Limits& limits,
                                           std::span<const pack::signature::TrustedKey> keys) {
  pack::PackContext context;
  context.plugin_version = std::string(PLUGIN_VERSION);
  context.plugin_id = std::string(PLUGIN_ID);
  const auto official = skin::official_pictures();
  context.official_pictures.assign(official.begin(), official.end());
  context.own_licence = std::string(BUILT_IN_LICENCE);
  context.trusted_keys = keys;
  context.makers_own = false;
  context.test_draw = true;
  auto opened = pack::Pack::open(path, limits, context);
  if (!opened) return tl::unexpected(std::move(opened.error()));
  // Compares the whole id and ignores any signature, so a signed pack cannot take a built-in
  // look's id either. The findings made so far stay in the report.
  if (opened->manifest.id == WORN_ID || opened->manifest.id == DRAWN_ID) {
    Report report = std::move(opened->report);
    report.reject("manifest.id", finding::MANIFEST, "the id of a look built into the plug-in");
    return tl::unexpected(std::move(report));
  }
  return from_pack(std::move(*opened), limits);
}

// Builds the look step by step, adding to a copy of the pack's report. It returns early where it
// cannot go on, as without a table, base or layout; other faults are gathered and refuse the look
// at the end, so the maker sees several at once.
base::expected<Look, Report> Look::from_pack(pack::Pack pack, const pack::Limits& limits) {
  Report report = pack.report;
  const std::uint64_t hash = look::content_hash(pack.files);
  // Moves the report out, so it may be called only as the function returns.
  const auto refuse = [&] { return tl::unexpected(std::move(report)); };

  const std::optional<LookTable> table = read_table(pack.manifest.look, report);
  if (!table) return refuse();

  Look look;
  if (table->base == "worn") {
    look.skin = Skin::Worn;
  } else if (table->base == "drawn") {
    look.skin = Skin::Drawn;
  } else {
    report.reject(finding::BASE, finding::MANIFEST, fmt::format(fmt::runtime(finding::BAD_BASE), table->base));
    return refuse();
  }

  if (!table->layout) {
    look.arrangement = arrangement::Arrangement::official();
  } else {
    const std::string& name = *table->layout;
    // A name without the .toml ending and a file that yields no text get the same finding.
    const auto text = ends_with(name, ".toml") && name.size() >= 5 ? pack.text(name) : std::nullopt;
    if (!text) {
      report.reject(finding::FILE, name, std::string(finding::LAYOUT_NOT_TEXT));
      return refuse();
    }
    auto layout = arrangement::Arrangement::read_at(*text, name, report);
    if (!layout) return refuse();
    look.arrangement = std::make_shared<const arrangement::Arrangement>(std::move(*layout));
  }

  look.pictures = read_pictures(*table, pack.files, limits, report);

  // A failed main drawing ends the reading here. The three drawings after it merely stay null on
  // failure, and their findings refuse the look further down.
  if (table->art) {
    look.art = drawing_of(pack.files, *table->art, limits, report);
    if (!look.art) return refuse();
  }
  if (table->strip_art) look.strip_art = drawing_of(pack.files, *table->strip_art, limits, report);
  if (table->keyboard_art) look.keyboard_art = drawing_of(pack.files, *table->keyboard_art, limits, report);
  if (table->drawer_art) look.drawer_art = drawing_of(pack.files, *table->drawer_art, limits, report);

  // The range is 0 to 2, ends included. NaN needs the isfinite test, because both comparisons are
  // false for it and it would slip through.
  if (table->face_tint && std::any_of(table->face_tint->begin(), table->face_tint->end(),
                                      [](float v) { return !std::isfinite(v) || v < 0.0f || v > 2.0f; })) {
    report.reject(finding::FACE_TINT, finding::MANIFEST, std::string(finding::BAD_FACE_TINT));
  }
  look.face_tint = table->face_tint;

  note_unknown_fonts(*table, report);

  // Without the key the drawer uses dots. An unknown word also leaves the flag false, but its
  // finding refuses the look.
  const std::string lettering = table->drawer_lettering.value_or("dots");
  look.drawer_lettering = lettering == "type";
  if (lettering != "type" && lettering != "dots") {
    report.reject(finding::DRAWER_LETTERING, finding::MANIFEST, std::string(finding::BAD_DRAWER_LETTERING));
  }

  // Has to come after the layout is set, since the typefaces are checked against its prints.
  if (table->fonts) look.fonts = read_fonts(*table->fonts, pack.files, *look.arrangement, report);

  // The one gate for the faults gathered above. Notes, such as the one on proportions, pass and
  // stay in the look's report.
  if (report.rejected() != nullptr) return refuse();

  // The manifest is emptied into the look only now that nothing can be refused any more. The
  // report moves too, so no refusal may follow.
  look.id = std::move(pack.manifest.id);
  look.name = std::move(pack.manifest.name);
  look.version = std::move(pack.manifest.version);
  look.licence = std::move(pack.manifest.license);
  for (auto& creator : pack.manifest.creators) look.creators.push_back(std::move(creator.name));
  look.report = std::move(report);
  // Empty for an unsigned pack; supersedes relies on this when two packs share an id.
  look.signature = std::move(pack.signed_);
  look.content_hash = hash;
  return look;
}

// Stretches the drawing to fill the box, whose position and size are multiplied by scale to get
// pixels. A null drawing leaves the pixmap as it is, so optional art needs no test by the caller.
void surface(platform::raster::Pixmap& pixmap, const Drawing& drawing, float x, float y, float w, float h,
             float scale) {
  if (!drawing) return;
  // Width and height get separate factors, so the drawing's proportions give way to the box. A
  // drawing 400 wide in a box 100 wide at scale 2 gets 0.5 and covers 200 pixels.
  const auto fx = static_cast<float>(static_cast<double>(w) * scale / drawing->width());
  const auto fy = static_cast<float>(static_cast<double>(h) * scale / drawing->height());
  // Scaling comes first and moving second, so the offset is not shrunk by the factors: x 10 at
  // scale 2 starts at pixel 20 whatever the drawing's size.
  const auto transform = platform::raster::Transform::scale(fx, fy).then(
      platform::raster::Transform::translate(static_cast<double>(x) * scale, static_cast<double>(y) * scale));
  pack::svg::render(*drawing, transform, pixmap);
}

}  // namespace zl58_panel::look
