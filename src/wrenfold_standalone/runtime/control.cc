/*
 * Runs the control thread: one Control object takes over the processor, the session and the
 * hardware, and works in rounds until it is told to stop. Most commands and listing results only
 * mark what is wanted, in `wanted_` and `pending_`, or raise the `stream_failed` flag; the
 * recovery and apply steps later in the same round stop and open streams. The processor moves
 * between `processor_` and the active stream, so running audio has to be stopped before another
 * stream can be opened. Results leave through the published snapshot and the metrics of the
 * AppHandle, and through the stored session.
 */
#include "wrenfold_standalone/runtime/control.h"

#include <filesystem>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "wrenfold_standalone/devices/negotiation.h"
#include "wrenfold_standalone/files/persistence/files.h"
#include "wrenfold_standalone/files/persistence/session_file.h"
#include "wrenfold_standalone/runtime/default_midi.h"
#include "wrenfold_standalone/runtime/midi_inputs.h"
#include "wrenfold_standalone/runtime/session_store.h"
#include "wrenfold_standalone/runtime/status.h"

namespace wrenfold_standalone::runtime {

Hardware Hardware::system(const std::string& app_id, std::shared_ptr<platform::audio::Host> audio,
                          std::shared_ptr<platform::midi::Library> midi) {
  Hardware hardware;
  // `audio` and `midi` are passed on before the lines below move them away; the other way round,
  // discovery could be handed empty pointers.
  hardware.discovery = listing::Discovery::system(app_id, audio, midi);
  hardware.streams = std::make_unique<DeviceStreams>(std::move(audio));
  hardware.microphone = std::make_unique<microphone::Unrestricted>();
  hardware.midi = std::move(midi);
  return hardware;
}

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// What one change-over from a configuration to the next left behind.
struct Outcome {
  std::unique_ptr<Playing> playing;  // none when nothing started
  std::optional<Config> config;      // what plays
  // Also set beside `playing` when the fallback plays, so an error here does not mean silence.
  std::optional<std::string> error;  // the wanted configuration did not start
  std::optional<std::string> warning;  // the external input was dropped
  Processor processor;               // back when nothing plays
  bool applied = false;              // the wanted configuration plays
};

// The cast cuts off fractions: for 2 seconds, 1999 ms counts as 1 and is too short, 2000 ms is
// enough.
bool whole_seconds_since(TimePoint now, TimePoint then, std::chrono::seconds seconds) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - then) >= seconds;
}

// The fields have no lock of their own, because they are touched on the thread that calls `run`.
// What other threads may see goes through `app_`.
class Control {
 public:
  Control(Processor processor, std::shared_ptr<SessionState> session, AppOptions options,
          std::optional<Hardware> hardware, std::shared_ptr<AppHandle> app, Receiver<Command> commands,
          Sender<Ready> ready, Timing timing)
      : processor_(std::move(processor)),
        session_(std::move(session)),
        options_(std::move(options)),
        hardware_(std::move(hardware)),
        app_(std::move(app)),
        commands_(std::move(commands)),
        ready_(std::move(ready)),
        timing_(std::move(timing)) {}

  // The order of the steps matters. Listing results come before the reactions to them, and both
  // may raise `stream_failed` or set `pending_`, which the recovery and apply steps then deal with
  // in the same round.
  base::expected<void, std::string> run() {
    start_up();
    while (!metrics().stop.load()) {
      // At most one command is taken in a round. The deadline is on the real clock, not
      // `timing_.now`, so a clock that a test holds still does not block the wait. A round without
      // a command still does all the steps below.
      auto command = commands_.recv_until(std::chrono::steady_clock::now() + timing_.round_wait);
      if (command) {
        // Leaves at once: an apply that is still pending is not carried out any more.
        if (std::holds_alternative<Command::Shutdown>(command->variant)) break;
        handle(std::move(*command));
      }
      inventory_tick();
      // Without hardware there is nothing to poll, but the steps after this still run and answer
      // applies.
      if (discovery_) {
        discovery_results();
        inventory_reactions();
      }
      recovery_step();
      apply_step();
      periodic_store();
      publish_notices();
      if (timing_.round_end) timing_.round_end();
    }
    return exit_sequence();
  }

