/*
 * Turns single layers of the net graph into backend kernel calls that work on tensors in global
 * memory. A generator takes its tensor ids by position from the input and output lists, looks up
 * addresses, shapes, types, signs and store modes in the graph, and uses the data type to choose
 * between a float or 32-bit kernel and a fixed-point one. The call goes through the process-wide
 * backend binding and carries the context's command-id node, the state that successive calls
 * share. Unsupported types and shapes end in an assertion, a fatal line or an exit instead of a
 * kernel call. Scratch memory is normally addressed through the layer parameters and is expected
 * to have been allocated before the generator runs.
 */
#include "chips/qy7104/qy7104_global_layer_ctrl.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "chips/qy7104/qyfunc_7104.h"
#include "cmd_gen/global_concat_arrays.h"
#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "conv_predicates.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// Four-dim view of a tensor. It is filled by brace initialisation in tensor_nchw and in the arg
// generator, so the order n, c, h, w is relied on and swapping fields would silently swap sizes.
struct nchw {
  int n, c, h, w;
};

// Builds the view from the graph's four accessors instead of the raw dims. Height and width are
// asked with GROUP_NORMAL, and generators that fetch an output height or width on their own pass
// the same value, so both ends of a layer are measured alike.
nchw tensor_nchw(const NetGraph* g, int id) {
  return {g->get_tensor_nums(id), g->get_tensor_channels(id),
          g->get_tensor_height(id, GROUP_NORMAL), g->get_tensor_width(id, GROUP_NORMAL)};
}

// Serves the log lines only. A shape of 1, 3, 224, 224 becomes "[1,3,224,224]".
std::string shape_text(const nchw& s) {
  std::ostringstream os;
  os << "[" << s.n << "," << s.c << "," << s.h << "," << s.w << "]";
  return os.str();
}

// (source, destination, source n c h w, destination n c h w, source mode,
// destination mode, command-id node)
using reshape_fix8b_fn = void(uint64_t, uint64_t, int, int, int, int, int, int, int, int, int, int,
                              void*);

// Shared by the reshape and the squeeze. Both shapes and both store modes are arguments, so one
// entry can change the shape, the layout, or the two together in a single call.
void reshape_fix8b(uint64_t src, uint64_t dst, const nchw& s, const nchw& d, int src_mode,
                   int dst_mode, Context* ctx) {
  // The kernel is named by a string and its signature is given by reshape_fix8b_fn, so the
  // argument order must follow that alias: addresses, source shape, destination shape, the two
  // modes, then the node as a void pointer.
  call_backend<reshape_fix8b_fn>("nodechip_reshape_fix8b", src, dst, s.n, s.c, s.h, s.w, d.n, d.c,
                                 d.h, d.w, src_mode, dst_mode,
                                 static_cast<void*>(ctx->get_cmd_id_node()));
}

// The process-wide binding as the QY7104's; a binding of another chip
// cannot serve these kernels.
QYFunc7104* qy7104_func(const char* generator) {
  // A dynamic_cast of a null pointer gives null as well, so the single test that follows covers
  // both a missing binding and one of another class.
  auto* f = dynamic_cast<QYFunc7104*>(QYFunc::instance());
  if (f == nullptr) {
    // Generators pass __func__ as the name, so the message tells which layer kind asked for the
    // binding.
    QY_FATAL_NO_TRACE("%s: the backend binding is not the QY7104's", generator);
  }
  return f;
}

// Follows the memory record directly, so the tensor must already have global memory assigned when
// a generator asks for its address. Optional tensors are therefore guarded by the callers, which
// pass 0 instead of calling this.
uint64_t gaddr(const NetGraph* g, int id) { return g->get_tensor_global_mem(id)->address; }

// Signed and unsigned types count alike here. Where a kernel needs the sign it is passed as a
// separate argument, usually from get_tensor_sign.
bool is_fix8b(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }
bool is_fix16b(DATA_TYPE_T t) { return t == DTYPE_INT16 || t == DTYPE_UINT16; }

// Rounds up to a multiple of 4.
int align4(int x) { return ceiling_func(x, 4) * 4; }

}  // namespace

// There are three ways out. Tensors at the same address need nothing, different store modes need
// one kernel call, and two 4N tensors with different batches need two calls through the scratch
// buffer. The type and mode checks come first, so they also hold for the case that emits nothing.
void qy7104_global_reshape_fix8b_ctrl(NetGraph* graph, Context* ctx,
                                      const std::vector<int>& in_tensors,
                                      const std::vector<int>& out_tensors,
                                      const layer_param* param) {
  QYLOG(4) << "net_compiler qycompiler reshape";
  const int in = in_tensors.at(0);
  const int out = out_tensors.at(0);
  const DATA_TYPE_T in_data_type = graph->get_tensor_data_type(in);
  const DATA_TYPE_T out_data_type = graph->get_tensor_data_type(out);
  QY_ASSERT(in_data_type == DTYPE_INT8 || in_data_type == DTYPE_UINT8,
            "in_data_type:%d should be DTYPE_INT8: 2 or DTYPE_UINT8: 3", in_data_type);
  // The kernel call has no argument for a type, so a reshape that also converts could not be
  // expressed. Both ends have to agree before anything is emitted.
  QY_ASSERT(out_data_type == in_data_type, "out_data_type:%d not be euqal to in_data_type:%d",
            out_data_type, in_data_type);
  const int in_tensor_global_store_mode = graph->get_tensor_global_store_mode(in);
  const int out_tensor_global_store_mode = graph->get_tensor_global_store_mode(out);
  // Only the one-batch and the four-batch layouts are accepted on either side. STORE_MODE_2N,
  // which the 16-bit ReLU generator knows, does not apply to the 8-bit data handled here.
  QY_ASSERT(
      in_tensor_global_store_mode == STORE_MODE_1N || in_tensor_global_store_mode == STORE_MODE_4N,
      "in_tensor_global_store_mode: %d should be STORE_MODE_1N: 0 or STORE_MODE_4N: 2",
      in_tensor_global_store_mode);
  QY_ASSERT(out_tensor_global_store_mode == STORE_MODE_1N ||
                out_tensor_global_store_mode == STORE_MODE_4N,
            "out_tensor_global_store_mode: %d should be STORE_MODE_1N: 0 or STORE_MODE_4N: 2",
            out_tensor_global_store_mode);

  const uint64_t in_addr = graph->get_tensor_global_mem(in)->address;
  const uint64_t out_addr = graph->get_tensor_global_mem(out)->address;
  QYLOG(4) << "tensor ids: [in,out]=" << in << "," << out << "]";
  QYLOG(4) << "store modes: [in,out]=["
           << get_tensor_store_mode_short_string(in_tensor_global_store_mode) << ","
           << get_tensor_store_mode_short_string(out_tensor_global_store_mode) << "]";
  QYLOG(4) << "tensor addrs: [in,out]=" << in_addr << "," << out_addr
           << "]: " << (in_addr == out_addr ? "same" : "diff");
  // Input and output share their memory, so there are no bytes to move. This is decided before the
  // store modes are compared, which means tensors that share an address must already agree in
  // layout.
  if (in_addr == out_addr) {
    QYLOG(4) << "do nothing!";
    return;
  }
  const nchw is = tensor_nchw(graph, in);
  const nchw os = tensor_nchw(graph, out);
  QYLOG(4) << "input shape=" << shape_text(is) << "; output shape=" << shape_text(os);
  // The assertions leave only 1N and 4N, so here one side is 1N and the other 4N. The kernel
  // changes shape and layout in the same pass and needs no scratch.
  if (in_tensor_global_store_mode != out_tensor_global_store_mode) {
    reshape_fix8b(in_addr, out_addr, is, os, in_tensor_global_store_mode,
                  out_tensor_global_store_mode, ctx);
    return;
  }
  // Both 4N with another batch: leave the interleaved layout through the
  // scratch buffer, then interleave again at the output.
  // Only a 4N batch change is re-laid out here; the reshape hook hands
  // over nothing else.
  QY_ASSERT(in_tensor_global_store_mode == STORE_MODE_4N && is.n != os.n,
            "same store mode %d and batch %d: nothing to re-lay out", in_tensor_global_store_mode,
            is.n);
  // All bits one means no buffer was allocated, like 0.
  const uint64_t buf_addr = param->global_buffer_addr == UINT64_MAX ? 0 : param->global_buffer_addr;
  const uint64_t buf_size = param->global_buffer_size;
  // Only the 4N to 4N path uses the buffer. A layer that leaves through one of the earlier returns
  // may come without one.
  QY_ASSERT(buf_addr, "buf_addr is NULL");
  const int n = is.n, c = is.c, h = is.h, w = is.w;
  // The buffer holds the plain 1N form at one byte per element, so the batch is not rounded up to
  // 4. An input of 6 x 3 x 10 x 10 needs 1800 bytes.
  QY_ASSERT(buf_size >= (uint64_t)(n * c * h * w), "buf_size:%llu is less than (n*c*h*w): %llu",
            static_cast<unsigned long long>(buf_size),
            static_cast<unsigned long long>(static_cast<uint64_t>(n * c * h * w)));
  // The change of shape happens in this first call, from the input shape to the output shape while
  // leaving the interleaved layout. The second call has the output shape on both sides and only
  // interleaves. It reads what the first wrote, so the two cannot be swapped.
  reshape_fix8b(in_addr, buf_addr, is, os, STORE_MODE_4N, STORE_MODE_1N, ctx);
  reshape_fix8b(buf_addr, out_addr, os, os, STORE_MODE_1N, STORE_MODE_4N, ctx);
}

// A narrower relative of the reshape: it handles 4N to 1N only, always in one call and without
// scratch. Tensors that share an address return before the mode and type checks, whereas the
// reshape checks first.
void qy7104_global_squeeze_fix8b_ctrl(NetGraph* graph, Context* ctx,
                                      const std::vector<int>& in_tensors,
                                      const std::vector<int>& out_tensors, const layer_param*) {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const uint64_t in_addr = gaddr(graph, in), out_addr = gaddr(graph, out);
  if (in_addr == out_addr) return;
  const int in_tensor_global_store_mode = graph->get_tensor_global_store_mode(in);
  const int out_tensor_global_store_mode = graph->get_tensor_global_store_mode(out);
  // The literals 2 and 0 are STORE_MODE_4N and STORE_MODE_1N, as the message spells out.
  // Renumbering the store modes would have to reach this condition too, while the call that
  // follows uses the names.
  QY_ASSERT(2 == in_tensor_global_store_mode && 0 == out_tensor_global_store_mode,
            "only support 4n->1n now. in_tensor_global_store_mode: %d should be STORE_MODE_4N: 2 "
            "and out_tensor_global_store_mode: %d should be STORE_MODE_1N: 0",
            in_tensor_global_store_mode, out_tensor_global_store_mode);
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  QY_ASSERT(data_type == DTYPE_INT8 || data_type == DTYPE_UINT8,
            "data_type:%d should be DTYPE_INT8: 2 or DTYPE_UINT8: 3", data_type);
  reshape_fix8b(in_addr, out_addr, tensor_nchw(graph, in), tensor_nchw(graph, out), STORE_MODE_4N,
                STORE_MODE_1N, ctx);
}

