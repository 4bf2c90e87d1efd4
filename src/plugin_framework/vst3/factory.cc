/*
 * Describes the library's single plug-in class to the host from one static PluginInfo and makes
 * instances of it. A host usually reads the class through one of three info calls, which differ in
 * their fields and text encoding, then passes the class id back to createInstance, which wraps a
 * new plug-in and hands out the interface asked for. The info calls reset the caller's struct
 * first, so fields not set here keep their defaults. The factory lives by its own reference count,
 * which starts at one for the host.
 */
#include "plugin_framework/vst3/factory.h"

#include <algorithm>
#include <new>

#include "plugin_framework/host_call.h"
#include "plugin_framework/core/log.h"
#include "plugin_framework/core/vst3/strings.h"
#include "plugin_framework/vst3/wrapper.h"

namespace plugin_framework::vst3 {

FailureLog Factory::log() const noexcept {
  FailureLog log;
  log.plugin = info_.name;
  return log;
}

tresult Factory::queryInterface(const TUID iid, void** obj) noexcept {
  if (obj == nullptr) return kInvalidArgument;
  // One pointer serves all four ids, because each factory interface extends the one before it.
  if (same_uid(iid, FUnknown::iid) || same_uid(iid, IPluginFactory::iid) || same_uid(iid, IPluginFactory2::iid) ||
      same_uid(iid, IPluginFactory3::iid)) {
    *obj = static_cast<IPluginFactory3*>(this);
    addRef();
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

uint32 Factory::addRef() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32 Factory::release() noexcept {
  // fetch_sub gives the old count, so a lone reference reads 1 and leaves 0. Acquire-release
  // ordering makes other threads' earlier work on the object visible before the delete; `left` is
  // a local, so it can still be returned afterwards.
  const uint32 left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

tresult Factory::getFactoryInfo(PFactoryInfo* info) noexcept {
  if (info == nullptr) return kInvalidArgument;
  *info = PFactoryInfo{};
  copy_utf8(info_.vendor, info->vendor);
  copy_utf8(info_.url, info->url);
  copy_utf8(info_.email, info->email);
  info->flags = PFactoryInfo::kUnicode;
  return kResultOk;
}

tresult Factory::getClassInfo(int32 index, PClassInfo* info) noexcept {
  // Index 0 is the one valid index, matching the 1 that countClasses reports.
  if (index != 0 || info == nullptr) return kInvalidArgument;
  *info = PClassInfo{};
  // The same id bytes that createInstance compares, so a host that passes this cid back gets a
  // match.
  std::copy(info_.vst3_class_id.begin(), info_.vst3_class_id.end(), info->cid);
  info->cardinality = PClassInfo::kManyInstances;
  copy_utf8(kVstAudioEffectClass, info->category);
  copy_utf8(info_.name, info->name);
  return kResultOk;
}

tresult Factory::getClassInfo2(int32 index, PClassInfo2* info) noexcept {
  if (index != 0 || info == nullptr) return kInvalidArgument;
  *info = PClassInfo2{};
  std::copy(info_.vst3_class_id.begin(), info_.vst3_class_id.end(), info->cid);
  info->cardinality = PClassInfo::kManyInstances;
  copy_utf8(kVstAudioEffectClass, info->category);
  copy_utf8(info_.name, info->name);
  info->classFlags = kSimpleModeSupported;
  copy_utf8(info_.vst3_subcategories, info->subCategories);
  copy_utf8(info_.vendor, info->vendor);
  copy_utf8(info_.version, info->version);
  copy_utf8(kSdkVersion, info->sdkVersion);
  return kResultOk;
}

// Name, vendor and the two versions go out as UTF-16 here; category and subcategories stay 8-bit
// text.
tresult Factory::getClassInfoUnicode(int32 index, PClassInfoW* info) noexcept {
  if (index != 0 || info == nullptr) return kInvalidArgument;
  *info = PClassInfoW{};
  std::copy(info_.vst3_class_id.begin(), info_.vst3_class_id.end(), info->cid);
  info->cardinality = PClassInfo::kManyInstances;
  copy_utf8(kVstAudioEffectClass, info->category);
  copy_utf16(info_.name, info->name);
  info->classFlags = kSimpleModeSupported;
  copy_utf8(info_.vst3_subcategories, info->subCategories);
  copy_utf16(info_.vendor, info->vendor);
  copy_utf16(info_.version, info->version);
  copy_utf16(kSdkVersion, info->sdkVersion);
  return kResultOk;
}

tresult Factory::createInstance(FIDString cid, FIDString iid, void** obj) noexcept {
  return host_call(log(), "createInstance", tresult{kInternalError}, [&]() -> tresult {
    if (obj == nullptr) return kInvalidArgument;
    *obj = nullptr;
    if (iid == nullptr || !same_uid(cid, info_.vst3_class_id)) return kInvalidArgument;
    Wrapper* wrapper = nullptr;
    try {
      // Running out of memory gets its own log line and result code; any other exception passes on
      // to host_call, which answers kInternalError.
      wrapper = new Wrapper(info_, create_());
    } catch (const std::bad_alloc&) {
      logger().error("A new instance could not be made: out of memory.");
      return kOutOfMemory;
    }
    // The caller's reference comes from the query; the creator's goes, so an
    // interface the object does not answer leaves nothing behind.
    const tresult answered = wrapper->queryInterface(iid, obj);
    wrapper->release();
    // Whatever code the query refused with, the host sees kInvalidArgument.
    return answered == kResultOk ? kResultOk : kInvalidArgument;
  });
}

}  // namespace plugin_framework::vst3
