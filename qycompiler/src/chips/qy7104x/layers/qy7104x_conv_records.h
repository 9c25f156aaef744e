// Filling the backend records of the QY7104X convolution family from the
// layer a class is bound to: the 2-D convolution's common, global and local
// parts (the dynamic class, also its IR blocks), and the records of the
// static-only 3-D convolution and 2-D and 3-D deconvolution classes, which
// carry their tensors' addresses themselves.
#ifndef QYCOMPILER_LAYERS_QY7104X_QY7104X_CONV_RECORDS_H_
#define QYCOMPILER_LAYERS_QY7104X_QY7104X_CONV_RECORDS_H_

#include <cstdint>

#include "conv_param_records.h"
#include "graph/qycompiler_layer.h"

namespace qycompiler {

// 2-D convolution: the global and local forms fill the common part first.
void qy7104x_conv_spec_assign(const qycompiler_layer& layer, conv_common_spec& p);
void qy7104x_conv_spec_assign(const qycompiler_layer& layer, conv_global_spec& p);
void qy7104x_conv_spec_assign(qycompiler_layer& layer, conv_local_spec& p);

// 8-bit depthwise forms of the 2-D convolution, by layer id. The symmetric
// depthwise command writes a 16- or 32-bit result unsigned with its ReLU
// and of its operands' sign without it; the asymmetric kernels sum into
// INT32 only.
struct qy7104x_depthwise_form {
  bool symmetric_wide = false;  // symmetric, into 16 or 32 bits, no fused requantisation
  bool asymmetric = false;
  bool operands_signed = false;  // input, weight or bias
  bool kzp_zero = false;         // asymmetric: a constant kernel zero point of 0
  bool out_signed = false;
  DATA_TYPE_T out_t = DTYPE_FP32;
};
qy7104x_depthwise_form qy7104x_depthwise_form_of(const NetGraph& graph, int layer_id);
// A result the chip computes with the command's ReLU although the layer has
// none: unsigned, of signed operands, it saturates at 0 as the ReLU does.
bool qy7104x_depthwise_rectifies(const NetGraph& graph, int layer_id);
// Stops the compile, naming the layer, on a depthwise form that has no
// kernel (the backend's own checks would stop it without a name). Before
// the layers are deployed (`deployed` false) a fused ReLU into a signed
// 16- or 32-bit result passes, and so do the sums of unsigned operands
// into INT16: deployment moves the ReLU into a layer of its own and
// saturates the sums in a layer after them.
void qy7104x_refuse_depthwise_form(const NetGraph& graph, int layer_id, bool deployed = true);

// What the generic layer computed for the bound slice of a static-only
// class: local offsets of the data and the weights, the work buffer (0 for
// none), the input slice and its pads.
struct qy7104x_conv_slice {
  int32_t input_addr = 0;
  int32_t weight_addr = 0;
  int32_t buffer_addr = 0;
  int32_t input_shape[5] = {0, 0, 0, 0, 0};  // 2-D: n, c, h, w; 3-D: d, n, c, h, w
  int32_t pads[6] = {0, 0, 0, 0, 0, 0};      // 2-D: t, b, l, r; 3-D: front, back, t, b, l, r
};

void qy7104x_deconv_global_assign(const qycompiler_layer& layer, deconv_global_param_t& p);
void qy7104x_deconv_local_assign(const qycompiler_layer& layer, const qy7104x_conv_slice& slice,
                                 deconv_local_param_t& p);
void qy7104x_conv3d_global_assign(const qycompiler_layer& layer, conv3d_global_param_t& p);
void qy7104x_conv3d_local_assign(qycompiler_layer& layer, const qy7104x_conv_slice& slice,
                                 conv3d_local_param_t& p);
void qy7104x_deconv3d_global_assign(const qycompiler_layer& layer, deconv3d_global_param_t& p);
void qy7104x_deconv3d_local_assign(qycompiler_layer& layer, const qy7104x_conv_slice& slice,
                                   deconv3d_local_param_t& p);

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QY7104X_QY7104X_CONV_RECORDS_H_
