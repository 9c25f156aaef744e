// Float forwards of the region layers of two-stage detectors: ROI max
// pooling, position-sensitive ROI average pooling and the region proposals,
// with the QY7104X kernels' arithmetic (bin edges, rounding, anchors, the
// +1 box sizes of the suppression). None has an 8-bit form: the calibration
// keeps them in float.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "float_only_layer.hpp"
#include "jfw/layers.hpp"
#include "layer_text.hpp"

namespace jfw {

namespace {

// A bin edge clamped into [lo, hi]; not-a-number gives lo.
int clamp_edge(float v, int lo, int hi) {
  // The negated comparison is what catches not-a-number. Both range tests come before the cast
  // because converting a float outside int's range is undefined.
  if (!(v >= static_cast<float>(lo))) return lo;
  if (v > static_cast<float>(hi)) return hi;
  return static_cast<int>(v);
}

// Bins [lo, hi) of one region along one axis of `size` cells.
void region_bins(int size, int bins, float start, float bin, std::vector<int>& lo,
                 std::vector<int>& hi) {
  lo.resize(bins);
  hi.resize(bins);
  for (int i = 0; i < bins; ++i) {
    // Rounding the low edge down and the high edge up lets neighbouring bins share cells: start 0
    // and bin 1.5 give [0, 2) and [1, 3). A bin wholly past the map clamps to lo == hi, for
    // example 10 and 10 on a 10-cell axis, which pool_regions treats as empty.
    lo[i] = clamp_edge(std::floor(static_cast<float>(i) * bin + start), 0, size);
    hi[i] = clamp_edge(std::ceil(static_cast<float>(i + 1) * bin + start), 0, size);
  }
}

// The region rows of bottom 1: five values each (batch index, x1, y1, x2,
// y2), every batch index within the feature map's images.
void check_regions(const LayerParameter& p, const Blob<float>& map, const Blob<float>& rois) {
  JFW_REFUSE_UNLESS(rois.num_axes() >= 2 && rois.count(1) == 5)
      << where(p) << ": the regions are " << rois.shape_string() << ", rows of five values needed";
  const float* r = rois.cpu_data<float>();
  // The batch indices are data, so they are checked in each forward and not in Reshape.
  // Not-a-number fails the comparison and is refused; a fractional index such as 0.7 passes and
  // pool_regions truncates it to 0.
  for (int i = 0; i < rois.shape(0); ++i) {
    const float b = r[5 * static_cast<int64_t>(i)];
    JFW_REFUSE_UNLESS(b >= 0.0f && b < static_cast<float>(map.num()))
        << where(p) << ": region " << i << " names image " << b << " of " << map.num();
  }
}

// Pools every region of `rois` over the map (N, C, H, W) into `out`
// (R, out_c, ph, pw); `bins` gives a region's start and bin sizes (h, w),
// `pool` one output value from the input plane and its bin.
template <typename Bins, typename Pool>
void pool_regions(const Blob<float>& map, const Blob<float>& rois, int out_c, int ph, int pw,
                  float* out, const Bins& bins, const Pool& pool) {
  const int c = map.channels(), h = map.height(), w = map.width();
  const float* in = map.cpu_data<float>();
  const float* r = rois.cpu_data<float>();
  // Kept outside the loop so that the regions reuse the same storage; region_bins resizes and
  // overwrites all four.
  std::vector<int> ylo, yhi, xlo, xhi;
  for (int n = 0; n < rois.shape(0); ++n) {
    const float* v = r + 5 * static_cast<int64_t>(n);
    // Used as an offset into the map without a further test, so check_regions must have run on the
    // same blobs.
    const int64_t b = static_cast<int64_t>(v[0]);
    float start_h, start_w, bin_h, bin_w;
    // v + 1 skips the batch index: inside `bins`, v[0] to v[3] are x1, y1, x2, y2.
    bins(v + 1, start_h, start_w, bin_h, bin_w);
    region_bins(h, ph, start_h, bin_h, ylo, yhi);
    region_bins(w, pw, start_w, bin_w, xlo, xhi);
    for (int k = 0; k < out_c; ++k)
      for (int i = 0; i < ph; ++i)
        for (int j = 0; j < pw; ++j) {
          float& o = out[((static_cast<int64_t>(n) * out_c + k) * ph + i) * pw + j];
          // An empty bin gives zero. Both pools depend on this test: MaxOfBin reads the bin's
          // first cell unconditionally and MeanOfBin divides by its cell count.
          if (yhi[i] <= ylo[i] || xhi[j] <= xlo[j]) {
            o = 0.0f;
            continue;
          }
          // `pool.channel` chooses the input plane, which is how max pooling and
          // position-sensitive pooling share this loop. The offset is computed in 64 bits.
          const float* plane = in + (b * c + pool.channel(k, i, j)) * int64_t{h} * w;
          o = pool(plane, w, ylo[i], yhi[i], xlo[j], xhi[j]);
        }
  }
}

struct MaxOfBin {
  int channel(int k, int, int) const { return k; }
  float operator()(const float* plane, int w, int y0, int y1, int x0, int x1) const {
    // Starting from a cell of the bin and not from zero keeps the maximum right when all values
    // are negative.
    float m = plane[int64_t{y0} * w + x0];
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) m = std::max(m, plane[int64_t{y} * w + x]);
    return m;
  }
};

// Each output position (i, j) averages a channel of its own: with group 3, output channel 2 at (1,
// 0) reads input channel (2*3 + 1)*3 + 0 = 21.
struct MeanOfBin {
  int group;
  int channel(int k, int i, int j) const { return (k * group + i) * group + j; }
  float operator()(const float* plane, int w, int y0, int y1, int x0, int x1) const {
    float s = 0.0f;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) s += plane[int64_t{y} * w + x];
    // Divides by the cells left after clamping to the map, so a bin cut by the border is still a
    // true mean of what it covers.
    return s / static_cast<float>((y1 - y0) * (x1 - x0));
  }
};

}  // namespace

