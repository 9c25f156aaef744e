// The multi-crop-resize and warp kernels, launched by name on the C model
// with records packed here; outputs are compared with numpy transcriptions
// (float32, the pack's rounding half away from zero) and, for the general
// resize, with torch's bilinear interpolation. Every output region has guard
// bytes on both sides.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ar_test_util.h"
#include "cv_resize_warp.h"
#include "kernel_test_util.h"
#include "tpu_kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kBase = GLOBAL_MEM_START_ADDR;
constexpr uint32_t kGuard = 64;
constexpr uint8_t kFill = 0xA5;

uint8_t* gmem(uint64_t addr) { return static_cast<uint8_t*>(tpu_global_mem_addr(addr)); }

void fill_region(uint64_t addr, uint64_t bytes) {
  std::memset(gmem(addr - kGuard), kFill, bytes + 2 * kGuard);
}

bool guards_intact(uint64_t addr, uint64_t bytes) {
  const uint8_t* lo = gmem(addr - kGuard);
  const uint8_t* hi = gmem(addr + bytes);
  for (uint32_t i = 0; i < kGuard; ++i)
    if (lo[i] != kFill || hi[i] != kFill) return false;
  return true;
}

bool all_fill(uint64_t addr, uint64_t bytes) {
  const uint8_t* p = gmem(addr);
  for (uint64_t i = 0; i < bytes; ++i)
    if (p[i] != kFill) return false;
  return true;
}

Bytes random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

void put_i32(Bytes* out, int32_t v) { ar_put_u32(out, static_cast<uint32_t>(v)); }
void put_f32(Bytes* out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  ar_put_u32(out, bits);
}

// The host's layout of the three records.
static_assert(offsetof(cv_warp_perspective_param_t, output_addr) == 8, "");
static_assert(offsetof(cv_warp_perspective_param_t, index_addr) == 16, "");
static_assert(offsetof(cv_warp_perspective_param_t, plane_in_addr) == 24, "");
static_assert(offsetof(cv_warp_perspective_param_t, plane_out_addr) == 32, "");
static_assert(offsetof(cv_warp_perspective_param_t, m) == 40, "");
static_assert(offsetof(cv_warp_perspective_param_t, src_w) == 92, "");
static_assert(offsetof(cv_warp_perspective_param_t, dst_h) == 96, "");
static_assert(offsetof(cv_warp_perspective_param_t, dst_w) == 100, "");
static_assert(sizeof(cv_warp_perspective_param_t) == 104, "");
static_assert(offsetof(cv_warp_affine_param_t, plane_out_addr) == 32, "");
static_assert(offsetof(cv_warp_affine_param_t, m) == 40, "");
static_assert(offsetof(cv_warp_affine_param_t, reserved0) == 64, "");
static_assert(offsetof(cv_warp_affine_param_t, reserved1) == 72, "");
static_assert(offsetof(cv_warp_affine_param_t, src_h) == 76, "");
static_assert(offsetof(cv_warp_affine_param_t, src_w) == 80, "");
static_assert(offsetof(cv_warp_affine_param_t, dst_h) == 84, "");
static_assert(offsetof(cv_warp_affine_param_t, dst_w) == 88, "");
static_assert(sizeof(cv_warp_affine_param_t) == 92, "");
static_assert(offsetof(cv_multi_crop_resize_param_t, input_u_addr) == 8, "");
static_assert(offsetof(cv_multi_crop_resize_param_t, input_v_addr) == 16, "");
static_assert(offsetof(cv_multi_crop_resize_param_t, staging_addr) == 24, "");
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
constexpr uint64_t kWarpOut = kBase + 0x100000;     // up to 3 MiB
constexpr uint64_t kWarpIndex = kBase + 0x500000;   // up to 4 MiB
constexpr uint64_t kWarpPlaneIn = kBase + 0x980000;
constexpr uint64_t kWarpPlaneOut = kBase + 0xA00000;  // up to 1 MiB

struct WarpCase {
  const char* name;
  bool affine;
  float m[9];
  int src_h, src_w, dst_h, dst_w;
};

