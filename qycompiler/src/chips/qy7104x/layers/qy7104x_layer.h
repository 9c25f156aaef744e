// The frame of the QY7104X layer classes (also serving the corvid2 chip): the
// table of all classes, their registration, and the routines every class
// uses to fill its backend record once for the execution and the IR paths.
//
// A class unit looks like this:
//
//   class QY7104XRelu : public qycompiler_relulayer, public dynamic_layer {
//     void spec_assign(relu_spec_t& p) { ... }
//     void global_layer_proc() override {
//       qy7104x_call_entry<relu_spec_t>(*this, backend_entry::relu_global, false,
//                                       [&](relu_spec_t& p) { spec_assign(p); });
//     }
//     int write_global_ir_param(void* buffer) override {
//       return qy7104x_write_ir_param<relu_spec_t>(buffer, [&](relu_spec_t& p) { spec_assign(p);
//       });
//     }
//     ...
//   };
//   REGISTER_QY7104X_LAYER(Relu, QYNET_RELU);
#ifndef QYCOMPILER_LAYERS_QY7104X_QY7104X_LAYER_H_
#define QYCOMPILER_LAYERS_QY7104X_QY7104X_LAYER_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "backend_entry_names.h"
#include "graph/qycompiler_layer.h"
#include "layers/dynamic_layer.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/qycompiler_layer_type.h"
#include "qycompiler_log.h"

