// ShapeCast layers: a shape tensor converted from bottom 0's element type to
// the top's, halves rounded away from zero.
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

// Emits one cast from the bottom to the top, choosing float or non-float handling for each side
// from its blob's own element type. Both entry points share this path, since the blobs and not the
// chosen road decide the types.
class ShapeCast : public BaseOp {
 public:
  explicit ShapeCast(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QY_ENTER_SHAPE_LAYER(Stop::shape_cast_dynamic_cast, p, jfw::ShapeCastLayer<float>, "ShapeCast",
                         "add_layer_fix8b");
    QYNETU_REFUSE_UNLESS(bottoms.size() == 1 && tops.size() == 1)
        << "layer '" << name() << "' (ShapeCast): " << bottoms.size() << " bottoms and "
        << tops.size() << " tops; the layer takes one of each";
    // The two sides are tested separately, so an INT32 bottom with a float top, or the reverse, is
    // described correctly on either road.
    const bool in_fp32 = bottoms[0]->get_blob_dtype() == jfw::DTYPE_FP32;
    const bool out_fp32 = tops[0]->get_blob_dtype() == jfw::DTYPE_FP32;
    qylang::Tensor in = ToQylangTensor(bottoms[0], true, in_fp32, false);
    qylang::Tensor out = ToQylangTensor(tops[0], false, out_fp32, false);
    // Halves move away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    qylang::cast(in, out, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
    return 0;
  }
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    return add_layer_fix8b(handle, bottoms, tops);
  }
};

static OpReg qy_register_ShapeCast("ShapeCast", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new ShapeCast(layer));
});

}  // namespace qynetu