// Converts a float parameter for the integer kernels. In C++ the cast is undefined for NaN and for
// values outside the range of int, so those are settled before it. The cast drops the fraction:
// 6.9 gives 6 and -6.9 gives -6, while 3e9 gives 2147483647 and NaN gives 0.
int qy7104_kernel_int(float value) {
  if (std::isnan(value)) return 0;
  // The bound is written as 2 to the power 31 because a float cannot hold 2147483647 exactly. The
  // next lower float is 2147483520, which the cast can still take.
  if (value >= 2147483648.0f) return std::numeric_limits<int>::max();
  // The lower bound is itself a valid int and an exact float, so including it in the comparison
  // gives the same result as casting it.
  if (value <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

// The output type picks the family: FP32, then 16-bit, then 8-bit. Inside the float and 8-bit
// families a depthwise layer is recognised first, then Winograd, then the general kernel, so a
// depthwise layer stays depthwise even with use_winograd set. The 16-bit family has a single
// kernel. Inputs are the data, the weights and an optional bias.
void qy7104_global_conv_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                             const std::vector<int>& out_tensors,
                             const struct layer_param* layer_param) {
  const conv_layer_param& cp = layer_param->layer_param_u.conv_param;
  const int in = in_tensors.at(0), weight = in_tensors.at(1), out = out_tensors.at(0);
  // The presence of a third input alone makes it a bias tensor. Without one the id is -1 and must
  // not be looked up, so the address and sign queries are guarded by has_bias.
  const int has_bias = in_tensors.size() >= 3 ? 1 : 0;
  const int bias = has_bias ? in_tensors[2] : -1;
  const uint64_t in_addr = gaddr(graph, in), weight_addr = gaddr(graph, weight);
  const uint64_t out_addr = gaddr(graph, out);
  const uint64_t bias_tensor_addr = has_bias ? gaddr(graph, bias) : 0;
  const nchw is = tensor_nchw(graph, in);
  const int n = is.n, ic = is.c, ih = is.h, iw = is.w;
  const int oc = graph->get_tensor_channels(out);
  const int groups = cp.groups;
  const bool depthwise = is_depthwise(groups, ic, oc);
  const int if_relu = layer_param->if_relu ? 1 : 0;
  const int result_add = layer_param->result_add ? 1 : 0;
  const DATA_TYPE_T out_dtype = graph->get_tensor_data_type(out);

  // The float kernels take the ReLU limit as it stands in the layer parameters. The fixed-point
  // ones further down get an int from qy7104_kernel_int instead.
  if (out_dtype == DTYPE_FP32) {
    const float limit = layer_param->relu_upper_limit;
    if (depthwise) {
      QYLOG(4) << "Use depthwise convolution layer";
      cmd_id_node* node = ctx->get_cmd_id_node();
      qy7104_func(__func__)->dl_nodechip_depthwise_forward_parallel(
          in_addr, out_addr, weight_addr, bias_tensor_addr, n, ic, ih, iw, cp.kh, cp.kw, cp.pad_h,
          cp.pad_h_after, cp.pad_w, cp.pad_w_after, cp.stride_h, cp.stride_w, cp.dh, cp.dw,
          has_bias, if_relu, limit, node);
    } else if (cp.use_winograd != 0) {
      QYLOG(4) << "Use normal winograd";
      cmd_id_node* node = ctx->get_cmd_id_node();
      qy7104_func(__func__)->dl_nodechip_winograd_forward_parallel_with_data_split(
          in_addr, out_addr, weight_addr, bias_tensor_addr, n, ic, ih, iw, groups, oc, cp.pad_h,
          cp.pad_h_after, cp.pad_w, cp.pad_w_after, has_bias, result_add, if_relu, limit,
          cp.use_winograd, node);
    } else {
      QYLOG(4) << "Use normal conv";
      cmd_id_node* node = ctx->get_cmd_id_node();
      qy7104_func(__func__)->dl_nodechip_conv_forward_parallel_with_data_split(
          in_addr, out_addr, weight_addr, bias_tensor_addr, n, ic, ih, iw, groups, oc, cp.kh, cp.kw,
          cp.dh, cp.dw, cp.pad_h, cp.pad_h_after, cp.pad_w, cp.pad_w_after, cp.stride_h,
          cp.stride_w, has_bias, result_add, if_relu, limit, node);
    }
    return;
  }
  // What is neither float, 8-bit nor 16-bit stops the process here, INT32 outputs included. The
  // code after this may rely on the output being 16-bit or 8-bit.
  if (!is_fix8b(out_dtype) && !is_fix16b(out_dtype)) {
    QYLOG(0) << "unsupported global conv data type";
    exit(-1);
  }

  const int limit = qy7104_kernel_int(layer_param->relu_upper_limit);
  const int in_sign = graph->get_tensor_sign(in), weight_sign = graph->get_tensor_sign(weight);
  const int out_sign = graph->get_tensor_sign(out);
  const int bias_tensor_sign = has_bias ? graph->get_tensor_sign(bias) : 0;
  // Mode 0 means no bias, 1 a bias tensor of its own, and 2 a bias merged into the weight tensor.
  // A merged bias wins even if a third input is present.
  const int bias_mode = cp.merge_weight_bias != 0 ? 2 : has_bias ? 1 : 0;
  // A merged bias has no tensor whose sign could be asked, so the sign comes from the convolution
  // parameters. In the address that follows, a 3 x 3 kernel with 10 input channels per group puts
  // the merged bias 3 * 12 * 3 = 108 bytes past the weights, because 10 is rounded up to 12.
  const int bias_sign = bias_mode == 2 ? cp.bias_sign : bias_tensor_sign;
  // A merged bias sits behind the weights, laid out kh x kw x (ic per group
  // rounded up to 4 bytes).
  const uint64_t plain_bias_addr =
      cp.merge_weight_bias != 0
          ? weight_addr + static_cast<uint64_t>(cp.kw) * align4(ic / groups) * cp.kh
          : bias_tensor_addr;

  if (is_fix16b(out_dtype)) {
    QYLOG(4) << "Use normal nodechip conv fix16b";
    // An unsigned 16-bit output cannot hold negative values, so the clamp at zero is switched on
    // even for a layer without a ReLU of its own.
    const int relu = (if_relu || out_dtype == DTYPE_UINT16) ? 1 : 0;
    cmd_id_node* node = ctx->get_cmd_id_node();
    // Neither the depthwise nor the Winograd choice is consulted for 16-bit outputs. The group
    // count goes to the kernel as it is and describes a depthwise layer as well.
    qy7104_func(__func__)->dl_nodechip_conv_forward_parallel_fix16b_with_data_split(
        in_addr, out_addr, weight_addr, plain_bias_addr, n, ic, ih, iw, groups, oc, cp.kh, cp.kw,
        cp.dh, cp.dw, cp.pad_h, cp.pad_h_after, cp.pad_w, cp.pad_w_after, cp.stride_h, cp.stride_w,
        bias_mode, result_add, relu, limit, 1, 0, 0, cp.rshift_num, in_sign, weight_sign, bias_sign,
        3, node);
    return;
  }

  // The multiply and shift are an optional step folded into the convolution. When it is off, the
  // factor, the shift and the sign all go as 0, so values left in the parameters do not reach the
  // kernel.
  const int ms_on = layer_param->if_mulshift ? 1 : 0;
  const int ms_mul = ms_on ? layer_param->mul_val : 0;
  const int ms_shift = ms_on ? layer_param->rshift_num : 0;
  const int ms_sign = ms_on ? out_sign : 0;
  if (depthwise) {
    // The 8-bit depthwise call has no argument for dilation. A dilated layer is therefore stopped
    // here, as it would otherwise be computed as if its dilation were 1.
    QY_ASSERT(layer_param->layer_param_u.conv_param.dh == 1 &&
                  layer_param->layer_param_u.conv_param.dw == 1,
              "conv_param.dh:%d and dw:%d should be 1", cp.dh, cp.dw);
    QYLOG(4) << "Use depthwise convolution layer";
    cmd_id_node* node = ctx->get_cmd_id_node();
    // The two zeros after the strides are the counts of zeros inserted between input elements. A
    // convolution inserts none, while the depthwise deconvolution passes stride - 1 in the same
    // places.
    qy7104_func(__func__)->dl_nodechip_depthwise_fix8b_forward_parallel(
        in_addr, out_addr, weight_addr, bias_tensor_addr, n, ic, ih, iw, cp.kh, cp.kw, cp.pad_h,
        cp.pad_h_after, cp.pad_w, cp.pad_w_after, cp.stride_h, cp.stride_w, 0, 0, cp.rshift_num,
        has_bias, 0, in_sign, weight_sign, bias_tensor_sign, out_sign, if_relu, limit, node);
  } else if (cp.use_winograd != 0) {
    QYLOG(4) << "Use winograd qyfunc::qy7104()->_nodechip conv";
    // Output channels are spread over the lanes, so the weight size depends on the lane count. If
    // a chip had 64 lanes, 100 output and 10 input channels in one group would place the merged
    // bias 2 * 3 * 64 = 384 bytes past the weights: 100 channels take 2 rounds of lanes and 10
    // channels take 3 groups of four.
    const int npu_num = graph->chip().get_npu_num();
    // The merged Winograd bias follows the 4x4 tiles of every lane's
    // output channels.
    const uint64_t bias_addr =
        bias_mode == 2 ? weight_addr + static_cast<uint64_t>(ceiling_func(oc / groups, npu_num)) *
                                           ceiling_func(ic / groups, 4) * 64
                       : bias_tensor_addr;
    cmd_id_node* node = ctx->get_cmd_id_node();
    qy7104_func(__func__)->dl_nodechip_winograd_forward_parallel_fix8b_with_data_split(
        in_addr, out_addr, weight_addr, bias_addr, n, ic, ih, iw, groups, oc, cp.pad_h,
        cp.pad_h_after, cp.pad_w, cp.pad_w_after, bias_mode, if_relu, limit, cp.use_winograd, 0, 0,
        cp.rshift_num, in_sign, weight_sign, bias_sign, 3, ms_on, ms_mul, ms_shift, ms_sign, node);
  } else {
    QYLOG(4) << "Use normal nodechip conv fix8b";
    const bool three_ic = cp.use_3ic_optimize != 0;
    // With use_3ic_optimize the vertical padding is counted into the height, and the call passes 0
    // for both vertical pads so that it is not applied twice. A height of 224 with pads 1 and 1
    // goes as 226 with pads 0 and 0. The horizontal pads keep their values in both cases.
    const int height = three_ic ? ih + cp.pad_h + cp.pad_h_after : ih;
    cmd_id_node* node = ctx->get_cmd_id_node();
    qy7104_func(__func__)->dl_nodechip_conv_forward_parallel_fix8b_with_data_split(
        in_addr, out_addr, weight_addr, plain_bias_addr, n, ic, height, iw, groups, oc, cp.kh,
        cp.kw, cp.dh, cp.dw, three_ic ? 0 : cp.pad_h, three_ic ? 0 : cp.pad_h_after, cp.pad_w,
        cp.pad_w_after, cp.stride_h, cp.stride_w, bias_mode, result_add, if_relu, limit, 1, 0, 0,
        cp.rshift_num, in_sign, weight_sign, bias_sign, 3, ms_on, ms_mul, ms_shift, ms_sign,
        cp.use_3ic_optimize, node);
  }
}

// Unlike the convolution, the first choice goes by the input type. For an 8-bit input the output
// type then selects the 16-bit or the 8-bit deconvolution, and a depthwise layer is rewritten as a
// depthwise convolution. The inputs are the data, the weights and an optional bias.
void qy7104_global_deconv_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                               const std::vector<int>& out_tensors,
                               const struct layer_param* layer_param) {
  const deconv_layer_param& dp = layer_param->layer_param_u.deconv_param;
  const int in = in_tensors.at(0), weight = in_tensors.at(1), out = out_tensors.at(0);
  const int has_bias = in_tensors.size() >= 3 ? 1 : 0;
  const uint64_t in_addr = gaddr(graph, in), weight_addr = gaddr(graph, weight);
  const uint64_t out_addr = gaddr(graph, out);
  const uint64_t bias_addr = has_bias ? gaddr(graph, in_tensors[2]) : 0;
  const nchw is = tensor_nchw(graph, in);
  const int n = is.n, ic = is.c, ih = is.h, iw = is.w;
  const int oc = graph->get_tensor_channels(out);
  const int if_relu = layer_param->if_relu ? 1 : 0;
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  if (data_type == DTYPE_FP32) {
    cmd_id_node* node = ctx->get_cmd_id_node();
    qy7104_func(__func__)->dl_nodechip_deconv_forward_parallel_with_data_split_v2(
        in_addr, out_addr, weight_addr, bias_addr, n, ic, ih, iw, dp.groups, oc, dp.kh, dp.kw,
        dp.dh, dp.dw, dp.pad_h, dp.pad_h_after, dp.pad_w, dp.pad_w_after, dp.stride_h, dp.stride_w,
        dp.output_padding_h, dp.output_padding_w, has_bias, layer_param->result_add ? 1 : 0,
        if_relu, 1, 1, node);
    return;
  }
  QY_ASSERT(data_type == DTYPE_INT8 || data_type == DTYPE_UINT8,
            "data_type:%d should be DTYPE_INT8: 2 or DTYPE_UINT8: 3", data_type);
  // Of the three fixed-point calls that follow, the 16-bit one and the depthwise one take this
  // limit.
  const int limit = qy7104_kernel_int(layer_param->relu_upper_limit);
  const int in_sign = graph->get_tensor_sign(in), weight_sign = graph->get_tensor_sign(weight);
  const int bias_sign = has_bias ? graph->get_tensor_sign(in_tensors[2]) : 0;
  const DATA_TYPE_T output_dtype = graph->get_tensor_data_type(out);
  const bool depthwise = is_depthwise(dp.groups, ic, oc);
  // The general kernels take the group count and the dilation directly. Only a depthwise layer
  // goes on to the stricter checks after this block.
  if (!depthwise) {
    cmd_id_node* node = ctx->get_cmd_id_node();
    // The node is fetched once for both branches. An 8-bit input with a 16-bit output is a
    // supported pair here, but not for the depthwise form, which asserts an 8-bit output.
    if (is_fix16b(output_dtype)) {
      qy7104_func(__func__)->dl_nodechip_deconv_fix16b_forward_parallel(
          in_addr, out_addr, weight_addr, bias_addr, n, ic, ih, iw, oc, dp.groups, dp.kh, dp.kw,
          dp.dh, dp.dw, dp.pad_h, dp.pad_h_after, dp.pad_w, dp.pad_w_after, dp.stride_h,
          dp.stride_w, dp.output_padding_h, dp.output_padding_w, has_bias, if_relu, limit,
          dp.rshift_num, in_sign, weight_sign, bias_sign, node);
    } else {
      qy7104_func(__func__)->dl_nodechip_deconv_fix8b_forward_parallel(
          in_addr, out_addr, weight_addr, bias_addr, n, ic, ih, iw, oc, dp.groups, dp.kh, dp.kw,
          dp.dh, dp.dw, dp.pad_h, dp.pad_h_after, dp.pad_w, dp.pad_w_after, dp.stride_h,
          dp.stride_w, dp.output_padding_h, dp.output_padding_w, has_bias, if_relu, dp.rshift_num,
          1, in_sign, weight_sign, bias_sign, node);
    }
    return;
  }
  // The depthwise kernel has no argument for dilation. With dh and dw held to 1, the extents ekh
  // and ekw computed afterwards are equal to kh and kw.
  QY_ASSERT(layer_param->layer_param_u.deconv_param.dh == 1 &&
                layer_param->layer_param_u.deconv_param.dw == 1,
            "deconv_param.dh:%d and dw:%d should be 1", dp.dh, dp.dw);
  QYLOG(4) << "Use depthwise convolution layer";
  QY_ASSERT(output_dtype == DTYPE_INT8 || output_dtype == DTYPE_UINT8,
            "output_dtype:%d should be DTYPE_INT8: 2 or DTYPE_UINT8: 3", output_dtype);
  // A depthwise convolution over the input with stride - 1 zeros inserted
  // between its elements, padded to the full kernel extent.
  const int ekh = (dp.kh - 1) * dp.dh + 1, ekw = (dp.kw - 1) * dp.dw + 1;
  cmd_id_node* node = ctx->get_cmd_id_node();
  // A deconvolution pad p turns into a convolution pad of kernel - 1 - p, and the stride turns
  // into inserted zeros, so the kernel itself runs with stride 1. Take an extent of 5, kernel 4,
  // stride 2 and pads of 1: the input grows to 9, the pads of 2 make it 13, and a kernel of 4
  // yields 10. That equals (5 - 1) * 2 - 2 + 4, the usual deconvolution size.
  qy7104_func(__func__)->dl_nodechip_depthwise_fix8b_forward_parallel(
      in_addr, out_addr, weight_addr, bias_addr, n, ic, ih, iw, dp.kh, dp.kw, ekh - dp.pad_h - 1,
      ekh - dp.pad_h_after - 1, ekw - dp.pad_w - 1, ekw - dp.pad_w_after - 1, 1, 1, dp.stride_w - 1,
      dp.stride_h - 1, dp.rshift_num, has_bias, 0, in_sign, weight_sign, bias_sign,
      graph->get_tensor_sign(out), if_relu, limit, node);
}

// Multiplies an M x K input by a K x N weight matrix. Inputs are the data, the weights, then a
// bias only if the parameters announce one, then a slope or scale tensor. The bias is decided by
// fp.have_bias and not by the number of inputs, so a wrong flag would shift the position of the
// last tensor.
void qy7104_global_fc_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                           const std::vector<int>& out_tensors,
                           const struct layer_param* layer_param) {
  const fc_layer_param& fp = layer_param->layer_param_u.fc_param;
  const int in = in_tensors.at(0), weight = in_tensors.at(1), out = out_tensors.at(0);
  const bool have_bias = fp.have_bias != 0;
  const int bias = have_bias ? in_tensors.at(2) : -1;
  // The slope (float) or per-channel scale (8-bit) follows the bias.
  const size_t extra_pos = have_bias ? 3 : 2;
  // Both entries are preset to 1, so an entry that the query leaves alone still works as a factor.
  int weight_dims[2] = {1, 1};
  graph->get_tensor_dim(weight, weight_dims, 2, false);
  int count = 1;
  // With room for one dim only, the graph folds the whole shape into it, in the way the LUT
  // generator folds into four. An input of 2 x 512 x 7 x 7 gives 50176, and with K = 25088 the
  // next lines get M = 2.
  graph->get_tensor_dim(in, &count, 1, false);
  const int K = weight_dims[0], N = weight_dims[1];
  // K is the divisor for M on the following line, so a weight tensor with a zero first dim has to
  // stop here.
  QY_ASSERT(K > 0, "fc weight rows:%d should be positive", K);
  const int M = count / K;
  const uint64_t in_addr = gaddr(graph, in), weight_addr = gaddr(graph, weight);
  const uint64_t out_addr = gaddr(graph, out);
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  if (data_type == DTYPE_FP32) {
    const bool active = fp.if_activated || layer_param->if_relu;
    // A ReLU on the layer itself wins over the activation type in the parameters. With neither
    // present the type is 158, which becomes mode 0 on the next line.
    const int active_type = !active ? 158 : layer_param->if_relu ? 6 : fp.active_layer_type;
    // Type 6 becomes mode 1 and type 11 mode 2. Mode 2 is the PReLU, the only case that hands a
    // slope to the kernel.
    const int active_mode = active_type == 6 ? 1 : active_type == 11 ? 2 : 0;
    const bool prelu = active_type == 11;
    // A slope tensor is read only for a PReLU with separate slopes per channel. A shared slope
    // travels as a plain value in the call, and then the address is 0.
    const uint64_t slope_addr =
        prelu && fp.channel_shared != 1 ? gaddr(graph, in_tensors.at(extra_pos)) : 0;
    // The lane width is halved only if M is at least 128 and N fits into half the units of all
    // lanes together. With 32 units and 64 lanes that bound is 16 * 64 = 1024: M = 128 and N =
    // 1000 give 16, while M = 127 or N = 1025 keep 32.
    const int eu = graph->chip().get_eu_num(DTYPE_FP32), npu = graph->chip().get_npu_num();
    const int lane_width = (M < 128 || eu / 2 * npu < N) ? eu : eu / 2;
    cmd_id_node* node = ctx->get_cmd_id_node();
    // The argument order differs from the convolution kernels: weights and bias come before the
    // output address, and the slope comes after it.
    qy7104_func(__func__)->dl_nodechip_fc_forward_parallel(
        in_addr, weight_addr, have_bias ? gaddr(graph, bias) : 0, out_addr, slope_addr, M, K, N,
        fp.transpose, fp.have_bias, active_mode, prelu ? fp.channel_shared : 0,
        prelu ? fp.shared_slope : 0.0f, lane_width, node);
    return;
  }
  QY_ASSERT(data_type == DTYPE_INT8 || data_type == DTYPE_UINT8,
            "data_type:%d should be DTYPE_INT8: 2 or DTYPE_UINT8: 3", data_type);
  const DATA_TYPE_T out_dtype = graph->get_tensor_data_type(out);
  // The flag is 0 for an 8-bit output, 1 for a 16-bit one, and 2 for a float one.
  int out16 = is_fix16b(out_dtype) ? 1 : 0;
  int bias_flag = fp.have_bias;
  // A float output sets the bias flag to 2 as well. The call passes a bias address only for flag
  // 1, so in this case the address goes as 0.
  if (out_dtype == DTYPE_FP32) out16 = bias_flag = 2;
  const int in_sign = graph->get_tensor_sign(in), weight_sign = graph->get_tensor_sign(weight);
  const int bias_sign = have_bias ? graph->get_tensor_sign(bias) : 0;
  int relu = layer_param->if_relu ? 1 : 0;
  // An unsigned result of signed operands drops the negative values.
  if (graph->get_tensor_sign(out) == 0 &&
      (in_sign != 0 || weight_sign != 0 || (bias_flag != 0 && bias_sign != 0))) {
    relu = 1;
  }
  // Mode 2 takes one scale per channel from a tensor, mode 1 one scale for the whole layer, and
  // mode 0 none. A scale of exactly 0 is what marks a layer without one.
  const int quant_mode = fp.perchannel ? 2 : fp.scale == 0.0f ? 0 : 1;
  const uint64_t scale_addr = fp.perchannel ? gaddr(graph, in_tensors.at(extra_pos)) : 0;
  // scale, asymmetric, -right zero point, output zero point, float bias
  uint32_t requant[5];
  // Copies the bits of the float into an integer word, so that the kernel can read the same float
  // back. A plain assignment would convert the value, and a scale of 0.5 would become 0.
  std::memcpy(&requant[0], &fp.scale, sizeof(float));
  requant[1] = fp.asymmetric;
  // The negation is done in 64 bits, where even the most negative int has a positive counterpart.
  // The cast then wraps to 32 bits, so a zero point of 3 is stored as 4294967293, the bit pattern
  // of -3.
  requant[2] = static_cast<uint32_t>(-static_cast<int64_t>(fp.right_zero_point));
  requant[3] = static_cast<uint32_t>(fp.out_zero_point);
  // This word tells a float bias from an integer one. The test for have_bias comes first because
  // the bias id is -1 without one and could not be looked up.
  requant[4] = have_bias && graph->get_tensor_data_type(bias) == DTYPE_FP32 ? 1 : 0;
  cmd_id_node* node = ctx->get_cmd_id_node();
  // The requantisation words live on this function's stack, so their pointer is good only for the
  // duration of the call. The two store mode flags are formed differently: the input is tested for
  // being 4N, the output for being other than 1N.
  qy7104_func(__func__)->dl_nodechip_fc_fix8b_forward_parallel(
      in_addr, weight_addr, bias_flag == 1 ? gaddr(graph, bias) : 0, out_addr, scale_addr, M, K, N,
      fp.transpose, bias_flag, in_sign, weight_sign, bias_sign, fp.rshift_num, out16, relu,
      graph->get_tensor_global_store_mode(in) == STORE_MODE_4N ? 1 : 0, fp.weight_is_datatensor,
      graph->get_tensor_global_store_mode(out) != STORE_MODE_1N ? 1 : 0, fp.fp_scale, quant_mode,
      static_cast<void*>(requant), node);
}

namespace {

// The after-pad of one direction widened so that a ceil-mode output gets
// its last, partial window.
int ceil_mode_pad_after(int in, int pad, int pad_after, int k, int stride, int out_ceil_mode) {
  // Only the leading pad is added here. The sum marks where the real data ends, and mode 2
  // compares the start of an extra window against it.
  const int padded = in + pad;
  // The window does not fit even once, so the subtraction would go negative and the quotient and
  // remainder would mean nothing. The pad is returned unchanged.
  if (padded + pad_after < k) return pad_after;
  // q is the number of whole windows and r the elements left over behind the last one. An extent
  // of 6 without pads, kernel 3 and stride 2 gives q = 2 and r = 1.
  const int q = (padded + pad_after - k) / stride + 1;
  const int r = (padded + pad_after - k) % stride;
  // Mode 1 widens whenever elements are left over. Mode 2 also requires the extra window to start
  // before the end of the data. With extent 3, after-pad 1, kernel 2 and stride 3, q is 1 and r is
  // 2: the extra window would start at 3, so mode 2 keeps the pad of 1 while mode 1 raises it to
  // 2.
  if ((out_ceil_mode == 1 && r != 0) || (out_ceil_mode == 2 && r != 0 && q * stride < padded)) {
    // Adds just enough to complete one more stride. In the example with extent 6 the pad becomes 2
    // + 0 - 1 = 1, and (6 + 1 - 3) / 2 + 1 gives 3 windows in place of 2.
    return stride + pad_after - r;
  }
  return pad_after;
}

// Stops 16-bit and other types before an 8-bit kernel is called. Those kernels are at best told a
// sign and not an element width, so a wider type would go unnoticed.
void assert_fix8b(DATA_TYPE_T data_type) {
  QY_ASSERT(data_type == DTYPE_INT8 || data_type == DTYPE_UINT8,
            "data_type:%d should be DTYPE_INT8: 2 or DTYPE_UINT8: 3", data_type);
}

}  // namespace

