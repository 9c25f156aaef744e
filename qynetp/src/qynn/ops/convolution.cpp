// Converters of the convolution kinds: forward and transposed convolutions
// of one, two and three spatial dimensions, and torchvision's deformable
// 2-D convolution. A 1-D convolution is lifted to 2-D with a unit width.
#include <torch/script.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "qynn/framework/fatal.h"
#include "qynn/framework/op.h"
#include "qynn/framework/op_checks.h"
#include "qynn/framework/refused_forms.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"

namespace qy {

namespace {

// Turns convolution nodes into network layers. A registered factory pairs each aten kind with a
// layout of input positions, and one converter reads the arguments through it, checks that they
// are constants, lifts a 1-D case to 2-D and stores stride, dilation and padding as members. The
// forward and transposed paths read those members, so they run after that. Constant weights travel
// as coefficients; a computed weight is accepted for 1-D and 2-D forward convolutions only. A 3-D
// convolution whose spatial stride is past the limit is rebuilt as a batch of 2-D ones. Deformable
// convolution has its own converter with fixed input positions.
constexpr int kAbsent = -1;

// Where a convolution kind keeps its arguments. Every kind has the input,
// weight, bias, stride and padding at 0 to 4.
struct ConvLayout {
  // The integers are input indices of the node, not argument values: groups is input 8 for
  // kConvolution and input 6 for the two other layouts.
  int dilation;
  int transposed;      // an input, or kAbsent when the kind fixes it
  bool is_transposed;  // the fixed value when `transposed` is kAbsent
  int output_padding;  // kAbsent when the kind has none
  int groups;
};

// aten::_convolution (traced modules).
constexpr ConvLayout kConvolution{5, 6, false, 7, 8};
// aten::conv1d/2d/3d (scripted) and aten::_convolution_mode (traced, with a
// padding string).
constexpr ConvLayout kForward{5, kAbsent, false, kAbsent, 6};
// aten::conv_transpose1d/2d/3d (scripted).
constexpr ConvLayout kTransposed{7, kAbsent, true, 5, 6};

// PyTorch applies a one-entry list to every spatial axis.
std::vector<int> per_axis(std::vector<int> values, int spatial) {
  // {2} with three spatial axes becomes {2, 2, 2}. A list that is empty or already has several
  // entries comes back as it is.
  if (values.size() == 1 && spatial > 1) values.assign(static_cast<size_t>(spatial), values[0]);
  return values;
}

// Covers the axis a lifted 1-D convolution adds: its stride list {2} gives 2 for entry 0 and the
// fallback 1 for entry 1, so the unit width is neither strided, padded nor dilated.
int entry_or(const std::vector<int>& values, size_t i, int fallback) {
  return values.size() > i ? values[i] : fallback;
}

using Layer2d = void (*)(const std::string&, const Shape&, const std::string&, const Shape&,
                         const std::string&, int, int, int, int, int, int, int, int, int,
                         const float*, const float*);
using Layer3d = void (*)(const std::string&, const Shape&, const std::string&, const Shape&,
                         const std::string&, int, int, int, int, int, int, int, int, int, int, int,
                         int, int, const float*, const float*);

}  // namespace

// One converter for all the aten kinds; they differ only in the layout given at registration. It
// emits its layers in order: expand for 1-D, the convolution itself, then squeeze for 1-D.
class _convolution : public QYOp {
 public:
  _convolution(const torch::jit::Node& node, const ConvLayout& layout)
      : QYOp(node), layout_(layout) {}

