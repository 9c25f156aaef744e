// QY7104X classes of table lookup, gathering, indexed writes and masking:
// embedding bag, TensorFlow gather_nd, index put, index select, masked fill,
// masked select and the fused where-squeeze-gather. All run as global
// layers only; the masked selects exist only in dynamic subnets.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chips/qy7104x/layers/qy7104x_bound_entry.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "embedding_bag_limits.h"
#include "gather_mask_records.h"
#include "gather_nd_limits.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "index_put_limits.h"
#include "layer_param_records.h"
#include "layers/eltwise/qycompiler_maskedfilllayer.h"
#include "layers/index/qycompiler_indexlayers.h"
#include "layers/index/qycompiler_maskedselectlayer.h"
#include "layers/index/qycompiler_multimaskedselectlayer.h"
#include "layers/index/qycompiler_where_squeeze_gatherlayer.h"
#include "masked_fill_view.h"
#include "qycompiler_context.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// Rank and shape of a tensor at its full rank; slots past the rank stay 0.
int32_t full_shape(const NetGraph* g, int tensor, int32_t* shape) {
  const GraphEdge* e = g->get_tensor_by_id(tensor);
  int s[8] = {0};
  const int dims = std::min(e->get_shape(s, 0), 8);
  for (int i = 0; i < dims; ++i) shape[i] = s[i];
  return dims;
}

uint64_t global_addr(const NetGraph* g, int tensor) {
  return g->get_tensor_global_mem(tensor)->address;
}

}  // namespace

class QY7104XEmbeddingBag : public qycompiler_embeddingbaglayer, public dynamic_layer {
 public:
  // The kernel gathers the rows on the HAU engine, whose commands only the
  // dynamic run issues: a static command stream has no place for them.
  bool must_dynamic_run(int layer_id) const override { return true; }
  // The largest bag as the kernel reads the offsets (clipped to the index
  // list), or -1 where the offsets are run-time data.
  int64_t largest_bag(const std::vector<GraphEdge*>& ins) const {
    const int64_t indices = ins.at(1)->param.shape[0];
    if (ins.size() < 3) return -1;
    // Constant offsets reach the layer as they are or through the layer
    // that turns the coefficients into a neuron tensor.
    const GraphEdge* o = ins[2];
    const GraphNode* src = o->get_src_layer();
    if (!o->has_host_data() && src != nullptr && src->is(QYNET_COEFF2NEURON) && !src->ins.empty())
      o = src->ins[0];
    const int64_t bags = ins[2]->param.shape[0];
    if (!o->has_host_data() || o->get_data_type() != DTYPE_INT32 || bags <= 0 ||
        o->param.host_mem.mem_size() < static_cast<uint64_t>(bags) * 4)
      return -1;
    const auto* offs = static_cast<const int32_t*>(o->get_hostmem_addr(true));
    int64_t largest = 0;
    for (int64_t b = 0; b < bags; ++b) {
      const int64_t start = std::max<int64_t>(0, offs[b]);
      const int64_t end = std::min<int64_t>(indices, b + 1 < bags ? offs[b + 1] : indices);
      largest = std::max(largest, end - start);
    }
    return largest;
  }
  // The kernel pools a bag one column slice at a time, the bag's rows and
  // their transpose in a lane: one column of the largest bag must fit.
  // Refused naming the node where the offsets are the net's constants; bags
  // of run-time offsets are the kernel's run-time check.
  void refuse_past_limits() const {
    const embedding_bag_layer_param& lp = param->layer_param_u.embedding_bag_param;
    const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(layer_id);
    const std::string node = layer_label(net_graph, net_graph->get_layer_by_id(layer_id));
    if (!embedding_bag_limits::mode_fits(lp.values[2]))
      QY_FATAL_NO_TRACE("%s: an embedding bag of mode %d has no QY7104X kernel (sum, mean, max)",
                        node.c_str(), lp.values[2]);
    const int64_t bag = largest_bag(ins);
    const int bytes = TPUInfo::get_data_byte_size(ins.at(0)->get_data_type());
    if (bag >= 0 && !embedding_bag_limits::bag_fits(bag, bytes))
      QY_FATAL_NO_TRACE(
          "%s: an embedding bag of %lld indices has no QY7104X kernel: the chip's kernel keeps a "
          "bag's rows and their transpose in %lld bytes a lane",
          node.c_str(), static_cast<long long>(bag),
          static_cast<long long>((embedding_bag_limits::kBanks - 2) *
                                 embedding_bag_limits::kBankBytes));
  }
  void param_assign(embeddingbag_global_param_t& p) const {
    refuse_past_limits();
    const embedding_bag_layer_param& lp = param->layer_param_u.embedding_bag_param;
    p.num_embeddings = lp.values[0];
    p.embedding_dim = lp.values[1];
    p.mode = lp.values[2];
    p.buffer_addr = param->global_buffer_addr;
  }
  void global_layer_proc() override {
    qy7104x_call_entry<embeddingbag_global_param_t>(
        *this, backend_entry::embedding_bag_global, false,
        [&](embeddingbag_global_param_t& p) { param_assign(p); });
  }
  // The gathered rows: index count x row width x element size of the table.
  // Asked when the memory is planned, before any code: the layer runs alone,
  // and what its kernel cannot take is refused here.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
    set_layer_id(layer_id);
    refuse_past_limits();
    const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(layer_id);
    const int64_t rows = ins.at(1)->param.shape[0];
    const int64_t width =
        net_graph->get_layer_param(layer_id).layer_param_u.embedding_bag_param.values[1];
    const int64_t size = rows * width * get_type_len(ins.at(0)->get_data_type());
    info.size = size > 0 ? static_cast<uint64_t>(size) : 0;
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<embeddingbag_global_param_t>(
        buffer, [&](embeddingbag_global_param_t& p) { param_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_EMBEDDING_BAG); }
};

