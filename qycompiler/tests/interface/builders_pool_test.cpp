// Pooling, adaptive pooling, upsampling, ROI pooling, proposal and
// interpolation builders.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "builders_fixture.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::names_of;
using qytest::shape_of;

using PoolBuilders = qytest::BuilderTest;

// Calls the C entry with different combinations of the flags and compares the whole pooling
// record, including the fields for which the entry has no argument.
TEST_F(PoolBuilders, PoolingFlagsAndRecord) {
  const int in[4] = {1, 2, 8, 6};
  const int out[4] = {1, 2, 4, 3};
  // Outputs are passed as parallel arrays of shapes, ranks and names, even when there is only one.
  const int* outs[1] = {out};
  const int dims[1] = {4};
  // The first three members are the raw arguments, the other three the bytes expected in the
  // record. In the second row all three arguments are 2: both average fields become 0, while the
  // global field becomes 1.
  struct Case {
    int is_avg, avg_mode, is_global;
    uint8_t want_avg, want_mode, want_global;
  };
  // Average flags count only when 1; global when non-zero.
  const Case cases[] = {
      {1, 1, 0, 1, 1, 0}, {2, 2, 2, 0, 0, 1}, {0, 0, -1, 0, 0, 1}, {-1, 0, 1, 0, 0, 1}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "p" + std::to_string(n++);
    const char* names[1] = {name.c_str()};
    // The window arguments are kernel 3x2, height padding 1 and 2, width padding 0 and 1, and
    // stride 2x3. The two values of each pair differ, so swapping height with width, or before
    // with after, shows up in the record.
    add_pooling_layer(handle_, in, 4, "x", 1, outs, dims, names, 3, 2, 1, 2, 0, 1, 2, 3, c.is_avg,
                      c.avg_mode, c.is_global, 1, "L", nullptr);
    GraphNode* layer = producer(name);
    ASSERT_NE(layer, nullptr) << name;
    EXPECT_EQ(layer->get_type(), QYNET_POOL);
    const pool_layer_param& p = layer->get_param().layer_param_u.pool_param;
    EXPECT_EQ(std::vector<int>({p.kh, p.kw, p.pad_h, p.pad_h_after, p.pad_w, p.pad_w_after,
                                p.stride_h, p.stride_w, p.out_ceil_mode}),
              (std::vector<int>{3, 2, 1, 2, 0, 1, 2, 3, 1}));
    EXPECT_EQ(p.is_avg_pool, c.want_avg) << name;
    EXPECT_EQ(p.avg_pooling_mode, c.want_mode) << name;
    EXPECT_EQ(p.is_global_pool, c.want_global) << name;
    // The entry takes no quantization or dilation arguments. These are the neutral values that the
    // builder fills in: scale 1, no shift, dilation 1 and an FP32 output.
    EXPECT_EQ(
        std::vector<int>({p.scale, p.rshift, p.rshift_mode, p.out_dtype, p.dh, p.dw, p.quant_mode}),
        (std::vector<int>{1, 0, 0, DTYPE_FP32, 1, 1, 0}));
    EXPECT_EQ(layer->get_param().result_add, 0);
    EXPECT_EQ(names_of(layer->get_input_tensors()), (std::vector<std::string>{"x"}));
    // The output keeps the shape that the caller gave, also in the cases with the global flag,
    // where it is not reduced to 1x1.
    EXPECT_EQ(shape_of(tensor(name)), (std::vector<int>{1, 2, 4, 3}));
  }
}

