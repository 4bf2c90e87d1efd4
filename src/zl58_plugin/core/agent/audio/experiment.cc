/*
 * Describes and reads the arguments of a batch of candidates judged against one reference, and
 * does the level arithmetic for playing clips side by side. The private readers turn one JSON
 * entry into a struct or a plain reason; the public functions put the argument's name before that
 * reason and wrap it as an ApiError. On the audio side level() measures a clip, and its result
 * feeds match() and listening_gain(). Nothing is kept between calls, and compare.cc uses the
 * region, limit, peak and scaling functions too.
 */
#include "zl58_plugin/core/agent/audio/experiment.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "base/io/json.h"
#include "wrenfold_analysis/loudness.h"
#include "wrenfold_analysis/math.h"
#include "wrenfold_analysis/peak.h"
#include "zl58_matching/clip.h"
#include "zl58_plugin/core/agent/args.h"
#include "zl58_plugin/core/agent/audio.h"
#include "zl58_plugin/core/agent/schema.h"

namespace zl58_plugin::agent::audio::experiment {

using nlohmann::ordered_json;
using zl58_matching::regions::Limits;
using zl58_matching::regions::Region;

// Starts from the render schema and adds the batch's own properties, so the render's properties
// carry over.
ordered_json schema(const params::Zl58Params& params) {
  ordered_json s = render_schema(params);
  // A reference into s, whose members sit in a vector: a new key on s itself while p is in use
  // could leave p dangling. New keys on p do no such harm.
  ordered_json& p = s["properties"];
  p["reference"] = {{"type", "string"}, {"description", "Original local WAV, decoded/analyzed once for this batch."}};
  p["reference_start"] = crop_start();
  p["approved"] = {{"type", "string"},
                   {"description", "Optional approved baseline WAV, same selected duration and rate."}};
  p["approved_start"] = crop_start();
  p["regions"] = regions_schema();
  p["preservation_limits"] = limits_schema();

  // Each candidate's values are the common base's, description included.
  const auto base = p.find("values");
  // A copy, because adding "candidates" to p below may move the members that base points into.
  ordered_json values = base != p.end() ? *base : ordered_json();

  // The same characters that valid_id() accepts, stated a second time for the client; change the
  // two together.
  ordered_json id = {{"type", "string"}, {"pattern", "^[a-zA-Z0-9_-]{1,40}$"}};
  ordered_json items = ordered_json::object();
  items["type"] = "object";
  items["required"] = ordered_json::array({"id"});
  items["additionalProperties"] = false;
  items["properties"] = {{"id", std::move(id)}, {"values", std::move(values)}};

  // The figures here are literals, while the checks use MAX_CANDIDATES, MAX_BATCH_SECONDS and
  // MAX_BATCH_FRAMES. A change on one side has to be carried over to the other.
  p["candidates"] = schema::list_of(
      1, 8,
      "Independent variations of the common base (after its common values). At most 120 rendered seconds and 12 "
      "million frames in all. Every candidate is checked before any file is made.",
      std::move(items));

  // Replaced in place: "required" keeps its place before "additionalProperties".
  s["required"] = ordered_json::array({"notes", "reference", "regions", "candidates", "output_dir"});
  return s;
}


// --- Reading regions and limits ---------------------------------------------------

namespace {

using Refusal = tl::unexpected<std::string>;

// The order is binding: a position here is the case number in region_field() and the place in the
// array form, and the first three are the required fields.
constexpr std::array<std::string_view, 5> REGION_FIELDS{"id", "start", "seconds", "fundamentals_hz",
                                                        "modulation_hz"};
// Must stay in the order of the slots in limits_of().
constexpr std::array<std::string_view, 5> LIMIT_FIELDS{"envelope_rmse_db", "envelope_p95_db", "am_depth_db",
                                                       "fm_depth_cents", "pitch_cents"};

// The reader's descriptions, in the words of the JSON records elsewhere.
std::string invalid_type(const ordered_json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", base::json::describe(nlohmann::json(value)), expected);
}

// For a candidate with a key `gain` this gives: unknown field `gain`, expected one of `id`,
// `values`.
std::string unknown_field(std::string_view key, std::span<const std::string_view> fields) {
  std::string list;
  for (std::string_view field : fields) list += fmt::format("{}`{}`", list.empty() ? "" : ", ", field);
  return fmt::format("unknown field `{}`, expected one of {}", key, list);
}

// The index of `key` among `fields`, or fields.size().
std::size_t field_of(std::string_view key, std::span<const std::string_view> fields) {
  std::size_t i = 0;
  while (i < fields.size() && fields[i] != key) ++i;
  return i;
}

// Whole numbers pass too, so 1 reads as 1.0. Sign and range are not looked at here.
base::expected<double, std::string> f64(const ordered_json& value) {
  if (!value.is_number()) return Refusal(invalid_type(value, "f64"));
  return value.get<double>();
}

// A null means the value is not set; anything else that is not a number is refused.
base::expected<std::optional<double>, std::string> optional_f64(const ordered_json& value) {
  if (value.is_null()) return std::nullopt;
  return f64(value);
}

// Sets field `index` of `region` from `value`.
base::expected<void, std::string> region_field(Region& region, std::size_t index, const ordered_json& value) {
  // The case numbers follow REGION_FIELDS. The default stands for index 4, as both callers pass
  // only indices below five.
  switch (index) {
    case 0:
      if (!value.is_string()) return Refusal(invalid_type(value, "a string"));
      region.id = value.get<std::string>();
      return {};
    case 1:
      // map() runs the assignment only on success; on a wrong type the error passes through and
      // the region is untouched.
      return f64(value).map([&](double v) { region.start = v; });
    case 2:
      return f64(value).map([&](double v) { region.seconds = v; });
    case 3:
      if (!value.is_array()) return Refusal(invalid_type(value, "a sequence"));
      region.fundamentals_hz.clear();
      for (const ordered_json& f : value) {
        auto v = f64(f);
        if (!v) return Refusal(v.error());
        region.fundamentals_hz.push_back(*v);
      }
      return {};
    default:
      return optional_f64(value).map([&](std::optional<double> v) { region.modulation_hz = v; });
  }
}

// Reads either an object with its keys in any order or an array of exactly five values in the
// order of REGION_FIELDS. The array has no optional tail: ["held", 0.5, 1.0, [220.0], null] is
// accepted, but the same without the null is refused for its length.
base::expected<Region, std::string> region_of(const ordered_json& value) {
  Region region;
  if (value.is_array()) {
    if (value.size() != REGION_FIELDS.size()) {
      return Refusal(fmt::format("invalid length {}, expected struct Region with 5 elements", value.size()));
    }
    for (std::size_t i = 0; i < REGION_FIELDS.size(); ++i) {
      if (auto ok = region_field(region, i, value[i]); !ok) return Refusal(ok.error());
    }
    return region;
  }
  if (!value.is_object()) return Refusal(invalid_type(value, "struct Region"));
  // Marks the fields met so far, both to refuse a repeated one and to find the missing ones after
  // the loop.
  std::array<bool, 5> seen{};
  for (const auto& item : value.items()) {
    const std::size_t i = field_of(item.key(), REGION_FIELDS);
    if (i == REGION_FIELDS.size()) return Refusal(unknown_field(item.key(), REGION_FIELDS));
    if (seen[i]) return Refusal(fmt::format("duplicate field `{}`", item.key()));
    seen[i] = true;
    if (auto ok = region_field(region, i, item.value()); !ok) return Refusal(ok.error());
  }
  // Only id, start and seconds are required; the other two may be left out and then keep the
  // defaults of Region.
  for (std::size_t i = 0; i < 3; ++i) {
    if (!seen[i]) return Refusal(fmt::format("missing field `{}`", REGION_FIELDS[i]));
  }
  return region;
}

// Takes the same two forms as region_of(), but no field is required: an empty object gives the
// default Limits, and a null clears a single limit.
base::expected<Limits, std::string> limits_of(const ordered_json& value) {
  Limits limits;
  // Pointers to the members, so that one index serves both forms. A new limit has to be added here
  // and in LIMIT_FIELDS at the same place, with the array sizes and the length message raised to
  // match.
  std::optional<double>* slots[] = {&limits.envelope_rmse_db, &limits.envelope_p95_db, &limits.am_depth_db,
                                    &limits.fm_depth_cents, &limits.pitch_cents};
  if (value.is_array()) {
    if (value.size() != LIMIT_FIELDS.size()) {
      return Refusal(fmt::format("invalid length {}, expected struct Limits with 5 elements", value.size()));
    }
    for (std::size_t i = 0; i < LIMIT_FIELDS.size(); ++i) {
      auto v = optional_f64(value[i]);
      if (!v) return Refusal(v.error());
      *slots[i] = *v;
    }
    return limits;
  }
  if (!value.is_object()) return Refusal(invalid_type(value, "struct Limits"));
  std::array<bool, 5> seen{};
  for (const auto& item : value.items()) {
    const std::size_t i = field_of(item.key(), LIMIT_FIELDS);
    if (i == LIMIT_FIELDS.size()) return Refusal(unknown_field(item.key(), LIMIT_FIELDS));
    if (seen[i]) return Refusal(fmt::format("duplicate field `{}`", item.key()));
    seen[i] = true;
    auto v = optional_f64(item.value());
    if (!v) return Refusal(v.error());
    *slots[i] = *v;
  }
  return limits;
}

constexpr std::array<std::string_view, 2> CANDIDATE_FIELDS{"id", "values"};

// Sets field `index` of `candidate` from `value`; a null `values` is none.
base::expected<void, std::string> candidate_field(Candidate& candidate, std::size_t index, const ordered_json& value) {
  if (index == 0) {
    if (!value.is_string()) return Refusal(invalid_type(value, "a string"));
    candidate.id = value.get<std::string>();
  } else if (!value.is_null()) {
    // Kept as raw JSON: neither the type of the values nor their names are checked at this point.
    candidate.values = value;
  }
  return {};
}

// The array form needs both places filled, so ["a", null] reads the same as the object {"id":
// "a"}.
base::expected<Candidate, std::string> candidate_of(const ordered_json& value) {
  Candidate candidate;
  if (value.is_array()) {
    if (value.size() != CANDIDATE_FIELDS.size()) {
      return Refusal(fmt::format("invalid length {}, expected struct Candidate with 2 elements", value.size()));
    }
    for (std::size_t i = 0; i < CANDIDATE_FIELDS.size(); ++i) {
      if (auto ok = candidate_field(candidate, i, value[i]); !ok) return Refusal(ok.error());
    }
    return candidate;
  }
  if (!value.is_object()) return Refusal(invalid_type(value, "struct Candidate"));
  std::array<bool, 2> seen{};
  for (const auto& item : value.items()) {
    const std::size_t i = field_of(item.key(), CANDIDATE_FIELDS);
    if (i == CANDIDATE_FIELDS.size()) return Refusal(unknown_field(item.key(), CANDIDATE_FIELDS));
    if (seen[i]) return Refusal(fmt::format("duplicate field `{}`", item.key()));
    seen[i] = true;
    if (auto ok = candidate_field(candidate, i, item.value()); !ok) return Refusal(ok.error());
  }
  if (!seen[0]) return Refusal("missing field `id`");
  return candidate;
}

}  // namespace

// Unlike the regions, this argument is required. An id is taken here as any string, so its form
// and whether it repeats are not checked; valid_id() is a separate call.
base::expected<std::vector<Candidate>, ApiError> candidates(const ordered_json& arguments) {
  const ordered_json* value = given(arguments, "candidates");
  if (value == nullptr) return tl::unexpected(ApiError::params(CANDIDATES_REQUIRED));
  const auto refused = [](const std::string& why) { return tl::unexpected(ApiError::params("candidates: " + why)); };
  if (!value->is_array()) return refused(invalid_type(*value, "a sequence"));
  std::vector<Candidate> out;
  // Caps the memory reserved up front, whatever length of list the caller sends.
  out.reserve(std::min(value->size(), MAX_CANDIDATES + 1));
  for (const ordered_json& item : *value) {
    auto candidate = candidate_of(item);
    if (!candidate) return refused(candidate.error());
    out.push_back(std::move(*candidate));
  }
  // Counted after reading, so a malformed entry is reported ahead of a list that is too long.
  if (out.empty() || out.size() > MAX_CANDIDATES) return tl::unexpected(ApiError::params(CANDIDATE_COUNT));
  return out;
}

// The ranges are spelled out in ASCII, so the locale plays no part and every byte of an accented
// letter fails. An accepted id therefore has as many characters as bytes. "a-1_B" passes, while "a
// b" and an empty id do not.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > MAX_ID_BYTES) return false;
  for (const char c : id) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_' && c != '-') return false;
  }
  return true;
}

