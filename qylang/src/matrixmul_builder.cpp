/*
 * Multiplies an M by K left operand with a K by N right one, on the host or as a fully connected
 * layer for the NPU. compute() picks one of three host paths from the left type, the output type
 * and the mode: plain float, integer operands scaled to float, or integer operands requantised to
 * an integer result. The integer path has two variants, an exact 32-bit product and a sliced
 * 16-bit one selected by the global quantize mode. pre_build() establishes the shapes and types
 * the raw pointer loops rely on, and reshape() must size the output before they run, since M and N
 * are read from it.
 */
#include "matrixmul_builder.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "data_cast.h"
#include "data_info.h"
#include "half_types.h"
#include "ops_elementwise.h"
#include "qycompiler_if_unified_datatype.h"
#include "zero_point.h"

namespace qylang {

using qycompiler::DataInfo;

namespace {

const void* host(const Tensor& t) { return t.get_memdata()->data(); }

template <typename T>
void mac(T& acc, const T& a, const T& b) {
  acc = acc + a * b;
}

// Goes through uint32_t because signed overflow is undefined in C++; a sum past the range wraps
// instead, so 2147483647 + 1 * 1 becomes -2147483648.
template <>
void mac<int>(int& acc, const int& a, const int& b) {
  acc = static_cast<int>(static_cast<uint32_t>(acc) +
                         static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

template <>
void mac<fp16>(fp16& acc, const fp16& a, const fp16& b) {
  acc += a * b;
}

template <>
void mac<bf16>(bf16& acc, const bf16& a, const bf16& b) {
  acc += a * b;
}

// Divides by 2^r, rounding to nearest with halves going up: for r = 2, 6 (1.5) gives (3 + 1) >> 1
// = 2 and -6 (-1.5) gives (-3 + 1) >> 1 = -1. A shift of zero or less returns v unchanged.
int32 round_shift(int32 v, int r) { return r > 0 ? ((v >> (r - 1)) + 1) >> 1 : v; }

int32 sat16(int64 v) { return static_cast<int32>(saturate<int64>(v, INT16)); }

// Bits needed to write v: 2 gives 2, 5 gives 3, and zero or a negative value gives 0.
int bit_length(int v) {
  int n = 0;
  while (v > 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

}  // namespace

// The output doubles as the accumulator and is filled with the bias, or zero, before an operand is
// read, so it must not share memory with them. Both operands are dense and row-major, with K as
// the left row stride and N as the right one.
template <typename T>
void compute_matrixmul_core(const T* left, const T* right, const T* bias, T* output, bool has_bias,
                            int M, int N, int K) {
  for (int m = 0; m < M; ++m) {
    for (int n = 0; n < N; ++n) {
      output[static_cast<int64>(m) * N + n] = has_bias && bias != nullptr ? bias[n] : T(0);
    }
  }
  for (int m = 0; m < M; ++m) {
    for (int n = 0; n < N; ++n) {
      T& acc = output[static_cast<int64>(m) * N + n];
      for (int k = 0; k < K; ++k) {
        mac<T>(acc, left[static_cast<int64>(m) * K + k], right[static_cast<int64>(k) * N + n]);
      }
    }
  }
}

template void compute_matrixmul_core<int>(const int*, const int*, const int*, int*, bool, int, int,
                                          int);
template void compute_matrixmul_core<float>(const float*, const float*, const float*, float*, bool,
                                            int, int, int);
template void compute_matrixmul_core<fp16>(const fp16*, const fp16*, const fp16*, fp16*, bool, int,
                                           int, int);
template void compute_matrixmul_core<bf16>(const bf16*, const bf16*, const bf16*, bf16*, bool, int,
                                           int, int);

// Integer product with 16-bit intermediate results. The offsets are added to the operands, so
// callers pass negated zero points. Each output is summed over slices of K, shifted and saturated
// after each slice, and finally rescaled in float, except in low precision.
template <typename T>
void compute_matrixmul_core_for_tpu_fix8b(const T* left, const T* right, const T* bias, T* output,
                                          bool has_bias, int M, int N, int K, int right_shift,
                                          QCalMode mode, int left_offset, int right_offset,
                                          int output_zero_point, int left_sign, int right_sign,
                                          int /*output_sign*/, double* scale) {
  std::vector<int32> A(left, left + static_cast<int64>(M) * K);
  std::vector<int32> B(right, right + static_cast<int64>(K) * N);
  std::vector<int32> c(static_cast<size_t>(N), 0);
  if (has_bias && bias != nullptr) c.assign(bias, bias + N);
  const int x = right_shift;
  int lo = left_offset, ro = right_offset;
  const bool low = mode == LowPrecisionSymmetric;
  // Moves unsigned operands into the signed range and corrects the offset to match, leaving value
  // plus offset unchanged. A left value of 200 with zero point 10 becomes 72 with lo = 118, and 72
  // + 118 is still 190.
  if (mode == HighPrecisionAsymmetric) {
    if (!right_sign) {
      for (int32& v : B) v -= 128;
      ro += 128;
    }
    if (!left_sign) {
      for (int32& v : A) v -= 128;
      lo += 128;
    }
    // (A + lo)(B + ro) expands to A * B + A * ro + lo * (B + ro). The last term does not depend on
    // the row, so it joins the bias here; the slice loop adds the other two.
    for (int n = 0; n < N; ++n) {
      for (int k = 0; k < K; ++k) c[n] += lo * (ro + B[static_cast<size_t>(k) * N + n]);
    }
  }
  // If one column's constant does not fit 16 bits, the constants of all columns stay out of the
  // integer sum and are added in float at the end. Low precision always sums them as integers.
  bool overflow = false;
  if (!low) {
    for (int32 v : c) overflow |= v < -32768 || v > 32767;
  }
  std::vector<int32> out(static_cast<size_t>(M) * N, 0), z(static_cast<size_t>(M) * N, 0);
  // The chip's low-precision kernel keeps INT32 partial sums across its K
  // slices: one sum, shifted once (a K-by-1024 split would round and
  // saturate between slices, which the chip does not).
  const int t = low ? K : (K <= 512 ? K : 512);
  int u;
  if (low) {
    u = x - 8;
  } else {
    // Partial sums are shifted by less than x to keep some low bits until the last slice. K = 1200
    // makes q = 3 slices: without a right offset w = 2 and u = x - 2, with one w = 5 and u = x -
    // 3.
    const int q = (K + t - 1) / t;
    const int w = ro != 0 ? 2 * q - 1 : q - 1;
    u = x - bit_length(w);
  }
  if (u < 0) u = 0;
  for (int s = 0; s < K; s += t) {
    const int v = qylang_min(t, K - s);
    const bool last = K - s <= t;
    for (int m = 0; m < M; ++m) {
      for (int n = 0; n < N; ++n) {
        // The constants enter once, with the first slice; repeating them would count them per
        // slice.
        int32 acc = (s == 0 && !overflow) ? c[n] : 0;
        int32 zs = 0;
        for (int k = s; k < s + v; ++k) {
          acc += A[static_cast<size_t>(m) * K + k] * B[static_cast<size_t>(k) * N + n];
          if (ro != 0) zs += A[static_cast<size_t>(m) * K + k] * ro;
        }
        int32& o = out[static_cast<size_t>(m) * N + n];
        // Brings the previous partial result back to the scale of the raw products before adding
        // to it. The unsigned cast keeps the left shift defined for negative values.
        if (s > 0 && u > 0) o = static_cast<int32>(static_cast<uint32>(o) << u);
        o += acc;
        z[static_cast<size_t>(m) * N + n] = zs;
      }
    }
    // Without a right offset, K = 1200 shifts by u after the first two slices and by x after the
    // third. With one, the product sum is first saturated at shift u and scaled back, and only
    // then is the offset term z added and the total shifted.
    for (size_t i = 0; i < out.size(); ++i) {
      int32 value = round_shift(out[i], (last && ro == 0) ? x : u);
      value = sat16(value);
      if (ro != 0) {
        if (u > 0) value = static_cast<int32>(static_cast<uint32>(value) << u);
        value += z[i];
        value = sat16(round_shift(value, last ? x : u));
      }
      out[i] = value;
    }
  }
  // Low precision returns the shifted 16-bit values directly; neither the scale nor the output
  // zero point is applied here.
  if (low) {
    for (size_t i = 0; i < out.size(); ++i) output[i] = out[i];
    return;
  }
  // Undoes the shift and applies the scale in one factor. A sum of 800 with x = 3 and scale 0.05
  // is held as 100; g = 0.4 gives 40, the same as 800 * 0.05.
  const float g =
      static_cast<float>(std::ldexp(1.0, x) * static_cast<double>(static_cast<float>(scale[0])));
  for (int m = 0; m < M; ++m) {
    for (int n = 0; n < N; ++n) {
      const size_t i = static_cast<size_t>(m) * N + n;
      float f = static_cast<float>(out[i]);
      if (overflow) {
        f = static_cast<float>(static_cast<double>(static_cast<float>(c[n])) / std::ldexp(1.0, x) +
                               static_cast<double>(f));
      }
      // The zero point is added before rounding, which matters for halves: -2.5 with zero point 5
      // gives 2.5 and rounds to 3, while rounding first would give -3 + 5 = 2.
      const float r = static_cast<float>(output_zero_point) + f * g;
      output[i] = static_cast<T>(std::round(r));
    }
  }
}

template void compute_matrixmul_core_for_tpu_fix8b<int>(const int*, const int*, const int*, int*,
                                                        bool, int, int, int, int, QCalMode, int,
                                                        int, int, int, int, int, double*);

MatrixMulBuilder::MatrixMulBuilder(const std::vector<const Tensor*>& inputs,
                                   std::vector<Tensor*>& outputs, double scale, QCalMode mode,
                                   float perlayer_bias, int left_zero_point, int right_zero_point,
                                   int output_zero_point)
    : IRBuilder(inputs, outputs),
      have_bias_(false),
      scale_(scale),
      perlayer_bias_(perlayer_bias),
      mode_(mode),
      left_zero_point_(left_zero_point),
      right_zero_point_(right_zero_point),
      output_zero_point_(output_zero_point) {
  // Per-channel mode appends a tensor of scales as the last input, so three inputs mean left,
  // right and scales there, but left, right and bias in the other modes.
  const int extra = mode == HighPrecisionSymmetricPerChannel ? 1 : 0;
  const int count = static_cast<int>(inputs.size());
  if (count == 3 + extra) {
    have_bias_ = true;
  } else if (count != 2 + extra) {
    QYLANG_FATAL("matrix_mul: %d inputs; it takes %d, or %d with a bias\n", count, 2 + extra,
                 3 + extra);
  }
}

void MatrixMulBuilder::pre_build() {
  QYLANG_CHECK_GE(this->inputs_[0]->num_axes(), 2);
  QYLANG_CHECK_EQ(this->inputs_[1]->num_axes(), 2);
  if (have_bias_) {
    QYLANG_CHECK_GE((int)this->inputs_.size(), 3);
  } else {
    QYLANG_CHECK_GE((int)this->inputs_.size(), 2);
  }
  QYLANG_CHECK_EQ((int)this->outputs_.size(), 1);
  const DataType i0_dtype = inputs_[0]->get_dtype();
  const DataType i1_dtype = inputs_[1]->get_dtype();
  const DataType out_dtype = outputs_[0]->get_dtype();
  QYLANG_CHECK(i0_dtype == FLOAT32 || i0_dtype == FLOAT16 || Tensor::get_dtype_size(i0_dtype) == 1);
  QYLANG_CHECK(i1_dtype == FLOAT32 || i1_dtype == FLOAT16 || Tensor::get_dtype_size(i1_dtype) == 1);
  // The host reads the right operand in the left one's float type, or both
  // as bytes.
  const bool left_float = i0_dtype == FLOAT32 || i0_dtype == FLOAT16;
  if (left_float ? i1_dtype != i0_dtype : Tensor::get_dtype_size(i1_dtype) != 1) {
    QYLANG_REFUSE_DTYPES("matrix_mul", std::string("left ") + dtype_name(i0_dtype) +
                                           " with right " + dtype_name(i1_dtype));
  }
  if (have_bias_) QYLANG_CHECK(Tensor::get_dtype_size(this->inputs_[2]->get_dtype()) != 1);
  if (mode_ == LowPrecisionSymmetric && scale_ != 1.0) {
    QYLANG_CHECK(Tensor::get_dtype_size(out_dtype) == 1);
  }
  if (mode_ == HighPrecisionAsymmetric) {
    QYLANG_CHECK(this->inputs_[1]->get_tensor_type() == COEFF_TENSOR);
  }
  // One scale per output column; the scales are found with back() because a bias may or may not
  // precede them.
  if (mode_ == HighPrecisionSymmetricPerChannel) {
    QYLANG_CHECK(this->inputs_[1]->shape(1) == this->inputs_.back()->shape(0));
  }
  // The host loops clear or overwrite the output while the operands are still needed.
  check_error_inplace(inputs_[0] == outputs_[0] || inputs_[1] == outputs_[0], "matrix_mul");
  // The host reads K = left axis 1 as the row stride and N bias values,
  // while the layer flattens every axis after the first.
  QYLANG_CHECK(inputs_[0]->count(2) == 1);
  QYLANG_CHECK(inputs_[1]->shape()[0] == inputs_[0]->shape()[1]);
  if (have_bias_) QYLANG_CHECK(inputs_[2]->count() == inputs_[1]->shape()[1]);
  const bool is_float = i0_dtype == FLOAT32 || i0_dtype == FLOAT16;
  if (is_float) QYLANG_CHECK(out_dtype == i0_dtype);
  // The dequantising float path never reads a bias tensor.
  const bool dequantising =
      !is_float && (out_dtype == FLOAT32 || mode_ == HighPrecisionSymmetricPerChannel);
  if (dequantising && mode_ != HighPrecisionSymmetricPerChannel) QYLANG_CHECK(!have_bias_);
  if (mode_ == HighPrecisionAsymmetric) {
    // The builders narrow zero points to one byte of the operand's type.
    QYLANG_CHECK(zero_point_fits(left_zero_point_, i0_dtype));
    QYLANG_CHECK(zero_point_fits(right_zero_point_, i1_dtype));
    QYLANG_CHECK(zero_point_fits(output_zero_point_, out_dtype));
  }
}

void MatrixMulBuilder::reshape() {
  outputs_[0]->reshape(inputs_[0]->legacy_shape(0), inputs_[1]->legacy_shape(1));
}

template <typename T>
void MatrixMulBuilder::common_compute(const Tensor& left, const Tensor& right, const Tensor& bias,
                                      int has_bias, Tensor& output) {
  const int M = output.legacy_shape(0), N = output.legacy_shape(1), K = left.legacy_shape(1);
  // The bias memory is only looked up when has_bias is set, as compute() passes an empty tensor
  // otherwise.
  compute_matrixmul_core<T>(static_cast<const T*>(host(left)), static_cast<const T*>(host(right)),
                            has_bias ? static_cast<const T*>(host(bias)) : nullptr,
                            static_cast<T*>(output.get_memdata()->data()), has_bias != 0, M, N, K);
}

template void MatrixMulBuilder::common_compute<float>(const Tensor&, const Tensor&, const Tensor&,
                                                      int, Tensor&);
template void MatrixMulBuilder::common_compute<fp16>(const Tensor&, const Tensor&, const Tensor&,
                                                     int, Tensor&);

void MatrixMulBuilder::compute() {
  const DataType dtype = inputs_[0]->get_dtype();
  Tensor empty;
  const Tensor& bias = have_bias_ ? *inputs_[2] : empty;
  // The left type decides first, so float operands never reach the quantised paths. Integer
  // operands in per-channel mode take the dequantising path even when the output is not FLOAT32.
  if (dtype == FLOAT32) {
    common_compute<float>(*inputs_[0], *inputs_[1], bias, have_bias_, *outputs_[0]);
  } else if (dtype == FLOAT16) {
    common_compute<fp16>(*inputs_[0], *inputs_[1], bias, have_bias_, *outputs_[0]);
  } else if (outputs_[0]->get_dtype() == FLOAT32 || mode_ == HighPrecisionSymmetricPerChannel) {
    dequantising_compute();
  } else {
    integer_compute();
  }
}

// Scales every product before summing, rather than the finished sum, which affects float rounding.
// A FLOAT32 output serves as the accumulator itself; other types accumulate in a temporary that is
// converted at the end.
void MatrixMulBuilder::dequantising_compute() {
  const Tensor& l = *inputs_[0];
  const Tensor& r = *inputs_[1];
  Tensor& out = *outputs_[0];
  const int M = out.legacy_shape(0), N = out.legacy_shape(1), K = l.legacy_shape(1);
  const bool per_channel = mode_ == HighPrecisionSymmetricPerChannel;
  std::vector<float> left(static_cast<size_t>(l.count())), right(static_cast<size_t>(r.count()));
  cast_to_fp32(l, left.data());
  cast_to_fp32(r, right.data());
  std::vector<float> bias;
  if (per_channel && have_bias_) {
    bias.resize(static_cast<size_t>(inputs_[2]->count()));
    cast_to_fp32(*inputs_[2], bias.data());
  }
  const float* scales = per_channel ? static_cast<const float*>(host(*inputs_.back())) : nullptr;
  std::vector<float> temp;
  float* acc;
  if (out.get_dtype() == FLOAT32) {
    acc = static_cast<float*>(out.get_memdata()->data());
  } else {
    temp.resize(static_cast<size_t>(out.count()));
    acc = temp.data();
  }
  for (int64 i = 0; i < static_cast<int64>(M) * N; ++i) acc[i] = 0.0f;
  const float s_layer = static_cast<float>(scale_);
  for (int m = 0; m < M; ++m) {
    for (int k = 0; k < K; ++k) {
      for (int n = 0; n < N; ++n) {
        const float s = per_channel ? scales[n] : s_layer;
        float& o = acc[static_cast<int64>(m) * N + n];
        const float product =
            (left[static_cast<size_t>(m) * K + k] * s) * right[static_cast<size_t>(k) * N + n];
        o = product + o;
      }
    }
  }
  for (int m = 0; m < M; ++m) {
    for (int n = 0; n < N; ++n) {
      float& o = acc[static_cast<int64>(m) * N + n];
      // A per-channel bias is in the units of the unscaled product and needs the column's scale,
      // while perlayer_bias_ is added as it is.
      if (per_channel) {
        if (have_bias_) o += scales[n] * bias[static_cast<size_t>(n)];
      } else {
        o += perlayer_bias_;
      }
    }
  }
  // Moves values half a unit away from zero, so that dropping the fraction rounds to nearest: 2.6
  // becomes 3.1 and -2.6 becomes -3.1. Zero takes the minus branch and becomes -0.5, which still
  // truncates to 0.
  if (out.get_dtype() != FLOAT32) {
    for (float& v : temp) {
      v = static_cast<float>(v > 0 ? static_cast<double>(v) + 0.5 : static_cast<double>(v) - 0.5);
    }
    cast_from_fp32(out, temp.data());
  }
}

// Widens the operands to int32, multiplies into an int32 buffer and converts to the output type
// last. The shift and scale in qp must be prepared first, since both variants below use qp.
void MatrixMulBuilder::integer_compute() {
  const Tensor& l = *inputs_[0];
  const Tensor& r = *inputs_[1];
  Tensor& out = *outputs_[0];
  const int M = out.legacy_shape(0), N = out.legacy_shape(1), K = l.legacy_shape(1);
  QuantizeParams qp;
  qp.mode = mode_;
  qp.right_shift = 0;
  QuantizePreprocess(&qp, scale_);
  std::vector<int32> left(static_cast<size_t>(l.count())), right(static_cast<size_t>(r.count()));
  cast_to_int32(l, left.data());
  cast_to_int32(r, right.data());
  std::vector<int32> bias;
  if (have_bias_) {
    bias.resize(static_cast<size_t>(inputs_[2]->count()));
    cast_to_int32(*inputs_[2], bias.data());
  }
  std::vector<int32> result(static_cast<size_t>(M) * N);
  if (qylang_quantize_mode == TPU_DEBUG) {
    if (mode_ == LowPrecisionSymmetric && have_bias_) {
      bias_cast_to_int16_back_to_int32(*inputs_[2], bias.data());
    }
    // Offsets go in as arguments because the kernel adjusts them along with unsigned operands. It
    // also adds the output zero point itself, so nothing is added after this call.
    compute_matrixmul_core_for_tpu_fix8b<int>(
        left.data(), right.data(), have_bias_ ? bias.data() : nullptr, result.data(), have_bias_, M,
        N, K, qp.right_shift, qp.mode, -left_zero_point_, -right_zero_point_, output_zero_point_,
        get_dtype_sign(l.get_dtype()), get_dtype_sign(r.get_dtype()),
        get_dtype_sign(out.get_dtype()), qp.scale);
  } else {
    // Removing the zero points up front lets the plain product work without cross terms: 12 and 7
    // with zero points 10 and 3 multiply as 2 * 4 = 8.
    if (mode_ == HighPrecisionAsymmetric) {
      add_offset(left.data(), -left_zero_point_, l.count());
      add_offset(right.data(), -right_zero_point_, r.count());
    }
    compute_matrixmul_core<int>(left.data(), right.data(), have_bias_ ? bias.data() : nullptr,
                                result.data(), have_bias_, M, N, K);
    for (int32& v : result) {
      v = ScaleQuantize(qp, &v, 0);
      if (mode_ == HighPrecisionAsymmetric) v += output_zero_point_;
    }
  }
  cast_from_int32(out, result.data());
  QuantizePostProcess(out, qp);
}

void MatrixMulBuilder::build_for_npu() {
  DataInfo left = describe_tensor(*inputs_[0]);
  DataInfo right = describe_tensor(*inputs_[1]);
  DataInfo output = describe_tensor(*outputs_[0]);
  DataInfo bias;
  if (have_bias_) {
    bias = describe_tensor(*inputs_[2]);
  } else {
    // The layer call takes a bias descriptor even without a bias, so a zeroed one is passed and
    // has_bias tells them apart.
    memset(&bias, 0, sizeof(bias));
    bias.scale = 1;
    bias.data_type = inputs_[0]->get_dtype() == FLOAT32 ? DTYPE_FP32 : DTYPE_INT16;
  }
  bias.is_coeff = 1;
  qycompiler::QyFcParam param;
  memset(&param, 0, sizeof(param));
  param.has_bias = have_bias_ ? 1 : 0;
  param.weight_col_is_in_neruon_num = 0;
  param.mode = mode_;
  param.perlayer_bias = perlayer_bias_;
  float scale_f = static_cast<float>(scale_);
  // param stores pointers to these locals, so they must stay in scope until the layer is added.
  QyFloatArray scale_array{1, &scale_f};
  // Zero points keep their sign here, unlike the negated offsets of integer_compute(), and go in
  // the order left, right, output.
  int zero_points[3] = {left_zero_point_, right_zero_point_, output_zero_point_};
  QyIntArray zp_arrays[3] = {{1, &zero_points[0]}, {1, &zero_points[1]}, {1, &zero_points[2]}};
  param.quantize_info.scale_num = 1;
  param.quantize_info.scale = &scale_array;
  if (mode_ == HighPrecisionSymmetricPerChannel) {
    const Tensor& scales = *inputs_.back();
    // Redirects the array param already points to, so scale_num stays 1: it is one array, now
    // holding a scale per column.
    scale_array.size = scales.shape(0);
    scale_array.data = static_cast<float*>(scales.get_memdata()->data());
  } else if (mode_ == HighPrecisionAsymmetric) {
    param.quantize_info.zero_point_num = 3;
    param.quantize_info.zero_point = zp_arrays;
  }
  add_fc_layer_unified(p_qycompiler, &param, 1, left, right, output, bias);
}

void matrix_mul(std::vector<Tensor*> inputs, Tensor& output, MatrixMulParam param) {
  std::vector<const Tensor*> srcs(inputs.begin(), inputs.end());
  std::vector<Tensor*> dsts{&output};
  MatrixMulBuilder builder(srcs, dsts, param.scale, param.mode, param.perlayer_bias,
                           param.left_zero_point, param.right_zero_point, param.output_zero_point);
  builder.build();
}

}  // namespace qylang
