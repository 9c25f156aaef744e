// Split layers: every top a copy of the one bottom.
#include <glog/logging.h>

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

// Emits one graph copy per top, all reading the same input tensor. Both add_layer entry points
// lead to emit and differ only in the float flag, which applies to the input and to every output.
class Split : public BaseOp {
 public:
  explicit Split(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::split_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Split::add_layer_fix8b(): layer-name=" << name();
    return emit(bottoms, tops, false);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::split_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Split::add_layer_fp32(): layer-name=" << name();
    return emit(bottoms, tops, true);
  }

 private:
  int emit(const Blobs& bottoms, const Blobs& tops, bool fp32) {
    held_layer<jfw::SplitLayer<float>>(*this, Stop::split_p);
    // The input tensor is built from bottoms[0], so an empty list has to stop here. An empty list
    // of tops is accepted: the loop does not run and 0 is returned.
    QYNETU_REFUSE_UNLESS(!bottoms.empty()) << "layer '" << name() << "' (Split): no bottom";
    qylang::Tensor in = ToQylangTensor(bottoms[0], true, fp32, false);
    // Tensors stay where they were made once an operation has used them.
    std::vector<qylang::Tensor> out;
    // Room for all tops is taken up front, so push_back never reallocates and moves a tensor that
    // an earlier copy has used.
    out.reserve(tops.size());
    for (const auto* t : tops) {
      out.push_back(ToQylangTensor(t, false, fp32, false));
      qylang::copy(in, out.back());
    }
    return 0;
  }
};

static OpReg qy_register_Split("Split", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Split(layer));
});

}  // namespace qynetu
