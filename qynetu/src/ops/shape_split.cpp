// ShapeSplit layers: one graph-language split, into equal pieces (a single
// split_size is the piece count) or into pieces of the listed sizes.
#include <glog/logging.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "jfw/common.hpp"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// The layer being converted; each LayerSetUp rewrites them for its deploy.
std::vector<int> split_size_;
// Holds the axis after it has been resolved against the bottom, so it can index the shape
// directly.
int32_t split_axis_ = 0;

// Loads the split sizes and the axis for one layer. The sizes are not yet interpreted: whether a
// lone value is a count is decided in emit.
void LayerSetUp(const jfw::LayerParameter& param, const Blobs& bottom, const Blobs&) {
  const jfw::ShapeSplitParameter& shape_split_param = param.shape_split_param();
  QYNETU_CHECK(Stop::shape_split_shape_split_param_split_size,
               shape_split_param.split_size().size() >= 1)
      << "Split size should be specified (layer '" << param.name() << "', ShapeSplit)";
  // The axis is resolved against bottom 0 below, so there must be one. This check also covers
  // emit, which reads bottoms[0] right after this call.
  QYNETU_REFUSE_UNLESS(!bottom.empty()) << "layer '" << param.name() << "' (ShapeSplit): no bottom";
  split_size_.clear();
  for (uint32_t v : shape_split_param.split_size()) split_size_.push_back(static_cast<int>(v));
  split_axis_ = bottom[0]->CanonicalAxisIndex(shape_split_param.axis());
}

}  // namespace

// Both public methods log and then go through emit; they differ in the flag that is passed on when
// the input tensor is wrapped. The handle is not used.
class ShapeSplit : public BaseOp {
 public:
  explicit ShapeSplit(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::shape_split_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: ShapeSplit::add_layer_fix8b(): layer-name=" << name();
    return emit(bottoms, tops, false);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::shape_split_log_qynetu_add_layer_fp32_layer)
        << "qynetu: ShapeSplit::add_layer_fp32(): layer-name=" << name();
    return emit(bottoms, tops, true);
  }

 private:
  int emit(const Blobs& bottoms, const Blobs& tops, bool fp32);
};

// Works out the piece sizes, checks them against the axis and the tops, and issues one split. The
// checks come before any tensor is built, apart from the one on element width, which needs the
// tensors' types.
int ShapeSplit::emit(const Blobs& bottoms, const Blobs& tops, bool fp32) {
  auto* p = held_layer<jfw::ShapeSplitLayer<float>>(*this, Stop::shape_split_p);
  LayerSetUp(p->layer_param(), bottoms, tops);
  const std::string where = "layer '" + name() + "' (ShapeSplit): ";
  const int extent = bottoms[0]->shape(split_axis_);
  // A copy, so that a piece count can be replaced by the list of sizes it stands for.
  std::vector<int> sizes = split_size_;
  if (split_size_.size() == 1) {
    // A single value is a piece count; the pieces must cover the axis.
    const int k = split_size_[0];
    // Testing k > 0 first also keeps the remainder from dividing by zero. An extent of 12 with k =
    // 3 gives pieces 4, 4, 4; with k = 5 a remainder of 2 is left and the layer is refused.
    QYNETU_REFUSE_UNLESS(k > 0 && extent % k == 0)
        << where << extent << " elements on axis " << split_axis_ << " do not split into " << k
        << " equal pieces";
    sizes.assign(static_cast<size_t>(k), extent / k);
  } else {
    // A 64-bit sum, so that many large pieces cannot overflow it before the comparison.
    int64_t sum = 0;
    for (int s : sizes) {
      // An empty piece is allowed. On an extent of 10, the sizes 3, 3, 4 pass, while 3, 3, 3 fail
      // the sum check below.
      QYNETU_REFUSE_UNLESS(s >= 0 && s <= extent)
          << where << "a piece of " << s << " on an axis of " << extent;
      sum += s;
    }
    QYNETU_REFUSE_UNLESS(sum == extent)
        << where << "the pieces " << get_shape_string(sizes, "[", "]") << " do not add up to axis "
        << split_axis_ << " (" << extent << ")";
  }
  // Each piece fills one top, in order; this also lets the loops below index outputs by top.
  QYNETU_REFUSE_UNLESS(tops.size() == sizes.size())
      << where << sizes.size() << " pieces for " << tops.size() << " tops";
  std::vector<qylang::Tensor> outputs;
  outputs.reserve(tops.size());
  for (const auto* t : tops) outputs.push_back(ToQylangTensor(t, false, false, false));
  qylang::Tensor input = ToQylangTensor(bottoms[0], true, fp32, false);
  // The split copies elements in the input's width.
  for (size_t i = 0; i < tops.size(); ++i) {
    QYNETU_REFUSE_UNLESS(qylang::Tensor::get_dtype_size(outputs[i].get_dtype()) ==
                         qylang::Tensor::get_dtype_size(input.get_dtype()))
        << where << "top '" << tops[i]->get_blob_name() << "' is not of the input's element width";
  }
  // The pointers are taken once outputs is complete. Growing that vector afterwards could move the
  // tensors and leave the pointers dangling.
  std::vector<qylang::Tensor*> list;
  for (auto& t : outputs) list.push_back(&t);
  qylang::split(input, list, split_axis_, static_cast<int>(sizes.size()), sizes);
  return 0;
}

static OpReg qy_register_ShapeSplit("ShapeSplit",
                                    [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                      return std::unique_ptr<BaseOp>(new ShapeSplit(layer));
                                    });

}  // namespace qynetu
