// DetectionOutput layers (the single-shot detector's head): one host CPU
// layer of kind SSD_DETECT_OUT carrying the head's settings; the core may
// put its chip layer in its place.
#include <glog/logging.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interface/qycompiler_if_fix8b.h"
#include "interface/qycompiler_if_shape.h"
#include "jfw/common.hpp"
#include "jfw/layers.hpp"
#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_params.h"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// An always-on assertion in the C run-time's words: the condition, file,
// line and function on stderr, then abort.
[[noreturn]] void assertion_failed(const char* text, const char* file, int line,
                                   const char* function) {
  fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, text);
  fflush(stderr);
  abort();
}
#define QYNETU_ASSERT_TEXT(site, cond, text) \
  ((cond) ? (void)0 : assertion_failed(text, __FILE__, stopSite(site).line, __PRETTY_FUNCTION__))
#define QYNETU_ASSERT(site, cond) QYNETU_ASSERT_TEXT(site, cond, #cond)

}  // namespace

class DetectionOutput : public BaseOp {
 public:
  explicit DetectionOutput(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override;
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override;
  void gen_test_layer_param(jfw::LayerParameter& layer_param,
                            std::vector<std::vector<int>>& bottom_shapes,
                            std::vector<jfw::blob_data_type>& bottom_dtypes,
                            std::vector<jfw::blob_type>& bottom_types,
                            std::vector<std::shared_ptr<float>>& bottom_data,
                            const std::string* layer_name,
                            const std::vector<std::string>* bottom_names,
                            const std::vector<std::string>* top_names, bool fast) override;
  std::string layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                     const std::vector<std::vector<int>>& bottom_shapes,
                                     const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                     const std::vector<jfw::blob_type>& bottom_types) override;

 private:
  // This layer's settings, read afresh by every conversion.
  int32_t num_classes_ = 0;
  bool share_location_ = true;
  int32_t num_loc_classes_ = 1;
  int32_t background_label_id_ = 0;
  int32_t code_type_ = 0;
  bool variance_encoded_in_target_ = false;
  int32_t keep_top_k_ = -1;
  float confidence_threshold_ = -FLT_MAX;
  float nms_threshold_ = 0.0f;
  float eta_ = 1.0f;
  int32_t top_k_ = -1;
  int32_t num_priors_ = 0;  // the operation counts the priors of its input

  void check() {
    const auto* p = dynamic_cast<jfw::DetectionOutputLayer<float>*>(layer().get());
    QYNETU_CHECK(Stop::detection_output_p, p) << "dynamic_cast fail";
  }
  void setup();
  cpu_ssd_detect_out_param record() const;
  // Shapes, axis counts and names of the bottoms and of top 0.
  struct Lists {
    std::vector<std::vector<int>> shapes;
    std::vector<const int*> in_shapes;
    std::vector<int> in_dims;
    std::vector<const char*> in_names;
    std::vector<int> out_shape;
    const int* out_shapes[1] = {nullptr};
    int out_dims[1] = {0};
    const char* out_names[1] = {nullptr};
  };
  void fill_lists(const Blobs& bottoms, const Blobs& tops, Lists& l);
};

void DetectionOutput::setup() {
  const jfw::DetectionOutputParameter& p = param().detection_output_param();
  const jfw::DetectionOutputParameter& detection_output_param = p;
  QYNETU_ASSERT(Stop::detection_output_detection_output_param_has_num,
                detection_output_param.has_num_classes());
  num_classes_ = static_cast<int32_t>(p.num_classes());
  share_location_ = p.share_location();
  num_loc_classes_ = share_location_ ? 1 : num_classes_;
  background_label_id_ = p.background_label_id();
  code_type_ = p.code_type();
  variance_encoded_in_target_ = p.variance_encoded_in_target();
  keep_top_k_ = p.keep_top_k();
  confidence_threshold_ = p.has_confidence_threshold() ? p.confidence_threshold() : -FLT_MAX;
  nms_threshold_ = p.nms_param().nms_threshold();
  QYNETU_ASSERT(Stop::detection_output_nms_threshold_ge_0, nms_threshold_ >= 0.);
  eta_ = p.nms_param().eta();
  QYNETU_ASSERT(Stop::detection_output_eta_gt_0_and_eta, (eta_ > 0.) && (eta_ <= 1.));
  top_k_ = p.nms_param().has_top_k() ? p.nms_param().top_k() : -1;
}

