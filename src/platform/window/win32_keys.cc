#include "platform/window/win32_keys.h"

#if defined(_WIN32)

#include <windows.h>

#include <algorithm>
#include <vector>

namespace platform::window::win32 {

namespace {

// Per GUI thread: the hook and its users, and the windows that want keys.
// The hook runs on the thread whose queue it watches, the same thread that
// sets the flags, so nothing here is shared between threads.
struct ThreadKeys {
  HHOOK hook = nullptr;
  int users = 0;
  std::vector<HWND> wanting;
};

ThreadKeys& here() {
  thread_local ThreadKeys keys;
  return keys;
}

bool wanted(HWND window) {
  const auto& wanting = here().wanting;
  return std::find(wanting.begin(), wanting.end(), window) != wanting.end();
}

LRESULT CALLBACK on_message(int code, WPARAM removal, LPARAM data) {
  // Only a message taken off the queue: a peek that leaves it there sees it
  // again when it is taken.
  if (code == HC_ACTION && removal == PM_REMOVE) {
    MSG* message = reinterpret_cast<MSG*>(data);
    if (message->message == WM_KEYDOWN && message->wParam == VK_ESCAPE && message->hwnd != nullptr &&
        wanted(message->hwnd) && GetFocus() == message->hwnd) {
      const HWND window = message->hwnd;
      const LPARAM key = message->lParam;
      message->message = WM_NULL;  // what the host's loop gets instead: nothing to act on
      message->wParam = 0;
      message->lParam = 0;
      SendMessageW(window, WM_KEYDOWN, VK_ESCAPE, key);
    }
  }
  return CallNextHookEx(nullptr, code, removal, data);
}

}  // namespace

void set_keys_wanted(std::uintptr_t window, bool wanted_now) {
  const HWND handle = reinterpret_cast<HWND>(window);
  auto& wanting = here().wanting;
  const auto found = std::find(wanting.begin(), wanting.end(), handle);
  if (wanted_now && found == wanting.end() && handle != nullptr) wanting.push_back(handle);
  if (!wanted_now && found != wanting.end()) wanting.erase(found);
}

bool keys_wanted(std::uintptr_t window) { return wanted(reinterpret_cast<HWND>(window)); }

EscapeDelivery::EscapeDelivery() {
  ThreadKeys& keys = here();
  if (keys.hook == nullptr) {
    // A hook of this thread only, in this module: no DLL is injected anywhere.
    keys.hook = SetWindowsHookExW(WH_GETMESSAGE, &on_message, nullptr, GetCurrentThreadId());
    if (keys.hook == nullptr) return;
  }
  ++keys.users;
  active_ = true;
}

EscapeDelivery::~EscapeDelivery() {
  if (!active_) return;
  ThreadKeys& keys = here();
  if (--keys.users == 0 && keys.hook != nullptr) {
    UnhookWindowsHookEx(keys.hook);
    keys.hook = nullptr;
  }
}

}  // namespace platform::window::win32

#endif
