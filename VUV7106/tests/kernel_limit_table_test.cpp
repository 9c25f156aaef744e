// The kernel limit table against the backend's entry list: every entry has
// one stated row, and every row names an entry.
#include "kernel_limit_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "adaptive_pool_limits.h"
#include "arg_limits.h"
#include "backend_entry_names.h"
#include "backend_kernels.h"
#include "backend_test_util.h"
#include "batch_matmul_limits.h"
#include "bcbinary_limits.h"
#include "conv3d_limits.h"
#include "conv_cmd_limits.h"
#include "conv_float_plan.h"
#include "cumsum_limits.h"
#include "depth2space_limits.h"
#include "eltwise_limits.h"
#include "embedding_bag_limits.h"
#include "gather_nd_limits.h"
#include "grid_sample_limits.h"
#include "index_put_limits.h"
#include "interp_limits.h"
#include "lrn_limits.h"
#include "lut_limits.h"
#include "pad_limits.h"
#include "quant_div_limits.h"
#include "reduce_full_limits.h"
#include "roi_limits.h"
#include "scale_limits.h"
#include "shift_axis_limits.h"
#include "shift_slice_limits.h"
#include "sort_limits.h"

#include "softmax_limits.h"
#include "strideslice_limits.h"
#include "tpu_device.h"
#include "tpu_kernel.h"
#include "upsample_limits.h"
#include "upsamplemask_limits.h"

