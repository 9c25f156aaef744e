#include "tpu_kernel.h"

#include <cstring>

namespace {
// Process-wide, like the engines they number commands for.
cmd_id_node id_node;
cmd_id_node bdc_id_node;
cmd_id_node gdma_id_node;
bool check_id_node = true;
}  // namespace

extern "C" {

void tpu_set_id_node(const cmd_id_node* node) { std::memcpy(&id_node, node, sizeof(id_node)); }

void tpu_get_id_node(cmd_id_node* node) { std::memcpy(node, &id_node, sizeof(id_node)); }

void tpu_set_parallel_id_node(const cmd_id_node* bd_ptr, const cmd_id_node* gdma_ptr) {
  if (bd_ptr != nullptr) std::memcpy(&bdc_id_node, bd_ptr, sizeof(bdc_id_node));
  if (gdma_ptr != nullptr) std::memcpy(&gdma_id_node, gdma_ptr, sizeof(gdma_id_node));
}

void tpu_get_parallel_id_node(cmd_id_node* bd_ptr, cmd_id_node* gdma_ptr) {
  if (bd_ptr != nullptr) std::memcpy(bd_ptr, &bdc_id_node, sizeof(bdc_id_node));
  if (gdma_ptr != nullptr) std::memcpy(gdma_ptr, &gdma_id_node, sizeof(gdma_id_node));
}

void tpu_enable_check_id_node(void) { check_id_node = true; }

void tpu_disable_check_id_node(void) { check_id_node = false; }

}  // extern "C"