template <typename Dtype>
void ROIPoolingLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const ROIPoolingParameter& p = lp.roi_pooling_param();
  JFW_REFUSE_UNLESS(p.pooled_h() > 0 && p.pooled_w() > 0)
      << where(lp) << ": pooled_h " << p.pooled_h() << ", pooled_w " << p.pooled_w();
  JFW_REFUSE_UNLESS(bottom[0]->num_axes() == 4)
      << where(lp) << ": the feature map is " << bottom[0]->shape_string() << ", NCHW needed";
  // Tests the shape alone; the values of the regions are checked in the forward. Trailing axes of
  // extent 1 are accepted, since just the count per row matters.
  JFW_REFUSE_UNLESS(bottom[1]->num_axes() >= 2 && bottom[1]->count(1) == 5)
      << where(lp) << ": the regions are " << bottom[1]->shape_string()
      << ", rows of five values needed";
  top[0]->Reshape({bottom[1]->shape(0), bottom[0]->channels(), static_cast<int>(p.pooled_h()),
                   static_cast<int>(p.pooled_w())});
}

template <typename Dtype>
void ROIPoolingLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const ROIPoolingParameter& p = lp.roi_pooling_param();
  // Has to come before pool_regions, which turns the batch index into a memory offset.
  check_regions(lp, *bottom[0], *bottom[1]);
  const int ph = static_cast<int>(p.pooled_h()), pw = static_cast<int>(p.pooled_w());
  const float scale = p.spatial_scale();
  // Corners rounded half away from zero on the map's grid, both ends
  // inclusive; a region is at least one cell.
  auto bins = [&](const float* v, float& sh, float& sw, float& bh, float& bw) {
    // With scale 0.0625, x1 = 40 and x2 = 200 scale to 2.5 and 12.5 and round to 3 and 13, so rw =
    // 11. For pooled_w = 2 the bin is 5.5 wide, and region_bins gives [3, 9) and [8, 14) on a map
    // wide enough.
    sw = std::round(scale * v[0]);
    sh = std::round(scale * v[1]);
    const float ew = std::round(scale * v[2]), eh = std::round(scale * v[3]);
    const float rh = std::max(eh - sh + 1.0f, 1.0f), rw = std::max(ew - sw + 1.0f, 1.0f);
    bh = rh / static_cast<float>(ph);
    bw = rw / static_cast<float>(pw);
  };
  pool_regions(*bottom[0], *bottom[1], bottom[0]->channels(), ph, pw,
               top[0]->template mutable_cpu_data<float>(), bins, MaxOfBin{});
}

