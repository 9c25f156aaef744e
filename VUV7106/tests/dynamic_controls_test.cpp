// Layer groups and single global layers of dynamic-run IR run by the
// interpreter on the C model with the real kernels, against PyTorch
// (dynamic_cmodel_cases.py packs the streams and computes the results),
// and the output rules of the global controls on their own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../../tools/tests/oracle_cache.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "data_move_records.h"
#include "dynamic_data_move_rules.h"
#include "dynamic_runtime.h"
#include "gather_mask_records.h"
#include "host_func.h"
#include "rearrange_records.h"
#include "dynamic_stream_util.h"
#include "kernel_test_util.h"
#include "tpu_kernel.h"

extern "C" {
// Declared by hand with C linkage, so the linker matches these controls by name alone. A parameter
// list that drifts from the definition would still link and then misread its arguments, so keep
// both in step.
void dynamic_glb_pad_layer_ctrl(dynamic_context_t*, layer_tensor_info_t*);
void dynamic_glb_slice_ctrl(dynamic_context_t*, layer_tensor_info_t*);
void dynamic_glb_constant_fill_layer_ctrl(dynamic_context_t*, layer_tensor_info_t*);
void dynamic_glb_concat_ctrl(dynamic_context_t*, layer_tensor_info_t*);
void dynamic_glb_multi_masked_select_ctrl(dynamic_context_t*, layer_tensor_info_t*);
void dynamic_glb_where_squeeze_gather_ctrl(dynamic_context_t*, layer_tensor_info_t*);
void dynamic_glb_strideslice_ctrl(dynamic_context_t*, layer_tensor_info_t*);
void dynamic_glb_transpose_layer_ctrl(dynamic_context_t*, layer_tensor_info_t*);
void dynamic_glb_index_put_ctrl(dynamic_context_t*, layer_tensor_info_t*);
}

namespace {

using dyn_test::net_tensor;
using dyn_test::stream;

const std::string& cases_dir() { return dyn_test::cmodel_cases_dir(); }

// Reads a raw file of FP32 words. A tail shorter than four bytes is dropped, and an empty file
// gives an empty vector without touching its data pointer. For references, run_case compares the
// size with the expected shape, so a short file does not go unnoticed.
std::vector<float> read_f32(const std::string& path) {
  const std::string b = qyoracle::read_text(path);
  std::vector<float> v(b.size() / 4);
  if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * 4);
  return v;
}

// One output a case expects. The shape is the one the oracle computed and is not handed to the
// interpreter. The offset counts from the start of global memory, so the start address has to be
// added before use.
struct Tensor {
  int dtype = 0;
  std::vector<int> shape;
  uint64_t offset = 0;
};

// Runs case `name` on the C model: net inputs, coefficients and outputs
// laid out in global memory, IR addresses offset by the memory's start.
class DynamicOnCmodel : public OnCmodel {
 protected:
  // Reads the case's text file line by line: "coef k offset", "in k extents" or "out k dtype
  // extents". Addresses follow the k on the line, while infos and reference files follow line
  // order, so the lines of a kind must be numbered 0, 1, 2 in sequence. Two cases may run in one
  // test, because the output lists are rebuilt on entry.
  void run_case(const std::string& name) {
    const std::string dir = cases_dir();
    ASSERT_FALSE(dir.empty());
    const uint64_t g = tpu_global_mem_get_start_addr();
    std::istringstream txt(qyoracle::read_text(dir + "/" + name + ".txt"));
    std::vector<fw_fullnet_tensor_info_t> in;
    outs_.clear();
    for (std::string line; std::getline(txt, line);) {
      std::istringstream ls(line);
      std::string kind;
      int k;
      ls >> kind >> k;
      if (kind == "coef") {
        uint64_t off;
        // Coefficients go where the case file says, since the packed stream already refers to that
        // offset. Inputs and outputs use the fixed slots below instead.
        ls >> off;
        put(g + off, read_f32(dir + "/" + name + ".coef" + std::to_string(k) + ".f32"));
        continue;
      }
      Tensor t;
      if (kind == "out") ls >> t.dtype;
      // Stops when the line runs out of integers. A line without extents leaves the shape empty,
      // which is a scalar of one element.
      for (int d; ls >> d;) t.shape.push_back(d);
      if (kind == "in") {
        // Input slots are 1 MiB apart starting at 1 MiB, and output slots start at 8 MiB. Inputs 0
        // to 6 therefore stay below the outputs, while an input 7 would land at 0x800000, on
        // output 0. One slot holds 262144 four-byte elements.
        const uint64_t at = g + 0x100000ull * (k + 1);
        put(at, read_f32(dir + "/" + name + ".in" + std::to_string(k) + ".f32"));
        in.push_back(net_tensor(at, 0, t.shape));
      } else {
        t.offset = 0x800000ull + 0x100000ull * k;
        // Clears the output's slot so that results left by an earlier case in the same test cannot
        // be taken for this one's. Zero bits serve FP32 and INT32 outputs alike.
        std::vector<float> zero(count(t.shape), 0.f);
        put(g + t.offset, zero);
        outs_.push_back(t);
      }
    }
    out_infos_.clear();
    // The infos carry an address and a type but no extents. The shape compared after the run must
    // therefore have been written by the interpreter.
    for (const Tensor& t : outs_) out_infos_.push_back(net_tensor(g + t.offset, t.dtype, {}));
    const uint64_t limit = UINT64_MAX;
    // The vector returned by stream_words is a temporary that lives until this whole call has
    // finished, so its data pointer stays valid for the run. Keeping that pointer for a later
    // statement would leave it dangling.
    nodechip_dynamic_fullnet_compile(dyn_test::stream_words(dir + "/" + name + ".bin").data(), 0,
                                     1, &limit, &g, g, static_cast<int>(in.size()), in.data(),
                                     static_cast<int>(out_infos_.size()), out_infos_.data(),
                                     nullptr, nullptr, nullptr);
    for (size_t k = 0; k < outs_.size(); ++k) {
      SCOPED_TRACE(name + " output " + std::to_string(k));
      const Tensor& t = outs_[k];
      const fw_fullnet_tensor_info_t& got = out_infos_[k];
      EXPECT_EQ(std::vector<int>(got.shape, got.shape + got.dims), t.shape) << "run-time shape";
      const std::vector<float> want =
          read_f32(dir + "/" + name + ".ref" + std::to_string(k) + ".f32");
      // The loop below indexes the output by the reference's length, so a mismatch must stop here.
      // The assertion returns from run_case alone, and a caller that loops over cases goes on with
      // the next one.
      ASSERT_EQ(want.size(), count(t.shape));
      EXPECT_EQ(got.dtype, t.dtype);
      const void* raw = tpu_global_mem_addr(g + t.offset);
      int bad = 0;
      for (size_t i = 0; i < want.size(); ++i) {
        // Type 6 is INT32 and is converted for the comparison, because references are stored as
        // FP32 for both types. Integers beyond 2^24 would lose precision on the way.
        const float v = t.dtype == 6 ? static_cast<float>(static_cast<const int32_t*>(raw)[i])
                                     : static_cast<const float*>(raw)[i];
        // The test is written as "not within 1e-4" so that a NaN on either side counts as a
        // mismatch. Equal infinities would count too, since their difference is NaN, so references
        // need finite values. The counter moves on mismatches alone: the first five are printed
        // and the rest show up in the total.
        if (!(std::fabs(v - want[i]) <= 1e-4f) && bad++ < 5)
          ADD_FAILURE() << "element " << i << ": " << v << ", torch " << want[i];
      }
      EXPECT_EQ(bad, 0);
    }
  }
  // An empty shape gives 1, the scalar, and a zero extent gives 0, so the same function sizes
  // scalars and empty tensors.
  static size_t count(const std::vector<int>& s) {
    size_t n = 1;
    for (int d : s) n *= static_cast<size_t>(d);
    return n;
  }
  static void put(uint64_t addr, const std::vector<float>& v) {
    std::memcpy(tpu_global_mem_addr(addr), v.data(), v.size() * 4);
  }
  // Expected outputs and the infos filled by the run share their index: entry k of one describes
  // entry k of the other.
  std::vector<Tensor> outs_;
  std::vector<fw_fullnet_tensor_info_t> out_infos_;
};

