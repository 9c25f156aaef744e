// QY7104Pad and QY7104Slice: the pad (local and global) and the size slice
// (global only) of the QY7104. The slice asks the 8-bit kernel for its
// scratch with the very bounds its generator passes.
#include <cstdint>

#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "chips/qy7104/qyfunc_7104.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/movement/qycompiler_padlayer.h"
#include "layers/slice/qycompiler_slicelayer.h"
#include "qycompiler_log.h"
#include "qyfunc/qyfunc.h"

namespace qycompiler {

class QY7104Pad : public qycompiler_padlayer {
 public:
  void global_layer_proc() override {
    qy7104_global_pad_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local(DATA_TYPE_T dtype, const layer_param* lp, int in_offset, int out_offset,
                           int n, int c, int h, int w, int (*paddings)[2], int pad_mode,
                           float pad_val, void* cmd_buf) override {
    qy7104_pad_forward_local(dtype, lp, in_offset, out_offset, n, c, h, w, paddings, pad_mode,
                             pad_val, cmd_buf);
  }
};

class QY7104Slice : public qycompiler_slicelayer {
 public:
  void global_layer_proc() override {
    qy7104_global_slice_v2_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }

  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    uint64_t size = 0;
    const DATA_TYPE_T dt = net_graph->get_layer_input_edges(layer_id).at(0)->get_data_type();
    if (dt != DTYPE_FP32 && dt != DTYPE_INT32) {
      // The object is shared by every slice: bind this one first.
      param = &net_graph->get_layer_param(layer_id);
      in_tensors = net_graph->get_layer_input_tensors(layer_id);
      out_tensors = net_graph->get_layer_output_tensors(layer_id);
      int shape[8], begin[8], end[8], stride[8];
      const int d = qy7104_slice_v2_arrays(net_graph, in_tensors, out_tensors, param, shape, begin,
                                           end, stride, nullptr);
      auto* f = dynamic_cast<QYFunc7104*>(QYFunc::instance());
      if (f == nullptr) QY_FATAL_NO_TRACE("QY7104Slice: the backend binding is not the QY7104's");
      f->dl_nodechip_stride_slice_fix8b(0, 0, 0, 0, &size, shape, d,
                                        net_graph->get_tensor_global_store_mode(in_tensors[0]),
                                        net_graph->get_tensor_global_store_mode(out_tensors.at(0)),
                                        0, 0, begin, end, stride, 0, nullptr);
    }
    info = intermedia_buf_info_st();
    info.size = size;
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_PadLayer() {
  return std::make_shared<QY7104Pad>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_PAD, Creator_QY7104_PadLayer);

std::shared_ptr<qycompiler_layer> Creator_QY7104_SliceLayer() {
  return std::make_shared<QY7104Slice>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_SLICE, Creator_QY7104_SliceLayer);

}  // namespace qycompiler
