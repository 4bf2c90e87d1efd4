/*
 * Runs MIDI learn for the editor and builds its text menus. Parameters and the two preset pads
 * share one numbering of targets, which links a place on the panel to its label, its note and its
 * row in the MIDI list. Learning arms either the map or the pads; poll picks up what was heard,
 * takes it from its former target and leaves a status line and a note for scene and list_scene to
 * show. An open menu keeps one item per row: press carries out the learning items itself and
 * returns the others as requests, some of which carry_out fulfils.
 */
#include "zl58_plugin/editor/learning.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/index.h"
#include "base/unicode.h"
#include "zl58_panel/core/controls.h"
#include "zl58_panel/core/presets.h"
#include "zl58_panel/strip.h"
#include "zl58_plugin/core/midi/expression.h"
#include "zl58_plugin/core/midi/learn.h"
#include "zl58_plugin/core/midi/mod_wheel.h"
#include "zl58_plugin/core/plugin_info.h"

namespace zl58_plugin::learning {
namespace {

using zl58_panel::Box;
using zl58_panel::Point;
using zl58_panel::fonts::Fonts;
using zl58_panel::learn::Menu;
using Kind = Item::Kind;
using midi::learn::LEARNABLE;
using midi::mod_wheel::Source;
using presets::pads::Binding;

// Selections are clamped to this, so a request past the end lands on the last row.
constexpr std::size_t LAST_ROW = ROW_COUNT - 1;

constexpr std::string_view PARAM_INSTRUCTION = "MOVE A CONTROLLER ON YOUR MIDI DEVICE";
constexpr std::string_view PAD_INSTRUCTION = "PRESS A PAD OR A KEY, OR PUSH A CONTROLLER UP";
// What learning never takes.
constexpr std::string_view NOT_LEARNED =
    "NOT LEARNED: CC 0 AND 32 (BANK), 1 (MODULATION WHEEL), 6, 38 AND 96-101 (DATA ENTRY, RPN, NRPN), 120-127 "
    "(CHANNEL MODE)";

// The strip controls' parameter ids, by strip control index.
constexpr std::array<std::string_view, 12> STRIP_IDS = {"poly",   "unison", "voices",    "entropy",
                                                        "spread", "inner",  "double",    "doubled",
                                                        "placement", "drive", "auto_gain", "level"};

// The two flags are marked and active. A heading is inactive, so pressing it leaves the menu open.
Entry heading(std::string text) { return Entry{Item::of(Kind::Heading), std::move(text), false, false}; }
// Inactive like a heading, but open_general does not enter it among the menu's headings.
Entry label_row(std::string text) { return Entry{Item::of(Kind::Label), std::move(text), false, false}; }
// Active and never marked, for rows that open something or act at once.
Entry row(Item item, std::string text) { return Entry{item, std::move(text), false, true}; }

// None for an id that cannot be learned, which is why open_menu does nothing on such a control.
std::optional<std::size_t> learnable_index(std::string_view id) { return wrenfold_learn::index(LEARNABLE, id); }

// The expression amount parameter of a route: pressure to modulation,
// pressure to cutoff, timbre to modulation, timbre to cutoff.
const plugin_framework::FloatParam* amount_param(const params::Zl58Params& params, std::size_t route) {
  // The order must agree with ROUTE_NAMES and route_scale, which use the same number: even routes
  // lead to modulation, odd ones to the cutoff.
  switch (route) {
    case 0: return &params.pressure_mod;
    case 1: return &params.pressure_filter;
    case 2: return &params.timbre_mod;
    case 3: return &params.timbre_filter;
    default: return nullptr;
  }
}

constexpr std::array<std::string_view, 4> ROUTE_NAMES = {"PRESSURE TO MODULATION", "PRESSURE TO CUTOFF",
                                                         "TIMBRE TO MODULATION", "TIMBRE TO CUTOFF"};

// The full travel of a route's amount: percent toward modulation, octaves
// toward the cutoff.
double route_scale(std::size_t route) { return route % 2 == 0 ? 100.0 : 4.0; }

// A route's amount for step k of -8..8.
double amount_value(std::size_t route, int step) { return step * route_scale(route) / 8; }

// Goes through the parameter's own formatting, so a row in the menu reads as the parameter itself
// would.
std::string value_text(const plugin_framework::FloatParam& param, double plain) {
  return param.normalized_to_string(param.preview_normalized(plain), true);
}

std::string_view calibration_name(std::uint32_t calibration) {
  switch (calibration) {
    case 1: return "MEASURED";
    case 2: return "MEASURED, PERFECT TUNING";
    default: return "DRAWN";
  }
}

}  // namespace

// The chosen row is marked but inactive, since pressing it again would change nothing.
Entry choice(Item item, std::string text, bool chosen) { return Entry{item, std::move(text), chosen, !chosen}; }

// Empty for a number that is no target, so callers can format the result without a check.
std::string_view label(std::size_t target) {
  if (target < LEARNABLE.size()) return LEARNABLE[target].label;
  if (target == pad_row(0)) return "PREVIOUS PRESET";
  if (target == pad_row(1)) return "NEXT PRESET";
  return {};
}

// None means a parameter or no target at all, so callers still have to check the range before they
// index LEARNABLE.
std::optional<std::size_t> pad_of(std::size_t target) {
  if (target == pad_row(0)) return 0;
  if (target == pad_row(1)) return 1;
  return std::nullopt;
}

// Goes by the parameter id, because the face and the strip number their controls in their own
// orders. None also covers an index past its table.
std::optional<std::size_t> learnable_at(std::optional<Place> place) {
  if (!place) return std::nullopt;
  switch (place->kind) {
    case Place::Kind::Face:
      if (place->index >= zl58_panel::controls::COUNT) return std::nullopt;
      return learnable_index(zl58_panel::controls::TABLE[place->index].param);
    case Place::Kind::Strip:
      if (place->index >= STRIP_IDS.size()) return std::nullopt;
      return learnable_index(STRIP_IDS[place->index]);
    case Place::Kind::Pad:
      if (place->index > 1) return std::nullopt;
      return pad_row(place->index);
  }
  return std::nullopt;
}

// The way back from learnable_at. The strip is searched first, so an id in both tables would give
// the strip's place.
std::optional<Place> place(std::size_t target) {
  if (const auto pad = pad_of(target)) return Place::pad(*pad);
  if (target >= LEARNABLE.size()) return std::nullopt;
  const std::string_view id = LEARNABLE[target].id;
  for (std::size_t i = 0; i < STRIP_IDS.size(); ++i) {
    if (STRIP_IDS[i] == id) return Place::strip(i);
  }
  if (const auto row = zl58_panel::controls::index(id)) return Place::face(*row);
  return std::nullopt;
}

// A face control is pointed at from above, in the current layout if that has the row and otherwise
// in the standard table. Strip controls and pads take the face's height as y and only their x from
// the control.
Point note_point(Place place, const zl58_panel::arrangement::Arrangement* layout) {
  const double height = layout != nullptr ? layout->height : STANDARD_FACE_HEIGHT;
  switch (place.kind) {
    case Place::Kind::Face: {
      // The row indexes two tables, so an index that is too large is brought down to the last
      // control.
      const std::size_t row = std::min(place.index, zl58_panel::controls::COUNT - 1);
      const bool laid_out = layout != nullptr && row < layout->controls.size();
      return zl58_panel::learn::above(laid_out ? layout->controls[row] : zl58_panel::controls::TABLE[row]);
    }
    case Place::Kind::Strip: {
      // STRIP_IDS has 12 entries, so 11 is the last index that may be cast.
      const auto control = static_cast<zl58_panel::strip::StripControl>(std::min<std::size_t>(place.index, 11));
      const Box span = zl58_panel::strip::span(zl58_panel::strip::Layout::standard(), control);
      return {(span.left + span.right) / 2, height};
    }
    case Place::Kind::Pad: {
      using zl58_panel::presets::BarTarget;
      const BarTarget button = place.index == 0 ? BarTarget::PREVIOUS : BarTarget::NEXT;
      return {zl58_panel::presets::bar_centre(button).x, height};
    }
  }
  return {0, height};
}

// ---- the record

Learning::Learning()
    : Learning(std::make_shared<presets::pads::Pads>(), std::make_shared<std::atomic<std::uint8_t>>(1)) {}

// The pads and the wheel's source are shared with the caller, so both sides see one state. A
// caller can pass its own clock to decide when a note expires.
Learning::Learning(std::shared_ptr<presets::pads::Pads> pads_in,
                   std::shared_ptr<std::atomic<std::uint8_t>> wheel_source_in, Clock clock)
    : pads(std::move(pads_in)), wheel_source(std::move(wheel_source_in)), clock_(std::move(clock)) {
  // A steady clock does not jump when the system time is set, so a note lasts its intended span.
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

Box Learning::panel_bounds() const {
  return {0, 0, 3002, layout ? layout->height : STANDARD_FACE_HEIGHT};
}

// An armed learn needs the keys even with no menu open, because Escape must be able to cancel it.
bool Learning::holds_keys(const MidiMap& map) const { return menu_open() || armed(map).has_value(); }

// ---- menus

void Learning::open_menu(const Fonts& fonts, const MidiMap& map, std::optional<Place> at, double x, double y,
                         double size) {
  // On a place that cannot be learned nothing changes; a menu already open stays.
  const auto target = learnable_at(at);
  if (!target) return;
  const std::size_t t = *target;
  const bool pad = pad_of(t).has_value();
  const std::optional<std::string> assignment = input(map, t);
  Menu menu;
  menu.size = size;
  menu.title =
      fmt::format("{} · {}", label(t), assignment ? *assignment : (pad ? "NO PAD" : "NO MIDI CONTROLLER"));
  // Compares an optional with a number, so it is false when nothing is armed and true only if this
  // very target is waiting.
  const bool learning = armed(map) == t;
  std::vector<Item> items;
  // Rows and items are added in pairs, because press uses the row number as the index into both.
  menu.rows.push_back({learning ? "CANCEL MIDI LEARN" : "MIDI LEARN", true});
  items.push_back(Item::of(learning ? Kind::CancelLearn : Kind::Learn));
  menu.rows.push_back({"REMOVE MIDI ASSIGNMENT", assignment.has_value()});
  items.push_back(Item::of(Kind::Remove));
  menu.rows.push_back({"MIDI ASSIGNMENTS…", true});
  items.push_back(Item::of(Kind::Assignments));
  // Placed once all rows are in, as the menu's extent depends on them. The target is kept for
  // press.
  open = Open{t, menu.placed(fonts, panel_bounds(), {x, y}), std::move(items)};
  asks_keys = true;
}

// The menu is taken out at the start, so each return that does not put it back closes it. A press
// beside the rows closes it, an inactive row puts it back, and an active row runs its item or
// returns it as a Request. The empty result for no open menu differs from Done, so a caller can
// tell that the press was not used.
Pressed Learning::press(const Fonts& fonts, MidiMap& map, double x, double y) {
  if (!open) return {};
  Open taken = std::move(*open);
  // A moved-from optional still holds a value, so the reset is what closes the menu.
  open.reset();
  const Pressed done{Pressed::Kind::Done, {}, std::nullopt};
  const zl58_panel::learn::Hit hit = taken.menu.hit(fonts, {x, y});
  if (hit.kind != zl58_panel::learn::Hit::Kind::Row) return done;
  const std::size_t i = hit.row;
  // Headings, labels and the choice already in force end here, and the menu stays up.
  if (i >= taken.menu.rows.size() || !taken.menu.rows[i].active) {
    open = std::move(taken);
    return done;
  }
  if (i >= taken.items.size()) return done;
  const Item item = taken.items[i];
  switch (item.kind) {
    case Kind::Learn:
      // Menus made by open_general have no target.
      if (taken.target) learn(map, *taken.target);
      return done;
    case Kind::Remove:
      if (taken.target) remove(map, *taken.target);
      return done;
    case Kind::CancelLearn:
      cancel(map);
      return done;
    case Kind::Heading:
    case Kind::Label:
      return done;
    default:
      // The assignments request carries the target, so that the list can open on that row.
      return Pressed{Pressed::Kind::Request, item, item.kind == Kind::Assignments ? taken.target : std::nullopt};
  }
}

void Learning::hover(const Fonts& fonts, double x, double y) {
  if (!open) return;
  const zl58_panel::learn::Hit hit = open->menu.hit(fonts, {x, y});
  // Away from the rows the hover is cleared, so no row stays lit behind the pointer.
  open->menu.hover = hit.kind == zl58_panel::learn::Hit::Kind::Row ? std::optional(hit.row) : std::nullopt;
}

void Learning::open_general(const Fonts& fonts, std::string title, const std::vector<Entry>& entries, Point wanted,
                            double size, bool from_bottom_right) {
  Menu menu;
  menu.size = size;
  menu.title = std::move(title);
  std::vector<Item> items;
  items.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Headings and marks are kept as row numbers, so they are collected under the same index as
    // the rows.
    const Entry& entry = entries[i];
    menu.rows.push_back({entry.text, entry.active});
    if (entry.item.kind == Kind::Heading) menu.headings.push_back(i);
    if (entry.marked) menu.marked.push_back(i);
    items.push_back(entry.item);
  }
  if (from_bottom_right) {
    // Turns a wanted bottom right corner into the top left one: an extent of 300 by 200 wanted at
    // (1000, 900) starts at (700, 700).
    const zl58_panel::Size extent = menu.extent(fonts);
    wanted = {wanted.x - extent.width, wanted.y - extent.height};
  }
  open = Open{std::nullopt, menu.placed(fonts, panel_bounds(), wanted), std::move(items)};
  asks_keys = true;
}

void Learning::open_list(const Fonts& fonts, std::string title, const std::vector<Entry>& entries, double x,
                         double y, double size) {
  // The point is the menu's bottom right corner, so the menu grows up and to the left as rows are
  // added.
  open_general(fonts, std::move(title), entries, {x, y}, size, true);
}

// ---- the settings menu and its submenus

void Learning::open_settings_menu(const Fonts& fonts, const SettingsShown& shown, double x, double y, double size) {
  std::vector<Entry> e;
  e.push_back(heading("QUALITY'S INDICATOR"));
  e.push_back(choice(Item::of(Kind::ShowIndicator), "SHOWN", shown.indicator_shown));
  e.push_back(choice(Item::of(Kind::HideIndicator), "HIDDEN", !shown.indicator_shown));
  e.push_back(heading("LETTERING"));
  constexpr std::array<std::string_view, 4> LETTERINGS = {"STANDARD", "LARGE", "LARGER", "LARGEST"};
  for (std::size_t i = 0; i < LETTERINGS.size(); ++i) {
    // The index is the setting's value, so the names must keep the order of the values.
    e.push_back(choice(Item::with_wide(Kind::SetLettering, i), std::string(LETTERINGS[i]), shown.lettering == i));
  }
  e.push_back(heading("LOOK"));
  e.push_back(row(Item::of(Kind::Look), fmt::format("{}…", shown.look_name)));
  e.push_back(heading("CALIBRATION"));
  e.push_back(row(Item::of(Kind::Calibration), fmt::format("{}…", calibration_name(shown.calibration))));
  e.push_back(heading("LFO RANGE"));
  // Any number but 1 counts as drawn, so one of the two rows is marked whatever is stored.
  e.push_back(choice(Item::of(Kind::LfoDrawn), "DRAWN", shown.lfo_range != 1));
  e.push_back(choice(Item::of(Kind::LfoReference), "REFERENCE", shown.lfo_range == 1));
  e.push_back(heading("MOD WHEEL SOURCE"));
  e.push_back(row(Item::of(Kind::WheelSource), fmt::format("{}…", Source::of_code(shown.wheel_source).text())));
  e.push_back(row(Item::of(Kind::Mpe), "MPE…"));
  e.push_back(heading("WINDOW"));
  e.push_back(row(Item::of(Kind::Size), "SIZE…"));
  e.push_back(row(Item::of(Kind::Scrolling), "KNOB SCROLLING…"));
  if (shown.standalone) {
    e.push_back(heading("STANDALONE"));
    if (shown.warning) e.push_back(label_row(*shown.warning));
    e.push_back(row(Item::of(Kind::AudioMidi), "AUDIO & MIDI…"));
  }
  // An optional flag: absent leaves the section out, while present and false shows it with OFF
  // marked. The test asks whether it is there, not whether it is on.
  if (shown.agents) {
    e.push_back(heading("AGENTS"));
    e.push_back(choice(Item::with_byte(Kind::SetAgents, 1), "ALLOW", *shown.agents));
    e.push_back(choice(Item::with_byte(Kind::SetAgents, 0), "OFF", !*shown.agents));
  }
  e.push_back(heading("ABOUT"));
  e.push_back(row(Item::of(Kind::CheckForUpdates), "CHECK FOR UPDATES"));
  e.push_back(row(Item::of(Kind::ReleasesPage), "RELEASES PAGE"));
  e.push_back(label_row(fmt::format("VERSION {}", VERSION)));
  open_list(fonts, "SETTINGS", e, x, y, size);
}

void Learning::open_quality_menu(const Fonts& fonts, bool shown, double x, double y, double size) {
  // Nothing is marked here; of show and hide, the one that would change something is active. The
  // third row is only a statement and cannot be pressed.
  const std::vector<Entry> e = {
      Entry{Item::of(Kind::ShowIndicator), "SHOW ITS INDICATOR", false, !shown},
      Entry{Item::of(Kind::HideIndicator), "HIDE ITS INDICATOR", false, shown},
      Entry{Item::of(Kind::Learn), "NOT LEARNED BY MIDI LEARN", false, false},
      row(Item::of(Kind::Assignments), "MIDI ASSIGNMENTS…"),
  };
  open_general(fonts, "QUALITY: SET PER PLUGIN INSTANCE", e, {x, y}, size, false);
}

void Learning::open_mpe_menu(const Fonts& fonts, const params::Zl58Params& params, double x, double y, double size) {
  // Read through the same conversion that carry_out applies to a pressed row, so the marked row is
  // the mode that the number is taken for.
  const auto mode = static_cast<std::uint8_t>(midi::expression::mpe_mode(static_cast<std::uint8_t>(params.mpe_mode())));
  const auto rest =
      static_cast<std::uint8_t>(midi::expression::timbre_rest(static_cast<std::uint8_t>(params.timbre_rest())));
  std::vector<Entry> e;
  e.push_back(heading("MPE INPUT"));
  constexpr std::array<std::string_view, 3> MODES = {"AUTO", "LOWER ZONE", "OFF"};
  // The index is the byte that carry_out turns into a mode, so the names must stand in the order
  // of the modes.
  for (std::uint8_t i = 0; i < MODES.size(); ++i) {
    e.push_back(choice(Item::with_byte(Kind::SetMpeInput, i), std::string(MODES[i]), mode == i));
  }
  e.push_back(heading("TIMBRE REST"));
  constexpr std::array<std::string_view, 3> RESTS = {"CENTERED ON 64", "FROM 0", "FROM THE NOTE'S START"};
  for (std::uint8_t i = 0; i < RESTS.size(); ++i) {
    e.push_back(choice(Item::with_byte(Kind::SetTimbreRest, i), std::string(RESTS[i]), rest == i));
  }
  e.push_back(heading("EXPRESSION AMOUNTS"));
  for (std::size_t route = 0; route < ROUTE_NAMES.size(); ++route) {
    // Cannot be null here: the loop runs over the four routes that amount_param knows.
    const plugin_framework::FloatParam& param = *amount_param(params, route);
    e.push_back(row(Item::with_wide(Kind::MpeAmounts, route),
                    fmt::format("{}: {}…", ROUTE_NAMES[route], param.normalized_to_string(param.normalized(), true))));
  }
  open_list(fonts, "MPE", e, x, y, size);
}

void Learning::open_mpe_amount(const Fonts& fonts, const params::Zl58Params& params, std::size_t route, double x,
                               double y, double size) {
  const plugin_framework::FloatParam* param = amount_param(params, route);
  // An unknown route opens nothing and leaves an open menu alone.
  if (param == nullptr) return;
  std::vector<Entry> e;
  // Seventeen rows with 0 in the middle. Step 4 on route 0 is 4 * 100 / 8 = 50 percent, and on
  // route 1 it is 4 * 4 / 8 = 2 octaves.
  for (int k = -8; k <= 8; ++k) {
    const double value = amount_value(route, k);
    // Allows for rounding in the stored value; the tolerance is far below the finest step, 0.5
    // octaves. An amount between two steps marks no row.
    const bool chosen = std::fabs(static_cast<double>(param->value()) - value) < 0.00001;
    e.push_back(choice(Item::set_mpe_amount(route, static_cast<std::int8_t>(k)), value_text(*param, value), chosen));
  }
  open_list(fonts, std::string(ROUTE_NAMES[route]), e, x, y, size);
}

void Learning::open_calibration_menu(const Fonts& fonts, std::uint32_t calibration, std::uint32_t law, double x,
                                     double y, double size) {
  // Two separate settings share this menu, so a calibration and a law can be marked together. A
  // law other than 1 counts as even.
  const std::vector<Entry> e = {
      choice(Item::of(Kind::CalibrationDrawn), "DRAWN", calibration == 0),
      choice(Item::of(Kind::CalibrationMeasured), "MEASURED", calibration == 1),
      choice(Item::of(Kind::CalibrationTuned), "MEASURED, PERFECT TUNING", calibration == 2),
      heading("VCO FREQUENCY"),
      choice(Item::of(Kind::LawEven), "EVEN", law != 1),
      choice(Item::of(Kind::LawAnalog), "ANALOG", law == 1),
  };
  open_list(fonts, "CALIBRATION", e, x, y, size);
}

void Learning::open_look_menu(const Fonts& fonts, const std::vector<LookChoice>& looks, std::size_t chosen,
                              double x, double y, double size) {
  // At most 254 packs: a look's index is one byte, 0 the built-in look.
  const std::size_t packs = std::min<std::size_t>(looks.size(), 254);
  // A choice past the listed packs marks the last of them, or the built-in look when there are
  // none.
  const std::size_t marked = std::min(chosen, packs);
  std::vector<Entry> e;
  e.push_back(choice(Item::with_byte(Kind::ChooseLook, 0), "WORN", marked == 0));
  for (std::size_t i = 0; i < packs; ++i) {
    const LookChoice& look = looks[i];
    const bool is_chosen = marked == i + 1;
    // A pack that cannot be used stays listed but inactive, and is still marked if it is the
    // chosen one.
    e.push_back(Entry{Item::with_byte(Kind::ChooseLook, static_cast<std::uint8_t>(i + 1)),
                      look.usable ? look.name : fmt::format("{} (CANNOT BE USED)", look.name), is_chosen,
                      look.usable && !is_chosen});
  }
  e.push_back(row(Item::of(Kind::SkinsFolder), "OPEN SKINS FOLDER…"));
  open_list(fonts, "LOOK", e, x, y, size);
}

void Learning::open_size_menu(const Fonts& fonts, const std::vector<SizeChoice>& sizes, std::uint32_t current,
                              double x, double y, double size) {
  std::vector<Entry> e;
  for (const SizeChoice& s : sizes) {
    const bool is_current = s.width == current;
    // A width that does not fit is listed but cannot be pressed; the current one is marked and
    // inactive too.
    e.push_back(Entry{Item::set_width(s.width), s.text, is_current, s.fits && !is_current});
  }
  open_list(fonts, "SIZE", e, x, y, size);
}

void Learning::open_scroll_menu(const Fonts& fonts, bool reversed, double x, double y, double size) {
  const std::vector<Entry> e = {
      choice(Item::with_byte(Kind::SetScrolling, 0), "STANDARD", !reversed),
      choice(Item::with_byte(Kind::SetScrolling, 1), "REVERSED", reversed),
  };
  open_list(fonts, "KNOB SCROLLING", e, x, y, size);
}

void Learning::open_wheel_menu(const Fonts& fonts, std::uint8_t code, double x, double y, double size) {
  const Source source = Source::of_code(code);
  std::vector<Entry> e;
  // Stays false when the source is none of the seven listed, and then OTHER… carries the mark
  // instead.
  bool named = false;
  for (const Source s : {Source::controller(1), Source::controller(2), Source::controller(4), Source::controller(11),
                         Source::controller(74), Source::channel_aftertouch(), Source::poly_aftertouch()}) {
    named = named || s == source;
    e.push_back(choice(Item::with_byte(Kind::SetWheelSource, s.code()), s.text(), s == source));
  }
  // OTHER… stays pressable when chosen: it opens the ranges, not a value.
  e.push_back(Entry{Item::of(Kind::WheelRanges), "OTHER…", !named, true});
  open_list(fonts, "MOD WHEEL SOURCE", e, x, y, size);
}

void Learning::open_wheel_ranges(const Fonts& fonts, std::uint8_t code, double x, double y, double size) {
  const Source source = Source::of_code(code);
  // Aftertouch is no controller, so no range is marked for it.
  const bool controller = source.kind() == Source::Kind::Controller;
  std::vector<Entry> e;
  // Eight ranges, starting at 0, 16 and so on up to 112. Source CC 74 gives 74 / 16 = 4, as does
  // 64 / 16, so CC 64–79 is marked.
  for (unsigned first = 0; first < 128; first += 16) {
    // Every range stays pressable, the marked one too: it opens its list.
    e.push_back(Entry{Item::with_byte(Kind::WheelRange, static_cast<std::uint8_t>(first)),
                      fmt::format("CC {}–{}", first, first + 15), controller && source.number() / 16 == first / 16,
                      true});
  }
  open_list(fonts, "OTHER CONTROLLERS", e, x, y, size);
}

void Learning::open_wheel_range(const Fonts& fonts, std::uint8_t first, std::uint8_t code, double x, double y,
                                double size) {
  const Source source = Source::of_code(code);
  // Keeps the sixteen numbers within 127, the last controller of MIDI.
  const unsigned lo = std::min<unsigned>(first, 112);
  std::vector<Entry> e;
  for (unsigned n = lo; n < lo + 16; ++n) {
    const auto refused = Source::refused(n);
    // CC 1 is tested first, so it shows its name rather than a reason for refusal.
    std::string text = n == 1 ? std::string("CC 1 · MODULATION WHEEL")
                       : refused ? fmt::format("CC {} · {}", n, base::unicode::to_upper(*refused))
                                 : fmt::format("CC {}", n);
    const bool chosen = source.kind() == Source::Kind::Controller && source.number() == n;
    // The controller number itself is the byte that of_code reads back. A refused controller stays
    // in the list with its reason but is inactive.
    e.push_back(Entry{Item::with_byte(Kind::SetWheelSource, static_cast<std::uint8_t>(n)), std::move(text), chosen,
                      !chosen && !refused});
  }
  open_list(fonts, fmt::format("CC {}–{}", lo, lo + 15), e, x, y, size);
}

// ---- the learn flow

std::optional<std::size_t> Learning::armed(const MidiMap& map) const {
  // learn cancels one side when it arms the other, so the order of these two questions does not
  // decide between rivals.
  if (const auto target = map.armed()) return target;
  const std::uint32_t pad = pads->armed();
  // The pads count from 1, and 0 means that none is armed: 1 is the previous preset's pad and 2
  // the next one's.
  if (pad == 1 || pad == 2) return pad_row(pad - 1);
  return std::nullopt;
}

void Learning::say(std::string text, zl58_panel::presets::Tone tone) {
  status = std::move(text);
  status_tone = tone;
}

void Learning::learn(MidiMap& map, std::size_t target) {
  if (target >= ROW_COUNT) return;
  // Remembered so that poll can drop a binding that no longer belongs to a running learn.
  pad_learn_ = pad_of(target);
  // Only one side may listen, or a single controller move could be taken both as a pad and as a
  // parameter's input.
  if (pad_learn_) {
    map.cancel();
    pads->arm(*pad_learn_);  // clears the heard word first
  } else {
    pads->cancel();
    map.arm(target);
  }
  // Without this the note on an earlier result could come back once this learn is cancelled.
  said_note.reset();
  selected = target;
  const std::string_view instruction = pad_of(target) ? PAD_INSTRUCTION : PARAM_INSTRUCTION;
  say(fmt::format("{}: {}.", label(target), instruction), zl58_panel::presets::Tone::GOOD);
  asks_keys = true;
}

void Learning::cancel(MidiMap& map) {
  // Read before the cancelling, after which nothing would be left to name. With nothing armed the
  // status line stays as it was.
  const std::optional<std::size_t> target = armed(map);
  if (target) say(fmt::format("{}: MIDI LEARN CANCELLED.", label(*target)), zl58_panel::presets::Tone::PLAIN);
  map.cancel();
  pads->cancel();
  pad_learn_.reset();
}

// With nothing to remove it returns without a word, so the status never reports a removal that did
// not happen.
void Learning::remove(MidiMap& map, std::size_t target) {
  std::string removed;
  if (const auto pad = pad_of(target)) {
    const auto binding = pads->remove(*pad);
    if (!binding) return;
    // Raised here and in poll wherever a pad's binding changes.
    pad_changed[*pad] = true;
    removed = binding->text();
  } else {
    if (target >= LEARNABLE.size()) return;
    const auto cc = map.remove(target);
    if (!cc) return;
    removed = cc->text();
  }
  const std::string line = fmt::format("{}: {} REMOVED", label(target), removed);
  say(line + ".", zl58_panel::presets::Tone::PLAIN);
  said_note = Said{{{line, zl58_panel::learn::Tone::Plain}}, target, now()};
}

// None both for a target without an input and for a number that is no target.
std::optional<std::string> Learning::input(const MidiMap& map, std::size_t target) const {
  if (const auto pad = pad_of(target)) {
    const auto binding = pads->binding(*pad);
    if (!binding) return std::nullopt;
    return binding->text();
  }
  if (target >= LEARNABLE.size()) return std::nullopt;
  const auto cc = map.assignment(target);
  if (!cc) return std::nullopt;
  return cc->text();
}

// Takes at most one result from each side per call. An input drives one target, so a new
// assignment is taken away from its former holder, and the message names who lost it. The map has
// already assigned when it reports; a pad's binding is assigned here.
void Learning::poll(MidiMap& map) {
  // The map checks the arming generation and assigns.
  if (const auto assigned = map.poll()) {
    std::optional<std::size_t> taken_from = assigned->displaced;
    const Binding as_pad{Binding::Kind::CONTROLLER, assigned->cc.channel, assigned->cc.cc};
    // The pads keep their own bindings, so the same channel and number is looked up there too. A
    // controller bound to NEXT PRESET and now learned for a parameter leaves that pad empty.
    if (const auto pad = pads->target(as_pad)) {
      pads->remove(*pad);
      pad_changed[*pad] = true;
      taken_from = pad_row(*pad);
    }
    // Owns the text, because said takes only a view of it.
    std::optional<std::string> previous;
    if (assigned->previous) previous = assigned->previous->text();
    said(assigned->target, assigned->cc.text(), taken_from, previous);
  }

  const auto heard = pads->poll();
  // Drops a binding heard for another pad or after a cancel, when pad_learn_ is empty and so
  // equals no pad.
  if (!heard || pad_learn_ != heard->first) return;
  // Cleared before the assignment, so the learn is over even if assign gives nothing back.
  pad_learn_.reset();
  const auto [pad, binding] = *heard;
  const auto done = pads->assign(pad, binding);
  if (!done) return;
  pad_changed[pad] = true;
  std::optional<std::size_t> taken_from;
  // The other pad held this binding and has lost it, so both pads count as changed.
  if (done->moved) {
    pad_changed[done->other] = true;
    taken_from = pad_row(done->other);
  }
  if (binding.kind == Binding::Kind::CONTROLLER) {
    // A controller drives either a pad or a parameter.
    if (const auto target = map.target(wrenfold_learn::Cc{binding.channel, binding.number})) {
      map.remove(*target);
      // The message has room for one former holder, and a pad found above comes first.
      if (!taken_from) taken_from = *target;
    }
  }
  std::optional<std::string> previous;
  if (done->replaced) previous = done->replaced->text();
  said(pad_row(pad), binding.text(), taken_from, previous);
}

void Learning::said(std::size_t target, std::string_view new_text, std::optional<std::size_t> taken_from,
                    std::optional<std::string_view> previous) {
  using zl58_panel::learn::Line;
  using LineTone = zl58_panel::learn::Tone;
  // The same lines serve twice: one below the other in the note, and joined by commas in the
  // status.
  std::vector<Line> lines;
  lines.push_back({fmt::format("{}: {}", label(target), new_text), LineTone::Title});
  if (taken_from) lines.push_back({fmt::format("TAKEN FROM {}, WHICH HAS NONE NOW", label(*taken_from)), LineTone::Plain});
  if (previous) lines.push_back({fmt::format("IN PLACE OF {}", *previous), LineTone::Hint});
  std::string joined;
  for (const Line& line : lines) joined += (joined.empty() ? "" : ", ") + line.text;
  say(joined + ".", zl58_panel::presets::Tone::GOOD);
  // The lines are moved away last, after the status has been built from them. The time starts the
  // note's life, which scene ends.
  said_note = Said{std::move(lines), target, now()};
}

std::string Learning::why_refused(unsigned controller) const {
  // Relaxed is enough, as the byte stands alone and no other data depends on it.
  const std::uint8_t code = wheel_source->load(std::memory_order_relaxed);
  const Source source = Source::of_code(code);
  // Comes before the fixed reasons, because this refusal follows from a setting the user can
  // change.
  if (source.kind() == Source::Kind::Controller && source.number() == controller) return "THE MOD WHEEL'S SOURCE";
  return base::unicode::to_upper(wrenfold_learn::reserved(controller).value_or("reserved"));
}

std::optional<std::string> Learning::refused_line(const MidiMap& map) const {
  // While a pad is armed the map is not, so this line shows only for a parameter's learn.
  if (!map.armed()) return std::nullopt;
  const auto refused = map.refused();
  if (!refused) return std::nullopt;
  return fmt::format("CC {} IS {}: NOT LEARNED. MOVE ANOTHER CONTROLLER.", *refused, why_refused(*refused));
}

Scene Learning::scene(const MidiMap& map, double size) {
  using zl58_panel::learn::Line;
  using LineTone = zl58_panel::learn::Tone;
  // The age is checked whenever a scene is made, so no timer is needed, but the method cannot be
  // const.
  if (said_note && now() - said_note->at > SAID_FOR) said_note.reset();
  Scene out;
  // A running learn goes before the note on the last result.
  if (const auto target = armed(map)) {
    if (const auto at = place(*target)) {
      // A pad gets neither ring nor strip mark; its note alone points to it.
      if (at->kind == Place::Kind::Face) out.ring = at->index;
      if (at->kind == Place::Kind::Strip) out.strip_mark = at->index;
      std::vector<Line> lines;
      lines.push_back({fmt::format("MIDI LEARN: {}", label(*target)), LineTone::Title});
      lines.push_back({fmt::format("{} · ESC OR CANCEL STOPS", pad_of(*target) ? PAD_INSTRUCTION : PARAM_INSTRUCTION),
                       LineTone::Plain});
      // A refusal replaces the general hint, so the note keeps to three lines.
      if (auto refused = refused_line(map)) {
        lines.push_back({std::move(*refused), LineTone::Warning});
      } else {
        lines.push_back({std::string(NOT_LEARNED), LineTone::Hint});
      }
      out.note = zl58_panel::learn::Note{note_point(*at, layout.get()), size, std::move(lines)};
    }
  } else if (said_note) {
    if (const auto at = place(said_note->target)) {
      out.note = zl58_panel::learn::Note{note_point(*at, layout.get()), size, said_note->lines};
    }
  }
  if (open) out.menu = open->menu;
  return out;
}

zl58_panel::presets::MidiList Learning::list_scene(const MidiMap& map) {
  selected = std::min(selected, LAST_ROW);
  const std::optional<std::size_t> learning = armed(map);
  zl58_panel::presets::MidiList list;
  list.rows.reserve(ROW_COUNT);
  // Rows follow the target numbers, so a pressed row can go back to list_press as it is.
  for (std::size_t t = 0; t < ROW_COUNT; ++t) {
    list.rows.push_back({std::string(label(t)), input(map, t).value_or(""), learning == t});
  }
  list.selected = selected;
  list.scroll = first_row;
  list.keys = "UP, DOWN: CHOOSE · ENTER: LEARN · DELETE: REMOVE · ESC: CANCEL";
  list.note = NOT_LEARNED;
  // Covers the status without overwriting it, so the former line returns when the refusal is gone.
  if (auto refused = refused_line(map)) {
    list.status = std::move(*refused);
    list.tone = zl58_panel::presets::Tone::BAD;
  } else {
    list.status = status;
    list.tone = status_tone;
  }
  return list;
}

bool Learning::list_key(const platform::window::KeyEvent& event, MidiMap& map, bool& close) {
  using platform::window::Modifier;
  using platform::window::NamedKey;
  // Releases are kept, so the host does not see the end of a key whose press the list used.
  if (event.state == platform::window::KeyState::Up) return true;
  // Alt is not among these, so text typed with it still reaches the search below.
  if (event.modifiers.contains(Modifier::Control) || event.modifiers.contains(Modifier::Meta)) return false;
  const platform::window::Key& key = event.key;
  const std::size_t v = shown_rows();
  const std::size_t at = std::min(selected, LAST_ROW);
  if (key.is(NamedKey::ArrowUp)) {
    // The row is unsigned, so a step up from 0 has to be caught or it would wrap to a huge number.
    choose(at == 0 ? 0 : at - 1);
  } else if (key.is(NamedKey::ArrowDown)) {
    // Needs no check at the end, because choose clamps.
    choose(at + 1);
  } else if (key.is(NamedKey::PageUp)) {
    // With 5 rows shown, row 12 goes to 7 and row 3 goes to 0.
    choose(at > v ? at - v : 0);
  } else if (key.is(NamedKey::PageDown)) {
    choose(at + v);
  } else if (key.is(NamedKey::Home)) {
    choose(0);
  } else if (key.is(NamedKey::End)) {
    choose(LAST_ROW);
  } else if (key.is(NamedKey::Enter)) {
    // Enter on the waiting row stops its learn; on another row it starts one there in place of any
    // that was armed.
    if (armed(map) == at) {
      cancel(map);
    } else {
      learn(map, at);
    }
  } else if (key.is(NamedKey::Backspace) || key.is(NamedKey::Delete)) {
    remove(map, at);
  } else if (key.is(NamedKey::Escape)) {
    // A first Escape ends the learn; with nothing armed it asks the caller to close. close is
    // never set to false here, so the caller must do that beforehand.
    if (map.armed() || pads->armed() != 0) {
      cancel(map);
    } else {
      close = true;
    }
  } else if (key.is_character()) {
    // The typed text as a prefix of the labels, from the row after the
    // selection round to the selection itself.
    const std::string typed = base::unicode::to_upper(key.text);
    // From row 2 of 5 the order is 3, 4, 0, 1, 2, so typing the same letter again walks through
    // the matches.
    for (std::size_t i = 1; i <= ROW_COUNT; ++i) {
      const std::size_t row = (at + i) % ROW_COUNT;
      if (base::unicode::to_upper(label(row)).starts_with(typed)) {
        choose(row);
        break;
      }
    }
  } else {
    return false;
  }
  return true;
}

void Learning::list_press(MidiMap& map, std::size_t row, std::uint8_t action) {
  // Choosing first clamps the row, and the actions then use selected instead of the number passed
  // in. An unknown action only selects.
  choose(row);
  switch (action) {
    case 0: learn(map, selected); break;
    case 1: cancel(map); break;
    case 2: remove(map, selected); break;
    default: break;
  }
}

void Learning::show_list(std::optional<std::size_t> target) {
  list_shown = true;
  // Without a target the former selection stays.
  if (target) choose(*target);
}

// Scrolls no further than needed to show the row: with 5 rows shown from row 0, choosing row 7
// gives 7 - 5 + 1 = 3, so rows 3 to 7 are seen.
void Learning::choose(std::size_t row) {
  selected = std::min(row, LAST_ROW);
  const std::size_t v = shown_rows();
  if (selected < first_row) {
    first_row = selected;
  } else if (selected >= first_row + v) {
    first_row = selected - v + 1;
  }
}

void Learning::set_visible_rows(std::size_t rows) {
  // At least one, because choose counts back from the selection by this number and 0 would put the
  // first row past it.
  visible_rows = std::max<std::size_t>(rows, 1);
  // A taller list has fewer starting rows, so the start is pulled back before choose brings the
  // selection into view.
  first_row = std::min(first_row, last_first_row());
  choose(selected);
}

void Learning::scroll(long steps) {
  // Moves only the view; the selection may leave it, and the next choose brings it back.
  first_row = base::shifted_back(first_row, static_cast<std::int64_t>(steps), last_first_row());
}

// Ends a learn without the status line that cancel writes. The list, its selection and the status
// are left alone.
void Learning::close(MidiMap& map) {
  map.cancel();
  pads->cancel();
  pad_learn_.reset();
  open.reset();
}

// ---- requests

base::expected<bool, std::string> carry_out(const Item& item, params::Zl58Params& params,
                                          settings::Settings& settings,
                                          const std::optional<std::filesystem::path>& file,
                                          plugin_framework::GuiContext& gui) {
  using settings::Changed;
  // Set by each case that breaks out of the switch; the others return, so it has a value when it
  // is used below. True means the item was dealt with here, false that it is the caller's to
  // handle.
  std::optional<Changed> changed;
  switch (item.kind) {
    case Kind::SetMpeInput: {
      // Converted first, so the parameters and the settings get the same mode whatever the byte
      // was.
      const midi::expression::MpeMode mode = midi::expression::mpe_mode(item.byte);
      params.set_mpe_mode(mode);
      settings.mpe = static_cast<std::uint8_t>(mode);
      changed = Changed::MPE;
      break;
    }
    case Kind::SetTimbreRest: {
      const midi::expression::TimbreRest rest = midi::expression::timbre_rest(item.byte);
      params.set_timbre_rest(rest);
      settings.timbre_rest = static_cast<std::uint8_t>(rest);
      changed = Changed::TIMBRE_REST;
      break;
    }
    case Kind::SetMpeAmount: {
      const plugin_framework::FloatParam* param = amount_param(params, item.wide);
      if (param == nullptr) return true;  // no such route: nothing to do
      const int step = std::clamp<int>(item.step(), -8, 8);
      // Begin, set and end make one gesture, which a host can record as a single edit. The value
      // passed is normalised, so the plain amount is converted first.
      gui.begin_set_parameter(*param);
      gui.set_parameter_normalized(*param, param->preview_normalized(amount_value(item.wide, step)));
      gui.end_set_parameter(*param);
      return true;
    }
    // This and the following choices go to the parameters alone and return before the settings
    // file is written.
    case Kind::CalibrationDrawn: params.set_calibration(zl58::calibration::Calibration::DRAWN); return true;
    case Kind::CalibrationMeasured: params.set_calibration(zl58::calibration::Calibration::MEASURED); return true;
    case Kind::CalibrationTuned: params.set_calibration(zl58::calibration::Calibration::PERFECT_TUNING); return true;
    case Kind::LawEven: params.set_vco_law(zl58::calibration::Law::EVEN); return true;
    case Kind::LawAnalog: params.set_vco_law(zl58::calibration::Law::ANALOG); return true;
    case Kind::LfoDrawn: params.set_lfo_range(params::LfoRange::DRAWN); return true;
    case Kind::LfoReference: params.set_lfo_range(params::LfoRange::REFERENCE); return true;
    case Kind::SetWheelSource: {
      const Source source = Source::of_code(item.byte);
      params.set_mod_wheel_source(source);
      settings.mod_wheel_source = source.code();
      changed = Changed::MOD_WHEEL_SOURCE;
      break;
    }
    case Kind::SetScrolling:
      settings.reverse_scroll = item.byte != 0;
      changed = Changed::REVERSE_SCROLL;
      break;
    default:
      return false;
  }
  // Without a file the change still applies, and that is no error.
  if (file) {
    // The parameters and settings have changed by now; a failed write is reported but undoes
    // nothing.
    if (auto written = settings.write_changed_to(*file, *changed, 0); !written) {
      return tl::unexpected(std::move(written.error()));
    }
  }
  return true;
}

}  // namespace zl58_plugin::learning
