// Forwards of the YOLO detection layers: the per-head output stage and the
// YOLOv3 detection output, in float; their 8-bit forms read the bottoms
// back in float and write float tops.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "jfw/layers.hpp"
#include "layer_text.hpp"

namespace jfw {

namespace {

// Very negative inputs overflow exp to infinity and give exactly 0, large ones round to exactly 1,
// so both ends of [0, 1] can occur.
float logistic(float v) { return 1.0f / (1.0f + std::exp(-v)); }

// Rows of seven floats per detection and the rows kept per image.
constexpr int kRowFloats = 7;
// Also the bound on the writes: Reshape sizes the top for this many rows per image and Forward_cpu
// stops keeping boxes at the same number.
constexpr int kKeepTopK = 200;

// One box, its fields in the order of an output row. x and y are the centre as fractions of the
// grid, w and h the sides as fractions of grid size times stride.
struct Detection {
  float image, label, score, x, y, w, h;
};

// Intersection over union of two boxes given by centre and size. Two 2 x 2 boxes whose centres lie
// 1 apart in x share 1 x 2 = 2 and give 2 / (4 + 4 - 2) = 1/3.
float overlap(const Detection& a, const Detection& b) {
  const float ix = std::min(a.x + a.w / 2, b.x + b.w / 2) - std::max(a.x - a.w / 2, b.x - b.w / 2);
  const float iy = std::min(a.y + a.h / 2, b.y + b.h / 2) - std::max(a.y - a.h / 2, b.y - b.h / 2);
  // Boxes that are apart or only touch end here. Past this point both boxes have positive sides,
  // so the union below is not zero.
  if (ix <= 0.0f || iy <= 0.0f) return 0.0f;
  const float inter = ix * iy;
  return inter / (a.w * a.h + b.w * b.h - inter);
}

}  // namespace

template <typename Dtype>
void YoloLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const YoloParameter& p = this->layer_param_.yolo_param();
  const int feat = p.classes() + p.coords() + 1;
  JFW_REFUSE_UNLESS(bottom[0]->num_axes() == 4) << where(this->layer_param_) << ": the input has "
                                                << bottom[0]->num_axes() << " axes, 4 needed";
  // Forward_cpu passes features 0 and 1 through the logistic as box centres, hence at least two
  // coords. feat > 0 is tested ahead of the remainder that divides by it. With 80 classes and 4
  // coords feat is 85, and 255 channels make 3 anchors.
  JFW_REFUSE_UNLESS(p.classes() >= 0 && p.coords() >= 2 && p.n() >= 0 && feat > 0 &&
                    bottom[0]->shape(1) % feat == 0)
      << where(this->layer_param_) << ": " << bottom[0]->shape(1)
      << " channels are no whole number of anchors of " << feat << " features";
  JFW_REFUSE_UNLESS(p.background() == 0 || p.background() == 1)
      << where(this->layer_param_) << ": background " << p.background();
  // Softmax needs channels for all n anchors; without it fewer are accepted, and Forward_cpu takes
  // the smaller of the two numbers.
  JFW_REFUSE_UNLESS(p.softmax() == 0 || (p.softmax() == 1 && bottom[0]->shape(1) >= p.n() * feat))
      << where(this->layer_param_) << ": softmax " << p.softmax() << " over " << p.n()
      << " anchors of " << bottom[0]->shape(1) / feat;
  if (top[0] != bottom[0]) top[0]->ReshapeLike(*bottom[0]);
}

