// PriorBox layers: the default boxes are computed on the host at compile
// time and handed, with their settings, to the core's CPU PRIORBOX layer;
// the same layer serves the 8-bit and the float road.
#include <glog/logging.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interface/qycompiler_if_shape.h"
#include "jfw/common.hpp"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// Works out the prior boxes while the network is being compiled and passes the finished values,
// together with the settings, to a CPU layer of the core. The 8-bit entry only logs, checks and
// sets up before joining the float entry, so the boxes are floats on both roads. There LayerSetUp
// fills `s_`, compute_priors writes the boxes into the top blob, and the values are copied out for
// the core call. That order matters, because compute_priors and the call both read `s_`. The limit
// of eight sizes the fixed arrays in which the setting lists travel.
constexpr size_t PARAM_MAX_SIZE = 8;

using Array8 = std::array<float, PARAM_MAX_SIZE>;

// Unused entries stay zero: {1, 2} becomes {1, 2, 0, 0, 0, 0, 0, 0}. The copy has no bound of its
// own, so the caller must first make sure that `v` holds at most eight values.
Array8 to_array(const std::vector<float>& v) {
  Array8 a{};
  std::copy(v.begin(), v.end(), a.begin());
  return a;
}

}  // namespace

class PriorBox : public BaseOp {
 public:
  explicit PriorBox(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  bool is_ref_output_needed(bool use_dyn, int) override { return !use_dyn; }

  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::prior_box_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: PriorBox::add_layer_fix8b(): layer-name=" << name();
    check();
    LayerSetUp(param());
    // The float entry repeats the check and the setup, which derive from the same parameter, so
    // running them twice changes nothing.
    return add_layer_fp32(handle, bottoms, tops);
  }
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override;

 private:
  // This layer's settings; a layer with stored priors (`dim`) keeps them
  // empty rather than reading another layer's.
  jfw::PriorBoxSetup s_;

  // The cast gives null for a layer of another class, which fails the check; the pointer has no
  // other use.
  void check() {
    const auto* p = dynamic_cast<jfw::PriorBoxLayer<float>*>(layer().get());
    QYNETU_CHECK(Stop::prior_box_p, p) << "dynamic_cast fail";
  }
  void LayerSetUp(const jfw::LayerParameter& layer_param) {
    // Returning early leaves `s_` as constructed. compute_priors copes with that by taking its own
    // `dim` branch before it reads `s_`.
    if (layer_param.prior_box_param().has_dim()) return;
    s_ = jfw::prior_box_setup(layer_param.prior_box_param());
  }
  void compute_priors(const Blobs& bottom, const Blobs& top);
};

// Fills the top blob from one of two sources: values stored in blob 0 when `dim` is set, otherwise
// boxes computed from the setup and the feature map's size.
void PriorBox::compute_priors(const Blobs& bottom, const Blobs& top) {
  const jfw::PriorBoxParameter& p = param().prior_box_param();
  jfw::Blob<float>& out = *top[0];
  float* data = out.mutable_cpu_data<float>();
  if (p.has_dim()) {
    const auto& blobs = layer()->blobs();
    // A larger blob is accepted and only its first out.count() values are used; a smaller one
    // would make the copy read past its end.
    QYNETU_REFUSE_UNLESS(!blobs.empty() && blobs[0]->count() >= out.count())
        << "layer '" << name() << "' (PriorBox): dim is set but blob 0 does not hold the "
        << out.count() << " stored prior values";
    const float* stored = blobs[0]->cpu_data<float>();
    std::copy(stored, stored + out.count(), data);
    return;
  }
  const int layer_w = bottom[0]->width(), layer_h = bottom[0]->height();
  int img_w = s_.img_w, img_h = s_.img_h;
  // One missing side is enough to drop both: a setup of 300 by 0 takes width and height alike from
  // the second bottom.
  if (img_w == 0 || img_h == 0) {
    QYNETU_CHECK_TEXT(Stop::prior_box_bottom_size_eq_2, bottom.size() == 2, "bottom.size() == 2")
        << "PriorBox layer must has 2 and only 2 inputs!";
    img_w = bottom[1]->width();
    img_h = bottom[1]->height();
  }
  // The boxes, then as many variances, must fit the top.
  const int64_t plane = int64_t(layer_w) * layer_h * s_.num_priors * 4;
  const int64_t variance_at = out.offset(0, 1);
  // The first condition keeps boxes from running into the variances, the second keeps the
  // variances inside the top. A 3 by 2 map with 4 priors has 3 * 2 * 4 * 4 = 96 box values, so
  // variances may start at 96 in a top of 192.
  QYNETU_REFUSE_UNLESS(variance_at >= plane && variance_at + plane <= out.count())
      << "layer '" << name() << "' (PriorBox): a top of " << out.count() << " values cannot hold "
      << plane << " box values and their variances";
  jfw::compute_prior_boxes(s_, layer_w, layer_h, img_w, img_h, data, variance_at);
}

