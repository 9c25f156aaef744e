// Plug-in TPU layers: test plug-in libraries (platform/tpu_layer_plugin)
// register operators; the TPU layer object forwards questions to their
// descriptors and calls their shape, global and local functions with tensor
// records that are checked byte by byte against records packed here from
// the plug-in interface's layout. Plug-ins stay loaded once opened, so every
// test runs in a child process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layers/qycompiler_tpulayer.h"
#include "optimizer/graph/graph_plugin.h"
#include "qycompiler_context.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"
#include "tpu_test_record.h"

namespace qytest {
namespace {

// Each variant sits in a directory of its own, so a test can point QYCOMPILER_PLUGIN_PATH at one
// of them and expect just that library's operators, as the first test does when it counts two map
// entries.
std::string plugin_dir(const std::string& variant) {
  return std::string(QY_BINARY_DIR) + "/platform-lib/tpu_plugins/" + variant;
}
// For "full" this gives <binary dir>/platform-lib/tpu_plugins/full/libtpu_plugin_full.so. The
// first test searches the log for this exact spelling after "Loading plugin: ", so a change to the
// separators here also changes what that test expects.
std::string plugin_path(const std::string& variant) {
  return plugin_dir(variant) + "/libtpu_plugin_" + variant + ".so";
}

// A tpu_tensor_t as bytes, packed field by field at the interface's offsets.
struct RecordBytes {
  // Bytes that a test does not set stay zero and are compared as well, so a stray value in padding
  // or in an unused array slot makes a record differ.
  std::vector<uint8_t> b = std::vector<uint8_t>(160, 0);
  // The width written is sizeof(T), which is why callers spell the type out: at<uint8_t>(152,
  // QYNET_NEURON) stores one byte, while the enum's own type could spill into the fields at 153
  // and 154. The offset is not checked, so offset + sizeof(T) must not exceed 160. The pointer
  // stored at 144, for example, ends where the byte at 152 begins.
  template <typename T>
  RecordBytes& at(size_t offset, T v) {
    memcpy(&b[offset], &v, sizeof(T));
    return *this;
  }
  // Writes consecutive 4-byte values and leaves the rest of the array zero: ints(16, {1, 3}) fills
  // bytes 16 to 23, and a two-axis shape thus also checks that the axes after it are zero.
  RecordBytes& ints(size_t offset, std::vector<int32_t> v) {
    for (size_t i = 0; i < v.size(); ++i) at<int32_t>(offset + 4 * i, v[i]);
    return *this;
  }
};

// The array reference fixes the length at compile time, so an event record that is not exactly 160
// bytes stops the build instead of being compared in part.
std::vector<uint8_t> bytes_of(const uint8_t (&r)[160]) { return std::vector<uint8_t>(r, r + 160); }

// The offsets at which two records differ, for readable failures.
std::string diff(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  std::string d;
  // Stops at the shorter vector, so a difference in length gives no entry here; the EXPECT_EQ on
  // the vectors themselves catches that. An entry reads offset, actual, expected: " @12:30!=60"
  // means byte 12 held 30 where 60 was wanted.
  for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
    if (got[i] != want[i]) {
      d += " @" + std::to_string(i) + ":" + std::to_string(got[i]) + "!=" + std::to_string(want[i]);
    }
  }
  return d;
}

// The setup shared by the tests: a net, the TPU layer object that receives the plug-ins'
// registrations, and one parameter block. The usual order is load, add_tpu, then a call on tpu
// with the node's id, and finally a look at the log of the library that was called.
struct TpuBench {
  TpuBench() {
    // The pointer is dropped, so what counts is the constructor's own effect, and the object lives
    // until the process ends. It comes first so that the chip is chosen before the net and the
    // layer object are made.
    new TPUInfo("QY7104X");
    net = std::make_unique<NetGraph>();
    // The object comes from the static lookup by layer type, not from the net, yet load() goes
    // through the net and the tests then read the registrations from here. The cast yields null if
    // the lookup returns another class; the first test asserts that it does not.
    tpu = std::dynamic_pointer_cast<qycompiler_tpulayer>(
        qycompiler_layer::get_qycompiler_layer(QYNET_TPU));
  }
  // RTLD_NOW resolves the library's functions at once, so an unresolved one shows up here with
  // dlerror's text and not in the middle of a test. The check is an EXPECT because a fatal gtest
  // assertion cannot be used in a function that returns a value. Callers keep the handle to reach
  // the library's own log.
  void* load(const std::string& variant) {
    void* h = dlopen(plugin_path(variant).c_str(), RTLD_NOW | RTLD_GLOBAL);
    EXPECT_NE(h, nullptr) << dlerror();
    net->load_tpu_layers(h);
    return h;
  }
  // Looks the symbol up through the handle, not globally, because several loaded libraries can
  // export the same name. The duplicates test depends on this to tell the events of "full" from
  // those of "dup".
  static tpu_test_log* log(void* handle) {
    return reinterpret_cast<tpu_test_events_fn>(dlsym(handle, "tpu_test_events"))();
  }
  GraphNode* add_tpu(int op_type, Named ins, Named outs) {
    layer_param p(QYNET_TPU);
    p.layer_param_u.cpu_param.op_type = op_type;
    // Stores the address of the bench's member, not a copy. The block must therefore outlive the
    // layer, all layers of one bench share it, and the tests can check that the plug-in is handed
    // this very pointer.
    p.layer_param_u.cpu_param.param = &param;
    p.layer_param_u.cpu_param.param_size = sizeof(param);
    return net->get_basic_graph()->add_layer(p, ins, outs);
  }
  int id(const char* n) { return net->get_tensor_id_by_name(n); }

