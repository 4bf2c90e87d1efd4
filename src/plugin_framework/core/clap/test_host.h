// A small CLAP host for tests: the host record with the extensions a test
// chooses to offer, input and output event lists, audio buffers and memory
// streams. Shared by the wrapper's unit tests and the test that loads the
// built plug-in file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plugin_framework/core/clap/abi.h"

namespace plugin_framework::clap::testing {

// The callbacks are plain C function pointers and cannot capture, so those that record something
// reach their object through host_data, which the constructor sets to this. A copy would keep the
// old object's address there, which is why copying is deleted; the object must also outlive
// whatever holds its host pointer.
class TestHost {
 public:
  TestHost() {
    host.host_data = this;
    host.get_extension = [](const Host* h, const char* id) -> const void* {
      auto& self = *static_cast<TestHost*>(h->host_data);
      // Recorded before the lookup, so ids the host does not offer show up too.
      self.asked.emplace_back(id);
      const auto it = self.offered.find(id);
      return it == self.offered.end() ? nullptr : it->second;
    };
    host.request_restart = [](const Host* h) { ++static_cast<TestHost*>(h->host_data)->restarts; };
    host.request_process = [](const Host*) {};
    host.request_callback = [](const Host* h) { ++static_cast<TestHost*>(h->host_data)->callbacks; };
  }
  TestHost(const TestHost&) = delete;

  // Offers the standard extensions the wrapper asks for (not the occlusion one).
  void offer_standard() {
    // The map holds addresses of members, so they stay valid as long as this object. The log is
    // not included, which lets a test run a host without one.
    offered[EXT_LATENCY] = &latency;
    offered[EXT_PARAMS] = &params;
    offered[EXT_GUI] = &gui;
    offered[EXT_VOICE_INFO] = &voice_info;
    offered[EXT_THREAD_CHECK] = &thread_check;
  }

  // Offers the host's log, whose lines land in `logged`.
  void offer_log() { offered[EXT_LOG] = &log; }

  Host host{VERSION, nullptr, "test host", "test", "", "1", nullptr, nullptr, nullptr, nullptr};
  // String keys make find compare text; a const char* key would compare addresses, and the
  // plug-in's id string need not share ours.
  std::map<std::string, const void*> offered;
  std::vector<std::string> asked;
  int restarts = 0;
  int callbacks = 0;  // request_callback calls
  int latency_changes = 0;
  std::vector<std::uint32_t> rescans;
  int flush_requests = 0;

  HostLatency latency{[](const Host* h) { ++static_cast<TestHost*>(h->host_data)->latency_changes; }};
  HostParams params{
      [](const Host* h, std::uint32_t flags) { static_cast<TestHost*>(h->host_data)->rescans.push_back(flags); },
      [](const Host*, Id, std::uint32_t) {},
      [](const Host* h) { ++static_cast<TestHost*>(h->host_data)->flush_requests; },
  };
  HostGui gui{[](const Host*) {}, [](const Host*, std::uint32_t, std::uint32_t) { return true; },
              [](const Host*) { return true; }, [](const Host*) { return true; }, [](const Host*, bool) {}};
  HostVoiceInfo voice_info{[](const Host*) {}};
  // Both answers are true on whatever thread asks, so thread checks in the plug-in pass wherever a
  // test calls from.
  HostThreadCheck thread_check{[](const Host*) { return true; }, [](const Host*) { return true; }};
  std::vector<std::pair<std::int32_t, std::string>> logged;  // severity and message
  HostLog log{[](const Host* h, std::int32_t severity, const char* message) {
    static_cast<TestHost*>(h->host_data)->logged.emplace_back(severity, message);
  }};
};

// Events the host hands to process, kept in the order added (add them in
// time order, as hosts do).
class InputList {
 public:
  InputList() {
    list_.ctx = this;
    list_.size = [](const InputEvents* l) {
      return static_cast<std::uint32_t>(static_cast<const InputList*>(l->ctx)->events_.size());
    };
    list_.get = [](const InputEvents* l, std::uint32_t i) -> const EventHeader* {
      const auto& events = static_cast<const InputList*>(l->ctx)->events_;
      // An index past the end gives null instead of reading outside the vector.
      return i < events.size() ? reinterpret_cast<const EventHeader*>(events[i].get()) : nullptr;
    };
  }
  InputList(const InputList&) = delete;

