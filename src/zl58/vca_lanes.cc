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
#include <cstdint>
#include <cstring>
#include <new>
#include <span>

#include "zl58/lanes.h"
#include "zl58/vcf.h"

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
  alignas(64) std::int64_t exact[MAX];  // all bits set where the library's tanh serves
  std::array<Member*, MAX> members{};
  std::size_t first = 0;  // its first member's index
  std::size_t count = 0;
  std::size_t width = 0;  // of the vectors it runs in: 2, 4 or 8
  // Its steps at that width, chosen at begin.
  void (*run)(Lanes::Bank&, const double* x, const double* y, double* out) = nullptr;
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
using Run = void (*)(Lanes::Bank&, const double* x, const double* y, double* out);

// Vca::tick in every lane, with its operations in its order.
// Inputs and outputs in the lanes' slices from `x`, `y` and `out`. Where a
// lane needs the library's tanh, the common form (FAST) leaves the state
// as it was and hands the whole step to `library`, the form that calls it:
// without calls of its own, the common form keeps its vectors in registers
// and needs no frame.
template <std::size_t N, bool FAST>
ZL58_LANE void run(Lanes::Bank& b, const double* xs, const double* ys, double* out, [[maybe_unused]] Run library) {
  const D<N> input = row<N>(b.input);
  const D<N> vc_in = row<N>(b.vc_in);
  const D<N> i_in = row<N>(b.i_in);
  const D<N> i = (lanes::segment<N>(xs) - vc_in - input * i_in) * row<N>(b.coupling);
  // vcf::tanh: the rational form below 1 unless exact, the library's
  // tanh elsewhere.
  const D<N> a = (row<N>(b.w) - i * row<N>(b.r_in)) * row<N>(b.inv_vt2);
  D<N> th = vcf::rational_tanh(a);
  const Mask<N> exact = lanes::first_of<Mask<N>>(b.exact) | ~(lanes::abs(a) < 1.0);
  if constexpr (FAST) {
    if (exact.any()) return library(b, xs, ys, out);
  } else if (exact.any()) {
    for (std::size_t n = 0; n < N; ++n) {
      if (exact[n]) th.set(n, std::tanh(a[n]));
    }
  }
  lanes::store<N>(b.vc_in, vc_in + (i_in + i) * input);
  lanes::store<N>(b.i_in, i);
  // What the output stage reads is loaded after the library's tanh, which
  // may clobber every vector register: kept from before it, it would be
  // saved around the calls.
  const D<N> slew = row<N>(b.slew);
  const D<N> output = row<N>(b.output);
  D<N> v_op = row<N>(b.v_op);
  D<N> vc_out = row<N>(b.vc_out);
  D<N> i_out = row<N>(b.i_out);
  const D<N> target = -100000.0 * (lanes::segment<N>(ys) / 100000.0 + th * row<N>(b.gain) + row<N>(b.offset));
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
// row a field, member k's in element k; the gain's logarithm and the
// offset's fraction of it wait for the library's exp, taken member by
// member afterwards (around its calls the vectors would be spilled).
struct Biases {
#define ZL58_ROW(field) alignas(64) Values field;
  ZL58_ROW(log_gain) ZL58_ROW(offset) ZL58_ROW(inv_vt2) ZL58_ROW(r_in) ZL58_ROW(coupling)
#undef ZL58_ROW
};

// bias_at but for its exp for the members 0 .. count-1 whose bits are in
// `due`, N at a time, with its operations in its order. `v` holds their
// control voltages and `input` their steps' dt / 3e-7.
template <std::size_t N>
ZL58_LANE void biases(const double* v, const double* input, unsigned due, std::size_t count, Biases& out) {
  const BiasRow* const rows = bias_rows();
  for (std::size_t first = 0; first < count; first += N) {
    const unsigned now = (due >> first) & ((1u << N) - 1);
    if (now == 0) continue;
    const lanes::Positions<N> p =
        lanes::positions((lanes::segment<N>(v + first) + 1.0) / 0.05, CONTROL_TOP, CONTROL_LAST_ROW);
    const auto field = [&](double BiasRow::*f) [[gnu::always_inline]] {
      return D<N>::from([&](std::size_t n) [[gnu::always_inline]] { return rows[static_cast<std::size_t>(p.row[n])].*f; });
    };
    const D<N> t = p.fraction;
    // catmull's sum and lookup::lerp's, in their order.
    const D<N> log_gain = field(&BiasRow::log_gain) + t * field(&BiasRow::slope) +
                          t * t * field(&BiasRow::curve) + t * t * t * field(&BiasRow::cubic);
    const D<N> r_in = field(&BiasRow::r_in) + t * field(&BiasRow::r_in_span);
    lanes::store_segment<N>(out.log_gain + first, log_gain);
    lanes::store_segment<N>(out.offset + first, field(&BiasRow::offset) + t * field(&BiasRow::offset_span));
    lanes::store_segment<N>(out.inv_vt2 + first, field(&BiasRow::inv_vt2) + t * field(&BiasRow::inv_vt2_span));
    lanes::store_segment<N>(out.r_in + first, r_in);
    lanes::store_segment<N>(out.coupling + first,
                            D<N>(1.0) / (r_in + 100000.0 + lanes::segment<N>(input + first)));
  }
}

#undef ZL58_LANE

ZL58_LANES_TARGET("avx512f")
void biases8(const double* v, const double* input, unsigned due, std::size_t count, Biases& out) {
  biases<8>(v, input, due, count, out);
}
ZL58_LANES_TARGET("avx2")
void biases4(const double* v, const double* input, unsigned due, std::size_t count, Biases& out) {
  biases<4>(v, input, due, count, out);
}
void biases2(const double* v, const double* input, unsigned due, std::size_t count, Biases& out) {
  biases<2>(v, input, due, count, out);
}

// Each width's steps, and their forms with the library's tanh.
#define ZL58_RUN(name, target, n)                                                                    \
  target [[gnu::noinline]] void name##_library(Lanes::Bank& b, const double* x, const double* y,  \
                                               double* out) {                                      \
    run<n, false>(b, x, y, out, nullptr);                                                          \
  }                                                                                                \
  target void name(Lanes::Bank& b, const double* x, const double* y, double* out) {                \
    run<n, true>(b, x, y, out, name##_library);                                                    \
  }
ZL58_RUN(run8, ZL58_LANES_TARGET("avx512f"), 8)
ZL58_RUN(run4, ZL58_LANES_TARGET("avx2"), 4)
ZL58_RUN(run2, , 2)
ZL58_RUN(run2_avx2, ZL58_LANES_TARGET("avx2"), 2)
#undef ZL58_RUN

// Lane n of the bank takes its member's bias.
void take_bias(Lanes::Bank& b, std::size_t n, const Bias& bias) {
#define ZL58_PUT(field) b.field[n] = bias.field;
  ZL58_BIAS_FIELDS(ZL58_PUT)
#undef ZL58_PUT
  b.exact[n] = bias.exact ? -1 : 0;
}

// The lanes a bank of `count` members runs in.
std::size_t vector_width(std::size_t count) { return count > 4 ? 8 : count > 2 ? 4 : 2; }

// The steps of a bank of `width` lanes.
auto run_of(std::size_t width) {
  switch (width) {
    case 8: return run8;
    case 4: return run4;
    default: return lanes::pairs_in_avx2() ? run2_avx2 : run2;
  }
}

}  // namespace

