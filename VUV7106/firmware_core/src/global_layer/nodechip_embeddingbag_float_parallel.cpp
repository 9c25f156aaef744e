// Float embedding bag: one line gather fetches the table rows of every
// index into the scratch, then each bag is reduced column by column: a
// column slice of the bag's rows is transposed so that a table column lies
// along one channel's width and pooled over it (sum, mean or max). The
// bag bounds are read back from the offsets once the gather is done. An
// empty bag gives a row of zeros.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "embedding_bag_limits.h"
#include "gather_mask_records.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

int64_t round_up(int64_t v, int64_t a) { return (v + a - 1) / a * a; }

// Widest column slice whose rows and transpose fit beside two banks; 0
// when not even one column does.
int split_single_bag(int n, int E, data_type_t dtype) {
  const int es = tpu_data_type_size(dtype);
  if (!embedding_bag_limits::bag_fits(n, es)) return 0;
  for (int w = E; w > 0; --w)
    if (embedding_bag_limits::slice_fits(n, w, es)) return w;
  return 0;
}

// The per-bag requantisation of the 8-bit form: fp32 scale and offset
// arrays, one value per bag (null for float tables).
struct requant_arrays {
  uint64_t scale, offset;
};

void embedding_bag(uint64_t table, uint64_t indices, uint64_t offsets, uint64_t buffer,
                   uint64_t output, int num_embeddings, int embedding_dim, int index_num,
                   int bag_num, int mode, data_type_t dtype, const requant_arrays* rq) {
  const int E = embedding_dim;
  if (E <= 0 || bag_num < 1) return;
  const int64_t es = tpu_data_type_size(dtype);
  scalar32_t zero;
  zero.u32 = 0;
  if (index_num > 0) {
    tpu_hau_line_gather(buffer, table, indices, zero, num_embeddings, E, index_num, 0,
                        num_embeddings - 1, dtype, true);
    tpu_hau_poll();
  }
  const int64_t bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
  const auto* offs = static_cast<const int32_t*>(tpu_global_mem_addr(offsets));
  for (int b = 0; b < bag_num; ++b) {
    const int start = std::max(0, offs[b]);
    const int end = std::min(index_num, b + 1 < bag_num ? offs[b + 1] : index_num);
    const int n = end - start;
    const uint64_t out_row = output + static_cast<uint64_t>(b) * E * es;
    if (n <= 0) {
      const dim4 s{1, 1, 1, E};
      tpu_gdma_set_C_system(out_row, zero, &s, nullptr, dtype);
      continue;
    }
    const int w = split_single_bag(n, E, dtype);
    QY_API_ASSERT_AS("split_single_bag", "icslice > 0", w > 0);
    if (w <= 0) return;
    const int S = (E + w - 1) / w, W = (E + S - 1) / S;
    const int64_t in_size = (n + 63) / 64 * tpu_aligned_feature_size(1, W, dtype);
    const uint32_t in_l = 0;
    const uint32_t tr_l = static_cast<uint32_t>(round_up(in_size, bank));
    const int64_t tr_size = (W + 63) / 64 * tpu_aligned_feature_size(1, n, dtype);
    // 8-bit sums accumulate in 32 bits.
    const data_type_t acc = rq == nullptr ? dtype : dtype == DT_INT8 ? DT_INT32 : DT_UINT32;
    const uint32_t res[2] = {static_cast<uint32_t>(round_up(tr_l + tr_size, bank)), 0};
    const uint32_t res_b = static_cast<uint32_t>(round_up(res[0] + tpu_data_type_size(acc), bank));
    float rq_scale = 1.0f, rq_offset = 0.0f;
    if (rq != nullptr) {
      rq_scale = static_cast<const float*>(tpu_global_mem_addr(rq->scale))[b];
      rq_offset = static_cast<const float*>(tpu_global_mem_addr(rq->offset))[b];
    }
    scalar32_t scale;
    scale.f32 = mode == 1 ? static_cast<float>(1.0 / n) : 1.0f;
    if (dtype != DT_FP32) scale.u32 = tpu_cast(scale.u32, dtype, DT_FP32, RM_HALF_TO_EVEN);
    const dim2 kernel{1, n}, one{1, 1};
    const padding_t no_pad{0, 0, 0, 0};
    int prev_col = 0, prev_w = 0;
    for (int j = 0; j < S; ++j) {
      const int col = j * W, wj = std::min(W, E - col);
      const dim4 ls{1, n, 1, wj};
      const dim4 gs{n * E, E, wj, 1};
      // One input buffer: the previous slice's transpose must be done
      // before its rows are overwritten.
      if (j > 0) tpu_parallel_end();
      tpu_gdma_cpy_S2L(in_l, buffer + (static_cast<uint64_t>(start) * E + col) * es, &ls, nullptr,
                       &gs, dtype);
      tpu_parallel_start();
      const dim4 ts{1, wj, 1, n};
      tpu_bdc_cw_trans(tr_l, in_l, &ts, dtype);
      const uint32_t r = j % 2 == 0 ? res[0] : res_b;
      if ((mode == 0 || mode == 1) && rq != nullptr) {
        const dim4 rs{1, wj, 1, 1};
        tpu_bdc_int8_avg_pool2d(r, tr_l, &ts, &kernel, &no_pad, &one, &one, acc, dtype, 1, 0);
        tpu_bdc_fp32_requant(r, r, &rs, rq_scale, rq_offset, dtype, acc, RM_HALF_AWAY_FROM_ZERO,
                             RM_HALF_TO_EVEN);
      } else if (mode == 0 || mode == 1) {
        tpu_bdc_fp_avg_pool2d(r, tr_l, &ts, &kernel, &no_pad, &one, &one, dtype, scale);
      } else if (mode == 2 && rq != nullptr) {
        tpu_bdc_int8_max_pool2d(r, tr_l, &ts, &kernel, &no_pad, &one, &one, dtype, zero);
      } else if (mode == 2) {
        tpu_bdc_fp_max_pool2d(r, tr_l, &ts, &kernel, &no_pad, &one, &one, dtype, zero);
      } else {
        std::printf("[ERR] Unknown embedding bag mode, please use sum, mean, max. ");
        QY_API_ASSERT(0);
      }
      if (j > 0) {
        const dim4 os{1, prev_w, 1, 1}, ds{E, 1, 1, 1};
        tpu_gdma_cpy_L2S(out_row + prev_col * es, j % 2 == 0 ? res_b : res[0], &os, &ds, nullptr,
                         dtype);
      }
      prev_col = col;
      prev_w = wj;
    }
    tpu_parallel_end();
    const dim4 os{1, prev_w, 1, 1}, ds{E, 1, 1, 1};
    tpu_gdma_cpy_L2S(out_row + prev_col * es, S % 2 == 1 ? res[0] : res_b, &os, &ds, nullptr,
                     dtype);
  }
}

}  // namespace