// The mask becomes an input only if there are two outputs and the mask pointer is set. The three
// calls cover both conditions met, no data, and a single output.
TEST_F(PoolBuilders, MaskIsTheSecondInputOnlyWithTwoOutputsAndData) {
  const int in[4] = {1, 2, 4, 6};
  const int out[4] = {1, 2, 2, 3};
  const int* outs[2] = {out, out};
  const int dims[2] = {4, 4};
  // The mask covers one plane of the input, so its size is 4 * 6 = 24. The caller must supply that
  // many values, since the entry gets no length.
  std::vector<float> mask(24);
  // Multiples of 0.5 are exact in float, so the data can be compared with plain equality later.
  for (int i = 0; i < 24; ++i) mask[i] = 0.5f * i;
  const char* with[2] = {"y", "idx"};
  add_pooling_layer(handle_, in, 4, "x", 2, outs, dims, with, 2, 2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0,
                    "mp", mask.data());
  GraphNode* layer = producer("y");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(names_of(layer->get_input_tensors()), (std::vector<std::string>{"x", "mp_mask_coeff"}));
  EXPECT_EQ(names_of(layer->get_output_tensors()), (std::vector<std::string>{"y", "idx"}));
  const GraphEdge* m = tensor("mp_mask_coeff");
  EXPECT_TRUE(m->is_coeff());
  EXPECT_EQ(m->get_data_type(), DTYPE_FP32);
  // Height and width come from dimensions 2 and 3 of the input, not from the 2x3 output. Batch and
  // channel are 1, so the one plane is shared.
  EXPECT_EQ(shape_of(m), (std::vector<int>{1, 1, 4, 6}));
  EXPECT_EQ(data_of<float>(m), mask);

  const char* without[2] = {"y2", "idx2"};
  add_pooling_layer(handle_, in, 4, "x", 2, outs, dims, without, 2, 2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0,
                    "mp2", nullptr);
  EXPECT_EQ(names_of(producer("y2")->get_input_tensors()), (std::vector<std::string>{"x"}));
  // One output: the mask data is not used.
  const char* one[1] = {"y3"};
  add_pooling_layer(handle_, in, 4, "x", 1, outs, dims, one, 2, 2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0,
                    "mp3", mask.data());
  EXPECT_EQ(names_of(producer("y3")->get_input_tensors()), (std::vector<std::string>{"x"}));
  // The tensor must not exist at all. A mask that was created but not connected would pass the
  // check of the inputs above and fail here.
  EXPECT_EQ(tensor("mp3_mask_coeff"), nullptr);
}

// Differs from the 2-D entry: with two outputs the mask is listed even if its pointer is null, and
// the tensor then has no host data.
TEST_F(PoolBuilders, Pooling3dAlwaysListsTheMaskWithTwoOutputs) {
  const int in[5] = {1, 2, 3, 8, 8};
  const int out[5] = {1, 2, 3, 4, 4};
  const int* outs[2] = {out, out};
  const int dims[2] = {5, 5};
  const char* names[2] = {"y", "idx"};
  // The arguments run depth, height, width: kernel 1, 2, 3, paddings 0 to 5 and stride 1, 2, 3.
  // After them come the average flag 1, the average mode 2, the global flag 7 and the ceil flag 1.
  add_pooling3d_layer_v2(handle_, in, 5, "x", 2, outs, dims, names, 1, 2, 3, 0, 1, 2, 3, 4, 5, 1, 2,
                         3, 1, 2, 7, 1, "p3", nullptr, DTYPE_FP16, DTYPE_INT8);
  GraphNode* layer = producer("y");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->get_type(), QYNET_POOL3D);
  const pool3d_layer_param& p = layer->get_param().layer_param_u.pool3d_param;
  EXPECT_EQ(std::vector<int>({p.kt, p.kh, p.kw, p.pad_t, p.pad_t_after, p.pad_h, p.pad_h_after,
                              p.pad_w, p.pad_w_after, p.stride_t, p.stride_h, p.stride_w,
                              p.out_ceil_mode, p.quant_mode}),
            (std::vector<int>{1, 2, 3, 0, 1, 2, 3, 4, 5, 1, 2, 3, 1, 0}));
  // The average fields are set only by the value 1, so mode 2 is stored as 0. The global flag
  // counts when it is non-zero, so 7 is stored as 1.
  EXPECT_EQ(std::vector<int>({p.is_avg_pool, p.avg_pooling_mode, p.is_global_pool}),
            (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(names_of(layer->get_input_tensors()), (std::vector<std::string>{"x", "p3_mask_coeff"}));
  const GraphEdge* m = tensor("p3_mask_coeff");
  EXPECT_EQ(shape_of(m), (std::vector<int>{1, 1, 3, 8}));  // dims 2 and 3 of the 5-d input
  EXPECT_EQ(m->get_data_type(), DTYPE_FP32);
  // The tensor has a shape and a type but no values, because the call passed a null mask. Code
  // that reads this input has to allow for that.
  EXPECT_FALSE(m->has_host_data());
  // The two type arguments are for the input and the outputs. The second output gets the output
  // type as well, while the mask stays FP32.
  EXPECT_EQ(tensor("x")->get_data_type(), DTYPE_FP16);
  EXPECT_EQ(tensor("idx")->get_data_type(), DTYPE_INT8);
}

// A pooled size of 1x1 is turned into an ordinary global pooling whose kernel is the full input
// height and width. Other sizes keep the adaptive layer type.
TEST_F(PoolBuilders, AdaptivePoolingOfOneByOneIsGlobalAveragePooling) {
  const int in[4] = {1, 512, 7, 7};
  const int one[4] = {1, 512, 1, 1};
  add_adaptivepooling_layer(handle_, in, 4, "x", one, 4, "g", 1, 1);
  GraphNode* layer = producer("g");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->get_type(), QYNET_POOL);
  const pool_layer_param& p = layer->get_param().layer_param_u.pool_param;
  // The kernel 7x7 is read from dimensions 2 and 3 of the input {1, 512, 7, 7}. Padding is 0 and
  // the stride is 1, as there is only one window position.
  EXPECT_EQ(std::vector<int>({p.kh, p.kw, p.pad_h, p.pad_h_after, p.pad_w, p.pad_w_after,
                              p.stride_h, p.stride_w, p.out_ceil_mode}),
            (std::vector<int>{7, 7, 0, 0, 0, 0, 1, 1, 0}));
  EXPECT_EQ(std::vector<int>({p.is_avg_pool, p.avg_pooling_mode, p.is_global_pool}),
            (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(shape_of(tensor("g")), (std::vector<int>{1, 512, 1, 1}));
  // The adaptive layer has to be replaced, not added next to the pooling layer.
  EXPECT_EQ(layer_count(QYNET_ADAPTIVEPOOLING), 0);

  // A max kind to 1 x 1 is a global max pooling, not an average.
  add_adaptivepooling_layer_v2(handle_, in, 4, "x", one, 4, "gm", 1, 1, 1);
  layer = producer("gm");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->get_type(), QYNET_POOL);
  const pool_layer_param& m = layer->get_param().layer_param_u.pool_param;
  // The kind is the last argument of the v2 entry. Kind 1 clears the average field, and the kernel
  // and the global flag stay as in the average case.
  EXPECT_EQ(std::vector<int>({m.kh, m.kw, m.is_avg_pool, m.is_global_pool}),
            (std::vector<int>{7, 7, 0, 1}));
  EXPECT_EQ(layer_count(QYNET_ADAPTIVEPOOLING), 0);

  const int two[4] = {1, 512, 2, 2};
  add_adaptivepooling_layer_v2(handle_, in, 4, "x", two, 4, "a", 2, 2, 5);
  layer = producer("a");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->get_type(), QYNET_ADAPTIVEPOOLING);
  const adaptivepooling_layer_param& a = layer->get_param().layer_param_u.adaptivepooling_param;
  // The kind is stored unchanged, and the order in the record is kind, height, width.
  EXPECT_EQ(std::vector<int>({a.pool_kind, a.pooled_h, a.pooled_w}), (std::vector<int>{5, 2, 2}));
  // The two pooling layers are g and gm from the 1x1 calls; the 2x2 call must not add a third.
  EXPECT_EQ(layer_count(QYNET_POOL), 2);
  // The typed families get float tensors here whatever they use elsewhere.
  qycompiler_net_inf_adaptivepooling({1, 4, 6, 6}, {1, 4, 3, 3}, "q", "qa", 3, 3, 0, net_);
  EXPECT_EQ(tensor("q")->get_data_type(), DTYPE_FP32);
  EXPECT_EQ(tensor("qa")->get_data_type(), DTYPE_FP32);
}

