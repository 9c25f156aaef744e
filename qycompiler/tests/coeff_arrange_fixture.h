// Hand-built graphs for the coefficient-arrangement tests: tensors by name
// with their kind, type, shape and host bytes, layers over them.
#ifndef QYCOMPILER_COEFF_ARRANGE_FIXTURE_H_
#define QYCOMPILER_COEFF_ARRANGE_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "coeff_arrange/coeff_arranger.h"
#include "graph/qycompiler_basics.h"
#include "qyfunc/qytpu_arch_info.h"
#include "test_util.h"

namespace qytest {

using namespace qycompiler;

// Records every call as "Op(name,...)" and answers true for the ops named
// in `accept`.
class RecordingArranger : public CoeffArranger {
 public:
  using CoeffArranger::BiasaddArr;
  // Entries stand in call order, and a hook answered false is recorded like an accepted one.
  std::vector<std::string> calls;
  // Holds bare method names such as "ConvWeightArr", without edge names. It starts empty, so every
  // recorded hook answers false until a test inserts a name.
  std::set<std::string> accept;

  // Builds one entry, e.g. "ConvWeightBiasArr(w,b)". A null edge is written as "null" instead of
  // being dereferenced, so a test can check that an optional edge was absent. The answer depends
  // on the op name alone, not on the edges.
  bool rec(const char* op, std::initializer_list<GraphEdge*> edges) {
    std::string s = std::string(op) + "(";
    bool first = true;
    for (GraphEdge* e : edges) {
      s += (first ? "" : ",") + (e != nullptr ? e->name : std::string("null"));
      first = false;
    }
    calls.push_back(s + ")");
    return accept.count(op) != 0;
  }

// `#op` turns the method name into the recorded text, so the override, the entry in `calls` and
// the key in `accept` can't drift apart. `override` makes a changed base signature a compile error
// instead of an unrecorded call.
#define REC1(op) \
  bool op(GraphEdge* a) override { return rec(#op, {a}); }
#define REC2(op) \
  bool op(GraphEdge* a, GraphEdge* b) override { return rec(#op, {a, b}); }
#define REC3(op) \
  bool op(GraphEdge* a, GraphEdge* b, GraphEdge* c) override { return rec(#op, {a, b, c}); }
  // An override declared here hides base overloads of the same name; the using-declaration at the
  // top of the class keeps those of BiasaddArr callable.
  REC1(ConvWeightArr)
  REC1(ConvBiasArr)
  REC2(ConvWeightBiasArr)
  REC3(ConvWeightBiasRQArr)
  REC1(WinoWeightArr)
  REC1(WinoBiasArr)
  REC2(WinoWeightBiasArr)
  REC1(DeconvWeightArr)
  REC1(DeconvBiasArr)
  REC1(BiasaddArr)
  REC1(BNWeightArr)
  REC1(BNBiasArr)
  REC1(BNRshiftArr)
  REC3(ScaleWeightBiasRshiftArr)
  REC1(ScaleWeightArr)
  REC1(ScaleBiasArr)
  REC1(ScaleRshiftArr)
  REC1(LSTMXweightArr)
  REC1(LSTMXbiasArr)
  REC1(LSTMHweightArr)
  REC1(LSTMXSweightArr)
  REC1(PytorchLSTMWeightArr)
  REC1(PytorchLSTMBiasArr)
  REC1(BroadcastBinCoeffArr)
  REC1(EltwiseBinCoeffArr)
  REC1(FcWeightArr)
  REC1(FcBiasArr)
  REC1(Conv3dWeightArr)
  REC1(Deconv3dWeightArr)
  REC1(BinaryShiftCoeffArr)
  REC1(ArithShiftNumArr)
  REC1(StrideCalcCoeffArr)
  REC1(Coeff2NeuronInputArr)
  REC1(Int32RequantCoeffArr)
#undef REC1
#undef REC2
#undef REC3
};

class CoeffGraphTest : public ::testing::Test {
 protected:
  // The chip is chosen before the graph exists, and again for each test, so a chip picked by an
  // earlier test doesn't carry over.
  void SetUp() override {
    chip("QY7104X");
    g = std::make_unique<Graph>();
  }

  // The chip of the process; the newest description answers.
  static void chip(const char* name) { new TPUInfo(name); }

  // A tensor; coefficients get `bytes` (or zeros) as host data.
  GraphEdge* tensor(const std::string& name, TENSOR_TYPE_T type, DATA_TYPE_T dtype,
                    std::vector<int> shape, std::vector<uint8_t> bytes = {}) {
    // A known name returns the existing tensor and ignores the other arguments, so several layers
    // can name one tensor, but a second call can't change its shape or bytes.
    GraphEdge* t = g->get_tensor_by_name(name);
    if (t != nullptr) return t;
    tensor_param p(type, dtype);
    p.dims = static_cast<int>(shape.size());
    for (size_t i = 0; i < shape.size(); ++i) p.shape[i] = shape[i];
    t = g->create_edge(name, p);
    if (is_COEFF(type)) {
      // An empty shape counts as one element.
      int64_t n = 1;
      for (int d : shape) n *= d;
      // Shape {2,3} with a 4-byte type gives n = 6 and 24 zero bytes.
      if (bytes.empty()) bytes.assign(n * get_type_len(dtype), 0);
      // The count passed is in elements, not bytes, so `bytes` from a caller must hold n times the
      // type length.
      t->param.host_mem.raw_assign(bytes.data(), n, dtype);
    }
    return t;
  }
  GraphEdge* neuron(const std::string& name, DATA_TYPE_T dtype, std::vector<int> shape) {
    return tensor(name, QYNET_NEURON, dtype, shape);
  }
  GraphEdge* coeff(const std::string& name, DATA_TYPE_T dtype, std::vector<int> shape,
                   std::vector<uint8_t> bytes = {}) {
    return tensor(name, QYNET_COEFF, dtype, shape, bytes);
  }

  GraphNode* layer(layer_type type, std::vector<GraphEdge*> ins, std::vector<GraphEdge*> outs,
                   std::function<void(layer_param&)> set = nullptr) {
    // `set` edits the parameters after the type is fixed and before the graph receives them.
    layer_param p(type);
    if (set) set(p);
    return g->add_layer(p, ins, outs);
  }

  // The standard fixes the output of mt19937, so a seed gives the same bytes on every platform.
  static std::vector<uint8_t> random_bytes(int64_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    return b;
  }
  static std::vector<uint8_t> host_of(const GraphEdge* t) {
    return t->param.host_mem.to_vector<uint8_t>();
  }
  // Only the first `dims` entries of the shape array count.
  static std::vector<int> shape_of(const GraphEdge* t) {
    return std::vector<int>(t->param.shape, t->param.shape + t->param.dims);
  }

  std::unique_ptr<Graph> g;
};

// A graph test with a numpy oracle: binary files go to a fresh folder, and
// check() runs `models` then `body` there; the script fails when its list
// `failed` is not empty.
class CoeffOracleTest : public CoeffGraphTest {
 protected:
  void SetUp() override {
    // The base SetUp has to be called by hand, since this override replaces it; without the call
    // `g` stays null.
    CoeffGraphTest::SetUp();
    dir = make_temp_dir();
  }
  void save(const std::string& name, const std::vector<uint8_t>& bytes) {
    // The stream closes when the function returns, so the file is complete before a script reads
    // it.
    std::ofstream f(dir + "/" + name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void check(const char* models, const std::string& body) {
    // The last line uses `failed` and `sys`, so `models` or `body` must define the one and import
    // the other, and `models` must end its own last line.
    const std::string script = std::string(models) + body + "\nif failed: sys.exit(1)\n";
    EXPECT_EQ(run_python(dir, script), 0) << body;
  }

  std::string dir;
};

}  // namespace qytest

#endif  // QYCOMPILER_COEFF_ARRANGE_FIXTURE_H_
