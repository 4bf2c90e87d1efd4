// The user's settings that are not part of an instance's saved state, in one
// TOML file per user ("settings.toml" in the product's folder of the shared
// data folder), shared by every instance and the standalone application.
//
// The file is read whole and tolerantly: a key that is missing or does not
// read falls back to its default alone. It is written one setting at a time
// under a lock file: the writer reads the file again, replaces only the keys
// of the setting that changed and renames a new file into place, so that two
// instances changing different settings keep both changes, keys this version
// does not know survive, and a reader sees the old or the new file whole.
#pragma once

#include <toml++/toml.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include "base/expected.h"

#include "zl58_plugin/core/presets/pads.h"
#include "zl58_plugin/core/workers/seats.h"

namespace zl58_plugin::settings {

// A skin pack's id: 1 to 64 characters, each a lower-case ASCII letter, a
// digit, '-', '.' or '_'.
class PackId {
 public:
  static constexpr std::size_t MAX = 64;

  // None when the text breaks the rule.
  static std::optional<PackId> make(std::string_view text);
  std::string_view as_str() const { return {bytes_.data(), length_}; }

  bool operator==(const PackId&) const = default;

 private:
  PackId() = default;
  std::array<char, MAX> bytes_{};  // unused bytes stay zero
  std::uint8_t length_ = 0;
};

// Which setting a write changes, and so which keys it writes.
enum class Changed : std::uint8_t {
  SKIN_PACK = 0,         // "skin_pack" (removed when none)
  ULTRA_SHUTTER = 1,     // "ultra_shutter"
  ULTRA_NOTE_READ = 2,   // "ultra_note_read"
  LETTERING = 3,         // "lettering"
  KEYBOARD = 4,          // "keyboard_root", "typing_root", "keyboard"
  PRESET_ACTION = 5,     // one pad's entry of "preset_actions"
  MOD_WHEEL_SOURCE = 6,  // "mod_wheel_source"
  MPE = 7,               // "mpe"
  TIMBRE_REST = 8,       // "timbre_rest"
  AGENTS = 9,            // "agents"
  REVERSE_SCROLL = 10,   // "reverse_scroll"
};

// How long a writer waits for another writer's lock on the settings file.
using LockWait = workers::seats::LockWait;

// The settings record; the defaults are those of a missing file.
struct Settings {
  static constexpr std::size_t PREVIOUS = 0;  // pad indices of `preset_actions`
  static constexpr std::size_t NEXT = 1;

  std::size_t lettering = 1;                                     // 0 standard, 1 large, 2 larger, 3 largest
  std::array<std::optional<presets::pads::Binding>, 2> preset_actions{};  // previous preset, next preset
  std::uint8_t keyboard_root = 41;                               // MIDI note, at most 84
  std::uint8_t typing_root = 48;                                 // MIDI note, a multiple of 12, at most 120
  std::uint8_t mod_wheel_source = 1;  // a controller number, 128 channel, 129 polyphonic aftertouch
  std::uint8_t mpe = 0;               // 0 auto, 1 lower, 2 off
  std::uint8_t timbre_rest = 0;       // 0 centre, 1 zero, 2 start
  std::optional<PackId> skin_pack;
  bool ultra_shutter = true;     // QUALITY's indicator is shown
  bool ultra_note_read = false;  // the one-time note about ULTRA has been seen
  bool keyboard = false;         // the on-screen keyboard is shown
  bool agents = false;           // agents may operate the instance
  bool reverse_scroll = false;   // knob scrolling reversed

  // The settings in the file at `path`. A missing, unreadable or invalid
  // file gives the defaults; a key that does not read keeps its default.
  static Settings read(const std::filesystem::path& path);
  // `read` of `file()`; the defaults when there is no shared folder.
  static Settings load();

  // Writes the keys of one setting from this record into the file at
  // `path` (`pad` says which pad for PRESET_ACTION) and leaves every other
  // key as the file has it. Fails, writing nothing, when the folder cannot
  // be made, the lock cannot be had within the wait, or the file cannot be
  // read or parsed (a hand-edited file with an error is never overwritten);
  // or when the new file cannot be written. The error is a text for the log.
  base::expected<void, std::string> write_changed_to(const std::filesystem::path& path, Changed changed,
                                                   std::size_t pad, const LockWait& wait = {}) const;

  bool operator==(const Settings&) const = default;
};

// The settings file's path: the shared data folder, "Brackmoor",
// "settings.toml". None when there is no shared folder.
std::optional<std::filesystem::path> file();

// The lock file beside a settings file: the same path with the extension
// "lock".
std::filesystem::path lock_file(const std::filesystem::path& path);

// The file as a TOML table; none when it does not exist; the error is
// "<path>: <the system's or the parser's message>".
base::expected<std::optional<toml::table>, std::string> table(const std::filesystem::path& path);

// One pad binding's table: "channel" (counted from 1), then "note" or "cc".
toml::table pad_table(const presets::pads::Binding& binding);

}  // namespace zl58_plugin::settings
