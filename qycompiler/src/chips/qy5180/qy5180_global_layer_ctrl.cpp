// QY5180 global layers: one whole layer in global memory turned into one
// call of the chip's 8-bit kernels (the QY5180 backend, an outside library).
#include "chips/qy5180/qy5180_global_layer_ctrl.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "chips/qy5180/qyfunc_5180.h"
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "conv_predicates.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// Four extents in batch, channel, height, width order. tensor_nchw fills them by position, so
// reordering the fields would silently swap extents in the kernel calls.
struct nchw {
  int n, c, h, w;
};

// Reads the extents of the whole tensor; the generators below pass them on unchanged as the
// kernel's n, c, h and w.
nchw tensor_nchw(const NetGraph* g, int id) {
  return {g->get_tensor_nums(id), g->get_tensor_channels(id),
          g->get_tensor_height(id, GROUP_NORMAL), g->get_tensor_width(id, GROUP_NORMAL)};
}

// Fetches the active backend as a QY5180 binding. The dynamic_cast gives null both for another
// chip's binding and for a missing instance, so one test covers both. The generator argument is
// the caller's name and serves the message alone.
QYFunc5180* qy5180_func(const char* generator) {
  auto* f = dynamic_cast<QYFunc5180*>(QYFunc::instance());
  if (f == nullptr) {
    QY_FATAL_NO_TRACE("%s: the backend binding is not the QY5180's", generator);
  }
  return f;
}

// The tensor must already have a global memory record, because the result is dereferenced at once.
// Optional tensors are therefore tested by the callers before this is called, and concat skips
// inputs that have no address.
uint64_t gaddr(const NetGraph* g, int id) { return g->get_tensor_global_mem(id)->address; }
// The two types that data_type_gate lets through in each of its modes.
bool is_fix8b(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }
// Rounds the quotient up, for a >= 0 and b > 0: ceil_div(10, 4) = 13 / 4 = 3, while an exact
// ceil_div(8, 4) = 11 / 4 stays 2.
int ceil_div(int a, int b) { return (a + b - 1) / b; }
// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
int align4(int x) { return ceil_div(x, 4) * 4; }
// Reduces any non-zero value to 1, for kernel arguments that are plain 0/1 switches; a stored 2 or
// -1 both become 1.
int flag(int v) { return v != 0 ? 1 : 0; }
// Gives 1 for 4N storage and 0 for any other store mode, so the kernel cannot tell the remaining
// modes apart through this flag.
int is_4n(const NetGraph* g, int id) {
  return g->get_tensor_global_store_mode(id) == STORE_MODE_4N ? 1 : 0;
}

// Names the layer by its first output. The empty case matters because need_inputs calls this while
// reporting that a layer has no outputs.
std::string layer_of(const NetGraph* g, const std::vector<int>& outs) {
  return outs.empty() ? std::string("?") : g->get_tensor_name(outs[0]);
}

// The layer kind as it is shown for QY5180, used in the error messages.
std::string kind_of(const layer_param* p) {
  return get_layer_type_display_name(static_cast<int>(p->layer_type), QY5180);
}

// The chip computes in 8 bits only: any other data would leave the output
// unwritten, so the compile stops here.
[[noreturn]] void refuse_data(const NetGraph* g, const std::vector<int>& outs, const layer_param* p,
                              const char* generator, DATA_TYPE_T t) {
  // The message names the generator, the layer kind, the first output and the offending type, so
  // the layer can be found in the model.
  QY_FATAL_NO_TRACE(
      "%s: %s layer of output \"%s\" cannot take %s data on QY5180, which computes 8-bit data "
      "only: calibrate the net to 8 bits",
      generator, kind_of(p).c_str(), layer_of(g, outs).c_str(), get_data_type_string(t).c_str());
}

// Fewer inputs than the kernel reads would index past the tensor lists.
void need_inputs(const NetGraph* g, const std::vector<int>& ins, const std::vector<int>& outs,
                 const layer_param* p, const char* generator, size_t count) {
  // This is a lower bound: extra inputs pass, which is how optional tensors such as a bias reach
  // the generators. A caller that reads ins[1] must ask for a count of at least 2 or test the size
  // itself.
  if (outs.empty() || ins.size() < count) {
    QY_FATAL_NO_TRACE(
        "%s: %s layer of output \"%s\" has %zu inputs and %zu outputs, needs %zu "
        "inputs and an output",
        generator, kind_of(p).c_str(), layer_of(g, outs).c_str(), ins.size(), outs.size(), count);
  }
}

// The three modes accept the same data, INT8 and UINT8, and differ in how the rest is rejected.
// kStrict asserts on everything else; kFp32Excluded gives the calibration message for FP32 and
// asserts on other types; kFp32OnlyExcluded gives the calibration message for each type that is
// not 8-bit.
enum class Gate { kStrict, kFp32Excluded, kFp32OnlyExcluded };

// Judges the layer by its first input alone; the types of weights, biases and further inputs are
// not looked at. need_inputs has to run first, since ins.at(0) throws on an empty list.
void data_type_gate(const NetGraph* g, const std::vector<int>& ins, const std::vector<int>& outs,
                    const layer_param* p, const char* generator, Gate gate) {
  const DATA_TYPE_T data_type = g->get_tensor_data_type(ins.at(0));
  if (gate == Gate::kStrict) {
    // The assert prints the numeric type, without the layer name that refuse_data gives.
    QY_ASSERT(data_type == DTYPE_INT8 || data_type == DTYPE_UINT8,
              "data_type:%d should be DTYPE_INT8: 2 or DTYPE_UINT8: 3", data_type);
    return;
  }
  // FP32 enters this branch under both remaining modes; any other type enters it under
  // kFp32OnlyExcluded alone. For 8-bit data the branch just returns.
  if (data_type == DTYPE_FP32 || gate == Gate::kFp32OnlyExcluded) {
    if (!is_fix8b(data_type)) refuse_data(g, outs, p, generator, data_type);
    return;
  }
  // Reached under kFp32Excluded with a type other than FP32, so INT16 data, for example, ends in
  // this assert and not in refuse_data.
  QY_ASSERT(data_type == DTYPE_INT8 || data_type == DTYPE_UINT8,
            "data_type:%d should be DTYPE_INT8: 2 or DTYPE_UINT8: 3", data_type);
}

// The merged multiply-and-shift of a convolution: (flag, multiplier,
// shift, output sign), all 0 when none is merged.
struct mulshift {
  // The field order matters, because merged_mulshift builds the struct by position.
  int on, mul, shift, sign;
};
// Reads mul_val and rshift_num from the layer's common parameters, the same fields that
// qy5180_global_mulshift_ctrl uses for a standalone layer.
mulshift merged_mulshift(const layer_param* p, int out_sign) {
  // The output sign is zeroed along with the rest, so without a merged step the kernel gets four
  // zeros whatever the output type is.
  if (p->if_mulshift == 0) return {0, 0, 0, 0};
  return {1, p->mul_val, p->rshift_num, out_sign};
}

// The command id node of the context is the last argument of the kernel calls below.
cmd_id_node* node_of(Context* ctx) { return ctx->get_cmd_id_node(); }

}  // namespace

