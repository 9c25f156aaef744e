// QY7104 classes of the layer kinds served by a generic class: the chip's
// command generators, and the refusals of the forms it has no kernel for
// (the compile stops rather than leave an output unwritten).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "chips/qy7104/qyfunc_7104.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/older_chips/older_chip_classes.h"
#include "layers/older_chips/older_chip_hooks.h"
#include "layers/pool/qycompiler_adaptivepoolinglayer.h"
#include "layers/eltwise/qycompiler_arithshiftlayer.h"
#include "layers/eltwise/qycompiler_bitwiselayer.h"
#include "layers/movement/qycompiler_chshiftlayer.h"
#include "layers/slice/qycompiler_croplayer.h"
#include "layers/index/qycompiler_cumsumlayer.h"
#include "layers/movement/qycompiler_dropoutlayer.h"
#include "layers/eltwise/qycompiler_eltwise_binary_ex_layer.h"
#include "layers/movement/qycompiler_interleavelayer.h"
#include "layers/norm/qycompiler_lrnlayer.h"
#include "layers/movement/qycompiler_matrix_band_partlayer.h"
#include "layers/detect/qycompiler_multiregionlayer.h"
#include "layers/detect/qycompiler_nmslayer.h"
#include "layers/movement/qycompiler_permutelayer.h"
#include "layers/pool/qycompiler_poolingtflayer.h"
#include "layers/control/qycompiler_recurrentlayers.h"
#include "layers/movement/qycompiler_reverselayer.h"
#include "layers/shape/qycompiler_sequence_genlayer.h"
#include "layers/movement/qycompiler_shufflechannellayer.h"
#include "layers/slice/qycompiler_slicelikelayer.h"
#include "layers/index/qycompiler_sortlayer.h"
#include "layers/slice/qycompiler_splitlayer.h"
#include "layers/eltwise/qycompiler_stridecalclayer.h"
#include "layers/movement/qycompiler_unfoldlayer.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

class QY7104Cumsum
    : public GlobalGeneratorClass<qycompiler_cumsumlayer, qy7104_global_cumsum_ctrl> {};

class QY7104Lrn : public GlobalGeneratorClass<qycompiler_lrnlayer, qy7104_global_lrn_ctrl> {
 public:
  void qytpu_forward_local(DATA_TYPE_T dtype, int input_offset, int output_offset, int buffer,
                           int* shape, int input_sign) override {
    qy7104_lrn_forward_local(dtype, param, input_offset, output_offset, buffer, shape, input_sign,
                             count_only, bdc_id_node, gdma_id_node);
  }
};

class QY7104Crop : public GlobalGeneratorClass<qycompiler_croplayer, qy7104_global_crop_ctrl> {
 public:
  void qytpu_forward_local(DATA_TYPE_T dtype, int in_offset, int out_offset, int* in_shape,
                           int* out_shape, int off_n, int off_c, int off_h, int off_w,
                           void* cmd_buf) const override {
    // Emitting nothing would leave the crop's output unwritten.
    QYLOG(1) << "Local crop for QY7104 Not Implemented";
    exit(-1);
  }
};

class QY7104Permute
    : public GlobalGeneratorClass<qycompiler_permutelayer, qy7104_global_permute_ctrl> {
 public:
  void qytpu_forward_local(DATA_TYPE_T dtype, const layer_param* lp, int in_offset, int out_offset,
                           int* in_shape, int* out_shape, void* cmd_buf) const override {
    qy7104_permute_forward_local(dtype, lp, in_offset, out_offset, in_shape, out_shape, cmd_buf);
  }
};

class QY7104StrideCalc
    : public GlobalGeneratorClass<qycompiler_stridecalclayer, qy7104_global_stridecalc_ctrl> {
 public:
  void qytpu_forward_local(DATA_TYPE_T a_dtype, DATA_TYPE_T b_dtype, DATA_TYPE_T out_dtype,
                           const layer_param* layer_param, uint32_t a_addr, uint32_t b_addr,
                           uint32_t out_addr, uint32_t buffer_addr, int* a_shape, int* b_shape,
                           int* out_shape, uint32_t* offset, uint32_t* a_stride, uint32_t* b_stride,
                           void* cmd_buf) const override {
    qy7104_stride_calculate_forward_local(a_dtype, b_dtype, out_dtype, layer_param, a_addr, b_addr,
                                          out_addr, buffer_addr, a_shape, b_shape, out_shape,
                                          offset, a_stride, b_stride, cmd_buf);
  }
};

