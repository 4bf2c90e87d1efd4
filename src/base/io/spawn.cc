/*
 * Starts a program with chosen standard streams and follows it to its end, once for Windows and
 * once for POSIX systems. `start` refuses a relative path, prepares the streams, passes the
 * argument words on and returns a Child. That Child is used up by `wait`, by a `poll` that reports
 * an end, or by `release`; `kill` only ends the process and leaves the Child to be collected. The
 * POSIX half shares one list of released ids under a mutex, which shrinks only when
 * `reap_released` is called.
 */
#include "base/io/spawn.h"

#if defined(_WIN32)

#include <windows.h>

#include <climits>

#include <fmt/format.h>

#include "base/io/file.h"

namespace base::spawn {

namespace {

std::string error_text(std::string_view what, DWORD code) {
  char* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes its address into
  // `text`, hence the cast and the LocalFree below. Inserts are ignored because no arguments are
  // passed for them.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string message = length > 0 && text != nullptr ? std::string(text, length) : fmt::format("error {}", code);
  if (text != nullptr) LocalFree(text);
  // System messages end in a full stop and a line break. "Access is denied.\r\n" loses both, so
  // that the result can stand inside a longer message.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                              message.back() == '.'))
    message.pop_back();
  return fmt::format("{}: {}", what, message);
}

// Handles made for one start, closed when it ends either way.
class Owned {
 public:
  Owned() = default;
  // A copy would close the same handles a second time, when their values may already belong to
  // other objects.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    for (HANDLE h : handles_) CloseHandle(h);
  }
  // Returns the handle unchanged so that it can wrap a return value. Null and INVALID_HANDLE_VALUE
  // are not recorded, which keeps them out of the list the child inherits from.
  HANDLE keep(HANDLE h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) handles_.push_back(h);
    return h;
  }
  const std::vector<HANDLE>& all() const { return handles_; }

 private:
  std::vector<HANDLE> handles_;
};

// An inheritable copy of one standard stream for the child; null where the
// child gets none (an inherited stream we do not have ourselves).
base::expected<HANDLE, std::string> child_stream(const Stream& stream, DWORD standard, bool write, Owned& owned) {
  HANDLE source = nullptr;
  switch (stream.kind) {
    case Stream::Kind::NUL: {
      // TRUE makes the new handle inheritable from the start, so this case needs no duplicate.
      SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
      const HANDLE nul = CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (nul == INVALID_HANDLE_VALUE) return tl::unexpected(error_text("NUL", GetLastError()));
      return owned.keep(nul);
    }
    case Stream::Kind::INHERIT:
      source = GetStdHandle(standard);
      // Having no such stream is not an error: the child gets a null handle, and nothing is added
      // to `owned`.
      if (source == nullptr || source == INVALID_HANDLE_VALUE) return nullptr;
      break;
    case Stream::Kind::FD:
      // Only the duplicate goes into `owned`; the caller's own handle stays open and stays the
      // caller's.
      source = static_cast<HANDLE>(stream.fd);
      break;
  }
  // A duplicate made inheritable for this start only: the original stays
  // private, so no other program the host starts can inherit it.
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return tl::unexpected(error_text("DuplicateHandle", GetLastError()));
  return owned.keep(copy);
}

class Attributes {
 public:
  Attributes() = default;
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() {
    // Only a list that was initialised may be deleted. The buffer is still there at this point,
    // since members are destroyed after this body.
    if (made_) DeleteProcThreadAttributeList(list());
  }
  // A list whose one attribute lets the child inherit `handles` only.
  base::expected<LPPROC_THREAD_ATTRIBUTE_LIST, std::string> only(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    // This first call is expected to fail: without a buffer it only reports the size needed, so
    // its result is ignored.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size))
      return tl::unexpected(error_text("InitializeProcThreadAttributeList", GetLastError()));
    // Set before the update, so that the list is also deleted when the update fails.
    made_ = true;
    // The list stores the address of the handles, not a copy, so the vector must be unchanged and
    // alive when CreateProcessW reads it.
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr))
      return tl::unexpected(error_text("UpdateProcThreadAttribute", GetLastError()));
    return list();
  }

 private:
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }
  std::vector<unsigned char> storage_;
  bool made_ = false;
};

}  // namespace

base::expected<std::filesystem::path, std::string> windows_folder() {
  wchar_t folder[MAX_PATH + 1] = {};
  const UINT length = GetWindowsDirectoryW(folder, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return tl::unexpected(error_text("GetWindowsDirectoryW", GetLastError()));
  return std::filesystem::path(std::wstring(folder, length));
}

std::wstring wide(std::string_view text) {
  // The length is passed to Windows as an int, and a length of zero counts as an error there, so
  // both ends are handled first.
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  // The first call measures and the second one fills. With an explicit length no terminator is
  // counted, so `n` is exactly the size of the string.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::wstring command_line(const std::vector<std::wstring>& words) {
  std::wstring line;
  for (const std::wstring& word : words) {
    if (!line.empty()) line.push_back(L' ');
    // A word without blanks or quotes goes in as it is, backslashes included. An empty word must
    // be quoted, or it would vanish from the arguments.
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += word;
      continue;
    }
    // Backslashes are literal except before a quote: those before a quote
    // (the closing one included) are doubled, and a quote is escaped.
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      if (c == L'"') {
        // One backslash before a quote gives 1 * 2 + 1 = 3 backslashes and then the quote, which
        // is parsed back as one backslash and a literal quote.
        line.append(backslashes * 2 + 1, L'\\');
      } else {
        line.append(backslashes, L'\\');
      }
      backslashes = 0;
      line.push_back(c);
    }
    // The closing quote follows, so `C:\my dir\` ends in two backslashes; a single one would
    // escape that quote.
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
  }
  return line;
}

