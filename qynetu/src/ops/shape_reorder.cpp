// ShapeReorder layers: a shape tensor's elements permuted, one SHAPE_REORDER
// layer of the core.
#include <memory>
#include <vector>

#include "interface/qycompiler_if_shape.h"
#include "shape_common.h"
#include "stop_sites.h"

namespace qynetu {

// Hands a ShapeReorder layer to the core in one call, after checking that its order list is
// complete. Names and order come from the held layer, and the blobs passed in are not read.
class ShapeReorder : public BaseOp {
 public:
  explicit ShapeReorder(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs&, const Blobs&) override {
    QY_ENTER_SHAPE_LAYER(Stop::shape_reorder_dynamic_cast, p, jfw::ShapeReorderLayer<float>,
                         "ShapeReorder", "add_layer_fix8b");
    const jfw::LayerParameter& lp = p->layer_param();
    const jfw::ShapeReorderParameter& param = lp.shape_reorder_param();
    // The core gets order_num as the length of the array built below from the order entries. If
    // order_num were 3 with two entries, the core would be told of an element past the end, so the
    // two must agree.
    QYNETU_CHECK_TEXT(Stop::shape_reorder_param_order_num_eq_param,
                      param.order_num() == param.order_size(), "order_num == order_size()")
        << "order_num must match num of order parameters! (" << shape_layer_where(*this) << ": "
        << param.order_num() << " vs. " << param.order_size() << ")";
    QYNETU_CHECK(Stop::shape_reorder_lp_bottom_size_ge_1,
                 lp.bottom_size() >= 1 && lp.top_size() >= 1)
        << shape_layer_where(*this) << ": no bottom or no top";
    // A contiguous copy, alive until the method returns and so for the whole core call.
    const std::vector<int> order(param.order().begin(), param.order().end());
    add_shape_reorder_layer(handle, lp.bottom(0).c_str(), order.data(), param.order_num(),
                            lp.top(0).c_str());
    return 0;
  }
};

static OpReg qy_register_ShapeReorder("ShapeReorder",
                                      [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                        return std::unique_ptr<BaseOp>(new ShapeReorder(layer));
                                      });

}  // namespace qynetu
