// The QY7104X reshape, expand-dims and squeeze-dims classes: their IR blocks
// against Python's struct, the rule that keeps a reshape in a layer group,
// the in-place global check, the scratch requests, and the generic squeeze.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layer_param_records.h"
#include "layers/movement/qycompiler_reshapelayer.h"
#include "layers/movement/qycompiler_squeezedimlayer.h"
#include "qycompiler_context.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "test_util.h"

namespace qytest {
namespace {

std::vector<std::vector<uint8_t>> g_reshape_calls;

int capture_reshape_local(const void* p, int size, const local_sec_info*, const local_tensor_spec*,
                          const local_tensor_spec*, void*) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  g_reshape_calls.emplace_back(b, b + size);
  return 0;
}

std::vector<uint8_t> ir_bytes(dynamic_layer& d, bool local) {
  const int n = local ? d.write_local_ir_param(nullptr) : d.write_global_ir_param(nullptr);
  std::vector<uint8_t> b(n + 4, 0xEE);
  const int written = local ? d.write_local_ir_param(b.data()) : d.write_global_ir_param(b.data());
  EXPECT_EQ(written, n);
  EXPECT_EQ(b[n], 0xEE) << "wrote past its size";
  b.resize(n);
  return b;
}

class QY7104XReshapeClasses : public ::testing::Test {
 protected:
  void SetUp() override {
    new TPUInfo("QY7104X");
    net = std::make_unique<NetGraph>();
    net->clear();
    ts.get_timestep_table().resize(4);
  }
  GraphNode* add(layer_param p, const Named& in, const Named& out) {
    return net->get_basic_graph()->add_layer(p, in, out);
  }
  std::shared_ptr<qycompiler_layer> object_for(GraphNode* layer) {
    auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(),
                                                    layer->param.layer_type);
    obj->setParam(net.get());
    obj->set_layer_id(layer->id);
    return obj;
  }
  GraphNode* reshape(const std::string& tag, std::initializer_list<int> in_shape,
                     const std::vector<int>& new_shape, TENSOR_TYPE_T in_type = QYNET_NEURON) {
    layer_param p(QYNET_RESHAPE);
    reshape_layer_param& r = p.layer_param_u.reshape_param;
    r.new_shape_size = static_cast<int>(new_shape.size());
    for (size_t i = 0; i < new_shape.size() && i < 8; ++i) r.new_shape[i] = new_shape[i];
    r.reserved = -1;
    return add(p, Named{{"x" + tag, tp(in_type, DTYPE_FP32, in_shape)}},
               Named{{"y" + tag, tp(QYNET_NEURON, DTYPE_FP32, {1})}});
  }
  int id(const std::string& name) { return net->get_tensor_id_by_name(name); }

  std::unique_ptr<NetGraph> net;
  NetTimeStep ts;
  int bdc = 0, gdma = 0;
  int ht[8] = {0}, hb[8] = {0}, wl[8] = {0}, wr[8] = {0};
};

