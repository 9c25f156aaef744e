// The layer base class: its binding to the net graph, its defaults, the
// inference gate and the backend calling convention.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "qycompiler_context.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qytest {
namespace {

// A concrete layer with the base's defaults; its inference writes a marker
// type on every output and counts its calls.
class ProbeLayer : public qycompiler_layer {
 public:
  // The answer of if_set_to_global_layer, so a test can switch the layer between local and global.
  bool global = false;
  // The type that the next inference writes on the outputs; a test changes it to tell a new
  // inference from an old result.
  DATA_TYPE_T infer_dtype = DTYPE_FP32;
  // Counts inferences, which lets a test tell a gate that refused before inference from an
  // inference that failed. It is never reset here, so tests set it back themselves.
  int infer_calls = 0;
  int local_procs = 0;
  // A copy of count_only taken while local_layer_proc runs, so a test can check the value the
  // layer saw at that moment.
  bool saw_count_only = false;
  std::vector<std::string> entries;  // backend entries to call from local_layer_proc

  bool if_set_to_global_layer(int) override { return global; }
  // Setting dims to 2 also turns an output that started with -1 dimensions into a valid one. The
  // data type is overwritten whatever it was before, which is what the type-keeping test of the
  // gate depends on.
  bool tensor_inference(int id) override {
    ++infer_calls;
    for (GraphEdge* o : net_graph->get_layer_output_edges(id)) {
      o->param.data_type = infer_dtype;
      o->param.tensor_type = QYNET_NEURON;
      o->param.dims = 2;
    }
    return true;
  }
  void local_layer_proc() override {
    ++local_procs;
    saw_count_only = count_only;
  }
};

// Gives each test a fresh net and one probe that stands for every layer type.
class LayerBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pointer is not kept: constructing the object is what selects the chip for later queries.
    // A test that builds another TPUInfo switches the chip in the same way.
    new TPUInfo("QY7104X");
    net = std::make_unique<NetGraph>();
    g = net->get_basic_graph();
    probe = std::make_shared<ProbeLayer>();
    probe->setParam(net.get());
    // One slot for each type value up to and including LAYER_UNKNOWN, all sharing the same probe,
    // so a lookup by any of these types finds it.
    qycompiler_layer::qycompiler_layers_.assign(LAYER_UNKNOWN + 1, probe);
  }
  void TearDown() override {
    net.reset();
    // The table is static and outlives the fixture; clearing it drops its references to this
    // test's probe.
    qycompiler_layer::qycompiler_layers_.clear();
  }

  // Tensors are joined by name: a layer whose input has the name of an earlier layer's output is
  // connected to it.
  GraphNode* layer(layer_type type, std::vector<std::pair<std::string, tensor_param>> ins,
                   std::vector<std::pair<std::string, tensor_param>> outs) {
    layer_param p(type);
    return g->add_layer(p, ins, outs);
  }
  // A dimension count of -1 marks a tensor whose shape has not been inferred yet; the gate treats
  // it as an invalid input.
  static tensor_param invalid() {
    tensor_param p;
    p.dims = -1;
    return p;
  }

  // The net owns the graph that g points to, so g is usable only until TearDown resets the net.
  std::unique_ptr<NetGraph> net;
  Graph* g = nullptr;
  std::shared_ptr<ProbeLayer> probe;
};