  std::unique_ptr<NetGraph> net;
  std::shared_ptr<qycompiler_tpulayer> tpu;
  // All zeros is the ordinary run. Tests set shape_result or code_result to a negative value to
  // make a plug-in function fail, and out_dims to make it report that many axes.
  tpu_test_param param{0, 0, 0};
};

// Takes start and length pairs in the order n, d, h, w and needs all eight values, since the
// indexing is unchecked. {0, 1, 0, 3, 1, 2, 0, 5} keeps two rows starting at row 1. The parameter
// is a copy, so the caller's tensor keeps its own slice.
tensor_param sliced(tensor_param p, std::vector<int> s) {
  p.n_idx = s[0], p.n_slice = s[1], p.d_idx = s[2], p.d_slice = s[3];
  p.h_idx = s[4], p.h_slice = s[5], p.w_idx = s[6], p.w_slice = s[7];
  return p;
}

// The path variable has to be set before init_plugin reads it, and the log level has to be raised
// before the capture for the registration lines to appear. The map is checked empty first, so the
// two entries found later must come from the plug-in.
TEST(TpuLayerPlugin, LibrariesOnThePluginPathRegisterTheirOperators) {
  QY_IN_CHILD(false, {
    setenv("QYCOMPILER_PLUGIN_PATH", plugin_dir("full").c_str(), 1);
    TpuBench b;
    ASSERT_NE(b.tpu, nullptr);
    EXPECT_TRUE(b.tpu->_def_map.empty());
    PluginLibraries libs(b.net.get());
    qylog::set_v(3);
    ::testing::internal::CaptureStderr();
    libs.init_plugin();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Loading plugin: " + plugin_path("full")), std::string::npos) << log;
    EXPECT_NE(log.find("TPU layer op_type=7 is registered"), std::string::npos) << log;
    EXPECT_NE(log.find("TPU layer op_type=8 is registered"), std::string::npos) << log;
    ASSERT_EQ(b.tpu->_def_map.size(), 2u);
    EXPECT_EQ(b.tpu->_def_map.at(7)->op_type, 7);
    EXPECT_NE(b.tpu->set_id_node_fn, nullptr);
    EXPECT_NE(b.tpu->get_id_node_fn, nullptr);
  });
}

// The descriptor's slicing rules add a different amount each, 10 becoming 11, 12 and so on up to
// 19, so a question forwarded to the wrong rule gives a wrong number. The buffer size 0x100000001
// would come back as 1 if it were cut to 32 bits, and info starts with nonzero fields to show that
// the old contents are replaced.
TEST(TpuLayerPlugin, QuestionsGoToTheDescriptorOfTheLayersOperator) {
  QY_IN_CHILD(false, {
    TpuBench b;
    void* h = b.load("full");
    GraphNode* l = b.add_tpu(7, Named{{"x", neuron({1, 4, 8, 8})}, {"w", coeff({4})}},
                             Named{{"y", neuron({1, 4, 8, 8})}});
    GraphNode* bare = b.add_tpu(8, Named{{"y", neuron({1, 4, 8, 8})}},
                                Named{{"z", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}});
    qycompiler_tpulayer& t = *b.tpu;
    const int id = l->id;
    EXPECT_EQ(t.get_layer_name(id), "QYNET_TPU");
    EXPECT_FALSE(t.is_general_layer());
    EXPECT_FALSE(t.may_support_reorder(id));
    EXPECT_EQ(t.get_specific_op(id), "(TEST_COPY)");
    EXPECT_EQ(TpuBench::log(h)->last_descriptor_layer, l);  // pointed at the layer asked about
    EXPECT_EQ(t.get_specific_op(bare->id), "(TEST_BARE)");
    EXPECT_EQ(TpuBench::log(h)->last_descriptor_layer, bare);
    EXPECT_TRUE(t.has_local_layer(id));
    EXPECT_TRUE(t.has_global_layer(id));
    EXPECT_FALSE(t.has_local_layer(bare->id));
    EXPECT_FALSE(t.has_global_layer(bare->id));
    EXPECT_TRUE(t.must_dynamic_run(id));
    EXPECT_TRUE(t.output_shape_is_dynamic(id));
    EXPECT_TRUE(t.if_set_to_global_layer(id));
    EXPECT_TRUE(t.allow_data_split(id, 2));
    EXPECT_FALSE(t.allow_data_split(id, 3));
    EXPECT_TRUE(t.can_merge_mulshift(id));
    EXPECT_TRUE(t.get_layer_inplace(id, DTYPE_INT8));
    EXPECT_FALSE(t.get_layer_inplace(id, DTYPE_FP32));
    EXPECT_TRUE(t.can_merge_relu(id, 6.0f));
    EXPECT_FALSE(t.can_merge_relu(id, 0.5f));
    EXPECT_FALSE(t.get_h_w_dynamic(id));
    EXPECT_TRUE(t.is_reshape_layer(id));
    EXPECT_TRUE(t.is_share_mem_layer(id));
    EXPECT_TRUE(t.is_backslice_optimize_support_layer(id));
    EXPECT_TRUE(t.local_layer_input_l2mem(id, 1));
    EXPECT_FALSE(t.local_layer_input_l2mem(id, 0));
    // Slicing rules: each forwards its value to the descriptor's own rule.
    EXPECT_EQ(t.backward_hslice(id, 10, 99), 11);
    EXPECT_EQ(t.backward_wslice(id, 10, 99), 12);
    EXPECT_EQ(t.backward_hidx(id, 10), 13);
    EXPECT_EQ(t.backward_widx(id, 10), 14);
    EXPECT_EQ(t.backward_kh(id, 10), 15);
    EXPECT_EQ(t.backward_stride_h(id, 10), 16);
    EXPECT_EQ(t.backward_up_pad_h(id, 10), 17);
    EXPECT_EQ(t.backward_down_pad_h(id, 10), 18);
    EXPECT_EQ(t.forward_height(id, 10), 19);
    EXPECT_EQ(t.backward_dslice(id, 10, 99), 10);           // not forwarded
    EXPECT_EQ(t.get_local_buffer_size(id, nullptr), 1002);  // two inputs
    qycompiler_layer::intermedia_buf_info_st info{1, 2, true};
    t.get_global_buffer_size(id, info);
    EXPECT_EQ(info.size, 0x100000001ull);
    EXPECT_EQ(info.size2, 0u);
    EXPECT_FALSE(info.use_arm_reserved);
    // Memory questions are the compiler's own.
    EXPECT_TRUE(t.need_alloc_global_memory(b.id("x")));
    EXPECT_TRUE(t.need_alloc_global_memory(b.id("w")));
    EXPECT_FALSE(t.need_alloc_global_memory(b.id("z")));
    EXPECT_FALSE(t.need_alloc_global_memory(9999));
  });
}

// The static and dynamic values differ on purpose: 60 elements against 30, and axis 2 of size 4
// against 2. The record must show 60 and {1, 3, 4, 5}; the 2 at offset 80 is the slice length, not
// the dynamic size. The output starts as FP32 without a shape, so FP16 and four axes afterwards
// can only be the result of inference.
TEST(TpuLayerPlugin, ShapeInferenceGetsStaticRecordsAndSetsTheOutputs) {
  QY_IN_CHILD(false, {
    TpuBench b;
    void* h = b.load("full");
    tensor_param x = sliced(tp(QYNET_NEURON, DTYPE_FP16, {1, 3, 4, 5}), {0, 1, 0, 3, 1, 2, 0, 5});
    x.global_mem.address = 0x100000100ull;
    x.global_store_mode = STORE_MODE_2N;
    x.reshape_elem_num = 60;
    x.elem_num_dyn = 30;
    x.shape_dyn[2] = 2;  // a dynamic shape that shape inference must not see
    tensor_param s = tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2});
    s.host_mem.assign_vector(std::vector<int32_t>{8, 9});
    tensor_param y;
    y.dims = -1;  // not inferred yet
    y.tensor_type = QYNET_NEURON;
    y.data_type = DTYPE_FP32;
    GraphNode* l = b.add_tpu(7, Named{{"x", x}, {"s", s}}, Named{{"y", y}});
    ASSERT_TRUE(b.tpu->tensor_inference(l->id));

    const tpu_test_log* log = TpuBench::log(h);
    ASSERT_EQ(log->count, 1);
    const tpu_test_event& e = log->events[0];
    EXPECT_EQ(e.kind, TPU_EV_SHAPE);
    EXPECT_EQ(e.param, &b.param);
    EXPECT_EQ(e.param_size, static_cast<int>(sizeof(tpu_test_param)));
    EXPECT_EQ(e.input_num, 2);
    EXPECT_EQ(e.output_num, 1);
    RecordBytes rx;
    rx.at<uint64_t>(0, 0x100000100ull).at<uint32_t>(8, 4).at<int32_t>(12, 60);
    rx.ints(16, {1, 3, 4, 5}).ints(80, {1, 3, 2, 5}).ints(112, {0, 0, 1, 0});
    rx.at<uint8_t>(152, QYNET_NEURON).at<uint8_t>(153, DTYPE_FP16).at<uint8_t>(154, STORE_MODE_2N);
    EXPECT_EQ(bytes_of(e.inputs[0]), rx.b) << diff(bytes_of(e.inputs[0]), rx.b);
    // The shape tensor hands its host data; its slice is empty.
    RecordBytes rs;
    rs.at<uint32_t>(8, 1).ints(16, {2});
    rs.at<void*>(144, b.net->get_tensor_by_id(b.id("s"))->param.host_mem.data());
    rs.at<uint8_t>(152, QYNET_NEURON_SHAPE).at<uint8_t>(153, DTYPE_INT32);
    EXPECT_EQ(bytes_of(e.inputs[1]), rs.b) << diff(bytes_of(e.inputs[1]), rs.b);
    // An output that is not valid yet carries only its kind and type.
    RecordBytes ry;
    ry.at<uint8_t>(152, QYNET_NEURON).at<uint8_t>(153, DTYPE_FP32);
    EXPECT_EQ(bytes_of(e.outputs[0]), ry.b) << diff(bytes_of(e.outputs[0]), ry.b);

    const GraphEdge* out = l->outs[0];
    EXPECT_TRUE(out->is(QYNET_NEURON));
    EXPECT_TRUE(out->is(DTYPE_FP16));
    ASSERT_EQ(out->get_shape_size(), 4);
    EXPECT_EQ(std::vector<int>(out->param.shape, out->param.shape + 4),
              (std::vector<int>{1, 3, 4, 5}));
  });
}

