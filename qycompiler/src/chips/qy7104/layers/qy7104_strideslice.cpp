// QY7104StrideSlice: the strided slice of the QY7104. The generic class
// resolves the dense slice; the chip decides where it runs and asks the
// 8-bit kernel itself how much global scratch it needs.
#include <cmath>
#include <cstdint>

#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "chips/qy7104/qyfunc_7104.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/slice/qycompiler_strideslicelayer.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// Decides where a strided slice may run and passes the resolved slice to the chip's kernels. A
// layer stays in a group only after a chain of tests on shape, stride, channel start and storage
// mode. For types other than FP32 and INT32 the scratch query resolves the slice itself and has
// the kernel report a size through the checked binding. Both queries overwrite tensor lists in the
// shared object, so a caller must not rely on an earlier layer's lists surviving them.
QYFunc7104* qy7104_binding() {
  auto* f = dynamic_cast<QYFunc7104*>(QYFunc::instance());
  if (f == nullptr) QY_FATAL_NO_TRACE("QY7104StrideSlice: the backend binding is not the QY7104's");
  return f;
}

}  // namespace

class QY7104StrideSlice : public qycompiler_strideslicelayer {
 public:
  void qytpu_forward_local() override {
    // The local kernel takes 32-bit addresses, so just the low half of each address is passed.
    qy7104_stride_slice_forward_local(dtype, param, static_cast<int>(input_addr & 0xffffffffu),
                                      static_cast<int>(output_addr & 0xffffffffu), shape, dims,
                                      begin, end, stride, begin_mask, end_mask, bdc_id_node);
  }

  void qytpu_forward_global() override {
    qy7104_global_strideslice_ctrl(net_graph, ctx, in_tensors, out_tensors, param, shape, dims,
                                   begin, end, stride, shrink_mask);
  }

