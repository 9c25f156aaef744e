// QY7104XBatchnorm, QY7104XLrn, QY7104XNormalize and QY7104XGroupNorm:
// normalisation layers. Static-only: the records carry the tensors' global
// addresses or local offsets, the shape and the data type themselves.
#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include "chips/qy7104x/layers/qy7104x_bound_entry.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "fp32_kernel_limits.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "group_norm_limits.h"
#include "layers/layer_local_slice.h"
#include "layers/norm/qycompiler_batchnormlayer.h"
#include "layers/norm/qycompiler_groupnormlayer.h"
#include "layers/norm/qycompiler_lrnlayer.h"
#include "layers/norm/qycompiler_normalizelayer.h"
#include "lrn_limits.h"
#include "norm_scale_records.h"
#include "normalize_limits.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

namespace {

bool is_8bit(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }

}  // namespace

// The coefficients are precomputed; 8-bit data go through the scale layer.
class QY7104XBatchnorm : public qycompiler_batchnormlayer {
 public:
  // The kernel takes float data only; 8-bit data go through a scale layer.
  void refuse_8bit(DATA_TYPE_T t) const {
    if (!is_8bit(t)) return;
    QY_FATAL_NO_TRACE(
        "%s: a batch norm of %s data has no QY7104X kernel (float data only; 8-bit data take "
        "a scale layer)",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(),
        get_data_type_string(t).c_str());
  }
  // Asked of every layer when the layers are grouped, before any group is
  // costed; an 8-bit type is the net's own, no later pass changes it.
  bool if_set_to_global_layer(int id) override {
    set_layer_id(id);
    refuse_8bit(net_graph->get_tensor_data_type(in_tensors.at(0)));
    return qycompiler_batchnormlayer::if_set_to_global_layer(id);
  }
  void tail_assign(batchnorm_param_t& p, DATA_TYPE_T t) const {
    p.if_relu = param->if_relu;
    p.relu_limit = param->relu_upper_limit;
    p.dtype = t;
  }
  void global_assign(batchnorm_param_t& p, DATA_TYPE_T t) const {
    const int in = in_tensors.at(0);
    p.is_local = 0;
    p.input_addr = net_graph->get_tensor_global_mem(in)->address;
    p.mean_addr = net_graph->get_tensor_global_mem(in_tensors.at(1))->address;
    p.variance_addr = net_graph->get_tensor_global_mem(in_tensors.at(2))->address;
    p.output_addr = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
    p.n = net_graph->get_tensor_nums(in);
    p.c = net_graph->get_tensor_channels(in);
    p.h = net_graph->get_tensor_height(in, GROUP_NORMAL);
    p.w = net_graph->get_tensor_width(in, GROUP_NORMAL);
    tail_assign(p, t);
  }
  // Local offsets travel sign-extended in the 64-bit fields.
  uint64_t local(int tensor) const {
    return static_cast<uint64_t>(static_cast<int64_t>(get_local_offset(time_step, tensor, ts_idx)));
  }
  void local_assign(batchnorm_param_t& p, DATA_TYPE_T t) const {
    p.is_local = 1;
    p.input_addr = local(in_tensors.at(0));
    p.mean_addr = local(in_tensors.at(1));
    p.variance_addr = local(in_tensors.at(2));
    p.output_addr = local(out_tensors.at(0));
    p.n = input_shape[0] * net_graph->get_tensor_param(in_tensors.at(0)).d_slice;
    p.c = input_shape[1];
    p.h = input_shape[2];
    p.w = input_shape[3];
    tail_assign(p, t);
  }
  void qytpu_forward_local() override {
    const DATA_TYPE_T t = net_graph->get_tensor_data_type(in_tensors.at(0));
    refuse_8bit(t);
    qy7104x_bound_entry_t entry =
        qy7104x_bind_entry(local_func, backend_entry::batchnorm, true, "local_func");
    batchnorm_param_t p =
        qy7104x_make_record<batchnorm_param_t>([&](batchnorm_param_t& r) { local_assign(r, t); });
    entry(&p, static_cast<int>(sizeof(p)), static_cast<cmd_id_node*>(bdc_id_node));
  }
  void global_layer_proc() override {
    qy7104x_bound_entry_t entry =
        qy7104x_bind_entry(global_func, backend_entry::batchnorm, true, "global_func");
    const DATA_TYPE_T t = net_graph->get_tensor_data_type(in_tensors.at(0));
    refuse_8bit(t);
    batchnorm_param_t p =
        qy7104x_make_record<batchnorm_param_t>([&](batchnorm_param_t& r) { global_assign(r, t); });
    entry(&p, static_cast<int>(sizeof(p)), ctx->get_cmd_id_node());
  }
};

