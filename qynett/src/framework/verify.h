// QYTF_verify: a frozen graph run on the CPU through plain records, for
// callers that cannot use the library's class interface.
#ifndef QYNETT_FRAMEWORK_VERIFY_H_
#define QYNETT_FRAMEWORK_VERIFY_H_

#include <stddef.h>
#include <stdint.h>

#include "framework/qynett_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t QYTF_Dtype_t; /* the numbers of qy::Dtype */

typedef struct {
  int32_t shape[8];
  int32_t dims;
  void* data;
  uint64_t size;
  QYTF_Dtype_t dtype;
} QYTF_Data_t;

typedef struct {
  const char* name;
  QYTF_Data_t data;
} QYTF_Input_t;

QYNETT_API void QYTF_verify(const char* model_path, const QYTF_Input_t* inputs, int input_num,
                            const char** output_names, int output_num, QYTF_Data_t* out_inputs,
                            QYTF_Data_t* out_outputs);
/* Frees the buffers of n records QYTF_verify returned (the records stay). */
QYNETT_API void QYTF_release(QYTF_Data_t* records, int n);

#ifdef __cplusplus
}
static_assert(sizeof(QYTF_Data_t) == 64, "QYTF_Data_t is 64 bytes");
static_assert(offsetof(QYTF_Data_t, dims) == 32, "dims at 32");
static_assert(offsetof(QYTF_Data_t, data) == 40, "data at 40");
static_assert(offsetof(QYTF_Data_t, size) == 48, "size at 48");
static_assert(offsetof(QYTF_Data_t, dtype) == 56, "dtype at 56");
static_assert(sizeof(QYTF_Input_t) == 72, "an input entry is 72 bytes");
static_assert(offsetof(QYTF_Input_t, data) == 8, "its record at 8");
#endif

#endif /* QYNETT_FRAMEWORK_VERIFY_H_ */
