// The frame of the QY7104X layer classes: the class table and its
// registration on both chips, one record filled once for the execution and
// the IR paths (byte-identical), the time-step field sources and their
// counting-only defaults, and global_tensor_length.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layers/active/qycompiler_activelayer.h"
#include "qycompiler_context.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qytest {
namespace {

// ---- the class table

TEST(QY7104XClassTable, CountsChipsAndIrForms) {
  EXPECT_EQ(kQY7104XClassCount, 96);
  int dynamic = 0;
  std::set<int> types;
  std::set<std::string> names;
  std::set<std::string> qy7104x_only;
  for (const qy7104x_class_row& row : kQY7104XClasses) {
    types.insert(row.layer_type);
    names.insert(row.class_name);
    EXPECT_EQ(std::string(row.class_name).rfind("QY7104X", 0), 0u) << row.class_name;
    EXPECT_NE(get_layer_type_enum_name(row.layer_type), nullptr) << row.class_name;
    if (row.chips == QY7104X_ONLY) qy7104x_only.insert(row.class_name);
    // Dynamic classes have a firmware type and a global block; static-only
    // classes have neither block.
    if (row.fw_layer_type >= 0) {
      ++dynamic;
      EXPECT_GE(row.global_ir.base, 0) << row.class_name;
    } else {
      EXPECT_LT(row.global_ir.base, 0) << row.class_name;
      EXPECT_LT(row.local_ir.base, 0) << row.class_name;
    }
  }
  EXPECT_EQ(dynamic, 56);
  EXPECT_EQ(types.size(), 96u);  // one class per layer type
  EXPECT_EQ(names.size(), 96u);
  EXPECT_EQ(qy7104x_only,
            (std::set<std::string>{"QY7104XGlu", "QY7104XMaskedSelect", "QY7104XTriangularize"}));
}

TEST(QY7104XClassTable, RowsByLayerType) {
  static_assert(qy7104x_class_index_of(QYNET_CONV) == 15, "rows are in class order");
  static_assert(qy7104x_row_matches(QYNET_CONV, "QY7104XConv", QY7104X_AND_CORVID2) &&
                    !qy7104x_row_matches(QYNET_CONV, "QY7104XConv", QY7104X_ONLY) &&
                    qy7104x_row_matches(QYNET_TRIANGULARIZE, "QY7104XTriangularize", QY7104X_ONLY),
                "rows name their class and chips");
  static_assert(qy7104x_fw_layer_type(QYNET_RELU) == 6, "unnamed firmware types too");
  static_assert(qy7104x_fw_layer_type(QYNET_GRU) == -1, "static-only class");
  static_assert(qy7104x_class_index_of(QYNET_CPU) == -1, "no class for CPU layers");
  EXPECT_EQ(qy7104x_class_row_of(QYNET_CONV), &kQY7104XClasses[15]);
  EXPECT_EQ(qy7104x_class_row_of(QYNET_CPU), nullptr);
  static_assert(qy7104x_same_name("QY7104XConv", "QY7104XConv") &&
                    !qy7104x_same_name("QY7104XConv", "QY7104XConv3d") &&
                    !qy7104x_same_name("QY7104XConv3d", "QY7104XConv"),
                "whole names compare");
  const qy7104x_class_row* conv = qy7104x_class_row_of(QYNET_CONV);
  EXPECT_STREQ(conv->class_name, "QY7104XConv");
  EXPECT_STREQ(conv->generic_base, "qycompiler_convlayer");
  EXPECT_STREQ(conv->entries[1], "conv_local");
  EXPECT_EQ(conv->entries[2], nullptr);
}

TEST(QY7104XClassTable, IrBlockBytes) {
  struct Case {
    int type;
    bool global;
    int inputs;
    int64_t data_bytes;
    int expect;
  };
  const Case cases[] = {
      {QYNET_CONV, true, 3, 0, 108},
      {QYNET_CONV, false, 3, 0, 148},
      {QYNET_CONCAT, true, 3, 0, 20},
      {QYNET_CONCAT, false, 5, 0, 28},
      {QYNET_SOFTMAX, true, 1, 0, 48},
      {QYNET_SOFTMAX, true, 2, 0, 56},
      {QYNET_SHAPE_CONST, true, 0, 12, 56},
      {QYNET_SHAPE_REF, true, 1, 0, 0},
      {QYNET_FC, false, 2, 0, -1},
      {QYNET_GRU, true, 4, 0, -1},
      {QYNET_YOLOV3_DETECT_OUT, true, 3, 0, 172},
  };
  for (const Case& c : cases) {
    const qy7104x_class_row* row = qy7104x_class_row_of(c.type);
    ASSERT_NE(row, nullptr) << c.type;
    EXPECT_EQ(
        qy7104x_ir_block_bytes(c.global ? row->global_ir : row->local_ir, c.inputs, c.data_bytes),
        c.expect)
        << row->class_name << (c.global ? " global" : " local");
  }
}

// ---- registration

class RegisteredProbe : public qycompiler_activelayer {
  void qytpu_forward_local() override {}
};
std::shared_ptr<qycompiler_layer> probe_qy7104x() { return std::make_shared<RegisteredProbe>(); }
std::shared_ptr<qycompiler_layer> probe_corvid2() { return std::make_shared<RegisteredProbe>(); }

TEST(QY7104XClassTable, EveryRowRegistersForItsChips) {
  QY_IN_CHILD(false, {
    // Classes that have landed registered at load: start from an empty slot.
    auto& registry = QycompilerLayerRegistry::Registry();
    for (const qy7104x_class_row& row : kQY7104XClasses) {
      registry[QY7104X].erase(row.layer_type);
      registry[Corvid2].erase(row.layer_type);
    }
    for (const qy7104x_class_row& row : kQY7104XClasses) {
      qy7104x_register_layer(row.layer_type, probe_qy7104x,
                             row.chips == QY7104X_AND_CORVID2 ? probe_corvid2 : nullptr);
    }
    int on_qy7104x = 0, on_corvid2 = 0;
    for (const qy7104x_class_row& row : kQY7104XClasses) {
      on_qy7104x += registry[QY7104X].count(row.layer_type) != 0 &&
                    registry[QY7104X][row.layer_type] == probe_qy7104x;
      on_corvid2 += registry[Corvid2].count(row.layer_type) != 0 &&
                    registry[Corvid2][row.layer_type] == probe_corvid2;
    }
    EXPECT_EQ(on_qy7104x, 96);
    EXPECT_EQ(on_corvid2, 93);
    for (int type : {QYNET_GLU, QYNET_MASKED_SELECT, QYNET_TRIANGULARIZE}) {
      EXPECT_EQ(registry[Corvid2].count(type), 0u) << type;
    }
    new TPUInfo("Corvid2");
    EXPECT_NE(std::dynamic_pointer_cast<RegisteredProbe>(QycompilerLayerRegistry::createlayer(
                  TPUInfo::current().get_qytpu_arch(), QYNET_ACTIVE)),
              nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<RegisteredProbe>(QycompilerLayerRegistry::createlayer(
                  TPUInfo::current().get_qytpu_arch(), QYNET_GLU)),
              nullptr);
    new TPUInfo("QY7104X");
    EXPECT_NE(std::dynamic_pointer_cast<RegisteredProbe>(QycompilerLayerRegistry::createlayer(
                  TPUInfo::current().get_qytpu_arch(), QYNET_GLU)),
              nullptr);
  });
}

TEST(QY7104XClassTable, RegistrationAgainstTheTableIsFatal) {
  QY_CHILD_DIES(false, 255, "layer_type 5000 has no QY7104X class",
                qy7104x_register_layer(5000, probe_qy7104x, nullptr));
  QY_CHILD_DIES(false, 255, "QY7104XGlu: corvid2 creator does not match its chips",
                qy7104x_register_layer(QYNET_GLU, probe_qy7104x, probe_corvid2));
  QY_CHILD_DIES(false, 255, "QY7104XActive: corvid2 creator does not match its chips",
                qy7104x_register_layer(QYNET_ACTIVE, probe_qy7104x, nullptr));
}

// ---- one record for the execution and the IR paths

struct frame_test_spec_t {
  int32_t active_type;  // layer parameter
  uint8_t if_relu;
  uint8_t reserved[3];
  float relu_upper_limit;
  int32_t input_c;  // graph queries
  int32_t input_dtype;
  int32_t output_sign;
};
struct frame_test_local_spec_t {
  frame_test_spec_t common;
  int32_t input_addr;  // local offsets
  int32_t output_addr;
  int32_t buffer_addr;  // work buffer, -1 without one
  int32_t concat_c;     // concat-way storage
  int32_t concat_c_offset;
  int32_t unused_ht;  // slice
  int32_t unused_wr;
  int32_t never_filled;
};
static_assert(sizeof(frame_test_spec_t) == 24 && sizeof(frame_test_local_spec_t) == 56,
              "records without padding");

// The test's own entries, bound below to the capturing functions.
constexpr backend_entry_name<backend_global_entry_fn> kFrameTestGlobal{"frame_test_global"};
constexpr backend_entry_name<backend_local_entry_fn> kFrameTestLocal{"frame_test_local"};

// A QY7104X-style dynamic class built on the frame.
class FrameTestActive : public qycompiler_activelayer, public dynamic_layer {
 public:
  void spec_assign(frame_test_spec_t& p) {
    p.active_type = param->layer_param_u.active_param.active_type;
    p.if_relu = param->if_relu;
    p.relu_upper_limit = param->relu_upper_limit;
    p.input_c = net_graph->get_tensor_channels(in_tensors[0]);
    p.input_dtype = net_graph->get_tensor_data_type(in_tensors[0]);
    p.output_sign = net_graph->get_tensor_sign(out_tensors[0]);
  }
  void spec_assign(frame_test_local_spec_t& p) {
    spec_assign(p.common);
    p.input_addr = time_step->get_mem_buffer_offset(in_tensors[0], ts_idx);
    p.output_addr = time_step->get_mem_buffer_offset(out_tensors[0], ts_idx);
    p.buffer_addr = qy7104x_work_buffer_offset(*this, -1);
    qy7104x_concat_way(*this, out_tensors[0], &p.concat_c, &p.concat_c_offset);
    p.unused_ht = h_top_ext != nullptr ? h_top_ext[0] : 0;
    p.unused_wr = w_right_ext != nullptr ? w_right_ext[0] : 0;
  }
  void global_layer_proc() override {
    qy7104x_call_entry<frame_test_spec_t>(*this, kFrameTestGlobal, false,
                                          [&](frame_test_spec_t& p) { spec_assign(p); });
  }
  void local_layer_proc() override { qytpu_forward_local(); }
  void qytpu_forward_local() override {
    qy7104x_call_entry<frame_test_local_spec_t>(
        *this, kFrameTestLocal, true, [&](frame_test_local_spec_t& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_ACTIVE); }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<frame_test_spec_t>(buffer,
                                                     [&](frame_test_spec_t& p) { spec_assign(p); });
  }
  int write_local_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<frame_test_local_spec_t>(
        buffer, [&](frame_test_local_spec_t& p) { spec_assign(p); });
  }
};

