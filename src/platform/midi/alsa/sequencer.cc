/*
 * Turns ALSA sequencer events into calls of a receiver function. The library opens a non-blocking
 * client, which the input object owns while ports are listed and named. Connecting moves that
 * client into a state shared with a new thread, which polls it, decodes its events, delivers them
 * and closes the client at the end. The connection keeps only the shared state and the thread
 * handle, and stops the thread through an eventfd. Listing and naming must come before connecting,
 * because connecting empties the input object.
 */
#include "platform/midi/alsa/sequencer.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace platform::midi::alsa {
namespace {

// How long closing a connection waits for its reader thread.
constexpr auto READER_STOP_BOUND = std::chrono::seconds(2);

// alsa-lib prints its own diagnostics to standard error unless a handler
// takes them; every failure also comes back as a code.
void drop_message(const char*, int, const char*, int, const char*, ...) {}

struct SeqCloser {
  void operator()(snd_seq_t* seq) const { snd_seq_close(seq); }
};
using Seq = std::unique_ptr<snd_seq_t, SeqCloser>;

std::string text(int err) { return snd_strerror(err); }

// Packs both numbers into one address, the port in the low 8 bits: client 20, port 1 gives 20 *
// 256 + 1 = 5121, which client_of and port_of split again.
Port port_at(int client, int port) {
  return Port{static_cast<std::uint64_t>(client) << 8 | static_cast<std::uint64_t>(port & 0xFF)};
}
int client_of(const Port& port) { return static_cast<int>(port.address >> 8); }
int port_of(const Port& port) { return static_cast<int>(port.address & 0xFF); }

std::string joined_name(snd_seq_client_info_t* client, snd_seq_port_info_t* port) {
  return fmt::format("{}:{}", snd_seq_client_info_get_name(client), snd_seq_port_info_get_name(port));
}

// Both capabilities must be present, while a single one of the three types is enough.
bool is_input_port(const snd_seq_port_info_t* port) {
  constexpr unsigned wanted = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
  constexpr unsigned kinds = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_APPLICATION;
  return (snd_seq_port_info_get_capability(port) & wanted) == wanted && (snd_seq_port_info_get_type(port) & kinds) != 0;
}

// One pass over the sequencer's input ports, "Midi Through" last.
std::vector<Port> enumerate(snd_seq_t* seq) {
  snd_seq_client_info_t* client = nullptr;
  snd_seq_port_info_t* port = nullptr;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  // The client's own id, so that the pass does not offer the program its own ports.
  const int self = snd_seq_client_id(seq);
  std::vector<Port> listed, through;
  // The query moves to the next higher number than the one set, so -1 starts before client 0; the
  // same holds for the ports below.
  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(seq, client) >= 0) {
    const int id = snd_seq_client_info_get_client(client);
    if (id == SND_SEQ_CLIENT_SYSTEM || id == self) continue;
    const bool is_through = std::string_view(snd_seq_client_info_get_name(client)) == THROUGH_CLIENT;
    snd_seq_port_info_set_client(port, id);
    snd_seq_port_info_set_port(port, -1);
    while (snd_seq_query_next_port(seq, port) >= 0) {
      if (!is_input_port(port)) continue;
      (is_through ? through : listed).push_back(port_at(id, snd_seq_port_info_get_port(port)));
    }
  }
  // Two lists keep the sequencer's order within each group while the loop-back ports move behind
  // the rest.
  listed.insert(listed.end(), through.begin(), through.end());
  return listed;
}

// Counts from an arbitrary start and is not moved by clock changes, so only differences mean
// something: 2 s and 500,000,000 ns give 2,500,000.
std::uint64_t monotonic_micros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

// Shared by a connection and its reader thread, which may outlive the
// connection when the callback does not return in time.
struct Reader {
  // Handed over before the thread starts; from then on the reader thread alone uses it and resets
  // it at the end of run.
  Seq seq;
  Receive receive;
  int wake_fd = -1;
  // Both ends of the subscription, kept so that run can undo it without the connection.
  snd_seq_addr_t sender{};
  snd_seq_addr_t dest{};

  // Guards only `finished`; the other fields are set before the thread exists.
  std::mutex mutex;
  std::condition_variable finished_changed;
  bool finished = false;

