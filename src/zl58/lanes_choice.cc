#include "zl58/lanes_choice.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "zl58/lanes.h"
#include "zl58/panel.h"
#include "zl58/voice.h"

// Under a sanitizer the timings say nothing of the processor, and cost
// every process that prepares an engine a good part of a second: the
// processor's widest width stays.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define ZL58_UNTIMED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define ZL58_UNTIMED 1
#endif
#endif

namespace zl58::lanes {
namespace {

constexpr std::size_t VOICES = MAX;  // the widest group
constexpr std::size_t FEW = 5;       // and a group of five
constexpr int SAMPLES = 128;         // per round and width: a chunk
constexpr int ROUNDS = 4;
constexpr double RATE = 48000.0;

// The calling thread's CPU time (ns): what the voices cost, not what other
// threads took from them meanwhile.
double cpu_ns() {
#if defined(_WIN32)
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
#else
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
#endif
}

// Restores the width forced before, whatever happens in between.
struct Restore {
  std::size_t was = forced_width();
  ~Restore() { force_width(was); }
};

}  // namespace

panel::Panel played() {
  panel::Panel p;
  using panel::Source;
  p.vco1 = {.frequency = 0.45, .modulation = 0.0, .source = Source::Env, .pulse_width = 0.5, .fine = 0.5};
  p.vco2 = {.frequency = 0.5, .modulation = 0.0, .source = Source::Env, .pulse_width = 0.4, .fine = 0.5};
  p.mixer = {.vco1 = -0.7, .vco2 = 0.7, .ext = 0.0};
  p.vcf = {.frequency = 0.5, .resonance = 0.5, .modulation = 0.5, .source = Source::Env, .mode = 0.0, .bandpass = false};
  p.env1 = {.attack = 0.1, .decay = 0.5, .sustain = 0.7};
  p.env2 = {.attack = 0.1, .decay = 0.4, .sustain = 0.3};
  p.lfo = 0.5;
  return p;
}

std::size_t cheapest(const std::array<double, 3>& ns) {
  double best = std::numeric_limits<double>::infinity();
  for (double t : ns) {
    if (t > 0.0) best = std::min(best, t);
  }
  std::size_t width = 0;
  for (std::size_t i = 0; i < ns.size(); ++i) {
    if (ns[i] > 0.0 && ns[i] <= best * 1.05) width = Choice::WIDTHS[i];  // narrower ones come later
  }
  return width;
}

Choice measure_widths() {
  const Restore restore;
  const voice::Voice prototype = [] {
    voice::Voice v = voice::Voice::with_numerics(played(), voice::numerics(voice::Quality::HI), RATE);
    voice::Inputs in;
    in.gate = true;
    for (int s = 0; s < 2400; ++s) v.process(in);  // 50 ms into the note
    return v;
  }();
  // A chord, each voice a little detuned; every trial starts from the same
  // states.
  std::vector<voice::Inputs> inputs(VOICES);
  std::vector<const voice::Inputs*> in(VOICES);
  for (std::size_t k = 0; k < VOICES; ++k) {
    inputs[k].gate = true;
    inputs[k].key_cv = 0.25 * static_cast<double>(k);  // a chord, as ten held keys three semitones apart
    inputs[k].cv_offset = {0.003 * static_cast<double>(k), -0.002 * static_cast<double>(k)};
    in[k] = &inputs[k];
  }
  std::vector<double> out(VOICES);
  const auto group = std::make_unique<voice::Group>();
  // The CPU time (ns) of `count` voices stepping one chunk together (one
  // alone, as an engine plays a lone voice, without a group).
  const auto chunk = [&](std::size_t count) {
    std::vector<voice::Voice> voices(count, prototype);
    std::vector<voice::Voice*> team;
    for (voice::Voice& v : voices) team.push_back(&v);
    const std::span<const voice::Inputs* const> these(in.data(), count);
    const std::span<double> outs(out.data(), count);
    std::uint64_t noise = 0x9e3779b97f4a7c15u;
    const double start = cpu_ns();
    if (count > 1) group->begin(team);
    for (int s = 0; s < SAMPLES; ++s) {
      // Noise as the engine gives each voice (its EXT input).
      for (std::size_t k = 0; k < count; ++k) {
        noise ^= noise << 13;
        noise ^= noise >> 7;
        noise ^= noise << 17;
        inputs[k].noise = static_cast<double>(noise >> 11) * 0x1.0p-53 * 16.0 - 8.0;
      }
      if (count > 1) {
        group->process(these, outs);
      } else {
        outs[0] = voices[0].process(inputs[0]);
      }
    }
    if (count > 1) group->end();
    return cpu_ns() - start;
  };

  // Per width the best round of: a full group, a group of five, and (8
  // lanes) five as a group of four and one alone.
  std::array<double, 3> full{}, five{};
  double split = 0.0;
  const auto best = [](double& b, double t) { b = b == 0.0 ? t : std::min(b, t); };
  for (int round = 0; round < ROUNDS; ++round) {
    for (std::size_t i = 0; i < Choice::WIDTHS.size(); ++i) {
      if (!force_width(Choice::WIDTHS[i])) continue;
      const double f = chunk(VOICES), g = chunk(FEW);
      const double h = Choice::WIDTHS[i] == 8 ? chunk(4) + chunk(1) : 0.0;
      // The first round warms the caches.
      if (round == 0) continue;
      best(full[i], f);
      best(five[i], g);
      if (h > 0.0) best(split, h);
    }
  }
  Choice choice;
  choice.split = split > 0.0 && split < five[0];
  for (std::size_t i = 0; i < Choice::WIDTHS.size(); ++i) {
    if (full[i] == 0.0) continue;
    const double remainder = i == 0 && choice.split ? split : five[i];
    choice.ns[i] = (full[i] + remainder) / (SAMPLES * static_cast<double>(VOICES + FEW));
  }
  choice.width = cheapest(choice.ns);
  choice.split = choice.split && choice.width == 8;
  return choice;
}

const Choice& choose_width() {
  static std::once_flag once;
  static Choice choice;
  std::call_once(once, [] {
#if !defined(ZL58_UNTIMED)
    choice = measure_widths();
    if (choice.width != 0) choose(choice.width, choice.split);
#endif
  });
  return choice;
}

}  // namespace zl58::lanes
