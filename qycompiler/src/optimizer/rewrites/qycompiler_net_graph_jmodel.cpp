// The unified-model export of the net graph: the graph is simplified by the
// export rules alone, its output layers become identity layers and libjfw
// writes (and, given output references, checks) the model.
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "graph/qycompiler_graph_io.h"
#include "graph/qycompiler_net_graph.h"
#include "graph/graph_filter.h"
#include "optimizer/rewrites/inner_filters.h"
#include "qycompiler_log.h"

namespace qycompiler {

std::set<GraphIO::LayerFilterInfo> GraphIO::filter_jmodel() {
  struct Row {
    int priority;
    int layer_type;
    std::initializer_list<const char*> names;
  };
  static const Row kRows[] = {
      {200, LAYER_LAST, {"qy_try_to_make_shape_const"}},
      {200, LAYER_FIRST, {"qy_filter_same_layer"}},
      {200, QYNET_CONV, {"qy_filter_conv_pad"}},
      {200,
       QYNET_CONCAT,
       {"qy_filter_useless_concat", "qy_filter_concat_invalid_input", "qy_filter_concat_active",
        "qy_filter_concat_splittf", "qy_filter_constfill_concat", "qy_filter_concat_to_depth2space",
        "qy_filter_roi_align", "qy_filter_split_conv_concat", "qy_filter_concat_reduce_full"}},
      {200, QYNET_ELTWISE, {"qy_filter_eltwise_to_binary"}},
      {200, QYNET_RESHAPE, {"qy_filter_reshape"}},
      {200, QYNET_PRIORBOX, {"qy_filter_priorbox"}},
      {200, QYNET_SOFTMAX, {"qy_filter_dtype_convert_softmax"}},
      {200, QYNET_ACTIVE, {"qy_filter_active_mish"}},
      {200, QYNET_ARG, {"qy_filter_transpose_arg"}},
      {200,
       QYNET_STRIDESLICE,
       {"qy_filter_strideslice_const", "qy_filter_strideslice_reverse",
        "qy_filter_useless_strideslice", "qy_filter_strideslice_merge",
        "qy_filter_transpose_strideslice_transpose"}},
      {200, QYNET_INTERP, {"qy_filter_interp_to_upsample"}},
      {200, QYNET_SPLIT_TF, {"qy_filter_splittf", "qy_filter_splittf_param", "qy_filter_useless_split"}},
      {200, QYNET_SELECT, {"qy_filter_select"}},
      {200, QYNET_TILE, {"qy_filter_dynamic_tile", "qy_filter_tile_binary"}},
      {200,
       QYNET_ELTWISE_BINARY,
       {"qy_filter_const_compute", "qy_filter_eltwise_binary_div_coeff",
        "qy_filter_eltwise_binary_biasadd", "qy_filter_eltwise_add"}},
      {200,
       QYNET_CONST_BINARY,
       {"qy_filter_const_compute", "qy_filter_const_binary", "qy_filter_constbinary_mul_zero"}},
      {200,
       QYNET_BROADCAST_BINARY,
       {"qy_filter_const_compute", "qy_filter_broadcast_binary_div_coeff"}},
      {200, QYNET_BIASADD, {"qy_filter_biasadd"}},
      {200, QYNET_SHAPE_REF, {"qy_filter_const_shape_ref", "qy_filter_transpose_shape_ref"}},
      {200, QYNET_SHAPE_CONST, {"qy_filter_coeff"}},
      {200, QYNET_SHAPE_PACK, {"qy_filter_useless_concat", "qy_filter_concat_invalid_input"}},
      {200, QYNET_SHAPE_ASSIGN, {"qy_filter_shape_assign_active", "qy_filter_const_shape_assign"}},
      {200,
       QYNET_EXPAND_DIM,
       {"qy_filter_coeff_squeeze_or_expand", "qy_filter_identity_squeeze_or_expand"}},
      {200,
       QYNET_SQUEEZE_DIM,
       {"qy_filter_coeff_squeeze_or_expand", "qy_filter_identity_squeeze_or_expand",
        "qy_filter_shaperef_squeeze"}},
      {200, QYNET_REDUCE_FULL, {"qy_filter_multi_reduce", "qy_filter_reduce_tranpose"}},
      {200, QYNET_COEFF_LAYER, {"qy_filter_coeff"}},
      {200, QYNET_SPACE2BATCH, {"qy_filter_space2batch"}},
      {200, QYNET_CONSTANT_FILL, {"qy_filter_constant_fill"}},
      {200, QYNET_SHAPE_EXPAND_NDIMS, {"qy_filter_shape_expand"}},
      {200, QYNET_SHAPE_RESHAPE, {"qy_filter_shape_reshape"}},
      {200,
       QYNET_SWITCH,
       {"qy_filter_useless_switch", "qy_filter_const_data_switch", "qy_filter_independent_switch"}},
      {200,
       QYNET_MERGE,
       {"qy_filter_merge_to_select", "qy_filter_merge_constant_loop", "qy_filter_merge_to_switch"}},
      {200, QYNET_DEVICE2HOST, {"qy_filter_device2host"}},
      {200, QYNET_WHERE, {"qy_filter_where"}},
      {200, QYNET_MASKED_SELECT, {"qy_filter_masked_select"}},
      {200, QYNET_COEFF2NEURON, {"qy_filter_coeff"}},
      {200, QYNET_DEPTH2SPACE, {"qy_filter_depth2space"}},
      {200, QYNET_BROADCAST_LIKE, {"qy_filter_broadcast_like"}},
      {200, QYNET_INT32_REQUANT, {"qy_filter_requant"}},
      {300, QYNET_SQUEEZE_DIM, {"qy_filter_squeeze_move_down"}},
      {300, QYNET_TRANSPOSE, {"qy_filter_transpose_move_down"}},
      {400,
       QYNET_CPU,
       {"qy_filter_where", "qy_filter_resize_interpolation", "qy_filter_cpu_gather",
        "qy_filter_distribute_fpn_proposals", "qy_filter_grid_sampler"}},
  };
  std::set<LayerFilterInfo> keys;
  for (const Row& row : kRows) {
    for (const char* name : row.names) keys.insert({row.priority, row.layer_type, name});
  }
  return keys;
}

void NetGraph::save_jmodel(const std::string& name,
                           const std::map<std::string, const void*>& input_ref,
                           const std::map<std::string, const void*>& output_ref) {
  if (tensor_inference_pending) tensor_inference();
  show();
  export_entire_graph("jmodel_before.dot", false, {});

  filter_manager->clear();
  std::set<GraphIO::LayerFilterInfo> wanted = GraphIO::filter_jmodel();
  for (LayerFilterInfo& rule : get_inner_filters()) {
    auto key = wanted.find({rule.priority, rule.layer_type, rule.name});
    if (key == wanted.end()) continue;
    filter_manager->register_filter(rule);
    wanted.erase(key);
  }
  if (!wanted.empty()) {
    for (const GraphIO::LayerFilterInfo& key : wanted) {
      QYLOG(3) << "Filter: '" << key.name << "', priority: '" << key.priority
               << "', layer_type: '" << key.layer_type << "', does not found!";
    }
    QYLOG(0) << "Some filters are missing!";
  }
  filter();

  for (GraphNode* layer : graph->all_layers()) {
    if (!layer->is(QYNET_OUTPUT)) continue;
    layer->param.layer_type = QYNET_IDENTITY;
    layer->swap_io_name();
  }
  show();
  export_entire_graph("jmodel_after.dot", false, {});

  GraphIO io(*graph);
  if (graph->whitelist_enabled()) {
    io.set_output_tensors(graph->get_output_blacklist(), graph->get_output_whitelist());
  }
  io.save(name);
  if (!output_ref.empty()) io.compare(input_ref, ref_data_fix(output_ref, false));
}

}  // namespace qycompiler
