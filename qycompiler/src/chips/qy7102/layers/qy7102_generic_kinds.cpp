// QY7102 classes of the layer kinds served by a generic class: the chip's
// command generators, and the refusals of the kinds it has no kernel for
// (the compile stops rather than leave an output unwritten).
#include <cstdint>
#include <cstdlib>

#include "chips/qy7102/qy7102_global_layer_ctrl.h"
#include "layers/older_chips/older_chip_classes.h"
#include "layers/older_chips/older_chip_hooks.h"
#include "layers/pool/qycompiler_adaptivepoolinglayer.h"
#include "layers/eltwise/qycompiler_arithshiftlayer.h"
#include "layers/eltwise/qycompiler_bitwiselayer.h"
#include "layers/movement/qycompiler_chshiftlayer.h"
#include "layers/slice/qycompiler_croplayer.h"
#include "layers/index/qycompiler_cumsumlayer.h"
#include "layers/movement/qycompiler_dropoutlayer.h"
#include "layers/movement/qycompiler_interleavelayer.h"
#include "layers/norm/qycompiler_lrnlayer.h"
#include "layers/index/qycompiler_maskedselectlayer.h"
#include "layers/movement/qycompiler_matrix_band_partlayer.h"
#include "layers/index/qycompiler_multimaskedselectlayer.h"
#include "layers/detect/qycompiler_multiregionlayer.h"
#include "layers/detect/qycompiler_nmslayer.h"
#include "layers/movement/qycompiler_permutelayer.h"
#include "layers/pool/qycompiler_poolingtflayer.h"
#include "layers/control/qycompiler_recurrentlayers.h"
#include "layers/movement/qycompiler_reverselayer.h"
#include "layers/movement/qycompiler_shufflechannellayer.h"
#include "layers/slice/qycompiler_slicelikelayer.h"
#include "layers/index/qycompiler_sortlayer.h"
#include "layers/slice/qycompiler_splitlayer.h"
#include "layers/eltwise/qycompiler_stridecalclayer.h"
#include "layers/movement/qycompiler_unfoldlayer.h"
#include "layers/index/qycompiler_where_squeeze_gatherlayer.h"
#include "qycompiler_log.h"

