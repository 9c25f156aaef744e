// The API adapters: handlers of firmware messages that convert their record
// before calling a kernel. Each takes the record and the payload size in
// bytes and returns 0. The size-check reports name this header and the line
// of the adapter's declaration here.
#ifndef FIRMWARE_API_ADAPTERS_H_
#define FIRMWARE_API_ADAPTERS_H_

#include <stdint.h>

#include "firmware_api_handlers.h"

#define FW_API_ADAPTERS_HEADER "VUV7106/firmware_core/include/firmware_api_adapters.h"
#define FW_API_ADAPTER(name) FW_API_HANDLER(name)

FW_API_ADAPTER(wq_api_memset)
FW_API_ADAPTER(wq_api_pooling)
FW_API_ADAPTER(wq_api_fc_quant_sym)
FW_API_ADAPTER(wq_api_gemm)
FW_API_ADAPTER(wq_api_column_hash)
FW_API_ADAPTER(wq_api_batch_matmul)
FW_API_ADAPTER(wq_api_pooling_fix8b)
FW_API_ADAPTER(wq_api_bnscale_fix8b_forward)
FW_API_ADAPTER(wq_api_depthwise_normal)
FW_API_ADAPTER(wq_api_conv_quant_sym)
FW_API_ADAPTER(wq_api_conv_float)
FW_API_ADAPTER(wq_api_depthwise_fix8b_normal)
FW_API_ADAPTER(wq_api_batch_matmul_fix8b)
FW_API_ADAPTER(wq_api_reduce)
FW_API_ADAPTER(wq_api_reduce_fix8b)
FW_API_ADAPTER(wq_api_transpose)
FW_API_ADAPTER(wq_api_concat)
FW_API_ADAPTER(wq_api_requant_int)
FW_API_ADAPTER(wq_api_yolo)
FW_API_ADAPTER(wq_api_tile)
FW_API_ADAPTER(wq_api_split)
FW_API_ADAPTER(wq_api_yolov3_detect_out)
FW_API_ADAPTER(wq_api_prior_box)
FW_API_ADAPTER(wq_api_strideslice)
FW_API_ADAPTER(wq_api_adaptive_pool)
FW_API_ADAPTER(wq_api_proposal_layer)

#endif  // FIRMWARE_API_ADAPTERS_H_
