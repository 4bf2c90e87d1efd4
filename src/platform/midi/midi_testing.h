// For tests: a MIDI input library in memory. Ports are names the test sets;
// connections are recorded, and the test calls their callbacks itself. Its
// calls may come from any thread; a test can hold them until it lets go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/hold_testing.h"
#include "platform/midi/input.h"

namespace platform::midi::testing {

struct FakePort {
  std::string name;
  bool unreadable = false;  // naming it fails
};

// One connection as the test sees it.
struct ConnectionRecord {
  std::string port;  // the port's name
  std::string own_port;
  Receive receive;
  bool closed = false;
};

class FakeMidi final : public Library, public std::enable_shared_from_this<FakeMidi> {
 public:
  // Every field is read and written under `mutex` once calls may run on
  // other threads.
  std::mutex mutex;
  std::vector<FakePort> ports;
  std::optional<std::string> client_error;
  std::optional<std::string> connect_error;
  // Called (under the mutex) after each port count with the count's number
  // from 0, so that a test can change the ports between two counts.
  std::function<void(int)> after_count;
  int counts = 0;
  int clients = 0;
  std::vector<std::shared_ptr<ConnectionRecord>> connections;

  // While held, creating a client waits until released.
  void hold() { hold_.hold(mutex); }
  void release() { hold_.release(mutex); }

  std::size_t open_connections() {
    std::lock_guard lock(mutex);
    std::size_t open = 0;
    for (const auto& c : connections) open += c->closed ? 0 : 1;
    return open;
  }

  base::expected<std::unique_ptr<Input>, std::string> input(std::string_view) override {
    std::unique_lock lock(mutex);
    hold_.pass(lock);
    if (client_error) return tl::unexpected(*client_error);
    ++clients;
    return std::unique_ptr<Input>(std::make_unique<FakeInput>(shared_from_this()));
  }

 private:
  class FakeConnection final : public Connection {
   public:
    FakeConnection(std::shared_ptr<FakeMidi> midi, std::shared_ptr<ConnectionRecord> record)
        : midi_(std::move(midi)), record_(std::move(record)) {}
    ~FakeConnection() override {
      std::lock_guard lock(midi_->mutex);
      record_->closed = true;
    }

   private:
    std::shared_ptr<FakeMidi> midi_;
    std::shared_ptr<ConnectionRecord> record_;
  };

  class FakeInput final : public Input {
   public:
    explicit FakeInput(std::shared_ptr<FakeMidi> midi) : midi_(std::move(midi)) {}

    void ignore_system_messages() override {}

    base::expected<std::size_t, std::string> port_count() override {
      std::lock_guard lock(midi_->mutex);
      const std::size_t count = midi_->ports.size();
      if (midi_->after_count) midi_->after_count(midi_->counts);
      ++midi_->counts;
      return count;
    }

    base::expected<std::vector<Port>, std::string> ports() override {
      std::lock_guard lock(midi_->mutex);
      std::vector<Port> out;
      for (std::size_t i = 0; i < midi_->ports.size(); ++i) out.push_back(Port{i});
      return out;
    }

    base::expected<std::string, std::string> port_name(const Port& port) override {
      std::lock_guard lock(midi_->mutex);
      if (port.address >= midi_->ports.size() || midi_->ports[port.address].unreadable) {
        return tl::unexpected(std::string("No such port"));
      }
      return midi_->ports[port.address].name;
    }

    base::expected<std::unique_ptr<Connection>, std::string> connect(const Port& port, std::string_view own_port,
                                                                   Receive receive) override {
      std::lock_guard lock(midi_->mutex);
      if (midi_->connect_error) return tl::unexpected(*midi_->connect_error);
      if (port.address >= midi_->ports.size()) return tl::unexpected(std::string("No such port"));
      auto record = std::make_shared<ConnectionRecord>(
          ConnectionRecord{midi_->ports[port.address].name, std::string(own_port), std::move(receive), false});
      midi_->connections.push_back(record);
      return std::unique_ptr<Connection>(std::make_unique<FakeConnection>(midi_, record));
    }

   private:
    std::shared_ptr<FakeMidi> midi_;
  };

  base::testing::Hold hold_;
};

}  // namespace platform::midi::testing
