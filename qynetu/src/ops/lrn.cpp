// Local response normalisation layers, handed whole to the core's LRN layer
// in float or in 8 bits.
#include <glog/logging.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_fix8b.h"
#include "jfw/common.hpp"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace qynetu {

// Forwards a normalisation layer to one builder call per road, with its shapes, names and the
// alpha, beta, k and window size from the parameter. Both add_layer methods call check() before
// anything else is read, so that a layer of another type stops early. The 8-bit road also needs
// one input and one output multiplier in the parameter and turns them into scales. The test
// generator supplies both, so its layers meet that need.
class LRN : public BaseOp {
 public:
  explicit LRN(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::lrn_log_qynetu_add_layer_fp32_layer)
        << "qynetu: LRN::add_layer_fp32(): layer-name=" << name();
    check();
    const jfw::LayerParameter& lp = param();
    const jfw::LRNParameter& p = lp.lrn_param();
    // The builder gets pointers into these two vectors, so they must outlive the call.
    const std::vector<int> in = bottoms[0]->shape(), out = tops[0]->shape();
    // The window size stands between alpha and beta here, while the 8-bit builder takes it after
    // the top's name. An argument list copied from one call to the other could still compile, with
    // the numbers converted silently.
    add_lrn_layer(handle, in.data(), static_cast<int>(in.size()), lp.bottom(0).c_str(), out.data(),
                  static_cast<int>(out.size()), lp.top(0).c_str(), p.alpha(),
                  static_cast<int>(p.local_size()), p.beta(), p.k());
    return 0;
  }
  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::lrn_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: LRN::add_layer_fix8b(): layer-name=" << name();
    check();
    const jfw::LayerParameter& lp = param();
    // Entry 0 of both multiplier lists is read below, so each list must hold at least one value.
    QYNETU_CHECK_TEXT(Stop::lrn_lp_scaleconvertbacktofloat_input_mul_size,
                      lp.scaleconvertbacktofloat_input_mul_size() > 0,
                      "p->layer_param().scaleconvertbacktofloat_input_mul_size() > 0")
        << "layer '" << name() << "' (LRN)";
    QYNETU_CHECK_TEXT(Stop::lrn_lp_scaleconvertbacktofloat_output_mul_size,
                      lp.scaleconvertbacktofloat_output_mul_size() > 0,
                      "p->layer_param().scaleconvertbacktofloat_output_mul_size() > 0")
        << "layer '" << name() << "' (LRN)";
    const jfw::LRNParameter& p = lp.lrn_param();
    const float in_scale = lp.scaleconvertbacktofloat_input_mul(0);
    // The input multiplier is used as it stands, but the output one is inverted: a stored 0.5
    // gives an out_scale of 2.0.
    const float out_scale = 1.0f / lp.scaleconvertbacktofloat_output_mul(0);
    const std::vector<int> in = bottoms[0]->shape(), out = tops[0]->shape();
    add_lrn_layer_fix8b(handle, in.data(), static_cast<int>(in.size()), lp.bottom(0).c_str(),
                        out.data(), static_cast<int>(out.size()), p.alpha(), p.beta(), p.k(),
                        in_scale, out_scale, lp.top(0).c_str(), static_cast<int>(p.local_size()),
                        bottoms[0]->fixed_sign_type() == 1 ? 1 : 0,
                        tops[0]->fixed_sign_type() == 1 ? 1 : 0);
    return 0;
  }
  void gen_test_layer_param(jfw::LayerParameter& layer_param,
                            std::vector<std::vector<int>>& bottom_shapes,
                            std::vector<jfw::blob_data_type>& bottom_dtypes,
                            std::vector<jfw::blob_type>& bottom_types,
                            std::vector<std::shared_ptr<float>>& bottom_data,
                            const std::string* layer_name,
                            const std::vector<std::string>* bottom_names,
                            const std::vector<std::string>* top_names, bool fast) override {
    begin_test_layer(layer_param, bottom_shapes, bottom_dtypes, bottom_types, bottom_names);
    // rand() % 3 is 0, 1 or 2, so the window is 3, 5 or 7, which is always odd. It is drawn before
    // the type, and swapping the draws would change the layers a given seed produces.
    const unsigned local_size = 3 + 2 * static_cast<unsigned>(rand() % 3);
    std::vector<int> shape =
        gen_random_shape(4, 4, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u);
    // Gives the layer at least as many channels as the window spans: 2 channels with a window of 5
    // become 7, while 8 channels stay 8.
    if (shape[1] < static_cast<int>(local_size)) shape[1] += static_cast<int>(local_size);
    // An odd draw gives UINT8, whereas InnerProduct's generator takes odd as INT8.
    const jfw::blob_data_type dtype = rand() % 2 == 1 ? jfw::DTYPE_UINT8 : jfw::DTYPE_INT8;
    set_one_in_one_out_test_layer(layer_param, "LRN", shape, dtype, layer_name, top_names,
                                  bottom_shapes, bottom_dtypes, bottom_types, bottom_data);
    // With both multipliers at 1.0 the 8-bit road passes its checks and uses a scale of 1.0 on
    // either side.
    layer_param.add_scaleconvertbacktofloat_input_mul(1.0f);
    layer_param.add_scaleconvertbacktofloat_output_mul(1.0f);
    jfw::LRNParameter* p = layer_param.mutable_lrn_param();
    p->set_local_size(local_size);
    p->set_k(1.0f);
    p->set_alpha(1.0f);
    p->set_beta(0.75f);
    p->set_norm_region(jfw::LRNParameter::ACROSS_CHANNELS);
  }
  std::string layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                     const std::vector<std::vector<int>>& bottom_shapes,
                                     const std::vector<jfw::blob_data_type>&,
                                     const std::vector<jfw::blob_type>&) override {
    QYNETU_REFUSE_UNLESS(!bottom_shapes.empty())
        << "layer '" << layer_param.name() << "' (LRN): no bottom shape";
    const jfw::LRNParameter& p = layer_param.lrn_param();
    // std::to_string writes floats with six decimals, so the generated beta of 0.75 shows as
    // 0.750000.
    return "input_shape=" + get_shape_string(bottom_shapes[0], "[", "]") +
           ", norm_region=" + std::to_string(static_cast<int>(p.norm_region())) +
           ", local_size=" + std::to_string(p.local_size()) + ", k=" + std::to_string(p.k()) +
           ", alpha=" + std::to_string(p.alpha()) + ", beta=" + std::to_string(p.beta());
  }

 private:
  void check() {
    // The cast yields null for a layer of another type. Its result serves only this test; the
    // callers take their values from param().
    const auto* p = dynamic_cast<jfw::LRNLayer<float>*>(layer().get());
    QYNETU_CHECK(Stop::lrn_p, p) << "dynamic_cast fail";
  }
};

static OpReg qy_register_LRN("LRN", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new LRN(layer));
});

}  // namespace qynetu
