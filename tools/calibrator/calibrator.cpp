// calibrator: turns a float jmodel into an int8 jmodel through the
// framework library's calibration. The program fixes some flags by target
// chip, expands a leading "~" in the model paths and runs one command.
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <libgen.h>
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/command_table.h"
#include "common/file_kind.h"
#include "common/flag_table.h"
#include "common/input_file.h"
#include "common/jfw_program.h"
#include "common/jmodel_kind.h"
#include "common/process_start.h"
#include "interface/qycompiler_if.h"
#include "jfw/common.hpp"
#include "jfw/io.hpp"

#ifndef QY_COMMIT_ID
#define QY_COMMIT_ID "unknown"
#endif

// The program's flags: X(type, name, default, help).
#define QY_FLAG_TABLE(X)                                                                     \
  X(string, model, "", "the model definition protocol buffer text file")                     \
  X(string, weights, "", "the pretrained weights to initialize finetuning")                  \
  X(string, target, "QY7104", "target architecture of KESTON chips, QY7104 or QY7104X")      \
  X(int32, iterations, 200, "the number of iterations to run")                               \
  X(bool, winograd, false, "winograd enable flag, defalut false")                            \
  X(bool, save_test_proto, false, "save test prototxt flag, default false")                  \
  X(string, load_dist, "", "load feature-distribution and maximum value for calibration")    \
  X(string, dump_dist, "", "dump feature-distribution and maximum value for calibration")    \
  X(string, input_folder, "",                                                                \
    "the folder of calibration inputs: .npy files of the net's input after its "            \
    "preprocessing, one sample or a batch each")                                             \
  X(string, th_method, "KL",                                                                 \
    "method to calculate threshold.Options:KL(default),SYMKL,JSD,ADMM,ACIQ,PERCENT9999,"     \
    "PERCENTILE99999,MAX")                                                                   \
  X(uint32, th_binnum, 2048,                                                                 \
    "bin number in calculating threshold with KL,SYMKL and JSD algorithm, up align to "      \
    "2^n, ranging from 512-16384")                                                           \
  X(string, fpfwd_inputs, "", "comma-separated list of input  layer names")                  \
  X(string, fpfwd_outputs, "", "comma-separated list of output layer names")                 \
  X(string, fpfwd_blocks, "", "start layer names of fp32 sub net")                           \
  X(bool, fpfwd_auto_detect, false, "auto detect fpfwd_input/fpfwd_output  layer names")     \
  X(bool, graph_transform, true, "graph transform")                                          \
  X(bool, accuracy_opt, false, "optimize net's inference accuracy")                          \
  X(bool, conv_group, false, "split convolution into group")                                 \
  X(bool, per_channel, false, "conv right shift per-channel enable")                         \
  X(bool, fuse_preprocess, false, "fuse linear preprocess to first conv")                    \
  X(bool, merge_scale_to_conv, false, "merge scale to conv")                                 \
  X(bool, fold_concat_scale, false, "fold concat's scale to conv layer's weights")           \
  X(bool, asym_threshold, false, "quant with asym threshold")                                \
  X(string, fp16_opt, "",                                                                    \
    "quant Convolution/Eltwise/EltwiseBinary/ReLU/BatchMatmul with fp16, list type of "      \
    "layers, seperate with comma, or * for all, for QY7104X only")                           \
  X(bool, max_to_softmax, false,                                                             \
    "use max as threshold for softmax/softmaxwithloss/accuracy's input layer")               \
  X(bool, float_add_sub, false, "use float add in eltwise/eltwisebinary/broadcastbinary")    \
  X(bool, float_after_softmax, true, "layers after softmax inference in float")              \
  X(string, notmerge_conv_layer, "", "not merge conv+scale layer")                           \
  X(double, pad_value, 32768.0,                                                              \
    "the value adding at input imagewhen resize Resize_mode  similar to {FIT_SMALL_SIZE "    \
    "= 2;FIT_LARGE_SIZE_AND_PAD = 3;}")                                                      \
  X(string, bitwidth, "TO_INT8", "bitwidth for calibartion, such as 'TO_INT8'")              \
  X(bool, random_input_compare, true,                                                        \
    "compare transormed net with random input, if false, use data source in data layer")     \
  X(double, fp32_diff, 0.001, "the max diff of fp32 net output tensor when graph transform") \
  X(string, debug_cmd, "", "cmd for debug")
