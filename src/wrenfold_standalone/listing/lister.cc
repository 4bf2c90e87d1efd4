/*
 * Lists audio devices on a detached worker thread and assembles the result on the control thread.
 * request() hands the worker one request, the worker streams events back through a channel, and
 * poll() drains them into the current round until the pass is done, fails or falls silent. A
 * silent worker can't be interrupted, so its channel ends are dropped and a replacement starts
 * over. Workers hold the source, the in-flight names and the live count through shared pointers,
 * since a stalled one may outlive the lister.
 */
#include "wrenfold_standalone/listing/lister.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "wrenfold_standalone/devices/describe.h"

namespace wrenfold_standalone::listing {

void AudioListing::publish_into(devices::Devices& devices) const {
  const devices::DeviceInfo* found = nullptr;
  int matches = 0;
  if (default_output) {
    for (const auto& info : audio) {
      if (info.id.name != *default_output) continue;
      if (matches++ == 0) found = &info;
    }
  }
  // Two devices named "Out" can't be told apart by that name, so neither becomes the default;
  // found is read only when exactly one matched.
  const bool one = matches == 1;
  devices.default_output = one ? std::optional(found->id) : std::nullopt;
  devices.default_sample_rate = one ? found->default_sample_rate : devices::FALLBACK_SAMPLE_RATE;
  devices.backend = backend;
  devices.audio = audio;
  devices.unresponsive = unresponsive;
}

std::optional<std::string> DeviceSource::default_output_name() {
  auto device = host_->default_output_device();
  if (!device) return std::nullopt;
  return device->name();
}

std::optional<devices::DeviceInfo> DeviceSource::describe(const Device& device, const std::string& name) {
  return devices::describe_named(*device, name);
}

bool InFlight::claim(std::uint64_t worker, const std::string& name) {
  std::lock_guard lock(mutex_);
  const bool taken = std::any_of(pairs_.begin(), pairs_.end(),
                                 [&](const auto& pair) { return pair.first != worker && pair.second == name; });
  if (taken) return false;
  pairs_.emplace_back(worker, name);
  return true;
}

void InFlight::release(std::uint64_t worker) {
  std::lock_guard lock(mutex_);
  std::erase_if(pairs_, [worker](const auto& pair) { return pair.first == worker; });
}

Lister::Lister(std::shared_ptr<AudioSource> source, ListerLimits limits) : limits_(limits) {
  auto in_flight = std::make_shared<InFlight>();
  work_ = [source = std::move(source), in_flight](std::uint64_t id, Receiver<Request> requests, Sender<Event> events) {
    const auto send = [&events](auto event) { return events.send(Event{std::move(event)}).has_value(); };
    while (true) {
      auto request = requests.recv_for(std::chrono::hours(1));
      // The hour running out only loops back to waiting; an idle worker ends when the request
      // channel closes.
      if (!request) {
        if (request.error() == RecvError::DISCONNECTED) return;
        continue;
      }
      if (!send(Event::Probing{})) return;
      auto listed = source->devices();
      if (!listed) {
        if (!send(Event::Failed{listed.error()})) return;
        continue;
      }
      if (!send(Event::Backend{source->backend(), source->default_output_name()})) return;
      for (const auto& device : *listed) {
        if (!send(Event::Probing{})) return;
        std::string name = source->name(device);
        if (!in_flight->claim(id, name)) {
          if (!send(Event::Busy{std::move(name)})) return;
          continue;
        }
        if (!send(Event::Probing{name})) {
          // The name must be given back here too, or later workers would keep skipping the device
          // as busy.
          in_flight->release(id);
          return;
        }
        auto info = source->describe(device, name);
        // Released before the send, so a worker let go while describing frees the name even though
        // its send then fails.
        in_flight->release(id);
        if (!(info ? send(Event::Listed{std::move(*info)}) : send(Event::Unreadable{}))) return;
      }
      if (!send(Event::Done{})) return;
    }
  };
}

bool Lister::spawn() {
  const std::size_t live = live_->load();
  const std::size_t current = worker_ ? 1 : 0;
  // With a limit of 8 and no current worker, 7 live threads allow one more and 8 refuse it.
  // Stalled threads that have since ended no longer count.
  const std::size_t stalled = live > current ? live - current : 0;
  if (stalled >= limits_.max_stalled) return false;
  auto [requests, request_inbox] = bounded<Request>(1);
  auto [events, event_inbox] = unbounded<Event>();
  // Counted before the thread starts, so its own decrement can't come first and wrap the unsigned
  // count.
  live_->fetch_add(1);
  try {
    std::thread thread([work = work_, id = next_id_, inbox = std::move(request_inbox), events = std::move(events),
                        live = live_]() mutable {
      pthread_setname_np(pthread_self(), "standalone devi");  // "standalone device listing", cut to 15 bytes
      work(id, std::move(inbox), std::move(events));
      live->fetch_sub(1);
    });
    thread.detach();
  } catch (const std::system_error&) {
    live_->fetch_sub(1);
    return false;
  }
  worker_ = Worker{std::move(requests), std::move(event_inbox)};
  ++next_id_;
  return true;
}

void Lister::request() {
  if (current_) return;
  if (!worker_ && !spawn()) return;
  if (worker_->requests.try_send(Request{})) {
    current_ = Round{AudioListing{}, std::nullopt, std::chrono::steady_clock::now()};
  }
}

AudioListing Lister::finish(AudioListing listing) {
  // A device that stalled one worker may be reported busy to its replacement, so the names are
  // merged without repeats: "Stuck" in both lists appears once.
  for (auto& name : unresponsive_) {
    if (std::find(listing.unresponsive.begin(), listing.unresponsive.end(), name) == listing.unresponsive.end()) {
      listing.unresponsive.push_back(std::move(name));
    }
  }
  unresponsive_.clear();
  if (listing.unresponsive.size() >= 2) std::stable_sort(listing.unresponsive.begin(), listing.unresponsive.end());
  return listing;
}

// Needs a current round. Nothing returned means the pass goes on; Done and Failed end the round
// but keep the worker for the next request.
std::optional<base::expected<AudioListing, std::string>> Lister::take(Event event) {
  Round& round = *current_;
  return std::visit(
      [&](auto& e) -> std::optional<base::expected<AudioListing, std::string>> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Event::Probing>) {
          round.probing = std::move(e.device);
        } else if constexpr (std::is_same_v<E, Event::Done>) {
          // Moved out first, because round refers into current_.
          AudioListing listing = std::move(round.listing);
          current_.reset();
          return finish(std::move(listing));
        } else if constexpr (std::is_same_v<E, Event::Failed>) {
          current_.reset();
          unresponsive_.clear();
          return tl::unexpected(std::move(e.text));
        } else {
          // Otherwise a stall after this event would be blamed on the device just finished.
          round.probing.reset();
          if constexpr (std::is_same_v<E, Event::Listed>) round.listing.audio.push_back(std::move(e.info));
          if constexpr (std::is_same_v<E, Event::Busy>) round.listing.unresponsive.push_back(std::move(e.device));
          if constexpr (std::is_same_v<E, Event::Backend>) {
            round.listing.backend = std::move(e.name);
            round.listing.default_output = std::move(e.default_output);
          }
        }
        return std::nullopt;
      },
      event.variant);
}

