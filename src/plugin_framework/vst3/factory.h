// The VST3 plug-in factory of a library with one plug-in type: the factory
// information, the class information in its three versions, and instance
// creation. Each GetPluginFactory call makes a new factory, which the host
// releases when done.
#pragma once

#include <atomic>
#include <memory>

#include "plugin_framework/host_call.h"
#include "plugin_framework/core/plugin.h"
#include "plugin_framework/core/vst3/abi.h"

namespace plugin_framework::vst3 {

using CreatePlugin = std::unique_ptr<plugin_framework::Plugin> (*)();

class Factory final : public IPluginFactory3 {
 public:
  // `info` outlives the factory (it is a per-process static).
  Factory(const PluginInfo& info, CreatePlugin create) : info_(info), create_(create) {}
  Factory(const Factory&) = delete;
  Factory& operator=(const Factory&) = delete;

  tresult VST3_CALL queryInterface(const TUID iid, void** obj) noexcept override;
  uint32 VST3_CALL addRef() noexcept override;
  uint32 VST3_CALL release() noexcept override;

  tresult VST3_CALL getFactoryInfo(PFactoryInfo* info) noexcept override;
  int32 VST3_CALL countClasses() noexcept override { return 1; }
  tresult VST3_CALL getClassInfo(int32 index, PClassInfo* info) noexcept override;
  // Unless `cid` is this type's class id and both `iid` and `obj` are given,
  // the invalid-argument code. Otherwise a new instance answering `iid` (or
  // the base interface) in *obj with one reference for the caller; an
  // interface the instance does not answer gives the invalid-argument code,
  // a cleared *obj and no instance left behind.
  tresult VST3_CALL createInstance(FIDString cid, FIDString iid, void** obj) noexcept override;
  tresult VST3_CALL getClassInfo2(int32 index, PClassInfo2* info) noexcept override;
  tresult VST3_CALL getClassInfoUnicode(int32 index, PClassInfoW* info) noexcept override;
  // The host's context is not needed to make instances; it is not kept.
  tresult VST3_CALL setHostContext(FUnknown* /*context*/) noexcept override { return kResultOk; }

 private:
  ~Factory() = default;
  // The factory has no host to log to: failures go to the framework's logger.
  FailureLog log() const noexcept;

  const PluginInfo& info_;
  CreatePlugin create_;
  std::atomic<uint32> refs_{1};
};

}  // namespace plugin_framework::vst3
