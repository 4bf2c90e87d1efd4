/*
 * Keeps the folder in which running instances announce themselves, one JSON record and one Unix
 * socket per instance id. dir picks the folder, ensure creates it and makes it private, and
 * publish writes a record through a temporary file and a rename. Readers go through Folder, which
 * opens only for a folder that passes the privacy check; records_in then filters and sorts what it
 * holds, and live also connects to each socket, deleting the files of instances that are gone. The
 * two platform branches define the same set of helpers, and the shared code after them compiles
 * against either, so their signatures must stay alike.
 */
#include "zl58_plugin/core/agent/discovery.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/io/json.h"
#include "base/unicode.h"
#include "zl58_plugin/core/agent/socket.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <afunix.h>
#include <fstream>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zl58_plugin::agent::discovery {
namespace {

namespace fs = std::filesystem;

// Takes an errno value: the generic category maps POSIX error numbers to their text.
std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Paths go into messages and are compared with record endpoints in this form, so both sides of
// such a comparison must pass through it.
std::string path_text(const fs::path& path) { return base::unicode::lossy(path.string()); }

// The instance ids that name files here: a kind of lower-case ASCII letters,
// "-" and a process id of 1 to 10 digits. Nothing else may steer a path.
bool is_instance_id(std::string_view id) {
  // Splits at the last dash. "standalone-4242" gives "standalone" and "4242"; "my-kind-7" gives
  // the kind "my-kind", which fails because a dash is not a lower-case letter. Slashes and dots
  // fail the same test, so an accepted id cannot leave the folder it is joined to.
  const auto dash = id.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return false;
  const auto kind = id.substr(0, dash);
  const auto number = id.substr(dash + 1);
  return std::all_of(kind.begin(), kind.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
         !number.empty() && number.size() <= 10 &&
         std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string record_name(std::string_view id) { return fmt::format("{}.json", id); }
std::string socket_name(std::string_view id) { return fmt::format("{}.sock", id); }

// All or nothing: seven members must be present with the right type, or there is no record.
// Members beyond these are ignored, which lets a record carry more without becoming unreadable
// here.
std::optional<Record> parse_record(std::string_view text) {
  // Duplicate keys are refused, so a record cannot hold two values for one member and be read
  // differently by different parsers.
  const auto parsed = base::json::parse(text, {.unique_keys = true});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& object = *parsed;
  // A missing member and one that is not a string come out the same, as none.
  const auto text_member = [&](const char* key) -> std::optional<std::string> {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
  };
  const auto number_member = [&](const char* key, std::uint64_t max) -> std::optional<std::uint64_t> {
    const auto member = object.find(key);
    if (member == object.end()) return std::nullopt;
    const auto number = base::json::unsigned_of(*member, max, "");
    return number ? std::optional(*number) : std::nullopt;
  };
  // The strings are left non-const so that they can be moved into the record below. The limit
  // given for pid, UINT32_MAX, is what the later narrowing cast relies on.
  auto id = text_member("id");
  const auto pid = number_member("pid", UINT32_MAX);
  auto kind = text_member("kind");
  auto version = text_member("version");
  const auto protocol = number_member("protocol", UINT64_MAX);
  auto endpoint = text_member("endpoint");
  const auto started = number_member("started", UINT64_MAX);
  if (!id || !pid || !kind || !version || !protocol || !endpoint || !started) return std::nullopt;
  return Record{.id = std::move(*id),
                .pid = static_cast<std::uint32_t>(*pid),
                .kind = std::move(*kind),
                .version = std::move(*version),
                .protocol = *protocol,
                .endpoint = std::move(*endpoint),
                .started = *started};
}

// What a connection attempt says of an instance.
enum class Probe : std::uint8_t {
  LISTENING,
  FOREIGN,  // listening, as another user
  GONE,     // no socket file, or nobody listens on it
  UNKNOWN,  // any other failure: the instance may well be there
};

#if defined(_WIN32)

// Windows has no modes to check: the folder is trusted when it is a real
// folder (not a link).
bool private_folder(const fs::path& folder) {
  // symlink_status looks at the entry itself, so a link that leads to a folder does not count as
  // one.
  std::error_code error;
  const auto status = fs::symlink_status(folder, error);
  return !error && fs::is_directory(status);
}

base::expected<void, std::string> make_private(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return tl::unexpected(fmt::format("{}: {}", path_text(folder), error.message()));
  return {};
}

// An empty path means that there is no such folder; dir does not use its runtime argument on this
// platform.
fs::path runtime_folder() { return {}; }

// Holds the path, where the other branch holds a descriptor, and offers the same open, names, read
// and remove.
class Folder {
 public:
  static std::optional<Folder> open(const fs::path& folder) {
    if (!private_folder(folder)) return std::nullopt;
    return Folder(folder);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> names;
    std::error_code error;
    // Both the construction and the increment report through the error code, so a listing that
    // fails part way ends with the names found so far instead of throwing.
    for (fs::directory_iterator it(path_, error), end; !error && it != end; it.increment(error))
      names.push_back(it->path().filename().string());
    return names;
  }

  std::optional<std::string> read(const std::string& name) const {
    const auto file = path_ / name;
    std::error_code error;
    const auto status = fs::symlink_status(file, error);
    if (error || !fs::is_regular_file(status)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    // One byte more than the limit: if that byte gets filled, the file is too big, and no separate
    // size query is needed.
    std::string text(MAX_RECORD_BYTES + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the stream's end and fail bits, which is the normal case
    // here; only the bad bit is taken as a read error.
    if (in.bad() || static_cast<std::size_t>(in.gcount()) > MAX_RECORD_BYTES) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
  }

  void remove(std::string_view id) const {
    std::error_code ignored;
    fs::remove(path_ / record_name(id), ignored);
    fs::remove(path_ / socket_name(id), ignored);
  }

 private:
  explicit Folder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

Probe probe(const fs::path& endpoint) {
  // A function-local static, so Winsock is started once, on the first probe, and the outcome is
  // remembered. If it failed, every later probe answers UNKNOWN and no record is deleted on its
  // account.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return Probe::UNKNOWN;
  std::error_code missing;
  // A missing socket file is settled before any connection attempt, so GONE here does not depend
  // on which error connect would give for it.
  if (fs::symlink_status(endpoint, missing).type() == fs::file_type::not_found) return Probe::GONE;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = endpoint.string();
  // The path must leave room for a terminating zero, which the zeroed address already supplies. A
  // path that does not fit says nothing about the instance, hence UNKNOWN.
  if (path.empty() || path.size() >= sizeof address.sun_path) return Probe::UNKNOWN;
  std::memcpy(address.sun_path, path.data(), path.size());
  const SOCKET s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return Probe::UNKNOWN;
  u_long nonblocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonblocking);
  const int result = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Taken before closesocket, which may overwrite the thread's last error.
  const int error = result == 0 ? 0 : ::WSAGetLastError();
  ::closesocket(s);
  if (result == 0) return Probe::LISTENING;
  return error == WSAECONNREFUSED ? Probe::GONE : Probe::UNKNOWN;
}

base::expected<void, std::string> write_new(const fs::path& temporary, const std::string& text) {
  std::error_code ignored;
  fs::remove(temporary, ignored);
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out << text;
  out.flush();
  if (!out) return tl::unexpected(fmt::format("{}: {}", path_text(temporary), system_text(errno)));
  return {};
}

#else

// A descriptor closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Swapping hands the old descriptor to `other`, whose destructor closes it, so nothing leaks and
  // self-assignment does no harm.
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Gives up ownership without closing; the caller must see that the descriptor is closed.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The folder itself, never a link in its place.
Descriptor open_folder(const fs::path& folder) {
  return Descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The mask 077 covers all group and other bits: 0700 passes, while 0750 leaves 050 and fails. The
// owner is compared with the effective user, the one the process creates files as.
bool private_of_ours(const struct stat& info) {
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The checks run on the opened descriptor, so they describe the very folder that was opened even
// if the path is changed in between.
bool private_folder(const fs::path& folder) {
  const Descriptor fd = open_folder(folder);
  struct stat info {};
  return fd.get() >= 0 && ::fstat(fd.get(), &info) == 0 && private_of_ours(info);
}

// Makes `folder` and each missing parent with mode 0700; 0 or the error.
int make_folders(const fs::path& folder) {
  // Builds the path one part at a time: for /run/user/1000/zl-58 it skips the root, then tries
  // /run, /run/user and so on.
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    // EEXIST is the usual answer for parents already there. It is also given for a file of that
    // name, which the next mkdir or the caller's own checks then report.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

base::expected<void, std::string> make_private(const fs::path& folder) {
  const std::string name = path_text(folder);
  const auto failed = [&](int error) { return tl::unexpected(fmt::format("{}: {}", name, system_text(error))); };
  const auto not_a_folder = [&] { return tl::unexpected(fmt::format("{} is not a folder", name)); };
  struct stat info {};
  // stat follows links, so an existing folder skips the creation. Any failure, not just a missing
  // folder, goes on to make_folders, whose mkdir error is then the one reported.
  if (::stat(folder.c_str(), &info) != 0) {
    if (const int error = make_folders(folder); error != 0) return failed(error);
  }
  // lstat now looks at the last path component itself, so a link to a folder is refused even
  // though the stat above accepted it.
  if (::lstat(folder.c_str(), &info) != 0) return failed(errno);
  if (!S_ISDIR(info.st_mode)) return not_a_folder();
  // Everything from here on goes through the descriptor, so a folder swapped
  // for a link after the look above is refused, not changed.
  const Descriptor fd = open_folder(folder);
  // Opening a link with these flags may fail as ELOOP or as ENOTDIR, depending on which is noticed
  // first; both mean that no real folder is there.
  if (fd.get() < 0) return errno == ELOOP || errno == ENOTDIR ? not_a_folder() : failed(errno);
  if (::fstat(fd.get(), &info) != 0) return failed(errno);
  if (!S_ISDIR(info.st_mode)) return not_a_folder();
  // Ownership is checked before the mode, so another user's folder gets its own message rather
  // than a failed fchmod.
  if (info.st_uid != ::geteuid()) return tl::unexpected(fmt::format("{} belongs to another user", name));
  // An existing folder that is too open is narrowed instead of refused: 0755 leaves 055 under the
  // mask and is changed to 0700. One that is already private is not touched.
  if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
    return tl::unexpected(
        fmt::format("{}; may be entered by other users and cannot be made private: {}", name, system_text(errno)));
  }
  return {};
}

// The per-user runtime folder that a desktop session would name in
// XDG_RUNTIME_DIR.
fs::path runtime_folder() { return fs::path("/run/user") / std::to_string(::geteuid()); }

// A usable runtime folder must itself be private and no link; dir falls through to the temporary
// folder when it is not.
bool runtime_folder_usable(const fs::path& runtime) {
  struct stat info {};
  return ::lstat(runtime.c_str(), &info) == 0 && private_of_ours(info);
}

// A trusted folder, read and cleaned through its descriptor.
class Folder {
 public:
  // The descriptor that passed the check is the one kept, so later reads and deletions act on that
  // folder even if its path comes to name another.
  static std::optional<Folder> open(const fs::path& folder) {
    Descriptor fd = open_folder(folder);
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !private_of_ours(info)) return std::nullopt;
    return Folder(std::move(fd));
  }

  std::vector<std::string> names() const {
    std::vector<std::string> names;
    // closedir closes the descriptor behind its stream, so the stream gets a duplicate and fd_
    // stays open for read and remove. The two share one read position; records_in lists once per
    // opened Folder.
    Descriptor listing(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (listing.get() < 0) return names;
    DIR* entries = ::fdopendir(listing.get());
    if (entries == nullptr) return names;
    // From here on the stream owns the duplicate; without the release it would be closed twice.
    // Had fdopendir failed, the destructor would have closed it.
    listing.release();
    while (const dirent* entry = ::readdir(entries)) names.emplace_back(entry->d_name);
    ::closedir(entries);
    return names;
  }

  // The content of the regular file `name` of at most MAX_RECORD_BYTES. A
  // FIFO or a device is neither waited on nor read.
  std::optional<std::string> read(const std::string& name) const {
    // O_NOFOLLOW refuses a link and O_NONBLOCK keeps the open from waiting for a FIFO's writer.
    // The type can only be checked after the open, on the descriptor.
    const Descriptor fd(
        ::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > MAX_RECORD_BYTES)
      return std::nullopt;
    // The buffer is one byte over the limit, so a file that grew after fstat fills it and is
    // refused below rather than cut short.
    std::string text(MAX_RECORD_BYTES + 1, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
      const ssize_t got = ::read(fd.get(), text.data() + size, text.size() - size);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      size += static_cast<std::size_t>(got);
    }
    if (size > MAX_RECORD_BYTES) return std::nullopt;  // grew since the look
    text.resize(size);
    return text;
  }

  // Deletes <id>.json, then <id>.sock when that is a socket of this user.
  void remove(std::string_view id) const {
    ::unlinkat(fd_.get(), record_name(id).c_str(), 0);
    // The socket's type and owner are checked first, so a regular file or a link that happens to
    // bear the name stays.
    const std::string socket = socket_name(id);
    struct stat info {};
    if (::fstatat(fd_.get(), socket.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(info.st_mode) &&
        info.st_uid == ::geteuid())
      ::unlinkat(fd_.get(), socket.c_str(), 0);
  }

 private:
  explicit Folder(Descriptor fd) : fd_(std::move(fd)) {}
  Descriptor fd_;
};

Probe probe(const fs::path& endpoint) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& path = endpoint.native();
  // A path that fills sun_path would leave no terminating zero, so it must be shorter than the
  // array.
  if (path.empty() || path.size() >= sizeof address.sun_path) return Probe::UNKNOWN;
  std::memcpy(address.sun_path, path.data(), path.size());
#if defined(SOCK_CLOEXEC)
  const Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
#else  // macOS
  const Descriptor fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (fd.get() >= 0) ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
#endif
  // Never wait on an instance whose backlog is full: that says nothing of
  // whether it is gone.
  if (fd.get() < 0 || ::fcntl(fd.get(), F_SETFL, O_NONBLOCK) != 0) return Probe::UNKNOWN;
  // FOREIGN needs a completed connection, since same_user examines the connected socket.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return socket::same_user(fd.get()) ? Probe::LISTENING : Probe::FOREIGN;
  // ECONNREFUSED means that the socket file is there with no listener, ENOENT that the file is
  // missing. A full backlog on a non-blocking socket gives EAGAIN, which ends as UNKNOWN and so
  // spares the record.
  return errno == ECONNREFUSED || errno == ENOENT ? Probe::GONE : Probe::UNKNOWN;
}

// Writes `text` to a new file at `temporary` (any earlier one removed; no
// link followed; mode 0600), flushed to the disk so that a crash cannot
// leave an empty record under the final name.
base::expected<void, std::string> write_new(const fs::path& temporary, const std::string& text) {
  ::unlink(temporary.c_str());
  // O_EXCL makes the open fail if something has reappeared at the path since the unlink, so the
  // text is only ever written to a file made here.
  const Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  int error = fd.get() < 0 ? errno : 0;
  std::string_view rest = text;
  while (error == 0 && !rest.empty()) {
    // write may take only part of the text, so the loop drops what was written and goes on; EINTR
    // leaves error at 0 and simply tries again.
    const ssize_t wrote = ::write(fd.get(), rest.data(), rest.size());
    if (wrote < 0) {
      if (errno != EINTR) error = errno;
    } else {
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
  }
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  if (error != 0) {
    // Removes the partial file only if this call created it; after a failed open, whatever is at
    // the path belongs to someone else.
    if (fd.get() >= 0) ::unlink(temporary.c_str());
    return tl::unexpected(fmt::format("{}: {}", path_text(temporary), system_text(error)));
  }
  return {};
}

#endif

// `folder` is what gets read, and `path` must name the same folder: it serves only to work out the
// endpoint that each record has to state. Files that fail any test are skipped without an error
// and stay in place.
std::vector<Record> records_in(const Folder& folder, const fs::path& path) {
  std::vector<Record> found;
  for (const std::string& name : folder.names()) {
    // Temporary files begin with "."; the extension's case counts.
    if (name.starts_with('.') || !name.ends_with(".json")) continue;
    // Drops the five characters of ".json": "standalone-42.json" gives "standalone-42". The view
    // points into `name`, which outlives it within this pass.
    const std::string_view id = std::string_view(name).substr(0, name.size() - 5);
    if (!is_instance_id(id)) continue;
    const auto text = folder.read(name);
    if (!text) continue;
    auto record = parse_record(*text);
    // A record speaks only for its own file and its own socket: one that
    // names another would make the readers connect or delete elsewhere.
    if (!record || record->id != id || record->endpoint != path_text(socket_path(path, id))) continue;
    found.push_back(std::move(*record));
  }
  // Oldest first. Equal start times fall back to the id compared as text, so "standalone-10" comes
  // before "standalone-9"; the order never depends on how the folder was listed.
  std::stable_sort(found.begin(), found.end(), [](const Record& a, const Record& b) {
    return a.started != b.started ? a.started < b.started : a.id < b.id;
  });
  return found;
}

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

// The first match wins: ZL58_AGENT_DIR as given, then zl-58 under XDG_RUNTIME_DIR, then zl-58
// under a usable `runtime`, and last a per-user name in the temporary folder. Variables that are
// set but empty count as unset for the first two. Nothing is created here, and the result still
// has to pass ensure or trusted.
fs::path dir(Lookup lookup, const fs::path& runtime) {
  if (auto chosen = lookup("ZL58_AGENT_DIR"); chosen && !chosen->empty()) {
    // Made absolute here, so that every process that reads the variable
    // names the same folder whatever its working folder.
    fs::path folder(*chosen);
    std::error_code error;
    if (folder.is_relative()) {
      // If no absolute form can be worked out, the relative path is kept.
      if (auto absolute = fs::absolute(folder, error); !error) folder = std::move(absolute);
    }
    return folder;
  }
  if (auto xdg = lookup("XDG_RUNTIME_DIR"); xdg && !xdg->empty()) return fs::path(*xdg) / "zl-58";
#if defined(_WIN32)
  (void)runtime;
#else
  if (!runtime.empty() && runtime_folder_usable(runtime)) return runtime / "zl-58";
#endif
  // A name that the lossy conversion would alter is not valid Unicode and is passed over, first
  // for USERNAME and then for the fixed word "user".
  const auto valid = [](const std::optional<std::string>& value) {
    return value && base::unicode::lossy(*value) == *value;
  };
  std::optional<std::string> user = lookup("USER");
  if (!valid(user)) user = lookup("USERNAME");
  if (!valid(user)) user = "user";
  std::string name = "zl-58-";
  // Keeps only characters that are plain in a file name, so a user name cannot add path
  // separators: "ann/b c" becomes "zl-58-annbc". Different names may shrink to the same one; the
  // ownership check on the folder still keeps users apart where it applies.
  for (const char c : *user) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-')
      name += c;
  }
  std::error_code error;
  fs::path temporary = fs::temp_directory_path(error);
  if (error) temporary = "/tmp";
  return temporary / name;
}

fs::path dir() {
  return dir([](const char* name) { return variable(name); }, runtime_folder());
}

base::expected<void, std::string> ensure(const fs::path& folder) { return make_private(folder); }

// Only looks, where ensure may create the folder or change its mode.
bool trusted(const fs::path& folder) { return private_folder(folder); }

fs::path record_path(const fs::path& folder, std::string_view id) { return folder / record_name(id); }

fs::path socket_path(const fs::path& folder, std::string_view id) { return folder / socket_name(id); }

// The ordered object writes the members in the order they are set here.
std::string text_of(const Record& record) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["id"] = record.id;
  object["pid"] = record.pid;
  object["kind"] = record.kind;
  object["version"] = record.version;
  object["protocol"] = record.protocol;
  object["endpoint"] = record.endpoint;
  object["started"] = record.started;
  // Indents by two spaces. With the replace handler, text that is not valid UTF-8 is written with
  // replacement characters; the default handler would throw.
  return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The folder must already exist, so ensure comes first. The socket should be listening by then as
// well: a live call that finds the record but no listener deletes it. An id or endpoint that
// records_in would not accept is still written, but readers skip it.
base::expected<void, std::string> publish(const fs::path& folder, const Record& record) {
  const fs::path target = record_path(folder, record.id);
  // The leading dot keeps readers off the half-written file. It lies in the same folder as the
  // target, so the rename stays within one file system and replaces an earlier record in one step.
  const fs::path temporary = folder / fmt::format(".{}.json.tmp", record.id);
  if (auto written = write_new(temporary, text_of(record)); !written) return written;
  std::error_code error;
  fs::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return tl::unexpected(fmt::format("{}: {}", path_text(target), error.message()));
  }
  return {};
}

// Does not connect to anything, so records of instances that have ended may be among the results.
// A folder that cannot be opened as private gives an empty list, the same as one without records.
std::vector<Record> records(const fs::path& folder) {
  const auto opened = Folder::open(folder);
  return opened ? records_in(*opened, folder) : std::vector<Record>{};
}

// False for UNKNOWN and for a listener of another user too, so false does not prove that the
// instance is gone.
bool reachable(const fs::path& endpoint) { return probe(endpoint) == Probe::LISTENING; }

// Reading the list also tidies the folder. The opened Folder is kept for the whole loop, so
// deletions go through the same object that the records were read from.
std::vector<Record> live(const fs::path& folder) {
  const auto opened = Folder::open(folder);
  if (!opened) return {};
  std::vector<Record> kept;
  for (Record& record : records_in(*opened, folder)) {
    switch (probe(record.endpoint)) {
      case Probe::LISTENING: kept.push_back(std::move(record)); break;
      case Probe::FOREIGN:
        // Another user's listener stays in the list but is marked, leaving it to the caller how to
        // treat it.
        record.same_user = false;
        kept.push_back(std::move(record));
        break;
      case Probe::GONE: opened->remove(record.id); break;
      case Probe::UNKNOWN: break;
    }
  }
  return kept;
}

void withdraw(const fs::path& folder, std::string_view id) {
  // The id becomes part of the names to delete, so it is checked before any path is built from it.
  // An id of another form, or a folder that is not private, makes the call do nothing.
  if (!is_instance_id(id)) return;
  if (const auto opened = Folder::open(folder)) opened->remove(id);
}

}  // namespace zl58_plugin::agent::discovery
