// QY7104XReorg: space-to-depth by a stride, or its inverse. Static-only; a
// local layer needs a work buffer for the planes it regroups.
#include <cstdint>
#include <string>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "depth2space_limits.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/movement/qycompiler_reorglayer.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"
#include "rearrange_records.h"

namespace qycompiler {

namespace {

int32_t gcd32(int32_t a, int32_t b) {
  while (b != 0) {
    const int32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Bytes of one channel's h x w plane in one NPU; the QY7104 lays every type
// out as FP32.
int32_t plane_bytes(const TPUInfo& chip, int32_t h, int32_t w, DATA_TYPE_T t) {
  if (chip.four_byte_lanes()) t = DTYPE_FP32;
  const int32_t eu = chip.get_eu_num(t);
  const int32_t len = chip.four_byte_lanes() ? 4 : TPUInfo::get_data_byte_size(t);
  return ceiling_func(h * w, eu) * eu * len;
}

}  // namespace

class QY7104XReorg : public qycompiler_reorglayer {
 public:
  // Asked when the memory is planned, on the final types, before any code:
  // a layer that runs alone takes the global kernel.
  void get_global_buffer_size(int id, intermedia_buf_info_st& info) override {
    set_layer_id(id);
    refuse_past_limits(true);
    qycompiler_reorglayer::get_global_buffer_size(id, info);
  }
  void global_layer_proc() override {
    const int in = in_tensors.at(0);
    refuse_past_limits(true);
    qy7104x_call_entry<reorg_param_t>(
        *this, backend_entry::reorg_global, false, [&](reorg_param_t& p) {
          p.input_addr = net_graph->get_tensor_global_mem(in)->address;
          p.output_addr = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
          p.input_shape[0] = net_graph->get_tensor_nums(in);
          p.input_shape[1] = net_graph->get_tensor_channels(in);
          p.input_shape[2] = net_graph->get_tensor_height(in, GROUP_NORMAL);
          p.input_shape[3] = net_graph->get_tensor_width(in, GROUP_NORMAL);
          common_assign(p, net_graph->get_tensor_data_type(in));
        });
  }
  void qytpu_forward_local() override {
    qy7104x_call_entry<reorg_param_t>(*this, backend_entry::reorg_local, true,
                                      [&](reorg_param_t& p) {
                                        p.input_addr = static_cast<uint32_t>(input_offset);
                                        p.buffer_addr = static_cast<uint32_t>(imm_offset);
                                        p.output_addr = static_cast<uint32_t>(output_offset);
                                        for (int i = 0; i < 4; ++i)
                                          p.input_shape[i] = input_shape[i];
                                        common_assign(p, input_dtype);
                                      });
  }
  // Space to depth leaves its local output in phase blocks, which are the
  // output's aligned layout only for one batch item over whole channel
  // rows (and whole blocks of rows and columns); other shapes run global.
  bool has_local_layer(int id) const override {
    const reorg_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.reorg_param;
    if (lp.reverse != 0) return true;
    const int in = net_graph->get_layer_input_tensors(id).at(0);
    return depth2space_limits::reorg_local_s2d_fits(
        net_graph->get_tensor_nums(in), net_graph->get_tensor_channels(in),
        net_graph->get_tensor_height(in, GROUP_NORMAL),
        net_graph->get_tensor_width(in, GROUP_NORMAL), lp.stride, chip().get_npu_num());
  }
  bool if_set_to_global_layer(int id) override {
    set_layer_id(id);
    refuse_past_limits(false);
    return !has_local_layer(id);
  }
  int get_local_buffer_size(int id, const int** shapes) override {
    const reorg_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.reorg_param;
    const int* s = shapes[0];
    const int32_t n = s[0], c = s[1], h = s[2], w = s[3];
    const DATA_TYPE_T t =
        net_graph->get_tensor_data_type(net_graph->get_layer_input_tensors(id).at(0));
    const int32_t g = n * ceiling_func(c, chip().get_npu_num()) * plane_bytes(chip(), h, w, t);
    const int32_t block = lp.stride * lp.stride;
    if (lp.reverse != 0) return g * (block - 1);
    if (h <= 0 || block <= 0) return 0;
    const int32_t lcm = block * (h / gcd32(h, block));
    return g * (lcm / h - 1);
  }

 private:
  // Either way the kernels move whole groups of stride x stride channels;
  // space to depth (reverse 0) reads its input as rows of w x stride
  // elements, one of which must fit half a lane beside its output row. A
  // layer past them is refused naming the node, when the layers are grouped
  // (the row where even 16-bit elements would not fit), else when its code
  // is begun (typed: the types are final).
  void refuse_past_limits(bool typed) const {
    const reorg_layer_param& lp = param->layer_param_u.reorg_param;
    const int in = in_tensors.at(0);
    const int c = net_graph->get_tensor_channels(in);
    const int w = net_graph->get_tensor_width(in, GROUP_NORMAL);
    const std::string node = layer_label(net_graph, net_graph->get_layer_by_id(layer_id));
    // Space to depth moves every element of the input, C * H * W of them:
    // with a height or width the stride does not divide, the output of
    // H / stride x W / stride planes could not hold them. Such a layer has
    // no local form: it is judged where it runs alone.
    const int h = net_graph->get_tensor_height(in, GROUP_NORMAL);
    if (typed && lp.reverse == 0 && lp.stride > 0 && (h % lp.stride != 0 || w % lp.stride != 0))
      QY_FATAL_NO_TRACE(
          "%s: a reorg (space to depth) of a %dx%d plane by stride %d has no QY7104X kernel: the "
          "stride must divide the height and the width",
          node.c_str(), h, w, lp.stride);
    if (!depth2space_limits::reorg_channels_fit(c, lp.stride, lp.stride))
      QY_FATAL_NO_TRACE(
          "%s: a reorg by stride %d of %d channels has no QY7104X kernel: the chip's reorg moves "
          "whole groups of %d channels",
          node.c_str(), lp.stride, c, lp.stride * lp.stride);
    const int bytes = typed ? TPUInfo::get_data_byte_size(net_graph->get_tensor_data_type(in)) : 2;
    if (lp.reverse == 0 &&
        !depth2space_limits::dcr_row_fits(int64_t{w} * lp.stride, lp.stride, bytes))
      QY_FATAL_NO_TRACE(
          "%s: a reorg by stride %d over rows of %d elements has no QY7104X kernel: the chip's "
          "kernel keeps a row of %lld elements and its output row in %lld bytes a lane",
          node.c_str(), lp.stride, w, static_cast<long long>(int64_t{w} * lp.stride),
          static_cast<long long>(depth2space_limits::kHalfBytes));
  }
  void common_assign(reorg_param_t& p, DATA_TYPE_T t) const {
    const reorg_layer_param& lp = param->layer_param_u.reorg_param;
    p.input_dims = 4;
    p.block_h = lp.stride;
    p.block_w = lp.stride;
    p.is_inversed = lp.reverse;
    p.dtype = t;
  }
};

REGISTER_QY7104X_LAYER(Reorg, QYNET_REORG);

}  // namespace qycompiler
