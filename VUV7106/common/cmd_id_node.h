// The command-id node: the record through which libqycompiler and the
// backend's kernels number BDC and GDMA commands. One definition for both
// libraries; the backend exports the node operations under plain C names.
#ifndef CMD_ID_NODE_H_
#define CMD_ID_NODE_H_

#include <stddef.h>
#include <stdint.h>

#include "atomic_profile.h"
#include "backend_export.h"

typedef enum {
  ENGINE_BD = 0,    // tensor engine (BDC)
  ENGINE_GDMA = 1,  // DMA engine
  ENGINE_GDE = 2,   // gather engine
  ENGINE_SORT = 3,
  ENGINE_NMS = 4,
  ENGINE_END = 5,
} ENGINE_ID;

typedef struct {
  uint32_t bd_cmd_id;    // id of the last BDC command issued through the node
  uint32_t gdma_cmd_id;  // id of the last GDMA command issued through the node
  uint8_t in_parallel_state;
  uint64_t cmd_id_cycle;   // sum of the estimated cycles of all commands so far
  uint64_t cur_cmd_cycle;  // estimated cycles of the command being encoded
  char op_name[16];
  char id_prefix[64];
  uint32_t gdma_n, gdma_c, gdma_h, gdma_w;
  uint32_t gdma_direction;
  uint32_t gdma_src_dtype;
  uint32_t gdma_dst_dtype;
  uint8_t gdma_info_valid;
  atomic_profile_t profile;
} cmd_id_node;

#ifdef __cplusplus
static_assert(sizeof(cmd_id_node) == 208, "cmd_id_node is shared with libqycompiler: 208 bytes");
static_assert(offsetof(cmd_id_node, gdma_cmd_id) == 4, "layout shared with libqycompiler");
static_assert(offsetof(cmd_id_node, in_parallel_state) == 8, "layout shared with libqycompiler");
static_assert(offsetof(cmd_id_node, cmd_id_cycle) == 16, "layout shared with libqycompiler");
static_assert(offsetof(cmd_id_node, cur_cmd_cycle) == 24, "layout shared with libqycompiler");
static_assert(offsetof(cmd_id_node, op_name) == 32, "layout shared with libqycompiler");
static_assert(offsetof(cmd_id_node, id_prefix) == 48, "layout shared with libqycompiler");
static_assert(offsetof(cmd_id_node, gdma_n) == 112, "layout shared with libqycompiler");
static_assert(offsetof(cmd_id_node, gdma_direction) == 128, "layout shared with libqycompiler");
static_assert(offsetof(cmd_id_node, gdma_info_valid) == 140, "layout shared with libqycompiler");
static_assert(offsetof(cmd_id_node, profile) == 144, "layout shared with libqycompiler");
#endif

#ifdef __cplusplus
extern "C" {
#endif
BACKEND_EXPORT_BEGIN

cmd_id_node* create_cmd_id_node(void);
void destroy_cmd_id_node(cmd_id_node* node);
void init_cmd_id_node(cmd_id_node* node);
void reset_cmd_id(cmd_id_node* node);
void set_cmd_id_prefix(cmd_id_node* node, const char* prefix);
void set_cmd_id_cycle(cmd_id_node* node, uint64_t cycle);
uint64_t get_cmd_id_cycle(cmd_id_node* node);
int get_chip_id(void);

BACKEND_EXPORT_END
#ifdef __cplusplus
}
#endif

#endif  // CMD_ID_NODE_H_
