// The files of a skin pack, by pack path, gathered within the limits from a
// folder (the folder walk) or from an archive's entries, every file let in
// through one admission rule.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"

#include "wrenfold_skin_pack/limits.h"
#include "wrenfold_skin_pack/report.h"

namespace wrenfold_skin_pack {

// The ordered map from a pack path to that file's bytes. A pack path is
// relative to the pack's top, uses "/" between parts and names files only;
// the map is ordered by the bytes of the paths, and every traversal follows
// that order. A Files value owns its bytes.
class Files {
 public:
  using Map = std::map<std::string, std::string, std::less<>>;

  // The bytes of the file with exactly that path, or null.
  const std::string* get(std::string_view path) const;
  bool contains(std::string_view path) const { return files_.contains(path); }
  // The (path, bytes) pairs in path order.
  const Map& iter() const noexcept { return files_; }
  Map::const_iterator begin() const noexcept { return files_.begin(); }
  Map::const_iterator end() const noexcept { return files_.end(); }
  std::vector<std::string_view> paths() const;
  std::size_t size() const noexcept { return files_.size(); }
  bool empty() const noexcept { return files_.empty(); }

  // Reads the pack folder at `folder` without following any link: a
  // depth-first walk that stops at twice max_files entries or at max_files
  // files, reads no file past its kind's size limit and skips whatever
  // breaks a rule, with a finding. Gives what was read (possibly nothing).
  static Files read_dir(const std::filesystem::path& folder, const Limits& limits, Report& report);

  // Whether a file of `size` bytes may join `files` under `path`, where
  // `total` is the running total of sizes including this file. Refuses a
  // path that differs from one already in the map only in ASCII case, a
  // file above its kind's limit and a total above max_pack_bytes, adding
  // one finding; does not insert.
  static bool admit(const Files& files, std::string_view path, std::uint64_t size, std::uint64_t total,
                    const Limits& limits, Report& report);

  // The map of (path, bytes) pairs taken in the order given, each tested
  // with the path rules and the admission rule; stops at max_files files.
  static Files from_memory(std::vector<std::pair<std::string, std::string>> entries, const Limits& limits,
                           Report& report);

  bool operator==(const Files& other) const { return files_ == other.files_; }

 private:
  void insert(std::string path, std::string bytes);

  Map files_;
  std::set<std::string, std::less<>> folded_;  // the paths with A-Z turned to a-z
};

// The whole content of the file at `path`, or an error text: "cannot be
// read: {}" (with the system's text; also for a link, which is not
// followed, and for anything but a plain file) or "more than {} bytes" with
// `max`. Never reads more than max + 1 bytes and never blocks on a FIFO.
base::expected<std::string, std::string> read_at_most(const std::filesystem::path& path, std::uint64_t max);

}  // namespace wrenfold_skin_pack
