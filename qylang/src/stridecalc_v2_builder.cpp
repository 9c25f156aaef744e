/*
 * Combines two tensors elementwise, each sampled with its own strides from position zero,
 * optionally adding to the existing output. Unlike an operation with one shared stride, extents
 * are compared after sampling, so inputs of different sizes can fit together. pre_build validates
 * strides, shapes and types before reshape divides by the strides, and compute relies on the
 * output shape reshape sets. Floats are walked in place, integers through int32 copies.
 */
#include "stridecalc_v2_builder.h"

#include "data_info.h"
#include "qycompiler_if_unified_datatype.h"
#include "stride_walk.h"

namespace qylang {

namespace {

bool is_16(DataType t) { return t == INT16 || t == UINT16; }

// Number of positions 0, s, 2s and so on below d: 7 with stride 2 gives 4, for positions 0, 2, 4
// and 6. Requires s > 0.
int ceil_div(int d, int s) { return (d + s - 1) / s; }

}  // namespace

StrideCalculateV2Builder::StrideCalculateV2Builder(const std::vector<const Tensor*>& inputs,
                                                   std::vector<Tensor*>& outputs, StrideCalcType op,
                                                   int result_add, std::vector<int> stride0,
                                                   std::vector<int> stride1)
    : IRBuilder(inputs, outputs), op_(op), result_add_(result_add) {
  QYLANG_CHECK(!inputs.empty());
  // Both stride lists follow the first input's axis count; pre_build then holds the second input
  // to the same count.
  QYLANG_CHECK_EQ(static_cast<int>(stride0.size()), inputs[0]->num_axes());
  QYLANG_CHECK_EQ(static_cast<int>(stride1.size()), inputs[0]->num_axes());
  // The host walks the legacy four-axis view only, and the arrays hold
  // eight entries.
  QYLANG_CHECK_LE(inputs[0]->num_axes(), 4);
  for (size_t i = 0; i < stride0.size(); ++i) {
    stride0_[i] = stride0[i];
    stride1_[i] = stride1[i];
  }
}

void StrideCalculateV2Builder::pre_build() {
  // A plain copy has no second operand, and this builder requires two.
  QYLANG_CHECK(op_ != STRIDE_CPY);
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 2);
  const int input_dim = inputs_[0]->num_axes();
  QYLANG_CHECK_EQ(inputs_[1]->num_axes(), input_dim);
  check_error_inplace(inputs_[0] == outputs_[0], "stride op");
  check_error_inplace(inputs_[1] == outputs_[0], "stride op");
  for (int i = 0; i < input_dim; ++i) {
    const int s = stride0_[i];
    const int t = stride1_[i];
    // The strides must be known to be positive before ceil_div uses them below.
    QYLANG_CHECK_GT(s, 0);
    QYLANG_CHECK_GT(t, 0);
    const int da = inputs_[0]->legacy_shape(i);
    const int db = inputs_[1]->legacy_shape(i);
    // Sampled extents have to agree: 8 with stride 2 matches 4 with stride 1, as both give 4. An
    // axis may differ only if one operand's unsampled extent there is 1, in which case that
    // operand is broadcast.
    if (ceil_div(da, s) != ceil_div(db, t) && da != 1 && db != 1) {
      QYLANG_FATAL("stridecalc_v2: shape of broadcast axis must be 1\n");
    }
  }
  const DataType input0_dtype = inputs_[0]->get_dtype();
  const DataType input1_dtype = inputs_[1]->get_dtype();
  // Integer operands may mix signed and unsigned within one width, since compute widens both to
  // int32. Float operands are limited to FLOAT32.
  QYLANG_CHECK(((input0_dtype == INT8 || input0_dtype == UINT8) &&
                (input1_dtype == INT8 || input1_dtype == UINT8)) ||
               ((input0_dtype == INT16 || input0_dtype == UINT16) &&
                (input1_dtype == INT16 || input1_dtype == UINT16)) ||
               (input0_dtype == FLOAT32 && input1_dtype == FLOAT32));
  if (op_ == STRIDE_DIV && !(input0_dtype == FLOAT32 && input1_dtype == FLOAT32)) {
    QYLANG_FATAL("just support float32 for div\n");
  }
  if (op_ == STRIDE_MUL && (is_16(input0_dtype) || is_16(input1_dtype))) {
    QYLANG_FATAL("can't support fix16b for mul\n");
  }
  const DataType dout = outputs_[0]->get_dtype();
  if ((op_ == STRIDE_ADD || op_ == STRIDE_SUB) && dout == UINT16 && is_16(input0_dtype) &&
      is_16(input1_dtype)) {
    QYLANG_CHECK(input0_dtype == UINT16 && input1_dtype == UINT16);
  }
  // The larger or smaller value is passed through as it is, so both inputs must share a type.
  if (op_ == STRIDE_MAX || op_ == STRIDE_MIN) QYLANG_CHECK(input0_dtype == input1_dtype);
  // Float results are written in the input's element type.
  if (input0_dtype == FLOAT32) QYLANG_CHECK_EQ(dout, input0_dtype);
  if (!outputs_[0]->shape().empty()) {
    QYLOG_TAG("QYLang", 3) << "No need to specify output tensor shape.";
  }
}

