// Reshape, transpose, concat, split, slice, crop and pad builders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend_test_util.h"
#include "binary_op_codes.h"
#include "builders_fixture.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::names_of;
using qytest::shape_of;

using DataMoveBuilders = qytest::BuilderTest;

// The spec {0, -1, 5} must reach the layer parameter unresolved for a runtime input: neither the 0
// nor the -1 may be replaced by a number while the graph is being built. Both entry points have to
// record the same layer, so one loop checks both outputs.
TEST_F(DataMoveBuilders, ReshapeKeepsTheRequestedShapeOrFoldsAConstant) {
  const int in[4] = {2, 3, 4, 5};
  const int spec[3] = {0, -1, 5};
  // One element, although the call passes 3 as the dimension count: a builder that took the shape
  // from this array would read past its end, and the 99 would show up in the stored shape.
  const int ignored[1] = {99};
  add_reshape_layer(handle_, in, 4, "x", ignored, 3, "y", spec);
  add_flatten_layer(handle_, in, 4, "x", ignored, 3, "z", spec);
  for (const char* out : {"y", "z"}) {
    GraphNode* layer = producer(out);
    ASSERT_NE(layer, nullptr) << out;
    EXPECT_EQ(layer->get_type(), QYNET_RESHAPE);
    const reshape_layer_param& r = layer->get_param().layer_param_u.reshape_param;
    EXPECT_EQ(r.new_shape_size, 3);
    EXPECT_EQ(std::vector<int>(r.new_shape, r.new_shape + 3), (std::vector<int>{0, -1, 5}));
    EXPECT_EQ(r.reserved, -1);
    EXPECT_EQ(tensor(out)->get_param().dims, -1);  // left to shape inference
  }
  // A constant input is reshaped now: no RESHAPE layer reads it.
  const int cshape[2] = {2, 6};
  const float values[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  ASSERT_FALSE(add_coeff_layer(handle_, "c", cshape, values, 2));
  // The fold has to resolve the -1 itself, because no later inference runs on a constant: 12
  // elements / (3 * 2) = 2, hence the shape {3, 2, 2} below.
  const int cspec[3] = {3, -1, 2};
  add_reshape_layer_v2(handle_, "c", cshape, 2, "c3", cspec, 3);
  GraphNode* folded = producer("c3");
  ASSERT_NE(folded, nullptr);
  EXPECT_EQ(folded->get_type(), QYNET_COEFF_LAYER);
  // With no input tensors, the folded result stands alone and does not depend on "c" staying in
  // the graph.
  EXPECT_TRUE(folded->get_input_tensors().empty());
  EXPECT_EQ(shape_of(tensor("c3")), (std::vector<int>{3, 2, 2}));
  EXPECT_EQ(tensor("c3")->get_type(), tensor("c")->get_type());
  // Reshaping leaves the element order alone, so the twelve values must come back in the same
  // sequence.
  EXPECT_EQ(data_of<float>(tensor("c3")), std::vector<float>(values, values + 12));
  // The two counted are the layers of "y" and "z" above; a third would mean that the constant was
  // reshaped at run time.
  EXPECT_EQ(layer_count(QYNET_RESHAPE), 2);
}

// Flatten is recorded as a reshape spec: dimensions before begin become 0 (keep the input's
// dimension), the range [begin, end) becomes a single -1, and dimensions from end on are written
// out.
TEST_F(DataMoveBuilders, FlattenMergesBeginToEndExclusive) {
  const int in[4] = {2, 3, 4, 5};
  struct Case {
    int begin, end;
    std::vector<int> spec;
  };
  // For {2, 2} nothing is merged, so -1 resolves to 120 / (2 * 3 * 4 * 5) = 1. The trailing 4 and
  // 5 are literal because the inserted dimension moves them one place on, where a 0 would refer to
  // a different input dimension.
  const Case cases[] = {
      {1, 4, {0, -1}},
      {2, 2, {0, 0, -1, 4, 5}},  // begin = end: a new dimension of 1
      {0, 4, {-1}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = "f" + std::to_string(n++);
    add_flatten_layer_v2(handle_, "x", in, 4, out.c_str(), c.begin, c.end);
    const reshape_layer_param& r = producer(out)->get_param().layer_param_u.reshape_param;
    EXPECT_EQ(std::vector<int>(r.new_shape, r.new_shape + r.new_shape_size), c.spec) << out;
  }
  // The death checks run the call in a child process, so the graph under test is not changed by
  // them. Here begin 3 lies after end 2; the pattern covers both the failed condition and the
  // message line with the actual values.
  EXPECT_EXIT(add_flatten_layer_v2(handle_, "x", in, 4, "bad", 3, 2),
              ::testing::ExitedWithCode(255),
              "begin_dim >= 0 && begin_dim <= end_dim && end_dim <= input_dim.*\n.*"
              "ASSERT info: 0 <= begin_dim:3 <= end_dim:2 <= input_dim:4");
  // Eight dims flattened with begin = end would need nine entries.
  const int in8[8] = {1, 1, 1, 1, 1, 1, 1, 2};
  // The empty range at 0 keeps all eight dimensions and adds one, which is more than the eight
  // entries a shape can hold, so it has to be refused before the spec is stored.
  EXPECT_EXIT(add_flatten_layer_v2(handle_, "x8", in8, 8, "bad", 0, 0),
              ::testing::ExitedWithCode(255), "new shape has 9 entries, expected 0 to 8");
}

TEST_F(DataMoveBuilders, SqueezeExpandAndTransposeRecords) {
  const int in[4] = {1, 3, 1, 5};
  // The -2 is checked in its negative form below: the builder records axes as given and does not
  // turn them into 0-based positions.
  const int axes[2] = {0, -2};
  add_squeeze_layer(handle_, "x", in, 4, axes, 2, "sq");
  const squeeze_dim_layer_param& sq = producer("sq")->get_param().layer_param_u.squeeze_dim_param;
  EXPECT_EQ(sq.axis_num, 2);
  EXPECT_EQ(sq.axis_list[1], -2);

  add_expand_dims_layer(handle_, "x", in, 4, -1, "ex");
  const expand_dim_layer_param& ex = producer("ex")->get_param().layer_param_u.expand_dim_param;
  EXPECT_EQ(ex.axis, -1);
  // The single-dimension call goes into the same parameter as the general one, with a count of 1.
  EXPECT_EQ(ex.ndims, 1);
  // With data the output is a constant; the input name is not read.
  const int cin[2] = {2, 3};
  const float values[6] = {1, 2, 3, 4, 5, 6};
  // Two dimensions of 1 are inserted at axis 1, turning {2, 3} into {2, 1, 1, 3}. The six values
  // are unaffected, so the result can be a constant straight away.
  add_expand_ndims_layer(handle_, "unused", cin, 2, values, 1, 2, "exc");
  EXPECT_EQ(producer("exc")->get_type(), QYNET_COEFF_LAYER);
  EXPECT_EQ(shape_of(tensor("exc")), (std::vector<int>{2, 1, 1, 3}));
  EXPECT_EQ(tensor("unused"), nullptr);

  const int order[4] = {0, 2, 3, 1};
  const int ignored[4] = {};
  add_permute_layer(handle_, in, 4, "x", ignored, 4, "perm", order);
  GraphNode* perm = producer("perm");
  EXPECT_EQ(perm->get_type(), QYNET_TRANSPOSE);  // the old interface of TRANSPOSE
  const transpose_layer_param& tp = perm->get_param().layer_param_u.transpose_param;
  // All eight slots are compared, not just the four in use, so the tail must be zero rather than
  // left uninitialised.
  EXPECT_EQ(std::vector<int>(tp.order, tp.order + 8), (std::vector<int>{0, 2, 3, 1, 0, 0, 0, 0}));
  // When the order is given by name, it becomes a second input tensor, read after the data.
  add_transpose_layer_v2(handle_, "x", in, 4, 0, "tr", "ord", nullptr);
  EXPECT_EQ(names_of(producer("tr")->get_input_tensors()), (std::vector<std::string>{"x", "ord"}));
  // This interface records PERMUTE rather than TRANSPOSE and takes the output shape from the
  // caller. Output dimension i is input dimension order[i]: {1, 3, 4, 5} with {0, 2, 3, 1} gives
  // {1, 4, 5, 3}.
  qycompiler_net_inf_permute({1, 3, 4, 5}, {1, 4, 5, 3}, "x", "p", order, net_, DTYPE_FP32);
  EXPECT_EQ(producer("p")->get_type(), QYNET_PERMUTE);
  EXPECT_EQ(producer("p")->get_param().layer_param_u.permute_param.permute_order[3], 1);
  EXPECT_EQ(shape_of(tensor("p")), (std::vector<int>{1, 4, 5, 3}));

  // With neither a tensor name nor data there is no order to record, so the call must stop instead
  // of building a layer.
  EXPECT_EXIT(add_transpose_layer_v2(handle_, "x", in, 4, 0, "bad", nullptr, nullptr),
              ::testing::ExitedWithCode(255),
              "order_name != nullptr \\|\\| order_data != nullptr.*\n.*"
              "ASSERT info: order_name:\\(null\\) or order_data shouldn't be null");
  // One more than the eight entries accepted as a list of axes.
  const int nine_axes[9] = {};
  EXPECT_EXIT(add_squeeze_layer(handle_, "x", in, 4, nine_axes, 9, "bad"),
              ::testing::ExitedWithCode(255), "axis list has 9 entries");
}

TEST_F(DataMoveBuilders, ReorgSplitAndMergeCounts) {
  // Stride 2 halves 26 x 26 to 13 x 13 and multiplies the channels by 2 * 2, from 64 to 256; the
  // element count is the same on both sides.
  const int in[4] = {1, 64, 26, 26}, out[4] = {1, 256, 13, 13};
  add_reorg_layer(handle_, in, 4, "x", out, 4, "r", 2, 0);
  const reorg_layer_param& r = producer("r")->get_param().layer_param_u.reorg_param;
  EXPECT_EQ(r.stride, 2);
  EXPECT_EQ(r.reverse, 0);
  EXPECT_EQ(r.out_split_c, 4);
  EXPECT_EQ(r.out_merge_c, 2);  // lcm(26, 4) / 26
  EXPECT_EQ(tensor("r")->get_param().dims, -1);
  // The reverse direction goes from 256 channels back to 64 and needs no splitting or merging, so
  // both counts fall back to 1.
  add_reorg_layer(handle_, out, 4, "r", in, 4, "back", 2, 1);
  const reorg_layer_param& b = producer("back")->get_param().layer_param_u.reorg_param;
  EXPECT_EQ(b.reverse, 1);
  EXPECT_EQ(b.out_split_c, 1);
  EXPECT_EQ(b.out_merge_c, 1);
  // The merge count is divided by the height, so a height of 0 has to be rejected before the
  // division.
  const int flat[4] = {1, 64, 0, 26};
  EXPECT_EXIT(add_reorg_layer(handle_, flat, 4, "x", out, 4, "bad", 2, 0),
              ::testing::ExitedWithCode(255), "height 0");
}

TEST_F(DataMoveBuilders, ConcatRescalesOnlyInputsWhoseScaleIsNotAShift) {
  const std::vector<int> s = {1, 2, 4, 4};
  struct Case {
    const char* out;
    std::vector<int> rshifts, scales;
    std::vector<DATA_TYPE_T> dtypes;
    std::vector<std::string> inputs;
  };
  // An input's factor is scale / 2^rshift. In c0, b has 2 / 2 = 1 and is read directly; in c1 it
  // has 3 / 2 and needs its own layer. In c2 both factors are 1, but a is unsigned while the
  // output is signed, so a is the one converted.
  const Case cases[] = {
      {"c0", {0, 1}, {1, 2}, {DTYPE_INT8, DTYPE_INT8}, {"a", "b"}},
      {"c1", {0, 1}, {1, 3}, {DTYPE_INT8, DTYPE_INT8}, {"a", "b_concat_scale"}},
      {"c2", {0, 0}, {1, 1}, {DTYPE_UINT8, DTYPE_INT8}, {"a_concat_scale", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // The cases share one graph and layers pile up, so each case compares the growth in MULSHIFT
    // layers, not the total.
    const int before = layer_count(QYNET_MULSHIFT);
    qycompiler_net_inf_concat({s, s}, {1, 4, 4, 4}, {"a", "b"}, c.out, 1, net_, c.dtypes,
                              DTYPE_INT8, c.rshifts, c.scales);
    GraphNode* cat = producer(c.out);
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(names_of(cat->get_input_tensors()), c.inputs);
    // The expected number of new layers is derived from the input names, so a MULSHIFT that the
    // concat does not read would also fail the case.
    int rescaled = 0;
    for (const std::string& in : c.inputs)
      rescaled += in.find("_concat_scale") != std::string::npos;
    EXPECT_EQ(layer_count(QYNET_MULSHIFT) - before, rescaled);
  }
  // This layer comes from case c1: multiply by 3, then shift right by 1.
  const layer_param& ms = producer("b_concat_scale")->get_param();
  EXPECT_EQ(ms.layer_type, QYNET_MULSHIFT);
  EXPECT_EQ(ms.mul_val, 3);
  EXPECT_EQ(ms.rshift_num, 1);
  // The inserted tensor carries the type of the concat output, not the DTYPE_UINT8 of its source.
  EXPECT_EQ(tensor("a_concat_scale")->get_data_type(), DTYPE_INT8);
  // Per-input lists shorter than the inputs would be read past their end.
  EXPECT_EXIT(qycompiler_net_inf_concat({s, s}, {1, 4, 4, 4}, {"a", "b"}, "bad", 1, net_,
                                        {DTYPE_INT8}, DTYPE_INT8, {0, 1}, {1, 2}),
              ::testing::ExitedWithCode(255), "1 input data types for 2 inputs");
}

TEST_F(DataMoveBuilders, SplitCopiesTheInputOrItsConstant) {
  const int in[4] = {1, 2, 3, 3};
  // Both outputs have the full input shape: this split hands out copies and does not divide any
  // dimension.
  const int* shapes[2] = {in, in};
  const int dims[2] = {4, 4};
  const char* outs[2] = {"s0", "s1"};
  add_split_layer(handle_, in, 4, "x", 2, shapes, dims, outs);
  EXPECT_EQ(layer_count(QYNET_IDENTITY), 2);
  for (const char* out : outs) EXPECT_EQ(producer(out)->get_type(), QYNET_IDENTITY);
  // "x" was not declared by this test; the split registers it from the shape passed in, as a
  // runtime tensor.
  EXPECT_EQ(shape_of(tensor("x")), (std::vector<int>{1, 2, 3, 3}));
  EXPECT_EQ(tensor("x")->get_type(), QYNET_NEURON);

  const int cshape[2] = {2, 2};
  const float values[4] = {1, 2, 3, 4};
  ASSERT_FALSE(add_coeff_layer(handle_, "k", cshape, values, 2));
  const int* cshapes[2] = {cshape, cshape};
  const int cdims[2] = {2, 2};
  const char* couts[2] = {"k0", "k1"};
  add_split_layer(handle_, cshape, 2, "k", 2, cshapes, cdims, couts);
  // Each output of a constant gets a coefficient layer with its own four values, so neither needs
  // an IDENTITY.
  for (const char* out : couts) {
    EXPECT_EQ(producer(out)->get_type(), QYNET_COEFF_LAYER) << out;
    EXPECT_EQ(data_of<float>(tensor(out)), (std::vector<float>{1, 2, 3, 4})) << out;
  }
  // Still the two from "x"; the constant split has added none.
  EXPECT_EQ(layer_count(QYNET_IDENTITY), 2);
  // A shape larger than the constant's data would be copied from past its end.
  const int big[2] = {4, 4};
  const char* bout[1] = {"kb"};
  const int* bshapes[1] = {big};
  EXPECT_EXIT(add_split_layer(handle_, big, 2, "k", 1, bshapes, cdims, bout),
              ::testing::ExitedWithCode(255), "shape of 16 elements exceeds its data");
}

TEST_F(DataMoveBuilders, TfSplitStoresEvenSplitsByCount) {
  const int in[4] = {1, 9, 2, 2}, part[4] = {1, 3, 2, 2};
  // Eight entries, so that the same arrays serve the three-output cases and the rejected
  // eight-output call.
  const int* shapes[8] = {part, part, part, part, part, part, part, part};
  const int dims[8] = {4, 4, 4, 4, 4, 4, 4, 4};
  struct Case {
    const char* prefix;
    std::vector<int> sizes;
    int split_num;
    std::vector<int> stored;
  };
  // Equal sizes collapse to one stored entry with split_num 1, although the layer has three
  // outputs. A reader of the parameter must therefore take the output count from the layer's
  // tensors, not from split_num. Unequal sizes are stored one by one.
  const Case cases[] = {
      {"even", {3, 3, 3}, 1, {3}},
      {"uneven", {3, 3, 2}, 3, {3, 3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    std::vector<std::string> names;
    std::vector<const char*> outs;
    for (size_t i = 0; i < c.sizes.size(); ++i) names.push_back(c.prefix + std::to_string(i));
    // The pointers are taken in a second loop, once names is complete: growing the vector can move
    // its strings and leave earlier c_str() results dangling.
    for (const std::string& n : names) outs.push_back(n.c_str());
    add_tf_split_layer(handle_, in, 4, "x", static_cast<int>(outs.size()), shapes, dims,
                       outs.data(), 4, 1, c.sizes.data(), static_cast<int>(c.sizes.size()));
    GraphNode* layer = producer(names[0]);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->get_type(), QYNET_SPLIT_TF);
    // One layer produces all the outputs, in the order given, unlike add_split_layer, which makes
    // a layer for each.
    EXPECT_EQ(names_of(layer->get_output_tensors()), names);
    const split_tf_layer_param_t& r = layer->get_param().layer_param_u.split_tf_layer_param;
    EXPECT_EQ(r.shape_dim, 4);
    EXPECT_EQ(r.axis, 1);
    EXPECT_EQ(r.split_num, c.split_num);
    EXPECT_EQ(std::vector<int>(r.split_size, r.split_size + c.stored.size()), c.stored);
  }
  // One output: only an IDENTITY, whatever the sizes say.
  const int bogus[2] = {-5, 100};
  const char* one[1] = {"only"};
  add_tf_split_layer(handle_, in, 4, "x", 1, shapes, dims, one, 4, 1, bogus, 2);
  EXPECT_EQ(producer("only")->get_type(), QYNET_IDENTITY);
  const int eight[8] = {1, 1, 1, 1, 1, 1, 1, 2};
  const char* eight_outs[8] = {"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7"};
  // The comparison is strict: eight outputs are already refused, and seven is the largest count
  // that passes.
  EXPECT_EXIT(add_tf_split_layer(handle_, in, 4, "x", 8, shapes, dims, eight_outs, 4, 1, eight, 8),
              ::testing::ExitedWithCode(255),
              "split_num<MAX_SPLIT_OUTPUT_NUM.*\n.*ASSERT info: split_num=8 must not be greater "
              "than max_output_num=8");
}

TEST_F(DataMoveBuilders, SliceLikeAndStridedSliceRecords) {
  const int a[4] = {1, 8, 6, 6}, b[4] = {1, 4, 3, 6}, out[4] = {1, 4, 3, 6};
  const int* shapes[2] = {a, b};
  const int dims[2] = {4, 4};
  const char* names[2] = {"a", "ref"};
  // Axis -2 of four dimensions is dimension 2. Together the axes cut 8 to 4 and 6 to 3, as in the
  // reference shape, and leave the last dimension at 6.
  const int axes[2] = {1, -2};
  add_slice_like_layer(handle_, shapes, dims, names, out, 4, "sl", axes, 2);
  GraphNode* sl = producer("sl");
  EXPECT_EQ(sl->get_type(), QYNET_SLICELIKE);
  EXPECT_EQ(names_of(sl->get_input_tensors()), (std::vector<std::string>{"a", "ref"}));
  const slicelike_layer_param& r = sl->get_param().layer_param_u.slicelike_param;
  EXPECT_EQ(r.axis_num, 2);
  EXPECT_EQ(r.axis[1], -2);
  const int nine[9] = {};
  EXPECT_EXIT(add_slice_like_layer(handle_, shapes, dims, names, out, 4, "bad", nine, 9),
              ::testing::ExitedWithCode(255),
              "axis_num <= MAX_SHAPE_DIMS.*\n.*ASSERT info: axis_num dims:9 <= MAX_SHAPE_DIMS:8");
  // Two input names need two shapes; with one, the second lookup would run past the list.
  EXPECT_EXIT(qycompiler_net_inf_slice_like({{1, 2}}, {1, 2}, {"a", "b"}, "bad", axes, 1, net_, {},
                                            DTYPE_FP32),
              ::testing::ExitedWithCode(255), "bottom_shape_.size\\(\\):1 should be 2");

  const int begin[2] = {-1, 0}, end[2] = {0, 3}, stride[2] = {1, 2};
  // After the null second input come the index count 2, the begin mask 4 and the end mask 8; the
  // begin, end and stride arrays hold one entry per index.
  add_stride_slice_layer(handle_, a, 4, "a", nullptr, 0, "ss", 2, 4, 8, begin, end, stride);
  const stride_slice_layer_param& s = producer("ss")->get_param().layer_param_u.stride_slice_param;
  EXPECT_EQ(s.shape_size, 2);
  EXPECT_EQ(s.begin_mask, 4);
  EXPECT_EQ(s.end_mask, 8);
  // Begin -1 is kept as written and not converted to a position counted from the start.
  EXPECT_EQ(s.begin_index[0], -1);
  EXPECT_EQ(s.stride[1], 2);
  EXPECT_EQ(s.shrink_axis_mask + s.new_axis_mask + s.ellipsis_mask, 0);
}

// A pad moves data: its output has the type of the tensor it pads, also
// for 5 dimensions, whose layer has no type inference of its own.
TEST_F(DataMoveBuilders, PadOfAnIntegerTensorKeepsItsType) {
  // The two ranks take different layers, so the type has to be carried over on both paths.
  for (const int dims : {4, 5}) {
    SCOPED_TRACE(dims);
    const std::string x = "xi" + std::to_string(dims), y = "pi" + std::to_string(dims);
    const std::vector<int> in =
        dims == 4 ? std::vector<int>{1, 2, 3, 4} : std::vector<int>{1, 2, 3, 4, 5};
    std::vector<int> out = in;
    // The single pair {1, 2} applies to the last dimension and adds 1 + 2 = 3.
    out[dims - 1] += 3;
    const int pairs[2] = {1, 2};
    // Adding the constant 0 serves only to obtain a tensor already known as DTYPE_INT32, which the
    // pad can then take its type from.
    qycompiler_net_inf_const_binary(("x" + std::to_string(dims)).c_str(), x.c_str(), in.data(),
                                    dims, 0.0f, BINARY_ADD, 0, net_, {DTYPE_INT32}, DTYPE_INT32,
                                    {1}, {0});
    add_pad_layer(handle_, in.data(), dims, x.c_str(), out.data(), dims, 0.0f, y.c_str(), pairs, 1,
                  0);
    EXPECT_EQ(tensor(y)->get_data_type(), DTYPE_INT32);
  }
}

// The exact suffixes 0 and 1 hold only if no crop was built earlier in the process, so the body
// goes through QY_IN_CHILD, away from the counts of other tests. Offset and size of one crop share
// a number, and the counter is not kept per input.
TEST_F(DataMoveBuilders, CropNamesItsConstantsByAProcessCounter) {
  QY_IN_CHILD(false, {
    const int in[4] = {1, 3, 8, 8}, out[4] = {1, 3, 4, 5};
    const int offsets[4] = {0, 0, 2, 1};
    add_crop_layer(handle_, in, 4, "x", nullptr, out, 4, "y", offsets);
    GraphNode* slice = producer("y");
    ASSERT_NE(slice, nullptr);
    EXPECT_EQ(slice->get_type(), QYNET_SLICE);
    EXPECT_EQ(names_of(slice->get_input_tensors()),
              (std::vector<std::string>{"x", "x@crop_offset0", "x@crop_size0"}));
    EXPECT_EQ(data_of<int32_t>(tensor("x@crop_offset0")), (std::vector<int32_t>{0, 0, 2, 1}));
    EXPECT_EQ(data_of<int32_t>(tensor("x@crop_size0")), (std::vector<int32_t>{1, 3, 4, 5}));
    EXPECT_EQ(shape_of(tensor("x")), (std::vector<int>{1, 3, 8, 8}));
    // The next crop, of any input, counts on; a reference tensor gives the size.
    add_crop_layer_v2(handle_, in, 4, "z", "ref", out, 4, "w", offsets, 0x3u);
    GraphNode* slice2 = producer("w");
    ASSERT_NE(slice2, nullptr);
    EXPECT_EQ(names_of(slice2->get_input_tensors()),
              (std::vector<std::string>{"z", "z@crop_offset1", "z@crop_size1"}));
    EXPECT_EQ(producer("z@crop_size1")->get_type(), QYNET_SHAPE_REF);
    EXPECT_EQ(slice2->get_param().layer_param_u.slice_param.slice_mask, 0x3u);
  });
  const int in[4] = {1, 3, 8, 8}, out3[3] = {1, 3, 4};
  const int offsets[4] = {};
  // The offsets cover four dimensions but the output has three, so they cannot be matched one to
  // one.
  EXPECT_EXIT(add_crop_layer(handle_, in, 4, "x", nullptr, out3, 3, "y", offsets),
              ::testing::ExitedWithCode(255),
              "crop_offset_len == \\(int\\)top_shape_.size\\(\\).*\n.*"
              "ASSERT info: crop_offset_len:4 top_shape_ dims:3");
  const int in5[5] = {1, 1, 1, 1, 1};
  // Input and output agree on five dimensions here, so this reaches the separate limit on the
  // number of offsets.
  EXPECT_EXIT(add_crop_layer(handle_, in5, 5, "x", nullptr, in5, 5, "y", offsets),
              ::testing::ExitedWithCode(255), "4 offsets for an input of 5 dims");
}

TEST_F(DataMoveBuilders, PadAppliesPairsToTheLastDimensions) {
  const int in[4] = {1, 2, 3, 4}, out[4] = {1, 2, 6, 5};
  // Two pairs of (before, after), the outer dimension first: dimension 2 becomes 3 + 1 + 2 = 6 and
  // dimension 3 becomes 4 + 0 + 1 = 5. Dimensions without a pair get {0, 0}.
  const int pairs[4] = {1, 2, 0, 1};
  add_pad_layer(handle_, in, 4, "x", out, 4, 1.5f, "p", pairs, 2, 3);
  const pad_layer_param& p = producer("p")->get_param().layer_param_u.pad_param;
  const int want[4][2] = {{0, 0}, {0, 0}, {1, 2}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p.paddings[i][0], want[i][0]) << i;
    EXPECT_EQ(p.paddings[i][1], want[i][1]) << i;
  }
  EXPECT_EQ(p.pad_val, 1.5f);
  EXPECT_EQ(p.pad_mode, 3);
  EXPECT_EQ(shape_of(tensor("p")), (std::vector<int>{1, 2, 6, 5}));

  const int in5[5] = {1, 2, 3, 4, 5}, out5[5] = {1, 2, 3, 6, 5};
  const int pairs5[4] = {1, 2, 0, 0};
  add_pad_layer(handle_, in5, 5, "x5", out5, 5, 0.0f, "p5", pairs5, 2, 0);
  // Five dimensions select a different layer type with its own parameter struct; reading pad_param
  // here would look at the wrong union member.
  EXPECT_EQ(producer("p5")->get_type(), QYNET_PAD3D);
  const pad3d_layer_param& p5 = producer("p5")->get_param().layer_param_u.pad3d_param;
  // Two pairs on five dimensions start at index 5 - 2 = 3, so the alignment to the last dimensions
  // is the same as for four.
  EXPECT_EQ(p5.paddings[3][0], 1);
  EXPECT_EQ(p5.paddings[3][1], 2);
  EXPECT_EQ(p5.paddings[4][0] + p5.paddings[2][1], 0);

  const int in6[6] = {1, 1, 1, 1, 1, 1};
  EXPECT_EXIT(add_pad_layer(handle_, in6, 6, "x6", in6, 6, 0.0f, "p6", pairs, 2, 0),
              ::testing::ExitedWithCode(255),
              "input_shape_dim <= 5.*\n.*ASSERT info: input_shape dims:6 shouldn't larger than 5");
  const int pairs3[6] = {};
  const int in2[2] = {3, 3};
  // Three pairs aligned to the end of two dimensions would start at index 2 - 3 = -1, before the
  // paddings array.
  EXPECT_EXIT(add_pad_layer(handle_, in2, 2, "x2", in2, 2, 0.0f, "p2", pairs3, 3, 0),
              ::testing::ExitedWithCode(255), "pad count 3 for an input of 2 dims");
}

}  // namespace
