#include "ir_builder.h"

#include <cxxabi.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "binary_builder.h"
#include "constdata_builder.h"
#include "qycompiler_if.h"
#include "qycompiler_if_lite.h"

namespace qylang {

std::set<std::string> IRBuilder::built_ins;
std::set<std::string> IRBuilder::built_outs;
std::map<std::string, std::vector<int>> IRBuilder::built_tensors;
std::map<std::string, DataType> IRBuilder::built_dtypes;
std::map<std::string, std::vector<char>> IRBuilder::ref_data;
std::set<std::string> IRBuilder::net_inputs;
std::string IRBuilder::chip_name_ = "QY7104";

namespace {

// Read once per process, like every setting from the environment.
bool debug_middle_tensors() {
  static const bool set = getenv("QYLANG_DEBUG_MIDDLE_TENSORS") != nullptr;
  return set;
}

// "MatrixMulV2Builder" -> "matrix_mul_v2": the operator's name from its
// builder's class.
std::string op_name_of(const IRBuilder& b) {
  int status = 0;
  char* d = abi::__cxa_demangle(typeid(b).name(), nullptr, nullptr, &status);
  std::string cls = status == 0 && d != nullptr ? d : typeid(b).name();
  free(d);
  const size_t colon = cls.rfind("::");
  if (colon != std::string::npos) cls = cls.substr(colon + 2);
  const std::string suffix = "Builder";
  if (cls.size() > suffix.size() &&
      cls.compare(cls.size() - suffix.size(), suffix.size(), suffix) == 0)
    cls.resize(cls.size() - suffix.size());
  std::string name;
  for (size_t i = 0; i < cls.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(cls[i]);
    if (std::isupper(c)) {
      const unsigned char prev = i > 0 ? static_cast<unsigned char>(cls[i - 1]) : 0;
      if (i > 0 && (std::islower(prev) || std::isdigit(prev))) name += '_';
      name += static_cast<char>(std::tolower(c));
    } else {
      name += static_cast<char>(c);
    }
  }
  return name;
}

}  // namespace

#define GET_DATA(t) ((t).get_memdata()->data())

IRBuilder::IRBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs)
    : inputs_(inputs), outputs_(outputs) {
  for (auto it : inputs_) {
    QYLANG_CHECK(it != nullptr);
    QYLANG_CHECK(GET_DATA(*it) != nullptr);
  }
}

void IRBuilder::build() {
  const std::string layer = outputs_.empty() ? std::string() : outputs_[0]->name();
  require_usable_session(op_name_of(*this).c_str(), layer);
  try {
    for (const Tensor* in : inputs_) require_tensor_of_open_session(*in);
    for (const Tensor* out : outputs_) require_tensor_of_open_session(*out);
  } catch (Error& e) {
    e.set_context(op_name_of(*this), layer);
    throw;
  }
  // A failure before the layer reaches the core leaves the network as it
  // was; one while the layer is emitted leaves it half-built, so the
  // session is then refused until it is closed.
  bool emitting = false;
  try {
    qylang_in_build = true;
    pre_check();
    if (is_compile_en()) {
      set_layer_qylang_flag(1);
      pre_build();
      reshape();
      emitting = true;
      build_for_npu();
      emitting = false;
      set_layer_qylang_flag(0);
    }
    if (is_compute_en()) {
      pre_build();
      reshape();
      compute();
    }
  } catch (Error& e) {
    qylang_in_build = false;
    if (is_compile_en()) set_layer_qylang_flag(0);
    e.set_context(op_name_of(*this), layer);
    if (emitting) mark_session_broken(e);
    throw;
  }
  // Every host result becomes reference data of its own name, so a checked
  // compile compares each operator and not only the network outputs.
  if (is_compile_en() && is_compute_en() && debug_middle_tensors()) {
    for (Tensor* out : outputs_) {
      const size_t len =
          static_cast<size_t>(out->count()) * Tensor::get_dtype_size(out->get_dtype());
      std::vector<char>& entry = ref_data[out->name()];
      entry.assign(len, 0);
      if (len > 0) memcpy(entry.data(), GET_DATA(*out), len);
      qy_add_ref_data(p_qycompiler, out->name().c_str(), entry.data());
    }
  }
  post_build();
  qylang_in_build = false;
}

void IRBuilder::pre_check() {
  std::set<std::string> input_names;
  for (const Tensor* in : inputs_) {
    input_names.insert(in->name());
    auto it = built_tensors.find(in->name());
    if (it != built_tensors.end() && !vector_eq(in->shape(), it->second)) {
      QYLANG_FATAL("Tensor (name: %s) is redeclared without the same shape\n", in->name().c_str());
    }
  }
  for (size_t i = 0; i < outputs_.size(); ++i) {
    const Tensor* out = outputs_[i];
    const int index = static_cast<int>(i);
    if (out->get_tensor_type() != DATA_TENSOR) {
      QYLANG_FATAL("COEFF_TENSOR is used as op's %d-th output\n", index);
    }
    if (built_ins.count(out->name()) != 0) {
      QYLANG_FATAL("Op's %d-th output (name %s) is the input of the function\n", index,
                   out->name().c_str());
    }
    if (built_outs.count(out->name()) != 0 && input_names.count(out->name()) == 0) {
      QYLANG_FATAL(
          "Op's %d-th output (name: %s) produced by the previous op has not been consumed.\n",
          index, out->name().c_str());
    }
  }
}

void IRBuilder::post_build() {
  const bool fixes_constant = dynamic_cast<const ConstdataBuilder*>(this) != nullptr;
  // Some builders bake the data of a later operand into their layer (a
  // shift or scale vector): only the first operand, and both of a binary
  // operator, are known to reach the core by name.
  const size_t by_name = dynamic_cast<const BinaryBuilder*>(this) != nullptr ? 2 : 1;
  for (size_t i = 0; i < inputs_.size(); ++i) {
    const Tensor* in = inputs_[i];
    const_cast<Tensor*>(in)->ops_using();
    if (fixes_constant) {
      net_inputs.erase(in->name());
    } else if (i < by_name && built_tensors.count(in->name()) == 0 &&
               in->get_tensor_type() == DATA_TENSOR) {
      net_inputs.insert(in->name());
    }
    if (built_tensors.count(in->name()) == 0) {
      built_ins.insert(in->name());
      built_tensors[in->name()] = in->shape();
      built_dtypes[in->name()] = in->get_dtype();
    }
    built_outs.erase(in->name());
  }
  for (Tensor* out : outputs_) {
    out->ops_using();
    built_outs.insert(out->name());
    built_tensors[out->name()] = out->shape();
    built_dtypes[out->name()] = out->get_dtype();
  }
}

void IRBuilder::clear_built_tensors() {
  built_ins.clear();
  built_outs.clear();
  built_tensors.clear();
  built_dtypes.clear();
  net_inputs.clear();
}

void IRBuilder::clear_ref_data() { ref_data.clear(); }

}  // namespace qylang
