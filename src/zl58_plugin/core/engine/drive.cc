/*
 * Identifies sounds and loudness curves by hash, so that a curve can be matched to what produced
 * it. sound_text spells out the settings that count, sound hashes that text into a key, and ask
 * hands key and settings to the shared calibration. mark hashes a curve's points instead, and
 * measured compares the result with the stamp that step stored last.
 */
#include "zl58_plugin/core/engine/drive.h"

#include <bit>
#include <string_view>

#include <fmt/format.h>

namespace zl58_plugin::engine::drive {
namespace {

constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325;
constexpr std::uint64_t FNV_PRIME = 0x100000001b3;

// A number at round-trip precision; -0 is written as 0, as panels compare.
void put(std::string& out, std::string_view name, double value) {
  fmt::format_to(std::back_inserter(out), "{}={};", name, value + 0.0);
}
void put(std::string& out, std::string_view name, bool value) {
  fmt::format_to(std::back_inserter(out), "{}={};", name, value);
}
void put(std::string& out, std::string_view name, zl58::panel::Source value) {
  fmt::format_to(std::back_inserter(out), "{}={};", name, zl58::panel::name(value));
}

// The braces and the outer name keep the two oscillators' equally named fields apart in the text.
void put(std::string& out, std::string_view name, const zl58::panel::Vco& v) {
  out.append(name).append("{");
  put(out, "frequency", v.frequency);
  put(out, "modulation", v.modulation);
  put(out, "source", v.source);
  put(out, "pulse_width", v.pulse_width);
  put(out, "fine", v.fine);
  out.append("}");
}

void put(std::string& out, std::string_view name, const zl58::panel::Env& e) {
  out.append(name).append("{");
  put(out, "attack", e.attack);
  put(out, "decay", e.decay);
  put(out, "sustain", e.sustain);
  out.append("}");
}

// Names, order and punctuation all enter the hash, so any edit here changes the key of every
// sound. A new panel field that affects the sound must be added, or two different sounds share a
// key.
void put_panel(std::string& out, const zl58::panel::Panel& p) {
  out.append("panel{");
  put(out, "vco1", p.vco1);
  put(out, "vco2", p.vco2);
  put(out, "sync", p.sync);
  out.append("vcf{");
  put(out, "frequency", p.vcf.frequency);
  put(out, "resonance", p.vcf.resonance);
  put(out, "modulation", p.vcf.modulation);
  put(out, "source", p.vcf.source);
  put(out, "mode", p.vcf.mode);
  put(out, "bandpass", p.vcf.bandpass);
  out.append("}mixer{");
  put(out, "vco1", p.mixer.vco1);
  put(out, "vco2", p.mixer.vco2);
  put(out, "ext", p.mixer.ext);
  out.append("}");
  put(out, "env1", p.env1);
  put(out, "env2", p.env2);
  put(out, "lfo", p.lfo);
  put(out, "vca_on", p.vca_on);
  const zl58::panel::Parts& r = p.parts;
  out.append("parts{");
  put(out, "r201", r.r201);
  put(out, "r504", r.r504);
  put(out, "r18", r.r18);
  put(out, "r166", r.r166);
  put(out, "vcf_init_v", r.vcf_init_v);
  put(out, "init_pw", r.init_pw);
  put(out, "r40", r.r40);
  put(out, "vco_volts_oct", r.vco_volts_oct);
  put(out, "vco_init_freq", r.vco_init_freq);
  put(out, "r178", r.r178);
  put(out, "pwm_widens", r.pwm_widens);
  out.append("}}");
}

}  // namespace

std::string sound_text(const engine::Controls& c) {
  std::string out = "(";
  put_panel(out, c.panel);
  put(out, "lock", c.lock);
  put(out, "entropy", c.entropy);
  // HI and ULTRA add nothing, so they share one key and one curve.
  if (c.quality == engine::QualityMode::LO) out.append("\"LO\"");
  out.append(")");
  return out;
}

std::uint64_t sound(const engine::Controls& controls) {
  std::uint64_t h = FNV_OFFSET;
  // The cast keeps a char above 127 from sign-extending, which would flip the upper bits of the
  // hash. The product wraps modulo 2^64 by design.
  for (const char ch : sound_text(controls)) h = (h ^ static_cast<unsigned char>(ch)) * FNV_PRIME;
  return h | 1;
}

std::uint64_t mark(const Points& points) {
  std::uint64_t h = FNV_OFFSET;
  // Each step takes a whole 32-bit pattern, not a byte, so 0.0 and -0.0 give different stamps.
  for (const float p : points) h = (h ^ std::bit_cast<std::uint32_t>(p)) * FNV_PRIME;
  return h | 1;
}

// The stamp starts at 0, which mark never returns because it sets the lowest bit; no curve counts
// as measured before a measurement finishes.
Calibration::Calibration()
    : shared_(std::make_shared<Shared>()), refined_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

void Calibration::ask(const engine::Controls& controls) const { shared_->ask(sound(controls), controls); }

bool Calibration::measured(const Points& points) const { return refined_->load() == mark(points); }

}  // namespace zl58_plugin::engine::drive
