// Tests run every lane width the processor has (lanes::widths()), each
// forced in turn, on the panels and with the bit comparison below.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zl58/lanes.h"
#include "zl58/panel.h"

namespace zl58::lanes::testing {

// Forces a width for its lifetime, then returns to the processor's choice.
class Forced {
 public:
  explicit Forced(std::size_t width) { EXPECT_TRUE(force_width(width)) << width; }
  ~Forced() { force_width(0); }
  Forced(const Forced&) = delete;
  Forced& operator=(const Forced&) = delete;
};

// Makes a width and split the processor's choice for every model for its
// lifetime, then the choices before.
class Chosen {
 public:
  Chosen(std::size_t width, bool split) {
    for (std::size_t m = 0; m < MODELS; ++m) was_[m] = chosen(static_cast<Model>(m));
    EXPECT_TRUE(choose(width, split)) << width;
  }
  ~Chosen() {
    for (std::size_t m = 0; m < MODELS; ++m) choose(static_cast<Model>(m), was_[m].first, was_[m].second);
  }
  Chosen(const Chosen&) = delete;
  Chosen& operator=(const Chosen&) = delete;

 private:
  std::array<std::pair<std::size_t, bool>, MODELS> was_;
};

// Items 0 .. count-1 in teams of up to MAX, each item in the first team
// whose first member it is `alike` to (as an engine forms its groups).
template <class Alike>
std::vector<std::vector<std::size_t>> teams_of(std::size_t count, Alike alike) {
  std::vector<std::vector<std::size_t>> teams;
  for (std::size_t k = 0; k < count; ++k) {
    std::vector<std::size_t>* team = nullptr;
    for (std::vector<std::size_t>& t : teams) {
      if (t.size() < MAX && alike(t[0], k)) {
        team = &t;
        break;
      }
    }
    if (team == nullptr) {
      teams.push_back({k});
    } else {
      team->push_back(k);
    }
  }
  return teams;
}

// The bits of a sample, every NaN alike.
inline std::uint64_t sample_bits(double x) {
  if (std::isnan(x)) return 0x7ff8000000000000u;
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Voices played over chunks, each both alone and in groups of type G. At
// every sample `events(k, voice, inputs, s)` is applied to both copies of
// voice k, each with its own inputs (a table changes voices only where a
// chunk begins, at `starts`; within a chunk only inputs). In each chunk the
// voices `alike(a, b)` (judged on the grouped copies after the chunk's first
// events) team up as an engine forms its groups, each kept in lanes from
// sample to sample; every grouped voice's output must equal its alone
// copy's, bit for bit. `what` names the case in a failure.
template <class G, class V, class In, class Alike, class Events>
void chunks_against_alone(std::vector<V>& alone, std::vector<V>& grouped, std::vector<In>& in_alone,
                          std::vector<In>& in_grouped, const std::vector<int>& starts, Alike alike, Events events,
                          const std::string& what) {
  const std::size_t count = alone.size();
  for (std::size_t c = 0; c + 1 < starts.size(); ++c) {
    for (std::size_t k = 0; k < count; ++k) {
      events(k, alone[k], in_alone[k], starts[c]);
      events(k, grouped[k], in_grouped[k], starts[c]);
    }
    const std::vector<std::vector<std::size_t>> teams =
        teams_of(count, [&](std::size_t a, std::size_t b) { return alike(grouped[a], grouped[b]); });
    std::vector<std::vector<V*>> voices(teams.size());
    std::vector<G> groups(teams.size());
    for (std::size_t t = 0; t < teams.size(); ++t) {
      for (std::size_t k : teams[t]) voices[t].push_back(&grouped[k]);
      groups[t].begin(voices[t]);
    }
    for (int s = starts[c]; s < starts[c + 1]; ++s) {
      for (std::size_t k = 0; s > starts[c] && k < count; ++k) {
        events(k, alone[k], in_alone[k], s);
        events(k, grouped[k], in_grouped[k], s);
      }
      for (std::size_t t = 0; t < teams.size(); ++t) {
        std::vector<const In*> inputs;
        for (std::size_t k : teams[t]) inputs.push_back(&in_grouped[k]);
        std::vector<double> out(teams[t].size());
        groups[t].process(inputs, out);
        for (std::size_t i = 0; i < teams[t].size(); ++i) {
          const std::size_t k = teams[t][i];
          const double want = alone[k].process(in_alone[k]);
          ASSERT_EQ(sample_bits(out[i]), sample_bits(want)) << what << " voice " << k << " sample " << s;
        }
      }
    }
    for (G& g : groups) g.end();
  }
}

}  // namespace zl58::lanes::testing
