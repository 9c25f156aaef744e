// Float-scale requantisation of a global tensor: N/H slices sized to the
// whole local memory, the local kernel per slice, two parallel sections per
// iteration on one input buffer and ping-pong outputs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "global_elementwise_kernels.h"

namespace {

int64_t align_up(int64_t v, int64_t a) { return (v + a - 1) / a * a; }

}  // namespace

extern "C" void nodechip_requant_float(uint64_t input_addr, uint64_t output_addr,
                                       uint64_t coeff_addr, int32_t n, int32_t c, int32_t h,
                                       float scale_value, int32_t w, uint8_t is_perchannel,
                                       int32_t zero_point, data_type_t input_dtype,
                                       data_type_t output_dtype, int32_t mode,
                                       ROUND_MODE round_mode) {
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
  const int64_t lmem = tpu_local_mem_size_per_npu();
  const int64_t c_rows = (c + 63) / 64;
  const int64_t eu_in = tpu_eu_num(input_dtype), eu_out = tpu_eu_num(output_dtype);
  const int64_t es_in = tpu_data_type_size(input_dtype), es_out = tpu_data_type_size(output_dtype);
  auto in_sz = [&](int64_t ns, int64_t hs, int64_t es) {
    return c_rows * align_up(hs * w, eu_in) * ns * es;
  };
  auto out_sz = [&](int64_t ns, int64_t hs) {
    return c_rows * align_up(hs * w, eu_out) * ns * es_out;
  };
  auto work = [&](int64_t ns, int64_t hs, int64_t es) { return mode == 0 ? in_sz(ns, hs, es) : 0; };
  const int64_t K = is_perchannel ? (mode == 1 ? c_rows * 64 : c_rows * 8) : 0;
  auto total = [&](int64_t ns, int64_t hs, int64_t es) {
    return in_sz(ns, hs, es) + 2 * out_sz(ns, hs) + work(ns, hs, es) + K;
  };
  int64_t n_slice = n, h_slice = h;
  if (total(n, h, es_in) <= lmem) {
    // one slice
  } else if (total(1, h, es_in) <= lmem) {
    n_slice = std::min<int64_t>(n, (lmem - K) / (total(1, h, es_in) - K));
  } else {
    n_slice = 1;
    const int64_t es = is_perchannel ? 4 : es_in;
    h_slice = h - 1;
    while (h_slice > 0 && total(1, h_slice, es) > lmem) --h_slice;
  }
  const int64_t tensor_n = n, tensor_h = h;
  QY_API_ASSERT(n_slice > 0 && n_slice <= tensor_n);
  QY_API_ASSERT(h_slice > 0 && h_slice <= tensor_h);
  // Always checked: an empty slice would never advance.
  QY_API_CHECK_ALWAYS(n_slice > 0 && h_slice > 0);

  const uint32_t in_buf = 0;
  const uint32_t out_buf[2] = {
      static_cast<uint32_t>(in_sz(n_slice, h_slice, es_in)),
      static_cast<uint32_t>(in_sz(n_slice, h_slice, es_in) + out_sz(n_slice, h_slice))};
  const uint32_t work_buf = static_cast<uint32_t>(out_buf[1] + out_sz(n_slice, h_slice));
  const uint32_t requant_local_offset =
      static_cast<uint32_t>(work_buf + work(n_slice, h_slice, es_in));
  const int64_t requant_size = K;
  QY_API_ASSERT(requant_local_offset + requant_size <= lmem);
  if (is_perchannel) {
    const dim4 table{1, c, 1, 2};
    if (mode == 1) {
      tpu_gdma_cpy_S2L(requant_local_offset, coeff_addr, &table, nullptr, nullptr, DT_INT32);
    } else {
      // Rows of (scale, offset) two words apart on each lane.
      dim4 compact;
      tpu_compact_stride(&compact, 0, &table);
      tpu_gdma_cpy_S2L(requant_local_offset, coeff_addr, &table, &compact, nullptr, DT_INT32);
    }
  }
  struct Slice {
    int n0, ns, h0, hs;
  };
  std::vector<Slice> slices;
  for (int n0 = 0; n0 < n; n0 += static_cast<int>(n_slice))
    for (int h0 = 0; h0 < h; h0 += static_cast<int>(h_slice))
      slices.push_back({n0, std::min(static_cast<int>(n_slice), n - n0), h0,
                        std::min(static_cast<int>(h_slice), h - h0)});
  const dim4 gstride{c * h * w, h * w, w, 1};
  auto offset_of = [&](const Slice& s) {
    return (static_cast<uint64_t>(s.n0) * c * h + s.h0) * static_cast<uint64_t>(w);
  };
  const size_t k = slices.size();
  for (size_t i = 0; i < k + 2; ++i) {
    tpu_parallel_start();
    if (i >= 2) {
      const Slice& s = slices[i - 2];
      const dim4 shape{s.ns, c, s.hs, w};
      tpu_gdma_cpy_L2S(output_addr + offset_of(s) * es_out, out_buf[(i - 1) % 2], &shape, &gstride,
                       nullptr, output_dtype);
    }
    if (i >= 1 && i - 1 < k) {
      const Slice& s = slices[i - 1];
      nodechip_requant_float_local(
          static_cast<int32_t>(in_buf), static_cast<int32_t>(out_buf[i % 2]),
          static_cast<int32_t>(requant_local_offset), static_cast<int32_t>(work_buf), s.ns, c, s.hs,
          w, is_perchannel, scale_value, offset, input_dtype, output_dtype, mode, round_mode);
    }
    tpu_parallel_end();
    if (i < k) {
      tpu_parallel_start();
      const Slice& s = slices[i];
      const dim4 shape{s.ns, c, s.hs, w};
      tpu_gdma_cpy_S2L(in_buf, input_addr + offset_of(s) * es_in, &shape, nullptr, &gstride,
                       input_dtype);
      tpu_parallel_end();
    }
  }
}
