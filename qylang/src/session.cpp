#include "session.h"

#include <set>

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

namespace {
// init made the compiler: every layer of its net came through the language,
// so the language's records tell which tensors and layers the net has.
bool layers_all_known = false;
}  // namespace

void set_qycompiler(void* qycompiler) {
  p_qycompiler = qycompiler;
  layers_all_known = false;
}
void set_quantize_mode(QyLangQuantizeMode mode) { qylang_quantize_mode = mode; }
bool is_compute_en() { return qylang_mode == COMPUTE_CPU || qylang_mode == BOTH; }
bool is_compile_en() { return qylang_mode == COMPILE_TPU || qylang_mode == BOTH; }

namespace {

unsigned session_serial = 0;
// Sessions up to this serial are closed (0: none yet).
unsigned closed_through = 0;
// A compile ran since init: finishing the compiler then writes a model.
bool net_compiled = false;
// Why the session is broken; empty while it is usable.
std::string broken_by;

[[noreturn]] void session_error(Error::Kind kind, int line, const char* entry,
                                const std::string& text, const std::string& layer = "") {
  Error e(Error::kReport, kind, __FILE__, line, text + "\n");
  e.set_context(entry, layer);
  throw e;
}

// The compile entries need the compiler that init created.
void require_compiler(const char* entry) {
  require_usable_session(entry);
  if (p_qycompiler == nullptr) {
    QYLANG_FATAL("%s needs a compiler: call init with COMPILE_TPU or BOTH first\n", entry);
  }
}

}  // namespace

unsigned current_session() { return session_serial; }

void require_usable_session(const char* entry, const std::string& layer) {
  if (!broken_by.empty()) {
    session_error(Error::kFault, __LINE__, entry,
                  std::string(entry) + ": the session is broken by an earlier error (" + broken_by +
                      "): call deinit() and init() again",
                  layer);
  }
}

void require_tensor_of_open_session(const Tensor& t) {
  if (closed_through > 0 && t.session() <= closed_through) {
    raise_report(Error::kValue, __FILE__, __LINE__,
                 "tensor %s belongs to a closed session: make it again after init\n",
                 t.name().c_str());
  }
}

void mark_session_broken(const Error& e) {
  if (broken_by.empty()) broken_by = e.what();
}

void set_mode(QyLangMode mode) {
  if (mode != qylang_mode) IRBuilder::clear_built_tensors();
  qylang_mode = mode;
}

void add_output(const char* name) {
  if (qylang_mode == COMPUTE_CPU) return;
  require_usable_session("add_output");
  if (layers_all_known && IRBuilder::built_tensors.count(name) == 0) {
    session_error(Error::kValue, __LINE__, "add_output",
                  std::string("add_output: output layer on tensor '") + name +
                      "': no layer produces it and it is no net input");
  }
  add_output_layer_v2(p_qycompiler, name);
}

void init(QyLangMode mode, const std::string& chip_name, const std::string& out_dir) {
  ++session_serial;
  net_compiled = false;
  broken_by.clear();
  IRBuilder::set_chip_name(chip_name);
  if (mode == COMPILE_TPU || mode == BOTH) {
    set_qycompiler(out_dir.empty() ? create_qycompiler(chip_name.c_str())
                                   : create_qycompiler_dir(chip_name.c_str(), out_dir.c_str()));
    layers_all_known = true;
  }
  qylang_save_jmodel = false;
  set_mode(mode);
  IRBuilder::clear_ref_data();
}

void deinit() {
  qylang_mode = COMPUTE_CPU;
  // Nothing compiled: there is no model to write (the core would end the
  // process); a broken session's half-built network is not written either.
  const bool empty =
      p_qycompiler != nullptr && layers_all_known && !net_compiled && !qylang_save_jmodel;
  const bool broken = !broken_by.empty();
  if (p_qycompiler != nullptr) {
    // After a jmodel was saved no compiled model is written, but the
    // compiler object is still released.
    if (qylang_save_jmodel || empty || broken) {
      delete_qycompiler(p_qycompiler);
    } else {
      finish_qycompiler(p_qycompiler);
    }
  }
  p_qycompiler = nullptr;
  layers_all_known = false;
  qylang_save_jmodel = false;
  net_compiled = false;
  broken_by.clear();
  IRBuilder::clear_built_tensors();
  IRBuilder::clear_ref_data();
  closed_through = session_serial;
  ++session_serial;
  if (empty && !broken) {
    session_error(Error::kFault, __LINE__, "deinit",
                  "deinit: there is no net: nothing was compiled since init (the session is "
                  "closed, no model is written)");
  }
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
  net_compiled = true;
  IRBuilder::clear_built_tensors();
  IRBuilder::clear_ref_data();
}

void compile_with_check(const std::string& name, char** inp_name, void** inp_data, int inp_num,
                        char** ref_name, void** ref_data, int ref_num, int opt_level, bool dyn_cpl,
                        bool enable_profile, int fixpoint_cmp_margin) {
  require_compiler("compile_with_check");
  // A net input left out would be computed on zeros and fail far from here.
  std::set<std::string> supplied;
  for (int i = 0; i < inp_num; ++i) supplied.insert(inp_name[i]);
  for (const std::string& in : IRBuilder::net_inputs) {
    if (layers_all_known && supplied.count(in) == 0) {
      session_error(Error::kValue, __LINE__, "compile_with_check",
                    "compile_with_check: net input " + in + " is not supplied");
    }
  }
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
  net_compiled = true;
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