// Covers three builders that share the input shape. Each one has its own layer type and its own
// record.
TEST_F(PoolBuilders, TfPoolingAndUpsamplingRecords) {
  const int in[4] = {1, 16, 8, 8};
  const int out[4] = {1, 16, 4, 4};
  add_pooling_tf_layer(handle_, in, 4, "x", out, 4, "tf", 3, 2, 1, 2, 3, 4, 2, 1, 5);
  GraphNode* layer = producer("tf");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->get_type(), QYNET_POOLTF);
  const pooltf_layer_param& t = layer->get_param().layer_param_u.pooltf_param;
  // The paddings 1, 2, 3, 4 land in the order up, down, left, right. The record lists the strides
  // before them, although the call passes them after. With the last argument 5, the average field
  // is 1 and the global field 0.
  EXPECT_EQ(std::vector<int>({t.kh, t.kw, t.stride_h, t.stride_w, t.is_avg_pool, t.is_global_pool,
                              t.up_pad_h, t.down_pad_h, t.left_pad_w, t.right_pad_w}),
            (std::vector<int>{3, 2, 2, 1, 1, 0, 1, 2, 3, 4}));

  const int up[4] = {1, 16, 16, 16};
  add_upsample_layer(handle_, in, 4, "x", up, 4, "up", 2);
  EXPECT_EQ(producer("up")->get_type(), QYNET_UPSAMPLE);
  EXPECT_EQ(producer("up")->get_param().layer_param_u.upsample_param.size, 2);

  const int* ins[2] = {in, in};
  const int dims[2] = {4, 4};
  const char* names[2] = {"x", "idx"};
  // One value for each position of the 16x16 output plane, 256 in all.
  std::vector<float> mask(256, 1.0f);
  add_upsamplemask_layer(handle_, 2, ins, dims, names, up, 4, "um", "U", mask.data());
  layer = producer("um");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->get_type(), QYNET_UPSAMPLEMASK);
  const upsamplemask_layer_param& u = layer->get_param().layer_param_u.upsamplemask_param;
  // The entry has no size argument. The factors are derived from the shapes: 16 / 8 = 2 for the
  // height and the same for the width. This is why an input height or width of 0 has to be
  // refused.
  EXPECT_EQ(u.size_h, 2);
  EXPECT_EQ(u.size_w, 2);
  // The coefficient goes after all named inputs, so the position of idx does not depend on whether
  // there is mask data.
  EXPECT_EQ(names_of(layer->get_input_tensors()),
            (std::vector<std::string>{"x", "idx", "U_upsample_mask_coeff"}));
  // The mask follows the output plane, 16x16, and not the 8x8 input plane as the mask of the
  // pooling layer does.
  EXPECT_EQ(shape_of(tensor("U_upsample_mask_coeff")), (std::vector<int>{1, 1, 16, 16}));
  EXPECT_TRUE(tensor("U_upsample_mask_coeff")->is_coeff());
  // Without mask data only the named inputs.
  add_upsamplemask_layer(handle_, 2, ins, dims, names, up, 4, "um2", "U2", nullptr);
  EXPECT_EQ(producer("um2")->get_input_tensors().size(), 2u);
}

