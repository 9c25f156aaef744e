// Shape-tensor layers: values against numpy, hand-overs to device layer
// types, and the fatal checks.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "general_layer_fixture.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/shape/qycompiler_shape_layers.h"
#include "qycompiler_utils.h"

namespace qytest {
namespace {

using namespace qycompiler;

// One input tensor of a case, written independently of its element type. The values are doubles
// because a double holds every int32 exactly, INT_MIN included; they are narrowed when the tensor
// or the numpy text is made. An empty list stands for a tensor of which just the type and the
// shape matter, as with the neuron given to QYNET_RANK.
struct In {
  TENSOR_TYPE_T kind;
  DATA_TYPE_T dtype;
  std::vector<int> shape;
  std::vector<double> values;
};

// Nothing here compares the number of values with the shape. The "select short operand" case
// relies on that: it asks for shape {2} with the single value 5, so that the layer finds 4 bytes
// where two elements are read.
In ints(std::vector<int> shape, std::vector<double> v) {
  return {QYNET_NEURON_SHAPE, DTYPE_INT32, shape, v};
}
In floats(std::vector<int> shape, std::vector<double> v) {
  return {QYNET_NEURON_SHAPE, DTYPE_FP32, shape, v};
}
// Takes the extent from the number of values, so vec({3, 4}) is a tensor of shape {2}. A tensor
// with other dims, such as the {1, 1} targets of the fatal cases, has to go through ints.
In vec(std::vector<double> v) { return ints({static_cast<int>(v.size())}, v); }

// Picks the element type by dtype. Whatever is not INT32 takes the float path while in.dtype is
// still passed on unchanged; this is how the FP16 inputs of the fatal table come about, with an
// empty value list.
GraphEdge* make_input(GeneralGraph& gg, const std::string& name, const In& in) {
  if (in.dtype == DTYPE_INT32) {
    std::vector<int> v(in.values.begin(), in.values.end());
    return gg.tensor<int>(name, in.kind, in.dtype, in.shape, v);
  }
  std::vector<float> v(in.values.begin(), in.values.end());
  return gg.tensor<float>(name, in.kind, in.dtype, in.shape, v);
}

// Narrows floats in the same way as make_input, so numpy starts from the same float32 numbers as
// the layer: 0.1 becomes 0.1f on both sides. A new dtype has to be added to both functions
// together, or the two sides would compute from different inputs.
std::string py_input(const In& in) {
  if (in.dtype == DTYPE_INT32) {
    return py_array(std::vector<long long>(in.values.begin(), in.values.end()), in.shape, "int32");
  }
  return py_array(std::vector<float>(in.values.begin(), in.values.end()), in.shape, "float32");
}

// A numpy expression over $0, $1, ... (the inputs as arrays).
std::string expand(std::string expr, const std::vector<In>& ins) {
  // Goes from the highest index down, so that with more than ten inputs "$1" cannot match the head
  // of "$10". The inner loop starts its search from the beginning after each replacement and ends
  // when the key is gone, which requires that the inserted array text does not contain the key
  // itself.
  for (size_t i = ins.size(); i-- > 0;) {
    const std::string key = "$" + std::to_string(i);
    for (size_t p; (p = expr.find(key)) != std::string::npos;)
      expr.replace(p, key.size(), py_input(ins[i]));
  }
  return expr;
}

// One layer to build and infer. The tables fill it by position, so the order of the members
// matters and the two with defaults have to stay last.
struct Case {
  const char* name;
  // Fills in the union member that belongs to the layer type. Null leaves the record as
  // layer_param's constructor made it.
  std::function<void(layer_param&)> record;
  int type;
  std::vector<In> ins;
  const char* expr;  // numpy result of output `out_index`
  // Number of output tensors to attach. Split needs more than one: three parts of {1, 2, 3, 4, 5,
  // 6} take outs = 3, and out_index = 1 then checks {3, 4}.
  int outs = 1;
  // Zero-based, and below outs, since run_case indexes its outputs with it.
  int out_index = 0;
};

// The record callback overwrites just the fields it names; the others keep what the constructor
// gave them. Several cases depend on those starting values: "reduce prod keep" sets axis_num = 1
// but no axis_list[0], and its numpy result is taken along axis 0.
layer_param record_of(const Case& c) {
  layer_param lp(static_cast<layer_type>(c.type));
  if (c.record) c.record(lp);
  return lp;
}

// Builds the layer, runs the graph's inference of it and returns the output.
GraphEdge* run_case(GeneralGraph& gg, const Case& c) {
  // The names i0, i1 and so on follow the order of the inputs. The fatal table matches them in
  // messages, for example "input i1 holds 9 values" or "reshape of i0", so a change of the scheme
  // breaks those expressions.
  std::vector<GraphEdge*> ins;
  for (size_t i = 0; i < c.ins.size(); ++i)
    ins.push_back(make_input(gg, "i" + std::to_string(i), c.ins[i]));
  std::vector<GraphEdge*> outs;
  for (int k = 0; k < c.outs; ++k) {
    tensor_param o;
    // The output starts with dims = -1, which no expected shape can equal. A shape that the tests
    // read back has therefore been set by the inference.
    o.dims = -1;
    outs.push_back(gg.g->add_tensor("o" + std::to_string(k), o));
  }
  layer_param lp = record_of(c);
  GraphNode* l = gg.g->add_layer(lp, ins, outs);
  // This is an EXPECT and not an ASSERT because gtest's fatal macros return without a value, which
  // does not compile in a function that returns a pointer. The returned edge was added to gg's
  // graph, so callers keep gg in scope while they read it.
  EXPECT_TRUE(gg.infer(l)) << c.name;
  return outs[c.out_index];
}

// 0.5 is exact in binary, so the layer's scale and numpy's np.float32(0.5) are the same number.
// The case that uses it sums 3 and 4, scales 7 to 3.5 and expects 3 after truncation.
const float kHalf = 0.5f;

// Copies the bits and does not convert the value. An int32 select keeps its constant as raw bits
// in a float field: word_as_float(7) is the tiny denormal 7 * 2^-149, whose bits read back as the
// integer 7, whereas 7.0f would read back as 1088421888. The memcpy avoids the undefined behaviour
// of reading an int through a float pointer.
float word_as_float(int32_t w) {
  float f;
  memcpy(&f, &w, sizeof(f));
  return f;
}

// Makes a record callback in which r refers to the chosen member of the parameter union. The macro
// is variadic because the assignments are separated by commas; they end up as one comma expression
// and run from left to right. The lambda captures nothing, so the values must be constants or have
// namespace scope, like kHalf. A test that needs a local variable writes its own lambda.
#define REC(field, ...)              \
  [](layer_param& p) {               \
    auto& r = p.layer_param_u.field; \
    __VA_ARGS__;                     \
  }

// The numpy expression decides the expected dtype and shape as well as the values, so each has to
// yield the right kind itself. Comparisons carry astype(np.float32) because the layer answers in
// float, and integer division is truncated explicitly since numpy's / gives a float. Renaming a
// case is harmless except for "slice from tensors", which another test looks up by name.
const std::vector<Case>& cases() {
  // Some results worth knowing: 65536 * 65536 is 2^32 and wraps to 0; INT_MIN - 1 wraps to
  // INT_MAX. Floor division of -7 by 2 gives -4 with remainder 1, and of 9 by -4 gives -3 with
  // remainder -3, while plain division of -7 by 2 gives -3. The float range repeats a float32
  // addition: 0, 0.1 and 0.2 are kept, and the next sum equals 0.3f, which is not below the limit
  // and ends the loop.
  static const std::vector<Case> k = {
      {"op add broadcast",
       REC(shape_op_param, r.binary_op = BINARY_ADD),
       QYNET_SHAPE_OP,
       {vec({3, 4}), vec({10})},
       "$0 + $1"},
      {"op add 2x1 by 3",
       REC(shape_op_param, r.binary_op = BINARY_ADD),
       QYNET_SHAPE_OP,
       {ints({2, 1}, {1, 2}), vec({10, 20, 30})},
       "$0 + $1"},
      {"op sub wraps",
       REC(shape_op_param, r.binary_op = BINARY_SUB),
       QYNET_SHAPE_OP,
       {vec({INT_MIN, 5}), vec({1, -INT_MAX})},
       "$0 - $1"},
      {"op mul wraps",
       REC(shape_op_param, r.binary_op = BINARY_MUL),
       QYNET_SHAPE_OP,
       {vec({65536, -3}), vec({65536, 7})},
       "$0 * $1"},
      {"op int div truncates",
       REC(shape_op_param, r.binary_op = BINARY_DIV),
       QYNET_SHAPE_OP,
       {vec({-7, 7, -8}), vec({2, -2, 3})},
       "np.trunc($0 / $1).astype(np.int32)"},
      {"op floor_div rounds toward minus infinity",
       REC(shape_op_param, r.binary_op = BINARY_FLOOR_DIV),
       QYNET_SHAPE_OP,
       {vec({-7, 9, 8, -9}), vec({2, -4, 4, -4})},
       "np.floor_divide($0, $1)"},
      {"op floor_mod takes the divisor's sign",
       REC(shape_op_param, r.binary_op = BINARY_FLOOR_MOD),
       QYNET_SHAPE_OP,
       {vec({-7, 9, 7, -9}), vec({2, -4, -3, -4})},
       "np.mod($0, $1)"},
      {"op float floor_div",
       REC(shape_op_param, r.binary_op = BINARY_FLOOR_DIV),
       QYNET_SHAPE_OP,
       {floats({4}, {-7.5, 9.9, 0.7, -0.3}), floats({4}, {2, -4.2, 0.25, 0.5})},
       "np.floor_divide($0, $1)"},
      {"op float floor_mod",
       REC(shape_op_param, r.binary_op = BINARY_FLOOR_MOD),
       QYNET_SHAPE_OP,
       {floats({4}, {-7.5, 9.9, 0.7, -0.3}), floats({4}, {2, -4.2, 0.25, 0.5})},
       "np.mod($0, $1)"},
      {"op eq gives float",
       REC(shape_op_param, r.binary_op = BINARY_EQ),
       QYNET_SHAPE_OP,
       {vec({1, 2}), vec({1, 3})},
       "($0 == $1).astype(np.float32)"},
      {"op ge broadcast",
       REC(shape_op_param, r.binary_op = BINARY_GE),
       QYNET_SHAPE_OP,
       {ints({3, 1}, {1, 2, 3}), vec({2, 1})},
       "($0 >= $1).astype(np.float32)"},
      {"op float min",
       REC(shape_op_param, r.binary_op = BINARY_MIN),
       QYNET_SHAPE_OP,
       {floats({2, 2}, {1.5, -2, 3, 4}), floats({2}, {2, 0})},
       "np.minimum($0, $1)"},
      {"op squared diff",
       REC(shape_op_param, r.binary_op = BINARY_SQUARED_DIFF),
       QYNET_SHAPE_OP,
       {vec({1, 9}), vec({4, 2})},
       "($0 - $1) * ($0 - $1)"},
      {"addn of three",
       nullptr,
       QYNET_SHAPE_ADDN,
       {vec({1, 2}), vec({3, 4}), vec({5, 6})},
       "$0 + $1 + $2"},
      {"addn of one", nullptr, QYNET_SHAPE_ADDN, {floats({2}, {1.5, 2})}, "$0"},
      {"reduce prod scalar",
       REC(shape_reduce_param, r.reduce_method = REDUCE_PROD, r.axis_num = 1, r.axis_list[0] = 0,
           r.scale = 1.0f),
       QYNET_SHAPE_REDUCE,
       {vec({2, 3, 4})},
       "np.prod($0, axis=0)"},
      {"reduce prod keep",
       REC(shape_reduce_param, r.reduce_method = REDUCE_PROD, r.axis_num = 1, r.keep_dims = 1,
           r.scale = 1.0f),
       QYNET_SHAPE_REDUCE,
       {vec({2, 3, 4})},
       "np.prod($0, axis=0, keepdims=True)"},
      {"reduce sum scaled",
       REC(shape_reduce_param, r.reduce_method = REDUCE_SUM, r.scale = kHalf),
       QYNET_SHAPE_REDUCE,
       {vec({3, 4})},
       "np.trunc(np.float32(np.sum($0)) * np.float32(0.5)).astype(np.int32)"},
      {"reduce an INT32 neuron that holds host data",
       REC(shape_reduce_param, r.reduce_method = REDUCE_SUM, r.axis_num = 1, r.axis_list[0] = 0,
           r.scale = 1.0f),
       QYNET_SHAPE_REDUCE,
       {In{QYNET_NEURON, DTYPE_INT32, {2, 2}, {1, 2, 4, 5}}},
       "np.sum($0, axis=0)"},
      {"reduce int mean rows",
       REC(shape_reduce_param, r.reduce_method = REDUCE_MEAN, r.axis_num = 1, r.axis_list[0] = -1,
           r.scale = 1.0f),
       QYNET_SHAPE_REDUCE,
       {ints({2, 3}, {1, 2, 4, -5, -5, -6})},
       "np.trunc(np.sum($0, axis=-1) / 3).astype(np.int32)"},
      {"reduce float max keep",
       REC(shape_reduce_param, r.reduce_method = REDUCE_MAX, r.axis_num = 1, r.axis_list[0] = 0,
           r.keep_dims = 1, r.scale = 1.0f),
       QYNET_SHAPE_REDUCE,
       {floats({2, 2}, {1, 7, 3, -4})},
       "np.max($0, axis=0, keepdims=True)"},
      {"reduce float l2",
       REC(shape_reduce_param, r.reduce_method = REDUCE_L2, r.scale = 1.0f),
       QYNET_SHAPE_REDUCE,
       {floats({3}, {3, 4, 12})},
       "np.sqrt(np.sum($0 * $0))"},
      {"reduce any",
       REC(shape_reduce_param, r.reduce_method = REDUCE_ANY, r.scale = 1.0f),
       QYNET_SHAPE_REDUCE,
       {vec({0, 0, 5})},
       "np.int32(np.any($0))"},
      {"range up",
       nullptr,
       QYNET_SHAPE_RANGE,
       {vec({0}), vec({3}), vec({10})},
       "np.arange(0, 10, 3, dtype=np.int32)"},
      {"range down",
       nullptr,
       QYNET_SHAPE_RANGE,
       {vec({5}), vec({-2}), vec({0})},
       "np.arange(5, 0, -2, dtype=np.int32)"},
      {"range empty",
       nullptr,
       QYNET_SHAPE_RANGE,
       {vec({0}), vec({1}), vec({0})},
       "np.zeros((0,), dtype=np.int32)"},
      {"range float loop",
       nullptr,
       QYNET_SHAPE_RANGE,
       {floats({1}, {0}), floats({1}, {0.1}), floats({1}, {0.3})},
       "(lambda s, d, l: np.array((lambda f: f(f, [s]))(lambda f, v: v[:-1] if v[-1] >= l else "
       "f(f, v + [np.float32(v[-1] + d)])), dtype=np.float32))(np.float32(0), np.float32(0.1), "
       "np.float32(0.3))"},
      {"unary abs",
       REC(shape_unary_param, r.active_type = ACTIVE_ABSVAL),
       QYNET_SHAPE_UNARY,
       {vec({-3, 4})},
       "np.abs($0)"},
      {"unary int sqrt truncates",
       REC(shape_unary_param, r.active_type = ACTIVE_SQRT),
       QYNET_SHAPE_UNARY,
       {vec({10, 99})},
       "np.trunc(np.sqrt($0)).astype(np.int32)"},
      {"unary float floor",
       REC(shape_unary_param, r.active_type = ACTIVE_FLOOR),
       QYNET_SHAPE_UNARY,
       {floats({3}, {-1.5, 2.5, 3})},
       "np.floor($0)"},
      {"slice range",
       REC(stride_slice_param, r.shape_size = 1, r.begin_index[0] = 1, r.end_index[0] = 3,
           r.stride[0] = 1),
       QYNET_SHAPE_SLICE,
       {vec({4, 5, 6, 7})},
       "$0[1:3]"},
      {"slice shrink",
       REC(stride_slice_param, r.shape_size = 1, r.begin_index[0] = 2, r.end_index[0] = 3,
           r.stride[0] = 1, r.shrink_axis_mask = 1),
       QYNET_SHAPE_SLICE,
       {vec({4, 5, 6, 7})},
       "$0[2]"},
      {"slice negative stride masks",
       REC(stride_slice_param, r.shape_size = 2, r.begin_index[1] = 5, r.end_index[0] = 1,
           r.stride[0] = 1, r.stride[1] = -2, r.begin_mask = 1, r.end_mask = 2),
       QYNET_SHAPE_SLICE,
       {ints({2, 6}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
       "$0[:1, 5::-2]"},
      {"slice ellipsis",
       REC(stride_slice_param, r.shape_size = 2, r.begin_index[1] = 1, r.end_index[1] = 3,
           r.stride[0] = 1, r.stride[1] = 1, r.ellipsis_mask = 1),
       QYNET_SHAPE_SLICE,
       {ints({2, 2, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
       "$0[..., 1:3]"},
      {"slice new axis",
       REC(stride_slice_param, r.shape_size = 2, r.end_index[1] = 2, r.stride[0] = 1,
           r.stride[1] = 1, r.new_axis_mask = 1),
       QYNET_SHAPE_SLICE,
       {vec({4, 5, 6})},
       "$0[np.newaxis, 0:2]"},
      {"slice from tensors",
       nullptr,
       QYNET_SHAPE_SLICE,
       {vec({4, 5, 6, 7}), vec({3}), vec({0}), vec({-2})},
       "$0[3:0:-2]"},
      {"sizeslice past end",
       REC(slice_param, r.slice_mask = 0),
       QYNET_SHAPE_SIZESLICE,
       {vec({1, 2, 3, 4, 5}), vec({3}), vec({9})},
       "$0[3:]"},
      {"pack",
       REC(shape_pack_param, r.axis = 0),
       QYNET_SHAPE_PACK,
       {vec({2, 3}), vec({4})},
       "np.concatenate(($0, $1), axis=0)"},
      {"pack 2d negative axis",
       REC(shape_pack_param, r.axis = -2),
       QYNET_SHAPE_PACK,
       {ints({1, 2}, {1, 2}), ints({2, 2}, {3, 4, 5, 6})},
       "np.concatenate(($0, $1), axis=0)"},
      {"split even part 2",
       REC(split_tf_layer_param, r.split_num = 1, r.split_size[0] = 3),
       QYNET_SHAPE_SPLIT,
       {vec({1, 2, 3, 4, 5, 6})},
       "np.split($0, 3)[1]",
       3,
       1},
      {"split sized rest",
       REC(split_tf_layer_param, r.split_num = 2, r.split_size[0] = 4, r.split_size[1] = -1),
       QYNET_SHAPE_SPLIT,
       {vec({1, 2, 3, 4, 5, 6})},
       "np.split($0, [4])[1]",
       2,
       1},
      {"split along axis 1",
       REC(split_tf_layer_param, r.split_num = 2, r.axis = -1, r.split_size[0] = 1,
           r.split_size[1] = 2),
       QYNET_SHAPE_SPLIT,
       {ints({2, 3}, {1, 2, 3, 4, 5, 6})},
       "np.split($0, [1], axis=1)[1]",
       2,
       1},
      {"tile",
       REC(shape_tile_param, r.tile_coeff[0] = 3),
       QYNET_SHAPE_TILE,
       {vec({7, 8})},
       "np.tile($0, 3)"},
      {"tile 2d",
       REC(shape_tile_param, r.tile_coeff[0] = 2, r.tile_coeff[1] = 3),
       QYNET_SHAPE_TILE,
       {ints({2, 2}, {1, 2, 3, 4})},
       "np.tile($0, (2, 3))"},
      {"tile counts from input",
       REC(shape_tile_param, r.tile_coeff[0] = 3),
       QYNET_SHAPE_TILE,
       {vec({7, 8}), vec({2})},
       "np.tile($0, 2)"},
      {"reverse axis 1",
       REC(reverse_param, r.axis = 1),
       QYNET_SHAPE_REVERSE,
       {ints({2, 3}, {1, 2, 3, 4, 5, 6})},
       "np.flip($0, 1)"},
      {"reverse axis -2",
       REC(reverse_param, r.axis = -2),
       QYNET_SHAPE_REVERSE,
       {floats({2, 3}, {1, 2, 3, 4, 5, 6})},
       "np.flip($0, 0)"},
      {"reorder",
       REC(shape_reorder_param, r.order_num = 3, r.order[0] = 2, r.order[1] = 0, r.order[2] = 1),
       QYNET_SHAPE_REORDER,
       {vec({10, 20, 30})},
       "$0[[2, 0, 1]]"},
      {"select const and tensor",
       REC(select_param, r.s0_is_const = 1, r.s0_value = word_as_float(7)),
       QYNET_SHAPE_SELECT,
       {vec({1, 0, 2}), vec({4, 5, 6})},
       "np.where($0 != 0, 7, $1).astype(np.int32)"},
      {"select float tensors",
       nullptr,
       QYNET_SHAPE_SELECT,
       {vec({0, 3}), floats({2}, {1.5, 2.5}), floats({2}, {-1, -2})},
       "np.where($0 != 0, $1, $2)"},
      {"reshape infer",
       nullptr,
       QYNET_SHAPE_RESHAPE,
       {ints({2, 6}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), vec({3, -1})},
       "$0.reshape(3, 4)"},
      {"reshape copy and rest",
       nullptr,
       QYNET_SHAPE_RESHAPE,
       {ints({2, 3, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), vec({0, -2})},
       "$0"},
      {"reshape product",
       nullptr,
       QYNET_SHAPE_RESHAPE,
       {ints({2, 3, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), vec({-3, 2})},
       "$0.reshape(6, 2)"},
      {"reshape split",
       nullptr,
       QYNET_SHAPE_RESHAPE,
       {ints({6, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), vec({-4, 2, 3, -2})},
       "$0.reshape(2, 3, 2)"},
      {"assign on shape becomes reshape",
       nullptr,
       QYNET_SHAPE_ASSIGN,
       {ints({2, 2}, {1, 2, 3, 4}), vec({4})},
       "$0.reshape(4)"},
      {"expand ndims at end",
       REC(expand_dim_param, r.axis = -1, r.ndims = 2),
       QYNET_SHAPE_EXPAND_NDIMS,
       {vec({4, 5})},
       "$0.reshape(2, 1, 1)"},
      {"expand ndims in front",
       REC(expand_dim_param, r.axis = 0, r.ndims = 2),
       QYNET_SHAPE_EXPAND_NDIMS,
       {vec({4, 5})},
       "$0.reshape(1, 1, 2)"},
      {"squeeze all ones",
       REC(squeeze_dim_param, r.axis_num = 0),
       QYNET_SHAPE_SQUEEZE,
       {ints({1, 3, 1}, {1, 2, 3})},
       "np.squeeze($0)"},
      {"squeeze listed",
       REC(squeeze_dim_param, r.axis_num = 1, r.axis_list[0] = -1),
       QYNET_SHAPE_SQUEEZE,
       {ints({1, 3, 1}, {1, 2, 3})},
       "np.squeeze($0, axis=-1)"},
      {"squeeze keeps extent 3",
       REC(squeeze_dim_param, r.axis_num = 1, r.axis_list[0] = 1),
       QYNET_SHAPE_SQUEEZE,
       {ints({1, 3, 1}, {1, 2, 3})},
       "$0"},
      {"rank", nullptr, QYNET_RANK, {{QYNET_NEURON, DTYPE_FP32, {1, 2, 3, 4}, {}}}, "np.int32(4)"},
      {"shape ref",
       nullptr,
       QYNET_SHAPE_REF,
       {{QYNET_NEURON, DTYPE_FP32, {2, 3, 5}, {}}},
       "np.array([2, 3, 5], dtype=np.int32)"},
  };
  return k;
}

// Works in two passes. The first queues three numpy results for each case (value, shape and type,
// under the keys v, s and t plus the index), then a single run computes the lot, and the second
// pass infers the layers and compares. Both loops must use the same index for the same case.
TEST(ShapeLayersTest, ValuesShapesAndTypesMatchNumpy) {
  // Stands before anything that uses the oracle, because the whole test depends on numpy.
  QY_REQUIRE_NUMPY();
  NumpyOracle np;
  for (size_t i = 0; i < cases().size(); ++i) {
    const Case& c = cases()[i];
    // The outer parentheses turn the text into an argument list, so that "np.asarray" + r below
    // reads as a call. They also keep an expression such as $0 + $1 together when .shape or .dtype
    // follows the call.
    const std::string r = "(" + expand(c.expr, c.ins) + ")";
    // numpy often computes in a wider type: a sum may come back as int64 and a mean as float64.
    // The lambda brings floating results to float32 and the rest to int32, which are the two types
    // read back below.
    np.add("v" + std::to_string(i),
           "(lambda x: x.astype(np.float32) if x.dtype.kind == 'f' else x.astype(np.int32))"
           "(np.asarray" +
               r + ")");
    // A scalar has the shape (), which arrives here as an empty list. "reduce prod scalar"
    // therefore demands an output without dims, while its keep_dims twin demands {1}.
    np.add("s" + std::to_string(i), "np.array(np.asarray" + r + ".shape, dtype=np.int32)");
    // 0 and 6 are the numbers of DTYPE_FP32 and DTYPE_INT32, the same that appear in the expected
    // fatal messages. The kind is taken from the expression before the cast above, so a layer that
    // answers in the wrong type is noticed even if its values agree.
    np.add("t" + std::to_string(i),
           "np.array([0 if np.asarray" + r + ".dtype.kind == 'f' else 6], dtype=np.int32)");
  }
  // Without a finished run there is nothing to compare with, so this has to stop the test.
  ASSERT_TRUE(np.run());
  for (size_t i = 0; i < cases().size(); ++i) {
    const Case& c = cases()[i];
    SCOPED_TRACE(c.name);
    // A fresh graph for each case, since run_case uses the same tensor names i0 and o0 each time.
    GeneralGraph gg("QY7104");
    const GraphEdge* out = run_case(gg, c);
    const std::string k = std::to_string(i);
    EXPECT_EQ(shape_of(out), np.get<int>("s" + k));
    // Guards the [0] on the next line.
    ASSERT_EQ(np.get<int>("t" + k).size(), 1u);
    EXPECT_EQ(out->get_data_type(), static_cast<DATA_TYPE_T>(np.get<int>("t" + k)[0]));
    // Holds for neuron inputs too: QYNET_RANK, QYNET_SHAPE_REF and the reduce of an INT32 neuron
    // with host data all leave their result in a host-side shape tensor.
    EXPECT_EQ(out->get_type(), QYNET_NEURON_SHAPE);
    if (out->is(DTYPE_FP32)) {
      const std::vector<float> want = np.get<float>("v" + k);
      const std::vector<float> got = host_values<float>(out);
      // The sizes must agree before the loop indexes both vectors with j.
      ASSERT_EQ(got.size(), want.size());
      // The tolerance is relative with a floor: 1e-6 where 0 is expected, and 1.4e-5 for the L2
      // norm 13 of {3, 4, 12}. It absorbs the last digits in which float32 steps and numpy may
      // differ; integers are compared exactly.
      for (size_t j = 0; j < got.size(); ++j)
        EXPECT_NEAR(got[j], want[j], 1e-6f * (1 + std::fabs(want[j])));
    } else {
      EXPECT_EQ(host_values<int>(out), np.get<int>("v" + k));
    }
  }
}

// The element at row r and column c holds 6r + c, so the expected values tell which cells were
// taken.
TEST(ShapeLayersTest, SizeSliceTakesRowsAndColumns) {
  std::vector<double> v(24);
  for (int i = 0; i < 24; ++i) v[i] = i;
  // Bit i of the mask stands for axis i. Mask 2 sets bit 1 and makes the layer ignore begin and
  // size of the columns, while the rows keep theirs.
  for (unsigned mask : {0u, 2u}) {
    GeneralGraph gg("QY7104");
    // Begin {1, -2} with size {2, -1}: the negative begin counts from the end, -2 + 6 = 4, and
    // size -1 means up to the end. Row 1 thus gives 6 + 4 = 10 and 11, and row 2 gives 16 and 17.
    // The expression is null because the expected values are written out below.
    Case c{"sizeslice",
           [mask](layer_param& p) { p.layer_param_u.slice_param.slice_mask = mask; },
           QYNET_SHAPE_SIZESLICE,
           {ints({4, 6}, v), vec({1, -2}), vec({2, -1})},
           nullptr};
    const GraphEdge* out = run_case(gg, c);
    // Rows 1 and 2; columns 4 and 5, or all six with the mask.
    if (mask == 0) {
      EXPECT_EQ(shape_of(out), (std::vector<int>{2, 2}));
      EXPECT_EQ(host_values<int>(out), (std::vector<int>{10, 11, 16, 17}));
    } else {
      EXPECT_EQ(shape_of(out), (std::vector<int>{2, 6}));
      EXPECT_EQ(host_values<int>(out),
                (std::vector<int>{6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
    }
  }
}

TEST(ShapeLayersTest, SliceFromTensorsKeepsTheBoundsInItsRecord) {
  GeneralGraph gg("QY7104");
  // Borrows the inputs from the table. The name has to match the entry there exactly.
  const Case& c = *std::find_if(cases().begin(), cases().end(), [](const Case& k) {
    return std::string(k.name) == "slice from tensors";
  });
  const GraphEdge* out = run_case(gg, c);
  // out->in is the layer that produced the output. The case has no record callback, so the bounds
  // 3, 0 and -2 can have come only from the three input tensors, copied into the record by the
  // inference.
  const stride_slice_layer_param& r = out->in->param.layer_param_u.stride_slice_param;
  EXPECT_EQ(r.shape_size, 1);
  EXPECT_EQ(r.begin_index[0], 3);
  EXPECT_EQ(r.end_index[0], 0);
  EXPECT_EQ(r.stride[0], -2);
}

// Calls the scalar function directly for the operand pairs on which plain C++ division is
// undefined, then sends two of them through a layer.
TEST(ShapeLayersTest, DivisionByZeroGivesZeroAndIntMinByMinusOneWraps) {
  const int codes[] = {BINARY_DIV, BINARY_FLOOR_DIV, BINARY_FLOOR_MOD};
  for (int code : codes) {
    SCOPED_TRACE(code);
    // Integer division by zero is undefined in C++ and stops the process on common CPUs.
    // Placeholder or run-time shapes can bring such a divisor, so the result is fixed at 0 for all
    // three codes.
    EXPECT_EQ(shape_binary_func<int>(7, 0, code), 0);
  }
  // Floats divide as floats: a divisor below 1 is no zero, a zero divisor
  // gives IEEE's infinity or NaN.
  EXPECT_EQ(shape_binary_func<float>(7.0f, 0.25f, BINARY_FLOOR_DIV), 28.0f);
  // 7.1 / 0.5 is 14.2, its floor 14, and 14 * 0.5 = 7. The expected value is written as a float
  // subtraction because 7.1f is not exactly 7.1, so a literal 0.1f would not compare equal.
  EXPECT_EQ(shape_binary_func<float>(7.1f, 0.5f, BINARY_FLOOR_MOD), 7.1f - 7.0f);
  EXPECT_EQ(shape_binary_func<float>(7.0f, 0.0f, BINARY_FLOOR_DIV), INFINITY);
  // NaN differs from itself, so isnan takes the place of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(shape_binary_func<float>(7.0f, 0.0f, BINARY_FLOOR_MOD)));
  // The true quotient, 2^31, is one more than INT_MAX, and the signed overflow is undefined in
  // C++. The function must answer with the wrapped value INT_MIN, and with remainder 0 for the
  // modulus, which has to be handled as well because the CPU computes both in one instruction on
  // some platforms.
  EXPECT_EQ(shape_binary_func<int>(INT_MIN, -1, BINARY_DIV), INT_MIN);
  EXPECT_EQ(shape_binary_func<int>(INT_MIN, -1, BINARY_FLOOR_DIV), INT_MIN);
  EXPECT_EQ(shape_binary_func<int>(INT_MIN, -1, BINARY_FLOOR_MOD), 0);
  EXPECT_TRUE(std::isnan(shape_binary_func<float>(NAN, 3.0f, BINARY_FLOOR_DIV)));
  // 1e20 is far outside int32. The quotient must stay a float throughout; a detour through an
  // integer would lose it.
  EXPECT_EQ(shape_binary_func<float>(1e20f, 1.0f, BINARY_FLOOR_DIV), 1e20f);
  // Values below the int32 range end at INT_MIN, where a bare cast would be undefined. Inside the
  // range the conversion cuts toward zero: -2.9 gives -2, not the floor -3.
  EXPECT_EQ(float_to_int32_trunc(-1e20f), INT_MIN);
  EXPECT_EQ(float_to_int32_trunc(-2.9f), -2);

  // The layer computes through it, placeholders of run-time data included.
  GeneralGraph gg("QY7104");
  Case c{"div by zero",
         REC(shape_op_param, r.binary_op = BINARY_DIV),
         QYNET_SHAPE_OP,
         {vec({5, INT_MIN}), vec({0, -1})},
         nullptr};
  EXPECT_EQ(host_values<int>(run_case(gg, c)), (std::vector<int>{0, INT_MIN}));
}

TEST(ShapeLayersTest, UnaryWithoutValuesDescribesItsOutput) {
  GeneralGraph gg("QY7104");
  // The shape says three elements but there are no values, as for a tensor that is only described.
  // The layer must pass the shape on and must not invent host data for the output.
  Case c{"unary",
         REC(shape_unary_param, r.active_type = ACTIVE_ABSVAL),
         QYNET_SHAPE_UNARY,
         {ints({3}, {})},
         nullptr};
  const GraphEdge* out = run_case(gg, c);
  EXPECT_EQ(shape_of(out), std::vector<int>{3});
  EXPECT_FALSE(out->has_host_data());
}

TEST(ShapeLayersTest, DeviceInputsReadAsPlaceholders) {
  // A device tensor is copied to the host: int32 values read as 1.
  GeneralGraph gg("QY7104");
  // Mixes a device neuron with a host shape tensor. With the placeholder 1 in both elements the
  // sums are 1 + 10 = 11 and 1 + 20 = 21.
  Case c{"op on device int",
         REC(shape_op_param, r.binary_op = BINARY_ADD),
         QYNET_SHAPE_OP,
         {{QYNET_NEURON, DTYPE_INT32, {2}, {}}, vec({10, 20})},
         nullptr};
  const GraphEdge* out = run_case(gg, c);
  EXPECT_EQ(host_values<int>(out), (std::vector<int>{11, 21}));
  // The first input of the layer is no longer the neuron itself. Inference has put a
  // QYNET_DEVICE2HOST layer in between, and the edge now read is the output of that layer.
  EXPECT_TRUE(out->in->ins[0]->in->is(QYNET_DEVICE2HOST));
}

// A dynamic compile resolves a shape computed on the device when it runs:
// the placeholder target is not refused there, and a static compile takes a
// matching target from the host.
TEST(ShapeLayersTest, AssignKeepsPlaceholderTargetsOfDynamicCompiles) {
  {
    GeneralGraph gg("QY7104");
    // Must be set before run_case, because the inference in there decides by this flag whether the
    // element count is enforced.
    gg.net->set_dynamic(true);
    Case c{"dynamic assign",
           nullptr,
           QYNET_SHAPE_ASSIGN,
           {{QYNET_NEURON, DTYPE_FP32, {2, 3}, {}}, {QYNET_NEURON, DTYPE_INT32, {2}, {}}},
           nullptr};
    // The target has two elements, each read as the placeholder 1, hence {1, 1} although x holds 6
    // elements. The same inputs in a static compile are the last entry of the fatal table.
    EXPECT_EQ(shape_of(run_case(gg, c)), (std::vector<int>{1, 1}));
  }
  {
    GeneralGraph gg("QY7104");
    // Here the target is host data and is checked: 6 elements with a first extent of 3 leave 2 for
    // the -1.
    Case c{"static assign",
           nullptr,
           QYNET_SHAPE_ASSIGN,
           {{QYNET_NEURON, DTYPE_FP32, {2, 3}, {}}, vec({3, -1})},
           nullptr};
    EXPECT_EQ(shape_of(run_case(gg, c)), (std::vector<int>{3, 2}));
  }
}

TEST(ShapeLayersTest, FamilyAnswersAndRegistrations) {
  GeneralGraph gg("QY7104");
  // QY_SHAPE_LAYER_CLASSES applies ROW to each pair of layer type and class, so a layer added to
  // that list is covered here without further work. ROW drops the class and turns the enumerator's
  // spelling into the name.
  const struct {
    int type;
    const char* name;
  } rows[] = {
#define ROW(type, cls) {type, #type},
      QY_SHAPE_LAYER_CLASSES(ROW)
#undef ROW
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(QycompilerLayerRegistry::has_class(TPUInfo::current().get_qytpu_arch(), row.type));
    layer_param lp(static_cast<layer_type>(row.type));
    // The layers are built but not inferred, so a single shape tensor will do even for types that
    // need more inputs. The row's name is part of each tensor name because all rows share one
    // graph.
    GraphNode* l = gg.layer(lp, {gg.shape_tensor("s" + std::string(row.name), {1})},
                            std::string("o") + row.name);
    std::shared_ptr<qycompiler_layer> obj = gg.object(l);
    // The name reported by the object must be the spelling of the enumerator itself.
    EXPECT_EQ(obj->get_layer_name(l->id), row.name);
    EXPECT_TRUE(obj->if_set_to_global_layer(l->id));
    // The assign is the exception in the family: it can stay on the device as a reshape of a
    // neuron. It therefore counts as a reshape layer, and the answers about local layers and
    // global memory below are not asked of it.
    const bool assign = row.type == QYNET_SHAPE_ASSIGN;
    EXPECT_EQ(obj->is_reshape_layer(l->id), assign || row.type == QYNET_SHAPE_RESHAPE);
    if (!assign) {
      EXPECT_FALSE(obj->has_local_layer(l->id));
      EXPECT_FALSE(obj->need_alloc_global_memory(l->ins[0]->id));
      // The answer depends on the tensor and not on the layer: a shape tensor lives on the host
      // and needs no device memory, a neuron does.
      EXPECT_TRUE(obj->need_alloc_global_memory(gg.neuron(std::string("n") + row.name, {2})->id));
    }
  }
  layer_param op(QYNET_SHAPE_OP);
  op.layer_param_u.shape_op_param.binary_op = BINARY_SQUARED_DIFF;
  GraphNode* l = gg.layer(op, {gg.shape_tensor("a", {1}), gg.shape_tensor("b", {1})}, "sq");
  EXPECT_EQ(gg.object(l)->get_specific_op(l->id), "(SQUARED_DIFF)");
}

// ---- hand-overs to device layer types

GraphNode* one_layer(GeneralGraph& gg, layer_param lp, const std::vector<GraphEdge*>& ins) {
  // Inference changes the node in place. The pointer returned is the one from before the call, but
  // its type, its parameter union and its inputs may have been rewritten, which is what the
  // callers look at.
  GraphNode* l = gg.layer(lp, ins);
  gg.infer(l);
  return l;
}

// A shape layer that receives a device neuron cannot compute on the host. Its inference then turns
// the node into the matching device layer and rewrites the parameter union for the new type. Each
// block checks the new type together with the fields that must survive the move.
TEST(ShapeLayersTest, HandOversRetypeTheLayer) {
  {
    GeneralGraph gg("QY7104");
    layer_param lp(QYNET_SHAPE_OP);
    lp.layer_param_u.shape_op_param.binary_op = BINARY_MUL;
    // Equal shapes lead to the elementwise layer; the next block has {2, 3} against {3} and gets
    // the broadcasting one.
    GraphNode* l = one_layer(gg, lp, {gg.neuron("x", {2, 3}), gg.neuron("y", {2, 3})});
    EXPECT_EQ(l->get_type(), QYNET_ELTWISE_BINARY);
    // Both records share the same union storage, so the code has to be saved before the new record
    // is written over the old one.
    EXPECT_EQ(l->param.layer_param_u.eltwise_binary_param.binary_op, BINARY_MUL);
    EXPECT_EQ(shape_of(l->outs[0]), (std::vector<int>{2, 3}));
  }
  {
    GeneralGraph gg("QY7104");
    layer_param lp(QYNET_SHAPE_OP);
    lp.layer_param_u.shape_op_param.binary_op = BINARY_ADD;
    GraphEdge* s = gg.tensor<float>("s", QYNET_NEURON_SHAPE, DTYPE_FP32, {3}, {1, 2, 3});
    GraphNode* l = one_layer(gg, lp, {gg.neuron("x", {2, 3}), s});
    EXPECT_EQ(l->get_type(), QYNET_BROADCAST_BINARY);
    EXPECT_TRUE(l->ins[1]->is_neuron());  // the shape operand went to the device
    EXPECT_EQ(shape_of(l->outs[0]), (std::vector<int>{2, 3}));
  }
  {
    GeneralGraph gg("QY7104");
    layer_param lp(QYNET_SHAPE_REDUCE);
    auto& r = lp.layer_param_u.shape_reduce_param;
    r.reduce_method = REDUCE_SUM;
    r.axis_num = 1;
    r.axis_list[0] = 1;
    r.keep_dims = 1;
    r.scale = 1.0f;
    GraphNode* l = gg.layer(lp, {gg.neuron("x", {1, 3, 2, 2})});
    // The output type has to be in place before the inference, which hands it on as out_dtype.
    // That is why this block calls gg.layer and gg.infer separately and does not use one_layer.
    l->outs[0]->param.data_type = DTYPE_FP32;
    gg.infer(l);
    EXPECT_EQ(l->get_type(), QYNET_REDUCE_FULL);
    const reduce_full_layer_param& f = l->param.layer_param_u.reduce_full_param;
    EXPECT_EQ(f.keep_dims, 1);
    EXPECT_EQ(f.reduce_method, REDUCE_SUM);
    EXPECT_EQ(f.axis_num, 1);
    EXPECT_EQ(f.axis_list[0], 1);
    EXPECT_EQ(f.out_dtype, DTYPE_FP32);
  }
  {
    GeneralGraph gg("QY7104");
    layer_param lp(QYNET_SHAPE_TILE);
    // Fills all eight slots with 1 to 8, though the input has four dims and just the first four
    // may count. The extents become 1*1, 2*2, 3*3 and 4*4, so a shifted or swapped factor would
    // show.
    for (int i = 0; i < 8; ++i) lp.layer_param_u.shape_tile_param.tile_coeff[i] = i + 1;
    GraphNode* l = one_layer(gg, lp, {gg.neuron("x", {1, 2, 3, 4})});
    EXPECT_EQ(l->get_type(), QYNET_TILE);
    const tile_layer_param& t = l->param.layer_param_u.tile_param;
    EXPECT_EQ(t.type, 0);
    EXPECT_EQ(t.coeff_is_fixed, 1);
    EXPECT_EQ(std::vector<int>(t.tile_coeff, t.tile_coeff + 4), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(shape_of(l->outs[0]), (std::vector<int>{1, 4, 9, 16}));
  }
  {
    GeneralGraph gg("QY7104");
    layer_param lp(QYNET_SHAPE_SQUEEZE);
    // The old and the new layer type use the same union member, so the axis list must come through
    // unchanged.
    lp.layer_param_u.squeeze_dim_param.axis_num = 1;
    lp.layer_param_u.squeeze_dim_param.axis_list[0] = 0;
    GraphNode* l = one_layer(gg, lp, {gg.neuron("x", {1, 3})});
    EXPECT_EQ(l->get_type(), QYNET_SQUEEZE_DIM);
    EXPECT_EQ(l->param.layer_param_u.squeeze_dim_param.axis_list[0], 0);
  }
  {
    // On a neuron the assign stays a device reshape with a neuron output.
    for (const auto& t : std::vector<std::pair<std::vector<int>, std::vector<int>>>{
             {{3, -1}, {3, 4}}, {{0, 3, 2}, {2, 3, 2}}}) {
      GeneralGraph gg("QY7104");
      // INT8 makes it visible that the output takes its type from the input and not from the INT32
      // target.
      GraphNode* l = one_layer(gg, layer_param(QYNET_SHAPE_ASSIGN),
                               {gg.neuron("x", {2, 6}, DTYPE_INT8), gg.shape_tensor("t", t.first)});
      EXPECT_EQ(l->get_type(), QYNET_SHAPE_ASSIGN);
      EXPECT_TRUE(l->outs[0]->is(QYNET_NEURON));
      EXPECT_TRUE(l->outs[0]->is(DTYPE_INT8));
      EXPECT_EQ(shape_of(l->outs[0]), t.second);
    }
  }
  {
    GeneralGraph gg("QY7104");
    // With the data on the host as well, the assign has no device work left and becomes the plain
    // shape reshape.
    GraphNode* l = one_layer(gg, layer_param(QYNET_SHAPE_ASSIGN),
                             {gg.shape_tensor("s", {1, 2, 3, 4}), gg.shape_tensor("t", {2, 2})});
    EXPECT_EQ(l->get_type(), QYNET_SHAPE_RESHAPE);
    EXPECT_EQ(shape_of(l->outs[0]), (std::vector<int>{2, 2}));
  }
}

// ---- fatal checks

struct Fatal {
  const char* name;
  const char* message;  // a regular expression over the log
  int type;
  std::function<void(layer_param&)> record;
  std::vector<In> ins;
  int outs;
};

// Backslashes are doubled because they pass through the C++ string before the regular expression
// sees them. Layer ids are matched as [0-9]+ and not pinned, but dtype and tensor type numbers
// are: 0 is FP32, 1 FP16, 6 INT32 and 7 QYNET_NEURON_SHAPE, so renumbering those enums breaks rows
// here.
const std::vector<Fatal>& fatals() {
  // Two rows rest on arithmetic. "range stuck float" steps by 1 from 1e8, where neighbouring
  // float32 values lie 8 apart, so the sum rounds back to 1e8 and the loop would not end. "assign
  // target computed on the device" reads its two target values as 1 and 1, a shape of one element
  // against the six of the input.
  static const std::vector<Fatal> k = {
      {"reshape count",
       "ins.size\\(\\) == 2\n.*ASSERT info: layer_id:[0-9]+, ins.size\\(\\):1 should be 2",
       QYNET_SHAPE_RESHAPE,
       nullptr,
       {vec({1})},
       1},
      {"reshape target type",
       "ins\\[1\\]->param.data_type == DTYPE_INT32\n.*ASSERT info: layer_id:[0-9]+, ins\\[1\\] "
       "data_type:0 should be DTYPE_INT32:6",
       QYNET_SHAPE_RESHAPE,
       nullptr,
       {vec({1}), floats({1}, {1})},
       1},
      {"reshape target dims",
       "ins\\[1\\]->param.dims == 1\n.*ASSERT info: layer_id: [0-9]+, ins\\[1\\] dims:2 should be "
       "1",
       QYNET_SHAPE_RESHAPE,
       nullptr,
       {vec({1}), ints({1, 1}, {1})},
       1},
      {"shape const input",
       "ins\\[0\\]->is_const\\(\\)\n.*ASSERT info: none.",
       QYNET_SHAPE_CONST,
       nullptr,
       {vec({1})},
       1},
      {"op count",
       "ins.size\\(\\)==2\n.*ASSERT info: layer_id:[0-9]+, ins.size\\(\\):1 should be 2",
       QYNET_SHAPE_OP,
       nullptr,
       {vec({1})},
       1},
      {"op types",
       "in0->param.data_type == in1->param.data_type\n.*ASSERT info: layer_id:[0-9]+ ,in0 "
       "data_type:6 and in1 data_type:0 should be equal",
       QYNET_SHAPE_OP,
       nullptr,
       {vec({1}), floats({1}, {1})},
       1},
      {"op kinds",
       "in0->param.tensor_type == in1->param.tensor_type\n.*ASSERT info: layer_id:[0-9]+ ,in0 "
       "tensor_type:7 and in1 tensor_type:",
       QYNET_SHAPE_OP,
       nullptr,
       {vec({1}), {QYNET_NEURON_ARRAY, DTYPE_INT32, {1}, {1}}},
       1},
      {"op not shape",
       "in0->param.tensor_type == QYNET_NEURON_SHAPE\n.*ASSERT info: layer_id:[0-9]+ ,in0 "
       "tensor_type:[0-9]+  should be QYNET_NEURON_SHAPE: 7",
       QYNET_SHAPE_OP,
       nullptr,
       {{QYNET_NEURON_ARRAY, DTYPE_INT32, {1}, {1}}, {QYNET_NEURON_ARRAY, DTYPE_INT32, {1}, {1}}},
       1},
      {"op dtype",
       "0\n.*ASSERT info: dtype=1 is not supported",
       QYNET_SHAPE_OP,
       nullptr,
       {{QYNET_NEURON_SHAPE, DTYPE_FP16, {1}, {}}, {QYNET_NEURON_SHAPE, DTYPE_FP16, {1}, {}}},
       1},
      {"op code",
       "invalid binary_op=5",
       QYNET_SHAPE_OP,
       REC(shape_op_param, r.binary_op = 5),
       {vec({1}), vec({1})},
       1},
      {"addn count",
       "ins.size\\(\\)>=1\n.*ASSERT info: layer_id:[0-9]+, ins.size\\(\\):0 shouldn't less than 1",
       QYNET_SHAPE_ADDN,
       nullptr,
       {},
       1},
      {"addn types",
       "in->param.data_type == out->param.data_type\n.*ASSERT info: in_tensor data_type:0, "
       "out_tensor_type:6",
       QYNET_SHAPE_ADDN,
       nullptr,
       {vec({1}), floats({1}, {1})},
       1},
      {"addn dims",
       "in->param.dims == out->param.dims\n.*ASSERT info: dims0=2, dims1=1",
       QYNET_SHAPE_ADDN,
       nullptr,
       {vec({1}), ints({1, 1}, {1})},
       1},
      {"addn shape",
       "in->param.shape\\[i\\] == out->param.shape\\[i\\]\n.*ASSERT info: shape0\\[0\\]=3, "
       "shape1\\[0\\]=2",
       QYNET_SHAPE_ADDN,
       nullptr,
       {vec({1, 2}), vec({1, 2, 3})},
       1},
      {"reduce dtype",
       "0\n.*ASSERT info: dtype=1 is not supported",
       QYNET_SHAPE_REDUCE,
       REC(shape_reduce_param, r.scale = 1.0f),
       {{QYNET_NEURON_SHAPE, DTYPE_FP16, {1}, {}}},
       1},
      {"reduce method",
       "invalid reduce_method=9",
       QYNET_SHAPE_REDUCE,
       REC(shape_reduce_param, r.reduce_method = 9, r.scale = 1.0f),
       {vec({1, 2})},
       1},
      {"range count",
       "ins.size\\(\\)==3\n.*ASSERT info: none.",
       QYNET_SHAPE_RANGE,
       nullptr,
       {vec({0}), vec({1})},
       1},
      {"range zero step",
       "delta != 0\n.*ASSERT info: none.",
       QYNET_SHAPE_RANGE,
       nullptr,
       {vec({0}), vec({0}), vec({3})},
       1},
      {"range up",
       "begin <= end\n.*ASSERT info: none.",
       QYNET_SHAPE_RANGE,
       nullptr,
       {vec({5}), vec({1}), vec({0})},
       1},
      {"range down",
       "begin >= end\n.*ASSERT info: none.",
       QYNET_SHAPE_RANGE,
       nullptr,
       {vec({0}), vec({-1}), vec({5})},
       1},
      {"range dtype",
       "0\n.*ASSERT info: dtype=1 is not supported",
       QYNET_SHAPE_RANGE,
       nullptr,
       {{QYNET_NEURON_SHAPE, DTYPE_FP16, {1}, {}}, vec({1}), vec({1})},
       1},
      {"range stuck float",
       "the step does not change the value",
       QYNET_SHAPE_RANGE,
       nullptr,
       {floats({1}, {1e8}), floats({1}, {1}), floats({1}, {2e8})},
       1},
      {"unary code",
       "ASSERT info: not known active_type=99",
       QYNET_SHAPE_UNARY,
       REC(shape_unary_param, r.active_type = 99),
       {vec({1})},
       1},
      {"slice begin dims",
       "begin_tensor->param.dims == 1\n.*ASSERT info: layer_id: [0-9]+, begin_tensor dims:2 should "
       "be 1",
       QYNET_SHAPE_SLICE,
       nullptr,
       {vec({1, 2}), ints({1, 1}, {0}), vec({1}), vec({1})},
       1},
      {"slice end dims",
       "end_tensor->param.dims == 1\n.*ASSERT info: layer_id: [0-9]+, end_tensor dims:2 should be "
       "1",
       QYNET_SHAPE_SLICE,
       nullptr,
       {vec({1, 2}), vec({0}), ints({1, 1}, {1}), vec({1})},
       1},
      {"slice stride dims",
       "stride_tensor->param.dims == 1\n.*ASSERT info: layer_id: [0-9]+, stride_tensor dims:2 "
       "should be 1",
       QYNET_SHAPE_SLICE,
       nullptr,
       {vec({1, 2}), vec({0}), vec({1}), ints({1, 1}, {1})},
       1},
      {"slice too many bounds",
       "layer_id:[0-9]+, input i1 holds 9 values, at most 8 fit",
       QYNET_SHAPE_SLICE,
       nullptr,
       {vec({1, 2}), vec({0, 0, 0, 0, 0, 0, 0, 0, 0}), vec({1}), vec({1})},
       1},
      {"slice dtype",
       "dtype == DTYPE_INT32 \\|\\| dtype == DTYPE_FP32\n.*ASSERT info: layer_id:[0-9]+, "
       "ins\\[0\\] data_type:1 should be DTYPE_FP32:0 or DTYPE_INT32:6",
       QYNET_SHAPE_SLICE,
       REC(stride_slice_param, r.shape_size = 1, r.end_index[0] = 1, r.stride[0] = 1),
       {{QYNET_NEURON_SHAPE, DTYPE_FP16, {2}, {}}},
       1},
      {"sizeslice dtype",
       "dtype == DTYPE_INT32 \\|\\| dtype == DTYPE_FP32\n.*ASSERT info: layer_id:[0-9]+, "
       "ins\\[0\\] data_type:1 should be",
       QYNET_SHAPE_SIZESLICE,
       nullptr,
       {{QYNET_NEURON_SHAPE, DTYPE_FP16, {2}, {}}, vec({0}), vec({1})},
       1},
      {"sizeslice begin",
       "begin_tensor->get_data_type\\(\\) == DTYPE_INT32 && begin_tensor->param.dims == "
       "1\n.*ASSERT info: layer_id:[0-9]+, begin_tensor data_type:0 should be DTYPE_INT32:6 and "
       "dims:1 should be 1",
       QYNET_SHAPE_SIZESLICE,
       nullptr,
       {vec({1, 2}), floats({1}, {0}), vec({1})},
       1},
      {"sizeslice size",
       "size_tensor->get_data_type\\(\\) == DTYPE_INT32 && size_tensor->param.dims == 1\n.*ASSERT "
       "info: layer_id:[0-9]+, size_tensor data_type:6 should be DTYPE_INT32:6 and dims:2 should "
       "be 1",
       QYNET_SHAPE_SIZESLICE,
       nullptr,
       {vec({1, 2}), vec({0}), ints({1, 1}, {1})},
       1},
      {"sizeslice lengths",
       "begin_tensor->param.shape\\[0\\] == size_tensor->param.shape\\[0\\]\n.*ASSERT info: "
       "begin_tensor\\(ins\\[1\\]\\) shape\\[0\\]:1 and size_tensor\\(ins\\[2\\]\\) shape\\[0\\]: "
       "2 should be equal",
       QYNET_SHAPE_SIZESLICE,
       nullptr,
       {vec({1, 2}), vec({0}), vec({1, 1})},
       1},
      {"sizeslice rank",
       "begin_tensor->param.shape\\[0\\] == ins\\[0\\]->param.dims\n.*ASSERT info: "
       "begin_tensor\\(ins\\[1\\]\\) shape\\[0\\]:2 and ins\\[0\\] dims: 1 should be equal",
       QYNET_SHAPE_SIZESLICE,
       nullptr,
       {vec({1, 2}), vec({0, 0}), vec({1, 1})},
       1},
      {"pack count",
       "ins.size\\(\\)>=1\n.*ASSERT info: layer_id:[0-9]+, ins.size\\(\\):0 shouldn't less than 1",
       QYNET_SHAPE_PACK,
       nullptr,
       {},
       1},
      {"pack types",
       "in->param.data_type == ins\\[0\\]->param.data_type\n.*ASSERT info: layer_id:[0-9]+ ,in "
       "data_type:0 and ins\\[0\\] data_type:6 should be equal",
       QYNET_SHAPE_PACK,
       nullptr,
       {vec({1}), floats({1}, {1})},
       1},
      {"pack dtype",
       "0\n.*ASSERT info: dtype=1 is not supported",
       QYNET_SHAPE_PACK,
       nullptr,
       {{QYNET_NEURON_SHAPE, DTYPE_FP16, {1}, {}}},
       1},
      {"pack extents",
       "layer_id:[0-9]+, ins\\[1\\] shape\\[1\\]:3 should be 2",
       QYNET_SHAPE_PACK,
       nullptr,
       {ints({1, 2}, {1, 2}), ints({1, 3}, {1, 2, 3})},
       1},
      {"split dtype",
       "0\n.*ASSERT info: tensor_inference not supported dtype=1",
       QYNET_SHAPE_SPLIT,
       REC(split_tf_layer_param, r.split_num = 1, r.split_size[0] = 1),
       {{QYNET_NEURON_SHAPE, DTYPE_FP16, {2}, {}}},
       1},
      {"split indivisible",
       "6",
       QYNET_SHAPE_SPLIT,
       REC(split_tf_layer_param, r.split_num = 1, r.split_size[0] = 4),
       {vec({1, 2, 3, 4, 5, 6})},
       4},
      {"split too many outputs",
       "layer_id:[0-9]+, 3 outputs but 2 part sizes",
       QYNET_SHAPE_SPLIT,
       REC(split_tf_layer_param, r.split_num = 1, r.split_size[0] = 2),
       {vec({1, 2})},
       3},
      {"split num",
       "layer_id:[0-9]+, split_num:9 should be in \\[0, 8\\]",
       QYNET_SHAPE_SPLIT,
       REC(split_tf_layer_param, r.split_num = 9),
       {vec({1, 2})},
       1},
      {"tile counts type",
       "ins\\[1\\]->get_data_type\\(\\) == DTYPE_INT32\n.*ASSERT info: layer_id:[0-9]+, ins\\[1\\] "
       "data_type:0 should be DTYPE_INT32:6",
       QYNET_SHAPE_TILE,
       nullptr,
       {vec({1}), floats({1}, {2})},
       1},
      {"tile counts dims",
       "ins\\[1\\]->param.dims == 1\n.*ASSERT info: layer_id: [0-9]+, ins\\[1\\] dims:2 should be "
       "1",
       QYNET_SHAPE_TILE,
       nullptr,
       {vec({1}), ints({1, 1}, {2})},
       1},
      {"tile counts size",
       "ins\\[1\\]->param.shape\\[0\\] <= coeff_size\n.*ASSERT info: layer_id: [0-9]+, ins\\[1\\] "
       "shape\\[0\\]:9 shouldn't larger than coeff_size:8",
       QYNET_SHAPE_TILE,
       nullptr,
       {vec({1}), vec({1, 1, 1, 1, 1, 1, 1, 1, 1})},
       1},
      {"tile dtype",
       "0\n.*ASSERT info: Not supported dtype=1",
       QYNET_SHAPE_TILE,
       REC(shape_tile_param, r.tile_coeff[0] = 1),
       {{QYNET_NEURON_SHAPE, DTYPE_FP16, {1}, {}}},
       1},
      {"reverse dtype",
       "0\n.*ASSERT info: Not supported dtype=1",
       QYNET_SHAPE_REVERSE,
       nullptr,
       {{QYNET_NEURON_SHAPE, DTYPE_FP16, {1}, {}}},
       1},
      {"reorder entry",
       "lp.order\\[i\\]<lp.order_num && lp.order\\[i\\]>=0\n.*ASSERT info: none.",
       QYNET_SHAPE_REORDER,
       REC(shape_reorder_param, r.order_num = 3, r.order[0] = 3),
       {vec({10, 20, 30})},
       1},
      {"reorder count",
       "layer_id:[0-9]+, order_num:9 should be in \\[0, 8\\]",
       QYNET_SHAPE_REORDER,
       REC(shape_reorder_param, r.order_num = 9),
       {vec({10, 20, 30})},
       1},
      {"reorder elements",
       "layer_id:[0-9]+, order_num:2 should be 3",
       QYNET_SHAPE_REORDER,
       REC(shape_reorder_param, r.order_num = 2),
       {vec({10, 20, 30})},
       1},
      {"select operand type",
       "dtype == ins\\[2\\]->get_data_type\\(\\)\n.*ASSERT info: layer_id:[0-9]+, ins\\[2\\] "
       "data_type:0 should be dtype:6",
       QYNET_SHAPE_SELECT,
       nullptr,
       {vec({1}), vec({1}), floats({1}, {1})},
       1},
      {"select dtype",
       "dtype == DTYPE_FP32 \\|\\| dtype == DTYPE_INT32\n.*ASSERT info: ins\\[1\\] data_type:1 "
       "should be DTYPE_FP32:0 or DTYPE_INT32:6",
       QYNET_SHAPE_SELECT,
       REC(select_param, r.s1_is_const = 1),
       {vec({1}), {QYNET_NEURON_SHAPE, DTYPE_FP16, {1}, {}}},
       1},
      {"select missing values",
       "cond_ptr!=nullptr && s0_ptr != nullptr && s1_ptr != nullptr\n.*ASSERT info: none.",
       QYNET_SHAPE_SELECT,
       nullptr,
       {vec({1}), vec({1})},
       1},
      {"select short operand",
       "layer_id:[0-9]+, tensor i1 holds 4 bytes of host data, 2 elements are read",
       QYNET_SHAPE_SELECT,
       REC(select_param, r.s1_is_const = 1),
       {vec({1, 0}), ints({2}, {5})},
       1},
      // A reshape keeps the element count; a target that does not is refused.
      {"reshape to fewer elements",
       "layer_id=[0-9]+ .*: reshape of i0 with 6 elements to a shape of 4 elements",
       QYNET_SHAPE_RESHAPE,
       nullptr,
       {ints({2, 3}, {1, 2, 3, 4, 5, 6}), vec({4})},
       1},
      {"reshape inferred extent does not divide",
       "layer_id=[0-9]+ .*: reshape of i0 with 5 elements to a shape of 6 elements",
       QYNET_SHAPE_RESHAPE,
       nullptr,
       {ints({5}, {1, 2, 3, 4, 5}), vec({2, -1})},
       1},
      // The target lives on the device: its values are only placeholders.
      {"assign target computed on the device",
       "layer_id=[0-9]+ .*: reshape of i0 with 6 elements to a shape of 1 elements",
       QYNET_SHAPE_ASSIGN,
       nullptr,
       {{QYNET_NEURON, DTYPE_FP32, {2, 3}, {}}, {QYNET_NEURON, DTYPE_INT32, {2}, {}}},
       1},
  };
  return k;
}

// gtest runs suites whose name ends in DeathTest before the others, so that the child processes
// start from a process in which little has happened yet. Keep the suffix.
TEST(ShapeLayersDeathTest, EveryCheckEndsTheProcessWithItsMessage) {
  for (const Fatal& f : fatals()) {
    SCOPED_TRACE(f.name);
    // Runs inside the child process only. The graph is built in here, so neither the graph nor the
    // damage of the failed check reaches the parent.
    auto run = [&f]() {
      GeneralGraph gg("QY7104");
      // Reorders the fields from Fatal to Case. The expression is null since no result is
      // expected.
      Case c{f.name, f.record, f.type, f.ins, nullptr, f.outs};
      if (f.ins.empty()) {
        // The graph never infers a layer without inputs: ask the class.
        GraphNode* l = gg.layer(record_of(c), {});
        // Goes straight to the layer object, so the check on the number of inputs is reached even
        // with none.
        gg.object(l)->tensor_inference(l->id);
      } else {
        run_case(gg, c);
      }
      // Reached when the check did not fire. Status 0 cannot be taken for the expected 255, so the
      // row fails, and the text on stderr tells why.
      fprintf(stderr, "no stop\n");
      exit(0);
    };
    // Needs both the status 255, which is also what exit(-1) yields on POSIX, and a match of the
    // message somewhere in the child's stderr.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(255), f.message);
  }
}

}  // namespace
}  // namespace qytest

namespace qytest {
namespace {

// x[2,3,4] -> SHAPE_REF -> slice [0:2] -> PROD (keep) -> pack with slice [2:]
// -> SHAPE_ASSIGN(x): the whole pass computes the new shape [6, 4].
TEST(ShapeLayersTest, GraphInferenceChainsShapeLayers) {
  // The other tests infer one layer at a time. Here the results of one layer have to be there as
  // host values before the next one reads them, and the device tensor gets its shape from the end
  // of that chain.
  GeneralGraph gg("QY7104");
  GraphEdge* x = gg.neuron("x", {2, 3, 4});
  // Reads just the shape of x, which has no values on the host, and yields {2, 3, 4}.
  GraphNode* ref = gg.layer(layer_param(QYNET_SHAPE_REF), {x}, "s");
  layer_param head(QYNET_SHAPE_SLICE);
  // Filled by position, so it depends on the order of the members in the record. Begin 0, end 2
  // and stride 1 take {2, 3}.
  head.layer_param_u.stride_slice_param = {1, 0, 0, {0}, {2}, {1}, 0, 0, 0};
  GraphNode* h = gg.layer(head, {ref->outs[0]}, "head");
  layer_param tail(QYNET_SHAPE_SLICE);
  // The 1 in third place is the end mask: bit 0 drops the end of axis 0, so the 0 given as end
  // does not count and the slice runs from index 2 to the last element, {4}.
  tail.layer_param_u.stride_slice_param = {1, 0, 1, {2}, {0}, {1}, 0, 0, 0};
  GraphNode* t = gg.layer(tail, {ref->outs[0]}, "tail");
  layer_param prod(QYNET_SHAPE_REDUCE);
  prod.layer_param_u.shape_reduce_param.reduce_method = REDUCE_PROD;
  // keep_dims leaves the product 2 * 3 = 6 as the one-dimensional {6}. The pack joins it with {4},
  // and its inputs must have the same number of dims.
  prod.layer_param_u.shape_reduce_param.keep_dims = 1;
  prod.layer_param_u.shape_reduce_param.scale = 1.0f;
  GraphNode* p = gg.layer(prod, {h->outs[0]}, "prod");
  GraphNode* pack = gg.layer(layer_param(QYNET_SHAPE_PACK), {p->outs[0], t->outs[0]}, "target");
  GraphNode* assign = gg.layer(layer_param(QYNET_SHAPE_ASSIGN), {x, pack->outs[0]}, "y");
  // Infers the whole net at once, so the order in which the layers are visited is under test too:
  // the assign can use its target only after the pack has stored {6, 4}.
  gg.net->tensor_inference();
  EXPECT_EQ(host_values<int>(pack->outs[0]), (std::vector<int>{6, 4}));
  // 6 * 4 equals the 24 elements of x, so the static count check of the reshape lets the target
  // through.
  EXPECT_EQ(shape_of(assign->outs[0]), (std::vector<int>{6, 4}));
  EXPECT_TRUE(assign->outs[0]->is(QYNET_NEURON));
}

}  // namespace
}  // namespace qytest