namespace qycompiler {

enum qy7104x_chips { QY7104X_ONLY = 0, QY7104X_AND_CORVID2 = 1 };

// Byte length of an IR parameter block: base + per_input x inputs (+ the
// bytes of the constant's host data). base -1: the class writes no block.
struct qy7104x_ir_block {
  int32_t base;
  int32_t per_input;
  bool plus_data;
};

struct qy7104x_class_row {
  const char* class_name;
  const char* generic_base;
  int layer_type;
  qy7104x_chips chips;
  int fw_layer_type;  // -1: static-only class, no IR form
  qy7104x_ir_block global_ir;
  qy7104x_ir_block local_ir;
  const char* entries[4];  // backend entries, without "backend_api_"
};

// clang-format off
inline constexpr qy7104x_class_row kQY7104XClasses[] = {
    {"QY7104XActive", "qycompiler_activelayer", QYNET_ACTIVE, QY7104X_AND_CORVID2, 35, {36, 0, false}, {40, 0, false}, {"active_global", "active_local"}},
    {"QY7104XAdaptivePool", "qycompiler_adaptivepoolinglayer", QYNET_ADAPTIVEPOOLING, QY7104X_AND_CORVID2, 64, {12, 0, false}, {-1, 0, false}, {"adaptive_pool"}},
    {"QY7104XArg", "qycompiler_arglayer", QYNET_ARG, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"arg_global", "arg_global_2", "arg_local", "arg_local_2"}},
    {"QY7104XAxesSlice", "qycompiler_axesslicelayer", QYNET_AXES_SLICE, QY7104X_AND_CORVID2, 0, {0, 0, false}, {-1, 0, false}, {}},
    {"QY7104XBatch2Space", "qycompiler_batch2spacelayer", QYNET_BATCH2SPACE, QY7104X_AND_CORVID2, 53, {32, 0, false}, {-1, 0, false}, {"batch2space"}},
    {"QY7104XBatchMatmul", "qycompiler_batchmatmullayer", QYNET_BATCH_MATMUL, QY7104X_AND_CORVID2, 65, {44, 0, false}, {48, 0, false}, {"batch_matmul_global", "batch_matmul_local"}},
    {"QY7104XBatchnorm", "qycompiler_batchnormlayer", QYNET_BATCHNORM, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"batchnorm"}},
    {"QY7104XBcbinary", "qycompiler_broadcastbinarylayer", QYNET_BROADCAST_BINARY, QY7104X_AND_CORVID2, 31, {28, 0, false}, {32, 0, false}, {"bcbinary_global", "bcbinary_local"}},
    {"QY7104XBiasAdd", "qycompiler_broadcastbinarylayer", QYNET_BIASADD, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"bcbinary_global"}},
    {"QY7104XBinaryShift", "qycompiler_binaryshiftlayer", QYNET_BINARY_SHIFT, QY7104X_AND_CORVID2, 114, {20, 0, false}, {24, 0, false}, {"binary_shift_global", "binary_shift_local"}},
    {"QY7104XCHShift", "qycompiler_chshiftlayer", QYNET_CHSHIFT, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"shift_global"}},
    {"QY7104XCoeff2Neuron", "qycompiler_coeff2neuronlayer", QYNET_COEFF2NEURON, QY7104X_AND_CORVID2, 100, {40, 0, false}, {-1, 0, false}, {}},
    {"QY7104XConcat", "qycompiler_concatlayer", QYNET_CONCAT, QY7104X_AND_CORVID2, 7, {8, 4, false}, {8, 4, false}, {"concat_global", "concat_local"}},
    {"QY7104XConstantFill", "qycompiler_constantfilllayer", QYNET_CONSTANT_FILL, QY7104X_AND_CORVID2, 61, {8, 0, false}, {8, 0, false}, {"constant_fill_global", "constant_fill_local"}},
    {"QY7104XConstbinary", "qycompiler_constbinarylayer", QYNET_CONST_BINARY, QY7104X_AND_CORVID2, 32, {32, 0, false}, {36, 0, false}, {"constbinary_global", "constbinary_local"}},
    {"QY7104XConv", "qycompiler_convlayer", QYNET_CONV, QY7104X_AND_CORVID2, 0, {108, 0, false}, {148, 0, false}, {"conv_global", "conv_local"}},
    {"QY7104XConv3d", "qycompiler_conv3basedlayer<false>", QYNET_CONV3D, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"conv3d_global", "conv3d_local"}},
    {"QY7104Xcumsum", "qycompiler_cumsumlayer", QYNET_CUMSUM, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"cumsum"}},
    {"QY7104XDeconv", "qycompiler_deconvlayer", QYNET_DECONV, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"deconv_global", "deconv_local"}},
    {"QY7104XDeconv3d", "qycompiler_deconv3dlayer", QYNET_DECONV3D, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"deconv3d_global", "deconv3d_local"}},
    {"QY7104XDepth2Space", "qycompiler_depth2spacelayer", QYNET_DEPTH2SPACE, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"depth2space_global"}},
    {"QY7104XDevice2Host", "qycompiler_device2hostlayer", QYNET_DEVICE2HOST, QY7104X_AND_CORVID2, 78, {4, 0, false}, {-1, 0, false}, {}},
    {"QY7104XDtypeConvert", "qycompiler_dtypeconvertlayer", QYNET_DTYPE_CONVERT, QY7104X_AND_CORVID2, 74, {12, 0, false}, {16, 0, false}, {"cast_global", "cast_local"}},
    {"QY7104XEltbinary", "qycompiler_eltwisebinarylayer", QYNET_ELTWISE_BINARY, QY7104X_AND_CORVID2, 33, {28, 0, false}, {32, 0, false}, {"eltbinary_global", "eltbinary_local"}},
    {"QY7104XEltwise", "qycompiler_eltwiselayer", QYNET_ELTWISE, QY7104X_AND_CORVID2, 10, {128, 0, false}, {116, 0, false}, {"eltwise_global", "eltwise_local"}},
    {"QY7104XEmbeddingBag", "qycompiler_embeddingbaglayer", QYNET_EMBEDDING_BAG, QY7104X_AND_CORVID2, 124, {24, 0, false}, {-1, 0, false}, {"embedding_bag_global"}},
    {"QY7104XExpand", "qycompiler_expandlayer", QYNET_EXPAND, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"tile_global", "tile_local"}},
    {"QY7104XExpandDim", "qycompiler_expanddimlayer", QYNET_EXPAND_DIM, QY7104X_AND_CORVID2, 45, {8, 0, false}, {-1, 0, false}, {}},
    {"QY7104XFc", "qycompiler_fclayer", QYNET_FC, QY7104X_AND_CORVID2, 3, {52, 0, false}, {-1, 0, false}, {"fc_global"}},
    {"QY7104XFpDequant", "qycompiler_dequantfp32layer", QYNET_DEQUANT_FP32, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"dequant_float_global", "dequant_float_local"}},
    {"QY7104XFpRequant", "qycompiler_fp32requantlayer", QYNET_FP32_REQUANT, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"requant_float_global", "requant_float_local"}},
    {"QY7104XGatherNdTf", "qycompiler_gatherndtflayer", QYNET_GATHER_ND_TF, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"gather_nd_tf_global"}},
    {"QY7104XGlu", "qycompiler_glulayer", QYNET_GLU, QY7104X_ONLY, -1, {-1, 0, false}, {-1, 0, false}, {"glu"}},
    {"QY7104XGridsample", "qycompiler_gridsamplelayer", QYNET_GRID_SAMPLE, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"grid_sample_global"}},
    {"QY7104XGroupNorm", "qycompiler_groupnormlayer", QYNET_GROUP_NORM, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"group_norm_global", "group_norm_local"}},
    {"QY7104Xgru", "qycompiler_grulayer", QYNET_GRU, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"gru"}},
    {"QY7104XHost2Device", "qycompiler_host2devicelayer", QYNET_HOST2DEVICE, QY7104X_AND_CORVID2, 77, {4, 0, false}, {-1, 0, false}, {}},
    {"QY7104XIndexput", "qycompiler_indexputlayer", QYNET_INDEX_PUT, QY7104X_AND_CORVID2, 126, {16, 0, false}, {-1, 0, false}, {"index_put_global"}},
    {"QY7104XIndexSelect", "qycompiler_indexselectlayer", QYNET_INDEX_SELECT, QY7104X_AND_CORVID2, 96, {8, 0, false}, {-1, 0, false}, {"index_select"}},
    {"QY7104XIntDequant", "qycompiler_dequantint32layer", QYNET_DEQUANT_INT, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"dequant_int_global", "dequant_int_local"}},
    {"QY7104XInterp", "qycompiler_interplayer", QYNET_INTERP, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"interp_global", "interp_local"}},
    {"QY7104XIntRequant", "qycompiler_int32requantlayer", QYNET_INT32_REQUANT, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"requant_int_global", "requant_int_local"}},
    {"QY7104XLrn", "qycompiler_lrnlayer", QYNET_LRN, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"lrn_global"}},
    {"QY7104XLut", "qycompiler_lutlayer", QYNET_LUT, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"lut"}},
    {"QY7104XMaskedfill", "qycompiler_maskedfilllayer", QYNET_MASKED_FILL, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"masked_fill_global"}},
    {"QY7104XMaskedSelect", "qycompiler_maskedselectlayer", QYNET_MASKED_SELECT, QY7104X_ONLY, 94, {16, 0, false}, {-1, 0, false}, {}},
    {"QY7104XMulshift", "qycompiler_mulshiftlayer", QYNET_MULSHIFT, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"mulshift_global", "mulshift_local"}},
    {"QY7104XMultiMaskedSelect", "qycompiler_multimaskedselectlayer", QYNET_MULTI_MASKED_SELECT, QY7104X_AND_CORVID2, 117, {24, 0, false}, {-1, 0, false}, {}},
    {"QY7104XNormalize", "qycompiler_normalizelayer", QYNET_NORMALIZE, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"normalize_global", "normalize_local"}},
    {"QY7104XPad", "qycompiler_padlayer", QYNET_PAD, QY7104X_AND_CORVID2, 26, {40, 0, false}, {-1, 0, false}, {"pad", "pad_local"}},
    {"QY7104XPad3d", "qycompiler_pad3dlayer", QYNET_PAD3D, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"pad3d"}},
    {"QY7104XPool3d", "qycompiler_pooling3dlayer", QYNET_POOL3D, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"pool3d_global", "pool3d_local"}},
    {"QY7104XPooling", "qycompiler_poolinglayer", QYNET_POOL, QY7104X_AND_CORVID2, 1, {96, 0, false}, {100, 0, false}, {"pooling_global", "pooling_local"}},
    {"QY7104XPrelu", "qycompiler_prelulayer", QYNET_PRELU, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"prelu_global", "prelu_local"}},
    {"QY7104XPriorbox", "qycompiler_priorboxlayer", QYNET_PRIORBOX, QY7104X_AND_CORVID2, 16, {236, 0, false}, {-1, 0, false}, {}},
    {"QY7104XPSRoiPooling", "qycompiler_psroipoolinglayer", QYNET_PSROIPOOLING, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"roi_pooling_global"}},
    {"QY7104XPytorchLstm", "qycompiler_pytorch_lstmlayer", QYNET_PYTORCH_LSTM, QY7104X_AND_CORVID2, 116, {104, 0, false}, {-1, 0, false}, {"pytorch_lstm"}},
    {"QY7104XQuantDiv", "qycompiler_quantdivlayer", QYNET_QUANT_DIV, QY7104X_AND_CORVID2, 121, {8, 0, false}, {12, 0, false}, {"quant_div_global", "quant_div_local"}},
    {"QY7104XReduceFull", "qycompiler_reducefulllayer", QYNET_REDUCE_FULL, QY7104X_AND_CORVID2, 50, {64, 0, false}, {64, 0, false}, {"reduce_full_global", "reduce_full_local"}},
    {"QY7104XRelu", "qycompiler_relulayer", QYNET_RELU, QY7104X_AND_CORVID2, 6, {4, 0, false}, {4, 0, false}, {"relu_global", "relu_local"}},
    {"QY7104XReorg", "qycompiler_reorglayer", QYNET_REORG, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"reorg_global", "reorg_local"}},
    {"QY7104XReshape", "qycompiler_reshapelayer", QYNET_RESHAPE, QY7104X_AND_CORVID2, 18, {36, 0, false}, {36, 0, false}, {"reshape_local"}},
    {"QY7104XRoialign", "qycompiler_roialignlayer", QYNET_ROIALIGN, QY7104X_AND_CORVID2, 123, {28, 0, false}, {-1, 0, false}, {"roi_align_global"}},
    {"QY7104XRoiPooling", "qycompiler_roipoolinglayer", QYNET_ROIPOOLING, QY7104X_AND_CORVID2, 60, {20, 0, false}, {-1, 0, false}, {"roi_pooling_global"}},
    {"QY7104XRound", "qycompiler_roundlayer", QYNET_ROUND, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"round_fp_global", "round_fp_local"}},
    {"QY7104XRpnproposal", "qycompiler_rpnproposallayer", QYNET_RPN, QY7104X_AND_CORVID2, 21, {84, 0, false}, {-1, 0, false}, {}},
    {"QY7104XScale", "qycompiler_scalelayer", QYNET_SCALE, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"scale_fixed_local", "scale_float_local", "scale_global"}},
    {"QY7104XSelect", "qycompiler_selectlayer", QYNET_SELECT, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"select"}},
    {"QY7104XShapeAssign", "qycompiler_shapeassignlayer", QYNET_SHAPE_ASSIGN, QY7104X_AND_CORVID2, 43, {0, 0, false}, {-1, 0, false}, {}},
    {"QY7104XShapeCast", "qycompiler_shape_base_layer", QYNET_SHAPE_CAST, QY7104X_AND_CORVID2, 71, {4, 0, false}, {-1, 0, false}, {}},
    {"QY7104XShapeConst", "qycompiler_shapeconstlayer", QYNET_SHAPE_CONST, QY7104X_AND_CORVID2, 39, {44, 0, true}, {-1, 0, false}, {}},
    {"QY7104XShapeExpandNdims", "qycompiler_shapeexpandndimslayer", QYNET_SHAPE_EXPAND_NDIMS, QY7104X_AND_CORVID2, 70, {8, 0, false}, {-1, 0, false}, {}},
    {"QY7104XShapeOp", "qycompiler_shapeoplayer", QYNET_SHAPE_OP, QY7104X_AND_CORVID2, 40, {4, 0, false}, {-1, 0, false}, {}},
    {"QY7104XShapePack", "qycompiler_shapepacklayer", QYNET_SHAPE_PACK, QY7104X_AND_CORVID2, 42, {8, 0, false}, {-1, 0, false}, {}},
    {"QY7104XShapeRef", "qycompiler_shapereflayer", QYNET_SHAPE_REF, QY7104X_AND_CORVID2, 38, {0, 0, false}, {-1, 0, false}, {}},
    {"QY7104XShapeRange", "qycompiler_shaperangelayer", QYNET_SHAPE_RANGE, QY7104X_AND_CORVID2, 67, {0, 0, false}, {-1, 0, false}, {}},
    {"QY7104XShapeReorder", "qycompiler_shapereorderlayer", QYNET_SHAPE_REORDER, QY7104X_AND_CORVID2, 44, {36, 0, false}, {-1, 0, false}, {}},
    {"QY7104XShapeSlice", "qycompiler_shapeslicelayer", QYNET_SHAPE_SLICE, QY7104X_AND_CORVID2, 41, {124, 0, false}, {-1, 0, false}, {}},
    {"QY7104XShapeUnary", "qycompiler_shapeunarylayer", QYNET_SHAPE_UNARY, QY7104X_AND_CORVID2, 88, {4, 0, false}, {-1, 0, false}, {}},
    {"QY7104XShift", "qycompiler_shiftlayer", QYNET_SHIFT, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"arithmetic_shift_global", "arithmetic_shift_local"}},
    {"QY7104XShuffleChannel", "qycompiler_shufflechannellayer", QYNET_SHUFFLECHANNEL, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"shuffle_channel"}},
    {"QY7104XSlice", "qycompiler_slicelayer", QYNET_SLICE, QY7104X_AND_CORVID2, 98, {4, 0, false}, {-1, 0, false}, {"strideslice_global"}},
    {"QY7104XSoftmax", "qycompiler_softmaxlayer", QYNET_SOFTMAX, QY7104X_AND_CORVID2, 19, {40, 8, false}, {-1, 0, false}, {"softmax_global", "softmax_local", "softmax_tflite_fix8b"}},
    {"QY7104XSplittf", "qycompiler_splittflayer", QYNET_SPLIT_TF, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"split_global", "split_local"}},
    {"QY7104XSqueezeDim", "qycompiler_squeezedimlayer", QYNET_SQUEEZE_DIM, QY7104X_AND_CORVID2, 46, {36, 0, false}, {-1, 0, false}, {}},
    {"QY7104XSSDDetectOut", "qycompiler_ssd_detect_outlayer", QYNET_SSD_DETECT_OUT, QY7104X_AND_CORVID2, 76, {44, 0, false}, {-1, 0, false}, {}},
    {"QY7104XStrideSlice", "qycompiler_strideslicelayer", QYNET_STRIDESLICE, QY7104X_AND_CORVID2, 51, {124, 0, false}, {-1, 0, false}, {"strideslice_global", "strideslice_local"}},
    {"QY7104XTile", "qycompiler_tilelayer", QYNET_TILE, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"tile_global", "tile_local"}},
    {"QY7104XTopk", "qycompiler_topklayer", QYNET_TOPK, QY7104X_AND_CORVID2, 57, {12, 0, false}, {-1, 0, false}, {}},
    {"QY7104XTranspose", "qycompiler_transposelayer", QYNET_TRANSPOSE, QY7104X_AND_CORVID2, 49, {48, 0, false}, {-1, 0, false}, {"transpose"}},
    {"QY7104XTriangularize", "qycompiler_triangularizelayer", QYNET_TRIANGULARIZE, QY7104X_ONLY, 125, {0, 0, false}, {0, 0, false}, {"triangularize_global", "triangularize_local"}},
    {"QY7104XUpsample", "qycompiler_upsamplelayer", QYNET_UPSAMPLE, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"upsample_global", "upsample_local"}},
    {"QY7104XUpsampleMask", "qycompiler_upsamplemasklayer", QYNET_UPSAMPLEMASK, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"upsamplemask_global"}},
    {"QY7104XWhereSqueezeGather", "qycompiler_where_squeeze_gatherlayer", QYNET_WHERE_SQUEEZE_GATHER, QY7104X_AND_CORVID2, 103, {56, 0, false}, {-1, 0, false}, {}},
    {"QY7104XYolo", "qycompiler_yololayer", QYNET_YOLO, QY7104X_AND_CORVID2, -1, {-1, 0, false}, {-1, 0, false}, {"yolo_global", "yolo_local"}},
    {"QY7104XYolov3DetectOut", "qycompiler_yolov3_detect_outlayer", QYNET_YOLOV3_DETECT_OUT, QY7104X_AND_CORVID2, 93, {172, 0, false}, {-1, 0, false}, {}},
};
// clang-format on

