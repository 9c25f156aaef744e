// Convolution layers: float and half-precision convolutions, the symmetric
// 8-bit form (one right shift per layer or per output channel, Winograd when
// the model carries its weights) and the asymmetric form with zero points
// and a per-channel requantisation.
#include <glog/logging.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "conv3d_builder.h"
#include "conv3d_v2_builder.h"
#include "conv_builder.h"
#include "conv_geometry.h"
#include "conv_v2_builder.h"
#include "interface/qycompiler_if_fix8b.h"
#include "jfw/common.hpp"
#include "ops_elementwise.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/conv_test_params.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

using ConvLayer = jfw::ConvolutionLayer<float>;

bool isConv3D(const jfw::ConvolutionParameter& param, const jfw::Blob<float>* bottom) {
  return is_3d_layer(param, bottom);
}

// The flag is stored as 1 or 0 on top of the shared 2-D geometry. The scale is not set here: the
// symmetric path writes it afterwards, while the float path passes the record on unchanged.
qylang::ConvParam getConv2DParam(const ConvLayer& layer) {
  qylang::ConvParam param = conv2d_geometry(layer);
  param.is_tf_same_pad = layer.layer_param().convolution_param().is_tf_same_pad() ? 1 : 0;
  return param;
}

// Builds the 3-D record axis by axis. The groups given to the constructor are a placeholder that
// the last assignment replaces, and the symmetric path later overwrites scale with a power of two.
qylang::Conv3dParam getConv3DParam(const ConvLayer& layer) {
  const jfw::Blob<int>& d = layer.get_dilation_param();
  const jfw::Blob<int>& s = layer.get_stride_param();
  const jfw::Blob<int>& p = layer.get_pad_param();
  qylang::Conv3dParam param(1, nullptr, nullptr, nullptr, 1.0);
  for (int i = 0; i < 3; ++i) {
    param.dilation[i] = geometry_entry(layer, d, i, "dilation");
    param.stride[i] = geometry_entry(layer, s, i, "stride");
    // Leading pad of axis i, then its trailing pad.
    param.pad[2 * i] = geometry_entry(layer, p, i, "pad");
    // The layer lists the three leading pads first and the three trailing pads after them, while
    // the record interleaves them. Layer pads {1,2,3,4,5,6} therefore become {1,4,2,5,3,6}.
    param.pad[2 * i + 1] = geometry_entry(layer, p, i + 3, "pad");
  }
  param.groups = layer.get_groups_param();
  return param;
}

// Integer division rounded up, for a not negative and b above zero: (5, 4) gives 8 / 4 = 2 and (4,
// 4) gives 7 / 4 = 1.
int ceiling_func(int a, int b) { return (a + b - 1) / b; }

}  // namespace

// Direct against Winograd cost of one 3x3 convolution on the chip (the
// tests check the rule: exported for them).
QYNETU_API bool isWinogradBetter(int n, int ic, int oc, int oh, int ow, int kh, int kw, int groups,
                                 int has_bias) {
  // Three input channels go direct whatever the size. The icg == 3 terms below still count for
  // grouped layers, for example ic 6 with 2 groups.
  if (ic == 3) return false;
  // Both costs work on channels per group, so groups must not be zero and should divide ic and oc
  // evenly, as the division drops any remainder.
  const int icg = ic / groups, ocg = oc / groups;
  // Winograd cost counts 2x2 output tiles times a per-tile sum. With n 1, ic 64, oc 64, a 16x16
  // output, one group and a bias, this is 1 * 1 * 8 * 8 * (16 + 5 + 0 + 5) = 1664.
  const int w_cost = ceiling_func(ocg, 64) * ceiling_func(n, 4) * ceiling_func(ow, 2) *
                     ceiling_func(oh, 2) *
                     (ceiling_func(icg, 4) + 5 + (icg == 3 ? 4 : 0) + (has_bias ? 5 : 6));
  // The direct cost counts output points in blocks of 16 over the whole plane, so 16x16 gives f =
  // 16.
  const float f =
      static_cast<float>(ceiling_func(n, 4) * ceiling_func(ocg, 64) * ceiling_func(oh * ow, 16));
  const float e = ((has_bias ? 2.0f : 0.0f) +
                   static_cast<float>(kh * kw * ceiling_func(icg, 4)) * (icg == 3 ? 7.0f : 1.0f)) +
                  8.0f;
  // For the same layer with a 3x3 kernel, e is 2 + 9 * 16 + 8 = 154 and the direct cost is 2464,
  // so Winograd wins by 800. With ic 8 the costs are 448 direct against 768 and direct wins. A tie
  // also stays direct.
  const int d_cost = static_cast<int>(f * e);
  return d_cost - w_cost > 0;
}

