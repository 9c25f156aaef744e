// Shift or rotation of a tensor along one axis, by DMA only: the moved
// blocks are copied global to global and vacated planes are zero-filled.
#include <algorithm>
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "shift_axis_limits.h"
#include "tpu_kernel.h"

namespace {

// The 4-D view: missing trailing axes are 1, axes past the fourth fold into w.
dim4 view_of(const int32_t* shape, int dims) {
  int64_t v[4] = {1, 1, 1, 1};
  for (int i = 0; i < dims; ++i) v[std::min(i, 3)] *= shape[i];
  return dim4{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
              static_cast<int>(v[3])};
}

int& axis_of(dim4& d, int axis) { return axis == 0 ? d.n : axis == 1 ? d.c : axis == 2 ? d.h : d.w; }
int axis_of(const dim4& d, int axis) { return axis_of(const_cast<dim4&>(d), axis); }

}  // namespace

// Copies planes [from, from + count) of the input to [to, to + count) of the output.
static void move_planes(uint64_t out, uint64_t in, dim4 view, const dim4& stride, int axis,
                        int to, int from, int count, data_type_t dtype) {
  if (count <= 0) return;
  const int64_t plane = int64_t{axis_of(stride, axis)} * tpu_data_type_size(dtype);
  axis_of(view, axis) = count;
  tpu_gdma_cpy_S2S(out + static_cast<uint64_t>(plane * to), in + static_cast<uint64_t>(plane * from),
                   &view, &stride, &stride, dtype);
}

static void zero_planes(uint64_t out, dim4 view, const dim4& stride, int axis, int at, int count,
                        data_type_t dtype) {
  if (count <= 0) return;
  const int64_t plane = int64_t{axis_of(stride, axis)} * tpu_data_type_size(dtype);
  axis_of(view, axis) = count;
  scalar32_t zero;
  zero.u32 = 0;
  tpu_gdma_set_C_system(out + static_cast<uint64_t>(plane * at), zero, &view, &stride, dtype);
}

extern "C" void nodechip_shift(uint64_t input_addr, uint64_t output_addr, const int32_t* shape,
                               int32_t dims, int32_t axis, int32_t shift_dir, int32_t shift_num,
                               data_type_t dtype) {
  const char* f = "nodechip_shift";
  QY_API_ASSERT_AS(f, "dims > 0 && dims <= FW_MAX_SHAPE_DIMS", shift_axis_limits::dims_fit(dims));
  QY_API_ASSERT_AS(f, "axis >= 0 && axis <= 3", shift_axis_limits::axis_fits(axis));
  QY_API_ASSERT_AS(f, "shift_dir >= 0 && shift_dir <= 3", shift_axis_limits::dir_fits(shift_dir));
  QY_API_ASSERT_AS(f, "shift_num >= 0", shift_axis_limits::count_fits(shift_num));
  int64_t total = 1;
  for (int i = 0; i < dims; ++i) {
    QY_API_ASSERT(shape[i] >= 0);
    // Strides are 32-bit element counts.
    total = std::min<int64_t>(total * shape[i], int64_t{INT32_MAX} + 1);
  }
  QY_API_ASSERT_AS(f, "total <= INT32_MAX", shift_axis_limits::elements_fit(total));
  dim4 view = view_of(shape, dims);
  if (view.n == 0 || view.c == 0 || view.h == 0 || view.w == 0) return;
  dim4 stride;
  tpu_continuous_stride(&stride, &view);
  const int L = axis_of(view, axis);
  const int s = shift_dir <= 1 ? std::min(shift_num, L) : (shift_num > L ? shift_num % L : shift_num);
  switch (shift_dir) {
    case 0:  // towards lower indices, zeros behind
      move_planes(output_addr, input_addr, view, stride, axis, 0, s, L - s, dtype);
      zero_planes(output_addr, view, stride, axis, L - s, s, dtype);
      break;
    case 1:  // towards higher indices, zeros in front
      zero_planes(output_addr, view, stride, axis, 0, s, dtype);
      move_planes(output_addr, input_addr, view, stride, axis, s, 0, L - s, dtype);
      break;
    case 2:  // rotation: out[k] = in[(k + s) mod L]
      move_planes(output_addr, input_addr, view, stride, axis, 0, s, L - s, dtype);
      move_planes(output_addr, input_addr, view, stride, axis, L - s, 0, s, dtype);
      break;
    default:  // rotation: out[(k + s) mod L] = in[k]
      move_planes(output_addr, input_addr, view, stride, axis, s, 0, L - s, dtype);
      move_planes(output_addr, input_addr, view, stride, axis, 0, L - s, s, dtype);
      break;
  }
}
