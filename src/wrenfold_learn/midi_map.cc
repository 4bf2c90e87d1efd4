/*
 * Binds MIDI controllers to rows of a table through one atomic byte per channel and controller,
 * and converts the bindings to and from JSON. Learning is a handshake over atomic words: arm
 * publishes a target with a new generation, incoming takes the target off and leaves the
 * controller in heard_, and poll assigns it if the generation still matches. Changes to the
 * bindings hold lock_, while incoming reads them without it. Saved text is checked entry by entry
 * in from_json before load puts it into the slots.
 */
#include "wrenfold_learn/midi_map.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/check.h"
#include "base/io/json.h"

namespace wrenfold_learn {
namespace {

// The low byte of armed_ and refused_ holds a value plus 1, so 0 can mean none; the generation
// sits above it.
constexpr std::uint32_t LOW = 0xffu;
// Tells a heard controller from the 0 that poll leaves behind, without relying on the values of
// the other fields.
constexpr std::uint64_t PRESENT = std::uint64_t{1} << 63;

// Saved texts are outside input: one value, nesting limited.
std::optional<nlohmann::json> parse_limited(std::string_view text) {
  auto value = base::json::parse(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// An unsigned JSON integer (not 1.0, not -1) within lo..hi.
std::optional<std::uint64_t> unsigned_in(const nlohmann::json& object, const char* key, std::uint64_t lo, std::uint64_t hi) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  const auto v = it->get<std::uint64_t>();
  // Checked at full width, before the caller narrows to 8 bits: a channel of 257 would otherwise
  // end up as channel 0.
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

constexpr std::string_view EMPTY_TEXT = R"({"version":1,"assignments":[]})";

}  // namespace

// The four-iterator form also compares lengths, so a longer table is unequal and nothing is read
// past the shorter one.
bool same_table(Table a, Table b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// Ids should be unique within a table: a binding to a later row with the same id would be saved
// under that id and come back on the first row.
std::optional<std::size_t> index(Table table, std::string_view id) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].id == id) return i;
  }
  return std::nullopt;
}

std::optional<std::string_view> reserved(unsigned number) {
  switch (number) {
    case 0:
    case 32:
      return "bank select";
    case 1:
      return "the modulation wheel";
    case 6:
    case 38:
      return "data entry";
    case 96:
    case 97:
      return "data increment and decrement";
    case 98:
    case 99:
    case 100:
    case 101:
      return "an RPN or NRPN number";
    case 120:
      return "all sound off";
    case 121:
      return "reset all controllers";
    case 122:
      return "local control";
    case 123:
      return "all notes off";
    case 124:
    case 125:
    case 126:
    case 127:
      return "a channel mode message";
    default:
      if (number >= 128) return "not a control change";
      return std::nullopt;
  }
}

std::string Cc::text() const { return fmt::format("CH {} \u00b7 CC {}", channel + 1, cc); }

bool Cc::learnable(unsigned channel, unsigned number) { return channel < 16 && number < 128 && !reserved(number); }

std::uint8_t seven(double fraction) {
  // fmax has to come first: it turns NaN into 0, while fmin would turn it into 1. A fraction of
  // 0.5 gives 63.5, which rounds to 64.
  const double x = std::fmin(std::fmax(fraction, 0.0), 1.0);  // NaN gives 0
  return static_cast<std::uint8_t>(std::round(x * 127.0));
}

// ---- saved text

std::string Saved::to_text(Table table) const {
  // dump throws when an id is not valid UTF-8; the whole text then falls back to the empty list.
  try {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Entry& e : assignments) {
      if (e.target >= table.size()) continue;
      nlohmann::ordered_json item;
      item["param"] = table[e.target].id;
      item["channel"] = static_cast<unsigned>(e.cc.channel) + 1;
      item["cc"] = static_cast<unsigned>(e.cc.cc);
      list.push_back(std::move(item));
    }
    nlohmann::ordered_json doc;
    doc["version"] = 1u;
    doc["assignments"] = std::move(list);
    return doc.dump();
  } catch (const nlohmann::json::exception&) {
    return std::string(EMPTY_TEXT);
  }
}

Saved Saved::from_json(const nlohmann::json& value, Table table) {
  Saved saved;
  if (!value.is_object()) return saved;
  const auto version = value.find("version");
  if (version == value.end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != 1) return saved;
  const auto list = value.find("assignments");
  if (list == value.end() || !list->is_array()) return saved;

  std::vector<bool> target_taken(table.size(), false);
  std::array<bool, MidiMap::SLOTS> slot_taken{};
  for (const nlohmann::json& item : *list) {
    if (!item.is_object()) continue;
    const auto param = item.find("param");
    if (param == item.end() || !param->is_string()) continue;
    const auto target = index(table, param->get_ref<const std::string&>());
    const auto channel = unsigned_in(item, "channel", 1, 16);
    const auto number = unsigned_in(item, "cc", 0, 127);
    if (!target || !channel || !number) continue;
    const Cc cc{static_cast<std::uint8_t>(*channel - 1), static_cast<std::uint8_t>(*number)};
    if (!Cc::learnable(cc.channel, cc.cc)) continue;
    // The first entry for a target or a controller wins.
    if (target_taken[*target] || slot_taken[cc.slot()]) continue;
    // Marked only once both are known to be free, so a skipped entry blocks nothing: if target 0
    // repeats with CC 10, a later entry may still bind CC 10 to target 1.
    target_taken[*target] = true;
    slot_taken[cc.slot()] = true;
    saved.assignments.push_back(Entry{*target, cc});
  }
  std::stable_sort(saved.assignments.begin(), saved.assignments.end(),
                   [](const Entry& a, const Entry& b) { return a.target < b.target; });
  return saved;
}

