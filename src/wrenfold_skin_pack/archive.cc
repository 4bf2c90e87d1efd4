/*
 * Turns the bytes of a ZIP skin pack into a Files, writing what is wrong with it to the caller's
 * Report. read_file loads the pack and hands its bytes to read, which limits the entry count
 * before libzip opens them, finds a shared top folder in a first pass over the names, and checks
 * and unpacks the entries in a second. A bad entry is reported and skipped, so the ones after it
 * are still looked at. Too many entries, or too many unpacked bytes in total, end the reading with
 * an empty result.
 */
#include "wrenfold_skin_pack/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/unicode.h"
#include "wrenfold_skin_pack/io.h"
#include "wrenfold_skin_pack/paths.h"

namespace wrenfold_skin_pack::archive {
namespace {

constexpr std::size_t END_SIZE = 22;         // the end of central directory record
constexpr std::size_t LOCATOR_SIZE = 20;     // the ZIP64 end record's locator
constexpr std::size_t END64_SIZE = 56;       // the ZIP64 end record
// The comment's length is a 16-bit field, which bounds how far before the end of the archive the
// end record can start.
constexpr std::size_t MAX_COMMENT_SIZE = 65'535;
constexpr std::uint32_t END_MAGIC = 0x06054b50;
constexpr std::uint32_t LOCATOR_MAGIC = 0x07064b50;
constexpr std::uint32_t END64_MAGIC = 0x06064b50;

// Takes the highest byte first, so the bytes 50 4b 05 06 give 0x06054b50. Nothing is checked here:
// the caller must keep at + width within the bytes, and a width above 8 would lose the upper ones.
std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The largest entry count declared by any end record in the archive's last
// 64 KiB and a little more (where ZIP readers look for it), by the record
// itself or by the ZIP64 end record its locator points to. The ZIP reader
// builds its whole central directory from such a count as it opens the
// archive, so a count is refused before the reader sees the bytes; every
// candidate record counts, whichever of them the reader would take.
std::uint64_t declared_entries(std::string_view bytes) {
  // Also keeps the subtraction of END_SIZE in the loop below from wrapping around.
  if (bytes.size() < END_SIZE) return 0;
  const std::size_t window = MAX_COMMENT_SIZE + END_SIZE + LOCATOR_SIZE;
  const std::size_t first = bytes.size() > window ? bytes.size() - window : 0;
  std::uint64_t most = 0;
  // Walks back from the last place where a whole record fits. The decrement inside the test lets
  // an unsigned index reach 0: with exactly 22 bytes, at starts as 1 and the body runs once, for
  // offset 0.
  for (std::size_t at = bytes.size() - END_SIZE + 1; at-- > first;) {
    if (little_endian(bytes, at, 4) != END_MAGIC) continue;
    // The record holds two counts, the entries on this disk and the entries in total; the larger
    // one counts.
    most = std::max({most, little_endian(bytes, at + 8, 2), little_endian(bytes, at + 10, 2)});
    // Without a locator right before it, the record has no ZIP64 counts to add; its own are
    // already in most.
    if (at < LOCATOR_SIZE || little_endian(bytes, at - LOCATOR_SIZE, 4) != LOCATOR_MAGIC) continue;
    const std::uint64_t end64 = little_endian(bytes, at - LOCATOR_SIZE + 8, 8);
    if (end64 > bytes.size() - END64_SIZE || little_endian(bytes, end64, 4) != END64_MAGIC) continue;
    most = std::max({most, little_endian(bytes, end64 + 24, 8), little_endian(bytes, end64 + 32, 8)});
  }
  return most;
}

// Used only for the message about a refused method, so stored and deflated need no name here.
std::string method_name(std::int32_t method) {
  switch (method) {
    case 9:
      return "Deflate64 (method 9)";
    case 12:
      return "bzip2 (method 12)";
    case 14:
      return "LZMA (method 14)";
    case 93:
      return "Zstandard (method 93)";
    case 95:
      return "XZ (method 95)";
    default:
      return fmt::format("method {}", method);
  }
}

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using Entry = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

// Up to `cap` bytes of an entry's unpacked data, or the ZIP reader's error.
base::expected<std::string, std::string> unpack(zip_t* zip, zip_uint64_t index, std::uint64_t cap) {
  const Entry entry(zip_fopen_index(zip, index, 0), &zip_fclose);
  if (!entry) return tl::unexpected(std::string(zip_strerror(zip)));
  return io::read_capped(cap, 65'536, [&](char* data, std::size_t size) -> base::expected<std::size_t, std::string> {
    const zip_int64_t got = zip_fread(entry.get(), data, size);
    // A failed read leaves its error in the open entry, while a failed open above leaves it in the
    // archive.
    if (got < 0) return tl::unexpected(std::string(zip_file_strerror(entry.get())));
    return static_cast<std::size_t>(got);
  });
}

// The Unix file mode of an entry made on Unix, else 0.
std::uint32_t unix_mode(zip_t* zip, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) != 0) return 0;
  // The mode is the upper half of the attributes: 0x81a40000 gives 0100644, a plain file.
  return system == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
}

