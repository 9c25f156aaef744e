// qynetu: compiles one quantised jmodel, or a list of them, for a TPU chip
// through the unified-model front end. The program owns the flags, the help
// texts and the model-list file; the compiler object does the work.
#include <gflags/gflags.h>
#include <glog/logging.h>

#include <signal.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/fatal_end.h"
#include "common/flag_table.h"
#include "common/model_list.h"
#include "common/parser.h"
#include "common/process_start.h"
#include "common/program_flow.h"
#include "common/program_help.h"
#include "common/shape_text.h"
#include "compile_outcome.h"
#include "desc_text.h"
#include "fatal.h"
#include "jfw/common.hpp"
#include "net_param.h"
#include "qylog.h"
#include "stop_sites.h"
#ifdef QYNETU_COMPILER_HEADER
#include QYNETU_COMPILER_HEADER
#else
#include "qynetu/qynetu_compiler.h"
#endif

// The verbosity is glog's own flag `v` (glog links gflags and defines it).
// The program's flags: X(type, name, default, help).
#define QY_FLAG_TABLE(X)                                                                           \
  X(string, model, "", "/path/for/.prototxt of jmodel.")                                           \
  X(string, weight, "", "/path/for/.model of jmodel.")                                             \
  X(string, net_name, "", "User-defined neural network name.")                                     \
  X(int32, opt, 1, "Set optimation level. Option: 1 or 2.")                                        \
  X(string, cmp, "true", "Compare compile results with reference DL software tool.")               \
  X(string, dyn, "false", "Compile intermediate representation for dynamical compiler.")           \
  X(string, shapes, "", "The input shapes of the neuron network.")                                 \
  X(string, target, "QY7104", "Set the name of the target chip. Option: QY7104")                   \
  X(string, outdir, "./compilation", "Set the output directory of compilation.")                   \
  X(string, logdir, "", "Specify the log directory.")                                              \
  X(string, enable_profile, "false", "bool: true/false, enable profiling output.")                 \
  X(string, use_wino, "false",                                                                     \
    "Use winograd convolution, this param only valid for QY7104.Option: 0 dose not use "           \
    "winograd, 1 use winograd")                                                                    \
  X(int32, seed, 0, "Random seed for generating random input data.")                               \
  X(string, descs, "",                                                                             \
    "Input descriptions, e.g., \"[0, uint8, 0, 256], [2, fp32, 10, 20]\", meaning that the "       \
    "input 0 is of data type uint8 and in range [0, 256), the input 2 is of date type fp32 "       \
    "and in range [10, 20), the other inputs use description from the model file with "            \
    "range of data type exception that fp32 with data range of [-1, 1]")                           \
  X(string, input_folder, "",                                                                      \
    "The folder that stores inputs data files (inputX.bin),where X = 0, 1, 2, ..., and "           \
    "input is same with .prototxt model file")                                                     \
  X(string, mode, "compile", "Set qynetu mode. Option: compile")                                   \
  X(string, output_as_fp32, "",                                                                    \
    "The name(s) of output tensor(s) which is required to be fp32 data type. Multiple "            \
    "names should be seperated by comma.")                                                         \
  X(string, mlist, "false",                                                                        \
    "The file contains one or more model definition protocol buffer text files.It is for "         \
    "supporting multiple models.")                                                                 \
  X(int32, max_n, 0, "max batch num")                                                              \
  X(string, qymode, "CPU", "Set the backend name for qynetu. Option: CPU, QYTPU")                  \
  X(string, list_used_shared_obj, "false",                                                         \
    "bool: list all used shared objects to stdout (for verifying that appropriate "                \
    "version of so is used).")                                                                     \
  X(string, dump_data, "false", "bool: true/false, dump reference blobs in the output folder's `ref_dump/`.") \
  X(string, dump_param, "false",                                                                   \
    "bool: true/false, dump layer parameters in json format to stdout.")                           \
  X(string, figure, "",                                                                            \
    "Specify the path to the input picture file (i.e., with appropriate meta data, "               \
    "requires cv::imread(), e.g.).")                                                               \
  X(int32, cut_at, -1,                                                                             \
    "cut network at a specified layer index (inclusive). default value: -1 (no cut). "             \
    "Note: this option is only for debug purpose.")                                                \
  X(string, extract, "",                                                                           \
    "The index of the layers to be extracted. Can be either one number (single layer), or "        \
    "two numbers seperated by comma (begin_index to end_index, inclusive).")                       \
  X(string, ut_op, "", "Unit test operator name, e.g., `Convolution`, `SpaceToBatch`, etc")        \
  X(int32, ut_loops, 10, "Unit test loops (default: 10)")                                          \
  X(string, ut_fast, "false", "bool: using small shapes for fast unit test.")                      \
  X(string, ut_local, "false", "bool: whether force the layer to be a local layer.")               \
  X(string, input, "",                                                                             \
    "Specify the path(s) to the raw input data file (i.e., binary dumped fix8b input "             \
    "tensor, w/o meta data); multiple paths should be separated by comma; use `-` to skip "        \
    "an input;")                                                                                   \
  X(string, input_as_fp32, "",                                                                     \
    "The name(s) of input tensor(s) which is required to be fp32 data type. Multiple "             \
    "names should be seperated by comma.")                                                         \
  X(string, input_range, "",                                                                       \
    "The range of random input data. The range should be specified by two numbers "                \
    "seperated by comma, e.g., `0,30`")                                                            \
  X(string, test_qylang_interface, "", "qylang_interface_test, e.g., 'Convolution', etc")          \
  X(string, prec, "INT8", "this parameter is deprecated.")
