// QY7104XArg: index (and with two outputs also the value) of the maximum or
// minimum along one axis; static-only.
#include <algorithm>

#include "arg_limits.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_param_records.h"
#include "layers/index/qycompiler_arglayer.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

class QY7104XArg : public qycompiler_arglayer {
 public:
  // The searched axis counted from the front, checked against the input's
  // rank.
  int input_axis() const {
    const int dims = net_graph->get_tensor_shape_size(in_tensors.at(0));
    int axis = param->layer_param_u.arg_param.axis;
    if (axis < 0) axis += dims;
    QY_ASSERT(axis >= 0 && axis < std::max(dims, 1),
              "layer %s (layer_id=%d): arg axis %d is outside the %d dimensions of its input",
              net_graph->get_layer_by_id(layer_id)->get_name().c_str(), layer_id,
              param->layer_param_u.arg_param.axis, dims);
    return axis;
  }
  // The axis of the four-dimension view the kernels see.
  int kernel_axis() const {
    return qy7104x_view_along_axis(*this, in_tensors.at(0), input_axis()).axis;
  }
  template <typename Record>
  void tail_assign(Record& p) const {
    const arg_layer_param& a = param->layer_param_u.arg_param;
    p.axis = kernel_axis();
    p.method = a.method;
    p.is_index_int32 = a.is_index_int32;
  }
  template <typename Record>
  void global_assign(Record& p) const {
    const int in = in_tensors.at(0);
    p.input_addr = net_graph->get_tensor_global_mem(in)->address;
    p.output_addr = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
    const qy7104x_axis_view v = qy7104x_view_along_axis(*this, in, input_axis());
    p.n = v.n;
    p.c = v.c;
    p.h = v.h;
    p.w = v.w;
    tail_assign(p);
    p.input_dtype = net_graph->get_tensor_data_type(in);
  }
  template <typename Record>
  void local_assign(Record& p) const {
    p.input_addr = input_offset;
    p.output_addr = output_offset;
    p.buffer_addr = imm_offset;
    p.n = input_shape[0];
    p.c = input_shape[1];
    p.h = input_shape[2];
    p.w = input_shape[3];
    tail_assign(p);
    p.input_dtype = input_dtype;
  }

  // The global kernel keeps the searched axis of a row resident: a longer
  // one is refused here, naming the layer, before any code is made.
  void refuse_axis_without_plan() const {
    const qy7104x_axis_view v = qy7104x_view_along_axis(*this, in_tensors.at(0), input_axis());
    const bool values = out_tensors.size() == 2;
    if (v.axis < 0 || v.axis > 3 || arg_limits::resident_fits(v.axis, v.n, v.c, v.h, v.w, values))
      return;
    const int e[4] = {v.n, v.c, v.h, v.w};
    QY_FATAL_NO_TRACE(
        "%s: an arg %s along an axis of %d elements has no QY7104X plan: the kernel keeps the "
        "whole axis of a row in local memory, at most %lld elements here%s",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(),
        param->layer_param_u.arg_param.method == 0 ? "max" : "min", e[v.axis],
        static_cast<long long>(arg_limits::longest_axis(v.axis, v.n, v.c, v.h, v.w, values)),
        values ? " beside the values" : "");
  }

  // The kernels search float and 8-bit data: an integer tensor of another
  // width would stop in their assertions, so it is refused here.
  void refuse_type_without_kernel() const {
    const DATA_TYPE_T t = net_graph->get_tensor_data_type(in_tensors.at(0));
    if (t == DTYPE_FP32 || t == DTYPE_FP16 || t == DTYPE_BFP16 || t == DTYPE_INT8 ||
        t == DTYPE_UINT8)
      return;
    QY_FATAL_NO_TRACE(
        "%s: an arg %s of %s tensor %s has no QY7104X kernel; the chip searches FP32, FP16, "
        "BF16 and 8-bit data",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(),
        param->layer_param_u.arg_param.method == 0 ? "max" : "min",
        get_data_type_string(t).c_str(), net_graph->get_tensor_name(in_tensors.at(0)).c_str());
  }

  // One output: indices; two: values and indices; other counts emit nothing.
  void global_layer_proc() override {
    refuse_type_without_kernel();
    refuse_axis_without_plan();
    if (out_tensors.size() == 1) {
      qy7104x_call_entry<arg_global_param_t>(*this, backend_entry::arg_global, false,
                                             [&](arg_global_param_t& p) { global_assign(p); });
    } else if (out_tensors.size() == 2) {
      qy7104x_call_entry<arg_global_2_param_t>(
          *this, backend_entry::arg_global_2, false, [&](arg_global_2_param_t& p) {
            global_assign(p);
            p.output2_addr = net_graph->get_tensor_global_mem(out_tensors[1])->address;
          });
    }
  }
  void qytpu_forward_local() override {
    if (out_tensors.size() == 1) {
      qy7104x_call_entry<arg_local_param_t>(*this, backend_entry::arg_local, true,
                                            [&](arg_local_param_t& p) { local_assign(p); });
    } else if (out_tensors.size() == 2) {
      qy7104x_call_entry<arg_local_2_param_t>(*this, backend_entry::arg_local_2, true,
                                              [&](arg_local_2_param_t& p) {
                                                local_assign(p);
                                                p.output2_addr = values_offset;
                                              });
    }
  }

  // The input and the values take the layer's type; the positions keep
  // their integer or FP32 type, which the kernels write whatever the input.
  bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                    const std::map<std::string, DATA_TYPE_T>&) override {
    const DATA_TYPE_T index = node->get_output_tensors().empty()
                                  ? DTYPE_UNKNOWN
                                  : node->get_output_tensors()[0]->get_data_type();
    if (!__assign_all_dtype(node, dtype)) return false;
    if (dtype != DTYPE_UNKNOWN && index != DTYPE_UNKNOWN)
      node->get_output_tensors()[0]->set_data_type(index);
    return true;
  }

  // Only an FP32 reduction along h or w runs in a layer group.
  bool if_set_to_global_layer(int layer_id) override {
    set_layer_id(layer_id);
    refuse_type_without_kernel();
    refuse_axis_without_plan();
    const int axis = kernel_axis();
    return !(net_graph->get_tensor_data_type(in_tensors.at(0)) == DTYPE_FP32 &&
             (axis == 2 || axis == 3));
  }

  int get_local_buffer_size(int layer_id, const int** shapes) override {
    set_layer_id(layer_id);
    const int* s = shapes[0];
    const int n = s[0], c = s[1], h = s[2], w = s[3];
    const int axis = kernel_axis();
    const int len = axis == 3 ? w : h;
    if (len == 1 || net_graph->get_tensor_data_type(in_tensors.at(0)) != DTYPE_FP32) return 0;
    const int npu = chip().get_npu_num();
    const int eu = chip().get_eu_num(DTYPE_FP32);
    const int m = ceiling_func(c, npu) * n * (ceiling_func(h * w, eu) * eu) * 4;
    return std::min(ceiling_func(len * 4, npu) * npu + m, ceiling_func(m, npu) * npu + len * 4);
  }
};

REGISTER_QY7104X_LAYER(Arg, QYNET_ARG);

}  // namespace qycompiler
