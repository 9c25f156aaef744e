// Strided slice of a tensor in global memory: every step-th element from
// begin to below end on each axis, written contiguously. The last four axes
// go by one strided DMA copy (unit inner step), by one copy per output batch
// (large inner steps) or through local memory, where the tensor engine picks
// every step-th element of whole loaded rows; leading axes are iterated.
#include <cstdint>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "data_move_records.h"
#include "row_slice_pipeline.h"
#include "strideslice_limits.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

constexpr int kMaxDims = 8;
constexpr int kNpu = 64;

// Rounds up for a non-negative a and a positive b: 7 over 2 gives (7 + 1) / 2 = 4, and an a of 0
// gives 0.
int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }
int64_t align_up(int64_t v, int64_t a) { return ceil_div(v, a) * a; }

using strideslice_limits::slice_view;

// Cuts the slice by batches, or by rows of one batch, and moves piece j through in_buf[j % 2] and
// out_buf[j % 2]. start is counted in elements, not bytes, and points at the first selected
// element. The output counts in v must be positive because they become divisors below; the caller
// returns early on a zero dim.
void run_local_pipeline(uint64_t input_addr, uint64_t output_addr, int64_t start,
                        const slice_view& v, data_type_t dtype) {
  const int tsize = tpu_data_type_size(dtype);
  const int eu = tpu_eu_num(dtype);
  const uint32_t bank = static_cast<uint32_t>(tpu_local_mem_size_per_npu() / 16);
  // Each of the four buffers spans 4 of the 16 banks, a quarter of the local memory of one NPU.
  // Two of each kind keep neighbouring pieces j and j + 1 in separate storage.
  const uint32_t in_buf[2] = {0, 4 * bank}, out_buf[2] = {8 * bank, 12 * bank};
  // Channels are spread over the NPUs, so 100 channels take up 2 planes on the fullest one, and
  // that one decides the buffer size.
  const int64_t cpn = ceil_div(v.channels, kNpu);
  // Bytes one batch needs on one NPU. The input plane is rounded up to whole execution-unit
  // groups, the same rounding the local strides below use, so the estimate matches the real
  // layout.
  const int64_t per_batch = align_up(static_cast<int64_t>(v.w_in) * v.h_in, eu) * cpn * tsize;
  const int64_t pieces = ceil_div(v.batches * per_batch, 4 * static_cast<int64_t>(bank));
  // The division rounds down so that a piece still fits its buffer: 10 batches in 3 pieces give 3
  // per piece, and the leftover batch becomes a fourth piece.
  int64_t batch_slice = v.batches / pieces;
  int64_t rows_out_slice = v.h_out;
  if (strideslice_limits::rows_cut(v, tsize, eu)) {
    batch_slice = 1;
    // Upper limit on the input rows of one load; the row count chosen below has to stay within it.
    const int64_t in_hslice = strideslice_limits::rows_per_load(v, tsize, eu);
    // A row wider than the load buffer would overrun it: stop whatever the switch.
    if (in_hslice < 1)
      backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "stride_slice_4dim", "in_hslice >= 1");
    // Splits the input rows evenly, then converts to output rows. With h_in 100, a limit of 30 and
    // h_step 2 there are 4 parts of 25 rows, hence 13 output rows, which need (13 - 1) * 2 + 1 =
    // 25 input rows and so stay under the limit.
    const int64_t hpieces = ceil_div(v.h_in, in_hslice);
    rows_out_slice = ceil_div(ceil_div(v.h_in, hpieces), v.h_step);
  }
  const int64_t row_secs = ceil_div(v.h_out, rows_out_slice);
  const int64_t batch_secs = ceil_div(v.batches, batch_slice);
  const int64_t total = row_secs * batch_secs;
  // b0 and bc are the first batch and the batch count; r0 and rc are the first row and the row
  // count, both in output rows.
  struct slice {
    int64_t b0, bc, r0, rc;
  };
  // Row pieces vary fastest: with row_secs 3, piece 7 is batch piece 2, row piece 1. The three
  // stages recompute the piece from its index alone, so they agree without sharing state.
  auto slice_of = [&](int64_t i) {
    const int64_t bi = i / row_secs, ri = i % row_secs;
    slice s;
    s.b0 = bi * batch_slice;
    // The last batch piece may be shorter, as may the last row piece below.
    s.bc = v.batches - s.b0 < batch_slice ? v.batches - s.b0 : batch_slice;
    s.r0 = ri * rows_out_slice;
    s.rc = v.h_out - s.r0 < rows_out_slice ? v.h_out - s.r0 : rows_out_slice;
    return s;
  };
  // Input rows from the first picked row to the last one, inclusive: 4 output rows at step 3 span
  // 10. Rows after the last pick are left out, so the load does not run past the selected range.
  auto in_rows = [&](const slice& s) { return (s.rc - 1) * v.h_step + 1; };
  auto out_plane = [&](const slice& s) {
    return align_up(s.rc * static_cast<int64_t>(v.w_out), eu);
  };
  // The stages are passed as store, pick, load, the reverse of the path the data takes. Swapping
  // two of them would still compile, since all three take just the piece index.
  row_slice_pipeline(
      total,
      [&](int64_t j) {
        const slice s = slice_of(j);
        const int64_t b = out_plane(s);
        const dim4 shape = {static_cast<int>(s.bc), v.channels, static_cast<int>(s.rc), v.w_out};
        // Strides of the complete output, not of the piece: stepping by h_out * w_out per channel
        // leaves room for the rows that other pieces write.
        const dim4 gstride = {
            static_cast<int>(static_cast<int64_t>(v.channels) * v.h_out * v.w_out),
            v.h_out * v.w_out, v.w_out, 1};
        // Must equal the destination strides of the pick stage, as both describe out_buf.
        const dim4 lstride = {static_cast<int>(cpn * b), static_cast<int>(b), v.w_out, 1};
        const uint64_t dst =
            output_addr +
            static_cast<uint64_t>((s.b0 * v.channels * v.h_out + s.r0) * v.w_out) * tsize;
        tpu_gdma_cpy_L2S(dst, out_buf[j % 2], &shape, &gstride, &lstride, dtype);
      },
      [&](int64_t j) {
        const slice s = slice_of(j);
        const int64_t a = align_up(in_rows(s) * v.w_in, eu), b = out_plane(s);
        const dim4 shape = {static_cast<int>(s.bc), v.channels, static_cast<int>(s.rc), v.w_out};
        // The strides do the selection: moving h_step * w_in elements per output row skips the
        // unwanted rows, and w_step skips within a row. With w_in 9 and h_step 2, the next output
        // row starts 18 elements further on. The plane size a must match the one used by the load.
        const dim4 src = {static_cast<int>(cpn * a), static_cast<int>(a), v.h_step * v.w_in,
                          v.w_step};
        const dim4 dst = {static_cast<int>(cpn * b), static_cast<int>(b), v.w_out, 1};
        tpu_bdc_cpy(out_buf[j % 2], in_buf[j % 2], &shape, &dst, &src, dtype);
      },
      [&](int64_t j) {
        const slice s = slice_of(j);
        const int64_t rows = in_rows(s);
        const int64_t a = align_up(rows * v.w_in, eu);
        const dim4 shape = {static_cast<int>(s.bc), v.channels, static_cast<int>(rows), v.w_in};
        const dim4 gstride = {static_cast<int>(v.batch_stride), static_cast<int>(v.channel_stride),
                              static_cast<int>(v.row_stride), 1};
        const dim4 lstride = {static_cast<int>(cpn * a), static_cast<int>(a), v.w_in, 1};
        // r0 counts output rows, so it is scaled by h_step to reach the input row; the sum is in
        // elements until tsize turns it into bytes.
        const uint64_t src = input_addr + static_cast<uint64_t>(start + s.b0 * v.batch_stride +
                                                                s.r0 * v.h_step * v.row_stride) *
                                              tsize;
        tpu_gdma_cpy_S2L(in_buf[j % 2], src, &shape, &lstride, &gstride, dtype);
      });
}

}  // namespace

