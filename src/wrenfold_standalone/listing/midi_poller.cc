/*
 * Lists MIDI input ports on a detached thread, so the thread that asks never blocks on the MIDI
 * library. request() puts a token into a one-slot channel; the thread's loop takes it, runs
 * MidiDiscovery::poll() and sends back the names or an error text for MidiPoller::poll() to pick
 * up. An accepted request sets pending_ and an answer clears it, which keeps listings to one at a
 * time.
 */
#include "wrenfold_standalone/listing/midi_poller.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace wrenfold_standalone::listing {

MidiPorts MidiDiscovery::poll() {
  // client_ stays null when creation fails, so the next poll tries again; once made, it is kept
  // for later listings.
  if (!client_) {
    auto made = library_->input(client_name_);
    if (!made) return tl::unexpected(fmt::format("Could not initialize MIDI: {}", made.error()));
    client_ = std::move(*made);
  }
  // The counts on both sides of the listing reveal a change during it: 1 before and 2 after means
  // a port appeared, and the listing is refused.
  auto before = client_->port_count();
  auto ports = client_->ports();
  auto after = client_->port_count();
  if (!before) return tl::unexpected(before.error());
  if (!ports) return tl::unexpected(ports.error());
  if (!after) return tl::unexpected(after.error());
  if (*before != *after || ports->size() != *before) return tl::unexpected(std::string(MIDI_INVENTORY_CHANGED));
  std::vector<std::string> names;
  names.reserve(ports->size());
  for (std::size_t i = 0; i < ports->size(); ++i) {
    auto name = client_->port_name((*ports)[i]);
    // One unreadable name fails the whole listing; index 1 is reported as input 2.
    if (!name) return tl::unexpected(fmt::format("Could not read MIDI input {}: {}", i + 1, name.error()));
    names.push_back(std::move(*name));
  }
  return names;
}

MidiPoller::MidiPoller(std::shared_ptr<platform::midi::Library> library, std::string client_name,
                       std::chrono::nanoseconds timeout)
    : MidiPoller(std::move(library), std::move(client_name), timeout, bounded<Request>(1), bounded<MidiPorts>(1)) {}

MidiPoller::MidiPoller(std::shared_ptr<platform::midi::Library> library, std::string client_name,
                       std::chrono::nanoseconds timeout,
                       std::pair<Sender<Request>, Receiver<Request>> requests,
                       std::pair<Sender<MidiPorts>, Receiver<MidiPorts>> results)
    : MidiPoller(std::move(requests.first), std::move(results.second), timeout) {
  auto request_inbox = std::move(requests.second);
  auto result_sender = std::move(results.first);
  try {
    std::thread thread([discovery = MidiDiscovery(std::move(library), std::move(client_name)),
                        inbox = std::move(request_inbox), results = std::move(result_sender)]() mutable {
      pthread_setname_np(pthread_self(), "standalone MIDI");  // "standalone MIDI discovery", cut to 15 bytes
      while (true) {
        // The hour only bounds a single wait: a time-out loops back to waiting, and just a
        // disconnected channel ends the thread here.
        auto request = inbox.recv_for(std::chrono::hours(1));
        if (!request) {
          if (request.error() == RecvError::DISCONNECTED) return;  // the client closes with the thread
          continue;
        }
        if (!results.send(discovery.poll())) return;
      }
    });
    // A std::thread still joinable at the end of this block would terminate the program.
    thread.detach();
  } catch (const std::system_error&) {
    // The results' sender went with the lambda: the first poll says so.
  }
}

// The request receiver and the result sender die on return, so poll() finds its channel
// disconnected.
MidiPoller MidiPoller::without_thread(std::chrono::nanoseconds timeout) {
  auto requests = bounded<Request>(1);
  auto results = bounded<MidiPorts>(1);
  return MidiPoller(std::move(requests.first), std::move(results.second), timeout);
}

void MidiPoller::request() {
  if (pending_) return;
  // The clock starts only for an accepted request; a refused one can be repeated at once.
  if (requests_.try_send(Request{})) pending_ = std::chrono::steady_clock::now();
}

std::optional<MidiPorts> MidiPoller::poll() {
  auto result = results_.try_recv();
  if (result) {
    pending_.reset();
    warned_ = false;
    return std::move(*result);
  }
  if (result.error() == RecvError::DISCONNECTED) {
    // Both warnings share warned_, so the first given silences the other until an answer arrives.
    if (warned_) return std::nullopt;
    warned_ = true;
    return MidiPorts(tl::unexpect, std::string(MIDI_DISCOVERY_STOPPED));
  }
  // pending_ stays set after this warning, so request() adds nothing and a late answer is still
  // delivered.
  if (pending_ && std::chrono::steady_clock::now() - *pending_ >= timeout_ && !warned_) {
    warned_ = true;
    return MidiPorts(tl::unexpect, std::string(MIDI_NOT_RESPONDING));
  }
  return std::nullopt;
}

}  // namespace wrenfold_standalone::listing