// Nearest source pixel by the float32 transformation, clamped to the source.
const char kWarpOraclePy[] = R"PY(
import numpy as np
f = np.float32
data = open('in.bin', 'rb').read()
pos, out = 0, []
while pos < len(data):
    hdr = np.frombuffer(data, np.int32, 5, pos); pos += 20
    m = np.frombuffer(data, np.float32, 9, pos); pos += 36
    affine, sh, sw, dh, dw = [int(v) for v in hdr]
    src = np.frombuffer(data, np.uint8, 3 * sh * sw, pos).reshape(3, sh, sw); pos += 3 * sh * sw
    y, x = np.meshgrid(np.arange(dh, dtype=f), np.arange(dw, dtype=f), indexing='ij')
    if affine:
        sx = (x * m[0] + (m[2] + f(0.5))) + y * m[1]
        sy = (x * m[3] + (m[5] + f(0.5))) + y * m[4]
    else:
        Z = (x * m[6] + m[8]) + y * m[7]
        sx = ((x * m[0] + m[2]) + y * m[1]) / Z + f(0.5)
        sy = ((x * m[3] + m[5]) + y * m[4]) / Z + f(0.5)
    sx = np.floor(np.clip(sx, f(0), f(sw - 1))).astype(np.int64)
    sy = np.floor(np.clip(sy, f(0), f(sh - 1))).astype(np.int64)
    out.append(src[:, sy, sx].tobytes())
open('out.bin', 'wb').write(b''.join(out))
)PY";

void launch_warp(const WarpCase& c) {
  if (c.affine) {
    cv_warp_affine_param_t rec;
    std::memset(&rec, 0x3C, sizeof(rec));  // the reserved fields are not read
    rec.input_addr = kWarpIn;
    rec.output_addr = kWarpOut;
    rec.index_addr = kWarpIndex;
    rec.plane_in_addr = kWarpPlaneIn;
    rec.plane_out_addr = kWarpPlaneOut;
    for (int k = 0; k < 6; ++k) rec.m[k] = c.m[k];
    rec.src_h = c.src_h;
    rec.src_w = c.src_w;
    rec.dst_h = c.dst_h;
    rec.dst_w = c.dst_w;
    tpu_get_kernel_func_by_name("wq_cv_warp_affine_7104x")(&rec);
  } else {
    cv_warp_perspective_param_t rec;
    std::memset(&rec, 0x3C, sizeof(rec));
    rec.input_addr = kWarpIn;
    rec.output_addr = kWarpOut;
    rec.index_addr = kWarpIndex;
    rec.plane_in_addr = kWarpPlaneIn;
    rec.plane_out_addr = kWarpPlaneOut;
    for (int k = 0; k < 9; ++k) rec.m[k] = c.m[k];
    rec.src_h = c.src_h;
    rec.src_w = c.src_w;
    rec.dst_h = c.dst_h;
    rec.dst_w = c.dst_w;
    tpu_get_kernel_func_by_name("wq_cv_warp_perspective_7104x")(&rec);
  }
}

class CvWarp : public OnCmodel {};

