/*
 * Finds controls by id and replays the table's revision history, in linear scans that read nothing
 * but the table and the set's own lists.
 */
#include "zl58_panel/core/controls.h"

#include <algorithm>

namespace zl58_panel::controls {
namespace {

// Strictly later: a change of revision 3 counts for a layout of 2, not of 3.
bool listed_after(const std::vector<ControlSet::Changed>& list, std::string_view id, std::uint32_t revision) {
  return std::any_of(list.begin(), list.end(),
                     [&](const ControlSet::Changed& c) { return c.id == id && c.revision > revision; });
}

}  // namespace

std::optional<std::size_t> index(std::string_view param) {
  for (std::size_t i = 0; i < TABLE.size(); ++i) {
    if (TABLE[i].param == param) return i;
  }
  return std::nullopt;
}

std::string ControlSet::current(std::string_view name, std::uint32_t revision) const {
  std::string id(name);
  for (const Renamed& r : renamed) {
    // `id` changes as the loop runs, so later entries see the new name. `revision` is the
    // parameter, which hides the member.
    if (r.old_id == id && r.revision > revision) id = r.new_id;
  }
  return id;
}

std::uint32_t ControlSet::since(std::string_view id) const {
  for (const Added& a : added) {
    if (a.id == id) return a.revision;
  }
  return 1;
}

bool ControlSet::retired_since(std::string_view id, std::uint32_t revision) const {
  return listed_after(retired, id, revision);
}

bool ControlSet::kind_changed_since(std::string_view id, std::uint32_t revision) const {
  return listed_after(kind_changed, id, revision);
}

}  // namespace zl58_panel::controls
