#include "zl58_panel/core/render/put.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/cpu.h"

namespace zl58_panel::render {
namespace {

using platform::raster::alpha_of;
using platform::raster::mul255;
using platform::raster::Pixmap;

// The covered part of the destination, in 64-bit arithmetic: places come from
// saturating conversions, where x + width can pass the 32-bit range.
struct Clip {
  std::uint32_t x0, y0, x1, y1;  // destination columns and rows, end exclusive
  std::int64_t sx, sy;           // source pixel = destination pixel - (sx, sy)
};

bool clip(const Pixmap& dst, const Pixmap& src, std::int32_t x, std::int32_t y, Clip& out) {
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{x} + src.width(), dst.width());
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{y} + src.height(), dst.height());
  if (x1 <= x0 || y1 <= y0) return false;
  out = {static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(x1),
         static_cast<std::uint32_t>(y1), x, y};
  return true;
}

// Every byte of a pixel through f(byte, channel index 0..3 from the low byte).
template <class F>
std::uint32_t per_byte(std::uint32_t p, F f) {
  std::uint32_t out = 0;
  for (unsigned i = 0; i < 4; ++i) out |= std::uint32_t{f((p >> (8 * i)) & 0xFFu, i)} << (8 * i);
  return out;
}

// d * inv / 255 + s on every byte (saturated, which premultiplied input never needs).
std::uint32_t over(std::uint32_t s, std::uint32_t d) {
  const std::uint32_t inv = 255 - alpha_of(s);
  return per_byte(d, [&](std::uint32_t db, unsigned i) {
    return std::min<std::uint32_t>(mul255(db * inv) + ((s >> (8 * i)) & 0xFFu), 255);
  });
}

std::uint32_t scaled(std::uint32_t s, std::uint32_t k) {
  return per_byte(s, [k](std::uint32_t b, unsigned) { return mul255(b * k); });
}

#if defined(__SSE2__)
// mul255 on eight 16-bit lanes.
inline __m128i mul255_x8(__m128i v) {
  const __m128i t = _mm_add_epi16(v, _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// Each pixel's alpha (the top byte of 0xAARRGGBB) in all four of its 16-bit lanes.
inline __m128i alphas_x8(__m128i v) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

// Four pixels: source (already scaled by the opacity) over destination.
inline __m128i over_x4(__m128i s, __m128i d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi16(255);
  const __m128i s_lo = _mm_unpacklo_epi8(s, zero), s_hi = _mm_unpackhi_epi8(s, zero);
  const __m128i d_lo = _mm_unpacklo_epi8(d, zero), d_hi = _mm_unpackhi_epi8(d, zero);
  const __m128i r_lo = mul255_x8(_mm_mullo_epi16(d_lo, _mm_sub_epi16(full, alphas_x8(s_lo))));
  const __m128i r_hi = mul255_x8(_mm_mullo_epi16(d_hi, _mm_sub_epi16(full, alphas_x8(s_hi))));
  return _mm_adds_epu8(_mm_packus_epi16(r_lo, r_hi), s);
}

inline __m128i scaled_x4(__m128i s, __m128i k) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = mul255_x8(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), k));
  const __m128i hi = mul255_x8(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), k));
  return _mm_packus_epi16(lo, hi);
}
#endif

#if defined(__x86_64__)
#define ZL58_AVX2 __attribute__((target("avx2")))

ZL58_AVX2 inline __m256i mul255_x16(__m256i v) {
  const __m256i t = _mm256_add_epi16(v, _mm256_set1_epi16(128));
  return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

ZL58_AVX2 inline __m256i alphas_x16(__m256i v) {
  return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

// The same as the four-pixel steps, eight pixels at a time; returns the
// pixels done.
ZL58_AVX2 std::uint32_t put_row_avx2(std::uint32_t* d, const std::uint32_t* s, std::uint32_t n, std::uint32_t k) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i full = _mm256_set1_epi16(255);
  const __m256i kk = _mm256_set1_epi16(static_cast<short>(k));
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  std::uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    if (k == 255) {
      if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(sv, opaque), opaque)) == -1) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), sv);
        continue;
      }
      if (_mm256_testz_si256(sv, sv)) continue;
    } else {
      const __m256i lo = mul255_x16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(sv, zero), kk));
      const __m256i hi = mul255_x16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(sv, zero), kk));
      sv = _mm256_packus_epi16(lo, hi);
    }
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
    const __m256i s_lo = _mm256_unpacklo_epi8(sv, zero), s_hi = _mm256_unpackhi_epi8(sv, zero);
    const __m256i r_lo = mul255_x16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(dv, zero), _mm256_sub_epi16(full, alphas_x16(s_lo))));
    const __m256i r_hi = mul255_x16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(dv, zero), _mm256_sub_epi16(full, alphas_x16(s_hi))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_adds_epu8(_mm256_packus_epi16(r_lo, r_hi), sv));
  }
  return i;
}
#endif

