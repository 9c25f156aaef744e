// Global triangular mask of the last two dims: everything kept or nothing
// kept is one DMA copy or fill; otherwise slices of (batches, rows on the
// lanes, columns) are compared against a matrix of column-minus-row indices
// in a three-stage pipeline. Every slice runs on the geometry of the first
// one, so the index matrix lines up with each; the smaller edge slices load
// and store only their real part.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "cmd_extent_limits.h"
#include "rearrange_records.h"
#include "row_slice_pipeline.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

constexpr uint32_t kIn[2] = {0, 40960}, kOut[2] = {81920, 122880}, kMatrix = 163840;
constexpr int kElems = 10240;  // INT32 elements of one buffer per NPU

int balanced(int total, int limit) { return (total - 1) / ((total - 1) / limit + 1) + 1; }

}  // namespace

extern "C" void nodechip_triangularize(uint64_t input_addr, uint64_t output_addr,
                                       const int* shape, int dims, int is_upper, int diagonal,
                                       data_type_t dtype) {
  QY_ASSERT_AS("nodechip_triangularize", "2 <= dims && dims <= 8", 2 <= dims && dims <= 8);
  // The shape has at most eight entries: never read past them.
  QY_API_CHECK_ALWAYS(2 <= dims && dims <= 8);
  int64_t N = 1;
  for (int i = 0; i < dims - 2; ++i) {
    QY_ASSERT_AS("nodechip_triangularize", "N_ * shape[i] <= (2147483647)",
                 N * shape[i] <= 2147483647);
    N *= shape[i];
  }
  const int64_t H = shape[dims - 2], W = shape[dims - 1];
  // The slices below keep every command's extents within its 16-bit fields
  // (rows in whole lane rounds), so the tensor's own extents may pass them;
  // its element count and strides stay 32-bit.
  const bool count_fits = H >= 0 && W >= 0 && H * W <= 2147483647 && N * (H * W) <= 2147483647;
  QY_API_ASSERT_AS("nodechip_triangularize", "N * H * W <= INT32_MAX", count_fits);
  QY_API_CHECK_ALWAYS(count_fits);
  if (N <= 0 || H <= 0 || W <= 0) return;
  const dim4 whole{static_cast<int>(N), static_cast<int>(H), static_cast<int>(W), 1};
  if ((is_upper && diagonal >= W) || (!is_upper && diagonal <= -H)) {
    scalar32_t zero;
    zero.u32 = 0;
    tpu_gdma_set_C_system(output_addr, zero, &whole, nullptr, dtype);
    return;
  }
  if ((is_upper && diagonal < -H) || (!is_upper && diagonal > W)) {
    tpu_gdma_cpy_S2S(output_addr, input_addr, &whole, nullptr, nullptr, dtype);
    return;
  }
  const int npu = tpu_npu_num(), eu = tpu_eu_num(DT_INT32);
  const int64_t max_rows = cmd_extent_limits::kMaxExtent / npu * npu;
  int hs = static_cast<int>(std::min<int64_t>({H, int64_t(npu) * kElems, max_rows}));
  int ws = static_cast<int>(std::min<int64_t>(W, kElems));
  int wa = (ws + eu - 1) / eu * eu;
  int bs = kElems / (wa * ((hs + npu - 1) / npu));
  if (bs == 0) {
    hs = static_cast<int>(std::min<int64_t>({H, int64_t(kElems / wa) * npu, max_rows}));
    if (hs == 0) {
      hs = static_cast<int>(std::min<int64_t>(H, npu));
      ws = std::min(ws, kElems / eu * eu);
      QY_API_ASSERT_AS("nodechip_triangularize", "wslice > 0", ws > 0);
    }
    bs = 1;
  }
  bs = balanced(static_cast<int>(N), std::min<int>(bs, static_cast<int>(N)));
  ws = balanced(static_cast<int>(W), ws);
  const dim4 geometry{bs, hs, ws, 1};
  gen_arith_matrix(kMatrix, kIn[0], kOut[0], bs, hs, ws);
  dim4 lstride;
  tpu_aligned_stride(&lstride, 0, &geometry, dtype);
  const dim4 gstride{static_cast<int>(H * W), static_cast<int>(W), 1, 1};
  const int tsize = tpu_data_type_size(dtype);
  struct slice_t {
    int n, h, w, bn, bh, bw;
  };
  std::vector<slice_t> slices;
  for (int n = 0; n < N; n += bs)
    for (int h = 0; h < H; h += hs)
      for (int w = 0; w < W; w += ws)
        slices.push_back({n, h, w, static_cast<int>(std::min<int64_t>(bs, N - n)),
                          static_cast<int>(std::min<int64_t>(hs, H - h)),
                          static_cast<int>(std::min<int64_t>(ws, W - w))});
  auto offset = [&](const slice_t& s) {
    return static_cast<uint64_t>((int64_t(s.n) * H * W + int64_t(s.h) * W + s.w) * tsize);
  };
  const int total = static_cast<int>(slices.size());
  row_slice_pipeline(
      total,
      [&](int64_t j) {
        const slice_t& s = slices[j];
        const dim4 real{s.bn, s.bh, s.bw, 1};
        tpu_gdma_cpy_L2S(output_addr + offset(s), kOut[j % 2], &real, &gstride, &lstride, dtype);
      },
      [&](int64_t j) {
        const slice_t& s = slices[j];
        triangularize_core(kIn[j % 2], kMatrix, kOut[j % 2], &geometry, s.h, s.w, is_upper,
                           diagonal, dtype);
      },
      [&](int64_t j) {
        const slice_t& s = slices[j];
        const dim4 real{s.bn, s.bh, s.bw, 1};
        tpu_gdma_cpy_S2L(kIn[j % 2], input_addr + offset(s), &real, &lstride, &gstride, dtype);
      });
}

extern "C" void api_triangularize_global(const local_tensor_spec* inputs,
                                         const local_tensor_spec* outputs, void* param_ptr) {
  const triangularize_common_spec_t* p = static_cast<const triangularize_common_spec_t*>(param_ptr);
  nodechip_triangularize(inputs[0].addr, outputs[0].addr, inputs[0].shape, inputs[0].dims,
                         p->is_upper, p->diagonal, tpu_type_convert(inputs[0].dtype));
}
