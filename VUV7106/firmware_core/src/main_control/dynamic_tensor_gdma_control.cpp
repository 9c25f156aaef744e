// Command-id bookkeeping at the borders of a parallel section. Inside a
// section BDC and GDMA commands are numbered under nodes of their own.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "backend_7104x_api.h"

namespace {

void profile_note(const char* text) {
  if (get_enable_profile() && get_profile_file() != nullptr) std::fputs(text, get_profile_file());
}

void copy_ids(cmd_id_node* dst, const cmd_id_node* src) {
  dst->bd_cmd_id = src->bd_cmd_id;
  dst->gdma_cmd_id = src->gdma_cmd_id;
  dst->cmd_id_cycle = src->cmd_id_cycle;
  std::memcpy(dst->id_prefix, src->id_prefix, sizeof(dst->id_prefix));
}

}  // namespace

// The parallel flags of the two section nodes stay as they were.
extern "C" void cmd_id_divide(cmd_id_node* node, cmd_id_node* bdc_node, cmd_id_node* gdma_node) {
  profile_note("[qyprofile] start parallel.\n");
  copy_ids(bdc_node, node);
  copy_ids(gdma_node, node);
  node->in_parallel_state = 1;
}

extern "C" void cmd_id_merge(cmd_id_node* node, const cmd_id_node* bdc_node,
                             const cmd_id_node* gdma_node) {
  node->bd_cmd_id = std::max(bdc_node->bd_cmd_id, gdma_node->bd_cmd_id);
  node->gdma_cmd_id = std::max(bdc_node->gdma_cmd_id, gdma_node->gdma_cmd_id);
  // Cycle counts compare signed.
  node->cmd_id_cycle = static_cast<uint64_t>(std::max(
      static_cast<int64_t>(bdc_node->cmd_id_cycle), static_cast<int64_t>(gdma_node->cmd_id_cycle)));
  node->in_parallel_state = 0;
  cmdid_overflow_reset(node);
  profile_note("[qyprofile] end parallel.\n");
}
