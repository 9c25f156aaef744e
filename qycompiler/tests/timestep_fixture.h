// A small world for the time-step tests: a net graph whose layer class has
// chosen working-buffer sizes and L2 inputs, and whose tensor classes size a
// tensor by a formula the tests derive expected values from.
#ifndef QYCOMPILER_TIMESTEP_FIXTURE_H_
#define QYCOMPILER_TIMESTEP_FIXTURE_H_

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "graph/qycompiler_tensor_factory.h"
#include "optimizer/layer_group/qycompiler_lg_pass.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qytest {

using namespace qycompiler;

using Shape5 = std::array<int, 5>;

class SizedLayer : public qycompiler_layer {
 public:
  Graph* graph = nullptr;
  std::map<int, int> imm_size;              // by layer id
  std::set<std::pair<int, int>> l2_inputs;  // (layer id, input index)
  std::map<int, std::vector<Shape5>> shapes_seen;

  bool if_set_to_global_layer(int) override { return false; }
  int get_local_buffer_size(int id, const int** shapes) override {
    std::vector<Shape5>& seen = shapes_seen[id];
    seen.clear();
    for (size_t i = 0; i < graph->must_get_layer_by_id(id)->get_input_tensors().size(); ++i) {
      Shape5 s;
      for (int k = 0; k < 5; ++k) s[k] = shapes[i][k];
      seen.push_back(s);
    }
    return imm_size[id];
  }
  bool local_layer_input_l2mem(int id, int index) const override {
    return l2_inputs.count({id, index}) != 0;
  }
};

// Size of a tensor's buffer: 100 x id + start lane, + 7 when double
// buffered, + 50000 in a 3-D group.
inline int64_t sized_tensor_bytes(int id, int lane, bool double_buffer, group_type_t type) {
  return 100 * id + lane + (double_buffer ? 7 : 0) + (type == GROUP_3D ? 50000 : 0);
}

class SizedTensor : public qycompiler_tensor {
 public:
  explicit SizedTensor(bool coeff) : qycompiler_tensor("sized"), coeff_(coeff) {}
  int64_t get_tensor_local_mem_size(int id, int lane, bool double_buffer,
                                    group_type_t type) override {
    return sized_tensor_bytes(id, lane, double_buffer, type);
  }
  bool is_coeff() override { return coeff_; }
  bool is_neuron() override { return !coeff_; }
  int generate_hold_coeff_tensor(int, int step) override { return coeff_ ? step : -1; }

 private:
  bool coeff_;
};

// A table whose derived state a test may set by hand.
class TestTable : public NetTimeStep {
 public:
  using BasicTimeStep::hold_coeff_tensor;
  using BasicTimeStep::l2_hold_tensor;
  using BasicTimeStep::swpipl_stage_num;
  using BasicTimeStep::tensor_swpipl_stage;

  // Stage 0 for every move of the rows that has none yet.
  void stage_all() {
    for (const TimestepRow& row : timestep_table)
      for (const auto& m : row.tensors) tensor_swpipl_stage.insert({m, 0});
  }
  int buffer_end(int start, int id, int imm = 0) {
    auto it = lmem_buffer.find({start, id, static_cast<uint8_t>(imm)});
    return it == lmem_buffer.end() ? -100 : it->second.end_ts;
  }
};

class TimeStepTest : public ::testing::Test {
 protected:
  virtual const char* chip() const { return "QY7104X"; }

  void SetUp() override {
    new TPUInfo(chip());  // the chip stays selected for the process
    net = std::make_unique<NetGraph>();
    g = net->get_basic_graph();
    layer_cls = std::make_shared<SizedLayer>();
    layer_cls->graph = g;
    layer_cls->setParam(net.get());
    qycompiler_layer::qycompiler_layers_.assign(LAYER_UNKNOWN + 1, layer_cls);
    qycompiler_tensor::qycompiler_tensors_.clear();
    for (int type = QYNET_NEURON; type <= QYNET_COEFF_ALIGN; ++type) {
      auto t = std::make_shared<SizedTensor>(is_COEFF(static_cast<TENSOR_TYPE_T>(type)));
      t->setParam(net.get());
      qycompiler_tensor::qycompiler_tensors_.push_back(t);
    }
  }
  void TearDown() override {
    net.reset();
    qycompiler_layer::qycompiler_layers_.clear();
    qycompiler_tensor::qycompiler_tensors_.clear();
  }

  // Names starting with "w" are FP32 coefficients {4, 4, 3, 3}, all others
  // FP32 neurons {1, 4, 8, 8}. Returns the layer id, also kept under label.
  int layer(const std::string& label, layer_type type, std::vector<std::string> ins,
            std::vector<std::string> outs, int concat_axis = 1) {
    auto desc = [](const std::string& n) {
      const bool coeff = n[0] == 'w';
      tensor_param p(coeff ? QYNET_COEFF : QYNET_NEURON, DTYPE_FP32);
      const std::vector<int> s =
          coeff ? std::vector<int>{4, 4, 3, 3} : std::vector<int>{1, 4, 8, 8};
      p.dims = 4;
      for (int i = 0; i < 4; ++i) p.shape[i] = p.shape_dyn[i] = s[i];
      return std::make_pair(n, p);
    };
    std::vector<std::pair<std::string, tensor_param>> in, out;
    for (auto& n : ins) in.push_back(desc(n));
    for (auto& n : outs) out.push_back(desc(n));
    layer_param p(type);
    if (type == QYNET_CONCAT) p.layer_param_u.concat_param.concat_axis = concat_axis;
    GraphNode* l = g->add_layer(p, in, out);
    labels[label] = l->get_id();
    return l->get_id();
  }
  int L(const std::string& label) const { return labels.at(label); }
  int T(const std::string& name) const { return g->get_tensor_by_name(name)->get_id(); }
  GraphEdge* E(const std::string& name) const { return g->get_tensor_by_name(name); }
  std::pair<int, ld_st_type> ld(const std::string& n) const { return {T(n), TIMESTEP_LOAD}; }
  std::pair<int, ld_st_type> st(const std::string& n) const { return {T(n), TIMESTEP_STORE}; }
  std::pair<int, ld_st_type> l2(const std::string& n) const { return {T(n), TIMESTEP_LD_G2L2}; }
  std::pair<int, ld_st_type> mv(const std::string& n) const { return {T(n), TIMESTEP_MOVE}; }
  void channels(const std::string& n, int c) { E(n)->param.shape[1] = c; }

  std::unique_ptr<NetGraph> net;
  Graph* g = nullptr;
  std::shared_ptr<SizedLayer> layer_cls;
  std::map<std::string, int> labels;
};

}  // namespace qytest

#endif  // QYCOMPILER_TIMESTEP_FIXTURE_H_
