// Concat layers: the bottoms joined along one axis. In 8 bits each bottom is
// first brought to the output's scale (or to float for a float output), the
// asymmetric form widening each bottom to 16 bits around its zero point and
// adding the output's zero point after the join.
#include <glog/logging.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "jfw/common.hpp"
#include "ops_elementwise.h"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/utils.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

int s_count = 0;

// The scalar type of an 8-bit multiplier or zero point: signed for a
// negative value. A value neither type holds would be cut, so it is refused.
qylang::DataType byte_scalar_type(int v, const std::string& layer, const char* what) {
  QYNETU_REFUSE_UNLESS(v >= -128 && v <= 255)
      << "layer '" << layer << "' (Concat): " << what << " " << v << " does not fit 8 bits";
  return v < 0 ? qylang::INT8 : qylang::UINT8;
}

}  // namespace

class Concat : public BaseOp {
 public:
  explicit Concat(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override;
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override;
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
  // The axis of this layer; kept in the converter so that no value of an
  // earlier layer is read.
  int concat_axis_ = 0;

  jfw::ConcatLayer<float>* cast_layer() {
    return held_layer<jfw::ConcatLayer<float>>(*this, Stop::concat_p);
  }
  void LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottoms);
};

void Concat::LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottoms) {
  QYNETU_REFUSE_UNLESS(!bottoms.empty()) << "layer '" << name() << "' (Concat): no bottom";
  const jfw::ConcatParameter& cp = lp.concat_param();
  const int num_axes = bottoms[0]->num_axes();
  if (cp.has_concat_dim()) {
    concat_axis_ = static_cast<int>(cp.concat_dim());
    QYNETU_CHECK_TEXT(Stop::concat_concat_axis_gt_0_and,
                      concat_axis_ > 0 && concat_axis_ < num_axes,
                      "concat_axis_ > 0 && concat_axis_ < num_axes")
        << "layer '" << name() << "' (Concat)";
  } else {
    concat_axis_ = bottoms[0]->CanonicalAxisIndex(cp.axis());
  }
}

int Concat::add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::concat_log_qynetu_add_layer_fp32_layer)
      << "qynetu: Concat::add_layer_fp32(): layer-name=" << name();
  jfw::ConcatLayer<float>* p = cast_layer();
  LayerSetUp(p->layer_param(), bottoms);
  std::vector<qylang::Tensor> in;
  in.reserve(bottoms.size());
  for (const auto* b : bottoms) in.push_back(ToQylangTensor(b, true, true, false));
  qylang::Tensor top = ToQylangTensor(tops[0], false, true, false);
  std::vector<qylang::Tensor*> ptrs;
  for (auto& t : in) ptrs.push_back(&t);
  qylang::concat(ptrs, top, concat_axis_);
  return 0;
}

