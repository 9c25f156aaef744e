// Permute layers: the bottom's axes in the layer's order, the axes it leaves
// out appended in ascending order, by the graph language's permute.
#include <glog/logging.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "jfw/common.hpp"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

class Permute : public BaseOp {
 public:
  explicit Permute(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::permute_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Permute::add_layer_fix8b(): layer-name=" << name();
    auto* p = held_layer<jfw::PermuteLayer<float>>(*this, Stop::permute_p);
    LayerSetUp(p->layer_param(), bottoms);
    qylang::Tensor in = ToQylangTensor(bottoms[0], true, false, false);
    qylang::Tensor out = ToQylangTensor(tops[0], false, false, false);
    qylang::permute(in, out, permute_order_);
    return 0;
  }

 private:
  // This layer's rank and completed order, kept in the converter so that no
  // value of an earlier layer is read.
  int num_axes_ = 0;
  std::vector<int> permute_order_;

  void LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottom);
};

void Permute::LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottom) {
  QYNETU_CHECK_TEXT(Stop::permute_bottom_size_eq_1, bottom.size() == 1, "bottom.size() == 1")
      << "layer '" << name() << "' (Permute)";
  num_axes_ = bottom[0]->num_axes();
  std::vector<int> orders;
  for (uint32_t a : lp.permute_param().order()) {
    const int axis = static_cast<int>(a);
    QYNETU_REFUSE_UNLESS(std::find(orders.begin(), orders.end(), axis) == orders.end())
        << "layer '" << name() << "' (Permute): there are duplicate orders";
    orders.push_back(axis);
  }
  for (int a = 0; a < num_axes_; ++a) {
    if (std::find(orders.begin(), orders.end(), a) == orders.end()) orders.push_back(a);
  }
  // An axis outside the rank leaves one of the bottom's to append, so the
  // order grows beyond the rank.
  QYNETU_CHECK_TEXT(Stop::permute_num_axes_eq_orders_size, num_axes_ == (int)orders.size(),
                    "num_axes_ == (int)orders.size()")
      << "layer '" << name() << "' (Permute): the order has " << orders.size() << " entries for "
      << num_axes_ << " axes";
  permute_order_ = orders;
}

static OpReg qy_register_Permute("Permute", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Permute(layer));
});

}  // namespace qynetu
