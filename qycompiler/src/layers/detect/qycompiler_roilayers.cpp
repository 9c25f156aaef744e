/*
 * Infers the output shapes of three region pooling layers. Each first runs check_roi_layer, which
 * validates the inputs and returns the feature channels and the region count, then chooses its
 * output channels and data type and hands them to set_roi_output. The output has one batch entry
 * for each region.
 */
#include "layers/detect/qycompiler_roilayers.h"

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

// The checks the three share; returns the feature channels C and the
// region count R.
void check_roi_layer(NetGraph* net, int id, int pooled_h, int pooled_w, int* c, int* r) {
  const GraphNode* layer = net->get_layer_by_id(id);
  // The conditions are reported as written.
  // clang-format off
  QY_ASSERT((layer->ins.size()) == (2), "layer->ins.size()=%d vs 2=%d",
            static_cast<int>(layer->ins.size()), 2);
  QY_ASSERT((layer->outs.size()) == (1), "layer->outs.size()=%d vs 1=%d",
            static_cast<int>(layer->outs.size()), 1);
  // Input 1 holds the regions, and its batch size becomes the region count.
  const GraphEdge* roi_tensor = layer->ins[1];
  QY_ASSERT((roi_tensor->get_data_type()) == (DTYPE_FP32), "roi_tensor->get_data_type()=%d vs DTYPE_FP32=%d",
            roi_tensor->get_data_type(), DTYPE_FP32);
  const int pooled_size = pooled_h * pooled_w;
  // Must hold before position_sensitive_channels is called, which divides by this product.
  QY_ASSERT(pooled_size > 0);
  // clang-format on
  *c = net->get_tensor_channels(layer->ins[0]->id);
  *r = net->get_tensor_nums(roi_tensor->id);
}

// Each pooled cell has its own group of input channels, so the channels shrink by the cell count:
// 441 channels with 7 x 7 cells leave 441 / 49 = 9.
int position_sensitive_channels(int input_c, int pooled_size) {
  QY_ASSERT(input_c % pooled_size == 0,
            "input channels must be a multiple of pooling height * pooling width");
  return input_c / pooled_size;
}

void set_roi_output(NetGraph* net, int id, DATA_TYPE_T dtype, int r, int c, int ph, int pw) {
  GraphEdge* out = net->get_layer_output_edges(id).at(0);
  const int shape[4] = {r, c, ph, pw};
  out->set_type(QYNET_NEURON);
  out->set_data_type(dtype);
  out->set_shape(shape, 4);
}

}  // namespace

bool qycompiler_roipoolinglayer::tensor_inference(int id) {
  const roipooling_layer_param& p = net_graph->get_layer_param(id).layer_param_u.roipooling_param;
  int c = 0, r = 0;
  check_roi_layer(net_graph, id, p.pooled_h, p.pooled_w, &c, &r);
  // Pooling keeps both the channels and the data type of the feature input.
  set_roi_output(net_graph, id, net_graph->get_layer_input_edges(id)[0]->get_data_type(), r, c,
                 p.pooled_h, p.pooled_w);
  return true;
}

bool qycompiler_psroipoolinglayer::tensor_inference(int id) {
  const psroipooling_layer_param& p =
      net_graph->get_layer_param(id).layer_param_u.psroipooling_param;
  int c = 0, r = 0;
  check_roi_layer(net_graph, id, p.pooled_h, p.pooled_w, &c, &r);
  const int oc = position_sensitive_channels(c, p.pooled_h * p.pooled_w);
  // The data type comes from the layer's parameters here, not from the feature input as in the
  // other two layers.
  set_roi_output(net_graph, id, static_cast<DATA_TYPE_T>(p.out_dtype), r, oc, p.pooled_h,
                 p.pooled_w);
  return true;
}

bool qycompiler_roialignlayer::tensor_inference(int id) {
  const roialign_layer_param& p = net_graph->get_layer_param(id).layer_param_u.roialign_param;
  int c = 0, r = 0;
  check_roi_layer(net_graph, id, p.pooled_height, p.pooled_width, &c, &r);
  // Channels are divided among the cells only in position-sensitive mode; otherwise they pass
  // through, and no divisibility is required.
  const int oc =
      p.position_sensitive ? position_sensitive_channels(c, p.pooled_height * p.pooled_width) : c;
  set_roi_output(net_graph, id, net_graph->get_layer_input_edges(id)[0]->get_data_type(), r, oc,
                 p.pooled_height, p.pooled_width);
  return true;
}

}  // namespace qycompiler
