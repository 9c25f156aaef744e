// Local interpolation: only whole-number nearest enlargements, done by
// strided tensor-engine copies (each input element repeated along W, the
// widened rows placed on their first output row, then each block of rows
// completed by doubling). The global resize kernel reuses the enlargement
// for its slices.
#include "backend_assert.h"
#include "backend_kernels.h"
#include "interp_limits.h"
#include "local_kernel_frame.h"
#include "tpu_kernel.h"

namespace {

constexpr char kNotImplemented[] = "not implement yet";

dim4 aligned_of(const dim4& shape, data_type_t dtype) {
  dim4 s;
  tpu_aligned_stride(&s, 0, &shape, dtype);
  return s;
}

// Rows of the staging area copied onto every sh-th output row.
void copy_rows_with_stride(uint32_t dst, uint32_t src, const dim4* shape, const dim4* str,
                           const dim4* src_str, data_type_t dtype) {
  QY_ASSERT_AS("copy_rows_with_stride", "str->w == 1", str->w == 1);
  tpu_bdc_cpy(dst, src, shape, str, src_str, dtype);
}

}  // namespace

extern "C" {

void nodechip_interp_local__enlarge_nearest_integer_size_no_pad_nac(
    uint32_t input_addr, uint32_t output_addr, int32_t n, int32_t c, int32_t input_h,
    int32_t input_w, int32_t output_h, int32_t output_w, data_type_t dtype) {
  const int ih = input_h, iw = input_w, oh = output_h, ow = output_w;
  if (n <= 0 || c <= 0 || ih <= 0 || iw <= 0) return;
  const int sh = oh / ih, sw = ow / iw, es = tpu_data_type_size(dtype);
  const dim4 ishape{n, c, ih, iw}, oshape{n, c, oh, ow};
  const dim4 is = aligned_of(ishape, dtype), os = aligned_of(oshape, dtype);
  if (ih == 1 && iw == 1) {
    const dim4 src{is.n, is.c, 0, 0};
    tpu_bdc_cpy(output_addr, input_addr, &oshape, &os, &src, dtype);
    return;
  }
  // Every input element repeated sw times along its (output-width) row.
  const dim4 widen{n, c, ih * iw, sw};
  const dim4 widen_dst{os.n, os.c, sw, 1}, widen_src{is.n, is.c, 1, 0};
  if (ih == 1) {
    tpu_bdc_cpy(output_addr, input_addr, &widen, &widen_dst, &widen_src, dtype);
    if (oh > 1) {
      const dim4 all_rows{os.n, os.c, 0, 1};
      tpu_bdc_cpy(output_addr, output_addr, &oshape, &os, &all_rows, dtype);
    }
    return;
  }
  // The widened rows staged at the end of the output: row y lands at or
  // after its final place y * sh, so the spreading copy never overwrites a
  // staged row it still has to read.
  const uint32_t staging = output_addr + static_cast<uint32_t>(es * (oh - ih) * ow);
  tpu_bdc_cpy(staging, input_addr, &widen, &widen_dst, &widen_src, dtype);
  if (sh == 1) return;
  const dim4 rows{n, c, ih, ow};
  const dim4 spread{os.n, os.c, ow * sh, 1}, staged{os.n, os.c, ow, 1};
  copy_rows_with_stride(output_addr, staging, &rows, &spread, &staged, dtype);
  // Doubling: the first 2^i rows of every block copied onto the next 2^i,
  // then the lower set bits of sh fill the rest.
  int p = 0;
  while ((2 << p) <= sh) ++p;
  for (int i = 0; i < p; ++i) {
    const dim4 part{n, c, ih, (1 << i) * ow};
    tpu_bdc_cpy(output_addr + static_cast<uint32_t>(es * (1 << i) * ow), output_addr, &part,
                &spread, &spread, dtype);
  }
  int filled = 1 << p;
  for (int i = p - 1; i >= 0; --i) {
    if (!(sh & (1 << i))) continue;
    const dim4 part{n, c, ih, (1 << i) * ow};
    tpu_bdc_cpy(output_addr + static_cast<uint32_t>(es * filled * ow), output_addr, &part, &spread,
                &spread, dtype);
    filled += 1 << i;
  }
}

void nodechip_interp_local(int32_t input_addr, int32_t output_addr, int32_t input_n,
                           int32_t input_c, int32_t input_h, int32_t input_w, int32_t output_h,
                           int32_t output_w, int32_t pad_bag, int32_t pad_end,
                           uint8_t align_corners, uint8_t half_pixel_centers, int32_t platform_sp,
                           data_type_t dtype) {
  // Refusals stop whatever the assertion switch says: the output would
  // otherwise stay unwritten.
  auto refuse = [](const char* cond, const char* info) {
    if (info != nullptr)
      backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, "nodechip_interp_local", __LINE__, cond, "%s",
                          info);
    backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, "nodechip_interp_local", __LINE__, cond,
                        nullptr);
  };
  if (!interp_limits::extent_fits(input_h, input_w))
    refuse("input_h <= (32767) && input_w <= (32767)", nullptr);
  if (!interp_limits::extent_fits(output_h, output_w))
    refuse("output_h <= (32767) && output_w <= (32767)", nullptr);
  if (!(pad_bag == 0 && pad_end == 0)) refuse("pad_bag == 0 && pad_end == 0", nullptr);
  if (input_h <= 0 || input_w <= 0 || output_h % input_h != 0 || output_w % input_w != 0)
    refuse("false", kNotImplemented);
  if (!interp_limits::local_code_fits(platform_sp, align_corners != 0, half_pixel_centers != 0))
    refuse("false", kNotImplemented);
  nodechip_interp_local__enlarge_nearest_integer_size_no_pad_nac(
      static_cast<uint32_t>(input_addr), static_cast<uint32_t>(output_addr), input_n, input_c,
      input_h, input_w, output_h, output_w, dtype);
}

}  // extern "C"