// Picks one of three kernels: depthwise when the groups match the channels, Winograd when the
// layer asks for it, and the plain convolution otherwise. The order counts, since a depthwise
// layer returns before the Winograd flag is looked at. Inputs are data, weight and an optional
// bias.
void qy5180_global_conv_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                             const std::vector<int>& out_tensors,
                             const struct layer_param* layer_param) {
  // Data and weight are required; a third input is the bias and is tested for separately.
  need_inputs(graph, in_tensors, out_tensors, layer_param, __func__, 2);
  data_type_gate(graph, in_tensors, out_tensors, layer_param, __func__, Gate::kFp32OnlyExcluded);
  const conv_layer_param& cp = layer_param->layer_param_u.conv_param;
  const int in = in_tensors[0], weight = in_tensors[1], out = out_tensors[0];
  // A bias merged into the weight has no tensor of its own, so this is about a separate bias input
  // and not about whether the layer has a bias at all.
  const bool has_bias = in_tensors.size() > 2;
  const nchw is = tensor_nchw(graph, in);
  const int oc = graph->get_tensor_channels(out);
  const int groups = cp.groups;
  const uint64_t in_addr = gaddr(graph, in), out_addr = gaddr(graph, out);
  const uint64_t weight_addr = gaddr(graph, weight);
  // The test keeps in_tensors[2] from being read when there are two inputs; address and sign are
  // then 0.
  const uint64_t bias_tensor_addr = has_bias ? gaddr(graph, in_tensors[2]) : 0;
  const int in_sign = graph->get_tensor_sign(in), weight_sign = graph->get_tensor_sign(weight);
  const int bias_tensor_sign = has_bias ? graph->get_tensor_sign(in_tensors[2]) : 0;
  const int out_sign = graph->get_tensor_sign(out);
  const int if_relu = flag(layer_param->if_relu);
  // The stored limit is a float while the kernels take an integer, hence the conversion. The
  // depthwise branch tests the float itself.
  const int limit = qy7104_kernel_int(layer_param->relu_upper_limit);
  // Fetched once for all three branches, so a wrong backend stops the compile before any command
  // is generated.
  QYFunc5180* f = qy5180_func(__func__);

  if (is_depthwise(groups, is.c, oc)) {
    // The depthwise call has no argument for dilation, so a dilated kernel would be computed as a
    // dense one if it got past this assert.
    QY_ASSERT(layer_param->layer_param_u.conv_param.dh == 1 &&
                  layer_param->layer_param_u.conv_param.dw == 1,
              "conv_param.dh:%d and dw:%d", cp.dh, cp.dw);
    QYLOG(4) << "Use depthwise convolution layer";
    // Zero or less stands for no upper limit here; a layer with, say, a limit of 6 stops at this
    // assert.
    QY_ASSERT(layer_param->relu_upper_limit <= 0.0, "not support relu_upper_limit:%f ",
              layer_param->relu_upper_limit);
    // Each side's pad in its own slot: asymmetric pads keep their shape.
    f->dl_nodechip_depthwise_fix8b_forward_parallel(
        in_addr, out_addr, weight_addr, bias_tensor_addr, is.n, is.c, is.h, is.w, cp.kh, cp.kw,
        cp.pad_h, cp.pad_h_after, cp.pad_w, cp.pad_w_after, cp.stride_h, cp.stride_w, 0, 0,
        cp.rshift_num, has_bias ? 1 : 0, 0, in_sign, weight_sign, bias_tensor_sign, out_sign,
        if_relu, limit, node_of(ctx));
    return;
  }
  // Built after the depthwise branch because just the Winograd and the plain call have arguments
  // for these four values.
  const mulshift ms = merged_mulshift(layer_param, out_sign);
  // Any non-zero value selects Winograd, and the value itself is passed on to the kernel
  // unreduced.
  if (cp.use_winograd != 0) {
    QYLOG(4) << "Use winograd qyfunc::qy5180()->_nodechip conv";
    // Tells the kernel where the bias is: 2 means behind the weights in the same tensor, 1 means
    // in a tensor of its own, 0 means none. A merged bias wins over a bias input.
    const int bias_mode = cp.merge_weight_bias == 1 ? 2 : has_bias ? 1 : 0;
    uint64_t bias_addr = 0;
    int bias_sign = 0;
    if (bias_mode == 2) {
      // Behind the transformed 4x4 kernels: 64 bytes per four input
      // channels of every lane's output channels.
      if (cp.kh != 4 || cp.kw != 4) {
        QY_FATAL_NO_TRACE(
            "%s: Winograd layer of output \"%s\" has a merged bias behind a %dx%d "
            "kernel; its weights must be the transformed 4x4 kernels",
            __func__, layer_of(graph, out_tensors).c_str(), cp.kh, cp.kw);
      }
      // The lane count of the chip decides how many output channels each lane holds, and with it
      // where the merged bias begins.
      const int npu_num = graph->chip().get_npu_num();
      // With 128 output channels, 10 input channels, one group and, for example, 32 lanes, this is
      // ceil(128 / 32) = 4 times ceil(10 / 4) = 3 times 64, so the bias starts 768 bytes after the
      // weight. The layout of the weight tensor must agree with this formula, or the kernel reads
      // weights as bias.
      bias_addr = weight_addr + static_cast<uint64_t>(ceil_div(oc / groups, npu_num)) *
                                    static_cast<uint64_t>(ceil_div(is.c / groups, 4)) * 64u;
      // A merged bias has no tensor to ask for its sign, so the layer parameter carries it.
      bias_sign = cp.bias_sign;
    } else if (bias_mode == 1) {
      // A separate bias uses the address and sign read from its own tensor above; in mode 0 both
      // stay 0.
      bias_addr = bias_tensor_addr;
      bias_sign = bias_tensor_sign;
    }
    // This call has no arguments for kernel size, dilation or stride, unlike the plain convolution
    // below.
    f->dl_nodechip_winograd_forward_parallel_fix8b_with_data_split(
        in_addr, out_addr, weight_addr, bias_addr, is.n, is.c, is.h, is.w, groups, oc, cp.pad_h,
        cp.pad_h_after, cp.pad_w, cp.pad_w_after, bias_mode, if_relu, limit, cp.use_winograd, 0, 0,
        cp.rshift_num, in_sign, weight_sign, bias_sign, 3, ms.on, ms.mul, ms.shift, ms.sign,
        node_of(ctx));
    return;
  }
  // Reached when the layer is neither depthwise nor marked for Winograd.
  QYLOG(4) << "Use normal nodechip conv fix8b";
  // Bytes of weight for one output channel, with the input channels of a group padded to a
  // multiple of 4. A 3x3 kernel over 10 channels in one group takes 3 * 3 * 12 = 108 bytes, not
  // 90.
  const uint64_t weight_size =
      static_cast<uint64_t>(static_cast<uint32_t>(cp.kh * cp.kw * align4(is.c / groups)));
  // The modes mean the same as in the Winograd branch: 0 none, 1 a separate tensor, 2 merged.
  int bias_mode = 0, bias_sign = 0;
  uint64_t bias_addr = 0;
  // Tested before has_bias, so a merged bias takes precedence even when a third input exists.
  if (cp.merge_weight_bias != 0) {
    bias_mode = 2;
    // The merged bias starts right behind the padded weights of one output channel, at weight_addr
    // + 108 in the example above.
    bias_addr = weight_addr + weight_size;
    bias_sign = cp.bias_sign;
  } else if (has_bias) {
    // Without a merged bias, the third input supplies the address and the sign together.
    bias_mode = 1;
    bias_addr = bias_tensor_addr;
    bias_sign = bias_tensor_sign;
  }
  // The full geometry goes through: kernel, dilation, four separate pads and stride. This call
  // also passes result_add, which neither of the other two branches hands over.
  f->dl_nodechip_conv_forward_parallel_fix8b_with_data_split(
      in_addr, out_addr, weight_addr, bias_addr, is.n, is.c, is.h, is.w, groups, oc, cp.kh, cp.kw,
      cp.dh, cp.dw, cp.pad_h, cp.pad_h_after, cp.pad_w, cp.pad_w_after, cp.stride_h, cp.stride_w,
      bias_mode, flag(layer_param->result_add), if_relu, limit, 1, 0, 0, cp.rshift_num, in_sign,
      weight_sign, bias_sign, 3, ms.on, ms.mul, ms.shift, ms.sign, node_of(ctx));
}

