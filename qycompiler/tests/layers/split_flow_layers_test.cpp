// Split, split-TF, squeeze-dim, switch, sequence-generation, shift,
// shuffle-channel and softmax layers: shapes and folded parts against numpy,
// the graph rewrites of their inference, their answers per chip and what
// they hand their chip hooks; and one table of every fatal text and
// placeholder stop of the slicing, splitting, shifting and softmax classes.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "chips/qy7104/qyfunc_7104.h"
#include "layer_hook_fixture.h"
#include "layers/shape/qycompiler_sequence_genlayer.h"
#include "layers/eltwise/qycompiler_shiftlayer.h"
#include "layers/movement/qycompiler_shufflechannellayer.h"
#include "layers/slice/qycompiler_slicelayer.h"
#include "layers/slice/qycompiler_slicelikelayer.h"
#include "layers/active/qycompiler_softmaxlayer.h"
#include "layers/slice/qycompiler_splitlayer.h"
#include "layers/slice/qycompiler_splittflayer.h"
#include "layers/movement/qycompiler_squeezedimlayer.h"
#include "layers/eltwise/qycompiler_stridecalclayer.h"
#include "layers/slice/qycompiler_strideslicelayer.h"
#include "layers/control/qycompiler_switchlayer.h"
#include "qycompiler_context.h"

