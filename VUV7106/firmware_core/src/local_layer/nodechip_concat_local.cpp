// Local concat and split: pure data movement on the tensor engine. Along the
// channel axis a piece that does not start on NPU 0 (or must land elsewhere
// than NPU 0) can only move by cross-NPU copies, one batch item at a time.
#include <cstdint>
#include <vector>

#include "backend_kernels.h"
#include "data_move_records.h"
#include "local_kernel_frame.h"
#include "local_view_limits.h"

namespace {

constexpr int TENSOR_C_DIM = 1;
constexpr int kMaxChannelRun = 0xffc0;  // whole channel rows below the 16-bit C field

int& axis_of(dim4& d, int axis) {
  return axis == 0 ? d.n : axis == 1 ? d.c : axis == 2 ? d.h : d.w;
}

int axis_value(const dim4& d, int axis) {
  return axis == 0 ? d.n : axis == 1 ? d.c : axis == 2 ? d.h : d.w;
}

dim4 aligned_stride(uint32_t addr, const dim4& shape, data_type_t dtype) {
  dim4 s;
  tpu_aligned_stride(&s, tpu_npu_index(addr), &shape, dtype);
  return s;
}

uint32_t npu_shift(int lanes) {
  return static_cast<uint32_t>(lanes) * static_cast<uint32_t>(tpu_local_mem_size_per_npu());
}

}  // namespace

