// QY7104XPrelu: rectifier with a shared or per-channel slope. Static-only:
// the record carries the tensors' addresses and shapes itself.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_param_records.h"
#include "layers/active/qycompiler_prelulayer.h"
#include "qycompiler_log.h"

namespace qycompiler {

// Fills one prelu_param_t record for either the global or the local PReLU kernel and hands it to
// the matching backend entry. When the layers are grouped, constant unsigned slopes are checked
// first, and the generic class then decides on grouping. Both emit paths share param_assign for
// the slope settings. They differ in where addresses and shapes come from: the graph's global
// memory for a whole tensor, or the members the generic class has set for the current slice.
class QY7104XPrelu : public qycompiler_prelulayer {
 public:
  // The 8-bit kernel multiplies the negative part of INT8 data by signed
  // 8-bit per-channel slopes: an unsigned slope past 127 (200 read as -56)
  // is refused naming the layer.
  bool if_set_to_global_layer(int layer_id) override {
    const prelu_layer_param& r = net_graph->get_layer_param(layer_id).layer_param_u.prelu_param;
    const std::vector<int> ins = net_graph->get_layer_input_tensors(layer_id);
    // Only INT8 data with a separate UINT8 slope tensor is examined; a shared slope, a single
    // input or any other type pair goes straight to the generic decision.
    if (r.channel_shared == 0 && ins.size() >= 2 &&
        net_graph->get_tensor_data_type(ins[0]) == DTYPE_INT8 &&
        net_graph->get_tensor_data_type(ins[1]) == DTYPE_UINT8) {
      const GraphEdge* t = net_graph->get_tensor_by_id(ins[1]);
      const bool has = t != nullptr && t->has_host_data();
      // The count is bounded by both the host bytes and the slope's channels, so the loop stays
      // inside the buffer: 64 bytes and 32 channels give 32. Without host data it is 0 and the
      // values go unexamined.
      const int n = has ? static_cast<int>(std::min<uint64_t>(
                              t->param.host_mem.mem_size(),
                              static_cast<uint64_t>(net_graph->get_tensor_channels(ins[1]))))
                        : 0;
      const uint8_t* v = has ? static_cast<const uint8_t*>(t->get_hostmem_addr(true)) : nullptr;
      for (int i = 0; v != nullptr && i < n; ++i) {
        // 127 passes; 128 is the first value refused, as its byte reads as -128 when signed.
        if (v[i] <= 127) continue;
        QY_FATAL_NO_TRACE(
            "%s: an 8-bit PReLU slope of %d >> %d (channel %d) has no QY7104X form; the chip "
            "multiplies INT8 data by signed 8-bit per-channel slopes",
            layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(), v[i],
            r.rshift_bit, i);
      }
    }
    return qycompiler_prelulayer::if_set_to_global_layer(layer_id);
  }
  // The upper limit comes from the layer's common parameters, the other fields from the PReLU
  // record.
  void param_assign(prelu_param_t& p) const {
    const prelu_layer_param& r = param->layer_param_u.prelu_param;
    p.channel_shared = r.channel_shared;
    p.shared_slope = r.shared_slope;
    p.rshift_bit = r.rshift_bit;
    p.upper_limit = param->relu_upper_limit;
  }
  void global_assign(prelu_param_t& p) const {
    const int in = in_tensors.at(0), out = out_tensors.at(0);
    p.input_addr = net_graph->get_tensor_global_mem(in)->address;
    // With a single input there is no slope tensor to address, so the field is 0.
    p.slope_addr =
        in_tensors.size() >= 2 ? net_graph->get_tensor_global_mem(in_tensors[1])->address : 0;
    p.output_addr = net_graph->get_tensor_global_mem(out)->address;
    p.input_n = net_graph->get_tensor_nums(in);
    p.input_c = net_graph->get_tensor_channels(in);
    p.input_h = net_graph->get_tensor_height(in, GROUP_NORMAL);
    p.input_w = net_graph->get_tensor_width(in, GROUP_NORMAL);
    param_assign(p);
    p.dtype = net_graph->get_tensor_data_type(in);
  }
  // From what the generic class prepared for this time step; a 3-D group's
  // depth slice is folded into n.
  void local_assign(prelu_param_t& p) const {
    p.input_addr = static_cast<uint32_t>(input_offset);
    p.slope_addr = static_cast<uint32_t>(slope_offset);
    p.output_addr = static_cast<uint32_t>(output_offset);
    // For example, 2 samples with a depth slice of 4 go to the kernel as n = 8.
    p.input_n = input_shape[0] * net_graph->get_tensor_param(in_tensors.at(0)).d_slice;
    p.input_c = input_shape[1];
    p.input_h = input_shape[2];
    p.input_w = input_shape[3];
    param_assign(p);
    p.dtype = input_dtype;
  }
  void global_layer_proc() override {
    qy7104x_call_entry<prelu_param_t>(*this, backend_entry::prelu_global, false,
                                      [&](prelu_param_t& p) { global_assign(p); });
  }
  void qytpu_forward_local() override {
    qy7104x_call_entry<prelu_param_t>(*this, backend_entry::prelu_local, true,
                                      [&](prelu_param_t& p) { local_assign(p); });
  }
};

REGISTER_QY7104X_LAYER(Prelu, QYNET_PRELU);

}  // namespace qycompiler