// One row: n pixels of `s` blended into `d` at opacity byte k (1..255).
void put_row(std::uint32_t* d, const std::uint32_t* s, std::uint32_t n, std::uint32_t k) {
  std::uint32_t i = 0;
#if defined(__x86_64__)
  if (base::has_avx2()) i = put_row_avx2(d, s, n, k);
#endif
#if defined(__SSE2__)
  const __m128i kk = _mm_set1_epi16(static_cast<short>(k));
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 4 <= n; i += 4) {
    __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (k == 255) {
      // Four opaque source pixels replace the destination; four empty ones leave it.
      const int alphas = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(sv, opaque), opaque));
      if (alphas == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), sv);
        continue;
      }
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(sv, _mm_setzero_si128())) == 0xFFFF) continue;
    } else {
      sv = scaled_x4(sv, kk);
    }
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), over_x4(sv, dv));
  }
#endif
  for (; i < n; ++i) d[i] = over(k == 255 ? s[i] : scaled(s[i], k), d[i]);
}

// One pixel of colour dodge: every colour byte through `dodge_channel`,
// alpha sa + da × (255 − sa) / 255; a transparent source pixel gives back
// every byte.
std::uint32_t dodge_pixel(std::uint32_t sp, std::uint32_t dp) {
  if (sp == 0) return dp;
  const std::uint32_t sa = alpha_of(sp), da = alpha_of(dp);
  return per_byte(dp, [&](std::uint32_t db, unsigned ch) -> std::uint32_t {
    if (ch * 8 == platform::raster::ALPHA_SHIFT) return sa + mul255(da * (255 - sa));
    return dodge_channel((sp >> (8 * ch)) & 0xFFu, sa, db, da);
  });
}

#if defined(__x86_64__)
static_assert(platform::raster::ALPHA_SHIFT == 24, "the eight-pixel colour dodge takes alpha from the top byte");

ZL58_AVX2 inline __m256i mul255_x8_32(__m256i v) {
  const __m256i t = _mm256_add_epi32(v, _mm256_set1_epi32(128));
  return _mm256_srli_epi32(_mm256_add_epi32(t, _mm256_srli_epi32(t, 8)), 8);
}

// The product of two 32-bit lanes that each hold 0..255 (or any pair whose
// product fits 16-bit signed halves), in one multiply-add.
ZL58_AVX2 inline __m256i mul_small(__m256i a, __m256i b) { return _mm256_madd_epi16(a, b); }

// y div 255 for 0 <= y < 65536 in 32-bit lanes: (y × 0x8081) >> 23.
ZL58_AVX2 inline __m256i div255_x8(__m256i y) {
  return _mm256_srli_epi32(_mm256_mulhi_epu16(y, _mm256_set1_epi32(0x8081)), 7);
}

// One colour channel (the byte at SHIFT) of eight pixels through
// `dodge_channel`, each of its branches worked out for every lane and the
// right one kept. Where sa × d >= da × (sa − s) (s = sa included) the
// rounded quotient by 255 × (sa − s) equals (X + 127) div 255, X = da × sa
// + s × (255 − da) + d × (255 − sa); elsewhere the quotient comes from a
// float division, whose truncation is within one of the exact floor, and
// one step of correction on the remainder. The lanes where s exceeds sa
// (not premultiplied) are marked in `bad`; their bytes are not used.
template <int SHIFT>
ZL58_AVX2 inline __m256i dodge_channel_x8(__m256i sv, __m256i dv, __m256i sa, __m256i da, __m256i sa_sa,
                                          __m256i da_sa, __m256i& bad) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const __m256i c127 = _mm256_set1_epi32(127);
  const __m256i c255 = _mm256_set1_epi32(255);
  const __m256i s = _mm256_and_si256(_mm256_srli_epi32(sv, SHIFT), byte);
  const __m256i d = _mm256_and_si256(_mm256_srli_epi32(dv, SHIFT), byte);
  bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(s, sa));
  const __m256i t = _mm256_sub_epi32(sa, s);
  const __m256i s_part = mul_small(s, _mm256_sub_epi32(c255, da));
  const __m256i y = _mm256_add_epi32(s_part, mul_small(d, _mm256_sub_epi32(c255, sa)));  // s(255 − da) + d(255 − sa)
  const __m256i v_zero = div255_x8(_mm256_add_epi32(s_part, c127));
  const __m256i v_min = div255_x8(_mm256_add_epi32(_mm256_add_epi32(da_sa, y), c127));
  const __m256i den = mul_small(t, c255);
  const __m256i num = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(sa_sa, d), _mm256_mullo_epi32(t, y)),
                                       _mm256_srli_epi32(den, 1));
  const __m256i den1 = _mm256_max_epi32(den, _mm256_set1_epi32(1));  // lanes of the other branches
  __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(num), _mm256_cvtepi32_ps(den1)));
  const __m256i r = _mm256_sub_epi32(num, _mm256_mullo_epi32(q, den1));
  // A remainder below 0 takes one off the quotient; one of den or more adds one.
  q = _mm256_add_epi32(q, _mm256_cmpgt_epi32(zero, r));
  q = _mm256_sub_epi32(q, _mm256_cmpgt_epi32(r, _mm256_sub_epi32(den1, _mm256_set1_epi32(1))));
  const __m256i quotient = _mm256_cmpgt_epi32(mul_small(da, t), mul_small(sa, d));
  __m256i v = _mm256_blendv_epi8(v_min, q, quotient);
  v = _mm256_blendv_epi8(v, v_zero, _mm256_cmpeq_epi32(d, zero));
  return _mm256_slli_epi32(_mm256_min_epu32(v, c255), SHIFT);
}