// A float layer with a second output goes to the max pooling kernel that also writes a mask, other
// float layers to the plain kernel, and the rest must be 8-bit. The float kernels are given the
// output height and width. The 8-bit kernel is not, so a ceil-mode output has to be expressed by
// wider after-pads.
void qy7104_global_pooling_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                const std::vector<int>& out_tensors, const layer_param* param) {
  const pool_layer_param& pp = param->layer_param_u.pool_param;
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const nchw is = tensor_nchw(graph, in);
  const int oh = graph->get_tensor_height(out, GROUP_NORMAL);
  const int ow = graph->get_tensor_width(out, GROUP_NORMAL);
  const int if_relu = param->if_relu ? 1 : 0;
  const int is_avg = pp.is_avg_pool ? 1 : 0;
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  if (data_type == DTYPE_FP32) {
    if (out_tensors.size() >= 2) {
      // The mask kernel only does max pooling over non-overlapping windows
      // of stride at most 15: anything else would be computed wrongly.
      // The lines name the pooling layer, found as the writer of its output.
      const GraphEdge* written = graph->get_tensor_by_id(out);
      // The label prefers the pooling layer itself. If the edge or its writer is null, the name of
      // the output tensor is used, so the message can still be built.
      const std::string where =
          written != nullptr && written->in != nullptr
              ? layer_label(graph, written->in)
              : "pooling layer of output " + graph->get_tensor_name(out);
      if (pp.is_avg_pool) {
        QY_FATAL_NO_TRACE("%s: only max pooling support outputing mask, avg not.", where.c_str());
      }
      if (pp.stride_h > 15 || pp.stride_w > 15) {
        QY_FATAL_NO_TRACE("%s: max stride h or w is 15. stide_h = %d stride_w = %d",
                          where.c_str(), pp.stride_h, pp.stride_w);
      }
      // Kernel and stride must be equal in both directions. A 2 x 2 kernel with stride 2 passes,
      // while a 3 x 3 kernel with stride 2 has overlapping windows and is refused.
      if (pp.kh != pp.stride_h || pp.kw != pp.stride_w) {
        QY_FATAL_NO_TRACE("%s: stride must be same as kernel (kernel %dx%d, stride %dx%d)",
                          where.c_str(), pp.kh, pp.kw, pp.stride_h, pp.stride_w);
      }
      cmd_id_node* node = ctx->get_cmd_id_node();
      // The second output is the mask and directly follows the pooled output in the argument list.
      // It is taken by index because its presence was tested on entry to this branch.
      qy7104_func(__func__)->dl_nodechip_max_pooling_with_mask_forward(
          gaddr(graph, in), gaddr(graph, out), gaddr(graph, out_tensors[1]), is.n, is.c, is.h, is.w,
          oh, ow, pp.kh, pp.kw, pp.stride_h, pp.stride_w, if_relu, param->relu_upper_limit,
          pp.pad_h, pp.pad_h_after, pp.pad_w, pp.pad_w_after, node);
      return;
    }
    cmd_id_node* node = ctx->get_cmd_id_node();
    // This call takes only the leading pads. The output height and width passed next to the input
    // shape stand for what happens at the far edge.
    qy7104_func(__func__)->dl_nodechip_pooling_forward_parallel_with_data_split(
        gaddr(graph, in), gaddr(graph, out), is.n, is.c, is.h, is.w, oh, ow, pp.kh, pp.kw, pp.pad_h,
        pp.pad_w, pp.stride_h, pp.stride_w, is_avg, pp.avg_pooling_mode ? 1 : 0, if_relu, node);
    return;
  }
  assert_fix8b(data_type);
  // Each direction is widened on its own with its own kernel, stride and pads. A mode other than 1
  // or 2 leaves both after-pads as the layer gives them.
  const int pad_h_after =
      ceil_mode_pad_after(is.h, pp.pad_h, pp.pad_h_after, pp.kh, pp.stride_h, pp.out_ceil_mode);
  const int pad_w_after =
      ceil_mode_pad_after(is.w, pp.pad_w, pp.pad_w_after, pp.kw, pp.stride_w, pp.out_ceil_mode);
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_pooling_fix8b_forward_parallel_with_data_split(
      gaddr(graph, in), gaddr(graph, out), is.n, is.c, is.h, is.w, pp.kh, pp.kw, pp.pad_h,
      pad_h_after, pp.pad_w, pad_w_after, pp.stride_h, pp.stride_w, 0, 0, is_avg, 0, 0, 0, 0,
      graph->get_tensor_sign(in), 0, 0, graph->get_tensor_sign(out), if_relu, node);
}

// Serves the 8-bit types only. The four pads have names of their own in this record (up, down,
// left, right), they go to the kernel unchanged, and no ceil mode is considered.
void qy7104_global_pooling_tf_ctrl(NetGraph* graph, Context* ctx,
                                   const std::vector<int>& in_tensors,
                                   const std::vector<int>& out_tensors, const layer_param* param) {
  const pooltf_layer_param& pp = param->layer_param_u.pooltf_param;
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  if (data_type == DTYPE_FP32) {
    // Float layers of this kind are expected to arrive as ordinary pooling with an averaging mode
    // of 1, which the pooling generator passes on. One that still gets here stops the compile.
    QYLOG(0) << "Pooling TF FP32 should use pooling with avg_mode = 1";
    QY_ASSERT(0);
  }
  assert_fix8b(data_type);
  const nchw is = tensor_nchw(graph, in);
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_pooling_tf_fix8b_forward_parallel_with_data_split(
      gaddr(graph, in), gaddr(graph, out), is.n, is.c, is.h, is.w, pp.kh, pp.kw, pp.up_pad_h,
      pp.down_pad_h, pp.left_pad_w, pp.right_pad_w, pp.stride_h, pp.stride_w, 0, 0,
      pp.is_avg_pool ? 1 : 0, 0, 0, 0, graph->get_tensor_sign(in), 0, 0,
      graph->get_tensor_sign(out), param->if_relu ? 1 : 0, node);
}

// The layer gives the size of the result instead of a window: pooled_h and pooled_w go to the
// kernel in place of kernel, stride and pads. Only FP32 is handled, and other types exit before a
// node is fetched.
void qy7104_global_adaptivepooling_ctrl(NetGraph* graph, Context* ctx,
                                        const std::vector<int>& in_tensors,
                                        const std::vector<int>& out_tensors,
                                        const layer_param* param) {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  if (graph->get_tensor_data_type(in) != DTYPE_FP32) {
    QYLOG(0) << "does not support global adaptive pooling fix8b";
    exit(-1);
  }
  const adaptivepooling_layer_param& ap = param->layer_param_u.adaptivepooling_param;
  const nchw is = tensor_nchw(graph, in);
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_adaptive_pooling_forward(gaddr(graph, in), gaddr(graph, out),
                                                              is.n, is.c, is.h, is.w, ap.pooled_h,
                                                              ap.pooled_w, 1, node);
}

// The second input holds the regions. Output height and width are read from the output tensor,
// while the number of regions and the spatial scale come from the parameters. The float and the
// 8-bit call match except for the input's sign, which the latter needs.
void qy7104_global_roipooling_ctrl(NetGraph* graph, Context* ctx,
                                   const std::vector<int>& in_tensors,
                                   const std::vector<int>& out_tensors, const layer_param* param) {
  const roipooling_layer_param& rp = param->layer_param_u.roipooling_param;
  const int in = in_tensors.at(0), rois = in_tensors.at(1), out = out_tensors.at(0);
  const nchw is = tensor_nchw(graph, in);
  const int oh = graph->get_tensor_height(out, GROUP_NORMAL);
  const int ow = graph->get_tensor_width(out, GROUP_NORMAL);
  // This address comes from the chip description, not from the layer's own parameters as in the
  // region proposal generator.
  const uint64_t reserved = graph->chip().get_arm_reserved_addr();
  cmd_id_node* node = ctx->get_cmd_id_node();
  if (graph->get_tensor_data_type(in) == DTYPE_FP32) {
    qy7104_func(__func__)->dl_nodechip_roi_pooling_forward(
        gaddr(graph, in), gaddr(graph, out), gaddr(graph, rois), reserved, is.n, is.c, is.h, is.w,
        oh, ow, rp.roi_num, rp.spatial_scale, node);
  } else {
    qy7104_func(__func__)->dl_nodechip_roi_pooling_forward_fix8b(
        gaddr(graph, in), gaddr(graph, out), gaddr(graph, rois), reserved, is.n, is.c, is.h, is.w,
        oh, ow, rp.roi_num, rp.spatial_scale, graph->get_tensor_sign(in), node);
  }
}

// Unlike plain ROI pooling, the result is described by output_dim and group_size from the
// parameters and not by the output tensor's height and width. The 8-bit call also carries the
// output's sign next to the input's.
void qy7104_global_psroipooling_ctrl(NetGraph* graph, Context* ctx,
                                     const std::vector<int>& in_tensors,
                                     const std::vector<int>& out_tensors,
                                     const layer_param* param) {
  const psroipooling_layer_param& pp = param->layer_param_u.psroipooling_param;
  const int in = in_tensors.at(0), rois = in_tensors.at(1), out = out_tensors.at(0);
  const nchw is = tensor_nchw(graph, in);
  const uint64_t reserved = graph->chip().get_arm_reserved_addr();
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  cmd_id_node* node = ctx->get_cmd_id_node();
  if (data_type == DTYPE_FP32) {
    qy7104_func(__func__)->dl_nodechip_psroipooling_forward_with_datasplit(
        0, gaddr(graph, in), gaddr(graph, out), gaddr(graph, rois), reserved, is.n, is.c, is.h,
        is.w, pp.output_dim, pp.group_size, pp.roi_num, pp.spatial_scale, node);
    return;
  }
  assert_fix8b(data_type);
  qy7104_func(__func__)->dl_nodechip_psroipooling_fix8b_forward_with_datasplit(
      0, gaddr(graph, in), gaddr(graph, out), gaddr(graph, rois), reserved, is.n, is.c, is.h, is.w,
      pp.output_dim, pp.group_size, pp.roi_num, pp.spatial_scale, graph->get_tensor_sign(in),
      graph->get_tensor_sign(out), node);
}

// Folds the data shape into three parts around the scaled dims and works on those instead of n, c,
// h, w. A float layer takes the data, a scale and an optional bias. An 8-bit layer needs four
// inputs, and at() throws if the third or fourth is not there.
void qy7104_global_scale_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                              const std::vector<int>& out_tensors, const layer_param* param) {
  QYLOG(4) << "call_gdma_include_layer_compiler: QYNET_SCALE";
  const scale_layer_param& sp = param->layer_param_u.scale_param;
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  int shape[8];
  const int dims = graph->get_tensor_dim(in, shape, 0, false);
  // A negative axis counts from the end: -1 on four dims becomes 3. The assertion that follows
  // then catches what is still outside.
  const int axis = sp.shape_axis < 0 ? sp.shape_axis + dims : sp.shape_axis;
  // A count of 0 is accepted. No dim then falls into the middle part, and mid stays 1.
  QY_ASSERT(axis >= 0 && sp.shape_axis_num >= 0 && axis + sp.shape_axis_num <= dims,
            "scale axis:%d and count:%d outside the %d dims of the data", sp.shape_axis,
            sp.shape_axis_num, dims);
  int outer = 1, mid = 1, inner = 1;
  for (int i = 0; i < dims; ++i) {
    // The reference picks which of the three products the current dim belongs to. With 2 x 3 x 4 x
    // 5, axis 1 and a count of 1, outer is 2, mid is 3 and inner is 4 * 5 = 20.
    int& part = i < axis ? outer : i < axis + sp.shape_axis_num ? mid : inner;
    part *= shape[i];
  }
  const int if_relu = param->if_relu ? 1 : 0;
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  if (data_type == DTYPE_FP32) {
    const bool has_bias = in_tensors.size() > 2;
    cmd_id_node* node = ctx->get_cmd_id_node();
    // The folded shape goes in as outer, mid, 1, inner. The bias address and the bias flag are
    // derived from the same test, so they agree.
    qy7104_func(__func__)->dl_nodechip_scale_forward(
        gaddr(graph, in), gaddr(graph, in_tensors.at(1)),
        has_bias ? gaddr(graph, in_tensors[2]) : 0, gaddr(graph, out), outer, mid, 1, inner, 1, 1,
        has_bias ? 1 : 0, if_relu, node);
    return;
  }
  assert_fix8b(data_type);
  cmd_id_node* node = ctx->get_cmd_id_node();
  // The same kernel serves the 8-bit batch norm. Here it receives the folded shape where the batch
  // norm passes n, c, h, w. It is told the input's store mode, so the data may arrive in either
  // layout.
  qy7104_func(__func__)->dl_nodechip_bnscale_forward_parallel_fix8b_with_src_storage_mode(
      gaddr(graph, in), gaddr(graph, out), gaddr(graph, in_tensors.at(1)),
      gaddr(graph, in_tensors.at(2)), gaddr(graph, in_tensors.at(3)), outer, mid, 1, inner,
      graph->get_tensor_sign(in), graph->get_tensor_sign(in_tensors[1]),
      graph->get_tensor_sign(in_tensors[2]), graph->get_tensor_global_store_mode(in), if_relu,
      qy7104_kernel_int(param->relu_upper_limit), node);
}

// The float form has a kernel of its own that also takes scale_ma and eps. The 8-bit form is
// treated as a scale layer: it calls the kernel of the scale generator with four inputs and the
// tensor's real n, c, h, w.
void qy7104_global_batchnorm_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                  const std::vector<int>& out_tensors, const layer_param* param) {
  const batchnorm_layer_param& bp = param->layer_param_u.batchnorm_param;
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const nchw is = tensor_nchw(graph, in);
  const int if_relu = param->if_relu ? 1 : 0;
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  cmd_id_node* node = ctx->get_cmd_id_node();
  if (data_type == DTYPE_FP32) {
    qy7104_func(__func__)->dl_nodechip_batchnorm_forward_inference_parallel_v2(
        gaddr(graph, in), gaddr(graph, in_tensors.at(1)), gaddr(graph, in_tensors.at(2)),
        bp.scale_ma, 0, gaddr(graph, out), bp.eps, is.n, is.c, is.h, is.w, 0, 0, if_relu,
        param->relu_upper_limit, node);
    return;
  }
  assert_fix8b(data_type);
  qy7104_func(__func__)->dl_nodechip_bnscale_forward_parallel_fix8b_with_src_storage_mode(
      gaddr(graph, in), gaddr(graph, out), gaddr(graph, in_tensors.at(1)),
      gaddr(graph, in_tensors.at(2)), gaddr(graph, in_tensors.at(3)), is.n, is.c, is.h, is.w,
      graph->get_tensor_sign(in), graph->get_tensor_sign(in_tensors[1]),
      graph->get_tensor_sign(in_tensors[2]), graph->get_tensor_global_store_mode(in), if_relu,
      qy7104_kernel_int(param->relu_upper_limit), node);
}

// The float kernel combines one to eight inputs, the 8-bit one exactly two. The type of the first
// input decides for the whole layer.
void qy7104_global_eltwise_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                const std::vector<int>& out_tensors, const layer_param* param) {
  QYLOG(4) << "call_gdma_include_layer_compiler: QYNET_ELTWISE";
  const eltwise_layer_param& ep = param->layer_param_u.eltwise_param;
  const int k = static_cast<int>(in_tensors.size());
  // The loops that follow read one coefficient per input from the layer's record, so the count is
  // bounded before them.
  QY_ASSERT(k >= 1 && k <= 8, "eltwise input count:%d should be 1 to 8", k);
  const int in = in_tensors[0], out = out_tensors.at(0);
  const int if_relu = param->if_relu ? 1 : 0;
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  if (data_type == DTYPE_FP32) {
    std::vector<uint64_t> addrs(k);
    std::vector<float> coeffs(k), indices(k);
    // Builds the per-input lists that the kernel takes by pointer. The vectors live until the
    // function returns, which covers the call.
    for (int i = 0; i < k; ++i) {
      addrs[i] = gaddr(graph, in_tensors[i]);
      coeffs[i] = ep.bottom_coeff[i];
      // The position of each input is stored as a float: three inputs give 0, 1 and 2.
      indices[i] = static_cast<float>(i);
    }
    int shape_a[4], shape_b[4];
    graph->get_tensor_dim(in, shape_a, 4, false);
    // Only with two inputs is the second one's own shape passed, so the kernel can see that the
    // shapes differ. For another count the first shape is passed twice.
    if (k == 2) {
      graph->get_tensor_dim(in_tensors[1], shape_b, 4, false);
    } else {
      std::memcpy(shape_b, shape_a, sizeof(shape_a));
    }
    const uint64_t buffer = param->global_buffer_addr;
    cmd_id_node* node = ctx->get_cmd_id_node();
    qy7104_func(__func__)->dl_nodechip_eltwise_forward(
        addrs.data(), gaddr(graph, out), 0, buffer, shape_a, shape_b, k, 4, ep.op_code,
        coeffs.data(), 0, indices.data(), if_relu, node);
    return;
  }
  assert_fix8b(data_type);
  // The 8-bit kernel reads exactly two inputs: a third would be dropped.
  if (k != 2) {
    QY_FATAL_NO_TRACE("%s: 8-bit eltwise layer of output \"%s\" has %d inputs, the kernel takes 2",
                      __func__, graph->get_tensor_name(out).c_str(), k);
  }
  const nchw is = tensor_nchw(graph, in);
  // The 8-bit multipliers travel as the words of the stored coefficients,
  // as the local entry reads them.
  int32_t coeff[2];
  // Copies the first two coefficients bit by bit, 8 bytes in all. No float to int conversion takes
  // place, so the record must already hold integer words for an 8-bit layer.
  std::memcpy(coeff, ep.bottom_coeff, sizeof(coeff));
  cmd_id_node* node = ctx->get_cmd_id_node();
  // Each input has its own multiplier, sign and shift. The shifts are cut to their low byte and
  // read as signed, so a stored -1 arrives as -1.
  qy7104_func(__func__)->dl_nodechip_eltwise_fix8b_forward_parallel(
      gaddr(graph, in), gaddr(graph, in_tensors[1]), gaddr(graph, out), is.n, is.c, is.h, is.w,
      ep.op_code, coeff[0], coeff[1], graph->get_tensor_sign(in),
      graph->get_tensor_sign(in_tensors[1]), static_cast<int8_t>(ep.in_rshift_num[0] & 0xff),
      static_cast<int8_t>(ep.in_rshift_num[1] & 0xff), if_relu, node);
}

// The factor and the shift come from the layer's general fields, the same ones a convolution reads
// when a multiply and shift is folded into it, and not from a record of this layer kind.
void qy7104_global_mulshift_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                 const std::vector<int>& out_tensors, const layer_param* param) {
  QYLOG(4) << "Use nodechip mulshift";
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const nchw is = tensor_nchw(graph, in);
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_mulshift_fix8b_forward(
      gaddr(graph, in), gaddr(graph, out), is.n, is.c, is.h, is.w, param->mul_val,
      param->rshift_num, graph->get_tensor_sign(in), 0, graph->get_tensor_sign(out), node);
}

// The slope comes either as one shared value or as a tensor in input 1. With a shared slope the
// tensor address is 0 and a flag tells the kernel to use the value.
void qy7104_global_prelu_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                              const std::vector<int>& out_tensors, const layer_param* param) {
  const prelu_layer_param& pp = param->layer_param_u.prelu_param;
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const bool shared = pp.channel_shared != 0;
  const uint64_t slope = shared ? 0 : gaddr(graph, in_tensors.at(1));
  const nchw is = tensor_nchw(graph, in);
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  cmd_id_node* node = ctx->get_cmd_id_node();
  if (data_type == DTYPE_FP32) {
    qy7104_func(__func__)->dl_nodechip_prelu_forward(gaddr(graph, in), slope, gaddr(graph, out),
                                                     pp.shared_slope, shared ? 1 : 0, is.n, is.c,
                                                     is.h, is.w, node);
    return;
  }
  // A shared slope has no tensor, and the test for it comes first so that input 1 is not looked up
  // in that case. The flag is then 0.
  const int slope_int8 =
      !shared && graph->get_tensor_data_type(in_tensors[1]) == DTYPE_INT8 ? 1 : 0;
  qy7104_func(__func__)->dl_nodechip_prelu_forward_fix8b(
      gaddr(graph, in), slope, gaddr(graph, out), pp.shared_slope, shared ? 1 : 0, is.n, is.c, is.h,
      is.w, data_type == DTYPE_INT8 ? 1 : 0, slope_int8,
      graph->get_tensor_data_type(out) == DTYPE_INT8 ? 1 : 0, pp.rshift_bit,
      graph->get_tensor_global_store_mode(in) == STORE_MODE_4N ? 1 : 0, node);
}

