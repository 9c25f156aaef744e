/*
 * Computes six Paddle-style detection operators on the host: YOLO box decoding, multi-class and
 * matrix NMS, the sampling step of deformable convolution, density prior boxes and box coding.
 * paddle_shapes checks the parameter block and operand shapes and fills in the output shapes,
 * paddle_dtypes gives the element types, and paddle_process casts the block and runs the kernel.
 * The kernels do not repeat the checks, so paddle_process must get only what paddle_shapes has
 * accepted. Both NMS kinds collect Detection rows and share write_detections. Nothing is kept
 * between calls. Integer tensors travel as float pointers and are reinterpreted as int32 where
 * they are used.
 */
#include "qycpu_paddle.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <utility>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_params.h"

namespace qycpu {

namespace {

using shape_t = std::vector<int>;
using shapes_t = std::vector<shape_t>;

// Views the raw parameter bytes as a T, or yields null when they are absent or their size differs
// from the struct's. The shape functions turn that null into -1, so a block of the wrong kind is
// rejected before any field is read.
template <typename T>
const T* block(const void* param, size_t size) {
  return param != nullptr && size == sizeof(T) ? static_cast<const T*>(param) : nullptr;
}

// Element count in 64 bits; an empty shape counts as 1, as for a scalar.
int64_t count(const shape_t& s) {
  int64_t n = 1;
  for (int d : s) n *= d;
  return n;
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// ---- yolo_box

int yolo_shape(const cpu_paddle_yolo_box_param* p, const shapes_t& ins, shapes_t& outs) {
  if (p == nullptr || ins.size() != 2 || outs.size() != 2) return -1;
  if (p->anchor_num < 2 || p->anchor_num > 100 || p->anchor_num % 2 != 0 || p->class_num <= 0 ||
      p->downsample_ratio <= 0)
    return -1;
  const shape_t& x = ins[0];
  // anchors holds width and height pairs and anchor_num counts the single numbers, hence the even
  // check. With anchor_num 6 and 80 classes there are 3 anchors per cell and x needs 3 * 85 = 255
  // channels.
  const int an = p->anchor_num / 2;
  if (x.size() != 4 || x[1] != an * (5 + p->class_num)) return -1;
  // One row per image, height first and then width, read as int32 by yolo_box.
  if (ins[1] != shape_t{x[0], 2}) return -1;
  const int boxes = an * x[2] * x[3];
  outs[0] = {x[0], boxes, 4};
  outs[1] = {x[0], boxes, p->class_num};
  return 0;
}

// Cells whose objectness is below the threshold keep zero boxes and scores.
void yolo_box(const cpu_paddle_yolo_box_param* p, const float* x, const int32_t* img_size,
              const shape_t& xs, float* boxes, float* scores) {
  const int n = xs[0], h = xs[2], w = xs[3], an = p->anchor_num / 2, cls = p->class_num;
  const int stride = h * w, box_num = an * stride;
  // Stretches the sigmoid about the cell centre. At scale 1 the bias is 0 and a centre stays in
  // its own cell; at scale 2 the bias is -0.5 and the offset runs from -0.5 to 1.5 cells, so a box
  // can be centred slightly over the border.
  const float scale = p->scale_x_y, bias = -0.5f * (scale - 1.0f);
  const int input_h = p->downsample_ratio * h, input_w = p->downsample_ratio * w;
  // The fill has to come first: the loop skips weak cells without writing to them.
  std::fill(boxes, boxes + static_cast<int64_t>(n) * box_num * 4, 0.0f);
  std::fill(scores, scores + static_cast<int64_t>(n) * box_num * cls, 0.0f);
  for (int i = 0; i < n; ++i) {
    const float img_h = static_cast<float>(img_size[2 * i]);
    const float img_w = static_cast<float>(img_size[2 * i + 1]);
    for (int j = 0; j < an; ++j) {
      for (int k = 0; k < h; ++k) {
        for (int l = 0; l < w; ++l) {
          // Offset of field e for this anchor and cell. Each field is a whole h * w plane, so
          // neighbouring fields of one cell lie stride floats apart: 0 and 1 are the centre, 2 and
          // 3 the log size, 4 the objectness, and the classes start at 5.
          auto entry = [&](int e) {
            return ((static_cast<int64_t>(i) * an + j) * (5 + cls) + e) * stride + k * w + l;
          };
          const float conf = sigmoid(x[entry(4)]);
          if (conf < p->conf_thresh) continue;
          // Cell units are rescaled to pixels of the original image. With w 13, an image 832 wide,
          // scale 1 and a raw value of 0, cell 6 gives 6.5 * 832 / 13 = 416.
          const float cx = (l + sigmoid(x[entry(0)]) * scale + bias) * img_w / w;
          const float cy = (k + sigmoid(x[entry(1)]) * scale + bias) * img_h / h;
          // Anchors are in pixels of the network input, so dividing by input_w and multiplying by
          // img_w moves them to the image. An anchor 116 wide with raw value 0, input 416 and
          // image 832 gives 232.
          const float bw = std::exp(x[entry(2)]) * p->anchors[2 * j] * img_w / input_w;
          const float bh = std::exp(x[entry(3)]) * p->anchors[2 * j + 1] * img_h / input_h;
          const int64_t cell = static_cast<int64_t>(i) * box_num + j * stride + k * w + l;
          float* b = boxes + cell * 4;
          b[0] = cx - bw / 2;
          b[1] = cy - bh / 2;
          b[2] = cx + bw / 2;
          b[3] = cy + bh / 2;
          // Each corner is limited on one side only: the top left from below, the bottom right
          // from above at the last pixel index.
          if (p->clip_bbox) {
            b[0] = std::max(b[0], 0.0f);
            b[1] = std::max(b[1], 0.0f);
            b[2] = std::min(b[2], img_w - 1);
            b[3] = std::min(b[3], img_h - 1);
          }
          for (int c = 0; c < cls; ++c) scores[cell * cls + c] = conf * sigmoid(x[entry(5 + c)]);
        }
      }
    }
  }
}

// ---- multi-class and matrix NMS

float box_area(const float* b, bool normalized) {
  // An inverted box has no area. Without normalization the corners are inclusive pixel indices, so
  // [0, 0, 9, 9] covers 10 * 10 = 100.
  if (b[2] < b[0] || b[3] < b[1]) return 0.0f;
  const float w = b[2] - b[0], h = b[3] - b[1];
  return normalized ? w * h : (w + 1) * (h + 1);
}

// Intersection over union under the same pixel convention as box_area. For the unnormalized boxes
// [0, 0, 9, 9] and [5, 0, 14, 9] the overlap is 5 * 10 = 50 and the result 50 / (100 + 100 - 50) =
// 0.33. The early return keeps disjoint boxes from producing a product of two negative sides.
float jaccard(const float* a, const float* b, bool normalized) {
  if (b[0] > a[2] || b[2] < a[0] || b[1] > a[3] || b[3] < a[1]) return 0.0f;
  const float norm = normalized ? 0.0f : 1.0f;
  const float iw = std::min(a[2], b[2]) - std::max(a[0], b[0]) + norm;
  const float ih = std::min(a[3], b[3]) - std::max(a[1], b[1]) + norm;
  const float inter = iw * ih;
  return inter / (box_area(a, normalized) + box_area(b, normalized) - inter);
}

// Boxes [N, M, 4], scores [N, C, M]; outputs Out [K, 6], then Index [K, 1]
// and the per-image counts [N] when present, last one image index per row.
int nms_shape(bool has_rois, const shapes_t& ins, shapes_t& outs) {
  if (ins.size() != 2 || outs.size() < 2 || outs.size() > 4) return -1;
  const shape_t &b = ins[0], &s = ins[1];
  if (b.size() != 3 || b[2] != 4 || s.size() != 3 || s[0] != b[0] || s[2] != b[1]) return -1;
  // Number of optional Index outputs, 0 or 1. Two outputs together with has_rois wrap the unsigned
  // subtraction to a huge value, which the next test rejects as well.
  const size_t extra = outs.size() - 2 - (has_rois ? 1 : 0);
  if (extra > 1) return -1;
  // The number of detections depends on the data, so K is not worked out here: the caller must
  // have set outs[0] to [K, 6] before the call. Index may have any shape of K elements and is left
  // as given, while the counts and the batch column are overwritten.
  const shape_t& out = outs[0];
  if (out.size() != 2 || out[1] != 6 || out[0] < 0) return -1;
  const int k = out[0];
  size_t at = 1;
  if (extra == 1) {
    if (count(outs[at]) != k) return -1;
    ++at;
  }
  if (has_rois) outs[at++] = {b[0]};
  outs[at] = {k};
  return 0;
}

// One kept box on its way from either NMS kind to write_detections. The index is image * M + box,
// so it addresses the boxes of the whole batch directly.
struct Detection {
  float label, score;
  int64_t index;  // box within the batch, image-major
  int image;
};

// The kept rows of every image in output order.
void write_detections(const std::vector<Detection>& dets, const float* boxes, int n, bool has_rois,
                      std::vector<float*>& outs, const shapes_t& out_shapes) {
  const int k = out_shapes[0][0];
  // Repeats the output layout of nms_shape: Out, then Index if present, then the counts if
  // present, and the batch column last. The two must change together.
  const size_t extra = outs.size() - 2 - (has_rois ? 1 : 0);
  float* out = outs[0];
  // Rows beyond the detections found stay zero in every output, which looks the same as label 0 of
  // image 0; the counts, when present, tell how many were found.
  std::fill(out, out + static_cast<int64_t>(k) * 6, 0.0f);
  int32_t* index = extra == 1 ? reinterpret_cast<int32_t*>(outs[1]) : nullptr;
  int32_t* rois = has_rois ? reinterpret_cast<int32_t*>(outs[1 + extra]) : nullptr;
  int32_t* batch = reinterpret_cast<int32_t*>(outs.back());
  if (index != nullptr) std::fill(index, index + k, 0);
  std::fill(batch, batch + k, 0);
  if (rois != nullptr) std::fill(rois, rois + n, 0);
  int row = 0;
  for (const Detection& d : dets) {
    // Counted before the row limit, so the counts report what was found rather than what fitted.
    // With K 3 and five detections in image 0, three rows are written and its count is 5. This is
    // also why the loop continues instead of stopping.
    if (rois != nullptr) ++rois[d.image];
    if (row >= k) continue;
    float* o = out + static_cast<int64_t>(row) * 6;
    o[0] = d.label;
    o[1] = d.score;
    memcpy(o + 2, boxes + d.index * 4, 4 * sizeof(float));
    if (index != nullptr) index[row] = static_cast<int32_t>(d.index);
    batch[row] = d.image;
    ++row;
  }
}

// Greedy suppression of one class: by descending score (stable), a box is
// kept when it overlaps no kept box by more than the (adaptive) threshold.
std::vector<int> nms_fast(const float* boxes, const float* scores, int m,
                          const cpu_multiclass_nms_param& p) {
  // Score and box index, gathered in index order; with the stable sort below, equal scores leave
  // the lower index first. A score equal to the threshold is dropped.
  std::vector<std::pair<float, int>> sorted;
  for (int i = 0; i < m; ++i) {
    if (scores[i] > p.score_threshold) sorted.emplace_back(scores[i], i);
  }
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const std::pair<float, int>& a, const std::pair<float, int>& b) {
                     return a.first > b.first;
                   });
  // A negative nms_top_k means no limit. The cut comes before suppression, so it bounds the
  // candidates compared and not the boxes kept.
  if (p.nms_top_k > -1 && static_cast<size_t>(p.nms_top_k) < sorted.size())
    sorted.resize(static_cast<size_t>(p.nms_top_k));
  std::vector<int> kept;
  float threshold = p.nms_threshold;
  for (const auto& cand : sorted) {
    const int idx = cand.second;
    bool keep = true;
    for (int k : kept) {
      if (!keep) break;
      keep = jaccard(boxes + idx * 4, boxes + k * 4, p.normalized != 0) <= threshold;
    }
    if (keep) kept.push_back(idx);
    // Adaptive NMS tightens the limit after each kept box while it is above 0.5. From 0.7 with eta
    // 0.9 it goes 0.63, 0.567, 0.51, 0.459 and then stays there, since the last step started above
    // 0.5.
    if (keep && p.nms_eta < 1 && threshold > 0.5f) threshold *= p.nms_eta;
  }
  return kept;
}

// Runs nms_fast for each class but the background, then trims each image to keep_top_k across its
// classes. An image's rows come out grouped by ascending label, with descending scores within a
// label, because the indices sit in an ordered map.
void multiclass_nms(const cpu_multiclass_nms_param* p, const float* boxes, const float* scores,
                    const shape_t& ss, std::vector<float*>& outs, const shapes_t& out_shapes) {
  const int n = ss[0], c = ss[1], m = ss[2];
  std::vector<Detection> dets;
  for (int i = 0; i < n; ++i) {
    const float* ib = boxes + static_cast<int64_t>(i) * m * 4;
    const float* is = scores + static_cast<int64_t>(i) * c * m;
    std::map<int, std::vector<int>> indices;
    size_t found = 0;
    for (int label = 0; label < c; ++label) {
      if (label == p->background_label) continue;
      indices[label] = nms_fast(ib, is + static_cast<int64_t>(label) * m, m, *p);
      found += indices[label].size();
    }
    // The trim picks the best scores over all labels and then regroups them by label. With
    // keep_top_k 2 and scores 0.9 and 0.3 for label 0 and 0.8 for label 1, the 0.3 goes. Ties
    // favour the lower label, as the pairs are gathered in label order and sorted stably. A
    // negative limit keeps everything.
    if (p->keep_top_k > -1 && found > static_cast<size_t>(p->keep_top_k)) {
      std::vector<std::pair<float, std::pair<int, int>>> pairs;
      for (const auto& it : indices) {
        for (int idx : it.second)
          pairs.push_back({is[static_cast<int64_t>(it.first) * m + idx], {it.first, idx}});
      }
      std::stable_sort(pairs.begin(), pairs.end(),
                       [](const auto& a, const auto& b) { return a.first > b.first; });
      pairs.resize(static_cast<size_t>(p->keep_top_k));
      std::map<int, std::vector<int>> top;
      for (const auto& pr : pairs) top[pr.second.first].push_back(pr.second.second);
      indices.swap(top);
    }
    for (const auto& it : indices) {
      for (int idx : it.second) {
        dets.push_back({static_cast<float>(it.first), is[static_cast<int64_t>(it.first) * m + idx],
                        static_cast<int64_t>(i) * m + idx, i});
      }
    }
  }
  write_detections(dets, boxes, n, p->has_rois_num != 0, outs, out_shapes);
}

// Scores decayed by the overlaps with every higher-scored box of the class.
void matrix_nms_class(const cpu_paddle_matrix_nms_param& p, const float* boxes, const float* scores,
                      int m, std::vector<int>* selected, std::vector<float>* decayed) {
  std::vector<int32_t> perm(m);
  std::iota(perm.begin(), perm.end(), 0);
  const float threshold = p.score_threshold;
  // remove_if moves the passing indices to the front, and what lies past end is unspecified. The
  // sort must therefore stop at end and not at perm.end().
  auto end = std::remove_if(perm.begin(), perm.end(),
                            [&](int32_t idx) { return scores[idx] <= threshold; });
  int64_t num = std::distance(perm.begin(), end);
  if (num <= 0) return;
  if (p.nms_top_k > -1 && num > p.nms_top_k) num = p.nms_top_k;
  std::partial_sort(perm.begin(), perm.begin() + num, end,
                    [&](int32_t a, int32_t b) { return scores[a] > scores[b]; });
  const bool normalized = p.normalized != 0;
  // Overlaps of each box with those ranked above it, stored as a packed lower triangle: the pair
  // (i, j) with j < i is at i * (i - 1) / 2 + j, so (3, 1) is at 4. iou_max[i] is the largest
  // value in row i.
  std::vector<float> iou((num * (num - 1)) >> 1), iou_max(num);
  iou_max[0] = 0.0f;
  for (int64_t i = 1; i < num; ++i) {
    float max_iou = 0.0f;
    for (int64_t j = 0; j < i; ++j) {
      const float v = jaccard(boxes + perm[i] * 4, boxes + perm[j] * 4, normalized);
      max_iou = std::max(max_iou, v);
      iou[i * (i - 1) / 2 + j] = v;
    }
    iou_max[i] = max_iou;
  }
  // The top box has nothing above it and so keeps its score undecayed.
  if (scores[perm[0]] > p.post_threshold) {
    selected->push_back(perm[0]);
    decayed->push_back(scores[perm[0]]);
  }
  for (int64_t i = 1; i < num; ++i) {
    float min_decay = 1.0f;
    for (int64_t j = 0; j < i; ++j) {
      // A box j that is itself heavily overlapped by better ones weakens its own effect on box i.
      // In the linear form, v 0.6 with max_iou 0.2 gives 0.4 / 0.8 = 0.5, against 0.4 if j stood
      // alone.
      const float max_iou = iou_max[j], v = iou[i * (i - 1) / 2 + j];
      // The linear decay is worked out in double, as the framework does.
      const float decay = p.use_gaussian ? std::exp((max_iou * max_iou - v * v) * p.gaussian_sigma)
                                         : static_cast<float>((1.0 - v) / (1.0 - max_iou));
      // The argument order matters. When max_iou is 1 the linear quotient is infinite or NaN, and
      // std::min then returns its first argument, leaving min_decay as it was.
      min_decay = std::min(min_decay, decay);
    }
    const float ds = min_decay * scores[perm[i]];
    if (ds <= p.post_threshold) continue;
    selected->push_back(perm[i]);
    decayed->push_back(ds);
  }
}

// Decays the scores class by class, then ranks all survivors of an image together. Unlike
// multiclass_nms, the rows of an image run by descending decayed score with the labels mixed, and
// the order of equal scores is unspecified.
void matrix_nms(const cpu_paddle_matrix_nms_param* p, const float* boxes, const float* scores,
                const shape_t& ss, std::vector<float*>& outs, const shapes_t& out_shapes) {
  const int n = ss[0], c = ss[1], m = ss[2];
  std::vector<Detection> dets;
  for (int i = 0; i < n; ++i) {
    const float* ib = boxes + static_cast<int64_t>(i) * m * 4;
    const float* is = scores + static_cast<int64_t>(i) * c * m;
    std::vector<int> all_indices;
    std::vector<float> all_scores, all_classes;
    for (int label = 0; label < c; ++label) {
      if (label == p->background_label) continue;
      const size_t before = all_indices.size();
      matrix_nms_class(*p, ib, is + static_cast<int64_t>(label) * m, m, &all_indices, &all_scores);
      // matrix_nms_class appends to the shared vectors, so the growth of all_indices is the number
      // of labels to add. This keeps the three vectors parallel.
      all_classes.insert(all_classes.end(), all_indices.size() - before, static_cast<float>(label));
    }
    size_t num = all_indices.size();
    if (num == 0) continue;
    if (p->keep_top_k > -1 && num > static_cast<size_t>(p->keep_top_k))
      num = static_cast<size_t>(p->keep_top_k);
    std::vector<int32_t> perm(all_indices.size());
    std::iota(perm.begin(), perm.end(), 0);
    std::partial_sort(perm.begin(), perm.begin() + static_cast<int64_t>(num), perm.end(),
                      [&](int a, int b) { return all_scores[a] > all_scores[b]; });
    for (size_t k = 0; k < num; ++k) {
      const int q = perm[k];
      dets.push_back(
          {all_classes[q], all_scores[q], static_cast<int64_t>(i) * m + all_indices[q], i});
    }
  }
  write_detections(dets, boxes, n, p->has_rois_num != 0, outs, out_shapes);
}

// ---- deformable convolution columns

struct DeformGeometry {
  int n, c, h, w, oh, ow;
};

// Checks the operands and derives the output grid; deform_shape and deform_columns both use it, so
// they agree on the sizes. The inputs are the image, the offsets with two channels per tap (one
// kernel position in one deformable group), and the mask with one.
bool deform_geometry(const paddle_deform_conv_cpu_param_t* p, const shapes_t& ins,
                     DeformGeometry* g) {
  if (p == nullptr || ins.size() != 4) return false;
  for (const shape_t& s : ins) {
    if (s.size() != 4) return false;
  }
  if (p->groups != 1 || p->im2col_step != 1 || p->kernel_h <= 0 || p->kernel_w <= 0 ||
      p->stride_h <= 0 || p->stride_w <= 0 || p->dilation_h <= 0 || p->dilation_w <= 0 ||
      p->deformable_groups <= 0)
    return false;
  g->n = ins[0][0];
  g->c = ins[0][1];
  g->h = ins[0][2];
  g->w = ins[0][3];
  if (g->c % p->deformable_groups != 0) return false;
  // The usual convolution output size. With height 7, padding 1, kernel 3, dilation 1 and stride 2
  // it is (7 + 2 - 3) / 2 + 1 = 4.
  g->oh = (g->h + 2 * p->pad_h - (p->dilation_h * (p->kernel_h - 1) + 1)) / p->stride_h + 1;
  g->ow = (g->w + 2 * p->pad_w - (p->dilation_w * (p->kernel_w - 1) + 1)) / p->stride_w + 1;
  const int taps = p->deformable_groups * p->kernel_h * p->kernel_w;
  if (g->oh <= 0 || g->ow <= 0) return false;
  if (ins[1] != shape_t{g->n, 2 * taps, g->oh, g->ow}) return false;
  if (ins[2] != shape_t{g->n, taps, g->oh, g->ow}) return false;
  return true;
}

// Each input channel becomes kernel_h * kernel_w column channels, so 4 channels under a 3x3 kernel
// give 36. No weights are applied here.
int deform_shape(const paddle_deform_conv_cpu_param_t* p, const shapes_t& ins, shapes_t& outs) {
  DeformGeometry g;
  if (!deform_geometry(p, ins, &g) || outs.size() != 1) return -1;
  outs[0] = {g.c * p->kernel_h * p->kernel_w, g.n, g.oh, g.ow};
  return 0;
}

// The framework's modulated sampling: zero outside (-1, extent), corners
// outside the input count as zero.
float deform_sample(const float* plane, int height, int width, float y, float x) {
  // std::floor rather than a bare cast, which would round -0.5 to 0 instead of -1 and spoil the
  // weights near the top and left edges.
  const int y_low = static_cast<int>(std::floor(y)), x_low = static_cast<int>(std::floor(x));
  const int y_high = y_low + 1, x_high = x_low + 1;
  const float ly = y - y_low, lx = x - x_low, hy = 1 - ly, hx = 1 - lx;
  // Low corners are tested only against 0 and high corners only against the extent. That is enough
  // because deform_columns calls this only for positions in (-1, extent), where the high corner is
  // at least 0 and the low one at most the last index.
  const float v1 = (y_low >= 0 && x_low >= 0) ? plane[y_low * width + x_low] : 0.0f;
  const float v2 = (y_low >= 0 && x_high <= width - 1) ? plane[y_low * width + x_high] : 0.0f;
  const float v3 = (y_high <= height - 1 && x_low >= 0) ? plane[y_high * width + x_low] : 0.0f;
  const float v4 =
      (y_high <= height - 1 && x_high <= width - 1) ? plane[y_high * width + x_high] : 0.0f;
  return hy * hx * v1 + hy * lx * v2 + ly * hx * v3 + ly * lx * v4;
}

// Columns in storage order [N][C * kh * kw][OH * OW].
void deform_columns(const paddle_deform_conv_cpu_param_t* p, const std::vector<float*>& ins,
                    const shapes_t& in_shapes, float* col) {
  DeformGeometry g;
  deform_geometry(p, in_shapes, &g);
  const int kh = p->kernel_h, kw = p->kernel_w, taps = kh * kw;
  const int per_group = g.c / p->deformable_groups;
  const int64_t plane = static_cast<int64_t>(g.oh) * g.ow;
  for (int b = 0; b < g.n; ++b) {
    for (int ch = 0; ch < g.c; ++ch) {
      // Neighbouring channels share offsets and mask: with 8 channels and 2 deformable groups,
      // channels 0 to 3 use group 0 and 4 to 7 use group 1.
      const int group = ch / per_group;
      const float* im = ins[0] + (static_cast<int64_t>(b) * g.c + ch) * g.h * g.w;
      const float* offset =
          ins[1] + (static_cast<int64_t>(b) * p->deformable_groups + group) * 2 * taps * plane;
      const float* mask =
          ins[2] + (static_cast<int64_t>(b) * p->deformable_groups + group) * taps * plane;
      for (int i = 0; i < kh; ++i) {
        for (int j = 0; j < kw; ++j) {
          const int t = i * kw + j;
          float* out = col + ((static_cast<int64_t>(b) * g.c + ch) * taps + t) * plane;
          for (int y = 0; y < g.oh; ++y) {
            for (int x = 0; x < g.ow; ++x) {
              const int64_t pos = static_cast<int64_t>(y) * g.ow + x;
              // Offsets are interleaved by tap, the vertical shift in plane 2t and the horizontal
              // one in 2t + 1, both in input pixels.
              const float dy = offset[(2 * t) * plane + pos];
              const float dx = offset[(2 * t + 1) * plane + pos];
              const float hi =
                  static_cast<float>(y * p->stride_h - p->pad_h + i * p->dilation_h) + dy;
              const float wi =
                  static_cast<float>(x * p->stride_w - p->pad_w + j * p->dilation_w) + dx;
              float v = 0.0f;
              // Guards the indexing in deform_sample. A sample between -1 and 0 still counts,
              // fading towards zero with its distance from the edge.
              if (hi > -1 && wi > -1 && hi < g.h && wi < g.w)
                v = deform_sample(im, g.h, g.w, hi, wi);
              out[pos] = v * mask[t * plane + pos];
            }
          }
        }
      }
    }
  }
}

// ---- density prior boxes

int density_priors(const cpu_paddle_density_prior_box_param* p, const shapes_t& ins) {
  if (p == nullptr || ins.size() != 5 || p->densities_num < 0 || p->densities_num > 10) return -1;
  if (ins[0].size() != 4 || ins[1].size() != 4) return -1;
  for (int k = 2; k < 5; ++k) {
    if (ins[k].size() != 1) return -1;
  }
  if (ins[3][0] != p->densities_num || ins[4][0] != 4) return -1;
  // Each size gives a density * density grid of boxes for each ratio: densities 4, 2 and 1 with
  // one ratio make 16 + 4 + 1 = 21 priors per cell. A density must be positive, as
  // density_prior_box divides by it.
  int priors = 0;
  for (int s = 0; s < p->densities_num; ++s) {
    if (p->densities[s] <= 0) return -1;
    priors += ins[2][0] * p->densities[s] * p->densities[s];
  }
  return priors;
}

// Boxes and variances always share one shape; flattening only merges the grid axes and leaves the
// order of the data unchanged.
int density_shape(const cpu_paddle_density_prior_box_param* p, const shapes_t& ins,
                  shapes_t& outs) {
  const int priors = density_priors(p, ins);
  if (priors < 0 || outs.size() != 2) return -1;
  const int fh = ins[0][2], fw = ins[0][3];
  if (p->flatten_to_2d) {
    outs[0] = outs[1] = {fh * fw * priors, 4};
  } else {
    outs[0] = outs[1] = {fh, fw, priors, 4};
  }
  return 0;
}

void density_prior_box(const cpu_paddle_density_prior_box_param* p, const std::vector<float*>& ins,
                       const shapes_t& in_shapes, float* boxes, float* vars) {
  const int fh = in_shapes[0][2], fw = in_shapes[0][3];
  const int img_h = in_shapes[1][2], img_w = in_shapes[1][3];
  const int ratios = in_shapes[2][0];
  const float* fixed_ratios = ins[2];
  const float* fixed_sizes = ins[3];
  const float* variances = ins[4];
  const int priors = density_priors(p, in_shapes);
  float step_w = p->step_w, step_h = p->step_h;
  // If either step is zero, both are derived from the image to feature-map ratio, and a step given
  // for the other axis is ignored.
  if (step_w == 0 || step_h == 0) {
    step_w = static_cast<float>(img_w) / fw;
    step_h = static_cast<float>(img_h) / fh;
  }
  const int step_average = static_cast<int>((step_w + step_h) * 0.5);
  std::vector<float> sqrt_ratios(ratios);
  for (int r = 0; r < ratios; ++r) sqrt_ratios[r] = std::sqrt(fixed_ratios[r]);
  for (int h = 0; h < fh; ++h) {
    for (int w = 0; w < fw; ++w) {
      const float cx = (w + p->offset) * step_w, cy = (h + p->offset) * step_h;
      float* b = boxes + (static_cast<int64_t>(h) * fw + w) * priors * 4;
      int idx = 0;
      for (int s = 0; s < p->densities_num; ++s) {
        const float size = fixed_sizes[s];
        const int density = p->densities[s];
        // Integer spacing of the sub-grid, with the remainder dropped. For step_average 32 and
        // density 4 the shift is 8, and the centres fall at cx - 12, cx - 4, cx + 4 and cx + 12.
        const int shift = step_average / density;
        for (int r = 0; r < ratios; ++r) {
          // Splitting the square root of the ratio over both sides sets width / height to the
          // ratio while the area stays size * size.
          const float bw = size * sqrt_ratios[r], bh = size / sqrt_ratios[r];
          const float dcx = cx - step_average / 2. + shift / 2.;
          const float dcy = cy - step_average / 2. + shift / 2.;
          for (int di = 0; di < density; ++di) {
            for (int dj = 0; dj < density; ++dj) {
              const float tx = dcx + dj * shift, ty = dcy + di * shift;
              float* o = b + idx * 4;
              // Coordinates are fractions of the image. The lower corner is only kept from going
              // below 0 and the upper from going above 1, so a box wholly outside can still leave
              // the range; the clip pass below bounds both ends.
              o[0] = std::max((tx - bw / 2.) / img_w, 0.);
              o[1] = std::max((ty - bh / 2.) / img_h, 0.);
              o[2] = std::min((tx + bw / 2.) / img_w, 1.);
              o[3] = std::min((ty + bh / 2.) / img_h, 1.);
              ++idx;
            }
          }
        }
      }
    }
  }
  const int64_t total = static_cast<int64_t>(fh) * fw * priors;
  if (p->clip) {
    for (int64_t k = 0; k < total * 4; ++k) boxes[k] = std::min(std::max(boxes[k], 0.0f), 1.0f);
  }
  for (int64_t k = 0; k < total; ++k) memcpy(vars + k * 4, variances, 4 * sizeof(float));
}

// ---- box coding

enum class Code { kEncode, kDecode, kNone };

// The type is compared by its stated length, so it need not end in a null character, and it must
// match exactly. A null block or a length outside 0 to 32 yields kNone, which box_coder_shape
// rejects.
Code code_of(const cpu_paddle_box_coder_param* p) {
  if (p == nullptr || p->code_type_len < 0 || p->code_type_len > 32) return Code::kNone;
  const std::string type(p->code_type, static_cast<size_t>(p->code_type_len));
  if (type == "encode_center_size") return Code::kEncode;
  if (type == "decode_center_size") return Code::kDecode;
  return Code::kNone;
}

// Encoding pairs every target with every prior, [T, 4] and [P, 4] giving [T, P, 4]. Decoding takes
// targets that are already paired, and axis names the target dimension that is broadcast: with
// axis 0 the priors run along the columns, with axis 1 along the rows.
int box_coder_shape(const cpu_paddle_box_coder_param* p, const shapes_t& ins, shapes_t& outs) {
  const Code code = code_of(p);
  if (code == Code::kNone || ins.size() != 3 || outs.size() != 1) return -1;
  const shape_t &prior = ins[0], &var = ins[1], &target = ins[2];
  if (prior.size() != 2 || prior[1] != 4 || var != prior) return -1;
  if (code == Code::kEncode) {
    if (target.size() != 2 || target[1] != 4) return -1;
    outs[0] = {target[0], prior[0], 4};
    return 0;
  }
  if (target.size() != 3 || target[2] != 4 || (p->axis != 0 && p->axis != 1)) return -1;
  if (prior[0] != target[p->axis == 0 ? 1 : 0]) return -1;
  outs[0] = target;
  return 0;
}

void box_coder(const cpu_paddle_box_coder_param* p, const std::vector<float*>& ins,
               const shapes_t& in_shapes, float* out) {
  const float* prior = ins[0];
  const float* var = ins[1];
  const float* target = ins[2];
  // Added to widths and heights when corners are inclusive pixels, so that [0, 0, 9, 9] is 10
  // wide.
  const float norm = p->box_normalized ? 0.0f : 1.0f;
  if (code_of(p) == Code::kEncode) {
    const int rows = in_shapes[2][0], cols = in_shapes[0][0];
    for (int i = 0; i < rows; ++i) {
      const float* t = target + i * 4;
      for (int j = 0; j < cols; ++j) {
        const float* pb = prior + j * 4;
        const float pw = pb[2] - pb[0] + norm, ph = pb[3] - pb[1] + norm;
        const float pcx = pb[0] + pw / 2, pcy = pb[1] + ph / 2;
        const float tcx = (t[0] + t[2]) / 2, tcy = (t[1] + t[3]) / 2;
        const float tw = t[2] - t[0] + norm, th = t[3] - t[1] + norm;
        float* o = out + (static_cast<int64_t>(i) * cols + j) * 4;
        // Centre shifts are measured in prior sizes and sizes as log ratios, then all four are
        // divided by the prior's variances. A target twice as wide as its prior, with variance
        // 0.2, gives 0.693 / 0.2 = 3.47.
        o[0] = (tcx - pcx) / pw;
        o[1] = (tcy - pcy) / ph;
        o[2] = std::log(std::fabs(tw / pw));
        o[3] = std::log(std::fabs(th / ph));
        for (int k = 0; k < 4; ++k) o[k] /= var[j * 4 + k];
      }
    }
    return;
  }
  const int rows = in_shapes[2][0], cols = in_shapes[2][1];
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      const int64_t offset = (static_cast<int64_t>(i) * cols + j) * 4;
      const int prior_at = (p->axis == 0 ? j : i) * 4;
      const float* pb = prior + prior_at;
      const float* v = var + prior_at;
      const float pw = pb[2] - pb[0] + norm, ph = pb[3] - pb[1] + norm;
      const float pcx = pb[0] + pw / 2, pcy = pb[1] + ph / 2;
      const float* t = target + offset;
      // Undoes the encoding by multiplying with the variance where the encoder divides, and using
      // exp where it takes the log.
      const float tcx = v[0] * t[0] * pw + pcx, tcy = v[1] * t[1] * ph + pcy;
      const float tw = std::exp(v[2] * t[2]) * pw, th = std::exp(v[3] * t[3]) * ph;
      float* o = out + offset;
      o[0] = tcx - tw / 2;
      o[1] = tcy - th / 2;
      // The far corner gives back the pixel that norm added to the width, returning to inclusive
      // corners.
      o[2] = tcx + tw / 2 - norm;
      o[3] = tcy + th / 2 - norm;
    }
  }
}

}  // namespace