// The first shape_dim (1 to 4) axes of (n, c, h, w) are sliced, the others
// are 1; out_shape, when given, receives the output dims.
extern "C" void stride_slice_4dim(uint64_t input_addr, uint64_t output_addr, int shape_dim, int n,
                                  int c, int h, int w, int begin_mask, int end_mask,
                                  const int* begin_index, const int* end_index, const int* strides,
                                  data_type_t dtype, dim4* out_shape) {
  // The arrays are read up to the dim count.
  QY_API_CHECK_ALWAYS(shape_dim >= 1 && shape_dim <= 4);
  for (int i = 0; i < shape_dim; ++i)
    QY_API_ASSERT_AS("stride_slice_4dim", "strides_orig[i] > 0", strides[i] > 0);
  QY_API_ASSERT_AS("stride_slice_4dim", "shape_dim >= 1 && shape_dim <= 4",
                   shape_dim >= 1 && shape_dim <= 4);
  strideslice_limits::box box = strideslice_limits::resolve(
      shape_dim, n, c, h, w, begin_mask, end_mask, begin_index, end_index, strides);
  // These point into box, so what reset_unit_axes changes further down is also seen through them.
  const int *size = box.size, *begin = box.begin, *end = box.end, *step = box.step, *out = box.out;
  for (int k = 0; k < shape_dim; ++k) {
    QY_API_ASSERT_AS("stride_slice_4dim", "(end - begin) >= 0", end[k] - begin[k] >= 0);
    // Indices outside the axis would read past the tensor; a step below 1
    // would never end.
    QY_API_CHECK_ALWAYS(step[k] >= 1 && begin[k] >= 0 && begin[k] <= end[k] && end[k] <= size[k]);
  }
  strideslice_limits::reset_unit_axes(&box);
  // Element offset of the first selected element. With c 3, h 4, w 5 and begin {1, 2, 0, 1} it is
  // ((1 * 3 + 2) * 4 + 0) * 5 + 1 = 101. It has to be computed after the reset above, from the
  // same begins the routes use.
  const int64_t P = ((static_cast<int64_t>(begin[0]) * c + begin[1]) * h + begin[2]) * w + begin[3];
  // Set before the empty case is handled, so a caller that adds up output sizes gets the zero dim
  // as well.
  if (out_shape != nullptr) *out_shape = dim4{out[0], out[1], out[2], out[3]};
  QY_ASSERT_AS("stride_slice_4dim", "n != 0 && c != 0 && h != 0 && w != 0",
               out[0] != 0 && out[1] != 0 && out[2] != 0 && out[3] != 0);
  if (out[0] == 0 || out[1] == 0 || out[2] == 0 || out[3] == 0) return;

  const int tsize = tpu_data_type_size(dtype);
  const int64_t chw = static_cast<int64_t>(c) * h * w, hw = static_cast<int64_t>(h) * w;
  const strideslice_limits::route route = strideslice_limits::route_of(box, tpu_eu_num(dtype));
  if (route == strideslice_limits::kDirect) {
    const dim4 shape = {out[0], out[1], out[2], out[3]};
    // A source stride is the step times the elements under that axis: c 3, h 4, w 5 with steps {2,
    // 1, 3, 1} give {120, 20, 15, 1}.
    const dim4 src = {static_cast<int>(step[0] * chw), static_cast<int>(step[1] * hw), step[2] * w,
                      step[3]};
    tpu_gdma_cpy_S2S(output_addr, input_addr + static_cast<uint64_t>(P) * tsize, &shape, nullptr,
                     &src, dtype);
    return;
  }
  if (route == strideslice_limits::kPerBatch) {
    const int64_t out_batch = static_cast<int64_t>(out[1]) * out[2] * out[3];
    for (int i = 0; i < out[0]; ++i) {
      // The axes move up one place, channels into the batch slot and width into the h slot,
      // leaving an innermost axis of length 1. The inner step thus becomes an h stride, and the
      // batch axis is left to the loop.
      const dim4 shape = {out[1], out[2], out[3], 1};
      const dim4 dst = {out[2] * out[3], out[3], 1, 1};
      const dim4 src = {static_cast<int>(step[1] * hw), step[2] * w, step[3], 1};
      tpu_gdma_cpy_S2S(output_addr + static_cast<uint64_t>(i * out_batch) * tsize,
                       input_addr + static_cast<uint64_t>(P + i * step[0] * chw) * tsize, &shape,
                       &dst, &src, dtype);
    }
    return;
  }
  const slice_view v = strideslice_limits::view_of(box);
  run_local_pipeline(input_addr, output_addr, P, v, dtype);
}

