// The multi-crop-resize and warp kernels, launched by name on the C model
// with records packed here; outputs are compared with numpy transcriptions
// (float32, the pack's rounding half away from zero) and, for the general
// resize, with torch's bilinear interpolation. Every output region has guard
// bytes on both sides.
#include "cv_resize_warp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ar_test_util.h"
#include "kernel_test_util.h"
#include "tpu_kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every address below is an offset from the start of the modelled global memory. The warp and
// resize tests reuse the same offsets, so each test has to fill the regions it checks before it
// launches anything.
constexpr uint64_t kBase = GLOBAL_MEM_START_ADDR;
// Guard width in bytes on each side of a checked region. Neighbouring buffers need at least two
// guard widths between them, or filling one would overwrite the edge of the other.
constexpr uint32_t kGuard = 64;
constexpr uint8_t kFill = 0xA5;

uint8_t* gmem(uint64_t addr) { return static_cast<uint8_t*>(tpu_global_mem_addr(addr)); }

// Fills the region itself as well as both guards, so one call prepares for both checks:
// guards_intact for writes outside the region and all_fill for a region that should stay
// unwritten. It erases what was there, so it must come before the launch and must not cover loaded
// input.
void fill_region(uint64_t addr, uint64_t bytes) {
  std::memset(gmem(addr - kGuard), kFill, bytes + 2 * kGuard);
}

// Takes the same addr and bytes as the earlier fill_region call, since the upper guard is found at
// addr + bytes. With bytes equal to 0 the two guards touch and are still checked, which is how
// planes that a format does not have are covered.
bool guards_intact(uint64_t addr, uint64_t bytes) {
  const uint8_t* lo = gmem(addr - kGuard);
  const uint8_t* hi = gmem(addr + bytes);
  for (uint32_t i = 0; i < kGuard; ++i)
    if (lo[i] != kFill || hi[i] != kFill) return false;
  return true;
}

// Looks only at the bytes it is given. To include the guards, callers pass addr - kGuard and bytes
// + 2 * kGuard.
bool all_fill(uint64_t addr, uint64_t bytes) {
  const uint8_t* p = gmem(addr);
  for (uint64_t i = 0; i < bytes; ++i)
    if (p[i] != kFill) return false;
  return true;
}

// The same seed gives the same bytes on every run, because the standard fixes the mt19937
// sequence. Each byte is the low 8 bits of one draw.
Bytes random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// Keeps the bit pattern of a negative value through the unsigned cast; the oracle reads the four
// bytes back as np.int32.
void put_i32(Bytes* out, int32_t v) { ar_put_u32(out, static_cast<uint32_t>(v)); }
void put_f32(Bytes* out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  ar_put_u32(out, bits);
}

// The host's layout of the three records.
static_assert(offsetof(cv_warp_persp_param_t, output_addr) == 8, "");
// The kernels read these records by byte position, so a moved or resized field would change what
// they see without any compile error elsewhere. These checks stop the build instead.
static_assert(offsetof(cv_warp_persp_param_t, index_addr) == 16, "");
static_assert(offsetof(cv_warp_persp_param_t, plane_in_addr) == 24, "");
static_assert(offsetof(cv_warp_persp_param_t, plane_out_addr) == 32, "");
static_assert(offsetof(cv_warp_persp_param_t, m) == 40, "");
static_assert(offsetof(cv_warp_persp_param_t, src_w) == 92, "");
static_assert(offsetof(cv_warp_persp_param_t, dst_h) == 96, "");
static_assert(offsetof(cv_warp_persp_param_t, dst_w) == 100, "");
static_assert(sizeof(cv_warp_persp_param_t) == 104, "");
static_assert(offsetof(cv_warp_affine_param_t, plane_out_addr) == 32, "");
static_assert(offsetof(cv_warp_affine_param_t, m) == 40, "");
static_assert(offsetof(cv_warp_affine_param_t, reserved0) == 64, "");
static_assert(offsetof(cv_warp_affine_param_t, reserved1) == 72, "");
static_assert(offsetof(cv_warp_affine_param_t, src_h) == 76, "");
static_assert(offsetof(cv_warp_affine_param_t, src_w) == 80, "");
static_assert(offsetof(cv_warp_affine_param_t, dst_h) == 84, "");
static_assert(offsetof(cv_warp_affine_param_t, dst_w) == 88, "");
// 88 + 4 = 92 is not a multiple of 8, so the record, which holds 64-bit addresses, must have no
// tail padding.
static_assert(sizeof(cv_warp_affine_param_t) == 92, "");
static_assert(offsetof(cv_multi_crop_resize_param_t, input_u_addr) == 8, "");
static_assert(offsetof(cv_multi_crop_resize_param_t, input_v_addr) == 16, "");
static_assert(offsetof(cv_multi_crop_resize_param_t, staging_addr) == 24, "");
// The steps of 80 bytes from here to offset 432 are ten 64-bit addresses per array, and the steps
// of 40 from crop_x on are ten 32-bit values. That is where the limit of ten boxes comes from.
static_assert(offsetof(cv_multi_crop_resize_param_t, crop_addr) == 32, "");
static_assert(offsetof(cv_multi_crop_resize_param_t, resize_addr) == 112, "");
static_assert(offsetof(cv_multi_crop_resize_param_t, output0_addr) == 192, "");
static_assert(offsetof(cv_multi_crop_resize_param_t, output1_addr) == 272, "");
static_assert(offsetof(cv_multi_crop_resize_param_t, output2_addr) == 352, "");
static_assert(offsetof(cv_multi_crop_resize_param_t, height) == 432, "");
static_assert(offsetof(cv_multi_crop_resize_param_t, width) == 436, "");
static_assert(offsetof(cv_multi_crop_resize_param_t, dst_h) == 440, "");
static_assert(offsetof(cv_multi_crop_resize_param_t, dst_w) == 444, "");
static_assert(offsetof(cv_multi_crop_resize_param_t, box_num) == 448, "");
static_assert(offsetof(cv_multi_crop_resize_param_t, crop_x) == 452, "");
static_assert(offsetof(cv_multi_crop_resize_param_t, crop_y) == 492, "");
static_assert(offsetof(cv_multi_crop_resize_param_t, crop_h) == 532, "");
static_assert(offsetof(cv_multi_crop_resize_param_t, crop_w) == 536, "");
static_assert(offsetof(cv_multi_crop_resize_param_t, input_format) == 540, "");
static_assert(offsetof(cv_multi_crop_resize_param_t, output_format) == 544, "");
static_assert(sizeof(cv_multi_crop_resize_param_t) == 548, "");

