// ConstantFill layers: a core CONSTANT_FILL layer making a tensor of the
// shape that the bottom holds, filled with one value.
#include <glog/logging.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "interface/qycompiler_if_shape.h"
#include "jfw/common.hpp"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace qynetu {

// Lowers a layer that produces a constant tensor whose dimensions are read from its bottom. The
// 8-bit and 32-bit float entry points both end in fill, which checks the layer parameter and
// passes the tensor names, the value and the element type to the core; the blobs handed to the
// entry points are not used. The test half builds random INT8 or UINT8 fills and describes them in
// text, reading the value's low byte the way the fill does. A static object at the end registers
// the factory for the layer type.
class ConstantFill : public BaseOp {
 public:
  explicit ConstantFill(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs&, const Blobs&) override {
    QYNETU_LOG(INFO, Stop::constant_fill_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: ConstantFill::add_layer_fix8b(): layer-name=" << name();
    fill(handle);
    return 0;
  }
  // Takes the same path as the 8-bit entry point: the element type of the result comes from
  // type_val in the layer parameter, not from the precision being lowered.
  int add_layer_fp32(void* handle, const Blobs&, const Blobs&) override {
    QYNETU_LOG(INFO, Stop::constant_fill_log_qynetu_add_layer_fp32_layer)
        << "qynetu: ConstantFill::add_layer_fp32(): layer-name=" << name();
    fill(handle);
    return 0;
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
  void fill(void* handle) {
    // A null result means that the layer has another class; the pointer serves only this check,
    // and the parameters are read through param().
    const auto* p = dynamic_cast<const jfw::ConstantFillLayer<float>*>(layer().get());
    QYNETU_CHECK(Stop::constant_fill_p, p) << "dynamic_cast fail";
    const jfw::LayerParameter& lp = param();
    QYNETU_REFUSE_UNLESS(lp.bottom_size() >= 1 && lp.top_size() >= 1)
        << "layer '" << name() << "' (ConstantFill): no shape bottom or no top";
    // The core copies one element of the type from the word's low bytes.
    const int32_t word = lp.constant_fill_param().value();
    // Range-checked as a plain int before it is cast to DATA_TYPE_T, so no number outside 0..7
    // reaches the core as an element type.
    const int type_val = lp.constant_fill_param().type_val();
    QYNETU_REFUSE_UNLESS(type_val >= 0 && type_val <= 7)
        << "layer '" << name() << "' (ConstantFill): type_val " << type_val
        << " is no element type";
    // Bottom and top are passed by name. The value goes as the address of a 32-bit word whatever
    // the type: -5 has the low byte 0xFB, which reads as -5 in INT8 and as 251 in UINT8.
    add_constant_fill_layer_v2(handle, lp.bottom(0).c_str(), lp.top(0).c_str(), &word,
                               static_cast<DATA_TYPE_T>(type_val));
  }
};

namespace {

// One counter for inputs and outputs, raised at each generated name. The first layer without given
// names gets ConstantFill_input_1 and ConstantFill_output_2.
int s_count = 0;

}  // namespace

// Rank, type and value are drawn before the arguments are looked at, so the number of rand() calls
// is the same whether or not the caller supplies shapes and names. Lists passed in filled are
// checked and kept; empty ones get one entry.
void ConstantFill::gen_test_layer_param(
    jfw::LayerParameter& layer_param, std::vector<std::vector<int>>& bottom_shapes,
    std::vector<jfw::blob_data_type>& bottom_dtypes, std::vector<jfw::blob_type>& bottom_types,
    std::vector<std::shared_ptr<float>>& bottom_data, const std::string* layer_name,
    const std::vector<std::string>* bottom_names, const std::vector<std::string>* top_names, bool) {
  // Drops whatever the caller had set in the parameter, so it must come before the fields are
  // written.
  layer_param.Clear();
  layer_param.set_phase(jfw::TEST);
  layer_param.set_type("ConstantFill");
  const int rank = rand() % 4 + 1;
  const jfw::blob_data_type dtype = rand() % 2 == 1 ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8;
  // Yields -128..127 for INT8 and 0..255 for UINT8, so the value always fits the one-byte type.
  const int value = rand() % 256 - (dtype == jfw::DTYPE_INT8 ? 128 : 0);
  if (bottom_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::constant_fill_bottom_names_size_eq_1, bottom_names->size() == 1,
                      "bottom_names->size() == 1");
    layer_param.add_bottom((*bottom_names)[0]);
  } else {
    layer_param.add_bottom("ConstantFill_input_" + std::to_string(++s_count));
  }
  if (top_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::constant_fill_top_names_size_eq_1, top_names->size() == 1,
                      "top_names->size() == 1");
    layer_param.add_top((*top_names)[0]);
  } else {
    layer_param.add_top("ConstantFill_output_" + std::to_string(++s_count));
  }
  // Falls back to the top's name, which is why the top has to be added first.
  layer_param.set_name(layer_name != nullptr ? *layer_name : layer_param.top(0));
  if (!bottom_shapes.empty()) {
    QYNETU_CHECK_TEXT(Stop::constant_fill_bottom_shapes_size_eq_1, bottom_shapes.size() == 1,
                      "bottom_shapes.size() == 1");
  } else {
    // The bottom is one-dimensional with one entry per dimension of the result: rank 3 gives the
    // shape [3], whose three values are the output's dimensions.
    bottom_shapes.push_back({rank});
  }
  if (!bottom_dtypes.empty()) {
    QYNETU_CHECK_TEXT(Stop::constant_fill_bottom_dtypes_size_eq_1, bottom_dtypes.size() == 1,
                      "bottom_dtypes.size() == 1");
    // The bottom carries dimensions, so its type is fixed at INT32 and is independent of the
    // random type of the fill value.
    QYNETU_CHECK_TEXT(Stop::constant_fill_bottom_dtypes_0_eq_dtype,
                      bottom_dtypes[0] == jfw::DTYPE_INT32, "bottom_dtypes[0] == jfw::DTYPE_INT32");
  } else {
    bottom_dtypes.push_back(jfw::DTYPE_INT32);
  }
  if (!bottom_types.empty()) {
    QYNETU_CHECK_TEXT(Stop::constant_fill_bottom_types_size_eq_1, bottom_types.size() == 1,
                      "bottom_types.size() == 1");
    QYNETU_CHECK_TEXT(Stop::constant_fill_bottom_types_0_eq_blob,
                      bottom_types[0] == jfw::BLOB_NEURON_SHAPE,
                      "bottom_types[0] == jfw::BLOB_NEURON_SHAPE");
  } else {
    // Marks the bottom as a shape and not as ordinary neuron data; a type given by the caller must
    // say the same.
    bottom_types.push_back(jfw::BLOB_NEURON_SHAPE);
  }
  QYNETU_CHECK_TEXT(Stop::constant_fill_bottom_data_empty, bottom_data.empty(),
                    "bottom_data.empty()");
  // A null entry: the generator prescribes no dimensions for the bottom.
  bottom_data.emplace_back();
  layer_param.clear_blobs();
  jfw::ConstantFillParameter* p = layer_param.mutable_constant_fill_param();
  // Stored as the number of a jfw type, which fill later casts to DATA_TYPE_T, so the two
  // enumerations must agree on these numbers.
  p->set_type_val(static_cast<int>(dtype));
  p->set_value(value);
  // One byte per element, true of both types drawn above; layer_param_brief_info insists on it.
  p->set_type_len(1);
}

