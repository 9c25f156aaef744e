// Arithmetic shift over global memory: batches (or h rows of one batch) are
// pipelined through the local kernel, two parallel sections per step.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "row_slice_pipeline.h"
#include "shift_slice_limits.h"
#include "tpu_kernel.h"

namespace {

int64_t div_up(int64_t a, int64_t b) { return (a + b - 1) / b; }
int64_t align_to(int64_t a, int64_t b) { return div_up(a, b) * b; }

struct Slice {
  int n0, ns, c0, cs, h0, hs, w0, ws;
};

}  // namespace

extern "C" void nodechip_arithmetic_shift(uint64_t input_addr, uint64_t shift_addr,
                                          uint64_t output_addr, const int32_t* shape,
                                          int32_t dims, int32_t is_per_channel,
                                          int32_t shift_value, data_type_t input_dtype,
                                          data_type_t shift_dtype, data_type_t output_dtype,
                                          int32_t round_mode) {
  QY_API_ASSERT(dims > 0 && dims <= 8);
  int64_t v[4] = {1, 1, 1, 1};
  for (int i = 0; i < dims; ++i) {
    QY_API_ASSERT(shape[i] >= 0);
    // Capped so that folding many axes cannot overflow.
    v[i < 4 ? i : 3] = std::min<int64_t>(v[i < 4 ? i : 3] * shape[i], int64_t{INT32_MAX} + 1);
  }
  QY_API_ASSERT(v[0] * v[1] <= INT32_MAX && v[0] * v[1] * v[2] <= INT32_MAX &&
                v[0] * v[1] * v[2] * v[3] <= INT32_MAX);
  const dim4 p_shape{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                     static_cast<int>(v[3])};
  if (p_shape.n == 0 || p_shape.c == 0 || p_shape.h == 0 || p_shape.w == 0) return;
  const bool shift_tensor = is_per_channel == 1;
  const int64_t lmem = tpu_local_mem_size_per_npu();
  const int64_t in_size = tpu_data_type_size(input_dtype), out_size = tpu_data_type_size(output_dtype);
  // Per lane: two input and two output buffers, the 32-bit work and the shifts.
  auto bytes_of = [&](int64_t ns, int64_t cs, int64_t hs, int64_t ws, int64_t* in_b, int64_t* out_b,
                      int64_t* work_b, int64_t* shift_b) {
    const int64_t cb = div_up(cs, tpu_npu_num()), plane = hs * ws;
    *in_b = ns * align_to(plane, tpu_eu_num(input_dtype)) * cb * in_size;
    *out_b = ns * align_to(plane, tpu_eu_num(output_dtype)) * cb * out_size;
    *work_b = ns * align_to(plane, tpu_eu_num(DT_INT32)) * cb * 4;
    *shift_b = shift_tensor ? cb * tpu_eu_num(shift_dtype) * tpu_data_type_size(shift_dtype) : 0;
  };
  const shift_slice_limits::plan plan = shift_slice_limits::plan_slices(
      p_shape.n, p_shape.c, p_shape.h, p_shape.w, [&](int ns, int cs, int hs, int ws) {
        int64_t in_b, out_b, work_b, shift_b;
        bytes_of(ns, cs, hs, ws, &in_b, &out_b, &work_b, &shift_b);
        return 2 * in_b + 2 * out_b + work_b + shift_b <= lmem;
      });
  QY_API_ASSERT(plan.ok);
  if (!plan.ok) return;
  int64_t in_b = 0, out_b = 0, work_b = 0, shift_b = 0;
  bytes_of(plan.n, plan.c, plan.h, plan.w, &in_b, &out_b, &work_b, &shift_b);
  const uint32_t in_buf[2] = {0, static_cast<uint32_t>(in_b)};
  const uint32_t out_buf[2] = {static_cast<uint32_t>(2 * in_b),
                               static_cast<uint32_t>(2 * in_b + out_b)};
  const uint32_t work = static_cast<uint32_t>(2 * in_b + 2 * out_b);
  const uint32_t shift_local = static_cast<uint32_t>(2 * in_b + 2 * out_b + work_b);
  const dim4 gstride{p_shape.c * p_shape.h * p_shape.w, p_shape.h * p_shape.w, p_shape.w, 1};
  auto offset = [&](const Slice& s, int64_t esize) {
    return static_cast<uint64_t>(
        (int64_t{s.n0} * gstride.n + int64_t{s.c0} * gstride.c + int64_t{s.h0} * gstride.h + s.w0) *
        esize);
  };
  // Channel blocks one after the other, each with its own shifts.
  for (int c0 = 0; c0 < p_shape.c; c0 += plan.c) {
    const int cs = std::min(plan.c, p_shape.c - c0);
    if (shift_tensor) {
      const dim4 sshape{1, cs, 1, 1};
      tpu_gdma_compact_S2L(shift_local,
                           shift_addr + static_cast<uint64_t>(c0) * tpu_data_type_size(shift_dtype),
                           &sshape, shift_dtype);
    }
    std::vector<Slice> slices;
    for (int n0 = 0; n0 < p_shape.n; n0 += plan.n)
      for (int h0 = 0; h0 < p_shape.h; h0 += plan.h)
        for (int w0 = 0; w0 < p_shape.w; w0 += plan.w)
          slices.push_back({n0, std::min(plan.n, p_shape.n - n0), c0, cs, h0,
                            std::min(plan.h, p_shape.h - h0), w0,
                            std::min(plan.w, p_shape.w - w0)});
    row_slice_pipeline_load_apart(
        static_cast<int64_t>(slices.size()),
        [&](int64_t i) {
          const Slice& s = slices[i];
          const dim4 sh{s.ns, s.cs, s.hs, s.ws};
          tpu_gdma_cpy_L2S(output_addr + offset(s, out_size), out_buf[i % 2], &sh, &gstride,
                           nullptr, output_dtype);
        },
        [&](int64_t i) {
          const Slice& s = slices[i];
          const int32_t sh[4] = {s.ns, s.cs, s.hs, s.ws};
          nodechip_arithmetic_shift_local(
              static_cast<int32_t>(in_buf[i % 2]), static_cast<int32_t>(shift_local),
              static_cast<int32_t>(out_buf[i % 2]), static_cast<int32_t>(work), sh, 4,
              is_per_channel, shift_value, input_dtype, shift_dtype, output_dtype, round_mode);
        },
        [&](int64_t i) {
          const Slice& s = slices[i];
          const dim4 sh{s.ns, s.cs, s.hs, s.ws};
          tpu_gdma_cpy_S2L(in_buf[i % 2], input_addr + offset(s, in_size), &sh, nullptr, &gstride,
                           input_dtype);
        });
  }
}
