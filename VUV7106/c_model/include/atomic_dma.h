// C model of the GDMA engine: operand descriptors and the copy routines the
// command decoder (global_dma) hands each kind of transfer to.
#ifndef ATOMIC_DMA_H_
#define ATOMIC_DMA_H_

#include <stdint.h>

#include "cmodel_memory.h"

#define LMEM_4BANK_START_OFFSET 0x20000u
#define LMEM_4BANK_PER_SIZE 0x8000u

// One tensor operand of a move. Local operands address channel c in NPU
// (c + mem_idx) % P, block (c + mem_idx) / P, from `offset` inside the NPU.
typedef struct {
  uint64_t mem_base;  // offset from the start of the operand's memory
  uint32_t format;    // PREC
  uint32_t nsize, csize, hsize, wsize;
  uint32_t nstride, cstride, hstride, wstride;  // elements
  uint32_t is_localmem;
  uint32_t type_len;
  uint32_t mem_idx;  // local: NPU of mem_base
  uint64_t offset;   // local: mem_base inside that NPU; else mem_base
} neuron_info_t;

#ifdef __cplusplus
static_assert(sizeof(neuron_info_t) == 64, "neuron_info_t is a 64-byte descriptor");

extern "C" {
#endif

// Returns the count left by the last masked select or nonzero, and clears it.
uint32_t get_gdma_filter_res_num(void);

#ifdef __cplusplus
}

// The engine's check that [start, start + len) lies inside a memory of
// `limit` bytes; expanded where backend_assert.h is included.
#define GDMA_RANGE_ASSERT(func, cond_text, start, len, limit)                                    \
  QY_ASSERT_AS_INFO(func, cond_text,                                                             \
                    (uint64_t)(start) < (uint64_t)(limit) &&                                     \
                        (uint64_t)(start) + (uint64_t)(len) <= (uint64_t)(limit),                \
                    "start=%lld, len=%lld is out of mem range (min_addr=%lld, max_addr=%lld)\n", \
                    (long long)(start), (long long)(len), 0ll, (long long)(limit))

// Decodes and runs one long-form command. The copy routines take the lane
// mask of their destination: none (null) or 64 NPU enable bits.
void global_dma(int node_idx, const uint32_t* cmd);
void neuron_move(const neuron_info_t* src, const neuron_info_t* dst, int need_transpose,
                 int const_fill, uint32_t const_value, int copy_4bank, int broadcast,
                 const CONTINUOUS_MEM* src_mem, const CONTINUOUS_MEM* dst_mem,
                 const uint64_t* lane_mask);
void general_move(uint64_t src_start_offset, uint64_t dst_start_offset, uint32_t data_count,
                  uint32_t type_size, int const_fill, uint32_t const_value, int broadcast,
                  uint32_t broadcast_c, const CONTINUOUS_MEM* src_mem,
                  const CONTINUOUS_MEM* dst_mem, const uint64_t* lane_mask);
uint32_t get_stride_size(uint32_t nsize, uint32_t csize, uint32_t hsize, uint32_t wsize,
                         uint32_t nstride, uint32_t cstride, uint32_t hstride, uint32_t wstride,
                         int is_local, uint32_t mem_idx);
void convert_localmem_start_offset(uint64_t base, uint32_t mem_num, uint32_t mem_size,
                                   uint32_t* mem_idx, uint64_t* offset);

void matrix_move(uint64_t src_offset, uint64_t dst_offset, int src_format, int dst_format,
                 int from_localmem, uint32_t rows, uint32_t cols, uint32_t sec_size,
                 uint32_t lm_nsize, uint32_t lm_csize, int stride_enable, uint32_t row_stride,
                 uint32_t lm_nstride, uint32_t lm_cstride, uint32_t lm_wstride, int transpose,
                 const CONTINUOUS_MEM* sys_mem, const local_mem* p_local_mem,
                 const uint64_t* lane_mask);
void cw_trans(uint32_t N, uint32_t C, uint32_t H, uint32_t W, uint32_t src_nstride,
              uint32_t src_cstride, uint32_t src_hstride, uint32_t dst_nstride,
              uint32_t dst_cstride, uint32_t dst_hstride, uint32_t type_len, uint64_t src_offset,
              uint64_t dst_offset, const CONTINUOUS_MEM* src_mem, const CONTINUOUS_MEM* dst_mem,
              const uint64_t* lane_mask);
void move_data_with_mask(uint32_t N, uint32_t C, uint32_t H, uint32_t W, uint64_t src_offset,
                         uint64_t mask_offset, uint64_t dst_offset, uint32_t type_len,
                         int mask_format, const CONTINUOUS_MEM* src_mem,
                         const CONTINUOUS_MEM* mask_mem, const CONTINUOUS_MEM* dst_mem);
void nonzero_move(uint32_t N, uint32_t C, uint32_t H, uint32_t W, uint64_t src_offset,
                  uint64_t dst_offset, int src_format, int dst_format,
                  const CONTINUOUS_MEM* src_mem, const CONTINUOUS_MEM* dst_mem,
                  uint32_t first_index);
// Gather (is_scatter 0) or scatter of rows; index elements are u32.
void dma_gather_scatter(int is_scatter, const neuron_info_t* src, const neuron_info_t* index,
                        const neuron_info_t* dst, uint32_t const_value,
                        const CONTINUOUS_MEM* src_mem, const CONTINUOUS_MEM* index_mem,
                        const CONTINUOUS_MEM* dst_mem, const uint64_t* lane_mask);

// Shared by the two halves of the model.
void set_gdma_filter_res_num(uint32_t count);
// Fills where an operand lies (memory offset, NPU and offset inside it).
void gdma_place_operand(neuron_info_t* x, uint64_t mem_base, const CONTINUOUS_MEM* mem,
                        uint32_t format, uint32_t type_len);
// Host address of one element; always range-checked against the memory (the
// NPU for local operands) so a bad command can never reach foreign storage.
uint8_t* gdma_elem_ptr(const CONTINUOUS_MEM* mem, const neuron_info_t* x, uint64_t n, uint64_t c,
                       uint64_t h, uint64_t w, uint64_t bytes);
// Host address of `bytes` bytes at byte `offset` of NPU `npu` or of a flat
// memory; always range-checked.
uint8_t* gdma_npu_ptr(const local_mem* lm, uint32_t npu, uint64_t offset, uint64_t bytes);
uint8_t* gdma_flat_ptr(const CONTINUOUS_MEM* mem, uint64_t offset, uint64_t bytes);
// Copies unless both are the same host address; `record` false leaves the
// engine-order touches to a caller that made them for the whole command.
void gdma_data_move(uint8_t* dst, const uint8_t* src, uint64_t bytes, bool record = true);
inline bool gdma_lane_on(const uint64_t* lane_mask, uint32_t npu) {
  return lane_mask == nullptr || ((*lane_mask >> (npu % NPU_NUM)) & 1u) != 0;
}
#endif

#endif  // ATOMIC_DMA_H_
