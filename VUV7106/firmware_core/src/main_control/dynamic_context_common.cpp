// Run state of the dynamic-run interpreter: the IR cursor, address
// relocation, the caller's net tensors, the group header, and the global
// and per-stage local tensor tables.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend_assert.h"
#include "dynamic_layer_check.h"
#include "dynamic_runtime.h"

namespace {

template <typename T>
T read_at(dynamic_context_t* ctx) {
  dynamic_ir_need(ctx, sizeof(T));
  T v;
  std::memcpy(&v, ctx->ir_ptr, sizeof(T));
  ctx->ir_ptr += sizeof(T);
  return v;
}

void* checked_calloc(size_t count, size_t size) {
  void* p = std::calloc(count, size);
  QY_CHECK_ALWAYS(p != nullptr, "out of host memory");
  return p;
}

void copy_shape(int32_t* dst, const int32_t* src, int dims) {
  if (dims > DYNAMIC_MAX_DIMS) dims = DYNAMIC_MAX_DIMS;
  for (int i = 0; i < dims; ++i) dst[i] = src[i];
}

void check_dims(int dims, const char* what) {
  if (dims > DYNAMIC_MAX_DIMS)
    dynamic_fw_fatal("%s has %d dims, at most %d are supported.\n", what, dims, DYNAMIC_MAX_DIMS);
}

// Step 3 of entering a node: what an info brings into a node.
void assign_node_info(global_tensor_node_t* node, tensor_basic_info_t* info) {
  node->dtype = static_cast<uint32_t>(info->dtype);
  node->dims = info->dims;
  node->elem_num = info->elem_num;
  if (info->dims > 0 && info->shape != nullptr && info->shape != node->shape)
    copy_shape(node->shape, info->shape, info->dims);
  if (info->addr != 0) node->addr = info->addr;
  if (node->host_data != info->host_data) std::free(node->host_data);
  node->host_data = info->host_data;
  if (node->tensor_array_info == nullptr) {
    node->tensor_array_info = info->tensor_array_info;
  } else if (get_atomic_cmodel_assert_enable() &&
             node->tensor_array_info != info->tensor_array_info) {
    backend_assert_fail("ASSERT_FS", QY_ASSERT_SOURCE, "assign_node_info", __LINE__,
                        "node->tensor_array_info == info->tensor_array_info", nullptr);
  }
}

void unlink_node(global_tensor_head_t* head, global_tensor_node_t* node) {
  global_tensor_node_t** link = &head->bucket[node->tensor_id & (DYNAMIC_TABLE_BUCKETS - 1)];
  while (*link != nullptr && *link != node) link = &(*link)->next;
  if (*link == node) *link = node->next;
  node->next = nullptr;
}

uint64_t find_addr_by_id(dynamic_context_t* ctx, uint32_t id, int is_output) {
  const int num = is_output ? ctx->output_num : ctx->input_num;
  const int32_t* ids = is_output ? ctx->output_ids : ctx->input_ids;
  for (int i = 0; i < num; ++i) {
    if (static_cast<uint32_t>(ids[i]) == id)
      return is_output ? ctx->output_infos[i].addr : ctx->input_infos[i].addr;
  }
  std::printf("[FW ERR] Cannot find the %s tensor id %d\n", is_output ? "output" : "input",
              static_cast<int>(id));
  QY_ASSERT_FAIL_AS("find_addr_by_id", nullptr);
  return 0;
}

void try_addr_by_id(dynamic_context_t* ctx, uint32_t id, int is_output, uint64_t* out) {
  const int num = is_output ? ctx->output_num : ctx->input_num;
  const int32_t* ids = is_output ? ctx->output_ids : ctx->input_ids;
  for (int i = 0; i < num; ++i) {
    if (static_cast<uint32_t>(ids[i]) == id)
      *out = is_output ? ctx->output_infos[i].addr : ctx->input_infos[i].addr;
  }
}

}  // namespace

