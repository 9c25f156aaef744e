/*
 * Picks each output element from one of two tensors, depending on whether a condition element is
 * non-zero. The builder checks types and sizes, shapes the output, and either walks all three
 * operands with broadcasting on the host or adds one select layer. select() sits on top: it first
 * computes a comparison of two tensors into a temporary condition, then passes that to
 * condition_select().
 */
#include "condselect_builder.h"

#include <cmath>
#include <cstring>

#include "data_info.h"
#include "ops_elementwise.h"
#include "qycompiler_if_unified_datatype.h"

namespace qylang {

CondselectBuilder::CondselectBuilder(const std::vector<const Tensor*>& inputs,
                                     std::vector<Tensor*>& outputs)
    : IRBuilder(inputs, outputs) {}

void CondselectBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 3);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  const Tensor& cond = *inputs_[0];
  const Tensor& then_t = *inputs_[1];
  const Tensor& else_t = *inputs_[2];
  if (cond.get_tensor_type() == COEFF_TENSOR) QYLANG_FATAL("tensor_cond can not be COEFF_TENSOR\n");
  // A constant operand is accepted only as a single value, which the host walk then repeats for
  // every position.
  if (then_t.get_tensor_type() == COEFF_TENSOR && then_t.count() != 1) {
    QYLANG_FATAL("tensor_then can only has one element when it is COEFF_TENSOR\n");
  }
  if (else_t.get_tensor_type() == COEFF_TENSOR && else_t.count() != 1) {
    QYLANG_FATAL("tensor_else can only has one element when it is COEFF_TENSOR\n");
  }
  const DataType t = cond.get_dtype();
  if (t != FLOAT32 && t != INT8 && t != UINT8) QYLANG_FATAL("only support FP32/INT8/UINT8\n");
  if (then_t.get_dtype() != t || else_t.get_dtype() != t) QYLANG_FATAL("tensors have same dtype\n");
  // The host result is written in the operands' type.
  const DataType out = outputs_[0]->get_dtype();
  if (out != t) {
    QYLANG_FATAL("condition_select: %s operands need a %s output, not %s\n", dtype_name(t),
                 dtype_name(t), dtype_name(out));
  }
  // Offsets are taken at the last index of a shorter axis: an empty axis
  // has none.
  for (int i = 0; i < 3; ++i) {
    if (inputs_[i]->count() == 0) {
      QYLANG_FATAL("condition_select: input %d has a zero-sized axis\n", i);
    }
  }
}

void CondselectBuilder::reshape() {
  const Tensor& cond = *inputs_[0];
  const Tensor& then_t = *inputs_[1];
  std::vector<int> shape(static_cast<size_t>(cond.num_axes()));
  for (int i = 0; i < cond.num_axes(); ++i) {
    // The number of axes comes from the condition, the size of each from the larger of the two:
    // [4, 1] with [1, 3] gives [4, 3].
    shape[static_cast<size_t>(i)] = qylang_max(cond.shape(i), then_t.legacy_shape(i));
  }
  outputs_[0]->reshape(shape);
}

namespace {

template <typename T>
bool non_zero(T v) {
  return v != 0;
}
template <>
bool non_zero<float>(float v) {
  // NaN selects the first branch. Negative zero equals 0.0f and selects the second.
  return std::isnan(v) || v != 0.0f;
}

}  // namespace

template <typename T>
void CondselectBuilder::compute() {
  const Tensor* ops[3] = {inputs_[0], inputs_[1], inputs_[2]};
  const T* src[3];
  for (int i = 0; i < 3; ++i) src[i] = static_cast<const T*>(ops[i]->get_memdata()->data());
  Tensor& out = *outputs_[0];
  T* dst = static_cast<T*>(out.get_memdata()->data());
  const int n = out.num_axes();
  const int64 total = out.count();
  // A condition without axes holds one element.
  if (n == 0) {
    // The walk below needs idx[0], which does not exist without axes.
    dst[0] = non_zero(src[0][0]) ? src[1][0] : src[2][0];
    return;
  }
  // Row-major strides of each operand over its own axes.
  std::vector<std::vector<int64>> strides(3);
  for (int i = 0; i < 3; ++i) {
    // These operands are read straight through or at offset 0 and need no strides. The walk
    // repeats the same two tests, so an empty stride list is not indexed.
    if (ops[i]->count() == total || ops[i]->count() == 1) continue;
    const int axes = ops[i]->num_axes();
    strides[i].assign(static_cast<size_t>(axes), 1);
    // Filled from the last axis backwards: shape [2, 3, 4] gives {12, 4, 1}.
    for (int k = axes - 2; k >= 0; --k) {
      strides[i][k] = strides[i][k + 1] * ops[i]->shape(k + 1);
    }
  }
  std::vector<int> idx(static_cast<size_t>(n), 0);
  int64 off[3] = {0, 0, 0};
  // idx counts like an odometer and p is its flat position. The loop ends when the first axis runs
  // over, so an offset moved past the last element is not read.
  for (int64 p = 0; idx[0] < out.shape(0); ++p) {
    dst[p] = non_zero(src[0][off[0]]) ? src[1][off[1]] : src[2][off[2]];
    ++idx[n - 1];
    // Carries a full axis into the one before it: in shape [2, 3], [0, 2] steps to [0, 3] and then
    // to [1, 0]. Axis 0 is not wrapped, which ends the walk.
    for (int k = n - 1; k > 0; --k) {
      if (idx[k] == out.shape(k)) {
        idx[k] = 0;
        ++idx[k - 1];
      }
    }
    for (int i = 0; i < 3; ++i) {
      const Tensor& x = *ops[i];
      if (x.count() == total) {
        ++off[i];
      } else if (x.count() == 1) {
        // A one-element operand serves every position, whatever its shape.
        off[i] = 0;
      } else {
        int64 o = 0;
        for (int k = 0; k < n; ++k) {
          // Holding the index at the last one repeats a size-1 axis. For an operand [2, 1] with
          // strides {1, 1} in an output [2, 3], position [1, 2] reads offset 1 + 0 = 1.
          o += qylang_min(idx[k], x.shape(k) - 1) * strides[i][k];
        }
        off[i] = o;
      }
    }
  }
}

