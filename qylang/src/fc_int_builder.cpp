/*
 * Computes an integer fully connected product: the sum over k of (x - input zero point) * (w -
 * weight zero point), plus an optional bias, with 8-bit operands and 32-bit results. fc_int copies
 * an FCIntParam into an FCIntBuilder and calls build(). compute and build_for_npu both rely on the
 * checks of pre_build and the output shape set by reshape; the first does the sums on the host,
 * the second adds equivalent layers to the compiler graph. Both begin with expand_zero_points,
 * because their loops index the zero-point vectors by k whether one value or K values were given.
 */
#include "fc_int_builder.h"

#include <cstdint>
#include <string>
#include <vector>

#include "asym_quant_common.h"
#include "binary_builder.h"
#include "data_info.h"
#include "qycompiler_if_quant.h"
#include "qycompiler_if_unified_datatype.h"

// The checks print their conditions as written, size() against int.
#pragma GCC diagnostic ignored "-Wsign-compare"

namespace qylang {

namespace {

const void* host(const Tensor& t) { return t.get_memdata()->data(); }

int K_of(const std::vector<const Tensor*>& inputs) { return inputs[0]->shape()[1]; }

// The weight is N x K when transposed and K x N otherwise, so N is read from the axis that K does
// not occupy.
int N_of(const std::vector<const Tensor*>& inputs, bool transposed) {
  return transposed ? inputs[1]->shape()[0] : inputs[1]->shape()[1];
}

}  // namespace

// A null pointer leaves the matching members at their defaults. Otherwise the flag records which
// form was filled, the single value or the vector, and the other form must not be read. has_bias
// is not set here; fc_int takes it from the param as it stands.
FCIntParam::FCIntParam(bool weight_transpose, ValueParam* izp, ValueParam* kzp)
    : weight_transpose(weight_transpose) {
  if (izp != nullptr) {
    is_izp_const = !izp->is_per_channel;
    if (is_izp_const) {
      izp_val = izp->value;
    } else {
      izp_vec = izp->vector;
    }
  }
  if (kzp != nullptr) {
    is_kzp_const = !kzp->is_per_channel;
    if (is_kzp_const) {
      kzp_val = kzp->value;
    } else {
      kzp_vec = kzp->vector;
    }
  }
}

FCIntBuilder::FCIntBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                           bool has_bias, bool weight_transpose, bool is_izp_const, int izp_val,
                           const std::vector<int>& izp_vec, bool is_kzp_const, int kzp_val,
                           const std::vector<int>& kzp_vec)
    : IRBuilder(inputs, outputs),
      has_bias_(has_bias),
      is_izp_const_(is_izp_const),
      is_kzp_const_(is_kzp_const),
      weight_transpose_(weight_transpose),
      izp_val_(is_izp_const ? izp_val : 0),
      kzp_val_(is_kzp_const ? kzp_val : 0) {
  // Only the form chosen by the flag is kept; the other stays zero or empty until
  // expand_zero_points derives the vector from the scalar.
  if (!is_izp_const) izp_vec_ = izp_vec;
  if (!is_kzp_const) kzp_vec_ = kzp_vec;
}

void FCIntBuilder::pre_build() {
  if (has_bias_) {
    QYLANG_CHECK(inputs_.size() == 3);
  } else {
    QYLANG_CHECK(inputs_.size() == 2);
  }
  QYLANG_CHECK(inputs_[0]->num_axes() == 2);
  QYLANG_CHECK(inputs_[1]->num_axes() == 2);
  if (weight_transpose_) {
    QYLANG_CHECK(inputs_[0]->shape()[1] == inputs_[1]->shape()[1]);
  } else {
    QYLANG_CHECK(inputs_[0]->shape()[1] == inputs_[1]->shape()[0]);
  }
  if (has_bias_) {
    QYLANG_CHECK(inputs_[2]->num_axes() == 1 || inputs_[2]->num_axes() == 2);
    // The element count is compared, not one axis, so a bias of shape [1, N] passes just like [N].
    // compute reads it flat by n, which fits both.
    const int64 bias_size = inputs_[2]->count();
    if (weight_transpose_) {
      QYLANG_CHECK(bias_size == inputs_[1]->shape()[0]);
    } else {
      QYLANG_CHECK(bias_size == inputs_[1]->shape()[1]);
    }
  }
  QYLANG_CHECK(inputs_[0]->get_dtype() == INT8 || inputs_[0]->get_dtype() == UINT8);
  QYLANG_CHECK(inputs_[1]->get_dtype() == INT8 || inputs_[1]->get_dtype() == UINT8);
  if (has_bias_) {
    QYLANG_CHECK(inputs_[2]->get_dtype() == INT32 || inputs_[2]->get_dtype() == UINT32);
  }
  asym::check_zero_points(*inputs_[0], *inputs_[1], is_izp_const_, izp_val_, izp_vec_,
                          is_kzp_const_, kzp_val_, kzp_vec_);
  asym::check_result_type(
      *outputs_[0], asym::result_signed(*inputs_[0], *inputs_[1], has_bias_ ? inputs_[2] : nullptr,
                                        is_izp_const_, izp_val_, is_kzp_const_, kzp_val_));
}