  bool if_set_to_global_layer(int layer_id) override {
    for (const GraphEdge* e : net_graph->get_layer_input_edges(layer_id)) {
      if (e->get_param().tensor_type == QYNET_NEURON_SHAPE) return true;
    }
    bool result = !has_local_layer(layer_id);
    in_tensors = net_graph->get_layer_input_tensors(layer_id);
    const tensor_param& ip = net_graph->get_tensor_param(in_tensors.at(0));
    // This test must precede the code below, which reads four extents and four strides by fixed
    // position.
    if (ip.dims != 4) return true;
    const stride_slice_layer_param& lp =
        net_graph->get_layer_param(layer_id).layer_param_u.stride_slice_param;
    for (int i = 0; i < 4; ++i) {
      if (lp.stride[i] < 0) return true;
    }
    const int64_t N = ip.shape[0], C = ip.shape[1], H = ip.shape[2], W = ip.shape[3];
    const int64_t eu = chip().get_eu_num(DTYPE_FP32), npu = chip().get_npu_num();
    // Strides of the kernel's lane and batch walks must fit its 19-bit fields.
    const int64_t a = (H * W + eu - 1) / eu * eu;
    const int64_t b = C == 1 ? 1 : lp.stride[1] * a;
    // With one batch item there is no step to the next, so the limit does not matter. Supposing 32
    // units and 64 lanes, H * W = 100 pads to 128, and 128 channels at batch stride 1 give a step
    // of 2 * 128 = 256.
    const int64_t c = N == 1 ? 1 : (C + npu - 1) / npu * a * lp.stride[0];
    if (b > 0x7FFFF || c > 0x7FFFF) result = true;
    if (result) return true;
    // Channels must be taken without gaps and start at a multiple of the lane count, so that the
    // slice moves them by whole rounds of lanes. With 64 lanes a start at 128 passes and one at 10
    // does not.
    if (lp.stride[1] != 1 || stride_slice_channel_begin(lp, static_cast<int>(C)) % npu != 0 ||
        stride_slice_changes_axes(lp)) {
      return true;
    }
    if (!net_graph->is_fp32_layer(layer_id)) {
      out_tensors = net_graph->get_layer_output_tensors(layer_id);
      const int in_mode = net_graph->get_tensor_global_store_mode(in_tensors[0]);
      const int out_mode = net_graph->get_tensor_global_store_mode(out_tensors.at(0));
      // Bit 0 of a mask belongs to the batch and replaces its stored index with the full range.
      const int end0 = (lp.end_mask & 1) ? static_cast<int>(N) : lp.end_index[0];
      const int begin0 = (lp.begin_mask & 1) ? 0 : lp.begin_index[0];
      // A zero batch stride makes no batch: the layer cannot stay in a group.
      if (lp.stride[0] == 0) return true;
      // Dividing as double before rounding up counts a partial last step: 7 items at stride 2 give
      // 4. The layer stays local if the batch is unchanged, so 8 items at stride 1 pass and at
      // stride 2 do not.
      const double out_n = std::ceil(static_cast<double>(end0 - begin0) / lp.stride[0]);
      if (out_mode != STORE_MODE_4N || in_mode != STORE_MODE_4N ||
          out_n != static_cast<double>(N)) {
        return true;
      }
    }
    return false;
  }

  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    uint64_t size = 0;
    const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(layer_id);
    const DATA_TYPE_T dt = ins.at(0)->get_data_type();
    if (dt != DTYPE_FP32 && dt != DTYPE_INT32) {
      // The object is shared by every strided slice: bind this one first.
      param = &net_graph->get_layer_param(layer_id);
      in_tensors = net_graph->get_layer_input_tensors(layer_id);
      out_tensors = net_graph->get_layer_output_tensors(layer_id);
      const tensor_param& ip = net_graph->get_tensor_param(in_tensors.at(0));
      const stride_slice_layer_param& lp = param->layer_param_u.stride_slice_param;
      int dshape[8] = {0}, d = 0, db[8] = {0}, de[8] = {0}, ds[8] = {0};
      int bmask = 0, emask = 0, smask = 0;
      // Turns the record with its ellipsis, new-axis and shrink masks into one begin, end and
      // stride per dense dimension; d receives the number of dimensions.
      stride_slice_dense_spec(ip.shape, ip.dims, lp.begin_index, lp.end_index, lp.stride,
                              lp.shape_size, lp.begin_mask, lp.end_mask, lp.ellipsis_mask,
                              lp.new_axis_mask, lp.shrink_axis_mask, dshape, &d, db, de, ds, &bmask,
                              &emask, &smask);
      // The defaults describe a dimension of extent 1 taken whole, so entries past d do not alter
      // the slice.
      int b[8] = {0, 0, 0, 0, 0, 0, 0, 0}, e[8] = {1, 1, 1, 1, 1, 1, 1, 1};
      int s[8] = {1, 1, 1, 1, 1, 1, 1, 1}, sh[8] = {1, 1, 1, 1, 1, 1, 1, 1};
      for (int i = 0; i < d && i < 8; ++i) {
        sh[i] = dshape[i];
        s[i] = ds[i];
        if (ds[i] > 0) {
          b[i] = (bmask >> i) & 1 ? 0 : db[i];
          // A negative end counts from the back: with extent 10, an end of -2 becomes 8.
          e[i] = (emask >> i) & 1 ? dshape[i] : (de[i] < 0 ? de[i] + dshape[i] : de[i]);
        } else if (ds[i] < 0) {
          // A backward walk with masked bounds begins at the last index and ends at -1, one before
          // index 0, so that element 0 is still taken.
          b[i] = (bmask >> i) & 1 ? dshape[i] - 1 : db[i];
          e[i] = (emask >> i) & 1 ? -1 : de[i];
        }
        // A shrunk dimension keeps one element. This must follow the choice of b[i] above: a begin
        // of 3 with stride 1 ends at 4.
        if ((smask >> i) & 1) e[i] = b[i] + ds[i];
      }
      // Zero addresses and a null last argument go with a pointer to size, because the call is
      // made here for the scratch size.
      qy7104_binding()->dl_nodechip_stride_slice_fix8b(
          0, 0, 0, 0, &size, sh, d, net_graph->get_tensor_global_store_mode(in_tensors[0]),
          net_graph->get_tensor_global_store_mode(out_tensors.at(0)), 0, 0, b, e, s, smask,
          nullptr);
    }
    // For FP32 and INT32 the kernel is not asked, so the cleared record reports size 0.
    info = intermedia_buf_info_st();
    info.size = size;
  }

  void get_fix8b_store_mode_info(int, fix8b_store_mode_layer_info_t* info) override {
    info->info0 = info->info1 = info->info2 = 1;
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_StrideSliceLayer() {
  return std::make_shared<QY7104StrideSlice>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_STRIDESLICE, Creator_QY7104_StrideSliceLayer);

}  // namespace qycompiler
