// The QY7104X host-transfer, coefficient-to-neuron, top-k and shape-tensor
// classes: their IR blocks against Python's struct (sizes measured equal to
// sizes written), their placement answers on both chips, the host reorder
// against numpy indexing, and their fatal paths.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "qy7104x_class_fixture.h"
#include "qycompiler_context.h"
#include "qyfunc/qytpu_arch_info.h"
#include "test_util.h"

namespace qytest {
namespace {

class QY7104XShapeTransfer : public QY7104XClassTest {
 protected:
  // A host shape tensor holding `values`.
  std::pair<std::string, tensor_param> shape_tensor(const std::string& name,
                                                    const std::vector<int32_t>& values) {
    tensor_param p = tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {static_cast<int>(values.size())});
    p.host_mem.assign_vector(values);
    return {name, p};
  }
  GraphNode* reorder(const std::string& tag, const std::vector<int32_t>& in,
                     const std::vector<int32_t>& order) {
    layer_param p(QYNET_SHAPE_REORDER);
    shape_reorder_layer_param& r = p.layer_param_u.shape_reorder_param;
    r.order_num = static_cast<int>(order.size());
    for (size_t i = 0; i < order.size() && i < 8; ++i) r.order[i] = order[i];
    return add(p, Named{shape_tensor("ri" + tag, in)},
               Named{{"ro" + tag, tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {1})}});
  }
  void run_global(GraphNode* layer) {
    Context ctx;
    object_for(layer)->global_layer_proc_with_param(&ctx, layer->id);
  }
};

