// QY7104XDepth2Space, QY7104XBatch2Space, QY7104XShuffleChannel: move data
// between the spatial and the channel or batch dimensions, globally only.
#include <cstdint>

#include "chips/qy7104x/layers/qy7104x_bound_entry.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "depth2space_limits.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/movement/qycompiler_batch2spacelayer.h"
#include "layers/movement/qycompiler_depth2spacelayer.h"
#include "layers/movement/qycompiler_shufflechannellayer.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "rearrange_records.h"

namespace qycompiler {

class QY7104XDepth2Space : public qycompiler_depth2spacelayer {
 public:
  // The NCHW column-row-depth form loads block-width input rows side by side
  // into a third of a lane: a wider row is refused naming the node, when the
  // layers are grouped where even 16-bit elements would not fit, else once
  // the types are final (typed).
  // The NCHW depth-column-row space-to-depth form keeps an input row beside
  // its output row in half a lane: refused so past it.
  void refuse_wide_rows(bool typed) const {
    const depth2space_layer_param& lp = param->layer_param_u.depth2space_param;
    const int in = in_tensors.at(0);
    const int w = net_graph->get_tensor_width(in, GROUP_NORMAL);
    const int bytes = typed ? TPUInfo::get_data_byte_size(net_graph->get_tensor_data_type(in)) : 2;
    if (lp.in_is_nchw && lp.out_is_nchw && !lp.is_crd && lp.is_inversed &&
        !depth2space_limits::dcr_row_fits(w, lp.block_sizes[1], bytes))
      QY_FATAL_NO_TRACE(
          "%s: a space-to-depth of block %dx%d over rows of %d elements has no QY7104X kernel: "
          "the chip's kernel keeps a row and its output row in %lld bytes a lane",
          layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(), lp.block_sizes[0],
          lp.block_sizes[1], w, static_cast<long long>(depth2space_limits::kHalfBytes));
    // A channels-last side past the stride is transposed to channels first
    // when the layers are deployed (depth2space_channels_first): before
    // that nothing is judged (the channels-first pair's block columns past
    // the stride are split off there too).
    if (typed) refuse_wide_column_strides(bytes);
    if (!(lp.in_is_nchw && lp.out_is_nchw && lp.is_crd && !lp.is_inversed)) return;
    if (depth2space_limits::crd_row_fits(lp.block_sizes[1], w, bytes)) return;
    QY_FATAL_NO_TRACE(
        "%s: a depth-to-space of block %dx%d over rows of %d elements has no QY7104X kernel: the "
        "chip's kernel keeps %d such rows side by side in %lld bytes a lane, at most 65535 "
        "elements",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(), lp.block_sizes[0],
        lp.block_sizes[1], w, lp.block_sizes[1],
        static_cast<long long>(depth2space_limits::kBufferBytes));
  }
  // The forms the two NCHW kernels above do not take copy one block offset
  // at a time with the channels (NHWC) as the DMA's column stride.
  void refuse_wide_column_strides(int bytes) const {
    const depth2space_layer_param& lp = param->layer_param_u.depth2space_param;
    const bool nchw_pair = lp.in_is_nchw && lp.out_is_nchw;
    if (nchw_pair && lp.is_crd != lp.is_inversed) return;
    const int in = in_tensors.at(0);
    int shape[8] = {0};
    if (net_graph->get_tensor_dim(in, shape, 0, false) != 4) return;
    const int64_t bh = lp.block_sizes[0], bw = lp.block_sizes[1];
    if (bh <= 0 || bw <= 0) return;
    const int64_t c = lp.in_is_nchw ? shape[1] : shape[3];
    const int64_t cs = lp.is_inversed ? c : c / (bh * bw);
    const bool small_nchw = lp.is_inversed ? lp.out_is_nchw : lp.in_is_nchw;
    const bool big_nchw = lp.is_inversed ? lp.in_is_nchw : lp.out_is_nchw;
    if (depth2space_limits::general_form_fits(cs, bh, bw, small_nchw, big_nchw, bytes)) return;
    QY_FATAL_NO_TRACE(
        "%s: a %s of block %lldx%lld over %lld channels%s has no QY7104X kernel: the chip copies "
        "each block offset with the channels as a column stride of at most %d bytes",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(),
        lp.is_inversed ? "space-to-depth" : "depth-to-space", static_cast<long long>(bh),
        static_cast<long long>(bw), static_cast<long long>(lp.is_inversed ? cs : cs * bh * bw),
        nchw_pair ? "" : " in NHWC", MAX_WSTRIDE_BYTE_LEN);
  }
  bool if_set_to_global_layer(int layer_id) override {
    set_layer_id(layer_id);
    refuse_wide_rows(false);
    return true;
  }
  // Asked when the memory is planned, on the final types, before any code:
  // the layer always runs alone.
  void get_global_buffer_size(int id, intermedia_buf_info_st& info) override {
    set_layer_id(id);
    refuse_wide_rows(true);
    qycompiler_depth2spacelayer::get_global_buffer_size(id, info);
  }
  // The entry is bound once per object and called directly with the net's
  // command node.
  void global_layer_proc() override {
    refuse_wide_rows(true);
    const qy7104x_bound_entry_t entry = qy7104x_bind_entry(
        global_func, backend_entry::depth2space_global, false,
        "global_func && \"can not find symbol: backend_api_depth2space_global\"");
    const GraphEdge* in = net_graph->get_layer_input_edges(layer_id).at(0);
    const GraphEdge* out = net_graph->get_layer_output_edges(layer_id).at(0);
    const depth2space_layer_param& lp = param->layer_param_u.depth2space_param;
    depth2space_param_t p = qy7104x_make_record<depth2space_param_t>([&](depth2space_param_t& r) {
      r.input_addr = in->get_globalmem_addr(nullptr);
      r.output_addr = out->get_globalmem_addr(nullptr);
      int shape[8] = {0};
      r.input_dims = in->get_shape(shape, 0);
      for (int i = 0; i < r.input_dims && i < 8; ++i) r.input_shape[i] = shape[i];
      r.block_h = lp.block_sizes[0];
      r.block_w = lp.block_sizes[1];
      r.in_is_nchw = lp.in_is_nchw;
      r.out_is_nchw = lp.out_is_nchw;
      r.is_inversed = lp.is_inversed;
      r.is_crd = lp.is_crd;
      r.dtype = in->get_data_type();
    });
    entry(&p, static_cast<int>(sizeof(p)), ctx != nullptr ? ctx->get_cmd_id_node() : nullptr);
  }
  void qytpu_forward_local() override {}
};

class QY7104XBatch2Space : public qycompiler_batch2spacelayer, public dynamic_layer {
 public:
  // The kernel lays the block columns of an element side by side in a
  // third of a lane: a wider block is refused naming the node (a block fed
  // at run time is the kernel's run-time check).
  void refuse_wide_block() const {
    const batch2space_layer_param& lp = param->layer_param_u.batch2space_param;
    if (lp.block_is_dynamic == 0 && !depth2space_limits::batch2space_block_fits(lp.block_sizes[1]))
      QY_FATAL_NO_TRACE(
          "%s: a batch-to-space of block %dx%d has no QY7104X kernel: the chip's kernel keeps the "
          "block's %d columns of an element side by side in %lld bytes a lane (at most %lld)",
          layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(), lp.block_sizes[0],
          lp.block_sizes[1], lp.block_sizes[1],
          static_cast<long long>(depth2space_limits::kBufferBytes),
          static_cast<long long>(depth2space_limits::kBufferBytes / 64));
  }
  // Asked when the memory is planned, before any code or IR: the layer
  // always runs alone.
  void get_global_buffer_size(int id, intermedia_buf_info_st& info) override {
    set_layer_id(id);
    refuse_wide_block();
    qycompiler_batch2spacelayer::get_global_buffer_size(id, info);
  }
  void assign(batch2space_global_spec_t& p) const {
    const batch2space_layer_param& lp = param->layer_param_u.batch2space_param;
    refuse_wide_block();
    p.block_sizes[0] = lp.block_sizes[0];
    p.block_sizes[1] = lp.block_sizes[1];
    for (int i = 0; i < 4; ++i) p.crop_sizes[i] = lp.crop_sizes[i];
  }
  void global_layer_proc() override {
    qy7104x_call_entry<batch2space_global_spec_t>(*this, backend_entry::batch2space, false,
                                                  [&](batch2space_global_spec_t& p) { assign(p); });
  }
  // The generic class never places the layer in a group.
  void qytpu_forward_local() override { QY_ASSERT(0); }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<batch2space_global_spec_t>(
        buffer, [&](batch2space_global_spec_t& p) { assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_BATCH2SPACE); }
};

class QY7104XShuffleChannel : public qycompiler_shufflechannellayer {
 public:
  void global_layer_proc() override {
    const int in = in_tensors.at(0);
    qy7104x_call_entry<shuffle_channel_param_t>(
        *this, backend_entry::shuffle_channel, false, [&](shuffle_channel_param_t& p) {
          p.input_addr = net_graph->get_tensor_global_mem(in)->address;
          p.output_addr = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
          int shape[8] = {0};
          p.input_dims = net_graph->get_tensor_dim(in, shape, 0, false);
          for (int i = 0; i < p.input_dims && i < 8; ++i) p.input_shape[i] = shape[i];
          p.group = param->layer_param_u.shufflechannel_param.group;
          p.dtype = net_graph->get_tensor_data_type(in);
        });
  }
  int get_local_buffer_size(int layer_id, const int** shapes) override { return 0; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
};

REGISTER_QY7104X_LAYER(Depth2Space, QYNET_DEPTH2SPACE);
REGISTER_QY7104X_LAYER(Batch2Space, QYNET_BATCH2SPACE);
REGISTER_QY7104X_LAYER(ShuffleChannel, QYNET_SHUFFLECHANNEL);

}  // namespace qycompiler