base::expected<Child, std::string> start(const Command& command) {
  if (!command.program.is_absolute()) {
    return tl::unexpected(fmt::format("{}: not an absolute path", file::text_of(command.program)));
  }
  std::vector<std::wstring> words{command.program.wstring()};
  for (const std::string& arg : command.args) words.push_back(wide(arg));
  // Not const, because CreateProcessW may write into the command line it is given.
  std::wstring line = command_line(words);

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof(info);
  // Declared before the first handle is made, so every return below closes our copies. After a
  // successful start the child holds its own.
  Owned owned;
  Attributes attributes;
  BOOL inherit = FALSE;
  const bool own_streams = command.in.kind != Stream::Kind::INHERIT || command.out.kind != Stream::Kind::INHERIT ||
                           command.err.kind != Stream::Kind::INHERIT;
  std::vector<HANDLE> listed;
  if (own_streams) {
    auto in = child_stream(command.in, STD_INPUT_HANDLE, false, owned);
    if (!in) return tl::unexpected(in.error());
    auto out = child_stream(command.out, STD_OUTPUT_HANDLE, true, owned);
    if (!out) return tl::unexpected(out.error());
    auto err = child_stream(command.err, STD_ERROR_HANDLE, true, owned);
    if (!err) return tl::unexpected(err.error());
    // The flag applies to all three fields at once, so an inherited stream also has to be filled
    // in as soon as one of the others is not.
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = *in;
    info.StartupInfo.hStdOutput = *out;
    info.StartupInfo.hStdError = *err;
    listed = owned.all();
  }
  // Empty only when all three streams are INHERIT: the other kinds either add a handle or have
  // already returned an error.
  if (!listed.empty()) {
    // The child inherits these and nothing else the host made inheritable.
    auto list = attributes.only(listed);
    if (!list) return tl::unexpected(list.error());
    info.lpAttributeList = *list;
    // The handle list narrows inheritance but does not turn it on, so this flag is needed as well.
    inherit = TRUE;
  }
  PROCESS_INFORMATION process{};
  const std::wstring program = command.program.wstring();
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, inherit,
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr, &info.StartupInfo,
                      &process)) {
    // Taken first, because building the message may overwrite the last error.
    const DWORD cause = GetLastError();
    return tl::unexpected(error_text(file::text_of(command.program), cause));
  }
  // Nothing here uses the thread handle. The process handle stays open and passes to the owner of
  // the Child.
  CloseHandle(process.hThread);
  return Child{process.hProcess};
}

base::expected<std::optional<int>, std::string> poll(Child child) {
  const DWORD waited = WaitForSingleObject(child.process, 0);
  if (waited == WAIT_TIMEOUT) return std::optional<int>();
  if (waited != WAIT_OBJECT_0) return tl::unexpected(error_text("WaitForSingleObject", GetLastError()));
  DWORD code = 0;
  const BOOL got = GetExitCodeProcess(child.process, &code);
  // Saved before CloseHandle, which may change it. The handle is closed even when the exit code
  // could not be read, so the Child is spent in both cases.
  const DWORD error = GetLastError();
  CloseHandle(child.process);
  if (!got) return tl::unexpected(error_text("GetExitCodeProcess", error));
  return std::optional<int>(static_cast<int>(code));
}

base::expected<int, std::string> wait(Child child) {
  if (WaitForSingleObject(child.process, INFINITE) != WAIT_OBJECT_0)
    return tl::unexpected(error_text("WaitForSingleObject", GetLastError()));
  auto ended = poll(child);
  if (!ended) return tl::unexpected(ended.error());
  // The process has already ended, so `poll` should have a code; the fallback of 1 would count as
  // a failure.
  return ended->value_or(1);
}

void kill(Child child) {
  if (child.valid()) TerminateProcess(child.process, 1);
}

bool succeeded(int status) { return status == 0; }

void release(Child child) {
  if (child.valid()) CloseHandle(child.process);
}

// Nothing to do here, since `release` closes the handle and keeps no list.
void reap_released() {}

std::size_t released_count() { return 0; }

}  // namespace base::spawn

#else

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string_view>

#include <fmt/format.h>

// POSIX leaves this declaration to the program. `start` passes it on, so the child gets our
// environment.
extern char** environ;

