/*
 * Compiles a subnet to qycompiler IR for dynamic execution instead of fixed commands.
 * compile_optimize forms the layer groups and must come first; codegen_and_compare then fills
 * net_ir through compile_ir and writes it to the context's IR buffer.
 */
#include "subnets/qycompiler_subnet_tpu_ir.h"

#include <iostream>
#include <string>

#include "graph/qycompiler_net_graph.h"
#include "ir_gen/qycompiler_net_ir.h"
#include "optimizer/layer_group/qycompiler_lg_pass.h"
#include "qycompiler_context.h"
#include "qycompiler_net_config.h"

namespace qycompiler {

qycompiler_subnet_tpu_ir::qycompiler_subnet_tpu_ir(qycompiler_net* net,
                                                   const std::vector<GraphNode*>& layers,
                                                   const std::vector<GraphEdge*>& inputs,
                                                   const std::vector<GraphEdge*>& outputs)
    : qycompiler_subnet(net, SUBNET_IR, layers, inputs, outputs), net_ir(new qycompiler_net_ir()) {}

// net_ir is created in the constructor and owned by this object alone.
qycompiler_subnet_tpu_ir::~qycompiler_subnet_tpu_ir() { delete net_ir; }

// Empties net_ir but keeps the object, so the subnet can be compiled again.
void qycompiler_subnet_tpu_ir::clear() {
  qycompiler_subnet::clear();
  net_ir->clear_all();
}

int qycompiler_subnet_tpu_ir::compile_optimize(Context* ctx) {
  // The backward slicing, group overlap and width split have no dynamic form.
  turn_off_opt_for_dynamic();
  // Runs between switching the options off and restoring them, so that subnets optimized later get
  // them back.
  qycompiler_subnet::compile_optimize(ctx);
  restore_opt_turn_off_for_dynamic();
  // Refused now, before any subnet's code is generated, not midway.
  if (pass_ir->net_graph != nullptr)
    refuse_layers_without_dynamic_form(pass_ir->net_graph, pass_ir->layer_groups);
  return 0;
}

int32_t qycompiler_subnet_tpu_ir::compile_ir(Context*) {
  if (pass_ir->net_graph != nullptr) pass_ir->net_graph->set_dynamic(true);
  const std::string rule(60, '=');
  std::cout << "\n"
            << rule << "\n*** Generate qycompiler IR for subnet " << subnet_id << "\n"
            << rule << std::endl;
  // Reads the subnet through this, so the graph must already be marked dynamic.
  net_ir->generate_compiler_ir(this);
  return 0;
}

int qycompiler_subnet_tpu_ir::codegen_and_compare(const std::map<std::string, const void*>& inputs,
                                                  const std::map<std::string, const void*>& refs,
                                                  Context* ctx) {
  const int r = compile_ir(ctx);
  if (r == 1) return 1;
  // Needs net_ir filled by compile_ir just before.
  net_ir->write_binary_ir_to_buffer_and_cmp(ctx->get_binary_ir(), pass_ir->net_graph, inputs, refs,
                                            ctx);
  return r;
}

}  // namespace qycompiler