// Converts one convolution layer. The three add_layer entry points choose a number format: both
// float ones share add_layer_float, and the 8-bit one splits on the parameter version into the
// symmetric and asymmetric methods. Each of those gathers input, weight and optional bias tensors
// in that order, then picks the 3-D or 2-D builder. The class has no data members of its own, so
// nothing carries over between conversions.
class Convolution : public BaseOp {
 public:
  explicit Convolution(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::convolution_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Convolution::add_layer_fix8b(): layer-name=" << name();
    // The result is dropped on purpose: this call is the type check that lets both quantised
    // methods use the unchecked cast.
    cast_layer();
    QYNETU_LOG(INFO, Stop::convolution_log_version)
        << "version:" << static_cast<int>(param().version());
    // Version 10 selects the zero-point form; every other version number is treated as symmetric.
    if (param().version() == 10) return add_layer_quant_asymmetric(handle, bottoms, tops);
    return add_layer_quant_symmetric(handle, bottoms, tops);
  }
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::convolution_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Convolution::add_layer_fp32(): layer-name=" << name();
    // The handle is not passed on, because the float path emits through qylang calls that take
    // none.
    return add_layer_float(bottoms, tops, false);
  }
  int add_layer_fp16(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::convolution_log_qynetu_add_layer_fp16_layer)
        << "qynetu: Convolution::add_layer_fp16(): layer-name=" << name();
    return add_layer_float(bottoms, tops, true);
  }

  int add_layer_quant_symmetric(void* handle, const Blobs& bottoms, const Blobs& tops);
  int add_layer_quant_asymmetric(void* handle, const Blobs& bottoms, const Blobs& tops);

  // A symmetric per-channel test layer: 2-D on {1, 1, 8, 8} unless a 3-D
  // draw or a requested rank-5 bottom.
  void gen_test_layer_param(jfw::LayerParameter& layer_param,
                            std::vector<std::vector<int>>& bottom_shapes,
                            std::vector<jfw::blob_data_type>& bottom_dtypes,
                            std::vector<jfw::blob_type>& bottom_types,
                            std::vector<std::shared_ptr<float>>& bottom_data,
                            const std::string* layer_name,
                            const std::vector<std::string>* bottom_names,
                            const std::vector<std::string>* top_names, bool fast) override {
    // A function-local static is shared by all Convolution objects and keeps its value between
    // calls.
    static int counter = 0;
    gen_conv_test_layer("Convolution", false, counter, layer_param, bottom_shapes, bottom_dtypes,
                        bottom_types, bottom_data, layer_name, bottom_names, top_names, fast);
  }
  std::string layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                     const std::vector<std::vector<int>>& bottom_shapes,
                                     const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                     const std::vector<jfw::blob_type>&) override {
    // The rank of the stored weight decides the label, so the layer parameter must already hold
    // its weight blob. The first bottom shape and type are read too and must exist.
    const std::string dims = layer_param.blobs(0).shape().dim_size() == 4 ? "2D" : "3D";
    return dims + conv_test_layer_brief(
                      layer_param, bottom_shapes[0], bottom_dtypes[0],
                      get_conv_output_shape(&layer_param.convolution_param(), bottom_shapes[0]));
  }

 private:
  // A layer of another type makes dynamic_cast return null, which is caught here before the
  // dereference.
  ConvLayer& cast_layer() {
    auto* p = dynamic_cast<ConvLayer*>(layer().get());
    QYNETU_CHECK(Stop::convolution_p, p) << "dynamic_cast fail";
    return *p;
  }
  // A static_cast does no check at run time. The quantised methods rely on add_layer_fix8b having
  // called cast_layer first, so a new direct caller of them has to do the same.
  ConvLayer& layer_unchecked() { return static_cast<ConvLayer&>(*layer()); }

  // The stored weights (and the bias when the layer has one) are there.
  void check_blobs(ConvLayer& p) {
    // Weights sit in blob 0 and the bias in blob 1, so a layer with a bias needs two blobs.
    // Callers run this before indexing either one.
    const size_t need = p.get_bias_term_param() ? 2 : 1;
    QYNETU_REFUSE_UNLESS(p.blobs().size() >= need)
        << "layer '" << name() << "' (Convolution): " << p.blobs().size() << " weight blobs, "
        << need << " needed";
  }
  // A right shift the chip applies (0..31).
  void check_shift(int shift, const char* what) {
    // The accepted value often ends up negated in ldexp, where a negative shift would turn the
    // scaling down into scaling up.
    QYNETU_REFUSE_UNLESS(shift >= 0 && shift <= 31)
        << "layer '" << name() << "' (Convolution): " << what << " " << shift << " outside 0..31";
  }

  int add_layer_float(const Blobs& bottoms, const Blobs& tops, bool fp16);
  void AddWinograd(void* handle, ConvLayer& p, const Blobs& bottoms, const Blobs& tops);
  bool choose_winograd(ConvLayer& p, const Blobs& bottoms, const Blobs& tops);
};

