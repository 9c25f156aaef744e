// Memories of a C-model node chip: global memory, static memory, L2 SRAM and
// the local memory of 64 NPUs, their chip addresses and host storage.
#ifndef CMODEL_MEMORY_H_
#define CMODEL_MEMORY_H_

#include <stdint.h>

#include "backend_7104x_api.h"  // cmodel_init, get_global_memaddr, the host copies
#include "chip_number.h"
#include "tpu_device.h"         // the memory map and the calls the kernels make

typedef enum {
  MEM_TYPE_GLOBAL = 0,
  MEM_TYPE_STATIC = 1,
  MEM_TYPE_L2 = 2,
  MEM_TYPE_LOCAL = 3,
} MEM_TYPE_T;

// A memory split into equal per-NPU parts.
typedef struct {
  uint8_t* raw_ptr;
  uint8_t** mem_arr;  // count pointers, part i at raw_ptr + i * size_per_mem
  uint32_t count;
  uint32_t size_per_mem;
  uint32_t bank_num;
  uint32_t self_alloc;  // 1 when raw_ptr belongs to this record
} local_mem;

// One contiguous chip memory.
typedef struct {
  uint8_t* raw_ptr;
  uint64_t start_addr;
  uint64_t size;
  int type;
  local_mem* lmem;  // the per-NPU view of the local memory, else null
} CONTINUOUS_MEM;

#ifdef __cplusplus
extern "C" {
#endif

int cmodel_init_without_smem_fill(int node_idx, uint64_t global_mem_size);
BACKEND_EXPORT int get_nodechip_status(int node_idx);

local_mem* get_cur_local_mem(void);

void* get_share_memaddr(int node_idx);
void* get_arrange_reg(int node_idx);
local_mem* get_local_mem(int node_idx);
void* get_local_memaddr(local_mem* mem, int npu_idx);

CONTINUOUS_MEM* get_continuous_mem(int node_idx, uint64_t addr);
// Host address of a chip address; the address must lie in a memory.
void* get_continuous_mem_ptr(int node_idx, uint64_t addr);
CONTINUOUS_MEM* get_continuous_mem_by_type(int node_idx, int type);
CONTINUOUS_MEM* get_continuous_mem_by_ptr(int node_idx, const void* ptr);
local_mem* get_local_mem_from_continuous(CONTINUOUS_MEM* mem);

void make_local_mem_from_continuous(local_mem* mem, int count, uint32_t size_per_mem,
                                    uint32_t bank_num, CONTINUOUS_MEM* con_mem);
void alloc_local_mem(local_mem* mem, int count, uint32_t size_per_mem, uint32_t bank_num);
void free_local_mem(local_mem* mem);
void clear_local_mem(int node_idx);
void fill_local_mem(int node_idx);

int rand_alloc_bank(const int used_banks[3], int start_banks[3]);

#ifdef __cplusplus
}

// Host storage of the byte range [addr, addr + size), which must lie inside
// one memory of the node chip: a fatal error otherwise, whatever the
// assertion switch says.
void* get_continuous_mem_range_ptr(int node_idx, uint64_t addr, uint64_t size);

// Flush-to-zero and denormals-are-zero for the C model's float arithmetic,
// limited to the scope so the caller's own float code keeps its mode.
class cmodel_fp_mode_guard {
 public:
  cmodel_fp_mode_guard();
  ~cmodel_fp_mode_guard();
  cmodel_fp_mode_guard(const cmodel_fp_mode_guard&) = delete;
  cmodel_fp_mode_guard& operator=(const cmodel_fp_mode_guard&) = delete;

 private:
  unsigned saved_;
};
#endif

#endif  // CMODEL_MEMORY_H_
