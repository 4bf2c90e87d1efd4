// The panel's control table: what each of the face's 31 controls is (its
// parameter, its name, its kind and the shape of its grip) and where its
// centre lies on the official face, in scan units. A row's index is the
// control's number everywhere in the editor; every layout starts from this
// table and may change a row's centre and look, never its id, label, kind or
// detent. Also the table's revision history, by which layouts made for older
// panels are understood.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zl58_panel/core/geometry.h"

namespace zl58_panel::controls {

// A control's kind with its grip's settings (lengths in scan units). The
// order of the variants is fixed: the knobs come first, the slides last.
struct Kind {
  struct Knob {
    bool big = false;      // skirted, with an index line on the skirt
    double cap = 18.5;     // radius of its top; 18.5 is the ordinary knob
    bool detent = false;   // a centre detent at 0.5
    bool arrows = false;   // curved arrows printed either side
    bool operator==(const Knob&) const = default;
  };
  // A knob of fixed size without settings (the filter's NOTCH).
  struct PlainKnob {
    bool operator==(const PlainKnob&) const = default;
  };
  // A two-position slide.
  struct Slide {
    Size size;
    bool operator==(const Slide&) const = default;
  };
  struct ThreeWaySlide {
    Size size;
    std::array<double, 3> legends{};  // the printed positions' middles across, left to right
    double legend_y = 0.0;            // the middle of their capitals down
    bool operator==(const ThreeWaySlide&) const = default;
  };

  std::variant<Knob, PlainKnob, Slide, ThreeWaySlide> value;

  constexpr Kind(Knob knob) : value(knob) {}                 // NOLINT(google-explicit-constructor)
  constexpr Kind(PlainKnob plain) : value(plain) {}          // NOLINT(google-explicit-constructor)
  constexpr Kind(Slide slide) : value(slide) {}              // NOLINT(google-explicit-constructor)
  constexpr Kind(ThreeWaySlide slide) : value(slide) {}      // NOLINT(google-explicit-constructor)

  // Turned by dragging: `Knob` or `PlainKnob`.
  constexpr bool knob() const { return value.index() <= 1; }
  // Moved by clicking: `Slide` or `ThreeWaySlide`.
  constexpr bool switch_() const { return value.index() >= 2; }

  template <typename T>
  constexpr const T* get() const {
    return std::get_if<T>(&value);
  }
  template <typename T>
  constexpr T* get() {
    return std::get_if<T>(&value);
  }

  bool operator==(const Kind&) const = default;
};

// One row of the control table: a plain value, copied freely. Its texts are
// static.
struct Control {
  std::string_view param;  // the parameter's id
  std::string_view label;  // its descriptive name with its range or positions
  Kind kind;
  Point centre;  // scan units

  // A three-way slide's legends' capitals' middle down; none for the others.
  constexpr std::optional<double> legend_y() const {
    if (const auto* slide = kind.get<Kind::ThreeWaySlide>()) return slide->legend_y;
    return std::nullopt;
  }
  // The horizontal offset from the centre, in scan units, of a drawing-pixel
  // x at scale 1.
  constexpr double offset(double px) const { return px / PIXELS_PER_UNIT + SCAN_SHIFT.x - centre.x; }

