// Mutations of the references of a small float CNN (conv, ReLU, max pool,
// conv, fully connected) compiled for the QY7104X with the result check:
// PyTorch computes the references; unchanged they pass, and one element of
// any compared tensor moved beyond its bound (first, last, a seeded random
// index) or the whole tensor scaled by 1.01 stops the compile naming that
// tensor and its layer.
#include "check/result_check_mutation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "checked_compile_child.h"
#include "layers/qycompiler_layer_type.h"
#include "qycompiler_if.h"
#include "qycompiler_if_fix8b.h"
#include "qycompiler_if_lite.h"
#include "qycompiler_if_quant.h"
#include "qycompiler_if_unified_datatype.h"
#include "qycompiler_utils.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "test_util.h"
#include "tpu_numeric.h"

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
      if (m.what != "scaled by 1.01") {
        EXPECT_NE(r.log.find(": 1 of "), std::string::npos) << log_tail(r.log);
      }
    }
  }
}

// A failure line names the layer as the verdict does: a layer the net gave
// no name (the ReLU) by its own name or the tensor it writes, never by a
// name of its own making nor an empty one.
TEST_F(ResultCheckMutation, FailureLineNamesTheLayerAsTheVerdictDoes) {
  const std::string measure = *dir_ + "/measure_names.tsv";
  const ChildCompile base = compile(references(), measure);
  ASSERT_EQ(base.status, 0) << log_tail(base.log);
  std::ifstream in(measure);
  std::set<std::string> compared;
  for (std::string line; std::getline(in, line);)
    for (const std::string& n : kTensors)
      if (line.find("tensor '" + n + "'") != std::string::npos) compared.insert(n);
  ASSERT_TRUE(compared.count("r1")) << "the unnamed ReLU's output was not compared";
  for (const std::string& n : compared) {
    SCOPED_TRACE(n);
    std::map<std::string, std::vector<float>> refs = references();
    float range = 0;
    for (float v : refs[n]) range = std::max(range, std::fabs(v));
    refs[n][0] += 1e-2f * range;
    const ChildCompile r = compile(refs, "");
    EXPECT_NE(r.status, 0) << log_tail(r.log);
    const std::string verdict = "result check failed in layer_id=";
    const size_t at = r.log.find(verdict);
    ASSERT_NE(at, std::string::npos) << log_tail(r.log);
    const size_t name_at = r.log.find(" name=", at);
    ASSERT_NE(name_at, std::string::npos) << log_tail(r.log);
    const size_t end = r.log.find('\n', name_at);
    const std::string name = r.log.substr(name_at + 6, end - name_at - 6);
    EXPECT_FALSE(name.empty());
    EXPECT_NE(r.log.find("tensor '" + n + "' of layer '" + name + "' ("), std::string::npos)
        << "verdict names '" << name << "'\n"
        << log_tail(r.log);
    // The log's last line names the layer and the tensor that differed.
    const size_t last_end = r.log.find_last_not_of('\n');
    ASSERT_NE(last_end, std::string::npos);
    const size_t last_at = r.log.rfind('\n', last_end);
    const std::string last =
        r.log.substr(last_at == std::string::npos ? 0 : last_at + 1, last_end - last_at);
    EXPECT_NE(last.find("result check failed in layer_id="), std::string::npos) << last;
    EXPECT_NE(last.find(" name=" + name + ": tensor '" + n + "' "), std::string::npos) << last;
  }
}

const char kSoftmaxOracle[] = R"PY(
import numpy as np, torch
rng = np.random.default_rng(1771)
def save(name, a): a.astype(np.float32).tofile(name + '.bin')
# Logits spanning about 1e5 (weights without trained scales, as darknet53's
# seeded ones): the softmax is one-hot.
x = rng.normal(0, 1, (1, 64)).astype(np.float32)
wf = rng.normal(0, 3000, (10, 64)).astype(np.float32); bf = rng.normal(0, 1, 10).astype(np.float32)
l = torch.nn.functional.linear(torch.from_numpy(x), torch.from_numpy(wf), torch.from_numpy(bf))
y = torch.softmax(l, 1)
for n, a in [('x', x), ('wf', wf), ('bf', bf), ('l', l.numpy()), ('y', y.numpy())]: save(n, a)
)PY";

// A softmax over logits of a huge range: its output's bound follows the
// chip's own input error, not the logits' range (which is larger than any
// probability). Unchanged the net passes; the probabilities scaled by 1.01
// or one probability moved by 1e-3 stop the compile naming the softmax.
TEST(ResultCheckSoftmax, HugeLogitsLeaveTheProbabilitiesTheirOwnBound) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, kSoftmaxOracle), 0);
  std::map<std::string, std::vector<float>> d;
  for (const char* n : {"x", "wf", "bf", "l", "y"})
    d[n] = read_binary<float>(dir + "/" + n + ".bin");
  float span = 0;
  for (float v : d["l"]) span = std::max(span, std::fabs(v));
  ASSERT_GT(span, 2e4f);
  auto compile = [&d](const std::vector<float>& y, const std::string& measure) {
    return checked_compile_in_child([&](void* h) {
      if (!measure.empty()) setenv("QYCOMPILER_CMP_MEASURE", measure.c_str(), 1);
      static const int sx[2] = {1, 64}, sl[2] = {1, 10};
      add_fc_layer(h, sx, 2, "x", sl, 2, "l", "fc", 64, 10, d["wf"].data(), d["bf"].data(), 1, 1);
      add_softmax_layer(h, sl, 2, "l", sl, 2, "y", 1, 1, 10);
      qy_add_ref_data(h, "l", d["l"].data());
      const char* in_names[1] = {"x"};
      const void* in_data[1] = {d["x"].data()};
      const char* out_names[1] = {"y"};
      const void* out_data[1] = {y.data()};
      compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "softmax_net");
    });
  };
  const std::string measure = dir + "/measure.tsv";
  const ChildCompile base = compile(d["y"], measure);
  ASSERT_EQ(base.status, 0) << log_tail(base.log);
  std::ifstream in(measure);
  const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(lines.find("tensor 'y' of layer '"), std::string::npos) << lines;
  int top = 0;
  for (int i = 1; i < 10; ++i)
    if (d["y"][i] > d["y"][top]) top = i;
  ASSERT_EQ(d["y"][top], 1.0f);
  const int other = (top + 3) % 10;
  struct Case {
    std::string what;
    std::function<void(std::vector<float>&)> apply;
  };
  const std::vector<Case> cases = {
      {"scaled by 1.01",
       [](std::vector<float>& v) {
         for (float& p : v) p *= 1.01f;
       }},
      {"the top lowered by 1e-3", [top](std::vector<float>& v) { v[top] -= 1e-3f; }},
      {"a zero raised by 1e-3", [other](std::vector<float>& v) { v[other] += 1e-3f; }},
      {"the first raised by 1e-3", [](std::vector<float>& v) { v[0] += 1e-3f; }},
      {"the last raised by 1e-3", [](std::vector<float>& v) { v[9] += 1e-3f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> y = d["y"];
    c.apply(y);
    const ChildCompile r = compile(y, "");
    EXPECT_NE(r.status, 0) << log_tail(r.log);
    EXPECT_NE(r.log.find("tensor 'y' of layer '"), std::string::npos) << log_tail(r.log);
  }
}

const char kTwoSoftmaxOracle[] = R"PY(
import numpy as np, torch
rng = np.random.default_rng(1772)
def save(name, a): a.astype(np.float32).tofile(name + '.bin')
t = torch.from_numpy
# Two softmaxes of the same input. The first reads logits near 1e6 spread
# by about 1: the chip's roundings of them (1/16 apart) move its
# probabilities by percents. The second reads small logits, which the chip
# computes almost exactly.
x = rng.normal(0, 1, (1, 64)).astype(np.float32)
w1 = (rng.normal(0, 1, (10, 64)) + 3e4 * np.sign(x)).astype(np.float32)
b1 = rng.normal(0, 1, 10).astype(np.float32)
w2 = rng.normal(0, 0.1, (10, 64)).astype(np.float32); b2 = rng.normal(0, 0.1, 10).astype(np.float32)
l1 = torch.nn.functional.linear(t(x), t(w1), t(b1))
y1 = torch.softmax(l1, 1)
l2 = torch.nn.functional.linear(t(x), t(w2), t(b2))
y2 = torch.softmax(l2, 1)
for n, a in [('x', x), ('w1', w1), ('b1', b1), ('w2', w2), ('b2', b2), ('l1', l1.numpy()),
             ('y1', y1.numpy()), ('l2', l2.numpy()), ('y2', y2.numpy())]: save(n, a)
)PY";

// Two softmaxes compared in global memory one after the other, the first
// with terms of percents (its logits' roundings), the second with nearly
// none: a fault of the
// second that its own terms do not explain stops the compile, however
// large the first's were.
TEST(ResultCheckSoftmax, EachSoftmaxTakesItsOwnInputsTerms) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, kTwoSoftmaxOracle), 0);
  std::map<std::string, std::vector<float>> d;
  for (const char* n : {"x", "w1", "b1", "w2", "b2", "l1", "y1", "l2", "y2"})
    d[n] = read_binary<float>(dir + "/" + n + ".bin");
  auto compile = [&d](const std::vector<float>& y2, const std::string& measure) {
    return checked_compile_in_child([&](void* h) {
      if (!measure.empty()) setenv("QYCOMPILER_CMP_MEASURE", measure.c_str(), 1);
      static const int sx[2] = {1, 64}, sl[2] = {1, 10};
      add_fc_layer(h, sx, 2, "x", sl, 2, "l1", "fc1", 64, 10, d["w1"].data(), d["b1"].data(), 1,
                   1);
      add_softmax_layer(h, sl, 2, "l1", sl, 2, "y1", 1, 1, 10);
      add_fc_layer(h, sx, 2, "x", sl, 2, "l2", "fc2", 64, 10, d["w2"].data(), d["b2"].data(), 1,
                   1);
      add_softmax_layer(h, sl, 2, "l2", sl, 2, "y2", 1, 1, 10);
      for (const char* n : {"l1", "l2"}) qy_add_ref_data(h, n, d[n].data());
      const char* in_names[1] = {"x"};
      const void* in_data[1] = {d["x"].data()};
      const char* out_names[2] = {"y1", "y2"};
      const void* out_data[2] = {d["y1"].data(), y2.data()};
      compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 2, "two_softmax");
    });
  };
  const std::string measure = dir + "/measure.tsv";
  const ChildCompile base = compile(d["y2"], measure);
  ASSERT_EQ(base.status, 0) << log_tail(base.log);
  std::ifstream in(measure);
  const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(lines.find("tensor 'y1' of layer '"), std::string::npos) << lines;
  ASSERT_NE(lines.find("tensor 'y2' of layer '"), std::string::npos) << lines;
  // Without the measures the terms are worked out only for a tensor with
  // an element beyond the bound without them: the first's are needed.
  const ChildCompile quiet = compile(d["y2"], "");
  EXPECT_EQ(quiet.status, 0) << log_tail(quiet.log);
  // The first's largest probability carries its largest term.
  int top = 0;
  for (int i = 1; i < 10; ++i)
    if (d["y1"][i] > d["y1"][top]) top = i;
  for (int i : {top, 0, 9}) {
    SCOPED_TRACE("y2[" + std::to_string(i) + "] raised by 2e-4");
    std::vector<float> y2 = d["y2"];
    y2[i] += 2e-4f;
    const ChildCompile r = compile(y2, "");
    EXPECT_NE(r.status, 0) << log_tail(r.log);
    EXPECT_NE(r.log.find("tensor 'y2' of layer '"), std::string::npos) << log_tail(r.log);
  }
}

const char kBatchSoftmaxOracle[] = R"PY(
import numpy as np, torch
rng = np.random.default_rng(1774)
def save(name, a): a.astype(np.float32).tofile(name + '.bin')
t = torch.from_numpy
# Two batch items of one softmax: the first's logits are small, the
# second's near 1e6 spread by about 1 (the chip's roundings of them move its
# probabilities by percents). The first item is orthogonal to the large
# part of the weights.
s1 = np.sign(rng.normal(0, 1, 64))
r = rng.normal(0, 1, 64)
x = np.stack([0.01 * (r - (s1 @ r) / 64 * s1), 30 * s1]).astype(np.float32)
w = (rng.normal(0, 0.005, (10, 64)) + 500 * s1).astype(np.float32)
b = rng.normal(0, 0.1, 10).astype(np.float32)
l = torch.nn.functional.linear(t(x), t(w), t(b))
y = torch.softmax(l, 1)
for n, a in [('x', x), ('w', w), ('b', b), ('l', l.numpy()), ('y', y.numpy())]: save(n, a)
)PY";

// Without the measures a softmax's terms are worked out for the rows that
// hold an element beyond the bound without them, also in a batch item after
// the first: unchanged the net passes; the first item's top raised by 2e-4
// stops it.
TEST(ResultCheckSoftmax, ASecondBatchItemsTermsAreWorkedOut) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, kBatchSoftmaxOracle), 0);
  std::map<std::string, std::vector<float>> d;
  for (const char* n : {"x", "w", "b", "l", "y"}) d[n] = read_binary<float>(dir + "/" + n + ".bin");
  float small = 0, large = 0;
  for (int i = 0; i < 10; ++i) {
    small = std::max(small, std::fabs(d["l"][i]));
    large = std::max(large, std::fabs(d["l"][10 + i]));
  }
  ASSERT_LT(small, 100.0f);
  ASSERT_GT(large, 1e5f);
  auto compile = [&d](const std::vector<float>& y) {
    return checked_compile_in_child([&](void* h) {
      static const int sx[2] = {2, 64}, sl[2] = {2, 10};
      add_fc_layer(h, sx, 2, "x", sl, 2, "l", "fc", 64, 10, d["w"].data(), d["b"].data(), 1, 1);
      add_softmax_layer(h, sl, 2, "l", sl, 2, "y", 1, 2, 10);
      qy_add_ref_data(h, "l", d["l"].data());
      const char* in_names[1] = {"x"};
      const void* in_data[1] = {d["x"].data()};
      const char* out_names[1] = {"y"};
      const void* out_data[1] = {y.data()};
      compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "batch_softmax");
    });
  };
  const ChildCompile base = compile(d["y"]);
  EXPECT_EQ(base.status, 0) << log_tail(base.log);
  std::vector<float> y = d["y"];
  y[static_cast<size_t>(std::max_element(y.begin(), y.begin() + 10) - y.begin())] += 2e-4f;
  const ChildCompile r = compile(y);
  EXPECT_NE(r.status, 0) << log_tail(r.log);
  EXPECT_NE(r.log.find("tensor 'y' of layer '"), std::string::npos) << log_tail(r.log);
}

const char kLocalSoftmaxOracle[] = R"PY(
import numpy as np, torch
rng = np.random.default_rng(1773)
def save(name, a): a.astype(np.float32).tofile(name + '.bin')
# A convolution whose outputs span about 1e5 feeds a softmax over h or over
# w of its output: the two run in one layer group.
x = rng.normal(0, 1, (1, 4, 8, 16)).astype(np.float32)
w = rng.normal(0, 6000, (6, 4, 3, 3)).astype(np.float32); b = rng.normal(0, 1, 6).astype(np.float32)
l = torch.nn.functional.conv2d(torch.from_numpy(x), torch.from_numpy(w), torch.from_numpy(b), padding=1)
for n, a in [('x', x), ('w', w), ('b', b), ('l', l.numpy())]: save(n, a)
save('y2', torch.softmax(l, 2).numpy())
save('y3', torch.softmax(l, 3).numpy())
)PY";

// The same for a softmax inside a layer group (over h or over w of a
// convolution's output, compared in local memory): its output's bound
// follows the chip's input in local memory, not the logits' range. The
// unchanged net passes; the probabilities scaled by 1.01, the top of a row
// lowered by 1e-3 or a zero raised by 1e-3 stop the compile naming the
// softmax in its local comparison; the same faults of the stored copy alone
// stop it in the global comparison.
TEST(ResultCheckSoftmax, HugeLogitsInsideALayerGroupLeaveTheProbabilitiesTheirOwnBound) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, kLocalSoftmaxOracle), 0);
  std::map<std::string, std::vector<float>> d;
  for (const char* n : {"x", "w", "b", "l", "y2", "y3"})
    d[n] = read_binary<float>(dir + "/" + n + ".bin");
  float span = 0;
  for (float v : d["l"]) span = std::max(span, std::fabs(v));
  ASSERT_GT(span, 5e4f);
  const int C = 6, H = 8, W = 16;
  for (const int axis : {2, 3}) {
    SCOPED_TRACE("softmax over axis " + std::to_string(axis));
    const std::vector<float>& ref = d[axis == 2 ? "y2" : "y3"];
    auto compile = [&](const std::vector<float>& y, const std::string& measure,
                       const char* mutate = nullptr) {
      return checked_compile_in_child([&](void* h) {
        if (!measure.empty()) setenv("QYCOMPILER_CMP_MEASURE", measure.c_str(), 1);
        if (mutate != nullptr) setenv("QYCOMPILER_CMP_MUTATE", mutate, 1);
        static const int sx[4] = {1, 4, H, W}, sl[4] = {1, C, H, W};
        add_conv_layer(h, sx, 4, "x", sl, 4, "l", "conv", d["w"].data(), d["b"].data(), 3, 3, 1, 1,
                       1, 1, 1, 1, 1, 1, 1, 1);
        if (axis == 2) {
          add_softmax_layer(h, sl, 4, "l", sl, 4, "y", W, C, H);
        } else {
          add_softmax_layer(h, sl, 4, "l", sl, 4, "y", 1, C * H, W);
        }
        qy_add_ref_data(h, "l", d["l"].data());
        const char* in_names[1] = {"x"};
        const void* in_data[1] = {d["x"].data()};
        const char* out_names[1] = {"y"};
        const void* out_data[1] = {y.data()};
        compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "softmax_net");
      });
    };
    const std::string measure = dir + "/measure" + std::to_string(axis) + ".tsv";
    const ChildCompile base = compile(ref, measure);
    ASSERT_EQ(base.status, 0) << log_tail(base.log);
    std::ifstream in(measure);
    const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compared in local memory: the softmax runs in the convolution's group.
    ASSERT_NE(lines.find("local tensor 'y' of layer '"), std::string::npos) << lines;
    // The first row along the axis: its largest element and a zero of it.
    const int64_t stride = axis == 2 ? W : 1, n = axis == 2 ? H : W;
    int64_t top = 0, zero = -1;
    for (int64_t k = 0; k < n; ++k) {
      if (ref[k * stride] > ref[top]) top = k * stride;
      if (ref[k * stride] == 0.0f && zero < 0) zero = k * stride;
    }
    ASSERT_GT(ref[top], 0.999f);
    ASSERT_GE(zero, 0);
    struct Case {
      std::string what;
      std::function<void(std::vector<float>&)> apply;
    };
    const std::vector<Case> cases = {
        {"scaled by 1.01",
         [](std::vector<float>& v) {
           for (float& p : v) p *= 1.01f;
         }},
        {"the top lowered by 1e-3", [top](std::vector<float>& v) { v[top] -= 1e-3f; }},
        {"a zero raised by 1e-3", [zero](std::vector<float>& v) { v[zero] += 1e-3f; }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<float> y = ref;
      c.apply(y);
      const ChildCompile r = compile(y, "");
      EXPECT_NE(r.status, 0) << log_tail(r.log);
      EXPECT_NE(r.log.find("local tensor 'y' of layer '"), std::string::npos) << log_tail(r.log);
    }
    // The group stores y: a scaled copy (the top of each row lowered by
    // 1e-3 for 0.999) made by the store alone, the local compare having seen
    // the right values, stops the compile in the global compare of the
    // stored copy, whose bound is no looser than the local one.
    for (const char* spoil : {"y@stored:all:x1.01", "y@stored:all:x0.999"}) {
      SCOPED_TRACE(spoil);
      const ChildCompile r = compile(ref, "", spoil);
      EXPECT_NE(r.status, 0) << log_tail(r.log);
      EXPECT_NE(r.log.find("] tensor 'y' of layer '"), std::string::npos) << log_tail(r.log);
      EXPECT_EQ(r.log.find("local tensor 'y' of layer '"), std::string::npos) << log_tail(r.log);
    }
  }
}

