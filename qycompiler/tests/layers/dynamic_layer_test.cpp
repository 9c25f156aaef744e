// The dynamic layer: its dynamic-run IR records against byte fixtures packed
// by hand from the record layout, measuring against writing, and the calls
// of the backend's dynamic kernels with tensor and slice descriptors (the
// kernels are a recording stand-in library, in child processes).
#include "layers/dynamic_layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layers/active/qycompiler_activelayer.h"
#include "qycompiler_context.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "tpu_test_record.h"

namespace qytest {
namespace {

// A QY7104X-style class: a generic layer class and the dynamic layer over
// one shared qycompiler_layer.
class DynActive : public qycompiler_activelayer, public dynamic_layer {
 public:
  std::vector<uint8_t> global_block{0xA1, 0xA2, 0xA3};
  std::vector<uint8_t> local_block{0xB1, 0xB2};
  bool local_writer = true;
  int version = 0;

  int get_fw_layer_type() const override { return 42; }
  void qytpu_forward_local() override {}
  int global_ir_version() override { return version; }
  int local_ir_version() override { return version; }
  int write_global_ir_param(void* buffer) override { return write(buffer, global_block); }
  int write_local_ir_param(void* buffer) override {
    if (!local_writer) return dynamic_layer::write_local_ir_param(buffer);
    return write(buffer, local_block);
  }

 private:
  static int write(void* buffer, const std::vector<uint8_t>& block) {
    if (buffer != nullptr) memcpy(buffer, block.data(), block.size());
    return static_cast<int>(block.size());
  }
};

tensor_param with_addr(tensor_param p, uint64_t addr) {
  p.global_mem.address = addr;
  return p;
}

// One layer: inputs x (net-input neuron F32 2x3), w (coefficient I8 4, at
// 0x100000040), s (shape I32 3, host values); outputs y (neuron F16 2x3,
// at 0x100001000, net output) and s2 (shape I32 1). Ids 0..4 in that order.
class DynamicLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    new TPUInfo("QY7104X");
    net = std::make_unique<NetGraph>();
    net->clear();  // ids from 0
    tensor_param s = tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {3});
    s.host_mem.assign_vector(std::vector<int32_t>{5, 6, 7});
    layer_param p(QYNET_ACTIVE);
    layer = net->get_basic_graph()->add_layer(
        p,
        Named{{"x", tp(QYNET_NEURON, DTYPE_FP32, {2, 3})},
              {"w", with_addr(tp(QYNET_COEFF, DTYPE_INT8, {4}), 0x100000040ull)},
              {"s", s}},
        Named{{"y", with_addr(tp(QYNET_NEURON, DTYPE_FP16, {2, 3}), 0x100001000ull)},
              {"s2", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {1})}});
    dyn = std::make_shared<DynActive>();
    dyn->setParam(net.get());
    // Local buffers at time step 1: x 0x200, w 0x400, y 0x600; s and s2 none.
    auto& lmem = ts.get_lmem_buffer();
    lmem[mem_buffer_key{0, 0, 0}] = mem_buffer_value{2, 0x200, 64};
    lmem[mem_buffer_key{1, 1, 0}] = mem_buffer_value{1, 0x400, 64};
    lmem[mem_buffer_key{1, 3, 0}] = mem_buffer_value{3, 0x600, 64};
    ts.get_timestep_table().resize(4);
  }
  int id(const char* name) { return net->get_tensor_id_by_name(name); }

  std::unique_ptr<NetGraph> net;
  GraphNode* layer = nullptr;
  std::shared_ptr<DynActive> dyn;
  NetTimeStep ts;
};

TEST_F(DynamicLayerTest, FixtureIds) {
  // The byte fixtures below spell these ids out.
  EXPECT_EQ(id("x"), 0);
  EXPECT_EQ(id("w"), 1);
  EXPECT_EQ(id("s"), 2);
  EXPECT_EQ(id("y"), 3);
  EXPECT_EQ(id("s2"), 4);
}