inline constexpr int kQY7104XClassCount =
    static_cast<int>(sizeof(kQY7104XClasses) / sizeof(kQY7104XClasses[0]));

// Every entry a row names is one the backend lists (and so exports).
constexpr bool qy7104x_table_entries_listed() {
  for (const qy7104x_class_row& row : kQY7104XClasses) {
    for (const char* entry : row.entries) {
      if (entry != nullptr && !backend_entry::is_listed(entry)) return false;
    }
  }
  return true;
}
static_assert(qy7104x_table_entries_listed(),
              "a QY7104X class row names an entry the backend does not list");

// Row index of the type's class, -1 for none. Compile-time checks go through
// the index: GCC's sanitizers make pointer comparisons non-constant.
constexpr int qy7104x_class_index_of(int layer_type) {
  for (int i = 0; i < kQY7104XClassCount; ++i) {
    if (kQY7104XClasses[i].layer_type == layer_type) return i;
  }
  return -1;
}

constexpr const qy7104x_class_row* qy7104x_class_row_of(int layer_type) {
  return qy7104x_class_index_of(layer_type) >= 0
             ? &kQY7104XClasses[qy7104x_class_index_of(layer_type)]
             : nullptr;
}

constexpr bool qy7104x_same_name(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

// The firmware layer type of a dynamic class (-1 for a static-only one).
constexpr int qy7104x_fw_layer_type(int layer_type) {
  return qy7104x_class_index_of(layer_type) >= 0
             ? kQY7104XClasses[qy7104x_class_index_of(layer_type)].fw_layer_type
             : -1;
}

// Whether the type's row names the class and the chips.
constexpr bool qy7104x_row_matches(int layer_type, const char* class_name, int chips) {
  return qy7104x_class_index_of(layer_type) >= 0 &&
         qy7104x_same_name(kQY7104XClasses[qy7104x_class_index_of(layer_type)].class_name,
                           class_name) &&
         kQY7104XClasses[qy7104x_class_index_of(layer_type)].chips == chips;
}

// Bytes of a parameter block for a layer with `input_num` inputs and
// `data_bytes` of constant host data; -1 when the class has no block.
int qy7104x_ir_block_bytes(const qy7104x_ir_block& block, int input_num, int64_t data_bytes);

// Registers a class's creators: for the QY7104X always, for corvid2 when its
// row says so (corvid2 must be null otherwise). Returns true.
bool qy7104x_register_layer(int layer_type, QycompilerLayerRegistry::Creator qy7104x,
                            QycompilerLayerRegistry::Creator corvid2);

// ---- filling a record once for both paths

// Zero-filled record, filled by `fill`.
template <typename Record, typename Fill>
Record qy7104x_make_record(Fill&& fill) {
  Record record;
  std::memset(static_cast<void*>(&record), 0, sizeof(Record));
  fill(record);
  return record;
}

// IR writer: a null buffer only measures; otherwise the record is filled
// exactly as for execution and copied whole.
template <typename Record, typename Fill>
int qy7104x_write_ir_param(void* buffer, Fill&& fill) {
  if (buffer == nullptr) return static_cast<int>(sizeof(Record));
  return dynamic_layer::copy_to_buffer(buffer, qy7104x_make_record<Record>(fill));
}

// Execution: the record goes to the backend entry through the layer's own
// call hook (the dynamic layer's for a dynamic class). The hooks call through
// different shapes, so the entry's shape must be the hook's: record-only for
// a static class, with tensor descriptors for a dynamic one.
template <typename Layer, typename Shape, typename Record>
void qy7104x_call_record(Layer& layer, backend_entry_name<Shape> entry, bool local,
                         Record& record) {
  constexpr bool dynamic = std::is_base_of<dynamic_layer, Layer>::value;
  constexpr bool record_only = std::is_same<Shape, backend_record_entry_fn>::value;
  static_assert(dynamic != record_only,
                "a static class calls record-only entries, a dynamic class the entries that "
                "take tensor descriptors");
  constexpr bool local_shape = std::is_same<Shape, backend_local_entry_fn>::value;
  if (!record_only) {
    QY_ASSERT(local == local_shape, "'%s' is not a %s entry", entry.symbol,
              local ? "local" : "global");
  }
  if (local) {
    layer.call_local_func(entry.symbol, &record, static_cast<int>(sizeof(Record)));
  } else {
    layer.call_global_func(entry.symbol, &record, static_cast<int>(sizeof(Record)));
  }
}

template <typename Record, typename Layer, typename Shape, typename Fill>
void qy7104x_call_entry(Layer& layer, backend_entry_name<Shape> entry, bool local, Fill&& fill) {
  Record record = qy7104x_make_record<Record>(fill);
  qy7104x_call_record(layer, entry, local, record);
}

// ---- field sources that depend on the time step

// Local offset of the layer's work buffer at the bound time step; `none`
// when the call only counts cycles or the layer needs no buffer.
int qy7104x_work_buffer_offset(qycompiler_layer& layer, int none);

// Where an output is really stored when it may be written straight into a
// local concatenation: the holder's channel count and the channel offset
// inside it. Left as they are while the call only counts cycles.
void qy7104x_concat_way(const qycompiler_layer& layer, int out_tensor, int* target_channels,
                        int* channel_offset);

// ---- four-dimension views of a global tensor

// The view (n, c, h, w) in which a global kernel works along `axis` of
// `tensor`, and that view's axis. The graph's view folds the dimensions
// behind the third into w, so for such an axis of a tensor of more than
// four dimensions the view is (outer, len, inner, 1) along c.
struct qy7104x_axis_view {
  int n, c, h, w, axis;
};
qy7104x_axis_view qy7104x_view_along_axis(const qycompiler_layer& layer, int tensor, int axis);

}  // namespace qycompiler

