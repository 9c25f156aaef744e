/*
 * Combines two tensors, or a tensor and a constant, bit by bit with AND, OR or XOR. pre_build
 * refuses unsupported operands, reshape derives the broadcast shape, and the result then comes
 * either from the host walk in combine() or from a layer added by build_for_npu. Both paths take a
 * constant from const_bits(), so they work on the same pattern. combine() takes its loop bounds
 * from the output, so reshape has to run first. The free functions at the end wrap the caller's
 * tensors in a short-lived builder and run build().
 */
#include "bitwise_builder.h"

#include <cstring>

#include "data_info.h"
#include "element_width.h"
#include "half_types.h"
#include "qycompiler_if_unified_datatype.h"
#include "qylog.h"

namespace qylang {

BitwiseBuilder::BitwiseBuilder(const std::vector<const Tensor*>& inputs,
                               std::vector<Tensor*>& outputs, BitwiseType type)
    : IRBuilder(inputs, outputs), type_(type) {}

BitwiseBuilder::BitwiseBuilder(const std::vector<const Tensor*>& inputs,
                               std::vector<Tensor*>& outputs, BitwiseType type, Scalar const_input)
    : IRBuilder(inputs, outputs), type_(type), const_input_(const_input) {}

void BitwiseBuilder::pre_build() {
  QYLANG_CHECK_GE(static_cast<int>(inputs_.size()), 1);
  QYLANG_CHECK_LE(static_cast<int>(inputs_.size()), 2);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  if (!outputs_[0]->shape().empty()) {
    QYLOG_TAG("QYLang", 3) << "No need to specify output tensor shape.";
  }
  // Starts as the constant's type and is replaced by the second input's type when there is one, so
  // the single type check below covers both forms.
  DataType b_dtype = const_input_.get_dtype();
  if (inputs_.size() == 2) {
    b_dtype = inputs_[1]->get_dtype();
    // Axes are paired by index and not aligned from the right: [3] with [2, 3] is refused, [1, 3]
    // with [2, 3] is accepted. reshape() relies on this when it reads the same axis of both.
    QYLANG_CHECK_EQ(inputs_[0]->num_axes(), inputs_[1]->num_axes());
  }
  const DataType a_dtype = inputs_[0]->get_dtype();
  // UINT32 and the float types pass only on chips for which this query returns non-zero.
  if (!qycompiler_target_exact_int_elementwise(chip_name_.c_str())) {
    if (a_dtype != INT32 && a_dtype != INT16 && a_dtype != UINT16 && a_dtype != INT8 &&
        a_dtype != UINT8) {
      QYLANG_FATAL("bitwise only supports INT32/INT16/UINT16/INT8/UINT8\n");
    }
  } else if (a_dtype != FLOAT32 && a_dtype != FLOAT16 && a_dtype != BF16 && a_dtype != INT32 &&
             a_dtype != UINT32 && a_dtype != INT16 && a_dtype != UINT16 && a_dtype != INT8 &&
             a_dtype != UINT8) {
    QYLANG_FATAL(
        "bitwise only supports FLOAT32/FLOAT16/BF16/INT32/UINT32/INT16/UINT16/INT8/UINT8\n");
  }
  // combine() reads both operands and writes the output through one element type, so all three
  // must agree.
  QYLANG_CHECK(a_dtype == outputs_[0]->get_dtype());
  QYLANG_CHECK(a_dtype == b_dtype);
  // The host reference walks the four-axis view only.
  for (size_t i = 0; i < inputs_.size(); ++i) {
    if (inputs_[i]->num_axes() > 4) {
      QYLANG_FATAL("bitwise: input %d has %d axes; at most 4 are supported\n", static_cast<int>(i),
                   inputs_[i]->num_axes());
    }
  }
}

void BitwiseBuilder::reshape() {
  const Tensor& a = *inputs_[0];
  std::vector<int> shape = a.shape();
  if (inputs_.size() == 2) {
    const Tensor& b = *inputs_[1];
    for (int i = 0; i < a.num_axes(); ++i) {
      const int a_dim = a.shape(i);
      const int b_dim = b.shape(i);
      if (a_dim == b_dim) continue;
      // Sizes that differ are allowed only when one of them is 1: [2, 1, 4] with [2, 3, 4] gives
      // [2, 3, 4].
      QYLANG_CHECK(a_dim == 1 || b_dim == 1);
      const Tensor* small = a_dim == 1 ? &a : &b;
      // The operand being stretched must not be the output as well: the output is about to take
      // the larger shape while the operand's elements are still to be read.
      check_error_inplace(small == outputs_[0], "bitwise with broadcast");
      shape[static_cast<size_t>(i)] = qylang_max(a_dim, b_dim);
    }
  }
  outputs_[0]->reshape(shape);
}

// Works on values widened to int. Each result bit depends only on the same bit of the operands, so
// the upper bits from widening have no effect once the result is cut back to the element width.
int BitwiseBuilder::compute(int a, int b) {
  switch (type_) {
    case BITWISE_AND:
      return a & b;
    case BITWISE_OR:
      return a | b;
    case BITWISE_XOR:
      return a ^ b;
    default:
      QYLANG_FATAL_LOG("unknow bitwise type");
  }
}

// Returns the constant as 32 bits. Signed types are sign-extended, so INT8 -1 gives 0xFFFFFFFF
// while UINT8 255 gives 0xFF; combine() keeps the low bits that fit its element type.
uint32_t BitwiseBuilder::const_bits() const {
  const DataTypeUnion v = const_input_.get_value();
  switch (const_input_.get_dtype()) {
    case INT8:
      return static_cast<uint32_t>(static_cast<int32>(v.int8_val));
    case INT16:
      return static_cast<uint32_t>(static_cast<int32>(v.int16_val));
    case UINT8:
      return v.uint8_val;
    case UINT16:
      return v.uint16_val;
    // A 16-bit float constant is combined by its own 16-bit pattern.
    case FLOAT16:
      // The scalar stores a float, so it must be converted first: 1.0 becomes 0x3C00 here and
      // 0x3F80 for BF16.
      return fp16_ieee_from_fp32_value(v.float32_val);
    case BF16:
      return bf16(v.float32_val).get_bits();
    default:
      // The 32-bit types share these bytes in the union, so a FLOAT32 1.0 comes out as 0x3F800000.
      return v.uint32_val;
  }
}

// Bit patterns of the element width are combined: for the integer types
// this equals combining the widened values, and floating data (QY7104X) is
// combined as the chip combines it, by pattern.
template <typename T>
void BitwiseBuilder::combine() {
  const Tensor& a = *inputs_[0];
  Tensor& out = *outputs_[0];
  const T* pa = static_cast<const T*>(a.get_memdata()->data());
  T* po = static_cast<T*>(out.get_memdata()->data());
  const T* pb = nullptr;
  T b_const = static_cast<T>(const_bits());
  int bd[4] = {1, 1, 1, 1};
  if (inputs_.size() == 2) {
    const Tensor& b = *inputs_[1];
    pb = static_cast<const T*>(b.get_memdata()->data());
    bd[0] = b.num();
    bd[1] = b.channel();
    bd[2] = b.height();
    bd[3] = b.width();
  } else {
    // The constant is treated as a 1x1x1x1 operand: bd stays all ones, so each position maps to
    // offset 0.
    pb = &b_const;
  }
  const int ad[4] = {a.num(), a.channel(), a.height(), a.width()};
  const int od[4] = {out.num(), out.channel(), out.height(), out.width()};
  // Row-major offset with each index held at the last one of its axis, which is how a size-1 axis
  // is repeated. With d = {1, 3, 1, 1} and position (1, 2, 0, 5) the result is ((0 * 3 + 2) * 1 +
  // 0) * 1 + 0 = 2. The products are formed in int64.
  const auto at = [](const int* d, int n, int c, int h, int w) {
    const int64 nn = qylang_min(n, d[0] - 1), cc = qylang_min(c, d[1] - 1);
    const int64 hh = qylang_min(h, d[2] - 1), ww = qylang_min(w, d[3] - 1);
    return ((nn * d[1] + cc) * d[2] + hh) * d[3] + ww;
  };
  for (int n = 0; n < od[0]; ++n) {
    for (int c = 0; c < od[1]; ++c) {
      for (int h = 0; h < od[2]; ++h) {
        for (int w = 0; w < od[3]; ++w) {
          const int r = compute(static_cast<int>(pa[at(ad, n, c, h, w)]),
                                static_cast<int>(pb[at(bd, n, c, h, w)]));
          po[at(od, n, c, h, w)] = static_cast<T>(r);
        }
      }
    }
  }
}

void BitwiseBuilder::compute() {
  // The element type is chosen by byte size alone; the lambda's argument serves only to name that
  // type.
  with_element_width(Tensor::get_dtype_size(inputs_[0]->get_dtype()),
                     [this](auto t) { combine<decltype(t)>(); });
}

void BitwiseBuilder::build_for_npu() {
  const qycompiler::DataInfo a = describe_tensor(*inputs_[0]);
  const qycompiler::DataInfo out = describe_tensor(*outputs_[0]);
  if (inputs_.size() == 2) {
    add_bitwise_layer_unified(p_qycompiler, type_, a, describe_tensor(*inputs_[1]), out);
    return;
  }
  uint32_t v = const_bits();
  qycompiler::DataInfo b;
  // Clears the fields that are not set below.
  memset(&b, 0, sizeof(b));
  b.name = const_cast<char*>("tmp_b");
  b.dim = 0;
  // Points at the local v, which lives until this function returns.
  b.data = &v;
  b.scale = 1;
  // INT32 whatever the tensor's type, because const_bits() has already widened the constant to 32
  // bits.
  b.data_type = DTYPE_INT32;
  add_const_bitwise_layer_unified(p_qycompiler, type_, a, b, out);
}

namespace {

void bitwise_op(const Tensor& a, const Tensor& b, Tensor& o, BitwiseType type) {
  std::vector<const Tensor*> inputs{&a, &b};
  std::vector<Tensor*> outputs{&o};
  BitwiseBuilder builder(inputs, outputs, type);
  builder.build();
}

void bitwise_const_op(const Tensor& a, const Scalar& s, Tensor& o, BitwiseType type) {
  std::vector<const Tensor*> inputs{&a};
  std::vector<Tensor*> outputs{&o};
  BitwiseBuilder builder(inputs, outputs, type, s);
  builder.build();
}

}  // namespace

void bit_and(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o) {
  bitwise_op(tensor_i0, tensor_i1, tensor_o, BITWISE_AND);
}
void bit_or(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o) {
  bitwise_op(tensor_i0, tensor_i1, tensor_o, BITWISE_OR);
}
void bit_xor(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o) {
  bitwise_op(tensor_i0, tensor_i1, tensor_o, BITWISE_XOR);
}
void bit_ands(const Tensor& tensor_i, const Scalar& scalar_i, Tensor& tensor_o) {
  bitwise_const_op(tensor_i, scalar_i, tensor_o, BITWISE_AND);
}
void bit_ors(const Tensor& tensor_i, const Scalar& scalar_i, Tensor& tensor_o) {
  bitwise_const_op(tensor_i, scalar_i, tensor_o, BITWISE_OR);
}
void bit_xors(const Tensor& tensor_i, const Scalar& scalar_i, Tensor& tensor_o) {
  bitwise_const_op(tensor_i, scalar_i, tensor_o, BITWISE_XOR);
}

}  // namespace qylang