// ---------------------------------------------------------------- warps

constexpr uint64_t kWarpIn = kBase + 0x10000;
// The source region before this one holds 0xF0000 bytes. The largest source used, 3 x 1024 x 300 =
// 921600 bytes (0xE1000), fits with room for the guard of the output. A bigger case needs this map
// checked again.
constexpr uint64_t kWarpOut = kBase + 0x100000;    // up to 3 MiB
constexpr uint64_t kWarpIndex = kBase + 0x500000;  // up to 4 MiB
constexpr uint64_t kWarpPlaneIn = kBase + 0x980000;
constexpr uint64_t kWarpPlaneOut = kBase + 0xA00000;  // up to 1 MiB

// One warp. The matrix maps an output position to a source position, row by row: for the affine
// form, source x = m[0] * x + m[1] * y + m[2] and source y = m[3] * x + m[4] * y + m[5]. The
// affine form uses the first six entries; entries left out of an initializer are zero.
struct WarpCase {
  const char* name;
  bool affine;
  float m[9];
  int src_h, src_w, dst_h, dst_w;
  bool exact = false;  // every X / Z and Y / Z exact in float32: no slack
};

// Nearest source pixel by the float32 transformation, clamped to the source.
const char kWarpOraclePy[] = R"PY(
import numpy as np
f = np.float32
# A zero Z divides by zero: IEEE's infinities and NaNs, without warnings.
np.seterr(divide='ignore', invalid='ignore')
data = open('in.bin', 'rb').read()
pos, out = 0, []
while pos < len(data):
    hdr = np.frombuffer(data, np.int32, 6, pos); pos += 24
    m = np.frombuffer(data, np.float32, 9, pos); pos += 36
    affine, sh, sw, dh, dw, exact = [int(v) for v in hdr]
    src = np.frombuffer(data, np.uint8, 3 * sh * sw, pos).reshape(3, sh, sw); pos += 3 * sh * sw
    y, x = np.meshgrid(np.arange(dh, dtype=f), np.arange(dw, dtype=f), indexing='ij')
    if affine:
        sx = (x * m[0] + (m[2] + f(0.5))) + y * m[1]
        sy = (x * m[3] + (m[5] + f(0.5))) + y * m[4]
    else:
        Z = (x * m[6] + m[8]) + y * m[7]
        sx = ((x * m[0] + m[2]) + y * m[1]) / Z + f(0.5)
        sy = ((x * m[3] + m[5]) + y * m[4]) / Z + f(0.5)
    # The chip's iterative divide may land an ulp off: a position this close
    # to a whole number may take the neighbouring pixel, unless the quotients
    # are exact in float32.
    near = lambda v: np.abs(v - np.round(v)) < 1e-4
    slack = (near(sx) | near(sy)) & (not affine) & (not exact)
    # fmax and fmin take the bound for a NaN (0 / 0 where Z is zero), as
    # IEEE 754's maxNum and minNum do; an infinity clamps to its edge.
    sx = np.floor(np.fmin(np.fmax(sx, f(0)), f(sw - 1))).astype(np.int64)
    sy = np.floor(np.fmin(np.fmax(sy, f(0)), f(sh - 1))).astype(np.int64)
    out.append(src[:, sy, sx].tobytes())
    out.append(slack.astype(np.uint8).tobytes())
open('out.bin', 'wb').write(b''.join(out))
)PY";

// Both records name their shared fields alike, so one body serves both; N is the number of matrix
// entries the record type has room for, and a larger N would write past m.
template <typename record_t, int N>
void launch_warp_as(const WarpCase& c, const char* kernel) {
  record_t rec;
  std::memset(&rec, 0x3C, sizeof(rec));  // the reserved fields are not read
  rec.input_addr = kWarpIn;
  rec.output_addr = kWarpOut;
  rec.index_addr = kWarpIndex;
  rec.plane_in_addr = kWarpPlaneIn;
  rec.plane_out_addr = kWarpPlaneOut;
  // Copies exactly N entries, so m[6] to m[8] of an affine case never reach the kernel.
  for (int k = 0; k < N; ++k) rec.m[k] = c.m[k];
  rec.src_h = c.src_h;
  rec.src_w = c.src_w;
  rec.dst_h = c.dst_h;
  rec.dst_w = c.dst_w;
  tpu_get_kernel_func_by_name(kernel)(&rec);
}

// The record type, the coefficient count and the kernel name have to change together, since the
// kernel receives only an untyped pointer to the record.
void launch_warp(const WarpCase& c) {
  if (c.affine)
    launch_warp_as<cv_warp_affine_param_t, 6>(c, "wq_cv_warp_affine_7104x");
  else
    launch_warp_as<cv_warp_persp_param_t, 9>(c, "wq_cv_warp_perspective_7104x");
}

class CvWarp : public OnCmodel {};