class QY7104Interleave
    : public GlobalGeneratorClass<qycompiler_interleavelayer, qy7104_global_interleave_ctrl> {
 public:
  void qytpu_forward_local(DATA_TYPE_T dtype, const layer_param* lp, unsigned in0_offset,
                           unsigned in1_offset, unsigned out_offset, unsigned* shape,
                           void* cmd_buf) const override {
    qy7104_interleave_forward_local(dtype, lp, in0_offset, in1_offset, out_offset, shape, cmd_buf);
  }
};

// The element-wise kernels take the depth of both operands unfolded.
class QY7104Bitwise
    : public GlobalGeneratorClass<qycompiler_bitwiselayer, qy7104_global_bitwise_ctrl> {
 public:
  void qytpu_forward_local(DATA_TYPE_T input_dtype, const layer_param* lp, int input0_offset,
                           int input1_offset, int output_offset, int imm_offset, int* input0_shape,
                           int* input1_shape, int dims, int dtype_code,
                           void* command_buffer) const override {
    const int depth0 = net_graph->get_tensor_depth(in_tensors.at(0), group_type);
    const int depth1 =
        in_tensors.size() > 1 ? net_graph->get_tensor_depth(in_tensors[1], group_type) : 1;
    qy7104_bitwise_forward_local(input_dtype, lp, input0_offset, input1_offset, output_offset,
                                 imm_offset, input0_shape, input1_shape, depth0, depth1, dims,
                                 dtype_code, command_buffer);
  }
};

class QY7104ArithShift
    : public GlobalGeneratorClass<qycompiler_arithshiftlayer, qy7104_global_arithshift_ctrl> {
 public:
  void qytpu_forward_local(DATA_TYPE_T input_dtype, const layer_param* lp, int input0_offset,
                           int input1_offset, int imm_offset, int output_offset, int* input0_shape,
                           int* input1_shape, int input0_dims, int input1_dims, int* width_codes,
                           int input_sign, int output_sign, void* command_buffer) const override {
    const int depth0 = net_graph->get_tensor_depth(in_tensors.at(0), group_type);
    const int depth1 =
        in_tensors.size() > 1 ? net_graph->get_tensor_depth(in_tensors[1], group_type) : 1;
    qy7104_arithshift_forward_local(input_dtype, lp, input0_offset, input1_offset, imm_offset,
                                    output_offset, input0_shape, input1_shape, input0_dims,
                                    input1_dims, depth0, depth1, width_codes, input_sign,
                                    output_sign, command_buffer);
  }
};

// The kernel sizes its own scratch area.
class QY7104Unfold
    : public GlobalGeneratorClass<qycompiler_unfoldlayer, qy7104_global_unfold_ctrl> {
 public:
  void get_global_buffer_size(int id, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
    const GraphEdge* in = net_graph->get_layer_input_edges(id).at(0);
    int shape[MAX_SHAPE_DIMS];
    const int dims = in->get_dim(shape, 0, false);
    const unfold_layer_param& p = net_graph->get_layer_param(id).layer_param_u.unfold_param;
    QYFunc7104* backend = dynamic_cast<QYFunc7104*>(QYFunc::instance());
    QY_ASSERT(backend != nullptr, "layer_id:%d, the QY7104 backend is not bound", id);
    uint64_t size = 0;
    backend->dl_nodechip_unfold(0, dims, shape, p.axis, p.size, p.step, 0, &size, 0, nullptr);
    info.size = size;
  }
};

// The 8-bit kernel answers whether it needs scratch (it never does).
class QY7104SliceLike
    : public GlobalGeneratorClass<qycompiler_slicelikelayer, qy7104_global_slicelike_ctrl> {
 public:
  void get_global_buffer_size(int id, intermedia_buf_info_st& info) override {
    qycompiler_slicelikelayer::get_global_buffer_size(id, info);
    const std::vector<int> ins = net_graph->get_layer_input_tensors(id);
    const std::vector<int> outs = net_graph->get_layer_output_tensors(id);
    const DATA_TYPE_T dtype = net_graph->get_tensor_data_type(ins.at(0));
    if (dtype == DTYPE_FP32 || dtype == DTYPE_INT32) return;
    int in_shape[8], begin[8], end[8], stride[8];
    const int dims = slice_window(id, in_shape, begin, end, stride);
    QYFunc7104* func = dynamic_cast<QYFunc7104*>(QYFunc::instance());
    QY_ASSERT(func != nullptr, "layer_id:%d, the QY7104 backend is not bound", id);
    uint64_t global_buffer_size = 0;
    func->dl_nodechip_stride_slice_fix8b(0, 0, 0, 0, &global_buffer_size, in_shape, dims,
                                         net_graph->get_tensor_global_store_mode(ins.at(0)),
                                         net_graph->get_tensor_global_store_mode(outs.at(0)), 0, 0,
                                         begin, end, stride, 0, nullptr);
    QY_ASSERT(global_buffer_size == 0, "global_buffer_size:%llu should be 0",
              static_cast<unsigned long long>(global_buffer_size));
  }
};