// Two routes: a depthwise deconvolution is rewritten as a depthwise convolution, and the rest goes
// to the deconvolution kernel with its geometry unchanged. Inputs are data, weight and an optional
// bias.
void qy5180_global_deconv_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                               const std::vector<int>& out_tensors,
                               const struct layer_param* layer_param) {
  need_inputs(graph, in_tensors, out_tensors, layer_param, __func__, 2);
  // FP32 data gets the calibration message, while other non-8-bit types end in the assert.
  data_type_gate(graph, in_tensors, out_tensors, layer_param, __func__, Gate::kFp32Excluded);
  const deconv_layer_param& dp = layer_param->layer_param_u.deconv_param;
  const int in = in_tensors[0], weight = in_tensors[1], out = out_tensors[0];
  // As in the convolution, the third input is read just when it exists; otherwise bias address and
  // sign are 0.
  const bool has_bias = in_tensors.size() > 2;
  const nchw is = tensor_nchw(graph, in);
  const int oc = graph->get_tensor_channels(out);
  const uint64_t bias_addr = has_bias ? gaddr(graph, in_tensors[2]) : 0;
  const int bias_sign = has_bias ? graph->get_tensor_sign(in_tensors[2]) : 0;
  const int in_sign = graph->get_tensor_sign(in), weight_sign = graph->get_tensor_sign(weight);
  const int if_relu = flag(layer_param->if_relu);
  QYFunc5180* f = qy5180_func(__func__);
  // Groups have to match both the input and the output channels for the rewrite to be possible.
  if (is_depthwise(dp.groups, is.c, oc)) {
    // The depthwise kernel takes no dilation, so the extended kernel sizes computed below equal
    // the plain ones once this assert has passed.
    QY_ASSERT(layer_param->layer_param_u.deconv_param.dh == 1 &&
                  layer_param->layer_param_u.deconv_param.dw == 1,
              "deconv_param.dh:%d and dw:%d", dp.dh, dp.dw);
    QYLOG(4) << "Use depthwise convolution layer";
    // A stride-1 convolution over the input with stride - 1 zeros inserted.
    const int kh_ext = (dp.kh - 1) * dp.dh + 1, kw_ext = (dp.kw - 1) * dp.dw + 1;
    // Turns a deconvolution pad into the pad of the equivalent convolution: a kernel of 4 with pad
    // 1 gives 4 - 1 - 1 = 2. For 8 rows and stride 2, the input with zeros inserted has 15 rows,
    // and 15 + 2 * 2 - 4 + 1 = 16, which equals the deconvolution's (8 - 1) * 2 - 2 * 1 + 4. A pad
    // above the extended kernel size minus 1 would turn negative.
    const int pad_v = kh_ext - dp.pad_h - 1, pad_h = kw_ext - dp.pad_w - 1;
    f->dl_nodechip_depthwise_fix8b_forward_parallel(
        gaddr(graph, in), gaddr(graph, out), gaddr(graph, weight), bias_addr, is.n, is.c, is.h,
        is.w, dp.kh, dp.kw, pad_v, pad_v, pad_h, pad_h, 1, 1, dp.stride_w - 1, dp.stride_h - 1,
        dp.rshift_num, has_bias ? 1 : 0, 0, in_sign, weight_sign, bias_sign,
        graph->get_tensor_sign(out), if_relu, qy7104_kernel_int(layer_param->relu_upper_limit),
        node_of(ctx));
    return;
  }
  // Here the kernel gets the layer's own strides, pads and output padding and does the
  // deconvolution itself, so none of the converted pads apply.
  f->dl_nodechip_deconv_fix8b_forward_parallel(
      gaddr(graph, in), gaddr(graph, out), gaddr(graph, weight), bias_addr, is.n, is.c, is.h, is.w,
      oc, dp.groups, dp.kh, dp.kw, dp.dh, dp.dw, dp.pad_h, dp.pad_w, dp.stride_h, dp.stride_w,
      dp.output_padding_h, dp.output_padding_w, has_bias ? 1 : 0, if_relu, dp.rshift_num, 1,
      in_sign, weight_sign, bias_sign, node_of(ctx));
}

// A fully connected layer is passed as a matrix product: the batch stays, and the other three axes
// are flattened into one feature count on each side.
void qy5180_global_fc_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                           const std::vector<int>& out_tensors, const layer_param* param) {
  const fc_layer_param& fp = param->layer_param_u.fc_param;
  // The required count follows have_bias, so in_tensors[2] is certain to exist when it is read
  // below.
  need_inputs(graph, in_tensors, out_tensors, param, __func__, fp.have_bias ? 3 : 2);
  data_type_gate(graph, in_tensors, out_tensors, param, __func__, Gate::kStrict);
  const int in = in_tensors[0], weight = in_tensors[1], out = out_tensors[0];
  const nchw is = tensor_nchw(graph, in), os = tensor_nchw(graph, out);
  // The value -1 marks a missing bias; the call then passes 0 for both its address and its sign.
  const int bias = fp.have_bias ? in_tensors[2] : -1;
  // An input of 512 x 7 x 7 becomes 25088 features per batch entry. Input and output storage are
  // flagged separately because either may be 4N without the other.
  qy5180_func(__func__)->dl_nodechip_fc_fix8b_forward_parallel(
      gaddr(graph, in), gaddr(graph, weight), bias >= 0 ? gaddr(graph, bias) : 0, gaddr(graph, out),
      is.n, is.c * is.h * is.w, os.c * os.h * os.w, fp.transpose, fp.have_bias,
      graph->get_tensor_sign(in), graph->get_tensor_sign(weight),
      bias >= 0 ? graph->get_tensor_sign(bias) : 0, fp.rshift_num, 0, flag(param->if_relu),
      is_4n(graph, in), is_4n(graph, out), node_of(ctx));
}

// One kernel serves max and average pooling, chosen by is_avg_pool. Each of the four sides has its
// own pad, so asymmetric padding is kept.
void qy5180_global_pooling_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                const std::vector<int>& out_tensors, const layer_param* param) {
  need_inputs(graph, in_tensors, out_tensors, param, __func__, 1);
  data_type_gate(graph, in_tensors, out_tensors, param, __func__, Gate::kStrict);
  const pool_layer_param& pp = param->layer_param_u.pool_param;
  const int in = in_tensors[0], out = out_tensors[0];
  const nchw is = tensor_nchw(graph, in);
  // The signs of input and output come from their own tensors, and the stored switches are reduced
  // to 0 or 1 before they are passed.
  qy5180_func(__func__)->dl_nodechip_pooling_fix8b_forward_parallel_with_data_split(
      gaddr(graph, in), gaddr(graph, out), is.n, is.c, is.h, is.w, pp.kh, pp.kw, pp.pad_h,
      pp.pad_h_after, pp.pad_w, pp.pad_w_after, pp.stride_h, pp.stride_w, 0, 0,
      flag(pp.is_avg_pool), flag(pp.avg_pooling_mode), 0, 0, 0, graph->get_tensor_sign(in), 0, 0,
      graph->get_tensor_sign(out), flag(param->if_relu), node_of(ctx));
}

// Differs from qy5180_global_pooling_ctrl in its parameter struct, which names the four pads by
// side, and in its kernel, which takes no averaging mode.
void qy5180_global_pooling_tf_ctrl(NetGraph* graph, Context* ctx,
                                   const std::vector<int>& in_tensors,
                                   const std::vector<int>& out_tensors, const layer_param* param) {
  need_inputs(graph, in_tensors, out_tensors, param, __func__, 1);
  // Tested ahead of the gate so that FP32 input logs a hint to use the ordinary pooling layer; the
  // gate below would stop it too, but without that hint.
  if (graph->get_tensor_data_type(in_tensors[0]) == DTYPE_FP32) {
    QYLOG(0) << "Pooling TF FP32 should use pooling with avg_mode = 1";
    QY_ASSERT(0);
  }
  // With FP32 already handled, this rejects the remaining types that are not 8-bit.
  data_type_gate(graph, in_tensors, out_tensors, param, __func__, Gate::kStrict);
  const pooltf_layer_param& pp = param->layer_param_u.pooltf_param;
  const int in = in_tensors[0], out = out_tensors[0];
  const nchw is = tensor_nchw(graph, in);
  qy5180_func(__func__)->dl_nodechip_pooling_tf_fix8b_forward_parallel_with_data_split(
      gaddr(graph, in), gaddr(graph, out), is.n, is.c, is.h, is.w, pp.kh, pp.kw, pp.up_pad_h,
      pp.down_pad_h, pp.left_pad_w, pp.right_pad_w, pp.stride_h, pp.stride_w, 0, 0,
      flag(pp.is_avg_pool), 0, 0, 0, graph->get_tensor_sign(in), 0, 0, graph->get_tensor_sign(out),
      flag(param->if_relu), node_of(ctx));
}

