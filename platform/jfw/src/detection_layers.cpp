// Host CPU-operator layers and the single-shot detector's output head.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "float_only_layer.hpp"
#include "jfw/layers.hpp"
#include "layer_text.hpp"
#include "qycpu_binding.h"
#include "qycpu_params.h"

namespace jfw {

namespace {

// Runs operators through a host CPU library bound at run time, and turns box offsets and class
// scores into detection rows. Both CPULayer methods fetch the library's entry points, open a
// handle for one call and release it, sharing only the process-wide binding. For detection,
// Reshape sizes the top for the largest possible result and Forward_cpu fills it image by image:
// decode the boxes, suppress overlaps per class, cut to the best across classes, write the rows.
// Both repeat the same parameter and shape checks, so the forward indexes with the counts the top
// was sized from.
struct HostLibrary {
  qycpu_init_t init = nullptr;
  qycpu_uninit_t uninit = nullptr;
  qycpu_reshape_t reshape = nullptr;
  qycpu_process_t process = nullptr;
};

// The core's binding of the library, made once for the process when no
// compiler object has made it yet.
HostLibrary host_library(const LayerParameter& lp) {
  static std::once_flag once;
  // Concurrent first callers wait here until the binding is made. A reshape handler that is
  // already set means the library is bound, and the setup is then skipped.
  std::call_once(once, [] {
    void* reshape = nullptr;
    qycompiler::get_cpulayer_handler(nullptr, nullptr, &reshape, nullptr);
    if (reshape == nullptr) {
      qycompiler::qycpu_setup();
      // The binding takes a handle for the compiler object that sets it up;
      // none owns this one (each use below takes its own).
      void* handle = nullptr;
      qycompiler::get_cpulayer_handler(nullptr, &handle, nullptr, nullptr);
      auto uninit = reinterpret_cast<qycpu_uninit_t>(qycompiler::get_cpulayer_uninit());
      if (uninit != nullptr && handle != nullptr) uninit(handle);
    }
  });
  HostLibrary h;
  void *process = nullptr, *reshape = nullptr;
  // The handlers are read again on each call, outside the once block, so a binding made elsewhere
  // is picked up too.
  qycompiler::get_cpulayer_handler(&process, nullptr, &reshape, nullptr);
  h.init = reinterpret_cast<qycpu_init_t>(qycompiler::get_cpulayer_init());
  h.uninit = reinterpret_cast<qycpu_uninit_t>(qycompiler::get_cpulayer_uninit());
  h.reshape = reinterpret_cast<qycpu_reshape_t>(reshape);
  h.process = reinterpret_cast<qycpu_process_t>(process);
  // A missing process handler is let through, because shape inference can do without it;
  // Forward_cpu checks for it itself.
  JFW_REFUSE_UNLESS(h.init != nullptr && h.uninit != nullptr && h.reshape != nullptr)
      << where(lp) << ": the host CPU-operator library (libqycpu.so) was not found";
  return h;
}

std::vector<std::vector<int>> shapes_of(const std::vector<Blob<float>*>& blobs) {
  std::vector<std::vector<int>> s;
  for (const Blob<float>* b : blobs) s.push_back(b->shape());
  return s;
}

// The block as stored; null when empty.
void* block_of(const CPUParameter& p, std::string& copy) {
  // The returned pointer refers to the caller's string, which must stay alive and unchanged for as
  // long as the block is in use.
  copy = p.params();
  return copy.empty() ? nullptr : &copy[0];
}

}  // namespace

// Asks the library for the output shapes under a handle that lives for this call alone. out_shapes
// carries the caller's shapes in and the library's answer out. The library's result code is
// returned unjudged, so the caller must test it before using the shapes; only an unbound library
// is refused here.
int host_cpu_reshape(const LayerParameter& lp, int op_type, void* params, int size,
                     const std::vector<std::vector<int>>& in_shapes,
                     std::vector<std::vector<int>>& out_shapes) {
  const HostLibrary h = host_library(lp);
  void* handle = h.init();
  const int rc = h.reshape(handle, op_type, params, size, in_shapes, out_shapes);
  h.uninit(handle);
  return rc;
}

template <typename Dtype>
void CPULayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const CPUParameter& p = lp.cpu_param();
  std::string copy;
  void* block = block_of(p, copy);
  // The tops' present shapes go in as the starting value. The count is compared again after the
  // call because the library receives the vector itself and could resize it.
  std::vector<std::vector<int>> outs = shapes_of(top);
  const int rc = host_cpu_reshape(lp, p.op_type(), block, static_cast<int>(copy.size()),
                                  shapes_of(bottom), outs);
  JFW_REFUSE_UNLESS(rc == 0 && outs.size() == top.size())
      << where(lp) << ": the host CPU-operator library refuses operator kind " << p.op_type()
      << " for these inputs (result " << rc << ")";
  for (size_t i = 0; i < top.size(); ++i) top[i]->Reshape(outs[i]);
}