// Covers shapes that are too short or have a zero size where the builder needs a height and a
// width, and an empty output list.
TEST_F(PoolBuilders, FatalPaths) {
  // Without a fourth dimension there is no width to read. Both the mask shape and the window of a
  // global pooling need one.
  const int in3[3] = {1, 4, 4};
  const int in4[4] = {1, 2, 0, 4};
  const int out[4] = {1, 2, 2, 2};
  const int* outs[2] = {out, out};
  const int dims[2] = {4, 4};
  const char* names[2] = {"y", "z"};
  const float mask[16] = {};
  // Two outputs and a non-null mask are both needed to reach this check. With one output the mask
  // would be ignored and the short shape would not matter here.
  EXPECT_EXIT(add_pooling_layer(handle_, in3, 3, "x", 2, outs, dims, names, 2, 2, 0, 0, 0, 0, 2, 2,
                                0, 0, 0, 0, "L", mask),
              ::testing::ExitedWithCode(255),
              "layer 'L': a mask needs a shape of at least 4 dims, got 3");
  EXPECT_EXIT(add_pooling_layer(handle_, in4, 4, "x", 0, outs, dims, names, 2, 2, 0, 0, 0, 0, 2, 2,
                                0, 0, 0, 0, "L", nullptr),
              ::testing::ExitedWithCode(255),
              "add_pooling_layer: output count 0 should be positive");
  // The requested size 1x1 selects the global pooling path, which takes its kernel from dimensions
  // 2 and 3 of the input.
  EXPECT_EXIT(add_adaptivepooling_layer(handle_, in3, 3, "x", out, 4, "g", 1, 1),
              ::testing::ExitedWithCode(255),
              "global pooling needs an input of at least 4 dims, got 3");
  const int* ins[1] = {in4};
  const char* in_names[1] = {"x"};
  // The height of in4 is 0, so an upsampling factor of output height / input height would divide
  // by zero. The message names the input and both of its sizes.
  EXPECT_EXIT(add_upsamplemask_layer(handle_, 1, ins, dims, in_names, out, 4, "u", "U", nullptr),
              ::testing::ExitedWithCode(255), "layer 'U': input 0 height 0 and width 4");
}

