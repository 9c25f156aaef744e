// Index put along the first dimension: the output starts as a copy of the
// input, then value row k replaces (or is added to) output row indices[k].
// Distinct non-negative indices take one GDMA scatter (and, to accumulate,
// one gather into the scratch and an element-wise add before it). The
// index list, read back once the copy is done, decides the other cases:
// indices in [-H, -1] count from the end, and an index that repeats adds
// every one of its value rows (a scatter would keep one), so those rows go
// through local memory one by one in list order.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "gather_mask_records.h"
#include "index_put_limits.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

// dst += src over `count` elements, slice by slice through local memory.
void inplace_add(uint64_t dst, uint64_t src, int64_t count, data_type_t dtype) {
  QY_ASSERT_AS("inplace_add", "tpu_is_data_type_fp(dtype)", tpu_is_data_type_fp(dtype));
  const int64_t es = tpu_data_type_size(dtype), eu = tpu_eu_num(dtype);
  const int64_t bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
  const int64_t E = (4 * bank / es) / eu * eu;
  const int64_t cap = std::min<int64_t>(64 * E, 65535);
  const uint32_t dst_l = 0, src_l = static_cast<uint32_t>(8 * bank);
  for (int64_t at = 0; at < count; at += cap) {
    const int L = static_cast<int>(std::min(cap, count - at));
    const int sec = (L + 63) / 64;
    const dim4 s{1, (L + sec - 1) / sec, 1, sec};
    tpu_gdma_matrix_S2L(dst_l, dst + at * es, 1, L, sec, L, dtype);
    tpu_gdma_matrix_S2L(src_l, src + at * es, 1, L, sec, L, dtype);
    tpu_bdc_fp_add(dst_l, dst_l, src_l, &s, nullptr, nullptr, nullptr, dtype);
    tpu_gdma_matrix_L2S(dst + at * es, dst_l, 1, L, sec, L, dtype);
  }
}

int64_t row_width(const int* shape, int dims, const char* func) {
  int64_t W_ = 1;
  for (int i = 1; i < dims; ++i) {
    QY_ASSERT_AS(func, "W_ * shape[i] <= 0x7fffffff", W_ * shape[i] <= 0x7fffffff);
    W_ *= shape[i];
  }
  return W_;
}

}  // namespace

extern "C" void nodechip_index_put(uint64_t input, uint64_t indices, uint64_t values,
                                   uint64_t output, uint64_t buffer, const int* shape, int dims,
                                   int indice_len, int mode, int accumulate, data_type_t dtype) {
  QY_ASSERT(mode == 1);
  QY_ASSERT(0 <= dims && dims < 8);
  for (int i = 0; i < dims; ++i) QY_ASSERT(shape[i] > 0);
  const int H = dims > 0 ? shape[0] : 1;
  QY_ASSERT_AS(__func__, "H >= indice_len", index_put_limits::indices_fit(H, indice_len));
  nodechip_memcpy(input, output, shape, dims, dtype);
  if (indice_len <= 0) return;
  if (!index_put_limits::accumulate_fits(accumulate != 0, tpu_is_data_type_fp(dtype)))
    QY_ASSERT_AS(__func__, "tpu_is_data_type_fp(dtype)", false);
  const int64_t W = row_width(shape, dims, "nodechip_index_put__inplace_nac");
  const int64_t es = tpu_data_type_size(dtype);
  tpu_poll();
  std::vector<int32_t> idx(static_cast<size_t>(indice_len));
  std::memcpy(idx.data(), tpu_global_mem_addr(indices), idx.size() * 4);
  bool negative = false, repeated = false;
  std::map<int, int> seen;
  for (int32_t& v : idx) {
    if (v < 0) {
      negative = true;
      v = v >= -H ? v + H : -1;  // -1: writes nothing
    }
    if (v >= 0 && v < H && ++seen[v] > 1) repeated = true;
  }
  if (!negative && !(accumulate && repeated)) {
    uint64_t source = values;
    if (accumulate) {
      const int64_t Wg = row_width(shape, dims, "nodechip_h_gather");
      const dim4 s{1, 1, indice_len, static_cast<int>(Wg)};
      scalar32_t zero;
      zero.u32 = 0;
      tpu_gdma_h_gather_S2S(buffer, input, indices, false, zero, &s, H, nullptr, nullptr, nullptr,
                            dtype);
      inplace_add(buffer, values, static_cast<int64_t>(indice_len) * W, dtype);
      source = buffer;
    }
    const dim4 s{1, 1, H, static_cast<int>(W)};
    tpu_gdma_h_scatter_S2S(output, source, indices, false, &s, indice_len, nullptr, nullptr,
                           nullptr, dtype);
    return;
  }
  // Row by row in list order: assignment keeps the last row written,
  // accumulation adds every one.
  for (int k = 0; k < indice_len; ++k) {
    const int v = idx[static_cast<size_t>(k)];
    if (v < 0 || v >= H) continue;
    const uint64_t dst = output + static_cast<uint64_t>(v) * W * es;
    const uint64_t src = values + static_cast<uint64_t>(k) * W * es;
    if (accumulate) {
      inplace_add(dst, src, W, dtype);
    } else {
      for (int64_t at = 0; at < W; at += 65535) {
        const dim4 s{1, 1, 1, static_cast<int>(std::min<int64_t>(65535, W - at))};
        tpu_gdma_cpy_S2S(dst + at * es, src + at * es, &s, nullptr, nullptr, dtype);
      }
    }
  }
}

extern "C" void api_index_put_global(const local_tensor_spec* in, const local_tensor_spec* out,
                                     void* param) {
  const auto* spec = static_cast<const index_put_spec_t*>(param);
  nodechip_index_put(in[0].addr, in[1].addr, in[2].addr, out[0].addr, spec->buffer_addr,
                     in[0].shape, in[0].dims, in[1].shape[0], spec->mode, spec->accumulate,
                     tpu_type_convert(static_cast<wq_data_type_t>(in[0].dtype)));
}