namespace qytest {
namespace {

using namespace qycompiler;

// Chip classes that record what their hook was handed.
class SplitTf : public qycompiler_splittflayer {
 public:
  // Flattens what the hook sees into one list: input offset, the four extents, the data type, then
  // one offset per output. The offsets have to be copied here, since output_offsets is null again
  // once the hook has returned.
  void qytpu_forward_local() override {
    seen = {input_offset, shape[0], shape[1], shape[2], shape[3], dtype};
    for (size_t k = 0; k < out_tensors.size(); ++k) seen.push_back(output_offsets[k]);
  }
  // Assigned afresh by each hook call, so it shows the latest call and not a history.
  std::vector<int> seen;
};
// Lists the data type first, then the offsets of input 0, input 1, output and buffer, then the
// four extents. The shift test refers to places 2 and 4 of this list by number, so the order must
// stay.
class Shift : public qycompiler_shiftlayer {
 public:
  void qytpu_forward_local() override {
    seen = {dtype,    input0_offset, input1_offset, output_offset, imm_offset,
            shape[0], shape[1],      shape[2],      shape[3]};
  }
  std::vector<int> seen;
};
// Records the three offsets, the extents as n, c, h, w, and the data type. Place 2 is the buffer
// offset, which the counting check below reads by number.
class Softmax : public qycompiler_softmaxlayer {
 public:
  void qytpu_forward_local() override {
    seen = {input_offset, output_offset, buffer_offset, n, c, h, w, dtype};
  }
  std::vector<int> seen;
};
// Records nothing. It answers the buffer query with a freshly constructed record, and none of the
// squeeze tests looks at that answer.
class SqueezeDim : public qycompiler_squeezedimlayer {
 public:
  void get_global_buffer_size(int, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
  }
};
// ---- SPLIT

TEST(SplitLayers, FanOutCopiesTheInputRecord) {
  // A split here means fan-out: the outputs are made with the placeholder shape [1], and inference
  // must give every one of them the shape, the data and the kind of the input, with the constant
  // flag cleared.
  GeneralGraph gg("QY7104");
  GraphEdge* w = gg.tensor<float>("w", QYNET_COEFF, DTYPE_FP32, {2, 3}, iota_floats(6));
  w->param.global_store_mode = STORE_MODE_1N;
  layer_param lp(QYNET_SPLIT);
  GraphNode* l =
      gg.g->add_layer(lp, std::vector<GraphEdge*>{w},
                      std::vector<GraphEdge*>{gg.neuron("o1", {1}), gg.neuron("o2", {1})});
  ASSERT_TRUE(gg.infer(l));
  for (GraphEdge* o : l->outs) {
    EXPECT_TRUE(o->is(QYNET_NEURON));  // a coefficient input yields neurons
    EXPECT_EQ(shape_of(o), std::vector<int>({2, 3}));
    EXPECT_EQ(host_values<float>(o), iota_floats(6));
    EXPECT_EQ(o->param.const_flag, 0);
  }
  // A neuron constant keeps its kind, unlike the coefficient above, yet its flag is cleared just
  // the same. Code after a split therefore cannot rely on const_flag to recognise a constant.
  GraphEdge* c = gg.neuron("c", {4});
  c->param.tensor_type = QYNET_NEURON_CONST;
  c->param.const_flag = 1;
  GraphNode* k = gg.layer(lp, {c}, "ko");
  ASSERT_TRUE(gg.infer(k));
  EXPECT_TRUE(k->outs[0]->is(QYNET_NEURON_CONST));
  EXPECT_EQ(k->outs[0]->param.const_flag, 0);

  auto o = gg.object(l);
  EXPECT_EQ(o->get_layer_name(l->id), "QYNET_SPLIT");
  EXPECT_TRUE(o->has_local_layer(l->id));
  EXPECT_FALSE(o->if_set_to_global_layer(l->id));
  EXPECT_TRUE(o->need_alloc_global_memory(l->outs[0]->id));
  // The memory question depends on the edge that is asked about, not on the layer: a host shape
  // tensor, not even attached to this split, needs no device memory.
  GraphEdge* s = gg.shape_tensor("s", {1, 2});
  EXPECT_FALSE(o->need_alloc_global_memory(s->id));
  // Nothing to emit on the chips that have the layer, inside a group or not.
  Context ctx;
  o->global_layer_proc_with_param(&ctx, l->id);
  run_hook(*o, l->id, nullptr);
}

// One size entry is a number of equal parts; several entries are the extents of the parts, where
// -1 takes what the others leave. The same two readings hold whether the sizes come from the
// record or from a second input.
struct SplitCase {
  const char* name;
  std::vector<int> shape;
  int axis;
  std::vector<int> sizes;  // the record's part sizes
  bool sizes_as_input;
};

TEST(SplitLayers, SplitTfPartsAndFoldsAgreeWithNumpySplit) {
  const SplitCase cases[] = {
      {"sizes with -1", {2, 10, 3}, 1, {2, -1, 3}, false},
      {"equal parts", {12, 2}, 0, {3}, false},
      {"negative axis", {2, 3, 6}, -1, {1, 4, 1}, false},
      {"seven sizes from an input", {7, 2}, 0, {1, 1, 1, 1, 1, 1, 1}, true},
      {"sizes from an input with -1", {4, 9}, 1, {-1, 4}, true},
  };
  NumpyOracle np;
  for (int k = 0; k < 5; ++k) {
    const SplitCase& c = cases[k];
    int n = 1;
    for (int s : c.shape) n *= s;
    const std::string x = "np.arange(" + std::to_string(n) + ").reshape(" + py_tuple(c.shape) + ")";
    std::string sections;
    if (c.sizes.size() == 1) {
      // A plain number makes np.split cut into equal parts: 3 on an axis of 12 gives three parts
      // of 4.
      sections = std::to_string(c.sizes[0]);
    } else {
      // np.split wants the cut positions rather than the sizes, so -1 is resolved first and a
      // running sum taken, whose last value is the end of the axis and is dropped. Sizes 2, -1, 3
      // on an axis of 10 become 2, 5, 3, the sums 2, 7, 10, and the cuts 2 and 7.
      sections = "np.cumsum([e if e >= 0 else " + x + ".shape[" + std::to_string(c.axis) +
                 "] - sum(v for v in " + py_tuple(c.sizes) + " if v >= 0) for e in " +
                 py_tuple(c.sizes) + "])[:-1]";
    }
    // The number of parts is numpy's to say and not yet known here, so seven places are asked for
    // in every case, the largest number in the table. A place without a part yields an empty array
    // and is not read later.
    for (size_t p = 0; p < 7; ++p) {
      const std::string part =
          "np.split(" + x + ", " + sections + ", axis=" + std::to_string(c.axis) + ")";
      np.add("f" + std::to_string(k) + "_" + std::to_string(p),
             "(lambda q: q[" + std::to_string(p) + "].astype(np.float32) if " + std::to_string(p) +
                 " < len(q) else np.zeros(0, np.float32))(" + part + ")");
      np.add("s" + std::to_string(k) + "_" + std::to_string(p),
             "(lambda q: np.array(q[" + std::to_string(p) + "].shape, np.int32) if " +
                 std::to_string(p) + " < len(q) else np.zeros(0, np.int32))(" + part + ")");
      np.add("n" + std::to_string(k), "np.array([len(" + part + ")], np.int32)");
    }
  }
  ASSERT_TRUE(np.run());
  for (int k = 0; k < 5; ++k) {
    const SplitCase& c = cases[k];
    const std::string key = std::to_string(k);
    // The graph gets as many outputs as numpy made parts; inference stops the process when the two
    // counts differ.
    const int parts = np.get<int>("n" + key).at(0);
    GeneralGraph gg("QY7104X");
    int n = 1;
    for (int s : c.shape) n *= s;
    layer_param lp(QYNET_SPLIT_TF);
    split_tf_layer_param_t& r = lp.layer_param_u.split_tf_layer_param;
    r.axis = c.axis;
    std::vector<GraphEdge*> ins = {
        gg.tensor<float>("x", QYNET_COEFF, DTYPE_FP32, c.shape, iota_floats(n))};
    if (c.sizes_as_input) {
      ins.push_back(gg.tensor<int>("sz", QYNET_COEFF, DTYPE_INT32,
                                   {static_cast<int>(c.sizes.size())}, c.sizes));
      // Stale values on purpose: a count of 1 with size 99 would be read as 99 equal parts if the
      // input did not replace them.
      r.split_num = 1;
      r.split_size[0] = 99;  // replaced by the input's values
    } else {
      r.split_num = static_cast<int>(c.sizes.size());
      for (size_t i = 0; i < c.sizes.size(); ++i) r.split_size[i] = c.sizes[i];
    }
    std::vector<GraphEdge*> outs;
    for (int p = 0; p < parts; ++p) outs.push_back(gg.neuron("o" + std::to_string(p), {1}));
    GraphNode* l = gg.g->add_layer(lp, ins, outs);
    ASSERT_TRUE(bound_object<SplitTf>(gg)->tensor_inference(l->id)) << c.name;
    // Inference also notes the rank of the input in the record, whichever way the sizes came in.
    EXPECT_EQ(l->param.layer_param_u.split_tf_layer_param.shape_dim,
              static_cast<int>(c.shape.size()));
    for (int p = 0; p < parts; ++p) {
      const std::string pk = key + "_" + std::to_string(p);
      EXPECT_EQ(shape_of(outs[p]), np.get<int>("s" + pk)) << c.name << " part " << p;
      // The constant input is split at once, so the outputs hold host data already, though they
      // count as ordinary neurons.
      EXPECT_EQ(host_values<float>(outs[p]), np.get<float>("f" + pk)) << c.name << " part " << p;
      EXPECT_TRUE(outs[p]->is(QYNET_NEURON)) << c.name;
    }
  }
}

TEST(SplitLayers, SplitTfOnShapesAnswersAndHook) {
  GeneralGraph gg("QY7104X");
  layer_param lp(QYNET_SPLIT_TF);
  lp.layer_param_u.split_tf_layer_param.axis = 0;
  lp.layer_param_u.split_tf_layer_param.split_num = 1;
  lp.layer_param_u.split_tf_layer_param.split_size[0] = 2;
  // A shape tensor of four values split in two, one size entry of 2 being a part count. The node
  // becomes a host-side split, and the second output holds the last two values.
  GraphNode* s = gg.g->add_layer(lp, std::vector<GraphEdge*>{gg.shape_tensor("v", {5, 6, 7, 8})},
                                 std::vector<GraphEdge*>{gg.neuron("a", {1}), gg.neuron("b", {1})});
  auto obj = bound_object<SplitTf>(gg);
  ASSERT_TRUE(obj->tensor_inference(s->id));
  EXPECT_TRUE(s->is(QYNET_SHAPE_SPLIT));
  EXPECT_EQ(host_values<int>(s->outs[1]), std::vector<int>({7, 8}));

  // Sections along the split axis are refused, -3 of four dims being axis 1.
  layer_param ap(QYNET_SPLIT_TF);
  ap.layer_param_u.split_tf_layer_param.axis = -3;
  GraphNode* l = gg.layer(ap, {gg.neuron("x", {4, 6, 8, 8}, DTYPE_INT8)}, "xo");
  // The loop goes one past the rank: dimension 4 does not exist in this tensor and is answered
  // like the other dims that are not split.
  for (int dim = 0; dim < 5; ++dim) EXPECT_EQ(obj->allow_data_split(l->id, dim), dim != 1) << dim;
  EXPECT_TRUE(obj->may_support_reorder(l->id));
  EXPECT_FALSE(obj->has_local_layer(l->id));
  EXPECT_TRUE(obj->if_set_to_global_layer(l->id));
  EXPECT_EQ(obj->get_layer_name(l->id), "QYNET_SPLITTF");

  // The hook sees the input's slice and one offset per output.
  GraphNode* h = gg.g->add_layer(ap, std::vector<GraphEdge*>{l->ins[0]},
                                 std::vector<GraphEdge*>{gg.neuron("p", {4, 3, 8, 8}, DTYPE_INT8),
                                                         gg.neuron("q", {4, 3, 8, 8}, DTYPE_INT8)});
  // Two of n, three of h and five of w are in local memory. The hook must get these extents
  // together with all 6 channels, because c is not cut within a group.
  set_hook_slice(l->ins[0], 0, 2, 2, 3, 0, 5);
  NetTimeStep ts;
  put_hook_buffer(ts, l->ins[0]->id, 0x100);
  put_hook_buffer(ts, h->outs[0]->id, 0x200);
  put_hook_buffer(ts, h->outs[1]->id, 0x300);
  run_hook(*obj, h->id, &ts);
  EXPECT_EQ(obj->seen, std::vector<int>({0x100, 2, 6, 3, 5, DTYPE_INT8, 0x200, 0x300}));
  EXPECT_EQ(obj->output_offsets, nullptr);  // valid only during the hook
}

TEST(SplitLayers, SqueezeShapesAndConstants) {
  // The folds field says whether the node gives up its input and becomes a coefficient layer that
  // owns the squeezed data.
  struct Case {
    const char* name;
    std::vector<int> shape;
    std::vector<int> axes;
    TENSOR_TYPE_T kind;
    uint8_t const_flag;
    bool folds;
  };
  const Case cases[] = {
      {"neuron", {1, 3, 1, 4}, {0, -2}, QYNET_NEURON, 0, false},
      {"coefficient", {2, 1, 3}, {1}, QYNET_COEFF, 0, true},
      {"neuron constant", {1, 5}, {0}, QYNET_NEURON_CONST, 1, true},
      {"flagged neuron", {4, 1}, {-1}, QYNET_NEURON, 1, true},
  };
  NumpyOracle np;
  for (int k = 0; k < 4; ++k) {
    // numpy accepts negative axes as the layer does: axes 0 and -2 of [1, 3, 1, 4] are 0 and 2,
    // which leaves [3, 4].
    np.add("q" + std::to_string(k), "np.array(np.zeros(" + py_tuple(cases[k].shape) +
                                        ").squeeze(axis=" + py_tuple(cases[k].axes) +
                                        ").shape, np.int32)");
  }
  ASSERT_TRUE(np.run());
  for (int k = 0; k < 4; ++k) {
    const Case& c = cases[k];
    GeneralGraph gg("QY7104X");
    int n = 1;
    for (int s : c.shape) n *= s;
    GraphEdge* x = gg.tensor<float>("x", c.kind, DTYPE_FP32, c.shape, iota_floats(n));
    // The flag alone is enough to fold: the last case is an ordinary neuron by type, and it
    // differs from the first, which is not folded, in this value.
    x->param.const_flag = c.const_flag;
    layer_param lp(QYNET_SQUEEZE_DIM);
    for (size_t i = 0; i < c.axes.size(); ++i)
      lp.layer_param_u.squeeze_dim_param.axis_list[i] = c.axes[i];
    lp.layer_param_u.squeeze_dim_param.axis_num = static_cast<int>(c.axes.size());
    GraphNode* l = gg.layer(lp, {x});
    ASSERT_TRUE(bound_object<SqueezeDim>(gg)->tensor_inference(l->id)) << c.name;
    const GraphEdge* out = l->outs[0];
    EXPECT_EQ(shape_of(out), np.get<int>("q" + std::to_string(k))) << c.name;
    // The output keeps the kind of the input also when the node is folded, in contrast to SPLIT,
    // which turns a coefficient into a neuron.
    EXPECT_EQ(out->get_type(), c.kind) << c.name;
    EXPECT_EQ(l->is(QYNET_COEFF_LAYER), c.folds) << c.name;
    // A folded node is cut off from its producer, so a reader of the graph must not expect ins[0]
    // after squeeze inference.
    EXPECT_EQ(l->ins.empty(), c.folds) << c.name;
    // Squeezing moves no element, so the host data comes through in its old order. It is checked
    // for the plain neuron too, whose data is carried along although nothing is folded.
    EXPECT_EQ(host_values<float>(out), iota_floats(n)) << c.name;
  }
  GeneralGraph gg("QY7104X");
  layer_param lp(QYNET_SQUEEZE_DIM);
  // The data here is a one-dim host tensor with the values 1 and 5, not a tensor of that shape. As
  // with slice and split, the node turns into the matching host-side layer.
  GraphNode* s = gg.layer(lp, {gg.shape_tensor("v", {1, 5})});
  ASSERT_TRUE(bound_object<SqueezeDim>(gg)->tensor_inference(s->id));
  EXPECT_TRUE(s->is(QYNET_SHAPE_SQUEEZE));
  EXPECT_TRUE(bound_object<SqueezeDim>(gg)->is_reshape_layer(s->id));
}

// ---- SWITCH and SEQUENCE_GEN

TEST(FlowLayers, SwitchPassesTheDataAndMovesAHostPredicate) {
  // The data input decides the kind of both outputs: a coefficient becomes a neuron, while a shape
  // tensor stays a shape tensor. The predicate affects nothing but its own edge.
  struct Case {
    const char* name;
    TENSOR_TYPE_T data_kind;
    bool host_predicate;
    TENSOR_TYPE_T out_kind;
  };
  const Case cases[] = {{"coefficient data, host predicate", QYNET_COEFF, true, QYNET_NEURON},
                        {"neuron data, device predicate", QYNET_NEURON, false, QYNET_NEURON},
                        {"shape data", QYNET_NEURON_SHAPE, false, QYNET_NEURON_SHAPE}};
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104");
    GraphEdge* x = gg.tensor<float>("x", c.data_kind, DTYPE_FP32, {2, 3}, iota_floats(6));
    // Set so that the cleared flag on the outputs is the work of inference and not a leftover
    // default.
    x->param.const_flag = 1;
    GraphEdge* p = c.host_predicate ? gg.shape_tensor("p", {1}) : gg.neuron("p", {1});
    layer_param sw(QYNET_SWITCH);
    GraphNode* l =
        gg.g->add_layer(sw, std::vector<GraphEdge*>{x, p},
                        std::vector<GraphEdge*>{gg.neuron("t", {1}), gg.neuron("f", {1})});
    ASSERT_TRUE(gg.infer(l)) << c.name;
    for (GraphEdge* o : l->outs) {
      EXPECT_EQ(o->get_type(), c.out_kind) << c.name;
      EXPECT_EQ(shape_of(o), std::vector<int>({2, 3})) << c.name;
      EXPECT_EQ(o->param.const_flag, 0) << c.name;
    }
    if (c.host_predicate) {
      // A predicate on the host cannot be used as it is: inference inserts a HOST2DEVICE layer and
      // hooks its output, named after the old edge, in as input 1. The local variable p then no
      // longer names the layer's input.
      EXPECT_EQ(l->ins[1]->name, "p@h2d") << c.name;
      ASSERT_NE(l->ins[1]->in, nullptr);
      EXPECT_TRUE(l->ins[1]->in->is(QYNET_HOST2DEVICE)) << c.name;
    } else {
      // A predicate on the device, or a layer whose data is a shape tensor, goes without the copy;
      // the very same edge must still be there.
      EXPECT_EQ(l->ins[1], p) << c.name;
    }
    auto o = gg.object(l);
    // The outputs share memory with the input, so a change to the allocation of one of them
    // concerns the others.
    EXPECT_TRUE(o->is_share_mem_layer(l->id));
    EXPECT_TRUE(o->if_set_to_global_layer(l->id));
    EXPECT_FALSE(o->has_local_layer(l->id));
    EXPECT_EQ(o->get_layer_name(l->id), "QYNET_SWITCH");
  }
}

// The values of the input are the shape of the output: 2, 3, 4 held in a one-dim tensor give a
// tensor [2, 3, 4]. They must be readable during inference, which is why constants on the device
// are brought to the host.
TEST(FlowLayers, SequenceGenShapeFromHostValues) {
  struct Case {
    const char* name;
    bool from_device;
    uint8_t is_float;
    DATA_TYPE_T dtype;
  };
  const Case cases[] = {{"int", false, 0, DTYPE_INT32},
                        {"float", false, 1, DTYPE_FP32},
                        {"device values", true, 0, DTYPE_INT32}};
  for (const Case& c : cases) {
    GeneralGraph gg("QY7102");
    GraphEdge* in = c.from_device ? gg.tensor<int>("d", QYNET_COEFF, DTYPE_INT32, {3}, {2, 3, 4})
                                  : gg.shape_tensor("s", {2, 3, 4});
    layer_param lp(QYNET_SEQUENCE_GEN);
    // The output type comes from this flag and not from the input, which is integer in all three
    // cases.
    lp.layer_param_u.sequence_gen_param.output_is_float = c.is_float;
    GraphNode* l = gg.layer(lp, {in});
    ASSERT_TRUE(gg.infer(l)) << c.name;
    EXPECT_EQ(shape_of(l->outs[0]), std::vector<int>({2, 3, 4})) << c.name;
    EXPECT_EQ(l->outs[0]->get_data_type(), c.dtype) << c.name;
    EXPECT_TRUE(l->outs[0]->is(QYNET_NEURON)) << c.name;
    // The input is looked up through the node, as the device case ends with a host shape tensor in
    // this place. Being on the host, it needs no global memory, while the generated output does.
    EXPECT_TRUE(l->ins[0]->is(QYNET_NEURON_SHAPE)) << c.name;
    auto o = gg.object(l);
    EXPECT_TRUE(o->if_set_to_global_layer(l->id));
    EXPECT_FALSE(o->need_alloc_global_memory(l->ins[0]->id));
    EXPECT_TRUE(o->need_alloc_global_memory(l->outs[0]->id));
  }
}

// ---- SHIFT and SHUFFLECHANNEL

TEST(ShiftLayers, ShiftShapeTypeAndHook) {
  GeneralGraph gg("QY7104X");
  layer_param lp(QYNET_SHIFT);
  // The output type is taken from the record; INT16 goes in and INT8 must come out.
  lp.layer_param_u.shift_param.out_dtype = DTYPE_INT8;
  lp.imm_buffer_flag = 1;
  GraphNode* l = gg.layer(lp, {gg.neuron("x", {2, 4, 6, 5}, DTYPE_INT16)});
  auto obj = bound_object<Shift>(gg);
  ASSERT_TRUE(obj->tensor_inference(l->id));
  EXPECT_EQ(shape_of(l->outs[0]), std::vector<int>({2, 4, 6, 5}));
  EXPECT_EQ(l->outs[0]->get_data_type(), DTYPE_INT8);
  EXPECT_TRUE(l->outs[0]->is(QYNET_NEURON));
  EXPECT_TRUE(obj->has_local_layer(l->id));
  EXPECT_FALSE(obj->if_set_to_global_layer(l->id));

  // A host-side input is brought to the device first.
  GraphNode* h = gg.layer(lp, {gg.shape_tensor("s", {3, 4})}, "ho");
  // The shape tensor holds the two values 3 and 4, so the layer works on a one-dim tensor of two
  // elements, and [2] is the right output shape.
  ASSERT_TRUE(obj->tensor_inference(h->id));
  EXPECT_EQ(h->ins[0]->name, "s@h2d");
  EXPECT_EQ(shape_of(h->outs[0]), std::vector<int>({2}));

  // Per channel: input 1's offset reaches the hook; a whole-tensor shift
  // after it sees no input 1, and counting sees no buffer: nothing of an
  // earlier call stays in the shared class object.
  GraphNode* pc =
      gg.layer(lp, {l->ins[0], gg.tensor<int>("sh", QYNET_COEFF, DTYPE_INT8, {1, 4, 1, 1})}, "pco");
  ASSERT_TRUE(obj->tensor_inference(pc->id));
  // One of n, rows 0 to 2 and columns 0 to 4 of the shared input. Both shifts below read this
  // input, so they see the same extents 1, 4, 3, 5.
  set_hook_slice(l->ins[0], 0, 1, 0, 3, 0, 5);
  NetTimeStep ts;
  put_hook_buffer(ts, l->ins[0]->id, 0x10);
  put_hook_buffer(ts, pc->ins[1]->id, 0x20);
  put_hook_buffer(ts, pc->outs[0]->id, 0x30);
  // The final argument marks the layer's own working buffer, looked up by layer id. The buffers
  // without it belong to tensors and go by tensor id.
  put_hook_buffer(ts, pc->id, 0x40, true);
  put_hook_buffer(ts, l->outs[0]->id, 0x50);
  put_hook_buffer(ts, l->id, 0x60, true);
  // The order matters: the per-channel layer goes first and leaves 0x20 in the object, so that the
  // 0 expected from the second run proves that the member is set anew when there is no input 1.
  run_hook(*obj, pc->id, &ts);
  EXPECT_EQ(obj->seen, std::vector<int>({DTYPE_INT16, 0x10, 0x20, 0x30, 0x40, 1, 4, 3, 5}));
  run_hook(*obj, l->id, &ts);
  EXPECT_EQ(obj->seen, std::vector<int>({DTYPE_INT16, 0x10, 0, 0x50, 0x60, 1, 4, 3, 5}));
  // The two steps are spelled out here because count_only has to be set between filling the
  // members and calling the hook. In counting mode the input 1 offset is still handed over, while
  // the buffer offset is 0 although 0x40 is registered.
  obj->local_layer_setParam(nullptr, nullptr, pc->id, &ts, kHookStep, false, false, false, nullptr,
                            nullptr, nullptr, nullptr, GROUP_NORMAL);
  obj->count_only = true;
  obj->local_layer_proc();
  EXPECT_EQ(obj->seen[2], 0x20);
  EXPECT_EQ(obj->seen[4], 0);
}

// Inference answers false on these chips and no output shape may be expected from it, unlike the
// other layers in this list of tests.
TEST(ShiftLayers, ShuffleChannelNeverJoinsAGroupAndInfersNothing) {
  for (const char* chip : {"QY7102", "QY7104", "QY5180"}) {
    GeneralGraph gg(chip);
    GraphNode* l = gg.layer(layer_param(QYNET_SHUFFLECHANNEL), {gg.neuron("x", {1, 6, 2, 2})});
    auto o = gg.object(l);
    EXPECT_EQ(o->get_layer_name(l->id), "QYNET_SHUFFLECHANNEL") << chip;
    EXPECT_FALSE(o->has_local_layer(l->id));
    EXPECT_TRUE(o->if_set_to_global_layer(l->id));
    // The net's view of the layer must agree with the class: were can_be_local true here, a group
    // could take in a layer that stops the process as soon as its local form is called.
    EXPECT_FALSE(gg.net->get_layer_by_id(l->id)->can_be_local()) << chip;
    EXPECT_FALSE(o->tensor_inference(l->id));
  }
}

// ---- SOFTMAX

TEST(SoftmaxLayer, ShapeTypeAndAnswers) {
  GeneralGraph gg("QY7104");
  layer_param lp(QYNET_SOFTMAX);
  // Begin and end name the same axis, so the softmax runs over axis 1 alone. The reorder question
  // below depends on this.
  lp.layer_param_u.softmax_param.begin_axis = 1;
  lp.layer_param_u.softmax_param.end_axis = 1;
  GraphNode* l = gg.layer(lp, {gg.neuron("x", {2, 3, 4}, DTYPE_INT8)});
  auto obj = bound_object<Softmax>(gg);
  ASSERT_TRUE(obj->tensor_inference(l->id));
  EXPECT_EQ(shape_of(l->outs[0]), std::vector<int>({2, 3, 4}));
  // INT8 goes in and FP32 comes out, because the result of a softmax lies between 0 and 1.
  EXPECT_EQ(l->outs[0]->get_data_type(), DTYPE_FP32);
  EXPECT_TRUE(l->outs[0]->is(QYNET_NEURON));
  EXPECT_TRUE(obj->may_support_reorder(l->id));
  // Changed on the finished node without another inference. Widening the range from one axis to 1
  // to 3 is enough to refuse reordering, so the answer is read from the record at each question.
  l->param.layer_param_u.softmax_param.end_axis = 3;
  EXPECT_FALSE(obj->may_support_reorder(l->id));
  for (int dim = 0; dim < 5; ++dim) EXPECT_FALSE(obj->allow_data_split(l->id, dim));
  EXPECT_FALSE(obj->has_local_layer(l->id));
  EXPECT_TRUE(obj->if_set_to_global_layer(l->id));
  fix8b_store_mode_layer_info_t info;
  obj->get_fix8b_store_mode_info(l->id, &info);
  EXPECT_EQ(std::vector<int>({info.info0, info.info1, info.info2}), std::vector<int>({2, 4, 0}));
}

TEST(SoftmaxLayer, GlobalBufferOnlyFor4N) {
  // The buffer holds the input's elements at 4 bytes apiece, with n counted in groups of four. For
  // n 5 that is two groups, 2 * 3 * 4 * 2 * 4 = 192 bytes, the same as for n 8; the 1N and 2N
  // modes need nothing.
  struct Case {
    std::vector<int> shape;
    STORE_MODE_T mode;
    // Has to be 64 bits wide for the last case: one group of 2^30 elements at 4 bytes is 2^32,
    // which would read as 0 in 32 bits.
    uint64_t bytes;
  };
  const Case cases[] = {
      {{5, 3, 4, 2}, STORE_MODE_1N, 0},
      {{5, 3, 4, 2}, STORE_MODE_2N, 0},
      {{5, 3, 4, 2}, STORE_MODE_4N, 2 * 3 * 4 * 2 * 4},
      {{8, 3, 4, 2}, STORE_MODE_4N, 2 * 3 * 4 * 2 * 4},
      // Past 4 GiB: the request is not cut to 32 bits.
      {{4, 1024, 1024, 1024}, STORE_MODE_4N, 4ull << 30},
  };
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104");
    GraphEdge* x = gg.neuron("x", c.shape, DTYPE_INT8);
    x->param.global_store_mode = c.mode;
    GraphNode* l = gg.layer(layer_param(QYNET_SOFTMAX), {x});
    qycompiler_layer::intermedia_buf_info_st info;
    // Start values other than zero, so that the checks below show the query clearing the fields it
    // has no use for.
    info.size2 = 5;
    info.use_arm_reserved = true;
    bound_object<Softmax>(gg)->get_global_buffer_size(l->id, info);
    EXPECT_EQ(info.size, c.bytes) << c.shape[0] << " " << c.mode;
    EXPECT_EQ(info.size2, 0u);
    EXPECT_FALSE(info.use_arm_reserved);
  }
}

