// Builders of the version-1 global layer records: one per firmware type, each
// filling the type's parameter block from the layer's parameters and tensors.
#include "ir_gen/static_glb_layer_irgen_ctrl.h"

#include <cstring>
#include <string>

#include "fw_layer_types.h"
#include "graph/qycompiler_net_graph.h"
#include "interface/qycompiler_if_internal.h"
#include "layers/qycompiler_layer_type.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"
#include "static_glb_layer_irgen_common.h"

namespace qycompiler {

// Gives the record a fresh extra buffer and returns it for the caller to fill. The buffer belongs
// to this ir_layer_info, and a second call frees the first one, so a kept pointer goes stale and
// source must not point into the buffer being replaced. A null source leaves size zero bytes.
uint8_t* ir_layer_info::set_extra_buffer(uint32_t size, uint8_t type, const void* source) {
  // A size of 0 still allocates one byte, so the returned pointer can be used while extra_len
  // records 0. The trailing () zero-fills the bytes, and builders lean on that: concat sets six of
  // each eight bytes, and the host/device moves set one of four.
  extra_buffer.reset(new uint8_t[size > 0 ? size : 1]());
  // The old buffer is already gone at this point, and both tests are needed because memcpy may not
  // be given a null source.
  if (source != nullptr && size > 0) std::memcpy(extra_buffer.get(), source, size);
  extra_len = size;
  extra_type = type;
  return extra_buffer.get();
}

namespace glb_irgen {

// ---- convolution family

int static_glb_conv_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  // The pattern of the builders here: make the context with the size of the block, fill the block
  // field by field, then return what done() gives. The block named in sizeof has to be the one
  // named in the IR_SET lines below it, or offsets and size no longer belong together.
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_conv_block));
  const conv_layer_param& q = c.p.layer_param_u.conv_param;
  // Convolution takes its data size from the output rather than from the input.
  c.data_size_from(c.o(0));
  // Counts the inputs that belong to the convolution itself. A scale merged into the layer brings
  // its own tensor and perhaps a bias tensor, and these must not pass for a convolution bias. Five
  // inputs with if_scale and if_scale_bias both set leave 3.
  int count = static_cast<int>(c.in.size());
  if (c.p.if_scale) {
    --count;
    if (c.p.if_scale_bias) --count;
  }
  // Without batch norm, input and weight make two, so a third input is the bias. With batch norm
  // merged in, two more inputs are expected and the limit rises to 4: a count of 4 means no bias,
  // a count of 5 means there is one.
  const bool has_bias = c.p.if_batchnorm ? count > 4 : count > 2;
  // Two channel counts share one word, input in the upper 16 bits and output in the lower 16. 64
  // in and 128 out give 0x00400080. The mask keeps an output count above 65535 from spilling into
  // the input half.
  IR_SET(c, ir_v1_conv_block, ic_oc,
         static_cast<uint32_t>(c.channels(c.i(0))) << 16 |
             (static_cast<uint32_t>(c.channels(c.o(0))) & 0xFFFF));
  set_conv_shape(c, q);
  // merge_weight_bias == 1 wins over the input count, so such a layer gets code 2 even when it has
  // no third input. Otherwise the field is the plain has_bias flag.
  IR_SET(c, ir_v1_conv_block, using_bias, q.merge_weight_bias == 1 ? 2 : has_bias ? 1 : 0);
  IR_SET(c, ir_v1_conv_block, if_relu, b01(c.p.if_relu));
  // With merged weights the sign comes from the parameters, since there need not be a bias tensor
  // to ask. Input 2 is looked up just when has_bias holds, which guarantees that at least three
  // inputs exist.
  IR_SET(c, ir_v1_conv_block, bias_sign,
         q.merge_weight_bias != 0 ? q.bias_sign
         : has_bias               ? c.sign(c.i(2))
                                  : 0);
  IR_SET(c, ir_v1_conv_block, weight_is_tensor, q.weight_is_tensor);
  IR_SET(c, ir_v1_conv_block, is_tf_same_pad, q.is_tf_same_pad);
  return c.done();
}

int static_glb_deconv_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_deconv_block));
  set_deconv(c, c.p.layer_param_u.deconv_param);
  // Here the raw number of inputs decides. Unlike in the convolution builder, no scale or batch
  // norm tensors are taken off first.
  IR_SET(c, ir_v1_deconv_block, using_bias, c.in.size() > 2);
  return c.done();
}

int static_glb_conv3d_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_conv3d_block));
  // One builder serves both 3D convolution kinds. The last argument is true for QYNET_CONV3D_ADD,
  // and the graph's layer type is what tells the two apart.
  set_conv3d(c, c.p.layer_param_u.conv3d_param, g->get_layer_type(id) == QYNET_CONV3D_ADD);
  return c.done();
}

// ---- pooling and resizing family

int static_glb_pool_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_pool_block));
  const pool_layer_param& q = c.p.layer_param_u.pool_param;
  set_pool_shape(c, q);
  // A pooling layer with two outputs gets code 2 whatever its is_avg_pool says; with any other
  // number of outputs the parameter goes through as it is.
  IR_SET(c, ir_v1_pool_block, is_avg_pool, c.out.size() == 2 ? 2 : q.is_avg_pool);
  IR_SET(c, ir_v1_pool_block, if_relu, b01(c.p.if_relu));
  IR_SET(c, ir_v1_pool_block, output_sign, c.sign(c.o(0)));
  return c.done();
}

int static_glb_pooltf_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_pooltf_block));
  const pooltf_layer_param& q = c.p.layer_param_u.pooltf_param;
  set_pooltf<ir_v1::ir_v1_pooltf_block>(c, q);
  // Here is_avg_pool is copied straight through, without the two-output code that
  // static_glb_pool_irgen_ctrl uses.
  IR_SET(c, ir_v1_pooltf_block, is_avg_pool, q.is_avg_pool);
  IR_SET(c, ir_v1_pooltf_block, if_relu, b01(c.p.if_relu));
  IR_SET(c, ir_v1_pooltf_block, output_sign, c.sign(c.o(0)));
  return c.done();
}

int static_glb_pool3d_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_pool3d_block));
  set_pool3d(c, c.p.layer_param_u.pool3d_param);
  // 3D pooling needs working memory, so its block carries a scratch address, which the two other
  // pooling blocks above do not.
  IR_SET(c, ir_v1_pool3d_block, work_addr, c.scratch1());
  return c.done();
}

int static_glb_adaptive_pool_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_adaptive_pool_block));
  const adaptivepooling_layer_param& q = c.p.layer_param_u.adaptivepooling_param;
  IR_SET(c, ir_v1_adaptive_pool_block, pooled_h, q.pooled_h);
  IR_SET(c, ir_v1_adaptive_pool_block, pooled_w, q.pooled_w);
  return c.done();
}

// Output height over input height, as the firmware sizes upsampling.
uint32_t upsample_size(glb_ctx& c) {
  // Just the height is measured, so the result stands for the width too and the layer must scale
  // both alike. The division is between integers: 26 to 52 gives 2, 26 to 65 also gives 2, and an
  // output lower than the input gives 0.
  const int h_in = c.g->get_tensor_param(c.i(0)).H();
  const int h_out = c.g->get_tensor_param(c.o(0)).H();
  // Tested before the division, because an input height of 0 would divide by zero. Negative
  // heights are refused with it.
  if (h_in <= 0) {
    QY_FATAL_NO_TRACE("%s: upsample input height %d gives no scale", layer_name(c.g, c.id).c_str(),
                      h_in);
  }
  return static_cast<uint32_t>(h_out / h_in);
}

int static_glb_upsample_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_upsample_block));
  IR_SET(c, ir_v1_upsample_block, size, upsample_size(c));
  return c.done();
}

int static_glb_upsample_mask_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_upsample_mask_block));
  // The mask variant uses the same height ratio as plain upsampling, taken between input 0 and
  // output 0.
  IR_SET(c, ir_v1_upsample_mask_block, size, upsample_size(c));
  return c.done();
}

int static_glb_interp_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_interp_block));
  const interp_layer_param& q = c.p.layer_param_u.interp_param;
  IR_SET(c, ir_v1_interp_block, shape_is_fixed, q.shape_is_fixed);
  IR_SET(c, ir_v1_interp_block, shape_dims, q.shape_dims);
  IR_SET(c, ir_v1_interp_block, platform_sp, q.platform_sp);
  // The shape is copied below as raw bytes with the length of the source array. If either array
  // changes its size, the build stops here rather than letting the copy run over the neighbouring
  // fields.
  static_assert(sizeof(q.shape) == sizeof(ir_v1::ir_v1_interp_block::shape), "interp shape");
  c.bits(IR_V1_OFF(ir_v1_interp_block, shape), q.shape, sizeof(q.shape));
  IR_SET(c, ir_v1_interp_block, pad_bag, q.pad_bag);
  IR_SET(c, ir_v1_interp_block, pad_end, q.pad_end);
  IR_SET(c, ir_v1_interp_block, input_sign, c.sign(c.i(0)));
  IR_SET(c, ir_v1_interp_block, align_corners, q.align_corners);
  IR_SET(c, ir_v1_interp_block, half_pixel_centers, q.half_pixel_centers);
  return c.done();
}

int static_glb_lrn_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_lrn_block));
  set_lrn(c, c.p.layer_param_u.lrn_param);
  return c.done();
}

