// qypaddle: compiles a PaddlePaddle inference model for a TPU chip on
// generated inputs (or the user's, from --input_folder), the framework's
// values being the reference data.
#include <gflags/gflags.h>
#include <glog/logging.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "common/compile_outcome.h"
#include "common/data.h"
#include "common/env_judge.h"
#include "common/fatal_end.h"
#include "common/flag_table.h"
#include "common/parser.h"
#include "common/process_start.h"
#include "common/program_flow.h"
#include "framework/compile.h"
#include "framework/register.h"
#include "qyfunc/result_check_tally.h"

// The program's flags: X(type, name, default, help).
#define QY_FLAG_TABLE(X)                                                                         \
  X(string, model, "", "Model path (directory)")                                                 \
  X(int32, model_mode, 0, "0: uncombined  1: combined")                                          \
  X(string, outdir, "./compilation/", "Output directory")                                        \
  X(string, target, "QY7104", "Architecture name")                                               \
  X(string, shapes, "", "Shapes of inputs,  e.g. \"[1,  3,  64,  64],  [2,  100]\"")             \
  X(string, net_name, "QYPADDLE_MODEL", "Net name")                                              \
  X(string, input_names, "", "Names of inputs")                                                  \
  X(string, output_names, "", "Names of outputs")                                                \
  X(int32, opt, 1, "Optimization level 1 or 2")                                                  \
  X(bool, cmp, false, "Compare with references")                                                 \
  X(bool, dyn, false, "Dynamic compiling mode.")                                                 \
  X(bool, enable_profile, false, "Enable compiler profile")                                      \
  X(int32, mode, 0,                                                                              \
    "0: Compile  1: Save Jmodel  2: Dump  3: Check  4: Op List  5: Verify  6: Save")             \
  X(string, descs, "",                                                                           \
    "Input descriptions, e.g. \"[0, uint8, 0, 256], [2, fp32, 10, 20]\": input 0 is "            \
    "uint8 in [0, 256), input 2 is fp32 in [10, 20); every other input has the "                 \
    "default description [i, fp32, 0, 1]. The data type is one of fp32, uint8, "                 \
    "int32, int64, bool.")                                                                       \
  X(int64, seed, 0, "Seed for random generator")                                                 \
  X(bool, partition, false, "Partition mode, only compile partition between inputs and outputs") \
  X(bool, check_ops, true, "Check unsupported ops before compiling or saving Jmodel")            \
  X(string, input_folder, "",                                                                    \
    "The folder that stores inputs data files (inputX.npy),where X = 0, 1, 2, ...")
// The same table also gives answer_help its list of names below, so a flag added to it is both
// defined and known to the help. The code reads each value as FLAGS_ followed by the name.
QY_DEFINE_FLAGS(QY_FLAG_TABLE)

int main(int argc, char** argv) {
  qy_start::prepare_process(qy_start::kCompileDescriptors);
  // Before the parse, which would list glog's flags too.
  if (qy_flow::answer_help(argc, argv,
                           "Usage: qypaddle --model=DIR --shapes=\"[1,3,224,224]\" [flags]",
                           QY_FLAG_NAMES(QY_FLAG_TABLE))) {
    // Nothing has been parsed yet, so the FLAGS_ variables still hold their defaults, and a help
    // request ends with success whatever other flags stand beside it.
    return 0;
  }
  qy::end_fatal_lines_alone();
  gflags::SetUsageMessage(
      "compiles a PaddlePaddle inference model: qypaddle --model=DIR --shapes=\"[1,3,224,224]\" "
      "[flags]");
  // An unknown or malformed flag ends the program here, before anything runs.
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  // Has to follow the parse, since it takes the parsed values. The parse was told to remove the
  // flags it recognised, so argv now holds just the program name and any leftover positional
  // words. The braced values are matched by position and many neighbours are strings: two of them
  // swapped would still compile.
  qy_flow::check_shared_flags(
      argc, argv,
      {FLAGS_model, FLAGS_shapes, FLAGS_descs, qy::DescSyntax::kDefault, FLAGS_opt,
       FLAGS_input_folder, FLAGS_mode, FLAGS_outdir, "", "", qy_env::paddle_run, FLAGS_net_name});

  // The mode goes along with the path because the op list, handled next, has to get past this test
  // without a model. The shell sees the -1 as status 255.
  if (qy_flow::lacks_model(FLAGS_mode, FLAGS_model, "No model path given.")) return -1;
  // The op list needs neither a model nor shapes.
  if (FLAGS_mode == qy::kOpList) {
    qy::dumpOps();
    return 0;
  }
  const std::vector<std::vector<int>> shapes = qy::parseShapesFlag(FLAGS_shapes);
  if (shapes.empty()) {
    // An empty result has two causes, told apart by the flag's text: with no text the message says
    // the flag is missing, while a value such as 1,3,224,224 without brackets is reported as
    // holding no bracketed shape.
    std::cout << "No valid shapes. --shapes"
              << (FLAGS_shapes.empty() ? " is missing" : " holds no bracketed shape")
              << ": give one per input, e.g. --shapes=\"[1,3,224,224]\"" << std::endl;
    return -1;
  }
  const std::vector<std::string> output_names = qy::parseNames(FLAGS_output_names);
  // A chip without a C model compares nothing: a check asked for there (the
  // check is off by default) is refused before anything runs.
  qy_flow::lacks_comparison(FLAGS_cmp, FLAGS_mode, FLAGS_target, qy_flags::given("cmp"));
  // Constructed before the compile and told to store only after it. A compile that ends the
  // process or throws does not reach store().
  qy_flow::run_output output(FLAGS_outdir, FLAGS_mode);
  // The double cast keeps the low 32 bits of the 64-bit seed, negative values included: -1 becomes
  // 4294967295, and 4294967296 gives the same inputs as 0.
  qy::compile(FLAGS_model, FLAGS_model_mode, FLAGS_net_name, FLAGS_target, FLAGS_outdir, shapes,
              FLAGS_cmp, FLAGS_dyn, static_cast<qy::Mode>(FLAGS_mode), FLAGS_descs,
              static_cast<unsigned int>(static_cast<uint64_t>(FLAGS_seed)), FLAGS_opt,
              FLAGS_enable_profile, output_names, FLAGS_input_folder);
  output.store();
  // The other modes that get this far end with status 0 and none of the lines below.
  if (FLAGS_mode == qy::kCompile) {
    std::cout << "Compiling succeeded." << std::endl;
    if (FLAGS_cmp) {
      uint64_t tensors = 0, elements = 0;
      // The call takes no handle, so the counts live outside this function; it has to come after
      // the compile whose comparisons it reports.
      qycompiler_result_check_tally(&tensors, &elements);
      const std::string line = qy_outcome::passed_line(tensors, elements, "PaddlePaddle");
      // An empty line from passed_line means nothing was compared, which is said openly but still
      // ends with status 0. The gather test expects the comparison line directly after "Compiling
      // succeeded.", so nothing may be printed between the two.
      std::cout << "[qypaddle] "
                << (line.empty() ? "no comparison was made: no compiled result has a reference"
                                 : line)
                << std::endl;
    }
    // With the default outdir, which ends in a slash, the printed path has a doubled slash; it
    // names the same file.
    std::cout << "[qypaddle] model written: " << FLAGS_outdir << "/compilation.qymodel"
              << std::endl;
  }
  return 0;
}
