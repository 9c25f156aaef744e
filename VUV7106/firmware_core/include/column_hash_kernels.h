// Column-hash entry points of the firmware API 55, one per mode: each hands
// its kernel form a record of its arguments. The kernels manage the engines
// themselves (no tpu_initialize/tpu_poll bracket around them). Inputs at or
// above r, and tables never written, give undefined hashes without a message.
#ifndef COLUMN_HASH_KERNELS_H_
#define COLUMN_HASH_KERNELS_H_

#include <stdint.h>

#include "backend_export.h"

// The first 88 bytes of the API record, as eleven u64 words.
typedef struct {
  uint64_t words[11];
} column_hash_desc_t;

#ifdef __cplusplus
extern "C" {
#endif

BACKEND_EXPORT void nodechip_column_hash_global(const column_hash_desc_t* desc, uint64_t output,
                                                int len);
BACKEND_EXPORT void nodechip_column_hash_global_v2(const column_hash_desc_t* desc, uint64_t output,
                                                   int len);
BACKEND_EXPORT void nodechip_column_hash_global_v3(const column_hash_desc_t* desc, uint64_t output,
                                                   int len, int init);
BACKEND_EXPORT void nodechip_column_hash_global_v4(const column_hash_desc_t* desc, uint64_t output,
                                                   int len, int init);
BACKEND_EXPORT void nodechip_column_hash_global_v5(const column_hash_desc_t* desc, uint64_t output,
                                                   uint64_t extra, int len, int init);
BACKEND_EXPORT void nodechip_column_hash_global_v6(const column_hash_desc_t* desc, uint64_t output,
                                                   uint64_t extra, int len, int init);
BACKEND_EXPORT void nodechip_column_hash_global_v7(const column_hash_desc_t* desc, uint64_t output,
                                                   int len, int init);

// Elements per lane of one block of kernel form 1 to 7 (its local-memory
// plan); 0 for another form.
int column_hash_max_w(int form);

#ifdef __cplusplus
}
#endif

#endif  // COLUMN_HASH_KERNELS_H_
