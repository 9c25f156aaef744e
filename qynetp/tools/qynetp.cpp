// qynetp: compiles a TorchScript model for a TPU chip on random or stored
// inputs and, after a compile, replaces the compiler's reference-data files
// by the values PyTorch computes for the same inputs.
#include <c10/util/Flags.h>
#include <c10/util/Logging.h>
#include <glog/logging.h>
#include <pthread.h>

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

#include "common/data.h"
#include "common/env_number.h"
#include "common/fatal_end.h"
#include "common/flag_table.h"
#include "common/io_info.h"
#include "common/parser.h"
#include "common/process_start.h"
#include "common/program_flow.h"
#include "common/trial_compile.h"
#include "interface/qycompiler_if.h"
#include "qynn/framework/compiler.h"

// The program's flags: X(type, name, default, help).
#define QY_FLAG_TABLE(X)                                                                    \
  X(string, model, "", "Model file")                                                        \
  X(string, net_name, "", "Net name")                                                       \
  X(string, target, "QY7102", "Architecture name")                                          \
  X(string, outdir, "./compilation/", "Output directory")                                   \
  X(string, shapes, "", "Input shapes, e.g. \"[1, 3, 64, 64]\"")                            \
  X(bool, cmp, true, "Compare with references")                                             \
  X(bool, dyn, false, "Dynamic compiling")                                                  \
  X(bool, enable_profile, false, "Enable compiler profile")                                 \
  X(int32, opt, 2, "Optimization level 1 or 2")                                             \
  X(int64, seed, 42, "Random seed")                                                         \
  X(int32, mode, 0, "0: Compile  1: Save Jmodel  2: Dump  3: Check  4: Op list  5: Verify") \
  X(string, descs, "",                                                                      \
    "Input descriptions, e.g., \"[0, uint8, 0, 256], [2, fp32, 10, 20]\", meaning "         \
    "that the input 0 is of data type uint8 and in range [0, 256), the input 2 is "         \
    "of date type fp32 and in range [10, 20), the other input has default "                 \
    "description [1, fp32, 0, 1]. The data type could only be fp32, uint8, int32, "         \
    "int64.")                                                                               \
  X(string, output_names, "", "Output names")                                               \
  X(string, input_structure, "", "Input structure")                                         \
  X(string, input_folder, "",                                                               \
    "The folder that stores inputs data files (inputX.npy),where X = 0, 1, 2, ...")
QY_DEFINE_FLAGS(QY_FLAG_TABLE)

