/*
 * Turns a layer of the net graph into a call of the QY7102 backend kernel that works on global
 * memory. A generator first obtains the backend binding, normally through a shared check of tensor
 * counts and data types, then reads its own member of the layer parameter union, looks up
 * addresses and dims in the graph, and hands them to the kernel with the context's command id
 * node. Inputs are found by position, so the order of the tensor lists is part of the contract,
 * and optional inputs shift or drop out according to flags. Nothing is kept here between calls.
 * Input that a kernel cannot take ends the compile before the kernel is called.
 */
#include "chips/qy7102/qy7102_global_layer_ctrl.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "chips/qy7102/qyfunc_7102.h"
#include "cmd_gen/global_concat_arrays.h"
#include "conv_predicates.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// Four dims by value, so that a generator can look a shape up once and pass its parts on.
struct nchw {
  int n, c, h, w;
};

// Height and width are asked for with GROUP_NORMAL, so the generators that use this describe their
// tensors in the same way.
nchw shape_of(const NetGraph* g, int id) {
  return {g->get_tensor_nums(id), g->get_tensor_channels(id),
          g->get_tensor_height(id, GROUP_NORMAL), g->get_tensor_width(id, GROUP_NORMAL)};
}

// Dereferences the tensor's global memory record at once, so the record has to exist before a
// generator runs. Optional inputs are therefore tested first and replaced by address 0 when
// absent.
uint64_t gaddr(const NetGraph* g, int id) { return g->get_tensor_global_mem(id)->address; }

// The product is formed in int, so the element count has to fit one.
int count_of(const nchw& s) { return s.n * s.c * s.h * s.w; }

cmd_id_node* node_of(Context* ctx) { return ctx->get_cmd_id_node(); }

// The QY7102 kernels compute in 32-bit float; a kind that only moves data
// also carries 32-bit integers. Anything else would be read with the wrong
// element size, so the compile stops naming the layer by its output.
QYFunc7102* qy7102_func(const NetGraph* g, const std::vector<int>& ins,
                        const std::vector<int>& outs, const char* generator, bool moves_data) {
  // The cast yields null when the current backend instance belongs to another chip, which is
  // caught before the pointer can be used.
  auto* f = dynamic_cast<QYFunc7102*>(QYFunc::instance());
  if (f == nullptr) {
    QY_FATAL_NO_TRACE("%s: the backend binding is not the QY7102's", generator);
  }
  // Has to come before the at(0) calls below and in the callers, so that an empty list is reported
  // with the generator's name and not as an out-of-range exception.
  if (ins.empty() || outs.empty()) {
    QY_FATAL_NO_TRACE("%s: a layer with %d inputs and %d outputs", generator,
                      static_cast<int>(ins.size()), static_cast<int>(outs.size()));
  }
  // Looks at the first input and the first output alone. Further tensors, such as weights, indices
  // or a second result, pass without a type check here.
  for (int id : {ins.at(0), outs.at(0)}) {
    const DATA_TYPE_T t = g->get_tensor_data_type(id);
    // A 32-bit integer tensor is accepted when moves_data is true and refused when it is false;
    // any type other than these two is refused in both cases.
    if (t != DTYPE_FP32 && !(moves_data && t == DTYPE_INT32)) {
      QY_FATAL_NO_TRACE(
          "%s: layer of output \"%s\": tensor \"%s\" has data type %d; the QY7102 "
          "computes in 32-bit float only",
          generator, g->get_tensor_name(outs.at(0)).c_str(), g->get_tensor_name(id).c_str(),
          static_cast<int>(t));
    }
  }
  return f;
}

// The input's dims right-aligned into four values (arg and YOLO).
void right_aligned4(const NetGraph* g, int in, int out_dims_s[4]) {
  const tensor_param* param = &g->get_tensor_param(in);
  // The condition is logged as written.
  // clang-format off
  QY_ASSERT(param->dims<=4, "layer_in_tensors[0] param->dims: %d shouldn't larger than 4",
            param->dims);
  // clang-format on
  for (int j = 0; j < 4; ++j) out_dims_s[j] = 1;
  // Missing leading dims stay 1: a shape of {5, 6, 7} becomes {1, 5, 6, 7}. The limit of four dims
  // asserted above keeps the target index from going negative.
  for (int j = 0; j < param->dims; ++j) out_dims_s[4 - param->dims + j] = param->shape[j];
}

// Multiplies the half-open range from "from" up to but not including "to". An empty range gives 1,
// which softmax, scale and slice rely on when no dims fall on one side. The running product is 64
// bits wide; callers that pass it on as an int need a result that fits.
int64_t product(const int* dims, int from, int to) {
  int64_t p = 1;
  for (int i = from; i < to; ++i) p *= dims[i];
  return p;
}

}  // namespace

