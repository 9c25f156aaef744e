// Local reductions over h, w, both, or depth with h and w (keep-dims): the
// entry that picks a kernel, and the float kernels. Every reduction is a
// pooling command; long rows are cut so no window spans a whole long row.
#include "backend_kernels.h"
#include "layer_param_records.h"
#include "local_kernel_frame.h"
#include "local_reduce_util.h"
#include "reduce_full_limits.h"

using namespace local_reduce;

namespace {

// Mean, sum, max and min are the methods the pooling forms can express.
void check_float_method(const char* func, int method) {
  KERNEL_ASSERT_AS(func, "method != REDUCE_PROD", method != REDUCE_PROD);
  KERNEL_ASSERT_AS(func, "method >= REDUCE_MEAN && method <= REDUCE_MIN",
                   reduce_full_limits::method_has_kernel(method));
}

// Lets the kernels return before they issue a command for a method they cannot express.
bool method_ok(int method) { return reduce_full_limits::method_has_kernel(method); }

// Two-step form over w: (w / EU) groups, then EU lanes.
void reduce_w_optimize(uint32_t input_addr, uint32_t buffer_addr, uint32_t output_addr,
                       const dim4* ishape, int method, data_type_t dtype) {
  // Batch items are handled one at a time and share the work area. It holds cpn * h rows of EU
  // lanes and, for a minimum, a negated copy of one item in front of them.
  const int eu = tpu_eu_num(dtype), npu = tpu_npu_num(), size = tpu_data_type_size(dtype);
  KERNEL_ASSERT_AS("reduce_w_optimize", "ishape->w % eu_num == 0 && ishape->w > eu_num",
                   ishape->w % eu == 0 && ishape->w > eu);
  const int c = ishape->c, h = ishape->h, w = ishape->w;
  const int cpn = ceil_div(c, npu);
  // w is a multiple of EU, so a channel's rows follow each other without a gap; the regrouping
  // below depends on that.
  const uint32_t in_batch = static_cast<uint32_t>(cpn * align_up(h * w, eu) * size);
  const uint32_t out_batch = static_cast<uint32_t>(cpn * align_up(h, eu) * size);
  const bool is_max = method == REDUCE_MAX || method == REDUCE_MIN;
  // A mean is divided once, by the full w, in the last step; the first step delivers plain sums.
  const float last_scale = method == REDUCE_MEAN ? 1.f / static_cast<float>(w) : 1.f;
  for (int b = 0; b < ishape->n; ++b) {
    uint32_t src = input_addr + b * in_batch;
    uint32_t step1 = buffer_addr;
    const uint32_t out = output_addr + b * out_batch;
    if (method == REDUCE_MIN) {
      const dim4 item{1, c, h, w};
      fp_negate(buffer_addr, src, item, dtype);
      src = buffer_addr;
      // The partial rows start behind the negated copy, because the first pooling still reads that
      // copy while it writes them.
      step1 = buffer_addr + in_batch;
    }
    // h becomes the batch dimension and a w-row becomes a plane of w / eu by eu: w = 48 with 16
    // lanes gives 3 rows of 16, pooled into one. Channels are rounded up to full NPUs, because the
    // regrouped rows would otherwise leave out some that hold data.
    const dim4 v1{h, align_up(c, npu), w / eu, eu};
    fp_pool(step1, src, v1, dim2{w / eu, 1}, is_max, 1.f, dtype);
    // The partial rows lie in the order of the original channel rows and h, one per EU, so the
    // normal (1, c, h, EU) view fits them again.
    const dim4 v2{1, c, h, eu};
    fp_pool(out, step1, v2, dim2{1, eu}, is_max, last_scale, dtype);
    if (method == REDUCE_MIN) fp_negate(out, out, dim4{1, c, h, 1}, dtype);
  }
}

}  // namespace