// ---- matrix, recurrent and plug-in layers

int static_glb_fc_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_fc_block));
  const fc_layer_param& q = c.p.layer_param_u.fc_param;
  // Asks for the first two dimensions of the weight. The array starts at zero, so a dimension that
  // the call does not fill in reads as 0 below.
  int wd[8] = {};
  g->get_tensor_dim(c.i(1), wd, 2, false);
  // True for an 8-bit input with a float32 output. This one flag steers three things below: the
  // refusal of a bias, the using_bias code and the output_form code.
  const bool int8_to_float = c.dtype(c.o(0)) == DTYPE_FP32 && is_8bit(c.dtype(c.i(0)));
  // Its writer would give the bias a full entry and the output none.
  if (int8_to_float && c.in.size() > 2) {
    // The test goes by the number of inputs, not by have_bias, so a third input is refused in this
    // mode even if have_bias is 0.
    QY_FATAL_NO_TRACE("%s: FC with 8-bit input, float32 output and bias has no version-1 record",
                      layer_name(g, id).c_str());
  }
  const DATA_TYPE_T od = c.dtype(c.o(0));
  // The neuron counts are the weight's dimensions as stored: a 1024 x 256 weight gives 1024 in and
  // 256 out. They are not swapped when transpose is set; the flag travels in its own field.
  IR_SET(c, ir_v1_fc_block, input_neuron_num, wd[0]);
  IR_SET(c, ir_v1_fc_block, output_neuron_num, wd[1]);
  IR_SET(c, ir_v1_fc_block, transpose, b01(q.transpose));
  // In the 8-bit to float32 mode the field holds 2 although the check above has ruled out a bias
  // tensor. There it marks the mode, so a reader must not take any nonzero value to mean that a
  // bias follows.
  IR_SET(c, ir_v1_fc_block, using_bias, int8_to_float ? 2 : b01(q.have_bias));
  // A merged ReLU counts as an activation even when the layer's own if_activated is 0.
  IR_SET(c, ir_v1_fc_block, if_activated, q.if_activated || c.p.if_relu);
  // The merged ReLU is tested first, so it wins over a PReLU named in the parameters. An
  // activation that is neither gives if_activated 1 with active_type 0.
  IR_SET(c, ir_v1_fc_block, active_type,
         c.p.if_relu                          ? 1
         : q.active_layer_type == QYNET_PRELU ? 2
                                              : 0);
  IR_SET(c, ir_v1_fc_block, channel_shared, b01(q.channel_shared));
  IR_SET(c, ir_v1_fc_block, shared_slope, q.shared_slope);
  IR_SET(c, ir_v1_fc_block, rshift_num, q.rshift_num);
  IR_SET(c, ir_v1_fc_block, input_sign, c.sign(c.i(0)));
  IR_SET(c, ir_v1_fc_block, weight_sign, c.sign(c.i(1)));
  // Input 2 is asked for its sign on the word of have_bias, so a layer that sets have_bias must
  // really have a third input.
  IR_SET(c, ir_v1_fc_block, bias_sign, q.have_bias ? c.sign(c.i(2)) : 0);
  IR_SET(c, ir_v1_fc_block, relu_upper_limit, c.p.relu_upper_limit);
  IR_SET(c, ir_v1_fc_block, output_dims, c.dims(c.o(0)));
  // A scale of exactly 0 stands for no scale. The value itself is still written further down, so
  // the two fields agree.
  IR_SET(c, ir_v1_fc_block, has_scale, q.scale != 0.0f);
  IR_SET(c, ir_v1_fc_block, asymmetric, b01(q.asymmetric));
  // The size test comes first, so that the type of input 2 is not asked for when there are just
  // two inputs.
  IR_SET(c, ir_v1_fc_block, bias_is_float, c.in.size() > 2 && c.dtype(c.i(2)) == DTYPE_FP32);
  IR_SET(c, ir_v1_fc_block, scale, q.scale);
  // negated, without overflow
  IR_SET(c, ir_v1_fc_block, neg_weight_zero_point, 0u - static_cast<uint32_t>(q.right_zero_point));
  // A negative zero point is stored as its 16-bit two's complement: -5 becomes 65531.
  IR_SET(c, ir_v1_fc_block, out_zero_point, static_cast<uint16_t>(q.out_zero_point));
  IR_SET(c, ir_v1_fc_block, weight_is_datatensor, q.weight_is_datatensor);
  // Written as 1 for each FC layer, so output_form below has to be filled in on every path,
  // including the plain case 0.
  IR_SET(c, ir_v1_fc_block, has_output_form, 1);
  // The order of the tests matters little between 2 and 1, as the first needs a float32 output and
  // the second a 16-bit one. The rest give 0, among them a float32 output from a float32 input.
  IR_SET(c, ir_v1_fc_block, output_form,
         int8_to_float                               ? 2
         : (od == DTYPE_INT16 || od == DTYPE_UINT16) ? 1
                                                     : 0);
  IR_SET(c, ir_v1_fc_block, output_sign, c.sign(c.o(0)));
  IR_SET(c, ir_v1_fc_block, fp_scale, q.fp_scale);
  return c.done();
}

int static_glb_batch_matmul_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_batch_matmul_block));
  // Both operands are described alike, with a coefficient flag, a shape and a rank, because either
  // of them may be a coefficient. The block keeps them apart as in0 and in1, so the order of the
  // layer's inputs must be kept.
  IR_SET(c, ir_v1_batch_matmul_block, in0_is_coeff, c.coeff(c.i(0)));
  c.shape(IR_V1_OFF(ir_v1_batch_matmul_block, in0_shape), c.i(0));
  IR_SET(c, ir_v1_batch_matmul_block, in0_dims, static_cast<uint8_t>(c.dims(c.i(0))));
  IR_SET(c, ir_v1_batch_matmul_block, in1_is_coeff, c.coeff(c.i(1)));
  c.shape(IR_V1_OFF(ir_v1_batch_matmul_block, in1_shape), c.i(1));
  IR_SET(c, ir_v1_batch_matmul_block, in1_dims, static_cast<uint8_t>(c.dims(c.i(1))));
  IR_SET(c, ir_v1_batch_matmul_block, if_relu, c.p.if_relu);
  IR_SET(c, ir_v1_batch_matmul_block, relu_upper_limit, c.p.relu_upper_limit);
  return c.done();
}

int static_glb_lstm_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_lstm_block));
  const lstm_layer_param& q = c.p.layer_param_u.lstm_param;
  IR_SET(c, ir_v1_lstm_block, input_n, q.input_n);
  IR_SET(c, ir_v1_lstm_block, seq_len, q.seq_len);
  IR_SET(c, ir_v1_lstm_block, input_dim, q.input_dim);
  IR_SET(c, ir_v1_lstm_block, input_static_dim, q.input_static_dim);
  IR_SET(c, ir_v1_lstm_block, output_dim, q.output_dim);
  IR_SET(c, ir_v1_lstm_block, user_define_cont, q.user_define_cont);
  IR_SET(c, ir_v1_lstm_block, with_input_static, q.with_input_static);
  IR_SET(c, ir_v1_lstm_block, expose_hidden, q.expose_hidden);
  // This LSTM block carries two scratch addresses, while the GRU and PyTorch LSTM block below has
  // room for one.
  IR_SET(c, ir_v1_lstm_block, work_addr, c.scratch1());
  IR_SET(c, ir_v1_lstm_block, work_addr2, c.scratch2());
  return c.done();
}

// GRU and PyTorch LSTM share their parameter layout.
int static_glb_recurrent_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_recurrent_block));
  // Both kinds are read through pytorch_lstm_param, which works just as long as the two parameter
  // structs keep the same layout. No field of the block says which kind it is, so that has to come
  // from outside the block.
  const pytorch_lstm_layer_param& q = c.p.layer_param_u.pytorch_lstm_param;
  IR_SET(c, ir_v1_recurrent_block, bias, q.bias);
  IR_SET(c, ir_v1_recurrent_block, bidirection, q.bidirection);
  IR_SET(c, ir_v1_recurrent_block, batch_first, q.batch_first);
  IR_SET(c, ir_v1_recurrent_block, num_layers, q.num_layers);
  IR_SET(c, ir_v1_recurrent_block, work_addr, c.scratch1());
  return c.done();
}

int static_glb_embedding_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_embedding_block));
  IR_SET(c, ir_v1_embedding_block, padding_idx, c.p.layer_param_u.embedding_param.padding_idx);
  return c.done();
}

int static_glb_tpu_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_tpu_block));
  // A user-defined TPU layer keeps its parameters in a cpu_layer_param, which is fetched through a
  // helper and not read from layer_param_u here.
  const cpu_layer_param& q = tpu_user_params(c);
  set_tpu_counts(c, q);
  IR_SET(c, ir_v1_tpu_block, work_addr, c.scratch1());
  // The size belongs to the scratch address set just above. The user's code gets both, as the
  // length of its working memory is not fixed by the layer kind.
  IR_SET(c, ir_v1_tpu_block, work_size, c.p.global_buffer_size);
  set_tpu_extra(c);
  return c.done();
}

// ---- normalisation, activation and conversion

