// Global nearest upsample: n and c merged into lane rows, the tensor cut in
// channel, row and column sections that fit two input and two output
// buffers, and a three-stage pipeline of load, local upsample and store.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "row_slice_pipeline.h"
#include "tpu_kernel.h"
#include "upsample_limits.h"

namespace {

int64_t bank_up(int64_t x) {
  const int64_t bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
  return (x + bank - 1) / bank * bank;
}

// Shrinks one dimension until `need` fits; returns its section count.
// Ends at slice 1, reporting whether it fits there.
template <typename Need>
int shrink(int total, Need need_of, bool* fits) {
  const int64_t lm = tpu_local_mem_size_per_npu();
  int64_t need = need_of(total);
  int secs = static_cast<int>(std::min<int64_t>((need + lm - 1) / lm, total));
  secs = std::max(secs, 1);
  int slice = (total + secs - 1) / secs;
  need = need_of(slice);
  while (lm < need) {
    if (slice == 1) break;
    secs = (total - 1) / (slice - 1) + 1;
    slice = (total - 1) / secs + 1;
    need = need_of(slice);
  }
  *fits = need <= lm;
  return secs;
}

int part(int total, int secs, int k) { return total / secs + (k < total % secs ? 1 : 0); }

}  // namespace

extern "C" {

void global_upsample_data_split(int32_t n, int32_t c, int32_t h, int32_t w, int32_t size,
                                data_type_t dtype, int32_t* secs) {
  const int s = size, npu = tpu_npu_num();
  const int64_t lm = tpu_local_mem_size_per_npu();
  const int cpn = static_cast<int>((static_cast<int64_t>(n) * c + npu - 1) / npu);
  auto fs = [&](int64_t a, int64_t b) {
    const int64_t eu = tpu_eu_num(dtype);
    return (a * b + eu - 1) / eu * eu * tpu_data_type_size(dtype);
  };
  secs[0] = secs[1] = secs[2] = 1;
  if (2 * (bank_up(cpn * fs(h, w)) +
           bank_up(cpn * fs(static_cast<int64_t>(s) * h, static_cast<int64_t>(s) * w))) <
      lm)
    return;
  bool fits = false;
  // One row of a column slice yields s output rows.
  secs[2] = shrink(
      w, [&](int ws) { return 2 * (bank_up(fs(1, ws)) + bank_up(fs(s, int64_t(s) * ws))); }, &fits);
  // The column sections shrink to one element, which fits exactly when the
  // factor does.
  QY_API_ASSERT_AS("global_upsample_data_split", "wslice > 0",
                   fits && upsample_limits::size_fits(s, tpu_data_type_size(dtype)));
  const int wslice = (w + secs[2] - 1) / secs[2];
  secs[1] = shrink(
      h,
      [&](int hs) {
        return 2 * (bank_up(fs(hs, wslice)) + bank_up(fs(int64_t(s) * hs, int64_t(s) * wslice)));
      },
      &fits);
  const int hslice = (h + secs[1] - 1) / secs[1];
  secs[0] = shrink(
      cpn,
      [&](int rows) {
        return 2 * (bank_up(rows * fs(hslice, wslice)) +
                    bank_up(rows * fs(int64_t(s) * hslice, int64_t(s) * wslice)));
      },
      &fits);
  // A plan whose smallest slices still overflow the buffers would overwrite
  // each other's data: refuse it.
  QY_API_ASSERT_AS("global_upsample_data_split", "cslice_per_npu > 0", fits);
}

void nodechip_upsample(uint64_t input_addr, uint64_t output_addr, int32_t input_n, int32_t input_c,
                       int32_t input_h, int32_t input_w, int32_t size, int32_t if_relu,
                       data_type_t dtype) {
  QY_API_ASSERT(size > 0);
  const int64_t nc64 = static_cast<int64_t>(input_n) * input_c;
  if (size <= 0 || nc64 <= 0 || input_h <= 0 || input_w <= 0) return;
  QY_API_CHECK_ALWAYS(nc64 <= INT32_MAX);
  const int nc = static_cast<int>(nc64), h = input_h, w = input_w, s = size;
  const int oh = s * h, ow = s * w, npu = tpu_npu_num(), es = tpu_data_type_size(dtype);
  const int cpn = (nc + npu - 1) / npu;
  int32_t secs[3];
  global_upsample_data_split(input_n, input_c, h, w, s, dtype, secs);
  const int rmax = (cpn + secs[0] - 1) / secs[0], hmax = (h + secs[1] - 1) / secs[1],
            wmax = (w + secs[2] - 1) / secs[2];
  const uint32_t Bin =
      static_cast<uint32_t>(bank_up(int64_t(rmax) * tpu_aligned_feature_size(hmax, wmax, dtype)));
  const uint32_t Bout = static_cast<uint32_t>(
      bank_up(int64_t(rmax) * tpu_aligned_feature_size(s * hmax, s * wmax, dtype)));
  const uint32_t in_buf[2] = {0, Bin}, out_buf[2] = {2 * Bin, 2 * Bin + Bout};
  const dim4 in_gs{nc * h * w, h * w, w, 1}, out_gs{nc * oh * ow, oh * ow, ow, 1};

  struct slice_t {
    int c0, cs, h0, hs, w0, ws;
  };
  std::vector<slice_t> slices;
  for (int ci = 0, r0 = 0; ci < secs[0]; ++ci) {
    const int rows = part(cpn, secs[0], ci);
    const int c0 = r0 * npu, cs = std::min(rows * npu, nc - c0);
    r0 += rows;
    for (int hi = 0, h0 = 0; hi < secs[1]; ++hi) {
      const int hs = part(h, secs[1], hi);
      for (int wi = 0, w0 = 0; wi < secs[2]; ++wi) {
        const int ws = part(w, secs[2], wi);
        if (cs > 0 && hs > 0 && ws > 0) slices.push_back({c0, cs, h0, hs, w0, ws});
        w0 += ws;
      }
      h0 += hs;
    }
  }
  const int k = static_cast<int>(slices.size());
  row_slice_pipeline(
      k,
      [&](int64_t j) {
        const slice_t& t = slices[j];
        const dim4 shape{1, t.cs, s * t.hs, s * t.ws};
        tpu_gdma_cpy_L2S(
            output_addr + static_cast<uint64_t>(es) *
                              ((int64_t(t.c0) * oh + int64_t(s) * t.h0) * ow + int64_t(s) * t.w0),
            out_buf[j % 2], &shape, &out_gs, nullptr, dtype);
      },
      [&](int64_t j) {
        const slice_t& t = slices[j];
        const int32_t ishape[4] = {1, t.cs, t.hs, t.ws}, oshape[4] = {1, t.cs, s * t.hs, s * t.ws};
        nodechip_upsample_local(static_cast<int32_t>(in_buf[j % 2]),
                                static_cast<int32_t>(out_buf[j % 2]), ishape, oshape, s, if_relu,
                                dtype);
      },
      [&](int64_t j) {
        const slice_t& t = slices[j];
        const dim4 shape{1, t.cs, t.hs, t.ws};
        tpu_gdma_cpy_S2L(
            in_buf[j % 2],
            input_addr + static_cast<uint64_t>(es) * ((int64_t(t.c0) * h + t.h0) * w + t.w0),
            &shape, nullptr, &in_gs, dtype);
      });
}

}  // extern "C"
