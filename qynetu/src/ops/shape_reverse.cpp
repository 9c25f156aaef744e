// ShapeReverse layers: a shape tensor reversed along one axis, one
// SHAPE_REVERSE layer of the core.
#include <memory>
#include <vector>

#include "interface/qycompiler_if_shape.h"
#include "shape_common.h"
#include "stop_sites.h"

namespace qynetu {

// Hands a ShapeReverse layer to the core in one call, with the names and the axis taken from the
// held layer. The blobs passed in are not read.
class ShapeReverse : public BaseOp {
 public:
  explicit ShapeReverse(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs&, const Blobs&) override {
    QY_ENTER_SHAPE_LAYER(Stop::shape_reverse_dynamic_cast, p, jfw::ShapeReverseLayer<float>,
                         "ShapeReverse", "add_layer_fix8b");
    const jfw::LayerParameter& lp = p->layer_param();
    // Index 0 of both name lists is read below, so neither may be empty.
    QYNETU_CHECK(Stop::shape_reverse_lp_bottom_size_ge_1,
                 lp.bottom_size() >= 1 && lp.top_size() >= 1)
        << shape_layer_where(*this) << ": no bottom or no top";
    // The axis goes over exactly as the layer states it. No rank is looked up here, so nothing in
    // this method resolves the axis against the tensor.
    add_shape_reverse_layer(handle, lp.bottom(0).c_str(), lp.shape_reverse_param().axis(),
                            lp.top(0).c_str());
    return 0;
  }
};

static OpReg qy_register_ShapeReverse("ShapeReverse",
                                      [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                        return std::unique_ptr<BaseOp>(new ShapeReverse(layer));
                                      });

}  // namespace qynetu
