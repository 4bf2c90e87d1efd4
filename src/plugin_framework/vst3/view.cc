/*
 * Embeds the editor's window in the host's and carries sizes, keys and the scale factor between
 * them. Attaching opens the window and, on the X11 build, starts a run loop timer if the host has
 * already set a frame; removal undoes both, and the destructor repeats it. A resize takes two
 * steps: the window thread raises a flag, and the next timer tick asks the frame for the new size
 * and tells the editor the answer. The two atomic flags are what those threads share here.
 */
#include "plugin_framework/vst3/view.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace plugin_framework::vst3 {

namespace {

#if defined(_WIN32)
// The type name accepted from the host and the kind given to the editor must describe the same
// sort of window handle, so change them as a pair.
constexpr FIDString OWN_PLATFORM = kPlatformTypeHWND;
constexpr ParentWindow::Kind OWN_KIND = ParentWindow::Kind::Win32;
#elif defined(__APPLE__)
constexpr FIDString OWN_PLATFORM = kPlatformTypeNSView;
constexpr ParentWindow::Kind OWN_KIND = ParentWindow::Kind::AppKit;
#else
constexpr FIDString OWN_PLATFORM = kPlatformTypeX11EmbedWindowID;
constexpr ParentWindow::Kind OWN_KIND = ParentWindow::Kind::X11;
#endif

bool own_platform(FIDString type) { return type != nullptr && std::strcmp(type, OWN_PLATFORM) == 0; }

}  // namespace

// For example, 333 at scale 1.5 is 499.5 and gives 500. NaN (such as 0 times infinity) is tested
// first, since it would fail both range checks and reach the cast; a cast of NaN or of an
// out-of-range double is undefined. 4294967295 at scale 1 is held to 2147483647.
int32 view_pixels(std::uint32_t side, double scale) {
  const double pixels = std::round(static_cast<double>(side) * scale);
  if (std::isnan(pixels)) return 0;
  if (pixels <= std::numeric_limits<int32>::min()) return std::numeric_limits<int32>::min();
  if (pixels >= std::numeric_limits<int32>::max()) return std::numeric_limits<int32>::max();
  return static_cast<int32>(pixels);
}

View::View(FUnknown* owner, Editor& editor, std::shared_ptr<GuiContext> context, std::function<void(View*)> detach,
           std::string_view plugin)
    : owner_(owner), editor_(editor), context_(std::move(context)), detach_(std::move(detach)), plugin_(plugin) {
  owner_->addRef();
}

FailureLog View::log() const noexcept {
  FailureLog log;
  log.plugin = plugin_;
  return log;
}

// The order matters: the window and timer go first, even if the host did not call removed, then
// the creator is told while the view still exists. The owner is released last, because that may
// end the instance whose editor the earlier steps use.
View::~View() {
  removed();
  detach_(this);
  owner_->release();
}

// Needs a running timer, so it returns false on Windows and macOS, where attached starts none. The
// flag holds no count: several requests before a tick become one resize.
bool View::schedule_resize() {
  if (!timed_.load()) return false;
  resize_due_.store(true);
  return true;
}

tresult View::queryInterface(const TUID iid, void** obj) noexcept {
  if (obj == nullptr) return kInvalidArgument;
  void* found = nullptr;
  // The view has several interface bases, each at its own address, so the cast must come before
  // the pointer becomes void*. FUnknown is answered through IPlugView each time, which gives the
  // object one stable identity.
  if (same_uid(iid, FUnknown::iid) || same_uid(iid, IPlugView::iid)) {
    found = static_cast<IPlugView*>(this);
  } else if (same_uid(iid, IPlugViewContentScaleSupport::iid)) {
    found = static_cast<IPlugViewContentScaleSupport*>(this);
  } else if (same_uid(iid, ITimerHandler::iid)) {
    found = static_cast<ITimerHandler*>(this);
  }
  *obj = found;
  if (found == nullptr) return kNoInterface;
  addRef();
  return kResultOk;
}

