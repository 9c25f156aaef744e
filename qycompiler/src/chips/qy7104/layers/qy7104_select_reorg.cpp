// QY7104Arg, QY7104IndexSelect and QY7104Reorg: the chip's arg-max/min
// (an FP32 arg over height or width may join layer groups), the always
// global index select and the reorganisation, with their scratch requests.
#include <cstdint>
#include <memory>
#include <numeric>

#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/index/qycompiler_arglayer.h"
#include "layers/index/qycompiler_indexlayers.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/movement/qycompiler_reorglayer.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

// Connects the arg, index-select and reorg layers to the chip's kernels. The global entries pass
// the whole layer on, while the local entries of arg and reorg work on slice fields already held
// by the object. The scratch queries work from a layer id and the graph instead, since they size
// buffers rather than run a kernel. The macro at the end gives each class its factory and
// registration.
class QY7104Arg : public qycompiler_arglayer {
 public:
  void global_layer_proc() override {
    qy7104_global_arg_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }

  void qytpu_forward_local() override {
    // When values_offset is -1 the kernel gets output_offset for both addresses, so the marker is
    // not cast to 0xffffffff and taken for an address.
    const int second = values_offset == -1 ? output_offset : values_offset;
    qy7104_arg_forward_local(static_cast<DATA_TYPE_T>(input_dtype), param,
                             static_cast<uint32_t>(input_offset),
                             static_cast<uint32_t>(output_offset), static_cast<uint32_t>(second),
                             static_cast<uint32_t>(imm_offset), input_shape[0], input_shape[1],
                             input_shape[2], input_shape[3], bdc_id_node, gdma_id_node);
  }

  bool if_set_to_global_layer(int layer_id) override {
    const GraphEdge* in = net_graph->get_layer_input_edges(layer_id).at(0);
    const int axis = net_graph->get_layer_param(layer_id).layer_param_u.arg_param.axis;
    // The axis is compared as stored, so a value other than 2 or 3, a negative one included,
    // selects the global form.
    return in->get_data_type() != DTYPE_FP32 || (axis != 2 && axis != 3);
  }

  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override {
    if (net_graph->get_layer_input_edges(layer_id).at(0)->get_data_type() != DTYPE_FP32) return 0;
    const int* s = input_slice_shapes[0];
    const int64_t eu = chip().get_eu_num(DTYPE_FP32);
    const int64_t hw = static_cast<int64_t>(s[2]) * s[3];
    // Each lane holds its share of the channels, every plane is padded to whole rows of execution
    // units, and one further row is added. Supposing 32 units and 64 lanes, a 1x65x5x7 slice needs
    // 1 * 2 * 64 * 4 + 128 = 640 bytes. The sum is kept in 64 bits until the final cast.
    const int64_t size = static_cast<int64_t>(s[0]) * ceiling_func(s[1], chip().get_npu_num()) *
                             ((hw + eu - 1) / eu * eu) * 4 +
                         eu * 4;
    return static_cast<int>(size);
  }

  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    // Clearing the record first means the early return below reports zero for both sizes.
    info = intermedia_buf_info_st();
    const int in = net_graph->get_layer_input_tensors(layer_id).at(0);
    const int out = net_graph->get_layer_output_tensors(layer_id).at(0);
    const DATA_TYPE_T dt = net_graph->get_tensor_data_type(in);
    if (dt != DTYPE_INT8 && dt != DTYPE_UINT8) return;
    // A whole 4N copy of the input, and four bytes per output element of
    // the batch rounded up to 4.
    info.size = static_cast<uint64_t>(ceiling_func(net_graph->get_tensor_nums(in), 4)) * 4 *
                net_graph->get_tensor_channels(in) * net_graph->get_tensor_height(in, GROUP_NORMAL) *
                net_graph->get_tensor_width(in, GROUP_NORMAL);
    // Sixteen is four batch items of four bytes: a batch of 5 gives 2 * 16 = 32 bytes per output
    // position, enough for 8 items.
    info.size2 = static_cast<uint64_t>(ceiling_func(net_graph->get_tensor_nums(out), 4)) * 16 *
                 net_graph->get_tensor_channels(out) * net_graph->get_tensor_height(out, GROUP_NORMAL) *
                 net_graph->get_tensor_width(out, GROUP_NORMAL);
  }
};