// Packs all cases into one blob and runs the oracle once, then launches the cases in the same
// order while a cursor walks through the oracle's output. Reordering the cases is harmless to the
// cursor but not to the extra check that picks the case at index 2.
TEST_F(CvWarp, OutputsTakeTheNearestClampedSourcePixelOnBothRoutes) {
  AR_REQUIRE_NUMPY();
  // Worked positions: in "3 x 3 halving" x = 59 gives 59 / 2 + 0.5 = 30, clamped to 29 in a source
  // 30 wide. With numerators of both signs, X = 3 - x: columns 0 to 2 go to plus infinity and take
  // column 29, column 3 is 0 / 0 and takes 0, and later columns go to minus infinity and take 0.
  const WarpCase cases[] = {
      {"affine identity", true, {1, 0, 0, 0, 1, 0}, 20, 30, 20, 30},
      {"3 x 3 identity", false, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 20, 30, 20, 30},
      {"affine shift by 5", true, {1, 0, 5, 0, 1, 0}, 20, 30, 20, 30},
      {"affine far away", true, {1, 0, -1000, 0, 1, 5000}, 20, 30, 24, 40},
      {"3 x 3 far away", false, {1, 0, 1e4f, 0, 1, -1e4f, 0, 0, 1}, 20, 30, 24, 40},
      {"affine dyadic", true, {0.5f, 0.25f, 1, -0.25f, 0.75f, 2}, 24, 40, 30, 50},
      {"3 x 3 halving", false, {1, 0, 0, 0, 1, 0, 0, 0, 2}, 20, 30, 40, 60, true},
      {"3 x 3 with a varying Z",
       false,
       {0.9f, 0.1f, 2, -0.05f, 1.1f, 1, 0.001f, 0.002f, 1},
       20,
       30,
       24,
       40},
      {"chunked 1088 x 64", true, {0.5f, 0, 0, 0, 0.03125f, 0}, 40, 50, 1088, 64},
      // The chip's iterative divide may end an ulp below a whole X / Z: the
      // large grid keeps to the affine form, whose sums are exact here.
      {"one grid 1024 x 1024", true, {0.03125f, 0, 0, 0, 0.03125f, 0}, 40, 50, 1024, 1024},
      // X / 1 and Y / 1 of the 3 x 3 identity are whole, as the source
      // positions it takes.
      {"3 x 3 identity, one grid 1024 x 1024", false, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1024, 300,
       1024, 1024, true},
      {"3 x 3 halving by Z = 2, one grid 1024 x 1024", false, {1, 0, 1, 0, 1, 0, 0, 0, 2}, 300,
       300, 1024, 1024, true},
      // A zero Z puts the point at infinity: X / 0 is an infinity, clamped to
      // the edge on its side, and 0 / 0 a NaN, which the clamp turns into 0.
      {"3 x 3 with Z zero everywhere", false, {1, 0, 0, 0, 1, 0, 0, 0, 0}, 20, 30, 24, 40},
      {"3 x 3 with Z zero everywhere, numerators of both signs", false,
       {-1, 0, 3, 0, -1, 2, 0, 0, 0}, 20, 30, 24, 40},
      {"3 x 3 with Z zero on column 5", false, {1, 0, 0, 0, 1, 0, 1, 0, -5}, 20, 30, 24, 40},
      {"3 x 3 with Z zero on row 7, negative past it", false, {1, 0, 2, 0, 1, -3, 0, -1, 7}, 20,
       30, 24, 40},
  };
  // Per case the blob holds six int32 values (24 bytes), nine floats (36 bytes) and the three
  // source planes. The oracle steps through it by these sizes alone, with no separators, so a
  // change here needs the same change in the script.
  Bytes blob;
  std::vector<Bytes> inputs;
  for (const auto& c : cases) {
    inputs.push_back(random_bytes(3u * c.src_h * c.src_w, static_cast<unsigned>(c.dst_w)));
    for (int v : {c.affine ? 1 : 0, c.src_h, c.src_w, c.dst_h, c.dst_w, c.exact ? 1 : 0})
      put_i32(&blob, v);
    // Nine floats are written even for an affine case, with zeros in the last three places,
    // because the oracle always skips 36 bytes.
    for (int k = 0; k < 9; ++k) put_f32(&blob, c.affine && k >= 6 ? 0.f : c.m[k]);
    blob.insert(blob.end(), inputs.back().begin(), inputs.back().end());
  }
  Bytes want;
  ASSERT_TRUE(ar_run_oracle(kWarpOraclePy, blob, &want));
  // Byte offset of the current case in the oracle's output, where each case takes 3 * dst_h *
  // dst_w pixel bytes followed by dst_h * dst_w slack bytes.
  size_t at = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const WarpCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const uint64_t out_bytes = 3ull * c.dst_h * c.dst_w;
    // One 32-bit index per output pixel; the three planes share the same indices.
    const uint64_t index_bytes = 4ull * c.dst_h * c.dst_w;
    std::memcpy(gmem(kWarpIn), inputs[i].data(), inputs[i].size());
    fill_region(kWarpOut, out_bytes);
    fill_region(kWarpIndex, index_bytes);
    // The plane buffers hold a single plane, so a third of the input or output size. Filling them
    // also clears what the previous case left there.
    fill_region(kWarpPlaneIn, inputs[i].size() / 3);
    fill_region(kWarpPlaneOut, out_bytes / 3);
    launch_warp(c);
    EXPECT_TRUE(guards_intact(kWarpOut, out_bytes));
    EXPECT_TRUE(guards_intact(kWarpIndex, index_bytes)) << "only dst_h rows of indices are stored";
    EXPECT_TRUE(guards_intact(kWarpPlaneIn, inputs[i].size() / 3));
    EXPECT_TRUE(guards_intact(kWarpPlaneOut, out_bytes / 3));
    const uint64_t pixels = out_bytes / 3;
    // Stops before the loop below reads past a short oracle result.
    ASSERT_LE(at + out_bytes + pixels, want.size());
    size_t bad = 0;
    // The slack map has one byte per pixel, shared by the three planes, hence k % pixels. With 24
    // x 40 outputs (960 pixels), byte 1000 is pixel 40 of plane 1 and uses slack byte 40. A pixel
    // with slack set may hold any value.
    for (uint64_t k = 0; k < out_bytes; ++k)
      bad += gmem(kWarpOut)[k] != want[at + k] && !want[at + out_bytes + k % pixels];
    EXPECT_EQ(0u, bad) << "of " << out_bytes << " output bytes differ";
    // Index 2 is "affine shift by 5". At x = 25 the wanted column is min(30, 29) = 29, so this
    // also exercises the clamp at the right edge.
    if (i == 2) {  // out(x, y) = in(min(x + 5, src_w - 1), y), checked without the oracle too
      for (int p = 0; p < 3; ++p)
        for (int y = 0; y < c.dst_h; ++y)
          for (int x = 0; x < c.dst_w; ++x)
            ASSERT_EQ(inputs[i][(p * c.src_h + y) * c.src_w + std::min(x + 5, c.src_w - 1)],
                      gmem(kWarpOut)[(p * c.dst_h + y) * c.dst_w + x]);
    }
    at += out_bytes + pixels;
  }
  // Every byte of the oracle's output must have been used, which shows that both sides agree on
  // the number of cases and their sizes.
  EXPECT_EQ(want.size(), at);
}