// 0120000 is the file type of a symbolic link. Under this mask a plain file (0100644) leaves
// 0100000 and a directory (0040755) leaves 0, so neither matches.
bool is_link(std::uint32_t mode) { return (mode & 0120000u) == 0120000u; }

}  // namespace

// The extension must match in lower case and something must stand before its dot: "noir.qmskin"
// passes, ".qmskin" and "noir.QMSKIN" do not.
bool is_pack_file(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  return base::unicode::valid(extension) && extension == "qmskin";
}

// The last part of the name is put to paths::ignored, and each part is compared with "__MACOSX",
// so "__MACOSX/noir/a.png" is metadata because of its first part.
bool metadata(std::string_view name) {
  while (name.ends_with('/')) name.remove_suffix(1);
  const auto slash = name.rfind('/');
  if (paths::ignored(slash == std::string_view::npos ? name : name.substr(slash + 1))) return true;
  for (std::string_view rest = name;;) {
    const auto end = rest.find('/');
    if (rest.substr(0, end) == "__MACOSX") return true;
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end + 1);
  }
}

// The folder that holds the whole pack, with its slash: "noir/skin.toml" and "noir/a.png" give
// "noir/". A skin.toml at the top means there is no such folder to remove.
std::optional<std::string> common_folder(const std::vector<std::string_view>& names) {
  if (names.empty()) return std::nullopt;
  if (std::find(names.begin(), names.end(), "skin.toml") != names.end()) return std::nullopt;
  const std::string_view candidate = names.front().substr(0, names.front().find('/'));
  // The candidate is only a guess, so complaints about it go to a report that is thrown away.
  Report ignored;
  if (!paths::check_dir(candidate, Limits{}, ignored)) return std::nullopt;
  // The slash belongs to the prefix, so that "noir2/a.png" does not count as lying in "noir".
  std::string prefix = fmt::format("{}/", candidate);
  const bool all = std::all_of(names.begin(), names.end(), [&](std::string_view name) {
    return name.starts_with(prefix) || name == candidate;
  });
  if (!all) return std::nullopt;
  return prefix;
}

Files read_file(const std::filesystem::path& path, const Limits& limits, Report& report) {
  struct stat info {};
  // lstat does not follow a link, so a link to a pack is refused below as not a plain file.
  if (::lstat(path.c_str(), &info) != 0) {
    report.reject("pack.file", std::nullopt, fmt::format("the pack file cannot be read: {}", io::system_text(errno)));
    return {};
  }
  if (!S_ISREG(info.st_mode)) {
    report.reject("pack.file", std::nullopt, "the pack file is not a plain file");
    return {};
  }
  // Opened again without following a link and read only when the
  // descriptor is a plain file: a name swapped since it was looked at
  // gives an error here, not another file's content or a wait.
  auto bytes = io::read_file(AT_FDCWD, path.c_str(), limits.max_pack_bytes);
  if (!bytes) {
    report.reject("pack.size", std::nullopt, fmt::format("the pack file: {}", bytes.error()));
    return {};
  }
  return read(*bytes, limits, report);
}

