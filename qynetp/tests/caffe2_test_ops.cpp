// Test-only registrations of the Caffe2 detection operators that detectors
// exported from PyTorch call ("_caffe2::"): Debian's libtorch has none. The
// kernels are small re-implementations of their own (the fixture script
// defines the same schemas over numpy twins, and the tests compare the two);
// they exist so that the front end's reference run can execute the nodes.
#include <torch/library.h>
#include <torch/script.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "torchvision/vision_kernels.h"

namespace {

using Pair = std::tuple<at::Tensor, at::Tensor>;

// The order string is accepted and ignored. All other arguments go unchanged to the kernel that
// loadKernels returns, so the pooling arithmetic is torchvision's own.
at::Tensor roi_align(const at::Tensor& features, const at::Tensor& rois, std::string, double scale,
                     int64_t ph, int64_t pw, int64_t sampling, bool aligned) {
  const vision::Kernels* k = vision::loadKernels();
  // Without the kernels this throws an error that names the cause, before the pointer is
  // dereferenced.
  TORCH_CHECK(k != nullptr, "torchvision's kernels are missing");
  return k->roi_align(features, rois, scale, ph, pw, sampling, aligned);
}

// The rows kept by the counts before and after suppression.
int64_t kept_rows(int64_t all, int64_t pre, int64_t post) {
  // A count of zero or below sets no limit, and post applies to what pre left: all = 1000, pre =
  // 600, post = 100 gives 100, while post = 0 gives 600.
  if (pre > 0 && pre < all) all = pre;
  if (post > 0 && post <= all) all = post;
  return all;
}

// Image 0's scores sorted, the boxes holding the sorted positions.
Pair generate_proposals(const at::Tensor& scores, const at::Tensor&, const at::Tensor&,
                        const at::Tensor&, double, int64_t pre, int64_t post, double, double, bool,
                        int64_t, int64_t, double, bool) {
  const at::Tensor s = scores[0].reshape({-1}).to(at::kFloat);
  const int64_t n = kept_rows(s.numel(), pre, post);
  // The stable sort keeps equal scores in their flattened order, so ties have one defined result.
  const auto sorted = s.sort(/*stable=*/true, 0, /*descending=*/true);
  // Column 0 stays 0, the image index, and column 1 takes the position in the flattened scores;
  // the other three stay zero. Positions are stored as floats, exact up to 2^24.
  at::Tensor boxes = at::zeros({n, 5}, at::kFloat);
  boxes.select(1, 1).copy_(std::get<1>(sorted).slice(0, 0, n).to(at::kFloat));
  return {boxes, std::get<0>(sorted).slice(0, 0, n).clone()};
}

// Regions [R, 5] moved by per-class deltas [R, 4C], clipped to the image;
// the second output counts the regions of each image.
Pair bbox_transform(const at::Tensor& rois, const at::Tensor& deltas, const at::Tensor& info,
                    std::vector<double> weights, bool, bool, bool, int64_t, int64_t, double,
                    bool legacy) {
  const double off = legacy ? 1.0 : 0.0;
  // Padding with 1.0 leaves the missing deltas undivided and keeps the at() calls below in range;
  // entries past the fourth are dropped.
  weights.resize(4, 1.0);  // a short list must reach the converter
  const at::Tensor r = rois.to(at::kFloat);
  // With legacy, the corners are inclusive: x1 = 10 and x2 = 19 give a width of 10 and a centre of
  // 15. Zero deltas then return 15 + 5 - 1 = 19 for x2, so off must be used in both directions.
  const at::Tensor w = r.select(1, 3) - r.select(1, 1) + off;
  const at::Tensor h = r.select(1, 4) - r.select(1, 2) + off;
  const at::Tensor cx = (r.select(1, 1) + 0.5 * w).unsqueeze(1);
  const at::Tensor cy = (r.select(1, 2) + 0.5 * h).unsqueeze(1);
  const at::Tensor d = deltas.to(at::kFloat);
  // Caps the exponent at log(62.5), about 4.14, so a size delta enlarges a region at most 62.5
  // times and exp cannot overflow.
  const double clip = std::log(1000.0 / 16.0);
  // A step of 4 picks columns 0, 4, 8 and so on, one per class, giving [R, C]; the unsqueezed [R,
  // 1] centres and sizes broadcast against it.
  const at::Tensor dx = d.slice(1, 0, c10::nullopt, 4) / weights.at(0);
  const at::Tensor dy = d.slice(1, 1, c10::nullopt, 4) / weights.at(1);
  const at::Tensor dw = (d.slice(1, 2, c10::nullopt, 4) / weights.at(2)).clamp_max(clip);
  const at::Tensor dh = (d.slice(1, 3, c10::nullopt, 4) / weights.at(3)).clamp_max(clip);
  const at::Tensor pcx = dx * w.unsqueeze(1) + cx, pcy = dy * h.unsqueeze(1) + cy;
  const at::Tensor pw = dw.exp() * w.unsqueeze(1), ph = dh.exp() * h.unsqueeze(1);
  const at::Tensor image = r.select(1, 0).to(at::kLong);
  // Each region takes the height (column 0) and width (column 1) of its own image, so column 0 of
  // rois must hold valid row numbers of info.
  const at::Tensor ih = info.to(at::kFloat).select(1, 0).index_select(0, image).unsqueeze(1);
  const at::Tensor iw = info.to(at::kFloat).select(1, 1).index_select(0, image).unsqueeze(1);
  const at::Tensor x1 = at::min(at::max(pcx - 0.5 * pw, at::zeros_like(pcx)), iw - off);
  const at::Tensor y1 = at::min(at::max(pcy - 0.5 * ph, at::zeros_like(pcy)), ih - off);
  const at::Tensor x2 = at::min(at::max(pcx + 0.5 * pw - off, at::zeros_like(pcx)), iw - off);
  const at::Tensor y2 = at::min(at::max(pcy + 0.5 * ph - off, at::zeros_like(pcy)), ih - off);
  // Stacking on a new last dimension puts the four corners of a class side by side, so the reshape
  // yields the [R, 4C] layout of the deltas.
  const at::Tensor boxes = at::stack({x1, y1, x2, y2}, 2).reshape({d.size(0), -1});
  // The minimum length gives images without regions a zero: image indices 0, 0, 2 with three info
  // rows count as 2, 0, 1.
  const at::Tensor splits = at::bincount(image, {}, info.size(0)).to(at::kFloat);
  return {boxes, splits};
}

// Per image the `limit` rows of the highest class score (classes from 1
// when column 0 is the background), without suppression.
std::tuple<at::Tensor, at::Tensor, at::Tensor, at::Tensor, at::Tensor, at::Tensor>
box_with_nms_limit(const at::Tensor& scores, const at::Tensor& boxes, const at::Tensor& splits,
                   double, double, int64_t limit, bool, std::string, double, double, bool, bool,
                   bool with_background, bool, bool) {
  const int64_t first = with_background ? 1 : 0;
  const auto best = scores.to(at::kFloat).slice(1, first).max(1);
  std::vector<at::Tensor> s, b, c, k;
  std::vector<int32_t> counts;
  int64_t begin = 0;
  const at::Tensor sp = splits.to(at::kLong);
  for (int64_t i = 0; i < sp.numel(); ++i) {
    const int64_t rows = sp[i].item<int64_t>();
    const auto order = std::get<0>(best).slice(0, begin, begin + rows).sort(true, 0, true);
    // The sort's indices are relative to this image's slice; adding begin makes them rows of the
    // whole input. With begin = 5, index 2 is row 7.
    const at::Tensor keep = std::get<1>(order).slice(0, 0, limit) + begin;
    // The maximum was taken after skipping the background column, so first is added back to number
    // classes by score column.
    const at::Tensor cls = std::get<1>(best).index_select(0, keep) + first;
    s.push_back(std::get<0>(best).index_select(0, keep));
    c.push_back(cls.to(at::kFloat));
    // Boxes of four columns are shared by all classes and read from column 0; otherwise class 2
    // reads columns 8 to 11.
    const at::Tensor cols = boxes.size(1) == 4 ? at::zeros_like(cls) : cls;
    std::vector<at::Tensor> rows_of;
    for (int64_t j = 0; j < keep.numel(); ++j) {
      const int64_t col = cols[j].item<int64_t>() * 4;
      rows_of.push_back(boxes[keep[j].item<int64_t>()].slice(0, col, col + 4));
    }
    // stack rejects an empty list, so an image with nothing kept adds a 0 x 4 tensor that cat can
    // still join.
    b.push_back(rows_of.empty() ? at::zeros({0, 4}) : at::stack(rows_of));
    k.push_back(keep.to(at::kInt));
    counts.push_back(static_cast<int32_t>(keep.numel()));
    // Advances by all rows of the image, not just the kept ones, to reach the next image's first
    // row.
    begin += rows;
  }
  const at::Tensor n = at::tensor(counts, at::kInt);
  return {at::cat(s), at::cat(b).to(at::kFloat), at::cat(c), n.to(at::kFloat), at::cat(k), n};
}

// The highest-scoring `post` proposals of all levels, in score order.
at::Tensor collect_rpn_proposals(at::TensorList list, int64_t max_level, int64_t min_level,
                                 int64_t post) {
  // The list holds the regions of every level, then their scores in the same order: levels 2 to 6
  // take entries 0 to 4 and 5 to 9. Score i must belong to row i of the joined regions.
  const int64_t levels = max_level - min_level + 1;
  std::vector<at::Tensor> rois(list.begin(), list.begin() + levels);
  std::vector<at::Tensor> scores(list.begin() + levels, list.begin() + 2 * levels);
  const at::Tensor all = at::cat(rois);
  const auto order = at::cat(scores).reshape({-1}).sort(true, 0, true);
  const int64_t n = std::min<int64_t>(post, all.size(0));
  return all.index_select(0, std::get<1>(order).slice(0, 0, n));
}

// Regions by level of their scale, four levels, and the order-restoring
// index of the concatenated levels.
std::tuple<at::Tensor, at::Tensor, at::Tensor, at::Tensor, at::Tensor> distribute_fpn_proposals(
    const at::Tensor& rois, int64_t scale, int64_t level, int64_t max_level, int64_t min_level,
    bool legacy) {
  const double off = legacy ? 1.0 : 0.0;
  const at::Tensor r = rois.to(at::kFloat);
  // Inverted boxes could give a negative area, whose square root is NaN and would match no level
  // below.
  const at::Tensor area =
      ((r.select(1, 3) - r.select(1, 1) + off) * (r.select(1, 4) - r.select(1, 2) + off))
          .clamp_min(0);
  // With scale 224 and level 4, a side of 224 gives level 4 and 112 gives 3. The 1e-6 keeps log2
  // finite for an empty box, which the clamp then puts on min_level.
  const at::Tensor lvl = (level + at::log2(area.sqrt() / scale + 1e-6))
                             .floor()
                             .clamp(static_cast<double>(min_level), static_cast<double>(max_level));
  std::vector<at::Tensor> outs, picks;
  for (int64_t l = min_level; l <= max_level; ++l) {
    const at::Tensor pick = (lvl == l).nonzero().reshape({-1});
    outs.push_back(r.index_select(0, pick));
    picks.push_back(pick);
  }
  // Sorting the joined picks inverts their permutation: picks {2} and {0, 1} join as 2, 0, 1 and
  // give 1, 2, 0, which selects the original rows 0, 1, 2 from the joined levels.
  const at::Tensor restore = std::get<1>(at::cat(picks).sort(true, 0, false)).to(at::kInt);
  // Four outputs are fixed by the schema, so max_level - min_level must be 3, as with levels 2 to
  // 5.
  return {outs[0], outs[1], outs[2], outs[3], restore};
}

// Output row i is input row indices[i]; given the restore index of distribute_fpn_proposals, it
// puts per-level results back in region order.
at::Tensor batch_permutation(const at::Tensor& x, const at::Tensor& indices) {
  return x.index_select(0, indices.to(at::kLong));
}

}  // namespace