// Runs globally only; its kernel takes FP32 data, others get an empty
// parameter set.
class QY7104XLrn : public qycompiler_lrnlayer {
 public:
  void global_assign(lrn_global_param_t& p) const {
    const int in = in_tensors.at(0);
    const DATA_TYPE_T t = net_graph->get_tensor_data_type(in);
    p.input_addr = net_graph->get_tensor_global_mem(in)->address;
    p.output_addr = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
    p.n = net_graph->get_tensor_nums(in);
    p.c = net_graph->get_tensor_channels(in);
    p.h = net_graph->get_tensor_height(in, GROUP_NORMAL);
    p.w = net_graph->get_tensor_width(in, GROUP_NORMAL);
    if (t == DTYPE_FP32) {
      const lrn_layer_param& l = param->layer_param_u.lrn_param;
      p.size = l.size;
      p.alpha = l.alpha;
      p.beta = l.beta;
      p.k = l.k;
    } else {
      QYLOG(0) << "data types not support!";
    }
    p.dtype = t;
  }
  void global_layer_proc() override {
    qy7104x_call_entry<lrn_global_param_t>(*this, backend_entry::lrn_global, false,
                                           [&](lrn_global_param_t& p) { global_assign(p); });
  }
  void local_layer_proc() override { QYLOG(0) << "lrn not spport error!"; }
  int get_local_buffer_size(int layer_id, const int** shapes) override {
    QYLOG(0) << "lrn not spport error!";
    return 0;
  }
  // Asked when the layers are grouped, before any code: the kernel's
  // window and its slices of whole rows of all channels.
  bool if_set_to_global_layer(int id) override {
    set_layer_id(id);
    const int in = in_tensors.at(0);
    const int n = net_graph->get_tensor_nums(in), c = net_graph->get_tensor_channels(in),
              h = net_graph->get_tensor_height(in, GROUP_NORMAL),
              w = net_graph->get_tensor_width(in, GROUP_NORMAL);
    const int size = param->layer_param_u.lrn_param.size;
    const std::string node = layer_label(net_graph, net_graph->get_layer_by_id(layer_id));
    if (!lrn_limits::size_fits(size))
      QY_FATAL_NO_TRACE(
          "%s: an LRN window of %d channels has no QY7104X kernel: the chip's kernel takes "
          "windows of 1 to %lld channels",
          node.c_str(), size, static_cast<long long>(2 * lrn_limits::kLanes));
    if (!lrn_limits::fits(n, c, h, w, size))
      QY_FATAL_NO_TRACE(
          "%s: an LRN of %d channels and rows of %d has no QY7104X kernel: the chip's kernel "
          "keeps one row of all channels in six buffers of %lld bytes a lane",
          node.c_str(), c, w,
          static_cast<long long>((lrn_limits::kLocalBytes - lrn_limits::kHalf) / 6));
    return true;
  }
  // The kernel computes in FP32: in the 16-bit layer modes and lists the
  // layer stays FP32, converted around.
  bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                    const std::map<std::string, DATA_TYPE_T>&) override {
    return fp32_kernel_limits::takes_dtype(dtype == DTYPE_FP32) && __assign_all_dtype(node, dtype);
  }
};

