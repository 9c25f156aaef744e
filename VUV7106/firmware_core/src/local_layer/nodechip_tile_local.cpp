// Local tile: the input is repeated along w, the widened rows along h, the
// taller planes along c (cross-NPU copies where a copy does not start on
// NPU 0) and the whole block along n, each step reading what the previous
// one wrote.
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "local_kernel_frame.h"
#include "tile_limits.h"

extern "C" {

// type 0: a general tile. A nonzero type places the j-th copy at offset j
// along its axis, which is a tile only when a single axis repeats and the
// input has extent 1 there; then both coincide and it is accepted.
void nodechip_tile_local(int32_t input_addr, int32_t output_addr, const int32_t* input_shape,
                         const int32_t* tile_coeff, int32_t input_dim, int32_t type,
                         data_type_t dtype) {
  int used = 0;
  for (int i = 0; i < 4; ++i) {
    // A negative count would address before the output.
    QY_CHECK_ALWAYS(tile_coeff[i] >= 0, "tile count %d of axis %d", tile_coeff[i], i);
    if (tile_coeff[i] != 0) ++used;
  }
  // Extents that the copies read: checked whatever the switch.
  QY_CHECK_ALWAYS(input_dim <= 4, nullptr);
  const int checked = input_dim > used ? input_dim : used;
  for (int i = 0; i < checked; ++i) QY_CHECK_ALWAYS(input_shape[i] > 0, nullptr);
  int S[4] = {1, 1, 1, 1}, t[4] = {1, 1, 1, 1};
  for (int i = 0; i < used; ++i) {
    S[i] = input_shape[i];
    t[i] = tile_coeff[i];
  }
  int repeated = 0;
  for (int i = 0; i < 4; ++i) {
    if (t[i] > 1) ++repeated;
    if (!tile_limits::local_axis_fits(type, S[i], t[i]))
      backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, __func__, __LINE__, "S[i] == 1",
                          "a tile of type %d repeats only axes of extent 1", type);
  }
  if (!tile_limits::local_repeated_axes_fit(type, repeated))
    backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, __func__, __LINE__, "repeated <= 1",
                        "a tile of type %d repeats at most one axis", type);
  for (int i = 0; i < 4; ++i)
    if (t[i] == 0) return;
  const dim4 Sd = {S[0], S[1], S[2], S[3]};
  const dim4 D = {S[0], S[1] * t[1], S[2] * t[2], S[3] * t[3]};
  const dim4 Bd = {S[0], S[1], S[2], S[3] * t[3]};
  const dim4 Cd = {S[0], S[1], S[2] * t[2], S[3] * t[3]};
  const uint32_t in = static_cast<uint32_t>(input_addr);
  const uint32_t out = static_cast<uint32_t>(output_addr);
  const uint32_t s = static_cast<uint32_t>(tpu_data_type_size(dtype));
  const int npu = tpu_npu_num();
  dim4 ds, ss;
  tpu_aligned_stride(&ds, tpu_npu_index(out), &D, dtype);
  tpu_aligned_stride(&ss, tpu_npu_index(in), &Sd, dtype);
  for (int j = 0; j < t[3]; ++j) tpu_bdc_cpy(out + j * S[3] * s, in, &Sd, &ds, &ss, dtype);
  for (int j = 1; j < t[2]; ++j) tpu_bdc_cpy(out + j * S[2] * D.w * s, out, &Bd, &ds, &ds, dtype);
  for (int j = 1; j < t[1]; ++j) {
    const int k = j * S[1];
    if (k % npu == 0) {
      tpu_bdc_cpy(out + static_cast<uint32_t>(k / npu) * ds.c * s, out, &Cd, &ds, &ds, dtype);
    } else {
      const dim4 one = {1, S[1], Cd.h, Cd.w};
      const uint32_t lane = static_cast<uint32_t>(k % npu) * tpu_local_mem_size_per_npu();
      for (int b = 0; b < S[0]; ++b) {
        const uint32_t batch = out + static_cast<uint32_t>(b) * ds.n * s;
        tpu_bdc_cpy_cross_npu(batch + static_cast<uint32_t>(k / npu) * ds.c * s + lane, batch, &one,
                              dtype);
      }
    }
  }
  const dim4 block = {S[0], D.c, D.h, D.w};
  for (int j = 1; j < t[0]; ++j)
    tpu_bdc_cpy(out + static_cast<uint32_t>(j * S[0]) * ds.n * s, out, &block, &ds, &ds, dtype);
}

}  // extern "C"
