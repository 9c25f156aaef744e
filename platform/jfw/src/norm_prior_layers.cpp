// Float forwards of the normalisation layers (LRN, Normalize, GroupNorm)
// and of the prior boxes of single-shot detectors. None has an 8-bit form:
// the calibration keeps them in float.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "float_only_layer.hpp"
#include "jfw/layers.hpp"
#include "layer_text.hpp"

namespace jfw {

namespace {

// Outer count (axis 0), channels (axis 1) and the elements per channel.
void split_nc(const LayerParameter& p, const Blob<float>& b, int64_t& n, int64_t& c,
              int64_t& inner) {
  // The forwards address element i of channel ch in outer slice o as (o * c + ch) * inner + i, so
  // an input without a channel axis is refused before any index is formed.
  JFW_REFUSE_UNLESS(b.num_axes() >= 2)
      << where(p) << ": the input has " << b.num_axes() << " axes, at least 2 needed";
  n = b.shape(0);
  c = b.shape(1);
  inner = b.count(2);
}

}  // namespace

template <typename Dtype>
void LRNLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LRNParameter& p = this->layer_param_.lrn_param();
  // Forward_cpu never looks at the region again; this refusal is what lets it assume a window over
  // channels.
  JFW_REFUSE_UNLESS(p.norm_region() == LRNParameter::ACROSS_CHANNELS)
      << where(this->layer_param_) << ": only the normalisation across channels is computed";
  // local_size divides alpha in Forward_cpu, so 0 has to stop here.
  JFW_REFUSE_UNLESS(p.local_size() > 0) << where(this->layer_param_) << ": local_size 0";
  JFW_REFUSE_UNLESS(bottom[0]->num_axes() >= 2)
      << where(this->layer_param_) << ": the input has " << bottom[0]->num_axes()
      << " axes, at least 2 needed";
  // When the layer runs in place, top and bottom are one blob that already has the right shape.
  if (top[0] != bottom[0]) top[0]->ReshapeLike(*bottom[0]);
}

template <typename Dtype>
void LRNLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const LRNParameter& p = this->layer_param_.lrn_param();
  int64_t n, c, inner;
  split_nc(this->layer_param_, *bottom[0], n, c, inner);
  // The window starts (size - 1) / 2 channels before the current one. Size 5 covers ch-2 to ch+2;
  // an even size leans forward, so size 4 covers ch-1 to ch+2.
  const int64_t size = p.local_size(), before = (size - 1) / 2;
  const float* x = bottom[0]->template cpu_data<float>();
  // Results collect in y because top may be the bottom blob: channel ch+1 still needs the unscaled
  // value of channel ch for its own window, so nothing may be overwritten until the last channel
  // is done.
  std::vector<float> y(static_cast<size_t>(bottom[0]->count()));
  for (int64_t o = 0; o < n; ++o) {
    for (int64_t ch = 0; ch < c; ++ch) {
      // The window is cut at the first and last channel, with hi exclusive. For 8 channels and
      // size 5, channel 0 gets lo 0 and hi 3, so three squares are summed.
      const int64_t lo = std::max<int64_t>(0, ch - before);
      const int64_t hi = std::min<int64_t>(c, ch - before + size);
      for (int64_t i = 0; i < inner; ++i) {
        double sum = 0.0;
        for (int64_t j = lo; j < hi; ++j) {
          const double v = x[(o * c + j) * inner + i];
          sum += v * v;
        }
        const int64_t at = (o * c + ch) * inner + i;
        // The divisor stays the full window size even where the window was cut at the border. With
        // k 1, alpha 1, size 5 and a sum of 10, scale is 1 + 0.2 * 10 = 3, and the element is
        // multiplied by 3 to the power -beta.
        const double scale = p.k() + p.alpha() / static_cast<double>(size) * sum;
        y[static_cast<size_t>(at)] = static_cast<float>(x[at] * std::pow(scale, -p.beta()));
      }
    }
  }
  std::copy(y.begin(), y.end(), top[0]->template mutable_cpu_data<float>());
}

template <typename Dtype>
void NormalizeLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  int64_t n, c, inner;
  split_nc(lp, *bottom[0], n, c, inner);
  JFW_REFUSE_UNLESS(!this->blobs().empty()) << where(lp) << ": no scale blob";
  // A shared scale is a single number; otherwise there is one per channel, which Forward_cpu
  // indexes by ch. The count must match exactly.
  const int64_t want = lp.norm_param().channel_shared() ? 1 : c;
  JFW_REFUSE_UNLESS(this->blobs()[0]->count() == want)
      << where(lp) << ": " << this->blobs()[0]->count() << " scale values, " << want << " expected";
  if (top[0] != bottom[0]) top[0]->ReshapeLike(*bottom[0]);
}

