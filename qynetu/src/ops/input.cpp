// Input layers declare nothing: the driver declares the net inputs after
// every layer is converted.
#include <glog/logging.h>

#include "qynetu/base_op.h"
#include "stop_sites.h"

namespace qynetu {

class Input : public BaseOp {
 public:
  explicit Input(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}
  int add_layer_fix8b(void*, const Blobs&, const Blobs&) override {
    QYNETU_LOG(INFO, Stop::input_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Input::add_layer_fix8b(): layer-name=" << name();
    return 0;
  }
  int add_layer_fp32(void*, const Blobs&, const Blobs&) override {
    QYNETU_LOG(INFO, Stop::input_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Input::add_layer_fp32(): layer-name=" << name();
    return 0;
  }
};

static OpReg qy_register_Input("Input", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Input(layer));
});

}  // namespace qynetu