uint32 View::addRef() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32 View::release() noexcept {
  const uint32 left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

tresult View::isPlatformTypeSupported(FIDString type) noexcept { return own_platform(type) ? kResultTrue : kResultFalse; }

tresult View::attached(void* parent, FIDString type) noexcept {
  return host_call(log(), "attached", tresult{kInternalError}, [&]() -> tresult {
    // A second attach while a window is open is refused and leaves that window in place.
    if (window_ || parent == nullptr || !own_platform(type)) return kResultFalse;
    window_ = editor_.open_window(ParentWindow{OWN_KIND, reinterpret_cast<std::uintptr_t>(parent)}, context_);
    // The returned object may hold no window; dropping it lets a later attach try again.
    if (!window_->has_window()) {
      window_.reset();
      return kResultFalse;
    }
#if !defined(_WIN32) && !defined(__APPLE__)
    // Resizes reach the host from its own GUI thread, through its run loop.
    void* loop = nullptr;
    // Without a frame or run loop the view still attaches, but schedule_resize returns false. The
    // reference from this query is kept in run_loop_ until stop_timer, or given back at once if
    // the timer is refused.
    if (frame_ != nullptr && frame_->queryInterface(IRunLoop::iid.data(), &loop) == kResultOk && loop != nullptr) {
      run_loop_ = static_cast<IRunLoop*>(loop);
      if (run_loop_->registerTimer(this, TICK_MS) == kResultOk) {
        timed_.store(true);
      } else {
        run_loop_->release();
        run_loop_ = nullptr;
      }
    }
#endif
    return kResultOk;
  });
}

// Clears the flags first, so later schedule_resize calls return false. The loop is released after
// unregisterTimer because the reference keeps it alive for that call. With no loop held it stops
// early, so it can run twice.
void View::stop_timer() {
  timed_.store(false);
  resize_due_.store(false);
  if (run_loop_ == nullptr) return;
  run_loop_->unregisterTimer(this);
  run_loop_->release();
  run_loop_ = nullptr;
}

tresult View::removed() noexcept {
  return host_call(log(), "removed", tresult{kInternalError}, [&]() -> tresult {
    stop_timer();
    // Closes the window and waits for its thread: no editor code runs after.
    window_.reset();
    return kResultOk;
  });
}

tresult View::onWheel(float /*distance*/) noexcept { return kResultFalse; }

tresult View::onKeyDown(char16 key, int16 keyCode, int16 modifiers) noexcept {
  return host_call(log(), "onKeyDown", tresult{kInternalError}, [&]() -> tresult {
    // The result tells the host whether the editor used the key; the last field is true for a
    // press and false for a release.
    return editor_.on_host_key(ForwardedKey{key, keyCode, modifiers, true}) ? kResultTrue : kResultFalse;
  });
}

tresult View::onKeyUp(char16 key, int16 keyCode, int16 modifiers) noexcept {
  return host_call(log(), "onKeyUp", tresult{kInternalError}, [&]() -> tresult {
    return editor_.on_host_key(ForwardedKey{key, keyCode, modifiers, false}) ? kResultTrue : kResultFalse;
  });
}

tresult View::getSize(ViewRect* size) noexcept {
  return host_call(log(), "getSize", tresult{kInternalError}, [&]() -> tresult {
    if (size == nullptr) return kInvalidArgument;
    // The origin is zero, so right and bottom equal width and height: 800 by 600 at scale 1.25
    // gives 0, 0, 1000, 750.
    const EditorSize logical = editor_.size();
    const double scale = editor_.window_scale();
    *size = ViewRect{0, 0, view_pixels(logical.width, scale), view_pixels(logical.height, scale)};
    return kResultOk;
  });
}

// The editor chooses its sizes and asks the host for them.
tresult View::onSize(ViewRect* newSize) noexcept { return newSize == nullptr ? kInvalidArgument : kResultOk; }

tresult View::onFocus(TBool /*state*/) noexcept { return kResultOk; }

// attached looks for the run loop in this frame, so a frame set after it starts no timer. Null is
// allowed and makes onTimer report a refusal.
tresult View::setFrame(IPlugFrame* frame) noexcept {
  frame_ = frame;
  return kResultOk;
}

tresult View::canResize() noexcept { return kResultFalse; }

tresult View::checkSizeConstraint(ViewRect* rect) noexcept {
  return host_call(log(), "checkSizeConstraint", tresult{kInternalError}, [&]() -> tresult {
    if (rect == nullptr) return kInvalidArgument;
    // The host's proposal is overwritten with the editor's current size, whatever it was, in line
    // with canResize.
    ViewRect own;
    getSize(&own);
    *rect = own;
    return kResultOk;
  });
}

tresult View::setContentScaleFactor(ScaleFactor factor) noexcept {
  return host_call(log(), "setContentScaleFactor", tresult{kInternalError}, [&]() -> tresult {
    return editor_.set_scale_factor(factor) ? kResultTrue : kResultFalse;
  });
}

void View::onTimer() noexcept {
  host_call(log(), "onTimer", [&] {
    // Reads and clears the flag in one step, so a request that arrives while this tick is being
    // handled stays set for the next one.
    if (!resize_due_.exchange(false)) return;
    const EditorResize asked = editor_.resize_request();
    const double scale = editor_.window_scale();
    ViewRect rect{0, 0, view_pixels(asked.size.width, scale), view_pixels(asked.size.height, scale)};
    const bool accepted = frame_ != nullptr && frame_->resizeView(this, &rect) == kResultOk;
    // A missing frame counts as a refusal. The id goes back with the answer so that it is tied to
    // the request read above.
    editor_.resize_result(asked.id, accepted);
  });
}

}  // namespace plugin_framework::vst3