int Concat::add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::concat_log_qynetu_add_layer_fix8b_layer)
      << "qynetu: Concat::add_layer_fix8b(): layer-name=" << name();
  jfw::ConcatLayer<float>* p = cast_layer();
  const jfw::LayerParameter& lp = p->layer_param();
  LayerSetUp(lp, bottoms);
  const int n = static_cast<int>(bottoms.size());
  const bool output_is_float = lp.output_is_float();
  const int zp_out = lp.zero_point();
  bool asymmetric = zp_out != 0;
  for (const auto* b : bottoms) asymmetric = asymmetric || b->zeroPoint() != 0;
  if (!output_is_float) {
    QYNETU_REFUSE_UNLESS(lp.mul_branch_size() >= n && lp.rshift_branch_size() >= n)
        << "layer '" << name() << "' (Concat): " << lp.mul_branch_size() << " multipliers and "
        << lp.rshift_branch_size() << " shifts for " << n << " bottoms";
  }
  qylang::Tensor top = ToQylangTensor(tops[0], false, output_is_float, false);
  // Tensors stay where they were made once an operation has used them.
  std::vector<qylang::Tensor> inputs, steps;
  inputs.reserve(static_cast<size_t>(n));
  steps.reserve(static_cast<size_t>(4 * n + 1));
  std::vector<qylang::Tensor*> joined;
  if (output_is_float) {
    const auto& param_iscales = lp.scaleconvertbacktofloat_input_mul();
    QYNETU_CHECK_TEXT(Stop::concat_param_iscales_size_eq_bottoms,
                      (size_t)param_iscales.size() == bottoms.size(),
                      "(size_t)param_iscales.size() == bottom.size()")
        << "layer '" << name() << "' (Concat)";
    for (int i = 0; i < n; ++i) {
      if (lp.input_tensor_is_float_size() > i && lp.input_tensor_is_float(i)) {
        inputs.push_back(ToQylangTensor(bottoms[i], true, true, false));
        joined.push_back(&inputs.back());
        continue;
      }
      inputs.push_back(ToQylangTensor(bottoms[i], true, false, false));
      steps.emplace_back(qylang::FLOAT32);
      qylang::cast(inputs.back(), steps.back(), qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
      const qylang::Tensor& as_float = steps.back();
      steps.emplace_back(qylang::FLOAT32);
      qylang::muls(as_float, qylang::Scalar(param_iscales.Get(i), qylang::FLOAT32), steps.back());
      joined.push_back(&steps.back());
    }
    qylang::concat(joined, top, concat_axis_);
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    QYNETU_REFUSE_UNLESS(lp.rshift_branch(i) <= 31)
        << "layer '" << name() << "' (Concat): right shift " << lp.rshift_branch(i) << " of bottom "
        << i << " outside 0..31";
  }
  if (!asymmetric) {
    for (int i = 0; i < n; ++i) {
      const int mul = static_cast<int>(lp.mul_branch(i));
      const qylang::DataType mul_type = byte_scalar_type(mul, name(), "multiplier");
      inputs.push_back(ToQylangTensor(bottoms[i], true, false, false));
      // The language's multiply-and-shift takes at most four axes: a bottom
      // of more is rescaled on a view with its trailing axes merged.
      const std::vector<int> shape = inputs.back().shape();
      const qylang::Tensor* x = &inputs.back();
      if (shape.size() > 4) {
        std::vector<int> view(shape.begin(), shape.begin() + 4);
        for (size_t k = 4; k < shape.size(); ++k) view[3] *= shape[k];
        steps.emplace_back(x->get_dtype());
        qylang::reshape(*x, steps.back(), view);
        x = &steps.back();
      }
      steps.emplace_back(top.get_dtype());
      qylang::muls_shift(*x, qylang::Scalar(mul, mul_type), static_cast<int>(lp.rshift_branch(i)),
                         steps.back(), qylang::ROUNDING_HALF_UP, true);
      if (shape.size() > 4) {
        const qylang::Tensor& merged = steps.back();
        steps.emplace_back(top.get_dtype());
        qylang::reshape(merged, steps.back(), shape);
      }
      joined.push_back(&steps.back());
    }
    qylang::concat(joined, top, concat_axis_);
    return 0;
  }
  QYNETU_CHECK_OP(Stop::concat_lp_version_eq_layerparameter_layer, lp.version(), ==,
                  jfw::LayerParameter_LAYER_VERSION_VERSION_10)
      << "layer '" << name() << "' (Concat)";
  const qylang::DataType zp_type = byte_scalar_type(zp_out, name(), "zero point");
  // The join takes one element type: a signed bottom makes every widened
  // bottom signed (the language stops on mixed types).
  bool any_signed = false;
  for (const auto* b : bottoms) any_signed = any_signed || b->fixed_sign_type() == 1;
  const qylang::DataType wide = any_signed ? qylang::INT16 : qylang::UINT16;
  for (int i = 0; i < n; ++i) {
    inputs.push_back(ToQylangTensor(bottoms[i], true, false, false));
    qylang::RequantInt32Param rp;
    rp.multiplier_val = static_cast<int>(lp.mul_branch(i));
    rp.shift_val = static_cast<int8_t>(-static_cast<int>(lp.rshift_branch(i)));
    rp.offset_val = bottoms[i]->zeroPoint();
    steps.emplace_back(wide);
    qylang::dequant_int(inputs.back(), steps.back(), rp, 0);
    joined.push_back(&steps.back());
  }
  steps.emplace_back(wide);
  qylang::concat(joined, steps.back(), concat_axis_);
  qylang::adds(steps.back(), qylang::Scalar(zp_out, zp_type), top);
  return 0;
}

