// Transpose layers: axes reordered by the graph language's permute.
#include <glog/logging.h>

#include <algorithm>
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

// Turns a Transpose layer into a single permute of the graph language. Both entry points log and
// call emit, which reads the order from the held layer, cuts it to the bottom's rank, checks that
// it names each axis once and then builds the tensors. The class adds no fields of its own, so
// nothing carries over between conversions.
class Transpose : public BaseOp {
 public:
  explicit Transpose(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::transpose_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Transpose::add_layer_fix8b(): layer-name=" << name();
    return emit(bottoms, tops, false);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::transpose_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Transpose::add_layer_fp32(): layer-name=" << name();
    return emit(bottoms, tops, true);
  }

 private:
  int emit(const Blobs& bottoms, const Blobs& tops, bool fp32) {
    auto* p = held_layer<jfw::TransposeLayer<float>>(*this, Stop::transpose_p);
    QYNETU_REFUSE_UNLESS(bottoms.size() == 1 && tops.size() == 1)
        << "layer '" << name() << "' (Transpose): " << bottoms.size() << " bottoms and "
        << tops.size() << " tops; the layer takes one of each";
    const auto& order = p->layer_param().transpose_param().order();
    // Entries past the bottom's rank name no axis of it.
    const int k = std::min(order.size(), bottoms[0]->num_axes());
    const std::vector<int> used(order.begin(), order.begin() + k);
    // The axes past a short order keep their places; the whole must name
    // each axis once (the language stops on it too, without naming the layer).
    std::vector<bool> named(static_cast<size_t>(bottoms[0]->num_axes()), false);
    // On four axes the order {0, 2, 1} is read as 0, 2, 1, 3 and passes, while {1, 2} is read as
    // 1, 2, 2, 3 and stops at the second 2. The range tests stand before the lookup in named, so a
    // negative or too large entry does not index the vector.
    for (int i = 0; i < bottoms[0]->num_axes(); ++i) {
      const int a = i < k ? used[static_cast<size_t>(i)] : i;
      QYNETU_REFUSE_UNLESS(a >= 0 && a < bottoms[0]->num_axes() && !named[static_cast<size_t>(a)])
          << "layer '" << name() << "' (Transpose): the order does not name each of the "
          << bottoms[0]->num_axes() << " axes once";
      named[static_cast<size_t>(a)] = true;
    }
    qylang::Tensor in = ToQylangTensor(bottoms[0], true, fp32, false);
    qylang::Tensor out = ToQylangTensor(tops[0], false, fp32, false);
    // The order goes out as cut, without the axes the loop filled in for its check.
    qylang::permute(in, out, used);
    return 0;
  }
};

static OpReg qy_register_Transpose("Transpose", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Transpose(layer));
});

}  // namespace qynetu
