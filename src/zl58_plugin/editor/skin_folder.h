// The LOOK menu's "OPEN SKINS FOLDER…": the folder that skin packs are
// installed in, made when missing and shown by the desktop's opener.
#pragma once

#include <filesystem>
#include <string>

#include "base/expected.h"

namespace zl58_plugin::editor::skin_folder {

// The shared data folder joined with "Skins".
base::expected<std::filesystem::path, std::string> folder();

// Makes the folder with its parents and starts the opener on it without
// waiting; the opener is reaped later by the process-wide list of released
// children (no thread of ours outlives the call, so none can run after a
// host unloads the library). Failures go to the log only.
void open();

}  // namespace zl58_plugin::editor::skin_folder
