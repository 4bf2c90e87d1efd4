/*
 * Turns the bytes of a pack's manifest into a record and judges that record against the pack's
 * files and the host. Reading comes first and stops at the first fault, since nothing can be
 * checked without a record. Checking then goes through numbered steps and keeps going after a
 * fault, so one run reports as much as it can. Both write to the caller's Report, with rejections,
 * points for review and notes told apart by severity. The describe functions tie the record's
 * members to the keys in the file.
 */
#include "wrenfold_skin_pack/manifest.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/text.h"
#include "base/unicode.h"
#include "wrenfold_skin_pack/licence.h"
#include "wrenfold_skin_pack/paths.h"
#include "wrenfold_skin_pack/digest/sha256.h"

namespace wrenfold_skin_pack::manifest {

namespace {

constexpr std::string_view MANIFEST = "skin.toml";
constexpr std::uint32_t FORMAT = 1;
constexpr std::string_view RESERVED_PREFIX = "com.quellmark.";
constexpr std::size_t MAX_ID_BYTES = 64;

// True for an empty text as well, so callers test the length or emptiness themselves.
bool ascii_digits(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps empty parts: "1..3" gives "1", "" and "3", and an empty text gives one empty part. Callers
// rely on this to refuse doubled dots. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t dot = text.find('.', at);
    parts.push_back(text.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return parts;
}

// The length is in bytes and includes the dots: "a." and 62 letters make 64 and pass, one letter
// more fails. An empty part is ruled out before front() and back() are called, which need at least
// one character.
bool well_formed_id(std::string_view id) {
  if (id.size() > MAX_ID_BYTES) return false;
  const std::vector<std::string_view> parts = split_dots(id);
  return parts.size() >= 2 && std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
    return !part.empty() && part.front() != '-' && part.back() != '-' &&
           std::all_of(part.begin(), part.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
  });
}

std::string_view terms_word(licence::Terms terms) noexcept {
  switch (terms) {
    case licence::Terms::Open:
      return "open";
    case licence::Terms::Restricted:
      return "public with restrictions";
    case licence::Terms::Own:
      break;
  }
  // `Own` breaks out of the switch to here, so the function returns a word on every path.
  return "the creator's own terms";
}

// The kind is judged from the path, not the content. A picture named as a licence text fails even
// when it is in the pack.
bool text_file_in(const Files& files, std::string_view path) {
  return paths::kind(path) == paths::FileKind::Text && files.contains(path);
}

}  // namespace

void describe(base::record::Fields& f, Creator& c) { f("name", c.name)("role", c.role)("url", c.url); }

void describe(base::record::Fields& f, Asset& a) {
  f("path", a.path)("origin", a.origin)("author", a.author)("tool", a.tool)("source", a.source)("license", a.license)(
      "sha256", a.sha256)("note", a.note);
}

void describe(base::record::Fields& f, Notice& n) { f("name", n.name)("license", n.license)("file", n.file); }

void describe(base::record::Fields& f, Declarations& d) {
  f("rights_to_distribute", d.rights_to_distribute)("authorizes_customer_licensing", d.authorizes_customer_licensing)(
      "agreement", d.agreement)("declared_by", d.declared_by)("declared_on", d.declared_on);
}

// The strings are the keys as written in the file, so changing one changes the format. The member
// for "requires" has a trailing underscore because `requires` is a keyword in C++20.
void describe(base::record::Fields& f, Manifest& m) {
  f("format", m.format)("id", m.id)("name", m.name)("version", m.version)("plugin", m.plugin)("requires", m.requires_)(
      "summary", m.summary)("license", m.license)("license_files", m.license_files)("creators", m.creators)(
      "assets", m.assets)("notices", m.notices)("declarations", m.declarations)("look", m.look);
}

// The order of the tests decides which single message a faulty manifest gets: encoding, syntax,
// store keys, format number, then fields. Each failure returns at once, which keeps the promise of
// one finding.
std::optional<Manifest> read(std::string_view bytes, Report& report) {
  if (!base::unicode::valid(bytes)) {
    report.reject("manifest.encoding", MANIFEST, "not UTF-8 text");
    return std::nullopt;
  }
  auto table = base::record::parse(bytes);
  if (!table) {
    report.reject("manifest.syntax", MANIFEST, std::move(table.error()));
    return std::nullopt;
  }
  // Looks at top-level keys only, so `price` inside the look table passes. The order of this list,
  // not of the file, picks the key that is named: with `drm` written before `sku`, `sku` is
  // reported. It runs before the field reading, which would call these keys merely unknown.
  for (std::string_view key : {"price", "currency", "sku", "license_key", "drm"}) {
    if (table->contains(key)) {
      report.reject("manifest.store", MANIFEST,
                    fmt::format("`{}`: a price and its terms of sale are the store's, never a pack's (its licence is "
                                "independent of them)",
                                key));
      return std::nullopt;
    }
  }
  // The typed lookup gives null for a missing key and for another type, so `format = "1"` and
  // `format = 1.0` get the same answer as no format at all.
  const toml::value<std::int64_t>* format = table->get_as<std::int64_t>("format");
  if (format == nullptr || format->get() <= 0) {
    report.reject("manifest.format", MANIFEST, fmt::format("no `format = {}`", FORMAT));
    return std::nullopt;
  }
  // Tested before the fields are read, so a later format with new keys is reported as too new and
  // not as having unknown fields.
  if (format->get() != FORMAT) {
    report.reject("manifest.format", MANIFEST,
                  fmt::format("format {}: a newer plug-in is needed (this one reads {})", format->get(), FORMAT));
    return std::nullopt;
  }
  base::record::Options options;
  // A misspelt key is refused instead of being dropped, which would leave an optional field
  // silently unset.
  options.refuse_unknown = true;
  auto manifest = base::record::read<Manifest>(*table, options, bytes);
  if (!manifest) {
    report.reject("manifest.fields", MANIFEST, std::move(manifest.error()));
    return std::nullopt;
  }
  return std::move(*manifest);
}

// Findings are added in the order of the steps, and the tests compare them in that order. The sets
// below hold views into `m`, which must stay unchanged during the call.
void check(const Manifest& m, const Files& files, const PackContext& context, bool signed_first_party,
           Report& report) {
  // 1. Identity.
  if (!well_formed_id(m.id)) {
    // The reserved prefix is tested in the other branch, so a malformed id gives one finding, not
    // two.
    report.reject("manifest.id", MANIFEST,
                  fmt::format("`{}`: an id is lower-case letters, digits and `-`, in two or more parts between dots "
                              "(`org.example.night-panel`)",
                              m.id));
  } else if (m.id.starts_with(RESERVED_PREFIX) && !signed_first_party && !context.makers_own) {
    report.reject("manifest.id", MANIFEST,
                  fmt::format("`{}` is kept for the plug-in's makers' own packs (built in, or signed as theirs)",
                              RESERVED_PREFIX));
  }
  // 2 to 4. Name, summary, version.
  if (!plain(m.name, 64)) report.reject("manifest.name", MANIFEST, "a name of 1 to 64 characters");
  // A summary may be left out, but one that is present must not be blank.
  if (m.summary && !plain(*m.summary, 280)) report.reject("manifest.summary", MANIFEST, "a summary of 1 to 280 characters");
  if (!valid_version(m.version)) report.reject("manifest.version", MANIFEST, "a version is `major.minor.patch`");
  // 5. The oldest host the pack works with.
  if (m.requires_) {
    const std::string_view requires_text = *m.requires_;
    // For "zl-58>=0.1.2" `at` is 5: the left side is "zl-58", and the right side starts two
    // characters on, past the sign. Both are trimmed, so blanks around the sign do not matter.
    const std::size_t at = requires_text.find(">=");
    const std::string_view left = at == std::string_view::npos ? std::string_view() : base::unicode::trim(requires_text.substr(0, at));
    const std::string_view right = at == std::string_view::npos ? std::string_view() : base::unicode::trim(requires_text.substr(at + 2));
    // The left side is compared with the manifest's own `plugin`, not with the host's id. A pack
    // for another plug-in is thus reported once, in step 6, when its `requires` is otherwise in
    // order.
    if (at == std::string_view::npos || left != m.plugin || !valid_version(right)) {
      report.reject("manifest.requires", MANIFEST,
                    fmt::format("`{}`: `requires` is \"{} >= major.minor.patch\"", requires_text, m.plugin));
    } else if (context.plugin_version && newer(right, *context.plugin_version)) {
      // Reached only when the host gave its version; without one, the requirement is checked for
      // form alone.
      report.reject("manifest.requires", MANIFEST,
                    fmt::format("it needs {} {} or newer: this is {}", base::unicode::to_upper(m.plugin), right,
                                *context.plugin_version));
    }
  }
  // 6. The plug-in it is made for.
  if (m.plugin != context.plugin_id) {
    report.reject("manifest.plugin", MANIFEST, fmt::format("for `{}`, not `{}`", m.plugin, context.plugin_id));
  }
  // 7. The pack's licence.
  if (const auto parsed = licence::parse(m.license); !parsed) {
    report.reject("licence.expression", MANIFEST, parsed.error());
  } else {
    // The terms and the presence of a text are judged only for an expression that parses, as the
    // answer depends on its terms.
    report.add(Severity::Note, "licence.terms", MANIFEST,
               fmt::format("the pack's own licence, {} ({}); the plug-in's licence does not apply to it, nor its to "
                           "the plug-in",
                           m.license, terms_word(parsed->terms)));
    if (m.license_files.empty()) {
      if (parsed->terms == licence::Terms::Own) {
        // Own terms without their text are a rejection, while a known licence without its text is
        // left to review.
        report.reject("licence.text", MANIFEST, "the creator's own licence needs its text in the pack (`license_files`)");
      } else {
        report.add(Severity::Review, "licence.text", MANIFEST, "no licence text in the pack (`license_files`)");
      }
    }
  }
  // 8. The licence texts.
  std::set<std::string_view> named_texts;
  for (const std::string& path : m.license_files) {
    // Entered before the file is tested, so a path that fails here is not reported again in step
    // 12 as lacking provenance.
    named_texts.insert(path);
    if (!text_file_in(files, path)) {
      report.reject("licence.text", path, "a licence text named in the manifest is not a text file in the pack");
    }
  }
  // 9. Credits.
  if (m.creators.empty()) {
    report.add(Severity::Review, "credits.missing", MANIFEST, "no creators credited (`[[creators]]`)");
  } else {
    for (const Creator& creator : m.creators) {
      if (!plain(creator.name, 120)) report.reject("credits.name", MANIFEST, "a creator's name of 1 to 120 characters");
    }
  }
  // 10. Notices.
  for (const Notice& notice : m.notices) {
    named_texts.insert(notice.file);
    if (!text_file_in(files, notice.file)) {
      report.reject("notice.file", notice.file, fmt::format("{}'s notice is not a text file in the pack", notice.name));
    }
    // Independent of the file test above: one notice can give a finding for its file and another
    // for its licence.
    if (const auto parsed = licence::parse(notice.license); !parsed) {
      report.reject("notice.licence", notice.file, parsed.error());
    }
  }
  // 11. Assets.
  std::set<std::string_view> declared;
  for (const Asset& asset : m.assets) {
    // The first entry for a path counts. A repeat is reported and skipped, so its hash, licence
    // and origin are not looked at.
    if (!declared.insert(asset.path).second) {
      report.reject("asset.duplicate", asset.path, "its provenance is given twice");
      continue;
    }
    const std::string* bytes = files.get(asset.path);
    if (bytes == nullptr) {
      report.reject("asset.missing", asset.path, "named in the manifest, not in the pack");
      continue;
    }
    // Hex digits may be written in either case, but the length must agree: a hash one digit short
    // is a mismatch. An asset without a hash is not compared.
    if (asset.sha256 && !base::equal_ignoring_ascii_case(*asset.sha256, sha256(*bytes))) {
      report.reject("asset.hash", asset.path,
                    "its SHA-256 is not the manifest's: the file was changed after it was declared");
    }
    // A missing licence is no fault here; the switch below asks for one where the work is
    // another's.
    if (asset.license) {
      if (const auto parsed = licence::parse(*asset.license); !parsed) {
        report.reject("asset.licence", asset.path, parsed.error());
      }
    }
    switch (asset.origin) {
      case Origin::Derived:
      case Origin::ThirdParty:
        // Presence of the keys is what counts: `source = ""` with a licence gives no finding.
        if (!asset.license || !asset.source) {
          report.add(Severity::Review, "provenance.source", asset.path,
                     "another's work, its source or its licence not named");
        }
        break;
      case Origin::Generated:
        // A tool of blanks counts as not named. Either way a generated asset goes to review, with
        // a different code and message.
        if (asset.tool && !base::unicode::trim(*asset.tool).empty()) {
          report.add(Severity::Review, "provenance.generated", asset.path,
                     "generated with a tool: whether it is protected, and so licensable, differs between countries");
        } else {
          report.add(Severity::Review, "provenance.tool", asset.path,
                     "generated, its tool not named: whether it can be owned and licensed depends on how it was made");
        }
        break;
      case Origin::Original:
        break;
    }
  }
  // 12. Files without provenance.
  for (const auto& [path, bytes] : files) {
    (void)bytes;
    // Exempt are the manifest, the signature, texts named in steps 8 and 10, and names ending in
    // lower-case ".md". A README.txt that no step names is still reported.
    if (path == MANIFEST || path == "signature.toml" || named_texts.contains(path) || path.ends_with(".md")) continue;
    if (!declared.contains(path)) {
      report.add(Severity::Review, "provenance.missing", path, "no provenance in the manifest (`[[assets]]`)");
    }
  }
  // 13 to 17. The seller's declarations, which the makers do not make.
  if (context.makers_own) return;
  // The remaining steps read the declarations, so a pack without them gets this one finding and
  // the check ends.
  if (!m.declarations) {
    report.add(Severity::Review, "declaration.missing", MANIFEST,
               "no seller's declarations: needed before a marketplace lists it, not to use it");
    return;
  }
  const Declarations& d = *m.declarations;
  // One finding covers both statements, whichever of them is false.
  if (!d.rights_to_distribute || !d.authorizes_customer_licensing) {
    report.add(Severity::Review, "declaration.incomplete", MANIFEST,
               "the seller has not declared both the right to distribute every asset under the pack's licence and "
               "the marketplace's authority to license it to customers");
  }
  const std::string_view on = d.declared_on;
  // The length comes first because && stops there on a mismatch, which keeps the indexes and
  // substr calls within the text. Only the form is tested: "2024-13-45" passes.
  const bool date_form = on.size() == 10 && on[4] == '-' && on[7] == '-' && ascii_digits(on.substr(0, 4)) &&
                         ascii_digits(on.substr(5, 2)) && ascii_digits(on.substr(8, 2));
  if (!plain(d.declared_by, 120) || !date_form) {
    report.reject("declaration.signed", MANIFEST, "declarations need `declared_by` and `declared_on` (YYYY-MM-DD)");
  }
  // Added even when the declarations were just rejected or found incomplete, so the report still
  // shows what was claimed.
  report.add(Severity::Note, "declaration.declared", MANIFEST,
             fmt::format("declared by {} on {}{}: declared, not cleared", d.declared_by, d.declared_on,
                         d.agreement ? fmt::format(" under agreement {}", *d.agreement) : std::string()));
}

// Leading zeros are allowed, as in "01.002.3". The emptiness test is needed because ascii_digits
// accepts an empty part.
bool valid_version(std::string_view text) {
  const std::vector<std::string_view> parts = split_dots(text);
  return parts.size() == 3 && std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
    return !part.empty() && part.size() <= 6 && ascii_digits(part);
  });
}

