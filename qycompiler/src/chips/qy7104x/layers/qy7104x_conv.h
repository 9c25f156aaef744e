// QY7104XConv: 2-D convolution on the QY7104X and corvid2.
#ifndef QYCOMPILER_LAYERS_QY7104X_QY7104X_CONV_H_
#define QYCOMPILER_LAYERS_QY7104X_QY7104X_CONV_H_

#include <map>
#include <string>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "layers/dynamic_layer.h"
#include "layers/conv/qycompiler_convlayer.h"

namespace qycompiler {

// The convolution family's type rule: half-precision requests retype data,
// weights and output; anything else is left to the framework.
bool qy7104x_conv_assign_dtype(GraphNode* node, DATA_TYPE_T dtype);

// The rows and columns of a transposed convolution (2-D, or the planes of a
// 3-D one): its stride, kernel, dilation, pads and output padding.
struct qy7104x_deconv_plane {
  int stride_h, stride_w, kh, kw, dh, dw, pad_h, pad_h_after, pad_w, pad_w_after, out_pad_h,
      out_pad_w;
};

// A transposed convolution runs as a convolution command that inserts the
// stride's zeros and pads by its kernel's reach less its own pads; where no
// kernel splits them past what the command carries, the layer is refused
// here, naming it.
void qy7104x_refuse_deconv_cmd_form(const qycompiler_layer& layer, const qy7104x_deconv_plane& d);
// Refuses, naming the layer, a symmetric 8-bit (transposed) convolution whose
// bias the chip does not add: 16 bits, 32 in a depthwise layer.
void qy7104x_refuse_sym_bias_width(const NetGraph& g, int layer_id, const char* what, int groups,
                                   bool symmetric, bool have_bias);

class QY7104XConv : public qycompiler_convlayer, public dynamic_layer {
 public:
  void global_layer_proc() override;
  // Asked of every layer that runs alone when the memory is planned, on the
  // final types, before any code: what its global kernel cannot take is
  // refused here.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override;
  void qytpu_forward_local() override;
  int write_global_ir_param(void* buffer) override;
  bool writes_local_ir() const override { return true; }
  int write_local_ir_param(void* buffer) override;
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_CONV); }
  bool if_set_to_global_layer(int layer_id) override;
  bool can_merge_mulshift(int) override { return false; }
  bool can_merge_relu(int layer_id, float relu_upper_limit) override;
  bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                    const std::map<std::string, DATA_TYPE_T>& dtypes) override;
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QY7104X_QY7104X_CONV_H_
