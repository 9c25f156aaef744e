/*
 * Applies an elementwise operation, or a plain copy, to operands sampled with a shared offset and
 * stride, optionally adding to what the output already holds. The constructor settles which
 * operands are single constants and how many axes count, and everything after it depends on those
 * flags. On the host, float types go straight through stride_walk::run_walk, while the remaining
 * types are widened to int32, walked and cast back to the output type. The NPU path instead hands
 * the constant's value to the layer as a float.
 */
#include "stride_calculate_builder.h"

#include "data_info.h"
#include "half_types.h"
#include "qycompiler_if_unified_datatype.h"
#include "stride_walk.h"

namespace qylang {

namespace {

bool is_16(DataType t) { return t == INT16 || t == UINT16; }

// A single element as a float, by its data type.
float single_value(const Tensor& t) {
  const void* d = t.get_memdata()->data();
  switch (t.get_dtype()) {
    case FLOAT32:
    case FLOAT16:
    case BF16:
      return read_float_element(t.get_dtype(), d, 0);
    default:
      return static_cast<float>(read_integer_element(t.get_dtype(), d, 0));
  }
}

}  // namespace

StrideCalculateBuilder::StrideCalculateBuilder(const std::vector<const Tensor*>& inputs,
                                               std::vector<Tensor*>& outputs, StrideCalcType op,
                                               int result_add, std::vector<int> offset,
                                               std::vector<int> stride)
    : IRBuilder(inputs, outputs), op_(op), result_add_(result_add) {
  QYLANG_CHECK(!inputs.empty());
  // The first operand counts as constant only when a second one exists to supply the shape.
  a_is_const_ =
      inputs.size() > 1 && inputs[0]->get_tensor_type() == COEFF_TENSOR && inputs[0]->count() == 1
          ? 1
          : 0;
  // A lone input also sets this flag, so code that reads inputs_[1] must test the input count as
  // well.
  b_is_const_ = inputs.size() == 1 ||
                        (inputs[1]->get_tensor_type() == COEFF_TENSOR && inputs[1]->count() == 1)
                    ? 1
                    : 0;
  // A constant has no useful shape, so the axis count comes from the other operand.
  input_dim_ = a_is_const_ ? inputs[1]->num_axes() : inputs[0]->num_axes();
  QYLANG_CHECK_EQ(static_cast<int>(stride.size()), input_dim_);
  QYLANG_CHECK_EQ(stride.size(), offset.size());
  // The host walks the legacy four-axis view only, and the arrays hold
  // eight entries.
  QYLANG_CHECK_LE(input_dim_, 4);
  for (size_t i = 0; i < stride.size(); ++i) {
    offset_[i] = offset[i];
    stride_[i] = stride[i];
    // reshape divides by these strides, so zero and negative values are refused here.
    QYLANG_CHECK_GT(stride_[i], 0);
  }
}

void StrideCalculateBuilder::pre_build() {
  const DataType d0 = inputs_[0]->get_dtype();
  const DataType dout = outputs_[0]->get_dtype();
  DataType d1 = d0;
  if (op_ == STRIDE_CPY) {
    QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 1);
    // An offset inside every axis leaves at least one element to sample on each.
    for (int i = 0; i < inputs_[0]->num_axes(); ++i) {
      QYLANG_CHECK_GE(offset_[i], 0);
      QYLANG_CHECK_LT(offset_[i], inputs_[0]->shape(i));
    }
  } else {
    QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 2);
    d1 = inputs_[1]->get_dtype();
  }
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  check_error_inplace(inputs_[0] == outputs_[0], "stride op");
  if (!b_is_const_) {
    QYLANG_CHECK_EQ(inputs_[1]->num_axes(), input_dim_);
    check_error_inplace(inputs_[1] == outputs_[0], "stride op");
  }
  if (!a_is_const_ && !b_is_const_) {
    for (int i = 0; i < input_dim_; ++i) {
      const int da = inputs_[0]->shape(i);
      const int db = inputs_[1]->shape(i);
      if (da != db && da != 1 && db != 1) {
        QYLANG_FATAL("stride calc: shape of broadcast axis must be 1\n");
      }
      // The offset is checked against the larger extent, the one the output follows; a broadcast
      // axis of extent 1 is read at position 0 regardless.
      QYLANG_CHECK_GE(offset_[i], 0);
      QYLANG_CHECK_LT(offset_[i], da > db ? da : db);
    }
  }
  if (inputs_.size() == 2) {
    const DataType input0_dtype = d0;
    // Operands may differ in signedness because integers are widened to int32, but float operands
    // must match exactly: compute reads both through the first operand's type.
    const DataType input1_dtype = d1;
    QYLANG_CHECK(((input0_dtype == INT8 || input0_dtype == UINT8) &&
                  (input1_dtype == INT8 || input1_dtype == UINT8)) ||
                 ((input0_dtype == INT16 || input0_dtype == UINT16) &&
                  (input1_dtype == INT16 || input1_dtype == UINT16)) ||
                 (input0_dtype == FLOAT32 && input1_dtype == FLOAT32) ||
                 (input0_dtype == FLOAT16 && input1_dtype == FLOAT16));
  }
  if (op_ == STRIDE_DIV &&
      !((d0 == FLOAT32 || d0 == FLOAT16) && (d1 == FLOAT32 || d1 == FLOAT16))) {
    QYLANG_FATAL("just support float32/16 for div\n");
  }
  if (op_ == STRIDE_MUL && (is_16(d0) || is_16(d1))) QYLANG_FATAL("can't support fix16b for mul\n");
  // An unsigned 16-bit result of an addition or subtraction requires both 16-bit inputs to be
  // unsigned too.
  if ((op_ == STRIDE_ADD || op_ == STRIDE_SUB) && dout == UINT16 && is_16(d0) && is_16(d1)) {
    const DataType input0_dtype = d0;
    const DataType input1_dtype = d1;
    QYLANG_CHECK(input0_dtype == UINT16 && input1_dtype == UINT16);
  }
  if (op_ == STRIDE_MAX || op_ == STRIDE_MIN) {
    const DataType input0_dtype = d0;
    const DataType input1_dtype = d1;
    QYLANG_CHECK(input0_dtype == input1_dtype);
  }
  // Float results are written in the input's element type.
  if (d0 == FLOAT32 || d0 == FLOAT16) QYLANG_CHECK_EQ(dout, d0);
  if (!outputs_[0]->shape().empty()) {
    QYLOG_TAG("QYLang", 3) << "No need to specify output tensor shape.";
  }
}

