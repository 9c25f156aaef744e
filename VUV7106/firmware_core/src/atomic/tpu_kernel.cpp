#include "tpu_kernel.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "backend_7104x_api.h"
#include "backend_assert.h"
#include "firmware_common_inline.h"
#include "firmware_profile.h"
#include "gen_cmd_utils.h"
#include "tpu_device.h"

// ===================== Chip constants, data types, layouts =====================

extern "C" int tpu_npu_num(void) { return NPU_NUM; }
extern "C" int tpu_local_mem_size_per_npu(void) { return LOCAL_MEM_SIZE; }
extern "C" int tpu_bank_num(void) { return LOCAL_MEM_BANKS; }
extern "C" int tpu_l2_sram_size(void) { return static_cast<int>(L2_SRAM_SIZE); }
extern "C" uint32_t tpu_l2_sram_get_start_addr(void) {
  return static_cast<uint32_t>(L2_SRAM_START_ADDR);
}
extern "C" uint64_t tpu_global_mem_get_start_addr(void) { return GLOBAL_MEM_START_ADDR; }
extern "C" uint32_t tpu_local_mem_get_start_addr(void) {
  return static_cast<uint32_t>(LOCAL_MEM_START_ADDR);
}

extern "C" int tpu_npu_index(uint32_t addr) {
  return static_cast<int>(addr >> LOCAL_MEM_ADDRWIDTH);
}
extern "C" int tpu_bank_index(uint32_t addr) {
  return static_cast<int>((addr & (LOCAL_MEM_SIZE - 1)) / LOCAL_BANK_SIZE);
}

// Channel slots one lane holds; the signed arithmetic is the contract.
extern "C" int tpu_channle_num_per_npu(int start_idx, int num_channels) {
  const int total = start_idx + num_channels;
  return total == 0 ? 0 : (total - 1) / NPU_NUM + 1;
}

// Classes are bit tests on the code with bit 3 cleared.
extern "C" bool tpu_is_data_type_signed_int(data_type_t dtype) {
  const int low = dtype & ~8;
  return low == 1 || low == 7;
}
extern "C" bool tpu_is_data_type_unsigned_int(data_type_t dtype) {
  const int low = dtype & ~8;
  return low == 0 || low == 6;
}
extern "C" bool tpu_is_data_type_int(data_type_t dtype) {
  return tpu_is_data_type_signed_int(dtype) || tpu_is_data_type_unsigned_int(dtype);
}
extern "C" bool tpu_is_data_type_fp(data_type_t dtype) {
  const int low = dtype & ~8;
  return low == 3 || low == 5;
}
extern "C" bool tpu_is_data_type_signed(data_type_t dtype) { return (dtype & 1) != 0; }

namespace {

// Bytes of an element; 0 for a code that is no data type.
int element_size(data_type_t dtype) {
  switch (dtype) {
    case DT_UINT32:
    case DT_INT32:
    case DT_FP32:
      return 4;
    case DT_FP16:
    case DT_BFP16:
    case DT_UINT16:
    case DT_INT16:
      return 2;
    case DT_UINT8:
    case DT_INT8:
      return 1;
  }
  return 0;
}

}  // namespace

extern "C" int tpu_data_type_size(data_type_t dtype) {
  const int size = element_size(dtype);
  if (size == 0) QY_API_ASSERT(0);
  return size;
}

// EU count x element size is 64 bytes for every type.
extern "C" int tpu_eu_num(data_type_t dtype) {
  const int size = element_size(dtype);
  if (size == 0) QY_API_ASSERT(0);
  return size == 0 ? 0 : 64 / size;
}

namespace {

// e is a power of two (or 0 after a skipped type check).
inline int align_up(int x, int e) { return (x + e - 1) & ~(e - 1); }

}  // namespace

extern "C" int tpu_aligned_feature_size(int h, int w, data_type_t dtype) {
  return align_up(h * w, tpu_eu_num(dtype)) * tpu_data_type_size(dtype);
}

extern "C" void tpu_aligned_stride(dim4* stride, int start_idx, const dim4* shape,
                                   data_type_t dtype) {
  stride->w = 1;
  stride->h = shape->w;
  stride->c = align_up(shape->h * shape->w, tpu_eu_num(dtype));
  stride->n = stride->c * tpu_channle_num_per_npu(start_idx, shape->c);
}

extern "C" void tpu_compact_stride(dim4* stride, int start_idx, const dim4* shape) {
  stride->w = 1;
  stride->h = shape->w;
  stride->c = shape->h * shape->w;
  stride->n = stride->c * tpu_channle_num_per_npu(start_idx, shape->c);
}