// Takes two inputs: the feature map, whose shape, type and sign are used, and a second tensor that
// is passed by address alone. The number of regions comes from roi_num and not from the second
// tensor's shape.
void qy5180_global_psroipooling_ctrl(NetGraph* graph, Context* ctx,
                                     const std::vector<int>& in_tensors,
                                     const std::vector<int>& out_tensors,
                                     const layer_param* param) {
  // Two inputs are required because the address of in_tensors[1] is read without a further test.
  need_inputs(graph, in_tensors, out_tensors, param, __func__, 2);
  data_type_gate(graph, in_tensors, out_tensors, param, __func__, Gate::kStrict);
  const psroipooling_layer_param& pp = param->layer_param_u.psroipooling_param;
  const int in = in_tensors[0], out = out_tensors[0];
  const nchw is = tensor_nchw(graph, in);
  // The reserved address is taken from the chip description, so it is the same for each layer of
  // this kind on a given chip.
  qy5180_func(__func__)->dl_nodechip_psroipooling_fix8b_forward_with_datasplit(
      0, gaddr(graph, in), gaddr(graph, out), gaddr(graph, in_tensors[1]),
      graph->chip().get_arm_reserved_addr(), is.n, is.c, is.h, is.w, pp.output_dim, pp.group_size,
      pp.roi_num, pp.spatial_scale, graph->get_tensor_sign(in), graph->get_tensor_sign(out),
      node_of(ctx));
}

// Combines two inputs in one kernel call, each with its own coefficient, sign and right shift. The
// shape comes from the first input alone, so the second is taken to have the same extents.
void qy5180_global_eltwise_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                const std::vector<int>& out_tensors, const layer_param* param) {
  QYLOG(4) << "call_gdma_include_layer_compiler: QYNET_ELTWISE";
  // Asks for just one input, enough for the type gate to read; the exact count is tested
  // afterwards with a message of its own.
  need_inputs(graph, in_tensors, out_tensors, param, __func__, 1);
  data_type_gate(graph, in_tensors, out_tensors, param, __func__, Gate::kFp32Excluded);
  // The kernel reads exactly two inputs: a third would be dropped.
  if (in_tensors.size() != 2) {
    QY_FATAL_NO_TRACE(
        "%s: 8-bit eltwise layer of output \"%s\" has %zu inputs, the kernel "
        "takes 2",
        __func__, layer_of(graph, out_tensors).c_str(), in_tensors.size());
  }
  const eltwise_layer_param& ep = param->layer_param_u.eltwise_param;
  const int in = in_tensors[0], out = out_tensors[0];
  const nchw is = tensor_nchw(graph, in);
  // The coefficients travel as the bits of the stored floats.
  int32_t coeff[2];
  // Copies 8 bytes without conversion: a coefficient of 1.0f arrives as the integer 1065353216
  // (0x3F800000). An ordinary cast to int would pass 1 instead, which read back as float bits is
  // almost 0.
  std::memcpy(coeff, ep.bottom_coeff, sizeof(coeff));
  // Each right shift is cut to its low byte to fit the 8-bit argument, so a shift of 3 passes
  // unchanged. The ReLU value is passed as stored, not reduced to 0 or 1.
  qy5180_func(__func__)->dl_nodechip_eltwise_fix8b_forward_parallel(
      gaddr(graph, in), gaddr(graph, in_tensors[1]), gaddr(graph, out), is.n, is.c, is.h, is.w,
      ep.op_code, coeff[0], coeff[1], static_cast<int8_t>(graph->get_tensor_sign(in)),
      static_cast<int8_t>(graph->get_tensor_sign(in_tensors[1])),
      static_cast<int8_t>(ep.in_rshift_num[0] & 0xff),
      static_cast<int8_t>(ep.in_rshift_num[1] & 0xff), param->if_relu, node_of(ctx));
}

namespace {

// Scale and batch-norm share one kernel; they differ in the ReLU flag form.
void bnscale(NetGraph* graph, Context* ctx, const std::vector<int>& ins,
             const std::vector<int>& outs, const layer_param* param, const char* generator,
             int relu) {
  // Four inputs are needed: the data and three operand tensors, whose addresses are all read
  // below.
  need_inputs(graph, ins, outs, param, generator, 4);
  data_type_gate(graph, ins, outs, param, generator, Gate::kFp32Excluded);
  const int in = ins[0];
  const nchw is = tensor_nchw(graph, in);
  // The input's store mode is passed as the enum value itself, not as the 0/1 flag of is_4n. Signs
  // are passed for the data and the first two operands; the third operand goes by address alone.
  qy5180_func(generator)->dl_nodechip_bnscale_forward_parallel_fix8b_with_src_storage_mode(
      gaddr(graph, in), gaddr(graph, outs[0]), gaddr(graph, ins[1]), gaddr(graph, ins[2]),
      gaddr(graph, ins[3]), is.n, is.c, is.h, is.w, graph->get_tensor_sign(in),
      graph->get_tensor_sign(ins[1]), graph->get_tensor_sign(ins[2]),
      graph->get_tensor_global_store_mode(in), relu, qy7104_kernel_int(param->relu_upper_limit),
      node_of(ctx));
}

}  // namespace

// A thin wrapper over bnscale; __func__ is handed down so that an error names this generator and
// not the helper.
void qy5180_global_scale_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                              const std::vector<int>& out_tensors, const layer_param* param) {
  QYLOG(4) << "call_gdma_include_layer_compiler: QYNET_SCALE";
  // The ReLU value is passed as stored, whereas batch-norm reduces it to 0 or 1.
  bnscale(graph, ctx, in_tensors, out_tensors, param, __func__, param->if_relu);
}

// Same kernel and same four inputs as scale, with the ReLU value reduced to 0 or 1.
void qy5180_global_batchnorm_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                  const std::vector<int>& out_tensors, const layer_param* param) {
  bnscale(graph, ctx, in_tensors, out_tensors, param, __func__, flag(param->if_relu));
}

// Applies an element-wise function chosen by active_type. The kernel sees the tensor as a flat run
// of elements, which is why the storage is restricted below.
void qy5180_global_active_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                               const std::vector<int>& out_tensors, const layer_param* param) {
  need_inputs(graph, in_tensors, out_tensors, param, __func__, 1);
  data_type_gate(graph, in_tensors, out_tensors, param, __func__, Gate::kFp32OnlyExcluded);
  const int in = in_tensors[0], out = out_tensors[0];
  const int in_tensor_global_store_mode = graph->get_tensor_global_store_mode(in);
  const int out_tensor_global_store_mode = graph->get_tensor_global_store_mode(out);
  // The element count below assumes a batch padded to 4, so input and output must both be in 4N
  // storage; another mode would make the count wrong for a batch such as 3.
  QY_ASSERT(in_tensor_global_store_mode == STORE_MODE_4N,
            "in_tensor_global_store_mode: %d should be STORE_MODE_4N: 2",
            in_tensor_global_store_mode);
  QY_ASSERT(out_tensor_global_store_mode == STORE_MODE_4N,
            "out_tensor_global_store_mode: %d should be STORE_MODE_4N: 2",
            out_tensor_global_store_mode);
  const nchw is = tensor_nchw(graph, in);
  // 4N storage pads the batch to a multiple of 4.
  const uint64_t count =
      static_cast<uint64_t>(static_cast<uint32_t>(align4(is.n) * is.c * is.h * is.w));
  // One zero entry fills the table argument; no lookup data is prepared here.
  float table[1] = {0.0f};
  const active_layer_param& ap = param->layer_param_u.active_param;
  // For a 3 x 16 x 8 x 8 tensor the count is 4 * 16 * 8 * 8 = 4096, not 3072, so the padding
  // entries are processed as well. The two scales are handed over together with the signs of input
  // and output.
  qy5180_func(__func__)->dl_nodechip_active_forward_parallel_fix8b(
      gaddr(graph, in), gaddr(graph, out), count, ap.active_type, ap.input_scale_back2float,
      ap.output_scale_back2float, graph->get_tensor_sign(in), graph->get_tensor_sign(out), table,
      node_of(ctx));
}