TEST_F(DynamicOnCmodel, ConvReluGroupWithHeightAndBatchSlicesMatchesTorch) {
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  run_case("conv_relu_group");
}

// Both cases use the same input and output slots, one after the other. run_case clears the outputs
// and loads the inputs again in between.
TEST_F(DynamicOnCmodel, StoreAndMoveIntoConcatOutputLandAtTheirChannel) {
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  run_case("store_concat");
  run_case("move_concat");
}

// Inputs loaded into their places in a concat's output: the concat finds
// each by its own id and the stored output is numpy's concatenation.
TEST_F(DynamicOnCmodel, InputsLoadedIntoConcatOutputAreFoundByTheConcat) {
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  run_case("load_into_concat");
}

// The firmware API message of a dynamic run: the stream in global memory,
// one input of shape (0, 4) through a global ReLU, the output shapes
// written back; a message without regions is refused.
TEST_F(DynamicOnCmodel, ApiMessageRunsTheStreamAndWritesTheShapesBack) {
  const uint64_t g = tpu_global_mem_get_start_addr();
  const std::vector<uint32_t> ir = stream("param_start_v1");
  // The four areas lie 1 MiB apart: input, stream, output, then the shape record. The test reads
  // back the shape record and leaves the output's data unchecked.
  const uint64_t ir_at = g + 0x200000, in_at = g + 0x100000, out_at = g + 0x300000,
                 shape_at = g + 0x400000;
  std::memcpy(tpu_global_mem_addr(ir_at), ir.data(), ir.size() * 4);
  // Fills the record with a recognisable pattern, so that an entry the run leaves alone can be
  // told from one it sets to 0.
  std::memset(tpu_global_mem_addr(shape_at), 0x5A, 80);
  // Builds the message word by word in the order wq_api_dynamic_fullnet reads it. The region count
  // is followed by that many limits and then that many offsets, two words each. One region gives
  // 25 words; none gives 21, with both lists missing.
  auto message = [&](uint32_t regions, uint32_t rows = 0) {
    std::vector<uint32_t> w;
    // 64-bit values take two words, low half first.
    auto u64 = [&](uint64_t v) {
      w.push_back(static_cast<uint32_t>(v));
      w.push_back(static_cast<uint32_t>(v >> 32));
    };
    u64(ir_at);
    w.push_back(0);
    w.push_back(1);  // one input
    u64(in_at);
    // The low half of the word holds the number of dims and the high half the type. The extents
    // that follow must match that count, here two words, or the later fields shift.
    w.push_back(2u | (0u << 16));  // dims 2, FP32
    w.push_back(rows);
    w.push_back(4);
    w.push_back(4 * rows);  // elem_num
    w.push_back(1);  // one output
    u64(out_at);
    w.push_back(1);  // shape_back
    u64(shape_at);
    u64(0);  // ctx_limit
    w.push_back(regions);
    for (uint32_t i = 0; i < regions; ++i) u64(UINT64_MAX);
    for (uint32_t i = 0; i < regions; ++i) u64(0);
    u64(0);  // ctx_base
    return w;
  };
  const std::vector<uint32_t> ok = message(1);
  EXPECT_EQ(wq_api_dynamic_fullnet(ok.data()), 0);
  // Word 0 of the record is the number of dims, the extents start at word 1, and word 9 is the
  // element count. For three rows that reads 2, 3, 4 and, in word 9, 3 x 4 = 12.
  int32_t rec[10];
  std::memcpy(rec, tpu_global_mem_addr(shape_at), sizeof(rec));
  EXPECT_EQ(rec[0], 2) << "dims";
  EXPECT_EQ(rec[1], 0);
  EXPECT_EQ(rec[2], 4);
  EXPECT_EQ(rec[3], 0x5A5A5A5A) << "entries past dims are not written";
  // Three rows: the output's element count comes back with its shape.
  EXPECT_EQ(wq_api_dynamic_fullnet(message(1, 3).data()), 0);
  std::memcpy(rec, tpu_global_mem_addr(shape_at), sizeof(rec));
  EXPECT_EQ((std::vector<int32_t>{rec[0], rec[1], rec[2], rec[9]}), (std::vector<int32_t>{2, 3, 4, 12}));
  // The refusal ends the process, so EXPECT_EXIT runs the call in a child and matches its exit
  // code and message. The test process itself survives.
  const std::vector<uint32_t> none = message(0);
  EXPECT_EXIT(IN_CHILD(wq_api_dynamic_fullnet(none.data())), testing::ExitedWithCode(kAssertStatus),
              "ASSERT_FS firmware_core/src/main_control/nodechip_dynamic_fullnet_compile: "
              "wq_api_dynamic_fullnet: [0-9]+: apd_ctx_num > 0");
}

// The name is the stem of the case's files, handed to run_case. The other text only labels a
// failure.
struct GlobalCase {
  const char* name;
  const char* what;
};