const char kScaleAfterConversionOracle[] = R"PY(
import numpy as np
rng = np.random.default_rng(4091)
C, H, W = 8, 4, 6
# Halves and integers: at a half the chip's conversion (half away from zero)
# and the framework's (numpy, half to even) give neighbouring codes.
x = (rng.integers(-240, 241, (1, C, H, W)) / 2).astype(np.float32)
x[0, 0, 0, 0] = 56.5
mul = rng.integers(60, 130, C).astype(np.int64)
bias = rng.integers(-300, 300, C).astype(np.int64)
shift = rng.integers(5, 8, C).astype(np.int64)
# Channel 0 multiplies by a negative factor: there the chip's larger code
# gives the smaller result.
mul[0], bias[0], shift[0] = -91, 6000, 6
def convert(q):
    return np.clip(q, -128, 127).astype(np.int64)
def scale(q):
    # The 8-bit Scale: a 32-bit product and sum, shifted right per channel
    # rounding half up, saturated to INT8, then a ReLU.
    v = q * mul[None, :, None, None] + bias[None, :, None, None]
    s = shift[None, :, None, None]
    v = (v + (np.int64(1) << (s - 1))) >> s
    return np.maximum(np.clip(v, -128, 127), 0)
q_ref = convert(np.round(x))
q_chip = convert(np.sign(x) * np.floor(np.abs(x) + 0.5))
r_ref, r_chip = scale(q_ref), scale(q_chip)
x.tofile('x.bin')
q_ref.astype(np.int8).tofile('q.bin')
r_ref.astype(np.int8).tofile('r.bin')
r_chip.astype(np.int8).tofile('r_chip.bin')
for n, a in [('mul', mul), ('bias', bias), ('shift', -shift)]: a.astype(np.int32).tofile(n + '.bin')
)PY";

// A spoiled compile stops, naming the tensor it compared and the layer.
void expect_stopped_naming(const ChildCompile& bad, const std::string& tensor) {
  EXPECT_NE(bad.status, 0) << log_tail(bad.log);
  EXPECT_NE(bad.log.find("tensor '" + tensor + "' of layer '"), std::string::npos)
      << log_tail(bad.log);
  EXPECT_NE(bad.log.find("result check failed in "), std::string::npos) << log_tail(bad.log);
}

// An 8-bit Scale (as the unified road lowers it: an INT8 to INT32
// conversion, a per-channel product and sum, a per-channel right shift
// rounding half up into INT8, a ReLU) reading a float-to-INT8 conversion
// whose codes differ from the framework's by one at halves (the unit the
// conversion is allowed): the Scale's chip result is its own rule applied
// to the chip's codes (an int64 numpy model), not the reference's, and the
// compile passes, in a layer group and with every layer alone. A reference
// of the Scale spoiled by one unit, where its input differs or elsewhere,
// still stops the compile naming the layer.
TEST(ResultCheckIntegerInput, AScaleAfterAConversionOffByOneKeepsItsOwnRule) {
  if (!python_has_numpy()) GTEST_SKIP() << "numpy is not available for " QY_TEST_PYTHON;
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, kScaleAfterConversionOracle), 0);
  const std::vector<float> x = read_binary<float>(dir + "/x.bin");
  const std::vector<int8_t> q = read_binary<int8_t>(dir + "/q.bin");
  const std::vector<int8_t> r = read_binary<int8_t>(dir + "/r.bin");
  const std::vector<int8_t> r_chip = read_binary<int8_t>(dir + "/r_chip.bin");
  std::vector<int32_t> mul = read_binary<int32_t>(dir + "/mul.bin");
  std::vector<int32_t> bias = read_binary<int32_t>(dir + "/bias.bin");
  std::vector<int32_t> shift = read_binary<int32_t>(dir + "/shift.bin");
  const int C = 8, H = 4, W = 6, n = C * H * W;
  ASSERT_EQ(static_cast<int>(r.size()), n);
  // The fixture has what it is about: results that follow the chip's input
  // apart from the reference's, the first one of them below it.
  int apart = 0;
  for (int i = 0; i < n; ++i) apart += r[i] != r_chip[i];
  ASSERT_GT(apart, 0);
  ASSERT_LT(r_chip[0], r[0]);
  using qycompiler::DataInfo;
  auto compile = [&](const std::vector<int8_t>& ref, const char* force_global,
                     const char* mutate) {
    return checked_compile_in_child([&](void* h) {
      if (force_global != nullptr) setenv("QYCOMPILER_FORCE_GLOBAL_LAYER_BY_ID", force_global, 1);
      if (mutate != nullptr) setenv("QYCOMPILER_CMP_MUTATE", mutate, 1);
      __qycompile_set_fixpoint_cmp_margin(0);
      qy_set_log_level(1);
      static int s4[4] = {1, C, H, W}, c4[4] = {1, C, 1, 1};
      add_dtype_convert_layer_v2(h, s4, 4, "x", "q", DTYPE_FP32, DTYPE_INT8, ROUND_INF);
      add_dtype_convert_layer_v2(h, s4, 4, "q", "q32", DTYPE_INT8, DTYPE_INT32, ROUND_INF);
      char q32[] = "q32", m[] = "s_multiplier", p[] = "s_mul_out", b[] = "s_bias", sum[] = "s";
      char y[] = "y", out[] = "r";
      add_binary_layer_unified(h, 2, DataInfo{q32, s4, 4, 0, nullptr, 1, 0, DTYPE_INT32},
                               DataInfo{m, c4, 4, 1, mul.data(), 1, 0, DTYPE_INT32},
                               DataInfo{p, s4, 4, 0, nullptr, 1, 0, DTYPE_INT32});
      add_binary_layer_unified(h, 0, DataInfo{p, s4, 4, 0, nullptr, 1, 0, DTYPE_INT32},
                               DataInfo{b, c4, 4, 1, bias.data(), 1, 0, DTYPE_INT32},
                               DataInfo{sum, s4, 4, 0, nullptr, 1, 0, DTYPE_INT32});
      add_shift_int_layer(h, s4, 4, sum, s4, 4, y, true, shift.data(), ROUND_UP, DTYPE_INT32,
                          DTYPE_INT32, DTYPE_INT8);
      add_relu_layer_unified(h, 0.0f, -1.0f, DataInfo{y, s4, 4, 0, nullptr, 1, 0, DTYPE_INT8},
                             DataInfo{out, s4, 4, 0, nullptr, 1, 0, DTYPE_INT8});
      qy_add_ref_data(h, "q", q.data());
      const char* in_names[1] = {"x"};
      const void* in_data[1] = {x.data()};
      const char* out_names[1] = {"r"};
      const void* out_data[1] = {ref.data()};
      compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "scale_net");
    });
  };
  // The Scale's elements where the input differs, moved one unit away from
  // the chip's rule; one where it does not.
  std::vector<int8_t> spoiled_apart = r, spoiled_equal = r;
  int equal_at = -1;
  for (int i = 0; i < n; ++i) {
    if (r[i] != r_chip[i]) spoiled_apart[i] = static_cast<int8_t>(r[i] + (r[i] > r_chip[i] ? 1 : -1));
    if (equal_at < 0 && r[i] == r_chip[i] && q[i] == static_cast<int8_t>(std::lround(x[i])) &&
        r[i] > 0)
      equal_at = i;
  }
  ASSERT_GE(equal_at, 0);
  spoiled_equal[equal_at] = static_cast<int8_t>(r[equal_at] - 1);
  for (const char* force_global : {static_cast<const char*>(nullptr), "0,1,2,3,4,5,6"}) {
    SCOPED_TRACE(force_global ? "every layer alone" : "planned");
    const ChildCompile base = compile(r, force_global, nullptr);
    ASSERT_EQ(base.status, 0) << log_tail(base.log);
    // Compared where the group computed it, or in global memory.
    const std::string line = std::string(force_global ? "global" : "local") +
                             " tensor 'r' of layer 'r' (QYNET_RELU): " + std::to_string(apart) +
                             " element(s) expected by the rule of ";
    EXPECT_NE(base.log.find(line), std::string::npos) << line << "\n" << log_tail(base.log);
    struct Case {
      const char* what;
      const std::vector<int8_t>* ref;
      const char* mutate;
    } cases[] = {
        {"every element where the input differs moved away", &spoiled_apart, nullptr},
        {"an element where the input agrees moved", &spoiled_equal, nullptr},
        {"QYCOMPILER_CMP_MUTATE r:first:1u", &r, "r:first:1u"},
        {"QYCOMPILER_CMP_MUTATE r:random:1b", &r, "r:random:1b"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const ChildCompile bad = compile(*c.ref, force_global, c.mutate);
      expect_stopped_naming(bad, "r");
    }
  }
}

const char kRequantConvAfterConversionOracle[] = R"PY(
import numpy as np
rng = np.random.default_rng(6217)
C, H, W, OC = 8, 4, 6, 6
# Halves and integers: at a half the chip's conversion (half away from zero)
# and the framework's (numpy, half to even) give neighbouring codes.
x = (rng.integers(-200, 201, (1, C, H, W)) / 2).astype(np.float32)
w = rng.integers(-60, 61, (OC, C, 1, 1)).astype(np.int64)
kzp = 3
bias = rng.integers(-3000, 3000, OC).astype(np.int64)
mul = rng.integers(1 << 29, 1 << 30, OC).astype(np.int64)
shift = rng.integers(36, 39, OC).astype(np.int64)
offset = -7
def conv(q):
    # The 1x1 asymmetric convolution's 32-bit sums with the weight zero
    # point, then the per-channel requantisation: the 64-bit product shifted
    # right rounding half up, the offset added, saturated to INT8.
    acc = np.einsum('nchw,oc->nohw', q, w[:, :, 0, 0] - kzp) + bias[None, :, None, None]
    p = acc * mul[None, :, None, None]
    s = shift[None, :, None, None]
    p = (p + (np.int64(1) << (s - 1))) >> s
    return np.clip(p + offset, -128, 127)
q_ref = np.clip(np.round(x), -128, 127).astype(np.int64)
q_chip = np.clip(np.sign(x) * np.floor(np.abs(x) + 0.5), -128, 127).astype(np.int64)
r_ref, r_chip = conv(q_ref), conv(q_chip)
# The asymmetric ReLU after it: the larger of the code and the zero point.
m_ref, m_chip = np.maximum(r_ref, -20), np.maximum(r_chip, -20)
x.tofile('x.bin')
for n, a in [('q', q_ref), ('r', r_ref), ('r_chip', r_chip), ('m', m_ref), ('m_chip', m_chip)]:
    a.astype(np.int8).tofile(n + '.bin')
w.astype(np.int8).tofile('w.bin')
for n, a in [('bias', bias), ('mul', mul), ('shift', -shift)]: a.astype(np.int32).tofile(n + '.bin')
)PY";

// An asymmetric 8-bit convolution with a fused per-channel requantisation
// (the unified road's form: a 32-bit sum with a weight zero point, a
// multiplier, a rounding right shift and an offset into INT8) reading a
// float-to-INT8 conversion whose codes differ from the framework's by one at
// halves: the chip's result is the layer's own rule applied to the chip's
// codes (an int64 numpy model), not the framework's, and so is the
// asymmetric ReLU after it (the larger of the code and the zero point); the
// compile passes, in a layer group and with every layer alone. A result
// spoiled by one unit, where the input differs or elsewhere (the model then
// no longer rebuilds the reference), still stops the compile naming the
// layer.
TEST(ResultCheckIntegerInput, ARequantisedConvolutionAfterAConversionOffByOneKeepsItsOwnRule) {
  if (!python_has_numpy()) GTEST_SKIP() << "numpy is not available for " QY_TEST_PYTHON;
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, kRequantConvAfterConversionOracle), 0);
  const std::vector<float> x = read_binary<float>(dir + "/x.bin");
  const std::vector<int8_t> q = read_binary<int8_t>(dir + "/q.bin");
  const std::vector<int8_t> r = read_binary<int8_t>(dir + "/r.bin");
  const std::vector<int8_t> r_chip = read_binary<int8_t>(dir + "/r_chip.bin");
  const std::vector<int8_t> m = read_binary<int8_t>(dir + "/m.bin");
  const std::vector<int8_t> m_chip = read_binary<int8_t>(dir + "/m_chip.bin");
  const std::vector<int8_t> w = read_binary<int8_t>(dir + "/w.bin");
  const std::vector<int32_t> bias = read_binary<int32_t>(dir + "/bias.bin");
  const std::vector<int32_t> mul = read_binary<int32_t>(dir + "/mul.bin");
  const std::vector<int32_t> shift = read_binary<int32_t>(dir + "/shift.bin");
  const int C = 8, H = 4, W = 6, OC = 6, n = OC * H * W;
  ASSERT_EQ(static_cast<int>(r.size()), n);
  int apart = 0, m_apart = 0;
  for (int i = 0; i < n; ++i) apart += r[i] != r_chip[i], m_apart += m[i] != m_chip[i];
  ASSERT_GT(m_apart, 0) << "the fixture has results that follow the chip's input apart";
  ASSERT_GT(apart, m_apart) << "and some the ReLU clips";
  using qycompiler::DataInfo;
  auto compile = [&](const std::vector<int8_t>& ref, const char* force_global, const char* mutate) {
    return checked_compile_in_child([&](void* h) {
      if (force_global != nullptr) setenv("QYCOMPILER_FORCE_GLOBAL_LAYER_BY_ID", force_global, 1);
      if (mutate != nullptr) setenv("QYCOMPILER_CMP_MUTATE", mutate, 1);
      __qycompile_set_fixpoint_cmp_margin(0);
      qy_set_log_level(1);
      static int s4[4] = {1, C, H, W}, o4[4] = {1, OC, H, W};
      add_dtype_convert_layer_v2(h, s4, 4, "x", "q", DTYPE_FP32, DTYPE_INT8, ROUND_INF);
      const int kzp[1] = {3}, izp[1] = {0}, offset[1] = {-7};
      add_int8_asym_quant_conv_layer(h, s4, 4, "q", o4, 4, "acc", nullptr, w.data(), bias.data(), 1,
                                     1, 1, 0, 0, 0, 0, 1, 1, 1, 1, true, kzp, false, izp, false,
                                     true, true, true);
      add_int32_requant_layer(h, o4, 4, "acc", o4, 4, "r", true, mul.data(), shift.data(), false,
                              offset, DTYPE_INT32, DTYPE_INT8, 2, ROUND_UP);
      int8_t zp = -20;
      int one[1] = {1};
      char rn[] = "r", zn[] = "zp", mn[] = "m";
      add_const_binary_layer_unified(h, 0, 4, DataInfo{rn, o4, 4, 0, nullptr, 1, 0, DTYPE_INT8},
                                     DataInfo{zn, one, 1, 1, &zp, 1, 0, DTYPE_INT8},
                                     DataInfo{mn, o4, 4, 0, nullptr, 1, 0, DTYPE_INT8});
      qy_add_ref_data(h, "q", q.data());
      qy_add_ref_data(h, "r", ref.data());
      const char* in_names[1] = {"x"};
      const void* in_data[1] = {x.data()};
      const char* out_names[1] = {"m"};
      const void* out_data[1] = {m.data()};
      compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "rq_conv_net");
    });
  };
  // The results where the input differs, moved one unit away from the
  // chip's rule; one where it does not.
  std::vector<int8_t> spoiled_apart = r, spoiled_equal = r;
  int equal_at = -1;
  for (int i = 0; i < n; ++i) {
    if (r[i] != r_chip[i])
      spoiled_apart[i] = static_cast<int8_t>(r[i] + (r[i] > r_chip[i] ? 1 : -1));
    if (equal_at < 0 && r[i] == r_chip[i] && r[i] > -128 && r[i] < 127) equal_at = i;
  }
  ASSERT_GE(equal_at, 0);
  spoiled_equal[equal_at] = static_cast<int8_t>(r[equal_at] - 1);
  for (const char* force_global : {static_cast<const char*>(nullptr), "0,1,2,3"}) {
    SCOPED_TRACE(force_global ? "every layer alone" : "planned");
    const ChildCompile base = compile(r, force_global, nullptr);
    ASSERT_EQ(base.status, 0) << log_tail(base.log);
    const std::string line = "tensor 'r' of layer '";
    for (const std::string& rule :
         {std::to_string(apart) + " element(s) expected by the rule of QYNET_CONV reading 'q'",
          std::to_string(m_apart) + " element(s) expected by the rule of QYNET_CONST_BINARY"}) {
      EXPECT_NE(base.log.find(rule), std::string::npos) << rule << "\n" << log_tail(base.log);
    }
    struct Case {
      const char* what;
      const std::vector<int8_t>* ref;
      const char* mutate;
    } cases[] = {
        {"every element where the input differs moved away", &spoiled_apart, nullptr},
        {"an element where the input agrees moved", &spoiled_equal, nullptr},
        {"QYCOMPILER_CMP_MUTATE r:first:1u", &r, "r:first:1u"},
        {"QYCOMPILER_CMP_MUTATE r:random:1b", &r, "r:random:1b"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const ChildCompile bad = compile(*c.ref, force_global, c.mutate);
      EXPECT_NE(bad.status, 0) << log_tail(bad.log);
      EXPECT_NE(bad.log.find(line), std::string::npos) << log_tail(bad.log);
      EXPECT_NE(bad.log.find("result check failed in "), std::string::npos) << log_tail(bad.log);
    }
  }
}

const char kDequantAfterConversionOracle[] = R"PY(
import numpy as np
rng = np.random.default_rng(7331)
C, H, W = 8, 4, 6
# Halves and integers: at a half the chip's conversion (half away from zero)
# and the framework's (numpy, half to even) give neighbouring codes.
x = (rng.integers(-200, 201, (1, C, H, W)) / 2).astype(np.float32)
q_ref = np.clip(np.round(x), -128, 127).astype(np.int64)
q_chip = np.clip(np.sign(x) * np.floor(np.abs(x) + 0.5), -128, 127).astype(np.int64)
scale, zp = np.float32(0.37), -5
def dequant(q):
    return (q - zp).astype(np.float32) * scale
x.tofile('x.bin')
q_ref.astype(np.int8).tofile('q.bin')
dequant(q_ref).tofile('y.bin')
dequant(q_chip).tofile('y_chip.bin')
)PY";

// A dequantisation to float (the unified road's conversion back before a
// layer computed in float) reading a float-to-INT8 conversion whose codes
// differ from the framework's by one at halves: the chip's result is one
// scale apart from the framework's there (a numpy model), and its bound
// takes that deviation of its input, so the compile passes, in a layer
// group and with every layer alone; the result moved by twice its bound
// still stops the compile naming the layer.
TEST(ResultCheckIntegerInput, ADequantisationAfterAConversionOffByOneCarriesItsInputsUnit) {
  if (!python_has_numpy()) GTEST_SKIP() << "numpy is not available for " QY_TEST_PYTHON;
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, kDequantAfterConversionOracle), 0);
  const std::vector<float> x = read_binary<float>(dir + "/x.bin");
  const std::vector<int8_t> q = read_binary<int8_t>(dir + "/q.bin");
  const std::vector<float> y = read_binary<float>(dir + "/y.bin");
  const std::vector<float> y_chip = read_binary<float>(dir + "/y_chip.bin");
  const int C = 8, H = 4, W = 6;
  ASSERT_NE(y, y_chip) << "the fixture has results that follow the chip's input apart";
  auto compile = [&](const char* force_global, const char* mutate) {
    return checked_compile_in_child([&](void* h) {
      if (force_global != nullptr) setenv("QYCOMPILER_FORCE_GLOBAL_LAYER_BY_ID", force_global, 1);
      if (mutate != nullptr) setenv("QYCOMPILER_CMP_MUTATE", mutate, 1);
      __qycompile_set_fixpoint_cmp_margin(0);
      static int s4[4] = {1, C, H, W};
      add_dtype_convert_layer_v2(h, s4, 4, "x", "q", DTYPE_FP32, DTYPE_INT8, ROUND_INF);
      const float scale[1] = {0.37f};
      const int offset[1] = {-5};
      add_dequant_fp_layer(h, s4, 4, "q", s4, 4, "y", false, scale, false, offset, DTYPE_INT8,
                           DTYPE_FP32);
      qy_add_ref_data(h, "q", q.data());
      const char* in_names[1] = {"x"};
      const void* in_data[1] = {x.data()};
      const char* out_names[1] = {"y"};
      const void* out_data[1] = {y.data()};
      compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "dequant_net");
    });
  };
  for (const char* force_global : {static_cast<const char*>(nullptr), "0,1"}) {
    SCOPED_TRACE(force_global ? "every layer alone" : "planned");
    const ChildCompile base = compile(force_global, nullptr);
    ASSERT_EQ(base.status, 0) << log_tail(base.log);
    for (const char* mutate : {"y:first:2b", "y:random:2b", "y:all:x1.01"}) {
      SCOPED_TRACE(mutate);
      const ChildCompile bad = compile(force_global, mutate);
      expect_stopped_naming(bad, "y");
    }
  }
}

