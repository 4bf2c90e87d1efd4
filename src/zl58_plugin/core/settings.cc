/*
 * Turns the user's TOML settings file into a Settings record and writes single settings back.
 * Reading runs through table() to small helpers that check one value each, so a bad value costs
 * that setting alone, and a file that cannot be read or parsed gives the defaults. Writing takes
 * the lock before it reads the table again, edits the keys of one setting and writes the whole
 * table out; there a read or parse error ends the call instead. Both directions share the same
 * name arrays, so a written name reads back as the same index.
 */
#include "zl58_plugin/core/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <system_error>
#include <utility>

#include "base/io/file.h"
#include "base/io/toml_file.h"
#include "zl58_plugin/core/midi/mod_wheel.h"
#include "zl58_plugin/core/presets/library.h"
#include "zl58_plugin/core/workers/seats.h"

namespace zl58_plugin::settings {
namespace {

namespace fs = std::filesystem;
using tl::unexpected;

// An entry's position is the number held in the record and its text is what the file holds.
// Reordering entries changes what the numbers in Settings mean.
constexpr std::array<std::string_view, 4> LETTERING = {"standard", "large", "larger", "largest"};
constexpr std::array<std::string_view, 3> MPE = {"auto", "lower", "off"};
constexpr std::array<std::string_view, 3> TIMBRE_REST = {"centre", "zero", "start"};
// The order must match Settings::PREVIOUS and Settings::NEXT, because the position here also
// indexes `preset_actions`.
constexpr std::array<std::string_view, 2> PADS = {"previous_preset", "next_preset"};

// The position of `name` in `names`, or `fallback`.
template <std::size_t N>
std::size_t index_of(const std::array<std::string_view, N>& names, std::optional<std::string_view> name,
                     std::size_t fallback) {
  if (!name) return fallback;
  const auto it = std::find(names.begin(), names.end(), *name);
  return it == names.end() ? fallback : static_cast<std::size_t>(it - names.begin());
}

// names[index], or names[fallback] for an index out of range.
template <std::size_t N>
std::string name_of(const std::array<std::string_view, N>& names, std::size_t index, std::size_t fallback) {
  return std::string(names[index < N ? index : fallback]);
}

std::optional<std::int64_t> integer(const toml::table& table, std::string_view key) {
  // value_exact converts nothing: 60.0 or '60' gives none, just as a missing key does.
  return table[key].value_exact<std::int64_t>();
}

std::optional<std::string_view> text(const toml::table& table, std::string_view key) {
  // The view points into the table's own string, so it must not outlive the table.
  return table[key].value_exact<std::string_view>();
}

// A MIDI note from 0..255, limited to `top`; `fallback` for any other integer.
std::optional<std::uint8_t> note(const toml::table& table, std::string_view key, std::int64_t top,
                                 std::uint8_t fallback) {
  const auto value = integer(table, key);
  if (!value) return std::nullopt;
  // Three outcomes: no integer gives none and the caller keeps the record's default, an integer
  // outside a byte gives `fallback`, and the rest is cut to `top`. With top 84 and fallback 41,
  // 100 gives 84 and 300 gives 41.
  if (*value < 0 || *value > 255) return fallback;
  return static_cast<std::uint8_t>(std::min(*value, top));
}

// A pad's table: "channel" 1..256 and exactly one of "note" and "cc" as
// 0..127; a binding only when it can be learned.
std::optional<presets::pads::Binding> binding_of(const toml::node_view<const toml::node> node) {
  const toml::table* pad = node.as_table();
  if (pad == nullptr) return std::nullopt;
  const auto channel = integer(*pad, "channel");
  if (!channel || *channel < 1 || *channel > 256) return std::nullopt;
  // Equal answers mean both keys or neither, so one test rejects both cases. Presence counts here,
  // whatever the value's type.
  if (pad->contains("note") == pad->contains("cc")) return std::nullopt;
  const bool is_note = pad->contains("note");
  const auto number = integer(*pad, is_note ? "note" : "cc");
  if (!number || *number < 0 || *number > 127) return std::nullopt;
  // The file counts channels from 1 and the binding from 0, so 16 becomes 15, and the largest,
  // 256, becomes 255 and still fits the byte.
  const presets::pads::Binding binding{is_note ? presets::pads::Binding::Kind::NOTE : presets::pads::Binding::Kind::CONTROLLER,
                              static_cast<std::uint8_t>(*channel - 1), static_cast<std::uint8_t>(*number)};
  if (!binding.learnable()) return std::nullopt;
  return binding;
}


}  // namespace

std::optional<PackId> PackId::make(std::string_view text) {
  if (text.empty() || text.size() > MAX) return std::nullopt;
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  };
  if (!std::all_of(text.begin(), text.end(), allowed)) return std::nullopt;
  // The defaulted comparison covers all 64 bytes, so the tail has to stay zero for equal ids to
  // compare equal.
  PackId id;
  std::copy(text.begin(), text.end(), id.bytes_.begin());
  id.length_ = static_cast<std::uint8_t>(text.size());
  return id;
}

