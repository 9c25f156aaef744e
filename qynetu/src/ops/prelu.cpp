// PReLU layers: positive values pass, negative ones take a slope shared by
// all channels or given per channel. In 8 bits the negative part (below the
// input's zero point, when it has one) is multiplied by the quantised slope
// with a right shift and added back; in float the same on FLOAT32 tensors.
#include <glog/logging.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "jfw/common.hpp"
#include "four_axis_view.h"
#include "ops_elementwise.h"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/model_edit.h"
#include "qynetu/utils.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

// Splits the input into a part at or above zero (or the zero point) and a part below it, scales
// only the lower part and adds the two into the top. Both roads first convert the bottom and fetch
// the slopes through slope_blob, which settles class and count; each road then checks the slope's
// data type itself. The 8-bit road works through a view of at most four axes and leaves the
// scaling to slope_step, while the float road multiplies directly. Nothing is stored in the object
// between calls, so the roads share only the layer's own parameters and blob.
class PReLU : public BaseOp {
 public:
  explicit PReLU(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override;
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override;
  void gen_test_layer_param(jfw::LayerParameter& layer_param,
                            std::vector<std::vector<int>>& bottom_shapes,
                            std::vector<jfw::blob_data_type>& bottom_dtypes,
                            std::vector<jfw::blob_type>& bottom_types,
                            std::vector<std::shared_ptr<float>>& bottom_data,
                            const std::string* layer_name,
                            const std::vector<std::string>* bottom_names,
                            const std::vector<std::string>* top_names, bool fast) override;
  std::string layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                     const std::vector<std::vector<int>>& bottom_shapes,
                                     const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                     const std::vector<jfw::blob_type>& bottom_types) override;

 private:
  std::string where() { return "layer '" + name() + "' (PReLU): "; }
  // The slope blob, after the class check; one value when shared, else one
  // per channel of `x`.
  const jfw::Blob<float>& slope_blob(const qylang::Tensor& x);
  // The per-channel slopes as a tensor broadcast over `x`.
  qylang::Tensor slope_tensor(const jfw::Blob<float>& s, const qylang::Tensor& x,
                              qylang::DataType dtype);
  // The negative part times the slope, shifted right by the slope's shift.
  void slope_step(const jfw::Blob<float>& s, qylang::Tensor& d);
};

// Returns a reference into the layer's own blob list, so it is valid only while the layer keeps
// that blob. The data type is left to the caller, because the two roads accept different ones.
const jfw::Blob<float>& PReLU::slope_blob(const qylang::Tensor& x) {
  auto* p = held_layer<jfw::PReLULayer<float>>(*this, Stop::prelu_p);
  QYNETU_REFUSE_UNLESS(!p->blobs().empty()) << where() << "no slope blob (blob 0)";
  const jfw::Blob<float>& s = *p->blobs()[0];
  const bool shared = param().prelu_param().channel_shared();
  // Channels are axis 1, so an input with a single axis has none to match; slope_tensor also
  // writes shape[1], which needs a second entry.
  QYNETU_REFUSE_UNLESS(shared || x.num_axes() >= 2)
      << where() << "per-channel slopes of a 1-axis input";
  const int64_t need = shared ? 1 : x.channel();
  // The count must match exactly. For an input of [2, 16, 8, 8] a shared slope needs 1 value and
  // per-channel slopes need 16; a shorter blob would be read past its end when the slope tensor is
  // used.
  QYNETU_REFUSE_UNLESS(s.count() == need)
      << where() << s.count() << " slopes where " << need << " are needed";
  return s;
}

// Builds a shape of ones except on axis 1, so an `x` of [2, 16, 8, 8] gives slopes of [1, 16, 1,
// 1]. The axis count follows `x`, which is why callers pass the tensor they are about to multiply
// and not the original bottom.
qylang::Tensor PReLU::slope_tensor(const jfw::Blob<float>& s, const qylang::Tensor& x,
                                   qylang::DataType dtype) {
  std::vector<int> shape(static_cast<size_t>(x.num_axes()), 1);
  shape[1] = x.channel();
  qylang::Tensor t(name() + "@slope", dtype, qylang::COEFF_TENSOR, shape);
  // The blob's bytes are handed over untyped, so `dtype` alone decides how they are read and must
  // agree with the type the blob stores.
  t.set_data(s.cpu_data<char>());
  return t;
}