extern "C" {

dynamic_hook_table_t dynamic_hook_table = {unpack_neuron_tensor_hook, unpack_shape_tensor_hook,
                                           local_output_hook, global_output_hook};

void dynamic_fw_fatal(const char* fmt, ...) {
  std::fputs("[FW ERR] ", stdout);
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::fflush(stdout);
  std::exit(-1);
}

uint32_t dynamic_read_u32(dynamic_context_t* ctx) { return read_at<uint32_t>(ctx); }

void dynamic_ir_need(const dynamic_context_t* ctx, uint64_t n) {
  if (ctx->ir_end == nullptr) return;
  if (ctx->ir_ptr > ctx->ir_end || n > static_cast<uint64_t>(ctx->ir_end - ctx->ir_ptr))
    dynamic_fw_fatal("the IR stream runs past the end of global memory (%llu bytes wanted, %lld "
                     "left).\n",
                     static_cast<unsigned long long>(n),
                     static_cast<long long>(ctx->ir_end - ctx->ir_ptr));
}

// ---- global table primitives

global_tensor_head_t* global_tensor_head_create(void) {
  return static_cast<global_tensor_head_t*>(checked_calloc(1, sizeof(global_tensor_head_t)));
}

global_tensor_node_t* global_tensor_node_find(global_tensor_head_t* head, uint32_t id) {
  if (head == nullptr) return nullptr;
  for (global_tensor_node_t* n = head->bucket[id & (DYNAMIC_TABLE_BUCKETS - 1)]; n; n = n->next) {
    // Ids are 16-bit in the table: a larger id is never found.
    if (static_cast<uint32_t>(n->tensor_id) == id) return n;
  }
  return nullptr;
}

global_tensor_node_t* global_tensor_node_pick(global_tensor_head_t* head, uint32_t id) {
  global_tensor_node_t* node = global_tensor_node_find(head, id);
  if (node != nullptr) unlink_node(head, node);
  return node;
}

int global_tensor_node_find_info(global_tensor_head_t* head, tensor_basic_info_t* info) {
  global_tensor_node_t* node = global_tensor_node_find(head, info->tensor_id);
  if (node == nullptr) return 0;
  info->dims = node->dims;
  info->dtype = static_cast<int32_t>(node->dtype);
  info->elem_num = node->elem_num;
  info->tensor_array_info = node->tensor_array_info;
  info->shape = node->shape;
  info->host_data = node->host_data;
  if (node->addr != 0) info->addr = node->addr;
  return 1;
}

void global_tensor_node_push_front_info(global_tensor_head_t* head, uint32_t key,
                                        tensor_basic_info_t* info, global_tensor_pool_t* pool) {
  const uint32_t id = key >> 16;
  global_tensor_node_t* node = global_tensor_node_pick(head, id);
  if (node == nullptr) {
    if (pool != nullptr && pool->head != nullptr) {
      node = pool->head;
      pool->head = node->next;
      --pool->count;
    } else {
      node = static_cast<global_tensor_node_t*>(checked_calloc(1, sizeof(global_tensor_node_t)));
    }
    std::memset(node, 0, sizeof(*node));
    node->consumer_num = static_cast<uint16_t>(key & 0xFFFFu);
    node->tensor_id = static_cast<uint16_t>(id);
  }
  if (info != nullptr) {
    assign_node_info(node, info);
  } else {
    node->dtype = 0;
    node->dims = 0;
    node->tensor_array_info = nullptr;
    node->elem_num = 0;
  }
  global_tensor_node_t** bucket = &head->bucket[node->tensor_id & (DYNAMIC_TABLE_BUCKETS - 1)];
  node->next = *bucket;
  *bucket = node;
}

global_tensor_node_t* global_tensor_node_try_set_info(global_tensor_head_t* head,
                                                      tensor_basic_info_t* info) {
  global_tensor_node_t* node = global_tensor_node_find(head, info->tensor_id);
  if (node != nullptr) assign_node_info(node, info);
  return node;
}

void global_tensor_node_set_info(global_tensor_head_t* head, tensor_basic_info_t* info) {
  if (global_tensor_node_try_set_info(head, info) != nullptr) return;
  std::printf("[FW ERR] Cannot find global tensor id %d when set global tensor shape\n",
              static_cast<int>(info->tensor_id));
  QY_ASSERT_FAIL_AS("global_tensor_node_set_info", nullptr);
}

void global_tensor_node_destroy(global_tensor_node_t* node) {
  if (node == nullptr) return;
  std::free(node->host_data);
  std::free(node);
}

void global_tensor_list_recycle(global_tensor_head_t* head, const uint32_t* ids, int count,
                                global_tensor_pool_t* pool) {
  for (int i = 0; i < count; ++i) {
    global_tensor_node_t* node = global_tensor_node_find(head, ids[i]);
    if (node == nullptr || node->consumer_num == DYNAMIC_CONSUMER_UNCOUNTED) continue;
    if (node->consumer_num != 0 && node->consumer_num != DYNAMIC_CONSUMER_NET_IO)
      --node->consumer_num;
    if (node->consumer_num != 0) continue;
    unlink_node(head, node);
    std::free(node->host_data);
    node->host_data = nullptr;
    if (pool != nullptr && pool->count < 100) {
      node->addr = 0;
      node->next = pool->head;
      pool->head = node;
      ++pool->count;
    } else {
      std::free(node);
    }
  }
}

void global_tensor_list_destroy(global_tensor_head_t* head) {
  if (head == nullptr) return;
  // Tensor-array records may be shared by several nodes: free each once.
  for (int b = 0; b < DYNAMIC_TABLE_BUCKETS; ++b) {
    for (global_tensor_node_t* n = head->bucket[b]; n; n = n->next) {
      tensor_array_info_t* ta = n->tensor_array_info;
      if (ta == nullptr) continue;
      for (int b2 = 0; b2 < DYNAMIC_TABLE_BUCKETS; ++b2)
        for (global_tensor_node_t* m = head->bucket[b2]; m; m = m->next)
          if (m->tensor_array_info == ta) m->tensor_array_info = nullptr;
      std::free(ta->buffer);
      std::free(ta);
    }
  }
  for (int b = 0; b < DYNAMIC_TABLE_BUCKETS; ++b) {
    global_tensor_node_t* n = head->bucket[b];
    while (n != nullptr) {
      global_tensor_node_t* next = n->next;
      global_tensor_node_destroy(n);
      n = next;
    }
  }
  std::free(head);
}

// ---- local table primitives

local_tensor_head_t* local_tensor_head_create(void) {
  return static_cast<local_tensor_head_t*>(checked_calloc(1, sizeof(local_tensor_head_t)));
}

int local_tensor_node_exists(local_tensor_head_t* head, uint32_t id) {
  for (local_tensor_node_t* n = head->bucket[id & (DYNAMIC_TABLE_BUCKETS - 1)]; n; n = n->next)
    if (n->data.tensor_id == id) return 1;
  return 0;
}

void local_tensor_node_push_front(local_tensor_head_t* head, const local_tensor_data_t* data) {
  auto* node = static_cast<local_tensor_node_t*>(std::calloc(1, sizeof(local_tensor_node_t)));
  if (node == nullptr) {
    QY_ASSERT_AS("local_tensor_node_push_front", "new_node != ((void *)0)", false);
    return;
  }
  node->data = *data;
  local_tensor_node_t** bucket = &head->bucket[data->tensor_id & (DYNAMIC_TABLE_BUCKETS - 1)];
  node->next = *bucket;
  *bucket = node;
}

void local_tensor_node_find(local_tensor_head_t* head, uint32_t id, local_tensor_data_t* out) {
  local_tensor_node_t** link = &head->bucket[id & (DYNAMIC_TABLE_BUCKETS - 1)];
  for (; *link != nullptr; link = &(*link)->next) {
    local_tensor_node_t* n = *link;
    if (n->data.tensor_id != id) continue;
    *out = n->data;
    if (n->data.consumer_num == 1) {
      *link = n->next;
      std::free(n);
    } else {
      --n->data.consumer_num;
    }
    return;
  }
  std::printf("[FW ERR] cannot find local tensor node, tensor_id=%d\n", static_cast<int>(id));
  QY_ASSERT_FAIL_AS("local_tensor_node_find", nullptr);
  std::memset(out, 0, sizeof(*out));
}

void local_tensor_node_destroy(local_tensor_head_t* head) {
  if (head == nullptr) return;
  for (int b = 0; b < DYNAMIC_TABLE_BUCKETS; ++b) {
    local_tensor_node_t* n = head->bucket[b];
    while (n != nullptr) {
      local_tensor_node_t* next = n->next;
      std::free(n);
      n = next;
    }
  }
  std::free(head);
}

// ---- shape helpers

int64_t get_tensor_element_num(const tensor_basic_info_t* info) {
  if (info->dims <= 0 || info->shape == nullptr) return 1;
  int64_t n = 1;
  const int dims = info->dims > DYNAMIC_MAX_DIMS ? DYNAMIC_MAX_DIMS : info->dims;
  for (int i = 0; i < dims; ++i)
    if (info->shape[i] >= 0) n *= info->shape[i];
  return n;
}

void assign_shape_by_dim(const tensor_basic_info_t* info, int32_t* dst, int dims) {
  const int src_dims = info->dims > DYNAMIC_MAX_DIMS ? DYNAMIC_MAX_DIMS : info->dims;
  if (dims < src_dims) {
    for (int i = 0; i < dims; ++i) dst[i] = info->shape[i];
    if (dims > 0)
      for (int i = dims; i < src_dims; ++i) dst[dims - 1] *= info->shape[i];
    return;
  }
  for (int i = 0; i < src_dims; ++i) dst[i] = info->shape[i];
  for (int i = src_dims < 0 ? 0 : src_dims; i < dims; ++i) dst[i] = 1;
}

// ---- context

uint64_t dynamic_context_relocate_by_regions(const dynamic_context_t* ctx, uint64_t addr) {
  if (addr == 0) return 0;
  for (int i = 0; i < ctx->apd_ctx_num; ++i)
    if (ctx->apd_ctx_limits[i] > addr) return addr + ctx->apd_ctx_offsets[i];
  return UINT64_MAX;
}

uint64_t dynamic_context_relocate(const dynamic_context_t* ctx, uint64_t addr) {
  if (addr == 0) return 0;
  if (addr < ctx->ctx_limit) return addr + ctx->ctx_base;
  return dynamic_context_relocate_by_regions(ctx, addr);
}

void dynamic_context_init(dynamic_context_t* ctx, const void* ir, uint64_t ctx_limit,
                          int32_t apd_ctx_num, const uint64_t* limits, const uint64_t* offsets,
                          uint64_t ctx_base) {
  std::memset(ctx, 0, sizeof(*ctx));
  ctx->ir_ptr = static_cast<const uint8_t*>(ir);
  ctx->ctx_limit = ctx_limit;
  ctx->apd_ctx_num = apd_ctx_num < 0 ? 0 : apd_ctx_num;
  ctx->apd_ctx_limits = limits;
  ctx->apd_ctx_offsets = offsets;
  ctx->ctx_base = ctx_base;
  ctx->group_idx = -1;
  ctx->global_tensors = global_tensor_head_create();
}

void dynamic_context_set_io_tensors(dynamic_context_t* ctx, int32_t input_num,
                                    const fw_fullnet_tensor_info_t* input_infos,
                                    int32_t output_num, fw_fullnet_tensor_info_t* output_infos) {
  ctx->input_num = input_num < 0 ? 0 : input_num;
  ctx->output_num = output_num < 0 ? 0 : output_num;
  ctx->input_infos = input_infos;
  ctx->output_infos = output_infos;
  ctx->input_ids = static_cast<int32_t*>(checked_calloc(ctx->input_num + 1, sizeof(int32_t)));
  ctx->output_ids = static_cast<int32_t*>(checked_calloc(ctx->output_num + 1, sizeof(int32_t)));
  for (int i = 0; i < ctx->input_num; ++i) ctx->input_ids[i] = read_at<int32_t>(ctx);
  for (int i = 0; i < ctx->output_num; ++i) ctx->output_ids[i] = read_at<int32_t>(ctx);
  for (int i = 0; i < ctx->output_num; ++i) {
    tensor_basic_info_t info;
    std::memset(&info, 0, sizeof(info));
    info.tensor_id = static_cast<uint32_t>(ctx->output_ids[i]);
    info.addr = output_infos[i].addr;
    info.dtype = output_infos[i].dtype;
    dynamic_context_tensor_push_front(ctx, (info.tensor_id << 16) | DYNAMIC_CONSUMER_NET_IO,
                                      &info);
  }
  for (int i = 0; i < ctx->input_num; ++i) {
    check_dims(input_infos[i].dims, "a net input");
    tensor_basic_info_t info;
    std::memset(&info, 0, sizeof(info));
    int32_t shape[DYNAMIC_MAX_DIMS];
    std::memcpy(shape, input_infos[i].shape, sizeof(shape));
    info.tensor_id = static_cast<uint32_t>(ctx->input_ids[i]);
    info.addr = input_infos[i].addr;
    info.dtype = input_infos[i].dtype;
    info.dims = input_infos[i].dims;
    info.shape = shape;
    info.elem_num = input_infos[i].elem_num;
    dynamic_context_tensor_push_front(ctx, (info.tensor_id << 16) | DYNAMIC_CONSUMER_NET_IO,
                                      &info);
  }
}

void dynamic_context_unpack_group_info(dynamic_context_t* ctx) {
  dynamic_ir_need(ctx, 12);
  const uint8_t* h = ctx->ir_ptr;
  uint32_t w0;
  std::memcpy(&w0, h, 4);
  ctx->splited_tensor_num = w0 & 0xFFFFu;
  ctx->timestep_num = static_cast<int32_t>(w0 >> 16);
  ctx->group_in_num = h[5];
  ctx->group_out_num = h[6];
  ctx->h_split = h[7] & FW_GROUP_H_SPLIT;
  ctx->group_type = (h[7] >> FW_GROUP_TYPE_SHIFT) & 7u;
  ctx->swpipl_stage_num = h[8];
  if (h[7] & FW_GROUP_LONG_FORM) {
    dynamic_ir_need(ctx, 16);
    std::memcpy(&ctx->nslice, h + 12, 4);
    ctx->ir_ptr += 16;
  } else {
    ctx->nslice = h[4];
    ctx->ir_ptr += 12;
  }
}

void dynamic_context_unpack_group_io_tensors(dynamic_context_t* ctx) {
  const uint32_t n = static_cast<uint32_t>(ctx->group_in_num);
  dynamic_ir_need(ctx, static_cast<uint64_t>(n) * (ctx->h_split ? sizeof(fw_input_tensor_info) : 4));
  if (!ctx->h_split) {
    ctx->group_in_ids = reinterpret_cast<const uint32_t*>(ctx->ir_ptr);
    ctx->group_in_records = nullptr;
    ctx->ir_ptr += 4 * n;
  } else {
    ctx->group_in_records = ctx->ir_ptr;
    if (ctx->group_in_id_cap < n) {
      std::free(ctx->group_in_id_buf);
      ctx->group_in_id_buf = static_cast<uint32_t*>(checked_calloc(n, sizeof(uint32_t)));
      ctx->group_in_id_cap = n;
    }
    for (uint32_t i = 0; i < n; ++i) {
      fw_input_tensor_info rec;
      std::memcpy(&rec, ctx->ir_ptr, sizeof(rec));
      ctx->ir_ptr += sizeof(rec);
      ctx->group_in_id_buf[i] = rec.tensor_id;
    }
    ctx->group_in_ids = ctx->group_in_id_buf;
  }
  for (int i = 0; i < ctx->group_out_num; ++i)
    dynamic_context_tensor_push_front(ctx, read_at<uint32_t>(ctx), nullptr);
}

void dynamic_context_group_begin(dynamic_context_t* ctx) {
  dynamic_context_unpack_group_info(ctx);
  dynamic_context_unpack_group_io_tensors(ctx);
}

void dynamic_context_group_end(dynamic_context_t* ctx) {
  // The ids of a group without h split point into the IR: copy them out of
  // an unaligned stream before walking them.
  const int n = ctx->group_in_num;
  if (n <= 0 || ctx->group_in_ids == nullptr) return;
  uint32_t small[64];
  uint32_t* ids = n <= 64 ? small : static_cast<uint32_t*>(checked_calloc(n, sizeof(uint32_t)));
  std::memcpy(ids, ctx->group_in_ids, sizeof(uint32_t) * n);
  global_tensor_list_recycle(ctx->global_tensors, ids, n, ctx->recycle_pool);
  if (ids != small) std::free(ids);
}

int dynamic_context_next_group(dynamic_context_t* ctx) {
  if (ctx->group_num == 0) {
    ctx->group_num = read_at<int32_t>(ctx);
    ctx->group_idx = -1;
  }
  dynamic_context_group_end(ctx);
  ++ctx->group_idx;
  if (ctx->group_idx < ctx->group_num) {
    dynamic_context_group_begin(ctx);
    return 1;
  }
  dynamic_context_destroy(ctx);
  return 0;
}

int dynamic_context_is_global(const dynamic_context_t* ctx) { return ctx->timestep_num == 1; }

void dynamic_context_tensor_push_front(dynamic_context_t* ctx, uint32_t key,
                                       tensor_basic_info_t* info) {
  global_tensor_node_push_front_info(ctx->global_tensors, key, info, ctx->recycle_pool);
}

void dynamic_context_tensor_find_info(dynamic_context_t* ctx, tensor_basic_info_t* info) {
  if (global_tensor_node_find_info(ctx->global_tensors, info)) return;
  QY_ASSERT_FAIL_AS("dynamic_context_tensor_find_info", nullptr);
}

void dynamic_context_tensor_set_info(dynamic_context_t* ctx, tensor_basic_info_t* info) {
  global_tensor_node_set_info(ctx->global_tensors, info);
}

global_tensor_node_t* dynamic_context_tensor_try_set_info(dynamic_context_t* ctx,
                                                          tensor_basic_info_t* info) {
  return global_tensor_node_try_set_info(ctx->global_tensors, info);
}

void dynamic_context_tensor_set_nchw(dynamic_context_t* ctx, uint32_t id, int n, int c, int h,
                                     int w) {
  global_tensor_node_t* node = global_tensor_node_find(ctx->global_tensors, id);
  QY_ASSERT_AS("dynamic_context_tensor_set_nchw", "node != ((void *)0)", node != nullptr);
  if (node == nullptr) return;
  node->dims = 4;
  node->shape[0] = n;
  node->shape[1] = c;
  node->shape[2] = h;
  node->shape[3] = w;
  node->elem_num = 0;
}

uint64_t dynamic_context_get_input_addr(dynamic_context_t* ctx, uint32_t id) {
  return find_addr_by_id(ctx, id, 0);
}
uint64_t dynamic_context_get_output_addr(dynamic_context_t* ctx, uint32_t id) {
  return find_addr_by_id(ctx, id, 1);
}
void dynamic_context_try_get_input_addr(dynamic_context_t* ctx, uint32_t id, uint64_t* out) {
  try_addr_by_id(ctx, id, 0, out);
}
void dynamic_context_try_get_output_addr(dynamic_context_t* ctx, uint32_t id, uint64_t* out) {
  try_addr_by_id(ctx, id, 1, out);
}

void dynamic_context_new_neuron_tensor(dynamic_context_t* ctx, tensor_basic_info_t* info,
                                       int is_output, int net_io) {
  info->host_data = nullptr;
  info->tensor_array_info = nullptr;
  info->elem_num = 0;
  if (net_io == 0) info->addr = dynamic_context_relocate(ctx, info->addr);
  if (net_io != 0 && is_output == 1) info->addr = dynamic_context_get_output_addr(ctx, info->tensor_id);
  info->reserved = 0;
  if (is_output == 0) dynamic_context_tensor_find_info(ctx, info);
  dynamic_hook_table.neuron_unpack(ctx, info, is_output);
}

void dynamic_context_new_shape_tensor(dynamic_context_t* ctx, tensor_basic_info_t* info,
                                      int is_output) {
  if (global_tensor_node_find(ctx->global_tensors, info->tensor_id) == nullptr)
    dynamic_context_tensor_push_front(ctx, (info->tensor_id << 16) | 1u, info);
  dynamic_hook_table.shape_unpack(ctx, info, is_output);
}

void dynamic_context_unpack_tensorarray_tensor(dynamic_context_t* ctx, tensor_basic_info_t* info,
                                               int is_new) {
  info->tensor_id = read_at<uint32_t>(ctx);
  info->addr = dynamic_context_relocate_by_regions(ctx, read_at<uint64_t>(ctx));
  global_tensor_node_t* node = global_tensor_node_find(ctx->global_tensors, info->tensor_id);
  if (!is_new && node != nullptr && node->tensor_array_info != nullptr) {
    info->tensor_array_info = node->tensor_array_info;
  } else {
    info->tensor_array_info =
        static_cast<tensor_array_info_t*>(checked_calloc(1, sizeof(tensor_array_info_t)));
  }
}

void dynamic_context_global_set_output_info(dynamic_context_t* ctx, tensor_basic_info_t* info,
                                            int check) {
  const bool stored = dynamic_context_tensor_try_set_info(ctx, info) != nullptr;
  QY_ASSERT_AS("dynamic_context_global_set_output_info",
               "dynamic_context_tensor_set_info(ctx, info)", stored);
  if (check) dynamic_hook_table.global_output(ctx, info);
  // No node took the host buffer (only with the assertion switch off): it
  // is this call's to release, or it is lost.
  if (!stored) {
    std::free(info->host_data);
    info->host_data = nullptr;
  }
}

void dynamic_context_local_set_output_info(dynamic_context_t* ctx, swpipe_info_t* stage,
                                           local_output_info_t* out_info) {
  dynamic_hook_table.local_output(ctx, stage, out_info);
  if (!local_tensor_node_exists(stage->local_tensors, out_info->node.tensor_id))
    local_tensor_node_push_front(stage->local_tensors, &out_info->node);
}

void dynamic_context_assign_final_outputs(dynamic_context_t* ctx) {
  for (int i = 0; i < ctx->output_num; ++i) {
    tensor_basic_info_t info;
    std::memset(&info, 0, sizeof(info));
    info.tensor_id = static_cast<uint32_t>(ctx->output_ids[i]);
    if (!global_tensor_node_find_info(ctx->global_tensors, &info)) {
      QY_ASSERT_FAIL_AS("dynamic_context_tensor_find_info", nullptr);
      continue;
    }
    fw_fullnet_tensor_info_t* out = &ctx->output_infos[i];
    out->dims = info.dims;
    out->dtype = info.dtype;
    if (info.dims > 0) copy_shape(out->shape, info.shape, info.dims);
    out->elem_num = info.elem_num;
  }
}

void dynamic_context_destroy(dynamic_context_t* ctx) {
  if (ctx->global_tensors != nullptr) dynamic_context_assign_final_outputs(ctx);
  std::free(ctx->input_ids);
  std::free(ctx->output_ids);
  ctx->input_ids = nullptr;
  ctx->output_ids = nullptr;
  ctx->input_num = 0;
  ctx->output_num = 0;
  global_tensor_list_destroy(ctx->global_tensors);
  ctx->global_tensors = nullptr;
  std::free(ctx->group_in_id_buf);
  ctx->group_in_id_buf = nullptr;
  ctx->group_in_id_cap = 0;
  ctx->group_in_ids = nullptr;
  ctx->group_in_num = 0;
  if (ctx->recycle_pool != nullptr) {
    global_tensor_node_t* n = ctx->recycle_pool->head;
    while (n != nullptr) {
      global_tensor_node_t* next = n->next;
      std::free(n);
      n = next;
    }
    std::free(ctx->recycle_pool);
    ctx->recycle_pool = nullptr;
  }
}

}  // extern "C"
