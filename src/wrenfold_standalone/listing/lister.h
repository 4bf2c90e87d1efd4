// The audio device lister: each listing pass runs on a worker thread
// ("standalone device listing") that the control thread watches without
// ever waiting on it. A worker silent for the time-out counts as stalled: the
// device it was describing is reported unresponsive, and a new worker starts
// a new pass, which skips (as busy) any device a stalled worker still holds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/expected.h"

#include "platform/audio/host.h"
#include "wrenfold_standalone/channel.h"
#include "wrenfold_standalone/files/devices/inventory.h"

namespace wrenfold_standalone::listing {

inline constexpr auto SILENCE_LIMIT = std::chrono::milliseconds(1500);
// Stalled workers that may stay alive besides the current one.
inline constexpr std::size_t MAX_STALLED_WORKERS = 8;
inline constexpr std::string_view ANY_DEVICE = "An audio device";
inline constexpr std::string_view LISTING_STOPPED = "The device listing stopped unexpectedly.";

// One finished listing pass, before it is published.
struct AudioListing {
  std::string backend;
  std::vector<devices::DeviceInfo> audio;
  std::optional<std::string> default_output;  // the library's name for it
  std::vector<std::string> unresponsive;

  friend bool operator==(const AudioListing&, const AudioListing&) = default;

  // Writes the listing into the published inventory (the caller holds the
  // snapshot lock); the MIDI ports stay as they are.
  void publish_into(devices::Devices& devices) const;
};

// What a listing worker reports.
struct Event {
  struct Probing {
    std::optional<std::string> device;  // none: a beat
  };
  struct Listed {
    devices::DeviceInfo info;
  };
  struct Unreadable {};
  struct Busy {
    std::string device;
  };
  struct Backend {
    std::string name;
    std::optional<std::string> default_output;
  };
  struct Done {};
  struct Failed {
    std::string text;
  };
  std::variant<Probing, Listed, Unreadable, Busy, Backend, Done, Failed> variant;
};

// Where the workers list devices; DeviceSource is the audio library's.
class AudioSource {
 public:
  using Device = std::shared_ptr<platform::audio::Device>;
  virtual ~AudioSource() = default;
  virtual std::string name(const Device& device) = 0;
  virtual base::expected<std::vector<Device>, std::string> devices() = 0;
  virtual std::string backend() = 0;
  virtual std::optional<std::string> default_output_name() = 0;
  virtual std::optional<devices::DeviceInfo> describe(const Device& device, const std::string& name) = 0;
};

// The audio library's host.
class DeviceSource final : public AudioSource {
 public:
  explicit DeviceSource(std::shared_ptr<platform::audio::Host> host) : host_(std::move(host)) {}
  std::string name(const Device& device) override { return device->name(); }
  base::expected<std::vector<Device>, std::string> devices() override { return host_->devices(); }
  std::string backend() override { return std::string(host_->id_name()); }
  std::optional<std::string> default_output_name() override;
  std::optional<devices::DeviceInfo> describe(const Device& device, const std::string& name) override;

 private:
  std::shared_ptr<platform::audio::Host> host_;
};

// The (worker id, device name) pairs being described right now, shared by
// every worker of one lister, stalled ones included.
class InFlight {
 public:
  // Adds (worker, name) unless another worker holds that name; whether added.
  bool claim(std::uint64_t worker, const std::string& name);
  void release(std::uint64_t worker);

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, std::string>> pairs_;
};

struct ListerLimits {
  std::chrono::nanoseconds silence = SILENCE_LIMIT;
  std::size_t max_stalled = MAX_STALLED_WORKERS;
};

// Owned and used by the control thread only.
class Lister {
 public:
  struct Request {};
  // A worker's body: it answers requests with events until a send fails or
  // the requests close.
  using Work = std::function<void(std::uint64_t id, Receiver<Request> requests, Sender<Event> events)>;

  explicit Lister(std::shared_ptr<AudioSource> source, ListerLimits limits = {});
  // Workers that run `work` in place of listing a source (for tests).
  Lister(Work work, ListerLimits limits) : limits_(limits), work_(std::move(work)) {}
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;

  // Starts a listing pass unless one is in progress.
  void request();
  // Never waits: nothing, a finished listing, or a failure text.
  std::optional<base::expected<AudioListing, std::string>> poll();

  // Worker threads still running, stalled ones included.
  std::size_t live() const { return live_->load(); }
  // The same count, readable after the lister is gone.
  std::shared_ptr<const std::atomic<std::size_t>> live_count() const { return live_; }
  bool in_progress() const { return current_.has_value(); }

 private:
  struct Worker {
    Sender<Request> requests;
    Receiver<Event> events;
  };
  struct Round {
    AudioListing listing;
    // Unset, set to none, or set to a device name.
    std::optional<std::optional<std::string>> probing;
    std::chrono::steady_clock::time_point last_event;
  };
  bool spawn();
  std::optional<base::expected<AudioListing, std::string>> take(Event event);
  AudioListing finish(AudioListing listing);

  std::optional<Worker> worker_;
  std::vector<std::string> unresponsive_;
  std::optional<Round> current_;
  ListerLimits limits_;
  Work work_;
  std::shared_ptr<std::atomic<std::size_t>> live_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::uint64_t next_id_ = 0;
};

}  // namespace wrenfold_standalone::listing