TEST(SoftmaxLayer, LocalMembersAndCountingMode) {
  GeneralGraph gg("QY7104X");
  layer_param lp(QYNET_SOFTMAX);
  lp.imm_buffer_flag = 1;
  // Five dims for a hook that takes four: the extents 3 and 2 become one w of 6, and the slice set
  // below has to be given in that folded form.
  GraphNode* l = gg.layer(lp, {gg.neuron("x", {4, 6, 5, 3, 2}, DTYPE_FP16)});
  auto obj = bound_object<Softmax>(gg);
  ASSERT_TRUE(obj->tensor_inference(l->id));
  // Starts at n 2 and h 1 with lengths 2 and 3. The hook gets the lengths; the starts do not
  // appear in its list.
  set_hook_slice(l->ins[0], 2, 2, 1, 3, 0, 6);
  NetTimeStep ts;
  put_hook_buffer(ts, l->ins[0]->id, 0x100);
  put_hook_buffer(ts, l->outs[0]->id, 0x200);
  put_hook_buffer(ts, l->id, 0x300, true);
  run_hook(*obj, l->id, &ts);
  // c stays whole; trailing dims fold into w before the slice replaces it.
  EXPECT_EQ(obj->seen, std::vector<int>({0x100, 0x200, 0x300, 2, 6, 3, 6, DTYPE_FP16}));
  // The same members are set again by hand, so that counting can be switched on before the hook
  // runs. The buffer offset must then be 0 and not the registered 0x300.
  obj->local_layer_setParam(nullptr, nullptr, l->id, &ts, kHookStep, false, false, false, nullptr,
                            nullptr, nullptr, nullptr, GROUP_NORMAL);
  obj->count_only = true;
  obj->local_layer_proc();
  EXPECT_EQ(obj->seen[2], 0);
}