namespace qycompiler {

// ---- generators

class QY7102Cumsum
    : public GlobalGeneratorClass<qycompiler_cumsumlayer, qy7102_global_cumsum_ctrl> {};

class QY7102Lrn : public GlobalGeneratorClass<qycompiler_lrnlayer, qy7102_global_lrn_ctrl> {
 public:
  void qytpu_forward_local(DATA_TYPE_T dtype, int input_offset, int output_offset, int buffer,
                           int* shape, int input_sign) override {
    qy7102_lrn_forward_local(param, input_offset, output_offset, buffer, shape, count_only,
                             bdc_id_node, gdma_id_node);
  }
};

class QY7102Crop : public GlobalGeneratorClass<qycompiler_croplayer, qy7102_global_crop_ctrl> {
 public:
  void qytpu_forward_local(DATA_TYPE_T dtype, int in_offset, int out_offset, int* in_shape,
                           int* out_shape, int off_n, int off_c, int off_h, int off_w,
                           void* cmd_buf) const override {
    qy7102_crop_forward_local(in_offset, out_offset, in_shape, out_shape, off_n, off_c, off_h,
                              off_w, cmd_buf);
  }
};

class QY7102Permute
    : public GlobalGeneratorClass<qycompiler_permutelayer, qy7102_global_permute_ctrl> {
 public:
  void qytpu_forward_local(DATA_TYPE_T dtype, const layer_param* lp, int in_offset, int out_offset,
                           int* in_shape, int* out_shape, void* cmd_buf) const override {
    QYLOG(0) << "Not implement QY7102 local reorg";
    exit(-1);
  }
};

class QY7102StrideCalc
    : public GlobalGeneratorClass<qycompiler_stridecalclayer, qy7102_global_stridecalc_ctrl> {
 public:
  void qytpu_forward_local(DATA_TYPE_T a_dtype, DATA_TYPE_T b_dtype, DATA_TYPE_T out_dtype,
                           const layer_param* layer_param, uint32_t a_addr, uint32_t b_addr,
                           uint32_t out_addr, uint32_t buffer_addr, int* a_shape, int* b_shape,
                           int* out_shape, uint32_t* offset, uint32_t* a_stride, uint32_t* b_stride,
                           void* cmd_buf) const override {
    qy7102_stride_calculate_forward_local(a_dtype, layer_param, a_addr, b_addr, out_addr, a_shape,
                                          out_shape, a_stride, cmd_buf);
  }
};

class QY7102Chshift
    : public GlobalGeneratorClass<qycompiler_chshiftlayer, qy7102_global_chshift_ctrl> {};
class QY7102AdaptivePooling : public GlobalGeneratorClass<qycompiler_adaptivepoolinglayer,
                                                          qy7102_global_adaptivepooling_ctrl> {};
class QY7102PoolingTf
    : public GlobalGeneratorClass<qycompiler_poolingtflayer, qy7102_global_pooling_tf_ctrl> {};
class QY7102Reverse
    : public GlobalGeneratorClass<qycompiler_reverselayer, qy7102_global_reverse_ctrl> {};
class QY7102ShuffleChannel : public GlobalGeneratorClass<qycompiler_shufflechannellayer,
                                                         qy7102_global_shufflechannel_ctrl> {};
class QY7102SliceLike
    : public GlobalGeneratorClass<qycompiler_slicelikelayer, qy7102_global_slicelike_ctrl> {};
// The local interleave has no QY7102 kernel: the generic refusal stands.
class QY7102Interleave
    : public GlobalGeneratorClass<qycompiler_interleavelayer, qy7102_global_interleave_ctrl> {};
class QY7102Lstm : public GlobalGeneratorClass<qycompiler_lstmlayer, qy7102_global_lstm_ctrl> {};

// ---- kinds without a QY7102 kernel

class QY7102Sort : public qycompiler_sortlayer {
 public:
  void global_layer_proc() override { QY_FATAL_NO_TRACE("not support QY7102 TPU"); }
};

class QY7102Unfold : public qycompiler_unfoldlayer {
 public:
  void global_layer_proc() override {
    QY_FATAL_NO_TRACE("Unfold layer is not supported on this backend yet!");
  }
};

class QY7102Bitwise : public qycompiler_bitwiselayer {
 public:
  void global_layer_proc() override { QY_FATAL_NO_TRACE("Not Supportted arch"); }
  void qytpu_forward_local(DATA_TYPE_T input_dtype, const layer_param* lp, int input0_offset,
                           int input1_offset, int output_offset, int imm_offset, int* input0_shape,
                           int* input1_shape, int dims, int dtype_code,
                           void* command_buffer) const override {
    QY_FATAL_NO_TRACE("Not support QY7102 TPU");
  }
};

class QY7102ArithShift : public qycompiler_arithshiftlayer {
 public:
  void global_layer_proc() override { QY_FATAL_NO_TRACE("not support QY7102 TPU"); }
  void qytpu_forward_local(DATA_TYPE_T input_dtype, const layer_param* lp, int input0_offset,
                           int input1_offset, int imm_offset, int output_offset, int* input0_shape,
                           int* input1_shape, int input0_dims, int input1_dims, int* width_codes,
                           int input_sign, int output_sign, void* command_buffer) const override {
    QY_FATAL_NO_TRACE("not support QY7102 TPU");
  }
};

class QY7102Multiregion : public qycompiler_multiregionlayer {
 public:
  void global_layer_proc() override {
    QYLOG(0) << "Not implement QY7102 global multiregion";
    exit(-1);
  }
};

class QY7102Nms : public qycompiler_nmslayer {
 public:
  void global_layer_proc() override {
    QYLOG(0) << "not support QY7102 TPU";
    exit(-1);
  }
};

class QY7102MatrixBandPart : public qycompiler_matrix_band_partlayer {
 public:
  void global_layer_proc() override {
    QYLOG(0) << "Matrix band part layer is not supported on this backend yet!";
    exit(-1);
  }
};

class QY7102Gru : public qycompiler_grulayer {
 public:
  void global_layer_proc() override {
    QYLOG(0) << "GRU layer is not supported on this backend yet!";
    exit(-1);
  }
};

// ---- kinds that need no work of their own here

class QY7102MaskedSelect : public NoScratchClass<qycompiler_maskedselectlayer> {};
class QY7102MultiMaskedSelect : public NoScratchClass<qycompiler_multimaskedselectlayer> {};
class QY7102WhereSqueezeGather : public NoScratchClass<qycompiler_where_squeeze_gatherlayer> {};
class QY7102Split : public NoCommandsClass<qycompiler_splitlayer> {};
class QY7102Dropout : public qycompiler_dropoutlayer {
 public:
  void global_layer_proc() override { QYLOG(3) << "not need implemented"; }
};

REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_MASKED_SELECT, QY7102MaskedSelect);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_MULTI_MASKED_SELECT, QY7102MultiMaskedSelect);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_WHERE_SQUEEZE_GATHER, QY7102WhereSqueezeGather);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_SPLIT, QY7102Split);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_DROPOUT, QY7102Dropout);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_CUMSUM, QY7102Cumsum);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_LRN, QY7102Lrn);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_CROP, QY7102Crop);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_PERMUTE, QY7102Permute);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_STRIDECALC, QY7102StrideCalc);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_CHSHIFT, QY7102Chshift);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_ADAPTIVEPOOLING, QY7102AdaptivePooling);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_POOLTF, QY7102PoolingTf);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_REVERSE, QY7102Reverse);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_SHUFFLECHANNEL, QY7102ShuffleChannel);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_SLICELIKE, QY7102SliceLike);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_INTERLEAVE, QY7102Interleave);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_LSTM, QY7102Lstm);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_SORT_PER_DIM, QY7102Sort);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_UNFOLD, QY7102Unfold);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_BITWISE, QY7102Bitwise);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_ARITH_SHIFT, QY7102ArithShift);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_MULTIREGION, QY7102Multiregion);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_NMS, QY7102Nms);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_MATRIX_BAND_PART, QY7102MatrixBandPart);
REGISTER_OLDER_CHIP_CLASS(QY7102, QYNET_GRU, QY7102Gru);

// The generators the generic classes ask of the chip: the tensor arrays'
// concatenation.
namespace {
const OlderChipHookRegistry::Reg qy7102_hooks("QY7102", {qy7102_global_concat_ctrl});
}  // namespace

}  // namespace qycompiler
