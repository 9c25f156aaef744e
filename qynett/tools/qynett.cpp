// qynett: compiles a frozen TensorFlow GraphDef for a TPU chip on random or
// stored inputs and, after a compile, replaces the compiler's reference-data
// files by the values TensorFlow computes for the same inputs; it also
// prints, checks, lists and cuts out nodes.
#include <gflags/gflags.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "absl/log/globals.h"
#include "common/data.h"
#include "common/flag_table.h"
#include "common/io_info.h"
#include "common/parser.h"
#include "common/process_start.h"
#include "common/program_flow.h"
#include "common/trial_compile.h"
#include "framework/compiler.h"
#include "interface/qycompiler_if.h"

// The program's flags: X(type, name, default, help).
#define QY_FLAG_TABLE(X)                                                                         \
  X(string, model, "", "Model file (*.pb)")                                                      \
  X(string, save, "save.pb", "GraphDef file that mode 6 writes")                                 \
  X(string, op, "", "Op type that modes 2 and 6 keep (all when empty)")                          \
  X(string, net_name, "network", "Net name")                                                     \
  X(string, target, "QY7104", "Architecture name")                                               \
  X(string, outdir, "./compilation/", "Output directory")                                        \
  X(string, input_names, "", "Names of inputs")                                                  \
  X(string, const_names, "", "Names of constant inputs")                                         \
  X(string, shapes, "", "Shapes of inputs, e.g. \"[1, 3, 64, 64], [2, 100]\"")                   \
  X(string, descs, "",                                                                           \
    "Input descriptions, e.g. \"[0, uint8, 0, 256], [2, fp32, 10, 20], [1, bool, 0, 2]\": "      \
    "input 0 is uint8 in [0, 256), input 2 fp32 in [10, 20), input 1 bool (0 or 1); "            \
    "the others [fp32, 0, 1]. An integer or bool type needs its lower bound (the "               \
    "upper one defaults to it + 1). Types: fp32, uint8, int32, int64, bool.")                    \
  X(string, output_names, "", "Names of outputs")                                                \
  X(bool, cmp, true, "Compare with references")                                                  \
  X(bool, dyn, false, "Dynamic compiling mode.")                                                 \
  X(bool, enable_profile, false, "Enable compiler profile")                                      \
  X(int32, opt, 1, "Optimization level 1 or 2")                                                  \
  X(bool, partition, false, "Partition mode, only compile partition between inputs and outputs") \
  X(bool, check_ops, true, "Check unsupported ops before compiling or saving Jmodel")            \
  X(int32, mode, 0,                                                                              \
    "0: Compile  1: Save Jmodel  2: Dump  3: Check  4: Op List  5: Verify  6: Save")             \
  X(int64, seed, 0, "Seed for random generator")                                                 \
  X(int32, start, 0, "Index of the first node that modes 2 and 6 keep")                          \
  X(int32, num, 0, "Number of nodes that modes 2 and 6 keep (0: to the end)")                    \
  X(string, input_folder, "",                                                                    \
    "The folder that stores inputs data files (inputX.npy),where X = 0, 1, 2, ...")
QY_DEFINE_FLAGS(QY_FLAG_TABLE)