extern "C" void tpu_line_aligned_stride(dim4* stride, int start_idx, const dim4* shape,
                                        data_type_t dtype) {
  stride->w = 1;
  stride->h = align_up(shape->w, tpu_eu_num(dtype));
  stride->c = stride->h * shape->h;
  stride->n = stride->c * tpu_channle_num_per_npu(start_idx, shape->c);
}

extern "C" void tpu_continuous_stride(dim4* stride, const dim4* shape) {
  stride->w = 1;
  stride->h = shape->w;
  stride->c = shape->h * shape->w;
  stride->n = shape->c * shape->h * shape->w;
}

// The last byte may lie on the next lane: {15, 0} is a valid range.
extern "C" bank_range_t tpu_bank_range(uint32_t addr, int size) {
  return bank_range_t{tpu_bank_index(addr), tpu_bank_index(addr + static_cast<uint32_t>(size) - 1)};
}

extern "C" bool tpu_range_overlapped(const bank_range_t* a, const bank_range_t* b) {
  return a->end >= b->start && b->end >= a->start;
}

extern "C" bool tpu_any_range_overlapped(const bank_range_t* ranges, int num) {
  QY_API_ASSERT(num >= 2);
  for (int i = 0; i < num; ++i)
    for (int j = i + 1; j < num; ++j)
      if (tpu_range_overlapped(&ranges[i], &ranges[j])) return true;
  return false;
}

// The translations check their address whatever the assertion switch says:
// a kernel must never get a host pointer outside the modelled memories.
extern "C" void* tpu_global_mem_addr(uint64_t addr) {
  const int node = get_cur_nodechip_idx();
  uint8_t* base = static_cast<uint8_t*>(get_global_memaddr(node));
  const uint64_t global_mem_size = base != nullptr ? cmodel_get_global_mem_size(node) : 0;
  QY_API_CHECK_ALWAYS(addr >= GLOBAL_MEM_START_ADDR &&
                      addr - GLOBAL_MEM_START_ADDR < global_mem_size);
  return base + (addr - GLOBAL_MEM_START_ADDR);
}

extern "C" bool tpu_global_mem_range_valid(uint64_t addr, uint64_t bytes) {
  const uint64_t size = cmodel_get_global_mem_size(get_cur_nodechip_idx());
  return addr >= GLOBAL_MEM_START_ADDR && addr - GLOBAL_MEM_START_ADDR <= size &&
         bytes <= size - (addr - GLOBAL_MEM_START_ADDR);
}

extern "C" void* tpu_local_mem_addr(int start_idx, uint32_t addr) {
  QY_API_CHECK_ALWAYS(start_idx >= 0 && start_idx < NPU_NUM);
  QY_API_CHECK_ALWAYS(addr < LOCAL_MEM_SIZE);
  return static_cast<uint8_t*>(get_local_memaddr_by_node(get_cur_nodechip_idx(), start_idx)) + addr;
}

extern "C" void* tpu_local_mem_addr_unified(uint32_t addr) {
  QY_API_CHECK_ALWAYS(addr < NPU_NUM * LOCAL_MEM_SIZE);
  return tpu_local_mem_addr(tpu_npu_index(addr), addr & (LOCAL_MEM_SIZE - 1));
}

extern "C" void* tpu_l2_sram_addr(uint64_t addr) {
  QY_API_CHECK_ALWAYS((addr >= L2_SRAM_START_ADDR) && (addr < L2_SRAM_START_ADDR + L2_SRAM_SIZE));
  uint8_t* base = static_cast<uint8_t*>(get_l2_sram(get_cur_nodechip_idx()));
  QY_API_CHECK_ALWAYS(base != nullptr);
  return base + (addr - L2_SRAM_START_ADDR);
}

// ===================== Command ids, parallel sections, polling =====================