void FCIntBuilder::reshape() {
  outputs_[0]->reshape(inputs_[0]->shape()[0], N_of(inputs_, weight_transpose_));
}

// Brings both zero points into vector form, so the loops need no case split. A constant 5 with K =
// 3 becomes {5, 5, 5}; a per-row vector is left alone. Running it again gives the same result,
// since the scalar is kept.
void FCIntBuilder::expand_zero_points() {
  const size_t K = static_cast<size_t>(K_of(inputs_));
  if (is_izp_const_) izp_vec_.assign(K, izp_val_);
  if (is_kzp_const_) kzp_vec_.assign(K, kzp_val_);
}

// Reads one weight by its logical position, hiding storage order and signedness. With K = 3 and N
// = 2, position k = 2, n = 1 lies at 1 * 3 + 2 = 5 when transposed and at 2 * 2 + 1 = 5 otherwise.
int32 FCIntBuilder::weight_at(int k, int n) const {
  const Tensor& w = *inputs_[1];
  const int K = K_of(inputs_), N = N_of(inputs_, weight_transpose_);
  const int64 i = weight_transpose_ ? static_cast<int64>(n) * K + k : static_cast<int64>(k) * N + n;
  return w.get_dtype() == INT8 ? static_cast<const int8*>(host(w))[i]
                               : static_cast<const uint8*>(host(w))[i];
}

void FCIntBuilder::compute() {
  expand_zero_points();
  const Tensor& in = *inputs_[0];
  const int M = in.shape()[0], K = K_of(inputs_), N = N_of(inputs_, weight_transpose_);
  int32* o = static_cast<int32*>(outputs_[0]->get_memdata()->data());
  for (int m = 0; m < M; ++m) {
    for (int n = 0; n < N; ++n) {
      // The sum runs in 64 bits, so products and bias add up without signed 32-bit overflow;
      // wrapping happens once, at the store.
      int64 acc = 0;
      for (int k = 0; k < K; ++k) {
        const int64 x = in.get_dtype() == INT8
                            ? static_cast<const int8*>(host(in))[static_cast<int64>(m) * K + k]
                            : static_cast<const uint8*>(host(in))[static_cast<int64>(m) * K + k];
        acc += (static_cast<int64>(weight_at(k, n)) - kzp_vec_[k]) * (x - izp_vec_[k]);
      }
      if (has_bias_) {
        const Tensor& b = *inputs_[2];
        // An INT32 bias is sign-extended and a UINT32 bias zero-extended, so the element type must
        // be known before widening.
        acc += b.get_dtype() == INT32 ? static_cast<int64>(static_cast<const int32*>(host(b))[n])
                                      : static_cast<int64>(static_cast<const uint32*>(host(b))[n]);
      }
      // Keeps the low 32 bits of the sum: 2^32 + 5 is stored as 5. The same bits serve a signed or
      // an unsigned output.
      o[static_cast<int64>(m) * N + n] =
          static_cast<int32>(static_cast<uint32>(static_cast<uint64_t>(acc)));
    }
  }
}