TEST_F(LayerBaseTest, DefaultsOfTheBase) {
  GraphNode* l = layer(QYNET_ACTIVE, {{"x", neuron({1, 8})}}, {{"y", neuron({1, 8})}});
  const int id = l->id;
  qycompiler_layer& b = *probe;
  // The qualified call names the base version directly, whatever a derived class defines. The
  // unqualified calls below reach the base as well, because the probe overrides only three methods
  // and none of them is among these.
  EXPECT_EQ(b.qycompiler_layer::get_layer_name(id), "qycompiler_layer");
  EXPECT_FALSE(b.has_local_layer(id));
  EXPECT_TRUE(b.has_global_layer(id));
  EXPECT_FALSE(b.is_general_layer());
  EXPECT_FALSE(b.if_convert_intop_to_fp32op(id));
  EXPECT_TRUE(b.allow_data_split(id, 2));
  EXPECT_TRUE(b.need_alloc_global_memory(0));
  EXPECT_FALSE(b.get_layer_inplace(id, DTYPE_FP32));
  EXPECT_TRUE(b.get_h_w_dynamic(id));
  EXPECT_FALSE(b.is_share_mem_layer(id));
  EXPECT_EQ(b.get_local_buffer_size(id, nullptr), 0);
  // Every slicing rule of the base passes its second argument through.
  EXPECT_EQ(b.backward_dslice(id, 7, 3), 7);
  EXPECT_EQ(b.backward_hslice(id, 9, 1), 9);
  EXPECT_EQ(b.backward_wslice(id, 11, 2), 11);
  EXPECT_EQ(b.backward_didx(id, 5), 5);
  // A negative index passes through too; the base does not clamp it to 0.
  EXPECT_EQ(b.backward_hidx(id, -2), -2);
  EXPECT_EQ(b.backward_widx(id, 4), 4);
  EXPECT_EQ(b.backward_kh(id, 3), 3);
  EXPECT_EQ(b.backward_stride_h(id, 2), 2);
  EXPECT_EQ(b.backward_up_pad_h(id, 1), 1);
  EXPECT_EQ(b.backward_down_pad_h(id, 6), 6);
  EXPECT_EQ(b.forward_height(id, 13), 13);

  // The fields start out nonzero so that the zeros checked below must have been written by the
  // call.
  qycompiler_layer::intermedia_buf_info_st buf{5, 6, true};
  b.get_global_buffer_size(id, buf);
  EXPECT_EQ(buf.size, 0u);
  EXPECT_EQ(buf.size2, 0u);
  EXPECT_FALSE(buf.use_arm_reserved);

  fix8b_store_mode_layer_info_t info{1, 2, 3};
  b.get_fix8b_store_mode_info(id, &info);
  // The bitwise OR is 0 only if all three fields are 0, and they started as 1, 2 and 3.
  EXPECT_EQ(info.info0 | info.info1 | info.info2, 0);

  EXPECT_EQ(b.get_specific_op(id), "");
  // The flag is read on each call from the layer's own parameters, so changing it on the node
  // after the first call changes the next answer.
  l->param.qylang_flag = 1;
  EXPECT_EQ(b.get_specific_op(id), "{QYLANG}");
  // The qualified name bypasses the probe's override, which would return true; the base itself
  // infers nothing.
  EXPECT_FALSE(b.qycompiler_layer::tensor_inference(id));
}

TEST_F(LayerBaseTest, GlobalAndLocalBindingsReplaceEachOther) {
  GraphNode* l =
      layer(QYNET_ELTWISE, {{"a", neuron({1, 8})}, {"b", neuron({1, 8})}}, {{"c", neuron({1, 8})}});
  Context ctx;
  // From the layer id alone the binding looks up the parameters and the tensor ids. The parameter
  // pointer refers to the node's own param, not to a copy, and the input ids keep the order of the
  // layer's inputs.
  probe->global_layer_setParam(&ctx, l->id);
  EXPECT_EQ(probe->layer_id, l->id);
  EXPECT_EQ(probe->ctx, &ctx);
  EXPECT_EQ(probe->param, &l->param);
  EXPECT_EQ(probe->in_tensors,
            (std::vector<int>{g->get_tensor_by_name("a")->id, g->get_tensor_by_name("b")->id}));
  EXPECT_EQ(probe->out_tensors, std::vector<int>{g->get_tensor_by_name("c")->id});
  EXPECT_EQ(probe->group_type, GROUP_NORMAL);

  NetTimeStep ts;
  int top[2] = {1, 2}, bottom[2] = {0, 0}, left[2] = {0, 0}, right[2] = {0, 0};
  int bdc = 0, gdma = 0;
  // Set to true beforehand to show that the call puts it back to false before it runs
  // local_layer_proc; saw_count_only records what that step saw.
  probe->count_only = true;
  // The split flags true, false, true stand for d, h and w, so a swap of h with either neighbour
  // would be noticed. The extension arrays are kept as pointers and must live as long as the
  // binding is used.
  probe->local_layer_proc_with_param(&bdc, &gdma, l->id, &ts, 3, true, false, true, top, bottom,
                                     left, right, GROUP_3D);
  EXPECT_EQ(probe->ctx, nullptr);  // a local binding is never global
  EXPECT_EQ(probe->bdc_id_node, &bdc);
  EXPECT_EQ(probe->gdma_id_node, &gdma);
  EXPECT_EQ(probe->time_step, &ts);
  EXPECT_EQ(probe->ts_idx, 3);
  EXPECT_TRUE(probe->is_d_split);
  EXPECT_FALSE(probe->is_h_split);
  EXPECT_TRUE(probe->is_w_split);
  EXPECT_EQ(probe->h_top_ext, top);
  EXPECT_EQ(probe->group_type, GROUP_3D);
  EXPECT_EQ(probe->local_procs, 1);
  EXPECT_FALSE(probe->saw_count_only);

  // The local call left GROUP_3D behind; a global run has to put the group type back to normal.
  probe->global_layer_proc_with_param(&ctx, l->id);
  EXPECT_EQ(probe->group_type, GROUP_NORMAL);
}