// Reuses the PReLU kernel with slope address 0, a shared slope of 0.0 and a shift of 0, so no
// slope tensor is needed.
void qy5180_global_relu_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                             const std::vector<int>& out_tensors, const layer_param* param) {
  need_inputs(graph, in_tensors, out_tensors, param, __func__, 1);
  data_type_gate(graph, in_tensors, out_tensors, param, __func__, Gate::kFp32OnlyExcluded);
  const int in = in_tensors[0], out = out_tensors[0];
  const nchw is = tensor_nchw(graph, in);
  // A ReLU is a PReLU of shared slope 0.
  qy5180_func(__func__)->dl_nodechip_prelu_forward_fix8b(
      gaddr(graph, in), 0, gaddr(graph, out), 0.0f, 1, is.n, is.c, is.h, is.w,
      graph->get_tensor_data_type(in) == DTYPE_INT8 ? 1 : 0, 1,
      graph->get_tensor_data_type(out) == DTYPE_INT8 ? 1 : 0, 0, is_4n(graph, in), node_of(ctx));
}

// The slope is either one value stored in the layer or a tensor given as the second input, and
// channel_shared decides which.
void qy5180_global_prelu_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                              const std::vector<int>& out_tensors, const layer_param* param) {
  const prelu_layer_param& pp = param->layer_param_u.prelu_param;
  // The second input is required just when the slope is not shared, which makes the read on the
  // next line valid.
  need_inputs(graph, in_tensors, out_tensors, param, __func__, pp.channel_shared ? 1 : 2);
  // Address 0 goes with a shared slope, whose value then travels in shared_slope.
  const uint64_t slope_addr = pp.channel_shared ? 0 : gaddr(graph, in_tensors[1]);
  data_type_gate(graph, in_tensors, out_tensors, param, __func__, Gate::kFp32OnlyExcluded);
  const int in = in_tensors[0], out = out_tensors[0];
  // The && is evaluated before the ?:, and it stops early for a shared slope, so in_tensors[1] is
  // not touched when it may be absent.
  const int slope_signed =
      !pp.channel_shared && graph->get_tensor_data_type(in_tensors[1]) == DTYPE_INT8 ? 1 : 0;
  const nchw is = tensor_nchw(graph, in);
  // The signs of input and output are derived from the data type, 1 for INT8 and 0 for UINT8, as
  // in the ReLU generator.
  qy5180_func(__func__)->dl_nodechip_prelu_forward_fix8b(
      gaddr(graph, in), slope_addr, gaddr(graph, out), pp.shared_slope, flag(pp.channel_shared),
      is.n, is.c, is.h, is.w, graph->get_tensor_data_type(in) == DTYPE_INT8 ? 1 : 0, slope_signed,
      graph->get_tensor_data_type(out) == DTYPE_INT8 ? 1 : 0, pp.rshift_bit, is_4n(graph, in),
      node_of(ctx));
}

// Local response normalisation: size, alpha, beta and k go through as stored, together with the
// input and output scales that relate the 8-bit values to real ones.
void qy5180_global_lrn_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                            const std::vector<int>& out_tensors, const layer_param* param) {
  need_inputs(graph, in_tensors, out_tensors, param, __func__, 1);
  data_type_gate(graph, in_tensors, out_tensors, param, __func__, Gate::kFp32OnlyExcluded);
  const lrn_layer_param& lp = param->layer_param_u.lrn_param;
  const int in = in_tensors[0];
  const nchw is = tensor_nchw(graph, in);
  qy5180_func(__func__)->dl_nodechip_lrn_fix8b_forward_parallel(
      gaddr(graph, in), gaddr(graph, out_tensors[0]), is.n, is.c, is.h, is.w,
      graph->get_tensor_sign(in), lp.alpha, lp.size, lp.beta, lp.k, lp.scale_in, lp.scale_out,
      node_of(ctx));
}

// The scale can come from a second input or from the layer's scale_val; both are handed to the
// kernel along with channel_shared.
void qy5180_global_normalize_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                  const std::vector<int>& out_tensors, const layer_param* param) {
  need_inputs(graph, in_tensors, out_tensors, param, __func__, 1);
  data_type_gate(graph, in_tensors, out_tensors, param, __func__, Gate::kFp32OnlyExcluded);
  const normalize_layer_param& np = param->layer_param_u.normalize_param;
  const int in = in_tensors[0], out = out_tensors[0];
  const nchw is = tensor_nchw(graph, in);
  // The second input is optional here, so its address is passed as 0 when the layer has a single
  // input. The two mode fields are turned into booleans by the comparison with 0.
  qy5180_func(__func__)->dl_nodechip_normalize_fix8b_forward(
      gaddr(graph, in), gaddr(graph, out), in_tensors.size() > 1 ? gaddr(graph, in_tensors[1]) : 0,
      np.across_spatial != 0, np.channel_shared != 0, is.n, is.c, is.h, is.w, np.eps, np.scale_val,
      flag(param->if_relu), graph->get_tensor_sign(in), graph->get_tensor_sign(out), node_of(ctx));
}

// The standalone form of the multiply-and-shift that merged_mulshift folds into a convolution;
// both read the multiplier and the shift from the layer's common parameters.
void qy5180_global_mulshift_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                 const std::vector<int>& out_tensors, const layer_param* param) {
  QYLOG(4) << "Use nodechip mulshift";
  need_inputs(graph, in_tensors, out_tensors, param, __func__, 1);
  data_type_gate(graph, in_tensors, out_tensors, param, __func__, Gate::kFp32OnlyExcluded);
  const int in = in_tensors[0], out = out_tensors[0];
  const nchw is = tensor_nchw(graph, in);
  qy5180_func(__func__)->dl_nodechip_mulshift_fix8b_forward(
      gaddr(graph, in), gaddr(graph, out), is.n, is.c, is.h, is.w, param->mul_val,
      param->rshift_num, graph->get_tensor_sign(in), 0, graph->get_tensor_sign(out), node_of(ctx));
}

// Builds one entry per input in three parallel arrays, for address, flag and shape, and passes
// them to a single kernel call. The arrays must keep the input order, since the kernel matches
// them by index.
void qy5180_global_concat_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                               const std::vector<int>& out_tensors, const layer_param* param) {
  QYLOG(4) << "concat layer";
  need_inputs(graph, in_tensors, out_tensors, param, __func__, 1);
  const int k = static_cast<int>(in_tensors.size());
  // Zero-filled: an input already written by the concat way has no address.
  std::vector<uint64_t> addrs(k, 0);
  std::vector<int> flags(k, 0);
  // Eight ints per input in one flat block, zero beyond the dims that get written; input 2 owns
  // entries 16 to 23.
  std::vector<int> shapes(static_cast<size_t>(k) * 8, 0);
  int out_shape[8] = {0};
  for (int i = 0; i < k; ++i) {
    // A non-zero flag means the input's data is already in place, so its address stays 0 and the
    // flag is what tells the kernel so.
    flags[i] = graph->get_tensor_param(in_tensors[i]).st_by_concatway_flag;
    // The test is needed because gaddr dereferences the memory record, which such an input does
    // not have.
    if (flags[i] == 0) addrs[i] = gaddr(graph, in_tensors[i]);
    // Writes straight into this input's group of eight, so the limit of 8 keeps it out of the next
    // input's entries.
    graph->get_tensor_dim(in_tensors[i], &shapes[static_cast<size_t>(i) * 8], 8, false);
  }
  // The returned dimension count belongs to the output and is the one passed to the kernel for all
  // the shapes.
  const int out_dims = graph->get_tensor_dim(out_tensors[0], out_shape, -1, false);
  data_type_gate(graph, in_tensors, out_tensors, param, __func__, Gate::kFp32OnlyExcluded);
  // The flat block is viewed as an array of int[8] rows. This relies on the vector being
  // contiguous and on exactly eight entries per input.
  qy5180_func(__func__)->nodechip_concat_fix8b(
      param->layer_param_u.concat_param.concat_axis, out_dims, k, addrs.data(),
      gaddr(graph, out_tensors[0]), reinterpret_cast<int(*)[8]>(shapes.data()), out_shape,
      flags.data(), node_of(ctx));
}