// The buffer is used by the two-step form over w and by a minimum. Mean, sum and maximum in the
// single-command form leave it alone, which is why callers limited to those may pass a dummy
// address.
extern "C" void nodechip_reduce_onedim_local(uint32_t input_addr, uint32_t buffer_addr,
                                             uint32_t output_addr, const dim4* shape, int method,
                                             bool along_h, data_type_t dtype) {
  check_float_method("nodechip_reduce_onedim_local", method);
  if (!method_ok(method)) return;
  const int eu = tpu_eu_num(dtype);
  // The two-step views only shorten each w-row to EU lanes and keep the
  // rows' order, so they hold for any channel count.
  if (!along_h && shape->w % eu == 0 && shape->w > eu) {
    reduce_w_optimize(input_addr, buffer_addr, output_addr, shape, method, dtype);
    return;
  }
  const dim2 kernel = along_h ? dim2{shape->h, 1} : dim2{1, shape->w};
  const int extent = along_h ? shape->h : shape->w;
  const dim4 oshape =
      along_h ? dim4{shape->n, shape->c, 1, shape->w} : dim4{shape->n, shape->c, shape->h, 1};
  switch (method) {
    case REDUCE_MEAN:
    case REDUCE_SUM:
      // The window covers the reduced axis, so the command sums it and multiplies by the
      // reciprocal of its length for a mean.
      fp_pool(output_addr, input_addr, *shape, kernel, false,
              method == REDUCE_MEAN ? 1.f / static_cast<float>(extent) : 1.f, dtype);
      break;
    case REDUCE_MAX:
      fp_pool(output_addr, input_addr, *shape, kernel, true, 1.f, dtype);
      break;
    default: {  // REDUCE_MIN: 0 - max(0 - x)
      // Batch by batch: the work area holds one batch item, not the slice.
      const int npu = tpu_npu_num(), size = tpu_data_type_size(dtype);
      const int cpn = ceil_div(shape->c, npu);
      const uint32_t in_batch =
          static_cast<uint32_t>(cpn * align_up(shape->h * shape->w, eu) * size);
      // The output has its own stride per batch item, because the reduced plane is aligned to EU
      // again after it has shrunk.
      const uint32_t out_batch =
          static_cast<uint32_t>(cpn * align_up(oshape.h * oshape.w, eu) * size);
      const dim4 item{1, shape->c, shape->h, shape->w};
      const dim4 oitem{1, oshape.c, oshape.h, oshape.w};
      for (int b = 0; b < shape->n; ++b) {
        const uint32_t out = output_addr + b * out_batch;
        fp_negate(buffer_addr, input_addr + b * in_batch, item, dtype);
        fp_pool(out, buffer_addr, item, kernel, true, 1.f, dtype);
        fp_negate(out, out, oitem, dtype);
      }
      break;
    }
  }
}

namespace {

// Steps shared by the h-and-w and depth kernels on one plane (1, c, h, w):
// the source (negated for min), its EU tail filled, and the rows reduced
// into (1, c, 1, EU) at partial. Returns the work method.
int reduce_plane_rows(uint32_t plane_addr, uint32_t buffer_addr, uint32_t partial_addr, int c,
                      int h, int w, int method, data_type_t dtype) {
  // The returned method tells the caller how to finish: a minimum continues as a maximum of
  // negated values and must be negated at the end, and a mean continues as a sum whose division is
  // still due.
  const int eu = tpu_eu_num(dtype);
  uint32_t src = plane_addr;
  int work = method == REDUCE_MAX ? REDUCE_MAX : REDUCE_SUM;
  if (method == REDUCE_MIN) {
    fp_negate(buffer_addr, plane_addr, dim4{1, c, h, w}, dtype);
    src = buffer_addr;
    work = REDUCE_MAX;
  }
  // The plane is read as one run of h * w elements cut into rows of EU lanes: 5 by 7 with 16 lanes
  // gives 3 rows, the last holding 3 real elements.
  const int r = h * w, rows = ceil_div(r, eu);
  const dim4 row_view{1, c, rows, eu};
  // The fill must follow the negation, which copies just the h * w elements and would leave the
  // tail of the copy undefined. Sums are filled with 0; maxima start from the bits of the lowest
  // finite FP32 value so that the fill cannot beat an element. Except for a minimum, the fill
  // lands in the tail of the plane itself.
  if (r % eu != 0) {
    scalar32_t fill;
    fill.u32 = 0;
    if (work == REDUCE_MAX) fill = fp_scalar_bits(0xFF7FFFFFu, dtype);
    fill_row_tail(src, row_view, r, fill, dtype);
  }
  // The work method is a sum or a maximum along h, which needs no buffer, so the address is a
  // dummy.
  nodechip_reduce_onedim_local(src, 0xFFFFFFFFu, partial_addr, &row_view, work, true, dtype);
  return work;
}

}  // namespace