int PriorBox::add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) {
  check();
  const jfw::LayerParameter& lp = param();
  LayerSetUp(lp);
  compute_priors(bottoms, tops);
  const float* data = tops[0]->cpu_data<float>();
  // A separate copy, whose pointer goes to the core call; it lives only until this method returns.
  const std::vector<float> priors(data, data + tops[0]->count());

  // These four limits have to come before the to_array calls, which would write beyond their
  // arrays for a ninth value.
  QYNETU_CHECK_TEXT(Stop::prior_box_s_min_sizes_size_le, s_.min_sizes.size() <= PARAM_MAX_SIZE,
                    "min_sizes_.size() <= PARAM_MAX_SIZE");
  QYNETU_CHECK_TEXT(Stop::prior_box_s_max_sizes_size_le, s_.max_sizes.size() <= PARAM_MAX_SIZE,
                    "max_sizes_.size() <= PARAM_MAX_SIZE");
  QYNETU_CHECK_TEXT(Stop::prior_box_s_aspect_ratios_size_le,
                    s_.aspect_ratios.size() <= PARAM_MAX_SIZE,
                    "aspect_ratios_.size() <= PARAM_MAX_SIZE");
  QYNETU_CHECK_TEXT(Stop::prior_box_s_variance_size_le_param, s_.variance.size() <= PARAM_MAX_SIZE,
                    "variance_.size() <= PARAM_MAX_SIZE");
  const Array8 mins = to_array(s_.min_sizes), maxs = to_array(s_.max_sizes);
  const Array8 ars = to_array(s_.aspect_ratios), vars = to_array(s_.variance);

  const int layer_w = bottoms[0]->width(), layer_h = bottoms[0]->height();
  // The core call receives both sizes: the setup's own and this one, which a second bottom
  // overrides whenever there is one.
  int img_w = s_.img_w, img_h = s_.img_h;
  if (bottoms.size() > 1) {
    img_w = bottoms[1]->width();
    img_h = bottoms[1]->height();
  }
  const jfw::PriorBoxParameter& p = lp.prior_box_param();
  const std::vector<int> in0 = bottoms[0]->shape(), out = tops[0]->shape();
  // Exact opposite of the test in compute_priors, so this form is used when the setup gives both
  // sides of the image.
  if (s_.img_h != 0 && s_.img_w != 0) {
    // Each array goes with its real length, so the zero padding is not counted as settings. `dim`
    // goes with a has_dim flag because an unset field reads as its default value.
    add_priorbox_cpu_layer(
        handle, in0.data(), static_cast<int>(in0.size()), lp.bottom(0).c_str(), out.data(),
        static_cast<int>(out.size()), mins.data(), static_cast<int>(s_.min_sizes.size()),
        maxs.data(), static_cast<int>(s_.max_sizes.size()), ars.data(),
        static_cast<int>(s_.aspect_ratios.size()), vars.data(),
        static_cast<int>(s_.variance.size()), s_.num_priors, s_.img_w, s_.img_h, s_.step_w,
        s_.step_h, s_.offset, lp.th_top(), layer_w, layer_h, img_w, img_h, p.dim(),
        p.has_dim() ? 1 : 0, s_.flip ? 1 : 0, s_.clip ? 1 : 0, lp.top(0).c_str(), priors.data());
    return 0;
  }
  // The second form names the image as an input.
  QYNETU_REFUSE_UNLESS(bottoms.size() >= 2 && lp.bottom_size() >= 2)
      << "layer '" << name() << "' (PriorBox): no image size and no second bottom";
  const std::vector<int> in1 = bottoms[1]->shape();
  // Differs from the first form in the added shape and name of the second bottom; the remaining
  // arguments are the same, in the same order.
  add_priorbox_cpu_layer_v2(
      handle, in0.data(), static_cast<int>(in0.size()), lp.bottom(0).c_str(), in1.data(),
      static_cast<int>(in1.size()), lp.bottom(1).c_str(), out.data(), static_cast<int>(out.size()),
      mins.data(), static_cast<int>(s_.min_sizes.size()), maxs.data(),
      static_cast<int>(s_.max_sizes.size()), ars.data(), static_cast<int>(s_.aspect_ratios.size()),
      vars.data(), static_cast<int>(s_.variance.size()), s_.num_priors, s_.img_w, s_.img_h,
      s_.step_w, s_.step_h, s_.offset, lp.th_top(), layer_w, layer_h, img_w, img_h, p.dim(),
      p.has_dim() ? 1 : 0, s_.flip ? 1 : 0, s_.clip ? 1 : 0, lp.top(0).c_str(), priors.data());
  return 0;
}

// The string must equal the layer's type, since create_op looks the creator up by it.
static OpReg qy_register_PriorBox("PriorBox", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new PriorBox(layer));
});

}  // namespace qynetu