// Cuts a block of the output's shape out of the input, starting at the four stored offsets.
void qy5180_global_crop_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                             const std::vector<int>& out_tensors, const layer_param* param) {
  need_inputs(graph, in_tensors, out_tensors, param, __func__, 1);
  data_type_gate(graph, in_tensors, out_tensors, param, __func__, Gate::kFp32Excluded);
  const int in = in_tensors[0], out = out_tensors[0];
  const nchw is = tensor_nchw(graph, in), os = tensor_nchw(graph, out);
  int offsets[4];
  // Copied to a local array, because the kernel takes the offsets as a plain array while the layer
  // parameter is const.
  std::memcpy(offsets, param->layer_param_u.crop_param.crop_offsets, sizeof(offsets));
  // Both shapes are listed in n, c, h, w order, matching the extents that tensor_nchw reads.
  int out_shape[4] = {os.n, os.c, os.h, os.w};
  int in_shape[4] = {is.n, is.c, is.h, is.w};
  qy5180_func(__func__)->dl_nodechip_crop_fix8b(gaddr(graph, in), gaddr(graph, out), offsets,
                                                out_shape, in_shape, node_of(ctx));
}

// Adds a before and an after amount on each of the four axes. Input and output storage are handled
// separately, each with its own work buffer.
void qy5180_global_pad_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                            const std::vector<int>& out_tensors, const layer_param* param) {
  QYLOG(4) << "call_gdma_include_layer_compiler: QYNET_PAD";
  need_inputs(graph, in_tensors, out_tensors, param, __func__, 1);
  const int in = in_tensors[0], out = out_tensors[0];
  const nchw is = tensor_nchw(graph, in);
  // The two modes are read up front because each decides a flag and a buffer address in the call
  // below.
  const int in_mode = graph->get_tensor_global_store_mode(in);
  const int out_mode = graph->get_tensor_global_store_mode(out);
  data_type_gate(graph, in_tensors, out_tensors, param, __func__, Gate::kFp32Excluded);
  const pad_layer_param& pp = param->layer_param_u.pad_param;
  int pads[4][2];
  // Copies sixteen bytes pairs as four rows of two ints, one row per axis.
  std::memcpy(pads, pp.paddings, sizeof(pads));
  // A tensor in 1N storage gets a work buffer, global_buffer_addr for the input and
  // global_buffer_addr2 for the output; otherwise that address is 0. The 1N flags are inverted:
  // true means the tensor is not in 1N. The pad value is narrowed to one byte.
  qy5180_func(__func__)->nodechip_pad_fix8b(
      gaddr(graph, in), gaddr(graph, out), in_mode != STORE_MODE_1N,
      in_mode == STORE_MODE_1N ? param->global_buffer_addr : 0, out_mode != STORE_MODE_1N,
      out_mode == STORE_MODE_1N ? param->global_buffer_addr2 : 0, is.n, is.c, is.h, is.w, pads,
      static_cast<char>(qy7104_kernel_int(pp.pad_val)), pp.pad_mode, node_of(ctx));
}

// Reorders the four axes as given by permute_order; the kernel gets the input's shape and the
// order, not the output's shape.
void qy5180_global_permute_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                const std::vector<int>& out_tensors, const layer_param* param) {
  need_inputs(graph, in_tensors, out_tensors, param, __func__, 1);
  const int in = in_tensors[0];
  // Logged ahead of the type gate, so the type shows up in the log even when the gate then stops
  // the compile.
  QYLOG(4) << "Use qyfunc::qy5180()->_nodechip permute data_type "
           << graph->get_tensor_data_type(in);
  data_type_gate(graph, in_tensors, out_tensors, param, __func__, Gate::kFp32OnlyExcluded);
  const nchw is = tensor_nchw(graph, in);
  int order[4];
  // A local copy gives the kernel a plain array, the parameter being const.
  std::memcpy(order, param->layer_param_u.permute_param.permute_order, sizeof(order));
  qy5180_func(__func__)->dl_nodechip_permute_fix8b_forward(
      gaddr(graph, in), gaddr(graph, out_tensors[0]), is.n, is.c, is.h, is.w, order, node_of(ctx));
}

// Passes both shapes in full and no block size, so the kernel has the two shapes to work from.
void qy5180_global_reorg_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                              const std::vector<int>& out_tensors, const layer_param* param) {
  need_inputs(graph, in_tensors, out_tensors, param, __func__, 1);
  data_type_gate(graph, in_tensors, out_tensors, param, __func__, Gate::kFp32Excluded);
  // Zeroed first, then filled with at most four dims each.
  int in_shape[4] = {0}, out_shape[4] = {0};
  graph->get_tensor_dim(in_tensors[0], in_shape, 4, false);
  graph->get_tensor_dim(out_tensors[0], out_shape, 4, false);
  qy5180_func(__func__)->dl_nodechip_reorg_forward_fix8b(gaddr(graph, in_tensors[0]),
                                                         gaddr(graph, out_tensors[0]), in_shape,
                                                         out_shape, 0, node_of(ctx));
}

// The kernel takes the input's shape and the group count, and no output shape, since a shuffle of
// channels leaves the extents as they are.
void qy5180_global_shufflechannel_ctrl(NetGraph* graph, Context* ctx,
                                       const std::vector<int>& in_tensors,
                                       const std::vector<int>& out_tensors,
                                       const layer_param* param) {
  need_inputs(graph, in_tensors, out_tensors, param, __func__, 1);
  data_type_gate(graph, in_tensors, out_tensors, param, __func__, Gate::kFp32OnlyExcluded);
  const nchw is = tensor_nchw(graph, in_tensors[0]);
  qy5180_func(__func__)->dl_nodechip_shuffle_channel_fix8b_forward(
      gaddr(graph, in_tensors[0]), gaddr(graph, out_tensors[0]), is.n, is.c, is.h, is.w,
      param->layer_param_u.shufflechannel_param.group, node_of(ctx));
}

// One size value is passed for the whole layer, so height and width have no separate factors here.
void qy5180_global_upsample_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                 const std::vector<int>& out_tensors, const layer_param* param) {
  need_inputs(graph, in_tensors, out_tensors, param, __func__, 1);
  data_type_gate(graph, in_tensors, out_tensors, param, __func__, Gate::kFp32Excluded);
  const nchw is = tensor_nchw(graph, in_tensors[0]);
  qy5180_func(__func__)->dl_nodechip_upsample_forward_parallel_fix8b(
      gaddr(graph, in_tensors[0]), gaddr(graph, out_tensors[0]), is.n, is.c, is.h, is.w,
      param->layer_param_u.upsample_param.size, flag(param->if_relu), node_of(ctx));
}

