// Binding of the chip's backend library. The core library carries no chip
// kernels, encoders or simulator: one backend shared library per chip is
// opened at run time and every entry point is called by symbol name, looked
// up once per library and cached. `QYFunc` is the process-wide binding; its
// chip subclasses (chips/<chip>/qyfunc_<nnnn>.h, registered from the chip's
// folder in BindingRegistry) replace the operations that differ per chip.
#ifndef QYCOMPILER_QYFUNC_H_
#define QYCOMPILER_QYFUNC_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "backend_7104x_api.h"
#include "cmd_id_node.h"
#include "fw_fullnet_tensor_info.h"
#include "qycompiler_defs.h"
#include "qyfunc/chip_registry.h"
#include "qyfunc/qyfunc_entry.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qyfunc/vector_similiarity.h"

namespace qycompiler {

struct qycompiler_mem_info;

// One opened shared library and its symbol cache.
class DynamicLibrary {
 public:
  // Opens the library with lazy binding; failure ends the process.
  explicit DynamicLibrary(const std::string& path);
  virtual ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The loader is asked at most once per name; a missing symbol is cached as null.
  void* get_func_ptr(const std::string& name);

  std::string path;
  void* handle = nullptr;
  std::unordered_map<std::string, void*> cache;
  // Counts the libraries opened and closed: an address a call site keeps is
  // good only while this has not moved.
  static std::atomic<uint64_t> generation;
};

// Wrappers every chip shares, typed by the QY7104X backend's declarations:
// X(wrapper, symbol, count).
#define QYFUNC_COMMON_ENTRIES(X)                                   \
  X(dl_allow_store_cmd, allow_store_cmd, 0)                        \
  X(dl_forbid_store_cmd, forbid_store_cmd, 0)                      \
  X(dl_enable_profile, enable_profile, 2)                          \
  X(dl_use_atomic_cmodel, use_atomic_cmodel, 0)                    \
  X(dl_forbid_atomic_cmodel, forbid_atomic_cmodel, 0)              \
  X(dl_set_total_id_ptr, set_total_id_ptr, 6)                      \
  X(dl_set_cmd_buffer_ptr, set_cmd_buffer_ptr, 2)                  \
  X(dl_create_cmd_id_node, create_cmd_id_node, 0)                  \
  X(dl_destroy_cmd_id_node, destroy_cmd_id_node, 1)                \
  X(dl_reset_cmd_id, reset_cmd_id, 1)                              \
  X(dl_set_cmd_id_prefix, set_cmd_id_prefix, 2)                    \
  X(dl_get_cmd_id_cycle, get_cmd_id_cycle, 1)                      \
  X(dl_get_global_memaddr, get_global_memaddr, 1)                  \
  X(dl_host_dma_copy_d2s_cmodel, host_dma_copy_d2s_cmodel, 4)      \
  X(dl_host_dma_copy_s2d_cmodel, host_dma_copy_s2d_cmodel, 4)      \
  X(dl_array_cmp, array_cmp, 5)                                    \
  X(dl_array_cmp_fix8b, array_cmp_fix8b, 6)                        \
  X(dl_array_cmp_fix16b, array_cmp_fix16b, 6)                      \
  X(dl_tensor_stride_move_gen_cmd, tensor_stride_move_gen_cmd, 19) \
  X(dl_tensor_compact_move_gen_cmd, tensor_compact_move_gen_cmd, 11)

// The general move with a destination format: QY7104 and QY5180 backends only
// (the QY7104X form is QYFunc7104x's). X(result, wrapper, symbol, count, types...)
#define QYFUNC_COMMON_OUTSIDE_ENTRIES(X)                                                           \
  X(void, dl_tensor_general_move_gen_cmd, tensor_general_move_gen_cmd, 25, uint64_t, int, int,     \
    int, int, int, uint32_t, uint32_t, uint32_t, uint32_t, int, uint64_t, int, int, int, int, int, \
    uint32_t, uint32_t, uint32_t, uint32_t, int, int, int, cmd_id_node*)

// The bound of one comparison. Float elements pass when
// |got - exp| <= atol * max|exp| + rtol * |exp| (max over the compared
// elements), NaN and infinities only against themselves; integer elements
// when |got - exp| <= units.
struct result_cmp_bound {
  double rtol = 0;
  double atol = 0;    // relative to max|exp| of the whole tensor (`range`)
  double range = -1;  // max|exp| of the whole tensor; < 0: of the compared elements
  int units = 0;
  bool report_only = false;  // values reported, never failed
  // Per compared element, added to its float bound: the error that the
  // chip's own input explains (a softmax's); null when none.
  const double* extra = nullptr;
  // Added to every element's float bound: what the deviations of the
  // chip's inputs (measured where those inputs were compared) bring in
  // through the layer's arithmetic.
  double inherited = 0;
  // Added to every element's float bound: what the roundings to a 16-bit
  // result's type move a value by where their steps no longer shrink with
  // it (its subnormals; result_cmp_rounding_floor), and what a constant
  // operand rounded there carries through a product.
  double floor = 0;
  // When set, the largest |got - exp| over the finite pairs compared is
  // accumulated here (a running maximum over slices).
  double* deviation = nullptr;
  // The tensor's own type for the measures, where its values are compared
  // widened to single precision; DTYPE_UNKNOWN: the compared type.
  DATA_TYPE_T measured_type = DTYPE_UNKNOWN;
};

// The rule for a result of element type `dtype` made by a layer of kind
// `kind` (a layer_type, -1 when none) from a first input of type `in_dtype`,
// each element summing `reduction` terms (1 when none). The one table of the
// check lives beside it in result_compare.cpp.
result_cmp_bound result_cmp_bound_for(DATA_TYPE_T dtype, int kind, DATA_TYPE_T in_dtype,
                                      int64_t reduction);

// Whether QYCOMPILER_CMP_TOLERANCE asked for the old similarity gate: then a
// tensor that failed element-wise still passes on its similarity measures.
bool similarity_gate_asked();

// max|x| over the finite elements of a float array of type `dtype`.
double float_array_range(const void* data, DATA_TYPE_T dtype, int64_t len);

// Whether every one of `len` float pairs passes `bound` (the comparison's
// judgement of each pair, array_cmp_all_float's), with nothing recorded,
// measured or said; with `beyond`, the indices of those that do not are
// appended to it (at most until it holds `cap`).
bool float_pairs_within(const void* exp, const void* got, DATA_TYPE_T dtype, int len,
                        const result_cmp_bound& bound, std::vector<int>* beyond = nullptr,
                        size_t cap = 0);

// Whether the pair loop and the range pass may take their AVX2 forms where
// the host has AVX2 (tests force the SSE2 forms, which give the same
// results); and whether they do now.
void set_result_cmp_avx2_allowed(bool allowed);
bool result_cmp_uses_avx2();

// What the pair loop finds for one comparison of binary32 values (the
// fields of the measures and of the failure line), for tests of its forms.
struct result_cmp_scan_fields {
  int64_t failing = 0, first = -1, first_nonfinite = -1;
  double max_ref = 0, max_abs = 0, max_ratio = 0;
  bool nonfinite_mismatch = false;
};
result_cmp_scan_fields result_cmp_scan_for_test(const float* exp, const float* got, int len,
                                                const result_cmp_bound& bound, bool binade,
                                                bool measure);

// Whether the comparisons write their measures (QYCOMPILER_CMP_MEASURE).
bool result_cmp_measure_asked();

class QYFunc {
 public:
  QYFunc();
  virtual ~QYFunc();