 private:
  Metrics& metrics() { return *app_->metrics(); }

  // A session file that cannot be used is moved aside, so that it stays for
  // the user and the new session is stored as usual; where that fails it is
  // guarded where it stands, and nothing is stored over it. The warning.
  std::string set_aside(const std::filesystem::path& path, const std::string& why) {
    auto moved = persistence::move_aside(path, UNREADABLE_SUFFIX);
    if (moved) return fmt::format(SESSION_MOVED_ASIDE, path.string(), why, moved->string());
    // Handed to `store` from now on, by an apply, the periodic store and the exit alike.
    preserved_ = PreservedSession::capture(options_.state_dir);
    return fmt::format(SESSION_NOT_MOVED, path.string(), why, moved.error());
  }

  void start_up() {
    config_ = Config::initial();
    // The instance lock is held and nothing is written yet: whatever a save
    // of an earlier run left half-done goes.
    persistence::remove_temporary_files(options_.state_dir);
    const std::filesystem::path path = options_.state_dir / SESSION_FILE_NAME;
    auto loaded = persistence::load_session(path, options_.app_id);
    std::optional<std::string> warning;
    // Three results are told apart: an error moves the file aside, an empty value leaves the
    // initial configuration without a warning, and a loaded session replaces it.
    if (!loaded) {
      warning = set_aside(path, loaded.error());
    } else if (*loaded) {
      config_ = (*loaded)->config;
      // Changes `config_` in place and gives one line for each setting it replaced.
      std::vector<std::string> settled = settle_ranges(config_);
      if (session_) {
        if (auto restored = session_->restore((*loaded)->plugin_state); !restored) {
          // Nothing of it is used: its settings go back to the defaults.
          config_ = Config::initial();
          // Replaces the lines about single settings, which no longer matter once the whole
          // configuration is back at its defaults.
          settled = {set_aside(path, restored.error())};
        }
      }
      if (!settled.empty()) warning = fmt::format("{}", fmt::join(settled, " "));
    }
    {
      // The lock ends with this block, before the ready signal goes out, so whoever waits for the
      // signal finds the warning and the configuration already published.
      auto published = app_->lock_published();
      if (warning) published->warning = std::move(warning);
      published->config = config_;
    }
    metrics().ready.store(true);
    (void)ready_.try_send(Ready{});

    // The probe: the instrument can be prepared at all.
    if (auto prepared = processor_->prepare(48000.0f, 256); !prepared) {
      set_status(*app_, Phase::Error, std::move(prepared.error()));
    }
    processor_->deactivate();

    if (hardware_) {
      discovery_ = std::move(hardware_->discovery);
      streams_ = std::move(hardware_->streams);
      // The gate gets a command sender, so that a late permission answer comes back to this thread
      // as a command and is dealt with in `handle`.
      gate_.emplace(app_->command_sender(), std::move(hardware_->microphone));
      midi_ = std::move(hardware_->midi);
      hardware_.reset();
    }
    const TimePoint now = timing_.now();
    // Set back by one whole interval, so the first round asks for the lists without waiting 2
    // seconds. The store time below is not set back: the first periodic store is a full interval
    // away.
    last_inventory_ = now - INVENTORY_INTERVAL;
    last_store_ = now;
    // With devices the loaded configuration is applied by itself once the lists are in; without
    // them nothing is applied until a command asks for it.
    pending_ = options_.devices;
    wanted_ = config_;
    app_->lock_published()->config = config_;
  }