// The cases share one C model and its memory. A fatal check inside run_case ends that case alone,
// so one broken layer does not hide the results of those after it.
TEST_F(DynamicOnCmodel, SingleGlobalLayersMatchTorchAndRecordTheirShapes) {
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  const GlobalCase cases[] = {
      {"glb_conv_dilated", "dilation 2 on 30 x 40"},
      {"glb_pool_ceil0", "max pooling, floor"},
      {"glb_pool_ceil1", "max pooling, ceil"},
      {"glb_pool_ceil2", "max pooling, ceil unless the window starts in the padding"},
      {"glb_fc", "fully connected"},
      {"glb_batch_matmul", "batch matmul"},
      {"glb_eltwise", "weighted sum"},
      {"glb_bcbinary", "broadcast add"},
      {"glb_cast", "FP32 to INT32"},
      {"glb_reduce_full_all", "sum of every axis to a scalar"},
      {"glb_reduce_full_hw", "sum of two axes, kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run_case(c.name);
  }
}

// Negative numbers are accepted, which axes need, and an empty string gives an empty list. An item
// that is not a number makes std::stoi throw, which fails the test.
std::vector<int> ints(const std::string& csv) {
  std::vector<int> v;
  std::istringstream in(csv);
  for (std::string item; std::getline(in, item, ',');) v.push_back(std::stoi(item));
  return v;
}

// Zeroing the record first leaves the address 0, the host pointer null and the unused extents 0.
// Type 0 is FP32. With an empty shape it makes the blank output that the shape rules fill in, and
// the shape must fit the record's fixed array.
local_tensor_spec spec_of(const std::vector<int>& shape, int dtype = 0) {
  local_tensor_spec s;
  std::memset(&s, 0, sizeof(s));
  s.dtype = dtype;
  s.dims = static_cast<int>(shape.size());
  for (size_t i = 0; i < shape.size(); ++i) s.shape[i] = shape[i];
  return s;
}

std::vector<int> dims_of(const local_tensor_spec& s) {
  return std::vector<int>(s.shape, s.shape + s.dims);
}

// Calls fn(rule, arguments, expected dims) for every "<rule> <arguments> :
// <expected dims...>" line of an oracle file; returns the number of lines.
int for_each_rule_line(
    const std::string& file,
    const std::function<void(const std::string&, std::istringstream&, const std::vector<int>&)>&
        fn) {
  std::istringstream lines(qyoracle::read_text(cases_dir() + "/" + file));
  int n = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    SCOPED_TRACE(line);
    // The separator is a space and a colon, so the expected extents begin two characters further
    // on. In "conv 8 1 1 3 1 1 : 8" the arguments end before the space and the expected list is
    // {8}. Nothing after the colon means a scalar.
    const size_t colon = line.find(" :");
    std::istringstream args(line.substr(0, colon)), want_in(line.substr(colon + 2));
    std::vector<int> want;
    for (int d; want_in >> d;) want.push_back(d);
    std::string rule;
    args >> rule;
    fn(rule, args, want);
    // Callers compare this count with a minimum. Without that, an empty or truncated oracle file
    // would pass with nothing checked.
    ++n;
  }
  return n;
}

// Every rule line of the oracle: convolution and ceil-mode-2 pooling
// extents, batch matmul, top-k and full reduction shapes by PyTorch.
TEST(DynamicShapeRules, MatchPyTorch) {
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  const int checked = for_each_rule_line("rules.txt", [](const std::string& rule,
                                                          std::istringstream& args,
                                                          const std::vector<int>& want) {
    // Stays empty for a rule name that no branch knows, which then fails against a non-empty
    // expected shape.
    std::vector<int> got;
    if (rule == "conv" || rule == "pool2") {
      // The extent starts at -1, so a rule that reports success without writing its result is
      // caught by the comparison. Dilation is read for convolution alone; a pooling line has five
      // numbers.
      int H, pt, pb, k, st, d = 1, out = -1;
      args >> H >> pt >> pb >> k >> st;
      if (rule == "conv") {
        args >> d;
        EXPECT_EQ(dynamic_conv_out_extent(H, pt, pb, k, st, d, &out), 1);
      } else {
        EXPECT_EQ(dynamic_pool_out_extent(H, pt, pb, k, st, 2, &out), 1);
      }
      got = {out};
    } else if (rule == "matmul") {
      std::string a, b;
      args >> a >> b;
      const local_tensor_spec sa = spec_of(ints(a)), sb = spec_of(ints(b));
      local_tensor_spec out = spec_of({});
      // The zeros mean that neither operand is transposed and that the batch is taken from the
      // leading axes. The flag for batching over the third axis has its own test.
      batch_matmul_shape_infer(&sa, &sb, 0, 0, 0, &out);
      got = dims_of(out);
    } else if (rule == "topk") {
      std::string shape;
      int axis, k;
      args >> shape >> axis >> k;
      const local_tensor_spec in = spec_of(ints(shape), 0);
      local_tensor_spec values = spec_of({}), indices = spec_of({});
      topk_shape_infer(&in, k, axis, &values, &indices);
      got = dims_of(values);
      // Top-k has two outputs of the same shape. The values go through the common comparison at
      // the end, so the indices are compared here.
      EXPECT_EQ(dims_of(indices), want);
      EXPECT_EQ(indices.dtype, 6) << "indices are INT32";
    } else if (rule == "reduce") {
      std::string shape, axes;
      int keep;
      args >> shape >> axes >> keep;
      const local_tensor_spec in = spec_of(ints(shape));
      const std::vector<int> ax = ints(axes);
      local_tensor_spec out = spec_of({});
      reduce_full_shape_infer(&in, ax.data(), static_cast<int>(ax.size()), keep, &out);
      got = dims_of(out);
    }
    EXPECT_EQ(got, want);
  });
  EXPECT_GT(checked, 50);
}

