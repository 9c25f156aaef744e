// The API adapters: handlers of firmware messages that convert their record
// before calling a kernel. Each takes the record and the payload size in
// bytes and returns 0. The size-check reports name this header and the line
// of the adapter's declaration here.
#ifndef FIRMWARE_API_ADAPTERS_H_
#define FIRMWARE_API_ADAPTERS_H_

#include <stdint.h>

#define FW_API_ADAPTERS_HEADER "VUV7106/firmware_core/include/firmware_api_adapters.h"

// Declares an adapter and remembers the line it is declared on.
#define FW_API_ADAPTER(name)                  \
  extern "C" int name(const void* record, int size); \
  enum { name##_decl_line = __LINE__ };

FW_API_ADAPTER(wq_api_memset)
FW_API_ADAPTER(wq_api_pooling)
FW_API_ADAPTER(wq_api_fc_quant_sym)
FW_API_ADAPTER(wq_api_gemm)
FW_API_ADAPTER(wq_api_column_hash)

#endif  // FIRMWARE_API_ADAPTERS_H_
