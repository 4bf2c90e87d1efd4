// The standalone program zl58_standalone: the instrument on the computer's
// own audio and MIDI devices, its editor in a top-level window. Exit status
// 0 after a normal run or the help text, 1 after a failed run, 2 after a bad
// command line.
#include "programs/standalone.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "platform/window/window.h"
#include "production/app_window.h"
#include "production/zl58.h"
#include "wrenfold_rt/watchdog.h"
#include "zl58_plugin/core/agent/agent.h"
#include "zl58_plugin/core/agent/awake.h"
#include "programs/standalone_args.h"
#include "zl58_plugin/editor/editor.h"
#include "zl58_plugin/editor/standalone/error.h"
#include "zl58_plugin/instrument.h"
#if defined(_WIN32)
// After the drawing kit's headers, whose names its macros would replace.
#include <windows.h>
#include <shellapi.h>
#else
#include "programs/standalone_signals.h"
#include "zl58_rt/rtkit_broker.h"
#endif

namespace zl58_standalone {

// The window's application class and the name in failure lines.
constexpr std::string_view NAME = "Brackmoor";

// When a thread was left running, the process ends in `finish`, so that it
// never meets the static destructors.
int finish(const production::Outcome& outcome) {
  if (outcome) return 0;
  fmt::print(stderr, "{}: {}\n", NAME, outcome.error().text);
  std::fflush(stderr);
  zl58_plugin::standalone_error::show(outcome.error().text, outcome.error().at_end
                                                                ? zl58_plugin::standalone_error::NOT_FINISHED
                                                                : zl58_plugin::standalone_error::NOT_STARTED);
  if (outcome.error().detached) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
  return 1;
}

int main(const std::vector<std::string>& args) {
  const auto requests = std::make_shared<plugin_framework::StandaloneRequests>();
#if !defined(_WIN32)
  // Before any thread starts, so that none of them takes the signals.
  auto signals = std::make_optional<QuitSignals>(requests);
#endif
  platform::window::set_application_class(NAME);
#if !defined(_WIN32)
  zl58_rt::rtkit::enable();
#endif
  const auto read = read_args(args);
  if (!read) {
    fmt::print(stderr, "{}\n", read.error());
    return 2;
  }
  if (read->help) {
    fmt::print("{}", HELP_FIRST);
    fmt::print("{}", HELP_SECOND);
    std::fflush(stdout);
    return 0;
  }
  if (read->agents) zl58_plugin::agent::force(true);
  production::Outcome outcome;
  if (auto state_dir = read->state_dir ? base::expected<std::filesystem::path, std::string>(*read->state_dir)
                                       : default_state_dir()) {
    (void)production::app_window::closing_hook.install(&zl58_plugin::agent::awake::quitting);
    production::RunOptions run;
    run.requests = requests;
    zl58_plugin::use_editor(&zl58_plugin::editor::make);
    outcome = production::run_with_midi_reset_scope<zl58_plugin::Zl58>(
        wrenfold_standalone::runtime::AppOptions{std::string(APP_ID), std::move(*state_dir), read->devices},
        production::zl58_instrument(), run);
  } else {
    outcome = tl::unexpected(production::Failure{std::move(state_dir.error())});
  }
  zl58_plugin::agent::end_of_app();
  // The instrument is gone; so must its watchdog be before the statics go.
  wrenfold_rt::stop_watchdog();
#if !defined(_WIN32)
  // The error window that may follow ends on a signal as any program does.
  signals.reset();
#endif
  return finish(outcome);
}

#if defined(_WIN32)
// The command line as UTF-8 words, the program's name left out.
std::vector<std::string> arguments() {
  std::vector<std::string> words;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return words;
  for (int i = 1; i < count; ++i) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string word(bytes > 0 ? static_cast<std::size_t>(bytes - 1) : 0, '\0');
    if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, word.data(), bytes, nullptr, nullptr);
    words.push_back(std::move(word));
  }
  LocalFree(wide);
  return words;
}
#endif

}  // namespace zl58_standalone

int main(int argc, char** argv) {
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  return zl58_standalone::main(zl58_standalone::arguments());
#else
  return zl58_standalone::main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
#endif
}