QY_DEFINE_FLAGS(QY_FLAG_TABLE)

namespace {

bool strbool(const std::string& text) {
  return !(text.empty() || text[0] == '0' || text[0] == 'f' || text[0] == 'F');
}

net_param_t get_default_net_param() {
  net_param_t param;
  param.net_name = FLAGS_net_name;
  param.use_dyn = strbool(FLAGS_dyn);
  param.max_n = FLAGS_max_n;
  param.max_h = 0;
  param.max_w = 0;
  param.net_prec = FLAGS_prec == "INT8" ? 1 : 0;
  return param;
}

// Stops the run: a value of the list file that is not what its key needs.
[[noreturn]] void bad_list_value(const std::string& path, const std::string& key,
                                 const std::string& token) {
  std::cerr << "Error: model list file " << path << ": malformed value '" << token << "' of "
            << key << std::endl;
  // The status of the program's other stops (a missing list, a missing weight).
  std::exit(255);
}

void parse_model_list_file(const std::string& path, std::vector<std::string>& models,
                           std::vector<std::string>& weights, std::vector<net_param_t>& params) {
  std::ifstream in(path);
  if (!in)
    QYNETU_FATAL(qynetu::Stop::qynetu_fatal_error_cannot_open_model_list)
        << "Error: cannot open model list file " << path;
  int count = 0;
  auto show = [&count](const std::string& model, const net_param_t& param) {
    std::cout << "Model [" << count << "]: net_name=" << param.net_name
              << ", use_dyn=" << (param.use_dyn ? 1 : 0) << ", max_n=" << param.max_n
              << ", max_h=" << param.max_h << ", max_w=" << param.max_w << "\n"
              << "Model file:  " << model << "\n";
  };
  const qymlist::outcome read = qymlist::read_model_list(
      in, get_default_net_param(),
      [&](const std::string& model, const std::string& weight, const net_param_t& param) {
        show(model, param);
        std::cout << "Weight file: " << weight << "\n\n";
        models.push_back(model);
        weights.push_back(weight);
        params.push_back(param);
        ++count;
      });
  switch (read.why) {
    case qymlist::refusal::none:
      break;
    case qymlist::refusal::bad_value:
      // A value of the right form that the key does not take is refused as
      // the other programs refuse it.
      if (read.out_of_range) {
        std::cout << std::flush;
        std::cerr << "fail to read param: " << read.key << std::endl;
        std::exit(255);
      }
      bad_list_value(path, read.key, read.word);
    case qymlist::refusal::no_weight:
      show(read.word, read.param);
      QYNETU_FATAL(qynetu::Stop::qynetu_fatal_error_no_matching_weight_file)
          << "Error: no matching weight file for model " << read.word;
    case qymlist::refusal::read_error:
      QYNETU_FATAL(qynetu::Stop::qynetu_fatal_error_cannot_open_model_list_2)
          << "Error: cannot open model list file " << path;
  }
  std::cout << std::flush;
}

// --shapes as the front end reads it ("[1,3,224,224][2,100]"), but whole:
// nothing but blanks and commas between the groups, nothing but decimal
// numbers of at least 1 inside them. The front end's own reading passes
// other characters over ("[1,3,4.5,4]" would give [1,3,45,4], "[1 2]" [12],
// "1,3,4,4" no shape at all), so such a text is refused here, before any
// work, with one line naming the flag.
void check_shapes_flag(const std::string& text) {
  if (text.empty()) return;
  qy::checkBetweenGroups(text, "--shapes");
  const std::string form = std::string("--shapes=\"") + text + "\"";
  // The item around position `at` of the text, as written.
  const auto item_at = [&text](size_t at) {
    size_t b = at, e = at;
    while (b > 0 && text[b - 1] != ',' && text[b - 1] != '[') --b;
    while (e < text.size() && text[e] != ',' && text[e] != ']') ++e;
    std::string item = text.substr(b, e - b);
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    return item;
  };
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i])) || text[i + 1] != ' ') continue;
    size_t j = i + 1;
    while (j < text.size() && text[j] == ' ') ++j;
    const size_t open = text.rfind('[', i), close = text.find(']', i);
    if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) &&
        open != std::string::npos && close != std::string::npos)
      qy_flow::fail("Invalid dimension \"" + item_at(i) + "\" in " +
                    text.substr(open, close - open + 1) + qy::kShapesForm);
  }
  qy_common::ShapeRules rules;
  rules.brackets_first = true;
  rules.min_dim = 1;
  qy_common::read_shapes(text, rules, [&](const qy_common::ShapeFault& f) {
    switch (f.kind) {
      case qy_common::ShapeFault::kUnclosed:
        qy_flow::fail(form + " opens a bracket it does not close" + qy::kShapesForm);
      case qy_common::ShapeFault::kNoShape:
      case qy_common::ShapeFault::kBetween:
        qy_flow::fail(form + " holds no shape in brackets" + qy::kShapesForm);
      case qy_common::ShapeFault::kStray:
        qy_flow::fail("Invalid dimension \"" + item_at(f.at) + "\" in " + f.group +
                      qy::kShapesForm);
      default:
        // (an empty item reads as 0)
        qy_flow::fail("Invalid dimension \"" + f.item + "\" in " + f.group + qy::kShapesForm);
    }
  });
  if (text.find('[') == std::string::npos)
    qy_flow::fail(form + " holds no shape in brackets" + qy::kShapesForm);
}