template <typename Dtype>
void NormalizeLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const NormalizeParameter& p = this->layer_param_.norm_param();
  int64_t n, c, inner;
  split_nc(this->layer_param_, *bottom[0], n, c, inner);
  const float* x = bottom[0]->template cpu_data<float>();
  const float* scale = this->blobs()[0]->template cpu_data<float>();
  std::vector<float> y(static_cast<size_t>(bottom[0]->count()));
  for (int64_t o = 0; o < n; ++o) {
    const float* xs = x + o * c * inner;
    // One sum of squares per spatial position, started afresh for each outer slice so that batch
    // items do not influence each other.
    std::vector<double> norm(static_cast<size_t>(inner), 0.0);
    for (int64_t ch = 0; ch < c; ++ch) {
      for (int64_t i = 0; i < inner; ++i) {
        // The first factor is widened before the multiplication, so the square is formed and added
        // in double.
        norm[static_cast<size_t>(i)] +=
            static_cast<double>(xs[ch * inner + i]) * xs[ch * inner + i];
      }
    }
    // Across the whole slice there is one norm for all positions. Writing that total back to each
    // position lets the division below serve both modes unchanged.
    if (p.across_spatial()) {
      double all = 0.0;
      for (double v : norm) all += v;
      std::fill(norm.begin(), norm.end(), all);
    }
    // eps goes in under the root, so with a positive eps a position whose channels are all zero
    // gives 0 rather than 0 / 0. Channels 3 and 4 give a norm of about 5, hence outputs near 0.6
    // and 0.8 before the scale. All norms are final before the first division.
    for (double& v : norm) v = std::sqrt(v + p.eps());
    for (int64_t ch = 0; ch < c; ++ch) {
      const double s = scale[p.channel_shared() ? 0 : ch];
      for (int64_t i = 0; i < inner; ++i) {
        const int64_t at = (o * c + ch) * inner + i;
        y[static_cast<size_t>(at)] =
            static_cast<float>(xs[ch * inner + i] / norm[static_cast<size_t>(i)] * s);
      }
    }
  }
  std::copy(y.begin(), y.end(), top[0]->template mutable_cpu_data<float>());
}

template <typename Dtype>
void GroupNormLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const GroupNormParameter& p = lp.group_norm_param();
  int64_t n, c, inner;
  split_nc(lp, *bottom[0], n, c, inner);
  // The test for a positive group_num comes first and guards the modulo. Equal groups are required
  // because Forward_cpu uses one per_group for all of them: 8 channels in 4 groups make 2 channels
  // each.
  JFW_REFUSE_UNLESS(p.group_num() > 0 && c % p.group_num() == 0)
      << where(lp) << ": group_num " << p.group_num() << " does not divide " << c << " channels";
  JFW_REFUSE_UNLESS(p.affine() >= 0 && p.affine() <= 3) << where(lp) << ": affine " << p.affine();
  // affine is a pair of bits: bit 0 asks for a scale blob, bit 1 for a bias blob. Values 1 and 2
  // therefore need one blob, 3 needs two and 0 none.
  const size_t want = (p.affine() & 1) + ((p.affine() >> 1) & 1);
  JFW_REFUSE_UNLESS(this->blobs().size() >= want)
      << where(lp) << ": " << this->blobs().size() << " blobs, affine " << p.affine() << " needs "
      << want;
  // Just the blobs that affine asks for are checked; further ones are accepted and left unread.
  for (size_t i = 0; i < want; ++i) {
    JFW_REFUSE_UNLESS(this->blobs()[i]->count() == c)
        << where(lp) << ": blob " << i << " holds " << this->blobs()[i]->count() << " values for "
        << c << " channels";
  }
  if (top[0] != bottom[0]) top[0]->ReshapeLike(*bottom[0]);
}

