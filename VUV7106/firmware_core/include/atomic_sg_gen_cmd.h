// Encoders of the tensor engine's gather-scatter task (task 6): element-wise
// gathers, scatters, masked select, nonzero and the counting scatter, and the
// row-wise gathers and scatters.
#ifndef ATOMIC_SG_GEN_CMD_H_
#define ATOMIC_SG_GEN_CMD_H_

#include <stdint.h>

#include "cmd_id_node.h"

#ifdef __cplusplus
extern "C" {
#endif

// Ops 0 and 3.
void* atomic_pl_sgd1_gen_cmd(uint32_t tensorA_addr, uint32_t tensorB_addr, uint32_t tensorR_addr,
                             int tensorA_w, int tensorR_n, int tensorR_c, int tensorR_w,
                             int if_fill_const, uint32_t fill_value, int limit_enable, int B_prec,
                             int R_prec, int op, cmd_id_node* node);

// Ops 1 and 4; each index is a 32-bit word of two 16-bit coordinates.
void* atomic_pl_sgd2_gen_cmd(uint32_t tensorA_addr, uint32_t tensorB_addr, uint32_t tensorR_addr,
                             int tensorA_h, int tensorA_w, int tensorR_n, int tensorR_c,
                             int tensorR_h, int tensorR_w, int if_fill_const, uint32_t fill_value,
                             int limit_enable, int R_prec, int op, cmd_id_node* node);

// Op 2, long form with an all-ones lane mask.
void* atomic_pl_gather_rec_gen_cmd(uint32_t tensorA_addr, uint32_t tensorB_addr,
                                   uint32_t tensorR_addr, int tensorA_n, int tensorA_c,
                                   int tensorA_h, int tensorA_w, int tensorR_w, uint16_t kh,
                                   uint16_t kw, int if_fill_const, uint32_t fill_value,
                                   int limit_enable, int R_prec, cmd_id_node* node);

// Ops 5, 6, 13 and 14.
void* atomic_pes_sg_d1hzd_gen_cmd(uint32_t tensorA_addr, uint32_t tensorB_addr,
                                  uint32_t tensorR_addr, int tensorA_w, int tensorR_n,
                                  int tensorR_c, int tensorR_w, int A_cstride_is0,
                                  int if_fill_const, uint32_t fill_value, int limit_enable,
                                  int B_prec, int R_prec, int op, cmd_id_node* node);

// Ops 8 and 15.
void* atomic_pes_mask_sel_gen_cmd(uint32_t tensorA_addr, uint32_t tensorB_addr,
                                  uint32_t tensorR_addr, uint32_t mask_num_addr, int tensorA_w,
                                  int tensorB_n, int tensorB_c, int A_cstride_is0, int B_prec,
                                  int R_prec, int op, cmd_id_node* node);

// Ops 9 and 16.
void* atomic_pes_nonzero_gen_cmd(uint32_t tensorA_addr, uint32_t tensorR_addr,
                                 uint32_t mask_num_addr, int tensorA_n, int tensorA_c,
                                 int tensorA_w, int A_prec, int R_prec, int op, cmd_id_node* node);

// Op 10, in place on an INT16 tensor.
void* atomic_pes_scatter_ppd1_gen_cmd(uint32_t tensorA_addr, uint32_t tensorB_addr, int tensorA_n,
                                      int tensorA_c, int tensorA_w, int tensorB_w, int limit_enable,
                                      int B_prec, cmd_id_node* node);

// Op 7: A holds four copies of the table, 32 KiB apart.
void* atomic_pem_gather_d1_gen_cmd(uint32_t tensorA_addr, uint32_t tensorB_addr,
                                   uint32_t tensorR_addr, int tensorA_c, int tensorA_w,
                                   int tensorB_w, int if_fill_const, uint32_t fill_value,
                                   int limit_enable, int A_cstride_is0, int B_prec, int R_prec,
                                   cmd_id_node* node);

// Row-wise ops 17 and 18.
void* atomic_sgl_gen_cmd(uint32_t tensorA_addr, uint32_t tensorB_addr, uint32_t tensorR_addr,
                         int tensorA_h, int tensorR_n, int tensorR_c, int tensorR_h, int tensorR_w,
                         int A_cstride_is0, int if_fill_const, uint32_t fill_value,
                         int limit_enable, int B_prec, int R_prec, int op, cmd_id_node* node);

// Checks the operands of a row-wise masked select; emits nothing.
void atomic_mask_seline_gen_cmd(uint32_t tensorA_addr, uint32_t tensorB_addr, uint32_t tensorR_addr,
                                uint32_t mask_num_addr, int tensorA_h, int tensorA_w, int tensorB_n,
                                int tensorB_c, int unused, int B_prec, int R_prec);

#ifdef __cplusplus
}

#include "atomic_profile.h"
#include "gen_cmd_utils.h"

// The emission shared by the gather-scatter encoders: header (short flag,
// ids, task 6, op, wait enable) and the packs, each cut to its field, into
// word_num words (12 short, 32 long), then stored and simulated.
void* atomic_sg_emit(cmd_id_node* node, const atomic_profile_t* profile, const char* op_name,
                     int op, const reg_pack_t* packs, int count, int word_num);
#endif

#endif  // ATOMIC_SG_GEN_CMD_H_
