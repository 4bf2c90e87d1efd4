/*
 * Merges a built-in set of presets with a folder of TOML preset files into one sorted listing, and
 * carries out the user's changes to that folder. Factory presets are parsed from embedded text and
 * stay unwritten: marks on them (favorite, hidden, tags) go to an overlay file, while a new sound
 * or name becomes a user file that stands in for the factory one. Reading goes from entries() to
 * read(), behind a cache compared against the folder's listing. Changing operations take the
 * folder's lock before they touch files, then write through helpers that take no lock themselves
 * and drop the cache afterwards.
 */
#include "zl58_plugin/core/presets/library.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <system_error>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "base/io/file.h"
#include "base/poison_mutex.h"
#include "base/io/toml_file.h"
#include "base/unicode.h"
#include "embedded/factory_presets.h"

namespace zl58_plugin::presets::library {

std::string in_quotes(std::string_view text) {
  std::string out = "\"";
  // There is no step in the loop head because next() moves `at` past the character it decodes.
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = base::unicode::next(text, at);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        // Covers the controls below 0x20, DEL (0x7F) and the second control block, 0x80 to 0x9F.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          base::unicode::append(out, c);
        }
    }
  }
  return out + "\"";
}

namespace {

using tl::unexpected;
namespace fs = std::filesystem;

// The first line of a message.
std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

// A value written as TOML: a text within double quote marks, a number as
// written.
std::string toml_text(const toml::node& node) { return base::toml_file::value_text(node); }

bool has_control_character(std::string_view text) { return base::unicode::first_control(text).has_value(); }

// The library's order of two names, with their lower-cased forms given.
bool ordered(const std::string& lower_a, std::string_view a, const std::string& lower_b, std::string_view b) {
  // Names that differ only in case fall through to a byte comparison, so "Pad" comes before "pad"
  // whatever order they arrived in.
  if (lower_a != lower_b) return lower_a < lower_b;
  return a < b;
}

// Sorts `items` stably in the library's order of the names `name_of` gives.
template <class T, class NameOf>
void sort_by_name(std::vector<T>& items, NameOf name_of) {
  // Each name is lower-cased once here instead of at every comparison of the sort.
  std::vector<std::pair<std::string, T>> keyed;
  keyed.reserve(items.size());
  for (T& item : items) {
    // The key has to be taken before the item is moved, since name_of may return a view into the
    // item.
    std::string lower = base::unicode::to_lower(name_of(item));
    keyed.emplace_back(std::move(lower), std::move(item));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    return ordered(a.first, name_of(a.second), b.first, name_of(b.second));
  });
  items.clear();
  for (auto& [lower, item] : keyed) items.push_back(std::move(item));
}

// ---- Preset values

// A number as a preset file stores it: an integer when it has no fraction
// and is below a million in magnitude, else a float.
void put_number(toml::table& table, std::string_view key, double value) {
  // 440.0 is stored as 440, while 0.5 and 1000000.0 stay floats, the limit being exclusive. The
  // limit also keeps the cast within the integer's range. sound_of reads both forms back as a
  // double.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e6) {
    table.insert_or_assign(key, static_cast<std::int64_t>(value));
  } else {
    table.insert_or_assign(key, value);
  }
}

// ---- The shared data folder

// An environment variable's value; none when it is unset or empty.
std::optional<fs::path> environment(const char* name) {
#if defined(_WIN32)
  // The wide call keeps folder names that the ANSI code page cannot express. Widening the name
  // byte by byte is right for ASCII names, which is what the callers here pass.
  std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = _wgetenv(wide_name.c_str());
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return fs::path(value);
#else
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
#endif
}

}  // namespace

// ---- The folder listing that the cache compares

// Not in the anonymous namespace: Library::Cache, a class the header declares,
// holds a listing.
struct Record {
  fs::path::string_type name;  // the name as the system gives it
  std::uint64_t size = 0;
  // Empty when the system gave no time, which compares as different from any real time.
  std::optional<std::int64_t> modified;  // nanoseconds since the epoch
  std::uint64_t id = 0;                  // the file's identity (inode), so a replaced file is seen

  // Compares the members in the order declared, name first. list_folder sorts by this order, and
  // entries() uses the equality to tell whether the folder has changed.
  auto operator<=>(const Record&) const = default;
};

namespace {

// Takes the folder's direct entries of every kind, not only presets. A folder that cannot be
// opened gives an empty list, not an error.
std::vector<Record> list_folder(const fs::path& folder) {
  std::vector<Record> records;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    Record record;
    record.name = it->path().filename().native();
#if defined(_WIN32)
    // On this branch `id` stays 0, so a change shows only through name, size or time. A failed
    // size query counts as 0.
    std::error_code ignored;
    const auto size = it->file_size(ignored);
    record.size = ignored ? 0 : size;
    const auto time = it->last_write_time(ignored);
    if (!ignored)
      record.modified = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
#else
    struct stat info {};
    // stat follows symbolic links, so a change to a link's target is noticed. When it fails, as
    // for a dangling link, the record is still listed with its name alone.
    if (::stat(it->path().c_str(), &info) == 0) {  // what the name points to
      record.size = static_cast<std::uint64_t>(info.st_size);
      record.modified = std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
      record.id = static_cast<std::uint64_t>(info.st_ino);
    }
#endif
    records.push_back(std::move(record));
  }
  // The system returns entries in no fixed order; without sorting, two listings of an unchanged
  // folder could compare as different.
  std::sort(records.begin(), records.end());
  return records;
}

// The paths of a folder's entries, sorted; none when it cannot be listed.
std::vector<fs::path> folder_paths(const fs::path& folder) {
  std::vector<fs::path> paths;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    paths.push_back(it->path());
  }
  // The order matters to read(): of two files holding the same preset name, the one whose path
  // sorts first is kept.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// ---- Reading the library

struct UserPreset {
  fs::path path;
  Sound sound;
  bool favorite = false;
  // The name as the file gives it; read() decides whether it matches a factory preset.
  std::optional<std::string> replaces;
};

