/*
 * Runs greedy non-maximum suppression: candidates are taken from the highest score down, those
 * overlapping an already kept box by more than the threshold are dropped, and the indexes of the
 * rest are written out. nms() lists boxes first and scores second, and the builder's methods rely
 * on those positions in inputs_. On the host, compute() picks a template instance by output type,
 * and that instance calls the two IoU helpers for each comparison. build_for_npu() instead emits
 * one core layer from the same tensors and threshold.
 */
#include "nms_builder.h"

#include <algorithm>
#include <deque>
#include <queue>

#include "data_info.h"
#include "ops_elementwise.h"
#include "qycompiler_if_unified_datatype.h"

namespace qylang {

namespace {

struct Candidate {
  int64 box_index;
  float score;
};

struct ByScore {
  // Less-than on the score makes the priority queue a max-heap, so top() is the highest score
  // left.
  bool operator()(const Candidate& a, const Candidate& b) const { return a.score < b.score; }
};

}  // namespace

NmsBuilder::NmsBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                       const Scalar& threshold, bool stable)
    : IRBuilder(inputs, outputs), threshold_(threshold), stable_(stable) {}

void NmsBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 2);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  const Tensor& boxes = *inputs_[0];
  const Tensor& scores = *inputs_[1];
  QYLANG_CHECK_EQ(boxes.legacy_shape(1), 4);
  // Both are read as floats, four box values per score.
  if (boxes.get_dtype() != FLOAT32 || scores.get_dtype() != FLOAT32) {
    QYLANG_FATAL("nms: boxes and scores must be FLOAT32, not %s and %s\n",
                 dtype_name(boxes.get_dtype()), dtype_name(scores.get_dtype()));
  }
  // Ten scores, for instance, need exactly 40 box values; compute() indexes the boxes by score
  // position and relies on this.
  if (scores.count() * 4 != boxes.count()) {
    QYLANG_FATAL("nms: %lld scores need %lld box values, not %lld\n",
                 static_cast<long long>(scores.count()), static_cast<long long>(scores.count() * 4),
                 static_cast<long long>(boxes.count()));
  }
  const DataType out = outputs_[0]->get_dtype();
  if (out != FLOAT32 && out != INT32) {
    QYLANG_FATAL("nms: the output must be FLOAT32 or INT32, not %s\n", dtype_name(out));
  }
}

// Room for every box: the compiled output declares the upper bound, and the
// host result is cut to the boxes kept.
void NmsBuilder::reshape() {
  outputs_[0]->reshape(std::vector<int>{static_cast<int>(inputs_[1]->count())});
}

// Corners may come in either order, since the edges are sorted first. Boxes (0,0,2,2) and
// (1,1,3,3) have areas 4 and 4 and share 1, which gives 1 / (4 + 4 - 1), about 0.143.
float NmsBuilder::IOUCal(const float* box_i, const float* box_j) {
  const auto edges = [](const float* b, float* e) {
    e[0] = std::max(b[0], b[2]);  // xmax
    e[1] = std::min(b[0], b[2]);  // xmin
    e[2] = std::max(b[1], b[3]);  // ymax
    e[3] = std::min(b[1], b[3]);  // ymin
  };
  float a[4], b[4];
  edges(box_i, a);
  edges(box_j, b);
  const float area_a = (a[2] - a[3]) * (a[0] - a[1]);
  const float area_b = (b[2] - b[3]) * (b[0] - b[1]);
  const float x_hi = std::min(a[0], b[0]), x_lo = std::max(a[1], b[1]);
  const float y_hi = std::min(a[2], b[2]), y_lo = std::max(a[3], b[3]);
  // Clamping to zero matters when boxes are apart on both axes: sides of -1 and -2 would otherwise
  // multiply to a positive overlap of 2.
  const float ix = x_hi > x_lo ? x_hi - x_lo : 0.0f;
  const float iy = y_hi > y_lo ? y_hi - y_lo : 0.0f;
  const float inter = ix * iy;
  return inter / ((area_a + area_b) - inter);
}

float NmsBuilder::IOUCompute(const float* box, int i, int j) {
  return IOUCal(box + 4 * static_cast<int64>(i), box + 4 * static_cast<int64>(j));
}

// Writes the kept indexes in descending score order and sets keep_num. The output needs room for
// box_num elements, as nothing may be suppressed; elements past keep_num are left untouched.
template <typename T>
void NmsBuilder::compute(const float* box_addr, const float* score_addr, T* keep_index_addr,
                         int64 box_num, float threshold, int& keep_num) {
  std::priority_queue<Candidate, std::deque<Candidate>, ByScore> queue;
  for (int64 i = 0; i < box_num; ++i) {
    // A score of exactly -1 or below is left out, and so is NaN, because the comparison is then
    // false.
    if (score_addr[i] > -1.0f) queue.push({i, score_addr[i]});
  }
  std::vector<int> kept;
  while (static_cast<int64>(kept.size()) < box_num && !queue.empty()) {
    const Candidate c = queue.top();
    queue.pop();
    bool keep = true;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
      // Only kept boxes suppress others, and an overlap equal to the threshold does not suppress.
      // One hit is enough, so the direction of the walk does not change the result.
      if (IOUCompute(box_addr, static_cast<int>(c.box_index), *it) > threshold) {
        keep = false;
        break;
      }
    }
    if (keep) kept.push_back(static_cast<int>(c.box_index));
  }
  keep_num = static_cast<int>(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) keep_index_addr[i] = static_cast<T>(kept[i]);
}

void NmsBuilder::compute() {
  const Tensor& boxes = *inputs_[0];
  const Tensor& scores = *inputs_[1];
  Tensor& out = *outputs_[0];
  // The threshold is taken by value, whatever the scalar's type.
  const float threshold = static_cast<float>(get_scalar_value(threshold_));
  const float* box = static_cast<const float*>(boxes.get_memdata()->data());
  const float* score = static_cast<const float*>(scores.get_memdata()->data());
  int keep_num = 0;
  if (out.get_dtype() == FLOAT32) {
    compute<float>(box, score, static_cast<float*>(out.get_memdata()->data()), scores.count(),
                   threshold, keep_num);
  } else {
    compute<int>(box, score, static_cast<int*>(out.get_memdata()->data()), scores.count(),
                 threshold, keep_num);
  }
  // The count is known only after the run, so the shape is cut here, with the results already
  // packed at the front.
  out.reshape(std::vector<int>{keep_num});
}

void NmsBuilder::build_for_npu() {
  const float threshold = static_cast<float>(get_scalar_value(threshold_));
  // The output descriptor goes between the boxes and the scores, unlike the order in inputs_.
  add_nms_layer_unified(p_qycompiler, stable_, threshold, describe_tensor(*inputs_[0]),
                        describe_tensor(*outputs_[0]), describe_tensor(*inputs_[1]));
}

void nms(const Tensor& boxes, const Tensor& scores, const Scalar& threshold, Tensor& tensor_o,
         bool stable) {
  std::vector<const Tensor*> inputs{&boxes, &scores};
  std::vector<Tensor*> outputs{&tensor_o};
  NmsBuilder builder(inputs, outputs, threshold, stable);
  builder.build();
}

}  // namespace qylang
