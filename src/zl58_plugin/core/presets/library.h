// The preset library: sounds in the preset TOML form, the factory presets
// built into the program, the user's preset files and the overlay file
// "factory.toml" with the user's marks on factory presets, merged into one
// sorted list; the naming rules; and the operations that change the library
// (save, rename, remove, revert, restore, favourite, tags).
//
// Everything here runs on the editor's window thread or the preset
// preparer's thread, never on the audio thread. Errors are texts for the
// user; nothing here throws across its interface or stops the program.
#pragma once

#include <toml++/toml.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include "base/expected.h"
#include <utility>
#include <vector>

#include "base/io/file.h"
#include "base/function_ref.h"
#include "zl58/calibration.h"
#include "zl58_plugin/core/engine/modes.h"
#include "zl58_plugin/core/workers/seats.h"

namespace zl58_plugin::presets::library {

// ---- Sounds and the preset table form

// The VCO FREQUENCY law a sound's frequency knob positions were made on
// (EVEN spreads four octaves evenly over the knob's travel, ANALOG is the
// instrument's own).
using Law = zl58::calibration::Law;

// "EVEN" or "ANALOG".
std::string_view law_text(Law law);

// AUTO GAIN corrections in dB at DRIVE 6, 12, 18 and 24 dB.
using Curve = std::array<float, 4>;

// Plain parameter values (each parameter's own unit) by parameter id.
using Values = std::vector<std::pair<std::string, double>>;

using Tags = std::vector<std::string>;

// A named sound: what one preset holds. A plain value, copied freely.
struct Sound {
  std::string name;
  std::string description;  // empty when there is none
  Tags tags;                // in the order written
  // One pair per key of the preset's `values`, in key (byte) order. A NaN
  // read from a file counts as absent and is not listed.
  Values values;
  std::optional<Curve> drive_curve;     // measured at QUALITY HI (also used for ULTRA)
  std::optional<Curve> drive_curve_lo;  // measured at QUALITY LO
  // A default sound is on EVEN, the law of the parameters' own defaults.
  Law vco_frequency_law = Law::EVEN;

  // The values as they are to be applied on an instance with this
  // CALIBRATION code (0 DRAWN, 1 MEASURED, 2 MEASURED with perfect tuning;
  // other codes count as 0) and VCO FREQUENCY law. Under a calibration and
  // another law, the two VCO FREQUENCY knobs (named or at their defaults)
  // are turned to keep their pitch, to an end stop when the instance's law
  // cannot reach it. A sound on ANALOG gets its law's defaults for knobs it
  // does not name.
  Values values_on(std::uint32_t calibration, Law law) const;

  // The AUTO GAIN curve for a QUALITY: the LO curve at LO, the HI curve at HI
  // and ULTRA, each falling back to the other; none when the sound has
  // neither.
  std::optional<Curve> curve(engine::QualityMode quality) const;