template <typename Dtype>
void CPULayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const CPUParameter& p = lp.cpu_param();
  const HostLibrary h = host_library(lp);
  JFW_REFUSE_UNLESS(h.process != nullptr)
      << where(lp) << ": the host CPU-operator library computes nothing";
  std::string copy;
  void* block = block_of(p, copy);
  // The library reads and writes 4-byte elements (float values, int32
  // indices) in place.
  std::vector<float*> ins, outs;
  // The library's signature takes non-const pointers for inputs as well, hence the mutable access
  // to the bottoms.
  for (Blob<float>* b : bottom) ins.push_back(b->template mutable_cpu_data<float>());
  for (Blob<float>* b : top) outs.push_back(b->template mutable_cpu_data<float>());
  void* handle = h.init();
  h.process(handle, p.op_type(), block, static_cast<int>(copy.size()), ins, shapes_of(bottom), outs,
            shapes_of(top));
  h.uninit(handle);
}

namespace {

struct Box {
  float xmin, ymin, xmax, ymax;
};

float box_size(const Box& b) {
  // An inverted box counts as empty; without this test, two negative sides would multiply to a
  // positive area.
  if (b.xmax < b.xmin || b.ymax < b.ymin) return 0.0f;
  return (b.xmax - b.xmin) * (b.ymax - b.ymin);
}

// Intersection over union, with no extra pixel added to the sides. Boxes (0, 0, 2, 2) and (1, 0,
// 3, 2) share an area of 2, giving 2 / (4 + 4 - 2) = 1/3. Boxes that merely touch pass the first
// test but have zero intersection.
float jaccard(const Box& a, const Box& b) {
  if (b.xmin > a.xmax || b.xmax < a.xmin || b.ymin > a.ymax || b.ymax < a.ymin) return 0.0f;
  const Box in = {std::max(a.xmin, b.xmin), std::max(a.ymin, b.ymin), std::min(a.xmax, b.xmax),
                  std::min(a.ymax, b.ymax)};
  const float inter = (in.xmax - in.xmin) * (in.ymax - in.ymin);
  return inter / (box_size(a) + box_size(b) - inter);
}

// One prior's box decoded by the code type (1 corner, 2 centre and size,
// 3 corner scaled by the prior's size).
Box decode(int code, bool var_in_target, const float* prior, const float* var, const float* loc) {
  // Variances encoded in the target are already part of the offsets, so the factors become 1 and
  // var is not read.
  const float v0 = var_in_target ? 1.0f : var[0], v1 = var_in_target ? 1.0f : var[1];
  const float v2 = var_in_target ? 1.0f : var[2], v3 = var_in_target ? 1.0f : var[3];
  const float pw = prior[2] - prior[0], ph = prior[3] - prior[1];
  if (code == PriorBoxParameter::CORNER) {
    return {prior[0] + v0 * loc[0], prior[1] + v1 * loc[1], prior[2] + v2 * loc[2],
            prior[3] + v3 * loc[3]};
  }
  if (code == PriorBoxParameter::CENTER_SIZE) {
    const float pcx = (prior[0] + prior[2]) / 2.0f, pcy = (prior[1] + prior[3]) / 2.0f;
    // Prior (0, 0, 4, 4) with variances 0.1, 0.1, 0.2, 0.2 and offsets (1, 0, 0, 0) gives centre
    // (0.1 * 1 * 4 + 2, 2) = (2.4, 2) and size 4 by 4, so the box is (0.4, 0, 4.4, 4). The
    // exponential keeps the sign of the prior's size whatever the offset.
    const float cx = v0 * loc[0] * pw + pcx, cy = v1 * loc[1] * ph + pcy;
    const float w = std::exp(v2 * loc[2]) * pw, h = std::exp(v3 * loc[3]) * ph;
    return {cx - w / 2.0f, cy - h / 2.0f, cx + w / 2.0f, cy + h / 2.0f};
  }
  return {prior[0] + v0 * loc[0] * pw, prior[1] + v1 * loc[1] * ph, prior[2] + v2 * loc[2] * pw,
          prior[3] + v3 * loc[3] * ph};
}

// Scores above the threshold, best first (equal scores by index), at most
// top_k when it is not negative; then greedy suppression with the adaptive
// threshold.
std::vector<int> suppress(const std::vector<Box>& boxes, const std::vector<float>& scores,
                          float threshold, float nms, float eta, int top_k) {
  std::vector<std::pair<float, int>> order;
  for (size_t i = 0; i < scores.size(); ++i) {
    if (scores[i] > threshold) order.emplace_back(scores[i], static_cast<int>(i));
  }
  // Candidates were gathered by rising index, so a stable sort is what keeps equal scores in index
  // order.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  // The cut comes before suppression, so a candidate dropped here does not move up when a better
  // one is suppressed. A top_k of 0 leaves nothing.
  if (top_k > -1 && top_k < static_cast<int>(order.size())) order.resize(top_k);
  std::vector<int> kept;
  float adaptive = nms;
  for (const auto& cand : order) {
    bool keep = true;
    // Candidates are compared with kept boxes only; a suppressed box suppresses nothing itself.
    for (int k : kept) {
      if (jaccard(boxes[cand.second], boxes[k]) > adaptive) {
        keep = false;
        break;
      }
    }
    if (!keep) continue;
    kept.push_back(cand.second);
    // The threshold tightens after each kept box until it is no longer above 0.5. With nms 0.6 and
    // eta 0.9 it goes 0.6, 0.54, 0.486 and then stays.
    if (eta < 1.0f && adaptive > 0.5f) adaptive *= eta;
  }
  return kept;
}

// Detection parameters in plain form. A limit of -1 means no limit, and the default confidence of
// -FLT_MAX lets ordinary finite scores through when no threshold is given.
struct DetectSetup {
  int classes = 0, loc_classes = 1, background = 0, code = 1, keep_top_k = -1, top_k = -1;
  bool share = true, var_in_target = false;
  float confidence = -FLT_MAX, nms = 0.3f, eta = 1.0f;
};

DetectSetup detect_setup(const LayerParameter& lp) {
  const DetectionOutputParameter& p = lp.detection_output_param();
  JFW_REFUSE_UNLESS(p.has_num_classes() && p.num_classes() > 0 && p.num_classes() <= INT32_MAX)
      << where(lp) << ": num_classes must be given and positive";
  DetectSetup s;
  s.classes = static_cast<int>(p.num_classes());
  s.share = p.share_location();
  // Shared locations hold one box set per prior, used by all classes; otherwise each class has its
  // own set, background included.
  s.loc_classes = s.share ? 1 : s.classes;
  s.background = p.background_label_id();
  s.code = p.code_type();
  s.var_in_target = p.variance_encoded_in_target();
  s.keep_top_k = p.keep_top_k();
  if (p.has_confidence_threshold()) s.confidence = p.confidence_threshold();
  s.nms = p.nms_param().nms_threshold();
  s.eta = p.nms_param().eta();
  if (p.nms_param().has_top_k()) s.top_k = p.nms_param().top_k();
  JFW_REFUSE_UNLESS(s.nms >= 0.0f) << where(lp) << ": nms_threshold " << s.nms << " is negative";
  JFW_REFUSE_UNLESS(s.eta > 0.0f && s.eta <= 1.0f)
      << where(lp) << ": eta " << s.eta << " outside (0, 1]";
  return s;
}

// Priors of bottom 2 ([1, 2, 4 * P]: boxes, then variances), checked
// against the other bottoms.
int64_t detect_priors(const LayerParameter& lp, const DetectSetup& s,
                      const std::vector<Blob<float>*>& bottom) {
  const Blob<float>& prior = *bottom[2];
  JFW_REFUSE_UNLESS(prior.num_axes() == 3 && prior.shape(0) == 1 && prior.shape(1) == 2 &&
                    prior.shape(2) % 4 == 0)
      << where(lp) << ": the prior boxes must be of shape [1, 2, 4 * priors]";
  const int64_t priors = prior.shape(2) / 4;
  const int64_t n = bottom[0]->num_axes() > 0 ? bottom[0]->shape(0) : 0;
  JFW_REFUSE_UNLESS(n > 0 && bottom[1]->num_axes() > 0 && bottom[1]->shape(0) == n)
      << where(lp) << ": the locations and confidences must hold the same images";
  // These two counts keep the forward's index arithmetic inside the blobs. For 2 images, 100
  // priors, shared locations and 3 classes, they require 2 * 100 * 1 * 4 = 800 location values and
  // 2 * 100 * 3 = 600 confidences.
  JFW_REFUSE_UNLESS(bottom[0]->count() == n * priors * s.loc_classes * 4)
      << where(lp) << ": " << bottom[0]->count() << " location values for " << n << " images of "
      << priors << " priors";
  JFW_REFUSE_UNLESS(bottom[1]->count() == n * priors * s.classes)
      << where(lp) << ": " << bottom[1]->count() << " confidences for " << n << " images of "
      << priors << " priors and " << s.classes << " classes";
  return priors;
}

}  // namespace