  // Apply commands only record what is wanted; RestoreState and Stop also stop the audio right
  // here.
  void handle(Command command) {
    std::visit(
        [this](auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, Command::Apply>) {
            wanted_ = std::move(c.config);
            pending_ = true;
            halted_ = false;
          } else if constexpr (std::is_same_v<C, Command::ApplyTracked>) {
            wanted_ = std::move(c.config);
            // Several tracked applies may gather before one apply step. The last configuration
            // wins, and each sender gets the same answer.
            replies_.push_back(std::move(c.answer));
            pending_ = true;
            halted_ = false;
          } else if constexpr (std::is_same_v<C, Command::RestoreState>) {
            // The processor is taken back from its stream before the state is restored. With
            // devices, the apply step reopens the configuration in force; a wanted one that was
            // not applied yet is dropped.
            stop_audio();
            if (session_) {
              if (auto restored = session_->restore(c.state); !restored) {
                set_status(*app_, Phase::Error, std::move(restored.error()));
              }
            }
            wanted_ = config_;
            pending_ = options_.devices;
          } else if constexpr (std::is_same_v<C, Command::Stop>) {
            stop_audio();
            zero_counters();
            // Set after `stop_audio`, so that the given reason replaces an error from stopping the
            // stream.
            set_status(*app_, Phase::Error, std::move(c.reason));
            // Without this the next listing would start the audio again, see
            // `inventory_reactions`.
            halted_ = true;
            pending_ = false;
          } else if constexpr (std::is_same_v<C, Command::Refresh>) {
            // Makes the inventory due in this very round; the next regular one then follows a full
            // interval later.
            last_inventory_ = timing_.now() - INVENTORY_INTERVAL;
          } else if constexpr (std::is_same_v<C, Command::SaveSoon>) {
            metrics().dirty.store(true);
          } else if constexpr (std::is_same_v<C, Command::MicrophoneAnswered>) {
            if (gate_ && gate_->answered(c.granted)) reopen_input();
          }
        },
        command.variant);
  }

  // Kept apart from `stop_audio`, since a change-over that succeeds goes straight on to its next
  // stream. Stop, recovery and a failed change-over call it.
  void zero_counters() {
    metrics().actual_sample_rate.store(0);
    metrics().actual_buffer_frames.store(0);
  }

  // Silences every note, closes the MIDI inputs and stops the streams,
  // taking the processor back.
  void stop_audio() {
    app_->midi()->panic();
    bindings_.clear();
    warnings_.connections({});
    // The notes and MIDI inputs above are dealt with even when no stream runs, so this may be
    // called at any time.
    if (!active_) return;
    // `active_` is emptied before the result is known: after a failed stop there is neither a
    // stream nor a processor, and `apply_step` checks for that.
    auto stopped = std::exchange(active_, nullptr)->stop();
    if (!stopped) {
      set_status(*app_, Phase::Error, std::move(stopped.error()));
      return;
    }
    (*stopped)->deactivate();
    processor_ = std::move(*stopped);
  }

  // Restarts the running configuration, this time with its external input.
  void reopen_input() {
    // With an apply already pending nothing is needed, because that apply passes through the
    // microphone gate itself.
    if (!active_ || !config_.input || pending_) return;
    wanted_ = config_;
    pending_ = true;
  }

  void inventory_tick() {
    const TimePoint now = timing_.now();
    if (!whole_seconds_since(now, last_inventory_, INVENTORY_INTERVAL)) return;
    last_inventory_ = now;
    // Only asks. The results are polled in this or a later round, so a slow listing does not hold
    // up commands.
    if (discovery_) {
      discovery_->lister.request();
      discovery_->midi.request();
    }
    if (gate_ && gate_->recheck()) reopen_input();
  }

  void discovery_results() {
    listing_arrived_ = false;
    midi_taken_ = false;
    inventory_changed_ = false;
    if (auto polled = discovery_->lister.poll()) {
      if (*polled) {
        auto published = app_->lock_published();
        // A copy from before the update, to tell a listing that changed something from one that
        // merely arrived.
        const devices::Devices before = published->devices;
        warnings_.unresponsive((*polled)->unresponsive);
        (*polled)->publish_into(published->devices);
        warnings_.publish(*published);
        if (published->devices != before) inventory_changed_ = true;
        listing_arrived_ = true;
      } else {
        // A failed listing also ends a running stream: `recovery_step` sees the flag in this
        // round, and its Recovering status replaces the error set below.
        if (active_) metrics().stream_failed.store(true);
        set_status(*app_, Phase::Error, std::move(polled->error()));
      }
      // Set after a failure too; otherwise the first apply would wait for as long as listings
      // fail.
      audio_listed_ = true;
    }
    if (auto ports = discovery_->midi.poll()) {
      auto published = app_->lock_published();
      if (publish_midi(*published, *ports)) inventory_changed_ = true;
      midi_listed_ = true;
      midi_taken_ = true;
    }
  }

  // Whether the published port list changed.
  bool publish_midi(Snapshot& snapshot, const listing::MidiPorts& ports) {
    // Takes back only the message that this function put there; an error from elsewhere stays in
    // view.
    if (midi_error_ && snapshot.error == midi_error_) snapshot.error.reset();
    bool changed = false;
    if (!ports) {
      // The text depends on whether inputs were listed before, because a failure leaves the old
      // list in place.
      midi_error_ = fmt::format(fmt::runtime(snapshot.devices.midi_inputs.empty() ? MIDI_UNLISTED : MIDI_UNLISTED_KEPT),
                                ports.error());
      if (!snapshot.error) snapshot.error = midi_error_;
    } else {
      midi_error_.reset();
      // Needs the old list's size, so it has to come before the new list is put in.
      warnings_.inventory(ports->size(), snapshot.devices.midi_inputs.size());
      changed = *ports != snapshot.devices.midi_inputs;
      snapshot.devices.midi_inputs = *ports;
    }
    warnings_.publish(snapshot);
    return changed;
  }

  void inventory_reactions() {
    if (!listing_arrived_ && !midi_taken_) return;
    // While nothing plays, every listing retries the configuration in force.
    if (listing_arrived_ && !active_ && !pending_ && !halted_) {
      wanted_ = config_;
      pending_ = true;
    }
    if (inventory_changed_ && active_) {
      const Snapshot snapshot = app_->snapshot();
      bool follows_default = false;
      if (!pending_) {
        // Amends `config_` in place. A new automatic MIDI input needs no new stream, so the change
        // is published and marked for storing while the audio plays on.
        if (resolve_default_midi(config_, snapshot.devices.midi_inputs)) {
          last_applied_ = config_;
          app_->lock_published()->config = config_;
          metrics().dirty.store(true);
        }
        // A configuration that names no output follows the default one: if Speakers play and the
        // default becomes Headphones, the same configuration is applied again.
        if (!config_.output && snapshot.devices.default_output != running_output_) {
          wanted_ = config_;
          pending_ = true;
          follows_default = true;
        }
      }
      // If the running configuration no longer fits the new lists, its stream is treated as failed
      // and stopped in this round. A switch to a new default is left out, as its apply negotiates
      // anyway.
      if (!follows_default && !devices::negotiate(config_, snapshot.devices)) metrics().stream_failed.store(true);
    }
    // Runs on every arrived listing, changed or not. It is skipped while an apply is pending,
    // since the change-over makes its connections afresh.
    if (midi_ && active_ && !pending_ && !midi_error_) {
      const auto errors = reconcile_midi(*midi_, config_, options_.app_id, *app_, bindings_);
      warnings_.connections(errors);
    }
  }

  void recovery_step() {
    // Reads and clears in one atomic step, so a failure raised by another thread just afterwards
    // is kept for the next round.
    if (!metrics().stream_failed.exchange(false)) return;
    stop_audio();
    // `pending_` and `halted_` are left alone, so the next listing tries the configuration again.
    set_status(*app_, Phase::Recovering, std::string(STREAM_STOPPED));
    zero_counters();
  }

  // Opens `negotiated` through the microphone gate.
  base::expected<std::unique_ptr<Playing>, OpenFailure> start(Processor processor,
                                                            const devices::Negotiated& negotiated) {
    return streams_->open(std::move(processor), gate_->admit(negotiated), *app_);
  }

  // Makes up to three attempts: the wanted configuration, the same without its external input,
  // then the last applied one. The processor is handed into each attempt and comes back with a
  // failure, unless it was lost.
  Outcome transition(Processor processor, devices::Negotiated negotiated, const devices::Devices& inventory) {
    Outcome outcome;
    auto started = start(std::move(processor), negotiated);
    if (!started && started.error().processor && started.error().text.starts_with(INPUT_FAILURE_PREFIX)) {
      outcome.warning = fmt::format("{}{}", started.error().text, INPUT_DROPPED);
      // The input goes from the configuration as well as from the opening, so what is published
      // and stored no longer asks for it.
      negotiated.input.reset();
      negotiated.input_stream_channels = 0;
      negotiated.config.input.reset();
      started = start(std::move(started.error().processor), negotiated);
    }
    if (started) {
      outcome.playing = std::move(*started);
      outcome.config = std::move(negotiated.config);
      outcome.applied = true;
      return outcome;
    }
    Processor back = std::move(started.error().processor);
    if (back) back->deactivate();
    // Always the wanted configuration's failure, never the fallback's.
    outcome.error = fmt::format("Unable to apply settings: {}", started.error().text);
    if (last_applied_ && back) {
      // Negotiated again, because the devices may have changed since this configuration last
      // played.
      if (auto fallback = devices::negotiate(*last_applied_, inventory)) {
        auto again = start(std::move(back), *fallback);
        if (again) {
          outcome.playing = std::move(*again);
          outcome.config = std::move(fallback->config);
          return outcome;
        }
        back = std::move(again.error().processor);
        if (back) back->deactivate();
      }
    }
    outcome.processor = std::move(back);
    return outcome;
  }

  void apply_step() {
    if (!pending_) return;
    // The first apply waits for the first device listing and MIDI result.
    if (discovery_ && !(audio_listed_ && midi_listed_)) return;
    // Works on a copy, so the published state is not locked while streams stop and open.
    const Snapshot snapshot = app_->snapshot();
    resolve_default_midi(wanted_, snapshot.devices.midi_inputs);
    auto negotiated = devices::negotiate(wanted_, snapshot.devices);
    bool applied = false;
    if (!negotiated) {
      // This happens before anything is stopped: a stream that plays goes on, with the error shown
      // beside it.
      set_status(*app_, active_ ? Phase::Running : Phase::Error, std::move(negotiated.error()));
    } else if (streams_) {
      set_status(*app_, Phase::Starting, std::nullopt);
      stop_audio();
      // Empty when stopping lost the processor; the apply then counts as failed.
      if (processor_) applied = change_over(std::move(*negotiated), snapshot.devices);
    }
    answer_replies(applied);
    pending_ = false;
  }

  // Runs a transition from the stopped audio to `negotiated` and takes in
  // its outcome; whether the wanted configuration plays.
  bool change_over(devices::Negotiated negotiated, const devices::Devices& inventory) {
    Outcome outcome = transition(std::move(processor_), std::move(negotiated), inventory);
    running_output_.reset();
    // A configuration without a named output plays on the default of this inventory. Remembering
    // which one that was lets `inventory_reactions` notice a new default.
    if (outcome.playing) running_output_ = outcome.config->output ? outcome.config->output : inventory.default_output;
    if (outcome.config) config_ = *outcome.config;
    // A fallback does not count as applied.
    if (outcome.applied) last_applied_ = config_;
    if (!outcome.playing) {
      processor_ = std::move(outcome.processor);
      zero_counters();
      set_status(*app_, Phase::Error, std::move(outcome.error));
      return false;
    }
    active_ = std::move(outcome.playing);
    if (midi_) {
      auto [bindings, errors] = connect_midi(*midi_, config_, options_.app_id, *app_);
      bindings_ = std::move(bindings);
      warnings_.connections(errors);
    }
    {
      auto published = app_->lock_published();
      published->config = config_;
      published->phase = Phase::Running;
      // Set even when empty, which clears an older error. A fallback leaves its reason here while
      // the phase is Running.
      published->error = std::move(outcome.error);
      // Replaced only by a new warning, so the one from start-up survives a normal apply.
      if (outcome.warning) published->warning = std::move(outcome.warning);
    }
    if (outcome.applied) report_store(*app_, store(options_, session_.get(), config_, preserved_));
    return outcome.applied;
  }

  void answer_replies(bool applied) {
    if (replies_.empty()) return;
    // The configuration as it plays, which may differ from the one asked for, for example without
    // its input.
    ApplyAnswer answer = config_;
    if (!applied) {
      std::optional<std::string> error = app_->snapshot().error;
      answer = tl::unexpected(error ? std::move(*error) : std::string(NOTHING_RUNNING));
    }
    // The result is ignored, as a receiver may have gone.
    for (auto& reply : replies_) (void)reply.try_send(answer);
    replies_.clear();
  }

  // Before the first successful apply, this is the loaded or initial configuration.
  const Config& stored_config() const { return last_applied_ ? *last_applied_ : config_; }

  void periodic_store() {
    const TimePoint now = timing_.now();
    // The short delay counts from the last store, not from the change: a change marked 3 seconds
    // after a store is written in the round that sees it.
    const bool due = whole_seconds_since(now, last_store_, STORE_INTERVAL) ||
                     (metrics().dirty.load() && now - last_store_ >= DIRTY_STORE_DELAY);
    if (!due) return;
    last_store_ = now;
    // Cleared before storing, so that a change marked while the store runs leads to another one.
    metrics().dirty.store(false);
    report_store(*app_, store(options_, session_.get(), stored_config(), preserved_));
  }

  void publish_notices() {
    // Asked for before the published state is locked.
    const std::optional<std::string> notice = gate_ ? gate_->notice() : std::nullopt;
    auto published = app_->lock_published();
    // A MIDI discovery failure comes back into view once another error
    // has been cleared.
    if (!published->error && midi_error_) published->error = midi_error_;
    if (gate_) gate_->publish(notice, published->warning, warnings_.published());
    warnings_.publish(*published);
  }

  base::expected<void, std::string> exit_sequence() {
    app_->midi()->panic();
    bindings_.clear();
    warnings_.connections({});
    std::optional<std::string> stop_error;
    if (active_) {
      auto stopped = std::exchange(active_, nullptr)->stop();
      if (stopped) {
        (*stopped)->deactivate();
      } else {
        stop_error = std::move(stopped.error());
      }
    }
    if (processor_) {
      processor_->deactivate();
      processor_.reset();
    }
    // Done even if the stream did not stop properly, so the settings are not lost with it.
    auto stored = store(options_, session_.get(), stored_config(), preserved_);
    report_store(*app_, stored);
    // A store error takes precedence; a stop error is given only if the store succeeded.
    std::optional<std::string> error = stored ? std::move(stop_error) : std::optional(stored.error());
    set_status(*app_, Phase::Stopped, error);
    replies_.clear();  // their receivers learn that the runtime stopped
    if (error) return tl::unexpected(std::move(*error));
    return {};
  }

  // Arguments.
  Processor processor_;  // none while a stream holds it, or once it was lost
  std::shared_ptr<SessionState> session_;
  AppOptions options_;
  std::optional<Hardware> hardware_;
  std::shared_ptr<AppHandle> app_;
  Receiver<Command> commands_;
  Sender<Ready> ready_;
  Timing timing_;

  // The parts of the hardware: all present or all absent.
  std::unique_ptr<listing::Discovery> discovery_;
  std::unique_ptr<Streams> streams_;
  std::optional<microphone::Gate> gate_;
  std::shared_ptr<platform::midi::Library> midi_;

  std::unique_ptr<Playing> active_;
  Config config_;
  // What the next apply step tries; it counts only while `pending_` is set.
  Config wanted_;
  bool pending_ = false;
  // Set by Stop and cleared by the next Apply; it keeps listings from restarting the audio.
  bool halted_ = false;
  // The last configuration that started as asked, with later automatic MIDI changes. It serves as
  // the fallback and as what is stored.
  std::optional<Config> last_applied_;
  std::optional<devices::DeviceId> running_output_;
  std::optional<std::string> midi_error_;
  InventoryWarnings warnings_;
  std::vector<MidiBinding> bindings_;
  std::vector<Sender<ApplyAnswer>> replies_;
  TimePoint last_inventory_;
  TimePoint last_store_;
  std::optional<PreservedSession> preserved_;
  // Once set, this and the MIDI flag below stay set: they hold back only the first apply.
  bool audio_listed_ = false;
  bool midi_listed_ = false;
  // Worked out afresh in each round.
  bool listing_arrived_ = false;
  bool midi_taken_ = false;
  bool inventory_changed_ = false;
};

}  // namespace

base::expected<void, std::string> control(Processor processor, std::shared_ptr<SessionState> session,
                                        AppOptions options, std::optional<Hardware> hardware,
                                        std::shared_ptr<AppHandle> app, Receiver<Command> commands,
                                        Sender<Ready> ready, Timing timing) {
  Control state(std::move(processor), std::move(session), std::move(options), std::move(hardware), std::move(app),
                std::move(commands), std::move(ready), std::move(timing));
  return state.run();
}

}  // namespace wrenfold_standalone::runtime
