// The local dequantisation kernels on the C model: float results against
// numpy float32, integer results bit-exact against an int64 numpy model of
// each mode's steps.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel_test_util.h"
#include "local_binary_sim_util.h"

namespace {

using local_sim::SimCase;
using local_sim::SimRun;
using local_sim::Vals;

constexpr uint32_t IN = 0x0, OUT = 0x10000, PC = 0x20000, BUF = 0x28000;
const dim4 kShape{2, 70, 3, 5};

uint32_t f32_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// One row of INT32 words per channel, on the channel's lane.
void put_rows(SimRun& r, const char* name, const std::vector<Vals>& cols) {
  const int C = static_cast<int>(cols[0].size()), k = static_cast<int>(cols.size());
  Vals rows;
  for (int c = 0; c < C; ++c)
    for (int j = 0; j < k; ++j) rows.push_back(cols[j][c]);
  r.set(name, PC, dim4{1, C, 1, k}, DT_INT32, rows);
}

Vals ramp(int count, double first, double step) {
  Vals v(count);
  for (int i = 0; i < count; ++i) v[i] = first + step * (i % 7);
  return v;
}

class DequantLocalSim : public OnCmodel {};

TEST_F(DequantLocalSim, FloatAndIntegerModesMatchNumpy) {
  REQUIRE_NUMPY();
  const dim4 s = kShape;
  const std::vector<SimCase> cases = {
      {"float per tensor, INT8 input, zero point 3, scale 0.5",
       [s](SimRun& r) {
         r.input("x", IN, s, DT_INT8, -128, 127);
         nodechip_dequant_float_local(IN, OUT, 0, s.n, s.c, s.h, s.w, 0.5f, false, 3, DT_INT8);
         r.output(OUT, s, DT_FP32);
       },
       "want = f32(x - 3) * f32(0.5)\n", 0, 0},
      {"float per channel, INT16 input",
       [s](SimRun& r) {
         r.input("x", IN, s, DT_INT16, -30000, 30000);
         Vals scale_bits(s.c), zp = ramp(s.c, -300, 97);
         for (int c = 0; c < s.c; ++c) scale_bits[c] = f32_bits(0.01f * static_cast<float>(c + 1));
         put_rows(r, "t", {zp, scale_bits});
         nodechip_dequant_float_local(IN, OUT, PC, s.n, s.c, s.h, s.w, 0, true, 0, DT_INT16);
         r.output(OUT, s, DT_FP32);
       },
       "t = t.reshape(-1, 2)\n"
       "scale = t[:, 1].astype(np.uint32).view(np.float32).reshape(1, -1, 1, 1)\n"
       "want = f32(x - t[:, 0].reshape(1, -1, 1, 1)) * scale\n",
       0, 0},
      {"integer mode 0 per tensor, UINT8 input, INT16 output, half to even",
       [s](SimRun& r) {
         r.input("x", IN, s, DT_UINT8, 0, 255);
         nodechip_dequant_int_local(IN, OUT, 0, BUF, s.n, s.c, s.h, s.w, 0, 12345, -6, 128, 0, 0,
                                    DT_UINT8, DT_INT16, RM_HALF_TO_EVEN);
         r.output(OUT, s, DT_INT16);
       },
       "want = sat(sat(rround((x - 128) * 12345, 6, 0), 32, True), 16, True)\n", 0, 0},
      {"integer mode 0 per channel, INT8 input, INT32 output",
       [s](SimRun& r) {
         r.input("x", IN, s, DT_INT8, -128, 127);
         put_rows(r, "t", {ramp(s.c, -9, 3), ramp(s.c, 1000, 777), ramp(s.c, -3, -1)});
         nodechip_dequant_int_local(IN, OUT, PC, BUF, s.n, s.c, s.h, s.w, 1, 0, 0, 0, 0, 0,
                                    DT_INT8, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
         r.output(OUT, s, DT_INT32);
       },
       "t = t.reshape(-1, 3)\nwant = np.empty(x.shape, np.int64)\n"
       "for c in range(x.shape[1]):\n"
       "    want[:, c] = sat(rround((x[:, c] - t[c, 0]) * t[c, 1], -int(t[c, 2]), 1), 32, True)\n",
       0, 0},
      {"integer mode 1 per tensor, lshift 0: the product shifted right by 31",
       [s](SimRun& r) {
         r.input("x", IN, s, DT_INT8, -128, 127);
         nodechip_dequant_int_local(IN, OUT, 0, BUF, s.n, s.c, s.h, s.w, 0, 1518500250, -2,
                                    static_cast<uint16_t>(-5), 1, 0, DT_INT8, DT_INT16,
                                    RM_HALF_AWAY_FROM_ZERO);
         r.output(OUT, s, DT_INT16);
       },
       "v = sat(rround((x + 5) * 1518500250, 31, 5), 32, True)\n"
       "want = sat(rround(v, 2, 1), 16, True)\n",
       0, 0},
      {"integer mode 1 per tensor, lshift 4, INT16 input, INT32 output, left final shift",
       [s](SimRun& r) {
         r.input("x", IN, s, DT_INT16, -30000, 30000);
         nodechip_dequant_int_local(IN, OUT, 0, BUF, s.n, s.c, s.h, s.w, 0, 2000000000, 3, 100, 1,
                                    4, DT_INT16, DT_INT32, RM_DOWN);
         r.output(OUT, s, DT_INT32);
       },
       "v = sat(rround((x - 100) * 2000000000, 27, 5), 32, True)\n"
       "want = sat(v << 3, 32, True)\n",
       0, 0},
      {"integer mode 1 per channel, INT32 output: the per-channel shift writes the output",
       [s](SimRun& r) {
         r.input("x", IN, s, DT_INT8, -128, 127);
         put_rows(r, "t", {ramp(s.c, -7, 2), ramp(s.c, 1100000000, 130000000), ramp(s.c, -4, 1)});
         nodechip_dequant_int_local(IN, OUT, PC, BUF, s.n, s.c, s.h, s.w, 1, 0, 0, 0, 1, 8,
                                    DT_INT8, DT_INT32, RM_HALF_TO_EVEN);
         r.output(OUT, s, DT_INT32);
       },
       "t = t.reshape(-1, 3)\nwant = np.empty(x.shape, np.int64)\n"
       "for c in range(x.shape[1]):\n"
       "    v = sat(rround((x[:, c] - t[c, 0]) * t[c, 1], 23, 5), 32, True)\n"
       "    want[:, c] = sat(rround(v, -int(t[c, 2]), 0), 32, True)\n",
       0, 0},
      {"integer mode 1 per channel, UINT8 input, INT16 output",
       [s](SimRun& r) {
         r.input("x", IN, s, DT_UINT8, 0, 255);
         put_rows(r, "t", {ramp(s.c, 120, 3), ramp(s.c, 2100000000, -90000000), ramp(s.c, -6, 2)});
         nodechip_dequant_int_local(IN, OUT, PC, BUF, s.n, s.c, s.h, s.w, 1, 0, 0, 0, 1, 12,
                                    DT_UINT8, DT_INT16, RM_HALF_AWAY_FROM_ZERO);
         r.output(OUT, s, DT_INT16);
       },
       "t = t.reshape(-1, 3)\nwant = np.empty(x.shape, np.int64)\n"
       "for c in range(x.shape[1]):\n"
       "    v = sat(rround((x[:, c] - t[c, 0]) * t[c, 1], 19, 5), 32, True)\n"
       "    want[:, c] = sat(sat(rround(v, -int(t[c, 2]), 1), 32, True), 16, True)\n",
       0, 0},
  };
  ASSERT_NO_FATAL_FAILURE(local_sim::run_cases(cases, 17126));
}

TEST_F(DequantLocalSim, UnknownModeIsRejected) {
  EXPECT_EXIT(IN_CHILD(nodechip_dequant_int_local(IN, OUT, 0, BUF, 1, 2, 2, 2, 0, 1, 0, 0, 2, 0,
                                                  DT_INT8, DT_INT32, RM_HALF_TO_EVEN)),
              testing::ExitedWithCode(233), "nodechip_dequant_int_local: Assertion \"0\" failed");
}

}  // namespace
