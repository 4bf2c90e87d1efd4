#include "wrenfold_standalone/listing/lister.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <set>

#include "base/wait_testing.h"
#include "platform/audio/audio_testing.h"

namespace wrenfold_standalone::listing {
namespace {

using namespace std::chrono_literals;

// Devices that are stuck on purpose are given up after STALL, long enough
// that the devices beside them, on a starved machine, are not taken for
// stalled too; where nothing is meant to stall, QUIET is long enough that a
// loaded machine (or a sanitizer build) never looks like a stall.
constexpr auto STALL = 2s;
constexpr auto QUIET = 10s;

// Devices by name; enumeration or a device's description can be made to
// block until the test lets go of them all.
class FakeSource final : public AudioSource {
 public:
  std::mutex mutex;
  std::vector<std::string> names;
  std::set<std::string> stuck;        // their description waits
  std::set<std::string> unreadable;   // described as nothing
  int blocked_enumerations = 0;       // the next this many enumerations wait
  std::optional<std::string> devices_error;
  int enumerations = 0;

  int enumerations_seen() {
    std::lock_guard lock(mutex);
    return enumerations;
  }

  void release() {
    {
      std::lock_guard lock(mutex);
      released_ = true;
    }
    changed_.notify_all();
  }

  std::string name(const Device& device) override { return device->name(); }

  base::expected<std::vector<Device>, std::string> devices() override {
    std::unique_lock lock(mutex);
    ++enumerations;
    if (blocked_enumerations > 0) {
      --blocked_enumerations;
      changed_.wait(lock, [&] { return released_; });
    }
    if (devices_error) return tl::unexpected(*devices_error);
    std::vector<Device> out;
    for (const auto& n : names) out.push_back(std::make_shared<platform::audio::testing::FakeDevice>(n));
    return out;
  }
  std::string backend() override { return "Fake"; }
  std::optional<std::string> default_output_name() override { return "A"; }

  std::optional<devices::DeviceInfo> describe(const Device&, const std::string& name) override {
    std::unique_lock lock(mutex);
    if (stuck.contains(name)) changed_.wait(lock, [&] { return released_; });
    if (unreadable.contains(name)) return std::nullopt;
    devices::DeviceInfo info;
    info.id = devices::DeviceId{name, 0, 2};
    return info;
  }

 private:
  bool released_ = false;
  std::condition_variable changed_;
};

std::vector<std::string> names_of(const AudioListing& listing) {
  std::vector<std::string> out;
  for (const auto& info : listing.audio) out.push_back(info.id.name);
  return out;
}

class ListerTest : public ::testing::Test {
 protected:
  ~ListerTest() override {
    source_->release();
    auto live = lister_->live_count();
    lister_.reset();
    // Stalled workers end once they can send again; wait for them with a bound.
    (void)base::testing::wait_until(10s, [&] { return live->load() == 0; });
    EXPECT_EQ(live->load(), 0u);
  }

  // Polls until a result comes, at most `bound`.
  std::optional<base::expected<AudioListing, std::string>> result(std::chrono::milliseconds bound = 10s) {
    std::optional<base::expected<AudioListing, std::string>> r;
    (void)base::testing::wait_until(bound, [&] { return (r = lister_->poll()).has_value(); });
    return r;
  }

  // A lister that gives up on a silent worker after `silence`; made before
  // the first request.
  void silence_after(std::chrono::milliseconds silence) {
    lister_ = std::make_unique<Lister>(source_, ListerLimits{silence, MAX_STALLED_WORKERS});
  }

