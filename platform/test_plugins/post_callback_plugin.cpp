// A plug-in that exports only post callbacks.
#include <string>

#include "graph/graph_filter.h"
#include "graph/qycompiler_basics.h"

using namespace qycompiler;

extern "C" uint64_t get_filter_post_callbacks(FilterCallbackInfo** callbacks) {
  static FilterCallbackInfo table[] = {
      {[](Graph* g) {
         auto names = g->get_layer_names();
         auto it = names.find(900002);
         g->add_layer_name(900002, (it == names.end() ? std::string() : it->second) + "p");
       },
       "post_only"},
  };
  *callbacks = table;
  return 1;
}
