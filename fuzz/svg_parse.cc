// Drawings over any bytes: the gate gives a checked drawing or one message,
// and never fails otherwise.
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "wrenfold_skin_pack/picture_testing.h"
#include "wrenfold_skin_pack/svg/svg.h"
#include "wrenfold_skin_pack/svg/svg_testing.h"

namespace wsp = wrenfold_skin_pack;

// Feeds each input to the SVG parser under a lowered element limit and looks only at the outcome:
// the size of an accepted drawing, or the message of a refused one. The seeds are valid-looking
// drawings that together touch shapes, paint servers, filters, clipping, embedded pictures and
// nesting, so that mutations start from deep inside the grammar rather than from random bytes.
void zl58_fuzz_seeds(fuzz::Seeds& seeds) {
  using wsp::testing::drawing;
  // Mixes color notations (short hex, name, rgb()), a style attribute with !important, and path
  // commands including the smooth forms T and S, which take a control point from the segment
  // before.
  seeds.add("svg-shapes", drawing("<rect x=\"1\" y=\"2\" width=\"30\" height=\"40\" rx=\"3\" fill=\"#f80\" stroke=\"navy\" "
                                  "stroke-dasharray=\"2 1\"/><circle cx=\"50\" cy=\"50\" r=\"20\" style=\"fill: "
                                  "rgb(10,20,30) !important\"/><path d=\"M0 0 L10 10 Q 20 0 30 10 T 50 10 A 5 8 30 1 0 "
                                  "70 70 C 1 2 3 4 5 6 S 7 8 9 10 Z\"/><polygon points=\"1,1 9,1 5,9\"/>"));
  // Builds chains of references, not just single ones: use draws symbol s, whose rect is filled by
  // pattern p, whose own rect is filled by gradient g. Gradient r also inherits from g through
  // xlink:href. In the filter, the blur's result b is read again by feComposite and feMergeNode.
  // Mutating one id can therefore break a chain or close it into a loop.
  seeds.add("svg-references",
            drawing("<defs><linearGradient id=\"g\" gradientTransform=\"rotate(30)\"><stop offset=\"0\"/><stop "
                    "offset=\"100%\" stop-color=\"red\"/></linearGradient><radialGradient id=\"r\" "
                    "xlink:href=\"#g\" fx=\"0.3\"/><pattern id=\"p\" width=\"0.1\" height=\"0.1\" viewBox=\"0 0 4 4\">"
                    "<rect width=\"2\" height=\"2\" fill=\"url(#g)\"/></pattern><clipPath id=\"c\"><circle cx=\"50\" "
                    "cy=\"50\" r=\"40\"/></clipPath><mask id=\"m\"><rect width=\"100\" height=\"100\" "
                    "fill=\"white\"/></mask><filter id=\"f\"><feGaussianBlur stdDeviation=\"2\" result=\"b\"/>"
                    "<feOffset dx=\"1\" dy=\"2\"/><feFlood flood-color=\"red\"/><feComposite operator=\"in\" "
                    "in2=\"b\"/><feColorMatrix type=\"saturate\" values=\"0.5\"/><feBlend mode=\"multiply\" "
                    "in2=\"SourceGraphic\"/><feDropShadow/><feMerge><feMergeNode in=\"b\"/></feMerge></filter>"
                    "<symbol id=\"s\" viewBox=\"0 0 10 10\"><rect width=\"10\" height=\"10\" fill=\"url(#p)\"/>"
                    "</symbol></defs><g clip-path=\"url(#c)\" mask=\"url(#m)\" filter=\"url(#f)\" opacity=\"0.5\">"
                    "<use href=\"#s\" width=\"50\" height=\"50\"/><rect width=\"9\" height=\"9\" fill=\"url(#r)\"/></g>"));
  seeds.add("svg-image", drawing(wsp::testing::image(wsp::testing::png(3, 3))));
  // Adds an XML declaration, an inner svg with its own viewBox, nested groups, an element in a
  // foreign namespace, and lengths in mm and in.
  seeds.add("svg-nested", "<?xml version=\"1.0\"?>" + drawing("<svg x=\"5\" viewBox=\"0 0 1 1\"><g><g><rect "
                                                              "width=\"1\" height=\"1\"/></g></g></svg><metadata>"
                                                              "<x:a xmlns:x=\"urn:x\"/></metadata>",
                                                              "10mm", "2in"));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  wsp::Limits limits;
  limits.max_elements = 2000;  // keeps each run short
  const auto drawing = wsp::svg::parse_at(bytes, limits, std::nullopt);
  if (drawing) {
    const auto& tree = (*drawing)->tree;
    // Written as a negated comparison so that NaN is caught too: NaN > 0 is false, and so is NaN
    // <= 0, which would let it pass.
    if (!(tree.width > 0) || !(tree.height > 0)) fuzz::broken("a drawing without a size");
  } else if (drawing.error().empty()) {
    fuzz::broken("a refusal without a message");
  }
  return 0;
}
