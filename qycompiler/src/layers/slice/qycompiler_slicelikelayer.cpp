#include "layers/slice/qycompiler_slicelikelayer.h"

#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

// Entry k of the axis list, negative ones counted from the reference's
// dims; it must name an axis of both inputs.
int slicelike_axis(const slicelike_layer_param& lp, int k, const tensor_param* bottom_param,
                   const tensor_param* ref_param) {
  int axis_pos = lp.axis[k];
  if (axis_pos < 0) axis_pos += ref_param->dims;
  QY_ASSERT((axis_pos >= 0 && axis_pos < bottom_param->dims && axis_pos < ref_param->dims),
            "axis_pos out of range! 0 <= axis_pos:%d <= min(bottom_param dims:%d, ref_param "
            "dims:%d)",
            axis_pos, bottom_param->dims, ref_param->dims);
  return axis_pos;
}

// The builder keeps the list within its eight slots; a record from
// elsewhere is checked before it is walked.
int slicelike_axis_count(const slicelike_layer_param& lp, int id) {
  QY_ASSERT(lp.axis_num >= 0 && lp.axis_num <= 8, "layer_id:%d, axis_num:%d is out of [0, 8]", id,
            lp.axis_num);
  return lp.axis_num;
}

}  // namespace

void qycompiler_slicelikelayer::local_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d unkown layer process!", layer_id);
}

// The chips with a generator have classes of their own.
void qycompiler_slicelikelayer::global_layer_proc() { QY_FATAL_NO_TRACE("unkown QY TPU"); }

bool qycompiler_slicelikelayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  QY_ASSERT(ins.size() >= 2, "layer_id:%d, a slice-like layer needs data and reference inputs", id);
  const tensor_param* bottom_param = &ins[0]->param;
  const tensor_param* ref_param = &ins[1]->param;
  const slicelike_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.slicelike_param;
  const int count = slicelike_axis_count(lp, id);
  for (GraphEdge* out : net_graph->get_layer_output_edges(id)) {
    out->set_type(QYNET_NEURON);
    out->set_data_type(bottom_param->data_type);
    int shape[8];
    for (int i = 0; i < 8; ++i) shape[i] = bottom_param->shape[i];
    for (int k = 0; k < count; ++k) {
      const int a = slicelike_axis(lp, k, bottom_param, ref_param);
      shape[a] = ref_param->shape[a];
    }
    out->set_shape(shape, bottom_param->dims);
  }
  return true;
}

void qycompiler_slicelikelayer::get_global_buffer_size(int id, intermedia_buf_info_st& info) {
  // The chip classes whose 8-bit kernel answers a scratch query ask it.
  info = intermedia_buf_info_st();
}

int qycompiler_slicelikelayer::slice_window(int id, int* in_shape, int* begin, int* end,
                                            int* stride) const {
  const std::vector<int> ins = net_graph->get_layer_input_tensors(id);
  const tensor_param* bottom_param = &net_graph->get_tensor_param(ins.at(0));
  const tensor_param* ref_param = &net_graph->get_tensor_param(ins.at(1));
  int ref_shape[8];
  for (int i = 0; i < 8; ++i) {
    in_shape[i] = i < bottom_param->dims ? bottom_param->shape[i] : 1;
    ref_shape[i] = i < ref_param->dims ? ref_param->shape[i] : 1;
    begin[i] = 0;
    stride[i] = 1;
    end[i] = in_shape[i];
  }
  const slicelike_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.slicelike_param;
  const int count = slicelike_axis_count(lp, id);
  for (int k = 0; k < count; ++k) {
    const int a = slicelike_axis(lp, k, bottom_param, ref_param);
    end[a] = ref_shape[a];
  }
  return bottom_param->dims;
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_slicelikeLayer() {
  return std::make_shared<qycompiler_slicelikelayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_SLICELIKE, Creator_qycompiler_slicelikeLayer);

}  // namespace qycompiler
