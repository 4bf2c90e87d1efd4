// Starting other programs from inside a host: an argument vector, never a
// shell; a child that inherits no descriptor but its three standard streams
// (a host leaves devices, sockets and other plug-ins' files open); and a
// process-wide list of children we no longer watch, reaped without waiting
// so that none stays behind as a zombie in the host.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace base::spawn {

// A started child process, by id. Copying the id does not copy the process:
// exactly one owner waits for it, kills it or hands it to `release`.
struct Child {
  pid_t pid = -1;
};

// What one standard stream of the child is.
struct Stream {
  enum class Kind { INHERIT, NUL, FD };
  Kind kind = Kind::NUL;
  int fd = -1;  // FD: a descriptor of ours, dup'ed onto the stream
  static Stream inherit() { return {Kind::INHERIT, -1}; }
  static Stream null() { return {Kind::NUL, -1}; }
  static Stream of(int fd) { return {Kind::FD, fd}; }
};

struct Command {
  std::filesystem::path program;  // absolute: see `find`
  std::vector<std::string> args;  // after the program's own name
  Stream in = Stream::null();
  Stream out = Stream::null();
  Stream err = Stream::null();
};

// The program `name` in the folders of PATH, first match that is an
// executable file. Empty and relative entries are skipped, so nothing runs
// from the host's working folder. The error names the program.
tl::expected<std::filesystem::path, std::string> find(const std::string& name);

// Starts the command. The child keeps descriptors 0 to 2 only.
tl::expected<Child, std::string> start(const Command& command);

// Whether the child has ended, without waiting: none while it runs, else
// its exit status as waitpid gives it. An error when asking failed (the
// child was already reaped, or is not ours).
tl::expected<std::optional<int>, std::string> poll(Child child);

// Waits for the child to end and gives its waitpid status.
tl::expected<int, std::string> wait(Child child);

// SIGKILL to the child (which then still has to be waited for).
void kill(Child child);

// True for a waitpid status of a normal exit with code 0.
bool succeeded(int status);

// Hands a child we no longer want to watch to the process-wide list.
void release(Child child);
// Reaps the ended children of the list without waiting for the others.
void reap_released();
// How many released children still run (for tests).
std::size_t released_count();

}  // namespace base::spawn
