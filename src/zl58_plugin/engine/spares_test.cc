/*
 * Tests how an engine prepares its voices, keeps spares settled for its settings, swaps one in for
 * a broken voice and runs its helper thread. Most tests build a Counted engine, whose maker logs
 * each call in the global `calls` and whose clock stands still until advance moves it. A test
 * resets the log, acts, and reads from the counts how many voices were settled and on which
 * thread. Passes are run by calling mend or make directly, except in the Helper tests, where the
 * real thread runs and the test waits for its effect.
 */
#include "zl58_plugin/engine/spares.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/wait_testing.h"
#include "zl58_plugin/engine/engine_testing.h"

namespace zl58_plugin::engine {
namespace {

using namespace std::chrono_literals;
using testing::NaN;
using testing::Prepared;
using testing::RATE;
using testing::render;

std::string thread_name() {
  // 16 bytes is the longest thread name Linux keeps, its ending zero included.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// A maker that records where and for whom it was called, then makes alike
// voices.
struct Calls {
  // Makers run on several threads during preparation, so the fields below are touched only under
  // this lock.
  std::mutex mutex;
  std::size_t count = 0;
  std::vector<std::string> threads;
  std::size_t here = 0;  // calls on the thread that reset the record
  std::thread::id owner;

  // Also makes the calling thread the owner, so `here` counts for whichever thread reset last.
  void reset() {
    const std::lock_guard lock(mutex);
    count = here = 0;
    threads.clear();
    owner = std::this_thread::get_id();
  }
  std::size_t total() {
    const std::lock_guard lock(mutex);
    return count;
  }
  std::size_t on_owner() {
    const std::lock_guard lock(mutex);
    return here;
  }
};
// Global because the maker is handed over as a plain function, which has nowhere to carry a
// record.
Calls calls;

zl58::voice::Voice counted(std::uint64_t seed, std::uint64_t index, const zl58::panel::Panel& panel, double rate) {
  {
    // Let go before the voice is made, so that makers on other threads do not queue behind it.
    const std::lock_guard lock(calls.mutex);
    ++calls.count;
    calls.threads.push_back(thread_name());
    if (std::this_thread::get_id() == calls.owner) ++calls.here;
  }
  return testing::alike_voice(seed, index, panel, rate);
}

// A clock that moves only when told to.
std::atomic<std::int64_t> fake_ns{0};
// The time runs on from test to test and is not set back; only differences between two readings
// count.
Engine::Clock::time_point fake_now() { return Engine::Clock::time_point(std::chrono::nanoseconds(fake_ns.load())); }
void advance(std::chrono::nanoseconds by) { fake_ns += by.count(); }

// An engine prepared at 48 kHz with counted voices and the fake clock.
struct Counted : Engine {
  explicit Counted(const Controls& controls = {}, std::uint64_t seed = 1234) {
    // Reset, clock and maker all come before prepare, so that preparation's own voices are in the
    // count and its request is timed by the fake clock.
    calls.reset();
    set_clock(&fake_now);
    set_voice_maker(&counted);
    set(controls);
    // EXPECT, since a constructor cannot use gtest's ASSERT, which returns from the function.
    EXPECT_TRUE(prepare(seed, RATE).has_value());
  }
};

// Hands out the spare with its lock not taken; callers lock it before they read `value`.
Locked<Spare>& spare(Engine& engine, std::size_t i) { return engine.spares().spares[i]; }

std::optional<RestRequest> slot_rests(const Engine& engine, std::size_t i) {
  Locked<Playing>& locked = *engine.slots()[i].playing;
  const auto guard = locked.mutex.lock();
  // The copy is made before the guard lets go, so the caller may compare it without the lock.
  return locked.value.rests;
}

// --- Preparation ----------------------------------------------------------------

TEST(Prepare, RefusesARateThatIsNotAFiniteNumberAboveZero) {
  for (double rate : {0.0, -48000.0, NaN, std::numeric_limits<double>::infinity()}) {
    calls.reset();
    Engine fresh;
    fresh.set_voice_maker(&counted);
    const auto result = fresh.prepare(1, rate);
    ASSERT_FALSE(result.has_value()) << rate;
    EXPECT_NE(result.error().find("sample rate"), std::string::npos) << result.error();
    EXPECT_TRUE(fresh.slots().empty()) << rate;
    EXPECT_EQ(fresh.sample_rate(), 0.0);
    EXPECT_EQ(calls.total(), 0u) << "no voice is settled at " << rate;
  }
  Prepared prepared;
  // The slot's address shows whether a refused prepare replaced anything.
  const auto* first = prepared.slots()[0].playing.get();
  EXPECT_FALSE(prepared.prepare(2, 0.0).has_value());
  EXPECT_EQ(prepared.sample_rate(), RATE) << "a prepared engine stays as it was";
  EXPECT_EQ(prepared.seed(), 1234u);
  EXPECT_EQ(prepared.slots()[0].playing.get(), first);
}

TEST(Prepare, SettlesEveryVoiceOnItsOwnThreadAndFillsTheSpares) {
  Counted engine;
  {
    const std::lock_guard lock(calls.mutex);
    // Four per slot in all. The fallback pairs come from prototype and not from the maker, so they
    // are not in the count.
    EXPECT_EQ(calls.count, 2 * SLOTS + 2 * SLOTS) << "each slot's voice and twin, and each spare's";
    // The thread that built the engine reset the record, so this says that it settled none itself.
    EXPECT_EQ(calls.here, 0u);
    for (const std::string& name : calls.threads) EXPECT_EQ(name, "zl58-prepare");
  }
  EXPECT_EQ(engine.asked_rests(), engine.wanted_rests());
  for (std::size_t i = 0; i < SLOTS; ++i) {
    const auto guard = spare(engine, i).mutex.lock();
    const Spare& s = spare(engine, i).value;
    EXPECT_TRUE(s.ready) << i;
    EXPECT_EQ(s.request, engine.wanted_rests()) << i;
    ASSERT_NE(s.fallback, nullptr);
    EXPECT_EQ((*s.fallback)[0].rate(), RATE);
  }
  // Only fill raises this, so installing the fallbacks does not show here: one per spare, not two.
  EXPECT_EQ(engine.spares().filled.load(), SLOTS);
}

TEST(Prepare, SameSeedKeepsEverythingNewSeedRebuildsInPlaceNewRateReplaces) {
  Controls mono;
  mono.calibration = zl58::calibration::Calibration::DRAWN;
  Counted engine(mono, 7);
  // Addresses of the slots' playing states: equal ones later mean rebuilt in place, different ones
  // mean replaced.
  std::vector<const Locked<Playing>*> before;
  for (const Slot& s : engine.slots()) before.push_back(s.playing.get());
  const auto same = [&] {
    for (std::size_t i = 0; i < SLOTS; ++i) {
      if (engine.slots()[i].playing.get() != before[i]) return false;
    }
    return true;
  };

  calls.reset();
  const std::uint64_t generation = engine.panel_generation();
  ASSERT_TRUE(engine.prepare(7, RATE).has_value());
  EXPECT_EQ(calls.total(), 0u) << "the same seed at the same rate settles nothing";
  EXPECT_EQ(engine.panel_generation(), generation) << "nor gives the panel again";
  EXPECT_TRUE(same());

  calls.reset();
  ASSERT_TRUE(engine.prepare(8, RATE).has_value());
  // Two voices for each slot and two for each spare, as in a first preparation.
  EXPECT_EQ(calls.total(), 4 * SLOTS) << "every slot's voices in place, and the spares for the new seed";
  EXPECT_TRUE(same());
  for (const Slot& s : engine.slots()) {
    const auto guard = s.playing->mutex.lock();
    EXPECT_EQ(s.playing->value.seed, 8u);
    EXPECT_FALSE(s.playing->value.rests.has_value()) << "its rests are taken from the spares again";
  }
  EXPECT_EQ(engine.wanted_rests()->seed, 8u);

  // Held across the change of rate, to see that the new slots take over the key.
  engine.event(Event::Note{50, true});
  calls.reset();
  constexpr double OTHER = 24000.0;
  ASSERT_TRUE(engine.prepare(8, OTHER).has_value());
  EXPECT_EQ(calls.total(), 4 * SLOTS);
  EXPECT_EQ(engine.sample_rate(), OTHER);
  for (std::size_t i = 0; i < SLOTS; ++i) {
    const Slot& s = engine.slots()[i];
    EXPECT_NE(s.playing.get(), before[i]) << "a new rate replaces the slots";
    const auto guard = s.playing->mutex.lock();
    EXPECT_EQ(s.playing->value.lanes[0].voice.rate(), OTHER);
    if (i == 0) {
      EXPECT_TRUE(s.gate && s.active) << "the held mono key keeps sounding";
      EXPECT_EQ(s.note, 50);
    } else {
      EXPECT_FALSE(s.gate || s.active);
      EXPECT_EQ(s.note, 24) << "the DRAWN idle key";
    }
  }
  const auto guard = spare(engine, 3).mutex.lock();
  // Looks at the second of the pair because has_fallback asks only the first for its rate.
  EXPECT_EQ((*spare(engine, 3).value.fallback)[1].rate(), OTHER) << "the fallback pairs follow the rate";
  EXPECT_EQ(spare(engine, 3).value.voice->rate(), OTHER);
}

// --- Rest states ------------------------------------------------------------------

TEST(Rests, SparesAreSettledOnceTheSettingsStoodStillFor100ms) {
  Controls c;
  Counted engine(c);
  Spares& spares = engine.spares();
  // Preparation has filled the spares already, so the test counts on from here.
  const std::uint64_t filled = spares.filled.load();

  c.panel.vcf.frequency = 0.6;
  engine.set(c);
  ASSERT_NE(engine.asked_rests(), std::nullopt);
  EXPECT_EQ(engine.asked_rests(), engine.wanted_rests()) << "posted as soon as it changed";
  advance(50ms);
  calls.reset();
  // Does not settle, but still checks the fallbacks, which fit the unchanged rate.
  spares.mend();
  EXPECT_EQ(calls.total(), 0u) << "50 ms after the change";

  advance(10ms);
  c.panel.vcf.frequency = 0.61;  // the knob moves on
  engine.set(c);
  // 150 ms on the test's own count: the first change was at 0 and the second at 60, so 150 - 60 =
  // 90 falls short of REST_DEBOUNCE.
  advance(90ms);
  spares.mend();
  EXPECT_EQ(calls.total(), 0u) << "100 ms after the first change, 90 ms after the last";
  EXPECT_TRUE(spares.stale());

  // Now 160 - 60 = 100, and the comparison in mend lets the exact value through.
  advance(10ms);
  spares.mend();
  EXPECT_EQ(calls.total(), 2 * SLOTS) << "each spare settled once, for the last settings";
  EXPECT_EQ(spares.filled.load(), filled + SLOTS);
  EXPECT_FALSE(spares.stale());
  for (std::size_t i = 0; i < SLOTS; ++i) {
    const auto guard = spare(engine, i).mutex.lock();
    EXPECT_EQ(spare(engine, i).value.request, engine.wanted_rests());
  }
  // The request still stands, but settled_for holds for each spare, so fill returns before calling
  // the maker.
  spares.mend();
  EXPECT_EQ(calls.total(), 2 * SLOTS) << "nothing more to do";

  // The slots get their rest states from the spares at a block's end, not during mend.
  engine.end_block(0);
  for (std::size_t i = 0; i < SLOTS; ++i) EXPECT_EQ(slot_rests(engine, i), engine.wanted_rests()) << i;

  // ENTROPY alone makes a new request too.
  const std::optional<RestRequest> before = engine.asked_rests();
  c.entropy = 0.5;
  engine.set(c);
  EXPECT_NE(engine.asked_rests(), before);
  // The panel in the request is the one before ENTROPY moves it, so the two requests differ while
  // their panels are equal.
  EXPECT_EQ(engine.asked_rests()->panel, before->panel);
  EXPECT_TRUE(spares.stale());
}

TEST(Rests, ABusySlotTakesItsRestsAtALaterCall) {
  Controls c;
  Counted engine(c);
  c.panel.vcf.resonance = 0.3;
  engine.set(c);
  advance(100ms);
  engine.spares().mend();

  Locked<Playing>& busy = *engine.slots()[3].playing;
  // `held` says that the other thread has the lock, `done` lets it go; without the first,
  // end_block could run before the slot is busy.
  std::promise<void> held, done;
  std::thread other([&] {
    const auto guard = busy.mutex.lock();
    held.set_value();
    done.get_future().wait();
  });
  held.get_future().wait();
  // Must pass over the locked slot: `done` is set only after this returns, so waiting for the lock
  // here would hang the test.
  engine.end_block(0);
  done.set_value();
  other.join();

  for (std::size_t i = 0; i < SLOTS; ++i) {
    // One comparison for both cases: equal for the other slots, unequal for slot 3.
    EXPECT_EQ(slot_rests(engine, i) == engine.wanted_rests(), i != 3) << i;
  }
  engine.end_block(0);
  EXPECT_EQ(slot_rests(engine, 3), engine.wanted_rests()) << "served by the next call";
}

TEST(Rests, IdleFullVoicesOfALoSlotRestAtOnce) {
  Controls c;
  c.quality = QualityMode::LO;
  Counted engine(c);
  c.panel.vcf.frequency = 0.2;
  engine.set(c);
  advance(100ms);
  engine.spares().mend();
  engine.end_block(0);
  Locked<Playing>& first = *engine.slots()[0].playing;
  const auto guard = first.mutex.lock();
  for (const Lane& lane : first.value.lanes) {
    EXPECT_FALSE(lane.restore) << "restored from the new rest state already";
    // The voice's panel equals the rest state's, so the restore has really been done and not just
    // struck off.
    EXPECT_EQ(lane.voice.panel(), lane.rest.panel);
  }
}

// --- Taking a spare ----------------------------------------------------------------

Controls plain_poly() {
  Controls c = testing::poly(4);
  // With ENTROPY at 0 the tests can compare a voice's panel with the engine's directly.
  c.entropy = 0.0;
  c.panel.vco1.frequency = 0.5;
  c.panel.mixer.vco1 = -1.0;
  c.panel.vcf.frequency = 0.7;
  // Full sustain keeps a held note sounding, so silence after the swap would mean a lost voice.
  c.panel.env1 = {.attack = 0.0, .decay = 0.1, .sustain = 1.0};
  return c;
}

// Breaks slot 0's voice: its filter is given a NaN cutoff.
void break_voice(Engine& engine) {
  Locked<Playing>& first = *engine.slots()[0].playing;
  const auto guard = first.mutex.lock();
  zl58::panel::Panel broken = first.value.lanes[0].voice.panel();
  // Only this voice's own copy of the panel is spoilt; the engine's stays whole. The NaN also
  // marks the voice, so that a test can find it again after a swap.
  broken.vcf.frequency = NaN;
  first.value.lanes[0].voice.set_panel(broken);
}

bool broken(Engine& engine) {
  Locked<Playing>& first = *engine.slots()[0].playing;
  const auto guard = first.mutex.lock();
  return first.value.broken;
}

TEST(Spares, ABrokenVoiceTakesASettledCircuitWithoutSettlingOnTheAudioThread) {
  enum class Kept { FOR_THESE_SETTINGS, FOR_OLDER_SETTINGS, FALLBACK_ONLY };
  for (Kept kept : {Kept::FOR_THESE_SETTINGS, Kept::FOR_OLDER_SETTINGS, Kept::FALLBACK_ONLY}) {
    const std::string name = kept == Kept::FOR_THESE_SETTINGS   ? "settled for these settings"
                             : kept == Kept::FOR_OLDER_SETTINGS ? "settled for older settings"
                                                                : "fallback only";
    Controls c = plain_poly();
    Counted engine(c);
    // Read before any rendering, to be compared once the broken voice has been replaced.
    const std::uint64_t settled = settles_here();
    engine.event(Event::Note{48, true});
    render(engine, 512);
    if (kept == Kept::FOR_OLDER_SETTINGS) {
      // Without a mend afterwards the spare stays settled for 0.7 while the engine asks for 0.65.
      c.panel.vcf.frequency = 0.65;
      engine.set(c);
    } else if (kept == Kept::FALLBACK_ONLY) {
      const auto guard = spare(engine, 0).mutex.lock();
      // Leaves the spare ready but settled for no request, the state fill_fallback installs.
      spare(engine, 0).value.request.reset();
    }
    calls.reset();

    break_voice(engine);
    // This render finds the voice broken; the next one takes the spare.
    render(engine, 128);
    ASSERT_TRUE(broken(engine)) << name;
    const std::vector<float> after = render(engine, 512);
    EXPECT_FALSE(broken(engine)) << name;
    // Two samples, six apart, so that one landing on zero does not fail the test.
    EXPECT_GT(std::abs(after.back()) + std::abs(after[after.size() - 7]), 0.0f) << name << ": the note sounds again";
    for (float v : after) ASSERT_TRUE(std::isfinite(v)) << name;
    {
      Locked<Playing>& first = *engine.slots()[0].playing;
      const auto guard = first.mutex.lock();
      // Matters most for the older spare: it was settled at 0.7 and must be given 0.65.
      EXPECT_EQ(first.value.lanes[0].voice.panel(), engine.panel()) << name << ": the current panel given";
      const auto spare_guard = spare(engine, 0).mutex.lock();
      const Spare& s = spare(engine, 0).value;
      EXPECT_FALSE(s.ready) << name << ": taken";
      // The swap leaves the old voice where the new one came from, which shows which pair was
      // used: the fallback if the request was missing, else voice.
      const zl58::voice::Voice& old = kept == Kept::FALLBACK_ONLY ? (*s.fallback)[0] : *s.voice;
      EXPECT_TRUE(std::isnan(old.panel().vcf.frequency)) << name << ": the broken voice went to the spare";
    }
    EXPECT_EQ(calls.total(), 0u) << name;
    EXPECT_EQ(settles_here(), settled) << name << ": no circuit settled on the rendering thread";

    // With its spare taken, a slot broken again stays broken until the
    // spare is made again.
    break_voice(engine);
    render(engine, 256);
    EXPECT_TRUE(broken(engine)) << name;
    // make does not wait for the debounce, so the clock need not move even where the settings
    // changed. It settles on this thread, which is why the counts are checked before it.
    engine.spares().make();
    render(engine, 128);
    EXPECT_FALSE(broken(engine)) << name;
  }
}

// The spares a maker moves the settings on for while it settles, as a knob
// turned during a fill does.
Spares* moving = nullptr;
RestRequest moved_to;
zl58::voice::Voice moving_maker(std::uint64_t seed, std::uint64_t index, const zl58::panel::Panel& panel, double rate) {
  if (moving != nullptr) {
    // ask only tries the pending lock, so its success also shows that fill holds no such lock
    // while it settles. The second call, for the twin, finds an equal request and changes nothing.
    EXPECT_TRUE(moving->ask(moved_to));
  }
  return testing::alike_voice(seed, index, panel, rate);
}

TEST(Spares, AFillForSettingsThatChangedMeanwhileInstallsNothing) {
  // No engine here: fill is called directly, so the change lands exactly between its copy of the
  // request and its check.
  Spares spares(&moving_maker, &fake_now);
  const RestRequest first{RATE, 1, 0.05, zl58::panel::Panel{}};
  spares.configure(first);
  moved_to = first;
  moved_to.entropy = 0.5;
  moving = &spares;
  // Both voices are made for `first`, but by then `moved_to` is pending, so fill drops them.
  spares.fill(0, *spares.pending_now());
  moving = nullptr;
  {
    const auto guard = spares.spares[0].mutex.lock();
    EXPECT_FALSE(spares.spares[0].value.ready);
    EXPECT_EQ(spares.spares[0].value.voice, nullptr);
  }
  EXPECT_EQ(spares.filled.load(), 0u);
  EXPECT_TRUE(spares.stale());

  // Works with the clock standing still, since the debounce is tested in mend and not in fill.
  spares.fill(0, *spares.pending_now());
  const auto guard = spares.spares[0].mutex.lock();
  EXPECT_TRUE(spares.spares[0].value.ready);
  EXPECT_EQ(spares.spares[0].value.request, moved_to);
  EXPECT_EQ(spares.filled.load(), 1u);
}

// --- The helper thread ---------------------------------------------------------

TEST(Helper, IsWokenToRefillATakenSpare) {
  Controls c = plain_poly();
  Counted engine(c);
  const std::uint64_t settled = settles_here();
  // Asleep for an hour unless the block's end wakes it.
  engine.set_helper_pacing({.busy = 1h, .idle = 1h});
  engine.start_helper();
  ASSERT_TRUE(engine.has_helper());
  engine.event(Event::Note{48, true});
  render(engine, 256);
  break_voice(engine);
  render(engine, 256);
  engine.end_block(256);  // wakes the helper
  EXPECT_FALSE(broken(engine));
  // The request is compared as well as `ready`, because the fallback goes in first and makes the
  // spare ready without one. The voice is read last, once both hold, and must not be the broken
  // one swapped out.
  EXPECT_TRUE(base::testing::wait_until(10s, [&] {
    const auto guard = spare(engine, 0).mutex.lock();
    const Spare& s = spare(engine, 0).value;
    return s.ready && s.request == engine.wanted_rests() && !std::isnan(s.voice->panel().vcf.frequency);
  })) << "the helper settles a new pair";
  // The count runs from the engine's construction on this thread, so neither preparation nor the
  // refill settled here.
  EXPECT_EQ(calls.on_owner(), 0u);
  EXPECT_EQ(settles_here(), settled);
}

TEST(Helper, RunsItsJobsWakesWhenAskedAndIsJoinedWhileItSleeps) {
  // Declared outside the engine's block: the job refers to these, so the helper must be joined
  // before they go.
  std::atomic<int> passes{0};
  std::string name;
  std::mutex name_mutex;
  {
    Engine engine;
    // It would sleep for an hour: only waking makes it go on.
    engine.set_helper_pacing({.busy = 1h, .idle = 1h});
    engine.add_helper_job([&] {
      if (passes.fetch_add(1) == 0) {
        const std::lock_guard lock(name_mutex);
        name = thread_name();
      }
      // Passes 1 and 2 give true and run straight on; pass 3 gives false, as 3 < 3 fails, and the
      // helper parks.
      return passes.load() < 3;  // work for three passes in a row
    });
    engine.start_helper();
    engine.start_helper();  // one helper only
    ASSERT_TRUE(base::testing::wait_until(10s, [&] { return engine.helper_asleep(); }))
        << "asleep once its jobs are done";
    EXPECT_EQ(passes.load(), 3);
    engine.helper_parker()->unpark();
    // Both are asked because the flag may still be up from the sleep before; the count of 4 shows
    // that the wake took effect.
    EXPECT_TRUE(base::testing::wait_until(10s, [&] { return passes.load() == 4 && engine.helper_asleep(); }))
        << "woken for one more pass, then asleep again";
    EXPECT_EQ(passes.load(), 4);
  }  // the engine joins its sleeping helper here
  const std::lock_guard lock(name_mutex);
  EXPECT_EQ(name, "zl58-helper");
}

}  // namespace
}  // namespace zl58_plugin::engine