// Inputs arrive as data, weight, optional bias, two batch-norm tensors if merged, then scale and
// its bias if merged. The tensor count and the merge flags together tell which are there, so a
// pass that merges a layer has to update both.
void qy7102_global_conv_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                             const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const conv_layer_param& c = param->layer_param_u.conv_param;
  // The merged scale and batch-norm inputs follow the bias; what is left
  // after them tells whether there is a bias.
  int k = static_cast<int>(ins.size());
  // Removes the merged inputs from the count so that data, weight and perhaps bias remain. Seven
  // inputs with batch norm, scale and scale bias leave 7 - 2 - 2 = 3, so there is a bias; six
  // leave 2 and there is none.
  if (param->if_batchnorm) k -= 2;
  if (param->if_scale && param->if_scale_bias) {
    k -= 2;
  } else if (param->if_scale) {
    k -= 1;
  }
  const int has_bias = k == 3 ? 1 : 0;
  // From here i walks over the merged inputs, starting just after the bias or, without one, just
  // after the weight. It must advance in the order batch norm, scale, scale bias.
  size_t i = has_bias ? 3 : 2;
  const uint64_t bias = has_bias ? gaddr(graph, ins.at(2)) : 0;
  uint64_t bn0 = 0, bn1 = 0, scale = 0, scale_bias = 0;
  // Stays all zero when no scale is merged; the kernels receive the array either way, next to the
  // if_scale flag.
  int scale_shape[4] = {0, 0, 0, 0};
  if (param->if_batchnorm) {
    bn0 = gaddr(graph, ins.at(i));
    bn1 = gaddr(graph, ins.at(i + 1));
    i += 2;
  }
  if (param->if_scale) {
    scale = gaddr(graph, ins.at(i));
    graph->get_tensor_dim(ins.at(i), scale_shape, 4, false);
    i += 1;
    // A scale bias is looked up solely inside the scale branch, as the count above also subtracts
    // it only together with a scale.
    if (param->if_scale_bias) {
      scale_bias = gaddr(graph, ins.at(i));
      i += 1;
    }
  }
  const nchw s = shape_of(graph, ins.at(0));
  const int oc = graph->get_tensor_channels(outs.at(0));
  const uint64_t in = gaddr(graph, ins.at(0)), out = gaddr(graph, outs.at(0)),
                 weight = gaddr(graph, ins.at(1));
  // Decided from the group count and the input and output channels. The depthwise kernel takes
  // neither a group count nor an output channel count, so a layer must not reach it unless this
  // test holds.
  if (is_depthwise(c.groups, s.c, oc)) {
    QYLOG(4) << "Use depthwise convolution layer";
    f->dl_nodechip_depthwise_forward_parallel(
        in, out, weight, bias, bn0, bn1, scale, scale_bias, scale_shape, s.n, s.c, s.h, s.w, c.kh,
        c.kw, c.dh, c.dw, c.pad_h, c.pad_h_after, c.pad_w, c.pad_w_after, c.stride_h, c.stride_w,
        has_bias, param->if_scale_bias, param->if_relu ? 1 : 0, param->if_batchnorm,
        param->if_scale, node_of(ctx));
    return;
  }
  QYLOG(4) << "Use normal qyfunc::qy7102()->_nodechip conv";
  // The argument order differs from the depthwise call: groups and output channels come before the
  // scale shape, and the relu limit and the result_add flag are passed as well. The two lists
  // cannot be swapped or merged by copying.
  f->dl_nodechip_conv_forward_par_with_splitting(
      in, out, weight, bias, bn0, bn1, scale, scale_bias, s.n, s.c, s.h, s.w, c.groups, oc,
      scale_shape, c.kh, c.kw, c.dh, c.dw, c.pad_h, c.pad_h_after, c.pad_w, c.pad_w_after,
      c.stride_h, c.stride_w, has_bias, param->if_scale_bias, param->if_relu ? 1 : 0,
      param->relu_upper_limit, param->if_batchnorm ? 1 : 0, param->if_scale,
      param->result_add ? 1 : 0, node_of(ctx));
}

// No merged inputs are expected here, so a third input is by itself the sign of a bias. The output
// channel count is read from the output tensor, while the output paddings come from the
// parameters.
void qy7102_global_deconv_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                               const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const deconv_layer_param& d = param->layer_param_u.deconv_param;
  const nchw s = shape_of(graph, ins.at(0));
  const int has_bias = ins.size() > 2 ? 1 : 0;
  f->dl_nodechip_deconv_forward_qyc(
      gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)), gaddr(graph, ins.at(1)),
      has_bias ? gaddr(graph, ins.at(2)) : 0, s.n, s.c, s.h, s.w, d.groups,
      graph->get_tensor_channels(outs.at(0)), d.kh, d.kw, d.dh, d.dw, d.pad_h, d.pad_h_after,
      d.pad_w, d.pad_w_after, d.stride_h, d.stride_w, has_bias, param->result_add ? 1 : 0,
      param->if_relu ? 1 : 0, 0, d.output_padding_h, d.output_padding_w, node_of(ctx));
}

// Treats the input as an M by K matrix and the weight's two dims as K by N, whatever rank the
// input had. Bias sits at input 2 and per-channel slopes at input 3.
void qy7102_global_fc_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                           const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const fc_layer_param& p = param->layer_param_u.fc_param;
  // Asks for the input's dims as a single value, which then serves as its element count.
  int total = 1;
  graph->get_tensor_dim(ins.at(0), &total, 1, false);
  int kn[2] = {1, 1};
  graph->get_tensor_dim(ins.at(1), kn, 2, false);
  const int K = kn[0], N = kn[1];
  // K is a divisor on the next step, so zero has to be stopped here; a negative dim is refused
  // with it.
  if (K <= 0) {
    QY_FATAL_NO_TRACE("%s: layer of output \"%s\": the weight's first dim is %d", __func__,
                      graph->get_tensor_name(outs.at(0)).c_str(), K);
  }
  // The number of rows follows from the sizes: 2048 input elements against a 512 by 1000 weight
  // give M = 4, K = 512 and N = 1000.
  const int M = total / K;
  const bool activated = p.if_activated || param->if_relu;
  // A merged relu wins over the layer's own activation. If if_relu is set on a layer whose
  // active_layer_type is 11, type becomes 6 and the slope is not read.
  const int type = param->if_relu ? 6 : p.if_activated ? p.active_layer_type : 158;
  // The kernel has its own small codes: type 6 becomes 1, type 11 becomes 2, and the rest,
  // including the 158 used when there is no activation, become 0.
  const int code = type == 6 ? 1 : type == 11 ? 2 : 0;
  float slope = 0.0f;
  int shared = 0;
  uint64_t slope_addr = 0;
  // Slopes matter to type 11 alone. With channel_shared at 0 they are taken from input 3, a fixed
  // position that does not move up when the layer has no bias; otherwise the address stays 0 and
  // shared_slope is used.
  if (type == 11) {
    slope = p.shared_slope;
    shared = p.channel_shared;
    slope_addr = p.channel_shared == 0 ? gaddr(graph, ins.at(3)) : 0;
  }
  f->dl_nodechip_fc_forward_parallel(
      gaddr(graph, ins.at(0)), gaddr(graph, ins.at(1)), p.have_bias ? gaddr(graph, ins.at(2)) : 0,
      gaddr(graph, outs.at(0)), slope_addr, M, K, N, p.transpose, p.have_bias, param->if_relu,
      activated ? 1 : 0, code, shared, slope, graph->chip().get_eu_num(DTYPE_FP32), node_of(ctx));
}