// Colour dodge, eight pixels at a time, byte for byte as `dodge_pixel`;
// eight pixels with any lane not premultiplied go through `dodge_pixel`.
// Returns the pixels done.
ZL58_AVX2 std::uint32_t dodge_row_avx2(std::uint32_t* d, const std::uint32_t* s, std::uint32_t n) {
  std::uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    if (_mm256_testz_si256(sv, sv)) continue;
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
    const __m256i sa = _mm256_srli_epi32(sv, 24), da = _mm256_srli_epi32(dv, 24);
    const __m256i alpha = _mm256_add_epi32(sa, mul255_x8_32(mul_small(da, _mm256_sub_epi32(_mm256_set1_epi32(255), sa))));
    const __m256i sa_sa = mul_small(sa, sa), da_sa = mul_small(da, sa);
    __m256i bad = _mm256_setzero_si256();
    __m256i out = _mm256_slli_epi32(alpha, 24);
    out = _mm256_or_si256(out, dodge_channel_x8<0>(sv, dv, sa, da, sa_sa, da_sa, bad));
    out = _mm256_or_si256(out, dodge_channel_x8<8>(sv, dv, sa, da, sa_sa, da_sa, bad));
    out = _mm256_or_si256(out, dodge_channel_x8<16>(sv, dv, sa, da, sa_sa, da_sa, bad));
    if (!_mm256_testz_si256(bad, bad)) {
      for (std::uint32_t k = i; k < i + 8; ++k) d[k] = dodge_pixel(s[k], d[k]);
      continue;
    }
    out = _mm256_blendv_epi8(out, dv, _mm256_cmpeq_epi32(sv, _mm256_setzero_si256()));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), out);
  }
  return i;
}
#endif

}  // namespace

void put_row(std::uint32_t* destination, const std::uint32_t* source, std::uint32_t count) {
  put_row(destination, source, count, 255);
}

void put(Pixmap& dst, const Pixmap& src, std::int32_t x, std::int32_t y, float opacity) {
  if (!(opacity > 0.0f)) return;  // also NaN
  const auto k = static_cast<std::uint32_t>(std::lround(std::min(opacity, 1.0f) * 255.0f));
  if (k == 0) return;
  Clip c;
  if (!clip(dst, src, x, y, c)) return;
  for (std::uint32_t row = c.y0; row < c.y1; ++row) {
    const std::uint32_t* s = src.row(static_cast<std::uint32_t>(row - c.sy)) + (c.x0 - c.sx);
    put_row(dst.row(row) + c.x0, s, c.x1 - c.x0, k);
  }
}

std::uint8_t dodge_channel(std::uint32_t s, std::uint32_t sa, std::uint32_t d, std::uint32_t da) {
  std::uint32_t v;
  if (d == 0) {
    v = (s * (255 - da) + 127) / 255;
  } else if (s == sa) {
    v = (255 * s + (255 - sa) * d + 127) / 255;
  } else {
    const std::uint32_t den = (sa - s) * 255;
    v = (std::min(sa * sa * d, da * sa * (sa - s)) + (sa - s) * (s * (255 - da) + d * (255 - sa)) + den / 2) / den;
  }
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(v, 255));
}

void put_color_dodge(Pixmap& dst, const Pixmap& src, std::int32_t x, std::int32_t y) {
  Clip c;
  if (!clip(dst, src, x, y, c)) return;
  for (std::uint32_t row = c.y0; row < c.y1; ++row) {
    const std::uint32_t* s = src.row(static_cast<std::uint32_t>(row - c.sy)) + (c.x0 - c.sx);
    std::uint32_t* d = dst.row(row) + c.x0;
    const std::uint32_t n = c.x1 - c.x0;
    std::uint32_t i = 0;
#if defined(__x86_64__)
    if (base::has_avx2()) i = dodge_row_avx2(d, s, n);
#endif
    for (; i < n; ++i) d[i] = dodge_pixel(s[i], d[i]);
  }
}

}  // namespace zl58_panel::render
