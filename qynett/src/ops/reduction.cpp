#include "ops/reduction.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/fail.h"
#include "interface/qycompiler_if.h"
#include "ops/binary.h"

namespace qy {

namespace {

constexpr int kReduceMean = 0, kReduceSum = 1, kReduceMax = 2, kReduceMin = 3, kReduceProd = 4;
// The binary operation codes of the element-wise steps.
constexpr int kBinaryAdd = 0, kBinarySub = 1, kBinaryMul = 2, kBinaryMax = 4, kBinaryMin = 10000;
// The longest row of an int32 mean: its r sums restart from n - 1 and
// must double once without passing INT32_MAX.
constexpr int64_t kMeanRowLimit = int64_t{1} << 30;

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
  if (integer && (method_ == kReduceMean || method_ == kReduceMax || method_ == kReduceMin ||
                  method_ == kReduceSum || method_ == kReduceProd))
    return addIntegerReduction(handle, axes, shape);
  add_reduce_full_layer(handle, getInputName(0).c_str(), getOutputName(0).c_str(), shape.data(),
                        rank, axes.data(), static_cast<int>(axes.size()), method_,
                        keep_dims_ ? 1 : 0);
  return {kValueFlag};
}

namespace {

// A row tensor of the integer reductions: its name and its [outer, n] shape.
struct Rows {
  std::string name;
  std::vector<int> shape;
};

// One halving step of `in`: its first and last halves combined by the
// element-wise int32 `op`. A maximum (minimum) lets the middle entry of an
// odd row meet itself; a sum or product carries it beside the combined
// halves. `tag` names the helper tensors.
Rows addHalfStep(void* handle, const QYOp& self, const Rows& in, int op, bool extremum,
                 const std::string& tag) {
  const int n = in.shape[1];
  const int half = extremum ? (n + 1) / 2 : n / 2;
  const bool carry = !extremum && n % 2 == 1;
  const int stride[2] = {1, 1};
  const std::string front = self.desc(tag + "a"), back = self.desc(tag + "b");
  const std::string both = carry ? self.desc(tag + "c") : self.desc(tag);
  const int front_begin[2] = {0, 0}, front_end[2] = {in.shape[0], half};
  const int back_begin[2] = {0, n - half}, back_end[2] = {in.shape[0], n};
  std::vector<int> rows = in.shape;
  std::vector<int> half_shape = {rows[0], half};
  add_stride_slice_layer(handle, rows.data(), 2, in.name.c_str(), half_shape.data(), 2,
                         front.c_str(), 2, 0, 0, front_begin, front_end, stride);
  add_stride_slice_layer(handle, rows.data(), 2, in.name.c_str(), half_shape.data(), 2,
                         back.c_str(), 2, 0, 0, back_begin, back_end, stride);
  add_binary_layer_v2(handle, front.c_str(), half_shape.data(), 2, 0, nullptr, back.c_str(),
                      half_shape.data(), 2, 0, nullptr, both.c_str(), op);
  if (!carry) return {both, half_shape};
  const std::string middle = self.desc(tag + "m"), next = self.desc(tag);
  const int middle_begin[2] = {0, half}, middle_end[2] = {rows[0], half + 1};
  std::vector<int> middle_shape = {rows[0], 1};
  add_stride_slice_layer(handle, rows.data(), 2, in.name.c_str(), middle_shape.data(), 2,
                         middle.c_str(), 2, 0, 0, middle_begin, middle_end, stride);
  std::vector<int> next_shape = {rows[0], half + 1};
  const int* parts[2] = {half_shape.data(), middle_shape.data()};
  const int part_dims[2] = {2, 2};
  const char* part_names[2] = {both.c_str(), middle.c_str()};
  add_concat_layer(handle, 2, parts, part_dims, part_names, next_shape.data(), 2, next.c_str(), 1);
  return {next, next_shape};
}

// The element-wise int32 `op` of `a` and the int32 constant named `b`.
void addScalarStep(void* handle, const Rows& a, const std::string& b, const std::string& out,
                   int op) {
  add_binary_layer_v2(handle, a.name.c_str(), a.shape.data(), 2, 0, nullptr, b.c_str(), nullptr, 0,
                      0, nullptr, out.c_str(), op);
}

}  // namespace

// The chip reduces float and 8-bit data only, and int32 values past 2^24
// do not survive float. Integers are reduced instead by element-wise int32
// steps on row halves, which wrap at 32 bits as TensorFlow's do: the
// reduced axes are moved last and merged into one row, and each step
// combines the row's first and last halves.
//
// TensorFlow's int32 mean truncates the unwrapped sum divided by the row's
// length n, which a wrapped sum loses. Each entry is split on the host's
// exact floor layers into x = n*q + r (0 <= r < n); the q sum to S_q and
// the r to S_r by the same row steps. The floor of the mean is
// S_q + floor(S_r / n): it lies in the int32 range, so the wrapping of
// S_q's steps cancels in it. The r sums stay exact: where a step could
// pass INT32_MAX, they are first split again by n into q and r. Truncation
// toward zero adds 1 where the floor is negative and floor_mod(S_r, n) is
// not 0.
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
  const bool mean = method_ == kReduceMean;
  // The r sums of a mean double at each step from at most n - 1.
  QYTF_REFUSE_UNLESS(!mean || row <= kMeanRowLimit)
      << "a mean of int32 data over " << row << " values: at most " << kMeanRowLimit
      << " are taken";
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
  const int n = static_cast<int>(row);
  Rows rows{desc("rows"), {static_cast<int>(outer), n}};
  add_reshape_layer_v2(handle, name.c_str(), shape.data(), static_cast<int>(shape.size()),
                       rows.name.c_str(), rows.shape.data(), 2);
  const bool extremum = method_ == kReduceMax || method_ == kReduceMin;
  const int op = method_ == kReduceMax    ? kBinaryMax
                 : method_ == kReduceMin  ? kBinaryMin
                 : method_ == kReduceProd ? kBinaryMul
                                          : kBinaryAdd;
  if (!mean) {
    for (int step = 0; rows.shape[1] > 1; ++step)
      rows = addHalfStep(handle, *this, rows, op, extremum, "half" + std::to_string(step));
  } else {
    const std::string divisor = desc(std::to_string(n));
    tensorflow::Tensor d = int32Scalar(n);
    addConstantValue(handle, divisor, &d);
    // Splits `in` by n into the q and r rows named by `tag`.
    auto split = [&](const Rows& in, const std::string& tag, Rows* q, Rows* r) {
      *q = {desc(tag + "q"), in.shape};
      *r = {desc(tag + "r"), in.shape};
      addHostFloorLayer(handle, kFloorDiv, {in.name, divisor}, {in.shape, {}}, q->name, in.shape);
      addHostFloorLayer(handle, kFloorMod, {in.name, divisor}, {in.shape, {}}, r->name, in.shape);
    };
    Rows q, r;
    split(rows, "", &q, &r);
    int64_t bound = n - 1;  // the largest r entry
    for (int step = 0; q.shape[1] > 1; ++step) {
      const std::string tag = "half" + std::to_string(step);
      if (2 * bound > INT32_MAX) {
        Rows carried, rest;
        split(r, tag + "n", &carried, &rest);
        const Rows sum{desc(tag + "nsum"), q.shape};
        add_binary_layer_v2(handle, q.name.c_str(), q.shape.data(), 2, 0, nullptr,
                            carried.name.c_str(), carried.shape.data(), 2, 0, nullptr,
                            sum.name.c_str(), kBinaryAdd);
        q = sum;
        r = rest;
        bound = n - 1;
      }
      q = addHalfStep(handle, *this, q, kBinaryAdd, false, tag + "q");
      r = addHalfStep(handle, *this, r, kBinaryAdd, false, tag + "r");
      bound *= 2;
    }
    Rows carried, rest;
    split(r, "last", &carried, &rest);
    const Rows floor_mean{desc("floor"), q.shape};
    add_binary_layer_v2(handle, q.name.c_str(), q.shape.data(), 2, 0, nullptr,
                        carried.name.c_str(), carried.shape.data(), 2, 0, nullptr,
                        floor_mean.name.c_str(), kBinaryAdd);
    // -1 where the floor is negative, else 0; 1 where the remainder is not
    // 0, else 0; their product is minus the step to truncation.
    const std::string zero = desc("0"), one = desc("1"), minus_one = desc("-1");
    for (const auto& c : {std::make_pair(zero, 0), std::make_pair(one, 1),
                          std::make_pair(minus_one, -1)}) {
      tensorflow::Tensor t = int32Scalar(c.second);
      addConstantValue(handle, c.first, &t);
    }
    const Rows below{desc("below"), q.shape}, negative{desc("negative"), q.shape};
    const Rows inexact{desc("inexact"), q.shape}, step{desc("step"), q.shape};
    addScalarStep(handle, floor_mean, zero, below.name, kBinaryMin);
    addScalarStep(handle, below, minus_one, negative.name, kBinaryMax);
    addScalarStep(handle, rest, one, inexact.name, kBinaryMin);
    add_binary_layer_v2(handle, negative.name.c_str(), q.shape.data(), 2, 0, nullptr,
                        inexact.name.c_str(), q.shape.data(), 2, 0, nullptr, step.name.c_str(),
                        kBinaryMul);
    rows = {desc("mean"), q.shape};
    add_binary_layer_v2(handle, floor_mean.name.c_str(), q.shape.data(), 2, 0, nullptr,
                        step.name.c_str(), q.shape.data(), 2, 0, nullptr, rows.name.c_str(),
                        kBinarySub);
  }
  std::vector<int> out_shape = convertShapeType(getOutputTensor(0)->shape());
  add_reshape_layer_v2(handle, rows.name.c_str(), rows.shape.data(), 2, getOutputName(0).c_str(),
                       out_shape.data(), static_cast<int>(out_shape.size()));
  return {kValueFlag};
}

}  // namespace qy