// A 3-D pooling whose window or step is 0 on any axis, or whose given
// output has a negative size, is refused when it is added, as the 2-D one
// is; a global pooling takes its window from the input.
TEST_F(PoolBuilders, Pooling3dRefusesWindowsThatCannotRun) {
  const int in[5] = {1, 2, 4, 8, 8};
  const int out[5] = {1, 2, 2, 4, 4};
  // Only the depth of the output is wrong. This array is used with a sound window, so the shape is
  // the only reason to refuse the call.
  const int bad[5] = {1, 2, -1, 4, 4};
  const char* names[1] = {"y"};
  const int dims[1] = {5};
  // The three kernel sizes come first, then the three strides, each in the order depth, height,
  // width. The brace lists below rely on this order.
  struct Window {
    int kt, kh, kw, st, sh, sw;
  };
  // Adds a pooling with one output, zero padding and all flags 0. It must not be global, because a
  // global pooling takes its window from the input and a zero kernel would not matter. The handle
  // is a parameter, so that the fatal cases use the one they are given.
  const auto add = [&](void* h, const Window& w, const int* shape) {
    const int* outs[1] = {shape};
    add_pooling3d_layer_v2(h, in, 5, "x", 1, outs, dims, names, w.kt, w.kh, w.kw, 0, 0, 0, 0, 0, 0,
                           w.st, w.sh, w.sw, 0, 0, 0, 0, "P", nullptr, DTYPE_FP32, DTYPE_FP32);
  };
  const char* depth =
      "add_pooling3d_layer_v2: pooling 'P' has the depth kernel 0 and stride 2: "
      "kt and stride_t must be at least 1";
  // Each case changes one value of the window 2, 2, 2, 2, 2, 2 or the output shape. Depth has a
  // message of its own, while height and width are reported together, so the text 0x2 shows that
  // the height is the wrong one.
  check_fatal_cases({
      {"depth kernel 0",
       [&](void* h) {
         add(h, {0, 2, 2, 2, 2, 2}, out);
       },
       depth},
      {"depth stride 0",
       [&](void* h) {
         add(h, {2, 2, 2, 0, 2, 2}, out);
       },
       "add_pooling3d_layer_v2: pooling 'P' has the depth kernel 2 and stride 0: kt and stride_t "
       "must be at least 1"},
      {"height kernel 0",
       [&](void* h) {
         add(h, {2, 0, 2, 2, 2, 2}, out);
       },
       "add_pooling3d_layer_v2: pooling 'P' has the kernel 0x2: kh and kw must be at least 1"},
      {"width stride 0",
       [&](void* h) {
         add(h, {2, 2, 2, 2, 2, 0}, out);
       },
       "add_pooling3d_layer_v2: pooling 'P' has the stride 2x0: stride_h and stride_w must be at "
       "least 1"},
      {"negative output",
       [&](void* h) {
         // The expected shape is written with escaped brackets because the message is matched as a
         // regular expression.
         add(h, {2, 2, 2, 2, 2, 2}, bad);
       },
       "add_pooling3d_layer_v2: pooling 'P' gives its output 'y' the shape \\[1,2,-1,4,4\\]"},
  });
  // A sound window passes.
  add(handle_, {2, 2, 2, 2, 2, 2}, out);
  // The sound window differs from the refused ones in a single value, which shows that it was that
  // value, and not the rest of the arguments, that stopped them.
  ASSERT_NE(producer("y"), nullptr);
  EXPECT_EQ(producer("y")->get_type(), QYNET_POOL3D);
}

