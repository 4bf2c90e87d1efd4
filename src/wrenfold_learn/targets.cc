#include "wrenfold_learn/targets.h"

#include <algorithm>

namespace wrenfold_learn {

float ParamTarget::normalized_for(unsigned value) const {
  const std::uint64_t v = std::min(value, 127u);
  const auto steps = param_->step_count();
  if (!steps) return static_cast<float>(v) / 127.0f;
  const std::uint64_t s = *steps;
  const std::uint64_t position = std::min(v * (s + 1) / 128, s);
  const float normalized = static_cast<float>(static_cast<double>(position) / static_cast<double>(std::max<std::uint64_t>(s, 1)));
  // Through the parameter's own value, so that the result is exactly the
  // normalized value of that position.
  return param_->preview_normalized(param_->preview_plain(normalized));
}

bool ParamTarget::at(float normalized) const { return param_->preview_plain(normalized) == param_->plain(); }

std::optional<std::uint32_t> ParamTarget::positions() const {
  const auto steps = param_->step_count();
  if (!steps) return std::nullopt;
  return *steps + 1;
}

}  // namespace wrenfold_learn