// The index passes cover every output row once, in order, and their four
// buffers fit one lane. 1024 x 1024 is one grid; 1088 x 64 two chunks of
// 544 rows; 3887 x 3970 gives 16 chunks, 15 of 242 rows and a last of 257
// rows whose buffers would need 80640 bytes each, so it runs in two passes.
TEST(CvWarpPlan, PassesCoverTheRowsAndFitTheLocalMemory) {
  // Tests the planning function alone, without launching a kernel. The expected column count is
  // dst_w rounded up to a multiple of 64, as in 3970 to 4032 and 1 to 64.
  const struct {
    int dst_h, dst_w;
    std::vector<int> rows;  // the rows of each pass, or empty to skip this check
    // Zero marks a grid that must be refused, for which the plan comes back empty.
    int cols;
  } cases[] = {
      {1024, 1024, {1024}, 1024}, {1, 1, {1}, 64},        {1088, 64, {544, 544}, 64},
      {3887, 3970, {}, 4032},     {4096, 4096, {}, 4096}, {1025, 2000, {}, 2048},
      {4100, 4, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dst_h) + " x " + std::to_string(c.dst_w));
    const auto passes = cv_warp_index_passes(c.dst_h, c.dst_w);
    if (c.cols == 0) {
      EXPECT_TRUE(passes.empty());
      continue;
    }
    // The first row the next pass must start at. Comparing it before adding the pass's rows rules
    // out both gaps and overlaps, and the check after the loop rules out a short or long total.
    int next = 0;
    std::vector<int> rows;
    for (const auto& p : passes) {
      EXPECT_EQ(next, p.first_row);
      EXPECT_EQ(c.cols, p.cols);
      // Four buffers of 4-byte values, with the rows spread over 64 lanes and rounded up. For 1024
      // x 1024 a lane holds 16 rows: 16 * 1024 * 4 = 65536 bytes per buffer, 262144 for all four.
      EXPECT_LE(4 * ((p.rows + 63) / 64) * p.cols * 4, tpu_local_mem_size_per_npu());
      next += p.rows;
      rows.push_back(p.rows);
    }
    EXPECT_EQ(c.dst_h, next);
    if (!c.rows.empty()) {
      EXPECT_EQ(c.rows, rows);
    }
  }
  // 15 chunks of 242 rows end at row 3630 and leave 3887 - 3630 = 257, which takes passes 15 and
  // 16. Only the sum of those two is fixed here, not where the split falls.
  const auto tall = cv_warp_index_passes(3887, 3970);
  ASSERT_EQ(17u, tall.size());
  EXPECT_EQ(242, tall[0].rows);
  EXPECT_EQ(15 * 242, tall[15].first_row);
  EXPECT_EQ(257, tall[15].rows + tall[16].rows);
}

// Above a grid of 4096 the kernel says so and leaves the output and the
// index buffer alone.
TEST_F(CvWarp, GridsAbove4096AreRefusedWithoutAGather) {
  // Only the height, 4100, is above the limit; the width of 4 keeps the output to 49200 bytes. No
  // source is loaded, because the kernel is expected to stop before it gathers.
  const WarpCase c{"too tall", true, {1, 0, 0, 0, 1, 0}, 8, 8, 4100, 4};
  fill_region(kWarpOut, 3ull * 4100 * 4);
  fill_region(kWarpIndex, 4ull * 4100 * 4);
  testing::internal::CaptureStdout();
  launch_warp(c);
  EXPECT_EQ("Not support yet !\n", testing::internal::GetCapturedStdout());
  // The checked range includes both guards, so one call shows that nothing in or around the output
  // was written.
  EXPECT_TRUE(all_fill(kWarpOut - kGuard, 3ull * 4100 * 4 + 2 * kGuard));
  EXPECT_TRUE(all_fill(kWarpIndex - kGuard, 4ull * 4100 * 4 + 2 * kGuard));
}

// ---------------------------------------------------------------- multi-crop-resize

constexpr uint64_t kImg = kBase + 0x10000;  // Y or the three planes
// The regions are sized for the cases below: 128 KiB for the first plane or planes, 64 KiB up to
// the V plane, then staging from 1 MiB on with 1 MiB of room.
constexpr uint64_t kImgU = kBase + 0x30000;
constexpr uint64_t kImgV = kBase + 0x40000;
constexpr uint64_t kStaging = kBase + 0x100000;
// Ten crop buffers of 256 KiB each end at 0x480000, before the resize buffers start. The largest
// crop used, 3 planes of 20 x 500 floats, takes 120000 bytes.
uint64_t crop_buf(int i) { return kBase + 0x200000 + 0x40000ull * i; }
// Ten buffers of 0x60000 = 393216 bytes end at 0x8C0000, before the outputs. The largest result, 3
// planes of 48 x 600 floats, takes 345600 bytes.
uint64_t resize_buf(int i) { return kBase + 0x500000 + 0x60000ull * i; }
// Ten boxes at 0x18000 apart take 0xF0000 bytes, which fits in the 0x100000 between one output
// plane and the next.
uint64_t out_buf(int plane, int i) {
  return kBase + 0x900000 + 0x100000ull * plane + 0x18000ull * i;
}

// One launch: every box shares one crop size and one output size, and only the corners differ. The
// format codes, as the size functions below lay them out, are 0 for a full plane and two quarter
// planes, 3 for a full plane and one interleaved half plane, 8 for three full planes and 14 for a
// single plane.
struct BoxCase {
  const char* name;
  int in_fmt, out_fmt, height, width;
  std::vector<std::pair<int, int>> boxes;  // (x, y)
  int crop_h, crop_w, dst_h, dst_w;
};

// Counts planes after unpacking, not in the input: formats 0 and 3 have their small chroma planes
// spread to full size in staging, so they count as three as well.
int channels_of(int fmt) { return fmt == 14 ? 1 : 3; }

// Bytes of the input planes by format: Y (or all three planes), U or UV, V.
std::vector<size_t> input_sizes(const BoxCase& c) {
  // The first plane keeps all its rows even when the height is odd, while chroma covers whole row
  // pairs only: a height of 131 gives 65 chroma rows.
  const size_t hw = static_cast<size_t>(c.height) * c.width;
  const size_t chroma_rows = static_cast<size_t>(c.height / 2);
  switch (c.in_fmt) {
    case 0:
      return {hw, chroma_rows * (c.width / 2), chroma_rows * (c.width / 2)};
    case 3:
      return {hw, chroma_rows * c.width, 0};
    case 8:
      return {3 * hw, 0, 0};
    default:
      return {hw, 0, 0};
  }
}