void StrideCalculateV2Builder::reshape() {
  const int input_dim = inputs_[0]->num_axes();
  std::vector<int> shape(static_cast<size_t>(input_dim));
  for (int i = 0; i < input_dim; ++i) {
    const int a = ceil_div(inputs_[0]->legacy_shape(i), stride0_[i]);
    const int b = ceil_div(inputs_[1]->legacy_shape(i), stride1_[i]);
    // The larger count wins, so a broadcast axis takes the other operand's extent: counts of 4 and
    // 1 give 4.
    shape[i] = a > b ? a : b;
  }
  outputs_[0]->reshape(shape);
}

void StrideCalculateV2Builder::compute() {
  const Tensor& a = *inputs_[0];
  const Tensor& b = *inputs_[1];
  Tensor& out = *outputs_[0];
  const int input_dim = a.num_axes();
  if (a.get_dtype() == FLOAT32) {
    // A null offset means both operands start at their first element. Neither is marked constant,
    // so a one-element operand is still indexed at each position; the walk clamps it to position 0
    // before applying the stride.
    stride_walk::run_walk<float>(op_, a, &b, out,
                                 static_cast<const float*>(a.get_memdata()->data()),
                                 static_cast<const float*>(b.get_memdata()->data()),
                                 static_cast<float*>(out.get_memdata()->data()), false, false,
                                 nullptr, stride0_, stride1_, input_dim, result_add_ != 0);
    return;
  }
  std::vector<int32> av(static_cast<size_t>(a.count()));
  std::vector<int32> bv(static_cast<size_t>(b.count()));
  std::vector<int32> rv(static_cast<size_t>(out.count()));
  cast_to_int32(a, av.data());
  cast_to_int32(b, bv.data());
  // The walk adds to rv when accumulating, so the current output must be read in first.
  if (result_add_) cast_to_int32(out, rv.data());
  stride_walk::run_walk<int>(op_, a, &b, out, av.data(), bv.data(), rv.data(), false, false,
                             nullptr, stride0_, stride1_, input_dim, result_add_ != 0);
  cast_from_int32(out, rv.data());
}

void StrideCalculateV2Builder::build_for_npu() {
  // The layer takes an offset array, so zeros stand for the start at position zero; the constant
  // flags are 0 for both operands.
  int offsets[8] = {0};
  add_stridecalc_layer_unified(p_qycompiler, op_, offsets, stride0_, stride1_, 0, 0.0f,
                               describe_tensor(*inputs_[0]), describe_tensor(*inputs_[1]),
                               describe_tensor(*outputs_[0]), 0, static_cast<DATA_TYPE_T>(0),
                               result_add_);
}

}  // namespace qylang