// Works in place: `d` is both source and result. The real slope is the stored value over 2^r, so a
// stored 3 with r = 2 means 0.75 and turns -8 into -24 and then -6. Halves round up: -6 gives -18,
// then -4.5, then -4.
void PReLU::slope_step(const jfw::Blob<float>& s, qylang::Tensor& d) {
  const int r = s.rshiftNum();
  QYNETU_REFUSE_UNLESS(r >= 0 && r <= 31)
      << where() << "slope right shift " << r << " outside 0..31";
  if (param().prelu_param().channel_shared()) {
    // The one slope, read in the blob's own type, as a scalar of the input's.
    const int v = s.fixed_sign_type() ? s.cpu_int8_data()[0] : s.cpu_unint8_data()[0];
    qylang::muls_shift(d, qylang::Scalar(v, d.get_dtype()), r, d, qylang::ROUNDING_HALF_UP, true);
  } else {
    // The signedness has to follow the blob: the byte 0xC8 is a slope of 200 when unsigned and of
    // -56 when signed. The shape comes from `d`, which already has the view's axes.
    qylang::Tensor slope = slope_tensor(s, d, s.fixed_sign_type() ? qylang::INT8 : qylang::UINT8);
    qylang::mul_shift(d, slope, r, d, qylang::ROUNDING_HALF_UP, true);
  }
}

// Takes one of three courses: a plain copy for unsigned input at zero point 0, a split at zero for
// signed input, and a split at the zero point otherwise.
int PReLU::add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::prelu_log_qynetu_add_layer_fix8b_layer)
      << "qynetu: PReLU::add_layer_fix8b(): layer-name=" << name();
  qylang::Tensor input = ToQylangTensor(bottoms[0], true, false, false);
  const jfw::Blob<float>& s = slope_blob(input);
  const jfw::blob_data_type st = s.get_blob_dtype();
  // slope_step tells only signed from unsigned bytes, so a float blob has to be turned away here
  // or its bytes would be taken for slopes.
  QYNETU_REFUSE_UNLESS(st == jfw::DTYPE_INT8 || st == jfw::DTYPE_UINT8)
      << where() << "slope blob of type " << st << " is no 8-bit slope";
  qylang::Tensor top = ToQylangTensor(tops[0], false, false, false);
  const qylang::DataType it = input.get_dtype();
  const int z = bottoms[0]->zeroPoint();
  // The shifting operations walk four axes at most: beyond that the steps
  // run on a view with the trailing axes merged (the channel stays axis 1).
  FourAxisView view(input, top);
  // From here on the steps use `in` and `output` rather than `input` and `top`. Each return below
  // calls view.finish() after the last write to `output`, and an added branch needs the same
  // ending.
  const qylang::Tensor& in = view.input();
  qylang::Tensor& output = view.output();
  if (z == 0) {
    // An unsigned input with zero point 0 has no values below zero, so the slope never applies and
    // the layer is the identity.
    if (bottoms[0]->fixed_sign_type() == 0) {
      qylang::copy(in, output);
      view.finish();
      return 0;
    }
    // At each element one of the two parts is zero, so the final add selects rather than mixes.
    // With slope 0.75, x = 5 gives 5 + 0 and x = -8 gives 0 - 6.
    qylang::Tensor positive(it), negative(it);
    qylang::active(in, positive, qylang::ACTIVE_RELU);
    qylang::mins(in, qylang::Scalar(0.0, it), negative);
    slope_step(s, negative);
    qylang::add(positive, negative, output);
    view.finish();
    return 0;
  }
  // Below the zero point an unsigned input loses its negative part and the
  // clamp to [-128, 127] has no unsigned form.
  QYNETU_REFUSE_UNLESS(bottoms[0]->fixed_sign_type() != 0)
      << where() << "an unsigned input around zero point " << z << " has no 8-bit form";
  // Traced with z = 10 and slope 3 shifted by 2: x = -6 gives upper 10, lower -6, offset -16,
  // scaled -12 and sum -2. For x = 20, upper is 20 and offset 0, so the value passes unchanged.
  const qylang::Scalar zs(z, it);
  qylang::Tensor upper(it), lower(it), offset(it), sum(it);
  qylang::maxs(in, zs, upper);
  qylang::mins(in, zs, lower);
  // The slope acts on the distance from the zero point, so z is taken off before scaling; `upper`
  // brings it back, since it equals z wherever the offset is negative.
  qylang::subs(lower, zs, offset);
  slope_step(s, offset);
  qylang::add(upper, offset, sum);
  qylang::mins(sum, qylang::Scalar(127, it), sum);
  qylang::maxs(sum, qylang::Scalar(-128, it), output);
  view.finish();
  return 0;
}

