// The shape-layer controls of the dynamic-run interpreter on the C model:
// streams packed by dynamic_shape_cases.py with numpy's values and shapes,
// run whole; the shape values reach global memory through the host-to-device
// copy. Plus the reshape rule on its own and the malformed blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../../tools/tests/oracle_cache.h"
#include "backend_test_util.h"
#include "dynamic_runtime.h"
#include "dynamic_stream_util.h"
#include "kernel_test_util.h"
#include "tpu_kernel.h"

namespace {

const std::string& shape_cases_dir() {
  static std::string why;
  static const std::string dir = qyoracle::run_cached(
      {QY_TEST_PYTHON, std::string(QY_TEST_SOURCE_DIR) + "/tests/dynamic_shape_cases.py",
       "'" + std::string(QY_TEST_SOURCE_DIR) + "/../qycompiler/tests'",
       std::string(QY_BINARY_DIR) + "/test_fixtures", "dynamic_shape_", "numpy",
       "dynamic_shape_cases.py wrote no ok"},
      &why);
  EXPECT_FALSE(dir.empty()) << why;
  return dir;
}

std::vector<uint32_t> words_of(const std::string& path) {
  const std::string b = qyoracle::read_text(path);
  std::vector<uint32_t> v(b.size() / 4);
  if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * 4);
  return v;
}

struct Out {
  int dtype = 0, compare = 1, elem_num = 0;
  std::vector<int> shape;
  uint64_t offset = 0;
};

class ShapeLayersOnCmodel : public OnCmodel {
 protected:
  // Lays out the case's inputs, coefficients and outputs and runs its stream.
  void run(const std::string& name) {
    const std::string& dir = shape_cases_dir();
    ASSERT_FALSE(dir.empty());
    const std::string at = dir + "/" + name;
    const uint64_t g = tpu_global_mem_get_start_addr();
    std::istringstream txt(qyoracle::read_text(at + ".txt"));
    std::vector<fw_fullnet_tensor_info_t> in;
    outs_.clear();
    for (std::string line; std::getline(txt, line);) {
      std::istringstream ls(line);
      std::string kind;
      int k, dtype = 0;
      ls >> kind >> k;
      if (kind == "coef") {
        uint64_t off;
        ls >> off;
        put(g + off, words_of(at + ".coef" + std::to_string(k) + ".bin"));
        continue;
      }
      Out t;
      ls >> dtype;
      if (kind == "out") ls >> t.compare >> t.elem_num;
      t.dtype = dtype;
      for (int d; ls >> d;) t.shape.push_back(d);
      if (kind == "in") {
        const uint64_t addr = g + 0x100000ull * (k + 1);
        put(addr, words_of(at + ".in" + std::to_string(k) + ".bin"));
        in.push_back(dyn_test::net_tensor(addr, dtype, t.shape));
      } else {
        t.offset = 0x800000ull + 0x40000ull * k;
        put(g + t.offset, std::vector<uint32_t>(count(t.shape), 0xDEADBEEFu));
        outs_.push_back(t);
      }
    }
    std::vector<fw_fullnet_tensor_info_t> out_infos;
    for (const Out& t : outs_) out_infos.push_back(dyn_test::net_tensor(g + t.offset, t.dtype, {}));
    const uint64_t limit = UINT64_MAX;
    nodechip_dynamic_fullnet_compile(dyn_test::stream_words(at + ".bin").data(), 0, 1, &limit, &g,
                                     g, static_cast<int>(in.size()), in.data(),
                                     static_cast<int>(out_infos.size()), out_infos.data(), nullptr,
                                     nullptr, nullptr);
    for (size_t k = 0; k < outs_.size(); ++k) {
      SCOPED_TRACE(name + " output " + std::to_string(k));
      const Out& t = outs_[k];
      const fw_fullnet_tensor_info_t& got = out_infos[k];
      EXPECT_EQ(std::vector<int>(got.shape, got.shape + got.dims), t.shape) << "run-time shape";
      EXPECT_EQ(got.dtype, t.dtype);
      EXPECT_EQ(got.elem_num, t.elem_num);
      if (!t.compare) continue;
      const std::vector<uint32_t> want = words_of(at + ".ref" + std::to_string(k) + ".bin");
      ASSERT_EQ(want.size(), count(t.shape));
      std::vector<uint32_t> have(want.size());
      std::memcpy(have.data(), tpu_global_mem_addr(g + t.offset), have.size() * 4);
      EXPECT_EQ(have, want);
    }
  }
  static size_t count(const std::vector<int>& s) {
    size_t n = 1;
    for (int d : s) n *= static_cast<size_t>(d);
    return n;
  }
  static void put(uint64_t addr, const std::vector<uint32_t>& v) {
    std::memcpy(tpu_global_mem_addr(addr), v.data(), v.size() * 4);
  }
  std::vector<Out> outs_;
};

// Reference, constant, the dividing and comparing operations, slice, pack,
// unary, expand-ndims, reorder and assign, each against numpy.
TEST_F(ShapeLayersOnCmodel, ShapeValuesAndShapesMatchNumpy) { run("shape_chain"); }

// Ranges of the input's sizes (rising, falling, empty, float32 sums) and
// casts between int32 and float32: the stream of one compile, at (7, 2),
// run at inputs of lengths 1, a prime and 2^k; the layers after a range read
// the run's length, not the one the records state.
TEST_F(ShapeLayersOnCmodel, RangesAndCastsOfTheRunsSizesMatchNumpy) {
  for (const char* name : {"range_cast_7_2", "range_cast_1_1", "range_cast_16_3"}) run(name);
}

