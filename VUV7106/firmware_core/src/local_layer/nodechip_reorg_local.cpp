// Local reorganisation between depth and space.
// Depth to space: the channel group of every phase but the first is moved
// to NPU 0 of the work buffer by cross-NPU copies, then one strided
// tensor-engine copy per phase spreads its group over the output's rows and
// columns.
// Space to depth (the darknet reorg with reverse 0): the output is left in
// phase blocks, the layout the store of the layer's output reads: block p
// (column phase p mod st, row phase p div st) holds, on the lane of input
// channel c, the run of q output channels p * C + c .. p * C + c + q - 1
// (q = st * st / gcd(st * st, H); lanes whose channel is not a multiple of
// q are unused). Such a run reads q consecutive input channels, rows
// continuing from one channel into the next: copies of the input shifted by
// t lanes bring channel c + t onto the lane of c, and the strided copies
// are split where their rows pass from one channel into the next.
#include <algorithm>
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "depth2space_limits.h"
#include "local_kernel_frame.h"
#include "tpu_kernel.h"

namespace {

void reorg_space_to_depth_local(uint32_t input, uint32_t buffer, uint32_t output, int n, int C,
                                int H, int W, int st, data_type_t dtype) {
  // One batch item over whole channel rows, whole blocks of rows and
  // columns: the shapes the layer class takes locally (others run global).
  if (!depth2space_limits::reorg_local_s2d_fits(n, C, H, W, st, tpu_npu_num()))
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "nodechip_reorg_local",
                            "n == 1 && C % NPU_NUM == 0 && H % stride == 0 && W % stride == 0");
  const int npu = tpu_npu_num(), es = tpu_data_type_size(dtype), eu = tpu_eu_num(dtype);
  const int cg = C / npu, block = st * st;
  const int Ho = H / st, Wo = W / st;
  int g = block, h = H;
  while (h != 0) {
    const int t = g % h;
    g = h;
    h = t;
  }
  const int q = block / g;
  const int plane = (H * W + eu - 1) / eu * eu;
  const uint32_t B = static_cast<uint32_t>(n * cg * plane * es);
  const int run = (q * Ho * Wo + eu - 1) / eu * eu;
  const uint32_t block_bytes = static_cast<uint32_t>(n * cg * run * es);
  // Input channel t + c onto the lane of channel c.
  for (int t = 1; t < q; ++t) {
    const dim4 shifted{n, C - t, H, W};
    const uint32_t lane0 = input >> 18;
    const uint32_t from =
        (((lane0 + static_cast<uint32_t>(t)) % static_cast<uint32_t>(npu)) << 18) +
        (input & ((1u << 18) - 1)) +
        (lane0 + static_cast<uint32_t>(t)) / static_cast<uint32_t>(npu) *
            static_cast<uint32_t>(plane * es);
    tpu_bdc_cpy_cross_npu(buffer + static_cast<uint32_t>(t - 1) * B, from, &shifted, dtype);
  }
  // Rows of a run: yy * st + u takes input row yy * st^2 + a * st + u of
  // the q channels read as one, at columns x * st + b.
  const int R = q * H / block;
  const dim4 src_stride{cg * plane, plane, block * W, st};
  const dim4 dst_stride{cg * run, run, st * Wo, 1};
  for (int p = 0; p < block; ++p) {
    const int a = p / st, b = p % st;
    for (int u = 0; u < st; ++u)
      for (int t = 0; t < q; ++t) {
        const int first = a * st + u - t * H;  // input row of yy = 0 in channel t
        const int lo = std::max(0, (-first + block - 1) / block);
        const int hi = std::min(R, (H - first + block - 1) / block);
        if (hi <= lo) continue;
        const uint32_t from = (t == 0 ? input : buffer + static_cast<uint32_t>(t - 1) * B) +
                              static_cast<uint32_t>(((lo * block + first) * W + b) * es);
        const uint32_t to = output + static_cast<uint32_t>(p) * block_bytes +
                            static_cast<uint32_t>((lo * st + u) * Wo * es);
        const dim4 shape{n, C, hi - lo, Wo};
        tpu_bdc_cpy(to, from, &shape, &dst_stride, &src_stride, dtype);
      }
  }
}

}  // namespace

extern "C" void nodechip_reorg_local(int32_t input_addr, int32_t buffer_addr, int32_t output_addr,
                                     const int32_t* input_shape, int32_t input_dims,
                                     int32_t block_h, int32_t block_w, int32_t is_inversed,
                                     data_type_t dtype) {
  // Stops whatever the switch says: the output would stay unwritten.
  if (input_dims != 4)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "nodechip_reorg_local", "input_dims == 4");
  if (block_h != block_w)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "nodechip_reorg_local",
                            "hstride == wstride");
  const int n = input_shape[0], C = input_shape[1], H = input_shape[2], W = input_shape[3];
  const int st = block_h;
  if (n <= 0 || C <= 0 || H <= 0 || W <= 0 || st <= 0) return;
  KERNEL_ASSERT(depth2space_limits::reorg_channels_fit(C, st, st));
  const uint32_t in0 = static_cast<uint32_t>(input_addr);
  if (is_inversed == 0) {
    reorg_space_to_depth_local(in0, static_cast<uint32_t>(buffer_addr),
                               static_cast<uint32_t>(output_addr), n, C, H, W, st, dtype);
    return;
  }
  const int npu = tpu_npu_num(), es = tpu_data_type_size(dtype), eu = tpu_eu_num(dtype);
  const int cg = (C + npu - 1) / npu;
  const int plane = (H * W + eu - 1) / eu * eu;
  const uint32_t item = static_cast<uint32_t>(cg * plane * es);
  const uint32_t B = static_cast<uint32_t>(n) * item;
  const int r = C / (st * st);
  const uint32_t lane_bits = 18, lane0 = in0 >> lane_bits, offset0 = in0 & ((1u << lane_bits) - 1);
  // Address of input channel k (of item 0).
  auto channel = [&](int k) {
    const uint32_t g = lane0 + static_cast<uint32_t>(k);
    return ((g % static_cast<uint32_t>(npu)) << lane_bits) + offset0 +
           (g / static_cast<uint32_t>(npu)) * static_cast<uint32_t>(plane * es);
  };
  const dim4 group{1, r, H, W};
  for (int i = 1; i < st * st; ++i)
    for (int b = 0; b < n; ++b)
      tpu_bdc_cpy_cross_npu(static_cast<uint32_t>(buffer_addr) + (i - 1) * B + b * item,
                            channel(i * r) + b * item, &group, dtype);
  const int A = (H * st * W * st + eu - 1) / eu * eu;
  const dim4 shape{n, r, H, W};
  const dim4 src{cg * plane, plane, W, 1};
  const dim4 dst{(r + npu - 1) / npu * A, A, st * W * st, st};
  for (int i = 0; i < st * st; ++i) {
    const uint32_t from = i == 0 ? in0 : static_cast<uint32_t>(buffer_addr) + (i - 1) * B;
    const uint32_t to = static_cast<uint32_t>(output_addr) +
                        static_cast<uint32_t>(es * ((i / st) * W * st + i % st));
    tpu_bdc_cpy(to, from, &shape, &dst, &src, dtype);
  }
}
