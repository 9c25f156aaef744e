// Encoders of the three auxiliary engines that work on whole vectors by chip
// address: the gather engine (GDE), the SORT engine (sort, unique, k-th value,
// mode) and the NMS engine (hard and soft suppression). They carry no command
// ids and take no cmd_id_node.
#ifndef ATOMIC_HAU_GEN_CMD_H_
#define ATOMIC_HAU_GEN_CMD_H_

#include <stdint.h>

#include "gen_cmd_utils.h"

#ifdef __cplusplus
extern "C" {
#endif

void* atomic_gde_gen_cmd(uint64_t src_data_addr, uint64_t index_addr, uint64_t dst_data_addr,
                         uint32_t data_type, uint32_t src_h, uint32_t src_w, uint32_t index_size,
                         uint32_t start_index, uint32_t end_index, int is_fill_const,
                         int const_value);

// Returns 0: the simulation leaves its results in the chip memories.
int atomic_sort_gen_cmd(uint64_t src_data_addr, uint64_t src_idx_addr, uint64_t dst_data_addr,
                        uint64_t dst_idx_addr, int data_type, int len, int is_descend,
                        int idx_enable, int idx_auto, int topk);
void* atomic_unique_gen_cmd(uint64_t src_data_addr, uint64_t dst_data_addr, uint64_t cnt_addr,
                            int data_type, int len, int sorted, int return_cnt);
void* atomic_kthvalue_gen_cmd(uint64_t src_data_addr, uint64_t src_idx_addr, uint64_t dst_data_addr,
                              uint64_t dst_idx_addr, int data_type, int len, int idx_enable,
                              int idx_auto, int kth);
void* atomic_mode_gen_cmd(uint64_t src_data_addr, uint64_t src_idx_addr, uint64_t dst_data_addr,
                          uint64_t dst_idx_addr, int len, int idx_enable, int idx_auto);

void* atomic_hard_nms_gen_cmd(uint64_t mask_addr, uint64_t dst_addr, uint32_t box_num,
                              uint32_t keep_num);
// `unused` is accepted for the callers' sake and ignored.
void* atomic_soft_nms_gen_cmd(uint64_t coeff_addr, uint64_t score_addr, uint64_t res_addr,
                              uint32_t box_num, uint32_t keep_num, int unused,
                              float score_threshold);

#ifdef __cplusplus
}

// The tail the packing encoders share: build the command only when storing
// or immediate simulation is on, store it, run it, free it.
void* atomic_hau_emit(gen_cmd_t* generator, int engine, const reg_pack_t* packs, int count);

// A 40-bit chip address as its low 32-bit and high 8-bit fields.
inline uint64_t hau_addr_lo(uint64_t addr) { return addr & 0xFFFFFFFFull; }
inline uint64_t hau_addr_hi(uint64_t addr) { return (addr >> 32) & 0xFFull; }
#endif

#endif  // ATOMIC_HAU_GEN_CMD_H_
