/*
 * Estimates how many arithmetic operations a network needs. get_layer_ops_count walks the layer
 * ids, gathers the shapes of the first two inputs and of each output, and adds what the matching
 * kOpsTable row returns; a row either counts elements directly or unpacks the layer's parameters
 * and calls a Cal_ formula. The formulas keep no state and depend only on their arguments. Some
 * products are formed in 32 bits and others in 64, so changing a type changes the result once a
 * product passes 2^32.
 */
#include "qycompiler_net_opnums.h"

#include <cmath>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_utils.h"

namespace qycompiler {

namespace {

// Goes through int64_t so that a negative value is sign-extended; unsigned products then wrap
// modulo 2^64 instead of overflowing a signed type.
uint64_t u64(int v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }
uint32_t u32(int v) { return static_cast<uint32_t>(v); }

// A group count of 0 (or below) would divide by zero: count as one group.
uint64_t group_divisor(int groups) { return groups > 0 ? static_cast<uint64_t>(groups) : 1; }

// An index into the eight-entry shape view; dims outside it read as 1.
uint64_t dim_or_one(const int* shape, int index) {
  return index >= 0 && index < MAX_SHAPE_DIMS ? u64(shape[index]) : 1;
}

// P(I, ph, pw) of the pooling estimates, all in 32-bit arithmetic.
uint32_t pooled_area_ops(const int* in, int ph, int pw) {
  // The divisions truncate at each step, so their order is part of the result. With n = c = 1 and
  // a 7x7 output, inner is (3 * 7) / 2 = 10 and the total is 49 + 7 * ((7 * 35) / 2) = 49 + 7 *
  // 122 = 903.
  const uint32_t n = u32(in[0]), c = u32(in[1]), h = u32(ph), w = u32(pw);
  const uint32_t inner = ((h / 2u) * w) / 2u;
  return n * c * h * w + h * ((w * (inner * n * c * h / 2u)) / 2u);
}

// Shared by the GRU and LSTM cell counts. With x = 10 and h = 20 elements it gives 3 * 20 * 31 +
// 80 = 1940 without bias; bias adds 6 * h, here 120.
uint64_t cell_ops(const int* x_shape, const int* h_shape, bool bias) {
  const uint64_t x = Cal_common_ops(x_shape, 4), h = Cal_common_ops(h_shape, 4);
  return 3 * (h * (x + h + 1) + (bias ? 2 * h : 0)) + 4 * h;
}

// With one layer the loop does not run, and the result is a single cell count, or twice that when
// bidirectional. The second input supplies the hidden shape.
uint64_t recurrent_ops(const ops_operands& s, bool bias, bool bidirectional, int num_layers) {
  uint64_t total = cell_ops(s.in, s.in2, bias) * (bidirectional ? 2 : 1);
  int doubled[MAX_SHAPE_DIMS];
  for (int i = 0; i < MAX_SHAPE_DIMS; ++i)
    doubled[i] = bidirectional && i < 4 ? s.in2[i] * 2 : s.in2[i];
  for (int layer = 1; layer < num_layers; ++layer) total += 2 * cell_ops(doubled, s.in2, bias);
  return u64(num_layers) * total;
}

}  // namespace

// Product of the first k dims: {2, 3, 4, 5} with k = 4 gives 120. A k above MAX_SHAPE_DIMS is cut
// so the loop stays inside the array, a k of 0 or less gives the empty product 1, and a zero dim
// makes the result 0.
uint64_t Cal_common_ops(const int* shape, int k) {
  if (k > MAX_SHAPE_DIMS) k = MAX_SHAPE_DIMS;
  uint64_t p = 1;
  for (int i = 0; i < k; ++i) p *= u64(shape[i]);
  return p;
}

uint64_t Cal_CONV_ops(const ops_operands& s, int kh, int kw, int groups, bool scale, bool bn,
                      bool relu) {
  const uint64_t o = Cal_common_ops(s.out, 4);
  // Multiplies first and divides last, so the group division truncates only once. Output 1x8x4x4
  // (128 elements), 4 input channels and a 3x3 kernel give 128 * 4 * 9 * 2 = 9216, or 4608 with
  // two groups. Scale and batch norm then add 256 each, ReLU 128.
  uint64_t ops = o * u64(s.in[1]) * u64(kh) * u64(kw) * 2 / group_divisor(groups);
  if (scale) ops += 2 * o;
  if (bn) ops += 2 * o;
  if (relu) ops += o;
  return ops;
}

// One operation per kernel position and output element, without the factor 2 that convolution has
// for its multiply and add.
uint64_t Cal_Pool_ops(const ops_operands& s, int kh, int kw, bool relu) {
  const uint64_t o = Cal_common_ops(s.out, 4);
  return o * u64(kh) * u64(kw) + (relu ? o : 0);
}

uint64_t Cal_FC_ops(const ops_operands& s, bool have_bias) {
  // Both element counts leave out the batch dim and are formed in 32 bits; the uint64_t{a} below
  // widens their product. Input 2x16x1x1 and output 2x10x1x1 with bias give 2 * (2 * 10 * 16 + 10)
  // = 660.
  const uint32_t a = u32(s.out[1]) * u32(s.out[2]) * u32(s.out[3]);
  const uint32_t b = u32(s.in[1]) * u32(s.in[2]) * u32(s.in[3]);
  return u64(s.in[0]) * (2 * uint64_t{a} * b + (have_bias ? a : 0));
}

uint64_t Cal_Lstm_ops(const ops_operands& s, int seq_len) {
  const uint32_t n = u32(s.in[0]);
  const uint32_t x = u32(s.in[1]) * u32(s.in[2]) * u32(s.in[3]);
  const uint32_t h = u32(s.out[1]) * u32(s.out[2]) * u32(s.out[3]);
  // Each term is computed in 32 bits and widened only for the sum. The fourth one is 3 * n * h
  // rounded down to a multiple of 4, because the division by 16 comes first. With n = 1, x = 2, h
  // = 4 the terms are 32 + 64 + 40 + 12 + 12 = 160 per sequence step.
  const uint64_t sum = uint64_t{4u * n * x * h} + uint64_t{4u * n * h * h} + uint64_t{10u * n * h} +
                       uint64_t{((12u * n * h) / 16u) * 4u} + uint64_t{3u * n * h};
  return u64(seq_len) * sum;
}

uint64_t Cal_Normalize_ops(const ops_operands& s, bool across_spatial, bool relu) {
  const uint64_t p = Cal_common_ops(s.in, 4);
  const uint64_t e = p + uint64_t{2u * u32(s.in[1]) * u32(s.in[1]) * u32(s.in[2]) * u32(s.in[3])};
  // For a 1x4x2x2 input p is 16, so this term is 2 * (16 + 4) = 40 across the spatial dims and 48
  // otherwise.
  const uint64_t f = across_spatial ? 2 * (p + uint64_t{u32(s.in[0]) * u32(s.in[1])}) : 3 * p;
  return e + f + p + (relu ? p : 0);
}

// Dim 1 is the one missing from the second term, so it is taken as the softmax axis. Input
// 1x10x1x1 gives 2 * (20 + 1) = 42.
uint64_t Cal_SoftMax_ops(const ops_operands& s) {
  return 2 * (2 * Cal_common_ops(s.in, 4) + u64(s.in[0]) * u64(s.in[2]) * u64(s.in[3]));
}

uint64_t Cal_Active_ops(const ops_operands& s, int active_type) {
  // Activation codes not listed below count as one operation per element.
  uint64_t factor = 1;
  if (active_type == ACTIVE_TANH) factor = 5;
  if (active_type == ACTIVE_SIGMOID) factor = 4;
  if (active_type == ACTIVE_ELU || active_type == ACTIVE_SQRT) factor = 2;
  return Cal_common_ops(s.in, s.in_dims) * factor;
}

uint64_t Cal_Deconv_ops(const ops_operands& s, int kh, int kw, int groups, bool relu) {
  const uint64_t o = Cal_common_ops(s.out, 4);
  return o * u64(s.in[1]) * u64(kh) * u64(kw) * 2 / group_divisor(groups) +
         (relu ? Cal_common_ops(s.in, 4) : 0);
}

uint64_t Cal_Roipooling_ops(const ops_operands& s, int pooled_h, int pooled_w, int roi_num) {
  // The estimate for one region is formed in 32 bits and widened before it is multiplied by the
  // region count; a roi_num of 0 gives 0.
  return uint64_t{pooled_area_ops(s.in, pooled_h, pooled_w)} * u64(roi_num);
}

uint64_t Cal_Psroipooling_ops(const ops_operands& s, int pooled_h, int pooled_w, int roi_num) {
  // Delegates, so a change to the formula above changes both region pooling types.
  return Cal_Roipooling_ops(s, pooled_h, pooled_w, roi_num);
}

uint64_t Cal_Adaptove_pooling_ops(const ops_operands& s, int pooled_h, int pooled_w) {
  return pooled_area_ops(s.in, pooled_h, pooled_w);
}

uint64_t Cal_PoolTf_ops(const ops_operands& s, int kh, int kw) {
  const uint64_t o = Cal_common_ops(s.out, 4);
  // Four output elements and a 2x2 kernel give 2 * 4 * 4 + 5 * 4 = 52.
  return 2 * o * u64(kh) * u64(kw) + 5 * o;
}

// An axis outside the shape has no extent to count.
uint64_t Cal_reverse_ops(const ops_operands& s, int axis) {
  return axis >= 0 && axis < MAX_SHAPE_DIMS ? u64(s.out[axis]) : 0;
}

// A scale whose integer part is 1 adds nothing, so 1.5 counts like 1.0, while 0.5 truncates to 0
// and adds a pass over the elements. NaN compares unequal to 1 and therefore adds one too.
uint64_t Cal_reduce_full_ops(const ops_operands& s, float bottom_scale, float top_scale) {
  const uint64_t in = Cal_common_ops(s.in, s.in_dims);
  // std::trunc keeps NaN and huge scales away from an undefined int cast.
  return in + (std::trunc(bottom_scale) != 1.0f ? in : 0) +
         (std::trunc(top_scale) != 1.0f ? Cal_common_ops(s.out, s.in_dims) : 0);
}

uint64_t Cal_BATCH_MATMUL_ops(const ops_operands& s, bool L_trans, bool hdim_is_batch) {
  const int d = s.in_dims > MAX_SHAPE_DIMS ? MAX_SHAPE_DIMS : s.in_dims;
  uint32_t rows = 1;
  for (int i = 0; i < d - 1; ++i) rows *= u32(s.out[i]);
  // Finds the summed dimension in the left operand: its last dim, or when transposed the one
  // before it, or one further left if hdim_is_batch. Left 2x3x4 and output 2x3x5 give rows = 6 and
  // 2 * 6 * 4 * 5 = 240. For a small rank the index can be negative, which dim_or_one turns into a
  // factor of 1.
  const int k_index = !L_trans ? d - 1 : (hdim_is_batch ? d - 3 : d - 2);
  return 2 * uint64_t{rows} * dim_or_one(s.in, k_index) * dim_or_one(s.out, d - 1);
}

uint64_t Cal_conv3d_ops(const ops_operands& s, int kh, int kw, int kt, int groups, bool bias,
                        bool relu) {
  // Takes five dims, since the 3D shapes carry one more spatial dim than the four the 2D formulas
  // read.
  const uint64_t o = Cal_common_ops(s.out, 5);
  return o * u64(s.in[1]) * u64(kh) * u64(kw) * u64(kt) * 2 / group_divisor(groups) +
         (bias ? o : 0) + (relu ? o : 0);
}

uint64_t Cal_Deconv3d_ops(const ops_operands& s, int kh, int kw, int kt, int groups, bool bias,
                          bool relu) {
  // The output shape drives the count here as well, so both 3D types share one formula.
  return Cal_conv3d_ops(s, kh, kw, kt, groups, bias, relu);
}

uint64_t Cal_Pool3d_ops(const ops_operands& s, int kh, int kw, int kt, bool relu) {
  const uint64_t o = Cal_common_ops(s.out, 5);
  return o * u64(kh) * u64(kw) * u64(kt) + (relu ? o : 0);
}

uint64_t _count_gru_cell(const int* x_shape, const int* h_shape, bool bias) {
  return cell_ops(x_shape, h_shape, bias);
}

uint64_t _count_lstm_cell(const int* x_shape, const int* h_shape, bool bias) {
  return cell_ops(x_shape, h_shape, bias);
}

uint64_t Cal_gru_ops(const ops_operands& s, bool bias, bool bidirectional, int num_layers) {
  return recurrent_ops(s, bias, bidirectional, num_layers);
}

uint64_t Cal_pytorch_lstm_ops(const ops_operands& s, bool bias, bool bidirectional,
                              int num_layers) {
  return recurrent_ops(s, bias, bidirectional, num_layers);
}

uint64_t Cal_deform_conv_ops(const ops_operands& s, int kh, int kw, int groups) {
  const uint64_t o0 = u64(s.out[0]), o1 = u64(s.out[1]), o2 = u64(s.out[2]), o3 = u64(s.out[3]);
  // The convolution count plus one operation per output element, which is added unconditionally:
  // output 1x8x4x4, 4 input channels, a 3x3 kernel and one group give 9216 + 128 = 9344.
  return o0 * u64(s.in[1]) * u64(kh) * u64(kw) * o1 * o2 * o3 * 2 / group_divisor(groups) +
         o0 * o1 * o2 * o3;
}

uint64_t Cal_group_norm_ops(const ops_operands& s, int affine) {
  // The factor per element is 6 for affine 0, 7 for 1 or 2, and 8 for any other value.
  const uint64_t b = affine == 0 ? 2 : (affine == 1 || affine == 2 ? 3 : 4);
  return Cal_common_ops(s.in, s.in_dims) * (4 + b);
}

namespace {

using ops_fn = uint64_t (*)(const ops_operands&, const layer_param&);

// Pairs a layer type with a plain function pointer; the lambdas in the table convert to it only as
// long as they capture nothing.
struct ops_row {
  int type;
  ops_fn count;
};

uint64_t in_elems(const ops_operands& s, const layer_param&) {
  return Cal_common_ops(s.in, s.in_dims);
}
// The rank is that of the first input, the only one get_layer_ops_count passes along, and it is
// applied to the output shape too.
uint64_t out_elems(const ops_operands& s, const layer_param&) {
  return Cal_common_ops(s.out, s.in_dims);
}

// GRU and PYTORCH_LSTM share one record.
uint64_t recurrent_row(const ops_operands& s, const layer_param& p, bool gru) {
  const pytorch_lstm_layer_param& r = p.layer_param_u.pytorch_lstm_param;
  return gru ? Cal_gru_ops(s, r.bias != 0, r.bidirection != 0, r.num_layers)
             : Cal_pytorch_lstm_ops(s, r.bias != 0, r.bidirection != 0, r.num_layers);
}

// One row per counted layer type.
const ops_row kOpsTable[] = {
    {QYNET_CONV,
     [](const ops_operands& s, const layer_param& p) {
       // The parameters share a union, so each row must read the member belonging to its own layer
       // type. The if_ flags lie outside the union and can be read for any type.
       const conv_layer_param& c = p.layer_param_u.conv_param;
       return Cal_CONV_ops(s, c.kh, c.kw, c.groups, p.if_scale != 0, p.if_batchnorm != 0,
                           p.if_relu != 0);
     }},
    {QYNET_LRN,
     [](const ops_operands& s, const layer_param&) { return 7 * Cal_common_ops(s.in, 4); }},
    {QYNET_FC,
     [](const ops_operands& s, const layer_param& p) {
       return Cal_FC_ops(s, p.layer_param_u.fc_param.have_bias != 0);
     }},
    {QYNET_RELU, in_elems},
    {QYNET_PRELU, in_elems},
    {QYNET_BATCHNORM,
     [](const ops_operands& s, const layer_param& p) { return 2 * out_elems(s, p); }},
    {QYNET_SCALE, [](const ops_operands& s, const layer_param& p) { return 2 * out_elems(s, p); }},
    {QYNET_ELTWISE, out_elems},
    {QYNET_REDUCTION,
     [](const ops_operands& s, const layer_param&) { return 2 * Cal_common_ops(s.in, 4); }},
    {QYNET_SOFTMAX, [](const ops_operands& s, const layer_param&) { return Cal_SoftMax_ops(s); }},
    {QYNET_ACTIVE,
     [](const ops_operands& s, const layer_param& p) {
       return Cal_Active_ops(s, p.layer_param_u.active_param.active_type);
     }},
    {QYNET_DECONV,
     [](const ops_operands& s, const layer_param& p) {
       const deconv_layer_param& d = p.layer_param_u.deconv_param;
       return Cal_Deconv_ops(s, d.kh, d.kw, d.groups, p.if_relu != 0);
     }},
    {QYNET_MULSHIFT,
     [](const ops_operands& s, const layer_param&) { return 2 * Cal_common_ops(s.out, 4); }},
    {QYNET_ARG, in_elems},
    {QYNET_BIASADD, in_elems},
    {QYNET_ROUND, in_elems},
    {QYNET_SHIFT, in_elems},
    {QYNET_INTERP,
     [](const ops_operands& s, const layer_param&) { return 4 * Cal_common_ops(s.out, 4); }},
    {QYNET_ELTWISE_BINARY, out_elems},
    {QYNET_CONST_BINARY, out_elems},
    {QYNET_BROADCAST_BINARY, out_elems},
    {QYNET_ELTWISE_BINARY_EX, out_elems},
    {QYNET_BINARY_SHIFT, out_elems},
    {QYNET_REDUCE_FULL,
     [](const ops_operands& s, const layer_param& p) {
       const reduce_full_layer_param& r = p.layer_param_u.reduce_full_param;
       return Cal_reduce_full_ops(s, r.bottom_scale, r.top_scale);
     }},
    {QYNET_CUMSUM, in_elems},
    {QYNET_BITWISE, in_elems},
    {QYNET_SIMPLE_CROP,
     [](const ops_operands& s, const layer_param&) { return Cal_common_ops(s.out, 4); }},
    {QYNET_BATCH_MATMUL,
     [](const ops_operands& s, const layer_param& p) {
       const batch_matmul_layer_param& b = p.layer_param_u.batch_matmul_param;
       return Cal_BATCH_MATMUL_ops(s, b.L_trans != 0, b.hdim_is_batch != 0);
     }},
    {QYNET_ARITH_SHIFT,
     [](const ops_operands& s, const layer_param& p) { return 2 * in_elems(s, p); }},
    {QYNET_CONV3D,
     [](const ops_operands& s, const layer_param& p) {
       const conv3d_layer_param& c = p.layer_param_u.conv3d_param;
       return Cal_conv3d_ops(s, c.kh, c.kw, c.kt, c.groups, c.have_bias != 0, p.if_relu != 0);
     }},
    {QYNET_DECONV3D,
     [](const ops_operands& s, const layer_param& p) {
       const deconv3d_layer_param& c = p.layer_param_u.deconv3d_param;
       return Cal_Deconv3d_ops(s, c.kh, c.kw, c.kt, c.groups, c.have_bias != 0, p.if_relu != 0);
     }},
    {QYNET_DEFORM_CONV,
     [](const ops_operands& s, const layer_param& p) {
       const deform_conv_layer_param& c = p.layer_param_u.deform_conv_param;
       return Cal_deform_conv_ops(s, c.kh, c.kw, c.groups);
     }},
    {QYNET_POOL,
     [](const ops_operands& s, const layer_param& p) {
       const pool_layer_param& c = p.layer_param_u.pool_param;
       return Cal_Pool_ops(s, c.kh, c.kw, p.if_relu != 0);
     }},
    {QYNET_POOLTF,
     [](const ops_operands& s, const layer_param& p) {
       const pooltf_layer_param& c = p.layer_param_u.pooltf_param;
       return Cal_PoolTf_ops(s, c.kh, c.kw);
     }},
    {QYNET_POOL3D,
     [](const ops_operands& s, const layer_param& p) {
       const pool3d_layer_param& c = p.layer_param_u.pool3d_param;
       return Cal_Pool3d_ops(s, c.kh, c.kw, c.kt, p.if_relu != 0);
     }},
    {QYNET_ADAPTIVEPOOLING,
     [](const ops_operands& s, const layer_param& p) {
       const adaptivepooling_layer_param& c = p.layer_param_u.adaptivepooling_param;
       return Cal_Adaptove_pooling_ops(s, c.pooled_h, c.pooled_w);
     }},
    {QYNET_LSTM,
     [](const ops_operands& s, const layer_param& p) {
       return Cal_Lstm_ops(s, p.layer_param_u.lstm_param.seq_len);
     }},
    {QYNET_GRU,
     [](const ops_operands& s, const layer_param& p) { return recurrent_row(s, p, true); }},
    {QYNET_PYTORCH_LSTM,
     [](const ops_operands& s, const layer_param& p) { return recurrent_row(s, p, false); }},
    {QYNET_NORMALIZE,
     [](const ops_operands& s, const layer_param& p) {
       return Cal_Normalize_ops(s, p.layer_param_u.normalize_param.across_spatial != 0,
                                p.if_relu != 0);
     }},
    {QYNET_ROIPOOLING,
     [](const ops_operands& s, const layer_param& p) {
       const roipooling_layer_param& c = p.layer_param_u.roipooling_param;
       return Cal_Roipooling_ops(s, c.pooled_h, c.pooled_w, c.roi_num);
     }},
    {QYNET_PSROIPOOLING,
     [](const ops_operands& s, const layer_param& p) {
       const psroipooling_layer_param& c = p.layer_param_u.psroipooling_param;
       return Cal_Psroipooling_ops(s, c.pooled_h, c.pooled_w, c.roi_num);
     }},
    {QYNET_REVERSE,
     [](const ops_operands& s, const layer_param& p) {
       return Cal_reverse_ops(s, p.layer_param_u.reverse_param.axis);
     }},
    {QYNET_GROUP_NORM,
     [](const ops_operands& s, const layer_param& p) {
       return Cal_group_norm_ops(s, p.layer_param_u.group_norm_param.affine);
     }},
};

// Linear search where the first match wins, so a second row for the same type would never be
// reached. Returns null for types that are not counted.
const ops_row* find_row(int type) {
  for (const ops_row& row : kOpsTable)
    if (row.type == type) return &row;
  return nullptr;
}

}  // namespace

uint64_t get_layer_ops_count(NetGraph* graph) {
  uint64_t total = 0;
  const int max_id = graph->get_layer_max_id();
  for (int id = 0; id < max_id; ++id) {
    const layer_type type = graph->get_layer_type(id);
    // Ids can have gaps; an unused one reports LAYER_UNKNOWN and is passed over.
    if (type == LAYER_UNKNOWN) continue;
    const std::vector<int> ins = graph->get_layer_input_tensors(id);
    // Needed before ins[0] is read below; layers without inputs add nothing.
    if (ins.empty()) continue;
    const ops_row* row = find_row(type);
    // A layer type without a row contributes 0 and does not stop the count.
    if (row == nullptr) continue;
    int in[MAX_SHAPE_DIMS], in2[MAX_SHAPE_DIMS], out[MAX_SHAPE_DIMS];
    // Ones keep in2 neutral in products when the layer has a single input; otherwise the recurrent
    // formulas would read uninitialized values.
    for (int i = 0; i < MAX_SHAPE_DIMS; ++i) in2[i] = 1;
    graph->get_tensor_dim(ins[0], in, MAX_SHAPE_DIMS, false);
    if (ins.size() > 1) graph->get_tensor_dim(ins[1], in2, MAX_SHAPE_DIMS, false);
    const int dims = graph->get_tensor_shape_size(ins[0]);
    const layer_param& param = graph->get_layer_param(id);
    for (int out_id : graph->get_layer_output_tensors(id)) {
      graph->get_tensor_dim(out_id, out, MAX_SHAPE_DIMS, false);
      // The operands only point at the local arrays, so a count function must not keep them. A
      // layer with several outputs adds one count per output, and one without outputs adds none.
      total += row->count(ops_operands{in, in2, out, dims}, param);
    }
  }
  return total;
}

}  // namespace qycompiler
