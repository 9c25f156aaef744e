// Per-head output stage of YOLOv2 (region) and YOLOv3 (yolo) detectors,
// handed whole to the core's YOLO layer; the top is float in both forms.
#include <glog/logging.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_fix8b.h"
#include "interface/qycompiler_if_shape.h"
#include "jfw/common.hpp"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace qynetu {

// Converts one detector head into a single core call, in an 8-bit or a float form. Both forms
// downcast the held layer, collect its shapes and parameters through one shared reader that also
// tests the two flag values, and pass the result on. The 8-bit form adds the sign and scale of its
// input and fixes the anchor layout when softmax is off. The test generator fills a random layer
// that the 8-bit form accepts, and the brief text prints such a layer. The only state the class
// itself declares is a static counter for generated names.
class Yolo : public BaseOp {
 public:
  explicit Yolo(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::yolo_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Yolo::add_layer_fix8b(): layer-name=" << name();
    // A pointer dynamic_cast yields null when the held layer is of another type, so the result is
    // tested before its parameters are read.
    const auto* p = dynamic_cast<jfw::YoloLayer<float>*>(layer().get());
    QYNETU_CHECK(Stop::yolo_p, p) << "dynamic_cast fail\n";
    LayerSetUp();
    const jfw::LayerParameter& lp = p->layer_param();
    QYNETU_CHECK_TEXT(Stop::yolo_bottoms_size_eq_1, bottoms.size() == 1, "bottom.size() == 1")
        << "layer '" << name() << "'";
    // Entry 0 of this list is read below as the input scale, so an empty list has to be refused
    // first.
    QYNETU_REFUSE_UNLESS(p->layer_param().scaleconvertbacktofloat_input_mul_size() > 0)
        << "layer '" << name() << "'";
    Settings s = read_settings(lp, bottoms, tops);
    // Only a sign type of 1 is passed on as 1; every other value becomes 0.
    const int in_sign = bottoms[0]->fixed_sign_type() == 1 ? 1 : 0;
    const float in_scale = lp.scaleconvertbacktofloat_input_mul(0);
    // read_settings has already limited softmax to 0 or 1, so the else branch means exactly 0.
    // With softmax on, the layer's own n and coords are kept.
    if (s.softmax == 1) {
      QYNETU_LOG(INFO, Stop::yolo_log_yolov2_region_layer_softmax_on)
          << "Yolov2: Region layer, softmax on classes' confidences.";
    } else {
      QYNETU_LOG(INFO, Stop::yolo_log_yolov3_yolo_layer_logistic_on)
          << "Yolov3: Yolo layer, logistic on each classes' confidence.";
      // The core's 8-bit road computes the YOLOv3 head of three anchors of
      // four coordinates, whatever the layer says.
      s.n = 3;
      s.coords = 4;
    }
    // The shapes go in as pointer and length out of s, and the names point into lp. The 8-bit
    // input and the float output share this one call, so the input scale is passed but no output
    // scale.
    add_yolo_fix8b_to_fp32_layer(handle, s.in.data(), static_cast<int>(s.in.size()),
                                 lp.bottom(0).c_str(), in_sign, in_scale, s.out.data(),
                                 static_cast<int>(s.out.size()), lp.top(0).c_str(), s.n, s.classes,
                                 s.coords, s.background, s.softmax);
    return 0;
  }