// There is one kernel per width. The fixed-point ones are told separately whether input and output
// are signed, so the two may differ, and also whether the input is interleaved. For 8-bit data
// that is the 4N layout, for 16-bit data the 2N layout.
void qy7104_global_relu_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                             const std::vector<int>& out_tensors, const layer_param* param) {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const nchw is = tensor_nchw(graph, in);
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  const DATA_TYPE_T out_type = graph->get_tensor_data_type(out);
  const int mode = graph->get_tensor_global_store_mode(in);
  if (data_type == DTYPE_FP32) {
    cmd_id_node* node = ctx->get_cmd_id_node();
    qy7104_func(__func__)->dl_nodechip_relu_forward_32bit_parallel(
        gaddr(graph, in), gaddr(graph, out), 0.0f, param->relu_upper_limit, is.n, is.c, is.h, is.w,
        node);
  } else if (is_fix8b(data_type)) {
    // A PReLU whose one slope is 0.
    cmd_id_node* node = ctx->get_cmd_id_node();
    // The arguments after the addresses say: slope value 0, slope shared, and no shift. Negative
    // inputs are multiplied by 0 and positive ones pass through, which is what a ReLU does.
    qy7104_func(__func__)->dl_nodechip_prelu_forward_fix8b(
        gaddr(graph, in), 0, gaddr(graph, out), 0.0f, 1, is.n, is.c, is.h, is.w,
        data_type == DTYPE_INT8 ? 1 : 0, 1, out_type == DTYPE_INT8 ? 1 : 0, 0,
        mode == STORE_MODE_4N ? 1 : 0, node);
  } else if (is_fix16b(data_type)) {
    cmd_id_node* node = ctx->get_cmd_id_node();
    qy7104_func(__func__)->dl_nodechip_relu_forward_fix16b(
        gaddr(graph, in), gaddr(graph, out), is.n, is.c, is.h, is.w,
        data_type == DTYPE_INT16 ? 1 : 0, out_type == DTYPE_INT16 ? 1 : 0,
        mode == STORE_MODE_2N ? 1 : 0, node);
  } else {
    QY_ASSERT(0);
  }
}

// Both kernels work on a flat element count with no shape. FP32 and INT32 share the first one. The
// rest take the 8-bit one, which converts through the two scales in the parameters.
void qy7104_global_active_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                               const std::vector<int>& out_tensors, const layer_param* param) {
  const active_layer_param& ap = param->layer_param_u.active_param;
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const nchw is = tensor_nchw(graph, in);
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  // Both kernels take a pointer to further parameters as one of their last arguments. Activation
  // types get a single float holding 0.
  float zero = 0.0f;
  if (data_type == DTYPE_FP32 || data_type == DTYPE_INT32) {
    // The kernel's count is the 32-bit product (wrapped, not undefined).
    const uint64_t count = static_cast<uint32_t>(is.n) * static_cast<uint32_t>(is.c) *
                           static_cast<uint32_t>(is.h) * static_cast<uint32_t>(is.w);
    cmd_id_node* node = ctx->get_cmd_id_node();
    qy7104_func(__func__)->dl_nodechip_active_forward_parallel(gaddr(graph, in), gaddr(graph, out),
                                                               count, ap.active_type, &zero, node);
    return;
  }
  const int in_tensor_global_store_mode = graph->get_tensor_global_store_mode(in);
  // The kernel sees a plain run of elements, so input and output must be laid out alike. Both are
  // held to 4N, and the count covers the filler batches too: a batch of 5 is counted as 8.
  QY_ASSERT(in_tensor_global_store_mode == STORE_MODE_4N,
            "in_tensor_global_store_mode: %d should be STORE_MODE_4N: 2",
            in_tensor_global_store_mode);
  const int out_tensor_global_store_mode = graph->get_tensor_global_store_mode(out);
  QY_ASSERT(out_tensor_global_store_mode == STORE_MODE_4N,
            "out_tensor_global_store_mode: %d should be STORE_MODE_4N: 2",
            out_tensor_global_store_mode);
  // 4N data occupies whole groups of four batches.
  const uint64_t count = static_cast<uint64_t>(ceiling_func(is.n, 4)) * 4 * is.c * is.h * is.w;
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_active_forward_parallel_fix8b(
      gaddr(graph, in), gaddr(graph, out), count, ap.active_type, ap.input_scale_back2float,
      ap.output_scale_back2float, graph->get_tensor_sign(in), graph->get_tensor_sign(out), &zero,
      node);
}

// The scale tensor is optional and goes as 0 when there is no second input, while scale_val is
// passed in either case. The fixed-point call adds the signs of input and output to the same
// arguments.
void qy7104_global_normalize_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                  const std::vector<int>& out_tensors, const layer_param* param) {
  const normalize_layer_param& np = param->layer_param_u.normalize_param;
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const uint64_t scale = in_tensors.size() >= 2 ? gaddr(graph, in_tensors[1]) : 0;
  const nchw is = tensor_nchw(graph, in);
  const int if_relu = param->if_relu ? 1 : 0;
  cmd_id_node* node = ctx->get_cmd_id_node();
  if (graph->get_tensor_data_type(in) == DTYPE_FP32) {
    qy7104_func(__func__)->dl_nodechip_normalize_forward(
        gaddr(graph, in), gaddr(graph, out), scale, np.across_spatial != 0, np.channel_shared != 0,
        is.n, is.c, is.h, is.w, np.eps, np.scale_val, if_relu, node);
    return;
  }
  qy7104_func(__func__)->dl_nodechip_normalize_fix8b_forward(
      gaddr(graph, in), gaddr(graph, out), scale, np.across_spatial != 0, np.channel_shared != 0,
      is.n, is.c, is.h, is.w, np.eps, np.scale_val, if_relu, graph->get_tensor_sign(in),
      graph->get_tensor_sign(out), node);
}

// Both calls share the parameters alpha, size, beta and k. The 8-bit one also needs the input's
// sign and the scales of input and output, since the formula works on real values.
void qy7104_global_lrn_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                            const std::vector<int>& out_tensors, const layer_param* param) {
  const lrn_layer_param& lp = param->layer_param_u.lrn_param;
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const nchw is = tensor_nchw(graph, in);
  cmd_id_node* node = ctx->get_cmd_id_node();
  if (graph->get_tensor_data_type(in) == DTYPE_FP32) {
    qy7104_func(__func__)->dl_nodechip_lrn_forward_parallel(gaddr(graph, in), gaddr(graph, out),
                                                            is.n, is.c, is.h, is.w, lp.alpha,
                                                            lp.size, lp.beta, lp.k, node);
    return;
  }
  qy7104_func(__func__)->dl_nodechip_lrn_fix8b_forward_parallel(
      gaddr(graph, in), gaddr(graph, out), is.n, is.c, is.h, is.w, graph->get_tensor_sign(in),
      lp.alpha, lp.size, lp.beta, lp.k, lp.scale_in, lp.scale_out, node);
}

// The type of the first input decides the kernel for the whole layer, and in the 8-bit case its
// store mode stands for the other inputs too. The inputs therefore have to agree in type and
// layout.
void qy7104_global_concat_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                               const std::vector<int>& out_tensors, const layer_param* param) {
  QYLOG(4) << "concat layer";
  const int axis = param->layer_param_u.concat_param.concat_axis;
  // The collected arrays own the lists whose pointers go into the call, so this object has to stay
  // alive until the kernel returns.
  global_concat_arrays a = collect_global_concat_arrays(graph, in_tensors, out_tensors);
  const int k = static_cast<int>(in_tensors.size());
  const DATA_TYPE_T dtype = graph->get_tensor_data_type(in_tensors[0]);
  cmd_id_node* node = ctx->get_cmd_id_node();
  if (dtype == DTYPE_FP32 || dtype == DTYPE_INT32) {
    // FP32 and INT32 use the same kernel, because joining tensors moves 4-byte words without
    // computing on them.
    qy7104_func(__func__)->dl_nodechip_concat(axis, a.out_dims, k, a.addrs.data(), a.out_addr,
                                              a.shape_rows(), a.out_shape, a.flags.data(), node);
  } else {
    qy7104_func(__func__)->dl_nodechip_concat_fix8b(
        axis, a.out_dims, k, a.addrs.data(), a.out_addr, a.shape_rows(), a.out_shape,
        a.flags.data(), graph->get_tensor_global_store_mode(in_tensors[0]),
        graph->get_tensor_global_store_mode(out_tensors[0]), node);
  }
}

namespace {

// All bits one means no buffer was allocated, like 0.
uint64_t scratch_addr(uint64_t addr) { return addr == UINT64_MAX ? 0 : addr; }

// Groups the two types that the data-moving kernels treat alike. UINT32 is not included, so such a
// tensor takes the other branch of the callers.
bool is_32bit(DATA_TYPE_T t) { return t == DTYPE_FP32 || t == DTYPE_INT32; }

// The layer's name in fatal lines: its first output's.
std::string layer_name(const NetGraph* g, const std::vector<int>& out_tensors) {
  // An empty output list gives "?", so that a message about missing outputs can itself be built.
  return out_tensors.empty() ? std::string("?") : g->get_tensor_name(out_tensors[0]);
}

// The first `dims` dims of a tensor in an 8-entry array, padded with 1.
int tensor_dims8(const NetGraph* g, int id, int shape[8]) {
  // The 8 entries are set to 1 first, so the ones past the tensor's dims do not change a product.
  // A 2 x 3 tensor gives 2, 3, 1, 1, 1, 1, 1, 1 and the return value 2.
  for (int i = 0; i < 8; ++i) shape[i] = 1;
  const tensor_param& tp = g->get_tensor_param(id);
  const int dims = tp.dims;
  // Checked before the copy loop, which would otherwise write past the 8 entries. A tensor without
  // dims is refused as well.
  QY_ASSERT(dims >= 1 && dims <= 8, "tensor %d has %d dims", id, dims);
  for (int i = 0; i < dims; ++i) shape[i] = tp.shape[i];
  return dims;
}

// A tensor's global bytes; a 4N 8-bit tensor occupies whole groups of four
// batches.
uint64_t global_bytes(const NetGraph* g, int id) {
  int shape[8];
  const int dims = tensor_dims8(g, id, shape);
  const DATA_TYPE_T t = g->get_tensor_data_type(id);
  // Starts from the size of one element and multiplies in 64 bits. A 6 x 3 x 10 x 10 INT8 tensor
  // takes 1800 bytes in 1N and 2400 in 4N, where the batch counts as 8. As FP32 it takes 7200.
  uint64_t bytes = static_cast<uint64_t>(TPUInfo::get_data_byte_size(t));
  for (int i = 0; i < dims; ++i) {
    int extent = shape[i];
    if (i == 0 && is_fix8b(t) && g->get_tensor_global_store_mode(id) == STORE_MODE_4N) {
      extent = ceiling_func(extent, 4) * 4;
    }
    bytes *= static_cast<uint64_t>(extent);
  }
  return bytes;
}

}  // namespace

// ---- recurrent, multiregion and region-proposal layers

namespace {

// A layer with fewer tensors than its kind reads ends the compile, naming
// it, instead of reading past its lists.
void require_tensors(const char* generator, const NetGraph* g, const std::vector<int>& ins,
                     size_t want_ins, const std::vector<int>& outs, size_t want_outs) {
  // Only the minimum is checked, and extra tensors pass. Once this has returned, the recurrent
  // generators index their lists without further tests.
  if (ins.size() < want_ins || outs.size() < want_outs) {
    QY_FATAL_NO_TRACE("%s: layer \"%s\" has %d inputs and %d outputs, %d and %d are needed",
                      generator, layer_name(g, outs).c_str(), static_cast<int>(ins.size()),
                      static_cast<int>(outs.size()), static_cast<int>(want_ins),
                      static_cast<int>(want_outs));
  }
}

// Sequence, batch, input and hidden sizes of a GRU or PyTorch LSTM from x
// (3 dims) and h0 (3 dims).
struct recurrent_sizes {
  // The order of these fields is used by the brace initialisation in recurrent_sizes_of, and four
  // ints in the wrong order would still compile.
  int seq_len, batch, input_size, hidden_size;
};
// batch_first only swaps the first two dims of x. With x of 5 x 2 x 16 the sequence length is 5
// and the batch 2, or the other way round when batch_first is set. The hidden size is the last dim
// of h0 in both cases.
recurrent_sizes recurrent_sizes_of(const int* x, const int* h0, bool batch_first) {
  return {batch_first ? x[1] : x[0], batch_first ? x[0] : x[1], x[2], h0[2]};
}

}  // namespace

// The input list varies with two options: x, the continuation, a static input, h0 and c0, then the
// weights of x, the bias, the hidden weights and the static weights. Five inputs are the base, the
// static option adds two and the exposed hidden state two more. Exposing the state also raises the
// outputs from one to three.
void qy7104_global_lstm_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                             const std::vector<int>& out_tensors, const layer_param* param) {
  const lstm_layer_param& lp = param->layer_param_u.lstm_param;
  const bool with_static = lp.with_input_static == 1, expose = lp.expose_hidden == 1;
  require_tensors(__func__, graph, in_tensors, 5 + (with_static ? 2 : 0) + (expose ? 2 : 0),
                  out_tensors, expose ? 3 : 1);
  // x and the continuation, then a running index from 2.
  size_t i = 2;
  // Each call takes the next input and moves on, so the order of the declarations that follow is
  // the order of the input list. Moving or dropping one shifts the addresses after it. There is no
  // bounds test here, as require_tensors has already counted.
  auto next = [&]() { return gaddr(graph, in_tensors[i++]); };
  const uint64_t x = gaddr(graph, in_tensors[0]), cont = gaddr(graph, in_tensors[1]);
  const uint64_t x_static = with_static ? next() : 0;
  const uint64_t h0 = expose ? next() : 0;
  const uint64_t c0 = expose ? next() : 0;
  // The initialisers of one declaration run from left to right, so these take three inputs in that
  // order. With both options on they are inputs 5, 6 and 7, and the static weights are input 8,
  // the last of nine.
  const uint64_t w_x = next(), b_x = next(), w_h = next();
  const uint64_t w_x_static = with_static ? next() : 0;
  const uint64_t buffer = scratch_addr(param->global_buffer_addr);
  // The second buffer belongs to the static input only and is passed as 0 without it.
  const uint64_t buffer2 = with_static ? scratch_addr(param->global_buffer_addr2) : 0;
  const uint64_t y = gaddr(graph, out_tensors[0]);
  const uint64_t out1 = expose ? gaddr(graph, out_tensors[1]) : 0;
  const uint64_t out2 = expose ? gaddr(graph, out_tensors[2]) : 0;
  if (graph->get_tensor_data_type(in_tensors[0]) != DTYPE_FP32) {
    QYLOG(0) << "does not support global lstm fix8b";
    exit(-1);
  }
  QYFunc7104* f = qy7104_func(__func__);
  cmd_id_node* node = ctx->get_cmd_id_node();
  // The static weights come before the hidden weights, output 2 before
  // output 1: the kernel's order.
  f->dl_nodechip_lstm_forward_parallel(x, cont, x_static, h0, c0, w_x, b_x, w_x_static, w_h, y,
                                       out2, out1, buffer, buffer2, lp.input_n, lp.seq_len,
                                       lp.input_dim, lp.output_dim, lp.with_input_static,
                                       lp.expose_hidden, node);
}

// Reads the parameter record of the PyTorch LSTM. The inputs are x, h0, the weights and, if the
// record says so, a bias. There are two outputs, and only FP32 is handled.
void qy7104_global_gru_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                            const std::vector<int>& out_tensors, const layer_param* param) {
  const pytorch_lstm_layer_param& gp = param->layer_param_u.pytorch_lstm_param;
  require_tensors(__func__, graph, in_tensors, gp.bias ? 4 : 3, out_tensors, 2);
  const std::vector<int>& layer_in_tensors = in_tensors;
  if (graph->get_tensor_data_type(layer_in_tensors[0]) != DTYPE_FP32) {
    QYLOG(4) << "GRU layer only supports FP32 for now!";
    QY_ASSERT(0, "none");
  }
  int input_shape_0[8], input_shape_1[8];
  // The sizes are read from the third entries of x and h0, so both must have exactly three dims.
  // The arrays have 8 entries to take a larger shape before the assertion rejects it.
  const int input_dims_0 = graph->get_tensor_dim(layer_in_tensors[0], input_shape_0, -1, false);
  QY_ASSERT(3 == input_dims_0, "layer_in_tensors[0] dims:%d should be 3\n", input_dims_0);
  const int input_dims_1 = graph->get_tensor_dim(layer_in_tensors[1], input_shape_1, -1, false);
  QY_ASSERT(3 == input_dims_1, "layer_in_tensors[1] dims:%d should be 3\n", input_dims_1);
  const recurrent_sizes s = recurrent_sizes_of(input_shape_0, input_shape_1, gp.batch_first != 0);
  const uint64_t bias = gp.bias ? gaddr(graph, layer_in_tensors[3]) : 0;
  QYFunc7104* f = qy7104_func(__func__);
  cmd_id_node* node = ctx->get_cmd_id_node();
  // The outputs stand between h0 and the weights in this call. The bias address is 0 without a
  // bias, and the flag next to it says the same.
  f->dl_nodechip_gru(
      gaddr(graph, layer_in_tensors[0]), gaddr(graph, layer_in_tensors[1]),
      gaddr(graph, out_tensors[0]), gaddr(graph, out_tensors[1]), gaddr(graph, layer_in_tensors[2]),
      bias, scratch_addr(param->global_buffer_addr), gp.bias != 0, s.seq_len, s.batch, s.input_size,
      s.hidden_size, gp.batch_first != 0, gp.bidirection != 0, gp.num_layers, node);
}

// Takes one more state than the GRU: the inputs are x, h0, c0, the weights and an optional bias,
// and there are three outputs.
void qy7104_global_pytorch_lstm_ctrl(NetGraph* graph, Context* ctx,
                                     const std::vector<int>& in_tensors,
                                     const std::vector<int>& out_tensors,
                                     const layer_param* param) {
  const pytorch_lstm_layer_param& lp = param->layer_param_u.pytorch_lstm_param;
  require_tensors(__func__, graph, in_tensors, lp.bias ? 5 : 4, out_tensors, 3);
  const std::vector<int>& layer_in_tensors = in_tensors;
  if (graph->get_tensor_data_type(layer_in_tensors[0]) != DTYPE_FP32) {
    QYLOG(4) << "PYTORCH LSTM layer only supports FP32 for now!";
    QY_ASSERT(0, "none");
  }
  // The third shape is only checked. The sizes passed to the kernel come from x and h0.
  int input_shape_0[8], input_shape_1[8], input_shape_2[8];
  // x, h0 and c0 have 3 dims each; the conditions name the checks as the
  // layer's logs always have.
  const struct {
    int* shape;
    const char* condition;
  } kChecks[] = {
      {input_shape_0, "3 == net_graph_->get_tensor_dim(layer_in_tensors[0], input_shape_0, -1)"},
      {input_shape_1, "3 == net_graph_->get_tensor_dim(layer_in_tensors[1], input_shape_1, -1)"},
      {input_shape_2, "3 == net_graph_->get_tensor_dim(layer_in_tensors[2], input_shape_2, -1)"},
  };
  // Queries each shape into its own array and checks it in the same step. The stored text goes
  // straight to assert_fail, so the message tells which of the three tensors failed.
  for (int k = 0; k < 3; ++k) {
    if (3 != graph->get_tensor_dim(layer_in_tensors[k], kChecks[k].shape, -1, false)) {
      assert_fail(kChecks[k].condition, __FILE__, __LINE__, "none");
    }
  }
  const recurrent_sizes s = recurrent_sizes_of(input_shape_0, input_shape_1, lp.batch_first != 0);
  const uint64_t bias = lp.bias ? gaddr(graph, layer_in_tensors[4]) : 0;
  QYFunc7104* f = qy7104_func(__func__);
  cmd_id_node* node = ctx->get_cmd_id_node();
  f->dl_nodechip_pytorch_lstm(
      gaddr(graph, layer_in_tensors[0]), gaddr(graph, layer_in_tensors[1]),
      gaddr(graph, layer_in_tensors[2]), gaddr(graph, out_tensors[0]), gaddr(graph, out_tensors[1]),
      gaddr(graph, out_tensors[2]), gaddr(graph, layer_in_tensors[3]), bias,
      scratch_addr(param->global_buffer_addr), lp.bias != 0, s.seq_len, s.batch, s.input_size,
      s.hidden_size, lp.batch_first != 0, lp.bidirection != 0, lp.num_layers, node);
}