// Describes only what the generator can make: an INT8 or UINT8 fill with a type length of 1. Other
// element types stop at the checks, even though fill accepts them.
std::string ConstantFill::layer_param_brief_info(
    const jfw::LayerParameter& layer_param, const std::vector<std::vector<int>>& bottom_shapes,
    const std::vector<jfw::blob_data_type>& bottom_dtypes, const std::vector<jfw::blob_type>&) {
  const jfw::ConstantFillParameter& p = layer_param.constant_fill_param();
  const jfw::blob_data_type dtype = static_cast<jfw::blob_data_type>(p.type_val());
  QYNETU_CHECK_TEXT(Stop::constant_fill_dtype_eq_dtype_int8_or,
                    dtype == jfw::DTYPE_INT8 || dtype == jfw::DTYPE_UINT8,
                    "dtype == jfw::DTYPE_INT8 || dtype == jfw::DTYPE_UINT8");
  QYNETU_CHECK_TEXT(Stop::constant_fill_p_type_len_eq_1, p.type_len() == 1, "type_len == 1");
  QYNETU_REFUSE_UNLESS(!bottom_shapes.empty() && !bottom_dtypes.empty())
      << "layer '" << layer_param.name() << "' (ConstantFill): no bottom shape or type";
  // Keeps the low byte only, going through unsigned so that a negative value wraps in a defined
  // way.
  const uint8_t low = static_cast<uint8_t>(static_cast<uint32_t>(p.value()));
  // Reads the byte back with the sign of the type: 0xFB prints as -5 for INT8 and as 251 for
  // UINT8. The result is an int, so std::to_string prints a number and not a character.
  const int value = dtype == jfw::DTYPE_INT8 ? static_cast<int8_t>(low) : low;
  return "bottom_shape=" + get_shape_string(bottom_shapes[0], "[", "]") + "," +
         get_dtype_string(bottom_dtypes[0]) + ", type_val=" + get_dtype_string(dtype) +
         ", value=" + std::to_string(value) + ", type_len=" + std::to_string(p.type_len());
}

// Runs during static initialisation. The string must match the type that gen_test_layer_param
// sets.
static OpReg qy_register_ConstantFill("ConstantFill",
                                      [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                        return std::unique_ptr<BaseOp>(new ConstantFill(layer));
                                      });

}  // namespace qynetu