int Convolution::add_layer_float(const Blobs& bottoms, const Blobs& tops, bool fp16) {
  ConvLayer& p = cast_layer();
  const jfw::ConvolutionParameter& cp = p.layer_param().convolution_param();
  qylang::set_mode(qylang::COMPILE_TPU);
  const jfw::blob_data_type t = fp16 ? jfw::DTYPE_FP16 : jfw::DTYPE_FP32;
  qylang::Tensor input = ToQylangTensor(bottoms[0], true, !fp16, fp16);
  qylang::Tensor weight;
  // Stored weights and bias of another float type are converted to the
  // road's (half weights narrowed at compile time, a half bias widened).
  if (bottoms.size() == 2 && cp.num_coeff() == 0) {
    // A coefficient count of zero together with a second bottom means the weights arrive at run
    // time, so no stored blob is touched.
    weight = ToQylangTensor(bottoms[1], true, !fp16, fp16);
  } else {
    check_blobs(p);
    weight = ToQylangTensor(p.blobs()[0].get(), t, name() + "@weight");
  }
  std::vector<qylang::Tensor*> inputs{&input, &weight};
  // Declared outside the branch because inputs keeps its address. A tensor local to the branch
  // would be gone by the time the convolution reads the list.
  qylang::Tensor bias;
  // With two bottoms no bias is added, so the list then holds just input and weight.
  if (bottoms.size() == 1 && p.get_bias_term_param()) {
    check_blobs(p);
    bias = ToQylangTensor(p.blobs()[1].get(), jfw::DTYPE_FP32, name() + "@bias");
    inputs.push_back(&bias);
  }
  qylang::Tensor output = ToQylangTensor(tops[0], false, !fp16, fp16);
  // The 3-D test looks at the layer parameter and the first bottom; the same input list and output
  // serve both builders.
  if (isConv3D(cp, bottoms[0])) {
    qylang::conv3d(inputs, output, getConv3DParam(p));
  } else {
    qylang::conv(inputs, output, getConv2DParam(p));
  }
  return 0;
}

// Decides in three steps. Without Winograd weights in the blob the answer is no. With them, the
// layer's own flag forces yes without any cost test. Otherwise the global flag only permits it,
// and size and cost decide. It reads axes 2 and 3 as height and width, so the caller settles the
// 3-D case first.
bool Convolution::choose_winograd(ConvLayer& p, const Blobs& bottoms, const Blobs& tops) {
  const jfw::Blob<float>& w = *p.blobs()[0];
  bool use = false;
  if (w.check_winograd_existence() != 0) {
    if (p.layer_param().convolution_param().use_winograd()) {
      use = true;
    } else if (jfw::Jfw::use_winograd()) {
      // The output plane needs at least 100 points before costs are compared: 10x10 passes, 9x11
      // gives 99 and stays direct.
      use = tops[0]->shape(2) * tops[0]->shape(3) > 99 &&
            isWinogradBetter(bottoms[0]->shape(0), bottoms[0]->shape(1), tops[0]->shape(1),
                             tops[0]->shape(2), tops[0]->shape(3), w.shape(2), w.shape(3),
                             p.get_groups_param(), p.get_bias_term_param() ? 1 : 0);
    }
  }
  QYNETU_LOG(INFO, Stop::convolution_log_use_winograd)
      << "use_winograd=" << (use ? 1 : 0)
      << ": layer-level flag=" << (p.layer_param().convolution_param().use_winograd() ? 1 : 0)
      << ", global flag=" << (jfw::Jfw::use_winograd() ? 1 : 0)
      << ", has_winograd=" << (w.check_winograd_existence() != 0 ? 1 : 0);
  return use;
}

