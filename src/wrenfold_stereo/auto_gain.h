// AUTO GAIN: the loudness correction over DRIVE, a curve of four points in
// dB at 1/4, 2/4, 3/4 and 4/4 of the largest DRIVE (0 dB at DRIVE 0).
//
// A curve belongs to a sound. `Calibration` holds the curve in force,
// published to the audio thread without locks, and measures new sounds on
// a helper thread one render at a time through a `Measure` implementation
// that the measuring thread's job brings (so that what holds the curve
// needs only the controls, not the renderer):
//
//   struct Measure {
//     Measure(const Controls& controls, double sample_rate);
//     double energy(double drive_db);             // K-weighted, > 0 when heard
//   };
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include "base/expected.h"
#include <utility>
#include <vector>

#include "base/poison_mutex.h"

namespace wrenfold_stereo::auto_gain {

inline constexpr std::size_t POINTS = 4;
using Points = std::array<float, POINTS>;

// The curve used until a sound has its own.
inline constexpr Points DEFAULT_POINTS = {-5.82f, -11.3f, -15.86f, -18.7f};
// The DRIVE of the last point (dB).
inline constexpr double MAX_DB = 24.0;
// Where stored points are held (dB).
inline constexpr float LOWEST = -60.0f, HIGHEST = 12.0f;

// A curve with the key of the sound it was measured for. The JSON form is
// {"sound":key,"db":[p1,p2,p3,p4]}, compact, keys in that order.
struct Saved {
  Points points = DEFAULT_POINTS;
  std::uint64_t key = 0;  // 0: not measured for a known sound (a preset's curve, the default)

  // The compact JSON text; a non-finite point is written as null.
  std::string to_json() const;
  // Reads the JSON text: an object with both "sound" and "db" (each once;
  // other keys are ignored), or the two as a two-element array. "db" must
  // hold exactly four numbers. The error is the reader's text.
  static base::expected<Saved, std::string> from_json(std::string_view text);

  bool operator==(const Saved&) const = default;
};

struct Curve {
  // The correction in dB at DRIVE `drive_db`: linear between the points
  // (and from 0 dB at DRIVE 0), the last point beyond 24 dB; 0 dB for a
  // DRIVE that is not finite.
  static double at(const Points& points, double drive_db);
};

// The ITU-R BS.1770 K-weighting filter (high shelf, then high pass) for
// one sample rate, summing the squares of what it puts out.
struct KWeighted {
  struct Section {
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    // Direct form I.
    double push(double x) {
      const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      return y;
    }
  };

  explicit KWeighted(double sample_rate);
  void push(double sample) {
    const double y = high_pass.push(shelf.push(sample));
    total += y * y;
  }

  Section shelf, high_pass;
  double total = 0.0;  // sum of squared outputs
};

// The curve in force and its publication: writers (any thread) serialise
// on a mutex; the audio thread reads lock-free, taking the points only when
// the generation was even and unchanged across the read.
class Published {
 public:
  Published() = default;
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  // Publishes `saved` with each point made finite (non-finite: 0) and held
  // to -60..12 dB. Writes through a poisoned lock all the same.
  void store(const Saved& saved);
  // The points `store` would publish for `points`.
  static Points held(const Points& points);
  // The curve in force and its key.
  Saved saved() const;
  // The points when they changed since generation `last`, which is then
  // updated; none when unchanged or being written (try again later). Never
  // locks or allocates.
  std::optional<Points> read(std::uint64_t& last) const;
  // The key of the curve in force.
  std::uint64_t key() const { return key_.load(); }

 private:
  std::array<std::atomic<float>, POINTS> points_{DEFAULT_POINTS[0], DEFAULT_POINTS[1], DEFAULT_POINTS[2],
                                                  DEFAULT_POINTS[3]};
  std::atomic<std::uint64_t> key_{0};
  std::atomic<std::uint64_t> generation_{0};  // odd while a change is written
  mutable base::PoisonMutex writer_;
};

// One measurement in progress, owned by the thread that measures.
template <class M>
struct Job {
  enum class Stage { BASELINE_WANTED, BASELINE_MEASURED };

  Job(M probe, std::uint64_t key, double step_db) : probe(std::move(probe)), key(key), step_db(step_db) {
    corrections.reserve(POINTS);
  }