extern "C" {

void nodechip_concat_local_v2(const uint32_t* input_addrs, uint32_t output_addr,
                              const dim4** input_shapes, int32_t input_num,
                              const int32_t* is_st_concat_way, int32_t concat_axis,
                              data_type_t dtype) {
  // An axis outside the four would pick no step at all: checked whatever the
  // switch, in the form the kernel reports it.
  QY_CHECK_ALWAYS(0 <= concat_axis && concat_axis < 4, "Unsupported Concat Axis");
  if (input_num <= 0) return;
  QY_CHECK_ALWAYS(input_addrs != nullptr && input_shapes != nullptr, "no input arrays");
  const int s = tpu_data_type_size(dtype);
  dim4 O = *input_shapes[0];
  int64_t along = 0;
  for (int i = 0; i < input_num; ++i) along += axis_value(*input_shapes[i], concat_axis);
  QY_CHECK_ALWAYS(along <= INT32_MAX, "the joined extent overflows");
  axis_of(O, concat_axis) = static_cast<int>(along);
  const dim4 os = aligned_stride(output_addr, O, dtype);
  const uint32_t step = concat_axis == 0   ? static_cast<uint32_t>(os.n) * s
                        : concat_axis == 2 ? static_cast<uint32_t>(O.w) * s
                                           : static_cast<uint32_t>(s);
  const int npu = tpu_npu_num();
  int t = 0;
  for (int i = 0; i < input_num; ++i) {
    const dim4 in = *input_shapes[i];
    const int extent = axis_value(in, concat_axis);
    if (is_st_concat_way != nullptr && is_st_concat_way[i] != 0) {
      t += extent;
      continue;
    }
    const dim4 is = aligned_stride(input_addrs[i], in, dtype);
    for (int a = 0; a < in.c; a += kMaxChannelRun) {
      const int I = in.c - a < kMaxChannelRun ? in.c - a : kMaxChannelRun;
      const uint32_t src = input_addrs[i] + static_cast<uint32_t>(a / npu) * is.c * s;
      const dim4 shape = {in.n, I, in.h, in.w};
      if (concat_axis == TENSOR_C_DIM) {
        const int J = t + a;
        const uint32_t dst =
            output_addr + static_cast<uint32_t>(J / npu) * os.c * s + npu_shift(J % npu);
        if (J % npu == 0) {
          tpu_bdc_cpy(dst, src, &shape, &os, &is, dtype);
        } else {
          const dim4 one = {1, I, in.h, in.w};
          for (int b = 0; b < in.n; ++b)
            tpu_bdc_cpy_cross_npu(dst + static_cast<uint32_t>(b) * os.n * s,
                                  src + static_cast<uint32_t>(b) * is.n * s, &one, dtype);
        }
      } else {
        const uint32_t dst = output_addr + static_cast<uint32_t>(t) * step +
                             static_cast<uint32_t>(a / npu) * os.c * s;
        tpu_bdc_cpy(dst, src, &shape, &os, &is, dtype);
      }
    }
    t += extent;
  }
}

void nodechip_concat_local(const uint32_t* input_addrs, uint32_t output_addr,
                           const dim4** input_shapes, int32_t input_num, int32_t concat_axis,
                           data_type_t dtype) {
  KERNEL_ASSERT(concat_axis != TENSOR_C_DIM);
  const std::vector<int32_t> none(input_num > 0 ? input_num : 0, 0);
  nodechip_concat_local_v2(input_addrs, output_addr, input_shapes, input_num, none.data(),
                           concat_axis, dtype);
}

// Every input must have the output's rank and its extents off the axis, and
// the extents along the axis must add up to the output's: the copies then
// stay inside the output. Where the slice view folds dimensions, only the
// axes it keeps apart can be joined.
void api_concat_local(const local_sec_info* sec_info, const local_tensor_spec* inputs,
                      const local_tensor_spec* outputs, void* param) {
  const concat_local_param_t* p = static_cast<const concat_local_param_t*>(param);
  const int input_num = p->common.input_num;
  QY_API_CHECK_ALWAYS(input_num > 0);
  const int dims = inputs[0].dims;
  QY_API_CHECK_ALWAYS(dims > 0 && dims <= 8);
  int axis = p->common.concat_axis;
  if (axis < 0) axis += dims;
  QY_API_CHECK_ALWAYS(0 <= axis && axis < dims);
  QY_API_CHECK_ALWAYS(outputs[0].dims == dims);
  const bool depth_folded = sec_info->group_type == 1 && dims >= 5;
  const bool view_keeps_axis = local_view_limits::keeps_axis(dims, axis, depth_folded);
  QY_API_CHECK_ALWAYS(view_keeps_axis);
  int64_t along = 0;
  for (int k = 0; k < input_num; ++k) {
    QY_API_CHECK_ALWAYS(inputs[k].dims == dims);
    for (int i = 0; i < dims; ++i) {
      QY_API_CHECK_ALWAYS(inputs[k].shape[i] > 0);
      QY_API_CHECK_ALWAYS(i == axis || inputs[k].shape[i] == outputs[0].shape[i]);
    }
    along += inputs[k].shape[axis];
  }
  QY_API_CHECK_ALWAYS(along == outputs[0].shape[axis]);
  std::vector<uint32_t> addrs(input_num);
  std::vector<dim4> shapes(input_num);
  std::vector<const dim4*> shape_ptrs(input_num);
  for (int k = 0; k < input_num; ++k) {
    addrs[k] = static_cast<uint32_t>(inputs[k].addr);
    shapes[k] = local_slice_shape(sec_info, &inputs[k]);
    // The whole extent of the input along the axis, not its slice.
    if (axis < 4) axis_of(shapes[k], axis) = inputs[k].shape[axis];
    shape_ptrs[k] = &shapes[k];
  }
  nodechip_concat_local_v2(addrs.data(), static_cast<uint32_t>(outputs[0].addr), shape_ptrs.data(),
                           input_num, p->is_st_concat_way, axis, tpu_type_convert(inputs[0].dtype));
}

// split_num 1: split_size[0] equal pieces; split_num >= 2: pieces of the
// listed extents from the start of the axis; 0: nothing. output_addrs and
// split_size carry host pointers.
void nodechip_split_local(int32_t input_addr, uint64_t output_addrs_ptr, const int32_t* input_shape,
                          int32_t split_axis, uint64_t split_size_ptr, int32_t split_num,
                          data_type_t dtype) {
  const uint32_t* output_addrs = reinterpret_cast<const uint32_t*>(output_addrs_ptr);
  const int32_t* split_size = reinterpret_cast<const int32_t*>(split_size_ptr);
  if (split_axis < 0) split_axis += 4;
  // Each of these keeps the copies inside the input and the address array:
  // checked whatever the switch.
  QY_API_CHECK_ALWAYS(0 <= split_axis && split_axis <= 3);
  QY_API_CHECK_ALWAYS(split_num >= 0);
  for (int k = 0; k < 4; ++k) QY_API_CHECK_ALWAYS(input_shape[k] > 0);
  if (split_num == 0) return;
  QY_API_CHECK_ALWAYS(output_addrs != nullptr && split_size != nullptr);
  const dim4 ishape = {input_shape[0], input_shape[1], input_shape[2], input_shape[3]};
  const int axis_size = axis_value(ishape, split_axis);
  int pieces = split_num;
  if (split_num == 1) {
    QY_API_CHECK_ALWAYS(split_size[0] <= input_shape[split_axis]);
    // An equal split: a count that leaves a remainder would drop it.
    QY_API_CHECK_ALWAYS(split_size[0] > 0 && axis_size % split_size[0] == 0);
    pieces = split_size[0];
  } else {
    int64_t full_size = 0;
    for (int k = 0; k < split_num; ++k) {
      QY_API_CHECK_ALWAYS(split_size[k] > 0);
      full_size += split_size[k];
    }
    QY_API_CHECK_ALWAYS(full_size <= input_shape[split_axis]);
  }
  const uint32_t in_addr = static_cast<uint32_t>(input_addr);
  const int s = tpu_data_type_size(dtype);
  const int npu = tpu_npu_num();
  const dim4 is = aligned_stride(in_addr, ishape, dtype);
  int t = 0;
  for (int k = 0; k < pieces; ++k) {
    const int e = split_num == 1 ? axis_size / split_size[0] : split_size[k];
    dim4 shape = ishape;
    axis_of(shape, split_axis) = e;
    if (split_axis == TENSOR_C_DIM) {
      const uint32_t src = in_addr + static_cast<uint32_t>(t / npu) * is.c * s + npu_shift(t % npu);
      if (t % npu == 0) {
        tpu_bdc_cpy(output_addrs[k], src, &shape, nullptr, &is, dtype);
      } else {
        const dim4 os = aligned_stride(output_addrs[k], shape, dtype);
        const dim4 one = {1, e, ishape.h, ishape.w};
        for (int b = 0; b < ishape.n; ++b)
          tpu_bdc_cpy_cross_npu(output_addrs[k] + static_cast<uint32_t>(b) * os.n * s,
                                src + static_cast<uint32_t>(b) * is.n * s, &one, dtype);
      }
    } else {
      const uint32_t src = in_addr + static_cast<uint32_t>(t) *
                                         static_cast<uint32_t>(axis_value(is, split_axis)) * s;
      tpu_bdc_cpy(output_addrs[k], src, &shape, nullptr, &is, dtype);
    }
    t += e;
  }
}

}  // extern "C"
