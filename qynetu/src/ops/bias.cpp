// Bias layers: the stored bias added to the input. In 8 bits the input is
// scaled by the layer's 8-bit multiplier into 16 bits, the 16-bit bias is
// added and the sum shifted back into the 8-bit top; in float a plain add.
#include <glog/logging.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "jfw/common.hpp"
#include "one_bottom_layer.h"
#include "ops_elementwise.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/model_edit.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// Adds a layer's stored bias to its first bottom, as graph-language operations in 8 bits or in
// float. Both roads start with coefficient(), which stops on a missing bottom, top or blob before
// anything indexes them, and hands back blob 0. They then turn input, bias and top into tensors,
// and widen() gives a one-axis bias the input's rank so that the addition can broadcast it. The
// 8-bit road also depends on the first mul_branch and rshift_branch entries, which the test
// generator fills within the accepted ranges. The counter below is shared by the generated test
// layers.
int s_count = 0;

}  // namespace

// Keeps no state of its own: the blobs and parameters are read from the wrapped layer on each
// call. Both deploy methods leave `handle` unnamed, since the graph-language calls here take
// tensors only.
class Bias : public BaseOp {
 public:
  explicit Bias(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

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
  std::string where() { return "layer '" + name() + "' (Bias): "; }
  // The bias blob (blob 0) of one of `dtypes`, or stop.
  const jfw::Blob<float>& coefficient(const Blobs& bottoms, const Blobs& tops,
                                      std::vector<jfw::blob_data_type> dtypes);
  // A one-axis coefficient laid along the bias axis of `shape`, broadcast
  // over the other dims; a coefficient of the input's rank stays.
  void widen(qylang::Tensor& coeff, const std::vector<int>& shape,
             const jfw::BiasParameter& bias_param);
};

// The reference points into a blob held by the layer, so it stays good only while the layer keeps
// that blob. Callers index bottoms[0] and tops[0] without a test of their own, so this call has to
// come first in each deploy method.
const jfw::Blob<float>& Bias::coefficient(const Blobs& bottoms, const Blobs& tops,
                                          std::vector<jfw::blob_data_type> dtypes) {
  const auto* p = dynamic_cast<const jfw::BiasLayer<float>*>(layer().get());
  QYNETU_CHECK(Stop::bias_p, p) << "dynamic_cast fail";
  QYNETU_REFUSE_UNLESS(!bottoms.empty() && !tops.empty() && param().bottom_size() >= 1 &&
                       param().top_size() >= 1)
      << where() << "no bottom or no top";
  QYNETU_REFUSE_UNLESS(!layer()->blobs().empty()) << where() << "no bias blob";
  const jfw::Blob<float>& b = *layer()->blobs()[0];
  bool known = false;
  // One match among the accepted types is enough. The 8-bit road passes INT16 and UINT16, the
  // float road FP32 alone, so a float bias stops the 8-bit road instead of having its bytes read
  // as integers.
  for (jfw::blob_data_type t : dtypes) known |= b.get_blob_dtype() == t;
  QYNETU_REFUSE_UNLESS(known) << where() << "a bias of element type " << b.get_blob_dtype();
  return b;
}

void Bias::widen(qylang::Tensor& coeff, const std::vector<int>& shape,
                 const jfw::BiasParameter& bias_param) {
  const int rank = static_cast<int>(shape.size());
  // Equal rank returns before the axis is looked at, and the extents are not compared here. A
  // one-axis bias on a one-axis input therefore also leaves by this line, whatever its axis
  // parameter says.
  if (coeff.num_axes() == rank) return;
  // The bias runs along `axis`, as the framework adds it.
  const int axis = bias_param.axis() < 0 ? bias_param.axis() + rank : bias_param.axis();
  // The order of the terms matters: the range test on `axis` must precede shape[axis], or a bad
  // axis would index outside the vector. A negative axis counts from the end, so -3 on a rank 4
  // input becomes 1, while -5 becomes -1 and stops.
  QYNETU_CHECK_TEXT(Stop::bias_coeff_shape_size_eq_1,
                    coeff.shape().size() == 1 && bias_param.num_axes() > 0 && axis >= 0 &&
                        axis < rank && shape[axis] == coeff.shape()[0],
                    "coeff_input.shape().size() == 1 && bias_param.num_axes() > 0 && "
                    "dequantized.shape()[bias_param.num_axes()] == coeff_input.shape()[0]")
      << where() << "a bias of " << get_shape_string(coeff.shape(), "[", "]") << " along axis "
      << bias_param.axis() << " of " << get_shape_string(shape, "[", "]");
  // Extent 1 marks the dims to broadcast over. For an input of [2, 16, 8, 8], axis 1 and a bias of
  // [16], the new shape is [1, 16, 1, 1]; the element count is unchanged, so the reshape moves no
  // data.
  std::vector<int> wide(static_cast<size_t>(rank), 1);
  wide[axis] = coeff.shape()[0];
  coeff.reshape(wide);
}

int Bias::add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::bias_log_qynetu_add_layer_fix8b_layer)
      << "qynetu: Bias::add_layer_fix8b(): layer-name=" << name();
  const jfw::Blob<float>& b = coefficient(bottoms, tops, {jfw::DTYPE_INT16, jfw::DTYPE_UINT16});
  const jfw::BiasParameter bias_param = param().bias_param();
  const jfw::LayerParameter& lp = param();
  QYNETU_REFUSE_UNLESS(lp.mul_branch_size() >= 1 && lp.rshift_branch_size() >= 1)
      << where() << "no mul_branch or no rshift_branch entry";
  // The entry is read as a signed 32-bit value, so a negative multiplier kept in an unsigned field
  // comes back negative: 4294967293 becomes -3.
  const int32_t m = static_cast<int32_t>(lp.mul_branch(0));
  // The multiplier is an 8-bit scalar: UINT8 from 0, INT8 below.
  QYNETU_REFUSE_UNLESS(m >= -128 && m <= 255)
      << where() << "multiplier " << m << " fits no 8-bit scalar";
  const uint32_t r = lp.rshift_branch(0);
  // Checked while still unsigned, so a huge stored value cannot turn negative in the later cast to
  // int and slip under the limit.
  QYNETU_REFUSE_UNLESS(r < 32) << where() << "right shift " << r << " beyond 31";
  qylang::Tensor input = ToQylangTensor(bottoms[0], true, false, false);
  // Signedness follows the blob's sign flag, not which of the two accepted element types it
  // reported.
  qylang::Tensor coeff_input = ToQylangTensor(
      &b, b.fixed_sign_type() == 1 ? jfw::DTYPE_INT16 : jfw::DTYPE_UINT16, name() + "@coeff");
  qylang::Tensor output = ToQylangTensor(tops[0], false, false, false);
  const qylang::Scalar multiplier(m, m >= 0 ? qylang::UINT8 : qylang::INT8);
  // The product is signed as soon as either factor can be negative, and 16 bits hold it in every
  // case. Unsigned by unsigned reaches 255 * 255 = 65025, within UINT16; the signed extremes are
  // -128 * 255 = -32640 and 127 * 255 = 32385, within INT16.
  qylang::Tensor dequantized(m < 0 || bottoms[0]->fixed_sign_type() != 0 ? qylang::INT16
                                                                         : qylang::UINT16);
  qylang::muls(input, multiplier, dequantized);
  // Must run before the addition, which needs the bias at the input's rank. The multiplication
  // leaves the shape alone, so the bottom's shape also describes `dequantized`.
  widen(coeff_input, bottoms[0]->shape(), bias_param);
  // The bias is added before the shift, so it has to be stored at the scale of the multiplied
  // input, not of the top. With input 100, multiplier 3, bias 50 and shift 2: 300 + 50 = 350, and
  // 350 / 4 = 87.5 rounds to 88.
  qylang::add_shift(dequantized, coeff_input, static_cast<int>(r), output, qylang::ROUNDING_HALF_UP,
                    true);
  return 0;
}

