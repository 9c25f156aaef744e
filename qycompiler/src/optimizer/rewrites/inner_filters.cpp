// The table of built-in rewrite rules: every row is declared here in table
// order; a row joins get_inner_filters() once its rule is written (QY_RULE
// in place of QY_TODO). The row's name is the rule's name by construction.
#include "optimizer/rewrites/inner_filters.h"

#include <iterator>

#include "graph/qycompiler_basics.h"

namespace qycompiler {

namespace {

// Value 5 names no layer kind; its rows remove "DATA" layers of old models.
constexpr int kDataLayerType = 5;

#define QY_RULE(fn) &fn, #fn
#define QY_TODO(fn) nullptr, #fn

// {priority, layer type, rule, name, doc}
constexpr InnerFilterRow kInnerFilterRows[] = {
    {200, LAYER_FIRST, QY_RULE(qy_filter_same_layer), "remove duplicated layers"},             // 1
    {200, QYNET_IDENTITY, QY_RULE(qy_filter_simple), "remove useless IDENTITY layer"},         // 2
    {200, QYNET_DROPOUT, QY_RULE(qy_filter_simple), "remove useless DROPOUT layer"},           // 3
    {200, kDataLayerType, QY_RULE(qy_filter_simple), "remove useless DATA layer"},             // 4
    {200, QYNET_SLICE, QY_RULE(qy_filter_simple), "remove useless SLICE layer"},               // 5
    {200, QYNET_REORG, QY_RULE(qy_filter_simple), "remove useless REORG layer"},               // 6
    {200, QYNET_OUTPUT, QY_RULE(qy_filter_simple), "remove redundant OUTPUT layer"},           // 7
    {200, QYNET_ENTER, QY_RULE(qy_filter_simple), "remove useless ENTER layer"},               // 8
    {200, QYNET_SHAPE_CONST, QY_RULE(qy_filter_coeff), "remove useless SHAPE_CONST layer"},    // 9
    {200, QYNET_COEFF_LAYER, QY_RULE(qy_filter_coeff), "remove useless COEFF layer"},          // 10
    {200, QYNET_COEFF2NEURON, QY_RULE(qy_filter_coeff), "remove useless COEFF2NEURON layer"},  // 11
    {200, QYNET_FC, QY_RULE(qy_filter_im2sequence_to_conv),
     "convert im2sequence+fc+eltwise_add pattern to conv"},  // 12
    {200, QYNET_BIASADD, QY_RULE(qy_filter_biasadd),
     "merge BIASADD with pre FC or CONV layer, or ADD/SUB->BIASADD to BIASADD "},              // 13
    {200, QYNET_PRELU, QY_RULE(qy_filter_prelu), "merge PRELU with pre FC"},                   // 14
    {200, QYNET_INT32_REQUANT, QY_RULE(qy_filter_requant), "MERGE REQUANTIZE TO FC"},          // 15
    {200, QYNET_FP32_REQUANT, QY_RULE(qy_filter_fp_requant), "merge fp requant to prelayer"},  // 16
    {200, QYNET_SCALE, QY_RULE(qy_filter_scale_constbinary),
     "merge SCALE with pre CONST_BINARY"},  // 17
    {200, QYNET_SCALE, QY_RULE(qy_filter_scale_fix8b_batchnorm),
     "merge fix8b SCALE with pre BATCHNORM"},  // 18
    {200, QYNET_SCALE, QY_RULE(qy_filter_merge_weight),
     "merge SCALE with pre CONV or CONV3D"},  // 19
    {200, QYNET_BATCHNORM, QY_RULE(qy_filter_merge_weight),
     "merge BATCHNORM with pre CONV or CONV3D"},  // 20
    {200, QYNET_TRANSPOSE, QY_RULE(qy_filter_dynamic_transpose),
     "move order from SHAPE_CONST to param"},  // 21
    {200, QYNET_TRANSPOSE, QY_RULE(qy_filter_identity_transpose),
     "delete identity TRANSPOSE, or identity adjacent TRANSPOSE layers"},  // 22
    {200, QYNET_TRANSPOSE, QY_RULE(qy_filter_transpose_shapeassign),
     "remove identity TRANSPOSE->SHAPE_ASSIGN->...->SHAPE_ASSIGN->TRANSPOSE structure"},  // 23
    {200, QYNET_RELU, QY_RULE(qy_filter_relu), "merge RELU with pre layers"},             // 24
    {200, QYNET_CONV, QY_RULE(qy_filter_conv_pad), "PAD->CONV to CONV(pad)"},             // 25
    {200, QYNET_EXPAND_DIM, QY_RULE(qy_filter_coeff_squeeze_or_expand),
     "COEFF->EXPAND_DIM to COEFF"},  // 26
    {200, QYNET_EXPAND_DIM, QY_RULE(qy_filter_identity_squeeze_or_expand),
     "remove identity structue"},  // 27
    {200, QYNET_SQUEEZE_DIM, QY_RULE(qy_filter_coeff_squeeze_or_expand),
     "COEFF->SQUEEZE_DIM to COEFF"},  // 28
    {200, QYNET_SQUEEZE_DIM, QY_RULE(qy_filter_identity_squeeze_or_expand),
     "remove identity structure"},  // 29
    {200, QYNET_SQUEEZE_DIM, QY_RULE(qy_filter_shaperef_squeeze),
     "SQUEEZE->SHAPE_REF->SHAPE_SLICE to SHAPE_REF->SHAPE_SLICE"},  // 30
    {200, QYNET_DTYPE_CONVERT, QY_RULE(qy_filter_dtype_convert_simplify),
     "remove identity structure"},  // 31
    {200, QYNET_DTYPE_CONVERT, QY_RULE(qy_filter_dtype_convert_move_up),
     "move DTYPECONVERT up for optimizing"},  // 32
    {200, QYNET_DTYPE_CONVERT, QY_RULE(qy_filter_dtype_convert_tensorarray),
     "move DTYPECONVERT before TA_WRITE to support fix8b TENSORARRAY"},            // 33
    {200, QYNET_RESHAPE, QY_RULE(qy_filter_reshape), "remove identity structue"},  // 34
    {200, QYNET_SPACE2BATCH, QY_RULE(qy_filter_space2batch),
     "SPACE2BATCH->CONV->BATCH2SPACE to dilated CONV"},                                   // 35
    {200, QYNET_MULSHIFT, QY_RULE(qy_filter_mulshift), "merge MULSHIFT with pre layer"},  // 36
    {200, QYNET_CONST_BINARY, QY_RULE(qy_filter_const_compute),
     "coeff op coeff (const binary) -> coeff"},  // 37
    {200, QYNET_ELTWISE_BINARY, QY_RULE(qy_filter_const_compute),
     "coeff op coeff (eltwise binary) -> coeff"},  // 38
    {200, QYNET_BROADCAST_BINARY, QY_RULE(qy_filter_const_compute),
     "coeff op coeff (broadcast) -> coeff"},  // 39
    {200, QYNET_BROADCAST_BINARY, QY_RULE(qy_filter_broadcast_binary_div_coeff),
     "change BROADCAST_BINARY div coeff, to mul 1/coeff"},  // 40
    {200, QYNET_BROADCAST_BINARY, QY_RULE(qy_filter_broadcast_binary),
     "change BROADCAST_BINARY to ELTWISE_BINARY or CONST_BINARY or SCALE or BIASADD"},  // 41
    {200, QYNET_ELTWISE_BINARY, QY_RULE(qy_filter_eltwise_binary_div_coeff),
     "change ELTWISE_BINARY div coeff, to mul 1/coeff"},  // 42
    {200, QYNET_ELTWISE_BINARY, QY_RULE(qy_filter_eltwise_binary_conv3d),
     "CONV3D->ELTWISE_BINARY to CONV3D_ADD"},  // 43
    {200, QYNET_ELTWISE_BINARY, QY_RULE(qy_filter_eltwise_binary_biasadd),
     "change ELTWISE_BINARY to BIASADD"},  // 44
    {200, QYNET_SWITCH, QY_RULE(qy_filter_useless_switch),
     "remove switch->(end, end) or switch->(identity->end, identity->end) or switch->(h2d->end, "
     "h2d->end)"},  // 45
    {200, QYNET_SWITCH, QY_RULE(qy_filter_const_data_switch),
     "(const_data, cond)->switch->layer to (const_data)->layer->switch"},  // 46
    {200, QYNET_SWITCH, QY_RULE(qy_filter_independent_switch),
     "(const_data, cond)->switch->layer to (const_data)->layer when layer's other inputs control "
     "by same cond"},  // 47
    {200, QYNET_MERGE, QY_RULE(qy_filter_merge_to_select),
     "change (data0, cond)->switch->(true_data) & (data1, cond)->switch->(false_data) & "
     "(true_data, false_data)->merge to SELECT layer"},  // 48
    {200, QYNET_MERGE, QY_RULE(qy_filter_merge_constant_loop),
     "remove constant loop due to MERGE and SWITCH"},  // 49
    {200, QYNET_MERGE, QY_RULE(qy_filter_merge_to_switch),
     "switch->(layers0, layers1)->merge_inner->layers2->switch_inner->(layers3, layers4)->merge to "
     "switch->(layers0->layers2->layers3, layers1->copied_layers2->layers4)->merge"},  // 50
    {200, QYNET_DEVICE2HOST, QY_RULE(qy_filter_device2host),
     "change to SHAPE_CONST when input is const"},  // 51
    {200, QYNET_PRIORBOX, QY_RULE(qy_filter_priorbox),
     "change out tensor type when to do dynamic compile"},  // 52
    {200, QYNET_SHAPE_EXPAND_NDIMS, QY_RULE(qy_filter_shape_expand),
     "SHAPE_SLICE->SHAPE_EXPAND_NDIMS to SHAPE_SLICE"},                                      // 53
    {200, QYNET_CONST_BINARY, QY_RULE(qy_filter_const_binary), "merge multi CONST_BINARY"},  // 54
    {200, QYNET_BINARY_SHIFT, QY_RULE(qy_filte_merge_constbinary_binaryshift_to_broadcastbinary),
     "constbinary_binaryshift_to_broadcastbinary"},  // 55
    {200, QYNET_CONCAT, QY_RULE(qy_filter_useless_concat),
     "remove CONCAT with single input"},  // 56
    {200, QYNET_SHAPE_PACK, QY_RULE(qy_filter_useless_concat),
     "remove CONCAT with single input"},  // 57
    {200, QYNET_CONCAT, QY_RULE(qy_filter_concat_active),
     "SPLITTF->[ACTIVE x N]->CONCAT to single ACTIVE"},  // 58
    {200, QYNET_CONCAT, QY_RULE(qy_filter_concat_splittf),
     "simplify CONCAT->SPLITTF to CONCAT"},  // 59
    {200, QYNET_CONCAT, QY_RULE(qy_filter_constfill_concat),
     "CONSTANT_FILL + CONCAT => SHAPE_SLICE + SHAPE_CONST(X2) + SHAPE_PACK + PAD to avoid "
     "null-tensor"},  // 60
    {200, QYNET_CONCAT, QY_RULE(qy_filter_concat_to_depth2space),
     "4xSTRIDESLICE->CONCAT to DEPTH2SPACE"},  // 61
    {200, QYNET_CONCAT, QY_RULE(qy_filter_concat_invalid_input),
     "remove invalid input from concat"},  // 62
    {200, QYNET_SHAPE_PACK, QY_RULE(qy_filter_concat_invalid_input),
     "remove invalid input from shape pack"},  // 63
    {200, QYNET_CONCAT, QY_RULE(qy_filter_split_conv_concat),
     "Split->NxConv->Concat to a single Depthwise Conv"},                                   // 64
    {200, QYNET_REDUCE_FULL, QY_RULE(qy_filter_multi_reduce), "REDUCE->REDUCE to REDUCE"},  // 65
    {200, QYNET_REDUCE_FULL, QY_RULE(qy_filter_reduce_tranpose),
     "TRANSPOSE->REDUCE to REDUCE"},  // 66
    {200, QYNET_STRIDESLICE, QY_RULE(qy_filter_strideslice_const),
     "put const input into param"},  // 67
    {200, QYNET_STRIDESLICE, QY_RULE(qy_filter_strideslice_reverse),
     "when stride[n]==-1, use reverse instead of strideslice"},  // 68
    {200, QYNET_STRIDESLICE, QY_RULE(qy_filter_useless_strideslice),
     "delete useless strideslice"},  // 69
    {200, QYNET_STRIDESLICE, QY_RULE(qy_filter_strideslice_merge),
     "merge STRIDESLICE->STRIDESLICE to a single STRIDESLICE"},  // 70
    {200, QYNET_STRIDESLICE, QY_RULE(qy_filter_strideslice_conv),
     "merge CONV->STRIDESLICE to a single CONV"},  // 71
    {200, QYNET_STRIDESLICE, QY_RULE(qy_filter_transpose_strideslice_transpose),
     "simplify TRANSPOSE + STRIDESLICE + TRANSPOSE => STRIDESLICE"},  // 72
    {200, QYNET_SHAPE_ASSIGN, QY_RULE(qy_filter_shape_assign_active),
     "SHAPE_ASSIGN->ACTIVE to ACTIVE->SHAPE_ASSIGN"},  // 73
    {200, QYNET_SHAPE_ASSIGN, QY_RULE(qy_filter_const_shape_assign),
     "change SHAPE_CONST->SHAPE_ASSIGN to RESHAPE"},  // 74
    {200, QYNET_SHAPE_REF, QY_RULE(qy_filter_const_shape_ref),
     "COEFF->SHAPE_REF to SHAPE_CONST"},  // 75
    {200, QYNET_SHAPE_REF, QY_RULE(qy_filter_transpose_shape_ref),
     "TRANSPOSE->SHAPE_REF to SHAPE_REF->SHAPE_REORDER"},  // 76
    {200, QYNET_WHERE, QY_RULE(qy_filter_where),
     "WHERE->SQUEEZE->GATHER to CPU_WHERE_SQUEEZE_GATHER"},  // 77
    {200, QYNET_MASKED_SELECT, QY_RULE(qy_filter_masked_select),
     "MULTI MASKED_SELECT to MULTI_MASKED_SELECT"},  // 78
    {200, QYNET_BROADCAST_LIKE, QY_RULE(qy_filter_broadcast_like),
     "BROADCAST_LIKE->ELTWISE_BINARY to BROADCAST_BINARY"},  // 79
    {200, QYNET_CONSTANT_FILL, QY_RULE(qy_filter_constant_fill),
     "CONSTANT_FILL->CONST_BINARY to CONSTANT_FILL layer"},                             // 80
    {200, QYNET_SELECT, QY_RULE(qy_filter_select), "CONSTANT_FILL->SELECT to SELECT"},  // 81
    {200, QYNET_SHAPE_RESHAPE, QY_RULE(qy_filter_shape_reshape),
     "remove identity shape reshape"},                                                     // 82
    {200, QYNET_SPLIT_TF, QY_RULE(qy_filter_splittf), "CONST->SPLITTF to CONSTxN"},        // 83
    {200, QYNET_SPLIT_TF, QY_RULE(qy_filter_splittf_param), "dynamic SPLITTF -> static"},  // 84
    {200, QYNET_TILE, QY_RULE(qy_filter_dynamic_tile), "SHAPE_CONST->TILE to TILE"},       // 85
    {200, QYNET_TILE, QY_RULE(qy_filter_tile_binary),
     "TILE->ELTWISE_BINARY to BROADCAST_BINARY"},  // 86
    {200, QYNET_DEPTH2SPACE, QY_RULE(qy_filter_depth2space),
     "merge pre or post TRANSPOSE with DEPTH2SPACE"},  // 87
    {200, QYNET_POOL3D, QY_RULE(qy_filter_pool3d),
     "using POOL instead of POOL3D in some case"},  // 88
    {200, QYNET_CONV3D, QY_RULE(qy_filter_conv3d),
     "using CONV instead of CONV3D in some case"},                                       // 89
    {200, QYNET_CONV3D, QY_RULE(qy_filter_conv3d_pad), "filter PAD+CONV3D ==> CONV3D"},  // 90
    {200, QYNET_SOFTMAX, QY_RULE(qy_filter_dtype_convert_softmax),
     "merge DTYPE(int8->fp32)->CONST_MUL->SOFTMAX to SOFTMAX"},                    // 91
    {200, QYNET_SOFTMAX, QY_RULE(qy_filter_log_softmax), "merge LOG to SOFTMAX"},  // 92
    {200, QYNET_ELTWISE, QY_RULE(qy_filter_eltwise_to_binary),
     "eltwise max(x,y) or mul(x,y) -> eltwise_binary"},  // 93
    {200, QYNET_INTERP, QY_RULE(qy_filter_interp_to_upsample),
     "pytorch nearest interp -> upsample"},  // 94
    {200, QYNET_TRANSPOSE, QY_RULE(qy_filter_transpose_with_batch_matmul),
     "remove transpose as possible and improve batch_matmul performance"},  // 95
    {200, QYNET_TRANSPOSE, QY_RULE(qy_filter_transpose_with_broadcast_binary),
     "transpose+broadcast -> broadcast+transpose"},  // 96
    {200, QYNET_EXPAND, QY_RULE(qy_filter_expand_index_select),
     "expand->index_select(same axis) to expand; expand->index_select(diff axis) to "
     "index_select->expand"},  // 97
    {200, QYNET_EXPAND, QY_RULE(qy_filter_expand_transpose),
     "expand->tranpose to transpose->expand, reduce data moving size"},  // 98
    {200, QYNET_EXPAND, QY_RULE(qy_filter_expand_batch_matmul),
     "expand->batch_matmul to broadcast batch_matmul"},  // 99
    {200, QYNET_UPSAMPLE, QY_RULE(qy_filter_identity_upsample),
     "remove upsample when scale=1"},                                             // 100
    {200, QYNET_ARG, QY_RULE(qy_filter_arg), "merge dtype_convert to arg"},       // 101
    {200, QYNET_ARG, QY_RULE(qy_filter_transpose_arg), "TRANSPOSE->ARG to ARG"},  // 102
    {200, QYNET_SPLIT_TF, QY_RULE(qy_filter_useless_split),
     "remove useless split such as split_num=1 and split_sizes[0]=1"},  // 103
    {200, QYNET_BATCH_MATMUL, QY_RULE(qy_filter_batch_matmul),
     "merge transpose to batch_matmul"},                                                      // 104
    {200, QYNET_CONCAT, QY_RULE(qy_filter_roi_align), "SPLIT+NxROIALIGN+CONCAT->ROI_ALIGN"},  // 105
    {200, QYNET_ELTWISE_BINARY, QY_RULE(qy_filter_eltwise_add),
     "CONST_BINARY(MUL)+ELTWISE(ADD)->ELTWISE_BINARY(ADD)==>ELTWISE(ADD)"},  // 106
    {200, QYNET_CONST_BINARY, QY_RULE(qy_filter_constbinary_mul_zero),
     "when multipling zero, convert CONST_BINARY to COEFF2NEURON"},  // 107
    {200, QYNET_CONST_BINARY, QY_RULE(qy_filter_constbinary_to_hswish),
     "when x*relu(x+3, 6)/6, convert CONST_BINARY to ACTIVE(hswish)"},  // 108
    {200, QYNET_RELU, QY_RULE(qy_filter_multilayers_to_prelu),
     "when relu(x) + min(x,0)*slope,convert RELU to PRELU"},  // 109
    {200, QYNET_ELTWISE_BINARY, QY_RULE(qy_filter_eltwisebinary_to_silu),
     "when x*sigmoid(x), convert ELTWISE_BINARY to ACTIVE(silu)"},  // 110
    {200, QYNET_CONCAT, QY_RULE(qy_filter_concat_reduce_full),
     "CONCAT+REDUCE_FULL->REDUCE_FULL+CONCAT"},  // 111
    {200, QYNET_CONCAT, QY_RULE(qy_filter_dtypeconvert_concat),
     "DTYPE_CONVERT+CONCAT->CONCAT+DTYPE_CONVERT"},  // 112
    {200, QYNET_DTYPE_CONVERT, QY_RULE(qy_filter_adjacent_dtypeconvert),
     "DTYPE_CONVERT+DTYPE_CONVERT->DTYPE_CONVERT"},  // 113
    {200, QYNET_ACTIVE, QY_RULE(qy_filter_active_mish),
     "merge x*tanh(softplus(x)) to mish"},  // 114
    {200, QYNET_ARG, QY_RULE(qy_filter_arg_reducefull),
     "absorb reduce_full(max/min) into arg"},  // 115
    {200, QYNET_ARG, QY_RULE(qy_filter_arg_remove_useless_output),
     "remove useless output(s) of arg and transform"},                                    // 116
    {200, QYNET_LUT, QY_RULE(qy_filter_lut), "merge dtype_convert to lut"},               // 117
    {200, LAYER_LAST, QY_RULE(qy_try_to_make_shape_const), "do constant layer folding"},  // 118
    {300, QYNET_TRANSPOSE, QY_RULE(qy_filter_transpose_move_down),
     "move down transpose to optimize"},  // 119
    {300, QYNET_SQUEEZE_DIM, QY_RULE(qy_filter_squeeze_move_down),
     "move down squeeze to merge with expand"},  // 120
    {300, QYNET_TRANSPOSE, QY_RULE(qy_filter_transpose_to_reshape),
     "change transpose layer to reshape layer while static compilation"},  // 121
    {400, QYNET_CPU, QY_RULE(qy_filter_where),
     "WHERE->SQUEEZE->GATHER to CPU_WHERE_SQUEEZE_GATHER"},  // 122
    {400, QYNET_CPU, QY_RULE(qy_filter_resize_interpolation),
     "merge pre or post TRANSPOSE to CPU_RESIZE_INTERPOLATION"},                           // 123
    {400, QYNET_CPU, QY_RULE(qy_filter_cpu_gather), "RANGE->CPU_GATHER to STRIDE_SLICE"},  // 124
    {400, QYNET_CPU, QY_RULE(qy_filter_distribute_fpn_proposals),
     "merge to CPU_DISTRIBUTE_FPN_PROPOSALS_ROI_ALIGN_CONCAT"},  // 125
    {400, QYNET_CPU, QY_RULE(qy_filter_grid_sampler),
     "AFFINE_GENERATOR->GRID_SAMPLER to CPU_AFFINE_GRID_SAMPLER"},  // 126
    {400, QYNET_CPU, QY_RULE(qy_filter_adaptive_pool),
     "change adaptive_pool to global pool when out_shape is (1,1)"},  // 127
};

#undef QY_RULE
#undef QY_TODO

}  // namespace

std::vector<InnerFilterRow> inner_filter_rows() {
  return {std::begin(kInnerFilterRows), std::end(kInnerFilterRows)};
}

std::vector<LayerFilterInfo> get_inner_filters() {
  std::vector<LayerFilterInfo> filters;
  for (const InnerFilterRow& row : kInnerFilterRows) {
    if (row.rule == nullptr) continue;
    filters.push_back({row.priority, row.layer_type, row.rule, row.name, row.doc});
  }
  return filters;
}

std::vector<std::function<void(Graph*)>> get_pre_callbacks() { return {}; }

std::vector<std::function<void(Graph*)>> get_post_callbacks() { return {}; }

bool is_int8(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }

bool is_int16(DATA_TYPE_T t) { return t == DTYPE_INT16 || t == DTYPE_UINT16; }

bool can_delete_with_ins(const GraphNode* layer) {
  return layer->ins.empty() ||
         (layer->ins.size() == 1 && layer->outs.size() == 1 && layer->ins[0]->outs.size() == 1);
}

bool identical_order(const int* order, int n) {
  for (int i = 0; i < n; ++i) {
    if (order[i] != i) return false;
  }
  return true;
}

}  // namespace qycompiler