template <typename Dtype>
void GroupNormLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const GroupNormParameter& p = this->layer_param_.group_norm_param();
  int64_t n, c, inner;
  split_nc(this->layer_param_, *bottom[0], n, c, inner);
  const int affine = p.affine();
  const float* scale = (affine & 1) ? this->blobs()[0]->template cpu_data<float>() : nullptr;
  // The bias follows the scale when there is one. affine & 1 is thus its index: blob 1 for affine
  // 3, blob 0 for affine 2.
  const float* bias =
      (affine & 2) ? this->blobs()[affine & 1]->template cpu_data<float>() : nullptr;
  const int64_t per_group = c / p.group_num(), len = per_group * inner;
  const float* x = bottom[0]->template cpu_data<float>();
  std::vector<float> y(static_cast<size_t>(bottom[0]->count()));
  for (int64_t o = 0; o < n; ++o) {
    for (int64_t g = 0; g < p.group_num(); ++g) {
      // The channels of a group lie next to each other, so a group is one flat run of len
      // elements. With 8 channels, 4 groups and inner 10, slice 1 and group 2 start at (8 + 4) *
      // 10 = 120.
      const int64_t base = (o * c + g * per_group) * inner;
      double mean = 0.0, var = 0.0;
      for (int64_t i = 0; i < len; ++i) mean += x[base + i];
      mean /= static_cast<double>(len);
      // The variance needs the finished mean, hence a second pass. It divides by len, not len - 1.
      for (int64_t i = 0; i < len; ++i) var += (x[base + i] - mean) * (x[base + i] - mean);
      var /= static_cast<double>(len);
      // A group of equal values has variance 0; a positive eps keeps inv finite, and the centred
      // values then come out as 0.
      const double inv = 1.0 / std::sqrt(var + p.eps());
      for (int64_t i = 0; i < len; ++i) {
        // Statistics are per group but scale and bias are per channel, so the channel is recovered
        // from the position in the run. Group 2 of 2 channels with inner 10 and i 13 gives channel
        // 4 + 1 = 5.
        const int64_t ch = g * per_group + i / inner;
        double v = (x[base + i] - mean) * inv;
        if (scale != nullptr) v *= scale[ch];
        if (bias != nullptr) v += bias[ch];
        y[static_cast<size_t>(base + i)] = static_cast<float>(v);
      }
    }
  }
  std::copy(y.begin(), y.end(), top[0]->template mutable_cpu_data<float>());
}