// The kernel takes lists of addresses and pointers to sizes. One input and one output are handled
// here, so each list has one entry and the sizes are pointers to local ints.
void qy7104_global_multiregion_ctrl(NetGraph* graph, Context* ctx,
                                    const std::vector<int>& in_tensors,
                                    const std::vector<int>& out_tensors, const layer_param* param) {
  require_tensors(__func__, graph, in_tensors, 1, out_tensors, 1);
  const int in = in_tensors[0];
  if (graph->get_tensor_data_type(in) != DTYPE_FP32) {
    QYLOG(0) << "does not support global multiregion fix8b";
    exit(-1);
  }
  const multiregion_layer_param& mp = param->layer_param_u.multiregion_param;
  uint64_t in_addrs[1] = {gaddr(graph, in)};
  uint64_t out_addrs[1] = {gaddr(graph, out_tensors[0])};
  const nchw is = tensor_nchw(graph, in);
  int n = is.n, c = is.c, h = is.h, w = is.w;
  int activate[4];
  // A local copy gives the kernel a plain array of four, because the parameter record itself is
  // const here.
  std::memcpy(activate, mp.Activate_parm, sizeof(activate));
  QYFunc7104* f = qy7104_func(__func__);
  cmd_id_node* node = ctx->get_cmd_id_node();
  f->dl_nodechip_multiregion_forward_parallel(in_addrs, out_addrs, &n, &c, &h, &w, mp.input_num,
                                              mp.classes, mp.coords, mp.nums, activate, node);
}

// The inputs are two feature tensors and one more tensor passed by address only. The second input,
// the scores, supplies the type, store mode and scale for the call.
void qy7104_global_rpn_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                            const std::vector<int>& out_tensors, const layer_param* param) {
  require_tensors(__func__, graph, in_tensors, 3, out_tensors, 1);
  const rpn_layer_param& rp = param->layer_param_u.rpn_param;
  // The scores (input 1) decide the code, the store mode and the scale.
  const int scores = in_tensors[1];
  const DATA_TYPE_T dtype = graph->get_tensor_data_type(scores);
  // Code 0 is FP32, 1 is INT8, and 2 stands for the remaining types. The softmax generator uses
  // the same coding.
  const int in_code = dtype == DTYPE_FP32 ? 0 : dtype == DTYPE_INT8 ? 1 : 2;
  const int mode = graph->get_tensor_global_store_mode(scores);
  // Scratch is handed over only for scores in 4N layout. With another layout the address is 0 even
  // if a buffer was allocated.
  const uint64_t buffer = mode == STORE_MODE_4N ? scratch_addr(param->global_buffer_addr) : 0;
  const float scale = in_code != 0 ? rp.scale_val_ : 0.0f;
  const nchw s0 = tensor_nchw(graph, in_tensors[0]);
  const nchw s1 = tensor_nchw(graph, scores);
  // The shapes go without the batch, as c, h, w. Both tensors keep their own, since their channel
  // counts can differ.
  uint32_t shape0[3] = {static_cast<uint32_t>(s0.c), static_cast<uint32_t>(s0.h),
                        static_cast<uint32_t>(s0.w)};
  uint32_t shape1[3] = {static_cast<uint32_t>(s1.c), static_cast<uint32_t>(s1.h),
                        static_cast<uint32_t>(s1.w)};
  QYFunc7104* f = qy7104_func(__func__);
  cmd_id_node* node = ctx->get_cmd_id_node();
  f->dl_nodechip_rpnproposal_forward(
      gaddr(graph, in_tensors[0]), gaddr(graph, scores), gaddr(graph, in_tensors[2]),
      gaddr(graph, out_tensors[0]), shape0, shape1, rp.feat_stride_, rp.base_size_, rp.min_size_,
      rp.pre_nms_topN_, rp.post_nms_topN_, rp.nms_thresh_, rp.score_thresh_, mode, buffer,
      scratch_addr(param->arm_reserved_addr), in_code, scale, node);
}

// The parameters say where the crop starts, and the output tensor's shape says how much is taken.
// An offset of 2 in height with an output height of 5 covers rows 2 to 6. FP32 and INT32 share a
// kernel, and other types must be 8-bit.
void qy7104_global_crop_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                             const std::vector<int>& out_tensors, const layer_param* param) {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  int offsets[4];
  std::memcpy(offsets, param->layer_param_u.crop_param.crop_offsets, sizeof(offsets));
  const nchw os = tensor_nchw(graph, out), is = tensor_nchw(graph, in);
  int out_shape[4] = {os.n, os.c, os.h, os.w};
  int in_shape[4] = {is.n, is.c, is.h, is.w};
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  cmd_id_node* node = ctx->get_cmd_id_node();
  if (is_32bit(data_type)) {
    qy7104_func(__func__)->dl_nodechip_crop(gaddr(graph, in), gaddr(graph, out), offsets, out_shape,
                                            in_shape, node);
    return;
  }
  assert_fix8b(data_type);
  qy7104_func(__func__)->dl_nodechip_crop_fix8b(gaddr(graph, in), gaddr(graph, out), offsets,
                                                out_shape, in_shape, node);
}

// The kernel is given the input shape and one size factor. The output tensor's shape is not
// passed, so it has to match that factor already.
void qy7104_global_upsample_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                 const std::vector<int>& out_tensors, const layer_param* param) {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const nchw is = tensor_nchw(graph, in);
  const int size = param->layer_param_u.upsample_param.size;
  const int if_relu = param->if_relu ? 1 : 0;
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  cmd_id_node* node = ctx->get_cmd_id_node();
  if (data_type == DTYPE_FP32) {
    qy7104_func(__func__)->dl_nodechip_upsample_forward_parallel_with_data_split(
        gaddr(graph, in), gaddr(graph, out), is.n, is.c, is.h, is.w, size, if_relu, node);
    return;
  }
  assert_fix8b(data_type);
  qy7104_func(__func__)->dl_nodechip_upsample_forward_parallel_fix8b(
      gaddr(graph, in), gaddr(graph, out), is.n, is.c, is.h, is.w, size, if_relu, node);
}

// The mask is the second input. The result size cannot be derived from a factor here, so the
// output's c, h and w are passed, while the batch is taken from the input.
void qy7104_global_upsamplemask_ctrl(NetGraph* graph, Context* ctx,
                                     const std::vector<int>& in_tensors,
                                     const std::vector<int>& out_tensors, const layer_param*) {
  const int in = in_tensors.at(0), mask = in_tensors.at(1), out = out_tensors.at(0);
  const nchw is = tensor_nchw(graph, in), os = tensor_nchw(graph, out);
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_upsample_mask_forward(gaddr(graph, in), gaddr(graph, mask),
                                                           gaddr(graph, out), is.n, is.c, is.h,
                                                           is.w, os.c, os.h, os.w, node);
}

// The order has four entries, and the tensor is passed through its four-dim view. Both kernels
// take the same arguments, and the type only decides which one runs.
void qy7104_global_permute_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                const std::vector<int>& out_tensors, const layer_param* param) {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  QYLOG(4) << "Use qyfunc::qy7104()->_nodechip permute data_type " << data_type;
  const nchw is = tensor_nchw(graph, in);
  int order[4];
  std::memcpy(order, param->layer_param_u.permute_param.permute_order, sizeof(order));
  cmd_id_node* node = ctx->get_cmd_id_node();
  if (is_32bit(data_type)) {
    qy7104_func(__func__)->dl_nodechip_permute_forward(gaddr(graph, in), gaddr(graph, out), is.n,
                                                       is.c, is.h, is.w, order, node);
    return;
  }
  qy7104_func(__func__)->dl_nodechip_permute_fix8b_forward(gaddr(graph, in), gaddr(graph, out),
                                                           is.n, is.c, is.h, is.w, order, node);
}

// Resolves starts and sizes into begin, end and stride arrays of 8 entries and returns the number
// of real dims. Negative starts, sizes of -1 and the slice mask are settled here, so the kernels
// later get no masks. Entries past the real dims describe an extent of 1 taken whole.
int qy7104_slice_v2_arrays(NetGraph* graph, const std::vector<int>& in_tensors,
                           const std::vector<int>& out_tensors, const layer_param* param,
                           int shape[8], int begin[8], int end[8], int stride[8], int* size0) {
  const int in = in_tensors.at(0);
  for (int j = 0; j < 8; ++j) begin[j] = 0;
  const int d = tensor_dims8(graph, in, shape);
  // Starts and sizes are host data of inputs 1 and 2; too few entries would
  // be read past their buffers.
  const int32_t* lists[2] = {nullptr, nullptr};
  for (int k = 0; k < 2; ++k) {
    const HostMem& mem = graph->get_tensor_param(in_tensors.at(1 + k)).host_mem;
    // The values must be known at compile time. Four dims need 16 bytes in each of the two lists.
    if (mem.int_data() == nullptr || mem.mem_size() < sizeof(int32_t) * static_cast<uint64_t>(d)) {
      QY_FATAL_NO_TRACE(
          "qy7104_global_slice_v2_ctrl: slice layer \"%s\" has %s for fewer than %d dims",
          layer_name(graph, out_tensors).c_str(), k == 0 ? "starts" : "sizes", d);
    }
    lists[k] = mem.int_data();
  }
  const int32_t* start = lists[0];
  const int32_t* size = lists[1];
  const uint32_t mask = param->layer_param_u.slice_param.slice_mask;
  for (int j = 0; j < 8; ++j) {
    // These defaults select the whole dim. They stay in force for masked dims and for those past
    // the tensor's own, since the next loop skips or does not reach them.
    end[j] = shape[j];
    stride[j] = 1;
  }
  for (int j = 0; j < d; ++j) {
    // A set bit j leaves dim j uncut. A mask of 5 keeps dims 0 and 2 whole and lets the lists cut
    // the others.
    if ((mask >> j) & 1u) continue;
    // For an extent of 10, a start of -3 becomes 7. A size of 2 then ends at 9, and a size of -1
    // runs to 10.
    begin[j] = start[j] < 0 ? start[j] + shape[j] : start[j];
    end[j] = size[j] == -1 ? shape[j] : begin[j] + size[j];
    // A size that reaches past the end is cut and logged, not refused. Start 7 with size 5 would
    // end at 12 and is set to 10.
    if (end[j] > shape[j]) {
      QYLOG(2) << "slice_end[" << j << "]>input_shape[" << j << "]:" << end[j] << " vs "
               << shape[j];
      end[j] = shape[j];
    }
  }
  // Reports the requested size of dim 0, before the cut at the end of the dim. The caller may pass
  // null if it does not need it.
  if (size0 != nullptr) *size0 = size[0] == -1 ? end[0] - begin[0] : size[0];
  return d;
}

// The 32-bit form works without scratch. The 8-bit form needs it when the batch is cut in a 4N
// layout or when the two layouts differ, and otherwise both scratch addresses stay 0.
void qy7104_global_slice_v2_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                 const std::vector<int>& out_tensors, const layer_param* param) {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  int shape[8], begin[8], end[8], stride[8], size0 = 0;
  const int d = qy7104_slice_v2_arrays(graph, in_tensors, out_tensors, param, shape, begin, end,
                                       stride, &size0);
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  if (is_32bit(data_type)) {
    cmd_id_node* node = ctx->get_cmd_id_node();
    // The two zeros are the begin and end masks. The slice mask has already been worked into the
    // arrays, so passing it again would be redundant.
    qy7104_func(__func__)->dl_nodechip_stride_slice(gaddr(graph, in), gaddr(graph, out), shape, d,
                                                    0, 0, begin, end, stride, node);
    return;
  }
  assert_fix8b(data_type);
  const int in_mode = graph->get_tensor_global_store_mode(in);
  const int out_mode = graph->get_tensor_global_store_mode(out);
  const uint64_t buffer = scratch_addr(param->global_buffer_addr);
  uint64_t a = 0, b = 0;
  // In 4N four batches are interleaved, so cutting the batch breaks up the groups and needs an
  // intermediate form. This case is tested before the comparison of the modes because it may need
  // two buffers.
  if (in_mode == STORE_MODE_4N && size0 != shape[0]) {
    const int input_dim = d;
    // The size of the first area is computed from shape[0] to shape[3], which is right only for
    // exactly four dims.
    QY_ASSERT(input_dim == 4, "input_dim:%d should be 4", input_dim);
    a = buffer;
    if (out_mode == STORE_MODE_4N) {
      // The second area starts behind the whole first one, with the batch rounded up to a group of
      // four. An input of 6 x 3 x 10 x 10 takes 8 * 3 * 100 = 2400 bytes.
      b = buffer + static_cast<uint64_t>(shape[3]) *
                       (static_cast<uint64_t>(ceiling_func(shape[0], 4)) * 4 * shape[1]) * shape[2];
    }
  } else if (in_mode != out_mode) {
    // The batch is kept and only the layout changes, which one area covers.
    a = buffer;
  }
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_stride_slice_fix8b(gaddr(graph, in), gaddr(graph, out), a, b,
                                                        nullptr, shape, d, in_mode, out_mode, 0, 0,
                                                        begin, end, stride, 0, node);
}

// Each of the four dims has a pair of paddings, before and after. The 32-bit kernel takes the fill
// value as it is. The 8-bit kernel takes a single byte and may need a buffer on either side.
void qy7104_global_pad_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                            const std::vector<int>& out_tensors, const layer_param* param) {
  QYLOG(4) << "call_gdma_include_layer_compiler: QYNET_PAD";
  const pad_layer_param& pp = param->layer_param_u.pad_param;
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const nchw is = tensor_nchw(graph, in);
  int paddings[4][2];
  std::memcpy(paddings, pp.paddings, sizeof(paddings));
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  cmd_id_node* node = ctx->get_cmd_id_node();
  if (is_32bit(data_type)) {
    qy7104_func(__func__)->dl_nodechip_pad(gaddr(graph, in), gaddr(graph, out), is.n, is.c, is.h,
                                           is.w, paddings, pp.pad_mode, pp.pad_val, node);
    return;
  }
  assert_fix8b(data_type);
  const bool in4n = graph->get_tensor_global_store_mode(in) == STORE_MODE_4N;
  const bool out4n = graph->get_tensor_global_store_mode(out) == STORE_MODE_4N;
  uint64_t a = 0, b = 0;
  // Both 4N with an unpadded batch: the kernel moves whole batch groups.
  if (!(in4n && out4n && paddings[0][0] + paddings[0][1] == 0)) {
    // Each 4N side gets a buffer of its own, the input the first and the output the second. A 1N
    // side is passed with address 0.
    if (in4n) a = scratch_addr(param->global_buffer_addr);
    if (out4n) b = scratch_addr(param->global_buffer_addr2);
  }
  // The fill value loses its fraction, is limited to the range of int, and is then cut to one
  // byte. For an unsigned tensor 255.0 becomes the byte 0xFF, whatever sign char has.
  const char value = static_cast<char>(qy7104_kernel_int(pp.pad_val));
  qy7104_func(__func__)->dl_nodechip_pad_fix8b(gaddr(graph, in), gaddr(graph, out), in4n, a, out4n,
                                               b, is.n, is.c, is.h, is.w, paddings, pp.pad_mode,
                                               value, node);
}

// The caller supplies the shape and the slice arrays, already resolved, so both kernels get 0 for
// the begin and end masks. The shrink mask goes to the 8-bit kernel only, where dropping the batch
// dim affects the layout.
void qy7104_global_strideslice_ctrl(NetGraph* graph, Context* ctx,
                                    const std::vector<int>& in_tensors,
                                    const std::vector<int>& out_tensors, const layer_param* param,
                                    const int* shape, int dims, const int* begin, const int* end,
                                    const int* stride, int shrink_axis_mask) {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  if (dims < 1 || dims > 8) {
    QY_FATAL_NO_TRACE("%s: strided slice layer \"%s\" has %d dims, 1 to 8 are sliced", __func__,
                      layer_name(graph, out_tensors).c_str(), dims);
  }
  // The kernels read 8 entries of every array.
  int s[8], b[8], e[8], st[8];
  // The caller's arrays need only dims entries. The rest are filled to describe an extent of 1
  // that is taken whole.
  for (int i = 0; i < 8; ++i) {
    s[i] = i < dims ? shape[i] : 1;
    b[i] = i < dims ? begin[i] : 0;
    e[i] = i < dims ? end[i] : 1;
    st[i] = i < dims ? stride[i] : 1;
  }
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  if (is_32bit(data_type)) {
    cmd_id_node* node = ctx->get_cmd_id_node();
    qy7104_func(__func__)->dl_nodechip_stride_slice(gaddr(graph, in), gaddr(graph, out), s, dims, 0,
                                                    0, b, e, st, node);
    return;
  }
  assert_fix8b(data_type);
  // The stride of dim 0 is the divisor in the computation of n_out. The test stands after the
  // 32-bit return because only the 8-bit path divides.
  if (st[0] == 0) {
    QY_FATAL_NO_TRACE("%s: strided slice layer \"%s\" has stride 0 in dim 0", __func__,
                      layer_name(graph, out_tensors).c_str());
  }
  const int in_mode = graph->get_tensor_global_store_mode(in);
  const int out_mode = graph->get_tensor_global_store_mode(out);
  const uint64_t buffer = scratch_addr(param->global_buffer_addr);
  // Counts the batches that remain. Begin 1, end 8 and stride 3 give 7 / 3, rounded up to 3, for
  // batches 1, 4 and 7. Dividing as double keeps the fraction that integer division would drop,
  // and it also works for a negative stride: from 5 to 0 by -2 gives 3.
  const int n_out = static_cast<int>(std::ceil(static_cast<double>(e[0] - b[0]) / st[0]));
  uint64_t a = 0, bb = 0;
  // Bit 0 of the shrink mask removes the batch dim altogether. The 4N grouping changes then, even
  // if the number of batches stays the same.
  if (in_mode == STORE_MODE_4N && (s[0] != n_out || (shrink_axis_mask & 1) != 0)) {
    a = buffer;
    if (out_mode == STORE_MODE_4N) {
      uint64_t bytes = static_cast<uint64_t>(ceiling_func(s[0], 4)) * 4;
      // Multiplies over the real dims, so the second area is placed correctly for shapes of other
      // than four dims too.
      for (int i = 1; i < dims; ++i) bytes *= static_cast<uint64_t>(s[i]);
      bb = a + bytes;
    }
  } else if (in_mode != out_mode) {
    a = buffer;
  }
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_stride_slice_fix8b(gaddr(graph, in), gaddr(graph, out), a, bb,
                                                        nullptr, s, dims, in_mode, out_mode, 0, 0,
                                                        b, e, st, shrink_axis_mask, node);
}