  // Creates the binding when none exists (whatever `arch`, an existing one
  // is returned) and opens the chip's backend library.
  static QYFunc* init(qytpu_arch arch);
  // A new object of the binding class registered for `family` (a chip's
  // TPUInfo::backend_binding); a family without one ends the process.
  static QYFunc* make_binding(const char* family);
  // The binding, or null when none exists.
  static QYFunc* instance();
  // The chip the binding was made for (UNKNOWN_ARCH when none exists): the
  // wrappers' address rules are that chip's.
  static qytpu_arch bound_chip();
  // Ends the binding: destroys the chip object and closes the library.
  static void deinit();

  // Counted use of the binding by a compiler object: the first acquire
  // binds `arch`, the last release ends the binding. Acquiring for another
  // chip while a binding is live ends the process.
  static QYFunc* acquire(qytpu_arch arch);
  static void release();

  static void* get_func_ptr(const std::string& name);
  // As get_func_ptr; a missing symbol ends the process.
  static void* get_func_ptr_check(const std::string& name);
  // The address one call site resolved, kept while the same library stays
  // bound: the planning passes call the same entries millions of times.
  struct EntrySlot {
    uint64_t generation = 0;
    void* address = nullptr;
  };
  static void* get_func_ptr_check(const char* name, EntrySlot& slot) {
    if (slot.address == nullptr || slot.generation != DynamicLibrary::generation) {
      slot.address = get_func_ptr_check(std::string(name));
      slot.generation = DynamicLibrary::generation;
    }
    return slot.address;
  }
  // The backend prints the call stack of a failed check only while this
  // library logs at the debug level (4); set when a layer's code generation
  // starts and when the level is set. A backend without the switch keeps
  // its own behaviour.
  static void follow_log_level_in_backend();