const char kRequantAfterDequantOracle[] = R"PY(
import numpy as np
rng = np.random.default_rng(7411)
C, H, W = 8, 4, 6
# Halves and integers: at a half the chip's conversion (half away from zero)
# and the framework's (numpy, half to even) give neighbouring codes.
x = (rng.integers(-20, 21, (1, C, H, W)) / 2).astype(np.float32)
q_ref = np.round(x).astype(np.int64)
q_chip = (np.sign(x) * np.floor(np.abs(x) + 0.5)).astype(np.int64)
def requant(q):
    # Dequantised by 0.37 around -5, multiplied by 7, rounded, 3 added and
    # converted: the unified road's float layer and its requantisation.
    y = (q + 5).astype(np.float32) * np.float32(0.37)
    z = np.round(y * np.float32(7)) + np.float32(3)
    return np.clip(z, -128, 127).astype(np.int64)
x.tofile('x.bin')
q_ref.astype(np.int8).tofile('q.bin')
requant(q_ref).astype(np.int8).tofile('o.bin')
requant(q_chip).astype(np.int8).tofile('o_chip.bin')
)PY";

// The requantisation after a dequantisation (multiply, round, add the zero
// point, convert to INT8) reading a float-to-INT8 conversion whose codes
// differ from the framework's by one at halves: the chip's codes lie 2.59
// units apart there (a numpy model), more than the conversion's own unit;
// the rounding passes on its input's deviation and one unit, and the
// conversion's allowance takes its input's, so the compile passes, in a
// layer group and with every layer alone. A result moved by twice its
// allowance still stops the compile naming the layer.
TEST(ResultCheckIntegerInput, ARequantisationAfterADequantisationCarriesItsInputsUnits) {
  if (!python_has_numpy()) GTEST_SKIP() << "numpy is not available for " QY_TEST_PYTHON;
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, kRequantAfterDequantOracle), 0);
  const std::vector<float> x = read_binary<float>(dir + "/x.bin");
  const std::vector<int8_t> q = read_binary<int8_t>(dir + "/q.bin");
  const std::vector<int8_t> o = read_binary<int8_t>(dir + "/o.bin");
  const std::vector<int8_t> o_chip = read_binary<int8_t>(dir + "/o_chip.bin");
  const int C = 8, H = 4, W = 6;
  int beyond_one = 0;
  for (size_t i = 0; i < o.size(); ++i) beyond_one += std::abs(o[i] - o_chip[i]) > 1;
  ASSERT_GT(beyond_one, 0) << "the fixture has results more than a unit apart";
  using qycompiler::DataInfo;
  auto compile = [&](const char* force_global, const char* mutate) {
    return checked_compile_in_child([&](void* h) {
      if (force_global != nullptr) setenv("QYCOMPILER_FORCE_GLOBAL_LAYER_BY_ID", force_global, 1);
      if (mutate != nullptr) setenv("QYCOMPILER_CMP_MUTATE", mutate, 1);
      __qycompile_set_fixpoint_cmp_margin(0);
      static int s4[4] = {1, C, H, W};
      add_dtype_convert_layer_v2(h, s4, 4, "x", "q", DTYPE_FP32, DTYPE_INT8, ROUND_INF);
      const float scale[1] = {0.37f};
      const int offset[1] = {-5};
      add_dequant_fp_layer(h, s4, 4, "q", s4, 4, "y", false, scale, false, offset, DTYPE_INT8,
                           DTYPE_FP32);
      add_const_binary_layer(h, "y", s4, 4, "z", 7.0f, 2, 0);
      char zn[] = "z", rn[] = "zr";
      add_active_layer_unified(h, qycompiler::ACTIVE_ROUND, DataInfo{zn, s4, 4, 0, nullptr, 1, 0, DTYPE_FP32},
                               DataInfo{rn, s4, 4, 0, nullptr, 1, 0, DTYPE_FP32});
      add_const_binary_layer(h, "zr", s4, 4, "za", 3.0f, 0, 0);
      add_dtype_convert_layer_v2(h, s4, 4, "za", "o", DTYPE_FP32, DTYPE_INT8, ROUND_INF);
      qy_add_ref_data(h, "q", q.data());
      const char* in_names[1] = {"x"};
      const void* in_data[1] = {x.data()};
      const char* out_names[1] = {"o"};
      const void* out_data[1] = {o.data()};
      compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "requant_net");
    });
  };
  for (const char* force_global : {static_cast<const char*>(nullptr), "0,1,2,3,4,5"}) {
    SCOPED_TRACE(force_global ? "every layer alone" : "planned");
    const ChildCompile base = compile(force_global, nullptr);
    ASSERT_EQ(base.status, 0) << log_tail(base.log);
    for (const char* mutate : {"o:first:2b", "o:random:2b"}) {
      SCOPED_TRACE(mutate);
      const ChildCompile bad = compile(force_global, mutate);
      expect_stopped_naming(bad, "o");
    }
  }
}

const char kMaxPoolAfterConversionOracle[] = R"PY(
import numpy as np
rng = np.random.default_rng(8123)
C, H, W = 8, 7, 9
# Halves and integers: at a half the chip's conversion (half away from zero)
# and the framework's (numpy, half to even) give neighbouring codes.
x = (rng.integers(-200, 201, (1, C, H, W)) / 2).astype(np.float32)
q_ref = np.clip(np.round(x), -128, 127).astype(np.int64)
q_chip = np.clip(np.sign(x) * np.floor(np.abs(x) + 0.5), -128, 127).astype(np.int64)
def max_pool(q, k, s, pad):
    # The largest code of each window over the input's own elements.
    p = np.pad(q, ((0, 0), (0, 0), (pad, pad), (pad, pad)), constant_values=-1 << 40)
    oh, ow = (H + 2 * pad - k) // s + 1, (W + 2 * pad - k) // s + 1
    out = np.empty((1, C, oh, ow), np.int64)
    for y in range(oh):
        for x_ in range(ow):
            out[:, :, y, x_] = p[:, :, y * s:y * s + k, x_ * s:x_ * s + k].max(axis=(2, 3))
    return out
x.tofile('x.bin')
q_ref.astype(np.int8).tofile('q.bin')
for name, k, s, pad in [('k3s2', 3, 2, 0), ('k3s2p1', 3, 2, 1), ('k2s1', 2, 1, 0)]:
    max_pool(q_ref, k, s, pad).astype(np.int8).tofile(name + '_ref.bin')
    max_pool(q_chip, k, s, pad).astype(np.int8).tofile(name + '_chip.bin')
)PY";

// An 8-bit max pool (inception's 3x3 windows of stride 2, with and without
// padding, and overlapping 2x2 ones) reading a float-to-INT8 conversion
// whose codes differ from the framework's by one at halves: the chip's
// result is the largest of the chip's codes in each window (a numpy model),
// not the framework's, and the compile passes, in a layer group and with
// every layer alone. Max over codes is exact, so a result one code off
// where its window differs, or where it does not, still stops the compile
// naming the layer, and so do the mutation hook's moves.
TEST(ResultCheckIntegerInput, AMaxPoolAfterAConversionOffByOneKeepsItsOwnRule) {
  if (!python_has_numpy()) GTEST_SKIP() << "numpy is not available for " QY_TEST_PYTHON;
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, kMaxPoolAfterConversionOracle), 0);
  const std::vector<float> x = read_binary<float>(dir + "/x.bin");
  const std::vector<int8_t> q = read_binary<int8_t>(dir + "/q.bin");
  const int C = 8, H = 7, W = 9;
  const struct Form {
    const char* name;
    int k, s, pad;
  } forms[] = {{"k3s2", 3, 2, 0}, {"k3s2p1", 3, 2, 1}, {"k2s1", 2, 1, 0}};
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    const std::vector<int8_t> ref = read_binary<int8_t>(dir + "/" + f.name + "_ref.bin");
    const std::vector<int8_t> chip = read_binary<int8_t>(dir + "/" + f.name + "_chip.bin");
    const int OH = (H + 2 * f.pad - f.k) / f.s + 1, OW = (W + 2 * f.pad - f.k) / f.s + 1;
    const int n = C * OH * OW;
    ASSERT_EQ(static_cast<int>(ref.size()), n);
    int apart = 0;
    for (int i = 0; i < n; ++i) apart += ref[i] != chip[i];
    ASSERT_GT(apart, 0) << "the fixture has results that follow the chip's input apart";
    auto compile = [&](const std::vector<int8_t>& out_ref, const char* force_global,
                       const char* mutate) {
      return checked_compile_in_child([&](void* h) {
        if (force_global != nullptr) setenv("QYCOMPILER_FORCE_GLOBAL_LAYER_BY_ID", force_global, 1);
        if (mutate != nullptr) setenv("QYCOMPILER_CMP_MUTATE", mutate, 1);
        __qycompile_set_fixpoint_cmp_margin(0);
        qy_set_log_level(1);
        static int s4[4] = {1, C, H, W};
        int p4[4] = {1, C, OH, OW};
        add_dtype_convert_layer_v2(h, s4, 4, "x", "q", DTYPE_FP32, DTYPE_INT8, ROUND_INF);
        add_pooling_layer_fix8b(h, s4, 4, "q", p4, 4, "pool", f.k, f.k, f.pad, f.pad, f.pad, f.pad,
                                f.s, f.s, 0, 0, 1, 1, 0, 0);
        qy_add_ref_data(h, "q", q.data());
        const char* in_names[1] = {"x"};
        const void* in_data[1] = {x.data()};
        const char* out_names[1] = {"pool"};
        const void* out_data[1] = {out_ref.data()};
        compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "max_pool_net");
      });
    };
    // The results where the windows differ, moved one code further from
    // the chip's; one where they agree moved by one.
    std::vector<int8_t> spoiled_apart = ref, spoiled_equal = ref;
    int equal_at = -1;
    for (int i = 0; i < n; ++i) {
      if (ref[i] != chip[i])
        spoiled_apart[i] = static_cast<int8_t>(ref[i] + (ref[i] > chip[i] ? 1 : -1));
      if (equal_at < 0 && ref[i] == chip[i] && ref[i] > -128 && ref[i] < 127) equal_at = i;
    }
    ASSERT_GE(equal_at, 0);
    spoiled_equal[equal_at] = static_cast<int8_t>(ref[equal_at] - 1);
    for (const char* force_global : {static_cast<const char*>(nullptr), "0,1"}) {
      SCOPED_TRACE(force_global ? "every layer alone" : "planned");
      const ChildCompile base = compile(ref, force_global, nullptr);
      ASSERT_EQ(base.status, 0) << log_tail(base.log);
      const std::string rule =
          std::to_string(apart) + " element(s) expected by the rule of QYNET_POOL reading 'q'";
      EXPECT_NE(base.log.find(rule), std::string::npos) << rule << "\n" << log_tail(base.log);
      struct Case {
        const char* what;
        const std::vector<int8_t>* ref;
        const char* mutate;
      } cases[] = {
          {"every element where the windows differ moved away", &spoiled_apart, nullptr},
          {"an element where the windows agree moved", &spoiled_equal, nullptr},
          {"QYCOMPILER_CMP_MUTATE pool:first:1u", &ref, "pool:first:1u"},
          {"QYCOMPILER_CMP_MUTATE pool:random:1u", &ref, "pool:random:1u"},
      };
      for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildCompile bad = compile(*c.ref, force_global, c.mutate);
        expect_stopped_naming(bad, "pool");
      }
    }
  }
}

const char kRequantAvgPoolAfterConversionOracle[] = R"PY(
import numpy as np
rng = np.random.default_rng(8311)
C, H, W = 8, 6, 7
# Halves and integers: at a half the chip's conversion (half away from zero)
# and the framework's (numpy, half to even) give neighbouring codes.
x = (rng.integers(-200, 201, (1, C, H, W)) / 2).astype(np.float32)
q_ref = np.clip(np.round(x), -128, 127).astype(np.int64)
q_chip = np.clip(np.sign(x) * np.floor(np.abs(x) + 0.5), -128, 127).astype(np.int64)
scale, offset = np.float32(0.0887), np.float32(2.5)
def avg(q):
    # The 3x3 window sums (stride 1, no padding), then the requantisation in
    # binary32: the product and the sum rounded apart, half away from zero.
    s = sum(q[:, :, i:i + H - 2, j:j + W - 2] for i in range(3) for j in range(3))
    t = (s.astype(np.float32) * scale + offset).astype(np.float64)
    return np.clip(np.sign(t) * np.floor(np.abs(t) + 0.5), -128, 127).astype(np.int64)
x.tofile('x.bin')
q_ref.astype(np.int8).tofile('q.bin')
avg(q_ref).astype(np.int8).tofile('a.bin')
avg(q_chip).astype(np.int8).tofile('a_chip.bin')
)PY";

// The unified road's 8-bit average pool (the window's integer sum with its
// float requantisation fused: inception's last pool) and the reshape after
// it, reading a float-to-INT8 conversion whose codes differ from the
// framework's by one at halves: the chip's results are the layers' own
// arithmetic on the chip's codes (a numpy model in binary32), and the
// compile passes, in a layer group and with every layer alone. Spoiled
// results of either layer, where the windows differ or elsewhere, and the
// mutation hook's moves still stop the compile naming the tensor.
TEST(ResultCheckIntegerInput, ARequantisedAveragePoolAndAReshapeKeepTheirOwnRules) {
  if (!python_has_numpy()) GTEST_SKIP() << "numpy is not available for " QY_TEST_PYTHON;
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, kRequantAvgPoolAfterConversionOracle), 0);
  const std::vector<float> x = read_binary<float>(dir + "/x.bin");
  const std::vector<int8_t> q = read_binary<int8_t>(dir + "/q.bin");
  const std::vector<int8_t> a = read_binary<int8_t>(dir + "/a.bin");
  const std::vector<int8_t> a_chip = read_binary<int8_t>(dir + "/a_chip.bin");
  const int C = 8, H = 6, W = 7, OH = H - 2, OW = W - 2, n = C * OH * OW;
  ASSERT_EQ(static_cast<int>(a.size()), n);
  int apart = 0;
  for (int i = 0; i < n; ++i) apart += a[i] != a_chip[i];
  ASSERT_GT(apart, 0) << "the fixture has results that follow the chip's input apart";
  auto compile = [&](const std::vector<int8_t>& a_ref, const std::vector<int8_t>& flat_ref,
                     const char* force_global, const char* mutate) {
    return checked_compile_in_child([&](void* h) {
      if (force_global != nullptr) setenv("QYCOMPILER_FORCE_GLOBAL_LAYER_BY_ID", force_global, 1);
      if (mutate != nullptr) setenv("QYCOMPILER_CMP_MUTATE", mutate, 1);
      __qycompile_set_fixpoint_cmp_margin(0);
      qy_set_log_level(1);
      static int s4[4] = {1, C, H, W}, p4[4] = {1, C, OH, OW}, f2[2] = {1, n};
      add_dtype_convert_layer_v2(h, s4, 4, "x", "q", DTYPE_FP32, DTYPE_INT8, ROUND_INF);
      add_int8_quant_avg_pool_layer(h, s4, 4, "q", p4, 4, "sum", 3, 3, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0,
                                    0, 0, 0, 2, DTYPE_INT8, DTYPE_INT16);
      const float scale[1] = {0.0887f}, offset[1] = {2.5f};
      add_fp32_requant_layer(h, p4, 4, "sum", p4, 4, "a", false, scale, false, offset, DTYPE_INT16,
                             DTYPE_INT8, 1, ROUND_INF);
      add_reshape_layer_fix8b(h, p4, 4, "a", f2, 2, "flat", f2, 1);
      qy_add_ref_data(h, "q", q.data());
      qy_add_ref_data(h, "a", a_ref.data());
      const char* in_names[1] = {"x"};
      const void* in_data[1] = {x.data()};
      const char* out_names[1] = {"flat"};
      const void* out_data[1] = {flat_ref.data()};
      compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "avg_pool_net");
    });
  };
  std::vector<int8_t> spoiled_apart = a, spoiled_equal = a;
  int equal_at = -1;
  for (int i = 0; i < n; ++i) {
    if (a[i] != a_chip[i])
      spoiled_apart[i] = static_cast<int8_t>(a[i] + (a[i] > a_chip[i] ? 1 : -1));
    if (equal_at < 0 && a[i] == a_chip[i] && a[i] > -128 && a[i] < 127) equal_at = i;
  }
  ASSERT_GE(equal_at, 0);
  spoiled_equal[equal_at] = static_cast<int8_t>(a[equal_at] - 1);
  for (const char* force_global : {static_cast<const char*>(nullptr), "0,1,2,3"}) {
    SCOPED_TRACE(force_global ? "every layer alone" : "planned");
    const ChildCompile base = compile(a, a, force_global, nullptr);
    ASSERT_EQ(base.status, 0) << log_tail(base.log);
    for (const std::string& rule :
         {std::to_string(apart) + " element(s) expected by the rule of QYNET_POOL reading 'q'",
          std::to_string(apart) + " element(s) expected by the rule of QYNET_RESHAPE reading 'a'"})
      EXPECT_NE(base.log.find(rule), std::string::npos) << rule << "\n" << log_tail(base.log);
    struct Case {
      const char* what;
      const std::vector<int8_t>* a_ref;
      const std::vector<int8_t>* flat_ref;
      const char* mutate;
      const char* tensor;
    } cases[] = {
        {"the pool where the windows differ moved away", &spoiled_apart, &a, nullptr, "a"},
        {"the pool where the windows agree moved", &spoiled_equal, &a, nullptr, "a"},
        {"the reshape where its input differs moved away", &a, &spoiled_apart, nullptr, "flat"},
        {"the reshape where its input agrees moved", &a, &spoiled_equal, nullptr, "flat"},
        {"QYCOMPILER_CMP_MUTATE a:random:1u", &a, &a, "a:random:1u", "a"},
        {"QYCOMPILER_CMP_MUTATE flat:first:1u", &a, &a, "flat:first:1u", "flat"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const ChildCompile bad = compile(*c.a_ref, *c.flat_ref, force_global, c.mutate);
      expect_stopped_naming(bad, c.tensor);
    }
  }
}

const char kRequantFcAfterConversionOracle[] = R"PY(
import numpy as np
rng = np.random.default_rng(8429)
M, K, N = 2, 24, 10
# Halves and integers: at a half the chip's conversion (half away from zero)
# and the framework's (numpy, half to even) give neighbouring codes.
x = (rng.integers(-200, 201, (M, K)) / 2).astype(np.float32)
w = rng.integers(-30, 31, (K, N)).astype(np.int64)
kzp = -2
bias = rng.integers(-3000, 3000, N).astype(np.int64)
mul, shift, offset = int(rng.integers(1 << 29, 1 << 30)), 36, 5
def fc(q):
    # The 32-bit sums with the weight zero point, then the per-layer
    # requantisation: the 64-bit product shifted right rounding half up, the
    # offset added, saturated to INT8.
    acc = q @ (w - kzp) + bias[None, :]
    p = (acc * mul + (np.int64(1) << (shift - 1))) >> shift
    return np.clip(p + offset, -128, 127)
q_ref = np.clip(np.round(x), -128, 127).astype(np.int64)
q_chip = np.clip(np.sign(x) * np.floor(np.abs(x) + 0.5), -128, 127).astype(np.int64)
x.tofile('x.bin')
for n, a in [('q', q_ref), ('y', fc(q_ref)), ('y_chip', fc(q_chip))]:
    a.astype(np.int8).tofile(n + '.bin')
w.astype(np.int8).tofile('w.bin')
bias.astype(np.int32).tofile('bias.bin')
np.array([mul, -shift, offset], np.int32).tofile('rq.bin')
)PY";

