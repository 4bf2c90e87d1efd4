/*
 * Makes the built-in looks, gives a look its menu entry and typefaces, compares looks, and reads
 * the `[look]` table of a pack's manifest. The describe functions bind the manifest's keys to
 * fields. A table that is absent or does not fit is rejected in the report and yields nothing,
 * while unknown keys only add a note. Unknown keys inside `fonts` are left to note_unknown_fonts,
 * so a caller that wants all the notes has to call it as well, with the table that was read.
 */
#include "zl58_panel/core/look.h"

#include <fmt/format.h>

#include "base/check.h"

namespace zl58_panel::look {

namespace {

// One empty set shared by the built-in looks, which keeps `pictures` non-null without a new
// allocation for each look. A function static is initialised once, even when threads race to it.
const std::shared_ptr<const skin::Slots>& no_pictures() {
  static const auto empty = std::make_shared<const skin::Slots>();
  return empty;
}

}  // namespace

Look Look::built_in(std::string id, std::string name, Skin skin) {
  Look look;
  look.id = std::move(id);
  look.name = std::move(name);
  look.version = std::string(BUILT_IN_VERSION);
  look.skin = skin;
  look.arrangement = arrangement::Arrangement::official();
  look.pictures = no_pictures();
  look.licence = std::string(BUILT_IN_LICENCE);
  look.creators = {std::string(BUILT_IN_CREATOR)};
  return look;
}

Look Look::worn() { return built_in(std::string(WORN_ID), "WORN", Skin::Worn); }

Look Look::drawn() { return built_in(std::string(DRAWN_ID), "DRAWN", Skin::Drawn); }

Look Look::of(Skin skin) { return skin == Skin::Worn ? worn() : drawn(); }

// Goes by the id alone, so a pack carrying one of these ids would appear in the menu without its
// signer word.
bool Look::is_built_in() const noexcept { return id == WORN_ID || id == DRAWN_ID; }

bool Look::first_party() const noexcept {
  return signature && signature->publisher == wrenfold_skin_pack::signature::Publisher::FirstParty;
}

std::string Look::menu_name() const {
  if (is_built_in()) return name;
  // Stands when there is neither a signature nor a finding about an unknown key; a signature takes
  // precedence over that finding.
  std::string_view signer = "UNSIGNED";
  if (signature) {
    signer = first_party() ? "QUELLMARK" : "MARKETPLACE";
  } else if (report.has("signature.unknown-key")) {
    signer = "UNKNOWN SIGNING KEY";
  }
  return fmt::format("{} ({})", name, signer);
}

fonts::Fonts Look::typeface() const {
  if (!fonts) return fonts::Fonts::built_in();
  // Both pointers are dereferenced, so a look with `fonts` set must hold both faces.
  auto faces = fonts::Fonts::with(*fonts->regular, *fonts->bold);
  BASE_CHECK(faces.has_value(), "checked pack fonts");
  return std::move(*faces);
}

fonts::Fonts Look::interface_typeface() const {
  fonts::Fonts faces = typeface();
  // draws() asks for every character in both faces, so a single blank one in either is enough to
  // bring in the built-in pair.
  if (faces.draws(PRINTABLE)) return faces;
  return fonts::Fonts::built_in();
}

bool Look::eq(const Look& other) const {
  if (content_hash != other.content_hash || id != other.id || version != other.version || skin != other.skin ||
      signature != other.signature) {
    return false;
  }
  // Copies share the layout, so equal pointers settle most of the work early, two null ones
  // included. Otherwise the layouts are compared by value, and a null one never equals a present
  // one.
  if (arrangement == other.arrangement) return true;
  return arrangement != nullptr && other.arrangement != nullptr && *arrangement == *other.arrangement;
}

void describe(base::record::Fields& f, FontTable& t) {
  f("regular", t.regular)("bold", t.bold).unknown(t.unknown);
}

void describe(base::record::Fields& f, LookTable& t) {
  f("base", t.base)("layout", t.layout)("art", t.art)("pictures", t.pictures)("strip_art", t.strip_art)(
      "keyboard_art", t.keyboard_art)("drawer_art", t.drawer_art)("drawer_lettering", t.drawer_lettering)(
      "face_tint", t.face_tint)("fonts", t.fonts)
      .unknown(t.unknown);
}

base::expected<LookTable, std::string> read_table(const toml::node& look) {
  // The tint is exactly three numbers: a fourth is as wrong as a missing one.
  base::record::Options options;
  options.longer_arrays = false;
  return base::record::read_at<LookTable>(look, "look", options);
}

std::optional<LookTable> read_table(const std::optional<base::record::Raw>& look,
                                    wrenfold_skin_pack::Report& report) {
  using wrenfold_skin_pack::Severity;
  // An absent value and one that holds no node are treated alike: a rejection and no table.
  if (!look || look->node() == nullptr) {
    report.reject(finding::MISSING, finding::MANIFEST, std::string(finding::NO_TABLE));
    return std::nullopt;
  }
  auto table = read_table(*look->node());
  if (!table) {
    report.reject(finding::FIELDS, finding::MANIFEST, std::move(table.error()));
    return std::nullopt;
  }
  if (!table->unknown.empty()) {
    // The keys are gathered into one note, in the map's key order: `glow` and `shade` would read
    // `look.glow`, `look.shade`.
    std::vector<std::string> keys;
    for (const auto& [key, value] : table->unknown) keys.push_back(fmt::format("`look.{}`", key));
    report.add(Severity::Note, finding::UNKNOWN, finding::MANIFEST,
               fmt::format(fmt::runtime(finding::PASSED_OVER), fmt::join(keys, ", ")));
  }
  return std::move(*table);
}

void note_unknown_fonts(const LookTable& table, wrenfold_skin_pack::Report& report) {
  if (!table.fonts) return;
  // Gives a note of its own to each key, unlike the single joined note for the outer table.
  for (const auto& [key, value] : table.fonts->unknown) {
    report.add(wrenfold_skin_pack::Severity::Note, finding::UNKNOWN, finding::MANIFEST,
               fmt::format(fmt::runtime(finding::PASSED_OVER_FONT), key));
  }
}

}  // namespace zl58_panel::look