namespace {

constexpr uint32_t kCmdIdOverflow = 60000;

// Process-wide: one kernel runs at a time, installed by the backend entries.
cmd_id_node id_node;
cmd_id_node bdc_id_node;
cmd_id_node gdma_id_node;
bool check_id_node = true;

// Everything emitted so far has run: the encoders simulate each BDC and GDMA
// command as they emit it. The engine-order check takes it as the host's
// wait for both engines.
void poll_all_engine_done_internal() { engine_order_polled(ENGINE_BD); }

// Steps shared by the end of a run and the id restart: wait, then report.
void wait_and_show_stats() {
  void* record = profile_time_begin_wait_node(&id_node);
  poll_all_engine_done_internal();
  wq_stas_show(static_cast<int>(id_node.bd_cmd_id), static_cast<int>(id_node.gdma_cmd_id),
               static_cast<int64_t>(id_node.cmd_id_cycle));
  profile_time_end(record);
}

void reset_id_node_overflow() {
  wait_and_show_stats();
  engine_order_barrier();
  id_node.bd_cmd_id = 0;
  id_node.gdma_cmd_id = 0;
  id_node.in_parallel_state = 0;
  id_node.cmd_id_cycle = 0;
  id_node.id_prefix[0] = '\0';
  wq_stas_reset();
}

void wait_engine_done(std::atomic<unsigned char>& done, void* (*begin)(uint64_t), int engine) {
  void* record = begin(0);
  while (done.load(std::memory_order_acquire) == 0) std::this_thread::yield();
  engine_order_polled(engine);
  profile_time_end(record);
}

void poll_gde_engine_done() {
  wait_engine_done(g_gde_engine_done, profile_time_begin_gde, ENGINE_GDE);
}
void poll_sort_engine_done() {
  wait_engine_done(g_sort_engine_done, profile_time_begin_sort, ENGINE_SORT);
}
void poll_nms_engine_done() {
  wait_engine_done(g_nms_engine_done, profile_time_begin_nms, ENGINE_NMS);
}

constexpr void (*hau_poll_func[HAU_ENGINE_NUM])() = {poll_gde_engine_done, poll_sort_engine_done,
                                                     poll_nms_engine_done};

}  // namespace

extern "C" {
int hau_count[HAU_ENGINE_NUM] = {0, 0, 0};
}

extern "C" void tpu_initialize(void) {
  id_node.bd_cmd_id = 0;
  id_node.gdma_cmd_id = 0;
  id_node.cmd_id_cycle = 0;
  id_node.in_parallel_state = 0;
  id_node.id_prefix[0] = '\0';
  wq_stas_reset();
  for (int& count : hau_count) count = 0;
}

extern "C" void tpu_poll(void) {
  QY_API_ASSERT(!id_node.in_parallel_state);
  wait_and_show_stats();
}

extern "C" void tpu_hau_poll(void) {
  for (int i = 0; i < HAU_ENGINE_NUM; ++i) {
    if (hau_count[i] > 0) {
      hau_poll_func[i]();
      hau_count[i] = 0;
    }
  }
}

extern "C" void tpu_parallel_start(void) {
  QY_API_ASSERT(!id_node.in_parallel_state);
  cmd_id_divide(&id_node, &bdc_id_node, &gdma_id_node);
}

extern "C" void tpu_parallel_end(void) {
  QY_API_ASSERT(id_node.in_parallel_state);
  cmd_id_merge(&id_node, &bdc_id_node, &gdma_id_node);
  if (check_id_node && (id_node.bd_cmd_id > kCmdIdOverflow || id_node.gdma_cmd_id > kCmdIdOverflow))
    reset_id_node_overflow();
}

extern "C" bool tpu_is_parallel_state(void) { return id_node.in_parallel_state != 0; }

extern "C" void tpu_set_id_node(const cmd_id_node* node) {
  std::memcpy(&id_node, node, sizeof(id_node));
}
extern "C" void tpu_get_id_node(cmd_id_node* node) { std::memcpy(node, &id_node, sizeof(id_node)); }

extern "C" void tpu_set_parallel_id_node(const cmd_id_node* bd_ptr, const cmd_id_node* gdma_ptr) {
  if (bd_ptr != nullptr) {
    QY_API_ASSERT(bd_ptr->in_parallel_state);
    std::memcpy(&bdc_id_node, bd_ptr, sizeof(bdc_id_node));
  }
  if (gdma_ptr != nullptr) {
    QY_API_ASSERT(gdma_ptr->in_parallel_state);
    std::memcpy(&gdma_id_node, gdma_ptr, sizeof(gdma_id_node));
  }
  if (bd_ptr != nullptr && gdma_ptr != nullptr) {
    // The condition's text is reported as written here.
    // clang-format off
    QY_API_ASSERT(bd_ptr->bd_cmd_id>=gdma_ptr->bd_cmd_id && gdma_ptr->gdma_cmd_id>=bd_ptr->gdma_cmd_id);
    // clang-format on
  }
}