TEST_F(QY7104XReshapeClasses, BlocksMatchTheirPackedFixtures) {
  const std::string dir = make_temp_dir();
  ASSERT_FALSE(dir.empty());
  QY_REQUIRE_NUMPY();
  ASSERT_EQ(run_python(dir, R"(import struct
def put(name, data):
    open(name + '.bin', 'wb').write(data)
put('reshape', struct.pack('<9i', 2, 4, 16, 0, 0, 0, 0, 0, 0))
put('reshape_codes', struct.pack('<9i', 3, 0, -1, 2, 0, 0, 0, 0, 0))
put('expand', struct.pack('<2i', -1, 2))
put('squeeze', struct.pack('<9i', 0, 2, 0, 0, 0, 0, 0, 0, 2))
)"),
            0);
  std::map<std::string, std::vector<uint8_t>> fx;
  for (const char* n : {"reshape", "reshape_codes", "expand", "squeeze"})
    fx[n] = read_binary<uint8_t>(dir + "/" + n + ".bin");

  GraphNode* r1 = reshape("1", {1, 4, 4, 4}, {4, 16});
  r1->param.layer_param_u.reshape_param.new_shape[5] = 77;  // beyond the count: not written
  GraphNode* r2 = reshape("2", {1, 4, 4, 4}, {0, -1, 2});
  layer_param e(QYNET_EXPAND_DIM);
  e.layer_param_u.expand_dim_param.axis = -1;
  e.layer_param_u.expand_dim_param.ndims = 2;
  GraphNode* el = add(e, Named{{"ex", tp(QYNET_NEURON, DTYPE_FP32, {2, 3})}},
                      Named{{"ey", tp(QYNET_NEURON, DTYPE_FP32, {2, 3, 1, 1})}});
  layer_param s(QYNET_SQUEEZE_DIM);
  squeeze_dim_layer_param& sq = s.layer_param_u.squeeze_dim_param;
  sq.axis_list[0] = 0;
  sq.axis_list[1] = 2;
  sq.axis_list[2] = 5;  // beyond the count: not written
  sq.axis_num = 2;
  GraphNode* sl = add(s, Named{{"sx", tp(QYNET_NEURON, DTYPE_FP32, {1, 3, 1, 4})}},
                      Named{{"sy", tp(QYNET_NEURON, DTYPE_FP32, {3, 4})}});
  ts.get_lmem_buffer()[mem_buffer_key{0, id("x1"), 0}] = mem_buffer_value{3, 0x100, 64};
  ts.get_lmem_buffer()[mem_buffer_key{0, id("y1"), 0}] = mem_buffer_value{3, 0x900, 64};

  QY_IN_CHILD(false, {
    QYFunc::lib = new DynamicLibrary(std::string(QY_BINARY_DIR) +
                                     "/platform-lib/dynamic_kernels/libdynamic_kernel_recorder.so");
    QYFunc::lib->cache["backend_api_reshape_local"] =
        reinterpret_cast<void*>(&capture_reshape_local);
    const struct {
      GraphNode* layer;
      const char* fixture;
      int fw_type;
      bool has_local_block;
    } cases[] = {{r1, "reshape", 18, true},
                 {r2, "reshape_codes", 18, true},
                 {el, "expand", 45, false},
                 {sl, "squeeze", 46, false}};
    for (const auto& c : cases) {
      auto obj = object_for(c.layer);
      auto& d = dynamic_cast<dynamic_layer&>(*obj);
      EXPECT_EQ(ir_bytes(d, false), fx.at(c.fixture)) << c.fixture;
      if (c.has_local_block) {
        EXPECT_EQ(ir_bytes(d, true), fx.at(c.fixture)) << c.fixture;
      }
      EXPECT_EQ(d.get_fw_layer_type(), c.fw_type) << c.fixture;
    }

    // The local command hands the same record, with its size, to the entry.
    auto obj = object_for(r1);
    obj->local_layer_setParam(&bdc, &gdma, r1->id, &ts, 1, false, true, true, ht, hb, wl, wr,
                              GROUP_NORMAL);
    std::dynamic_pointer_cast<qycompiler_reshapelayer>(obj)->qytpu_forward_local();
    ASSERT_EQ(g_reshape_calls.size(), 1u);
    EXPECT_EQ(g_reshape_calls[0], fx.at("reshape"));
  });
}