// The operators handled here. A new one has to be added to this test and to the switches in
// paddle_shapes and paddle_process, and to paddle_dtypes if any output is not float.
bool is_paddle_op(int op) {
  return op == CPU_PADDLE_YOLO_BOX || op == CPU_PADDLE_MULTICLASS_NMS ||
         op == CPU_PADDLE_DEFORM_CONV || op == CPU_PADDLE_MATRIX_NMS ||
         op == CPU_PADDLE_DENSITY_PRIOR_BOX || op == CPU_PADDLE_BOX_CODER;
}

// Returns 0 with outs filled in, or -1 for an unknown operator, a bad block or operands that do
// not fit. outs must arrive with its final number of entries, since the layouts are checked
// against its size.
int paddle_shapes(int op, const void* param, size_t size, const shapes_t& ins, shapes_t& outs) {
  switch (op) {
    case CPU_PADDLE_YOLO_BOX:
      return yolo_shape(block<cpu_paddle_yolo_box_param>(param, size), ins, outs);
    case CPU_PADDLE_MULTICLASS_NMS: {
      const auto* p = block<cpu_multiclass_nms_param>(param, size);
      return p == nullptr ? -1 : nms_shape(p->has_rois_num != 0, ins, outs);
    }
    case CPU_PADDLE_MATRIX_NMS: {
      const auto* p = block<cpu_paddle_matrix_nms_param>(param, size);
      return p == nullptr ? -1 : nms_shape(p->has_rois_num != 0, ins, outs);
    }
    case CPU_PADDLE_DEFORM_CONV:
      return deform_shape(block<paddle_deform_conv_cpu_param_t>(param, size), ins, outs);
    case CPU_PADDLE_DENSITY_PRIOR_BOX:
      return density_shape(block<cpu_paddle_density_prior_box_param>(param, size), ins, outs);
    case CPU_PADDLE_BOX_CODER:
      return box_coder_shape(block<cpu_paddle_box_coder_param>(param, size), ins, outs);
    default:
      return -1;
  }
}

