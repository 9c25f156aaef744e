// Identity layers: a copy of the first bottom into the first top.
#include <glog/logging.h>

#include <memory>

#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

class Identity : public BaseOp {
 public:
  explicit Identity(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::identity_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Identity::add_layer_fix8b(): layer-name=" << name();
    // Without a bottom or a top there is nothing to copy from or into.
    QYNETU_REFUSE_UNLESS(!bottoms.empty() && !tops.empty())
        << "layer '" << name() << "' (Identity): " << bottoms.size() << " bottoms and "
        << tops.size() << " tops; one of each is needed";
    qylang::set_mode(qylang::COMPILE_TPU);
    qylang::Tensor in = ToQylangTensor(bottoms[0], true, false, false);
    qylang::Tensor out = ToQylangTensor(tops[0], false, false, false);
    qylang::copy(in, out);
    return 0;
  }
};

static OpReg qy_register_Identity("Identity", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Identity(layer));
});

}  // namespace qynetu
