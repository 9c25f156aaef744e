// DepthToSpace and SpaceToDepth: one depth-to-space layer in the node's own
// layout (the layer keeps it); kInversed 1 moves space into depth.
#ifndef QYNETT_OPS_DEPTH_SPACE_H_
#define QYNETT_OPS_DEPTH_SPACE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "framework/op.h"
#include "interface/qycompiler_if_lite.h"

namespace qy {

template <int kInversed>
class DepthSpaceMove : public QYOp {
 public:
  explicit DepthSpaceMove(const tensorflow::NodeDef& node) : QYOp(node) {
    getAttr("block_size", &block_size_);
    getAttr("data_format", &data_format_);
  }
  // The depth must hold block x block channel groups (DepthToSpace), the
  // plane whole blocks (SpaceToDepth).
  void refuseInputs() const override {
    if (getInputTensor(0) == nullptr || IN_DIMS(0) != 4) return;
    const tensorflow::TensorShape& s = getInputShape(0);
    const bool nchw = data_format_ == "NCHW";
    const int64_t depth = s.dim_size(nchw ? 1 : 3), h = s.dim_size(nchw ? 2 : 1),
                  w = s.dim_size(nchw ? 3 : 2), b = block_size_;
    QYTF_REFUSE_UNLESS(b >= 2) << "a block size of " << b << ": the block size must be at least 2";
    if (kInversed == 0) {
      QYTF_REFUSE_UNLESS(depth % (b * b) == 0)
          << "a depth of " << depth << " is not divisible by the block size squared (" << b * b
          << ")";
    } else {
      QYTF_REFUSE_UNLESS(h % b == 0 && w % b == 0)
          << "a plane of " << h << " x " << w << " is not divisible by the block size " << b;
    }
  }
  std::vector<int> addLayerInternal(void* handle) override {
    if (IN_DIMS(0) != 4) QYTF_FAIL() << "Check failed: IDIM(0) == 4 ";
    QYTF_CHECK(data_format_ == "NCHW" || data_format_ == "NHWC");
    const int blocks[] = {block_size_, block_size_};
    const std::string out = getOutputName(0);
    qy_add_depth_to_space(handle, getInputName(0).c_str(), out.c_str(), blocks,
                          data_format_ == "NCHW" ? 1 : 0, kInversed);
    return {kValueFlag};
  }

 private:
  int32_t block_size_ = 0;
  std::string data_format_;
};

}  // namespace qy

#endif  // QYNETT_OPS_DEPTH_SPACE_H_