  // The checks come first because the code after them reads the checked inputs as values. Then
  // shapes and names are settled, the three per-axis members are filled, and conv or deconv adds
  // the layers.
  std::vector<int> addLayerInternal() override {
    // The bias is optional; when the input holds a tensor it must be a constant, since both paths
    // pass it as data and not by name.
    if (IS_TENSOR(2)) {
      QY_CHECK(Stop::convolution_const_2, IS_CONST(2));
    }
    // The positions differ by layout, and kConvolution lists its transposed flag (6) before its
    // output padding (7). Sorting makes the checks run in ascending input order, so the lowest
    // input that is not constant is met first.
    std::vector<int> fixed = {3, 4, layout_.dilation};
    if (layout_.transposed != kAbsent) fixed.push_back(layout_.transposed);
    if (layout_.output_padding != kAbsent) fixed.push_back(layout_.output_padding);
    std::sort(fixed.begin(), fixed.end());
    for (int i : fixed) {
      QY_CHECK(Stop::convolution_const_i, IS_CONST(i));
    }
    // Only kConvolution carries the flag as an input; the other layouts settle the direction by
    // kind. The flag may be read here because the loop above has checked it.
    const bool transposed =
        layout_.transposed != kAbsent ? TO_BOOL(layout_.transposed) : layout_.is_transposed;
    QY_CHECK(Stop::convolution_rank, ID(0) == 3 || ID(0) == 4 || ID(0) == 5);

    std::string input = getInputTaggedName(0);
    std::string filter = getInputTaggedName(1);
    std::string output = getOutputTaggedName(0);
    std::vector<int> inputShape = IN_SHAPE(0);
    std::vector<int> filterShape = IN_SHAPE(1);
    std::vector<int> outputShape = OUT_SHAPE;
    const int rank = ID(0);
    const int spatial = rank - 2;
    // A 1-D input {N, C, L} is treated as {N, C, L, 1}. The three names change to intermediate
    // tensors of this node, so the real output name stays free for the squeeze at the end.
    if (rank == 3) {
      input = desc("input");
      filter = desc("filter");
      output = desc("output");
      addExpandDim(getInputTaggedName(0), input, IN_SHAPE(0), 3, 1);
      inputShape.push_back(1);
      filterShape.push_back(1);
      outputShape.push_back(1);
      // A constant weight needs no layer: a trailing dimension of 1 leaves its data order
      // unchanged, so the longer filterShape is enough. A computed weight is a tensor of the
      // network and must be reshaped there.
      if (!IS_CONST(1)) addExpandDim(getInputTaggedName(1), filter, IN_SHAPE(1), 3, 1);
    }

    // From here spatial counts the node's own axes, so it is 1 for a 1-D convolution even though
    // the shapes now have four entries; entry_or supplies the missing width.
    stride_ = per_axis(convertListToVec(getInputValue(3).val->toIntList()), spatial);
    dilation_ =
        per_axis(convertListToVec(getInputValue(layout_.dilation).val->toIntList()), spatial);
    // Needs dilation_ already filled, because "same" derives its pads from it.
    padding_ = readPadding(filterShape, spatial);

    if (transposed) {
      deconv(input, inputShape, filter, filterShape, output, outputShape);
    } else {
      conv(input, inputShape, filter, filterShape, output, outputShape);
    }
    if (rank == 3) {
      // Drops the unit width at axis 3 again, so the node's output has the rank its consumers
      // expect.
      addSqueeze(output, getOutputTaggedName(0), outputShape, {3});
    }
    return {kValueArgument};
  }

  // With a constant weight the layer holds it as coefficients; otherwise the filter is a second
  // input tensor, passed by name and shape. The bias is constant data in both cases.
  void conv(const std::string& input, const std::vector<int>& inputShape, const std::string& filter,
            const std::vector<int>& filterShape, const std::string& output,
            const std::vector<int>& outputShape) const {
    if (IS_CONST(1)) {
      withWeights(false, input, inputShape, filterShape, output, outputShape);
      return;
    }
    if (inputShape.size() == 5) {
      QY_FATAL(Stop::convolution_3d_computed_weight)
          << "a 3-D convolution whose weight the network computes "
          << "is not supported (" << getNodeName(&getNode()) << ")";
    }
    // The shared pointer returned by biasData lives until the end of this full expression, so the
    // raw pointer taken from it stays valid during the call.
    addConv(input, inputShape, filter, filterShape, output, outputShape, getLayerName(),
            TO_INT(layout_.groups), entry_or(padding_, 0, 0), entry_or(padding_, 1, 0),
            entry_or(stride_, 0, 1), entry_or(stride_, 1, 1), entry_or(dilation_, 0, 1),
            entry_or(dilation_, 1, 1), floatData(biasData()));
  }

