/*
 * Chooses, element by element, between two branches under a condition, where each branch is a
 * tensor or a constant. Inference first decides between host and device: shape values are passed
 * on to the shape select, everything else gets device inputs and a described output, and 32-bit
 * data known on the host is folded. The local step reads the same input order as inference: the
 * condition, then the branches that are not constants.
 */
#include "layers/eltwise/qycompiler_selectlayer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

namespace {

// The 32-bit words of an operand that is read element by element, or null
// without host data. Another element count than the condition's would be
// read past its end (or cut short): refused.
const int32_t* host_words(const GraphEdge* t, int64_t n, int id, const char* what) {
  if (!t->has_host_data()) return nullptr;
  const uint64_t bytes = t->param.host_mem.mem_size();
  QY_ASSERT(bytes == static_cast<uint64_t>(n) * 4,
            "layer_id:%d, the select %s holds %llu bytes of host data, the condition has %lld "
            "32-bit elements",
            id, what, static_cast<unsigned long long>(bytes), static_cast<long long>(n));
  return t->param.host_mem.int_data();
}

}  // namespace

bool select_layer_inference(NetGraph* net, int id) {
  const select_layer_param& p = net->get_layer_param(id).layer_param_u.select_param;
  std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
  GraphEdge* out = net->get_layer_output_edges(id).at(0);
  // A condition of the sizes alone selecting a device tensor stays on the
  // device: the host's select would turn the data into a shape value.
  const bool branches_on_host =
      std::all_of(ins.begin() + 1, ins.end(), [](const GraphEdge* t) {
        return t->is(QYNET_NEURON_SHAPE);
      });
  // With two constant branches there is no further input, and all_of over an empty range is true,
  // so a shape condition alone selects the host path. The second test takes a condition from the
  // device when both branches are shape values.
  if ((ins[0]->is(QYNET_NEURON_SHAPE) && branches_on_host) ||
      (ins.size() == 3 && ins[1]->is(QYNET_NEURON_SHAPE) && ins[2]->is(QYNET_NEURON_SHAPE))) {
    net->insert_device2host_layer_for_input(ins[0], id);
    // The layer changes its type before inference is started again, so the new type's rules
    // describe the output and their result is returned.
    net->get_layer_param(id).layer_type = QYNET_SHAPE_SELECT;
    return net->layer_inference(id);
  }
  // A constant branch takes no input: a constant true branch with a tensor false branch needs 2
  // inputs.
  const size_t needed = 1 + (p.s0_is_const ? 0 : 1) + (p.s1_is_const ? 0 : 1);
  QY_ASSERT(ins.size() >= needed, "layer_id:%d, ins.size():%d, %d inputs are needed", id,
            static_cast<int>(ins.size()), static_cast<int>(needed));
  for (GraphEdge*& in : ins) in = net->insert_host2device_layer_for_input(in, id);
  out->set_type(QYNET_NEURON);
  // The condition supplies type and shape by default. A tensor true branch overrides the shape,
  // and the first tensor branch, whichever it is, overrides the type.
  out->set_data_type(ins[0]->get_data_type());
  out->set_shape(ins[0]->param.shape, ins[0]->param.dims);
  if (!p.s0_is_const) out->set_shape(ins[1]->param.shape, ins[1]->param.dims);
  if (ins.size() > 1) out->set_data_type(ins[1]->get_data_type());
  if (!out->is(DTYPE_FP32) && !out->is(DTYPE_INT32)) return true;
  // Words are copied as they are, so float and integer data fold alike.
  const int64_t n = ins[0]->get_elem_num();
  const int32_t* cond = host_words(ins[0], n, id, "condition");
  // Advances just past branches that are tensors, so with a constant true branch the false branch
  // is read from input 1.
  size_t next = 1;
  const int32_t* tv = p.s0_is_const ? reinterpret_cast<const int32_t*>(&p.s0_value)
                                    : host_words(ins[next++], n, id, "true branch");
  const int32_t* fv = p.s1_is_const ? reinterpret_cast<const int32_t*>(&p.s1_value)
                                    : host_words(ins[next++], n, id, "false branch");
  // Missing host data is no error: the output is already described and the values are left to the
  // device.
  if (cond == nullptr || tv == nullptr || fv == nullptr) return true;
  out->param.host_mem.raw_assign(nullptr, n, out->get_data_type());
  // The flags mark a branch as one repeated word, because a constant's pointer leads to a single
  // value and must not be indexed by element.
  select_data<int>(cond, static_cast<int>(n), tv, p.s0_is_const != 0, fv, p.s1_is_const != 0,
                   out->param.host_mem.int_data());
  return true;
}

bool qycompiler_selectlayer::tensor_inference(int id) {
  return select_layer_inference(net_graph, id);
}

void qycompiler_selectlayer::local_layer_proc() {
  const select_layer_param& p = param->layer_param_u.select_param;
  const int cond = in_tensors.at(0);
  const int out = out_tensors.at(0);
  cond_dtype = net_graph->get_tensor_data_type(cond);
  output_dtype = net_graph->get_tensor_data_type(out);
  cond_offset = get_local_offset(time_step, cond, ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  get_tensor_slice_shape(net_graph, cond, shape);
  // Constant branches have no entry in in_tensors, so k moves on after a tensor true branch and
  // otherwise stays at 1 for the false branch.
  size_t k = 1;
  if (!p.s0_is_const) true_offset = get_local_offset(time_step, in_tensors.at(k++), ts_idx);
  if (!p.s1_is_const) false_offset = get_local_offset(time_step, in_tensors.at(k), ts_idx);
  qytpu_forward_local();
}

}  // namespace qycompiler