namespace {

// One four-axis slice as calls that each fit the kernel: a slice whose
// rows or channels one load could not hold goes as parts of its outer axes.
// An invalid slice goes whole, for the kernel's own assertions to stop it.
void stride_slice_in_calls(uint64_t input_addr, uint64_t output_addr, int shape_dim, int n, int c,
                           int h, int w, int begin_mask, int end_mask, const int* begin_index,
                           const int* end_index, const int* strides, data_type_t dtype,
                           dim4* out_shape) {
  strideslice_limits::box b = strideslice_limits::resolve(
      shape_dim, n, c, h, w, begin_mask, end_mask, begin_index, end_index, strides);
  // Stricter than the kernel's own check, which accepts begin equal to end: an empty slice counts
  // as not valid here and is also passed on whole.
  bool valid = shape_dim >= 1 && shape_dim <= 4;
  for (int k = 0; k < 4; ++k)
    valid = valid && b.step[k] >= 1 && b.begin[k] >= 0 && b.begin[k] < b.end[k] &&
            b.end[k] <= b.size[k];
  const int tsize = tpu_data_type_size(dtype);
  std::vector<strideslice_limits::call> calls;
  if (valid) {
    strideslice_limits::reset_unit_axes(&b);
    calls = strideslice_limits::plan_calls(b, tsize);
  }
  // Covers both an invalid slice, whose list stays empty, and one that fits a single call. The
  // original arguments go through untouched, masks included.
  if (calls.size() <= 1) {
    stride_slice_4dim(input_addr, output_addr, shape_dim, n, c, h, w, begin_mask, end_mask,
                      begin_index, end_index, strides, dtype, out_shape);
    return;
  }
  // The parts carry resolved begins and ends, so the masks are 0; a set bit would widen a part
  // back to its full axis. Offsets are in elements. No out_shape is passed, since a part would
  // report only its own dims; the full dims are written after the loop.
  for (const strideslice_limits::call& p : calls)
    stride_slice_4dim(input_addr + static_cast<uint64_t>(p.in_offset) * tsize,
                      output_addr + static_cast<uint64_t>(p.out_offset) * tsize, shape_dim,
                      p.b.size[0], p.b.size[1], p.b.size[2], p.b.size[3], 0, 0, p.b.begin, p.b.end,
                      p.b.step, dtype, nullptr);
  if (out_shape != nullptr) *out_shape = dim4{b.out[0], b.out[1], b.out[2], b.out[3]};
}

}  // namespace

