/*
 * Converts correction curves to and from JSON, evaluates them over DRIVE, and publishes the one in
 * force to the audio thread. For a measurement, KWeighted sums filtered energy and `correction`
 * turns a pair of energies into dB; the finished points reach `Published::store`, which limits
 * them before anyone can read them. A writer mutex keeps changes apart, while a generation counter
 * lets `read` detect a change under way without locking.
 */
#include "wrenfold_stereo/auto_gain.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/io/json.h"

namespace wrenfold_stereo::auto_gain {
namespace {

using nlohmann::json;
using Error = tl::unexpected<std::string>;

base::expected<std::array<float, POINTS>, std::string> points_of(const json& value) {
  if (!value.is_array())
    return Error(
        fmt::format("invalid type: {}, expected one correction a step", base::json::describe(value)));
  if (value.size() != POINTS)
    return Error(fmt::format("invalid length {}, expected one correction a step", value.size()));
  std::array<float, POINTS> points{};
  for (std::size_t i = 0; i < POINTS; ++i) {
    // A null, which to_json writes for a non-finite point, is refused here.
    if (!value[i].is_number())
      return Error(fmt::format("invalid type: {}, expected f32", base::json::describe(value[i])));
    points[i] = base::json::to_float(value[i].get<double>());
  }
  return points;
}

base::expected<Saved, std::string> saved_of(const json& sound, const json& db) {
  const auto key = base::json::unsigned_of(sound, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!key) return Error(key.error());
  const auto points = points_of(db);
  if (!points) return Error(points.error());
  return Saved{*points, *key};
}

}  // namespace

std::string Saved::to_json() const {
  // The ordered type keeps insertion order; plain json sorts its keys and would put "db" before
  // "sound".
  nlohmann::ordered_json db = nlohmann::ordered_json::array();
  for (float p : points) db.push_back(base::json::widen_shortest(p));
  nlohmann::ordered_json doc;
  doc["sound"] = key;
  doc["db"] = std::move(db);
  return doc.dump();
}

base::expected<Saved, std::string> Saved::from_json(std::string_view text) {
  const auto value = base::json::parse(text, {.unique_keys = true});
  if (!value) return Error(value.error());
  if (value->is_array()) {
    if (value->size() != 2)
      return Error(fmt::format("invalid length {}, expected struct Any with 2 elements", value->size()));
    return saved_of((*value)[0], (*value)[1]);
  }
  if (!value->is_object())
    return Error(fmt::format("invalid type: {}, expected struct Any", base::json::describe(*value)));
  // Checked before the at() calls below, which throw on a missing key; "sound" is reported first
  // when both are missing.
  for (const char* field : {"sound", "db"}) {
    if (!value->contains(field)) return Error(fmt::format("missing field `{}`", field));
  }
  return saved_of(value->at("sound"), value->at("db"));
}

// --- The curve ------------------------------------------------------------------

double Curve::at(const Points& p, double drive_db) {
  if (!std::isfinite(drive_db)) return 0.0;
  // x counts steps of 6 dB. DRIVE 9 gives x = 1.5 and k = 2, so the default curve yields 0.5 *
  // (-11.3 + 5.82) - 5.82 = -8.56 dB. A negative DRIVE keeps k = 1 and extends the first segment.
  const double x = std::min(std::min(drive_db, MAX_DB) / (MAX_DB / POINTS), static_cast<double>(POINTS));
  const double up = std::ceil(x);
  const std::size_t k = up > 0.0 ? static_cast<std::size_t>(up) : 1;  // x <= 4 here
  const double lower = k == 1 ? 0.0 : p[k - 2];
  const double upper = p[k - 1];
  return (x - static_cast<double>(k - 1)) * (upper - lower) + lower;
}

float correction(double baseline, double energy) {
  // The negated comparisons also catch NaN. Four times the baseline energy gives 10 * log10(1/4),
  // about -6.02 dB.
  if (!(baseline > 0.0) || !(energy > 0.0)) return 0.0f;
  return static_cast<float>(10.0 * std::log10(baseline / energy));
}

// --- K-weighting -----------------------------------------------------------------

KWeighted::KWeighted(double fs) {
  {
    // Shelf: gain 1 at 0 Hz, rising to vh (about 1.585) at half the sample rate. Dividing by a0
    // makes the leading feedback coefficient 1, as Section::push assumes.
    const double k = std::tan(std::numbers::pi * 1681.974450955533 / fs);
    const double q = 0.7071752369554196;
    const double vh = std::pow(10.0, 3.999843853973347 / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    shelf.b0 = (vh + vb * k / q + k * k) / a0;
    shelf.b1 = 2.0 * (k * k - vh) / a0;
    shelf.b2 = (vh - vb * k / q + k * k) / a0;
    shelf.a1 = 2.0 * (k * k - 1.0) / a0;
    shelf.a2 = (1.0 - k / q + k * k) / a0;
  }
  {
    const double k = std::tan(std::numbers::pi * 38.13547087602444 / fs);
    const double q = 0.5003270373238773;
    const double a0 = 1.0 + k / q + k * k;
    // These three sum to zero, so a constant offset dies away and adds no lasting energy.
    high_pass.b0 = 1.0;
    high_pass.b1 = -2.0;
    high_pass.b2 = 1.0;
    high_pass.a1 = 2.0 * (k * k - 1.0) / a0;
    high_pass.a2 = (1.0 - k / q + k * k) / a0;
  }
}

// --- Publication -------------------------------------------------------------------

Points Published::held(const Points& points) {
  Points held{};
  for (std::size_t i = 0; i < POINTS; ++i) {
    // Finiteness is tested first because clamp passes NaN through. Infinity becomes 0, not a
    // limit; 20 becomes 12.
    held[i] = std::isfinite(points[i]) ? std::clamp(points[i], LOWEST, HIGHEST) : 0.0f;
  }
  return held;
}

void Published::store(const Saved& saved) {
  const Points points = held(saved.points);
  const auto guard = writer_.lock();  // a poisoned lock still serialises writers
  // Odd from here until the second increment, for example 2, 3, 4. Two writers at once could make
  // it even in mid-change, hence the lock.
  generation_.fetch_add(1);
  key_.store(saved.key);
  for (std::size_t i = 0; i < POINTS; ++i) points_[i].store(points[i]);
  generation_.fetch_add(1);
}

Saved Published::saved() const {
  // The lock keeps key and points from the same store.
  const auto guard = writer_.lock();
  Saved s{.points = {}, .key = key_.load()};
  for (std::size_t i = 0; i < POINTS; ++i) s.points[i] = points_[i].load();
  return s;
}

// Every access is sequentially consistent: a reader that saw any point of a
// change in progress also sees the generation moved.
std::optional<Points> Published::read(std::uint64_t& last) const {
  const std::uint64_t g = generation_.load();
  // A caller starting with `last` at 0 gets none until the first store, so it must begin with the
  // default points itself.
  if (g == last || g % 2 != 0) return std::nullopt;
  Points p{};
  for (std::size_t i = 0; i < POINTS; ++i) p[i] = points_[i].load();
  // The points may mix two curves if the generation moved; `last` stays as it was, so the next
  // call tries again.
  if (generation_.load() != g) return std::nullopt;
  last = g;
  return p;
}

}  // namespace wrenfold_stereo::auto_gain