// Finds the arg result along one axis. The work memory depends on that axis: axis 0 takes three
// buffers, axis 1 two, and the others one.
void qy5180_global_arg_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                            const std::vector<int>& out_tensors, const layer_param* param) {
  QYLOG(4) << "call_gdma_include_layer_compiler: QYNET_ARG";
  need_inputs(graph, in_tensors, out_tensors, param, __func__, 1);
  const int in = in_tensors[0], out = out_tensors[0];
  const nchw is = tensor_nchw(graph, in), os = tensor_nchw(graph, out);
  const arg_layer_param& ap = param->layer_param_u.arg_param;
  const DATA_TYPE_T dtype = graph->get_tensor_data_type(in);
  data_type_gate(graph, in_tensors, out_tensors, param, __func__, Gate::kFp32Excluded);
  const int in_tensor_global_store_mode = graph->get_tensor_global_store_mode(in);
  // The kernel call has no argument for the input's store mode, so 4N storage is checked here.
  QY_ASSERT(in_tensor_global_store_mode == STORE_MODE_4N,
            "in_tensor_global_store_mode: %d should be STORE_MODE_4N: 2",
            in_tensor_global_store_mode);
  qycompiler_mem_info b1, b2, b3;
  // A copy of the input's extents in 1N storage is reserved when the axis is the batch or the
  // channel.
  if (ap.axis == 0 || ap.axis == 1) {
    ctx->qycompiler_get_device_neuron(&b1, is.n, is.c, is.h, is.w, dtype, STORE_MODE_1N);
  }
  // The batch axis needs a further buffer with the output's extents, in the input's data type.
  if (ap.axis == 0) {
    ctx->qycompiler_get_device_neuron(&b2, os.n, os.c, os.h, os.w, dtype, STORE_MODE_1N);
  }
  // Reserved for each axis, and in FP32 although the input is 8-bit.
  ctx->qycompiler_get_device_neuron(&b3, os.n, os.c, os.h, os.w, DTYPE_FP32, STORE_MODE_1N);
  qy5180_func(__func__)->dl_nodechip_arg_fix8b(gaddr(graph, in), b1.address, 0x7FFFFFFFFFFFFFFFull,
                                               b2.address, gaddr(graph, out), b3.address, is.n,
                                               is.c, is.h, is.w, ap.axis, ap.method, node_of(ctx));
}

namespace {

// The dims of a tensor into an 8-entry array (the rest 1); more than 8
// would not fit the kernels' arrays.
int dims8(const NetGraph* g, int id, int* shape, const std::vector<int>& outs,
          const char* generator) {
  // The count is read from the tensor's parameters first, because it has to be known to fit before
  // anything is written into shape.
  const int d = g->get_tensor_param(id).dims;
  if (d < 1 || d > 8) {
    QY_FATAL_NO_TRACE("%s: layer of output \"%s\" has an input of %d dims, at most 8 are taken",
                      generator, layer_of(g, outs).c_str(), d);
  }
  // Ones go in before the real dims are read, so a shape of [4, 16] ends as 4, 16, 1, 1, 1, 1, 1,
  // 1 and products over the entries stay correct. Reversing the two steps would wipe out the real
  // dims.
  for (int i = 0; i < 8; ++i) shape[i] = 1;
  g->get_tensor_dim(id, shape, d, false);
  return d;
}

}  // namespace

// Works out begin and end per axis from the stored indices and three bit masks. Both arrays must
// hold at least dims entries; entries beyond dims are left alone. The where and who arguments only
// feed the messages. Indices without a mask bit are copied as stored, with neither wrapping of
// negative values nor clamping to the extent.
void qy5180_slice_bounds(const stride_slice_layer_param& sp, const int* extents, int dims,
                         int* begin, int* end, const char* where, const char* who) {
  for (int j = 0; j < dims; ++j) {
    const int s = sp.stride[j];
    // Bit j belongs to axis j: a begin_mask of 5 is binary 101 and covers axes 0 and 2. A set bit
    // means the stored index is ignored and the axis runs from its natural edge.
    const bool bm = ((sp.begin_mask >> j) & 1) != 0, em = ((sp.end_mask >> j) & 1) != 0;
    // A zero stride leaves the axis without bounds (and divides by zero).
    if (s == 0) QY_FATAL_NO_TRACE("%s has stride 0 on axis %d", who, j);
    // On an axis of extent 10 with the begin bit set and a stored end of 7, the bounds become 0
    // and 7; with the end bit set as well, they become 0 and 10.
    if (s > 0) {
      begin[j] = bm ? 0 : sp.begin_index[j];
      end[j] = em ? extents[j] : sp.end_index[j];
    } else {
      // For a negative stride the natural edges swap: the start is the last element and the end is
      // -1, one before the first. The bounds are set, but the assert below stops such a layer.
      begin[j] = bm ? extents[j] - 1 : sp.begin_index[j];
      end[j] = em ? -1 : sp.end_index[j];
      QYLOG(0) << "Stride slice nodechip " << where << " layer didn't implemented stride < 0";
      QY_ASSERT(0);
    }
    // A shrunk axis keeps a single element, so the end is one stride past the begin: begin 3 with
    // stride 1 ends at 4. This comes last because it overrides an end taken from the mask or the
    // index.
    if (((sp.shrink_axis_mask >> j) & 1) != 0) end[j] = begin[j] + s;
  }
}

// Computes the bounds, then decides how much work memory the kernel needs. That depends on the two
// store modes and on whether the slice changes the batch.
void qy5180_global_strideslice_ctrl(NetGraph* graph, Context* ctx,
                                    const std::vector<int>& in_tensors,
                                    const std::vector<int>& out_tensors, const layer_param* param) {
  need_inputs(graph, in_tensors, out_tensors, param, __func__, 1);
  const stride_slice_layer_param& sp = param->layer_param_u.stride_slice_param;
  int shape[8];
  // Entries beyond the input's dims are 1, so the products of four entries below are valid.
  const int input_dim = dims8(graph, in_tensors[0], shape, out_tensors, __func__);
  int begin[8] = {0}, end[8] = {0};
  // Runs before the batch count below and stops on a zero stride, so that division has a non-zero
  // divisor. The temporary string lives until the call returns, which keeps its c_str valid inside
  // it.
  qy5180_slice_bounds(sp, shape, input_dim, begin, end, "global",
                      ("strided slice of output \"" + layer_of(graph, out_tensors) + "\"").c_str());
  data_type_gate(graph, in_tensors, out_tensors, param, __func__, Gate::kFp32Excluded);
  const int in_mode = graph->get_tensor_global_store_mode(in_tensors[0]);
  const int out_mode = graph->get_tensor_global_store_mode(out_tensors[0]);
  const uint64_t buffer = param->global_buffer_addr;
  // Axis 0 is bit 0 of both masks; the batch bounds are worked out here once more to count the
  // batches that are kept.
  const int e0 = (sp.end_mask & 1) ? shape[0] : sp.end_index[0];
  const int b0 = (sp.begin_mask & 1) ? 0 : sp.begin_index[0];
  // The number of batches kept, rounded up: batches 0 to 7 with stride 2 give 7 / 2 = 3.5, hence
  // 4. The division is done in double because an integer one would drop the half before ceil sees
  // it.
  const int on = static_cast<int>(std::ceil(static_cast<double>(e0 - b0) / sp.stride[0]));
  uint64_t b1 = 0, b2 = 0;
  // 4N storage packs batches in groups of four, so dropping some of them means regrouping and
  // needs work memory. Otherwise memory is needed just when the two store modes differ, and with
  // equal modes both addresses stay 0.
  if (in_mode == STORE_MODE_4N && on != shape[0]) {
    // The condition is logged as written.
    // clang-format off
    QY_ASSERT(input_dim==4, "input_dim:%d should be 4", input_dim);
    // clang-format on
    b1 = buffer;
    // A 4N output needs a second area, placed behind the first. Its offset is the input's element
    // count with the batch padded: 6 x 3 x 10 x 10 gives 8 * 300 = 2400.
    if (out_mode == STORE_MODE_4N) {
      b2 = buffer + static_cast<uint64_t>(
                        static_cast<uint32_t>(align4(shape[0]) * shape[1] * shape[2] * shape[3]));
    }
  } else if (in_mode != out_mode) {
    // A plain change of store mode gets by with one area.
    b1 = buffer;
  }
  // The const_cast is there because the kernel takes the strides as a non-const pointer.
  qy5180_func(__func__)->dl_nodechip_stride_slice_fix8b(
      gaddr(graph, in_tensors[0]), gaddr(graph, out_tensors[0]), b1, b2, nullptr, shape, input_dim,
      in_mode, out_mode, 0, 0, begin, end, const_cast<int*>(sp.stride), node_of(ctx));
}

