// The VST3 editor view: the editor's window embedded in the host's window
// (an X11 window on Linux), its size in the window's pixels, the host's
// scale factor and forwarded keys. The view's resize requests go to the
// host's plug frame from the host's GUI thread, through its run loop's
// timer. Every call but `schedule_resize` comes on the host's GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "plugin_framework/core/editor.h"
#include "plugin_framework/host_call.h"
#include "plugin_framework/core/vst3/abi.h"

namespace plugin_framework::vst3 {

// A logical side in the window's pixels at `scale`: rounded, halves away
// from zero, within the signed 32-bit range.
int32 view_pixels(std::uint32_t side, double scale);

class View final : public IPlugView, public IPlugViewContentScaleSupport, public ITimerHandler {
 public:
  // How often the host's run loop lets the view pass a resize on.
  static constexpr TimerInterval TICK_MS = 16;

  // Over the instance's editor and GUI context; `owner` is referenced for
  // the view's life, `detach` runs when the view goes. `plugin` names the
  // plug-in in failure lines (static storage).
  View(FUnknown* owner, Editor& editor, std::shared_ptr<GuiContext> context, std::function<void(View*)> detach,
       std::string_view plugin = "The plug-in");
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // The window thread: a resize is due. False when no host frame with a
  // run loop can take it.
  bool schedule_resize();

  // ---- FUnknown
  tresult VST3_CALL queryInterface(const TUID iid, void** obj) noexcept override;
  uint32 VST3_CALL addRef() noexcept override;
  uint32 VST3_CALL release() noexcept override;

  // ---- IPlugView
  tresult VST3_CALL isPlatformTypeSupported(FIDString type) noexcept override;
  tresult VST3_CALL attached(void* parent, FIDString type) noexcept override;
  tresult VST3_CALL removed() noexcept override;
  tresult VST3_CALL onWheel(float distance) noexcept override;
  tresult VST3_CALL onKeyDown(char16 key, int16 keyCode, int16 modifiers) noexcept override;
  tresult VST3_CALL onKeyUp(char16 key, int16 keyCode, int16 modifiers) noexcept override;
  tresult VST3_CALL getSize(ViewRect* size) noexcept override;
  tresult VST3_CALL onSize(ViewRect* newSize) noexcept override;
  tresult VST3_CALL onFocus(TBool state) noexcept override;
  tresult VST3_CALL setFrame(IPlugFrame* frame) noexcept override;
  tresult VST3_CALL canResize() noexcept override;
  tresult VST3_CALL checkSizeConstraint(ViewRect* rect) noexcept override;

  // ---- IPlugViewContentScaleSupport
  tresult VST3_CALL setContentScaleFactor(ScaleFactor factor) noexcept override;

  // ---- ITimerHandler: the scheduled resize, on the host's GUI thread.
  void VST3_CALL onTimer() noexcept override;

 private:
  ~View();
  void stop_timer();
  // Where the host's calls tell what they caught.
  FailureLog log() const noexcept;

  std::atomic<uint32> refs_{1};
  FUnknown* owner_;
  Editor& editor_;
  std::shared_ptr<GuiContext> context_;
  std::function<void(View*)> detach_;
  IPlugFrame* frame_ = nullptr;  // the host's; not referenced, as hosts expect
  IRunLoop* run_loop_ = nullptr;  // one reference held while the timer runs
  std::atomic<bool> timed_{false};
  std::atomic<bool> resize_due_{false};
  std::unique_ptr<EditorWindow> window_;
  std::string_view plugin_;
};

}  // namespace plugin_framework::vst3