void StrideCalculateBuilder::reshape() {
  std::vector<int> shape(static_cast<size_t>(input_dim_));
  for (int i = 0; i < input_dim_; ++i) {
    // legacy_shape gives 1 for axes a tensor lacks, so a constant with fewer axes can be queried
    // here as well.
    int dim = inputs_[0]->legacy_shape(i);
    if (inputs_.size() == 2 && inputs_[1]->legacy_shape(i) > dim) dim = inputs_[1]->legacy_shape(i);
    // Rounds up so that a partial last step still counts. Extent 7 with offset 1 and stride 3
    // gives (7 - 1 + 2) / 3 = 2, for positions 1 and 4.
    shape[i] = (dim - offset_[i] + stride_[i] - 1) / stride_[i];
  }
  outputs_[0]->reshape(shape);
}

void StrideCalculateBuilder::compute() {
  const Tensor& a = *inputs_[0];
  const Tensor* b = inputs_.size() == 2 ? inputs_[1] : nullptr;
  Tensor& out = *outputs_[0];
  const DataType d0 = a.get_dtype();
  const bool ac = a_is_const_ != 0;
  const bool bc = b_is_const_ != 0;
  // Float data needs no conversion, so the walk reads and writes the tensors' own buffers.
  if (d0 == FLOAT32 || d0 == FLOAT16) {
    const void* pb = b ? b->get_memdata()->data() : nullptr;
    if (d0 == FLOAT32) {
      stride_walk::run_walk<float>(
          op_, a, b, out, static_cast<const float*>(a.get_memdata()->data()),
          static_cast<const float*>(pb), static_cast<float*>(out.get_memdata()->data()), ac, bc,
          offset_, stride_, stride_, input_dim_, result_add_ != 0);
    } else {
      stride_walk::run_walk<fp16>(op_, a, b, out, static_cast<const fp16*>(a.get_memdata()->data()),
                                  static_cast<const fp16*>(pb),
                                  static_cast<fp16*>(out.get_memdata()->data()), ac, bc, offset_,
                                  stride_, stride_, input_dim_, result_add_ != 0);
    }
    return;
  }
  std::vector<int32> av(static_cast<size_t>(a.count()));
  cast_to_int32(a, av.data());
  std::vector<int32> bv;
  // For a copy bv stays empty, and the call below turns that into null operand pointers.
  if (b != nullptr && op_ != STRIDE_CPY) {
    bv.resize(static_cast<size_t>(b->count()));
    cast_to_int32(*b, bv.data());
  }
  std::vector<int32> rv(static_cast<size_t>(out.count()));
  // Accumulation adds onto rv, so the present output values must be loaded before the walk;
  // otherwise each entry is simply overwritten.
  if (result_add_) cast_to_int32(out, rv.data());
  stride_walk::run_walk<int>(op_, a, bv.empty() ? nullptr : b, out, av.data(),
                             bv.empty() ? nullptr : bv.data(), rv.data(), ac, bc, offset_, stride_,
                             stride_, input_dim_, result_add_ != 0);
  cast_from_int32(out, rv.data());
}

void StrideCalculateBuilder::build_for_npu() {
  const qycompiler::DataInfo a = describe_tensor(*inputs_[0]);
  // With a single input the layer still gets a second descriptor, which repeats the first.
  const qycompiler::DataInfo b = inputs_.size() == 2 ? describe_tensor(*inputs_[1]) : a;
  float value = 0.f;
  DataType const_type = inputs_[0]->get_dtype();
  if (a_is_const_) value = single_value(*inputs_[0]);
  // The count test keeps a lone input, whose b_is_const_ is also set, from reaching for
  // inputs_[1].
  if (inputs_.size() == 2 && b_is_const_) {
    value = single_value(*inputs_[1]);
    const_type = inputs_[1]->get_dtype();
  }
  add_stridecalc_layer_unified(p_qycompiler, op_, offset_, stride_, stride_, a_is_const_, value, a,
                               b, describe_tensor(*outputs_[0]), b_is_const_,
                               static_cast<DATA_TYPE_T>(const_type), result_add_);
}

}  // namespace qylang