QY_DEFINE_FLAGS(QY_FLAG_TABLE)

namespace {

bool g_graph_transform_only = false;

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The float jmodel is two files, its text and its binary, easily left out
// or swapped: said before the framework's own reader stops on them.
// The 8-bit jmodel calibrator wrote, given back to it, would be quantized
// again: scales of scales, a report of success and a model worth nothing.
// Its text carries the dequantising multipliers and 8-bit inputs that no
// float jmodel has.
void refuse_8bit_model() {
#ifndef QY_CALIBRATION_READS_NO_FILE
  const std::string layer = qy::eight_bit_layer(FLAGS_model);
  if (layer.empty()) return;
  std::cout.flush();
  std::cerr << "calibrator: --model=" << FLAGS_model << " --weights=" << FLAGS_weights
            << " is an 8-bit jmodel (layer '" << layer
            << "' has its scales): calibrator takes the float one; give the NET.prototxt and "
               "NET.fp32jmodel it was quantized from"
            << std::endl;
  std::exit(-1);
#endif
}

void require_model_files() {
  if (FLAGS_model.empty() || FLAGS_weights.empty()) {
    std::cout.flush();
    std::cerr << "calibrator: --" << (FLAGS_model.empty() ? "model" : "weights")
              << " is missing: give the float jmodel as --model=NET.prototxt (its text) and "
                 "--weights=NET.fp32jmodel (its binary)"
              << std::endl;
    std::exit(-1);
  }
  // A folder, a missing or an empty file: an empty text and binary would
  // quantise to an empty model and report success; a FIFO or a device would
  // be waited on or read without end.
  const auto require_file = [](const char* flag, const std::string& path, const char* takes) {
    const std::string problem = qy::input_file_problem("the file", path, qy::kProtobufFileLimit);
    if (problem.empty()) return;
    std::cout.flush();
    std::cerr << "calibrator: " << flag << " names " << takes << ", but " << problem << std::endl;
    std::exit(-1);
  };
  const auto files = {
      std::make_tuple("--model", &FLAGS_model, "the float jmodel's text (NET.prototxt)"),
      std::make_tuple("--weights", &FLAGS_weights, "the float jmodel's binary (NET.fp32jmodel)")};
  for (const auto& [flag, path, takes] : files) {
#ifdef QY_CALIBRATION_READS_NO_FILE
    // The recording stand-in names files that are not there; only a file
    // that stands there and is not a regular one is refused.
    struct stat st;
    if (stat(path->c_str(), &st) != 0 || S_ISREG(st.st_mode)) continue;
#endif
    require_file(flag, *path, takes);
  }
  qy::require_file_kind("calibrator", "--model", FLAGS_model, {qy::FileKind::kJmodelText});
  qy::require_file_kind("calibrator", "--weights", FLAGS_weights, {qy::FileKind::kJmodelBinary});
}

// Every file the run writes (its model files, the dumped distribution)
// checked against every file it reads, before any work.
void refuse_output_over_input(std::vector<std::string> outs) {
  const auto inputs = {std::make_pair("--model", &FLAGS_model),
                       std::make_pair("--weights", &FLAGS_weights),
                       std::make_pair("--load_dist", &FLAGS_load_dist)};
  const std::string writes = g_graph_transform_only
                                 ? "NET" + std::string(jfw::g_opt_postfix1) +
                                       ".prototxt and its binary"
                                 : std::string("NET_int8.prototxt and NET.int8jmodel");
  if (!FLAGS_dump_dist.empty()) outs.push_back(FLAGS_dump_dist);
  for (const std::string& out : outs) {
    for (const auto& [flag, path] : inputs) {
      if (!qy::same_existing_file(out, *path)) continue;
      std::cout.flush();
      std::cerr << "calibrator: its output " << out << " is " << flag
                << "'s own file: calibrator writes " << writes
                << " beside --weights=NET.fp32jmodel; give the float jmodel, or save the "
                   "files under other names first"
                << std::endl;
      std::exit(-1);
    }
  }
}

int quantize() {
  require_model_files();
  if (FLAGS_iterations < 1) {
    std::cout.flush();
    std::cerr << "calibrator: --iterations=" << FLAGS_iterations
              << ": calibration runs the net at least once; give 1 or more (default 200)"
              << std::endl;
    std::exit(-1);
  }
  std::string stem = jfw::rmPostfix(FLAGS_weights);
  const std::string model_name = basename(&stem[0]);
  LOG(INFO) << "Running for " << FLAGS_iterations << " iterations.";
  LOG(INFO) << "Running for " << static_cast<int>(jfw::Jfw::mode()) << " mode.";
  // The folder's samples are each run once: a count asked as well would
  // otherwise be dropped without a word.
  if (!FLAGS_input_folder.empty() && !gflags::GetCommandLineFlagInfoOrDie("iterations").is_default)
    std::cout << "calibrator: --iterations=" << FLAGS_iterations
              << " is not used: each sample of --input_folder=" << FLAGS_input_folder
              << " is run once" << std::endl;

  jfw::QuantParam quant;
  quant.target = FLAGS_target;
  quant.th_method = FLAGS_th_method;
  quant.iterations = FLAGS_iterations;
  quant.th_binnum = FLAGS_th_binnum;
  quant.winograd = FLAGS_winograd;
  quant.fpfwd_inputs = FLAGS_fpfwd_inputs;
  quant.fpfwd_outputs = FLAGS_fpfwd_outputs;
  quant.fpfwd_blocks = FLAGS_fpfwd_blocks;
  quant.fpfwd_auto_detect = FLAGS_fpfwd_auto_detect;
  quant.graph_transform = FLAGS_graph_transform;
  quant.accuracy_opt = FLAGS_accuracy_opt;
  quant.conv_group = FLAGS_conv_group;
  quant.per_channel = FLAGS_per_channel;
  quant.fuse_preprocess = FLAGS_fuse_preprocess;
  quant.merge_scale_to_conv = FLAGS_merge_scale_to_conv;
  quant.fold_concat_scale = FLAGS_fold_concat_scale;
  quant.max_to_softmax = FLAGS_max_to_softmax;
  quant.float_add_sub = FLAGS_float_add_sub;
  quant.float_after_softmax = FLAGS_float_after_softmax;
  quant.save_test_proto = FLAGS_save_test_proto;
  quant.random_input_compare = FLAGS_random_input_compare;
  quant.asym_threshold = FLAGS_asym_threshold;
  quant.fp16_opt = FLAGS_fp16_opt;

  jfw::TransformerParam transformer{};
  transformer.graph_transform_mode = g_graph_transform_only ? -1 : (FLAGS_graph_transform ? 1 : 0);
  transformer.model_name = model_name;
  transformer.model = FLAGS_model;
  transformer.weights = FLAGS_weights;
  transformer.target = FLAGS_target;
  transformer.output_postfix = jfw::g_opt_postfix1;
  transformer.fp32_diff = static_cast<float>(FLAGS_fp32_diff);
  transformer.notmerge_conv_layer = FLAGS_notmerge_conv_layer;
  transformer.per_channel = FLAGS_per_channel || FLAGS_merge_scale_to_conv;
  transformer.option_10 = true;
  transformer.accuracy_opt = FLAGS_accuracy_opt;
  transformer.fuse_preprocess = FLAGS_fuse_preprocess;
  transformer.option_13 = true;
  transformer.random_input_compare = FLAGS_random_input_compare;
  transformer.debug_cmd = FLAGS_debug_cmd;

  // What the run writes, known before it starts: none of it may be one of
  // the run's own inputs (the 8-bit jmodel calibrator wrote, given back to
  // it, would be written over with what it makes of itself).
  const std::string out_stem = jfw::rmPostfix(FLAGS_weights);
  const std::string opt_stem = out_stem + jfw::g_opt_postfix1;
  const std::vector<std::string> outs =
      g_graph_transform_only
          ? std::vector<std::string>{opt_stem + ".prototxt",
                                     opt_stem + FLAGS_weights.substr(out_stem.size())}
          : std::vector<std::string>{out_stem + "_int8.prototxt", out_stem + ".int8jmodel"};
  refuse_output_over_input(outs);
  refuse_8bit_model();

  const int result =
      FLAGS_input_folder.empty()
          ? jfw::calibration_int8(FLAGS_model, FLAGS_weights, FLAGS_load_dist, FLAGS_dump_dist,
                                  FLAGS_pad_value, quant, transformer)
          : jfw::calibration_int8_with_inputs(FLAGS_model, FLAGS_weights, FLAGS_load_dist,
                                              FLAGS_dump_dist, FLAGS_pad_value, quant,
                                              transformer, FLAGS_input_folder);
  if (result != 0) {
    LOG(ERROR) << "calibration of " << FLAGS_weights << " failed (result " << result << ")";
    return 1;
  }
  // The graph transform alone writes the transformed float model.
  for (const std::string& out : outs) {
    if (!file_exists(out)) {
      LOG(ERROR) << "calibration wrote no " << (g_graph_transform_only ? "transformed" : "int8")
                 << " model file " << out;
      return 1;
    }
  }
  return 0;
}

int graph_transform() {
  if (qycompiler_target_asymmetric_int8(FLAGS_target.c_str())) {
    LOG(WARNING) << "graph transform is enabled by default, quantize directly.";
    return quantize();
  }
  FLAGS_graph_transform = true;
  g_graph_transform_only = true;
  return quantize();
}

int release() { return quantize(); }

// A leading "~" becomes HOME; HOME is read only then.
void expand_home(std::string& path) {
  if (path.empty() || path[0] != '~') return;
  const char* home = std::getenv("HOME");
  if (home == nullptr) {
    LOG(ERROR) << "cannot expand '~' in " << path << ": HOME is not set";
    std::exit(1);
  }
  path.replace(0, 1, home);
}

}  // namespace

