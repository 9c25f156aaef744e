// ShapeReshape layers: a shape tensor reshaped to the value of another, one
// SHAPE_RESHAPE layer of the core.
#include <memory>
#include <vector>

#include "interface/qycompiler_if_shape.h"
#include "shape_common.h"
#include "stop_sites.h"

namespace qynetu {

// Hands a ShapeReshape layer to the core by tensor names alone. The target shape is itself a
// tensor, so its value is not read here and the blobs passed in are ignored.
class ShapeReshape : public BaseOp {
 public:
  explicit ShapeReshape(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs&, const Blobs&) override {
    QY_ENTER_SHAPE_LAYER(Stop::shape_reshape_dynamic_cast, p, jfw::ShapeReshapeLayer<float>,
                         "ShapeReshape", "add_layer_fix8b");
    const jfw::LayerParameter& lp = p->layer_param();
    // Both bottom names are used below, so exactly two are required. Of the tops the first is
    // used, and further ones are accepted without effect.
    QYNETU_CHECK(Stop::shape_reshape_lp_bottom_size_eq_2,
                 lp.bottom_size() == 2 && lp.top_size() >= 1)
        << shape_layer_where(*this) << ": " << lp.bottom_size() << " bottoms and " << lp.top_size()
        << " tops; it takes the tensor and the shape and gives one";
    // The order matters: bottom 0 is the tensor to reshape and bottom 1 the shape. Both are plain
    // strings, so a swap would still compile.
    add_shape_reshape_layer(handle, lp.bottom(0).c_str(), lp.bottom(1).c_str(),
                            lp.top(0).c_str());
    return 0;
  }
};

static OpReg qy_register_ShapeReshape("ShapeReshape",
                                      [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                        return std::unique_ptr<BaseOp>(new ShapeReshape(layer));
                                      });

}  // namespace qynetu