namespace {

using qy_flow::fail;

// A result check the user asked for (not the default) on a chip without a
// C model is refused before anything runs.
bool cmp_asked() { return qy_flags::given("cmp"); }

void progress(const std::string& line) { std::cout << "[qynetp] " << line << std::endl; }

std::string default_structure(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += std::to_string(i) + " ";
  return text;
}

int64_t element_count(const std::vector<int>& shape) {
  int64_t n = 1;
  for (int d : shape) n *= d;
  return n;
}

// A static compile fixes every output's shape: one that holds another number
// of elements than PyTorch's result is a wrong net, whatever the per-tensor
// comparison saw (it reads only as many reference values as the tensor has).
// The run ends here, so the model the compile wrote is never put back.
void check_output_sizes(const std::vector<std::string>& names,
                        const std::vector<std::vector<int>>& compiled,
                        const std::vector<qy::Data>& results) {
  for (size_t i = 0; i < names.size() && i < compiled.size() && i < results.size(); ++i) {
    // More axes than PyTorch's result: the compiled graph inferred another
    // shape on the way (a value-dependent one whose rank it kept), and the
    // run's output follows that shape, not PyTorch's.
    const bool more_axes =
        !results[i].shape.empty() && compiled[i].size() > results[i].shape.size();
    if (element_count(compiled[i]) == element_count(results[i].shape) && !more_axes) continue;
    const std::string line = "The compiled net's output " + names[i] + " has the shape " +
                             qy::shape_text(compiled[i]) + " where PyTorch's result has " +
                             qy::shape_text(results[i].shape) + ": the compiled net is wrong.";
    fail(line);
  }
}

// Writes PyTorch's values of the inputs and outputs as the two
// reference-data files of `dir`, for the net that "io_info.dat" there
// describes: after a compile of `module` the values its walk computed where
// they are the forward's, else those of a run of the forward. `find_input`
// gives the record of each of its inputs; with `static_shapes` every output
// must hold as many elements as PyTorch's.
// `module` is the loaded model, or null to load it from --model.
// `unread` names the model's inputs that no layer of the compiled net
// reads: PyTorch's forward takes them, the reference files do not.
template <typename FindInput>
void write_references(const torch::jit::Module* module, const std::string& dir,
                      FindInput find_input, std::string structure, bool static_shapes,
                      const std::vector<std::string>& unread = {}) {
  const qy::ReferenceIO io = qy::readReferenceIO(dir, fail);
  qy::NamedData named;
  for (size_t i = 0; i < io.in_names.size(); ++i) {
    named.emplace_back(io.in_names[i], find_input(i, io.in_names[i]));
  }
  for (const std::string& name : unread) {
    if (std::find(io.in_names.begin(), io.in_names.end(), name) == io.in_names.end())
      named.emplace_back(name, find_input(named.size(), name));
  }
  if (structure.empty()) structure = default_structure(named.size());
  std::vector<qy::Data> in_data, out_data;
  // A copy of an output the model returns at several places holds the
  // model's value of that name.
  std::vector<std::string> model_names;
  for (const std::string& name : io.out_names) model_names.push_back(qy::modelOutputName(name));
  if (module != nullptr) {
    // The compile's walk computed the outputs already where they are the
    // forward's: it does not run once more then.
    qy::verify(*module, FLAGS_model, named, model_names, in_data, out_data, structure,
               qy::lastForwardOutputs());
  } else {
    qy::verify(FLAGS_model, named, model_names, in_data, out_data, structure);
  }
  if (static_shapes) check_output_sizes(io.out_names, io.out_shapes, out_data);
  // The inputs come back in the order given: the compiled net's first.
  if (in_data.size() > io.in_names.size()) in_data.resize(io.in_names.size());
  qy::writeReferences(dir, io, in_data, out_data);
}

int compile_flow() {
  qy_flow::run_output output(FLAGS_outdir, FLAGS_mode);
  // An unknown target stops here, before the model is loaded.
  qycompiler_check_target(FLAGS_target.c_str());
  const bool no_cmodel =
      qy_flow::lacks_comparison(FLAGS_cmp, FLAGS_mode, FLAGS_target, cmp_asked());
  progress("checking the operators of " + FLAGS_model);
  // The model file is read once; every step below works on this module.
  const torch::jit::Module module = qy::loadPTFile(FLAGS_model);
  // "All ops supported." is the operator check's (--mode=3) answer: a
  // compile that a later stage refuses says only that refusal.
  if (!qy::check(module, false)) std::exit(-1);
  progress("loading the model's input and output names");
  const std::vector<std::string> input_names = qy::getInputNames(module);
  std::vector<std::string> output_names = qy::parseNames(FLAGS_output_names);
  if (output_names.empty()) output_names = qy::getOutputNames(module);
  const std::string net_name = FLAGS_net_name.empty() ? "pytorch_model" : FLAGS_net_name;
  qy::NamedData inputs = qy_flow::make_inputs(
      input_names, FLAGS_shapes, FLAGS_descs, qy::DescSyntax::kTorch, FLAGS_seed,
      FLAGS_input_folder,
      [&] { progress("generating " + std::to_string(input_names.size()) + " input(s)"); });

  std::unordered_map<std::string, qy::Data> input_map;
  for (const auto& entry : inputs) input_map.insert(entry);
  const std::unordered_set<std::string> output_set(output_names.begin(), output_names.end());
  const std::string structure =
      FLAGS_input_structure.empty() ? default_structure(input_names.size()) : FLAGS_input_structure;

  const qy::Mode mode = static_cast<qy::Mode>(FLAGS_mode);
  // On a stand-in the compile runs without the check: nothing there could
  // compare the chip's results.
  progress(std::string("converting and compiling ") + net_name + " for " + FLAGS_target +
           (FLAGS_cmp && !no_cmodel ? ", every result compared with PyTorch's"
                                    : ", without comparison"));
  // The files the compile writes (the model, io_info.dat, the reference
  // files) stay in their fresh folder until the steps after it succeed.
  hold_qycompiler_finished_files();
  qy::compile(module, net_name, FLAGS_target, FLAGS_outdir, input_map, input_names, output_set,
              FLAGS_cmp && !no_cmodel, FLAGS_opt, FLAGS_dyn, FLAGS_enable_profile, mode, structure);

  if (mode == qy::kCompile) {
    progress("rewriting the reference-data files of " + FLAGS_outdir + " with PyTorch's values");
    write_references(
        &module, FLAGS_outdir,
        [&](size_t, const std::string& name) {
          const auto it = input_map.find(name);
          if (it == input_map.end()) {
            std::cout << "The compiled net's input " << name
                      << " is not an input of the model: no reference data for it." << std::endl;
            std::exit(-1);
          }
          return it->second;
        },
        FLAGS_input_structure, !FLAGS_dyn, input_names);
  }
  output.store();
  keep_qycompiler_finished_files();
  std::cout << "Compiling succeeded." << std::endl;
  // Said once the outputs' shapes are known to be PyTorch's too, and only
  // for what the C model compared.
  qy_flow::report_comparison("[qynetp]", "PyTorch", FLAGS_target, no_cmodel,
                             FLAGS_cmp && mode == qy::kCompile, qy::lastReferenceCount());
  for (auto& entry : inputs) delete[] entry.second.data;
  return 0;
}

int verify_flow() {
  qy_flow::stored_inputs stored(FLAGS_outdir);
  qy_flow::rewritten_output output(FLAGS_outdir);
  write_references(nullptr, FLAGS_outdir, std::ref(stored), FLAGS_input_structure, false);
  output.store();
  return 0;
}

// The operator check; with the shapes a compile takes, the compile's layer
// refusals too (a kernel's size limit, a type no kernel takes).
int check_flow() {
  return qy_flow::operator_check(qy::checkLines(FLAGS_model), !FLAGS_shapes.empty(),
                                 QY_FLAG_NAMES(QY_FLAG_TABLE), "QYNETP_LOG_LEVEL");
}

// libtorch reads a damaged archive's records lazily: its exception (a
// c10::Error) can come from any step. It ends the run with one line naming
// the model file; the earlier output stays.
int guarded(int (*flow)()) {
  try {
    return flow();
  } catch (const std::exception& e) {
    std::string what = e.what();
    const size_t end = what.find('\n');
    if (end != std::string::npos) what.resize(end);
    fail("cannot read the TorchScript model " + FLAGS_model + ": " + what);
  }
}

// TorchScript's interpreter and graph passes recurse once per node of a
// chain, past the main thread's stack on deep nets (a SIGSEGV after the
// compile): the flow runs on a thread with room for the deepest ones
// (reserved, touched only as far as used).
int run_on_large_stack(int (*flow)()) {
  struct Job {
    int (*flow)();
    int result;
  } job{flow, -1};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    Job* j = static_cast<Job*>(arg);
    j->result = guarded(j->flow);
    return nullptr;
  };
  if (pthread_attr_setstacksize(&attr, size_t{1} << 30) == 0 &&
      pthread_create(&thread, &attr, body, &job) == 0) {
    pthread_join(thread, nullptr);
  } else {
    job.result = guarded(flow);
  }
  pthread_attr_destroy(&attr);
  return job.result;
}