// What the backend entries received.
struct entry_call {
  std::vector<uint8_t> record;
  void* node = nullptr;
  int calls = 0;
};
entry_call g_global, g_local;

int capture_global(const void* param, int size, const local_tensor_spec*, const local_tensor_spec*,
                   void* node) {
  const uint8_t* b = static_cast<const uint8_t*>(param);
  g_global.record.assign(b, b + size);
  g_global.node = node;
  ++g_global.calls;
  return 0;
}
int capture_local(const void* param, int size, const local_sec_info*, const local_tensor_spec*,
                  const local_tensor_spec*, void* node) {
  const uint8_t* b = static_cast<const uint8_t*>(param);
  g_local.record.assign(b, b + size);
  g_local.node = node;
  ++g_local.calls;
  return 0;
}

// ACTIVE layer x (FP16 1x8x4x4) -> y (UINT8), y stored inside concat(z, y)
// at channel 16 of 24; work buffer at 0x1C0 at time step 1.
class QY7104XFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    new TPUInfo("QY7104X");
    net = std::make_unique<NetGraph>();
    net->clear();
    layer_param p(QYNET_ACTIVE);
    p.layer_param_u.active_param.active_type = 7;
    p.relu_upper_limit = 6.5f;
    p.imm_buffer_flag = 1;
    tensor_param y = tp(QYNET_NEURON, DTYPE_UINT8, {1, 8, 4, 4});
    layer = net->get_basic_graph()->add_layer(
        p, Named{{"x", tp(QYNET_NEURON, DTYPE_FP16, {1, 8, 4, 4})}}, Named{{"y", y}});
    layer->param.if_relu = 1;  // a new layer starts without a merged ReLU
    layer_param cp(QYNET_CONCAT);
    concat = net->get_basic_graph()->add_layer(
        cp, Named{{"z", tp(QYNET_NEURON, DTYPE_UINT8, {1, 16, 4, 4})}, {"y", y}},
        Named{{"cat", tp(QYNET_NEURON, DTYPE_UINT8, {1, 24, 4, 4})}});
    dyn = std::make_shared<FrameTestActive>();
    dyn->setParam(net.get());
    auto& lmem = ts.get_lmem_buffer();
    lmem[mem_buffer_key{0, id("x"), 0}] = mem_buffer_value{2, 0x200, 64};
    lmem[mem_buffer_key{1, id("cat"), 0}] = mem_buffer_value{3, 0x900, 256};
    lmem[mem_buffer_key{1, layer->id, 1}] = mem_buffer_value{1, 0x1C0, 64};
    ts.get_local_concat_tensor_info()[id("y")] = concat->id;
    ts.get_timestep_table().resize(4);
  }
  int id(const char* name) { return net->get_tensor_id_by_name(name); }
  void bind_local() {
    dyn->local_layer_setParam(&bdc, &gdma, layer->id, &ts, 1, false, true, true, &ht, &hb, &wl, &wr,
                              GROUP_NORMAL);
    dyn->count_only = false;
  }
  static void bind_entries() {
    QYFunc::lib = new DynamicLibrary(std::string(QY_BINARY_DIR) +
                                     "/platform-lib/dynamic_kernels/libdynamic_kernel_recorder.so");
    QYFunc::lib->cache["frame_test_global"] = reinterpret_cast<void*>(&capture_global);
    QYFunc::lib->cache["frame_test_local"] = reinterpret_cast<void*>(&capture_local);
  }
  // The parameter block at the end of an IR record.
  static std::vector<uint8_t> ir_block(const std::vector<uint8_t>& rec, int written, size_t n) {
    return std::vector<uint8_t>(rec.begin() + written - n, rec.begin() + written);
  }

  std::unique_ptr<NetGraph> net;
  GraphNode* layer = nullptr;
  GraphNode* concat = nullptr;
  std::shared_ptr<FrameTestActive> dyn;
  NetTimeStep ts;
  int bdc = 0, gdma = 0;
  int ht = 3, hb = 0, wl = 0, wr = 2;
};