  // Operations that differ per chip, in slot order.
  virtual void dl_cmodel_init(int node, uint64_t size);
  virtual void dl_cmodel_deinit(int node);
  virtual void cmodel_init(uint64_t size);
  virtual void cmodel_deinit();
  virtual uint8_t* get_global_memaddr(uint64_t device_addr);
  virtual uint8_t* get_global_memaddr(const qycompiler_mem_info& mem);
  virtual void qy_memcpy_s2d(const qycompiler_mem_info& dst, const void* src);
  virtual void qy_memcpy_d2s(void* dst, const qycompiler_mem_info& src);
  virtual void dl_get_local_mem_tensor_data(void* data, int n, int c, int h, int w, int node,
                                            uint32_t offset, uint32_t npu_index, bool aligned,
                                            bool flag);
  virtual void dl_set_local_mem_tensor_data(void* data, int n, int c, int h, int w, int node,
                                            uint32_t offset, uint32_t npu_index, bool aligned,
                                            bool flag);
  virtual void dl_allow_atomic_cmodel_assert();
  virtual void dl_forbid_atomic_cmodel_assert();
  // The engine-order check of the commands run on the chip's model (only
  // chips with a model of both engines have one).
  virtual void dl_set_engine_order_check(bool on);
  virtual void dl_store_cmd_end();
  virtual void dl_set_cmd_len_ptr(void* gdma_len, void* bdc_len);
  virtual void dl_qy_stas_dump(void* node);
  virtual void dl_qy_flops_dump(int64_t flops, void* node);
  virtual void dl_qy_stas_reset();
  virtual void dl_qy_set_profile_dump(bool on);
  virtual void dl_qy_set_profile_path(const char* dir);
  virtual void dl_cmd_id_divide(void* node, void* out1, void* out2);
  virtual void dl_cmd_id_merge(void* node, void* in1, void* in2);
  virtual void dl_set_fw_profile(bool on, FILE* file);
  virtual void dl_get_local_mem_tensor_data_fix8b(void* data, int n, int c, int h, int w, int node,
                                                  uint32_t offset, uint32_t npu_index, bool aligned,
                                                  bool flag, uint32_t* stride, int sign);
  virtual void dl_get_local_mem_tensor_data_fix16b(void* data, int n, int c, int h, int w, int node,
                                                   uint32_t offset, uint32_t npu_index,
                                                   bool aligned, bool flag, uint32_t* stride,
                                                   int sign);
  virtual void dl_set_local_mem_tensor_data_fix8b(void* data, int n, int c, int h, int w, int node,
                                                  uint32_t offset, uint32_t npu_index, bool aligned,
                                                  bool flag, uint32_t* stride, int sign);
  virtual void dl_set_local_mem_tensor_data_fix16b(void* data, int n, int c, int h, int w, int node,
                                                   uint32_t offset, uint32_t npu_index,
                                                   bool aligned, bool flag, uint32_t* stride,
                                                   int sign);
  virtual void nodechip_dynamic_fullnet_compile_v2(const void* ir, uint64_t addr_offset, int in_num,
                                                   const fw_fullnet_tensor_info_t* in, int out_num,
                                                   fw_fullnet_tensor_info_t* out, cmd_id_node* node,
                                                   uint64_t reserved_addr, uint32_t flag,
                                                   void volatile** p, void volatile** q);
  virtual void nodechip_dynamic_fullnet_compile(const void* ir, uint64_t addr_offset, int in_num,
                                                const fw_fullnet_tensor_info_t* in, int out_num,
                                                fw_fullnet_tensor_info_t* out, cmd_id_node* node,
                                                void** p, void** q);
  // Emits the write of one 4-byte word at device address `addr`: the bits
  // as they are, an INT32 element not converted; `node` is the compile's
  // command node.
  virtual void fill_device_word(uint64_t addr, uint32_t bits, cmd_id_node* node);
  // The backend's split of a global 8-bit convolution over the data: the
  // four results of nodechip_global_conv_data_split_fix8b (the last, the
  // parts of one lane's output channels) for the shapes, the groups, the
  // window, dilation and stride and the bias mode. The base has none.
  virtual void global_conv_data_split_fix8b(int n, int ic, int ih, int iw, int oc, int oh, int ow,
                                            int groups, int kh, int kw, int dh, int dw,
                                            int stride_h, int stride_w, int bias_mode,
                                            int results[4]);

