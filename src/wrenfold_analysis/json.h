// How the kit's records write numbers: a value that is absent or not finite
// is JSON null.
#pragma once

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

namespace wrenfold_analysis {

inline nlohmann::ordered_json number_or_null(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

}  // namespace wrenfold_analysis
