// Reasons of the refusals that the operator check can name from the graph
// alone, before a compile: the converter and the check write the same text.
#ifndef QYNETP_FRAMEWORK_REFUSED_FORMS_H_
#define QYNETP_FRAMEWORK_REFUSED_FORMS_H_

#include <c10/core/Scalar.h>
#include <c10/core/ScalarType.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace torch {
namespace jit {
struct Value;
}  // namespace jit
}  // namespace torch

namespace qy {

// Rows a mask computed from the inputs picks carry the run's count; the net
// cannot return them with it: its outputs have fixed shapes.
constexpr const char* kIndexMaskEndsTheNet =
    "aten::index with a boolean mask computed from the net's inputs ends the net: the output's "
    "shape depends on the values the mask takes; not converted";

// The compiler lowers einsum for a fixed table of equations (letters renamed
// in order of first appearance) and operand ranks: "" for one it lowers, else
// the reason ("aten::einsum with the equation ..."). A rank below 0 is not
// known (a scripted graph): only the equation is judged.
std::string unloweredEinsum(const std::string& equation, const std::vector<int>& ranks);

// Whether the value reaches a returned value (of the graph or of a block)
// with no node between that takes the picked rows' count out of the shape.
bool returnedWithCount(const torch::jit::Value* start);

// nonzero's host layer keeps a row for every element, zeros after the found
// positions: right only where every element is non-zero.
constexpr const char* kComputedNonzero =
    "aten::nonzero of values computed from the net's inputs: the count of the positions it finds "
    "depends on the values, and the host layer's result keeps the largest count (rows of zeros "
    "after the found ones); not converted";
constexpr const char* kZeroAmongConstants =
    "aten::nonzero of constant values holding a zero: the host layer's result would keep a row "
    "for every element; not converted";

// Dropout and the recurrent layers keep the module's train flag in the
// traced graph; the compiled net is for inference only.
inline std::string tracedInTraining(const std::string& kind) {
  return kind +
         " traced in training mode (its train argument is true): call model.eval() before "
         "torch.jit.trace and save the module again; not converted";
}

// The input index of the train flag of a dropout or recurrent node of
// `kind`, or -1 for other kinds.
inline int trainFlagInput(const std::string& kind, size_t inputs) {
  if (kind == "aten::dropout" || kind == "aten::dropout_" || kind == "aten::alpha_dropout" ||
      kind == "aten::alpha_dropout_" || kind == "aten::feature_dropout" ||
      kind == "aten::feature_dropout_")
    return 2;
  // (input, hx, params, has_biases, num_layers, dropout, train, bidirectional, batch_first)
  if ((kind == "aten::lstm" || kind == "aten::gru" || kind == "aten::rnn_tanh" ||
       kind == "aten::rnn_relu") &&
      inputs == 9)
    return 6;
  return -1;
}

// The element types the compiler's float and int32 tensors carry.
inline bool isConvertedScalarType(c10::ScalarType type) {
  switch (type) {
    case c10::ScalarType::Byte:
    case c10::ScalarType::Int:
    case c10::ScalarType::Long:
    case c10::ScalarType::Float:
    case c10::ScalarType::Double:
    case c10::ScalarType::Bool:
      return true;
    default:
      return false;
  }
}

// The compiler's 3-D convolution takes height and width strides up to 15
// (its command's four-bit fields). A larger one is converted where the depth
// kernel is the depth stride, without depth padding or dilation: the frames
// then fold into the channels of a 2-D convolution, which splits any stride.
constexpr int kConv3dMaxStride = 15;

inline bool conv3dStridePastLimit(int stride_h, int stride_w) {
  return stride_h > kConv3dMaxStride || stride_w > kConv3dMaxStride;
}

inline bool conv3dFramesFold(int kernel_t, int stride_t, int pad_t, int dilation_t) {
  return kernel_t == stride_t && pad_t == 0 && dilation_t == 1;
}

inline std::string conv3dStrideRefused(int stride_t, int stride_h, int stride_w, int kernel_t) {
  std::ostringstream text;
  text << "a 3-D convolution of stride " << stride_t << "x" << stride_h << "x" << stride_w
       << " and depth kernel " << kernel_t
       << " has no form: 3-D convolutions take height and width strides up to " << kConv3dMaxStride
       << ", larger ones only where the depth kernel is the depth stride, without depth padding "
          "or dilation";
  return text.str();
}

inline std::string unconvertedResultType(c10::ScalarType type) {
  return std::string("a result of type ") + c10::toString(type) + " is not converted";
}

// An integer result scales by a whole alpha, multiplied in int32.
inline bool isInt32Alpha(const c10::Scalar& alpha) {
  return alpha.isIntegral(/*includeBool=*/false) && alpha.toLong() >= INT32_MIN &&
         alpha.toLong() <= INT32_MAX;
}

inline std::string integerAlphaRefused(const c10::Scalar& alpha) {
  std::ostringstream text;
  text << "alpha ";
  if (alpha.isComplex()) {
    text << "(a complex number)";
  } else if (alpha.isFloatingPoint()) {
    text << alpha.toDouble();
  } else {
    text << alpha.toLong();
  }
  text << " of an integer result is no 32-bit whole number; not converted";
  return text.str();
}

}  // namespace qy

#endif  // QYNETP_FRAMEWORK_REFUSED_FORMS_H_
