/*
 * Copies the parameter map into slots in host order, then builds two sorted arrays of key and slot
 * index that the lookups bisect. Lookup by string id scans the slots instead.
 */
#include "plugin_framework/param_table.h"

#include <algorithm>

#include "base/check.h"
#include "plugin_framework/param_id.h"

namespace plugin_framework {

ParamTable::ParamTable(Params* params) {
  if (params != nullptr) {
    for (const ParamEntry& entry : params->param_map()) {
      const std::uint32_t steps = entry.param->step_count().value_or(0);
      slots_.push_back({param_hash(entry.id), std::string(entry.id), entry.param, steps, std::string(entry.group)});
    }
  }
  for (std::uint32_t i = 0; i < slots_.size(); ++i) {
    by_id_.emplace_back(slots_[i].id, i);
    by_param_.emplace_back(slots_[i].param, i);
  }
  std::sort(by_id_.begin(), by_id_.end());
  std::sort(by_param_.begin(), by_param_.end());
  // Sorting puts equal host ids side by side, so comparing neighbours finds a collision, including
  // one string id listed twice.
  for (std::size_t i = 1; i < by_id_.size(); ++i) {
    BASE_CHECK(by_id_[i - 1].first != by_id_[i].first, "Two parameter ids hash to the same host id.");
  }
}

const ParamTable::Slot* ParamTable::by_id(std::uint32_t id) const {
  // Pairs compare the id first, and 0 is the smallest index, so the search lands on the id's entry
  // whatever its slot.
  const auto it = std::lower_bound(by_id_.begin(), by_id_.end(), std::make_pair(id, std::uint32_t{0}));
  return it != by_id_.end() && it->first == id ? &slots_[it->second] : nullptr;
}

std::int64_t ParamTable::index_of(const Param& param) const {
  const auto it = std::lower_bound(by_param_.begin(), by_param_.end(), std::make_pair(&param, std::uint32_t{0}));
  if (it == by_param_.end() || it->first != &param) return -1;
  return it->second;
}

std::optional<std::uint32_t> ParamTable::id_of(std::string_view string_id) const {
  for (const Slot& slot : slots_) {
    if (slot.string_id == string_id) return slot.id;
  }
  return std::nullopt;
}

}  // namespace plugin_framework
