#include "session.h"

#include "fatal.h"
#include "ir_builder.h"
#include "qycompiler_if.h"
#include "qycompiler_if_shape.h"
#include "tensor.h"

namespace qylang {

QyLangMode qylang_mode = COMPUTE_CPU;
QyLangQuantizeMode qylang_quantize_mode = DEFAULT_QUANTIZE;
void* p_qycompiler = nullptr;
bool qylang_in_build = false;
bool qylang_save_jmodel = false;

void set_qycompiler(void* qycompiler) { p_qycompiler = qycompiler; }
void set_quantize_mode(QyLangQuantizeMode mode) { qylang_quantize_mode = mode; }
bool is_compute_en() { return qylang_mode == COMPUTE_CPU || qylang_mode == BOTH; }
bool is_compile_en() { return qylang_mode == COMPILE_TPU || qylang_mode == BOTH; }

namespace {

// The compile entries need the compiler that init created.
void require_compiler(const char* entry) {
  if (p_qycompiler == nullptr) {
    QYLANG_FATAL("%s needs a compiler: call init with COMPILE_TPU or BOTH first\n", entry);
  }
}

}  // namespace

void set_mode(QyLangMode mode) {
  if (mode != qylang_mode) IRBuilder::clear_built_tensors();
  qylang_mode = mode;
}

void add_output(const char* name) {
  if (qylang_mode != COMPUTE_CPU) add_output_layer_v2(p_qycompiler, name);
}

void init(QyLangMode mode, const std::string& chip_name, const std::string& out_dir) {
  IRBuilder::set_chip_name(chip_name);
  if (mode == COMPILE_TPU || mode == BOTH) {
    set_qycompiler(out_dir.empty() ? create_qycompiler(chip_name.c_str())
                                   : create_qycompiler_dir(chip_name.c_str(), out_dir.c_str()));
  }
  qylang_save_jmodel = false;
  set_mode(mode);
  IRBuilder::clear_ref_data();
}

void deinit() {
  qylang_mode = COMPUTE_CPU;
  if (p_qycompiler != nullptr) {
    // After a jmodel was saved no compiled model is written, but the
    // compiler object is still released.
    if (qylang_save_jmodel) {
      delete_qycompiler(p_qycompiler);
    } else {
      finish_qycompiler(p_qycompiler);
    }
  }
  p_qycompiler = nullptr;
  qylang_save_jmodel = false;
  IRBuilder::clear_built_tensors();
  IRBuilder::clear_ref_data();
}

void compile(const std::string& name, int opt_level, bool dyn_cpl, bool enable_profile) {
  require_compiler("compile");
  qylang_save_jmodel = false;
  set_qycompiler_profile(p_qycompiler, enable_profile);
  if (dyn_cpl) {
    __qycompile_ir_opt(p_qycompiler, name.c_str(), opt_level);
  } else {
    __qycompile_opt(p_qycompiler, name.c_str(), opt_level);
  }
  IRBuilder::clear_built_tensors();
  IRBuilder::clear_ref_data();
}

void compile_with_check(const std::string& name, char** inp_name, void** inp_data, int inp_num,
                        char** ref_name, void** ref_data, int ref_num, int opt_level, bool dyn_cpl,
                        bool enable_profile, int fixpoint_cmp_margin) {
  require_compiler("compile_with_check");
  qylang_save_jmodel = false;
  set_qycompiler_profile(p_qycompiler, enable_profile);
  __qycompile_set_net_config(opt_level);
  __qycompile_set_fixpoint_cmp_margin(fixpoint_cmp_margin);
  const char** in_names = const_cast<const char**>(inp_name);
  const char** out_names = const_cast<const char**>(ref_name);
  if (dyn_cpl) {
    compile_ir_with_result_check(p_qycompiler, in_names, reinterpret_cast<float**>(inp_data),
                                 inp_num, out_names, reinterpret_cast<float**>(ref_data), ref_num,
                                 name.c_str());
  } else {
    compile_with_result_check(p_qycompiler, in_names, const_cast<const void**>(inp_data), inp_num,
                              out_names, const_cast<const void**>(ref_data), ref_num, name.c_str());
  }
  IRBuilder::clear_built_tensors();
  IRBuilder::clear_ref_data();
}

namespace {

void names_and_data(const std::vector<Tensor*>& tensors, std::vector<char*>& names,
                    std::vector<void*>& data) {
  for (Tensor* t : tensors) {
    names.push_back(const_cast<char*>(t->name().c_str()));
    data.push_back(t->get_memdata()->data());
  }
}

}  // namespace

void compile_with_check(const std::string& name, std::vector<Tensor*> inp_tensor,
                        std::vector<Tensor*> ref_tensor, int opt_level, bool dyn_cpl,
                        bool enable_profile, int fixpoint_cmp_margin) {
  std::vector<char*> inp_name, ref_name;
  std::vector<void*> inp_data, ref_data;
  names_and_data(inp_tensor, inp_name, inp_data);
  names_and_data(ref_tensor, ref_name, ref_data);
  compile_with_check(name, inp_name.data(), inp_data.data(), static_cast<int>(inp_name.size()),
                     ref_name.data(), ref_data.data(), static_cast<int>(ref_name.size()), opt_level,
                     dyn_cpl, enable_profile, fixpoint_cmp_margin);
}

void compile_with_check_py(const std::string& name, const std::vector<Tensor*>& inp_tensor,
                           const std::vector<std::string>& ref_name_vec,
                           const std::vector<long long>& ref_data_vec, int opt_level, bool dyn_cpl,
                           bool enable_profile, int fixpoint_cmp_margin) {
  QYLANG_CHECK_EQ(ref_name_vec.size(), ref_data_vec.size());
  std::vector<char*> inp_name, ref_name;
  std::vector<void*> inp_data, ref_data;
  names_and_data(inp_tensor, inp_name, inp_data);
  for (size_t i = 0; i < ref_name_vec.size(); ++i) {
    ref_name.push_back(const_cast<char*>(ref_name_vec[i].c_str()));
    ref_data.push_back(reinterpret_cast<void*>(ref_data_vec[i]));
  }
  compile_with_check(name, inp_name.data(), inp_data.data(), static_cast<int>(inp_name.size()),
                     ref_name.data(), ref_data.data(), static_cast<int>(ref_name.size()), opt_level,
                     dyn_cpl, enable_profile, fixpoint_cmp_margin);
}

void save_jmodel(const std::string& name) {
  require_compiler("save_jmodel");
  qylang_save_jmodel = true;
  _qycompiler_save_jmodel(p_qycompiler, name.c_str());
}

}  // namespace qylang
