#include "qycompiler.h"

#include <cstdio>

#include "optimizer/graph_plugin.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qycompiler_net.h"
#include "qycpu_binding.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

const char* chip_display_name(int arch) {
  switch (arch) {
    case QY7102:
      return "QY7102";
    case QY7104:
      return "QY7104";
    case QY5180:
      return "QY5180";
    case QY7104X:
      return "QY7104X";
    case Corvid2:
      return "Corvid2";
    default:
      return "unknown";
  }
}

}  // namespace

void print_qycompiler_info(const std::string& net_name) {
  const std::string rule(97, '#');
  printf(
      "\n%s\n#\n# QYCompiler for Neuron Network is launched.\n# Target: %s\n#\n"
      "# Net name: %s\n#\n#\n%s\n",
      rule.c_str(), chip_display_name(TPUInfo::get_qytpu_arch()), net_name.c_str(), rule.c_str());
  fflush(stdout);
}

Qycompiler::Qycompiler(const std::string& chip_name, const char* out_dir)
    : m_out_dir(out_dir != nullptr ? out_dir : "") {
  // The description becomes the process-wide chip and outlives the object.
  m_tpu_info = new TPUInfo(chip_name);
  m_qycompiler_net = new qycompiler_net();
  m_context = new Context();
  // Only the places on QYCOMPILER_PLUGIN_PATH are searched.
  m_plugins = new PluginLibraries(m_qycompiler_net->get_net_graph());
  m_plugins->init_plugin();
  qycpu_setup();
  m_profile = false;
}

Qycompiler::~Qycompiler() {
  delete m_context;
  m_context = nullptr;
  delete m_qycompiler_net;
  m_qycompiler_net = nullptr;
  delete m_plugins;
  m_plugins = nullptr;
}

void Qycompiler::set_ref_data(const char* name, const void* data) { m_ref_data[name] = data; }

void Qycompiler::load_plugin(const std::string& path) { m_plugins->load_plugin(path); }

Qycompiler::ref_map_t Qycompiler::merge_ref_data(const ref_map_t& refs) const {
  ref_map_t merged = refs;
  // insert keeps an existing key: the caller's reference wins.
  for (const auto& entry : m_ref_data) merged.insert(entry);
  return merged;
}

void Qycompiler::compile_multi_subnet(const std::string& name, bool is_ir) {
  print_qycompiler_info(name);
  m_qycompiler_net->compile_multi_subnet(m_context, is_ir);
  m_qycompiler_net->clear();
}

void Qycompiler::compile_multi_subnet_with_compare(const std::string& name, bool is_ir,
                                                   const ref_map_t& inputs, const ref_map_t& refs) {
  ref_map_t merged = merge_ref_data(refs);
  print_qycompiler_info(name);
  m_qycompiler_net->compile_multi_subnet(m_context, is_ir, inputs, merged);
  m_qycompiler_net->clear();
}

void Qycompiler::store_context(bool to_file) {
  // No compile records a net in the context yet, so there is never a net to
  // store; an empty model is refused as the model writer refuses it.
  QY_FATAL_NO_TRACE("there is no net: nothing compiled to store in %s",
                    to_file ? (m_out_dir + "/compilation.qymodel").c_str() : "memory");
}

}  // namespace qycompiler