// Creators of a class serving both chips (QY7104X<Op>), and their registration.
#define REGISTER_QY7104X_LAYER(Op, TYPE)                                                        \
  static_assert(::qycompiler::qy7104x_row_matches(TYPE, "QY7104X" #Op,                         \
                                                  ::qycompiler::QY7104X_AND_CORVID2),            \
                "QY7104X" #Op " is not the class of " #TYPE " on both chips");                  \
  std::shared_ptr<::qycompiler::qycompiler_layer> Creator_QY7104X_##Op##Layer() {               \
    return std::make_shared<QY7104X##Op>();                                                     \
  }                                                                                             \
  std::shared_ptr<::qycompiler::qycompiler_layer> Creator_Corvid2_##Op##Layer() {               \
    return std::make_shared<QY7104X##Op>();                                                     \
  }                                                                                             \
  static const bool g_Creator_f_QY7104X_##TYPE = ::qycompiler::qy7104x_register_layer(          \
      TYPE, Creator_QY7104X_##Op##Layer, Creator_Corvid2_##Op##Layer)

// The same for the classes that serve the QY7104X only.
#define REGISTER_QY7104X_ONLY_LAYER(Op, TYPE)                                                      \
  static_assert(::qycompiler::qy7104x_row_matches(TYPE, "QY7104X" #Op, ::qycompiler::QY7104X_ONLY), \
                "QY7104X" #Op " is not the QY7104X-only class of " #TYPE);                         \
  std::shared_ptr<::qycompiler::qycompiler_layer> Creator_QY7104X_##Op##Layer() {                  \
    return std::make_shared<QY7104X##Op>();                                                        \
  }                                                                                                \
  static const bool g_Creator_f_QY7104X_##TYPE =                                                   \
      ::qycompiler::qy7104x_register_layer(TYPE, Creator_QY7104X_##Op##Layer, nullptr)

#endif  // QYCOMPILER_LAYERS_QY7104X_QY7104X_LAYER_H_