// The number of outputs selects the form. With two outputs, input 1 and output 1 are passed too
// and input 1 must exist; otherwise both addresses are 0. The count itself goes to the kernel as
// well.
void qy7102_global_pooling_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                                const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const pool_layer_param& p = param->layer_param_u.pool_param;
  const nchw s = shape_of(graph, ins.at(0));
  const int m = static_cast<int>(outs.size());
  // Output height and width are taken from the output tensor and not worked out again from kernel,
  // stride and padding, so shape inference has to have run with the same parameters.
  f->dl_nodechip_pooling_forward_parallel_inference(
      gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)), m == 2 ? gaddr(graph, ins.at(1)) : 0,
      m == 2 ? gaddr(graph, outs.at(1)) : 0, s.n, s.c, s.h, s.w,
      graph->get_tensor_height(outs.at(0), GROUP_NORMAL),
      graph->get_tensor_width(outs.at(0), GROUP_NORMAL), p.kh, p.kw, p.stride_h, p.stride_w,
      p.is_avg_pool ? 1 : 0, p.avg_pooling_mode ? 1 : 0, param->if_relu, param->relu_upper_limit,
      p.pad_h, p.pad_h_after, p.pad_w, p.pad_w_after, m, node_of(ctx));
}

// Padding is given separately for the four sides, in the order up, down, left, right. Unlike the
// plain pooling call, this one passes no output size, no relu setting and no second tensor.
void qy7102_global_pooling_tf_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                                   const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const pooltf_layer_param& p = param->layer_param_u.pooltf_param;
  const nchw s = shape_of(graph, ins.at(0));
  f->dl_nodechip_pooling_tf_forward_parallel_with_datasplit(
      0, gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)), s.n, s.c, s.h, s.w, p.kh, p.kw,
      p.up_pad_h, p.down_pad_h, p.left_pad_w, p.right_pad_w, p.stride_h, p.stride_w,
      p.is_avg_pool ? 1 : 0, node_of(ctx));
}

// There is no kernel size or stride to pass: the wanted output size, pooled_h by pooled_w, goes
// along with the input shape.
void qy7102_global_adaptivepooling_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                                        const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const adaptivepooling_layer_param& p = param->layer_param_u.adaptivepooling_param;
  const nchw s = shape_of(graph, ins.at(0));
  f->dl_nodechip_adaptive_pooling_forward(0, gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)), s.n,
                                          s.c, s.h, s.w, p.pooled_h, p.pooled_w, node_of(ctx));
}

void qy7102_global_eltwise_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                                const std::vector<int>& outs, const layer_param* param) {
  QYLOG(4) << "call_gdma_include_layer_compiler: QYNET_ELTWISE";
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const eltwise_layer_param& p = param->layer_param_u.eltwise_param;
  const int k = static_cast<int>(ins.size());
  // Must stay ahead of the coefficient copy below, which reads k values from bottom_coeff and
  // would run past its eight entries for a ninth input.
  if (k > 8) {
    QY_FATAL_NO_TRACE("%s: layer of output \"%s\" has %d inputs, at most 8 have coefficients",
                      __func__, graph->get_tensor_name(outs.at(0)).c_str(), k);
  }
  // Addresses, batch counts and coefficients are parallel arrays indexed by input; entry i of each
  // one describes the same tensor.
  std::vector<uint64_t> addrs(k);
  std::vector<int> batches(k);
  std::vector<float> coeffs(p.bottom_coeff, p.bottom_coeff + k);
  for (int i = 0; i < k; ++i) {
    addrs[i] = gaddr(graph, ins[i]);
    // Batch counts are collected per input, whereas channels, height and width are taken from the
    // first input for all of them. Inputs may therefore differ in the batch dim but have to agree
    // in the other three.
    batches[i] = graph->get_tensor_nums(ins[i]);
  }
  const nchw s = shape_of(graph, ins.at(0));
  f->dl_nodechip_eltwise_inference_qyc(
      addrs.data(), gaddr(graph, outs.at(0)), graph->get_tensor_nums(outs.at(0)), batches.data(),
      s.c, s.h, s.w, k, coeffs.data(), p.op_code, param->if_relu, 0.0f, node_of(ctx));
}

// Checked as a data-moving kind, so that a 32-bit integer tensor is accepted as the first input or
// the first output.
void qy7102_global_arg_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                            const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, true);
  const arg_layer_param& p = param->layer_param_u.arg_param;
  int s[4];
  right_aligned4(graph, ins.at(0), s);
  // Shifts the axis by the number of leading ones that right_aligned4 put in front. For a
  // three-dim input, axis 1 becomes 1 + 4 - 3 = 2. The formula takes an axis counted from the
  // front.
  const int axis = p.axis + 4 - graph->get_tensor_shape_size(ins.at(0));
  f->dl_nodechip_arg(gaddr(graph, ins.at(0)), 0x7FFFFFFFFFFFFFFFull, gaddr(graph, outs.at(0)), s[0],
                     s[1], s[2], s[3], axis, p.method, node_of(ctx));
}

// Aligns the dims to the right as arg does, so an input with fewer than four dims gets leading
// ones and one with more stops the compile.
void qy7102_global_yolo_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                             const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const yolo_layer_param& p = param->layer_param_u.yolo_param;
  int s[4];
  right_aligned4(graph, ins.at(0), s);
  f->dl_nodechip_yolo(gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)), s[0], s[1], s[2], s[3],
                      p.n, p.classes, p.coords, p.background, p.softmax, node_of(ctx));
}

