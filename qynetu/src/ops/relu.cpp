// ReLU layers: the plain, leaky and clipped rectifier in 8 bits (symmetric,
// or around the input's zero point) and in float and half precision.
#include <glog/logging.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "four_axis_view.h"
#include "held_layer.h"
#include "jfw/common.hpp"
#include "ops_elementwise.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/utils.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

// Turns a rectifier layer into graph-language operations. The 8-bit entry picks between a form
// around 0 and one around the input's zero point, while the two floating-point entries share
// add_layer_float. With a slope for the negative part, each form splits the input at its floor,
// scales the part below, adds the two parts again and applies the upper limit as a last in-place
// minimum; without a slope a single operation replaces the split. The two test methods work on the
// message passed in, not on the held layer.
class ReLU : public BaseOp {
 public:
  explicit ReLU(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::relu_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: ReLU::add_layer_fix8b(): layer-name=" << name();
    cast_layer();
    // Both conditions are needed for the zero-point form: with a zero point of 0 the floor is
    // plain 0 and the symmetric form serves, whatever the version.
    if (param().version() != 0 && bottoms[0]->zeroPoint() != 0)
      return add_layer_fix8b_v1(bottoms, tops);
    return add_layer_fix8b_v0(bottoms, tops);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::relu_log_qynetu_add_layer_fp32_layer)
        << "qynetu: ReLU::add_layer_fp32(): layer-name=" << name();
    return add_layer_float(bottoms, tops, false);
  }
  int add_layer_fp16(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::relu_log_qynetu_add_layer_fp16_layer)
        << "qynetu: ReLU::add_layer_fp16(): layer-name=" << name();
    return add_layer_float(bottoms, tops, true);
  }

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

  int add_layer_fix8b_v0(const Blobs& bottoms, const Blobs& tops);
  int add_layer_fix8b_v1(const Blobs& bottoms, const Blobs& tops);

 private:
  // The cast's result is dropped because the parameters come from param(); the call is there to
  // stop on a held layer that is no ReLULayer.
  void cast_layer() { held_layer<jfw::ReLULayer<float>>(*this, Stop::relu_p); }
  // The negative part's multiplier and shift; false without a negative part.
  bool leaky(const jfw::Blob<float>& bottom, int* m, int* r);
  int add_layer_float(const Blobs& bottoms, const Blobs& tops, bool fp16);
};

// Writes m and r only on the way to returning true, so callers preset both to 0. A bottom whose
// sign type is 0 has no values below 0 and takes the plain path even when the layer carries a
// multiplier.
bool ReLU::leaky(const jfw::Blob<float>& bottom, int* m, int* r) {
  const jfw::LayerParameter& lp = param();
  if (lp.mul_branch_size() == 0 || bottom.fixed_sign_type() == 0) return false;
  QYNETU_REFUSE_UNLESS(lp.rshift_branch_size() > 0)
      << "layer '" << name() << "' (ReLU): a negative-part multiplier without its shift";
  *m = static_cast<int>(lp.mul_branch(0));
  *r = static_cast<int>(lp.rshift_branch(0));
  // A folded slope becomes multiplier 1 with shift 0, so the negative part passes unscaled and -50
  // stays -50. The layer must still carry its multiplier and shift, since the tests above run
  // first.
  if (lp.fold_leaky_relu()) {
    *m = 1;
    *r = 0;
  }
  return true;
}

