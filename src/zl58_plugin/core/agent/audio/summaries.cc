// The compact answers built from the region records' own JSON forms, so
// that a number reads the same in a tool's answer and in its files.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "wrenfold_analysis/json.h"
#include "zl58_plugin/core/agent/audio/experiment.h"

namespace zl58_plugin::agent::audio::experiment {

using nlohmann::ordered_json;
using wrenfold_analysis::number_or_null;
namespace matching = zl58_matching::regions;

namespace {

// `to` gets `from`'s member `key` under `as` (default: the same name).
void copy(ordered_json& to, const ordered_json& from, const char* key, const char* as = nullptr) {
  // The order of the copy calls is the key order of the answer, since ordered_json appends new
  // keys. at() throws on an absent key, so each key named here must be in the record's JSON form.
  to[as ? as : key] = from.at(key);
}

// The largest of the present values in order; a value that is not a number
// never replaces a number and gives way to any that follows.
template <typename Field>
ordered_json largest(const std::vector<matching::PreservationRegion>& entries, Field field) {
  std::optional<double> best;
  for (const auto& entry : entries) {
    const std::optional<double> value = entry.*field;
    // Comparing with NaN is false, so a NaN can't win by size and a NaN already held has to be
    // tested for. NaN, 0.25, NaN, 0.125 goes NaN, 0.25, 0.25, 0.25.
    if (value && (!best || std::isnan(*best) || *value > *best)) best = value;
  }
  // No value at all, a lone NaN and an infinity all end as null.
  return number_or_null(best);
}

}  // namespace

// Converts each record to its full JSON form and picks from that, so number formatting and null
// handling stay in to_json alone. Spectral bands and peaks are left out of the answer.
ordered_json measurement_summary(std::span<const matching::Measurement> measurements) {
  ordered_json out = ordered_json::array();
  for (const matching::Measurement& measurement : measurements) {
    ordered_json full;
    to_json(full, measurement);
    ordered_json item = ordered_json::object();
    for (const char* key : {"id", "start", "seconds"}) copy(item, full, key);
    // Renamed to the key under which the caller gave the estimates in the regions list.
    copy(item, full, "fundamental_estimates_hz", "fundamentals_hz");
    for (const char* key : {"harmonic_anchors_hz", "fundamental_peak_support_db", "fft_bin_hz",
                            "physical_resolution_hz", "normalization"})
      copy(item, full, key);
    ordered_json levels = ordered_json::array();
    // Only the level of each harmonic is kept, in the record's order. A level that is null in the
    // full form stays in the list as null, so later levels keep their positions.
    for (const ordered_json& harmonic : full.at("harmonics")) levels.push_back(harmonic.at("relative_db"));
    item["harmonic_levels_db"] = std::move(levels);
    for (const char* key : {"upper_band_db", "modulation", "warnings"}) copy(item, full, key);
    out.push_back(std::move(item));
  }
  return out;
}

// Works like measurement_summary, but shortens the list of unexplained peaks to a count and its
// first three entries.
ordered_json difference_summary(std::span<const matching::Difference> differences) {
  ordered_json out = ordered_json::array();
  for (const matching::Difference& difference : differences) {
    ordered_json full;
    to_json(full, difference);
    ordered_json item = ordered_json::object();
    for (const char* key : {"id", "harmonic_rmse_db", "spectrum_rmse_db", "upper_band_difference_db",
                            "fundamental_differences_cents", "am_depth_difference_db", "fm_depth_difference_cents"})
      copy(item, full, key);
    const ordered_json& peaks = full.at("unexplained_peaks");
    item["unexplained_peak_count"] = peaks.size();
    ordered_json strongest = ordered_json::array();
    // Takes the peaks in the order the record lists them; nothing is sorted here. The minimum
    // keeps a list of fewer than three from being read past its end.
    for (std::size_t i = 0; i < std::min<std::size_t>(3, peaks.size()); ++i) strongest.push_back(peaks[i]);
    item["strongest_unexplained_peaks"] = std::move(strongest);
    out.push_back(std::move(item));
  }
  return out;
}

// The overall verdict, gain and limits come from the JSON form, while the maxima and region lists
// are worked out from the typed entries. Each maximum is taken on its own, so two of them may come
// from different regions.
ordered_json preservation_summary(const matching::Preservation& preservation) {
  ordered_json full;
  to_json(full, preservation);
  ordered_json out = ordered_json::object();
  for (const char* key : {"within_limits", "candidate_gain_db", "limits"}) copy(out, full, key);
  const auto& entries = preservation.regions;
  out["maximum_region_envelope_rmse_db"] = largest(entries, &matching::PreservationRegion::envelope_rmse_db);
  out["maximum_region_envelope_p95_db"] = largest(entries, &matching::PreservationRegion::envelope_p95_db);
  out["maximum_am_depth_change_db"] = largest(entries, &matching::PreservationRegion::am_depth_change_db);
  out["maximum_fm_depth_change_cents"] = largest(entries, &matching::PreservationRegion::fm_depth_change_cents);
  ordered_json outside = ordered_json::array();
  ordered_json unresolved = ordered_json::array();
  for (const auto& entry : entries) {
    // An empty optional does not equal false, so only a region with a definite failure is listed.
    if (entry.within_limits == false) outside.push_back(entry.id);
    // Here the test is whether a verdict exists, not what it says. Two requested checks and no
    // verdict make a region unresolved; no checks and no verdict put it in neither list.
    if (entry.requested_checks > 0 && !entry.within_limits) unresolved.push_back(entry.id);
  }
  out["outside_limit_regions"] = std::move(outside);
  out["unresolved_regions"] = std::move(unresolved);
  return out;
}

}  // namespace zl58_plugin::agent::audio::experiment
