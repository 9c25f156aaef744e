// Per-engine, per-thread command generators and the generic field packer.
#ifndef GEN_CMD_UTILS_H_
#define GEN_CMD_UTILS_H_

#include <atomic>
#include <stdint.h>

#include "cmd_field_bits.h"  // REG_ID, reg_pack_t
#include "cmd_id_node.h"
#include "engine_done_flags.h"

typedef struct gen_cmd_t {
  uint32_t* cmd;      // buffer under construction; null between commands
  uint32_t word_num;  // BDC 32, GDMA 24, SORT 36, GDE 40, NMS 33
  void (*cmd_write)(uint32_t* buf, int index, uint32_t value);
  uint32_t (*cmd_read)(const uint32_t* buf, int index);
  uint32_t* (*cmd_buf)(void);  // zero-filled; released with free()
  void (*cmd_id_proc)(uint32_t ids[2], cmd_id_node* node);
  void (*set_id)(struct gen_cmd_t* gen, const uint32_t ids[2]);
  void (*common)(struct gen_cmd_t* gen);
  void (*start)(struct gen_cmd_t* gen);
} gen_cmd_t;

#ifdef __cplusplus
extern "C" {
#endif

gen_cmd_t* bd_gen_cmd(void);
gen_cmd_t* gdma_gen_cmd(void);
gen_cmd_t* sort_gen_cmd(void);
gen_cmd_t* gde_gen_cmd(void);
gen_cmd_t* nms_gen_cmd(void);

uint64_t get_bd_lane(void);
void set_bd_lane(uint64_t lane);
uint32_t get_gdma_lane(int index);
void set_gdma_lane(uint32_t value, int index);
unsigned char get_gdma_des_intr_enable(void);
void set_gdma_des_intr_enable(int enable);

// Generic packer: a fresh command with ids, fixed bits and every pack
// written in order; the caller frees the returned buffer.
uint32_t* gen(gen_cmd_t* generator, const reg_pack_t* packs, int count, cmd_id_node* node);

#ifdef __cplusplus
}
#endif

#endif  // GEN_CMD_UTILS_H_
