#include "zl58_panel/strip/liquid.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/cpu.h"
#include "base/index.h"

namespace zl58_panel::strip::worn {
namespace {

using platform::raster::Pixmap;

// Where the field's centre and ends lie on the glass window's centre line.
constexpr double FIELD_CENTRE = 1417.0, FIELD_HALF = 685.0, FIELD_Y = 516.0;
// Values this close to their aims snap onto them.
constexpr double SNAP = 0.001;

struct Target {
  std::uint32_t key;
  double place;
  bool lit;
  std::optional<std::uint32_t> partner;
};

std::vector<Target> targets(const Field& field) {
  std::vector<Target> out;
  for (std::size_t i = 0; i < field.voices.size(); ++i) {
    const auto key = static_cast<std::uint32_t>(i);
    const Field::Voice& v = field.voices[i];
    if (field.kind == Field::Kind::SCATTER) {
      out.push_back({key, std::clamp(v.place, -1.0, 1.0), v.lit, std::nullopt});
    } else {
      const double place = std::clamp(v.place, 0.0, 1.0);
      out.push_back({key, place, v.lit, std::nullopt});
      out.push_back({key + LEFT_TWIN, -place, v.lit, key});
    }
  }
  return out;
}

const Target* target_of(const std::vector<Target>& list, std::uint32_t key) {
  for (const Target& t : list) {
    if (t.key == key) return &t;
  }
  return nullptr;
}

double smoothstep(double u) { return u * u * (3 - 2 * u); }

// The remainder of a by b, never negative.
double positive_mod(double a, double b) {
  const double r = std::fmod(a, b);
  return r < 0 ? r + b : r;
}

struct Blob {
  double x, weight;
};

#if defined(__x86_64__)
// `fields` four columns at a time, each lane summing in the same order with
// the same operations (no fused multiply-add); returns the columns done.
__attribute__((target("avx2"))) std::size_t fields_avx2(const std::vector<Blob>& blobs, const double* dx2,
                                                        std::size_t columns, double dy2, double* out) {
  const __m256d dy = _mm256_set1_pd(dy2), one = _mm256_set1_pd(1.0);
  std::size_t k = 0;
  for (; k + 4 <= columns; k += 4) {
    __m256d sum = _mm256_setzero_pd();
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      const __m256d den = _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(dx2 + i * columns + k), dy), one);
      sum = _mm256_add_pd(sum, _mm256_div_pd(_mm256_set1_pd(blobs[i].weight), den));
    }
    _mm256_storeu_pd(out + k, sum);
  }
  return k;
}
#endif

// The blobs' field at every column of one row (dy2 its squared height from
// the centre line): the sum, blob by blob, of weight / (dx² + dy² + 1).
void fields(const std::vector<Blob>& blobs, const std::vector<double>& dx2, std::size_t columns, double dy2,
            double* out) {
  std::size_t k = 0;
#if defined(__x86_64__)
  if (base::has_avx2()) k = fields_avx2(blobs, dx2.data(), columns, dy2, out);
#endif
  for (; k < columns; ++k) {
    double sum = 0;
    for (std::size_t i = 0; i < blobs.size(); ++i) sum += blobs[i].weight / (dx2[i * columns + k] + dy2 + 1);
    out[k] = sum;
  }
}

}  // namespace

Liquid::Stepped Liquid::step(const StripScene& scene, double dt) {
  const std::vector<Target> list = targets(scene.field);
  Stepped out;
  for (const Target& t : list) {
    if (drops.contains(t.key)) continue;
    Drop d{t.place, 0, t.lit ? 1.0 : 0.0};
    // A new left-hand drop grows out of its right-hand twin.
    if (t.partner) {
      if (const auto twin = drops.find(*t.partner); twin != drops.end()) d.place = twin->second.place;
    }
    drops.emplace(t.key, d);
    out.changed = true;
  }

  const double a = 1 - std::exp(-7 * dt), b = 1 - std::exp(-11 * dt);
  std::map<std::uint32_t, double> places;
  for (const auto& [key, d] : drops) places.emplace(key, d.place);

  for (auto it = drops.begin(); it != drops.end();) {
    Drop& d = it->second;
    const Drop before = d;
    const Target* t = target_of(list, it->first);
    Drop aim{d.place, 0, 0};
    if (t) {
      aim = {t->place, 1, t->lit ? 1.0 : 0.0};
    } else if (it->first >= LEFT_TWIN) {
      // A vanishing left-hand drop slides back into its twin.
      if (const auto twin = places.find(it->first - LEFT_TWIN); twin != places.end()) aim.place = twin->second;
    }
    d.place += a * (aim.place - d.place);
    d.presence += b * (aim.presence - d.presence);
    d.lit += b * (aim.lit - d.lit);
    if (std::fabs(aim.place - d.place) < SNAP && std::fabs(aim.presence - d.presence) < SNAP &&
        std::fabs(aim.lit - d.lit) < SNAP) {
      d = aim;
    }
    if (d != before) out.changed = true;
    if (!t && d.presence <= 0) {
      it = drops.erase(it);
      out.changed = true;
      continue;
    }
    if (d != aim) out.settled = false;
    ++it;
  }
  return out;
}

