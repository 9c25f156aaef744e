// Reorg layers: stride x stride spatial blocks moved into channels, or back,
// by the core's reorg builders (fixed-point or float form) on the legacy
// four dims of the blobs.
#include <glog/logging.h>

#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_fix8b.h"
#include "jfw/common.hpp"
#include "qynetu/base_op.h"
#include "stop_sites.h"

namespace qynetu {

// Checks a block-to-channel rearrangement and hands it to the core in one call. Both entries go
// through emit, which differs between them only in the builder called and in the sign argument of
// the 8-bit one. The output dims are taken from the top blob, not computed here, so the top must
// already have its shape.
class Reorg : public BaseOp {
 public:
  explicit Reorg(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::reorg_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Reorg::add_layer_fix8b(): layer-name=" << name();
    return emit(handle, bottoms, tops, false);
  }
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::reorg_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Reorg::add_layer_fp32(): layer-name=" << name();
    return emit(handle, bottoms, tops, true);
  }

 private:
  int emit(void* handle, const Blobs& bottoms, const Blobs& tops, bool fp32);
};

namespace {

// Gives exactly four values whatever the blob's rank, which is why emit passes a literal 4 as the
// dim count.
std::vector<int> legacy_dims(const jfw::Blob<float>& b) {
  return {b.num(), b.channels(), b.height(), b.width()};
}

}  // namespace

int Reorg::emit(void* handle, const Blobs& bottoms, const Blobs& tops, bool fp32) {
  auto* p = held_layer<jfw::ReorgLayer<float>>(*this, Stop::reorg_p);
  const jfw::LayerParameter& lp = p->layer_param();
  // The layer's name lists are checked along with the blobs, because bottom(0) and top(0) are read
  // by index further down.
  QYNETU_REFUSE_UNLESS(bottoms.size() == 1 && tops.size() == 1 && lp.bottom_size() == 1 &&
                       lp.top_size() == 1)
      << "layer '" << name() << "' (Reorg): the layer reorganises one bottom into one top";
  // The legacy dims of five axes skip the third, which the builders would
  // then not move.
  for (const jfw::Blob<float>* b : {bottoms[0], tops[0]}) {
    QYNETU_REFUSE_UNLESS(b->num_axes() <= 4)
        << "layer '" << name() << "' (Reorg): " << b->num_axes()
        << " axes; the reorg takes at most 4";
  }
  // Named locals keep the dim arrays alive while the builder reads them through data(). With
  // stride 2, an input of 1x64x26x26 goes with an output of 1x256x13x13 in the forward direction.
  const std::vector<int> in = legacy_dims(*bottoms[0]), out = legacy_dims(*tops[0]);
  const jfw::ReorgParameter& rp = lp.reorg_param();
  const int reverse = rp.reverse() ? 1 : 0;
  if (fp32) {
    add_reorg_layer(handle, in.data(), 4, lp.bottom(0).c_str(), out.data(), 4, lp.top(0).c_str(),
                    rp.stride(), reverse);
  } else {
    // Only the fixed-point builder needs the sign: it tells how the 8-bit values are to be read.
    const int sign = bottoms[0]->fixed_sign_type() == 1 ? 1 : 0;
    add_reorg_layer_fix8b(handle, in.data(), 4, lp.bottom(0).c_str(), out.data(), 4,
                          lp.top(0).c_str(), rp.stride(), reverse, sign);
  }
  return 0;
}

static OpReg qy_register_Reorg("Reorg", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Reorg(layer));
});

}  // namespace qynetu