TEST_F(QY7104XFrameTest, GlobalRecordIsTheSameOnBothPaths) {
  QY_IN_CHILD(false, {
    bind_entries();
    Context ctx;
    ctx.m_cmd_id_node = reinterpret_cast<cmd_id_node*>(0x4000);
    dyn->global_layer_proc_with_param(&ctx, layer->id);
    ASSERT_EQ(g_global.calls, 1);
    EXPECT_EQ(g_global.node, reinterpret_cast<void*>(0x4000));
    frame_test_spec_t expect{};
    expect.active_type = 7;
    expect.if_relu = 1;
    expect.relu_upper_limit = 6.5f;
    expect.input_c = 8;
    expect.input_dtype = DTYPE_FP16;
    expect.output_sign = 0;
    const uint8_t* e = reinterpret_cast<const uint8_t*>(&expect);
    EXPECT_EQ(g_global.record, std::vector<uint8_t>(e, e + sizeof(expect)));

    EXPECT_EQ(dyn->write_global_ir_param(nullptr), static_cast<int>(sizeof(frame_test_spec_t)));
    const int measured = dyn->get_global_ir_length(layer->id, &ts);
    std::vector<uint8_t> rec(measured + 8, 0xEE);
    const int written = dyn->write_global_ir(layer->id, &ts, rec.data());
    EXPECT_EQ(written, measured);
    EXPECT_EQ(rec[written], 0xEE);
    EXPECT_EQ(ir_block(rec, written, sizeof(frame_test_spec_t)), g_global.record);
  });
}