  bool operator==(const Sound&) const = default;
};

// Reads one preset table. `default_law` applies when the table has no
// `vco_frequency_law`. The first problem ends the reading with its message.
base::expected<Sound, std::string> sound_of(const toml::table& table, Law default_law);

// The table's `vco_frequency_law` ("EVEN" or "ANALOG" in any letter case),
// `default_law` when it has none.
base::expected<Law, std::string> law_of(const toml::table& table, Law default_law);

// An AUTO GAIN curve from an array of exactly four numbers that are finite as
// 32-bit floats; anything else (or no value) gives none.
std::optional<Curve> curve_of(const toml::node* value);

// The curve as a TOML array of four floats, each the 64-bit value of the
// shortest decimal that reads back as the same 32-bit float.
toml::array curve_value(const Curve& curve);

// The texts as a TOML array.
toml::array strings(std::span<const std::string> texts);

// The table of a user preset file for `sound`.
toml::table user_table(const Sound& sound, bool favorite, const std::optional<std::string>& replaces);

// Reads the factory preset text: `format` 1, the top-level law and the
// `preset` tables in order.
base::expected<std::vector<Sound>, std::string> parse_factory(std::string_view text);

// The factory presets built into the program, parsed on first use (from any
// thread) and kept for the rest of the process; empty if the built-in text
// could not be read.
std::span<const Sound> factory();

// ---- Files

// User files larger than this are not read.
inline constexpr std::uintmax_t MAX_FILE_BYTES = std::uintmax_t{1} << 20;

// Writes `table` as TOML text to `target`: into a new temporary file beside
// it, flushed to the disk, then renamed over `target`, so that the target
// only ever holds a complete old or new text. Creates missing folders.
base::expected<void, std::string> write(const std::filesystem::path& target, const toml::table& table);

using base::file::path_of;
using base::file::text_of;

// The shared data folder: QUELLMARK_SHARED when set to an absolute folder; else, on
// Linux, XDG_DATA_HOME/Quellmark or HOME/.local/share/Quellmark; on Windows
// APPDATA/Quellmark; on macOS HOME/Library/Application Support/Quellmark.
// When none of these gives an absolute folder the error says why: user
// files are then neither read nor written (never relative to the working
// folder of the host).
base::expected<std::filesystem::path, std::string> shared_dir();

// ---- Entries, names and tags

enum class Origin : std::uint8_t { FACTORY = 0, EDITED = 1, YOURS = 2 };

// "factory", "edited" or "yours".
std::string_view origin_text(Origin origin);

// A row of the library's list.
struct Entry {
  Sound sound;  // for a factory entry with the overlay's tags when it sets some
  // For an edited entry: the factory preset it stands in for, spelled as the
  // factory spells it.
  std::optional<std::string> replaces;
  std::optional<std::filesystem::path> file;  // the user file; none for a factory entry
  bool favorite = false;
  Origin origin = Origin::FACTORY;

  bool operator==(const Entry&) const = default;
};

// The overlay's marks on one factory preset.
struct FactoryState {
  std::optional<Tags> tags;  // replace the preset's own
  bool favorite = false;
  bool hidden = false;
};

// The library's list sorted by name, and the problems met reading it.
struct Listing {
  std::vector<Entry> entries;
  std::vector<std::string> problems;
};

// The three tab switches of a search.
struct Only {
  bool favorites = false;
  bool mine = false;     // edited and yours entries
  bool factory = false;  // factory entries
};

// The entries that hold every word of `search` (ignoring case, in the name,
// description and tags), carry every chosen tag and pass the switches, in
// their order.
std::vector<Entry> matching(std::span<const Entry> entries, std::string_view search,
                            std::span<const std::string> tags, Only only);

// All tags of the entries once each (ignoring case; the first spelling met
// stays), sorted ignoring case.
Tags tags_of(std::span<const Entry> entries);

// Equal after full Unicode lower-casing.
bool same(std::string_view a, std::string_view b);

// Lower-cased names first, then the names' bytes: the library's order.
bool name_order(std::string_view a, std::string_view b);

// A name as messages quote it: within double quote marks, with backslash
// escapes for quotes, backslashes and control characters.
std::string in_quotes(std::string_view text);

// The naming rules of presets (the caller trims white space first).
base::expected<void, std::string> check_name(std::string_view name);

// Whether `text` is a name Windows keeps for a device (CON, COM1, …).
bool device(std::string_view text);

// The tags in what a user typed: comma-separated, trimmed, without empty
// pieces or repeats.
base::expected<Tags, std::string> parse_tags(std::string_view text);

// An AUTO GAIN curve with the QUALITY it was measured at.
struct MeasuredCurve {
  Curve db{};
  bool lo = false;  // measured at QUALITY LO, else at HI
};

// ---- The library

// The lock file of a presets folder.
inline constexpr std::string_view LOCK_FILE = "presets.lock";

// The user's preset library in one folder. Copies share one cache of the
// last listing; a change through any copy clears it, and a change by
// another Library value or process is found through the folder's names,
// sizes and modification times. Every operation that changes the folder
// holds its lock file from what it reads to what it writes, so that
// instances in several processes change it one at a time.
class Library {
 public:
  // The library in the shared data folder's "Brackmoor/Presets"; without a
  // shared data folder, a library of the factory presets that refuses
  // every change with the reason.
  static Library shared();
  // A library on `folder`.
  static Library at(std::filesystem::path folder);