// Modes 0, 1 and 2 are floor, ceil, and ceil without a window that starts in the end padding. For
// H 8, pads 1, kernel 3, stride 3, 10 - 3 = 7 gives 2 or 3 steps, so 3 or 4 windows. The fourth
// would start at 9, past the input's last position 8, so mode 2 gives 3. For H 6 without pads,
// stride 2, the third window starts at 4, inside the input, and mode 2 keeps it.
TEST(DynamicShapeRules, PoolingCeilModesAndSmallPaddedInput) {
  struct Case {
    int H, pt, pb, k, st, mode, want;
  } cases[] = {
      {8, 1, 1, 3, 3, 0, 3}, {8, 1, 1, 3, 3, 1, 4}, {8, 1, 1, 3, 3, 2, 3},
      {6, 0, 0, 3, 2, 0, 2}, {6, 0, 0, 3, 2, 1, 3}, {6, 0, 0, 3, 2, 2, 3},
      {1, 0, 0, 3, 1, 0, 1},  // the padded input is smaller than the kernel
  };
  for (const auto& c : cases) {
    int out = -1;
    EXPECT_EQ(dynamic_pool_out_extent(c.H, c.pt, c.pb, c.k, c.st, c.mode, &out), 1);
    EXPECT_EQ(out, c.want) << "H " << c.H << " k " << c.k << " stride " << c.st << " mode "
                           << c.mode;
  }
  int out = -1;
  EXPECT_EQ(dynamic_pool_out_extent(8, 1, 1, 3, 0, 0, &out), 0) << "stride 0 is refused";
  // Convolution refuses a padded input smaller than its kernel, whereas the last pooling case
  // above accepts one and returns 1. The two rules must not be merged without keeping that
  // difference.
  EXPECT_EQ(dynamic_conv_out_extent(2, 0, 0, 3, 1, 1, &out), 0) << "padded input below kernel";
  EXPECT_EQ(dynamic_conv_out_extent(8, 0, 0, 3, 1, 0, &out), 0) << "dilation 0 is refused";
}

// A product whose operands' transposes {0, 2, 1, 3} were folded into it is
// batched over axes 0 and 2, its matrices on axes 1 and 3: q @ k^T of
// heads {b, t, h, d} gives {b, t, h, t}, as PyTorch's product of the
// transposed operands, transposed back, has it. Read as batched over the
// first two axes it came out {b, t, h, h}, fewer elements than the chip
// wrote.
TEST(DynamicShapeRules, ProductBatchedOverItsThirdAxis) {
  struct Case {
    std::vector<int> a, b;
    int l_trans, r_trans;
    std::vector<int> want;
  } cases[] = {
      {{2, 7, 4, 16}, {2, 7, 4, 16}, 0, 1, {2, 7, 4, 7}},
      {{1, 24, 4, 16}, {1, 24, 4, 16}, 0, 1, {1, 24, 4, 24}},
      {{2, 7, 4, 7}, {2, 7, 4, 16}, 0, 0, {2, 7, 4, 16}},  // probabilities @ v
      {{1, 1, 3, 5}, {1, 5, 3, 2}, 0, 0, {1, 1, 3, 2}},
  };
  // The last case shows the axes most plainly: {1, 1, 3, 5} times {1, 5, 3, 2} multiplies a 1 x 5
  // by a 5 x 2 matrix for each of the 3 entries of axis 2, giving {1, 1, 3, 2}.
  for (const auto& c : cases) {
    const local_tensor_spec sa = spec_of(c.a), sb = spec_of(c.b);
    local_tensor_spec out = spec_of({});
    batch_matmul_shape_infer(&sa, &sb, c.l_trans, c.r_trans, 1, &out);
    EXPECT_EQ(dims_of(out), c.want);
  }
  // Three-dimensional operands have no third axis to batch over.
  const local_tensor_spec sa = spec_of({2, 7, 16}), sb = spec_of({2, 16, 5});
  local_tensor_spec out = spec_of({});
  // The flag is still 1 here, yet the result is the ordinary batched product: 7 x 16 times 16 x 5
  // for 2 batches gives {2, 7, 5}.
  batch_matmul_shape_infer(&sa, &sb, 0, 0, 1, &out);
  EXPECT_EQ(dims_of(out), (std::vector<int>{2, 7, 5}));
}

// Trailing input axes are folded until their product equals the weight's row count, and the axes
// before them stay. 3584 = 8 x 7 x 64 leaves {4}, 448 = 7 x 64 leaves {4, 1}, and 512 folds the
// last axis alone and leaves {4, 1, 1}. The weight's columns become the last extent.
TEST(DynamicShapeRules, FullyConnectedKeepsTheLeadingAxes) {
  struct Case {
    std::vector<int> in, weight, want;
  } cases[] = {
      {{4, 8, 7, 64}, {3584, 10}, {4, 10}},
      {{4, 1, 7, 64}, {448, 10}, {4, 1, 10}},
      {{4, 1, 1, 512}, {512, 1000}, {4, 1, 1, 1000}},
  };
  for (const auto& c : cases) {
    local_tensor_spec in[2] = {spec_of(c.in, 0), spec_of(c.weight, 0)};
    local_tensor_spec out = spec_of({}, 0);
    layer_tensor_info_t ti;
    std::memset(&ti, 0, sizeof(ti));
    ti.input_num = 2;
    ti.in_specs = in;
    ti.output_num = 1;
    ti.out_specs = &out;
    fc_shape_infer(&ti);
    EXPECT_EQ(dims_of(out), c.want);
  }
}

