// Starting other programs from inside a host: an argument vector, never a
// shell; a child that inherits no descriptor but its three standard streams
// (a host leaves devices, sockets and other plug-ins' files open); and a
// process-wide list of children we no longer watch, reaped without waiting
// so that none stays behind as a zombie in the host. On Windows a child
// inherits only the handles of its standard streams (a handle list), and a
// released child's process handle is closed at once.
#pragma once

#if !defined(_WIN32)
#include <sys/types.h>
#endif

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace base::spawn {

#if defined(_WIN32)
// An open file of ours: a Windows HANDLE.
using Native = void*;
inline Native const NO_FILE = nullptr;

// A started child process, by its process handle. Copying it does not copy
// the process: exactly one owner waits for it, kills it or hands it to
// `release`, which closes the handle.
struct Child {
  void* process = nullptr;
  bool valid() const { return process != nullptr; }
};
#else
// An open file of ours: a descriptor.
using Native = int;
inline constexpr Native NO_FILE = -1;

// A started child process, by id. Copying the id does not copy the process:
// exactly one owner waits for it, kills it or hands it to `release`.
struct Child {
  pid_t pid = -1;
  bool valid() const { return pid > 0; }
};
#endif

// What one standard stream of the child is.
struct Stream {
  enum class Kind { INHERIT, NUL, FD };
  Kind kind = Kind::NUL;
  Native fd = NO_FILE;  // FD: a file of ours, made the child's stream
  static Stream inherit() { return {Kind::INHERIT, NO_FILE}; }
  static Stream null() { return {Kind::NUL, NO_FILE}; }
  static Stream of(Native fd) { return {Kind::FD, fd}; }
};

struct Command {
  std::filesystem::path program;  // absolute: see `find`
  std::vector<std::string> args;  // after the program's own name
  Stream in = Stream::null();
  Stream out = Stream::null();
  Stream err = Stream::null();
};

#if defined(_WIN32)
// The Windows folder (GetWindowsDirectoryW), where explorer.exe lives.
base::expected<std::filesystem::path, std::string> windows_folder();
// UTF-8 as UTF-16 for the wide calls; invalid bytes become U+FFFD.
std::wstring wide(std::string_view text);
// The command line that gives a program exactly these words as its
// arguments under the C runtime's parsing rules (CommandLineToArgvW).
std::wstring command_line(const std::vector<std::wstring>& words);
#else
// The program `name` in the folders of PATH, first match that is an
// executable file. Empty and relative entries are skipped, so nothing runs
// from the host's working folder. The error names the program.
base::expected<std::filesystem::path, std::string> find(const std::string& name);
#endif

// Starts the command. The child keeps descriptors 0 to 2 only (on Windows:
// inherits only the handles of its standard streams, and gets no console
// window).
base::expected<Child, std::string> start(const Command& command);

// Whether the child has ended, without waiting: none while it runs, else
// its exit status (waitpid's status; on Windows the exit code). An error
// when asking failed (the child was already reaped, or is not ours). A
// reported end reaps the child (on Windows: closes its handle).
base::expected<std::optional<int>, std::string> poll(Child child);

// Waits for the child to end, reaps it and gives its status as `poll` does.
base::expected<int, std::string> wait(Child child);

// SIGKILL to the child (on Windows: terminated with exit code 1); it then
// still has to be waited for.
void kill(Child child);

// True for a status of a normal exit with code 0.
bool succeeded(int status);

// Hands a child we no longer want to watch to the process-wide list (on
// Windows its handle is closed at once: an ended process leaves nothing).
void release(Child child);
// Reaps the ended children of the list without waiting for the others.
void reap_released();
// How many released children still run (for tests).
std::size_t released_count();

}  // namespace base::spawn
