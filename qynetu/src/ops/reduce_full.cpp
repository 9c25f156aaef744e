// ReduceFull layers: a reduction over a list of axes. In float a plain
// reduction; in 8 bits either dequantised, reduced in float and
// requantised, or (version 10) reduced in 32-bit integers, offset by the
// layer's bias and requantised with a multiplier, shift and zero point.
#include <glog/logging.h>

#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "jfw/common.hpp"
#include "ops_elementwise.h"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

// Turns a layer into a reduction over chosen axes, by one of three routes. Each route calls
// LayerSetUp first, which fills `reduce_op_` and `operation_` from the parameter; the reductions
// read both. The float entry and the older 8-bit form share reduce_float, the latter wrapping it
// in scaling steps. Version 10 instead reduces straight into 32-bit integers and leaves the
// scaling to one requantising call.
class ReduceFull : public BaseOp {
 public:
  explicit ReduceFull(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::reduce_full_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: ReduceFull::add_layer_fix8b(): layer-name=" << name();
    const auto* p = dynamic_cast<jfw::ReduceFullLayer<float>*>(layer().get());
    QYNETU_CHECK(Stop::reduce_full_p, p) << "dynamic_cast fail";
    QYNETU_LOG(INFO, Stop::reduce_full_log_vesrion)
        << "vesrion:" << static_cast<int>(param().version());
    // Only version 10 selects the integer form; every other value goes through float.
    return param().version() == 10 ? add_layer_fix8b_v1(bottoms, tops)
                                   : add_layer_fix8b_v0(bottoms, tops);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override;

  int add_layer_fix8b_v0(const Blobs& bottoms, const Blobs& tops);
  int add_layer_fix8b_v1(const Blobs& bottoms, const Blobs& tops);
  void LayerSetUp(const jfw::LayerParameter& layer_param, const Blobs& bottoms);
  static qylang::ReduceMethodType find_op(int operation);
  // The reduction of `in` into `out`, after the element step L1 and the
  // sum of squares need.
  void reduce_float(const qylang::Tensor& in, qylang::Tensor& out) const;

 private:
  // Overwritten by LayerSetUp on each call; its first axis_num axis entries are the ones that
  // count.
  qylang::ReduceOp reduce_op_;
  // Kept beside the method because operations 2, 7 and 8 all map to REDUCE_SUM, so the method
  // alone could not say whether an element step is due.
  int operation_ = 1;
};

// The schema's operations 1 to 8: mean, sum, max, min, prod, L2, L1 and
// the sum of squares. The last two are sums of |x| and of x * x.
enum : int { kReduceL1 = 7, kReduceSumSq = 8 };

// The range check must precede the lookup, which uses operation - 1 as its index: 1 gives
// REDUCE_MEAN and 6 gives REDUCE_L2.
qylang::ReduceMethodType ReduceFull::find_op(int operation) {
  static const qylang::ReduceMethodType kMethods[] = {
      qylang::REDUCE_MEAN, qylang::REDUCE_SUM, qylang::REDUCE_MAX, qylang::REDUCE_MIN,
      qylang::REDUCE_PROD, qylang::REDUCE_L2,  qylang::REDUCE_SUM, qylang::REDUCE_SUM};
  QYNETU_CHECK(Stop::reduce_full_operation_ge_1_and_operation, operation >= 1 && operation <= 8)
      << "not supported reduce full op";
  return kMethods[operation - 1];
}

// For {-3, 4}, L1 first makes {3, 4} and sums to 7, while the sum of squares makes {9, 16} and
// sums to 25. L2 needs no extra step because it has a method of its own. The intermediate tensor
// is FLOAT32, matching the float input both callers pass.
void ReduceFull::reduce_float(const qylang::Tensor& in, qylang::Tensor& out) const {
  if (operation_ != kReduceL1 && operation_ != kReduceSumSq) {
    qylang::reduce(in, out, reduce_op_);
    return;
  }
  qylang::Tensor step(qylang::FLOAT32);
  qylang::active(in, step, operation_ == kReduceL1 ? qylang::ACTIVE_ABSVAL : qylang::ACTIVE_SQUARE);
  qylang::reduce(step, out, reduce_op_);
}

// Resolves the axes, rejects unusable lists and only then writes the members, so the reductions
// work from a checked record.
void ReduceFull::LayerSetUp(const jfw::LayerParameter& layer_param, const Blobs& bottoms) {
  QYNETU_REFUSE_UNLESS(!bottoms.empty()) << "layer '" << name() << "' (ReduceFull): no bottom";
  const jfw::ReduceFullParameter& p = layer_param.reduce_full_param();
  const int operation = static_cast<int>(p.operation());
  std::vector<int> axes;
  if (p.axis_size() > 0) {
    // Negative axes count from the end, so -1 on a four-axis bottom becomes 3. Converting before
    // the duplicate test lets that test catch a list such as {3, -1}.
    for (int a : p.axis()) axes.push_back(bottoms[0]->CanonicalAxisIndex(a));
  } else {
    // An empty list means all axes: a four-axis bottom gives {0, 1, 2, 3}.
    for (int a = 0; a < bottoms[0]->num_axes(); ++a) axes.push_back(a);
  }
  // The record holds eight axes, and a repeated axis has no meaning.
  QYNETU_REFUSE_UNLESS(axes.size() <= 8) << "layer '" << name() << "' (ReduceFull): " << axes.size()
                                         << " axes; at most 8 can be reduced";
  for (size_t i = 0; i < axes.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      QYNETU_REFUSE_UNLESS(axes[i] != axes[j])
          << "layer '" << name() << "' (ReduceFull): axis " << axes[i] << " listed twice";
    }
  }
  // find_op also rejects an operation outside 1 to 8, so `operation_` is set only to a value it
  // has accepted.
  reduce_op_.method = find_op(operation);
  operation_ = operation;
  reduce_op_.keep_dims = p.need_keep_dims();
  reduce_op_.axis_num = static_cast<int>(axes.size());
  for (size_t k = 0; k < axes.size(); ++k) reduce_op_.axis_list[k] = axes[k];
}