void Lanes::begin(std::span<Member> members) {
  members_ = members.first(std::min(members.size(), MAX));
  banks_ = 0;
  bank_of_ = {};
  x_ = {};
  y_ = {};
  control_ = {};
  due_ = 0;
  for (std::size_t k = 0; k < members_.size(); ++k) input_[k] = members_[k].step->input;
  const std::size_t width = std::min(lanes::width(), MAX);
  width_ = width;
  if (width < 2) return;
  // Banks of `width` members; a lone one at the end steps alone.
  for (std::size_t first = 0; first + 1 < members_.size(); first += width) {
    bank_[banks_] = new (&room_[banks_]) Bank;
    Bank& b = *bank_[banks_++];
    b.first = first;
    b.count = std::min(width, members_.size() - first);
    b.width = vector_width(b.count);
    b.run = run_of(b.width);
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
    case 8: biases8(control_.data(), input_.data(), due_, count, r); break;
    case 4: biases4(control_.data(), input_.data(), due_, count, r); break;
    default: biases2(control_.data(), input_.data(), due_, count, r); break;
  }
  for (unsigned due = due_; due != 0; due &= due - 1) {
    const auto k = static_cast<std::size_t>(__builtin_ctz(due));
    Bias& b = *members_[k].bias;
    b.gain = std::exp(r.log_gain[k]);
    b.offset = r.offset[k] * b.gain;
    b.inv_vt2 = r.inv_vt2[k];
    b.r_in = r.r_in[k];
    b.coupling = r.coupling[k];
    b.exact = exact_[k];
    Bank* const bank = bank_of_[k];
    if (bank != nullptr) take_bias(*bank, k - bank->first, b);
  }
  due_ = 0;
}

void Lanes::tick() {
  if (due_ != 0) take_controls();
  std::size_t laned = 0;
  for (std::size_t k = 0; k < banks_; ++k) {
    Bank& b = *bank_[k];
    b.run(b, x_.data() + b.first, y_.data() + b.first, out_.data() + b.first);
    laned += b.count;
  }
  // The members beyond the banks step alone.
  for (std::size_t k = laned; k < members_.size(); ++k) {
    const Member& m = members_[k];
    out_[k] = m.vca->tick(*m.bias, x_[k], *m.w, y_[k], *m.step);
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