TEST_F(LayerBaseTest, LocalBufferAddressOfTheImmediateBuffer) {
  GraphNode* l = layer(QYNET_CONV, {{"x", neuron({1, 8})}}, {{"y", neuron({1, 8})}});
  NetTimeStep ts;
  mem_buffer_key key;
  // The buffer is found by start step, layer id and the mark that it belongs to the layer rather
  // than to a tensor. All three must match the binding below, which uses step 2 and the same
  // layer.
  key.start_ts = 2;
  key.id = l->id;
  key.is_layer_imm = 1;
  // The value holds the last step, the offset and the size: a buffer of 512 at offset 4096 that
  // lives in step 2 only.
  ts.get_lmem_buffer()[key] = mem_buffer_value{2, 4096, 512};
  int ext[1] = {0};
  probe->local_layer_setParam(nullptr, nullptr, l->id, &ts, 2, false, false, false, ext, ext, ext,
                              ext, GROUP_NORMAL);
  probe->count_only = false;
  EXPECT_EQ(probe->get_local_buffer_addr(), -1);  // no immediate buffer flag
  l->param.imm_buffer_flag = 1;
  EXPECT_EQ(probe->get_local_buffer_addr(), 4096);
  probe->count_only = true;  // counting cycles: no buffer address
  EXPECT_EQ(probe->get_local_buffer_addr(), -1);
}

// A merge needs at least one valid input, while other layers need all of theirs and at least one.
// A coefficient layer is accepted without looking at its inputs and without calling the class.
TEST_F(LayerBaseTest, InferenceGateChecksInputsFirst) {
  struct Case {
    const char* what;
    layer_type type;
    std::vector<bool> valid_inputs;
    bool expect_ok;
    int expect_calls;
  };
  const Case cases[] = {
      {"merge with one valid input", QYNET_MERGE, {true, false}, true, 1},
      {"merge without valid input", QYNET_MERGE, {false, false}, false, 0},
      {"other layer with an invalid input", QYNET_ELTWISE, {true, false}, false, 0},
      {"other layer without inputs", QYNET_ACTIVE, {}, false, 0},
      {"other layer, all inputs valid", QYNET_ELTWISE, {true, true}, true, 1},
      {"coefficient layer passes at once", QYNET_COEFF_LAYER, {false}, true, 0},
  };
  // Numbers the tensors across all cases. A repeated name would join a new case to tensors of an
  // earlier one, whose state inference has already changed.
  int n = 0;
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, tensor_param>> ins;
    for (bool v : c.valid_inputs) {
      ins.emplace_back("in" + std::to_string(n++), v ? neuron({1, 4}) : invalid());
    }
    GraphNode* l = layer(c.type, ins, {{"out" + std::to_string(n++), invalid()}});
    // The probe is shared by all the cases, so the count has to start again at 0 for each of them.
    probe->infer_calls = 0;
    EXPECT_EQ(probe->tensor_info_inference(l->id), c.expect_ok) << c.what;
    EXPECT_EQ(probe->infer_calls, c.expect_calls) << c.what;
  }
}