// The converted edges take the place of the old ones: the layer still has two inputs, but each now
// has a source layer that does the conversion. Inputs have to be read from l->ins again after
// inference, since the edges given to add_tpu are no longer the ones the layer consumes.
TEST(TpuLayerPlugin, InputsOfAnotherKindGetConversionLayers) {
  QY_IN_CHILD(false, {
    TpuBench b;
    b.load("full");
    // Input 0 must be a neuron (given a shape tensor), input 1 a shape
    // tensor (given a device neuron).
    tensor_param s = tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2});
    s.host_mem.assign_vector(std::vector<int32_t>{2, 3});
    GraphNode* l = b.add_tpu(7, Named{{"a", s}, {"n", tp(QYNET_NEURON, DTYPE_INT32, {2})}},
                             Named{{"y", neuron({2})}});
    b.tpu->tensor_inference(l->id);
    ASSERT_EQ(l->ins.size(), 2u);
    ASSERT_NE(l->ins[0]->get_src_layer(), nullptr);
    EXPECT_TRUE(l->ins[0]->get_src_layer()->is(QYNET_HOST2DEVICE));
    ASSERT_NE(l->ins[1]->get_src_layer(), nullptr);
    EXPECT_TRUE(l->ins[1]->get_src_layer()->is(QYNET_DEVICE2HOST));
  });
}