// ---- fatal texts and placeholder stops

struct Fatal {
  // One way to end the process: the chip whose graph is built, the text expected in the log, and
  // the steps that lead there.
  const char* name;
  const char* chip;
  const char* message;  // a regular expression over the log
  // A plain function pointer, so the lambdas in the table cannot capture anything; what they need
  // comes from the graph or is built inside.
  void (*run)(GeneralGraph&);
};

// Drives the global path of a class with the output record copied from the input instead of
// inferred. Two inputs are attached whatever the type, and the sequence-generation entry below
// depends on it: its stop is the check for a single input.
void global_of(GeneralGraph& gg, std::shared_ptr<qycompiler_layer> obj, layer_type type) {
  GraphNode* l =
      gg.layer(layer_param(type), {gg.neuron("x", {1, 2, 3, 4}), gg.neuron("y", {1, 2, 3, 4})});
  l->outs[0]->param = l->ins[0]->param;
  Context ctx;
  obj->global_layer_proc_with_param(&ctx, l->id);
}

// Drives the group path with one input whose slice covers the whole tensor. No time step is
// passed, so this helper suits layers that stop before they need a buffer, or that have none.
void local_of(GeneralGraph& gg, std::shared_ptr<qycompiler_layer> obj, const layer_param& lp) {
  GraphEdge* x = gg.neuron("x", {1, 2, 3, 4});
  set_hook_slice(x, 0, 1, 0, 3, 0, 4);
  GraphNode* l = gg.layer(lp, {x});
  l->outs[0]->param = x->param;
  run_hook(*obj, l->id, nullptr);
}

