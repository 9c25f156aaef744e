// The Active converter: its 8-bit table road and its float road evaluated
// on the graph language's host reference against the table model of the
// framework library's tests (glibc through ctypes) and PyTorch; the
// operations it emits, its refusals, its test layers, and small networks
// compiled for the QY7104X with the result check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "jfw/net.hpp"
#include "qynetu/base_op.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace qynetu {
std::string getActiveTypeName(int type);
float HostActive(float x, int type, const float* params);
template <typename T>
void PopulateLookupTable(float s_in, int z_in, float s_out, int z_out, int type,
                         const float* params, int* table);
}  // namespace qynetu

namespace {

using ::testing::ExitedWithCode;

const int kElements = 256;  // every input byte once

std::string input_layer(const char* dtype, int z_in) {
  return "layer { name: \"data\" type: \"Input\" top: \"data\" zero_point: " +
         std::to_string(z_in) +
         " input_param { shape { dim: 1 dim: 4 dim: 8 dim: 8 } dtype: " + dtype + " } }\n";
}

struct RoadRow {
  const char* label;
  const char* in_dtype;  // INT8, UINT8 or FP32
  int z_in;
  std::string fields;  // of the Active layer "act"
  int deploy;          // 8: add_layer_fix8b, 32: add_layer_fp32
  std::string oracle;  // the row of active_roads_oracle.py
  std::vector<std::string> entries;  // core calls, reference data left out
  int no_param_logs;                 // "Active type: K has no parameter." lines
};

const std::vector<std::string> kLut = {"add_lut_layer_unified",
                                       "add_dtype_convert_layer_v2"};

std::vector<RoadRow> road_rows() {
  const std::string s = " scaleconvertbacktofloat_input_mul: ";
  const std::string o = " scaleconvertbacktofloat_output_mul: ";
  return {
      {"TANH, signed", "INT8", 9,
       "zero_point: 3" + s + "0.03" + o + "0.008 active_param { type: TANH }", 8,
       "int8 0 1 1 0.03 9 0.008 3 0 0 0", kLut, 1},
      {"SQRT, unsigned, below the zero point lo", "UINT8", 30,
       "zero_point: 5 followedbyrelu: true" + s + "0.05" + o + "0.02 active_param { type: SQRT }",
       8, "int8 5 0 0 0.05 30 0.02 5 0 0 0", kLut, 1},
      {"RSQRT at the zero point", "UINT8", 100,
       "zero_point: 2 followedbyrelu: true" + s + "0.01" + o + "0.05 active_param { type: RSQRT }",
       8, "int8 7 0 0 0.01 100 0.05 2 0 0 0", kLut, 1},
      {"EXP overflowing to hi", "INT8", 0,
       "zero_point: -128" + s + "0.75" + o + "0.5 active_param { type: EXP }", 8,
       "int8 3 1 1 0.75 0 0.5 -128 0 0 0", kLut, 1},
      {"HSWISH, signed in, unsigned out", "INT8", -3,
       "zero_point: 10 followedbyrelu: true" + s + "0.05" + o +
           "0.03 active_param { type: HSWISH hswish_param { offset: 2.5 scale: 5 threshold: 4 } }",
       8, "int8 18 1 0 0.05 -3 0.03 10 2.5 5 4", kLut, 0},
      {"ELU, unsigned in, signed out", "UINT8", 128,
       "zero_point: -20" + s + "0.04" + o + "0.04 active_param { type: ELU elu_param { alpha: 0.8 } }",
       8, "int8 4 0 1 0.04 128 0.04 -20 0.8 0 0", kLut, 0},
      {"HSIGMOID", "INT8", 0,
       "zero_point: -100" + s + "0.05" + o +
           "0.005 active_param { type: HSIGMOID hsigmoid_param { offset: 0.4 slope: 0.25 } }",
       8, "int8 31 1 1 0.05 0 0.005 -100 0.4 0.25 0", kLut, 0},
      {"SOFT_PLUS in 8 bits", "UINT8", 60,
       "zero_point: 0 followedbyrelu: true" + s + "0.02" + o +
           "0.01 active_param { type: SOFT_PLUS softplus_param { beta: 2 threshold: 1.5 } }",
       8, "int8 33 0 0 0.02 60 0.01 0 2 1.5 0", kLut, 0},
      {"GELU, a kind above 28", "INT8", -5,
       "zero_point: 0" + s + "0.04" + o + "0.04 active_param { type: GELU }", 8,
       "int8 29 1 1 0.04 -5 0.04 0 0 0 0", kLut, 1},
      {"float TANH", "FP32", 0, "active_param { type: TANH }", 32, "float TANH 0 0",
       {"add_active_layer_unified"}, 0},
      {"float HSWISH", "FP32", 0, "active_param { type: HSWISH }", 32, "float HSWISH 0 0",
       {"add_active_layer_unified"}, 0},
      {"float GELU", "FP32", 0, "active_param { type: GELU }", 32, "float GELU 0 0",
       {"add_active_layer_unified"}, 0},
      {"float MISH", "FP32", 0, "active_param { type: MISH }", 32, "float MISH 0 0",
       {"add_active_layer_unified"}, 0},
      {"float LOG_SIGMOID", "FP32", 0, "active_param { type: LOG_SIGMOID }", 32,
       "float LOG_SIGMOID 0 0", {"add_active_layer_unified"}, 0},
      {"float SOFT_PLUS, beta 2",
       "FP32", 0, "active_param { type: SOFT_PLUS softplus_param { beta: 2 threshold: 3 } }", 32,
       "float SOFT_PLUS 2 3",
       {"add_const_binary_layer_unified", "add_active_layer_unified",
        "add_const_binary_layer_unified", "add_active_layer_unified",
        "add_const_binary_layer_unified", "add_const_binary_layer_unified",
        "add_select_layer_unified"},
       0},
      // A copy instead of the first multiplication, no final one.
      {"float SOFT_PLUS, beta 1", "FP32", 0,
       "active_param { type: SOFT_PLUS softplus_param { beta: 1 threshold: 4 } }", 32,
       "float SOFT_PLUS 1 4",
       {"add_split_layer_unified", "add_active_layer_unified", "add_const_binary_layer_unified",
        "add_active_layer_unified", "add_const_binary_layer_unified", "add_select_layer_unified"},
       0},
  };
}

// The address of the host result the graph language handed over for `name`.
const void* reference_data(const std::string& trace, const std::string& name) {
  const std::string key = "{\"entry\":\"qy_add_ref_data\",\"args\":[\"" + name + "\",\"";
  const size_t at = trace.rfind(key);
  if (at == std::string::npos) return nullptr;
  return reinterpret_cast<const void*>(std::strtoull(trace.c_str() + at + key.size(), nullptr, 16));
}

// Each row in a fresh process (the graph language reads its environment
// once): the layer deployed with host computing on, every host result
// handed over as reference data; the row's input and the top's host result
// land in <dir>/<row>.in and <row>.got.
[[noreturn]] void run_roads(const std::string& dir, const std::vector<RoadRow>& rows) {
  setenv("QYLANG_DEBUG_MIDDLE_TENSORS", "1", 1);
  jfw::Jfw::set_mode(jfw::Jfw::INT8);
  for (size_t k = 0; k < rows.size(); ++k) {
    const RoadRow& row = rows[k];
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    const std::string text = "name: \"a\"\n" + input_layer(row.in_dtype, row.z_in) +
                             "layer { name: \"act\" type: \"Active\" bottom: \"data\" top: \"act\" " +
                             row.fields + " }\n";
    if (!qynetu_test::write_jmodel(rdir, "net", text)) exit(2);
    jfw::Net<float> net(rdir + "/net.prototxt", rdir + "/net.int8jmodel", jfw::TEST, 0, nullptr);
    jfw::Blob<float>* in = net.bottom_vecs()[1][0];
    const bool fp = row.deploy == 32;
    for (int i = 0; i < kElements; ++i) {
      if (fp) {
        in->mutable_cpu_data<float>()[i] = -9.0f + 18.0f * static_cast<float>(i) / 255.0f;
      } else {
        in->mutable_cpu_data<uint8_t>()[i] = static_cast<uint8_t>(i);
      }
    }
    const std::string trace = qynetu_test::start_core_trace(rdir, false);
    static int dummy = 0;
    qylang::set_qycompiler(&dummy);
    qylang::set_mode(qylang::COMPUTE_CPU);
    // The driver's mode; the float road switches to BOTH itself.
    qylang::set_mode(fp ? qylang::COMPILE_TPU : qylang::BOTH);
    auto op = qynetu::create_op(net.layers()[1]);
    qynetu_test::LogCapture log;
    const int status = fp ? op->add_layer_fp32(&dummy, net.bottom_vecs()[1], net.top_vecs()[1])
                          : op->add_layer_fix8b(&dummy, net.bottom_vecs()[1], net.top_vecs()[1]);
    if (status != 0) exit(3);
    std::vector<std::string> entries;
    for (const auto& e : qynetu_test::traced_entries(trace))
      if (e != "qy_add_ref_data") entries.push_back(e);
    if (entries != row.entries) {
      fprintf(stderr, "%s: unexpected core calls:", row.label);
      for (const auto& e : entries) fprintf(stderr, " %s", e.c_str());
      exit(4);
    }
    if (log.count("has no parameter.") != row.no_param_logs ||
        log.count("Active type: " + row.oracle.substr(5, row.oracle.find(' ', 5) - 5) +
                  " has no parameter.") != row.no_param_logs) {
      fprintf(stderr, "%s: %d parameter log lines\n", row.label, log.count("has no parameter."));
      exit(5);
    }
    if (fp && qylang::qylang_mode != qylang::COMPILE_TPU) exit(6);
    const std::string traced = qynetu_test::read_file(trace);
    if (!fp && traced.find("\"name\":\"act@table\",\"shape\":[1,1,1,256]") == std::string::npos) {
      fprintf(stderr, "%s: no table act@table of shape [1,1,1,256]\n", row.label);
      exit(7);
    }
    const void* got = reference_data(traced, "act");
    if (got == nullptr) {
      fprintf(stderr, "%s: no host result of the top\n", row.label);
      exit(8);
    }
    const size_t width = fp ? 4 : 1;
    qynetu_test::write_file(rdir + ".in", std::string(in->cpu_data<char>(), kElements * width));
    qynetu_test::write_file(rdir + ".got",
                            std::string(static_cast<const char*>(got), kElements * width));
  }
  exit(0);
}

TEST(QynetuActive, RoadsOnTheHostMatchTheTableModelAndTorch) {
  // The rows run in a re-executed process that finds the folder here.
  setenv("QYNETU_ACTIVE_ROADS_DIR", qynetu_test::scratch_dir("active_roads").c_str(), 0);
  const std::string dir = getenv("QYNETU_ACTIVE_ROADS_DIR");
  const std::vector<RoadRow> rows = road_rows();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_roads(dir, rows), ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, "fast");
  std::string cases;
  for (const auto& r : rows) cases += r.oracle + "\n";
  qynetu_test::write_file(dir + "/cases.txt", cases);
  const std::string command = std::string(QY_TEST_PYTHON) + " '" + QY_TEST_SOURCE_DIR +
                              "/active_roads_oracle.py' '" + dir + "' '" + QY_TEST_SOURCE_DIR +
                              "/../../platform/jfw/tests/active_oracle.py'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].label);
    const std::string base = dir + "/" + std::to_string(k);
    const std::string got = qynetu_test::read_file(base + ".got");
    const std::string want = qynetu_test::read_file(base + ".want");
    ASSERT_EQ(want.size(), 4u * kElements);
    if (rows[k].deploy == 8) {
      ASSERT_EQ(got.size(), 1u * kElements);
      std::set<int> distinct;
      for (int i = 0; i < kElements; ++i) {
        int32_t w;
        std::memcpy(&w, want.data() + 4 * i, 4);
        // The top's own type: the bytes read back as the table's range.
        const int g = w < 0 ? static_cast<int8_t>(got[i]) : static_cast<uint8_t>(got[i]);
        EXPECT_EQ(g, w) << "byte " << i;
        distinct.insert(w);
      }
      // A table of few values shows little.
      EXPECT_GT(distinct.size(), 8u);
    } else {
      ASSERT_EQ(got.size(), 4u * kElements);
      for (int i = 0; i < kElements; ++i) {
        float g, w;
        std::memcpy(&g, got.data() + 4 * i, 4);
        std::memcpy(&w, want.data() + 4 * i, 4);
        EXPECT_NEAR(g, w, 1e-5 * std::max(1.0f, std::fabs(w))) << "element " << i;
      }
    }
  }
}

}  // namespace