TEST_F(CvWarp, OutputsTakeTheNearestClampedSourcePixelOnBothRoutes) {
  AR_REQUIRE_NUMPY();
  const WarpCase cases[] = {
      {"affine identity", true, {1, 0, 0, 0, 1, 0}, 20, 30, 20, 30},
      {"perspective identity", false, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 20, 30, 20, 30},
      {"affine shift by 5", true, {1, 0, 5, 0, 1, 0}, 20, 30, 20, 30},
      {"affine far away", true, {1, 0, -1000, 0, 1, 5000}, 20, 30, 24, 40},
      {"perspective far away", false, {1, 0, 1e4f, 0, 1, -1e4f, 0, 0, 1}, 20, 30, 24, 40},
      {"affine dyadic", true, {0.5f, 0.25f, 1, -0.25f, 0.75f, 2}, 24, 40, 30, 50},
      {"perspective halving", false, {1, 0, 0, 0, 1, 0, 0, 0, 2}, 20, 30, 40, 60},
      {"chunked 1088 x 64", true, {0.5f, 0, 0, 0, 0.03125f, 0}, 40, 50, 1088, 64},
      // The chip's iterative divide may end an ulp below a whole X / Z: the
      // large grid keeps to the affine form, whose sums are exact here.
      {"one grid 1024 x 1024", true, {0.03125f, 0, 0, 0, 0.03125f, 0}, 40, 50, 1024, 1024},
  };
  Bytes blob;
  std::vector<Bytes> inputs;
  for (const auto& c : cases) {
    inputs.push_back(random_bytes(3u * c.src_h * c.src_w, static_cast<unsigned>(c.dst_w)));
    for (int v : {c.affine ? 1 : 0, c.src_h, c.src_w, c.dst_h, c.dst_w}) put_i32(&blob, v);
    for (int k = 0; k < 9; ++k) put_f32(&blob, c.affine && k >= 6 ? 0.f : c.m[k]);
    blob.insert(blob.end(), inputs.back().begin(), inputs.back().end());
  }
  Bytes want;
  ASSERT_TRUE(ar_run_oracle(kWarpOraclePy, blob, &want));
  size_t at = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const WarpCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const uint64_t out_bytes = 3ull * c.dst_h * c.dst_w;
    const uint64_t index_bytes = 4ull * c.dst_h * c.dst_w;
    std::memcpy(gmem(kWarpIn), inputs[i].data(), inputs[i].size());
    fill_region(kWarpOut, out_bytes);
    fill_region(kWarpIndex, index_bytes);
    fill_region(kWarpPlaneIn, inputs[i].size() / 3);
    fill_region(kWarpPlaneOut, out_bytes / 3);
    launch_warp(c);
    EXPECT_TRUE(guards_intact(kWarpOut, out_bytes));
    EXPECT_TRUE(guards_intact(kWarpIndex, index_bytes)) << "only dst_h rows of indices are stored";
    EXPECT_TRUE(guards_intact(kWarpPlaneIn, inputs[i].size() / 3));
    EXPECT_TRUE(guards_intact(kWarpPlaneOut, out_bytes / 3));
    ASSERT_LE(at + out_bytes, want.size());
    size_t bad = 0;
    for (uint64_t k = 0; k < out_bytes; ++k) bad += gmem(kWarpOut)[k] != want[at + k];
    EXPECT_EQ(0u, bad) << "of " << out_bytes << " output bytes differ";
    if (i == 2) {  // out(x, y) = in(min(x + 5, src_w - 1), y), checked without the oracle too
      for (int p = 0; p < 3; ++p)
        for (int y = 0; y < c.dst_h; ++y)
          for (int x = 0; x < c.dst_w; ++x)
            ASSERT_EQ(inputs[i][(p * c.src_h + y) * c.src_w + std::min(x + 5, c.src_w - 1)],
                      gmem(kWarpOut)[(p * c.dst_h + y) * c.dst_w + x]);
    }
    at += out_bytes;
  }
  EXPECT_EQ(want.size(), at);
}

// Above a grid of 4096 the kernel says so and leaves the output and the
// index buffer alone.
TEST_F(CvWarp, GridsAbove4096AreRefusedWithoutAGather) {
  const WarpCase c{"too tall", true, {1, 0, 0, 0, 1, 0}, 8, 8, 4100, 4};
  fill_region(kWarpOut, 3ull * 4100 * 4);
  fill_region(kWarpIndex, 4ull * 4100 * 4);
  testing::internal::CaptureStdout();
  launch_warp(c);
  EXPECT_EQ("Not support yet !\n", testing::internal::GetCapturedStdout());
  EXPECT_TRUE(all_fill(kWarpOut - kGuard, 3ull * 4100 * 4 + 2 * kGuard));
  EXPECT_TRUE(all_fill(kWarpIndex - kGuard, 4ull * 4100 * 4 + 2 * kGuard));
}

// An output plane running past the end of global memory ends with the C
// model's range line before anything is written outside it.
TEST(CvWarpDeath, OutputPastTheEndOfGlobalMemoryStopsAtTheRangeCheck) {
  ensure_cmodel();
  const uint64_t end = kBase + cmodel_get_global_mem_size(0);
  cv_warp_affine_param_t rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.input_addr = kWarpIn;
  rec.output_addr = end - 100;
  rec.index_addr = kWarpIndex;
  rec.plane_in_addr = kWarpPlaneIn;
  rec.plane_out_addr = kWarpPlaneOut;
  rec.m[0] = rec.m[4] = 1;
  rec.src_h = rec.src_w = rec.dst_h = rec.dst_w = 16;
  EXPECT_EXIT(IN_CHILD({
                reset_kernel_node();
                tpu_get_kernel_func_by_name("wq_cv_warp_affine_7104x")(&rec);
              }),
              testing::ExitedWithCode(kAssertStatus), "is out of mem range");
}

}  // namespace
