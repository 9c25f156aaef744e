/*
 * Hands the layers of a network to the compiler's C-style builder functions, turning C++ strings,
 * shape vectors and flags into the raw pointers, lengths and ints they take. The functions keep no
 * state of their own; what links them is the handle from getHandle(), fetched again for each
 * builder call, and the tensor names, by which one layer's output becomes another's input. Arrays
 * built here live only until the builder returns. An output shape passed on is the caller's or the
 * input's own, except in addConcat, which works it out. CHECK guards several of the places where a
 * short list or a bad axis would be read out of bounds; the rest is passed through as given.
 */
#include "qynn/framework/wrapper.h"

#include <climits>
#include <cstdint>

#include "qycompiler_if.h"
#include "qycompiler_if_lite.h"
#include "qycompiler_if_shape.h"
#include "qycompiler_if_unified_datatype.h"
#include "qynn/framework/fatal.h"
#include "qynn/framework/handle.h"

namespace qy {

namespace {

// The result is signed on purpose: the builders take ranks as int, and comparisons such as `axis <
// rank(shape)` would go wrong for a negative axis against the unsigned size().
int rank(const Shape& s) { return static_cast<int>(s.size()); }

// Builders that read a fixed number of extents would read past a shorter
// shape: stop with the helper's name instead.
const int* fixed(const Shape& s, size_t count, const char* helper) {
  // Only a shape that is too short stops. With a count of 4, {3, 224, 224} stops and {1, 3, 224,
  // 224} passes; a shape of five extents passes too, but the callers hand the builder the literal
  // 4, so its last extent is dropped.
  CHECK(s.size() >= count) << helper << ": shape of rank " << s.size() << " where " << count
                           << " extents are read";
  // The pointer is borrowed from the caller's vector, so it holds only while that shape lives and
  // is not resized.
  return s.data();
}

// Temporary C arrays of a list of names, shapes and types, kept alive for
// one builder call.
struct CNames {
  // These point into the caller's strings and own nothing, so the Names object must outlive this
  // one and stay unchanged.
  std::vector<const char*> ptrs;
  explicit CNames(const Names& names) {
    // The loop variable has to be a reference: a copy would be destroyed after each round and
    // leave its pointer dangling.
    for (const std::string& n : names) ptrs.push_back(n.c_str());
  }
  const char* const* data() const { return ptrs.data(); }
};
// The two vectors run in parallel, one entry per shape: {{2, 3}, {4}} gives two pointers and the
// dims {2, 1}. The extents themselves stay in the caller's shapes, which must outlive this object.
struct CShapes {
  std::vector<const int*> ptrs;
  std::vector<int> dims;
  explicit CShapes(const Shapes& shapes) {
    // Taken by reference for the same reason as in CNames, since data() of a copy would not
    // survive the round.
    for (const Shape& s : shapes) {
      ptrs.push_back(s.data());
      dims.push_back(rank(s));
    }
  }
};
// Converts element by element into a new vector because the CPU layer's builder wants an array of
// plain ints rather than of the type enum.
std::vector<int> int_types(const Types& types) { return std::vector<int>(types.begin(), types.end()); }

// Builds the descriptor that the unified builders take in place of separate name, shape and type
// arguments. It borrows the name and the extents, so both arguments must outlive every use of the
// result; do not call it with a temporary string or shape and keep the descriptor.
qycompiler::DataInfo info(const std::string& name, const Shape& shape, DATA_TYPE_T type,
                          bool coeff = false) {
  // Value-initialised so that a field not assigned below starts at zero instead of holding an
  // indeterminate value.
  qycompiler::DataInfo d{};
  // The descriptor's pointers are not const, so constness is cast away here and for the shape.
  // Nothing in this function writes through them.
  d.name = const_cast<char*>(name.c_str());
  d.shape = const_cast<int*>(shape.data());
  d.dim = rank(shape);
  d.is_coeff = coeff ? 1 : 0;
  // No host data is attached, even when coeff is set; the flag alone marks the tensor as a
  // coefficient.
  d.data = nullptr;
  d.scale = 0;
  d.rshift_num = 0;
  d.data_type = type;
  return d;
}

// Two-entry lists of the binary host and selection helpers.
void check_pair(const Names& names, const Shapes& shapes, const Types& types, const char* helper) {
  // Entries beyond the second are accepted and ignored, as the callers read only [0] and [1]. It
  // has to run before they index the lists, because operator[] does no bounds check.
  CHECK(names.size() >= 2 && shapes.size() >= 2 && types.size() >= 2)
      << helper << ": two inputs expected, got " << names.size();
}

}  // namespace

// The shape is that of the tensor operand. scalarIsLeft matters when the operator does not
// commute: 2 - x and x - 2 have the same scalar and op and differ only in this flag.
void addConstBinary(const std::string& input, const std::string& output, const Shape& shape,
                    float scalar, int op, bool scalarIsLeft) {
  add_const_binary_layer(getHandle(), input.c_str(), shape.data(), rank(shape), output.c_str(),
                         scalar, op, scalarIsLeft ? 1 : 0);
}

// Each operand travels with its own rank, so the two may differ in rank as far as this function is
// concerned. The output's shape is not passed.
void addBinary(const std::string& a, const Shape& shapeA, const std::string& b,
               const Shape& shapeB, const std::string& output, int op) {
  add_binary_layer_v2(getHandle(), a.c_str(), shapeA.data(), rank(shapeA), 0, nullptr, b.c_str(),
                      shapeB.data(), rank(shapeB), 0, nullptr, output.c_str(), op);
}

// The parameter count comes from the vector, so an operator without parameters is given an empty
// one: the count is then 0 and the pointer may be null.
void addUnary(const std::string& input, const std::string& output, const Shape& shape,
              int activeType, const std::vector<float>& params) {
  add_active_layer_v2(getHandle(), input.c_str(), shape.data(), rank(shape), output.c_str(),
                      activeType, params.data(), static_cast<int>(params.size()));
}

// The one shape is passed for both input and output, since the activation works element by
// element.
void addRelu(const std::string& input, const std::string& output, const Shape& shape,
             float negativeSlope, float upperLimit) {
  add_relu_layer(getHandle(), shape.data(), rank(shape), input.c_str(), shape.data(), rank(shape),
                 output.c_str(), negativeSlope, upperLimit);
}

// The output shape is not derived here. A gated linear unit halves the chosen axis, so for an
// input of {2, 8} and axis 1 the caller passes {2, 4}.
void addGlu(const std::string& input, const std::string& output, const Shape& inputShape,
            const Shape& outputShape, int axis) {
  add_glu_layer(getHandle(), inputShape.data(), rank(inputShape), input.c_str(),
                outputShape.data(), rank(outputShape), output.c_str(), axis);
}

// Each branch is either a tensor or a scalar, and an empty name is what selects the scalar. The
// condition and the output share one shape; addWhere takes them separately.
void addSelect(const std::string& cond, const std::string& output, const std::string& thenName,
               const std::string& elseName, const Shape& shape, float thenValue, float elseValue) {
  // With thenName empty, thenValue 1 and elseName "x", the builder gets (null, 1, 1.0) for the
  // first branch and ("x", 0, 0.0) for the second. A value given along with a name is therefore
  // ignored.
  const bool thenScalar = thenName.empty();
  const bool elseScalar = elseName.empty();
  add_select_layer(getHandle(), cond.c_str(), shape.data(),
                   thenScalar ? nullptr : thenName.c_str(), thenScalar ? 1 : 0,
                   thenScalar ? thenValue : 0.0f, elseScalar ? nullptr : elseName.c_str(),
                   elseScalar ? 1 : 0, elseScalar ? elseValue : 0.0f, output.c_str(),
                   shape.data(), rank(shape));
}

// Unlike addSelect, the scalar flags come from the caller and are not read off the names. Names
// and values are both passed on whatever the flags say, so an unused name arrives as a valid
// string and not as null.
void addWhere(const std::string& cond, const Shape& condShape, const std::string& thenName,
              bool thenIsScalar, float thenValue, const std::string& elseName, bool elseIsScalar,
              float elseValue, const std::string& output, const Shape& outputShape,
              int outputRank) {
  // Only one rank goes to the builder, and it is the caller's outputRank rather than
  // outputShape.size(). The condition's shape has no rank of its own in this call, so keep both
  // vectors consistent with outputRank.
  add_select_layer(getHandle(), cond.c_str(), condShape.data(), thenName.c_str(),
                   thenIsScalar ? 1 : 0, thenValue, elseName.c_str(), elseIsScalar ? 1 : 0,
                   elseValue, output.c_str(), outputShape.data(), outputRank);
}

void addMaskedFill(const Names& names, const Shapes& shapes, const Types& types,
                   const std::string& output, float value) {
  // Must come first, since the next statement indexes all three lists at 0 and 1.
  check_pair(names, shapes, types, "addMaskedFill");
  add_masked_fill_layer(getHandle(), shapes[0].data(), rank(shapes[0]), types[0],
                        names[0].c_str(), shapes[1].data(), rank(shapes[1]), types[1],
                        names[1].c_str(), output.c_str(), value);
}

void addBitwiseNot(const std::string& input, const Shape& shape, DATA_TYPE_T type,
                   const std::string& output) {
  add_bitwise_not_layer(getHandle(), shape.data(), rank(shape), input.c_str(), output.c_str(),
                        type);
}

// One shape is enough because a type conversion keeps it. The order is source type, then target
// type; both have the same enum type, so a swap would compile.
void addDtypeConvert(const std::string& input, const std::string& output, const Shape& shape,
                     DATA_TYPE_T from, DATA_TYPE_T to, ROUND_MODE_T mode) {
  add_dtype_convert_layer_v2(getHandle(), shape.data(), rank(shape), input.c_str(), output.c_str(),
                             from, to, mode);
}

// Input and output get the same shape and the same type, so the rounded values stay in their type.
// Use addDtypeConvert when the type has to change as well.
void addRound(const std::string& input, const std::string& output, const Shape& shape,
              DATA_TYPE_T type, ROUND_MODE_T mode) {
  add_round_layer(getHandle(), input.c_str(), shape.data(), rank(shape), type, output.c_str(),
                  shape.data(), rank(shape), type, mode);
}

// This builder, like several others with the qy_ prefix, is given names without shapes.
void addIdentity(const std::string& input, const std::string& output) {
  qy_add_identity_layer(getHandle(), input.c_str(), output.c_str());
}

// The axes are passed as given, with their count taken from the vector; a negative axis is not
// turned into a positive one here.
void addReduce(const std::string& input, const std::string& output, const Shape& shape,
               const std::vector<int>& axes, int method, bool keepDims) {
  add_reduce_full_layer(getHandle(), input.c_str(), output.c_str(), shape.data(), rank(shape),
                        axes.data(), static_cast<int>(axes.size()), method, keepDims ? 1 : 0);
}

void addArg(const std::string& input, const std::string& output, int axis, int method,
            DATA_TYPE_T outputType) {
  qy_add_arg_layer(getHandle(), input.c_str(), output.c_str(), outputType, axis, method);
}

// `outputs` holds the value name first and the index name second, the reverse of what the builder
// expects: {"v", "i"} is handed over as {"i", "v"}.
void addMinMax(const std::string& input, const Names& outputs, int axis, int method,
               DATA_TYPE_T outputType) {
  CHECK(outputs.size() >= 2) << "addMinMax: two outputs expected, got " << outputs.size();
  // The builder lists the index output first.
  const char* names[2] = {outputs[1].c_str(), outputs[0].c_str()};
  qy_add_min_max_layer(getHandle(), input.c_str(), names, outputType, axis, method);
}

// FP32 goes to the builder without type arguments and other types to the v2 builder, where the
// same type fills both type slots, so the running sum is not widened here.
void addCumsum(const std::string& input, const Shape& inputShape, const std::string& output,
               const Shape& outputShape, int axis, DATA_TYPE_T type) {
  if (type == DTYPE_FP32) {
    add_cumsum_layer(getHandle(), inputShape.data(), rank(inputShape), input.c_str(), axis,
                     outputShape.data(), rank(outputShape), output.c_str());
    // Without this return an FP32 input would go on to the second builder and add another layer
    // with the same output name.
    return;
  }
  add_cumsum_layer_v2(getHandle(), inputShape.data(), rank(inputShape), input.c_str(), axis,
                      outputShape.data(), rank(outputShape), output.c_str(), type, type);
}

// k is the name of a tensor, not a number. The two output names keep the caller's order, in
// contrast to addMinMax.
void addTopK(const std::string& input, const std::string& k, const std::string& first,
             const std::string& second, int axis, bool flag) {
  qy_add_topk_layer(getHandle(), input.c_str(), k.c_str(), first.c_str(), second.c_str(), axis,
                    flag ? 1 : 0);
}

// The builders want the shape reduced to three numbers around the axis. For {2, 3, 4, 5} and axis
// 2, outer is 2 * 3 = 6, inner is 5 and the extent on the axis is 4.
void addSoftmax(const std::string& input, const std::string& output, const Shape& shape, int axis,
                bool log) {
  // A negative axis is refused, so callers turn -1 into rank - 1 beforehand. An empty shape has no
  // valid axis and stops here too, which protects shape[axis] below.
  CHECK(axis >= 0 && axis < rank(shape))
      << "addSoftmax: axis " << axis << " outside a shape of rank " << shape.size();
  // Both start at 1 so that an empty product is right: axis 0 leaves outer at 1, and the last axis
  // leaves inner at 1.
  uint32_t outer = 1, inner = 1;
  for (int i = 0; i < axis; ++i) outer *= static_cast<uint32_t>(shape[i]);
  for (int i = axis + 1; i < rank(shape); ++i) inner *= static_cast<uint32_t>(shape[i]);
  // One call can serve both cases only because the two builders have the same signature; if one of
  // them changes, this choice no longer compiles.
  auto* builder = log ? add_log_softmax_layer : add_softmax_layer;
  builder(getHandle(), shape.data(), rank(shape), input.c_str(), shape.data(), rank(shape),
          output.c_str(), static_cast<int>(inner), static_cast<int>(outer), shape[axis]);
}

void addExpandDim(const std::string& input, const std::string& output, const Shape& shape,
                  int axis, int count) {
  add_expand_ndims_layer(getHandle(), input.c_str(), shape.data(), rank(shape), nullptr, axis,
                         count, output.c_str());
}

void addSqueeze(const std::string& input, const std::string& output, const Shape& shape,
                const std::vector<int>& axes) {
  add_squeeze_layer(getHandle(), input.c_str(), shape.data(), rank(shape), axes.data(),
                    static_cast<int>(axes.size()), output.c_str());
}

// The two dimensions are passed unchanged, so negative values reach the builder as they are.
void addFlatten(const std::string& input, const std::string& output, const Shape& shape,
                int startDim, int endDim) {
  add_flatten_layer_v2(getHandle(), input.c_str(), shape.data(), rank(shape), output.c_str(),
                       startDim, endDim);
}

// Element counts are not compared here. Going from {2, 6} to {3, 4} keeps 12 elements; keeping
// that equality is up to the caller.
void addReshape(const std::string& input, const Shape& inputShape, const std::string& output,
                const Shape& newShape) {
  add_reshape_layer_v2(getHandle(), input.c_str(), inputShape.data(), rank(inputShape),
                       output.c_str(), newShape.data(), rank(newShape));
}

void addShapeRef(const std::string& input, const std::string& output, const Shape& shape) {
  add_shape_ref_layer(getHandle(), input.c_str(), shape.data(), rank(shape), output.c_str());
}

// shapeTensor is the name of a tensor, while `shape` holds the extents passed alongside the input.
// Mind the order: both names are strings, so swapping them would compile.
void addShapeAssign(const std::string& input, const std::string& shapeTensor,
                    const std::string& output, const Shape& shape) {
  add_shape_assign_layer(getHandle(), input.c_str(), shape.data(), rank(shape),
                         shapeTensor.c_str(), output.c_str());
}

// The target is given only by the name in shapeTensor; no target extents are passed as numbers,
// and `shape` goes with the input.
void addExpand(const std::string& input, const std::string& shapeTensor, const std::string& output,
               const Shape& shape) {
  add_expand_layer(getHandle(), input.c_str(), shape.data(), rank(shape), 0, nullptr, 0,
                   shapeTensor.c_str(), nullptr, 0, output.c_str());
}

// `order` comes without a length, so it must hold one entry per axis of `shape`: a rank 4 shape
// needs four, such as {0, 2, 3, 1}.
void addTranspose(const std::string& input, const std::string& output, const Shape& shape,
                  const int* order) {
  add_transpose_layer(getHandle(), input.c_str(), output.c_str(), shape.data(), order,
                      rank(shape));
}

void addTile(const std::string& input, const std::string& repeats, const std::string& output) {
  qy_add_tile_layer(getHandle(), input.c_str(), repeats.c_str(), output.c_str());
}

// Repeats along one axis only. For [a, b] and repeats 2, tile type 1 yields [a, a, b, b], where
// whole blocks would give [a, b, a, b].
void addRepeat1d(const std::string& input, const std::string& output, const Shape& shape, int type,
                 int repeats, int axis) {
  // The array has eight slots whatever the rank, and the builder receives rank(shape) next to it,
  // so this covers shapes of up to eight axes.
  int factors[8];
  // Axis 1 with repeats 3 gives {1, 3, 1, 1, 1, 1, 1, 1}. The axis must already be non-negative:
  // -1 matches no slot, and every factor would stay 1.
  for (int i = 0; i < 8; ++i) factors[i] = i == axis ? repeats : 1;
  // Tile type 1 repeats each element consecutively, which repeat-interleave
  // needs; type 0 would repeat whole blocks.
  add_tile_layer_v2(getHandle(), input.c_str(), shape.data(), rank(shape), 0, nullptr, 1, nullptr,
                    factors, output.c_str(), 1);
}

// Derives the output shape by adding up the inputs' extents on the axis: {2, 3, 4} and {2, 5, 4}
// on axis 1 give {2, 8, 4}.
void addConcat(const Names& names, const std::string& output, const Shapes& shapes, int axis) {
  // The empty case must be ruled out before shapes[0] is read. The counts must agree because the
  // builder receives a single count for the names, the shape pointers and the ranks.
  CHECK(!shapes.empty() && shapes.size() == names.size())
      << "addConcat: " << names.size() << " inputs with " << shapes.size() << " shapes";
  CHECK(axis >= 0 && axis < rank(shapes[0]))
      << "addConcat: axis " << axis << " outside a shape of rank " << shapes[0].size();
  // The extents off the axis come from the first input alone. The other inputs are expected to
  // match them and are not compared.
  Shape out = shapes[0];
  // Reset to zero because the loop visits the first shape as well; otherwise its extent would be
  // counted twice.
  out[axis] = 0;
  for (const Shape& s : shapes) {
    // Checked for each input, since a later shape may have a lower rank than the first and s[axis]
    // would read past its end.
    CHECK(axis < rank(s)) << "addConcat: axis " << axis << " outside a shape of rank " << s.size();
    out[axis] += s[axis];
  }
  // These are named locals so that the pointer arrays are still alive while the builder reads
  // them.
  const CNames cnames(names);
  const CShapes cshapes(shapes);
  add_concat_layer(getHandle(), static_cast<int>(names.size()), cshapes.ptrs.data(),
                   cshapes.dims.data(), cnames.data(), out.data(), rank(out), output.c_str(),
                   axis);
}

// The number of outputs and the number of sizes are passed separately and not compared. `sizes`
// must hold at least sizeCount entries.
void addSplit(const std::string& input, const Names& outputs, int axis, const int* sizes,
              int sizeCount) {
  const CNames cnames(outputs);
  qy_add_split_tf_layer(getHandle(), input.c_str(), cnames.data(),
                        static_cast<int>(outputs.size()), sizes, sizeCount, axis);
}

// For bounds known as numbers. begin, end and stride carry no length; rank(shape) is passed as
// their count, so each needs one entry per axis, even for axes that are not cut.
void addStridedSlice(const std::string& input, const std::string& output, const Shape& shape,
                     const int* begin, const int* end, const int* stride, int beginMask,
                     int endMask, int shrinkMask) {
  add_stride_slice_layer_v2(getHandle(), input.c_str(), shape.data(), rank(shape),
                            output.c_str(), begin, end, stride, rank(shape), beginMask, endMask,
                            shrinkMask, 0, 0);
}

// For bounds held in tensors that are passed by name. This builder takes shrinkMask last, after
// the two zeros, whereas the one above takes it before them. All are ints, so copying one argument
// list to the other would compile and shift the masks.
void addStridedSlice(const std::string& input, const std::string& output,
                     const std::string& beginTensor, const std::string& endTensor,
                     const std::string& strideTensor, int beginMask, int endMask, int shrinkMask) {
  qy_add_stride_slice_layer(getHandle(), input.c_str(), beginTensor.c_str(), endTensor.c_str(),
                            strideTensor.c_str(), output.c_str(), beginMask, endMask, 0, 0,
                            shrinkMask);
}

void addSlice(const std::string& input, const std::string& second, const std::string& third,
              const std::string& output) {
  qy_add_slice_layer(getHandle(), input.c_str(), second.c_str(), third.c_str(), output.c_str());
}

// `pads` holds two entries per padded axis and the builder wants the number of axes: 8 entries are
// passed as 4. An odd count would lose its last entry in the division.
void addPad(const std::string& input, const Shape& inputShape, const std::string& output,
            const Shape& outputShape, const std::vector<int>& pads, float value, int mode) {
  add_pad_layer(getHandle(), inputShape.data(), rank(inputShape), input.c_str(),
                outputShape.data(), rank(outputShape), value, output.c_str(), pads.data(),
                static_cast<int>(pads.size() / 2), mode);
}

// The amounts come from a tensor given by name. Here the builder takes mode before value, while in
// addPad value comes first and mode last.
void addRefPad(const std::string& input, const Shape& shape, const std::string& output,
               const std::string& padsTensor, float value, int mode) {
  add_ref_pad_layer(getHandle(), input.c_str(), shape.data(), rank(shape), padsTensor.c_str(),
                    mode, value, output.c_str());
}

// The output shape is the caller's to work out and is not checked against axis, size and step.
void addUnfold(const std::string& input, const Shape& inputShape, const std::string& output,
               const Shape& outputShape, int axis, int size, int step) {
  add_unfold_layer(getHandle(), inputShape.data(), rank(inputShape), input.c_str(),
                   outputShape.data(), rank(outputShape), output.c_str(), axis, size, step);
}

// Both shapes need at least four extents, and exactly four of each are announced to the builder.
// The output shape is passed along with the size tensor's name, so the caller has to supply both.
void addInterp(const std::string& input, const Shape& inputShape, const std::string& sizeTensor,
               const std::string& output, const Shape& outputShape, bool alignCorners, int mode) {
  add_interp_layer_v2(getHandle(), fixed(inputShape, 4, "addInterp"), 4, input.c_str(), 0,
                      fixed(outputShape, 4, "addInterp"), 4, sizeTensor.c_str(), output.c_str(),
                      0, 0, alignCorners ? 1 : 0, 0, mode);
}

// `blocks` is passed without a length, so the vector must hold as many entries as the builder
// reads. The third of the four trailing ints is 0 here.
void addDepth2Space(const std::string& input, const std::string& output,
                    const std::vector<int>& blocks) {
  qy_add_depth_to_space_v3(getHandle(), input.c_str(), output.c_str(), blocks.data(), 1, 1, 0, 1);
}

// Uses the same builder as addDepth2Space; the only difference is the 1 in the third trailing int,
// which selects the opposite direction.
void addSpace2Depth(const std::string& input, const std::string& output,
                    const std::vector<int>& blocks) {
  qy_add_depth_to_space_v3(getHandle(), input.c_str(), output.c_str(), blocks.data(), 1, 1, 1, 1);
}

void addTri(const std::string& input, const Shape& shape, int type, const std::string& output,
            bool upper, int diagonal) {
  add_triangularize_layer(getHandle(), shape.data(), rank(shape), type, input.c_str(),
                          output.c_str(), upper, diagonal);
}

// The output name comes first here and last in the builder. All four are strings, and step stands
// before end, so a call written as start, end, step would compile and swap the two.
void addArange(const std::string& output, const std::string& start, const std::string& step,
               const std::string& end) {
  add_shape_range_layer(getHandle(), start.c_str(), step.c_str(), end.c_str(), output.c_str());
}

// `value` is untyped, so it must point to an element of exactly the given type: a float for
// DTYPE_FP32, for instance.
void addConstFill(const std::string& shapeTensor, const std::string& output, const void* value,
                  DATA_TYPE_T type) {
  add_constant_fill_layer_v2(getHandle(), shapeTensor.c_str(), output.c_str(), value, type);
}

// The feature counts are read off the shapes. An input of {2, 128} with an output of {2, 10} gives
// 128 and 10; with transposed set, the output is laid out as {10, 2} and the 10 is taken from the
// front.
void addFc(const std::string& input, const Shape& inputShape, const std::string& output,
           const Shape& outputShape, const std::string& layerName, const float* weights,
           const float* bias, bool transposed) {
  // back() and front() on an empty vector are undefined, so this has to come before them.
  CHECK(!inputShape.empty() && !outputShape.empty()) << "addFc: empty shape of " << layerName;
  const int numInput = inputShape.back();
  const int numOutput = transposed ? outputShape.front() : outputShape.back();
  // A null bias is allowed and turns into a flag of 0; the weights have no such flag.
  add_fc_layer(getHandle(), inputShape.data(), rank(inputShape), input.c_str(),
               outputShape.data(), rank(outputShape), output.c_str(), layerName.c_str(), numInput,
               numOutput, weights, bias, bias != nullptr ? 1 : 0, transposed ? 1 : 0);
}

void addBatchMatmul(const std::string& a, const Shape& shapeA, const std::string& b,
                    const Shape& shapeB, const std::string& output) {
  add_batch_matmul_layer(getHandle(), a.c_str(), shapeA.data(), rank(shapeA), 0, nullptr,
                         b.c_str(), shapeB.data(), rank(shapeB), 0, nullptr, output.c_str());
}

// Only the ranks go to the builder, not the extents. The count is taken from the names, so
// `shapes` needs at least one entry per name.
void addEinsum(const Names& names, const Shapes& shapes, const std::string& output,
               const std::string& equation) {
  const CNames cnames(names);
  const CShapes cshapes(shapes);
  qy_add_einsum_layer(getHandle(), cnames.data(), cshapes.dims.data(),
                      static_cast<int>(names.size()), output.c_str(), equation.c_str());
}

// Takes only the mean and variance. A learned scale and bias have no place in this call and need a
// layer of their own, such as addScale.
void addBatchnorm(const std::string& input, const std::string& output,
                  const std::string& layerName, const Shape& shape, const float* mean,
                  const float* variance, float eps) {
  add_batchnorm_layer(getHandle(), shape.data(), rank(shape), input.c_str(), shape.data(),
                      rank(shape), output.c_str(), layerName.c_str(), mean, variance, 1.0f, eps,
                      0, 1);
}

void addScale(const std::string& input, const std::string& output, const std::string& layerName,
              const Shape& shape, const float* scale, const float* bias) {
  // The builder accepts a list of inputs, so the single input is wrapped in arrays of length one.
  const int* shapes[1] = {shape.data()};
  const int dims[1] = {rank(shape)};
  const char* names[1] = {input.c_str()};
  add_scale_layer(getHandle(), 1, shapes, dims, names, shape.data(), rank(shape), output.c_str(),
                  layerName.c_str(), scale, bias, 1, 1, bias != nullptr ? 1 : 0);
}

// Axis 1 is taken as the channels: for {2, 64, 7, 7} the count passed is 64.
void addBias(const std::string& input, const std::string& output, const std::string& layerName,
             const Shape& shape, const float* bias) {
  // Guards the read of shape[1] below, which a shape of rank 0 or 1 does not have.
  CHECK(shape.size() >= 2) << "addBias: shape of rank " << shape.size() << " has no channels";
  add_biasadd_layer(getHandle(), shape.data(), rank(shape), input.c_str(), shape.data(),
                    rank(shape), output.c_str(), layerName.c_str(), shape[1], bias, false);
}

// `slopes` has no length, so it must match the flag: a single value when the slope is shared, one
// per channel otherwise.
void addPrelu(const std::string& input, const std::string& output, const std::string& layerName,
              const Shape& shape, bool channelShared, const float* slopes) {
  add_prelu_layer(getHandle(), shape.data(), rank(shape), input.c_str(), shape.data(), rank(shape),
                  output.c_str(), layerName.c_str(), channelShared ? 1 : 0, slopes);
}

// scale and bias are handed over as they are, with no flag to say whether they are present, unlike
// addScale and addFc, which derive one from the bias pointer.
void addGroupNorm(const std::string& input, const std::string& output,
                  const std::string& layerName, const Shape& shape, int groups, float eps,
                  const float* scale, const float* bias) {
  add_group_norm_layer(getHandle(), shape.data(), rank(shape), input.c_str(), shape.data(),
                       rank(shape), output.c_str(), layerName.c_str(), scale, bias, groups, eps);
}

// All four shapes must have at least three extents, including those of the initial and final
// state. batchFirst is only passed on: no shape is reordered here, so the caller gives them in the
// layout that goes with the flag.
void addGru(const std::string& input, const Shape& inputShape, const std::string& hx,
            const Shape& hxShape, const std::string& output, const Shape& outputShape,
            const std::string& hy, const Shape& hyShape, const float* weights, const float* bias,
            bool bidirectional, bool batchFirst, int layers, const std::string& layerName) {
  add_gru_layer(getHandle(), fixed(inputShape, 3, "addGru"), 3, input.c_str(),
                fixed(hxShape, 3, "addGru"), 3, hx.c_str(), fixed(outputShape, 3, "addGru"), 3,
                output.c_str(), fixed(hyShape, 3, "addGru"), 3, hy.c_str(), weights, bias,
                bidirectional, batchFirst, layers, layerName.c_str());
}

// Follows the pattern of addGru with a second state: c0 and cy sit next to h0 and hy, each
// followed by its own shape. Six shapes are held to three extents before the builder runs.
void addLstm(const std::string& input, const Shape& inputShape, const std::string& h0,
             const Shape& h0Shape, const std::string& c0, const Shape& c0Shape,
             const std::string& output, const Shape& outputShape, const std::string& hy,
             const Shape& hyShape, const std::string& cy, const Shape& cyShape,
             const float* weights, const float* bias, bool bidirectional, bool batchFirst,
             int layers, const std::string& layerName) {
  add_pytorch_lstm_layer(
      getHandle(), fixed(inputShape, 3, "addLstm"), 3, input.c_str(), fixed(h0Shape, 3, "addLstm"),
      3, h0.c_str(), fixed(c0Shape, 3, "addLstm"), 3, c0.c_str(), fixed(outputShape, 3, "addLstm"),
      3, output.c_str(), fixed(hyShape, 3, "addLstm"), 3, hy.c_str(),
      fixed(cyShape, 3, "addLstm"), 3, cy.c_str(), weights, bias, bidirectional, batchFirst,
      layers, layerName.c_str());
}

namespace {

using Conv2dBuilder = void (*)(void*, const int*, int, const char*, const int*, int, const char*,
                               const char*, const float*, const float*, int, int, int, int, int,
                               int, int, int, int, int, int, int);
using Conv3dBuilder = void (*)(void*, const int*, int, const char*, const int*, int, const char*,
                               const char*, const float*, const float*, int, int, int, int, int,
                               int, int, int, int, int, int, int, int, int, int, int, int);

// Shared by the 2-D convolution and deconvolution. It moves groups behind the kernel and doubles
// each padding, so padH 1 and padW 2 become 1, 1, 2, 2; padding that differs between the two sides
// of an axis cannot be expressed. `helper` only names the public function in the message of a
// failed shape check.
void conv2d(Conv2dBuilder builder, const char* helper, const std::string& input,
            const Shape& inputShape, const std::string& output, const Shape& outputShape,
            const std::string& layerName, int groups, int kh, int kw, int padH, int padW,
            int strideH, int strideW, int dilationH, int dilationW, const float* weights,
            const float* bias) {
  builder(getHandle(), fixed(inputShape, 4, helper), 4, input.c_str(),
          fixed(outputShape, 4, helper), 4, output.c_str(), layerName.c_str(), weights, bias, kh,
          kw, groups, padH, padH, padW, padW, strideH, strideW, dilationH, dilationW,
          bias != nullptr ? 1 : 0);
}

// The 3-D counterpart, with the extra axis in front: kernel, padding, stride and dilation each run
// t, h, w. The long run of ints has no type to tell them apart, so keep this order in step with
// the builder's when editing.
void conv3d(Conv3dBuilder builder, const char* helper, const std::string& input,
            const Shape& inputShape, const std::string& output, const Shape& outputShape,
            const std::string& layerName, int groups, int kt, int kh, int kw, int padT, int padH,
            int padW, int strideT, int strideH, int strideW, int dilationT, int dilationH,
            int dilationW, const float* weights, const float* bias) {
  builder(getHandle(), fixed(inputShape, 5, helper), 5, input.c_str(),
          fixed(outputShape, 5, helper), 5, output.c_str(), layerName.c_str(), weights, bias, kt,
          kh, kw, groups, padT, padT, padH, padH, padW, padW, strideT, strideH, strideW,
          dilationT, dilationH, dilationW, bias != nullptr ? 1 : 0);
}

}  // namespace

// The overloads are told apart by their arguments: this one takes nine ints, the 3-D one thirteen,
// and the one with weights in a tensor takes a second name and shape before the output.
void addConv(const std::string& input, const Shape& inputShape, const std::string& output,
             const Shape& outputShape, const std::string& layerName, int groups, int kh, int kw,
             int padH, int padW, int strideH, int strideW, int dilationH, int dilationW,
             const float* weights, const float* bias) {
  conv2d(add_conv_layer, "addConv", input, inputShape, output, outputShape, layerName, groups, kh,
         kw, padH, padW, strideH, strideW, dilationH, dilationW, weights, bias);
}

// The output shape is passed as the caller gives it and is not derived from stride and padding.
void addDeconv(const std::string& input, const Shape& inputShape, const std::string& output,
               const Shape& outputShape, const std::string& layerName, int groups, int kh, int kw,
               int padH, int padW, int strideH, int strideW, int dilationH, int dilationW,
               const float* weights, const float* bias) {
  conv2d(add_deconv_layer, "addDeconv", input, inputShape, output, outputShape, layerName, groups,
         kh, kw, padH, padW, strideH, strideW, dilationH, dilationW, weights, bias);
}

// Reports errors under the same name as the 2-D overload; the count in the message, 5 instead of
// 4, shows which one was called.
void addConv(const std::string& input, const Shape& inputShape, const std::string& output,
             const Shape& outputShape, const std::string& layerName, int groups, int kt, int kh,
             int kw, int padT, int padH, int padW, int strideT, int strideH, int strideW,
             int dilationT, int dilationH, int dilationW, const float* weights,
             const float* bias) {
  conv3d(add_conv3d_layer, "addConv", input, inputShape, output, outputShape, layerName, groups,
         kt, kh, kw, padT, padH, padW, strideT, strideH, strideW, dilationT, dilationH, dilationW,
         weights, bias);
}

void addDeconv(const std::string& input, const Shape& inputShape, const std::string& output,
               const Shape& outputShape, const std::string& layerName, int groups, int kt, int kh,
               int kw, int padT, int padH, int padW, int strideT, int strideH, int strideW,
               int dilationT, int dilationH, int dilationW, const float* weights,
               const float* bias) {
  conv3d(add_deconv3d_layer, "addDeconv", input, inputShape, output, outputShape, layerName,
         groups, kt, kh, kw, padT, padH, padW, strideT, strideH, strideW, dilationT, dilationH,
         dilationW, weights, bias);
}

// For weights that are a tensor of the graph rather than a host array. There are no kernel
// arguments: the builder is given the whole weight shape instead. The bias is still a host array,
// and null means none.
void addConv(const std::string& input, const Shape& inputShape, const std::string& weightName,
             const Shape& weightShape, const std::string& output, const Shape& outputShape,
             const std::string& layerName, int groups, int padH, int padW, int strideH,
             int strideW, int dilationH, int dilationW, const float* bias) {
  add_conv_weight_layer(getHandle(), fixed(inputShape, 4, "addConv"), 4, input.c_str(),
                        fixed(outputShape, 4, "addConv"), 4, output.c_str(), layerName.c_str(),
                        fixed(weightShape, 4, "addConv"), 4, weightName.c_str(), bias, groups,
                        padH, padH, padW, padW, strideH, strideW, dilationH, dilationW,
                        bias != nullptr ? 1 : 0);
}

void addDeformConv(const std::string& input, const Shape& inputShape,
                   const std::string& weightName, const Shape& weightShape,
                   const std::string& offset, const Shape& offsetShape, const std::string& mask,
                   const Shape& maskShape, const std::string& output, const Shape& outputShape,
                   const std::string& layerName, bool useMask, int offsetGroups,
                   int weightGroups, int padH, int padW, int strideH, int strideW, int dilationH,
                   int dilationW, const float* weights, const float* bias, int trailing) {
  const char* h = "addDeformConv";
  // The kernel size is read from the last two weight extents, so {64, 32, 3, 5} gives a height of
  // 3 and a width of 5. The rank check has to precede those reads of ws[2] and ws[3].
  const int* ws = fixed(weightShape, 4, h);
  // The mask's shape is checked whether or not useMask is set, so a caller without a mask still
  // has to pass four extents. Note also that weightGroups goes before offsetGroups here, the
  // reverse of this function's own parameters.
  add_deform_conv_layer(getHandle(), fixed(inputShape, 4, h), 4, input.c_str(),
                        fixed(offsetShape, 4, h), 4, offset.c_str(), fixed(maskShape, 4, h), 4,
                        mask.c_str(), fixed(outputShape, 4, h), 4, output.c_str(),
                        layerName.c_str(), weights, bias, useMask ? 1 : 0, ws[2], ws[3],
                        weightGroups, offsetGroups, padH, padH, padW, padW, strideH, strideW,
                        dilationH, dilationW, bias != nullptr ? 1 : 0, trailing);
}

void addPool(const std::string& input, const Shape& inputShape, const std::string& output,
             const Shape& outputShape, const std::string& layerName, int kh, int kw, int padH,
             int padW, int strideH, int strideW, bool average, int averageMode, bool global,
             int ceilMode) {
  // The builder takes lists of outputs, hence the arrays of length one for shape, rank and name.
  // The paddings are doubled below, as in conv2d.
  const int* outShapes[1] = {fixed(outputShape, 4, "addPool")};
  const int outDims[1] = {4};
  const char* outNames[1] = {output.c_str()};
  add_pooling_layer(getHandle(), fixed(inputShape, 4, "addPool"), 4, input.c_str(), 1, outShapes,
                    outDims, outNames, kh, kw, padH, padH, padW, padW, strideH, strideW,
                    average ? 1 : 0, averageMode, global ? 1 : 0, ceilMode,
                    layerName.c_str(), nullptr);
}

void addPool(const std::string& input, const Shape& inputShape, const std::string& output,
             const Shape& outputShape, const std::string& layerName, int kt, int kh, int kw,
             int padT, int padH, int padW, int strideT, int strideH, int strideW, bool average,
             int averageMode, bool global, int ceilMode) {
  // Same wrapping as in the 2-D overload, with five extents and the t values in front of h and w.
  const int* outShapes[1] = {fixed(outputShape, 5, "addPool")};
  const int outDims[1] = {5};
  const char* outNames[1] = {output.c_str()};
  add_pooling3d_layer(getHandle(), fixed(inputShape, 5, "addPool"), 5, input.c_str(), 1,
                      outShapes, outDims, outNames, kt, kh, kw, padT, padT, padH, padH, padW,
                      padW, strideT, strideH, strideW, average ? 1 : 0, averageMode,
                      global ? 1 : 0, ceilMode, layerName.c_str(), nullptr);
}

// `data` comes without a size, so it must hold as many elements of `type` as the extents multiply
// to: {2, 3} in FP32 needs 24 bytes.
void addConst(const std::string& name, const Shape& shape, DATA_TYPE_T type, const void* data) {
  qy_add_const_tensor(getHandle(), name.c_str(), shape.data(), rank(shape), type, data);
}

// Passes a layer described by an operator number and an opaque parameter block, which is not
// interpreted here, so its layout must be the one that belongs to opType.
void addCpu(const Names& inputNames, const Shapes& inputShapes, const Types& inputTypes,
            const Names& outputNames, const Shapes& outputShapes, const Types& outputTypes,
            int opType, const void* param, unsigned long paramSize) {
  // One count per side goes to the builder and is used for names, shapes, ranks and types alike.
  // With two names and one shape it would read past the shorter arrays.
  CHECK(inputShapes.size() == inputNames.size() && inputTypes.size() == inputNames.size() &&
        outputShapes.size() == outputNames.size() && outputTypes.size() == outputNames.size())
      << "addCpu: names, shapes and types of different counts";
  // The builder takes the block size as int.
  CHECK(paramSize <= static_cast<unsigned long>(INT_MAX))
      << "addCpu: parameter block of " << paramSize << " bytes";
  // The temporary arrays are named locals so that they all last until the builder call below has
  // returned.
  const CNames ins(inputNames), outs(outputNames);
  const CShapes inShapes(inputShapes), outShapes(outputShapes);
  const std::vector<int> inTypes = int_types(inputTypes), outTypes = int_types(outputTypes);
  add_cpu_layer_v2(getHandle(), static_cast<int>(inputNames.size()), ins.data(),
                   inShapes.ptrs.data(), inShapes.dims.data(), inTypes.data(),
                   static_cast<int>(outputNames.size()), outs.data(), outShapes.ptrs.data(),
                   outShapes.dims.data(), outTypes.data(), opType, param,
                   static_cast<int>(paramSize));
}

// The names are passed in the caller's order, without shapes or types.
void addMerge(const Names& names, const std::string& output) {
  const CNames cnames(names);
  qy_add_merge_layer(getHandle(), static_cast<int>(names.size()), cnames.data(), output.c_str());
}

// Entry 0 is the tensor selected from and entry 1 the index. The builder takes the output between
// the two, and all three descriptors have the same type, so a wrong order would compile.
void addIndexSelect(const Names& names, const Shapes& shapes, const Types& types,
                    const std::string& output, const Shape& outputShape, DATA_TYPE_T outputType,
                    int axis) {
  check_pair(names, shapes, types, "addIndexSelect");
  add_index_select_layer_unified(getHandle(), axis, info(names[0], shapes[0], types[0]),
                                 info(output, outputShape, outputType),
                                 info(names[1], shapes[1], types[1]));
}

void addMaskedSelect(const Names& names, const Shapes& shapes, const Types& types,
                     bool firstIsCoeff, bool secondIsCoeff, const std::string& output,
                     const Shape& outputShape, DATA_TYPE_T outputType) {
  check_pair(names, shapes, types, "addMaskedSelect");
  // Named variables are needed because this builder takes the descriptors by address, while
  // addIndexSelect can pass temporaries by value.
  qycompiler::DataInfo in = info(names[0], shapes[0], types[0], firstIsCoeff);
  qycompiler::DataInfo mask = info(names[1], shapes[1], types[1], secondIsCoeff);
  qycompiler::DataInfo out = info(output, outputShape, outputType);
  add_masked_select_layer_unified(getHandle(), &in, &mask, &out, false);
}

// As in addIndexSelect, the output descriptor stands between the two inputs, so entry 1 of the
// lists comes last.
void addNMS(const Names& names, const Shapes& shapes, const Types& types,
            const std::string& output, const Shape& outputShape, DATA_TYPE_T outputType,
            float iouThreshold) {
  check_pair(names, shapes, types, "addNMS");
  add_nms_layer_unified(getHandle(), true, iouThreshold, info(names[0], shapes[0], types[0]),
                        info(output, outputShape, outputType), info(names[1], shapes[1], types[1]));
}

}  // namespace qy
