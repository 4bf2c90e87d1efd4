/*
 * Finds out whether a newer release exists and opens a browser on its download. A press starts a
 * Check, which runs curl as a child process writing the release record into a fresh temporary
 * file. Each tick polls that child without blocking; once it has ended, the bytes are parsed, the
 * tag is compared with the running version, and the state moves from Checking to UpToDate,
 * NewVersion or Failed. A press in the last two opens a link instead. Check owns its child, file
 * handle and path and cleans up all three, while Update owns the browser processes. Without
 * regular ticks a check stays in Checking.
 */
#include "wrenfold_update/update.h"

#if defined(_WIN32)
#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "base/io/file.h"
#include "base/io/json.h"

namespace wrenfold_update {

namespace {

// Lets callers append "/..." without doubling the slash: "a/b//" becomes "a/b". The result is a
// view into the argument, so it must not outlive that string.
std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The record nests a few levels; anything deeper is not a release record.
constexpr int MAX_DEPTH = 16;

}  // namespace

// Fixed at compile time. It is the tail of the asset name that release() matches in full, so it
// has to agree with the names of the published files.
std::string_view asset_suffix() {
#if defined(_WIN32)
  return "Windows-setup.exe";
#elif defined(__APPLE__)
  return "macOS.pkg";
#else
  return "Linux-x86_64.tar.gz";
#endif
}

std::string App::agent() const { return fmt::format("{}/{}", name, version); }

std::string App::releases() const { return fmt::format("{}/releases", without_trailing_slashes(repository)); }

// Turns the repository's web address into its API address by cutting `site` off the front. A
// repository that does not start with `site` goes in whole.
std::string App::latest() const {
  std::string_view path = without_trailing_slashes(repository);
  if (path.starts_with(site)) path.remove_prefix(site.size());
  return fmt::format("{}/repos/{}/releases/latest", api, path);
}

std::string App::asset(std::string_view tag) const { return fmt::format("{}-{}-{}", name, tag, asset_suffix()); }

std::optional<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> numbers(std::string_view text) {
  std::uint64_t parts[3] = {};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    const std::string_view piece = text.substr(0, dot);
    if (piece.empty()) return std::nullopt;
    for (const char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[i]);
    // A part too large for 64 bits ends here as an out-of-range error instead of wrapping around.
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    if (i < 2) {
      // The first two parts need a dot after them; the third must have none.
      if (dot == std::string_view::npos) return std::nullopt;
      text.remove_prefix(dot + 1);
    } else if (dot != std::string_view::npos) {
      return std::nullopt;
    }
  }
  return std::tuple{parts[0], parts[1], parts[2]};
}

// Tells whether `address` is `prefix` itself or a path below it. The character after the prefix
// must be a slash, so a prefix ending in "/releases" does not match "/releases-old". Refusing ".."
// keeps the path from climbing back out, and the short character list leaves out '%', '?', '#',
// quotes and spaces.
bool ours(std::string_view prefix, std::string_view address) {
  if (!address.starts_with(prefix)) return false;
  const std::string_view rest = address.substr(prefix.size());
  if (rest.empty()) return true;
  if (rest.front() != '/' || rest.find("..") != std::string_view::npos) return false;
  for (const char c : rest) {
    const bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '/' || c == '_' || c == '~';
    if (!fine) return false;
  }
  return true;
}

// Compares part by part as numbers, so 1.10.0 is newer than 1.9.9. An unreadable tag is never
// newer, but any readable tag is newer than an unreadable current version.
bool newer(std::string_view tag, std::string_view current) {
  const auto theirs = numbers(tag);
  if (!theirs) return false;
  const auto mine = numbers(current);
  if (!mine) return true;
  return *theirs > *mine;
}

