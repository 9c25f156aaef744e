// The four-axis walk shared by the strided-calculation builders: each
// output position reads its operands at the position clamped to their own
// extents, scaled by their steps, from their base offsets.
#ifndef QYLANG_SRC_STRIDE_WALK_H_
#define QYLANG_SRC_STRIDE_WALK_H_

#include <vector>

#include "binary_builder.h"
#include "data_cast.h"
#include "fatal.h"
#include "ops_elementwise.h"
#include "qylog.h"

namespace qylang {
namespace stride_walk {

// The legacy four-axis view of a tensor (all 1 for an absent operand).
struct View {
  int d[4] = {1, 1, 1, 1};
  View() = default;
  explicit View(const Tensor& t) {
    for (int i = 0; i < 4; ++i) d[i] = t.legacy_shape(i);
  }
};

// One operand: its data (null when absent), view, steps, base and whether
// it holds one constant value.
template <typename T>
struct Operand {
  const T* data = nullptr;
  View view;
  int step[4] = {1, 1, 1, 1};
  int64 base = 0;
  bool is_const = false;
};

// The base offset of an operand: an offset applies only along the axes in
// which the operand is not broadcast.
inline int64 base_of(const View& v, const View& maxima, const int offset[4]) {
  int64 base = 0;
  int64 inner = 1;
  for (int i = 3; i >= 0; --i) {
    if (v.d[i] == maxima.d[i]) base += static_cast<int64>(offset[i]) * inner;
    inner *= v.d[i];
  }
  return base;
}

template <typename T>
bool greater(const T& a, const T& b) {
  return a > b;
}
template <>
inline bool greater<fp16>(const fp16& a, const fp16& b) {
  return static_cast<float>(a) > static_cast<float>(b);
}

template <typename T>
T combine(StrideCalcType op, const T& a, const T& b) {
  using O = binary_detail::Ops<T>;
  switch (op) {
    case STRIDE_ADD:
      return O::add(a, b);
    case STRIDE_SUB:
      return O::sub(a, b);
    case STRIDE_MUL:
      return O::mul(a, b);
    case STRIDE_DIV:
      return O::div(a, b);
    case STRIDE_MAX:
      return greater(a, b) ? a : b;
    case STRIDE_MIN:
      return greater(b, a) ? a : b;
    case STRIDE_CPY:
      return a;
  }
  QYLOG_TAG("QYLang", 0) << "Unsupported stride calculate type!";
  return a;
}

template <typename T>
void walk(StrideCalcType op, const Operand<T>& A, const Operand<T>& B, const View& out, T* pR,
          bool result_add) {
  T a = A.data[0];
  T b{};
  if (op == STRIDE_CPY || B.data == nullptr) {
    b = 0;
  } else {
    b = B.data[0];
  }
  const auto index = [](const Operand<T>& o, int n, int c, int h, int w) {
    const int* d = o.view.d;
    n = n < d[0] - 1 ? n : d[0] - 1;
    c = c < d[1] - 1 ? c : d[1] - 1;
    h = h < d[2] - 1 ? h : d[2] - 1;
    w = w < d[3] - 1 ? w : d[3] - 1;
    return ((static_cast<int64>(n) * o.step[0] * d[1] + static_cast<int64>(c) * o.step[1]) * d[2] +
            static_cast<int64>(h) * o.step[2]) *
               d[3] +
           static_cast<int64>(w) * o.step[3] + o.base;
  };
  int64 o = 0;
  for (int n = 0; n < out.d[0]; ++n) {
    for (int c = 0; c < out.d[1]; ++c) {
      for (int h = 0; h < out.d[2]; ++h) {
        for (int w = 0; w < out.d[3]; ++w, ++o) {
          if (!A.is_const) a = A.data[index(A, n, c, h, w)];
          if (!B.is_const && op != STRIDE_CPY) b = B.data[index(B, n, c, h, w)];
          const T r = combine(op, a, b);
          pR[o] = result_add ? binary_detail::Ops<T>::add(pR[o], r) : r;
        }
      }
    }
  }
}

// The walk over the two operands of a builder: offsets and the steps of
// operand A and of operand B for the axes below input_dim (offset may be
// null: none).
template <typename T>
void run_walk(StrideCalcType op, const Tensor& a, const Tensor* b, const Tensor& out, const T* pa,
              const T* pb, T* pr, bool a_const, bool b_const, const int* offset,
              const int* stride_a, const int* stride_b, int input_dim, bool result_add) {
  Operand<T> A, B;
  A.data = pa;
  A.view = View(a);
  A.is_const = a_const;
  if (b != nullptr) {
    B.data = pb;
    B.view = View(*b);
    B.is_const = b_const;
  }
  int off[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 && i < input_dim; ++i) {
    off[i] = offset != nullptr ? offset[i] : 0;
    A.step[i] = stride_a[i];
    B.step[i] = stride_b[i];
  }
  View maxima;
  for (int i = 0; i < 4; ++i) {
    maxima.d[i] = A.view.d[i] > B.view.d[i] ? A.view.d[i] : B.view.d[i];
  }
  A.base = base_of(A.view, maxima, off);
  B.base = base_of(B.view, maxima, off);
  walk(op, A, B, View(out), pr, result_add);
}

}  // namespace stride_walk
}  // namespace qylang

#endif  // QYLANG_SRC_STRIDE_WALK_H_