int static_glb_batchnorm_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_batchnorm_block));
  const batchnorm_layer_param& q = c.p.layer_param_u.batchnorm_param;
  // Takes off the tensors of a merged scale, as in the convolution builder, so that they are not
  // mistaken for batch norm inputs.
  int count = static_cast<int>(c.in.size());
  if (c.p.if_scale) {
    --count;
    if (c.p.if_scale_bias) --count;
  }
  IR_SET(c, ir_v1_batchnorm_block, ic, c.channel_dim(c.i(0)));
  set_batchnorm(c, q);
  // Input 2 is the variance just when three inputs remain. With two batch norm inputs plus a
  // merged scale the raw size is 3 but count is 2, so the field is 0 and the sign of the scale
  // tensor is not read by mistake.
  IR_SET(c, ir_v1_batchnorm_block, variance_sign, count >= 3 ? c.sign(c.i(2)) : 0);
  return c.done();
}

int static_glb_scale_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_scale_block));
  const scale_layer_param& q = c.p.layer_param_u.scale_param;
  IR_SET(c, ir_v1_scale_block, ic, c.channel_dim(c.i(0)));
  set_scale(c, q);
  IR_SET(c, ir_v1_scale_block, if_relu, c.p.if_relu);
  return c.done();
}

int static_glb_normalize_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_normalize_block));
  const normalize_layer_param& q = c.p.layer_param_u.normalize_param;
  set_normalize(c, q);
  IR_SET(c, ir_v1_normalize_block, across_spatial, q.across_spatial);
  IR_SET(c, ir_v1_normalize_block, channel_shared, q.channel_shared);
  IR_SET(c, ir_v1_normalize_block, input_sign, c.sign(c.i(0)));
  return c.done();
}

int static_glb_group_norm_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_group_norm_block));
  set_group_norm(c, c.p.layer_param_u.group_norm_param);
  return c.done();
}

int static_glb_softmax_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_softmax_block));
  const softmax_layer_param& q = c.p.layer_param_u.softmax_param;
  IR_SET(c, ir_v1_softmax_block, softmax_dim, q.softmax_dim);
  IR_SET(c, ir_v1_softmax_block, scale_val, q.scale_val);
  // Scratch memory is asked for just when the input is stored in 4N mode. The address is 0 in the
  // other modes, so info.input_store_mode must already have its final value at this point.
  IR_SET(c, ir_v1_softmax_block, work_addr,
         info.input_store_mode == STORE_MODE_4N ? c.scratch1() : 0);
  IR_SET(c, ir_v1_softmax_block, log, q.log);
  return c.done();
}

// PReLU, and ReLU as a PReLU of slope 0; store modes follow the data size.
int static_glb_prelu_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  // Overrides the firmware type, so a ReLU layer also goes out as a PReLU record.
  info.fw_layer_type = FW_QYNET_PRELU;
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_prelu_block));
  const prelu_layer_param& q = c.p.layer_param_u.prelu_param;
  // The graph still knows the layer by its own type, so that is what tells a ReLU from a real
  // PReLU after the override above.
  const bool relu = g->get_layer_type(id) == QYNET_RELU;
  // Data size 1 maps to 2N, 2 maps to 4N and anything else to 1N. The result replaces both store
  // modes in info, whatever they held, so input and output always share one mode here.
  const uint8_t mode = info.data_size == 1   ? STORE_MODE_2N
                       : info.data_size == 2 ? STORE_MODE_4N
                                             : STORE_MODE_1N;
  info.input_store_mode = mode;
  info.output_store_mode = mode;
  // A ReLU has one slope for all channels and no slope tensor, so it counts as shared whatever the
  // parameter says.
  const uint8_t shared = relu ? 1 : q.channel_shared;
  set_prelu(c, q, relu);
  IR_SET(c, ir_v1_prelu_block, channel_shared, shared);
  // Input 1 is the slope tensor and is asked for its sign just when the slopes are per channel.
  // For a ReLU shared is 1, so its missing second input is not touched.
  IR_SET(c, ir_v1_prelu_block, slope_sign, shared == 0 ? c.sign(c.i(1)) : 0);
  return c.done();
}

int static_glb_active_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_active_block));
  const active_layer_param& q = c.p.layer_param_u.active_param;
  set_active(c, q);
  IR_SET(c, ir_v1_active_block, if_relu, c.p.if_relu);
  return c.done();
}

int static_glb_biasadd_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_biasadd_block));
  IR_SET(c, ir_v1_biasadd_block, if_relu, c.p.if_relu);
  set_biasadd(c, c.p.layer_param_u.biasadd_param);
  return c.done();
}

int static_glb_mulshift_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_mulshift_block));
  // The helper gets no parameter struct, unlike most of its neighbours; it has the context alone
  // to work from.
  set_mulshift(c);
  return c.done();
}

int static_glb_lut_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_lut_block));
  set_lut_index(c);
  // The size code of the output, float16 counting as float here.
  IR_SET(c, ir_v1_lut_block, dtype,
         c.dtype(c.o(0)) == DTYPE_FP16 ? 0 : get_dynamic_compiler_tensor_datasize(g, c.o(0)));
  return c.done();
}

int static_glb_dtype_convert_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_dtype_convert_block));
  set_dtype_convert(c);
  return c.done();
}

// ---- element-wise and binary

int static_glb_eltwise_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_eltwise_block));
  const eltwise_layer_param& q = c.p.layer_param_u.eltwise_param;
  // The parameters hold eight coefficients and eight shifts.
  if (c.in.size() > 8) {
    // Exactly eight inputs still pass. A ninth would have no coefficient and no shift to go with
    // it.
    QY_FATAL_NO_TRACE("%s: eltwise with %zu inputs has no version-1 record, at most 8",
                      layer_name(g, id).c_str(), c.in.size());
  }
  IR_SET(c, ir_v1_eltwise_block, ic, c.channel_dim(c.i(0)));
  set_eltwise(c, q);
  IR_SET(c, ir_v1_eltwise_block, if_relu, c.p.if_relu);
  return c.done();
}

int static_glb_eltwise_binary_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_eltwise_binary_block));
  const eltwise_binary_layer_param& q = c.p.layer_param_u.eltwise_binary_param;
  const std::vector<int>& in_tensors = c.in;
  // Both operands must be tensors. An operation with a constant operand belongs to the
  // const-binary builder, which asserts a single input instead.
  QY_ASSERT(in_tensors.size() == 2, "in_tensors.size():%lu should be 2\n",
            static_cast<unsigned long>(in_tensors.size()));
  set_eltwise_binary(c, q);
  return c.done();
}

int static_glb_broadcast_binary_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_broadcast_binary_block));
  const eltwise_binary_layer_param& q = c.p.layer_param_u.broadcast_binary_param;
  const std::vector<int>& in_tensors = c.in;
  QY_ASSERT(in_tensors.size() == 2, "in_tensors.size():%lu should be 2\n",
            static_cast<unsigned long>(in_tensors.size()));
  // The ranks are passed one by one because the operands of a broadcast need not have the same
  // number of dimensions.
  set_broadcast_binary(c, q, c.dims(c.i(0)), c.dims(c.i(1)));
  IR_SET(c, ir_v1_broadcast_binary_block, work_addr, c.scratch1());
  return c.done();
}

int static_glb_const_binary_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_const_binary_block));
  const const_binary_layer_param& q = c.p.layer_param_u.const_binary_param;
  const std::vector<int>& in_tensors = c.in;
  // The second operand is the constant in the parameters, so the layer may have just one tensor
  // input.
  QY_ASSERT(in_tensors.size() == 1, "in_tensors.size():%lu should be 1\n",
            static_cast<unsigned long>(in_tensors.size()));
  set_const_binary(c, q);
  return c.done();
}

int static_glb_select_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_select_block));
  const select_layer_param& q = c.p.layer_param_u.select_param;
  // With more than one input, data size and store mode follow input 1 rather than input 0, so the
  // record describes a tensor that is selected from. With a single input both stay as they were
  // after the context was made.
  if (c.in.size() > 1) {
    c.data_size_from(c.in[1]);
    info.input_store_mode = static_cast<uint8_t>(g->get_tensor_global_store_mode(c.in[1]));
  }
  set_select(c, q);
  IR_SET(c, ir_v1_select_block, if_relu, c.p.if_relu);
  return c.done();
}

int static_glb_arith_shift_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_arith_shift_block));
  const arith_shift_layer_param& q = c.p.layer_param_u.arith_shift_param;
  IR_SET(c, ir_v1_arith_shift_block, input_sign, c.sign(c.i(0)));
  set_arith_shift(c, q);
  // A constant shift has no second input to look at, so the field is left alone in that case. A
  // reader must test shift_is_const before it relies on is_num_neuron.
  if (q.shift_is_const == 0) {
    IR_SET(c, ir_v1_arith_shift_block, is_num_neuron, is_NEURON(g->get_tensor_type(c.i(1))));
  }
  return c.done();
}

int static_glb_binary_shift_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_binary_shift_block));
  set_binary_shift(c, c.p.layer_param_u.binary_shift_param);
  return c.done();
}

int static_glb_bitwise_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_bitwise_block));
  set_bitwise(c, c.p.layer_param_u.bitwise_param);
  return c.done();
}

// ---- reduction and ordering

int static_glb_reduce_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_reduce_block));
  IR_SET(c, ir_v1_reduce_block, reduce_method, c.p.layer_param_u.reduce_param.reduce_method);
  IR_SET(c, ir_v1_reduce_block, reduce_w, c.p.layer_param_u.reduce_param.reduce_w);
  return c.done();
}

