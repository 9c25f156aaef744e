#include "qycompiler_if.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_common.h"
#include "qycompiler_context.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_if_internal.h"
#include "qycompiler_net.h"
#include "qycompiler_net_config.h"
#include "qycompiler_output_stage.h"
#include "qycompiler_shape_limits.h"

namespace qycompiler {

bool enable_layer_qylang_flag = false;
unsigned long long ta_global_size = 67108864ULL;

void set_ta_global_size(unsigned long long size) { ta_global_size = size; }

namespace {

NetGraph* flat_graph(void* handle, const char* entry) {
  return flat_handle(handle, entry)->get_qycompiler_net()->get_net_graph();
}

// Parallel name and data arrays to a map; a repeated name keeps its first
// pointer. The data stay the caller's.
template <typename Data>
ref_data_map_t make_ref_map(const char** names, Data* const* data, int num, const char* what,
                            const char* entry) {
  QY_ASSERT(num >= 0, "%s: %s count %d is negative", entry, what, num);
  ref_data_map_t refs;
  if (num == 0) return refs;
  QY_ASSERT(names != nullptr && data != nullptr, "%s: %s names or data are null", entry, what);
  for (int i = 0; i < num; ++i) {
    QY_ASSERT(names[i] != nullptr, "%s: %s name %d is null", entry, what, i);
    refs.insert({names[i], static_cast<const void*>(data[i])});
  }
  return refs;
}

// A reference the net cannot place would never be compared: the caller
// meant it checked, so the call is refused, as qy_add_ref_data refuses it.
// The front ends pass only the names qy_has_reference_tensor answers.
void refuse_unknown_reference_names(void* handle, const ref_data_map_t& inputs,
                                    const ref_data_map_t& outputs, const char* entry) {
  for (const auto& kv : inputs) flat_reference_name(handle, kv.first, "input", entry);
  for (const auto& kv : outputs) flat_reference_name(handle, kv.first, "reference", entry);
}

template <typename Data>
void result_check_entry(void* handle, const char** in_names, Data* const* in_data, int in_num,
                        const char** out_names, Data* const* out_data, int out_num,
                        const char* net_name, bool is_ir, const char* entry) {
  flat_call(entry, [&] {
    Qycompiler* qc = flat_handle(handle, entry);
    const std::string name = flat_string(net_name, "net name", entry);
    ref_data_map_t inputs = make_ref_map(in_names, in_data, in_num, "input", entry);
    ref_data_map_t outputs = make_ref_map(out_names, out_data, out_num, "output", entry);
    refuse_unknown_reference_names(handle, inputs, outputs, entry);
    if (is_ir) {
      qc->compile_ir_with_compare(inputs, outputs, name);
    } else {
      qc->compile_with_compare(inputs, outputs, name);
    }
  });
}

void map_result_check_entry(void* handle, const ref_data_map_t* inputs,
                            const ref_data_map_t* outputs, const char* net_name, bool is_ir,
                            const char* entry) {
  flat_call(entry, [&] {
    Qycompiler* qc = flat_handle(handle, entry);
    const std::string name = flat_string(net_name, "net name", entry);
    QY_ASSERT(inputs != nullptr && outputs != nullptr, "%s: a reference map is null", entry);
    refuse_unknown_reference_names(handle, *inputs, *outputs, entry);
    if (is_ir) {
      qc->compile_ir_with_compare(*inputs, *outputs, name);
    } else {
      qc->compile_with_compare(*inputs, *outputs, name);
    }
  });
}

// A fact of the named chip; false where no chip has that name.
template <typename Fact>
bool named_chip_fact(const char* chip_name, const char* entry, Fact fact) {
  return flat_call(entry, [&] {
    const qytpu_arch arch = TPUInfo::arch_named(flat_string(chip_name, "chip name", entry));
    return arch != UNKNOWN_ARCH && fact(arch);
  });
}

void compile_entry(void* handle, const char* net_name, bool is_ir, const char* entry) {
  flat_call(entry, [&] {
    Qycompiler* qc = flat_handle(handle, entry);
    const std::string name = flat_string(net_name, "net name", entry);
    if (is_ir) {
      qc->compile_ir(name);
    } else {
      qc->compile(name);
    }
  });
}

}  // namespace

std::string flat_layer_name(void* handle, const char* name, const char* entry) {
  const std::string layer = flat_string(name, "layer name", entry);
  Graph* graph = flat_graph(handle, entry)->get_basic_graph();
  // One builder names its coefficients alike for one layer name; builders of
  // other kinds (a batch norm and its scale) use other names.
  QY_ASSERT(graph->claim_builder_layer_name(std::string(entry) + ":" + layer),
            "%s: layer name '%s' is already used by another layer of this builder", entry,
            layer.c_str());
  return layer;
}

void flat_check_shape(const int* shape, int dims, const char* entry, const char* layer,
                      const char* role, const std::string& tensor) {
  auto text = [&] {
    std::string t = "[";
    for (int i = 0; i < dims && i < MAX_SHAPE_DIMS; ++i)
      t += (i > 0 ? "," : "") + std::to_string(shape[i]);
    return t + (dims > MAX_SHAPE_DIMS ? ",...]" : "]");
  };
  QY_ASSERT(dims <= MAX_SHAPE_DIMS, "%s: layer '%s': %s '%s' has %d dims, at most %d", entry, layer,
            role, tensor.c_str(), dims, MAX_SHAPE_DIMS);
  QY_ASSERT(dims <= 0 || shape != nullptr, "%s: layer '%s': %s '%s' has %d dims but no shape",
            entry, layer, role, tensor.c_str(), dims);
  int64_t count = 1;
  for (int k = 0; k < dims; ++k) {
    QY_ASSERT(shape[k] >= 0, "%s: layer '%s': %s '%s' has extent %d at axis %d (shape %s)", entry,
              layer, role, tensor.c_str(), shape[k], k, text().c_str());
    // Held at 2^31 so that the product never leaves 64 bits.
    count = std::min<int64_t>(count * shape[k], int64_t{INT_MAX} + 1);
  }
  QY_ASSERT(count <= INT_MAX,
            "%s: layer '%s': %s '%s' of shape %s has more elements than a tensor can hold", entry,
            layer, role, tensor.c_str(), text().c_str());
}

void flat_reference_name(void* handle, const std::string& name, const char* what,
                         const char* entry) {
  QY_ASSERT(flat_graph(handle, entry)->reference_tensor(name) != nullptr,
            "%s: %s data for tensor '%s': the net has no tensor of that name", entry, what,
            name.c_str());
}

}  // namespace qycompiler