// The gate remembers the output type from before inference and puts it back when input and output
// are both narrow. With INT8 in and INT8 out the probe writes FP32, and the gate restores INT8. An
// unassigned or INT32 output, a conversion layer and an output that is not a neuron all keep the
// probe's FP32.
TEST_F(LayerBaseTest, InferenceGateKeepsNarrowOutputTypes) {
  struct Case {
    const char* what;
    layer_type type;
    DATA_TYPE_T in, out_before;
    TENSOR_TYPE_T out_kind;
    DATA_TYPE_T out_after;
  };
  // The probe's inference writes FP32 on every output.
  const Case cases[] = {
      {"wide input: the class decides", QYNET_ACTIVE, DTYPE_FP32, DTYPE_INT8, QYNET_NEURON,
       DTYPE_FP32},
      {"narrow input keeps INT8", QYNET_ACTIVE, DTYPE_INT8, DTYPE_INT8, QYNET_NEURON, DTYPE_INT8},
      {"narrow input keeps FP16", QYNET_ACTIVE, DTYPE_FP16, DTYPE_FP16, QYNET_NEURON, DTYPE_FP16},
      {"unassigned output is free", QYNET_ACTIVE, DTYPE_INT8, DTYPE_UNKNOWN, QYNET_NEURON,
       DTYPE_FP32},
      {"INT32 output is free", QYNET_ACTIVE, DTYPE_INT16, DTYPE_INT32, QYNET_NEURON, DTYPE_FP32},
      {"conversion reads no narrow input", QYNET_DTYPE_CONVERT, DTYPE_INT8, DTYPE_INT8,
       QYNET_NEURON, DTYPE_FP32},
      {"only neurons are restored", QYNET_ACTIVE, DTYPE_INT8, DTYPE_INT8, QYNET_COEFF, DTYPE_FP32},
  };
  int n = 0;
  for (const Case& c : cases) {
    tensor_param in = tp(QYNET_NEURON, c.in, {1, 4});
    // The output's type and kind are set before the gate runs, since they are what it compares and
    // may restore.
    tensor_param out = tp(c.out_kind, c.out_before, {1, 4});
    GraphNode* l = layer(c.type, {{"i" + std::to_string(n), in}}, {{"o" + std::to_string(n), out}});
    ++n;
    ASSERT_TRUE(probe->tensor_info_inference(l->id)) << c.what;
    EXPECT_EQ(l->outs[0]->get_data_type(), c.out_after) << c.what;
  }
}

TEST_F(LayerBaseTest, AssignAllDtypeOnlyForFloatTypesOnQY7104XAndCorvid2) {
  GraphNode* l = layer(QYNET_ACTIVE, {{"x", tp(QYNET_NEURON, DTYPE_INT8, {1, 4})}},
                       {{"y", tp(QYNET_NEURON, DTYPE_INT8, {1, 4})}});
  // An integer type is refused before anything is written, so the input is still INT8 afterwards.
  EXPECT_FALSE(probe->__assign_all_dtype(l, DTYPE_INT8));
  EXPECT_EQ(l->ins[0]->get_data_type(), DTYPE_INT8);
  EXPECT_TRUE(probe->__assign_all_dtype(l, DTYPE_FP16));
  EXPECT_EQ(l->ins[0]->get_data_type(), DTYPE_FP16);
  EXPECT_EQ(l->outs[0]->get_data_type(), DTYPE_FP16);
  // DTYPE_UNKNOWN clears the outputs and infers them again.
  probe->infer_dtype = DTYPE_BFP16;
  // Only the outputs are affected: the input stays FP16, as the last check of this test confirms.
  EXPECT_TRUE(probe->__assign_all_dtype(l, DTYPE_UNKNOWN));
  EXPECT_EQ(l->outs[0]->get_data_type(), DTYPE_BFP16);

  // Switches the chip under the same net and probe. Even FP32 is now refused, and the input keeps
  // the FP16 assigned before.
  new TPUInfo("QY7104");
  EXPECT_FALSE(probe->__assign_all_dtype(l, DTYPE_FP32));
  EXPECT_EQ(l->ins[0]->get_data_type(), DTYPE_FP16);
}

TEST_F(LayerBaseTest, NetInputAndOutputTests) {
  // The shared name y makes this layer the producer of the next layer's input, which is why y does
  // not count as a net input.
  layer(QYNET_ACTIVE, {{"x", neuron({1, 4})}, {"w", coeff({4})}}, {{"y", neuron({1, 4})}});
  layer(QYNET_OUTPUT, {{"y", neuron({1, 4})}}, {{"out", neuron({1, 4})}});
  // Looks the id up by name and dereferences the result at once, so the name must exist in the
  // graph.
  auto id = [&](const char* n) { return g->get_tensor_by_name(n)->id; };
  EXPECT_TRUE(probe->is_net_input(id("x")));
  EXPECT_FALSE(probe->is_net_input(id("w")));  // a coefficient is not a neuron
  EXPECT_FALSE(probe->is_net_input(id("y")));  // produced inside the net
  // Compared with the graph's own answer instead of a fixed value, so the two must agree whichever
  // it is.
  EXPECT_EQ(probe->is_net_output(id("out")), g->is_output_tensor(g->get_tensor_by_name("out")));
  EXPECT_FALSE(probe->is_net_output(id("x")));
}