// A missing shape function and a negative result are both reported and returned as false, so the
// caller goes on. Too many axes ends the process instead, because copying nine sizes would run
// past a shape that holds seven.
TEST(TpuLayerPlugin, ShapeInferenceFailuresReturnFalse) {
  QY_IN_CHILD(false, {
    TpuBench b;
    b.load("full");
    qylog::set_v(2);
    GraphNode* bare = b.add_tpu(8, Named{{"x", neuron({2})}}, Named{{"y", neuron({2})}});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(b.tpu->tensor_inference(bare->id));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "no shape infer func found: layer_id=" + std::to_string(bare->id) + " op_type=8"),
              std::string::npos);
    b.param.shape_result = -5;
    GraphNode* l = b.add_tpu(7, Named{{"x2", neuron({2})}}, Named{{"y2", neuron({2})}});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(b.tpu->tensor_inference(l->id));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "call shape infer func failed: layer_id=" + std::to_string(l->id) +
                  " op_type=7 result=-5"),
              std::string::npos);
  });
  // More dimensions than a shape holds are refused, not copied.
  QY_CHILD_DIES(false, 255, "tensor y, written by layer [0-9]+ .* has 9 axes; the compiler holds at most 7", {
    TpuBench b;
    b.load("full");
    b.param.out_dims = 9;
    GraphNode* l = b.add_tpu(7, Named{{"x", neuron({2})}}, Named{{"y", neuron({2})}});
    b.tpu->tensor_inference(l->id);
  });
}