Settings Settings::read(const fs::path& path) {
  Settings settings;
  const auto read = table(path);
  // The first test is a failure, the second a missing file. The error text is dropped here;
  // write_changed_to is the one that reports it.
  if (!read || !*read) return settings;
  const toml::table& file = **read;

  const std::pair<std::string_view, bool Settings::*> switches[] = {
      {"ultra_shutter", &Settings::ultra_shutter},
      {"ultra_note_read", &Settings::ultra_note_read},
      {"keyboard", &Settings::keyboard},
      {"agents", &Settings::agents},
      {"reverse_scroll", &Settings::reverse_scroll},
  };
  for (const auto& [key, member] : switches) {
    if (const auto value = file[key].value_exact<bool>()) settings.*member = *value;
  }
  // Assigned without a test, so the fallback 1 also serves for a missing key and must stay equal
  // to the member's default.
  settings.lettering = index_of(LETTERING, text(file, "lettering"), 1);
  if (const auto root = note(file, "keyboard_root", 84, 41)) settings.keyboard_root = *root;
  // Cut to 120 first, then rounded down to a multiple of 12: 59 / 12 is 4, which gives 48, and 200
  // gives 120.
  if (const auto root = note(file, "typing_root", 120, 48))
    settings.typing_root = static_cast<std::uint8_t>(*root / 12 * 12);
  if (const toml::table* actions = file["preset_actions"].as_table()) {
    for (std::size_t pad = 0; pad < PADS.size(); ++pad)
      settings.preset_actions[pad] = binding_of((*actions)[PADS[pad]]);
  }
  if (const auto id = text(file, "mod_wheel_source"))
    settings.mod_wheel_source = midi::mod_wheel::Source::of_id(*id).code();
  if (const auto mpe = text(file, "mpe")) settings.mpe = static_cast<std::uint8_t>(index_of(MPE, mpe, 0));
  if (const auto rest = text(file, "timbre_rest")) {
    settings.timbre_rest = static_cast<std::uint8_t>(index_of(TIMBRE_REST, rest, 0));
  }
  if (const auto pack = text(file, "skin_pack")) settings.skin_pack = PackId::make(*pack);
  return settings;
}

Settings Settings::load() {
  const auto path = file();
  return path ? read(*path) : Settings{};
}