// Reshape codes and the elem_num rule, the device copies of expand and
// squeeze dims, the coefficient alias and the device-to-host copy.
TEST_F(ShapeLayersOnCmodel, ReshapeAndCopiesRecordShapesAndMoveTheBytes) {
  run("reshape_copies");
}

TEST(ReshapeHelper, TargetCodesGiveTheOutputExtents) {
  struct Row {
    std::vector<int> in, targets;
    int override_;
    std::vector<int> out;
  } rows[] = {
      {{6, 5}, {-4, -1, 2, -2}, 0, {3, 2, 5}},
      {{2, 3, 4}, {0, -1}, 0, {2, 12}},
      {{2, 3, 4}, {-1, 4}, 0, {6, 4}},
      {{2, 3, 4}, {-2}, 0, {2, 3, 4}},
      {{2, 3, 4}, {-3, 4}, 0, {6, 4}},
      {{2, 3, 4}, {-4, 1, -1, 0, 4}, 0, {1, 2, 3, 4}},
      {{3, 4}, {5, -1}, 0, {5, 3}},        // the ceiling of 12 / 5
      {{2, 3, 4}, {-1}, 30, {30}},         // a lone -1 takes the element count given
      {{2, 3}, {-7, 6}, 0, {1, 6}},        // other negative codes: extent 1
      {{2, 3}, {2, -2, -2}, 0, {2, 3}},    // -2 past the input adds nothing
  };
  for (const Row& r : rows) {
    int out[8] = {0};
    const int dims = reshape_helper(r.in.data(), static_cast<int>(r.in.size()), r.targets.data(),
                                    static_cast<int>(r.targets.size()), out, r.override_);
    EXPECT_EQ(std::vector<int>(out, out + dims), r.out) << ::testing::PrintToString(r.targets);
  }
  int untouched[8] = {9, 9};
  EXPECT_EQ(reshape_helper(nullptr, 0, nullptr, 0, untouched, 0), 0);
  EXPECT_EQ(untouched[0], 9);
}

TEST(ReshapeHelperDeathTest, CodesPastTheInputFailTheirChecks) {
  const int in[] = {6, 5}, zero3[] = {0, 0, 0}, prod[] = {2, -3}, split[] = {-4, -1};
  const int uneven[] = {-4, -1, 4};
  int out[8];
  EXPECT_EXIT(IN_CHILD(reshape_helper(in, 2, zero3, 3, out, 0)),
              ::testing::ExitedWithCode(kAssertStatus),
              "reshape_helper: [0-9]+: in_pos < input_dim\nASSERT info: shape_val = 0 means using "
              "corresponding bottom shape. in_pos: 2 should less than input_dim: 2");
  EXPECT_EXIT(IN_CHILD(reshape_helper(in, 2, prod, 2, out, 0)),
              ::testing::ExitedWithCode(kAssertStatus), "in_pos\\+1: 2 should less than input_dim: 2");
  EXPECT_EXIT(IN_CHILD(reshape_helper(in, 2, split, 2, out, 0)),
              ::testing::ExitedWithCode(kAssertStatus),
              "shape_pos \\+ 1 < shape_dim\nASSERT info: shape_pos \\+ 1:2 should less than "
              "shape_dim:2");
  EXPECT_EXIT(IN_CHILD(reshape_helper(in, 2, uneven, 3, out, 0)),
              ::testing::ExitedWithCode(kAssertStatus),
              "The remainder of in_val: 6 divided by shape_val1: 4 should be 0");
  // With the switch off nothing is read past the input and nothing divides by 0.
  AssertSwitchOff off;
  const int zero_split[] = {-4, -1, 0};
  EXPECT_EQ(reshape_helper(in, 2, zero3, 3, out, 0), 3);
  EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{6, 5, 1}));
  EXPECT_EQ(reshape_helper(in, 2, zero_split, 3, out, 0), 2);
  EXPECT_EQ(std::vector<int>(out, out + 2), (std::vector<int>{0, 0}));
}

class ShapeLayersOnCmodelDeathTest : public ShapeLayersOnCmodel {};

TEST_F(ShapeLayersOnCmodelDeathTest, MalformedBlocksStopWithOneLine) {
  const struct {
    const char* name;
    const char* line;
  } bad[] = {
      {"bad_const_long", "\\[FW ERR\\] shape constant layer 21: 12 data bytes for a shape of 2 "},
      {"bad_const_len", "\\[FW ERR\\] shape constant layer 21: 16 data bytes for a shape of 4 "
                        "elements in a block of 52 bytes"},
      {"bad_reorder", "\\[FW ERR\\] shape reorder layer 21: order\\[1\\] = 4 on 4 values"},
      {"bad_slice_stride", "\\[FW ERR\\] slice_data: slice axis 0 has stride 0"},
      {"bad_slice_count", "\\[FW ERR\\] shape slice layer 21: 9 slice entries"},
      {"bad_reshape_count", "\\[FW ERR\\] reshape layer 21: 9 target values"},
      {"bad_range_step", "\\[FW ERR\\] shape range layer 21: a step of 0"},
      {"bad_range_sign", "\\[FW ERR\\] shape range layer 21: a step of 1 leads from 2 away "
                         "from the limit -1"},
      {"bad_cast_type", "\\[FW ERR\\] shape cast layer 21: data type 6 to 2"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    AssertSwitchOff off;  // these hold whatever the switch says
    EXPECT_EXIT(IN_CHILD(run(b.name)), ::testing::ExitedWithCode(kAssertStatus), b.line);
  }
}

}  // namespace