// Worked example with m = 13 and r = 7: x = -50 gives a positive part of 0 and a negative part of
// -50, then -650 / 128 = -5.08 rounds to -5 and the sum is -5. For x = 50 the negative part is 0
// and the sum is 50. One of the two addends is 0 for each element.
int ReLU::add_layer_fix8b_v0(const Blobs& bottoms, const Blobs& tops) {
  const jfw::LayerParameter& lp = param();
  const qylang::Tensor bottom = ToQylangTensor(bottoms[0], true, false, false);
  qylang::Tensor top = ToQylangTensor(tops[0], false, false, false);
  FourAxisView view(bottom, top);
  const qylang::Tensor& input = view.input();
  qylang::Tensor& output = view.output();
  const qylang::DataType it = input.get_dtype();
  int m = 0, r = 0;
  if (!leaky(*bottoms[0], &m, &r)) {
    qylang::active(input, output, qylang::ACTIVE_RELU);
  } else {
    // A 16-bit output keeps a 16-bit negative part.
    qylang::Tensor positive(it), negative(it),
        scaled(lp.output_to_int16() ? qylang::INT16 : qylang::INT8);
    qylang::active(input, positive, qylang::ACTIVE_RELU);
    qylang::mins(input, qylang::Scalar(0, it), negative);
    // The scalar's type follows the sign of m: UINT8 can carry a multiplier such as 200, which
    // INT8 cannot hold, while a negative multiplier needs INT8.
    qylang::muls_shift(negative, qylang::Scalar(m, m >= 0 ? qylang::UINT8 : qylang::INT8), r,
                       scaled, qylang::ROUNDING_HALF_UP, true);
    qylang::add(positive, scaled, output);
  }
  // A negative u means no limit; 0 is a real limit and caps the output at 0.
  int u = -1;
  if (lp.relu_param().has_upper_limit()) {
    u = lp.relu_param().upper_limit_uint8();
    // A 16-bit output carries tail_bit extra low bits, so the limit moves up with it: 96 with
    // tail_bit 4 becomes 1536. Shifting as unsigned keeps a negative u well defined, and -1
    // becomes -16, still negative and so still no limit. The mask holds the count within 0 to 31.
    if (lp.output_to_int16())
      u = static_cast<int>(static_cast<uint32_t>(u) << (lp.tail_bit() & 31));
  }
  if (u >= 0) qylang::mins(output, qylang::Scalar(u, output.get_dtype()), output);
  // Comes after the last write to view.output(), the clamp included; a new step on the output
  // belongs above it.
  view.finish();
  return 0;
}

// The floor is the zero point z, not 0. With z = 10, m = 13 and r = 7, x = -50 gives positive = 10
// and negative = -60; -780 / 128 = -6.09 rounds to -6 and the output is 4. The scaled distance is
// added to z, so the result stays in the input's quantised terms.
int ReLU::add_layer_fix8b_v1(const Blobs& bottoms, const Blobs& tops) {
  const jfw::LayerParameter& lp = param();
  const qylang::Tensor bottom = ToQylangTensor(bottoms[0], true, false, false);
  qylang::Tensor top = ToQylangTensor(tops[0], false, false, false);
  FourAxisView view(bottom, top);
  const qylang::Tensor& input = view.input();
  qylang::Tensor& output = view.output();
  const qylang::DataType it = input.get_dtype();
  const int z = bottoms[0]->zeroPoint();
  int m = 0, r = 0;
  if (!leaky(*bottoms[0], &m, &r)) {
    qylang::maxs(input, qylang::Scalar(z, it), output);
  } else {
    // The distance below z needs 16 bits: with z = 127 and x = -128 it is -255, outside INT8.
    qylang::Tensor positive(it), negative(qylang::INT16), scaled(qylang::INT8);
    qylang::maxs(input, qylang::Scalar(z, it), positive);
    qylang::sub(input, positive, negative);
    qylang::RequantInt32Param rq;
    rq.is_mul_shift_pc = false;
    rq.multiplier_val = m;
    // The shift is passed negated, which makes it a right shift: r = 7 goes in as -7.
    rq.shift_val = static_cast<qylang::int8>(-r);
    rq.is_offset_pc = false;
    rq.offset_val = 0;
    rq.lshift = 0;
    qylang::requant_int32(negative, scaled, rq, 2);
    qylang::add(positive, scaled, output);
  }
  const int u = lp.relu_param().has_upper_limit() ? lp.relu_param().upper_limit_uint8() : -1;
  if (u >= 0) qylang::mins(output, qylang::Scalar(u, output.get_dtype()), output);
  view.finish();
  return 0;
}