Saved Saved::from_text(std::string_view text, Table table) {
  const auto value = parse_limited(text);
  return value ? from_json(*value, table) : Saved{};
}

Persisted::Persisted(Saved live, Table table) : value_(Live{std::move(live), table}) {}

std::optional<Persisted> Persisted::parse(std::string_view text) {
  auto value = parse_limited(text);
  if (!value) return std::nullopt;
  // Only the syntax has been tested so far. Whether the value holds usable bindings is decided in
  // for_table, where the table is known.
  return Persisted(std::make_shared<const nlohmann::json>(std::move(*value)));
}

std::string Persisted::text() const {
  if (const Live* live = std::get_if<Live>(&value_)) return live->saved.to_text(live->table);
  return std::get<std::shared_ptr<const nlohmann::json>>(value_)->dump();
}

std::vector<Entry> Persisted::for_table(Table table) const {
  if (const Live* live = std::get_if<Live>(&value_)) {
    // Live entries name targets by row number, which means nothing in another table. A parsed
    // value still has the ids and can be matched to any table.
    return same_table(live->table, table) ? live->saved.assignments : std::vector<Entry>{};
  }
  return Saved::from_json(*std::get<std::shared_ptr<const nlohmann::json>>(value_), table).assignments;
}

void filter_state(plugin_framework::Fields& fields, Table table) {
  const auto it = fields.find("midi_map");
  const Saved saved = it == fields.end() ? Saved{} : Saved::from_text(it->second, table);
  fields["midi_map"] = saved.to_text(table);
}

// ---- the map

MidiMap::MidiMap(Table table) : table_(table) {
  // Target + 1 must fit in a byte: row 254 is stored as 255, and a row 255 would wrap to 0, which
  // means unbound.
  BASE_CHECK(table.size() <= 255, "MidiMap holds at most 255 targets");
}

Incoming MidiMap::incoming(unsigned channel, unsigned number) {
  if (!Cc::learnable(channel, number)) return {};
  std::uint32_t word = armed_.load();
  // The exchange fails when the editor arms or cancels in between. Two tries bound the work on the
  // audio thread; after that the message is looked up like any other.
  for (int attempt = 0; attempt < 2 && (word & LOW) != 0; ++attempt) {
    // On failure `word` is reloaded; a second try only while still armed.
    if (armed_.compare_exchange_strong(word, word & ~LOW)) {
      const std::uint64_t generation = word >> 8;
      const std::uint64_t target = (word & LOW) - 1;
      heard_.store(PRESENT | generation << 24 | target << 16 | std::uint64_t{channel} << 8 | number);
      return Incoming{Incoming::Kind::Heard, 0};
    }
  }
  const std::uint8_t byte = slots_[Cc{static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(number)}.slot()].load(std::memory_order_relaxed);
  if (byte == 0) return {};
  return Incoming{Incoming::Kind::Mapped, static_cast<std::size_t>(byte - 1)};
}

void MidiMap::refuse(unsigned number) {
  const std::uint32_t word = armed_.load();
  if ((word & LOW) == 0) return;
  // Clamped so that the number plus 1 stays in the low byte; 255 + 1 would spill into the
  // generation. Learning stays armed.
  refused_.store((word & ~LOW) | (std::min(number, 127u) + 1));
}

std::optional<std::size_t> MidiMap::target(Cc cc) const {
  const std::uint8_t byte = slots_[cc.slot()].load(std::memory_order_relaxed);
  if (byte == 0) return std::nullopt;
  return byte - 1;
}

std::vector<std::optional<Cc>> MidiMap::scan() const {
  std::vector<std::optional<Cc>> out(table_.size());
  for (std::size_t slot = 0; slot < SLOTS; ++slot) {
    const std::uint8_t byte = slots_[slot].load(std::memory_order_relaxed);
    if (byte >= 1 && byte <= table_.size()) out[byte - 1] = Cc::of_slot(slot);  // a later slot wins
  }
  return out;
}

// Runs without lock_, so a target that assign is moving may be missing or still show its old
// controller; saved takes the lock for a consistent list.
std::vector<std::optional<Cc>> MidiMap::assignments() const { return scan(); }

