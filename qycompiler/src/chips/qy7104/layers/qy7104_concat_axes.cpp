// QY7104Concat, QY7104AxesSlice, QY7104ExpandDim, QY7104Coeff2Neuron,
// QY7104Priorbox and QY7104Pad3d. The axes slice runs as a full strided
// slice and asks the 8-bit kernel for its scratch with the very arrays it
// then passes.
#include <cstdint>
#include <memory>
#include <vector>

#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "chips/qy7104/qyfunc_7104.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/slice/qycompiler_axesslicelayer.h"
#include "layers/conv/qycompiler_coeff2neuronlayer.h"
#include "layers/movement/qycompiler_concatlayer.h"
#include "layers/movement/qycompiler_expanddimlayer.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/movement/qycompiler_pad3dlayer.h"
#include "layers/detect/qycompiler_priorboxlayer.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qyfunc/qyfunc.h"

namespace qycompiler {

class QY7104Concat : public qycompiler_concatlayer {
 public:
  void global_layer_proc() override {
    qy7104_global_concat_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }

  void qytpu_forward_local() override {
    const size_t k = static_cast<size_t>(input_num);
    if (input_offsets.size() < k || input_shapes.size() < k || input_concat_way.size() < k ||
        depth_slices.size() < k + 1) {
      QY_FATAL_NO_TRACE("QY7104Concat: concat layer \"%s\" has slices for fewer than %d inputs",
                        net_graph->get_tensor_name(out_tensors.at(0)).c_str(), input_num);
    }
    std::vector<uint32_t> addrs(input_offsets.begin(), input_offsets.begin() + input_num);
    std::vector<int*> shapes(k);
    for (size_t i = 0; i < k; ++i) shapes[i] = input_shapes[i].data();
    qy7104_concat_forward_local(input_dtype, concat_axis, addrs.data(),
                                static_cast<uint32_t>(output_offset), shapes.data(), input_num,
                                input_concat_way.data(), output_shape.data(), depth_slices.data(),
                                bdc_id_node, gdma_id_node);
  }
};

class QY7104AxesSlice : public qycompiler_axesslicelayer {
 public:
  void global_layer_proc() override {
    int shape[8], begin[8], end[8], stride[8];
    const int dims = resolve(layer_id, shape, begin, end, stride);
    qy7104_global_strideslice_ctrl(net_graph, ctx, in_tensors, out_tensors, param, shape, dims,
                                   begin, end, stride, 0);
  }

  bool if_set_to_global_layer(int) override { return true; }

  void get_global_buffer_size(int id, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
    const GraphEdge* in = net_graph->get_layer_input_edges(id).at(0);
    if (get_type_len(in->get_data_type()) == 4) return;
    // The object is shared by every axes slice: bind this one first.
    param = &net_graph->get_layer_param(id);
    in_tensors = net_graph->get_layer_input_tensors(id);
    out_tensors = net_graph->get_layer_output_tensors(id);
    int shape[8], begin[8], end[8], stride[8];
    const int dims = resolve(id, shape, begin, end, stride);
    auto* f = dynamic_cast<QYFunc7104*>(QYFunc::instance());
    if (f == nullptr) QY_FATAL_NO_TRACE("QY7104AxesSlice: the backend binding is not the QY7104's");
    uint64_t size = 0;
    f->dl_nodechip_stride_slice_fix8b(0, 0, 0, 0, &size, shape, dims,
                                      net_graph->get_tensor_global_store_mode(in_tensors.at(0)),
                                      net_graph->get_tensor_global_store_mode(out_tensors.at(0)), 0,
                                      0, begin, end, stride, 0, nullptr);
    info.size = size;
  }

  // The slice as a strided slice over every dim of the data, 8 entries each
  // (shape 1, begin 0, end 1, stride 1 past the dims); negative begins and
  // ends count from the extent. Returns the dims.
  int resolve(int id, int shape[8], int begin[8], int end[8], int stride[8]) {
    std::vector<GraphEdge*> ins = net_graph->get_layer_by_id(id)->ins;
    QY_ASSERT((ins.size()) == (3), "ins.size()=%d vs 3=%d", static_cast<int>(ins.size()), 3);
    std::vector<int> b, e, s;
    int begin_mask = 0, end_mask = 0;
    calc_slice_param(ins, net_graph->get_layer_param(id).layer_param_u.axes_slice_param, b, e, s,
                     begin_mask, end_mask);
    const int dims = ins[0]->get_shape_size();
    if (dims < 1 || dims > 8) {
      QY_FATAL_NO_TRACE("QY7104AxesSlice: axes slice layer \"%s\" has %d dims, 1 to 8 are sliced",
                        ins[0]->get_name().c_str(), dims);
    }
    for (int i = 0; i < 8; ++i) {
      shape[i] = 1;
      begin[i] = 0;
      end[i] = 1;
      stride[i] = 1;
    }
    for (int i = 0; i < dims; ++i) {
      const int extent = ins[0]->param.shape[i];
      shape[i] = extent;
      begin[i] = ((begin_mask >> i) & 1) ? 0 : (b[i] < 0 ? b[i] + extent : b[i]);
      end[i] = ((end_mask >> i) & 1) ? extent : (e[i] < 0 ? e[i] + extent : e[i]);
      stride[i] = s[i];
    }
    return dims;
  }
};

class QY7104ExpandDim : public qycompiler_expanddimlayer {
 public:
  void get_global_buffer_size(int id, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
    if (is_share_mem_layer(id)) return;
    info.size = static_cast<uint64_t>(
        net_graph->get_tensor_mem_size(net_graph->get_layer_input_edges(id).at(0)));
  }
};

class QY7104Coeff2Neuron : public qycompiler_coeff2neuronlayer {};

class QY7104Priorbox : public qycompiler_priorboxlayer {};

class QY7104Pad3d : public qycompiler_pad3dlayer {
 public:
  void global_layer_proc() override {
    qy7104_global_pad3d_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
};

#define QY7104_CONCAT_AXES_CLASS(suffix, type)                         \
  std::shared_ptr<qycompiler_layer> Creator_QY7104_##suffix##Layer() { \
    return std::make_shared<QY7104##suffix>();                         \
  }                                                                    \
  REGISTER_QYCOMPILER_LAYER(QY7104, type, Creator_QY7104_##suffix##Layer);
QY7104_CONCAT_AXES_CLASS(Concat, QYNET_CONCAT)
QY7104_CONCAT_AXES_CLASS(AxesSlice, QYNET_AXES_SLICE)
QY7104_CONCAT_AXES_CLASS(ExpandDim, QYNET_EXPAND_DIM)
QY7104_CONCAT_AXES_CLASS(Coeff2Neuron, QYNET_COEFF2NEURON)
QY7104_CONCAT_AXES_CLASS(Priorbox, QYNET_PRIORBOX)
QY7104_CONCAT_AXES_CLASS(Pad3d, QYNET_PAD3D)
#undef QY7104_CONCAT_AXES_CLASS

}  // namespace qycompiler