extern "C" void nodechip_embeddingbag_parallel_float(uint64_t table, uint64_t indices,
                                                     uint64_t offsets, uint64_t buffer,
                                                     uint64_t output, int num_embeddings,
                                                     int embedding_dim, int index_num, int bag_num,
                                                     int mode, data_type_t dtype) {
  embedding_bag(table, indices, offsets, buffer, output, num_embeddings, embedding_dim, index_num,
                bag_num, mode, dtype, nullptr);
}

// 8-bit tables: sum and mean pool into 32-bit sums that the bag's scale and
// offset requantise (mean's 1 / n rides in the scale); max is stored as is.
extern "C" void nodechip_embeddingbag_parallel_fix8b(uint64_t table, uint64_t indices,
                                                     uint64_t offsets, uint64_t buffer,
                                                     uint64_t output, int num_embeddings,
                                                     int embedding_dim, int index_num, int bag_num,
                                                     int mode, uint64_t scale_addr,
                                                     uint64_t offset_addr, data_type_t dtype) {
  QY_API_CHECK_ALWAYS(dtype == DT_INT8 || dtype == DT_UINT8);
  const requant_arrays rq{scale_addr, offset_addr};
  embedding_bag(table, indices, offsets, buffer, output, num_embeddings, embedding_dim, index_num,
                bag_num, mode, dtype, &rq);
}

extern "C" void api_embedding_bag_global(const local_tensor_spec* in, const local_tensor_spec* out,
                                         void* param) {
  embeddingbag_global_param_t p;
  std::memcpy(&p, param, sizeof(p));
  const int code = in[0].dtype;
  // Only float tables have this kernel's arithmetic: any other type is
  // refused rather than left unwritten.
  if (code != 0 && code != 1 && code != 8)
    backend_api_assert_fail(__FILE__, __LINE__, __func__, "the table is FP32, FP16 or BF16");
  nodechip_embeddingbag_parallel_float(in[0].addr, in[1].addr, in[2].addr, p.buffer_addr,
                                       out[0].addr, p.num_embeddings, p.embedding_dim,
                                       in[1].shape[0], in[2].shape[0], p.mode,
                                       tpu_type_convert(static_cast<wq_data_type_t>(code)));
}