TEST(LayerHelpers, TensorLocalSize) {
  const TPUInfo* chip = new TPUInfo("QY7104X");  // 64 lanes, 16 FP32 units per lane
  struct Case {
    int nchw[4];
    int type_len;
    STORE_MODE_T mode;
    bool align;
    int expect;
  };
  // The size is batch times channels per lane times plane times type length. For {3, 65, 5, 7} in
  // bytes with 4N, the batch of 3 rounds up to 4, 65 channels over 64 lanes take 2, and the plane
  // of 35 aligns to 64: 4 x 2 x 64 = 512. Without alignment it is 4 x 2 x 35 = 280, and with 1N
  // the batch stays 3, giving 3 x 2 x 64 = 384.
  const Case cases[] = {
      {{3, 64, 2, 2}, 1, STORE_MODE_4N, false, 4 * 1 * 4 * 1},  // 4 batch items counted
      {{3, 64, 2, 2}, 2, STORE_MODE_4N, false, 3 * 1 * 4 * 2},  // 4N is for bytes only
      {{3, 64, 2, 2}, 2, STORE_MODE_2N, false, 4 * 1 * 4 * 2},
      {{1, 65, 3, 3}, 4, STORE_MODE_1N, true, 1 * 2 * 16 * 4},  // one line holds 16 floats
      {{1, 64, 3, 3}, 1, STORE_MODE_1N, true, 1 * 1 * 64 * 1},  // or 64 bytes
      {{2, 128, 5, 7}, 4, STORE_MODE_1N, false, 2 * 2 * 35 * 4},
      {{3, 65, 5, 7}, 1, STORE_MODE_4N, true, 512},  // 4 x 2 x 64 x 1
      {{3, 65, 5, 7}, 1, STORE_MODE_4N, false, 280},
      {{3, 65, 5, 7}, 1, STORE_MODE_1N, true, 384},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get_tensor_local_size(*chip, c.nchw, c.type_len, c.mode, c.align), c.expect)
        << c.nchw[0] << "x" << c.nchw[1] << " len " << c.type_len;
  }
}

// ---- the time-step queries the layer and tensor classes read

TEST(TimeStepQueries, BuffersByKeyAndByLife) {
  NetTimeStep ts;
  // The number of steps has to be known for a life that wraps: step 6 is followed by step 0 only
  // because the table has seven entries.
  ts.get_timestep_table().resize(7);
  auto& lmem = ts.get_lmem_buffer();
  lmem[mem_buffer_key{5, 9, 0}] = mem_buffer_value{1, 256, 64};  // wraps: steps 5, 6, 0, 1
  lmem[mem_buffer_key{2, 9, 1}] = mem_buffer_value{2, 512, 32};  // layer 9's own buffer
  // Tensor 4 lives in steps 2 and 3, which the two lookups further down test just inside and just
  // past its end.
  lmem[mem_buffer_key{2, 4, 0}] = mem_buffer_value{3, 128, 16};
  // Step 2 gives -1 and not 512: the buffer at 512 has the same id 9 but is marked as a layer's
  // own, and this lookup sees only tensor buffers.
  const int expect[7] = {256, 256, -1, -1, -1, 256, 256};
  for (int step = 0; step < 7; ++step) {
    EXPECT_EQ(ts.get_mem_buffer_offset(9, step), expect[step]) << "step " << step;
  }
  EXPECT_EQ(ts.get_mem_buffer_locate(4, 3), std::make_pair(128, 16));
  EXPECT_EQ(ts.get_mem_buffer_locate(4, 4), std::make_pair(-1, -1));
  // The L2 buffers are a separate map. Tensor 4 lives there from step 0 to 6, so step 4 finds it
  // although the local memory lookup for the same step did not.
  ts.get_l2mem_buffer()[mem_buffer_key{0, 4, 0}] = mem_buffer_value{6, 1024, 8};
  EXPECT_EQ(ts.get_l2_buffer_locate(4, 4), std::make_pair(1024, 8));

  mem_buffer_key key{2, 9, 1};
  EXPECT_EQ(ts.get_mem_buffer_value(&key).local_mem_offset, 512);
  // This lookup needs the exact key and does not search by life. One step off there is no entry,
  // and the process ends instead of returning a default.
  key.start_ts = 3;
  EXPECT_EXIT(ts.get_mem_buffer_value(&key), ::testing::ExitedWithCode(255),
              "0(.|\n)*ASSERT info: No key in mem buffer");
}

