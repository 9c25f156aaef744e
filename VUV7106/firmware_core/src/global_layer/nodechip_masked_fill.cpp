// Masked fill: out = mask != 0 ? value : input, the mask broadcast against
// the input. The tensor is viewed as h_ rows of w_ elements spread over the
// lanes; the selection is done bitwise on 32-bit words.
#include <algorithm>
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "tpu_kernel.h"

namespace {

int64_t div_up(int64_t a, int64_t b) { return (a + b - 1) / b; }
int64_t align_to(int64_t a, int64_t b) { return div_up(a, b) * b; }

constexpr int kNpu = 64;
constexpr int kEu = 16;  // FP32 elements per EU row

// Where the mask comes from for each row of a section.
enum MaskKind {
  MASK_SAME = 0,     // one mask element per element
  MASK_PER_ROW = 1,  // one mask element per row, broadcast along the row
  MASK_ONE_ROW = 2,  // one mask row for all rows
  MASK_SCALAR = 3,   // one mask element for everything
};

}  // namespace

extern "C" int is_shape_broadcastable(const int32_t* mask_shape, int32_t mask_dims,
                                      const int32_t* input_shape, int32_t input_dims) {
  if (mask_dims > input_dims) return 0;
  for (int i = 0; i < mask_dims; ++i) {
    const int32_t m = mask_shape[mask_dims - 1 - i], in = input_shape[input_dims - 1 - i];
    if (m != 1 && m != in) return 0;
  }
  return 1;
}

// The selection on one section of `lanes` rows-per-lane x width words.
static void _masked_fill__bcast_type_10_core(uint32_t input, uint32_t mask, uint32_t output,
                                             int rows, int width, MaskKind kind, float value) {
  const dim4 shape{1, rows, 1, width};
  dim4 mask_shape = shape;
  if (kind == MASK_PER_ROW) mask_shape.w = 1;
  if (kind == MASK_ONE_ROW || kind == MASK_SCALAR) mask_shape.c = std::min(rows, kNpu);
  if (kind == MASK_SCALAR) mask_shape.w = 1;
  // All ones where the mask is non-zero (compared as FP32, so -0.0 is zero).
  const cmp_operand_t m{0, mask}, zero{1, 0}, none{1, 0}, ones{1, 0xFFFFFFFFu};
  tpu_bdc_equal_select(mask, &m, &zero, &none, &ones, &mask_shape, DT_FP32, DT_UINT32);
  // out = input ^ ((input ^ value) & mask): value where the mask is set.
  scalar32_t v;
  v.f32 = value;
  tpu_bdc_xor_C(output, input, v, &shape, nullptr, nullptr, DT_UINT32);
  dim4 mask_stride{0, 0, 0, 0};
  if (kind == MASK_SAME) mask_stride = dim4{0, static_cast<int>(align_to(width, kEu)), 0, 1};
  if (kind == MASK_PER_ROW) mask_stride = dim4{0, kEu, 0, 0};
  if (kind == MASK_ONE_ROW) mask_stride = dim4{0, 0, 0, 1};
  tpu_bdc_and(output, output, mask, &shape, nullptr, nullptr, &mask_stride, DT_UINT32);
  tpu_bdc_xor(output, output, input, &shape, nullptr, nullptr, nullptr, DT_UINT32);
}

