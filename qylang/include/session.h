// Process state and session of the graph language: the run mode, the
// quantisation mode, the core compiler handle, and the entry points that
// open, compile and close a network. One session per process, one thread.
#ifndef QYLANG_SESSION_H_
#define QYLANG_SESSION_H_

#include <string>
#include <vector>

#include "qylang_export.h"

namespace qylang {

class Tensor;

enum QyLangMode { COMPUTE_CPU = 0, COMPILE_TPU = 1, BOTH = 2, UNKNOWN_MODE = 3 };
enum QyLangQuantizeMode {
  TFLITE = 0,
  TPU_DEBUG = 1,
  DEFAULT_QUANTIZE = 2,
  UNKNOWN_QUANTIZE_MODE = 3
};

QYLANG_API extern QyLangMode qylang_mode;
QYLANG_API extern QyLangQuantizeMode qylang_quantize_mode;
QYLANG_API extern void* p_qycompiler;
extern bool qylang_in_build;
extern bool qylang_save_jmodel;

// Adopts a compiler object created elsewhere; the language does not own it.
QYLANG_API void set_qycompiler(void* qycompiler);
QYLANG_API void set_quantize_mode(QyLangQuantizeMode mode);
QYLANG_API bool is_compute_en();
QYLANG_API bool is_compile_en();

QYLANG_API void set_mode(QyLangMode mode);
QYLANG_API void add_output(const char* name);
QYLANG_API void init(QyLangMode mode, const std::string& chip_name = "QY7104",
                     const std::string& out_dir = "");
QYLANG_API void deinit();
// The chips the core compiles for, as its refusal of an unknown one lists
// them ("QY7102, QY7104, ..."), for a caller's line that names them.
QYLANG_API std::string known_chip_names();
QYLANG_API void compile(const std::string& name, int opt_level = 2, bool dyn_cpl = false,
                        bool enable_profile = false);
QYLANG_API void compile_with_check(const std::string& name, std::vector<Tensor*> inp_tensor,
                                   std::vector<Tensor*> ref_tensor, int opt_level = 2,
                                   bool dyn_cpl = false, bool enable_profile = false,
                                   int fixpoint_cmp_margin = 0);
// The caller keeps the four arrays.
QYLANG_API void compile_with_check(const std::string& name, char** inp_name, void** inp_data,
                                   int inp_num, char** ref_name, void** ref_data, int ref_num,
                                   int opt_level = 2, bool dyn_cpl = false,
                                   bool enable_profile = false, int fixpoint_cmp_margin = 0);
// Reference data given as addresses (the integer form of the bindings).
QYLANG_API void compile_with_check_py(const std::string& name,
                                      const std::vector<Tensor*>& inp_tensor,
                                      const std::vector<std::string>& ref_name_vec,
                                      const std::vector<long long>& ref_data_vec, int opt_level = 2,
                                      bool dyn_cpl = false, bool enable_profile = false,
                                      int fixpoint_cmp_margin = 0);
// Reference arrays of compile_with_check_py: one per name, each with its
// tensor's element count (a shorter one would be read past its end).
QYLANG_API void check_reference_arrays(const std::vector<std::string>& names,
                                       const std::vector<long long>& counts);
QYLANG_API void save_jmodel(const std::string& name);

class Error;
// The serial of the open session (0 before the first init); a tensor made
// in a session that deinit closed is refused by the operators.
QYLANG_API unsigned current_session();
// The session is not broken (entry names the operator or session call,
// layer the operator's layer).
void require_usable_session(const char* entry, const std::string& layer = "");
// The tensor was not made in a session that has been closed.
void require_tensor_of_open_session(const Tensor& t);
// A failure left the core's network half-built: every later operator and
// compile of the session is refused, naming it, until deinit.
void mark_session_broken(const Error& e);

}  // namespace qylang

#endif  // QYLANG_SESSION_H_
