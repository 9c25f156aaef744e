// Padding of d, h and w of a 5-D tensor in global memory: each batch is a
// (c, d, h, w) tensor padded by the 4-D pad kernel.
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "pad_limits.h"
#include "tpu_kernel.h"

namespace {
enum { kN, kC, kD, kH, kW };
enum { kBefore, kAfter };
}  // namespace

extern "C" void nodechip_pad3d(uint64_t input_addr, uint64_t output_addr, int32_t n, int32_t c,
                               int32_t d, int32_t h, float pad_value, int32_t w,
                               const int32_t* pad_flat, int32_t type, data_type_t dtype) {
  const pad_pair_t* pad = reinterpret_cast<const pad_pair_t*>(pad_flat);
  QY_API_ASSERT_AS("nodechip_pad3d", "pad[D][BEFORE] <= input_d",
                   pad_limits::side_fits(pad[kD][kBefore], d));
  QY_API_ASSERT_AS("nodechip_pad3d", "pad[D][AFTER] <= input_d",
                   pad_limits::side_fits(pad[kD][kAfter], d));
  QY_API_ASSERT_AS("nodechip_pad3d", "pad[H][BEFORE] <= input_h",
                   pad_limits::side_fits(pad[kH][kBefore], h));
  QY_API_ASSERT_AS("nodechip_pad3d", "pad[H][AFTER] <= input_h",
                   pad_limits::side_fits(pad[kH][kAfter], h));
  QY_API_ASSERT_AS("nodechip_pad3d", "pad[W][BEFORE] <= input_w",
                   pad_limits::side_fits(pad[kW][kBefore], w));
  QY_API_ASSERT_AS("nodechip_pad3d", "pad[W][AFTER] <= input_w",
                   pad_limits::side_fits(pad[kW][kAfter], w));
  QY_API_ASSERT_AS("nodechip_pad3d", "pad[N][BEFORE] == 0 && pad[N][AFTER] == 0",
                   pad[kN][kBefore] == 0 && pad[kN][kAfter] == 0);
  QY_API_ASSERT_AS("nodechip_pad3d", "pad[C][BEFORE] == 0 && pad[C][AFTER] == 0",
                   pad[kC][kBefore] == 0 && pad[kC][kAfter] == 0);
  // Batch and channel pads would move every batch's output: not supported.
  QY_API_CHECK_ALWAYS(pad[kN][kBefore] == 0 && pad[kN][kAfter] == 0 && pad[kC][kBefore] == 0 &&
                      pad[kC][kAfter] == 0);
  const int od = d + pad[kD][0] + pad[kD][1], oh = h + pad[kH][0] + pad[kH][1],
            ow = w + pad[kW][0] + pad[kW][1];
  const bool in_empty = c == 0 || d == 0 || h == 0 || w == 0;
  const bool out_empty = c == 0 || od == 0 || oh == 0 || ow == 0;
  if (n == 0 || (in_empty && out_empty)) return;
  const uint64_t tsize = static_cast<uint64_t>(tpu_data_type_size(dtype));
  const uint64_t in_batch = static_cast<uint64_t>(c) * d * h * w * tsize;
  const uint64_t out_batch = static_cast<uint64_t>(c) * od * oh * ow * tsize;
  for (int i = 0; i < n; ++i) {
    nodechip_pad(input_addr + i * in_batch, output_addr + i * out_batch, c, d, h, w, pad_value,
                 pad + 1, type, dtype);
  }
}
