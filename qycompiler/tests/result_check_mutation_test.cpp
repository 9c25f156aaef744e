// Mutations of the references of a small float CNN (conv, ReLU, max pool,
// conv, fully connected) compiled for the QY7104X with the result check:
// PyTorch computes the references; unchanged they pass, and one element of
// any compared tensor moved beyond its bound (first, last, a seeded random
// index) or the whole tensor scaled by 1.01 stops the compile naming that
// tensor and its layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "checked_compile_child.h"
#include "qycompiler_if.h"
#include "qycompiler_if_lite.h"
#include "test_util.h"

namespace qytest {
namespace {

const char kOracle[] = R"PY(
import numpy as np, torch
rng = np.random.default_rng(177)
def save(name, a): a.astype(np.float32).tofile(name + '.bin')
x = rng.normal(0, 1, (1, 8, 16, 16)).astype(np.float32)
w1 = rng.normal(0, 0.2, (16, 8, 3, 3)).astype(np.float32); b1 = rng.normal(0, 0.1, 16).astype(np.float32)
w2 = rng.normal(0, 0.1, (16, 16, 3, 3)).astype(np.float32); b2 = rng.normal(0, 0.1, 16).astype(np.float32)
wf = rng.normal(0, 0.05, (10, 1024)).astype(np.float32); bf = rng.normal(0, 0.1, 10).astype(np.float32)
for n, a in [('x', x), ('w1', w1), ('b1', b1), ('w2', w2), ('b2', b2), ('wf', wf), ('bf', bf)]: save(n, a)
t = torch.from_numpy
F = torch.nn.functional
c1 = F.conv2d(t(x), t(w1), t(b1), padding=1)
r1 = F.relu(c1)
p1 = F.max_pool2d(r1, 2, 2)
c2 = F.conv2d(p1, t(w2), t(b2), padding=1)
y = F.linear(c2.reshape(1, -1), t(wf), t(bf))
for n, a in [('c1', c1), ('r1', r1), ('p1', p1), ('c2', c2), ('y', y)]: save(n, a.numpy())
)PY";

const std::vector<std::string> kTensors = {"c1", "r1", "p1", "c2", "y"};

class ResultCheckMutation : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!python_has_module("torch")) return;
    dir_ = new std::string(make_temp_dir());
    if (run_python(*dir_, kOracle) != 0) {
      delete dir_;
      dir_ = nullptr;
      return;
    }
    for (const char* n : {"x", "w1", "b1", "w2", "b2", "wf", "bf", "c1", "r1", "p1", "c2", "y"})
      data_[n] = read_binary<float>(*dir_ + "/" + n + ".bin");
  }
  void SetUp() override {
    if (dir_ == nullptr) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  }

  // A checked compile with the references as given; `measure` names the
  // file the check records its comparisons in.
  static ChildCompile compile(const std::map<std::string, std::vector<float>>& refs,
                              const std::string& measure) {
    return checked_compile_in_child([&](void* h) {
      if (!measure.empty()) setenv("QYCOMPILER_CMP_MEASURE", measure.c_str(), 1);
      static const int sx[4] = {1, 8, 16, 16}, sc[4] = {1, 16, 16, 16}, sp[4] = {1, 16, 8, 8};
      static const int sy[2] = {1, 10};
      add_conv_layer(h, sx, 4, "x", sc, 4, "c1", "conv1", data_["w1"].data(), data_["b1"].data(), 3,
                     3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
      add_relu_layer(h, sc, 4, "c1", sc, 4, "r1", 0.0f, 0.0f);
      const int* pool_shape[1] = {sp};
      const int pool_dims[1] = {4};
      const char* pool_out[1] = {"p1"};
      add_pooling_layer(h, sc, 4, "r1", 1, pool_shape, pool_dims, pool_out, 2, 2, 0, 0, 0, 0, 2, 2,
                        0, 0, 0, 0, "pool1", nullptr);
      add_conv_layer(h, sp, 4, "p1", sp, 4, "c2", "conv2", data_["w2"].data(), data_["b2"].data(),
                     3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
      add_fc_layer(h, sp, 4, "c2", sy, 2, "y", "fc", 1024, 10, data_["wf"].data(),
                   data_["bf"].data(), 1, 1);
      for (const char* n : {"c1", "r1", "p1", "c2"}) qy_add_ref_data(h, n, refs.at(n).data());
      const char* in_names[1] = {"x"};
      const void* in_data[1] = {data_["x"].data()};
      const char* out_names[1] = {"y"};
      const void* out_data[1] = {refs.at("y").data()};
      compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "mutation_net");
    });
  }

  static std::map<std::string, std::vector<float>> references() {
    std::map<std::string, std::vector<float>> r;
    for (const std::string& n : kTensors) r[n] = data_[n];
    return r;
  }

  static std::string* dir_;
  static std::map<std::string, std::vector<float>> data_;
};

std::string* ResultCheckMutation::dir_ = nullptr;
std::map<std::string, std::vector<float>> ResultCheckMutation::data_;

TEST_F(ResultCheckMutation, OneElementBeyondItsBoundOrAScaleOf101StopsTheCompile) {
  const std::string measure = *dir_ + "/measure.tsv";
  const ChildCompile base = compile(references(), measure);
  ASSERT_EQ(base.status, 0) << log_tail(base.log);
  // The tensors the check compared (a layer fused into its producer leaves
  // no tensor of its own on the chip).
  std::ifstream in(measure);
  std::set<std::string> compared;
  for (std::string line; std::getline(in, line);)
    for (const std::string& n : kTensors)
      if (line.find("tensor '" + n + "'") != std::string::npos) compared.insert(n);
  ASSERT_TRUE(compared.count("y")) << "the net output was not compared";
  ASSERT_GE(compared.size(), 3u);

  std::mt19937 rng(177);
  for (const std::string& n : compared) {
    const std::vector<float>& ref = data_[n];
    float range = 0;
    for (float v : ref) range = std::max(range, std::fabs(v));
    const int len = static_cast<int>(ref.size());
    std::uniform_int_distribution<int> pick(1, len - 2);
    struct Mutation {
      std::string what;
      std::function<void(std::vector<float>&)> apply;
    };
    auto move = [range](int at) {
      // A thousandth of the range: far beyond the FP32 bound, yet a tensor
      // whose similarity measures stay close to 1.
      return [range, at](std::vector<float>& v) { v[at] += 1e-3f * range; };
    };
    const int mid = pick(rng);
    const std::vector<Mutation> mutations = {
        {"first element", move(0)},
        {"last element", move(len - 1)},
        {"element " + std::to_string(mid), move(mid)},
        {"scaled by 1.01",
         [](std::vector<float>& v) {
           for (float& x : v) x *= 1.01f;
         }},
    };
    for (const Mutation& m : mutations) {
      SCOPED_TRACE(n + ": " + m.what);
      std::map<std::string, std::vector<float>> refs = references();
      m.apply(refs[n]);
      const ChildCompile r = compile(refs, "");
      EXPECT_NE(r.status, 0) << log_tail(r.log);
      EXPECT_NE(r.log.find("tensor '" + n + "' of layer '"), std::string::npos) << log_tail(r.log);
      if (m.what != "scaled by 1.01")
        EXPECT_NE(r.log.find(": 1 of "), std::string::npos) << log_tail(r.log);
    }
  }
}

}  // namespace
}  // namespace qytest