// The unified road's asymmetric 8-bit fully connected layer with a fused
// per-layer requantisation (inception's classifier) reading a float-to-INT8
// conversion whose codes differ from the framework's by one at halves: the
// chip's result is the layer's own rule on the chip's codes (an int64 numpy
// model), and the compile passes. A result spoiled by one unit where the
// input differs or elsewhere, and the mutation hook's moves, still stop
// the compile naming the tensor.
TEST(ResultCheckIntegerInput, ARequantisedFullyConnectedLayerKeepsItsOwnRule) {
  if (!python_has_numpy()) GTEST_SKIP() << "numpy is not available for " QY_TEST_PYTHON;
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, kRequantFcAfterConversionOracle), 0);
  const std::vector<float> x = read_binary<float>(dir + "/x.bin");
  const std::vector<int8_t> q = read_binary<int8_t>(dir + "/q.bin");
  const std::vector<int8_t> y = read_binary<int8_t>(dir + "/y.bin");
  const std::vector<int8_t> y_chip = read_binary<int8_t>(dir + "/y_chip.bin");
  const std::vector<int8_t> w = read_binary<int8_t>(dir + "/w.bin");
  const std::vector<int32_t> bias = read_binary<int32_t>(dir + "/bias.bin");
  const std::vector<int32_t> rq = read_binary<int32_t>(dir + "/rq.bin");
  const int M = 2, K = 24, N = 10, n = M * N;
  ASSERT_EQ(static_cast<int>(y.size()), n);
  int apart = 0;
  for (int i = 0; i < n; ++i) apart += y[i] != y_chip[i];
  ASSERT_GT(apart, 0) << "the fixture has results that follow the chip's input apart";
  auto compile = [&](const std::vector<int8_t>& ref, const char* mutate) {
    return checked_compile_in_child([&](void* h) {
      if (mutate != nullptr) setenv("QYCOMPILER_CMP_MUTATE", mutate, 1);
      __qycompile_set_fixpoint_cmp_margin(0);
      qy_set_log_level(1);
      static int s2[2] = {M, K}, o2[2] = {M, N};
      add_dtype_convert_layer_v2(h, s2, 2, "x", "q", DTYPE_FP32, DTYPE_INT8, ROUND_INF);
      const int kzp[1] = {-2};
      add_int8_asym_quant_fc_layer(h, s2, 2, "q", o2, 2, "acc", "acc", w.data(), bias.data(), true,
                                   kzp, false, true, true, true, false);
      add_int32_requant_layer(h, o2, 2, "acc", o2, 2, "y", false, &rq[0], &rq[1], false, &rq[2],
                              DTYPE_INT32, DTYPE_INT8, 2, ROUND_UP);
      qy_add_ref_data(h, "q", q.data());
      const char* in_names[1] = {"x"};
      const void* in_data[1] = {x.data()};
      const char* out_names[1] = {"y"};
      const void* out_data[1] = {ref.data()};
      compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "rq_fc_net");
    });
  };
  const ChildCompile base = compile(y, nullptr);
  ASSERT_EQ(base.status, 0) << log_tail(base.log);
  const std::string rule =
      std::to_string(apart) + " element(s) expected by the rule of QYNET_FC reading 'q'";
  EXPECT_NE(base.log.find(rule), std::string::npos) << rule << "\n" << log_tail(base.log);
  std::vector<int8_t> spoiled_apart = y, spoiled_equal = y;
  int equal_at = -1;
  for (int i = 0; i < n; ++i) {
    if (y[i] != y_chip[i])
      spoiled_apart[i] = static_cast<int8_t>(y[i] + (y[i] > y_chip[i] ? 1 : -1));
    if (equal_at < 0 && y[i] == y_chip[i] && y[i] > -128 && y[i] < 127) equal_at = i;
  }
  ASSERT_GE(equal_at, 0);
  spoiled_equal[equal_at] = static_cast<int8_t>(y[equal_at] - 1);
  struct Case {
    const char* what;
    const std::vector<int8_t>* ref;
    const char* mutate;
  } cases[] = {
      {"every element where the input differs moved away", &spoiled_apart, nullptr},
      {"an element where the input agrees moved", &spoiled_equal, nullptr},
      {"QYCOMPILER_CMP_MUTATE y:first:1u", &y, "y:first:1u"},
      {"QYCOMPILER_CMP_MUTATE y:random:1u", &y, "y:random:1u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildCompile bad = compile(*c.ref, c.mutate);
    expect_stopped_naming(bad, "y");
  }
}

const char kKindsAfterConversionOracle[] = R"PY(
import numpy as np
rng = np.random.default_rng(5113)
C, H, W = 8, 4, 6
# Halves and integers, as above: the framework's codes (half to even) and
# the chip's (half away from zero) are neighbours at every half.
x = (rng.integers(-100, 101, (1, C, H, W)) / 2).astype(np.float32)
q_ref = np.round(x).astype(np.int64)
q_chip = (np.sign(x) * np.floor(np.abs(x) + 0.5)).astype(np.int64)
def pool(q):
    return q.reshape(1, C, H // 2, 2, W // 2, 2).max(axis=(3, 5))
def twice(q):
    return np.clip(q + q, -128, 127)
x.tofile('x.bin')
q_ref.astype(np.int8).tofile('q.bin')
for name, f in [('pool', pool), ('sum', twice)]:
    f(q_ref).astype(np.int8).tofile(name + '_ref.bin')
    f(q_chip).astype(np.int8).tofile(name + '_chip.bin')
)PY";

// Integer kinds that the chip-input rule does not model (an eltwise of two
// neuron inputs) after a float-to-INT8 conversion whose codes are one unit
// off the framework's at halves: they keep the exact rule, so a compile
// whose chip computes the kind's own arithmetic on its own codes stops
// naming the layer (it can refuse a correct compile, never pass a wrong
// one), and a reference equal to the chip's passes. The 8-bit max pool has
// a model now: its framework reference passes, judged on the chip's codes.
TEST(ResultCheckIntegerInput, KindsWithoutAChipInputModelKeepTheExactRule) {
  if (!python_has_numpy()) GTEST_SKIP() << "numpy is not available for " QY_TEST_PYTHON;
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, kKindsAfterConversionOracle), 0);
  const std::vector<float> x = read_binary<float>(dir + "/x.bin");
  const std::vector<int8_t> q = read_binary<int8_t>(dir + "/q.bin");
  const int C = 8, H = 4, W = 6;
  static int s4[4] = {1, C, H, W}, p4[4] = {1, C, H / 2, W / 2};
  const struct Kind {
    const char* name;
    const char* layer_kind;
    bool has_model;
    std::function<void(void*)> add;
  } kinds[] = {
      {"pool", "QYNET_POOL", true,
       [](void* h) {
         add_pooling_layer_fix8b(h, s4, 4, "q", p4, 4, "pool", 2, 2, 0, 0, 0, 0, 2, 2, 0, 0, 1, 1,
                                 0, 0);
       }},
      {"sum", "QYNET_ELTWISE", false,
       [](void* h) {
         static const int* shapes[2] = {s4, s4};
         static const int dims[2] = {4, 4}, signs[2] = {1, 1}, shifts[2] = {0, 0};
         static const char* names[2] = {"q", "q"};
         // The 8-bit sum reads each coefficient's bits as its multiplier.
         static const int32_t multipliers[2] = {1, 1};
         float coeffs[2];
         std::memcpy(coeffs, multipliers, sizeof(coeffs));
         add_eltwise_layer_fix8b(h, 2, shapes, dims, names, s4, 4, "sum", 1, coeffs, signs, 1,
                                 shifts);
       }},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const std::vector<int8_t> ref = read_binary<int8_t>(dir + "/" + k.name + "_ref.bin");
    const std::vector<int8_t> chip = read_binary<int8_t>(dir + "/" + k.name + "_chip.bin");
    ASSERT_NE(ref, chip) << "the fixture has results that follow the chip's input apart";
    auto compile = [&](const std::vector<int8_t>& out_ref) {
      return checked_compile_in_child([&](void* h) {
        __qycompile_set_fixpoint_cmp_margin(0);
        qy_set_log_level(1);
        add_dtype_convert_layer_v2(h, s4, 4, "x", "q", DTYPE_FP32, DTYPE_INT8, ROUND_INF);
        k.add(h);
        qy_add_ref_data(h, "q", q.data());
        const char* in_names[1] = {"x"};
        const void* in_data[1] = {x.data()};
        const char* out_names[1] = {k.name};
        const void* out_data[1] = {out_ref.data()};
        compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "kind_net");
      });
    };
    const std::string stop =
        std::string("result check failed in layer_id=1 type=") + k.layer_kind + " name=" + k.name;
    const ChildCompile framework = compile(ref);
    if (k.has_model) {
      EXPECT_EQ(framework.status, 0) << log_tail(framework.log);
      EXPECT_NE(framework.log.find(std::string("expected by the rule of ") + k.layer_kind),
                std::string::npos)
          << log_tail(framework.log);
    } else {
      EXPECT_NE(framework.status, 0) << log_tail(framework.log);
      EXPECT_NE(framework.log.find(stop), std::string::npos) << log_tail(framework.log);
    }
    const ChildCompile own = compile(chip);
    EXPECT_EQ(own.status, 0) << log_tail(own.log);
    // One element of the chip's own result moved by one unit still stops.
    std::vector<int8_t> spoiled = chip;
    spoiled[spoiled.size() / 2] = static_cast<int8_t>(spoiled[spoiled.size() / 2] + 1);
    const ChildCompile bad = compile(spoiled);
    EXPECT_NE(bad.status, 0) << log_tail(bad.log);
    EXPECT_NE(bad.log.find(stop), std::string::npos) << log_tail(bad.log);
  }
}

// The hook's moves as the check itself judges them: for every element type,
// one element moved by "2b" (or a whole tensor scaled) fails the element
// rule, and nothing else changes; the narrow float types are not rounded
// back inside the bound, integers at the top of their range move down.
TEST(ResultCheckMutationHook, EachMoveLiesBeyondTheBoundOfItsElementType) {
  using namespace qycompiler;
  using cmp_mutation::request;
  struct Case {
    const char* what;
    DATA_TYPE_T dtype;
    int kind;
    std::vector<double> values;
    const char* text;
    int changed;  // elements changed
  };
  const std::vector<Case> cases = {
      {"fp32 conv, seeded", DTYPE_FP32, QYNET_CONV, {0.5, -2.0, 3.0, 0.0}, "t:random:2b", 1},
      {"fp32 zero element", DTYPE_FP32, QYNET_RELU, {0.0, 4.0, 1.0, 2.0}, "t:first:2b", 1},
      {"fp16 near one", DTYPE_FP16, QYNET_RELU, {1.0, 1.0, 0.999, 1.0}, "t:last:2b", 1},
      {"bf16 softmax", DTYPE_BFP16, QYNET_SOFTMAX, {0.25, 0.5, 0.125, 0.125}, "t:first:2b", 1},
      {"fp16 scaled", DTYPE_FP16, QYNET_CONV, {1.0, -2.0, 3.0, 0.5}, "t:all:x1.01", 4},
      {"int8 at its top", DTYPE_INT8, QYNET_CONV, {127, -3, 5, 9}, "t:first:2b", 1},
      {"uint8 one-unit kind", DTYPE_UINT8, QYNET_ACTIVE, {255, 0, 7, 9}, "t:first:2b", 1},
      {"int16 one unit", DTYPE_INT16, QYNET_POOL, {-32768, 1, 2, 3}, "t:first:1u", 1},
      {"int32 last", DTYPE_INT32, QYNET_ARG, {4, 1, 2, 3}, "t:last:1u", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QY_IN_CHILD(false, {
      QYFunc* f = QYFunc::init(QY7104X);
      const int n = static_cast<int>(c.values.size());
      const int b = TPUInfo::get_data_byte_size(c.dtype);
      std::vector<uint8_t> ref(static_cast<size_t>(n) * b);
      for (int i = 0; i < n; ++i) {
        const double v = c.values[i];
        void* at = ref.data() + static_cast<size_t>(i) * b;
        switch (c.dtype) {
          case DTYPE_FP32:
            *static_cast<float*>(at) = static_cast<float>(v);
            break;
          case DTYPE_FP16:
            *static_cast<uint16_t*>(at) = tpu::fp32_to_fp16(tpu::make_fp32(float(v))).bits;
            break;
          case DTYPE_BFP16:
            *static_cast<uint16_t*>(at) = tpu::fp32_to_bf16(tpu::make_fp32(float(v))).bits;
            break;
          case DTYPE_INT8:
            *static_cast<int8_t*>(at) = static_cast<int8_t>(v);
            break;
          case DTYPE_UINT8:
            *static_cast<uint8_t*>(at) = static_cast<uint8_t>(v);
            break;
          case DTYPE_INT16:
            *static_cast<int16_t*>(at) = static_cast<int16_t>(v);
            break;
          default:
            *static_cast<int32_t*>(at) = static_cast<int32_t>(v);
            break;
        }
      }
      request r;
      std::string error;
      ASSERT_TRUE(cmp_mutation::parse_request(c.text, &r, &error)) << error;
      result_cmp_bound bound = result_cmp_bound_for(c.dtype, c.kind, DTYPE_FP32, 9);
      bound.range = float_array_range(ref.data(), c.dtype, n);
      const int shape[4] = {1, 1, 2, 2};
      std::vector<uint8_t> spoiled = ref;
      ASSERT_TRUE(cmp_mutation::mutate_elements(r, spoiled.data(), c.dtype, n,
                                                cmp_mutation::select_element(r, shape, n), bound,
                                                bound.range));
      int changed = 0;
      for (int i = 0; i < n; ++i)
        changed += memcmp(ref.data() + i * b, spoiled.data() + i * b, b) != 0;
      EXPECT_EQ(changed, c.changed);
      int res;
      if (c.dtype == DTYPE_FP32 || c.dtype == DTYPE_FP16 || c.dtype == DTYPE_BFP16) {
        res =
            f->array_cmp_all_float(static_cast<const void*>(spoiled.data()),
                                   static_cast<const void*>(ref.data()), c.dtype, n, "hook", bound);
      } else if (b == 1) {
        res = f->array_cmp_fix8b(spoiled.data(), ref.data(), c.dtype == DTYPE_INT8, n, "hook",
                                 bound.units);
      } else if (b == 2) {
        res = f->array_cmp_fix16b(spoiled.data(), ref.data(), 1, n, "hook", bound.units);
      } else {
        res = f->array_cmp_fix32b(spoiled.data(), ref.data(), 1, n, "hook", bound.units);
      }
      EXPECT_NE(res, 0);
    });
  }
}

// Malformed values of the variable are refused with the reason.
TEST(ResultCheckMutationHook, MalformedRequestsAreRefused) {
  using qycompiler::cmp_mutation::parse_request;
  qycompiler::cmp_mutation::request r;
  std::string error;
  for (const char* bad : {"t", "t:first", ":first:2b", "t:middle:2b", "t:first:0.5b", "t:first:2",
                          "t:random=x:2b", "t:first:1.5u", "t:all:xabc"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_request(bad, &r, &error));
    EXPECT_FALSE(error.empty());
  }
  ASSERT_TRUE(parse_request("conv/BiasAdd:0:random=9:3b", &r, &error)) << error;
  EXPECT_EQ(r.target, "conv/BiasAdd:0");
  EXPECT_EQ(r.seed, 9u);
  EXPECT_EQ(r.value, 3.0);
}

// A net whose layers pass on what their chip inputs carry: the second
// convolution subtracts channel pairs that the first one made equal up to
// 2^-10 (the subtraction is exact on the chip and in PyTorch), so its
// results are 1e-3 of its input's range while its input's deviation (the
// first convolution's rounding, in another order than PyTorch's) is
// carried whole. A ReLU, an add of the two and a max pool follow. PyTorch
// computes the references; numpy gives the inputs' worst responses.
const char kCarriedOracle[] = R"PY(
import numpy as np, torch
rng = np.random.default_rng(seed)
def save(name, a): np.ascontiguousarray(a, dtype=np.float32).tofile(name + '.bin')
kind = seed % 3
if kind == 0: x = rng.normal(0, 1, (1, 4, 16, 16))
elif kind == 1: x = rng.uniform(-1, 1, (1, 4, 16, 16))
else: x = rng.uniform(0, 1, (1, 4, 16, 16))
x = x.astype(np.float32)
base = rng.normal(0, 0.3, (4, 4, 3, 3)).astype(np.float32)
w1 = np.empty((8, 4, 3, 3), np.float32)
w1[0::2] = base
w1[1::2] = base * np.float32(1 + 2.0 ** -10)
b1 = np.zeros(8, np.float32)
w2 = np.zeros((4, 8, 1, 1), np.float32)
for k in range(4): w2[k, 2 * k + 1], w2[k, 2 * k] = 1, -1
b2 = np.zeros(4, np.float32)
t = torch.from_numpy
F = torch.nn.functional
c1 = F.conv2d(t(x), t(w1), t(b1), padding=1)
c2 = F.conv2d(c1, t(w2), t(b2))
r = F.relu(c2)
y = c2 + r
p = F.max_pool2d(y, 2, 2)
for n, a in [('x', x), ('w1', w1), ('b1', b1), ('w2', w2), ('b2', b2)]: save(n, a)
for n, a in [('c1', c1), ('c2', c2), ('r', r), ('y', y), ('p', p)]: save(n, a.numpy())
# The largest response of each layer to an input deviation of at most 1,
# reached by the worst input d (a sign pattern): the gain of its rule.
gain_conv2 = np.abs(w2.reshape(4, 8)).sum(1).max()
np.array([gain_conv2], np.float32).tofile('gain.bin')
)PY";

const std::vector<std::string> kCarried = {"c1", "c2", "r", "y", "p"};

struct Measured {
  double range = 0, max_abs = 0, inherited = 0;
  bool seen = false;
};

// Per tensor name the largest values of its lines in the measure file.
std::map<std::string, Measured> read_measures(const std::string& file,
                                              const std::vector<std::string>& names) {
  std::map<std::string, Measured> m;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
      f.push_back(line.substr(at, tab - at));
    f.push_back(line.substr(at));
    if (f.size() < 8) continue;
    for (const std::string& n : names) {
      if (f[1].find("tensor '" + n + "'") == std::string::npos) continue;
      Measured& e = m[n];
      e.seen = true;
      e.range = std::max(e.range, std::stod(f[3]));
      e.max_abs = std::max(e.max_abs, std::stod(f[4]));
      e.inherited = std::max(e.inherited, std::stod(f[7]));
    }
  }
  return m;
}

ChildCompile compile_carried(std::map<std::string, std::vector<float>>& d,
                             const std::string& measure, const char* mutate = nullptr) {
  return checked_compile_in_child([&](void* h) {
    if (!measure.empty()) setenv("QYCOMPILER_CMP_MEASURE", measure.c_str(), 1);
    if (mutate != nullptr) setenv("QYCOMPILER_CMP_MUTATE", mutate, 1);
    static const int sx[4] = {1, 4, 16, 16}, s1[4] = {1, 8, 16, 16}, s2[4] = {1, 4, 16, 16},
                     sp[4] = {1, 4, 8, 8};
    add_conv_layer(h, sx, 4, "x", s1, 4, "c1", "conv1", d["w1"].data(), d["b1"].data(), 3, 3, 1,
                   1, 1, 1, 1, 1, 1, 1, 1, 1);
    add_conv_layer(h, s1, 4, "c1", s2, 4, "c2", "conv2", d["w2"].data(), d["b2"].data(), 1, 1, 1,
                   0, 0, 0, 0, 1, 1, 1, 1, 1);
    add_relu_layer(h, s2, 4, "c2", s2, 4, "r", 0.0f, 0.0f);
    add_eltwise_binary_layer(h, "c2", 0, nullptr, "r", 0, nullptr, s2, 4, "y", 0 /* ADD */);
    const int* pool_shape[1] = {sp};
    const int pool_dims[1] = {4};
    const char* pool_out[1] = {"p"};
    add_pooling_layer(h, s2, 4, "y", 1, pool_shape, pool_dims, pool_out, 2, 2, 0, 0, 0, 0, 2, 2, 0,
                      0, 0, 0, "pool", nullptr);
    for (const char* n : {"c1", "c2", "r", "y"}) qy_add_ref_data(h, n, d[n].data());
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {d["x"].data()};
    const char* out_names[1] = {"p"};
    const void* out_data[1] = {d["p"].data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "carried_net");
  });
}