// Registration runs when the binary is loaded. Each schema must agree with its function's C++
// argument and return types, or registration throws; a namespace can have one such block per
// process.
TORCH_LIBRARY(_caffe2, m) {
  m.def(
      "RoIAlign(Tensor features, Tensor rois, str order, float spatial_scale, int pooled_h, int "
      "pooled_w, int sampling_ratio, bool aligned) -> Tensor",
      roi_align);
  m.def(
      "GenerateProposals(Tensor scores, Tensor bbox_deltas, Tensor im_info, Tensor anchors, float "
      "spatial_scale, int pre_nms_topN, int post_nms_topN, float nms_thresh, float min_size, bool "
      "angle_bound_on, int angle_bound_lo, int angle_bound_hi, float clip_angle_thresh, bool "
      "legacy_plus_one) -> (Tensor, Tensor)",
      generate_proposals);
  m.def(
      "BBoxTransform(Tensor rois, Tensor deltas, Tensor im_info, float[] weights, bool "
      "apply_scale, bool rotated, bool angle_bound_on, int angle_bound_lo, int angle_bound_hi, "
      "float clip_angle_thresh, bool legacy_plus_one) -> (Tensor, Tensor)",
      bbox_transform);
  // Arguments bind by position, so the unnamed C++ parameters must stay as placeholders even
  // though their values are ignored.
  m.def(
      "BoxWithNMSLimit(Tensor scores, Tensor boxes, Tensor batch_splits, float score_thresh, float "
      "nms, int detections_per_im, bool soft_nms_enabled, str soft_nms_method, float "
      "soft_nms_sigma, float soft_nms_min_score_thres, bool rotated, bool cls_agnostic_bbox_reg, "
      "bool input_boxes_include_bg_cls, bool output_classes_include_bg_cls, bool legacy_plus_one) "
      "-> (Tensor, Tensor, Tensor, Tensor, Tensor, Tensor)",
      box_with_nms_limit);
  m.def(
      "CollectRpnProposals(Tensor[] input_list, int rpn_max_level, int rpn_min_level, int "
      "rpn_post_nms_topN) -> Tensor",
      collect_rpn_proposals);
  // The maximum level precedes the minimum here and in the function; both are int, so swapping
  // them in one place would still register.
  m.def(
      "DistributeFpnProposals(Tensor rois, int roi_canonical_scale, int roi_canonical_level, int "
      "roi_max_level, int roi_min_level, bool legacy_plus_one) -> (Tensor, Tensor, Tensor, "
      "Tensor, Tensor)",
      distribute_fpn_proposals);
  m.def("BatchPermutation(Tensor X, Tensor indices) -> Tensor", batch_permutation);
}