// With the word at -1, 8-bit operands give INT32 (6), while types 0 and 1 keep their own type.
// With the word at 0 or above, the 8-bit rows stay 8-bit: INT8 (2) where an operand is INT8, UINT8
// (3) for two UINT8 operands.
TEST(DynamicShapeRules, BatchMatmulOutputType) {
  struct Case {
    int a, b, word24, want;
  } cases[] = {
      {3, 2, -1, 6}, {3, 2, 5, 2},  // UINT8 x INT8
      {3, 3, -1, 6}, {3, 3, 0, 3},  // UINT8 x UINT8
      {2, 2, 0, 2},  {0, 0, -1, 0}, {1, 1, -1, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(batch_matmul_out_dtype(c.a, c.b, c.word24), c.want)
        << c.a << " x " << c.b << " word " << c.word24;
}

// For the selection layers the output extent depends on the mask's data, so the shape check in
// run_case also tests the count found during the run. Where-squeeze-gather, for example, turns 8
// selected elements over 2 rows into a second extent of 4.
TEST_F(DynamicOnCmodel, DataMovementAndSelectionLayersMatchTorch) {
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  const GlobalCase cases[] = {
      {"glb_transpose", "permute (0, 2, 3, 1) in one step"},
      {"glb_transpose_steps", "permute (1, 0, 3, 2) through the scratch buffer"},
      {"glb_concat", "concat along axis -1"},
      {"glb_index_select", "index select of INT32 indices along axis 1"},
      {"glb_masked_select", "masked select: the selected count is the output extent"},
      {"glb_masked_select_bcast", "masked select by a broadcast mask, tiled in the scratch buffer"},
      {"glb_where_squeeze_gather", "where-squeeze-gather: 8 selected of (2, 6) give (2, 4)"},
      {"glb_roi_align", "ROI align against torchvision"},
      {"glb_strideslice", "strided slice [1:, 1:8:3]"},
      {"glb_roi_pool", "ROI max pooling against torchvision"},
      {"glb_multi_masked_select", "two inputs by one mask, a count each"},
      {"glb_index_put", "index put of two rows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run_case(c.name);
  }
}

// The output rules of the data-movement, selection and ROI controls against
// the shapes PyTorch, numpy and torchvision give.
TEST(DynamicShapeRules, DataMovementRulesMatchTorch) {
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  // Arguments are split at blanks, so an empty list cannot be written as nothing. An underscore
  // stands for it, for instance as the shape of a scalar.
  const auto list = [](const std::string& csv) {
    return csv == "_" ? std::vector<int>{} : ints(csv);
  };
  const int checked = for_each_rule_line("data_move_rules.txt", [&](const std::string& rule,
                                                                    std::istringstream& args,
                                                                    const std::vector<int>& want) {
    local_tensor_spec out = spec_of({});
    // Some rules return nothing, such as masked select, constant fill and ROI pooling. They leave
    // this at 1 and are judged by their shape alone.
    int ok = 1;
    if (rule == "transpose") {
      std::string shape, order;
      args >> shape >> order;
      const local_tensor_spec in = spec_of(list(shape));
      std::vector<uint32_t> o;
      for (int v : list(order)) o.push_back(static_cast<uint32_t>(v));
      ok = transpose_shape_infer(&in, o.data(), &out);
    } else if (rule == "concat") {
      std::vector<std::string> parts;
      // The number of inputs varies, so the words are collected first and the last one is the
      // axis. "concat 2,3 2,5 1" gives two inputs and axis 1, hence {2, 8}.
      for (std::string w; args >> w;) parts.push_back(w);
      const int axis = std::stoi(parts.back());
      std::vector<local_tensor_spec> ins;
      for (size_t i = 0; i + 1 < parts.size(); ++i) ins.push_back(spec_of(list(parts[i])));
      ok = concat_shape_infer(ins.data(), static_cast<int>(ins.size()), axis, &out);
    } else if (rule == "pad") {
      std::string shape, vals;
      args >> shape >> vals;
      const local_tensor_spec in = spec_of(list(shape));
      const std::vector<int> v = list(vals);
      int32_t pads[8];
      ok = pad_shape_infer(&in, v.data(), static_cast<int>(v.size()), pads, &out);
    } else if (rule == "slice") {
      std::string shape, begin, size;
      unsigned mask;
      args >> shape >> begin >> size >> mask;
      const local_tensor_spec in = spec_of(list(shape));
      strideslice_common_spec_t rec;
      ok = slice_shape_infer(&in, list(begin).data(), list(size).data(), mask, &rec, &out);
      // The loop stops at once if the rule refused the input, since the record then has nothing to
      // compare. Slicing keeps the number of dims, so the expected list has an entry for every
      // axis of the input.
      for (int i = 0; i < in.dims && ok; ++i) {
        EXPECT_EQ(rec.stride[i], 1);
        EXPECT_EQ(rec.end_index[i] - rec.begin_index[i], want[i]) << "axis " << i;
      }
    } else if (rule == "strideslice") {
      std::string shape, b, e, st;
      int bm, em, el, na, sh;
      args >> shape >> b >> e >> st >> bm >> em >> el >> na >> sh;
      const std::vector<int> in = list(shape), vb = list(b), ve = list(e), vs = list(st);
      // Strided slices take two steps. The first turns the written lists with their five masks
      // into one entry per dim. The second derives the output shape from those entries and returns
      // its number of dims, negative when it refuses.
      int dshape[8], db[8], de[8], ds[8], ddims = 0, dbm = 0, dem = 0, dsm = 0;
      stride_slice_dense_spec(in.data(), static_cast<int>(in.size()), vb.data(), ve.data(),
                              vs.data(), static_cast<int>(vb.size()), bm, em, el, na, sh, dshape,
                              &ddims, db, de, ds, &dbm, &dem, &dsm);
      int32_t kb[8], ke[8], ks[8], ext[8], shp[8];
      const int n = strideslice_shape_infer(ddims, dshape, db, de, ds, dbm, dem, dsm, kb, ke, ks,
                                            ext, shp);
      ok = n >= 0;
      // A refused slice returns -1. Clamping it to 0 keeps dims_of from building a vector whose
      // end lies before its start; the refusal itself is reported through ok.
      out.dims = std::max(n, 0);
      std::memcpy(out.shape, shp, sizeof(shp));
    } else if (rule == "strideslice_extent") {
      int b, e, st;
      args >> b >> e >> st;
      int32_t kb[8], ke[8], ks[8], ext[8], shp[8];
      // The end also serves as the axis extent, so the slice runs to the very end of its axis.
      // Begin 1, end 8, stride 3 picks 1, 4 and 7, an extent of 3.
      const int n = strideslice_shape_infer(1, &e, &b, &e, &st, 0, 0, 0, kb, ke, ks, ext, shp);
      ok = n == 1;
      out.dims = 1;
      out.shape[0] = shp[0];
    } else if (rule == "index_select") {
      std::string shape, ishape;
      int axis, flat;
      args >> shape >> ishape >> axis >> flat;
      const local_tensor_spec in = spec_of(list(shape)), idx = spec_of(list(ishape), 6);
      ok = index_select_shape_infer(&in, &idx, axis, flat, &out);
    } else if (rule == "masked_select") {
      std::string shape;
      int count;
      args >> shape >> count;
      const local_tensor_spec in = spec_of(list(shape));
      masked_select_shape_infer(&in, count, &out);
    } else if (rule == "where_squeeze_gather") {
      std::string shape;
      int axis, count;
      args >> shape >> axis >> count;
      const local_tensor_spec in = spec_of(list(shape));
      ok = where_squeeze_gather_shape_infer(&in, axis, count, &out);
    } else if (rule == "constant_fill") {
      std::string shape;
      args >> shape;
      const std::vector<int> v = list(shape);
      constant_fill_shape_infer(v.data(), static_cast<int>(v.size()), 6, &out);
      EXPECT_EQ(out.dtype, 6);
    } else if (rule == "roi_align" || rule == "roi_pool") {
      std::string shape, rois;
      int ph, pw, ps = 0;
      args >> shape >> rois >> ph >> pw;
      // ROI align lines carry one more number than ROI pooling lines. It must be read here, after
      // the bin counts, to keep the fields aligned.
      if (rule == "roi_align") args >> ps;
      const local_tensor_spec in = spec_of(list(shape)), r = spec_of(list(rois));
      if (rule == "roi_align")
        ok = roi_align_shape_infer(&in, &r, ph, pw, ps, &out);
      else
        roi_pooling_shape_infer(&in, &r, ph, pw, 0, &out);
    } else {
      ADD_FAILURE() << "unknown rule";
    }
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(dims_of(out), want);
  });
  EXPECT_GE(checked, 49);
  // Outside the contracts: refused, the output untouched.
  local_tensor_spec out = spec_of({9});
  const local_tensor_spec in4 = spec_of({1, 3, 4, 4}), in5 = spec_of({1, 2, 3, 4, 5});
  const int32_t vals[10] = {0};
  int32_t pads[8];
  // Ten values cannot fit the eight entries of pads, so the rule has to refuse before it writes
  // the pairs there.
  EXPECT_EQ(pad_shape_infer(&in4, vals, 10, pads, &out), 0) << "five pairs on four dims";
  EXPECT_EQ(pad_shape_infer(&in5, vals, 2, pads, &out), 0) << "five dims";
  // Entry 4 is out of range for four dims, whose axes are 0 to 3.
  const uint32_t bad_order[4] = {0, 1, 4, 2};
  EXPECT_EQ(transpose_shape_infer(&in4, bad_order, &out), 0);
  EXPECT_EQ(roi_align_shape_infer(&in4, &in4, 2, 2, 1, &out), 0) << "3 channels over 4 bins";
  EXPECT_EQ(roi_align_shape_infer(&in4, &in4, 0, 2, 0, &out), 0) << "no bins";
  EXPECT_EQ(dims_of(out), std::vector<int>{9});
  local_tensor_spec det = spec_of({});
  // No boxes is a valid result with a zero extent, not a refusal.
  detect_out_shape_infer(0, &det);
  EXPECT_EQ(dims_of(det), (std::vector<int>{1, 1, 0, 7})) << "no kept boxes";
  proposal_shape_infer(12, &det);
  EXPECT_EQ(dims_of(det), (std::vector<int>{12, 5, 1, 1}));
  int32_t kb[8], ke[8], ks[8], ext[8], shp[8];
  const int X = 10, b = 1, e = 8, zero = 0;
  // The refusal is -1 rather than 0, because callers treat 0 dims as a valid scalar result.
  EXPECT_EQ(strideslice_shape_infer(1, &X, &b, &e, &zero, 0, 0, 0, kb, ke, ks, ext, shp), -1)
      << "stride 0";
}

// One control called on a hand-built layer: specs, refs, its parameter
// block at the cursor and output 9 in the global table.
class ControlCall : public OnCmodel {
 protected:
  // The context is cleared before its tensor table is created. The other way round, the memset
  // would wipe the pointer and lose the table. The table is released before the base class shuts
  // down, in reverse order.
  void SetUp() override {
    OnCmodel::SetUp();
    std::memset(&ctx_, 0, sizeof(ctx_));
    std::memset(in_, 0, sizeof(in_));
    std::memset(out_, 0, sizeof(out_));
    std::memset(in_refs_, 0, sizeof(in_refs_));
    std::memset(out_refs_, 0, sizeof(out_refs_));
    ctx_.global_tensors = global_tensor_head_create();
  }
  void TearDown() override {
    global_tensor_list_destroy(ctx_.global_tensors);
    OnCmodel::TearDown();
  }
  uint64_t g(uint64_t off) const { return tpu_global_mem_get_start_addr() + off; }
  // Fills input i with id 1 + i. Offset 0 means no global address, which suits inputs that exist
  // only as host values. The host pointer is stored without a copy, so the array must live until
  // run returns. The input count only grows here, so a test that needs fewer inputs than before
  // must set n_in_ to 0 first.
  void input(int i, std::vector<int> shape, uint64_t off, int dtype = 0,
             const void* host = nullptr) {
    in_[i] = spec_of(shape, dtype);
    in_[i].addr = off != 0 ? g(off) : 0;
    in_[i].host_data = const_cast<void*>(host);
    in_refs_[i].tensor_id = 1 + i;
    in_refs_[i].spec = &in_[i];
    n_in_ = std::max(n_in_, i + 1);
  }
  // Output j gets id 9 + j and no extents, so a shape seen after the run comes from the control.
  // It is also entered in the global table under the id shifted left by 16, which is 0x90000 for
  // output 9. Calling this again pushes a new entry in front of the older one.
  void output(int j, uint64_t off, int dtype = 0) {
    out_[j] = spec_of({}, dtype);
    out_[j].addr = g(off);
    out_refs_[j].tensor_id = 9 + j;
    out_refs_[j].spec = &out_[j];
    n_out_ = std::max(n_out_, j + 1);
    tensor_basic_info_t info;
    std::memset(&info, 0, sizeof(info));
    info.tensor_id = 9 + j;
    global_tensor_node_push_front_info(ctx_.global_tensors, (9u + j) << 16, &info, nullptr);
  }
  // Copies the block into a member, so the cursor stays valid for the whole call. Eight zero bytes
  // follow the block, but the size given to the control excludes them, so its size checks see the
  // real length.
  void run(dynamic_global_ctrl_t ctrl, const std::vector<uint8_t>& param) {
    param_ = param;
    param_.resize(param.size() + 8, 0);
    ctx_.ir_ptr = param_.data();
    ctx_.layer_param_size = static_cast<uint32_t>(param.size());
    layer_tensor_info_t ti;
    std::memset(&ti, 0, sizeof(ti));
    ti.input_num = n_in_;
    ti.in_refs = in_refs_;
    ti.in_specs = in_;
    ti.output_num = n_out_;
    ti.out_refs = out_refs_;
    ti.out_specs = out_;
    ctrl(&ctx_, &ti);
  }
  // Copies a record's bytes as they lie in memory, which suits plain structs without pointers of
  // their own.
  template <typename T>
  static std::vector<uint8_t> bytes_of(const T& rec) {
    const auto* p = reinterpret_cast<const uint8_t*>(&rec);
    return std::vector<uint8_t>(p, p + sizeof(T));
  }
  dynamic_context_t ctx_;
  // Four inputs and two outputs are the limit for input and output: i must stay below 4 and j
  // below 2.
  local_tensor_spec in_[4], out_[2];
  global_tensor_ref_t in_refs_[4], out_refs_[2];
  int n_in_ = 0, n_out_ = 0;
  std::vector<uint8_t> param_;
};

// Pad, slice and constant fill take their amounts from shape tensors: the
// controls run their kernels and the data is checked against numpy.
TEST_F(ControlCall, ShapeDrivenControlsMatchNumpy) {
  REQUIRE_NUMPY();
  std::vector<float> x(1 * 3 * 4 * 4);
  // The values are multiples of a quarter, which FP32 holds exactly, and they all differ. The
  // script can thus compare for exact equality, and a misplaced element shows.
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i) * 0.25f - 5.0f;
  std::memcpy(tpu_global_mem_addr(g(0x1000)), x.data(), x.size() * 4);
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  dir.write("x", x);
  const auto take = [&](uint64_t off, size_t n) {
    const float* p = static_cast<const float*>(tpu_global_mem_addr(g(off)));
    return std::vector<float>(p, p + n);
  };

  // Two pairs for four dims apply to the last two axes: height 4 + 1 + 1 = 6 and width 4 + 2 + 2 =
  // 8.
  const int32_t pads[4] = {1, 1, 2, 2};
  input(0, {1, 3, 4, 4}, 0x1000);
  input(1, {4}, 0, 6, pads);
  output(0, 0x10000);
  pad_param_t pad{};
  pad.pad_val = 0.5f;
  run(dynamic_glb_pad_layer_ctrl, bytes_of(pad));
  EXPECT_EQ(dims_of(out_[0]), (std::vector<int>{1, 3, 6, 8}));
  dir.write("pad", take(0x10000, 1 * 3 * 6 * 8));
  // A constant pad has no shape tensor: its record's own pairs stand.
  n_in_ = 0;
  input(0, {1, 3, 4, 4}, 0x1000);
  output(0, 0x18000);
  pad_param_t own{};
  // The first index is the axis and the second picks before or after. One channel in front gives 3
  // + 1 = 4, and three columns behind give 4 + 3 = 7.
  own.pad[1][0] = 1;
  own.pad[3][1] = 3;
  own.pad_val = -1.0f;
  run(dynamic_glb_pad_layer_ctrl, bytes_of(own));
  EXPECT_EQ(dims_of(out_[0]), (std::vector<int>{1, 4, 4, 7}));
  dir.write("pad_own", take(0x18000, 1 * 4 * 4 * 7));

  // Traced by axis: size -1 runs to the end, giving 1. Begin -2 counts from the back, 3 - 2 = 1,
  // and size 2 takes channels 1 and 2. On axis 2 the mask bit overrides begin 1 and size 9, so the
  // whole extent 4 remains. Axis 3 takes column 3 alone. Input 0 is still the one set for the pad
  // before.
  const int32_t begin[4] = {0, -2, 1, 3}, size[4] = {-1, 2, 9, 1};
  input(1, {4}, 0, 6, begin);
  input(2, {4}, 0, 6, size);
  output(0, 0x20000);
  slice_param_t sl{1u << 2};  // axis 2 whole
  run(dynamic_glb_slice_ctrl, bytes_of(sl));
  EXPECT_EQ(dims_of(out_[0]), (std::vector<int>{1, 2, 4, 1}));
  dir.write("slice", take(0x20000, 8));

  const int32_t shape[3] = {2, 3, 5};
  n_in_ = 0;
  input(0, {3}, 0, 6, shape);
  output(0, 0x30000, 6);
  // The fill value travels as a 32-bit pattern next to its type, so -7 is stored as its unsigned
  // image and read as INT32.
  constantfill_common_spec_t fill{static_cast<uint32_t>(-7), 6};
  run(dynamic_glb_constant_fill_layer_ctrl, bytes_of(fill));
  EXPECT_EQ(dims_of(out_[0]), (std::vector<int>{2, 3, 5}));
  EXPECT_EQ(out_[0].dtype, 6);
  // The INT32 words are carried as if they were FP32 and written out unchanged in size; the script
  // views them as int32 before comparing.
  dir.write("fill", take(0x30000, 30));
  // An empty requested shape records the shape and moves nothing.
  const int32_t empty[3] = {2, 0, 3};
  input(0, {3}, 0, 6, empty);
  output(0, 0x40000, 6);
  // Marks the target first, so that a kernel that ran in spite of the zero extent would show in
  // the first word.
  std::memset(tpu_global_mem_addr(g(0x40000)), 0x5A, 64);
  run(dynamic_glb_constant_fill_layer_ctrl, bytes_of(fill));
  EXPECT_EQ(dims_of(out_[0]), (std::vector<int>{2, 0, 3}));
  EXPECT_EQ(*static_cast<const uint32_t*>(tpu_global_mem_addr(g(0x40000))), 0x5A5A5A5Au);

  ASSERT_TRUE(dir.run(R"PY(
import numpy as np
x = np.fromfile('x', np.float32).reshape(1, 3, 4, 4)
ok = np.array_equal(np.fromfile('pad', np.float32).reshape(1, 3, 6, 8),
                    np.pad(x, ((0, 0), (0, 0), (1, 1), (2, 2)), constant_values=0.5))
ok &= np.array_equal(np.fromfile('pad_own', np.float32).reshape(1, 4, 4, 7),
                     np.pad(x, ((0, 0), (1, 0), (0, 0), (0, 3)), constant_values=-1.0))
ok &= np.array_equal(np.fromfile('slice', np.float32).reshape(1, 2, 4, 1), x[:, 1:3, :, 3:4])
ok &= np.array_equal(np.fromfile('fill', np.float32).view(np.int32), np.full(30, -7, np.int32))
raise SystemExit(0 if ok else 1)
)PY"));
}

// A transpose order and strided-slice lists that arrive as host values.
TEST_F(ControlCall, HostValuedOrderAndSliceListsMatchNumpy) {
  REQUIRE_NUMPY();
  std::vector<float> x(2 * 3 * 4);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i) - 7.5f;
  std::memcpy(tpu_global_mem_addr(g(0x1000)), x.data(), x.size() * 4);
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  dir.write("x", x);
  const auto take = [&](uint64_t off, size_t n) {
    const float* p = static_cast<const float*>(tpu_global_mem_addr(g(off)));
    return std::vector<float>(p, p + n);
  };
  // Output axis i takes input axis order[i], so {2, 3, 4} becomes {4, 2, 3}.
  const int32_t order[3] = {2, 0, 1};
  input(0, {2, 3, 4}, 0x1000);
  input(1, {3}, 0, 6, order);
  output(0, 0x10000);
  transpose_param_t tp{};
  // The scratch buffer lies well clear of the input at 0x1000 and the output at 0x10000. The
  // record's own order stays zero, so the right result can come only from the host values.
  tp.buffer_addr = g(0x80000);
  tp.is_dynamic = 1;
  std::vector<uint8_t> blk = bytes_of(tp);
  // The block in the IR has a fixed length of its own, so the record's bytes are fitted to it and
  // any added bytes are zero.
  blk.resize(TRANSPOSE_IR_PARAM_BYTES);
  run(dynamic_glb_transpose_layer_ctrl, blk);
  EXPECT_EQ(dims_of(out_[0]), (std::vector<int>{4, 2, 3}));
  dir.write("transpose", take(0x10000, 24));

  // x[:, 1:, ::2] with the end mask on axis 1.
  const int32_t b[3] = {0, 1, 0}, e[3] = {2, 0, 4}, st[3] = {1, 1, 2};
  n_in_ = 0;
  input(0, {2, 3, 4}, 0x1000);
  input(1, {3}, 0, 6, b);
  input(2, {3}, 0, 6, e);
  input(3, {3}, 0, 6, st);
  output(0, 0x20000);
  strideslice_global_spec_t ss{};
  // The value 2 sets bit 1, so the end 0 given for axis 1 is ignored and the axis runs from 1 to
  // 3. Axis 2 takes 0 and 2. Without the mask, 1 to 0 would select nothing.
  ss.end_mask = 2;
  ss.is_dynamic = 1;
  run(dynamic_glb_strideslice_ctrl, bytes_of(ss));
  EXPECT_EQ(dims_of(out_[0]), (std::vector<int>{2, 2, 2}));
  dir.write("slice", take(0x20000, 8));
  ASSERT_TRUE(dir.run(R"PY(
import numpy as np
x = np.fromfile('x', np.float32).reshape(2, 3, 4)
ok = np.array_equal(np.fromfile('transpose', np.float32).reshape(4, 2, 3), x.transpose(2, 0, 1))
ok &= np.array_equal(np.fromfile('slice', np.float32).reshape(2, 2, 2), x[:, 1:, ::2])
raise SystemExit(0 if ok else 1)
)PY"));
}

// Index put checks its operands after the kernel: each broken rule is one
// assertion naming both values. The data's zero extent keeps the kernel out.
TEST_F(ControlCall, IndexPutOperandRulesNameBothValues) {
  struct Case {
    std::vector<int> idx, values;
    int idx_dtype;
    const char* info;
  };
  // Each entry breaks one rule and keeps the others, against data of shape {4, 0}: more indices
  // than rows, index and value counts that differ, a trailing extent that differs, and indices
  // that are not INT32. Brackets are escaped because the texts are regular expressions.
  const std::vector<Case> cases = {
      {{5}, {5, 0}, 6, "indice_len=5 vs in_spec->shape\\[0\\]=4"},
      {{2}, {3, 0}, 6, "indice_len=2 vs val_spec->shape\\[0\\]=3"},
      {{2}, {2, 5}, 6, "in_spec->shape\\[i\\]=0 vs val_spec->shape\\[i\\]=5"},
      {{2}, {2, 0}, 0, "idx_spec->dtype=0 vs FW_DTYPE_INT32=6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    input(0, {4, 0}, 0x1000);
    input(1, c.idx, 0x2000, c.idx_dtype);
    input(2, c.values, 0x3000);
    output(0, 0x10000);
    index_put_spec_t rec{};
    rec.mode = 1;
    EXPECT_EXIT(IN_CHILD(run(dynamic_glb_index_put_ctrl, bytes_of(rec))),
                testing::ExitedWithCode(kAssertStatus), std::string("ASSERT info: ") + c.info);
  }
  // Well-formed operands record the data's shape.
  input(1, {2}, 0x2000, 6);
  // The last case above left input 1 as FP32, so both operands are set again before this run. The
  // data and the output keep the settings from the loop.
  input(2, {2, 0}, 0x3000);
  run(dynamic_glb_index_put_ctrl, bytes_of(index_put_spec_t{1, 0, 0}));
  EXPECT_EQ(dims_of(out_[0]), (std::vector<int>{4, 0}));
}

// Malformed blocks stop with one "[FW ERR]" line naming the layer, never a
// stray read: a pad list longer than the dims, concat counts above their
// block or inputs, masked-select input counts above 8.
TEST_F(ControlCall, MalformedBlocksStopWithAnErrorLine) {
  const int32_t ten[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  struct Case {
    const char* what;
    // The set-up sits inside the call so that it runs in the child process. The parent's input
    // count stays 0, and each case sees exactly the tensors it declares, which the concat message
    // relies on when it reports 2.
    std::function<void()> call;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"pad pairs beyond the dims",
       [&] {
         input(0, {4, 4}, 0x1000);
         input(1, {6}, 0, 6, ten);
         output(0, 0x10000);
         run(dynamic_glb_pad_layer_ctrl, bytes_of(pad_param_t{}));
       },
       "\\[FW ERR\\] pad layer 9: 6 pad values for an input of 2 dims"},
      {"concat count above the block",
       [&] {
         input(0, {2, 3}, 0x1000);
         input(1, {2, 3}, 0x2000);
         output(0, 0x10000);
         // The first word asks for 3 inputs, more than the 2 tensors declared.
         const int32_t head[3] = {3, 0, 0};
         std::vector<uint8_t> blk(12);
         std::memcpy(blk.data(), head, 12);
         run(dynamic_glb_concat_ctrl, blk);
       },
       "\\[FW ERR\\] concat layer 9: 3 inputs in a block of 12 bytes for 2 tensors"},
      {"multi masked select of 9 inputs",
       [&] {
         input(0, {4}, 0x1000);
         input(1, {4}, 0x2000);
         output(0, 0x10000);
         multi_masked_select_spec_t m{};
         m.count = 9;
         run(dynamic_glb_multi_masked_select_ctrl, bytes_of(m));
       },
       "\\[FW ERR\\] multi masked select layer: 9 data inputs \\(1 to 8\\)"},
      {"where-squeeze-gather of 10 inputs",
       [&] {
         input(0, {4}, 0x1000);
         output(0, 0x10000);
         where_squeeze_gather_spec_t w{};
         // The count covers one input that is not data, so 10 here is reported as 9 data inputs,
         // one above the limit of 8.
         w.input_num = 10;
         // A named local keeps the switch in effect until run has returned; a temporary would end
         // before the call.
         AssertSwitchOff off;
         run(dynamic_glb_where_squeeze_gather_ctrl, bytes_of(w));
       },
       "\\[FW ERR\\] where-squeeze-gather layer: 9 data inputs \\(at most 8\\)"},
      {"strided slice with stride 0",
       [&] {
         input(0, {10}, 0x1000);
         output(0, 0x10000);
         // The stride stays 0 from the initialiser. With one index entry, entry 0 is the one that
         // must be named in the message.
         strideslice_global_spec_t ss{};
         ss.end_index[0] = 5;
         ss.index_num = 1;
         run(dynamic_glb_strideslice_ctrl, bytes_of(ss));
       },
       "\\[FW ERR\\] strided slice layer 9: stride 0 at entry 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The expected line is a regular expression matched against what the child writes to stderr,
    // and the exit code must match as well. A crash would therefore not pass for a refusal.
    EXPECT_EXIT(IN_CHILD(c.call()), testing::ExitedWithCode(kAssertStatus), c.line);
  }
}

}  // namespace
