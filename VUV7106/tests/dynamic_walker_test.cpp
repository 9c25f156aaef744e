// The walker of dynamic-run IR: the software pipeline's run order against a
// Python reading of the loop (dynamic_streams.py), the version nibble of
// the param-start word, and the refusals of malformed framing.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "dynamic_runtime.h"
#include "dynamic_stream_util.h"

namespace {

using dyn_test::net_tensor;
using dyn_test::stream;

// Feeds packed instruction streams to the dynamic-run walker and checks what it visits, what
// shapes it records and how it refuses bad input. In the pipeline test a registered observer
// appends one text line per visit to g_seen, and the whole text must equal the stream's events
// file. The acceptance tests read the output tensor records that the run fills in. The refusal
// tests run in a child process, because a refused stream ends the process, and match its exit
// status and printed text.
std::ostringstream g_seen;

// Written fields and their order must match the events file exactly, since the texts are compared
// as whole strings. The kind indexes kKinds unchecked, so it must be 0, 1 or 2.
void observe(int kind, uint32_t, int iteration, int stage, int first_slice) {
  static const char* kKinds[] = {"global", "layer", "move"};
  g_seen << iteration << " " << kKinds[kind] << " " << stage << " " << first_slice << "\n";
}

// The iteration count is stated by hand as a check independent of the events file. With 3 stages
// and 3 slices it is 3 + 3 - 1 = 5; with one stage and slices of 2, 2 and 1 it is 3.
struct PipeCase {
  const char* name;
  int batch;
  int iterations;
};

TEST(DynamicWalker, PipelineRunsEachStageOnItsSlice) {
  const PipeCase cases[] = {
      {"pipe_s3_n3", 3, 5},  // S=3, N=3, nslice 1
      {"pipe_s3_n2", 2, 4},  // S=3, two slices
      {"pipe_s1_n5", 5, 3},  // S=1, nslice 2: no header words, slices of 2, 2, 1
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> ir = stream(c.name);
    std::vector<fw_fullnet_tensor_info_t> in = {net_tensor(0x100, 0, {c.batch, 2, 4, 4})};
    std::vector<fw_fullnet_tensor_info_t> out = {net_tensor(0x200, 0, {})};
    // The text is shared between cases, so without this reset the second case would still hold the
    // first one's lines.
    g_seen.str("");
    dynamic_set_walk_observer(observe);
    dyn_test::run_stream(ir, in, &out);
    // The observer is a process-wide hook; clearing it keeps later runs from adding to g_seen.
    dynamic_set_walk_observer(nullptr);
    const std::string want = dyn_test::events(c.name);
    EXPECT_EQ(g_seen.str(), want) << c.name;
    // Starting at -1 makes an empty events file count as 0 iterations, so it fails below even if
    // the walker reported nothing either.
    int last = -1;
    std::istringstream lines(want);
    for (int it; lines >> it;) {
      last = it;
      std::string rest;
      // Drops the rest of the line, so the next extraction starts at the following line's
      // iteration number.
      std::getline(lines, rest);
    }
    EXPECT_EQ(last + 1, c.iterations) << c.name;
  }
}

// Calls the two steps itself instead of using run_stream, because the parsed version has to be
// read from the context afterwards.
TEST(DynamicWalker, ParamStartWithVersionOneIsAccepted) {
  std::vector<uint32_t> ir = stream("param_start_v1");
  std::vector<fw_fullnet_tensor_info_t> in = {net_tensor(0x100, 0, {0, 4})};
  std::vector<fw_fullnet_tensor_info_t> out = {net_tensor(0x200, 0, {})};
  const uint64_t limit = UINT64_MAX, offset = 0;
  dynamic_context_t ctx;
  dynamic_init(&ctx, ir.data(), 0, 1, &limit, &offset, 0);
  dynamic_fullnet_compile(&ctx, 1, in.data(), 1, out.data());
  EXPECT_EQ(ctx.ir_version, 1u);
  EXPECT_EQ(out[0].dims, 2) << "the empty ReLU still records its output shape";
  EXPECT_EQ(out[0].shape[0], 0);
  EXPECT_EQ(out[0].shape[1], 4);
}

// A control that reads less than its record holds shifts no later record:
// the ReLU after the concat still runs and records the output's shape.
TEST(DynamicWalker, NextGlobalRecordStartsAtTheRecordsEnd) {
  std::vector<uint32_t> ir = stream("concat_block_tail");
  std::vector<fw_fullnet_tensor_info_t> in = {net_tensor(0x100, 0, {0, 4})};
  std::vector<fw_fullnet_tensor_info_t> out = {net_tensor(0x200, 0, {})};
  dyn_test::run_stream(ir, in, &out);
  EXPECT_EQ(out[0].dims, 2);
  EXPECT_EQ(out[0].shape[0], 0);
  EXPECT_EQ(out[0].shape[1], 4);
}

struct Refusal {
  const char* stream;
  const char* message;  // regex of what is printed
};

// Each pattern is a regular expression searched in the child's error output. Source line numbers
// are matched as [0-9]+, so moving a check within its file does not break the test.
TEST(DynamicWalker, MalformedFramingEndsWithItsLine) {
  const Refusal cases[] = {
      {"bad_param_start",
       "\\[FW ERR\\] Invalid param start, please check unpacking before this point.\n"
       "ASSERT firmware_core/src/main_control/nodechip_dynamic_fullnet_compile: unpack_version: "
       "[0-9]+: 0"},
      {"type_above_127", "fw_call_global_layer: [0-9]+: 0"},
      {"no_global_control", "\\[FW ERR\\] global layer_func for layer_type=2 should not be NULL!\n"
                            "ASSERT .*: fw_call_global_layer: [0-9]+: 0"},
      {"move_type_2", "dynamic_tensor_gdma_control: dynamic_load_neuron_ctrl: [0-9]+: 0"},
      {"move_type_6", "\\[FW ERR\\] Unknown gdma operation in dynamic compiler, 6.\n"
                      "ASSERT .*: fw_tensor_gdma_call: [0-9]+: 0"},
      {"global_list_31", "\\[FW ERR\\] global layer_type=6 has 31 inputs, at most 30"},
      {"local_list_21", "\\[FW ERR\\] local layer_type=6 has 21 inputs, at most 20"},
      {"nslice_0", "\\[FW ERR\\] group 0 has nslice 0"},
      {"hsplit_no_inputs", "\\[FW ERR\\] h-split group 0 has no inputs"},
      {"hsplit_tall_kernel", "\\[FW ERR\\] h-split group 0: kernel height 50 above the padded"},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> ir = stream(c.stream);
    std::vector<fw_fullnet_tensor_info_t> in = {net_tensor(0x100, 0, {3, 4})};
    std::vector<fw_fullnet_tensor_info_t> out = {net_tensor(0x200, 0, {})};
    EXPECT_EXIT(IN_CHILD(dyn_test::run_stream(ir, in, &out)),
                testing::ExitedWithCode(kAssertStatus), c.message)
        << c.stream;
  }
}

// Repeats four of the refusals with the assert switch off; matching just the error prefix is
// enough here, as the full messages are covered above.
TEST(DynamicWalker, AlwaysOnBoundsHoldWithTheSwitchOff) {
  AssertSwitchOff off;
  for (const char* name : {"global_list_31", "nslice_0", "hsplit_no_inputs", "hsplit_tall_kernel"}) {
    std::vector<uint32_t> ir = stream(name);
    std::vector<fw_fullnet_tensor_info_t> in = {net_tensor(0x100, 0, {3, 4})};
    std::vector<fw_fullnet_tensor_info_t> out = {net_tensor(0x200, 0, {})};
    EXPECT_EXIT(IN_CHILD(dyn_test::run_stream(ir, in, &out)),
                testing::ExitedWithCode(kAssertStatus), "\\[FW ERR\\] ")
        << name;
  }
}

}  // namespace