  Stage stage = Stage::BASELINE_WANTED;
  double baseline = 0.0;  // energy at DRIVE 0
  M probe;
  std::vector<float> corrections;  // dB, one a point so far
  std::uint64_t key;               // the sound measured
  double step_db;                  // DRIVE between points
};

// The correction (dB) that brings energy `energy` back to `baseline`; 0
// unless both are above 0.
float correction(double baseline, double energy);

// The curve of the sound being played, with the measurements that keep it
// so; a sound is made of `C`. Shared (std::shared_ptr) by the instrument's
// parameters, the engine and the helper thread.
template <class C>
class Calibration : public Published {
 public:
  using Controls = C;

  // Makes `saved`'s key the wanted one and drops any queued request (a
  // running measurement then stops without storing), then stores it.
  void load(const Saved& saved) {
    {
      const auto guard = request_.lock();
      if (!guard.poisoned()) {
        wanted_.store(saved.key);
        request_value_.reset();
      }
    }
    store(saved);
  }

  // The sound now played is `key`, made of `controls`: unless it already
  // was, queue a measurement of it when the curve in force is another
  // sound's, and wake the helper.
  void ask(std::uint64_t key, const Controls& controls) {
    if (wanted_.exchange(key) == key) return;
    bool other = false;
    {
      const auto guard = request_.lock();
      other = key != this->key();
      if (other) {
        request_value_.emplace(key, controls);
      } else {
        request_value_.reset();
      }
    }
    if (other) wake();
  }

  // Measurements wait for a rate above 0.
  void set_sample_rate(double rate) { sample_rate_.store(rate); }
  double sample_rate() const { return sample_rate_.load(); }

  // What wakes the thread that measures when a measurement is asked for
  // (it must not block); empty to forget it.
  void set_helper(std::function<void()> wake) {
    const auto guard = helper_.lock();
    helper_value_ = std::move(wake);
  }

  // One unit of measuring work for the caller's `job`: a new request
  // becomes the job (building its probe), else the job renders one DRIVE
  // point; the fifth stores the curve when its sound is still wanted,
  // calling `storing` with the points just before they are published.
  // True while work remains. `M` is built from a request's controls and the
  // sample rate.
  template <class M, class F>
  bool step(std::optional<Job<M>>& job, F&& storing) {
    if (const double rate = sample_rate(); rate > 0.0) {
      std::optional<std::pair<std::uint64_t, Controls>> request;
      {
        const auto guard = request_.lock();
        if (!guard.poisoned()) request = std::exchange(request_value_, std::nullopt);
      }
      if (request) {
        job.reset();  // the old probe goes before the new one is built
        job.emplace(M(request->second, rate), request->first, MAX_DB / POINTS);
        return true;
      }
    }
    if (!job) return false;
    if (job->key == wanted_.load()) {
      if (job->stage == Job<M>::Stage::BASELINE_WANTED) {
        job->baseline = job->probe.energy(0.0);
        job->stage = Job<M>::Stage::BASELINE_MEASURED;
        return true;
      }
      if (job->corrections.size() < POINTS) {
        const double drive = static_cast<double>(job->corrections.size() + 1) * job->step_db;
        job->corrections.push_back(correction(job->baseline, job->probe.energy(drive)));
        if (job->corrections.size() < POINTS) return true;
      }
    }
    finish(*job, storing);
    job.reset();
    return false;
  }
  template <class M>
  bool step(std::optional<Job<M>>& job) {
    return step(job, [](const Points&) {});
  }

  // The sound last asked for (or loaded).
  std::uint64_t wanted() const { return wanted_.load(); }
  // Whether a measurement request sits in the slot, queued and not yet
  // taken by the helper.
  bool waiting() const {
    const auto guard = request_.lock();
    return request_value_.has_value();
  }

 private:
  void wake() {
    const auto guard = helper_.lock();
    if (helper_value_) helper_value_();
  }

  template <class M, class F>
  void finish(const Job<M>& job, F& storing) {
    const auto guard = request_.lock();
    if (guard.poisoned() || wanted_.load() != job.key || job.corrections.size() != POINTS) return;
    Saved saved{.points = {}, .key = job.key};
    std::copy(job.corrections.begin(), job.corrections.end(), saved.points.begin());
    storing(held(saved.points));
    store(saved);
  }

  std::atomic<std::uint64_t> wanted_{0};
  mutable base::PoisonMutex request_;
  std::optional<std::pair<std::uint64_t, Controls>> request_value_;
  base::PoisonMutex helper_;
  std::function<void()> helper_value_;
  std::atomic<double> sample_rate_{0.0};
};

}  // namespace wrenfold_stereo::auto_gain