static void _nodechip_masked_fill__bcast_type(uint64_t input_addr, uint64_t mask_addr,
                                              uint64_t output_addr, int64_t h_, int64_t w_,
                                              float value, int bcast_type, bool scalar_mask) {
  const int64_t bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
  const int64_t mask_size = 2 * bank, inout_size = 7 * bank;
  const uint32_t mask_local = 0, input_local = static_cast<uint32_t>(2 * bank);
  const uint32_t output_local = static_cast<uint32_t>(9 * bank);
  const int type_len = 4;
  const int w = static_cast<int>(w_);
  const MaskKind kind = bcast_type == 0   ? MASK_SAME
                        : bcast_type == 1 ? MASK_PER_ROW
                        : scalar_mask     ? MASK_SCALAR
                                          : MASK_ONE_ROW;
  const bool mask_once = kind == MASK_ONE_ROW || kind == MASK_SCALAR;
  const int64_t row_bytes = align_to(w, kEu) * type_len;
  QY_ASSERT_AS(__func__,
               "(((w) + ((__typeof__(w))(tpu_eu_num(dtype))-1)) & "
               "~((__typeof__(w))(tpu_eu_num(dtype))-1)) * type_len < mask_size",
               row_bytes < mask_size);
  // Bytes per lane of the mask for k rows per lane.
  auto mask_bytes = [&](int64_t k) {
    return kind == MASK_SAME      ? k * row_bytes
           : kind == MASK_ONE_ROW ? row_bytes
                                  : k * kEu * type_len;
  };
  auto load = [&](int64_t row0, int64_t rows, uint32_t in_buf, uint32_t mask_buf, bool with_mask) {
    const dim4 shape{1, static_cast<int>(rows), 1, w};
    const dim4 gstride{static_cast<int>(rows * w), w, w, 1};
    if (with_mask) {
      if (kind == MASK_SAME) {
        tpu_gdma_cpy_S2L(mask_buf, mask_addr + uint64_t(row0 * w_) * 4, &shape, nullptr, &gstride,
                         DT_FP32);
      } else if (kind == MASK_PER_ROW) {
        const dim4 ms{1, static_cast<int>(rows), 1, 1};
        tpu_gdma_cpy_S2L(mask_buf, mask_addr + uint64_t(row0) * 4, &ms, nullptr, nullptr, DT_FP32);
      }
    }
    tpu_gdma_cpy_S2L(in_buf, input_addr + uint64_t(row0 * w_) * 4, &shape, nullptr, &gstride,
                     DT_FP32);
  };
  auto store = [&](int64_t row0, int64_t rows, uint32_t out_buf) {
    const dim4 shape{1, static_cast<int>(rows), 1, w};
    const dim4 gstride{static_cast<int>(rows * w), w, w, 1};
    tpu_gdma_cpy_L2S(output_addr + uint64_t(row0 * w_) * 4, out_buf, &shape, &gstride, nullptr,
                     DT_FP32);
  };
  auto load_row_mask = [&](uint32_t mask_buf) {
    const dim4 shape{1, kNpu, 1, kind == MASK_SCALAR ? 1 : w};
    tpu_gdma_channel_bcast_S2L(mask_buf, mask_addr, &shape, nullptr, nullptr, DT_FP32);
  };
  const int64_t hslice = div_up(h_, kNpu);
  // One pass when the rows fit; the mask must fit its own area too.
  if (hslice * row_bytes < inout_size && mask_bytes(hslice) <= mask_size) {
    if (mask_once) load_row_mask(mask_local);
    load(0, h_, input_local, mask_local, !mask_once);
    _masked_fill__bcast_type_10_core(input_local, mask_local, output_local, static_cast<int>(h_), w,
                                     kind, value);
    store(0, h_, output_local);
    return;
  }
  QY_ASSERT_AS(__func__,
               "(((w) + ((__typeof__(w))(tpu_eu_num(dtype))-1)) & "
               "~((__typeof__(w))(tpu_eu_num(dtype))-1)) * type_len < mask_size / 2",
               row_bytes < mask_size / 2);
  int64_t kslice = (inout_size / 2) / row_bytes;
  if (kind == MASK_SAME) kslice = std::min(kslice, (mask_size / 2) / row_bytes);
  if (kind == MASK_PER_ROW) kslice = std::min<int64_t>(kslice, (mask_size / 2) / (kEu * type_len));
  kslice = std::min(kslice, hslice);
  QY_ASSERT(kslice > 0);
  if (kslice <= 0) return;
  const uint32_t in_buf[2] = {input_local, static_cast<uint32_t>(input_local + inout_size / 2)};
  const uint32_t out_buf[2] = {output_local, static_cast<uint32_t>(output_local + inout_size / 2)};
  const uint32_t mask_buf[2] = {mask_local, static_cast<uint32_t>(bank)};
  if (mask_once) load_row_mask(mask_local);
  const int64_t sec_rows = kslice * kNpu;
  const int64_t sections = div_up(h_, sec_rows);
  auto rows_of = [&](int64_t s) { return std::min(sec_rows, h_ - s * sec_rows); };
  for (int64_t i = 0; i <= sections; ++i) {
    tpu_parallel_start();
    if (i >= 1) {
      const int p = static_cast<int>((i - 1) % 2);
      _masked_fill__bcast_type_10_core(in_buf[p], mask_once ? mask_local : mask_buf[p],
                                       out_buf[p], static_cast<int>(rows_of(i - 1)), w, kind,
                                       value);
    }
    if (i < sections) {
      const int p = static_cast<int>(i % 2);
      load(i * sec_rows, rows_of(i), in_buf[p], mask_buf[p], !mask_once);
    }
    tpu_parallel_end();
    if (i >= 1) {
      tpu_parallel_start();
      store((i - 1) * sec_rows, rows_of(i - 1), out_buf[(i - 1) % 2]);
      tpu_parallel_end();
    }
  }
}