int ReduceFull::add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::reduce_full_log_qynetu_add_layer_fp32_layer)
      << "qynetu: ReduceFull::add_layer_fp32(): layer-name=" << name();
  const auto* p = dynamic_cast<jfw::ReduceFullLayer<float>*>(layer().get());
  QYNETU_CHECK(Stop::reduce_full_p_2, p) << "dynamic_cast fail";
  QYNETU_CHECK_TEXT(Stop::reduce_full_tops_size_eq_1, tops.size() == 1, "top.size() == 1");
  LayerSetUp(param(), bottoms);
  qylang::Tensor in = ToQylangTensor(bottoms[0], true, true, false);
  qylang::Tensor out = ToQylangTensor(tops[0], false, true, false);
  reduce_float(in, out);
  return 0;
}

// Traced for a mean with input scale 0.5 and output scale 0.25: bytes {10, 20} become {5.0, 10.0},
// reduce to 7.5, and times 1 / 0.25 = 4 give 30.
int ReduceFull::add_layer_fix8b_v0(const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::reduce_full_log_qynetu_add_layer_fix8b_v0)
      << "qynetu: ReduceFull::add_layer_fix8b_v0()";
  auto* p = held_layer<jfw::ReduceFullLayer<float>>(*this, Stop::reduce_full_p_3);
  LayerSetUp(param(), bottoms);
  // Entry 0 of both scale lists is read below, so an empty list must stop here.
  QYNETU_CHECK_TEXT(Stop::reduce_full_p_layer_param_scaleconvertbacktofloat_input,
                    p->layer_param().scaleconvertbacktofloat_input_mul_size() > 0,
                    "p->layer_param().scaleconvertbacktofloat_input_mul_size() > 0");
  QYNETU_CHECK_TEXT(Stop::reduce_full_p_layer_param_scaleconvertbacktofloat_output,
                    p->layer_param().scaleconvertbacktofloat_output_mul_size() > 0,
                    "p->layer_param().scaleconvertbacktofloat_output_mul_size() > 0");
  QYNETU_CHECK_TEXT(Stop::reduce_full_tops_size_eq_1_2, tops.size() == 1, "top.size() == 1");
  const jfw::LayerParameter& lp = p->layer_param();
  qylang::Tensor in = ToQylangTensor(bottoms[0], true, false, false);
  qylang::Tensor t1(qylang::FLOAT32), t2(qylang::FLOAT32), t3(qylang::FLOAT32),
      t4(qylang::FLOAT32);
  qylang::cast(in, t1, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
  qylang::muls(t1, qylang::Scalar(lp.scaleconvertbacktofloat_input_mul(0), qylang::FLOAT32), t2);
  reduce_float(t2, t3);
  // The output scale is the real value of one output step, so converting back divides by it; the
  // reciprocal lets that be done with a scalar multiply.
  const float s_out = 1.0f / lp.scaleconvertbacktofloat_output_mul(0);
  qylang::Tensor out = ToQylangTensor(tops[0], false, false, false);
  qylang::muls(t3, qylang::Scalar(s_out, qylang::FLOAT32), t4);
  // Halves move away from zero on this final cast: 2.5 becomes 3 and -2.5 becomes -3.
  qylang::cast(t4, out, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
  return 0;
}

// Stays in integers throughout: reduce, subtract the bias, then scale, shift and add the output
// zero point in one requantising call. LayerSetUp must come first, since the refusal of L1 and the
// sum of squares reads `operation_`.
int ReduceFull::add_layer_fix8b_v1(const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::reduce_full_log_qynetu_add_layer_fix8b_v1)
      << "qynetu: ReduceFull::add_layer_fix8b_v1()";
  LayerSetUp(param(), bottoms);
  const jfw::LayerParameter& lp = param();
  // Integer sums of |x| or x * x would need a widening step first.
  QYNETU_REFUSE_UNLESS(operation_ != kReduceL1 && operation_ != kReduceSumSq)
      << "layer '" << name() << "' (ReduceFull): operation "
      << (operation_ == kReduceL1 ? "REDUCE_L1" : "REDUCE_SUMSQ") << " has no 32-bit integer form";
  const int izp = static_cast<qylang::int8>(bottoms[0]->zeroPoint());
  const int ozp = lp.zero_point();
  // The stored bias is subtracted: a bias of 20 turns a sum of 100 into 80.
  const int neg_bias = -lp.reduce_full_param().bias_fix8b();
  QYNETU_REFUSE_UNLESS(lp.mul_branch_size() > 0 && lp.rshift_branch_size() > 0)
      << "layer '" << name() << "' (ReduceFull): no mul_branch or rshift_branch";
  const int multiplier = static_cast<int32_t>(lp.mul_branch(0));
  // The requantising record takes the opposite sign from the layer, so a stored right shift of 7
  // becomes -7. The low byte is read as signed before the negation, so 249 counts as -7 and
  // becomes 7.
  const int shift = -static_cast<qylang::int8>(static_cast<uint8_t>(lp.rshift_branch(0)));
  // Nothing below removes an input zero point from the reduction; a sum of 4 values around zero
  // point 3 would come out 12 too high.
  QYNETU_CHECK_TEXT(Stop::reduce_full_izp_eq_0, izp == 0, "izp == 0");
  QYNETU_CHECK_TEXT(Stop::reduce_full_tops_size_eq_1_3, tops.size() == 1, "top.size() == 1");
  qylang::Tensor in = ToQylangTensor(bottoms[0], true, false, false);
  qylang::Tensor out = ToQylangTensor(tops[0], false, false, false);
  // Bytes outgrow their own type quickly when summed: 1000 values of 127 already make 127000. The
  // accumulator's sign follows the input's.
  qylang::Tensor acc(bottoms[0]->fixed_sign_type() != 0 ? qylang::INT32 : qylang::UINT32);
  qylang::reduce(in, acc, reduce_op_);
  qylang::Tensor biased(qylang::INT32);
  if (neg_bias != 0) {
    qylang::adds(acc, qylang::Scalar(neg_bias, qylang::INT32), biased);
  } else {
    // Even without a bias the result moves into the INT32 tensor, so the requantising step has the
    // same source type on both branches.
    qylang::copy(acc, biased);
  }
  qylang::RequantInt32Param rq;
  // One multiplier and one shift, entry 0 of each list, serve the whole tensor, and likewise one
  // output offset.
  rq.is_mul_shift_pc = false;
  rq.multiplier_val = multiplier;
  rq.shift_val = static_cast<qylang::int8>(shift);
  rq.is_offset_pc = false;
  rq.offset_val = ozp;
  qylang::requant_int32(biased, out, rq, 2);
  return 0;
}

// Runs at static initialisation; get_op_map builds its map on first use, so the order among source
// files does not matter.
static OpReg qy_register_ReduceFull("ReduceFull",
                                    [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                      return std::unique_ptr<BaseOp>(new ReduceFull(layer));
                                    });

}  // namespace qynetu
