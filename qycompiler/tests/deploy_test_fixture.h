// The graph-pass fixture for layer deployment tests: CPU layers own the
// constant arrays that deployment binds to them, freed here.
#ifndef QYCOMPILER_DEPLOY_TEST_FIXTURE_H_
#define QYCOMPILER_DEPLOY_TEST_FIXTURE_H_

#include <cstdint>

#include "graph/qycompiler_cpu_const.h"
#include "graph_pass_fixture.h"

namespace qytest {

class DeployPassTest : public GraphPassTest {
 public:
  void TearDown() override {
    for (const auto& kv : g->get_layers()) {
      cpu_layer_param& cp = kv.second->param.layer_param_u.cpu_param;
      if (!kv.second->is_cpu() || cp.cpu_const == nullptr) continue;
      for (int k = 0; k < cp.cpu_const_num; ++k)
        delete[] static_cast<uint8_t*>(cp.cpu_const[k].data);
      delete[] cp.cpu_const;
      cp.cpu_const = nullptr;
    }
    GraphPassTest::TearDown();
  }
};

}  // namespace qytest

#endif  // QYCOMPILER_DEPLOY_TEST_FIXTURE_H_