int static_glb_reduce_full_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_reduce_full_block));
  const reduce_full_layer_param& q = c.p.layer_param_u.reduce_full_param;
  set_reduce_full(c, q, 8);
  IR_SET(c, ir_v1_reduce_full_block, work_addr, c.scratch1());
  return c.done();
}

int static_glb_arg_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_arg_block));
  set_arg(c, c.p.layer_param_u.arg_param);
  IR_SET_BYTE(c, ir_v1_arg_block, input_sign, c.sign(c.i(0)));
  // Both scratch addresses are asked for just when data_size is 2 and are written as 0 otherwise.
  // The two lines must keep the same condition, or one address would be there without the other.
  IR_SET(c, ir_v1_arg_block, work_addr, info.data_size == 2 ? c.scratch1() : 0);
  IR_SET(c, ir_v1_arg_block, work_addr2, info.data_size == 2 ? c.scratch2() : 0);
  return c.done();
}

int static_glb_topk_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_topk_block));
  const topk_layer_param& q = c.p.layer_param_u.topk_param;
  IR_SET(c, ir_v1_topk_block, k, q.k);
  IR_SET(c, ir_v1_topk_block, dim, q.dim);
  // The fixed k is written in either case; this flag says that a second input is present to supply
  // k.
  IR_SET(c, ir_v1_topk_block, has_k_input, c.in.size() > 1);
  IR_SET(c, ir_v1_topk_block, descending, q.descending);
  IR_SET(c, ir_v1_topk_block, work_addr, c.scratch1());
  return c.done();
}

int static_glb_sort_per_dim_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_sort_per_dim_block));
  const sort_per_dim_layer_param& q = c.p.layer_param_u.sort_per_dim_param;
  // The data size follows the output here, not the input being sorted.
  c.data_size_from(c.o(0));
  IR_SET(c, ir_v1_sort_per_dim_block, dim, q.dim);
  IR_SET(c, ir_v1_sort_per_dim_block, is_argsort, q.is_argsort);
  IR_SET(c, ir_v1_sort_per_dim_block, stable, q.stable);
  IR_SET(c, ir_v1_sort_per_dim_block, descending, q.descending);
  IR_SET(c, ir_v1_sort_per_dim_block, work_addr, c.scratch1());
  return c.done();
}

int static_glb_cumsum_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_cumsum_block));
  IR_SET(c, ir_v1_cumsum_block, dim, c.p.layer_param_u.cumsum_param.dim);
  return c.done();
}

// ---- data movement and layout

// A list longer than the record's 8-entry array (or byte count) cannot be
// described; nothing is written past the array.
void fit(glb_ctx& c, const char* what, long long count, long long room) {
  // An upper limit and nothing more: a count equal to room passes, and so does a negative one. The
  // multi-masked-select builder therefore turns a negative count into 0 itself. Callers must run
  // this check before they copy the list.
  if (count > room) {
    QY_FATAL_NO_TRACE("%s: %lld %s do not fit the version-1 record, at most %lld",
                      layer_name(c.g, c.id).c_str(), count, what, room);
  }
}

// 0 shape tensor, 1 tensor array, 255 anything else.
uint8_t kind_code(NetGraph* g, int t) {
  const TENSOR_TYPE_T type = g->get_tensor_type(t);
  if (type == QYNET_NEURON_SHAPE) return 0;
  if (type == QYNET_NEURON_ARRAY) return 1;
  return 255;
}

// All of t's dimensions as int32[8].
void full_shape(glb_ctx& c, int off, int t) {
  // The loop stops at the tensor's rank and at 8, whichever comes first. A tensor of 2x3x4 writes
  // the words at off, off + 4 and off + 8 and leaves the other five entries as they were, so the
  // rank has to be stored next to the shape for a reader to know where it ends.
  int s[8] = {};
  const int dims = c.g->get_tensor_dim(t, s, -1, false);
  for (int k = 0; k < dims && k < 8; ++k) c.u32(off + 4 * k, static_cast<uint32_t>(s[k]));
}

uint32_t size_code(glb_ctx& c, int t) {
  // The compiler's code for the element type, not a number of bytes; byte_size below gives that.
  // The two are not interchangeable, and which one a block wants depends on the field.
  return static_cast<uint32_t>(get_dynamic_compiler_tensor_datasize(c.g, t));
}

uint32_t byte_size(glb_ctx& c, int t) {
  // The masked-gather blocks take element sizes in bytes, where other blocks take the code from
  // size_code.
  return static_cast<uint32_t>(TPUInfo::get_data_byte_size(c.dtype(t)));
}

int static_glb_concat_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_concat_block));
  const int axis = c.p.layer_param_u.concat_param.concat_axis;
  // The limit is 255 because the number of inputs has to fit in one byte. The check comes before
  // the extra buffer is sized from the same count.
  fit(c, "concat inputs", static_cast<long long>(c.in.size()), 255);
  IR_SET(c, ir_v1_concat_block, input_num, c.in.size());
  IR_SET(c, ir_v1_concat_block, base_dims, c.dims(c.i(0)));
  IR_SET(c, ir_v1_concat_block, concat_axis, axis);
  // Eight bytes for each input: the coefficient flag in byte 0, the concat-way flag in byte 1, two
  // bytes left zero, and the extent along the axis as an int32 in bytes 4 to 7. Three inputs need
  // 24 bytes.
  uint8_t* extra = info.set_extra_buffer(static_cast<uint32_t>(8 * c.in.size()), 0, nullptr);
  for (size_t k = 0; k < c.in.size(); ++k) {
    const int t = c.in[k];
    // Each pass writes to the same base_shape, so the shape of the last input is what stays.
    // Inputs of a concat differ along the axis, and that extent is kept for each of them in the
    // extra buffer.
    full_shape(c, IR_V1_OFF(ir_v1_concat_block, base_shape), t);
    int s[8] = {};
    const int dims = g->get_tensor_dim(t, s, -1, false);
    // Inputs of 1x64x14x14 joined on axis 1 store 64. An axis outside the tensor's rank stores 0
    // instead of reading beyond the shape; a negative axis is not counted from the end.
    const int32_t extent = axis >= 0 && axis < dims && axis < 8 ? s[axis] : 0;
    extra[8 * k] = c.coeff(t);
    extra[8 * k + 1] = static_cast<uint8_t>(g->get_st_by_concatway_flag(t));
    // Copied as bytes because the buffer is a plain uint8_t array, in which an int32 may not
    // simply be stored through a cast pointer.
    std::memcpy(extra + 8 * k + 4, &extent, 4);
  }
  return c.done();
}

int static_glb_crop_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_crop_block));
  const crop_layer_param& q = c.p.layer_param_u.crop_param;
  // Input sizes are recorded for N and C alone, while the output is given in all four dimensions.
  const tensor_param& in = g->get_tensor_param(c.i(0));
  const tensor_param& out = g->get_tensor_param(c.o(0));
  IR_SET(c, ir_v1_crop_block, reserved, q.reserved);
  IR_SET(c, ir_v1_crop_block, input_n, in.N());
  IR_SET(c, ir_v1_crop_block, input_c, in.C());
  IR_SET(c, ir_v1_crop_block, output_n, out.N());
  IR_SET(c, ir_v1_crop_block, output_c, out.C());
  IR_SET(c, ir_v1_crop_block, output_h, out.H());
  IR_SET(c, ir_v1_crop_block, output_w, out.W());
  IR_COPY(c, ir_v1_crop_block, offsets, q.crop_offsets);
  return c.done();
}

int static_glb_pad_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_pad_block));
  const pad_layer_param& q = c.p.layer_param_u.pad_param;
  IR_SET(c, ir_v1_pad_block, ic, c.channels(c.i(0)));
  IR_SET(c, ir_v1_pad_block, pad_val, q.pad_val);
  IR_SET(c, ir_v1_pad_block, mode, q.pad_mode);
  IR_COPY(c, ir_v1_pad_block, paddings, q.paddings);
  IR_SET(c, ir_v1_pad_block, work_addr, c.scratch1());
  IR_SET(c, ir_v1_pad_block, work_addr2, c.scratch2());
  // The paddings from the parameters are copied even when a second input is present, so this flag
  // is what tells a reader that a tensor takes part.
  IR_SET(c, ir_v1_pad_block, pad_is_tensor, c.in.size() > 1);
  return c.done();
}

int static_glb_permute_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_permute_block));
  // Permute handles exactly four dimensions; orders of up to eight go through the transpose
  // builder.
  for (int k = 0; k < 4; ++k)
    IR_SET_AT(c, ir_v1_permute_block, order, k, c.p.layer_param_u.permute_param.permute_order[k]);
  return c.done();
}

int static_glb_reshape_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_reshape_block));
  const reshape_layer_param& q = c.p.layer_param_u.reshape_param;
  // Checked before new_shape_size is stored, so that a reader can trust it as an index limit for
  // the 8-entry new_shape.
  fit(c, "reshape dims", q.new_shape_size, 8);
  int s[8] = {};
  // Asks for four dimensions although just the first two, batch and channels, are stored below.
  g->get_tensor_dim(c.i(0), s, 4, false);
  IR_SET(c, ir_v1_reshape_block, new_shape_size, q.new_shape_size);
  IR_COPY(c, ir_v1_reshape_block, new_shape, q.new_shape);
  IR_SET(c, ir_v1_reshape_block, bottom_n, s[0]);
  IR_SET(c, ir_v1_reshape_block, bottom_c, s[1]);
  // This field is filled from the parameter called reserved, not from the graph's id of input 0.
  // Whoever sets the layer parameters must keep that field for this use.
  IR_SET(c, ir_v1_reshape_block, bottom_tensor_id, q.reserved);
  IR_SET(c, ir_v1_reshape_block, work_addr, c.scratch1());
  return c.done();
}