// Refused before the bound took the inputs' deviations: conv2's results
// differed from PyTorch's by 1e-4 of their range, all of it the deviation
// of conv1's results passed on. Now the unchanged net passes on inputs of
// three kinds (normal, uniform in [-1, 1] and [0, 1]), and each layer's
// inherited term covers what the chip's inputs brought in without being
// more than the worst input deviation can bring (numpy's largest response).
TEST(ResultCheckCarriedError, ALayerPassesOnItsInputsDeviationAndIsNotRefusedForIt) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  for (int seed : {0, 1, 2, 3, 4, 5}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string dir = make_temp_dir();
    ASSERT_EQ(run_python(dir, "seed = " + std::to_string(seed) + "\n" + kCarriedOracle), 0);
    std::map<std::string, std::vector<float>> d;
    for (const char* n : {"x", "w1", "b1", "w2", "b2", "c1", "c2", "r", "y", "p", "gain"})
      d[n] = read_binary<float>(dir + "/" + n + ".bin");
    const std::string measure = dir + "/measure.tsv";
    const ChildCompile base = compile_carried(d, measure);
    ASSERT_EQ(base.status, 0) << log_tail(base.log);
    std::map<std::string, Measured> m = read_measures(measure, kCarried);
    for (const char* n : {"c1", "c2", "y"}) ASSERT_TRUE(m[n].seen) << n << " was not compared";
    // The inputs' deviation is what the chip's conv2 differs by (its own
    // subtraction is exact): covered, and by conv2's gain exactly.
    EXPECT_LE(m["c2"].max_abs, m["c2"].inherited);
    EXPECT_NEAR(m["c2"].inherited, d["gain"][0] * m["c1"].max_abs, 1e-6 * m["c2"].inherited);
    if (m["r"].seen) {
      // The add sums both operands' deviations; a ReLU passes its own on.
      EXPECT_LE(m["r"].inherited, m["c2"].max_abs * (1 + 1e-9));
      EXPECT_NEAR(m["y"].inherited, m["c2"].max_abs + m["r"].max_abs, 1e-6 * m["y"].inherited);
    }
    // The term stays far below the results' size: a scale by 1.01 moves
    // them by 1 %.
    for (const char* n : {"c2", "y"}) EXPECT_LT(m[n].inherited, 1e-3 * m[n].range) << n;
  }
}

// The same net spoiled: the results scaled by 1.01, one element moved by
// 1 % of the range or by twice its bound (the inherited term included)
// stop the compile naming the tensor and its layer, for every layer.
TEST(ResultCheckCarriedError, SpoilsStillFailWhereTheInputsDeviationIsCarried) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, std::string("seed = 0\n") + kCarriedOracle), 0);
  std::map<std::string, std::vector<float>> d;
  for (const char* n : {"x", "w1", "b1", "w2", "b2", "c1", "c2", "r", "y", "p"})
    d[n] = read_binary<float>(dir + "/" + n + ".bin");
  const std::string measure = dir + "/measure.tsv";
  ASSERT_EQ(compile_carried(d, measure).status, 0);
  std::map<std::string, Measured> m = read_measures(measure, kCarried);
  int spoiled = 0;
  for (const std::string& n : kCarried) {
    if (!m[n].seen) continue;
    ++spoiled;
    SCOPED_TRACE(n);
    // One element moved by 1 % of the range, at the tensor's largest value.
    std::vector<float>& ref = d[n];
    size_t top = 0;
    for (size_t i = 0; i < ref.size(); ++i)
      if (std::fabs(ref[i]) > std::fabs(ref[top])) top = i;
    const std::vector<std::string> spoils = {n + ":all:x1.01", n + ":random=5:2b", n + ":last:2b",
                                             ""};
    for (const std::string& spoil : spoils) {
      std::map<std::string, std::vector<float>> s = d;
      if (spoil.empty()) s[n][top] += 0.01f * static_cast<float>(m[n].range);
      SCOPED_TRACE(spoil.empty() ? std::string("one element by 1 % of the range") : spoil);
      const ChildCompile r = compile_carried(s, "", spoil.empty() ? nullptr : spoil.c_str());
      EXPECT_NE(r.status, 0) << log_tail(r.log);
      EXPECT_NE(r.log.find("tensor '" + n + "' of layer '"), std::string::npos) << log_tail(r.log);
    }
  }
  EXPECT_GE(spoiled, 3);
}

// A chain of 20 residual blocks (convolution, ReLU, add of the block's
// input): 60 layers, the deviation of the chip's values growing along it.
const char kDeepOracle[] = R"PY(
import numpy as np, torch
rng = np.random.default_rng(4242)
def save(name, a): np.ascontiguousarray(a, dtype=np.float32).tofile(name + '.bin')
F = torch.nn.functional
x = rng.normal(0, 1, (1, 8, 8, 8)).astype(np.float32)
save('x', x)
h = torch.from_numpy(x)
for i in range(20):
    w = (rng.normal(0, 1, (8, 8, 3, 3)) * 0.5 / np.sqrt(72)).astype(np.float32)
    b = rng.normal(0, 0.05, 8).astype(np.float32)
    save('w%d' % i, w); save('b%d' % i, b)
    c = F.conv2d(h, torch.from_numpy(w), torch.from_numpy(b), padding=1)
    r = F.relu(c)
    h = h + r
    for n, a in [('c%d' % i, c), ('r%d' % i, r), ('a%d' % i, h)]: save(n, a.numpy())
)PY";

ChildCompile compile_deep(std::map<std::string, std::vector<float>>& d, const std::string& measure,
                          const char* mutate = nullptr) {
  return checked_compile_in_child([&](void* h) {
    if (!measure.empty()) setenv("QYCOMPILER_CMP_MEASURE", measure.c_str(), 1);
    if (mutate != nullptr) setenv("QYCOMPILER_CMP_MUTATE", mutate, 1);
    static const int s[4] = {1, 8, 8, 8};
    std::string in = "x";
    for (int i = 0; i < 20; ++i) {
      const std::string k = std::to_string(i), c = "c" + k, r = "r" + k, a = "a" + k;
      add_conv_layer(h, s, 4, in.c_str(), s, 4, c.c_str(), ("conv" + k).c_str(),
                     d["w" + k].data(), d["b" + k].data(), 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
      add_relu_layer(h, s, 4, c.c_str(), s, 4, r.c_str(), 0.0f, 0.0f);
      add_eltwise_binary_layer(h, in.c_str(), 0, nullptr, r.c_str(), 0, nullptr, s, 4, a.c_str(),
                               0 /* ADD */);
      for (const std::string& n : {c, r}) qy_add_ref_data(h, n.c_str(), d[n].data());
      if (i < 19) qy_add_ref_data(h, a.c_str(), d[a].data());
      in = a;
    }
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {d["x"].data()};
    const char* out_names[1] = {"a19"};
    const void* out_data[1] = {d["a19"].data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "deep_chain");
  });
}

// Deep in the chain (after 55 layers and more), where the chip's inputs
// deviate most, the unchanged net passes, its inherited terms stay far
// below the range, and a tensor scaled by 1.01, one element moved by 1 %
// of the range, or moved by twice its bound stops the compile naming it.
TEST(ResultCheckCarriedError, SpoilsDeepInAChainStillFail) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, kDeepOracle), 0);
  std::map<std::string, std::vector<float>> d;
  d["x"] = read_binary<float>(dir + "/x.bin");
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i)
    for (const char* p : {"w", "b", "c", "r", "a"}) {
      const std::string n = p + std::to_string(i);
      d[n] = read_binary<float>(dir + "/" + n + ".bin");
      if (*p == 'c' || *p == 'r' || *p == 'a') names.push_back(n);
    }
  const std::string measure = dir + "/measure.tsv";
  const ChildCompile base = compile_deep(d, measure);
  ASSERT_EQ(base.status, 0) << log_tail(base.log);
  std::map<std::string, Measured> m = read_measures(measure, names);
  std::string seen;
  for (const auto& e : m) seen += e.second.seen ? " " + e.first : "";
  for (const char* n : {"r18", "a18", "r19", "a19"}) {
    ASSERT_TRUE(m[n].seen) << n << " was not compared; compared:" << seen;
    EXPECT_GT(m[n].inherited, 0.0) << n;
    EXPECT_LT(m[n].inherited, 1e-4 * m[n].range) << n;
  }
  for (const char* n : {"r18", "a18", "a19"}) {
    SCOPED_TRACE(n);
    std::vector<float>& ref = d[n];
    size_t top = 0;
    for (size_t i = 0; i < ref.size(); ++i)
      if (std::fabs(ref[i]) > std::fabs(ref[top])) top = i;
    const std::string t = n;
    for (const std::string& spoil : {t + ":all:x1.01", t + ":random=9:2b", std::string()}) {
      SCOPED_TRACE(spoil.empty() ? std::string("one element by 1 % of the range") : spoil);
      std::map<std::string, std::vector<float>> s = d;
      if (spoil.empty()) s[t][top] += 0.01f * static_cast<float>(m[t].range);
      const ChildCompile r = compile_deep(s, "", spoil.empty() ? nullptr : spoil.c_str());
      EXPECT_NE(r.status, 0) << log_tail(r.log);
      EXPECT_NE(r.log.find("tensor '" + t + "' of layer '"), std::string::npos) << log_tail(r.log);
    }
  }
}


// The layer data-type modes: two convolutions of many terms whose results
// the chip rounds to FP16 or BF16 (as it does their inputs and weights,
// where PyTorch computes in single precision), a small one and a large one,
// their sum, a ReLU of it and a max pool: the element-wise layers carry the
// large convolution's deviation, which the small first operand's range does
// not cover.
const char kWideOracle[] = R"PY(
import numpy as np, torch
rng = np.random.default_rng(seed)
def save(name, a): np.ascontiguousarray(a, dtype=np.float32).tofile(name + '.bin')
kind = seed % 3
C = 256
if kind == 0: x = rng.normal(0, 1, (1, C, 8, 8))
elif kind == 1: x = rng.uniform(-1, 1, (1, C, 8, 8))
else: x = rng.uniform(0, 1, (1, C, 8, 8))
x = x.astype(np.float32)
w = (rng.normal(0, 1, (32, C, 3, 3)) / np.sqrt(9 * C)).astype(np.float32)
b = rng.normal(0, 0.1, 32).astype(np.float32)
w2 = (rng.normal(0, 1, (32, C, 3, 3)) * 0.05 / np.sqrt(9 * C)).astype(np.float32)
b2 = rng.normal(0, 0.005, 32).astype(np.float32)
t = torch.from_numpy
F = torch.nn.functional
c = F.conv2d(t(x), t(w), t(b), padding=1)
s = F.conv2d(t(x), t(w2), t(b2), padding=1)
y = s + c
r = F.relu(y)
p = F.max_pool2d(r, 2, 2)
for n, a in [('x', x), ('w', w), ('b', b), ('w2', w2), ('b2', b2)]: save(n, a)
for n, a in [('c', c), ('s', s), ('y', y), ('r', r), ('p', p)]: save(n, a.numpy())
)PY";

const std::vector<std::string> kWide = {"c", "s", "y", "r", "p"};

ChildCompile compile_wide(std::map<std::string, std::vector<float>>& d, const char* mode,
                          const std::string& measure, const char* mutate = nullptr) {
  return checked_compile_in_child([&](void* h) {
    setenv("QYCOMPILER_LAYER_DTYPE_MODE", mode, 1);
    if (!measure.empty()) setenv("QYCOMPILER_CMP_MEASURE", measure.c_str(), 1);
    if (mutate != nullptr) setenv("QYCOMPILER_CMP_MUTATE", mutate, 1);
    static const int sx[4] = {1, 256, 8, 8}, sc[4] = {1, 32, 8, 8}, sp[4] = {1, 32, 4, 4};
    add_conv_layer(h, sx, 4, "x", sc, 4, "c", "conv", d["w"].data(), d["b"].data(), 3, 3, 1, 1,
                   1, 1, 1, 1, 1, 1, 1, 1);
    add_conv_layer(h, sx, 4, "x", sc, 4, "s", "small", d["w2"].data(), d["b2"].data(), 3, 3, 1,
                   1, 1, 1, 1, 1, 1, 1, 1, 1);
    add_eltwise_binary_layer(h, "s", 0, nullptr, "c", 0, nullptr, sc, 4, "y", 0 /* ADD */);
    add_relu_layer(h, sc, 4, "y", sc, 4, "r", 0.0f, 0.0f);
    const int* pool_shape[1] = {sp};
    const int pool_dims[1] = {4};
    const char* pool_out[1] = {"p"};
    add_pooling_layer(h, sc, 4, "r", 1, pool_shape, pool_dims, pool_out, 2, 2, 0, 0, 0, 0, 2, 2, 0,
                      0, 0, 0, "pool", nullptr);
    for (const char* n : {"c", "s", "y", "r"}) qy_add_ref_data(h, n, d[n].data());
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {d["x"].data()};
    const char* out_names[1] = {"p"};
    const void* out_data[1] = {d["p"].data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "wide_net");
  });
}

std::map<std::string, std::vector<float>> wide_data(int seed) {
  const std::string dir = make_temp_dir();
  EXPECT_EQ(run_python(dir, "seed = " + std::to_string(seed) + "\n" + kWideOracle), 0);
  std::map<std::string, std::vector<float>> d;
  for (const char* n : {"x", "w", "b", "w2", "b2", "c", "s", "y", "r", "p"})
    d[n] = read_binary<float>(dir + "/" + n + ".bin");
  return d;
}

// The element with the largest |value| of a reference.
size_t top_of(const std::vector<float>& ref) {
  size_t top = 0;
  for (size_t i = 0; i < ref.size(); ++i)
    if (std::fabs(ref[i]) > std::fabs(ref[top])) top = i;
  return top;
}

// In the FP16 layer mode the sum and its ReLU carry the convolutions'
// deviations (and the roundings of their operands) and pass on inputs of
// three kinds and six seeds; their term stays far below the 1 % a scale by
// 1.01 moves, and the spoils still fail at every layer: the whole tensor
// scaled by 1.01, its largest element moved by 1 % of the range, a seeded
// element moved by twice its bound.
TEST(ResultCheckLayerModes, Fp16SumsCarryTheirOperandsDeviationAndSpoilsStillFail) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  for (int seed : {0, 1, 2, 3, 4, 5}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::map<std::string, std::vector<float>> d = wide_data(seed);
    const std::string measure = make_temp_dir() + "/measure.tsv";
    const ChildCompile base = compile_wide(d, "fp16", measure);
    ASSERT_EQ(base.status, 0) << log_tail(base.log);
    std::map<std::string, Measured> m = read_measures(measure, kWide);
    ASSERT_TRUE(m["r"].seen) << "the sum's ReLU was not compared";
    // D of both operands and the roundings of their values to FP16.
    const double u = std::ldexp(1.0, -11);
    EXPECT_GT(m["r"].inherited, m["c"].max_abs + m["s"].max_abs);
    EXPECT_LE(m["r"].inherited,
              (m["c"].max_abs + m["s"].max_abs + u * (m["c"].range + m["s"].range)) * (1 + 1e-6));
    EXPECT_LT(m["r"].inherited, 2e-3 * m["r"].range);
    if (seed != 0) continue;
    for (const std::string& n : kWide) {
      if (!m[n].seen) continue;
      SCOPED_TRACE(n);
      const size_t top = top_of(d[n]);
      for (const std::string& spoil : {n + ":all:x1.01", n + ":random=5:2b", std::string()}) {
        SCOPED_TRACE(spoil.empty() ? std::string("one element by 1 % of the range") : spoil);
        std::map<std::string, std::vector<float>> s = d;
        if (spoil.empty()) s[n][top] += 0.01f * static_cast<float>(m[n].range);
        const ChildCompile r = compile_wide(s, "fp16", "", spoil.empty() ? nullptr : spoil.c_str());
        EXPECT_NE(r.status, 0) << log_tail(r.log);
        EXPECT_NE(r.log.find("tensor '" + n + "' of layer '"), std::string::npos)
            << log_tail(r.log);
      }
    }
  }
}

// The residual chain of 60 layers in the FP16 layer mode: the unchanged
// compile passes, and after 55 layers and more, where the chip's inputs
// deviate most, a sum or a convolution's ReLU scaled by 1.01, moved by 1 % of its range at
// its largest element, or moved by twice its bound stops the compile.
TEST(ResultCheckLayerModes, Fp16SpoilsDeepInAChainStillFail) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, kDeepOracle), 0);
  std::map<std::string, std::vector<float>> d;
  d["x"] = read_binary<float>(dir + "/x.bin");
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i)
    for (const char* p : {"w", "b", "c", "r", "a"}) {
      const std::string n = p + std::to_string(i);
      d[n] = read_binary<float>(dir + "/" + n + ".bin");
      if (*p == 'c' || *p == 'r' || *p == 'a') names.push_back(n);
    }
  const std::string measure = dir + "/measure.tsv";
  setenv("QYCOMPILER_LAYER_DTYPE_MODE", "fp16", 1);
  const ChildCompile base = compile_deep(d, measure);
  ASSERT_EQ(base.status, 0) << log_tail(base.log);
  std::map<std::string, Measured> m = read_measures(measure, names);
  for (const char* n : {"r18", "a18"}) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(m[n].seen);
    // The sum carries its operands' deviations (the ReLU is fused into
    // the convolution, whose FP16 result keeps its own rule).
    if (std::string(n) == "a18") { EXPECT_GT(m[n].inherited, 0.0); }
    EXPECT_LT(m[n].inherited, 2e-3 * m[n].range);
    const size_t top = top_of(d[n]);
    const std::string t = n;
    for (const std::string& spoil : {t + ":all:x1.01", t + ":random=9:2b", std::string()}) {
      SCOPED_TRACE(spoil.empty() ? std::string("one element by 1 % of the range") : spoil);
      std::map<std::string, std::vector<float>> s = d;
      if (spoil.empty()) s[t][top] += 0.01f * static_cast<float>(m[t].range);
      const ChildCompile r = compile_deep(s, "", spoil.empty() ? nullptr : spoil.c_str());
      EXPECT_NE(r.status, 0) << log_tail(r.log);
      EXPECT_NE(r.log.find("tensor '" + t + "' of layer '"), std::string::npos) << log_tail(r.log);
    }
  }
  unsetenv("QYCOMPILER_LAYER_DTYPE_MODE");
}


// Convolutions as a net's first layers (7x7 stride 2 on three channels,
// then two 3x3 on 16) and the sum of the last two, as in a residual block,
// checked in both 16-bit layer modes.
const char kNarrowConvOracle[] = R"PY(
import numpy as np, torch
rng = np.random.default_rng(seed)
def save(name, a): np.ascontiguousarray(a, dtype=np.float32).tofile(name + '.bin')
kind = seed % 3
if kind == 0: x = rng.normal(0, 1, (1, 3, 32, 32))
elif kind == 1: x = rng.uniform(-1, 1, (1, 3, 32, 32))
else: x = rng.uniform(0, 1, (1, 3, 32, 32))
x = x.astype(np.float32)
w1 = (rng.normal(0, 1, (16, 3, 7, 7)) / np.sqrt(147)).astype(np.float32)
b1 = rng.normal(0, 0.1, 16).astype(np.float32)
w2 = (rng.normal(0, 1, (32, 16, 3, 3)) / np.sqrt(144)).astype(np.float32)
b2 = rng.normal(0, 0.1, 32).astype(np.float32)
w3 = (rng.normal(0, 1, (32, 16, 3, 3)) / np.sqrt(144)).astype(np.float32)
b3 = rng.normal(0, 0.1, 32).astype(np.float32)
t = torch.from_numpy
F = torch.nn.functional
c1 = F.conv2d(t(x), t(w1), t(b1), stride=2, padding=3)
c2 = F.conv2d(c1, t(w2), t(b2), padding=1)
c3 = F.conv2d(c1, t(w3), t(b3), padding=1)
a = c2 + c3
p = F.max_pool2d(a, 2, 2)
for n, v in [('x', x), ('w1', w1), ('b1', b1), ('w2', w2), ('b2', b2), ('w3', w3), ('b3', b3)]:
    save(n, v)
for n, v in [('c1', c1), ('c2', c2), ('c3', c3), ('a', a), ('p', p)]: save(n, v.numpy())
)PY";

