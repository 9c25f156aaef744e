// Index select: slices of one axis picked by an index list, moved global to
// global by the GDMA row gather. The (outer, A, inner) view of the input
// serves every outer position with the same index list; outer, inner and
// the index list are cut into pieces the gather's fields can hold.
#include <algorithm>
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "gather_mask_records.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

constexpr int64_t kMaxField = 65535;

}  // namespace

extern "C" void nodechip_index_select(uint64_t input, uint64_t index, uint64_t output,
                                      const int* shape, int dims, int index_num, int axis,
                                      int const_val, data_type_t dtype) {
  if (index_num <= 0) return;
  int64_t outer = 1, inner = 1;
  for (int i = 0; i < axis; ++i) outer *= shape[i];
  for (int i = axis + 1; i < dims; ++i) inner *= shape[i];
  const int64_t A = shape[axis];
  if (outer <= 0 || inner <= 0 || A <= 0) return;
  // The gather's strides are 32-bit element counts.
  QY_API_CHECK_ALWAYS(A * inner <= INT32_MAX && index_num * inner <= INT32_MAX);
  const int64_t size = tpu_data_type_size(dtype);
  scalar32_t C;
  C.u32 = static_cast<uint32_t>(const_val);
  const dim4 ostride{0, static_cast<int>(index_num * inner), static_cast<int>(inner), 1};
  const dim4 istride{0, static_cast<int>(A * inner), static_cast<int>(inner), 1};
  const dim4 xstride{0, 0, 1, 1};
  for (int64_t j = 0; j < index_num; j += kMaxField) {
    const int64_t nj = std::min<int64_t>(kMaxField, index_num - j);
    for (int64_t u = 0; u < outer; u += kMaxField) {
      const int64_t nu = std::min<int64_t>(kMaxField, outer - u);
      for (int64_t v = 0; v < inner; v += kMaxField) {
        const int64_t nv = std::min<int64_t>(kMaxField, inner - v);
        const dim4 s{1, static_cast<int>(nu), static_cast<int>(nj), static_cast<int>(nv)};
        tpu_gdma_h_gather_S2S(output + size * (u * index_num * inner + j * inner + v),
                              input + size * (u * A * inner + v), index + 4 * j, false, C, &s,
                              static_cast<int>(A), &ostride, &istride, &xstride, dtype);
      }
    }
  }
}

extern "C" void api_index_select_global(const local_tensor_spec* in, const local_tensor_spec* out,
                                        void* param) {
  const auto* spec = static_cast<const index_select_common_spec_t*>(param);
  int index_num = 1;
  for (int i = 0; i < in[1].dims; ++i) index_num *= in[1].shape[i];
  nodechip_index_select(in[0].addr, in[1].addr, out[0].addr, in[0].shape, in[0].dims, index_num,
                        spec->dim, 0, tpu_type_convert(static_cast<wq_data_type_t>(in[0].dtype)));
}
