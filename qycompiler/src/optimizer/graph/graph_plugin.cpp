// Loading of plug-in libraries from the places the user named.
#include "optimizer/graph/graph_plugin.h"

#include <dlfcn.h>

#include <cstdlib>

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_common.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

PluginLibraries::~PluginLibraries() {
  for (void* handle : handles_) dlclose(handle);
}

void PluginLibraries::init_plugin() {
  // Code is never loaded from a place the user did not name, not even the
  // working directory.
  const char* value = std::getenv("QYCOMPILER_PLUGIN_PATH");
  if (value == nullptr) return;
  QYLOG(3) << "QYCOMPILER_PLUGIN_PATH"
           << "=" << value;
  const std::string path = value;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      foreach_file(path.substr(start, end - start),
                   [this](const std::string& file) { load_plugin(file); });
    }
    start = end + 1;
  }
}

void PluginLibraries::load_plugin(const std::string& path) {
  if (path.size() <= 2 || path.compare(path.size() - 3, 3, ".so") != 0) return;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    QYLOG(2) << "dlopen failed: " << path << ", " << (error != nullptr ? error : "");
    return;
  }
  const bool first_time = handles_.insert(handle).second;
  QYLOG(3) << "Loading plugin: " << path;
  if (!first_time) {
    // The loader counted one more reference: give it back.
    dlclose(handle);
    return;
  }
  graph_->load_filters(handle, "get_layer_filters", "get_filter_pre_callbacks",
                       "get_filter_post_callbacks");
  graph_->load_tpu_layers(handle);
}

}  // namespace qycompiler