int main(int argc, char** argv) {
  qy_start::prepare_process();
  const char* const usage =
      "usage: calibrator <command> <args>\n\n"
      "commands:\n"
      "  quantize          optimize graph and quantize jmodel\n"
      "  graph_transform    optimize graph\n"
      "  release           legacy API. Same like 'quantize' (DEPRECATED)";
  // The compile programs' output flag, carried over: where the files go instead.
  const std::map<std::string, std::string> not_taken = {
      {"outdir",
       "calibrator takes no --outdir: it writes NET_int8.prototxt and NET.int8jmodel beside "
       "--weights=NET.fp32jmodel; leave --outdir out, or copy the float jmodel into the folder "
       "you want first"}};
  if (!qyhelp::start_jfw_program(&argc, &argv, usage, QY_FLAG_NAMES(QY_FLAG_TABLE), not_taken))
    return 0;
  LOG(INFO) << "jfw calibration tools version with commit id:" << QY_COMMIT_ID;

  // The calibrator writes the two 8-bit forms: right shifts alone, or
  // asymmetric with a multiplier per output channel.
  const bool asymmetric = qycompiler_target_asymmetric_int8(FLAGS_target.c_str());
  // The program's own line, not a log record: the flag and the values it takes.
  if (!asymmetric && !qycompiler_target_shift_only_int8(FLAGS_target.c_str())) {
    std::cout.flush();
    std::cerr << "Target of quantize must be QY7104 or QY7104X (--target=" << FLAGS_target
              << "): give --target=QY7104 or --target=QY7104X" << std::endl;
    std::exit(-1);
  }
  if (asymmetric) {
    FLAGS_accuracy_opt = true;
    FLAGS_per_channel = true;
  } else {
    FLAGS_asym_threshold = false;
  }
  if (FLAGS_accuracy_opt || FLAGS_merge_scale_to_conv || FLAGS_per_channel ||
      FLAGS_fuse_preprocess) {
    FLAGS_graph_transform = true;
  }
  jfw::setThBinnum(FLAGS_th_method, static_cast<int>(FLAGS_th_binnum));
  expand_home(FLAGS_model);
  expand_home(FLAGS_weights);
  expand_home(FLAGS_input_folder);
  LOG(INFO) << "Use CPU.";
  jfw::Jfw::set_mode(0);

  // Without its one command word nothing was done: the usage, then the line
  // that says what to give, and a failing status.
  if (argc != 2) {
    gflags::ShowUsageWithFlagsRestrict(argv[0], "tools/calibrator");
    std::cout << std::flush;
    std::cerr << "calibrator: give one command after the flags: graph_transform, quantize or "
                 "release"
              << extra_command_words(argc, argv) << std::endl;
    return 2;
  }
  const CommandTable commands = {
      {"graph_transform", graph_transform}, {"quantize", quantize}, {"release", release}};
  return run_command_word(commands, argv[1], "jfw");
}