  template <typename Event>
  void add(const Event& event) {
    // Words of 8 bytes give the alignment that doubles and pointers in events need. The size is
    // rounded up: 20 bytes need (20 + 7) / 8 = 3 words. Each event has its own allocation, so
    // pointers from get stay good when events_ grows, until clear or destruction.
    auto bytes = std::make_unique<std::uint64_t[]>((sizeof(Event) + 7) / 8);
    std::memcpy(bytes.get(), &event, sizeof(Event));
    events_.push_back(std::move(bytes));
  }
  void note(std::uint16_t type, std::uint32_t time, std::int16_t channel, std::int16_t key, double velocity) {
    add(EventNote{{sizeof(EventNote), time, CORE_EVENT_SPACE_ID, type, 0}, -1, 0, channel, key, velocity});
  }
  void midi(std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    add(EventMidi{{sizeof(EventMidi), time, CORE_EVENT_SPACE_ID, EVENT_MIDI, 0}, 0, {status, data1, data2}});
  }
  void param(std::uint32_t time, Id id, double value) {
    // No cookie and -1 in the four address fields: a change of the whole parameter, to be found by
    // its id.
    add(EventParamValue{{sizeof(EventParamValue), time, CORE_EVENT_SPACE_ID, EVENT_PARAM_VALUE, 0},
                        id, nullptr, -1, -1, -1, -1, value});
  }
  void transport(std::uint32_t time) {
    // Zero-initialised, so flags marks none of the transport fields as present.
    EventTransport event{};
    event.header = {sizeof(EventTransport), time, CORE_EVENT_SPACE_ID, EVENT_TRANSPORT, 0};
    add(event);
  }
  void clear() { events_.clear(); }
  const InputEvents* events() const { return &list_; }

 private:
  InputEvents list_{};
  std::vector<std::unique_ptr<std::uint64_t[]>> events_;
};

// What the plug-in pushed to the host during a call.
class OutputList {
 public:
  struct Event {
    std::uint16_t type;
    std::uint32_t time;
    Id param_id;
    double value;  // parameter value events only
  };

  OutputList() {
    list_.ctx = this;
    list_.try_push = [](const OutputEvents* l, const EventHeader* e) {
      auto& self = *static_cast<OutputList*>(l->ctx);
      // Only the needed fields are kept, because the plug-in's event may be gone once the call
      // returns. Types without a parameter keep INVALID_ID.
      Event copy{e->type, e->time, INVALID_ID, 0.0};
      // The type must be checked before the cast, since a shorter event has no bytes at value's
      // offset.
      if (e->type == EVENT_PARAM_VALUE) {
        const auto& value = *reinterpret_cast<const EventParamValue*>(e);
        copy.param_id = value.param_id;
        copy.value = value.value;
      } else if (e->type == EVENT_PARAM_GESTURE_BEGIN || e->type == EVENT_PARAM_GESTURE_END) {
        copy.param_id = reinterpret_cast<const EventParamGesture*>(e)->param_id;
      }
      self.pushed.push_back(copy);
      return true;
    };
  }
  OutputList(const OutputList&) = delete;

  const OutputEvents* events() const { return &list_; }
  std::vector<Event> pushed;

 private:
  OutputEvents list_{};
};

// Audio ports with their own sample memory.
class AudioPorts {
 public:
  AudioPorts(std::vector<std::uint32_t> channel_counts, std::uint32_t frames, float fill = 0.0f) {
    for (std::uint32_t channels : channel_counts) {
      auto& port = ports_.emplace_back();
      for (std::uint32_t c = 0; c < channels; ++c) port.samples.emplace_back(frames, fill);
      for (auto& channel : port.samples) port.pointers.push_back(channel.data());
    }
    // Runs once ports_ has its final size, so no address is taken into a list that still grows.
    // Channel counts {2, 1} become two buffers with channel_count 2 and 1, with 32-bit samples
    // only.
    for (auto& port : ports_) {
      buffers_.push_back(AudioBuffer{port.pointers.data(), nullptr, static_cast<std::uint32_t>(port.pointers.size()),
                                     0, 0});
    }
  }
  AudioPorts(const AudioPorts&) = delete;