  ~Reader() {
    // Runs when the last owner lets go, so the descriptor stays open for the connection's write
    // and the thread's poll alike.
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void run() {
    const int count = snd_seq_poll_descriptors_count(seq.get(), POLLIN);
    // Slot 0 is the wake-up descriptor and the sequencer's follow; a negative count is taken as
    // none, which leaves only the wake-up to wait for.
    std::vector<pollfd> fds(static_cast<std::size_t>(std::max(count, 0)) + 1);
    fds[0] = pollfd{wake_fd, POLLIN, 0};
    const int filled = count > 0 ? snd_seq_poll_descriptors(seq.get(), fds.data() + 1, static_cast<unsigned>(count), POLLIN) : 0;
    const auto watched = static_cast<nfds_t>(1 + std::max(filled, 0));
    std::array<std::uint8_t, 3> bytes{};
    while (true) {
      if (::poll(fds.data(), watched, -1) < 0) {
        // A signal interrupted the wait, which is no reason to end; other errors go on to the
        // cleanup below.
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents != 0) break;
      // Drains what is pending before polling again. The client is non-blocking, so an empty queue
      // returns an error code and ends this loop instead of stalling the thread.
      while (true) {
        snd_seq_event_t* event = nullptr;
        const int r = snd_seq_event_input(seq.get(), &event);
        if (r == -ENOSPC) continue;  // the kernel's buffer overran: some events are lost
        if (r < 0 || event == nullptr) break;
        // The span points into `bytes`, which the next event overwrites, so a receiver has to copy
        // what it wants to keep.
        if (const std::size_t n = decode(*event, bytes); n != 0) receive(monotonic_micros(), std::span(bytes.data(), n));
      }
    }
    snd_seq_port_subscribe_t* subscription = nullptr;
    snd_seq_port_subscribe_alloca(&subscription);
    snd_seq_port_subscribe_set_sender(subscription, &sender);
    snd_seq_port_subscribe_set_dest(subscription, &dest);
    snd_seq_unsubscribe_port(seq.get(), subscription);
    // The client is closed and the callback destroyed before `finished` is set, so a connection
    // that sees the flag knows that both are gone.
    seq.reset();
    receive = nullptr;
    std::lock_guard lock(mutex);
    finished = true;
    finished_changed.notify_all();
  }
};

class SeqConnection final : public Connection {
 public:
  SeqConnection(std::shared_ptr<Reader> reader, std::thread thread)
      : reader_(std::move(reader)), thread_(std::move(thread)) {}

  // Wakes the thread and waits for its cleanup, but no longer than the bound. A callback that is
  // still running then keeps its thread, which is detached and holds its own reference to the
  // reader.
  ~SeqConnection() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(reader_->wake_fd, &one, sizeof one);
    std::unique_lock lock(reader_->mutex);
    // The predicate covers a thread that finished before the wait began, whose notification would
    // otherwise be missed.
    const bool ended = reader_->finished_changed.wait_for(lock, READER_STOP_BOUND, [&] { return reader_->finished; });
    lock.unlock();
    if (ended) thread_.join();
    else thread_.detach();  // it unsubscribes and closes the client when the callback returns
  }

 private:
  std::shared_ptr<Reader> reader_;
  std::thread thread_;
};

class SeqInput final : public Input {
 public:
  explicit SeqInput(Seq seq) : seq_(std::move(seq)) {}

  // Every event this client can receive comes through a subscription it
  // makes, and decode drops all but channel messages.
  void ignore_system_messages() override {}

  // Takes a full pass of its own, so the count can differ from a later ports() if a device comes
  // or goes in between.
  base::expected<std::size_t, std::string> port_count() override {
    if (!seq_) return tl::unexpected(spent());
    return enumerate(seq_.get()).size();
  }

  base::expected<std::vector<Port>, std::string> ports() override {
    if (!seq_) return tl::unexpected(spent());
    return enumerate(seq_.get());
  }

