// Flatten layers: a reshape to the top's shape, which the framework has
// computed from the layer's axes.
#include <glog/logging.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "jfw/common.hpp"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/utils.h"
#include "session.h"
#include "stop_sites.h"
#include "test_layer_names.h"

namespace qynetu {

namespace {

// Turns a Flatten layer into one reshape, and also draws random test layers and prints a summary
// of one. Both entry points lead to AddLayerInternal(), which takes the target shape from the top
// blob and never looks at the layer's axes. The axes therefore matter here only to the test
// generator, which draws them, and to the summary, which prints them. The counter below is handed
// to the shared naming helper by the test generator.
int s_count = 0;

}  // namespace

class Flatten : public BaseOp {
 public:
  explicit Flatten(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::flatten_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Flatten::add_layer_fix8b(): layer-name=" << name();
    return AddLayerInternal(bottoms, tops, false);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::flatten_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Flatten::add_layer_fp32(): layer-name=" << name();
    return AddLayerInternal(bottoms, tops, true);
  }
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
  int AddLayerInternal(const Blobs& bottoms, const Blobs& tops, bool fp32);
};

// Needs no cast to a typed layer, since nothing is read from the Flatten parameter. The top must
// have its final shape before this runs, because that shape is what the reshape is given.
int Flatten::AddLayerInternal(const Blobs& bottoms, const Blobs& tops, bool fp32) {
  qylang::set_mode(qylang::COMPILE_TPU);
  // The value counts compared next come from bottoms[0] and tops[0], so both must exist first.
  QYNETU_REFUSE_UNLESS(bottoms.size() == 1 && tops.size() == 1)
      << "layer '" << name() << "' (Flatten): " << bottoms.size() << " bottoms and " << tops.size()
      << " tops; the layer takes one of each";
  // A top shaped by hand to another count would make the reshape read or
  // write past its tensors.
  QYNETU_REFUSE_UNLESS(bottoms[0]->count() == tops[0]->count())
      << "layer '" << name() << "' (Flatten): a top of " << tops[0]->count()
      << " values for a bottom of " << bottoms[0]->count();
  qylang::Tensor in = ToQylangTensor(bottoms[0], true, fp32, false);
  qylang::Tensor out = ToQylangTensor(tops[0], false, fp32, false);
  // A bottom of {2, 3, 4} flattened over axes 1 to 2 arrives with a top of {2, 12}: 24 values on
  // both sides, in the same order.
  qylang::reshape(in, out, tops[0]->shape());
  return 0;
}

// Runs in a fixed order: names, shape, types, data and then the axes, which are drawn last because
// they depend on the rank. Lists that arrive filled are kept, and empty ones get one entry for the
// single bottom.
void Flatten::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                   std::vector<std::vector<int>>& bottom_shapes,
                                   std::vector<jfw::blob_data_type>& bottom_dtypes,
                                   std::vector<jfw::blob_type>& bottom_types,
                                   std::vector<std::shared_ptr<float>>& bottom_data,
                                   const std::string* layer_name,
                                   const std::vector<std::string>* bottom_names,
                                   const std::vector<std::string>* top_names, bool fast) {
  // The braces carry this layer's own stop sites, so a wrong number of names is reported as
  // Flatten's although the naming is done in a shared helper.
  begin_test_layer_names(
      layer_param, "Flatten", s_count, layer_name, bottom_names, top_names,
      {Stop::flatten_num_bottoms_eq_bottom_names, "num_bottoms == bottom_names->size()",
       Stop::flatten_top_names_size_eq_1});
  if (!bottom_shapes.empty()) {
    QYNETU_CHECK_TEXT(Stop::flatten_bottom_shapes_size_eq_1, bottom_shapes.size() == 1,
                      "bottom_shapes.size() == 1");
  } else {
    bottom_shapes.push_back(
        gen_random_shape(2, 5, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u));
  }
  // The rank is also the divisor of the draws below, so a given shape must have at least one axis:
  // a modulo by zero is undefined.
  const int r = static_cast<int>(bottom_shapes[0].size());
  if (!bottom_dtypes.empty()) {
    QYNETU_CHECK_TEXT(Stop::flatten_bottom_dtypes_size_eq_1, bottom_dtypes.size() == 1,
                      "bottom_dtypes.size() == 1");
    for (size_t i = 0; i < bottom_dtypes.size(); ++i) {
      QYNETU_CHECK_TEXT(
          Stop::flatten_bottom_dtypes_i_eq_dtype,
          bottom_dtypes[i] == jfw::DTYPE_INT8 || bottom_dtypes[0] == jfw::DTYPE_UINT8,
          "bottom_dtypes[i] == jfw::DTYPE_INT8 || bottom_dtypes[0] == jfw::DTYPE_UINT8");
    }
  } else {
    bottom_dtypes.push_back(rand() % 2 == 0 ? jfw::DTYPE_UINT8 : jfw::DTYPE_INT8);
  }
  if (!bottom_types.empty()) {
    QYNETU_CHECK_TEXT(Stop::flatten_bottom_types_size_eq_1, bottom_types.size() == 1,
                      "bottom_types.size() == 1");
  } else {
    bottom_types.push_back(jfw::BLOB_NEURON);
  }
  // Values from the caller are not accepted; a null pointer is added next to keep one entry per
  // bottom.
  QYNETU_CHECK_TEXT(Stop::flatten_bottom_data_empty, bottom_data.empty(), "bottom_data.empty()");
  bottom_data.emplace_back();
  layer_param.clear_blobs();
  // The first axis to merge, from 0 to r - 1.
  const int a = rand() % r;
  // From axis a on there are r - a axes, so e falls between a and r - 1 and never lies before a.
  // With r = 4 and a = 1, rand() % 3 + 1 gives 1, 2 or 3. When e equals a, a single axis is merged
  // and the shape does not change.
  const int e = rand() % (r - a) + a;
  jfw::FlattenParameter* fp = layer_param.mutable_flatten_param();
  // Either spelling names the same axis: with r = 4, axis 1 may be stored as -3. The end axis
  // makes its own draw, so one layer can mix a positive and a negative value.
  fp->set_axis(rand() % 2 == 1 ? a : a - r);
  fp->set_end_axis(rand() % 2 == 1 ? e : e - r);
}

// Prints the axes as they are stored, negative ones included, and gives no top shape.
std::string Flatten::layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                            const std::vector<std::vector<int>>& bottom_shapes,
                                            const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                            const std::vector<jfw::blob_type>&) {
  // Both lists are indexed at 0 below, so an empty one stops here.
  QYNETU_CHECK(Stop::flatten_not_bottom_shapes_empty_and,
               !bottom_shapes.empty() && !bottom_dtypes.empty())
      << "Flatten: no bottom shape";
  const jfw::FlattenParameter& p = layer_param.flatten_param();
  return ", bottom_shape=" + get_shape_string(bottom_shapes[0], "[", "]") + ", " +
         get_dtype_string(bottom_dtypes[0]) + ", axis=" + std::to_string(p.axis()) +
         ", end_axis=" + std::to_string(p.end_axis());
}

// Registered during static initialisation; the factory gives each layer its own converter, owned
// by the caller.
static OpReg qy_register_Flatten("Flatten", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Flatten(layer));
});

}  // namespace qynetu
