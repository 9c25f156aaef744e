// Every entry the QY7104X backend exports, by name (without "backend_api_")
// and call shape, one list for both libraries. The backend declares each
// listed entry with its shape, so a definition of another shape does not
// compile; the compiler names an entry only through `backend_entry::<name>`,
// whose type carries the shape, so a call through the wrong shape does not
// compile either. The build also checks that the backend exports exactly
// these names.
#ifndef BACKEND_ENTRY_NAMES_H_
#define BACKEND_ENTRY_NAMES_H_

#include "backend_entry_shapes.h"
#include "backend_export.h"

// clang-format off
#define BACKEND_RECORD_ONLY_ENTRIES(X) \
  X(arg_global) \
  X(arg_global_2) \
  X(arg_local) \
  X(arg_local_2) \
  X(arithmetic_shift_global) \
  X(arithmetic_shift_local) \
  X(batchnorm) \
  X(conv3d_global) \
  X(conv3d_local) \
  X(cumsum) \
  X(deconv3d_global) \
  X(deconv3d_local) \
  X(deconv_global) \
  X(deconv_local) \
  X(depth2space_global) \
  X(dequant_float_global) \
  X(dequant_float_local) \
  X(dequant_int_global) \
  X(dequant_int_local) \
  X(gather_nd_tf_global) \
  X(glu) \
  X(grid_sample_global) \
  X(group_norm_global) \
  X(group_norm_local) \
  X(gru) \
  X(interp_global) \
  X(interp_local) \
  X(lrn_global) \
  X(lut) \
  X(masked_fill_global) \
  X(mulshift_global) \
  X(mulshift_local) \
  X(normalize_global) \
  X(normalize_local) \
  X(pad3d) \
  X(pool3d_global) \
  X(pool3d_local) \
  X(prelu_global) \
  X(prelu_local) \
  X(reorg_global) \
  X(reorg_local) \
  X(requant_float_global) \
  X(requant_float_local) \
  X(requant_int_global) \
  X(requant_int_local) \
  X(round_fp_global) \
  X(round_fp_local) \
  X(scale_fixed_local) \
  X(scale_float_local) \
  X(scale_global) \
  X(select) \
  X(shift_global) \
  X(shuffle_channel) \
  X(sort_per_dim) \
  X(split_global) \
  X(split_local) \
  X(ssd_detect_out) \
  X(tile_1d_global) \
  X(tile_global) \
  X(tile_local) \
  X(upsample_global) \
  X(upsample_local) \
  X(upsamplemask_global) \
  X(where_global) \
  X(yolo_global) \
  X(yolo_local)

#define BACKEND_GLOBAL_SHAPE_ENTRIES(X) \
  X(active_global) \
  X(adaptive_pool) \
  X(batch2space) \
  X(batch_matmul_global) \
  X(bcbinary_global) \
  X(binary_shift_global) \
  X(cast_global) \
  X(concat_global) \
  X(constant_fill_global) \
  X(constbinary_global) \
  X(conv_global) \
  X(eltbinary_global) \
  X(eltwise_global) \
  X(embedding_bag_global) \
  X(fc_global) \
  X(index_put_global) \
  X(index_select) \
  X(pad) \
  X(pooling_global) \
  X(pytorch_lstm) \
  X(quant_div_global) \
  X(reduce_full_global) \
  X(relu_global) \
  X(roi_align_global) \
  X(roi_pooling_global) \
  X(softmax_global) \
  X(softmax_tflite_fix8b) \
  X(strideslice_global) \
  X(transpose) \
  X(triangularize_global)

#define BACKEND_LOCAL_SHAPE_ENTRIES(X) \
  X(active_local) \
  X(batch_matmul_local) \
  X(bcbinary_local) \
  X(binary_shift_local) \
  X(cast_local) \
  X(concat_local) \
  X(constant_fill_local) \
  X(constbinary_local) \
  X(conv_local) \
  X(eltbinary_local) \
  X(eltwise_local) \
  X(pad_local) \
  X(pooling_local) \
  X(quant_div_local) \
  X(reduce_full_local) \
  X(relu_local) \
  X(reshape_local) \
  X(softmax_local) \
  X(strideslice_local) \
  X(triangularize_local)
// clang-format on

#define BACKEND_ENTRY_DECLARE_RECORD_(e) BACKEND_EXPORT backend_record_entry_fn backend_api_##e;
#define BACKEND_ENTRY_DECLARE_GLOBAL_(e) BACKEND_EXPORT backend_global_entry_fn backend_api_##e;
#define BACKEND_ENTRY_DECLARE_LOCAL_(e) BACKEND_EXPORT backend_local_entry_fn backend_api_##e;
extern "C" {
BACKEND_RECORD_ONLY_ENTRIES(BACKEND_ENTRY_DECLARE_RECORD_)
BACKEND_GLOBAL_SHAPE_ENTRIES(BACKEND_ENTRY_DECLARE_GLOBAL_)
BACKEND_LOCAL_SHAPE_ENTRIES(BACKEND_ENTRY_DECLARE_LOCAL_)
}
#undef BACKEND_ENTRY_DECLARE_RECORD_
#undef BACKEND_ENTRY_DECLARE_GLOBAL_
#undef BACKEND_ENTRY_DECLARE_LOCAL_

// An entry's exported symbol; `Shape` is its call shape.
template <typename Shape>
struct backend_entry_name {
  const char* symbol;
};

namespace backend_entry {
#define BACKEND_ENTRY_NAME_(Shape, e) \
  inline constexpr backend_entry_name<Shape> e{"backend_api_" #e};
#define BACKEND_ENTRY_NAME_RECORD_(e) BACKEND_ENTRY_NAME_(backend_record_entry_fn, e)
#define BACKEND_ENTRY_NAME_GLOBAL_(e) BACKEND_ENTRY_NAME_(backend_global_entry_fn, e)
#define BACKEND_ENTRY_NAME_LOCAL_(e) BACKEND_ENTRY_NAME_(backend_local_entry_fn, e)
BACKEND_RECORD_ONLY_ENTRIES(BACKEND_ENTRY_NAME_RECORD_)
BACKEND_GLOBAL_SHAPE_ENTRIES(BACKEND_ENTRY_NAME_GLOBAL_)
BACKEND_LOCAL_SHAPE_ENTRIES(BACKEND_ENTRY_NAME_LOCAL_)
#undef BACKEND_ENTRY_NAME_RECORD_
#undef BACKEND_ENTRY_NAME_GLOBAL_
#undef BACKEND_ENTRY_NAME_LOCAL_
#undef BACKEND_ENTRY_NAME_

// The names without the prefix, for checks over tables that name entries.
#define BACKEND_ENTRY_TEXT_(e) #e,
inline constexpr const char* kAllNames[] = {
    BACKEND_RECORD_ONLY_ENTRIES(BACKEND_ENTRY_TEXT_)
    BACKEND_GLOBAL_SHAPE_ENTRIES(BACKEND_ENTRY_TEXT_)
    BACKEND_LOCAL_SHAPE_ENTRIES(BACKEND_ENTRY_TEXT_)};
#undef BACKEND_ENTRY_TEXT_

// Whether `name` (without the prefix) is a listed entry.
constexpr bool is_listed(const char* name) {
  for (const char* listed : kAllNames) {
    const char* a = listed;
    const char* b = name;
    while (*a != '\0' && *a == *b) ++a, ++b;
    if (*a == *b) return true;
  }
  return false;
}
}  // namespace backend_entry

#endif  // BACKEND_ENTRY_NAMES_H_
