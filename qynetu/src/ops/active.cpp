#include "active.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "condselect_builder.h"
#include "jfw/active_table.hpp"
#include "jfw/common.hpp"
#include "lut_builder.h"
#include "ops_elementwise.h"
#include "ops_shape.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/utils.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

std::string getActiveTypeName(int type) { return jfw::active_type_name(type); }

float HostActive(float x, int type, const float* params) {
  return jfw::active_host_value(x, type, params);
}

template <typename T>
void PopulateLookupTable(float s_in, int z_in, float s_out, int z_out, int type,
                         const float* params, int* table) {
  QYNETU_CHECK(Stop::active_sizeof_t_eq_1, sizeof(T) == 1) << "Lookup table only valid for 8bit";
  const bool is_signed = std::is_signed<T>::value;
  jfw::populate_active_table(is_signed, is_signed, s_in, z_in, s_out, z_out, type, params, table);
}

template void PopulateLookupTable<int8_t>(float, int, float, int, int, const float*, int*);
template void PopulateLookupTable<uint8_t>(float, int, float, int, int, const float*, int*);

namespace {

jfw::ActiveLayer<float>* active_layer(const std::shared_ptr<jfw::Layer<float>>& layer) {
  auto* p = dynamic_cast<jfw::ActiveLayer<float>*>(layer.get());
  QYNETU_CHECK(Stop::active_p, p) << "dynamic_cast fail";
  return p;
}

// The graph language's activation carries no parameters: its ELU, HSWISH
// and HSIGMOID are the plain forms, and it has no float ROUND or SOFT_SIGN.
// Any other layer would compile into a model that computes something else.
void check_float_form(const jfw::ActiveParameter& ap, const std::string& layer_name) {
  struct Form {
    int kind;
    float p[3];
    const char* what;  // nullptr: no form at all
  };
  static const Form forms[] = {
      {jfw::ActiveParameter_ActiveType_ELU, {1.0f, 0, 0}, "alpha 1"},
      {jfw::ActiveParameter_ActiveType_HSWISH,
       {3.0f, 6.0f, 6.0f},
       "offset 3, scale 6, threshold 6"},
      {jfw::ActiveParameter_ActiveType_HSIGMOID, {0.5f, 1.0f / 6.0f, 0}, "offset 0.5, slope 1/6"},
      {jfw::ActiveParameter_ActiveType_ROUND, {0, 0, 0}, nullptr},
      {jfw::ActiveParameter_ActiveType_SOFT_SIGN, {0, 0, 0}, nullptr},
  };
  float p[3] = {0.0f, 0.0f, 0.0f};
  jfw::active_params(ap, p);
  for (const Form& f : forms) {
    if (f.kind != ap.type()) continue;
    QYNETU_REFUSE_UNLESS(f.what != nullptr)
        << "layer '" << layer_name << "' (Active): the float " << getActiveTypeName(f.kind)
        << " has no graph-language form";
    QYNETU_REFUSE_UNLESS(p[0] == f.p[0] && p[1] == f.p[1] && p[2] == f.p[2])
        << "layer '" << layer_name << "' (Active): the float " << getActiveTypeName(f.kind)
        << " compiles only with " << f.what << ", not " << p[0] << ", " << p[1] << ", " << p[2];
  }
}

}  // namespace

int Active::add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::active_log_qynetu_add_layer_fix8b_layer)
      << "qynetu: Active::add_layer_fix8b(): layer-name=" << name();
  auto* p = active_layer(layer());
  QYNETU_CHECK_TEXT(Stop::active_p_layer_param_scaleconvertbacktofloat_input,
                    p->layer_param().scaleconvertbacktofloat_input_mul_size() > 0,
                    "p->layer_param().scaleconvertbacktofloat_input_mul_size() > 0");
  QYNETU_CHECK_TEXT(Stop::active_p_layer_param_scaleconvertbacktofloat_output,
                    p->layer_param().scaleconvertbacktofloat_output_mul_size() > 0,
                    "p->layer_param().scaleconvertbacktofloat_output_mul_size() > 0");
  const jfw::LayerParameter& lp = p->layer_param();
  const int kind = lp.active_param().type();
  const int z_out = lp.zero_point();
  const int z_in = bottoms[0]->zeroPoint();
  float params[3] = {0.0f, 0.0f, 0.0f};
  if (!jfw::active_params(lp.active_param(), params))
    QYNETU_LOG(INFO, Stop::active_log_active_type)
        << "Active type: " << kind << " has no parameter.";
  const jfw::blob_data_type in_type = bottoms[0]->get_blob_dtype();
  QYNETU_REFUSE_UNLESS(in_type == jfw::DTYPE_INT8 || in_type == jfw::DTYPE_UINT8)
      << "layer '" << name() << "' (Active): the table lookup takes an 8-bit input, not "
      << get_dtype_string(in_type);
  qylang::Tensor input = ToQylangTensor(bottoms[0], true, false, false);
  qylang::Tensor output = ToQylangTensor(tops[0], false, false, false);
  // Input values follow the bottom's sign type (every byte then finds the
  // entry of its own value), results the top's.
  std::vector<int> table(256, 0);
  jfw::populate_active_table(bottoms[0]->fixed_sign_type() != 0, tops[0]->fixed_sign_type() != 0,
                             lp.scaleconvertbacktofloat_input_mul(0), z_in,
                             lp.scaleconvertbacktofloat_output_mul(0), z_out, kind, params,
                             table.data());
  std::vector<int> table_shape(std::max(input.num_axes(), 1), 1);
  table_shape.back() = 256;
  qylang::Tensor lut_table(name() + "@table", qylang::INT32, qylang::COEFF_TENSOR, table_shape);
  lut_table.set_data(reinterpret_cast<const char*>(table.data()));
  qylang::Tensor looked_up(qylang::INT32);
  if (output.get_dtype() == qylang::INT32) {
    qylang::lut(input, lut_table, output);
  } else {
    qylang::lut(input, lut_table, looked_up);
    qylang::cast(looked_up, output, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
  }
  return 0;
}

