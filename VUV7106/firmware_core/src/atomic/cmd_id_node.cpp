#include "cmd_id_node.h"

#include <cstdlib>
#include <cstring>

#include "backend_assert.h"
#include "tpu_device.h"

extern "C" cmd_id_node* create_cmd_id_node(void) {
  void* p = std::calloc(1, sizeof(cmd_id_node));
  QY_CHECK_ALWAYS(p != nullptr, "out of memory for a cmd_id_node");
  return static_cast<cmd_id_node*>(p);
}

extern "C" void destroy_cmd_id_node(cmd_id_node* node) { std::free(node); }

extern "C" void init_cmd_id_node(cmd_id_node* node) {
  node->bd_cmd_id = 0;
  node->gdma_cmd_id = 0;
  node->cmd_id_cycle = 0;
  node->cur_cmd_cycle = 0;
}

extern "C" void reset_cmd_id(cmd_id_node* node) {
  std::memset(node, 0, sizeof(*node));
  wq_stas_reset();
  // A node restarted from zero begins a stream the chip runs after the last.
  engine_order_barrier();
}

// A prefix that does not fit is cut so the field always stays a C string.
extern "C" void set_cmd_id_prefix(cmd_id_node* node, const char* prefix) {
  std::memset(node->id_prefix, 0, sizeof(node->id_prefix));
  if (prefix == nullptr) return;
  std::strncpy(node->id_prefix, prefix, sizeof(node->id_prefix) - 1);
}

extern "C" void set_cmd_id_cycle(cmd_id_node* node, uint64_t cycle) { node->cmd_id_cycle = cycle; }
extern "C" uint64_t get_cmd_id_cycle(cmd_id_node* node) { return node->cmd_id_cycle; }
extern "C" int get_chip_id(void) { return 0x7106; }
