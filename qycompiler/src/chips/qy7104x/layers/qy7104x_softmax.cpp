// QY7104XSoftmax: softmax (and log-softmax) over a range of axes; an 8-bit
// layer with an exponent table has its own global kernel. Dynamic: the
// global records are also the IR blocks.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/active/qycompiler_softmaxlayer.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"
#include "softmax_cumsum_records.h"
#include "softmax_limits.h"

namespace qycompiler {

class QY7104XSoftmax : public qycompiler_softmaxlayer, public dynamic_layer {
 public:
  const softmax_layer_param& sp() const { return param->layer_param_u.softmax_param; }
  bool with_table() const { return in_tensors.size() == 2; }

  // The input's dims folded around the softmax axes.
  void fold(int32_t* outer, int32_t* axis, int32_t* inner) const {
    int dims[8];
    const int n = net_graph->get_tensor_dim(in_tensors.at(0), dims, 0, false);
    *outer = *axis = *inner = 1;
    for (int i = 0; i < n; ++i) {
      if (i < sp().begin_axis) {
        *outer *= dims[i];
      } else if (i <= sp().end_axis) {
        *axis *= dims[i];
      } else {
        *inner *= dims[i];
      }
    }
  }
  void global_assign(softmax_global_param_t& p) const {
    const int in = in_tensors.at(0);
    const DATA_TYPE_T t = net_graph->get_tensor_data_type(in);
    p.input_addr = net_graph->get_tensor_global_mem(in)->address;
    p.output_addr = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
    fold(&p.outer_num, &p.axis_num, &p.inner_num);
    p.middle_num = 1;
    p.log = sp().log;
    p.scale_val = t == DTYPE_FP32 ? 0.0f : sp().scale_val;
    p.dtype = t;
  }
  void table_assign(softmax_tflite_fix8b_param_t& p) const {
    const int in = in_tensors.at(0);
    p.input_addr = net_graph->get_tensor_global_mem(in)->address;
    p.output_addr = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
    p.table_addr = net_graph->get_tensor_global_mem(in_tensors.at(1))->address;
    fold(&p.outer_num, &p.axis_num, &p.inner_num);
    p.middle_num = 1;
    p.output_offset = sp().caller_value;
    p.scale_val = sp().scale_val;
    p.dtype = net_graph->get_tensor_data_type(in);
  }
  void local_assign(softmax_local_param_t& p) const {
    p.input_addr = static_cast<uint32_t>(input_offset);
    p.output_addr = static_cast<uint32_t>(output_offset);
    p.buffer_addr = count_only ? 0 : static_cast<uint32_t>(buffer_offset);
    p.n = n;
    p.c = c;
    p.h = h;
    p.w = w;
    p.log = sp().log;
    p.input_scale = sp().scale_val;
    p.begin_axis = sp().begin_axis;
    p.end_axis = sp().end_axis;
    p.dtype = dtype;
  }

  // The 8-bit kernel's plan of rows on the lanes runs out past about
  // 260900 channels: refused before its code, naming the node.
  void refuse_tflite_without_plan() const {
    int32_t outer = 0, axis = 0, inner = 0;
    fold(&outer, &axis, &inner);
    if (softmax_limits::tflite_fits(outer, axis, 1, inner)) return;
    QY_FATAL_NO_TRACE(
        "%s: an 8-bit softmax over %d channels has no QY7104X plan: the chip's kernel keeps a "
        "row's slices and their sums beside its table in one lane's %lld bytes",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(), axis,
        static_cast<long long>(softmax_limits::kTfliteLocalBytes));
  }
  // Asked of every layer that runs alone when the memory is planned, before
  // any code or IR: the table's kernel runs the layer alone.
  void get_global_buffer_size(int id, intermedia_buf_info_st& info) override {
    set_layer_id(id);
    if (with_table()) refuse_tflite_without_plan();
    qycompiler_softmaxlayer::get_global_buffer_size(id, info);
  }
  void global_layer_proc() override {
    if (with_table()) {
      refuse_tflite_without_plan();
      qy7104x_call_entry<softmax_tflite_fix8b_param_t>(
          *this, backend_entry::softmax_tflite_fix8b, false,
          [&](softmax_tflite_fix8b_param_t& p) { table_assign(p); });
    } else {
      qy7104x_call_entry<softmax_global_param_t>(
          *this, backend_entry::softmax_global, false,
          [&](softmax_global_param_t& p) { global_assign(p); });
    }
  }
  void qytpu_forward_local() override {
    qy7104x_call_entry<softmax_local_param_t>(*this, backend_entry::softmax_local, true,
                                              [&](softmax_local_param_t& p) { local_assign(p); });
  }
  int write_global_ir_param(void* buffer) override {
    if (with_table()) {
      refuse_tflite_without_plan();
      return qy7104x_write_ir_param<softmax_tflite_fix8b_param_t>(
          buffer, [&](softmax_tflite_fix8b_param_t& p) { table_assign(p); });
    }
    return qy7104x_write_ir_param<softmax_global_param_t>(
        buffer, [&](softmax_global_param_t& p) { global_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_SOFTMAX); }
  // The kernels compute in FP32: a softmax named in a 16-bit layer list
  // stays an FP32 layer, converted around.
  bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                    const std::map<std::string, DATA_TYPE_T>&) override {
    return softmax_limits::takes_dtype(dtype == DTYPE_FP32,
                                       dtype == DTYPE_INT8 || dtype == DTYPE_UINT8) &&
           __assign_all_dtype(node, dtype);
  }

  bool has_local_layer(int layer_id) const override { return true; }
  // The local kernel reduces h, w or both of a 4-D slice, without a table.
  // A slice of five axes or more folds the last ones into w: its axes are
  // no longer the tensor's, so such a softmax runs alone.
  bool if_set_to_global_layer(int layer_id) override {
    set_layer_id(layer_id);
    const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(layer_id);
    int dims[8];
    const int rank = ins.empty() ? 0 : net_graph->get_tensor_dim(ins[0]->get_id(), dims, 0, false);
    return !(rank <= 4 && sp().begin_axis > 1 && sp().end_axis <= 3 &&
             ins.size() != 2);
  }
  bool allow_data_split(int layer_id, int dim) override {
    set_layer_id(layer_id);
    return dim < sp().begin_axis || dim > sp().end_axis;
  }
  int get_local_buffer_size(int layer_id, const int** shapes) override {
    set_layer_id(layer_id);
    const int sc = shapes[0][1], sh = shapes[0][2], sw = shapes[0][3];
    const int e = chip().get_eu_num(DTYPE_FP32);
    const int k = ceiling_func(sc, chip().get_npu_num());
    auto a = [e](int x) { return e * ceiling_func(x, e); };
    const int begin = sp().begin_axis, end = sp().end_axis;
    int size = 0;
    if (begin == end) {
      size = begin == 2 ? a(sw) * k * 4 : begin == 3 ? a(sh) * k * 4 : 0;
    } else if (begin == 2 && end == 3) {
      size = e * k * 4;
    }
    size += a(32) * 4 + a(192) * 4;
    size += 2 * a(sh * sw) * k * 4;
    if (sp().log) size += a(sh * sw) * k * 4;
    return size;
  }
};

REGISTER_QY7104X_LAYER(Softmax, QYNET_SOFTMAX);

}  // namespace qycompiler
