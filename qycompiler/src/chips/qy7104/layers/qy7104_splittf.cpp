// QY7104Splittf: the TensorFlow-style split of the QY7104. 32-bit splits
// may run inside a layer group through the backend's local split; 8-bit
// and 16-bit ones along the batch run globally, and the 8-bit global form
// asks the kernel itself how much scratch it needs.
#include <cstdint>
#include <memory>
#include <vector>

#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "chips/qy7104/qyfunc_7104.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/slice/qycompiler_splittflayer.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qyfunc/qyfunc.h"

namespace qycompiler {

class QY7104Splittf : public qycompiler_splittflayer {
 public:
  void global_layer_proc() override {
    qy7104_global_splittf_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }

  bool has_local_layer(int) const override { return true; }

  bool if_set_to_global_layer(int layer_id) override {
    const GraphEdge* in = net_graph->get_layer_input_edges(layer_id).at(0);
    const int dims = in->param.dims;
    int axis = net_graph->get_layer_param(layer_id).layer_param_u.split_tf_layer_param.axis;
    if (axis < 0) axis += dims;
    return (get_type_len(in->get_data_type()) != 4 && axis == 0) || dims > 4 ||
           net_graph->dynamic();
  }

  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    uint64_t size = 0;
    const DATA_TYPE_T dt = net_graph->get_layer_input_edges(layer_id).at(0)->get_data_type();
    if (dt == DTYPE_INT8 || dt == DTYPE_UINT8) {
      // The object is shared by every split: bind this one first.
      param = &net_graph->get_layer_param(layer_id);
      in_tensors = net_graph->get_layer_input_tensors(layer_id);
      out_tensors = net_graph->get_layer_output_tensors(layer_id);
      const tensor_param& ip = net_graph->get_tensor_param(in_tensors.at(0));
      const int n = ip.dims;
      const int axis = split_axis(n);
      std::vector<int> sizes = split_sizes(ip.shape[axis]);
      int shape[8];
      for (int i = 0; i < 8; ++i) shape[i] = ip.shape[i];
      binding()->dl_nodechip_split_tf_fix8b(
          0, 0, 0, &size, shape, n, net_graph->get_tensor_global_store_mode(in_tensors[0]),
          net_graph->get_tensor_global_store_mode(out_tensors.at(0)), axis, sizes.data(),
          static_cast<int>(sizes.size()), nullptr, nullptr);
    }
    info = intermedia_buf_info_st();
    info.size = size;
  }

  void get_fix8b_store_mode_info(int, fix8b_store_mode_layer_info_t* info) override {
    info->info0 = info->info1 = info->info2 = 1;
  }

  void qytpu_forward_local() override {
    const int in = in_tensors.at(0);
    const tensor_param& ip = net_graph->get_tensor_param(in);
    const int axis = split_axis(ip.dims);
    // The local slice has four extents; a deeper axis belongs to the global form.
    if (axis >= 4) {
      QY_FATAL_NO_TRACE(
          "QY7104Splittf: split layer \"%s\" has axis %d of %d dims, local "
          "splits take 4",
          layer_label().c_str(), axis, ip.dims);
    }
    std::vector<int> sizes = split_sizes(shape[axis]);
    if (ip.data_type == DTYPE_INT8 || ip.data_type == DTYPE_UINT8) {
      // The batch is counted in 4N groups.
      shape[0] = (shape[0] + 3) / 4;
    }
    binding()->dl_nodechip_split_tf_local(input_offset, output_offsets, shape, axis, sizes.data(),
                                          static_cast<int>(sizes.size()), bdc_id_node,
                                          gdma_id_node);
  }

 private:
  static QYFunc7104* binding() {
    auto* f = dynamic_cast<QYFunc7104*>(QYFunc::instance());
    if (f == nullptr) QY_FATAL_NO_TRACE("QY7104Splittf: the backend binding is not the QY7104's");
    return f;
  }

  std::string layer_label() const {
    return out_tensors.empty() ? std::to_string(layer_id)
                               : net_graph->get_tensor_name(out_tensors[0]);
  }

  // The record's axis, any negative one counted from the end.
  int split_axis(int dims) const {
    const int axis = param->layer_param_u.split_tf_layer_param.axis;
    const int a = axis < 0 ? axis + dims : axis;
    if (a < 0 || a >= dims) {
      QY_FATAL_NO_TRACE("QY7104Splittf: split layer \"%s\" has axis %d for %d dims",
                        layer_label().c_str(), axis, dims);
    }
    return a;
  }

  // One size per part; the kernels write one part per output.
  std::vector<int> split_sizes(int extent) const {
    const split_tf_layer_param_t& sp = param->layer_param_u.split_tf_layer_param;
    // The record holds at most 8 sizes; a larger count would read past them.
    if (sp.split_num < 1 || sp.split_num > 8) {
      QY_FATAL_NO_TRACE("QY7104Splittf: split layer \"%s\" has %d split sizes, 1 to 8 are read",
                        layer_label().c_str(), sp.split_num);
    }
    std::vector<int> sizes = get_split_vector(sp.split_num, sp.split_size, extent);
    if (sizes.size() > out_tensors.size()) {
      QY_FATAL_NO_TRACE("QY7104Splittf: split layer \"%s\" makes %d parts for %d outputs",
                        layer_label().c_str(), static_cast<int>(sizes.size()),
                        static_cast<int>(out_tensors.size()));
    }
    return sizes;
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_SplittfLayer() {
  return std::make_shared<QY7104Splittf>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_SPLIT_TF, Creator_QY7104_SplittfLayer);

}  // namespace qycompiler
