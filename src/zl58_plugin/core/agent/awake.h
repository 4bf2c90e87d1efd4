// The agent module's part in the application's life: hooks the standalone
// program installs on its application window, and on macOS the process
// activity held while agents are served (so that App Nap does not slow the
// endpoint down while the window is hidden).
#pragma once

#if defined(__APPLE__)
#include <cstdint>
#include <string_view>
#endif

namespace zl58_plugin::agent::awake {

// The application window's closing hook, called once when the window starts
// closing. The agent module has nothing to wind down at that moment (the
// endpoint goes with the editor, the files with end_of_app), so it does
// nothing; it is the place where such work would go.
void quitting();

#if defined(__APPLE__)
namespace mac {

// NSActivityUserInitiatedAllowingIdleSystemSleep | NSActivityLatencyCritical.
inline constexpr std::uint64_t AGENT_ACTIVITY = 0xFF00EFFFFFull;
inline constexpr char AGENT_REASON[] = "Answering AI agents (SETTINGS > AGENTS)";

// One activity of the process-information service (NSProcessInfo's
// beginActivityWithOptions:reason:), ended when the token goes.
class Token {
 public:
  Token() = default;
  static Token begin(std::string_view reason, std::uint64_t options);
  Token(Token&& other) noexcept;
  Token& operator=(Token&& other) noexcept;
  ~Token();

 private:
  void* activity_ = nullptr;  // a retained id<NSObject>
};

}  // namespace mac
#endif

}  // namespace zl58_plugin::agent::awake
