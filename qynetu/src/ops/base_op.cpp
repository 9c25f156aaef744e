/*
 * Runs float and half-precision converters inside a model whose tensors are integers, and prepares
 * layer parameters for generated tests. forward_with_float leads the first part: it converts
 * integer bottoms to float, lets the derived class add its layer, requantises the tops and puts
 * names and types back. The layer parameter and the blobs are shared with the converter and are
 * changed in place during that time, so the order of these steps matters. Conversions are
 * remembered until clear_internal_refs, which has to run between models. The free functions at the
 * end fill names, shapes and types for tests, either checking what the caller gave or making up
 * the rest.
 */
#include "qynetu/base_op.h"

#include <glog/logging.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <set>
#include <tuple>

#include "interface/qycompiler_if.h"
#include "jfw/common.hpp"
#include "qylang.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/ref_forward.h"
#include "qynetu/utils.h"
#include "stop_sites.h"
#include "test_layer_names.h"

namespace qynetu {

RefMap g_ref_tops;
// This map owns its arrays: they are released with delete[], so whatever is stored here must come
// from new[]. The arrays of g_ref_tops are not released by this code.
RefMap g_ref_internal;

namespace {

// A process that ends in the middle of a model (a refused layer) still
// frees the inserted references; defined after the map, so destroyed first.
struct InternalRefsAtExit {
  // After a normal clear_internal_refs the map is already empty and the loop does nothing.
  // Clearing the map here as well leaves no dangling pointers behind for its own destructor.
  ~InternalRefsAtExit() {
    for (auto& entry : g_ref_internal) delete[] entry.second;
    g_ref_internal.clear();
  }
} internal_refs_at_exit;

}  // namespace

namespace {

// Int8-to-float conversions made for the current model: a later float layer
// reading the same tensor with the same type, zero point and scale reuses the
// converted tensor instead of adding a second one of the same name.
using ConversionKey = std::tuple<std::string, int, int, int, float>;
// Holds the name and type of the tensor a later layer should read. On the cast path that is the
// dequantised tensor, not the intermediate cast.
struct Conversion {
  std::string name;
  jfw::blob_data_type dtype;
};
// The map is a function-local static, built on first use, so it does not depend on the
// initialisation order of other globals. It is keyed by the tensor's name in the model, which
// works because forward_with_float restores that name after each layer.
std::map<ConversionKey, Conversion>& conversions() {
  static std::map<ConversionKey, Conversion> map;
  return map;
}
// Records the tensors added by bottom conversion, including intermediate ones that no layer is
// pointed at, because their names are taken all the same.
std::set<std::string>& inserted_names() {
  static std::set<std::string> names;
  return names;
}

// A name the model already received gets the layer's name appended.
std::string unused_name(const std::string& name, const std::string& layer_name) {
  // For example, if x_cpu_cvt_bottom_0 is already recorded and layer conv2 needs it again with
  // another scale, conv2 gets x_cpu_cvt_bottom_0_conv2.
  if (inserted_names().count(name) == 0) return name;
  return name + "_" + layer_name;
}

// For 8-bit blobs the sign flag decides between signed and unsigned, not the stored type: a blob
// stored as INT8 whose flag is not 1 counts as UINT8. Other types are returned as stored.
jfw::blob_data_type effective_type(const jfw::Blob<float>* blob) {
  const jfw::blob_data_type t = blob->get_blob_dtype();
  if (t == jfw::DTYPE_INT8 || t == jfw::DTYPE_UINT8) {
    return blob->fixed_sign_type() == 1 ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8;
  }
  return t;
}

// Unlike effective_type this ignores the stored type, so a top marked as float still gets the
// 8-bit type it has to end up with.
jfw::blob_data_type top_integer_type(const jfw::Blob<float>* blob) {
  return blob->fixed_sign_type() == 1 ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8;
}

bool is_int32_type(jfw::blob_data_type t) {
  return t == jfw::DTYPE_INT32 || t == jfw::DTYPE_UINT32;
}

// Every type other than FP16 maps to single precision, so pass the target float type here and not
// an integer one.
qylang::DataType float_type(jfw::blob_data_type f) {
  return f == jfw::DTYPE_FP16 ? qylang::FLOAT16 : qylang::FLOAT32;
}

}  // namespace

// Call this between models. A conversion left over from the previous model would point a layer at
// a tensor the new model does not contain, and leftover names would needlessly lengthen new ones.
void clear_internal_refs() {
  for (auto& entry : g_ref_internal) delete[] entry.second;
  g_ref_internal.clear();
  conversions().clear();
  inserted_names().clear();
}

// A converter without a float or half-precision form is reached by a layer
// of the model (its version asks for the form): the line names that layer.
int BaseOp::add_layer_fp32(void*, const Blobs&, const Blobs&) {
  // There is no return statement after this in a function returning int, so the macro must not
  // come back. The same holds for the three defaults that follow.
  QYNETU_FATAL(Stop::base_op_fatal_i_am_not_supposed_to)
      << "layer '" << name() << "' (" << type() << "): "
      << "I am not supposed to be called. Please override add_layer_fp32() in the derived class.\n";
}

int BaseOp::add_layer_fp16(void*, const Blobs&, const Blobs&) {
  QYNETU_FATAL(Stop::base_op_fatal_i_am_not_supposed_to_2)
      << "layer '" << name() << "' (" << type() << "): "
      << "I am not supposed to be called. Please override add_layer_fp16() in the derived class.\n";
}

void BaseOp::gen_test_layer_param(jfw::LayerParameter&, std::vector<std::vector<int>>&,
                                  std::vector<jfw::blob_data_type>&, std::vector<jfw::blob_type>&,
                                  std::vector<std::shared_ptr<float>>&, const std::string*,
                                  const std::vector<std::string>*, const std::vector<std::string>*,
                                  bool) {
  QYNETU_FATAL(Stop::base_op_fatal_i_am_not_supposed_to_3)
      << "I am not supposed to be called. Please override gen_test_layer_param() in the "
         "derived class.\n";
}

std::string BaseOp::layer_param_brief_info(const jfw::LayerParameter&,
                                           const std::vector<std::vector<int>>&,
                                           const std::vector<jfw::blob_data_type>&,
                                           const std::vector<jfw::blob_type>&) {
  QYNETU_FATAL(Stop::base_op_fatal_i_am_not_supposed_to_4)
      << "I am not supposed to be called. Please override layer_param_brief_info() in the "
         "derived class.\n";
}

// Returns the converter's own result. Stored bottom types and all names are saved before anything
// is changed, because the steps below overwrite them in the parameter and in the blobs.
int BaseOp::forward_with_float(void* handle, const Blobs& bottoms, const Blobs& tops) {
  jfw::LayerParameter& p = param();
  // Leaves before any name or type is touched, so nothing has to be restored.
  if (type() == "Output") {
    QYNETU_LOG(INFO, Stop::base_op_log_output_layer_forward_with_float)
        << "Output layer: forward_with_float=true. skip it!";
    return 0;
  }
  bool int8_input = false;
  // One input marked as not float is enough to set the flag; the choice for each single bottom is
  // made later, in the conversion loop.
  for (int i = 0; i < p.input_tensor_is_float_size(); ++i)
    int8_input |= !p.input_tensor_is_float(i);
  QYNETU_LOG(INFO, Stop::base_op_log)
      << type() << ": forward_with_float(), "
      << "input tensor_exist_int8=" << (int8_input ? 1 : 0)
      << ", output_is_float()=" << (p.output_is_float() ? 1 : 0) << "\n";
  // Version 20 selects half precision, and any other version single precision.
  // LayerDeployTryTopConvertBackToInt8 makes the same test, so the two must stay in step.
  const bool fp16 = p.version() == 20;
  bool has_fp32 = false, has_fp16 = false;
  for (const auto* b : bottoms) {
    has_fp32 |= b->get_blob_dtype() == jfw::DTYPE_FP32;
    has_fp16 |= b->get_blob_dtype() == jfw::DTYPE_FP16;
  }
  std::vector<std::string> bottom_names, top_names;
  std::vector<jfw::blob_data_type> bottom_types;
  for (const auto* b : bottoms) bottom_types.push_back(b->get_blob_dtype());
  // The loop stops at the shorter of the two lists, so a missing name shows up as a size
  // difference in the check below instead of an index out of range.
  for (size_t i = 0; i < bottoms.size() && static_cast<int>(i) < p.bottom_size(); ++i)
    bottom_names.push_back(p.bottom(i));
  for (size_t i = 0; i < tops.size() && static_cast<int>(i) < p.top_size(); ++i)
    top_names.push_back(p.top(i));
  // Every blob needs a saved name, or it could not be restored afterwards. Two bottoms with one
  // parameter name are refused; surplus parameter names are ignored.
  QYNETU_REFUSE_UNLESS(bottom_names.size() == bottoms.size() && top_names.size() == tops.size())
      << "layer '" << name() << "' (" << type() << "): blob lists and parameter names disagree";
  // Conversion is also needed when the inputs are all float but of the wrong width: a
  // single-precision bottom in a half layer, or a half one in a single-precision layer. Split
  // layers are left out and read their bottoms as they are.
  const bool convert = (int8_input || (fp16 && has_fp32) || (!fp16 && has_fp16)) &&
                       type() != "Split" && !bottoms.empty();
  // Must run before the converter, which then finds the converted names and types in the parameter
  // and the blobs.
  if (convert) LayerDeployBottomConvertBackToFloat(handle, bottoms, tops, fp16);
  int result;
  if (p.output_is_float()) {
    result = fp16 ? add_layer_fp16(handle, bottoms, tops) : add_layer_fp32(handle, bottoms, tops);
  } else {
    // The converter has to write its float result under a temporary name, because the original
    // name is reserved for the integer tensor that the requantisation adds. The saved top_names
    // carry that original name across the two steps.
    LayerDeployChangeTopName(tops);
    result = fp16 ? add_layer_fp16(handle, bottoms, tops) : add_layer_fp32(handle, bottoms, tops);
    LayerDeployTryTopConvertBackToInt8(handle, bottoms, tops, top_names);
  }
  // Writing the saved names back is harmless when nothing was converted. It has to follow the
  // converter, which still needs the converted names.
  if (convert || !p.output_is_float()) LayerDeployRestoreBottomName(bottoms, bottom_names);
  // The network's tensors keep their element types: a later layer reading a
  // converted bottom still reads the integer tensor (and may share its
  // conversion).
  for (size_t i = 0; i < bottoms.size(); ++i) bottoms[i]->set_blob_dtype(bottom_types[i]);
  return result;
}

// Each bottom that needs it gets ops giving (q - zero) * scale, with a reference registered for
// each added result, and the parameter and blob are then pointed at the new tensor. Bottoms that
// already fit are passed over one by one, so a layer may mix converted and untouched inputs.
void BaseOp::LayerDeployBottomConvertBackToFloat(void* handle, const Blobs& bottoms,
                                                 const Blobs& tops, bool to_fp16) {
  // Such a layer keeps its bottoms unconverted.
  if (type() == "PriorBox") return;
  const bool shift_only = qycompiler_target_shift_only_int8(target().c_str());
  if (shift_only && to_fp16) {
    QYNETU_FATAL(Stop::base_op_fatal_check_failed_not_target_eq)
        << "Check failed: !(target() == \"QY7104\" && toFp16) "
        << "not support fp16 in QY7104";
  }
  jfw::LayerParameter& p = param();
  const jfw::blob_data_type F = to_fp16 ? jfw::DTYPE_FP16 : jfw::DTYPE_FP32;
  const bool scaled_to_float = qycompiler_target_scaled_int_to_float(target().c_str());
  for (size_t idx = 0; idx < bottoms.size(); ++idx) {
    const int i = static_cast<int>(idx);
    jfw::Blob<float>* b = bottoms[idx];
    const jfw::blob_data_type stored = b->get_blob_dtype();
    const jfw::blob_data_type E = effective_type(b);
    // In a single-precision layer an input marked as float is left alone unless it really holds
    // halves, which still have to be widened. In a half layer the mark is not enough, since the
    // data may be single precision.
    if (i < p.input_tensor_is_float_size() && p.input_tensor_is_float(i) && !to_fp16 &&
        E != jfw::DTYPE_FP16)
      continue;
    if (b->get_blob_type() == jfw::BLOB_NEURON_SHAPE) {
      QYNETU_LOG(INFO, Stop::base_op_log_layer_type)
          << "layer type: " << type() << ", bottom index: " << i
          << " is a BLOB_NEURON_SHAPE tensor, skip converting to float.";
      continue;
    }
    // 32-bit integers are not quantised data and carry no scale, so they go to the converter as
    // they are. The stored type is tested for them, the sign-corrected one for equality with the
    // target.
    if (E == F || is_int32_type(stored)) {
      QYNETU_LOG(INFO, Stop::base_op_log_layer_type_2)
          << "layer type: " << type() << ", bottom index: " << i
          << " dtype is: " << static_cast<int>(E)
          << " is a FP32/FP16/INT32 tensor, skip converting to float.";
      continue;
    }
    // Reached by tensors that the checks above did not let through, so on such a target what
    // remains must be 8-bit or 16-bit integers.
    if (shift_only && stored != jfw::DTYPE_INT8 && stored != jfw::DTYPE_UINT8 &&
        stored != jfw::DTYPE_INT16) {
      QYNETU_FATAL(Stop::base_op_fatal_check_failed_bottom_i_get)
          << "Check failed: bottom[i]->get_blob_dtype() == jfw::DTYPE_INT8 || "
             "bottom[i]->get_blob_dtype() == "
             "jfw::DTYPE_UINT8 || bottom[i]->get_blob_dtype() == jfw::DTYPE_INT16 "
          << "blob dtype should be fix8b for QY7104!";
    }
    const int dims = b->num_axes();
    const int z = b->zeroPoint();
    const std::string bottom_name = b->get_blob_name();
    const bool is_integer = E == jfw::DTYPE_INT8 || E == jfw::DTYPE_UINT8 || E == jfw::DTYPE_INT16;
    float s = 1.0f;
    // Scales are read for integer data on targets that use them; everything else keeps the neutral
    // 1. The check wants at least one scale per bottom, so three bottoms need three scales even if
    // just one is converted.
    if (is_integer && scaled_to_float) {
      QYNETU_CHECK_TEXT(
          Stop::base_op_p_scaleconvertbacktofloat_input_mul_size,
          p.scaleconvertbacktofloat_input_mul_size() > static_cast<int>(bottoms.size()) - 1,
          "param.scaleconvertbacktofloat_input_mul_size() > bottom.size() - 1")
          << "layer '" << name() << "' (" << type()
          << "): " << p.scaleconvertbacktofloat_input_mul_size() << " input scales for "
          << bottoms.size() << " bottoms";
      s = p.scaleconvertbacktofloat_input_mul(i);
    }
    // 16-bit data carry fraction bits: the zero point counts in their units.
    int zero = z;
    float scale = s;
    if (E == jfw::DTYPE_INT16) {
      const int t = p.tail_bit();
      QYNETU_REFUSE_UNLESS(t >= 0 && t < 31)
          << "layer '" << name() << "' (" << type() << "): tail_bit " << t << " out of range";
      // The shift is done on an unsigned value because shifting a negative zero point left is not
      // well defined in older C++. With zero point 3 and 4 fraction bits, zero becomes 48 and the
      // scale s / 16: (q - 48) * s / 16 equals (q / 16 - 3) * s.
      zero = static_cast<int>(static_cast<uint32_t>(z) << t);
      scale = s / std::ldexp(1.0f, t);
    }
    // The bottom index keeps the names apart when one layer reads the same tensor twice with
    // different scales.
    std::string cast_name = bottom_name + "_cpu_cvt_bottom_" + std::to_string(i);
    QYNETU_LOG(INFO, Stop::base_op_log_layerdeploybottomconvertbacktofloat_input_dim)
        << "LayerDeployBottomConvertBackToFloat input dim " << dims;
    if (z != 0) {
      QYNETU_LOG(INFO, Stop::base_op_log_add_conv_back_float_layer)
          << "add_conv_back_float layer with zp " << z << " : " << get_dtype_string(E) << "->"
          << get_dtype_string(F) << ", input_name: " << bottom_name
          << ", output_name: " << cast_name;
    } else {
      QYNETU_LOG(INFO, Stop::base_op_log_add_dtype_convert_layer)
          << "add_dtype_convert_layer(): " << get_dtype_string(E) << "->" << get_dtype_string(F)
          << ", input_name: " << bottom_name << ", output_name: " << cast_name;
    }
    // Without scaled conversion on the target no op is added: the bottom keeps its name and type,
    // and the log lines above are all that happens.
    if (!scaled_to_float) continue;
    // Zero point and scale are part of the key because two layers may read one tensor with
    // different scales and then need different float values. The scale is compared exactly, so a
    // tiny difference leads to a second conversion.
    const ConversionKey key{bottom_name, static_cast<int>(E), static_cast<int>(F), zero, scale};
    auto done = conversions().find(key);
    if (done != conversions().end()) {
      QYNETU_LOG(INFO, Stop::base_op_log_bottom_index)
          << "bottom index: " << i << " `" << bottom_name << "` was converted before: reusing `"
          << done->second.name << "`";
      // The parameter and the blob must name the same tensor, whichever of them the converter
      // reads. The blob's type changes with them; forward_with_float puts the stored one back.
      p.set_bottom(i, done->second.name);
      b->set_blob_name(done->second.name);
      b->set_blob_dtype(done->second.dtype);
      continue;
    }
    // This comes after the lookup on purpose: a reusable conversion is taken first, and a new name
    // is sought only when a second tensor really has to be added.
    cast_name = unused_name(cast_name, name());
    std::vector<int> shape = b->shape();
    qylang::Tensor input = ToQylangTensor(b, true, false, false);
    qylang::Tensor cast(cast_name, float_type(F));
    std::string result_name = cast_name;
    jfw::blob_data_type result_type = F;
    const qylang::DataType T = E == jfw::DTYPE_UINT8   ? qylang::UINT8
                               : E == jfw::DTYPE_INT16 ? qylang::INT16
                               : E == jfw::DTYPE_FP32  ? qylang::FLOAT32
                               : E == jfw::DTYPE_FP16  ? qylang::FLOAT16
                                                       : qylang::INT8;
    const bool integer_t = T == qylang::INT8 || T == qylang::UINT8 || T == qylang::INT16;
    // The step-by-step form is used on shift-only targets and for every integer bottom of a half
    // layer. Half precision cannot occur together with a shift-only target here, as that was
    // refused at the top.
    if (shift_only || (integer_t && to_fp16)) {
      // Cast, subtract the zero point, multiply by the scale. 16-bit values
      // beyond 2048 may lie halfway between two halves: they go to the even
      // one, as the framework's forward dequantises them (8-bit values and
      // casts to single precision are exact in any mode).
      const qylang::RoundingMode mode = T == qylang::INT16 && to_fp16
                                            ? qylang::ROUNDING_HALF_TO_EVEN
                                            : qylang::ROUNDING_HALF_AWAY_FROM_ZERO;
      qylang::cast(input, cast, mode);
      // The cast gets its own reference under cast_name, which the plain multiplication further
      // down names as its input. Keep this call ahead of that one.
      ref_forward_dtype_convert_layer(g_ref_tops, g_ref_internal, shape.data(), dims,
                                      bottom_name.c_str(), cast_name.c_str(), E, F);
      const std::string deq_name =
          unused_name(bottom_name + "@dequantized" + std::to_string(i), name());
      QYNETU_LOG(INFO, Stop::base_op_log_add_const_binary_layer)
          << "add_const_binary_layer(): "
          << "input_name: " << cast_name << ", output_name: " << deq_name << ", input_scales " << s;
      const qylang::DataType ft = float_type(F);
      qylang::Tensor deq(deq_name, ft);
      // With zero 3 and scale 0.5 a stored 10 becomes 7 and then 3.5. The subtraction has to come
      // first, because the zero point counts in stored units. A single-precision layer with no
      // zero point saves that op; a half layer goes through it even for zero.
      if (zero != 0 || to_fp16) {
        qylang::subs(cast, qylang::Scalar(zero, ft), deq);
        qylang::muls(deq, qylang::Scalar(scale, ft), deq);
      } else {
        qylang::muls(cast, qylang::Scalar(scale, ft), deq);
      }
      // The first two references start from the integer bottom and take the zero point and scale,
      // covering cast, subtraction and multiplication together. The last one starts from the cast
      // tensor and just multiplies.
      if (to_fp16) {
        ref_fp16_forward_deq_layer(g_ref_tops, g_ref_internal, bottom_name.c_str(), shape.data(),
                                   dims, T, zero, scale, deq_name.c_str());
      } else if (zero != 0) {
        ref_forward_deq_to_fp32_layer(g_ref_tops, g_ref_internal, bottom_name.c_str(), shape.data(),
                                      dims, zero, scale, deq_name.c_str(), E);
      } else {
        ref_fp32_forward_const_binary_mul_layer(g_ref_tops, g_ref_internal, cast_name.c_str(),
                                                shape.data(), dims, scale, deq_name.c_str());
      }
      inserted_names().insert(deq_name);
      // The layer must read the dequantised tensor. Leaving cast_name as the result would feed it
      // raw integer values in float form.
      result_name = deq_name;
    } else if (integer_t) {
      // One op takes both zero point and scale, so the result sits directly in the cast tensor and
      // no intermediate name is needed. Both apply to the whole tensor, not per channel.
      qylang::RequantFp32toIntParam q;
      q.is_scale_pc = false;
      q.scale_val = scale;
      q.is_offset_pc = false;
      q.offset_val = zero;
      q.round_mode = qylang::ROUNDING_HALF_AWAY_FROM_ZERO;
      qylang::dequant_int_to_fp32(input, cast, q);
      ref_forward_deq_to_fp32_layer(g_ref_tops, g_ref_internal, bottom_name.c_str(), shape.data(),
                                    dims, zero, scale, cast_name.c_str(), E);
    } else {
      // A single-precision bottom of a half layer goes to the nearest half,
      // the even one on ties, as the reference and the framework's forward
      // narrow it (a half widened to single precision is exact).
      qylang::cast(input, cast, qylang::ROUNDING_HALF_TO_EVEN);
      ref_forward_dtype_convert_layer(g_ref_tops, g_ref_internal, shape.data(), dims,
                                      bottom_name.c_str(), cast_name.c_str(), E, F);
    }
    // All three branches create a tensor of this name, so it is recorded even where the layer
    // reads the dequantised one.
    inserted_names().insert(cast_name);
    // Stored once the ops exist, under the name and type a later layer can take over unchanged.
    conversions()[key] = Conversion{result_name, result_type};
    p.set_bottom(i, result_name);
    b->set_blob_name(result_name);
    b->set_blob_dtype(result_type);
  }
  (void)handle;
  (void)tops;
}

// The temporary name is built from the layer's name and the top's index: top 0 of layer fc1
// becomes fc1_float_compute_0. The old names are not kept here, so the caller must have saved
// them.
void BaseOp::LayerDeployChangeTopName(const Blobs& tops) {
  for (size_t i = 0; i < tops.size(); ++i) {
    // The requantisation step skips 32-bit tops by the same test. If the two tests differed, a top
    // could be renamed here and never get its own name back.
    if (is_int32_type(tops[i]->get_blob_dtype())) {
      QYNETU_LOG(INFO, Stop::base_op_log_change_top_name_i)
          << "Change Top Name, i:" << i << " need not to change name, dtype is "
          << static_cast<int>(tops[i]->get_blob_dtype());
      continue;
    }
    const std::string new_name = name() + "_float_compute_" + std::to_string(i);
    param().set_top(static_cast<int>(i), new_name);
    tops[i]->set_blob_name(new_name);
  }
}

// Works on the bottoms as LayerDeployChangeTopName does on the tops, with 32-bit integers again
// left alone. Save the names first if LayerDeployRestoreBottomName is to undo it.
void BaseOp::LayerDeployChangeBottomName(const Blobs& bottoms) {
  for (size_t i = 0; i < bottoms.size(); ++i) {
    if (is_int32_type(bottoms[i]->get_blob_dtype())) {
      QYNETU_LOG(INFO, Stop::base_op_log_layer_type_3)
          << "layer type: " << type() << ", bottom index: " << i
          << " is a INT32 or UINT32 tensor, skip change bottom name.";
      continue;
    }
    const std::string new_name = name() + "_float_compute_" + std::to_string(i);
    param().set_bottom(static_cast<int>(i), new_name);
    bottoms[i]->set_blob_name(new_name);
  }
}

// Turns each float top into 8-bit data as round(value / s) + z and gives the result its saved
// name. With s = 0.5 and z = 14 a value of 3.0 is multiplied by 2 to give 6 and ends as 20.
// Expects the tops to carry their temporary names and names to hold one entry per top.
void BaseOp::LayerDeployTryTopConvertBackToInt8(void* handle, const Blobs& bottoms,
                                                const Blobs& tops,
                                                const std::vector<std::string>& names) {
  jfw::LayerParameter& p = param();
  const jfw::blob_data_type F = p.version() == 20 ? jfw::DTYPE_FP16 : jfw::DTYPE_FP32;
  const qylang::DataType ft = float_type(F);
  for (size_t idx = 0; idx < tops.size(); ++idx) {
    const int i = static_cast<int>(idx);
    jfw::Blob<float>* top = tops[idx];
    if (is_int32_type(top->get_blob_dtype())) {
      QYNETU_LOG(INFO, Stop::base_op_log_topconvertbacktoint8_i)
          << "TopConvertBackToInt8, i:" << i << " need not to convert, dtype is "
          << static_cast<int>(top->get_blob_dtype());
      continue;
    }
    // Top i is requantised with its own output scale, as the reference forward does.
    QYNETU_REFUSE_UNLESS(i < p.scaleconvertbacktofloat_output_mul_size())
        << "layer '" << name() << "' (" << type() << "): no output scale for top " << i;
    const float s = p.scaleconvertbacktofloat_output_mul(i);
    // The ops multiply, so the reciprocal is taken once here; the scale must not be zero.
    const float m = 1.0f / s;
    const int z = top->zeroPoint();
    const jfw::blob_data_type E = top_integer_type(top);
    // Read before the top is renamed below: this is the float tensor that the converter wrote, and
    // the references need its name as their input.
    const std::string current = p.top(i);
    const std::string req_name = current + "@requantized_" + std::to_string(i);
    std::vector<int> shape = top->shape();
    const int dims = top->num_axes();
    QYNETU_LOG(INFO, Stop::base_op_log_layerdeploytrytopconvertbacktoint8_output_shape)
        << "LayerDeployTryTopConvertBackToInt8(): output_shape_dim: " << dims;
    QYNETU_LOG(INFO, Stop::base_op_log_add_const_binary_layer_2)
        << "add_const_binary_layer(): "
        << "input_name: " << current << "input_dtype: " << static_cast<int>(F)
        << ", output_name: " << req_name << ", output_scales " << s;
    qylang::Tensor result = ToQylangTensor(top, true, F == jfw::DTYPE_FP32, F == jfw::DTYPE_FP16);
    qylang::Tensor req(req_name, ft);
    // Three ops replace one here, and their order decides the result. The reference call is the
    // one that rounds in the same place, so ops and reference must be changed together.
    if (z != 0 && F == jfw::DTYPE_FP32) {
      // The product is rounded (halves away from zero) before the zero
      // point is added, as the framework requantises: the sum of the
      // unrounded product and the zero point would round in single
      // precision first (0.49999997 + 14 is 14.5). Integers add exactly.
      qylang::Tensor product(req_name + "@product", ft), rounded(req_name + "@rounded", ft);
      qylang::muls(result, qylang::Scalar(m, ft), product);
      qylang::round(product, rounded, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
      qylang::adds(rounded, qylang::Scalar(z, ft), req);
      ref_fp32_forward_const_binary_mul_round_add_layer(g_ref_tops, g_ref_internal,
                                                        current.c_str(), shape.data(), dims, m,
                                                        static_cast<float>(z), req_name.c_str());
    } else {
      qylang::muls(result, qylang::Scalar(m, ft), req);
      // Within this branch a zero point other than 0 means half precision, where it is added to
      // the unrounded product and the final cast does the rounding. With zero point 0 there is
      // nothing to add.
      if (z != 0) qylang::adds(req, qylang::Scalar(z, ft), req);
      if (F == jfw::DTYPE_FP16) {
        ref_fp16_forward_const_binary_mul_layer(g_ref_tops, g_ref_internal, current.c_str(),
                                                shape.data(), dims, m, static_cast<float>(z),
                                                req_name.c_str());
      } else {
        ref_fp32_forward_const_binary_mul_layer(g_ref_tops, g_ref_internal, current.c_str(),
                                                shape.data(), dims, m, req_name.c_str());
      }
    }
    // From here on the parameter and the blob name the integer tensor again, which is what later
    // layers look for. The float tensor stays reachable through current.
    p.set_top(i, names[idx]);
    top->set_blob_name(names[idx]);
    QYNETU_LOG(INFO, Stop::base_op_log_add_dtype_convert_layer_2)
        << "add_dtype_convert_layer(): " << get_dtype_string(F) << "->" << get_dtype_string(E)
        << ", input_name: " << req_name << ", output_name: " << p.top(0);
    qylang::Tensor output(names[idx], E == jfw::DTYPE_INT8 ? qylang::INT8 : qylang::UINT8);
    // Halves go away from zero, so 2.5 becomes 3 and -2.5 becomes -3. Values that went through the
    // separate rounding above are whole already and do not change here.
    qylang::cast(req, output, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
    // The reference function refuses half to 8-bit: a half-precision layer
    // would stop here. The top keeps the forward pass's own reference.
    if (F == jfw::DTYPE_FP16) {
      QYNETU_LOG(INFO, Stop::base_op_log_no_reference_for)
          << "no reference for `" << names[idx]
          << "` from half precision: the forward pass's is kept";
    } else {
      ref_forward_dtype_convert_layer(g_ref_tops, g_ref_internal, shape.data(), dims,
                                      req_name.c_str(), names[idx].c_str(), F, E);
    }
  }
  (void)handle;
  (void)bottoms;
}

// Stops at the shorter list, so blobs without a saved name keep the current one. Names alone are
// restored; element types are the caller's business.
void BaseOp::LayerDeployRestoreBottomName(const Blobs& bottoms,
                                          const std::vector<std::string>& names) {
  for (size_t i = 0; i < bottoms.size() && i < names.size(); ++i) {
    param().set_bottom(static_cast<int>(i), names[i]);
    bottoms[i]->set_blob_name(names[i]);
  }
}

// Does for the tops what the function above does for the bottoms.
// LayerDeployTryTopConvertBackToInt8 does not need it, as it sets the saved names itself while
// requantising.
void BaseOp::LayerDeployRestoreTopName(const Blobs& tops, const std::vector<std::string>& names) {
  for (size_t i = 0; i < tops.size() && i < names.size(); ++i) {
    param().set_top(static_cast<int>(i), names[i]);
    tops[i]->set_blob_name(names[i]);
  }
}

// Adds float versions beside the 8-bit tops: a cast, then a multiplication by the output scale, so
// a stored 6 with scale 0.5 gives 3.0. The parameter and the blobs are not pointed at the new
// tensors, so the layer's tops keep their names.
void BaseOp::LayerDeployTryTopConvertToFP32(void* handle, const Blobs& bottoms, const Blobs& tops) {
  jfw::LayerParameter& p = param();
  for (size_t idx = 0; idx < tops.size(); ++idx) {
    const int i = static_cast<int>(idx);
    jfw::Blob<float>* top = tops[idx];
    const jfw::blob_data_type E = top_integer_type(top);
    const std::string top_name = p.top(i);
    const std::string float_name = top_name + "_to_fp32_" + std::to_string(i);
    std::vector<int> shape = top->shape();
    const int dims = top->num_axes();
    std::cout << "LayerDeployTryTopConvertToFP32 input dim " << dims << "\n";
    std::cout << "add_dtype_convert_layer "
              << "input_name:" << top_name << " output_name:" << float_name << "\n";
    // Built from the name, the sign-derived type and the shape directly, so the type recorded in
    // the blob plays no part.
    qylang::Tensor input(top_name, E == jfw::DTYPE_INT8 ? qylang::INT8 : qylang::UINT8,
                         qylang::DATA_TENSOR, shape);
    qylang::Tensor as_float(float_name, qylang::FLOAT32);
    qylang::cast(input, as_float, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
    // Registers the unscaled cast first, since the multiplication's reference below names it as
    // input.
    ref_forward_dtype_convert_layer(g_ref_tops, g_ref_internal, shape.data(), dims,
                                    top_name.c_str(), float_name.c_str(), E, jfw::DTYPE_FP32);
    QYNETU_REFUSE_UNLESS(i < p.scaleconvertbacktofloat_output_mul_size())
        << "layer '" << name() << "' (" << type() << "): no output scale for top " << i;
    const float s = p.scaleconvertbacktofloat_output_mul(i);
    const std::string scaled_name = top_name + "_to_fp32_scaled_" + std::to_string(i);
    std::cout << "add_const_binary_layer "
              << "input_name:" << float_name << " output_name:" << scaled_name << " output_scales "
              << s << "\n";
    std::cout.flush();
    qylang::Tensor scaled(scaled_name, qylang::FLOAT32);
    qylang::muls(as_float, qylang::Scalar(s, qylang::FLOAT32), scaled);
    ref_fp32_forward_const_binary_mul_layer(g_ref_tops, g_ref_internal, float_name.c_str(),
                                            shape.data(), dims, s, scaled_name.c_str());
  }
  (void)handle;
  (void)bottoms;
}

// For generators that choose every input themselves: anything preset by the caller stops the run
// instead of being silently overwritten or mixed with generated values.
void begin_test_layer(jfw::LayerParameter& layer_param,
                      const std::vector<std::vector<int>>& bottom_shapes,
                      const std::vector<jfw::blob_data_type>& bottom_dtypes,
                      const std::vector<jfw::blob_type>& bottom_types,
                      const std::vector<std::string>* bottom_names) {
  QYNETU_CHECK(Stop::base_op_bottom_shapes_empty, bottom_shapes.empty());
  QYNETU_CHECK(Stop::base_op_bottom_dtypes_empty, bottom_dtypes.empty());
  QYNETU_CHECK(Stop::base_op_bottom_types_empty, bottom_types.empty());
  QYNETU_CHECK(Stop::base_op_bottom_names_eq_nullptr, bottom_names == nullptr);
  layer_param.Clear();
  // The phase is set after Clear, which would wipe it. The same order is kept in the other
  // functions that clear the parameter.
  layer_param.set_phase(jfw::TEST);
}

// Starts a parameter with one bottom and one top. The caller hands in its own stop sites and
// counter, so failures and generated numbers belong to its layer type.
void begin_test_layer_names(jfw::LayerParameter& layer_param, const std::string& type, int& counter,
                            const std::string* layer_name,
                            const std::vector<std::string>* bottom_names,
                            const std::vector<std::string>* top_names,
                            const TestLayerNameSites& at) {
  layer_param.Clear();
  layer_param.set_phase(jfw::TEST);
  layer_param.set_type(type);
  if (bottom_names != nullptr) {
    // The text comes from the caller along with the site, while the check on the top names uses a
    // fixed one.
    QYNETU_CHECK_TEXT_OF(at.bottom_names, bottom_names->size() == 1, at.bottom_names_text);
    layer_param.add_bottom((*bottom_names)[0]);
  } else {
    // The counter is raised before use and shared with the top, so a fresh counter gives _input_1
    // and _output_2. A name supplied by the caller uses up no number.
    layer_param.add_bottom(type + "_input_" + std::to_string(++counter));
  }
  if (top_names != nullptr) {
    QYNETU_CHECK_TEXT(at.top_names, top_names->size() == 1, "top_names->size() == 1");
    layer_param.add_top((*top_names)[0]);
  } else {
    layer_param.add_top(type + "_output_" + std::to_string(++counter));
  }
  // Without a given name the layer is called after its top, so the top must have been added before
  // this line.
  layer_param.set_name(layer_name != nullptr ? *layer_name : layer_param.top(0));
}

// Same setup for layer types without stop sites of their own: failures are reported under the
// shared ones.
void begin_one_in_one_out_test_layer(jfw::LayerParameter& layer_param, const std::string& type,
                                     int& counter, const std::string* layer_name,
                                     const std::vector<std::string>* bottom_names,
                                     const std::vector<std::string>* top_names) {
  begin_test_layer_names(layer_param, type, counter, layer_name, bottom_names, top_names,
                         {Stop::base_op_bottom_names_size_eq_1, "bottom_names->size() == 1",
                          Stop::base_op_top_names_size_eq_1});
}

// Accepts as many bottoms as there are names and returns their count, which the caller needs to
// size types and data. No list means one generated bottom; an empty list means none, and the
// result is 0. There must be exactly one top name if any are given.
size_t begin_named_test_layer(jfw::LayerParameter& layer_param, const std::string& type,
                              int& counter, const std::string* layer_name,
                              const std::vector<std::string>* bottom_names,
                              const std::vector<std::string>* top_names) {
  const size_t num_tops = 1;
  layer_param.Clear();
  layer_param.set_phase(jfw::TEST);
  layer_param.set_type(type);
  size_t num_bottoms = 1;
  if (bottom_names != nullptr) {
    for (const std::string& b : *bottom_names) layer_param.add_bottom(b);
    num_bottoms = bottom_names->size();
  } else {
    layer_param.add_bottom(type + "_input_" + std::to_string(++counter));
  }
  if (top_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::base_op_top_names_size_eq_num, top_names->size() == num_tops,
                      "top_names->size() == num_tops");
    layer_param.add_top((*top_names)[0]);
  } else {
    layer_param.add_top(type + "_output_" + std::to_string(++counter));
  }
  layer_param.set_name(layer_name != nullptr ? *layer_name : layer_param.top(0));
  return num_bottoms;
}

// Given dtypes are checked for their number and not for their values;
// take_checked_8bit_neuron_bottoms also looks at each value. Missing dtypes are drawn at random
// per bottom, so signed and unsigned may be mixed.
void take_8bit_neuron_bottoms(size_t num_bottoms, std::vector<jfw::blob_data_type>& bottom_dtypes,
                              std::vector<jfw::blob_type>& bottom_types,
                              std::vector<std::shared_ptr<float>>& bottom_data) {
  if (!bottom_dtypes.empty()) {
    QYNETU_CHECK_TEXT(Stop::base_op_bottom_dtypes_size_eq_num, bottom_dtypes.size() == num_bottoms,
                      "bottom_dtypes.size() == num_bottoms");
  } else {
    for (size_t i = 0; i < num_bottoms; ++i)
      bottom_dtypes.push_back(rand() % 2 == 1 ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8);
  }
  if (!bottom_types.empty()) {
    QYNETU_CHECK_TEXT(Stop::base_op_bottom_types_size_eq_num, bottom_types.size() == num_bottoms,
                      "bottom_types.size() == num_bottoms");
    for (size_t i = 0; i < bottom_types.size(); ++i) {
      QYNETU_CHECK_TEXT(Stop::base_op_bottom_types_i_eq_blob, bottom_types[i] == jfw::BLOB_NEURON,
                        "bottom_types[i] == jfw::BLOB_NEURON");
    }
  } else {
    bottom_types.assign(num_bottoms, jfw::BLOB_NEURON);
  }
  QYNETU_CHECK_TEXT(Stop::base_op_bottom_data_empty, bottom_data.empty(), "bottom_data.empty()");
  // Leaves one null pointer per bottom: the slots exist, but no data is supplied.
  bottom_data.resize(num_bottoms);
}

// Handles a single bottom and reports each failed condition at the site the caller chose. An empty
// dtype or type list is filled, a non-empty one must hold exactly one valid entry, and data must
// not be supplied.
void take_one_8bit_neuron_bottom(std::vector<jfw::blob_data_type>& bottom_dtypes,
                                 std::vector<jfw::blob_type>& bottom_types,
                                 std::vector<std::shared_ptr<float>>& bottom_data,
                                 const NeuronBottomSites& at) {
  if (!bottom_dtypes.empty()) {
    QYNETU_CHECK_TEXT(at.dtype_count, bottom_dtypes.size() == 1, "bottom_dtypes.size() == 1");
    QYNETU_CHECK_TEXT(
        at.dtype, bottom_dtypes[0] == jfw::DTYPE_INT8 || bottom_dtypes[0] == jfw::DTYPE_UINT8,
        "bottom_dtypes[0] == jfw::DTYPE_INT8 || bottom_dtypes[0] == jfw::DTYPE_UINT8");
  } else {
    // Draws from rand() only when the caller gave no dtype, so presetting one also shifts the
    // random values that later draws receive.
    bottom_dtypes.push_back(rand() % 2 == 1 ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8);
  }
  if (!bottom_types.empty()) {
    QYNETU_CHECK_TEXT(at.type_count, bottom_types.size() == 1, "bottom_types.size() == 1");
    QYNETU_CHECK_TEXT(at.type, bottom_types[0] == jfw::BLOB_NEURON,
                      "bottom_types[0] == jfw::BLOB_NEURON");
  } else {
    bottom_types.push_back(jfw::BLOB_NEURON);
  }
  QYNETU_CHECK_TEXT(at.data_empty, bottom_data.empty(), "bottom_data.empty()");
  bottom_data.emplace_back();
}

// Shorthand that passes the shared stop sites, for callers that do not tell their failures apart.
void take_one_8bit_neuron_bottom(std::vector<jfw::blob_data_type>& bottom_dtypes,
                                 std::vector<jfw::blob_type>& bottom_types,
                                 std::vector<std::shared_ptr<float>>& bottom_data) {
  take_one_8bit_neuron_bottom(
      bottom_dtypes, bottom_types, bottom_data,
      {Stop::base_op_bottom_dtypes_size_eq_1, Stop::base_op_bottom_dtypes_0_eq_dtype,
       Stop::base_op_bottom_types_size_eq_1, Stop::base_op_bottom_types_0_eq_blob,
       Stop::base_op_bottom_data_empty_2});
}

// Appends to the lists without emptying them, so they must arrive empty if entry 0 is to describe
// this bottom; begin_test_layer checks exactly that. The parameter is not cleared here and its
// phase is not set, so that has to happen before.
void set_one_in_one_out_test_layer(jfw::LayerParameter& layer_param, const std::string& type,
                                   const std::vector<int>& shape, jfw::blob_data_type dtype,
                                   const std::string* layer_name,
                                   const std::vector<std::string>* top_names,
                                   std::vector<std::vector<int>>& bottom_shapes,
                                   std::vector<jfw::blob_data_type>& bottom_dtypes,
                                   std::vector<jfw::blob_type>& bottom_types,
                                   std::vector<std::shared_ptr<float>>& bottom_data) {
  const int num_tops = 1;
  layer_param.set_type(type);
  // Without a counter the generated names are the same on every call, so two such layers in one
  // model would clash unless the caller renames them.
  layer_param.add_bottom(type + "_input");
  if (top_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::base_op_lt_gt_top_names_size,
                      static_cast<int>(top_names->size()) == num_tops,
                      "top_names->size() == num_tops");
    layer_param.add_top((*top_names)[0]);
  } else {
    layer_param.add_top(type + "_output");
  }
  layer_param.set_name(layer_name != nullptr ? *layer_name : layer_param.top(0));
  bottom_shapes.push_back(shape);
  bottom_dtypes.push_back(dtype);
  bottom_types.push_back(jfw::BLOB_NEURON);
  QYNETU_CHECK(Stop::base_op_bottom_data_empty_3, bottom_data.empty());
  bottom_data.emplace_back();
  layer_param.clear_blobs();
}

// Checks the number as well as each single value of the dtypes and blob types, at sites chosen by
// the caller. Lists that arrive empty are filled to num_bottoms entries.
void take_checked_8bit_neuron_bottoms(size_t num_bottoms,
                                      std::vector<jfw::blob_data_type>& bottom_dtypes,
                                      std::vector<jfw::blob_type>& bottom_types,
                                      std::vector<std::shared_ptr<float>>& bottom_data,
                                      const NeuronBottomSites& at) {
  if (!bottom_dtypes.empty()) {
    QYNETU_CHECK_TEXT(at.dtype_count, bottom_dtypes.size() == num_bottoms,
                      "bottom_dtypes.size() == num_bottoms");
    for (jfw::blob_data_type t : bottom_dtypes) {
      QYNETU_CHECK_TEXT(
          at.dtype, t == jfw::DTYPE_INT8 || t == jfw::DTYPE_UINT8,
          "bottom_dtypes[i] == jfw::DTYPE_INT8 || bottom_dtypes[i] == jfw::DTYPE_UINT8");
    }
  } else {
    for (size_t i = 0; i < num_bottoms; ++i)
      bottom_dtypes.push_back(rand() % 2 == 1 ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8);
  }
  if (!bottom_types.empty()) {
    QYNETU_CHECK_TEXT(at.type_count, bottom_types.size() == num_bottoms,
                      "bottom_types.size() == num_bottoms");
    for (jfw::blob_type t : bottom_types)
      QYNETU_CHECK_TEXT(at.type, t == jfw::BLOB_NEURON, "bottom_types[i] == jfw::BLOB_NEURON");
  } else {
    bottom_types.assign(num_bottoms, jfw::BLOB_NEURON);
  }
  QYNETU_CHECK_TEXT(at.data_empty, bottom_data.empty(), "bottom_data.empty()");
  // Appends null pointers, one per bottom, which gives the right size because the list was just
  // checked to be empty.
  for (size_t i = 0; i < num_bottoms; ++i) bottom_data.emplace_back();
}

// Adds bottoms that all have one shape, plus one top, and returns the number of bottoms. It
// neither clears the parameter nor sets its type or phase, so the caller does that first.
size_t set_same_shape_test_bottoms(jfw::LayerParameter& layer_param, const std::string& type,
                                   int& counter, std::vector<std::vector<int>>& bottom_shapes,
                                   std::vector<jfw::blob_data_type>& bottom_dtypes,
                                   std::vector<jfw::blob_type>& bottom_types,
                                   std::vector<std::shared_ptr<float>>& bottom_data,
                                   const std::string* layer_name,
                                   const std::vector<std::string>* bottom_names,
                                   const std::vector<std::string>* top_names, bool fast) {
  // Two bottoms are the default. With a fresh counter they end in _input_1 and _input_2, and the
  // top in _output_3.
  const size_t num_bottoms = bottom_names != nullptr ? bottom_names->size() : 2;
  for (size_t i = 0; i < num_bottoms; ++i) {
    layer_param.add_bottom(bottom_names != nullptr ? (*bottom_names)[i]
                                                   : type + "_input_" + std::to_string(++counter));
  }
  if (top_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::base_op_top_names_size_eq_1_2, top_names->size() == 1,
                      "top_names->size() == 1");
    layer_param.add_top((*top_names)[0]);
  } else {
    layer_param.add_top(type + "_output_" + std::to_string(++counter));
  }
  layer_param.set_name(layer_name != nullptr ? *layer_name : layer_param.top(0));
  if (!bottom_shapes.empty()) {
    QYNETU_CHECK_TEXT(Stop::base_op_bottom_shapes_size_eq_num, bottom_shapes.size() == num_bottoms,
                      "bottom_shapes.size() == num_bottoms");
    // Each shape is compared with the first, so the loop starts at 1 and a single bottom passes
    // without a comparison.
    for (size_t i = 1; i < num_bottoms; ++i) {
      QYNETU_CHECK_TEXT(Stop::base_op_get_shape_string_bottom_shapes,
                        get_shape_string(bottom_shapes[0], "[", "]") ==
                            get_shape_string(bottom_shapes[i], "[", "]"),
                        "get_shape_string(bottom_shapes[0]) == get_shape_string(bottom_shapes[i])");
    }
  } else {
    // The shape is drawn once and copied to every bottom; drawing inside a loop would give
    // different shapes and break the rule checked above.
    const std::vector<int> shape =
        gen_random_shape(1, 5, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u);
    bottom_shapes.assign(num_bottoms, shape);
  }
  take_checked_8bit_neuron_bottoms(
      num_bottoms, bottom_dtypes, bottom_types, bottom_data,
      {Stop::base_op_bottom_dtypes_size_eq_num_2, Stop::base_op_t_eq_dtype_int8_or,
       Stop::base_op_bottom_types_size_eq_num_2, Stop::base_op_t_eq_blob_neuron,
       Stop::base_op_bottom_data_empty_4});
  return num_bottoms;
}

}  // namespace qynetu