  AudioBuffer* buffers() { return buffers_.empty() ? nullptr : buffers_.data(); }
  std::uint32_t count() const { return static_cast<std::uint32_t>(buffers_.size()); }
  // The same memory the plug-in sees, so a test can write inputs and read outputs here; resizing
  // the vector could leave the port's pointers dangling.
  std::vector<float>& samples(std::size_t port, std::size_t channel) { return ports_[port].samples[channel]; }

 private:
  struct Port {
    std::vector<std::vector<float>> samples;
    std::vector<float*> pointers;
  };
  std::vector<Port> ports_;
  std::vector<AudioBuffer> buffers_;
};

inline Process make_process(std::uint32_t frames, AudioPorts& inputs, AudioPorts& outputs, const InputList& in,
                            const OutputList* out) {
  // The result only borrows: the ports and lists must outlive the process call. The -1 and the
  // null mean no steady time and no transport; without an output list, out_events is null.
  return Process{-1,
                 frames,
                 nullptr,
                 inputs.buffers(),
                 outputs.buffers(),
                 inputs.count(),
                 outputs.count(),
                 in.events(),
                 out != nullptr ? out->events() : nullptr};
}

// A host's stream into memory; each write takes at most `step` bytes, or
// fails when `fail` is set.
struct MemoryOStream {
  explicit MemoryOStream(std::size_t step_bytes = 1 << 30) : step(step_bytes) {}
  // The stream's ctx points at this object, so a copy would write into the original.
  MemoryOStream(const MemoryOStream&) = delete;
  std::string bytes;
  std::size_t step;
  bool fail = false;
  OStream stream{this, [](const OStream* s, const void* data, std::uint64_t size) -> std::int64_t {
                   auto& self = *static_cast<MemoryOStream*>(s->ctx);
                   if (self.fail) return -1;
                   // With step 3, an 8-byte write takes 3, 3 and 2 bytes over three calls, and the
                   // caller must loop.
                   const std::size_t n = std::min<std::uint64_t>(size, self.step);
                   self.bytes.append(static_cast<const char*>(data), n);
                   return static_cast<std::int64_t>(n);
                 }};
};

// A host's stream from memory; each read gives at most `step` bytes, and the
// read numbered `fail_at_call` (from 0) fails. Records what was asked.
struct MemoryIStream {
  explicit MemoryIStream(std::string data, std::size_t step_bytes = 1 << 30)
      : bytes(std::move(data)), step(step_bytes) {}
  MemoryIStream(const MemoryIStream&) = delete;
  std::string bytes;
  std::size_t step;
  std::size_t pos = 0;
  int fail_at_call = -1;
  int calls = 0;
  std::vector<std::uint64_t> asked;
  IStream stream{this, [](const IStream* s, void* data, std::uint64_t size) -> std::int64_t {
                   auto& self = *static_cast<MemoryIStream*>(s->ctx);
                   self.asked.push_back(size);
                   // The counter is compared before it goes up, so the first read is number 0 and
                   // the default -1 matches none. A failing read leaves pos alone.
                   if (self.calls++ == self.fail_at_call) return -1;
                   // The smallest of request, step and remaining bytes. At the end the remainder
                   // is 0, so the read returns 0 and signals the end of the stream.
                   const std::size_t n = std::min<std::uint64_t>({size, self.step, self.bytes.size() - self.pos});
                   std::memcpy(data, self.bytes.data() + self.pos, n);
                   self.pos += n;
                   return static_cast<std::int64_t>(n);
                 }};
};

}  // namespace plugin_framework::clap::testing