// Reads one preset file, giving either a complete preset or the reason it is refused, which read()
// puts in its list of problems. The preset's name comes from the `name` key, not from the file
// name.
base::expected<UserPreset, std::string> read_user(const fs::path& path) {
  auto text = base::file::read_capped(path, MAX_FILE_BYTES);
  if (!text) return unexpected(text.error().message);
  auto table = base::toml_file::parse(*text);
  if (!table) return unexpected(table.error());
  // A file without `format` is accepted; an integer other than 1 is refused before anything else
  // in it is interpreted.
  if (const auto* format = table->get_as<std::int64_t>("format"); format != nullptr && format->get() != 1) {
    return unexpected(fmt::format("format {}", format->get()));
  }
  // A user file that does not state its law is taken as ANALOG; user_table always writes the law.
  auto sound = sound_of(*table, Law::ANALOG);
  if (!sound) return unexpected(sound.error());
  // The refused name may hold control characters, so the message shows it through in_quotes.
  if (auto checked = check_name(sound->name); !checked) {
    return unexpected(fmt::format("{}: {}", in_quotes(sound->name), checked.error()));
  }
  UserPreset preset;
  preset.path = path;
  preset.sound = std::move(*sound);
  const auto* favorite = table->get_as<bool>("favorite");
  // A missing `favorite`, or one that is not a boolean, counts as false.
  preset.favorite = favorite != nullptr && favorite->get();
  if (const auto* replaces = table->get_as<std::string>("replaces")) preset.replaces = replaces->get();
  return preset;
}

// The overlay's state of a factory preset: under its name, else under the
// first key that is the same ignoring case.
FactoryState state_of(const std::map<std::string, FactoryState>& states, std::string_view name) {
  if (const auto it = states.find(std::string(name)); it != states.end()) return it->second;
  // The map is ordered by bytes, so when several keys differ only in case, the one that sorts
  // first wins.
  for (const auto& [key, state] : states) {
    if (same(key, name)) return state;
  }
  return {};
}

// Lenient where sound_of is strict: an entry that is not a table is passed over, a mark of the
// wrong type counts as off, and a tag that is not text is dropped.
std::map<std::string, FactoryState> states_of(const toml::table& overlay) {
  std::map<std::string, FactoryState> states;
  const auto* presets = overlay.get_as<toml::table>("presets");
  if (presets == nullptr) return states;
  for (const auto& [key, value] : *presets) {
    const auto* marks = value.as_table();
    if (marks == nullptr) continue;
    FactoryState state;
    const auto* favorite = marks->get_as<bool>("favorite");
    state.favorite = favorite != nullptr && favorite->get();
    const auto* hidden = marks->get_as<bool>("hidden");
    state.hidden = hidden != nullptr && hidden->get();
    // `tags` stays empty when the overlay has no list, which leaves the factory tags in force. An
    // empty list is stored as such and means the preset has no tags.
    if (const auto* tags = marks->get_as<toml::array>("tags")) {
      Tags texts;
      for (const auto& tag : *tags) {
        if (const auto* text = tag.as_string()) texts.push_back(text->get());
      }
      state.tags = std::move(texts);
    }
    states.emplace(std::string(key.str()), std::move(state));
  }
  return states;
}

// The first factory preset whose name is the same as `name` ignoring case.
const Sound* factory_named(std::string_view name) {
  // The pointer returned stays valid for the life of the program, because factory() hands out a
  // static list that is not changed.
  for (const Sound& sound : factory()) {
    if (same(sound.name, name)) return &sound;
  }
  return nullptr;
}

}  // namespace

// ---- Sounds

std::string_view law_text(Law law) { return law == Law::EVEN ? "EVEN" : "ANALOG"; }

// A missing key gives the caller's default, but a value that is present and is neither word is an
// error, so a misspelt law does not silently pass for the default.
base::expected<Law, std::string> law_of(const toml::table& table, Law default_law) {
  const toml::node* node = table.get("vco_frequency_law");
  if (node == nullptr) return default_law;
  if (const auto* text = node->as_string()) {
    // Lower-cases ASCII letters only, which is enough for the two words compared and does not
    // depend on the locale.
    const auto lower = [](std::string_view s) {
      std::string out(s);
      for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      return out;
    };
    const std::string word = lower(text->get());
    if (word == "even") return Law::EVEN;
    if (word == "analog") return Law::ANALOG;
  }
  return unexpected(fmt::format("`vco_frequency_law` is EVEN or ANALOG, not {}", toml_text(*node)));
}

// Gives a curve only for a list of exactly four numbers, integers or floats. Anything else gives
// none instead of an error, so a malformed curve does not cost the user the preset.
std::optional<Curve> curve_of(const toml::node* value) {
  const auto* array = value != nullptr ? value->as_array() : nullptr;
  if (array == nullptr || array->size() != 4) return std::nullopt;
  Curve curve{};
  for (std::size_t i = 0; i < 4; ++i) {
    const toml::node& point = *array->get(i);
    double number = 0.0;
    if (const auto* integer = point.as_integer()) {
      number = static_cast<double>(integer->get());
    } else if (const auto* real = point.as_floating_point()) {
      number = real->get();
    } else {
      return std::nullopt;
    }
    curve[i] = static_cast<float>(number);
    // Tested after narrowing: 1e39 is finite as a double but beyond a float's range, and is
    // refused along with infinities and NaN.
    if (!std::isfinite(curve[i])) return std::nullopt;
  }
  return curve;
}

// TOML floats are doubles, and 0.1f widened directly would be written as 0.10000000149011612.
// Going through the float's shortest decimal text gives the double nearest to "0.1", which keeps
// the file readable.
toml::array curve_value(const Curve& curve) {
  toml::array array;
  for (const float point : curve) {
    char text[32];
    const auto written = std::to_chars(std::begin(text), std::end(text), point);
    // The plain widened value is the fallback should the text not parse.
    double value = point;
    std::from_chars(std::begin(text), written.ptr, value);
    array.push_back(value);
  }
  return array;
}