TEST_F(QY7104XReshapeClasses, ReshapeStaysLocalOnlyWhenItRegroupsSpatialExtents) {
  const struct {
    const char* what;
    std::initializer_list<int> in;
    std::vector<int> new_shape;
    TENSOR_TYPE_T type;
    bool global;
  } cases[] = {
      {"(1,3,4,4) to (1,3,16)", {1, 3, 4, 4}, {1, 3, 16}, QYNET_NEURON, false},
      {"(1,3,4,4) to (1,3,2,8)", {1, 3, 4, 4}, {1, 3, 2, 8}, QYNET_NEURON, false},
      {"codes 0, 0, -1", {1, 3, 4, 4}, {0, 0, -1}, QYNET_NEURON, false},
      {"(2,3,4) to (2,3,2,2)", {2, 3, 4}, {2, 3, 2, 2}, QYNET_NEURON, false},
      {"(1,3,4,4) to (3,16)", {1, 3, 4, 4}, {3, 16}, QYNET_NEURON, true},
      {"(1,3,4,4) to (1,48)", {1, 3, 4, 4}, {1, 48}, QYNET_NEURON, true},
      {"(1,3,4,4) to (1,6,8)", {1, 3, 4, 4}, {1, 6, 8}, QYNET_NEURON, true},
      {"five new dimensions", {1, 3, 4, 4}, {1, 3, 2, 2, 4}, QYNET_NEURON, true},
      {"one-dimensional input", {48}, {1, 48}, QYNET_NEURON, true},
      {"one-dimensional output", {1, 3, 4, 4}, {-1}, QYNET_NEURON, true},
      {"shape tensor", {1, 3, 4, 4}, {1, 3, 16}, QYNET_NEURON_SHAPE, true},
  };
  QY_IN_CHILD(false, {
    int k = 0;
    for (const auto& c : cases) {
      GraphNode* l = reshape(std::to_string(k++), c.in, c.new_shape, c.type);
      auto obj = object_for(l);
      EXPECT_EQ(obj->if_set_to_global_layer(l->id), c.global) << c.what;
      EXPECT_TRUE(obj->has_local_layer(l->id)) << c.what;
      EXPECT_TRUE(obj->get_layer_inplace(l->id, DTYPE_FP32)) << c.what;
    }
  });
}

TEST_F(QY7104XReshapeClasses, GlobalReshapeOnlyChecksThatItIsInPlace) {
  GraphNode* l = reshape("", {1, 3, 4, 4}, {1, 48});
  net->get_tensor_global_mem(id("x"))->address = 0x5000;
  net->get_tensor_global_mem(id("y"))->address = 0x5000;
  QY_IN_CHILD(false, {
    auto obj = object_for(l);
    Context ctx;
    obj->global_layer_proc_with_param(&ctx, l->id);
  });
  net->get_tensor_global_mem(id("y"))->address = 0x6000;
  QY_CHILD_DIES(false, 255,
                "Reshape for FP32 tensors should do nothing.(.|\n)*ASSERT info: none\\.", {
                  auto obj = object_for(l);
                  Context ctx;
                  obj->global_layer_proc_with_param(&ctx, l->id);
                });
}

// Corvid2 runs the QY7104X's layer classes: its global reshape shares the
// input's memory and emits nothing, as there, and never reaches the generic
// reshape's list of chips.
TEST_F(QY7104XReshapeClasses, Corvid2GlobalReshapeIsTheQY7104XOne) {
  GraphNode* l = reshape("", {1, 3, 4, 4}, {1, 48});
  net->get_tensor_global_mem(id("x"))->address = 0x5000;
  net->get_tensor_global_mem(id("y"))->address = 0x5000;
  QY_IN_CHILD(false, {
    new TPUInfo("Corvid2");
    ASSERT_EQ(TPUInfo::current().get_qytpu_arch(), Corvid2);
    auto obj = object_for(l);
    Context ctx;
    obj->global_layer_proc_with_param(&ctx, l->id);
  });
}

TEST_F(QY7104XReshapeClasses, ScratchRequests) {
  layer_param e(QYNET_EXPAND_DIM);
  e.layer_param_u.expand_dim_param.axis = 0;
  e.layer_param_u.expand_dim_param.ndims = 1;
  GraphNode* el = add(e, Named{{"ex", tp(QYNET_NEURON, DTYPE_FP32, {3, 5, 7})}},
                      Named{{"ey", tp(QYNET_NEURON, DTYPE_FP32, {1, 3, 5, 7})}});
  layer_param s(QYNET_SQUEEZE_DIM);
  s.layer_param_u.squeeze_dim_param.axis_num = 1;
  GraphNode* sl = add(s, Named{{"sx", tp(QYNET_NEURON, DTYPE_FP32, {1, 3, 5, 7})}},
                      Named{{"sy", tp(QYNET_NEURON, DTYPE_FP32, {3, 5, 7})}});
  QY_IN_CHILD(false, {
    qycompiler_layer::intermedia_buf_info_st info;
    auto expand = object_for(el);
    auto squeeze = object_for(sl);
    // A static net: the output aliases the input, nothing is requested.
    info.size = 9;
    expand->get_global_buffer_size(el->id, info);
    EXPECT_EQ(info.size, 0u);
    // A dynamic net keeps a net input apart from an output nothing reads.
    net->set_dynamic(true);
    ASSERT_FALSE(expand->is_share_mem_layer(el->id));
    info.size2 = 9;
    info.use_arm_reserved = true;
    expand->get_global_buffer_size(el->id, info);
    EXPECT_EQ(info.size, 3u * 5 * 7 * 4);
    EXPECT_EQ(info.size2, 0u);
    EXPECT_FALSE(info.use_arm_reserved);
    info = {11, 12, true};
    squeeze->get_global_buffer_size(sl->id, info);
    EXPECT_EQ(info.size, 0u);
    EXPECT_EQ(info.size2, 0u);
    EXPECT_FALSE(info.use_arm_reserved);
  });
}