  bool operator==(const Control&) const = default;
};

inline constexpr std::size_t COUNT = 31;

// The control table, rows 0 to 30.
inline constexpr std::array<Control, COUNT> TABLE = {{
    {"vco1_frequency", "VCO 1 FREQUENCY", Kind::Knob{.big = true, .cap = 13.0}, {333.5, 171.0}},
    {"vco1_fine", "VCO 1 FINE (-193 to +191 cents)", Kind::Knob{.cap = 13.0}, {402.5, 119.0}},
    {"vco1_modulation", "VCO 1 MODULATION (FREQ left, PW right; center detent)",
     Kind::Knob{.detent = true, .arrows = true}, {335.75, 276.5}},
    {"vco1_source", "VCO 1 MODULATION SOURCE (ENV 1, EXT or LFO)",
     Kind::ThreeWaySlide{{60.0, 20.0}, {289.0, 333.0, 372.0}, 329.0}, {333.0, 350.5}},
    {"vco1_pulse_width", "VCO 1 PULSE WIDTH", Kind::Knob{.arrows = true}, {335.0, 426.5}},
    {"vco2_frequency", "VCO 2 FREQUENCY", Kind::Knob{.big = true, .cap = 13.0}, {508.0, 171.0}},
    {"vco2_fine", "VCO 2 FINE (-193 to +191 cents)", Kind::Knob{.cap = 13.0}, {580.0, 119.0}},
    {"vco2_modulation", "VCO 2 MODULATION (FREQ left, PW right; center detent)",
     Kind::Knob{.detent = true, .arrows = true}, {510.25, 276.5}},
    {"vco2_source", "VCO 2 MODULATION SOURCE (ENV 2, EXT or LFO)",
     Kind::ThreeWaySlide{{60.0, 20.0}, {463.5, 507.5, 546.5}, 329.0}, {507.5, 350.5}},
    {"vco2_pulse_width", "VCO 2 PULSE WIDTH", Kind::Knob{.arrows = true}, {509.5, 426.5}},
    {"sync", "SYNC (VCO 2 synced to VCO 1)", Kind::Slide{{43.5, 20.0}}, {418.25, 226.0}},
    {"vcf_frequency", "VCF FREQUENCY", Kind::Knob{.big = true, .cap = 18.0}, {683.0, 171.5}},
    {"vcf_resonance", "VCF RESONANCE", Kind::Knob{.big = true, .cap = 18.0}, {857.0, 171.5}},
    {"vcf_modulation", "VCF MODULATION (- left, + right; center detent)", Kind::Knob{.detent = true, .arrows = true},
     {685.25, 277.0}},
    {"vcf_mode", "NOTCH (LP, notch, HP)", Kind::PlainKnob{}, {859.25, 278.0}},
    {"vcf_source", "VCF MODULATION SOURCE (ENV 2, EXT or LFO)",
     Kind::ThreeWaySlide{{61.0, 20.0}, {637.5, 682.5, 722.5}, 329.0}, {683.5, 350.5}},
    {"mixer_vco1", "MIXER VCO 1 (SAW left, PUL right; center detent: off)", Kind::Knob{.detent = true, .arrows = true},
     {682.25, 427.5}},
    {"mixer_vco2", "MIXER VCO 2 (SAW left, PUL right; center detent: off)", Kind::Knob{.detent = true, .arrows = true},
     {770.75, 427.5}},
    {"mixer_ext", "MIXER EXT (#1, the side chain, left; #2, noise, right; center detent: off)",
     Kind::Knob{.detent = true, .arrows = true}, {858.0, 427.5}},
    {"vcf_bandpass", "BP (LP-HP, or BP: band-pass)", Kind::Slide{{61.0, 20.0}}, {859.25, 350.5}},
    {"env1_attack", "ENV 1 ATTACK", Kind::Knob{}, {333.25, 571.0}},
    {"env1_decay", "ENV 1 DECAY", Kind::Knob{}, {422.25, 571.0}},
    {"env1_sustain", "ENV 1 SUSTAIN", Kind::Knob{}, {508.75, 571.0}},
    {"env2_attack", "ENV 2 ATTACK", Kind::Knob{}, {681.75, 571.0}},
    {"env2_decay", "ENV 2 DECAY", Kind::Knob{}, {770.5, 571.0}},
    {"env2_sustain", "ENV 2 SUSTAIN", Kind::Knob{}, {857.0, 571.0}},
    {"lfo_rate", "LFO (rate)", Kind::Knob{}, {595.0, 535.5}},
    {"vca", "VCA (ENV 1, or ON: held fully open)", Kind::Slide{{44.0, 19.5}}, {594.0, 604.75}},
    {"note_priority", "NOTE PRIORITY (LOW, LAST or HIGH)",
     Kind::ThreeWaySlide{{61.0, 20.0}, {315.5, 340.0, 364.5}, 641.0}, {340.0, 656.0}},
    {"retrigger", "RETRIGGER", Kind::Slide{{44.0, 20.0}}, {437.6, 656.0}},
    {"quality", "QUALITY (LO, HI or ULTRA)", Kind::ThreeWaySlide{{61.0, 20.0}, {742.0, 766.5, 791.0}, 641.0},
     {766.5, 656.0}},
}};

// The row of the control whose parameter id is `param`, byte for byte; none
// when no row has it.
std::optional<std::size_t> index(std::string_view param);

// The control table by revision. Each list entry carries the revision that
// made the change; a change counts for a layout made for revision r when the
// change's revision is above r.
struct ControlSet {
  struct Added {
    std::string id;
    std::uint32_t revision = 0;
    bool operator==(const Added&) const = default;
  };
  struct Renamed {
    std::string old_id;
    std::string new_id;
    std::uint32_t revision = 0;
    bool operator==(const Renamed&) const = default;
  };
  // A control retired, or changed in kind.
  struct Changed {
    std::string id;
    std::uint32_t revision = 0;
    bool operator==(const Changed&) const = default;
  };

  std::uint32_t revision = 1;  // the current revision of the controls
  std::vector<Added> added;
  std::vector<Renamed> renamed;
  std::vector<Changed> retired;
  std::vector<Changed> kind_changed;

  // The program's own set: revision 1, nothing added, renamed, retired or
  // changed in kind.
  static ControlSet own() { return {}; }

  // The id that `name`, as a layout of `revision` gives it, stands for now:
  // every rename after that revision, in list order, whose old id is the
  // name so far replaces it.
  std::string current(std::string_view name, std::uint32_t revision) const;
  // The revision that added the control: its entry in the added list, else 1.
  std::uint32_t since(std::string_view id) const;
  // Whether the control was retired after `revision`.
  bool retired_since(std::string_view id, std::uint32_t revision) const;
  // Whether the control changed its kind after `revision`.
  bool kind_changed_since(std::string_view id, std::uint32_t revision) const;

  bool operator==(const ControlSet&) const = default;
};

}  // namespace zl58_panel::controls