// Bytes of the packed planes of one box (whole row pairs only).
std::vector<size_t> output_sizes(int fmt, int rows, int cols) {
  // An odd last row is dropped before packing. Format 3 at 10 x 12 gives 120 bytes and one
  // interleaved plane of 60; format 0 at 24 x 32 gives 768, 192 and 192.
  const size_t full = static_cast<size_t>(rows / 2 * 2) * cols;
  switch (fmt) {
    case 0:
      return {full, full / 4, full / 4};
    case 3:
      return {full, full / 2, 0};
    case 8:
      return {full, full, full};
    default:
      return {full, 0, 0};
  }
}

// The three phases in numpy; the general resize is torch's bilinear
// interpolation, the 2x route its four-tap weights in float64. Per case:
// staging, then per box the resized floats (when resized), the packed bytes
// and a byte per packed byte that is 1 where the value lies within 2e-3 of a
// rounding tie (the kernel's float may then round the other way).
const char kResizeOraclePy[] = R"PY(
import numpy as np, torch, torch.nn.functional as F
f, u8 = np.float32, np.uint8
data = open('in.bin', 'rb').read()
pos, out = 0, []
def take(n, dt):
    global pos
    a = np.frombuffer(data, dt, n, pos); pos += n * np.dtype(dt).itemsize
    return a
def spread(q): return np.repeat(np.repeat(q, 2, 0), 2, 1)
def two_x(s):
    n, m = s.shape
    r = np.arange(2 * n); c = np.arange(2 * m)
    near_r, near_c = r // 2, c // 2
    far_r = np.clip(np.where(r % 2 == 0, near_r - 1, near_r + 1), 0, n - 1)
    far_c = np.clip(np.where(c % 2 == 0, near_c - 1, near_c + 1), 0, m - 1)
    s = s.astype(np.float64)
    v = (9 * s[near_r][:, near_c] + 3 * s[near_r][:, far_c] + 3 * s[far_r][:, near_c]
         + s[far_r][:, far_c]) / 16
    return v.astype(f)
