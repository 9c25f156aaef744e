// Masked fill: out = mask != 0 ? value : input, the mask broadcast against
// the input. The tensor is viewed as h_ rows of w_ elements spread over the
// lanes; rows too wide for local memory are cut into slices (see
// masked_fill_wide). The selection is done bitwise on 32-bit words.
#include <algorithm>
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "masked_fill_view.h"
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

namespace {

// The local areas: the mask at 0 (two banks), the input from bank 2 and the
// output from bank 9 (seven banks each).
struct FillAreas {
  int64_t bank, mask_size, inout_size;
  FillAreas() {
    bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
    mask_size = 2 * bank;
    inout_size = 7 * bank;
  }
};

// `rows` rows of `cols` elements, `stride` elements apart in global memory.
// The mask is laid out as its kind says: like the input (MASK_SAME), one
// element per row, one row of `cols`, or one element.
struct FillView {
  uint64_t input, mask, output;
  int64_t rows, cols, stride;
  MaskKind kind;
};

int64_t row_bytes_of(int64_t cols) { return align_to(cols, kEu) * 4; }

// Bytes per lane of the mask for k rows per lane.
int64_t mask_bytes(MaskKind kind, int64_t k, int64_t row_bytes) {
  return kind == MASK_SAME      ? k * row_bytes
         : kind == MASK_ONE_ROW ? row_bytes
                                : k * kEu * 4;
}

// A command's channel field holds at most 65535 rows.
constexpr int64_t kMaxCmdRows = 65535;

bool one_pass_fits(const FillAreas& a, MaskKind kind, int64_t rows, int64_t cols) {
  const int64_t hslice = div_up(rows, kNpu), row_bytes = row_bytes_of(cols);
  return rows <= kMaxCmdRows && hslice * row_bytes < a.inout_size &&
         mask_bytes(kind, hslice, row_bytes) <= a.mask_size;
}

// Whether the rows can be filled whole: one row fits the mask area, and
// either everything fits at once or a row fits one ping-pong half.
bool rows_fit(const FillAreas& a, MaskKind kind, int64_t rows, int64_t cols) {
  const int64_t row_bytes = row_bytes_of(cols);
  return row_bytes < a.mask_size &&
         (one_pass_fits(a, kind, rows, cols) || row_bytes < a.mask_size / 2);
}

// The widest row (a whole number of EU rows) that a ping-pong half takes.
int64_t widest_row(const FillAreas& a) { return (a.mask_size / 2 - 1) / 4 / kEu * kEu; }

int clamp_int(int64_t v) { return static_cast<int>(std::min<int64_t>(v, 0x7fffffff)); }

}  // namespace