void CondselectBuilder::compute() {
  switch (inputs_[0]->get_dtype()) {
    case FLOAT32:
      compute<float>();
      break;
    case INT8:
      compute<int8>();
      break;
    // UINT8 is the only type left after the checks in pre_build.
    default:
      compute<uint8>();
      break;
  }
}

void CondselectBuilder::build_for_npu() {
  add_select_layer_unified(p_qycompiler, describe_tensor(*inputs_[0]), describe_tensor(*inputs_[1]),
                           describe_tensor(*inputs_[2]), describe_tensor(*outputs_[0]));
}

void condition_select(const Tensor& tensor_cond, const Tensor& tensor_sel0,
                      const Tensor& tensor_sel1, Tensor& tensor_o) {
  std::vector<const Tensor*> inputs{&tensor_cond, &tensor_sel0, &tensor_sel1};
  std::vector<Tensor*> outputs{&tensor_o};
  CondselectBuilder builder(inputs, outputs);
  builder.build();
}

namespace {

// The first element of a constant tensor, as a double.
double first_value(const Tensor& t) {
  const void* d = t.get_memdata()->data();
  switch (t.get_dtype()) {
    case DOUBLE:
      return *static_cast<const double*>(d);
    case FLOAT32:
      return *static_cast<const float*>(d);
    case INT32:
      return *static_cast<const int32*>(d);
    case UINT32:
      return *static_cast<const uint32*>(d);
    case INT16:
      return *static_cast<const int16*>(d);
    case UINT16:
      return *static_cast<const uint16*>(d);
    case INT8:
      return *static_cast<const int8*>(d);
    case UINT8:
      return *static_cast<const uint8*>(d);
    default:
      QYLANG_CHECK(0);
  }
  return 0;
}

}  // namespace

// Takes tensor_c where a > b, or a >= b for any select type other than GREATER_THAN, and tensor_d
// elsewhere.
void select(const Tensor& tensor_a, const Tensor& tensor_b, const Tensor& tensor_c,
            const Tensor& tensor_d, Tensor& tensor_o, SelectType select_type) {
  // Uses the output's type because condition_select() requires the condition, both branches and
  // the output to share one type.
  Tensor cond("condition_" + tensor_o.name(), tensor_o.get_dtype(), 0, 0, 0, 0, 0, 0, 0, 0);
  const bool greater = select_type == GREATER_THAN;
  if (tensor_a.get_tensor_type() == COEFF_TENSOR) {
    // The scalar comparisons take the tensor on the left, so a constant a swaps sides: 5 > b is
    // computed as b < 5, and 5 >= b as b <= 5.
    const Scalar s(first_value(tensor_a), tensor_a.get_dtype());
    // a > b is b < a.
    if (greater) {
      lts(tensor_b, s, cond);
    } else {
      les(tensor_b, s, cond);
    }
  } else if (tensor_b.get_tensor_type() == COEFF_TENSOR) {
    const Scalar s(first_value(tensor_b), tensor_b.get_dtype());
    if (greater) {
      gts(tensor_a, s, cond);
    } else {
      ges(tensor_a, s, cond);
    }
  } else if (greater) {
    gt(tensor_a, tensor_b, cond);
  } else {
    ge(tensor_a, tensor_b, cond);
  }
  condition_select(cond, tensor_c, tensor_d, tensor_o);
}

}  // namespace qylang
