// Masked select: every input element whose mask element is non-zero, in
// row-major order of the broadcast shape, copied densely to the output by
// the GDMA masked copy, with the number copied reported. A mask that
// repeats over leading dimensions of the input is applied once per
// repetition; other broadcasts tile the one side that needs it into the
// scratch first. Shapes that do not broadcast, or that would need tiling
// on both sides, are refused.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "gather_mask_records.h"
#include "masked_select_kernels.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

[[noreturn]] void not_broadcastable() {
  std::printf("[ERR] shape is not broadcastable\n");
  backend_api_assert_fail(__FILE__, __LINE__, "masked_select_v1", "0");
}

// The GDMA masked copy takes 1 to 65535 on each of its four axes.
constexpr int64_t kMaxAxis = 65535;

// Folds dims into four slots, each below 65536 where the dims allow; false
// when one slot still holds more (a long axis, or a flat tensor).
bool fold4(const std::vector<int>& d, dim4* out) {
  int64_t s[4] = {d[0], d[1], d[2], d[3]};
  int cur = 3;
  for (size_t k = 4; k < d.size(); ++k) {
    while (cur > 0 && s[cur] * d[k] >= 65536) --cur;
    s[cur] *= d[k];
  }
  for (int64_t v : s)
    if (v > kMaxAxis) return false;
  *out = {static_cast<int>(s[0]), static_cast<int>(s[1]), static_cast<int>(s[2]),
          static_cast<int>(s[3])};
  return true;
}

int64_t volume(const std::vector<int>& d) {
  int64_t v = 1;
  for (int x : d) v *= x;
  return v;
}

// Selects from n consecutive elements (and their mask) into `output`; the
// number selected. The folded shape in one copy when it fits; else rows of
// 32768 (at most 65535 rows a copy) and then the rest, each copy writing
// after what the ones before it selected.
int64_t select_dense(uint64_t output, uint64_t src, uint64_t mask, const std::vector<int>& dims,
                     data_type_t input_dtype, data_type_t mask_dtype) {
  dim4 s;
  if (fold4(dims, &s)) {
    tpu_gdma_mask_select_S2S(output, src, mask, false, &s, input_dtype, mask_dtype);
    return tpu_gdma_get_filter_num();
  }
  constexpr int64_t kRow = 32768;
  const int64_t ies = tpu_data_type_size(input_dtype), mes = tpu_data_type_size(mask_dtype);
  const int64_t n = volume(dims);
  int64_t done = 0, count = 0;
  while (done < n) {
    const int64_t left = n - done;
    const int64_t rows = left <= kMaxAxis ? 1 : std::min(left / kRow, kMaxAxis);
    const int64_t width = left <= kMaxAxis ? left : kRow;
    const dim4 piece{1, 1, static_cast<int>(rows), static_cast<int>(width)};
    tpu_gdma_mask_select_S2S(output + count * ies, src + done * ies, mask + done * mes, false,
                             &piece, input_dtype, mask_dtype);
    count += tpu_gdma_get_filter_num();
    done += rows * width;
  }
  return count;
}

}  // namespace

