// Helpers the converter units share: the fatal checks that name the unit
// and line, the core's operation codes, and padding resolution of
// convolution and pooling.
#ifndef QYPADDLE_OPS_OP_UTIL_H_
#define QYPADDLE_OPS_OP_UTIL_H_

#include <glog/logging.h>

#include <string>
#include <vector>

#include "framework/paddle_api.h"
#include "framework/stop_sites.h"

// A failed check logs "Check failed: <text> " at the converter's site (its
// unit and line) and ends the process; `text` is the condition as the log
// names it.
#define QYPD_CHECK_AT(site, cond, text) \
  if (cond) {                           \
  } else                                \
    QYPD_FATAL_AT(site) << "Check failed: " text " "

namespace qy {
namespace ops {

// Binary operation codes of the core library.
enum BinaryCode : int {
  kAdd = 0,
  kSub = 1,
  kMul = 2,
  kDiv = 3,
  kMax = 4,
  kMin = 10000,
};

// Activation codes of the core library.
enum ActiveCode : int {
  kTanh = 0,
  kSigmoid = 1,
  kExp = 3,
  kSqrt = 5,
  kAbs = 8,
  kLn = 9,
  kFloor = 12,
  kMish = 16,
  kHSwish = 18,
  kGelu = 29,
  kHSigmoid = 31,
  kSoftPlus = 33,
};

// The operator's fatal refusal: one line naming the operator and its first
// output, status 255, before any layer of it is added.
[[noreturn]] void refuse(const pd::OperatorBase& op, const std::string& why);

// A "paddings" attribute of other than 2 or 4 entries is refused, and so is
// a channel-last "data_format": the layers take the channel-first order.
void check_padding_count(const pd::OperatorBase& op);

// A channel-last "data_layout" is refused: the normalisations read the
// channel at dimension 1 (another layout would read past their per-channel
// arrays).
void check_channel_first_layout(const pd::OperatorBase& op);

// The padding of a 2-d window resolved the framework's way: two entries
// (one per axis, both sides) or four (top, bottom, left, right) become four;
// "SAME" computes them from the undilated window and resets the dilations
// (when given), "VALID" zeroes them. Any other count is refused.
void resolve_padding(const pd::OperatorBase& op, std::vector<int>* paddings,
                     std::vector<int>* dilations, const std::string& algorithm,
                     const std::vector<int>& data_dims, const std::vector<int>& strides,
                     const std::vector<int>& ksize);

// An axis of a tensor of `rank` dimensions with a negative one counted from
// the end (`rank` added once); one outside [0, rank) after that is refused.
int normalise_axis(const pd::OperatorBase& op, int axis, int rank);

// A model parameter that a layer reads by name enters the net as a float32
// constant of that name (nothing is added when the name exists already);
// a parameter of another element type is refused.
void declare_parameter(void* handle, const pd::OperatorBase& op, const std::string& name,
                       const pd::LoDTensor& tensor, const std::vector<int>& shape);

}  // namespace ops
}  // namespace qy

#endif  // QYPADDLE_OPS_OP_UTIL_H_