def pack(p, fmt):
    R = p.shape[1] // 2 * 2
    p = p[:, :R]
    outs = [p[0]]
    if fmt == 8: outs += [p[1], p[2]]
    if fmt in (0, 3):
        avg = []
        for q in (p[1], p[2]):
            s = q[0::2] + q[1::2]
            avg.append((s[:, 0::2] + s[:, 1::2]) * f(0.25))
        if fmt == 0: outs += avg
        else:
            inter = np.empty((R // 2, p.shape[2]), f)
            inter[:, 0::2], inter[:, 1::2] = avg
            outs.append(inter)
    for o in outs:
        out.append(np.clip(np.floor(o + f(0.5)), 0, 255).astype(u8).tobytes())
    for o in outs:
        out.append((np.abs(o - np.floor(o) - 0.5) < 2e-3).astype(u8).tobytes())
while pos < len(data):
    inf, outf, H, W, nb, ch, cw, dh, dw = [int(v) for v in take(9, np.int32)]
    xy = take(2 * nb, np.int32).reshape(nb, 2)
    R = H // 2 * 2
    if inf == 8:
        st = take(3 * H * W, u8).reshape(3, H, W).astype(f)
    else:
        Y = take(H * W, u8).reshape(H, W).astype(f)
        if inf == 0:
            U = take(H // 2 * (W // 2), u8).reshape(H // 2, W // 2).astype(f)
            V = take(H // 2 * (W // 2), u8).reshape(H // 2, W // 2).astype(f)
            st = np.stack([Y[:R], spread(U), spread(V)])
        elif inf == 3:
            UV = take(H // 2 * W, u8).reshape(H // 2, W).astype(f)
            st = np.stack([Y[:R], spread(UV[:, 0::2]), spread(UV[:, 1::2])])
        else:
            st = Y[None]
    st = st[:, :R]
    out.append(st.astype(f).tobytes())
    for x, y in xy:
        box = st[:, y:y + ch, x:x + cw]
        if (ch, cw) != (dh, dw):
            src = box[:1 if outf == 14 else 3]
            if dh == 2 * ch and dw == 2 * cw:
                box = np.stack([two_x(q) for q in src])
            else:
                box = F.interpolate(torch.from_numpy(np.ascontiguousarray(src))[None], size=(dh, dw),
                                    mode='bilinear', align_corners=False)[0].numpy()
            out.append(box.astype(f).tobytes())
        pack(box, outf)
open('out.bin', 'wb').write(b''.join(out))
)PY";

// Looks the modules up without importing them: importing torch costs seconds.
bool python_has_torch() {
  // The static makes the lookup run once per process. Python's sys.exit(False) is status 0, so the
  // command succeeds only when both names are found.
  static const bool ok =
      system((std::string(QY_TEST_PYTHON) +
              " -c 'import pkgutil, sys; names = {m.name for m in pkgutil.iter_modules()}; "
              "sys.exit(not {\"numpy\", \"torch\"} <= names)' >/dev/null 2>&1")
                 .c_str()) == 0;
  return ok;
}

// Builds the record for a case, with at most ten boxes, since each box fills one slot of the
// ten-entry arrays. Slots past the last box stay zero. Callers may then alter single fields to
// provoke an error.
cv_multi_crop_resize_param_t box_record(const BoxCase& c) {
  cv_multi_crop_resize_param_t rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.input_addr = kImg;
  rec.input_u_addr = kImgU;
  rec.input_v_addr = kImgV;
  rec.staging_addr = kStaging;
  for (size_t i = 0; i < c.boxes.size(); ++i) {
    rec.crop_addr[i] = crop_buf(static_cast<int>(i));
    rec.resize_addr[i] = resize_buf(static_cast<int>(i));
    // Plane k's address array is reached by stepping 10 * k entries from output0_addr. This relies
    // on the three arrays lying back to back, as the offsets 192, 272 and 352 asserted above
    // require.
    for (int k = 0; k < 3; ++k)
      (&rec.output0_addr[0] + 10 * k)[i] = out_buf(k, static_cast<int>(i));
    rec.crop_x[i] = c.boxes[i].first;
    rec.crop_y[i] = c.boxes[i].second;
  }
  rec.height = c.height;
  rec.width = c.width;
  rec.dst_h = c.dst_h;
  rec.dst_w = c.dst_w;
  rec.box_num = static_cast<int32_t>(c.boxes.size());
  rec.crop_h = c.crop_h;
  rec.crop_w = c.crop_w;
  rec.input_format = c.in_fmt;
  rec.output_format = c.out_fmt;
  return rec;
}

// Compares n floats in global memory with those at byte offset at in want. The values are copied
// out with memcpy because that offset need not be aligned for a float.
size_t count_float_misses(uint64_t addr, const Bytes& want, size_t at, size_t n, float tol) {
  size_t bad = 0;
  for (size_t k = 0; k < n; ++k) {
    float got, ref;
    std::memcpy(&got, gmem(addr + 4 * k), 4);
    std::memcpy(&ref, want.data() + at + 4 * k, 4);
    // Written as a negated comparison so that a NaN on either side counts as a miss; a plain
    // "greater than tol" would let it through.
    bad += !(std::fabs(got - ref) <= tol);
  }
  return bad;
}

class CvMultiCropResize : public OnCmodel {};

// Checks each phase from its own buffer: staging, resized floats, then packed bytes. The first
// phase to differ shows where an error began. All cases go through one oracle run, as in the warp
// test.
TEST_F(CvMultiCropResize, BoxesMatchTheUnpackResizeAndPackOfTheOracle) {
  if (!python_has_torch()) GTEST_SKIP() << "numpy and torch are not available for " QY_TEST_PYTHON;
  // The sizes choose the route: equal crop and output sizes skip the resize, a doubling on both
  // axes takes the exact 2x path, and anything else the general one. Several boxes touch the image
  // edge, such as (28, 20) with a 20 x 20 crop in a 40 x 48 image, where 28 + 20 = 48 and 20 + 20
  // = 40.
  const BoxCase cases[] = {
      {"general up, 8 to 8", 8, 8, 40, 48, {{0, 0}, {28, 20}, {5, 7}}, 20, 20, 24, 30},
      {"general down, 0 to 3", 0, 3, 36, 40, {{0, 0}, {16, 14}}, 22, 24, 10, 12},
      {"exact 2x, 3 to 0", 3, 0, 32, 36, {{2, 4}, {20, 18}}, 12, 16, 24, 32},
      {"output size passes through, 14", 14, 14, 30, 34, {{3, 5}}, 14, 18, 14, 18},
      {"130 rows in slices of 128 and 2, 0 to 8", 0, 8, 130, 20, {{0, 100}}, 30, 20, 30, 20},
      {"general, one plane out", 8, 14, 24, 26, {{1, 1}}, 15, 17, 22, 9},
      {"odd height, exact 2x, 3 to 3", 3, 3, 131, 16, {{0, 120}}, 8, 8, 16, 16},
      {"no box", 8, 8, 4, 8, {}, 2, 2, 4, 4},
      // Rows of two passes each: the next pass's source rows load beside the arithmetic.
      {"general in two passes, 8 to 0", 8, 0, 24, 520, {{7, 2}}, 20, 500, 24, 1000},
      {"exact 2x in two passes, 8 to 8", 8, 8, 26, 320, {{10, 1}}, 24, 300, 48, 600},
  };
  Bytes blob;
  std::vector<std::vector<Bytes>> inputs;
  for (size_t n = 0; n < std::size(cases); ++n) {
    const BoxCase& c = cases[n];
    // Nine values in the order the oracle unpacks them, followed by an x, y pair per box and then
    // the input planes.
    for (int v : {c.in_fmt, c.out_fmt, c.height, c.width, static_cast<int>(c.boxes.size()),
                  c.crop_h, c.crop_w, c.dst_h, c.dst_w})
      put_i32(&blob, v);
    for (const auto& b : c.boxes) {
      put_i32(&blob, b.first);
      put_i32(&blob, b.second);
    }
    inputs.emplace_back();
    // Each plane of a case gets its own seed, so swapped planes show up as differences. Empty
    // planes still advance the seed but add nothing to the blob.
    unsigned seed = 100 + static_cast<unsigned>(n);
    for (size_t size : input_sizes(c)) {
      inputs.back().push_back(random_bytes(size, seed++));
      blob.insert(blob.end(), inputs.back().back().begin(), inputs.back().back().end());
    }
  }
  Bytes want;
  ASSERT_TRUE(ar_run_oracle(kResizeOraclePy, blob, &want));
  const uint64_t in_addr[3] = {kImg, kImgU, kImgV};
  size_t at = 0;
  for (size_t n = 0; n < std::size(cases); ++n) {
    const BoxCase& c = cases[n];
    SCOPED_TRACE(c.name);
    for (int k = 0; k < 3; ++k)
      if (!inputs[n][k].empty())
        std::memcpy(gmem(in_addr[k]), inputs[n][k].data(), inputs[n][k].size());
    // Number of floats the oracle writes for staging. It drops an odd last row, whereas the
    // kernel's staging planes are laid out at the full height.
    const size_t staged = static_cast<size_t>(channels_of(c.in_fmt)) * (c.height / 2 * 2) * c.width;
    fill_region(kStaging, 4ull * 3 * c.height * c.width);
    const bool resized = c.crop_h != c.dst_h || c.crop_w != c.dst_w;
    // A crop keeps all the planes of the unpacked input, while the resize makes only those the
    // output format needs. From format 8 to 14 the crop has three planes and the resize buffer
    // one.
    const size_t crop_bytes = 4ull * channels_of(c.in_fmt) * c.crop_h * c.crop_w;
    const size_t resize_bytes = 4ull * channels_of(c.out_fmt) * c.dst_h * c.dst_w;
    const std::vector<size_t> packed = output_sizes(c.out_fmt, c.dst_h, c.dst_w);
    // All ten slots are prepared, not just those asked for, so that leftovers of an earlier case
    // cannot pass for results and a write to an unrequested box is seen.
    for (int i = 0; i < 10; ++i) {
      fill_region(crop_buf(i), crop_bytes);
      fill_region(resize_buf(i), resize_bytes);
      for (int k = 0; k < 3; ++k) fill_region(out_buf(k, i), packed[k]);
    }
    cv_multi_crop_resize_param_t rec = box_record(c);
    tpu_get_kernel_func_by_name("cv_multi_crop_resize")(&rec);

    // Staging planes one after another, the rows of whole pairs only.
    const size_t plane = static_cast<size_t>(c.height) * c.width;
    // The two sides step differently from plane to plane. For 131 x 16 the kernel's plane 1 starts
    // 2096 floats in, and the oracle's 2080 floats in, because the odd row is left out there.
    const size_t rows_kept = static_cast<size_t>(c.height / 2 * 2) * c.width;
    for (int k = 0; k < channels_of(c.in_fmt); ++k)
      EXPECT_EQ(0u, count_float_misses(kStaging + 4 * k * plane, want, at + 4 * k * rows_kept,
                                       rows_kept, 0.f))
          << "staging plane " << k;
    at += 4 * staged;
    EXPECT_TRUE(guards_intact(kStaging, 4 * 3 * plane));
    for (size_t i = 0; i < 10; ++i) {
      const int b = static_cast<int>(i);
      EXPECT_TRUE(guards_intact(crop_buf(b), crop_bytes)) << "box " << i;
      EXPECT_TRUE(guards_intact(resize_buf(b), resize_bytes)) << "box " << i;
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(guards_intact(out_buf(k, b), packed[k])) << i;
      // The oracle writes nothing for these boxes, so the cursor must not move for them.
      if (i >= c.boxes.size()) {
        EXPECT_TRUE(all_fill(crop_buf(b), crop_bytes)) << "box " << i << " was not asked for";
        continue;
      }
      if (resized) {
        const size_t values = resize_bytes / 4;
        // The 2x route is compared without tolerance: its weights 9, 3, 3 and 1 over 16 applied to
        // bytes sum to at most 4080 / 16, which float32 holds exactly.
        const bool exact = c.dst_h == 2 * c.crop_h && c.dst_w == 2 * c.crop_w;
        EXPECT_EQ(0u, count_float_misses(resize_buf(b), want, at, values, exact ? 0.f : 2e-3f))
            << "box " << i << " resized";
        at += 4 * values;
      } else {
        // Without a resize the oracle also leaves out the floats, so the cursor stays where it is
        // and the packed bytes come next.
        EXPECT_TRUE(all_fill(resize_buf(b), resize_bytes)) << "box " << i << " needs no resize";
      }
      // Sum of the box's packed planes. The oracle writes this many reference bytes and then as
      // many slack bytes, one for each packed byte, which is why the cursor later moves by twice
      // this total.
      const size_t total = packed[0] + packed[1] + packed[2];
      const uint8_t* ref = want.data() + at;
      const uint8_t* slack = ref + total;
      size_t off = 0;
      for (int k = 0; k < 3; ++k) {
        size_t bad = 0;
        for (size_t j = 0; j < packed[k]; ++j) {
          const int d = gmem(out_buf(k, b))[j] - ref[off + j];
          // Only a difference of one is forgiven, and only next to a rounding tie. A reference of
          // 12.499 rounds to 12, while 12.501 in the kernel rounds to 13; 0.001 from the tie is
          // within the 2e-3 limit.
          bad += d != 0 && !(slack[off + j] && (d == 1 || d == -1));
        }
        EXPECT_EQ(0u, bad) << "box " << i << " output plane " << k;
        off += packed[k];
      }
      at += 2 * total;
    }
  }
  // A case without boxes moves the cursor by its staging alone, so this also shows that the oracle
  // wrote nothing more for it.
  EXPECT_EQ(want.size(), at);
}

// A crop size past 65535 is reported once per box, and the box is left out
// of the resize and the pack too: its buffers were never filled.
TEST_F(CvMultiCropResize, CropSizesPast65535AreReportedPerBox) {
  // The height of 70000 is past the limit and far beyond the 4-row image, so the crop must be
  // turned down before any row is copied. Two boxes show that the message comes once for each.
  BoxCase c{"too tall", 8, 8, 4, 8, {{0, 0}, {1, 0}}, 70000, 2, 4, 4};
  for (int i = 0; i < 2; ++i) {
    // 64 bytes are far less than such a crop would need, but enough to show a write at its start.
    // The resize and output regions have their full sizes, 3 planes of 4 x 4 floats and 16 bytes a
    // plane.
    fill_region(crop_buf(i), 64);
    fill_region(resize_buf(i), 3 * 4 * 16);
    for (int k = 0; k < 3; ++k) fill_region(out_buf(k, i), 16);
  }
  cv_multi_crop_resize_param_t rec = box_record(c);
  testing::internal::CaptureStdout();
  tpu_get_kernel_func_by_name("cv_multi_crop_resize")(&rec);
  EXPECT_EQ(
      "tpu_kernel_crop_tensor parameters invalid\ntpu_kernel_crop_tensor parameters invalid\n",
      testing::internal::GetCapturedStdout());
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(all_fill(crop_buf(i) - kGuard, 64 + 2 * kGuard));
    EXPECT_TRUE(all_fill(resize_buf(i) - kGuard, 3 * 4 * 16 + 2 * kGuard));
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(all_fill(out_buf(k, i) - kGuard, 16 + 2 * kGuard));
  }
}

// Regions running past the end of global memory end with the C model's
// range line before anything is written outside it.
TEST(CvResizeWarpDeath, RegionsPastTheEndOfGlobalMemoryStopAtTheRangeCheck) {
  ensure_cmodel();
  // First address past the modelled memory. The model has to exist before its size can be asked
  // for, hence the call to ensure_cmodel first.
  const uint64_t end = kBase + cmodel_get_global_mem_size(0);
  cv_warp_affine_param_t affine;
  std::memset(&affine, 0, sizeof(affine));
  affine.input_addr = kWarpIn;
  affine.output_addr = end - 100;  // the first plane of 256 bytes overruns
  affine.index_addr = kWarpIndex;
  affine.plane_in_addr = kWarpPlaneIn;
  affine.plane_out_addr = kWarpPlaneOut;
  affine.m[0] = affine.m[4] = 1;
  affine.src_h = affine.src_w = affine.dst_h = affine.dst_w = 16;
  cv_warp_persp_param_t persp;
  std::memset(&persp, 0, sizeof(persp));
  persp.input_addr = kWarpIn;
  persp.output_addr = kWarpOut;
  persp.index_addr = end - 512;  // 16 x 16 indices take 1024 bytes
  persp.plane_in_addr = kWarpPlaneIn;
  persp.plane_out_addr = kWarpPlaneOut;
  persp.m[0] = persp.m[4] = persp.m[8] = 1;
  persp.src_h = persp.src_w = persp.dst_h = persp.dst_w = 16;
  // Resizing 4 x 4 to 8 x 8 makes each output plane 64 bytes, so with the address set just below
  // only the first 32 of plane 0 fit.
  cv_multi_crop_resize_param_t boxes = box_record({"", 8, 8, 8, 8, {{0, 0}}, 4, 4, 8, 8});
  boxes.output0_addr[0] = end - 32;  // 64 bytes of plane 0
  const struct {
    const char* kernel;
    void* record;
  } cases[] = {{"wq_cv_warp_affine_7104x", &affine},
               {"wq_cv_warp_perspective_7104x", &persp},
               {"cv_multi_crop_resize", &boxes}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kernel);
    // EXPECT_EXIT runs the launch in a child process and matches its exit status and its stderr,
    // so the stop does not end the test program and the next kernel can still be tried.
    EXPECT_EXIT(IN_CHILD({
                  reset_kernel_node();
                  tpu_get_kernel_func_by_name(c.kernel)(c.record);
                }),
                testing::ExitedWithCode(kAssertStatus), "is out of mem range");
  }
}

// A source without pixels, or one whose plane is past the gather's 32-bit
// element count, ends the warp before a command.
TEST(CvResizeWarpDeath, SourcesWithoutPixelsOrPast32BitPlanesAreRefused) {
  ensure_cmodel();
  // 65536 x 65536 is 2^32, which wraps to 0 in 32 bits. 46341 x 46341 = 2147488281 is just past
  // 2^31 - 1 = 2147483647 yet fits an unsigned 32-bit value, so it shows that the limit is the
  // signed one.
  const struct { int h, w; } sources[] = {{0, 16}, {16, 0}, {65536, 65536}, {46341, 46341}};
  // A warp of the identity onto 16 x 16 from a source of h x w.
  auto record = [](auto rec, int h, int w) {
    std::memset(&rec, 0, sizeof(rec));
    rec.input_addr = kWarpIn;
    rec.output_addr = kWarpOut;
    rec.index_addr = kWarpIndex;
    rec.plane_in_addr = kWarpPlaneIn;
    rec.plane_out_addr = kWarpPlaneOut;
    // Only entries common to both record types are set here. The 3 x 3 form also needs m[8] = 1,
    // which the loop adds, since the affine record has no such entry.
    rec.m[0] = rec.m[4] = 1;
    rec.src_h = h;
    rec.src_w = w;
    rec.dst_h = rec.dst_w = 16;
    return rec;
  };
  for (const auto& src : sources) {
    cv_warp_persp_param_t persp = record(cv_warp_persp_param_t{}, src.h, src.w);
    persp.m[8] = 1;
    cv_warp_affine_param_t affine = record(cv_warp_affine_param_t{}, src.h, src.w);
    const struct {
      const char* kernel;
      void* record;
    } kernels[] = {{"wq_cv_warp_perspective_7104x", &persp}, {"wq_cv_warp_affine_7104x", &affine}};
    for (const auto& k : kernels)
      for (bool checks_on : {true, false}) {
        SCOPED_TRACE(std::string(k.kernel) + " " + std::to_string(src.h) + "x" +
                     std::to_string(src.w));
        // The same status and message are expected with the assertion switch on and off: unlike
        // the box count check, this refusal must not depend on the switch.
        EXPECT_EXIT(IN_CHILD({
                      if (!checks_on) forbid_atomic_cmodel_assert();
                      reset_kernel_node();
                      tpu_get_kernel_func_by_name(k.kernel)(k.record);
                    }),
                    testing::ExitedWithCode(233), "Assertion \"source_fits\" failed.");
      }
  }
}

// The record has room for ten boxes: a larger count is refused under the
// assertion switch and cut to ten without it.
TEST_F(CvMultiCropResize, BoxCountsPastTenAreRefusedOrCutToTen) {
  // Ten identical boxes covering a whole 2 x 2 image of one plane, with no resize, so each box's
  // output should equal the input byte for byte.
  std::vector<std::pair<int, int>> ten(10, {0, 0});
  cv_multi_crop_resize_param_t rec = box_record({"", 14, 14, 2, 2, ten, 2, 2, 2, 2});
  // Raises only the count. The address and corner arrays still hold ten entries, so an eleventh
  // box would read whatever field follows them.
  rec.box_num = 11;
  // Only the child process ends here, and the record in this process is unchanged, so the same one
  // serves the second half of the test. The pattern leaves the line number in the message open.
  EXPECT_EXIT(IN_CHILD(tpu_get_kernel_func_by_name("cv_multi_crop_resize")(&rec)),
              testing::ExitedWithCode(233),
              "firmware_core/src/cv/wq_device_cv_multi_crop_resize:[0-9]+: cv_multi_crop_resize: "
              "Assertion \"box_num >= 0 && box_num <= 10\" failed.");
  const uint8_t pixels[4] = {1, 2, 3, 4};
  std::memcpy(gmem(kImg), pixels, 4);
  for (int i = 0; i < 10; ++i) fill_region(out_buf(0, i), 4);
  {
    // The object lives only inside these braces, which keeps the switched-off state to this single
    // launch.
    AssertSwitchOff off;
    tpu_get_kernel_func_by_name("cv_multi_crop_resize")(&rec);
  }
  // Finding the image in the last slot as well shows that the count was cut to ten and not to
  // something smaller, and the intact guards that each box wrote only its own four bytes.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(0, std::memcmp(pixels, gmem(out_buf(0, i)), 4)) << "box " << i;
    EXPECT_TRUE(guards_intact(out_buf(0, i), 4)) << "box " << i;
  }
}

}  // namespace