// Blankness is judged on the trimmed text but the count on the whole: 3 blanks and 61 letters make
// 64 characters.
bool plain(std::string_view text, std::size_t max_chars) noexcept {
  if (base::unicode::trim(text).empty()) return false;
  std::size_t count = 0;
  // next() moves `at` past one character, so the loop header advances only the count. It counts
  // characters, not bytes: 64 times "é" is 128 bytes and counts as 64.
  for (std::size_t at = 0; at < text.size(); ++count) {
    const char32_t c = base::unicode::next(text, at);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return count <= max_chars;
}

// Numbers are compared, not text: for "0.10.0" and "0.9.9" the first parts tie and 10 > 9 decides,
// where a text comparison would say the opposite.
bool newer(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> pa = split_dots(a);
  const std::vector<std::string_view> pb = split_dots(b);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    // Text such as "x" or "+1" and numbers too large for 64 bits read as 0, so this never fails on
    // malformed input.
    const std::uint64_t x = base::parse_decimal<std::uint64_t>(pa[i]).value_or(0);
    const std::uint64_t y = base::parse_decimal<std::uint64_t>(pb[i]).value_or(0);
    if (x != y) return x > y;
  }
  return pa.size() > pb.size();
}

}  // namespace wrenfold_skin_pack::manifest