class QY7104XNormalize : public qycompiler_normalizelayer {
 public:
  void tail_assign(normalize_param_t& p) const {
    const normalize_layer_param& l = param->layer_param_u.normalize_param;
    p.across_spatial = l.across_spatial;
    p.channel_shared = l.channel_shared;
    p.eps = l.eps;
    p.scale_val = l.scale_val;
    p.if_relu = param->if_relu != 0 ? 1 : 0;
  }
  void global_assign(normalize_param_t& p) const {
    const int in = in_tensors.at(0);
    p.input_addr = net_graph->get_tensor_global_mem(in)->address;
    p.output_addr = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
    if (param->layer_param_u.normalize_param.channel_shared != 1 && in_tensors.size() >= 2) {
      p.scale_addr = net_graph->get_tensor_global_mem(in_tensors[1])->address;
    }
    p.n = net_graph->get_tensor_nums(in);
    p.c = net_graph->get_tensor_channels(in);
    p.h = net_graph->get_tensor_height(in, GROUP_NORMAL);
    p.w = net_graph->get_tensor_width(in, GROUP_NORMAL);
    tail_assign(p);
  }
  void local_assign(normalize_param_t& p) const {
    p.input_addr = static_cast<uint64_t>(input_offset);
    p.output_addr = static_cast<uint64_t>(output_offset);
    p.scale_addr = in_tensors.size() == 2 ? static_cast<uint64_t>(scale_offset) : 0;
    p.buffer_addr = count_only ? 0 : static_cast<uint64_t>(imm_offset);
    p.n = shape[0];
    p.c = shape[1];
    p.h = shape[2];
    p.w = shape[3];
    tail_assign(p);
  }
  // The global kernel keeps whole samples in one lane: a sample too large
  // for its three buffers is refused before the layer emits.
  void refuse_what_does_not_fit(const normalize_param_t& p) const {
    if (normalize_limits::global_fits(p.c, p.h, p.w)) return;
    QY_FATAL_NO_TRACE(
        "%s: an L2 normalisation of samples [%d, %d, %d] has no QY7104X plan: the kernel keeps "
        "a whole sample (%lld bytes a lane here) in one lane's %lld bytes",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(), p.c, p.h, p.w,
        static_cast<long long>(normalize_limits::sample_bytes(p.c, p.h, p.w)),
        static_cast<long long>(normalize_limits::kLocalBytes));
  }
  void refuse_global_without_plan() const {
    normalize_param_t checked{};
    global_assign(checked);
    refuse_what_does_not_fit(checked);
  }
  // Asked of every layer that runs alone when the memory is planned, on the
  // final types, before any code: a layer in a group takes the local kernel.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    set_layer_id(layer_id);
    refuse_global_without_plan();
    qycompiler_normalizelayer::get_global_buffer_size(layer_id, info);
  }
  void global_layer_proc() override {
    refuse_global_without_plan();
    qy7104x_call_entry<normalize_param_t>(*this, backend_entry::normalize_global, false,
                                          [&](normalize_param_t& p) { global_assign(p); });
  }
  void qytpu_forward_local() override {
    qy7104x_call_entry<normalize_param_t>(*this, backend_entry::normalize_local, true,
                                          [&](normalize_param_t& p) { local_assign(p); });
  }
  // Both kernels compute in FP32 and take no type: in the 16-bit layer
  // modes and lists the layer stays FP32, converted around.
  bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                    const std::map<std::string, DATA_TYPE_T>&) override {
    return fp32_kernel_limits::takes_dtype(dtype == DTYPE_FP32) && __assign_all_dtype(node, dtype);
  }
};

