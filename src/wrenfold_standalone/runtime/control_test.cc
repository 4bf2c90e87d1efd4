/*
 * Drives a running control thread through HostRuntime and checks what it publishes, opens and
 * stores. The fixture shares its fake devices, MIDI library, streams, session and clock with that
 * thread, so a test changes them under their mutex once the thread runs. Rounds pass in real time,
 * about one a millisecond, while intervals pass only when a test advances the clock. Tests
 * therefore wait for a condition or a number of rounds, and hold the MIDI library when they need
 * the state before the first apply.
 */
#include "wrenfold_standalone/runtime/control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>

#include "base/temp_dir.h"
#include "platform/audio/audio_testing.h"
#include "platform/midi/midi_testing.h"
#include "wrenfold_standalone/files/persistence/files.h"
#include "wrenfold_standalone/files/persistence/session_file.h"
#include "wrenfold_standalone/runtime/control_testing.h"
#include "wrenfold_standalone/runtime/host_runtime.h"
#include "wrenfold_standalone/runtime/session_store.h"
#include "wrenfold_standalone/runtime/streams_testing.h"

namespace wrenfold_standalone::runtime {
namespace {

using namespace std::chrono_literals;
using platform::audio::SampleFormat;
using platform::audio::testing::range;

constexpr std::string_view APP_ID = "com.example.synth";

// A runtime with devices over the fake device and MIDI libraries, the fake
// streams and a clock the test moves; one round every millisecond.
class RuntimeTest : public ::testing::Test {
 protected:
  // Each test begins with one stereo output, which is also the default. More devices can be added
  // without a lock as long as `start` has not been called.
  RuntimeTest() {
    host_->add("Speakers").outputs = {range(2, SampleFormat::F32)};
    host_->default_name = "Speakers";
  }
  ~RuntimeTest() override {
    // Held listers and fake libraries let go, so that the thread can end.
    source_->release();
    midi_->release();
    streams_->unblock();
  }

  // Returns once the ready signal has come. The session file has been read and its configuration
  // and warning published by then, so a test may check both right away; streams may still be
  // unopened.
  void start(std::unique_ptr<microphone::Microphone> microphone = std::make_unique<microphone::Unrestricted>()) {
    Hardware hardware;
    hardware.discovery = std::unique_ptr<listing::Discovery>(
        new listing::Discovery{listing::Lister(source_), listing::MidiPoller(midi_, std::string(APP_ID))});
    hardware.streams = std::make_unique<testing::FakeStreams>(streams_);
    hardware.microphone = std::move(microphone);
    hardware.midi = midi_;
    auto spawned = spawn_with(std::make_unique<testing::RecordingProcessor>(processor_), session_, options(),
                              std::move(hardware), timing());
    ASSERT_TRUE(spawned.has_value()) << spawned.error();
    runtime_.emplace(std::move(*spawned));
    ASSERT_TRUE(runtime_->wait_ready().has_value());
  }

  AppOptions options() const { return AppOptions{std::string(APP_ID), dir_.path(), true}; }

  Timing timing() {
    Timing timing;
    // The clock and the round counter are captured as shared pointers, so the thread's callbacks
    // keep them alive by themselves.
    timing.now = [clock = clock_] { return clock->now(); };
    // Commands and listings are looked at about every millisecond, which keeps waits for a number
    // of rounds short.
    timing.round_wait = 1ms;
    timing.ready_wait = FINGERPRINT_WAIT;
    timing.shutdown_wait = FINGERPRINT_WAIT;
    timing.round_end = [rounds = rounds_] { rounds->end(); };
    return timing;
  }

  // Fingerprinting an 8 MiB session file, at start-up and again whenever a
  // store checks it, is slow under the sanitizers on a loaded machine.
  static constexpr std::chrono::seconds FINGERPRINT_WAIT{30};