TEST_F(QY7104XFrameTest, LocalRecordIsTheSameOnBothPaths) {
  QY_IN_CHILD(false, {
    bind_entries();
    bind_local();
    dyn->local_layer_proc();
    ASSERT_EQ(g_local.calls, 1);
    EXPECT_EQ(g_local.node, &bdc);
    frame_test_local_spec_t expect{};
    memcpy(&expect.common, g_local.record.data(), sizeof(expect.common));  // checked above
    expect.input_addr = 0x200;
    expect.output_addr = -1;  // no buffer of its own: stored inside the concatenation
    expect.buffer_addr = 0x1C0;
    expect.concat_c = 24;
    expect.concat_c_offset = 16;
    expect.unused_ht = 3;
    expect.unused_wr = 2;
    const uint8_t* e = reinterpret_cast<const uint8_t*>(&expect);
    EXPECT_EQ(g_local.record, std::vector<uint8_t>(e, e + sizeof(expect)));
    EXPECT_EQ(expect.common.active_type, 7);

    EXPECT_EQ(dyn->write_local_ir_param(nullptr),
              static_cast<int>(sizeof(frame_test_local_spec_t)));
    const int measured = dyn->get_local_ir_length(layer->id, &ts, 1);
    std::vector<uint8_t> rec(measured + 8, 0xEE);
    const int written = dyn->write_local_ir(layer->id, &ts, 1, rec.data(), {{id("y"), 1}});
    EXPECT_EQ(written, measured);
    EXPECT_EQ(ir_block(rec, written, sizeof(frame_test_local_spec_t)), g_local.record);
  });
}