  // Asks the sequencer afresh, so a port that has vanished since the listing yields the error
  // text.
  base::expected<std::string, std::string> port_name(const Port& port) override {
    if (!seq_) return tl::unexpected(spent());
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* info = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&info);
    int err = snd_seq_get_any_client_info(seq_.get(), client_of(port), client);
    if (err >= 0) err = snd_seq_get_any_port_info(seq_.get(), client_of(port), port_of(port), info);
    if (err < 0) return tl::unexpected(text(err));
    return joined_name(client, info);
  }

  base::expected<std::unique_ptr<Connection>, std::string> connect(const Port& port, std::string_view own_port,
                                                                 Receive receive) override {
    if (!seq_) return tl::unexpected(spent());
    // Taking the client out first makes this object spent on failure too; an early return closes
    // the client through the local owner.
    Seq seq = std::move(seq_);
    const std::string own_name(own_port);
    const int own = snd_seq_create_simple_port(seq.get(), own_name.c_str(),
                                               SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                               SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (own < 0) return tl::unexpected(text(own));
    auto reader = std::make_shared<Reader>();
    reader->sender.client = static_cast<unsigned char>(client_of(port));
    reader->sender.port = static_cast<unsigned char>(port_of(port));
    reader->dest.client = static_cast<unsigned char>(snd_seq_client_id(seq.get()));
    reader->dest.port = static_cast<unsigned char>(own);
    snd_seq_port_subscribe_t* subscription = nullptr;
    snd_seq_port_subscribe_alloca(&subscription);
    snd_seq_port_subscribe_set_sender(subscription, &reader->sender);
    snd_seq_port_subscribe_set_dest(subscription, &reader->dest);
    // Subscribed before the thread runs; events that arrive meanwhile wait in the client's queue.
    if (const int err = snd_seq_subscribe_port(seq.get(), subscription); err < 0) return tl::unexpected(text(err));
    reader->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (reader->wake_fd < 0) {
      // Saved at once, since the unsubscribe call may change errno.
      const int err = errno;
      snd_seq_unsubscribe_port(seq.get(), subscription);
      return tl::unexpected(std::string(std::strerror(err)));
    }
    reader->seq = std::move(seq);
    reader->receive = std::move(receive);
    try {
      // The lambda copies the shared pointer, so the reader lives as long as the thread, even
      // after the connection is gone.
      std::thread thread([reader] {
        pthread_setname_np(pthread_self(), "midi input");
        reader->run();
      });
      return std::unique_ptr<Connection>(std::make_unique<SeqConnection>(std::move(reader), std::move(thread)));
    } catch (const std::system_error& e) {
      // Reached when the thread could not be started; `reader` has not been moved yet, so its
      // client is still there to unsubscribe.
      snd_seq_unsubscribe_port(reader->seq.get(), subscription);
      return tl::unexpected(std::string(e.what()));
    }
  }

 private:
  static std::string spent() { return "This MIDI client is already connected."; }

  Seq seq_;
};

class SeqLibrary final : public Library {
 public:
  base::expected<std::unique_ptr<Input>, std::string> input(std::string_view client_name) override {
    static std::once_flag once;
    // The handler applies to the whole process, so setting it once serves all clients.
    std::call_once(once, [] { snd_lib_error_set_handler(&drop_message); });
    snd_seq_t* seq = nullptr;
    // Non-blocking mode is what lets the reader's drain loop end when the queue is empty.
    if (const int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK); err < 0) {
      return tl::unexpected(text(err));
    }
    // Owned from here, so a failure to set the name closes the client.
    Seq owned(seq);
    const std::string name(client_name);
    if (const int err = snd_seq_set_client_name(seq, name.c_str()); err < 0) return tl::unexpected(text(err));
    return std::unique_ptr<Input>(std::make_unique<SeqInput>(std::move(owned)));
  }
};

// Keeps the top bit clear, which marks a status byte in MIDI: 200 becomes 127 and -1 becomes 0.
std::uint8_t data_byte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 127)); }

}  // namespace

std::shared_ptr<Library> library() { return std::make_shared<SeqLibrary>(); }

std::size_t decode(const snd_seq_event_t& event, std::array<std::uint8_t, 3>& bytes) {
  // Merges the channel into the low four bits of the status: 0x90 on channel 3 gives 0x93.
  const auto note = [&](std::uint8_t status) {
    bytes = {static_cast<std::uint8_t>(status | (event.data.note.channel & 0x0F)), data_byte(event.data.note.note),
             data_byte(event.data.note.velocity)};
    return std::size_t{3};
  };
  const std::uint8_t channel = event.data.control.channel & 0x0F;
  switch (event.type) {
    case SND_SEQ_EVENT_NOTEON: return note(0x90);
    case SND_SEQ_EVENT_NOTEOFF: return note(0x80);
    case SND_SEQ_EVENT_KEYPRESS: return note(0xA0);
    case SND_SEQ_EVENT_CONTROLLER:
      bytes = {static_cast<std::uint8_t>(0xB0 | channel), data_byte(static_cast<int>(event.data.control.param)),
               data_byte(event.data.control.value)};
      return 3;
    case SND_SEQ_EVENT_PGMCHANGE:
      // The length of 2 excludes the third byte, which is cleared only to leave nothing of an
      // earlier message.
      bytes = {static_cast<std::uint8_t>(0xC0 | channel), data_byte(event.data.control.value), 0};
      return 2;
    case SND_SEQ_EVENT_CHANPRESS:
      bytes = {static_cast<std::uint8_t>(0xD0 | channel), data_byte(event.data.control.value), 0};
      return 2;
    case SND_SEQ_EVENT_PITCHBEND: {
      // ALSA's bend is signed around 0 and MIDI's 14-bit value is centred on 8192, sent low seven
      // bits first: 0 becomes 8192, bytes 0 and 64; 8191 becomes 16383, bytes 127 and 127.
      const int bend = std::clamp(event.data.control.value + 8192, 0, 16383);
      bytes = {static_cast<std::uint8_t>(0xE0 | channel), static_cast<std::uint8_t>(bend & 0x7F),
               static_cast<std::uint8_t>(bend >> 7)};
      return 3;
    }
    default: return 0;
  }
}

}  // namespace platform::midi::alsa
