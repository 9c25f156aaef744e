// Adaptive pooling layers: average pooling to a requested output size that
// divides the input size, in 8 bits, or in float where the window or the
// stride is beyond the chip's 8-bit pooling.
#include <glog/logging.h>

#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "jfw/common.hpp"
#include "pool_builder.h"
#include "pool_common.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

qylang::PoolOp getPool2dParam(const Blobs& bottoms, jfw::AdaptivePoolingParameter param,
                              const std::string& layer) {
  const uint32_t h = static_cast<uint32_t>(bottoms[0]->shape(2));
  const uint32_t w = static_cast<uint32_t>(bottoms[0]->shape(3));
  // A zero or negative size divides nothing.
  QYNETU_REFUSE_UNLESS(param.pooled_h() > 0 && param.pooled_w() > 0)
      << "layer '" << layer << "' (AdaptivePooling): pooled size " << param.pooled_h() << " x "
      << param.pooled_w() << " is not positive";
  const uint32_t ph = static_cast<uint32_t>(param.pooled_h());
  const uint32_t pw = static_cast<uint32_t>(param.pooled_w());
  qylang::PoolOp op;
  if (h % ph != 0 || w % pw != 0)
    QYNETU_FATAL(Stop::adaptive_pooling_fatal_adaptivepooling_such_case_need_model)
        << "AdaptivePooling such case need model to Verify\n";
  op.is_global_pooling = ph == 1 && pw == 1;
  op.stride_h = op.is_global_pooling ? 1 : static_cast<int>(h / ph);
  op.stride_w = op.is_global_pooling ? 1 : static_cast<int>(w / pw);
  op.kernel_h = static_cast<int>(h - (ph - 1) * static_cast<uint32_t>(op.stride_h));
  op.kernel_w = static_cast<int>(w - (pw - 1) * static_cast<uint32_t>(op.stride_w));
  op.pad_h = op.pad_w = op.pad_h_offset = op.pad_w_offset = 0;
  op.pooling_type = qylang::AVE;
  op.is_ceil_mode = true;
  op.is_ave_count_zero_pad = true;
  op.ensure_pool_image = true;
  return op;
}

}  // namespace

class AdaptivePooling : public BaseOp {
 public:
  explicit AdaptivePooling(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::adaptive_pooling_log_use_default_average_adaptive_pooling)
        << "use default Average Adaptive Pooling";
    QYNETU_LOG(INFO, Stop::adaptive_pooling_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: AdaptivePooling::add_layer_fix8b(): layer-name=" << name();
    held_layer<jfw::AdaptivePoolingLayer<float>>(*this, Stop::adaptive_pooling_p);
    if (bottoms.size() != 1 || tops.size() != 1)
      QYNETU_FATAL(Stop::adaptive_pooling_fatal_only_support_bottom_size_and)
          << "only support bottom size and top size == 1\n";
    const jfw::LayerParameter& lp = param();
    qylang::Tensor input = ToQylangTensor(bottoms[0], true, false, false);
    qylang::Tensor output = ToQylangTensor(tops[0], false, false, false);
    std::vector<qylang::Tensor*> outputs{&output};
    const qylang::PoolOp op = getPool2dParam(bottoms, lp.adaptive_pooling_param(), name());
    if (atomic_pooling_support(op.kernel_h, op.kernel_w, op.stride_h, op.stride_w)) {
      qylang::pool(input, outputs, op);
      return 0;
    }
    QYNETU_REFUSE_UNLESS(lp.scaleconvertbacktofloat_input_mul_size() > 0 &&
                         lp.scaleconvertbacktofloat_output_mul_size() > 0)
        << "layer '" << name() << "' (AdaptivePooling): a " << op.kernel_h << " x " << op.kernel_w
        << " window pools in float, which needs both float scales";
    pool_8bit_in_float(lp, input, op, outputs);
    return 0;
  }
};

static OpReg qy_register_AdaptivePooling("AdaptivePooling",
                                         [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                           return std::unique_ptr<BaseOp>(
                                               new AdaptivePooling(layer));
                                         });

}  // namespace qynetu
