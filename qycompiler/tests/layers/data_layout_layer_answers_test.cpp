// Grouping and memory answers of the concat, pad, interpolation,
// interleave, reorg, reshape-family, FC and coefficient-to-neuron classes
// per chip; what the classes hand their hooks on a hand-filled time-step
// table; the chip dispatch and placeholder stops.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "general_layer_fixture.h"
#include "graph_test_layer.h"
#include "layers/conv/qycompiler_batchmatmullayer.h"
#include "layers/movement/qycompiler_chshiftlayer.h"
#include "layers/conv/qycompiler_coeff2neuronlayer.h"
#include "layers/movement/qycompiler_concatlayer.h"
#include "layers/shape/qycompiler_constantfilllayer.h"
#include "layers/slice/qycompiler_croplayer.h"
#include "layers/movement/qycompiler_depth2spacelayer.h"
#include "layers/movement/qycompiler_expandlayer.h"
#include "layers/conv/qycompiler_fclayer.h"
#include "layers/movement/qycompiler_interleavelayer.h"
#include "layers/resize/qycompiler_interplayer.h"
#include "layers/movement/qycompiler_pad3dlayer.h"
#include "layers/movement/qycompiler_padlayer.h"
#include "layers/movement/qycompiler_permutelayer.h"
#include "layers/movement/qycompiler_reorglayer.h"
#include "layers/movement/qycompiler_reshapelayer.h"
#include "layers/movement/qycompiler_reverselayer.h"
#include "qycompiler_context.h"
#include "qycompiler_net_timestep.h"
#include "qylog.h"