// Reduces the input shape to four slots and moves the axis accordingly. Both inputs are addressed,
// but the shape is read from the first, so the second has to match it.
void qy7102_global_interleave_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                                   const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, true);
  const interleave_layer_param& p = param->layer_param_u.interleave_param;
  // Room past the eight folded slots: a shape that needs them fails the
  // product check below instead of writing past the array.
  int64_t s[18];
  // Unused slots hold 1, so that products over the array are not changed by them.
  for (int64_t& v : s) v = 1;
  int axis = p.axis;
  const int dims = graph->get_tensor_shape_size(ins.at(0));
  int shape[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  int64_t total = 1;
  bool overflowed = false;
  // Up to four dims are used as they stand and the axis keeps its number. The total is still
  // multiplied with overflow detection, since the common check below compares against it.
  if (dims <= 4) {
    graph->get_tensor_dim(ins.at(0), shape, 4, false);
    for (int j = 0; j < 4; ++j) s[j] = shape[j];
    for (int j = 0; j < 4; ++j) overflowed |= __builtin_mul_overflow(total, s[j], &total);
  } else {
    const int used = graph->get_tensor_dim(ins.at(0), shape, 8, false);
    // Folds neighbouring dims so that the interleave axis keeps a slot.
    int j = 0;
    // Joins dims from the front into slots while the interleave axis gets one of its own. Shape
    // {2, 3, 4, 5, 6} with axis 2 gives slots {6, 4, 30, 1} and axis 1: 2 and 3 are joined, 4
    // stands alone, 5 and 6 are joined.
    for (int i = 0; i < used; ++i) {
      const int64_t d = shape[i];
      overflowed |= __builtin_mul_overflow(total, d, &total);
      if (i == p.axis) {
        // Closes the slot filled so far before the axis takes the next one. With axis 0 nothing
        // has been filled yet, so the axis stays in slot 0 and no empty slot is left in front.
        if (p.axis != 0) j += 1;
        axis = j;
        s[j] = d;
        // Moves on at once, so that the dims after the axis are not multiplied into its slot.
        j += 1;
      } else if (s[j] > 65535) {
        // A slot that has already grown past 65535 takes no further dims. The new slot still holds
        // 1, so the multiplication amounts to storing d there.
        j += 1;
        overflowed |= __builtin_mul_overflow(d, s[j], &s[j]);
      } else {
        overflowed |= __builtin_mul_overflow(s[j], d, &s[j]);
      }
    }
  }
  // A product past 64 bits cannot fit four slots either; the wrapped
  // products could agree by chance.
  // Each slot is handed on as an int.
  int64_t folded = 1;
  // Multiplies the four slots that the kernel will see. If the folding spilled into a fifth slot,
  // this product falls short of the total and the shape is refused.
  for (int j = 0; j < 4; ++j) {
    overflowed |= __builtin_mul_overflow(folded, s[j], &folded);
    // A slot can fit 64 bits and still be too large for the int casts in the call below.
    overflowed |= s[j] > INT32_MAX;
  }
  if (overflowed || folded != total) {
    QYLOG(0) << "Input shape is so large for interleave";
    exit(-1);
  }
  f->dl_nodechip_interleave(0, gaddr(graph, ins.at(0)), gaddr(graph, ins.at(1)),
                            gaddr(graph, outs.at(0)), static_cast<int>(s[0]),
                            static_cast<int>(s[1]), static_cast<int>(s[2]), static_cast<int>(s[3]),
                            axis, p.step, node_of(ctx));
}

// The kernel sees three dims: the product before the softmax axes, the product over them, and the
// product after them. Shape {2, 10, 4, 4} with begin and end axis 1 becomes 2, 10 and 16.
void qy7102_global_softmax_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                                const std::vector<int>& outs, const layer_param* param) {
  QYLOG(4) << "net_compiler qycompiler softmax";
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const softmax_layer_param& p = param->layer_param_u.softmax_param;
  const tensor_param& t = graph->get_tensor_param(ins.at(0));
  const int dims = std::max(0, std::min(t.dims, 8));
  // The axis range is clamped to the real dims, so the products cannot read outside the shape. A
  // negative begin axis becomes 0; it is not counted from the end.
  const int b = std::max(0, std::min(p.begin_axis, dims));
  // The lower bound b - 1 turns an end axis before the begin axis into an empty range, whose
  // product is 1, and keeps dims from being counted in two of the three products.
  const int e = std::max(b - 1, std::min(p.end_axis, dims - 1));
  f->dl_nodechip_softmax_forward_parallel(
      gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)), static_cast<int>(product(t.shape, 0, b)),
      static_cast<int>(product(t.shape, b, e + 1)), static_cast<int>(product(t.shape, e + 1, dims)),
      1, p.log != 0, node_of(ctx));
}

// Reduces the input to outer, scaled and inner sizes, with ones in the remaining dims. The scaled
// part starts at shape_axis and spans shape_axis_num dims.
void qy7102_global_scale_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                              const std::vector<int>& outs, const layer_param* param) {
  QYLOG(4) << "call_gdma_include_layer_compiler: QYNET_SCALE";
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const scale_layer_param& p = param->layer_param_u.scale_param;
  const int has_bias = ins.size() > 2 ? 1 : 0;
  const tensor_param& t = graph->get_tensor_param(ins.at(0));
  const int r = std::max(0, std::min(t.dims, 8));
  // A negative axis counts from the end: with four dims, -1 becomes 3. The result is clamped
  // afterwards, so one that is still out of range cannot index past the shape.
  const int axis = p.shape_axis < 0 ? p.shape_axis + r : p.shape_axis;
  const int a = std::max(0, std::min(axis, r));
  // Keeps the end between the start and the rank. Shape {2, 3, 4, 5} with axis 1 and one axis
  // gives 2, 3 and 20; a count that reaches beyond the last dim is cut off there.
  const int e = std::max(a, std::min(a + p.shape_axis_num, r));
  f->dl_nodechip_scale_inference_qyc(
      gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)), gaddr(graph, ins.at(1)),
      has_bias ? gaddr(graph, ins.at(2)) : 0, static_cast<int>(product(t.shape, 0, a)),
      static_cast<int>(product(t.shape, a, e)), 1, static_cast<int>(product(t.shape, e, r)), 1, 1,
      has_bias, param->if_relu, param->relu_upper_limit, node_of(ctx));
}

