// ExpandDims layers: axes of extent 1 inserted by the graph language's
// expand_dims.
#include <glog/logging.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "jfw/common.hpp"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/utils.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// Turns an ExpandDims layer into a single expand_dims operation, and also draws random test layers
// and prints a summary of one. The 8-bit and float entry points differ only in their log line and
// in the flag they pass: both fetch the typed layer through cast_layer() and hand it to
// AddLayerInternal(), which checks the layer before it builds any tensor. An axis may be given
// from the front or from the back, and all the methods count it among the axes of the output, not
// of the input. The counter below is handed to the shared naming helper by the test generator.
int s_count = 0;

}  // namespace

class ExpandDims : public BaseOp {
 public:
  explicit ExpandDims(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::expand_dims_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: ExpandDims::add_layer_fix8b(): layer-name=" << name();
    return AddLayerInternal(cast_layer(), bottoms, tops, false);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::expand_dims_log_qynetu_add_layer_fp32_layer)
        << "qynetu: ExpandDims::add_layer_fp32(): layer-name=" << name();
    return AddLayerInternal(cast_layer(), bottoms, tops, true);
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
  // Stops if the held layer is of another class, so callers can use the pointer without a null
  // test.
  jfw::ExpandDimsLayer<float>* cast_layer() {
    return held_layer<jfw::ExpandDimsLayer<float>>(*this, Stop::expand_dims_p);
  }
  int AddLayerInternal(jfw::ExpandDimsLayer<float>* layer, const Blobs& bottoms, const Blobs& tops,
                       bool fp32);
};

// All refusals come before the tensors are built, so a layer that does not fit emits no operation.
int ExpandDims::AddLayerInternal(jfw::ExpandDimsLayer<float>* layer, const Blobs& bottoms,
                                 const Blobs& tops, bool fp32) {
  qylang::set_mode(qylang::COMPILE_TPU);
  // The lines below index bottoms[0] and tops[0] without a further test.
  QYNETU_REFUSE_UNLESS(bottoms.size() == 1 && tops.size() == 1)
      << "layer '" << name() << "' (ExpandDims): " << bottoms.size() << " bottoms and "
      << tops.size() << " tops; the layer takes one of each";
  const jfw::ExpandDimsParameter& p = layer->layer_param().expand_dims_param();
  // Negative axes count as the graph language's expand_dims reads them.
  const int n = bottoms[0]->num_axes();
  // A bottom of n axes has n + 1 places for a new one, counted 0 to n from the front or -(n + 1)
  // to -1 from the back. With n = 3, axis 3 adds behind the last axis and -4 in front of the
  // first, while 4 and -5 are refused. An ndims of 0 is accepted.
  QYNETU_REFUSE_UNLESS(p.axis() >= -(n + 1) && p.axis() <= n && p.ndims() >= 0)
      << "layer '" << name() << "' (ExpandDims): axis " << p.axis() << " and ndims " << p.ndims()
      << " do not fit a bottom of " << n << " axes";
  qylang::Tensor in = ToQylangTensor(bottoms[0], true, fp32, false);
  qylang::Tensor out = ToQylangTensor(tops[0], false, fp32, false);
  qylang::ExpandDimsParam param;
  // The axis is passed on with its sign; a negative value is range-checked above but not converted
  // here.
  param.axis = p.axis();
  param.ndims = p.ndims();
  qylang::expand_dims(in, out, param);
  return 0;
}

// The shape must be settled before the axis is drawn, because the range of the axis depends on the
// rank. A given shape is kept as it is, and an empty list gets one random shape. The types and
// data are left to the helper shared with other single-purpose layers.
void ExpandDims::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                      std::vector<std::vector<int>>& bottom_shapes,
                                      std::vector<jfw::blob_data_type>& bottom_dtypes,
                                      std::vector<jfw::blob_type>& bottom_types,
                                      std::vector<std::shared_ptr<float>>& bottom_data,
                                      const std::string* layer_name,
                                      const std::vector<std::string>* bottom_names,
                                      const std::vector<std::string>* top_names, bool fast) {
  const size_t num_bottoms = 1;
  begin_named_test_layer(layer_param, "ExpandDims", s_count, layer_name, bottom_names, top_names);
  if (!bottom_shapes.empty()) {
    QYNETU_CHECK_TEXT(Stop::expand_dims_bottom_shapes_size_eq_num,
                      bottom_shapes.size() == num_bottoms, "bottom_shapes.size() == num_bottoms");
  } else {
    bottom_shapes.push_back(
        gen_random_shape(1, 5, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u));
  }
  const int r = static_cast<int>(bottom_shapes[0].size());
  // One of the r + 1 places, 0 to r inclusive; r itself puts the new axis last.
  const int p = rand() % (r + 1);
  take_8bit_neuron_bottoms(num_bottoms, bottom_dtypes, bottom_types, bottom_data);
  layer_param.clear_blobs();
  jfw::ExpandDimsParameter* ep = layer_param.mutable_expand_dims_param();
  // Half of the draws write the same place from the back: with r = 3 and p = 1 the axis is -3
  // instead of 1. Both spellings pass the range check in AddLayerInternal().
  ep->set_axis(rand() % 2 == 1 ? p : p - (r + 1));
  // With one new axis the output has r + 1 axes, which is the amount subtracted for the negative
  // spelling above.
  ep->set_ndims(1);
}

// Prints the axis as stored, followed by its positive and negative spellings, so that summaries of
// layers written either way can be compared.
std::string ExpandDims::layer_param_brief_info(
    const jfw::LayerParameter& layer_param, const std::vector<std::vector<int>>& bottom_shapes,
    const std::vector<jfw::blob_data_type>& bottom_dtypes, const std::vector<jfw::blob_type>&) {
  // The first shape and the first type are read below, so both lists need an entry.
  QYNETU_CHECK(Stop::expand_dims_not_bottom_shapes_empty_and,
               !bottom_shapes.empty() && !bottom_dtypes.empty())
      << "ExpandDims: no bottom shape";
  const jfw::ExpandDimsParameter& p = layer_param.expand_dims_param();
  // The rank is the output's, inserted axes included. For a bottom of 3 axes and ndims 1 it is 4,
  // so a stored -3 prints as -3(1/-3) and a stored 1 as 1(1/-3).
  const int rank = static_cast<int>(bottom_shapes[0].size()) + p.ndims();
  const int s = p.axis();
  const int positive = s < 0 ? rank + s : s;
  const int negative = s < 0 ? s : s - rank;
  return "bottom_shape=" + get_shape_string(bottom_shapes[0], "[", "]") + ", " +
         get_dtype_string(bottom_dtypes[0]) + ", axis=" + std::to_string(s) + "(" +
         std::to_string(positive) + "/" + std::to_string(negative) + ")" +
         ", ndims=" + std::to_string(p.ndims());
}

// The object's constructor registers the factory during static initialisation, under the type name
// that the test generator also uses.
static OpReg qy_register_ExpandDims("ExpandDims",
                                    [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                      return std::unique_ptr<BaseOp>(new ExpandDims(layer));
                                    });

}  // namespace qynetu