class QY7104Chshift
    : public GlobalGeneratorClass<qycompiler_chshiftlayer, qy7104_global_chshift_ctrl> {};
class QY7104AdaptivePooling : public GlobalGeneratorClass<qycompiler_adaptivepoolinglayer,
                                                          qy7104_global_adaptivepooling_ctrl> {};
class QY7104PoolingTf
    : public GlobalGeneratorClass<qycompiler_poolingtflayer, qy7104_global_pooling_tf_ctrl> {};
class QY7104Reverse
    : public GlobalGeneratorClass<qycompiler_reverselayer, qy7104_global_reverse_ctrl> {};
class QY7104ShuffleChannel : public GlobalGeneratorClass<qycompiler_shufflechannellayer,
                                                         qy7104_global_shufflechannel_ctrl> {};
class QY7104Lstm : public GlobalGeneratorClass<qycompiler_lstmlayer, qy7104_global_lstm_ctrl> {};
class QY7104Gru : public GlobalGeneratorClass<qycompiler_grulayer, qy7104_global_gru_ctrl> {};
class QY7104Sort : public GlobalGeneratorClass<qycompiler_sortlayer, qy7104_global_sort_ctrl> {};
class QY7104Multiregion
    : public GlobalGeneratorClass<qycompiler_multiregionlayer, qy7104_global_multiregion_ctrl> {};
class QY7104MatrixBandPart : public GlobalGeneratorClass<qycompiler_matrix_band_partlayer,
                                                         qy7104_global_matrix_band_part_ctrl> {};

class QY7104EltwiseBinaryEx : public GlobalGeneratorClass<qycompiler_eltwise_binary_ex_layer,
                                                          qy7104_global_eltwise_binary_ex_ctrl> {
 public:
  void qytpu_forward_local(uint32_t a_offset, uint32_t b_high_offset, uint32_t b_low_offset,
                           uint32_t output_offset, uint32_t work_offset, uint32_t* shape_nchw,
                           bool a_signed, bool b_signed, int rshift) override {
    qy7104_eltwise_binary_ex_forward_local(a_offset, b_high_offset, b_low_offset, output_offset,
                                           work_offset, shape_nchw, a_signed, b_signed, rshift,
                                           bdc_id_node);
  }
};

// The NMS runs only in the dynamic compile here.
class QY7104Nms : public qycompiler_nmslayer {
 public:
  void global_layer_proc() override {
    QYLOG(0) << "not support QY7104 TPU static compile";
    exit(-1);
  }
};

// ---- kinds that need no work of their own here

class QY7104Split : public NoCommandsClass<qycompiler_splitlayer> {};
class QY7104Dropout : public qycompiler_dropoutlayer {
 public:
  void global_layer_proc() override { QYLOG(3) << "not need implemented"; }
};

class QY7104SequenceGen : public qycompiler_sequence_genlayer {
 public:
  void global_layer_proc() override {
    qy7104_global_sequence_gen_ctrl(net_graph, ctx, in_tensors, out_tensors);
  }
};

REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_SPLIT, QY7104Split);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_DROPOUT, QY7104Dropout);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_SEQUENCE_GEN, QY7104SequenceGen);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_CUMSUM, QY7104Cumsum);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_LRN, QY7104Lrn);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_CROP, QY7104Crop);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_PERMUTE, QY7104Permute);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_STRIDECALC, QY7104StrideCalc);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_INTERLEAVE, QY7104Interleave);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_BITWISE, QY7104Bitwise);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_ARITH_SHIFT, QY7104ArithShift);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_UNFOLD, QY7104Unfold);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_SLICELIKE, QY7104SliceLike);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_CHSHIFT, QY7104Chshift);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_ADAPTIVEPOOLING, QY7104AdaptivePooling);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_POOLTF, QY7104PoolingTf);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_REVERSE, QY7104Reverse);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_SHUFFLECHANNEL, QY7104ShuffleChannel);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_LSTM, QY7104Lstm);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_GRU, QY7104Gru);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_SORT_PER_DIM, QY7104Sort);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_MULTIREGION, QY7104Multiregion);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_MATRIX_BAND_PART, QY7104MatrixBandPart);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_NMS, QY7104Nms);
REGISTER_OLDER_CHIP_CLASS(QY7104, QYNET_ELTWISE_BINARY_EX, QY7104EltwiseBinaryEx);

// The generators the generic classes ask of the chip: the tensor arrays'
// concatenation and the store-mode reshape.
namespace {
const OlderChipHookRegistry::Reg qy7104_hooks("QY7104", {qy7104_global_concat_ctrl,
                                                         qy7104_global_reshape_fix8b_ctrl});
}  // namespace

}  // namespace qycompiler
