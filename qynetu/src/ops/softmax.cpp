// Softmax layers: the 8-bit input dequantised into a float softmax, or,
// along axis 2 or 3, exponentials looked up by each value's distance from
// the maximum (optionally with a mask that pushes masked values to the end
// of the table); the float softmax; each optionally followed by the
// natural logarithm.
#include <glog/logging.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "jfw/common.hpp"
#include "lut_builder.h"
#include "ops_elementwise.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// The canonical softmax axis of the deploy call under way.
int softmax_axis_ = 0;

}  // namespace

class Softmax : public BaseOp {
 public:
  explicit Softmax(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override;
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override;
  int fix8b_lut_implement(const Blobs& bottoms, const Blobs& tops);

 private:
  jfw::SoftmaxLayer<float>* start(const Blobs& bottoms) {
    auto* p = held_layer<jfw::SoftmaxLayer<float>>(*this, Stop::softmax_p);
    softmax_axis_ = bottoms[0]->CanonicalAxisIndex(p->layer_param().softmax_param().axis());
    return p;
  }
  // The softmax of `input` along the axis into `output`, or its logarithm.
  void softmax_or_log(const qylang::Tensor& input, qylang::Tensor& output) {
    if (!param().softmax_param().log()) {
      qylang::softmax(input, output, softmax_axis_);
      return;
    }
    qylang::Tensor soft(qylang::FLOAT32);
    qylang::softmax(input, soft, softmax_axis_);
    qylang::active(soft, output, qylang::ACTIVE_LN);
  }
};

int Softmax::add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::softmax_log_qynetu_add_layer_fix8b_layer)
      << "qynetu: Softmax::add_layer_fix8b(): layer-name=" << name();
  jfw::SoftmaxLayer<float>* p = start(bottoms);
  QYNETU_CHECK_TEXT(Stop::softmax_p_layer_param_scaleconvertbacktofloat_input,
                    p->layer_param().scaleconvertbacktofloat_input_mul_size() > 0,
                    "p->layer_param().scaleconvertbacktofloat_input_mul_size() > 0");
  if (softmax_axis_ == 2 || softmax_axis_ == 3) return fix8b_lut_implement(bottoms, tops);
  // The graph language's softmax writes float values: an integer top
  // cannot hold them.
  QYNETU_REFUSE_UNLESS(tops[0]->get_blob_dtype() == jfw::DTYPE_FP32)
      << "layer '" << name() << "' (Softmax): the dequantised softmax along axis " << softmax_axis_
      << " needs a float top";
  const float s = p->layer_param().scaleconvertbacktofloat_input_mul(0);
  qylang::Tensor input = ToQylangTensor(bottoms[0], true, false, false);
  qylang::Tensor wide(qylang::FLOAT32), scaled(qylang::FLOAT32);
  qylang::cast(input, wide, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
  qylang::muls(wide, qylang::Scalar(s, qylang::FLOAT32), scaled);
  qylang::Tensor output = ToQylangTensor(tops[0], false, false, false);
  softmax_or_log(scaled, output);
  return 0;
}