// Takes the begin, end and stride arrays as addresses held in integers. Up to four axes go
// straight to the four-axis slice; with more, the leading axes are walked here and the last four
// are sliced once per combination.
extern "C" void nodechip_stride_slice(uint64_t input_addr, uint64_t output_addr,
                                      const int32_t* shape, int32_t shape_dim, int32_t begin_mask,
                                      int32_t end_mask, uint64_t begin, uint64_t end,
                                      uint64_t stride, data_type_t dtype) {
  const int* begin_index = reinterpret_cast<const int*>(begin);
  const int* end_index = reinterpret_cast<const int*>(end);
  const int* strides = reinterpret_cast<const int*>(stride);
  QY_API_ASSERT_AS("nodechip_stride_slice", "0 < shape_dim && shape_dim <= FW_MAX_SHAPE_DIMS",
                   0 < shape_dim && shape_dim <= kMaxDims);
  QY_API_CHECK_ALWAYS(0 < shape_dim && shape_dim <= kMaxDims);
  const int tsize = tpu_data_type_size(dtype);
  if (shape_dim <= 4) {
    // Missing axes are filled with 1 at the end, so axis 0 stays in the n position and the mask
    // bits keep their meaning.
    int s[4] = {1, 1, 1, 1};
    for (int i = 0; i < shape_dim; ++i) s[i] = shape[i];
    stride_slice_in_calls(input_addr, output_addr, shape_dim, s[0], s[1], s[2], s[3], begin_mask,
                          end_mask, begin_index, end_index, strides, dtype, nullptr);
    return;
  }
  const int lead = shape_dim - 4;
  int lb[kMaxDims], extent[kMaxDims];
  // Bytes of one full input block of the last four axes, the unit for start and off.
  int64_t B = tsize;
  for (int i = lead; i < shape_dim; ++i) B *= shape[i];
  int64_t start = 0;
  for (int k = 0; k < lead; ++k) {
    lb[k] = (begin_mask >> k & 1) ? 0 : begin_index[k];
    const int e = (end_mask >> k & 1) ? shape[k] : end_index[k];
    // Leading begins and ends are used as given: outside [0, size] they
    // would read past the tensor.
    QY_API_CHECK_ALWAYS(strides[k] >= 1 && lb[k] >= 0 && lb[k] <= e && e <= shape[k]);
    // Begin 1, end 8, step 3 selects 1, 4 and 7: ceil(7 / 3) = 3. An empty axis gives 0, which
    // makes combos 0, so the loop that divides by extent does not run.
    extent[k] = static_cast<int>(ceil_div(e - lb[k], strides[k]));
    start = start * shape[k] + lb[k];
  }
  int64_t combos = 1;
  for (int k = 0; k < lead; ++k) combos *= extent[k];
  uint64_t out_pos = output_addr;
  for (int64_t idx = 0; idx < combos; ++idx) {
    // Decodes idx as digits with the last leading axis fastest, which gives row-major output. For
    // extents {2, 3}, shape {4, 6} and strides {2, 1}, idx 4 has digits 1 and 1, so off = 1 + 1 *
    // 2 * 6 = 13 blocks.
    int64_t rem = idx, off = 0, mul = 1;
    for (int k = lead - 1; k >= 0; --k) {
      const int64_t ik = rem % extent[k];
      rem /= extent[k];
      off += ik * strides[k] * mul;
      mul *= shape[k];
    }
    dim4 o = {0, 0, 0, 0};
    // The masks are shifted and the arrays advanced by the same lead, so that bit 0 and element 0
    // both refer to the first of the last four axes.
    stride_slice_in_calls(input_addr + static_cast<uint64_t>((start + off) * B), out_pos, 4,
                          shape[lead], shape[lead + 1], shape[lead + 2], shape[lead + 3],
                          begin_mask >> lead, end_mask >> lead, begin_index + lead,
                          end_index + lead, strides + lead, dtype, &o);
    // Advances by the bytes just produced, as reported in o, so consecutive blocks join without
    // gaps.
    out_pos += static_cast<uint64_t>(o.n) * o.c * o.h * o.w * tsize;
  }
}

// Unpacks the parameter struct and passes its three index arrays as integers, which
// nodechip_stride_slice turns back into int pointers; the arrays must stay in place during the
// call.
extern "C" void api_strideslice_global(const local_tensor_spec* inputs,
                                       const local_tensor_spec* outputs, void* param) {
  const strideslice_common_spec_t* p = static_cast<const strideslice_common_spec_t*>(param);
  nodechip_stride_slice(inputs[0].addr, outputs[0].addr, inputs[0].shape, inputs[0].dims,
                        p->begin_mask, p->end_mask, reinterpret_cast<uint64_t>(p->begin_index),
                        reinterpret_cast<uint64_t>(p->end_index),
                        reinterpret_cast<uint64_t>(p->stride), tpu_type_convert(inputs[0].dtype));
}
