// The work shared by the pad builders of up to four and of five axes: the
// paddings taken from a list or a tensor, the checks, the output shape, the
// host padding and the layer.
#ifndef QYLANG_SRC_PAD_CORE_H_
#define QYLANG_SRC_PAD_CORE_H_

#include <cstring>
#include <vector>

#include "data_info.h"
#include "fatal.h"
#include "half_types.h"
#include "ops_elementwise.h"
#include "ops_shape.h"
#include "qycompiler_if_unified_datatype.h"
#include "qylog.h"
#include "session.h"

namespace qylang {
namespace pad_core {

// Fills paddings (N rows of before, after) from the list or, with two
// inputs, from the INT32 paddings tensor.
template <int N>
void take_paddings(const std::vector<const Tensor*>& inputs, const std::vector<int>& paddings,
                   int (&paddings_)[N][2]) {
  memset(paddings_, 0, sizeof(paddings_));
  const int axes = inputs[0]->num_axes();
  if (axes > N)
    QYLANG_FATAL("pad: the input has %d axes; this builder takes at most %d\n", axes, N);
  const int32* from = paddings.data();
  if (inputs.size() == 1) {
    QYLANG_CHECK_OP_TEXT(inputs[0]->num_axes() * 2, "inputs[0]->num_axes() * 2", ==,
                         (int)paddings.size(), "(int)paddings.size()");
  } else {
    QYLANG_CHECK_OP_TEXT(inputs[1]->get_dtype(), "inputs[1]->get_dtype()", ==, INT32, "INT32");
    QYLANG_CHECK_OP_TEXT(inputs[0]->num_axes() * 2, "inputs[0]->num_axes() * 2", ==,
                         inputs[1]->num(), "inputs[1]->num()");
    if (inputs[1]->count() < 2 * axes) {
      QYLANG_FATAL("pad: the paddings tensor holds %lld values for %d\n", inputs[1]->count(),
                   2 * axes);
    }
    from = static_cast<const int32*>(inputs[1]->get_memdata()->data());
  }
  for (int j = 0; j < axes; ++j) {
    for (int k = 0; k < 2; ++k) paddings_[j][k] = from[2 * j + k];
  }
}

// The checks of pre_build after the builder's own counts.
template <int N>
void check(const Tensor& in, const Tensor& out, const Scalar& pad_val, PadType mode,
           const int (&p)[N][2], const char* op) {
  if (!out.shape().empty()) QYLOG_TAG("QYLang", 3) << "No need to specify output tensor shape.";
  if (in.get_dtype() != pad_val.get_dtype()) {
    QYLOG_TAG("QYLang", 2) << "Data type is different, input: " << static_cast<int>(in.get_dtype())
                           << ", pad: " << static_cast<int>(pad_val.get_dtype());
  }
  // A narrower output would be overrun, a negative padding would address
  // elements outside the output.
  if (out.get_dtype() != in.get_dtype()) {
    QYLANG_FATAL("%s: the output is %s, the input %s; they must agree\n", op,
                 dtype_name(out.get_dtype()), dtype_name(in.get_dtype()));
  }
  for (int i = 0; i < in.num_axes(); ++i) {
    if (p[i][0] < 0 || p[i][1] < 0) {
      QYLANG_FATAL("%s: negative padding (%d, %d) on axis %d\n", op, p[i][0], p[i][1], i);
    }
  }
  for (int i = 0; i < in.num_axes(); ++i) {
    const int n = in.shape()[i];
    if (mode == PAD_SYMMETRIC) {
      QYLANG_CHECK_LE(p[i][0], n);
      QYLANG_CHECK_GE(p[i][0] + n, p[i][1]);
    } else if (mode == PAD_REFLECT) {
      QYLANG_CHECK_LT(p[i][0], n);
      QYLANG_CHECK_GT(p[i][0] + n, p[i][1]);
    }
  }
  check_error_inplace(&in == &out, op);
}

template <int N>
std::vector<int> padded_shape(const Tensor& in, const int (&p)[N][2]) {
  std::vector<int> shape = in.shape();
  for (size_t i = 0; i < shape.size(); ++i) shape[i] += p[i][0] + p[i][1];
  return shape;
}

// Mirrors the before and after parts of one axis of S units (each unit
// elements long) that start at base: the before part first, so a long
// after part continues into it.
template <typename T>
void mirror(T* base, int S, int b, int a, int64 unit, PadType mode) {
  const bool reflect = mode == PAD_REFLECT;
  for (int k = 0; k < b; ++k) {
    const int from = reflect ? 2 * b - k : 2 * b - 1 - k;
    memcpy(base + k * unit, base + from * unit, static_cast<size_t>(unit) * sizeof(T));
  }
  for (int k = S - a; k < S; ++k) {
    const int from = reflect ? 2 * (S - a - 1) - k : 2 * (S - a) - 1 - k;
    memcpy(base + k * unit, base + from * unit, static_cast<size_t>(unit) * sizeof(T));
  }
}

// Fills the output block of axis d that starts at out: its inside part
// from the input, then its mirrored parts from that.
template <typename T, int N>
void fill_mirrored(int d, T* out, const T** cursor, const int* S, const int64* unit,
                   const int (&p)[N][2], PadType mode) {
  if (d == N - 1) {
    const int L = S[d] - p[d][0] - p[d][1];
    memcpy(out + p[d][0], *cursor, static_cast<size_t>(L) * sizeof(T));
    *cursor += L;
  } else {
    for (int x = p[d][0]; x < S[d] - p[d][1]; ++x) {
      fill_mirrored<T, N>(d + 1, out + x * unit[d], cursor, S, unit, p, mode);
    }
  }
  mirror(out, S[d], p[d][0], p[d][1], unit[d], mode);
}

// The host padding over N axes, both tensors viewed with N axes.
template <typename T, int N>
void compute(const Tensor& in, Tensor& out, T pad_val, PadType mode, const int (&p)[N][2]) {
  int S[N];
  int64 unit[N];
  for (int i = 0; i < N; ++i) S[i] = out.legacy_shape(i);
  for (int i = N - 1; i >= 0; --i) unit[i] = i == N - 1 ? 1 : unit[i + 1] * S[i + 1];
  const T* src = static_cast<const T*>(in.get_memdata()->data());
  T* dst = static_cast<T*>(out.get_memdata()->data());
  const int64 total = unit[0] * S[0];
  if (mode == PAD_CONSTANT) {
    for (int64 o = 0; o < total; ++o) {
      bool inside = true;
      for (int i = 0; i < N && inside; ++i) {
        const int x = static_cast<int>(o / unit[i] % S[i]);
        inside = p[i][0] <= x && x < S[i] - p[i][1];
      }
      dst[o] = inside ? *src++ : pad_val;
    }
  } else if (mode == PAD_REFLECT || mode == PAD_SYMMETRIC) {
    if (total > 0) fill_mirrored<T, N>(0, dst, &src, S, unit, p, mode);
  } else {
    QYLANG_FATAL_LOG("Unsupported Pad Mode!");
  }
}

// The host padding by the input's type; the pad value is read as that type.
template <int N>
void compute(const Tensor& in, Tensor& out, const Scalar& pad_val, PadType mode,
             const int (&p)[N][2]) {
  const DataTypeUnion v = pad_val.get_value();
  switch (in.get_dtype()) {
    case FLOAT32:
      return compute<float, N>(in, out, v.float32_val, mode, p);
    case FLOAT16:
      return compute<fp16, N>(in, out, fp16(v.float32_val), mode, p);
    case BF16:
      return compute<bf16, N>(in, out, bf16(v.float32_val), mode, p);
    case INT8:
      return compute<char, N>(in, out, static_cast<char>(v.int8_val), mode, p);
    case UINT8:
      return compute<unsigned char, N>(in, out, v.uint8_val, mode, p);
    case INT16:
      return compute<short, N>(in, out, v.int16_val, mode, p);
    case UINT16:
      return compute<unsigned short, N>(in, out, v.uint16_val, mode, p);
    case INT32:
      return compute<int, N>(in, out, v.int32_val, mode, p);
    case UINT32:
      return compute<unsigned int, N>(in, out, v.uint32_val, mode, p);
    default:
      QYLANG_FATAL("pad: no host padding for %s\n", dtype_name(in.get_dtype()));
  }
}

template <int N>
void emit(const std::vector<const Tensor*>& inputs, const Tensor& out, const Scalar& pad_val,
          PadType mode, const int (&p)[N][2]) {
  qycompiler::DataInfo paddings;
  memset(&paddings, 0, sizeof(paddings));
  if (inputs.size() == 2) paddings = describe_tensor(*inputs[1]);
  int flat[2 * N];
  for (int i = 0; i < N; ++i) {
    flat[2 * i] = p[i][0];
    flat[2 * i + 1] = p[i][1];
  }
  // The pad value as the input's type reads it.
  add_pad_layer_unified(p_qycompiler, flat,
                        static_cast<float>(get_scalar_value(pad_val, inputs[0]->get_dtype())),
                        static_cast<int>(mode), static_cast<int>(inputs.size()),
                        describe_tensor(*inputs[0]), paddings, describe_tensor(out));
}

}  // namespace pad_core
}  // namespace qylang

#endif  // QYLANG_SRC_PAD_CORE_H_