// Here the dynamic values must win: the record holds shape {1, 3} and 3 elements, although the
// static shape is {2, 3}. The second length at offset 80 is 3, the size of axis 1, even though
// d_slice is 1. Each run logs set, code, get, so the second layer's code call is event 4.
TEST(TpuLayerPlugin, GlobalCodeGetsDynamicRecordsTheBufferAndTheNetsNode) {
  QY_IN_CHILD(false, {
    TpuBench b;
    void* h = b.load("full");
    tensor_param x = sliced(tp(QYNET_NEURON, DTYPE_INT8, {2, 3}), {0, 2, 0, 1, 0, 3, 0, 1});
    x.shape_dyn[0] = 1;
    x.elem_num_dyn = 3;
    x.global_mem.address = 0x100000200ull;
    GraphNode* l = b.add_tpu(7, Named{{"x", x}}, Named{{"y", neuron({2, 3})}});
    l->param.global_buffer_addr = 0x100004000ull;
    l->param.global_buffer_size = 512;
    Context ctx;
    ctx.m_cmd_id_node = reinterpret_cast<cmd_id_node*>(0x5000);
    b.tpu->global_layer_proc_with_param(&ctx, l->id);
    const tpu_test_log* log = TpuBench::log(h);
    ASSERT_EQ(log->count, 3);
    EXPECT_EQ(log->events[0].kind, TPU_EV_SET_NODE);
    EXPECT_EQ(log->events[0].node, reinterpret_cast<void*>(0x5000));
    const tpu_test_event& e = log->events[1];
    EXPECT_EQ(e.kind, TPU_EV_GLOBAL);
    EXPECT_EQ(log->events[2].kind, TPU_EV_GET_NODE);
    EXPECT_EQ(log->events[2].node, reinterpret_cast<void*>(0x5000));
    EXPECT_EQ(e.buffer_addr, 0x100004000ull);
    EXPECT_EQ(e.buffer_size, 512u);
    EXPECT_EQ(e.param, &b.param);
    RecordBytes rx;
    rx.at<uint64_t>(0, 0x100000200ull).at<uint32_t>(8, 2).at<int32_t>(12, 3);
    rx.ints(16, {1, 3}).ints(80, {2, 3, 3, 1}).ints(112, {0, 0, 0, 0});
    rx.at<uint8_t>(152, QYNET_NEURON).at<uint8_t>(153, DTYPE_INT8);
    EXPECT_EQ(bytes_of(e.inputs[0]), rx.b) << diff(bytes_of(e.inputs[0]), rx.b);

    // A layer without a global buffer passes the all-ones address.
    GraphNode* l2 = b.add_tpu(7, Named{{"y", neuron({2, 3})}}, Named{{"z", neuron({2, 3})}});
    b.tpu->global_layer_proc_with_param(&ctx, l2->id);
    EXPECT_EQ(TpuBench::log(h)->events[4].buffer_addr, ~0ull);
    EXPECT_EQ(TpuBench::log(h)->events[4].buffer_size, 0u);
  });
}