TEST_F(QY7104XShapeTransfer, BlocksMatchTheirPackedFixtures) {
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, R"(import struct
def put(name, data):
    open(name + '.bin', 'wb').write(data)
put('word_shape', struct.pack('<i', 0))
put('word_array', struct.pack('<i', 1))
put('word_none', struct.pack('<i', -1))
put('coeff2neuron', struct.pack('<8iii', 2, 3, 4, 0, 0, 0, 0, 0, 3, 1))
put('topk', struct.pack('<iii', 5, -1, 2))
put('empty', b'')
put('shape_const', struct.pack('<i8iii', 1, 4, 0, 0, 0, 0, 0, 0, 0, 6, 16) +
    struct.pack('<4i', 1, 3, 224, 224))
put('shape_const_nodata', struct.pack('<i8iii', 2, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0))
put('shape_op', struct.pack('<i', 3))
sl = struct.pack('<8i', 0, 1, 0, 0, 0, 0, 0, 0) + struct.pack('<8i', 2, -1, 0, 0, 0, 0, 0, 0)
sl += struct.pack('<8i', 1, 1, 0, 0, 0, 0, 0, 0) + struct.pack('<6i', 2, 1, 2, 4, 0, 0)
put('slice_params', sl + struct.pack('<i', 0))
put('slice_inputs', sl + struct.pack('<i', 1))
put('pack_one', struct.pack('<ii', 0, 1))
put('pack_many', struct.pack('<ii', 1, 0))
put('reorder', struct.pack('<9i', 3, 2, 0, 1, 0, 0, 0, 0, 0))
put('expand_ndims', struct.pack('<ii', -1, 2))
put('unary', struct.pack('<i', 5))
)"),
            0);
  auto fx = [&](const char* name) { return read_binary<uint8_t>(dir + "/" + name + ".bin"); };

  // The word names the host side's kind: a host-to-device copy's input, a
  // device-to-host copy's output (its input is a device tensor).
  auto transfer = [&](layer_type t, const std::string& tag, TENSOR_TYPE_T host_type) {
    layer_param p(t);
    const bool to_host = t == QYNET_DEVICE2HOST;
    return add(p, Named{{"ti" + tag, tp(to_host ? QYNET_NEURON : host_type, DTYPE_INT32, {4})}},
               Named{{"to" + tag, tp(to_host ? host_type : QYNET_NEURON, DTYPE_INT32, {4})}});
  };
  GraphNode* d2h_shape = transfer(QYNET_DEVICE2HOST, "0", QYNET_NEURON_SHAPE);
  GraphNode* d2h_array = transfer(QYNET_DEVICE2HOST, "1", QYNET_NEURON_ARRAY);
  GraphNode* d2h_none = transfer(QYNET_DEVICE2HOST, "2", QYNET_NEURON);
  GraphNode* h2d_none = transfer(QYNET_HOST2DEVICE, "3", QYNET_NEURON);
  GraphNode* h2d_shape = transfer(QYNET_HOST2DEVICE, "4", QYNET_NEURON_SHAPE);
  layer_param c2n(QYNET_COEFF2NEURON);
  GraphNode* c2n_l = add(c2n, Named{{"coeff", tp(QYNET_COEFF, DTYPE_FP16, {2, 3, 4})}},
                         Named{{"view", tp(QYNET_NEURON, DTYPE_FP16, {2, 3, 4})}});
  tensor("coeff")->param.shape[5] = 9;  // beyond the rank: not written
  layer_param topk(QYNET_TOPK);
  topk.layer_param_u.topk_param = {5, -1, 2};
  GraphNode* topk_l = add(topk, Named{{"tk", tp(QYNET_NEURON, DTYPE_FP32, {4, 10})}},
                          Named{{"tv", tp(QYNET_NEURON, DTYPE_FP32, {4, 5})},
                                {"ti", tp(QYNET_NEURON, DTYPE_INT32, {4, 5})}});
  layer_param ref(QYNET_SHAPE_REF);
  GraphNode* ref_l = add(ref, Named{{"rx", tp(QYNET_NEURON, DTYPE_FP32, {1, 3, 4, 4})}},
                         Named{{"rs", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {4})}});
  layer_param assign(QYNET_SHAPE_ASSIGN);
  GraphNode* assign_l = add(assign,
                            Named{{"ax", tp(QYNET_NEURON, DTYPE_FP32, {1, 48})},
                                  {"as", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}},
                            Named{{"ay", tp(QYNET_NEURON, DTYPE_FP32, {3, 16})}});
  layer_param sc(QYNET_SHAPE_CONST);
  GraphNode* sc_l = add(sc, Named{{"sci", tp(QYNET_COEFF, DTYPE_INT32, {4})}},
                        Named{shape_tensor("sco", {1, 3, 224, 224})});
  layer_param sc2(QYNET_SHAPE_CONST);
  GraphNode* sc2_l = add(sc2, Named{{"sci2", tp(QYNET_COEFF, DTYPE_FP32, {2, 3})}},
                         Named{{"sco2", tp(QYNET_NEURON_SHAPE, DTYPE_FP32, {2, 3})}});
  layer_param op(QYNET_SHAPE_OP);
  op.layer_param_u.shape_op_param.binary_op = 3;
  GraphNode* op_l = add(op, Named{shape_tensor("oa", {2, 3}), shape_tensor("ob", {4, 5})},
                        Named{{"oc", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}});
  auto slice = [&](const std::string& tag, int inputs) {
    layer_param p(QYNET_SHAPE_SLICE);
    stride_slice_layer_param& s = p.layer_param_u.stride_slice_param;
    s.shape_size = 2;
    s.begin_mask = 1;
    s.end_mask = 2;
    s.begin_index[1] = 1;
    s.end_index[0] = 2;
    s.end_index[1] = -1;
    s.stride[0] = s.stride[1] = 1;
    s.shrink_axis_mask = 4;
    Named in{shape_tensor("si" + tag, {4, 5, 6})};
    for (int i = 1; i < inputs; ++i)
      in.push_back(shape_tensor("sb" + tag + std::to_string(i), {0, 1}));
    return add(p, in, Named{{"so" + tag, tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}});
  };
  GraphNode* slice_params = slice("0", 1);
  GraphNode* slice_inputs = slice("1", 4);
  auto pack = [&](const std::string& tag, int inputs, int axis) {
    layer_param p(QYNET_SHAPE_PACK);
    p.layer_param_u.shape_pack_param.axis = axis;
    Named in;
    for (int i = 0; i < inputs; ++i)
      in.push_back(shape_tensor("pi" + tag + std::to_string(i), {7}));
    return add(p, in, Named{{"po" + tag, tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {inputs})}});
  };
  GraphNode* pack_one = pack("0", 1, 1);
  GraphNode* pack_many = pack("1", 3, 0);
  GraphNode* reorder_l = reorder("", {5, 6, 7}, {2, 0, 1});
  layer_param en(QYNET_SHAPE_EXPAND_NDIMS);
  en.layer_param_u.expand_dim_param = {-1, 2};
  GraphNode* en_l = add(en, Named{shape_tensor("ei", {3, 4})},
                        Named{{"eo", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {4})}});
  layer_param un(QYNET_SHAPE_UNARY);
  un.layer_param_u.shape_unary_param.active_type = 5;
  un.layer_param_u.shape_unary_param.coeffs[0] = 2.0f;  // not carried
  GraphNode* un_l = add(un, Named{shape_tensor("ui", {3, 4})},
                        Named{{"uo", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}});

  QY_IN_CHILD(false, {
    const struct {
      GraphNode* layer;
      const char* fixture;
      int fw_type;
    } cases[] = {
        {d2h_shape, "word_shape", 78},
        {d2h_array, "word_array", 78},
        {d2h_none, "word_none", 78},
        {h2d_none, "word_none", 77},
        {h2d_shape, "word_shape", 77},
        {c2n_l, "coeff2neuron", 100},
        {topk_l, "topk", 57},
        {ref_l, "empty", 38},
        {assign_l, "empty", 43},
        {sc_l, "shape_const", 39},
        {sc2_l, "shape_const_nodata", 39},
        {op_l, "shape_op", 40},
        {slice_params, "slice_params", 41},
        {slice_inputs, "slice_inputs", 41},
        {pack_one, "pack_one", 42},
        {pack_many, "pack_many", 42},
        {reorder_l, "reorder", 44},
        {en_l, "expand_ndims", 70},
        {un_l, "unary", 88},
    };
    for (const char* chip : {"QY7104X", "Corvid2"}) {
      new TPUInfo(chip);
      for (const auto& c : cases) {
        auto obj = object_for(c.layer);
        auto* d = dynamic_cast<dynamic_layer*>(obj.get());
        ASSERT_NE(d, nullptr) << c.fixture << " on " << chip;
        EXPECT_EQ(qy7104x_ir_block(*d), fx(c.fixture)) << c.fixture << " on " << chip;
        EXPECT_EQ(d->get_fw_layer_type(), c.fw_type) << c.fixture << " on " << chip;
      }
    }
  });
}

