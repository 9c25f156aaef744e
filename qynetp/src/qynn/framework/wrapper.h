// One call per layer: each helper adds exactly one layer to the front end's
// compiler object through one builder of the core library.
#ifndef QYNETP_FRAMEWORK_WRAPPER_H_
#define QYNETP_FRAMEWORK_WRAPPER_H_

#include <string>
#include <vector>

#include "qycompiler_defs.h"

namespace qy {

using Shape = std::vector<int>;
using Names = std::vector<std::string>;
using Shapes = std::vector<Shape>;
using Types = std::vector<DATA_TYPE_T>;

// Element-wise, activation and selection.
void addConstBinary(const std::string& input, const std::string& output, const Shape& shape,
                    float scalar, int op, bool scalarIsLeft);
// Operand order counts when op is BINARY_SUB: rsub passes its second operand first, so self 2 and
// other 5 give 3. Both operands are tensor names, so a folded constant must be emitted first, as
// the callers do with tryAddConstant. An empty shape stands for a scalar, as for the int32 alpha
// in prepareAddSub.
void addBinary(const std::string& a, const Shape& shapeA, const std::string& b,
               const Shape& shapeB, const std::string& output, int op);
void addUnary(const std::string& input, const std::string& output, const Shape& shape,
              int activeType, const std::vector<float>& params);
void addRelu(const std::string& input, const std::string& output, const Shape& shape,
             float negativeSlope, float upperLimit);
// GLU splits the input in two halves along `axis` and gates one with the sigmoid of the other, so
// the output is half as long there: [2, 8, 4] with axis 1 gives [2, 4, 4].
void addGlu(const std::string& input, const std::string& output, const Shape& inputShape,
            const Shape& outputShape, int axis);
// An empty then or else name makes that branch the given scalar.
void addSelect(const std::string& cond, const std::string& output, const std::string& thenName,
               const std::string& elseName, const Shape& shape, float thenValue, float elseValue);
// Unlike addSelect, a scalar branch is marked by its flag and not by an empty name.
void addWhere(const std::string& cond, const Shape& condShape, const std::string& thenName,
              bool thenIsScalar, float thenValue, const std::string& elseName, bool elseIsScalar,
              float elseValue, const std::string& output, const Shape& outputShape,
              int outputRank);
// The three lists run in parallel, one entry per input. The fill value travels as a float, which
// holds whole numbers exactly only up to 2^24.
void addMaskedFill(const Names& names, const Shapes& shapes, const Types& types,
                   const std::string& output, float value);
void addBitwiseNot(const std::string& input, const Shape& shape, DATA_TYPE_T type,
                   const std::string& output);
// Float to integer rounds by `mode`; by default it drops the fraction, as
// PyTorch converts (2.5 and -2.5 become 2 and -2).
void addDtypeConvert(const std::string& input, const std::string& output, const Shape& shape,
                     DATA_TYPE_T from, DATA_TYPE_T to, ROUND_MODE_T mode = TRIM_ZERO);
// Rounds each element to a whole number by `mode` (TRIM_ZERO truncates,
// TRIM_DOWN floors), keeping the type.
void addRound(const std::string& input, const std::string& output, const Shape& shape,
              DATA_TYPE_T type, ROUND_MODE_T mode);
void addIdentity(const std::string& input, const std::string& output);

// Reductions and arg.
void addReduce(const std::string& input, const std::string& output, const Shape& shape,
               const std::vector<int>& axes, int method, bool keepDims);
void addArg(const std::string& input, const std::string& output, int axis, int method,
            DATA_TYPE_T outputType);
void addMinMax(const std::string& input, const Names& outputs, int axis, int method,
               DATA_TYPE_T outputType);
// The sum is taken in `type` (an integer sum stays exact).
void addCumsum(const std::string& input, const Shape& inputShape, const std::string& output,
               const Shape& outputShape, int axis, DATA_TYPE_T type = DTYPE_FP32);
// k is a tensor name and not a number, so a fixed count needs a constant tensor first.
void addTopK(const std::string& input, const std::string& k, const std::string& first,
             const std::string& second, int axis, bool flag);
void addSoftmax(const std::string& input, const std::string& output, const Shape& shape, int axis,
                bool log);

// Shape and data movement.
void addExpandDim(const std::string& input, const std::string& output, const Shape& shape,
                  int axis, int count);
// `shape` is the shape before the axes go, and `axes` index into it. adaptive_pool passes its
// lifted [2, 8, 1, 1] with {3} to get back [2, 8, 1], undoing an earlier addExpandDim.
void addSqueeze(const std::string& input, const std::string& output, const Shape& shape,
                const std::vector<int>& axes);
void addFlatten(const std::string& input, const std::string& output, const Shape& shape,
                int startDim, int endDim);
// Only the view of the data changes, so both shapes must hold the same number of elements, as [2,
// 6] and [3, 4] do.
void addReshape(const std::string& input, const Shape& inputShape, const std::string& output,
                const Shape& newShape);
void addShapeRef(const std::string& input, const std::string& output, const Shape& shape);
void addShapeAssign(const std::string& input, const std::string& shapeTensor,
                    const std::string& output, const Shape& shape);
void addExpand(const std::string& input, const std::string& shapeTensor, const std::string& output,
               const Shape& shape);
// No length comes with `order`, so it must hold one entry per dimension of `shape`: {0, 2, 1}
// turns [2, 3, 4] into [2, 4, 3].
void addTranspose(const std::string& input, const std::string& output, const Shape& shape,
                  const int* order);
void addTile(const std::string& input, const std::string& repeats, const std::string& output);
void addRepeat1d(const std::string& input, const std::string& output, const Shape& shape, int type,
                 int repeats, int axis);
// `names` and `shapes` run in parallel, and the shapes may differ only along `axis`. adaptive_pool
// joins a one-entry size and a constant 1 this way: [7] becomes [7, 1].
void addConcat(const Names& names, const std::string& output, const Shapes& shapes, int axis);
// One size per output, adding up to the length of `axis`: {2, 3} cuts an axis of 5 into two
// outputs.
void addSplit(const std::string& input, const Names& outputs, int axis, const int* sizes,
              int sizeCount);
void addStridedSlice(const std::string& input, const std::string& output, const Shape& shape,
                     const int* begin, const int* end, const int* stride, int beginMask,
                     int endMask, int shrinkMask);
// This overload reads its bounds from tensors, so they need not be known at conversion time.
void addStridedSlice(const std::string& input, const std::string& output,
                     const std::string& beginTensor, const std::string& endTensor,
                     const std::string& strideTensor, int beginMask, int endMask, int shrinkMask);
void addSlice(const std::string& input, const std::string& second, const std::string& third,
              const std::string& output);
void addPad(const std::string& input, const Shape& inputShape, const std::string& output,
            const Shape& outputShape, const std::vector<int>& pads, float value, int mode);
void addRefPad(const std::string& input, const Shape& shape, const std::string& output,
               const std::string& padsTensor, float value, int mode);
// The axis yields (length - size) / step + 1 windows, rounded down, and the window itself becomes
// a new last dimension: length 10, size 4 and step 3 give 3 windows of 4.
void addUnfold(const std::string& input, const Shape& inputShape, const std::string& output,
               const Shape& outputShape, int axis, int size, int step);
void addInterp(const std::string& input, const Shape& inputShape, const std::string& sizeTensor,
               const std::string& output, const Shape& outputShape, bool alignCorners, int mode);
void addDepth2Space(const std::string& input, const std::string& output,
                    const std::vector<int>& blocks);
void addSpace2Depth(const std::string& input, const std::string& output,
                    const std::vector<int>& blocks);
// `diagonal` shifts the boundary as in PyTorch's triu and tril. On a 3 x 3 matrix a diagonal of 1
// keeps 3 elements with `upper` and 8 without.
void addTri(const std::string& input, const Shape& shape, int type, const std::string& output,
            bool upper, int diagonal);
// Mind the order: step comes before end, unlike torch.arange. All are tensor names, so a swap
// still compiles. Start 0, step 3 and end 10 give 0, 3, 6, 9.
void addArange(const std::string& output, const std::string& start, const std::string& step,
               const std::string& end);
// `value` is untyped and must point to an element of `type`; the output's shape comes from a
// tensor.
void addConstFill(const std::string& shapeTensor, const std::string& output, const void* value,
                  DATA_TYPE_T type);

// Linear algebra, normalisation and recurrence.
void addFc(const std::string& input, const Shape& inputShape, const std::string& output,
           const Shape& outputShape, const std::string& layerName, const float* weights,
           const float* bias, bool transposed);
void addBatchMatmul(const std::string& a, const Shape& shapeA, const std::string& b,
                    const Shape& shapeB, const std::string& output);
// The equation needs one comma-separated term per name, in the same order: "ij,jk->ik" takes two
// operands.
void addEinsum(const Names& names, const Shapes& shapes, const std::string& output,
               const std::string& equation);
// Computes (x - mean) / sqrt(variance + eps), where eps keeps the divisor above zero for a
// constant channel. There is no scale or bias here, so a learned affine part needs a layer of its
// own, such as addScale.
void addBatchnorm(const std::string& input, const std::string& output,
                  const std::string& layerName, const Shape& shape, const float* mean,
                  const float* variance, float eps);
void addScale(const std::string& input, const std::string& output, const std::string& layerName,
              const Shape& shape, const float* scale, const float* bias);
void addBias(const std::string& input, const std::string& output, const std::string& layerName,
             const Shape& shape, const float* bias);
// With `channelShared` a single slope serves all channels, else `slopes` holds one per channel.
// Only negative inputs are scaled: -4 with slope 0.25 gives -1.
void addPrelu(const std::string& input, const std::string& output, const std::string& layerName,
              const Shape& shape, bool channelShared, const float* slopes);
// The channel count must be a multiple of `groups`: 32 channels in 8 groups are normalised 4 at a
// time.
void addGroupNorm(const std::string& input, const std::string& output,
                  const std::string& layerName, const Shape& shape, int groups, float eps,
                  const float* scale, const float* bias);
// All layers and directions share one weight pointer and one bias pointer, so the caller packs
// them into one buffer each. In PyTorch's layout two bidirectional layers of hidden size 16 have a
// state of leading size 4 and an output of width 32.
void addGru(const std::string& input, const Shape& inputShape, const std::string& hx,
            const Shape& hxShape, const std::string& output, const Shape& outputShape,
            const std::string& hy, const Shape& hyShape, const float* weights, const float* bias,
            bool bidirectional, bool batchFirst, int layers, const std::string& layerName);
// As addGru, with a cell state (c0 in, cy out) beside the hidden state.
void addLstm(const std::string& input, const Shape& inputShape, const std::string& h0,
             const Shape& h0Shape, const std::string& c0, const Shape& c0Shape,
             const std::string& output, const Shape& outputShape, const std::string& hy,
             const Shape& hyShape, const std::string& cy, const Shape& cyShape,
             const float* weights, const float* bias, bool bidirectional, bool batchFirst,
             int layers, const std::string& layerName);

// Convolution and pooling; single pad values stand for both sides.
void addConv(const std::string& input, const Shape& inputShape, const std::string& output,
             const Shape& outputShape, const std::string& layerName, int groups, int kh, int kw,
             int padH, int padW, int strideH, int strideW, int dilationH, int dilationW,
             const float* weights, const float* bias);
// There is no output padding argument, so `outputShape` has to settle the size: input 4, kernel 3,
// stride 2 and padding 1 give 7, or 8 with an output padding of 1.
void addDeconv(const std::string& input, const Shape& inputShape, const std::string& output,
               const Shape& outputShape, const std::string& layerName, int groups, int kh, int kw,
               int padH, int padW, int strideH, int strideW, int dilationH, int dilationW,
               const float* weights, const float* bias);
// The argument count alone picks the 3-D overload. Each group of ints runs depth, height, width,
// and a mixed-up order still compiles.
void addConv(const std::string& input, const Shape& inputShape, const std::string& output,
             const Shape& outputShape, const std::string& layerName, int groups, int kt, int kh,
             int kw, int padT, int padH, int padW, int strideT, int strideH, int strideW,
             int dilationT, int dilationH, int dilationW, const float* weights,
             const float* bias);
void addDeconv(const std::string& input, const Shape& inputShape, const std::string& output,
               const Shape& outputShape, const std::string& layerName, int groups, int kt, int kh,
               int kw, int padT, int padH, int padW, int strideT, int strideH, int strideW,
               int dilationT, int dilationH, int dilationW, const float* weights,
               const float* bias);
// The weights are a tensor here, so the kernel size is not passed apart but follows from
// `weightShape`; the bias stays a host array.
void addConv(const std::string& input, const Shape& inputShape, const std::string& weightName,
             const Shape& weightShape, const std::string& output, const Shape& outputShape,
             const std::string& layerName, int groups, int padH, int padW, int strideH,
             int strideW, int dilationH, int dilationW, const float* bias);
void addDeformConv(const std::string& input, const Shape& inputShape,
                   const std::string& weightName, const Shape& weightShape,
                   const std::string& offset, const Shape& offsetShape, const std::string& mask,
                   const Shape& maskShape, const std::string& output, const Shape& outputShape,
                   const std::string& layerName, bool useMask, int offsetGroups,
                   int weightGroups, int padH, int padW, int strideH, int strideW, int dilationH,
                   int dilationW, const float* weights, const float* bias, int trailing);
// For a global pool, adaptive_pool passes the whole plane as the kernel, no padding and strides of
// 1. It keeps the window to 65535 positions: 255 x 257 just fits, 256 x 256 goes to addCpu.
// ceilMode is an int and not a flag, as that caller passes 2.
void addPool(const std::string& input, const Shape& inputShape, const std::string& output,
             const Shape& outputShape, const std::string& layerName, int kh, int kw, int padH,
             int padW, int strideH, int strideW, bool average, int averageMode, bool global,
             int ceilMode);
void addPool(const std::string& input, const Shape& inputShape, const std::string& output,
             const Shape& outputShape, const std::string& layerName, int kt, int kh, int kw,
             int padT, int padH, int padW, int strideT, int strideH, int strideW, bool average,
             int averageMode, bool global, int ceilMode);

// Constants, host layers, control flow and detection.
void addConst(const std::string& name, const Shape& shape, DATA_TYPE_T type, const void* data);
// Names, shapes and types run in parallel on each side. `param` is an untyped block of paramSize
// bytes whose layout depends on opType; adaptive_pool passes nullptr and 0, since its output size
// arrives as the second, int32 input.
void addCpu(const Names& inputNames, const Shapes& inputShapes, const Types& inputTypes,
            const Names& outputNames, const Shapes& outputShapes, const Types& outputTypes,
            int opType, const void* param, unsigned long paramSize);
void addMerge(const Names& names, const std::string& output);
void addIndexSelect(const Names& names, const Shapes& shapes, const Types& types,
                    const std::string& output, const Shape& outputShape, DATA_TYPE_T outputType,
                    int axis);
// How many elements are kept depends on the mask's values and not on its shape: 1, 0, 1, 1 keeps
// three.
void addMaskedSelect(const Names& names, const Shapes& shapes, const Types& types,
                     bool firstIsCoeff, bool secondIsCoeff, const std::string& output,
                     const Shape& outputShape, DATA_TYPE_T outputType);
// Overlap is intersection over union: two 10 x 10 boxes sharing a 5 x 10 strip have 50 / 150,
// about 0.33, so a threshold of 0.5 keeps both.
void addNMS(const Names& names, const Shapes& shapes, const Types& types,
            const std::string& output, const Shape& outputShape, DATA_TYPE_T outputType,
            float iouThreshold);

}  // namespace qy

#endif  // QYNETP_FRAMEWORK_WRAPPER_H_
