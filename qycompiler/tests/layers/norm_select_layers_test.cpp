// The generic normalisation and selection layer classes: work-buffer sizes
// per chip, grouping answers, the fields handed to the chip hooks, the
// select inference and host fold (numpy is the oracle), and every fatal
// text of their dispatch and inference.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "general_layer_fixture.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layers/index/qycompiler_cumsumlayer.h"
#include "layers/norm/qycompiler_groupnormlayer.h"
#include "layers/norm/qycompiler_lrnlayer.h"
#include "layers/eltwise/qycompiler_maskedfilllayer.h"
#include "layers/index/qycompiler_maskedselectlayer.h"
#include "layers/movement/qycompiler_matrix_band_partlayer.h"
#include "layers/norm/qycompiler_normalizelayer.h"
#include "layers/eltwise/qycompiler_selectlayer.h"
#include "qycompiler_net_timestep.h"

namespace qytest {
namespace {

// A chip class stand-in whose hook counts the calls.
template <typename Base>
class Hooked : public Base {
 public:
  // The counter is not reset between runs, so a test that runs one object twice, as the group norm
  // rows do, expects 2. Counting-only runs reach this hook as well.
  void qytpu_forward_local() override { ++calls; }
  int calls = 0;
};

// Builds T directly instead of asking the registry for the chip's class, so the generic code is
// tested even where a chip has its own. The net is passed as a raw pointer and stays owned by gg,
// so gg must outlive the returned object.
template <typename T>
std::shared_ptr<T> bound_to(GeneralGraph& gg) {
  auto obj = std::make_shared<T>();
  obj->setParam(gg.net.get());
  return obj;
}

// The time step given to run_local. Tensor entries made by put_buffer span steps 1 to 3, so this
// step lies inside them, while a layer's own work buffer starts exactly here.
constexpr int kTs = 2;

// Adds one entry to the local memory table. For a tensor, id is the edge id. For a work buffer, id
// is the layer id, with the layer flag set and the start step at kTs, so the two kinds differ in
// two key fields even if the id numbers agree. Each test uses distinct offsets so that a mixed-up
// lookup shows.
void put_buffer(NetTimeStep& ts, int id, int offset, bool layer_buffer = false) {
  mem_buffer_key key;
  key.start_ts = layer_buffer ? kTs : 1;
  key.id = id;
  key.is_layer_imm = layer_buffer ? 1 : 0;
  mem_buffer_value v;
  v.end_ts = 3;
  v.local_mem_offset = offset;
  v.local_mem_size = 0x100;
  ts.get_lmem_buffer()[key] = v;
}

// Sets only the N, H and W slices; there is no channel argument because the layers are expected to
// report the full channel count. For example, a {4, 16, 8, 8} tensor sliced with 2, 3, 8 must be
// handed over as {2, 16, 3, 8}.
void set_slice(GraphEdge* t, int n, int h, int w) {
  t->param.n_idx = 0;
  t->param.n_slice = n;
  t->param.h_idx = 0;
  t->param.h_slice = h;
  t->param.w_idx = 0;
  t->param.w_slice = w;
}

// Runs one local step of a layer in the order the class needs: parameters first, then the counting
// flag, then the step itself. The flag is assigned on every run, so an earlier counting run on the
// same object does not carry over into the next.
template <typename T>
void run_local(T& obj, GraphNode* l, NetTimeStep* ts, bool count_only = false) {
  obj.local_layer_setParam(nullptr, nullptr, l->id, ts, kTs, false, false, false, nullptr, nullptr,
                           nullptr, nullptr, GROUP_NORMAL);
  obj.count_only = count_only;
  obj.local_layer_proc();
}

// The generic class itself, where a chip has a class of its own.
template <typename T>
void run_generic_global(GeneralGraph& gg, GraphNode* l) {
  // T is created on the stack without a registry lookup, so the generic global step runs whatever
  // class the current chip has registered. The context is null, which suits only steps that stop
  // before using it.
  T obj;
  obj.setParam(gg.net.get());
  obj.global_layer_proc_with_param(nullptr, l->id);
}

// Unlike run_generic_global, this takes the class that the current chip uses for the node's layer
// type. The chip was chosen when gg was built, so gg has to belong to the chip under test.
template <typename T>
void run_global(GeneralGraph& gg, GraphNode* l) {
  auto obj = chip_class<T>(l->param.layer_type);
  obj->setParam(gg.net.get());
  obj->global_layer_proc_with_param(nullptr, l->id);
}

// ---------------------------------------------------------------------------
// Normalisation

TEST(NormLayerBuffers, WorkBufferSizesMatchTheHandTable) {
  struct Row {
    const char* chip;
    int npu, eu;  // lanes and FP32 EU count the hand values assume
    layer_type type;
    DATA_TYPE_T dtype;
    // Written to the LRN parameter shift_fix8b. Zero gives the factor 3 in the 8-bit LRN rows and
    // a nonzero value gives 13; the rows with 1 and 7 show that the size of the flag does not
    // matter.
    int flag8b;
    // The slice in N, C, H, W order that is passed to the size query, as opposed to the shape of
    // the tensor in the graph.
    std::vector<int> slice;
    // The expected size in bytes. For the FP32 LRN row on QY7104X: factor 2, N 2, ceil(130 / 64) =
    // 3 lanes, plane ceil(35 / 16) * 16 = 48 and 4 bytes give 2 * 2 * 3 * 48 * 4 = 2304. The 8-bit
    // LRN rows and the normalise rows have no N factor, so their size does not grow with the
    // batch.
    int want;
  };
  // lanes = ceil(c / npu), plane = ceil(h * w / eu) * eu
  const Row rows[] = {
      // 1 x 64 x 8 x 8 on 64 lanes, eu 32: one lane, plane 64
      {"QY7104", 64, 32, QYNET_LRN, DTYPE_FP32, 0, {1, 64, 8, 8}, 2 * 1 * 1 * 64 * 4},
      {"QY7104", 64, 32, QYNET_LRN, DTYPE_INT8, 0, {1, 64, 8, 8}, 3 * 1 * 64 * 4},
      {"QY7104", 64, 32, QYNET_LRN, DTYPE_INT8, 1, {1, 64, 8, 8}, 13 * 1 * 64 * 4},
      {"QY7104", 64, 32, QYNET_NORMALIZE, DTYPE_INT8, 0, {1, 64, 8, 8}, 12 * 1 * 64},
      {"QY7104", 64, 32, QYNET_GROUP_NORM, DTYPE_INT8, 0, {1, 64, 8, 8}, 4 * 1 * 1 * (64 + 96)},
      // 2 x 130 x 5 x 7: three lanes, plane 35 -> 48 (eu 16) or 64 (eu 32)
      {"QY7104X", 64, 16, QYNET_LRN, DTYPE_FP32, 0, {2, 130, 5, 7}, 2 * 2 * 3 * 48 * 4},
      {"QY7104X", 64, 16, QYNET_LRN, DTYPE_UINT8, 0, {2, 130, 5, 7}, 3 * 3 * 48 * 4},
      {"QY7104X", 64, 16, QYNET_LRN, DTYPE_INT8, 7, {2, 130, 5, 7}, 13 * 3 * 48 * 4},
      {"QY7104X", 64, 16, QYNET_NORMALIZE, DTYPE_FP32, 0, {2, 130, 5, 7}, 2 * 3 * 48 * 4},
      {"QY7104X", 64, 16, QYNET_NORMALIZE, DTYPE_INT8, 0, {2, 130, 5, 7}, 12 * 3 * 48},
      {"QY7104X", 64, 16, QYNET_GROUP_NORM, DTYPE_FP32, 0, {2, 130, 5, 7}, 4 * 2 * 3 * (48 + 48)},
      {"QY7104", 64, 32, QYNET_GROUP_NORM, DTYPE_FP32, 0, {2, 130, 5, 7}, 4 * 2 * 3 * (64 + 96)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.chip) + " type " + std::to_string(r.type) + " dtype " +
                 std::to_string(r.dtype));
    // Building the graph also selects the chip, so it has to come before the TPUInfo checks and
    // before any size is asked for.
    GeneralGraph gg(r.chip);
    // The hand values hold only for these lane and EU counts. Stopping here tells a changed chip
    // description apart from a wrong buffer formula.
    ASSERT_EQ(TPUInfo::current().get_npu_num(), r.npu);
    ASSERT_EQ(TPUInfo::current().get_eu_num(DTYPE_FP32), r.eu);
    layer_param lp(r.type);
    lp.layer_param_u.lrn_param.shift_fix8b = static_cast<uint8_t>(r.flag8b);
    // The tensor keeps the shape {2, 130, 8, 8} in every row, while the slices differ. A size
    // taken from the tensor would give three lanes for the 64-channel rows, which expect one, so
    // the values match only if the passed slice is used.
    GraphNode* l = gg.layer(lp, {gg.neuron("x", {2, 130, 8, 8}, r.dtype)});
    // The output gets the row's type too, so the expected size does not depend on which end of the
    // layer the class reads the type from.
    l->outs[0]->param.data_type = r.dtype;
    // One shape pointer per input, and these layers have one input. The pointer refers to the
    // row's own vector, which lives longer than the call.
    const int* shapes[1] = {r.slice.data()};
    int got = -1;
    // LRN is created as it is, while the other two go through Hooked, which supplies the chip hook
    // that their generic classes leave to a chip class.
    if (r.type == QYNET_LRN) {
      got = bound_to<qycompiler_lrnlayer>(gg)->get_local_buffer_size(l->id, shapes);
    } else if (r.type == QYNET_NORMALIZE) {
      got = bound_to<Hooked<qycompiler_normalizelayer>>(gg)->get_local_buffer_size(l->id, shapes);
    } else {
      got = bound_to<Hooked<qycompiler_groupnormlayer>>(gg)->get_local_buffer_size(l->id, shapes);
    }
    EXPECT_EQ(got, r.want);
  }
}

TEST(NormLayerAnswers, GlobalSplitInplaceAndMergeDecisions) {
  GeneralGraph gg("QY7104");
  auto norm = bound_to<Hooked<qycompiler_normalizelayer>>(gg);
  struct Row {
    std::vector<int> shape;
    DATA_TYPE_T dtype;
    // Counts the normalise layer itself, so 1 means that nobody else reads the input.
    int consumers;
    bool global;
  };
  // Two conditions force a global layer: more than four dimensions (the first row has five), or
  // 8-bit data with more than one consumer. FP32 and INT16 inputs with two consumers stay local,
  // as does INT8 with a single one.
  const Row rows[] = {
      {{1, 4, 2, 2, 2}, DTYPE_FP32, 1, true}, {{1, 4, 2, 2}, DTYPE_INT8, 2, true},
      {{1, 4, 2, 2}, DTYPE_UINT8, 3, true},   {{1, 4, 2, 2}, DTYPE_INT8, 1, false},
      {{1, 4, 2, 2}, DTYPE_FP32, 2, false},   {{1, 4, 2, 2}, DTYPE_INT16, 2, false},
  };
  int k = 0;
  for (const Row& r : rows) {
    // All rows share one graph, so the row number goes into the tensor names to keep them
    // distinct.
    const std::string s = std::to_string(k++);
    GraphEdge* x = gg.neuron("x" + s, r.shape, r.dtype);
    GraphNode* l = gg.layer(layer_param(QYNET_NORMALIZE), {x}, "y" + s);
    // Starts at 1 because the normalise layer is already the first consumer; a row with 3
    // consumers adds two RELU layers on the same input.
    for (int c = 1; c < r.consumers; ++c)
      gg.layer(layer_param(QYNET_RELU), {x}, "z" + s + "_" + std::to_string(c));
    EXPECT_EQ(norm->if_set_to_global_layer(l->id), r.global) << s;
  }
  auto lrn = bound_to<qycompiler_lrnlayer>(gg);
  auto gn = bound_to<Hooked<qycompiler_groupnormlayer>>(gg);
  // Over dimensions 0 to 4, normalise refuses every split, group norm accepts only dimension 0,
  // and LRN accepts all five.
  for (int dim = 0; dim < 5; ++dim) {
    EXPECT_FALSE(norm->allow_data_split(0, dim));
    EXPECT_EQ(gn->allow_data_split(0, dim), dim == 0);
    EXPECT_TRUE(lrn->allow_data_split(0, dim));
  }
  for (DATA_TYPE_T t : {DTYPE_FP32, DTYPE_INT8, DTYPE_FP16}) {
    // LRN may overwrite its input only for FP32; both INT8 and FP16 need a separate output.
    EXPECT_EQ(lrn->get_layer_inplace(0, t), t == DTYPE_FP32);
    EXPECT_FALSE(gn->get_layer_inplace(0, t));
  }
  EXPECT_TRUE(norm->can_merge_relu(0, 0.f));
  EXPECT_FALSE(gn->can_merge_relu(0, 0.f));
  EXPECT_FALSE(lrn->if_set_to_global_layer(0));
  EXPECT_FALSE(gn->if_set_to_global_layer(0));
  EXPECT_EQ(lrn->get_layer_name(0), "QYNET_LRN");
  EXPECT_EQ(norm->get_layer_name(0), "QYNET_NORMALIZE");
  EXPECT_EQ(gn->get_layer_name(0), "QYNET_GROUP_NORM");

  // The three inferences keep the builder's output description.
  for (layer_type t : {QYNET_LRN, QYNET_NORMALIZE, QYNET_GROUP_NORM}) {
    GraphNode* l = gg.layer(layer_param(t), {gg.neuron("i" + std::to_string(t), {1, 3, 4, 4})},
                            "o" + std::to_string(t));
    // The description differs from the {1, 3, 4, 4} FP32 input in rank, shape and type, so an
    // inference that copied its input would be noticed.
    l->outs[0]->param = tp(QYNET_NEURON, DTYPE_INT8, {7, 7});
    // Held through the base class, so the same checks call each object's own inference by virtual
    // dispatch.
    std::shared_ptr<qycompiler_layer> obj;
    if (t == QYNET_LRN) obj = lrn;
    if (t == QYNET_NORMALIZE) obj = norm;
    if (t == QYNET_GROUP_NORM) obj = gn;
    EXPECT_TRUE(obj->tensor_inference(l->id));
    EXPECT_EQ(shape_of(l->outs[0]), (std::vector<int>{7, 7}));
    EXPECT_EQ(l->outs[0]->get_data_type(), DTYPE_INT8);
  }
}

// Checks that a local step copies offsets, slice shape, types and signs into the fields that a
// chip hook reads. The table and the slices must be filled before run_local, because the step
// looks them up while it runs.
TEST(NormHandOver, NormalizeAndGroupNormFields) {
  GeneralGraph gg("QY7104X");
  NetTimeStep ts;
  layer_param np(QYNET_NORMALIZE);
  GraphNode* n =
      gg.layer(np, {gg.neuron("x", {4, 16, 8, 8}, DTYPE_INT8), gg.neuron("s", {1, 16, 1, 1})});
  // The output is unsigned while the input is signed, so input_sign and output_sign cannot be
  // swapped without a failure.
  n->outs[0]->param = tp(QYNET_NEURON, DTYPE_UINT8, {4, 16, 8, 8});
  set_slice(n->ins[0], 2, 3, 8);
  put_buffer(ts, n->ins[0]->id, 0x100);
  put_buffer(ts, n->ins[1]->id, 0x200);
  put_buffer(ts, n->outs[0]->id, 0x300);
  // The work buffer is entered under the layer's id, not a tensor's id, with the layer flag set.
  put_buffer(ts, n->id, 0x400, true);
  auto norm = bound_to<Hooked<qycompiler_normalizelayer>>(gg);
  run_local(*norm, n, &ts);
  EXPECT_EQ(norm->calls, 1);
  EXPECT_EQ(norm->input_offset, 0x100);
  EXPECT_EQ(norm->scale_offset, 0x200);
  EXPECT_EQ(norm->output_offset, 0x300);
  EXPECT_EQ(norm->imm_offset, 0x400);
  EXPECT_EQ(std::vector<int>(norm->shape, norm->shape + 4), (std::vector<int>{2, 16, 3, 8}));
  EXPECT_EQ(norm->input_dtype, DTYPE_INT8);
  EXPECT_EQ(norm->input_sign, gg.net->get_tensor_sign(n->ins[0]->id));
  EXPECT_EQ(norm->output_sign, gg.net->get_tensor_sign(n->outs[0]->id));
  // Without a scale input the offset is 0; counting only leaves the buffer
  // field and asks the table nothing about it.
  GraphNode* n1 = gg.layer(np, {n->ins[0]}, "y1");
  // This second layer shares the input, whose entry already exists, but gets no work buffer entry.
  // The counting run therefore has to manage without one.
  put_buffer(ts, n1->outs[0]->id, 0x500);
  // A marker value: finding 77 again after the run shows that a counting step does not write the
  // field at all, rather than clearing it.
  norm->imm_offset = 77;
  run_local(*norm, n1, &ts, true);
  // The same object held 0x200 here after the first run, so a 0 proves that the field is written
  // anew for a layer without a scale input.
  EXPECT_EQ(norm->scale_offset, 0);
  EXPECT_EQ(norm->imm_offset, 77);
  EXPECT_EQ(norm->output_offset, 0x500);

  struct Row {
    // Bit 0 stands for a weight input and bit 1 for a bias input. The inputs are packed, so with
    // affine 2 the bias is input 1 and is found at 0x2000, whereas with affine 3 it follows the
    // weight and is found at 0x3000.
    int affine;
    int weight, bias;  // expected offsets
  };
  // Inputs at 0x1000 (data), 0x2000 (input 1), 0x3000 (input 2).
  const Row rows[] = {{0, 0, 0}, {1, 0x2000, 0}, {2, 0, 0x2000}, {3, 0x2000, 0x3000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.affine);
    const std::string s = std::to_string(r.affine);
    layer_param gp(QYNET_GROUP_NORM);
    gp.layer_param_u.group_norm_param.affine = r.affine;
    std::vector<GraphEdge*> ins = {gg.neuron("g" + s, {2, 8, 4, 4})};
    // Adds one input per set bit: 0, 1, 1 and 2 extra inputs for affine 0 to 3.
    const int extra = (r.affine & 1) + ((r.affine & 2) ? 1 : 0);
    for (int i = 0; i < extra; ++i) ins.push_back(gg.neuron("p" + s + std::to_string(i), {8}));
    GraphNode* g = gg.layer(gp, ins, "go" + s);
    set_slice(g->ins[0], 1, 4, 4);
    // The offset follows the input's position: 0x1000 for the data, then 0x2000 and 0x3000. The
    // expected weight and bias offsets thus name the input that was chosen.
    for (size_t i = 0; i < ins.size(); ++i) put_buffer(ts, ins[i]->id, 0x1000 * (i + 1));
    put_buffer(ts, g->outs[0]->id, 0x4000);
    put_buffer(ts, g->id, 0x5000, true);
    auto gn = bound_to<Hooked<qycompiler_groupnormlayer>>(gg);
    run_local(*gn, g, &ts);
    EXPECT_EQ(gn->weight_offset, r.weight);
    EXPECT_EQ(gn->bias_offset, r.bias);
    EXPECT_EQ(gn->input_offset, 0x1000);
    EXPECT_EQ(gn->output_offset, 0x4000);
    EXPECT_EQ(gn->imm_offset, 0x5000);
    EXPECT_EQ(gn->input_dtype, DTYPE_FP32);
    EXPECT_EQ(std::vector<int>(gn->shape, gn->shape + 4), (std::vector<int>{1, 8, 4, 4}));
    run_local(*gn, g, &ts, true);
    // Group norm clears the work buffer offset when it only counts: 0x5000 from the run before
    // becomes 0. Normalise, by contrast, leaves the field alone.
    EXPECT_EQ(gn->imm_offset, 0);
    EXPECT_EQ(gn->calls, 2);
  }
}

TEST(NormRegistry, OnlyLrnServesEveryChipAndTheOthersWaitForChipClasses) {
  struct Row {
    layer_type type;
    // True where the lookup must return the generic class, or one derived from it, on all four
    // chips in the loop below.
    bool every_chip;
  };
  const Row rows[] = {{QYNET_LRN, true},         {QYNET_MATRIX_BAND_PART, true},
                      {QYNET_CUMSUM, true},      {QYNET_NORMALIZE, false},
                      {QYNET_GROUP_NORM, false}, {QYNET_MASKED_FILL, false}};
  for (const char* chip : {"QY7102", "QY7104", "QY5180", "QY7104X"}) {
    GeneralGraph gg(chip);
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(chip) + " " + std::to_string(r.type));
      std::shared_ptr<qycompiler_layer> obj = qycompiler_layer::get_qycompiler_layer(r.type);
      // A dynamic_cast also accepts derived classes and yields null for a null pointer, so a
      // lookup that returns no object counts as not generic.
      const bool generic = dynamic_cast<qycompiler_lrnlayer*>(obj.get()) ||
                           dynamic_cast<qycompiler_matrix_band_partlayer*>(obj.get()) ||
                           dynamic_cast<qycompiler_cumsumlayer*>(obj.get());
      EXPECT_EQ(generic, r.every_chip);
    }
  }
}

