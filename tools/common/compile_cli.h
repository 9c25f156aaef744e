// The command line shared by the Caffe and Darknet compile programs: option
// store, argument rewriting and parsing, help texts, model readers, argument
// displays and the main routine over a per-program job class.
//
// Exit status: 255 when the run is prevented (an option error, a model
// reader's refusal, a job without models, the job's own stop); 0 for help,
// the displays and a finished run.
#ifndef QY_TOOLS_COMMON_COMPILE_CLI_H_
#define QY_TOOLS_COMMON_COMPILE_CLI_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/net_param.h"
#include "common/process_start.h"

namespace qycli {

enum class front { caffe, darknet };

constexpr int kPrevented = 255;

// The option store: set by parse_cmd only, read afterwards.
struct option_store {
  std::string qy_param_model;
  std::string qy_param_weight;
  std::string qy_param_shapes;
  std::string qy_param_net_name;
  int32_t qy_param_opt = 2;
  int32_t qy_param_dyn = 0;
  std::string qy_param_outdir = "./compilation";
  std::string qy_param_input;
  std::string qy_param_target;
  bool qy_param_target_given = false;  // --target on the command line
  bool qy_param_cmp = true;
  bool qy_param_cmp_given = false;  // --cmp on the command line
  bool qy_param_compile_mode = true;  // false: GenJmodel
  bool qy_param_enable_profile = false;
  std::string qy_param_mlist;
  bool qy_param_mlist_given = false;  // --mlist on the command line, also empty
  std::string qy_param_figure;
  int32_t qy_param_prec_int8 = 0;
  bool qy_param_use_wino = false;
  std::string qy_param_qymode = "CPU";
  bool qy_param_show_args = false;
  std::string qy_param_log_dir;
  int32_t qy_param_verbose_level = 0;
  // Caffe program only.
  bool qy_param_list_ops = false;
  bool qy_param_check_graph = false;
  bool qy_param_log_prefix = true;
  int32_t qy_param_max_n = 0;
  // Darknet program only.
  bool qy_param_show_qylayer = false;
  bool qy_param_check_model = false;
  bool qy_param_dump_ref = false;
};

// The program's option store (defaults set by init_options).
option_store& options();
void init_options(front f);

// One model as a reader found it.
struct model_entry {
  std::string model;
  std::string weight;
  net_param_t param;
};

// --help (or -h) / --HELP as the first argument (and, for the Darknet program, no
// argument at all): prints and returns true.
bool handle_help(front f, int argc, char** argv);
void print_user_help(front f);
void print_internal_help(front f);

// Rewrites the single-dash long options and -no<name> in place; the new
// texts live until the program ends.
void preprocess_cmd(front f, int argc, char** argv);
// getopt_long over the program's table; false after any error.
bool parse_cmd(front f, int argc, char** argv);
// The option a misspelt one was near ("unrecognized option '--modle': did
// you mean --model?"), said once the run has ended; nothing when none was.
std::string& near_option_line();
void report_near_option(front f);
// Verbosity, log prefix and log directory from the parsed options.
void configure_logging(front f);

// Boolean words: "true", "TRUE", "1" / "false", "FALSE", "0".
bool enabled(front f, const std::string& text, bool def, bool& out);
bool explicitly_enabled(front f, const std::string& text, bool& out);
bool explicitly_disabled(front f, const std::string& text, bool& out);

net_param_t get_init_param(front f);
// The readers append what they read to `out` (also before a refusal) and
// return false after a refusal, whose line is written whatever the verbosity.
bool read_single_model(front f, std::vector<model_entry>& out);
bool read_multiple_models(front f, std::vector<model_entry>& out);

void show_model_args(const std::string& model, const std::string& weight, const net_param_t& p);
void show_cmd_args(front f);

// A level-`level` line with the program's tag, written whatever the verbosity.
void report(front f, int level, const std::string& line);

// Models read, display printed; says whether the job may run. After a
// refused option (`parsed` false) a model list is not read: the options
// are checked whole before any work.
struct prepared {
  bool read_ok = false;
  std::vector<model_entry> models;
};
prepared read_models(front f, bool parsed);

// Fills the job (models, then the setters in their fixed order) and tells
// whether it may run: models read and no --show_args.
template <class Program, class Job>
bool prepare_for_compile(Job& job, bool& read_ok, bool parsed) {
  const front f = Program::kFront;
  prepared p = read_models(f, parsed);
  read_ok = p.read_ok;
  for (const model_entry& e : p.models) {
    job.insert_model(e.model);
    job.insert_weight(e.weight);
    job.insert_net_param(e.param);
  }
  const option_store& o = options();
  bool result = p.read_ok;
  if (o.qy_param_show_args) {
    show_cmd_args(f);
    result = false;
  }
  job.set_shapes(o.qy_param_shapes);
  job.set_opt_level(o.qy_param_opt);
  job.set_outdir(o.qy_param_outdir);
  job.set_input(o.qy_param_input);
  job.set_target(o.qy_param_target);
  job.set_compare(o.qy_param_cmp);
  job.set_wino(o.qy_param_use_wino ? 1 : 0);
  job.set_figure(o.qy_param_figure);
  job.set_qymode(o.qy_param_qymode);
  job.set_enable_profile(o.qy_param_enable_profile);
  if constexpr (Program::kFront == front::darknet) job.set_dump_ref(o.qy_param_dump_ref);
  if (result && p.models.empty()) {
    report(f, 1, "no model to compile.");
    if (!o.qy_param_mlist.empty())
      report(f, 1, "--mlist=" + o.qy_param_mlist +
                       " names no model: give one \"MODEL WEIGHT\" line per model");
    result = false;
    read_ok = false;
  }
  return result;
}

// The compile run: job built, prepared, run when everything allows, deleted.
// `Program` gives kFront, job_type, dispatch(parsed) (-1: not handled) and
// run(job, compile_mode) (the status).
template <class Program>
int compile_run(bool parsed) {
  using Job = typename Program::job_type;
  std::unique_ptr<Job> job(new Job());
  bool read_ok = false;
  const bool may_run = prepare_for_compile<Program>(*job, read_ok, parsed);
  int status = (parsed && read_ok) ? 0 : kPrevented;
  if (parsed && may_run) status = Program::run(*job, options().qy_param_compile_mode);
  job.reset();
  return status;
}

void start_logging(const char* argv0);
void stop_logging();

template <class Program>
int compile_main(int argc, char** argv) {
  qy_start::prepare_process();
  const front f = Program::kFront;
  init_options(f);
  if (handle_help(f, argc, argv)) return 0;
  start_logging(argv[0]);
  preprocess_cmd(f, argc, argv);
  const bool parsed = parse_cmd(f, argc, argv);
  if (parsed) configure_logging(f);
  int status = Program::dispatch(parsed);
  if (status < 0) status = compile_run<Program>(parsed);
  report_near_option(f);
  stop_logging();
  return status;
}

}  // namespace qycli

#endif  // QY_TOOLS_COMMON_COMPILE_CLI_H_