// Keys are {time step, id, kind}, where kind 0 is a tensor and 1 the layer's own buffer; values
// hold the offset and then the size in their last two fields. The weight is found only in the L2
// table, under step 0. Three events per run make 4 and 7 the code calls of the second and third
// run, and the last call takes no arguments, so it relies on those of the run before it.
TEST(TpuLayerPlugin, LocalCodeGetsLocalOffsetsAndTheLayersBuffer) {
  QY_IN_CHILD(false, {
    TpuBench b;
    void* h = b.load("full");
    GraphNode* l = b.add_tpu(7, Named{{"x", neuron({1, 4, 6, 6})}, {"w", coeff({4})}},
                             Named{{"y", neuron({1, 4, 6, 6})}});
    const int x = b.id("x"), w = b.id("w"), y = b.id("y");
    NetTimeStep ts;
    ts.get_timestep_table().resize(4);
    ts.get_lmem_buffer()[mem_buffer_key{2, x, 0}] = mem_buffer_value{2, 0x100, 64};
    ts.get_lmem_buffer()[mem_buffer_key{2, y, 0}] = mem_buffer_value{3, 0x180, 64};
    ts.get_l2mem_buffer()[mem_buffer_key{0, w, 0}] = mem_buffer_value{3, 0x7000, 16};
    ts.get_lmem_buffer()[mem_buffer_key{2, l->id, 1}] = mem_buffer_value{2, 0x300, 128};
    l->param.imm_buffer_flag = 1;
    int bdc = 0, gdma = 0;
    b.tpu->local_layer_proc_with_param(&bdc, &gdma, l->id, &ts, 2, false, false, false, nullptr,
                                       nullptr, nullptr, nullptr, GROUP_NORMAL);
    const tpu_test_log* log = TpuBench::log(h);
    ASSERT_EQ(log->count, 3);
    EXPECT_EQ(log->events[0].node, &bdc);
    const tpu_test_event& e = log->events[1];
    EXPECT_EQ(e.kind, TPU_EV_LOCAL);
    EXPECT_EQ(e.buffer_addr, 0x300u);
    EXPECT_EQ(e.buffer_size, 128u);
    EXPECT_EQ(e.input_num, 2);
    uint64_t addr;
    memcpy(&addr, e.inputs[0], 8);
    EXPECT_EQ(addr, 0x100u);
    memcpy(&addr, e.inputs[1], 8);
    EXPECT_EQ(addr, 0x7000u);  // input 1 is read from L2 memory
    memcpy(&addr, e.outputs[0], 8);
    EXPECT_EQ(addr, 0x180u);

    // Without the buffer flag, and while counting cycles, no buffer: offset
    // 2^32 - 1, size 0.
    l->param.imm_buffer_flag = 0;
    b.tpu->local_layer_proc_with_param(&bdc, &gdma, l->id, &ts, 2, false, false, false, nullptr,
                                       nullptr, nullptr, nullptr, GROUP_NORMAL);
    EXPECT_EQ(log->events[4].buffer_addr, 0xFFFFFFFFull);
    EXPECT_EQ(log->events[4].buffer_size, 0u);
    l->param.imm_buffer_flag = 1;
    b.tpu->count_only = true;
    b.tpu->local_layer_proc();
    EXPECT_EQ(log->events[7].buffer_addr, 0xFFFFFFFFull);
  });
}

