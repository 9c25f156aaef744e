// ShapePack layers: shape tensors stacked along a new axis, one SHAPE_PACK
// layer of the core.
#include <memory>
#include <vector>

#include "interface/qycompiler_if_shape.h"
#include "shape_common.h"
#include "stop_sites.h"

namespace qynetu {

class ShapePack : public BaseOp {
 public:
  explicit ShapePack(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs&) override {
    QY_ENTER_SHAPE_LAYER(Stop::shape_pack_dynamic_cast, p, jfw::ShapePackLayer<float>, "ShapePack",
                         "add_layer_fix8b");
    const jfw::LayerParameter& lp = p->layer_param();
    const int n = static_cast<int>(bottoms.size());
    // The names come from the layer's own list, one per bottom blob.
    QYNETU_CHECK(Stop::shape_pack_n_ge_1_and_n,
                 n >= 1 && n <= lp.bottom_size() && lp.top_size() >= 1)
        << shape_layer_where(*this) << ": " << n << " bottom blobs for " << lp.bottom_size()
        << " bottom names and " << lp.top_size() << " tops";
    std::vector<const char*> names;
    for (int i = 0; i < n; ++i) names.push_back(lp.bottom(i).c_str());
    add_shape_pack_layer_v2(handle, names.data(), n, lp.shape_pack_param().axis(),
                            lp.top(0).c_str());
    return 0;
  }
};

static OpReg qy_register_ShapePack("ShapePack",
                                   [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                     return std::unique_ptr<BaseOp>(new ShapePack(layer));
                                   });

}  // namespace qynetu