toml::array strings(std::span<const std::string> texts) {
  toml::array array;
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

// Prefers the curve made for the given quality and falls back to the other one, so a preset with a
// single curve uses it at every quality. Gives none only when it has neither.
std::optional<Curve> Sound::curve(engine::QualityMode quality) const {
  if (quality == engine::QualityMode::LO) return drive_curve_lo ? drive_curve_lo : drive_curve;
  return drive_curve ? drive_curve : drive_curve_lo;
}

// Returns a copy of the values in which the two oscillator frequency knobs fit an instance running
// on `law`. They are converted only when the calibration is 1 or 2 and the preset's law differs;
// otherwise stored positions are kept as they are.
Values Sound::values_on(std::uint32_t calibration, Law law) const {
  namespace cal = zl58::calibration;
  struct Knob {
    std::string_view id;
    double analog;  // the knob's default on each law
    double even;
  };
  // The EVEN defaults are the parameters' own (32-bit floats).
  static constexpr Knob KNOBS[] = {{"vco1_frequency", 0.28298, 0.25},
                                    {"vco2_frequency", 0.28432, static_cast<double>(0.25151f)}};
  const bool calibrated = calibration == 1 || calibration == 2;
  const bool convert = calibrated && vco_frequency_law != law;
  // Called only when `convert` is true, so the calibration is 1 or 2 when it is cast. When no
  // position exists on the other law, a knob at 0.3 goes to 0.0 and one at 0.5 or above to 1.0.
  const auto rotated = [&](double knob) {
    const auto choice = static_cast<cal::Calibration>(calibration);
    if (const auto position = cal::rotation_between(choice, vco_frequency_law, law, knob)) return *position;
    return knob < 0.5 ? 0.0 : 1.0;  // a pitch beyond the instance's law: the nearer end stop
  };

  Values on = values;
  for (const Knob& knob : KNOBS) {
    bool found = false;
    for (auto& [id, value] : on) {
      if (id != knob.id) continue;
      found = true;
      // Every pair of the id, so that whichever one is applied keeps the pitch.
      if (convert) value = rotated(value);
    }
    if (found) continue;
    // A preset that leaves out a knob means the default of its own law, so that default is the
    // position to start converting from.
    const double preset_default = vco_frequency_law == Law::ANALOG ? knob.analog : knob.even;
    if (convert) {
      on.emplace_back(knob.id, rotated(preset_default));
    } else if (vco_frequency_law == Law::ANALOG) {
      // Without conversion the ANALOG default still has to be spelled out: with vco1_frequency
      // missing, the parameter's own default of 0.25 would apply instead of 0.28298. An EVEN
      // preset needs nothing added, since its defaults are the parameters' own.
      on.emplace_back(knob.id, knob.analog);
    }
  }
  return on;
}

// Builds a Sound from one preset table, for user files and factory presets alike, and stops at the
// first error. `name` is required, and `tags`, `values` and the law must be well formed if
// present. A description of the wrong type or a malformed curve is treated as absent.
base::expected<Sound, std::string> sound_of(const toml::table& table, Law default_law) {
  Sound sound;
  const auto* name = table.get_as<std::string>("name");
  if (name == nullptr) return unexpected(std::string("a preset has no `name`"));
  sound.name = name->get();
  if (const auto* description = table.get_as<std::string>("description"))
    sound.description = description->get();

  if (const toml::node* tags = table.get("tags")) {
    const auto* array = tags->as_array();
    if (array == nullptr) return unexpected(fmt::format("{}: `tags` is a list", sound.name));
    for (const auto& tag : *array) {
      const auto* text = tag.as_string();
      if (text == nullptr) return unexpected(fmt::format("{}: `tags` holds text only", sound.name));
      sound.tags.push_back(text->get());
    }
  }

  if (const toml::node* values = table.get("values")) {
    const auto* entries = values->as_table();
    if (entries == nullptr) return unexpected(fmt::format("{}: `values` is a table", sound.name));
    // Ids are kept as they come, without a check that such a parameter exists. Integers and
    // booleans become doubles, true being 1.0.
    for (const auto& [id, value] : *entries) {
      double number = 0.0;
      if (const auto* integer = value.as_integer()) {
        number = static_cast<double>(integer->get());
      } else if (const auto* real = value.as_floating_point()) {
        number = real->get();
      } else if (const auto* boolean = value.as_boolean()) {
        number = boolean->get() ? 1.0 : 0.0;
      } else {
        return unexpected(fmt::format("{}: `{}` is not a number", sound.name, id.str()));
      }
      // A NaN names no position: the parameter keeps to its default.
      if (std::isnan(number)) continue;
      sound.values.emplace_back(std::string(id.str()), number);
    }
  }

  auto law = law_of(table, default_law);
  if (!law) return unexpected(law.error());
  sound.vco_frequency_law = *law;
  sound.drive_curve = curve_of(table.get("drive_curve"));
  sound.drive_curve_lo = curve_of(table.get("drive_curve_lo"));
  return sound;
}

// The counterpart of sound_of and read_user: what it writes, they read back. It builds the whole
// document from its arguments, so a key in an older file that has no field here does not survive a
// rewrite.
toml::table user_table(const Sound& sound, bool favorite, const std::optional<std::string>& replaces) {
  toml::table table;
  table.insert("format", 1);
  table.insert("name", sound.name);
  if (!sound.description.empty()) table.insert("description", sound.description);
  table.insert("tags", strings(sound.tags));
  table.insert("favorite", favorite);
  if (replaces) table.insert("replaces", *replaces);
  // Always written, so that reading the file back does not depend on a default law.
  table.insert("vco_frequency_law", law_text(sound.vco_frequency_law));
  if (sound.drive_curve) table.insert("drive_curve", curve_value(*sound.drive_curve));
  if (sound.drive_curve_lo) table.insert("drive_curve_lo", curve_value(*sound.drive_curve_lo));
  toml::table values;
  // `values` is a list and may hold an id twice; put_number overwrites, so the last pair is the
  // one stored.
  for (const auto& [id, value] : sound.values) put_number(values, id, value);
  table.insert("values", std::move(values));
  return table;
}

// Stricter than read_user: `format` must be present and equal to 1, and one bad preset fails the
// whole text. A text without any `preset` gives an empty list.
base::expected<std::vector<Sound>, std::string> parse_factory(std::string_view text) {
  auto table = base::toml_file::parse(text);
  if (!table) return unexpected(table.error());
  const toml::node* format = table->get("format");
  const auto* integer = format != nullptr ? format->as_integer() : nullptr;
  if (integer == nullptr || integer->get() != 1) {
    return unexpected(
        fmt::format("presets of format {}, not {}", format != nullptr ? toml_text(*format) : "none", 1));
  }
  // A law at the top level serves as the default for each preset, which may still state its own.
  auto law = law_of(*table, Law::ANALOG);
  if (!law) return unexpected(law.error());

  std::vector<Sound> sounds;
  const toml::node* presets = table->get("preset");
  if (presets == nullptr) return sounds;
  const auto* array = presets->as_array();
  if (array == nullptr) return unexpected(std::string("`preset` is a list"));
  for (const auto& element : *array) {
    const auto* preset = element.as_table();
    if (preset == nullptr) return unexpected(std::string("a preset is a table"));
    auto sound = sound_of(*preset, *law);
    if (!sound) return unexpected(sound.error());
    sounds.push_back(std::move(*sound));
  }
  return sounds;
}

// Parsed on the first call and kept for the rest of the program; C++ makes that initialisation
// safe across threads. If the embedded text does not parse, the list is empty and the user's
// presets still work.
std::span<const Sound> factory() {
  static const std::vector<Sound> sounds =
      parse_factory(embedded::factory_presets_text()).value_or(std::vector<Sound>{});
  return sounds;
}

// ---- Files

base::expected<void, std::string> write(const std::filesystem::path& target, const toml::table& table) {
  return base::toml_file::write(target, table);
}

// Works out the folder without creating it. The override variable wins on every platform and is
// used as it is, with no subfolder added; after it come the platform's own places. Unset, empty
// and relative values are treated alike, so each falls through to the next choice.
base::expected<std::filesystem::path, std::string> shared_dir() {
  // A relative folder would be taken from the host's working folder: such
  // values are ignored (as the XDG Base Directory rules say of theirs).
  const auto absolute = [](std::optional<fs::path> path) -> std::optional<fs::path> {
    return path && path->is_absolute() ? path : std::nullopt;
  };
  if (auto shared = absolute(environment("QUELLMARK_SHARED"))) return *shared;
#if defined(_WIN32)
  if (auto appdata = absolute(environment("APPDATA"))) return *appdata / "Quellmark";
  return unexpected(std::string("There is no folder for your presets and settings: APPDATA is not set."));
#else
  const auto home = absolute(environment("HOME"));
#if defined(__APPLE__)
  if (home) return *home / "Library/Application Support/Quellmark";
#else
  // A relative XDG_DATA_HOME is to be ignored (XDG Base Directory rules).
  if (auto data = absolute(environment("XDG_DATA_HOME"))) return *data / "Quellmark";
  if (home) return *home / ".local/share/Quellmark";
#endif
  return unexpected(std::string("There is no folder for your presets and settings: HOME is not set."));
#endif
}

// ---- Entries, names and tags

std::string_view origin_text(Origin origin) {
  // With no default label, a compiler can warn when an Origin is added without a case here.
  switch (origin) {
    case Origin::EDITED: return "edited";
    case Origin::YOURS: return "yours";
    case Origin::FACTORY: break;
  }
  return "factory";
}

// The rule for when two names or tags count as one, used for lookup, duplicates and file names.
// The exact comparison comes first to spare lower-casing both texts when they are equal.
bool same(std::string_view a, std::string_view b) {
  return a == b || base::unicode::to_lower(a) == base::unicode::to_lower(b);
}

// The order in which read() lists entries, offered for a single pair. It lower-cases both names on
// each call; sort_by_name does that once per item.
bool name_order(std::string_view a, std::string_view b) {
  return ordered(base::unicode::to_lower(a), a, base::unicode::to_lower(b), b);
}

namespace {
constexpr std::string_view NAME_RULE = "A name is 1 to 64 characters, without / \\ : * ? \" < > |";
}  // namespace

// A name has to work as a file name on every platform, since place() turns it into "<name>.toml".
// It must already be trimmed, as a space at either end is refused.
base::expected<void, std::string> check_name(std::string_view name) {
  // Counts characters, not bytes, so 64 accented letters still fit.
  const std::size_t characters = base::unicode::length(name);
  bool fits = characters >= 1 && characters <= 64;
  // front() and back() are undefined on empty text; `fits` is already false then and stops the
  // evaluation.
  fits = fits && name.front() != ' ' && name.front() != '.' && name.back() != ' ' && name.back() != '.';
  fits = fits && name.find_first_of("/\\:*?\"<>|") == std::string_view::npos && !has_control_character(name);
  if (!fits) return unexpected(std::string(NAME_RULE));
  // In any mix of case, this name would lead to the overlay's own file, factory.toml.
  if (same(name, "factory")) return unexpected(fmt::format("{} is the library's own file", name));
  // Windows reserves these names with an extension too, so only the part before the first dot is
  // tested: "con.pad" is refused like "con".
  if (device(name.substr(0, name.find('.'))))
    return unexpected(fmt::format("{} is a name Windows keeps for a device", name));
  return {};
}

// Tells whether text is a Windows device name, ignoring case and trailing white space. "com1" and
// "NUL " are; "COM" and "COM10" are not.
bool device(std::string_view text) {
  const std::string upper = base::unicode::to_upper(base::unicode::trim_end(text));
  for (std::string_view reserved : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (upper == reserved) return true;
  }
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view rest = std::string_view(upper).substr(3);
  if (rest.size() == 1) return rest[0] >= '0' && rest[0] <= '9';
  // Windows also reserves COM and LPT followed by a superscript 1, 2 or 3. These take two bytes in
  // UTF-8, so the one-digit test above does not catch them.
  return rest == "\u00B9" || rest == "\u00B2" || rest == "\u00B3";
}

// Splits at commas, trims each piece and drops empty ones and repeats, keeping the first spelling.
// "Pad, pad,,Warm " gives "Pad" and "Warm".
base::expected<Tags, std::string> parse_tags(std::string_view text) {
  constexpr std::size_t LONGEST = 32;
  constexpr std::size_t MOST = 16;
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    // Without a further comma the count is npos minus start, which substr cuts down to the rest of
    // the text. After a trailing comma `start` equals the size, which substr allows, and the piece
    // is empty.
    const std::string_view piece = base::unicode::trim(text.substr(start, comma - start));
    if (!piece.empty()) pieces.push_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  for (const std::string_view piece : pieces) {
    if (base::unicode::length(piece) > LONGEST || has_control_character(piece)) {
      return unexpected(fmt::format("A tag is 1 to {} characters: {}", LONGEST, piece));
    }
  }
  Tags tags;
  for (const std::string_view piece : pieces) {
    if (std::none_of(tags.begin(), tags.end(), [&](const std::string& kept) { return same(kept, piece); })) {
      tags.emplace_back(piece);
    }
  }
  // Counted after repeats are removed, so twenty pieces naming ten different tags pass.
  if (tags.size() > MOST) return unexpected(fmt::format("At most {} tags", MOST));
  return tags;
}

// Keeps the entries that pass every condition, in the order given. Each search word must occur
// somewhere in the name, description or tags, as part of a word if need be, while each chosen tag
// must equal a whole tag ignoring case. An empty search or an empty tag list excludes nothing.
std::vector<Entry> matching(std::span<const Entry> entries, std::string_view search,
                            std::span<const std::string> tags, Only only) {
  std::vector<std::string> words;
  for (const std::string_view word : base::unicode::split_white_space(search))
    words.push_back(base::unicode::to_lower(word));
  std::vector<Entry> passing;
  for (const Entry& entry : entries) {
    const Sound& sound = entry.sound;
    std::string tags_text;
    for (const std::string& tag : sound.tags) tags_text += (tags_text.empty() ? "" : " ") + tag;
    // The fields are joined with spaces and the words contain none, so a word cannot match across
    // two fields.
    const std::string haystack =
        base::unicode::to_lower(fmt::format("{} {} {}", sound.name, sound.description, tags_text));
    const bool words_found = std::all_of(words.begin(), words.end(), [&](const std::string& word) {
      return haystack.find(word) != std::string::npos;
    });
    const bool tags_found = std::all_of(tags.begin(), tags.end(), [&](const std::string& chosen) {
      return std::any_of(sound.tags.begin(), sound.tags.end(),
                         [&](const std::string& tag) { return same(tag, chosen); });
    });
    if (!words_found || !tags_found) continue;
    if (only.favorites && !entry.favorite) continue;
    // `mine` keeps edited factory presets as well as the user's own. Together with `factory` it
    // leaves nothing.
    if (only.mine && entry.origin == Origin::FACTORY) continue;
    if (only.factory && entry.origin != Origin::FACTORY) continue;
    passing.push_back(entry);
  }
  return passing;
}

// Gathers each tag once, ignoring case, in the spelling met first, then sorts by the lower-cased
// form: "Pad", "bass" and "PAD" give "bass" and "Pad".
Tags tags_of(std::span<const Entry> entries) {
  Tags kept;
  std::vector<std::string> kept_lower;
  for (const Entry& entry : entries) {
    for (const std::string& tag : entry.sound.tags) {
      std::string lower = base::unicode::to_lower(tag);
      if (std::find(kept_lower.begin(), kept_lower.end(), lower) != kept_lower.end()) continue;
      kept_lower.push_back(std::move(lower));
      kept.push_back(tag);
    }
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  // `kept` and `kept_lower` grow together, so the same index in both is the same tag.
  for (std::size_t i = 0; i < kept.size(); ++i)
    keyed.emplace_back(std::move(kept_lower[i]), std::move(kept[i]));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Tags sorted;
  for (auto& [lower, tag] : keyed) sorted.push_back(std::move(tag));
  return sorted;
}

// ---- The library

struct Library::Cache {
  // A result together with the folder listing taken before it was read. It may be reused only
  // while the folder still gives an equal listing.
  struct Held {
    std::vector<Record> listing;
    Listing result;
  };
  // Guards `held`. If the mutex is poisoned the cache is bypassed and presets are read afresh, so
  // the library goes on working without it.
  base::PoisonMutex mutex;
  std::optional<Held> held;
};

// A missing folder is not an error here: the reason is kept in `folder_`, listed by read() as a
// problem and returned by lock() when a change is tried. The cache sits behind a shared pointer,
// which lets const methods replace its contents.
Library::Library(base::expected<std::filesystem::path, std::string> folder)
    : folder_(std::move(folder)), cache_(std::make_shared<Cache>()) {}

Library Library::shared() {
  return Library(shared_dir().map([](const fs::path& dir) { return dir / "Brackmoor" / "Presets"; }));
}

Library Library::at(std::filesystem::path folder) { return Library(std::move(folder)); }

// Creates the folder if needed, since the lock file lies inside it, and waits at most `lock_wait_`
// for another writer. The caller must keep the returned File until its last write is done.
base::expected<workers::seats::File, std::string> Library::lock() const {
  if (!folder_) return unexpected(folder_.error());
  std::error_code error;
  fs::create_directories(*folder_, error);
  if (error) return unexpected(fmt::format("{}: {}", text_of(*folder_), error.message()));
  const fs::path path = *folder_ / LOCK_FILE;
  auto file = workers::seats::File::open(path);
  if (!file) return unexpected(fmt::format("{}: {}", text_of(path), file.error().message()));
  if (!workers::seats::lock_within(*file, lock_wait_)) {
    return unexpected(fmt::format("{}: another writer held the presets lock for {} ms; nothing was changed.",
                                  text_of(path), lock_wait_.limit.count()));
  }
  return std::move(*file);
}

// This name is why check_name refuses "factory" and why read() passes over a file of that stem.
base::expected<std::filesystem::path, std::string> Library::overlay_file() const {
  return folder_.map([](const fs::path& folder) { return folder / "factory.toml"; });
}

// A missing overlay is an empty table, as nothing has been marked yet. Every other trouble is an
// error, which keeps change_overlay from replacing a file it could not understand.
base::expected<toml::table, std::string> Library::overlay_table() const {
  const auto file = overlay_file();
  if (!file) return unexpected(file.error());
  const auto unreadable = [&](std::string_view why) {
    return unexpected(fmt::format("{} cannot be read ({}): left as it is", text_of(*file), first_line(why)));
  };
  const auto text = base::file::read_capped(*file, MAX_FILE_BYTES);
  if (!text) {
    if (text.error().kind == base::file::ReadError::MISSING) return toml::table{};
    return unreadable(text.error().message);
  }
  auto table = base::toml_file::parse(*text);
  if (!table) return unreadable(table.error());
  // An overlay without `format` is accepted; change_overlay adds it at the next write.
  if (const toml::node* format = table->get("format")) {
    const auto* integer = format->as_integer();
    if (integer == nullptr || integer->get() != 1) return unreadable("a format this does not know");
  }
  if (const toml::node* presets = table->get("presets"); presets != nullptr && !presets->is_table()) {
    return unreadable("`presets` is not a table");
  }
  return table;
}

// Lists the folder on every call but reads the files only when that listing differs from the
// cached one, so changes made by other programs are noticed too. The listing is taken before the
// files are read: a file changed in between makes the next listing differ, which leads to a fresh
// read.
Listing Library::entries() const {
  std::vector<Record> listing = folder_ ? list_folder(*folder_) : std::vector<Record>{};
  {
    const auto guard = cache_->mutex.lock();
    if (!guard.poisoned() && cache_->held && cache_->held->listing == listing) return cache_->held->result;
  }
  Listing result = read();  // files are read without holding the lock
  {
    const auto guard = cache_->mutex.lock();
    if (!guard.poisoned()) cache_->held = Cache::Held{std::move(listing), result};
  }
  return result;
}

// Builds the full listing from the overlay, the user files and the factory presets. Trouble with
// the folder or with one file becomes a line in `problems` and the rest is still listed, so
// without a folder the factory presets remain.
Listing Library::read() const {
  Listing listing;
  std::map<std::string, FactoryState> states;
  std::vector<UserPreset> users;
  if (!folder_) {
    listing.problems.push_back(folder_.error());
  } else {
    // With an unreadable overlay no states are known, so factory presets show without marks,
    // hidden ones included.
    if (auto overlay = overlay_table()) {
      states = states_of(*overlay);
    } else {
      listing.problems.push_back(overlay.error());
    }
    for (const fs::path& path : folder_paths(*folder_)) {
      // Other files are passed over without a problem line, as they are not meant to be presets.
      if (path.extension().native() != fs::path(".toml").native()) continue;
      if (same(text_of(path.stem()), "factory")) continue;
      auto user = read_user(path);
      if (!user) {
        listing.problems.push_back(fmt::format("{}: {}", text_of(path), user.error()));
        continue;
      }
      users.push_back(std::move(*user));
    }
  }

  // A second preset of a name (ignoring case) is left out.
  std::vector<std::string> seen;
  // `users` is in path order, so the first path with a name keeps it; later ones are reported and
  // their files left alone.
  std::erase_if(users, [&](const UserPreset& user) {
    std::string lower = base::unicode::to_lower(user.sound.name);
    if (std::find(seen.begin(), seen.end(), lower) != seen.end()) {
      listing.problems.push_back(fmt::format("{}: a second preset {}", text_of(user.path), user.sound.name));
      return true;
    }
    seen.push_back(std::move(lower));
    return false;
  });

  // The factory preset each user preset stands in for.
  std::vector<const Sound*> stood_in(users.size(), nullptr);
  for (std::size_t i = 0; i < users.size(); ++i) {
    // `replaces` goes first, so an edited preset that was renamed still stands in for its
    // original. If it names no factory preset, the user preset's own name decides; if that fails
    // too, the pointer stays null and the preset is the user's own.
    if (users[i].replaces) stood_in[i] = factory_named(*users[i].replaces);
    if (stood_in[i] == nullptr) stood_in[i] = factory_named(users[i].sound.name);
  }

  for (const Sound& sound : factory()) {
    const FactoryState state = state_of(states, sound.name);
    if (state.hidden) continue;
    // A factory preset is left out while a user file stands in for it, and returns once that file
    // is gone unless it is marked hidden.
    if (std::any_of(stood_in.begin(), stood_in.end(),
                    [&](const Sound* s) { return s != nullptr && same(s->name, sound.name); })) {
      continue;
    }
    Entry entry;
    entry.sound = sound;
    entry.favorite = state.favorite;
    // The overlay's tags take the place of the factory tags as a whole; the two lists are not
    // merged.
    if (state.tags) entry.sound.tags = *state.tags;
    listing.entries.push_back(std::move(entry));
  }
  for (std::size_t i = 0; i < users.size(); ++i) {
    Entry entry;
    entry.sound = std::move(users[i].sound);
    entry.file = std::move(users[i].path);
    entry.favorite = users[i].favorite;
    if (stood_in[i] != nullptr) {
      // Takes the factory preset's own spelling, not the file's, so later overlay changes use the
      // right key.
      entry.replaces = stood_in[i]->name;
      entry.origin = Origin::EDITED;
    } else {
      entry.origin = Origin::YOURS;
    }
    listing.entries.push_back(std::move(entry));
  }
  sort_by_name(listing.entries, [](const Entry& entry) -> std::string_view { return entry.sound.name; });
  return listing;
}

// Matches ignoring case but does not trim, and goes through entries(), so it sees what the user
// would see: a hidden factory preset is not found.
std::optional<Entry> Library::find(std::string_view name) const {
  Listing listing = entries();
  for (Entry& entry : listing.entries) {
    if (same(entry.sound.name, name)) return std::move(entry);
  }
  return std::nullopt;
}

// ---- Operations

namespace {

std::string no_preset(std::string_view name) { return fmt::format("No preset {}", name); }

// `operation` with the library's lock held, or why the lock was not had.
template <typename Operation>
auto under_lock(const Library& library, Operation operation) -> decltype(operation()) {
  // `held` must stay a named variable, so that the lock lasts until the operation has returned.
  const auto held = library.lock();
  if (!held) return unexpected(held.error());
  return operation();
}

}  // namespace

// Needed after each write by this library: a rewrite that happens to leave name, size, time and
// identity as they were would otherwise pass for no change.
void Library::forget() const {
  const auto guard = cache_->mutex.lock();
  if (!guard.poisoned()) cache_->held.reset();
}

base::expected<void, std::string> Library::put(const std::filesystem::path& path,
                                             const toml::table& table) const {
  auto written = write(path, table);
  // Done even when the write failed, since the folder may have changed by then.
  forget();
  return written;
}

base::expected<void, std::string> Library::write_user(const std::filesystem::path& file, const Sound& sound,
                                                    bool favorite,
                                                    const std::optional<std::string>& replaces) const {
  return put(file, user_table(sound, favorite, replaces));
}

// For a preset that has no file yet: it must not overwrite one, and it starts out not a favorite.
base::expected<void, std::string> Library::create_user(const std::filesystem::path& file, const Sound& sound,
                                                     const std::optional<std::string>& replaces) const {
  const auto text = base::toml_file::text(user_table(sound, false, replaces));
  if (!text) return unexpected(text.error());
  const auto created = base::file::write_new(file, *text);
  forget();
  if (!created) return unexpected(created.error());
  // place() found the name free, but a program that does not take the lock may have made the file
  // since; write_new then reports false.
  if (!*created) return unexpected(fmt::format("There is already a file {}", text_of(file)));
  return {};
}

// Tells whether no entry of the folder has the candidate's file name, ignoring case, because some
// file systems treat "Pad.toml" and "pad.toml" as one file. `disregard` is the preset's present
// file, which must not block a mere change of case.
bool Library::free(const std::filesystem::path& folder, const std::filesystem::path& candidate,
                   const std::optional<std::filesystem::path>& disregard) {
  if (!candidate.has_filename()) return false;
  const std::string name = text_of(candidate.filename());
  const std::optional<fs::path> skipped = disregard ? std::optional(disregard->filename()) : std::nullopt;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path entry = it->path().filename();
    // Compared exactly, so that only the preset's own file is skipped and not a second one that
    // differs in case.
    if (skipped && entry.native() == skipped->native()) continue;
    if (same(text_of(entry), name)) return false;
  }
  return true;
}

// Picks the file a preset is to be written to, moving its present file there if it has one. With a
// file of its own, a taken target means keeping the old path; without one, it is an error. `name`
// must have passed check_name, since it goes into the path, and the caller must hold the lock.
base::expected<std::filesystem::path, std::string> Library::place(
    std::string_view name, const std::optional<std::filesystem::path>& file) const {
  if (!folder_) return unexpected(folder_.error());
  const fs::path target = *folder_ / path_of(fmt::format("{}.toml", name));
  if (file) {
    if (*file == target) return target;
    if (!free(*folder_, target, *file)) return *file;  // keeps its old file name
    std::error_code error;
    fs::rename(*file, target, error);
    // If the old file has vanished there is nothing to move, and the caller's write creates the
    // target.
    if (error && error != std::errc::no_such_file_or_directory) {
      return unexpected(fmt::format("{}: {}", text_of(target), error.message()));
    }
    forget();
    return target;
  }
  if (free(*folder_, target, std::nullopt)) return target;
  return unexpected(fmt::format("There is already a file {}", text_of(target)));
}

base::expected<void, std::string> Library::delete_file(const std::filesystem::path& file) const {
  std::error_code error;
  // fs::remove returns false without an error when the file does not exist; that is turned into an
  // error so the caller learns that nothing was deleted.
  if (!fs::remove(file, error) && !error) error = std::make_error_code(std::errc::no_such_file_or_directory);
  forget();
  if (error) return unexpected(fmt::format("{}: {}", text_of(file), error.message()));
  return {};
}

// A mark that is off is stored as a missing key, never as false, which matches how states_of reads
// it and lets tables become empty.
void set_mark(toml::table& table, std::string_view key, bool on) {
  if (on) {
    table.insert_or_assign(key, true);
  } else {
    table.erase(key);
  }
}

// Applies `change` to one preset's table of marks, creating it if needed. Clearing the last mark
// leaves an empty table behind, which restore() drops.
void change_marks(toml::table& presets, std::string_view name,
                  base::FunctionRef<void(toml::table& marks)> change) {
  std::string key(name);
  // Looks for the key as state_of does, exact first and then ignoring case, so a change lands in
  // the entry that reading uses and no second one is added beside it.
  if (!presets.contains(key)) {
    for (const auto& [existing, value] : presets) {
      if (same(existing.str(), name)) {
        key = existing.str();
        break;
      }
    }
  }
  toml::table marks;
  // A value under this key that is not a table gives way to a new one.
  if (auto* existing = presets.get_as<toml::table>(key)) marks = std::move(*existing);
  change(marks);
  presets.insert_or_assign(key, std::move(marks));
}

// Reads the overlay, lets `change` edit its `presets` and writes it back, keeping its other
// top-level keys. The caller must hold the lock, or another writer's change made in between would
// be lost.
base::expected<void, std::string> Library::change_overlay(
    base::FunctionRef<void(toml::table& presets)> change) const {
  auto document = overlay_table();
  if (!document) return unexpected(document.error());
  toml::table presets;
  if (auto* existing = document->get_as<toml::table>("presets")) presets = std::move(*existing);
  // `change` edits in place, so a copy is needed to tell whether anything changed. If not, the
  // file is left untouched.
  const toml::table before = presets;
  change(presets);
  if (presets == before) return {};
  if (!document->contains("format")) document->insert("format", 1);
  document->insert_or_assign("presets", std::move(presets));
  return put(*overlay_file(), *document);
}

// Saves values under a name, over the user preset of that name or as a new file. An existing
// preset lends its description, and also its tags when `tags` is none; an empty list clears them.
base::expected<Entry, std::string> Library::save_on(std::string_view name, Values values, Law law,
                                                  std::optional<Tags> tags,
                                                  std::optional<MeasuredCurve> curve) const {
  const std::string trimmed(base::unicode::trim(name));
  if (auto checked = check_name(trimmed); !checked) return unexpected(checked.error());
  const auto held = lock();
  if (!held) return unexpected(held.error());
  // Looked up only after the lock is held, so that no other writer can change the preset between
  // this check and the write.
  const std::optional<Entry> existing = find(trimmed);

  // An edited preset keeps the link it has. Otherwise, saving under a factory name makes the new
  // file stand in for that factory preset.
  std::optional<std::string> replaces;
  if (existing && existing->replaces) {
    replaces = existing->replaces;
  } else if (const Sound* standing = factory_named(trimmed)) {
    replaces = standing->name;
  }

  Sound sound;
  sound.name = trimmed;
  sound.values = std::move(values);
  sound.vco_frequency_law = law;
  if (existing) sound.description = existing->sound.description;
  if (tags) {
    sound.tags = std::move(*tags);
  } else if (existing) {
    sound.tags = existing->sound.tags;
  }
  // The new Sound holds no curve but the one just measured, in the slot for its quality; curves of
  // the earlier preset are not carried over.
  if (curve) (curve->lo ? sound.drive_curve_lo : sound.drive_curve) = curve->db;

  // Empty for a new preset and for a factory one, which has no file. In both cases create_user
  // makes one.
  const std::optional<fs::path> own = existing ? existing->file : std::nullopt;
  auto file = place(trimmed, own);
  if (!file) return unexpected(file.error());
  const auto written = own ? write_user(*file, sound, existing->favorite, replaces) : create_user(*file, sound, replaces);
  if (!written) return unexpected(written.error());
  // Reads the preset back from the folder, so the caller gets the entry as the library now lists
  // it, and a file that cannot be read again is reported as a failure.
  if (auto saved = find(trimmed)) return std::move(*saved);
  return unexpected(fmt::format("{} was not saved", trimmed));
}

// Gives a preset a new name and moves its file to match where the name is free. Renaming a factory
// preset writes a user file holding its full sound.
base::expected<Entry, std::string> Library::rename(std::string_view name, std::string_view new_name) const {
  const std::string trimmed(base::unicode::trim(new_name));
  if (auto checked = check_name(trimmed); !checked) return unexpected(checked.error());
  const auto held = lock();
  if (!held) return unexpected(held.error());
  const Listing listing = entries();
  const auto found = std::find_if(listing.entries.begin(), listing.entries.end(),
                                  [&](const Entry& entry) { return same(entry.sound.name, name); });
  if (found == listing.entries.end()) return unexpected(no_preset(name));
  const Entry& entry = *found;
  for (const Entry& other : listing.entries) {
    // Another preset of the new name blocks the change, but a new spelling of the same name, such
    // as "pad" to "Pad", is allowed.
    if (same(other.sound.name, trimmed) && !same(other.sound.name, entry.sound.name)) {
      return unexpected(fmt::format("There is already a preset {}", trimmed));
    }
  }

  std::optional<std::string> replaces = entry.replaces;
  // The link makes the renamed copy stand in for the original, which would otherwise be listed
  // beside it.
  if (!replaces && entry.origin == Origin::FACTORY) replaces = entry.sound.name;
  Sound sound = entry.sound;
  sound.name = trimmed;

  auto file = place(trimmed, entry.file);
  if (!file) return unexpected(file.error());
  if (auto written = write_user(*file, sound, entry.favorite, replaces); !written)
    return unexpected(written.error());
  if (auto renamed = find(trimmed)) return std::move(*renamed);
  return unexpected(fmt::format("{} was not saved", trimmed));
}

base::expected<void, std::string> Library::remove(std::string_view name) const {
  const auto held = lock();
  if (!held) return unexpected(held.error());
  const std::optional<Entry> entry = find(name);
  if (!entry) return unexpected(no_preset(name));
  // A factory preset cannot be deleted, so it is marked hidden. For an edited one the original is
  // hidden too, or it would reappear as soon as the user's file was gone.
  std::optional<std::string> hide;
  if (entry->origin == Origin::FACTORY) hide = entry->sound.name;
  if (entry->origin == Origin::EDITED) hide = entry->replaces;
  if (hide) {
    auto hidden = change_overlay([&](toml::table& presets) {
      change_marks(presets, *hide, [](toml::table& marks) { set_mark(marks, "hidden", true); });
    });
    // Hiding comes before deleting, so if the overlay cannot be written the user's file is still
    // there.
    if (!hidden) return hidden;
  }
  if (entry->file) return delete_file(*entry->file);
  return {};
}

// Deletes the user's edited version so that the factory preset shows again, and returns the
// factory name, which differs from `name` if the edit had been renamed.
base::expected<std::string, std::string> Library::revert(std::string_view name) const {
  const auto held = lock();
  if (!held) return unexpected(held.error());
  const std::optional<Entry> entry = find(name);
  if (!entry) return unexpected(no_preset(name));
  if (entry->origin != Origin::EDITED || !entry->file || !entry->replaces) {
    return unexpected(fmt::format("{} is not a factory preset edited", name));
  }
  // The hidden mark is cleared first, since the factory preset could otherwise stay out of sight
  // after the file is deleted. If this step fails, the edited preset is kept.
  auto shown = change_overlay([&](toml::table& presets) {
    change_marks(presets, *entry->replaces, [](toml::table& marks) { set_mark(marks, "hidden", false); });
  });
  if (!shown) return unexpected(shown.error());
  if (auto deleted = delete_file(*entry->file); !deleted) return unexpected(deleted.error());
  return *entry->replaces;
}

// Clears every hidden mark in the overlay and returns the names concerned, as the overlay spells
// them. Favorites and tags stay, as do user files.
base::expected<std::vector<std::string>, std::string> Library::restore() const {
  const auto held = lock();
  if (!held) return unexpected(held.error());
  std::vector<std::string> shown;
  auto changed = change_overlay([&](toml::table& presets) {
    for (auto& [key, value] : presets) {
      auto* marks = value.as_table();
      if (marks == nullptr) continue;
      const auto* hidden = marks->get_as<bool>("hidden");
      if (hidden == nullptr || !hidden->get()) continue;
      // Erases from the inner table only, so the loop over `presets` stays valid.
      marks->erase("hidden");
      shown.emplace_back(key.str());
    }
    // Entries left without marks are removed in a second pass, because erasing from `presets`
    // needs the iterator that erase returns.
    for (auto it = presets.begin(); it != presets.end();) {
      const auto* marks = it->second.as_table();
      it = marks != nullptr && marks->empty() ? presets.erase(it) : std::next(it);
    }
  });
  if (!changed) return unexpected(changed.error());
  return shown;
}

base::expected<void, std::string> Library::favorite(std::string_view name, bool on) const {
  return under_lock(*this, [&]() -> base::expected<void, std::string> {
    const std::optional<Entry> entry = find(name);
    if (!entry) return unexpected(no_preset(name));
    // An empty optional means "leave as it is", so only the favorite mark changes here.
    return mark_held(*entry, std::nullopt, on);
  });
}

base::expected<void, std::string> Library::tag(std::string_view name, Tags tags) const {
  return under_lock(*this, [&]() -> base::expected<void, std::string> {
    const std::optional<Entry> entry = find(name);
    if (!entry) return unexpected(no_preset(name));
    return mark_held(*entry, std::move(tags), std::nullopt);
  });
}

// For a caller that already has the entry: it is not looked up again, and for a user preset the
// sound in `entry` is what gets written.
base::expected<void, std::string> Library::mark(const Entry& entry, std::optional<Tags> tags,
                                              std::optional<bool> favorite) const {
  return under_lock(*this, [&] { return mark_held(entry, std::move(tags), favorite); });
}

// Does the work of favorite(), tag() and mark(); the caller must hold the lock. A preset with a
// file carries its marks in that file, which is written anew, while a factory preset has them in
// the overlay.
base::expected<void, std::string> Library::mark_held(const Entry& entry, std::optional<Tags> tags,
                                                   std::optional<bool> favorite) const {
  if (entry.file) {
    Sound sound = entry.sound;
    if (tags) sound.tags = std::move(*tags);
    return write_user(*entry.file, sound, favorite.value_or(entry.favorite), entry.replaces);
  }
  return change_overlay([&](toml::table& presets) {
    change_marks(presets, entry.sound.name, [&](toml::table& marks) {
      // An empty list is stored as well, because it hides the factory tags, whereas a missing key
      // would bring them back.
      if (tags) marks.insert_or_assign("tags", strings(*tags));
      if (favorite) set_mark(marks, "favorite", *favorite);
    });
  });
}

}  // namespace zl58_plugin::presets::library
