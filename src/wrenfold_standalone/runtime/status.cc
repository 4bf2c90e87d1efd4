/*
 * Publishes the phase and error, and merges three kinds of device and MIDI trouble into one
 * warning line. The setters of InventoryWarnings only store or drop their own text; nothing is
 * visible until publish joins the texts into a snapshot. publish remembers what it wrote, and that
 * is how it tells its own warning from another's.
 */
#include "wrenfold_standalone/runtime/status.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace wrenfold_standalone::runtime {

void set_status(AppHandle& handle, Phase phase, std::optional<std::string> error) {
  auto published = handle.lock_published();
  published->phase = phase;
  published->error = std::move(error);
}

void InventoryWarnings::connections(std::span<const std::string> errors) {
  if (errors.empty()) {
    connections_.reset();
    return;
  }
  connections_ = fmt::format("{}", fmt::join(errors, " "));
}

void InventoryWarnings::unresponsive(std::span<const std::string> names) {
  if (names.empty()) {
    unresponsive_.reset();
  } else if (names.size() == 1) {
    unresponsive_ = fmt::format("{} isn't responding.", names[0]);
  } else {
    unresponsive_ = fmt::format("{} and {} aren't responding.", fmt::join(names.first(names.size() - 1), ", "),
                                names.back());
  }
}

void InventoryWarnings::inventory(std::size_t count, std::size_t previous) {
  // With no ports now and none before, an earlier text stays. The first count is kept too: after
  // (0, 3), a call with (0, 0) still says "previously 3".
  if (count > 0) {
    inventory_.reset();
  } else if (previous > 0 && !inventory_) {
    inventory_ = fmt::format("No MIDI inputs available (previously {}). Reconnect the controller or Refresh.", previous);
  }
}

void InventoryWarnings::publish(Snapshot& snapshot) {
  // A warning that differs from the last one written here is foreign. The stored texts survive, so
  // a later publish shows them once that warning is gone.
  if (snapshot.warning && snapshot.warning != published_) {
    published_.reset();  // someone else's warning stays in view
    return;
  }
  std::string joined;
  for (const auto* text : {&unresponsive_, &inventory_, &connections_}) {
    if (!*text) continue;
    if (!joined.empty()) joined += ' ';
    joined += **text;
  }
  // An empty result removes the earlier warning instead of leaving an empty line.
  published_ = joined.empty() ? std::nullopt : std::optional(joined);
  snapshot.warning = published_;
}

}  // namespace wrenfold_standalone::runtime
