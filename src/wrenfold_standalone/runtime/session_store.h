// Storing the session from the control thread: the guard that keeps a session
// file the application could not use from being overwritten, the fingerprint
// that recognises that file, and the report of each store in the published
// warning.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

#include "wrenfold_standalone/app_handle.h"
#include "wrenfold_standalone/files/config.h"
#include "wrenfold_standalone/processor.h"
#include "wrenfold_standalone/runtime/app_options.h"

namespace wrenfold_standalone::runtime {

inline constexpr std::string_view SESSION_FILE_NAME = "session.json";
inline constexpr std::string_view PRESERVED_SAME =
    "The original unreadable session is preserved. Move it aside before saving a new session.";
inline constexpr std::string_view PRESERVED_REPLACED =
    "A different file now occupies the preserved session path. Move it aside before saving a new session.";

// What the name of a session file that could not be used gets, so that it
// stays for the user and a new session can be stored.
inline constexpr std::string_view UNREADABLE_SUFFIX = ".unreadable";
// The start-up warning once such a file was moved aside: the file, why, the
// new name.
inline constexpr std::string_view SESSION_MOVED_ASIDE =
    "The session file {:?} could not be used ({}). It was moved to {:?}, and a new session is stored in its place.";
// ... and when it could not be moved: why, the reason of the move.
inline constexpr std::string_view SESSION_NOT_MOVED =
    "The session file {:?} could not be used ({}), nor moved aside ({}). No new session is stored until it is moved "
    "away.";
// One read setting out of its range: the field, the value read, the default.
inline constexpr std::string_view SESSION_OUT_OF_RANGE =
    "The session's `{}` of {} is out of range; the default {} is used.";

// No device offers more channels than this (the device layers probe no
// further), so a stored channel at or past it is none a device has.
inline constexpr std::uint16_t MAX_DEVICE_CHANNELS = 32;

// Sets each field of a `Config` read from a session file that lies outside
// what any device could take (sample rate, buffer size, channels, MIDI
// channel, number of MIDI inputs) back to its default; one warning a field.
std::vector<std::string> settle_ranges(Config& config);

// A file's length and the hash of its first bytes; compared for equality
// only, never stored.
struct FileFingerprint {
  std::uint64_t len = 0;   // as the file's metadata reports it
  std::uint64_t hash = 0;  // SipHash-1-3 (zero keys) of the count read, 8 bytes little-endian, then the bytes

  friend bool operator==(const FileFingerprint&, const FileFingerprint&) = default;
};

// The fingerprint of the file at `path` from at most its first 8 MiB; none
// when no file is there.
base::expected<std::optional<FileFingerprint>, std::string> fingerprint(const std::filesystem::path& path);

// Marks a session file that the application did not use, so that it is not
// overwritten while it stands.
struct PreservedSession {
  // None when the file was absent or could not be read.
  std::optional<FileFingerprint> fingerprint;

  // Marks the current "session.json" in `state_dir`.
  static PreservedSession capture(const std::filesystem::path& state_dir);

  friend bool operator==(const PreservedSession&, const PreservedSession&) = default;
};

// Writes "session.json" in the options' state folder with `config` and the
// session state's bytes (none: an empty state). While `preserved` holds a
// mark, refuses as long as any file stands at the path, and clears the mark
// once none does. Control thread only.
base::expected<void, std::string> store(const AppOptions& options, const SessionState* session, const Config& config,
                                      std::optional<PreservedSession>& preserved);

// A failure becomes the published warning; a success clears a warning about
// a preserved session (one that mentions "session" in any letter case and
// "preserved") and leaves any other.
void report_store(AppHandle& handle, const base::expected<void, std::string>& result);

}  // namespace wrenfold_standalone::runtime
