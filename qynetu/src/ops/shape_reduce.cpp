// ShapeReduce layers: a reduction of a shape tensor over listed axes, one
// SHAPE_REDUCE layer of the core.
#include <memory>
#include <vector>

#include "interface/qycompiler_if_shape.h"
#include "shape_common.h"
#include "stop_sites.h"

namespace qynetu {

// Hands a ShapeReduce layer to the core in one call. The held layer supplies the tensor names, the
// axis list, keep_dims and the reduce method, so the blobs passed in are not read.
class ShapeReduce : public BaseOp {
 public:
  explicit ShapeReduce(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs&, const Blobs&) override {
    QY_ENTER_SHAPE_LAYER(Stop::shape_reduce_dynamic_cast, p, jfw::ShapeReduceLayer<float>,
                         "ShapeReduce", "add_layer_fix8b");
    const jfw::LayerParameter& lp = p->layer_param();
    QYNETU_CHECK(Stop::shape_reduce_lp_bottom_size_ge_1,
                 lp.bottom_size() >= 1 && lp.top_size() >= 1)
        << shape_layer_where(*this) << ": no bottom or no top";
    const jfw::ShapeReduceParameter& param = lp.shape_reduce_param();
    // The axis list is copied into one contiguous int array that lives until the method returns,
    // so the pointer holds for the whole core call. Axes 0 and 2, for example, go over as that
    // pointer and a count of 2.
    const std::vector<int> axes(param.axis_list().begin(), param.axis_list().end());
    add_shape_reduce_layer(handle, lp.bottom(0).c_str(), axes.data(),
                           static_cast<int>(axes.size()), param.keep_dims(),
                           param.reduce_method(), lp.top(0).c_str());
    return 0;
  }
};

static OpReg qy_register_ShapeReduce("ShapeReduce",
                                     [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                       return std::unique_ptr<BaseOp>(new ShapeReduce(layer));
                                     });

}  // namespace qynetu
