#include "layers/movement/qycompiler_reshape_base_layer.h"

#include <cstdlib>

#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/older_chips/older_chip_hooks.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

bool is_8bit(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }
bool is_16bit(DATA_TYPE_T t) { return t == DTYPE_INT16 || t == DTYPE_UINT16; }

}  // namespace

bool qycompiler_reshape_base_layer::is_share_mem_layer(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(!ins.empty() && !outs.empty(), "[layer_id=%d]: a reshape needs an input and an output",
            id);
  const GraphEdge* in = ins[0];
  const GraphEdge* out = outs[0];
  if (chip().has_store_modes()) {
    // 8- and 16-bit data interleave batch items in some store modes; the
    // output can only alias the input when both are laid out alike.
    const DATA_TYPE_T in_data_type = in->get_data_type();
    const DATA_TYPE_T out_data_type = out->get_data_type();
    QY_ASSERT(in_data_type == out_data_type, "[layer_id=%d]: in_data_type=%d != out_data_type=%d!",
              id, in_data_type, out_data_type);
    const int in_store_mode = in->param.global_store_mode;
    const int out_store_mode = out->param.global_store_mode;
    const std::string in_name = get_tensor_store_mode_short_string(in_store_mode);
    const std::string out_name = get_tensor_store_mode_short_string(out_store_mode);
    if (is_8bit(in_data_type)) {
      QY_ASSERT(in_store_mode == STORE_MODE_1N || in_store_mode == STORE_MODE_4N,
                "[layer_id=%d]: in_store_mode=%s is invalid!", id, in_name.c_str());
      QY_ASSERT(out_store_mode == STORE_MODE_1N || out_store_mode == STORE_MODE_4N,
                "[layer_id=%d]: out_store_mode=%s is invalid!", id, out_name.c_str());
    } else if (is_16bit(in_data_type)) {
      QY_ASSERT(in_store_mode == STORE_MODE_1N || in_store_mode == STORE_MODE_2N,
                "[layer_id=%d]: in_store_mode=%s is invalid!", id, in_name.c_str());
      QY_ASSERT(out_store_mode == STORE_MODE_1N || out_store_mode == STORE_MODE_2N,
                "[layer_id=%d]: out_store_mode=%s is invalid!", id, out_name.c_str());
    }
    if (is_8bit(in_data_type) || is_16bit(in_data_type)) {
      if (in_store_mode != out_store_mode) return false;
      if (in_store_mode != STORE_MODE_1N &&
          net_graph->get_tensor_nums(in->get_id()) != net_graph->get_tensor_nums(out->get_id())) {
        return false;
      }
    }
  }
  // A dynamic net's inputs get their device addresses only when it runs, so
  // an output sharing one would carry address 0 into the IR, and the run
  // copies the data there: the output of a net input gets its own block.
  return !(net_graph->dynamic() && in->is_input());
}

void qycompiler_reshape_base_layer::global_layer_proc() {
  const qytpu_arch arch = chip().get_qytpu_arch();
  if (!chip().reshape_checks_shared_memory()) return;
  // The QY5180's reshape shares its input's memory (any data type): like
  // the QY7104X's, it only checks that and emits nothing.
  // Not a capability: the chips this reshape was written for; any other fails.
  if (arch != QY7104 && arch != QY7104X && arch != QY5180) {
    QYLOG(0) << "unkown QY TPU";
    exit(-1);
  }
  const int in_id = in_tensors.at(0);
  const int out_id = out_tensors.at(0);
  const DATA_TYPE_T dtype = net_graph->get_tensor_data_type(in_id);
  // 8-bit data changes its store mode only through the conversion kernel.
  if (chip().has_store_modes()) {
    const int in_mode = net_graph->get_tensor_global_store_mode(in_id);
    const int out_mode = net_graph->get_tensor_global_store_mode(out_id);
    const bool batch_changes =
        net_graph->get_tensor_nums(in_id) != net_graph->get_tensor_nums(out_id);
    if ((get_type_len(dtype) == 1 && in_mode != out_mode) ||
        (in_mode == STORE_MODE_4N && out_mode == STORE_MODE_4N && batch_changes)) {
      // The chips with store modes register the conversion.
      const OlderChipHooks* hooks = OlderChipHookRegistry::find(chip().qytpu_name());
      if (hooks == nullptr || hooks->store_mode_reshape == nullptr) {
        QY_FATAL_NO_TRACE(
            "%s: %s has no generator for a reshape that changes the store mode",
            layer_label(net_graph, net_graph->get_basic_graph()->must_get_layer_by_id(layer_id))
                .c_str(),
            chip().qytpu_name().c_str());
      }
      hooks->store_mode_reshape(net_graph, ctx, in_tensors, out_tensors, param);
      return;
    }
    if (in_mode != out_mode) {
      QYLOG(0) << "Reshape for the data type (" << get_data_type_string(dtype)
               << ") is not supported yet!";
      exit(-1);
    }
  }
  const uint64_t in_addr = net_graph->get_tensor_global_mem(in_id)->address;
  const uint64_t out_addr = net_graph->get_tensor_global_mem(out_id)->address;
  QYLOG(4) << "Reshape of " << get_data_type_string(dtype) << ": in_addr=" << in_addr
           << ", out_addr=" << out_addr;
  QY_ASSERT(in_addr == out_addr && "Reshape for FP32 tensors should do nothing.");
}

void qycompiler_reshape_base_layer::get_global_buffer_size(int id, intermedia_buf_info_st& info) {
  const GraphEdge* in = net_graph->get_layer_input_edges(id).at(0);
  info.size = static_cast<uint64_t>(get_type_len(in->get_data_type())) *
              static_cast<uint64_t>(in->get_elem_num());
  info.size2 = 0;
  info.use_arm_reserved = false;
}

void qycompiler_reshape_base_layer::get_fix8b_store_mode_info(int id,
                                                              fix8b_store_mode_layer_info_t* info) {
  const GraphEdge* in = net_graph->get_layer_input_edges(id).at(0);
  const GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  if (in->get_elem_num() != out->get_elem_num()) {
    *info = {2, 2, 1};
  } else if (in->get_nums() == out->get_nums()) {
    *info = {1, 1, 1};
  } else {
    *info = {1, 1, 0};
  }
}

bool qycompiler_reshape_base_layer::infer_unit_dims(
    int id, layer_type shape_type, const char* what,
    const std::function<int(const int* shape, int dims, int* out)>& regroup, bool any_constant) {
  GraphNode* layer = net_graph->get_layer_by_id(id);
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(!ins.empty() && !outs.empty(), "layer_id:%d, %s needs an input and an output", id,
            what);
  GraphEdge* in = ins[0];
  if (in->is(QYNET_NEURON_SHAPE)) {
    layer->param.layer_type = shape_type;
    net_graph->layer_inference(id);
    return true;
  }
  GraphEdge* out = outs[0];
  out->param = in->param;
  int shape[8];
  const int dims = regroup(in->param.shape, in->param.dims, shape);
  out->set_shape(shape, dims);
  if (any_constant ? in->is_const() : in->is_coeff()) {
    // The output keeps the copied host data and becomes a constant of its own.
    layer->param.layer_type = QYNET_COEFF_LAYER;
    while (!layer->ins.empty()) layer->remove_input(0);
  }
  return true;
}

}  // namespace qycompiler
