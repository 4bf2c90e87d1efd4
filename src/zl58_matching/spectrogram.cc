/*
 * Turns a clip into a labelled PNG in two stages. spectrogram checks the clip, assigns one FFT bin
 * to each plot row, takes one frame per plot column and fills a grid of levels in dB; the top
 * level it settles on then decides how colour paints each cell. labelled_spectrogram copies that
 * plot into a larger picture and adds marks, labels and a colour bar, all written through put,
 * which drops pixels outside the buffer. The plot, the bar and the bar's labels share the same top
 * and ramp, so a colour can be read back as a level.
 */
#include "zl58_matching/spectrogram.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/index.h"
#include "base/io/png.h"
#include "base/unicode.h"
#include "wrenfold_analysis/fft.h"
#include "wrenfold_analysis/math.h"

namespace zl58_matching {

namespace math = wrenfold_analysis::math;

namespace {

constexpr long PLOT_X = 70;
constexpr long PLOT_Y = 20;
constexpr long PLOT_BOTTOM = PLOT_Y + static_cast<long>(GRID_ROWS) - 1;  // 339
constexpr long LAST_ROW = static_cast<long>(GRID_ROWS) - 1;              // 319
constexpr long LAST_COLUMN = static_cast<long>(GRID_COLUMNS) - 1;        // 639

constexpr Rgb BACKGROUND{20, 20, 20};
constexpr Rgb MARK{180, 180, 180};
constexpr Rgb INK{225, 225, 230};

// A 5 x 7 bitmap, one byte a row from the top: 0x11 is 16 + 1, which sets the two outer columns.
struct Glyph {
  char32_t c;
  std::array<std::uint8_t, 7> rows;  // 16 is the leftmost column, 1 the rightmost
};

constexpr Glyph FONT[] = {
    {U'\u2212', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    // Number formatting writes a hyphen-minus: it takes the minus sign's
    // glyph so that negative levels keep their sign.
    {U'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {U'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {U'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {U'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {U'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {U'3', {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E}},
    {U'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {U'5', {0x1F, 0x10, 0x10, 0x1E, 0x01, 0x01, 0x1E}},
    {U'6', {0x0E, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {U'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {U'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {U'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E}},
    {U'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {U'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {U'd', {0x01, 0x01, 0x0F, 0x11, 0x11, 0x11, 0x0F}},
    {U's', {0x00, 0x00, 0x0F, 0x10, 0x0E, 0x01, 0x1E}},
    {U'z', {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}},
};

const Glyph* glyph(char32_t c) {
  for (const Glyph& g : FONT) {
    if (g.c == c) return &g;
  }
  return nullptr;
}

// Writes one pixel when its three bytes lie inside the picture.
void put(std::span<std::uint8_t> picture, long x, long y, Rgb colour) {
  const long long at = (static_cast<long long>(y) * static_cast<long long>(PICTURE_WIDTH) + x) * 3;
  // The sign test must come before the cast: x = -1, y = 0 gives at = -3, which as an unsigned
  // number plus 3 wraps to 0 and would pass the size test.
  if (at < 0 || static_cast<unsigned long long>(at) + 3 > picture.size()) return;
  picture[at] = colour.r;
  picture[at + 1] = colour.g;
  picture[at + 2] = colour.b;
}

// x rounded half away from zero, as a whole number (0 for NaN).
long nearest(double x) {
  const double r = math::round(x);
  if (!(r == r)) return 0;
  // The clamp keeps infinities and huge values within what a 32-bit long can hold, since an
  // out-of-range cast is undefined.
  return static_cast<long>(std::clamp(r, -1e9, 1e9));
}

}  // namespace

// Red climbs fastest and green slowest, while blue peaks at 100 halfway and is 0 at both ends.
// Fractions are cut off, not rounded: t = 0.5 gives 156.97, 63.75 and 100, stored as 156, 63 and
// 100.
Rgb ramp(double t) {
  if (!(t > 0.0)) t = 0.0;  // NaN too
  if (t > 1.0) t = 1.0;
  const auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); };
  return {byte(255.0 * math::pow(t, 0.7)), byte(255.0 * (t * t)), byte(400.0 * t * (1.0 - t))};
}

// With a top of -10, a cell of -50 gives (-50 + 10 + 80) / 80 = 0.5.
Rgb colour(double cell, double top) { return ramp((cell - top + COLOUR_RANGE_DB) / COLOUR_RANGE_DB); }

void text(std::span<std::uint8_t> picture, long x, long y, std::string_view text) {
  // The step sits in the loop header so that a character without a glyph still moves x on. It
  // counts characters, not bytes: U+2212 takes three bytes in UTF-8 but one cell.
  for (std::size_t at = 0; at < text.size(); x += 6) {
    const Glyph* g = glyph(base::unicode::next(text, at));
    if (!g) continue;
    for (long row = 0; row < 7; ++row) {
      for (long column = 0; column < 5; ++column) {
        if (g->rows[row] & (16 >> column)) put(picture, x + column, y + row, INK);
      }
    }
  }
}

std::vector<std::uint8_t> labelled_spectrogram(std::span<const std::uint8_t> plot, double top, double span_seconds,
                                               double nyquist) {
  std::vector<std::uint8_t> picture(PICTURE_BYTES);
  for (std::size_t i = 0; i < PICTURE_BYTES; i += 3) {
    picture[i] = BACKGROUND.r;
    picture[i + 1] = BACKGROUND.g;
    picture[i + 2] = BACKGROUND.b;
  }
  const std::size_t plot_row = GRID_COLUMNS * 3;
  // Only whole rows are copied, so a plot that is too short leaves background below instead of
  // being read past its end.
  for (std::size_t y = 0; y < GRID_ROWS && (y + 1) * plot_row <= plot.size(); ++y) {
    std::copy_n(plot.data() + y * plot_row, plot_row, picture.data() + ((PLOT_Y + y) * PICTURE_WIDTH + PLOT_X) * 3);
  }

  text(picture, 8, 8, "Hz");
  text(picture, 708, 358, "s");
  text(picture, 736, 8, "dB");

  const double log_span = math::log(nyquist / 20.0);
  for (double f : {20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0, 40000.0, 80000.0}) {
    if (f > nyquist) continue;
    // The same log scale as the rows in spectrogram, so marks meet their cells. For a Nyquist
    // frequency of 24000, 1000 Hz gives log 50 / log 1200 * 319 = 176, row 163. At a Nyquist
    // frequency of exactly 20 Hz the quotient is 0 / 0, which nearest turns into the bottom row.
    const long row = PLOT_BOTTOM - nearest(math::log(f / 20.0) / log_span * static_cast<double>(LAST_ROW));
    for (long x = 63; x <= 69; ++x) put(picture, x, row, MARK);
    // Starting three rows up centres the seven-row digits on the mark.
    text(picture, 8, std::max(row - 3, 0L), fmt::format("{:.0f}", f));
  }

  for (long i = 0; i <= 4; ++i) {
    // Whole-number division puts the marks at x = 70, 229, 389, 549 and 709, the first and last
    // being the plot's edge columns.
    const long x = PLOT_X + (LAST_COLUMN * i) / 4;
    for (long y = 340; y <= 344; ++y) put(picture, x, y, MARK);
    text(picture, x - 8, 350, fmt::format("{:.2f}", static_cast<double>(i) * 0.25 * span_seconds));
  }

  for (long r = 0; r <= LAST_ROW; ++r) {
    const Rgb c = ramp(1.0 - static_cast<double>(r) / static_cast<double>(LAST_ROW));
    for (long x = 735; x <= 746; ++x) put(picture, x, PLOT_Y + r, c);
  }
  // Four steps of 20 dB make up COLOUR_RANGE_DB, so the last label belongs to the bar's black end;
  // the two must change together.
  for (long i = 0; i <= 4; ++i) {
    text(picture, 758, 17 + (LAST_ROW * i) / 4, fmt::format("{:.1f}", top - 20.0 * static_cast<double>(i)));
  }
  return picture;
}

base::expected<Spectrogram, std::string> spectrogram(Channels channels, std::uint32_t rate, double gain_db,
                                                   std::optional<double> top) {
  if (auto valid = validate(channels, rate); !valid) return tl::unexpected(std::move(valid.error()));
  const std::size_t length = channels[0].size();
  // The start of the last frame. The test keeps the unsigned subtraction from wrapping; a clip no
  // longer than a frame gets 0, and all its columns show the same frame.
  const std::size_t span = length > SPECTROGRAM_FRAME ? length - SPECTROGRAM_FRAME : 0;
  const double fs = static_cast<double>(rate);
  const double nyquist = fs / 2.0;
  const auto window = wrenfold_analysis::fft::hann(SPECTROGRAM_FRAME);

  // Each row's bin: 20 Hz at the bottom to the Nyquist frequency at the top.
  std::array<std::size_t, GRID_ROWS> bins;
  for (std::size_t y = 0; y < GRID_ROWS; ++y) {
    const double k = static_cast<double>(LAST_ROW - static_cast<long>(y));
    const double hz = 20.0 * math::pow(nyquist / 20.0, k / static_cast<double>(LAST_ROW));
    // Low rows share bins: at 48000 Hz the bottom row's 20 Hz is 1.71 bins, so bin 2, and the row
    // above it rounds to bin 2 as well.
    bins[y] = base::saturating_index(math::round(hz * static_cast<double>(SPECTROGRAM_FRAME) / fs), SPECTROGRAM_FRAME / 2);
  }

  std::vector<double> grid(GRID_COLUMNS * GRID_ROWS);
  for (std::size_t m = 0; m < GRID_COLUMNS; ++m) {
    // Multiplying before dividing spreads the starts evenly from 0 to span, so in a clip of at
    // least one frame the last column's frame ends on the last sample.
    const auto p = frame(channels, (span * m) / static_cast<std::size_t>(LAST_COLUMN), SPECTROGRAM_FRAME, window);
    for (std::size_t y = 0; y < GRID_ROWS; ++y) grid[y * GRID_COLUMNS + m] = db(p[bins[y]]) + gain_db;
  }

  double used = -120.0;
  if (top) {
    used = *top;
  } else {
    // The order of the arguments matters: std::max keeps its first one when the comparison fails,
    // so a NaN cell cannot become the top.
    for (double cell : grid) used = std::max(used, cell);
  }

  std::vector<std::uint8_t> plot(PLOT_BYTES);
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const Rgb c = colour(grid[i], used);
    plot[3 * i] = c.r;
    plot[3 * i + 1] = c.g;
    plot[3 * i + 2] = c.b;
  }
  // The time axis covers frame starts, not the clip's length, hence span and not length.
  const auto picture = labelled_spectrogram(plot, used, static_cast<double>(span) / fs, nyquist);
  auto png = base::png::encode(PICTURE_WIDTH, PICTURE_HEIGHT, base::png::Layout::RGB, picture);
  if (!png) return tl::unexpected(fmt::format("the spectrogram cannot be encoded as PNG: {}", png.error()));
  return Spectrogram{std::move(*png), used};
}

}  // namespace zl58_matching