class QY7104XGatherNdTf : public qycompiler_gatherndtflayer {
 public:
  bool has_local_layer(int layer_id) const override { return false; }

  void param_assign(gather_nd_tf_param_t& p) const {
    const int in = in_tensors.at(0), idx = in_tensors.at(1);
    p.input_addr = global_addr(net_graph, in);
    p.indices_addr = global_addr(net_graph, idx);
    p.output_addr = global_addr(net_graph, out_tensors.at(0));
    p.input_dims = full_shape(net_graph, in, p.input_shape);
    p.indices_dims = full_shape(net_graph, idx, p.indices_shape);
    p.const_val = 0;
    p.dtype = net_graph->get_tensor_data_type(in);
    refuse_past_limits();
  }
  // The index tuples' components (the last axis of the indices) address
  // the first axes of the params, 1 to 15 of them.
  void refuse_past_limits() const {
    gather_nd_tf_param_t p{};
    p.input_dims = full_shape(net_graph, in_tensors.at(0), p.input_shape);
    p.indices_dims = full_shape(net_graph, in_tensors.at(1), p.indices_shape);
    const int k = p.indices_dims > 0 ? p.indices_shape[p.indices_dims - 1] : 0;
    int64_t rows = 1, width = 1;
    for (int i = 0; i < p.input_dims; ++i) (i < k ? rows : width) *= p.input_shape[i];
    const std::string node = layer_label(net_graph, net_graph->get_layer_by_id(layer_id));
    if (!gather_nd_limits::tuple_fits(k, p.input_dims))
      QY_FATAL_NO_TRACE(
          "%s: a gather of index tuples of %d components from %d axes has no QY7104X kernel: the "
          "chip's gather takes tuples of 1 to %d components, at most the params' axes",
          node.c_str(), k, p.input_dims, gather_nd_limits::kBanks - 1);
    if (rows > 0 && width > 0 && !gather_nd_limits::rows_fit(rows, width))
      QY_FATAL_NO_TRACE(
          "%s: a gather of %lld rows of %lld elements has no QY7104X kernel: the chip's gather "
          "counts rows and their elements in 32 bits",
          node.c_str(), static_cast<long long>(rows), static_cast<long long>(width));
  }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  // Asked when the memory is planned, before any code: the layer always
  // runs alone.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    set_layer_id(layer_id);
    refuse_past_limits();
    qycompiler_gatherndtflayer::get_global_buffer_size(layer_id, info);
  }
  // The entry is looked up once per object (kept in `global_func`), without
  // the binding's own check: a backend without it ends here naming it.
  void global_layer_proc() override {
    const qy7104x_bound_entry_t entry =
        qy7104x_bind_entry(global_func, backend_entry::gather_nd_tf_global, false,
                           "global_func && \"can't find symbol: backend_api_gather_nd_tf_global\"");
    gather_nd_tf_param_t p = qy7104x_make_record<gather_nd_tf_param_t>(
        [&](gather_nd_tf_param_t& r) { param_assign(r); });
    QY_ASSERT(ctx != nullptr, "layer_id=%d is not bound for global code", layer_id);
    entry(&p, static_cast<int>(sizeof(p)), ctx->get_cmd_id_node());
  }
};

