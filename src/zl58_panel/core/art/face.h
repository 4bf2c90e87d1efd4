// The face's static art as SVG text: the printed legends grown for the
// lettering, the sections' dashed boxes with their breaks, the plates widened
// where the grown print needs room, the drawn look's panel, screws and printed
// parts, the worn look's print and wear, and the MIDI plate's bars.
//
// Pure text building: nothing keeps state or fails. Places are scan units
// (face units plus (199, 25)); text written in scan units goes inside the
// scan-frame group, which scales by 3.8 and shifts by (-199, -25). Every
// number is written in the number form `svg::N` unless a function says
// otherwise. Texts are measured with the shared built-in typefaces
// (`art::fonts`) whatever the look, so that a layout grows the same way in
// every look.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zl58_panel/core/arrangement.h"
#include "zl58_panel/core/art.h"
#include "zl58_panel/core/controls.h"
#include "zl58_panel/core/geometry.h"
#include "zl58_panel/core/svg.h"

namespace zl58_panel::art {

// The MIDI plate's two bars.
enum class Bar : std::uint8_t { PitchBend = 0, Modulation = 1 };

// A knob's radius in units: 44 for a big knob, 24 for the switch, 24 × cap /
// 18.5 for any other knob; 0 for a slide, which has none.
double knob_r(const controls::Control& control);
// The factor by which a knob is the ordinary small knob drawn smaller or
// larger: cap / 18.5 for a small knob with a cap, 1 for a big knob, the
// switch and a slide.
double knob_scale(const controls::Control& control);

// Appends one print as a text element, its baseline 0.36 × size below its
// place; a title is bold, spaced 0.4 and nudged 0.2 right.
void text(svg::Svg& out, const Print& print);

// The MIDI plate's print from its corner: "MIDI", "BEND" (growing left) and
// "MOD" (growing right), each of size 7.5.
std::array<Print, 3> midi_prints(Point midi);

// Every print the face shows: the layout's, then the MIDI plate's (the macro
// prints when the layout shows the macros), then VELOCITY when the layout
// has that plate.
std::vector<Print> lettering_of(const arrangement::Arrangement& layout);

// The face's prints grown for the lettering's print factor: titles as laid
// out; a legend larger by the factor, moved so that the end away from which
// it grows stays put, and a head print raised by 12 × (factor - 1).
std::vector<Print> lettering_in(const arrangement::Arrangement& layout, Lettering lettering);

// The ink boxes (scan units) of the grown prints that break a section's
// dashed line, in print order.
std::vector<Box> breaks_in(const arrangement::Arrangement& layout, Lettering lettering);

// The mask ids one document already holds. Two sections on one left edge
// would otherwise share an id, and the renderer, which takes the first
// definition, would mask the second box to the first one's region.
class MaskIds {
 public:
  // `wanted` when the document does not hold it yet, else the first free
  // of "{wanted}-2", "{wanted}-3" ...; the id returned is held from then on.
  std::string take(std::string wanted);

 private:
  std::vector<std::string> held_;
};

// Appends one section's dashed box (scan units), broken around FINE knobs
// on its edge and where a break box comes within 0.8 of its line; a broken
// box's mask takes its id from `ids`.
void section(svg::Svg& out, std::span<const controls::Control> controls, const Box& section,
             std::span<const Box> breaks, MaskIds& ids);

// How far across the contents of a plate's rectangle reach (least, greatest):
// controls, prints, the QUALITY window and the MIDI bars whose places lie on
// it. A plate with nothing on it gives (the largest finite double, its
// negative).
std::pair<double, double> plate_contents_in(const arrangement::Arrangement& layout, const Rect& plate,
                                            std::span<const Print> prints);

// Every plate of the face at the lettering: the layout's, each widened to
// both sides by as much as its grown print needs (a group alike), then the
// MIDI plate, widened the same way, then the VELOCITY plate, never widened.
std::vector<Rect> plates_in(const arrangement::Arrangement& layout, Lettering lettering);

// Appends the plates and, when the layout shows no macros, the MIDI bars'
// outlines.
void plates(svg::Svg& out, const arrangement::Arrangement& layout, Lettering lettering);

// A control's printed parts, in scan units: the curved arrows either side of
// a knob, and a slide's printed plate (drawn look) or outline (worn look)
// with its divisions between positions.
void arrows(svg::Svg& out, Point centre);
void slide_plate(svg::Svg& out, int positions, Point centre, Size size);
void slide_outline(svg::Svg& out, int positions, Point centre, Size size);

// The worn look's print, drawn over the face picture: sections, prints,
// the controls' printed outlines and the plates.
std::string printed_in(const arrangement::Arrangement& layout, Lettering lettering);

// The same print as bodies drawn one after another: each section broken by a
// mask is a body of its own with the mask's box (scan units), outside which
// it draws nothing. An SVG renderer gives a masked element layers the size of
// the whole canvas; drawn alone on a canvas of its box, it costs that box.
struct PrintPiece {
  std::string body;
  std::optional<Box> masked;
};
std::vector<PrintPiece> printed_pieces(const arrangement::Arrangement& layout, Lettering lettering);

// The drawn look's background: the panel rectangle when `panel`, the screws,
// sections, prints, controls' printed plates and the plates when `parts`.
std::string background_parts(const arrangement::Arrangement& layout, bool panel, bool parts, Lettering lettering);
// Both at once, for a look without a face drawing.
std::string background_in(const arrangement::Arrangement& layout, Lettering lettering);
// The panel alone and the printed parts alone, for a look whose face drawing
// goes between them.
std::pair<std::string, std::string> background_split(const arrangement::Arrangement& layout, Lettering lettering);

// The worn look's wear: grime round the controls under a darkening of the
// whole face, the slides' slots, the face's worn edge with the screws'
// shadows, and the knobs' shadows.
std::string grime_in(const arrangement::Arrangement& layout);
std::string slots_in(const arrangement::Arrangement& layout);
std::string edge_worn_in(const arrangement::Arrangement& layout);
std::string knob_shadows_in(const arrangement::Arrangement& layout);

// A disc's soft shadow: the disc filled black at 0.42 and blurred by a
// Gaussian of σ `blur` within twice its size around it (`soft_shadow`).
struct SoftDisc {
  Point centre;
  double radius = 0.0;
  double blur = 0.0;
  bool operator==(const SoftDisc&) const = default;
};
// The worn edge without the screws' shadows (edge_worn_in is this and then
// the screws' shadows).
std::string edge_in(const arrangement::Arrangement& layout);
// The screws' shadows of edge_worn_in, in drawing pixels.
std::vector<SoftDisc> screw_shadows(const arrangement::Arrangement& layout);
// The knobs' shadows of knob_shadows_in: centres in scan units, radius and
// blur in units.
std::vector<SoftDisc> knob_shadows(const arrangement::Arrangement& layout);

// Appends a blurred shape: the filter "soft" of the blur, then the shape
// text filled with `colour` at opacity 0.42. Every shadow brings its own
// filter under that id; they differ only in the blur.
void soft_shadow(svg::Svg& out, double blur, std::string_view colour, std::string_view shape);

// One MIDI bar lit to a value (quantised to 1/200), anchored at the bar's
// bottom middle: the pitch bend lit from its middle, the modulation from the
// bottom. Unlit, the layer has no SVG text but keeps its bounds.
Layer midi_bar_at(Point midi, Bar bar, double value);

}  // namespace zl58_panel::art