// Looks up nothing by layer type: T is the class itself, which suits the recording classes of the
// tests. The overload with a type takes the class that the chip has for it.
template <typename T>
std::shared_ptr<qycompiler_layer> make(GeneralGraph& gg) {
  return bound_object<T>(gg);
}

// The chip's class of `type` (see chip_class), bound to the graph.
template <typename T>
std::shared_ptr<qycompiler_layer> make(GeneralGraph& gg, int type) {
  // The object comes without a graph, so it must be given the net before any call that looks up a
  // layer by id.
  std::shared_ptr<T> obj = chip_class<T>(type);
  obj->setParam(gg.net.get());
  return obj;
}

// The record filler for the stops, with offset 0 and step 1 in entries that are not given. A 0 or
// -1 in the arguments reaches the record as it is, which the step checks rely on.
layer_param calc(std::vector<int> offset, std::vector<int> a_stride, std::vector<int> b_stride,
                 int b_const = 0) {
  layer_param lp(QYNET_STRIDECALC);
  stridecalc_layer_param& r = lp.layer_param_u.stridecalc_param;
  for (int i = 0; i < 8; ++i) {
    r.offset[i] = i < static_cast<int>(offset.size()) ? offset[i] : 0;
    r.a_stride[i] = i < static_cast<int>(a_stride.size()) ? a_stride[i] : 1;
    r.b_stride[i] = i < static_cast<int>(b_stride.size()) ? b_stride[i] : 1;
  }
  r.b_is_const = b_const;
  return lp;
}

// An empty b leaves the layer with one input. Whether that is the constant form or a mistake is
// then up to b_is_const in the record.
void infer_calc(GeneralGraph& gg, const layer_param& lp, std::vector<int> a, std::vector<int> b) {
  std::vector<GraphEdge*> ins = {gg.neuron("a", a)};
  if (!b.empty()) ins.push_back(gg.neuron("b", b));
  GraphNode* l = gg.layer(lp, ins);
  make<qycompiler_stridecalclayer>(gg, QYNET_STRIDECALC)->tensor_inference(l->id);
}

// No mask is filled in from the arguments. Three empty lists give a count of 0, the form used when
// the bounds come in as input tensors.
layer_param strided(std::vector<int> begin, std::vector<int> end, std::vector<int> stride) {
  layer_param lp(QYNET_STRIDESLICE);
  stride_slice_layer_param& r = lp.layer_param_u.stride_slice_param;
  r.shape_size = static_cast<int>(begin.size());
  for (size_t i = 0; i < begin.size(); ++i) {
    r.begin_index[i] = begin[i];
    r.end_index[i] = end[i];
    r.stride[i] = stride[i];
  }
  return lp;
}

// The input is [4, 6] in every use. The number of outputs is given apart from the sizes, so that a
// mismatch between the two can be built.
void infer_split(GeneralGraph& gg, int axis, std::vector<int> sizes, int outs) {
  layer_param lp(QYNET_SPLIT_TF);
  lp.layer_param_u.split_tf_layer_param.axis = axis;
  lp.layer_param_u.split_tf_layer_param.split_num = static_cast<int>(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i)
    lp.layer_param_u.split_tf_layer_param.split_size[i] = sizes[i];
  std::vector<GraphEdge*> o;
  for (int k = 0; k < outs; ++k) o.push_back(gg.neuron("o" + std::to_string(k), {1}));
  GraphNode* l = gg.g->add_layer(lp, std::vector<GraphEdge*>{gg.neuron("x", {4, 6})}, o);
  make<SplitTf>(gg)->tensor_inference(l->id);
}

