// ShapeRange layers: the range start, start + delta, ... below limit of
// three scalar shape tensors, one SHAPE_RANGE layer of the core.
#include <memory>
#include <vector>

#include "interface/qycompiler_if_shape.h"
#include "shape_common.h"
#include "stop_sites.h"

namespace qynetu {

class ShapeRange : public BaseOp {
 public:
  explicit ShapeRange(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs& bottom, const Blobs& top) override {
    QY_ENTER_SHAPE_LAYER(Stop::shape_range_dynamic_cast, p, jfw::ShapeRangeLayer<float>,
                         "ShapeRange", "add_layer_fix8b");
    const jfw::LayerParameter& lp = p->layer_param();
    QYNETU_CHECK_TEXT(Stop::shape_range_bottom_size_eq_3, bottom.size() == 3, "bottom.size() == 3")
        << "(" << bottom.size() << " vs. 3) " << shape_layer_where(*this);
    QYNETU_CHECK_TEXT(Stop::shape_range_top_size_eq_1, top.size() == 1, "top.size() == 1")
        << "(" << top.size() << " vs. 1) " << shape_layer_where(*this);
    QYNETU_CHECK(Stop::shape_range_lp_bottom_size_eq_3, lp.bottom_size() == 3 && lp.top_size() == 1)
        << shape_layer_where(*this) << ": " << lp.bottom_size() << " bottom names and "
        << lp.top_size() << " top names";
    // The layer's bottoms are start, limit and delta; the builder takes
    // them as start, delta, limit.
    const char* start = lp.bottom(0).c_str();
    const char* limit = lp.bottom(1).c_str();
    const char* delta = lp.bottom(2).c_str();
    add_shape_range_layer(handle, start, delta, limit, lp.top(0).c_str());
    return 0;
  }
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    add_layer_fix8b(handle, bottoms, tops);
    return 0;
  }
};

static OpReg qy_register_ShapeRange("ShapeRange",
                                    [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                      return std::unique_ptr<BaseOp>(new ShapeRange(layer));
                                    });

}  // namespace qynetu