namespace base::spawn {

base::expected<std::filesystem::path, std::string> find(const std::string& name) {
  const char* path = getenv("PATH");
  // An unset PATH gives null, which a string_view must not be built from, so it is treated as
  // empty.
  std::string_view rest = path == nullptr ? std::string_view() : std::string_view(path);
  while (true) {
    const auto colon = rest.find(':');
    // Without a further colon this takes all that is left, and the loop ends after it. For
    // `/usr/bin::bin:/opt` only `/usr/bin` and `/opt` are searched.
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      const std::filesystem::path candidate = std::filesystem::path(entry) / name;
      struct stat info {};
      // The test for a regular file is needed because a folder can pass X_OK too.
      if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return tl::unexpected(fmt::format("{} not found on the search path", name));
}

namespace {

class Actions {
 public:
  Actions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~Actions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  Actions(const Actions&) = delete;
  Actions& operator=(const Actions&) = delete;

  // Gives 0 or an error number, as the posix_spawn functions do; `errno` is not involved. INHERIT
  // adds no action, so the child keeps our descriptor at `target`.
  int stream(const Stream& stream, int target) {
    switch (stream.kind) {
      case Stream::Kind::INHERIT:
        return 0;
      case Stream::Kind::NUL:
        return posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
      case Stream::Kind::FD:
        return posix_spawn_file_actions_adddup2(&actions_, stream.fd, target);
    }
    return EINVAL;
  }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

}  // namespace

base::expected<Child, std::string> start(const Command& command) {
  if (!command.program.is_absolute()) {
    return tl::unexpected(fmt::format("{}: not an absolute path", command.program.string()));
  }
  Actions actions;
  if (!actions.ok()) return tl::unexpected(std::string("posix_spawn_file_actions_init failed"));
  int error = actions.stream(command.in, 0);
  if (error == 0) error = actions.stream(command.out, 1);
  if (error == 0) error = actions.stream(command.err, 2);
  // The actions run in the child in the order they were added. Closing from 3 up must come last,
  // because the files duplicated onto 0 to 2 may themselves be in that range.
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  if (error != 0) return tl::unexpected(fmt::format("{}: {}", command.program.string(), strerror(error)));

  std::vector<std::string> words;
  words.reserve(command.args.size() + 1);
  words.push_back(command.program.string());
  words.insert(words.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings in `words`, so that vector must not change until
  // posix_spawn has returned. The copies exist because argv wants writable characters.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  error = posix_spawn(&pid, command.program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (error != 0) return tl::unexpected(fmt::format("{}: {}", command.program.string(), strerror(error)));
  return Child{pid};
}

namespace {

// A pid of 0 or below would make waitpid wait for any child of ours (or of
// a process group), reaping children that belong to someone else.
base::expected<void, std::string> ours(Child child) {
  if (!child.valid()) return tl::unexpected(fmt::format("waitpid: {} is no child", child.pid));
  return {};
}

}  // namespace

base::expected<std::optional<int>, std::string> poll(Child child) {
  if (auto valid = ours(child); !valid) return tl::unexpected(valid.error());
  int status = 0;
  const pid_t got = waitpid(child.pid, &status, WNOHANG);
  if (got < 0) return tl::unexpected(fmt::format("waitpid: {}", strerror(errno)));
  if (got == 0) return std::optional<int>();
  // This is the raw waitpid status, to be read with `succeeded`. The child is now reaped and its
  // id may be used again by the system, so the Child must not be used after this.
  return std::optional<int>(status);
}

base::expected<int, std::string> wait(Child child) {
  if (auto valid = ours(child); !valid) return tl::unexpected(valid.error());
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0) {
    // A signal handler can interrupt a blocking wait; that says nothing about the child, so the
    // wait is repeated.
    if (errno != EINTR) return tl::unexpected(fmt::format("waitpid: {}", strerror(errno)));
  }
  return status;
}

void kill(Child child) {
  // The check matters because a pid of 0 or -1 would signal a whole group or every process we may
  // reach. The `::` picks the system call over this function.
  if (child.valid()) ::kill(child.pid, SIGKILL);
}

// The exit code means something only after a normal exit, so a child ended by a signal fails the
// first test.
bool succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

namespace {

struct Released {
  std::mutex mutex;
  std::vector<pid_t> pids;
};

Released& released() {
  static Released* list = new Released;  // never destroyed: children may outlive static destruction order
  return *list;
}

}  // namespace

void release(Child child) {
  // A pid of -1 in the list would let `reap_released` take the status of any child.
  if (!child.valid()) return;
  auto& list = released();
  const std::lock_guard lock(list.mutex);
  list.pids.push_back(child.pid);
}

void reap_released() {
  auto& list = released();
  const std::lock_guard lock(list.mutex);
  std::erase_if(list.pids, [](pid_t pid) {
    int status = 0;
    // With ids 10, 11 and 12, where 10 has ended, 11 runs and 12 is not ours, waitpid gives 10, 0
    // and -1, so only 11 stays. No call blocks, so the lock is held briefly.
    return waitpid(pid, &status, WNOHANG) != 0;  // ended, or no longer ours
  });
}

std::size_t released_count() {
  auto& list = released();
  const std::lock_guard lock(list.mutex);
  // A child that has ended is still counted until `reap_released` has run.
  return list.pids.size();
}

}  // namespace base::spawn

#endif
