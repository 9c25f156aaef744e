// slice: one axes slice (starts and ends from the attributes or from
// tensors), then a squeeze of the "decrease_axis" extents when the output
// lost them. A constant input is re-created as a constant tensor first.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"
#include "qycompiler_if_lite.h"

namespace qy {

namespace {

// A slot's first variable, or null when it binds none; a list slot must
// bind exactly one.
const std::string* bound(const pd::OperatorBase& op, const char* slot) {
  // An absent slot and an empty list both give null, so callers need only one pointer test. The
  // result points into the operator's own input map.
  const auto it = op.Inputs().find(slot);
  return it == op.Inputs().end() || it->second.empty() ? nullptr : &it->second[0];
}

}  // namespace

// Builds the slice from bounds that come either from a tensor or from an attribute, with the
// tensor taking precedence. After the reference run, the output's rank decides whether the slice
// writes Out directly or writes an intermediate tensor that a squeeze then reads. add_constant is
// used only for a constant input, and its new tensor then replaces that input.
class slice : public QYOp {
 public:
  using QYOp::QYOp;

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    const std::string& x = inputName("Input");
    bool is_const = false;
    std::vector<int> x_shape = shapeOf(findInput(x, &is_const));
    const int r = static_cast<int>(x_shape.size());
    std::vector<int> axes = op.Attr<std::vector<int>>("axes");
    std::vector<int> starts = op.Attr<std::vector<int>>("starts");
    std::vector<int> ends = op.Attr<std::vector<int>>("ends");
    const std::vector<int> decrease = op.Attr<std::vector<int>>("decrease_axis");
    // The INT_MAX replacement below indexes x_shape with these values, so they have to be
    // normalised first.
    for (int& axis : axes) axis = ops::normalise_axis(op, axis, r);
    const std::string* starts_tensor = bound(op, "StartsTensor");
    const std::string* ends_tensor = bound(op, "EndsTensor");
    // The list slot counts only when StartsTensor binds nothing; the ends follow the same rule.
    if (starts_tensor == nullptr && bound(op, "StartsTensorList") != nullptr) {
      QYPD_CHECK_AT(Stop::slice_one_starts_tensor, op.Inputs().at("StartsTensorList").size() == 1,
                    "inputs[\"StartsTensorList\"].size()==1");
      starts_tensor = bound(op, "StartsTensorList");
    }
    if (ends_tensor == nullptr && bound(op, "EndsTensorList") != nullptr) {
      QYPD_CHECK_AT(Stop::slice_one_ends_tensor, op.Inputs().at("EndsTensorList").size() == 1,
                    "inputs[\"EndsTensorList\"].size()==1");
      ends_tensor = bound(op, "EndsTensorList");
    }
    // The layer takes bare pointers and a single count, axes.size(), so a shorter attribute list
    // would be read past its end. A bound given by a tensor skips the test because its attribute
    // is not passed on.
    if ((starts_tensor == nullptr && starts.size() != axes.size()) ||
        (ends_tensor == nullptr && ends.size() != axes.size()))
      ops::refuse(op, "\"starts\" or \"ends\" has another length than \"axes\"");
    runReference();
    const std::string& out = outputName("Out");
    const pd::LoDTensor& xt = findInput(x);
    std::vector<int> out_shape = shapeOf(findInput(out));
    // An open end becomes the extent of its axis: with x_shape {4, 10}, axes {1} and ends
    // {INT_MAX}, ends becomes {10}.
    if (ends_tensor == nullptr) {
      for (size_t j = 0; j < ends.size(); ++j) {
        if (ends[j] != INT_MAX) continue;
        ends[j] = x_shape[axes[j]];
        std::cout << "slice op ends attr type overflow!"
                  << " i: " << j << " n:" << ends[j] << " " << out << std::endl;
      }
    }
    const int q = static_cast<int>(out_shape.size());
    // Equal ranks mean the output lost no extent. An X of shape {5} whose output is {1} gets no
    // squeeze, even when decrease_axis names axis 0.
    const bool squeeze = !decrease.empty() && q != r;
    const std::string sliced = squeeze ? out + "@@_stride_slice_" : out;
    std::string input = x;
    if (is_const) {
      input = out + "@@_add_const_";
      add_constant(handle, xt, input, x_shape);
    }
    // For each bound exactly one of the tensor name and the value pointer is non-null.
    add_axes_slice_layer(
        handle, input.c_str(), sliced.c_str(), starts_tensor ? starts_tensor->c_str() : nullptr,
        starts_tensor ? nullptr : starts.data(), ends_tensor ? ends_tensor->c_str() : nullptr,
        ends_tensor ? nullptr : ends.data(), axes.data(), static_cast<int>(axes.size()));
    if (squeeze) {
      // The squeeze reads the slice's result: Out's extents with the
      // dropped ones back in place.
      std::vector<int> kept = out_shape;
      std::vector<int> dropped(decrease);
      for (int& d : dropped) d = d < 0 ? d + r : d;
      // Ascending order makes each index a position in the full-rank shape. For Out {6} and
      // decrease_axis {1, 0}, inserting at 0 and then at 1 gives {1, 1, 6}; unsorted, the result
      // would be {1, 6, 1}. The clamp in the loop keeps the insertion point within the vector.
      std::sort(dropped.begin(), dropped.end());
      for (int d : dropped) kept.insert(kept.begin() + std::min<size_t>(d, kept.size()), 1);
      add_squeeze_layer(handle, sliced.c_str(), kept.data(), static_cast<int>(kept.size()),
                        decrease.data(), static_cast<int>(decrease.size()), out.c_str());
    }
    return done();
  }

 private:
  // The parameter's values in its own element type: integers stay exact
  // (int64 narrowed to int32).
  void add_constant(void* handle, const pd::LoDTensor& t, const std::string& name,
                    const std::vector<int>& shape) {
    // The type is looked up before the switch, so it is checked even for the types converted
    // below; only the default case uses the result.
    const int dtype =
        coreDtype(t.type(), "CvtDtype(x_tensor->type(), &x_qy_type) == true", Stop::slice_x_type);
    const int rank = static_cast<int>(shape.size());
    const int64_t n = t.numel();
    switch (t.type()) {
      case pd::INT64: {
        std::vector<int32_t> v(t.data<int64_t>(), t.data<int64_t>() + n);
        qy_add_const_tensor(handle, name.c_str(), shape.data(), rank, DTYPE_INT32, v.data());
        return;
      }
      case pd::FP64: {
        std::vector<float> v(t.data<double>(), t.data<double>() + n);
        qy_add_const_tensor(handle, name.c_str(), shape.data(), rank, DTYPE_FP32, v.data());
        return;
      }
      // Booleans are read as one byte per element and widened to float, so {true, false} becomes
      // {1.0, 0.0}.
      case pd::BOOL: {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(t.raw());
        std::vector<float> v(b, b + n);
        qy_add_const_tensor(handle, name.c_str(), shape.data(), rank, DTYPE_FP32, v.data());
        return;
      }
      // No conversion here: the raw buffer is passed with the core type found above.
      default:
        qy_add_const_tensor(handle, name.c_str(), shape.data(), rank,
                            static_cast<DATA_TYPE_T>(dtype), t.raw());
    }
  }
};

namespace {
OpReg qy_register_slice("slice", [](const std::unique_ptr<pd::OperatorBase>& op) -> QYOp* {
  return new qy::slice(op);
});
}  // namespace

}  // namespace qy