// Emits the Winograd form through the core builder, which is given tensor names and raw data
// instead of qylang tensors. Per-layer mode writes the 8-bit top directly; per-channel mode writes
// a 16-bit intermediate that the caller must still shift down.
void Convolution::AddWinograd(void* handle, ConvLayer& p, const Blobs& bottoms, const Blobs& tops) {
  const jfw::LayerParameter& lp = p.layer_param();
  const bool per_channel = lp.convolution_param().per_channel_en();
  const jfw::Blob<float>& w = *p.blobs()[0];
  const bool has_bias = p.get_bias_term_param();
  // The suffix has to agree with the tensor add_layer_quant_symmetric builds under the top's blob
  // name, otherwise the rounding shift would read a tensor nobody wrote.
  const std::string out_name = lp.top(0) + (per_channel ? "@int16" : "");
  const std::string weight_name = name() + "@weight";
  const std::string bias_name = name() + "@bias";
  const qylang::ConvParam g = getConv2DParam(p);
  // Any nonzero sign type of the blob picks the signed variant.
  auto sign = [](const jfw::Blob<float>& b, DATA_TYPE_T s, DATA_TYPE_T u) {
    return b.fixed_sign_type() != 0 ? s : u;
  };
  const DATA_TYPE_T out_dtype = per_channel ? sign(*tops[0], DTYPE_INT16, DTYPE_UINT16)
                                            : sign(*tops[0], DTYPE_INT8, DTYPE_UINT8);
  // The kernel height and width come from the ordinary weight blob although the data is its
  // Winograd copy. The shift goes in as a plain count here, not as the power-of-two scale that
  // qylang::conv takes. Without a bias the data pointer is null and the bias flag 0.
  add_conv_layer_fix8b_v2(
      handle, bottoms[0]->shape().data(), bottoms[0]->num_axes(), lp.bottom(0).c_str(),
      tops[0]->shape().data(), tops[0]->num_axes(), out_name.c_str(), weight_name.c_str(),
      w.cpu_int8_winograd_data(), bias_name.c_str(),
      has_bias ? p.blobs()[1]->cpu_data<float>() : nullptr, w.height(), w.width(),
      p.get_groups_param(), g.pad_h_t, g.pad_h_b, g.pad_w_l, g.pad_w_r, g.stride_h, g.stride_w,
      g.dh, g.dw, has_bias ? 1 : 0, sign(*bottoms[0], DTYPE_INT8, DTYPE_UINT8), out_dtype,
      sign(w, DTYPE_INT8, DTYPE_UINT8), DTYPE_INT16, w.rWinogradshiftNum(), true);
}