// Splits one input along an axis into several outputs, passed as an array of addresses. As in the
// strided slice, most of the work goes into choosing the buffers.
void qy5180_global_splittf_ctrl(NetGraph* graph, Context* ctx, const std::vector<int>& in_tensors,
                                const std::vector<int>& out_tensors,
                                const struct layer_param* layer_param) {
  const struct layer_param* param = layer_param;
  need_inputs(graph, in_tensors, out_tensors, param, __func__, 1);
  const split_tf_layer_param_t& sp = param->layer_param_u.split_tf_layer_param;
  // A split_num of 1 means that split_size[0] holds the number of parts: split_num 1 with
  // split_size[0] 3 makes three outputs. Otherwise split_num is the number itself. The kernel
  // still gets the stored split_num and split_size.
  const int m = sp.split_num == 1 ? sp.split_size[0] : sp.split_num;
  // Tested before the addresses are collected, since the loop below indexes out_tensors up to m.
  // Having more outputs than parts is allowed.
  if (m < 1 || m > static_cast<int>(out_tensors.size())) {
    QY_FATAL_NO_TRACE("%s: split of output \"%s\" makes %d parts but has %zu outputs", __func__,
                      layer_of(graph, out_tensors).c_str(), m, out_tensors.size());
  }
  std::vector<uint64_t> addrs(m, 0);
  for (int i = 0; i < m; ++i) addrs[i] = gaddr(graph, out_tensors[i]);
  data_type_gate(graph, in_tensors, out_tensors, param, __func__, Gate::kFp32Excluded);
  const int in_mode = graph->get_tensor_global_store_mode(in_tensors[0]);
  // The first output's store mode is taken for all the parts; the kernel has one argument for it.
  const int out_mode = graph->get_tensor_global_store_mode(out_tensors[0]);
  const uint64_t buffer = param->global_buffer_addr;
  int shape[8];
  const int input_dim = dims8(graph, in_tensors[0], shape, out_tensors, __func__);
  // The batch padding of 4N is defined on four axes, so tensors of other ranks are taken only when
  // both sides use another store mode.
  if (in_mode == STORE_MODE_4N || out_mode == STORE_MODE_4N) {
    QY_ASSERT(input_dim == 4, "input_dim:%d should be 4", input_dim);
  }
  // The kernel gets shape_dim from the layer together with the shape read from the tensor, so the
  // two must agree.
  QY_ASSERT(layer_param->layer_param_u.split_tf_layer_param.shape_dim == input_dim);
  // Axes the input lacks count as 1, so a [6, 20] input is sized as 6 x 20 x 1 x 1.
  const int n = shape[0], c = input_dim > 1 ? shape[1] : 1;
  const int h = input_dim <= 2 ? 1 : shape[2], w = input_dim <= 3 ? 1 : shape[3];
  // Splitting a 4N tensor along the batch cuts across its groups of four, so this case is planned
  // as if the input were first brought to 1N.
  const bool split4 = in_mode == STORE_MODE_4N && sp.axis == 0;
  const int eff_in = split4 ? STORE_MODE_1N : in_mode;
  // Elements of the input as stored: 5 x 3 x 4 x 4 takes 240 in 1N storage but 8 * 48 = 384 in 4N,
  // where the batch is padded to 8.
  const uint32_t size =
      static_cast<uint32_t>((in_mode == STORE_MODE_1N ? n : align4(n)) * c * h * w);
  uint64_t b1 = 0, b2 = 0;
  // A 4N batch split into 4N outputs takes two areas, the second placed size bytes behind the
  // first. The same split into 1N outputs falls to the branch below and takes one. A change of
  // store mode along another axis also takes one, and with equal modes and no batch split both
  // addresses stay 0.
  if (eff_in != out_mode) {
    b1 = buffer;
    if (split4) b2 = buffer + size;
  } else if (split4) {
    b1 = buffer;
  }
  // The kernel receives the input's real store mode, not eff_in, which serves the choice of
  // buffers alone.
  qy5180_func(__func__)->dl_nodechip_split_tf_fix8b(
      gaddr(graph, in_tensors[0]), b1, b2, nullptr, shape, sp.shape_dim, in_mode, out_mode, sp.axis,
      const_cast<int*>(sp.split_size), sp.split_num, addrs.data(), node_of(ctx));
}

// Kinds without an 8-bit global form on the chip.
#define QY5180_NO_FIX8B_CTRL(NAME, WHAT)                                     \
  void NAME(NetGraph* graph, Context*, const std::vector<int>& in_tensors,   \
            const std::vector<int>& out_tensors, const layer_param* param) { \
    need_inputs(graph, in_tensors, out_tensors, param, #NAME, 1);            \
    const DATA_TYPE_T t = graph->get_tensor_data_type(in_tensors[0]);        \
    if (t == DTYPE_FP32) refuse_data(graph, out_tensors, param, #NAME, t);   \
    QY_FATAL_NO_TRACE("does not support global " WHAT " fix8b");             \
  }
// The generated functions emit no commands and end the compile for any input: FP32 data gets the
// calibration message, and other types, 8-bit included, get the one naming the kind. The second
// argument must be a string literal, because it is joined to its neighbours at compile time.
QY5180_NO_FIX8B_CTRL(qy5180_global_roipooling_ctrl, "roipooling")
QY5180_NO_FIX8B_CTRL(qy5180_global_multiregion_ctrl, "multiregion")
QY5180_NO_FIX8B_CTRL(qy5180_global_lstm_ctrl, "lstm")
QY5180_NO_FIX8B_CTRL(qy5180_global_slice_ctrl, "slice")
QY5180_NO_FIX8B_CTRL(qy5180_global_interp_ctrl, "interp")
QY5180_NO_FIX8B_CTRL(qy5180_global_adaptivepooling_ctrl, "adaptive pooling")
QY5180_NO_FIX8B_CTRL(qy5180_global_yolo_ctrl, "yolo")
#undef QY5180_NO_FIX8B_CTRL

#define QY5180_ASSERTING_CTRL(NAME)                                          \
  void NAME(NetGraph* graph, Context*, const std::vector<int>& in_tensors,   \
            const std::vector<int>& out_tensors, const layer_param* param) { \
    need_inputs(graph, in_tensors, out_tensors, param, #NAME, 1);            \
    const DATA_TYPE_T t = graph->get_tensor_data_type(in_tensors[0]);        \
    if (t == DTYPE_FP32) refuse_data(graph, out_tensors, param, #NAME, t);   \
    QY_ASSERT(0);                                                            \
  }
QY5180_ASSERTING_CTRL(qy5180_global_topk_ctrl)
QY5180_ASSERTING_CTRL(qy5180_global_cumsum_ctrl)
#undef QY5180_ASSERTING_CTRL

// No global work exists for these kinds on the chip: their output would
// stay unwritten, so the compile stops.
#define QY5180_EMPTY_CTRL(NAME)                                                               \
  void NAME(NetGraph* graph, Context*, const std::vector<int>& in_tensors,                    \
            const std::vector<int>& out_tensors, const layer_param* param) {                  \
    const DATA_TYPE_T t =                                                                     \
        in_tensors.empty() ? DTYPE_UNKNOWN : graph->get_tensor_data_type(in_tensors[0]);      \
    QY_FATAL_NO_TRACE("%s: %s layer of output \"%s\" (%s data) has no global form on QY5180", \
                      #NAME, kind_of(param).c_str(), layer_of(graph, out_tensors).c_str(),    \
                      get_data_type_string(t).c_str());                                       \
  }
QY5180_EMPTY_CTRL(qy5180_global_softmax_ctrl)
QY5180_EMPTY_CTRL(qy5180_global_rpn_ctrl)
QY5180_EMPTY_CTRL(qy5180_global_slicelike_ctrl)
#undef QY5180_EMPTY_CTRL

}  // namespace qycompiler