// Inputs 1 and 2 are always needed. A merged scale is at input 3 and its bias at input 4, which is
// consulted only when the scale itself is merged.
void qy7102_global_batchnorm_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                                  const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const batchnorm_layer_param& p = param->layer_param_u.batchnorm_param;
  int scale_shape[4] = {0, 0, 0, 0};
  uint64_t scale = 0, scale_bias = 0;
  if (param->if_scale) {
    graph->get_tensor_dim(ins.at(3), scale_shape, 4, false);
    scale = gaddr(graph, ins.at(3));
    if (param->if_scale_bias) scale_bias = gaddr(graph, ins.at(4));
  }
  const nchw s = shape_of(graph, ins.at(0));
  f->dl_nodechip_batchnorm_inference_qyc(
      gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)), gaddr(graph, ins.at(1)),
      gaddr(graph, ins.at(2)), scale, scale_bias, 0, s.n, s.c, s.h, s.w, scale_shape, p.scale_ma,
      p.eps, param->if_relu ? 1 : 0, param->if_scale, param->if_scale_bias, param->relu_upper_limit,
      node_of(ctx));
}

// Batch and channel offsets are folded into the source address; height and width offsets go to the
// kernel with the output's size. The amount kept in each dim comes from the output tensor.
void qy7102_global_crop_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                             const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, true);
  const crop_layer_param& p = param->layer_param_u.crop_param;
  const nchw s = shape_of(graph, ins.at(0));
  const nchw o = shape_of(graph, outs.at(0));
  const uint64_t in = gaddr(graph, ins.at(0));
  QYLOG(4) << "bottom_global_offset is " << in;
  // Starts at the first kept channel plane; the kernel offsets height and width.
  const int64_t planes = static_cast<int64_t>(p.crop_offsets[0]) * s.c + p.crop_offsets[1];
  // The factor 4 is the element size, valid for both types that the check lets through. Offsets 1
  // and 2 with 3 channels of 4 by 4 give 1 * 3 + 2 = 5 planes, thus 5 * 16 * 4 = 320 bytes. The
  // plane count is 64 bits wide, so the multiplication does not fall back to int.
  const uint64_t src = in + static_cast<uint64_t>(planes * s.h * s.w * 4);
  f->dl_nodechip_crop(0, 0, 0, src, s.c, s.h, s.w, p.crop_offsets[2], p.crop_offsets[3], o.h, o.w,
                      o.c, gaddr(graph, outs.at(0)), o.n, node_of(ctx));
}

void qy7102_global_permute_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                                const std::vector<int>& outs, const layer_param* param) {
  QYLOG(4) << "Use qyfunc::qy7102()->_nodechip permute";
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, true);
  // The kernel gets a local copy of the order, which leaves the layer's own parameters untouched.
  // Four entries are copied, matching the four dims passed with it.
  int order[4];
  std::copy(param->layer_param_u.permute_param.permute_order,
            param->layer_param_u.permute_param.permute_order + 4, order);
  const nchw s = shape_of(graph, ins.at(0));
  f->dl_nodechip_permute_forward(gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)), s.n, s.c, s.h,
                                 s.w, order, node_of(ctx));
}

// Passes the input's own dims and rank instead of a four-dim view, so the axis needs no shifting
// and refers to the shape as the graph stores it.
void qy7102_global_reverse_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                                const std::vector<int>& outs, const layer_param* param) {
  QYLOG(4) << "Use qyfunc::qy7102()->_nodechip reverse";
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, true);
  const GraphEdge* in = graph->get_tensor_by_id(ins.at(0));
  const GraphEdge* out = graph->get_tensor_by_id(outs.at(0));
  f->dl_nodechip_reverse_forward_v2(
      in->get_globalmem_addr(nullptr), out->get_globalmem_addr(nullptr), in->param.shape,
      in->param.dims, param->layer_param_u.reverse_param.axis, node_of(ctx));
}

void qy7102_global_pad_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                            const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, true);
  const pad_layer_param& p = param->layer_param_u.pad_param;
  int pads[4][2];
  // Copies four rows of two ints, so paddings has to hold at least eight values laid out in that
  // order. The rows go with the four dims passed beside them.
  memcpy(pads, p.paddings, sizeof(pads));
  const nchw s = shape_of(graph, ins.at(0));
  f->dl_nodechip_pad(gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)), s.n, s.c, s.h, s.w, pads,
                     p.pad_val, p.pad_mode, node_of(ctx));
}

// The target size is read from the output tensor; the parameters supply padding, the two
// coordinate flags and platform_sp. A change of scale must therefore already show in the output's
// shape.
void qy7102_global_interp_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                               const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const interp_layer_param& p = param->layer_param_u.interp_param;
  const nchw s = shape_of(graph, ins.at(0));
  const nchw o = shape_of(graph, outs.at(0));
  f->dl_nodechip_interp_forward_parallel(
      gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)), s.n, s.c, s.h, s.w, p.pad_bag, p.pad_end,
      o.h, o.w, p.align_corners != 0, p.half_pixel_centers != 0, p.platform_sp, node_of(ctx));
}

// The caller works out shape, begin, end and stride, and they are forwarded unchanged; the layer
// parameter is not used. The arrays need dims entries, and the caller keeps ownership of them.
void qy7102_global_strideslice_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                                    const std::vector<int>& outs, const layer_param*, int* shape,
                                    int dims, int* begin, int* end, int* stride) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, true);
  const uint64_t out = gaddr(graph, outs.at(0));
  f->dl_nodechip_stride_slice(0, gaddr(graph, ins.at(0)), out, out, shape, dims, 0, 0, begin, end,
                              stride, node_of(ctx));
}

