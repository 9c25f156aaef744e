// Local pad along h and w: the input is copied into the interior of the
// output, then the w borders of the interior rows and the h borders of
// whole output rows are filled, so the corners repeat the rule on the
// already padded columns. The n and c pads only enlarge the output.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "backend_kernels.h"
#include "local_kernel_frame.h"
#include "pad_limits.h"
#include "rearrange_records.h"

namespace {

enum { kN, kC, kH, kW };
enum { kBefore, kAfter };
enum { kConstant, kReflect, kSymmetric, kEdge, kCircular };

}  // namespace

extern "C" {

void nodechip_pad_local(uint32_t input_addr, uint32_t output_addr, int n, int c, int h, int w,
                        float value, const pad_pair_t* pad, int mode, data_type_t dtype) {
  KERNEL_ASSERT_AS("nodechip_pad_local", "pad[H][BEFORE] <= input_h",
                   pad_limits::side_fits(pad[kH][kBefore], h));
  KERNEL_ASSERT_AS("nodechip_pad_local", "pad[H][AFTER] <= input_h",
                   pad_limits::side_fits(pad[kH][kAfter], h));
  KERNEL_ASSERT_AS("nodechip_pad_local", "pad[W][BEFORE] <= input_w",
                   pad_limits::side_fits(pad[kW][kBefore], w));
  KERNEL_ASSERT_AS("nodechip_pad_local", "pad[W][AFTER] <= input_w",
                   pad_limits::side_fits(pad[kW][kAfter], w));
  if (!pad_limits::mode_known(mode)) {
    // An unknown mode stops whatever the switch: its borders would stay unwritten.
    std::printf("[ERR] Unknown pad type");
    std::fflush(stdout);
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "nodechip_pad_local", "0");
  }
  const int size[4] = {n, c, h, w};
  for (int a = kN; a <= kW; ++a) {
    // Negative extents or pads would address outside the output.
    QY_API_CHECK_ALWAYS(size[a] >= 0 && pad[a][kBefore] >= 0 && pad[a][kAfter] >= 0);
  }
  for (int a = kH; a <= kW; ++a) {
    // The mirrors and the wrap read their borders from the data: reflect
    // pad + 1 planes, symmetric and circular pad planes.
    if (size[a] == 0) continue;
    if (mode == kReflect)
      QY_API_CHECK_ALWAYS(pad[a][kBefore] < size[a] && pad[a][kAfter] < size[a]);
    if (mode == kSymmetric || mode == kCircular)
      QY_API_CHECK_ALWAYS(pad[a][kBefore] <= size[a] && pad[a][kAfter] <= size[a]);
  }
  const int T = pad[kH][kBefore], B = pad[kH][kAfter];
  const int L = pad[kW][kBefore], R = pad[kW][kAfter];
  const dim4 O = {n + pad[kN][kBefore] + pad[kN][kAfter], c + pad[kC][kBefore] + pad[kC][kAfter],
                  h + T + B, w + L + R};
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  scalar32_t C;
  C.u32 = tpu_cast(bits, dtype, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
  dim4 os;
  tpu_aligned_stride(&os, tpu_npu_index(output_addr), &O, dtype);
  if (n == 0 || c == 0 || h == 0 || w == 0) {
    if (O.n == 0 || O.c == 0 || O.h == 0 || O.w == 0) return;
    tpu_bdc_set_C(output_addr, C, &O, &os, dtype);
    return;
  }
  const uint32_t s = static_cast<uint32_t>(tpu_data_type_size(dtype));
  const dim4 ishape = {n, c, h, w};
  dim4 is;
  tpu_aligned_stride(&is, tpu_npu_index(input_addr), &ishape, dtype);
  // Element offsets in the output: row r, column q.
  auto at = [&](int r, int q) {
    return output_addr + s * (static_cast<uint32_t>(r) * O.w + static_cast<uint32_t>(q));
  };
  tpu_bdc_cpy(at(T, L), input_addr, &ishape, &os, &is, dtype);

  const dim4 column = {n, c, h, 1};
  const dim4 row = {n, c, 1, O.w};
  auto columns = [&](int p) { return dim4{n, c, h, p}; };
  auto rows = [&](int p) { return dim4{n, c, p, O.w}; };
  switch (mode) {
    case kConstant: {
      const dim4 l = columns(L), r = columns(R), t = rows(T), b = rows(B);
      if (L > 0) tpu_bdc_set_C(at(T, 0), C, &l, &os, dtype);
      if (R > 0) tpu_bdc_set_C(at(T, L + w), C, &r, &os, dtype);
      if (T > 0) tpu_bdc_set_C(at(0, 0), C, &t, &os, dtype);
      if (B > 0) tpu_bdc_set_C(at(T + h, 0), C, &b, &os, dtype);
      break;
    }
    case kReflect:
    case kSymmetric: {
      // Reflect skips the edge (f = 1), symmetric repeats it (f = 0).
      const int f = mode == kReflect ? 1 : 0;
      for (int k = 0; k < L; ++k)
        tpu_bdc_cpy(at(T, L - 1 - k), at(T, L + f + k), &column, &os, &os, dtype);
      for (int k = 0; k < R; ++k)
        tpu_bdc_cpy(at(T, L + w + k), at(T, L + w - 1 - f - k), &column, &os, &os, dtype);
      for (int k = 0; k < T; ++k)
        tpu_bdc_cpy(at(T - 1 - k, 0), at(T + f + k, 0), &row, &os, &os, dtype);
      for (int k = 0; k < B; ++k)
        tpu_bdc_cpy(at(T + h + k, 0), at(T + h - 1 - f - k, 0), &row, &os, &os, dtype);
      break;
    }
    case kEdge: {
      // The edge column (row) read with a stride of 0 along the padded axis.
      const dim4 w0 = {os.n, os.c, os.h, 0}, h0 = {os.n, os.c, 0, os.w};
      const dim4 l = columns(L), r = columns(R), t = rows(T), b = rows(B);
      if (L > 0) tpu_bdc_cpy(at(T, 0), at(T, L), &l, &os, &w0, dtype);
      if (R > 0) tpu_bdc_cpy(at(T, L + w), at(T, L + w - 1), &r, &os, &w0, dtype);
      if (T > 0) tpu_bdc_cpy(at(0, 0), at(T, 0), &t, &os, &h0, dtype);
      if (B > 0) tpu_bdc_cpy(at(T + h, 0), at(T + h - 1, 0), &b, &os, &h0, dtype);
      break;
    }
    default: {
      // Circular: the before side takes the last planes, the after side the first.
      const dim4 l = columns(L), r = columns(R), t = rows(T), b = rows(B);
      if (L > 0) tpu_bdc_cpy(at(T, 0), at(T, w), &l, &os, &os, dtype);
      if (R > 0) tpu_bdc_cpy(at(T, L + w), at(T, L), &r, &os, &os, dtype);
      if (T > 0) tpu_bdc_cpy(at(0, 0), at(h, 0), &t, &os, &os, dtype);
      if (B > 0) tpu_bdc_cpy(at(T + h, 0), at(T, 0), &b, &os, &os, dtype);
      break;
    }
  }
}

void api_pad_local(const local_sec_info* sec_info, const local_tensor_spec* inputs,
                   const local_tensor_spec* outputs, void* param) {
  const pad_param_t* p = static_cast<const pad_param_t*>(param);
  const dim4 s = local_slice_shape(sec_info, &inputs[0]);
  nodechip_pad_local(static_cast<uint32_t>(inputs[0].addr), static_cast<uint32_t>(outputs[0].addr),
                     s.n, s.c, s.h, s.w, p->pad_val, p->pad, p->pad_mode,
                     tpu_type_convert(inputs[0].dtype));
}

}  // extern "C"
