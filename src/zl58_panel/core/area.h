// A shape of the face in scan units (a disc or a rectangle) with a strict
// overlap test: what the layout's checks and the controls' hit areas share.
#pragma once

#include <variant>

#include "zl58_panel/core/geometry.h"

namespace zl58_panel::arrangement {

// A shape of the face in scan units, for overlap tests.
struct Area {
  struct Disc {
    double x = 0.0;
    double y = 0.0;
    double radius = 0.0;
    bool operator==(const Disc&) const = default;
  };
  // Left not greater than right, top not greater than bottom.
  using Rectangle = Box;

  std::variant<Disc, Rectangle> value;

  Area(Disc disc) : value(disc) {}                 // NOLINT(google-explicit-constructor)
  Area(Rectangle rectangle) : value(rectangle) {}  // NOLINT(google-explicit-constructor)

  // Whether the two overlap by a positive amount; areas that only touch do
  // not meet.
  bool meets(const Area& other) const;
  // The bounding box.
  Box bounds() const;

  bool operator==(const Area&) const = default;
};

}  // namespace zl58_panel::arrangement