TEST(TimeStepQueries, DoubleBuffersAndLocalConcatTargets) {
  new TPUInfo("QY7104X");
  NetGraph net;
  Graph* g = net.get_basic_graph();
  layer_param p(QYNET_CONCAT);
  GraphNode* concat = g->add_layer(
      p,
      Named{{"a", neuron({1, 3, 2, 2})}, {"b", neuron({1, 5, 2, 2})}, {"c", neuron({1, 2, 2, 2})}},
      Named{{"cat", neuron({1, 10, 2, 2})}});
  const int c = g->get_tensor_by_name("c")->id, cat = g->get_tensor_by_name("cat")->id;
  NetTimeStep ts;
  EXPECT_FALSE(ts.get_use_double_buffer_flag(c));
  // An entry in the map is what sets the flag; its value is the concat layer's id.
  ts.get_double_buffer_tensor_info()[c] = concat->id;
  EXPECT_TRUE(ts.get_use_double_buffer_flag(c));

  // Both start at -1 so that the 0 offset and the tensor id checked below must come from the call.
  int out = -1, offset = -1;
  ts.get_out_tensor_stwithconcat_info(c, out, offset, 1, &net);
  EXPECT_EQ(out, c);  // not a local-concat input: stored by itself
  EXPECT_EQ(offset, 0);
  // Registers tensor c as an input that is stored straight into the concat's output.
  ts.get_local_concat_tensor_info()[c] = concat->id;
  EXPECT_TRUE(ts.get_st_by_localconcatway_flag(c));
  // With 0 as the fourth argument the tensor is stored by itself even though it is registered;
  // only with 1 does the concat's output take its place.
  ts.get_out_tensor_stwithconcat_info(c, out, offset, 0, &net);
  EXPECT_EQ(out, c);
  ts.get_out_tensor_stwithconcat_info(c, out, offset, 1, &net);
  EXPECT_EQ(out, cat);
  // c is the third input, so it starts after the channels of a and b: 3 + 5 = 8.
  EXPECT_EQ(offset, 8);
  ts.clear();
  EXPECT_FALSE(ts.get_st_by_localconcatway_flag(c));
  EXPECT_TRUE(ts.get_use_double_buffer_flag(c));  // survives clear
}

// ---- backend calls, in child processes bound to the recording stub

class BackendLayer : public qycompiler_layer {
 public:
  bool global = false;
  bool if_set_to_global_layer(int) override { return global; }
  // The entry name depends on the layer id, odd or even, so two layers of one type can reach
  // different entries. This would reveal a lookup that is remembered by layer type instead of by
  // name.
  void global_layer_proc() override {
    char record[8] = {};
    call_global_func(layer_id % 2 ? "__cmd_id_divide" : "__cmd_id_merge", record, 8);
  }
  // The record is 4 bytes here and 8 in the global step.
  void local_layer_proc() override {
    char record[4] = {};
    call_local_func("__cmd_id_divide", record, 4);
  }
};

