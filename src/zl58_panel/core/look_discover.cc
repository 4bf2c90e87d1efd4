// Discovery of the installed looks: the skins folder's packs opened as looks
// through a process-wide cache kept good by a hash of each pack's metadata.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <system_error>
#include <utility>

#include "base/siphash.h"
#include "base/unicode.h"
#include "wrenfold_skin_pack/archive.h"
#include "zl58_panel/core/look.h"

namespace zl58_panel::look {

// Outcomes of earlier openings, shared by the whole process and reached under its mutex. A path
// has at most one entry, because storing a new outcome first erases the old one.
Checked checked_packs;

namespace {

namespace fs = std::filesystem;
namespace pack = wrenfold_skin_pack;

// Counts openings that went past the cache. It rises before the pack is read, so refused packs
// count too.
std::atomic<std::uint64_t> OPENED{0};

// Feeds eight bytes, lowest first, whatever the machine's byte order: 258 goes in as 2, 1 and six
// zeros.
void feed_u64(base::SipHash13& hash, std::uint64_t value) {
  std::array<std::uint8_t, 8> le{};
  for (auto& b : le) {
    b = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
  hash.update(le.data(), le.size());
}

// A version part as a number: 0 for one that is not a plain decimal
// (a leading plus sign allowed) or does not fit 64 bits.
std::uint64_t version_part(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Both tests are needed: "2x" parses without an error but stops at the x, while a number past 64
  // bits gives an error.
  if (error != std::errc() || end != part.data() + part.size()) return 0;
  return value;
}

// Splits at the dots and keeps empty parts as 0: "1.10" gives {1, 10}, "1." gives {1, 0} and an
// empty version gives {0}.
std::vector<std::uint64_t> version_parts(std::string_view version) {
  std::vector<std::uint64_t> parts;
  for (;;) {
    const std::size_t dot = version.find('.');
    parts.push_back(version_part(version.substr(0, dot)));
    if (dot == std::string_view::npos) return parts;
    version.remove_prefix(dot + 1);
  }
}

// Whether a folder entry is a skin pack, judged by its own type.
bool is_pack(const fs::directory_entry& entry) {
  std::error_code error;
  // The link itself is examined, not its target, so a symbolic link is neither folder nor file
  // here and is passed over.
  const fs::file_status status = entry.symlink_status(error);
  if (error) return false;
  if (fs::is_directory(status)) return fs::is_regular_file(entry.path() / "skin.toml", error);
  if (fs::is_regular_file(status)) return pack::archive::is_pack_file(entry.path());
  return false;
}

}  // namespace

std::uint64_t packs_opened() noexcept { return OPENED.load(); }

// Vectors compare part by part as numbers, so 1.10 is above 1.9. When one is a prefix of the other
// the longer wins, so "1.0" is above "1".
bool newer(std::string_view a, std::string_view b) {
  return version_parts(a) > version_parts(b);
}

// Having a signature outweighs the version; versions decide when both looks are signed or both
// unsigned. Equal versions give false, which leaves the earlier look listed.
bool supersedes(const Look& fresh, const Look& listed) {
  if (fresh.signature.has_value() != listed.signature.has_value()) return fresh.signature.has_value();
  return newer(fresh.version, listed.version);
}

// Walks the pack from its root, hashing path, size, modification time and kind without reading
// file contents. Gives nothing when an entry cannot be examined or listed, or when there are too
// many; the caller then opens the pack without caching it.
std::optional<std::uint64_t> stamp(const fs::path& path) {
  base::SipHash13 hash;
  std::vector<fs::path> stack{path};
  std::size_t count = 0;
  while (!stack.empty()) {
    const fs::path current = std::move(stack.back());
    stack.pop_back();
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) return std::nullopt;
    // The root counts as well: exactly MAX_STAMPED entries still get a stamp, one more gives none.
    if (count == MAX_STAMPED) return std::nullopt;
    const std::string& name = current.native();
    // The length goes first so that the end of one name cannot be confused with the data after it.
    feed_u64(hash, name.size());
    hash.update(name);
    feed_u64(hash, static_cast<std::uint64_t>(info.st_size));
    feed_u64(hash, 1);  // a modification time is always given here
    feed_u64(hash, static_cast<std::uint64_t>(info.st_mtim.tv_sec));
    const auto nanos = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
    hash.update(&nanos, sizeof nanos);
    const bool folder = S_ISDIR(info.st_mode);
    const std::uint8_t kind = folder ? 1 : 0;
    hash.update(&kind, 1);
    if (folder) {
      std::error_code error;
      std::vector<fs::path> children;
      for (fs::directory_iterator it(current, error), end; !error && it != end; it.increment(error)) {
        children.push_back(it->path());
      }
      // A failed step turns the iterator into the end one and so leaves the loop quietly; a
      // half-read folder has to be caught here.
      if (error) return std::nullopt;
      // Directory order is unspecified; without sorting, an unchanged pack could get a different
      // stamp.
      std::sort(children.begin(), children.end());
      for (auto& child : children) stack.push_back(std::move(child));
    }
    ++count;
  }
  return hash.finish();
}

Outcome open_cached(const fs::path& path, std::span<const pack::signature::TrustedKey> keys, bool use_cache) {
  const std::optional<std::uint64_t> pack_stamp = use_cache ? stamp(path) : std::nullopt;
  if (pack_stamp) {
    std::lock_guard lock(checked_packs.mutex);
    for (const Checked::Entry& entry : checked_packs.entries) {
      if (entry.path == path && entry.stamp == *pack_stamp) return entry.outcome;
    }
  }
  // Reading and checking is slow: no lock is held meanwhile.
  OPENED.fetch_add(1);
  // The stamp was taken before this reading, so a pack changed meanwhile is stored under its old
  // stamp and opened again next time. Two threads may open the same pack at once; the later one
  // replaces the entry.
  Outcome outcome = Look::open_with(path, pack::Limits{}, keys);
  if (pack_stamp) {
    std::lock_guard lock(checked_packs.mutex);
    // Drops the outdated entry of this path and those of packs gone from the disk, which keeps the
    // list from growing as packs come and go.
    std::erase_if(checked_packs.entries, [&](const Checked::Entry& entry) {
      std::error_code error;
      return entry.path == path || !fs::exists(fs::status(entry.path, error));
    });
    checked_packs.entries.push_back({path, *pack_stamp, outcome});
  }
  return outcome;
}

// Collects the packs, sorts and cuts the list, then opens them in that order. Accepted looks share
// one place per id, while refusals are listed one by one. A folder that cannot be read gives an
// empty list.
std::vector<Found> discover_in(const fs::path& folder, std::span<const pack::signature::TrustedKey> keys,
                               bool use_cache) {
  std::vector<fs::path> packs;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return {};
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    if (is_pack(*it)) packs.push_back(it->path());
  }
  // Sorting comes before the cut, so which packs stay within the limit depends on their names and
  // not on the directory's order.
  std::stable_sort(packs.begin(), packs.end(),
                   [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  if (packs.size() > MAX_PACKS) packs.resize(MAX_PACKS);

  std::vector<Found> found;
  for (const fs::path& path : packs) {
    Outcome outcome = open_cached(path, keys, use_cache);
    if (!outcome) {
      found.emplace_back(Refusal{base::unicode::lossy(path.filename().native()), std::move(outcome.error())});
      continue;
    }
    // Refusals are skipped in this search. A better look overwrites the listed one where it
    // stands, so the id keeps the place of its first accepted pack.
    const auto listed = std::find_if(found.begin(), found.end(), [&](const Found& f) {
      const Look* look = std::get_if<Look>(&f);
      return look != nullptr && look->id == outcome->id;
    });
    if (listed == found.end()) {
      found.emplace_back(std::move(*outcome));
    } else if (supersedes(*outcome, std::get<Look>(*listed))) {
      *listed = std::move(*outcome);
    }
  }
  return found;
}

std::vector<Found> discover(const fs::path& folder) {
  return discover_in(folder, pack::signature::instrument_keys(), true);
}

}  // namespace zl58_panel::look