// Turns begins and sizes into the begin and end bounds of a stride slice with stride 1. Both must
// be known on the host at compile time, as inputs 1 and 2; values computed on the chip cannot be
// used.
void qy7102_global_slice_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                              const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, true);
  const tensor_param& t = graph->get_tensor_param(ins.at(0));
  const int dims = std::max(0, std::min(t.dims, 8));
  // The begins and sizes are host integers, one per input dim.
  const int* begins = nullptr;
  const int* sizes = nullptr;
  // Pass 1 sets begins and pass 2 sets sizes, so both pointers are valid once the loop ends.
  for (int k = 1; k <= 2; ++k) {
    const GraphEdge* e = graph->get_tensor_by_id(ins.at(k));
    // A negative rank counts as no elements, so the check below refuses the tensor when the input
    // has dims to slice. A rank of zero gives 1, a single value.
    const int64_t n =
        e->param.dims < 0 ? 0 : product(e->param.shape, 0, std::min(e->param.dims, 8));
    const int* data = static_cast<const int*>(e->get_hostmem_addr(true));
    // Has to hold before the bounds loop, which reads up to dims values from both arrays.
    if (data == nullptr || n < dims) {
      QY_FATAL_NO_TRACE("%s: layer of output \"%s\": input %d holds no %d host integers", __func__,
                        graph->get_tensor_name(outs.at(0)).c_str(), k, dims);
    }
    (k == 1 ? begins : sizes) = data;
  }
  int shape[8], begin[8], end[8], stride[8];
  // Starts with bounds that keep a dim whole, then narrows them for the dims being sliced. Entries
  // past the rank stay at size 1.
  for (int j = 0; j < 8; ++j) {
    shape[j] = j < dims ? t.shape[j] : 1;
    stride[j] = 1;
    begin[j] = 0;
    end[j] = shape[j];
    // A set bit j in slice_mask leaves dim j whole and its begin and size unread. The rank test
    // comes first, so begins and sizes are not read past the input's dims.
    if (j >= dims || (param->layer_param_u.slice_param.slice_mask >> j) & 1u) continue;
    // A negative begin counts from the end of the dim. In a dim of 10, begin -3 and size 2 give
    // the range 7 up to 9.
    begin[j] = begins[j] < 0 ? begins[j] + shape[j] : begins[j];
    // Size -1 means up to the end of the dim, so the same begin of 7 then runs to 10. The already
    // corrected begin is used, which is why it must be set first.
    end[j] = sizes[j] == -1 ? shape[j] : begin[j] + sizes[j];
  }
  const uint64_t out = gaddr(graph, outs.at(0));
  f->dl_nodechip_stride_slice(0, gaddr(graph, ins.at(0)), out, out, shape, dims, 0, 0, begin, end,
                              stride, node_of(ctx));
}

// Cuts the leading corner of the input to the output's size: begins are 0 and ends are the
// output's dims. An input of {1, 3, 10, 10} with an output of {1, 3, 8, 8} keeps rows and columns
// 0 to 7. The input's rank is passed for both, so the two ranks have to agree.
void qy7102_global_slicelike_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                                  const std::vector<int>& outs, const layer_param*) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, true);
  int shape[8], begin[8] = {0}, end[8], stride[8];
  graph->get_tensor_dim(ins.at(0), shape, 8, false);
  graph->get_tensor_dim(outs.at(0), end, 8, false);
  for (int& s : stride) s = 1;
  const uint64_t out = gaddr(graph, outs.at(0));
  f->dl_nodechip_stride_slice(0, gaddr(graph, ins.at(0)), out, out, shape,
                              graph->get_tensor_shape_size(ins.at(0)), 0, 0, begin, end, stride,
                              node_of(ctx));
}

void qy7102_global_splittf_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                                const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, true);
  const split_tf_layer_param_t& p = param->layer_param_u.split_tf_layer_param;
  const GraphEdge* in = graph->get_tensor_by_id(ins.at(0));
  const int dims = in->param.dims;
  // Minus one is the one negative axis accepted; it means the last dim. Other negative values fail
  // the check that follows.
  const int axis = p.axis == -1 ? dims - 1 : p.axis;
  // Guards the indexing of the shape by axis and the reading of the split sizes, so it has to come
  // before get_split_vector.
  if (axis < 0 || axis >= dims || dims > 8 || p.split_num < 1 || p.split_num > 8) {
    QY_FATAL_NO_TRACE("%s: layer of output \"%s\": axis %d of %d dims with %d split sizes",
                      __func__, graph->get_tensor_name(outs.at(0)).c_str(), p.axis, dims,
                      p.split_num);
  }
  // The length of the split axis is passed along with the listed sizes, so the vector is worked
  // out against the actual input.
  std::vector<int> sizes = get_split_vector(p.split_num, p.split_size, in->param.shape[axis]);
  // The kernel is told a single count for sizes and addresses, so the two arrays must have the
  // same length.
  if (sizes.size() != outs.size()) {
    QY_FATAL_NO_TRACE("%s: layer of output \"%s\": %d split sizes for %d outputs", __func__,
                      graph->get_tensor_name(outs.at(0)).c_str(), static_cast<int>(sizes.size()),
                      static_cast<int>(outs.size()));
  }
  std::vector<uint64_t> addrs(outs.size());
  for (size_t i = 0; i < outs.size(); ++i) {
    addrs[i] = graph->get_tensor_by_id(outs[i])->get_globalmem_addr(nullptr);
  }
  int shape[8];
  // Copies eight entries whatever the rank; the kernel gets the rank separately in dims.
  std::copy(in->param.shape, in->param.shape + 8, shape);
  f->dl_nodechip_split_tf(0, node_of(ctx), gaddr(graph, ins.at(0)), dims, shape, axis, sizes.data(),
                          static_cast<int>(sizes.size()), addrs.data());
}

// Optional tensors are left out of the input list instead of being empty, so positions move. There
// are 5 inputs in the plainest form and 9 with both a static input and exposed hidden state.
void qy7102_global_lstm_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                             const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const lstm_layer_param& p = param->layer_param_u.lstm_param;
  const bool st = p.with_input_static == 1, hid = p.expose_hidden == 1;
  size_t i = 0;
  // Takes the next input on each call, so the declarations below spell out the graph's input order
  // and must not be rearranged. An input list that is too short throws at the at() call.
  auto next = [&]() { return gaddr(graph, ins.at(i++)); };
  // Two declarators in one statement are still evaluated from left to right, so x is input 0 and
  // cont is input 1.
  const uint64_t x = next(), cont = next();
  const uint64_t x_static = st ? next() : 0;
  const uint64_t h0 = hid ? next() : 0;
  const uint64_t c0 = hid ? next() : 0;
  const uint64_t w_xc = next(), b_c = next(), w_hc = next();
  const uint64_t w_x_static = st ? next() : 0;
  // The kernel's order is not the graph's: the static weight goes before w_hc, and output 2 goes
  // before output 1. The second scratch address is used with a static input only; outputs 1 and 2
  // must exist when the hidden state is exposed.
  f->dl_nodechip_lstm_forward_parallel(
      x, cont, x_static, h0, c0, w_xc, b_c, w_x_static, w_hc, gaddr(graph, outs.at(0)),
      hid ? gaddr(graph, outs.at(2)) : 0, hid ? gaddr(graph, outs.at(1)) : 0,
      param->global_buffer_addr, st ? param->global_buffer_addr2 : 0, p.input_n, p.seq_len,
      p.input_dim, p.output_dim, p.with_input_static, p.expose_hidden, node_of(ctx));
}