class QY7104IndexSelect : public qycompiler_indexselectlayer {
 public:
  void global_layer_proc() override {
    qy7104_global_index_select_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  bool if_set_to_global_layer(int) override { return true; }
  bool must_dynamic_run(int) const override { return true; }

  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
    const GraphEdge* in = net_graph->get_layer_input_edges(layer_id).at(0);
    const DATA_TYPE_T data_type = in->get_data_type();
    const int in_tensor_id = in->get_id();
    QY_ASSERT(data_type == DTYPE_UINT8 || data_type == DTYPE_INT8 || data_type == DTYPE_FP32 ||
                  data_type == DTYPE_INT32,
              "in_tensor_id:%d tensor data_type:%d only support DTYPE_UINT8:          3, "
              "DTYPE_INT8: 2, DTYPE_FP32: 0, DTYPE_INT32: 6",
              in_tensor_id, data_type);
    // Starting from 1 makes an input without dimensions count as one element, while an extent of 0
    // brings the size down to 0.
    uint64_t count = 1;
    for (int i = 0; i < in->param.dims; ++i) count *= static_cast<uint64_t>(in->param.shape[i]);
    const uint64_t bytes = data_type == DTYPE_FP32 || data_type == DTYPE_INT32 ? 4 : 1;
    // Room for the input twice over: a 2x3 INT32 input asks for 2 * 6 * 4 = 48 bytes, an INT8 one
    // for 12.
    info.size = 2 * count * bytes;
  }

  void get_fix8b_store_mode_info(int, fix8b_store_mode_layer_info_t* info) override {
    info->info0 = 2;
    info->info1 = 2;
    info->info2 = 1;
  }
};

class QY7104Reorg : public qycompiler_reorglayer {
 public:
  void global_layer_proc() override {
    qy7104_global_reorg_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }

  void qytpu_forward_local() override {
    qy7104_reorg_forward_local(input_dtype, param, input_offset, output_offset, imm_offset,
                               input_shape, output_shape, is_counting, bdc_id_node, gdma_id_node);
  }

  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override {
    const reorg_layer_param& r = net_graph->get_layer_param(layer_id).layer_param_u.reorg_param;
    const int* s = input_slice_shapes[0];
    // Outside FP32, four batch items share one 32-bit word, so a batch of 5 counts as 2. That is
    // why the plane size below can use the FP32 width for both cases.
    const int k = net_graph->is_fp32_layer(layer_id) ? s[0] : ceiling_func(s[0], 4);
    const int unit = k * ceiling_func(s[1], chip().get_npu_num()) *
                     get_neuron_csize_local(chip(), s[2], s[3], DTYPE_FP32);
    const int64_t ss = static_cast<int64_t>(r.stride) * r.stride;
    // The reversed form needs one unit fewer than the square of the stride: stride 2 gives 3
    // units.
    if (r.reverse != 0) return static_cast<int>(static_cast<int64_t>(unit) * (ss - 1));
    // An empty slice height has no blocks to gather.
    if (s[2] <= 0 || ss <= 0) return 0;
    // The buffer covers the further slices needed until the rows reach a common multiple of the
    // slice height and the squared stride. For stride 2 and height 6 the multiple is 12, so 12 / 6
    // - 1 = 1 unit is kept; for height 4 it is 4 and nothing is kept.
    const int64_t lcm = ss * (s[2] / std::gcd(static_cast<int64_t>(s[2]), ss));
    return static_cast<int>(static_cast<int64_t>(unit) * (lcm / s[2] - 1));
  }

  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
    // The global form asks for as much scratch as the input itself occupies.
    info.size = static_cast<uint64_t>(net_graph->get_layer_input_edges(layer_id).at(0)->get_mem_size());
  }
};

// The suffix is pasted into both the class name and the factory name, so it must match a QY7104
// class defined above. The layer type is passed separately because its spelling differs, as in
// IndexSelect and QYNET_INDEX_SELECT.
#define QY7104_SELECT_REORG_CLASS(suffix, type)                        \
  std::shared_ptr<qycompiler_layer> Creator_QY7104_##suffix##Layer() { \
    return std::make_shared<QY7104##suffix>();                         \
  }                                                                    \
  REGISTER_QYCOMPILER_LAYER(QY7104, type, Creator_QY7104_##suffix##Layer);
QY7104_SELECT_REORG_CLASS(Arg, QYNET_ARG)
QY7104_SELECT_REORG_CLASS(IndexSelect, QYNET_INDEX_SELECT)
QY7104_SELECT_REORG_CLASS(Reorg, QYNET_REORG)
#undef QY7104_SELECT_REORG_CLASS

}  // namespace qycompiler