template <typename Dtype>
void PSROIPoolingLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const PSROIPoolingParameter& p = lp.psroi_pooling_param();
  JFW_REFUSE_UNLESS(p.output_dim() > 0 && p.group_size() > 0)
      << where(lp) << ": output_dim " << p.output_dim() << ", group_size " << p.group_size();
  JFW_REFUSE_UNLESS(bottom[0]->num_axes() == 4)
      << where(lp) << ": the feature map is " << bottom[0]->shape_string() << ", NCHW needed";
  // A 64-bit group size keeps the product below from overflowing int. MeanOfBin needs exactly this
  // channel count: output_dim 2 and group_size 3 take 18 channels.
  const int64_t g = p.group_size();
  JFW_REFUSE_UNLESS(bottom[0]->channels() == int64_t{p.output_dim()} * g * g)
      << where(lp) << ": " << bottom[0]->channels()
      << " channels, output_dim x group_size^2 = " << int64_t{p.output_dim()} * g * g << " needed";
  JFW_REFUSE_UNLESS(bottom[1]->num_axes() >= 2 && bottom[1]->count(1) == 5)
      << where(lp) << ": the regions are " << bottom[1]->shape_string()
      << ", rows of five values needed";
  top[0]->Reshape({bottom[1]->shape(0), p.output_dim(), p.group_size(), p.group_size()});
}

template <typename Dtype>
void PSROIPoolingLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const PSROIPoolingParameter& p = lp.psroi_pooling_param();
  check_regions(lp, *bottom[0], *bottom[1]);
  const int g = p.group_size();
  const float scale = p.spatial_scale();
  // Rounded corners scaled onto the map, the far ends one cell on; a
  // region is at least 0.1 wide and high.
  auto bins = [&](const float* v, float& sh, float& sw, float& bh, float& bw) {
    // Rounds in the regions' own coordinates and scales afterwards, the opposite order to ROI max
    // pooling, so the start may stay fractional. With scale 0.0625, x1 = 40 and x2 = 199 give 2.5
    // and 200 * 0.0625 = 12.5, a width of 10; for group_size 2 the bins are [2, 8) and [7, 13).
    sw = std::round(v[0]) * scale;
    sh = std::round(v[1]) * scale;
    const float ew = static_cast<float>((std::round(static_cast<double>(v[2])) + 1.0) * scale);
    const float eh = static_cast<float>((std::round(static_cast<double>(v[3])) + 1.0) * scale);
    float rw = ew - sw, rh = eh - sh;
    // Written as a negation so that a width that is negative or not a number also becomes 0.1.
    if (!(rw > 0.1f)) rw = 0.1f;
    if (!(rh > 0.1f)) rh = 0.1f;
    bw = rw / static_cast<float>(g);
    bh = rh / static_cast<float>(g);
  };
  pool_regions(*bottom[0], *bottom[1], p.output_dim(), g, g,
               top[0]->template mutable_cpu_data<float>(), bins, MeanOfBin{g});
}

namespace {

// Rows of one image the proposals keep at most, and candidates entering
// the suppression at most.
constexpr int kMaxRowsPerImage = 1000;
constexpr int kMaxSuppressed = 4800;

// Shared by Reshape, which sizes the top with it, and Forward_cpu, which caps the written rows
// with it; the two must agree or rows would run past the top. A post_nms_topn of 300 gives 300,
// while 0 or 6000 gives 1000.
int rpn_rows_per_image(const RPNParameter& p) {
  return p.post_nms_topn() > 0 ? std::min(p.post_nms_topn(), kMaxRowsPerImage) : kMaxRowsPerImage;
}

struct Box {
  float x1, y1, x2, y2;
};

// The anchors of a base_size cell: ratios 0.5, 1, 2 (outer) by scales 8,
// 16, 32 (inner), sizes rounded half away from zero.
std::vector<Box> rpn_anchors(int base_size) {
  // For base_size 16, ratio 0.5 and scale 8: ws = round(22.63) = 23, hs = round(11.5) = 12, so the
  // anchor is 184 by 96 around (8, 8), from (-84, -40) to (99, 55) with inclusive far corners. The
  // order of the result matters, as Forward_cpu uses an anchor's position to pick its score and
  // delta channels.
  const float ratios[3] = {0.5f, 1.0f, 2.0f};
  const float scales[3] = {8.0f, 16.0f, 32.0f};
  const float base = static_cast<float>(base_size);
  std::vector<Box> a;
  for (float r : ratios)
    for (float s : scales) {
      const float ws = std::round(std::sqrt(base * base / r));
      // Derived from the rounded width, so the rounding of ws carries over into the height.
      const float hs = std::round(ws * r);
      const float w = ws * s, h = hs * s;
      const float x1 = 0.5f * base - 0.5f * w, y1 = 0.5f * base - 0.5f * h;
      a.push_back({x1, y1, x1 + w - 1.0f, y1 + h - 1.0f});
    }
  return a;
}

// Greedy suppression of `boxes` in the order of `order`: a box goes when a
// kept one covers it with intersection >= thresh x union (+1 sizes).
std::vector<int> suppress(const std::vector<Box>& boxes, const std::vector<int>& order,
                          float thresh, int limit) {
  auto side = [](float a, float b) { return std::max(b - a + 1.0f, 0.0f); };
  std::vector<int> kept;
  for (int i : order) {
    // `order` runs from the best score down, so stopping at the limit leaves out the weaker
    // candidates.
    if (static_cast<int>(kept.size()) >= limit) break;
    const Box& b = boxes[i];
    const float area = side(b.x1, b.x2) * side(b.y1, b.y2);
    // The first box is kept whatever its area; later ones without area are dropped before any
    // comparison.
    bool keep = kept.empty() || area > 0.0f;
    for (size_t k = 0; k < kept.size() && keep; ++k) {
      const Box& o = boxes[kept[k]];
      const float iw = std::max(std::min(b.x2, o.x2) - std::max(b.x1, o.x1) + 1.0f, 0.0f);
      const float ih = std::max(std::min(b.y2, o.y2) - std::max(b.y1, o.y1) + 1.0f, 0.0f);
      const float inter = iw * ih;
      const float uni = side(o.x1, o.x2) * side(o.y1, o.y2) + area - inter;
      // Multiplying avoids a division by an empty union. Two 10 x 10 boxes shifted by 5 along x
      // have inter = 50 and uni = 150: at thresh 0.7, 105 > 50 keeps the second, at 0.3, 45 > 50
      // fails and drops it. A thresh of 0 leaves just the first box.
      keep = uni * thresh > inter;
    }
    if (keep) kept.push_back(i);
  }
  return kept;
}

}  // namespace