ChildCompile compile_narrow_convs(std::map<std::string, std::vector<float>>& d, const char* mode,
                                  const char* mutate = nullptr) {
  return checked_compile_in_child([&](void* h) {
    setenv("QYCOMPILER_LAYER_DTYPE_MODE", mode, 1);
    if (mutate != nullptr) setenv("QYCOMPILER_CMP_MUTATE", mutate, 1);
    static const int sx[4] = {1, 3, 32, 32}, s1[4] = {1, 16, 16, 16}, s2[4] = {1, 32, 16, 16},
                     sp[4] = {1, 32, 8, 8};
    add_conv_layer(h, sx, 4, "x", s1, 4, "c1", "conv1", d["w1"].data(), d["b1"].data(), 7, 7, 1,
                   3, 3, 3, 3, 2, 2, 1, 1, 1);
    add_conv_layer(h, s1, 4, "c1", s2, 4, "c2", "conv2", d["w2"].data(), d["b2"].data(), 3, 3, 1,
                   1, 1, 1, 1, 1, 1, 1, 1, 1);
    add_conv_layer(h, s1, 4, "c1", s2, 4, "c3", "conv3", d["w3"].data(), d["b3"].data(), 3, 3, 1,
                   1, 1, 1, 1, 1, 1, 1, 1, 1);
    add_eltwise_binary_layer(h, "c2", 0, nullptr, "c3", 0, nullptr, s2, 4, "a", 0 /* ADD */);
    const int* pool_shape[1] = {sp};
    const int pool_dims[1] = {4};
    const char* pool_out[1] = {"p"};
    add_pooling_layer(h, s2, 4, "a", 1, pool_shape, pool_dims, pool_out, 2, 2, 0, 0, 0, 0, 2, 2, 0,
                      0, 0, 0, "pool", nullptr);
    for (const char* n : {"c1", "c2", "c3", "a"}) qy_add_ref_data(h, n, d[n].data());
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {d["x"].data()};
    const char* out_names[1] = {"p"};
    const void* out_data[1] = {d["p"].data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "narrow_convs");
  });
}

// In the FP16 and BF16 layer modes a convolution reads its input and
// weights rounded to 16 bits: against the framework's FP32 result the
// difference reached the BF16 bound (resnet18's first convolution refused:
// exp 0.1943 got 0.2051), and a sum of such results carries both (resnet18's
// first residual add refused next). Recomputed on the chip's own input the result is
// judged by its own roundings: the unchanged net passes on three input kinds
// and six seeds, and a whole result scaled by 1.01 or an element moved by
// twice its bound still fails naming the layer; in FP16 so does a reference
// moved by 1 % of the range at its largest element (the weights the chip
// holds disagree with the framework's).
TEST(ResultCheckLayerModes, SixteenBitConvolutionsAreJudgedOnTheChipsOwnInput) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  for (const char* mode : {"fp16", "bf16"}) {
    for (int seed : {0, 1, 2, 3, 4, 5}) {
      SCOPED_TRACE(std::string(mode) + " seed " + std::to_string(seed));
      const std::string dir =
          cached_python_dir("seed = " + std::to_string(seed) + "\n" + kNarrowConvOracle);
      ASSERT_FALSE(dir.empty());
      std::map<std::string, std::vector<float>> d;
      for (const char* n : {"x", "w1", "b1", "w2", "b2", "w3", "b3", "c1", "c2", "c3", "a", "p"})
        d[n] = read_binary<float>(dir + "/" + n + ".bin");
      const ChildCompile base = compile_narrow_convs(d, mode);
      ASSERT_EQ(base.status, 0) << log_tail(base.log);
      if (seed != 0) continue;
      for (const std::string n : {"c1", "c2", "a"}) {
        SCOPED_TRACE(n);
        std::vector<std::string> spoils = {n + ":all:x1.01", n + ":random=5:2b"};
        if (std::string(mode) == "fp16") spoils.push_back(std::string());
        for (const std::string& spoil : spoils) {
          SCOPED_TRACE(spoil.empty() ? std::string("one element by 1 % of the range") : spoil);
          std::map<std::string, std::vector<float>> s = d;
          if (spoil.empty()) {
            const size_t top = top_of(d[n]);
            s[n][top] += 0.01f * std::fabs(d[n][top]);
          }
          const ChildCompile r =
              compile_narrow_convs(s, mode, spoil.empty() ? nullptr : spoil.c_str());
          EXPECT_NE(r.status, 0) << log_tail(r.log);
          EXPECT_NE(r.log.find("tensor '" + n + "' of layer '"), std::string::npos)
              << log_tail(r.log);
          // Judged on the chip's input, not by the rule of the kind (an FP16
          // sum keeps its inherited term).
          if (n != "a" || std::string(mode) == "bf16") {
            EXPECT_NE(r.log.find("the layer on the chip's"), std::string::npos) << log_tail(r.log);
          }
        }
      }
    }
  }
}

// A fire module as squeezenet has it, and a reader of one of its branches:
// a 1x1 squeeze s, two expands e1 (1x1) and e3 (3x3) whose outputs a local
// concat's block holds, a 3x3 convolution c of the concat, another one d
// reading the branch e1 itself, their sum and a pooling.
const char kNarrowConcatOracle[] = R"PY(
import numpy as np, torch
rng = np.random.default_rng(seed)
def save(name, a): np.ascontiguousarray(a, dtype=np.float32).tofile(name + '.bin')
kind = seed % 3
if kind == 0: x = rng.normal(0, 1, (1, 16, 16, 16))
elif kind == 1: x = rng.uniform(-1, 1, (1, 16, 16, 16))
else: x = rng.uniform(0, 1, (1, 16, 16, 16))
x = x.astype(np.float32)
def conv(o, i, k):
    return ((rng.normal(0, 1, (o, i, k, k)) / np.sqrt(i * k * k)).astype(np.float32),
            rng.normal(0, 0.1, o).astype(np.float32))
ws, bs = conv(16, 16, 1)
w1, b1 = conv(24, 16, 1)
w3, b3 = conv(40, 16, 3)
wc, bc = conv(32, 64, 3)
wd, bd = conv(32, 24, 3)
t = torch.from_numpy
F = torch.nn.functional
s = F.conv2d(t(x), t(ws), t(bs))
e1 = F.conv2d(s, t(w1), t(b1))
e3 = F.conv2d(s, t(w3), t(b3), padding=1)
cat = torch.cat([e1, e3], 1)
c = F.conv2d(cat, t(wc), t(bc), padding=1)
d = F.conv2d(e1, t(wd), t(bd), padding=1)
a = c + d
p = F.max_pool2d(a, 2, 2)
for n, v in [('x', x), ('ws', ws), ('bs', bs), ('w1', w1), ('b1', b1), ('w3', w3), ('b3', b3),
             ('wc', wc), ('bc', bc), ('wd', wd), ('bd', bd)]:
    save(n, v)
for n, v in [('s', s), ('e1', e1), ('e3', e3), ('cat', cat), ('c', c), ('d', d), ('a', a),
             ('p', p)]:
    save(n, v.numpy())
)PY";

// `force_global`: the layers run alone (QYCOMPILER_FORCE_GLOBAL_LAYER_BY_ID).
ChildCompile compile_narrow_concat(std::map<std::string, std::vector<float>>& d, const char* mode,
                                   const char* force_global, const char* mutate = nullptr) {
  return checked_compile_in_child([&](void* h) {
    setenv("QYCOMPILER_LAYER_DTYPE_MODE", mode, 1);
    if (force_global != nullptr) setenv("QYCOMPILER_FORCE_GLOBAL_LAYER_BY_ID", force_global, 1);
    if (mutate != nullptr) setenv("QYCOMPILER_CMP_MUTATE", mutate, 1);
    static const int sx[4] = {1, 16, 16, 16}, s1[4] = {1, 24, 16, 16}, s3[4] = {1, 40, 16, 16},
                     sc[4] = {1, 64, 16, 16}, so[4] = {1, 32, 16, 16}, sp[4] = {1, 32, 8, 8};
    add_conv_layer(h, sx, 4, "x", sx, 4, "s", "squeeze", d["ws"].data(), d["bs"].data(), 1, 1, 1,
                   0, 0, 0, 0, 1, 1, 1, 1, 1);
    add_conv_layer(h, sx, 4, "s", s1, 4, "e1", "expand1", d["w1"].data(), d["b1"].data(), 1, 1, 1,
                   0, 0, 0, 0, 1, 1, 1, 1, 1);
    add_conv_layer(h, sx, 4, "s", s3, 4, "e3", "expand3", d["w3"].data(), d["b3"].data(), 3, 3, 1,
                   1, 1, 1, 1, 1, 1, 1, 1, 1);
    const int* cat_in[2] = {s1, s3};
    const int cat_dims[2] = {4, 4};
    const char* cat_names[2] = {"e1", "e3"};
    add_concat_layer(h, 2, cat_in, cat_dims, cat_names, sc, 4, "cat", 1);
    add_conv_layer(h, sc, 4, "cat", so, 4, "c", "conv_cat", d["wc"].data(), d["bc"].data(), 3, 3,
                   1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
    add_conv_layer(h, s1, 4, "e1", so, 4, "d", "conv_e1", d["wd"].data(), d["bd"].data(), 3, 3, 1,
                   1, 1, 1, 1, 1, 1, 1, 1, 1);
    add_eltwise_binary_layer(h, "c", 0, nullptr, "d", 0, nullptr, so, 4, "a", 0 /* ADD */);
    const int* pool_shape[1] = {sp};
    const int pool_dims[1] = {4};
    const char* pool_out[1] = {"p"};
    add_pooling_layer(h, so, 4, "a", 1, pool_shape, pool_dims, pool_out, 2, 2, 0, 0, 0, 0, 2, 2, 0,
                      0, 0, 0, "pool", nullptr);
    for (const char* n : {"s", "e1", "e3", "cat", "c", "d", "a"}) qy_add_ref_data(h, n, d[n].data());
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {d["x"].data()};
    const char* out_names[1] = {"p"};
    const void* out_data[1] = {d["p"].data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "narrow_concat");
  });
}

// A 16-bit convolution whose output a local concat's block holds (a fire
// module's expands, inception's branches), one reading a branch that block
// holds (shufflenet), and a layer group reloading a result a convolution
// computed alone (vgg11's 14 x 14 convolutions) were judged by the rule of
// their kind, which in BF16 the input's rounding exceeds (squeezenet1_0's
// first expand refused: "exp 1.71875 got 1.75"). Judged on the chip's own
// input where the block holds it, and the reload on the expectation kept
// where the result was computed, the unchanged net passes on three input
// kinds and six seeds, planned and with the squeeze alone; a result scaled
// by 1.01, an element moved by twice its bound and (FP16) a reference moved
// by 1 % of the range still fail naming the layer.
TEST(ResultCheckLayerModes, SixteenBitConvolutionsOfConcatBlocksAndReloadsAreJudgedOnTheirInput) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  for (const char* mode : {"fp16", "bf16"}) {
    for (int seed : {0, 1, 2, 3, 4, 5}) {
      const std::string dir =
          cached_python_dir("seed = " + std::to_string(seed) + "\n" + kNarrowConcatOracle);
      ASSERT_FALSE(dir.empty());
      std::map<std::string, std::vector<float>> d;
      for (const char* n : {"x", "ws", "bs", "w1", "b1", "w3", "b3", "wc", "bc", "wd", "bd", "s",
                            "e1", "e3", "cat", "c", "d", "a", "p"})
        d[n] = read_binary<float>(dir + "/" + n + ".bin");
      for (const char* force : {static_cast<const char*>(nullptr), "0"}) {
        SCOPED_TRACE(std::string(mode) + " seed " + std::to_string(seed) +
                     (force != nullptr ? ", the squeeze alone" : ", planned"));
        const ChildCompile base = compile_narrow_concat(d, mode, force);
        ASSERT_EQ(base.status, 0) << log_tail(base.log);
        if (seed != 0 || force != nullptr) continue;
        for (const std::string n : {"e1", "e3", "d"}) {
          std::vector<std::string> spoils = {n + ":all:x1.01", n + ":random=5:2b"};
          if (std::string(mode) == "fp16") spoils.push_back(std::string());
          for (const std::string& spoil : spoils) {
            SCOPED_TRACE(n + " " + (spoil.empty() ? std::string("1 % of the range") : spoil));
            std::map<std::string, std::vector<float>> s = d;
            if (spoil.empty()) {
              const size_t top = top_of(d[n]);
              s[n][top] += 0.01f * std::fabs(d[n][top]);
            }
            const ChildCompile r =
                compile_narrow_concat(s, mode, force, spoil.empty() ? nullptr : spoil.c_str());
            EXPECT_NE(r.status, 0) << log_tail(r.log);
            EXPECT_NE(r.log.find("tensor '" + n + "' of layer '"), std::string::npos)
                << log_tail(r.log);
            EXPECT_NE(r.log.find("the layer on the chip's"), std::string::npos) << log_tail(r.log);
          }
        }
      }
    }
  }
}

// Dilated 16-bit convolutions as a segmentation net's later stages have
// them (dilations 2 and 4, and 16, which the kernel computes as phases of
// an undilated convolution): their results agree with the layer on the
// chip's own input and, through it, with PyTorch's, on three input kinds
// and four seeds in both modes; a result scaled by 1.01 or an element moved
// by twice its bound still fails naming the layer.
const char kNarrowDilatedOracle[] = R"PY(
import numpy as np, torch
rng = np.random.default_rng(seed)
def save(name, a): np.ascontiguousarray(a, dtype=np.float32).tofile(name + '.bin')
kind = seed % 3
if kind == 0: x = rng.normal(0, 1, (1, 32, 40, 40))
elif kind == 1: x = rng.uniform(-1, 1, (1, 32, 40, 40))
else: x = rng.uniform(0, 1, (1, 32, 40, 40))
x = x.astype(np.float32)
t = torch.from_numpy
F = torch.nn.functional
v = t(x)
for n, dil in [('d2', 2), ('d4', 4), ('d16', 16)]:
    w = (rng.normal(0, 1, (32, 32, 3, 3)) / np.sqrt(288)).astype(np.float32)
    b = rng.normal(0, 0.1, 32).astype(np.float32)
    v = F.conv2d(v, t(w), t(b), padding=dil, dilation=dil)
    save('w' + n, w)
    save('b' + n, b)
    save(n, v.numpy())
save('x', x)
save('p', F.max_pool2d(v, 2, 2).numpy())
)PY";

ChildCompile compile_narrow_dilated(std::map<std::string, std::vector<float>>& d, const char* mode,
                                    const char* mutate = nullptr) {
  return checked_compile_in_child([&](void* h) {
    setenv("QYCOMPILER_LAYER_DTYPE_MODE", mode, 1);
    if (mutate != nullptr) setenv("QYCOMPILER_CMP_MUTATE", mutate, 1);
    static const int sx[4] = {1, 32, 40, 40}, sp[4] = {1, 32, 20, 20};
    const char* in = "x";
    for (const auto& [n, dil] : std::vector<std::pair<std::string, int>>{{"d2", 2}, {"d4", 4},
                                                                         {"d16", 16}}) {
      add_conv_layer(h, sx, 4, in, sx, 4, n.c_str(), n.c_str(), d["w" + n].data(),
                     d["b" + n].data(), 3, 3, 1, dil, dil, dil, dil, 1, 1, dil, dil, 1);
      qy_add_ref_data(h, n.c_str(), d[n].data());
      in = n.c_str();  // the list lives through the loop
    }
    const int* pool_shape[1] = {sp};
    const int pool_dims[1] = {4};
    const char* pool_out[1] = {"p"};
    add_pooling_layer(h, sx, 4, "d16", 1, pool_shape, pool_dims, pool_out, 2, 2, 0, 0, 0, 0, 2, 2,
                      0, 0, 0, 0, "pool", nullptr);
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {d["x"].data()};
    const char* out_names[1] = {"p"};
    const void* out_data[1] = {d["p"].data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "narrow_dilated");
  });
}

TEST(ResultCheckLayerModes, SixteenBitDilatedConvolutionsAgreeWithTorch) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  for (const char* mode : {"fp16", "bf16"}) {
    for (int seed : {0, 1, 2, 3}) {
      SCOPED_TRACE(std::string(mode) + " seed " + std::to_string(seed));
      const std::string dir =
          cached_python_dir("seed = " + std::to_string(seed) + "\n" + kNarrowDilatedOracle);
      ASSERT_FALSE(dir.empty());
      std::map<std::string, std::vector<float>> d;
      for (const char* n : {"x", "wd2", "bd2", "wd4", "bd4", "wd16", "bd16", "d2", "d4", "d16", "p"})
        d[n] = read_binary<float>(dir + "/" + n + ".bin");
      const ChildCompile base = compile_narrow_dilated(d, mode);
      ASSERT_EQ(base.status, 0) << log_tail(base.log);
      if (seed != 0) continue;
      for (const std::string n : {"d2", "d4", "d16"})
        for (const std::string& spoil : {n + ":all:x1.01", n + ":random=5:2b"}) {
          SCOPED_TRACE(spoil);
          const ChildCompile r = compile_narrow_dilated(d, mode, spoil.c_str());
          EXPECT_NE(r.status, 0) << log_tail(r.log);
          EXPECT_NE(r.log.find("tensor '" + n + "' of layer '"), std::string::npos)
              << log_tail(r.log);
          EXPECT_NE(r.log.find("the layer on the chip's"), std::string::npos) << log_tail(r.log);
        }
    }
  }
}

// Depthwise convolutions as in an inverted residual block: 3x3 stride 1
// with its bias and a ReLU6, 3x3 stride 2 with its bias, a pointwise
// convolution after them; and one depthwise layer with ReLU6 and stride 2
// reading the net's input.
const char kNarrowDepthwiseOracle[] = R"PY(
import numpy as np, torch
rng = np.random.default_rng(seed)
def save(name, a): np.ascontiguousarray(a, dtype=np.float32).tofile(name + '.bin')
kind = seed % 3
if kind == 0: x = rng.normal(0, 1, (1, 32, 16, 16))
elif kind == 1: x = rng.uniform(-1, 1, (1, 32, 16, 16))
else: x = rng.uniform(0, 1, (1, 32, 16, 16))
x = x.astype(np.float32)
w1 = rng.normal(0, 1, (32, 1, 3, 3)).astype(np.float32)
b1 = rng.normal(0, 0.5, 32).astype(np.float32)
w2 = (rng.normal(0, 1, (32, 1, 3, 3)) / 3).astype(np.float32)
b2 = rng.normal(0, 0.1, 32).astype(np.float32)
w3 = (rng.normal(0, 1, (16, 32, 1, 1)) / np.sqrt(32)).astype(np.float32)
b3 = rng.normal(0, 0.1, 16).astype(np.float32)
t = torch.from_numpy
F = torch.nn.functional
r1 = F.relu6(F.conv2d(t(x), t(w1), t(b1), padding=1, groups=32))
d2 = F.conv2d(r1, t(w2), t(b2), stride=2, padding=1, groups=32)
c3 = F.conv2d(d2, t(w3), t(b3))
p = F.max_pool2d(c3, 2, 2)
g = F.relu6(F.conv2d(t(x), t(w1), t(b1), stride=2, padding=1, groups=32))
q = F.max_pool2d(g, 2, 2)
for n, v in [('x', x), ('w1', w1), ('b1', b1), ('w2', w2), ('b2', b2), ('w3', w3), ('b3', b3)]:
    save(n, v)
for n, v in [('r1', r1), ('d2', d2), ('c3', c3), ('p', p), ('g', g), ('q', q)]:
    save(n, v.numpy())
)PY";

