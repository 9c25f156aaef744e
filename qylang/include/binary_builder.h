// Element-wise operators between two tensors with trailing-axis
// broadcasting, and the one place that fixes what every BinaryOpType does to
// a pair of values (compute_one_element, shared with the scalar forms).
#ifndef QYLANG_BINARY_BUILDER_H_
#define QYLANG_BINARY_BUILDER_H_

#include <vector>

#include "half_types.h"
#include "ir_builder.h"
#include "ops_elementwise.h"
#include "qylang_export.h"
#include "qylog.h"

namespace qylang {

// Settles the value each operator yields for one pair of elements and declares the builder for
// whole tensors. compute_one_element picks the operator and leaves arithmetic, >=, <= and equality
// to Ops<T>, whose specialisations carry the rules that differ by type; maximum, minimum, > and <
// use T's own operators. Comparisons yield 1 or 0 in T, not bool. is_interger takes a non-const
// reference, so a caller needs a modifiable DataType variable.
QYLANG_API bool is_interger(DataType& dtype);

namespace binary_detail {

// Serves float and every type with no specialisation below. Integers narrower than int are added
// in int and narrowed on return, so uint8_t 200 + 100 gives 44.
template <typename T>
struct Ops {
  static T add(T a, T b) { return a + b; }
  static T sub(T a, T b) { return a - b; }
  static T mul(T a, T b) { return a * b; }
  static T div(T a, T b) { return a / b; }
  static bool eq(T a, T b) { return a == b; }
  static bool ge(T a, T b) { return a >= b; }
  static bool le(T a, T b) { return a <= b; }
};

// Integers wrap in two's complement; x / 0 gives 0 and INT_MIN / -1 wraps.
template <typename I, typename U>
struct IntOps {
  // Unsigned arithmetic makes the wrap well defined, where signed overflow would be undefined:
  // INT_MAX + 1 comes out as INT_MIN.
  static I add(I a, I b) { return static_cast<I>(static_cast<U>(a) + static_cast<U>(b)); }
  static I sub(I a, I b) { return static_cast<I>(static_cast<U>(a) - static_cast<U>(b)); }
  static I mul(I a, I b) { return static_cast<I>(static_cast<U>(a) * static_cast<U>(b)); }
  static I div(I a, I b) {
    if (b == 0) return 0;
    // Has to come before the plain division, which is undefined for INT_MIN / -1; 0 - a taken in
    // unsigned gives INT_MIN there and -a for other values.
    if (b == -1) return sub(0, a);
    return a / b;
  }
  static bool eq(I a, I b) { return a == b; }
  static bool ge(I a, I b) { return a >= b; }
  static bool le(I a, I b) { return a <= b; }
};
template <>
struct Ops<int> : IntOps<int, unsigned int> {};
template <>
struct Ops<long long> : IntOps<long long, unsigned long long> {};

// The 16-bit types: equality by bit pattern, >= and <= as not < and not >.
template <typename H>
struct HalfOps : Ops<float> {
  static H add(H a, H b) { return a + b; }
  static H sub(H a, H b) { return a - b; }
  static H mul(H a, H b) { return a * b; }
  static H div(H a, H b) { return a / b; }
  // Bits decide, so +0 and -0 (0x0000 and 0x8000) count as different, while a NaN equals one with
  // the same bits.
  static bool eq(H a, H b) { return a.get_bits() == b.get_bits(); }
  static bool ge(H a, H b) { return !(a < b); }
  static bool le(H a, H b) { return !(a > b); }
};
template <>
struct Ops<fp16> : HalfOps<fp16> {};
template <>
struct Ops<bf16> : HalfOps<bf16> {};

}  // namespace binary_detail

template <typename T>
void compute_one_element(const T& dataA, const T& dataB, T& result, BinaryOpType op_type) {
  using O = binary_detail::Ops<T>;
  const T one = static_cast<T>(1), zero = static_cast<T>(0);
  switch (op_type) {
    case BINARY_ADD:
      result = O::add(dataA, dataB);
      break;
    case BINARY_SUB:
      result = O::sub(dataA, dataB);
      break;
    case BINARY_MUL:
      result = O::mul(dataA, dataB);
      break;
    case BINARY_DIV:
      result = O::div(dataA, dataB);
      break;
    case BINARY_MAX:
      // With a float NaN on either side > is false and dataB is taken, so max(NaN, 1) is 1 but
      // max(1, NaN) is NaN; swapping the operands changes the result.
      result = dataA > dataB ? dataA : dataB;
      break;
    case BINARY_MIN:
      result = dataA > dataB ? dataB : dataA;
      break;
    case BINARY_GT:
      result = dataA > dataB ? one : zero;
      break;
    case BINARY_GE:
      result = O::ge(dataA, dataB) ? one : zero;
      break;
    case BINARY_LT:
      result = dataA < dataB ? one : zero;
      break;
    case BINARY_LE:
      result = O::le(dataA, dataB) ? one : zero;
      break;
    case BINARY_EQ:
      result = O::eq(dataA, dataB) ? one : zero;
      break;
    case BINARY_NE:
      result = O::eq(dataA, dataB) ? zero : one;
      break;
    default:
      // result keeps whatever it held before the call.
      QYLOG_TAG("QYLang", 0) << "Unsupport binary op type!";
      break;
  }
}

class BinaryBuilder : public IRBuilder {
 public:
  BinaryBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                BinaryOpType binary_op_type);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  static bool is_fp_type(const DataType& dtype);
  static bool is_uint_type(const DataType& dtype);
  static void Idx2List(int idx, const std::vector<int>& dim, std::vector<int>& idx_res);
  static int List2Idx(const std::vector<int>& lis, const std::vector<int>& strides);

 private:
  void check_input_dtype();
  void check_operand_sizes();
  void broadcast_check_and_calc_shape();

  BinaryOpType binary_op_type_;
  std::vector<int> out_shape;
};

}  // namespace qylang

#endif  // QYLANG_BINARY_BUILDER_H_