// A compile that has done its whole job ends without libtorch's static
// destructors; a failed one has ended already, or ends as before.
int compile_and_end() {
  const int status = run_on_large_stack(compile_flow);
  if (status == 0) qy_flow::end_finished_run();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  qy_start::prepare_process(qy_start::kCompileDescriptors);
  // Before the parse, which would list libtorch's and glog's flags too.
  if (qy_flow::answer_help(argc, argv,
                           "Usage: qynetp --model=FILE --shapes=\"[1, 3, 224, 224]\" [flags]",
                           QY_FLAG_NAMES(QY_FLAG_TABLE))) {
    return 0;
  }
  qy::end_fatal_lines_alone();
  FLAGS_caffe2_log_level =
      qy::env_leading_number("QYNETP_LOG_LEVEL", 0, "0 (every line) to 3 (fatal lines only)", 0, 3);
  // Debian's c10 logs through glog, whose own threshold is what filters.
  FLAGS_minloglevel = FLAGS_caffe2_log_level;
  c10::ParseCommandLineFlags(&argc, &argv);
  qy_flow::check_shared_flags(argc, argv,
                              {FLAGS_model, FLAGS_shapes, FLAGS_descs, qy::DescSyntax::kTorch,
                               FLAGS_opt, FLAGS_input_folder, FLAGS_mode, FLAGS_outdir, "", "", 0,
                               FLAGS_net_name});

  return qy_flow::run_mode(FLAGS_mode, FLAGS_model, "No model file given.",
                           {{qy::kCompile, compile_and_end},
                            {qy::kSaveJmodel, compile_and_end},
                            {qy::kDump, [] { qy::dump(FLAGS_model); }},
                            {qy::kCheck, [] { return run_on_large_stack(check_flow); }},
                            {qy::kOpList, qy::opList},
                            {qy::kVerify, [] { return run_on_large_stack(verify_flow); }}});
}