base::expected<void, ApiError> within_batch(std::size_t count, double seconds, std::uint32_t sample_rate) {
  const double n = static_cast<double>(count);
  // Only going over a limit is refused. With the schema's figures, 8 candidates of 15 seconds make
  // exactly 120 seconds and pass at 48 kHz with 5.76 million frames, but at 192 kHz they make
  // 23.04 million and fail. Working in doubles keeps the products from wrapping around.
  if (n * seconds > MAX_BATCH_SECONDS || n * static_cast<double>(sample_rate) * seconds > MAX_BATCH_FRAMES) {
    return tl::unexpected(ApiError::params(BATCH_TOO_LARGE));
  }
  return {};
}

// Three outcomes: an error, nullopt when the argument is not given, and a list. An empty array
// gives an empty list, which is not the same as nullopt.
base::expected<std::optional<std::vector<Region>>, ApiError> optional_regions(const ordered_json& arguments) {
  const ordered_json* value = given(arguments, "regions");
  if (value == nullptr) return std::nullopt;
  const auto refused = [](const std::string& why) { return tl::unexpected(ApiError::params("regions: " + why)); };
  if (!value->is_array()) return refused(invalid_type(*value, "a sequence"));
  std::vector<Region> out;
  out.reserve(value->size());
  for (const ordered_json& item : *value) {
    auto region = region_of(item);
    if (!region) return refused(region.error());
    out.push_back(std::move(*region));
  }
  return out;
}