cpu_ssd_detect_out_param DetectionOutput::record() const {
  cpu_ssd_detect_out_param r;
  std::memset(&r, 0, sizeof r);
  r.num_classes = num_classes_;
  r.share_location = share_location_ ? 1 : 0;
  r.background_label_id = background_label_id_;
  r.nms_threshold = nms_threshold_;
  r.top_k = top_k_;
  r.code_type = code_type_;
  r.keep_top_k = keep_top_k_;
  r.confidence_threshold = confidence_threshold_;
  r.num_priors = num_priors_;
  r.num_loc_classes = num_loc_classes_;
  r.variance_encoded_in_target = variance_encoded_in_target_ ? 1 : 0;
  r.eta = eta_;
  return r;
}

void DetectionOutput::fill_lists(const Blobs& bottoms, const Blobs& tops, Lists& l) {
  const jfw::LayerParameter& lp = param();
  QYNETU_REFUSE_UNLESS(lp.bottom_size() == static_cast<int>(bottoms.size()) && lp.top_size() >= 1 &&
                       !tops.empty())
      << "layer '" << name() << "' (DetectionOutput): " << lp.bottom_size() << " bottom names for "
      << bottoms.size() << " bottoms, " << lp.top_size() << " top names";
  for (const jfw::Blob<float>* b : bottoms) l.shapes.push_back(b->shape());
  for (size_t i = 0; i < bottoms.size(); ++i) {
    l.in_shapes.push_back(l.shapes[i].data());
    l.in_dims.push_back(static_cast<int>(l.shapes[i].size()));
    l.in_names.push_back(lp.bottom(static_cast<int>(i)).c_str());
  }
  l.out_shape = tops[0]->shape();
  l.out_shapes[0] = l.out_shape.data();
  l.out_dims[0] = static_cast<int>(l.out_shape.size());
  l.out_names[0] = lp.top(0).c_str();
}

int DetectionOutput::add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::detection_output_log_qynetu_add_layer_fix8b_layer)
      << "qynetu: DetectionOutput::add_layer_fix8b(): layer-name=" << name();
  check();
  setup();
  // The core converts the 8-bit locations with their scale; the rest are
  // float already.
  const int in_types[4] = {bottoms.at(0)->fixed_sign_type() == 1 ? DTYPE_INT8 : DTYPE_UINT8,
                           DTYPE_FP32, DTYPE_FP32, DTYPE_FP32};
  const int out_types[1] = {DTYPE_FP32};
  const jfw::LayerParameter& lp = param();
  const std::vector<float> param_iscales(lp.scaleconvertbacktofloat_input_mul().begin(),
                                         lp.scaleconvertbacktofloat_input_mul().end());
  const std::vector<float> param_oscales(lp.scaleconvertbacktofloat_output_mul().begin(),
                                         lp.scaleconvertbacktofloat_output_mul().end());
  QYNETU_ASSERT_TEXT(Stop::detection_output_param_iscales_size_eq_bottoms,
                     param_iscales.size() == bottoms.size(),
                     "param_iscales.size() == (int)bottom.size()");
  QYNETU_ASSERT_TEXT(Stop::detection_output_param_oscales_size_eq_tops,
                     param_oscales.size() == tops.size(),
                     "param_oscales.size() == (int)top.size()");
  // Four input types are declared: no more bottoms than that.
  QYNETU_REFUSE_UNLESS(bottoms.size() <= 4)
      << "layer '" << name() << "' (DetectionOutput): " << bottoms.size() << " bottoms, at most 4";
  Lists l;
  fill_lists(bottoms, tops, l);
  const cpu_ssd_detect_out_param r = record();
  add_cpu_layer_fix8b(handle, static_cast<int>(bottoms.size()), l.in_shapes.data(),
                      l.in_dims.data(), l.in_names.data(), 1, l.out_shapes, l.out_dims, l.out_names,
                      in_types, out_types, param_iscales.data(), param_oscales.data(),
                      CPU_SSD_DETECT_OUT, &r, sizeof r);
  return 0;
}

int DetectionOutput::add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::detection_output_log_qynetu_add_layer_fp32_layer)
      << "qynetu: DetectionOutput::add_layer_fp32(): layer-name=" << name();
  check();
  setup();
  Lists l;
  fill_lists(bottoms, tops, l);
  const cpu_ssd_detect_out_param r = record();
  add_cpu_layer(handle, static_cast<int>(bottoms.size()), l.in_shapes.data(), l.in_dims.data(),
                l.in_names.data(), 1, l.out_shapes, l.out_dims, l.out_names, CPU_SSD_DETECT_OUT, &r,
                sizeof r);
  return 0;
}