TEST(LayerBackendCalls, EntriesAreCalledByTheirNames) {
  // The body runs in a child process because it binds the process to the recording stub. The
  // pointer value 0x1000 is only a mark that the last check finds again as the third argument, and
  // the size is compared in its low 32 bits.
  QY_IN_CHILD(true, {
    new TPUInfo("QY7104");
    QYFunc::init(QY7104);
    NetGraph net;
    auto obj = std::make_shared<BackendLayer>();
    obj->setParam(&net);
    Graph* g = net.get_basic_graph();
    layer_param p(QYNET_ACTIVE);
    GraphNode* a = g->add_layer(p, Named{{"x", neuron({1, 4})}}, Named{{"y", neuron({1, 4})}});
    GraphNode* b = g->add_layer(p, Named{{"y", neuron({1, 4})}}, Named{{"z", neuron({1, 4})}});
    Context ctx;
    ctx.m_cmd_id_node = reinterpret_cast<cmd_id_node*>(0x1000);
    StubLog::reset();
    obj->global_layer_proc_with_param(&ctx, a->id);
    obj->global_layer_proc_with_param(&ctx, b->id);
    ASSERT_EQ(StubLog::count(), 2);
    // Two layers of one type reach the two entries their ids name.
    EXPECT_EQ(std::string(StubLog::at(0)->symbol),
              a->id % 2 ? "__cmd_id_divide" : "__cmd_id_merge");
    EXPECT_EQ(std::string(StubLog::at(1)->symbol),
              b->id % 2 ? "__cmd_id_divide" : "__cmd_id_merge");
    // (record, size, the net's command-id node)
    EXPECT_EQ(StubLog::at(1)->args[1].bits & 0xffffffffu, 8u);
    EXPECT_EQ(StubLog::at(1)->args[2].bits, 0x1000u);
  });
}

TEST(LayerBackendCalls, CycleCountUsesScratchNodes) {
  // The stub answers every call with 0x2000, so both nodes and both cycle counts have that value.
  // The result is 0x2000 and not 0x4000, so the two engines' counts are not added up. The sequence
  // matters: the nodes are reset before the entry runs, read after it and destroyed last, so
  // nothing is counted on the net's own nodes.
  QY_IN_CHILD(true, {
    new TPUInfo("QY7104");
    QYFunc::init(QY7104);
    NetGraph net;
    auto obj = std::make_shared<BackendLayer>();
    obj->setParam(&net);
    Graph* g = net.get_basic_graph();
    layer_param p(QYNET_ACTIVE);
    GraphNode* a = g->add_layer(p, Named{{"x", neuron({1, 4})}}, Named{{"y", neuron({1, 4})}});
    int ext[1] = {0};
    StubLog::reset();
    StubLog::set_result(0x2000);  // the stub's nodes and cycle counts
    EXPECT_EQ(obj->get_local_cycle_count(a->id, false, false, false, ext, ext, ext, ext, nullptr, 0,
                                         false, GROUP_NORMAL),
              0x2000);
    EXPECT_TRUE(obj->count_only);
    std::vector<std::string> seq;
    for (int i = 0; i < StubLog::count(); ++i) seq.push_back(StubLog::at(i)->symbol);
    const std::vector<std::string> expect = {
        "create_cmd_id_node",  "create_cmd_id_node", "reset_cmd_id",     "reset_cmd_id",
        "__cmd_id_divide",     "get_cmd_id_cycle",   "get_cmd_id_cycle", "destroy_cmd_id_node",
        "destroy_cmd_id_node", "qy_stas_reset"};
    EXPECT_EQ(seq, expect);
    // The local entry received the tensor-engine scratch node.
    EXPECT_EQ(StubLog::at(4)->args[2].bits, 0x2000u);
    EXPECT_EQ(obj->get_local_cycle_count(a->id, false, false, false, ext, ext, ext, ext, nullptr, 0,
                                         true, GROUP_NORMAL),
              0);

    // A global layer costs nothing and creates no node.
    obj->global = true;
    StubLog::reset();
    EXPECT_EQ(obj->get_local_cycle_count(a->id, false, false, false, ext, ext, ext, ext, nullptr, 0,
                                         false, GROUP_NORMAL),
              0);
    EXPECT_EQ(StubLog::count(), 0);
  });
}

TEST(LayerBackendCalls, MissingEntryIsFatal) {
  // The object has no net bound and passes a null record, so the failed lookup of the name has to
  // end the process before either is needed.
  QY_CHILD_DIES(true, 255, "global_func.*ASSERT info: cannot find 'no_such_entry' in backend", {
    new TPUInfo("QY7104");
    QYFunc::init(QY7104);
    auto obj = std::make_shared<BackendLayer>();
    obj->call_global_func("no_such_entry", nullptr, 0);
  });
  // The local path is checked separately, since its message names a different function.
  QY_CHILD_DIES(true, 255, "local_func.*ASSERT info: cannot find 'no_local' in backend", {
    new TPUInfo("QY7104");
    QYFunc::init(QY7104);
    auto obj = std::make_shared<BackendLayer>();
    obj->call_local_func("no_local", nullptr, 0);
  });
}

}  // namespace
}  // namespace qytest
