// Time profile of issued commands, engine waits and firmware functions: one
// 32-byte record per activity plus free-form extra items, read back by the
// host through two firmware APIs.
#ifndef FIRMWARE_PROFILE_H_
#define FIRMWARE_PROFILE_H_

#include <stddef.h>
#include <stdint.h>

#include "cmd_id_node.h"
#include "firmware_api_records.h"

// Record types of the time stream.
#define PROFILE_TYPE_START 0xFFFFFFFFu
#define PROFILE_TYPE_FUNC 0u
#define PROFILE_TYPE_SET_NODE 1u
#define PROFILE_TYPE_WAIT_NODE 2u
#define PROFILE_TYPE_CDMA 3u
#define PROFILE_TYPE_GDE 4u
#define PROFILE_TYPE_SORT 5u
#define PROFILE_TYPE_NMS 6u
#define PROFILE_TYPE_CUSTOM 100u
#define PROFILE_END_OPEN 0xFFFFFFFFFFFFFFFFull
// Bytes of data in each block of either stream; a time block holds 128 records.
#define PROFILE_BLOCK_BYTES 4096u

#ifdef __cplusplus
extern "C" {
#endif

typedef struct profile_block {
  struct profile_block* next;
  uint32_t used;
  uint32_t reserved;  // keeps the 64-bit fields of the time records aligned
  uint8_t data[PROFILE_BLOCK_BYTES];
} profile_block_t;
#ifdef __cplusplus
static_assert(offsetof(profile_block_t, data) % 8 == 0, "time records start 8-byte aligned");
#endif

typedef struct {
  uint32_t next_id;
  uint32_t record_count;
  profile_block_t* time_tail;
  profile_block_t* time_head;
  profile_block_t* extra_head;
  profile_block_t* extra_tail;
} profile_context_t;

// Null while profiling is off; one per process, used by one thread at a time.
extern profile_context_t* g_profile_context;

void set_profile_time_enabled(int enable);
void init_profile_time_context(profile_context_t* context);
void deinit_profile_time_context(profile_context_t* context);
int profile_time_enabled(void);

// Each begin opens a record and returns it, or null while profiling is off.
void* profile_time_begin_func(uint64_t info);
void* profile_time_begin_cdma(uint64_t info);
void* profile_time_begin_gde(uint64_t info);
BACKEND_EXPORT void* profile_time_begin_sort(uint64_t info);
void* profile_time_begin_nms(uint64_t info);
BACKEND_EXPORT void* profile_time_begin_custom(uint64_t info);
// Null node gives null too.
void* profile_time_begin_set_node(const cmd_id_node* node, int engine);
void* profile_time_begin_wait_node(const cmd_id_node* node);
// Stamps the end time; does nothing for null.
BACKEND_EXPORT void profile_time_end(void* record);

void profile_time_add_extra_data(void* record, uint32_t type, const void* data, uint32_t length);
BACKEND_EXPORT void profile_time_add_extra_string(void* record, const char* text);

uint32_t get_profile_time_data_len(void);
uint32_t get_profile_extra_data_len(void);
uint32_t get_profile_time_data(void* buffer, uint32_t buffer_len, uint32_t offset);
uint32_t get_profile_extra_data(void* buffer, uint32_t buffer_len, uint32_t offset);

// Firmware API handlers (986 and 987); size is the payload size in bytes.
BACKEND_EXPORT int wq_api_set_profile(const void* payload, uint32_t size);
BACKEND_EXPORT int wq_api_get_profile_data(const void* payload, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif  // FIRMWARE_PROFILE_H_
