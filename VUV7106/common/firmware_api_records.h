// Payloads of the firmware messages that the host sends to a node chip. The
// message's word count equals the payload size, so the layouts are fixed.
#ifndef FIRMWARE_API_RECORDS_H_
#define FIRMWARE_API_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

// API ids served by the firmware's profile handlers.
#define FW_API_SET_PROFILE 986
#define FW_API_GET_PROFILE_DATA 987

typedef struct {
  int32_t enable;  // non-zero: (re)start profiling; 0: switch it off
} wq_api_set_profile_t;

#pragma pack(push, 1)
typedef struct {
  uint8_t reserved[8];
  uint64_t output_global_addr;  // host buffer in global memory, 64-byte aligned
  uint32_t byte_size;           // buffer bytes including the 8-byte header
  uint32_t data_offset;         // first byte of the stream to copy
  uint32_t data_category;       // 0: time stream, otherwise the extra stream
} wq_api_get_profile_data_t;
#pragma pack(pop)

// One time record of the profile's time stream.
typedef struct {
  uint32_t id;
  uint32_t type;
  uint64_t info;
  uint64_t begin_ns;
  uint64_t end_ns;  // all ones while the record is open
} profile_time_record_t;

#ifdef __cplusplus
static_assert(sizeof(wq_api_set_profile_t) == 4, "set-profile payload is one word");
static_assert(sizeof(wq_api_get_profile_data_t) == 28, "get-profile payload is 7 words");
static_assert(offsetof(wq_api_get_profile_data_t, output_global_addr) == 8, "wire layout");
static_assert(offsetof(wq_api_get_profile_data_t, byte_size) == 16, "wire layout");
static_assert(offsetof(wq_api_get_profile_data_t, data_offset) == 20, "wire layout");
static_assert(offsetof(wq_api_get_profile_data_t, data_category) == 24, "wire layout");
static_assert(sizeof(profile_time_record_t) == 32, "time records are 32 bytes");
static_assert(offsetof(profile_time_record_t, begin_ns) == 16, "wire layout");
static_assert(offsetof(profile_time_record_t, end_ns) == 24, "wire layout");
#endif

#endif  // FIRMWARE_API_RECORDS_H_
