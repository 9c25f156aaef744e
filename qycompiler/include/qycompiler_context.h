// The compilation context: the state of one compilation run over one or more
// nets, owned by the compiler object.
#ifndef QYCOMPILER_CONTEXT_H_
#define QYCOMPILER_CONTEXT_H_

#include "cmd_id_node.h"

namespace qycompiler {

class Context {
 public:
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The one command-id node of the compilation, shared by all nets; the
  // global layers' backend entries emit into it.
  cmd_id_node* get_cmd_id_node() const { return m_cmd_id_node; }

  cmd_id_node* m_cmd_id_node = nullptr;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_CONTEXT_H_
