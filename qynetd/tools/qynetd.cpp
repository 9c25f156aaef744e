// qynetd: compiles Darknet models (a cfg file and its weights, or a list of
// them) through the Darknet front end's compile job.
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "common/compile_cli.h"
#include "common/compile_outcome.h"
#include "common/data.h"
#include "common/env_judge.h"
#include "common/input_file.h"
#include "common/program_flow.h"
#include "compile/qynetd_compiler.h"

namespace {

using qycli::front;

struct qynetd_program {
  using job_type = qynetd_compiler;
  static constexpr front kFront = front::darknet;

  static int run(qynetd_compiler& job, bool compile_mode) {
    // A chip without a C model compares nothing: a check asked for there
    // is refused before anything runs.
    const qycli::option_store& o = qycli::options();
    // Only a compile checks on the chip; GenJmodel checks on the host.
    if (compile_mode && o.qy_param_cmp && o.qy_param_cmp_given &&
        qy_outcome::lacks_cmodel(o.qy_param_target)) {
      qycli::report(kFront, 1, qy_outcome::refusal_line(o.qy_param_target));
      return qycli::kPrevented;
    }
    // The options are checked whole before any model is read: the output
    // folder, the shapes' text.
    const std::string outdir_problem = qy_flow::outdir_problem(o.qy_param_outdir);
    if (!outdir_problem.empty()) {
      qycli::report(kFront, 1, outdir_problem);
      return qycli::kPrevented;
    }
    for (const auto& [flag, path] :
         {std::pair<const char*, const std::string&>{"--model", o.qy_param_model},
          {"--weight", o.qy_param_weight},
          {"--outdir", o.qy_param_outdir}}) {
      const std::string home = qy::unexpanded_home_problem(flag, path);
      if (!home.empty()) {
        qycli::report(kFront, 1, home);
        return qycli::kPrevented;
      }
    }
    const std::string env_refusal = qy_env::judge_and_note();
    if (!env_refusal.empty()) {
      qycli::report(kFront, 1, env_refusal);
      return qycli::kPrevented;
    }
    if (!o.qy_param_shapes.empty()) job.parse_shapes();
    // A compile holds its output folder from here: a second run into it is
    // refused at once, and what this one writes moves in when it has done.
    qy_flow::run_output output(o.qy_param_outdir, compile_mode ? qy::kCompile : qy::kSaveJmodel);
    if (job.compile(compile_mode ? 0 : 1) != 0) return qycli::kPrevented;
    output.store();
    return 0;
  }

  // The kinds listing and the model check; -1 for the compile run.
  static int dispatch(bool parsed) {
    const qycli::option_store& o = qycli::options();
    if (o.qy_param_show_qylayer) {
      if (!parsed) return qycli::kPrevented;
      for (const std::string& kind : qynetd::deployed_kinds()) std::cout << kind << "\n";
      std::cout.flush();
      return 0;
    }
    if (o.qy_param_check_model) {
      if (!parsed) return qycli::kPrevented;
      std::vector<std::string> models;
      if (o.qy_param_mlist.empty()) {
        if (o.qy_param_model.empty()) {
          qycli::report(kFront, 1, "missing --model.");
          return qycli::kPrevented;
        }
        models.push_back(o.qy_param_model);
      } else {
        std::vector<qycli::model_entry> entries;
        if (!qycli::read_multiple_models(kFront, entries)) return qycli::kPrevented;
        for (const qycli::model_entry& e : entries) models.push_back(e.model);
      }
      size_t problems = 0;
      for (const std::string& m : models) {
        for (const std::string& line : qynetd::check_model(m)) {
          qycli::report(kFront, 1, line);
          ++problems;
        }
      }
      return problems == 0 ? 0 : qycli::kPrevented;
    }
    // A compile loads the chip's backend: one that is not installed here
    // is refused before any model is read.
    // A check asked for on a chip without a C model has its own refusal.
    const bool check_refused =
        o.qy_param_cmp && o.qy_param_cmp_given && qy_outcome::lacks_cmodel(o.qy_param_target);
    // The default chip is left to the compile, as in the other programs.
    if (parsed && o.qy_param_compile_mode && !o.qy_param_show_args && !check_refused &&
        o.qy_param_target_given) {
      const std::string lacks = qy_outcome::backend_problem(o.qy_param_target);
      if (!lacks.empty()) {
        qycli::report(kFront, 1, lacks);
        return qycli::kPrevented;
      }
    }
    return -1;
  }
};

}  // namespace

int main(int argc, char** argv) { return qycli::compile_main<qynetd_program>(argc, argv); }