base::expected<Limits, ApiError> limits(const ordered_json& arguments) {
  const ordered_json* value = given(arguments, "preservation_limits");
  // Limits and a start position mean nothing without an approved clip. This comes before the
  // limits are read, so the missing clip is reported even if they are malformed.
  if (given(arguments, "approved") == nullptr && (value != nullptr || given(arguments, "approved_start") != nullptr)) {
    return tl::unexpected(ApiError::params(APPROVED_REQUIRED));
  }
  if (value == nullptr) return Limits{};
  auto read = limits_of(*value);
  if (!read) return tl::unexpected(ApiError::params("preservation_limits: " + read.error()));
  // Judges the values by themselves; checking them against the regions is left to the caller,
  // which has both.
  if (auto ok = read->validate(); !ok) return tl::unexpected(ApiError::params(ok.error()));
  return *read;
}

// --- Clips ----------------------------------------------------------------------------

base::expected<void, ApiError> compatible(const Clip& reference, const Clip& other) {
  // Both must agree: equal frame counts at different rates would last different times. The number
  // of channels is not compared.
  if (reference.sample_rate != other.sample_rate || reference.frames() != other.frames()) {
    return tl::unexpected(ApiError::params(INCOMPATIBLE));
  }
  return {};
}

double peak(std::span<const std::vector<float>> channels) { return wrenfold_analysis::peak::sample_peak(channels); }