namespace qytest {
namespace {

// Builds T itself, without asking the chip dispatch, so a recording class of this file or a
// generic class can be tested on any chip's graph. setParam receives a raw pointer from the
// graph's net, so the graph must outlive the object.
template <typename T>
std::shared_ptr<T> bind(GeneralGraph& gg) {
  auto o = std::make_shared<T>();
  o->setParam(gg.net.get());
  return o;
}

// The chip's class of `type` (see chip_class), bound to the graph.
template <typename T>
std::shared_ptr<T> bind(GeneralGraph& gg, int type) {
  auto o = chip_class<T>(type);
  o->setParam(gg.net.get());
  return o;
}

// Chip classes that record what their hook was handed.
class Concat : public qycompiler_concatlayer {
 public:
  void qytpu_forward_local() override {
    ++calls;
    // Copied while the hook runs, because the generic class empties its input arrays once the hook
    // returns; ConcatGathersEveryInput checks that they are empty afterwards.
    seen_offsets = input_offsets;
    seen_shapes = input_shapes;
    seen_way = input_concat_way;
    seen_depth = depth_slices;
  }
  int calls = 0;
  std::vector<int32_t> seen_offsets, seen_way, seen_depth;
  std::vector<std::array<int32_t, 4>> seen_shapes;
};
// The hook body is empty because this class is only asked for decisions and buffer sizes. HookPad
// further down records the arguments instead.
class Pad : public qycompiler_padlayer {
 public:
  void qytpu_forward_local(DATA_TYPE_T, const layer_param*, int, int, int, int, int, int,
                           int (*)[2], int, float, void*) override {}
};
// Differs from the generic class only in claiming a local layer, which is what turns the global
// answer for a 4-dim interpolation from true to false.
class LocalInterp : public qycompiler_interplayer {
 public:
  bool has_local_layer(int) const override { return true; }
};
class Reorg : public qycompiler_reorglayer {
 public:
  void qytpu_forward_local() override { ++calls; }
  int calls = 0;
};
class BatchMatmul : public qycompiler_batchmatmullayer {
 public:
  void qytpu_forward_local() override { ++calls; }
  int calls = 0;
};
class Reshape : public qycompiler_reshapelayer {
 public:
  void qytpu_forward_local() override { ++calls; }
  int calls = 0;
};
// The fixed answer is never checked. The tests use this class for store modes, for the dynamic h
// and w answer and for the stop on the generic local path.
class Fc : public qycompiler_fclayer {
 public:
  bool if_set_to_global_layer(int) override { return true; }
};
class Depth2Space : public qycompiler_depth2spacelayer {
 public:
  void qytpu_forward_local() override {}
};
class ConstantFill : public qycompiler_constantfilllayer {
 public:
  void qytpu_forward_local() override {}
};

// Neuron with a chosen global store mode. The mode is written after creation because gg.neuron is
// given only a name, a shape and a type.
GraphEdge* stored(GeneralGraph& gg, const std::string& name, std::vector<int> shape,
                  DATA_TYPE_T dtype, STORE_MODE_T mode) {
  GraphEdge* t = gg.neuron(name, shape, dtype);
  t->param.global_store_mode = mode;
  return t;
}

// Each row changes one or two conditions around a plain 4-dim concat on axis 1. An int8 output in
// 1N forces global on the QY7104, while the same output in 4N, an fp32 output, or the QY7104X does
// not. With five dims the last axis forces global, written as 4 or as -1, and axis 3 does not.
TEST(LayerAnswers, ConcatGlobalDecisionsPerChip) {
  struct Case {
    const char* what;
    const char* chip;
    bool dynamic;
    DATA_TYPE_T dtype;
    STORE_MODE_T out_mode;
    int axis;
    int dims;
    // const_input marks the second input constant; same_twice passes the first input as both
    // operands. Either one alone is expected to force global.
    bool const_input, same_twice;
    bool global;
  };
  const Case cases[] = {
      {"QY7102 dynamic", "QY7102", true, DTYPE_FP32, STORE_MODE_1N, 1, 4, false, false, true},
      {"QY7102 static", "QY7102", false, DTYPE_FP32, STORE_MODE_1N, 1, 4, false, false, false},
      {"QY7104X dynamic", "QY7104X", true, DTYPE_FP32, STORE_MODE_1N, 1, 4, false, false, false},
      {"QY7104 int8 1N", "QY7104", false, DTYPE_INT8, STORE_MODE_1N, 1, 4, false, false, true},
      {"QY7104 int8 4N", "QY7104", false, DTYPE_INT8, STORE_MODE_4N, 1, 4, false, false, false},
      {"QY7104 fp32 1N", "QY7104", false, DTYPE_FP32, STORE_MODE_1N, 1, 4, false, false, false},
      {"QY7104X int8 1N", "QY7104X", false, DTYPE_INT8, STORE_MODE_1N, 1, 4, false, false, false},
      {"constant input", "QY7104X", false, DTYPE_FP32, STORE_MODE_1N, 1, 4, true, false, true},
      {"axis 4 of 5 dims", "QY7104X", false, DTYPE_FP32, STORE_MODE_1N, 4, 5, false, false, true},
      {"axis -1 of 5 dims", "Corvid2", false, DTYPE_FP32, STORE_MODE_1N, -1, 5, false, false, true},
      {"axis 3 of 5 dims", "Corvid2", false, DTYPE_FP32, STORE_MODE_1N, 3, 5, false, false, false},
      {"x concat x", "QY7104X", false, DTYPE_FP32, STORE_MODE_1N, 1, 4, false, true, true},
  };
  for (const Case& c : cases) {
    GeneralGraph gg(c.chip);
    gg.net->set_dynamic(c.dynamic);
    std::vector<int> shape(c.dims, 2);
    GraphEdge* a = gg.neuron("a", shape, c.dtype);
    // The same edge pointer goes in twice. A second edge of equal shape would not count as the
    // same tensor, as the rows with two distinct inputs and a false answer show.
    GraphEdge* b = c.same_twice ? a : gg.neuron("b", shape, c.dtype);
    if (c.const_input) b->param.const_flag = 1;
    layer_param p(QYNET_CONCAT);
    p.layer_param_u.concat_param.concat_axis = c.axis;
    GraphNode* l = gg.layer(p, {a, b});
    l->outs[0]->param = tensor_param(QYNET_NEURON, c.dtype);
    // Has to follow the assignment above, which replaces the whole record and with it any store
    // mode set earlier.
    l->outs[0]->param.global_store_mode = c.out_mode;
    // The QY7102's rule is its class's; the other rows ask the generic class.
    std::shared_ptr<qycompiler_layer> obj =
        std::string(c.chip) == "QY7102" ? gg.object(l) : bind<Concat>(gg);
    EXPECT_EQ(obj->if_set_to_global_layer(l->id), c.global) << c.what;
  }
}

TEST(LayerAnswers, SplitAndStoreModeAnswers) {
  GeneralGraph gg("QY7104");
  auto concat = bind<Concat>(gg);
  struct Cat {
    int axis;
    int split_refused;  // the dim that may not be split
    int first;          // first store-mode field
  };
  // A negative axis counts from the end: with four dims, -1 becomes 3 and -4 becomes 0. Concat
  // along n refuses no split among dims 1 to 3, so its split_refused of 0 matches no d in the loop
  // below, and its first store-mode field is 0 instead of 1.
  const Cat cats[] = {{1, 1, 1}, {-1, 3, 1}, {0, 0, 0}, {-4, 0, 0}};
  // Number appended to the tensor names. All layers of this test share one graph, so it keeps
  // counting through the reshape loop as well and no name comes up twice.
  int k = 0;
  for (const Cat& c : cats) {
    layer_param p(QYNET_CONCAT);
    p.layer_param_u.concat_param.concat_axis = c.axis;
    GraphNode* l =
        gg.layer(p, {gg.neuron("a" + std::to_string(k), {2, 3, 4, 5})}, "o" + std::to_string(k));
    ++k;
    for (int d = 1; d < 4; ++d) EXPECT_EQ(concat->allow_data_split(l->id, d), d != c.split_refused);
    fix8b_store_mode_layer_info_t info;
    concat->get_fix8b_store_mode_info(l->id, &info);
    EXPECT_EQ(std::vector<int>({info.info0, info.info1, info.info2}),
              std::vector<int>({c.first, 1, 1}))
        << c.axis;
    EXPECT_TRUE(concat->may_support_reorder(l->id));
  }
  // Reshape base: element count, then batch, decide.
  struct Rs {
    std::vector<int> in, out;
    std::vector<int> info;
  };
  // The input has 4 * 6 = 24 elements. {4, 5} has 20, so the count changes and the answer is {2,
  // 2, 1}. {4, 2, 3} keeps both 24 and the batch of 4, giving {1, 1, 1}. {2, 12} keeps 24 but the
  // batch drops to 2, so the last field becomes 0.
  const Rs rs[] = {
      {{4, 6}, {4, 5}, {2, 2, 1}}, {{4, 6}, {4, 2, 3}, {1, 1, 1}}, {{4, 6}, {2, 12}, {1, 1, 0}}};
  for (const Rs& r : rs) {
    GraphNode* l = gg.layer(layer_param(QYNET_RESHAPE), {gg.neuron("r" + std::to_string(k), r.in)},
                            "o" + std::to_string(k));
    // The record is replaced whole first and the shape is set on top of it; in the other order the
    // assignment would discard the shape.
    l->outs[0]->param = tensor_param(QYNET_NEURON, DTYPE_FP32);
    l->outs[0]->set_shape(r.out.data(), static_cast<int>(r.out.size()));
    ++k;
    fix8b_store_mode_layer_info_t info;
    bind<Reshape>(gg)->get_fix8b_store_mode_info(l->id, &info);
    EXPECT_EQ(std::vector<int>({info.info0, info.info1, info.info2}), r.info);
  }
  // FC: {2, 2, 0}; the weight decides whether h and w are dynamic.
  GraphNode* fc =
      gg.layer(layer_param(QYNET_FC), {gg.neuron("x", {2, 6}), gg.neuron("w", {6, 4})}, "fco");
  fix8b_store_mode_layer_info_t info;
  bind<Fc>(gg)->get_fix8b_store_mode_info(fc->id, &info);
  EXPECT_EQ(std::vector<int>({info.info0, info.info1, info.info2}), std::vector<int>({2, 2, 0}));
  // The weight is an ordinary neuron at this point, so its values are known only at run time and h
  // and w count as dynamic.
  EXPECT_TRUE(bind<Fc>(gg)->get_h_w_dynamic(fc->id));
  fc->ins[1]->param.tensor_type = QYNET_COEFF;
  EXPECT_FALSE(bind<Fc>(gg)->get_h_w_dynamic(fc->id));
  // Back to a neuron, so that the next answer can come from const_flag alone. A coefficient and a
  // constant neuron are two separate ways for a weight to be fixed.
  fc->ins[1]->param.tensor_type = QYNET_NEURON;
  fc->ins[1]->param.const_flag = 1;
  EXPECT_FALSE(bind<Fc>(gg)->get_h_w_dynamic(fc->id));
  // Reorg keeps h and w whole; batch matmul splits nothing.
  for (int d = 1; d < 4; ++d) {
    // The node is still the FC one and only lends its id. For Reorg the expected answer depends on
    // d alone: dim 1 may be split, dims 2 and 3 may not.
    EXPECT_EQ(bind<Reorg>(gg)->allow_data_split(fc->id, d), d == 1);
    EXPECT_FALSE(bind<BatchMatmul>(gg)->allow_data_split(fc->id, d));
  }
}

// The layer's output is a neuron view of a coefficient: same values, same address, no allocation
// of its own. Its store-mode answer depends on who consumes the view, looking through a reshape: a
// LUT gives {2, 2, 1} directly or behind a reshape, while a conv behind a reshape, or no consumer,
// gives zeros.
TEST(LayerAnswers, CoefficientToNeuronSharesTheCoefficientsMemory) {
  struct Case {
    std::vector<layer_type> chain;  // consumers after the view
    std::vector<int> info;
  };
  const Case cases[] = {{{QYNET_RESHAPE, QYNET_LUT}, {2, 2, 1}},
                        {{QYNET_LUT}, {2, 2, 1}},
                        {{QYNET_RESHAPE, QYNET_CONV}, {0, 0, 0}},
                        {{}, {0, 0, 0}}};
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104");
    GraphEdge* k = gg.tensor<float>("k", QYNET_COEFF, DTYPE_FP32, {2, 2}, {1, 2, 3, 4});
    // The address and size the view must take over. The size of 16 bytes fits the four fp32 values
    // of the 2 x 2 shape.
    k->param.global_mem = {0x8000, 16, 0x800};
    GraphNode* l = gg.layer(layer_param(QYNET_COEFF2NEURON), {k}, "v");
    auto obj = bind<qycompiler_coeff2neuronlayer>(gg);
    // Inference is what makes the output a non-constant neuron and gives it the coefficient's host
    // values, so it has to succeed before anything about v is checked.
    ASSERT_TRUE(obj->tensor_inference(l->id));
    GraphEdge* v = l->outs[0];
    EXPECT_TRUE(v->is(QYNET_NEURON));
    EXPECT_FALSE(v->is_const());
    EXPECT_EQ(host_values<float>(v), std::vector<float>({1, 2, 3, 4}));
    // t walks down the chain: each consumer takes the previous output as its input, so the first
    // entry reads the view itself and the last one ends the chain.
    GraphEdge* t = v;
    int n = 0;
    for (layer_type type : c.chain) {
      t = gg.layer(layer_param(type), {t}, "c" + std::to_string(n++))->outs[0];
    }
    fix8b_store_mode_layer_info_t info;
    obj->get_fix8b_store_mode_info(l->id, &info);
    EXPECT_EQ(std::vector<int>({info.info0, info.info1, info.info2}), c.info);
    // Cleared so that the address and size checked below can only come from the call to
    // need_alloc_global_memory. That query is not a pure one: for the view it answers false and
    // also fills in the coefficient's address and size.
    v->param.global_mem = {};
    EXPECT_FALSE(obj->need_alloc_global_memory(v->id));
    EXPECT_EQ(v->param.global_mem.address, 0x8000u);
    EXPECT_EQ(v->param.global_mem.size, 16u);
    // The coefficient keeps its own allocation; only the view goes without.
    EXPECT_TRUE(obj->need_alloc_global_memory(k->id));
    Context ctx;
    obj->global_layer_proc_with_param(&ctx, l->id);  // same address: nothing to do
    // Moving the view breaks the rule that both share one address, and the global step must then
    // stop. The message prints decimals: 0x8000 is 32768 and 0x9000 is 36864. The (.|\n)* in the
    // pattern lets it run across several lines of output.
    v->param.global_mem.address = 0x9000;
    EXPECT_EXIT(obj->global_layer_proc_with_param(&ctx, l->id), ::testing::ExitedWithCode(255),
                "src_addr == dst_addr\n(.|\n)*ASSERT info: src_addr: 32768, dst_addr: 36864");
  }
}

TEST(LayerAnswers, PadDecisionsAndGlobalBuffers) {
  struct Case {
    const char* what;
    const char* chip;
    DATA_TYPE_T dtype;
    // extra_w is added behind the input's 8 columns, so 4097 - 8 gives an output width of exactly
    // 4097. The two width rows pin the limit from both sides: 4096 may stay local, 4097 must go
    // global.
    int pad_c, extra_w;
    // Adds a second input that carries the paddings; its mere presence is expected to force
    // global, whatever the record holds.
    bool pads_input;
    bool global;
  };
  const Case cases[] = {
      {"plain", "QY7104", DTYPE_FP32, 0, 0, false, false},
      {"QY7104X", "QY7104X", DTYPE_UINT8, 0, 0, false, false},
      {"Corvid2", "Corvid2", DTYPE_INT32, 0, 0, false, false},
      {"QY7102", "QY7102", DTYPE_FP32, 0, 0, false, true},
      {"QY5180", "QY5180", DTYPE_INT8, 0, 0, false, true},
      {"int16", "QY7104", DTYPE_INT16, 0, 0, false, true},
      {"pads c", "QY7104", DTYPE_FP32, 1, 0, false, true},
      {"output w 4097", "QY7104", DTYPE_FP32, 0, 4097 - 8, false, true},
      {"output w 4096", "QY7104", DTYPE_FP32, 0, 4096 - 8, false, false},
      {"paddings input", "QY7104", DTYPE_FP32, 0, 0, true, true},
  };
  for (const Case& c : cases) {
    GeneralGraph gg(c.chip);
    layer_param p(QYNET_PAD);
    // The first index of paddings is the dim, the second the side: 0 before, 1 after. Here c and w
    // grow at the end and h grows by one row at the start, which gives the output height of 5 set
    // below.
    p.layer_param_u.pad_param.paddings[1][1] = c.pad_c;
    p.layer_param_u.pad_param.paddings[3][1] = c.extra_w;
    p.layer_param_u.pad_param.paddings[2][0] = 1;
    std::vector<GraphEdge*> ins = {gg.neuron("x", {1, 3, 4, 8}, c.dtype)};
    if (c.pads_input) ins.push_back(gg.shape_tensor("p", {0, 0}));
    GraphNode* l = gg.layer(p, ins);
    const int out[4] = {1, 3 + c.pad_c, 5, 8 + c.extra_w};
    l->outs[0]->param = tensor_param(QYNET_NEURON, c.dtype);
    l->outs[0]->set_shape(out, 4);
    auto pad = bind<Pad>(gg);
    EXPECT_EQ(pad->if_set_to_global_layer(l->id), c.global) << c.what;
    // Only unpadded dims may be split.
    EXPECT_TRUE(pad->allow_data_split(l->id, 0)) << c.what;
    // Every row pads h by one, so dim 2 can never be split here, even in rows where the layer as a
    // whole may stay local.
    EXPECT_FALSE(pad->allow_data_split(l->id, 2)) << c.what;
    EXPECT_EQ(pad->allow_data_split(l->id, 3), c.extra_w == 0) << c.what;
  }
  struct Buf {
    const char* chip;
    DATA_TYPE_T dtype;
    STORE_MODE_T in, out;
    int pad_n;
    // Expected element counts of the two buffers: size goes with the input, size2 with the output.
    // Both stay 0 when no intermediate copy is needed.
    uint64_t size, size2;
  };
  // Input [2, 3, 4, 4] (96 elements), output [2 + pad_n, 3, 6, 4].
  const Buf bufs[] = {
      {"QY7104", DTYPE_INT8, STORE_MODE_4N, STORE_MODE_4N, 0, 0, 0},
      {"QY7104", DTYPE_INT8, STORE_MODE_4N, STORE_MODE_1N, 0, 96, 0},
      {"QY7104", DTYPE_UINT8, STORE_MODE_1N, STORE_MODE_4N, 0, 0, 144},
      {"QY7104", DTYPE_INT8, STORE_MODE_4N, STORE_MODE_4N, 1, 96, 216},
      {"QY7104", DTYPE_INT8, STORE_MODE_1N, STORE_MODE_1N, 0, 0, 0},
      {"QY7104", DTYPE_FP32, STORE_MODE_4N, STORE_MODE_1N, 0, 0, 0},
      {"QY7102", DTYPE_INT8, STORE_MODE_4N, STORE_MODE_1N, 0, 0, 0},
      {"QY7104X", DTYPE_INT8, STORE_MODE_4N, STORE_MODE_1N, 0, 96, 0},
  };
  for (const Buf& b : bufs) {
    GeneralGraph gg(b.chip);
    layer_param p(QYNET_PAD);
    p.layer_param_u.pad_param.paddings[0][1] = b.pad_n;
    p.layer_param_u.pad_param.paddings[2][0] = 2;
    GraphNode* l = gg.layer(p, {stored(gg, "x", {2, 3, 4, 4}, b.dtype, b.in)});
    const int out[4] = {2 + b.pad_n, 3, 6, 4};
    l->outs[0]->param = tensor_param(QYNET_NEURON, b.dtype);
    l->outs[0]->set_shape(out, 4);
    l->outs[0]->param.global_store_mode = b.out;
    // Starts from values that are wrong for every row, so an expected 0 or false proves that
    // get_global_buffer_size wrote the field and did not just leave it alone.
    qycompiler_layer::intermedia_buf_info_st info{7, 7, true};
    // The QY7102's answer is its class's; the other rows ask the generic class.
    std::shared_ptr<qycompiler_layer> obj =
        std::string(b.chip) == "QY7102" ? gg.object(l) : bind<Pad>(gg);
    obj->get_global_buffer_size(l->id, info);
    EXPECT_EQ(info.size, b.size) << b.chip << " " << b.dtype << " " << b.in << b.out << b.pad_n;
    EXPECT_EQ(info.size2, b.size2) << b.chip << " " << b.dtype << " " << b.in << b.out;
    EXPECT_FALSE(info.use_arm_reserved);
  }
}

TEST(LayerAnswers, InterpolationInterleaveAndTheGlobalOnlyClasses) {
  GeneralGraph gg("QY7104");
  GraphNode* i4 = gg.layer(layer_param(QYNET_INTERP), {gg.neuron("x4", {1, 3, 4, 4})}, "o4");
  GraphNode* i5 = gg.layer(layer_param(QYNET_INTERP), {gg.neuron("x5", {1, 3, 2, 4, 4})}, "o5");
  // Three answers isolate two conditions. Without a local layer a 4-dim interpolation is global;
  // with one it may be local; a 5-dim input is global even when a local layer exists.
  EXPECT_TRUE(bind<qycompiler_interplayer>(gg)->if_set_to_global_layer(i4->id));
  EXPECT_FALSE(bind<LocalInterp>(gg)->if_set_to_global_layer(i4->id));
  EXPECT_TRUE(bind<LocalInterp>(gg)->if_set_to_global_layer(i5->id));

  auto il = bind<qycompiler_interleavelayer>(gg);
  struct Il {
    int axis;
    bool global;
    int hslice, hidx, wslice;
  };
  // An output h slice of 6 rows at row 4 needs 3 rows of each input from row 2.
  const Il ils[] = {
      {2, false, 3, 2, 6}, {3, false, 6, 4, 3}, {1, true, 6, 4, 6}, {-1, true, 6, 4, 6}};
  int k = 0;
  for (const Il& c : ils) {
    layer_param p(QYNET_INTERLEAVE);
    p.layer_param_u.interleave_param.axis = c.axis;
    GraphNode* l = gg.layer(p,
                            {gg.neuron("a" + std::to_string(k), {1, 2, 8, 8}),
                             gg.neuron("b" + std::to_string(k), {1, 2, 8, 8})},
                            "il" + std::to_string(k));
    ++k;
    EXPECT_EQ(il->if_set_to_global_layer(l->id), c.global) << c.axis;
    EXPECT_EQ(il->backward_hslice(l->id, 6, 4), c.hslice) << c.axis;
    EXPECT_EQ(il->backward_hidx(l->id, 4), c.hidx) << c.axis;
    EXPECT_EQ(il->backward_wslice(l->id, 6, 4), c.wslice) << c.axis;
  }
  // Registered every-chip classes and their answers.
  struct Reg {
    layer_type type;
    const char* name;
    // Two independent answers: has_local_layer, then if_set_to_global_layer. QYNET_INTERLEAVE
    // shows the difference, since it has a local layer and still answers global when its record is
    // left at the defaults.
    bool local, global;
  };
  const Reg regs[] = {{QYNET_CROP, "QYNET_CROP", false, true},
                      {QYNET_PERMUTE, "QYNET_PERMUTE", false, true},
                      {QYNET_INTERLEAVE, "QYNET_INTERLEAVE", true, true},
                      {QYNET_REVERSE, "QYNET_REVERSE", false, true},
                      {QYNET_CHSHIFT, "QYNET_CHSHIFT", false, true},
                      {QYNET_FLATTEN, "QYNET_FLATTEN", false, true},
                      {QYNET_COEFF_LAYER, "QYNET_COEFF_LAYER", false, true},
                      {QYNET_HOST2DEVICE, "QYNET_HOST2DEVICE", false, true},
                      {QYNET_DEVICE2HOST, "QYNET_DEVICE2HOST", false, true}};
  for (const char* chip : {"QY7102", "QY5180"}) {
    GeneralGraph g2(chip);
    for (const Reg& r : regs) {
      GraphNode* l =
          g2.layer(layer_param(r.type), {g2.neuron("x" + std::to_string(r.type), {1, 2, 3, 4})},
                   "y" + std::to_string(r.type));
      // Goes through the graph's own choice of class, not through bind, so this checks what is
      // registered for the type on each of the two chips.
      std::shared_ptr<qycompiler_layer> o = g2.object(l);
      EXPECT_EQ(o->get_layer_name(l->id), r.name) << chip;
      EXPECT_EQ(o->has_local_layer(l->id), r.local) << r.name;
      EXPECT_EQ(o->if_set_to_global_layer(l->id), r.global) << r.name;
      EXPECT_FALSE(o->may_support_reorder(l->id)) << r.name;
    }
  }
}

// ---- hooks on a hand-filled time-step table

constexpr int kTs = 2;

// Adds one local memory entry to the table. Tensor buffers start at step 1, before the layer runs
// at kTs, and a layer's own work buffer starts at kTs itself and is flagged as such; both end at
// step 3. The lookup depends on id, start step and flag, so a work buffer entered without
// layer_buffer would not be found.
void put_buffer(NetTimeStep& ts, int id, int offset, bool layer_buffer = false) {
  mem_buffer_key key;
  key.start_ts = layer_buffer ? kTs : 1;
  key.id = id;
  key.is_layer_imm = layer_buffer ? 1 : 0;
  mem_buffer_value v;
  v.end_ts = 3;
  v.local_mem_offset = offset;
  // One size for every entry. Some tests place buffers only 0x10 apart, so the table is not a real
  // memory layout; the hooks under test just pass the offsets on.
  v.local_mem_size = 0x100;
  ts.get_lmem_buffer()[key] = v;
}

// Sets the part of a tensor that one step handles: n from 0, a single depth slice, then start and
// length for h and for w. A start may be negative and an end may lie past the tensor, which is how
// slices reaching into padding are described.
void set_slice(GraphEdge* t, int n, int hi, int hl, int wi, int wl) {
  t->param.n_idx = 0;
  t->param.n_slice = n;
  t->param.d_idx = 0;
  t->param.d_slice = 1;
  t->param.h_idx = hi;
  t->param.h_slice = hl;
  t->param.w_idx = wi;
  t->param.w_slice = wl;
}

TEST(LayerHooks, ConcatGathersEveryInput) {
  GeneralGraph gg("QY7104X");
  GraphEdge* a = gg.neuron("a", {2, 3, 10, 8});
  GraphEdge* b = gg.neuron("b", {2, 5, 10, 8});
  layer_param p(QYNET_CONCAT);
  // Counted from the end of four dims, -3 is axis 1, the value the hook must see.
  p.layer_param_u.concat_param.concat_axis = -3;
  GraphNode* l = gg.layer(p, {a, b});
  ASSERT_TRUE(bind<Concat>(gg)->tensor_inference(l->id));
  GraphEdge* o = l->outs[0];
  // a's slice starts in the top padding, b's runs past the bottom.
  set_slice(a, 1, -1, 4, 0, 8);
  // Rows 8 to 11 of 10 leave 2, and columns 2 to 9 of 8 leave 6, hence the expected {1, 5, 2, 6}.
  set_slice(b, 1, 8, 4, 2, 8);
  set_slice(o, 1, 0, 5, 0, 8);
  NetTimeStep ts;
  put_buffer(ts, a->id, 0x100);
  put_buffer(ts, b->id, 0x200);
  put_buffer(ts, o->id, 0x300);
  // Only b is entered in the local concat table, so its concat way must come out as 1 while a's
  // stays 0.
  ts.get_local_concat_tensor_info()[b->id] = l->id;
  auto obj = bind<Concat>(gg);
  int ext[2] = {0, 0};
  obj->local_layer_proc_with_param(nullptr, nullptr, l->id, &ts, kTs, false, true, true, ext, ext,
                                   ext, ext, GROUP_NORMAL);
  // Has to be an ASSERT: if the hook had not run, seen_shapes would be empty and the indexing
  // below would read out of bounds.
  ASSERT_EQ(obj->calls, 1);
  EXPECT_EQ(obj->input_num, 2);
  EXPECT_EQ(obj->concat_axis, 1);
  EXPECT_EQ(obj->output_offset, 0x300);
  EXPECT_EQ(obj->seen_offsets, std::vector<int32_t>({0x100, 0x200}));
  EXPECT_EQ(obj->seen_shapes[0], (std::array<int32_t, 4>{1, 3, 3, 8}));
  EXPECT_EQ(obj->seen_shapes[1], (std::array<int32_t, 4>{1, 5, 2, 6}));
  // The output's c is the sum of both inputs, 3 + 5 = 8, and is not sliced; n, h and w come from
  // the slice set on o.
  EXPECT_EQ(obj->output_shape, (std::array<int32_t, 4>{1, 8, 5, 8}));
  EXPECT_EQ(obj->seen_way, std::vector<int32_t>({0, 1}));
  EXPECT_EQ(obj->seen_depth, std::vector<int32_t>({1, 1, 1}));
  // The arrays live only while the hook runs.
  EXPECT_TRUE(obj->input_offsets.empty());
  EXPECT_TRUE(obj->input_shapes.empty());
}

// An 8-bit product reads its right zero point from the input after the
// operands (and bias) unless the record holds a constant one: without that
// input it stops naming the layer instead of computing with no zero point.
TEST(LayerHooksDeathTest, An8BitBatchMatmulWithoutItsZeroPointInputStops) {
  // In this style the child process runs the test binary afresh up to the EXPECT_EXIT, so the flag
  // must be set before that statement. GoogleTest also runs suites whose names end in DeathTest
  // before the others.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  GeneralGraph gg("QY7104X");
  layer_param p(QYNET_BATCH_MATMUL);
  p.layer_param_u.batch_matmul_param.R_zp_is_const = 0;
  GraphEdge* left = gg.neuron("l8", {1, 1, 4, 8}, DTYPE_INT8);
  GraphEdge* right = gg.tensor<int8_t>("r8", QYNET_COEFF, DTYPE_INT8, {1, 1, 8, 3});
  GraphNode* l = gg.layer(p, {left, right}, "bmm8");
  ASSERT_TRUE(bind<BatchMatmul>(gg)->tensor_inference(l->id));
  NetTimeStep ts;
  // Both operands and the output have their buffers, so a failed lookup of one of these cannot be
  // what stops the layer.
  put_buffer(ts, left->id, 0x10);
  put_buffer(ts, right->id, 0x20);
  put_buffer(ts, l->outs[0]->id, 0x50);
  auto bm = bind<BatchMatmul>(gg);
  int ext[4] = {0, 0, 0, 0};
  // The pattern needs the layer's name first and the zero point after it on the same line, so a
  // stop that did not name the layer would fail.
  EXPECT_EXIT(bm->local_layer_proc_with_param(nullptr, nullptr, l->id, &ts, kTs, false, false,
                                              false, ext, ext, ext, ext, GROUP_NORMAL),
              ::testing::ExitedWithCode(255), "bmm8.*zero point");
}

TEST(LayerHooks, BatchMatmulReorgAndReshape) {
  GeneralGraph gg("QY7104X");
  layer_param p(QYNET_BATCH_MATMUL);
  // With a bias present, the zero point moves from input 2 to input 3, matching the order of the
  // inputs below.
  p.layer_param_u.batch_matmul_param.has_bias = 1;
  // Asks for a work buffer, which is then looked up under the layer's own id; the entry at 0x60
  // provides it.
  p.imm_buffer_flag = 1;
  GraphEdge* left = gg.neuron("l", {4, 2, 6, 8});
  GraphEdge* right = gg.tensor<float>("r", QYNET_COEFF, DTYPE_FP32, {4, 2, 8, 3});
  GraphEdge* bias = gg.neuron("bias", {3}, DTYPE_FP32);
  GraphEdge* zp = gg.neuron("zp", {1}, DTYPE_INT8);
  GraphNode* l = gg.layer(p, {left, right, bias, zp});
  ASSERT_TRUE(bind<BatchMatmul>(gg)->tensor_inference(l->id));
  set_slice(left, 2, 0, 3, 0, 8);
  // Deliberately not the real shape. The hook must still see the full {4, 2, 8, 3}, which shows
  // that these slice values are ignored for a coefficient.
  set_slice(right, 1, 0, 1, 0, 1);
  set_slice(l->outs[0], 2, 0, 3, 0, 3);
  NetTimeStep ts;
  put_buffer(ts, left->id, 0x10);
  put_buffer(ts, right->id, 0x20);
  put_buffer(ts, bias->id, 0x30);
  put_buffer(ts, zp->id, 0x40);
  put_buffer(ts, l->outs[0]->id, 0x50);
  put_buffer(ts, l->id, 0x60, true);
  auto bm = bind<BatchMatmul>(gg);
  int ext[4] = {0, 0, 0, 0};
  bm->local_layer_proc_with_param(nullptr, nullptr, l->id, &ts, kTs, false, false, false, ext, ext,
                                  ext, ext, GROUP_NORMAL);
  ASSERT_EQ(bm->calls, 1);
  // Every buffer has its own offset, so two operands swapped in the lookup would show up here.
  EXPECT_EQ(std::vector<int>({bm->left_offset, bm->right_offset, bm->bias_offset,
                              bm->right_zp_offset, bm->output_offset, bm->imm_offset}),
            std::vector<int>({0x10, 0x20, 0x30, 0x40, 0x50, 0x60}));
  EXPECT_EQ(std::vector<int>(bm->left_shape, bm->left_shape + 4), std::vector<int>({2, 2, 3, 8}));
  // A coefficient right operand is never sliced.
  EXPECT_EQ(std::vector<int>(bm->right_shape, bm->right_shape + 4), std::vector<int>({4, 2, 8, 3}));
  EXPECT_EQ(bm->bias_dtype, DTYPE_FP32);
  EXPECT_EQ(bm->output_dtype, DTYPE_FP32);

  // Reorg: n sliced only, the counting flag, the work buffer.
  layer_param rp(QYNET_REORG);
  rp.layer_param_u.reorg_param.stride = 2;
  rp.imm_buffer_flag = 1;
  GraphEdge* x = gg.neuron("x", {4, 4, 8, 8}, DTYPE_INT8);
  GraphNode* r = gg.layer(rp, {x}, "ro");
  ASSERT_TRUE(bind<Reorg>(gg)->tensor_inference(r->id));
  // Only the input gets a slice. The output is expected as {2, 16, 4, 4}: n from the input's slice
  // of 2, c as 4 * 2 * 2 for stride 2, and h and w as 8 / 2.
  set_slice(x, 2, 0, 8, 0, 8);
  put_buffer(ts, x->id, 0x70);
  put_buffer(ts, r->outs[0]->id, 0x80);
  put_buffer(ts, r->id, 0x90, true);
  auto reorg = bind<Reorg>(gg);
  reorg->local_layer_proc_with_param(nullptr, nullptr, r->id, &ts, kTs, false, false, false, ext,
                                     ext, ext, ext, GROUP_NORMAL);
  EXPECT_EQ(std::vector<int>({reorg->input_offset, reorg->output_offset, reorg->imm_offset,
                              reorg->is_counting, reorg->input_dtype}),
            std::vector<int>({0x70, 0x80, 0x90, 0, DTYPE_INT8}));
  EXPECT_EQ(std::vector<int>(reorg->output_shape, reorg->output_shape + 4),
            std::vector<int>({2, 16, 4, 4}));
  // local_layer_setParam stores the arguments, the time-step table among them, for the later
  // local_layer_proc call that takes none. The table must therefore still be alive at that call.
  reorg->local_layer_setParam(nullptr, nullptr, r->id, &ts, kTs, false, false, false, ext, ext, ext,
                              ext, GROUP_NORMAL);
  reorg->count_only = true;
  // A marker that matches no table entry. A lookup would have replaced it with 0x90, so finding it
  // unchanged proves that none took place.
  reorg->imm_offset = 0x1234;
  reorg->local_layer_proc();
  EXPECT_EQ(reorg->is_counting, 1);
  EXPECT_EQ(reorg->imm_offset, 0x1234);  // no table lookup while counting

  // Reshape: equal offsets emit nothing.
  GraphEdge* y = gg.neuron("y", {2, 6});
  GraphNode* rs = gg.layer(layer_param(QYNET_RESHAPE), {y}, "rso");
  // Copies the whole record, so input and output have the same shape and only the offsets decide
  // whether data must move.
  rs->outs[0]->param = y->param;
  set_slice(y, 2, 0, 1, 0, 1);
  put_buffer(ts, y->id, 0xA0);
  put_buffer(ts, rs->outs[0]->id, 0xA0);
  auto reshape = bind<Reshape>(gg);
  reshape->local_layer_proc_with_param(nullptr, nullptr, rs->id, &ts, kTs, false, false, false, ext,
                                       ext, ext, ext, GROUP_NORMAL);
  EXPECT_EQ(reshape->calls, 0);
  // Drops every entry, including those of the two layers above, which are finished; y and the
  // output are then entered again, this time at different offsets.
  ts.get_lmem_buffer().clear();
  put_buffer(ts, y->id, 0xA0);
  put_buffer(ts, rs->outs[0]->id, 0xB0);
  reshape->local_layer_proc_with_param(nullptr, nullptr, rs->id, &ts, kTs, false, false, false, ext,
                                       ext, ext, ext, GROUP_NORMAL);
  EXPECT_EQ(reshape->calls, 1);
  // A 2-dim tensor is handed over as four dims, with h and w filled up with 1.
  EXPECT_EQ(std::vector<int>({reshape->n, reshape->c, reshape->h, reshape->w}),
            std::vector<int>({2, 6, 1, 1}));
}

// Hooks that record the members their generic class filled.
class HookInterp : public qycompiler_interplayer {
 public:
  void qytpu_forward_local() override {
    // Of the two shapes only n and h are kept, enough to tell a sliced dim from an unsliced one.
    seen = {input_offset,   output_offset,   imm_offset,     input_shape[0],
            input_shape[2], output_shape[0], output_shape[2]};
  }
  std::vector<int> seen;
};
class HookExpand : public qycompiler_expandlayer {
 public:
  void qytpu_forward_local() override {
    seen = {input_offset, output_offset, input_dims};
    seen.insert(seen.end(), input_shape, input_shape + 4);
  }
  std::vector<int> seen;
};
class HookFill : public qycompiler_constantfilllayer {
 public:
  void qytpu_forward_local() override { seen = {output_offset, n, c, h, w}; }
  std::vector<int> seen;
};
class HookPad : public qycompiler_padlayer {
 public:
  void qytpu_forward_local(DATA_TYPE_T dtype, const layer_param*, int in_offset, int out_offset,
                           int n, int c, int h, int w, int (*paddings)[2], int pad_mode,
                           float pad_val, void*) override {
    seen = {dtype, in_offset, out_offset, n, c, h, w, paddings[2][0], pad_mode};
    // Kept apart from seen because that vector holds ints and would lose the fraction of the
    // padding value.
    val = pad_val;
  }
  std::vector<int> seen;
  float val = 0;
};

TEST(LayerHooks, InterpExpandFillAndPadMembers) {
  GeneralGraph gg("QY7104X");
  NetTimeStep ts;
  int ext[2] = {0, 0};
  // Runs a layer through its generic local step, which looks up the offsets and shapes and then
  // calls the recording hook. All four layers share one table, which works because each has its
  // own ids.
  auto run = [&](qycompiler_layer& obj, GraphNode* l) {
    obj.local_layer_proc_with_param(nullptr, nullptr, l->id, &ts, kTs, false, false, false, ext,
                                    ext, ext, ext, GROUP_NORMAL);
  };
  // Interpolation: only n is sliced; the work buffer when the layer keeps one.
  layer_param ip(QYNET_INTERP);
  ip.imm_buffer_flag = 1;
  GraphEdge* x = gg.neuron("x", {4, 3, 8, 8});
  GraphNode* il = gg.layer(ip, {x}, "io");
  il->outs[0]->param = tp(QYNET_NEURON, DTYPE_FP32, {4, 3, 16, 16});
  // The h slice is half the tensor's height on purpose. The hook is expected to see the full 8 and
  // 16 rows, and only n as the slice of 2.
  set_slice(x, 2, 0, 4, 0, 8);
  set_slice(il->outs[0], 2, 0, 8, 0, 16);
  put_buffer(ts, x->id, 0x100);
  put_buffer(ts, il->outs[0]->id, 0x200);
  put_buffer(ts, il->id, 0x300, true);
  auto interp = bind<HookInterp>(gg);
  run(*interp, il);
  EXPECT_EQ(interp->seen, std::vector<int>({0x100, 0x200, 0x300, 2, 8, 2, 16}));
  // Expand: dims 0, 2 and 3 of the full shape are the slices.
  GraphEdge* e = gg.neuron("e", {4, 1, 6, 5, 1});
  GraphNode* el = gg.layer(layer_param(QYNET_EXPAND), {e}, "eo");
  // Dims 0, 2 and 3 of {4, 1, 6, 5, 1} are replaced by 1, 3 and 2, while dim 1 stays 1. The hook
  // thus sees {1, 1, 3, 2}, along with the full dim count of 5.
  set_slice(e, 1, 0, 3, 0, 2);
  put_buffer(ts, e->id, 0x400);
  put_buffer(ts, el->outs[0]->id, 0x500);
  auto expand = bind<HookExpand>(gg);
  run(*expand, el);
  EXPECT_EQ(expand->seen, std::vector<int>({0x400, 0x500, 5, 1, 1, 3, 2}));
  // Constant fill: the output's slice.
  GraphNode* fl = gg.layer(layer_param(QYNET_CONSTANT_FILL), {gg.shape_tensor("s", {2})}, "fo");
  fl->outs[0]->param = tp(QYNET_NEURON, DTYPE_FP32, {4, 3, 8, 8});
  set_slice(fl->outs[0], 2, 0, 5, 0, 6);
  // Only the output has an entry, since the shape input is not needed in local memory. The hook
  // sees c in full as 3, with n, h and w from the slice.
  put_buffer(ts, fl->outs[0]->id, 0x600);
  auto fill = bind<HookFill>(gg);
  run(*fill, fl);
  EXPECT_EQ(fill->seen, std::vector<int>({0x600, 2, 3, 5, 6}));
  // Pad: the output's type, input 0's slice, the record's paddings and mode.
  layer_param pp(QYNET_PAD);
  // One row added before the 8 existing ones gives the output height of 9 set below; the hook
  // itself is handed the input's height of 8.
  pp.layer_param_u.pad_param.paddings[2][0] = 1;
  pp.layer_param_u.pad_param.pad_mode = 2;
  pp.layer_param_u.pad_param.pad_val = -0.5f;
  GraphEdge* y = gg.neuron("y", {4, 3, 8, 8}, DTYPE_INT8);
  GraphNode* pl = gg.layer(pp, {y}, "po");
  pl->outs[0]->param = tp(QYNET_NEURON, DTYPE_INT8, {4, 3, 9, 8});
  set_slice(y, 2, 0, 8, 0, 8);
  put_buffer(ts, y->id, 0x700);
  put_buffer(ts, pl->outs[0]->id, 0x800);
  auto pad = bind<HookPad>(gg);
  run(*pad, pl);
  EXPECT_EQ(pad->seen, std::vector<int>({DTYPE_INT8, 0x700, 0x800, 2, 3, 8, 8, 1, 2}));
  // Exact comparison is fine because -0.5 has an exact float representation.
  EXPECT_EQ(pad->val, -0.5f);
}

// ---- chip dispatch and placeholder stops

TEST(LayerStops, DispatchAndPlaceholderTexts) {
  struct Case {
    const char* chip;
    // Builds the layer and makes the call that must stop. It runs inside EXPECT_EXIT, so in the
    // child process, and changes nothing in the parent.
    std::function<void(GeneralGraph&)> run;
    const char* pattern;
  };
  // Makes a case that runs the global step of the class chosen by the graph for its chip. The type
  // is captured by value because the returned lambda outlives this call.
  auto global_of = [](layer_type type) {
    return [type](GeneralGraph& gg) {
      GraphNode* l = gg.layer(layer_param(type), {gg.neuron("x", {1, 2, 3, 4})});
      // Inference is skipped, so the output simply takes over the input's record.
      l->outs[0]->param = l->ins[0]->param;
      Context ctx;
      gg.object(l)->global_layer_proc_with_param(&ctx, l->id);
    };
  };
  // Makes a case for the local step. make is a plain function pointer, so the lambdas passed in
  // must capture nothing and must spell out the base-class return type; one returning a pointer to
  // the derived class would not convert.
  auto local_of = [](std::shared_ptr<qycompiler_layer> (*make)(GeneralGraph&), layer_type type) {
    return [make, type](GeneralGraph& gg) {
      GraphNode* l =
          gg.layer(layer_param(type), {gg.neuron("x", {1, 2, 3, 4}), gg.neuron("y", {4, 2})});
      l->outs[0]->param = l->ins[0]->param;
      int ext[2] = {0, 0};
      // No time-step table is passed, so each of these stops has to come before any lookup. A
      // crash on the null pointer would not count as a pass, because the test demands exit code
      // 255.
      make(gg)->local_layer_proc_with_param(nullptr, nullptr, l->id, nullptr, kTs, false, false,
                                            false, ext, ext, ext, ext, GROUP_NORMAL);
    };
  };
  // The patterns repeat the printed texts letter by letter, spelling included, so a message and
  // its pattern have to change together. Some rows reach a chip's own branch and stop there,
  // others fall through to the branch for a chip the class does not know.
  const Case cases[] = {
      {"QY5180", global_of(QYNET_CROP), "unkown QY TPU"},
      {"QY7104X", global_of(QYNET_PERMUTE), "unkown QY TPU"},
      {"QY5180", global_of(QYNET_REVERSE), "unkown QY TPU"},
      {"QY5180", global_of(QYNET_INTERLEAVE), "unkown QY TPU"},
      {"QY5180", global_of(QYNET_CHSHIFT), "unkown QY TPU"},
      {"QY7104", global_of(QYNET_REVERSE),
       "qy7104_global_reverse_ctrl: the backend binding is not the QY7104.s"},
      {"QY7102", global_of(QYNET_CHSHIFT),
       "qy7102_global_chshift_ctrl: the backend binding is not the QY7102.s"},
      {"QY7104", global_of(QYNET_DEVICE2HOST), "Not support normal tensor to shape tensor"},
      {"QY7104",
       local_of(
           [](GeneralGraph& gg) -> std::shared_ptr<qycompiler_layer> {
             // Raised in the factory, thus only in the child process that has to print the line;
             // the other cases keep their log level.
             qylog::set_v(1);  // the line is written at level 1
             return bind<qycompiler_croplayer>(gg, QYNET_CROP);
           },
           QYNET_CROP),
       "Local crop for QY7104 Not Implemented"},
      {"QY7102",
       local_of(
           [](GeneralGraph& gg) -> std::shared_ptr<qycompiler_layer> {
             return bind<qycompiler_fclayer>(gg, QYNET_FC);
           },
           QYNET_FC),
       "Not implement QY7102 local fc"},
      {"QY7104X",
       local_of([](GeneralGraph& gg) -> std::shared_ptr<qycompiler_layer> { return bind<Fc>(gg); },
                QYNET_FC),
       "unknow QY TPU"},
      {"QY7102",
       local_of(
           [](GeneralGraph& gg) -> std::shared_ptr<qycompiler_layer> {
             return bind<qycompiler_interleavelayer>(gg, QYNET_INTERLEAVE);
           },
           QYNET_INTERLEAVE),
       "Not implement for interleave local layer!"},
      {"QY7102",
       local_of(
           [](GeneralGraph& gg) -> std::shared_ptr<qycompiler_layer> {
             return bind<qycompiler_permutelayer>(gg, QYNET_PERMUTE);
           },
           QYNET_PERMUTE),
       "Not implement QY7102 local reorg"},
      {"QY7104",
       local_of(
           [](GeneralGraph& gg) -> std::shared_ptr<qycompiler_layer> {
             return bind<qycompiler_reverselayer>(gg);
           },
           QYNET_REVERSE),
       "\\] 0\n(.|\n)*ASSERT info: none\\."},
      {"QY7104",
       local_of(
           [](GeneralGraph& gg) -> std::shared_ptr<qycompiler_layer> {
             return bind<qycompiler_chshiftlayer>(gg);
           },
           QYNET_CHSHIFT),
       "layer id [0-9]+ unkown layer process!"},
      {"QY7104X",
       local_of([](GeneralGraph& gg)
                    -> std::shared_ptr<qycompiler_layer> { return bind<Depth2Space>(gg); },
                QYNET_DEPTH2SPACE),
       "\\] 0\n(.|\n)*ASSERT info: none\\."},
      {"QY7104",
       [](GeneralGraph& gg) {
         // Five dims, and the generic class bound directly: its global step has no chip class
         // behind it here and must stop naming the layer id.
         GraphNode* l = gg.layer(layer_param(QYNET_PAD3D), {gg.neuron("x", {1, 2, 3, 4, 5})});
         Context ctx;
         bind<qycompiler_pad3dlayer>(gg)->global_layer_proc_with_param(&ctx, l->id);
       },
       "layer id [0-9]+ unknown global layer process!"},
      {"QY7104X",
       [](GeneralGraph& gg) {
         GraphNode* l = gg.layer(layer_param(QYNET_CONSTANT_FILL), {gg.shape_tensor("s", {2})});
         Context ctx;
         bind<ConstantFill>(gg)->global_layer_proc_with_param(&ctx, l->id);
       },
       "\\] 0\n(.|\n)*ASSERT info: none\\."},
  };
  for (const Case& c : cases) {
    // A fresh graph for each case, because the chip is fixed when the graph is built.
    GeneralGraph gg(c.chip);
    EXPECT_EXIT(c.run(gg), ::testing::ExitedWithCode(255), c.pattern) << c.chip << " " << c.pattern;
  }
}

}  // namespace
}  // namespace qytest