int static_glb_reverse_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_reverse_block));
  IR_SET(c, ir_v1_reverse_block, axis, c.p.layer_param_u.reverse_param.axis);
  return c.done();
}

int static_glb_slice_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_slice_block));
  IR_SET(c, ir_v1_slice_block, work_addr, c.scratch1());
  IR_SET(c, ir_v1_slice_block, slice_mask, c.p.layer_param_u.slice_param.slice_mask);
  return c.done();
}

int static_glb_slicelike_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_slicelike_block));
  const slicelike_layer_param& q = c.p.layer_param_u.slicelike_param;
  // Keeps axis_num within the 8-entry axis array before both are written.
  fit(c, "slicelike axes", q.axis_num, 8);
  IR_COPY(c, ir_v1_slicelike_block, axis, q.axis);
  IR_SET(c, ir_v1_slicelike_block, axis_num, q.axis_num);
  // Describes input 0 alone. The tensor whose shape is followed has no place in this block.
  IR_SET(c, ir_v1_slicelike_block, input_is_coeff, c.coeff(c.i(0)));
  IR_SET(c, ir_v1_slicelike_block, input_dims, c.dims(c.i(0)));
  full_shape(c, IR_V1_OFF(ir_v1_slicelike_block, input_shape), c.i(0));
  return c.done();
}

int static_glb_split_tf_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_split_tf_block));
  const split_tf_layer_param_t& q = c.p.layer_param_u.split_tf_layer_param;
  const int split_num = q.split_num;
  // The test is strict, so seven sizes are the most this builder takes, while the shape-split
  // builder further down accepts eight. It must come before the loop, which trusts split_num.
  if (!(split_num < 8)) {
    assert_fail("split_num<MAX_SPLIT_OUTPUT_NUM", __FILE__, __LINE__,
                "split_num=%d must not be greater than max_output_num=%d\n", split_num, 8);
  }
  IR_SET(c, ir_v1_split_tf_block, axis, q.axis);
  // Writes the first split_num entries and leaves the rest of the array untouched, so a reader has
  // to stop at split_num.
  for (int k = 0; k < split_num; ++k)
    IR_SET_AT(c, ir_v1_split_tf_block, split_size, k, q.split_size[k]);
  IR_SET(c, ir_v1_split_tf_block, split_num, split_num);
  IR_SET(c, ir_v1_split_tf_block, work_addr, c.scratch1());
  IR_SET(c, ir_v1_split_tf_block, input_num, c.in.size());
  return c.done();
}

int static_glb_stride_slice_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_strideslice_block));
  const stride_slice_layer_param& q = c.p.layer_param_u.stride_slice_param;
  const tensor_param& in = g->get_tensor_param(c.i(0));
  set_strideslice_index(c, q);
  IR_SET(c, ir_v1_strideslice_block, shape_size, q.shape_size);
  IR_SET(c, ir_v1_strideslice_block, new_axis_mask, q.new_axis_mask);
  IR_SET(c, ir_v1_strideslice_block, ellipsis_mask, q.ellipsis_mask);
  IR_SET(c, ir_v1_strideslice_block, work_addr, c.scratch1());
  // Rounds the batch up to a multiple of four, as the first work area is sized for full groups of
  // four. A batch of 6 gives 8.
  const uint64_t n4 = static_cast<uint64_t>(ceiling_func(in.N(), 4)) * 4;
  // The second work area starts right behind the first one instead of coming from scratch2. With a
  // rounded batch of 8 and 3x10x10 data it lies 2400 bytes further on. The factors are widened to
  // 64 bits before the product, so a large tensor does not overflow int.
  IR_SET(c, ir_v1_strideslice_block, work_addr2,
         c.scratch1() + n4 * static_cast<uint64_t>(in.C()) * static_cast<uint64_t>(in.H()) *
                            static_cast<uint64_t>(in.W()));
  // A second input means that the slice positions come from a tensor. The ones from the parameters
  // are in the block all the same.
  IR_SET(c, ir_v1_strideslice_block, index_is_tensor, c.in.size() > 1);
  return c.done();
}

int static_glb_tile_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_tile_block));
  const tile_layer_param& q = c.p.layer_param_u.tile_param;
  set_tile_head(c, q);
  // The shape is written in full, since a reader needs each input dimension to work out the
  // repeated size.
  full_shape(c, IR_V1_OFF(ir_v1_tile_block, input_shape), c.i(0));
  IR_SET(c, ir_v1_tile_block, work_addr, c.scratch1());
  return c.done();
}

int static_glb_transpose_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_transpose_block));
  for (int k = 0; k < 8; ++k)
    IR_SET_AT(c, ir_v1_transpose_block, order, k, c.p.layer_param_u.transpose_param.order[k]);
  IR_SET(c, ir_v1_transpose_block, work_addr, c.scratch1());
  // The order from the parameters is written in any case; the flag says that a second input
  // carries one as well.
  IR_SET(c, ir_v1_transpose_block, order_is_tensor, c.in.size() > 1);
  return c.done();
}

int static_glb_depth2space_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_depth2space_block));
  const depth2space_layer_param& q = c.p.layer_param_u.depth2space_param;
  IR_SET(c, ir_v1_depth2space_block, work_addr, c.scratch1());
  IR_COPY(c, ir_v1_depth2space_block, block_sizes, q.block_sizes);
  IR_SET(c, ir_v1_depth2space_block, in_is_nchw, q.in_is_nchw);
  IR_SET(c, ir_v1_depth2space_block, is_inversed, q.is_inversed);
  // Packs two flags into one field: bit 0 is out_is_nchw and bit 1 is is_crd. With just is_crd set
  // the value is 2, with both it is 3. The masks keep any higher bits of one flag out of the
  // other's place.
  IR_SET(c, ir_v1_depth2space_block, layout, (q.out_is_nchw & 1) | (q.is_crd & 1) << 1);
  return c.done();
}

// Space to batch and back (static_glb_space2batch_irgen_ctrl and
// static_glb_batch2space_irgen_ctrl): one block, `edge` naming its pad or crop.
#define IR_SPACE_BATCH_(kind, edge)                                              \
  int static_glb_##kind##_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) { \
    glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_##kind##_block));                 \
    const kind##_layer_param& q = c.p.layer_param_u.kind##_param;                \
    IR_SET(c, ir_v1_##kind##_block, block_is_dynamic, q.block_is_dynamic);       \
    IR_SET(c, ir_v1_##kind##_block, edge##_is_dynamic, q.edge##_is_dynamic);     \
    IR_COPY(c, ir_v1_##kind##_block, block_sizes, q.block_sizes);                \
    IR_COPY(c, ir_v1_##kind##_block, edge##_sizes, q.edge##_sizes);              \
    IR_SET(c, ir_v1_##kind##_block, work_addr, c.scratch1());                    \
    return c.done();                                                             \
  }
// The two lines make two whole builders. Each kind needs a block, a parameter struct and a union
// member named after it, and the edge word picks the fields: pad gives pad_is_dynamic and
// pad_sizes, crop gives crop_is_dynamic and crop_sizes. Renaming one of these breaks the
// expansion.
IR_SPACE_BATCH_(space2batch, pad)
IR_SPACE_BATCH_(batch2space, crop)
#undef IR_SPACE_BATCH_

int static_glb_reorg_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_reorg_block));
  set_reorg(c, c.p.layer_param_u.reorg_param);
  IR_SET(c, ir_v1_reorg_block, work_addr, c.scratch1());
  return c.done();
}

int static_glb_simple_crop_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_simple_crop_block));
  IR_COPY(c, ir_v1_simple_crop_block, crop_sizes, c.p.layer_param_u.simple_crop_param.crop_sizes);
  return c.done();
}

// Kinds without a block.
int static_glb_no_block_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  // A size of 0 means there is no block to write to, so no IR_SET line may be added here without
  // giving the layer a block first.
  glb_ctx c(g, id, info, 0);
  return c.done();
}

int static_glb_ref_pad_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_ref_pad_block));
  IR_SET(c, ir_v1_ref_pad_block, pad_mode, c.p.layer_param_u.ref_pad_param.pad_mode);
  IR_SET(c, ir_v1_ref_pad_block, pad_val, c.p.layer_param_u.ref_pad_param.pad_val);
  // Scratch is asked for just when the layer has a global buffer; otherwise the address is 0,
  // which a reader can take as no work memory.
  IR_SET(c, ir_v1_ref_pad_block, work_addr, c.p.global_buffer_size != 0 ? c.scratch1() : 0);
  return c.done();
}