  // The output padding is not handed over: the reference output shape
  // already carries it.
  void deconv(const std::string& input, const std::vector<int>& inputShape,
              const std::string& filter, const std::vector<int>& filterShape,
              const std::string& output, const std::vector<int>& outputShape) const {
    (void)filter;
    if (!IS_CONST(1)) {
      QY_FATAL(Stop::convolution_transposed_computed_weight)
          << "a transposed convolution whose weight the network "
          << "computes is not supported (" << getNodeName(&getNode()) << ")";
    }
    withWeights(true, input, inputShape, filterShape, output, outputShape);
  }

 private:
  // The 2-D or 3-D layer that carries the weight (and bias) as coefficients.
  void withWeights(bool transposed, const std::string& input, const std::vector<int>& inputShape,
                   const std::vector<int>& filterShape, const std::string& output,
                   const std::vector<int>& outputShape) const {
    // Read where libtorch keeps them: the builders take const values and copy them.
    const std::shared_ptr<const unsigned char> bias = biasData();
    // Both owners are locals, so the raw pointers handed to the builders below stay valid until
    // those calls return.
    const std::shared_ptr<const unsigned char> weight = readOnlyData(getInputValue(1).val);
    const int groups = TO_INT(layout_.groups);
    const auto p = [this](size_t i) { return entry_or(padding_, i, 0); };
    const auto s = [this](size_t i) { return entry_or(stride_, i, 1); };
    const auto d = [this](size_t i) { return entry_or(dilation_, i, 1); };
    // Only forward 3-D convolutions take this detour. It is tried before the plain 3-D layer, and
    // if the frames cannot be folded the process ends with the reason instead of falling through
    // to that layer.
    if (inputShape.size() == 5 && !transposed && conv3dStridePastLimit(s(1), s(2))) {
      if (!conv3dFramesFold(filterShape[2], s(0), p(0), d(0)))
        QY_FATAL_AT("_convolution", __LINE__)
            << "node " << getNodeName(&getNode()) << ": "
            << conv3dStrideRefused(s(0), s(1), s(2), filterShape[2]);
      framesAsChannels(input, inputShape, filterShape, output, outputShape, groups,
                       floatData(weight), floatData(bias));
      return;
    }
    // Five dimensions mean depth, height and width, so the kernel is filterShape[2] to [4], and
    // padding, stride and dilation each give three entries.
    if (inputShape.size() == 5) {
      // The builders are overloaded; the cast to Layer3d or Layer2d selects the overload that
      // takes the weight as data, for either direction.
      auto* layer = transposed ? static_cast<Layer3d>(addDeconv) : static_cast<Layer3d>(addConv);
      layer(input, inputShape, output, outputShape, getLayerName(), groups, filterShape[2],
            filterShape[3], filterShape[4], p(0), p(1), p(2), s(0), s(1), s(2), d(0), d(1), d(2),
            floatData(weight), floatData(bias));
    } else {
      // Lifted 1-D convolutions come here too, with a kernel of k by 1.
      auto* layer = transposed ? static_cast<Layer2d>(addDeconv) : static_cast<Layer2d>(addConv);
      layer(input, inputShape, output, outputShape, getLayerName(), groups, filterShape[2],
            filterShape[3], p(0), p(1), s(0), s(1), d(0), d(1), floatData(weight), floatData(bias));
    }
  }