// Gives nothing unless the record is an object with a three-part tag. Link trouble does not fail
// it: the link falls back from the matching asset to the release's own page, and from there to the
// releases page.
std::optional<Release> release(std::string_view bytes, const App& app) {
  const auto parsed = base::json::parse(bytes, {.max_depth = MAX_DEPTH});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& record = *parsed;
  const auto tag_name = record.find("tag_name");
  if (tag_name == record.end() || !tag_name->is_string()) return std::nullopt;
  // A view into `parsed`, so it is copied only when the Release is built at the end.
  std::string_view tag = tag_name->get_ref<const std::string&>();
  if (tag.starts_with('v')) tag.remove_prefix(1);
  if (!numbers(tag)) return std::nullopt;

  const std::string page = app.releases();
  std::string fallback = page;
  const auto html_url = record.find("html_url");
  if (html_url != record.end() && html_url->is_string() && ours(page, html_url->get_ref<const std::string&>())) {
    fallback = html_url->get<std::string>();
  }
  std::string link = fallback;
  const auto assets = record.find("assets");
  if (assets != record.end() && assets->is_array()) {
    // Built from the tag without its leading "v", so "v1.2.3" looks for "name-1.2.3-" plus the
    // platform suffix.
    const std::string wanted = app.asset(tag);
    for (const auto& asset : *assets) {
      if (!asset.is_object()) continue;
      const auto asset_name = asset.find("name");
      if (asset_name == asset.end() || !asset_name->is_string() || asset_name->get_ref<const std::string&>() != wanted) {
        continue;
      }
      const auto url = asset.find("browser_download_url");
      if (url != asset.end() && url->is_string() && ours(page, url->get_ref<const std::string&>())) {
        link = url->get<std::string>();
      }
      // The first asset with the wanted name settles it. If its address is not under the releases
      // page, the fallback link stays.
      break;
    }
  }
  return Release{std::string(tag), std::move(link)};
}

// ---- The fetch and the browser

namespace {

#if defined(_WIN32)
// curl.exe of the system: under SystemRoot, or C:\Windows when that is not
// set or not an absolute path (never a program found by a search).
base::expected<std::filesystem::path, std::string> fetch_program() {
  std::filesystem::path root = L"C:\\Windows";
  wchar_t value[MAX_PATH + 1] = {};
  const DWORD length = GetEnvironmentVariableW(L"SystemRoot", value, MAX_PATH + 1);
  // When the value does not fit, the call returns the size it needs, which is above MAX_PATH; such
  // a value is ignored, as is an unset one with length 0.
  if (length > 0 && length <= MAX_PATH) {
    const std::filesystem::path given(std::wstring(value, length));
    if (given.is_absolute()) root = given;
  }
  return root / L"System32" / L"curl.exe";
}
#elif defined(__APPLE__)
base::expected<std::filesystem::path, std::string> fetch_program() { return std::filesystem::path("/usr/bin/curl"); }
#else
base::expected<std::filesystem::path, std::string> fetch_program() { return base::spawn::find("curl"); }
#endif

}  // namespace

// Returns as soon as the child has started; the reply body goes to `file`. With --fail an HTTP
// error gives a failing exit status, so an error page is not taken for a release record. Curl
// itself gives up after 20 seconds or above 1 MiB.
base::expected<base::spawn::Child, std::string> curl(const App& app, base::spawn::Native file) {
  const auto program = fetch_program();
  if (!program) return tl::unexpected(program.error());
  // TLS is verified against the system's trust store (curl's default; no
  // option here weakens it); https only, redirects included.
  return base::spawn::start({
      .program = *program,
      .args = {"--silent", "--fail", "--location", "--proto", "=https", "--proto-redir", "=https", "--max-time", "20",
               "--max-filesize", "1048576", "--header", "Accept: application/vnd.github+json", "--user-agent",
               app.agent(), app.latest()},
      .in = base::spawn::Stream::null(),
      .out = base::spawn::Stream::of(file),
      .err = base::spawn::Stream::null(),
  });
}

#if defined(_WIN32)

// The shell's "open" verb: the user's browser, no process of ours to watch.
base::expected<std::optional<base::spawn::Child>, std::string> browse(const std::string& address) {
  const std::wstring target = base::spawn::wide(address);
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  const INT_PTR code = reinterpret_cast<INT_PTR>(result);
  // ShellExecuteW reports success as a value above 32; the handle type is only a historical
  // wrapper around that number.
  if (code <= 32) return tl::unexpected(fmt::format("ShellExecuteW: {}", static_cast<long long>(code)));
  return std::optional<base::spawn::Child>();
}

#else