namespace {

using qy_flow::fail;

// A result check the user asked for (not the default).
bool qynett_cmp_asked() { return qy_flags::given("cmp"); }

const char kNchwLine[] = "Model of NCHW data format can not be inferred by tensorflow.";

// Recomputes the inputs' and outputs' values with TensorFlow and writes the
// two reference-data files of `dir` for the net "io_info.dat" describes.
template <typename FindInput>
void qynett_write_references(const std::string& dir, FindInput find_input,
                             const std::vector<std::pair<std::string, qy::Data>>& extra) {
  const qy::ReferenceIO io = qy::readReferenceIO(dir, fail);
  qy::NamedData named;
  for (size_t i = 0; i < io.in_names.size(); ++i)
    named.emplace_back(io.in_names[i], find_input(i, io.in_names[i]));
  // Constant inputs are fed after the compiled net's own.
  for (const auto& e : extra) named.push_back(e);
  std::vector<qy::Data> in_data, out_data;
  // After a compile whose run of every node computed these values, they are
  // taken from it; else TensorFlow runs the graph.
  if (!qy::compiledValues(named, io.out_names, in_data, out_data))
    qy::verify(FLAGS_model, named, io.out_names, in_data, out_data);
  // An output whose size depends on the values (a boolean mask) is held by
  // the model padded to its bound as its layers pad it (a gather past the
  // true count takes x[0]): the file holds what the model computes.
  for (size_t i = 0; i < out_data.size() && i < io.out_names.size(); ++i) {
    qy::Data model;
    if (!qy::lastOutputValue(io.out_names[i], &model)) continue;
    if (model.size != out_data[i].size && model.dtype == out_data[i].dtype) {
      delete[] out_data[i].data;
      out_data[i] = model;
    } else {
      delete[] model.data;
    }
  }
  // The reference files hold the compiled net's inputs only.
  for (size_t i = io.in_names.size(); i < in_data.size(); ++i) delete[] in_data[i].data;
  if (in_data.size() > io.in_names.size()) in_data.resize(io.in_names.size());
  qy::writeReferences(dir, io, in_data, out_data);
}

int qynett_compile_flow() {
  qy_flow::run_output output(FLAGS_outdir, FLAGS_mode);
  // A chip without a C model compares nothing: a check asked for there is
  // refused before anything runs.
  const bool no_cmodel =
      qy_flow::lacks_comparison(FLAGS_cmp, FLAGS_mode, FLAGS_target, qynett_cmp_asked());
  // "All ops supported." is the operator check's (--mode=3) answer: a
  // compile that a later stage refuses says only that refusal.
  if (FLAGS_check_ops && !qy::check(FLAGS_model, false)) std::exit(-1);
  const std::vector<std::string> input_names = qy::parseNames(FLAGS_input_names);
  if (input_names.empty())
    fail("No valid input names. --input_names is missing. " + qy::graphInputList(FLAGS_model));
  // A name given twice would take the first of its shapes and drop the other.
  for (size_t i = 0; i < input_names.size(); ++i) {
    if (std::find(input_names.begin(), input_names.begin() + i, input_names[i]) !=
        input_names.begin() + i)
      fail("--input_names names " + input_names[i] +
           " twice: give each input once, with its one shape in --shapes");
  }
  const std::vector<std::string> output_names = qy::parseNames(FLAGS_output_names);
  if (FLAGS_partition && output_names.empty()) fail("No valid output names.");
  const std::vector<std::string> const_names = qy::parseNames(FLAGS_const_names);
  qy::NamedData inputs =
      qy_flow::make_inputs(input_names, FLAGS_shapes, FLAGS_descs, qy::DescSyntax::kDefault,
                           FLAGS_seed, FLAGS_input_folder);

  std::unordered_map<std::string, qy::Data> input_map(inputs.begin(), inputs.end());
  const std::unordered_set<std::string> output_set(output_names.begin(), output_names.end());
  const std::unordered_set<std::string> const_set(const_names.begin(), const_names.end());
  const qy::Mode mode = static_cast<qy::Mode>(FLAGS_mode);
  // compile may rename the map's keys ("x:0" is "x"): keep the records.
  std::unordered_map<std::string, qy::Data> compile_map = input_map;
  // The files the compile writes (io_info.dat, the reference files) go with
  // the model when a step after it fails.
  hold_qycompiler_finished_files();
  qy::compile(FLAGS_model, FLAGS_net_name, FLAGS_target, FLAGS_outdir, compile_map, output_set,
              FLAGS_cmp && !no_cmodel, FLAGS_opt, FLAGS_dyn, FLAGS_enable_profile, FLAGS_partition,
              mode, const_set, FLAGS_check_ops);

  // The compile's files stay in their fresh folder until TensorFlow's
  // reference run and the reference files are done.
  const bool rewrite = mode == qy::kCompile && qy::isNHWC(FLAGS_model);
  if (rewrite) {
    std::vector<std::pair<std::string, qy::Data>> extra;
    for (const auto& c : const_names) {
      const auto it = input_map.find(c);
      if (it == input_map.end()) fail("The constant input " + c + " is not among the input names.");
      extra.emplace_back(c, it->second);
    }
    qynett_write_references(
        FLAGS_outdir,
        [&](size_t, const std::string& name) {
          auto it = input_map.find(name);
          if (it == input_map.end()) it = input_map.find(name + ":0");
          if (it == input_map.end())
            fail("The compiled net's input " + name +
                 " is not among the input names: no reference data for it.");
          return it->second;
        },
        extra);
  }
  output.store();
  keep_qycompiler_finished_files();
  std::cout << "Compiling succeeded." << std::endl;
  if (mode == qy::kCompile && !rewrite) std::cout << kNchwLine << std::endl;
  // A failed comparison ends the compile: reaching here, what the C model
  // compared agreed.
  qy_flow::report_comparison("[qynett]", "TensorFlow", FLAGS_target, no_cmodel,
                             mode == qy::kCompile && FLAGS_cmp, qy::lastReferenceCount());
  for (auto& entry : inputs) delete[] entry.second.data;
  return 0;
}

int qynett_verify_flow() {
  if (!qy::isNHWC(FLAGS_model)) {
    std::cout << kNchwLine << std::endl;
    return 0;
  }
  qy_flow::stored_inputs stored(FLAGS_outdir);
  qy_flow::rewritten_output output(FLAGS_outdir);
  qynett_write_references(FLAGS_outdir, std::ref(stored), {});
  output.store();
  return 0;
}

// A compile that has done its whole job ends without TensorFlow's static
// destructors; a failed one has ended already, or ends as before.
// Abseil's log (TensorFlow's graph passes log through it) follows
// TF_CPP_MIN_LOG_LEVEL as TensorFlow's own does: 0 informational lines and
// up, 1 warnings, 2 errors, 3 fatal lines only.
void qynett_quiet_abseil_log() {
  const char* level = std::getenv("TF_CPP_MIN_LOG_LEVEL");
  if (level == nullptr || *level < '0' || *level > '9') return;
  const long n = std::strtol(level, nullptr, 10);
  absl::SetMinLogLevel(n <= 0   ? absl::LogSeverityAtLeast::kInfo
                       : n == 1 ? absl::LogSeverityAtLeast::kWarning
                       : n == 2 ? absl::LogSeverityAtLeast::kError
                                : absl::LogSeverityAtLeast::kFatal);
}

int qynett_compile_and_end() {
  const int status = qynett_compile_flow();
  if (status == 0) qy_flow::end_finished_run();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  qy_start::prepare_process(qy_start::kCompileDescriptors);
  // TensorFlow's settings (its oneDNN kernels off, its log quiet) were made
  // before its libraries initialised (tf_environment.cpp). Its passes that
  // log through abseil take the same level.
  qynett_quiet_abseil_log();
  // Before the parse, which would list TensorFlow's and glog's flags too.
  if (qy_flow::answer_help(argc, argv,
                           "Usage: qynett --model=FILE.pb --shapes=\"[1, 224, 224, 3]\" [flags]",
                           QY_FLAG_NAMES(QY_FLAG_TABLE))) {
    return 0;
  }
  gflags::SetUsageMessage("");
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  qy_flow::check_shared_flags(argc, argv,
                              {FLAGS_model, FLAGS_shapes, FLAGS_descs, qy::DescSyntax::kDefault,
                               FLAGS_opt, FLAGS_input_folder, FLAGS_mode, FLAGS_outdir, "", "", 0,
                               FLAGS_net_name});
  return qy_flow::run_mode(
      FLAGS_mode, FLAGS_model, "No model file given.",
      {{qy::kCompile, qynett_compile_and_end},
       {qy::kSaveJmodel, qynett_compile_and_end},
       {qy::kDump, [] { qy::dump(FLAGS_model, FLAGS_start, FLAGS_num, FLAGS_op); }},
       {qy::kCheck,
        [] {
          return qy_flow::operator_check(qy::checkLines(FLAGS_model), !FLAGS_shapes.empty(),
                                         QY_FLAG_NAMES(QY_FLAG_TABLE), "TF_CPP_MIN_LOG_LEVEL");
        }},
       {qy::kOpList, qy::opList},
       {qy::kVerify, qynett_verify_flow},
       {qy::kSaveSubgraph,
        [] { qy::save(FLAGS_save, FLAGS_model, FLAGS_start, FLAGS_num, FLAGS_op); }}});
}