// A slice that starts at 0 in each dim and ends at the output's extent. An input of 1 x 3 x 10 x
// 10 with an output of 1 x 3 x 6 x 6 keeps the first 6 rows and columns. The second input is not
// read here, because the output shape already holds the result.
void qy7104_global_slicelike_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                  const std::vector<int>& out_tensors, const layer_param*) {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  int in_shape[8], out_shape[8];
  const int d = tensor_dims8(graph, in, in_shape);
  // The dim count is not needed. An output with fewer dims than the input reads as 1 in the
  // missing places.
  tensor_dims8(graph, out, out_shape);
  // 8 entries: the 8-bit kernel reads that many.
  int begin[8] = {0, 0, 0, 0, 0, 0, 0, 0}, end[8], stride[8];
  for (int i = 0; i < 8; ++i) {
    end[i] = i < d ? out_shape[i] : 1;
    stride[i] = 1;
  }
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  cmd_id_node* node = ctx->get_cmd_id_node();
  if (is_32bit(data_type)) {
    qy7104_func(__func__)->dl_nodechip_stride_slice(gaddr(graph, in), gaddr(graph, out), in_shape,
                                                    d, 0, 0, begin, end, stride, node);
  } else if (is_fix8b(data_type)) {
    // No begin or end masks, as the float form and the strided slice pass.
    qy7104_func(__func__)->dl_nodechip_stride_slice_fix8b(
        gaddr(graph, in), gaddr(graph, out), 0, 0, nullptr, in_shape, d,
        graph->get_tensor_global_store_mode(in), graph->get_tensor_global_store_mode(out), 0, 0,
        begin, end, stride, 0, node);
  } else {
    QY_ASSERT(0, "SliceLike: unsupported data type:%d !", data_type);
  }
}

// Cuts one input along an axis into several outputs. The axis and the number of split sizes are
// checked first because both are used as bounds for reading arrays.
void qy7104_global_splittf_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                const std::vector<int>& out_tensors, const layer_param* param) {
  const split_tf_layer_param_t& sp = param->layer_param_u.split_tf_layer_param;
  const int in = in_tensors.at(0);
  int shape[8];
  const int d = tensor_dims8(graph, in, shape);
  // Any negative axis counts from the end.
  const int axis = sp.axis < 0 ? sp.axis + d : sp.axis;
  if (axis < 0 || axis >= d) {
    QY_FATAL_NO_TRACE("%s: split layer \"%s\" has axis %d for %d dims", __func__,
                      layer_name(graph, out_tensors).c_str(), sp.axis, d);
  }
  // The record holds at most 8 sizes; a larger count would read past them.
  if (sp.split_num < 1 || sp.split_num > 8) {
    QY_FATAL_NO_TRACE("%s: split layer \"%s\" has %d split sizes, 1 to 8 are read", __func__,
                      layer_name(graph, out_tensors).c_str(), sp.split_num);
  }
  // Works out the actual sizes from the recorded ones and the extent of the axis. The number of
  // parts is taken from the result and not from split_num.
  std::vector<int> sizes = get_split_vector(sp.split_num, sp.split_size, shape[axis]);
  const int k = static_cast<int>(sizes.size());
  // An address is read for each part, so there must be at least that many outputs. More outputs
  // than parts are accepted.
  if (k > static_cast<int>(out_tensors.size())) {
    QY_FATAL_NO_TRACE("%s: split layer \"%s\" makes %d parts for %d outputs", __func__,
                      layer_name(graph, out_tensors).c_str(), k,
                      static_cast<int>(out_tensors.size()));
  }
  std::vector<uint64_t> addrs(k);
  for (int i = 0; i < k; ++i) addrs[i] = gaddr(graph, out_tensors[i]);
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  cmd_id_node* node = ctx->get_cmd_id_node();
  if (is_32bit(data_type)) {
    qy7104_func(__func__)->dl_nodechip_split_tf(gaddr(graph, in), addrs.data(), d, shape, axis,
                                                sizes.data(), k, node);
    return;
  }
  assert_fix8b(data_type);
  const uint64_t buffer = scratch_addr(param->global_buffer_addr);
  // The second scratch area follows the first after as many bytes as the input occupies, including
  // the filler batches of a 4N layout. The store mode of the first output stands for the other
  // outputs too.
  qy7104_func(__func__)->dl_nodechip_split_tf_fix8b(
      gaddr(graph, in), buffer, buffer + global_bytes(graph, in), nullptr, shape, d,
      graph->get_tensor_global_store_mode(in), graph->get_tensor_global_store_mode(out_tensors[0]),
      axis, sizes.data(), k, addrs.data(), node);
}

// ---- softmax, top-k and cumulative sum

void qy7104_global_softmax_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                const std::vector<int>& out_tensors, const layer_param* param) {
  QYLOG(4) << "net_compiler qycompiler softmax";
  const softmax_layer_param& sp = param->layer_param_u.softmax_param;
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  QY_ASSERT(data_type == DTYPE_FP32 || data_type == DTYPE_INT8 || data_type == DTYPE_UINT8,
            "data_type:%d should beDTYPE_FP32: 0 or DTYPE_INT8: 2 or DTYPE_UINT8: 3", data_type);
  // Code 0 is FP32, 1 is INT8 and 2 is UINT8. The assertion before it leaves no other type.
  const int in_code = data_type == DTYPE_FP32 ? 0 : data_type == DTYPE_INT8 ? 1 : 2;
  int shape[8];
  const int dims = graph->get_tensor_dim(in, shape, 0, false);
  int outer = 1, mid = 1, inner = 1;
  for (int i = 0; i < dims; ++i) {
    // Folds the shape around the softmax dims, with end_axis included in the middle part. With 2 x
    // 10 x 4 x 4 and both axes 1, outer is 2, mid is 10 and inner is 16.
    int& extent = i < sp.begin_axis ? outer : i <= sp.end_axis ? mid : inner;
    extent *= shape[i];
  }
  const nchw is = tensor_nchw(graph, in);
  const int mode = graph->get_tensor_global_store_mode(in);
  const uint64_t buffer = mode == STORE_MODE_4N ? param->global_buffer_addr : 0;
  const float scale = in_code == 0 ? 0.0f : sp.scale_val;
  cmd_id_node* node = ctx->get_cmd_id_node();
  // The kernel gets the folded shape as well as n, c, h, w. The scratch address is 0 unless the
  // input is 4N, and the scale is 0 for float.
  qy7104_func(__func__)->dl_nodechip_softmax_forward_parallel(
      gaddr(graph, in), gaddr(graph, out), outer, mid, inner, 1, is.n, is.c, is.h, is.w, mode,
      buffer, in_code, scale, sp.log != 0, node);
}

// Both outputs are required, the values first and the indices second, and at() throws if one is
// missing. The fixed-point kernel takes the same arguments plus the input's sign.
void qy7104_global_topk_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                             const std::vector<int>& out_tensors, const layer_param* param) {
  const topk_layer_param& tp = param->layer_param_u.topk_param;
  const int in = in_tensors.at(0);
  const uint64_t values = gaddr(graph, out_tensors.at(0)),
                 indices = gaddr(graph, out_tensors.at(1));
  const nchw is = tensor_nchw(graph, in);
  cmd_id_node* node = ctx->get_cmd_id_node();
  if (graph->get_tensor_data_type(in) == DTYPE_FP32) {
    qy7104_func(__func__)->dl_nodechip_topk(gaddr(graph, in), values, indices, tp.k, tp.dim, is.n,
                                            is.c, is.h, is.w, node);
    return;
  }
  qy7104_func(__func__)->dl_nodechip_topk_fix8b(gaddr(graph, in), values, indices, tp.k, tp.dim,
                                                is.n, is.c, is.h, is.w, graph->get_tensor_sign(in),
                                                node);
}

// Only FP32 is supported, so there is no second branch. The dim to sum along goes to the kernel as
// the parameters give it, together with the four-dim view of the input.
void qy7104_global_cumsum_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                               const std::vector<int>& out_tensors, const layer_param* param) {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  if (data_type != DTYPE_FP32) {
    QY_ASSERT(0, "data_type: %d should be DTYPE_FP32:0", data_type);
  }
  const nchw is = tensor_nchw(graph, in);
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_cumsum(gaddr(graph, in), gaddr(graph, out),
                                            param->layer_param_u.cumsum_param.dim, is.n, is.c, is.h,
                                            is.w, node);
}

// ---- integer arithmetic and lookup tables

namespace {

// A tensor's own dims as the unsigned array the integer kernels read.
int unsigned_shape(const NetGraph* g, int id, uint32_t (&shape)[8]) {
  // Entries past the tensor's dims are 0 here, not 1 as in tensor_dims8, so they must not be
  // multiplied in. The parameter is a reference to an array of exactly 8, and a shorter one does
  // not compile.
  int s[8] = {0};
  const int dims = g->get_tensor_dim(id, s, 0, false);
  for (int i = 0; i < 8; ++i) shape[i] = static_cast<uint32_t>(s[i]);
  return dims;
}

bool is_8bit_type(int t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }
// Only the 8-bit and 16-bit signed types count. The arguments are plain ints because the type of a
// constant operand comes from the parameters as a number.
bool is_signed_type(int t) { return t == DTYPE_INT8 || t == DTYPE_INT16; }

}  // namespace

// The second operand is either a tensor or a constant from the parameters. Without a second input
// its address and shape go as 0, and if_const and b_value describe the operand.
void qy7104_global_bitwise_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                const std::vector<int>& out_tensors, const layer_param* param) {
  const bitwise_layer_param& bp = param->layer_param_u.bitwise_param;
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  uint32_t shape_a[8], shape_b[8] = {0};
  const int axes_num = unsigned_shape(graph, in, shape_a);
  uint64_t b_addr = 0;
  if (in_tensors.size() > 1) {
    const int axes_num2 = unsigned_shape(graph, in_tensors[1], shape_b);
    // The call carries a single count of dims for both shapes, so the two tensors must have
    // equally many. The extents themselves are not compared here.
    QY_ASSERT(axes_num == axes_num2, "axes_num:%d not equal to axes_num2:%d", axes_num, axes_num2);
    b_addr = gaddr(graph, in_tensors[1]);
  }
  // The width is a code and not a byte count: 1 for 8-bit, 2 for 16-bit and 3 for INT32. Signs do
  // not matter to bitwise operations. FP32 ends in the default case.
  int width = 0;
  switch (graph->get_tensor_data_type(in)) {
    case DTYPE_INT8:
    case DTYPE_UINT8:
      width = 1;
      break;
    case DTYPE_INT16:
    case DTYPE_UINT16:
      width = 2;
      break;
    case DTYPE_INT32:
      width = 3;
      break;
    default:
      QYLOG(0) << "bitwise does not support this data type";
      exit(-1);
  }
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_bitwise_forward_global(
      gaddr(graph, in), b_addr, gaddr(graph, out), shape_a, shape_b, axes_num, width, bp.if_const,
      bp.b_value, bp.bitwise_op, node);
}

// Applies an operation to two operands that are each walked with an offset or strides of their
// own. Either operand may be a constant, and the code first sorts out which side the tensors are
// on. The type of the first input then selects the float or the fixed-point kernel.
void qy7104_global_stridecalc_ctrl(NetGraph* graph, Context* ctx,
                                   const std::vector<int>& in_tensors,
                                   const std::vector<int>& out_tensors, const layer_param* param) {
  const stridecalc_layer_param& sp = param->layer_param_u.stridecalc_param;
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  uint32_t shape_a[8], shape_b[8];
  const int dims = unsigned_shape(graph, in, shape_a);
  // With a constant operand the second shape stays equal to the first. Only a real second tensor
  // overwrites it.
  std::memcpy(shape_b, shape_a, sizeof(shape_a));
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  int a_type = data_type, b_type = data_type;
  uint64_t a_addr = 0, b_addr = 0;
  // Two tensors are taken as A and B in that order. With one tensor, a_is_const puts it on the B
  // side, and otherwise it is A. The side without a tensor keeps address 0 and takes its type from
  // const_dtype.
  if (in_tensors.size() > 1) {
    a_addr = gaddr(graph, in);
    b_addr = gaddr(graph, in_tensors[1]);
    unsigned_shape(graph, in_tensors[1], shape_b);
    b_type = graph->get_tensor_data_type(in_tensors[1]);
  } else if (sp.a_is_const) {
    // The constant is the left operand: the one input is B.
    b_addr = gaddr(graph, in);
    a_type = sp.const_dtype;
  } else {
    a_addr = gaddr(graph, in);
    b_type = sp.const_dtype;
  }
  uint32_t offset[8], a_stride[8], b_stride[8];
  for (int i = 0; i < 8; ++i) {
    offset[i] = static_cast<uint32_t>(sp.offset[i]);
    a_stride[i] = static_cast<uint32_t>(sp.a_stride[i]);
    b_stride[i] = static_cast<uint32_t>(sp.b_stride[i]);
  }
  const uint64_t out_addr = gaddr(graph, out);
  if (data_type == DTYPE_FP32) {
    cmd_id_node* node = ctx->get_cmd_id_node();
    qy7104_func(__func__)->dl_nodechip_stridecalc_forward_global(
        a_addr, b_addr, out_addr, shape_a, shape_b, offset, a_stride, b_stride, dims, sp.op_code,
        param->result_add != 0, sp.a_is_const != 0, sp.b_is_const != 0, sp.const_val, node);
    return;
  }
  if (!is_fix8b(data_type) && !is_fix16b(data_type)) {
    QYLOG(0) << "stride_cal does not support this data type";
    exit(-1);
  }
  const int out_type = graph->get_tensor_data_type(out);
  int is_8bit[3] = {is_8bit_type(a_type), is_8bit_type(b_type), is_8bit_type(out_type)};
  // Both flag arrays are ordered A, B, output. Only the width is adjusted for a constant
  // afterwards. Its sign stays that of const_dtype, so an INT16 constant beside a UINT8 tensor
  // counts as signed and 8-bit.
  int is_signed[3] = {is_signed_type(a_type), is_signed_type(b_type), is_signed_type(out_type)};
  // A constant operand is read at the width of the other one.
  if (sp.a_is_const) {
    is_8bit[0] = is_8bit[1];
  } else if (sp.b_is_const) {
    is_8bit[1] = is_8bit[0];
  }
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_stridecalc_fix8b_forward_global(
      a_addr, b_addr, out_addr, shape_a, shape_b, offset, a_stride, b_stride, dims, sp.op_code,
      sp.a_is_const != 0, sp.b_is_const != 0, qy7104_kernel_int(sp.const_val), is_8bit, is_signed,
      param->if_relu != 0, param->result_add != 0, node);
}

// Shifts 16-bit or 32-bit integers by a constant or by the values of a second tensor. Other input
// types exit, while the output may also be narrower.
void qy7104_global_arithshift_ctrl(NetGraph* graph, Context* ctx,
                                   const std::vector<int>& in_tensors,
                                   const std::vector<int>& out_tensors, const layer_param* param) {
  const arith_shift_layer_param& ap = param->layer_param_u.arith_shift_param;
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  if (!is_fix16b(data_type) && data_type != DTYPE_INT32 && data_type != DTYPE_UINT32) {
    QYLOG(0) << "does not support datatype";
    exit(-1);
  }
  const bool two_inputs = in_tensors.size() > 1;
  const DATA_TYPE_T out_type = graph->get_tensor_data_type(out);
  // The slots hold width codes for the input, the shift tensor, an entry left at 0, and the
  // output. Code 1 is 16-bit and 2 is 32-bit. The 3 in the second slot stands as long as there is
  // no shift tensor.
  int widths[4] = {is_fix16b(data_type) ? 1 : 2, 3, 0, 0};
  if (two_inputs) widths[1] = is_fix16b(graph->get_tensor_data_type(in_tensors[1])) ? 1 : 2;
  // An output that is neither 16-bit nor a 32-bit integer gets code 0, which covers the 8-bit
  // types.
  widths[3] = is_fix16b(out_type)                                     ? 1
              : (out_type == DTYPE_INT32 || out_type == DTYPE_UINT32) ? 2
                                                                      : 0;
  int shape_a[4], shape_b[4] = {0, 0, 0, 0};
  graph->get_tensor_dim(in, shape_a, 4, false);
  // The second shape is needed only if the shift is not constant. In that case at() insists that
  // the tensor exists, and otherwise the shape stays at zeros.
  if (ap.shift_is_const == 0) graph->get_tensor_dim(in_tensors.at(1), shape_b, 4, false);
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_arith_shift_forward(
      gaddr(graph, in), two_inputs ? gaddr(graph, in_tensors[1]) : 0, gaddr(graph, out), shape_a,
      shape_b, 4, 4, ap.shift_is_const != 0, ap.is_num_neuron != 0, ap.shift_type, ap.shift_num,
      widths, graph->get_tensor_sign(in), node);
}

void qy7104_global_eltwise_binary_ex_ctrl(NetGraph* graph, Context* ctx,
                                          const std::vector<int>& in_tensors,
                                          const std::vector<int>& out_tensors,
                                          const layer_param* param) {
  const std::vector<int>& layer_in_tensors = in_tensors;
  QY_ASSERT(layer_in_tensors.size() == 3, "in_tensors_size:%lu should be 3",
            static_cast<unsigned long>(layer_in_tensors.size()));
  QYLOG(4) << "qy7104_global_eltwise_binary_ex_ctrl(): QYNET_ELTWISE_EX";
  // The int stored behind the record's shifts, passed as it stands.
  int trailing = 0;
  // Reads the word that directly follows the binary record inside the parameter union, so it
  // depends on the size of that record. Copying bytes avoids reading through a pointer of another
  // type.
  std::memcpy(
      &trailing,
      reinterpret_cast<const char*>(&param->layer_param_u) + sizeof(eltwise_binary_layer_param),
      sizeof(trailing));
  const int a = in_tensors[0];
  const nchw is = tensor_nchw(graph, a);
  // Only the first input's shape is passed, so the other two inputs are taken to have the same
  // one. Signs are passed for the first two.
  uint32_t shape[4] = {static_cast<uint32_t>(is.n), static_cast<uint32_t>(is.c),
                       static_cast<uint32_t>(is.h), static_cast<uint32_t>(is.w)};
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_eltwise_binary_ex_forward(
      gaddr(graph, a), gaddr(graph, in_tensors[1]), gaddr(graph, in_tensors[2]),
      gaddr(graph, out_tensors.at(0)), shape, graph->get_tensor_sign(a),
      graph->get_tensor_sign(in_tensors[1]), trailing, static_cast<void*>(node));
}

// Input 1 is the table. Only the input has to be 8-bit, as its values select the entries. The
// output may be wider, and a flag tells the kernel which it is.
void qy7104_global_lut_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                            const std::vector<int>& out_tensors, const layer_param*) {
  const int in = in_tensors.at(0), table = in_tensors.at(1), out = out_tensors.at(0);
  assert_fix8b(graph->get_tensor_data_type(in));
  // Dims past the third are folded into the fourth; missing ones are 1.
  int d[4];
  graph->get_tensor_dim(in, d, 4, false);
  cmd_id_node* node = ctx->get_cmd_id_node();
  // The two layout flags have opposite senses: the input's is 1 for a 1N tensor, the output's is 1
  // for a 4N tensor. Making them look alike would swap a layout.
  qy7104_func(__func__)->dl_nodechip_lut(
      gaddr(graph, in), gaddr(graph, out), gaddr(graph, table), d[0], d[1], d[2], d[3],
      graph->get_tensor_global_store_mode(in) == STORE_MODE_1N ? 1 : 0,
      is_fix8b(graph->get_tensor_data_type(out)) ? 1 : 0,
      graph->get_tensor_global_store_mode(out) == STORE_MODE_4N ? 1 : 0, node);
}

