// IR parameter blocks of the host transfers, coefficient-to-neuron and
// top-k: no backend entry takes them, the dynamic runtime reads them.
#ifndef TRANSFER_TOPK_RECORDS_H_
#define TRANSFER_TOPK_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

typedef struct {
  int32_t shape[8];  // zero past dims
  int32_t dims;
  int32_t dtype;  // DATA_TYPE_T
} coeff2neuron_common_spec_t;

typedef struct {
  int32_t k;
  int32_t dim;
  int32_t descending;  // nonzero: largest first
} topk_spec_t;

// The one word of the host-to-device and device-to-host blocks: what kind
// of tensor is transferred.
enum host_transfer_kind {
  HOST_TRANSFER_SHAPE = 0,
  HOST_TRANSFER_ARRAY = 1,
  HOST_TRANSFER_NONE = -1,
};

#ifdef __cplusplus
static_assert(sizeof(coeff2neuron_common_spec_t) == 40 &&
                  offsetof(coeff2neuron_common_spec_t, dims) == 32 &&
                  offsetof(coeff2neuron_common_spec_t, dtype) == 36,
              "coeff2neuron_common_spec_t layout");
static_assert(sizeof(topk_spec_t) == 12 && offsetof(topk_spec_t, descending) == 8,
              "topk_spec_t layout");
#endif

#endif  // TRANSFER_TOPK_RECORDS_H_