TEST(TpuLayerPlugin, CodeFunctionFailuresEndTheProcess) {
  struct Case {
    const char* what;
    int op;
    bool local;
    int code_result;
    const char* message;
  };
  const Case cases[] = {
      {"global failure", 7, false, -3, "call global func failed: layer_id=0 op_type=7 result=-3"},
      {"local failure", 7, true, -4, "call local func failed: layer_id=0 op_type=7 result=-4"},
      // An operator without the code function would silently be missing.
      {"no global function", 8, false, 0, "no global func found: layer_id=0 op_type=8 layer=bare"},
      {"no local function", 8, true, 0, "no local func found: layer_id=0 op_type=8 layer=bare"},
  };
  // Each case needs its own child because success means that the process ends with status 255.
  // Clearing the net makes the new layer's id 0, as the messages spell it. The exit(0) is reached
  // only if code generation returns, and then the status check fails.
  for (const Case& c : cases) {
    QY_CHILD_DIES(false, 255, c.message, {
      TpuBench b;
      b.load("full");
      b.net->clear();  // layer ids from 0
      b.param.code_result = c.code_result;
      GraphNode* l = b.add_tpu(c.op, Named{{"x", neuron({2})}}, Named{{"y", neuron({2})}});
      l->name = "bare";
      NetTimeStep ts;
      Context ctx;
      if (c.local) {
        // The time-step table is empty and no local memory is recorded, yet the call must still
        // get as far as the plug-in, whose -4 appears in the expected message.
        b.tpu->local_layer_proc_with_param(nullptr, nullptr, l->id, &ts, 0, false, false, false,
                                           nullptr, nullptr, nullptr, nullptr, GROUP_NORMAL);
      } else {
        b.tpu->global_layer_proc_with_param(&ctx, l->id);
      }
      exit(0);
    });
  }
}