TEST_F(DynamicLayerTest, GlobalRecordIsByteExact) {
  const std::vector<uint8_t> expect = {
      0xFF, 0xFF, 0x00, 0x0F,  // marker 0x0F00FFFF, version 0
      101, 0, 0, 0,            // body length
      3, 0, 0, 0,              // inputs
      // x: neuron, id 0, F32, 2 dims {2, 3}, net input
      0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0, 0, 3, 0, 0, 0, 1,
      // w: coefficient, id 1, I8, 1 dim {4}, address
      1, 1, 0, 0, 0, 2, 0, 0, 0, 1, 4, 0, 0, 0, 0x40, 0, 0, 0, 1, 0, 0, 0,
      // s: shape, id 2, I32, 1 dim {3}, nothing more
      2, 2, 0, 0, 0, 6, 0, 0, 0, 1, 3, 0, 0, 0, 2, 0, 0, 0,  // outputs
      // y: neuron, id 3, F16, address, net output
      0, 3, 0, 0, 0, 1, 0, 0, 0, 0x00, 0x10, 0, 0, 1, 0, 0, 0, 1,
      // s2: shape, id 4, I32, address 0, no net-output byte
      2, 4, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA1, 0xA2, 0xA3,  // parameter block
  };
  ASSERT_EQ(expect.size(), 109u);
  const int measured = dyn->get_global_ir_length(layer->id, &ts);
  std::vector<uint8_t> buf(measured + 16, 0xEE);
  const int written = dyn->write_global_ir(layer->id, &ts, buf.data());
  EXPECT_EQ(measured, 109);
  EXPECT_EQ(written, measured);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + written), expect);
  EXPECT_EQ(buf[written], 0xEE);  // nothing written past the record
}

TEST_F(DynamicLayerTest, LocalRecordIsByteExact) {
  const std::vector<uint8_t> expect = {
      0xFF, 0xFF, 0x00, 0x0F,  // marker
      83, 0, 0, 0,             // body length
      3, 0, 0, 0,              // inputs
      // x: neuron, id 0, offset 0x200 (no type, no shape)
      0, 0, 0, 0, 0, 0x00, 0x02, 0, 0,
      // w: coefficient, id 1, offset 0x400, I8, 1 dim {4}
      1, 1, 0, 0, 0, 0x00, 0x04, 0, 0, 2, 0, 0, 0, 1, 4, 0, 0, 0,
      // s: shape, id 2, no buffer (-1), I32, 1 dim {3}
      2, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 6, 0, 0, 0, 1, 3, 0, 0, 0, 2, 0, 0, 0,  // outputs
      // y: neuron, id 3, offset 0x600, F16, 2 consumers
      0, 3, 0, 0, 0, 0x00, 0x06, 0, 0, 1, 0, 0, 0, 2,
      // s2: no buffer of its own: the holder of the first output (y itself), 255 consumers
      2, 4, 0, 0, 0, 0x00, 0x06, 0, 0, 6, 0, 0, 0, 255, 0xB1, 0xB2,  // parameter block
  };
  ASSERT_EQ(expect.size(), 91u);
  const dynamic_layer::consumer_map consumers = {{3, 2}, {4, 255}};
  const int measured = dyn->get_local_ir_length(layer->id, &ts, 1);
  std::vector<uint8_t> buf(measured + 16, 0xEE);
  const int written = dyn->write_local_ir(layer->id, &ts, 1, buf.data(), consumers);
  EXPECT_EQ(measured, 91);
  EXPECT_EQ(written, measured);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + written), expect);
  EXPECT_EQ(buf[written], 0xEE);
  EXPECT_EQ(dyn->ts_idx, 1);  // the binding stays
  EXPECT_EQ(dyn->get_fw_layer_type(), 42);
}