class QY7104XIndexput : public qycompiler_indexputlayer, public dynamic_layer {
 public:
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override {
    set_layer_id(layer_id);
    refuse_integer_sum();
    return !has_local_layer(layer_id);
  }

  // The kernel adds on the float path only.
  void refuse_integer_sum() const {
    const bool is_float = is_float_type(net_graph->get_tensor_data_type(in_tensors.at(0)));
    if (index_put_limits::accumulate_fits(param->layer_param_u.index_put_param.accumulate != 0,
                                          is_float))
      return;
    QY_FATAL_NO_TRACE(
        "%s: an index put that accumulates integers has no QY7104X plan: the kernel adds in a "
        "float type only",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str());
  }

  void spec_assign(index_put_spec_t& p) const {
    p.mode = param->layer_param_u.index_put_param.mode;
    p.accumulate = param->layer_param_u.index_put_param.accumulate;
    p.buffer_addr = param->global_buffer_addr;
  }
  void global_layer_proc() override {
    refuse_integer_sum();
    qy7104x_call_entry<index_put_spec_t>(*this, backend_entry::index_put_global, false,
                                         [&](index_put_spec_t& p) { spec_assign(p); });
  }
  // Accumulation sums into a copy of the values.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
    if (net_graph->get_layer_param(layer_id).layer_param_u.index_put_param.accumulate == 0) return;
    const GraphEdge* values = net_graph->get_layer_input_edges(layer_id).at(2);
    int64_t size = get_type_len(values->get_data_type());
    for (int i = 0; i < values->param.dims; ++i) size *= values->param.shape[i];
    info.size = size > 0 ? static_cast<uint64_t>(size) : 0;
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<index_put_spec_t>(buffer,
                                                    [&](index_put_spec_t& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_INDEX_PUT); }
};

class QY7104XIndexSelect : public qycompiler_indexselectlayer, public dynamic_layer {
 public:
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return true; }

  void spec_assign(index_select_common_spec_t& p) const {
    p.dim = param->layer_param_u.index_select_param.dim;
    p.index_is_coeff = param->layer_param_u.index_select_param.index_is_coeff;
  }
  void global_layer_proc() override {
    qy7104x_call_entry<index_select_common_spec_t>(
        *this, backend_entry::index_select, false,
        [&](index_select_common_spec_t& p) { spec_assign(p); });
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<index_select_common_spec_t>(
        buffer, [&](index_select_common_spec_t& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_INDEX_SELECT); }
};

