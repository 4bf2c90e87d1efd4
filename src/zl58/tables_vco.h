// Measured and simulated curves of the oscillator circuit. Each table is a
// constant array of doubles; the lookups that read them live in zl58::vco.
#pragma once

#include <array>

namespace zl58::tables_vco {

// One row per control voltage -3 + 0.25·i V, i = 0..56: the core's measured
// free-running frequency (Hz), the capacitor's low threshold (V), the voltage
// it restarts from after a reset (V), the reset's duration (s), and the time
// of a first ramp from 14.5 V down to the threshold (s).
extern const std::array<std::array<double, 5>, 57> CORE;

// The exponential converter's current: ln of the current (A) with the
// capacitor at 3 V, 9 V and 15 V, one row per control voltage -4 + 0.01·i V,
// i = 0..1800. Simulated (tools/vco_tables.py).
extern const std::array<std::array<double, 3>, 1801> EXPO_LN_IC;

// The summing amplifier's node voltage (V) at output voltage -4 + 0.01·i V,
// i = 0..1800: the virtual ground sits about 1.7 mV below 0 V and moves a
// little with the output. Simulated (tools/vco_tables.py).
extern const std::array<double, 1801> EXPO_VS;

// Saw output voltage at capacitor voltage 1 + i/8 V, i = 0..120.
extern const std::array<double, 121> SAW_OUT;

// The pulse's rise after a reset, rows in rising pulse-width level: level
// (V), delay of the rise (s), slew rate of the rise (V/s).
extern const std::array<std::array<double, 3>, 13> PULSE_RISE;

// How far ahead of the pulse-width level the pulse starts to fall, rows in
// rising rate of the saw: rate (V/s), lead (V).
extern const std::array<std::array<double, 2>, 10> PULSE_LEAD;

}  // namespace zl58::tables_vco