std::optional<Cc> MidiMap::assignment(std::size_t target) const {
  if (target >= table_.size()) return std::nullopt;
  std::optional<Cc> found;
  for (std::size_t slot = 0; slot < SLOTS; ++slot) {
    // No early exit: the last matching slot wins, as in scan.
    if (slots_[slot].load(std::memory_order_relaxed) == target + 1) found = Cc::of_slot(slot);
  }
  return found;
}

std::optional<Assigned> MidiMap::assign(std::size_t target, unsigned channel, unsigned number) {
  if (target >= table_.size() || !Cc::learnable(channel, number)) return std::nullopt;
  const auto mark = static_cast<std::uint8_t>(target + 1);
  const Cc cc{static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(number)};
  std::optional<std::size_t> had;
  std::uint8_t old = 0;
  {
    std::lock_guard guard(lock_);
    for (std::size_t slot = 0; slot < SLOTS; ++slot) {
      if (slots_[slot].load(std::memory_order_relaxed) == mark) {
        // Cleared before the new slot is set, so that a concurrent lookup does not find the target
        // under a second controller for longer than needed.
        slots_[slot].store(0, std::memory_order_relaxed);
        had = slot;
        break;
      }
    }
    old = slots_[cc.slot()].exchange(mark, std::memory_order_relaxed);
  }
  // If target 3 moves from CC 20 to CC 21, which target 5 held, then old is 6, displaced is 5 and
  // previous is CC 20. Binding the same controller again reports neither, because the loop has
  // already emptied its slot.
  Assigned result;
  result.target = target;
  result.cc = cc;
  if (old != 0 && old != mark) result.displaced = old - 1;
  if (had && *had != cc.slot()) result.previous = Cc::of_slot(*had);
  return result;
}

std::optional<Cc> MidiMap::remove(std::size_t target) {
  if (target + 1 > 255) return std::nullopt;
  const auto mark = static_cast<std::uint8_t>(target + 1);
  std::lock_guard guard(lock_);
  for (std::size_t slot = 0; slot < SLOTS; ++slot) {
    if (slots_[slot].load(std::memory_order_relaxed) == mark) {
      slots_[slot].store(0, std::memory_order_relaxed);
      return Cc::of_slot(slot);
    }
  }
  return std::nullopt;
}

void MidiMap::arm(std::size_t target) {
  if (target >= table_.size()) return;
  const std::uint32_t word = armed_.load();
  // From 0x0502 (generation 5, target 1), arming target 3 gives 0x0604. A controller taken between
  // the load and this store carries the old generation, so poll drops it.
  armed_.store((((word >> 8) + 1) << 8) | static_cast<std::uint32_t>(target + 1));
}

void MidiMap::cancel() {
  const std::uint32_t word = armed_.load();
  armed_.store(((word >> 8) + 1) << 8);
}

// Becomes none as soon as incoming takes a controller, even before poll has assigned it.
std::optional<std::size_t> MidiMap::armed() const {
  const std::uint32_t word = armed_.load();
  if ((word & LOW) == 0) return std::nullopt;
  return (word & LOW) - 1;
}

std::optional<Assigned> MidiMap::poll() {
  // Taking the word out means that a heard controller is assigned at most once.
  const std::uint64_t word = heard_.exchange(0);
  if ((word & PRESENT) == 0) return std::nullopt;
  // The mask also removes the PRESENT bit, which the shift has moved to bit 39.
  const std::uint64_t generation = (word >> 24) & 0xffffff;
  if (generation != armed_.load() >> 8) return std::nullopt;  // heard for an arming since replaced
  return assign((word >> 16) & 0xff, (word >> 8) & 0xff, word & 0xff);
}

std::optional<std::uint8_t> MidiMap::refused() const {
  const std::uint32_t word = refused_.load();
  // Reading does not clear the refusal; the next arm or cancel outdates it by changing the
  // generation.
  if ((word & LOW) == 0 || (word >> 8) != (armed_.load() >> 8)) return std::nullopt;
  return static_cast<std::uint8_t>((word & LOW) - 1);
}

Persisted MidiMap::saved() const {
  std::vector<std::optional<Cc>> all;
  {
    std::lock_guard guard(lock_);
    all = scan();
  }
  Saved saved;
  // Going through the targets in ascending order gives the sorted list that Saved promises.
  for (std::size_t target = 0; target < all.size(); ++target) {
    if (all[target]) saved.assignments.push_back(Entry{target, *all[target]});
  }
  return Persisted(std::move(saved), table_);
}

void MidiMap::load(std::span<const Entry> entries) {
  std::lock_guard guard(lock_);
  for (auto& slot : slots_) slot.store(0, std::memory_order_relaxed);
  // Entries are expected without repeated targets, as in Saved, because assign and remove clear
  // just the first slot they find for a target.
  for (const Entry& e : entries) {
    if (e.target < table_.size() && Cc::learnable(e.cc.channel, e.cc.cc)) {
      slots_[e.cc.slot()].store(static_cast<std::uint8_t>(e.target + 1), std::memory_order_relaxed);
    }
  }
}

}  // namespace wrenfold_learn