base::expected<std::optional<base::spawn::Child>, std::string> browse(const std::string& address) {
#if defined(__APPLE__)
  // Wrapped in `expected` so that the error check below compiles for both platforms.
  const base::expected<std::filesystem::path, std::string> program = std::filesystem::path("/usr/bin/open");
#else
  const auto program = base::spawn::find("xdg-open");
#endif
  if (!program) return tl::unexpected(program.error());
  auto child = base::spawn::start({.program = *program, .args = {address}});
  if (!child) return tl::unexpected(child.error());
  // The caller takes over this child and has to poll or release it.
  return std::optional<base::spawn::Child>(*child);
}

#endif

// ---- The answer file

namespace {

using base::spawn::Native;
using base::spawn::NO_FILE;

// Outcome of one attempt to create a file. `exists` separates a taken name, which is worth another
// try under a new name, from errors that would only repeat.
struct Created {
  Native file = NO_FILE;
  bool exists = false;  // the name was taken
  std::string error;
};

#if defined(_WIN32)

unsigned long process_id() { return GetCurrentProcessId(); }

// CREATE_NEW fails on an existing name rather than opening it. Write sharing is left out, so
// others cannot open the file by name for writing while this handle is held.
Created create_new(const std::filesystem::path& path) {
  // Not inheritable: only the child's own copy of it is passed on. Others
  // may delete it by name while we hold it, as we do ourselves.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr);
  if (file != INVALID_HANDLE_VALUE) return {file, false, {}};
  const DWORD cause = GetLastError();
  return {NO_FILE, cause == ERROR_FILE_EXISTS || cause == ERROR_ALREADY_EXISTS,
          fmt::format("CreateFileW failed with error {}", cause)};
}

// The size of a plain disk file; none for anything else or on an error.
std::optional<std::uint64_t> regular_size(Native file) {
  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) || size.QuadPart < 0) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Bytes at `offset`; 0 at the end, -1 on an error.
long long read_at(Native file, char* into, std::size_t count, std::uint64_t offset) {
  OVERLAPPED at{};
  // The 64-bit offset is split into two halves: 2^32 + 5 becomes Offset 5 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
  // Reading at the end with an explicit offset fails with ERROR_HANDLE_EOF, which is mapped to the
  // ordinary 0. The cap above may shorten a read, so callers loop.
  if (!ReadFile(file, into, wanted, &got, &at)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return got;
}

void close_file(Native file) { CloseHandle(file); }

#else

long process_id() { return getpid(); }

// O_EXCL with O_CREAT creates the file or fails in one step, also when the name is a symbolic
// link. Mode 0600 limits it to the user, and O_CLOEXEC keeps it from leaking into unrelated
// children.
Created create_new(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) return {fd, false, {}};
  // Saved at once, because later calls may overwrite errno.
  const int cause = errno;
  return {NO_FILE, cause == EEXIST, strerror(cause)};
}