// Handles two tensors or one tensor with a constant. The address of the constant operand stays 0,
// and the a_is_const and b_is_const flags go to the kernel with it.
void qy7102_global_stridecalc_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                                   const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const stridecalc_layer_param& p = param->layer_param_u.stridecalc_param;
  uint64_t a = 0, b = 0;
  if (ins.size() >= 2) {
    a = gaddr(graph, ins[0]);
    b = gaddr(graph, ins[1]);
  } else if (p.a_is_const) {
    b = gaddr(graph, ins.at(0));
  } else {
    a = gaddr(graph, ins.at(0));
  }
  // The shape always comes from input 0, also when that tensor is operand b.
  const nchw s = shape_of(graph, ins.at(0));
  const nchw o = shape_of(graph, outs.at(0));
  f->dl_nodechip_stride_calculate_forward(
      0, a, b, gaddr(graph, outs.at(0)), s.n, s.c, s.h, s.w, o.n, o.c, o.h, o.w, p.offset[0],
      p.offset[1], p.offset[2], p.offset[3], 0, 0, 0, 0, p.op_code, param->result_add,
      static_cast<uint32_t>(p.a_is_const), static_cast<uint32_t>(p.b_is_const), p.const_val,
      p.const_val, static_cast<uint32_t>(p.b_stride[0]), static_cast<uint32_t>(p.b_stride[1]),
      static_cast<uint32_t>(p.b_stride[2]), static_cast<uint32_t>(p.b_stride[3]), node_of(ctx));
}

// Works element by element, so the four dims are reduced to one element count and the layout does
// not matter.
void qy7102_global_active_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                               const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  f->dl_nodechip_active_forward(0, gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)),
                                count_of(shape_of(graph, ins.at(0))),
                                param->layer_param_u.active_param.active_type, param->if_relu,
                                param->relu_upper_limit, node_of(ctx));
}

// Passes two sizes instead of four: batch, height and width are multiplied together, and channels
// stay separate. A shape of {2, 3, 4, 4} is handed on as 32 and 3.
void qy7102_global_sigmoid_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                                const std::vector<int>& outs, const layer_param*) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const nchw s = shape_of(graph, ins.at(0));
  f->dl_nodechip_sigmoid_forward_parallel(gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)),
                                          s.n * s.h * s.w, s.c, node_of(ctx));
}

void qy7102_global_relu_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                             const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  f->dl_nodechip_relu_forward_parallel(
      gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)), 0.0f, param->relu_upper_limit,
      static_cast<uint64_t>(static_cast<uint32_t>(count_of(shape_of(graph, ins.at(0))))),
      node_of(ctx));
}

// With channel_shared equal to 1 the slope is the value in the parameters and input 1 is not
// touched, so it may be absent. Other values need a slope tensor there.
void qy7102_prelu_forward_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                               const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const prelu_layer_param& p = param->layer_param_u.prelu_param;
  const nchw s = shape_of(graph, ins.at(0));
  f->dl_nodechip_prelu_forward(
      0, gaddr(graph, ins.at(0)), p.channel_shared == 1 ? 0 : gaddr(graph, ins.at(1)),
      gaddr(graph, outs.at(0)), p.shared_slope, p.channel_shared, s.n, s.c, s.h, s.w, node_of(ctx));
}

// A second input, when present, supplies the scale by address; without one the address is 0. The
// value scale_val is passed in both cases.
void qy7102_global_normalize_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                                  const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const normalize_layer_param& p = param->layer_param_u.normalize_param;
  const nchw s = shape_of(graph, ins.at(0));
  f->dl_nodechip_normalize_forward_new(
      0, s.n, gaddr(graph, ins.at(0)), s.c, s.h, s.w, p.eps, p.scale_val, p.channel_shared,
      param->if_relu, param->relu_upper_limit, p.across_spatial != 0, gaddr(graph, outs.at(0)),
      ins.size() >= 2 ? gaddr(graph, ins[1]) : 0, node_of(ctx));
}

// Input 1 holds the regions, and their number comes from roi_num and not from that tensor's shape.
// The kernel is also given the chip's reserved ARM address, so that memory must not hold data
// needed across this layer.
void qy7102_global_roipooling_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                                   const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const roipooling_layer_param& p = param->layer_param_u.roipooling_param;
  const nchw s = shape_of(graph, ins.at(0));
  const nchw o = shape_of(graph, outs.at(0));
  f->dl_nodechip_roi_pooling_forward(0, gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)),
                                     gaddr(graph, ins.at(1)), graph->chip().get_arm_reserved_addr(),
                                     s.n, s.c, s.h, s.w, o.h, o.w, p.roi_num, p.spatial_scale,
                                     node_of(ctx));
}

// Like the plain region pooling, it takes the regions from input 1 and is given the reserved ARM
// address. The output is described by output_dim and group_size instead of by the output tensor's
// dims.
void qy7102_global_psroipooling_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                                     const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const psroipooling_layer_param& p = param->layer_param_u.psroipooling_param;
  const nchw s = shape_of(graph, ins.at(0));
  f->dl_nodechip_psroipooling_forward_with_datasplit(
      0, gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)), gaddr(graph, ins.at(1)),
      graph->chip().get_arm_reserved_addr(), s.n, s.c, s.h, s.w, p.output_dim, p.group_size,
      p.roi_num, p.spatial_scale, node_of(ctx));
}

