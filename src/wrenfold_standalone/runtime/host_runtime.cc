/*
 * Runs the control thread under a lock on the state folder and stops it within a bound. spawn
 * picks the hardware and calls spawn_with, which takes the lock before it makes a channel or
 * thread, then moves the lock, the processor and the thread's channel ends into the thread. The
 * returned HostRuntime keeps the other ends: wait_ready listens for the start-up message, while
 * shutdown raises the stop flag, sends a command and waits for the result. The shared fatal flag
 * tells an exception from an ordinary ending.
 */
#include "wrenfold_standalone/runtime/host_runtime.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "wrenfold_standalone/routing/midi_queue.h"

namespace wrenfold_standalone::runtime {
namespace {

// The open lock file; closing it releases the lock.
class LockFile {
 public:
#if defined(_WIN32)
  using Native = HANDLE;
  // INVALID_HANDLE_VALUE is an integer cast to a pointer, which is no constant expression, so this
  // cannot be constexpr.
  static inline const Native NONE = INVALID_HANDLE_VALUE;
#else
  using Native = int;
  static constexpr Native NONE = -1;
#endif
  explicit LockFile(Native file) : file_(file) {}
  // The source is left at NONE, so of all the objects a lock moves through on its way into the
  // thread, only the last one closes it.
  LockFile(LockFile&& other) noexcept : file_(std::exchange(other.file_, NONE)) {}
  LockFile& operator=(LockFile&&) = delete;
  ~LockFile() { close(); }
  void close() {
    // Makes a second close harmless: the control thread closes the lock itself and the destructor
    // calls this again.
    if (file_ == NONE) return;
#if defined(_WIN32)
    CloseHandle(std::exchange(file_, NONE));
#else
    ::close(std::exchange(file_, NONE));
#endif
  }

 private:
  Native file_;
};

std::string system_text(int err) { return std::system_category().message(err); }

#if defined(_WIN32)
int last_error() { return static_cast<int>(GetLastError()); }
#else
int last_error() { return errno; }
#endif

base::expected<LockFile, std::string> lock_state_dir(const std::filesystem::path& state_dir) {
  std::error_code ec;
  std::filesystem::create_directories(state_dir, ec);
  if (ec) return tl::unexpected(fmt::format(STATE_DIR_UNUSABLE, state_dir.string(), ec.message()));
  const auto path = state_dir / LOCK_FILE_NAME;
#if defined(_WIN32)
  // The sharing flags let a second instance open the file too, so that it is refused by the lock
  // below and gets the INSTANCE_LOCKED text.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return tl::unexpected(fmt::format(LOCK_UNUSABLE, path.string(), system_text(last_error())));
  }
  LockFile lock(file);
  // The zeroed offset starts the locked range at byte 0, and the two MAXDWORD halves of the length
  // cover the whole file, even an empty one.
  OVERLAPPED whole{};
  const bool locked =
      LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole) != 0;
#else
  // O_CLOEXEC keeps a program started from this process from inheriting the descriptor, which
  // would hold the lock after this side closed it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return tl::unexpected(fmt::format(LOCK_UNUSABLE, path.string(), system_text(last_error())));
  LockFile lock(fd);
  // The lock belongs to this open file and goes with its closing.
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
#endif
  // The attempt does not wait for a holder to finish. On this return the LockFile closes the file
  // that was opened for it.
  if (!locked) return tl::unexpected(fmt::format(INSTANCE_LOCKED, state_dir.string(), system_text(last_error())));
  return lock;
}

// Linux keeps 15 bytes of a thread's name.
void name_thread(const std::string& name) {
#if defined(_WIN32)
  // SetThreadDescription (Windows 10, version 1607) is looked up where it
  // lives, so an older kernel32 or an import library without it still
  // starts the thread, only unnamed.
  using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const FARPROC found = kernel == nullptr ? nullptr : GetProcAddress(kernel, "SetThreadDescription");
  if (found == nullptr) return;
  const std::wstring wide(name.begin(), name.end());  // the application id is ASCII
  reinterpret_cast<Describe>(reinterpret_cast<void*>(found))(GetCurrentThread(), wide.c_str());
#else
  // A longer name would be refused whole, so it is cut first: "com.example.synth standalone"
  // becomes "com.example.syn".
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
}

}  // namespace

