/*
 * Collects a pack's files from a list in memory or from a folder on disk, under the same rules:
 * the path is checked, `admit` weighs the file against what is already held, and only then does
 * `insert` keep it. A refused file becomes a finding and the work goes on with the next, while
 * reaching the limit on the number of files ends it with what was gathered so far. The folder walk
 * keeps its own stack instead of recursing.
 */
#include "wrenfold_skin_pack/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "base/unicode.h"
#include "wrenfold_skin_pack/io.h"
#include "wrenfold_skin_pack/paths.h"

namespace wrenfold_skin_pack {
namespace {

// Lowers only the ASCII letters, whatever the locale, and leaves other bytes as they are:
// "Art/Face.PNG" becomes "art/face.png".
std::string fold(std::string_view path) {
  std::string folded(path);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// A folder of the walk still to be read: its name inside its open parent
// (the top folder has none and is open already), its pack path and depth.
struct Pending {
  // Shared by the waiting subfolders of one folder, so its descriptor stays open until the last of
  // them has been handled.
  std::shared_ptr<const io::Fd> parent;
  std::string name;
  std::string pack_path;
  std::uint64_t depth = 0;
};

std::string more_files(const Limits& limits) { return fmt::format("more than {} files", limits.max_files); }

}  // namespace

// The pointer leads into the map's own string, so it must not outlive this object; it is null for
// an unknown path.
const std::string* Files::get(std::string_view path) const {
  const auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

// The views point at the map's keys and are valid only as long as those entries live.
std::vector<std::string_view> Files::paths() const {
  std::vector<std::string_view> out;
  out.reserve(files_.size());
  for (const auto& [path, bytes] : files_) out.push_back(path);
  return out;
}

// Checks nothing itself, so callers ask `admit` first. The folded name has to be taken before
// `path` is moved into the map.
void Files::insert(std::string path, std::string bytes) {
  folded_.insert(fold(path));
  files_.insert_or_assign(std::move(path), std::move(bytes));
}

// `total` must already include `size`. Sizes equal to a limit pass, and nothing is stored here.
bool Files::admit(const Files& files, std::string_view path, std::uint64_t size, std::uint64_t total,
                  const Limits& limits, Report& report) {
  if (files.folded_.contains(fold(path))) {
    report.reject("path.duplicate", path, "another file's name differs from it only in case");
    return false;
  }
  if (const auto limit = paths::size_limit(limits, paths::kind(path)); size > limit) {
    report.reject("file.size", path, fmt::format("{} bytes, more than {}", size, limit));
    return false;
  }
  if (total > limits.max_pack_bytes) {
    report.reject("pack.size", path, fmt::format("the pack's files are more than {} bytes", limits.max_pack_bytes));
    return false;
  }
  return true;
}

Files Files::from_memory(std::vector<std::pair<std::string, std::string>> entries, const Limits& limits,
                         Report& report) {
  Files files;
  std::uint64_t total = 0;
  for (auto& [path, bytes] : entries) {
    if (files.size() >= limits.max_files) {
      report.reject("pack.files", std::nullopt, more_files(limits));
      break;
    }
    if (!paths::check(path, limits, report)) continue;
    // Bytes count even if `admit` then refuses the file. With a pack limit of 10, files of 6, 5
    // and 1 bytes give totals of 6, 11 and 12, so only the first is kept.
    total += bytes.size();
    if (!admit(files, path, bytes.size(), total, limits, report)) continue;
    files.insert(std::move(path), std::move(bytes));
  }
  return files;
}

Files Files::read_dir(const std::filesystem::path& folder, const Limits& limits, Report& report) {
  Files files;
  // lstat looks at a link itself, so a link to a folder is refused below as not being a folder.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    report.reject("pack.folder", std::nullopt, fmt::format("the pack cannot be read: {}", io::system_text(errno)));
    return files;
  }
  if (!S_ISDIR(info.st_mode)) {
    report.reject("pack.folder", std::nullopt, "the pack is not a folder");
    return files;
  }
  // From here on every step goes through descriptors: the top folder is
  // opened once without following a link, and each entry is looked at and
  // opened relative to its folder's descriptor, never again by its name
  // from the top.
  auto top = std::make_shared<io::Fd>(io::open_folder(AT_FDCWD, folder.c_str()));
  if (!*top) {
    // Saved at once, since later calls may overwrite errno. The path can change between lstat and
    // the opening, so ELOOP and ENOTDIR get the same finding as the check above.
    const int error = errno;
    report.reject("pack.folder", std::nullopt,
                  error == ELOOP || error == ENOTDIR
                      ? std::string("the pack is not a folder")
                      : fmt::format("the pack cannot be read: {}", io::system_text(error)));
    return files;
  }

  std::vector<Pending> stack;
  // The empty item stands for the top folder. Subfolders wait until their folder's own entries are
  // done and are then taken last first: with "a/", "b/" and "c.txt", the order is "c.txt", "b",
  // "a".
  stack.push_back(Pending{});
  std::uint64_t seen = 0;
  std::uint64_t total = 0;
  while (!stack.empty()) {
    Pending pending = std::move(stack.back());
    stack.pop_back();
    std::shared_ptr<const io::Fd> dir = top;
    if (pending.parent) dir = std::make_shared<io::Fd>(io::open_folder(pending.parent->get(), pending.name.c_str()));
    auto names = *dir ? io::list(dir->get()) : std::nullopt;
    if (!names) {
      report.reject("pack.folder", pending.pack_path, "a folder cannot be read");
      continue;
    }
    // Makes the findings, and which files fit within the limits, independent of the order in which
    // the file system lists names.
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) {
      // Counts clutter, folders and refused entries too, which bounds the whole walk: with
      // max_files at 256, the 513th name ends it.
      if (++seen > 2 * limits.max_files) {
        report.reject("pack.files", std::nullopt, more_files(limits));
        return files;
      }
      if (!base::unicode::valid(name)) {
        report.reject("path.unsafe", pending.pack_path, "a name in the pack is not Unicode");
        continue;
      }
      if (paths::ignored(name)) continue;
      const std::string path = pending.depth == 0 ? name : fmt::format("{}/{}", pending.pack_path, name);
      struct stat entry {};
      if (::fstatat(dir->get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        report.reject("pack.folder", path, "cannot be read");
        continue;
      }
      if (S_ISDIR(entry.st_mode)) {
        // A file has one part more than its folder. With max_parts at 4, a folder three deep is
        // still read, as its files have 4 parts; one four deep is refused.
        if (pending.depth + 1 >= limits.max_parts) {
          report.reject("path.depth", path, fmt::format("deeper than {} folders", limits.max_parts - 1));
        } else if (paths::check_dir(path, limits, report)) {
          stack.push_back(Pending{.parent = dir, .name = name, .pack_path = path, .depth = pending.depth + 1});
        }
        continue;
      }
      if (S_ISLNK(entry.st_mode)) {
        report.reject("path.link", path, "a link: a pack holds no links");
        continue;
      }
      if (!S_ISREG(entry.st_mode)) {
        report.reject("path.special", path, "not a plain file");
        continue;
      }
      if (files.size() >= limits.max_files) {
        report.reject("pack.files", std::nullopt, more_files(limits));
        return files;
      }
      const auto kind = paths::check(path, limits, report);
      if (!kind) continue;
      // A file whose size is already above its kind's limit is refused
      // unread; any other is read with that limit, and what was read (not
      // what the metadata said) counts towards the pack's total.
      const std::uint64_t limit = paths::size_limit(limits, kind);
      // off_t is signed, and a negative size would turn into a huge number in the cast.
      const auto size = static_cast<std::uint64_t>(std::max<off_t>(entry.st_size, 0));
      if (size > limit) {
        // Called only for its finding: the size is over the limit, so it cannot return true.
        admit(files, path, size, total + size, limits, report);
        continue;
      }
      // The limit is needed again because the file may have grown since fstatat.
      auto bytes = io::read_file(dir->get(), name.c_str(), limit);
      if (!bytes) {
        report.reject("pack.folder", path, std::move(bytes.error()));
        continue;
      }
      total += bytes->size();
      if (!admit(files, path, bytes->size(), total, limits, report)) continue;
      files.insert(path, std::move(*bytes));
    }
  }
  return files;
}

// AT_FDCWD makes a relative path start at the working directory; the error is a text.
base::expected<std::string, std::string> read_at_most(const std::filesystem::path& path, std::uint64_t max) {
  return io::read_file(AT_FDCWD, path.c_str(), max);
}

}  // namespace wrenfold_skin_pack
