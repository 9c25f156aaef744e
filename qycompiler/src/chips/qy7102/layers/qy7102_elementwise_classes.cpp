// QY7102 classes of the element-wise, activation and normalising layers:
// each binds its generic class to the QY7102 generators, which compute in
// 32-bit float.
#include <memory>
#include <vector>

#include "chips/qy7102/qy7102_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/active/qycompiler_activelayer.h"
#include "layers/norm/qycompiler_batchnormlayer.h"
#include "layers/eltwise/qycompiler_eltwiselayer.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/norm/qycompiler_normalizelayer.h"
#include "layers/active/qycompiler_prelulayer.h"
#include "layers/active/qycompiler_relulayer.h"
#include "layers/norm/qycompiler_scalelayer.h"
#include "layers/active/qycompiler_softmaxlayer.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

class QY7102Active : public qycompiler_activelayer {
 public:
  void global_layer_proc() override {
    if (param->layer_param_u.active_param.active_type == 1) {
      qy7102_global_sigmoid_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
    } else {
      qy7102_global_active_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
    }
  }
  void qytpu_forward_local() override {
    qy7102_active_forward_local(param, input_offset, output_offset, input_shape, bdc_id_node);
  }
  // A shared input, or more channels than the local kernel counts, stays global.
  bool if_set_to_global_layer(int layer_id) override {
    if (!has_local_layer(layer_id)) return true;
    const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(layer_id);
    if (ins.empty()) return true;
    return ins[0]->outs.size() > 1 || ins[0]->get_channels() > 0xffff;
  }
};

class QY7102Relu : public qycompiler_relulayer {
 public:
  void global_layer_proc() override {
    qy7102_global_relu_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    const int out =
        time_step != nullptr ? time_step->get_mem_buffer_offset(out_tensors[0], ts_idx) : 0;
    qy7102_relu_forward_local(param, input_local_addr, out, input_shape, bdc_id_node);
  }
};

class QY7102Prelu : public qycompiler_prelulayer {
 public:
  void global_layer_proc() override {
    qy7102_prelu_forward_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    qy7102_prelu_forward_local(param, input_offset, output_offset, slope_offset, imm_offset,
                               input_shape, bdc_id_node);
  }
  // A shared zero slope is a plain ReLU and needs no buffer.
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override {
    set_layer_id(layer_id);
    const prelu_layer_param& p = param->layer_param_u.prelu_param;
    if (p.channel_shared == 1 && p.shared_slope == 0.0f) return 0;
    return get_tensor_local_size(chip(), input_slice_shapes[0], 4, STORE_MODE_1N, true);
  }
};

class QY7102Eltwise : public qycompiler_eltwiselayer {
 public:
  void global_layer_proc() override {
    qy7102_global_eltwise_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    qy7102_eltwise_forward_local(param, input_local_addrs, output_offset, bottom_local_dim_,
                                 static_cast<int>(in_tensors.size()), bdc_id_node);
  }
};

class QY7102Batchnorm : public qycompiler_batchnormlayer {
 public:
  void global_layer_proc() override {
    qy7102_global_batchnorm_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    auto offset = [&](int id) {
      return time_step != nullptr ? time_step->get_mem_buffer_offset(id, ts_idx) : 0;
    };
    const bool with_scale = param->if_scale != 0;
    const bool with_bias = with_scale && param->if_scale_bias != 0;
    qy7102_batchnorm_forward_local(
        param, offset(in_tensors[0]), offset(in_tensors.at(1)), offset(in_tensors.at(2)),
        with_scale ? offset(in_tensors.at(3)) : 0, with_bias ? offset(in_tensors.at(4)) : 0,
        offset(out_tensors[0]), input_shape, scale_shape, with_scale ? 1 : 0,
        param->if_scale_bias != 0 ? 1 : 0, bdc_id_node);
  }
};

class QY7102Scale : public qycompiler_scalelayer {
 public:
  void global_layer_proc() override {
    qy7102_global_scale_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    has_bias = in_tensors.size() > 2 ? 1 : 0;
    if (has_bias && time_step != nullptr) {
      bias_offset = time_step->get_mem_buffer_offset(in_tensors[2], ts_idx);
    }
    qy7102_scale_forward_local(param, input_offset, scale_offset, bias_offset, output_offset,
                               input_shape, scale_shape, has_bias, bdc_id_node);
  }
};

class QY7102Normalize : public qycompiler_normalizelayer {
 public:
  void global_layer_proc() override {
    qy7102_global_normalize_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    qy7102_normalize_forward_local(&net_graph->get_layer_param(layer_id),
                                   static_cast<uint32_t>(input_offset),
                                   static_cast<int>(output_offset), static_cast<int>(imm_offset),
                                   static_cast<int>(scale_offset), shape, bdc_id_node);
  }
};

class QY7102Softmax : public qycompiler_softmaxlayer {
 public:
  void global_layer_proc() override {
    qy7102_global_softmax_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  // Softmax has no local form on the QY7102.
  void qytpu_forward_local() override {}
};

#define QY7102_ELEMENTWISE_CLASS(suffix, type)                         \
  std::shared_ptr<qycompiler_layer> Creator_QY7102_##suffix##Layer() { \
    return std::make_shared<QY7102##suffix>();                         \
  }                                                                    \
  REGISTER_QYCOMPILER_LAYER(QY7102, type, Creator_QY7102_##suffix##Layer);
QY7102_ELEMENTWISE_CLASS(Active, QYNET_ACTIVE)
QY7102_ELEMENTWISE_CLASS(Relu, QYNET_RELU)
QY7102_ELEMENTWISE_CLASS(Prelu, QYNET_PRELU)
QY7102_ELEMENTWISE_CLASS(Eltwise, QYNET_ELTWISE)
QY7102_ELEMENTWISE_CLASS(Batchnorm, QYNET_BATCHNORM)
QY7102_ELEMENTWISE_CLASS(Scale, QYNET_SCALE)
QY7102_ELEMENTWISE_CLASS(Normalize, QYNET_NORMALIZE)
QY7102_ELEMENTWISE_CLASS(Softmax, QYNET_SOFTMAX)
#undef QY7102_ELEMENTWISE_CLASS

}  // namespace qycompiler
