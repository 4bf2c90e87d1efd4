#include "zl58_plugin/editor/skin_folder.h"

#include <system_error>

#include "base/spawn.h"
#include "plugin_framework/log.h"
#include "zl58_plugin/presets/library.h"

namespace zl58_plugin::editor::skin_folder {

namespace {

constexpr const char* TARGET = "zl58_plugin::editor::skin_folder";

}  // namespace

tl::expected<std::filesystem::path, std::string> folder() {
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
  if (error) {
    log.info("{}: Could not create the skins folder: {}", TARGET, error.message());
    return;
  }
#if defined(__APPLE__)
  const tl::expected<std::filesystem::path, std::string> program = std::filesystem::path("/usr/bin/open");
#else
  const auto program = base::spawn::find("xdg-open");
#endif
  auto child = program.and_then([&](const std::filesystem::path& opener) {
    return base::spawn::start({
        .program = opener,
        .args = {skins->string()},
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
