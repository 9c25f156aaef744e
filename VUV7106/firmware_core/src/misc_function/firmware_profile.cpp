// Time profile of the firmware: fixed 32-byte records in 4 KiB blocks plus a
// byte stream of extra items, both copied out to the host on request.
#include "firmware_profile.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "backend_assert.h"
#include "firmware_common_inline.h"
#include "tpu_kernel.h"

extern "C" {
profile_context_t* g_profile_context = nullptr;
}

namespace {

constexpr uint32_t kTimeRecordBytes = sizeof(profile_time_record_t);
static_assert(PROFILE_BLOCK_BYTES % sizeof(profile_time_record_t) == 0,
              "time records never straddle blocks");

uint64_t now_ns() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  const double us = static_cast<double>(tv.tv_sec) * 1000000.0 + static_cast<double>(tv.tv_usec);
  return static_cast<uint64_t>(us) * 1000u;
}

profile_block_t* new_block() {
  auto* block = static_cast<profile_block_t*>(std::malloc(sizeof(profile_block_t)));
  if (block != nullptr) {
    block->next = nullptr;
    block->used = 0;
  }
  return block;
}

void free_list(profile_block_t* block) {
  while (block != nullptr) {
    profile_block_t* next = block->next;
    std::free(block);
    block = next;
  }
}

}  // namespace

static profile_block_t* new_profile_data_for_time(profile_context_t* context) {
  profile_block_t* block = new_block();
  QY_ASSERT_INFO(block, "no free memory for profile");
  if (block == nullptr) return nullptr;
  if (context->time_tail == nullptr)
    context->time_head = block;
  else
    context->time_tail->next = block;
  context->time_tail = block;
  return block;
}

static profile_block_t* new_profile_data_for_data(profile_context_t* context) {
  profile_block_t* block = new_block();
  QY_ASSERT_INFO(block, "no free memory for profile");
  if (block == nullptr) return nullptr;
  if (context->extra_tail == nullptr)
    context->extra_head = block;
  else
    context->extra_tail->next = block;
  context->extra_tail = block;
  return block;
}

namespace {

// Appends an open record; null when profiling is off or memory ran out with
// the checks switched off.
profile_time_record_t* begin_record(uint32_t type, uint64_t info) {
  profile_context_t* context = g_profile_context;
  if (context == nullptr) return nullptr;
  profile_block_t* block = context->time_tail;
  if (block == nullptr || block->used >= PROFILE_BLOCK_BYTES) {
    block = new_profile_data_for_time(context);
    if (block == nullptr) return nullptr;
  }
  auto* record = reinterpret_cast<profile_time_record_t*>(block->data + block->used);
  block->used += kTimeRecordBytes;
  record->id = context->next_id++;
  record->type = type;
  record->info = info;
  record->begin_ns = now_ns();
  record->end_ns = PROFILE_END_OPEN;
  context->record_count++;
  return record;
}

void append_extra_bytes(profile_context_t* context, const uint8_t* bytes, uint32_t length) {
  while (length > 0) {
    profile_block_t* block = context->extra_tail;
    if (block == nullptr || block->used >= PROFILE_BLOCK_BYTES) {
      block = new_profile_data_for_data(context);
      if (block == nullptr) return;
    }
    const uint32_t n = std::min(length, PROFILE_BLOCK_BYTES - block->used);
    std::memcpy(block->data + block->used, bytes, n);
    block->used += n;
    bytes += n;
    length -= n;
  }
}

uint32_t list_length(const profile_block_t* block) {
  uint64_t total = 0;
  for (; block != nullptr; block = block->next) total += block->used;
  return static_cast<uint32_t>(total);
}

uint32_t copy_list(const profile_block_t* block, void* buffer, uint32_t buffer_len,
                   uint32_t offset) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t copied = 0;
  uint64_t skip = offset;
  for (; block != nullptr && copied < buffer_len; block = block->next) {
    if (skip >= block->used) {
      skip -= block->used;
      continue;
    }
    const uint32_t from = static_cast<uint32_t>(skip);
    const uint32_t n = std::min(block->used - from, buffer_len - copied);
    std::memcpy(out + copied, block->data + from, n);
    copied += n;
    skip = 0;
  }
  return copied;
}

}  // namespace

