// ShapeExpandNDims layers: `ndims` axes of extent 1 inserted at `axis` by the
// graph language's expand_dims.
#include <glog/logging.h>

#include <memory>
#include <string>
#include <vector>

#include "jfw/common.hpp"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "session.h"
#include "shape_common.h"
#include "stop_sites.h"

namespace qynetu {

// Emits one expand_dims call that takes its axis and axis count from the layer's parameters. The
// bottom supplies the data and the top blob supplies the output's dims, so the two parameters and
// the top's shape describe the same result: a [2, 3] bottom with axis 1 and ndims 2 goes with a
// [2, 1, 1, 3] top.
class ShapeExpandNDims : public BaseOp {
 public:
  explicit ShapeExpandNDims(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QY_ENTER_SHAPE_LAYER(Stop::shape_expand_ndims_dynamic_cast, p,
                         jfw::ShapeExpandNDimsLayer<float>, "ShapeExpandNDims", "add_layer_fix8b");
    // Checked before the tensors are built, since both vectors are indexed at 0 below.
    QYNETU_REFUSE_UNLESS(bottoms.size() == 1 && tops.size() == 1)
        << "layer '" << name() << "' (ShapeExpandNDims): " << bottoms.size() << " bottoms and "
        << tops.size() << " tops; the layer takes one of each";
    const jfw::ShapeExpandNDimsParameter& e = p->layer_param().shape_expand_ndims_param();
    // Neither side asks for float handling, as inserting axes of extent 1 changes the dims and
    // leaves the element values and their order alone.
    qylang::Tensor in = ToQylangTensor(bottoms[0], true, false, false);
    qylang::Tensor out = ToQylangTensor(tops[0], false, false, false);
    qylang::ExpandDimsParam param;
    // Both values are passed on exactly as the layer holds them; nothing here adjusts them to the
    // bottom's rank.
    param.axis = e.axis();
    param.ndims = e.ndims();
    qylang::expand_dims(in, out, param);
    return 0;
  }
};

static OpReg qy_register_ShapeExpandNDims("ShapeExpandNDims",
                                          [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                            return std::unique_ptr<BaseOp>(new ShapeExpandNDims(layer));
                                          });

}  // namespace qynetu