using namespace qycompiler;

extern "C" {

void qycompiler_check_target(const char* chip_name) {
  const char* entry = "qycompiler_check_target";
  flat_call(entry, [&] { (void)TPUInfo::known_arch(flat_string(chip_name, "chip name", entry)); });
}

bool qycompiler_is_target(const char* chip_name) {
  return named_chip_fact(chip_name, "qycompiler_is_target", [](qytpu_arch) { return true; });
}

bool qycompiler_target_has_cmodel(const char* chip_name) {
  return named_chip_fact(chip_name, "qycompiler_target_has_cmodel",
                         [](qytpu_arch a) { return TPUInfo::has_cmodel(a); });
}

bool qycompiler_target_exact_int_elementwise(const char* chip_name) {
  return named_chip_fact(chip_name, "qycompiler_target_exact_int_elementwise",
                         [](qytpu_arch a) { return TPUInfo::exact_int_elementwise(a); });
}

bool qycompiler_target_narrow_binary_shift(const char* chip_name) {
  return named_chip_fact(chip_name, "qycompiler_target_narrow_binary_shift",
                         [](qytpu_arch a) { return TPUInfo::narrow_binary_shift(a); });
}

bool qycompiler_target_shift_only_int8(const char* chip_name) {
  return named_chip_fact(chip_name, "qycompiler_target_shift_only_int8",
                         [](qytpu_arch a) { return TPUInfo::shift_only_int8(a); });
}

bool qycompiler_target_asymmetric_int8(const char* chip_name) {
  return named_chip_fact(chip_name, "qycompiler_target_asymmetric_int8",
                         [](qytpu_arch a) { return TPUInfo::asymmetric_int8(a); });
}

bool qycompiler_target_scaled_int_to_float(const char* chip_name) {
  return named_chip_fact(chip_name, "qycompiler_target_scaled_int_to_float",
                         [](qytpu_arch a) { return TPUInfo::scaled_int_to_float(a); });
}

void* create_qycompiler(const char* chip_name) {
  return flat_call("create_qycompiler", [&]() -> void* {
    return new Qycompiler(flat_string(chip_name, "chip name", "create_qycompiler"),
                          "./compilation");
  });
}

void* create_qycompiler_dir(const char* chip_name, const char* out_dir) {
  const char* entry = "create_qycompiler_dir";
  return flat_call(entry, [&]() -> void* {
    return new Qycompiler(flat_string(chip_name, "chip name", entry),
                          flat_string(out_dir, "output directory", entry));
  });
}

void delete_qycompiler(void* handle) {
  flat_call("delete_qycompiler", [&] {
    auto* qc = static_cast<Qycompiler*>(handle);
    if (qc != nullptr) qc->get_qycompiler_context()->drop_unstored_output();
    delete qc;
  });
}

void finish_qycompiler(void* handle) {
  flat_call("finish_qycompiler", [&] {
    Qycompiler* qc = flat_handle(handle, "finish_qycompiler");
    qc->store_context(true);
    delete qc;
  });
}

void remove_qycompiler_started_files(void) { qycompiler::remove_started_outputs(); }
void hold_qycompiler_finished_files(void) { qycompiler::hold_finished_outputs(); }
void keep_qycompiler_finished_files(void) { qycompiler::keep_finished_outputs(); }

int qycompiler_note_scratch_folder(const char* dir) {
  return dir == nullptr ? -1 : qycompiler::note_scratch_folder(dir);
}
void qycompiler_note_scratch_helper(int slot, int pid) { qycompiler::note_scratch_helper(slot, pid); }
void qycompiler_forget_scratch_folder(int slot) { qycompiler::forget_scratch_folder(slot); }

const char* qycompiler_staged_folder(const char* dir) {
  if (dir == nullptr) return nullptr;
  const std::string stage = qycompiler::staged_folder(dir);
  if (stage.empty()) return nullptr;
  // Kept for the process: few stages are ever opened.
  static std::mutex mutex;
  static auto* texts = new std::vector<const std::string*>();
  std::lock_guard<std::mutex> lock(mutex);
  for (const std::string* t : *texts)
    if (*t == stage) return t->c_str();
  texts->push_back(new std::string(stage));
  return texts->back()->c_str();
}

const char* qycompiler_open_output(const char* dir) {
  const char* entry = "qycompiler_open_output";
  return flat_call(entry, [&] {
    open_program_output(flat_string(dir, "output directory", entry));
    return qycompiler_staged_folder(dir);
  });
}

void qycompiler_store_output(const char* dir) {
  const char* entry = "qycompiler_store_output";
  flat_call(entry, [&] { store_program_output(flat_string(dir, "output directory", entry)); });
}

void finish_qycompiler_data(void* handle, void** data, int* size) {
  const char* entry = "finish_qycompiler_data";
  flat_call(entry, [&] {
    Qycompiler* qc = flat_handle(handle, entry);
    QY_ASSERT(data != nullptr && size != nullptr, "%s: the data or size pointer is null", entry);
    qc->store_context(false);
    // The size travels as an int: a larger model must not arrive cut short.
    QY_ASSERT(qc->qymodel_size() <= static_cast<uint64_t>(INT_MAX),
              "%s: model of %llu bytes does not fit the int size", entry,
              static_cast<unsigned long long>(qc->qymodel_size()));
    *data = qc->qymodel_data();
    *size = static_cast<int>(qc->qymodel_size());
    delete qc;
  });
}

void set_qycompiler_profile(void* handle, bool enable) {
  flat_call("set_qycompiler_profile",
            [&] { flat_handle(handle, "set_qycompiler_profile")->enable_profile(enable); });
}

void set_opt_level(int level) { set_net_config(level); }

void __qycompile_set_net_config(int level) { set_net_config(level); }

void __qycompile_set_fixpoint_cmp_margin(int margin) { set_fixpoint_cmp_margin(margin); }

void __qycompiler_set_winograd(int winograd) { set_winograd(winograd); }

void set_layer_qylang_flag(bool flag) { enable_layer_qylang_flag = flag; }

bool get_layer_qylang_flag() { return enable_layer_qylang_flag; }

void add_input(void* handle, const char* name) {
  flat_call("add_input", [&] {
    NetGraph* graph = flat_graph(handle, "add_input");
    graph->add_input(flat_string(name, "input name", "add_input"));
  });
}

void set_enable_output_whitelist(void* handle, bool enable) {
  flat_call("set_enable_output_whitelist", [&] {
    flat_graph(handle, "set_enable_output_whitelist")->set_enable_whitelist(enable);
  });
}

void add_layer_name(void* handle, int layer_id, const char* name) {
  flat_call("add_layer_name", [&] {
    NetGraph* graph = flat_graph(handle, "add_layer_name");
    graph->add_layer_name(layer_id, flat_string(name, "layer name", "add_layer_name"));
  });
}

int get_max_layer_id(void* handle) {
  return flat_call("get_max_layer_id",
                   [&] { return flat_graph(handle, "get_max_layer_id")->get_layer_max_id(); });
}

void add_graph_filter(void* handle, int priority, int layer_type, void* fn, const char* name,
                      const char* doc) {
  const char* entry = "add_graph_filter";
  flat_call(entry, [&] {
    NetGraph* graph = flat_graph(handle, entry);
    QY_ASSERT(fn != nullptr, "%s: the rule function is null", entry);
    graph->add_filter(priority, layer_type, reinterpret_cast<NetGraph::filter_func_t>(fn),
                      name != nullptr ? name : "", doc != nullptr ? doc : "");
  });
}

void disable_graph_filter(void* handle, int priority, int layer_type, const char* name) {
  const char* entry = "disable_graph_filter";
  flat_call(entry, [&] {
    flat_graph(handle, entry)
        ->disable_filter(priority, layer_type, flat_string(name, "rule name", entry));
  });
}

void set_tensor_layer_name(void* handle, const char* layer_name, const char* tensor_name) {
  const char* entry = "set_tensor_layer_name";
  flat_call(entry, [&] {
    Context* context = flat_handle(handle, entry)->get_qycompiler_context();
    context->set_tensor_layer_name(flat_string(layer_name, "layer name", entry),
                                   flat_string(tensor_name, "tensor name", entry));
  });
}

void set_net_inout_layer_scale(void* handle, const char* net_name, const char* layer_name,
                               const char* tensor_name, float scale) {
  const char* entry = "set_net_inout_layer_scale";
  flat_call(entry, [&] {
    Context* context = flat_handle(handle, entry)->get_qycompiler_context();
    context->set_net_inout_layer_scale(flat_string(net_name, "net name", entry),
                                       flat_string(layer_name, "layer name", entry),
                                       flat_string(tensor_name, "tensor name", entry), scale);
  });
}

void set_cpu_layer_use_max_as_th(void* handle, bool* use_max, int num) {
  const char* entry = "set_cpu_layer_use_max_as_th";
  flat_call(entry, [&] {
    NetGraph* graph = flat_graph(handle, entry);
    QY_ASSERT(num >= 0 && (num == 0 || use_max != nullptr),
              "%s: %d flags at %p are not a flag array", entry, num, static_cast<void*>(use_max));
    graph->set_last_cpulayer_use_max_as_th(use_max, num);
  });
}

void load_plugin(void* handle, const char* path) {
  flat_call("load_plugin", [&] {
    Qycompiler* qc = flat_handle(handle, "load_plugin");
    qc->load_plugin(flat_string(path, "plug-in path", "load_plugin"));
  });
}

void __qycompile(void* handle, const char* net_name) {
  compile_entry(handle, net_name, false, "__qycompile");
}

void __qycompile_ir(void* handle, const char* net_name) {
  compile_entry(handle, net_name, true, "__qycompile_ir");
}

void __qycompile_opt(void* handle, const char* net_name, int level) {
  set_net_config(level);
  compile_entry(handle, net_name, false, "__qycompile_opt");
}

void __qycompile_ir_opt(void* handle, const char* net_name, int level) {
  set_net_config(level);
  compile_entry(handle, net_name, true, "__qycompile_ir_opt");
}

void _qycompiler_save_jmodel(void* handle, const char* path) {
  const char* entry = "_qycompiler_save_jmodel";
  flat_call(entry, [&] {
    flat_graph(handle, entry)->save_jmodel(staged_path(flat_string(path, "model name", entry)), {}, {});
    flat_handle(handle, entry)->get_qycompiler_context()->mark_output_stored();
  });
}

void _qycompiler_save_jmodel_with_check(void* handle, const char* path, const char** in_names,
                                        const void** in_data, int in_num,
                                        const char** out_names, const void** out_data,
                                        int out_num) {
  const char* entry = "_qycompiler_save_jmodel_with_check";
  flat_call(entry, [&] {
    NetGraph* graph = flat_graph(handle, entry);
    const std::string name = staged_path(flat_string(path, "model name", entry));
    ref_data_map_t inputs = make_ref_map(in_names, in_data, in_num, "input", entry);
    ref_data_map_t outputs = make_ref_map(out_names, out_data, out_num, "output", entry);
    refuse_unknown_reference_names(handle, inputs, outputs, entry);
    graph->save_jmodel(name, inputs, outputs);
    flat_handle(handle, entry)->get_qycompiler_context()->mark_output_stored();
  });
}

void __qycompile_ir_opt_no_multistage(void* handle, const char* net_name, int level) {
  compile_entry(handle, net_name, true, "__qycompile_ir_opt_no_multistage");
}

void compile_with_result_check(void* handle, const char** in_names, const void** in_data,
                               int in_num, const char** out_names, const void** out_data,
                               int out_num, const char* net_name) {
  result_check_entry(handle, in_names, in_data, in_num, out_names, out_data, out_num, net_name,
                     false, "compile_with_result_check");
}

void __compile_with_result_check_py(void* handle, const char** in_names, const void** in_data,
                                    int in_num, const char** out_names, const void** out_data,
                                    int out_num, const char* net_name) {
  result_check_entry(handle, in_names, in_data, in_num, out_names, out_data, out_num, net_name,
                     false, "__compile_with_result_check_py");
}

void compile_ir_with_result_check(void* handle, const char** in_names, float** in_data, int in_num,
                                  const char** out_names, float** out_data, int out_num,
                                  const char* net_name) {
  result_check_entry(handle, in_names, in_data, in_num, out_names, out_data, out_num, net_name,
                     true, "compile_ir_with_result_check");
}

void __compile_with_result_check(void* handle, const ref_data_map_t* inputs,
                                 const ref_data_map_t* outputs, const char* net_name) {
  map_result_check_entry(handle, inputs, outputs, net_name, false, "__compile_with_result_check");
}

void __compile_ir_with_result_check(void* handle, const ref_data_map_t* inputs,
                                    const ref_data_map_t* outputs, const char* net_name) {
  map_result_check_entry(handle, inputs, outputs, net_name, true, "__compile_ir_with_result_check");
}

void __compile_with_result_check_opt(void* handle, const ref_data_map_t* inputs,
                                     const ref_data_map_t* outputs, const char* net_name,
                                     int level) {
  set_net_config(level);
  map_result_check_entry(handle, inputs, outputs, net_name, false,
                         "__compile_with_result_check_opt");
}

void __compile_ir_with_result_check_opt(void* handle, const ref_data_map_t* inputs,
                                        const ref_data_map_t* outputs, const char* net_name,
                                        int level) {
  set_net_config(level);
  map_result_check_entry(handle, inputs, outputs, net_name, true,
                         "__compile_ir_with_result_check_opt");
}

}  // extern "C"
