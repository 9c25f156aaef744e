// QY7104XAdaptivePool: pooling to a fixed output size, global only.
#include <string>

#include "adaptive_pool_limits.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_param_records.h"
#include "layers/pool/qycompiler_adaptivepoolinglayer.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

class QY7104XAdaptivePool : public qycompiler_adaptivepoolinglayer, public dynamic_layer {
 public:
  adaptive_global_spec get_spec() const {
    return qy7104x_make_record<adaptive_global_spec>([&](adaptive_global_spec& p) {
      const adaptivepooling_layer_param& a = param->layer_param_u.adaptivepooling_param;
      p.pooled_h = a.pooled_h;
      p.pooled_w = a.pooled_w;
      p.pool_type = a.pool_kind;
    });
  }
  // Asked when the layers are grouped, before any code, and again once the
  // types are final: until then a 16-bit mode may still halve the bins'
  // bytes, so float data is judged as 16-bit there.
  bool if_set_to_global_layer(int id) override {
    set_layer_id(id);
    refuse_past_limits(false);
    return true;
  }
  void global_layer_proc() override {
    refuse_past_limits(true);
    adaptive_global_spec spec = get_spec();
    qy7104x_call_record(*this, backend_entry::adaptive_pool, false, spec);
  }
  int write_global_ir_param(void* buffer) override {
    if (buffer == nullptr) return static_cast<int>(sizeof(adaptive_global_spec));
    return copy_to_buffer(buffer, get_spec());
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_ADAPTIVEPOOLING); }

 private:
  // The kernel keeps a block of output positions, each with the widest
  // bin's window, in half a lane, and its boxes in 16-bit fields.
  void refuse_past_limits(bool typed) const {
    const int in = in_tensors.at(0), out = out_tensors.at(0);
    const int h = net_graph->get_tensor_height(in, GROUP_NORMAL),
              w = net_graph->get_tensor_width(in, GROUP_NORMAL);
    const int oh = net_graph->get_tensor_height(out, GROUP_NORMAL),
              ow = net_graph->get_tensor_width(out, GROUP_NORMAL);
    const DATA_TYPE_T t = net_graph->get_tensor_data_type(in);
    const bool avg = param->layer_param_u.adaptivepooling_param.pool_kind == 0;
    const std::string node = layer_label(net_graph, net_graph->get_layer_by_id(layer_id));
    if (!adaptive_pool_limits::extent_fits(h, w, oh, ow))
      QY_FATAL_NO_TRACE(
          "%s: an adaptive pooling from %dx%d to %dx%d has no QY7104X kernel: the chip's kernel "
          "takes heights and widths up to %lld",
          node.c_str(), h, w, oh, ow, static_cast<long long>(adaptive_pool_limits::kMaxExtent));
    const int bytes = !typed && is_float_type(t) ? 2 : TPUInfo::get_data_byte_size(t);
    if (!adaptive_pool_limits::fits(h, w, oh, ow, bytes, avg))
      QY_FATAL_NO_TRACE(
          "%s: an adaptive pooling from %dx%d to %dx%d has no QY7104X kernel: its widest bin of "
          "%lldx%lld elements does not fit half of the chip's %lld bytes a lane",
          node.c_str(), h, w, oh, ow,
          static_cast<long long>(adaptive_pool_limits::widest_bin(h, oh)),
          static_cast<long long>(adaptive_pool_limits::widest_bin(w, ow)),
          static_cast<long long>(adaptive_pool_limits::kLocalBytes));
  }
};

REGISTER_QY7104X_LAYER(AdaptivePool, QYNET_ADAPTIVEPOOLING);

}  // namespace qycompiler
