// Simulators of the gather, SORT and NMS engines: the command fields as the
// engines read them.
#ifndef ATOMIC_HAU_H_
#define ATOMIC_HAU_H_

#include <stdint.h>

typedef struct {
  uint64_t src_data_addr;
  uint64_t index_addr;
  uint64_t dst_data_addr;
  uint32_t src_h;
  uint32_t src_w;
  uint32_t data_type;
  uint32_t index_size;
  uint32_t start_index;
  uint32_t end_index;
  uint32_t is_fill_const;
  uint32_t const_value;
} GDE_PARAM;

typedef struct {
  uint64_t src_data_addr, src_idx_addr, dst_data_addr, dst_idx_addr, cnt_addr;
  uint32_t topk;  // also the rank of a k-th value command
  uint32_t len;
  uint32_t data_type;
  uint32_t sorted, unique_en, kth_en, mode_en, is_descend, idx_enable, idx_auto;
} SORT_PARAM;

typedef struct {
  uint32_t nms_soft;
  uint64_t coeff_addr, score_addr, res_addr;
  uint32_t box_num, keep_num;
  uint32_t score_threshold;  // binary32 bit pattern
} NMS_PARAM;

#ifdef __cplusplus
extern "C" {
#endif

void read_gde_reg(const uint32_t* cmd, GDE_PARAM* param);
void read_sort_reg(const uint32_t* cmd, SORT_PARAM* param);
void read_nms_reg(const uint32_t* cmd, NMS_PARAM* param);

#ifdef __cplusplus
}

// Copies or fills index_size rows of src_w elements of T.
template <typename T>
void gde_gather_data(const T* src, const uint32_t* index, T* dst, const GDE_PARAM* param);
#endif

#endif  // ATOMIC_HAU_H_