  // How long an operation waits for another process's lock on the folder
  // (tests shorten it).
  void set_lock_wait(workers::seats::LockWait wait) { lock_wait_ = std::move(wait); }
  // The folder's lock (LOCK_FILE, made with the folder when missing), held
  // until the value goes; an error when it cannot be made or another writer
  // holds it for longer than the wait.
  base::expected<workers::seats::File, std::string> lock() const;

  // The library folder, or why there is none.
  const base::expected<std::filesystem::path, std::string>& folder() const { return folder_; }

  // The merged list (factory presets, the overlay's marks, user files) and
  // the problems met. Never fails; read again only when the folder changed.
  Listing entries() const;
  // The first entry whose name is the same ignoring case.
  std::optional<Entry> find(std::string_view name) const;

  // The overlay document (empty when the file does not exist).
  base::expected<toml::table, std::string> overlay_table() const;
  // folder/"factory.toml".
  base::expected<std::filesystem::path, std::string> overlay_file() const;

  // ---- Operations, each under the folder's lock. Each stops at its first
  // failure with its message; the steps done before stay done.

  // Saves `values` under `name` (trimmed): a new file, the preset's own
  // file, or a file standing in for the factory preset of that name.
  base::expected<Entry, std::string> save_on(std::string_view name, Values values, Law law,
                                           std::optional<Tags> tags,
                                           std::optional<MeasuredCurve> curve) const;
  base::expected<Entry, std::string> rename(std::string_view name, std::string_view new_name) const;
  // Deletes a user file; hides a factory preset (an edited one's too).
  base::expected<void, std::string> remove(std::string_view name) const;
  // Deletes an edited preset's file; gives the factory name shown again.
  base::expected<std::string, std::string> revert(std::string_view name) const;
  // Shows every hidden factory preset again; gives their names.
  base::expected<std::vector<std::string>, std::string> restore() const;
  base::expected<void, std::string> favorite(std::string_view name, bool on) const;
  base::expected<void, std::string> tag(std::string_view name, Tags tags) const;
  base::expected<void, std::string> mark(const Entry& entry, std::optional<Tags> tags,
                                       std::optional<bool> favorite) const;

  // The steps the operations are made of, called with the lock held.
  base::expected<void, std::string> write_user(const std::filesystem::path& file, const Sound& sound,
                                             bool favorite, const std::optional<std::string>& replaces) const;
  // Writes a user file under a name no file has: an error when one has
  // (even one made by another process a moment before).
  base::expected<void, std::string> create_user(const std::filesystem::path& file, const Sound& sound,
                                              const std::optional<std::string>& replaces) const;
  base::expected<std::filesystem::path, std::string> place(
      std::string_view name, const std::optional<std::filesystem::path>& file) const;
  // Whether no entry of `folder` has the candidate's file name ignoring
  // case, other than one named exactly like `disregard`'s file name.
  static bool free(const std::filesystem::path& folder, const std::filesystem::path& candidate,
                   const std::optional<std::filesystem::path>& disregard);
  // Deletes a file (one already gone is an error too); clears the cache.
  base::expected<void, std::string> delete_file(const std::filesystem::path& file) const;
  void forget() const;
  // Applies `change` to the overlay's `presets` table and writes the overlay
  // back when that changed anything.
  base::expected<void, std::string> change_overlay(base::FunctionRef<void(toml::table& presets)> change) const;
  base::expected<void, std::string> put(const std::filesystem::path& path, const toml::table& table) const;

 private:
  struct Cache;

  explicit Library(base::expected<std::filesystem::path, std::string> folder);
  Listing read() const;
  // `mark` with the lock held.
  base::expected<void, std::string> mark_held(const Entry& entry, std::optional<Tags> tags,
                                            std::optional<bool> favorite) const;

  base::expected<std::filesystem::path, std::string> folder_;
  std::shared_ptr<Cache> cache_;
  workers::seats::LockWait lock_wait_;
};

// Sets `key` to the boolean true, or removes it.
void set_mark(toml::table& table, std::string_view key, bool on);

// Applies `change` to the table of one factory preset in the overlay's
// `presets` (found by its exact name, else ignoring case), made when absent.
void change_marks(toml::table& presets, std::string_view name,
                  base::FunctionRef<void(toml::table& marks)> change);

}  // namespace zl58_plugin::presets::library
