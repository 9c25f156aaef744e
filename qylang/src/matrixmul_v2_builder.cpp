#include "matrixmul_v2_builder.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "binary_builder.h"
#include "data_info.h"
#include "half_types.h"
#include "matrixmul_builder.h"
#include "ops_elementwise.h"
#include "qycompiler_if.h"
#include "qycompiler_if_quant.h"
#include "qycompiler_if_unified_datatype.h"
#include "zero_point.h"

// The checks print their conditions as written, size() against int.
#pragma GCC diagnostic ignored "-Wsign-compare"

namespace qylang {

namespace {

const void* host(const Tensor& t) { return t.get_memdata()->data(); }

bool is_float_type(DataType t) { return t == FLOAT32 || t == FLOAT16 || t == BF16; }

// The shape padded to five axes: [d0, d1, d2, M, K] with 1s inserted before
// the matrix axes.
std::vector<int> padded5(const std::vector<int>& s) {
  std::vector<int> out(5, 1);
  const int batch = static_cast<int>(s.size()) - 2;
  for (int i = 0; i < batch; ++i) out[i] = s[i];
  out[3] = s[s.size() - 2];
  out[4] = s[s.size() - 1];
  return out;
}

}  // namespace

MatrixMulV2Builder::MatrixMulV2Builder(const std::vector<const Tensor*>& inputs,
                                       std::vector<Tensor*>& outputs, bool is_lzp_const,
                                       int lzp_val, const std::vector<int>& lzp_vec,
                                       bool is_rzp_const, int rzp_val,
                                       const std::vector<int>& rzp_vec)
    : IRBuilder(inputs, outputs),
      has_bias_(inputs.size() == 3),
      is_lzp_const_(is_lzp_const),
      is_rzp_const_(is_rzp_const),
      lzp_val_(is_lzp_const ? lzp_val : 0),
      rzp_val_(is_rzp_const ? rzp_val : 0),
      M_(0),
      N_(0),
      K_(0),
      dim_(0) {
  if (!is_lzp_const) lzp_vec_ = lzp_vec;
  if (!is_rzp_const) rzp_vec_ = rzp_vec;
  if (inputs.size() >= 2 && inputs[0]->num_axes() >= 2 && inputs[1]->num_axes() >= 2) {
    dim_ = inputs[0]->num_axes();
    M_ = inputs[0]->shape()[dim_ - 2];
    K_ = inputs[0]->shape()[dim_ - 1];
    N_ = inputs[1]->shape()[inputs[1]->num_axes() - 1];
  }
}

void MatrixMulV2Builder::pre_build() {
  QYLANG_CHECK(inputs_.size() == 2 || inputs_.size() == 3);
  QYLANG_CHECK_GE(this->inputs_[0]->num_axes(), 2);
  QYLANG_CHECK_GE(this->inputs_[1]->num_axes(), 2);
  QYLANG_CHECK_LE(this->inputs_[0]->num_axes(), 5);
  QYLANG_CHECK_LE(this->inputs_[1]->num_axes(), 5);
  QYLANG_CHECK_EQ(this->inputs_[0]->num_axes(), this->inputs_[1]->num_axes());
  for (int i = 0; i < dim_ - 2; ++i) {
    QYLANG_CHECK(this->inputs_[0]->shape()[i] == this->inputs_[1]->shape()[i] ||
                 this->inputs_[0]->shape()[i] == 1 || this->inputs_[1]->shape()[i] == 1);
  }
  const int right_K = inputs_[1]->shape()[dim_ - 2];
  QYLANG_CHECK(K_ == right_K);
  if (has_bias_) {
    QYLANG_CHECK_GE((int)this->inputs_.size(), 3);
  } else {
    QYLANG_CHECK_GE((int)this->inputs_.size(), 2);
  }
  QYLANG_CHECK_EQ((int)this->outputs_.size(), 1);
  if (has_bias_) QYLANG_CHECK(inputs_[2]->count() == N_);
  const DataType in_type = inputs_[0]->get_dtype();
  // The host reads both operands in the left operand's element type.
  const DataType r_type = inputs_[1]->get_dtype();
  if (is_float_type(in_type) ? r_type != in_type : is_float_type(r_type)) {
    QYLANG_REFUSE_DTYPES("matrix_mul_v2", std::string("left ") + dtype_name(in_type) +
                                              " with right " + dtype_name(r_type));
  }
  if (is_float_type(in_type)) {
    QYLANG_CHECK(outputs_[0]->get_dtype() == in_type);
    return;
  }
  // The 8-bit form: exact 32-bit results and one-byte zero points, K of
  // them when given per index.
  QYLANG_CHECK(outputs_[0]->get_dtype() == INT32 || outputs_[0]->get_dtype() == UINT32);
  // The host reads both operands as bytes.
  QYLANG_CHECK(in_type == INT8 || in_type == UINT8);
  QYLANG_CHECK(inputs_[1]->get_dtype() == INT8 || inputs_[1]->get_dtype() == UINT8);
  check_zero_points(is_lzp_const_, lzp_val_, lzp_vec_, K_, in_type);
  check_zero_points(is_rzp_const_, rzp_val_, rzp_vec_, K_, inputs_[1]->get_dtype());
  // The layer reads the right zero points by the right operand's last axis
  // (N values) while the host expands a constant one to K values.
  if (is_compile_en() && (!is_lzp_const_ || !is_rzp_const_) && K_ != N_) {
    QYLANG_FATAL("matrix_mul_v2: zero points per index need K (%d) equal to N (%d)\n", K_, N_);
  }
}

// Whether the left zero points' product with the right operand is a row of
// constants (a constant right operand of one batch), folded into the bias.
bool MatrixMulV2Builder::left_zero_points_fold() const {
  bool one_batch = true;
  for (int i = 0; i < dim_ - 2; ++i) one_batch = one_batch && inputs_[1]->shape()[i] == 1;
  return inputs_[1]->get_tensor_type() == COEFF_TENSOR && one_batch;
}

void MatrixMulV2Builder::reshape() {
  std::vector<int> shape(static_cast<size_t>(dim_));
  for (int i = 0; i < dim_ - 2; ++i) {
    shape[i] = qylang_max(inputs_[0]->shape()[i], inputs_[1]->shape()[i]);
  }
  shape[dim_ - 2] = M_;
  shape[dim_ - 1] = N_;
  outputs_[0]->reshape(shape);
}

void MatrixMulV2Builder::compute() {
  switch (inputs_[0]->get_dtype()) {
    case FLOAT32:
      calcu_fp<float>();
      break;
    case FLOAT16:
      calcu_fp<fp16>();
      break;
    case BF16:
      calcu_fp<bf16>();
      break;
    default:
      calcu_quant();
      break;
  }
}

template <typename T>
void MatrixMulV2Builder::calcu_fp() {
  const Tensor& l = *inputs_[0];
  const Tensor& r = *inputs_[1];
  Tensor& out = *outputs_[0];
  const int batch_dims = dim_ - 2;
  int64 batches = 1;
  for (int i = 0; i < batch_dims; ++i) batches *= out.shape()[i];
  const T* left = static_cast<const T*>(host(l));
  const T* right = static_cast<const T*>(host(r));
  const T* bias = has_bias_ ? static_cast<const T*>(host(*inputs_[2])) : nullptr;
  T* o = static_cast<T*>(out.get_memdata()->data());
  for (int64 b = 0; b < batches; ++b) {
    std::vector<int64> index(static_cast<size_t>(batch_dims));
    int64 rest = b;
    for (int j = batch_dims - 1; j >= 0; --j) {
      index[j] = rest % out.shape()[j];
      rest /= out.shape()[j];
    }
    int64 l_off = 0, r_off = 0;
    for (int j = 0; j < batch_dims; ++j) {
      int64 l_stride = 1, r_stride = 1;
      for (int t = j + 1; t < batch_dims; ++t) {
        l_stride *= l.shape()[t];
        r_stride *= r.shape()[t];
      }
      if (l.shape()[j] == out.shape()[j]) l_off += index[j] * l_stride;
      if (r.shape()[j] == out.shape()[j]) r_off += index[j] * r_stride;
    }
    compute_matrixmul_core<T>(left + l_off * M_ * K_, right + r_off * K_ * N_, bias,
                              o + b * M_ * N_, has_bias_, M_, N_, K_);
  }
}

template void MatrixMulV2Builder::calcu_fp<float>();
template void MatrixMulV2Builder::calcu_fp<fp16>();
template void MatrixMulV2Builder::calcu_fp<bf16>();

void MatrixMulV2Builder::expand_zero_points() {
  if (is_lzp_const_) lzp_vec_.assign(static_cast<size_t>(K_), lzp_val_);
  if (is_rzp_const_) rzp_vec_.assign(static_cast<size_t>(K_), rzp_val_);
}

void MatrixMulV2Builder::calcu_quant() {
  const Tensor& l = *inputs_[0];
  const Tensor& r = *inputs_[1];
  auto widen = [](const Tensor& t) {
    std::vector<int32> v(static_cast<size_t>(t.count()));
    for (size_t i = 0; i < v.size(); ++i) {
      v[i] = t.get_dtype() == INT8 ? static_cast<const int8*>(host(t))[i]
                                   : static_cast<const uint8*>(host(t))[i];
    }
    return v;
  };
  const std::vector<int32> left = widen(l), right = widen(r);
  std::vector<int64> bias;
  if (has_bias_) {
    const Tensor& bt = *inputs_[2];
    bias.resize(static_cast<size_t>(bt.count()));
    for (size_t i = 0; i < bias.size(); ++i) {
      bias[i] = bt.get_dtype() == INT32
                    ? static_cast<int64>(static_cast<const int32*>(host(bt))[i])
                    : static_cast<int64>(static_cast<const uint32*>(host(bt))[i]);
    }
  }
  const std::vector<int> ls = padded5(l.shape()), rs = padded5(r.shape());
  const int b0 = qylang_max(ls[0], rs[0]), b1 = qylang_max(ls[1], rs[1]),
            b2 = qylang_max(ls[2], rs[2]);
  expand_zero_points();
  int32* o = static_cast<int32*>(outputs_[0]->get_memdata()->data());
  auto offset = [](const std::vector<int>& s, int i0, int i1, int i2) {
    const int64 mat = static_cast<int64>(s[3]) * s[4];
    int64 off = 0;
    if (s[0] != 1) off += i0 * static_cast<int64>(s[1]) * s[2] * mat;
    if (s[1] != 1) off += i1 * static_cast<int64>(s[2]) * mat;
    if (s[2] != 1) off += i2 * mat;
    return off;
  };
  for (int i0 = 0; i0 < b0; ++i0) {
    for (int i1 = 0; i1 < b1; ++i1) {
      for (int i2 = 0; i2 < b2; ++i2) {
        const int32* lm = left.data() + offset(ls, i0, i1, i2);
        const int32* rm = right.data() + offset(rs, i0, i1, i2);
        int32* om = o + ((static_cast<int64>(i0) * b1 + i1) * b2 + i2) * M_ * N_;
        for (int m = 0; m < M_; ++m) {
          for (int n = 0; n < N_; ++n) {
            int64 acc = 0;
            for (int k = 0; k < K_; ++k) {
              acc += static_cast<int32>((lm[static_cast<int64>(m) * K_ + k] - lzp_vec_[k]) *
                                        (rm[static_cast<int64>(k) * N_ + n] - rzp_vec_[k]));
            }
            if (has_bias_) acc += bias[static_cast<size_t>(n)];
            om[static_cast<int64>(m) * N_ + n] =
                static_cast<int32>(static_cast<uint32>(static_cast<uint64_t>(acc)));
          }
        }
      }
    }
  }
}

void MatrixMulV2Builder::build_for_npu() {
  expand_zero_points();
  const Tensor& l = *inputs_[0];
  const Tensor& r = *inputs_[1];
  const Tensor& out = *outputs_[0];
  auto coeff_data = [](const Tensor& t) -> const void* {
    return t.get_tensor_type() == COEFF_TENSOR ? host(t) : nullptr;
  };
  if (is_float_type(l.get_dtype())) {
    QYLANG_CHECK_OP_TEXT(inputs_[0]->get_dtype(), "inputs_[0]->get_dtype()", ==,
                         inputs_[1]->get_dtype(), "inputs_[1]->get_dtype()");
    std::vector<int> dtypes{l.get_dtype(), r.get_dtype()};
    if (has_bias_) dtypes.push_back(inputs_[2]->get_dtype());
    const int out_dtype = out.get_dtype();
    const Tensor* b = has_bias_ ? inputs_[2] : nullptr;
    add_batch_matmul_layer_v2(p_qycompiler, l.name().c_str(), l.shape().data(), l.num_axes(),
                              l.get_tensor_type() == COEFF_TENSOR, coeff_data(l), r.name().c_str(),
                              r.shape().data(), r.num_axes(), r.get_tensor_type() == COEFF_TENSOR,
                              coeff_data(r), has_bias_, b ? b->name().c_str() : nullptr,
                              b ? b->shape().data() : nullptr, b ? b->num_axes() : 0,
                              b ? b->get_tensor_type() == COEFF_TENSOR : 0, b ? host(*b) : nullptr,
                              out.name().c_str(), dtypes.data(), &out_dtype);
    return;
  }
  // The operator subtracts right zero point k from right row k, the chip's
  // layer one per output column, and its kernels take no left zero point.
  // The sum is split into what the chip computes with left zero point 0:
  //   sum_k (l_k - lz_k)(r_kn - rz_k) = sum_k l_k r_kn - sum_k l_k rz_k
  //                                     - sum_k lz_k (r_kn - rz_k)
  // the second term a product with the one column rz (in the right type's
  // range) subtracted across each row, the third a row of constants for a
  // constant right operand without batches, folded into the bias (pre_build
  // refuses the others). A constant right zero point stays in the product as
  // the layer's own.
  const bool rows = !is_rzp_const_;
  const bool lzp_row = has_left_zero_point() && left_zero_points_fold();
  // Otherwise the columns' share sum_k lz_k r_kn is a product of its own
  // (below) and the constant sum_k lz_k rz_k goes into the bias.
  const bool lzp_columns = has_left_zero_point() && !lzp_row;
  // Zero zero points, for either reading (per index or per column).
  const std::vector<int> no_zp(static_cast<size_t>(std::max(K_, N_)), 0);
  const std::vector<int>& main_rzp = rows ? no_zp : rzp_vec_;
  const std::string main_name = rows ? out.name() + "@matmul_rows" : out.name();
  const bool l_int8 = l.get_dtype() == INT8, r_int8 = r.get_dtype() == INT8;
  const std::vector<int32> folded =
      lzp_row ? folded_bias() : lzp_columns ? folded_bias(false) : std::vector<int32>();
  const bool folds = lzp_row || lzp_columns;
  const void* bias = folds ? folded.data() : has_bias_ ? host(*inputs_[2]) : nullptr;
  const bool bias_int32 = folds || (has_bias_ && inputs_[2]->get_dtype() == INT32);
  const std::string product_name = lzp_columns ? out.name() + "@matmul_less_rows" : out.name();
  const std::string first_name = rows ? main_name : product_name;
  add_int8_asym_quant_batch_matmul_layer(
      p_qycompiler, const_cast<int*>(l.shape().data()), l.num_axes(), l.name().c_str(),
      coeff_data(l), const_cast<int*>(r.shape().data()), r.num_axes(), r.name().c_str(),
      coeff_data(r), bias, const_cast<int*>(out.shape().data()), out.num_axes(),
      first_name.c_str(), no_zp.data(), main_rzp.data(), false, false, false, l_int8, r_int8,
      bias_int32);
  if (rows) subtract_row_zero_points(main_name, product_name);
  if (lzp_columns) subtract_column_zero_points(product_name);
}

// The product less sum_k l_k rz_k across each row: a product with the one
// column of right zero points (in the right type's range).
void MatrixMulV2Builder::subtract_row_zero_points(const std::string& main_name,
                                                  const std::string& result) {
  const Tensor& l = *inputs_[0];
  const Tensor& out = *outputs_[0];
  const bool l_int8 = l.get_dtype() == INT8, r_int8 = inputs_[1]->get_dtype() == INT8;
  const std::vector<int> no_zp(static_cast<size_t>(std::max(K_, N_)), 0);
  auto coeff_data = [](const Tensor& t) -> const void* {
    return t.get_tensor_type() == COEFF_TENSOR ? host(t) : nullptr;
  };
  std::vector<int> side_shape = out.shape();
  side_shape.back() = 1;
  const std::string side_name = out.name() + "@matmul_row_zero_points";
  const std::string column_name = out.name() + "@matmul_rzp";
  std::vector<uint8> column(static_cast<size_t>(K_));
  for (int k = 0; k < K_; ++k) column[static_cast<size_t>(k)] = static_cast<uint8>(rzp_vec_[k]);
  std::vector<int> column_shape{K_, 1};
  add_int8_asym_quant_batch_matmul_layer(
      p_qycompiler, const_cast<int*>(l.shape().data()), l.num_axes(), l.name().c_str(),
      coeff_data(l), column_shape.data(), 2, column_name.c_str(), column.data(), nullptr,
      side_shape.data(), static_cast<int>(side_shape.size()), side_name.c_str(), no_zp.data(),
      no_zp.data(), false, false, false, l_int8, r_int8, false);
  qycompiler::DataInfo main = describe_output(out);
  main.name = const_cast<char*>(main_name.c_str());
  qycompiler::DataInfo side = describe_output(out);
  side.name = const_cast<char*>(side_name.c_str());
  side.shape = side_shape.data();
  qycompiler::DataInfo target = describe_output(out);
  target.name = const_cast<char*>(result.c_str());
  add_binary_layer_unified(p_qycompiler, BINARY_SUB, main, side, target);
}

// The product `partial` less sum_k lz_k r_kn down each column, for a right
// operand whose columns are the run's (or a constant one of several
// batches): the transposed right operand times the column of left zero
// points (in the left type's range), [.., N, 1], read as the row [.., 1, N]
// (the same order) and subtracted across the rows.
void MatrixMulV2Builder::subtract_column_zero_points(const std::string& partial) {
  const Tensor& l = *inputs_[0];
  const Tensor& r = *inputs_[1];
  const Tensor& out = *outputs_[0];
  const bool l_int8 = l.get_dtype() == INT8, r_int8 = r.get_dtype() == INT8;
  const std::vector<int> no_zp(static_cast<size_t>(std::max(K_, N_)), 0);
  std::vector<int> col_shape = r.shape();
  col_shape[col_shape.size() - 2] = N_;
  col_shape.back() = 1;
  std::vector<int> row_shape = r.shape();
  row_shape[row_shape.size() - 2] = 1;
  row_shape.back() = N_;
  if (r.get_tensor_type() == COEFF_TENSOR) {
    // A constant right operand of several batches: the share is a constant
    // row a batch, computed here in int64.
    std::vector<int32> share(static_cast<size_t>(r.count() / K_));
    const int batches = static_cast<int>(share.size()) / N_;
    for (int b = 0; b < batches; ++b) {
      for (int n = 0; n < N_; ++n) {
        int64 acc = 0;
        for (int k = 0; k < K_; ++k) {
          const int64 at = (static_cast<int64>(b) * K_ + k) * N_ + n;
          const int rv = r_int8 ? static_cast<const int8*>(host(r))[at]
                                : static_cast<const uint8*>(host(r))[at];
          acc += static_cast<int64>(lzp_vec_[k]) * rv;
        }
        if (acc < INT32_MIN || acc > INT32_MAX) {
          QYLANG_FATAL("matrix_mul_v2 layer %s: the left zero points' product with the right "
                       "operand (%lld at column %d) does not fit INT32\n",
                       out.name().c_str(), static_cast<long long>(acc), n);
        }
        share[static_cast<size_t>(b) * N_ + n] = static_cast<int32>(acc);
      }
    }
    qycompiler::DataInfo a = describe_output(out);
    a.name = const_cast<char*>(partial.c_str());
    const std::string share_name = out.name() + "@matmul_column_zero_points";
    qycompiler::DataInfo b = describe_output(out);
    b.name = const_cast<char*>(share_name.c_str());
    b.shape = row_shape.data();
    b.dim = static_cast<int>(row_shape.size());
    b.is_coeff = 1;
    b.data = share.data();
    add_binary_layer_unified(p_qycompiler, BINARY_SUB, a, b, describe_output(out));
    return;
  }
  const std::string lz_name = out.name() + "@matmul_lzp";
  const std::string col_name = out.name() + "@matmul_column_zero_points";
  const std::string row_name = out.name() + "@matmul_column_zero_points_row";
  std::vector<uint8> column(static_cast<size_t>(K_));
  for (int k = 0; k < K_; ++k) column[static_cast<size_t>(k)] = static_cast<uint8>(lzp_vec_[k]);
  // The kernels transpose a left operand only beside a transposed right
  // one: the right operand is transposed by a layer of its own first.
  const std::string rt_name = out.name() + "@matmul_right_t";
  std::vector<int> order(static_cast<size_t>(r.num_axes()));
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::swap(order[order.size() - 1], order[order.size() - 2]);
  add_transpose_layer_v2(p_qycompiler, r.name().c_str(), r.shape().data(), r.num_axes(),
                         r.get_dtype(), rt_name.c_str(), nullptr, order.data());
  std::vector<int> rt_shape = r.shape();
  std::swap(rt_shape[rt_shape.size() - 1], rt_shape[rt_shape.size() - 2]);
  std::vector<int> column_shape{K_, 1};
  add_int8_asym_quant_batch_matmul_layer(
      p_qycompiler, rt_shape.data(), static_cast<int>(rt_shape.size()), rt_name.c_str(), nullptr,
      column_shape.data(), 2, lz_name.c_str(), column.data(), nullptr, col_shape.data(),
      static_cast<int>(col_shape.size()), col_name.c_str(), no_zp.data(), no_zp.data(), false,
      false, false, r_int8, l_int8, false);
  add_reshape_layer_v2(p_qycompiler, col_name.c_str(), col_shape.data(),
                       static_cast<int>(col_shape.size()), row_name.c_str(), row_shape.data(),
                       static_cast<int>(row_shape.size()));
  qycompiler::DataInfo a = describe_output(out);
  a.name = const_cast<char*>(partial.c_str());
  qycompiler::DataInfo b = describe_output(out);
  b.name = const_cast<char*>(row_name.c_str());
  b.shape = row_shape.data();
  b.dim = static_cast<int>(row_shape.size());
  add_binary_layer_unified(p_qycompiler, BINARY_SUB, a, b, describe_output(out));
}

bool MatrixMulV2Builder::has_left_zero_point() const {
  return is_lzp_const_ ? lzp_val_ != 0
                       : std::any_of(lzp_vec_.begin(), lzp_vec_.end(), [](int z) { return z != 0; });
}

// The bias less sum_k lz_k (r_kn - rz_k), in int64, of a constant right
// operand without batches (zero points expanded); without `with_right`, the
// bias plus sum_k lz_k rz_k, the constant part of that sum.
std::vector<int32> MatrixMulV2Builder::folded_bias(bool with_right) const {
  const Tensor& r = *inputs_[1];
  const bool r_int8 = r.get_dtype() == INT8;
  std::vector<int32> out(static_cast<size_t>(N_));
  for (int n = 0; n < N_; ++n) {
    int64 acc = 0;
    if (has_bias_) {
      const Tensor& bt = *inputs_[2];
      acc = bt.get_dtype() == INT32 ? static_cast<const int32*>(host(bt))[n]
                                    : static_cast<int64>(static_cast<const uint32*>(host(bt))[n]);
    }
    for (int k = 0; k < K_; ++k) {
      const int64 at = static_cast<int64>(k) * N_ + n;
      const int rv = !with_right ? 0
                     : r_int8    ? static_cast<const int8*>(host(r))[at]
                                 : static_cast<const uint8*>(host(r))[at];
      acc -= static_cast<int64>(lzp_vec_[k]) * (rv - rzp_vec_[k]);
    }
    if (acc < INT32_MIN || acc > INT32_MAX) {
      QYLANG_FATAL("matrix_mul_v2 layer %s: the bias less the left zero points' product with the "
                   "right operand (%lld at column %d) does not fit INT32\n",
                   outputs_[0]->name().c_str(), static_cast<long long>(acc), n);
    }
    out[static_cast<size_t>(n)] = static_cast<int32>(acc);
  }
  return out;
}

void matrix_mul_v2(std::vector<Tensor*> inputs, Tensor& output, MatrixMulV2Param& param) {
  std::vector<const Tensor*> srcs(inputs.begin(), inputs.end());
  std::vector<Tensor*> dsts{&output};
  MatrixMulV2Builder builder(srcs, dsts, param.is_lzp_const, param.lzp_val, param.lzp_vec,
                             param.is_rzp_const, param.rzp_val, param.rzp_vec);
  builder.build();
}

}  // namespace qylang
