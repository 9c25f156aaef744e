#include "atomic_bdc_emit.h"

#include <cstdlib>
#include <cstring>

#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "firmware_profile.h"
#include "gen_cmd_utils.h"
#include "tpu_device.h"

gen_cmd_t* atomic_bdc_begin(cmd_id_node* node, const atomic_profile_t* profile,
                            const char* op_name) {
  QY_CHECK_ALWAYS(node != nullptr, "%s: a tensor-engine command needs a cmd_id_node", op_name);
  if (profile != nullptr) {
    std::memcpy(&node->profile, profile, sizeof(*profile));
    node->cur_cmd_cycle = profile->cycles;
    std::strncpy(node->op_name, op_name, sizeof(node->op_name) - 1);
    node->op_name[sizeof(node->op_name) - 1] = '\0';
  }

  gen_cmd_t* g = bd_gen_cmd();
  g->cmd = g->cmd_buf();
  uint32_t ids[2] = {0, 0};
  g->cmd_id_proc(ids, node);
  return g;
}

void* atomic_bdc_finish(cmd_id_node* node, gen_cmd_t* g) {
  if (get_store_cmd_enable()) store_cmd(g->cmd, ENGINE_BD);
  engine_order_label(node->id_prefix);
  if (get_atomic_cmodel_enable()) cmodel_call_atomic(get_cur_nodechip_idx(), g->cmd, ENGINE_BD);
  std::free(g->cmd);
  g->cmd = nullptr;
  return profile_time_begin_set_node(node, ENGINE_BD);
}

void* atomic_bdc_emit(cmd_id_node* node, const atomic_profile_t* profile, const char* op_name,
                      uint32_t task, uint32_t eu_type, uint64_t* pairs, int word_num) {
  return atomic_bdc_emit_ex(node, profile, op_name, task, eu_type, pairs, word_num, 0);
}

void* atomic_bdc_emit_ex(cmd_id_node* node, const atomic_profile_t* profile, const char* op_name,
                         uint32_t task, uint32_t eu_type, uint64_t* pairs, int word_num,
                         int flags) {
  gen_cmd_t* g = atomic_bdc_begin(node, profile, op_name);
  // Ids go in unchecked: the command store's grouping keeps them in 20 bits.
  using namespace bdc_hdr;
  if (!(flags & BDC_EMIT_LONG)) bdc_field_or(pairs, kFields[SHORT_FLAG], 1);
  bdc_field_or(pairs, kFields[OWN_ID], node->bd_cmd_id);
  if (!(flags & BDC_EMIT_NO_WAIT)) {
    bdc_field_or(pairs, kFields[WAIT_ID], node->gdma_cmd_id);
    bdc_field_or(pairs, kFields[WAIT_ENABLE], 1);
  }
  bdc_field_or(pairs, kFields[TASK], task);
  bdc_field_or(pairs, kFields[EU_TYPE], eu_type);
  for (int i = 0; i < word_num; ++i)
    g->cmd_write(g->cmd, i, static_cast<uint32_t>(pairs[i / 2] >> (32 * (i % 2))));
  return atomic_bdc_finish(node, g);
}