template <typename Dtype>
void RPNLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const Blob<float>& scores = *bottom[0];
  const Blob<float>& deltas = *bottom[1];
  // Called for the number of anchors, 9, which does not depend on the base size passed. The scores
  // therefore need 18 channels and the deltas 36.
  const int a = static_cast<int>(rpn_anchors(16).size());
  JFW_REFUSE_UNLESS(scores.num_axes() == 4 && deltas.num_axes() == 4 &&
                    scores.channels() == 2 * a && deltas.channels() == 4 * a &&
                    deltas.num() == scores.num() && deltas.height() == scores.height() &&
                    deltas.width() == scores.width())
      << where(lp) << ": scores " << scores.shape_string() << " and deltas "
      << deltas.shape_string() << ", (N, " << 2 * a << ", H, W) and (N, " << 4 * a
      << ", H, W) needed";
  JFW_REFUSE_UNLESS(bottom[2]->count() >= 3)
      << where(lp) << ": the image information " << bottom[2]->shape_string()
      << " lacks its height, width and scale";
  JFW_REFUSE_UNLESS(lp.rpn_param().feat_stride() > 0 && lp.rpn_param().basesize() > 0)
      << where(lp) << ": feat_stride " << lp.rpn_param().feat_stride() << ", basesize "
      << lp.rpn_param().basesize();
  // The top has a fixed number of rows, enough for the largest result of each image: two images
  // with post_nms_topn 300 give 600 rows. The product is formed in 64 bits and checked before it
  // is narrowed to int.
  const int64_t rows = int64_t{scores.num()} * rpn_rows_per_image(lp.rpn_param());
  JFW_REFUSE_UNLESS(rows <= INT32_MAX) << where(lp) << ": " << rows << " proposal rows";
  top[0]->Reshape({static_cast<int>(rows), 5});
}