// For each batch item the rows are reduced into one row of EU lanes at partial_addr, and these
// lanes are then reduced to one value. Both work areas are reused from item to item.
extern "C" void nodechip_reduce_hw_local(uint32_t input_addr, uint32_t partial_addr,
                                         uint32_t buffer_addr, uint32_t output_addr,
                                         const dim4* shape, int method, data_type_t dtype) {
  check_float_method("nodechip_reduce_hw_local", method);
  if (!method_ok(method)) return;
  const int eu = tpu_eu_num(dtype), npu = tpu_npu_num(), size = tpu_data_type_size(dtype);
  const int c = shape->c, h = shape->h, w = shape->w;
  const int cpn = ceil_div(c, npu);
  const uint32_t in_batch = static_cast<uint32_t>(cpn * align_up(h * w, eu) * size);
  // One value per channel still takes a full EU in local memory, hence eu and not 1 in the output
  // stride.
  const uint32_t out_batch = static_cast<uint32_t>(cpn * eu * size);
  const dim4 lanes{1, c, 1, eu};
  for (int b = 0; b < shape->n; ++b) {
    const uint32_t out = output_addr + b * out_batch;
    const int work = reduce_plane_rows(input_addr + b * in_batch, buffer_addr, partial_addr, c, h,
                                       w, method, dtype);
    // A mean cannot go through the single-axis kernel here: that one would divide by the EU lanes
    // it sees, while the divisor has to be h * w.
    if (method == REDUCE_MEAN) {
      fp_pool(out, partial_addr, lanes, dim2{1, eu}, false, 1.f / static_cast<float>(h * w), dtype);
    } else {
      // The lanes are exactly EU wide, which rules out the two-step form, and the method is a sum
      // or a maximum, so again no buffer is needed.
      nodechip_reduce_onedim_local(partial_addr, 0xFFFFFFFFu, out, &lanes, work, false, dtype);
    }
    if (method == REDUCE_MIN) fp_negate(out, out, dim4{1, c, 1, 1}, dtype);
  }
}

// Planes are reduced one by one to a single value per channel, and the values are then combined
// over depth. The input holds depth * n planes with depth outermost: for n = 2, planes 0 and 1 are
// the two batch items at depth 0, planes 2 and 3 those at depth 1.
extern "C" void nodechip_reduce_dhw_local(uint32_t input_addr, uint32_t partial_addr,
                                          uint32_t buffer_addr, uint32_t output_addr,
                                          const dim4* shape, int depth, int method,
                                          data_type_t dtype) {
  check_float_method("nodechip_reduce_dhw_local", method);
  if (!method_ok(method) || depth <= 0) return;
  const int eu = tpu_eu_num(dtype), npu = tpu_npu_num(), size = tpu_data_type_size(dtype);
  const int n = shape->n, c = shape->c, h = shape->h, w = shape->w;
  const int cpn = ceil_div(c, npu);
  const uint32_t plane = static_cast<uint32_t>(cpn * align_up(h * w, eu) * size);
  const uint32_t part = static_cast<uint32_t>(cpn * eu * size);
  const dim4 lanes{1, c, 1, eu};
  for (int q = 0; q < depth * n; ++q) {
    // Unlike in the h-and-w kernel, each plane has its own partial row, since the last step reads
    // them together.
    const uint32_t pq = partial_addr + q * part;
    const int work =
        reduce_plane_rows(input_addr + q * plane, buffer_addr, pq, c, h, w, method, dtype);
    // The lanes are reduced in place, leaving the value of the plane in the first lane. A mean
    // stays a sum at this point.
    if (work == REDUCE_MAX)
      nodechip_reduce_onedim_local(pq, 0xFFFFFFFFu, pq, &lanes, REDUCE_MAX, false, dtype);
    else
      fp_pool(pq, pq, lanes, dim2{1, eu}, false, 1.f, dtype);
  }
  // Row j of every NPU holds depth plane j: one window over depth. Only
  // the NPUs the tensor occupies are read and written.
  const dim4 across{1, c < npu ? c : npu, depth, cpn * n * eu};
  const bool is_max = method == REDUCE_MAX || method == REDUCE_MIN;
  // The mean is divided here once, by all depth * h * w elements.
  const float scale = method == REDUCE_MEAN ? 1.f / (static_cast<float>(depth) * h * w) : 1.f;
  fp_pool(output_addr, partial_addr, across, dim2{depth, 1}, is_max, scale, dtype);
  // The partial values of a minimum are still negated maxima, so a single sign change after the
  // depth step is enough.
  if (method == REDUCE_MIN) fp_negate(output_addr, output_addr, dim4{n, c, 1, 1}, dtype);
}