// Same split at zero as the signed 8-bit course, but with no shift, zero point or four-axis view.
int PReLU::add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::prelu_log_qynetu_add_layer_fp32_layer)
      << "qynetu: PReLU::add_layer_fp32(): layer-name=" << name();
  qylang::Tensor input = ToQylangTensor(bottoms[0], true, true, false);
  const jfw::Blob<float>& s = slope_blob(input);
  // The slopes are read below as four-byte floats; 16 one-byte slopes would pass the count check
  // and yet be read as 64 bytes.
  QYNETU_REFUSE_UNLESS(s.get_blob_dtype() == jfw::DTYPE_FP32)
      << where() << "slope blob of type " << s.get_blob_dtype() << " on the float road";
  qylang::Tensor output = ToQylangTensor(tops[0], false, true, false);
  qylang::Tensor positive(qylang::FLOAT32), negative(qylang::FLOAT32);
  qylang::active(input, positive, qylang::ACTIVE_RELU);
  qylang::mins(input, qylang::Scalar(0.0f, qylang::FLOAT32), negative);
  if (param().prelu_param().channel_shared()) {
    qylang::muls(negative, qylang::Scalar(s.cpu_data<float>()[0], qylang::FLOAT32), negative);
  } else {
    qylang::Tensor slope = slope_tensor(s, negative, qylang::FLOAT32);
    qylang::mul(negative, slope, negative);
  }
  qylang::add(positive, negative, output);
  return 0;
}

// Builds a random 8-bit test layer whose slope count obeys the rule slope_blob enforces, so the
// generated layer is accepted.
void PReLU::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                 std::vector<std::vector<int>>& bottom_shapes,
                                 std::vector<jfw::blob_data_type>& bottom_dtypes,
                                 std::vector<jfw::blob_type>& bottom_types,
                                 std::vector<std::shared_ptr<float>>& bottom_data,
                                 const std::string* layer_name,
                                 const std::vector<std::string>* bottom_names,
                                 const std::vector<std::string>* top_names, bool fast) {
  begin_test_layer(layer_param, bottom_shapes, bottom_dtypes, bottom_types, bottom_names);
  // One coin toss drives both the blob size and the channel_shared flag; drawn separately, they
  // could disagree and the layer would be refused.
  const bool shared = (rand() & 1) != 0;
  const std::vector<int> shape =
      gen_random_shape(2, 5, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u);
  set_one_in_one_out_test_layer(layer_param, "PReLU", shape, jfw::DTYPE_INT8, layer_name, top_names,
                                bottom_shapes, bottom_dtypes, bottom_types, bottom_data);
  // With shape [3, 8, 5] this adds 8 slopes, or 1 when shared. The INT8 type is one that
  // add_layer_fix8b accepts.
  append_one_blob_to_a_layer(layer_param, {shared ? 1 : shape[1]}, jfw::DTYPE_INT8, 0, nullptr);
  layer_param.mutable_prelu_param()->set_channel_shared(shared);
}

std::string PReLU::layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                          const std::vector<std::vector<int>>& bottom_shapes,
                                          const std::vector<jfw::blob_data_type>&,
                                          const std::vector<jfw::blob_type>&) {
  // The message takes the name from the parameter passed in, since this method describes that
  // parameter and not the layer held by the object.
  QYNETU_REFUSE_UNLESS(!bottom_shapes.empty())
      << "layer '" << layer_param.name() << "' (PReLU): no bottom shape";
  return "input_shape=" + get_shape_string(bottom_shapes[0], "[", "]") +
         ", channel_shared=" + std::to_string(layer_param.prelu_param().channel_shared() ? 1 : 0);
}

// The constructor of this static object enters the creator under the layer's type string during
// static initialisation, where create_op later finds it. If the name is already taken, the earlier
// creator stays and a warning is logged.
static OpReg qy_register_PReLU("PReLU", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new PReLU(layer));
});

}  // namespace qynetu
