// For tests: the host's side of the VST3 interfaces, as plain objects that
// record what the plug-in did with them. Shared by the framework's tests and
// the test host in tests/ that loads the plug-in library.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "plugin_framework/core/vst3/abi.h"

namespace plugin_framework::vst3::test {

// FUnknown for an object the test owns: it answers its own interface and the
// base one, and counts references so that tests can see the plug-in let go
// of everything it took.
template <typename Interface>
class HostObject : public Interface {
 public:
  tresult VST3_CALL queryInterface(const TUID iid, void** obj) override {
    if (obj == nullptr) return kInvalidArgument;
    if (same_uid(iid, FUnknown::iid) || same_uid(iid, Interface::iid)) {
      *obj = static_cast<Interface*>(this);
      ++refs_;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 VST3_CALL addRef() override { return static_cast<uint32>(++refs_); }
  uint32 VST3_CALL release() override { return static_cast<uint32>(--refs_); }

  // References the plug-in holds (the test's own is not counted).
  int held() const { return refs_; }

 private:
  int refs_ = 0;
};

// A stream over a string. `piece` limits the bytes per read or write call,
// as some hosts' streams do.
class MemoryStream final : public HostObject<IBStream> {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::string data) : data_(std::move(data)) {}

  tresult VST3_CALL read(void* buffer, int32 numBytes, int32* numBytesRead) override {
    if (fail_) return kResultFalse;
    const auto n = static_cast<std::size_t>(std::max<int32>(numBytes, 0));
    const std::size_t take = std::min({n, data_.size() - pos_, piece_});
    std::memcpy(buffer, data_.data() + pos_, take);
    pos_ += take;
    if (numBytesRead != nullptr) *numBytesRead = static_cast<int32>(take);
    return kResultOk;
  }
  tresult VST3_CALL write(void* buffer, int32 numBytes, int32* numBytesWritten) override {
    if (fail_) return kResultFalse;
    const std::size_t put = std::min(static_cast<std::size_t>(std::max<int32>(numBytes, 0)), piece_);
    data_.replace(pos_, std::min(put, data_.size() - pos_), static_cast<const char*>(buffer), put);
    pos_ += put;
    if (numBytesWritten != nullptr) *numBytesWritten = static_cast<int32>(put);
    return kResultOk;
  }
  tresult VST3_CALL seek(int64 pos, int32 mode, int64* result) override {
    const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? static_cast<int64>(pos_)
                                                                   : static_cast<int64>(data_.size());
    if (base + pos < 0 || base + pos > static_cast<int64>(data_.size())) return kInvalidArgument;
    pos_ = static_cast<std::size_t>(base + pos);
    if (result != nullptr) *result = static_cast<int64>(pos_);
    return kResultOk;
  }
  tresult VST3_CALL tell(int64* pos) override {
    if (pos == nullptr) return kInvalidArgument;
    *pos = static_cast<int64>(pos_);
    return kResultOk;
  }

  const std::string& data() const { return data_; }
  std::size_t position() const { return pos_; }
  void rewind() { pos_ = 0; }
  void set_piece(std::size_t piece) { piece_ = piece; }
  void set_failing(bool fail) { fail_ = fail; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
  std::size_t piece_ = static_cast<std::size_t>(-1);
  bool fail_ = false;
};

class EventList final : public HostObject<IEventList> {
 public:
  int32 VST3_CALL getEventCount() override { return static_cast<int32>(events_.size()); }
  tresult VST3_CALL getEvent(int32 index, Event& e) override {
    if (index < 0 || index >= getEventCount()) return kInvalidArgument;
    e = events_[static_cast<std::size_t>(index)];
    return kResultOk;
  }
  tresult VST3_CALL addEvent(Event& e) override {
    events_.push_back(e);
    return kResultOk;
  }

  void note_on(int32 offset, int16 channel, int16 pitch, float velocity, int32 note_id = -1) {
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kNoteOnEvent;
    e.noteOn = {channel, pitch, 0.0f, velocity, 0, note_id};
    events_.push_back(e);
  }
  void note_off(int32 offset, int16 channel, int16 pitch, float velocity, int32 note_id = -1) {
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kNoteOffEvent;
    e.noteOff = {channel, pitch, velocity, note_id, 0.0f};
    events_.push_back(e);
  }
  void expression(int32 offset, NoteExpressionTypeID type, int32 note_id, double value) {
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kNoteExpressionValueEvent;
    e.noteExpressionValue = {type, note_id, value};
    events_.push_back(e);
  }

  std::vector<Event>& events() { return events_; }
  void clear() { events_.clear(); }

 private:
  std::vector<Event> events_;
};

class ParamValueQueue final : public HostObject<IParamValueQueue> {
 public:
  explicit ParamValueQueue(ParamID id) : id_(id) {}

  ParamID VST3_CALL getParameterId() override { return id_; }
  int32 VST3_CALL getPointCount() override { return static_cast<int32>(points_.size()); }
  tresult VST3_CALL getPoint(int32 index, int32& sampleOffset, ParamValue& value) override {
    if (index < 0 || index >= getPointCount()) return kInvalidArgument;
    sampleOffset = points_[static_cast<std::size_t>(index)].first;
    value = points_[static_cast<std::size_t>(index)].second;
    return kResultOk;
  }
  tresult VST3_CALL addPoint(int32 sampleOffset, ParamValue value, int32& index) override {
    index = getPointCount();
    points_.emplace_back(sampleOffset, value);
    return kResultOk;
  }

  ParamID id() const { return id_; }
  const std::vector<std::pair<int32, ParamValue>>& points() const { return points_; }

 private:
  ParamID id_;
  std::vector<std::pair<int32, ParamValue>> points_;
};

class ParameterChanges final : public HostObject<IParameterChanges> {
 public:
  int32 VST3_CALL getParameterCount() override { return static_cast<int32>(queues_.size()); }
  IParamValueQueue* VST3_CALL getParameterData(int32 index) override {
    if (index < 0 || index >= getParameterCount()) return nullptr;
    return &queues_[static_cast<std::size_t>(index)];
  }
  IParamValueQueue* VST3_CALL addParameterData(const ParamID& id, int32& index) override {
    for (std::size_t i = 0; i < queues_.size(); ++i) {
      if (queues_[i].id() == id) {
        index = static_cast<int32>(i);
        return &queues_[i];
      }
    }
    index = getParameterCount();
    return &queues_.emplace_back(id);
  }

  // Adds a point for `id` as a host's automation would.
  void add(ParamID id, int32 offset, ParamValue value) {
    int32 index = 0;
    addParameterData(id, index)->addPoint(offset, value, index);
  }
  // The points given for `id`, in order.
  std::vector<std::pair<int32, ParamValue>> points(ParamID id) const {
    for (const auto& q : queues_) {
      if (q.id() == id) return q.points();
    }
    return {};
  }
  void clear() { queues_.clear(); }

 private:
  std::deque<ParamValueQueue> queues_;
};

// A host's audio buffers for one bus, every sample set to `fill`.
class Bus {
 public:
  Bus(int32 channels, int32 frames, float fill)
      : samples_(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frames), fill)) {
    for (auto& channel : samples_) pointers_.push_back(channel.data());
    buffers_.numChannels = channels;
    buffers_.channelBuffers32 = pointers_.data();
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  AudioBusBuffers* buffers() { return &buffers_; }
  const std::vector<float>& channel(std::size_t index) const { return samples_[index]; }
  std::size_t channels() const { return samples_.size(); }

 private:
  std::vector<std::vector<float>> samples_;
  std::vector<float*> pointers_;
  AudioBusBuffers buffers_{};
};

// One block as a host hands it to process: 32-bit samples in real time, one
// output bus, an input bus when given, events and parameter changes when
// given.
inline ProcessData block(int32 frames, Bus* output, Bus* input = nullptr, IEventList* events = nullptr,
                         IParameterChanges* changes = nullptr, IParameterChanges* reported = nullptr) {
  ProcessData data{};
  data.processMode = kRealtime;
  data.symbolicSampleSize = kSample32;
  data.numSamples = frames;
  data.numInputs = input != nullptr ? 1 : 0;
  data.inputs = input != nullptr ? input->buffers() : nullptr;
  data.numOutputs = output != nullptr ? 1 : 0;
  data.outputs = output != nullptr ? output->buffers() : nullptr;
  data.inputEvents = events;
  data.inputParameterChanges = changes;
  data.outputParameterChanges = reported;
  return data;
}

// Records the edits and restarts a plug-in reports.
class ComponentHandler final : public HostObject<IComponentHandler> {
 public:
  struct Call {
    std::string what;  // "begin", "perform", "end", "restart"
    ParamID id = 0;
    double value = 0.0;  // the value of a perform; the flags of a restart
    bool operator==(const Call&) const = default;
  };