int static_glb_expand_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_expand_block));
  const expand_layer_param& q = c.p.layer_param_u.expand_param;
  IR_SET(c, ir_v1_expand_block, input_is_coeff, c.coeff(c.i(0)));
  IR_SET(c, ir_v1_expand_block, input_dims, c.dims(c.i(0)));
  full_shape(c, IR_V1_OFF(ir_v1_expand_block, input_shape), c.i(0));
  // output_shape is copied whether or not it is fixed, so a reader has to look at this flag before
  // using it.
  IR_SET(c, ir_v1_expand_block, output_shape_is_fixed, q.output_shape_is_fixed);
  IR_COPY(c, ir_v1_expand_block, output_shape, q.output_shape);
  IR_SET(c, ir_v1_expand_block, output_dim, q.output_dim);
  IR_SET(c, ir_v1_expand_block, work_addr, c.scratch1());
  return c.done();
}

// The axis and rank of an inserted dimension, in either block that starts so.
template <typename Block>
void set_expand_dim_head(glb_ctx& c) {
  // Offsets and field widths are taken from Block itself, so the two blocks that use this may
  // place or size axis and ndims differently, as long as both have fields of these names.
  const expand_dim_layer_param& q = c.p.layer_param_u.expand_dim_param;
  c.set<decltype(Block::axis)>(static_cast<int>(offsetof(Block, axis)), q.axis);
  c.set<decltype(Block::ndims)>(static_cast<int>(offsetof(Block, ndims)), q.ndims);
}

int static_glb_expand_dims_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_expand_dim_block));
  set_expand_dim_head<ir_v1::ir_v1_expand_dim_block>(c);
  IR_SET(c, ir_v1_expand_dim_block, is_coeff, c.coeff(c.i(0)));
  full_shape(c, IR_V1_OFF(ir_v1_expand_dim_block, input_shape), c.i(0));
  IR_SET(c, ir_v1_expand_dim_block, input_dims, c.dims(c.i(0)));
  return c.done();
}

int static_glb_squeeze_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_squeeze_block));
  const squeeze_dim_layer_param& q = c.p.layer_param_u.squeeze_dim_param;
  fit(c, "squeeze axes", q.axis_num, 8);
  // All eight entries are copied, also those beyond axis_num. With axis_num 2, just the first two
  // have a meaning.
  for (int k = 0; k < 8; ++k) IR_SET_AT(c, ir_v1_squeeze_block, axis_list, k, q.axis_list[k]);
  IR_SET(c, ir_v1_squeeze_block, axis_num, q.axis_num);
  return c.done();
}

int static_glb_interleave_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_interleave_block));
  set_interleave(c);
  return c.done();
}

int static_glb_broadcast_like_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_broadcast_like_block));
  const broadcast_like_layer_param& q = c.p.layer_param_u.broadcast_like_param;
  IR_SET(c, ir_v1_broadcast_like_block, axes_count, q.axes_count);
  // Both axis lists are copied in full whatever axes_count is, so a reader goes by axes_count. The
  // entries at the same index in lhs_axes and rhs_axes belong together and must stay in step.
  for (int k = 0; k < 8; ++k) {
    IR_SET_AT(c, ir_v1_broadcast_like_block, lhs_axes, k, q.lhs_axes[k]);
    IR_SET_AT(c, ir_v1_broadcast_like_block, rhs_axes, k, q.rhs_axes[k]);
  }
  IR_SET(c, ir_v1_broadcast_like_block, work_addr, c.scratch1());
  return c.done();
}

int static_glb_matrix_band_part_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_matrix_band_part_block));
  IR_SET(c, ir_v1_matrix_band_part_block, lower, c.p.layer_param_u.matrix_band_part_param.lower);
  IR_SET(c, ir_v1_matrix_band_part_block, upper, c.p.layer_param_u.matrix_band_part_param.upper);
  return c.done();
}

int static_glb_coeff2neuron_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_coeff2neuron_block));
  full_shape(c, IR_V1_OFF(ir_v1_coeff2neuron_block, shape), c.i(0));
  IR_SET(c, ir_v1_coeff2neuron_block, dims, c.dims(c.i(0)));
  // The type of the coefficient is stored as a size code, not as a number of bytes.
  IR_SET(c, ir_v1_coeff2neuron_block, dtype, size_code(c, c.i(0)));
  return c.done();
}

int static_glb_constant_fill_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_constant_fill_block));
  IR_SET(c, ir_v1_constant_fill_block, value, c.p.layer_param_u.constant_fill_param.value);
  IR_SET(c, ir_v1_constant_fill_block, type_len, c.p.layer_param_u.constant_fill_param.type_len);
  // The element size is taken from the output tensor, as this layer's parameters give just the
  // value and type_len.
  IR_SET(c, ir_v1_constant_fill_block, data_size, size_code(c, c.o(0)));
  return c.done();
}

// Host/device moves: no block; the extra block's first byte is the kind of
// the tensor on the moving side.
int static_glb_host2device_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, 0);
  // Four bytes are asked for and one is written; the other three stay zero from set_extra_buffer.
  // When data goes to the device the input is the tensor described.
  info.set_extra_buffer(4, 0, nullptr)[0] = kind_code(g, c.i(0));
  return c.done();
}

int static_glb_device2host_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, 0);
  // The mirror image of the move above: on the way back to the host the output's kind is recorded.
  // Both must keep the same four-byte form.
  info.set_extra_buffer(4, 0, nullptr)[0] = kind_code(g, c.o(0));
  return c.done();
}

int static_glb_stridecalc_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_stridecalc_block));
  const stridecalc_layer_param& q = c.p.layer_param_u.stridecalc_param;
  full_shape(c, IR_V1_OFF(ir_v1_stridecalc_block, a_shape), c.i(0));
  // With a constant b there is no second input to measure, so the shape of input 0 is written in
  // its place and both shapes are filled on either path.
  full_shape(c, IR_V1_OFF(ir_v1_stridecalc_block, b_shape), q.b_is_const == 0 ? c.i(1) : c.i(0));
  set_stridecalc(c, q);
  return c.done();
}

int static_glb_sequence_gen_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, 0);
  // There is no block, so the data size is all this builder adds, and it is taken from the output
  // that the sequence is written to.
  c.data_size_from(c.o(0));
  return c.done();
}

// ---- selection and gathering

int static_glb_index_select_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_index_select_block));
  const index_select_layer_param& q = c.p.layer_param_u.index_select_param;
  IR_SET(c, ir_v1_index_select_block, dim, q.dim);
  IR_SET(c, ir_v1_index_select_block, work_addr, c.scratch1());
  IR_SET(c, ir_v1_index_select_block, index_is_coeff, q.index_is_coeff);
  IR_SET(c, ir_v1_index_select_block, index_num, q.index_num);
  return c.done();
}

int static_glb_masked_select_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_masked_select_block));
  // Data and mask each get their own element size and store mode, because nothing here requires
  // the two tensors to be stored alike.
  IR_SET(c, ir_v1_masked_select_block, input_bytes, byte_size(c, c.i(0)));
  IR_SET(c, ir_v1_masked_select_block, input_store_mode, g->get_tensor_global_store_mode(c.i(0)));
  IR_SET(c, ir_v1_masked_select_block, mask_bytes, byte_size(c, c.i(1)));
  IR_SET(c, ir_v1_masked_select_block, mask_store_mode, g->get_tensor_global_store_mode(c.i(1)));
  IR_SET(c, ir_v1_masked_select_block, work_addr, c.scratch1());
  IR_SET(c, ir_v1_masked_select_block, work_addr2, c.scratch2());
  IR_SET(c, ir_v1_masked_select_block, bcast_from_begin,
         c.p.layer_param_u.masked_select_param.bcast_from_begin);
  return c.done();
}

// Data inputs 0..n-1, then the mask and the shared tail, in either block
// that starts with a masked gather's head.
template <typename Block>
void masked_inputs(glb_ctx& c, int data_inputs, uint8_t bcast) {
// Gives an offset inside the template's Block. It is defined and undefined within this function so
// that the short name does not reach the code below.
#define IR_HEAD_(f) static_cast<int>(offsetof(Block, f))
  // The per-input fields are arrays of 4-byte entries, so input k lies 4 * k bytes after the
  // first. This loop has no limit of its own: the caller must hand in a count from 0 to the
  // arrays' length.
  for (int k = 0; k < data_inputs; ++k) {
    c.u32(IR_HEAD_(input_bytes) + 4 * k, byte_size(c, c.i(static_cast<size_t>(k))));
    c.u32(IR_HEAD_(input_store_mode) + 4 * k,
          c.g->get_tensor_global_store_mode(c.in[static_cast<size_t>(k)]));
  }
  // The mask comes right after the data inputs: with three data inputs, these are 0 to 2 and the
  // mask is input 3.
  const int mask = c.i(static_cast<size_t>(data_inputs));
  c.u32(IR_HEAD_(mask_bytes), byte_size(c, mask));
  c.u32(IR_HEAD_(mask_store_mode), c.g->get_tensor_global_store_mode(mask));
  // From here on the widths are spelled out, 64 bits for the addresses and 8 for the flag, instead
  // of being taken from the field types. Both blocks that use this function must keep these fields
  // at those widths.
  c.u64(IR_HEAD_(work_addr), c.scratch1());
  c.u64(IR_HEAD_(work_addr2), c.scratch2());
  c.u8(IR_HEAD_(bcast_from_begin), bcast);
#undef IR_HEAD_
}