// ---- interpolation, YOLO, group norm, masks and sequence generation

namespace {

// The platform values under which the kernels take the 32-bit form.
bool interp_platform_wide(int platform_sp) {
  return platform_sp == 2 || platform_sp == 3 || platform_sp == 5;
}

}  // namespace

// Float data, and INT32 data under certain platform values, take the 32-bit kernel. The 8-bit
// types have their own kernel, and what remains exits, INT32 under the other platform values
// included.
void qy7104_global_interp_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                               const std::vector<int>& out_tensors, const layer_param* param) {
  const interp_layer_param& ip = param->layer_param_u.interp_param;
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const uint64_t in_addr = gaddr(graph, in), out_addr = gaddr(graph, out);
  const nchw is = tensor_nchw(graph, in);
  const int oh = graph->get_tensor_height(out, GROUP_NORMAL);
  const int ow = graph->get_tensor_width(out, GROUP_NORMAL);
  cmd_id_node* node = ctx->get_cmd_id_node();
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  // The platform is tested for INT32 only. FP32 qualifies under whatever platform value the layer
  // carries.
  if (data_type == DTYPE_FP32 ||
      (data_type == DTYPE_INT32 && interp_platform_wide(ip.platform_sp))) {
    qy7104_func(__func__)->dl_nodechip_interp_forward_parallel(
        in_addr, out_addr, is.n, is.c, is.h, is.w, ip.pad_bag, ip.pad_end, oh, ow,
        ip.align_corners != 0, ip.half_pixel_centers != 0, ip.platform_sp, node);
  } else if (is_fix8b(data_type)) {
    // The platform reaches this kernel only as a yes or no, by the same test that admits INT32 to
    // the other kernel. The last flag is 1 for unsigned input.
    qy7104_func(__func__)->dl_nodechip_interp_forward_fix8b_parallel(
        in_addr, out_addr, is.n, is.c, is.h, is.w, ip.pad_bag, ip.pad_end, oh, ow,
        interp_platform_wide(ip.platform_sp) ? 1 : 0, data_type == DTYPE_UINT8 ? 1 : 0, node);
  } else {
    QYLOG(0) << "does not support global interp fix8b";
    exit(-1);
  }
}

// Float only. The type is checked before the parameters are read and before a node is fetched.
void qy7104_global_yolo_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                             const std::vector<int>& out_tensors, const layer_param* param) {
  QYLOG(4) << "call_gdma_include_layer_compiler: QYNET_YOLO";
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  if (graph->get_tensor_data_type(in) != DTYPE_FP32) {
    QYLOG(0) << "does not support global yolo fix8b";
    exit(-1);
  }
  const yolo_layer_param& yp = param->layer_param_u.yolo_param;
  const nchw is = tensor_nchw(graph, in);
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_yolo(gaddr(graph, in), gaddr(graph, out), is.n, is.c, is.h,
                                          is.w, yp.n, yp.classes, yp.coords, yp.background,
                                          yp.softmax, node);
}

// The affine value is a pair of bits that say which of the scale and the bias exist. It decides
// the positions in the input list and is also passed to the kernel.
void qy7104_global_groupnorm_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                  const std::vector<int>& out_tensors, const layer_param* param) {
  const group_norm_layer_param& gp = param->layer_param_u.group_norm_param;
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  // Bit 0: a scale follows the data; bit 1: a bias follows it.
  const uint64_t scale = (gp.affine & 1) != 0 ? gaddr(graph, in_tensors.at(1)) : 0;
  // The position of the bias depends on the scale. With affine 3 the scale is input 1 and the bias
  // input 2. With affine 2 there is no scale, and the bias is input 1.
  const uint64_t bias =
      (gp.affine & 2) != 0 ? gaddr(graph, in_tensors.at((gp.affine & 1) != 0 ? 2 : 1)) : 0;
  if (graph->get_tensor_data_type(in) != DTYPE_FP32) {
    QY_ASSERT(0, "none");
  }
  const nchw is = tensor_nchw(graph, in);
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_group_norm(gaddr(graph, in), scale, bias, gaddr(graph, out),
                                                is.n, is.c, is.h, is.w, gp.group_num, gp.eps,
                                                gp.affine, node);
}

// The mask is the second input. Data and mask are passed with their own shapes and their own dim
// counts, so the mask may have fewer dims than the data.
void qy7104_global_maskedfill_ctrl(NetGraph* graph, Context* ctx,
                                   const std::vector<int>& in_tensors,
                                   const std::vector<int>& out_tensors, const layer_param* param) {
  const int in = in_tensors.at(0), mask = in_tensors.at(1), out = out_tensors.at(0);
  int in_shape[8], mask_shape[8];
  const int in_dims = graph->get_tensor_dim(in, in_shape, 0, false);
  const int mask_dims = graph->get_tensor_dim(mask, mask_shape, 0, false);
  if (graph->get_tensor_data_type(in) != DTYPE_FP32) {
    QYLOG(0) << "masked_fill does not support this data type yet";
    exit(-1);
  }
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_masked_fill(
      gaddr(graph, in), gaddr(graph, mask), gaddr(graph, out), in_shape, mask_shape, in_dims,
      mask_dims, param->layer_param_u.masked_fill_param.value, node);
}

// Float only. The tensor is passed with its real dims instead of the four-dim view, and lower and
// upper from the parameters describe the band that is kept.
void qy7104_global_matrix_band_part_ctrl(NetGraph* graph, Context* ctx,
                                         const std::vector<int>& in_tensors,
                                         const std::vector<int>& out_tensors,
                                         const layer_param* param) {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  if (graph->get_tensor_data_type(in) != DTYPE_FP32) {
    QYLOG(4) << "Matrix band part layer only supports FP32 for now!";
    QY_ASSERT(0, "none");
  }
  const matrix_band_part_layer_param& mp = param->layer_param_u.matrix_band_part_param;
  int shape[8];
  const int dims = graph->get_tensor_dim(in, shape, 0, false);
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_matrix_band_part(gaddr(graph, in), gaddr(graph, out), shape,
                                                      dims, mp.lower, mp.upper, node);
}

// Writes ascending numbers, and only the output decides how many and of which type. The one input
// is counted but its contents are not read here.
void qy7104_global_sequence_gen_ctrl(NetGraph* graph, Context* ctx,
                                     const std::vector<int>& in_tensors,
                                     const std::vector<int>& out_tensors) {
  const std::vector<int>& layer_in_tensors = in_tensors;
  QY_ASSERT(layer_in_tensors.size() == 1, "sequence gen only has one input");
  const int out = out_tensors.at(0);
  int shape[8];
  const int dims = graph->get_tensor_dim(out, shape, 0, false);
  int64_t count = 1;
  // The product is formed in 64 bits, so a large shape does not wrap before the number of rounds
  // is checked.
  for (int i = 0; i < dims; ++i) count *= shape[i];
  // One round fills one row of execution units in every lane.
  const int64_t eu = graph->chip().get_eu_num(DTYPE_FP32);
  // If there were 32 units, 100 elements would take 4 rounds with 32 per round, and 10 elements a
  // single round of 10. The rounding up in the next line makes the last, partial round count.
  const int per_round = static_cast<int>(std::min(eu, count));
  const int64_t rounds = (count + eu - 1) / eu;
  // The kernel takes the number of rounds as an int, so a larger value must stop before the cast.
  QY_ASSERT(rounds <= std::numeric_limits<int>::max(), "sequence gen of %lld elements",
            static_cast<long long>(count));
  cmd_id_node* node = ctx->get_cmd_id_node();
  // The second argument is the size in bytes of eu numbers of 4 bytes each. The flag after the
  // start and step is 1 for a float output and 0 for other types.
  qy7104_func(__func__)->dl_nodechip_serial_number_gen(
      gaddr(graph, out), static_cast<uint32_t>(4 * eu), 0u, 1,
      graph->get_tensor_data_type(out) == DTYPE_FP32 ? 1 : 0, static_cast<int>(rounds), per_round,
      static_cast<void*>(node));
}

// ---- arg, sort and index select

namespace {

// Product of a tensor's own dims, in 64 bits.
uint64_t element_count(const NetGraph* g, int id) {
  // Counts real elements only. Unlike global_bytes, it does not round the batch of a 4N tensor up
  // to a group of four.
  int shape[8];
  const int dims = tensor_dims8(g, id, shape);
  uint64_t count = 1;
  for (int i = 0; i < dims; ++i) count *= static_cast<uint64_t>(shape[i]);
  return count;
}

// The range is half open, and an empty one gives 1. The arg generator relies on that when the
// searched dim is the last one.
uint64_t product_of(const int* v, int from, int to) {
  uint64_t p = 1;
  for (int i = from; i < to; ++i) p *= static_cast<uint64_t>(v[i]);
  return p;
}

// A scratch block of the arg kernel: batch rounded up to 4, store mode 0.
uint64_t arg_block(Context* ctx, int n, int c, int h, int w, DATA_TYPE_T dtype) {
  qycompiler_mem_info mem;
  // Asks the context for device memory at generation time, whereas other generators use the buffer
  // named in the layer parameters. A batch of 5 is requested as 8, enough for a 4N tensor.
  ctx->qycompiler_get_device_neuron(&mem, align4(n), c, h, w, dtype, 0);
  return mem.address;
}

// Marks an absent second output with the largest signed 64-bit value. It differs from the 0 and
// the all-ones value that mean no buffer elsewhere, so scratch_addr would not recognise it.
constexpr uint64_t kNoSecondOutput = 0x7FFFFFFFFFFFFFFFull;

}  // namespace

// Finds the position of an extreme value along one axis. The first output is required, and the
// second is optional and replaced by a marker. The kernels take four dims, so larger shapes are
// folded around the axis without merging the axis itself into a neighbour.
void qy7104_global_arg_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                            const std::vector<int>& out_tensors, const layer_param* param) {
  QYLOG(4) << "call_gdma_include_layer_compiler: QYNET_ARG";
  const arg_layer_param& ap = param->layer_param_u.arg_param;
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const uint64_t second = out_tensors.size() > 1 ? gaddr(graph, out_tensors[1]) : kNoSecondOutput;
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  const int out_is_int32 = graph->get_tensor_data_type(out) == DTYPE_INT32 ? 1 : 0;
  const int in_tensor_global_store_mode = graph->get_tensor_global_store_mode(in);
  int shape[8];
  const int shape_size = tensor_dims8(graph, in, shape);
  nchw v = tensor_nchw(graph, in);
  // A negative axis counts from the end of the real dims, so it has to be resolved before the
  // shape is folded.
  int axis = ap.axis < 0 ? ap.axis + shape_size : ap.axis;
  if (data_type == DTYPE_FP32) {
    if (shape_size > 4 && axis > 2) {
      // Keeps the searched dim and the one before it, and folds what lies on either side. With 2 x
      // 3 x 4 x 5 x 6 and axis 3 the shape becomes 6 x 4 x 5 x 6, and the axis becomes 2.
      v = {static_cast<int>(product_of(shape, 0, axis - 1)), shape[axis - 1], shape[axis],
           static_cast<int>(product_of(shape, axis + 1, shape_size))};
      axis = 2;
    }
    cmd_id_node* node = ctx->get_cmd_id_node();
    qy7104_func(__func__)->dl_nodechip_arg(gaddr(graph, in), second, gaddr(graph, out), v.n, v.c,
                                           v.h, v.w, axis, ap.method, out_is_int32, node);
    return;
  }
  // Five dims are the most that the folding in the 8-bit path covers.
  QY_ASSERT(shape_size <= 5, "shape_size:%d shouldn't larger than 4", shape_size);
  assert_fix8b(data_type);
  QY_ASSERT(in_tensor_global_store_mode == STORE_MODE_4N,
            "in_tensor_global_store_mode: %d should be STORE_MODE_4N: 2",
            in_tensor_global_store_mode);
  if (shape_size == 5) {
    // An axis among the first three keeps its number, because only the last two dims are merged.
    if (axis >= 0 && axis <= 2) {
      v = {shape[0], shape[1], shape[2], shape[3] * shape[4]};
    } else if (axis == 3) {
      // The axis is now next to last, so dims 1 and 2 are merged and the searched dim moves to
      // place 2. A shape of 2 x 3 x 4 x 5 x 6 becomes 2 x 12 x 5 x 6.
      v = {shape[0], shape[1] * shape[2], shape[3], shape[4]};
      axis = 2;
    } else if (axis == 4) {
      // For the last axis the merged pair is dims 2 and 3. The same example becomes 2 x 3 x 20 x
      // 6, searched along place 3.
      v = {shape[0], shape[1], shape[2] * shape[3], shape[4]};
      axis = 3;
    } else {
      QY_ASSERT(0, "Arg axis :%d, error!!!", ap.axis);
    }
  }
  const nchw os = tensor_nchw(graph, out);
  // Scratch depends on the axis. An input-sized block is needed for axes 0 and 1, an output-sized
  // one of the data type for axis 0 only, and an output-sized one with 4 bytes per element in each
  // case. Blocks that are not needed go as 0.
  const uint64_t a = axis == 0 || axis == 1 ? arg_block(ctx, v.n, v.c, v.h, v.w, data_type) : 0;
  const uint64_t b = axis == 0 ? arg_block(ctx, os.n, os.c, os.h, os.w, data_type) : 0;
  const uint64_t c = arg_block(ctx, os.n, os.c, os.h, os.w, DTYPE_FP32);
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_arg_fix8b_v2(
      gaddr(graph, in), a, kNoSecondOutput, b, gaddr(graph, out), c, graph->get_tensor_sign(in),
      v.n, v.c, v.h, v.w, axis, ap.method, node, out_is_int32 != 0);
}

// Sorts along one dim and needs several scratch areas, which are carved out of a single buffer. A
// plain sort writes values and indices to two outputs, while an argsort has only one output.
void qy7104_global_sort_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                             const std::vector<int>& out_tensors, const layer_param* param) {
  QYLOG(4) << "net_compiler qycompiler sort";
  const sort_per_dim_layer_param& sp = param->layer_param_u.sort_per_dim_param;
  const int in = in_tensors.at(0);
  int shape[8];
  const int dims = tensor_dims8(graph, in, shape);
  const uint64_t count = element_count(graph, in);
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  // Consecutive areas of 4 bytes per element; the 8-bit values area
  // follows scratch 1 whatever the sign, inside the class's request.
  const uint64_t s0 = scratch_addr(param->global_buffer_addr);
  // The areas lie one behind the other. For 1000 elements of 8-bit data they start at 0, 4000,
  // 8000 and 12000 for s0, s1, the values and the index. For wider data s1 and the values share
  // the start 4000, and the index area begins at 8000.
  const uint64_t s1 = s0 + 4 * count;
  const uint64_t sv = is_fix8b(data_type) ? s1 + 4 * count : s1;
  uint64_t index = sv + 4 * count;
  // An argsort keeps the index area in scratch. In the other case the indices are a result of the
  // layer and go straight to the second output, which must then exist.
  if (sp.is_argsort != 1) {
    if (out_tensors.size() < 2) {
      QY_FATAL_NO_TRACE("%s: sort layer \"%s\" has no index output", __func__,
                        layer_name(graph, out_tensors).c_str());
    }
    index = gaddr(graph, out_tensors[1]);
  }
  const uint64_t out0 = gaddr(graph, out_tensors.at(0));
  cmd_id_node* node = ctx->get_cmd_id_node();
  if (data_type == DTYPE_FP32) {
    qy7104_func(__func__)->dl_nodechip_sort_per_dim(gaddr(graph, in), out0, index, sv, s0, shape,
                                                    dims, sp.dim, sp.is_argsort, sp.stable,
                                                    sp.descending, node);
    return;
  }
  // The 8-bit kernel takes one more scratch area than the float one, s1 placed before s0. The
  // remaining arguments are the same.
  qy7104_func(__func__)->dl_nodechip_sort_per_dim_fix8b(gaddr(graph, in), out0, index, sv, s1, s0,
                                                        shape, dims, sp.dim, sp.is_argsort,
                                                        sp.stable, sp.descending, node);
}

// Picks entries of the data along one dim by the values of the second input. The two scratch areas
// are carved out of one buffer.
void qy7104_global_index_select_ctrl(NetGraph* graph, Context* ctx,
                                     const std::vector<int>& in_tensors,
                                     const std::vector<int>& out_tensors,
                                     const layer_param* param) {
  QYLOG(4) << "net_compiler qycompiler index_select";
  const int data = in_tensors.at(0), index = in_tensors.at(1), out = out_tensors.at(0);
  int shape[8];
  const int dims = tensor_dims8(graph, data, shape);
  const uint64_t count = element_count(graph, data);
  // The index tensor is passed as a flat list, so its own shape does not matter beyond the number
  // of elements.
  const int index_count = static_cast<int>(element_count(graph, index));
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(data);
  // One byte per element for both 8-bit types: the class asks for twice
  // the data's bytes.
  const uint64_t s0 = scratch_addr(param->global_buffer_addr);
  // The second area begins where a full copy of the data would end. For 1000 elements that is 1000
  // bytes on for 8-bit data and 4000 for other types.
  const uint64_t s1 = s0 + (is_fix8b(data_type) ? count : 4 * count);
  const int dim = param->layer_param_u.index_select_param.dim;
  cmd_id_node* node = ctx->get_cmd_id_node();
  if (is_32bit(data_type)) {
    qy7104_func(__func__)->dl_nodechip_index_select(gaddr(graph, data), gaddr(graph, index),
                                                    index_count, gaddr(graph, out), s0, s1, shape,
                                                    dims, dim, node);
    return;
  }
  qy7104_func(__func__)->dl_nodechip_index_select_fix8b(gaddr(graph, data), gaddr(graph, index),
                                                        index_count, gaddr(graph, out), s0, s1,
                                                        shape, dims, dim, node);
}

// ---- channel and axis rearrangement

void qy7104_global_shufflechannel_ctrl(NetGraph* graph, Context* ctx,
                                       const std::vector<int>& in_tensors,
                                       const std::vector<int>& out_tensors,
                                       const layer_param* param) {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const nchw is = tensor_nchw(graph, in);
  const int group = param->layer_param_u.shufflechannel_param.group;
  cmd_id_node* node = ctx->get_cmd_id_node();
  // The two kernels take identical arguments. The type only decides whether channels are moved as
  // 4-byte words or as bytes.
  if (is_32bit(graph->get_tensor_data_type(in))) {
    qy7104_func(__func__)->dl_nodechip_shuffle_channel_forward(
        gaddr(graph, in), gaddr(graph, out), is.n, is.c, is.h, is.w, group, node);
    return;
  }
  qy7104_func(__func__)->dl_nodechip_shuffle_channel_fix8b_forward(
      gaddr(graph, in), gaddr(graph, out), is.n, is.c, is.h, is.w, group, node);
}

// The shape goes in with its real dims and not as the four-dim view, so the axis in the parameters
// keeps its meaning for tensors of more than four dims.
void qy7104_global_reverse_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                const std::vector<int>& out_tensors, const layer_param* param) {
  QYLOG(4) << "Use qyfunc::qy7104()->_nodechip reverse";
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  int shape[8];
  const int dims = tensor_dims8(graph, in, shape);
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_reverse_forward_v2(gaddr(graph, in), gaddr(graph, out), shape,
                                                        dims, param->layer_param_u.reverse_param.axis,
                                                        node);
}