// net 0: the block (r1, d2, c3, p); net 1: the depthwise layer on the net's
// input and a pooling (g, q).
ChildCompile compile_narrow_depthwise(std::map<std::string, std::vector<float>>& d, int net,
                                      const char* mode, const std::string& measure,
                                      const char* mutate = nullptr) {
  return checked_compile_in_child([&](void* h) {
    setenv("QYCOMPILER_LAYER_DTYPE_MODE", mode, 1);
    if (!measure.empty()) setenv("QYCOMPILER_CMP_MEASURE", measure.c_str(), 1);
    if (mutate != nullptr) setenv("QYCOMPILER_CMP_MUTATE", mutate, 1);
    static const int sx[4] = {1, 32, 16, 16}, s2[4] = {1, 32, 8, 8}, s3[4] = {1, 16, 8, 8},
                     sp[4] = {1, 16, 4, 4};
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {d["x"].data()};
    static const int sq[4] = {1, 32, 4, 4};
    if (net == 1) {
      add_conv_layer(h, sx, 4, "x", s2, 4, "gc", "dw", d["w1"].data(), d["b1"].data(), 3, 3, 32,
                     1, 1, 1, 1, 2, 2, 1, 1, 1);
      add_relu_layer(h, s2, 4, "gc", s2, 4, "g", 0.0f, 6.0f);
      const int* pool_shape[1] = {sq};
      const int pool_dims[1] = {4};
      const char* pool_out[1] = {"q"};
      add_pooling_layer(h, s2, 4, "g", 1, pool_shape, pool_dims, pool_out, 2, 2, 0, 0, 0, 0, 2, 2,
                        0, 0, 0, 0, "pool", nullptr);
      qy_add_ref_data(h, "g", d["g"].data());
      const char* out_names[1] = {"q"};
      const void* out_data[1] = {d["q"].data()};
      compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "narrow_dw1");
      return;
    }
    add_conv_layer(h, sx, 4, "x", sx, 4, "d1", "dw1", d["w1"].data(), d["b1"].data(), 3, 3, 32, 1,
                   1, 1, 1, 1, 1, 1, 1, 1);
    add_relu_layer(h, sx, 4, "d1", sx, 4, "r1", 0.0f, 6.0f);
    add_conv_layer(h, sx, 4, "r1", s2, 4, "d2", "dw2", d["w2"].data(), d["b2"].data(), 3, 3, 32,
                   1, 1, 1, 1, 2, 2, 1, 1, 1);
    add_conv_layer(h, s2, 4, "d2", s3, 4, "c3", "pw", d["w3"].data(), d["b3"].data(), 1, 1, 1, 0,
                   0, 0, 0, 1, 1, 1, 1, 1);
    const int* pool_shape[1] = {sp};
    const int pool_dims[1] = {4};
    const char* pool_out[1] = {"p"};
    add_pooling_layer(h, s3, 4, "c3", 1, pool_shape, pool_dims, pool_out, 2, 2, 0, 0, 0, 0, 2, 2, 0,
                      0, 0, 0, "pool", nullptr);
    for (const char* n : {"r1", "d2", "c3"}) qy_add_ref_data(h, n, d[n].data());
    const char* out_names[1] = {"p"};
    const void* out_data[1] = {d["p"].data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "narrow_dw");
  });
}

// The largest |got - exp| of tensor `n`'s comparisons on the chip's own
// input in a measure file; -1 when there was none.
double own_input_difference(const std::string& file, const std::string& n) {
  std::ifstream in(file);
  double worst = -1;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
      f.push_back(line.substr(at, tab - at));
    f.push_back(line.substr(at));
    if (f.size() < 8 || f[1].find("tensor '" + n + "'") == std::string::npos ||
        f[1].find("(the layer on the chip's own input)") == std::string::npos)
      continue;
    worst = std::max(worst, std::stod(f[4]));
  }
  return worst;
}

// The depthwise engine rounds every product and every partial sum to the
// layer's 16-bit type: against the framework's FP32 result BF16 differed by
// about three of the dense convolution's bounds (mobilenet_v2's first
// depthwise convolution refused, share up to 3.8). Modelled step by step on
// the chip's own input, the chip's result is bit-equal to the model on every
// input kind and seed, in both modes; a result scaled by 1.01, one element
// moved by twice or once its bound, and (FP16) a reference moved at its
// largest element by 1 % of the range still fail naming the layer.
TEST(ResultCheckLayerModes, SixteenBitDepthwiseConvolutionsAreModelledExactly) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  const std::vector<std::vector<std::string>> nets = {{"r1", "d2", "c3"}, {"g"}};
  for (const char* mode : {"fp16", "bf16"}) {
    for (int seed : {0, 1, 2, 3, 4, 5}) {
      SCOPED_TRACE(std::string(mode) + " seed " + std::to_string(seed));
      const std::string dir =
          cached_python_dir("seed = " + std::to_string(seed) + "\n" + kNarrowDepthwiseOracle);
      ASSERT_FALSE(dir.empty());
      std::map<std::string, std::vector<float>> d;
      for (const char* n :
           {"x", "w1", "b1", "w2", "b2", "w3", "b3", "r1", "d2", "c3", "p", "g", "q"})
        d[n] = read_binary<float>(dir + "/" + n + ".bin");
      for (int net = 0; net < 2; ++net) {
        SCOPED_TRACE("net " + std::to_string(net));
        const std::string measure = make_temp_dir() + "/measure" + std::to_string(net) + ".tsv";
        const ChildCompile base = compile_narrow_depthwise(d, net, mode, measure);
        ASSERT_EQ(base.status, 0) << log_tail(base.log);
        for (const std::string& n : nets[net])
          if (n != "c3") { EXPECT_EQ(own_input_difference(measure, n), 0.0) << n; }
        if (seed != 0) continue;
        for (const std::string& n : nets[net]) {
          if (n == "c3") continue;
          SCOPED_TRACE(n);
          // In BF16 the reference itself carries the input's and the
          // weights' roundings, about 1 % of the range: a reference moved by
          // that much is beyond what the weights' check can tell, so the
          // one-element move goes through the hook there (one bound of the
          // kind's rule, under 1 % of the range).
          const bool bf16 = std::string(mode) == "bf16";
          for (const std::string& spoil : {n + ":all:x1.01", n + ":random=5:2b",
                                           bf16 ? n + ":random=7:1b" : std::string()}) {
            SCOPED_TRACE(spoil.empty() ? std::string("one element by 1 % of the range") : spoil);
            std::map<std::string, std::vector<float>> s = d;
            if (spoil.empty()) {
              const size_t top = top_of(d[n]);
              const auto mm = std::minmax_element(d[n].begin(), d[n].end());
              s[n][top] += 0.01f * (*mm.second - *mm.first);
            }
            const ChildCompile r = compile_narrow_depthwise(s, net, mode, "",
                                                            spoil.empty() ? nullptr : spoil.c_str());
            EXPECT_NE(r.status, 0) << log_tail(r.log);
            EXPECT_NE(r.log.find("tensor '" + n + "' of layer '"), std::string::npos)
                << log_tail(r.log);
          }
        }
      }
    }
  }
}

// A batch norm and a scale with its bias and a ReLU6 side by side on the
// net's input (which they therefore cannot overwrite), and their sum.
const char kNarrowAffineOracle[] = R"PY(
import numpy as np, torch
rng = np.random.default_rng(seed)
def save(name, a): np.ascontiguousarray(a, dtype=np.float32).tofile(name + '.bin')
kind = seed % 3
if kind == 0: x = rng.normal(0, 1, (1, 16, 16, 16))
elif kind == 1: x = rng.uniform(-1, 1, (1, 16, 16, 16))
else: x = rng.uniform(0, 1, (1, 16, 16, 16))
x = (x * 3 + rng.normal(0, 2, (1, 16, 1, 1))).astype(np.float32)
mean = rng.normal(0, 2, 16).astype(np.float32)
var = rng.uniform(0.5, 9, 16).astype(np.float32)
sc = rng.normal(0, 1.5, 16).astype(np.float32)
bi = rng.normal(0, 1, 16).astype(np.float32)
t = torch.from_numpy
F = torch.nn.functional
n = F.batch_norm(t(x), t(mean), t(var), eps=1e-5)
r = F.relu6(t(x) * t(sc).view(1, 16, 1, 1) + t(bi).view(1, 16, 1, 1))
o = n + r
for k, v in [('x', x), ('mean', mean), ('var', var), ('sc', sc), ('bi', bi)]: save(k, v)
for k, v in [('n', n), ('r', r), ('o', o)]: save(k, v.numpy())
)PY";

ChildCompile compile_narrow_affine(std::map<std::string, std::vector<float>>& d, const char* mode,
                                   const std::string& measure, const char* mutate = nullptr) {
  return checked_compile_in_child([&](void* h) {
    setenv("QYCOMPILER_LAYER_DTYPE_MODE", mode, 1);
    if (!measure.empty()) setenv("QYCOMPILER_CMP_MEASURE", measure.c_str(), 1);
    if (mutate != nullptr) setenv("QYCOMPILER_CMP_MUTATE", mutate, 1);
    static const int sx[4] = {1, 16, 16, 16};
    add_batchnorm_layer(h, sx, 4, "x", sx, 4, "n", "bn", d["mean"].data(), d["var"].data(), 1.0f,
                        1e-5f, 0, 1);
    const int* shapes[1] = {sx};
    const int dims[1] = {4};
    const char* names[1] = {"x"};
    add_scale_layer(h, 1, shapes, dims, names, sx, 4, "s", "scale", d["sc"].data(), d["bi"].data(),
                    1, 1, 1);
    add_relu_layer(h, sx, 4, "s", sx, 4, "r", 0.0f, 6.0f);
    add_eltwise_binary_layer(h, "n", 0, nullptr, "r", 0, nullptr, sx, 4, "o", 0 /* ADD */);
    for (const char* n : {"n", "r"}) qy_add_ref_data(h, n, d[n].data());
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {d["x"].data()};
    const char* out_names[1] = {"o"};
    const void* out_data[1] = {d["o"].data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "narrow_affine");
  });
}

// A 16-bit batch norm computes (x + m) * f and a scale x * s + b, each step
// rounded to the layer's type; their inputs' roundings times the factor
// reached the BF16 bound. Modelled on the chip's own input they pass on
// three input kinds and six seeds in both modes, bit-equal to the model,
// and a result scaled by 1.01 or one element moved by its bound (FP16: a
// reference moved by 1 % of the range at its largest element) still fails
// naming the layer.
TEST(ResultCheckLayerModes, SixteenBitBatchNormsAndScalesAreModelledExactly) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  for (const char* mode : {"fp16", "bf16"}) {
    for (int seed : {0, 1, 2, 3, 4, 5}) {
      SCOPED_TRACE(std::string(mode) + " seed " + std::to_string(seed));
      const std::string dir =
          cached_python_dir("seed = " + std::to_string(seed) + "\n" + kNarrowAffineOracle);
      ASSERT_FALSE(dir.empty());
      std::map<std::string, std::vector<float>> d;
      for (const char* n : {"x", "mean", "var", "sc", "bi", "n", "r", "o"})
        d[n] = read_binary<float>(dir + "/" + n + ".bin");
      const std::string measure = make_temp_dir() + "/measure.tsv";
      const ChildCompile base = compile_narrow_affine(d, mode, measure);
      ASSERT_EQ(base.status, 0) << log_tail(base.log);
      for (const char* n : {"n", "r"}) EXPECT_EQ(own_input_difference(measure, n), 0.0) << n;
      if (seed != 0) continue;
      const bool bf16 = std::string(mode) == "bf16";
      for (const std::string n : {"n", "r"}) {
        SCOPED_TRACE(n);
        for (const std::string& spoil : {n + ":all:x1.01", n + ":random=5:2b",
                                         bf16 ? n + ":random=7:1b" : std::string()}) {
          SCOPED_TRACE(spoil.empty() ? std::string("one element by 1 % of the range") : spoil);
          std::map<std::string, std::vector<float>> s = d;
          if (spoil.empty()) {
            const size_t top = top_of(d[n]);
            const auto mm = std::minmax_element(d[n].begin(), d[n].end());
            s[n][top] += 0.01f * (*mm.second - *mm.first);
          }
          const ChildCompile r =
              compile_narrow_affine(s, mode, "", spoil.empty() ? nullptr : spoil.c_str());
          EXPECT_NE(r.status, 0) << log_tail(r.log);
          EXPECT_NE(r.log.find("tensor '" + n + "' of layer '"), std::string::npos)
              << log_tail(r.log);
          EXPECT_NE(r.log.find("the layer on the chip's"), std::string::npos) << log_tail(r.log);
        }
      }
    }
  }
}

// A convolution and a fully connected layer of `outputs` outputs as a
// classifier head, the layer's weights in either layout (by seed), in the
// 16-bit modes.
const char kNarrowFcOracle[] = R"PY(
import numpy as np, torch
rng = np.random.default_rng(seed)
def save(name, a): np.ascontiguousarray(a, dtype=np.float32).tofile(name + '.bin')
kind = seed % 3
if kind == 0: x = rng.normal(0, 1, (1, 8, 8, 8))
elif kind == 1: x = rng.uniform(-1, 1, (1, 8, 8, 8))
else: x = rng.uniform(0, 1, (1, 8, 8, 8))
x = x.astype(np.float32)
w = (rng.normal(0, 1, (16, 8, 3, 3)) / np.sqrt(72)).astype(np.float32)
b = rng.normal(0, 0.1, 16).astype(np.float32)
wf = (rng.normal(0, 1, (outputs, 256)) / np.sqrt(256)).astype(np.float32)
bf = rng.normal(0, 0.1, outputs).astype(np.float32)
t = torch.from_numpy
F = torch.nn.functional
c = F.conv2d(t(x), t(w), t(b), stride=2, padding=1)
y = F.linear(c.reshape(1, -1), t(wf), t(bf))
for n, v in [('x', x), ('w', w), ('b', b), ('wf', wf), ('wft', wf.T), ('bf', bf)]: save(n, v)
for n, v in [('c', c), ('y', y)]: save(n, v.numpy())
)PY";

ChildCompile compile_narrow_fc(std::map<std::string, std::vector<float>>& d, const char* mode,
                               bool transposed, int outputs, const char* mutate = nullptr) {
  return checked_compile_in_child([&](void* h) {
    setenv("QYCOMPILER_LAYER_DTYPE_MODE", mode, 1);
    if (mutate != nullptr) setenv("QYCOMPILER_CMP_MUTATE", mutate, 1);
    static const int sx[4] = {1, 8, 8, 8}, sc[4] = {1, 16, 4, 4};
    const int sy[2] = {1, outputs};
    add_conv_layer(h, sx, 4, "x", sc, 4, "c", "conv", d["w"].data(), d["b"].data(), 3, 3, 1, 1, 1,
                   1, 1, 2, 2, 1, 1, 1);
    // transpose 1: (outputs, inputs) as the framework holds it.
    add_fc_layer(h, sc, 4, "c", sy, 2, "y", "fc", 256, outputs,
                 transposed ? d["wf"].data() : d["wft"].data(), d["bf"].data(), 1,
                 transposed ? 1 : 0);
    qy_add_ref_data(h, "c", d["c"].data());
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {d["x"].data()};
    const char* out_names[1] = {"y"};
    const void* out_data[1] = {d["y"].data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "narrow_fc");
  });
}

// In the 16-bit modes the FC reads its input and weights rounded to 16 bits
// and its FP32 output is widened from a 16-bit result with no reference of
// its own: against the framework's logits the difference was 60 times the
// FP32 bound (resnet18 and resnet50 refused at their logits in FP16). Judged
// on the chip's input the logits pass on three input kinds, both weight
// layouts and six seeds; scaled by 1.01 or moved by twice their bound they
// still fail naming the layer, and in FP16 so does a reference moved by 1 %
// of the range at its largest element. An FC of 10 outputs runs on the batch
// product (the bias added after the sum's rounding, in the output's type)
// and was refused by the FP32 rule in both modes; it is judged so too.
TEST(ResultCheckLayerModes, SixteenBitFcIsJudgedOnTheChipsOwnInput) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  for (const int outputs : {300, 10}) {
    for (const char* mode : {"fp16", "bf16"}) {
      for (int seed : {0, 1, 2, 3, 4, 5}) {
        const bool transposed = seed % 2 == 0;
        SCOPED_TRACE(std::string(mode) + " seed " + std::to_string(seed) + ", " +
                     std::to_string(outputs) + " outputs");
        const std::string dir =
            cached_python_dir("seed = " + std::to_string(seed) +
                              "\noutputs = " + std::to_string(outputs) + "\n" + kNarrowFcOracle);
        ASSERT_FALSE(dir.empty());
        std::map<std::string, std::vector<float>> d;
        for (const char* n : {"x", "w", "b", "wf", "wft", "bf", "c", "y"})
          d[n] = read_binary<float>(dir + "/" + n + ".bin");
        const ChildCompile base = compile_narrow_fc(d, mode, transposed, outputs);
        ASSERT_EQ(base.status, 0) << log_tail(base.log);
        if (seed > 1) continue;
        // A move by bounds is by the bound the comparison applies (the FP32
        // rule's is below the unit of the 16-bit result it widens).
        std::vector<std::string> spoils = {"y:all:x1.01", "y:random=5:2b"};
        if (std::string(mode) == "fp16") spoils.push_back(std::string());
        for (const std::string& spoil : spoils) {
          SCOPED_TRACE(spoil.empty() ? std::string("one element by 1 % of the range") : spoil);
          std::map<std::string, std::vector<float>> s = d;
          if (spoil.empty()) {
            const auto [lo, hi] = std::minmax_element(d["y"].begin(), d["y"].end());
            s["y"][top_of(d["y"])] += 0.01f * (*hi - *lo);
          }
          const ChildCompile r = compile_narrow_fc(s, mode, transposed, outputs,
                                                   spoil.empty() ? nullptr : spoil.c_str());
          EXPECT_NE(r.status, 0) << log_tail(r.log);
          EXPECT_NE(r.log.find("tensor 'y' of layer '"), std::string::npos) << log_tail(r.log);
          EXPECT_NE(r.log.find("the layer on the chip's"), std::string::npos) << log_tail(r.log);
        }
      }
    }
  }
}

// A classifier's head: a convolution, a global average pool over planes of
// 7 x 7 (two rows of lanes) and 10 x 10 (four), by seed, its flattening and
// an FC, in the 16-bit modes.
const char kNarrowPoolOracle[] = R"PY(
import numpy as np, torch
rng = np.random.default_rng(seed)
def save(name, a): np.ascontiguousarray(a, dtype=np.float32).tofile(name + '.bin')
kind = seed % 3
side = 14 if seed % 2 == 0 else 20
if kind == 0: x = rng.normal(0, 1, (1, 8, side, side))
elif kind == 1: x = rng.uniform(-1, 1, (1, 8, side, side))
else: x = rng.uniform(0, 1, (1, 8, side, side))
x = x.astype(np.float32)
w = (rng.normal(0, 1, (16, 8, 3, 3)) / np.sqrt(72)).astype(np.float32)
b = rng.normal(0.5, 0.5, 16).astype(np.float32)
t = torch.from_numpy
F = torch.nn.functional
wf = (rng.normal(0, 1, (300, 16)) / 4).astype(np.float32)
bf = rng.normal(0, 0.1, 300).astype(np.float32)
c = F.conv2d(t(x), t(w), t(b), stride=2, padding=1)
p = F.adaptive_avg_pool2d(c, 1)
f = p.flatten(1)
y = F.linear(f, t(wf), t(bf))
for n, v in [('x', x), ('w', w), ('b', b), ('wf', wf), ('bf', bf)]: save(n, v)
for n, v in [('c', c), ('p', p), ('f', f), ('y', y)]: save(n, v.numpy())
)PY";

ChildCompile compile_narrow_pool(std::map<std::string, std::vector<float>>& d, const char* mode,
                                 int side, const char* mutate = nullptr) {
  return checked_compile_in_child([&](void* h) {
    setenv("QYCOMPILER_LAYER_DTYPE_MODE", mode, 1);
    if (mutate != nullptr) setenv("QYCOMPILER_CMP_MUTATE", mutate, 1);
    const int half = side / 2;
    const int sx[4] = {1, 8, side, side}, sc[4] = {1, 16, half, half}, sp[4] = {1, 16, 1, 1};
    add_conv_layer(h, sx, 4, "x", sc, 4, "c", "conv", d["w"].data(), d["b"].data(), 3, 3, 1, 1, 1,
                   1, 1, 2, 2, 1, 1, 1);
    const int* pool_shape[1] = {sp};
    const int pool_dims[1] = {4};
    const char* pool_out[1] = {"p"};
    add_pooling_layer(h, sc, 4, "c", 1, pool_shape, pool_dims, pool_out, half, half, 0, 0, 0, 0, 1,
                      1, 1, 0, 1, 0, "gap", nullptr);
    static const int sf[2] = {1, 16}, sy[2] = {1, 300};
    add_reshape_layer(h, sp, 4, "p", sf, 2, "f", sf);
    add_fc_layer(h, sf, 2, "f", sy, 2, "y", "fc", 16, 300, d["wf"].data(), d["bf"].data(), 1, 1);
    for (const char* n : {"c", "p", "f"}) qy_add_ref_data(h, n, d[n].data());
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {d["x"].data()};
    const char* out_names[1] = {"y"};
    const void* out_data[1] = {d["y"].data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "narrow_pool");
  });
}

