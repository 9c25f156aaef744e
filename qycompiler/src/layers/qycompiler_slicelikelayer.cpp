#include "layers/qycompiler_slicelikelayer.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "cmd_gen/qy7102_global_layer_ctrl.h"
#include "cmd_gen/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"
#include "qyfunc/qyfunc_7104.h"
#include "qyfunc/qytpu_arch_info.h"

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

void qycompiler_slicelikelayer::global_layer_proc() {
  switch (TPUInfo::get_qytpu_arch()) {
    case QY7102:
      qy7102_global_slicelike_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
      return;
    case QY7104:
      qy7104_global_slicelike_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
      return;
    default:
      QY_FATAL_NO_TRACE("unkown QY TPU");
  }
}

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
  const std::vector<int> ins = net_graph->get_layer_input_tensors(id);
  const std::vector<int> outs = net_graph->get_layer_output_tensors(id);
  info = intermedia_buf_info_st();
  const DATA_TYPE_T dtype = net_graph->get_tensor_data_type(ins.at(0));
  if (dtype == DTYPE_FP32 || dtype == DTYPE_INT32) return;
  // Only the QY7104 backend has the 8-bit kernel that answers the query.
  if (TPUInfo::get_qytpu_arch() != QY7104) return;
  const tensor_param* bottom_param = &net_graph->get_tensor_param(ins.at(0));
  const tensor_param* ref_param = &net_graph->get_tensor_param(ins.at(1));
  int in_shape[8], ref_shape[8], begin[8], end[8], stride[8];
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
  QYFunc7104* func = dynamic_cast<QYFunc7104*>(QYFunc::instance());
  QY_ASSERT(func != nullptr, "layer_id:%d, the QY7104 backend is not bound", id);
  uint64_t global_buffer_size = 0;
  func->dl_nodechip_stride_slice_fix8b(
      0, 0, 0, 0, &global_buffer_size, in_shape, bottom_param->dims,
      net_graph->get_tensor_global_store_mode(ins.at(0)),
      net_graph->get_tensor_global_store_mode(outs.at(0)), 0, 0, begin, end, stride, 0, nullptr);
  QY_ASSERT(global_buffer_size == 0, "global_buffer_size:%llu should be 0",
            static_cast<unsigned long long>(global_buffer_size));
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_slicelikeLayer() {
  return std::make_shared<qycompiler_slicelikelayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_SLICELIKE, Creator_qycompiler_slicelikeLayer);

}  // namespace qycompiler
