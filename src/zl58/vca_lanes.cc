// The amplifiers' steps for several voices side by side, one a lane.
#include "zl58/vca_lanes.h"

// The lane code gives and takes wide vectors by value inside its inlined
// helpers, which the compilers note as an ABI change for code without AVX;
// all of it is inlined into the function of its width, built for that
// width's instruction set.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <tuple>
#include <utility>

#include "zl58/elementary.h"
#include "zl58/lanes.h"
#include "zl58/ota.h"

namespace zl58::vca {

using lanes::MAX;

#define ZL58_STATE_FIELDS(X) X(vc_in) X(i_in) X(v_op) X(vc_out) X(i_out)
#define ZL58_BIAS_FIELDS(X) X(gain) X(offset) X(inv_vt2) X(r_in) X(coupling)
#define ZL58_STEP_FIELDS(X) X(input) X(slew) X(output) X(output_r)

// One value of every lane.
using Values = double[MAX];

struct Lanes::Bank {
#define ZL58_ROW(field) alignas(64) Values field;
  ZL58_STATE_FIELDS(ZL58_ROW)
  ZL58_BIAS_FIELDS(ZL58_ROW)
  ZL58_STEP_FIELDS(ZL58_ROW)
#undef ZL58_ROW
  alignas(64) Values w;
  alignas(64) std::int64_t exact[MAX];  // all bits set where the exact tanh serves throughout
  std::array<Member*, MAX> members{};
  std::size_t first = 0;  // its first member's index
  std::size_t count = 0;
  std::size_t width = 0;  // of the vectors it runs in: 2, 4 or 8
  using Run = void (*)(Lanes::Bank&, const double* x, const double* y, std::size_t y_stride, double* out);
  // Its steps at that width, chosen at begin: the usual form, the one
  // with the exact tanh, and of those the one it runs (choose_run).
  Run fast = nullptr;
  Run exact_run = nullptr;
  Run run = nullptr;
};

static_assert(sizeof(Lanes::Bank) <= 1152);
static_assert(alignof(Lanes::Bank) <= 64);

namespace {

using lanes::D;
using lanes::Mask;

#define ZL58_LANE [[gnu::always_inline]] inline

// The first N lanes of a row.
template <std::size_t N>
ZL58_LANE D<N> row(const Values& r) {
  return lanes::first_of<D<N>>(r);
}

// A bank's steps at one width.
using Run = Lanes::Bank::Run;

// Vca::tick in every lane, with its operations in its order.
// Inputs and outputs in the lanes' slices from `x` and `out`, and lane n's
// y at ys[n * y_stride]. Where a
// lane needs the exact tanh, the common form (FAST) leaves the state as it
// was and hands the whole step to `exact_run`, the form that works it out:
// the common form then has only the rational form to evaluate.
template <std::size_t N, bool FAST>
ZL58_LANE void run(Lanes::Bank& b, const double* xs, const double* ys, std::size_t y_stride, double* out,
                   [[maybe_unused]] Run exact_run) {
  const D<N> input = row<N>(b.input);
  const D<N> vc_in = row<N>(b.vc_in);
  const D<N> i_in = row<N>(b.i_in);
  // Only the members' x are read: a part-filled bank reads its members'
  // in place too (its idle lanes take zeros).
  const D<N> x = N == 2 || b.count == N ? lanes::segment<N>(xs) : lanes::segment_first<N>(xs, b.count);
  const D<N> i = (x - vc_in - input * i_in) * row<N>(b.coupling);
  // vcf::tanh: the rational form below 1 unless exact, the model's own
  // tanh elsewhere.
  const D<N> a = (row<N>(b.w) - i * row<N>(b.r_in)) * row<N>(b.inv_vt2);
  D<N> th;
  [[maybe_unused]] Mask<N> exact;
  if constexpr (FAST) {
    // No lane's bias asks for the exact tanh throughout (choose_run).
    if (!(lanes::abs(a) < 1.0).all()) return exact_run(b, xs, ys, y_stride, out);
    th = vcf::rational_tanh(a);
  } else {
    exact = lanes::first_of<Mask<N>>(b.exact) | ~(lanes::abs(a) < 1.0);
    // The rational form only where a lane takes it.
    if (!exact.all()) th = vcf::rational_tanh(a);
  }
  lanes::store<N>(b.vc_in, vc_in + (i_in + i) * input);
  lanes::store<N>(b.i_in, i);
  if constexpr (!FAST) th = lanes::select(exact, elementary::tanh(a), th);
  const D<N> slew = row<N>(b.slew);
  const D<N> output = row<N>(b.output);
  D<N> v_op = row<N>(b.v_op);
  D<N> vc_out = row<N>(b.vc_out);
  D<N> i_out = row<N>(b.i_out);
  const D<N> y = D<N>::from([&](std::size_t n) __attribute__((always_inline)) { return ys[n * y_stride]; });
  const D<N> target = -100000.0 * (y / 100000.0 + th * row<N>(b.gain) + row<N>(b.offset));
  D<N> move = target - v_op;
  move = lanes::select(move < -slew, -slew, move);
  move = lanes::select(move > slew, slew, move);
  v_op = v_op + move;
  const D<N> j = (v_op - vc_out - output * i_out) / row<N>(b.output_r);
  vc_out = vc_out + (i_out + j) * output;
  i_out = j;

  lanes::store<N>(b.v_op, v_op);
  lanes::store<N>(b.vc_out, vc_out);
  lanes::store<N>(b.i_out, i_out);
  lanes::store_segment<N>(out, 47000.0 * j);
}

// bias_at's values of the due members (bit k of `due` for member k), one
// row a field, member k's in element k.
struct Biases {
#define ZL58_ROW(field) alignas(64) Values field;
  ZL58_ROW(gain) ZL58_ROW(offset) ZL58_ROW(inv_vt2) ZL58_ROW(r_in) ZL58_ROW(coupling)
#undef ZL58_ROW
};

// The four neighbouring fields from field `at` on of each lane's row (rows
// 0 .. CONTROL_LAST_ROW, each with a row after it), a vector a field: four
// fields a row loaded and shuffled into place (lanes::columns), where a
// load a value took four times the loads and as many inserts.
template <std::size_t N>
ZL58_LANE std::array<D<N>, 4> fields(const BiasRow* rows, const lanes::Positions<N>& p, std::size_t at) {
  std::array<const double*, N> of;
  for (std::size_t n = 0; n < N; ++n) {
    of[n] = reinterpret_cast<const double*>(rows + static_cast<std::size_t>(p.row[n])) + at;
  }
  return lanes::columns<N>(of);
}

// bias_at for the members 0 .. count-1 whose bits are in `due`, N at a
// time, with its operations in its order. `v` holds their
// control voltages and `input` their steps' dt / 3e-7.
template <std::size_t N>
ZL58_LANE void biases(const BiasRow* rows, const double* v, const double* input, unsigned due,
                      std::size_t count, Biases& out) {
  static_assert(offsetof(BiasRow, slope) == sizeof(double) &&
                offsetof(BiasRow, offset) == 4 * sizeof(double) &&
                offsetof(BiasRow, r_in) == 8 * sizeof(double) && sizeof(BiasRow) == 10 * sizeof(double));
  for (std::size_t first = 0; first < count; first += N) {
    const unsigned now = (due >> first) & ((1u << N) - 1);
    if (now == 0) continue;
    const lanes::Positions<N> p =
        lanes::positions((lanes::segment<N>(v + first) + 1.0) / 0.05, CONTROL_TOP, CONTROL_LAST_ROW);
    const D<N> t = p.fraction;
    // catmull's sum and lookup::lerp's, in their order.
    const std::array<D<N>, 4> curve = fields<N>(rows, p, 0);
    const std::array<D<N>, 4> lines = fields<N>(rows, p, 4);
    const std::array<D<N>, 4> input_r = fields<N>(rows, p, 8);  // r_in, its span and the next row's
    const D<N> log_gain = curve[0] + t * curve[1] + t * t * curve[2] + t * t * t * curve[3];
    const D<N> r_in = input_r[0] + t * input_r[1];
    const D<N> gain = elementary::exp(log_gain);
    lanes::store_segment<N>(out.gain + first, gain);
    lanes::store_segment<N>(out.offset + first, (lines[0] + t * lines[1]) * gain);
    lanes::store_segment<N>(out.inv_vt2 + first, lines[2] + t * lines[3]);
    lanes::store_segment<N>(out.r_in + first, r_in);
    lanes::store_segment<N>(out.coupling + first,
                            D<N>(1.0) / (r_in + 100000.0 + lanes::segment<N>(input + first)));
  }
}

#undef ZL58_LANE

ZL58_LANES_TARGET("avx512f")
void biases8(const BiasRow* rows, const double* v, const double* input, unsigned due, std::size_t count,
             Biases& out) {
  biases<8>(rows, v, input, due, count, out);
}
ZL58_LANES_TARGET("avx2")
void biases4(const BiasRow* rows, const double* v, const double* input, unsigned due, std::size_t count,
             Biases& out) {
  biases<4>(rows, v, input, due, count, out);
}
void biases2(const BiasRow* rows, const double* v, const double* input, unsigned due, std::size_t count,
             Biases& out) {
  biases<2>(rows, v, input, due, count, out);
}

// Each width's steps, and their forms with the exact tanh.
#define ZL58_RUN(name, target, n)                                                                         \
  [[gnu::noinline]] target void name##_exact(Lanes::Bank& b, const double* x, const double* y,            \
                                             std::size_t y_stride, double* out) {                         \
    run<n, false>(b, x, y, y_stride, out, nullptr);                                                       \
  }                                                                                                       \
  target void name(Lanes::Bank& b, const double* x, const double* y, std::size_t y_stride, double* out) { \
    run<n, true>(b, x, y, y_stride, out, name##_exact);                                                   \
  }
ZL58_RUN(run8, ZL58_LANES_TARGET("avx512f"), 8)
ZL58_RUN(run4, ZL58_LANES_TARGET("avx2"), 4)
ZL58_RUN(run2, , 2)
ZL58_RUN(run2_avx2, ZL58_LANES_TARGET("avx2"), 2)
#undef ZL58_RUN

// The bank runs the exact form while a lane's bias asks for the exact tanh
// throughout, where the usual form would only find that out at every step
// and hand it over.
void choose_run(Lanes::Bank& b) {
  std::int64_t exact = 0;
  for (std::size_t n = 0; n < b.width; ++n) exact |= b.exact[n];
  b.run = exact != 0 ? b.exact_run : b.fast;
}

// Lane n of the bank takes its member's bias (the form it runs chosen again
// only where its exactness changes: most biases keep it).
void take_bias(Lanes::Bank& b, std::size_t n, const Bias& bias) {
#define ZL58_PUT(field) b.field[n] = bias.field;
  ZL58_BIAS_FIELDS(ZL58_PUT)
#undef ZL58_PUT
  const std::int64_t exact = bias.exact ? -1 : 0;
  if (b.exact[n] != exact) {
    b.exact[n] = exact;
    choose_run(b);
  }
}

// The lanes a bank of `count` members runs in.
std::size_t vector_width(std::size_t count) { return count > 4 ? 8 : count > 2 ? 4 : 2; }

// The steps of a bank of `width` lanes: the usual form and the exact one.
std::pair<Run, Run> run_of(std::size_t width) {
  switch (width) {
    case 8: return {run8, run8_exact};
    case 4: return {run4, run4_exact};
    default: return lanes::pairs_in_avx2() ? std::pair<Run, Run>{run2_avx2, run2_avx2_exact}
                                           : std::pair<Run, Run>{run2, run2_exact};
  }
}

}  // namespace

void Lanes::begin(std::span<Member> members, std::size_t lanes_width) {
  members_ = members.first(std::min(members.size(), MAX));
  banks_ = 0;
  bank_of_ = {};
  x_ = {};
  y_ = {};
  control_ = {};
  due_ = 0;
  for (std::size_t k = 0; k < members_.size(); ++k) input_[k] = members_[k].step->input;
  const std::size_t width = std::min(lanes_width, MAX);
  width_ = width;
  laned_ = 0;
  rows_ = bias_rows();
  if (width < 2) return;
  // Banks of `width` members; a lone one at the end steps alone.
  for (std::size_t first = 0; first + 1 < members_.size(); first += width) {
    bank_[banks_] = new (&room_[banks_]) Bank;
    Bank& b = *bank_[banks_++];
    b.first = first;
    b.count = std::min(width, members_.size() - first);
    b.width = vector_width(b.count);
    std::tie(b.fast, b.exact_run) = run_of(b.width);
    // No lane exact until its bias says so.
    std::fill(std::begin(b.exact), std::end(b.exact), 0);
    b.run = b.fast;
    laned_ += b.count;
    // Idle lanes repeat the first member: finite values, never given back.
    for (std::size_t n = 0; n < b.width; ++n) {
      Member& m = members_[first + (n < b.count ? n : 0)];
      if (n < b.count) {
        b.members[n] = &m;
        bank_of_[first + n] = &b;
      }
#define ZL58_PUT(field) b.field[n] = m.vca->field;
      ZL58_STATE_FIELDS(ZL58_PUT)
#undef ZL58_PUT
      take_bias(b, n, *m.bias);
#define ZL58_PUT(field) b.field[n] = m.step->field;
      ZL58_STEP_FIELDS(ZL58_PUT)
#undef ZL58_PUT
      b.w[n] = *m.w;
    }
  }
}

void Lanes::refresh(std::size_t k) {
  // A member beyond the banks reads its bias itself.
  Bank* const b = bank_of_[k];
  if (b != nullptr) take_bias(*b, k - b->first, *members_[k].bias);
}

void Lanes::take_controls() {
  Biases r;
  const std::size_t count = members_.size();
  switch (width_) {
    case 8: biases8(rows_, control_.data(), input_.data(), due_, count, r); break;
    case 4: biases4(rows_, control_.data(), input_.data(), due_, count, r); break;
    default: biases2(rows_, control_.data(), input_.data(), due_, count, r); break;
  }
  for (unsigned due = due_; due != 0; due &= due - 1) {
    const auto k = static_cast<std::size_t>(__builtin_ctz(due));
    Bias& b = *members_[k].bias;
    b.gain = r.gain[k];
    b.offset = r.offset[k];
    b.inv_vt2 = r.inv_vt2[k];
    b.r_in = r.r_in[k];
    b.coupling = r.coupling[k];
    b.exact = exact_[k];
    Bank* const bank = bank_of_[k];
    if (bank != nullptr) take_bias(*bank, k - bank->first, b);
  }
  due_ = 0;
}

void Lanes::tick_alone() {
  for (std::size_t k = laned_; k < members_.size(); ++k) {
    const Member& m = members_[k];
    out_[k] = m.vca->tick(*m.bias, x_[k], *m.w, y_[k], *m.step);
  }
}

void Lanes::tick() {
  if (due_ != 0) take_controls();
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    b.run(b, x_.data() + b.first, y_.data() + b.first, 1, out_.data() + b.first);
  }
  // The members beyond the banks step alone (apart: their scalar step
  // would give this loop a frame of saved registers).
  if (laned_ < members_.size()) tick_alone();
}

