// Sorting on the SORT engine: every line of a tensor along one dimension
// (values and their positions), and the k best of each row of a batch. The
// engine sorts 32-bit keys only: other dimensions are moved behind the
// sorted one by transposes, narrower types are widened by casts.
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "global_elementwise_kernels.h"
#include "sort_limits.h"
#include "tpu_kernel.h"

namespace {

constexpr int kMaxDims = sort_limits::kMaxDims;

bool is_sortable(data_type_t dt) { return dt == DT_FP32 || dt == DT_INT32 || dt == DT_UINT32; }

// The 32-bit type a narrower key is sorted as.
data_type_t sort_type_of(data_type_t dt) {
  switch (dt) {
    case DT_INT8:
    case DT_INT16:
      return DT_INT32;
    case DT_UINT8:
    case DT_UINT16:
      return DT_UINT32;
    default:
      return DT_FP32;
  }
}

}  // namespace

extern "C" void nodechip_sort_per_dim(uint64_t input_addr, uint64_t output_addr,
                                      uint64_t index_addr, uint64_t buffer_addr, uint64_t shape_ptr,
                                      int32_t dims, int32_t axis, int32_t a, int32_t b,
                                      int32_t is_descending, data_type_t dtype) {
  (void)a;
  (void)b;
  // The shape is host memory named by the caller: never read past it.
  QY_CHECK_ALWAYS(shape_ptr != 0 && sort_limits::shape_fits(dims, axis),
                  "sort per dim: %d dimensions, axis %d\n", dims, axis);
  const auto* shape = reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(shape_ptr));
  int32_t in_shape[kMaxDims];
  int64_t count = 1;
  for (int i = 0; i < dims; ++i) {
    in_shape[i] = shape[i];
    count *= shape[i];
  }
  const int32_t L = in_shape[axis];
  if (count <= 0 || L <= 0) return;
  const uint64_t A = buffer_addr, B = buffer_addr + 4 * count, C = buffer_addr + 8 * count;
  const bool transposed = axis != dims - 1;
  const bool cast = !is_sortable(dtype);
  const data_type_t sort_dt = cast ? sort_type_of(dtype) : dtype;

  int order[kMaxDims], inverse[kMaxDims], moved[kMaxDims];
  for (int i = 0, k = 0; i < dims; ++i)
    if (i != axis) order[k++] = i;
  order[dims - 1] = axis;
  for (int i = 0; i < dims; ++i) {
    inverse[order[i]] = i;
    moved[i] = in_shape[order[i]];
  }

  uint64_t src = input_addr;
  if (transposed) {
    nodechip_transpose(input_addr, B, in_shape, order, dims, A, nullptr, dtype);
    src = B;
  }
  if (cast) {
    nodechip_cast(src, C, transposed ? moved : in_shape, dims, dtype, sort_dt,
                  RM_HALF_AWAY_FROM_ZERO);
    src = C;
  }
  const uint64_t values = cast ? B : transposed ? C : output_addr;
  const uint64_t positions = transposed ? A : index_addr;
  const int64_t rows = count / L;
  for (int64_t r = 0; r < rows; ++r) {
    const uint64_t off = static_cast<uint64_t>(r * L * 4);
    tpu_hau_sort_natural_index(values + off, positions + off, src + off, L, L, is_descending != 0,
                               sort_dt);
    tpu_hau_poll();
  }
  uint64_t sorted = values;
  if (cast) {
    // Back to the input's type: straight into the output, or into the
    // region the cast input used when a transpose follows.
    sorted = transposed ? C : output_addr;
    nodechip_cast(values, sorted, transposed ? moved : in_shape, dims, sort_dt, dtype,
                  RM_HALF_AWAY_FROM_ZERO);
  }
  if (transposed) {
    nodechip_transpose(sorted, output_addr, moved, inverse, dims, index_addr, nullptr, dtype);
    nodechip_transpose(positions, index_addr, moved, inverse, dims, output_addr, nullptr, DT_INT32);
  }
}

extern "C" void nodechip_batch_topk(uint64_t input_addr, uint64_t input_index_addr,
                                    uint64_t output_addr, uint64_t output_index_addr,
                                    int32_t with_input_index, int32_t k, int32_t descending,
                                    int32_t batch, int32_t x, const uint32_t* lengths,
                                    int32_t input_stride, data_type_t dtype) {
  (void)x;
  QY_CHECK_ALWAYS(batch <= 0 || lengths != nullptr, "batch top-k: no row lengths\n");
  for (int32_t i = 0; i < batch; ++i) {
    const uint64_t in_off = static_cast<uint64_t>(i) * static_cast<uint64_t>(input_stride) * 4;
    const uint64_t out_off = static_cast<uint64_t>(i) * static_cast<uint64_t>(k) * 4;
    const int len = static_cast<int>(lengths[i]);
    if (with_input_index)
      tpu_hau_sort_specific_index(output_addr + out_off, output_index_addr + out_off,
                                  input_addr + in_off, input_index_addr + in_off, len, k,
                                  descending != 0, dtype);
    else
      tpu_hau_sort_natural_index(output_addr + out_off, output_index_addr + out_off,
                                 input_addr + in_off, len, k, descending != 0, dtype);
    tpu_hau_poll();
  }
}