int Bias::add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::bias_log_qynetu_add_layer_fp32_layer)
      << "qynetu: Bias::add_layer_fp32(): layer-name=" << name();
  const jfw::Blob<float>& b = coefficient(bottoms, tops, {jfw::DTYPE_FP32});
  const jfw::BiasParameter bias_param = param().bias_param();
  // The third argument selects float; the 8-bit road passes false in the same place for its input
  // and top.
  qylang::Tensor input = ToQylangTensor(bottoms[0], true, true, false);
  qylang::Tensor coeff_input = ToQylangTensor(&b, jfw::DTYPE_FP32, name() + "@coeff");
  qylang::Tensor output = ToQylangTensor(tops[0], false, true, false);
  widen(coeff_input, bottoms[0]->shape(), bias_param);
  qylang::add(input, coeff_input, output);
  return 0;
}

void Bias::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                std::vector<std::vector<int>>& bottom_shapes,
                                std::vector<jfw::blob_data_type>& bottom_dtypes,
                                std::vector<jfw::blob_type>& bottom_types,
                                std::vector<std::shared_ptr<float>>& bottom_data,
                                const std::string* layer_name,
                                const std::vector<std::string>* bottom_names,
                                const std::vector<std::string>* top_names, bool fast) {
  // The returned count sizes the bias blob below, so that its single extent can match the input's
  // along the bias axis.
  const int c = begin_int8_one_bottom_test_layer(layer_param, "Bias", s_count, bottom_shapes,
                                                 bottom_dtypes, bottom_types, bottom_data,
                                                 layer_name, bottom_names, top_names, fast);
  append_one_blob_to_a_layer(layer_param, {c}, jfw::DTYPE_INT16, 0, nullptr);
  // Draws a multiplier of 1..64 and a shift of 0..7, both inside what add_layer_fix8b accepts.
  // Exactly one entry of each is needed, as only index 0 is read.
  layer_param.add_mul_branch(static_cast<uint32_t>(rand() % 64 + 1));
  layer_param.add_rshift_branch(static_cast<uint32_t>(rand() % 8));
  jfw::BiasParameter* p = layer_param.mutable_bias_param();
  // With both fields cleared, widen() works from the message's default axis and axis count.
  p->clear_axis();
  p->clear_num_axes();
}

std::string Bias::layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                         const std::vector<std::vector<int>>& bottom_shapes,
                                         const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                         const std::vector<jfw::blob_type>&) {
  // Tested before index 0 is read below. The message takes its name from `layer_param`, the
  // argument being described, where where() would use this object's own layer.
  QYNETU_REFUSE_UNLESS(layer_param.mul_branch_size() >= 1 && layer_param.rshift_branch_size() >= 1)
      << "layer '" << layer_param.name() << "' (Bias): no mul_branch or no rshift_branch entry";
  return bottom0_brief(layer_param, bottom_shapes, bottom_dtypes) +
         ", mul_branch=" + std::to_string(layer_param.mul_branch(0)) +
         ", rshift_branch=" + std::to_string(layer_param.rshift_branch(0));
}

// Constructed during static initialisation, which ties the type name "Bias" to a factory; the
// caller of the factory owns the converter it returns.
static OpReg qy_register_Bias("Bias", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Bias(layer));
});

}  // namespace qynetu