// Works on planes: feature f of anchor g in image i is the run of hw values starting at ((i *
// groups + g) * feat + f) * hw.
template <typename Dtype>
void YoloLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const YoloParameter& p = this->layer_param_.yolo_param();
  const Blob<Dtype>& b = *bottom[0];
  const int64_t n = b.shape(0), c = b.shape(1), hw = b.count(2);
  const int feat = p.classes() + p.coords() + 1;
  const int64_t groups = c / feat;
  const float* x = b.template cpu_data<float>();
  // The work goes into a copy, so that x stays raw for the softmax even when top and bottom are
  // one blob. Anchor groups beyond n keep their input values.
  std::vector<float> y(x, x + b.count());
  // Kept raw: the box sizes (and without softmax a background score).
  const int raw_end = p.coords() + (p.softmax() == 0 ? p.background() : 0);
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t g = 0; g < std::min<int64_t>(groups, p.n()); ++g) {
      for (int f = 0; f < feat; ++f) {
        // With 4 coords, background 1 and no softmax, raw_end is 5: planes 2, 3 and 4 stay raw
        // while 0, 1 and the classes go through the logistic.
        if (f >= 2 && f < raw_end) continue;
        float* at = y.data() + ((i * groups + g) * feat + f) * hw;
        for (int64_t k = 0; k < hw; ++k) at[k] = logistic(at[k]);
      }
      if (p.softmax() == 0) continue;
      // Without background the softmax starts after the objectness plane, which keeps its logistic
      // value; with it that plane joins the classes. For 4 coords and 80 classes this is 80 planes
      // from 5 or 81 from 4, both ending at 85.
      const int first = p.coords() + (p.background() == 0 ? 1 : 0);
      const int classes = p.classes() + p.background();
      // Read from x, because the same planes of y have already been through the logistic.
      const float* in = x + ((i * groups + g) * feat + first) * hw;
      float* out = y.data() + ((i * groups + g) * feat + first) * hw;
      for (int64_t k = 0; k < hw; ++k) {
        // Subtracting the largest value keeps every exponent at or below 0, so exp cannot overflow
        // and the largest class alone adds 1 to the sum.
        float top_value = -INFINITY;
        for (int j = 0; j < classes; ++j) top_value = std::max(top_value, in[j * hw + k]);
        double sum = 0.0;
        for (int j = 0; j < classes; ++j) sum += std::exp(in[j * hw + k] - top_value);
        for (int j = 0; j < classes; ++j)
          out[j * hw + k] = static_cast<float>(std::exp(in[j * hw + k] - top_value) / sum);
      }
    }
  }
  std::copy(y.begin(), y.end(), top[0]->template mutable_cpu_data<float>());
}

// Checks what Forward_cpu indexes without further tests: one anchor scale per head, num_box mask
// entries per head and a bias pair per mask entry.
template <typename Dtype>
void Yolov3DetectionOutputLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const Yolov3DetectionOutputParameter& p = lp.yolov3_detection_output_param();
  const int heads = static_cast<int>(bottom.size());
  JFW_REFUSE_UNLESS(p.has_num_classes() && p.num_classes() > 0 && p.num_box() > 0)
      << where(lp) << ": num_classes and num_box must be set";
  JFW_REFUSE_UNLESS(p.mask_group_num() == static_cast<uint32_t>(heads) && heads <= 3)
      << where(lp) << ": " << heads << " inputs for " << p.mask_group_num() << " mask groups";
  JFW_REFUSE_UNLESS(p.anchors_scale_size() >= heads &&
                    p.mask_size() >= heads * static_cast<int>(p.num_box()))
      << where(lp) << ": " << p.anchors_scale_size() << " anchor scales and " << p.mask_size()
      << " mask entries for " << heads << " heads of " << p.num_box() << " boxes";
  // Entry m uses biases 2m and 2m + 1, so 18 biases allow entries 0 to 8. The 64-bit product keeps
  // a huge entry from wrapping round into the valid range.
  for (uint32_t m : p.mask()) {
    JFW_REFUSE_UNLESS(2 * int64_t{m} + 1 < p.biases_size())
        << where(lp) << ": mask entry " << m << " names no pair of the " << p.biases_size()
        << " biases";
  }
  // Each box has four coordinates, an objectness and its classes: 3 boxes of 80 classes need 255
  // channels.
  const int64_t channels = int64_t{p.num_box()} * (p.num_classes() + 5);
  for (int k = 0; k < heads; ++k) {
    JFW_REFUSE_UNLESS(bottom[k]->num_axes() == 4 && bottom[k]->shape(1) == channels &&
                      bottom[k]->shape(0) == bottom[0]->shape(0))
        << where(lp) << ": input " << k << " is not of " << bottom[0]->shape(0) << " x " << channels
        << " channels";
  }
  // The size is the worst case, as the number of detections is known only after the forward.
  top[0]->Reshape({1, 1, bottom[0]->shape(0) * kKeepTopK, kRowFloats});
}

