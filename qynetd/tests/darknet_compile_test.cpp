// Darknet descriptions compiled for the QY7104X with every layer's output
// checked on the C model against Darknet's own forward pass.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "darknet_fixtures.h"
#include "interface/qycompiler_if.h"
#include "qynetd/layer_deploy.h"
#include "compile/qynetd_compiler.h"

namespace {

using dntest::fixture_dir;
using dntest::run_in_child;

class DarknetCompile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!qytest::python_has_numpy()) return;
    fixture_dir();
  }
  void SetUp() override {
    QY_REQUIRE_NUMPY();
    ASSERT_FALSE(fixture_dir().empty());
  }
  static std::string fx(const std::string& file) { return fixture_dir() + "/" + file; }
};

struct CompileCase {
  const char* label;
  const char* cfg;  // a fixture name, or "debian:<name>"
  const char* weights;
  const char* shapes;
  int layers;  // reference tensors: one per Darknet layer
};

class DarknetDescriptions : public DarknetCompile,
                            public ::testing::WithParamInterface<CompileCase> {};

// compile_cwrap with the result check; the count line ends a passing run.
TEST_P(DarknetDescriptions, PassTheResultCheck) {
  const CompileCase& c = GetParam();
  const std::string name = c.cfg;
  const std::string cfg =
      name.rfind("debian:", 0) == 0 ? dntest::debian_cfg(name.substr(7)) : fx(name + ".cfg");
  const std::string weights = fx(c.weights);
  const std::string out = qytest::make_temp_dir() + "/out";
  const dntest::ChildResult r = run_in_child([&] {
    compile_cwrap("compile", cfg.c_str(), weights.c_str(), out.c_str(), "QY7104X", c.shapes, "", 2,
                  false, true, false);
  });
  EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  EXPECT_NE(r.output.find("result check passed: " + std::to_string(c.layers) +
                          " Darknet reference tensors"),
            std::string::npos);
  EXPECT_TRUE(dntest::exists(out + "/compilation.qymodel"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DarknetDescriptions,
    ::testing::Values(
        CompileCase{"conv_bn_activations", "conv_acts", "conv_acts.weights", "", 6},
        CompileCase{"batch_2_on_a_batch_1_description", "conv_acts", "conv_acts.weights",
                    "[2,3,8,8]", 6},
        // Darknet divides by sqrt(var) + 1e-6: a zero variance stays finite.
        CompileCase{"zero_batch_norm_variances", "conv_acts", "conv_acts_zero_var.weights", "", 6},
        CompileCase{"max_and_average_pooling", "pools", "pools.weights", "", 5},
        CompileCase{"connected_dropout_softmax", "connected", "connected.weights", "", 5},
        CompileCase{"shortcut_route_upsample", "route_shortcut", "route_shortcut.weights", "", 6},
        CompileCase{"softmax_groups_2", "softmax_groups_2", "softmax_groups_2.weights", "", 1},
        CompileCase{"softmax_groups_4_temperature_2", "softmax_groups_4_temperature",
                    "softmax_groups_4_temperature.weights", "", 1},
        CompileCase{"crop_scaled_to_minus_1_1", "crop", "crop.weights", "", 2},
        CompileCase{"crop_noadjust", "crop_noadjust", "crop_noadjust.weights", "", 2},
        CompileCase{"vgg_conv_64x64", "debian:vgg-conv", "vgg-conv.weights", "[1,3,64,64]", 18},
        CompileCase{"darknet19_64x64", "debian:darknet19", "darknet19.weights", "[1,3,64,64]", 26},
        CompileCase{"yolov3_tiny_64x64", "debian:yolov3-tiny", "yolov3-tiny.weights",
                    "[1,3,64,64]", 24}),
    [](const ::testing::TestParamInfo<CompileCase>& info) { return info.param.label; });

// A reference off by 0.5 over a whole tensor stops the compile at the layer
// that produces it, named as the front end named it; no model is stored.
TEST_F(DarknetCompile, AWrongReferenceStopsAtItsLayer) {
  const std::string out = qytest::make_temp_dir() + "/out";
  const dntest::ChildResult r = run_in_child([&] {
    qynetd::cfg_shape shape{1, 3, 8, 8};
    qynetwork* q = qynetd::load_qynetwork_shaped(fx("conv_acts.cfg").c_str(),
                                                 fx("conv_acts.weights").c_str(), 0, &shape);
    void* h = create_qycompiler_dir("QY7104X", out.c_str());
    qynetwork_deploy(q, h);
    std::vector<float> input = qytest::random_floats(3 * 8 * 8, 11, -0.5f, 0.5f);
    qynetwork_predict(q, input.data());
    std::vector<std::vector<float>> refs;
    std::vector<const char*> names;
    std::vector<const void*> data;
    for (int k = 0; k < q->net->n; ++k) {
      const qynetd::dn_layer& l = q->net->layers[static_cast<size_t>(k)];
      refs.emplace_back(l.output, l.output + l.batch * l.out_c * l.out_h * l.out_w);
      if (std::strcmp(q->layer_names[k], "Activate0") == 0) {
        for (float& v : refs.back()) v += 0.5f;
      }
    }
    for (int k = 0; k < q->net->n; ++k) {
      names.push_back(q->layer_names[k]);
      data.push_back(refs[static_cast<size_t>(k)].data());
    }
    const char* in_names[1] = {"data"};
    const void* in_data[1] = {input.data()};
    compile_with_result_check(h, in_names, in_data, 1, names.data(), data.data(),
                              static_cast<int>(names.size()), "network");
    finish_qycompiler(h);
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.output.find("result check failed in layer_id="), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("name=Activate0"), std::string::npos);
  EXPECT_FALSE(dntest::exists(out + "/compilation.qymodel"));
}

// Two models in one compiler object: both nets are compiled and checked and
// stored in one model file.
TEST_F(DarknetCompile, TwoModelsShareOneCompilerObject) {
  const std::string out = qytest::make_temp_dir() + "/out";
  const dntest::ChildResult r = run_in_child([&] {
    qynetd_compiler c;
    for (const char* name : {"pools", "route_shortcut"}) {
      c.insert_model(fx(std::string(name) + ".cfg"));
      c.insert_weight(fx(std::string(name) + ".weights"));
      net_param_t p;
      p.net_name = name;
      c.insert_net_param(p);
    }
    c.set_outdir(out);
    c.set_target("QY7104X");
    c.compile(0);
  });
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(dntest::count_of(r.output, "result check passed:"), 2);
  EXPECT_NE(r.output.find("Net name: pools"), std::string::npos);
  EXPECT_NE(r.output.find("Net name: route_shortcut"), std::string::npos);
  EXPECT_EQ(dntest::count_of(dntest::read_file(out + "/io_info.dat"), "input:"), 2);
  EXPECT_TRUE(dntest::exists(out + "/compilation.qymodel"));
}

// The flat entry from Python through ctypes, on Debian's jnet-conv.cfg at
// its own 10x10 input.
TEST_F(DarknetCompile, JnetConvThroughTheFlatEntryFromPython) {
  const std::string dir = qytest::make_temp_dir();
  std::ofstream(dir + "/run.py") << "import ctypes, sys\n"
                                    "lib = ctypes.CDLL(sys.argv[1])\n"
                                    "c = ctypes.c_char_p\n"
                                    "lib.compile_cwrap.argtypes = [c] * 7 + [ctypes.c_int] + [ctypes.c_bool] * 3\n"
                                    "lib.compile_cwrap(*[a.encode() for a in sys.argv[2:9]], 2, False, True, False)\n";
  const std::string cmd = std::string(QY_TEST_PYTHON) + " " + dir + "/run.py " + QYNETD_LIBRARY +
                          " compile " + dntest::debian_cfg("jnet-conv") + " " +
                          fx("jnet-conv.weights") + " " + dir + "/out QY7104X '' ''";
  const qytest::CommandResult r = qytest::run_command(cmd);
  EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  EXPECT_NE(r.output.find("result check passed: 18 Darknet reference tensors"), std::string::npos);
  EXPECT_TRUE(dntest::exists(dir + "/out/compilation.qymodel"));
}

}  // namespace
