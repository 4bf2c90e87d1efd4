// The Windows window shell's keyboard part for editor windows: a
// keys-wanted flag per window, and the Escape delivery that reads it. A
// host's message loop often takes Escape for itself (closing the plug-in
// window, stopping the transport); while an editor window wants the keys
// and has the focus, a WH_GETMESSAGE hook on its thread takes each Escape
// press addressed to it out of the message stream before the host's own
// handling sees it and hands it straight to the window as a key-down with
// the key data it came with. Other messages pass unchanged. Everything runs
// on the GUI thread that owns the window.
#pragma once

#if defined(_WIN32)

#include <cstdint>

namespace platform::window::win32 {

// The keys-wanted flag of `window` (an HWND) on the calling thread.
void set_keys_wanted(std::uintptr_t window, bool wanted);
bool keys_wanted(std::uintptr_t window);

// Escape delivery on the calling thread for as long as one of these lives
// there: the first installs the hook, the last removes it. Made and dropped
// on the window's thread, with the window.
class EscapeDelivery {
 public:
  EscapeDelivery();
  ~EscapeDelivery();
  EscapeDelivery(const EscapeDelivery&) = delete;
  EscapeDelivery& operator=(const EscapeDelivery&) = delete;

  // False when the hook could not be set: Escape then takes the host's way.
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

}  // namespace platform::window::win32

#endif