// The caller sizes outs beforehand; assign keeps that size and only sets the types.
int paddle_dtypes(int op, std::vector<DATA_TYPE_T>& outs) {
  if (!is_paddle_op(op)) return -1;
  outs.assign(outs.size(), DTYPE_FP32);
  // Index, counts and the batch column of the NMS kinds.
  if (op == CPU_PADDLE_MULTICLASS_NMS || op == CPU_PADDLE_MATRIX_NMS) {
    for (size_t k = 1; k < outs.size(); ++k) outs[k] = DTYPE_INT32;
  }
  return 0;
}

// The block is cast without a size check and the results of the shape functions are taken as
// given, so paddle_shapes must have returned 0 for the same arguments. An unknown operator writes
// nothing.
void paddle_process(int op, const void* param, const std::vector<float*>& ins,
                    const shapes_t& in_shapes, std::vector<float*>& outs,
                    const shapes_t& out_shapes) {
  switch (op) {
    case CPU_PADDLE_YOLO_BOX:
      yolo_box(static_cast<const cpu_paddle_yolo_box_param*>(param), ins[0],
               reinterpret_cast<const int32_t*>(ins[1]), in_shapes[0], outs[0], outs[1]);
      break;
    case CPU_PADDLE_MULTICLASS_NMS:
      multiclass_nms(static_cast<const cpu_multiclass_nms_param*>(param), ins[0], ins[1],
                     in_shapes[1], outs, out_shapes);
      break;
    case CPU_PADDLE_MATRIX_NMS:
      matrix_nms(static_cast<const cpu_paddle_matrix_nms_param*>(param), ins[0], ins[1],
                 in_shapes[1], outs, out_shapes);
      break;
    case CPU_PADDLE_DEFORM_CONV:
      deform_columns(static_cast<const paddle_deform_conv_cpu_param_t*>(param), ins, in_shapes,
                     outs[0]);
      break;
    case CPU_PADDLE_DENSITY_PRIOR_BOX:
      density_prior_box(static_cast<const cpu_paddle_density_prior_box_param*>(param), ins,
                        in_shapes, outs[0], outs[1]);
      break;
    case CPU_PADDLE_BOX_CODER:
      box_coder(static_cast<const cpu_paddle_box_coder_param*>(param), ins, in_shapes, outs[0]);
      break;
    default:
      break;
  }
}

}  // namespace qycpu