  tresult VST3_CALL beginEdit(ParamID id) override { return note({"begin", id, 0.0}); }
  tresult VST3_CALL performEdit(ParamID id, ParamValue value) override { return note({"perform", id, value}); }
  tresult VST3_CALL endEdit(ParamID id) override { return note({"end", id, 0.0}); }
  tresult VST3_CALL restartComponent(int32 flags) override { return note({"restart", 0, static_cast<double>(flags)}); }

  const std::vector<Call>& calls() const { return calls_; }
  void clear() { calls_.clear(); }

 private:
  tresult note(Call call) {
    calls_.push_back(std::move(call));
    return kResultOk;
  }
  std::vector<Call> calls_;
};

// A host's plug frame with its run loop (Linux): it records the resizes a
// view asks for, answers them as told, and runs the view's timers when the
// test ticks.
class Frame final : public IPlugFrame, public IRunLoop {
 public:
  tresult VST3_CALL queryInterface(const TUID iid, void** obj) override {
    if (obj == nullptr) return kInvalidArgument;
    *obj = nullptr;
    if (same_uid(iid, FUnknown::iid) || same_uid(iid, IPlugFrame::iid)) {
      *obj = static_cast<IPlugFrame*>(this);
    } else if (same_uid(iid, IRunLoop::iid)) {
      *obj = static_cast<IRunLoop*>(this);
    } else {
      return kNoInterface;
    }
    ++refs_;
    return kResultOk;
  }
  uint32 VST3_CALL addRef() override { return static_cast<uint32>(++refs_); }
  uint32 VST3_CALL release() override { return static_cast<uint32>(--refs_); }

  tresult VST3_CALL resizeView(IPlugView*, ViewRect* rect) override {
    resized.push_back(*rect);
    return accepts ? kResultOk : kResultFalse;
  }
  tresult VST3_CALL registerEventHandler(IEventHandler*, FileDescriptor) override { return kResultOk; }
  tresult VST3_CALL unregisterEventHandler(IEventHandler*) override { return kResultOk; }
  tresult VST3_CALL registerTimer(ITimerHandler* handler, TimerInterval) override {
    timers.push_back(handler);
    return kResultOk;
  }
  tresult VST3_CALL unregisterTimer(ITimerHandler* handler) override {
    timers.erase(std::remove(timers.begin(), timers.end(), handler), timers.end());
    return kResultOk;
  }
  // Runs every registered timer once.
  void tick() {
    for (ITimerHandler* t : std::vector<ITimerHandler*>(timers)) t->onTimer();
  }

  int held() const { return refs_; }
  bool accepts = true;
  std::vector<ViewRect> resized;
  std::vector<ITimerHandler*> timers;

 private:
  int refs_ = 0;
};

}  // namespace plugin_framework::vst3::test