  // Result comparison: reference first, result second; 0 accepted, -1 not.
  // Every element is checked here against the rule of result_cmp_bound_for
  // (docs/check.md); a failure logs one line with the label, the
  // failing count, the first failing index, expected and got. The float
  // forms with a plain `delta` take the element type's default bound (a
  // delta of 10000 or more only reports: open-order detection outputs).
  int array_cmp(float* exp, float* got, int len, const char* info, float delta);
  int array_cmp_all_float(void* exp, void* got, DATA_TYPE_T dtype, int len, const char* info,
                          float delta);
  int array_cmp_all_float(const void* exp, const void* got, DATA_TYPE_T dtype, int len,
                          const char* info, const result_cmp_bound& bound);
  int array_cmp_fix8b(void* exp, void* got, int is_signed, int len, const char* info, int delta);
  int array_cmp_fix16b(void* exp, void* got, int is_signed, int len, const char* info, int delta);
  int array_cmp_fix32b(void* exp, void* got, int is_signed, int len, const char* info, int delta);

  QYFUNC_COMMON_ENTRIES(QYFUNC_DEFINE_API_ENTRY)
  QYFUNC_COMMON_OUTSIDE_ENTRIES(QYFUNC_DEFINE_ENTRY)

  // Metrics of the last similarity check.
  std::shared_ptr<VectorSimiliarity> similiarity;

  static std::shared_ptr<QYFunc> inst;
  static DynamicLibrary* lib;
};

// The binding classes by their family name, each registered from its chip's
// folder: `const BindingRegistry::Reg r("QY7104", make_chip_class<QYFunc, QYFunc7104>);`.
using BindingRegistry = ChipRegistry<QYFunc* (*)()>;

// Calls a backend symbol with exactly the argument types of `Sig`.
template <typename Sig, typename... Args>
typename entry_signature<Sig>::result call_backend(const char* symbol, Args... args) {
  return reinterpret_cast<entry_fn_t<Sig>>(QYFunc::get_func_ptr_check(std::string(symbol)))(
      args...);
}

}  // namespace qycompiler

#endif  // QYCOMPILER_QYFUNC_H_
