// Layer deployment between the chip and the host CPU: the QY7102 moves the
// operators it cannot run to the host, and the QY7104 and QY7104X take CPU
// layers back onto the chip when they have a layer for them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "optimizer/deploy/graph_deploy.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "backend_7104x_api.h"
#include "qycpu_params.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "where_limits.h"

namespace qycompiler {

namespace {

// A copy of the CPU record; a blob of another size is fatal.
template <typename T>
T cpu_record(const GraphNode* layer) {
  return *layer->cpu_param<T>(nullptr);
}

void release_cpu_blob(GraphNode* layer) { layer->set_cpu_param(nullptr, 0); }

// The layer's record becomes a fresh one of `type`; a CPU blob is freed.
layer_param_u_t& fresh_record(GraphNode* layer, layer_type type) {
  if (layer->is_cpu()) release_cpu_blob(layer);
  layer->param = layer_param(type);
  return layer->param.layer_param_u;
}

// The record becomes a fresh CPU record carrying `bytes`.
void fresh_cpu_record(GraphNode* layer, CPU_LAYER_TYPE_T op, const void* bytes, int len) {
  fresh_record(layer, QYNET_CPU);
  layer->param.layer_param_u.cpu_param.op_type = op;
  layer->set_cpu_param(bytes, len);
}

int first_int32(const GraphEdge* t) {
  QY_ASSERT(t->param.host_mem.size() != 0, "tensor %s has no host data", t->get_name().c_str());
  return t->param.host_mem.int_data()[0];
}

// Whether the bound backend has only a stand-in for `kernel`, which would
// end the compile: the layer then stays on the host. A backend that cannot
// answer (or none bound) is taken to have its kernels.
bool backend_lacks(const char* kernel) {
  const auto query = reinterpret_cast<decltype(&::backend_kernel_not_built)>(
      QYFunc::get_func_ptr("backend_kernel_not_built"));
  return query != nullptr && query(kernel) != 0;
}

}  // namespace

// ---- QY7102: what the chip cannot run goes to the host

bool lower_where_to_cpu(deploy_ctx_t&, GraphNode* layer) {
  fresh_cpu_record(layer, CPU_WHERE, nullptr, 0);
  return false;
}

bool lower_masked_select_to_cpu(deploy_ctx_t&, GraphNode* layer) {
  cpu_masked_select_param_t p{
      layer->param.layer_param_u.masked_select_param.bcast_from_begin ? uint8_t{1} : uint8_t{0}};
  fresh_cpu_record(layer, CPU_MASKED_SELECT, &p, sizeof p);
  return false;
}

bool lower_active_qy7102(deploy_ctx_t& ctx, GraphNode* layer) {
  cpu_unary_param_t p{};
  switch (layer->param.layer_param_u.active_param.active_type) {
    case ACTIVE_CEIL:
      p.op = CPU_UNARY_CEIL;
      break;
    case ACTIVE_FLOOR:
      p.op = CPU_UNARY_FLOOR;
      break;
    case ACTIVE_ROUND:
      p.op = CPU_UNARY_ROUND;
      break;
    default:
      ctx.net->__special_active_layer_deploy(layer);
      return false;
  }
  fresh_cpu_record(layer, CPU_UNARY, &p, sizeof p);
  return false;
}

bool lower_floor_binary_to_cpu(deploy_ctx_t&, GraphNode* layer) {
  const int op = layer->param.layer_param_u.eltwise_binary_param.binary_op;
  if (op != BINARY_FLOOR_MOD && op != BINARY_FLOOR_DIV) return false;
  cpu_binary_param_t p{op == BINARY_FLOOR_MOD ? CPU_BINARY_FLOOR_MOD : CPU_BINARY_FLOOR_DIV,
                       static_cast<int32_t>(layer->ins[0]->get_data_type())};
  layer->to_cpu_layer(CPU_BINARY, p);
  return false;
}

bool lower_topk_to_cpu(deploy_ctx_t&, GraphNode* layer) {
  const topk_layer_param& t = layer->param.layer_param_u.topk_param;
  cpu_topk_param p;
  p.k = t.k;
  if (p.k == -1 && layer->ins.size() == 2) p.k = first_int32(layer->ins[1]);
  p.dim = t.dim;
  p.flag = 1;
  p.descending = t.descending;
  layer->to_cpu_layer(CPU_TOPK, p);
  return false;
}

namespace {

// The NMS record of a chip NMS layer: at most the box count, or the count
// given as a third input.
cpu_nms nms_record(const GraphNode* layer) {
  const nms_layer_param& n = layer->param.layer_param_u.nms_param;
  cpu_nms p{n.iou_threshold, n.score_threshold, layer->ins[0]->get_nums()};
  if (layer->ins.size() == 3) p.max_output = first_int32(layer->ins[2]);
  return p;
}

}  // namespace

bool lower_nms_to_cpu(deploy_ctx_t&, GraphNode* layer) {
  cpu_nms p = nms_record(layer);
  layer->to_cpu_layer(CPU_NMS, p);
  return false;
}

bool large_nms_to_cpu(deploy_ctx_t& ctx, GraphNode* layer) {
  if (layer->ins[0]->get_nums() <= 65536) return false;
  return lower_nms_to_cpu(ctx, layer);
}

bool add_upsample_mask_index(deploy_ctx_t& ctx, GraphNode* layer) {
  const GraphEdge* x = layer->ins[0];
  tensor_param p(QYNET_COEFF_NEURON, DTYPE_FP32);
  p.dims = x->param.dims;
  for (int i = 0; i < 4; ++i) p.shape[i] = x->param.shape[i];
  std::vector<float> index(static_cast<size_t>(x->get_elem_num()));
  for (size_t i = 0; i < index.size(); ++i) index[i] = static_cast<float>(i);
  p.host_mem.assign_vector(index);
  layer->add_input(ctx.graph->add_tensor("upsample_coeff", p));
  return false;
}

bool split_int32_arg(deploy_ctx_t& ctx, GraphNode* layer) {
  const arg_layer_param a = layer->param.layer_param_u.arg_param;
  if (a.is_index_int32 == 0) return false;
  GraphEdge* x = layer->ins[0];
  const std::string out = ctx.graph->add_arg_layer(x->get_name(), a.method, a.axis, 0, "");
  GraphEdge* index = ctx.net->get_tensor_by_name(out);
  QY_ASSERT(index != nullptr, "arg output %s is missing", out.c_str());
  layer->replace_input(x, index);
  layer->shape_infer();
  layer->param.layer_type = QYNET_DTYPE_CONVERT;
  dtype_convert_layer_param& d = layer->param.layer_param_u.dtype_convert_param;
  d.dtype_i = x->get_data_type();
  d.dtype_o = DTYPE_INT32;
  d.round_mode = 0;
  return false;
}

bool deploy_conv_qy7102(deploy_ctx_t& ctx, GraphNode* layer) {
  refuse_asym_conv_without_zero_points(layer, "QY7102");
  fix_conv_small_input(layer, ctx.graph);
  return false;
}

bool deploy_deconv_qy7102(deploy_ctx_t& /*ctx*/, GraphNode* layer) {
  refuse_asym_deconv_without_zero_points(layer, "QY7102");
  return false;
}

// ---- QY7104 and QY7104X: CPU layers back onto the chip

bool offload_gather(deploy_ctx_t& ctx, GraphNode* layer) {
  const int64_t limit = layer->chip().get_gather_offload_limit();
  if (limit >= 0 && layer->outs[0]->get_elem_num() > limit) return false;
  if (backend_lacks("api_index_select_global")) return false;
  const int axis = cpu_record<cpu_gather>(layer).axis;
  release_cpu_blob(layer);
  layer->param.layer_type = QYNET_INDEX_SELECT;
  index_select_layer_param& s = layer->param.layer_param_u.index_select_param;
  s.dim = axis;
  s.index_is_coeff = 0;
  const tensor_param old_param = layer->outs[0]->param;
  ctx.net->layer_inference(layer->get_id());
  QY_ASSERT(tensor_param_has_same_shape(old_param, layer->outs[0]->param));
  return false;
}

bool offload_where_squeeze_gather(deploy_ctx_t&, GraphNode* layer) {
  const cpu_where_squeeze_gather* old_param = layer->cpu_param<cpu_where_squeeze_gather>(nullptr);
  const int n = static_cast<int>(layer->ins.size());
  // The chip gathers along axis 0 only: other axes stay on the host.
  for (int k = 0; k < n - 1 && k < 8; ++k) {
    if (old_param->axes[k] != 0) return false;
  }
  where_squeeze_gather_layer_param& w =
      fresh_record(layer, QYNET_WHERE_SQUEEZE_GATHER).where_squeeze_gather_param;
  w.bcast_from_begin = 1;
  w.input_num = n;
  for (int k = 0; k < n - 1 && k < 8; ++k) w.axes[k] = 0;
  return false;
}

bool offload_nms(deploy_ctx_t&, GraphNode* layer) {
  const std::vector<GraphEdge*> in_tensors = layer->ins;
  if (in_tensors[0]->get_nums() > 1024) return false;
  QY_ASSERT((in_tensors[0]->get_channels() == 4) &&
                (in_tensors[0]->get_nums()) == in_tensors[1]->get_nums(),
            "in_tensor[0] channels:%d should be 4 and  in_tensors[0] nums:%d should be equal to "
            "in_tensors[1] nums:%d",
            in_tensors[0]->get_channels(), in_tensors[0]->get_nums(), in_tensors[1]->get_nums());
  const cpu_nms c = cpu_record<cpu_nms>(layer);
  nms_layer_param& n = fresh_record(layer, QYNET_NMS).nms_param;
  n.iou_threshold = c.iou_threshold;
  n.score_threshold = c.score_threshold;
  n.input_num = static_cast<int32_t>(in_tensors.size());
  return false;
}

bool offload_topk(deploy_ctx_t&, GraphNode* layer) {
  const cpu_topk_param c = cpu_record<cpu_topk_param>(layer);
  if (c.flag == 0) return false;
  int k = c.k;
  int axis = c.dim;
  const GraphEdge* x = layer->ins[0];
  if (axis < 0) axis += x->get_shape_size();
  if (k == -1 && layer->ins.size() == 2) k = first_int32(layer->ins[1]);
  int shape[4];
  x->get_shape(shape, 4);
  // An axis outside the four-dimension view has no extent to weigh: the
  // layer stays on the host.
  if (axis < 0 || axis >= 4) return false;
  if (shape[axis] <= 10000 && k > 128) return false;
  topk_layer_param& t = fresh_record(layer, QYNET_TOPK).topk_param;
  t.k = k;
  t.dim = axis;
  t.descending = c.descending;
  layer->shape_infer();
  return false;
}

bool offload_where(deploy_ctx_t&, GraphNode* layer) {
  // The chip finds coordinates of fewer elements only; the host has no limit.
  const GraphEdge* x = layer->ins[0];
  if (!where_limits::elements_fit(
          where_limits::capped_elements(x->param.shape, x->get_shape_size())))
    return false;
  release_cpu_blob(layer);
  layer->param.layer_type = QYNET_WHERE;
  layer->param.layer_param_u.where_param.dims = layer->ins[0]->get_shape_size();
  return false;
}

bool offload_ssd_detect_out(deploy_ctx_t&, GraphNode* layer) {
  const cpu_ssd_detect_out_param c = cpu_record<cpu_ssd_detect_out_param>(layer);
  ssd_detect_out_layer_param& s = fresh_record(layer, QYNET_SSD_DETECT_OUT).ssd_detect_out_param;
  s.num_classes = c.num_classes;
  s.share_location = c.share_location;
  s.background_label_id = c.background_label_id;
  s.code_type = c.code_type;
  s.variance_encoded_in_target = c.variance_encoded_in_target;
  s.keep_top_k = c.keep_top_k;
  s.confidence_threshold = c.confidence_threshold;
  s.nms_threshold = c.nms_threshold;
  s.eta = c.eta;
  s.top_k = c.top_k;
  return false;
}

bool offload_yolov3_detect_out(deploy_ctx_t&, GraphNode* layer) {
  const cpu_yolov3_detect_out_param c = cpu_record<cpu_yolov3_detect_out_param>(layer);
  yolov3_detect_out_layer_param& y =
      fresh_record(layer, QYNET_YOLOV3_DETECT_OUT).yolov3_detect_out_param;
  y.input_num = c.input_num;
  y.num_classes = c.num_classes;
  y.num_boxes = c.num_boxes;
  y.mask_group_size = c.mask_group_size;
  // The CPU block carries no row limit; the chip's kernel writes no row at
  // a limit of 0, while the host layer keeps up to 200 rows per image.
  y.keep_top_k = 200;
  y.confidence_threshold = c.confidence_threshold;
  y.nms_threshold = c.nms_threshold;
  memcpy(y.bias, c.biases, sizeof y.bias);
  memcpy(y.anchor_scale, c.anchor_scale, sizeof y.anchor_scale);
  memcpy(y.mask, c.mask, sizeof y.mask);
  y.from_paddle = 0;
  return false;
}

namespace {

// A chip kernel reads every input from device memory: constant shape-kind
// inputs (indices, offsets) become coefficients copied into neurons.
void constant_inputs_to_neurons(GraphNode* layer) {
  for (GraphEdge* t : layer->ins) {
    GraphNode* src = t->get_src_layer();
    if (!t->is(QYNET_NEURON_SHAPE) || src == nullptr || !src->is(QYNET_SHAPE_CONST)) continue;
    if (!src->ins.empty()) src->ins[0]->set_type(QYNET_COEFF_NEURON);
    fresh_record(src, QYNET_COEFF2NEURON);
    src->shape_infer();
  }
}

}  // namespace

bool offload_embedding_bag(deploy_ctx_t&, GraphNode* layer) {
  constant_inputs_to_neurons(layer);
  const cpu_embedding_bag_param_t c = cpu_record<cpu_embedding_bag_param_t>(layer);
  embedding_bag_layer_param& e = fresh_record(layer, QYNET_EMBEDDING_BAG).embedding_bag_param;
  for (int i = 0; i < 3; ++i) e.values[i] = c.values[i];
  layer->shape_infer();
  return false;
}

bool offload_tf_gathernd(deploy_ctx_t&, GraphNode* layer) {
  QY_ASSERT(layer->ins.size() == 2);
  // Constant indices had no device memory: the kernel read address 0.
  constant_inputs_to_neurons(layer);
  layer->param.layer_type = QYNET_GATHER_ND_TF;
  return false;
}

namespace {

// Both CPU ROI align records share their first four fields.
template <typename T>
roialign_layer_param& to_roialign(GraphNode* layer, const T& c) {
  roialign_layer_param& r = fresh_record(layer, QYNET_ROIALIGN).roialign_param;
  r.pooled_height = c.pooled_height;
  r.pooled_width = c.pooled_width;
  r.spatial_scale = c.spatial_scale;
  r.sampling_ratio = c.sampling_ratio;
  return r;
}

}  // namespace

bool offload_roi_align(deploy_ctx_t&, GraphNode* layer) {
  const cpu_roi_align_param_t c = cpu_record<cpu_roi_align_param_t>(layer);
  roialign_layer_param& r = to_roialign(layer, c);
  r.position_sensitive = c.position_sensitive;
  r.align_corners = 0;
  r.plat_sp = 1;
  return false;
}

bool offload_pytorch_roi_align(deploy_ctx_t&, GraphNode* layer) {
  const cpu_pytorch_roi_align_param c = cpu_record<cpu_pytorch_roi_align_param>(layer);
  roialign_layer_param& r = to_roialign(layer, c);
  r.position_sensitive = 0;
  r.align_corners = c.aligned;
  r.plat_sp = 0;
  return false;
}

bool offload_grid_sampler(deploy_ctx_t&, GraphNode* layer) {
  const cpu_grid_sampler_param c = cpu_record<cpu_grid_sampler_param>(layer);
  // The chip samples the nearest element only (PyTorch's mode 1): any other
  // mode stays on the host rather than being computed as nearest.
  if (c.interpolation_mode != 1) return false;
  grid_sample_layer_param& g = fresh_record(layer, QYNET_GRID_SAMPLE).grid_sample_param;
  g.align_corners = c.align_corners;
  g.interp_mode = c.interpolation_mode;
  g.padding_mode = c.padding_mode;
  return false;
}

bool offload_rpn(deploy_ctx_t&, GraphNode* layer) {
  const cpu_rpnproposal_param c = cpu_record<cpu_rpnproposal_param>(layer);
  // The chip record has room for five scales and five ratios.
  if (c.scales_num < 0 || c.scales_num > 5 || c.ratios_num < 0 || c.ratios_num > 5) return false;
  const bool one_output = layer->outs.size() == 1;
  rpn_layer_param& r = fresh_record(layer, QYNET_RPN).rpn_param;
  r.feat_stride_ = c.feat_stride;
  r.base_size_ = c.base_size;
  r.min_size_ = c.min_size;
  r.pre_nms_topN_ = c.pre_nms_topN;
  r.post_nms_topN_ = c.post_nms_topN;
  r.nms_thresh_ = c.nms_thresh;
  r.score_thresh_ = c.score_thresh;
  r.scales_num_ = c.scales_num;
  r.ratios_num_ = c.ratios_num;
  for (int i = 0; i < c.scales_num; ++i) r.anchor_scales_[i] = static_cast<int32_t>(c.scales[i]);
  for (int i = 0; i < c.ratios_num; ++i) r.ratios_[i] = c.ratios[i];
  r.distribute_fpn_proposals_flag_ = 0;
  r.score_out_flag_ = one_output ? 0 : 1;
  return false;
}

bool offload_index_put(deploy_ctx_t&, GraphNode* layer) {
  if (backend_lacks("api_index_put_global")) return false;
  const cpu_index_put_param c = cpu_record<cpu_index_put_param>(layer);
  // The chip's layer writes float rows at a 1-D list of positions, one value
  // row per position (its shape check stops on any other form); masks,
  // integer data and values that broadcast stay on the host, which computes
  // every form.
  if (c.mode != 1 || layer->ins.size() != 3) return false;
  const GraphEdge* in = layer->ins[0];
  const GraphEdge* idx = layer->ins[1];
  const GraphEdge* val = layer->ins[2];
  const DATA_TYPE_T t = in->get_data_type();
  if (t != DTYPE_FP32 && t != DTYPE_FP16 && t != DTYPE_BFP16) return false;
  if (val->get_data_type() != t) return false;
  if (idx->param.dims != 1 || val->param.dims != in->param.dims) return false;
  if (val->param.shape[0] != idx->param.shape[0]) return false;
  for (int i = 1; i < in->param.dims; ++i) {
    if (val->param.shape[i] != in->param.shape[i]) return false;
  }
  index_put_layer_param& p = fresh_record(layer, QYNET_INDEX_PUT).index_put_param;
  p.mode = c.mode;
  p.accumulate = c.accumulate;
  layer->shape_infer();
  return false;
}

}  // namespace qycompiler
