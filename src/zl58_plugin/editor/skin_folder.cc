/*
 * Works out where skin packs live, makes that folder and starts the platform's file opener on it.
 * open() takes these steps in order and stops at the first that fails, with one log line saying
 * whether creating or opening went wrong. The opener is chosen at compile time, and the code that
 * starts it is shared by all platforms.
 */
#include "zl58_plugin/editor/skin_folder.h"

#include <system_error>

#include "base/io/file.h"
#include "base/io/spawn.h"
#include "plugin_framework/core/log.h"
#include "zl58_plugin/core/presets/library.h"

namespace zl58_plugin::editor::skin_folder {

namespace {

constexpr const char* TARGET = "zl58_plugin::editor::skin_folder";

}  // namespace

// Only joins the path and creates nothing itself; an error from shared_dir is passed on unchanged.
base::expected<std::filesystem::path, std::string> folder() {
  return presets::library::shared_dir().map([](const std::filesystem::path& shared) { return shared / "Skins"; });
}

void open() {
  auto& log = plugin_framework::logger();
  const auto skins = folder();
  if (!skins) {
    log.info("{}: Could not create the skins folder: {}", TARGET, skins.error());
    return;
  }
  std::error_code error;
  std::filesystem::create_directories(*skins, error);
  // A folder that already exists is no error, though create_directories then returns false, so the
  // code is tested and not the result.
  if (error) {
    log.info("{}: Could not create the skins folder: {}", TARGET, error.message());
    return;
  }
#if defined(_WIN32)
  // explorer by its full path in the Windows folder, never found by a
  // search that could start a program of the host's folder; the folder as
  // an absolute path, which explorer would otherwise resolve on its own.
  const auto program = base::spawn::windows_folder().map(
      [](const std::filesystem::path& windows) { return windows / L"explorer.exe"; });
  const std::filesystem::path shown = std::filesystem::absolute(*skins, error);
  if (error) {
    log.info("{}: Could not open the skins folder: {}", TARGET, error.message());
    return;
  }
  const std::string argument = base::file::text_of(shown);
#elif defined(__APPLE__)
  // Wrapped as an expected value, though it holds no error, so that the shared code below takes it
  // like a program that was looked up.
  const base::expected<std::filesystem::path, std::string> program = std::filesystem::path("/usr/bin/open");
  const std::string argument = skins->string();
#else
  const auto program = base::spawn::find("xdg-open");
  const std::string argument = skins->string();
#endif
  // Without a program, and_then skips the start and passes the error on, so the one check below
  // covers both failures.
  auto child = program.and_then([&](const std::filesystem::path& opener) {
    return base::spawn::start({
        .program = opener,
        .args = {argument},
        .in = base::spawn::Stream::inherit(),
        .out = base::spawn::Stream::inherit(),
        .err = base::spawn::Stream::inherit(),
    });
  });
  if (!child) {
    log.info("{}: Could not open the skins folder: {}", TARGET, child.error());
    return;
  }
  base::spawn::release(*child);
}

}  // namespace zl58_plugin::editor::skin_folder