// The fp16 flag selects both the scalar type and the type the blobs are wrapped in, so the two
// must change together. The slope is applied as a real factor: x = -3 with slope 0.5 gives 0 +
// -1.5.
int ReLU::add_layer_float(const Blobs& bottoms, const Blobs& tops, bool fp16) {
  cast_layer();
  const jfw::ReLUParameter& rp = param().relu_param();
  const qylang::DataType t = fp16 ? qylang::FLOAT16 : qylang::FLOAT32;
  // A negative limit written in the layer acts like a missing one, since only u >= 0 leads to the
  // clamp below.
  const float u = rp.has_upper_limit() ? rp.upper_limit() : -1.0f;
  qylang::Tensor input = ToQylangTensor(bottoms[0], true, !fp16, fp16);
  qylang::Tensor output = ToQylangTensor(tops[0], false, !fp16, fp16);
  const float slope = rp.negative_slope();
  if (slope == 0.0f) {
    qylang::active(input, output, qylang::ACTIVE_RELU);
  } else {
    qylang::Tensor positive(t), negative(t), scaled(t);
    qylang::active(input, positive, qylang::ACTIVE_RELU);
    qylang::mins(input, qylang::Scalar(0.0f, t), negative);
    qylang::muls(negative, qylang::Scalar(slope, t), scaled);
    qylang::add(positive, scaled, output);
  }
  if (u >= 0) qylang::mins(output, qylang::Scalar(u, t), output);
  return 0;
}

void ReLU::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                std::vector<std::vector<int>>& bottom_shapes,
                                std::vector<jfw::blob_data_type>& bottom_dtypes,
                                std::vector<jfw::blob_type>& bottom_types,
                                std::vector<std::shared_ptr<float>>& bottom_data,
                                const std::string* layer_name,
                                const std::vector<std::string>* bottom_names,
                                const std::vector<std::string>* top_names, bool fast) {
  begin_test_layer(layer_param, bottom_shapes, bottom_dtypes, bottom_types, bottom_names);
  // The draws keep this order: the unit test replays them from its seed.
  int m = 0;
  // The second draw happens only after an odd first one, so the number of rand() calls varies with
  // the values. Adding or moving a draw shifts the ones that follow.
  if (rand() % 2 == 1) m = rand() % 32;
  const int r = rand() % 32;
  int u = -1;
  if (rand() % 2 == 0) u = rand() % 128;
  const std::vector<int> shape =
      gen_random_shape(2, 5, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u);
  set_one_in_one_out_test_layer(layer_param, "ReLU", shape, jfw::DTYPE_INT8, layer_name, top_names,
                                bottom_shapes, bottom_dtypes, bottom_types, bottom_data);
  // Multiplier and shift are added even for m = 0, so a signed bottom still goes through the split
  // in leaky form, with its negative part scaled to 0.
  layer_param.add_mul_branch(static_cast<uint32_t>(m));
  layer_param.add_rshift_branch(static_cast<uint32_t>(r));
  layer_param.mutable_relu_param()->set_upper_limit_uint8(u);
  // The slope holds m without its shift; layer_param_brief_info prints it beside rshift_branch(0),
  // and the two are read together.
  layer_param.mutable_relu_param()->set_negative_slope(static_cast<float>(m));
}

std::string ReLU::layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                         const std::vector<std::vector<int>>& bottom_shapes,
                                         const std::vector<jfw::blob_data_type>&,
                                         const std::vector<jfw::blob_type>&) {
  QYNETU_REFUSE_UNLESS(!bottom_shapes.empty() && layer_param.rshift_branch_size() > 0)
      << "layer '" << layer_param.name() << "' (ReLU): not a generated test layer";
  // 64 bytes hold the longest finite float under %f: 39 digits, a sign, a point and six decimals.
  char slope[64];
  snprintf(slope, sizeof(slope), "%f", layer_param.relu_param().negative_slope());
  return "input_shape=" + get_shape_string(bottom_shapes[0], "[", "]") +
         ", negative_slope=" + slope +
         ", rshift_branch(0)=" + std::to_string(layer_param.rshift_branch(0)) +
         ", upper_limit_uint8=" + std::to_string(layer_param.relu_param().upper_limit_uint8());
}

// The static object's constructor runs during static initialisation and ties the type name to a
// factory that wraps the given layer in a new ReLU.
static OpReg qy_register_ReLU("ReLU", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new ReLU(layer));
});

}  // namespace qynetu