int static_glb_multi_masked_select_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_multi_masked_select_block));
  const multi_masked_select_layer_param& q = c.p.layer_param_u.multi_masked_select_param;
  // Bounds the count before masked_inputs uses it to step through the per-input arrays. The mask
  // is not part of this count.
  fit(c, "multi-masked-select data inputs", q.multi_num, 8);
  // A negative multi_num is treated as 0 data inputs, which makes input 0 the mask. With multi_num
  // 3 the layer must have four inputs.
  masked_inputs<ir_v1::ir_v1_multi_masked_select_block>(c, q.multi_num > 0 ? q.multi_num : 0,
                                                        q.bcast_from_begin);
  IR_SET(c, ir_v1_multi_masked_select_block, multi_num, q.multi_num);
  return c.done();
}

int static_glb_where_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_where_block));
  // The data size follows the output, while the rank below is that of the input.
  c.data_size_from(c.o(0));
  IR_SET(c, ir_v1_where_block, dims, c.dims(c.i(0)));
  IR_SET(c, ir_v1_where_block, work_addr, c.scratch1());
  return c.done();
}

int static_glb_where_squeeze_gather_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_where_squeeze_gather_block));
  const where_squeeze_gather_layer_param& q = c.p.layer_param_u.where_squeeze_gather_param;
  const int n = static_cast<int>(c.in.size());
  // Nine inputs are allowed because the last one is the mask, which leaves at most eight data
  // inputs for the arrays.
  fit(c, "where-squeeze-gather inputs", n, 9);
  if (n < 1) c.i(0);
  masked_inputs<ir_v1::ir_v1_where_squeeze_gather_block>(c, n - 1, q.bcast_from_begin);
  // This count includes the mask, unlike multi_num in the builder above. Four inputs give
  // input_num 4, three data inputs, the mask as input 3, and axes 0 to 2 in the loop below.
  IR_SET(c, ir_v1_where_squeeze_gather_block, input_num, n);
  for (int k = 0; k < n - 1; ++k)
    IR_SET_AT(c, ir_v1_where_squeeze_gather_block, axes, k, q.axes[k]);
  return c.done();
}

// ---- shape computation

int static_glb_is_shape_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_shape_ref_block));
  // The one thing recorded is whether input 0 is itself a shape tensor, as opposed to a tensor
  // whose shape is wanted.
  IR_SET(c, ir_v1_shape_ref_block, input_is_shape,
         g->get_tensor_type(c.i(0)) == QYNET_NEURON_SHAPE);
  return c.done();
}

int static_glb_shape_const_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_shape_const_block));
  const tensor_param& out = g->get_tensor_param(c.o(0));
  IR_SET(c, ir_v1_shape_const_block, dims, out.dims);
  full_shape(c, IR_V1_OFF(ir_v1_shape_const_block, shape), c.o(0));
  IR_SET(c, ir_v1_shape_const_block, one, 1);
  IR_SET(c, ir_v1_shape_const_block, data_size, size_code(c, c.o(0)));
  // The constant's bytes are not part of the block. They travel in the extra buffer, while the
  // block holds rank, shape and size code to read them by.
  const uint64_t bytes = out.host_mem.mem_size();
  // Must come before the cast below, because the extra buffer's length is a 32-bit number:
  // 4294967296 bytes would be cut down to 0.
  if (bytes > UINT32_MAX) {
    QY_FATAL_NO_TRACE("%s: shape constant of %llu bytes", layer_name(g, id).c_str(),
                      static_cast<unsigned long long>(bytes));
  }
  // An empty constant gets no extra buffer from this builder at all.
  if (bytes > 0) {
    info.set_extra_buffer(static_cast<uint32_t>(bytes), 0, out.host_mem.raw_data());
  }
  return c.done();
}

int static_glb_shape_op_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_shape_op_block));
  IR_SET(c, ir_v1_shape_op_block, binary_op, c.p.layer_param_u.shape_op_param.binary_op);
  return c.done();
}

int static_glb_shape_slice_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_shape_slice_block));
  // Shares its parameter struct with the stride-slice layer, so a change to that struct touches
  // both builders. This block has no scratch addresses, unlike the one for ordinary tensors.
  const stride_slice_layer_param& q = c.p.layer_param_u.stride_slice_param;
  IR_COPY(c, ir_v1_shape_slice_block, begin_index, q.begin_index);
  IR_COPY(c, ir_v1_shape_slice_block, end_index, q.end_index);
  IR_COPY(c, ir_v1_shape_slice_block, stride, q.stride);
  IR_SET(c, ir_v1_shape_slice_block, shape_size, q.shape_size);
  IR_SET(c, ir_v1_shape_slice_block, begin_mask, q.begin_mask);
  IR_SET(c, ir_v1_shape_slice_block, end_mask, q.end_mask);
  IR_SET(c, ir_v1_shape_slice_block, shrink_axis_mask, q.shrink_axis_mask);
  IR_SET(c, ir_v1_shape_slice_block, new_axis_mask, q.new_axis_mask);
  IR_SET(c, ir_v1_shape_slice_block, ellipsis_mask, q.ellipsis_mask);
  IR_SET(c, ir_v1_shape_slice_block, index_is_tensor, c.in.size() > 1);
  return c.done();
}

int static_glb_shape_pack_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_shape_pack_block));
  IR_SET(c, ir_v1_shape_pack_block, input_num, c.in.size());
  IR_SET(c, ir_v1_shape_pack_block, axis, c.p.layer_param_u.shape_pack_param.axis);
  return c.done();
}

int static_glb_shape_reorder_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_shape_reorder_block));
  for (int k = 0; k < 8; ++k)
    IR_SET_AT(c, ir_v1_shape_reorder_block, order, k,
              c.p.layer_param_u.shape_reorder_param.order[k]);
  return c.done();
}

int static_glb_shape_addn_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_shape_addn_block));
  IR_SET(c, ir_v1_shape_addn_block, input_num, c.in.size());
  return c.done();
}

int static_glb_shape_tile_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_shape_tile_block));
  IR_COPY(c, ir_v1_shape_tile_block, tile_coeff, c.p.layer_param_u.shape_tile_param.tile_coeff);
  // tile_coeff is copied in any case; with a second input this flag says that a tensor carries the
  // coefficients.
  IR_SET(c, ir_v1_shape_tile_block, coeff_is_tensor, c.in.size() > 1);
  return c.done();
}

int static_glb_shape_expand_ndims_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_shape_expand_ndims_block));
  // The block holds just the head it has in common with the expand-dims block, without that one's
  // input shape and rank.
  set_expand_dim_head<ir_v1::ir_v1_shape_expand_ndims_block>(c);
  return c.done();
}

int static_glb_shape_cast_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_shape_cast_block));
  // The target type is read from the output tensor, not from a parameter, so the output's type
  // must be settled before this runs.
  IR_SET(c, ir_v1_shape_cast_block, dst_type, size_code(c, c.o(0)));
  IR_SET(c, ir_v1_shape_cast_block, one, 1);
  return c.done();
}

int static_glb_shape_reduce_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_shape_reduce_block));
  const shape_reduce_layer_param& q = c.p.layer_param_u.shape_reduce_param;
  // Checked before axis_num is stored. The whole axis_list is copied after it, so entries beyond
  // axis_num carry no meaning.
  fit(c, "shape-reduce axes", q.axis_num, 8);
  IR_SET(c, ir_v1_shape_reduce_block, keep_dims, q.keep_dims);
  IR_SET(c, ir_v1_shape_reduce_block, reduce_method, q.reduce_method);
  IR_SET(c, ir_v1_shape_reduce_block, axis_num, q.axis_num);
  IR_COPY(c, ir_v1_shape_reduce_block, axis_list, q.axis_list);
  return c.done();
}

int static_glb_shape_unary_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_shape_unary_block));
  IR_SET(c, ir_v1_shape_unary_block, method, c.p.layer_param_u.shape_unary_param.active_type);
  return c.done();
}

int static_glb_shape_split_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_shape_split_block));
  const split_tf_layer_param_t& q = c.p.layer_param_u.split_tf_layer_param;
  // Accepts up to eight sizes, one more than the split builder for ordinary tensors. The array is
  // then copied whole, and split_num tells how much of it counts.
  fit(c, "shape-split sizes", q.split_num, 8);
  IR_SET(c, ir_v1_shape_split_block, axis, q.axis);
  IR_COPY(c, ir_v1_shape_split_block, split_size, q.split_size);
  IR_SET(c, ir_v1_shape_split_block, split_num, q.split_num);
  return c.done();
}

int static_glb_shape_sizeslice_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_shape_sizeslice_block));
  // Reads the same slice_param as the slice builder but needs no scratch address.
  IR_SET(c, ir_v1_shape_sizeslice_block, slice_mask, c.p.layer_param_u.slice_param.slice_mask);
  return c.done();
}

int static_glb_shape_select_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_shape_select_block));
  const select_layer_param& q = c.p.layer_param_u.select_param;
  // Both constants are written whether or not they are in use; s0_is_const and s1_is_const say
  // which of them a reader may take.
  IR_SET(c, ir_v1_shape_select_block, s0_value, q.s0_value);
  IR_SET(c, ir_v1_shape_select_block, s1_value, q.s1_value);
  IR_SET(c, ir_v1_shape_select_block, s0_is_const, q.s0_is_const);
  IR_SET(c, ir_v1_shape_select_block, s1_is_const, q.s1_is_const);
  return c.done();
}

// ---- tensor arrays