int Active::add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::active_log_qynetu_add_layer_fp32_layer)
      << "qynetu: Active::add_layer_fp32(): layer-name=" << name();
  const jfw::ActiveParameter& ap = active_layer(layer())->layer_param().active_param();
  check_float_form(ap, name());
  qylang::set_mode(qylang::BOTH);
  qylang::Tensor input = ToQylangTensor(bottoms[0], true, true, false);
  qylang::Tensor output = ToQylangTensor(tops[0], false, true, false);
  if (ap.type() != jfw::ActiveParameter_ActiveType_SOFT_PLUS) {
    qylang::active(input, output, static_cast<qylang::ActiveType>(ap.type()));
  } else {
    // The graph language has no soft plus: ln(1 + e^(beta x)) / beta, and x
    // itself where beta x passes the threshold.
    const float beta = ap.softplus_param().beta();
    const float threshold = ap.softplus_param().threshold();
    const bool scaled = beta != 1.0f;  // NaN too
    qylang::Tensor bx(qylang::FLOAT32), e(qylang::FLOAT32), l(qylang::FLOAT32),
        mask(qylang::FLOAT32);
    if (scaled) {
      qylang::muls(input, qylang::Scalar(beta, qylang::FLOAT32), bx);
    } else {
      qylang::copy(input, bx);
    }
    qylang::active(bx, e, qylang::ACTIVE_EXP);
    qylang::adds(e, qylang::Scalar(1.0f, qylang::FLOAT32), e);
    qylang::active(e, l, qylang::ACTIVE_LN);
    if (scaled) {
      qylang::muls(
          l, qylang::Scalar(static_cast<float>(1.0 / static_cast<double>(beta)), qylang::FLOAT32),
          l);
    }
    qylang::gts(bx, qylang::Scalar(threshold, qylang::FLOAT32), mask);
    qylang::condition_select(mask, input, l, output);
  }
  qylang::set_mode(qylang::COMPILE_TPU);
  return 0;
}

void Active::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                  std::vector<std::vector<int>>& bottom_shapes,
                                  std::vector<jfw::blob_data_type>& bottom_dtypes,
                                  std::vector<jfw::blob_type>& bottom_types,
                                  std::vector<std::shared_ptr<float>>& bottom_data,
                                  const std::string* layer_name,
                                  const std::vector<std::string>* bottom_names,
                                  const std::vector<std::string>* top_names, bool fast) {
  // One counter for the process, shared by input and output names.
  static int name_counter = 0;
  layer_param.Clear();
  layer_param.set_phase(jfw::TEST);
  layer_param.set_type("Active");
  std::string bottom, top;
  if (bottom_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::active_bottom_names_size_eq_1, bottom_names->size() == 1,
                      "bottom_names->size() == 1");
    bottom = (*bottom_names)[0];
  } else {
    bottom = "Active_input_" + std::to_string(++name_counter);
  }
  if (top_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::active_top_names_size_eq_1, top_names->size() == 1,
                      "top_names->size() == 1");
    top = (*top_names)[0];
  } else {
    top = "Active_output_" + std::to_string(++name_counter);
  }
  layer_param.add_bottom(bottom);
  layer_param.add_top(top);
  layer_param.set_name(layer_name != nullptr ? *layer_name : top);
  if (!bottom_shapes.empty()) {
    QYNETU_CHECK_TEXT(Stop::active_bottom_shapes_size_eq_1, bottom_shapes.size() == 1,
                      "bottom_shapes.size() == 1");
  } else {
    bottom_shapes.push_back(
        gen_random_shape(1, 4, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u));
  }
  take_one_8bit_neuron_bottom(bottom_dtypes, bottom_types, bottom_data);
  layer_param.clear_blobs();
  layer_param.add_scaleconvertbacktofloat_input_mul(1.0f);
  layer_param.add_scaleconvertbacktofloat_output_mul(1.0f);
  jfw::ActiveParameter* ap = layer_param.mutable_active_param();
  ap->clear_relu_param();
  ap->clear_elu_param();
  ap->clear_exp_param();
  const int kind = rand() % 28;
  // Their domain starts at the zero point.
  if (kind == jfw::ActiveParameter_ActiveType_SQRT ||
      kind == jfw::ActiveParameter_ActiveType_RSQRT || kind == jfw::ActiveParameter_ActiveType_LN)
    bottom_dtypes = {jfw::DTYPE_UINT8};
  ap->set_type(static_cast<jfw::ActiveParameter_ActiveType>(kind));
}

std::string Active::layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                           const std::vector<std::vector<int>>& bottom_shapes,
                                           const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                           const std::vector<jfw::blob_type>&) {
  QYNETU_REFUSE_UNLESS(!bottom_shapes.empty() && !bottom_dtypes.empty())
      << "layer '" << layer_param.name() << "' (Active): no bottom shape or data type";
  return "bottom[0]: shape=" + get_shape_string(bottom_shapes[0], "[", "]") + ", " +
         get_dtype_string(bottom_dtypes[0]) +
         "; type=" + getActiveTypeName(layer_param.active_param().type());
}

static OpReg qy_register_Active("Active", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Active(layer));
});

}  // namespace qynetu