// The refusal happens while loading, before any layer exists; exit(0) is reached only if load
// returns. The variant without operators shows that the check does not depend on something having
// been registered.
TEST(TpuLayerPlugin, LibrariesWithoutIdNodeFunctionsAreRefused) {
  struct Case {
    const char* variant;
    const char* message;
  };
  const Case cases[] = {
      {"no_set", "cannot find qy_set_id_node function!"},
      {"no_get", "cannot find qy_get_id_node function!"},
      {"empty_no_get", "cannot find qy_get_id_node function!"},  // even with no operator
  };
  for (const Case& c : cases) {
    QY_CHILD_DIES(false, 255, c.message, {
      TpuBench b;
      b.load(c.variant);
      exit(0);
    });
  }
}

// Load order decides the outcome. "full" supplies operator 7, while "dup" adds 9 and takes over
// both id-node functions, which stay a pair from one library. The three events of a run are
// therefore split, one in the first log and two in the second, where a single library would hold
// all three.
TEST(TpuLayerPlugin, DuplicatesKeepTheFirstDefinitionAndTheLastIdNodeFunctions) {
  QY_IN_CHILD(false, {
    TpuBench b;
    void* full = b.load("full");
    qylog::set_v(2);
    ::testing::internal::CaptureStderr();
    void* dup = b.load("dup");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "duplicated op_type=7 the new one will be ignored"),
              std::string::npos);
    EXPECT_EQ(b.tpu->_def_map.size(), 3u);  // 7, 8 and 9
    GraphNode* l = b.add_tpu(7, Named{{"x", neuron({2})}}, Named{{"y", neuron({2})}});
    EXPECT_EQ(b.tpu->get_specific_op(l->id), "(TEST_COPY)");
    Context ctx;
    b.tpu->global_layer_proc_with_param(&ctx, l->id);
    // The code is the first library's, the id-node hand-over the second's.
    ASSERT_EQ(TpuBench::log(full)->count, 1);
    EXPECT_EQ(TpuBench::log(full)->events[0].kind, TPU_EV_GLOBAL);
    ASSERT_EQ(TpuBench::log(dup)->count, 2);
    EXPECT_EQ(TpuBench::log(dup)->events[0].kind, TPU_EV_SET_NODE);
    EXPECT_EQ(TpuBench::log(dup)->events[1].kind, TPU_EV_GET_NODE);
  });
}

// Operator 9 comes from "dup", so that library is loaded as well. The last part differs from the
// refused variants above: with no registration function the load returns normally, leaving the map
// empty and the id-node pointer null.
TEST(TpuLayerPlugin, UnknownOperatorsAndKindsAreFatal) {
  QY_CHILD_DIES(
      false, 255,
      "_def_map\\.count\\(op_type\\)\n(.|\n)*"
      "ASSERT info: TPU layer op_type=99 is not registered, layer_id=0",
      {
        TpuBench b;
        b.load("full");
        b.net->clear();
        GraphNode* l = b.add_tpu(99, Named{{"x", neuron({2})}}, Named{{"y", neuron({2})}});
        b.tpu->if_set_to_global_layer(l->id);
      });
  // Operator 9 asks for a flow tensor as input 0.
  QY_CHILD_DIES(false, 255, "input_type=10 is not supported!(.|\n)*\\] 0\n(.|\n)*ASSERT info: none",
                {
                  TpuBench b;
                  b.load("full");
                  b.load("dup");
                  GraphNode* l = b.add_tpu(9, Named{{"x", neuron({2})}}, Named{{"y", neuron({2})}});
                  b.tpu->tensor_inference(l->id);
                });
  // A library without "register_tpu_layers" registers nothing and may lack the rest.
  QY_IN_CHILD(false, {
    TpuBench b;
    void* h = dlopen(
        (std::string(QY_BINARY_DIR) + "/platform-lib/dynamic_kernels/libdynamic_kernel_recorder.so")
            .c_str(),
        RTLD_NOW);
    ASSERT_NE(h, nullptr);
    b.net->load_tpu_layers(h);
    EXPECT_TRUE(b.tpu->_def_map.empty());
    EXPECT_EQ(b.tpu->set_id_node_fn, nullptr);
  });
}

}  // namespace
}  // namespace qytest
