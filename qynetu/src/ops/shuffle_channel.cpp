// Channel-shuffle layers: channel i * (C / group) + j becomes channel
// j * group + i, by the graph language's shuffle_channel.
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

// Checks a channel-shuffle layer and emits it as one graph operation, with the same code for the
// 8-bit and the float form. Both entry points log and hand over to emit, differing in the flag
// that chooses how the blobs are wrapped. LayerSetUp runs first inside emit, storing the group
// count and shaping the top, and the tensors are built from the blobs only after that.
class ShuffleChannel : public BaseOp {
 public:
  explicit ShuffleChannel(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::shuffle_channel_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: ShuffleChannel::add_layer_fix8b(): layer-name=" << name();
    return emit(bottoms, tops, false);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::shuffle_channel_log_qynetu_add_layer_fp32_layer)
        << "qynetu: ShuffleChannel::add_layer_fp32(): layer-name=" << name();
    return emit(bottoms, tops, true);
  }

 private:
  // This layer's group count, kept in the converter so that no value of an
  // earlier layer is read.
  int group_ = 0;

  void LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottoms, const Blobs& tops);
  int emit(const Blobs& bottoms, const Blobs& tops, bool fp32);
};

void ShuffleChannel::LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottom,
                                const Blobs& top) {
  group_ = lp.shuffle_channel_param().group();
  // The channel formula divides by the group count, so zero has no meaning and the value is
  // checked before anything uses it.
  QYNETU_CHECK_TEXT(Stop::shuffle_channel_group_gt_0, group_ > 0, "group_ > 0")
      << "group must be greater than 0 (layer '" << name() << "' (ShuffleChannel))";
  QYNETU_REFUSE_UNLESS(bottom.size() == 1 && top.size() == 1)
      << "layer '" << name() << "' (ShuffleChannel): " << bottom.size() << " bottoms and "
      << top.size() << " tops; the layer takes one of each";
  // Channels are reordered, none added or dropped, so the top takes the bottom's shape. With 6
  // channels and group 2, the top holds bottom channels 0, 3, 1, 4, 2, 5.
  top[0]->ReshapeLike(*bottom[0]);
}

int ShuffleChannel::emit(const Blobs& bottoms, const Blobs& tops, bool fp32) {
  auto* p = held_layer<jfw::ShuffleChannelLayer<float>>(*this, Stop::shuffle_channel_p);
  // Has to stay ahead of the lines below: it checks that element 0 of both lists exists, and sets
  // group_ afresh for this call.
  LayerSetUp(p->layer_param(), bottoms, tops);
  qylang::Tensor in = ToQylangTensor(bottoms[0], true, fp32, false);
  qylang::Tensor out = ToQylangTensor(tops[0], false, fp32, false);
  qylang::shuffle_channel(in, out, group_);
  return 0;
}

static OpReg qy_register_ShuffleChannel("ShuffleChannel",
                                        [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                          return std::unique_ptr<BaseOp>(new ShuffleChannel(layer));
                                        });

}  // namespace qynetu