  // Each output frame of a 3-D convolution whose depth kernel is its depth
  // stride (a video patch embedding) reads its own kt input frames: they fold
  // into channels, c * kt + j, where the weights [O][C][kt][kh][kw] already
  // lie so, and a 2-D convolution, whose kernels split any stride, computes
  // every frame as one item of a batch.
  void framesAsChannels(const std::string& input, const std::vector<int>& inputShape,
                        const std::vector<int>& filterShape, const std::string& output,
                        const std::vector<int>& outputShape, int groups, const float* weight,
                        const float* bias) const {
    // Traced for input {1, 3, 9, 224, 224} with kt = 2 and 4 output frames: slice to 8 frames,
    // group to {1, 3, 4, 100352}, swap to {1, 4, 3, 100352}, and reshape to {4, 6, 224, 224}.
    const int n = inputShape[0], c = inputShape[1], h = inputShape[3], w = inputShape[4];
    const int kt = filterShape[2], frames = outputShape[2];
    const int o = outputShape[1], oh = outputShape[3], ow = outputShape[4];
    std::string from = input;
    // With 9 input frames, kt = 2 and 4 output frames, 4 * 2 = 8 differs from 9 and the last frame
    // is cut. Without the cut the reshape below would not match in element count.
    if (frames * kt != inputShape[2]) {
      // The frames past the last whole step are read by no output.
      const int begin[5] = {0, 0, 0, 0, 0}, end[5] = {n, c, frames * kt, h, w};
      const int step[5] = {1, 1, 1, 1, 1};
      from = desc("whole_steps");
      addStridedSlice(input, from, inputShape, begin, end, step, 0, 0, 0);
    }
    // Swaps channels and frames. The order is its own inverse, so the same array serves the way
    // back.
    const int order[4] = {0, 2, 1, 3};
    const std::vector<int> grouped{n, c, frames, kt * h * w}, moved{n, frames, c, kt * h * w};
    const std::vector<int> planar{n * frames, c * kt, h, w}, planes{n * frames, o, oh, ow};
    addReshape(from, {n, c, frames * kt, h, w}, desc("frame_groups"), grouped);
    addTranspose(desc("frame_groups"), desc("frames_first"), grouped, order);
    addReshape(desc("frames_first"), moved, desc("frames_as_channels"), planar);
    // Groups stay unchanged: folding keeps the kt frames of a channel adjacent, so each group
    // still covers a contiguous run of channels. The 2-D layer takes entries 1 and 2 of the
    // per-axis lists, since entry 0 is the depth.
    addConv(desc("frames_as_channels"), planar, desc("planar"), planes, getLayerName(), groups,
            filterShape[3], filterShape[4], entry_or(padding_, 1, 0), entry_or(padding_, 2, 0),
            entry_or(stride_, 1, 1), entry_or(stride_, 2, 1), entry_or(dilation_, 1, 1),
            entry_or(dilation_, 2, 1), weight, bias);
    // The way back: {n * frames, o, oh, ow} is split into items and frames, the frames move behind
    // the channels, and the last reshape restores height and width.
    const std::vector<int> items{n, frames, o, oh * ow}, back{n, o, frames, oh * ow};
    addReshape(desc("planar"), planes, desc("planar_items"), items);
    addTranspose(desc("planar_items"), desc("frames_back"), items, order);
    addReshape(desc("frames_back"), back, output, outputShape);
  }

  // Null when the node has no bias. Callers must keep the returned pointer while they use the raw
  // data.
  std::shared_ptr<const unsigned char> biasData() const {
    return IS_TENSOR(2) ? readOnlyData(getInputValue(2).val) : nullptr;
  }

  // An int list, or the padding strings of the scripted and mode kinds:
  // "valid" is no padding, "same" the symmetric pad that keeps the size.
  std::vector<int> readPadding(const std::vector<int>& filterShape, int spatial) const {
    const c10::IValue* v = getInputValue(4).val;
    if (!v->isString()) return per_axis(convertListToVec(v->toIntList()), spatial);
    const std::string& mode = v->toStringRef();
    if (mode == "valid") return std::vector<int>(static_cast<size_t>(spatial), 0);
    if (mode != "same") {
      QY_FATAL(Stop::convolution_padding_mode)
          << "padding \"" << mode << "\" of " << getNodeName(&getNode()) << " is neither \"valid\" "
          << "nor \"same\"";
    }
    std::vector<int> pads;
    for (int i = 0; i < spatial; ++i) {
      // The dilated kernel spans total + 1 positions. Kernel 3 with dilation 2 gives 2 * 2 = 4, so
      // a pad of 2; kernel 4 with dilation 1 gives 3, which cannot be halved and is refused.
      const int total = entry_or(dilation_, i, 1) * (filterShape[2 + i] - 1);
      if (total % 2 != 0) {
        QY_FATAL(Stop::convolution_padding_same_stride)
            << "padding \"same\" of " << getNodeName(&getNode()) << " needs " << total
            << " padded positions on spatial axis " << i
            << ", split unevenly between the two sides: not supported (one pad per axis)";
      }
      pads.push_back(total / 2);
    }
    return pads;
  }

