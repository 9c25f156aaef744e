// Custom CPU operations: the calls into the host CPU-operator library, the
// record handed to the CPU layer, and a checked compile of the layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "layer_dump_core.h"
#include "qylang.h"
#include "qylang_test_util.h"

using namespace qylang;
using qytest::ChildRun;
using qytest::error_prefix;
using qytest::report_line;
using qytest::run_child;
using qytest::trace_lines;

namespace {

// op_type 0 (exp), inner scale 0.5, outer scale 2: struct.pack("<iff", 0, 0.5, 2.0).
const unsigned char kExpRecord[12] = {0, 0, 0, 0, 0, 0, 0, 0x3f, 0, 0, 0, 0x40};
const char kExpRecordHex[] = "000000000000003f00000040";
const float kInput[6] = {-2.0f, -0.5f, 0.0f, 0.25f, 1.0f, 3.0f};

struct Folder {
  std::string dir = qytest::temp_dir();
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

ChildRun traced(const Folder& f, const std::function<void()>& body, bool forward = false) {
  return run_child([&] {
    if (chdir(f.dir.c_str()) != 0) _exit(90);
    setenv("QYLANG_TRACE_FILE", (f.dir + "/trace").c_str(), 1);
    if (forward) setenv("QYLANG_TRACE_FORWARD", "1", 1);
    body();
  });
}

std::vector<std::string> entries_named(const std::vector<std::string>& lines,
                                       const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.compare(0, 10 + prefix.size(), "{\"entry\":\"" + prefix) == 0) out.push_back(l);
  }
  return out;
}

TEST(QylangCustomedOps, BothModeCallsAndLayerRecord) {
  struct Case {
    std::string what;
    int param_size;
    std::string hex;  // the 12 bytes the layer gets
  };
  // Bytes past param_size are zero, whatever the caller's buffer holds.
  std::vector<Case> cases = {{"whole record", 12, kExpRecordHex},
                             {"op type only", 4, "000000000000000000000000"}};
  for (const Case& c : cases) {
    Folder f;
    ChildRun run = traced(f, [&] {
      init(BOTH, "QY7104X", "o");
      Tensor x("x", FLOAT32, 2, 3), y("y", FLOAT32);
      x.set_data(reinterpret_cast<const char*>(kInput));
      unsigned char buffer[16];
      memset(buffer, 0xab, sizeof(buffer));
      memcpy(buffer, kExpRecord, static_cast<size_t>(c.param_size));
      customed_ops({&x}, {&y}, buffer, c.param_size);
      float out[6];
      y.get_data(reinterpret_cast<char*>(out));
      printf("%s ", y.shape_string().c_str());
      for (float v : out) printf("%.9g ", v);
    });
    ASSERT_EQ(run.status, 0) << c.what << run.out;
    const std::vector<std::string> lines = trace_lines(f.dir + "/trace");
    EXPECT_EQ(entries_named(lines, "qycpu_init").size(), 3u) << c.what;
    EXPECT_EQ(entries_named(lines, "qycpu_uninit").size(), 3u) << c.what;
    EXPECT_EQ(entries_named(lines, "qycpu_user_reshape").size(), 2u) << c.what;
    EXPECT_EQ(entries_named(lines, "qycpu_user_process").size(), 1u) << c.what;
    EXPECT_EQ(
        entries_named(lines, "add_user_cpu_layer_v2"),
        std::vector<std::string>{
            R"({"entry":"add_user_cpu_layer_v2","args":[1,["x"],[[2,3]],[0],1,["y"],[[2,3]],[0],")" +
            c.hex + "\",12]}"})
        << c.what;
    if (c.param_size == 12) {
      std::string expect = "2 3 (6) ";
      for (float v : kInput) {
        char buf[32];
        snprintf(buf, sizeof(buf), "%.9g ", static_cast<float>(2.0 * std::exp(0.5 * v)));
        expect += buf;
      }
      // Single-precision exp may differ from the rounded double by an ulp.
      ASSERT_EQ(run.out.substr(0, 8), "2 3 (6) ");
      std::istringstream got(run.out.substr(8)), want(expect.substr(8));
      for (int i = 0; i < 6; ++i) {
        float g = 0, w = 0;
        got >> g;
        want >> w;
        EXPECT_NEAR(g, w, 4e-7f * std::fabs(w)) << i;
      }
    }
  }
}

