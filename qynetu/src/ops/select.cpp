// Select layers: output = condition ? s0 : s1, each branch a further bottom
// or a constant of the layer. In 8 bits a bottom branch is first brought to
// the output's scale by its own multiplier and right shift.
#include <glog/logging.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "condselect_builder.h"
#include "jfw/common.hpp"
#include "ops_elementwise.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

// Turns a select layer into a single condition_select call, in float or in 8 bits. Both entry
// points log and hand over to deploy, which reads the layer's parameters into the fields through
// LayerSetUp, then builds the condition from bottom 0 and the two operands through branch. Bottoms
// are consumed in order by a counter that deploy owns and branch advances, so setup has to come
// before branch, and s0 before s1. Only the 8-bit road uses the layer's multipliers and shifts.
class Select : public BaseOp {
 public:
  explicit Select(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::select_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Select::add_layer_fix8b(): layer-name=" << name();
    return deploy(bottoms, tops, false);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::select_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Select::add_layer_fp32(): layer-name=" << name();
    return deploy(bottoms, tops, true);
  }
  void LayerSetUp(const jfw::LayerParameter& layer_param, const Blobs& bottoms, const Blobs& tops);

 private:
  int deploy(const Blobs& bottoms, const Blobs& tops, bool is_float);
  qylang::Tensor branch(const Blobs& bottoms, bool is_const, float value, int32_t value_fix8b,
                        int* k, bool is_float);

  // The constants hold a value for this layer only while the matching s0_is_const_ or s1_is_const_
  // is true; branch ignores them otherwise.
  float s0_value_ = 0.0f;
  float s1_value_ = 0.0f;
  int32_t s0_value_fix8b_ = 0;
  int32_t s1_value_fix8b_ = 0;
  bool s0_is_const_ = false;
  bool s1_is_const_ = false;
};

void Select::LayerSetUp(const jfw::LayerParameter& layer_param, const Blobs& bottoms,
                        const Blobs& tops) {
  const jfw::SelectParameter p(layer_param.select_param());
  // Both flags are cleared first, so a repeated setup cannot keep a constant branch from an
  // earlier one.
  s0_is_const_ = false;
  s1_is_const_ = false;
  if (p.s0_is_const()) {
    s0_is_const_ = true;
    s0_value_ = p.s0_value();
    s0_value_fix8b_ = p.s0_value_fix8b();
  }
  if (p.s1_is_const()) {
    s1_is_const_ = true;
    s1_value_ = p.s1_value();
    s1_value_fix8b_ = p.s1_value_fix8b();
  }
  // The condition and one bottom per branch read from a bottom.
  const size_t needed = 1 + (s0_is_const_ ? 0 : 1) + (s1_is_const_ ? 0 : 1);
  // With s0 constant and s1 read from a bottom, needed is 1 + 0 + 1 = 2. This check is what lets
  // deploy and branch index the bottoms and tops[0] without testing again.
  QYNETU_REFUSE_UNLESS(bottoms.size() >= needed && !tops.empty())
      << "layer '" << name() << "' (Select): " << bottoms.size() << " bottoms and " << tops.size()
      << " tops; " << needed << " bottoms and one top are needed";
}

// Builds one operand. *k is the index of the next unread bottom: a branch read from a bottom moves
// it on by one, a constant leaves it alone. With a constant s0, s1 therefore takes bottom 1;
// otherwise it takes bottom 2.
qylang::Tensor Select::branch(const Blobs& bottoms, bool is_const, float value,
                              int32_t value_fix8b, int* k, bool is_float) {
  if (is_const) {
    if (is_float) {
      qylang::Tensor c(qylang::FLOAT32, 1);
      c.set_data(reinterpret_cast<const char*>(&value));
      c.set_tensor_type(qylang::COEFF_TENSOR);
      return c;
    }
    qylang::Tensor c(qylang::INT8, 1);
    c.set_tensor_type(qylang::COEFF_TENSOR);
    // Keeps the low byte in two's complement, so -3 becomes 0xfd, which the INT8 tensor reads as
    // -3 again.
    const char byte = static_cast<char>(static_cast<uint32_t>(value_fix8b) & 0xff);
    c.set_data(&byte);
    return c;
  }
  const jfw::Blob<float>* b = bottoms[static_cast<size_t>(*k)];
  if (is_float) {
    ++*k;
    return ToQylangTensor(b, true, true, false);
  }
  const jfw::LayerParameter& lp = param();
  // Pairs are counted from the first bottom after the condition: bottom 1 uses pair 0, bottom 2
  // uses pair 1. A constant branch takes up no pair.
  const int pair = *k - 1;
  QYNETU_REFUSE_UNLESS(lp.mul_branch_size() > pair && lp.rshift_branch_size() > pair)
      << "layer '" << name() << "' (Select): " << lp.mul_branch_size() << " multipliers and "
      << lp.rshift_branch_size() << " shifts; branch bottom " << *k << " needs pair " << pair;
  const int32_t m = static_cast<int32_t>(lp.mul_branch(pair));
  const uint32_t r = lp.rshift_branch(pair);
  // An 8-bit scalar carries the multiplier: beyond its range it would be cut.
  QYNETU_REFUSE_UNLESS(m >= -128 && m <= 255) << "layer '" << name() << "' (Select): multiplier "
                                              << m << " of bottom " << *k << " does not fit 8 bits";
  QYNETU_REFUSE_UNLESS(r <= 31) << "layer '" << name() << "' (Select): right shift " << r
                                << " of bottom " << *k << " outside 0..31";
  // The scaled tensor keeps the signedness of its own bottom, so s0 and s1 may differ in type
  // here.
  qylang::Tensor scaled(b->fixed_sign_type() != 0 ? qylang::INT8 : qylang::UINT8);
  qylang::Tensor in = ToQylangTensor(b, true, false, false);
  // Multiplies by m, then shifts right by r with halves rounded up: 10 with m = 3 and r = 2 gives
  // 30 / 4 = 7.5, hence 8. The scalar is unsigned for m >= 0, which is what lets 128..255 fit, and
  // signed for negative m.
  qylang::muls_shift(in, qylang::Scalar(m, m >= 0 ? qylang::UINT8 : qylang::INT8),
                     static_cast<int>(r), scaled, qylang::ROUNDING_HALF_UP, true);
  ++*k;
  return scaled;
}

int Select::deploy(const Blobs& bottoms, const Blobs& tops, bool is_float) {
  // The cast only confirms the layer's class; the parameters are read through param().
  const auto* p = dynamic_cast<jfw::SelectLayer<float>*>(layer().get());
  QYNETU_CHECK(Stop::select_p, p) << "dynamic_cast fail";
  LayerSetUp(param(), bottoms, tops);
  qylang::Tensor cond = ToQylangTensor(bottoms[0], true, is_float, false);
  int k = 1;
  // s0 must be built before s1, because both advance the same k.
  qylang::Tensor s0 = branch(bottoms, s0_is_const_, s0_value_, s0_value_fix8b_, &k, is_float);
  qylang::Tensor s1 = branch(bottoms, s1_is_const_, s1_value_, s1_value_fix8b_, &k, is_float);
  qylang::Tensor out = ToQylangTensor(tops[0], false, is_float, false);
  qylang::condition_select(cond, s0, s1, out);
  return 0;
}

static OpReg qy_register_Select("Select", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Select(layer));
});

}  // namespace qynetu