extern "C" void nodechip_masked_select(int* selected_num, uint64_t input, uint64_t mask,
                                       uint64_t buffer, uint64_t output, const int* input_shape,
                                       const int* mask_shape, int input_dims, int mask_dims,
                                       bool bcast_from_begin, data_type_t input_dtype,
                                       data_type_t mask_dtype) {
  std::printf(
      "[DBG] input_dtype = %d, mask_dtype = %d, input_dims = %d, mask_dims = %d, "
      "bcast_from_begin = %d\n",
      static_cast<int>(input_dtype), static_cast<int>(mask_dtype), input_dims, mask_dims,
      bcast_from_begin ? 1 : 0);
  *selected_num = 0;
  if (input_dims <= 0 && mask_dims <= 0) return;
  const int D = std::max(input_dims, mask_dims);
  std::vector<int> I(std::max(D, 4), 1), M(std::max(D, 4), 1);
  for (int k = 0; k < input_dims; ++k)
    I[bcast_from_begin ? k : D - input_dims + k] = input_shape[k];
  for (int k = 0; k < mask_dims; ++k) M[bcast_from_begin ? k : D - mask_dims + k] = mask_shape[k];
  const int n = static_cast<int>(I.size());
  const int64_t ies = tpu_data_type_size(input_dtype), mes = tpu_data_type_size(mask_dtype);
  // The mask as a leading broadcast of the input: 1s, then the input's tail.
  int j = 0;
  while (j < n && M[j] == 1 && I[j] != 1) ++j;
  bool repeat = j < n || I == M;
  for (int k = j; k < n && repeat; ++k) repeat = M[k] == I[k];
  if (repeat) {
    const int64_t me = volume(M), R = volume(I) / me;
    int64_t count = 0;
    for (int64_t r = 0; r < R; ++r)
      count += select_dense(output + count * ies, input + r * me * ies, mask, M, input_dtype,
                            mask_dtype);
    *selected_num = static_cast<int>(count);
    return;
  }
  std::vector<int> out(n), fi(n, 1), fm(n, 1);
  int tile_input = 0, tile_mask = 0;
  for (int k = 0; k < n; ++k) {
    if (I[k] == M[k]) {
      out[k] = I[k];
    } else if (I[k] == 1) {
      out[k] = M[k];
      fi[k] = M[k];
      ++tile_input;
    } else if (M[k] == 1) {
      out[k] = I[k];
      fm[k] = I[k];
      ++tile_mask;
    } else {
      not_broadcastable();
    }
  }
  // Tiling both sides would not fit the scratch's N elements.
  if (tile_input > 0 && tile_mask > 0) not_broadcastable();
  const int64_t N = volume(out);
  uint64_t src = input, msk = mask;
  if (tile_input > 0) {
    nodechip_tile(input, buffer + N * ies, buffer, I.data(), fi.data(), n, 0, input_dtype);
    src = buffer;
  } else {
    nodechip_tile(mask, buffer + N * mes, buffer, M.data(), fm.data(), n, 0, mask_dtype);
    msk = buffer;
  }
  *selected_num = static_cast<int>(select_dense(output, src, msk, out, input_dtype, mask_dtype));
}

extern "C" void nodechip_masked_select_multi_input(int* selected_num, const uint64_t* inputs,
                                                   const uint64_t* outputs, uint64_t mask,
                                                   uint64_t buffer, int input_num,
                                                   const int* const* input_shapes,
                                                   const int* mask_shape, const int* input_dims,
                                                   int mask_dims, bool bcast_from_begin,
                                                   const int* input_dtypes, int mask_dtype) {
  for (int i = 0; i < input_num; ++i)
    nodechip_masked_select(selected_num + i, inputs[i], mask, buffer, outputs[i], input_shapes[i],
                           mask_shape, input_dims[i], mask_dims, bcast_from_begin,
                           tpu_type_convert(static_cast<wq_data_type_t>(input_dtypes[i])),
                           tpu_type_convert(static_cast<wq_data_type_t>(mask_dtype)));
}

extern "C" void api_masked_select_global(const local_tensor_spec* in, const local_tensor_spec* out,
                                         const masked_select_spec_t* spec, int* selected_num) {
  nodechip_masked_select(selected_num, in[0].addr, in[1].addr, spec->buffer_addr, out[0].addr,
                         in[0].shape, in[1].shape, in[0].dims, in[1].dims,
                         spec->bcast_from_begin != 0,
                         tpu_type_convert(static_cast<wq_data_type_t>(in[0].dtype)),
                         tpu_type_convert(static_cast<wq_data_type_t>(in[1].dtype)));
}

extern "C" void api_multi_masked_select_global(const local_tensor_spec* in,
                                               const local_tensor_spec* out,
                                               const multi_masked_select_spec_t* spec,
                                               int* selected_num) {
  const int count = spec->count;
  if (count <= 0) return;
  std::vector<uint64_t> inputs(count), outputs(count);
  std::vector<const int*> shapes(count);
  std::vector<int> dims(count), types(count);
  for (int i = 0; i < count; ++i) {
    inputs[i] = in[i].addr;
    outputs[i] = out[i].addr;
    shapes[i] = in[i].shape;
    dims[i] = in[i].dims;
    types[i] = in[i].dtype;
  }
  nodechip_masked_select_multi_input(selected_num, inputs.data(), outputs.data(), in[count].addr,
                                     spec->buffer_addr, count, shapes.data(), in[count].shape,
                                     dims.data(), in[count].dims, spec->bcast_from_begin != 0,
                                     types.data(), in[count].dtype);
}
