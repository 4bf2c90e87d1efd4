/*
 * Shows a pixel array in a view by wrapping it in a CGImage and setting that as the contents of a
 * CALayer, with Objective-C messages sent through the C runtime. The caller draws into pixels(),
 * which first fits the array to the view's current size in device pixels, and then calls show().
 * show() uses the size recorded by the last pixels() call, not the view's present one.
 * holds_previous() tells whether the array still has the last shown picture.
 */
#include "platform/presenter/layer_presenter.h"

#if defined(__APPLE__)

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <objc/message.h>
#include <objc/runtime.h>
#include <pthread.h>

#include <cmath>

namespace platform::presenter {

namespace {

// objc_msgSend has to be called through a pointer of the method's exact type, because the argument
// types decide the registers used; a double, for example, travels in a floating-point register.
// Hence one helper for each signature.
id send(id target, const char* selector) {
  return reinterpret_cast<id (*)(id, SEL)>(objc_msgSend)(target, sel_registerName(selector));
}
void send_id(id target, const char* selector, id value) {
  reinterpret_cast<void (*)(id, SEL, id)>(objc_msgSend)(target, sel_registerName(selector), value);
}
void send_bool(id target, const char* selector, BOOL value) {
  reinterpret_cast<void (*)(id, SEL, BOOL)>(objc_msgSend)(target, sel_registerName(selector), value);
}
void send_double(id target, const char* selector, double value) {
  reinterpret_cast<void (*)(id, SEL, double)>(objc_msgSend)(target, sel_registerName(selector), value);
}
void send_ulong(id target, const char* selector, unsigned long value) {
  reinterpret_cast<void (*)(id, SEL, unsigned long)>(objc_msgSend)(target, sel_registerName(selector), value);
}
double backing_scale(id view) {
  id window = send(view, "window");
  // A view outside a window has no backing scale to ask for, so one point counts as one pixel.
  if (window == nullptr) return 1.0;
  return reinterpret_cast<double (*)(id, SEL)>(objc_msgSend)(window, sel_registerName("backingScaleFactor"));
}
CGRect bounds(id view) {
#if defined(__x86_64__)
  // On x86-64 a 32-byte CGRect is returned through memory, and the _stret entry point passes the
  // address for it. ARM64 has no such variant and uses the plain call.
  CGRect r;
  reinterpret_cast<void (*)(CGRect*, id, SEL)>(objc_msgSend_stret)(&r, view, sel_registerName("bounds"));
  return r;
#else
  return reinterpret_cast<CGRect (*)(id, SEL)>(objc_msgSend)(view, sel_registerName("bounds"));
#endif
}

}  // namespace

std::unique_ptr<LayerPresenter> LayerPresenter::make(void* view) {
  if (view == nullptr || pthread_main_np() == 0) return nullptr;
  id v = static_cast<id>(view);
  id layer = send(reinterpret_cast<id>(objc_getClass("CALayer")), "layer");
  if (layer == nullptr) return nullptr;
  send_bool(v, "setWantsLayer:", YES);
  send_id(v, "setLayer:", layer);
  constexpr unsigned long WIDTH_SIZABLE = 1u << 1, HEIGHT_SIZABLE = 1u << 4;  // kCALayerWidthSizable, kCALayerHeightSizable
  send_ulong(layer, "setAutoresizingMask:", WIDTH_SIZABLE | HEIGHT_SIZABLE);
  // With this gravity the picture keeps its size instead of being stretched when the layer changes
  // size before the next show().
  send_id(layer, "setContentsGravity:", reinterpret_cast<id>(CFSTR("topLeft")));
  send_double(layer, "setContentsScale:", backing_scale(v));
  // The "layer" class method returns an object the caller does not own. This reference is the
  // presenter's and is given back in the destructor. The view is not retained, so it has to
  // outlive the presenter.
  send(layer, "retain");
  return std::unique_ptr<LayerPresenter>(new LayerPresenter(view, layer));
}

LayerPresenter::~LayerPresenter() { send(static_cast<id>(layer_), "release"); }

std::uint32_t LayerPresenter::width() const {
  // Points times scale, rounded to whole pixels: 400.5 points at scale 2 give 801. Zero or
  // negative sizes give 0.
  const double w = std::round(bounds(static_cast<id>(view_)).size.width * backing_scale(static_cast<id>(view_)));
  return w > 0 ? static_cast<std::uint32_t>(w) : 0;
}

std::uint32_t LayerPresenter::height() const {
  const double h = std::round(bounds(static_cast<id>(view_)).size.height * backing_scale(static_cast<id>(view_)));
  return h > 0 ? static_cast<std::uint32_t>(h) : 0;
}

std::vector<std::uint32_t>& LayerPresenter::pixels() {
  const std::uint32_t w = width(), h = height();
  // The element count is compared as well, because callers hold a plain reference to the vector
  // and could have resized it.
  if (w != array_width_ || h != array_height_ || pixels_.size() != std::size_t{w} * h) {
    pixels_.assign(std::size_t{w} * h, 0);
    array_width_ = w;
    array_height_ = h;
    holds_previous_ = false;
  }
  return pixels_;
}

bool LayerPresenter::show(std::span<const Rect>) {
  // The layer takes whole images: the rectangles only tell what changed.
  if (array_width_ == 0 || array_height_ == 0) return false;
  // CFDataCreate copies the bytes, so the caller may draw into the array again while the layer
  // still shows this image.
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(pixels_.data()),
                                static_cast<CFIndex>(pixels_.size() * 4));
  CGDataProviderRef provider = data != nullptr ? CGDataProviderCreateWithCFData(data) : nullptr;
  CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
  // 8 bits a component, 32 a pixel, rows without padding. Little-endian words with the first
  // component skipped read as 0xXXRRGGBB, the top byte being ignored.
  CGImageRef image = provider != nullptr && space != nullptr
                         ? CGImageCreate(array_width_, array_height_, 8, 32, std::size_t{array_width_} * 4, space,
                                         kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Little, provider, nullptr,
                                         false, kCGRenderingIntentDefault)
                         : nullptr;
  if (image != nullptr) {
    // The scale is read anew for each picture, as the window may have moved to a screen with
    // another one.
    send_double(static_cast<id>(layer_), "setContentsScale:", backing_scale(static_cast<id>(view_)));
    send_id(static_cast<id>(layer_), "setContents:", reinterpret_cast<id>(image));
  }
  // The layer retains the image, and the image what it was built from, so only this function's own
  // references are dropped here. Each is tested because any step above may have failed.
  if (image != nullptr) CGImageRelease(image);
  if (space != nullptr) CGColorSpaceRelease(space);
  if (provider != nullptr) CGDataProviderRelease(provider);
  if (data != nullptr) CFRelease(data);
  holds_previous_ = image != nullptr;
  return image != nullptr;
}

}  // namespace platform::presenter

#endif