template <typename Dtype>
void DetectionOutputLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const DetectSetup s = detect_setup(lp);
  const int64_t priors = detect_priors(lp, s, bottom);
  const int64_t n = bottom[0]->shape(0);
  // Suppression can keep no more than top_k boxes per class, nor more than there are priors.
  const int64_t per_class = s.top_k > -1 ? std::min<int64_t>(s.top_k, priors) : priors;
  const int64_t per_image = s.keep_top_k > -1 ? s.keep_top_k : per_class * s.classes;
  // An upper bound on the rows, since the real number is known only in the forward: 2 images with
  // keep_top_k 200 give a top of [1, 1, 400, 7]. At least one row per image is reserved for the
  // form written when nothing is detected.
  const int64_t rows = std::max(n * per_image, n);
  JFW_REFUSE_UNLESS(rows * 7 <= INT32_MAX) << where(lp) << ": " << rows << " detection rows";
  top[0]->Reshape(std::vector<int>{1, 1, static_cast<int>(rows), 7});
}

template <typename Dtype>
void DetectionOutputLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const DetectSetup s = detect_setup(lp);
  const int64_t priors = detect_priors(lp, s, bottom);
  const int n = bottom[0]->shape(0);
  const float* loc = bottom[0]->template cpu_data<float>();
  const float* conf = bottom[1]->template cpu_data<float>();
  const float* prior = bottom[2]->template cpu_data<float>();
  const float* var = prior + priors * 4;
  float* out = top[0]->template mutable_cpu_data<float>();
  const int64_t capacity = top[0]->shape(2);
  // The top keeps its full size, so rows beyond the last detection stay at -1, which no image
  // index can equal.
  std::fill(out, out + top[0]->count(), -1.0f);
  int64_t row = 0;
  for (int img = 0; img < n; ++img) {
    // Boxes of every location class of this image.
    std::vector<std::vector<Box>> boxes(s.loc_classes, std::vector<Box>(priors));
    for (int l = 0; l < s.loc_classes; ++l) {
      // The background class is not scored below, so its boxes are never read and need no
      // decoding.
      if (!s.share && l == s.background) continue;
      for (int64_t p = 0; p < priors; ++p) {
        // Locations run by image, prior, location class, then 4 values. Image 1, prior 5 of 100
        // with shared locations starts at (100 + 5) * 4 = 420.
        const float* d = loc + ((int64_t(img) * priors + p) * s.loc_classes + l) * 4;
        boxes[l][p] = decode(s.code, s.var_in_target, prior + p * 4, var + p * 4, d);
      }
    }
    std::map<int, std::vector<int>> kept;
    // Each entry is score, then class and prior index, so a cut across classes can still be traced
    // back to its box.
    std::vector<std::pair<float, std::pair<int, int>>> all;
    std::vector<float> scores(priors);
    for (int c = 0; c < s.classes; ++c) {
      if (c == s.background) continue;
      for (int64_t p = 0; p < priors; ++p)
        scores[p] = conf[(int64_t(img) * priors + p) * s.classes + c];
      const std::vector<Box>& b = boxes[s.share ? 0 : c];
      kept[c] = suppress(b, scores, s.confidence, s.nms, s.eta, s.top_k);
      for (int i : kept[c]) all.push_back({scores[i], {c, i}});
    }
    // This limit applies to the whole image, after suppression within each class. Ties go to the
    // lower class, because the entries were added class by class and the sort is stable.
    if (s.keep_top_k > -1 && static_cast<int64_t>(all.size()) > s.keep_top_k) {
      std::stable_sort(all.begin(), all.end(),
                       [](const auto& a, const auto& b) { return a.first > b.first; });
      all.resize(s.keep_top_k);
      kept.clear();
      // Refilling from the sorted list leaves each class's boxes best first.
      for (const auto& e : all) kept[e.second.first].push_back(e.second.second);
    }
    // The map iterates by rising class, so rows are ordered by image, then class, then falling
    // score.
    for (const auto& entry : kept) {
      const int c = entry.first;
      const std::vector<Box>& b = boxes[s.share ? 0 : c];
      for (int i : entry.second) {
        float* r = out + row * 7;
        const Box& x = b[i];
        r[0] = static_cast<float>(img);
        r[1] = static_cast<float>(c);
        r[2] = conf[(int64_t(img) * priors + i) * s.classes + c];
        r[3] = x.xmin;
        r[4] = x.ymin;
        r[5] = x.xmax;
        r[6] = x.ymax;
        // The row counter runs on across images, so an image without detections leaves no gap
        // while another image has some.
        ++row;
      }
    }
  }
  // No detection at all: one row per image holding only its index.
  if (row == 0) {
    // The other six values of these rows keep the -1 from the fill.
    for (int img = 0; img < n && img < capacity; ++img) out[img * 7] = static_cast<float>(img);
  }
}

// No 8-bit forms: the calibration leaves these layers in float.
JFW_FLOAT_ONLY_LAYER(CPULayer)
JFW_FLOAT_ONLY_LAYER(DetectionOutputLayer)

template class CPULayer<float>;
template class DetectionOutputLayer<float>;

}  // namespace jfw
