/*
 * Moves the caller's command-id node into the kernel interface before a kernel runs and back out
 * afterwards, through a table of function pointers, and turns an exception that escaped a kernel
 * into the entry's failure text.
 */
#include "backend_api_frame.h"

#include <cstdio>
#include <string>

#include "tpu_kernel.h"

// Filled by position: the last two members share one type, so swapping them would compile.
const id_node_ops kernel_id_node_ops = {
    tpu_set_id_node,          tpu_get_id_node,           tpu_set_parallel_id_node,
    tpu_get_parallel_id_node, tpu_disable_check_id_node, tpu_enable_check_id_node,
};

void take_over_id_node(cmd_id_node* node, const id_node_ops& ops) {
  if (node == nullptr) return;
  if (node->in_parallel_state) {
    ops.set_parallel(node, nullptr);
  } else {
    ops.set(node);
  }
  ops.disable_check();
}

void hand_back_id_node(cmd_id_node* node, const id_node_ops& ops) {
  if (node == nullptr) return;
  // Reads the flag afresh, so it must still hold its take-over value for the matching call to be
  // chosen.
  if (node->in_parallel_state) {
    ops.get_parallel(node, nullptr);
  } else {
    ops.get(node);
  }
  ops.enable_check();
}

void backend_api_kernel_threw(const backend_api_site& site, const char* what) {
  // A null text becomes an empty one, since building a std::string from a null pointer is
  // undefined.
  const std::string cond = std::string("kernel threw: ") + (what != nullptr ? what : "");
  backend_api_assert_fail(site.file, site.line, site.entry, cond.c_str());
}