// The entries share how they read their C arguments; each refusal there
// still names the entry that was called.
TEST_F(PoolBuilders, ArgumentRefusalsNameTheirOwnEntry) {
  // The shapes only have to be valid enough not to be refused first. Each case below has one bad
  // argument, either null or a count of 0.
  const int in[4] = {1, 2, 8, 8};
  const int out[4] = {1, 2, 4, 4};
  const int rois[2] = {4, 5};
  const int* outs[1] = {out};
  const int dims[1] = {4};
  const char* names[1] = {"y"};
  // Each expected message starts with the name of the C entry that was called. An entry that
  // forwards to another one, or shares a helper, has to pass its own name along. The null handle
  // cases ignore the handle they receive.
  check_fatal_cases({
      {"pooling, null handle",
       [&](void*) {
         add_pooling_layer(nullptr, in, 4, "x", 1, outs, dims, names, 2, 2, 0, 0, 0, 0, 2, 2, 0, 0,
                           0, 0, "L", nullptr);
       },
       "add_pooling_layer: the compiler handle is null"},
      {"pooling 3-D, no outputs",
       [&](void* h) {
         // The arrays are valid, so the count 0 is the only thing wrong with the output list. The
         // input has four dimensions here, and the count is still what gets reported.
         add_pooling3d_layer_v2(h, in, 4, "x", 0, outs, dims, names, 1, 2, 2, 0, 0, 0, 0, 0, 0, 1,
                                2, 2, 0, 0, 0, 0, "L", nullptr, DTYPE_FP32, DTYPE_FP32);
       },
       "add_pooling3d_layer_v2: output count 0 should be positive"},
      {"pooling 3-D, null layer name",
       [&](void* h) {
         add_pooling3d_layer_v2(h, in, 4, "x", 1, outs, dims, names, 1, 2, 2, 0, 0, 0, 0, 0, 0, 1,
                                2, 2, 0, 0, 0, 0, nullptr, nullptr, DTYPE_FP32, DTYPE_FP32);
       },
       "add_pooling3d_layer_v2: layer name is null"},
      {"tf pooling, null handle",
       [&](void*) {
         add_pooling_tf_layer(nullptr, in, 4, "x", out, 4, "y", 2, 2, 0, 0, 0, 0, 2, 2, 0);
       },
       "add_pooling_tf_layer: the compiler handle is null"},
      {"adaptive pooling, null handle",
       [&](void*) { add_adaptivepooling_layer_v2(nullptr, in, 4, "x", out, 4, "y", 4, 4, 0); },
       "add_adaptivepooling_layer_v2: the compiler handle is null"},
      {"upsample, null handle",
       [&](void*) { add_upsample_layer(nullptr, in, 4, "x", out, 4, "y", 2); },
       "add_upsample_layer: the compiler handle is null"},
      {"upsample mask, no inputs",
       [&](void* h) { add_upsamplemask_layer(h, 0, outs, dims, names, out, 4, "u", "U", nullptr); },
       "add_upsamplemask_layer: input count 0 should be positive"},
      {"roi pooling, null region name",
       [&](void* h) {
         // The feature name is valid and the region name is null. The message does not say which
         // input is meant, it only names the entry.
         add_roipooling_layer(h, in, 4, "f", rois, 2, 1.0f, nullptr, out, 4, "r", 2, 2, 0);
       },
       "add_roipooling_layer: input is null"},
      {"psroi pooling, null region name",
       [&](void* h) {
         add_psroipooling_layer(h, in, 4, "f", rois, 2, 1.0f, nullptr, out, 4, "r", 2, 2, 0);
       },
       "add_psroipooling_layer: input is null"},
      {"proposal, null third input name",
       [&](void* h) {
         // The first two names are valid, so the check has to cover the last of the three inputs
         // as well.
         add_rpnproposal_layer(h, in, 4, "a", in, 4, 0.5f, 0.5f, "b", in, 4, nullptr, out, 4, "p",
                               16, 16, 16, 10, 5);
       },
       "add_rpnproposal_layer: input is null"},
  });
}

}  // namespace

namespace {

using namespace qycompiler;
using qytest::names_of;
using qytest::shape_of;

using RoiBuilders = qytest::BuilderTest;

// Both builders take a feature map and a list of regions. They differ in how the pooled size is
// given: directly for the plain one, and through the group size for the position-sensitive one.
TEST_F(RoiBuilders, RoiAndPositionSensitiveRoiPooling) {
  const int feat[4] = {1, 18, 14, 14};
  const int rois[2] = {4, 5};
  const int out[4] = {4, 18, 7, 7};
  // The pooled width is 6 although the output shape says 7. The record takes the arguments and the
  // tensor takes the shape; neither is derived from the other.
  add_roipooling_layer(handle_, feat, 4, "f", rois, 2, 0.0625f, "rois", out, 4, "roi", 7, 6, 3);
  GraphNode* l = producer("roi");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_ROIPOOLING);
  const roipooling_layer_param& r = l->get_param().layer_param_u.roipooling_param;
  EXPECT_EQ(std::vector<int>({r.pooled_h, r.pooled_w, r.roi_num}), (std::vector<int>{7, 6, 3}));
  EXPECT_EQ(r.spatial_scale, 0.0625f);
  EXPECT_EQ(names_of(l->get_input_tensors()), (std::vector<std::string>{"f", "rois"}));
  EXPECT_EQ(shape_of(tensor("roi")), (std::vector<int>{4, 18, 7, 7}));

  // Typed callers: the regions stay FP32.
  qycompiler_net_inf_roipooling({{1, 18, 14, 14}, {4, 5}}, {4, 18, 7, 7}, {"f8", "r8"}, "roi8", 7,
                                7, 0.5f, 0, net_, DTYPE_INT8);
  // The type argument applies to the features and the output. The regions keep FP32, since they
  // hold coordinates.
  EXPECT_EQ(tensor("f8")->get_data_type(), DTYPE_INT8);
  EXPECT_EQ(tensor("r8")->get_data_type(), DTYPE_FP32);
  EXPECT_EQ(tensor("roi8")->get_data_type(), DTYPE_INT8);

