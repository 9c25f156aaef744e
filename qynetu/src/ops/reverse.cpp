// Reverse layers: the bottom in reverse order along one axis, by the core's
// reverse builder on both roads.
#include <glog/logging.h>

#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "interface/qycompiler_if.h"
#include "jfw/common.hpp"
#include "qynetu/base_op.h"
#include "stop_sites.h"

namespace qynetu {

// Hands a one-axis reversal to the core in one call. The builder gets names, shapes and the axis
// but no data type, so the floating-point entry simply forwards to the 8-bit one. A change to the
// 8-bit entry therefore changes both roads, and its log line appears on both.
class Reverse : public BaseOp {
 public:
  explicit Reverse(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::reverse_log_add_layer_fix8b) << "add_layer_fix8b"
                                                        << ": " << name();
    auto* p = held_layer<jfw::ReverseLayer<float>>(*this, Stop::reverse_p);
    const jfw::LayerParameter& lp = p->layer_param();
    // Blobs and names are both counted, since each is read at index 0 below.
    QYNETU_REFUSE_UNLESS(bottoms.size() == 1 && tops.size() == 1 && lp.bottom_size() == 1 &&
                         lp.top_size() == 1)
        << "layer '" << name() << "' (Reverse): the layer reverses one bottom into one top";
    // The copies live until the builder returns, so the data() pointers stay valid during the
    // call.
    const std::vector<int> in = bottoms[0]->shape(), out = tops[0]->shape();
    add_reverse_layer(handle, in.data(), static_cast<int>(in.size()), lp.bottom(0).c_str(),
                      out.data(), static_cast<int>(out.size()), lp.top(0).c_str(),
                      lp.reverse_param().axis());
    return 0;
  }
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    return add_layer_fix8b(handle, bottoms, tops);
  }
};

static OpReg qy_register_Reverse("Reverse", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Reverse(layer));
});

}  // namespace qynetu