// Fills the rows of one view: one pass when they fit, else sections of 64 x k
// rows in ping-pong buffers.
static void masked_fill_rows(const FillView& v, float value) {
  const FillAreas a;
  const int64_t bank = a.bank, mask_size = a.mask_size, inout_size = a.inout_size;
  const uint32_t mask_local = 0, input_local = static_cast<uint32_t>(2 * bank);
  const uint32_t output_local = static_cast<uint32_t>(9 * bank);
  const int type_len = 4;
  const int w = static_cast<int>(v.cols);
  const int64_t h_ = v.rows, stride = v.stride;
  const MaskKind kind = v.kind;
  const bool mask_once = kind == MASK_ONE_ROW || kind == MASK_SCALAR;
  const int64_t row_bytes = row_bytes_of(w);
  QY_ASSERT_AS("_nodechip_masked_fill__bcast_type",
               "(((w) + ((__typeof__(w))(tpu_eu_num(dtype))-1)) & "
               "~((__typeof__(w))(tpu_eu_num(dtype))-1)) * type_len < mask_size",
               row_bytes < mask_size);
  auto load = [&](int64_t row0, int64_t rows, uint32_t in_buf, uint32_t mask_buf, bool with_mask) {
    const dim4 shape{1, static_cast<int>(rows), 1, w};
    const dim4 gstride{clamp_int(rows * stride), clamp_int(stride), clamp_int(stride), 1};
    if (with_mask) {
      if (kind == MASK_SAME) {
        tpu_gdma_cpy_S2L(mask_buf, v.mask + uint64_t(row0 * stride) * 4, &shape, nullptr, &gstride,
                         DT_FP32);
      } else if (kind == MASK_PER_ROW) {
        const dim4 ms{1, static_cast<int>(rows), 1, 1};
        tpu_gdma_cpy_S2L(mask_buf, v.mask + uint64_t(row0) * 4, &ms, nullptr, nullptr, DT_FP32);
      }
    }
    tpu_gdma_cpy_S2L(in_buf, v.input + uint64_t(row0 * stride) * 4, &shape, nullptr, &gstride,
                     DT_FP32);
  };
  auto store = [&](int64_t row0, int64_t rows, uint32_t out_buf) {
    const dim4 shape{1, static_cast<int>(rows), 1, w};
    const dim4 gstride{clamp_int(rows * stride), clamp_int(stride), clamp_int(stride), 1};
    tpu_gdma_cpy_L2S(v.output + uint64_t(row0 * stride) * 4, out_buf, &shape, &gstride, nullptr,
                     DT_FP32);
  };
  auto load_row_mask = [&](uint32_t mask_buf) {
    const dim4 shape{1, kNpu, 1, kind == MASK_SCALAR ? 1 : w};
    tpu_gdma_channel_bcast_S2L(mask_buf, v.mask, &shape, nullptr, nullptr, DT_FP32);
  };
  const int64_t hslice = div_up(h_, kNpu);
  if (one_pass_fits(a, kind, h_, w)) {
    if (mask_once) load_row_mask(mask_local);
    load(0, h_, input_local, mask_local, !mask_once);
    _masked_fill__bcast_type_10_core(input_local, mask_local, output_local, static_cast<int>(h_), w,
                                     kind, value);
    store(0, h_, output_local);
    return;
  }
  QY_ASSERT_AS("_nodechip_masked_fill__bcast_type",
               "(((w) + ((__typeof__(w))(tpu_eu_num(dtype))-1)) & "
               "~((__typeof__(w))(tpu_eu_num(dtype))-1)) * type_len < mask_size / 2",
               row_bytes < mask_size / 2);
  int64_t kslice = (inout_size / 2) / row_bytes;
  if (kind == MASK_SAME) kslice = std::min(kslice, (mask_size / 2) / row_bytes);
  if (kind == MASK_PER_ROW) kslice = std::min<int64_t>(kslice, (mask_size / 2) / (kEu * type_len));
  kslice = std::min({kslice, hslice, kMaxCmdRows / kNpu});
  QY_ASSERT_AS("_nodechip_masked_fill__bcast_type", "kslice > 0", kslice > 0);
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

// n consecutive elements whose mask is like them (MASK_SAME) or one value
// (MASK_SCALAR), viewed as rows that spread over all lanes: full rows of one
// width, then the rest as one shorter row.
static void masked_fill_flat(uint64_t input, uint64_t mask, uint64_t output, int64_t n,
                             MaskKind kind, float value) {
  const int64_t width = std::min(widest_row(FillAreas()), align_to(div_up(n, kNpu), kEu));
  const int64_t rows = n / width, rest = n - rows * width;
  if (rows > 0) masked_fill_rows({input, mask, output, rows, width, width, kind}, value);
  if (rest > 0) {
    const uint64_t at = uint64_t(rows * width) * 4;
    masked_fill_rows(
        {input + at, kind == MASK_SAME ? mask + at : mask, output + at, 1, rest, rest, kind},
        value);
  }
}

// Rows too wide for the local areas. Elements are independent, so the view
// is cut anew: a mask like the input, or one value, goes flat; a broadcast
// mask row or column is cut into column slices when the rows fill the lanes,
// and otherwise each row goes flat with the mask read again for it.
static void masked_fill_wide(uint64_t input, uint64_t mask, uint64_t output, int64_t h_, int64_t w_,
                             MaskKind kind, float value) {
  if (kind == MASK_SAME || kind == MASK_SCALAR) {
    masked_fill_flat(input, mask, output, h_ * w_, kind, value);
    return;
  }
  if (h_ >= kNpu) {
    const int64_t slices = div_up(w_, widest_row(FillAreas()));
    const int64_t cols = align_to(div_up(w_, slices), kEu);
    for (int64_t c0 = 0; c0 < w_; c0 += cols) {
      const uint64_t at = uint64_t(c0) * 4;
      masked_fill_rows({input + at, kind == MASK_ONE_ROW ? mask + at : mask, output + at, h_,
                        std::min(cols, w_ - c0), w_, kind},
                       value);
    }
    return;
  }
  for (int64_t r = 0; r < h_; ++r) {
    const uint64_t at = uint64_t(r * w_) * 4;
    if (kind == MASK_ONE_ROW)
      masked_fill_flat(input + at, mask, output + at, w_, MASK_SAME, value);
    else
      masked_fill_flat(input + at, mask + uint64_t(r) * 4, output + at, w_, MASK_SCALAR, value);
  }
}

static void _nodechip_masked_fill__bcast_type(uint64_t input_addr, uint64_t mask_addr,
                                              uint64_t output_addr, int64_t h_, int64_t w_,
                                              float value, int bcast_type, bool scalar_mask) {
  const MaskKind kind = bcast_type == 0   ? MASK_SAME
                        : bcast_type == 1 ? MASK_PER_ROW
                        : scalar_mask     ? MASK_SCALAR
                                          : MASK_ONE_ROW;
  if (rows_fit(FillAreas(), kind, h_, w_))
    masked_fill_rows({input_addr, mask_addr, output_addr, h_, w_, w_, kind}, value);
  else
    masked_fill_wide(input_addr, mask_addr, output_addr, h_, w_, kind, value);
}

extern "C" void nodechip_masked_fill(uint64_t input_addr, uint64_t mask_addr, uint64_t output_addr,
                                     const int32_t* input_shape, const int32_t* mask_shape,
                                     int32_t input_dims, float value, int32_t mask_dims,
                                     data_type_t dtype) {
  QY_ASSERT_AS(__func__, "dtype == DT_FP32", masked_fill_takes_dtype(dtype == DT_FP32));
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
  const int changes = masked_fill_flag_changes(input_dims, mask_shape, mask_dims);
  const int last = flag[input_dims - 1];
  int bcast_type = changes == 0 ? (last ? 2 : 0) : (last ? 1 : 2);
  QY_ASSERT_AS_INFO(__func__, "false", changes <= kMaskedFillMaxChanges, "not implement");
  if (changes > kMaskedFillMaxChanges) return;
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
