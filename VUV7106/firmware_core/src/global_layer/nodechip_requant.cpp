// Requantisation of global tensors (float scale, integer multiplier and
// shift, the same after an input zero point): N/H slices sized to the whole
// local memory, the local kernel per slice, two parallel sections per
// iteration on one input buffer and ping-pong outputs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "cmd_extent_limits.h"
#include "global_elementwise_kernels.h"
#include "row_slice_pipeline.h"

namespace {

int64_t align_up(int64_t v, int64_t a) { return (v + a - 1) / a * a; }

// Per-lane bytes of the buffers of one slice: the work area takes the
// element size it is given (4 bytes in the per-channel search of a row count).
struct RequantSizes {
  std::function<int64_t(int64_t, int64_t, int64_t)> input;  // (n, h, element size)
  std::function<int64_t(int64_t, int64_t)> output;          // (n, h)
  std::function<int64_t(int64_t, int64_t, int64_t)> work;   // (n, h, element size)
  int64_t table;                                            // per-lane table bytes
};

struct RequantPlan {
  int64_t n_slice, h_slice;
  uint32_t in_buf, out_buf[2], work_buf, table_buf;
};

// The three cases: everything at once, whole items, or one item in rows.
// h_cap bounds the row count of a slice (0: none).
RequantPlan requant_plan(int64_t N, int64_t H, int64_t es_in, bool per_channel, int64_t h_cap,
                         const RequantSizes& z) {
  const int64_t lmem = tpu_local_mem_size_per_npu();
  const int64_t K = z.table;
  auto total = [&](int64_t ns, int64_t hs, int64_t es) {
    return z.input(ns, hs, es) + 2 * z.output(ns, hs) + z.work(ns, hs, es) + K;
  };
  RequantPlan p{N, H, 0, {0, 0}, 0, 0};
  if (total(N, H, es_in) <= lmem) {
    // one slice
  } else if (total(1, H, es_in) <= lmem) {
    p.n_slice = std::min<int64_t>(N, (lmem - K) / (total(1, H, es_in) - K));
  } else {
    p.n_slice = 1;
    const int64_t es = per_channel ? 4 : es_in;
    p.h_slice = H - 1;
    while (p.h_slice > 0 && total(1, p.h_slice, es) > lmem) --p.h_slice;
  }
  if (h_cap > 0 && p.h_slice >= h_cap) p.h_slice = h_cap - 1;
  const int64_t ns = p.n_slice, hs = p.h_slice;
  p.in_buf = 0;
  p.out_buf[0] = static_cast<uint32_t>(z.input(ns, hs, es_in));
  p.out_buf[1] = static_cast<uint32_t>(p.out_buf[0] + z.output(ns, hs));
  p.work_buf = static_cast<uint32_t>(p.out_buf[1] + z.output(ns, hs));
  p.table_buf = static_cast<uint32_t>(p.work_buf + z.work(ns, hs, es_in));
  return p;
}

// compute(input, output, work, table, slice n, slice h).
using RequantCompute = std::function<void(uint32_t, uint32_t, uint32_t, uint32_t, int, int)>;

// Slices advance H first, then N; the store of slice i - 2 and the compute
// of slice i - 1 share a section, the load of slice i follows in its own.
void requant_pipeline(uint64_t input_addr, uint64_t output_addr, int n, int c, int h, int w,
                      data_type_t input_dtype, data_type_t output_dtype, const RequantPlan& plan,
                      const RequantCompute& compute) {
  struct Slice {
    int n0, ns, h0, hs;
  };
  std::vector<Slice> slices;
  for (int n0 = 0; n0 < n; n0 += static_cast<int>(plan.n_slice))
    for (int h0 = 0; h0 < h; h0 += static_cast<int>(plan.h_slice))
      slices.push_back({n0, std::min(static_cast<int>(plan.n_slice), n - n0), h0,
                        std::min(static_cast<int>(plan.h_slice), h - h0)});
  // Global strides are 32-bit element counts.
  QY_API_CHECK_ALWAYS(int64_t{c} * h * w <= INT32_MAX);
  const dim4 gstride{c * h * w, h * w, w, 1};
  const uint64_t es_in = static_cast<uint64_t>(tpu_data_type_size(input_dtype));
  const uint64_t es_out = static_cast<uint64_t>(tpu_data_type_size(output_dtype));
  auto offset_of = [&](const Slice& s) {
    return (static_cast<uint64_t>(s.n0) * c * h + s.h0) * static_cast<uint64_t>(w);
  };
  // Slice s is computed into and stored from out_buf[(s + 1) % 2].
  row_slice_pipeline_load_apart(
      static_cast<int64_t>(slices.size()),
      [&](int64_t i) {
        const Slice& s = slices[i];
        const dim4 shape{s.ns, c, s.hs, w};
        tpu_gdma_cpy_L2S(output_addr + offset_of(s) * es_out, plan.out_buf[(i + 1) % 2], &shape,
                         &gstride, nullptr, output_dtype);
      },
      [&](int64_t i) {
        const Slice& s = slices[i];
        compute(plan.in_buf, plan.out_buf[(i + 1) % 2], plan.work_buf, plan.table_buf, s.ns, s.hs);
      },
      [&](int64_t i) {
        const Slice& s = slices[i];
        const dim4 shape{s.ns, c, s.hs, w};
        tpu_gdma_cpy_S2L(plan.in_buf, input_addr + offset_of(s) * es_in, &shape, nullptr, &gstride,
                         input_dtype);
      });
}

// The kernels take a slice of whole rows of W; a row wider than the local
// memory is the same elements as a column of the H x W plane (the work is
// per element and per channel, and the slices' layout aligns the plane, not
// the row), cut into at most 65535 rows for the tensor engine's H field.
bool row_too_wide(const RequantPlan& plan, int32_t h, int32_t w) {
  return plan.h_slice == 0 && w > 1 && int64_t{h} * w <= 0x7FFFFFFF;
}
int64_t column_cap(int32_t w) { return w == 1 ? 0xFFFF : 0; }

// Even one element of each channel does not fit a lane (about 63000 FP32
// channels to 8 bits): the work is per element and per channel, so each
// item goes as blocks of whole lane rows of channels, halved until they fit.
// More channels than a command's 16-bit field takes go as such blocks too.
bool channels_too_many(const RequantPlan& plan, int32_t c, int32_t h, int32_t w) {
  return (plan.h_slice == 0 && !row_too_wide(plan, h, w) && c > 64) ||
         !cmd_extent_limits::extent_fits(c);
}
void for_channel_blocks(int32_t n, int32_t c,
                        const std::function<void(int32_t, int32_t, int32_t)>& call) {
  const int32_t cb = static_cast<int32_t>(align_up((int64_t{c} + 1) / 2, 64));
  for (int32_t i = 0; i < n; ++i)
    for (int32_t c0 = 0; c0 < c; c0 += cb) call(i, c0, std::min(cb, c - c0));
}
// Bytes from a tensor's start to channel c0 of item i.
uint64_t block_offset(int32_t i, int32_t c, int32_t c0, int32_t h, int32_t w, data_type_t dtype) {
  return (uint64_t(i) * c + c0) * uint64_t(h) * w * tpu_data_type_size(dtype);
}
// Bytes a channel of the per-channel tables in global memory: (scale,
// offset) of the float kernel, (multiplier, shift, offset) of the integer
// one, and those with a 16-bit zero point.
constexpr uint64_t kFloatTableBytes = 8, kIntTableBytes = 12, kZxTableBytes = 14;

// Per-lane bytes of n items of h rows of w elements in the aligned layout.
std::function<int64_t(int64_t, int64_t)> aligned_size(int64_t c, int64_t w, data_type_t dtype) {
  const int64_t c_rows = (c + 63) / 64, eu = tpu_eu_num(dtype), es = tpu_data_type_size(dtype);
  return [=](int64_t ns, int64_t hs) { return c_rows * align_up(hs * w, eu) * ns * es; };
}

}  // namespace