// Multiplies in double and rounds once to float, so a gain of 1 gives back the same samples.
// Nothing is clipped: results beyond 1.0 stay as they are.
std::vector<std::vector<float>> scaled(std::span<const std::vector<float>> channels, double gain) {
  std::vector<std::vector<float>> out;
  out.reserve(channels.size());
  for (const auto& channel : channels) {
    std::vector<float>& copy = out.emplace_back(channel.size());
    for (std::size_t i = 0; i < channel.size(); ++i) copy[i] = static_cast<float>(static_cast<double>(channel[i]) * gain);
  }
  return out;
}

base::expected<Level, ApiError> level(std::span<const std::vector<float>> channels, std::uint32_t sample_rate) {
  namespace math = wrenfold_analysis::math;
  // No samples at all gives no mean (0 / 0), which is as silent as zeros.
  const double mean = channels.empty() ? 0.0 : zl58_matching::energy(channels);
  // Written as a negation so that a NaN mean is refused as well. The floor of 1e-12 corresponds to
  // -120 dB of mean power.
  if (!(mean > 1e-12)) return tl::unexpected(ApiError::params(SILENT));
  Level out;
  out.power = 10.0 * math::log10(mean);
  // May come back empty, in which case match() and listening_gain() fall back on the power. The
  // mono correction below is 10 * log10(2), about 3.01 dB.
  out.loudness = wrenfold_analysis::loudness::loudness(channels, sample_rate).integrated;
  // A mono clip plays the same sound on both stereo channels.
  if (out.loudness && channels.size() == 1) *out.loudness += 3.010299956639812;
  return out;
}

// Uses loudness only when both clips have one, since one clip's loudness against the other's power
// would mix two scales. The rule records which was used. A target at -20 and a clip at -26 differ
// by 6 dB, a gain of about 2.
Match match(const Level& target, const Level& clip) {
  Match out;
  if (target.loudness && clip.loudness) {
    out.difference_db = *target.loudness - *clip.loudness;
    out.rule = BY_LOUDNESS;
  } else {
    out.difference_db = target.power - clip.power;
    out.rule = BY_POWER;
  }
  out.gain = wrenfold_analysis::math::pow(10.0, out.difference_db / 20.0);
  return out;
}

double match_gain(const Level& target, const Level& clip) { return match(target, clip).gain; }

// Aims the reference at -18 but lets no peak go above 0.9. A reference at -24 asks for a gain of
// about 2; with a loudest peak of 0.5 the ceiling is 0.9 / 0.5 = 1.8, and that is used. Unlike the
// common gain in compare(), this one may raise the sound.
double listening_gain(const Level& reference, double loudest_peak) {
  const double level = reference.loudness ? *reference.loudness : reference.power;
  const double target = wrenfold_analysis::math::pow(10.0, (-18.0 - level) / 20.0);
  // fmin takes the other side of a NaN; a peak of 0 leaves the target.
  return std::fmin(target, 0.9 / loudest_peak);
}

}  // namespace zl58_plugin::agent::audio::experiment
