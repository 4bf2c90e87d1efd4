// The host-facing table of a plug-in's parameters, shared by the format
// wrappers: each parameter in host order with its host id (param_hash of its
// string id) and its steps, and lookups by host id and by parameter. Built
// once when a wrapper is made; read-only afterwards, so any thread may use it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugin_framework/core/params.h"

namespace plugin_framework {

class ParamTable {
 public:
  struct Slot {
    std::uint32_t id;  // host id
    std::string string_id;
    Param* param;
    std::uint32_t steps;  // 0: continuous
    std::string group;    // empty: the top level
  };

  ParamTable() = default;
  // The parameters of `params` (none when null). Two ids with one host id are
  // a programming error of the plug-in and stop the program.
  explicit ParamTable(Params* params);

  std::span<const Slot> slots() const { return slots_; }
  std::size_t size() const { return slots_.size(); }
  const Slot& operator[](std::size_t index) const { return slots_[index]; }

  // The slot with host id `id`, or null.
  const Slot* by_id(std::uint32_t id) const;
  // The index of `param`'s slot, or -1 when the table does not hold it.
  std::int64_t index_of(const Param& param) const;
  // The host id of the parameter with string id `string_id`, if there is one.
  std::optional<std::uint32_t> id_of(std::string_view string_id) const;

 private:
  std::vector<Slot> slots_;                                       // host order
  std::vector<std::pair<std::uint32_t, std::uint32_t>> by_id_;    // sorted by id
  std::vector<std::pair<const Param*, std::uint32_t>> by_param_;  // sorted by address
};

}  // namespace plugin_framework