  AppHandle& handle() { return *runtime_->handle(); }
  Snapshot snapshot() { return handle().snapshot(); }
  // Takes a fresh snapshot for each check and gives false when the bound runs out, so callers wrap
  // it in ASSERT_TRUE.
  bool wait(const std::function<bool(const Snapshot&)>& done, std::chrono::milliseconds bound = 10s) {
    return rounds_->wait_until([&] { return done(snapshot()); }, bound);
  }
  bool wait_phase(Phase phase) {
    return wait([phase](const Snapshot& s) { return s.phase == phase; });
  }
  // Moves the clock past the inventory interval and waits until the next
  // listing has been published.
  void next_listing() {
    // Read before the clock moves; afterwards the new listing might already be counted, and the
    // wait would be for one more.
    const int seen = source_->enumeration_count();
    clock_->advance(INVENTORY_INTERVAL);
    ASSERT_TRUE(source_->wait_enumerations(seen + 1));
    // The enumeration has only begun at this point. These rounds give its result time to be polled
    // and published.
    rounds_->pass(20);
  }
  ApplyAnswer answer(ApplyReceipt& receipt) {
    std::optional<ApplyAnswer> result;
    EXPECT_TRUE(rounds_->wait_until([&] { return (result = receipt.try_result()).has_value(); }));
    // A function that returns a value cannot use ASSERT, so a missing answer becomes an error text
    // that the caller's check will show.
    return result ? *result : ApplyAnswer(tl::unexpect, "no answer");
  }
  // The answer is sent after the change-over has published and stored its outcome, so snapshot and
  // session file can be checked as soon as this returns.
  ApplyAnswer apply(Config config) {
    auto receipt = handle().apply_tracked(std::move(config));
    EXPECT_TRUE(receipt.has_value());
    return answer(*receipt);
  }
  // Reads the file afresh on each call. A missing file and an unusable one both give none.
  std::optional<Config> stored_config() {
    auto loaded = persistence::load_session(dir_.path() / SESSION_FILE_NAME, APP_ID);
    if (!loaded || !*loaded) return std::nullopt;
    return (*loaded)->config;
  }
  template <typename F>
  void change_host(F change) {
    // The listing side uses the same fake host, so it is changed under the source's mutex.
    std::lock_guard lock(source_->mutex);
    change(*host_);
  }
  void set_ports(std::vector<std::string> names) {
    std::lock_guard lock(midi_->mutex);
    midi_->ports.clear();
    for (auto& name : names) midi_->ports.push_back({std::move(name)});
  }