  // Unlike the 8-bit form, this one takes no scale or sign and passes n and coords just as the
  // layer states them, with softmax on or off.
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::yolo_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Yolo::add_layer_fp32(): layer-name=" << name();
    const auto* p = dynamic_cast<jfw::YoloLayer<float>*>(layer().get());
    QYNETU_CHECK(Stop::yolo_p_2, p) << "dynamic_cast fail\n";
    LayerSetUp();
    const jfw::LayerParameter& lp = p->layer_param();
    // This has to come before read_settings, which takes the first bottom and the first top, and
    // before the names at index 0 are fetched.
    QYNETU_REFUSE_UNLESS(!bottoms.empty() && !tops.empty() && lp.bottom_size() > 0 &&
                         lp.top_size() > 0)
        << "layer '" << name() << "' (Yolo): no bottom or no top";
    const Settings s = read_settings(lp, bottoms, tops);
    add_yolo_layer(handle, s.in.data(), static_cast<int>(s.in.size()), lp.bottom(0).c_str(),
                   s.out.data(), static_cast<int>(s.out.size()), lp.top(0).c_str(), s.n, s.classes,
                   s.coords, s.background, s.softmax);
    return 0;
  }

  // Starts from a cleared layer, then treats each list by one rule: a list the caller filled is
  // kept and checked, an empty one gets a generated entry. The data list is the exception, as it
  // must arrive empty.
  void gen_test_layer_param(jfw::LayerParameter& layer_param,
                            std::vector<std::vector<int>>& bottom_shapes,
                            std::vector<jfw::blob_data_type>& bottom_dtypes,
                            std::vector<jfw::blob_type>& bottom_types,
                            std::vector<std::shared_ptr<float>>& bottom_data,
                            const std::string* layer_name,
                            const std::vector<std::string>* bottom_names,
                            const std::vector<std::string>* top_names, bool fast) override {
    const size_t num_bottoms = 1, num_tops = 1;
    layer_param.Clear();
    layer_param.set_phase(jfw::TEST);
    layer_param.set_type("Yolo");
    if (bottom_names != nullptr) {
      QYNETU_CHECK(Stop::yolo_bottom_names_size_eq_1, bottom_names->size() == 1);
      layer_param.add_bottom((*bottom_names)[0]);
    } else {
      // The counter is raised before use and shared with the top's name. In a fresh process with
      // no names given, the first layer gets Yolo_fmap_1 and Yolo_output_2.
      layer_param.add_bottom("Yolo_fmap_" + std::to_string(++name_counter_));
    }
    if (top_names != nullptr) {
      QYNETU_CHECK(Stop::yolo_top_names_size_eq_num, top_names->size() == num_tops);
      layer_param.add_top((*top_names)[0]);
    } else {
      layer_param.add_top("Yolo_output_" + std::to_string(++name_counter_));
    }
    // The layer name falls back to the top's name, so the top must have been added by now.
    layer_param.set_name(layer_name != nullptr ? *layer_name : layer_param.top(0));
    // Fast mode fixes the batch at 1 and draws sides and classes from 1 to 4. Otherwise the batch
    // is 1 to 8, the sides 1 to 32 and the classes 1 to 100.
    const int batch = fast ? 1 : rand() % 8 + 1;
    const int height = fast ? rand() % 4 + 1 : rand() % 32 + 1;
    const int width = fast ? rand() % 4 + 1 : rand() % 32 + 1;
    const int classes = fast ? rand() % 4 + 1 : rand() % 100 + 1;
    // Each of the three anchors has four coordinates, one objectness and the class scores, so 80
    // classes give (80 + 5) * 3 = 255 channels. The factor 3 and the four coordinates must agree
    // with n and coords set below.
    const int channels = (classes + 5) * 3;
    jfw::YoloParameter* y = layer_param.mutable_yolo_param();
    y->set_classes(classes);
    y->set_n(3);
    y->set_coords(4);
    y->set_background(rand() % 2);
    // Drawing 0 or 1 lets generated layers reach both branches of the 8-bit form and stay within
    // what read_settings accepts.
    y->set_softmax(rand() % 2);
    if (!bottom_shapes.empty()) {
      QYNETU_CHECK(Stop::yolo_bottom_shapes_size_eq_num, bottom_shapes.size() == num_bottoms);
    } else {
      bottom_shapes.push_back({batch, channels, height, width});
    }
    if (!bottom_dtypes.empty()) {
      QYNETU_CHECK(Stop::yolo_bottom_dtypes_size_eq_num, bottom_dtypes.size() == num_bottoms);
      QYNETU_CHECK(Stop::yolo_bottom_dtypes_0_eq_dtype, bottom_dtypes[0] == jfw::DTYPE_INT8);
    } else {
      bottom_dtypes.push_back(jfw::DTYPE_INT8);
    }
    if (!bottom_types.empty()) {
      QYNETU_CHECK(Stop::yolo_bottom_types_size_eq_num, bottom_types.size() == num_bottoms);
      QYNETU_CHECK(Stop::yolo_bottom_types_0_eq_blob, bottom_types[0] == jfw::BLOB_NEURON);
    } else {
      bottom_types.push_back(jfw::BLOB_NEURON);
    }
    QYNETU_CHECK(Stop::yolo_bottom_data_empty, bottom_data.empty());
    // Adds one null pointer: the list then has a slot for the single bottom but carries no data.
    bottom_data.emplace_back();
    layer_param.clear_blobs();
    layer_param.add_input_tensor_is_float(false);
    layer_param.set_forward_with_float(false);
    layer_param.set_output_is_float(true);
    // add_layer_fix8b refuses a layer without an input scale, so a generated layer must carry one.
    layer_param.add_scaleconvertbacktofloat_input_mul(0.003906f);
    layer_param.add_scaleconvertbacktofloat_output_mul(0.003906f);
  }

  std::string layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                     const std::vector<std::vector<int>>& bottom_shapes,
                                     const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                     const std::vector<jfw::blob_type>&) override {
    // Only the first shape and type are printed, and both must exist before they are indexed
    // below.
    QYNETU_REFUSE_UNLESS(!bottom_shapes.empty() && !bottom_dtypes.empty())
        << "layer '" << layer_param.name() << "' (Yolo): no bottom shape or type";
    const jfw::YoloParameter& y = layer_param.yolo_param();
    return "fmap shape=" + get_shape_string(bottom_shapes[0], "[", "]") + "," +
           get_dtype_string(bottom_dtypes[0]) + ", classes=" + std::to_string(y.classes()) +
           ", n=" + std::to_string(y.n()) + ", background=" + std::to_string(y.background()) +
           ", softmax=" + std::to_string(y.softmax());
  }

 private:
  // The names of generated layers count on over the whole process.
  static int name_counter_;

  // Holds its own copies of both shapes, so the pointers handed to the core refer to memory that
  // lives until the calling method returns.
  struct Settings {
    std::vector<int> in, out;
    int n = 0, classes = 0, coords = 0, background = 0, softmax = 0;
  };

  // Nothing to prepare: every deploy reads the layer afresh.
  void LayerSetUp() {}

  // Both forms go through here, so a flag outside 0 and 1 is caught the same way for each. The
  // caller must pass at least one bottom and one top, because the first of each is read at once.
  Settings read_settings(const jfw::LayerParameter& lp, const Blobs& bottoms, const Blobs& tops) {
    Settings s;
    s.in = bottoms[0]->shape();
    s.out = tops[0]->shape();
    const jfw::YoloParameter& y = lp.yolo_param();
    s.n = y.n();
    s.classes = y.classes();
    s.coords = y.coords();
    s.background = y.background();
    s.softmax = y.softmax();
    QYNETU_CHECK_TEXT(Stop::yolo_s_background_eq_0_or, s.background == 0 || s.background == 1,
                      "background == 0 || background == 1")
        << "background should be either 0 or 1 (i.e., bool)! layer '" << name() << "'";
    QYNETU_CHECK_TEXT(Stop::yolo_s_softmax_eq_0_or, s.softmax == 0 || s.softmax == 1,
                      "softmax == 0 || softmax == 1")
        << "softmax should be either 0 or 1 (i.e., bool)! layer '" << name() << "'";
    return s;
  }
};

int Yolo::name_counter_ = 0;

// Built during static initialisation, this object pairs the type string with a factory for the op.
// The string has to equal the type that gen_test_layer_param sets.
static OpReg qy_register_Yolo("Yolo", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Yolo(layer));
});

}  // namespace qynetu
