// The folded view of the channels-on-lanes softmax kernels (float and
// 8-bit table): the positions of each batch item are cut into f parts, so
// that f * N rows of X = HW / f positions spread over the NPUs, one row a
// lane, with the C channels along the lane's rows.
#ifndef SOFTMAX_FOLD_H_
#define SOFTMAX_FOLD_H_

#include <algorithm>
#include <cstdint>

#include "tpu_kernel.h"

namespace softmax_fold {

// Address addr on lane npu.
inline uint32_t on_npu(int npu, uint32_t addr) {
  return static_cast<uint32_t>(npu) * static_cast<uint32_t>(tpu_local_mem_size_per_npu()) + addr;
}

// The fewest column sections k of X positions for which a section of
// ceil(X / k) positions has footprint(positions) <= budget; k > X: none fits.
template <typename Footprint>
int64_t column_sections(int64_t X, int64_t budget, Footprint footprint) {
  int64_t k = 1;
  if (footprint(X) > budget) {
    k = std::max<int64_t>(1, footprint(X) / budget);
    while (k <= X && footprint((X + k - 1) / k) > budget) ++k;
  }
  return k;
}

// Walks the view npu rows at a time, each in k column sections:
// step(g, xw, for_parts) with g rows and xw columns, where for_parts(emit)
// calls emit(lane, rows, first element) for each run of rows of one part
// (row r is part r / N of batch item r % N).
template <typename Step>
void for_each_step(int N, int C, int64_t HW, int f, int64_t k, Step&& step) {
  const int64_t X = HW / f;
  const int64_t rows_total = int64_t(f) * N;
  const int npu = tpu_npu_num();
  for (int64_t r0 = 0; r0 < rows_total; r0 += npu) {
    const int g = static_cast<int>(std::min<int64_t>(npu, rows_total - r0));
    for (int64_t j = 0; j < k; ++j) {
      const int64_t xs = X / k + (j < X % k ? 1 : 0);
      const int64_t x0 = j * (X / k) + std::min<int64_t>(j, X % k);
      auto for_parts = [&](auto emit) {
        for (int64_t r = r0; r < r0 + g;) {
          const int64_t part = r / N, n = r % N;
          const int cnt = static_cast<int>(std::min<int64_t>(N - n, r0 + g - r));
          emit(static_cast<int>(r - r0), cnt, static_cast<uint64_t>(n * C * HW + part * X + x0));
          r += cnt;
        }
      };
      step(g, static_cast<int>(xs), for_parts);
    }
  }
}

}  // namespace softmax_fold

#endif  // SOFTMAX_FOLD_H_