int static_glb_tensorarray_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_tensor_array_block));
  const tensor_array_layer_param& q = c.p.layer_param_u.tensor_array_param;
  // Must run before the loop below, which trusts elem_dims as its limit.
  fit(c, "tensor-array element dims", q.elem_dims, 8);
  IR_SET(c, ir_v1_tensor_array_block, dtype, q.dtype);
  // Writes just the known dimensions. With elem_dims 2 the entries from index 2 on are left alone.
  for (int k = 0; k < q.elem_dims; ++k)
    IR_SET_AT(c, ir_v1_tensor_array_block, elem_shape, k, q.elem_shape[k]);
  IR_SET(c, ir_v1_tensor_array_block, elem_dims, q.elem_dims);
  IR_SET(c, ir_v1_tensor_array_block, clear_after_read, q.clear_after_read);
  IR_SET(c, ir_v1_tensor_array_block, dynamic_size, q.dynamic_size);
  IR_SET(c, ir_v1_tensor_array_block, elem_identical, q.elem_identical);
  // This value is not one of the layer's parameters, so it does not differ from one tensor array
  // to the next by way of q.
  IR_SET(c, ir_v1_tensor_array_block, global_size, ta_global_size);
  return c.done();
}

// Write, scatter (value input 2) and split (value input 1).
int ta_value_block(NetGraph* g, int id, ir_layer_info& info, size_t value) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_ta_write_block));
  // The index of the value tensor is the one difference between the callers; the shape, rank, size
  // code and coefficient flag below all describe that tensor and no other input.
  const int t = c.i(value);
  // Read through ta_write_param for split layers as well, since they share this function.
  IR_SET(c, ir_v1_ta_write_block, writes, c.p.layer_param_u.ta_write_param.writes);
  IR_SET(c, ir_v1_ta_write_block, is_coeff, c.coeff(t));
  IR_SET(c, ir_v1_ta_write_block, dims, c.dims(t));
  full_shape(c, IR_V1_OFF(ir_v1_ta_write_block, shape), t);
  IR_SET(c, ir_v1_ta_write_block, data_size, size_code(c, t));
  return c.done();
}

int static_glb_ta_write_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  return ta_value_block(g, id, info, 2);
}
int static_glb_ta_split_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  return ta_value_block(g, id, info, 1);
}

// ---- detection

int static_glb_nms_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_nms_block));
  // The data size follows the output here, not the boxes or scores that come in.
  c.data_size_from(c.o(0));
  IR_SET(c, ir_v1_nms_block, iou_threshold, c.p.layer_param_u.nms_param.iou_threshold);
  IR_SET(c, ir_v1_nms_block, score_threshold, c.p.layer_param_u.nms_param.score_threshold);
  IR_SET(c, ir_v1_nms_block, input_num, c.in.size());
  IR_SET(c, ir_v1_nms_block, work_addr, c.scratch1());
  return c.done();
}

// The words first..last of a layer record copied as they are into the
// block's fields first..last, which must span the same bytes.
#define IR_COPY_WORDS(c, block, first, last, q, q_first, q_last)                             \
  do {                                                                                       \
    static_assert(                                                                           \
        offsetof(std::remove_cv_t<std::remove_reference_t<decltype(q)>>, q_last) -           \
                offsetof(std::remove_cv_t<std::remove_reference_t<decltype(q)>>, q_first) == \
            offsetof(ir_v1::block, last) - offsetof(ir_v1::block, first),                    \
        #block "." #first ".." #last " are the record's words");                             \
    (c).bits(IR_V1_OFF(block, first), &(q).q_first,                                          \
             IR_V1_OFF(block, last) + sizeof(ir_v1::block::last) - IR_V1_OFF(block, first)); \
  } while (0)

int static_glb_priorbox_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_priorbox_block));
  const priorbox_layer_param& q = c.p.layer_param_u.priorbox_param;
  c.data_size_from(c.o(0));
  const tensor_param& out = g->get_tensor_param(c.o(0));
  const int nchw[4] = {out.N(), out.C(), out.H(), out.W()};
  IR_SET(c, ir_v1_priorbox_block, dims, out.dims);
  // Stops at the output's rank, so an output of three dimensions fills N, C and H and leaves the
  // fourth entry untouched. dims above keeps the real rank, even if it is larger than 4.
  for (int k = 0; k < out.dims && k < 4; ++k) IR_SET_AT(c, ir_v1_priorbox_block, shape, k, nchw[k]);
  // Copies everything from min_sizes up to and including var_num in one go. The macro's assertion
  // compares the distance between first and last field in both structs, so a field added to one of
  // them stops the build. It does not see two fields that have changed places, so the order must
  // be kept by hand.
  IR_COPY_WORDS(c, ir_v1_priorbox_block, min_sizes, var_num, q, min_sizes, var_num);
  // A second run of words, copied on its own. The flags after it are written singly, so they need
  // not sit in the same order in both structs.
  IR_COPY_WORDS(c, ir_v1_priorbox_block, num_priors, dim, q, num_priors, dim);
  IR_SET(c, ir_v1_priorbox_block, has_dim, q.has_dim);
  IR_SET(c, ir_v1_priorbox_block, flip, q.flip);
  IR_SET(c, ir_v1_priorbox_block, clip, q.clip);
  IR_SET(c, ir_v1_priorbox_block, one, 1);
  return c.done();
}

int static_glb_psroi_pooling_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_psroipooling_block));
  const psroipooling_layer_param& q = c.p.layer_param_u.psroipooling_param;
  IR_SET(c, ir_v1_psroipooling_block, output_dim, q.output_dim);
  IR_SET(c, ir_v1_psroipooling_block, group_size, q.group_size);
  IR_SET(c, ir_v1_psroipooling_block, spatial_scale, q.spatial_scale);
  IR_SET(c, ir_v1_psroipooling_block, roi_num, q.roi_num);
  IR_SET(c, ir_v1_psroipooling_block, input_sign, c.sign(c.i(0)));
  return c.done();
}

int static_glb_roi_pooling_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_roipooling_block));
  const roipooling_layer_param& q = c.p.layer_param_u.roipooling_param;
  IR_SET(c, ir_v1_roipooling_block, pooled_h, q.pooled_h);
  IR_SET(c, ir_v1_roipooling_block, pooled_w, q.pooled_w);
  IR_SET(c, ir_v1_roipooling_block, spatial_scale, q.spatial_scale);
  IR_SET(c, ir_v1_roipooling_block, roi_num, q.roi_num);
  IR_SET(c, ir_v1_roipooling_block, input_sign, c.sign(c.i(0)));
  return c.done();
}

int static_glb_rpn_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_rpn_block));
  const rpn_layer_param& q = c.p.layer_param_u.rpn_param;
  // Data size and store mode both follow input 1 rather than input 0, and the two lines must go on
  // naming the same tensor.
  c.data_size_from(c.i(1));
  info.input_store_mode = static_cast<uint8_t>(g->get_tensor_global_store_mode(c.i(1)));
  // Packed like the convolution's channel word, but from two inputs: input 0 in the upper 16 bits,
  // input 1 in the lower. 18 and 36 channels give 18 * 65536 + 36 = 1179684.
  IR_SET(c, ir_v1_rpn_block, ic_pair,
         static_cast<uint32_t>(c.channels(c.i(0))) << 16 |
             (static_cast<uint32_t>(c.channels(c.i(1))) & 0xFFFF));
  // The layer struct's names end in an underscore and the block's do not, which is why the macro
  // takes both pairs of names.
  IR_COPY_WORDS(c, ir_v1_rpn_block, feat_stride, scale_val, q, feat_stride_, scale_val_);
  IR_SET(c, ir_v1_rpn_block, work_addr, c.scratch1());
  IR_SET(c, ir_v1_rpn_block, arm_reserved_addr, c.p.arm_reserved_addr);
  return c.done();
}

// A block that is its layer record as it is.
#define IR_COPY_RECORD(c, block, q)                                            \
  do {                                                                         \
    static_assert(sizeof(q) == sizeof(ir_v1::block), #block " is its record"); \
    (c).bits(0, &(q), sizeof(q));                                              \
  } while (0)

int static_glb_ssd_detect_out_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_ssd_detect_out_block));
  // The parameter struct is copied whole, starting at offset 0. The assertion in the macro
  // compares sizes alone, so two fields of equal size that change places in one struct would still
  // build and be read wrongly. The two layouts must be changed together.
  IR_COPY_RECORD(c, ir_v1_ssd_detect_out_block, c.p.layer_param_u.ssd_detect_out_param);
  return c.done();
}

int static_glb_yolo_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_yolo_block));
  // The same whole-struct copy: a field added to yolo_param must be added to the block at the same
  // position, or the build stops.
  IR_COPY_RECORD(c, ir_v1_yolo_block, c.p.layer_param_u.yolo_param);
  return c.done();
}

int static_glb_yolov3_detect_out_irgen_ctrl(NetGraph* g, int id, ir_layer_info& info) {
  glb_ctx c(g, id, info, sizeof(ir_v1::ir_v1_yolov3_detect_out_block));
  IR_COPY_RECORD(c, ir_v1_yolov3_detect_out_block, c.p.layer_param_u.yolov3_detect_out_param);
  return c.done();
}

#undef IR_COPY_RECORD
#undef IR_COPY_WORDS

}  // namespace glb_irgen

}  // namespace qycompiler
