// Output layers mark the tensor they read as a network output.
#include <glog/logging.h>

#include "held_layer.h"
#include "jfw/common.hpp"
#include "qynetu/base_op.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

class Output : public BaseOp {
 public:
  explicit Output(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}
  int add_layer_fix8b(void*, const Blobs&, const Blobs&) override {
    QYNETU_LOG(INFO, Stop::output_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Output::add_layer_fix8b(): layer-name=" << name();
    auto* p = held_layer<jfw::OutputLayer<float>>(*this, Stop::output_p);
    const jfw::LayerParameter& lp = p->layer_param();
    // The registry makes this converter for "Output" layers only; one
    // without a bottom has nothing to mark.
    QYNETU_REFUSE_UNLESS(lp.bottom_size() > 0)
        << "layer '" << name() << "' (Output): no bottom to mark as output";
    qylang::add_output(lp.bottom(0).c_str());
    return 0;
  }
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(WARNING, Stop::output_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Output::add_layer_fp32(): layer-name=" << name();
    return add_layer_fix8b(handle, bottoms, tops);
  }
};

static OpReg qy_register_Output("Output", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Output(layer));
});

}  // namespace qynetu
