// Measured curves of the amplifier's control input, on one grid of control
// voltages v = -1 + 0.05·j V, j = 0..340 (-1 V to +16 V), with the input
// driven through 47 kΩ. Simulated (tools/converter_curves.cc); the lookups
// that read them live in zl58/vca.h.
#pragma once

#include <array>

namespace zl58::tables_ctl {

// Column 0: the current the control input draws; column 1: the OTA bias
// current it produces (A). Nothing flows below about +0.2 V; above about +1 V
// both grow almost linearly, the bias about 1 % below the control current.
extern const std::array<std::array<double, 2>, 341> CTL;

// The amplifier OTA's output current with no signal (A).
extern const std::array<double, 341> VCA_IDLE;

}  // namespace zl58::tables_ctl