TEST_F(QY7104XShapeTransfer, PlacementAnswersOnBothChips) {
  // has_local_layer, if_set_to_global_layer, must_dynamic_run, may_support_reorder.
  const struct {
    layer_type type;
    bool local, global, dynamic_run, reorder;
    const char* name;
  } rows[] = {
      {QYNET_DEVICE2HOST, false, true, true, false, "QYNET_DEVICE2HOST"},
      {QYNET_HOST2DEVICE, false, true, true, false, "QYNET_HOST2DEVICE"},
      {QYNET_COEFF2NEURON, false, true, false, false, "QYNET_COEFF2NEURON"},
      {QYNET_TOPK, false, true, true, false, "QYNET_TOPK"},
      {QYNET_SHAPE_REF, false, true, false, false, "QYNET_SHAPE_REF"},
      {QYNET_SHAPE_REORDER, false, true, false, false, "QYNET_SHAPE_REORDER"},
      {QYNET_SHAPE_UNARY, false, true, false, false, "QYNET_SHAPE_UNARY"},
  };
  layer_param any(QYNET_RELU);
  GraphNode* l = add(any, Named{{"px", tp(QYNET_NEURON, DTYPE_FP32, {1, 2})}},
                     Named{{"py", tp(QYNET_NEURON, DTYPE_FP32, {1, 2})}});
  QY_IN_CHILD(false, {
    for (const char* chip : {"QY7104X", "Corvid2"}) {
      new TPUInfo(chip);
      for (const auto& r : rows) {
        auto obj =
            QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(), r.type);
        ASSERT_NE(obj, nullptr) << chip << " " << r.type;
        obj->setParam(net.get());
        EXPECT_EQ(obj->has_local_layer(l->id), r.local) << chip << " " << r.type;
        EXPECT_EQ(obj->if_set_to_global_layer(l->id), r.global) << chip << " " << r.type;
        EXPECT_EQ(obj->must_dynamic_run(l->id), r.dynamic_run) << chip << " " << r.type;
        EXPECT_EQ(obj->may_support_reorder(l->id), r.reorder) << chip << " " << r.type;
        EXPECT_EQ(obj->get_layer_name(l->id), r.name) << chip << " " << r.type;
      }
    }
  });
}