Files read(std::string_view bytes, const Limits& limits, Report& report) {
  // Directories and metadata are entries too, though they are not kept as files, so the bound on
  // entries is twice the one on files.
  const std::uint64_t most = 2 * limits.max_files;
  if (const auto declared = declared_entries(bytes); declared > most) {
    report.reject("pack.files", std::nullopt, fmt::format("{} entries, more than a pack may hold", declared));
    return {};
  }
  zip_error_t error;
  zip_error_init(&error);
  // The ZIP reader takes no bytes at all for a new, empty archive; a pack
  // file is at least an end record.
  if (bytes.size() < END_SIZE) zip_error_set(&error, ZIP_ER_NOZIP, 0);
  // The source refers to the bytes without copying or freeing them, so they must outlive zip.
  zip_source_t* source =
      bytes.size() < END_SIZE ? nullptr : zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  Archive zip(source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &error), &zip_discard);
  if (!zip) {
    // A successful open takes over the source; after a failed one it must be freed here. The
    // message is made before zip_error_fini, which may free its text.
    if (source != nullptr) zip_source_free(source);
    report.reject("archive.format", std::nullopt, fmt::format("not a pack file (ZIP): {}", zip_error_strerror(&error)));
    zip_error_fini(&error);
    return {};
  }
  zip_error_fini(&error);

  // libzip gives a negative count on error, which would become a huge number once unsigned.
  const auto count = static_cast<std::uint64_t>(std::max<zip_int64_t>(zip_get_num_entries(zip.get(), 0), 0));
  if (count > most) {
    report.reject("pack.files", std::nullopt, fmt::format("{} entries, more than a pack may hold", count));
    return {};
  }

  // Metadata is left out, so a "__MACOSX" folder beside the pack's own does not hide the common
  // folder. The views point to names that zip owns.
  std::vector<std::string_view> names;
  for (zip_uint64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip.get(), i, ZIP_FL_ENC_RAW);
    if (name != nullptr && !metadata(name)) names.emplace_back(name);
  }
  const auto prefix = common_folder(names);

  std::vector<std::pair<std::string, std::string>> kept;
  // std::less<> lets contains take a string_view without building a string.
  std::set<std::string, std::less<>> kept_names;
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Raw names, as in the first pass: a converted name might no longer start with the prefix, and
    // the UTF-8 check below is meant for the archive's own bytes.
    if (zip_stat_index(zip.get(), i, ZIP_FL_ENC_RAW, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0) {
      report.reject("archive.entry", std::nullopt, fmt::format("an entry cannot be read: {}", zip_strerror(zip.get())));
      continue;
    }
    std::string_view name = stat.name;
    if (!base::unicode::valid(name)) {
      report.reject("path.unsafe", std::nullopt, "an entry's name is not UTF-8");
      continue;
    }
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
      report.reject("archive.encrypted", name, "an encrypted entry");
      continue;
    }
    if (is_link(unix_mode(zip.get(), i))) {
      report.reject("path.link", name, "a link: a pack holds no links");
      continue;
    }
    const bool directory = name.ends_with('/') || name.ends_with('\\');
    // From here on the name is relative to the pack's root; the reports above give it as the
    // archive does.
    if (prefix && name.starts_with(*prefix)) name.remove_prefix(prefix->size());
    if (metadata(name)) continue;
    if (directory) {
      while (name.ends_with('/')) name.remove_suffix(1);
      // The common folder's own entry is empty once the prefix is gone, and needs no check.
      if (!name.empty()) paths::check_dir(name, limits, report);
      continue;
    }
    const auto kind = paths::check(name, limits, report);
    if (!kind) continue;
    if (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE) {
      report.reject("archive.method", name,
                    fmt::format("compressed as {}: a pack file is stored or deflated", method_name(stat.comp_method)));
      continue;
    }
    const std::uint64_t limit = paths::size_limit(limits, kind);
    // One byte more than allowed tells a file of exactly the limit from a longer one, without
    // unpacking the rest and without relying on the size the archive states.
    auto data = unpack(zip.get(), i, limit + 1);
    if (!data) {
      report.reject("archive.entry", name, fmt::format("cannot be unpacked: {}", data.error()));
      continue;
    }
    if (data->size() > limit) {
      report.reject("file.size", name, fmt::format("more than {} bytes unpacked", limit));
      continue;
    }
    // Added before the duplicate check, so repeated names also use up the total.
    total += data->size();
    if (total > limits.max_pack_bytes) {
      report.reject("pack.size", std::nullopt, fmt::format("more than {} bytes unpacked", limits.max_pack_bytes));
      return {};
    }
    if (kept_names.contains(name)) {
      report.reject("path.duplicate", name, "the same name twice");
      continue;
    }
    kept_names.emplace(name);
    kept.emplace_back(std::string(name), std::move(*data));
  }
  return Files::from_memory(std::move(kept), limits, report);
}

}  // namespace wrenfold_skin_pack::archive