// Each message is a pattern: the text of the failed condition where it is checked, then the line
// with the values. For the generators the chip decides which text appears: a chip without one ends
// in the unknown-chip text, while a chip that has one gets as far as asking for its backend, which
// is not bound here.
const Fatal kFatals[] = {
    // SLICE and SLICELIKE
    {"slice with two inputs", "QY7104X",
     "ins.size\\(\\) == 3\n.*ASSERT info: layer_id:[0-9]+,layer_input_edges ins.size\\(\\):2 "
     "should be 3",
     [](GeneralGraph& gg) {
       GraphNode* l =
           gg.layer(layer_param(QYNET_SLICE), {gg.neuron("x", {4}), gg.shape_tensor("b", {0})});
       make<TestSlice>(gg)->tensor_inference(l->id);
     }},
    {"slice with four inputs", "QY7104X", "ins.size\\(\\):4 should be 3",
     [](GeneralGraph& gg) {
       GraphNode* l = gg.layer(layer_param(QYNET_SLICE),
                               {gg.neuron("x", {4}), gg.shape_tensor("b", {0}),
                                gg.shape_tensor("s", {1}), gg.shape_tensor("t", {1})});
       make<TestSlice>(gg)->tensor_inference(l->id);
     }},
    {"slice bounds without host data", "QY7104X",
     "ASSERT info: layer_id:[0-9]+, tensor b holds 0 bytes of host data, 2 elements are read",
     [](GeneralGraph& gg) {
       // The tensor b has a shape but no data. One value per axis of the input is read, hence 2
       // elements for [4, 4] against 0 bytes.
       GraphNode* l = gg.layer(
           layer_param(QYNET_SLICE),
           {gg.neuron("x", {4, 4}), gg.tensor<int>("b", QYNET_NEURON_SHAPE, DTYPE_INT32, {2}),
            gg.shape_tensor("s", {1, 1})});
       make<TestSlice>(gg)->tensor_inference(l->id);
     }},
    {"slice bounds too short", "QY7104X",
     "ASSERT info: layer_id:[0-9]+, tensor s holds 4 bytes of host data, 3 elements are read",
     [](GeneralGraph& gg) {
       // The size tensor holds a single int, 4 bytes, where an input of three dims needs three.
       // The check has to come before the read, or the loop over the axes would run past the data.
       GraphNode* l = gg.layer(
           layer_param(QYNET_SLICE),
           {gg.neuron("x", {4, 4, 4}), gg.shape_tensor("b", {0, 0, 0}), gg.shape_tensor("s", {1})});
       make<TestSlice>(gg)->tensor_inference(l->id);
     }},
    {"slice begin past the axis", "QY7104X",
     "ASSERT info: layer_id:[0-9]+, slice axis 1: begin 6 and size -1 leave the extent -2",
     [](GeneralGraph& gg) {
       // A begin beyond the extent is not clamped by SLICE: size -1 runs from 6 to the end at 4,
       // which is the extent -2 in the text.
       GraphNode* l = gg.layer(
           layer_param(QYNET_SLICE),
           {gg.neuron("x", {4, 4}), gg.shape_tensor("b", {0, 6}), gg.shape_tensor("s", {1, -1})});
       make<TestSlice>(gg)->tensor_inference(l->id);
     }},
    {"slice local", "QY7104", "layer id [0-9]+ unkown layer process!",
     [](GeneralGraph& gg) { local_of(gg, make<TestSlice>(gg), layer_param(QYNET_SLICE)); }},
    {"slice-like axis beyond the reference", "QY7104",
     "\\(axis_pos >= 0 && axis_pos < bottom_param->dims && axis_pos < ref_param->dims\\)\n.*"
     "ASSERT info: axis_pos out of range! 0 <= axis_pos:3 <= min\\(bottom_param dims:4, "
     "ref_param dims:3\\)",
     [](GeneralGraph& gg) {
       // Axis 3 exists in the bottom but not in the three-dim reference, so there is no extent to
       // take over. Both ranks limit the axis.
       layer_param lp(QYNET_SLICELIKE);
       lp.layer_param_u.slicelike_param.axis[0] = 3;
       lp.layer_param_u.slicelike_param.axis_num = 1;
       GraphNode* l = gg.layer(lp, {gg.neuron("x", {1, 2, 3, 4}), gg.neuron("r", {1, 2, 3})});
       make<qycompiler_slicelikelayer>(gg, QYNET_SLICELIKE)->tensor_inference(l->id);
     }},
    {"slice-like negative axis beyond the bottom", "QY7104",
     "ASSERT info: axis_pos out of range! 0 <= axis_pos:2 <= min\\(bottom_param dims:2, "
     "ref_param dims:3\\)",
     [](GeneralGraph& gg) {
       // The opposite case: -1 is resolved with the reference's rank 3 and gives 2, which the
       // two-dim bottom does not have.
       layer_param lp(QYNET_SLICELIKE);
       lp.layer_param_u.slicelike_param.axis[0] = -1;
       lp.layer_param_u.slicelike_param.axis_num = 1;
       GraphNode* l = gg.layer(lp, {gg.neuron("x", {1, 2}), gg.neuron("r", {1, 2, 3})});
       make<qycompiler_slicelikelayer>(gg, QYNET_SLICELIKE)->tensor_inference(l->id);
     }},
    {"slice-like local", "QY7104", "layer id [0-9]+ unkown layer process!",
     [](GeneralGraph& gg) {
       local_of(gg, make<qycompiler_slicelikelayer>(gg, QYNET_SLICELIKE),
                layer_param(QYNET_SLICELIKE));
     }},
    {"slice-like global elsewhere", "QY7104X", "unkown QY TPU",
     [](GeneralGraph& gg) {
       global_of(gg, make<qycompiler_slicelikelayer>(gg, QYNET_SLICELIKE), QYNET_SLICELIKE);
     }},
    {"slice-like QY7104 generator of a 16-bit tensor", "QY7104",
     "ASSERT info: SliceLike: unsupported data type:4 !",
     [](GeneralGraph& gg) {
       // Both inputs are INT16, so global_of, whose neurons have no type given, cannot be used.
       // The data type is refused ahead of any call that needs a backend, so the text names the
       // type and not the binding.
       GraphNode* l = gg.layer(
           layer_param(QYNET_SLICELIKE),
           {gg.neuron("x", {1, 2, 3, 4}, DTYPE_INT16), gg.neuron("y", {1, 2, 3, 4}, DTYPE_INT16)});
       l->outs[0]->param = l->ins[0]->param;
       Context ctx;
       make<qycompiler_slicelikelayer>(gg, QYNET_SLICELIKE)
           ->global_layer_proc_with_param(&ctx, l->id);
     }},
    {"slice-like QY7102 generator", "QY7102",
     "qy7102_global_slicelike_ctrl: the backend binding is not the QY7102.s",
     [](GeneralGraph& gg) {
       global_of(gg, make<qycompiler_slicelikelayer>(gg, QYNET_SLICELIKE), QYNET_SLICELIKE);
     }},
    // STRIDESLICE
    {"two-dim begin tensor", "QY7104X",
     "begin_tensor->param.dims == 1\n.*ASSERT info: layer_id: [0-9]+, begin_tensor dims:2 should "
     "be 1",
     [](GeneralGraph& gg) {
       // The values are right in number but sit in a tensor [1, 2]. Bounds must come as one-dim
       // tensors, and begin, end and stride are each checked with a text of their own.
       GraphNode* l =
           gg.layer(strided({}, {}, {}),
                    {gg.neuron("x", {4, 4}),
                     gg.tensor<int>("b", QYNET_NEURON_SHAPE, DTYPE_INT32, {1, 2}, {0, 0}),
                     gg.shape_tensor("e", {1, 1}), gg.shape_tensor("s", {1, 1})});
       make<TestStrideSlice>(gg)->tensor_inference(l->id);
     }},
    {"two-dim end tensor", "QY7104X",
     "end_tensor->param.dims == 1\n.*ASSERT info: layer_id: [0-9]+, end_tensor dims:2 should be 1",
     [](GeneralGraph& gg) {
       GraphNode* l =
           gg.layer(strided({}, {}, {}),
                    {gg.neuron("x", {4, 4}), gg.shape_tensor("b", {0, 0}),
                     gg.tensor<int>("e", QYNET_NEURON_SHAPE, DTYPE_INT32, {2, 1}, {1, 1}),
                     gg.shape_tensor("s", {1, 1})});
       make<TestStrideSlice>(gg)->tensor_inference(l->id);
     }},
    {"two-dim stride tensor", "QY7104X",
     "stride_tensor->param.dims == 1\n.*ASSERT info: layer_id: [0-9]+, stride_tensor dims:2 "
     "should be 1",
     [](GeneralGraph& gg) {
       GraphNode* l = gg.layer(
           strided({}, {}, {}),
           {gg.neuron("x", {4, 4}), gg.shape_tensor("b", {0, 0}), gg.shape_tensor("e", {1, 1}),
            gg.tensor<int>("s", QYNET_NEURON_SHAPE, DTYPE_INT32, {1, 2}, {1, 1})});
       make<TestStrideSlice>(gg)->tensor_inference(l->id);
     }},
    {"nine bounds", "QY7104X", "input b holds 9 values, at most 8 fit",
     [](GeneralGraph& gg) {
       // The record has room for eight entries per bound, so nine values must be refused before
       // they are copied into it.
       std::vector<int> nine(9, 0);
       GraphNode* l =
           gg.layer(strided({}, {}, {}), {gg.neuron("x", {4, 4}), gg.shape_tensor("b", nine),
                                          gg.shape_tensor("e", nine), gg.shape_tensor("s", nine)});
       make<TestStrideSlice>(gg)->tensor_inference(l->id);
     }},
    {"zero stride", "QY7104X", "step\\[0\\]=0",
     [](GeneralGraph& gg) {
       // A zero stride would never leave its begin. It stops during inference, whereas a negative
       // stride passes inference and stops in the hook path.
       GraphNode* l = gg.layer(strided({0}, {4}, {0}), {gg.neuron("x", {4})});
       make<TestStrideSlice>(gg)->tensor_inference(l->id);
     }},
    {"global negative stride", "QY7104X",
     "Stride slice nodechip global layer didn't implemented stride < 0\n.*\\] 0\n.*ASSERT info: "
     "none\\.",
     [](GeneralGraph& gg) {
       // The range 3:0:-1 is a valid slice for shapes and folding. The stop belongs to the step
       // that would hand it to a chip.
       GraphNode* l = gg.layer(strided({3}, {0}, {-1}), {gg.neuron("x", {4})});
       Context ctx;
       make<TestStrideSlice>(gg)->global_layer_proc_with_param(&ctx, l->id);
     }},
    {"local negative stride", "QY7104X",
     "Stride slice nodechip local layer didn't implemented stride < 0\n.*\\] 0\n.*ASSERT info: "
     "none\\.",
     [](GeneralGraph& gg) {
       // The first two axes have stride 1 and the third has -1, so the check must look at every
       // entry and not just at the first.
       local_of(gg, make<TestStrideSlice>(gg), strided({0, 0, 3}, {1, 2, 0}, {1, 1, -1}));
     }},
    {"local slice of five dims", "QY7104X",
     "layer_id:[0-9]+, a strided slice of a 5-dims tensor cannot run inside a layer group",
     [](GeneralGraph& gg) {
       // A group description has four dims. The slice itself is harmless, stride 1 on one axis, so
       // it is the rank of the input that stops it.
       GraphEdge* x = gg.neuron("x", {1, 2, 3, 4, 5});
       GraphNode* l = gg.layer(strided({0}, {1}, {1}), {x});
       run_hook(*make<TestStrideSlice>(gg), l->id, nullptr);
     }},
    // STRIDECALC
    {"stride-calc without input", "QY7104",
     "\\(layer->ins.size\\(\\)\\) >= \\(1\\)\n.*ASSERT info: layer->ins.size\\(\\)=0 vs 1=1",
     [](GeneralGraph& gg) {
       GraphNode* l = gg.layer(calc({}, {}, {}), {});
       make<qycompiler_stridecalclayer>(gg, QYNET_STRIDECALC)->tensor_inference(l->id);
     }},
    {"constant form zero step", "QY7104",
     "\\(in_stride\\[i\\]\\) > \\(0\\)\n.*ASSERT info: in_stride\\[i\\]=0 vs 0=0",
     [](GeneralGraph& gg) {
       // Axis 1 has extent 3 here. The same step 0 is accepted on an axis of extent 1, as the
       // constant cases of the shape test show.
       infer_calc(gg, calc({}, {1, 0}, {}, 1), {2, 3}, {});
     }},
    {"constant form offset past the axis", "QY7104",
     "ASSERT info: layer_id:[0-9]+, stride-calc offset 3 leaves no element on axis 1 of extent 3",
     [](GeneralGraph& gg) {
       // Offset 3 on extent 3 is the first one out of range; 2 would still leave one element.
       infer_calc(gg, calc({0, 3}, {}, {}, 1), {2, 3}, {});
     }},
    {"constant form negative offset", "QY7104",
     "stride-calc offset 4294967295 leaves no element on axis 0",
     [](GeneralGraph& gg) {
       // The offset is printed as an unsigned number, so -1 shows up as 2^32 - 1 = 4294967295 and
       // fails as an offset far past the axis.
       infer_calc(gg, calc({-1}, {}, {}, 1), {2, 3}, {});
     }},
    {"one operand without constant", "QY7104",
     "\\(layer->ins.size\\(\\)\\) == \\(2\\)\n.*ASSERT info: layer->ins.size\\(\\)=1 vs 2=2",
     [](GeneralGraph& gg) {
       // One input and neither operand marked as constant: the layer is then taken as a two-tensor
       // operation, which needs exactly two inputs.
       infer_calc(gg, calc({}, {}, {}), {2, 3}, {});
     }},
    {"unequal dims", "QY7104",
     "\\(a_tensor->param.dims\\) == \\(b_tensor->param.dims\\)\n.*ASSERT info: "
     "a_tensor->param.dims=2 vs b_tensor->param.dims=3",
     [](GeneralGraph& gg) {
       // Ranks are not aligned the way numpy does it; a trailing 1 on one side is enough to stop.
       infer_calc(gg, calc({}, {}, {}), {2, 3}, {2, 3, 1});
     }},
    {"broadcast axis with offset", "QY7104",
     "\\(param.offset\\[i\\]\\) == \\(0\\)\n.*ASSERT info: param.offset\\[i\\]=1 vs 0=0",
     [](GeneralGraph& gg) {
       // An operand of extent 1 is repeated along the axis, and an offset of 1 would skip its
       // single element.
       infer_calc(gg, calc({0, 1}, {}, {}), {2, 1}, {2, 4});
     }},
    {"broadcast from b without step", "QY7104",
     "\\(b_stride\\[i\\]\\) > \\(0\\)\n.*ASSERT info: b_stride\\[i\\]=0 vs 0=0",
     [](GeneralGraph& gg) {
       // Operand A has extent 1 on axis 1, so the output extent comes from B and its step must be
       // positive. The next entry is the mirror image, with A supplying the extent and a step of
       // -1.
       infer_calc(gg, calc({}, {}, {1, 0}), {2, 1}, {2, 4});
     }},
    {"broadcast from a without step", "QY7104",
     "\\(a_stride\\[i\\]\\) > \\(0\\)\n.*ASSERT info: a_stride\\[i\\]=-1 vs 0=0",
     [](GeneralGraph& gg) {
       infer_calc(gg, calc({}, {1, -1}, {}), {2, 4}, {2, 1});
     }},
    {"both steps", "QY7104", "b_stride\\[i\\] > 0 && a_stride\\[i\\] > 0\n.*ASSERT info: none\\.",
     [](GeneralGraph& gg) {
       // Neither side is broadcast here, so both steps count, and a single 0 is enough to fail the
       // joint condition.
       infer_calc(gg, calc({}, {}, {1, 0}), {2, 4}, {2, 4});
     }},
    {"offset past both operands", "QY7104",
     "stride-calc offset 4 leaves no element on axis 1 of extent 4",
     [](GeneralGraph& gg) {
       infer_calc(gg, calc({0, 4}, {}, {}), {2, 4}, {2, 4});
     }},
    {"unequal stepped extents", "QY7104",
     "\\(out_size_a\\) == \\(out_size_b\\)\n.*ASSERT info: out_size_a=8 vs out_size_b=7",
     [](GeneralGraph& gg) {
       // On axis 2 operand A gives 16 from 1 by 2, rounded up to 8, and B gives 8 from 1 by 1,
       // which is 7. Extents must agree after stepping; the shape test avoids this by giving B one
       // row more.
       infer_calc(gg, calc({0, 0, 1, 1}, {1, 1, 2, 2}, {}), {1, 8, 16, 16}, {1, 8, 8, 8});
     }},
    {"stride-calc global elsewhere", "QY5180", "unkown QY TPU",
     [](GeneralGraph& gg) {
       global_of(gg, make<qycompiler_stridecalclayer>(gg, QYNET_STRIDECALC), QYNET_STRIDECALC);
     }},
    {"stride-calc local elsewhere", "QY7104X", "unkown QY TPU",
     [](GeneralGraph& gg) {
       // The constant form is used because local_of attaches a single input.
       local_of(gg, make<qycompiler_stridecalclayer>(gg, QYNET_STRIDECALC), calc({}, {}, {}, 1));
     }},
    {"stride-calc QY7104 generator", "QY7104",
     "qy7104_global_stridecalc_ctrl: the backend binding is not the QY7104.s",
     [](GeneralGraph& gg) {
       global_of(gg, make<qycompiler_stridecalclayer>(gg, QYNET_STRIDECALC), QYNET_STRIDECALC);
     }},
    {"stride-calc QY7102 generator", "QY7102",
     "qy7102_global_stridecalc_ctrl: the backend binding is not the QY7102.s",
     [](GeneralGraph& gg) {
       global_of(gg, make<qycompiler_stridecalclayer>(gg, QYNET_STRIDECALC), QYNET_STRIDECALC);
     }},
    {"stride-calc QY7104 local generator", "QY7104",
     "qy7104_stride_calculate_forward_local: the backend binding is not the QY7104.s",
     [](GeneralGraph& gg) {
       local_of(gg, make<qycompiler_stridecalclayer>(gg, QYNET_STRIDECALC), calc({}, {}, {}, 1));
     }},
    {"stride-calc QY7102 local generator", "QY7102",
     "qy7102_stride_calculate_forward_local: the backend binding is not the QY7102.s",
     [](GeneralGraph& gg) {
       local_of(gg, make<qycompiler_stridecalclayer>(gg, QYNET_STRIDECALC), calc({}, {}, {}, 1));
     }},
    // SPLIT, SPLIT_TF
    {"split elsewhere", "QY7104X", "unkown QY TPU",
     [](GeneralGraph& gg) {
       global_of(gg, make<qycompiler_splitlayer>(gg, QYNET_SPLIT), QYNET_SPLIT);
     }},
    {"split sizes without data", "QY7104X",
     "split_tensor->param.host_mem.mem_size\\(\\)>0\n.*ASSERT info: split_tensor host mem size:0 "
     "should larger than 0",
     [](GeneralGraph& gg) {
       // A sizes tensor with a shape but no host values; the count of 2 in its shape does not help
       // when the values cannot be read.
       GraphNode* l = gg.layer(
           layer_param(QYNET_SPLIT_TF),
           {gg.neuron("x", {4}), gg.tensor<int>("s", QYNET_NEURON_SHAPE, DTYPE_INT32, {2})});
       make<SplitTf>(gg)->tensor_inference(l->id);
     }},
    {"eight split sizes", "QY7104X",
     "layer_param->layer_param_u.split_tf_layer_param.split_num < MAX_SPLIT_OUTPUT_NUM\n.*ASSERT "
     "info: layer_id:[0-9]+ split_tf_layer split_num:8 should less than MAX_SPLIT_OUTPUT_NUM: 8",
     [](GeneralGraph& gg) {
       // The count must be below 8, so seven parts are the most a split may have, which is the
       // number tried in the numpy test.
       GraphNode* l = gg.layer(layer_param(QYNET_SPLIT_TF),
                               {gg.neuron("x", {8}), gg.shape_tensor("s", std::vector<int>(8, 1))});
       make<SplitTf>(gg)->tensor_inference(l->id);
     }},
    {"split axis out of range", "QY7104X",
     "split_axis >= 0 && split_axis < bottom_param->dims\n.*ASSERT info: 0 <= split_axis:-1 < "
     "bottom_param dims:2",
     [](GeneralGraph& gg) { infer_split(gg, -3, {2}, 2); }},
    {"parts and outputs differ", "QY7104X",
     "split_vec.size\\(\\) == outs.size\\(\\)\n.*ASSERT info: split_vec.size\\(\\):3 , "
     "outs.size\\(\\):2",
     [](GeneralGraph& gg) { infer_split(gg, 1, {3}, 2); }},
    // Parts past the axis were cut past the input's end; short ones left it part unread.
    {"parts past the axis", "QY7104X",
     "type=QYNET_SPLIT_TF name=.*: the part sizes \\[4,4\\] sum to 8 where axis 1 of input x holds "
     "6",
     [](GeneralGraph& gg) {
       // Two parts of 4 need 8 elements, but axis 1 has 6.
       infer_split(gg, 1, {4, 4}, 2);
     }},
    {"parts short of the axis", "QY7104X",
     "the part sizes \\[4,1\\] sum to 5 where axis 1 of input x holds 6",
     [](GeneralGraph& gg) {
       // The text names axis 1 for the given -1, so the axis is resolved before the sum is
       // checked. Sizes that fall short are refused like those that go too far.
       infer_split(gg, -1, {4, 1}, 2);
     }},
    // SEQUENCE_GEN
    {"sequence gen of a two-dim tensor", "QY7104",
     "in->is\\(QYNET_NEURON_SHAPE\\) && in->param.dims == 1\n.*ASSERT info: input for sequence "
     "gen must be neuron shape",
     [](GeneralGraph& gg) {
       // The values are present, but the tensor is [1, 2] and not one-dim, so it is not accepted
       // as a shape.
       GraphNode* l =
           gg.layer(layer_param(QYNET_SEQUENCE_GEN),
                    {gg.tensor<int>("s", QYNET_NEURON_SHAPE, DTYPE_INT32, {1, 2}, {1, 2})});
       make<qycompiler_sequence_genlayer>(gg, QYNET_SEQUENCE_GEN)->tensor_inference(l->id);
     }},
    {"sequence gen elsewhere", "QY7102", "unkown QY TPU",
     [](GeneralGraph& gg) {
       global_of(gg, make<qycompiler_sequence_genlayer>(gg, QYNET_SEQUENCE_GEN),
                 QYNET_SEQUENCE_GEN);
     }},
    {"sequence gen generator", "QY7104",
     "layer_in_tensors.size\\(\\) == 1\n.*ASSERT info: sequence gen only has one input",
     [](GeneralGraph& gg) {
       // The chip has a generator for this layer, which QY7102 in the entry above does not. The
       // generator then refuses the second input that global_of attaches.
       global_of(gg, make<qycompiler_sequence_genlayer>(gg, QYNET_SEQUENCE_GEN),
                 QYNET_SEQUENCE_GEN);
     }},
    // SHIFT, SHUFFLECHANNEL
    {"generic shift global", "QY7104X", "\\] 0\n.*ASSERT info: none\\.",
     [](GeneralGraph& gg) { global_of(gg, make<Shift>(gg), QYNET_SHIFT); }},
    {"generic shift buffer", "QY7104X", "\\] 0\n.*ASSERT info: none\\.",
     [](GeneralGraph& gg) {
       // The null shapes are never looked at: the generic class has no answer of its own and stops
       // at once.
       GraphNode* l = gg.layer(layer_param(QYNET_SHIFT), {gg.neuron("x", {4})});
       make<Shift>(gg)->get_local_buffer_size(l->id, nullptr);
     }},
    {"shuffle local", "QY7104", "layer id [0-9]+ unkown layer process!",
     [](GeneralGraph& gg) {
       local_of(gg, make<qycompiler_shufflechannellayer>(gg, QYNET_SHUFFLECHANNEL),
                layer_param(QYNET_SHUFFLECHANNEL));
     }},
    {"shuffle elsewhere", "Corvid2", "unkown QY TPU",
     [](GeneralGraph& gg) {
       global_of(gg, make<qycompiler_shufflechannellayer>(gg, QYNET_SHUFFLECHANNEL),
                 QYNET_SHUFFLECHANNEL);
     }},
    {"shuffle QY7104 generator", "QY7104",
     "qy7104_global_shufflechannel_ctrl: the backend binding is not the QY7104.s",
     [](GeneralGraph& gg) {
       global_of(gg, make<qycompiler_shufflechannellayer>(gg, QYNET_SHUFFLECHANNEL),
                 QYNET_SHUFFLECHANNEL);
     }},
    {"shuffle QY7102 generator", "QY7102",
     "qy7102_global_shufflechannel_ctrl: the backend binding is not the QY7102.s",
     [](GeneralGraph& gg) {
       global_of(gg, make<qycompiler_shufflechannellayer>(gg, QYNET_SHUFFLECHANNEL),
                 QYNET_SHUFFLECHANNEL);
     }},
};