// Scaling is by right shifts alone. A per-layer shift goes straight into the convolution scale and
// gives the 8-bit top. Per-channel shifts are split into a common part, applied by the
// convolution, and a remainder per channel, applied by a rounding shift on a 16-bit intermediate.
int Convolution::add_layer_quant_symmetric(void* handle, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::convolution_log_qynetu_add_layer_quant_symmetric)
      << "qynetu: Convolution::add_layer_quant_symmetric";
  if (bottoms.size() > 1)
    QYNETU_LOG(INFO, Stop::convolution_log_convolution_operation_only_accepts_one)
        << "Convolution operation only accepts one input blob!\n";
  ConvLayer& p = layer_unchecked();
  const jfw::ConvolutionParameter& cp = p.layer_param().convolution_param();
  qylang::set_mode(qylang::COMPILE_TPU);
  check_blobs(p);
  const jfw::Blob<float>& w = *p.blobs()[0];
  qylang::Tensor input = ToQylangTensor(bottoms[0], true, false, false);
  qylang::Tensor weight = ToQylangTensor(&w, jfw::DTYPE_INT8, name() + "@weight");
  std::vector<qylang::Tensor*> inputs{&input, &weight};
  // Lives at method scope since inputs holds a pointer to it until the builder call.
  qylang::Tensor bias;
  if (p.get_bias_term_param()) {
    const jfw::Blob<float>& b = *p.blobs()[1];
    // The bias is 16 bits wide, against 8 for the weights; sign type 1 means signed.
    bias = ToQylangTensor(&b, b.fixed_sign_type() == 1 ? jfw::DTYPE_INT16 : jfw::DTYPE_UINT16,
                          name() + "@bias");
    inputs.push_back(&bias);
  }
  qylang::Tensor output = ToQylangTensor(tops[0], false, false, false);

  if (isConv3D(cp, bottoms[0])) {
    // The 3-D road has a single scale for the whole layer, so per-channel shifts cannot be
    // expressed there.
    QYNETU_CHECK_TEXT(Stop::convolution_not_cp_per_channel_en, !cp.per_channel_en(),
                      "!param.per_channel_en()")
        << "Backend don't support per_channel conv3d";
    check_shift(w.rshiftNum(), "right shift");
    qylang::Conv3dParam g = getConv3DParam(p);
    // A right shift by n is a multiplication by 2^-n: shift 7 gives the scale 0.0078125.
    g.scale = std::ldexp(1.0, -w.rshiftNum());
    qylang::conv3d(inputs, output, g);
    return 0;
  }

  // Chosen once and used for both the shift and the builder, because Winograd weights carry a
  // shift of their own that does not belong to the ordinary ones.
  const bool winograd = choose_winograd(p, bottoms, tops);
  qylang::ConvParam g = getConv2DParam(p);
  // Tested ahead of the range check so that this value gets its own message, and also for a layer
  // that would use the Winograd shift.
  QYNETU_CHECK_TEXT(Stop::convolution_w_rshiftnum_ne_255, w.rshiftNum() != 255, "0")
      << "this convolution layer may need forward with float!";
  if (!cp.per_channel_en()) {
    const int shift = winograd ? w.rWinogradshiftNum() : w.rshiftNum();
    check_shift(shift, "right shift");
    g.scale = std::ldexp(1.0, -shift);
    // AddWinograd takes its shift from the weight blob, so g and its scale matter only on the
    // direct branch.
    if (winograd) {
      AddWinograd(handle, p, bottoms, tops);
    } else {
      qylang::conv(inputs, output, g);
    }
    return 0;
  }

  const int oc = tops[0]->shape(1);
  const std::string& bytes = cp.rshift_per_layer();
  // One byte per output channel is needed, since the loops below index up to oc - 1. Extra bytes
  // are ignored.
  QYNETU_REFUSE_UNLESS(static_cast<int>(bytes.size()) >= oc)
      << "layer '" << name() << "' (Convolution): " << bytes.size() << " per-channel shifts for "
      << oc << " output channels";
  // Finds the smallest channel shift, the part all channels have in common. Shifts 7, 9 and 8 give
  // m = 7 and leave the remainders 0, 2 and 1.
  int m = 0;
  for (int c = 0; c < oc; ++c) {
    // The byte is read as signed whatever the platform's char is, so 0xFF becomes -1 and is
    // refused by the range check.
    const int v = static_cast<signed char>(bytes[c]);
    check_shift(v, "per-channel right shift");
    m = c == 0 ? v : std::min(m, v);
  }
  std::vector<int16_t> table(oc);
  for (int c = 0; c < oc; ++c) {
    int r = static_cast<signed char>(bytes[c]) - m;
    // Remainders cannot be negative, as m is the minimum, but can reach 31. With channel shifts 2
    // and 20 the second remainder 18 is cut to 16, so on the direct road that channel is shifted
    // by 18 in total.
    if (r > 16) {
      QYNETU_LOG(INFO, Stop::convolution_log_c)
          << "c=" << c << ": rshift_per_chan()[c]=" << r << ">16: truncate it to 16";
      r = 16;
    }
    table[c] = static_cast<int16_t>(r);
  }
  // Winograd uses its stored shift in place of m; the remainder table is the same on both roads.
  const int shift = winograd ? w.rWinogradshiftNum() : m;
  check_shift(shift, "right shift");
  g.scale = std::ldexp(1.0, -shift);
  // Keeps 16 bits between the two shifts, so the remainder is still available to the rounding
  // step.
  qylang::Tensor wide(qylang::INT16);
  if (winograd) {
    AddWinograd(handle, p, bottoms, tops);
    // The rounding shift reads the 16-bit result the core builder wrote.
    wide = qylang::Tensor(tops[0]->get_blob_name() + "@int16", qylang::INT16, qylang::DATA_TENSOR,
                          tops[0]->shape());
  } else {
    qylang::conv(inputs, wide, g);
  }
  // Shaped {1, oc, 1, 1} so that each channel of the 16-bit result meets its own remainder.
  qylang::Tensor shifts(name() + "@shift", qylang::INT16, qylang::COEFF_TENSOR, {1, oc, 1, 1});
  // The table is a local of the whole method, so this pointer stays valid through the rounding
  // call below.
  shifts.set_data(reinterpret_cast<const char*>(table.data()));
  qylang::round_rshift(wide, shifts, output);
  return 0;
}