int Softmax::fix8b_lut_implement(const Blobs& bottoms, const Blobs& tops) {
  jfw::SoftmaxLayer<float>* p = start(bottoms);
  const jfw::LayerParameter& lp = p->layer_param();
  const float s = lp.scaleconvertbacktofloat_input_mul(0);
  const jfw::blob_data_type bt = bottoms[0]->get_blob_dtype();
  QYNETU_REFUSE_UNLESS(bt == jfw::DTYPE_INT8 || bt == jfw::DTYPE_UINT8)
      << "layer '" << name() << "' (Softmax): the table road needs an 8-bit bottom";
  QYNETU_REFUSE_UNLESS(lp.output_is_float() || lp.scaleconvertbacktofloat_output_mul_size() > 0)
      << "layer '" << name() << "' (Softmax): an integer top without its output scale";
  qylang::ReduceOp reduce;
  reduce.method = qylang::REDUCE_MAX;
  reduce.axis_list[0] = softmax_axis_;
  reduce.axis_num = 1;
  reduce.keep_dims = true;
  qylang::Tensor input = ToQylangTensor(bottoms[0], true, false, false);
  // The index is each value's distance from the maximum, up to 255, so
  // every distance reads its own entry. The distance is formed in 16 bits
  // and narrowed to an unsigned byte: the chip's subtraction writes signed
  // results only (into an unsigned byte it gave other distances). With a
  // mask the masked values are formed in 16 bits too (the graph language's
  // integer operations keep one element width, so the input is widened
  // first), masked distances narrowed to 255.
  qylang::Tensor index(qylang::UINT8);
  if (bottoms.size() == 1) {
    qylang::Tensor maximum(input.get_dtype()), distance(qylang::INT16);
    qylang::reduce(input, maximum, reduce);
    qylang::sub(maximum, input, distance);
    qylang::cast(distance, index, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
  } else {
    qylang::Tensor mask = ToQylangTensor(bottoms[1], true, false, false);
    qylang::Tensor flags(mask.get_dtype()), flags8(qylang::UINT8), penalty8(qylang::UINT8),
        penalty(qylang::INT16), wide(qylang::INT16), masked(qylang::INT16), maximum(qylang::INT16),
        distance(qylang::INT16);
    qylang::nes(mask, qylang::Scalar(0, mask.get_dtype()), flags);
    qylang::cast(flags, flags8, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
    qylang::muls(flags8, qylang::Scalar(255, qylang::UINT8), penalty8);
    qylang::cast(penalty8, penalty, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
    qylang::cast(input, wide, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
    qylang::sub(wide, penalty, masked);
    qylang::reduce(masked, maximum, reduce);
    qylang::sub(maximum, masked, distance);
    qylang::add(distance, penalty, distance);
    qylang::cast(distance, index, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
  }
  std::vector<float> table(256);
  for (int i = 0; i < 256; ++i) table[i] = std::exp(static_cast<float>(i) * -s);
  std::vector<int> table_shape(static_cast<size_t>(input.num_axes()), 1);
  table_shape.back() = 256;
  qylang::Tensor lut_table(name() + "@table", qylang::FLOAT32, qylang::COEFF_TENSOR, table_shape);
  lut_table.set_data(reinterpret_cast<const char*>(table.data()));
  qylang::Tensor exps(qylang::FLOAT32), sums(qylang::FLOAT32);
  qylang::lut(index, lut_table, exps);
  reduce.method = qylang::REDUCE_SUM;
  qylang::reduce(exps, sums, reduce);
  const bool log = lp.softmax_param().log();
  if (lp.output_is_float()) {
    qylang::Tensor output = ToQylangTensor(tops[0], false, true, false);
    qylang::div(exps, sums, output);
    if (log) qylang::active(output, output, qylang::ACTIVE_LN);
    return 0;
  }
  qylang::Tensor quotient(qylang::FLOAT32), product(qylang::FLOAT32);
  qylang::div(exps, sums, quotient);
  if (log) qylang::active(quotient, quotient, qylang::ACTIVE_LN);
  const float k = 1.0f / lp.scaleconvertbacktofloat_output_mul(0);
  qylang::muls(quotient, qylang::Scalar(k, qylang::FLOAT32), product);
  qylang::Tensor output = ToQylangTensor(tops[0], false, false, false);
  qylang::cast(product, output, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
  return 0;
}

int Softmax::add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::softmax_log_qynetu_add_layer_fp32_layer)
      << "qynetu: Softmax::add_layer_fp32(): layer-name=" << name();
  start(bottoms);
  qylang::Tensor input = ToQylangTensor(bottoms[0], true, true, false);
  qylang::Tensor output = ToQylangTensor(tops[0], false, true, false);
  softmax_or_log(input, output);
  return 0;
}

static OpReg qy_register_Softmax("Softmax", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Softmax(layer));
});

}  // namespace qynetu