// Walks the whole table, each entry in a process of its own, so that one stop does not keep the
// others from being tried. Suites whose names end in DeathTest are run by gtest before the rest.
TEST(SliceSplitFatalsDeathTest, EveryCheckAndDispatchTextEndsTheProcess) {
  for (const Fatal& f : kFatals) {
    // Adds the entry's name to a failure, as the source position is the same for the entire table.
    SCOPED_TRACE(f.name);
    // Both the exit code 255 and the pattern must match. An entry that returns normally prints a
    // line and leaves with 0, so a missing stop is reported as a wrong exit code and does not pass
    // unnoticed.
    EXPECT_EXIT(
        {
          GeneralGraph gg(f.chip);
          f.run(gg);
          fprintf(stderr, "no stop\n");
          exit(0);
        },
        ::testing::ExitedWithCode(255), f.message);
  }
}

TEST(SliceSplitFatalsDeathTest, SliceLikeScratchAnswerMustBeZero) {
  // The stub backend is told to return 48, where the layer accepts nothing but 0 from the size
  // query. The inputs are INT8 because FP32 would not lead to a query at all, and the child would
  // then leave with 0 instead of 255.
  QY_CHILD_DIES(
      true, 255, "global_buffer_size == 0\n.*ASSERT info: global_buffer_size:48 should be 0", {
        GeneralGraph gg("QY7104");
        QYFunc::init(QY7104);
        GraphNode* l = gg.layer(layer_param(QYNET_SLICELIKE), {gg.neuron("x", {4, 4}, DTYPE_INT8),
                                                               gg.neuron("r", {2, 2}, DTYPE_INT8)});
        StubLog::set_result(48);
        qycompiler_layer::intermedia_buf_info_st info;
        gg.object(l)->get_global_buffer_size(l->id, info);
        exit(0);
      });
}

}  // namespace
}  // namespace qytest