std::optional<std::uint64_t> regular_size(Native file) {
  struct stat info {};
  if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// pread takes its own offset and leaves the descriptor's position alone, which an inherited copy
// would share. A call interrupted by a signal is repeated; other errors return -1.
long long read_at(Native file, char* into, std::size_t count, std::uint64_t offset) {
  while (true) {
    const ssize_t n = pread(file, into, count, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

void close_file(Native file) { close(file); }

#endif

}  // namespace

// ---- Check

std::atomic<std::uint32_t>& answer_counter() {
  // One counter for the whole process. Together with the process id it gives simultaneous checks
  // different file names.
  static std::atomic<std::uint32_t> counter{0};
  return counter;
}

// Creates the answer file first, then starts the fetch into it. Each resource goes into `check` as
// soon as it exists, so an early return lets the destructor undo what was done.
base::expected<Check, std::string> Check::start(const App& app, Fetch fetch, std::chrono::steady_clock::time_point now) {
  std::string stem;
  // Drops spaces and hyphens and lowercases ASCII letters for the file name: "My App-2" becomes
  // "myapp2".
  for (const char c : app.name) {
    if (c == ' ' || c == '-') continue;
    stem.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  std::error_code error;
  const auto folder = std::filesystem::temp_directory_path(error);
  if (error) return tl::unexpected(error.message());

  Check check;
  for (int attempt = 0;; ++attempt) {
    const std::uint32_t n = answer_counter().fetch_add(1, std::memory_order_relaxed);
    check.path_ = folder / fmt::format("{}-latest-release-{}-{}.json", stem, process_id(), n);
    Created created = create_new(check.path_);
    if (created.file != NO_FILE) {
      check.fd_ = created.file;
      break;
    }
    // Only a taken name, such as one left by an earlier process with the same id, is worth another
    // number. Attempts run from 0 to 8, so the ninth failure is final.
    if (!created.exists || attempt >= 8) {
      check.path_.clear();  // not ours: never deleted
      return tl::unexpected(fmt::format("{}: {}", base::file::text_of(folder), created.error));
    }
  }
  auto child = fetch(app, check.fd_);
  if (!child) return tl::unexpected(child.error());  // the destructor deletes the file
  check.child_ = *child;
  check.started_ = now;
  return check;
}

// Empties the source, so that its destructor neither kills the child nor deletes the file now
// owned here.
Check::Check(Check&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      started_(other.started_),
      child_(std::exchange(other.child_, {})),
      fd_(std::exchange(other.fd_, NO_FILE)) {}

Check& Check::operator=(Check&& other) noexcept {
  if (this != &other) {
    stop();
    path_ = std::exchange(other.path_, {});
    started_ = other.started_;
    child_ = std::exchange(other.child_, {});
    fd_ = std::exchange(other.fd_, NO_FILE);
  }
  return *this;
}

Check::~Check() { stop(); }

// Ends the child before closing and deleting its file. Each member is cleared once dealt with, so
// a second call does nothing.
void Check::stop() {
  if (child_.valid()) {
    const auto ended = base::spawn::poll(child_);
    // An empty result means the child is still running. It is killed and then waited for, so that
    // it does not linger as a zombie.
    if (ended && !ended->has_value()) {
      base::spawn::kill(child_);
      (void)base::spawn::wait(child_);
    }
    child_ = {};
  }
  if (fd_ != NO_FILE) {
    close_file(fd_);
    fd_ = NO_FILE;
  }
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    path_.clear();
  }
}

// The poll result has three cases: an empty value means still running, a value is the exit status,
// and an error means the status is unknown. In the last case the file's contents decide. A Failed
// result leaves a running child to stop().
Poll Check::poll(std::chrono::steady_clock::time_point now) {
  const auto ended = base::spawn::poll(child_);
  if (ended && !ended->has_value()) {
    // Debian's curl ignores --max-filesize when the reply gives no length:
    // a file growing past the limit fails the check at once.
    const auto size = regular_size(fd_);
    if (!size || *size > MAX_ANSWER) return {Poll::Kind::Failed, {}};
    if (now - started_ >= FETCH_LIMIT) return {Poll::Kind::Failed, {}};
    return {Poll::Kind::Waiting, {}};
  }
  if (ended) {
    child_ = {};  // reaped
    if (!base::spawn::succeeded(**ended)) return {Poll::Kind::Failed, {}};
  }
  return answer();
}

Poll Check::answer() {
  const auto size = fd_ == NO_FILE ? std::nullopt : regular_size(fd_);
  if (!size || *size > MAX_ANSWER) return {Poll::Kind::Failed, {}};
  // One byte more than allowed, so a file that grew after the size check shows up as too long,
  // while exactly MAX_ANSWER bytes still pass.
  std::string bytes(MAX_ANSWER + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const long long n = read_at(fd_, bytes.data() + got, bytes.size() - got, got);
    if (n < 0) return {Poll::Kind::Failed, {}};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > MAX_ANSWER) return {Poll::Kind::Failed, {}};
  bytes.resize(got);
  return {Poll::Kind::Answered, std::move(bytes)};
}

// ---- Update

Update Update::make(const App& app) {
  return with(app, &curl, &wrenfold_update::browse, [] { return std::chrono::steady_clock::now(); });
}

Update Update::with(const App& app, Fetch fetch, Open open, Clock clock) { return Update(app, fetch, open, clock); }

Update& Update::operator=(Update&& other) noexcept {
  if (this != &other) {
    // Done before the list is overwritten, or this object's own browser processes would be lost
    // track of.
    release_children();
    children_ = std::move(other.children_);
    state_ = std::move(other.state_);
    app_ = other.app_;
    fetch_ = other.fetch_;
    open_ = other.open_;
    clock_ = other.clock_;
    opened_ = other.opened_;
  }
  return *this;
}

Update::~Update() { release_children(); }

void Update::release_children() {
  for (const auto child : children_) base::spawn::release(child);
  children_.clear();
}

void Update::tick() {
  base::spawn::reap_released();
  // Finished browser processes leave the list and running ones stay. A failing exit turns
  // `opened_` to false even though the launch had succeeded; if polling fails, the child is
  // dropped and `opened_` keeps its value.
  std::erase_if(children_, [this](base::spawn::Child child) {
    const auto ended = base::spawn::poll(child);
    if (!ended) return true;
    if (!ended->has_value()) return false;
    if (!base::spawn::succeeded(**ended)) opened_ = false;
    return true;
  });
  auto* checking = std::get_if<Checking>(&state_);
  if (checking == nullptr) return;
  // The result is held by value because assigning `state_` below destroys the Check, ending its
  // child and deleting its file; `checking` must not be used after that.
  Poll found = checking->check.poll(clock_());
  switch (found.kind) {
    case Poll::Kind::Waiting:
      return;
    case Poll::Kind::Failed:
      state_ = Failed{};
      return;
    case Poll::Kind::Answered: {
      const auto answer = wrenfold_update::release(found.bytes, app_);
      if (!answer) {
        state_ = Failed{};
      } else if (newer(answer->tag, app_.version)) {
        state_ = NewVersion{*answer};
      } else {
        state_ = UpToDate{};
      }
      return;
    }
  }
}

// What a press does depends on the state: Idle and UpToDate start a check, NewVersion opens the
// download, and Failed opens the releases page and stays Failed. While Checking, a press does
// nothing, so two fetches cannot overlap.
void Update::press() {
  if (std::holds_alternative<Idle>(state_) || std::holds_alternative<UpToDate>(state_)) {
    // Forgets an earlier browser result, which would otherwise show over the new check in scene().
    opened_.reset();
    auto check = Check::start(app_, fetch_, clock_());
    if (check) {
      state_ = Checking{std::move(*check)};
    } else {
      state_ = Failed{};
    }
  } else if (const auto* found = std::get_if<NewVersion>(&state_)) {
    browse(found->release.link);
  } else if (std::holds_alternative<Failed>(state_)) {
    browse(app_.releases());
  }
}

void Update::browse(const std::string& address) {
  auto child = open_(address);
  if (!child) {
    opened_ = false;
    return;
  }
  // Empty where the shell opened the browser without giving a process to watch; that still counts
  // as opened.
  if (*child) children_.push_back(**child);
  opened_ = true;
}

Scene Update::scene() const {
  Scene scene;
  if (std::holds_alternative<Idle>(state_)) {
    scene = {fmt::format("{} {}", app_.name, app_.version), "CHECK FOR UPDATES", Tone::Plain};
  } else if (std::holds_alternative<Checking>(state_)) {
    scene = {fmt::format("{} {}", app_.name, app_.version), "CHECKING…", Tone::Plain};
  } else if (std::holds_alternative<UpToDate>(state_)) {
    scene = {fmt::format("{} IS UP TO DATE", app_.version), "CHECK FOR UPDATES", Tone::Plain};
  } else if (const auto* found = std::get_if<NewVersion>(&state_)) {
    // `opened_` has three values, and an unset one equals neither true nor false. The install hint
    // therefore appears only after a successful launch.
    scene = {opened_ == true ? std::string("CLOSE THE DAW, THEN INSTALL IT")
                             : fmt::format("{} IS OUT (THIS IS {})", found->release.tag, app_.version),
             "DOWNLOAD", Tone::Good};
  } else {
    scene = {"COULD NOT CHECK", "RELEASES PAGE", Tone::Bad};
  }
  // Comes last so that a browser failure replaces the text and tone of whichever state is shown.
  // The second string stays, so "DOWNLOAD" can be pressed again.
  if (opened_ == false) {
    scene.text = "NO BROWSER WOULD OPEN";
    scene.tone = Tone::Bad;
  }
  return scene;
}

}  // namespace wrenfold_update