// ---------------------------------------------------------------------------
// Selection

TEST(SelectInference, OutputsAndHostFoldsMatchNumpy) {
  GeneralGraph gg("QY7104X");
  auto sel = bound_to<Hooked<qycompiler_selectlayer>>(gg);
  // Expressions are collected under a name with add, evaluated by run and fetched with get, so the
  // comparisons with numpy have to wait until the end of the test.
  NumpyOracle np;
  // Both branches scalar: the condition's shape and type.
  {
    layer_param lp(QYNET_SELECT);
    select_layer_param& p = lp.layer_param_u.select_param;
    // Both scalar flags are set, so the layer has the condition as its only input and no branch
    // tensor that could supply a shape or type.
    p.s0_is_const = p.s1_is_const = 1;
    const int five = 5, seven = 7;
    // The integer's bits are copied because the fields carry a raw 32-bit pattern. Assigning 5 to
    // a float field would store 5.0f, whose bits read as an INT32 are 1084227584.
    std::memcpy(&p.s0_value, &five, 4);
    std::memcpy(&p.s1_value, &seven, 4);
    GraphNode* l = gg.layer(
        lp, {gg.tensor<int>("c", QYNET_COEFF, DTYPE_INT32, {3}, std::vector<int>{1, 0, 2})}, "o");
    ASSERT_TRUE(sel->tensor_inference(l->id));
    EXPECT_EQ(l->outs[0]->get_type(), QYNET_NEURON);
    EXPECT_EQ(l->outs[0]->get_data_type(), DTYPE_INT32);
    // The condition {1, 0, 2} takes the true scalar 5 for each nonzero element, including the 2,
    // and 7 for the zero.
    EXPECT_EQ(host_values<int>(l->outs[0]), (std::vector<int>{5, 7, 5}));
  }
  // Tensor true branch, scalar false branch, FP32 data.
  const std::vector<float> cond = {0.f, 1.f, -2.f, 0.f, 3.f, 0.5f};
  // With the condition {0, 1, -2, 0, 3, 0.5} and the false scalar -9.75, the fold gives {-9.75,
  // -2, 3.25, -9.75, -5.5, 6}. Negative and fractional conditions count as true.
  const std::vector<float> a = {1.5f, -2.f, 3.25f, 4.f, -5.5f, 6.f};
  layer_param lp(QYNET_SELECT);
  lp.layer_param_u.select_param.s1_is_const = 1;
  lp.layer_param_u.select_param.s1_value = -9.75f;
  GraphNode* l = gg.layer(lp,
                          {gg.tensor<float>("fc", QYNET_COEFF, DTYPE_FP32, {2, 3}, cond),
                           gg.tensor<float>("fa", QYNET_COEFF, DTYPE_FP32, {1, 2, 3}, a)},
                          "fo");
  ASSERT_TRUE(sel->tensor_inference(l->id));
  // The shape comes from the true branch, {1, 2, 3}, not from the condition, {2, 3}. Both hold six
  // elements, so the fold can pair them one by one.
  EXPECT_EQ(shape_of(l->outs[0]), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(l->outs[0]->get_data_type(), DTYPE_FP32);
  // The condition is read as 32-bit words: a float is true when any bit is set.
  np.add("f", "np.where(" + py_array(cond, {6}, "float32") + ".view(np.int32) != 0, " +
                  py_array(a, {6}, "float32") + ", np.float32(-9.75))");
  // Both branches tensors, INT32.
  const std::vector<int> ic = {0, 1, 0, 1}, ia = {10, 20, 30, 40}, ib = {-1, -2, -3, -4};
  // Neither scalar flag is set, so both branches are inputs. The expected fold is {-1, 20, -3,
  // 40}. The same parameters serve the 8-bit case further down.
  layer_param ip(QYNET_SELECT);
  GraphNode* li = gg.layer(ip,
                           {gg.tensor<int>("ic", QYNET_COEFF, DTYPE_INT32, {4}, ic),
                            gg.tensor<int>("ia", QYNET_COEFF, DTYPE_INT32, {4}, ia),
                            gg.tensor<int>("ib", QYNET_COEFF, DTYPE_INT32, {4}, ib)},
                           "io");
  ASSERT_TRUE(sel->tensor_inference(li->id));
  np.add("i", "np.where(" + py_array(ic, {4}, "int32") + " != 0, " + py_array(ia, {4}, "int32") +
                  ", " + py_array(ib, {4}, "int32") + ")");
  // An 8-bit output is not folded.
  GraphNode* l8 = gg.layer(ip,
                           {gg.tensor<int>("c8", QYNET_COEFF, DTYPE_INT32, {4}, ic),
                            gg.neuron("a8", {4}, DTYPE_INT8), gg.neuron("b8", {4}, DTYPE_INT8)},
                           "o8");
  ASSERT_TRUE(sel->tensor_inference(l8->id));
  // The type follows the branches even though the condition is INT32. Inference still succeeds
  // when nothing is folded.
  EXPECT_EQ(l8->outs[0]->get_data_type(), DTYPE_INT8);
  EXPECT_FALSE(l8->outs[0]->has_host_data());
  // Has to pass before any result is fetched, so a failed numpy run stops the test here.
  ASSERT_TRUE(np.run());
  EXPECT_EQ(host_values<float>(l->outs[0]), np.get<float>("f"));
  EXPECT_EQ(host_values<int>(li->outs[0]), np.get<int>("i"));
}

TEST(SelectInference, ShapeConditionsTurnIntoShapeSelect) {
  GeneralGraph gg("QY7104X");
  layer_param lp(QYNET_SELECT);
  GraphNode* l = gg.layer(lp, {gg.shape_tensor("c", {1, 0}), gg.shape_tensor("a", {3, 4}),
                               gg.shape_tensor("b", {5, 6})});
  auto sel = bound_to<Hooked<qycompiler_selectlayer>>(gg);
  EXPECT_TRUE(sel->tensor_inference(l->id));
  // Inference changes the type of the node in the graph, so code that dispatches on the type
  // afterwards sees a shape layer.
  EXPECT_EQ(l->get_type(), QYNET_SHAPE_SELECT);
  EXPECT_EQ(l->outs[0]->get_type(), QYNET_NEURON_SHAPE);
  // The condition {1, 0} takes 3 from the first branch and 6 from the second.
  EXPECT_EQ(host_values<int>(l->outs[0]), (std::vector<int>{3, 6}));
}

TEST(SelectHandOver, OffsetsFollowTheTensorBranches) {
  GeneralGraph gg("QY7104X");
  NetTimeStep ts;
  struct Row {
    int s0_const, s1_const;
    // A scalar branch takes no input slot. When the true branch is scalar, the false tensor moves
    // up from input 2 to input 1, hence 0x2000 in the second row.
    int true_offset, false_offset;  // 0x2000 input 1, 0x3000 input 2; -1 untouched
  };
  const Row rows[] = {
      {0, 0, 0x2000, 0x3000}, {1, 0, -1, 0x2000}, {0, 1, 0x2000, -1}, {1, 1, -1, -1}};
  int k = 0;
  for (const Row& r : rows) {
    const std::string s = std::to_string(k++);
    layer_param lp(QYNET_SELECT);
    lp.layer_param_u.select_param.s0_is_const = r.s0_const;
    lp.layer_param_u.select_param.s1_is_const = r.s1_const;
    // The condition is INT8 while the output is FP32, so cond_dtype and output_dtype are seen to
    // come from different tensors.
    std::vector<GraphEdge*> ins = {gg.neuron("c" + s, {2, 4, 6, 6}, DTYPE_INT8)};
    // One tensor for each branch that is not scalar: 2, 1, 1 and 0 in row order.
    for (int i = 0; i < 2 - r.s0_const - r.s1_const; ++i)
      ins.push_back(gg.neuron("b" + s + std::to_string(i), {2, 4, 6, 6}));
    GraphNode* l = gg.layer(lp, ins, "o" + s);
    l->outs[0]->param = tp(QYNET_NEURON, DTYPE_FP32, {2, 4, 6, 6});
    set_slice(ins[0], 1, 3, 6);
    for (size_t i = 0; i < ins.size(); ++i) put_buffer(ts, ins[i]->id, 0x1000 * (i + 1));
    put_buffer(ts, l->outs[0]->id, 0x4000);
    auto sel = bound_to<Hooked<qycompiler_selectlayer>>(gg);
    // Preset because the step does not write the offset of a scalar branch. A -1 that survives the
    // run shows this, while a cleared field would read 0.
    sel->true_offset = sel->false_offset = -1;
    run_local(*sel, l, &ts);
    EXPECT_EQ(sel->calls, 1);
    EXPECT_EQ(sel->cond_offset, 0x1000);
    EXPECT_EQ(sel->true_offset, r.true_offset) << s;
    EXPECT_EQ(sel->false_offset, r.false_offset) << s;
    EXPECT_EQ(sel->output_offset, 0x4000);
    EXPECT_EQ(sel->cond_dtype, DTYPE_INT8);
    EXPECT_EQ(sel->output_dtype, DTYPE_FP32);
    // Taken from the condition's slice, with N 1, H 3 and W 6, and its full channel count 4. No
    // slice was set on the other tensors.
    EXPECT_EQ(std::vector<int>(sel->shape, sel->shape + 4), (std::vector<int>{1, 4, 3, 6}));
  }
}

TEST(SelectionInference, MaskedFillBandPartAndCumsum) {
  GeneralGraph gg("QY7102");
  GraphNode* mf = gg.layer(layer_param(QYNET_MASKED_FILL),
                           {gg.neuron("d", {2, 3, 5}), gg.neuron("m", {2, 3, 5})});
  // The generic class is created directly instead of through the registry, so the result does not
  // depend on what the chip has registered.
  qycompiler_maskedfilllayer mfl;
  mfl.setParam(gg.net.get());
  EXPECT_TRUE(mfl.tensor_inference(mf->id));
  EXPECT_EQ(shape_of(mf->outs[0]), (std::vector<int>{2, 3, 5}));
  EXPECT_EQ(mf->outs[0]->get_type(), QYNET_NEURON);
  EXPECT_FALSE(mfl.has_local_layer(mf->id));
  EXPECT_TRUE(mfl.if_set_to_global_layer(mf->id));

  GraphNode* bp = gg.layer(layer_param(QYNET_MATRIX_BAND_PART), {gg.neuron("x", {3, 4, 4})}, "bo");
  EXPECT_TRUE(gg.infer(bp));
  EXPECT_EQ(shape_of(bp->outs[0]), (std::vector<int>{3, 4, 4}));
  EXPECT_EQ(bp->outs[0]->get_data_type(), DTYPE_FP32);
  EXPECT_TRUE(gg.object(bp)->if_set_to_global_layer(bp->id));
  EXPECT_FALSE(gg.object(bp)->is_reshape_layer(bp->id));
  EXPECT_EQ(gg.object(bp)->get_layer_name(bp->id), "QYNET_MATRIX_BAND_PART");

  // CUMSUM keeps the builder's description and reports no inference.
  GraphNode* cs = gg.layer(layer_param(QYNET_CUMSUM), {gg.neuron("y", {3, 4})}, "co");
  qycompiler_cumsumlayer csl;
  csl.setParam(gg.net.get());
  EXPECT_FALSE(csl.tensor_inference(cs->id));
  // The output still has the unset rank from the builder, so callers cannot rely on a shape after
  // this inference returns false.
  EXPECT_EQ(cs->outs[0]->param.dims, -1);
  EXPECT_TRUE(csl.if_set_to_global_layer(cs->id));
}

// ---------------------------------------------------------------------------
// Masked select

// The output is the one axis of kept elements, bounded by the count of data
// and mask broadcast together; N, the scratch's element count, is that
// bound (the kernel stages N elements of the tiled side), not the data's
// first extent.
TEST(MaskedSelect, ScratchSizesPerChipMatchTheHandTable) {
  struct Row {
    const char* chip;
    std::vector<int> a;
    DATA_TYPE_T ta;
    bool a4n;
    std::vector<int> m;
    DATA_TYPE_T tm;
    bool m4n;
    // Nonzero aligns the two shapes from the first dimension instead of the last. In the fifth row
    // {1, 5} then pairs with {1, 5, 2} and gives the bound 10.
    int bcast;
    // The upper bound of kept elements, which inference reports as the only dimension. A {1, 4}
    // data tensor under a {3, 4} mask gives 12, although the data has only 4 elements.
    int out;
    uint64_t size, size2;
  };
  const Row rows[] = {
      // N 128: wA = 512 / 16, wM = max(128, 128 / 16)
      {"QY7104X", {8, 16}, DTYPE_FP32, false, {8, 16}, DTYPE_INT8, false, 0, 128,
       512 + 128 + 128, 0},
      // cap = min(lanes x local memory / 2, 512)
      {"QY7104", {8, 16}, DTYPE_FP32, false, {8, 16}, DTYPE_INT8, false, 0, 128, 640, 512},
      {"QY7102", {8, 16}, DTYPE_FP32, false, {8, 16}, DTYPE_INT8, false, 0, 128, 0, 0},
      // A 4N with fewer dims: extra 15, A counts as 1N; N 30, cap 120
      {"QY7104", {3, 5}, DTYPE_INT8, true, {2, 3, 5}, DTYPE_INT8, false, 0, 30, 15 + 30 + 30, 120},
      // broadcast from the beginning: A stays 4N, wA = max(4 * 5, 10); cap 40
      {"QY7104", {1, 5}, DTYPE_INT8, true, {1, 5, 2}, DTYPE_INT8, false, 1, 10, 10 + 10, 40},
      // 4-byte data: wA = 96 / 6; 4N mask: wM = max(8 * 4, 24); cap 96
      {"QY5180", {6, 4}, DTYPE_INT32, false, {6, 4}, DTYPE_UINT8, true, 0, 24, 96 + 24, 96},
      // a mask wider than the data: N 12 past the data's 4 elements
      {"QY7104X", {1, 4}, DTYPE_FP32, false, {3, 4}, DTYPE_INT8, false, 0, 12, 48 + 12 + 12, 0},
      // mask of no elements: nothing kept, no scratch (8 / 0 gives 0)
      {"QY7104", {2, 3}, DTYPE_FP32, false, {0}, DTYPE_INT8, false, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.chip);
    GeneralGraph gg(r.chip);
    layer_param lp(QYNET_MASKED_SELECT);
    lp.layer_param_u.masked_select_param.bcast_from_begin = static_cast<uint8_t>(r.bcast);
    GraphNode* l = gg.layer(lp, {gg.neuron("a", r.a, r.ta), gg.neuron("m", r.m, r.tm)});
    // The store modes enter the size calculation, so they have to be set before the buffer query.
    l->ins[0]->param.global_store_mode = r.a4n ? STORE_MODE_4N : STORE_MODE_1N;
    l->ins[1]->param.global_store_mode = r.m4n ? STORE_MODE_4N : STORE_MODE_1N;
    auto obj = chip_class<qycompiler_maskedselectlayer>(QYNET_MASKED_SELECT);
    obj->setParam(gg.net.get());
    ASSERT_TRUE(obj->tensor_inference(l->id));
    EXPECT_EQ(shape_of(l->outs[0]), std::vector<int>{r.out});
    // The output takes the type of the data, never that of the mask; the two differ in every row.
    EXPECT_EQ(l->outs[0]->get_data_type(), r.ta);
    qycompiler_layer::intermedia_buf_info_st info;
    // Both sizes start at a nonzero marker, so the rows that expect 0 pass only if the query
    // writes the fields even when no scratch is needed.
    info.size = info.size2 = 77;
    obj->get_global_buffer_size(l->id, info);
    EXPECT_EQ(info.size, r.size);
    EXPECT_EQ(info.size2, r.size2);
    // The inferred length is only a bound, since the number of kept elements depends on the mask's
    // values at run time.
    EXPECT_TRUE(obj->output_shape_is_dynamic(l->id));
    EXPECT_TRUE(obj->if_set_to_global_layer(l->id));
    EXPECT_FALSE(obj->has_local_layer(l->id));
    EXPECT_NE(dynamic_cast<qycompiler_maskedselectlayer*>(
                  qycompiler_layer::get_qycompiler_layer(QYNET_MASKED_SELECT).get()),
              nullptr);
  }
  const int shape[3] = {3, 7, 2};
  EXPECT_EQ(get_max_value(shape, 3), 7);
  EXPECT_EQ(get_total_count(shape, 3, false), 42);
  // With the flag set, the first dimension is rounded up to a multiple of 4: 3 becomes 4, and 4 *
  // 7 * 2 = 56 instead of 42.
  EXPECT_EQ(get_total_count(shape, 3, true), 56);
}

// ---------------------------------------------------------------------------
// Fatal paths

struct Fatal {
  const char* name;
  const char* chip;
  const char* message;  // a regular expression over the log
  // A plain function pointer, so the lambdas in the table cannot capture anything. Each builds its
  // layer in the graph that is passed in.
  void (*run)(GeneralGraph&);
};

// Makes a node with one 4-D input and a matching output, sliced to its full H and W so that a
// local step can run. For masked fill and select, which need more inputs, the same node triggers
// the input count checks.
GraphNode* one_in(GeneralGraph& gg, layer_type t, DATA_TYPE_T dt = DTYPE_FP32) {
  GraphNode* l = gg.layer(layer_param(t), {gg.neuron("x", {1, 2, 2, 2}, dt)});
  l->outs[0]->param = tp(QYNET_NEURON, dt, {1, 2, 2, 2});
  set_slice(l->ins[0], 1, 2, 2);
  return l;
}

// Counting only with no time-step table: the class must reach its
// generator without asking the table anything.
template <typename T>
void run_counting(GeneralGraph& gg, GraphNode* l) {
  auto obj = chip_class<T>(l->param.layer_type);
  obj->setParam(gg.net.get());
  obj->local_layer_setParam(nullptr, nullptr, l->id, nullptr, 0, false, false, false, nullptr,
                            nullptr, nullptr, nullptr, GROUP_NORMAL);
  // Set before the step because the table pointer above is null; a normal run would have to look
  // up its buffers there.
  obj->count_only = true;
  obj->local_layer_proc();
}

// The patterns follow the log texts letter by letter, including their spelling, so changing a
// message in a layer class means changing its row here. Where a pattern has a dot in place of an
// apostrophe, the dot matches any character.
const Fatal kFatals[] = {
    {"lrn local QY7102", "QY7102",
     "qy7102_lrn_forward_local: the backend binding is not the QY7102.s",
     [](GeneralGraph& gg) { run_counting<qycompiler_lrnlayer>(gg, one_in(gg, QYNET_LRN)); }},
    {"lrn local QY7104", "QY7104",
     "qy7104_lrn_forward_local: the backend binding is not the QY7104.s",
     [](GeneralGraph& gg) { run_counting<qycompiler_lrnlayer>(gg, one_in(gg, QYNET_LRN)); }},
    {"lrn local QY7104X", "QY7104X", "unkown QY TPU",
     [](GeneralGraph& gg) { run_counting<qycompiler_lrnlayer>(gg, one_in(gg, QYNET_LRN)); }},
    {"lrn global QY7102", "QY7102",
     "qy7102_global_lrn_ctrl: the backend binding is not the QY7102.s",
     [](GeneralGraph& gg) { run_global<qycompiler_lrnlayer>(gg, one_in(gg, QYNET_LRN)); }},
    {"lrn global QY5180", "QY5180", "unkown QY TPU",
     [](GeneralGraph& gg) { run_global<qycompiler_lrnlayer>(gg, one_in(gg, QYNET_LRN)); }},
    {"masked fill local", "QY7104", "layer id [0-9]+ unknown local layer process!",
     [](GeneralGraph& gg) {
       run_counting<qycompiler_maskedfilllayer>(gg, one_in(gg, QYNET_MASKED_FILL));
     }},
    {"masked fill global", "QY7104", "layer id [0-9]+ unknown global layer process!",
     [](GeneralGraph& gg) {
       // Uses the generic class itself, because the text comes from its own global step and not
       // from that of a chip class.
       run_generic_global<qycompiler_maskedfilllayer>(gg, one_in(gg, QYNET_MASKED_FILL));
     }},
    {"masked fill count", "QY7104",
     "ins.size\\(\\) == 2 && outs.size\\(\\) == 1\n.*ASSERT info: none.",
     [](GeneralGraph& gg) {
       // One input where the check demands two, so inference stops before it looks at any type.
       qycompiler_maskedfilllayer obj;
       obj.setParam(gg.net.get());
       obj.tensor_inference(one_in(gg, QYNET_MASKED_FILL)->id);
     }},
    {"masked fill mask type", "QY7104",
     "in->get_data_type\\(\\) == msk->get_data_type\\(\\)\n.*ASSERT info: none.",
     [](GeneralGraph& gg) {
       // The input count is right here, which lets inference get as far as comparing the FP32 data
       // with the INT32 mask.
       GraphNode* l = gg.layer(layer_param(QYNET_MASKED_FILL),
                               {gg.neuron("d", {2, 3}), gg.neuron("m", {2, 3}, DTYPE_INT32)});
       qycompiler_maskedfilllayer obj;
       obj.setParam(gg.net.get());
       obj.tensor_inference(l->id);
     }},
    {"band part type", "QY7104",
     "ins\\[0\\]->get_data_type\\(\\) == DTYPE_FP32\n.*ASSERT info: none.",
     [](GeneralGraph& gg) { gg.infer(one_in(gg, QYNET_MATRIX_BAND_PART, DTYPE_INT32)); }},
    {"band part QY7102", "QY7102", "Matrix band part layer is not supported on this backend yet!",
     [](GeneralGraph& gg) {
       run_global<qycompiler_matrix_band_partlayer>(gg, one_in(gg, QYNET_MATRIX_BAND_PART));
     }},
    {"band part QY5180", "QY5180", "Matrix band part layer is not supported on this backend yet!",
     [](GeneralGraph& gg) {
       run_global<qycompiler_matrix_band_partlayer>(gg, one_in(gg, QYNET_MATRIX_BAND_PART));
     }},
    {"band part QY7104", "QY7104",
     "qy7104_global_layer_ctrl.cpp:[0-9]+\\] \\[QYCompiler:F\\] 0\n.*ASSERT info: none",
     [](GeneralGraph& gg) {
       // run_global does not run inference, so the INT8 input is not stopped by the FP32 check of
       // the row "band part type" and gets through to the chip's control code.
       run_global<qycompiler_matrix_band_partlayer>(gg,
                                                    one_in(gg, QYNET_MATRIX_BAND_PART, DTYPE_INT8));
     }},
    {"band part QY7104X", "QY7104X", "Unkown QY TPU!",
     [](GeneralGraph& gg) {
       run_global<qycompiler_matrix_band_partlayer>(gg, one_in(gg, QYNET_MATRIX_BAND_PART));
     }},
    {"cumsum local", "QY7104", "layer id [0-9]+ unkown layer process!",
     [](GeneralGraph& gg) { run_counting<qycompiler_cumsumlayer>(gg, one_in(gg, QYNET_CUMSUM)); }},
    {"cumsum QY7102", "QY7102",
     "qy7102_global_cumsum_ctrl: the backend binding is not the QY7102.s",
     [](GeneralGraph& gg) { run_global<qycompiler_cumsumlayer>(gg, one_in(gg, QYNET_CUMSUM)); }},
    {"cumsum QY7104", "QY7104", "ASSERT info: data_type: 2 should be DTYPE_FP32:0",
     [](GeneralGraph& gg) {
       run_global<qycompiler_cumsumlayer>(gg, one_in(gg, QYNET_CUMSUM, DTYPE_INT8));
     }},
    {"cumsum QY5180", "QY5180", "unkown QY TPU",
     [](GeneralGraph& gg) { run_global<qycompiler_cumsumlayer>(gg, one_in(gg, QYNET_CUMSUM)); }},
    {"select branch count", "QY7104X",
     "ASSERT info: layer_id:[0-9]+, the select true branch holds 8 bytes of host data, the "
     "condition has 3 32-bit elements",
     [](GeneralGraph& gg) {
       // The false branch is scalar and the true branch has two INT32 values, 8 bytes, against
       // three condition elements that would need 12.
       layer_param lp(QYNET_SELECT);
       lp.layer_param_u.select_param.s1_is_const = 1;
       GraphNode* l = gg.layer(
           lp, {gg.tensor<int>("c", QYNET_COEFF, DTYPE_INT32, {3}, std::vector<int>{1, 0, 1}),
                gg.tensor<int>("a", QYNET_COEFF, DTYPE_INT32, {2}, std::vector<int>{4, 5})});
       bound_to<Hooked<qycompiler_selectlayer>>(gg)->tensor_inference(l->id);
     }},
    {"masked select local", "QY7104X", "layer id [0-9]+ unkown local layer process!",
     [](GeneralGraph& gg) {
       run_counting<qycompiler_maskedselectlayer>(gg, one_in(gg, QYNET_MASKED_SELECT));
     }},
    {"masked select global", "QY7104", "layer id [0-9]+ unkown global layer process!",
     [](GeneralGraph& gg) {
       run_global<qycompiler_maskedselectlayer>(gg, one_in(gg, QYNET_MASKED_SELECT));
     }},
    {"select inputs", "QY7104X",
     "ASSERT info: layer_id:[0-9]+, ins.size\\(\\):1, 3 inputs are needed",
     [](GeneralGraph& gg) {
       // Neither branch is scalar, so the condition alone is one input where three are needed.
       bound_to<Hooked<qycompiler_selectlayer>>(gg)->tensor_inference(one_in(gg, QYNET_SELECT)->id);
     }},
};

// The suite name ends in DeathTest, which makes googletest run it before the other suites.
TEST(NormSelectFatalsDeathTest, EveryCheckAndDispatchTextEndsTheProcess) {
  expect_each_row_stops(kFatals);
}

}  // namespace
}  // namespace qytest
