#include "ops/reduction.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "interface/qycompiler_if.h"

namespace qy {

namespace {

constexpr int kReduceSum = 1, kReduceMax = 2, kReduceMin = 3, kReduceProd = 4;
// The binary operation codes of the element-wise steps.
constexpr int kBinaryAdd = 0, kBinaryMul = 2, kBinaryMax = 4, kBinaryMin = 10000;

}  // namespace

std::vector<int> Reduction::addLayerInternal(void* handle) {
  QYTF_CHECK(IS_CONST(1));
  std::vector<int> axes = convertIntegerFlat(getInputTensor(1));
  const int rank = IN_DIMS(0);
  for (int& a : axes)
    if (a < 0) a += rank;
  std::vector<int> shape = IN_SHAPE(0);
  const tensorflow::Tensor* data = getInputTensor(0);
  const bool integer = data != nullptr && (data->dtype() == tensorflow::DT_INT32 ||
                                           data->dtype() == tensorflow::DT_INT64);
  if (integer && (method_ == kReduceMax || method_ == kReduceMin || method_ == kReduceSum ||
                  method_ == kReduceProd))
    return addIntegerReduction(handle, axes, shape);
  add_reduce_full_layer(handle, getInputName(0).c_str(), getOutputName(0).c_str(), shape.data(),
                        rank, axes.data(), static_cast<int>(axes.size()), method_,
                        keep_dims_ ? 1 : 0);
  return {kValueFlag};
}

// The chip reduces float and 8-bit data only, and int32 values past 2^24
// do not survive float. Integers are reduced instead by element-wise int32
// steps on row halves, which wrap at 32 bits as TensorFlow's do: the
// reduced axes are moved last and merged into one row, and each step
// combines the row's first and last halves. A maximum (minimum) lets the
// middle entry of an odd row meet itself; a sum or product carries it
// beside the combined halves. (TensorFlow's int32 mean is that of the
// unwrapped sum, which these steps do not keep: it stays refused.)
std::vector<int> Reduction::addIntegerReduction(void* handle, std::vector<int> axes,
                                                std::vector<int> shape) {
  const int rank = static_cast<int>(shape.size());
  for (int a : axes)
    QYTF_REFUSE_UNLESS(a >= 0 && a < rank)
        << "reduction axis " << a << " of rank-" << rank << " data";
  std::sort(axes.begin(), axes.end());
  axes.erase(std::unique(axes.begin(), axes.end()), axes.end());
  std::vector<int> order;
  int64_t outer = 1, row = 1;
  for (int a = 0; a < rank; ++a)
    if (!std::binary_search(axes.begin(), axes.end(), a)) {
      order.push_back(a);
      outer *= shape[a];
    }
  for (int a : axes) {
    order.push_back(a);
    row *= shape[a];
  }
  QYTF_REFUSE_UNLESS(outer > 0 && row > 0 && outer * row <= INT32_MAX)
      << "an empty or huge reduction";
  std::string name = getInputName(0);
  bool moved = false;
  for (int k = 0; k < rank; ++k) moved = moved || order[k] != k;
  if (moved) {
    const std::string moved_name = desc("last");
    add_transpose_layer(handle, name.c_str(), moved_name.c_str(), shape.data(), order.data(), rank);
    std::vector<int> moved_shape;
    for (int a : order) moved_shape.push_back(shape[a]);
    shape = moved_shape;
    name = moved_name;
  }
  int n = static_cast<int>(row);
  std::vector<int> rows = {static_cast<int>(outer), n};
  const std::string rows_name = desc("rows");
  add_reshape_layer_v2(handle, name.c_str(), shape.data(), static_cast<int>(shape.size()),
                       rows_name.c_str(), rows.data(), 2);
  name = rows_name;
  const bool extremum = method_ == kReduceMax || method_ == kReduceMin;
  const int op = method_ == kReduceMax   ? kBinaryMax
                 : method_ == kReduceMin ? kBinaryMin
                 : method_ == kReduceProd ? kBinaryMul
                                          : kBinaryAdd;
  const int stride[2] = {1, 1};
  for (int step = 0; n > 1; ++step) {
    const int half = extremum ? (n + 1) / 2 : n / 2;
    const bool carry = !extremum && n % 2 == 1;
    const std::string tag = "half" + std::to_string(step);
    const std::string front = desc(tag + "a"), back = desc(tag + "b");
    const std::string both = carry ? desc(tag + "c") : desc(tag);
    const int front_begin[2] = {0, 0}, front_end[2] = {rows[0], half};
    const int back_begin[2] = {0, n - half}, back_end[2] = {rows[0], n};
    std::vector<int> half_shape = {rows[0], half};
    add_stride_slice_layer(handle, rows.data(), 2, name.c_str(), half_shape.data(), 2,
                           front.c_str(), 2, 0, 0, front_begin, front_end, stride);
    add_stride_slice_layer(handle, rows.data(), 2, name.c_str(), half_shape.data(), 2, back.c_str(),
                           2, 0, 0, back_begin, back_end, stride);
    add_binary_layer_v2(handle, front.c_str(), half_shape.data(), 2, 0, nullptr, back.c_str(),
                        half_shape.data(), 2, 0, nullptr, both.c_str(), op);
    std::vector<int> next_shape = half_shape;
    std::string next = both;
    if (carry) {
      const std::string middle = desc(tag + "m");
      next = desc(tag);
      const int middle_begin[2] = {0, half}, middle_end[2] = {rows[0], half + 1};
      const std::vector<int> middle_shape = {rows[0], 1};
      add_stride_slice_layer(handle, rows.data(), 2, name.c_str(), middle_shape.data(), 2,
                             middle.c_str(), 2, 0, 0, middle_begin, middle_end, stride);
      next_shape = {rows[0], half + 1};
      const int* parts[2] = {half_shape.data(), middle_shape.data()};
      const int part_dims[2] = {2, 2};
      const char* part_names[2] = {both.c_str(), middle.c_str()};
      add_concat_layer(handle, 2, parts, part_dims, part_names, next_shape.data(), 2,
                       next.c_str(), 1);
    }
    rows = next_shape;
    name = next;
    n = rows[1];
  }
  std::vector<int> out_shape = convertShapeType(getOutputTensor(0)->shape());
  add_reshape_layer_v2(handle, name.c_str(), rows.data(), 2, getOutputName(0).c_str(),
                       out_shape.data(), static_cast<int>(out_shape.size()));
  return {kValueFlag};
}

}  // namespace qy