// Destroying a joinable std::thread ends the process; shutdown leaves it joined or detached. A
// moved-from runtime has no joinable thread and returns at once.
HostRuntime::~HostRuntime() { (void)shutdown(); }

base::expected<void, std::string> HostRuntime::wait_ready() {
  // The ready message can be received only once, so later calls depend on this flag.
  if (handle_->metrics()->ready.load()) return {};
  if (ready_.recv_until(std::chrono::steady_clock::now() + ready_wait_)) return {};
  return tl::unexpected(std::string(NOT_READY));
}

base::expected<void, std::string> HostRuntime::shutdown() {
  if (!thread_.joinable()) return {};
  // The flag goes up before the command is sent, so the request to stop stands even when the send
  // fails.
  handle_->metrics()->stop.store(true);
  (void)handle_->command_sender().try_send(Command::Shutdown{});
  auto result = done_.recv_until(std::chrono::steady_clock::now() + shutdown_wait_);
  if (!result && result.error() == RecvError::TIMEOUT) {
    // It finishes in the background; everything it uses is its own or
    // shared with it.
    thread_.detach();
    return tl::unexpected(std::string(SHUTDOWN_TIMED_OUT));
  }
  thread_.join();
  // Tested before the missing result, because an exception also leaves no result and would
  // otherwise be reported as CONTROL_ENDED. The join above makes the thread's last writes visible
  // here.
  if (fatal_->load()) return tl::unexpected(std::string(CONTROL_FAILED));
  if (!result) return tl::unexpected(std::string(CONTROL_ENDED));
  return std::move(*result);
}

base::expected<HostRuntime, std::string> spawn_with(Processor processor, std::shared_ptr<SessionState> session,
                                                  AppOptions options, std::optional<Hardware> hardware,
                                                  Timing timing) {
  auto lock = lock_state_dir(options.state_dir);
  if (!lock) return tl::unexpected(std::move(lock.error()));

  auto [commands, command_inbox] = command_channel();
  auto [done, done_inbox] = bounded<ControlResult>(1);
  auto [ready, ready_inbox] = bounded<Ready>(1);
  // The handle is shared with the thread. It copies the state folder, and the thread name below
  // reads the application id, before the options are moved into the closure.
  auto handle = std::make_shared<AppHandle>(std::move(commands), std::make_shared<routing::MidiQueue>(),
                                            std::make_shared<Metrics>(), options.state_dir);
  auto fatal = std::make_shared<std::atomic<bool>>(false);
  const std::string thread_name = fmt::format("{} standalone", options.app_id);
  std::thread thread;
  try {
    thread = std::thread([processor = std::move(processor), session = std::move(session), options = std::move(options),
                          hardware = std::move(hardware), handle, inbox = std::move(command_inbox),
                          ready = std::move(ready), done = std::move(done), lock = std::move(*lock), fatal, timing,
                          thread_name]() mutable {
      name_thread(thread_name);
      std::optional<ControlResult> result;
      // An exception that left the thread's function would end the whole process.
      try {
        result = control(std::move(processor), std::move(session), std::move(options), std::move(hardware),
                         std::move(handle), std::move(inbox), std::move(ready), std::move(timing));
      } catch (...) {
        fatal->store(true);  // shutdown reports it; no result is sent
      }
      // Closed before the result is sent, so a caller that has received the result can start a new
      // runtime on the same folder at once.
      lock.close();
      if (result) (void)done.try_send(std::move(*result));
    });
  } catch (const std::system_error& e) {
    // When the thread cannot be started, the closure is destroyed with the lock it holds, which
    // frees the folder.
    return tl::unexpected(e.code().message());
  }
  return HostRuntime(std::move(done_inbox), std::move(ready_inbox), std::move(handle), std::move(thread),
                     std::move(fatal), timing);
}

base::expected<HostRuntime, std::string> spawn(Processor processor, std::shared_ptr<SessionState> session,
                                             AppOptions options, std::shared_ptr<platform::audio::Host> audio,
                                             std::shared_ptr<platform::midi::Library> midi) {
  std::optional<Hardware> hardware;
  // Reads the application id here, before the options are moved on in the next statement.
  if (options.devices) hardware = Hardware::system(options.app_id, std::move(audio), std::move(midi));
  return spawn_with(std::move(processor), std::move(session), std::move(options), std::move(hardware));
}

}  // namespace wrenfold_standalone::runtime
