// The runtime's start options.
#pragma once

#include <filesystem>
#include <string>

namespace wrenfold_standalone::runtime {

struct AppOptions {
  // Stored in and checked against the session file, the MIDI client's name,
  // and the first part of the control thread's name.
  std::string app_id;
  // Holds "session.json" and "instance.lock".
  std::filesystem::path state_dir;
  // Whether audio devices and MIDI ports are used at all.
  bool devices = true;
};

}  // namespace wrenfold_standalone::runtime
