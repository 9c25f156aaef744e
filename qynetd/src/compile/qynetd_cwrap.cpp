// The flat entry of the Darknet front end: one model compiled with one call.
#include <memory>
#include <string>

#include "qylog.h"
#include "qynetd_compiler.h"

extern "C" {

// A mode other than "compile" or "GenJmodel" is turned down before the job object exists. The
// model, weight path and parameters are each inserted once, so the three lists line up at one
// entry.
void compile_cwrap(const char* mode, const char* model, const char* weight, const char* outdir,
                   const char* target, const char* shapes, const char* net_name, int opt_level,
                   bool use_dyn, bool compare, bool enable_profile) {
  // Building a std::string from a null pointer is undefined, so a null argument becomes an empty
  // string.
  auto str = [](const char* s) { return std::string(s != nullptr ? s : ""); };
  const std::string m = str(mode);
  if (m != "compile" && m != "GenJmodel") {
    QYLOG_REFUSE("QYNETD", 1) << "unknown mode " << m << " mode option: compile, GenJmodel";
    return;
  }
  std::unique_ptr<qynetd_compiler> c(new qynetd_compiler());
  net_param_t p;
  p.net_name = str(net_name);
  p.use_dyn = use_dyn;
  c->insert_model(str(model));
  c->insert_weight(str(weight));
  c->insert_net_param(p);
  c->set_shapes(str(shapes));
  c->set_opt_level(opt_level);
  c->set_outdir(str(outdir));
  c->set_target(str(target));
  c->set_compare(compare);
  c->set_enable_profile(enable_profile);
  // The mode test above leaves two names, so 1 can only mean GenJmodel here.
  c->compile(m == "compile" ? 0 : 1);
}

void show_qylayer_type() {
  QYLOG_REFUSE("QYNETD", 1) << "Current implementation does not yet support!";
}

}  // extern "C"