TEST(QylangCustomedOps, CompileModeNeverProcesses) {
  Folder f;
  ChildRun run = traced(f, [] {
    init(COMPILE_TPU);
    Tensor x("x", FLOAT32, 4), y("y", FLOAT32);
    customed_ops({&x}, {&y}, const_cast<unsigned char*>(kExpRecord), 12);
    printf("%s", y.shape_string().c_str());
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "4 (4)");
  const std::vector<std::string> lines = trace_lines(f.dir + "/trace");
  EXPECT_EQ(entries_named(lines, "qycpu_init").size(), 1u);
  EXPECT_TRUE(entries_named(lines, "qycpu_user_process").empty());
}

TEST(QylangCustomedOps, Refusals) {
  struct Case {
    std::string what;
    std::function<void()> body;
    std::string line;
  };
  static unsigned char buffer[16];
  std::vector<Case> cases = {
      {"no inputs",
       [] {
         Tensor y("y", FLOAT32);
         customed_ops({}, {&y}, buffer, 12);
       },
       "Check (int)this->inputs_.size() >= 1, but (0 vs. 1)\n"},
      {"no outputs",
       [] {
         Tensor x("x", FLOAT32, 2);
         customed_ops({&x}, {}, buffer, 12);
       },
       "Check (int)this->outputs_.size() >= 1, but (0 vs. 1)\n"},
      {"record too long",
       [] {
         Tensor x("x", FLOAT32, 2), y("y", FLOAT32);
         customed_ops({&x}, {&y}, buffer, 13);
       },
       "custom CPU operation: param_size 13 is not in 1..12\n"},
      {"empty record",
       [] {
         Tensor x("x", FLOAT32, 2), y("y", FLOAT32);
         customed_ops({&x}, {&y}, buffer, 0);
       },
       "custom CPU operation: param_size 0 is not in 1..12\n"},
  };
  for (const Case& c : cases) {
    Folder f;
    ChildRun run = traced(f, [&] {
      init(BOTH);
      c.body();
    });
    EXPECT_EQ(run.status, 255) << c.what;
    EXPECT_EQ(report_line(run.out), error_prefix() + c.line) << c.what;
    // Nothing reached the CPU-operator library.
    EXPECT_TRUE(entries_named(trace_lines(f.dir + "/trace"), "qycpu_").empty()) << c.what;
  }
}

// The user operation on the C model: the compiled CPU layer runs the host
// library's exp and matches the host result.
TEST(QylangCustomedOps, CheckedCompileOnTheCModel) {
  Folder f;
  ChildRun run = traced(
      f,
      [] {
        init(BOTH, "QY7104X", "o");
        Tensor x("x", FLOAT32, 1, 1, 2, 3), y("y", FLOAT32);
        x.set_data(reinterpret_cast<const char*>(kInput));
        customed_ops({&x}, {&y}, const_cast<unsigned char*>(kExpRecord), 12);
        add_output("y");
        compile_with_check("net", {&x}, {&y});
        deinit();
      },
      /*forward=*/true);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(std::filesystem::exists(f.dir + "/o/compilation.qymodel"));
}

// The layers as the core compiler holds them: the builders' layers carry the
// graph-language mark, the CPU layer the 12-byte record.
TEST(QylangCustomedOps, CoreGraphHoldsTheMarkedLayersAndTheRecord) {
  Folder f;
  ChildRun run = traced(
      f,
      [] {
        init(COMPILE_TPU, "QY7104X", "o");
        Tensor x("x", FLOAT32, 1, 1, 2, 3), y("y", FLOAT32), z("z", FLOAT32);
        qytest::test_relu(x, y);
        customed_ops({&y}, {&z}, const_cast<unsigned char*>(kExpRecord), 12);
        add_output("z");
        for (const auto& kv : qytest::net_graph_of(p_qycompiler)->get_basic_graph()->get_layers()) {
          const qycompiler::GraphNode* n = kv.second;
          const qycompiler::layer_param& p = n->get_param();
          const char* type = qycompiler::get_layer_type_enum_name(static_cast<int>(p.layer_type));
          printf("%s %d", type ? type : "?", static_cast<int>(p.qylang_flag));
          const qycompiler::cpu_layer_param& cp = p.layer_param_u.cpu_param;
          if (n->is_cpu() && cp.param != nullptr) {
            printf(" %d %s", cp.param_size,
                   qytest::hex_bytes(cp.param, static_cast<size_t>(cp.param_size)).c_str());
          }
          printf("\n");
        }
      },
      /*forward=*/true);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out,
            std::string("QYNET_RELU 1\nQYNET_CPU 1 12 ") + kExpRecordHex + "\nQYNET_OUTPUT 0\n");
}

}  // namespace
