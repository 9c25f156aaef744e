// Packing shared by the lane-transfer encoders (two units, one command).
#ifndef ATOMIC_TRANS_BC_EMIT_H_
#define ATOMIC_TRANS_BC_EMIT_H_

#include <stdint.h>

#include "atomic_profile.h"
#include "cmd_id_node.h"

// The destination (N, C, H, W), the source's channels and width, the
// addresses; values go in unmasked.
struct trans_bc_words {
  int prec, N, C, H, W, src_C, src_W;
  uint32_t dst_addr, src_addr;
};

void* atomic_trans_bc_emit(cmd_id_node* node, const atomic_profile_t& profile, const char* op_name,
                           uint32_t eu_type, const trans_bc_words& w);

#endif  // ATOMIC_TRANS_BC_EMIT_H_