std::optional<base::expected<AudioListing, std::string>> Lister::poll() {
  if (!worker_ || !current_) return std::nullopt;
  while (true) {
    // Queued events are taken, and refresh last_event, before silence is judged, so a late poll
    // doesn't mistake a worker that has reported for a stalled one.
    auto event = worker_->events.try_recv();
    const auto now = std::chrono::steady_clock::now();
    if (event) {
      current_->last_event = now;
      if (auto result = take(std::move(*event))) return result;
      continue;
    }
    if (event.error() == RecvError::DISCONNECTED) {
      worker_.reset();
      current_.reset();
      return tl::unexpected(std::string(LISTING_STOPPED));
    }
    if (now - current_->last_event < limits_.silence) return std::nullopt;
    // Stalled: the worker is let go; it ends by itself at its next send.
    const auto& probing = current_->probing;
    // Silence during enumeration, or after a beat, has no device name to blame, so the general
    // text is used.
    std::string stalled = probing && *probing ? **probing : std::string(ANY_DEVICE);
    if (std::find(unresponsive_.begin(), unresponsive_.end(), stalled) == unresponsive_.end()) {
      unresponsive_.push_back(std::move(stalled));
    }
    // Returned only if no replacement can start; otherwise it is discarded, the new pass lists
    // everything again, and the stalled name waits in unresponsive_ until a pass finishes.
    AudioListing partial = std::move(current_->listing);
    current_.reset();
    worker_.reset();
    if (spawn()) {
      request();
      return std::nullopt;
    }
    return finish(std::move(partial));
  }
}

}  // namespace wrenfold_standalone::listing