TEST_F(QY7104XShapeTransfer, HostReorderEqualsNumpyIndexing) {
  QY_REQUIRE_NUMPY();
  const struct {
    std::vector<int32_t> in;
    std::vector<int32_t> order;
  } cases[] = {
      {{5, 6, 7}, {2, 0, 1}},
      {{1, 3, 224, 224}, {0, 2, 3, 1}},
      {{9, 4, 2, 8, 3}, {2, 2, 0}},  // fewer entries than the input, one repeated
      {{11, 12, 13, 14, 15, 16, 17, 18}, {7, 6, 5, 4, 3, 2, 1, 0}},
  };
  std::string script = "import numpy as np\nwith open('want.txt', 'w') as f:\n";
  std::vector<GraphNode*> layers;
  int k = 0;
  for (const auto& c : cases) {
    auto list = [](const std::vector<int32_t>& v) {
      std::string s = "[";
      for (int x : v) s += std::to_string(x) + ",";
      return s + "]";
    };
    script += "    f.write(' '.join(str(v) for v in np.array(" + list(c.in) + ", dtype=np.int32)[" +
              list(c.order) + "]) + '\\n')\n";
    layers.push_back(reorder(std::to_string(k++), c.in, c.order));
  }
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, script), 0);
  std::vector<std::vector<int32_t>> want;
  {
    std::ifstream f(dir + "/want.txt");
    std::string line;
    while (std::getline(f, line)) {
      std::istringstream ss(line);
      want.emplace_back();
      for (int32_t v; ss >> v;) want.back().push_back(v);
    }
  }
  ASSERT_EQ(want.size(), layers.size());
  QY_IN_CHILD(false, {
    for (size_t i = 0; i < layers.size(); ++i) {
      run_global(layers[i]);
      const GraphEdge* in = tensor("ri" + std::to_string(i));
      const GraphEdge* out = tensor("ro" + std::to_string(i));
      EXPECT_EQ(out->param.host_mem.to_vector<int32_t>(), want[i]) << "case " << i;
      EXPECT_EQ(out->get_type(), in->get_type()) << "case " << i;
      EXPECT_EQ(out->get_data_type(), in->get_data_type()) << "case " << i;
      EXPECT_EQ(out->param.dims, in->param.dims) << "case " << i;
      EXPECT_EQ(out->param.shape[0], in->param.shape[0]) << "case " << i;
    }
  });
}

TEST_F(QY7104XShapeTransfer, FatalPaths) {
  layer_param topk(QYNET_TOPK);
  topk.layer_param_u.topk_param = {2, 0, 1};
  GraphNode* topk_l = add(
      topk, Named{{"tk", tp(QYNET_NEURON, DTYPE_FP32, {4})}},
      Named{{"tv", tp(QYNET_NEURON, DTYPE_FP32, {2})}, {"ti", tp(QYNET_NEURON, DTYPE_INT32, {2})}});
  QY_CHILD_DIES(false, 255, "\\] 0\n(.|\n)*ASSERT info: none\\.", run_global(topk_l));

  const struct {
    std::vector<int32_t> in;
    std::vector<int32_t> order;
    const char* pattern;
  } cases[] = {
      {{5, 6, 7},
       {0, 3, 1},
       "lp\\.order\\[i\\]<lp\\.order_num && lp\\.order\\[i\\]>=0(.|\n)*ASSERT info: none\\."},
      {{5, 6, 7},
       {-1, 0, 1},
       "lp\\.order\\[i\\]<lp\\.order_num && lp\\.order\\[i\\]>=0(.|\n)*ASSERT info: none\\."},
      {{5, 6}, {0, 1, 1}, "layer .*: order_num 3 exceeds the input's 2 host elements"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9},
       {0, 1, 2, 3, 4, 5, 6, 7, 8},
       "layer .*: order_num 9 is outside \\[0, 8\\]"},
  };
  int k = 0;
  for (const auto& c : cases) {
    GraphNode* l = reorder("f" + std::to_string(k++), c.in, c.order);
    QY_CHILD_DIES(false, 255, c.pattern, run_global(l));
  }
}

}  // namespace
}  // namespace qytest