void DetectionOutput::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                           std::vector<std::vector<int>>& bottom_shapes,
                                           std::vector<jfw::blob_data_type>& bottom_dtypes,
                                           std::vector<jfw::blob_type>& bottom_types,
                                           std::vector<std::shared_ptr<float>>& bottom_data,
                                           const std::string* layer_name,
                                           const std::vector<std::string>* bottom_names,
                                           const std::vector<std::string>* top_names, bool fast) {
  const size_t num_bottoms = 3, num_tops = 1;
  const int M = fast ? 8 : 64;
  layer_param.Clear();
  layer_param.set_phase(jfw::TEST);
  layer_param.set_type("DetectionOutput");
  // Counts on over the generations of the process.
  static int counter = 0;
  const std::string type = "DetectionOutput";
  if (bottom_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::detection_output_bottom_names_size_eq_num,
                      bottom_names->size() == num_bottoms, "bottom_names->size() == num_bottoms");
    for (const std::string& n : *bottom_names) layer_param.add_bottom(n);
  } else {
    layer_param.add_bottom(type + "_location_" + std::to_string(++counter));
    layer_param.add_bottom(type + "_confidence_" + std::to_string(++counter));
    layer_param.add_bottom(type + "_priorbox_" + std::to_string(++counter));
  }
  if (top_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::detection_output_top_names_size_eq_num, top_names->size() == num_tops,
                      "top_names->size() == num_tops");
    layer_param.add_top((*top_names)[0]);
  } else {
    layer_param.add_top(type + "_output_" + std::to_string(++counter));
  }
  layer_param.set_name(layer_name != nullptr ? *layer_name : layer_param.top(0));

  const int Hf = rand() % M + 1, Wf = rand() % M + 1;
  float step_h = static_cast<float>(rand() % 8 + 4);
  step_h += static_cast<float>(rand() % 100) / 100;
  float step_w = static_cast<float>(rand() % 8 + 4);
  step_w += static_cast<float>(rand() % 100) / 100;
  const int img_h = static_cast<int>(Hf * step_h), img_w = static_cast<int>(Wf * step_w);
  step_h = static_cast<float>(img_h) / Hf;
  step_w = static_cast<float>(img_w) / Wf;
  const int min_side_len = std::min(img_h, img_w) / 4;
  QYNETU_CHECK_TEXT(Stop::detection_output_min_side_len_gt_0, min_side_len > 0, "min_side_len > 0");
  const float m = static_cast<float>(min_side_len);
  const std::vector<float> min_sizes = {m, 2 * m, 3 * m};
  std::vector<float> max_sizes;
  if (rand() & 3) max_sizes = {m + 1, 2 * m + 2, 3 * m + 3};
  const std::vector<float> aspect_ratios = {1.0f, 0.5f, 1.5f};
  const int variance_size = (rand() & 1) ? 1 : 4;
  const float variances[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const int priors_per_cell = (3 + (max_sizes.empty() ? 0 : 1)) * 3;
  const int P = Hf * Wf * priors_per_cell;

  jfw::DetectionOutputParameter* p = layer_param.mutable_detection_output_param();
  const int K = rand() % M + 2;
  p->set_num_classes(static_cast<uint32_t>(K));
  p->set_share_location(rand() & 1);
  if (rand() & 1) p->set_background_label_id(0);
  p->clear_nms_param();
  jfw::NonMaximumSuppressionParameter* nms = p->mutable_nms_param();
  nms->set_nms_threshold(static_cast<float>(rand() % 50 + 20) / 100);
  nms->set_top_k(rand() % P + 10);
  nms->set_eta(static_cast<float>(rand() % 50 + 50) / 100);
  p->clear_save_output_param();
  p->set_code_type(static_cast<jfw::PriorBoxParameter::CodeType>(rand() % 3 + 1));
  p->set_variance_encoded_in_target(rand() & 1);
  p->set_keep_top_k(20);
  p->set_confidence_threshold(static_cast<float>(rand() % 50 + 50) / 100);
  p->clear_visualize();
  p->clear_visualize_threshold();
  p->clear_save_file();

  const int B = rand() % (fast ? 2 : 16) + 1;
  if (!bottom_shapes.empty()) {
    QYNETU_CHECK_TEXT(Stop::detection_output_bottom_shapes_size_eq_num,
                      bottom_shapes.size() == num_bottoms, "bottom_shapes.size() == num_bottoms");
  } else {
    bottom_shapes = {{B, p->share_location() ? 4 * P : 4 * P * K}, {B, P * K}, {1, 2, 4 * P}};
  }
  if (!bottom_dtypes.empty()) {
    QYNETU_CHECK_TEXT(Stop::detection_output_bottom_dtypes_size_eq_num,
                      bottom_dtypes.size() == num_bottoms, "bottom_dtypes.size() == num_bottoms");
    QYNETU_CHECK_OP(Stop::detection_output_bottom_dtypes_0_eq_dtype, bottom_dtypes[0], ==,
                    jfw::DTYPE_FP32);
    QYNETU_CHECK_OP(Stop::detection_output_bottom_dtypes_1_eq_dtype, bottom_dtypes[1], ==,
                    jfw::DTYPE_FP32);
    QYNETU_CHECK_OP(Stop::detection_output_bottom_dtypes_2_eq_dtype, bottom_dtypes[2], ==,
                    jfw::DTYPE_FP32);
  } else {
    bottom_dtypes.assign(num_bottoms, jfw::DTYPE_FP32);
  }
  if (!bottom_types.empty()) {
    QYNETU_CHECK_TEXT(Stop::detection_output_bottom_types_size_eq_num,
                      bottom_types.size() == num_bottoms, "bottom_types.size() == num_bottoms");
    QYNETU_CHECK_TEXT(Stop::detection_output_bottom_types_0_eq_blob,
                      bottom_types[0] == jfw::BLOB_NEURON, "bottom_types[0] == jfw::BLOB_NEURON");
    QYNETU_CHECK_TEXT(Stop::detection_output_bottom_types_1_eq_blob,
                      bottom_types[1] == jfw::BLOB_COEFF, "bottom_types[1] == jfw::BLOB_COEFF");
    QYNETU_CHECK_TEXT(Stop::detection_output_bottom_types_2_eq_blob,
                      bottom_types[2] == jfw::BLOB_COEFF, "bottom_types[2] == jfw::BLOB_COEFF");
  } else {
    bottom_types = {jfw::BLOB_NEURON, jfw::BLOB_COEFF, jfw::BLOB_COEFF};
  }
  QYNETU_CHECK(Stop::detection_output_bottom_data_empty, bottom_data.empty());
  bottom_data.push_back(std::shared_ptr<float>());
  const int64_t conf_count = int64_t(B) * K * P;
  std::shared_ptr<float> conf(new float[conf_count], std::default_delete<float[]>());
  gen_random_data(conf.get(), static_cast<int>(conf_count), jfw::DTYPE_FP32, 0, NAN, NAN);
  for (int64_t i = 0; i < conf_count; ++i) {
    if (conf.get()[i] < 0) conf.get()[i] = 0;
  }
  bottom_data.push_back(conf);
  std::shared_ptr<float> priors(new float[8 * int64_t(P)], std::default_delete<float[]>());
  const bool clip = rand() & 1;
  compute_priorbox_fp32(priors.get(), img_h, img_w, Hf, Wf, step_h, step_w, priors_per_cell, 0.0f,
                        variance_size, 3, max_sizes.empty() ? 0 : 3, 3, clip, max_sizes.data(),
                        min_sizes.data(), aspect_ratios.data(), variances);
  bottom_data.push_back(priors);

  layer_param.clear_blobs();
  for (size_t i = 0; i < num_bottoms; ++i) layer_param.add_input_tensor_is_float(true);
  layer_param.set_forward_with_float(true);
  layer_param.set_output_is_float(true);
}

