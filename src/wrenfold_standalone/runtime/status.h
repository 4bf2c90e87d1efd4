// The runtime's voice inside the control thread: the published phase and
// error, and the one warning line that device and MIDI trouble share.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wrenfold_standalone/app_handle.h"
#include "wrenfold_standalone/snapshot.h"

namespace wrenfold_standalone::runtime {

// MIDI ports could not be listed (the library's text in place of {}), with
// no inputs listed before, or with some, which stay.
inline constexpr std::string_view MIDI_UNLISTED = "MIDI inputs could not be listed ({}). Press REFRESH to try again.";
inline constexpr std::string_view MIDI_UNLISTED_KEPT =
    "MIDI inputs could not be listed ({}). The inputs listed before stay; press REFRESH to try again.";

// Publishes `phase` and `error` (none drops the previous text); the warning
// stays as it is.
void set_status(AppHandle& handle, Phase phase, std::optional<std::string> error);

// The inventory warnings: MIDI port count, MIDI connection errors and audio
// devices that did not answer, combined into the snapshot's warning unless
// that warning belongs to someone else (the session file, the microphone,
// an apply). Control thread only.
class InventoryWarnings {
 public:
  // The connection errors joined with one space; none for no error.
  void connections(std::span<const std::string> errors);
  // "<name> isn't responding." or "<a>, <b> and <c> aren't responding.".
  void unresponsive(std::span<const std::string> names);
  // Warns once when the MIDI ports go from some to none; any port clears it.
  void inventory(std::size_t count, std::size_t previous);
  // Writes the combined text into `snapshot` (locked by the caller) when the
  // warning shown is none or the one published here before.
  void publish(Snapshot& snapshot);

  // What publish last wrote into the warning.
  const std::optional<std::string>& published() const { return published_; }

 private:
  std::optional<std::string> inventory_;
  std::optional<std::string> connections_;
  std::optional<std::string> unresponsive_;
  std::optional<std::string> published_;
};

}  // namespace wrenfold_standalone::runtime
