// The convolution, ReLU and pooling converters: small 8-bit networks
// compiled for the QY7104X with every layer checked on the C model against
// the framework's fixed-point forward.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "qynetu/qynetu_compiler.h"
#include "qynetu_test_util.h"

namespace {

using ::testing::ExitedWithCode;

// Seeded values in [lo, hi] written as int32_data entries.
std::string values(uint32_t seed, int count, int lo, int hi) {
  std::ostringstream out;
  uint32_t s = seed;
  for (int i = 0; i < count; ++i) {
    s = s * 1664525u + 1013904223u;
    out << " int32_data: " << (lo + static_cast<int>((s >> 8) % static_cast<uint32_t>(hi - lo + 1)));
  }
  return out.str();
}

struct ConvSpec {
  int ic, oc, k, stride, pad, group;
  bool bias;
  std::string extra;  // further layer fields
  std::string conv_param;  // further convolution_param fields
  int shift;  // right_shift_num of the weights
};

std::string conv_layer(const std::string& name, const std::string& bottom, const ConvSpec& c,
                       uint32_t seed, const std::string& weight_extra = "") {
  std::ostringstream out;
  out << "layer { name: \"" << name << "\" type: \"Convolution\" bottom: \"" << bottom
      << "\" top: \"" << name << "\" " << c.extra << "\n  convolution_param { num_output: " << c.oc
      << " kernel_size: " << c.k << " stride: " << c.stride << " pad: " << c.pad
      << " group: " << c.group << " bias_term: " << (c.bias ? "true" : "false") << " "
      << c.conv_param << " }\n"
      << "  blobs { shape { dim: " << c.oc << " dim: " << c.ic / c.group << " dim: " << c.k
      << " dim: " << c.k << " } dtype: INT8 right_shift_num: " << c.shift << " " << weight_extra
      << values(seed, c.oc * (c.ic / c.group) * c.k * c.k, -128, 127) << " }\n";
  if (c.bias) {
    out << "  blobs { shape { dim: " << c.oc << " } dtype: INT16"
        << values(seed + 7, c.oc, -3000, 3000) << " }\n";
  }
  out << "}\n";
  return out.str();
}

std::string input_layer(int c, int h, int w, const std::string& extra = "") {
  std::ostringstream out;
  out << "layer { name: \"data\" type: \"Input\" top: \"data\" " << extra
      << " input_param { shape { dim: 1 dim: " << c << " dim: " << h << " dim: " << w
      << " } dtype: INT8 } }\n";
  return out.str();
}

struct NetCase {
  const char* name;
  std::string text;
  std::vector<const char*> entries;  // converter log lines that must appear
};

// Compiles `text` for the QY7104X with the result check in a child process
// (a failed check ends the process) and expects a compiled model.
void compile_checked(const NetCase& c) {
  const std::string dir = qynetu_test::scratch_dir(std::string("layers_") + c.name);
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", c.text));
  // Every graph-language call reaches the core.
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) exit(3);
        FLAGS_v = 4;  // the core's lines of each compared tensor
        qynetu_test::LogCapture log;
        qynetu_compiler compiler;
        compiler.insert_model(dir + "/net.prototxt");
        compiler.insert_weight(dir + "/net.int8jmodel");
        compiler.insert_net_param(net_param_t());
        compiler.set_target("QY7104X");
        compiler.set_outdir(dir + "/out");
        compiler.compile();
        for (const char* e : c.entries) {
          if (log.count(e) == 0) {
            fprintf(stderr, "missing log line: %s\n", e);
            exit(4);
          }
        }
        // The core reports each compared tensor; it may compute a layer
        // together with the next one, whose top then stands for both.
        if (log.count("success: check local tensor id = ") < 2) exit(6);
        exit(std::filesystem::exists(dir + "/out/compilation.qymodel") ? 0 : 5);
      },
      ExitedWithCode(0), "")
      << c.name;
}

TEST(QynetuLayers, SmallNetworksCompileWithTheResultCheck) {
  const std::vector<NetCase> cases = {
      {"per_layer_shift",
       "name: \"a\"\n" + input_layer(3, 8, 8) +
           conv_layer("conv1", "data", {3, 4, 3, 1, 1, 1, true, "followedbyrelu: true", "", 6}, 11) +
           R"(layer { name: "relu1" type: "ReLU" bottom: "conv1" top: "relu1" followedbyrelu: true }
layer { name: "pool1" type: "Pooling" bottom: "relu1" top: "pool1" followedbyrelu: true
        pooling_param { pool: MAX kernel_size: 2 stride: 2 } }
layer { name: "out" type: "Output" bottom: "pool1" }
)",
       {"qynetu: Convolution::add_layer_quant_symmetric", "qynetu: ReLU::add_layer_fix8b()",
        "qynetu: Pooling::add_layer_fix8b_v0()", "use_winograd=0"}},
      {"groups_stride2_leaky",
       "name: \"b\"\n" + input_layer(4, 9, 9) +
           conv_layer("conv1", "data", {4, 6, 3, 2, 1, 2, false, "", "", 5}, 23) +
           R"(layer { name: "relu1" type: "ReLU" bottom: "conv1" top: "relu1" mul_branch: 13 rshift_branch: 5
        relu_param { upper_limit: 6 upper_limit_uint8: 90 } }
layer { name: "pool1" type: "Pooling" bottom: "relu1" top: "pool1"
        pooling_param { pool: MAX kernel_size: 3 stride: 2 pad: 1 } }
layer { name: "out" type: "Output" bottom: "pool1" }
)",
       {"qynetu: Convolution::add_layer_quant_symmetric", "qynetu: Pooling::add_layer_fix8b_v0()"}},
      {"asymmetric_v10",
       "name: \"c\"\n" + input_layer(3, 6, 6, "zero_point: 3") +
           conv_layer("conv1", "data",
                      {3, 4, 3, 1, 1, 1, false, "version: VERSION_10 zero_point: -5",
                       "scale_per_channel: 1500000000 scale_per_channel: 1200000000 "
                       "scale_per_channel: 1800000000 scale_per_channel: 1000000000 "
                       "shift_per_channel: 16 shift_per_channel: 16 shift_per_channel: 17 "
                       "shift_per_channel: 15",
                       0},
                      31, "zero_point: 2") +
           R"(layer { name: "relu1" type: "ReLU" bottom: "conv1" top: "relu1" version: VERSION_10 zero_point: -5 }
layer { name: "pool1" type: "Pooling" bottom: "relu1" top: "pool1" version: VERSION_10 zero_point: -5
        pooling_param { pool: MAX kernel_size: 2 stride: 2 } }
layer { name: "out" type: "Output" bottom: "pool1" }
)",
       {"qynetu: Convolution::add_layer_quant_asymmetric", "qynetu: Pooling::add_layer_fix8b_v1()"}},
  };
  for (const auto& c : cases) compile_checked(c);
}

}  // namespace