void Lanes::read_from(std::span<const double* const> x) {
  for (std::size_t k = 0; k < members_.size(); ++k) x_from_[k] = x[k];
  for (std::size_t k = 0; k < banks_; ++k) {
    const Bank& b = *bank_[k];
    bool side_by_side = true;
    for (std::size_t n = 0; n < b.count; ++n) side_by_side = side_by_side && x[b.first + n] == x[b.first] + n;
    bank_x_[k] = side_by_side ? x[b.first] : nullptr;
  }
}

void Lanes::tick_from(const double* y, std::size_t stride) {
  if (due_ != 0) take_controls();
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    if (bank_x_[k] != nullptr && b.count == b.width) {
      b.run(b, bank_x_[k], y + b.first * stride, stride, out_.data() + b.first);
      continue;
    }
    // Copied where the lanes read them (the idle lanes read zeros): the
    // y alone where the x lie side by side, which the bank reads in place.
    for (std::size_t n = b.first; n < b.first + b.count; ++n) y_[n] = y[n * stride];
    if (bank_x_[k] != nullptr) {
      b.run(b, bank_x_[k], y_.data() + b.first, 1, out_.data() + b.first);
      continue;
    }
    for (std::size_t n = b.first; n < b.first + b.count; ++n) x_[n] = *x_from_[n];
    b.run(b, x_.data() + b.first, y_.data() + b.first, 1, out_.data() + b.first);
  }
  if (laned_ < members_.size()) {
    for (std::size_t k = laned_; k < members_.size(); ++k) {
      x_[k] = *x_from_[k];
      y_[k] = y[k * stride];
    }
    tick_alone();
  }
}

void Lanes::end() {
  if (due_ != 0) take_controls();
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    for (std::size_t n = 0; n < b.count; ++n) {
      Vca& v = *b.members[n]->vca;
#define ZL58_PUT(field) v.field = b.field[n];
      ZL58_STATE_FIELDS(ZL58_PUT)
#undef ZL58_PUT
    }
    b.~Bank();
  }
  banks_ = 0;
}

}  // namespace zl58::vca