extern "C" {

void init_profile_time_context(profile_context_t* context) {
  std::memset(context, 0, sizeof(*context));
  profile_context_t* saved = g_profile_context;
  g_profile_context = context;
  profile_time_record_t* start = begin_record(PROFILE_TYPE_START, 0);
  if (start != nullptr) start->end_ns = 1;
  g_profile_context = saved;
}

void deinit_profile_time_context(profile_context_t* context) {
  free_list(context->time_head);
  free_list(context->extra_head);
  context->time_head = context->time_tail = nullptr;
  context->extra_head = context->extra_tail = nullptr;
}

void set_profile_time_enabled(int enable) {
  if (enable != 0) {
    if (g_profile_context == nullptr) {
      g_profile_context = static_cast<profile_context_t*>(std::malloc(sizeof(profile_context_t)));
      QY_ASSERT_AS_INFO(__func__, "g_profile_context!=NULL", g_profile_context != nullptr,
                        "out of memory for profile context malloc");
      if (g_profile_context == nullptr) return;
    } else {
      deinit_profile_time_context(g_profile_context);
    }
    init_profile_time_context(g_profile_context);
  } else if (g_profile_context != nullptr) {
    deinit_profile_time_context(g_profile_context);
    std::free(g_profile_context);
    g_profile_context = nullptr;
  }
}

int profile_time_enabled(void) { return g_profile_context != nullptr ? 1 : 0; }

void* profile_time_begin_func(uint64_t info) { return begin_record(PROFILE_TYPE_FUNC, info); }
void* profile_time_begin_cdma(uint64_t info) { return begin_record(PROFILE_TYPE_CDMA, info); }
void* profile_time_begin_gde(uint64_t info) { return begin_record(PROFILE_TYPE_GDE, info); }
void* profile_time_begin_sort(uint64_t info) { return begin_record(PROFILE_TYPE_SORT, info); }
void* profile_time_begin_nms(uint64_t info) { return begin_record(PROFILE_TYPE_NMS, info); }
void* profile_time_begin_custom(uint64_t info) { return begin_record(PROFILE_TYPE_CUSTOM, info); }

void* profile_time_begin_set_node(const cmd_id_node* node, int engine) {
  if (node == nullptr) return nullptr;
  const uint64_t info = (uint64_t{node->bd_cmd_id} & 0xFFFFFu) |
                        ((uint64_t{node->gdma_cmd_id} & 0xFFFFFu) << 20) |
                        ((static_cast<uint64_t>(engine) & 0x7u) << 40) |
                        (uint64_t{node->in_parallel_state} << 52) | (uint64_t{1} << 60);
  return begin_record(PROFILE_TYPE_SET_NODE, info);
}

void* profile_time_begin_wait_node(const cmd_id_node* node) {
  if (node == nullptr) return nullptr;
  const uint32_t ids = (node->gdma_cmd_id << 20) | node->bd_cmd_id;
  return begin_record(PROFILE_TYPE_WAIT_NODE, ids);
}

void profile_time_end(void* record) {
  if (record == nullptr) return;
  static_cast<profile_time_record_t*>(record)->end_ns = now_ns();
}

void profile_time_add_extra_data(void* record, uint32_t type, const void* data, uint32_t length) {
  profile_context_t* context = g_profile_context;
  if (context == nullptr || record == nullptr) return;
  const uint32_t head[3] = {static_cast<profile_time_record_t*>(record)->id, type, length};
  append_extra_bytes(context, reinterpret_cast<const uint8_t*>(head), sizeof(head));
  append_extra_bytes(context, static_cast<const uint8_t*>(data), length);
}

void profile_time_add_extra_string(void* record, const char* text) {
  if (text == nullptr) return;
  profile_time_add_extra_data(record, 0, text, static_cast<uint32_t>(std::strlen(text)));
}

uint32_t get_profile_time_data_len(void) {
  return g_profile_context != nullptr ? list_length(g_profile_context->time_head) : 0;
}

uint32_t get_profile_extra_data_len(void) {
  return g_profile_context != nullptr ? list_length(g_profile_context->extra_head) : 0;
}

uint32_t get_profile_time_data(void* buffer, uint32_t buffer_len, uint32_t offset) {
  if (g_profile_context == nullptr) return 0;
  return copy_list(g_profile_context->time_head, buffer, buffer_len, offset);
}

uint32_t get_profile_extra_data(void* buffer, uint32_t buffer_len, uint32_t offset) {
  if (g_profile_context == nullptr) return 0;
  return copy_list(g_profile_context->extra_head, buffer, buffer_len, offset);
}

// The payload size is checked whatever the switch says: a short payload
// would otherwise be read past its end.
int wq_api_set_profile(const void* payload, uint32_t size) {
  QY_CHECK_ALWAYS(size == sizeof(wq_api_set_profile_t), nullptr);
  wq_api_set_profile_t api;
  std::memcpy(&api, payload, sizeof(api));
  set_profile_time_enabled(api.enable);
  return 0;
}

int wq_api_get_profile_data(const void* payload, uint32_t size) {
  QY_CHECK_ALWAYS(size == sizeof(wq_api_get_profile_data_t), nullptr);
  wq_api_get_profile_data_t api;
  std::memcpy(&api, payload, sizeof(api));
  // The header alone needs 8 bytes; a smaller buffer would make the copy
  // length wrap around.
  QY_CHECK_ALWAYS(api.byte_size >= 8, "byte_size %u is smaller than the header", api.byte_size);
  // The whole output area must lie in global memory before any byte is written.
  auto* out = static_cast<uint8_t*>(tpu_global_mem_addr(api.output_global_addr));
  (void)tpu_global_mem_addr(api.output_global_addr + api.byte_size - 1);
  const bool time_stream = api.data_category == 0;
  const uint32_t total = time_stream ? get_profile_time_data_len() : get_profile_extra_data_len();
  uint32_t copied = 0;
  if (api.data_offset < total) {
    const uint32_t want = std::min(total - api.data_offset, api.byte_size - 8);
    copied = time_stream ? get_profile_time_data(out + 8, want, api.data_offset)
                         : get_profile_extra_data(out + 8, want, api.data_offset);
  }
  std::memcpy(out, &copied, 4);
  std::memcpy(out + 4, &total, 4);
  const uint64_t flushed = (uint64_t{8} + copied + 63) / 64 * 64;
  flush_cache(api.output_global_addr, flushed);
  return 0;
}

}  // extern "C"