  std::shared_ptr<FakeSource> source_ = std::make_shared<FakeSource>();
  std::unique_ptr<Lister> lister_ = std::make_unique<Lister>(source_, ListerLimits{QUIET, MAX_STALLED_WORKERS});
};

TEST_F(ListerTest, APassListsEveryDeviceInOrderAndARequestDuringItSendsNothing) {
  source_->names = {"A", "B", "C"};
  source_->unreadable = {"B"};
  EXPECT_EQ(lister_->poll(), std::nullopt);  // idle until the first request
  lister_->request();
  lister_->request();
  auto listing = result();
  ASSERT_TRUE(listing && listing->has_value());
  EXPECT_EQ(names_of(**listing), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ((*listing)->backend, "Fake");
  EXPECT_EQ((*listing)->default_output, "A");
  EXPECT_TRUE((*listing)->unresponsive.empty());
  EXPECT_EQ(source_->enumerations_seen(), 1);
  EXPECT_EQ(lister_->live(), 1u);  // the worker waits for the next request

  lister_->request();
  ASSERT_TRUE(result().has_value());
  EXPECT_EQ(source_->enumerations_seen(), 2);
}

TEST_F(ListerTest, AStallInEnumerationReportsAnAudioDevice) {
  silence_after(STALL);
  source_->names = {"A"};
  source_->blocked_enumerations = 1;
  lister_->request();
  auto listing = result();
  ASSERT_TRUE(listing && listing->has_value());
  EXPECT_EQ(names_of(**listing), (std::vector<std::string>{"A"}));
  EXPECT_EQ((*listing)->unresponsive, (std::vector<std::string>{std::string(ANY_DEVICE)}));
  EXPECT_EQ(lister_->live(), 2u);  // the stalled one and its replacement
}

TEST_F(ListerTest, ADeviceThatNeverAnswersIsUnresponsiveAndBusyThereafter) {
  silence_after(STALL);
  source_->names = {"Z", "Stuck", "A"};
  source_->stuck = {"Stuck"};
  lister_->request();
  auto listing = result();
  ASSERT_TRUE(listing && listing->has_value());
  EXPECT_EQ(names_of(**listing), (std::vector<std::string>{"Z", "A"}));
  EXPECT_EQ((*listing)->unresponsive, (std::vector<std::string>{"Stuck"}));  // once, though stalled and then busy

  // The stalled worker still holds it: later passes skip it as busy.
  lister_->request();
  listing = result();
  ASSERT_TRUE(listing && listing->has_value());
  EXPECT_EQ(names_of(**listing), (std::vector<std::string>{"Z", "A"}));
  EXPECT_EQ((*listing)->unresponsive, (std::vector<std::string>{"Stuck"}));
}

TEST_F(ListerTest, UnresponsiveNamesAreSortedByTheirBytes) {
  silence_after(STALL);
  source_->names = {"b", "B", "a"};
  source_->stuck = {"b", "B"};
  lister_->request();
  auto listing = result();
  ASSERT_TRUE(listing && listing->has_value());
  EXPECT_EQ(names_of(**listing), (std::vector<std::string>{"a"}));
  EXPECT_EQ((*listing)->unresponsive, (std::vector<std::string>{"B", "b"}));
}

TEST_F(ListerTest, WithEightStalledWorkersTheNextStallGivesThePartialListing) {
  // Every enumeration stalls here, so a short bound cannot be mistaken.
  silence_after(300ms);
  source_->blocked_enumerations = 100;
  lister_->request();
  auto listing = result();
  ASSERT_TRUE(listing && listing->has_value());
  EXPECT_TRUE((*listing)->audio.empty());
  EXPECT_EQ((*listing)->unresponsive, (std::vector<std::string>{std::string(ANY_DEVICE)}));
  EXPECT_EQ(lister_->live(), MAX_STALLED_WORKERS);
  EXPECT_EQ(source_->enumerations_seen(), 8);
  EXPECT_FALSE(lister_->in_progress());
}

TEST_F(ListerTest, AFailedEnumerationGivesItsText) {
  source_->names = {"A"};
  source_->devices_error = "no host";
  lister_->request();
  auto failed = result();
  ASSERT_TRUE(failed.has_value());
  ASSERT_FALSE(failed->has_value());
  EXPECT_EQ(failed->error(), "no host");
}

TEST(Lister, AWorkerThatEndedGivesItsText) {
  // A worker that takes one request and ends without a word.
  Lister lister(
      [](std::uint64_t, Receiver<Lister::Request> requests, Sender<Event>) { (void)requests.recv_for(10s); },
      ListerLimits{10s, MAX_STALLED_WORKERS});
  lister.request();
  std::optional<base::expected<AudioListing, std::string>> failed;
  (void)base::testing::wait_until(10s, [&] { return (failed = lister.poll()).has_value(); });
  ASSERT_TRUE(failed.has_value());
  ASSERT_FALSE(failed->has_value());
  EXPECT_EQ(failed->error(), LISTING_STOPPED);
}

TEST(AudioListing, PublishesTheDefaultOnlyWhenOneDeviceHasItsName) {
  AudioListing listing;
  listing.backend = "ALSA";
  listing.default_output = "Out";
  devices::DeviceInfo a, b;
  a.id = {"Out", 0, 2};
  a.default_sample_rate = 44100;
  b.id = {"Out", 2, 8};
  b.default_sample_rate = 96000;
  listing.audio = {a, b};
  listing.unresponsive = {"Slow"};
  devices::Devices published;
  published.midi_inputs = {"Keys"};
  listing.publish_into(published);
  EXPECT_EQ(published.default_output, std::nullopt);
  EXPECT_EQ(published.default_sample_rate, 48000u);
  EXPECT_EQ(published.backend, "ALSA");
  EXPECT_EQ(published.audio.size(), 2u);
  EXPECT_EQ(published.unresponsive, (std::vector<std::string>{"Slow"}));
  EXPECT_EQ(published.midi_inputs, (std::vector<std::string>{"Keys"}));

  listing.audio = {a};
  listing.publish_into(published);
  EXPECT_EQ(published.default_output, a.id);
  EXPECT_EQ(published.default_sample_rate, 44100u);
}

}  // namespace
}  // namespace wrenfold_standalone::listing