template <typename Dtype>
void Yolov3DetectionOutputLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const Yolov3DetectionOutputParameter& p = this->layer_param_.yolov3_detection_output_param();
  const int batch = bottom[0]->shape(0), boxes = static_cast<int>(p.num_box());
  const int classes = static_cast<int>(p.num_classes()), ch = classes + 5;
  float* out = top[0]->template mutable_cpu_data<float>();
  // Rows after the last one written stay zero; the shape does not tell how many are in use.
  std::fill(out, out + top[0]->count(), 0.0f);
  // Runs on across the images, so their rows are packed one after another and not at fixed offsets
  // of 200.
  int64_t row = 0;
  for (int b = 0; b < batch; ++b) {
    std::vector<Detection> found;
    for (size_t k = 0; k < bottom.size(); ++k) {
      const int g = bottom[k]->shape(2), w = bottom[k]->shape(3), cells = g * w;
      const float* head =
          bottom[k]->template cpu_data<float>() + static_cast<int64_t>(b) * boxes * ch * cells;
      const float stride = static_cast<float>(p.anchors_scale(static_cast<int>(k)));
      // Cells row after row, the boxes of a cell adjacent.
      for (int cell = 0; cell < cells; ++cell) {
        for (int j = 0; j < boxes; ++j) {
          // Points at feature 0 of box j in this cell; feature f of the same box is f * cells
          // further on.
          const float* box = head + static_cast<int64_t>(j) * ch * cells + cell;
          int best = 0;
          // The raw values suffice for the choice since the logistic keeps their order. The strict
          // comparison leaves ties to the lower class.
          for (int c = 1; c < classes; ++c)
            if (box[(5 + c) * cells] > box[(5 + best) * cells]) best = c;
          const float score = logistic(box[(5 + best) * cells]) * logistic(box[4 * cells]);
          // Written as a negation so that a NaN score is dropped too.
          if (!(score > p.confidence_threshold())) continue;
          const int a = static_cast<int>(p.mask(static_cast<int>(k) * boxes + j));
          Detection d;
          d.image = static_cast<float>(b);
          d.label = static_cast<float>(best);
          d.score = score;
          // cell % w is the column and cell / w the row: in a 13 wide grid cell 30 is column 4,
          // row 2, and a raw 0 puts x at 4.5 / 13.
          d.x = (logistic(box[0]) + static_cast<float>(cell % w)) * (1.0f / w);
          d.y = (logistic(box[cells]) + static_cast<float>(cell / w)) * (1.0f / g);
          // The bias is the box's width at a raw value of 0: 116 on a 13 wide grid of stride 32
          // gives 116 / 416, about 0.28.
          d.w = std::exp(box[2 * cells]) * (p.biases(2 * a) / (static_cast<float>(w) * stride));
          d.h = std::exp(box[3 * cells]) * (p.biases(2 * a + 1) / (static_cast<float>(g) * stride));
          found.push_back(d);
        }
      }
    }
    // Best score first, earlier boxes first among equal scores; then greedy
    // suppression regardless of class.
    std::stable_sort(found.begin(), found.end(),
                     [](const Detection& l, const Detection& r) { return l.score > r.score; });
    std::vector<Detection> kept;
    for (const Detection& d : found) {
      // The boxes come best first, so those cut off here score no higher than the kept ones.
      if (static_cast<int>(kept.size()) == kKeepTopK) break;
      bool keep = true;
      // Only kept boxes suppress others, and an overlap equal to the threshold is still allowed.
      for (const Detection& k : kept) keep = keep && overlap(d, k) <= p.nms_threshold();
      if (keep) kept.push_back(d);
    }
    if (kept.empty()) {
      // An image without detections: one row of its number and -1.
      out[row * kRowFloats] = static_cast<float>(b);
      std::fill(out + row * kRowFloats + 1, out + (row + 1) * kRowFloats, -1.0f);
      ++row;
    }
    for (const Detection& d : kept) {
      const float values[kRowFloats] = {d.image, d.label, d.score, d.x, d.y, d.w, d.h};
      std::copy(values, values + kRowFloats, out + row * kRowFloats);
      ++row;
    }
  }
}

// The 8-bit forms compute as the core's composites do: each bottom back to
// float with its factor, the float forward, a float top.
#define JFW_DEQUANTISED_FORWARD(T)                                                               \
  template <typename Dtype>                                                                      \
  void T<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {                       \
    JFW_CHECK(this->layer_param_.output_is_float())                                              \
        << where(this->layer_param_) << ": the 8-bit form writes a float top (output_is_float)"; \
    std::vector<std::unique_ptr<Blob<Dtype>>> owned;                                             \
    Blobs real;                                                                                  \
    for (const Blob<Dtype>* b : bottom) {                                                        \
      owned.push_back(std::make_unique<Blob<Dtype>>(b->shape()));                                \
      real.push_back(owned.back().get());                                                        \
    }                                                                                            \
    this->BottomConvertBackToFloat(bottom, real);                                                \
    Forward_cpu(real, top);                                                                      \
  }
// The temporary blobs live in `owned` until Forward_cpu returns; `real` merely points at them.
JFW_DEQUANTISED_FORWARD(YoloLayer)
JFW_DEQUANTISED_FORWARD(Yolov3DetectionOutputLayer)
#undef JFW_DEQUANTISED_FORWARD

template class YoloLayer<float>;
// The member templates are defined in this source file, so each element type in use has to be
// instantiated here to link.
template class Yolov3DetectionOutputLayer<float>;

}  // namespace jfw
