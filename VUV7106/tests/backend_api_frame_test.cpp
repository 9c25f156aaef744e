// The frame of the backend's entry points, through a test entry built on it:
// size check, zero-filled copy, take-over and hand-back of the caller's
// command-id node, and the conversions of the compiler's type and rounding
// codes into the kernels' codes.
#include "backend_api_frame.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

struct frame_test_record {
  int32_t a, b, c, d;
};

// What the kernel of the test entry saw.
struct kernel_view {
  int calls = 0;
  frame_test_record record{};
  cmd_id_node current{};   // the kernel interface's current node
  cmd_id_node parallel{};  // its parallel BDC node
};
kernel_view g_seen;

// The kernel behind the test entry: records what it sees, then advances
// the ids of the node it numbers under, as an emitter would.
enum kernel_action { NUMBER_COMMANDS, THROW };
kernel_action g_action = NUMBER_COMMANDS;

void frame_test_kernel(frame_test_record& p) {
  ++g_seen.calls;
  g_seen.record = p;
  tpu_get_id_node(&g_seen.current);
  tpu_get_parallel_id_node(&g_seen.parallel, nullptr);
  if (g_action == THROW) throw std::runtime_error("boom");
  cmd_id_node n;
  tpu_get_id_node(&n);
  n.bd_cmd_id += 3;
  n.gdma_cmd_id += 1;
  tpu_set_id_node(&n);
  tpu_get_parallel_id_node(&n, nullptr);
  n.bd_cmd_id += 5;
  n.cmd_id_cycle += 100;
  tpu_set_parallel_id_node(&n, nullptr);
}

// Node operations that log every call, then do the kernel interface's work.
std::string g_ops_log;
bool g_ops_echo = false;  // death tests read the log on the child's stderr
void log_op(const char* name) {
  g_ops_log += name;
  g_ops_log += ' ';
  if (g_ops_echo) std::fprintf(stderr, "id_node_op %s\n", name);
}
const id_node_ops kRecordingOps = {
    [](const cmd_id_node* n) { log_op("set"), tpu_set_id_node(n); },
    [](cmd_id_node* n) { log_op("get"), tpu_get_id_node(n); },
    [](const cmd_id_node* b, const cmd_id_node* g) {
      log_op(g == nullptr ? "set_parallel_bdc" : "set_parallel_both");
      tpu_set_parallel_id_node(b, g);
    },
    [](cmd_id_node* b, cmd_id_node* g) {
      log_op(g == nullptr ? "get_parallel_bdc" : "get_parallel_both");
      tpu_get_parallel_id_node(b, g);
    },
    [] { log_op("disable_check"), tpu_disable_check_id_node(); },
    [] { log_op("enable_check"), tpu_enable_check_id_node(); },
};

extern "C" int backend_api_frame_test_global(const void* param, int param_size,
                                             const local_tensor_spec*, const local_tensor_spec*,
                                             cmd_id_node* node) {
  return BACKEND_API_FRAME(frame_test_record, param, param_size, node, frame_test_kernel);
}

// The same entry with recording node operations.
int recorded_entry(const void* param, int param_size, cmd_id_node* node) {
  return backend_api_run<frame_test_record>(BACKEND_API_SITE(frame_test_record), param, param_size,
                                            node, frame_test_kernel, kRecordingOps);
}

class BackendApiFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = kernel_view();
    g_action = NUMBER_COMMANDS;
    g_ops_log.clear();
    cmd_id_node zero{};
    tpu_set_id_node(&zero);
    // The parallel pair only ever holds nodes of a parallel section.
    cmd_id_node parallel_zero{};
    parallel_zero.in_parallel_state = 1;
    tpu_set_parallel_id_node(&parallel_zero, &parallel_zero);
  }
  // The caller's bytes: 0x11.. in every byte, 20 of them (one field more).
  std::vector<uint8_t> caller = std::vector<uint8_t>(20, 0x11);
};

constexpr int32_t kFill = 0x11111111;