// The chip averages a plane in 16-bit arithmetic: against the framework's
// mean the BF16 result was up to 1.75 times its bound (resnet18 refused at
// its global average pool). Recomputed in the chip's order on its own input
// the pool passes on three input kinds, two plane sizes and six seeds, and
// so does its flattening (a copy, judged on the chip's input, which carries
// the pool's deviation: refused next in resnet18); scaled by 1.01 or moved
// by twice their bound both still fail naming the layer, and in FP16 so
// does a reference moved by 1 % of the range at its largest element.
TEST(ResultCheckLayerModes, SixteenBitGlobalAveragePoolIsJudgedOnTheChipsOwnInput) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  for (const char* mode : {"fp16", "bf16"}) {
    for (int seed : {0, 1, 2, 3, 4, 5}) {
      const int side = seed % 2 == 0 ? 14 : 20;
      SCOPED_TRACE(std::string(mode) + " seed " + std::to_string(seed));
      const std::string dir =
          cached_python_dir("seed = " + std::to_string(seed) + "\n" + kNarrowPoolOracle);
      ASSERT_FALSE(dir.empty());
      std::map<std::string, std::vector<float>> d;
      for (const char* n : {"x", "w", "b", "wf", "bf", "c", "p", "f", "y"})
        d[n] = read_binary<float>(dir + "/" + n + ".bin");
      const ChildCompile base = compile_narrow_pool(d, mode, side);
      ASSERT_EQ(base.status, 0) << log_tail(base.log);
      if (seed > 1) continue;
      for (const std::string n : {"p", "f"}) {
        std::vector<std::string> spoils = {n + ":all:x1.01", n + ":random=5:2b"};
        if (std::string(mode) == "fp16") spoils.push_back(std::string());
        for (const std::string& spoil : spoils) {
          SCOPED_TRACE(spoil.empty() ? n + ": one element by 1 % of the range" : spoil);
          std::map<std::string, std::vector<float>> s = d;
          if (spoil.empty()) {
            const auto [lo, hi] = std::minmax_element(d[n].begin(), d[n].end());
            s[n][top_of(d[n])] += 0.01f * (*hi - *lo);
          }
          const ChildCompile r =
              compile_narrow_pool(s, mode, side, spoil.empty() ? nullptr : spoil.c_str());
          EXPECT_NE(r.status, 0) << log_tail(r.log);
          EXPECT_NE(r.log.find("tensor '" + n + "' of layer '"), std::string::npos)
              << log_tail(r.log);
          EXPECT_NE(r.log.find("the layer on the chip's"), std::string::npos) << log_tail(r.log);
        }
      }
    }
  }
}

// A convolution, a 3 x 3 max pool of stride 2 padded by 1 as after a
// classifier's stem, and an FC reading it, in the 16-bit modes.
const char kNarrowMaxPoolOracle[] = R"PY(
import numpy as np, torch
rng = np.random.default_rng(seed)
def save(name, a): np.ascontiguousarray(a, dtype=np.float32).tofile(name + '.bin')
kind = seed % 3
if kind == 0: x = rng.normal(0, 1, (1, 8, 16, 16))
elif kind == 1: x = rng.uniform(-1, 1, (1, 8, 16, 16))
else: x = rng.uniform(0, 1, (1, 8, 16, 16))
x = x.astype(np.float32)
w = (rng.normal(0, 1, (16, 8, 3, 3)) / np.sqrt(72)).astype(np.float32)
b = rng.normal(0.5, 0.5, 16).astype(np.float32)
w2 = (rng.normal(0, 1, (300, 1024)) / np.sqrt(1024)).astype(np.float32)
b2 = rng.normal(0, 0.1, 300).astype(np.float32)
t = torch.from_numpy
F = torch.nn.functional
c = F.conv2d(t(x), t(w), t(b), padding=1)
m = F.max_pool2d(c, 3, 2, 1)
y = F.linear(m.reshape(1, -1), t(w2), t(b2))
for n, v in [('x', x), ('w', w), ('b', b), ('w2', w2), ('b2', b2)]: save(n, v)
for n, v in [('c', c), ('m', m), ('y', y)]: save(n, v.numpy())
)PY";

ChildCompile compile_narrow_maxpool(std::map<std::string, std::vector<float>>& d, const char* mode,
                                    const char* mutate = nullptr) {
  return checked_compile_in_child([&](void* h) {
    setenv("QYCOMPILER_LAYER_DTYPE_MODE", mode, 1);
    if (mutate != nullptr) setenv("QYCOMPILER_CMP_MUTATE", mutate, 1);
    static const int sx[4] = {1, 8, 16, 16}, sc[4] = {1, 16, 16, 16}, sm[4] = {1, 16, 8, 8};
    add_conv_layer(h, sx, 4, "x", sc, 4, "c", "conv", d["w"].data(), d["b"].data(), 3, 3, 1, 1, 1,
                   1, 1, 1, 1, 1, 1, 1);
    const int* pool_shape[1] = {sm};
    const int pool_dims[1] = {4};
    const char* pool_out[1] = {"m"};
    add_pooling_layer(h, sc, 4, "c", 1, pool_shape, pool_dims, pool_out, 3, 3, 1, 1, 1, 1, 2, 2,
                      0, 0, 0, 0, "maxpool", nullptr);
    static const int sy[2] = {1, 300};
    add_fc_layer(h, sm, 4, "m", sy, 2, "y", "fc", 1024, 300, d["w2"].data(), d["b2"].data(), 1, 1);
    for (const char* n : {"c", "m"}) qy_add_ref_data(h, n, d[n].data());
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {d["x"].data()};
    const char* out_names[1] = {"y"};
    const void* out_data[1] = {d["y"].data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "narrow_maxpool");
  });
}

// A max pool picks one of its inputs: on the chip's own input it is exact,
// and its reference is off by the window's largest input deviation at most
// (BF16 max pools after resnet18's stem were refused at 1.16 of the bound).
// It passes on three input kinds and six seeds; scaled by 1.01 or moved by
// twice its bound it fails naming the layer, judged on the chip's input.
TEST(ResultCheckLayerModes, SixteenBitMaxPoolIsJudgedOnTheChipsOwnInput) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  for (const char* mode : {"fp16", "bf16"}) {
    for (int seed : {0, 1, 2, 3, 4, 5}) {
      SCOPED_TRACE(std::string(mode) + " seed " + std::to_string(seed));
      const std::string dir =
          cached_python_dir("seed = " + std::to_string(seed) + "\n" + kNarrowMaxPoolOracle);
      ASSERT_FALSE(dir.empty());
      std::map<std::string, std::vector<float>> d;
      for (const char* n : {"x", "w", "b", "w2", "b2", "c", "m", "y"})
        d[n] = read_binary<float>(dir + "/" + n + ".bin");
      const ChildCompile base = compile_narrow_maxpool(d, mode);
      ASSERT_EQ(base.status, 0) << log_tail(base.log);
      if (seed != 0) continue;
      for (const std::string spoil : {"m:all:x1.01", "m:random=5:2b"}) {
        SCOPED_TRACE(spoil);
        const ChildCompile r = compile_narrow_maxpool(d, mode, spoil.c_str());
        EXPECT_NE(r.status, 0) << log_tail(r.log);
        EXPECT_NE(r.log.find("tensor 'm' of layer '"), std::string::npos) << log_tail(r.log);
        EXPECT_NE(r.log.find("the layer on the chip's"), std::string::npos) << log_tail(r.log);
      }
    }
  }
}

// A squeeze-excitation block as efficientnet_b0 (silu, sigmoid gate) and
// mobilenet_v3_small (hard swish, hard sigmoid gate) have it, its squeezed
// values given as a second input z (the pooling is not the subject here),
// then a product and a difference of two 16-bit results of one shape and
// a max pool of the difference as the net's output.
const char kNarrowGateOracle[] = R"PY(
import numpy as np, torch
rng = np.random.default_rng(seed)
def save(name, a): np.ascontiguousarray(a, dtype=np.float32).tofile(name + '.bin')
kind = seed % 3
if kind == 0: x = rng.normal(0, 1, (1, 16, 14, 14))
elif kind == 1: x = rng.uniform(-1, 1, (1, 16, 14, 14))
else: x = rng.uniform(0, 1, (1, 16, 14, 14))
x = x.astype(np.float32)
z = rng.normal(0, 1, (1, 16, 1, 1)).astype(np.float32)
w = (rng.normal(0, 1, (16, 16, 3, 3)) / np.sqrt(144) * 2).astype(np.float32)
b = rng.normal(0, 0.3, 16).astype(np.float32)
wr = (rng.normal(0, 1, (8, 16, 1, 1)) / 2).astype(np.float32)
br = rng.normal(0, 0.1, 8).astype(np.float32)
we = (rng.normal(0, 1, (16, 8, 1, 1)) / np.sqrt(8) * 3).astype(np.float32)
be = rng.normal(0, 1, 16).astype(np.float32)
t = torch.from_numpy
F = torch.nn.functional
act = F.silu if hard == 0 else F.hardswish
gate = torch.sigmoid if hard == 0 else F.hardsigmoid
c = F.conv2d(t(x), t(w), t(b), padding=1)
a = act(c)
rc = F.conv2d(t(z), t(wr), t(br))
r = act(rc)
e = F.conv2d(r, t(we), t(be))
g = gate(e)
y = a * g
q = y * c
o = q - c
u = F.max_pool2d(o, 2, 2)
for n, v in [('x', x), ('z', z), ('w', w), ('b', b), ('wr', wr), ('br', br), ('we', we), ('be', be)]:
    save(n, v)
for n, v in [('c', c), ('a', a), ('rc', rc), ('r', r), ('e', e), ('g', g), ('y', y),
             ('q', q), ('o', o), ('u', u)]:
    save(n, v.numpy())
)PY";

ChildCompile compile_narrow_gate(std::map<std::string, std::vector<float>>& d, const char* mode,
                                 bool hard, const std::string& measure,
                                 const char* mutate = nullptr) {
  return checked_compile_in_child([&](void* h) {
    setenv("QYCOMPILER_LAYER_DTYPE_MODE", mode, 1);
    if (!measure.empty()) setenv("QYCOMPILER_CMP_MEASURE", measure.c_str(), 1);
    if (mutate != nullptr) setenv("QYCOMPILER_CMP_MUTATE", mutate, 1);
    static const int sx[4] = {1, 16, 14, 14}, sp[4] = {1, 16, 1, 1}, sr[4] = {1, 8, 1, 1};
    const int act = hard ? 18 /* HSWISH */ : 19 /* SILU */;
    add_conv_layer(h, sx, 4, "x", sx, 4, "c", "conv", d["w"].data(), d["b"].data(), 3, 3, 1, 1, 1,
                   1, 1, 1, 1, 1, 1, 1);
    add_active_layer_v2(h, "c", sx, 4, "a", act, nullptr, 0);
    add_conv_layer(h, sp, 4, "z", sr, 4, "rc", "reduce", d["wr"].data(), d["br"].data(), 1, 1, 1,
                   0, 0, 0, 0, 1, 1, 1, 1, 1);
    add_active_layer_v2(h, "rc", sr, 4, "r", act, nullptr, 0);
    add_conv_layer(h, sr, 4, "r", sp, 4, "e", "expand", d["we"].data(), d["be"].data(), 1, 1, 1,
                   0, 0, 0, 0, 1, 1, 1, 1, 1);
    // A hard sigmoid's coefficients: the offset, then the slope.
    const float hsig[2] = {0.5f, 1.0f / 6};
    add_active_layer_v2(h, "e", sp, 4, "g", hard ? 31 /* HSIGMOID */ : 1 /* SIGMOID */,
                        hard ? hsig : nullptr, hard ? 2 : 0);
    add_broadcast_binary_layer(h, "a", sx, 0, nullptr, "g", sp, 0, nullptr, 4, "y", 2 /* MUL */);
    add_eltwise_binary_layer(h, "y", 0, nullptr, "c", 0, nullptr, sx, 4, "q", 2 /* MUL */);
    add_eltwise_binary_layer(h, "q", 0, nullptr, "c", 0, nullptr, sx, 4, "o", 1 /* SUB */);
    static const int su[4] = {1, 16, 7, 7};
    const int* pool_shape[1] = {su};
    const int pool_dims[1] = {4};
    const char* pool_out[1] = {"u"};
    add_pooling_layer(h, sx, 4, "o", 1, pool_shape, pool_dims, pool_out, 2, 2, 0, 0, 0, 0, 2, 2, 0,
                      0, 0, 0, "pool", nullptr);
    for (const char* n : {"c", "a", "rc", "r", "e", "g", "y", "q", "o"})
      qy_add_ref_data(h, n, d[n].data());
    const char* in_names[2] = {"x", "z"};
    const void* in_data[2] = {d["x"].data(), d["z"].data()};
    const char* out_names[1] = {"u"};
    const void* out_data[1] = {d["u"].data()};
    compile_with_result_check(h, in_names, in_data, 2, out_names, out_data, 1, "narrow_gate");
  });
}

// The modes leave activations in FP32 after an exact widening of the
// 16-bit result they read, whose deviation (about 1 % of the range in BF16)
// no slope term may pass on: the first silu or hard swish was refused at
// 170 to 190 times its bound in BF16. A product of two 16-bit results had
// no input term at all (a gate's product refused in FP16). Judged on the
// chip's own input (the activation within its kind's FP32 rule, the
// products and the difference as the chip rounds them) the block passes on
// three input kinds, both gate kinds and six seeds in both modes, and a
// result scaled by 1.01, moved by twice its bound or (FP16) a reference
// moved by 1 % of the range at its largest element still fails naming the
// layer.
TEST(ResultCheckLayerModes, SixteenBitGatesAndTheirActivationsAreJudgedOnTheChipsOwnInput) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  const char* const judged[] = {"a", "g", "y", "q", "o"};
  for (const char* mode : {"fp16", "bf16"}) {
    for (bool hard : {false, true}) {
      for (int seed : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(std::string(mode) + (hard ? " hard" : " smooth") + " seed " +
                     std::to_string(seed));
        const std::string dir =
            cached_python_dir("seed = " + std::to_string(seed) + "\nhard = " + (hard ? "1" : "0") +
                              "\n" + kNarrowGateOracle);
        ASSERT_FALSE(dir.empty());
        std::map<std::string, std::vector<float>> d;
        for (const char* n : {"x", "z", "w", "b", "wr", "br", "we", "be", "c", "a", "rc", "r", "e",
                              "g", "y", "q", "o", "u"})
          d[n] = read_binary<float>(dir + "/" + n + ".bin");
        const std::string measure = make_temp_dir() + "/measure.tsv";
        const ChildCompile base = compile_narrow_gate(d, mode, hard, measure);
        ASSERT_EQ(base.status, 0) << log_tail(base.log);
        // FP16 sums and differences keep the term of the kinds of unit gain.
        for (const char* n : {"a", "g", "y", "q", "o"})
          if (std::string(n) != "o" || std::string(mode) == "bf16") {
            EXPECT_GE(own_input_difference(measure, n), 0.0) << n << " not judged on its input";
          }
        if (seed != 0) continue;
        for (const std::string n : judged) {
          SCOPED_TRACE(n);
          std::vector<std::string> spoils = {n + ":all:x1.01", n + ":random=5:2b"};
          if (std::string(mode) == "fp16") spoils.push_back(std::string());
          for (const std::string& spoil : spoils) {
            SCOPED_TRACE(spoil.empty() ? std::string("one element by 1 % of the range") : spoil);
            std::map<std::string, std::vector<float>> s = d;
            if (spoil.empty()) {
              const auto [lo, hi] = std::minmax_element(d[n].begin(), d[n].end());
              s[n][top_of(d[n])] += 0.01f * (*hi - *lo);
            }
            const ChildCompile r = compile_narrow_gate(s, mode, hard, "",
                                                       spoil.empty() ? nullptr : spoil.c_str());
            EXPECT_NE(r.status, 0) << log_tail(r.log);
            EXPECT_NE(r.log.find("tensor '" + n + "' of layer '"), std::string::npos)
                << log_tail(r.log);
          }
        }
      }
    }
  }
}

// convnext's block tail: a GELU of a convolution's result, then the layer
// scale gamma * x with gamma 1e-6, so that the whole product lies among
// FP16's subnormals (one step 2^-24 is a fifth of its range), and the
// residual sum.
const char kLayerScaleOracle[] = R"PY(
import numpy as np, torch
rng = np.random.default_rng(seed)
def save(name, a): np.ascontiguousarray(a, dtype=np.float32).tofile(name + '.bin')
x = rng.normal(0, 1, (1, 16, 14, 14)).astype(np.float32)
w = (rng.normal(0, 1, (16, 16, 3, 3)) / np.sqrt(144) * 2).astype(np.float32)
b = rng.normal(0, 0.3, 16).astype(np.float32)
gamma = np.full((1, 16, 1, 1), 1e-6, dtype=np.float32)
t = torch.from_numpy
F = torch.nn.functional
c = F.conv2d(t(x), t(w), t(b), padding=1)
a = F.gelu(c)
s = t(gamma) * a
o = s + c
for n, v in [('x', x), ('w', w), ('b', b), ('gamma', gamma)]:
    save(n, v)
for n, v in [('c', c), ('a', a), ('s', s), ('o', o)]:
    save(n, v.numpy())
)PY";

ChildCompile compile_layer_scale(std::map<std::string, std::vector<float>>& d, const char* mode,
                                 const std::string& measure, const char* mutate = nullptr) {
  return checked_compile_in_child([&](void* h) {
    setenv("QYCOMPILER_LAYER_DTYPE_MODE", mode, 1);
    if (!measure.empty()) setenv("QYCOMPILER_CMP_MEASURE", measure.c_str(), 1);
    if (mutate != nullptr) setenv("QYCOMPILER_CMP_MUTATE", mutate, 1);
    static const int sx[4] = {1, 16, 14, 14}, sg[4] = {1, 16, 1, 1};
    add_conv_layer(h, sx, 4, "x", sx, 4, "c", "conv", d["w"].data(), d["b"].data(), 3, 3, 1, 1, 1,
                   1, 1, 1, 1, 1, 1, 1);
    add_active_layer_v2(h, "c", sx, 4, "a", 29 /* GELU */, nullptr, 0);
    add_broadcast_binary_layer(h, "gamma", sg, 1, d["gamma"].data(), "a", sx, 0, nullptr, 4, "s",
                               2 /* MUL */);
    add_eltwise_binary_layer(h, "s", 0, nullptr, "c", 0, nullptr, sx, 4, "o", 0 /* ADD */);
    for (const char* n : {"c", "a", "s"}) qy_add_ref_data(h, n, d[n].data());
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {d["x"].data()};
    const char* out_names[1] = {"o"};
    const void* out_data[1] = {d["o"].data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "layer_scale");
  });
}

// A GELU the modes leave in FP32 reads the exact widening of a 16-bit
// convolution: in BF16 its input's deviation was judged by the FP32 rule
// (refused at every element); judged on the chip's own input it passes.
// The layer scale's FP16 product, all subnormal, was refused one step
// 2^-24 off. Both pass in both modes over four seeds; the GELU scaled by
// 1.01 or spoiled at random and the product spoiled at random still fail
// naming the layer.
TEST(ResultCheckLayerModes, SixteenBitGeluAndSubnormalLayerScalePass) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  for (const char* mode : {"fp16", "bf16"}) {
    for (int seed : {0, 1, 2, 3}) {
      SCOPED_TRACE(std::string(mode) + " seed " + std::to_string(seed));
      const std::string dir =
          cached_python_dir("seed = " + std::to_string(seed) + "\n" + kLayerScaleOracle);
      ASSERT_FALSE(dir.empty());
      std::map<std::string, std::vector<float>> d;
      for (const char* n : {"x", "w", "b", "gamma", "c", "a", "s", "o"})
        d[n] = read_binary<float>(dir + "/" + n + ".bin");
      const std::string measure = make_temp_dir() + "/measure.tsv";
      const ChildCompile base = compile_layer_scale(d, mode, measure);
      ASSERT_EQ(base.status, 0) << log_tail(base.log);
      if (std::string(mode) == "bf16") {
        EXPECT_GE(own_input_difference(measure, "a"), 0.0) << "a not judged on its input";
      }
      if (seed != 0) continue;
      struct spoiled {
        const char* tensor;
        const char* spoil;
      };
      const spoiled spoils[] = {
          {"a", "a:all:x1.01"}, {"a", "a:random=5:2b"}, {"s", "s:random=5:2b"}};
      for (const spoiled& sp : spoils) {
        SCOPED_TRACE(sp.spoil);
        const ChildCompile r = compile_layer_scale(d, mode, "", sp.spoil);
        EXPECT_NE(r.status, 0) << log_tail(r.log);
        EXPECT_NE(r.log.find(std::string("tensor '") + sp.tensor + "' of layer '"),
                  std::string::npos)
            << log_tail(r.log);
      }
    }
  }
}

}  // namespace
}  // namespace qytest

