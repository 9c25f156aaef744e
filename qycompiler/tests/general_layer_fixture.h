// A net graph for the general-layer tests: tensors with host values, layers
// of the general kinds served by the registry of the chosen chip, and a
// numpy oracle for folded values.
#ifndef QYCOMPILER_GENERAL_LAYER_FIXTURE_H_
#define QYCOMPILER_GENERAL_LAYER_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chip_class.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_general_layer.h"
#include "qyfunc/qytpu_arch_info.h"
#include "test_util.h"

namespace qytest {

using namespace qycompiler;

class GeneralGraph {
 public:
  explicit GeneralGraph(const char* chip) {
    new TPUInfo(chip);
    net = std::make_unique<NetGraph>();
    g = net->get_basic_graph();
  }
  ~GeneralGraph() {
    net.reset();
    qycompiler_layer::qycompiler_layers_.clear();
  }

  // A tensor of the given kind; `values` (ints or floats) become its host data.
  template <typename T = float>
  GraphEdge* tensor(const std::string& name, TENSOR_TYPE_T type, DATA_TYPE_T dtype,
                    std::vector<int> shape, const std::vector<T>& values = {}) {
    tensor_param p(type, dtype);
    p.dims = static_cast<int>(shape.size());
    for (size_t i = 0; i < shape.size(); ++i) p.shape[i] = shape[i];
    if (!values.empty()) p.host_mem.raw_assign(values.data(), values.size(), dtype);
    return g->add_tensor(name, p);
  }
  GraphEdge* neuron(const std::string& name, std::vector<int> shape,
                    DATA_TYPE_T dtype = DTYPE_FP32) {
    return tensor<float>(name, QYNET_NEURON, dtype, shape);
  }
  GraphEdge* shape_tensor(const std::string& name, const std::vector<int>& values) {
    return tensor<int>(name, QYNET_NEURON_SHAPE, DTYPE_INT32, {static_cast<int>(values.size())},
                       values);
  }

  // A layer reading `ins` and writing one new, not yet inferred output "out".
  GraphNode* layer(const layer_param& lp, const std::vector<GraphEdge*>& ins,
                   const std::string& out = "out") {
    tensor_param o;
    o.dims = -1;
    layer_param p = lp;
    return g->add_layer(p, ins, std::vector<GraphEdge*>{g->add_tensor(out, o)});
  }

  bool infer(GraphNode* l) { return net->layer_inference(l->id); }
  std::shared_ptr<qycompiler_layer> object(GraphNode* l) {
    return net->get_qycompiler_layer(l->id);
  }

  std::unique_ptr<NetGraph> net;
  Graph* g = nullptr;
};

inline std::vector<int> shape_of(const GraphEdge* t) {
  return std::vector<int>(t->param.shape, t->param.shape + std::max(t->param.dims, 0));
}

template <typename T>
std::vector<T> host_values(const GraphEdge* t) {
  return t->param.host_mem.to_vector<T>();
}

// numpy text of an array: np.array([...], dtype=<dtype>).reshape(shape)
template <typename T>
std::string py_array(const std::vector<T>& v, const std::vector<int>& shape, const char* dtype) {
  std::ostringstream os;
  os.precision(9);
  os << "np.array([";
  for (size_t i = 0; i < v.size(); ++i) os << (i ? "," : "") << v[i];
  os << "], dtype=np." << dtype << ").reshape((";
  for (int s : shape) os << s << ",";
  os << "))";
  return os.str();
}

// Expressions evaluated by numpy; each result is written as raw bytes and
// read back by name.
class NumpyOracle {
 public:
  void add(const std::string& name, const std::string& expr) {
    body_ << "open('" << name << ".bin','wb').write(np.ascontiguousarray(" << expr
          << ").tobytes())\n";
  }
  bool run() {
    dir_ = make_temp_dir();
    return run_python(dir_, "import numpy as np\n" + body_.str()) == 0;
  }
  template <typename T>
  std::vector<T> get(const std::string& name) const {
    return read_binary<T>(dir_ + "/" + name + ".bin");
  }

 private:
  std::ostringstream body_;
  std::string dir_;
};

// Each row (name, chip, message, run) runs in a child on a fresh graph of
// its chip and must end with status 255 and a log matching its message.
template <typename Rows>
void expect_each_row_stops(const Rows& rows) {
  for (const auto& f : rows) {
    SCOPED_TRACE(f.name);
    EXPECT_EXIT(
        {
          GeneralGraph gg(f.chip);
          f.run(gg);
          fprintf(stderr, "no stop\n");
          exit(0);
        },
        ::testing::ExitedWithCode(255), f.message);
  }
}

}  // namespace qytest

#endif  // QYCOMPILER_GENERAL_LAYER_FIXTURE_H_