base::expected<void, std::string> Settings::write_changed_to(const fs::path& path, Changed changed,
                                                           std::size_t pad, const LockWait& wait) const {
  // The folder comes first because the lock file lives in it too. A bare file name has an empty
  // parent, which is no folder to make.
  if (const fs::path folder = path.parent_path(); !folder.empty()) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return unexpected(fmt::format("{}: {}", base::file::text_of(folder), error.message()));
  }

  // Held until the end of the write, on every way out.
  const fs::path lock_path = lock_file(path);
  // The lock is on a file of its own because the settings file is replaced at each write, and a
  // lock on the replaced file would not stop a writer that opens the new one.
  auto lock = workers::seats::File::open(lock_path);
  if (!lock) return unexpected(fmt::format("{}: {}", base::file::text_of(lock_path), lock.error().message()));
  if (!workers::seats::lock_within(*lock, wait)) {
    return unexpected(
        fmt::format("{}: another writer held the settings lock for {} ms; the setting was not written.",
                    base::file::text_of(lock_path), wait.limit.count()));
  }

  // Must stay after the lock: a table read earlier could lack another writer's change, and writing
  // it would undo that change. A missing file becomes an empty table, while an error returns
  // before anything is written.
  auto current = table(path);
  if (!current) return unexpected(current.error());
  toml::table file = current->value_or(toml::table{});

  file.insert_or_assign("format", 1);
  switch (changed) {
    case Changed::SKIN_PACK:
      if (skin_pack) {
        file.insert_or_assign("skin_pack", std::string(skin_pack->as_str()));
      } else {
        file.erase("skin_pack");
      }
      break;
    case Changed::ULTRA_SHUTTER: file.insert_or_assign("ultra_shutter", ultra_shutter); break;
    case Changed::ULTRA_NOTE_READ: file.insert_or_assign("ultra_note_read", ultra_note_read); break;
    case Changed::LETTERING: file.insert_or_assign("lettering", name_of(LETTERING, lettering, 1)); break;
    case Changed::KEYBOARD:
      file.insert_or_assign("keyboard_root", std::int64_t{keyboard_root});
      file.insert_or_assign("typing_root", std::int64_t{typing_root});
      file.insert_or_assign("keyboard", keyboard);
      break;
    case Changed::PRESET_ACTION: {
      toml::table actions;
      // Starting from the old table keeps the other pad and any entries unknown here. A
      // "preset_actions" that is not a table is replaced by a new one.
      if (const toml::table* old = file["preset_actions"].as_table()) actions = *old;
      // For a `pad` out of range no binding changes, but the file is still written.
      if (pad < PADS.size()) {
        if (preset_actions[pad]) {
          actions.insert_or_assign(PADS[pad], pad_table(*preset_actions[pad]));
        } else {
          actions.erase(PADS[pad]);
        }
      }
      file.insert_or_assign("preset_actions", std::move(actions));
      break;
    }
    case Changed::MOD_WHEEL_SOURCE:
      file.insert_or_assign("mod_wheel_source", midi::mod_wheel::Source::of_code(mod_wheel_source).id());
      break;
    case Changed::MPE: file.insert_or_assign("mpe", name_of(MPE, mpe, 0)); break;
    case Changed::TIMBRE_REST:
      file.insert_or_assign("timbre_rest", name_of(TIMBRE_REST, timbre_rest, 0));
      break;
    case Changed::AGENTS: file.insert_or_assign("agents", agents); break;
    case Changed::REVERSE_SCROLL: file.insert_or_assign("reverse_scroll", reverse_scroll); break;
  }
  // A toml::table holds no comments or layout, so those of a hand-edited file do not survive a
  // write.
  return base::toml_file::write(path, file);
}

std::optional<fs::path> file() {
  const auto shared = presets::library::shared_dir();
  if (!shared) return std::nullopt;
  return *shared / "Brackmoor" / "settings.toml";
}

fs::path lock_file(const fs::path& path) { return fs::path(path).replace_extension("lock"); }

base::expected<std::optional<toml::table>, std::string> table(const fs::path& path) {
  auto text = base::file::read_capped(path, presets::library::MAX_FILE_BYTES);
  if (!text) {
    // A missing file is a success that holds nothing, so a writer can tell a file it may create
    // from one it must leave alone.
    if (text.error().kind == base::file::ReadError::MISSING) return std::optional<toml::table>();
    return unexpected(fmt::format("{}: {}", base::file::text_of(path), text.error().message));
  }
  auto parsed = base::toml_file::parse(*text);
  if (!parsed) return unexpected(fmt::format("{}: {}", base::file::text_of(path), parsed.error()));
  return std::optional<toml::table>(std::move(*parsed));
}

toml::table pad_table(const presets::pads::Binding& binding) {
  toml::table table;
  table.insert_or_assign("channel", std::int64_t{binding.channel} + 1);
  table.insert_or_assign(binding.kind == presets::pads::Binding::Kind::NOTE ? "note" : "cc",
                         std::int64_t{binding.number});
  return table;
}

}  // namespace zl58_plugin::settings