void Concat::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                  std::vector<std::vector<int>>& bottom_shapes,
                                  std::vector<jfw::blob_data_type>& bottom_dtypes,
                                  std::vector<jfw::blob_type>& bottom_types,
                                  std::vector<std::shared_ptr<float>>& bottom_data,
                                  const std::string* layer_name,
                                  const std::vector<std::string>* bottom_names,
                                  const std::vector<std::string>* top_names, bool fast) {
  layer_param.Clear();
  layer_param.set_phase(jfw::TEST);
  layer_param.set_type("Concat");
  QYNETU_CHECK_TEXT(Stop::concat_not_bottom_names, !bottom_names, "!bottom_names");
  QYNETU_CHECK_TEXT(Stop::concat_bottom_shapes_empty, bottom_shapes.empty(),
                    "bottom_shapes.empty()");
  QYNETU_CHECK_TEXT(Stop::concat_bottom_dtypes_empty, bottom_dtypes.empty(),
                    "bottom_dtypes.empty()");
  QYNETU_CHECK_TEXT(Stop::concat_bottom_types_empty, bottom_types.empty(), "bottom_types.empty()");
  QYNETU_CHECK_TEXT(Stop::concat_bottom_data_empty, bottom_data.empty(), "bottom_data.empty()");
  const int n = rand() % 7 + 2;
  const int r = rand() % 4 + 2;
  const int a = rand() % r;
  const jfw::blob_data_type dtype = rand() % 2 == 0 ? jfw::DTYPE_UINT8 : jfw::DTYPE_INT8;
  const std::vector<int> common = gen_random_shape(
      static_cast<unsigned>(r), static_cast<unsigned>(r), fast ? 8 : 32, fast ? 8 : 256,
      fast ? 8 : 4096, 2147483647u);
  for (int i = 0; i < n; ++i) {
    layer_param.add_bottom("Concat_input_" + std::to_string(++s_count));
  }
  if (top_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::concat_top_names_size_eq_1, top_names->size() == 1,
                      "top_names->size() == 1");
    layer_param.add_top((*top_names)[0]);
  } else {
    layer_param.add_top("Concat_output_" + std::to_string(++s_count));
  }
  layer_param.set_name(layer_name != nullptr ? *layer_name : layer_param.top(0));
  for (int i = 0; i < n; ++i) {
    std::vector<int> shape = common;
    shape[static_cast<size_t>(a)] = rand() % 32 + 1;
    bottom_shapes.push_back(shape);
    bottom_dtypes.push_back(dtype);
    bottom_types.push_back(jfw::BLOB_NEURON);
    bottom_data.emplace_back();
  }
  layer_param.clear_blobs();
  for (int i = 0; i < n; ++i) {
    layer_param.add_mul_branch(1);
    layer_param.add_rshift_branch(0);
  }
  layer_param.mutable_concat_param()->set_axis(rand() % 2 == 1 ? a : a - r);
}

std::string Concat::layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                           const std::vector<std::vector<int>>& bottom_shapes,
                                           const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                           const std::vector<jfw::blob_type>&) {
  QYNETU_CHECK(Stop::concat_not_bottom_shapes_empty_and,
               !bottom_shapes.empty() && !bottom_dtypes.empty())
      << "Concat: no bottom shape";
  const int r = static_cast<int>(bottom_shapes[0].size());
  const int stored = layer_param.concat_param().axis();
  const int axis = stored < 0 ? r + stored : stored;
  QYNETU_CHECK(Stop::concat_axis_ge_0_and_axis, axis >= 0 && axis < r)
      << "Concat: axis " << stored << " outside the rank " << r;
  std::vector<int> common = bottom_shapes[0];
  common[static_cast<size_t>(axis)] = 0;
  std::vector<int> axis_dims;
  for (const auto& s : bottom_shapes) {
    QYNETU_CHECK(Stop::concat_lt_gt_s_size_eq, static_cast<int>(s.size()) == r)
        << "Concat: bottoms of different ranks";
    axis_dims.push_back(s[static_cast<size_t>(axis)]);
  }
  return "num_bottoms=" + std::to_string(bottom_shapes.size()) +
         ", common_shape=" + get_shape_string(common, "[", "]") + "," +
         get_dtype_string(bottom_dtypes[0]) + ", axis=" + std::to_string(stored) +
         ", axis_dims=" + get_shape_string(axis_dims, "{", "}") +
         ", output_is_float=" + (layer_param.output_is_float() ? "1" : "0");
}

static OpReg qy_register_Concat("Concat", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Concat(layer));
});

}  // namespace qynetu
