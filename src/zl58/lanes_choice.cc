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
#include "zl58/light.h"
#include "zl58/light_lanes.h"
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

// The full voice at HI or ULTRA, or the cheap model.
struct Full {
  using Voice = voice::Voice;
  using Group = voice::Group;
  static Voice make(Model m) {
    return Voice::with_numerics(played(), voice::numerics(m == Model::ULTRA ? voice::Quality::ULTRA : voice::Quality::HI),
                                RATE);
  }
};
struct Cheap {
  using Voice = light::Light;
  using Group = light::Group;
  static Voice make(Model) { return Voice::make(played(), RATE); }
};

// `model`'s measurement, over chunks of `samples` (the dearer the model,
// the fewer: each still many steps of its filters).
template <class Kind>
Choice measure(Model model, int samples) {
  using Voice = typename Kind::Voice;
  const Restore restore;
  const Voice prototype = [&] {
    Voice v = Kind::make(model);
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
  const auto group = std::make_unique<typename Kind::Group>();
  // The CPU time (ns) of `count` voices stepping one chunk together (one
  // alone, as an engine plays a lone voice, without a group).
  const auto chunk = [&](std::size_t count) {
    std::vector<Voice> voices(count, prototype);
    std::vector<Voice*> team;
    for (Voice& v : voices) team.push_back(&v);
    const std::span<const voice::Inputs* const> these(in.data(), count);
    const std::span<double> outs(out.data(), count);
    std::uint64_t noise = 0x9e3779b97f4a7c15u;
    const double start = cpu_ns();
    if (count > 1) group->begin(team);
    for (int s = 0; s < samples; ++s) {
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

  // Per width the best round of: a full group, a group of five, and (where
  // five leave a remainder bank: 4 lanes or more) five as a group of four
  // and one alone.
  std::array<double, 3> full{}, five{}, split{};
  const auto best = [](double& b, double t) { b = b == 0.0 ? t : std::min(b, t); };
  for (int round = 0; round < ROUNDS; ++round) {
    for (std::size_t i = 0; i < Choice::WIDTHS.size(); ++i) {
      if (!force_width(Choice::WIDTHS[i])) continue;
      const double f = chunk(VOICES), g = chunk(FEW);
      const double h = Choice::WIDTHS[i] >= 4 ? chunk(4) + chunk(1) : 0.0;
      // The first round warms the caches.
      if (round == 0) continue;
      best(full[i], f);
      best(five[i], g);
      if (h > 0.0) best(split[i], h);
    }
  }
  Choice choice;
  std::array<bool, 3> splits{};
  for (std::size_t i = 0; i < Choice::WIDTHS.size(); ++i) {
    if (full[i] == 0.0) continue;
    // Split only where clearly cheaper, as a near tie of widths goes to the
    // narrower: within a few per cent the order is the machine's noise, and
    // a wrong split costs five voices that much.
    splits[i] = split[i] > 0.0 && split[i] < 0.95 * five[i];
    const double remainder = splits[i] ? split[i] : five[i];
    choice.ns[i] = (full[i] + remainder) / (samples * static_cast<double>(VOICES + FEW));
  }
  choice.width = cheapest(choice.ns);
  for (std::size_t i = 0; i < Choice::WIDTHS.size(); ++i) {
    if (Choice::WIDTHS[i] == choice.width) choice.split = splits[i];
  }
  return choice;
}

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

Choice measure_widths(Model model) {
  switch (model) {
    case Model::LO: return measure<Cheap>(model, 256);
    case Model::HI: return measure<Full>(model, 128);
    case Model::ULTRA: return measure<Full>(model, 32);
  }
  return {};
}

const Choices& choose_widths() {
  static std::once_flag once;
  static Choices choices;
  std::call_once(once, [] {
#if !defined(ZL58_UNTIMED)
    for (const Model m : {Model::LO, Model::HI, Model::ULTRA}) {
      Choice& c = choices[static_cast<std::size_t>(m)];
      c = measure_widths(m);
      if (c.width != 0) choose(m, c.width, c.split);
    }
#endif
  });
  return choices;
}

}  // namespace zl58::lanes