class QY7104XGroupNorm : public qycompiler_groupnormlayer {
 public:
  // The kernel folds the depth planes into the batch: its three statistics
  // areas and its work tensor hold every plane of the slice. The whole depth
  // bounds any depth slice.
  int get_local_buffer_size(int id, const int** shapes) override {
    set_layer_id(id);
    const tensor_param& t = net_graph->get_tensor_param(in_tensors.at(0));
    const int depth = t.dims == 5 && t.shape[2] > 1 ? t.shape[2] : 1;
    return depth * qycompiler_groupnormlayer::get_local_buffer_size(id, shapes);
  }
  int channels() const { return net_graph->get_tensor_channels(in_tensors.at(0)); }
  int group_num() const { return param->layer_param_u.group_norm_param.group_num; }
  // The global kernel keeps a column of a group beside its statistics and
  // coefficients: a group of more channels has no plan.
  void refuse_what_does_not_fit() const {
    const int64_t group_channels = group_num() > 0 ? channels() / group_num() : 0;
    const bool coeff = param->layer_param_u.group_norm_param.affine != 0;
    if (group_norm_limits::global_fits(group_channels, coeff)) return;
    QY_FATAL_NO_TRACE(
        "%s: a group norm of %lld channels a group%s has no QY7104X plan: the kernel keeps one "
        "column of a group (%lld bytes here) in %lld bytes",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(),
        static_cast<long long>(group_channels), coeff ? " with a weight or bias" : "",
        static_cast<long long>(group_norm_limits::global_bytes(group_channels, coeff)),
        static_cast<long long>(group_norm_limits::kGlobalBudget));
  }
  // The kernels compute in FP32: in the 16-bit layer modes and lists the
  // layer stays FP32, converted around.
  bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                    const std::map<std::string, DATA_TYPE_T>&) override {
    return fp32_kernel_limits::takes_dtype(dtype == DTYPE_FP32) && __assign_all_dtype(node, dtype);
  }
  // The local kernel sums a group over lanes: groups that straddle the
  // last lane run global.
  bool if_set_to_global_layer(int id) override {
    set_layer_id(id);
    refuse_what_does_not_fit();
    refuse_8bit_local();
    return !group_norm_limits::local_fits(channels(), group_num(), chip().get_npu_num()) ||
           qycompiler_groupnormlayer::if_set_to_global_layer(id);
  }
  void tail_assign(group_norm_param_t& p) const {
    const group_norm_layer_param& g = param->layer_param_u.group_norm_param;
    p.group_num = g.group_num;
    p.eps = g.eps;
    p.affine = g.affine;
  }
  // Bit 0 of affine: a weight follows the data; bit 1: a bias follows.
  void global_assign(group_norm_param_t& p) const {
    const int in = in_tensors.at(0);
    const int affine = param->layer_param_u.group_norm_param.affine;
    p.input_addr = net_graph->get_tensor_global_mem(in)->address;
    if (affine & 1) p.weight_addr = net_graph->get_tensor_global_mem(in_tensors.at(1))->address;
    if (affine & 2) {
      p.bias_addr = net_graph->get_tensor_global_mem(in_tensors.at(affine == 2 ? 1 : 2))->address;
    }
    p.output_addr = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
    p.n = net_graph->get_tensor_nums(in);
    p.c = net_graph->get_tensor_channels(in);
    p.h = net_graph->get_tensor_height(in, GROUP_NORMAL);
    p.w = net_graph->get_tensor_width(in, GROUP_NORMAL);
    tail_assign(p);
    p.dtype = net_graph->get_tensor_data_type(in);
  }
  void local_assign(group_norm_param_t& p) const {
    p.input_addr = static_cast<uint32_t>(input_offset);
    p.weight_addr = static_cast<uint32_t>(weight_offset);
    p.bias_addr = static_cast<uint32_t>(bias_offset);
    p.output_addr = static_cast<uint32_t>(output_offset);
    p.buffer_addr = imm_offset;
    p.n = shape[0];
    p.c = shape[1];
    p.h = shape[2];
    p.w = shape[3];
    p.d = net_graph->get_tensor_param(in_tensors.at(0)).d_slice;
    tail_assign(p);
    p.dtype = input_dtype;
  }
  void global_layer_proc() override {
    refuse_what_does_not_fit();
    qy7104x_call_entry<group_norm_param_t>(*this, backend_entry::group_norm_global, false,
                                           [&](group_norm_param_t& p) { global_assign(p); });
  }
  // The local kernel computes float data only; a layer of 8-bit data is
  // refused while the layers are grouped, naming it.
  void refuse_8bit_local() const {
    const DATA_TYPE_T t = net_graph->get_tensor_data_type(in_tensors.at(0));
    if (!is_8bit(t)) return;
    QY_FATAL_NO_TRACE("%s: a group norm of %s data has no QY7104X kernel (float data only)",
                      layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(),
                      get_data_type_string(t).c_str());
  }
  void qytpu_forward_local() override {
    refuse_8bit_local();
    qy7104x_call_entry<group_norm_param_t>(*this, backend_entry::group_norm_local, true,
                                           [&](group_norm_param_t& p) { local_assign(p); });
  }
};

REGISTER_QY7104X_LAYER(Batchnorm, QYNET_BATCHNORM);
REGISTER_QY7104X_LAYER(Lrn, QYNET_LRN);
REGISTER_QY7104X_LAYER(Normalize, QYNET_NORMALIZE);
REGISTER_QY7104X_LAYER(GroupNorm, QYNET_GROUP_NORM);

}  // namespace qycompiler