TEST_F(DynamicLayerTest, MeasuredLengthEqualsWrittenForEveryRecordKind) {
  struct Case {
    const char* what;
    Named ins, outs;
    size_t global_block, local_block;
    int version;
  };
  const Case cases[] = {
      {"no inputs", {}, {{"o1", neuron({1, 2, 3, 4})}}, 0, 0, 0},
      {"8-dim coefficient and wide blocks",
       {{"c1", tp(QYNET_COEFF_FC, DTYPE_FP32, {1, 2, 1, 2, 1, 2, 1})}},
       {{"o2", neuron({2})}, {"o3", neuron({2})}},
       37,
       5,
       1 << 28},
      {"every kind in",
       {{"a", tp(QYNET_NEURON_3IC, DTYPE_INT8, {1, 3})},
        {"b", tp(QYNET_COEFF_NEURON, DTYPE_INT16, {3})},
        {"c", tp(QYNET_COEFF_WINOGRAD, DTYPE_FP32, {2, 2})},
        {"d", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}},
       {{"o4", neuron({1, 3})}},
       1,
       0,
       0},
  };
  for (const Case& c : cases) {
    layer_param p(QYNET_ACTIVE);
    GraphNode* l = net->get_basic_graph()->add_layer(p, c.ins, c.outs);
    dyn->global_block.assign(c.global_block, 0x5A);
    dyn->local_block.assign(c.local_block, 0x6B);
    dyn->version = c.version;
    dynamic_layer::consumer_map consumers;
    for (GraphEdge* o : l->outs) consumers[o->id] = 1;

    const int g_len = dyn->get_global_ir_length(l->id, &ts);
    std::vector<uint8_t> g(g_len + 8, 0xEE);
    EXPECT_EQ(dyn->write_global_ir(l->id, &ts, g.data()), g_len) << c.what;
    EXPECT_EQ(g[g_len], 0xEE) << c.what;
    const int l_len = dyn->get_local_ir_length(l->id, &ts, 2);
    std::vector<uint8_t> lo(l_len + 8, 0xEE);
    EXPECT_EQ(dyn->write_local_ir(l->id, &ts, 2, lo.data(), consumers), l_len) << c.what;
    EXPECT_EQ(lo[l_len], 0xEE) << c.what;
    for (const std::vector<uint8_t>* rec : {&g, &lo}) {
      uint32_t marker, length;
      memcpy(&marker, rec->data(), 4);
      memcpy(&length, rec->data() + 4, 4);
      EXPECT_EQ(marker & 0x0FFFFFFFu, 0x0F00FFFFu) << c.what;
      EXPECT_EQ(marker >> 28, static_cast<uint32_t>(c.version) >> 28) << c.what;
      EXPECT_EQ(length + 8, static_cast<uint32_t>(rec == &g ? g_len : l_len)) << c.what;
    }
    int32_t in_count;
    memcpy(&in_count, g.data() + 8, 4);
    EXPECT_EQ(in_count, static_cast<int32_t>(c.ins.size())) << c.what;
  }
}

TEST_F(DynamicLayerTest, LocalOutputInsideALocalConcatTakesTheHoldersBuffer) {
  // y is written straight into concat output "cat" (channel offset 4 is
  // not added): y and s2 have no buffer of their own.
  layer_param cp(QYNET_CONCAT);
  GraphNode* concat = net->get_basic_graph()->add_layer(
      cp, Named{{"z", neuron({1, 4, 2, 3})}, {"y", neuron({1, 4, 2, 3})}},
      Named{{"cat", neuron({1, 8, 2, 3})}});
  ts.get_lmem_buffer().erase(mem_buffer_key{1, 3, 0});
  ts.get_lmem_buffer()[mem_buffer_key{0, id("cat"), 0}] = mem_buffer_value{3, 0x900, 256};
  ts.get_local_concat_tensor_info()[id("y")] = concat->id;
  dyn->local_layer_setParam(nullptr, nullptr, layer->id, &ts, 1, false, false, false, nullptr,
                            nullptr, nullptr, nullptr, GROUP_NORMAL);
  const std::vector<dynamic_local_tensor_spec> outs = dyn->get_output_local_tensor_specs();
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0].local_offset, 0x900);
  EXPECT_EQ(outs[1].local_offset, 0x900);  // always the first output's holder
}