// Sends 8-bit inputs to the quantised kernels and FP32, FP16 and BFP16 to the float ones, after
// working out where the partial results go in the work buffer.
extern "C" void api_reduce_full_local(const local_sec_info* sec_info,
                                      const local_tensor_spec* inputs,
                                      const local_tensor_spec* outputs, void* param_ptr) {
  const reduce_full_local_param_t* param = static_cast<const reduce_full_local_param_t*>(param_ptr);
  // Methods beyond min would emit nothing and leave the output unwritten.
  KERNEL_ASSERT_AS("api_reduce_full_local", "param->method >= 0 && param->method < 5",
                   param->method >= 0 && param->method < 5);
  dim4 shape = local_slice_shape(sec_info, &inputs[0]);
  const data_type_t in_dtype = tpu_type_convert(inputs[0].dtype);
  const uint32_t input = static_cast<uint32_t>(inputs[0].addr);
  const uint32_t output = static_cast<uint32_t>(outputs[0].addr);
  const uint32_t buffer = param->buffer_addr;
  const int method = param->method;
  if (in_dtype == DT_INT8 || in_dtype == DT_UINT8) {
    reduce_fix8b_dispatch(input, output, buffer, shape, param, in_dtype,
                          tpu_type_convert(outputs[0].dtype));
    return;
  }
  if (in_dtype != DT_FP32 && in_dtype != DT_FP16 && in_dtype != DT_BFP16) {
    KERNEL_ASSERT_AS("api_reduce_full_local", "0", false);
    return;
  }
  const int size = tpu_data_type_size(in_dtype), eu = tpu_eu_num(in_dtype);
  if (param->reduce_depth) {
    const int depth = param->input_depth;
    // The slice arrives with depth folded into n, so n has to be a multiple of the depth; dividing
    // it out gives the real batch count for the kernel.
    KERNEL_ASSERT_AS("api_reduce_full_local", "param->input_depth > 0 && n % input_depth == 0",
                     depth > 0 && shape.n % depth == 0);
    if (depth <= 0 || shape.n % depth != 0) return;
    shape.n /= depth;
    const uint32_t batch = static_cast<uint32_t>(ceil_div(shape.c, tpu_npu_num()) *
                                                 align_up(shape.h * shape.w, eu) * size);
    // A minimum needs room for negated planes at the start of the buffer, so its partial rows go
    // behind that area. The other methods make no copy and start at the buffer itself.
    const uint32_t partial = method == REDUCE_MIN ? buffer + depth * shape.n * batch : buffer;
    nodechip_reduce_dhw_local(input, partial, buffer, output, &shape, depth, method, in_dtype);
    return;
  }
  const bool along_h = param->axis_list[0] == 2;
  // A single axis reduces alone: only when the other axis is 1 is the
  // h-and-w kernel the same reduction.
  const int other = along_h ? shape.w : shape.h;
  // With the other axis at 1 both kernels reduce the same elements, but the h-and-w one folds a
  // long axis into EU lanes: 100 elements become 7 rows of 16 in place of a window of 100.
  if (param->axis_num == 2 || other == 1) {
    const uint32_t batch = static_cast<uint32_t>(ceil_div(shape.c, tpu_npu_num()) *
                                                 align_up(shape.h * shape.w, eu) * size);
    const uint32_t partial = method == REDUCE_MIN ? buffer + shape.n * batch : buffer;
    nodechip_reduce_hw_local(input, partial, buffer, output, &shape, method, in_dtype);
  } else {
    // What remains is a single axis whose neighbour is longer than 1; the whole buffer goes to
    // this kernel, which divides it up itself.
    nodechip_reduce_onedim_local(input, buffer, output, &shape, method, along_h, in_dtype);
  }
}