std::string DetectionOutput::layer_param_brief_info(
    const jfw::LayerParameter& layer_param, const std::vector<std::vector<int>>& bottom_shapes,
    const std::vector<jfw::blob_data_type>& bottom_dtypes, const std::vector<jfw::blob_type>&) {
  QYNETU_REFUSE_UNLESS(bottom_shapes.size() >= 3 && bottom_dtypes.size() >= 3)
      << "layer '" << layer_param.name() << "' (DetectionOutput): three bottoms expected";
  const jfw::DetectionOutputParameter& p = layer_param.detection_output_param();
  auto shape = [&](int i) { return get_shape_string(bottom_shapes[i], "[", "]"); };
  auto type = [&](int i) { return get_dtype_string(bottom_dtypes[i]); };
  return "loc shape=" + shape(0) + "," + type(0) + ", conf shape=" + shape(1) + "," + type(1) +
         ", priorbox shape=" + shape(2) + "," + type(2) +
         ", num_classes=" + std::to_string(p.num_classes()) +
         ", keep_top_k=" + std::to_string(p.keep_top_k());
}

static OpReg qy_register_DetectionOutput("DetectionOutput",
                                         [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                           return std::unique_ptr<BaseOp>(
                                               new DetectionOutput(layer));
                                         });

}  // namespace qynetu