extern "C" void tpu_get_parallel_id_node(cmd_id_node* bd_ptr, cmd_id_node* gdma_ptr) {
  if (bd_ptr != nullptr) std::memcpy(bd_ptr, &bdc_id_node, sizeof(bdc_id_node));
  if (gdma_ptr != nullptr) std::memcpy(gdma_ptr, &gdma_id_node, sizeof(gdma_id_node));
}

extern "C" void tpu_enable_check_id_node(void) { check_id_node = true; }
extern "C" void tpu_disable_check_id_node(void) { check_id_node = false; }

extern "C" void tpu_flush_cache(uint64_t address, uint64_t size) { flush_cache(address, size); }
extern "C" void tpu_invalidate_cache(uint64_t address, uint64_t size) {
  invalidate_cache(address, size);
}

extern "C" cmd_id_node* get_bdc_cmd_id_node(void) {
  return id_node.in_parallel_state ? &bdc_id_node : &id_node;
}
extern "C" cmd_id_node* get_gdma_cmd_id_node(void) {
  return id_node.in_parallel_state ? &gdma_id_node : &id_node;
}

// Inside a section ids may pass the limit; tpu_parallel_end checks them.
extern "C" void check_bdc_overflow(void) {
  if (check_id_node && !id_node.in_parallel_state && id_node.bd_cmd_id > kCmdIdOverflow)
    reset_id_node_overflow();
}
extern "C" void check_gdma_overflow(void) {
  if (check_id_node && !id_node.in_parallel_state && id_node.gdma_cmd_id > kCmdIdOverflow)
    reset_id_node_overflow();
}

// ===================== Kernel registry and plug-in loader =====================

namespace {

constexpr int kKernelNameMax = 64;
constexpr int kKernelFuncMax = 2048;

struct kernel_entry {
  char name[kKernelNameMax + 1];
  tpu_kernel_func_t func;
};

// Zero-initialised static storage: usable by constructors that run before
// any dynamic initialisation of this library.
kernel_entry g_kernel_funcs[kKernelFuncMax];
int g_kernel_func_num;

}  // namespace

extern "C" void tpu_register_kernel_func(const char* name, tpu_kernel_func_t func) {
  const size_t len = std::strlen(name);
  QY_ASSERT_IMPL_("ASSERT_FS", __func__, len <= kKernelNameMax, "strlen(name) <= (64)", nullptr);
  QY_ASSERT_IMPL_("ASSERT_FS", __func__, g_kernel_func_num < kKernelFuncMax, "num < (2048)",
                  nullptr);
  // With the checks off, a registration that does not fit is refused.
  if (len > kKernelNameMax || g_kernel_func_num >= kKernelFuncMax) {
    std::printf("Lanekit cannot register function %s\n", name);
    return;
  }
  kernel_entry& e = g_kernel_funcs[g_kernel_func_num];
  std::memcpy(e.name, name, len + 1);
  e.func = func;
  ++g_kernel_func_num;
  std::printf("Lanekit register function %s\n", name);
}

// The first registration of a name wins: plug-in kernels shadow built-in ones.
extern "C" tpu_kernel_func_t tpu_get_kernel_func_by_name(const char* name) {
  for (int i = 0; i < g_kernel_func_num; ++i)
    if (std::strcmp(g_kernel_funcs[i].name, name) == 0) return g_kernel_funcs[i].func;
  std::printf("Lanekit function %s is not found\n", name);
  return nullptr;
}

extern "C" void tpu_dump_registered_kernel_funcs(void) {
  for (int i = 0; i < g_kernel_func_num; ++i)
    std::printf("Lanekit function %d: %s\n", i, g_kernel_funcs[i].name);
}

// Runs before every other load-time constructor of the library, so the
// plug-in's kernels register ahead of the built-in ones. A bare name is found
// on the dynamic loader's search path only, never in the current directory.
extern "C" __attribute__((constructor(101))) void init_cmodel_firmare(void) {
  const char* path = std::getenv("LANEKIT_FIRMWARE_PATH");
  std::printf("loading cmodel firmware %s\n", path != nullptr ? path : "(null)");
  const char* lib = path != nullptr ? path : "libchipfw_sim.so";
  void* handle = dlopen(lib, RTLD_NOW);
  if (handle == nullptr) {
    const char* err = dlerror();
    std::printf("[WARN] cannot load firmware %s\n  -->%s\n", lib, err != nullptr ? err : "");
    std::fflush(stdout);
    return;
  }
  // The handle is kept open for the life of the process.
  link_map* map = nullptr;
  const char* loaded = lib;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name[0] != '\0')
    loaded = map->l_name;
  std::printf("loaded cmodel firmware %s\n", loaded);
  std::fflush(stdout);
}