// A dynamic class's entries take the global or the local descriptors: an
// entry named on the other path ends the run with its name.
TEST_F(QY7104XFrameTest, AnEntryOnTheOtherPathIsFatal) {
  QY_CHILD_DIES(false, 255, "ASSERT info: 'frame_test_global' is not a local entry", {
    bind_entries();
    bind_local();
    qy7104x_call_entry<frame_test_spec_t>(*dyn, kFrameTestGlobal, true,
                                          [&](frame_test_spec_t& p) { dyn->spec_assign(p); });
  });
  QY_CHILD_DIES(false, 255, "ASSERT info: 'frame_test_local' is not a global entry", {
    bind_entries();
    qy7104x_call_entry<frame_test_local_spec_t>(*dyn, kFrameTestLocal, false,
                                                [&](frame_test_local_spec_t&) {});
  });
}

TEST_F(QY7104XFrameTest, CountingOnlyKeepsWorkBufferAndConcatDefaults) {
  QY_IN_CHILD(false, {
    bind_entries();
    // Counting never looks the work buffer up: a missing key would be fatal.
    ts.get_lmem_buffer().erase(mem_buffer_key{1, layer->id, 1});
    bind_local();
    dyn->count_only = true;
    dyn->local_layer_proc();
    frame_test_local_spec_t got;
    ASSERT_EQ(g_local.record.size(), sizeof(got));
    memcpy(&got, g_local.record.data(), sizeof(got));
    EXPECT_EQ(got.buffer_addr, -1);
    EXPECT_EQ(got.concat_c, 0);
    EXPECT_EQ(got.concat_c_offset, 0);
    EXPECT_EQ(got.input_addr, 0x200);  // the other sources still fill
    EXPECT_EQ(got.unused_ht, 3);
    EXPECT_EQ(got.common.input_c, 8);
    EXPECT_EQ(got.never_filled, 0);
  });
}

TEST_F(QY7104XFrameTest, LayerWithoutWorkBufferKeepsTheDefault) {
  QY_IN_CHILD(false, {
    bind_entries();
    layer->param.imm_buffer_flag = 0;
    ts.get_local_concat_tensor_info().clear();  // y stored in its own buffer
    ts.get_lmem_buffer()[mem_buffer_key{1, id("y"), 0}] = mem_buffer_value{3, 0x600, 64};
    bind_local();
    dyn->local_layer_proc();
    frame_test_local_spec_t got;
    memcpy(&got, g_local.record.data(), sizeof(got));
    EXPECT_EQ(got.buffer_addr, -1);
    EXPECT_EQ(got.output_addr, 0x600);
    EXPECT_EQ(got.concat_c, 8);  // the output itself, at channel 0
    EXPECT_EQ(got.concat_c_offset, 0);
  });
}

// ---- element count of a descriptor

TEST(GlobalTensorLength, ProductOfTheFirstDims) {
  struct Case {
    int dims;
    std::vector<int> shape;
    int64_t expect;
  };
  const Case cases[] = {
      {0, {5, 5}, 1},
      {1, {7, 9}, 7},
      {4, {2, 3, 4, 5, 99}, 120},
      {8, {2, 2, 2, 2, 2, 2, 2, 2}, 256},
      {3, {65536, 65536, 4}, 17179869184LL},  // beyond 32 bits
  };
  for (const Case& c : cases) {
    local_tensor_spec s{};
    s.dims = c.dims;
    for (size_t i = 0; i < c.shape.size() && i < 8; ++i) s.shape[i] = c.shape[i];
    EXPECT_EQ(global_tensor_length(&s), c.expect) << c.dims;
  }
  local_tensor_spec bad{};
  bad.dims = 9;
  EXPECT_EXIT(global_tensor_length(&bad), ::testing::ExitedWithCode(255),
              "tensor descriptor with 9 dims");
}

}  // namespace
}  // namespace qytest