namespace {

TEST(KernelLimitTable, EveryEntryHasOneRow) {
  std::string missing, doubled;
  for (const char* entry : backend_entry::kAllNames) {
    const int rows = kernel_limits::rows_of(entry);
    if (rows == 0) missing += std::string(" ") + entry;
    if (rows > 1) doubled += std::string(" ") + entry;
  }
  EXPECT_EQ("", missing) << "entries without a limit row (state them in kernel_limit_table.h)";
  EXPECT_EQ("", doubled) << "entries with more than one row";
}

TEST(KernelLimitTable, EveryRowNamesAnEntry) {
  for (const kernel_limits::limit_row& r : kernel_limits::kKernelLimits) {
    EXPECT_TRUE(backend_entry::is_listed(r.entry)) << r.entry;
    EXPECT_NE(std::string(r.limits), "") << r.entry;
    EXPECT_NE(std::string(r.query), "") << r.entry;
  }
}

// The broadcast-binary limits are stated in this chip's sizes.
TEST(KernelLimitTable, BroadcastBinaryLimitsUseTheChipsSizes) {
  EXPECT_EQ(bcbinary_limits::kBufferBytes, 2 * tpu_local_mem_size_per_npu() / tpu_bank_num());
  EXPECT_EQ(bcbinary_limits::kLanes, tpu_npu_num());
  for (data_type_t t : {DT_FP32, DT_FP16, DT_BFP16, DT_INT8, DT_UINT8, DT_INT16})
    EXPECT_EQ(bcbinary_limits::eu_num(tpu_data_type_size(t)), tpu_eu_num(t)) << t;
}

// The running-sum and reduction rules are stated in this chip's sizes.
TEST(KernelLimitTable, CumsumAndReduceLimitsUseTheChipsSizes) {
  EXPECT_EQ(cumsum_limits::kLocalBytes, tpu_local_mem_size_per_npu());
  EXPECT_EQ(cumsum_limits::kLanes, tpu_npu_num());
  EXPECT_EQ(reduce_full_limits::kLocalBytes, tpu_local_mem_size_per_npu());
  EXPECT_EQ(reduce_full_limits::kBankBytes, tpu_local_mem_size_per_npu() / tpu_bank_num());
  EXPECT_EQ(reduce_full_limits::kLanes, tpu_npu_num());
  for (data_type_t t : {DT_FP32, DT_FP16, DT_BFP16}) {
    EXPECT_EQ(cumsum_limits::eu_num(tpu_data_type_size(t)), tpu_eu_num(t)) << t;
    EXPECT_EQ(reduce_full_limits::eu_num(tpu_data_type_size(t)), tpu_eu_num(t)) << t;
  }
}

// The edges, worked out by hand: a lane row of 64 bytes per step, 4096
// steps in 256 KiB; a w-leaf row in 7 banks of 16 KiB beside its
// ping-pong partner and the two outputs' banks.
TEST(KernelLimitTable, CumsumAndReduceEdges) {
  for (int bytes : {4, 2}) {
    EXPECT_TRUE(cumsum_limits::call_fits(3, 1, 1, 1, 4096, bytes));
    EXPECT_FALSE(cumsum_limits::call_fits(3, 1, 1, 1, 4097, bytes));
    const int one[1] = {4097};
    EXPECT_FALSE(cumsum_limits::plan_of(one, 1, 0, bytes).fits);
    const int many[2] = {70000, 3};  // 64 lanes, 4096 items each: two calls
    const cumsum_limits::plan p = cumsum_limits::plan_of(many, 2, 1, bytes);
    EXPECT_TRUE(p.fits);
    EXPECT_EQ(p.per_call, 65535);
  }
  EXPECT_EQ(reduce_full_limits::widest_row(false, 4), 28672);
  EXPECT_EQ(reduce_full_limits::widest_row(false, 2), 57344);
  const int fits[4] = {1, 1, 1, 28672}, folds[4] = {1, 1, 1, 32768}, prime[4] = {1, 1, 1, 28687};
  EXPECT_EQ(reduce_full_limits::wide_row_fold(fits, false, 4), 0);
  EXPECT_GT(reduce_full_limits::wide_row_fold(folds, false, 4), 0);
  EXPECT_EQ(32768 % reduce_full_limits::wide_row_fold(folds, false, 4), 0);
  EXPECT_EQ(reduce_full_limits::wide_row_fold(prime, false, 4), -1);
  EXPECT_EQ(reduce_full_limits::tallest_column(4), 28672);
  EXPECT_EQ(reduce_full_limits::tallest_column(2), 57344);
  // A few long rows go one a lane when they do not fit one lane together;
  // H and W past the h-and-w kernel go in two such passes.
  struct RowCase {
    int h, w, bytes;
    bool view_fits;  // w_leaf_view of [1, 1, h, w]
    int hw;          // hw_plan of [1, 1, h, w]
  };
  using reduce_full_limits::kHwLeaf;
  using reduce_full_limits::kHwNone;
  using reduce_full_limits::kHwTwoPasses;
  const RowCase rows[] = {
      {3, 19114, 4, true, kHwLeaf},      {3, 19115, 4, true, kHwTwoPasses},
      {3, 20480, 4, true, kHwTwoPasses}, {3, 20481, 4, true, kHwTwoPasses},
      {3, 28672, 4, true, kHwTwoPasses}, {3, 28673, 4, false, kHwNone},
      {2, 14336, 4, true, kHwTwoPasses}, {3, 38229, 2, true, kHwLeaf},
      {3, 38230, 2, true, kHwTwoPasses}, {5, 57344, 2, true, kHwTwoPasses},
      {3, 57345, 2, false, kHwNone},
  };
  for (const RowCase& r : rows) {
    const int shape[4] = {1, 1, r.h, r.w};
    int view[4];
    EXPECT_EQ(reduce_full_limits::w_leaf_view(shape, false, r.bytes, view), r.view_fits)
        << r.h << " x " << r.w;
    EXPECT_EQ(reduce_full_limits::hw_plan(shape, false, r.bytes), r.hw) << r.h << " x " << r.w;
  }
  // 16-bit rows fold only into rows of a multiple of 32 columns.
  const int odd16[4] = {1, 1, 1, 57345};
  EXPECT_EQ(reduce_full_limits::wide_row_fold(odd16, false, 2), -1);
}

// A pooling over whole planes takes the plane as it is, else the plane of
// its count with the fewest rows that the h-and-w kernel holds (a column of
// 45056 FP32 elements fits as it is, 65536 as 32768 rows of 2); a prime
// count past the column has none.
TEST(KernelLimitTable, WholePlanePoolViews) {
  const struct {
    int h, bytes;
    bool fits;
    int rows, cols;
  } cases[] = {{45056, 4, true, 45056, 1},   {45057, 4, true, 3, 15019},
               {49152, 4, true, 3, 16384},   {49157, 4, false, 49157, 1},
               {50259, 4, true, 3, 16753},   {50261, 4, false, 50261, 1},
               {65535, 4, true, 5, 13107},   {65536, 4, true, 65536, 1},
               {100003, 4, false, 100003, 1}, {65521, 2, true, 65521, 1},
               {100003, 2, false, 100003, 1}};
  for (const auto& c : cases) {
    const int plane[4] = {2, 3, c.h, 1};
    int view[4];
    EXPECT_EQ(reduce_full_limits::whole_plane_view(plane, c.bytes, view), c.fits) << c.h;
    EXPECT_EQ(view[0] * view[1], 6) << c.h;
    EXPECT_EQ(view[2], c.rows) << c.h;
    EXPECT_EQ(view[3], c.cols) << c.h;
  }
}

// The arg kernel's resident axis in this chip's sizes: four banks of FP32
// a row, two and a half beside the values, along W and along C alike.
TEST(KernelLimitTable, ArgAxisEdges) {
  EXPECT_EQ(arg_limits::kBankBytes, tpu_local_mem_size_per_npu() / tpu_bank_num());
  EXPECT_EQ(arg_limits::kLanes, tpu_npu_num());
  EXPECT_EQ(arg_limits::kEu, tpu_eu_num(DT_FP32));
  EXPECT_EQ(arg_limits::longest_axis(3, 1, 1, 1, 1, false), 16384);
  EXPECT_EQ(arg_limits::longest_axis(3, 1, 1, 1, 1, true), 10240);
  EXPECT_EQ(arg_limits::longest_axis(3, 70, 3, 1, 1, false), 16384);
  EXPECT_TRUE(arg_limits::resident_fits(1, 2, 16384, 1, 5, false));
  EXPECT_FALSE(arg_limits::resident_fits(1, 1, 70000, 1, 3, false));
  EXPECT_FALSE(arg_limits::resident_fits(3, 1, 1, 3, 16385, false));
}

TEST(KernelLimitTable, ScaleLimitsUseTheChipsSizes) {
  EXPECT_EQ(scale_limits::kTwoBanks, 2 * tpu_local_mem_size_per_npu() / tpu_bank_num());
  EXPECT_EQ(scale_limits::kLanes, tpu_npu_num());
  for (data_type_t t : {DT_FP32, DT_FP16, DT_INT8})
    EXPECT_EQ(scale_limits::aligned_bytes(1, tpu_data_type_size(t)),
              tpu_aligned_feature_size(1, 1, t))
        << t;
  // Blocks are whole lane rounds, each one fits, and they cover the channels.
  for (int64_t c : {1, 64, 512 * 64, 512 * 64 + 1, 70001})
    for (int64_t w : {1, 16, 17, 8192}) {
      const int64_t b = scale_limits::float_block_channels(c, w, 4);
      ASSERT_GT(b, 0) << c << " x " << w;
      if (b < c) EXPECT_EQ(b % 64, 0) << c << " x " << w;
      EXPECT_LE(scale_limits::per_lane(b) * scale_limits::aligned_bytes(w, 4),
                scale_limits::kTwoBanks);
    }
  EXPECT_EQ(scale_limits::float_block_channels(70001, 16, 4), 32768);
  EXPECT_FALSE(scale_limits::float_fits(8193, 4));
}

// One 8-bit eltwise row of 32 KiB a lane (each lane row 64-byte aligned:
// 3 lane rows of 10880); the pieces of a wider one fit
// and cover every element once, in order.
TEST(KernelLimitTable, EltwiseRowEdges) {
  struct Row {
    int n, c, h, w;
    bool fits;
  };
  const Row rows[] = {
      {1, 1, 1, 32768, true},   {1, 1, 1, 32769, false},   {1, 65, 1, 16384, true},
      {1, 65, 1, 16385, false}, {3, 64, 7, 32704, true},   {2, 1, 1, 50021, false},
      {1, 129, 1, 10880, true}, {1, 129, 1, 10881, false}, {1, 1, 70000, 32769, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(eltwise_limits::fix8b_row_fits(r.c, r.w), r.fits) << r.c << " x " << r.w;
    const std::vector<eltwise_limits::piece> pieces =
        eltwise_limits::fix8b_pieces(r.n, r.c, r.h, r.w);
    ASSERT_FALSE(pieces.empty());
    if (r.fits) EXPECT_EQ(pieces.size(), 1u);
    int64_t at = 0;
    for (const eltwise_limits::piece& p : pieces) {
      EXPECT_EQ(p.offset, at);
      EXPECT_TRUE(eltwise_limits::fix8b_row_fits(p.c, p.w)) << p.c << " x " << p.w;
      EXPECT_LE(p.h, 65535);
      at += static_cast<int64_t>(p.n) * p.c * p.h * p.w;
    }
    EXPECT_EQ(at, static_cast<int64_t>(r.n) * r.c * r.h * r.w);
  }
  EXPECT_TRUE(eltwise_limits::fix8b_pieces(0, 3, 4, 5).empty());
}

// Each phase of the dilation split reads, tap by tap, the input element (or
// the pad) the dilated convolution reads for that output, and the phases
// together make every output once: walked against the convolution's own
// index rule, output by output.
TEST(KernelLimitTable, ConvDilationPhasesReadWhatTheDilatedConvolutionReads) {
  int walked = 0;
  for (int in : {1, 2, 5, 16, 17, 40})
    for (int p0 : {0, 1, 15, 16, 24, 36})
      for (int p1 : {0, 3, 16, 36})
        for (int k : {2, 3, 5})
          for (int d : {16, 17, 24, 36}) {
            const int out = in + p0 + p1 - (k - 1) * d;
            if (out <= 0) continue;
            int outs = 0;
            for (int r = 0; r < d; ++r) outs += conv_dilation_phase_of(r, in, p0, p1, k, d).outs;
            ASSERT_EQ(outs, out) << in << " " << p0 << " " << p1 << " " << k << " " << d;
            for (int y = 0; y < out; ++y) {
              const conv_dilation_phase ph = conv_dilation_phase_of(y % d, in, p0, p1, k, d);
              const int m = y / d;
              ASSERT_LT(m, ph.outs);
              for (int i = 0; i < k; ++i) {
                const int x = y - p0 + i * d;   // what the dilated convolution reads
                const int at = m + i - ph.top;  // the phase's padded view, from its rows
                const bool pad = at < 0 || at >= ph.rows;
                ASSERT_EQ(pad, x < 0 || x >= in) << y << " tap " << i;
                if (!pad) ASSERT_EQ(ph.first + (ph.t0 + at) * d, x) << y << " tap " << i;
                ++walked;
              }
              ASSERT_EQ(ph.top + ph.rows + ph.bottom - k + 1, ph.outs);
            }
          }
  EXPECT_GT(walked, 10000);
}

// The split's edges: a dilation of 15 is the command's own; 16 splits at
// stride 1 only; phases whose pads pass 15 or that read no input do not fit.
TEST(KernelLimitTable, ConvDilationEdges) {
  EXPECT_TRUE(conv_cmd_dilation_fits(15));
  EXPECT_FALSE(conv_cmd_dilation_fits(16));
  EXPECT_FALSE(conv_dilation_past_cmd(1, 64));  // one tap reads no dilation
  EXPECT_TRUE(conv_dilation_past_cmd(2, 16));
  EXPECT_TRUE(conv_dilation_phases_fit(40, 15, 15, 3, 15, 2));  // no split needed
  EXPECT_TRUE(conv_dilation_phases_fit(40, 16, 16, 3, 16, 1));
  EXPECT_FALSE(conv_dilation_phases_fit(40, 16, 16, 3, 16, 2));
  EXPECT_TRUE(conv_dilation_phases_fit(10, 36, 36, 3, 36, 1));  // DeepLab's rate on a small map
  // 16 phases of 300 pads each pass 15 pads of the command.
  EXPECT_FALSE(conv_dilation_phases_fit(40, 300, 300, 3, 16, 1));
  EXPECT_FALSE(conv_dilation_phases_fit(10, 20, 12, 2, 16, 1));  // phases with pads only
  // A column view of dilation d moves d elements a step: 128 bytes at most.
  EXPECT_EQ(MAX_WSTRIDE_BYTE_LEN, 128);
  EXPECT_TRUE(conv_dilation_view_fits(3, 32, 4));
  EXPECT_FALSE(conv_dilation_view_fits(3, 33, 4));
  EXPECT_TRUE(conv_dilation_view_fits(3, 64, 2));
  EXPECT_FALSE(conv_dilation_view_fits(3, 65, 2));
  EXPECT_TRUE(conv_dilation_view_fits(1, 1000, 4));  // one tap: no split
}

// The strided slice's pipeline at the widest row and the most channels one
// load holds, and one past each; a box that does not fit is planned as
// calls that each fit and together write every output element once.
// The integer shift kernels' slices: channels up to a command's field stay
// whole and one past it go in lane rounds; a row past a lane is cut along W;
// every extent of a slice fits a command.
TEST(KernelLimitTable, ShiftSliceEdges) {
  EXPECT_EQ(shift_slice_limits::kLanes, tpu_npu_num());
  struct Edge {
    int n, c, h, w;
    int64_t lane_bytes;  // per element of a lane row
    int want_c;
  };
  // clang-format off
  const Edge edges[] = {
      {1, 65535, 1, 1,      1, 65535}, {1, 65536, 1, 1,      1, 65472},
      {1, 70001, 1, 1,     10, 65472}, {1, 70001, 1, 1,   1000, 16768},
      {1, 1,     1, 65535,  1, 1},     {1, 1,     1, 65536,  1, 1},
      {65537, 1, 65537, 3,  1, 1},     {2, 3,     7, 200003, 10, 3},
  };
  // clang-format on
  const int64_t lane = tpu_local_mem_size_per_npu();
  for (const Edge& e : edges) {
    const std::string name = std::to_string(e.n) + "x" + std::to_string(e.c) + "x" +
                             std::to_string(e.h) + "x" + std::to_string(e.w);
    auto fits = [&](int64_t n, int64_t c, int64_t h, int64_t w) {
      return n * ((c + 63) / 64) * h * w * e.lane_bytes <= lane;
    };
    const shift_slice_limits::plan p = shift_slice_limits::plan_slices(e.n, e.c, e.h, e.w, fits);
    ASSERT_TRUE(p.ok) << name;
    EXPECT_EQ(e.want_c, p.c) << name;
    EXPECT_TRUE(fits(p.n, p.c, p.h, p.w)) << name;
    for (int x : {p.n, p.c, p.h, p.w}) EXPECT_TRUE(cmd_extent_limits::extent_fits(x)) << name;
  }
  // Only a slice of one element that does not fit is no plan.
  EXPECT_FALSE(
      shift_slice_limits::plan_slices(1, 1, 1, 1, [](int, int, int, int) { return false; }).ok);
}

TEST(KernelLimitTable, StrideSliceEdges) {
  EXPECT_EQ(strideslice_limits::kLoadBytes, 4 * tpu_local_mem_size_per_npu() / tpu_bank_num());
  EXPECT_EQ(strideslice_limits::kLanes, tpu_npu_num());
  struct Edge {
    std::vector<int> shape, stride;
    int tsize;
    bool fits;
  };
  // clang-format off
  const Edge edges[] = {
      {{1, 1, 2, 16384},  {1, 1, 1, 2}, 4, true},  {{1, 1, 2, 16385},  {1, 1, 1, 2}, 4, false},
      {{1, 1, 2, 32768},  {1, 1, 1, 2}, 2, true},  {{1, 1, 2, 32769},  {1, 1, 1, 2}, 2, false},
      {{1, 32768, 2, 20}, {1, 1, 2, 2}, 4, true},  {{1, 32769, 2, 20}, {1, 1, 2, 2}, 4, false},
      {{65535, 3},        {1, 2},       1, true},  {{65536, 3},        {1, 2},       1, false},
      {{1, 70001, 5},     {1, 1, 2},    4, false}, {{3, 1, 65537},     {1, 1, 2},    2, true},
      // Unit last steps and large ones never load rows.
      {{1, 1, 2, 70001},  {1, 1, 2, 1}, 4, true},  {{1, 1, 2, 70001},  {1, 1, 1, 70}, 4, true},
  };
  // clang-format on
  for (const Edge& e : edges) {
    const int dims = static_cast<int>(e.shape.size());
    int s[4] = {1, 1, 1, 1};
    for (int i = 0; i < dims; ++i) s[i] = e.shape[i];
    const std::vector<int> begin(4, 0);
    strideslice_limits::box b = strideslice_limits::resolve(
        dims, s[0], s[1], s[2], s[3], 0, 0, begin.data(), e.shape.data(), e.stride.data());
    strideslice_limits::reset_unit_axes(&b);
    const std::string name = std::to_string(s[1]) + "x" + std::to_string(s[3]);
    EXPECT_EQ(e.fits, strideslice_limits::call_fits(b, e.tsize)) << name;
    // Each planned call fits, and the calls' outputs tile the slice's.
    const std::vector<strideslice_limits::call> calls = strideslice_limits::plan_calls(b, e.tsize);
    EXPECT_EQ(e.fits, calls.size() == 1) << name;
    int64_t want = 1, at = 0;
    for (int k = 0; k < 4; ++k) want *= b.out[k];
    for (const strideslice_limits::call& c : calls) {
      EXPECT_TRUE(strideslice_limits::call_fits(c.b, e.tsize)) << name;
      EXPECT_EQ(at, c.out_offset) << name;
      at += int64_t{c.b.out[0]} * c.b.out[1] * c.b.out[2] * c.b.out[3];
    }
    EXPECT_EQ(want, at) << name;
  }
}

// The resize rules in this chip's sizes, their edges worked out by hand
// (two banks of 16 KiB a lane shared by the lane rows of channels, aligned
// down to whole units: 8192 FP32 columns for one row, 4096 for two, 5456
// 16-bit ones for three), and the kernel stopping exactly past them.
TEST(KernelLimitTable, InterpRowEdges) {
  EXPECT_EQ(interp_limits::kBankBytes, tpu_local_mem_size_per_npu() / tpu_bank_num());
  EXPECT_EQ(interp_limits::kLanes, tpu_npu_num());
  for (data_type_t t : {DT_FP32, DT_FP16, DT_BFP16})
    EXPECT_EQ(interp_limits::eu_num(tpu_data_type_size(t)), tpu_eu_num(t)) << t;
  EXPECT_TRUE(interp_limits::extent_fits(32767, 1));
  EXPECT_FALSE(interp_limits::extent_fits(1, 32768));
  struct Edge {
    int c, bytes, widest;
  };
  for (const Edge& e : {Edge{1, 4, 8192}, Edge{64, 4, 8192}, Edge{65, 4, 4096}, Edge{2, 2, 16384},
                        Edge{129, 2, 5456}}) {
    SCOPED_TRACE(e.c);
    EXPECT_EQ(interp_limits::bilinear_enlarge_widest(e.c, e.bytes), e.widest);
    EXPECT_TRUE(interp_limits::bilinear_enlarge_fits(e.c, 4, e.widest, e.bytes));
    EXPECT_FALSE(interp_limits::bilinear_enlarge_fits(e.c, 4, e.widest + 1, e.bytes));
    // One output row that fits two banks whole needs no slicing.
    EXPECT_TRUE(interp_limits::bilinear_enlarge_fits(e.c, 1, e.widest / 2, e.bytes));
  }
  // Both whole bilinear paths (aligned corners or not) stop one past the
  // widest row, and the extents' check one past 32767. The aligned-corner
  // one is taken where the FP32 scale is exact only: 16 / 4096 is.
  EXPECT_EXIT(
      IN_CHILD(nodechip_interp_parallel(0, 0, 1, 2, 2, 4097, 4, 8194, 0, 0, 0, 0, 4, DT_FP32)),
      testing::ExitedWithCode(kAssertStatus), "enlarge_bilinear_integer_size_no_pad_nac");
  EXPECT_EXIT(
      IN_CHILD(nodechip_interp_parallel(0, 0, 1, 65, 1, 17, 2, 4097, 0, 0, 1, 0, 4, DT_FP32)),
      testing::ExitedWithCode(kAssertStatus), "enlarge_bilinear_integer_size_no_pad_ac");
  EXPECT_EXIT(
      IN_CHILD(nodechip_interp_parallel(0, 0, 1, 1, 16384, 1, 32768, 2, 0, 0, 0, 0, 4, DT_FP32)),
      testing::ExitedWithCode(kAssertStatus), "output_h <= \\(32767\\)");
}

// The nearest upsample's factor in this chip's sizes: the outputs of one
// element take 169 x 169 FP32 (28561 x 4 bytes) of the 114688 two banks
// short of half the lane leave, 239 x 239 16-bit ones; the split stops
// exactly past them.
TEST(KernelLimitTable, UpsampleAndPad3dEdges) {
  EXPECT_EQ(upsample_limits::kLocalBytes, tpu_local_mem_size_per_npu());
  EXPECT_EQ(upsample_limits::kBankBytes, tpu_local_mem_size_per_npu() / tpu_bank_num());
  struct Edge {
    data_type_t t;
    int largest;
  };
  for (const Edge& e : {Edge{DT_FP32, 169}, Edge{DT_FP16, 239}, Edge{DT_BFP16, 239}}) {
    SCOPED_TRACE(e.largest);
    const int bytes = tpu_data_type_size(e.t);
    EXPECT_TRUE(upsample_limits::size_fits(e.largest, bytes));
    EXPECT_FALSE(upsample_limits::size_fits(e.largest + 1, bytes));
    int32_t secs[3];
    global_upsample_data_split(2, 3, 4, 5, e.largest, e.t, secs);
    EXPECT_EQ(secs[2], 5);  // one column a section
    EXPECT_EXIT(IN_CHILD(global_upsample_data_split(2, 3, 4, 5, e.largest + 1, e.t, secs)),
                testing::ExitedWithCode(233), "Assertion \"wslice > 0\" failed");
  }
  // A 5-D pad of the input's extent fits; one more stops the kernel.
  EXPECT_TRUE(pad_limits::side_fits(2, 2));
  EXPECT_FALSE(pad_limits::side_fits(3, 2));
  const int32_t pads[10] = {0, 0, 0, 0, 3, 0, 0, 0, 0, 0};
  EXPECT_EXIT(IN_CHILD(nodechip_pad3d(0, 0, 1, 2, 2, 3, 0.f, 4, pads, 0, DT_FP32)),
              testing::ExitedWithCode(233),
              "Assertion \"pad\\[D\\]\\[BEFORE\\] <= input_d\" failed");
}

// The pad modes: both kernels stop on a mode mode_known says no to, before
// any command; mode 4 is known to both but computed apart, so only 0 to 3
// are alike and the layers take no other.
TEST(KernelLimitTable, PadModes) {
  const pad_pair_t none[4] = {};
  for (const int mode : {-1, 5, 7}) {
    SCOPED_TRACE(mode);
    EXPECT_FALSE(pad_limits::mode_known(mode));
    EXPECT_FALSE(pad_limits::mode_alike(mode));
    EXPECT_EXIT(IN_CHILD(nodechip_pad(0, 0, 1, 1, 2, 2, 0.f, none, mode, DT_FP32)),
                testing::ExitedWithCode(233), "nodechip_pad: Assertion \"0\" failed");
    EXPECT_EXIT(IN_CHILD(nodechip_pad_local(0, 0, 1, 1, 2, 2, 0.f, none, mode, DT_FP32)),
                testing::ExitedWithCode(233), "nodechip_pad_local: Assertion \"0\" failed");
  }
  for (int mode = 0; mode <= 4; ++mode) {
    EXPECT_TRUE(pad_limits::mode_known(mode));
    EXPECT_EQ(pad_limits::mode_alike(mode), mode != 4);
  }
}

// A pixel shuffle's rows: block width x W elements in 87360 bytes (a third
// of a lane on a 64-byte boundary), W 10920 FP32 or 21840 16-bit at block 2;
// the kernel stops exactly past them.
TEST(KernelLimitTable, Depth2SpaceRowEdges) {
  EXPECT_EQ(depth2space_limits::kBufferBytes, tpu_local_mem_size_per_npu() / 3 / 64 * 64);
  struct Edge {
    int bw, bytes, widest;
  };
  // 8-bit rows meet the copy command's 65535-element W field first.
  for (const Edge& e :
       {Edge{2, 4, 10920}, Edge{2, 2, 21840}, Edge{3, 4, 7280}, Edge{2, 1, 32767}}) {
    SCOPED_TRACE(e.widest);
    EXPECT_TRUE(depth2space_limits::crd_row_fits(e.bw, e.widest, e.bytes));
    EXPECT_FALSE(depth2space_limits::crd_row_fits(e.bw, e.widest + 1, e.bytes));
  }
  const int32_t block[2] = {2, 2};
  const int32_t past[4] = {1, 4, 2, 10921};
  EXPECT_EXIT(IN_CHILD(nodechip_depth2space(0, 0, past, 4, block, 1, 1, 0, 1, DT_FP32)),
              testing::ExitedWithCode(233), "Assertion \"cap_per_npu\" failed");
  const int32_t past8[4] = {1, 4, 2, 32768};
  EXPECT_EXIT(IN_CHILD(nodechip_depth2space(0, 0, past8, 4, block, 1, 1, 0, 1, DT_INT8)),
              testing::ExitedWithCode(233), "Assertion \"cap_per_npu\" failed");
}

// The grid sampler's input extents and one item's index table (519168
// positions of 4 bytes in 0x1FB000 bytes), and the kernel stopping past them.
TEST(KernelLimitTable, GridSampleEdges) {
  EXPECT_TRUE(grid_sample_limits::input_extent_fits(32767));
  EXPECT_FALSE(grid_sample_limits::input_extent_fits(32768));
  EXPECT_FALSE(grid_sample_limits::input_extent_fits(0));
  EXPECT_TRUE(grid_sample_limits::index_table_fits(1, 519168));
  EXPECT_FALSE(grid_sample_limits::index_table_fits(1, 519169));
  EXPECT_FALSE(grid_sample_limits::index_table_fits(520, 1000));
  EXPECT_EXIT(IN_CHILD(nodechip_grid_sample(0, 0, 0, 1, 1, 4, 32768, 3, 4, 0, 1, 0, DT_FP32)),
              testing::ExitedWithCode(kAssertStatus), "input_w <= \\(32767\\)");
  EXPECT_EXIT(IN_CHILD(nodechip_grid_sample(0, 0, 0, 1, 1, 4, 4, 1, 519169, 0, 1, 0, DT_FP32)),
              testing::ExitedWithCode(kAssertStatus), "output_h \\* output_w <= 0x1FB000 / 4");
}

// The ROI kernels' map and attribute limits at their edges; the kernels'
// own refusals one past them are in global_roi_test.cpp.
TEST(KernelLimitTable, RoiMapEdges) {
  EXPECT_EQ(roi_limits::kL2Bytes, static_cast<int64_t>(L2_SRAM_SIZE));
  struct Case {
    bool pooling;
    int64_t n, c, h, w, boxes, box_len, ph, pw;
    float scale;
    const char* broken;  // nullptr: every limit holds
  };
  const char* kCols = "a feature map of at most 65535 columns";
  const char* kRows = "a feature map of at most 65535 rows";
  const Case cases[] = {
      {false, 1, 2, 4, 65535, 3, 5, 2, 2, 1.0f, nullptr},
      {false, 1, 2, 4, 65536, 3, 5, 2, 2, 1.0f, kCols},
      {true, 1, 1, 65535, 8, 3, 5, 2, 2, 1.0f, nullptr},
      {true, 1, 1, 65536, 8, 3, 5, 2, 2, 1.0f, kRows},
      {false, 2, 32767, 256, 256, 3, 5, 2, 2, 1.0f, nullptr},
      {false, 2, 32768, 256, 256, 3, 5, 2, 2, 1.0f,
       "a feature map of at most 2147483647 elements an image"},
      {false, 1, 2, 4, 8, 3, 6, 2, 2, 1.0f, "boxes of 4 or 5 values"},
      {false, 2, 2, 4, 8, 2, 4, 2, 2, 1.0f, nullptr},
      {false, 2, 2, 4, 8, 3, 4, 2, 2, 1.0f, "at most one box of 4 values an image"},
      {true, 1, 2, 4, 8, 3, 5, 259584, 1, 1.0f, nullptr},
      {true, 1, 2, 4, 8, 3, 5, 259585, 1, 1.0f,
       "at most 259584 output bins a box (their records fill the L2 SRAM)"},
      {false, 1, 2, 4, 8, 3, 5, 259585, 1, 1.0f, nullptr},
      {false, 1, 2, 4, 8, 3, 5, 0, 2, 1.0f, "at least one output bin each way"},
      {false, 1, 2, 4, 8, 3, 5, 2, 2, 1.5f, "a spatial scale in (0, 1]"},
  };
  for (const Case& k : cases) {
    const roi_limits::broken b = roi_limits::first_broken(k.pooling, k.n, k.c, k.h, k.w, k.boxes,
                                                          k.box_len, k.ph, k.pw, k.scale);
    EXPECT_EQ(std::string(b.limit ? b.limit : "none"), std::string(k.broken ? k.broken : "none"))
        << k.h << " x " << k.w << ", " << k.ph << " x " << k.pw;
  }
}

TEST(KernelLimitTable, IndexPutEdges) {
  EXPECT_TRUE(index_put_limits::indices_fit(3, 3));
  EXPECT_TRUE(index_put_limits::indices_fit(70000, 0));
  EXPECT_FALSE(index_put_limits::indices_fit(3, 4));
  EXPECT_FALSE(index_put_limits::accumulate_fits(true, false));
  EXPECT_TRUE(index_put_limits::accumulate_fits(false, false));
  // The kernel stops where the query says no, before it touches memory.
  const int shape[2] = {3, 3};
  EXPECT_EXIT(IN_CHILD(nodechip_index_put(0, 0, 0, 0, 0, shape, 2, 4, 1, 1, DT_FP32)),
              testing::ExitedWithCode(kAssertStatus), "H >= indice_len");
}

// The 3-D convolution's section plan at the edge of one output channel's
// weights: 1820 x 3 FP32 weight rows of 3 x 3 taps fit, 1821 x 3 do not.
TEST(KernelLimitTable, Conv3dSectionEdges) {
  EXPECT_EQ(conv3d_limits::kLaneBytes, tpu_local_mem_size_per_npu());
  EXPECT_EQ(conv3d_limits::kBanks, tpu_bank_num());
  EXPECT_EQ(conv3d_limits::kLanes, tpu_npu_num());
  for (int64_t icg : {1820, 1821}) {
    const int64_t folded = icg * 3;
    const conv3d_limits::section_shape s{1, folded, 4, 4, 4, 4, 1, 1, 3, 3, 4, 16, 4, 16};
    auto coef = [&](int64_t oc) {
      return conv3d_limits::float_coef_bytes(oc, folded, 3, 3, 4, true);
    };
    EXPECT_EQ(conv3d_limits::plan_sections(s, coef).valid, icg == 1820) << icg;
  }
  // FP16 rows are rounded up to 32 elements.
  EXPECT_EQ(conv3d_limits::float_weight_row(10911, false), 10912);
  EXPECT_EQ(conv3d_limits::float_weight_row(10911, true), 10911);
}

TEST(KernelLimitTable, ConvFloatPlanEdges) {
  EXPECT_EQ(conv_float_plan::kLaneBytes, tpu_local_mem_size_per_npu());
  EXPECT_EQ(conv_float_plan::kBanks, tpu_bank_num());
  EXPECT_EQ(conv_float_plan::kLanes, tpu_npu_num());
  using conv_float_plan::form;
  struct Case {
    const char* what;
    int64_t n, ic, hw, oc, groups;
    int k, d, pad, bytes;
    form want;
  };
  // One output channel's 3x3 weights and bias in 12 banks: 5461 FP32
  // channels (196600 bytes), 10912 16-bit ones (rounded to 32 channels).
  const Case cases[] = {
      {"FP32 coefficient room", 1, 5461, 7, 8, 1, 3, 1, 1, 4, form::plain},
      {"FP32 one channel past it", 1, 5462, 7, 8, 1, 3, 1, 1, 4, form::ic_blocks},
      {"FP32 past it in groups", 1, 10924, 7, 16, 2, 3, 1, 1, 4, form::ic_blocks},
      {"FP16 coefficient room", 1, 10912, 7, 8, 1, 3, 1, 1, 2, form::plain},
      {"FP16 past it", 1, 10913, 7, 8, 1, 3, 1, 1, 2, form::none},
      // DeepLabV3's ASPP: a rate-12 reach of 25 rows beside 4 channels'
      // weights a lane.
      {"ASPP 512 channels", 1, 512, 28, 256, 1, 3, 12, 12, 4, form::plain},
      {"ASPP 1024 channels", 2, 1024, 28, 256, 1, 3, 12, 12, 4, form::phases},
      {"ASPP 2048 channels FP16", 1, 2048, 28, 256, 1, 3, 12, 12, 2, form::phases},
      {"ASPP rate 6", 1, 2048, 28, 256, 1, 3, 6, 6, 4, form::plain},
      {"ASPP rate 24", 1, 2048, 28, 256, 1, 3, 24, 24, 4, form::phases},
  };
  for (const Case& c : cases) {
    const conv_float_plan::layer l{c.n,   c.ic,  c.hw,    c.hw,    c.oc, c.groups, c.k,
                                   c.k,   1,     1,       c.d,     c.d,  c.pad,    c.pad,
                                   c.pad, c.pad, c.bytes, c.bytes, true};
    EXPECT_EQ(static_cast<int>(conv_float_plan::form_of(l)), static_cast<int>(c.want)) << c.what;
  }
  // The fewest input-channel blocks whose plans fit, and none for a
  // stride the command does not carry (that form accumulates on its own).
  const conv_float_plan::layer wide{1, 8192, 7, 7, 8, 1, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 4, 4, true};
  EXPECT_EQ(conv_float_plan::ic_blocks(wide), 2);
  conv_float_plan::layer strided = wide;
  strided.sh = strided.sw = 16;
  EXPECT_EQ(conv_float_plan::ic_blocks(strided), 0);
}

// The reorg and batch-to-space limits in this chip's sizes, each at its
// edge, and the kernels stopping one past it. A reorg of channels that are
// not whole stride x stride groups left output elements unwritten.
TEST(KernelLimitTable, ReorgAndBatch2SpaceEdges) {
  EXPECT_EQ(depth2space_limits::kHalfBytes, tpu_local_mem_size_per_npu() / 2);
  struct Row {
    int w, bw, bytes;  // the widest input row that fits (a multiple of bw)
  };
  // An input row and its output row of w / bw in 131072 bytes: FP32 rows of
  // 21840 + 10920, 16-bit rows of 43680 + 21840 elements.
  for (const Row& r : {Row{21840, 2, 4}, Row{43680, 2, 2}, Row{24576, 3, 4}, Row{49152, 3, 2}}) {
    SCOPED_TRACE(r.w);
    EXPECT_TRUE(depth2space_limits::dcr_row_fits(r.w, r.bw, r.bytes));
    EXPECT_FALSE(depth2space_limits::dcr_row_fits(r.w + r.bw, r.bw, r.bytes));
  }
  // The reorg's space to depth reads [1, 4, 1, 10921] as rows of 21842.
  const int32_t past[4] = {1, 4, 1, 10921};
  EXPECT_EXIT(IN_CHILD(nodechip_reorg(0, 0, past, 4, 2, 2, 0, DT_FP32)),
              testing::ExitedWithCode(233), "Assertion \"nslice >= 1 && in_hslice >= 1\" failed");
  struct Channels {
    int c, stride;
    bool fits;
  };
  for (const Channels& k : {Channels{4, 2, true}, Channels{6, 2, false}, Channels{3, 2, false},
                            Channels{9, 3, true}, Channels{12, 3, false}, Channels{5, 1, true}}) {
    SCOPED_TRACE(k.c);
    EXPECT_EQ(depth2space_limits::reorg_channels_fit(k.c, k.stride, k.stride), k.fits);
    if (k.fits) continue;
    const int32_t shape[4] = {1, k.c, 2 * k.stride, 2 * k.stride};
    for (int reverse : {0, 1})
      EXPECT_EXIT(IN_CHILD(nodechip_reorg(0, 0, shape, 4, k.stride, k.stride, reverse, DT_FP32)),
                  testing::ExitedWithCode(233), "Assertion .* failed")
          << "reverse " << reverse;
    EXPECT_EXIT(IN_CHILD(nodechip_reorg_local(0, 0x20000, 0x10000, shape, 4, k.stride, k.stride, 1,
                                              DT_FP32)),
                testing::ExitedWithCode(233), "reorg_channels_fit");
  }
  // The local space to depth: one item, whole lane rounds, whole blocks.
  const int lanes = tpu_npu_num();
  EXPECT_TRUE(depth2space_limits::reorg_local_s2d_fits(1, lanes, 4, 6, 2, lanes));
  EXPECT_FALSE(depth2space_limits::reorg_local_s2d_fits(2, lanes, 4, 6, 2, lanes));
  EXPECT_FALSE(depth2space_limits::reorg_local_s2d_fits(1, lanes + 4, 4, 6, 2, lanes));
  EXPECT_FALSE(depth2space_limits::reorg_local_s2d_fits(1, lanes, 4, 5, 2, lanes));
  const int32_t two_items[4] = {2, 64, 4, 4};
  EXPECT_EXIT(IN_CHILD(nodechip_reorg_local(0, 0x20000, 0x10000, two_items, 4, 2, 2, 0, DT_FP32)),
              testing::ExitedWithCode(233), "n == 1 && C % NPU_NUM == 0");
  // Batch-to-space: 1365 block columns of 64 bytes in 87360 bytes.
  EXPECT_TRUE(depth2space_limits::batch2space_block_fits(1365));
  EXPECT_FALSE(depth2space_limits::batch2space_block_fits(1366));
  const int32_t items[4] = {1366, 1, 1, 1}, block[2] = {1, 1366}, crops[4] = {0, 0, 0, 0};
  EXPECT_EXIT(IN_CHILD(nodechip_batch2space(0, 0, DT_FP32, items, block, crops)),
              testing::ExitedWithCode(233), "batch2space_block_fits");
}

// The embedding bag's column of a bag in fourteen banks: 45056 FP32 or
// 73728 16-bit indices (704 lane rows of 64 bytes beside a 180224-byte
// transposed row, 1152 beside 147456).
TEST(KernelLimitTable, EmbeddingBagEdges) {
  EXPECT_EQ(embedding_bag_limits::kBankBytes, tpu_local_mem_size_per_npu() / tpu_bank_num());
  EXPECT_EQ(embedding_bag_limits::kBanks, tpu_bank_num());
  EXPECT_EQ(embedding_bag_limits::kLanes, tpu_npu_num());
  struct Edge {
    data_type_t t;
    int largest;
  };
  for (const Edge& e : {Edge{DT_FP32, 45056}, Edge{DT_FP16, 73728}, Edge{DT_BFP16, 73728}}) {
    SCOPED_TRACE(e.largest);
    const int bytes = tpu_data_type_size(e.t);
    EXPECT_TRUE(embedding_bag_limits::bag_fits(e.largest, bytes));
    EXPECT_FALSE(embedding_bag_limits::bag_fits(e.largest + 1, bytes));
    for (int64_t w : {1, 2, 3})
      EXPECT_EQ(embedding_bag_limits::slice_fits(e.largest + 1, w, bytes), false) << w;
  }
  EXPECT_TRUE(embedding_bag_limits::mode_fits(2));
  EXPECT_FALSE(embedding_bag_limits::mode_fits(3));
  // One bag of all the indices (offsets of 0) one past the edge.
  const uint64_t g = 0x100000000ull;  // the C model's global memory
  EXPECT_EXIT(IN_CHILD(ensure_cmodel(); nodechip_embeddingbag_parallel_float(
                           g, g + 0x100000, g + 0x200000, g + 0x300000, g + 0x400000, 4, 1, 45057,
                           1, 0, DT_FP32)),
              testing::ExitedWithCode(233), "icslice > 0");
}

// Gather-nd tuples, the axis shift, the quantised divide's types and modes,
// and the per-axis sort's shape: each query against its kernel's assertion.
TEST(KernelLimitTable, GatherShiftDivideSortLimits) {
  EXPECT_EQ(gather_nd_limits::kBanks, tpu_bank_num());
  struct Tuple {
    int k, dims;
    bool fits;
    const char* assertion;  // the kernel's, where it stops
  };
  for (const Tuple& t : {Tuple{15, 15, true, nullptr}, Tuple{16, 16, false, "index_mem_banks >= 1"},
                         Tuple{3, 2, false, "slice_dim <= shape_dims"}, Tuple{0, 2, false, nullptr},
                         Tuple{1, 1, true, nullptr}}) {
    SCOPED_TRACE(t.k);
    EXPECT_EQ(gather_nd_limits::tuple_fits(t.k, t.dims), t.fits);
    if (t.assertion == nullptr) continue;
    int32_t params[16], indices[2] = {1, t.k};
    for (int32_t& d : params) d = 1;
    EXPECT_EXIT(IN_CHILD(nodechip_gather_nd_tf(0, 0, 0, params, t.dims, indices, 2, 0, DT_FP32)),
                testing::ExitedWithCode(233), t.assertion);
  }
  EXPECT_TRUE(gather_nd_limits::rows_fit(INT32_MAX, 1));
  EXPECT_FALSE(gather_nd_limits::rows_fit(int64_t{INT32_MAX} + 1, 1));

  EXPECT_TRUE(shift_axis_limits::call_fits(8, 3, 3, 0));
  EXPECT_FALSE(shift_axis_limits::call_fits(9, 1, 0, 1));
  EXPECT_FALSE(shift_axis_limits::call_fits(0, 1, 0, 1));
  EXPECT_TRUE(shift_axis_limits::elements_fit(INT32_MAX));
  EXPECT_FALSE(shift_axis_limits::elements_fit(int64_t{INT32_MAX} + 1));
  const int32_t nine[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EXIT(IN_CHILD(nodechip_shift(0, 0, nine, 9, 1, 0, 1, DT_FP32)),
              testing::ExitedWithCode(233), "dims > 0 && dims <= FW_MAX_SHAPE_DIMS");
  const int32_t big[2] = {65536, 32768};
  EXPECT_EXIT(IN_CHILD(nodechip_shift(0, 0, big, 2, 1, 0, 1, DT_FP32)),
              testing::ExitedWithCode(233), "total <= INT32_MAX");

  struct Divide {
    int mode;
    bool fp32, integer, fits;
  };
  for (const Divide& d :
       {Divide{0, true, false, true}, Divide{1, false, true, true}, Divide{2, false, true, true},
        Divide{0, false, true, false}, Divide{1, true, false, false}, Divide{3, false, true, false},
        Divide{1, false, false, false}})
    EXPECT_EQ(quant_div_limits::mode_fits(d.mode, d.fp32, d.integer), d.fits) << d.mode;
  const dim4 one{1, 1, 1, 1};
  EXPECT_EXIT(IN_CHILD(nodechip_quant_div_local(0, 0x100, 0x200, 2, &one, 1, DT_INT32, DT_FP32)),
              testing::ExitedWithCode(kAssertStatus), "quant_mode == 0 && out_dtype == DT_FP32");
  EXPECT_EXIT(IN_CHILD(nodechip_quant_div_local(0, 0x100, 0x200, 2, &one, 3, DT_INT32, DT_INT32)),
              testing::ExitedWithCode(kAssertStatus), "quant_mode 3 is not 0, 1 or 2");
  EXPECT_EXIT(IN_CHILD(nodechip_quant_div_local(0, 0x100, 0x200, 2, &one, 0, DT_INT8, DT_FP32)),
              testing::ExitedWithCode(kAssertStatus), "in_dtype == DT_INT32");

  EXPECT_TRUE(sort_limits::shape_fits(8, 7));
  EXPECT_FALSE(sort_limits::shape_fits(9, 0));
  EXPECT_FALSE(sort_limits::shape_fits(2, 2));
  const int32_t shape[2] = {2, 3};
  EXPECT_EXIT(IN_CHILD(nodechip_sort_per_dim(0, 0, 0, 0, reinterpret_cast<uintptr_t>(shape), 2, 2,
                                             0, 0, 0, DT_FP32)),
              testing::ExitedWithCode(kAssertStatus), "sort per dim: 2 dimensions, axis 2");
}

// The max unpool: whole top planes of 21840 elements (12 bytes each) fit
// a lane; past them steps of bottom rows, a step of none for one bottom row
// (0.9 x 262144 / 12 top elements a step, 19660).
TEST(KernelLimitTable, UpsampleMaskEdges) {
  EXPECT_EQ(upsamplemask_limits::kLocalBytes, tpu_local_mem_size_per_npu());
  EXPECT_EQ(upsamplemask_limits::kLanes, tpu_npu_num());
  struct Edge {
    int bh, largest_bw;  // windows of 2 x 2
  };
  for (const Edge& e : {Edge{1, 5460}, Edge{2, 4914}, Edge{7, 4914}}) {
    SCOPED_TRACE(e.bh);
    EXPECT_TRUE(upsamplemask_limits::plan_fits(e.bh, e.largest_bw, 2 * e.bh, 2 * e.largest_bw));
    EXPECT_FALSE(
        upsamplemask_limits::plan_fits(e.bh, e.largest_bw + 1, 2 * e.bh, 2 * e.largest_bw + 2));
  }
  EXPECT_FALSE(upsamplemask_limits::plan_fits(4, 4, 3, 8));  // a window of no rows
  EXPECT_EXIT(IN_CHILD(nodechip_upsample_mask_forward(0, 0, 0, 1, 1, 1, 5461, 1, 2, 10922)),
              testing::ExitedWithCode(233), "bottom_h_step > 0");
  EXPECT_EXIT(IN_CHILD(nodechip_upsample_mask_forward(0, 0, 0, 1, 1, 4, 4, 1, 3, 8)),
              testing::ExitedWithCode(233), "g.kh > 0 && g.kw > 0");
}

// Adaptive pooling: a first block of one output position holds the widest
// bin (kh x kw elements and one more) in half a lane: 32766 elements of
// FP32 or 65534 of FP16; 360 x 360 to 2 x 2 has bins of 181 x 181, 361 of
// 182 x 182. The boxes' fields stop one past 32767.
TEST(KernelLimitTable, AdaptivePoolEdges) {
  EXPECT_EQ(adaptive_pool_limits::kLocalBytes, tpu_local_mem_size_per_npu());
  EXPECT_EQ(adaptive_pool_limits::kLanes, tpu_npu_num());
  struct Edge {
    data_type_t t;
    bool avg;
    int widest;  // the largest square input pooled to 2 x 2 that fits
  };
  for (const Edge& e :
       {Edge{DT_FP32, true, 360}, Edge{DT_FP32, false, 360}, Edge{DT_FP16, true, 508},
        Edge{DT_BFP16, false, 508}, Edge{DT_INT8, false, 722}}) {
    SCOPED_TRACE(e.widest);
    const int bytes = tpu_data_type_size(e.t);
    EXPECT_TRUE(adaptive_pool_limits::fits(e.widest, e.widest, 2, 2, bytes, e.avg));
    EXPECT_FALSE(adaptive_pool_limits::fits(e.widest + 1, e.widest + 1, 2, 2, bytes, e.avg));
    const uint32_t past = static_cast<uint32_t>(e.widest + 1);
    EXPECT_EXIT(IN_CHILD(nodechip_adaptive_pool(0, 0, e.t, 1, 1, past, past, 2, 2, e.avg ? 0 : 1)),
                testing::ExitedWithCode(kAssertStatus), "out_area > 0");
  }
  EXPECT_TRUE(adaptive_pool_limits::extent_fits(32767, 32767, 32767, 32767));
  for (int past = 0; past < 4; ++past) {
    int64_t e[4] = {8, 8, 4, 4};
    e[past] = 32768;
    EXPECT_FALSE(adaptive_pool_limits::extent_fits(e[0], e[1], e[2], e[3])) << past;
    EXPECT_FALSE(adaptive_pool_limits::fits(e[0], e[1], e[2], e[3], 4, true)) << past;
  }
  EXPECT_EXIT(IN_CHILD(nodechip_adaptive_pool(0, 0, DT_FP32, 1, 1, 1, 32768, 1, 64, 0)),
              testing::ExitedWithCode(233), "32767");
}

// LRN: one row of all channels in six buffers of the 131072 bytes beside
// the ping-pong partner: 21845 bytes a lane, rows of 5456 FP32 for one lane
// round of channels, 2720 for two; windows of up to 128 channels.
TEST(KernelLimitTable, LrnEdges) {
  EXPECT_EQ(lrn_limits::kLocalBytes, tpu_local_mem_size_per_npu());
  EXPECT_EQ(lrn_limits::kLanes, tpu_npu_num());
  EXPECT_TRUE(lrn_limits::size_fits(128));
  EXPECT_FALSE(lrn_limits::size_fits(129));
  EXPECT_FALSE(lrn_limits::size_fits(0));
  struct Edge {
    int n, c, h, widest;
  };
  for (const Edge& e : {Edge{1, 64, 2, 5456}, Edge{1, 64, 300, 5456}, Edge{2, 65, 3, 2720},
                        Edge{3, 128, 1, 2720}, Edge{1, 1000, 7, 336}}) {
    SCOPED_TRACE(e.widest);
    EXPECT_TRUE(lrn_limits::fits(e.n, e.c, e.h, e.widest, 5));
    EXPECT_FALSE(lrn_limits::fits(e.n, e.c, e.h, e.widest + 1, 5));
    EXPECT_EXIT(IN_CHILD(nodechip_lrn(0, 0, e.n, e.c, e.h, e.widest + 1, 1.f, 0.75f, 2.f, 5)),
                testing::ExitedWithCode(233), "hsecs <= Tensor_H");
  }
  EXPECT_EXIT(IN_CHILD(nodechip_lrn(0, 0, 1, 8, 2, 2, 1.f, 0.75f, 2.f, 129)),
              testing::ExitedWithCode(233), "size");
}

// A lookup's table in two banks: 8192 FP32, 16384 16-bit or 32768 8-bit
// entries; 8- and 16-bit integer indices only.
TEST(KernelLimitTable, LutEdges) {
  EXPECT_EQ(lut_limits::kTableBytes, 2 * tpu_local_mem_size_per_npu() / tpu_bank_num());
  for (int bytes : {4, 2, 1}) {
    SCOPED_TRACE(bytes);
    EXPECT_TRUE(lut_limits::table_fits(32768 / bytes, bytes));
    EXPECT_FALSE(lut_limits::table_fits(32768 / bytes + 1, bytes));
  }
  EXPECT_FALSE(lut_limits::table_fits(0, 1));
  for (data_type_t t : {DT_INT8, DT_UINT8, DT_INT16, DT_UINT16})
    EXPECT_TRUE(lut_limits::index_bytes_fit(tpu_data_type_size(t))) << t;
  EXPECT_FALSE(lut_limits::index_bytes_fit(tpu_data_type_size(DT_INT32)));
  const int32_t shape[2] = {3, 5};
  EXPECT_EXIT(IN_CHILD(nodechip_lut(0, 0, 0, shape, 2, 16385, DT_UINT8, DT_FP16, DT_FP16)),
              testing::ExitedWithCode(233), "nodechip_lut: Assertion \"table_len > 0 &&");
}

// The local resize's one form: each form the rule refuses stops the kernel.
TEST(KernelLimitTable, InterpLocalForms) {
  struct Form {
    int pad, ih, oh, code, align, half;
    bool fits;
  };
  // clang-format off
  const Form forms[] = {
      {0, 2, 4, 5, 1, 1, true},  {0, 2, 4, 3, 0, 1, true},  {0, 2, 4, 7, 0, 0, true},
      {0, 2, 4, 3, 1, 0, false}, {0, 2, 4, 7, 0, 1, false}, {0, 2, 4, 7, 1, 0, false},
      {0, 2, 4, 4, 0, 0, false}, {0, 2, 5, 5, 0, 0, false}, {1, 2, 4, 5, 0, 0, false},
      {0, 2, 32768, 5, 0, 0, false},
  };
  // clang-format on
  for (const Form& f : forms) {
    SCOPED_TRACE(std::to_string(f.code) + " " + std::to_string(f.oh));
    EXPECT_EQ(interp_limits::local_form_fits(f.pad, 0, f.ih, 3, f.oh, 6, f.code, f.align != 0,
                                             f.half != 0),
              f.fits);
    if (f.fits) continue;
    EXPECT_EXIT(IN_CHILD(nodechip_interp_local(0, 0x10000, 1, 2, f.ih, 3, f.oh, 6, f.pad, 0,
                                               static_cast<uint8_t>(f.align),
                                               static_cast<uint8_t>(f.half), f.code, DT_FP32)),
                testing::ExitedWithCode(kAssertStatus), "nodechip_interp_local");
  }
}

// The 8-bit local scale's forms and the float one's coefficient extents:
// each refused form stops the kernel.
TEST(KernelLimitTable, ScaleLocalForms) {
  EXPECT_TRUE(scale_limits::fix8b_signs_fit(true, true));
  EXPECT_FALSE(scale_limits::fix8b_signs_fit(false, true));
  EXPECT_FALSE(scale_limits::fix8b_signs_fit(true, false));
  EXPECT_TRUE(scale_limits::fix8b_version_fits(0, false));
  EXPECT_TRUE(scale_limits::fix8b_version_fits(10, true));
  EXPECT_FALSE(scale_limits::fix8b_version_fits(10, false));
  EXPECT_FALSE(scale_limits::fix8b_version_fits(1, true));
  EXPECT_TRUE(scale_limits::local_coeff_extent_fits(1, 7));
  EXPECT_TRUE(scale_limits::local_coeff_extent_fits(7, 7));
  EXPECT_FALSE(scale_limits::local_coeff_extent_fits(3, 7));
  static const int32_t shape[4] = {1, 4, 2, 2}, coeff[4] = {1, 2, 1, 1};
  const uint64_t sp = reinterpret_cast<uintptr_t>(shape), cp = reinterpret_cast<uintptr_t>(coeff);
  struct Form {
    int scale_signed, bias_signed, shift_coeff, version;
    const char* stop;
  };
  for (const Form& f : {Form{0, 1, 1, 0, "SIGNED scale"}, Form{1, 0, 1, 0, "SIGNED bias"},
                        Form{1, 1, 0, 10, "is_shift_coeff == 1"},
                        Form{1, 1, 1, 3, "NOT support this version scale"}}) {
    EXPECT_EXIT(IN_CHILD(nodechip_bnscale_fix8b_local_forward(
                    0, 0x8000, 0x10000, 0x10040, 0x10080, 0x4000, sp, 1, f.scale_signed,
                    f.bias_signed, 0, 0, 1, 1, f.shift_coeff, ROUND_HALF_UP, f.version)),
                testing::ExitedWithCode(233), f.stop);
  }
  EXPECT_EXIT(IN_CHILD(nodechip_scale_local_forward(0, 0x10000, 0x10040, 0x4000, sp, cp, 0.f, 0, 0,
                                                    1, 1, DT_FP32)),
              testing::ExitedWithCode(233), "co_dims\\[d\\] == in_dims\\[d\\]");
}

// The batch matmul's operand forms: a transposed left operand only beside a
// transposed right one, no accumulation of the right-transposed form.
TEST(KernelLimitTable, BatchMatmulLocalForms) {
  EXPECT_TRUE(batch_matmul_limits::trans_fits(false, false));
  EXPECT_TRUE(batch_matmul_limits::trans_fits(false, true));
  EXPECT_TRUE(batch_matmul_limits::trans_fits(true, true));
  EXPECT_FALSE(batch_matmul_limits::trans_fits(true, false));
  EXPECT_FALSE(batch_matmul_limits::accumulate_fits(false, true, true));
  EXPECT_TRUE(batch_matmul_limits::accumulate_fits(true, true, true));
  EXPECT_TRUE(batch_matmul_limits::accumulate_fits(false, false, true));
  const dim4 one{1, 8, 1, 8};
  EXPECT_EXIT(IN_CHILD(nodechip_batch_matmul_float_local(0, 0x1000, 0xFFFFFFFFu, 0x2000, 0, &one,
                                                         &one, DT_FP16, DT_FP16, 1, 0, 0, 0, 0, 0)),
              testing::ExitedWithCode(233), "\\(L_trans && R_trans\\) \\|\\| !L_trans");
  EXPECT_EXIT(IN_CHILD(nodechip_batch_matmul_float_local(0, 0x1000, 0xFFFFFFFFu, 0x2000, 0, &one,
                                                         &one, DT_FP16, DT_FP16, 0, 1, 0, 0, 0, 1)),
              testing::ExitedWithCode(233), "!\\(R_trans && !L_trans && result_add\\)");
}

// The FP32 global product: plain matrices, the right one transposed or not;
// the kernel's own assertions stop exactly where the query says no.
TEST(KernelLimitTable, BatchMatmulGlobalFp32Forms) {
  const int32_t shape[4] = {1, 2, 8, 8};
  for (int form = 0; form < 8; ++form) {
    const int L_trans = form & 1, R_trans = (form >> 1) & 1, h_batch = (form >> 2) & 1;
    const bool fits = batch_matmul_limits::fp32_form_fits(L_trans != 0, h_batch != 0);
    EXPECT_EQ(fits, !L_trans && !h_batch) << form;
    if (fits) continue;
    EXPECT_EXIT(IN_CHILD(nodechip_batch_matmul_float(0x1000, 0x2000, 0, 0x3000, DT_FP32, DT_FP32,
                                                     shape, shape, 4, 4, nullptr, nullptr, L_trans,
                                                     R_trans, h_batch, 0)),
                testing::ExitedWithCode(233),
                L_trans ? "Assertion \"!L_trans\" failed" : "Assertion \"!hdim_is_batch\" failed")
        << form;
  }
}

// The local eltwise's input counts and types.
TEST(KernelLimitTable, EltwiseLocalForms) {
  EXPECT_TRUE(eltwise_limits::local_input_count_fits(1, 8));
  EXPECT_TRUE(eltwise_limits::local_input_count_fits(8, 8));
  EXPECT_FALSE(eltwise_limits::local_input_count_fits(9, 8));
  EXPECT_FALSE(eltwise_limits::local_input_count_fits(0, 8));
  EXPECT_TRUE(eltwise_limits::local_types_fit(true, false, false));
  EXPECT_TRUE(eltwise_limits::local_types_fit(false, true, true));
  EXPECT_FALSE(eltwise_limits::local_types_fit(false, true, false));
  EXPECT_FALSE(eltwise_limits::local_types_fit(false, false, false));
}

// The 8-bit table softmax: channels on the lanes up to 2039 (a plane of
// more than one element), else rows on the lanes in channel slices, whose
// per-row column of sums beside the table stops past 1391616 channels.
TEST(KernelLimitTable, SoftmaxTfliteEdges) {
  EXPECT_EQ(softmax_limits::kTfliteLocalBytes, tpu_local_mem_size_per_npu());
  EXPECT_EQ(softmax_limits::kTfliteLanes, tpu_npu_num());
  EXPECT_TRUE(softmax_limits::tflite_on_lanes(2039, 1, 2));
  EXPECT_FALSE(softmax_limits::tflite_on_lanes(2040, 1, 2));
  EXPECT_FALSE(softmax_limits::tflite_on_lanes(16, 1, 1));
  for (int n : {1, 2, 64, 70000}) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(softmax_limits::tflite_fits(n, 1391616, 1, 1));
    EXPECT_FALSE(softmax_limits::tflite_fits(n, 1391617, 1, 1));
    EXPECT_TRUE(softmax_limits::tflite_fits(n, 29000, 3, 5));
  }
  // The slice search starts below the slices that cannot fit: the same
  // slice as a search down from all channels.
  auto r64 = [](int64_t x) { return (x + 63) / 64 * 64; };
  for (int c : {2, 2040, 28992, 29000, 60001}) {
    int64_t rows =
        softmax_limits::kTfliteBudget / ((8 * int64_t(c) + 127) / 128 * 128 + r64(c) + 64) * 64;
    int s = c;
    while (rows == 0 && s > 1) {
      --s;
      rows = softmax_limits::kTfliteBudget /
             (r64(s) + (8 * int64_t(s) + 127) / 128 * 128 + r64((c + s - 1) / s)) * 64;
    }
    const softmax_limits::tflite_slice t = softmax_limits::tflite_slice_of(c);
    EXPECT_EQ(t.c_slice, s) << c;
    EXPECT_EQ(t.rows_per_call, rows) << c;
  }
  EXPECT_EXIT(IN_CHILD(nodechip_softmax_tflite_fix8b(0, 0, 0, 1, 1391617, 1, 1, 0, 1.f, DT_INT8)),
              testing::ExitedWithCode(233), "table_lo \\+ table_size <= LOCAL_MEM_SIZE");
}

}  // namespace
