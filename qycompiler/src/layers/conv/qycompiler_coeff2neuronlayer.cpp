/*
 * Presents a coefficient tensor as a neuron tensor without moving data. tensor_inference copies
 * the coefficient's description to the output, need_alloc_global_memory makes the output reuse the
 * coefficient's global memory, and global_layer_proc then only checks that both addresses agree.
 * An output that the net must deliver is the exception and asks for memory of its own.
 */
#include "layers/conv/qycompiler_coeff2neuronlayer.h"

#include <utility>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_coeff2neuronlayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(!ins.empty() && !outs.empty(),
            "layer_id:%d, a coefficient-to-neuron needs an input and an output", id);
  GraphEdge* in = ins[0];
  QY_ASSERT(in->is_coeff(), "layer_id:%d input edge is not coeff", id);
  GraphEdge* out = outs[0];
  // Equal non-null pointers mean the output already holds the coefficient's host data. The handle
  // is moved aside first because assigning the whole param would overwrite it.
  const void* held = out->param.host_mem.raw_data();
  if (held != nullptr && held == in->param.host_mem.raw_data()) {
    // The neuron shares the coefficient's values: it keeps sharing them.
    HostMem values = std::move(out->param.host_mem);
    out->param = tensor_param_without_host_data(in->param);
    out->param.host_mem = std::move(values);
  } else {
    out->param = in->param;
  }
  // This follows the copy, which brings the coefficient's own flag and type along.
  out->param.const_flag = 0;
  out->set_type(QYNET_NEURON);
  return true;
}

// True for an output that nothing consumes and that the graph keeps as a result; a dynamic net
// always answers false.
bool qycompiler_coeff2neuronlayer::writes_net_output(int layer_id) const {
  if (net_graph->dynamic()) return false;
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(layer_id);
  return !outs.empty() && outs[0]->get_dst_layers().empty() &&
         net_graph->get_basic_graph()->is_kept_output(outs[0]->get_name());
}

// Returning true requests a separate allocation. Returning false has a side effect: the output's
// global_mem is overwritten with the input's, so the input must have its memory assigned before
// this is called.
bool qycompiler_coeff2neuronlayer::need_alloc_global_memory(int tensor_id) {
  const GraphEdge* t = net_graph->get_tensor_by_id(tensor_id);
  const GraphNode* producer = t != nullptr ? t->get_src_layer() : nullptr;
  if (producer == nullptr || !producer->is(QYNET_COEFF2NEURON) || producer->ins.empty() ||
      producer->outs.empty() || writes_net_output(producer->get_id())) {
    return true;
  }
  // The neuron view occupies exactly the coefficient's memory.
  producer->outs[0]->param.global_mem = producer->ins[0]->param.global_mem;
  return false;
}

void qycompiler_coeff2neuronlayer::global_layer_proc() {
  const unsigned long long src_addr =
      net_graph->get_tensor_by_id(in_tensors.at(0))->get_globalmem_addr(nullptr);
  const unsigned long long dst_addr =
      net_graph->get_tensor_by_id(out_tensors.at(0))->get_globalmem_addr(nullptr);
  QY_ASSERT(src_addr == dst_addr, "src_addr: %llu, dst_addr: %llu", src_addr, dst_addr);
}

// The mode depends on whether the first consumer is a lookup table, reached directly or through a
// single reshape. Further consumers are not examined.
void qycompiler_coeff2neuronlayer::get_fix8b_store_mode_info(int id,
                                                             fix8b_store_mode_layer_info_t* info) {
  auto first_consumer = [](const GraphEdge* t) -> const GraphNode* {
    return t->get_dst_layers().empty() ? nullptr : t->get_dst_layers()[0];
  };
  const GraphNode* consumer = first_consumer(net_graph->get_layer_output_edges(id).at(0));
  bool lut = false;
  if (consumer != nullptr) {
    if (consumer->is(QYNET_LUT)) {
      lut = true;
    } else if (consumer->is(QYNET_RESHAPE) && !consumer->outs.empty()) {
      const GraphNode* next = first_consumer(consumer->outs[0]);
      lut = next != nullptr && next->is(QYNET_LUT);
    }
  }
  if (lut) {
    *info = {2, 2, 1};
  } else {
    *info = {0, 0, 0};
  }
}

}  // namespace qycompiler