// Turns the parameter into plain lists and numbers. Reshape sizes the top from num_priors and
// Forward_cpu calls this again before writing the boxes, so num_priors must equal the number of
// boxes that compute_prior_boxes writes per cell.
PriorBoxSetup prior_box_setup(const PriorBoxParameter& prior_box_param) {
  PriorBoxSetup s;
  JFW_CHECK_TEXT(prior_box_param.min_size_size() > 0, "prior_box_param.min_size_size() > 0");
  for (int i = 0; i < prior_box_param.min_size_size(); ++i) {
    s.min_sizes.push_back(prior_box_param.min_size(i));
    JFW_CHECK_TEXT(s.min_sizes.back() > 0, "min_sizes_.back() > 0");
  }
  // Ratio 1 is present from the start. It stands for the square box of the min size, which
  // compute_prior_boxes writes separately.
  s.aspect_ratios.push_back(1.0f);
  s.flip = prior_box_param.flip();
  for (int i = 0; i < prior_box_param.aspect_ratio_size(); ++i) {
    const float ar = prior_box_param.aspect_ratio(i);
    bool seen = false;
    for (float have : s.aspect_ratios) {
      // Ratios closer than 1e-6 to one already held are dropped, including a listed 1. With flip,
      // ratios 2, 0.5 and 3 become 1, 2, 0.5, 3, 0.333: the listed 0.5 is already there as the
      // inverse of 2.
      if (static_cast<double>(std::fabs(ar - have)) < 1e-6) {
        seen = true;
        break;
      }
    }
    if (seen) continue;
    s.aspect_ratios.push_back(ar);
    if (s.flip) s.aspect_ratios.push_back(1.0f / ar);
  }
  // Each min size gets one box per ratio, and each max size adds one more below. Five ratios with
  // two min and two max sizes make 5 * 2 + 2 = 12 priors per cell.
  s.num_priors = static_cast<int>(s.aspect_ratios.size() * s.min_sizes.size());
  if (prior_box_param.max_size_size() > 0) {
    JFW_CHECK_TEXT(prior_box_param.min_size_size() == prior_box_param.max_size_size(),
                   "prior_box_param.min_size_size() == prior_box_param.max_size_size()");
    for (int i = 0; i < prior_box_param.max_size_size(); ++i) {
      s.max_sizes.push_back(prior_box_param.max_size(i));
      // Max sizes pair with min sizes by position, and each must exceed its partner.
      JFW_CHECK_TEXT(s.max_sizes[i] > s.min_sizes[i], "max_sizes_[i] > min_sizes_[i]");
      s.num_priors += 1;
    }
  }
  s.clip = prior_box_param.clip();
  // Either four variances, one per box coordinate, or one for all four; two or three fail the
  // check. With none given, 0.1 is used.
  if (prior_box_param.variance_size() > 1) {
    JFW_CHECK_TEXT(prior_box_param.variance_size() == 4, "prior_box_param.variance_size() == 4");
    for (int i = 0; i < prior_box_param.variance_size(); ++i) {
      JFW_CHECK_TEXT(prior_box_param.variance(i) > 0, "prior_box_param.variance(i) > 0");
      s.variance.push_back(prior_box_param.variance(i));
    }
  } else if (prior_box_param.variance_size() == 1) {
    JFW_CHECK_TEXT(prior_box_param.variance(0) > 0, "prior_box_param.variance(0) > 0");
    s.variance.push_back(prior_box_param.variance(0));
  } else {
    s.variance.push_back(0.1f);
  }
  // Separate sides and a common size exclude each other. If the result leaves either side at 0,
  // both layer methods turn to the second bottom for the image size.
  if (prior_box_param.has_img_h() || prior_box_param.has_img_w()) {
    JFW_CHECK_TEXT(!prior_box_param.has_img_size(), "!prior_box_param.has_img_size()");
    s.img_h = static_cast<int>(prior_box_param.img_h());
    s.img_w = static_cast<int>(prior_box_param.img_w());
  } else if (prior_box_param.has_img_size()) {
    s.img_h = s.img_w = static_cast<int>(prior_box_param.img_size());
  }
  // The same pattern for the distance between cell centres; a step of 0 in either direction makes
  // compute_prior_boxes derive both.
  if (prior_box_param.has_step_h() || prior_box_param.has_step_w()) {
    JFW_CHECK_TEXT(!prior_box_param.has_step(), "!prior_box_param.has_step()");
    s.step_h = prior_box_param.step_h();
    s.step_w = prior_box_param.step_w();
  } else if (prior_box_param.has_step()) {
    s.step_h = s.step_w = prior_box_param.step();
  }
  s.offset = prior_box_param.offset();
  return s;
}

// Writes boxes row by row, cell by cell; within a cell each min size gives its square, then the
// square for its max size, then the other ratios. The caller must provide room for layer_w *
// layer_h * num_priors * 4 coordinates, and for as many variances from variance_at on.
void compute_prior_boxes(const PriorBoxSetup& s, int layer_w, int layer_h, int img_w, int img_h,
                         float* out, int64_t variance_at) {
  float step_w = s.step_w, step_h = s.step_h;
  // The step spreads the cells evenly over the image: 300 pixels over 10 cells give 30, so with
  // offset 0.5 the first centre lies at 15.
  if (step_w == 0.0f || step_h == 0.0f) {
    step_w = static_cast<float>(img_w) / static_cast<float>(layer_w);
    step_h = static_cast<float>(img_h) / static_cast<float>(layer_h);
  }
  int64_t idx = 0;
  // Appends one box as left, top, right, bottom in fractions of the image. A centre of 15 and a
  // width of 30 in 300 pixels give 0 and 0.1. idx moves on with each value and later tells how
  // many were written.
  auto box = [&](float cx, float cy, float bw, float bh) {
    out[idx++] = static_cast<float>((cx - bw / 2.0) / img_w);
    out[idx++] = static_cast<float>((cy - bh / 2.0) / img_h);
    out[idx++] = static_cast<float>((cx + bw / 2.0) / img_w);
    out[idx++] = static_cast<float>((cy + bh / 2.0) / img_h);
  };
  for (int h = 0; h < layer_h; ++h) {
    for (int w = 0; w < layer_w; ++w) {
      const float cx = (static_cast<float>(w) + s.offset) * step_w;
      const float cy = (static_cast<float>(h) + s.offset) * step_h;
      for (size_t k = 0; k < s.min_sizes.size(); ++k) {
        // Box sides are whole pixels.
        const int m = static_cast<int>(s.min_sizes[k]);
        box(cx, cy, static_cast<float>(m), static_cast<float>(m));
        if (!s.max_sizes.empty()) {
          JFW_CHECK_TEXT(s.min_sizes.size() == s.max_sizes.size(),
                         "min_sizes_.size() == max_sizes_.size()");
          const int big = static_cast<int>(s.max_sizes[k]);
          // The extra square has the geometric mean of both sizes as its side: 30 and 60 give the
          // root of 1800, about 42.4.
          const float side = static_cast<float>(std::sqrt(static_cast<double>(m * big)));
          box(cx, cy, side, side);
        }
        for (float ar : s.aspect_ratios) {
          // Ratio 1 was already written as the min-size square; writing it again would exceed
          // num_priors.
          if (std::fabs(static_cast<double>(ar) - 1.0) < 1e-6) continue;
          // Width and height keep the area m * m while their quotient is ar. With ar 4 and m 30
          // the box is 60 by 15.
          const float root = std::sqrt(ar);
          box(cx, cy, root * static_cast<float>(m), static_cast<float>(m) / root);
        }
      }
    }
  }
  if (s.clip) {
    // Clipping runs before the variances are written and stops at idx, so it touches coordinates
    // alone.
    for (int64_t i = 0; i < idx; ++i) out[i] = std::min(std::max(out[i], 0.0f), 1.0f);
  }
  float* var = out + variance_at;
  // One variance per coordinate: a single value is repeated, four are cycled in box order, so i 6
  // takes variance[2].
  for (int64_t i = 0; i < idx; ++i) var[i] = s.variance[s.variance.size() == 1 ? 0 : i % 4];
}

