// The inline handlers of firmware messages: a size check, the zero-work skip
// and one kernel call between tpu_initialize and tpu_poll. The size-check
// reports name this header and the line of the handler's declaration here.
#ifndef FIRMWARE_API_HANDLERS_H_
#define FIRMWARE_API_HANDLERS_H_

#include <stdint.h>

#include "backend_assert.h"

#define FW_API_HANDLERS_HEADER "VUV7106/firmware_core/include/firmware_api_handlers.h"

// Declares a handler or adapter and remembers the line it is declared on,
// which its size-check report names.
#define FW_API_HANDLER(name)                         \
  extern "C" int name(const void* record, int size); \
  enum { name##_decl_line = __LINE__ };

FW_API_HANDLER(wq_api_memcpy)
FW_API_HANDLER(wq_api_memcpy_byte)
FW_API_HANDLER(wq_api_memcpy_wstride)
FW_API_HANDLER(wq_api_relu)
FW_API_HANDLER(wq_api_arithmetic)
FW_API_HANDLER(wq_api_sort)
FW_API_HANDLER(wq_api_scale_forward)
FW_API_HANDLER(wq_api_fc)
FW_API_HANDLER(wq_api_eltwise)
FW_API_HANDLER(wq_api_eltwise_fix8b)
FW_API_HANDLER(wq_api_prelu)
FW_API_HANDLER(wq_api_prelu_fix8b)
FW_API_HANDLER(wq_api_softmax)
FW_API_HANDLER(wq_api_softmax_tflite_fix8b)
FW_API_HANDLER(wq_api_bcbinary_fix8b)
FW_API_HANDLER(wq_api_batchnorm_forward)
FW_API_HANDLER(wq_api_const_binary_fix8b)
FW_API_HANDLER(wq_api_index_select)
FW_API_HANDLER(wq_api_active)
FW_API_HANDLER(wq_api_upsample)
FW_API_HANDLER(wq_api_depth2space)
FW_API_HANDLER(wq_api_requant_float)
FW_API_HANDLER(wq_api_topk)
FW_API_HANDLER(wq_api_interp)
FW_API_HANDLER(wq_api_dequant_int)
FW_API_HANDLER(wq_api_dequant_float)
FW_API_HANDLER(wq_api_round_fp)
FW_API_HANDLER(wq_api_arg)
FW_API_HANDLER(wq_api_gather_nd)
FW_API_HANDLER(wq_api_sort_per_dim)
FW_API_HANDLER(wq_api_constant_fill)
FW_API_HANDLER(wq_api_roi_pooling)
FW_API_HANDLER(wq_api_nms)
FW_API_HANDLER(wq_api_ssd_detect_out)
FW_API_HANDLER(wq_api_arithmetic_shift)
FW_API_HANDLER(wq_api_roi_align)
FW_API_HANDLER(wq_api_where)
FW_API_HANDLER(wq_api_psroi_pooling)
FW_API_HANDLER(wq_api_shift)
FW_API_HANDLER(wq_api_masked_select)
FW_API_HANDLER(wq_api_upsample_mask_forward)
FW_API_HANDLER(wq_api_binary_shift)
FW_API_HANDLER(wq_api_quant_div)
FW_API_HANDLER(wq_api_masked_fill)
FW_API_HANDLER(wq_api_batch2space)
FW_API_HANDLER(wq_api_grid_sample)
FW_API_HANDLER(wq_api_shuffle_channel)
FW_API_HANDLER(wq_api_bcbinary_fp)
FW_API_HANDLER(wq_api_embedding_bag)
FW_API_HANDLER(wq_api_triangularize)
FW_API_HANDLER(wq_api_embedding_bag_fix8b)
FW_API_HANDLER(wq_api_index_put)

#ifdef __cplusplus
// The parameter record read in place from the message buffer.
template <typename T>
inline const T* fw_record(const void* record) {
  return static_cast<const T*>(record);
}
#endif

// The size check of handlers and adapters: "size == sizeof(<record>)",
// reported at the declaration, while the assertion switch is on.
#define FW_API_SIZE_CHECK(header, name, record_t)                                  \
  do {                                                                             \
    if (get_atomic_cmodel_assert_enable() && size != (int)sizeof(record_t))        \
      backend_api_assert_fail(header, name##_decl_line, #name,                     \
                              "size == sizeof(" #record_t ")");                    \
  } while (0)

// A count or list read from the message: checked whatever the switch says.
#define FW_API_COUNT_CHECK(header, name, cond)                                     \
  do {                                                                             \
    if (!(cond)) backend_api_assert_fail(header, name##_decl_line, #name, #cond);  \
  } while (0)

#endif  // FIRMWARE_API_HANDLERS_H_