void FCIntBuilder::build_for_npu() {
  expand_zero_points();
  const Tensor& in = *inputs_[0];
  const Tensor& out = *outputs_[0];
  const int K = K_of(inputs_), N = N_of(inputs_, weight_transpose_);
  std::vector<int32> bias(static_cast<size_t>(N), 0);
  bool has_bias = false, bias_sign = false;
  if (has_bias_) {
    // The values are copied because the fold below changes them, and the input tensor must keep
    // its own. A UINT32 bias is read by its bits; bias_sign tells the layer how to interpret them.
    const int32* b = static_cast<const int32*>(host(*inputs_[2]));
    for (int n = 0; n < N; ++n) bias[n] = b[n];
    has_bias = true;
    bias_sign = inputs_[2]->get_dtype() == INT32;
  } else if (!is_izp_const_ || izp_val_ != 0) {
    // A nonzero input zero point needs a bias even if the caller gave none, as its contribution is
    // carried there. That contribution can be negative, hence the signed flag.
    has_bias = true;
    bias_sign = true;
  }
  // The operator subtracts zero point k from weight row k, the chip's layer
  // one per output column. Row zero points split the sum:
  //   sum_k (x_k - iz_k)(w_kn - kz_k) = sum_k (x_k - iz_k) w_kn - sum_k (x_k - iz_k) kz_k,
  // the second term one product column of its own (weights kz_k, which are
  // in the weight type's range), subtracted across the row.
  const bool rows = !is_kzp_const_;
  // With row zero points the main layer must subtract nothing from its weights, since the side
  // layer accounts for them. It therefore gets one zero per output column.
  const std::vector<int> zero(static_cast<size_t>(N), 0);
  const std::vector<int>& column_zp = rows ? zero : kzp_vec_;
  if (has_bias) {
    // The input zero point's share, folded in: the layer sees raw inputs.
    for (int n = 0; n < N; ++n) {
      int64 s = 0;
      for (int k = 0; k < K; ++k) {
        s += (static_cast<int64>(weight_at(k, n)) - (rows ? 0 : kzp_vec_[k])) * izp_vec_[k];
      }
      // Unsigned subtraction wraps modulo 2^32, matching the final wrap in compute. With one row,
      // w = 7, weight zero point 3 and input zero point 2, s is (7 - 3) * 2 = 8 and the bias drops
      // by 8.
      bias[n] = static_cast<int32>(static_cast<uint32>(bias[n]) - static_cast<uint32>(s));
    }
  }
  const bool w_signed = inputs_[1]->get_dtype() == INT8;
  // The output's own name is reserved for the tensor holding the final result, so with row zero
  // points the main layer writes to an intermediate name.
  const std::string main_name = rows ? out.name() + "@fc_rows" : out.name();
  add_int8_asym_quant_fc_layer(
      p_qycompiler, const_cast<int*>(in.shape().data()), in.num_axes(), in.name().c_str(),
      const_cast<int*>(out.shape().data()), out.num_axes(), main_name.c_str(), main_name.c_str(),
      host(*inputs_[1]), has_bias ? bias.data() : nullptr, has_bias, column_zp.data(), false,
      in.get_dtype() == INT8, w_signed, bias_sign, weight_transpose_);
  // The rest is needed for row zero points only. For x = 5, iz = 2, w = 7, kz = 3 the main layer
  // gives 5 * 7 - 14 = 21 and the side layer 5 * 3 - 6 = 9; their difference 12 equals (5 - 2) *
  // (7 - 3).
  if (!rows) return;
  const std::string side_name = out.name() + "@fc_row_zero_points";
  std::vector<uint8> side_w(static_cast<size_t>(K));
  int64 side_fold = 0;
  for (int k = 0; k < K; ++k) {
    // The byte stores the bit pattern: -3 becomes 0xFD, and passing w_signed makes the side layer
    // take it as signed again. The vector forms a K x 1 weight, so this layer is never transposed.
    side_w[static_cast<size_t>(k)] = static_cast<uint8>(kzp_vec_[k]);
    side_fold += static_cast<int64>(kzp_vec_[k]) * izp_vec_[k];
  }
  std::vector<int32> side_bias{static_cast<int32>(-side_fold)};
  const bool side_has_bias = side_fold != 0;
  std::vector<int> side_shape{out.shape()[0], 1};
  const std::vector<int> side_zp{0};
  add_int8_asym_quant_fc_layer(
      p_qycompiler, const_cast<int*>(in.shape().data()), in.num_axes(), in.name().c_str(),
      side_shape.data(), 2, side_name.c_str(), side_name.c_str(), side_w.data(),
      side_has_bias ? side_bias.data() : nullptr, side_has_bias, side_zp.data(), false,
      in.get_dtype() == INT8, w_signed, true, false);
  // Both operands start from the output's description and take the names of the layers added
  // above. The side operand also gets shape [M, 1], so its single column is subtracted from every
  // output column. The descriptions point into local strings and a local shape, which must outlive
  // the call below.
  qycompiler::DataInfo main = describe_output(out);
  main.name = const_cast<char*>(main_name.c_str());
  qycompiler::DataInfo side = describe_output(out);
  side.name = const_cast<char*>(side_name.c_str());
  side.shape = side_shape.data();
  side.dim = 2;
  add_binary_layer_unified(p_qycompiler, BINARY_SUB, main, side, describe_output(out));
}

// srcs is rebuilt element by element because a vector of Tensor* does not convert to a vector of
// const Tensor*. The tensors stay owned by the caller.
void fc_int(const std::vector<Tensor*>& inputs, Tensor& output, const FCIntParam& param) {
  std::vector<const Tensor*> srcs(inputs.begin(), inputs.end());
  std::vector<Tensor*> dsts{&output};
  FCIntBuilder builder(srcs, dsts, param.has_bias, param.weight_transpose, param.is_izp_const,
                       param.izp_val, param.izp_vec, param.is_kzp_const, param.kzp_val,
                       param.kzp_vec);
  builder.build();
}

}  // namespace qylang