extern "C" void nodechip_masked_fill(uint64_t input_addr, uint64_t mask_addr, uint64_t output_addr,
                                     const int32_t* input_shape, const int32_t* mask_shape,
                                     int32_t input_dims, float value, int32_t mask_dims,
                                     data_type_t dtype) {
  QY_ASSERT(dtype == DT_FP32);
  QY_ASSERT(0 < input_dims && input_dims <= 4);
  QY_ASSERT(0 < mask_dims && mask_dims <= 4);
  for (int i = 0; i < input_dims; ++i) QY_ASSERT(input_shape[i] > 0);
  for (int i = 0; i < mask_dims; ++i) QY_ASSERT(mask_shape[i] > 0);
  QY_ASSERT(is_shape_broadcastable(mask_shape, mask_dims, input_shape, input_dims));
  if (input_dims <= 0 || input_dims > 4 || mask_dims <= 0 || mask_dims > input_dims) return;
  // Right-aligned: flag 1 where the mask is 1 or missing.
  int flag[4] = {0, 0, 0, 0};
  for (int i = 0; i < input_dims; ++i) {
    const int m = i - (input_dims - mask_dims);
    flag[i] = m < 0 || mask_shape[m] == 1 ? 1 : 0;
  }
  int changes = 0;
  for (int i = 1; i < input_dims; ++i) changes += flag[i] != flag[i - 1] ? 1 : 0;
  const int last = flag[input_dims - 1];
  int bcast_type = changes == 0 ? (last ? 2 : 0) : (last ? 1 : 2);
  QY_ASSERT_AS_INFO(__func__, "false", changes <= 1, "not implement");
  if (changes > 1) return;
  // w_: the trailing dimensions that share the last flag; h_: the others.
  int64_t w_ = 1, h_ = 1;
  int i = 0;
  for (; i < input_dims && flag[input_dims - 1 - i] == last; ++i) {
    QY_ASSERT(w_ * input_shape[input_dims - 1 - i] <= 0x7fffffff);
    w_ *= input_shape[input_dims - 1 - i];
  }
  for (; i < input_dims; ++i) {
    QY_ASSERT(h_ * input_shape[input_dims - 1 - i] <= 0x7fffffff);
    h_ *= input_shape[input_dims - 1 - i];
  }
  _nodechip_masked_fill__bcast_type(input_addr, mask_addr, output_addr, h_, w_, value,
                                    bcast_type, changes == 0 && last == 1);
}