template <typename Dtype>
void PriorBoxLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const PriorBoxParameter& p = lp.prior_box_param();
  if (p.has_dim()) {
    // Stored priors: the top is the stored blob.
    JFW_REFUSE_UNLESS(!this->blobs().empty()) << where(lp) << ": dim is set but no stored priors";
    top[0]->ReshapeLike(*this->blobs()[0]);
    return;
  }
  const PriorBoxSetup s = prior_box_setup(p);
  // Without a configured image size Forward_cpu reads bottom[1], so its presence is settled here.
  if (s.img_w == 0 || s.img_h == 0) {
    JFW_CHECK_TEXT(bottom.size() == 2, "bottom.size() == 2")
        << "PriorBox layer must has 2 and only 2 inputs!";
  }
  // The product is formed in 64 bits so that a size too large for an int extent is refused instead
  // of wrapping. A 10 by 10 map with 6 priors gives 2400, and the top becomes 1 x 2 x 2400: boxes
  // in the first row, variances in the second.
  const int64_t plane = int64_t(bottom[0]->height()) * bottom[0]->width() * s.num_priors * 4;
  JFW_REFUSE_UNLESS(plane > 0 && plane <= INT32_MAX)
      << where(lp) << ": " << plane << " prior values";
  top[0]->Reshape(std::vector<int>{1, 2, static_cast<int>(plane)});
}

template <typename Dtype>
void PriorBoxLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const PriorBoxParameter& p = lp.prior_box_param();
  float* out = top[0]->template mutable_cpu_data<float>();
  if (p.has_dim()) {
    const float* stored = this->blobs()[0]->template cpu_data<float>();
    // Reshape gave the top the shape of the stored blob, so the top's count is also the length of
    // the source.
    std::copy(stored, stored + top[0]->count(), out);
    return;
  }
  const PriorBoxSetup s = prior_box_setup(p);
  int img_w = s.img_w, img_h = s.img_h;
  // This is the condition Reshape tested when it demanded two bottoms. A single missing side
  // replaces both.
  if (img_w == 0 || img_h == 0) {
    img_w = bottom[1]->width();
    img_h = bottom[1]->height();
  }
  // The offset of the second row is where the variances begin, 2400 in a top of 1 x 2 x 2400.
  compute_prior_boxes(s, bottom[0]->width(), bottom[0]->height(), img_w, img_h, out,
                      top[0]->offset(0, 1));
}

JFW_FLOAT_ONLY_LAYER(LRNLayer)
JFW_FLOAT_ONLY_LAYER(NormalizeLayer)
JFW_FLOAT_ONLY_LAYER(GroupNormLayer)
JFW_FLOAT_ONLY_LAYER(PriorBoxLayer)

template class LRNLayer<float>;
template class NormalizeLayer<float>;
template class GroupNormLayer<float>;
template class PriorBoxLayer<float>;

}  // namespace jfw