  base::TempDir dir_;
  std::shared_ptr<platform::audio::testing::FakeHost> host_ = std::make_shared<platform::audio::testing::FakeHost>();
  std::shared_ptr<testing::LockedSource> source_ = std::make_shared<testing::LockedSource>(host_);
  std::shared_ptr<platform::midi::testing::FakeMidi> midi_ = std::make_shared<platform::midi::testing::FakeMidi>();
  std::shared_ptr<testing::StreamsLog> streams_ = std::make_shared<testing::StreamsLog>();
  std::shared_ptr<testing::ProcessorLog> processor_ = std::make_shared<testing::ProcessorLog>();
  std::shared_ptr<testing::FakeSession> session_ = std::make_shared<testing::FakeSession>();
  std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
  std::shared_ptr<testing::Rounds> rounds_ = std::make_shared<testing::Rounds>();
  // Declared last and so destroyed first: the thread ends while the fakes and the temporary folder
  // still exist.
  std::optional<HostRuntime> runtime_;
};

using ControlThread = RuntimeTest;
using ApplyStep = RuntimeTest;

// The device list alone must not start anything: an apply before the MIDI result would miss the
// automatic MIDI input.
TEST_F(ControlThread, WithoutASessionFileTheInitialConfigurationPlaysOnceBothListsAreIn) {
  midi_->hold();  // no MIDI result yet
  start();
  ASSERT_TRUE(wait([](const Snapshot& s) { return s.devices.audio.size() == 1; }));
  // Rounds in which a premature apply would have shown itself.
  rounds_->pass(5);
  EXPECT_EQ(streams_->open_count(), 0u);

  midi_->release();
  ASSERT_TRUE(wait_phase(Phase::Running));
  // The round that shows Running stores the session only after it: to its end.
  ASSERT_TRUE(rounds_->pass(1));
  EXPECT_EQ(streams_->open_count(), 1u);
  const devices::Negotiated opened = streams_->last_open();
  EXPECT_EQ(opened.output.name, "Speakers");
  // The default output is used without being written into the configuration, so it can follow a
  // later default.
  EXPECT_EQ(opened.config.output, std::nullopt);
  const Snapshot s = snapshot();
  EXPECT_EQ(s.warning, std::nullopt);
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_EQ(s.config, opened.config);
  EXPECT_EQ(stored_config(), opened.config) << "an apply that started as asked is stored at once";
  EXPECT_EQ(processor_->prepares, 1) << "the start-up probe";
  EXPECT_EQ(processor_->deactivations, 1);
}

// A session file that cannot be used, as it is put in the state folder.
struct Unusable {
  std::string_view what;
  std::function<void(const base::TempDir&)> plant;
  std::string_view why;  // the reason the warning gives
  std::string_view aside = ".unreadable";
};

// A well-formed session file for the given application; a failed encoding throws and fails the
// test.
std::string session_text(const Config& config, std::string_view app_id) {
  persistence::SessionFile file;
  file.app_id = std::string(app_id);
  file.config = config;
  file.plugin_state = "{\"version\":1}";
  return persistence::encode_session(file).value();
}

void plant_bytes(const base::TempDir& dir, std::string_view bytes) { dir.write(SESSION_FILE_NAME, bytes); }

// Binary mode, so that the comparison is byte for byte on every platform.
std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the one test below for each `Unusable` case, with the fixture's fakes.
class UnusableSession : public RuntimeTest, public ::testing::WithParamInterface<Unusable> {};

// The warning tells which file and why, the file is kept byte for byte under
// the new name, the new session is stored in its place, and the warning
// stays after that store.
TEST_P(UnusableSession, IsMovedAsideAndTheNewSessionIsStored) {
  const Unusable& c = GetParam();
  const auto path = dir_.path() / SESSION_FILE_NAME;
  c.plant(dir_);
  // Does not follow links, so for a link this is the type of the link itself, which is what has to
  // be moved.
  const auto before = std::filesystem::symlink_status(path).type();
  // Only regular files are read here: opening a FIFO would block the test, and a folder has no
  // bytes to compare.
  const std::string bytes = before == std::filesystem::file_type::regular ? bytes_of(path) : "";
  // Keeps the first apply from storing a new session before the moved file has been checked.
  midi_->hold();
  start();
  const auto aside = std::filesystem::path(path.string() + std::string(c.aside));
  const std::optional<std::string> warning = snapshot().warning;
  ASSERT_TRUE(warning);
  EXPECT_TRUE(warning->starts_with(fmt::format("The session file {:?} could not be used (", path.string())))
      << *warning;
  EXPECT_NE(warning->find(c.why), std::string::npos) << *warning;
  EXPECT_TRUE(warning->ends_with(fmt::format("It was moved to {:?}, and a new session is stored in its place.",
                                             aside.string())))
      << *warning;
  EXPECT_EQ(snapshot().config, Config::initial());
  // A link must still be a link and a folder still a folder under the new name.
  EXPECT_EQ(std::filesystem::symlink_status(aside).type(), before);
  if (before == std::filesystem::file_type::regular) {
    EXPECT_EQ(bytes_of(aside), bytes);
  }

  midi_->release();
  ASSERT_TRUE(wait_phase(Phase::Running));
  // Running is published before the store in the same round, so one more round end is awaited
  // before the file is read.
  ASSERT_TRUE(rounds_->pass(1));
  EXPECT_EQ(stored_config(), snapshot().config) << "stored as usual";
  EXPECT_EQ(snapshot().warning, warning) << "the store leaves the start-up warning";
  ASSERT_TRUE(runtime_->shutdown().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    ControlThread, UnusableSession,
    ::testing::Values(
        Unusable{"too large",
                 [](const base::TempDir& d) { plant_bytes(d, std::string(persistence::SESSION_SIZE_LIMIT + 1, ' ')); },
                 persistence::SESSION_TOO_LARGE},
        Unusable{"empty", [](const base::TempDir& d) { plant_bytes(d, ""); }, persistence::SESSION_UNREADABLE},
        Unusable{"cut short",
                 [](const base::TempDir& d) {
                   // Half of a valid session, as a write that was broken off would leave it.
                   const std::string whole = session_text(Config::initial(), APP_ID);
                   plant_bytes(d, whole.substr(0, whole.size() / 2));
                 },
                 persistence::SESSION_UNREADABLE},
        Unusable{"random bytes", [](const base::TempDir& d) { plant_bytes(d, std::string("\x8f\x00\xffq{[", 6)); },
                 persistence::SESSION_UNREADABLE},
        Unusable{"another program's JSON", [](const base::TempDir& d) { plant_bytes(d, R"({"window":[1,2]})"); },
                 persistence::SESSION_UNREADABLE},
        Unusable{"another application's session",
                 [](const base::TempDir& d) { plant_bytes(d, session_text(Config::initial(), "com.example.other")); },
                 persistence::SESSION_MISMATCH},
        Unusable{"a folder",
                 [](const base::TempDir& d) { std::filesystem::create_directory(d.path() / SESSION_FILE_NAME); },
                 persistence::NOT_REGULAR},
        Unusable{"a FIFO, which must not block the start",
                 [](const base::TempDir& d) { ASSERT_EQ(mkfifo((d.path() / SESSION_FILE_NAME).c_str(), 0600), 0); },
                 persistence::NOT_REGULAR},
        Unusable{"a link to another program's file",
                 [](const base::TempDir& d) {
                   // The target lies in the same temporary folder and holds text that is not a
                   // session, so following the link gives an unreadable file.
                   const auto other = d.write("passwd", "root:x:0:0:root:/root:/bin/sh\n");
                   std::filesystem::create_symlink(other, d.path() / SESSION_FILE_NAME);
                 },
                 persistence::SESSION_UNREADABLE},
        Unusable{"one moved aside before",
                 [](const base::TempDir& d) {
                   // Both the plain name and the one numbered 2 are taken, so the third file has
                   // to go to `.unreadable.3` and the earlier two stay.
                   d.write(std::string(SESSION_FILE_NAME) + ".unreadable", "first");
                   d.write(std::string(SESSION_FILE_NAME) + ".unreadable.2", "second");
                   plant_bytes(d, "third");
                 },
                 persistence::SESSION_UNREADABLE, ".unreadable.3"}),
    [](const ::testing::TestParamInfo<Unusable>& info) { return "case" + std::to_string(info.index); });

TEST_F(ControlThread, TheTemporaryFilesOfAnEarlierRunAreRemovedAtTheStart) {
  // Both names are `.tmp` followed by exactly six letters or digits, the form that is removed.
  for (const char* name : {".tmpAb3dE9", ".tmp000000"}) dir_.write(name, "left by a killed save");
  // Each one just misses that form: five characters, seven characters, a dash among the six, the
  // ending instead of the beginning, and no leading dot.
  const std::vector<std::string> kept = {".tmpAb3dE", ".tmpAb3dE90", ".tmpAb-dE9", "notes.tmp", "tmpAb3dE9x"};
  for (const std::string& name : kept) dir_.write(name, "kept");
  // The name fits, with six letters after `.tmp`, but a folder is not removed.
  std::filesystem::create_directory(dir_.path() / ".tmpFolder");
  start();
  ASSERT_TRUE(runtime_->shutdown().has_value());
  std::vector<std::string> expected = kept;
  // The folder stays, the session file is written by the run itself, and the lock file remains
  // after shut-down.
  expected.insert(expected.end(), {".tmpFolder", std::string(SESSION_FILE_NAME), "instance.lock"});
  // Both lists are sorted, since the order of a folder's entries is not fixed.
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> names = base::folder_names(dir_.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
}

TEST_F(ControlThread, OutOfRangeSettingsFallBackToTheirDefaultsEachNamed) {
  // Every setting changed here is out of range except `auto_midi`, which shows that good settings
  // survive beside bad ones.
  Config read = Config::initial();
  read.sample_rate = 1'000'000'000;
  read.buffer_frames = 0;
  read.midi_channel = 99;
  read.output_channels = {65535, 65535};
  read.input_channels = {0, 32};
  // One more than the limit, which gives the 65 inputs named in the warning.
  read.midi_inputs = std::vector<std::string>(devices::MAX_MIDI_INPUTS + 1, "Keys");
  read.auto_midi = false;
  dir_.write(SESSION_FILE_NAME, session_text(read, APP_ID));
  // Without a MIDI result no apply runs, so the snapshot shows the settings just as start-up left
  // them.
  midi_->hold();
  start();
  Config expected = Config::initial();
  expected.auto_midi = false;  // in range: kept
  EXPECT_EQ(snapshot().config, expected);
  const std::string warning = snapshot().warning.value_or("");
  for (const std::string_view line :
       {"The session's `sample_rate` of 1000000000 is out of range; the default 0 is used.",
        "The session's `buffer_frames` of 0 is out of range; the default 256 is used.",
        "The session's `output_channels` of [65535, 65535] is out of range; the default [0, 1] is used.",
        "The session's `input_channels` of [0, 32] is out of range; the default [0, 0] is used.",
        "The session's `midi_channel` of 99 is out of range; the default ALL is used.",
        "The session's `midi_inputs` of 65 inputs is out of range; the default none is used."}) {
    EXPECT_NE(warning.find(line), std::string::npos) << line << "\n" << warning;
  }
  EXPECT_EQ(session_->restores().size(), 1u) << "the instrument's state is still restored";
  // Settings out of range do not make the file unusable, so it is not moved aside.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "session.json.unreadable"));

  // The largest values still allowed go straight to `settle_ranges`, which must report nothing and
  // change nothing.
  Config edge = Config::initial();
  edge.sample_rate = 384000;
  edge.buffer_frames = 8192;
  edge.midi_channel = 16;
  edge.output_channels = {31, 31};
  std::vector<std::string> none;
  Config settled = edge;
  EXPECT_EQ(settle_ranges(settled), none) << "the edges are in range";
  EXPECT_EQ(settled, edge);
  ASSERT_TRUE(runtime_->shutdown().has_value());
}

// Both commands arrive before the first apply can run. The second overwrites the wanted
// configuration, both replies are kept, and one opening with 512 frames answers them.
TEST_F(ControlThread, TrackedAppliesBeforeTheFirstListsAreAllAnsweredWithTheLastOutcome) {
  midi_->hold();
  start();
  Config first = Config::initial();
  first.buffer_frames = 128;
  Config second = Config::initial();
  second.buffer_frames = 512;
  auto one = handle().apply_tracked(first);
  auto two = handle().apply_tracked(second);
  ASSERT_TRUE(one && two);
  rounds_->pass(5);
  // Still unanswered, because the apply step is waiting for the MIDI result.
  EXPECT_FALSE(one->try_result().has_value());

  midi_->release();
  const ApplyAnswer a = answer(*one);
  const ApplyAnswer b = answer(*two);
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(a->buffer_frames, 512u);
  EXPECT_EQ(*a, *b);
  // The configuration with 128 frames was never opened.
  EXPECT_EQ(streams_->open_count(), 1u);
}

// While nothing plays, a listing normally retries the configuration in force. After a stop it must
// not, even when a new device appears.
TEST_F(ControlThread, AfterStopListingsStartNothingUntilTheNextApply) {
  start();
  ASSERT_TRUE(wait_phase(Phase::Running));
  ASSERT_TRUE(handle().stop("Stopped for the test.").has_value());
  ASSERT_TRUE(wait([](const Snapshot& s) { return s.error == "Stopped for the test."; }));
  EXPECT_EQ(snapshot().phase, Phase::Error);

  change_host([](auto& host) { host.add("Headphones").outputs = {range(2, SampleFormat::F32)}; });
  next_listing();
  // The new device is published, so the listing did arrive and the check below does not pass
  // merely for want of one.
  ASSERT_TRUE(wait([](const Snapshot& s) { return s.devices.audio.size() == 2; }));
  rounds_->pass(5);
  EXPECT_EQ(streams_->open_count(), 1u);
  EXPECT_EQ(snapshot().phase, Phase::Error);

  // An apply lifts the halt, and the second stream opens.
  const ApplyAnswer applied = apply(Config::initial());
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ(streams_->open_count(), 2u);
  EXPECT_EQ(snapshot().phase, Phase::Running);
}

TEST_F(ControlThread, RefreshDuringAListingStartsNoSecondOne) {
  start();
  ASSERT_TRUE(wait_phase(Phase::Running));
  // The next listing begins but cannot finish, so the refresh finds it still under way.
  source_->hold();
  const int seen = source_->enumeration_count();
  clock_->advance(INVENTORY_INTERVAL);
  ASSERT_TRUE(source_->wait_enumerations(seen + 1));
  // Makes the inventory due again although the clock has not moved.
  ASSERT_TRUE(handle().refresh().has_value());
  rounds_->pass(10);
  // The request made during a running listing has not led to another enumeration.
  EXPECT_EQ(source_->enumeration_count(), seen + 1);
  source_->release();
}

TEST_F(ControlThread, AStreamOnTheDefaultOutputFollowsANewDefaultAndANamedOneStays) {
  host_->add("Headphones").outputs = {range(2, SampleFormat::F32)};
  start();
  ASSERT_TRUE(wait_phase(Phase::Running));
  EXPECT_EQ(streams_->last_open().output.name, "Speakers");

  change_host([](auto& host) { host.default_name = "Headphones"; });
  next_listing();
  // Both conditions are needed: the opening is counted before Running is published for the new
  // stream.
  ASSERT_TRUE(wait([&](const Snapshot& s) { return streams_->open_count() == 2 && s.phase == Phase::Running; }));
  EXPECT_EQ(streams_->last_open().output.name, "Headphones");

  // From here the output is named, and applying it opens the third stream.
  Config named = Config::initial();
  named.output = devices::DeviceId{"Headphones", 0, 2};
  ASSERT_TRUE(apply(named).has_value());
  change_host([](auto& host) { host.default_name = "Speakers"; });
  next_listing();
  ASSERT_TRUE(wait([](const Snapshot& s) { return s.devices.default_output && s.devices.default_output->name == "Speakers"; }));
  rounds_->pass(5);
  // The default has moved back to Speakers, but a named output does not follow it.
  EXPECT_EQ(streams_->open_count(), 3u);
}

// The first store after the clock jump has to come before the port is seen. Then the clock stands
// still, and the 250 ms can be checked to the millisecond.
TEST_F(ControlThread, TheAutomaticMidiInputAmendsTheRunningConfigurationAndIsStored250msLater) {
  start();
  ASSERT_TRUE(wait_phase(Phase::Running));
  {
    // The MIDI thread waits for this lock at its next count, so the port
    // arrives only after the periodic store of the moved clock.
    std::lock_guard lock(midi_->mutex);
    // Set directly, since `set_ports` would take the mutex that is already held here.
    midi_->ports = {{"Keys:Keys MIDI 1"}};
    // Makes two things due at once: the inventory, whose MIDI part is blocked by the lock, and the
    // periodic store, which still writes the configuration without a port.
    clock_->advance(STORE_INTERVAL);
    rounds_->pass(5);
  }
  ASSERT_TRUE(wait([](const Snapshot& s) { return s.config.midi_inputs == std::vector<std::string>{"Keys:Keys MIDI 1"}; }));
  ASSERT_TRUE(rounds_->wait_until([&] { return midi_->open_connections() == 1; }));
  EXPECT_EQ(streams_->open_count(), 1u) << "the stream keeps running";
  rounds_->pass(5);
  // The change is marked, but on the test's clock no time has passed since the last store.
  EXPECT_TRUE(stored_config()->midi_inputs.empty());

  // 249 ms after that store is still too early; the further millisecond below makes the 250.
  clock_->advance(249ms);
  rounds_->pass(5);
  EXPECT_TRUE(stored_config()->midi_inputs.empty());
  clock_->advance(1ms);
  ASSERT_TRUE(rounds_->wait_until([&] { return !stored_config()->midi_inputs.empty(); }));
  EXPECT_EQ(stored_config()->midi_inputs, std::vector<std::string>{"Keys:Keys MIDI 1"});
}

// Goes through a failure with no inputs known, a recovery, and a failure with one input listed.
// Both failures have their own text.
TEST_F(ControlThread, AMidiDiscoveryFailureIsShownUntilPortsComeBack) {
  {
    std::lock_guard lock(midi_->mutex);
    midi_->client_error = "no sequencer";
  }
  start();
  const std::string shown =
      "MIDI inputs could not be listed (Could not initialize MIDI: no sequencer). Press REFRESH to try again.";
  // A failed MIDI listing still counts as a result, so the first apply goes ahead. That apply
  // clears the error, and the end of the round puts the MIDI message back.
  ASSERT_TRUE(wait([&](const Snapshot& s) { return s.phase == Phase::Running && s.error == shown; }))
      << "audio plays; the failure stays in view";
  {
    std::lock_guard lock(midi_->mutex);
    midi_->client_error.reset();
  }
  set_ports({"Pads:Pads 1"});
  clock_->advance(INVENTORY_INTERVAL);
  ASSERT_TRUE(wait([](const Snapshot& s) { return !s.error && s.devices.midi_inputs.size() == 1; }));
  EXPECT_EQ(snapshot().phase, Phase::Running);

  // Failing again with an input listed: that input stays, and says so.
  {
    std::lock_guard lock(midi_->mutex);
    // The port is still there but cannot be read, so the whole listing fails.
    midi_->ports[0].unreadable = true;
  }
  clock_->advance(INVENTORY_INTERVAL);
  const std::string kept =
      "MIDI inputs could not be listed (Could not read MIDI input 1: No such port). The inputs listed before stay; "
      "press REFRESH to try again.";
  ASSERT_TRUE(wait([&](const Snapshot& s) { return s.error == kept; })) << snapshot().error.value_or("");
  // The failed listing has not emptied the published list.
  EXPECT_EQ(snapshot().devices.midi_inputs, std::vector<std::string>{"Pads:Pads 1"});
}

// With no hardware there is neither discovery nor streams. An apply still has to be answered and
// not wait for lists that will not come.
TEST_F(ControlThread, WithoutDevicesAnApplyNegotiatesAgainstNothing) {
  auto spawned = spawn_with(std::make_unique<testing::RecordingProcessor>(processor_), session_,
                            AppOptions{std::string(APP_ID), dir_.path(), false}, std::nullopt, timing());
  ASSERT_TRUE(spawned.has_value());
  runtime_.emplace(std::move(*spawned));
  rounds_->pass(5);
  // Start-up leaves the phase alone unless the probe fails, and nothing is pending without
  // devices.
  EXPECT_EQ(snapshot().phase, Phase::Stopped) << "nothing is applied by itself";
  // No device is listed, so the negotiation itself fails and its error is both shown and sent as
  // the answer.
  const ApplyAnswer applied = apply(Config::initial());
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(snapshot().phase, Phase::Error);
  EXPECT_EQ(snapshot().error, applied.error());
  EXPECT_TRUE(snapshot().devices.audio.empty());
}

// Three openings are expected: the first start, the apply whose input is held back while
// permission is outstanding, and the reopening after the grant.
TEST_F(ControlThread, AGrantedMicrophoneReopensTheRunningConfigurationWithItsInput) {
  host_->add("Line In").inputs = {range(2, SampleFormat::I16)};
  auto asked = std::make_shared<testing::AskingMicrophone::State>();
  start(std::make_unique<testing::AskingMicrophone>(asked));
  ASSERT_TRUE(wait_phase(Phase::Running));
  Config with_input = Config::initial();
  with_input.input = devices::DeviceId{"Line In", 2, 0};
  const ApplyAnswer applied = apply(with_input);
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ(applied->input, with_input.input) << "the configuration keeps its input";
  EXPECT_EQ(streams_->last_open().input, std::nullopt) << "but it opens without";
  ASSERT_TRUE(wait([](const Snapshot& s) { return s.warning == microphone::WAITING_NOTICE; }));

  std::function<void(bool)> answer;
  {
    std::lock_guard lock(asked->mutex);
    EXPECT_EQ(asked->requests, 1);
    asked->permission = microphone::Permission::Granted;
    // Copied out and called after the lock is gone, so the callback does not run under the fake's
    // mutex.
    answer = asked->answer;
  }
  answer(true);
  ASSERT_TRUE(wait([&](const Snapshot& s) { return streams_->open_count() == 3 && s.phase == Phase::Running; }));
  // The same configuration was applied again; only now does the opening include the input.
  EXPECT_EQ(streams_->last_open().input, with_input.input);
  // The waiting notice goes away once access is granted.
  ASSERT_TRUE(wait([](const Snapshot& s) { return !s.warning; }));
}

TEST_F(ApplyStep, AStreamFailureRecoversOnlyAtTheNextListing) {
  start();
  ASSERT_TRUE(wait_phase(Phase::Running));
  // Raises the flag that a failing stream would raise; the control thread takes it up in its next
  // round.
  handle().metrics()->stream_failed.store(true);
  ASSERT_TRUE(wait_phase(Phase::Recovering));
  EXPECT_EQ(snapshot().error, STREAM_STOPPED);
  EXPECT_EQ(STREAM_STOPPED.size(), 70u);
  rounds_->pass(5);
  // The clock has not moved, so there has been no new listing and no retry.
  EXPECT_EQ(streams_->open_count(), 1u);
  EXPECT_EQ(processor_->deactivations, 2) << "the probe's, and the stopped stream's";

  // The recovery needs no command: with nothing playing, an arrived listing applies the
  // configuration again.
  next_listing();
  ASSERT_TRUE(wait_phase(Phase::Running));
  EXPECT_EQ(streams_->open_count(), 2u);
}

// The negotiation fails before the running stream is touched, so the error appears while the phase
// stays Running and the old configuration stays in force.
TEST_F(ApplyStep, AnUnavailableDeviceLeavesTheRunningStreamPlaying) {
  start();
  ASSERT_TRUE(wait_phase(Phase::Running));
  Config gone = Config::initial();
  gone.output = devices::DeviceId{"Gone", 0, 2};
  const ApplyAnswer applied = apply(gone);
  const std::string text = "Audio device 'Gone' is unavailable. Refresh or select a device.";
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error(), text);
  const Snapshot s = snapshot();
  EXPECT_EQ(s.phase, Phase::Running);
  EXPECT_EQ(s.error, text);
  EXPECT_EQ(s.config.output, std::nullopt);
  // Still the first stream: it was not stopped and reopened.
  EXPECT_EQ(streams_->open_count(), 1u);
}

// The error text begins with the prefix that marks an input failure, which leads to a second
// attempt without the input instead of a fallback.
TEST_F(ApplyStep, AFailingExternalInputPlaysWithoutItAndIsStoredWithout) {
  host_->add("Line In").inputs = {range(2, SampleFormat::I16)};
  const std::string failure = "External input could not start: Audio device 'Line In' disappeared before opening.";
  streams_->fail = [&](const devices::Negotiated& n) -> std::optional<std::string> {
    if (n.input) return failure;
    return std::nullopt;
  };
  start();
  ASSERT_TRUE(wait_phase(Phase::Running));
  Config with_input = Config::initial();
  with_input.input = devices::DeviceId{"Line In", 2, 0};
  with_input.input_channels = {0, 1};
  const ApplyAnswer applied = apply(with_input);
  // Playing without the input counts as a success; the failure shows up as a warning, not as the
  // answer's error.
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ(applied->input, std::nullopt);
  EXPECT_EQ(snapshot().warning, failure + " Continuing with external input disabled.");
  EXPECT_EQ(snapshot().phase, Phase::Running);
  EXPECT_EQ(stored_config()->input, std::nullopt);
  // The first start, the refused attempt with the input and the one without it: refused attempts
  // count too.
  EXPECT_EQ(streams_->open_count(), 3u);
}

TEST_F(ApplyStep, AFailingConfigurationFallsBackToTheLastWorkingOne) {
  streams_->fail = [](const devices::Negotiated& n) -> std::optional<std::string> {
    // Only the wanted size is refused, so the fallback with 256 frames can open.
    if (n.buffer_frames == 512) return "The device refused 512 frames.";
    return std::nullopt;
  };
  start();
  ASSERT_TRUE(wait_phase(Phase::Running));
  Config big = Config::initial();
  big.buffer_frames = 512;
  ApplyAnswer applied = apply(big);
  // The error names the wanted configuration's failure, although something plays again.
  const std::string text = "Unable to apply settings: The device refused 512 frames.";
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error(), text);
  EXPECT_EQ(snapshot().phase, Phase::Running);
  EXPECT_EQ(snapshot().error, text);
  EXPECT_EQ(snapshot().config.buffer_frames, 256u);
  EXPECT_EQ(streams_->last_open().buffer_frames, 256u);

  // Neither starts: nothing plays, and the processor is kept for later.
  {
    // The thread is running by now, so the hook is exchanged under the log's mutex.
    std::lock_guard lock(streams_->mutex);
    streams_->fail = [](const devices::Negotiated&) -> std::optional<std::string> { return "Gone."; };
  }
  // The wanted configuration and the fallback are both refused, and the processor comes back from
  // each attempt.
  applied = apply(big);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error(), "Unable to apply settings: Gone.");
  EXPECT_EQ(snapshot().phase, Phase::Error);
  EXPECT_EQ(snapshot().actual_sample_rate, 0u);
  {
    std::lock_guard lock(streams_->mutex);
    streams_->fail = nullptr;
  }
  // Succeeds only because the processor was kept after both failures.
  EXPECT_TRUE(apply(Config::initial()).has_value());
  EXPECT_EQ(snapshot().phase, Phase::Running);
}

TEST_F(ApplyStep, ALostProcessorAnswersWithTheErrorShownOrThatNothingRuns) {
  start();
  ASSERT_TRUE(wait_phase(Phase::Running));
  {
    std::lock_guard lock(streams_->mutex);
    // Stopping the stream now fails without giving the processor back.
    streams_->lose_on_stop = true;
  }
  Config other = Config::initial();
  other.buffer_frames = 128;
  // The devices negotiate well, but stopping the old stream loses the processor, so nothing is
  // opened and the answer carries the error shown.
  ApplyAnswer applied = apply(other);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error(), PROCESSOR_LOST);
  EXPECT_EQ(snapshot().phase, Phase::Error);