TEST_F(BackendApiFrame, OversizedOrNegativeSizeFailsWithTheRecordNamed) {
  for (int size : {17, 20, -1, INT_MIN}) {
    EXPECT_EXIT(
        IN_CHILD(backend_api_frame_test_global(caller.data(), size, nullptr, nullptr, nullptr)),
        testing::ExitedWithCode(233),
        "^tests/backend_api_frame_test:[0-9]+: backend_api_frame_test_global: Assertion "
        "\"\\(size_t\\)param_size <= sizeof\\(frame_test_record\\)\" failed.\n"
        "Obtained [0-9]+ stack frames.\n")
        << size;
  }
  EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(BackendApiFrame, KernelGetsAZeroFilledCopyNeverMoreThanTheRecord) {
  struct Case {
    int size;
    bool switch_on;
    frame_test_record expect;
  };
  const Case cases[] = {
      {16, true, {kFill, kFill, kFill, kFill}},
      {12, true, {kFill, kFill, kFill, 0}},  // 4 bytes short: last field 0
      {5, true, {kFill, 0x11, 0, 0}},
      {0, true, {0, 0, 0, 0}},
      {17, false, {kFill, kFill, kFill, kFill}},  // switch off: the first 16 bytes only
      {-4, false, {0, 0, 0, 0}},                  // switch off: nothing copied
  };
  for (const Case& c : cases) {
    g_seen = kernel_view();
    {
      AssertSwitchOff off;
      if (c.switch_on) allow_atomic_cmodel_assert();
      EXPECT_EQ(backend_api_frame_test_global(caller.data(), c.size, nullptr, nullptr, nullptr), 0);
    }
    EXPECT_EQ(g_seen.calls, 1) << c.size;
    EXPECT_EQ(g_seen.record.a, c.expect.a) << c.size;
    EXPECT_EQ(g_seen.record.b, c.expect.b) << c.size;
    EXPECT_EQ(g_seen.record.c, c.expect.c) << c.size;
    EXPECT_EQ(g_seen.record.d, c.expect.d) << c.size;
  }
  EXPECT_EQ(caller, std::vector<uint8_t>(20, 0x11));  // the caller's record is never written
}

TEST_F(BackendApiFrame, NodeIsTakenOverAndHandedBack) {
  cmd_id_node node{};
  node.bd_cmd_id = 7;
  node.gdma_cmd_id = 2;
  node.cmd_id_cycle = 1000;
  EXPECT_EQ(backend_api_frame_test_global(caller.data(), 16, nullptr, nullptr, &node), 0);
  EXPECT_EQ(g_seen.current.bd_cmd_id, 7u);  // installed as the current node
  EXPECT_EQ(g_seen.current.cmd_id_cycle, 1000u);
  EXPECT_EQ(node.bd_cmd_id, 10u);  // the kernel's ids come back
  EXPECT_EQ(node.gdma_cmd_id, 3u);
}

TEST_F(BackendApiFrame, ParallelNodeComesBackWithTheParallelBdcIds) {
  cmd_id_node gdma_sentinel{};
  gdma_sentinel.gdma_cmd_id = 77;
  gdma_sentinel.in_parallel_state = 1;
  tpu_set_parallel_id_node(nullptr, &gdma_sentinel);
  cmd_id_node node{};
  node.in_parallel_state = 1;
  node.bd_cmd_id = 20;
  node.gdma_cmd_id = 4;
  node.cmd_id_cycle = 50;
  backend_api_frame_test_global(caller.data(), 16, nullptr, nullptr, &node);
  EXPECT_EQ(g_seen.parallel.bd_cmd_id, 20u);  // installed as the BDC node of the pair
  EXPECT_EQ(g_seen.current.bd_cmd_id, 0u);    // the current node is not touched
  EXPECT_EQ(node.bd_cmd_id, 25u);
  EXPECT_EQ(node.gdma_cmd_id, 4u);
  EXPECT_EQ(node.cmd_id_cycle, 150u);
  EXPECT_EQ(node.in_parallel_state, 1);
  cmd_id_node gdma_after{};
  tpu_get_parallel_id_node(nullptr, &gdma_after);
  EXPECT_EQ(gdma_after.gdma_cmd_id, 77u);  // the GDMA node is neither set nor read
}

TEST_F(BackendApiFrame, NodeOperationsPerNodeKind) {
  cmd_id_node plain{};
  cmd_id_node parallel{};
  parallel.in_parallel_state = 1;
  struct Case {
    const char* what;
    cmd_id_node* node;
    const char* log;
  };
  const Case cases[] = {
      // A null node: nothing installed, nothing copied back, the check unchanged.
      {"null", nullptr, ""},
      {"plain", &plain, "set disable_check get enable_check "},
      {"parallel", &parallel, "set_parallel_bdc disable_check get_parallel_bdc enable_check "},
  };
  for (const Case& c : cases) {
    g_ops_log.clear();
    g_seen = kernel_view();
    EXPECT_EQ(recorded_entry(caller.data(), 16, c.node), 0) << c.what;
    EXPECT_EQ(g_ops_log, c.log) << c.what;
    EXPECT_EQ(g_seen.calls, 1) << c.what;
  }
  // A failed size check ends before any node operation.
  EXPECT_EXIT(IN_CHILD(recorded_entry(caller.data(), 17, &plain)), testing::ExitedWithCode(233),
              "^tests/backend_api_frame_test:[0-9]+: recorded_entry: Assertion");
}

TEST_F(BackendApiFrame, KernelExceptionIsHandedBackThenEndsTheProcess) {
  g_action = THROW;
  cmd_id_node node{};
  EXPECT_EXIT(IN_CHILD(g_ops_echo = true; recorded_entry(caller.data(), 16, &node)),
              testing::ExitedWithCode(233),
              "id_node_op set\nid_node_op disable_check\nid_node_op get\n"
              "id_node_op enable_check\n"
              "tests/backend_api_frame_test:[0-9]+: recorded_entry: Assertion \"kernel threw: "
              "boom\" failed.\n");
  // Also with the switch off: an exception is never reported as success.
  EXPECT_EXIT(IN_CHILD(forbid_atomic_cmodel_assert(); recorded_entry(caller.data(), 16, nullptr)),
              testing::ExitedWithCode(233), "Assertion \"kernel threw: boom\" failed.");
}

// ---- conversions of the compiler's codes

TEST(TpuConvert, DataTypesMapToKernelCodes) {
  // DTYPE_FP32 .. DTYPE_BFP16 of the compiler.
  const data_type_t expect[] = {DT_FP32,   DT_FP16,  DT_INT8,   DT_UINT8, DT_INT16,
                                DT_UINT16, DT_INT32, DT_UINT32, DT_BFP16};
  const int codes[] = {5, 3, 1, 0, 7, 6, 9, 8, 11};
  for (int t = 0; t < 9; ++t) {
    EXPECT_EQ(tpu_type_convert(t), expect[t]) << t;
    EXPECT_EQ(static_cast<int>(tpu_type_convert(t)), codes[t]) << t;
  }
}

TEST(TpuConvert, RoundModesMapToKernelCodes) {
  struct Case {
    int mode;
    int code;
  };
  // away from zero, half up, half down, to even, towards zero, up, down
  const Case cases[] = {{0, 1}, {1, 5}, {2, 6}, {3, 0}, {6, 2}, {8, 4}, {9, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(tpu_round_mode_convert(c.mode)), c.code) << c.mode;
  }
}

TEST(TpuConvert, UnsupportedCodesFailOrFallBack) {
  for (int t : {9, 10, -1, INT_MAX}) {
    EXPECT_EXIT(IN_CHILD(tpu_type_convert(t)), testing::ExitedWithCode(233),
                "^firmware_core/include/tpu_utils:20: tpu_type_convert: Assertion \"0\" "
                "failed.\nObtained [0-9]+ stack frames.\n")
        << t;
  }
  for (int m : {4, 5, 7, 10, -1, INT_MIN}) {
    EXPECT_EXIT(IN_CHILD(tpu_round_mode_convert(m)), testing::ExitedWithCode(233),
                "^firmware_core/include/tpu_utils:54: tpu_round_mode_convert: Assertion \"0\" "
                "failed.\nObtained [0-9]+ stack frames.\n")
        << m;
  }
  AssertSwitchOff off;
  for (int t : {9, -1, 12}) EXPECT_EQ(tpu_type_convert(t), DT_FP32) << t;
  for (int m : {4, 5, 7, 10, -1}) EXPECT_EQ(tpu_round_mode_convert(m), RM_HALF_TO_EVEN) << m;
}

}  // namespace
