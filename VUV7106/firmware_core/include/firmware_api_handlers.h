// The inline handlers of firmware messages: a size check, the zero-work skip
// and one kernel call between tpu_initialize and tpu_poll. The size-check
// reports name this header and the line of the handler's declaration here.
#ifndef FIRMWARE_API_HANDLERS_H_
#define FIRMWARE_API_HANDLERS_H_

#include <stdint.h>

#include "backend_assert.h"

#define FW_API_HANDLERS_HEADER "VUV7106/firmware_core/include/firmware_api_handlers.h"

// Declares a handler and remembers the line it is declared on.
#define FW_API_HANDLER(name)                         \
  extern "C" int name(const void* record, int size); \
  enum { name##_decl_line = __LINE__ };

FW_API_HANDLER(wq_api_memcpy)
FW_API_HANDLER(wq_api_memcpy_byte)
FW_API_HANDLER(wq_api_memcpy_wstride)
FW_API_HANDLER(wq_api_relu)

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

#endif  // FIRMWARE_API_HANDLERS_H_