  // This time there is no stream to stop, and beginning the apply has cleared the old error. With
  // no error to pass on, the answer uses the general text.
  applied = apply(other);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error(), NOTHING_RUNNING);
  EXPECT_EQ(snapshot().phase, Phase::Starting);
  // Without a processor no second opening was even tried.
  EXPECT_EQ(streams_->open_count(), 1u);
}

TEST_F(ApplyStep, TheExitReportsAStoreFailureBeforeAStopFailure) {
  start();
  ASSERT_TRUE(wait_phase(Phase::Running));
  {
    std::lock_guard lock(streams_->mutex);
    streams_->lose_on_stop = true;
  }
  // The session is stored without trouble here, so the stop failure is what the exit reports.
  auto result = runtime_->shutdown();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), PROCESSOR_LOST);
  EXPECT_EQ(snapshot().phase, Phase::Stopped);
  EXPECT_EQ(snapshot().error, PROCESSOR_LOST);

  // A fresh log for a second run in the same fixture; the first runtime has already shut down.
  streams_ = std::make_shared<testing::StreamsLog>();
  streams_->lose_on_stop = true;
  // Now the store and the stop both fail.
  session_->fail_saving("The state could not be written.");
  start();
  ASSERT_TRUE(wait_phase(Phase::Running));
  result = runtime_->shutdown();
  ASSERT_FALSE(result.has_value());
  // Of the two errors, the one from the store is given.
  EXPECT_EQ(result.error(), "The state could not be written.");
}

}  // namespace
}  // namespace wrenfold_standalone::runtime
