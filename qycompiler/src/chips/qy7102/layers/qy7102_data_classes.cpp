// QY7102 classes of layers that run whole on this chip: reshape (the
// base class's global form), interpolation, the two ROI poolings, prior box
// and YOLOv3 output (their generic forms); and of concat and strided slice,
// which also have local forms.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "chips/qy7102/qy7102_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/movement/qycompiler_concatlayer.h"
#include "layers/resize/qycompiler_interplayer.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/detect/qycompiler_priorboxlayer.h"
#include "layers/movement/qycompiler_reshapelayer.h"
#include "layers/detect/qycompiler_roilayers.h"
#include "layers/slice/qycompiler_strideslicelayer.h"
#include "layers/detect/qycompiler_yolov3_detect_outlayer.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

class QY7102Reshape : public qycompiler_reshapelayer {
 public:
  // A reshape inside a group moves nothing.
  void qytpu_forward_local() override {}
};

class QY7102Interp : public qycompiler_interplayer {
 public:
  void global_layer_proc() override {
    qy7102_global_interp_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
};

class QY7102RoiPooling : public qycompiler_roipoolinglayer {
 public:
  void global_layer_proc() override {
    qy7102_global_roipooling_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
};

class QY7102PSRoiPooling : public qycompiler_psroipoolinglayer {
 public:
  void global_layer_proc() override {
    qy7102_global_psroipooling_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
};

class QY7102Concat : public qycompiler_concatlayer {
 public:
  // A dynamic net concatenates whole tensors only.
  bool if_set_to_global_layer(int layer_id) override {
    return net_graph->dynamic() || qycompiler_concatlayer::if_set_to_global_layer(layer_id);
  }
  void global_layer_proc() override {
    qy7102_global_concat_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    // The kernel takes plain arrays: offsets as unsigned, one shape record per input.
    std::vector<uint32_t> offsets(input_offsets.begin(), input_offsets.end());
    std::vector<int*> shapes;
    for (std::array<int32_t, 4>& s : input_shapes) shapes.push_back(s.data());
    qy7102_concat_forward_local(concat_axis, offsets.data(), output_offset, shapes.data(),
                                input_num, input_concat_way.data(), output_shape.data(),
                                bdc_id_node, gdma_id_node);
  }
};

class QY7102StrideSlice : public qycompiler_strideslicelayer {
 public:
  void qytpu_forward_local() override {
    qy7102_stride_slice_forward_local(param, static_cast<int>(input_addr & 0xffffffffu),
                                      static_cast<int>(output_addr & 0xffffffffu), shape, dims,
                                      begin, end, stride, bdc_id_node);
  }
  void qytpu_forward_global() override {
    qy7102_global_strideslice_ctrl(net_graph, ctx, in_tensors, out_tensors, param, shape, dims,
                                   begin, end, stride);
  }
  // The local kernel slices 4-dim tensors on whole lane groups of channels only.
  bool if_set_to_global_layer(int layer_id) override {
    if (net_graph->dynamic()) return true;
    const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(layer_id);
    for (const GraphEdge* e : ins) {
      if (e->is(QYNET_NEURON_SHAPE)) return true;
    }
    if (ins.empty() || ins[0]->param.dims != 4) return true;
    const stride_slice_layer_param& lp =
        net_graph->get_layer_param(layer_id).layer_param_u.stride_slice_param;
    for (int i = 0; i < 4; ++i) {
      if (lp.stride[i] < 0) return true;
    }
    if (!has_local_layer(layer_id)) return true;
    if (lp.stride[1] != 1 || stride_slice_changes_axes(lp)) return true;
    return stride_slice_channel_begin(lp, ins[0]->param.shape[1]) % chip().get_npu_num() != 0;
  }
};

class QY7102Priorbox : public qycompiler_priorboxlayer {};

class QY7102Yolov3DetectOut : public qycompiler_yolov3_detect_outlayer {};

#define QY7102_DATA_CLASS(suffix, type)                                \
  std::shared_ptr<qycompiler_layer> Creator_QY7102_##suffix##Layer() { \
    return std::make_shared<QY7102##suffix>();                         \
  }                                                                    \
  REGISTER_QYCOMPILER_LAYER(QY7102, type, Creator_QY7102_##suffix##Layer);
QY7102_DATA_CLASS(Reshape, QYNET_RESHAPE)
QY7102_DATA_CLASS(Interp, QYNET_INTERP)
QY7102_DATA_CLASS(RoiPooling, QYNET_ROIPOOLING)
QY7102_DATA_CLASS(PSRoiPooling, QYNET_PSROIPOOLING)
QY7102_DATA_CLASS(Concat, QYNET_CONCAT)
QY7102_DATA_CLASS(StrideSlice, QYNET_STRIDESLICE)
QY7102_DATA_CLASS(Priorbox, QYNET_PRIORBOX)
QY7102_DATA_CLASS(Yolov3DetectOut, QYNET_YOLOV3_DETECT_OUT)
#undef QY7102_DATA_CLASS

}  // namespace qycompiler