// The float kernel works from the input shape and the stride and uses scratch. The 8-bit kernel
// derives the change from the two shapes instead and is given no buffer.
void qy7104_global_reorg_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                              const std::vector<int>& out_tensors, const layer_param* param) {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const reorg_layer_param& rp = param->layer_param_u.reorg_param;
  int in_shape[4], out_shape[4];
  graph->get_tensor_dim(in, in_shape, 4, false);
  graph->get_tensor_dim(out, out_shape, 4, false);
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  if (data_type == DTYPE_FP32) {
    cmd_id_node* node = ctx->get_cmd_id_node();
    // The single stride from the parameters is passed twice, so both directions are reordered by
    // the same factor.
    qy7104_func(__func__)->dl_nodechip_reorg_forward(
        gaddr(graph, in), gaddr(graph, out), scratch_addr(param->global_buffer_addr), in_shape, 4,
        rp.stride, rp.stride, rp.reverse, node);
    return;
  }
  assert_fix8b(data_type);
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_reorg_forward_fix8b(gaddr(graph, in), gaddr(graph, out),
                                                         in_shape, out_shape, 0, node);
}

void qy7104_global_chshift_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                const std::vector<int>& out_tensors, const layer_param* param) {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  int d[8];
  const int k = tensor_dims8(graph, in, d);
  // Extra dims go into the slots from the last towards the first, one per
  // slot, skipping a slot whose product would pass 65535.
  int p = 4;
  for (int j = 1; j <= 4 && p < k; ++j) {
    // The product is formed in 64 bits so that the comparison itself cannot overflow. tensor_dims8
    // admits at most 8 dims, which leaves no more than four extra ones for the four slots.
    if (static_cast<int64_t>(d[4 - j]) * d[p] <= 65535) {
      d[4 - j] *= d[p];
      ++p;
    }
  }
  // A skipped slot leaves an extra dim without a place. Going on would hand the kernel a shape
  // with too few elements, so the process stops.
  if (p < k) {
    QYLOG(0) << "Input shape is so large for channel shift";
    exit(-1);
  }
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  QYLOG(4) << "Use qyfunc::qy7104()->_nodechip chshift data_type " << data_type;
  const chshift_layer_param& cp = param->layer_param_u.chshift_param;
  const uint32_t dir = static_cast<uint32_t>(cp.shift_dir);
  const uint32_t num = static_cast<uint32_t>(cp.shift_num);
  cmd_id_node* node = ctx->get_cmd_id_node();
  if (is_32bit(data_type)) {
    qy7104_func(__func__)->dl_nodechip_channel_shift_forward(
        gaddr(graph, in), gaddr(graph, out), d[0], d[1], d[2], d[3], dir, num, node);
  } else if (is_fix8b(data_type)) {
    qy7104_func(__func__)->dl_nodechip_channel_shift_forward_fix8b(
        gaddr(graph, in), gaddr(graph, out), d[0], d[1], d[2], d[3], dir, num, node);
  } else {
    QYLOG(0) << "does not support datatype";
    exit(-1);
  }
}

// Joins two tensors alternately along an axis, in steps of a given size. A shape of more than four
// dims is folded into four slots first, with the axis in a slot of its own. The shape of the
// second input is not passed, so it must equal the first.
void qy7104_global_interleave_ctrl(NetGraph* graph, Context* ctx,
                                   const std::vector<int>& in_tensors,
                                   const std::vector<int>& out_tensors, const layer_param* param) {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const interleave_layer_param& ip = param->layer_param_u.interleave_param;
  // Room past the four slots: a shape that needs more fails the product
  // check instead of writing past the array.
  int64_t o[18];
  for (int64_t& v : o) v = 1;
  int axis = ip.axis;
  const int k = graph->get_tensor_shape_size(in);
  int64_t total = 1;
  bool overflowed = false;
  int s[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  if (k <= 4) {
    graph->get_tensor_dim(in, s, 4, false);
    for (int j = 0; j < 4; ++j) o[j] = s[j];
    // The flag is accumulated with |=, so an overflow at an early dim is not hidden by later
    // multiplications that succeed.
    for (int j = 0; j < 4; ++j) overflowed |= __builtin_mul_overflow(total, o[j], &total);
  } else {
    // Up to eight dims are asked for, as many as the array can take.
    const int used = graph->get_tensor_dim(in, s, k < 8 ? k : 8, false);
    int j = 0;
    for (int p = 0; p < used; ++p) {
      overflowed |= __builtin_mul_overflow(total, static_cast<int64_t>(s[p]), &total);
      // The axis dim closes the slot that was being filled and takes the next one alone. With 2 x
      // 3 x 4 x 5 x 6 and axis 2 the slots become 6, 4 and 30, the axis becomes slot 1, and the
      // product is still 720.
      if (p == ip.axis) {
        // For axis 0 nothing has been collected yet, so it takes slot 0 itself. Moving on would
        // leave an extra slot of 1 in front.
        if (ip.axis != 0) ++j;
        o[j] = s[p];
        axis = j;
        ++j;
      } else if (o[j] <= 65535) {
        o[j] *= s[p];
      } else {
        ++j;
        o[j] = s[p];
      }
    }
  }
  // A product past 64 bits cannot fit four slots either; each slot is
  // handed on as an int.
  int64_t folded = 1;
  // Only the first four slots are multiplied. If dims larger than 1 went into later slots, this
  // product falls short of the total and the shape is rejected.
  for (int j = 0; j < 4; ++j) {
    overflowed |= __builtin_mul_overflow(folded, o[j], &folded);
    overflowed |= o[j] > INT32_MAX;
  }
  if (overflowed || folded != total) {
    QYLOG(0) << "Input shape is so large for interleave";
    exit(-1);
  }
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  const int step = ip.step;
  // The slots fit an int here because larger values have already led to the exit.
  const int o0 = static_cast<int>(o[0]), o1 = static_cast<int>(o[1]);
  const int o2 = static_cast<int>(o[2]), o3 = static_cast<int>(o[3]);
  const uint64_t x0 = gaddr(graph, in), x1 = gaddr(graph, in_tensors.at(1)),
                 y = gaddr(graph, out);
  cmd_id_node* node = ctx->get_cmd_id_node();
  if (is_32bit(data_type)) {
    qy7104_func(__func__)->dl_nodechip_interleave(x0, x1, y, o0, o1, o2, o3, axis, step, node);
  } else if (is_fix8b(data_type)) {
    qy7104_func(__func__)->dl_nodechip_interleave_fix8b(x0, x1, y, o0, o1, o2, o3, axis, step,
                                                        node);
  } else {
    QYLOG(0) << "interleave does not support this data type";
    exit(-1);
  }
}

// Cuts windows of a given size and step out of one axis. Only FP32 is handled. The tensor goes in
// with its real dims, and the scratch address comes from the layer's buffer.
void qy7104_global_unfold_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                               const std::vector<int>& out_tensors, const layer_param* param) {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  if (graph->get_tensor_data_type(in) != DTYPE_FP32) {
    QYLOG(4) << "Unfold layer only supports FP32 for now!";
    QY_ASSERT(0, "none");
  }
  const unfold_layer_param& up = param->layer_param_u.unfold_param;
  int shape[8];
  const int dims = tensor_dims8(graph, in, shape);
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_unfold(gaddr(graph, in), dims, shape, up.axis, up.size,
                                            up.step, scratch_addr(param->global_buffer_addr),
                                            nullptr, gaddr(graph, out), node);
}

// ---- three-dimensional pad

void qy7104_global_pad3d_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                              const std::vector<int>& out_tensors, const layer_param* param) {
  QYLOG(4) << "call_gdma_include_layer_compiler: QYNET_PAD3D";
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  // Emitting nothing would leave the padded output unwritten.
  if (!is_32bit(data_type)) {
    QY_FATAL_NO_TRACE("%s: 3-D pad layer \"%s\" of data type %d: only FP32 and INT32 are padded",
                      __func__, layer_name(graph, out_tensors).c_str(), data_type);
  }
  const pad3d_layer_param& pp = param->layer_param_u.pad3d_param;
  int s[5];
  // The five dims are n, c, and three spatial ones, and the paddings hold a pair for each of them
  // in the same order.
  graph->get_tensor_dim(in, s, 5, false);
  int paddings[5][2];
  std::memcpy(paddings, pp.paddings, sizeof(paddings));
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_pad3d(gaddr(graph, in), gaddr(graph, out), s[0], s[1], s[2],
                                           s[3], s[4], paddings, pp.pad_mode, pp.pad_val, node);
}

// ---- three-dimensional convolution, convolution with an added tensor,
// deconvolution and pooling

namespace {

// The 8-bit kernel takes the convolution record's shift word by position.
static_assert(offsetof(conv3d_layer_param, rshift_num) == 76, "the 8-bit shift word is word 20");

// A tensor's own dims as n, c, d, h, w; the slots past its dims stay 1.
struct ncdhw {
  // There are 8 entries although only five are named, since the query in tensor_ncdhw sets no
  // limit on the number of dims. The preset of 1 makes missing trailing dims harmless in a
  // product.
  int s[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  int n() const { return s[0]; }
  int c() const { return s[1]; }
  int d() const { return s[2]; }
  int h() const { return s[3]; }
  int w() const { return s[4]; }
};

ncdhw tensor_ncdhw(const NetGraph* g, int id) {
  ncdhw r;
  g->get_tensor_dim(id, r.s, -1, false);
  return r;
}

}  // namespace

// The input type selects the float or the 8-bit kernel, and other types stop. Both calls give the
// addresses as input, output, weights and bias. They differ at the end: the float one takes the
// ReLU limit as it is and a method, the 8-bit one an integer limit, four signs and a shift.
void qy7104_global_conv3d_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                               const std::vector<int>& out_tensors, const layer_param* param) {
  const conv3d_layer_param& cp = param->layer_param_u.conv3d_param;
  const int in = in_tensors.at(0), weight = in_tensors.at(1), out = out_tensors.at(0);
  const int has_bias = in_tensors.size() > 2 ? 1 : 0;
  const uint64_t bias_addr = has_bias ? gaddr(graph, in_tensors[2]) : 0;
  const ncdhw is = tensor_ncdhw(graph, in);
  // The number of output channels is taken from the output tensor, as the weights need not show it
  // directly when there are groups.
  const int oc = tensor_ncdhw(graph, out).c();
  const int if_relu = param->if_relu ? 1 : 0;
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in);
  if (data_type == DTYPE_FP32) {
    QYLOG(4) << "Use normal conv3d";
    cmd_id_node* node = ctx->get_cmd_id_node();
    qy7104_func(__func__)->dl_nodechip_conv3d_parallel(
        gaddr(graph, in), gaddr(graph, out), gaddr(graph, weight), bias_addr, is.n(), is.c(),
        is.d(), is.h(), is.w(), cp.groups, oc, cp.kt, cp.kh, cp.kw, cp.dt, cp.dh, cp.dw, cp.pad_t,
        cp.pad_t_after, cp.pad_h, cp.pad_h_after, cp.pad_w, cp.pad_w_after, cp.stride_t,
        cp.stride_h, cp.stride_w, has_bias, if_relu, param->relu_upper_limit, cp.method, node);
    return;
  }
  if (is_fix8b(data_type)) {
    QYLOG(4) << "Use normal conv3d fix8b";
    const int bias_sign = has_bias ? graph->get_tensor_sign(in_tensors[2]) : 0;
    cmd_id_node* node = ctx->get_cmd_id_node();
    qy7104_func(__func__)->dl_nodechip_conv3d_fix8b_parallel(
        gaddr(graph, in), gaddr(graph, out), gaddr(graph, weight), bias_addr, is.n(), is.c(),
        is.d(), is.h(), is.w(), cp.groups, oc, cp.kt, cp.kh, cp.kw, cp.dt, cp.dh, cp.dw, cp.pad_t,
        cp.pad_t_after, cp.pad_h, cp.pad_h_after, cp.pad_w, cp.pad_w_after, cp.stride_t,
        cp.stride_h, cp.stride_w, has_bias, if_relu, qy7104_kernel_int(param->relu_upper_limit),
        graph->get_tensor_sign(in), graph->get_tensor_sign(out), graph->get_tensor_sign(weight),
        bias_sign, cp.rshift_num, node);
    return;
  }
  QYLOG(4) << "data type not supported!";
  QY_ASSERT(0);
}

// Uses the parameter record of the plain 3-D convolution and handles only FP32. The third and
// fourth inputs are optional, and each goes as address 0 when it is not in the list.
void qy7104_global_conv3d_add_ctrl(NetGraph* graph, Context* ctx,
                                   const std::vector<int>& in_tensors,
                                   const std::vector<int>& out_tensors, const layer_param* param) {
  const int in = in_tensors.at(0);
  if (graph->get_tensor_data_type(in) != DTYPE_FP32) {
    QYLOG(4) << "Use normal nodechip conv fix8b";
    QY_ASSERT(0);
  }
  QYLOG(4) << "Use normal conv3d_add";
  const conv3d_layer_param& cp = param->layer_param_u.conv3d_param;
  const int weight = in_tensors.at(1), out = out_tensors.at(0);
  // Without a third input there is no address to read: 0, as F says.
  const uint64_t third = in_tensors.size() > 2 ? gaddr(graph, in_tensors[2]) : 0;
  const uint64_t fourth = in_tensors.size() > 3 ? gaddr(graph, in_tensors[3]) : 0;
  // The kernel receives this as a flag of its own, although an address of 0 for the third input
  // would say the same.
  const int more_than_two = in_tensors.size() > 2 ? 1 : 0;
  const ncdhw is = tensor_ncdhw(graph, in);
  const int oc = tensor_ncdhw(graph, out).c();
  cmd_id_node* node = ctx->get_cmd_id_node();
  // Input, weights and output come before the two further inputs here.
  qy7104_func(__func__)->dl_nodechip_conv3d_add_parallel(
      gaddr(graph, in), gaddr(graph, weight), gaddr(graph, out), third, fourth, is.n(), is.c(),
      is.d(), is.h(), is.w(), cp.groups, oc, cp.kt, cp.kh, cp.kw, cp.dt, cp.dh, cp.dw, cp.pad_t,
      cp.pad_t_after, cp.pad_h, cp.pad_h_after, cp.pad_w, cp.pad_w_after, cp.stride_t, cp.stride_h,
      cp.stride_w, more_than_two, param->if_relu ? 1 : 0, param->relu_upper_limit, cp.method, node);
}

// Only FP32 is handled. Next to the arguments of a 3-D convolution the call carries an output
// padding for each of the three directions, because several input sizes can lead to the same
// deconvolved size.
void qy7104_global_deconv3d_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                 const std::vector<int>& out_tensors, const layer_param* param) {
  const int in = in_tensors.at(0);
  if (graph->get_tensor_data_type(in) != DTYPE_FP32) {
    QYLOG(4) << "Use normal nodechip deconv3d fix8b";
    QY_ASSERT(0);
  }
  QYLOG(4) << "Use normal deconv3d";
  const deconv3d_layer_param& dp = param->layer_param_u.deconv3d_param;
  const int weight = in_tensors.at(1), out = out_tensors.at(0);
  const int has_bias = in_tensors.size() > 2 ? 1 : 0;
  const uint64_t bias_addr = has_bias ? gaddr(graph, in_tensors[2]) : 0;
  const ncdhw is = tensor_ncdhw(graph, in);
  const int oc = tensor_ncdhw(graph, out).c();
  cmd_id_node* node = ctx->get_cmd_id_node();
  qy7104_func(__func__)->dl_nodechip_deconv3d(
      gaddr(graph, in), gaddr(graph, out), gaddr(graph, weight), bias_addr, is.n(), is.c(), is.d(),
      is.h(), is.w(), dp.groups, oc, dp.kt, dp.kh, dp.kw, dp.dt, dp.dh, dp.dw, dp.pad_t,
      dp.pad_t_after, dp.pad_h, dp.pad_h_after, dp.pad_w, dp.pad_w_after, dp.stride_t, dp.stride_h,
      dp.stride_w, dp.output_pad_t, dp.output_pad_h, dp.output_pad_w, has_bias,
      param->if_relu ? 1 : 0, param->relu_upper_limit, node);
}

// Takes exactly one input and one output. The float kernel is given the output's depth, height and
// width, while the 8-bit kernel works from the window, stride and pads alone.
void qy7104_global_pooling3d_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                  const std::vector<int>& out_tensors, const layer_param* param) {
  const std::vector<int>& layer_in_tensors = in_tensors;
  const std::vector<int>& layer_out_tensors = out_tensors;
  // clang-format off
  QY_ASSERT(layer_in_tensors.size()==1, "layer_in_tensors.size():%lu should be 1",
            static_cast<unsigned long>(layer_in_tensors.size()));
  QY_ASSERT(layer_out_tensors.size()==1, "layer_out_tensors.size():%lu should be 1",
            static_cast<unsigned long>(layer_out_tensors.size()));
  // clang-format on
  const GraphEdge* in = graph->get_tensor_by_id(in_tensors[0]);
  const GraphEdge* out = graph->get_tensor_by_id(out_tensors[0]);
  // These point straight into the shapes of the graph's edges. Five entries are read in the order
  // n, c, depth, height, width, with no filling of missing ones as in tensor_ncdhw, so both
  // tensors must have five dims.
  const int32_t* is = in->param.shape;
  const int32_t* os = out->param.shape;
  const pool3d_layer_param& pp = param->layer_param_u.pool3d_param;
  const uint64_t in_addr = in->get_globalmem_addr(nullptr);
  const uint64_t out_addr = out->get_globalmem_addr(nullptr);
  const uint64_t buffer = scratch_addr(param->global_buffer_addr);
  const int if_relu = param->if_relu ? 1 : 0;
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(in_tensors[0]);
  if (data_type == DTYPE_FP32) {
    cmd_id_node* node = ctx->get_cmd_id_node();
    qy7104_func(__func__)->dl_nodechip_pooling3d_forward_parallel(
        in_addr, buffer, out_addr, is[0], is[1], is[2], is[3], is[4], os[2], os[3], os[4], pp.kt,
        pp.kh, pp.kw, pp.pad_t, pp.pad_t_after, pp.pad_h, pp.pad_h_after, pp.pad_w, pp.pad_w_after,
        pp.stride_t, pp.stride_h, pp.stride_w, pp.is_avg_pool, pp.avg_pooling_mode, if_relu,
        param->relu_upper_limit, node);
    return;
  }
  if (is_fix8b(data_type)) {
    cmd_id_node* node = ctx->get_cmd_id_node();
    qy7104_func(__func__)->dl_nodechip_pooling3d_fix8b_forward_parallel(
        in_addr, buffer, out_addr, is[0], is[1], is[2], is[3], is[4], pp.kt, pp.kh, pp.kw, pp.pad_t,
        pp.pad_t_after, pp.pad_h, pp.pad_h_after, pp.pad_w, pp.pad_w_after, pp.stride_t,
        pp.stride_h, pp.stride_w, 0, 0, 0, 0, 0, graph->get_tensor_sign(in_tensors[0]), 0, 0,
        graph->get_tensor_sign(out_tensors[0]), if_relu, qy7104_kernel_int(param->relu_upper_limit),
        node);
    return;
  }
  QY_ASSERT(0, "in_tensor data_type:%d may be DTYPE_FP32:0 or DTYPE_INT8:2 or DTYPE_UINT8:3",
            data_type);
}

}  // namespace qycompiler
