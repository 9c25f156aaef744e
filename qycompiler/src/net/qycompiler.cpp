#include "qycompiler.h"

#include <cstdio>

#include "check/result_int_rule.h"
#include "cmd_gen/tensor_gdma_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "interface/qycompiler_if_guard.h"
#include "optimizer/graph/graph_plugin.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qycompiler_net.h"
#include "qycpu_binding.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

void print_qycompiler_info(const TPUInfo& chip, const std::string& net_name) {
  const std::string rule(97, '#');
  printf(
      "\n%s\n#\n# QYCompiler for Neuron Network is launched.\n# Target: %s\n#\n"
      "# Net name: %s\n#\n#\n%s\n",
      rule.c_str(), chip.qytpu_name().c_str(), net_name.c_str(), rule.c_str());
  fflush(stdout);
}

Qycompiler::Qycompiler(const std::string& chip_name, const char* out_dir)
    : m_out_dir(out_dir != nullptr ? out_dir : "") {
  // The description is the process-wide chip while this object lives.
  m_tpu_info = std::make_unique<TPUInfo>(chip_name);
  m_qycompiler_net = new qycompiler_net(*m_tpu_info);
  m_context = new Context(m_out_dir.c_str());
  m_context->set_chip(m_tpu_info.get());
  // Only the places on QYCOMPILER_PLUGIN_PATH are searched.
  m_plugins = new PluginLibraries(m_qycompiler_net->get_net_graph());
  m_plugins->init_plugin();
  qycpu_setup();
  m_qycpu_uninit = reinterpret_cast<void (*)(void*)>(get_cpulayer_uninit());
  get_cpulayer_handler(nullptr, &m_qycpu_handle, nullptr, nullptr);
  m_profile = false;
}

Qycompiler::~Qycompiler() {
  delete m_context;
  m_context = nullptr;
  delete m_qycompiler_net;
  m_qycompiler_net = nullptr;
  // The CPU-operator handle was taken at construction, backend or not.
  if (m_qycpu_uninit != nullptr) m_qycpu_uninit(m_qycpu_handle);
  if (m_backend_ready) backend_teardown();
  delete m_plugins;
  m_plugins = nullptr;
}

namespace {

// Compiler objects whose backend is set up; the DMA control lives while
// there is one.
int backend_users = 0;

}  // namespace

void Qycompiler::backend_setup() {
  if (m_backend_ready) return;
  const qytpu_arch arch = m_tpu_info->get_qytpu_arch();
  QYFunc* func = QYFunc::acquire(arch);
  tensor_gdma_ctrl::init(arch);
  ++backend_users;
  m_context->setup();
  // The engine profile is one of the run's files: into its fresh folder.
  func->dl_qy_set_profile_path(m_context->get_ctx_dir().c_str());
  m_context->set_using_cmd_buffer();
  m_context->set_enable_profile(m_profile);
  func->dl_qy_set_profile_dump(m_profile);
  m_qycompiler_net->get_net_graph()->backend_init();
  m_backend_ready = true;
}

void Qycompiler::backend_teardown() {
  if (!m_backend_ready) return;
  m_backend_ready = false;
  if (backend_users > 0 && --backend_users == 0) tensor_gdma_ctrl::deinit();
  QYFunc::release();
}

void Qycompiler::set_ref_data(const char* name, const void* data) { m_ref_data[name] = data; }

void Qycompiler::set_ref_data(const char* name, const void* data, int64_t elem_num) {
  m_ref_data[name] = data;
  m_qycompiler_net->get_net_graph()->set_ref_elem_num(name, elem_num);
}

void Qycompiler::load_plugin(const std::string& path) { m_plugins->load_plugin(path); }

Qycompiler::ref_map_t Qycompiler::merge_ref_data(const ref_map_t& refs) const {
  ref_map_t merged = refs;
  // insert keeps an existing key: the caller's reference wins.
  for (const auto& entry : m_ref_data) merged.insert(entry);
  return merged;
}

namespace {

// A net without any layer has nothing to compile: said here, before the
// stages meet the empty graph with messages of their own.
void check_net_has_layers(qycompiler_net* net, const std::string& name) {
  const char* entry = current_flat_entry() != nullptr ? current_flat_entry() : "compile";
  QY_ASSERT(net->get_net_graph()->get_basic_graph()->layer_num() > 0,
            "%s: net '%s' has no layer: add layers before compiling it", entry, name.c_str());
}

}  // namespace

void Qycompiler::compile_multi_subnet(const std::string& name, bool is_ir) {
  print_qycompiler_info(*m_tpu_info, name);
  check_net_has_layers(m_qycompiler_net, name);
  backend_setup();
  m_context->new_neuron_net_compile(name);
  m_qycompiler_net->compile_multi_subnet(m_context, is_ir);
  m_qycompiler_net->clear();
}

void Qycompiler::compile_multi_subnet_with_compare(const std::string& name, bool is_ir,
                                                   const ref_map_t& inputs, const ref_map_t& refs) {
  ref_map_t merged = merge_ref_data(refs);
  print_qycompiler_info(*m_tpu_info, name);
  check_net_has_layers(m_qycompiler_net, name);
  backend_setup();
  m_context->new_neuron_net_compile(name);
  m_context->dump_ref_data_enable();
  // The check's integer models read coefficients as given, before arranging.
  keep_conv_rule_coefficients_while(true);
  m_qycompiler_net->compile_multi_subnet(m_context, is_ir, inputs, merged);
  keep_conv_rule_coefficients_while(false);
  m_qycompiler_net->clear();
}

void Qycompiler::store_context(bool to_file) {
  m_context->store_qymodel(m_tpu_info->qytpu_name(), to_file);
}

void* Qycompiler::qymodel_data() const { return m_context->get_qymodel_data(); }

uint64_t Qycompiler::qymodel_size() const { return m_context->get_qymodel_size(); }

}  // namespace qycompiler