// Convolves into a 32-bit accumulator first and then brings it to the top's type with one
// requantisation entry per channel. Reached through add_layer_fix8b, whose type check covers the
// unchecked cast here.
int Convolution::add_layer_quant_asymmetric(void* handle, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::convolution_log_qynetu_add_layer_quant_asymmetric)
      << "qynetu: Convolution::add_layer_quant_asymmetric";
  QYNETU_CHECK(Stop::convolution_bottoms_size_eq_1, bottoms.size() == 1)
      << "Convolution operation only accepts one input blob!\n";
  qylang::set_mode(qylang::COMPILE_TPU);
  ConvLayer& p = layer_unchecked();
  const jfw::LayerParameter& lp = p.layer_param();
  const jfw::ConvolutionParameter& cp = lp.convolution_param();
  check_blobs(p);
  const jfw::Blob<float>& w = *p.blobs()[0];
  qylang::Tensor input, weight, bias;
  std::vector<qylang::Tensor*> inputs;
  // Fills the three tensors and lists pointers to them, so they must stay alive until the
  // convolution call.
  asymmetric_operands(p, bottoms[0], &input, &weight, &bias, &inputs);
  // The name is derived from the top so that the accumulator cannot be confused with the final
  // result.
  qylang::Tensor acc(tops[0]->get_blob_name() + "_int32", qylang::INT32);

  if (isConv3D(cp, bottoms[0])) {
    qylang::conv3d_v2(inputs, acc, asymmetric_3d_record(p, *bottoms[0]));
  } else {
    qylang::conv_v2(inputs, acc, asymmetric_2d_record(p, *bottoms[0]));
  }

  // The first weight dimension, one filter per output channel, sets how many requantisation
  // entries there are.
  const int num = w.num();
  const qylang::RequantInt32Param rq = per_channel_requant(p, num);
  for (int c = 0; c < num; ++c) check_shift(cp.shift_per_channel(c), "per-channel right shift");
  // A layer marked for 16-bit output must have a 16-bit top, because the output tensor is built
  // from the top blob and not from this flag.
  if (lp.output_to_int16()) {
    QYNETU_CHECK_TEXT(Stop::convolution_tops_0_get_blob_dtype,
                      tops[0]->get_blob_dtype() == jfw::DTYPE_INT16 ||
                          tops[0]->get_blob_dtype() == jfw::DTYPE_UINT16,
                      "top[0]->get_blob_dtype() == jfw::DTYPE_INT16 || top[0]->get_blob_dtype() == "
                      "jfw::DTYPE_UINT16");
  }
  qylang::Tensor output = ToQylangTensor(tops[0], false, false, false);
  qylang::requant_int32(acc, output, rq, 2);
  return 0;
}

// This static object is built at program start and ties the type name to a factory. The name must
// match the layer's type string; the caller owns the converter it gets.
static OpReg qy_register_Convolution("Convolution",
                                     [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                       return std::unique_ptr<BaseOp>(new Convolution(layer));
                                     });

}  // namespace qynetu
