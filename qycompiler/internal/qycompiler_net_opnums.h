// Operation counts of a net: a fixed estimate per layer type, handed with the
// command-id node to the backend's operation-count dump, which relates it to
// the simulated cycles. Types without a formula count 0.
//
// The formulas are pure functions of shapes (eight int32 entries, missing
// dims 1) and the scalar parameters they use; the per-type table of the
// count reads those parameters from the layer records. Terms the estimate
// defines as 32-bit products keep their wrapped values, computed in unsigned
// 32-bit arithmetic.
#ifndef QYCOMPILER_NET_OPNUMS_H_
#define QYCOMPILER_NET_OPNUMS_H_

#include <cstdint>

namespace qycompiler {

class NetGraph;

// Sum of the per-layer counts over every layer of the graph.
uint64_t get_layer_ops_count(NetGraph* graph);

// shape[0] x ... x shape[k-1] in 64 bits; 1 for k <= 0, k above 8 read as 8.
uint64_t Cal_common_ops(const int* shape, int k);

// The shapes one layer output is counted from: I (first input), I2 (second
// input, all ones without one), O (this output), d (I's dim count).
struct ops_operands {
  const int* in;
  const int* in2;
  const int* out;
  int in_dims;
};

uint64_t Cal_CONV_ops(const ops_operands& s, int kh, int kw, int groups, bool scale, bool bn,
                      bool relu);
uint64_t Cal_Pool_ops(const ops_operands& s, int kh, int kw, bool relu);
uint64_t Cal_FC_ops(const ops_operands& s, bool have_bias);
uint64_t Cal_Lstm_ops(const ops_operands& s, int seq_len);
uint64_t Cal_Normalize_ops(const ops_operands& s, bool across_spatial, bool relu);
uint64_t Cal_SoftMax_ops(const ops_operands& s);
uint64_t Cal_Active_ops(const ops_operands& s, int active_type);
uint64_t Cal_Deconv_ops(const ops_operands& s, int kh, int kw, int groups, bool relu);
uint64_t Cal_Roipooling_ops(const ops_operands& s, int pooled_h, int pooled_w, int roi_num);
uint64_t Cal_Psroipooling_ops(const ops_operands& s, int pooled_h, int pooled_w, int roi_num);
uint64_t Cal_Adaptove_pooling_ops(const ops_operands& s, int pooled_h, int pooled_w);
uint64_t Cal_PoolTf_ops(const ops_operands& s, int kh, int kw);
uint64_t Cal_reverse_ops(const ops_operands& s, int axis);
uint64_t Cal_reduce_full_ops(const ops_operands& s, float bottom_scale, float top_scale);
uint64_t Cal_BATCH_MATMUL_ops(const ops_operands& s, bool L_trans, bool hdim_is_batch);
uint64_t Cal_conv3d_ops(const ops_operands& s, int kh, int kw, int kt, int groups, bool bias,
                        bool relu);
uint64_t Cal_Deconv3d_ops(const ops_operands& s, int kh, int kw, int kt, int groups, bool bias,
                          bool relu);
uint64_t Cal_Pool3d_ops(const ops_operands& s, int kh, int kw, int kt, bool relu);
uint64_t _count_gru_cell(const int* x_shape, const int* h_shape, bool bias);
uint64_t _count_lstm_cell(const int* x_shape, const int* h_shape, bool bias);
uint64_t Cal_gru_ops(const ops_operands& s, bool bias, bool bidirectional, int num_layers);
uint64_t Cal_pytorch_lstm_ops(const ops_operands& s, bool bias, bool bidirectional, int num_layers);
uint64_t Cal_deform_conv_ops(const ops_operands& s, int kh, int kw, int groups);
uint64_t Cal_group_norm_ops(const ops_operands& s, int affine);

}  // namespace qycompiler

#endif  // QYCOMPILER_NET_OPNUMS_H_