// --descs: text outside the groups, which the front end would pass over, a
// group left open and a group's bad contents are refused here with one line
// naming the flag.
void check_descs_flag(const std::string& text) {
  qy::checkBetweenGroups(text, "--descs");
  const size_t open = text.rfind('[');
  if (open != std::string::npos && text.find(']', open) == std::string::npos)
    qy_flow::fail("--descs=\"" + text + "\" opens a bracket it does not close; give each "
                  "description as [index, type, low, high]");
  // The groups' contents too: the front end would read them only after the
  // model, with a line that does not name the flag.
  const std::string problem = qynetu::descs_problem(text);
  if (!problem.empty()) qy_flow::fail(problem);
}

void usage_user() {
  const char* q = "\"\"";
  auto line = [](const std::string& option, const std::string& text) {
    std::printf("%-21s:%s\n", option.c_str(), text.c_str());
  };
  std::printf("Usage: qynetu -model=FILE -weight=FILE [-option=value] ...\n");
  line("-model", std::string("/path/for/.prototxt of jmodel. default: ") + q);
  line("-weight", std::string("/path/for/.model of jmodel. default: ") + q);
  line("-shapes", std::string("The input shapes of the neuron network. default: ") + q);
  line("-net_name", std::string("User-defined neural network name. default: ") + q);
  line("-opt", "Set optimation level. default: 1");
  line("-dyn", "Compile intermediate representation for dynamical compiler. default: false");
  line("-outdir", "Set the out direction of compilation. default: ./compilation");
  line("-target",
       "Set the name of the chip.Option: QY7104 (also QY7104X, QY7102, QY5180, Corvid2). "
       "default: QY7104");
  line("-cmp", "Compare compile results with reference DL software tool. default: true");
  line("-mode", "Set qynetu mode. Option: compile. default: compile");
  line("-enable_profile", "bool: true/false ,enable profiling output. default: false");
  line("-log_dir", std::string("Specify the log directory. default: ") + q);
  line("-v", "Set verbose level (0: FATAL, 1: ERROR, 2: WARNING, 3: INFO, 4: DEBUG). Default: 3");
  line("-use_wino",
       "Use winograd convolution, only valid for QY7104. (0: dose not use winograd,1: use "
       "winograd). If not specified, the value will be retrieved from prototxt file.");
  line("-input_folder",
       std::string("The folder that stores inputs data files (inputX.bin),where X = 0, 1, 2, ..., "
                   "and input is same with .prototxt model file, default: ") +
           q);
  line("-descs", "Input descriptions, e.g., \"[0, uint8, 0, 255], [2, fp32, 10, 20]\",");
  const std::string indent(22, ' ');
  std::printf("%smeaning that the input 0 is of data type uint8 and in range [0, 255], the input 2 "
              "is of date type fp32 and in range [10, 20],\n",
              indent.c_str());
  std::printf("%sthe other inputs use description from the model file with range of data type "
              "exception that fp32 with data range of [-1, 1]. default: %s\n",
              indent.c_str(), q);
  line("-output_as_fp32",
       "The name(s) of output tensor(s) which is required to be fp32 data type. Multiple names "
       "should be seperated by comma. ");
  std::printf("\n");
}

