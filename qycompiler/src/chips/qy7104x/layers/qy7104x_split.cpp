// QY7104XSplittf: cuts its input into consecutive pieces along one axis.
// Static-only: the records carry the tensors and the piece sizes through
// host arrays that live until the entry returns.
#include <cstdint>
#include <vector>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "data_move_records.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/slice/qycompiler_splittflayer.h"
#include "local_view_limits.h"
#include "qycompiler_utils.h"

namespace qycompiler {

class QY7104XSplittf : public qycompiler_splittflayer {
 public:
  bool has_local_layer(int layer_id) const override { return true; }
  // Only the c, h and w axes of the local view can be cut locally, and of a
  // tensor of more axes only those the view keeps apart. The groups are not
  // formed yet: a tensor of five or more axes may land in a group over
  // depth, where the local split leaves wrong values past the first depth
  // (cut along the channels or the depth alike), so such a split runs global.
  bool if_set_to_global_layer(int layer_id) override {
    const int axis = split_axis_of(layer_id);
    const int dims =
        net_graph->get_tensor_shape_size(net_graph->get_layer_input_tensors(layer_id).at(0));
    return axis < 1 || axis > 3 || dims >= 5 || !local_view_limits::keeps_axis(dims, axis, false);
  }

  void global_layer_proc() override {
    const int in = in_tensors.at(0);
    std::vector<uint64_t> outs;
    for (int out : out_tensors) outs.push_back(net_graph->get_tensor_global_mem(out)->address);
    int shape[8] = {0};
    const int dims = net_graph->get_tensor_dim(in, shape, 0, false);
    const int axis = split_axis_of(layer_id);
    const std::vector<int> sizes = piece_sizes(axis < dims ? shape[axis] : 0);
    qy7104x_call_entry<split_global_param_t>(
        *this, backend_entry::split_global, false, [&](split_global_param_t& p) {
          p.input_addr = net_graph->get_tensor_global_mem(in)->address;
          p.output_addrs = outs.data();
          for (int i = 0; i < dims && i < 8; ++i) p.input_shape[i] = shape[i];
          p.shape_dim = dims;
          p.split_axis = axis;
          p.split_num = static_cast<int32_t>(sizes.size());
          p.split_size = sizes.data();
          p.dtype = net_graph->get_tensor_data_type(in);
        });
  }

  void qytpu_forward_local() override {
    std::vector<uint32_t> outs(out_tensors.size());
    for (size_t i = 0; i < outs.size(); ++i) outs[i] = static_cast<uint32_t>(output_offsets[i]);
    const int axis = split_axis_of(layer_id);
    const std::vector<int> sizes = piece_sizes(axis >= 0 && axis < 4 ? shape[axis] : 0);
    qy7104x_call_entry<split_local_param_t>(*this, backend_entry::split_local, true,
                                            [&](split_local_param_t& p) {
                                              p.input_addr = input_offset;
                                              p.output_addrs = outs.data();
                                              for (int i = 0; i < 4; ++i)
                                                p.input_shape[i] = shape[i];
                                              p.split_axis = axis;
                                              p.split_num = static_cast<int32_t>(sizes.size());
                                              p.split_size = sizes.data();
                                              p.dtype = dtype;
                                            });
  }

 private:
  int split_axis_of(int id) const {
    int axis = net_graph->get_layer_param(id).layer_param_u.split_tf_layer_param.axis;
    if (axis < 0)
      axis += net_graph->get_tensor_shape_size(net_graph->get_layer_input_tensors(id).at(0));
    return axis;
  }
  std::vector<int> piece_sizes(int axis_size) const {
    const split_tf_layer_param_t& lp = param->layer_param_u.split_tf_layer_param;
    const std::vector<int> sizes = get_split_vector(lp.split_num, lp.split_size, axis_size);
    // The kernels read split_num 1 as an equal split into split_size[0]
    // parts: one piece is the whole axis, an equal split into one part.
    if (sizes.size() == 1) return {1};
    return sizes;
  }
};

REGISTER_QY7104X_LAYER(Splittf, QYNET_SPLIT_TF);

}  // namespace qycompiler
