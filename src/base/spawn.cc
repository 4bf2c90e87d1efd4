/*
 * Looks programs up on PATH, starts them with posix_spawn and follows them by process id through
 * waitpid. A start turns the three streams into file actions, adds the closing of higher
 * descriptors, then builds the argument vector. Afterwards a child is either collected by its
 * owner through poll or wait, or put by release on a mutex-guarded list that reap_released thins
 * out as children end. An exit status can be collected once, so the two ways must not be mixed for
 * one child.
 */
#include "base/spawn.h"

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

extern char** environ;

namespace base::spawn {

tl::expected<std::filesystem::path, std::string> find(const std::string& name) {
  const char* path = getenv("PATH");
  // An unset PATH becomes an empty view: the loop sees one empty entry, skips it and falls through
  // to the error.
  std::string_view rest = path == nullptr ? std::string_view() : std::string_view(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      const std::filesystem::path candidate = std::filesystem::path(entry) / name;
      struct stat info {};
      // The regular-file test is needed because access with X_OK also succeeds on folders that may
      // be searched.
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

// Owns the file-action list. It is not copyable, since two owners would destroy the same list
// twice, and ok_ keeps the destructor off a list whose initialisation failed.
class Actions {
 public:
  Actions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~Actions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  Actions(const Actions&) = delete;
  Actions& operator=(const Actions&) = delete;

  // Gives 0 or an error number, like the posix_spawn calls it wraps, so that start can chain the
  // results and report the first failure.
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

tl::expected<Child, std::string> start(const Command& command) {
  if (!command.program.is_absolute()) {
    return tl::unexpected(fmt::format("{}: not an absolute path", command.program.string()));
  }
  Actions actions;
  if (!actions.ok()) return tl::unexpected(std::string("posix_spawn_file_actions_init failed"));
  int error = actions.stream(command.in, 0);
  if (error == 0) error = actions.stream(command.out, 1);
  if (error == 0) error = actions.stream(command.err, 2);
  // The child carries out the actions in the order they were added, so this one comes last: the
  // dup2 actions need their source descriptors still open.
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  if (error != 0) return tl::unexpected(fmt::format("{}: {}", command.program.string(), strerror(error)));

  std::vector<std::string> words;
  words.reserve(command.args.size() + 1);
  words.push_back(command.program.string());
  words.insert(words.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must be complete before this loop and stay
  // unchanged until posix_spawn returns.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // The error number is the return value here; errno is not consulted.
  error = posix_spawn(&pid, command.program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (error != 0) return tl::unexpected(fmt::format("{}: {}", command.program.string(), strerror(error)));
  return Child{pid};
}

tl::expected<std::optional<int>, std::string> poll(Child child) {
  int status = 0;
  const pid_t got = waitpid(child.pid, &status, WNOHANG);
  if (got < 0) return tl::unexpected(fmt::format("waitpid: {}", strerror(errno)));
  if (got == 0) return std::optional<int>();
  return std::optional<int>(status);
}

tl::expected<int, std::string> wait(Child child) {
  int status = 0;
  // A signal handler can interrupt the wait while the child still runs, so EINTR means trying
  // again.
  while (waitpid(child.pid, &status, 0) < 0) {
    if (errno != EINTR) return tl::unexpected(fmt::format("waitpid: {}", strerror(errno)));
  }
  return status;
}

void kill(Child child) {
  // The system call reads 0 and negative ids as groups of processes; the default id of -1 would
  // signal every process we may signal.
  if (child.pid > 0) ::kill(child.pid, SIGKILL);
}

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
  // To waitpid an id of -1 means any child, so letting it onto the list could reap children that
  // belong to other owners.
  if (child.pid <= 0) return;
  auto& list = released();
  const std::lock_guard lock(list.mutex);
  list.pids.push_back(child.pid);
}

void reap_released() {
  auto& list = released();
  const std::lock_guard lock(list.mutex);
  // WNOHANG keeps the lock from being held for as long as a child runs. A result of 0 means still
  // running and keeps the id; the child's id or -1 drops it.
  std::erase_if(list.pids, [](pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) != 0;  // ended, or no longer ours
  });
}

// An ended child still counts until reap_released has collected it.
std::size_t released_count() {
  auto& list = released();
  const std::lock_guard lock(list.mutex);
  return list.pids.size();
}

}  // namespace base::spawn
