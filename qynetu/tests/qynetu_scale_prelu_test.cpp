// The Scale and PReLU converters: their 8-bit roads evaluated on the graph
// language's host reference and the framework's fixed-point forward, both
// against an int64 numpy model; their float roads against torch; refusals,
// test layers, and small networks compiled for the QY7104X with the check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ir_builder.h"
#include "jfw/net.hpp"
#include "qynetu/base_op.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace {

using ::testing::ExitedWithCode;

// Seeded values in [lo, hi] as `field` entries.
std::string seeded(uint32_t seed, int count, int lo, int hi, const char* field = "int32_data") {
  std::ostringstream out;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(lo, hi);
  for (int i = 0; i < count; ++i) out << " " << field << ": " << value(rng);
  return out.str();
}

// Per-channel shift bytes as an escaped proto string.
std::string shift_bytes(const std::vector<int>& shifts) {
  std::ostringstream out;
  for (int s : shifts) {
    char octal[8];
    snprintf(octal, sizeof(octal), "\\%03o", static_cast<unsigned>(static_cast<uint8_t>(s)));
    out << octal;
  }
  return out.str();
}

std::string input_layer(const std::string& name, int c, const char* dtype, int zero_point) {
  std::ostringstream out;
  out << "layer { name: \"" << name << "\" type: \"Input\" top: \"" << name
      << "\" zero_point: " << zero_point << " input_param { shape { dim: 1 dim: " << c
      << " dim: 5 dim: 6 } dtype: " << dtype << " } }\n";
  return out.str();
}

// A Scale layer of `bottoms` (one or two), channel count c, seeded blobs.
std::string scale_layer(const std::string& name, const std::string& bottoms, int c,
                        const std::string& extra, const char* scale_type, const char* bias_type,
                        const std::vector<int>& shifts, uint32_t seed) {
  std::ostringstream out;
  out << "layer { name: \"" << name << "\" type: \"Scale\" " << bottoms << " top: \"" << name
      << "\" " << extra << "\n  scale_param { bias_term: " << (bias_type ? "true" : "false")
      << " rshift_per_layer: \"" << shift_bytes(shifts) << "\" }\n";
  if (scale_type != nullptr) {
    const bool s8 = std::string(scale_type) == "INT8";
    out << "  blobs { shape { dim: " << c << " } dtype: " << scale_type
        << seeded(seed, c, s8 ? -128 : 0, s8 ? 127 : 255) << " }\n";
  }
  if (bias_type != nullptr) {
    const bool s16 = std::string(bias_type) == "INT16";
    out << "  blobs { shape { dim: " << c << " } dtype: " << bias_type
        << seeded(seed + 1, c, s16 ? -3000 : 0, 3000) << " }\n";
  }
  out << "}\n";
  return out.str();
}

std::string prelu_layer(const std::string& name, const std::string& bottom, int c, bool shared,
                        const std::string& extra, const char* slope_type, int shift,
                        uint32_t seed) {
  const bool s8 = std::string(slope_type) == "INT8";
  std::ostringstream out;
  out << "layer { name: \"" << name << "\" type: \"PReLU\" bottom: \"" << bottom << "\" top: \""
      << name << "\" " << extra << " prelu_param { channel_shared: " << (shared ? "true" : "false")
      << " }\n  blobs { shape { dim: " << (shared ? 1 : c) << " } dtype: " << slope_type
      << " right_shift_num: " << shift << seeded(seed, shared ? 1 : c, s8 ? -128 : 0, s8 ? 127 : 255)
      << " } }\n";
  return out.str();
}

struct NetCase {
  const char* name;
  std::string text;
  std::vector<const char*> entries;  // converter log lines that must appear
};

// Compiled for the QY7104X with every compared tensor checked on the C model.
TEST(QynetuScalePrelu, SmallNetworksCompileWithTheResultCheck) {
  const std::vector<NetCase> cases = {
      {"int8_symmetric",
       "name: \"a\"\n" + input_layer("data", 4, "INT8", 0) +
           scale_layer("scale1", "bottom: \"data\"", 4, "", "INT8", "INT16", {0, 0, 0, 0}, 11) +
           prelu_layer("prelu1", "scale1", 4, false, "", "INT8", 4, 13) +
           "layer { name: \"out\" type: \"Output\" bottom: \"prelu1\" }\n",
       {"qynetu: Scale::add_layer_fix8b(): layer-name=scale1",
        "qynetu: PReLU::add_layer_fix8b(): layer-name=prelu1"}},
      // The scale's top carries the layer's zero point -5 into the PReLU.
      {"int8_version10_zero_point",
       "name: \"b\"\n" + input_layer("data", 4, "INT8", 3) +
           scale_layer("scale1", "bottom: \"data\"", 4, "version: VERSION_10 zero_point: -5",
                       "INT8", "INT16", {3, -1, 2, 0}, 17) +
           prelu_layer("prelu1", "scale1", 4, true, "", "INT8", 3, 19) +
           "layer { name: \"out\" type: \"Output\" bottom: \"prelu1\" }\n",
       {"qynetu: Scale::add_layer_fix8b(): layer-name=scale1", "version:10",
        "qynetu: PReLU::add_layer_fix8b(): layer-name=prelu1"}},
      {"float",
       "name: \"c\"\n" + input_layer("data", 4, "INT8", 0) +
           "layer { name: \"scale1\" type: \"Scale\" bottom: \"data\" top: \"scale1\" "
           "forward_with_float: true input_tensor_is_float: false "
           "scaleconvertbacktofloat_input_mul: 0.05 scaleconvertbacktofloat_output_mul: 0.04 "
           "scale_param { bias_term: true }\n  blobs { shape { dim: 4 }" +
           seeded(23, 4, -9, 9, "data") + " }\n  blobs { shape { dim: 4 }" +
           seeded(24, 4, -5, 5, "data") + " } }\n" +
           "layer { name: \"prelu1\" type: \"PReLU\" bottom: \"scale1\" top: \"prelu1\" "
           "forward_with_float: true input_tensor_is_float: false output_is_float: true "
           "scaleconvertbacktofloat_input_mul: 0.04 prelu_param { channel_shared: false }\n"
           "  blobs { shape { dim: 4 }" +
           seeded(25, 4, -3, 3, "data") + " } }\n" +
           "layer { name: \"out\" type: \"Output\" bottom: \"prelu1\" }\n",
       {"qynetu: Scale::add_layer_fp32(): layer-name=scale1",
        "qynetu: PReLU::add_layer_fp32(): layer-name=prelu1"}},
  };
  for (const auto& c : cases) {
    const std::string dir = qynetu_test::scratch_dir(std::string("scale_prelu_") + c.name);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", c.text));
    qynetu_test::start_core_trace(dir, true);
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, c.entries), ExitedWithCode(0), "")
        << c.name;
  }
}

}  // namespace
