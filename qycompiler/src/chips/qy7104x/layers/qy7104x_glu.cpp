// QY7104XGlu: gated linear unit on the QY7104X only; global only (the
// generic class keeps it out of layer groups).
#include <map>
#include <string>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "fp32_kernel_limits.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_param_records.h"
#include "layers/active/qycompiler_glulayer.h"
#include "qycompiler_log.h"

namespace qycompiler {

class QY7104XGlu : public qycompiler_glulayer {
 public:
  // The halved axis of the input's own shape.
  int split_axis() const {
    const int dims = net_graph->get_tensor_by_id(in_tensors.at(0))->param.dims;
    const int axis = param->layer_param_u.glu_param.split_dim;
    return axis < 0 ? axis + dims : axis;
  }
  // Both shapes folded to four dimensions: trailing axes merge into the
  // fourth, or, where the halved axis is past the fourth, leading axes merge
  // into the first so that it keeps its place (halving an outer axis of a
  // merged one is halving the merged one).
  static int fold_to_four(const GraphEdge* t, int axis, int shape[4]) {
    const int dims = t->param.dims;
    if (axis < 4 || dims <= 4) {
      t->get_shape(shape, 4, false);
      return axis;
    }
    const int lead = dims - 4;
    shape[0] = 1;
    for (int i = 0; i <= lead; ++i) shape[0] *= t->param.shape[i];
    for (int i = 1; i < 4; ++i) shape[i] = t->param.shape[lead + i];
    return axis - lead;
  }
  // Asked when the memory is planned, before any code: the layer always
  // runs alone. The halves of an odd axis have no equal extent.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    set_layer_id(layer_id);
    const GraphEdge* in = net_graph->get_tensor_by_id(in_tensors.at(0));
    const int axis = split_axis();
    if (axis >= 0 && axis < in->param.dims && in->param.shape[axis] % 2 != 0)
      QY_FATAL_NO_TRACE("%s: a GLU halves an axis of even extent, not %d",
                        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(),
                        in->param.shape[axis]);
    qycompiler_glulayer::get_global_buffer_size(layer_id, info);
  }
  void param_assign(glu_param_t& p) const {
    const int in = in_tensors.at(0), out = out_tensors.at(0);
    const int bottom_dim = 4;
    int bottom_shape[4] = {1, 1, 1, 1};
    int top_shape[4] = {1, 1, 1, 1};
    const int axis = split_axis();
    const int real_split_dim = fold_to_four(net_graph->get_tensor_by_id(in), axis, bottom_shape);
    fold_to_four(net_graph->get_tensor_by_id(out), axis, top_shape);
    QY_ASSERT((real_split_dim >= 0 && real_split_dim < bottom_dim), "illegal glu split dim!\n");
    QY_ASSERT((bottom_shape[real_split_dim] > 0 && bottom_shape[real_split_dim] % 2 == 0),
              "glu tensor illegal!\n");
    QY_ASSERT((bottom_shape[real_split_dim] / 2) == (top_shape[real_split_dim]),
              "bottom_shape[real_split_dim] / 2=%d vs top_shape[real_split_dim]=%d",
              bottom_shape[real_split_dim] / 2, top_shape[real_split_dim]);
    p.input_addr = net_graph->get_tensor_global_mem(in)->address;
    p.output_addr = net_graph->get_tensor_global_mem(out)->address;
    for (int i = 0; i < 4; ++i) p.input_shape[i] = bottom_shape[i];
    p.split_dim = real_split_dim;
    p.dtype = net_graph->get_tensor_data_type(in);
  }
  // The kernel computes in FP32: a 16-bit layer list leaves the layer FP32.
  bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                    const std::map<std::string, DATA_TYPE_T>&) override {
    return fp32_kernel_limits::takes_dtype(dtype == DTYPE_FP32) && __assign_all_dtype(node, dtype);
  }
  void global_layer_proc() override {
    qy7104x_call_entry<glu_param_t>(*this, backend_entry::glu, false,
                                    [&](glu_param_t& p) { param_assign(p); });
  }
};

REGISTER_QY7104X_ONLY_LAYER(Glu, QYNET_GLU);

}  // namespace qycompiler
