// Converters of adaptive pooling, whose window follows from the requested
// output size: a global pooling layer where the output is 1 x 1 and the
// window fits the layer, else a host CPU layer that reads the output size
// from its second input (also where the chip's kernel holds no view of the
// plane).
#include <torch/script.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qycompiler_defs.h"
#include "reduce_full_limits.h"
#include "qynn/framework/op.h"
#include "qynn/framework/op_checks.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"

namespace qy {

namespace {

// CPU operator kinds of the host library; 3-D average pooling has no name.
constexpr int kCpuAdaptiveAvgPool = 15;
constexpr int kCpuAdaptiveMaxPool = 16;
constexpr int kCpuAdaptiveAvgPool3d = 55;
// The global pooling layer's window holds at most this many positions.
constexpr int64_t kGlobalPoolLimit = 0xFFFF;

// The chip pools a whole plane with its h-and-w reduction kernel; a plane
// that kernel holds in no view goes to the host. FP32 asks the most of it.
bool chip_pools_whole_plane(const std::vector<int>& shape) {
  const int plane[4] = {shape[0], shape[1], shape[2], shape[3]};
  int view[4];
  return reduce_full_limits::whole_plane_view(plane, 4, view);
}

}  // namespace

class adaptive_pool : public QYOp {
 public:
  adaptive_pool(const torch::jit::Node& node, bool average, int dims)
      : QYOp(node), is_avg_(average), dim_(dims) {
    QY_CHECK(Stop::adaptive_pool_dim, dim_ == 3 || dim_ == 2 || dim_ == 1);
  }

  std::vector<int> addLayerInternal() override {
    QY_CHECK(Stop::adaptive_pool_rank, ID(0) == 3 || ID(0) == 4 || ID(0) == 5);
    if (dim_ == 3) {
      QY_CHECK(Stop::adaptive_pool_rank_avg, ID(0) == 5 || ID(0) == 4);
      QY_CHECK(Stop::adaptive_pool_avg, is_avg_);
      tryAddConstant(1);
      // An unbatched [C, D, H, W] gets a unit batch for the host layer.
      const bool unbatched = ID(0) == 4;
      const std::string input = unbatched ? desc("input") : getInputTaggedName(0);
      const std::string output = unbatched ? desc("output") : getOutputTaggedName(0);
      std::vector<int> inputShape = IN_SHAPE(0);
      std::vector<int> outputShape = OUT_SHAPE;
      if (unbatched) {
        inputShape.insert(inputShape.begin(), 1);
        outputShape.insert(outputShape.begin(), 1);
        addExpandDim(getInputTaggedName(0), input, IN_SHAPE(0), 0, 1);
      }
      addCpu({input, getInputTaggedName(1)}, {inputShape, {3}}, {DTYPE_FP32, DTYPE_INT32},
             {output}, {outputShape}, {DTYPE_FP32}, kCpuAdaptiveAvgPool3d, nullptr, 0);
      if (unbatched) addSqueeze(output, getOutputTaggedName(0), outputShape, {0});
      return flags();
    }

    tryAddConstant(1);
    const bool lifted = ID(0) == 3;
    std::string input = lifted ? desc("input") : getInputTaggedName(0);
    std::string output = lifted ? desc("output") : getOutputTaggedName(0);
    std::string size = getInputTaggedName(1);
    std::vector<int> inputShape = IN_SHAPE(0);
    std::vector<int> outputShape = OUT_SHAPE;
    // [N, C, L] gets a unit width; an unbatched [C, H, W] a unit batch.
    const int axis = dim_ == 1 ? 3 : 0;
    if (lifted) {
      inputShape.insert(inputShape.begin() + axis, 1);
      outputShape.insert(outputShape.begin() + axis, 1);
      addExpandDim(getInputTaggedName(0), input, IN_SHAPE(0), axis, 1);
      // Only the 1-D size [M] needs the unit width the layers see; an
      // unbatched 2-D input keeps its two-entry size.
      if (dim_ == 1) {
        size = desc("add_one");
        const int32_t one = 1;
        addConst(desc("one"), {1}, DTYPE_INT32, &one);
        addConcat({getInputTaggedName(1), desc("one")}, size, {{1}, {1}}, 0);
      }
    }

    const int64_t window = static_cast<int64_t>(inputShape[2]) * inputShape[3];
    if (IS_CONST(1) && outputShape[2] == 1 && outputShape[3] == 1 && window <= kGlobalPoolLimit &&
        chip_pools_whole_plane(inputShape)) {
      addPool(input, inputShape, output, outputShape, getLayerName(), inputShape[2], inputShape[3],
              0, 0, 1, 1, is_avg_, 0, true, /*ceilMode=*/2);
    } else {
      addCpu({input, size}, {inputShape, {2}}, {DTYPE_FP32, DTYPE_INT32}, {output}, {outputShape},
             {DTYPE_FP32}, is_avg_ ? kCpuAdaptiveAvgPool : kCpuAdaptiveMaxPool, nullptr, 0);
    }
    if (lifted) addSqueeze(output, getOutputTaggedName(0), outputShape, {axis});
    return flags();
  }

 private:
  // The indices output of max pooling only the reference run computes.
  std::vector<int> flags() const {
    return is_avg_ ? std::vector<int>{kValueArgument}
                   : std::vector<int>{kValueArgument, kValueArgument};
  }

  bool is_avg_;
  int dim_;
};

class adaptive_avg_pool : public adaptive_pool {
 public:
  adaptive_avg_pool(const torch::jit::Node& node, int dims) : adaptive_pool(node, true, dims) {}
};

class adaptive_max_pool : public adaptive_pool {
 public:
  adaptive_max_pool(const torch::jit::Node& node, int dims) : adaptive_pool(node, false, dims) {}
};

#define QY_ADAPTIVE_KIND(name, base, dims)                            \
  class name : public base {                                          \
   public:                                                            \
    explicit name(const torch::jit::Node& node) : base(node, dims) {} \
  };                                                                  \
  static OperationRegister register_aten_##name(                      \
      "aten::" #name, [](const torch::jit::Node& node) -> QYOp* { return new name(node); });

QY_ADAPTIVE_KIND(adaptive_avg_pool1d, adaptive_avg_pool, 1)
QY_ADAPTIVE_KIND(adaptive_avg_pool2d, adaptive_avg_pool, 2)
QY_ADAPTIVE_KIND(adaptive_avg_pool3d, adaptive_avg_pool, 3)
QY_ADAPTIVE_KIND(adaptive_max_pool1d, adaptive_max_pool, 1)
QY_ADAPTIVE_KIND(adaptive_max_pool2d, adaptive_max_pool, 2)
#undef QY_ADAPTIVE_KIND

}  // namespace qy