void Liquid::draw(Pixmap& pixmap, double s) const {
  std::vector<Blob> bright, faint;
  for (const auto& [key, d] : drops) {
    const double x = (FIELD_CENTRE + FIELD_HALF * d.place) * s;
    const double wa = d.presence * d.lit * (10 * s) * (10 * s);
    const double wb = d.presence * (1 - d.lit) * (6 * s) * (6 * s);
    if (wa != 0) bright.push_back({x, wa});
    if (wb != 0) faint.push_back({x, wb});
  }
  // The glass window less 4 units each side, clipped to the pixmap.
  const auto clip = [](double v, std::uint32_t last) {
    return static_cast<std::uint32_t>(base::saturating_index(v, last));
  };
  const std::uint32_t c0 = clip(std::floor(706 * s), pixmap.width()), c1 = clip(std::ceil(2128 * s), pixmap.width());
  const std::uint32_t r0 = clip(std::floor(480 * s), pixmap.height()),
                      r1 = clip(std::ceil(552 * s), pixmap.height());
  if (c0 >= c1 || r0 >= r1) return;
  const std::size_t columns = c1 - c0;

  // Horizontal squared distances, once per blob and column.
  const auto squares = [&](const std::vector<Blob>& blobs) {
    std::vector<double> dx2(blobs.size() * columns);
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      for (std::size_t k = 0; k < columns; ++k) {
        const double dx = static_cast<double>(c0 + k) + 0.5 - blobs[i].x;
        dx2[i * columns + k] = dx * dx;
      }
    }
    return dx2;
  };
  const std::vector<double> bright_dx2 = squares(bright), faint_dx2 = squares(faint);
  std::vector<double> bright_row(columns), faint_row(columns);

  const bool fine = 4 * s < 3;
  const auto mesh = [s](std::uint32_t i) { return positive_mod((i + 0.5) / s, 4) < 1.2; };
  const auto add = [](std::uint8_t byte, double light) {
    return static_cast<std::uint32_t>(std::clamp(byte + light, 0.0, 255.0));
  };
  for (std::uint32_t r = r0; r < r1; ++r) {
    const double dy = r + 0.5 - FIELD_Y * s, dy2 = dy * dy;
    const bool mesh_row = !fine && mesh(r);
    std::uint32_t* row = pixmap.row(r);
    fields(bright, bright_dx2, columns, dy2, bright_row.data());
    fields(faint, faint_dx2, columns, dy2, faint_row.data());
    for (std::size_t k = 0; k < columns; ++k) {
      const double a = bright_row[k], b = faint_row[k];
      // Far from every drop neither the core (a <= 0.8) nor the haze
      // (below 0.1 × 0.25³ + 0.42 × 0.05^2.2 < 0.004) shows: the test below
      // would skip the pixel too, without the power.
      if (a >= 0 && a < 0.05 && b >= 0 && b < 0.25) continue;
      const double u = std::max(0.0, (a - 0.8) / 0.35);
      const double core = smoothstep(std::min(u, 1.0));
      const double hot = 0.35 * 255 * std::min(std::max(0.0, (a - 1.6) / 3), 1.0);
      const double d = std::clamp((b - 0.85) * 4, 0.0, 1.0);
      const double bm = std::min(b, 1.0);
      const double haze = 0.1 * bm * bm * bm + 0.3 * d + 0.42 * std::pow(std::min(a, 1.0), 2.2);
      if (core == 0 && haze < 0.004) continue;
      const auto column = static_cast<std::uint32_t>(c0 + k);
      double f = 0.84;
      if (!fine) f = mesh_row || mesh(column) ? 0.685 : 1.0;
      using namespace platform::raster;
      const std::uint32_t p = row[column];
      row[column] = alpha_of(p) << ALPHA_SHIFT |
                    add(red_of(p), ((0.82 * core + haze) * 111 + hot) * f) << RED_SHIFT |
                    add(green_of(p), ((0.9 * core + haze) * 245 + hot) * f) << GREEN_SHIFT |
                    add(blue_of(p), ((0.88 * core + haze) * 212 + hot) * f) << BLUE_SHIFT;
    }
  }
}

}  // namespace zl58_panel::strip::worn