  // Filled by addLayerInternal before any layer is added; one entry per spatial axis of the node
  // when PyTorch's list has one or that many.
  std::vector<int> stride_;
  std::vector<int> padding_;
  std::vector<int> dilation_;
  ConvLayout layout_;
};

// Reads fixed input positions: the input, weight, offset and mask at 0 to 3, an optional bias at
// 4, and the scalar settings at 5 to 13.
class deform_conv2d : public QYOp {
 public:
  explicit deform_conv2d(const torch::jit::Node& node) : QYOp(node) {}

  std::vector<int> addLayerInternal() override {
    if (IS_TENSOR(4)) {
      QY_CHECK(Stop::deform_conv2d_const_4, IS_CONST(4));
    }
    // Inputs 5 to 13 are read as plain numbers and a flag below, so each must be a constant first.
    for (int i = 5; i <= 13; ++i) {
      QY_CHECK(Stop::deform_conv2d_const_i, IS_CONST(i));
    }
    stride_ = {TO_INT(5), TO_INT(6)};
    padding_ = {TO_INT(7), TO_INT(8)};
    dilation_ = {TO_INT(9), TO_INT(10)};
    const int groups = TO_INT(11);
    const int offsetGroups = TO_INT(12);
    const bool useMask = TO_BOOL(13);
    // The copies of bias and weight are held by locals, which keeps their data alive through the
    // addDeformConv call.
    const std::shared_ptr<unsigned char> bias =
        IS_TENSOR(4) ? copyData(getInputValue(4).val) : std::shared_ptr<unsigned char>();
    const std::shared_ptr<unsigned char> weight = copyData(getInputValue(1).val);
    addDeformConv(getInputTaggedName(0), IN_SHAPE(0), getInputTaggedName(1), IN_SHAPE(1),
                  getInputTaggedName(2), IN_SHAPE(2), getInputTaggedName(3), IN_SHAPE(3),
                  getOutputTaggedName(0), OUT_SHAPE, getLayerName(), useMask, offsetGroups, groups,
                  padding_[0], padding_[1], stride_[0], stride_[1], dilation_[0], dilation_[1],
                  floatData(weight), floatData(bias), 2);
    return {kValueArgument};
  }

 private:
  std::vector<int> stride_;
  std::vector<int> padding_;
  std::vector<int> dilation_;
};

// The lambda captures nothing, since the layouts are namespace-scope constants. The cast gives it
// the return type QYOp*, which the deformable registration states with its trailing return type.
#define QY_REGISTER_CONV(registrar, kind, layout)                             \
  static OperationRegister registrar(kind, [](const torch::jit::Node& node) { \
    return static_cast<QYOp*>(new _convolution(node, layout));                \
  });

// The mode kind shares kForward because readPadding tells a padding string from an int list by the
// value itself.
QY_REGISTER_CONV(register_aten__convolution, "aten::_convolution", kConvolution)
QY_REGISTER_CONV(register_aten__convolution_mode, "aten::_convolution_mode", kForward)
QY_REGISTER_CONV(register_aten_conv1d, "aten::conv1d", kForward)
QY_REGISTER_CONV(register_aten_conv2d, "aten::conv2d", kForward)
QY_REGISTER_CONV(register_aten_conv3d, "aten::conv3d", kForward)
QY_REGISTER_CONV(register_aten_conv_transpose1d, "aten::conv_transpose1d", kTransposed)
QY_REGISTER_CONV(register_aten_conv_transpose2d, "aten::conv_transpose2d", kTransposed)
QY_REGISTER_CONV(register_aten_conv_transpose3d, "aten::conv_transpose3d", kTransposed)
#undef QY_REGISTER_CONV

static OperationRegister register_torchvision_deform_conv2d(
    "torchvision::deform_conv2d",
    [](const torch::jit::Node& node) -> QYOp* { return new deform_conv2d(node); });

}  // namespace qy
