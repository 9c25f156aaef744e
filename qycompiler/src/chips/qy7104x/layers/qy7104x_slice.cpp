// QY7104XSlice, QY7104XStrideSlice, QY7104XAxesSlice: cut one box (with
// steps) out of their input. All run the strided-slice kernel; the IR blocks
// keep the layers' own parameters for the firmware to resolve at run time.
#include <cstdint>
#include <string>
#include <vector>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "data_move_records.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/slice/qycompiler_axesslicelayer.h"
#include "layers/slice/qycompiler_slicelayer.h"
#include "layers/slice/qycompiler_strideslicelayer.h"
#include "layers/shape_layer_util.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"
#include "strideslice_limits.h"

namespace qycompiler {

class QY7104XSlice : public qycompiler_slicelayer, public dynamic_layer {
 public:
  // Starts and sizes are host values at compile time; both are checked for
  // one value per axis before they are read.
  void global_layer_proc() override {
    const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(layer_id);
    QY_ASSERT(ins.size() == 3, "layer_id:%d, slice has %d inputs, 3 expected", layer_id,
              static_cast<int>(ins.size()));
    int shape[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const int d = net_graph->get_tensor_dim(in_tensors.at(0), shape, 0, false);
    for (int j = d; j < 8; ++j) shape[j] = 1;
    const std::vector<int> start = shape_layers::int_values(ins[1], d, layer_id);
    const std::vector<int> size = shape_layers::int_values(ins[2], d, layer_id);
    const uint32_t mask = param->layer_param_u.slice_param.slice_mask;
    qy7104x_call_entry<strideslice_common_spec_t>(
        *this, backend_entry::strideslice_global, false, [&](strideslice_common_spec_t& p) {
          for (int j = 0; j < d && j < 8; ++j) {
            int b = 0, e = shape[j];
            if (((mask >> j) & 1) == 0) {
              b = start[j] < 0 ? start[j] + shape[j] : start[j];
              e = size[j] == -1 ? shape[j] : b + size[j];
              if (e > shape[j]) {
                QYLOG(2) << "slice_end[" << j << "]>input_shape[" << j << "]:" << e << " vs "
                         << shape[j];
                e = shape[j];
              }
            }
            p.begin_index[j] = b;
            p.end_index[j] = e;
            p.stride[j] = 1;
          }
        });
  }
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<slice_param_t>(buffer, [&](slice_param_t& p) {
      p.slice_mask = static_cast<int32_t>(param->layer_param_u.slice_param.slice_mask);
    });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_SLICE); }
};

class QY7104XStrideSlice : public qycompiler_strideslicelayer, public dynamic_layer {
 public:
  // The dense description the generic class prepared for this call.
  void static_common_assign(strideslice_common_spec_t& p) const {
    p.begin_mask = begin_mask;
    p.end_mask = end_mask;
    for (int i = 0; i < 8; ++i) {
      p.begin_index[i] = begin[i];
      p.end_index[i] = end[i];
      p.stride[i] = stride[i];
    }
  }
  // The sparse parameters; the firmware normalises them at run time.
  void spec_assign(strideslice_global_spec_t& p) const {
    const stride_slice_layer_param& lp = param->layer_param_u.stride_slice_param;
    p.begin_mask = lp.begin_mask;
    p.end_mask = lp.end_mask;
    for (int i = 0; i < 8; ++i) {
      p.begin_index[i] = lp.begin_index[i];
      p.end_index[i] = lp.end_index[i];
      p.stride[i] = lp.stride[i];
    }
    p.index_num = lp.shape_size;
    p.ellipsis_mask = lp.ellipsis_mask;
    p.new_axis_mask = lp.new_axis_mask;
    p.shrink_axis_mask = lp.shrink_axis_mask;
    p.is_dynamic = net_graph->get_layer_input_edges(layer_id).size() > 1 ? 1 : 0;
  }
  void qytpu_forward_global() override {
    qy7104x_call_entry<strideslice_common_spec_t>(
        *this, backend_entry::strideslice_global, false,
        [&](strideslice_common_spec_t& p) { static_common_assign(p); });
  }
  void qytpu_forward_local() override {
    qy7104x_call_entry<strideslice_common_spec_t>(
        *this, backend_entry::strideslice_local, true,
        [&](strideslice_common_spec_t& p) { static_common_assign(p); });
  }

  // Local only for a static 4-D (or smaller) input cut with unit steps in c
  // and starting on an NPU boundary in c.
  bool if_set_to_global_layer(int id) override {
    if (net_graph->dynamic()) return true;
    const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
    for (const GraphEdge* in : ins) {
      if (in->is(QYNET_NEURON_SHAPE)) return true;
    }
    in_tensors = net_graph->get_layer_input_tensors(id);
    bool global = !has_local_layer(id);
    const int d = net_graph->get_tensor_shape_size(in_tensors.at(0));
    if (d > 4) global = true;
    const stride_slice_layer_param& lp =
        net_graph->get_layer_param(id).layer_param_u.stride_slice_param;
    for (int i = 0; i < d && i < 8; ++i) {
      if (lp.stride[i] < 0) return true;
    }
    if (lp.stride[1] != 1 || stride_slice_changes_axes(lp)) global = true;
    if (d >= 2) {
      const int c = net_graph->get_tensor_param(in_tensors.at(0)).shape[1];
      if (!strideslice_limits::local_channel_begin_fits(stride_slice_channel_begin(lp, c),
                                                        chip().get_npu_num()))
        global = true;
    }
    return global;
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<strideslice_global_spec_t>(
        buffer, [&](strideslice_global_spec_t& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_STRIDESLICE); }
};

// An axes slice whose starts and ends stay inputs is not turned into a
// strided slice and has no kernel; its firmware type 0 would run a
// convolution control on an empty block. It is refused when the layers are
// grouped, before any code; the code generators keep the stop for a graph
// that skipped the grouping.
class QY7104XAxesSlice : public qycompiler_axesslicelayer, public dynamic_layer {
 public:
  bool if_set_to_global_layer(int layer_id) override {
    set_layer_id(layer_id);
    no_kernel();
  }
  void global_layer_proc() override { no_kernel(); }
  int write_global_ir_param(void* buffer) override {
    if (buffer != nullptr) no_kernel();
    return 0;
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_AXES_SLICE); }

 private:
  [[noreturn]] void no_kernel() const {
    // Named as every stop line names a layer: never empty.
    const std::string label = layer_label(net_graph, net_graph->get_layer_by_id(layer_id));
    QY_FATAL_NO_TRACE("%s: an axes slice with non-constant starts or ends has no kernel",
                      label.c_str());
  }
};

REGISTER_QY7104X_LAYER(Slice, QYNET_SLICE);
REGISTER_QY7104X_LAYER(StrideSlice, QYNET_STRIDESLICE);
REGISTER_QY7104X_LAYER(AxesSlice, QYNET_AXES_SLICE);

}  // namespace qycompiler