// Forwards the four normalization parameters in the kernel's order alpha, size, beta, k, where the
// integer size sits between the floats.
void qy7102_global_lrn_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                            const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const lrn_layer_param& p = param->layer_param_u.lrn_param;
  const nchw s = shape_of(graph, ins.at(0));
  f->dl_nodechip_lrn_forward_parallel(0, gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)), s.n,
                                      s.c, s.h, s.w, p.alpha, p.size, p.beta, p.k, node_of(ctx));
}

// The layer parameter is not read: the kernel is given the input and output shapes, so these have
// to express the wanted rearrangement.
void qy7102_global_reorg_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                              const std::vector<int>& outs, const layer_param*) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, true);
  const uint64_t in = gaddr(graph, ins.at(0)), out = gaddr(graph, outs.at(0));
  const uint64_t start = graph->chip().get_gmem_start();
  // The kernel takes 32-bit addresses: a farther one would be cut short.
  for (uint64_t a : {in, out}) {
    // Compares the distance from the start of global memory, testing a >= start first because the
    // unsigned subtraction would otherwise wrap. An offset of 4294967295 still passes and
    // 4294967296 stops the compile.
    if (a >= start && a - start >= (1ull << 32)) {
      QY_FATAL_NO_TRACE(
          "%s: layer of output \"%s\": global address 0x%llx does not fit the "
          "kernel's 32-bit address",
          __func__, graph->get_tensor_name(outs.at(0)).c_str(), static_cast<unsigned long long>(a));
    }
  }
  int is[4], os[4];
  graph->get_tensor_dim(ins.at(0), is, 4, false);
  graph->get_tensor_dim(outs.at(0), os, 4, false);
  f->dl_nodechip_reorg_forward(0, in, out, is, os, 0, node_of(ctx));
}

// A single size value is passed for the enlargement, so height and width cannot be given different
// factors here.
void qy7102_global_upsample_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                                 const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, true);
  const nchw s = shape_of(graph, ins.at(0));
  f->dl_nodechip_upsample_forward_parallel_with_datasplit(
      gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)), s.n, s.c, s.h, s.w,
      param->layer_param_u.upsample_param.size, node_of(ctx));
}

// Input 2 is handed over before the output and input 1 after it, so the kernel's order differs
// from the graph's. Three inputs are therefore required, although the shared check asks for just
// one.
void qy7102_global_upsamplemask_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                                     const std::vector<int>& outs, const layer_param*) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const nchw s = shape_of(graph, ins.at(0));
  const nchw o = shape_of(graph, outs.at(0));
  f->dl_nodechip_upsamplemask_forward_inference(gaddr(graph, ins.at(0)), gaddr(graph, ins.at(2)),
                                                gaddr(graph, outs.at(0)), gaddr(graph, ins.at(1)),
                                                s.n, s.c, s.h, s.w, o.c, o.h, o.w, node_of(ctx));
}

// Needs two outputs, which are passed one after the other. The second is outside the type check,
// so it may hold something other than 32-bit float even though the layer counts as a computing
// kind.
void qy7102_global_topk_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                             const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const topk_layer_param& p = param->layer_param_u.topk_param;
  const nchw s = shape_of(graph, ins.at(0));
  f->dl_nodechip_topk(0, gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)),
                      gaddr(graph, outs.at(1)), p.k, p.dim, s.n, s.c, s.h, s.w, node_of(ctx));
}

// Rearranges channels without computing on them, so 32-bit integers are accepted as well. The
// group count is passed on unchecked against the channel count.
void qy7102_global_shufflechannel_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                                       const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, true);
  const nchw s = shape_of(graph, ins.at(0));
  f->dl_nodechip_shuffle_channel_forward(
      gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)), s.n, s.c, s.h, s.w,
      param->layer_param_u.shufflechannel_param.group, node_of(ctx));
}

// The dim is passed as stored, next to four sizes, so it has to refer to the four-dim view of the
// input.
void qy7102_global_cumsum_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                               const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, false);
  const nchw s = shape_of(graph, ins.at(0));
  f->dl_nodechip_cumsum(0, gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)),
                        param->layer_param_u.cumsum_param.dim, s.n, s.c, s.h, s.w, node_of(ctx));
}

// Direction and count are converted to unsigned for the kernel; the direction is carried by
// shift_dir, so shift_num is not meant to have a sign.
void qy7102_global_chshift_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
                                const std::vector<int>& outs, const layer_param* param) {
  QYFunc7102* f = qy7102_func(graph, ins, outs, __func__, true);
  const chshift_layer_param& p = param->layer_param_u.chshift_param;
  const nchw s = shape_of(graph, ins.at(0));
  f->dl_nodechip_channel_shift(0, gaddr(graph, ins.at(0)), gaddr(graph, outs.at(0)), s.n, s.c, s.h,
                               s.w, static_cast<uint32_t>(p.shift_dir),
                               static_cast<uint32_t>(p.shift_num), node_of(ctx));
}

// Does not go through qy7102_func, so the binding is checked here and tensor types are not.
// Addresses, shapes and flags are gathered by a shared helper.
void qy7102_global_concat_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                               const std::vector<int>& out_tensors, const layer_param* param) {
  QYLOG(4) << "concat layer";
  const int axis = param->layer_param_u.concat_param.concat_axis;
  // The kernel receives pointers into this object, so it has to stay alive until the call returns.
  global_concat_arrays a = collect_global_concat_arrays(graph, in_tensors, out_tensors);
  auto* f = dynamic_cast<QYFunc7102*>(QYFunc::instance());
  if (f == nullptr) {
    QY_FATAL_NO_TRACE("%s: the backend binding is not the QY7102's", __func__);
  }
  f->dl_nodechip_concat(axis, a.out_dims, static_cast<int>(in_tensors.size()), a.addrs.data(),
                        a.out_addr, a.shape_rows(), a.out_shape, a.flags.data(),
                        ctx->get_cmd_id_node());
}

}  // namespace qycompiler