TEST_F(QY7104XReshapeClasses, BothChipsGetTheClasses) {
  QY_IN_CHILD(false, {
    for (const char* chip : {"QY7104X", "Corvid2"}) {
      new TPUInfo(chip);
      for (int type : {QYNET_RESHAPE, QYNET_EXPAND_DIM, QYNET_SQUEEZE_DIM}) {
        auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(), type);
        ASSERT_NE(obj, nullptr) << chip << " " << type;
        EXPECT_NE(std::dynamic_pointer_cast<dynamic_layer>(obj), nullptr) << chip << " " << type;
        EXPECT_TRUE(obj->is_reshape_layer(0)) << chip << " " << type;
      }
      EXPECT_NE(
          std::dynamic_pointer_cast<qycompiler_reshapelayer>(QycompilerLayerRegistry::createlayer(
              TPUInfo::current().get_qytpu_arch(), QYNET_RESHAPE)),
          nullptr);
      EXPECT_NE(std::dynamic_pointer_cast<qycompiler_squeezedimlayer>(
                    QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(),
                                                         QYNET_SQUEEZE_DIM)),
                nullptr);
    }
  });
}

TEST_F(QY7104XReshapeClasses, GenericSqueezeInfersTheShape) {
  const struct {
    std::initializer_list<int> in;
    std::vector<int> axes;
    std::vector<int> out;
  } cases[] = {
      {{1, 3, 1, 5}, {2}, {1, 3, 5}},
      {{1, 3, 1, 5}, {0, -2}, {3, 5}},
      {{1, 3, 1, 5}, {}, {3, 5}},  // no axes: every unit extent goes
  };
  QY_IN_CHILD(false, {
    int k = 0;
    for (const auto& c : cases) {
      layer_param s(QYNET_SQUEEZE_DIM);
      squeeze_dim_layer_param& sq = s.layer_param_u.squeeze_dim_param;
      sq.axis_num = static_cast<int>(c.axes.size());
      for (size_t i = 0; i < c.axes.size(); ++i) sq.axis_list[i] = c.axes[i];
      const std::string tag = std::to_string(k++);
      GraphNode* l = add(s, Named{{"i" + tag, tp(QYNET_NEURON, DTYPE_FP32, c.in)}},
                         Named{{"o" + tag, tp(QYNET_NEURON, DTYPE_FP32, {1})}});
      auto obj = object_for(l);
      ASSERT_TRUE(obj->tensor_inference(l->id));
      const GraphEdge* out = net->get_layer_output_edges(l->id)[0];
      EXPECT_EQ(std::vector<int>(out->param.shape, out->param.shape + out->param.dims), c.out);
      EXPECT_EQ(out->get_data_type(), DTYPE_FP32);
    }
  });
  layer_param bad(QYNET_SQUEEZE_DIM);
  bad.layer_param_u.squeeze_dim_param.axis_num = 9;
  GraphNode* l = add(bad, Named{{"bx", tp(QYNET_NEURON, DTYPE_FP32, {1, 3})}},
                     Named{{"by", tp(QYNET_NEURON, DTYPE_FP32, {3})}});
  QY_CHILD_DIES(false, 255, "axis_num:9 is out of \\[0, 8\\]",
                object_for(l)->tensor_inference(l->id));
}

}  // namespace
}  // namespace qytest