extern "C" {

void nodechip_requant_float(uint64_t input_addr, uint64_t output_addr, uint64_t coeff_addr,
                            int32_t n, int32_t c, int32_t h, float scale_value, int32_t w,
                            uint8_t is_perchannel, int32_t zero_point, data_type_t input_dtype,
                            data_type_t output_dtype, int32_t mode, ROUND_MODE round_mode) {
  if (static_cast<int64_t>(n) * c * h * w == 0) return;
  // The record's offset word: a float whose integer part is the offset in
  // mode 0, an integer in mode 1, unused otherwise.
  int32_t offset = 0;
  if (mode == 0) {
    float f;
    std::memcpy(&f, &zero_point, sizeof(f));
    offset = std::isfinite(f) && std::fabs(f) < 2147483520.f ? static_cast<int32_t>(f) : 0;
  } else if (mode == 1) {
    offset = zero_point;
  }
  const int64_t c_rows = (c + 63) / 64, eu_in = tpu_eu_num(input_dtype);
  RequantSizes z;
  z.input = [=](int64_t ns, int64_t hs, int64_t es) {
    return c_rows * align_up(hs * w, eu_in) * ns * es;
  };
  z.output = aligned_size(c, w, output_dtype);
  z.work = [=](int64_t ns, int64_t hs, int64_t es) { return mode == 0 ? z.input(ns, hs, es) : 0; };
  z.table = is_perchannel ? (mode == 1 ? c_rows * 64 : c_rows * 8) : 0;
  const RequantPlan plan =
      requant_plan(n, h, tpu_data_type_size(input_dtype), is_perchannel, column_cap(w), z);
  if (row_too_wide(plan, h, w)) {
    nodechip_requant_float(input_addr, output_addr, coeff_addr, n, c, h * w, scale_value, 1,
                           is_perchannel, zero_point, input_dtype, output_dtype, mode, round_mode);
    return;
  }
  if (channels_too_many(plan, c, h, w)) {
    for_channel_blocks(n, c, [&](int32_t i, int32_t c0, int32_t cb) {
      nodechip_requant_float(input_addr + block_offset(i, c, c0, h, w, input_dtype),
                             output_addr + block_offset(i, c, c0, h, w, output_dtype),
                             coeff_addr + (is_perchannel ? c0 * kFloatTableBytes : 0), 1, cb,
                             h, scale_value, w, is_perchannel, zero_point, input_dtype,
                             output_dtype, mode, round_mode);
    });
    return;
  }
  const int64_t tensor_n = n, tensor_h = h, n_slice = plan.n_slice, h_slice = plan.h_slice;
  QY_API_ASSERT(n_slice > 0 && n_slice <= tensor_n);
  QY_API_ASSERT(h_slice > 0 && h_slice <= tensor_h);
  // Always checked: an empty slice would never advance.
  QY_API_CHECK_ALWAYS(n_slice > 0 && h_slice > 0);
  const int64_t requant_local_offset = plan.table_buf, requant_size = z.table;
  QY_API_ASSERT(requant_local_offset + requant_size <= tpu_local_mem_size_per_npu());
  if (is_perchannel) {
    const dim4 table{1, c, 1, 2};
    if (mode == 1) {
      tpu_gdma_cpy_S2L(plan.table_buf, coeff_addr, &table, nullptr, nullptr, DT_INT32);
    } else {
      // Rows of (scale, offset) two words apart on each lane.
      dim4 compact;
      tpu_compact_stride(&compact, 0, &table);
      tpu_gdma_cpy_S2L(plan.table_buf, coeff_addr, &table, &compact, nullptr, DT_INT32);
    }
  }
  requant_pipeline(input_addr, output_addr, n, c, h, w, input_dtype, output_dtype, plan,
                   [&](uint32_t in, uint32_t out, uint32_t work, uint32_t table, int ns, int hs) {
                     nodechip_requant_float_local(
                         static_cast<int32_t>(in), static_cast<int32_t>(out),
                         static_cast<int32_t>(table), static_cast<int32_t>(work), ns, c, hs, w,
                         is_perchannel, scale_value, offset, input_dtype, output_dtype, mode,
                         round_mode);
                   });
}

void nodechip_requant_int(uint64_t input_addr, uint64_t output_addr, uint64_t coeff_addr, int32_t n,
                          int32_t c, int32_t h, int32_t w, uint8_t is_perchannel,
                          int32_t multiplier, int8_t shift, uint64_t zero_point,
                          data_type_t input_dtype, data_type_t output_dtype, int32_t mode,
                          int32_t coeff_bcast, ROUND_MODE round_mode) {
  QY_API_CHECK_ALWAYS(n >= 0 && c >= 0 && h >= 0 && w >= 0);
  // Other modes have no local path: refused before anything is emitted.
  QY_API_CHECK_ALWAYS(mode == 0 || mode == 1 || mode == 2);
  // Per tensor, modes 0 and 1 have no local path for other output types.
  const data_type_t top_dtype = output_dtype;
  if (mode != 2 && !is_perchannel)
    QY_API_CHECK_ALWAYS(top_dtype == DT_INT32 || top_dtype == DT_INT16 || top_dtype == DT_UINT16 ||
                        top_dtype == DT_INT8 || top_dtype == DT_UINT8);
  if (n == 0 || c == 0 || h == 0 || w == 0) return;
  // The H x W plane is cut as one row of plane elements.
  QY_API_CHECK_ALWAYS(int64_t{h} * w <= INT32_MAX);
  const int plane = h * w;
  const int64_t c_rows = (c + 63) / 64, eu_in = tpu_eu_num(input_dtype);
  RequantSizes z;
  z.input = [=](int64_t ns, int64_t hs, int64_t es) {
    return c_rows * align_up(hs, eu_in) * ns * es;
  };
  z.output = aligned_size(c, 1, output_dtype);
  // Modes 0 and 1 keep a 32-bit product; per channel, mode 0 also keeps
  // one shift word per channel row after it.
  z.work = [=](int64_t ns, int64_t hs, int64_t es) {
    if (mode == 2) return int64_t{0};
    return z.input(ns, hs, es) + (is_perchannel && mode == 0 ? c_rows * 64 : 0);
  };
  // (multiplier, shift, offset) rows 16 words apart on each lane.
  z.table = is_perchannel ? c_rows * 64 : 0;
  const RequantPlan plan =
      requant_plan(n, plane, tpu_data_type_size(input_dtype), is_perchannel, 0xFFFF, z);
  // A table already arranged per lane cannot be cut by channels.
  if (channels_too_many(plan, c, plane, 1) && !(is_perchannel && coeff_bcast)) {
    for_channel_blocks(n, c, [&](int32_t i, int32_t c0, int32_t cb) {
      nodechip_requant_int(input_addr + block_offset(i, c, c0, h, w, input_dtype),
                           output_addr + block_offset(i, c, c0, h, w, output_dtype),
                           coeff_addr + (is_perchannel ? c0 * kIntTableBytes : 0), 1, cb, h, w,
                           is_perchannel, multiplier, shift, zero_point, input_dtype, output_dtype,
                           mode, coeff_bcast, round_mode);
    });
    return;
  }
  const int64_t tensor_n = n, tensor_h = plane, n_slice = plan.n_slice, h_slice = plan.h_slice;
  QY_API_ASSERT(n_slice > 0 && n_slice <= tensor_n);
  QY_API_ASSERT(h_slice > 0 && h_slice <= tensor_h);
  QY_API_CHECK_ALWAYS(n_slice > 0 && h_slice > 0);
  const int64_t LOCAL_MEM_SIZE = tpu_local_mem_size_per_npu();
  if (is_perchannel) {
    const int64_t requant_local_offset = plan.table_buf, requant_size = z.table;
    QY_API_ASSERT(requant_local_offset + requant_size <= LOCAL_MEM_SIZE);
    if (mode == 2 && coeff_bcast) {
      // Already arranged per lane: each lane's rows back to back.
      const dim4 table{1, tpu_npu_num(), 1, static_cast<int>(16 * c_rows - 13)};
      tpu_gdma_cpy_S2L(plan.table_buf, coeff_addr, &table, nullptr, nullptr, DT_INT32);
    } else {
      const dim4 table{1, c, 1, 3};
      tpu_gdma_cpy_S2L(plan.table_buf, coeff_addr, &table, nullptr, nullptr, DT_INT32);
    }
  } else {
    const int64_t buffer_local_offset = plan.work_buf, buffer_size = z.work(n_slice, h_slice, 4);
    QY_API_ASSERT(buffer_local_offset + buffer_size <= LOCAL_MEM_SIZE);
  }
  requant_pipeline(input_addr, output_addr, n, c, plane, 1, input_dtype, output_dtype, plan,
                   [&](uint32_t in, uint32_t out, uint32_t work, uint32_t table, int ns, int hs) {
                     nodechip_requant_int_local(static_cast<int32_t>(in), static_cast<int32_t>(out),
                                                static_cast<int32_t>(table),
                                                static_cast<int32_t>(work), ns, c, hs, 1,
                                                is_perchannel, multiplier, shift, zero_point,
                                                input_dtype, output_dtype, mode, round_mode);
                   });
}

void nodechip_requant_int_with_zx(uint64_t input_addr, uint64_t output_addr, uint64_t coeff_addr,
                                  int32_t n, int32_t c, int32_t h, int32_t w, uint8_t is_perchannel,
                                  int32_t multiplier, int8_t shift, uint64_t zero_point,
                                  int32_t input_zero_point, data_type_t input_dtype,
                                  data_type_t output_dtype, int32_t coeff_bcast,
                                  ROUND_MODE round_mode) {
  QY_API_CHECK_ALWAYS(n >= 0 && c >= 0 && h >= 0 && w >= 0);
  if (n == 0 || c == 0 || h == 0 || w == 0) return;
  const int64_t c_rows = (c + 63) / 64;
  RequantSizes z;
  const auto in_size = aligned_size(c, w, input_dtype);
  const auto i16_size = aligned_size(c, w, DT_INT16);
  z.input = [=](int64_t ns, int64_t hs, int64_t es) {
    return es == 4 ? 4 * in_size(ns, hs) / tpu_data_type_size(input_dtype) : in_size(ns, hs);
  };
  z.output = aligned_size(c, w, output_dtype);
  // The input less its zero point, in 16 bits.
  z.work = [=](int64_t ns, int64_t hs, int64_t es) {
    return es == 4 ? 2 * i16_size(ns, hs) : i16_size(ns, hs);
  };
  // Rows of (multiplier, shift, offset) 64 bytes apart, the last one cut
  // after its three words, then one 16-bit zero point per channel row.
  z.table = is_perchannel ? 66 * c_rows - 52 : 0;
  const RequantPlan plan =
      requant_plan(n, h, tpu_data_type_size(input_dtype), is_perchannel, column_cap(w), z);
  if (row_too_wide(plan, h, w)) {
    nodechip_requant_int_with_zx(input_addr, output_addr, coeff_addr, n, c, h * w, 1, is_perchannel,
                                 multiplier, shift, zero_point, input_zero_point, input_dtype,
                                 output_dtype, coeff_bcast, round_mode);
    return;
  }
  if (channels_too_many(plan, c, h, w) && !(is_perchannel && coeff_bcast)) {
    for_channel_blocks(n, c, [&](int32_t i, int32_t c0, int32_t cb) {
      nodechip_requant_int_with_zx(input_addr + block_offset(i, c, c0, h, w, input_dtype),
                                   output_addr + block_offset(i, c, c0, h, w, output_dtype),
                                   coeff_addr + (is_perchannel ? c0 * kZxTableBytes : 0), 1, cb,
                                   h, w, is_perchannel, multiplier, shift, zero_point,
                                   input_zero_point, input_dtype, output_dtype, coeff_bcast,
                                   round_mode);
    });
    return;
  }
  const int64_t n_slice = plan.n_slice, h_slice = plan.h_slice;
  QY_API_ASSERT(n_slice > 0 && h_slice > 0);
  QY_API_CHECK_ALWAYS(n_slice > 0 && h_slice > 0);
  const int64_t buffer_local_offset = plan.table_buf, requant_size = z.table;
  QY_API_ASSERT(buffer_local_offset + requant_size <= tpu_local_mem_size_per_npu());
  if (is_perchannel) {
    if (coeff_bcast) {
      const dim4 table{1, tpu_npu_num(), 1, static_cast<int>(66 * c_rows - 52)};
      tpu_gdma_cpy_S2L(plan.table_buf, coeff_addr, &table, nullptr, nullptr, DT_INT8);
    } else {
      // Channel records of 14 bytes: three words, then the zero point.
      const dim4 words{1, c, 1, 12}, words_stride{c * 14, 14, 12, 1};
      tpu_gdma_cpy_S2L(plan.table_buf, coeff_addr, &words, nullptr, &words_stride, DT_INT8);
      const dim4 zx{1, c, 1, 1}, zx_src{c * 7, 7, 1, 1};
      const dim4 zx_dst{static_cast<int>(c_rows), 1, 1, 1};
      tpu_gdma_cpy_S2L(plan.table_buf + 12 + 64 * static_cast<uint32_t>(c_rows - 1),
                       coeff_addr + 12, &zx, &zx_dst, &zx_src, DT_INT16);
    }
  }
  requant_pipeline(input_addr, output_addr, n, c, h, w, input_dtype, output_dtype, plan,
                   [&](uint32_t in, uint32_t out, uint32_t work, uint32_t table, int ns, int hs) {
                     nodechip_requant_int_with_zx_local(
                         static_cast<int32_t>(in), static_cast<int32_t>(out),
                         static_cast<int32_t>(table), static_cast<int32_t>(work), ns, c, hs, w,
                         is_perchannel, multiplier, shift, zero_point, input_zero_point,
                         input_dtype, output_dtype, round_mode);
                   });
}

}  // extern "C"