  const int ps_out[4] = {4, 2, 3, 3};
  add_psroipooling_layer(handle_, feat, 4, "f", rois, 2, 0.25f, "rois", ps_out, 4, "ps", 2, 3, 4);
  l = producer("ps");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_PSROIPOOLING);
  const psroipooling_layer_param& p = l->get_param().layer_param_u.psroipooling_param;
  // The trailing arguments 2, 3, 4 are the output dimension, the group size and the region count.
  // The group size 3 fills both pooled_h and pooled_w. The shapes agree with that: 18 input
  // channels = 2 * 3 * 3.
  EXPECT_EQ(std::vector<int>(
                {p.pooled_h, p.pooled_w, p.out_dtype, p.output_dim, p.group_size, p.roi_num}),
            (std::vector<int>{3, 3, DTYPE_FP32, 2, 3, 4}));
  EXPECT_EQ(p.spatial_scale, 0.25f);
  EXPECT_EQ(names_of(l->get_input_tensors()), (std::vector<std::string>{"f", "rois"}));
  qycompiler_net_inf_psroipooling({{1, 18, 14, 14}, {4, 5}}, {4, 2, 3, 3}, {"pf", "pr"}, "ps8", 2,
                                  3, 0.25f, 0, net_, DTYPE_UINT8, DTYPE_INT8);
  // Here the input and output types are separate arguments, and the output type is also written
  // into the record as out_dtype. The regions take neither of them.
  EXPECT_EQ(tensor("pf")->get_data_type(), DTYPE_UINT8);
  EXPECT_EQ(tensor("pr")->get_data_type(), DTYPE_FP32);
  EXPECT_EQ(tensor("ps8")->get_data_type(), DTYPE_INT8);
  EXPECT_EQ(producer("ps8")->get_param().layer_param_u.psroipooling_param.out_dtype, DTYPE_INT8);
}

// The first dimension of the output is replaced by 200, whatever the caller passes in the shape or
// as the number of boxes to keep. The second dimension, 5, is kept.
TEST_F(RoiBuilders, ProposalOutputHoldsTwoHundredBoxes) {
  const int score[4] = {1, 18, 14, 14};
  const int delta[4] = {1, 36, 14, 14};
  const int info[2] = {1, 3};
  const int out[2] = {1, 5};
  // The trailing numbers are feature stride 16, base size 15, minimum size 8, and 6000 and 300
  // boxes before and after suppression. The limit of 300 is recorded but does not change the 200
  // rows of the output.
  add_rpnproposal_layer(handle_, score, 4, "score", delta, 4, 0.7f, 0.05f, "delta", info, 2, "info",
                        out, 2, "props", 16, 15, 8, 6000, 300);
  GraphNode* l = producer("props");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_RPN);
  EXPECT_EQ(names_of(l->get_input_tensors()), (std::vector<std::string>{"score", "delta", "info"}));
  EXPECT_EQ(shape_of(tensor("props")), (std::vector<int>{200, 5}));
  EXPECT_EQ(out[0], 1);  // the caller's C array is not touched
  const rpn_layer_param& r = l->get_param().layer_param_u.rpn_param;
  EXPECT_EQ(std::vector<int>(
                {r.feat_stride_, r.base_size_, r.min_size_, r.pre_nms_topN_, r.post_nms_topN_}),
            (std::vector<int>{16, 15, 8, 6000, 300}));
  // The C entry has no argument for the scale value, so it is recorded as 0. The typed call
  // further down passes 0.125 and finds it in the record.
  EXPECT_EQ(std::vector<float>({r.nms_thresh_, r.score_thresh_, r.scale_val_}),
            (std::vector<float>{0.7f, 0.05f, 0.0f}));
  // Fields the builder does not set stay zero.
  EXPECT_EQ(r.scales_num_ + r.ratios_num_ + r.anchor_scales_[4] + r.distribute_fpn_proposals_flag_ +
                r.score_out_flag_,
            0);
  EXPECT_EQ(r.ratios_[0], 0.0f);

  // The record builder changes the caller's vector; only input 1 is typed.
  std::vector<int> shape = {1, 5};
  qycompiler_net_inf_rpnproposal({{1, 18, 14, 14}, {1, 36, 14, 14}, {1, 3}}, shape,
                                 {"s8", "d8", "i8"}, "p8", 16, 16, 16, 100, 10, 0.5f, 0.1f, net_,
                                 DTYPE_INT8, 0.125f);
  // The shape is passed by reference and comes back changed, so a caller who needs the original
  // has to keep a copy. The C entry works on its own vector, which is why out above stays {1, 5}.
  EXPECT_EQ(shape, (std::vector<int>{200, 5}));
  EXPECT_EQ(tensor("s8")->get_data_type(), DTYPE_FP32);
  // The type argument reaches only input 1, the box deltas. The scores, the image information and
  // the output stay FP32.
  EXPECT_EQ(tensor("d8")->get_data_type(), DTYPE_INT8);
  EXPECT_EQ(tensor("i8")->get_data_type(), DTYPE_FP32);
  EXPECT_EQ(tensor("p8")->get_data_type(), DTYPE_FP32);
  EXPECT_EQ(producer("p8")->get_param().layer_param_u.rpn_param.scale_val_, 0.125f);
}