void usage_internal() {
  auto line = [](const std::string& option, const std::string& text) {
    std::printf("%-15s: %s\n", option.c_str(), text.c_str());
  };
  line("-qymode", "Set the name of mode of qynetu. Option: CPU, QYTPU. default: CPU");
  line("-figure", "The file contains one input figure. default: \"\"");
  line("-max_n", "batch num. default: 0");
  line("-mlist",
       "The file contains one or more model definition protocol buffer text files. It is for "
       "supporting multiple models. default: false");
  std::printf("\n");
}

void usage_all() {
  usage_user();
  usage_internal();
}

}  // namespace

static int qynetu_main(int argc, char** argv) {
  if (argc > 1) {
    const std::string first = argv[1];
    if (first == "--help" || first == "-help") {
      usage_user();
      return 0;
    }
    if (first == "--HELP" || first == "-HELP") {
      usage_all();
      return 0;
    }
  }
  // A help request further on, or as -h, before the parse lists glog's flags.
  if (qyhelp::asks_for_help(argc, argv)) {
    usage_user();
    return 0;
  }
  if (qyhelp::asks_for_version(argc, argv)) {
    qyhelp::print_version(argv[0]);
    return 0;
  }
  FLAGS_alsologtostderr = true;
  gflags::SetUsageMessage(std::string("\n    Usage: ") + argv[0] + "--[option=value] ...\n");
  if (argc < 2) {
    gflags::ShowUsageWithFlagsRestrict(argv[0], "qynetu");
    return -1;
  }
  qyhelp::refuse_misspelt_flags(argc, argv, QY_FLAG_NAMES(QY_FLAG_TABLE));
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  // Its shapes and descriptions have a syntax of their own, checked whole here.
  qy_flow::check_shared_flags(
      argc, argv,
      {FLAGS_model, "", "", qy::DescSyntax::kDefault, FLAGS_opt, FLAGS_input_folder, qy::kCompile,
       FLAGS_outdir, FLAGS_shapes, FLAGS_descs, 0, "", ".bin"});
  check_shapes_flag(FLAGS_shapes);
  check_descs_flag(FLAGS_descs);
  // glog writes files only into a log folder the command line gives.
  FLAGS_logtostderr = FLAGS_log_dir.empty();
  google::InstallFailureSignalHandler();
  // A stop asked for is no crash: SIGTERM keeps its default action, so that
  // the run's own stop handling removes what it has started (glog's report
  // would end the process with the unfinished output left beside the folder).
  signal(SIGTERM, SIG_DFL);
  // A fatal line of glog (a user layer library's check) ends the run on that
  // line, as in the other front ends' programs; a crash keeps its report.
  qy::end_fatal_lines_alone();
  // glog's `v`: 3 unless the command line gives it.
  const int v = qy_flags::given("v") ? FLAGS_v : 3;
  qylog::init(argv[0]);
  qylog::set_v(v);
  if (!FLAGS_logdir.empty()) qylog::set_log_dir(FLAGS_logdir);

  if (FLAGS_mode != "compile")
    QYNETU_FATAL(qynetu::Stop::qynetu_fatal_error_unknown_mode_option)
        << "Error: unknown mode option: " << FLAGS_mode;
  // A chip without a C model compares nothing: a check asked for there is
  // refused before anything runs; one on by default is said not to be made.
  const bool no_cmodel = strbool(FLAGS_cmp) && qy_outcome::lacks_cmodel(FLAGS_target);
  if (no_cmodel && qy_flags::given("cmp")) {
    std::cout << qy_outcome::refusal_line(FLAGS_target) << std::endl;
    qylog::shutdown();
    return -1;
  }

  // No model at all would be read as a file of no name.
  if (FLAGS_model.empty() && FLAGS_ut_op.empty() && FLAGS_extract.empty()) {
    std::cout.flush();
    std::cerr << "qynetu: --model is "
              << (qy_flags::given("model") ? "empty" : "not given")
              << ": give the 8-bit jmodel's text as --model=NET_int8.prototxt (with "
                 "--weight=NET.int8jmodel), or a model list with --mlist=true"
              << std::endl;
    qylog::shutdown();
    return -1;
  }
  // The output folder is held from here, before any model is read: a second
  // run into it is refused at once, and nothing of this run moves in before
  // its last model has compiled. A unit test or an extract compiles into
  // folders of their own (nothing is held for them here).
  const bool own_outdir = FLAGS_ut_op.empty() && FLAGS_extract.empty();
  qy_flow::run_output output(FLAGS_outdir, own_outdir ? qy::kCompile : qy::kDump);

  std::vector<std::string> models, weights;
  std::vector<net_param_t> params;
  if (!strbool(FLAGS_mlist)) {
    models.push_back(FLAGS_model);
    weights.push_back(FLAGS_weight);
    params.push_back(get_default_net_param());
  } else {
    parse_model_list_file(FLAGS_model, models, weights, params);
  }

  int status = 0;
  {
    qynetu_compiler compiler;
    for (size_t i = 0; i < models.size(); ++i) {
      compiler.insert_model(models[i]);
      compiler.insert_weight(weights[i]);
      compiler.insert_net_param(params[i]);
    }
    compiler.set_shapes(FLAGS_shapes);
    compiler.set_opt_level(FLAGS_opt);
    compiler.set_outdir(FLAGS_outdir);
    compiler.set_target(FLAGS_target);
    compiler.set_input(FLAGS_input);
    // On a stand-in the compile runs without the check (nothing compares).
    compiler.set_compare(strbool(FLAGS_cmp) && !no_cmodel);
    compiler.set_figure(FLAGS_figure);
    compiler.set_qymode(FLAGS_qymode);
    compiler.set_enable_profile(strbool(FLAGS_enable_profile));
    compiler.set_dump_data(strbool(FLAGS_dump_data));
    compiler.set_dump_param(strbool(FLAGS_dump_param));
    compiler.set_list_used_shared_obj(strbool(FLAGS_list_used_shared_obj));
    compiler.set_seed(FLAGS_seed);
    compiler.set_cut_at(FLAGS_cut_at);
    compiler.set_extract(FLAGS_extract);
    compiler.set_ut_op(FLAGS_ut_op);
    compiler.set_ut_loops(FLAGS_ut_loops);
    compiler.set_ut_fast(strbool(FLAGS_ut_fast));
    compiler.set_ut_local(strbool(FLAGS_ut_local));
    compiler.set_output_as_fp32(FLAGS_output_as_fp32);
    compiler.set_input_as_fp32(FLAGS_input_as_fp32);
    compiler.set_input_range(FLAGS_input_range);
    compiler.set_input_folder(FLAGS_input_folder);
    compiler.set_descs(FLAGS_descs);
    if (!qy_flags::given("use_wino")) {
      std::cout << "`use_wino` is not set! will use flag `use_winograd` from prototxt file."
                << std::endl;
      compiler.set_wino(-1);
    } else {
      std::cout << "`use_wino` is set to: " << FLAGS_use_wino << std::endl;
      compiler.set_wino(strbool(FLAGS_use_wino) ? 1 : 0);
    }
    status = compiler.compile();
    if (status == 0) output.store();
    if (status == 0 && no_cmodel)
      std::cout << qy_outcome::no_comparison_line(FLAGS_target) << std::endl;
    qylog::shutdown();
  }
  return status;
}

// A failed check of the graph language ends the program as it did before the
// language raised: its report line, the check's trace, status 255.
int main(int argc, char** argv) {
  qy_start::prepare_process();
  try {
    return qynetu_main(argc, argv);
  } catch (const qylang::Error& e) {
    qylang::exit_on_error(e);
  }
}
