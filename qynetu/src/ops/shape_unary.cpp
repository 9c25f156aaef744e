// ShapeUnary layers: round (halves away from zero), ceil or floor of a
// shape tensor, chosen by `method` in the numbering of the activations.
#include <glog/logging.h>

#include <memory>
#include <string>
#include <vector>

#include "jfw/common.hpp"
#include "ops_elementwise.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "session.h"
#include "shape_common.h"
#include "stop_sites.h"

namespace qynetu {

// Emits one elementwise rounding operation, picked by the method code in the layer's parameters.
// After the blob-count check both blobs are wrapped as tensors, and the switch compares the code
// directly with the graph language's activation constants, so the two numberings have to agree. A
// code outside the three cases ends in a fatal message that carries its number.
class ShapeUnary : public BaseOp {
 public:
  explicit ShapeUnary(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QY_ENTER_SHAPE_LAYER(Stop::shape_unary_dynamic_cast, p, jfw::ShapeUnaryLayer<float>,
                         "ShapeUnary", "add_layer_fix8b");
    QYNETU_REFUSE_UNLESS(bottoms.size() == 1 && tops.size() == 1)
        << "layer '" << name() << "' (ShapeUnary): " << bottoms.size() << " bottoms and "
        << tops.size() << " tops; the layer takes one of each";
    const int method = p->layer_param().shape_unary_param().method();
    qylang::Tensor in = ToQylangTensor(bottoms[0], true, false, false);
    qylang::Tensor out = ToQylangTensor(tops[0], false, false, false);
    switch (method) {
      case qylang::ACTIVE_ROUND:
        // Halves move away from zero, so 2.5 becomes 3 and -2.5 becomes -3; rounding halves to
        // even would give 2 and -2.
        qylang::round(in, out, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
        break;
      case qylang::ACTIVE_CEIL:
        // No rounding mode is needed here: -1.5 gives -1, and the floor case gives -2.
        qylang::ceil(in, out);
        break;
      case qylang::ACTIVE_FLOOR:
        qylang::floor(in, out);
        break;
      default:
        QYNETU_FATAL(Stop::shape_unary_fatal_not_supported_yet) << "Not Supported Yet"
                                                                << "unary method=" << method;
    }
    return 0;
  }
};

static OpReg qy_register_ShapeUnary("ShapeUnary", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new ShapeUnary(layer));
});

}  // namespace qynetu