// An interpolation gets its target size either from fixed numbers in the record or from a second
// input tensor. The two calls cover one form each.
TEST_F(RoiBuilders, InterpFixedShapeOrShapeTensor) {
  const int in[4] = {1, 3, 8, 8};
  const int out[4] = {1, 3, 16, 12};
  add_interp_layer(handle_, in, 4, "x", out, 4, "i1", 1, 2, 3);
  GraphNode* l = producer("i1");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_INTERP);
  EXPECT_EQ(names_of(l->get_input_tensors()), (std::vector<std::string>{"x"}));
  const interp_layer_param& a = l->get_param().layer_param_u.interp_param;
  // The trailing arguments 1, 2, 3 go to pad_bag, pad_end and platform_sp. The four output
  // dimensions are copied into shape and the entry after them is 0. The two alignment flags are 0,
  // as this entry does not take them.
  EXPECT_EQ(std::vector<int>({a.shape_is_fixed, a.shape_dims, a.shape[0], a.shape[1], a.shape[2],
                              a.shape[3], a.shape[4], a.pad_bag, a.pad_end, a.align_corners,
                              a.half_pixel_centers, a.platform_sp}),
            (std::vector<int>{1, 4, 1, 3, 16, 12, 0, 1, 2, 0, 0, 3}));

  // The 0 after the input name selects the shape tensor, so size becomes the second input. The
  // output dimensions are still passed, but only for the output tensor.
  add_interp_layer_v2(handle_, in, 4, "x", 0, out, 4, "size", "i2", 0, 0, 1, 1, 0);
  l = producer("i2");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(names_of(l->get_input_tensors()), (std::vector<std::string>{"x", "size"}));
  const interp_layer_param& b = l->get_param().layer_param_u.interp_param;
  EXPECT_EQ(b.shape_is_fixed, 0);
  EXPECT_EQ(b.shape_dims, 0);
  // No output dimension may leak into the record in this form: shape_dims is 0 and all eight
  // entries are 0. Eight is also the highest rank that a fixed shape may have.
  EXPECT_EQ(std::vector<int>(b.shape, b.shape + 8), std::vector<int>(8, 0));
  EXPECT_EQ(b.align_corners, 1);
  EXPECT_EQ(b.half_pixel_centers, 1);
}

TEST_F(RoiBuilders, FatalPaths) {
  const int in[4] = {1, 3, 8, 8};
  // One dimension more than the eight entries that the record can hold, so copying it unchecked
  // would write past the array.
  const int nine[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  void* h = handle_;
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {"roi pooling with one input",
       [&] {
         qycompiler_net_inf_roipooling({{1, 3, 8, 8}}, {1, 3, 2, 2}, {"x"}, "y", 2, 2, 1.0f, 0,
                                       net_, DTYPE_FP32);
       },
       "roi pooling 'y': 1 input shapes and 1 names, expected the feature map and the regions"},
      {"proposal without output dims",
       [&] {
         // The builder overwrites the first dimension with 200, which an empty vector does not
         // have. It must therefore refuse before it touches the shape.
         std::vector<int> shape;
         qycompiler_net_inf_rpnproposal({{1, 2}, {1, 2}, {1, 3}}, shape, {"a", "b", "c"}, "p", 1, 1,
                                        1, 1, 1, 0.5f, 0.5f, net_, DTYPE_FP32, 0.0f);
       },
       "rpn 'p': the output shape has no dims"},
      {"interp fixed shape of 9 dims",
       [&] { add_interp_layer(h, in, 4, "x", nine, 9, "y", 0, 0, 0); },
       "interp: output shape has 9 entries, expected 0 to 8"},
      {"interp without a shape tensor name",
       [&] { add_interp_layer_v2(h, in, 4, "x", 0, in, 4, nullptr, "y", 0, 0, 0, 0, 0); },
       "interp: the shape tensor name is null"},
  };
  for (const Case& c : cases) {
    // As in the other death tests, the graph check comes first in the child process, because the
    // call after it does not return. It applies to the state of the graph at exit, so a layer
    // added before the refusal is noticed.
    EXPECT_EXIT(
        {
          qytest::check_no_layer_added_at_exit(graph_->get_basic_graph());
          c.call();
        },
        ::testing::ExitedWithCode(255), c.message)
        << c.what;
  }
}

}  // namespace