namespace {

// One call of the masked-fill kernel: element offsets into the input (and
// output) and the mask, and the shapes of the part it fills.
struct masked_fill_part {
  int64_t input_offset, mask_offset;
  std::vector<int32_t> input_shape, mask_shape;
};

// The kernel fills a mask broadcast over leading or trailing axes only, and
// gives every mask axis of 1 a broadcast flag, even where the input's axis
// is 1 too. So axes of 1 are dropped and neighbours of one kind merged; what
// still alternates more than the kernel takes is cut along the outer groups,
// one call per outer position, each keeping the last two groups.
std::vector<masked_fill_part> masked_fill_parts(const int32_t* in, int in_dims, const int32_t* mask,
                                                int mask_dims) {
  std::vector<int64_t> size;
  std::vector<int> bcast;
  for (int i = 0; i < in_dims; ++i) {
    if (in[i] == 1) continue;
    const int m = i - (in_dims - mask_dims);
    const int flag = m < 0 || mask[m] == 1 ? 1 : 0;
    if (!bcast.empty() && bcast.back() == flag) {
      size.back() *= in[i];
    } else {
      size.push_back(in[i]);
      bcast.push_back(flag);
    }
  }
  if (size.empty()) {
    size.push_back(1);
    bcast.push_back(0);
  }
  const int groups = static_cast<int>(size.size());
  const int kept = std::min(groups, kMaskedFillMaxChanges + 1), outer = groups - kept;
  // Element strides of each group in the input and in the mask.
  std::vector<int64_t> in_stride(groups), mask_stride(groups);
  int64_t in_step = 1, mask_step = 1;
  for (int g = groups - 1; g >= 0; --g) {
    in_stride[g] = in_step;
    mask_stride[g] = bcast[g] ? 0 : mask_step;
    in_step *= size[g];
    if (!bcast[g]) mask_step *= size[g];
  }
  masked_fill_part view;
  for (int g = outer; g < groups; ++g) {
    QY_ASSERT(size[g] <= 0x7fffffff, "masked fill of an axis group of %lld elements",
              static_cast<long long>(size[g]));
    view.input_shape.push_back(static_cast<int32_t>(size[g]));
    view.mask_shape.push_back(bcast[g] ? 1 : static_cast<int32_t>(size[g]));
  }
  QY_ASSERT(masked_fill_flag_changes(kept, view.mask_shape.data(), kept) <= kMaskedFillMaxChanges,
            "a masked-fill view the kernel does not fill");
  std::vector<masked_fill_part> parts;
  std::vector<int64_t> at(outer, 0);
  for (;;) {
    view.input_offset = view.mask_offset = 0;
    for (int g = 0; g < outer; ++g) {
      view.input_offset += at[g] * in_stride[g];
      view.mask_offset += at[g] * mask_stride[g];
    }
    parts.push_back(view);
    int g = outer - 1;
    while (g >= 0 && ++at[g] == size[g]) at[g--] = 0;
    if (g < 0) break;
  }
  return parts;
}

}  // namespace

class QY7104XMaskedfill : public qycompiler_maskedfilllayer {
 public:
  bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                    const std::map<std::string, DATA_TYPE_T>&) override {
    return masked_fill_takes_dtype(dtype == DTYPE_FP32) && __assign_all_dtype(node, dtype);
  }
  void param_assign(masked_fill_global_param_t& p, const masked_fill_part& part) const {
    const int in = in_tensors.at(0), mask = in_tensors.at(1);
    const int64_t in_len = get_type_len(net_graph->get_tensor_data_type(in));
    const int64_t mask_len = get_type_len(net_graph->get_tensor_data_type(mask));
    p.input_addr = global_addr(net_graph, in) + uint64_t(part.input_offset * in_len);
    p.mask_addr = global_addr(net_graph, mask) + uint64_t(part.mask_offset * mask_len);
    p.output_addr =
        global_addr(net_graph, out_tensors.at(0)) + uint64_t(part.input_offset * in_len);
    p.input_dims = static_cast<int32_t>(part.input_shape.size());
    p.mask_dims = static_cast<int32_t>(part.mask_shape.size());
    std::copy(part.input_shape.begin(), part.input_shape.end(), p.input_shape);
    std::copy(part.mask_shape.begin(), part.mask_shape.end(), p.mask_shape);
    p.value = param->layer_param_u.masked_fill_param.value;
    p.dtype = net_graph->get_tensor_data_type(in);
  }
  void global_layer_proc() override {
    int32_t in_shape[8], mask_shape[8];
    const int in_dims = full_shape(net_graph, in_tensors.at(0), in_shape);
    const int mask_dims = full_shape(net_graph, in_tensors.at(1), mask_shape);
    for (const masked_fill_part& part : masked_fill_parts(in_shape, in_dims, mask_shape, mask_dims))
      qy7104x_call_entry<masked_fill_global_param_t>(
          *this, backend_entry::masked_fill_global, false,
          [&](masked_fill_global_param_t& p) { param_assign(p, part); });
  }
};