template <typename Dtype>
void RPNLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const RPNParameter& p = this->layer_param_.rpn_param();
  const Blob<float>& scores = *bottom[0];
  const std::vector<Box> anchors = rpn_anchors(p.basesize());
  const int A = static_cast<int>(anchors.size()), H = scores.height(), W = scores.width();
  const int64_t HW = int64_t{H} * W;
  // The first image's height, width and scale serve every image.
  const float* info = bottom[2]->template cpu_data<float>();
  // The minimum size is multiplied by the image's scale, because the decoded boxes it is compared
  // with lie in the scaled image's coordinates.
  const float min_side = static_cast<float>(p.boxminsize()) * info[2];
  const float stride = static_cast<float>(p.feat_stride());
  float* out = top[0]->template mutable_cpu_data<float>();
  // Rows beyond the proposals found stay zero. `row` runs on across images, so the proposals are
  // packed together and the unused rows gather at the end of the top.
  std::fill(out, out + top[0]->count(), 0.0f);
  int64_t row = 0;
  for (int n = 0; n < scores.num(); ++n) {
    // Skips the first A channels of the image and reads the second A as the scores; for image 1
    // and A = 9 that starts at channel 1*18 + 9 = 27.
    const float* sc = scores.cpu_data<float>() + (int64_t{n} * 2 * A + A) * HW;
    const float* d = bottom[1]->template cpu_data<float>() + int64_t{n} * 4 * A * HW;
    // Candidates anchor by anchor, cell by cell: decoded, filtered by size
    // (before clipping) and score, then clipped to the image.
    std::vector<Box> boxes;
    std::vector<float> best;
    for (int a = 0; a < A; ++a)
      for (int64_t c = 0; c < HW; ++c) {
        // The anchor is shifted to the cell's place in the image: with W = 10 and stride 16, cell
        // 23 is column 3 of row 2, so sx = 48 and sy = 32.
        const float sx = stride * static_cast<float>(c % W),
                    sy = stride * static_cast<float>(c / W);
        const Box& an = anchors[a];
        const float x1 = an.x1 + sx, y1 = an.y1 + sy;
        const float w = an.x2 + sx - x1 + 1.0f, h = an.y2 + sy - y1 + 1.0f;
        // Anchor a owns the four consecutive planes from 4*a, and the same cell in the next plane
        // lies HW values further on.
        const float* dd = d + 4 * a * HW + c;
        // The centre moves by a fraction of the anchor's size and the sides scale by an
        // exponential. Zero deltas return the anchor's centre and size: an anchor from x1 = -84
        // with w = 184 gives cx = 8 and pw = 184.
        const float cx = x1 + 0.5f * w + dd[0] * w, cy = y1 + 0.5f * h + dd[HW] * h;
        const float pw = std::exp(dd[2 * HW]) * w, ph = std::exp(dd[3 * HW]) * h;
        const float s = sc[a * HW + c];
        // The negation also drops candidates whose sides or score are not a number, which keeps
        // the sort's comparison below a valid ordering.
        if (!(pw >= min_side && ph >= min_side && s >= p.score_thresh())) continue;
        const float bx1 = cx - 0.5f * pw, by1 = cy - 0.5f * ph;
        auto clip = [](float v, float hi) { return std::min(std::max(v, 0.0f), hi); };
        // x is limited by info[1], the width, and y by info[0], the height; an edge may equal the
        // limit itself.
        boxes.push_back({clip(bx1, info[1]), clip(by1, info[0]), clip(bx1 + pw, info[1]),
                         clip(by1 + ph, info[0])});
        best.push_back(s);
      }
    std::vector<int> order(boxes.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorts indices, leaving `boxes` and `best` aligned. Being stable, it keeps equal scores in
    // anchor and then cell order, so results are repeatable.
    std::stable_sort(order.begin(), order.end(), [&](int i, int j) { return best[i] > best[j]; });
    int keep = static_cast<int>(order.size());
    // Cuts after the sort, so the lowest scores are the ones lost. A per_nms_topn of 0 sets no
    // limit of its own, yet kMaxSuppressed still applies and bounds the pairwise comparisons in
    // `suppress`.
    if (p.per_nms_topn() > 0 && p.per_nms_topn() < keep) keep = p.per_nms_topn();
    keep = std::min(keep, kMaxSuppressed);
    order.resize(keep);
    const std::vector<int> kept =
        suppress(boxes, order, p.nms_thresh(), p.post_nms_topn() > 0 ? p.post_nms_topn() : keep);
    // `suppress` may return more than the top reserves, for instance with post_nms_topn above
    // kMaxRowsPerImage, so the count is capped again before writing.
    const int rows = std::min(static_cast<int>(kept.size()), rpn_rows_per_image(p));
    for (int r = 0; r < rows; ++r, ++row) {
      const Box& b = boxes[kept[r]];
      float* o = out + 5 * row;
      // The same row layout that check_regions and pool_regions read: the image index first, then
      // the corners.
      o[0] = static_cast<float>(n);
      o[1] = b.x1;
      o[2] = b.y1;
      o[3] = b.x2;
      o[4] = b.y2;
    }
  }
}

JFW_FLOAT_ONLY_LAYER(ROIPoolingLayer)
JFW_FLOAT_ONLY_LAYER(PSROIPoolingLayer)
JFW_FLOAT_ONLY_LAYER(RPNLayer)

template class ROIPoolingLayer<float>;
template class PSROIPoolingLayer<float>;
template class RPNLayer<float>;

}  // namespace jfw