TEST(DynamicLayerFreeFunctions, IrKindsAndDescriptorConversions) {
  const uint8_t expect[14] = {0, 1, 1, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
  for (int t = QYNET_NEURON; t <= QYNET_COEFF_ALIGN; ++t) {
    EXPECT_EQ(to_dynamic_tensor_type(static_cast<TENSOR_TYPE_T>(t)), expect[t]) << t;
  }
  dynamic_local_tensor_spec l;
  l.local_offset = -1;
  l.dtype = DTYPE_FP16;
  l.dims = 2;
  l.shape[0] = 3;
  l.shape[1] = 5;
  l.shape[2] = 99;  // beyond dims: not copied
  l.elem_num = 15;
  local_tensor_spec s = local_to_spec(l);
  EXPECT_EQ(s.addr, 0xFFFFFFFFull);  // zero-extended from 32 bits
  EXPECT_EQ(s.dims, 2);
  EXPECT_EQ(s.shape[1], 5);
  EXPECT_EQ(s.shape[2], 0);
  EXPECT_EQ(s.elem_num, 0);  // not filled
  dynamic_global_tensor_spec g;
  g.addr = 0x123456789ull;
  g.dims = 1;
  g.shape[0] = 7;
  s = global_to_spec(g);
  EXPECT_EQ(s.addr, 0x123456789ull);
  EXPECT_EQ(s.shape[0], 7);
}

TEST_F(DynamicLayerTest, FatalRecordPaths) {
  EXPECT_EXIT(dyn->write_local_ir(layer->id, &ts, 1, std::vector<uint8_t>(256).data(), {{3, 1}}),
              ::testing::ExitedWithCode(255),
              "cannot_find_out_tensor_in_consume_map(.|\n)*ASSERT info: none\\.");
  // One byte holds the count: more than 255 is refused, not wrapped.
  EXPECT_EXIT(
      dyn->write_local_ir(layer->id, &ts, 1, std::vector<uint8_t>(256).data(), {{3, 256}, {4, 1}}),
      ::testing::ExitedWithCode(255), "has 256 consumers at one time step");
  // Measuring already stops a class without a local parameter writer.
  dyn->local_writer = false;
  EXPECT_EXIT(dyn->get_local_ir_length(layer->id, &ts, 1), ::testing::ExitedWithCode(255),
              "write_local_ir_param not implemented for QYNET_ACTIVE(.|\n)*not_implemented(.|\n)*"
              "ASSERT info: none\\.");
}

// ---- kernel calls, through the recording kernel library

std::string recorder_path() {
  return std::string(QY_BINARY_DIR) + "/platform-lib/dynamic_kernels/libdynamic_kernel_recorder.so";
}

dyn_test_call* last_kernel_call() {
  return reinterpret_cast<dyn_test_last_call_fn>(QYFunc::get_func_ptr("dyn_test_last_call"))();
}

TEST_F(DynamicLayerTest, GlobalKernelGetsGlobalDescriptorsAndTheNetsNode) {
  QY_IN_CHILD(false, {
    QYFunc::lib = new DynamicLibrary(recorder_path());
    Context ctx;
    ctx.m_cmd_id_node = reinterpret_cast<cmd_id_node*>(0x4000);
    dyn->global_layer_setParam(&ctx, layer->id);
    dyn_test_param p{3, 2};
    qycompiler_layer& base = *dyn;  // reached through the shared base too
    base.call_global_func("dyn_test_global_kernel", &p, sizeof(p));
    const dyn_test_call* c = last_kernel_call();
    EXPECT_EQ(c->calls, 1);
    EXPECT_STREQ(c->kernel, "dyn_test_global_kernel");
    EXPECT_EQ(c->param, &p);
    EXPECT_EQ(c->param_size, static_cast<int>(sizeof(p)));
    EXPECT_EQ(c->node, reinterpret_cast<void*>(0x4000));
    EXPECT_EQ(c->has_sec_info, 0);
    EXPECT_EQ(c->inputs[1].addr, 0x100000040ull);
    EXPECT_EQ(c->inputs[1].dtype, DTYPE_INT8);
    EXPECT_EQ(c->inputs[0].dims, 2);
    EXPECT_EQ(c->inputs[0].shape[1], 3);
    EXPECT_EQ(c->inputs[0].shape[2], 0);
    EXPECT_EQ(c->inputs[0].host_data, nullptr);
    EXPECT_NE(c->inputs[2].host_data, nullptr);  // the shape tensor's values
    EXPECT_EQ(static_cast<const int32_t*>(c->inputs[2].host_data)[2], 7);
    EXPECT_EQ(c->outputs[0].addr, 0x100001000ull);
    EXPECT_EQ(c->outputs[0].dtype, DTYPE_FP16);
    EXPECT_NE(dyn->global_func_, nullptr);
  });
}

TEST_F(DynamicLayerTest, LocalKernelGetsSliceInfoAndLocalDescriptors) {
  QY_IN_CHILD(false, {
    QYFunc::lib = new DynamicLibrary(recorder_path());
    auto slice = [&](const char* n, std::vector<int> s) {
      tensor_param& tp = net->get_tensor_param(id(n));
      tp.n_idx = s[0], tp.n_slice = s[1], tp.d_idx = s[2], tp.d_slice = s[3];
      tp.h_idx = s[4], tp.h_slice = s[5], tp.w_idx = s[6], tp.w_slice = s[7];
    };
    slice("x", {0, 2, 0, 1, 4, 6, 1, 3});
    slice("w", {0, 9, 0, 9, 9, 9, 9, 9});  // a second input counts only for binary kinds
    slice("y", {0, 2, 0, 1, 5, 4, 2, 2});
    int bdc = 0, gdma = 0;
    dyn->local_layer_setParam(&bdc, &gdma, layer->id, &ts, 1, false, true, false, nullptr, nullptr,
                              nullptr, nullptr, GROUP_3D);
    dyn_test_param p{3, 2};
    dyn->call_local_func("dyn_test_local_kernel", &p, sizeof(p));
    const dyn_test_call* c = last_kernel_call();
    ASSERT_EQ(c->has_sec_info, 1);
    const local_sec_info& s = c->sec_info;
    const int expect[14] = {GROUP_3D, 2, 2, 1, 1, 4, 6, 5, 4, 0, 1, 3, 2, 2};
    const int32_t* got = reinterpret_cast<const int32_t*>(&s);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(got[i], expect[i]) << "field " << i;
    EXPECT_EQ(c->node, &bdc);
    EXPECT_EQ(c->inputs[0].addr, 0x200u);
    EXPECT_EQ(c->inputs[1].addr, 0x400u);
    EXPECT_EQ(c->inputs[2].addr, 0xFFFFFFFFull);  // no buffer
    EXPECT_EQ(c->outputs[0].addr, 0x600u);
    EXPECT_EQ(c->outputs[0].dims, 2);
    EXPECT_EQ(c->outputs[0].elem_num, 0);

    // A broadcast binary layer takes the larger slice of its two inputs.
    layer->param.layer_type = QYNET_BROADCAST_BINARY;
    dyn->call_local_func("dyn_test_local_kernel", &p, sizeof(p));
    EXPECT_EQ(last_kernel_call()->sec_info.h_slice, 9);
    EXPECT_EQ(last_kernel_call()->sec_info.n_slice, 9);
  });
}

TEST_F(DynamicLayerTest, LayerWithoutInputsGetsZeroSliceInfoAndOneOutputDescriptor) {
  QY_IN_CHILD(false, {
    QYFunc::lib = new DynamicLibrary(recorder_path());
    layer_param p(QYNET_ACTIVE);
    GraphNode* l = net->get_basic_graph()->add_layer(p, Named{}, Named{{"o", neuron({1, 2})}});
    tensor_param& o = net->get_tensor_param(id("o"));
    o.h_slice = 7;  // would show if the slice info were filled
    int bdc = 0;
    dyn->local_layer_setParam(&bdc, nullptr, l->id, &ts, 0, true, true, true, nullptr, nullptr,
                              nullptr, nullptr, GROUP_3D);
    dyn_test_param dp{0, 1};
    dyn->call_local_func("dyn_test_local_kernel", &dp, sizeof(dp));
    const local_sec_info& s = last_kernel_call()->sec_info;
    const local_sec_info zero{};
    EXPECT_EQ(memcmp(&s, &zero, sizeof(s)), 0);
    EXPECT_EQ(last_kernel_call()->outputs[0].dims, 2);
  });
}

TEST_F(DynamicLayerTest, MissingKernelsAreFatal) {
  QY_CHILD_DIES(false, 255,
                "global_func_(.|\n)*ASSERT info: cannot find 'no_such_kernel' in backend", {
                  QYFunc::lib = new DynamicLibrary(recorder_path());
                  dyn->global_layer_setParam(nullptr, layer->id);
                  dyn->call_global_func("no_such_kernel", nullptr, 0);
                });
  QY_CHILD_DIES(false, 255, "local_func_(.|\n)*ASSERT info: cannot find 'no_local' in backend", {
    QYFunc::lib = new DynamicLibrary(recorder_path());
    dyn->local_layer_setParam(nullptr, nullptr, layer->id, &ts, 0, false, false, false, nullptr,
                              nullptr, nullptr, nullptr, GROUP_NORMAL);
    dyn->call_local_func("no_local", nullptr, 0);
  });
}

}  // namespace
}  // namespace qytest
