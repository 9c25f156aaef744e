// The built-in rewrite rules of the core library, in table order, and the
// small predicates the rules share.
#ifndef QYCOMPILER_OPTIMIZER_INNER_FILTERS_H_
#define QYCOMPILER_OPTIMIZER_INNER_FILTERS_H_

#include "qycompiler_export.h"

#include <functional>
#include <set>
#include <vector>

#include "graph/qycompiler_layer_params.h"
#include "graph/graph_filter.h"
#include "qycompiler_core.h"

namespace qycompiler {

class GraphEdge;

// One declared row of the rule table; `rule` is null while the row's rule
// is not written yet, and such a row is left out of get_inner_filters().
struct InnerFilterRow {
  int priority;
  int layer_type;
  bool (*rule)(Graph*, GraphNode*);
  const char* name;
  const char* doc;
};

// Every declared row in table order, built or not.
std::vector<InnerFilterRow> inner_filter_rows();

// A fresh copy of the built rows, owned by the caller.
QYCOMPILER_API std::vector<LayerFilterInfo> get_inner_filters();
// Graph-wide callbacks of the built-in rules: none so far.
QYCOMPILER_API std::vector<std::function<void(Graph*)>> get_pre_callbacks();
QYCOMPILER_API std::vector<std::function<void(Graph*)>> get_post_callbacks();

bool is_int8(DATA_TYPE_T t);
bool is_int16(DATA_TYPE_T t);
// delete_layer_with_ins ends the process unless the layer has no input, or
// one input read by it alone and one output.
bool can_delete_with_ins(const GraphNode* layer);
// order[i] == i for every i below n; true for n <= 0.
bool identical_order(const int* order, int n);

// The nearest SWITCH upstream of a tensor (the lowest id among the nearest
// ones), or null.
GraphNode* find_prev_switch_layer(GraphEdge* tensor);

// Removal of duplicate and pass-through layers.
QYCOMPILER_API bool qy_filter_same_layer(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_simple(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_priorbox(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_useless_concat(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_concat_invalid_input(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_useless_strideslice(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_pool3d(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_identity_upsample(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_useless_split(Graph* graph, GraphNode* layer);

// Removal of constant holders and of identity reshape, squeeze and
// transpose chains; constant folding of shape computations.
QYCOMPILER_API bool qy_filter_coeff(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_shape_const(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_identity_transpose(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_coeff_squeeze_or_expand(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_identity_squeeze_or_expand(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_reshape(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_shape_reshape(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_try_to_make_shape_const(Graph* graph, GraphNode* layer);

// Element-wise arithmetic with constants.
QYCOMPILER_API bool qy_filter_const_compute(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_eltwise_binary_div_coeff(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_broadcast_binary_div_coeff(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_broadcast_binary(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_const_binary(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filte_merge_constbinary_binaryshift_to_broadcastbinary(Graph* graph,
                                                                         GraphNode* layer);
QYCOMPILER_API bool qy_filter_eltwise_to_binary(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_eltwise_add(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_constbinary_mul_zero(Graph* graph, GraphNode* layer);
// A fresh FP32 host buffer of zeros, one element per element of t.
void _set_all_zero(GraphEdge* t);

// Activation functions spelled as chains of primitive layers.
QYCOMPILER_API bool qy_filter_multilayers_to_prelu(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_constbinary_to_hswish(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_eltwisebinary_to_silu(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_active_mish(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_dtype_convert_softmax(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_log_softmax(Graph* graph, GraphNode* layer);

// Fills, tiles, broadcasts, selects and nearest interpolation.
QYCOMPILER_API bool qy_filter_dynamic_tile(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_tile_binary(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_broadcast_like(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_constant_fill(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_select(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_interp_to_upsample(Graph* graph, GraphNode* layer);

// Host CPU layers.
QYCOMPILER_API bool qy_filter_where(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_masked_select(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_roi_align(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_resize_interpolation(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_cpu_gather(Graph* graph, GraphNode* layer);
// A one-dimensional int32 shape tensor: `before` copies of value, the
// entries of t (a scalar counts as one), `after` copies of value. Made once
// per name; later calls find it.
GraphEdge* pad_shape_tensor(Graph* graph, GraphEdge* t, int before, int after, int value);
QYCOMPILER_API bool qy_filter_distribute_fpn_proposals(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_grid_sampler(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_adaptive_pool(Graph* graph, GraphNode* layer);

// Shape-tensor rules: constant shapes, orders, split sizes and slice
// bounds become layer parameters.
QYCOMPILER_API bool qy_filter_const_shape_ref(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_transpose_shape_ref(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_shape_assign_active(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_const_shape_assign(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_shape_expand(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_shaperef_squeeze(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_transpose_shapeassign(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_dynamic_transpose(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_splittf_param(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_splittf(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_constfill_concat(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_strideslice_const(Graph* graph, GraphNode* layer);
// True when every reader of every output of `layer` is a SHAPE_SLICE that
// reads a one-dimensional output as input 0 and whose other inputs come
// from SHAPE_CONST layers; `slices` then holds them in visiting order.
bool all_next_layers_is_const_shape_slice(GraphNode* layer, std::vector<GraphNode*>& slices);

// Merges of bias additions, PReLU, requantisation, ReLU and multiply-shift
// into the layer before them.
QYCOMPILER_API bool qy_filter_biasadd(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_prelu(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_requant(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_fp_requant(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_relu(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_mulshift(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_eltwise_binary_biasadd(Graph* graph, GraphNode* layer);

// Batch-norm and scale folding.
QYCOMPILER_API bool qy_filter_scale_constbinary(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_scale_fix8b_batchnorm(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_merge_weight(Graph* graph, GraphNode* layer);

// Convolution padding and cropping rewrites.
QYCOMPILER_API bool qy_filter_conv_pad(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_conv3d_pad(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_strideslice_conv(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_space2batch(Graph* graph, GraphNode* layer);
// Copies the int32 values of the one-dimensional SHAPE_CONST output that
// is input `index` of a layer of exactly `count` inputs into dst (at most
// `capacity` of them) and deletes that SHAPE_CONST; returns their count,
// 0 for another input count, all ones when the input does not qualify.
unsigned remove_shape_const_layer(Graph* graph, GraphNode* layer, unsigned index, unsigned count,
                                  int* dst, bool& changed, unsigned capacity);
// The effective begin or end index of one axis of a strided slice.
int get_stride_index(const stride_slice_layer_param& p, const int* shape, int axis, bool is_end);

// Convolution structure rewrites. The im2sequence rule stays inside the
// library: only the rule table reaches it.
QYCOMPILER_API bool qy_filter_conv3d(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_eltwise_binary_conv3d(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_split_conv_concat(Graph* graph, GraphNode* layer);
__attribute__((visibility("hidden"))) bool qy_filter_im2sequence_to_conv(Graph* graph,
                                                                         GraphNode* layer);
// The im2sequence window as convolution geometry; other fields unchanged.
void assign(conv_layer_param& conv, const im2sequence_layer_param_t& im);
// Output length of a window that also covers a partial last step.
uint64_t forward_shape(uint64_t in, uint64_t pad_bf, uint64_t pad_af, uint64_t filter,
                       uint64_t stride);

// Switch and merge control flow.
QYCOMPILER_API bool qy_filter_useless_switch(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_const_data_switch(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_independent_switch(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_merge_to_select(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_merge_constant_loop(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_merge_to_switch(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_device2host(Graph* graph, GraphNode* layer);

// Sinking of transposes and squeezes towards the outputs.
QYCOMPILER_API bool qy_filter_transpose_move_down(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_squeeze_move_down(Graph* graph, GraphNode* layer);

// Transposes, strided slices, concats and depth-to-space.
QYCOMPILER_API bool qy_filter_transpose_to_reshape(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_transpose_with_broadcast_binary(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_strideslice_merge(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_transpose_strideslice_transpose(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_strideslice_reverse(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_concat_active(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_concat_splittf(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_concat_reduce_full(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_concat_to_depth2space(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_depth2space(Graph* graph, GraphNode* layer);
// Begin, end and stride of one axis of a strided slice, masks applied.
void get_slice_param(const stride_slice_layer_param& p, const int* in_shape, int axis, int& begin,
                     int& end, int& stride);
// The axes a strided slice cuts; empty when a shrink, new-axis or ellipsis
// mask is set.
std::set<int> get_slice_dims(GraphNode* slice);
bool is_order_nhwc_to_nchw(const int* order, int dims);
bool is_order_nchw_to_nhwc(const int* order, int dims);

// Reductions, arg layers, expands and batch matmuls.
QYCOMPILER_API bool qy_filter_multi_reduce(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_reduce_tranpose(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_transpose_arg(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_arg_reducefull(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_arg_remove_useless_output(Graph* graph, GraphNode* layer);
// The one axis an EXPAND broadcasts from extent 1, if there is exactly one.
bool is_single_expand_axis(GraphNode* expand, int* axis);
QYCOMPILER_API bool qy_filter_expand_index_select(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_expand_transpose(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_expand_batch_matmul(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_transpose_with_batch_matmul(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_batch_matmul(Graph* graph, GraphNode* layer);
// Not in the built-in table: a caller registers it where wanted.
QYCOMPILER_API bool qy_filter_fc_to_batch_matmul(Graph* graph, GraphNode* layer);

// Data-type conversions: cancelling, folding, moving and absorbing them.
int can_dtype_convert_be_filtered(layer_param& prev, layer_param& conv);
bool can_dtype_convert_be_merged(GraphNode* prev, GraphNode* conv);
bool is_dtypeconvert_reducible(DATA_TYPE_T src, DATA_TYPE_T mid, DATA_TYPE_T dst);
QYCOMPILER_API bool qy_filter_dtype_convert_simplify(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_dtype_convert_move_up(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_dtype_convert_tensorarray(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_arg(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_dtypeconvert_concat(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_adjacent_dtypeconvert(Graph* graph, GraphNode* layer);
QYCOMPILER_API bool qy_filter_lut(Graph* graph, GraphNode* layer);

}  // namespace qycompiler

#endif  // QYCOMPILER_OPTIMIZER_INNER_FILTERS_H_
