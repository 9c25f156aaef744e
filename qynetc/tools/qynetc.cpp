// qynetc: compiles Caffe models (a prototxt and its weights, or a list of
// them) through the Caffe front end's compile job.
#include "common/compile_cli.h"
#include "qynetc_compiler.h"

namespace {

using qycli::front;

struct qynetc_program {
  using job_type = qynetc_compiler;
  static constexpr front kFront = front::caffe;

  static int run(qynetc_compiler& job, bool compile_mode) {
    const int r = compile_mode ? job.compile() : job.save_jmodel();
    return r == 0 ? 0 : qycli::kPrevented;
  }

  // The op listing, then the model check; -1 for the compile run.
  static int dispatch(bool parsed) {
    const qycli::option_store& o = qycli::options();
    if (o.qy_param_list_ops) {
      if (!parsed) return qycli::kPrevented;
      list_all_supported_ops();
      return 0;
    }
    if (o.qy_param_check_graph) {
      if (!parsed) return qycli::kPrevented;
      return qynetc::check_model(o.qy_param_model) ? 0 : qycli::kPrevented;
    }
    return -1;
  }
};

}  // namespace

int main(int argc, char** argv) { return qycli::compile_main<qynetc_program>(argc, argv); }