// The masked selects' scratch address is the buffer that global memory
// allocation gave the layer (recorded in its header).
class QY7104XMaskedSelect : public qycompiler_maskedselectlayer, public dynamic_layer {
 public:
  void spec_assign(masked_select_spec_t& p) const {
    p.buffer_addr = param->global_buffer_addr;
    p.bcast_from_begin = param->layer_param_u.masked_select_param.bcast_from_begin != 0 ? 1 : 0;
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<masked_select_spec_t>(
        buffer, [&](masked_select_spec_t& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_MASKED_SELECT); }
};

class QY7104XMultiMaskedSelect : public qycompiler_multimaskedselectlayer, public dynamic_layer {
 public:
  void spec_assign(multi_masked_select_spec_t& p) const {
    p.buffer_addr = param->global_buffer_addr;
    p.bcast_from_begin =
        param->layer_param_u.multi_masked_select_param.bcast_from_begin != 0 ? 1 : 0;
    p.count = static_cast<int32_t>(in_tensors.size()) - 1;
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<multi_masked_select_spec_t>(
        buffer, [&](multi_masked_select_spec_t& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override {
    return qy7104x_fw_layer_type(QYNET_MULTI_MASKED_SELECT);
  }
};

class QY7104XWhereSqueezeGather : public qycompiler_where_squeeze_gatherlayer,
                                  public dynamic_layer {
 public:
  // Only the first two axes travel; the graph stage sets every axis to 0.
  void spec_assign(where_squeeze_gather_spec_t& p) const {
    const where_squeeze_gather_layer_param& lp = param->layer_param_u.where_squeeze_gather_param;
    p.input_num = lp.input_num;
    p.axes[0] = lp.axes[0];
    p.axes[1] = lp.axes[1];
    p.buffer_addr = param->global_buffer_addr;
    p.bcast_from_begin = static_cast<uint8_t>(lp.bcast_from_begin & 0xff);
  }

  // Data and mask areas of the largest gathered input's output, then the
  // larger of their staging areas and a cap bound by local memory.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
    const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(layer_id);
    const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(layer_id);
    const int m = static_cast<int>(outs.size());
    QY_ASSERT(m > 0 && static_cast<int>(ins.size()) > m,
              "layer_id:%d, %d inputs for %d outputs: one data input per output and a mask are "
              "needed",
              layer_id, static_cast<int>(ins.size()), m);
    DATA_TYPE_T chosen = DTYPE_INT8;
    int largest = 0;
    int64_t largest_count = 0;
    for (int i = 0; i < m; ++i) {
      const DATA_TYPE_T t = ins[i]->get_data_type();
      if (t == DTYPE_FP32 || t == DTYPE_INT32 || t == DTYPE_UINT32) chosen = t;
      const int64_t count = get_total_count(ins[i]->param.shape, ins[i]->param.dims, false);
      if (i == 0 || count > largest_count) {
        largest_count = count;
        largest = i;
      }
    }
    const GraphEdge* mask = ins[m];
    const int64_t O = get_total_count(outs[largest]->param.shape, outs[largest]->param.dims, false);
    const int64_t E = get_type_len(chosen);
    const int64_t M = get_type_len(mask->get_data_type());
    const int64_t max_mask = get_max_value(mask->param.shape, mask->param.dims);
    const int64_t max_in = get_max_value(ins[largest]->param.shape, ins[largest]->param.dims);
    const int64_t cap =
        std::min<int64_t>(int64_t{chip().get_npu_num()} * chip().get_lmem_size() / 2, 4 * O);
    const int64_t data_stage = max_mask != 0 ? E * O / max_mask : 0;
    const int64_t mask_stage = max_in != 0 ? M * O / max_in : 0;
    info.size = static_cast<uint64_t>(E * O + M * O);
    info.size2 = static_cast<uint64_t>(std::max({cap, data_stage, mask_stage, int64_t{0}}));
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<where_squeeze_gather_spec_t>(
        buffer, [&](where_squeeze_gather_spec_t& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override {
    return qy7104x_fw_layer_type(QYNET_WHERE_SQUEEZE_GATHER);
  }
};

REGISTER_QY7104X_LAYER(EmbeddingBag, QYNET_EMBEDDING_BAG);
REGISTER_QY7104X_LAYER(GatherNdTf, QYNET_GATHER_ND_TF);
REGISTER_QY7104X_LAYER(Indexput, QYNET_INDEX_PUT);
REGISTER_QY7104X_LAYER(IndexSelect, QYNET_INDEX_SELECT);
REGISTER_QY7104X_LAYER(Maskedfill, QYNET_MASKED_FILL);
REGISTER_QY7104X_ONLY_LAYER(MaskedSelect, QYNET_MASKED_SELECT);
REGISTER_QY7104X_LAYER(MultiMaskedSelect, QYNET_MULTI_MASKED_SELECT);
REGISTER_QY7104X_LAYER(WhereSqueezeGather, QYNET_WHERE_SQUEEZE_GATHER);

}  // namespace qycompiler
