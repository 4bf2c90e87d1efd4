#include "wrenfold_stereo/auto_gain.h"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.h"

namespace wrenfold_stereo::auto_gain {
namespace {

using nlohmann::json;
using Error = tl::unexpected<std::string>;

tl::expected<std::array<float, kPoints>, std::string> points_of(const json& value) {
  if (!value.is_array())
    return Error(
        fmt::format("invalid type: {}, expected one correction a step", base::json::describe(value)));
  if (value.size() != kPoints)
    return Error(fmt::format("invalid length {}, expected one correction a step", value.size()));
  std::array<float, kPoints> points{};
  for (std::size_t i = 0; i < kPoints; ++i) {
    if (!value[i].is_number())
      return Error(fmt::format("invalid type: {}, expected f32", base::json::describe(value[i])));
    points[i] = base::json::to_float(value[i].get<double>());
  }
  return points;
}

tl::expected<Saved, std::string> saved_of(const json& sound, const json& db) {
  const auto key = base::json::unsigned_of(sound, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!key) return Error(key.error());
  const auto points = points_of(db);
  if (!points) return Error(points.error());
  return Saved{*points, *key};
}

}  // namespace

std::string Saved::to_json() const {
  nlohmann::ordered_json db = nlohmann::ordered_json::array();
  for (float p : points) db.push_back(base::json::widen_shortest(p));
  nlohmann::ordered_json doc;
  doc["sound"] = key;
  doc["db"] = std::move(db);
  return doc.dump();
}

tl::expected<Saved, std::string> Saved::from_json(std::string_view text) {
  const auto value = base::json::parse(text, {.unique_keys = true});
  if (!value) return Error(value.error());
  if (value->is_array()) {
    if (value->size() != 2)
      return Error(fmt::format("invalid length {}, expected struct Any with 2 elements", value->size()));
    return saved_of((*value)[0], (*value)[1]);
  }
  if (!value->is_object())
    return Error(fmt::format("invalid type: {}, expected struct Any", base::json::describe(*value)));
  for (const char* field : {"sound", "db"}) {
    if (!value->contains(field)) return Error(fmt::format("missing field `{}`", field));
  }
  return saved_of(value->at("sound"), value->at("db"));
}

}  // namespace wrenfold_stereo::auto_gain
