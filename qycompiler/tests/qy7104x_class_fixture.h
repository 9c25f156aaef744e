// Shared pieces of the QY7104X class tests: a graph on the QY7104X, the
// registry's class bound to a hand-built layer, and an IR block measured and
// written by the class (the two lengths must agree, nothing past them).
#ifndef QYCOMPILER_TESTS_QY7104X_CLASS_FIXTURE_H_
#define QYCOMPILER_TESTS_QY7104X_CLASS_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layers/dynamic_layer.h"
#include "layers/qycompiler_layer_factory.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qytest {

inline std::vector<uint8_t> qy7104x_ir_block(qycompiler::dynamic_layer& d) {
  const int n = d.write_global_ir_param(nullptr);
  std::vector<uint8_t> b(n + 4, 0xEE);
  EXPECT_EQ(d.write_global_ir_param(b.data()), n) << "written length differs from measured";
  EXPECT_EQ(b[n], 0xEE) << "wrote past its size";
  b.resize(n);
  return b;
}

class QY7104XClassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    new TPUInfo("QY7104X");
    net = std::make_unique<NetGraph>();
    net->clear();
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
  GraphEdge* tensor(const std::string& name) {
    return net->get_tensor_by_id(net->get_tensor_id_by_name(name));
  }
  std::unique_ptr<NetGraph> net;
};

}  // namespace qytest

#endif  // QYCOMPILER_TESTS_QY7104X_CLASS_FIXTURE_H_
