// The vector drawings of the worn look's QUALITY window (shutter blades,
// lightning) as records that a layer carries and compares.
#pragma once

#include <utility>
#include <variant>

#include "zl58_panel/ultra/drawn/lightning.h"

namespace zl58_panel::ultra::drawn {

// What a drawing draws. Different variants are unequal; equal variants
// compare their fields.
struct Kind {
  struct Shutter {
    double open = 0.0;  // how far the shutter is open, 0 to 1
    bool operator==(const Shutter&) const = default;
  };
  struct Lightning {
    lightning::Streaks streaks;
    bool operator==(const Lightning&) const = default;
  };

  std::variant<Shutter, Lightning> value;

  Kind(Shutter shutter) : value(shutter) {}               // NOLINT(google-explicit-constructor)
  Kind(Lightning lightning) : value(std::move(lightning)) {}  // NOLINT(google-explicit-constructor)

  const Shutter* shutter() const { return std::get_if<Shutter>(&value); }
  const Lightning* lightning() const { return std::get_if<Lightning>(&value); }
  bool operator==(const Kind&) const = default;
};

struct Drawing {
  double scale = 1.0;  // opening units to drawing pixels
  Kind kind;
  bool operator==(const Drawing&) const = default;
};

}  // namespace zl58_panel::ultra::drawn
