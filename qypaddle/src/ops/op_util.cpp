/*
 * Gives the operator converters a common way to stop on an operator they cannot convert, and the
 * attribute checks that lead there. Every check ends in refuse(), which builds a message naming
 * the operator and passes it to pd::fail(). The padding, axis and parameter helpers also bring
 * values into the form the layer calls take. No state is kept between calls; results go back
 * through return values, the vectors passed in or the handle.
 */
#include "ops/op_util.h"

#include <algorithm>

#include "framework/fail.h"
#include "qycompiler_if_lite.h"

namespace qy {
namespace ops {

// Callers carry on after the call without a return of their own, so they depend on it not coming
// back.
void refuse(const pd::OperatorBase& op, const std::string& why) {
  // The main output names the operator; side outputs (masks, saved
  // statistics) only when it has none of these.
  std::string out;
  for (const char* slot : {"Out", "Output", "Y"}) {
    const auto it = op.Outputs().find(slot);
    if (it != op.Outputs().end() && !it->second.empty()) {
      out = it->second[0];
      break;
    }
  }
  // Takes effect only while out is still empty, so the first non-empty slot in the map's order
  // wins.
  for (const auto& slot : op.Outputs()) {
    if (out.empty() && !slot.second.empty()) out = slot.second[0];
  }
  pd::fail("operator " + op.Type() + (out.empty() ? std::string() : " (" + out + ")") + ": " + why);
}

// Checks the number of entries only; turning two entries into four is left to resolve_padding().
void check_padding_count(const pd::OperatorBase& op) {
  const size_t n = op.Attr<std::vector<int>>("paddings").size();
  if (n != 2 && n != 4)
    refuse(op, "\"paddings\" has " + std::to_string(n) + " entries, not 2 or 4");
  if (op.HasAttr("data_format") && op.Attr<std::string>("data_format") == "NHWC")
    refuse(op, "data_format \"NHWC\" is not supported");
}

void check_channel_first_layout(const pd::OperatorBase& op) {
  if (op.HasAttr("data_layout") && op.Attr<std::string>("data_layout") == "NHWC")
    refuse(op, "data_layout \"NHWC\" is not supported");
}

// Leaves paddings as begin and end pairs, 2 * n entries, whichever form came in. An algorithm
// other than "SAME" or "VALID" keeps the given values.
void resolve_padding(const pd::OperatorBase& op, std::vector<int>* paddings,
                     std::vector<int>* dilations, const std::string& algorithm,
                     const std::vector<int>& data_dims, const std::vector<int>& strides,
                     const std::vector<int>& ksize) {
  const size_t n = data_dims.size();
  if (paddings->size() == n) {
    // Doubles each entry in place; the index 2 * i allows for the copies already inserted. [1, 2]
    // becomes [1, 1, 2] and then [1, 1, 2, 2].
    for (size_t i = 0; i < n; ++i)
      paddings->insert(paddings->begin() + 2 * i + 1, (*paddings)[2 * i]);
  } else if (paddings->size() != 2 * n) {
    refuse(op, "\"paddings\" has " + std::to_string(paddings->size()) + " entries, not " +
                   std::to_string(n) + " or " + std::to_string(2 * n));
  }
  if (strides.size() < n || ksize.size() < n)
    refuse(op, "\"strides\" or the window has fewer than " + std::to_string(n) + " entries");
  if (algorithm == "SAME") {
    for (size_t i = 0; i < n; ++i) {
      if (strides[i] <= 0)
        refuse(op, "\"SAME\" padding with a stride of " + std::to_string(strides[i]));
      // The output size is the input divided by the stride, rounded up. Size 6, stride 2, window 3
      // give out = 3 and a sum of 4 + 3 - 6 = 1, split as 0 before and 1 after. The max() covers
      // windows smaller than the stride, where the sum can be negative.
      const int out = (data_dims[i] + strides[i] - 1) / strides[i];
      const int pad_sum = std::max((out - 1) * strides[i] + ksize[i] - data_dims[i], 0);
      (*paddings)[2 * i] = pad_sum / 2;
      (*paddings)[2 * i + 1] = pad_sum - pad_sum / 2;
      // The sum above uses the window undilated, so the dilation is reset to match it.
      if (dilations != nullptr && i < dilations->size()) (*dilations)[i] = 1;
    }
  } else if (algorithm == "VALID") {
    std::fill(paddings->begin(), paddings->end(), 0);
  }
}

int normalise_axis(const pd::OperatorBase& op, int axis, int rank) {
  // In rank 4, -1 becomes 3, while -5 becomes -1 and is refused, as is 4.
  const int normalised = axis < 0 ? axis + rank : axis;
  if (normalised < 0 || normalised >= rank)
    refuse(op, "axis " + std::to_string(axis) + " is outside a tensor of " + std::to_string(rank) +
                   " dimensions");
  return normalised;
}

void declare_parameter(void* handle, const pd::OperatorBase& op, const std::string& name,
                       const pd::LoDTensor& tensor, const std::vector<int>& shape) {
  // The values are read as float below and declared as such, so another element type has to stop
  // here.
  if (tensor.type() != pd::FP32)
    refuse(op, "parameter " + name + " holds " + pd::TypeName(tensor.type()) +
                   " values; only float32 parameters are read as tensors");
  qy_add_const_tensor(handle, name.c_str(), shape.data(), static_cast<int>(shape.size()),
                      DTYPE_FP32, tensor.data<float>());
}

}  // namespace ops
}  // namespace qy
