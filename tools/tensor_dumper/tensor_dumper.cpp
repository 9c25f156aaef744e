// tensor_dumper: runs a jmodel on the CPU and writes every layer's outputs
// (or chosen layers') as text, one value a line; in int8 mode the stored
// values, their float equivalents and a table of output thresholds.
//
//   tensor_dumper <prototxt> <weights> <N> <mode> [<K> [<layer,list>]]
#include <glog/logging.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/file_kind.h"
#include "common/env_judge.h"
#include "common/input_file.h"
#include "common/jmodel_kind.h"
#include "qycompiler_path_error.h"
#include "common/process_start.h"
#include "common/staged_file.h"
#include "common/program_help.h"
#include "jfw/common.hpp"
#include "jfw/net.hpp"

namespace {

// Pieces of `text` cut at `sep`; all but the last lose their surrounding
// white space, the last stays as written.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t at = text.find(sep); at != std::string::npos; at = text.find(sep, start)) {
    std::string piece = text.substr(start, at - start);
    size_t b = 0, e = piece.size();
    while (b < e && std::isspace(static_cast<unsigned char>(piece[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(piece[e - 1]))) --e;
    pieces.push_back(piece.substr(b, e - b));
    start = at + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// A whole decimal number (sign allowed); anything else stops the run.
int read_count(const char* what, const std::string& text) {
  size_t used = 0;
  long v = 0;
  try {
    v = std::stol(text, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  if (text.empty() || used != text.size() || v < INT32_MIN || v > INT32_MAX) {
    std::cerr << "tensor_dumper: " << what << " '" << text << "' is not a whole decimal number"
              << std::endl;
    std::exit(1);
  }
  return static_cast<int>(v);
}

// True when the folder was made by this call.
bool make_dir(const std::string& path) {
  const bool made = mkdir(path.c_str(), 0777) == 0;
  if (!made && errno != EEXIST) {
    std::cerr << "tensor_dumper: cannot create the directory " << path << ": "
              << qy::why_path_failed(path, errno) << std::endl;
    std::exit(1);
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::cerr << "tensor_dumper: cannot create the directory " << path << ": not a directory"
              << std::endl;
    std::exit(1);
  }
  return made;
}

// The dump folder this run made, until the run has written all of it: a
// run that ends early (a layer the forward refuses, a failed write) removes
// it, so that no folder of some layers' values passes for a dump.
std::string g_unfinished_dump;

void remove_unfinished_dump() {
  if (g_unfinished_dump.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(g_unfinished_dump, ignored);
}

// A file is written beside its place and put there whole once done, so a
// failed write leaves no file cut short; a failure ends the run naming why.
void check_open(const qy_start::StagedStream& out) {
  if (!out.file().ok()) {
    std::cerr << "tensor_dumper: " << out.file().failure() << std::endl;
    std::exit(1);
  }
}

template <typename T>
void put(std::ostream& out, const T& value) {
  out << value << std::endl;
}

bool is_shape_type(const std::string& type, bool with_constant_fill) {
  static const std::set<std::string> kShape = {"ShapeConst", "ShapeOp",          "ShapePack",
                                               "ShapeRef",   "ShapeSlice",       "ShapeReorder",
                                               "ShapeExpandNDims", "ShapeReshape", "ShapeSelect"};
  return kShape.count(type) != 0 || (with_constant_fill && type == "ConstantFill");
}

std::string dump_dir_name(const std::string& prototxt) {
  const std::string last = split(prototxt, '/').back();
  const std::string base = split(last, '.').front();
  char stamp[64];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d_%H.%M.%S", &local);
  return "log_" + base + "_" + stamp;
}

void check_written(qy_start::StagedStream& out) {
  if (!out.commit()) {
    std::cerr << "tensor_dumper: " << out.file().failure() << std::endl;
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  qy_start::prepare_process();
  const char* const arguments =
      " <prototxt> <weights> <iterations> <INT8_NEURON|float> [<dump iteration> [<layer,names>]]";
  if (qyhelp::asks_for_version(argc, argv)) {
    qyhelp::print_version(argv[0]);
    return 0;
  }
  if (qyhelp::asks_for_help(argc, argv)) {
    std::cout << "usage: " << argv[0] << arguments << "\n\n"
              << "  <prototxt>            the network description (text)\n"
              << "  <weights>             the weights (binary)\n"
              << "  <iterations>          the number of forward runs\n"
              << "  <INT8_NEURON|float>   INT8_NEURON runs in int8, any other word in float\n"
              << "  <dump iteration>      the one run to dump (default: 0, every run)\n"
              << "  <layer,names>         the layers to dump (default: every layer)\n"
              << std::flush;
    return 0;
  }
  // The program takes no flags: a word with two dashes is not a file name.
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--", 2) == 0) {
      std::cerr << "tensor_dumper: unknown flag " << argv[i] << std::endl;
      return 2;
    }
  }
  const std::string env_refusal = qy_env::judge_and_note(qy_env::any_program);
  if (!env_refusal.empty()) {
    std::cerr << "tensor_dumper: " << env_refusal << std::endl;
    return 2;
  }
  FLAGS_logtostderr = true;
  google::InitGoogleLogging(argv[0]);
  if (argc < 5) {
    std::cerr << "usage: " << argv[0] << arguments << std::endl;
    return 2;
  }
  // An empty word (an unset shell variable) would be read as a file of no name.
  static const char* const kSlots[] = {"<prototxt>", "<weights>", "<iterations>",
                                       "<INT8_NEURON|float>"};
  for (int i = 1; i <= 4; ++i) {
    if (argv[i][0] == '\0') {
      std::cerr << "tensor_dumper: " << kSlots[i - 1] << " is empty: give it (usage: " << argv[0]
                << arguments << ")" << std::endl;
      return 2;
    }
  }
  const std::string prototxt = argv[1];
  const std::string weights = argv[2];
  qy::require_input_file("the model file", prototxt, qy::kProtobufFileLimit);
  qy::require_input_file("the weight file", weights, qy::kProtobufFileLimit);
  qy::require_file_kind("tensor_dumper", "the first argument", prototxt,
                        {qy::FileKind::kJmodelText});
  qy::require_file_kind("tensor_dumper", "the second argument", weights,
                        {qy::FileKind::kJmodelBinary});
  int iterations = read_count("the iteration count", argv[3]);
  const bool int8 = std::string(argv[4]) == "INT8_NEURON";
  const int dump_iteration = argc > 5 ? read_count("the dump iteration", argv[5]) : 0;
  std::vector<std::string> wanted;
  if (argc > 6) wanted = split(argv[6], ',');
  // A count below 1 runs the net no time and a dump iteration below 0 names
  // no run: either would end with "done." and nothing dumped.
  if (iterations < 1) {
    std::cerr << "tensor_dumper: the iteration count " << iterations
              << " runs the net no time: give 1 or more" << std::endl;
    return 1;
  }
  if (dump_iteration < 0) {
    std::cerr << "tensor_dumper: the dump iteration " << dump_iteration
              << " is no run: give 0 (every run) or the run to dump, 1 or more" << std::endl;
    return 1;
  }
  if (dump_iteration != 0) iterations = dump_iteration;
  // The float forward over an 8-bit jmodel would dump its stored integers
  // as if they were the net's values.
  if (!int8) {
    const std::string layer = qy::eight_bit_layer(prototxt);
    if (!layer.empty()) {
      std::cout.flush();
      std::cerr << "tensor_dumper: the mode word '" << argv[4] << "' runs the float forward, but "
                << prototxt << " is an 8-bit jmodel (layer '" << layer
                << "' has its scales): give INT8_NEURON to run it, or the float jmodel "
                   "(NET.prototxt with NET.fp32jmodel)"
                << std::endl;
      return 1;
    }
  }

  jfw::Jfw::set_mode(int8 ? 1 : 0);
  jfw::Net<float> net(prototxt, weights, jfw::TEST, 0, nullptr);
  const int mode = static_cast<int>(jfw::Jfw::mode());
  LOG(INFO) << "Running for " << iterations << " iterations.";
  LOG(INFO) << "Running for " << mode << " mode.";
  const auto& layers = net.layers();
  const auto& tops = net.top_vecs();
  for (size_t l = 0; l < layers.size(); ++l) {
    if (tops[l].empty()) {
      LOG(INFO) << "layer = " << layers[l]->layer_param().name() << " sign = (no output)";
    } else {
      LOG(INFO) << "layer = " << layers[l]->layer_param().name()
                << " sign = " << tops[l][0]->fixed_sign_type();
    }
  }
  // A list that names layers but none of the model's would run the net and
  // dump nothing: refused before the runs, with the names the model has.
  // An empty list ('') asks for no layer (the label file alone).
  const bool names_some = std::any_of(wanted.begin(), wanted.end(),
                                      [](const std::string& w) { return !w.empty(); });
  if (names_some) {
    bool any = false;
    std::string names;
    for (const auto& layer : layers) {
      for (const auto& w : wanted) any = any || layer->layer_param().name() == w;
      names += (names.empty() ? "" : ", ") + layer->layer_param().name();
    }
    if (!any) {
      std::cout.flush();
      std::cerr << "tensor_dumper: no layer of " << prototxt << " is named in the layer list '"
                << argv[6] << "': nothing would be dumped; its layers: " << names << std::endl;
      return 1;
    }
  }
  const std::string dump_dir = dump_dir_name(prototxt);
  if (make_dir(dump_dir)) {
    g_unfinished_dump = dump_dir;
    std::atexit(remove_unfinished_dump);
    at_quick_exit(remove_unfinished_dump);
  }

  for (int i = 0; i < iterations; ++i) {
    net.Forward(nullptr);
    if (dump_iteration != 0 && dump_iteration != i + 1) continue;
    LOG(INFO) << "iterations =  " << i;
    std::string dir = dump_dir;
    if (iterations >= 2) {
      dir += "/" + std::to_string(i);
      make_dir(dir);
    }
    std::unique_ptr<qy_start::StagedStream> table;
    if (int8) {
      table = std::make_unique<qy_start::StagedStream>(dir + "/_layerName_and_th.txt");
      check_open(*table);
    }
    for (size_t l = 0; l < layers.size(); ++l) {
      const jfw::LayerParameter& param = layers[l]->layer_param();
      if (!wanted.empty()) {
        bool hit = false;
        for (const auto& w : wanted) hit = hit || w == param.name();
        if (!hit) continue;
      }
      std::string name = param.name();
      jfw::legalizeFileName(name);
      const std::string stem = std::to_string(l) + name;
      LOG(INFO) << "saving output of layer " << stem << " ....";
      const std::string type = layers[l]->type();
      if (!int8) {
        qy_start::StagedStream out(dir + "/" + stem + "_float.txt");
        check_open(out);
        const bool as_int = is_shape_type(type, true);
        for (auto* top : tops[l]) {
          if (as_int) {
            const int* d = top->mutable_cpu_int32_data();
            for (int64_t e = 0; e < top->count(); ++e) put(out, d[e]);
          } else {
            const float* d = top->mutable_cpu_data<float>();
            for (int64_t e = 0; e < top->count(); ++e) put(out, static_cast<double>(d[e]));
          }
        }
        check_written(out);
        continue;
      }
      qy_start::StagedStream fix(dir + "/" + stem + "_fixpoint.txt");
      check_open(fix);
      qy_start::StagedStream fp32(dir + "/" + stem + "_scale_to_fp32.txt");
      check_open(fp32);
      const float scale_top = param.scaleconvertbacktofloat_output_mul_size() > 0
                                  ? param.scaleconvertbacktofloat_output_mul(0)
                                  : param.scaleconvertbacktofloat_output();
      if (is_shape_type(type, false) || param.is_shape_layer()) {
        for (auto* top : tops[l]) {
          const int* d = top->mutable_cpu_int32_data();
          for (int64_t e = 0; e < top->count(); ++e) {
            put(fix, d[e]);
            put(fp32, d[e]);
          }
        }
        *table << stem << ", 127" << std::endl;
      } else if (!param.output_is_float()) {
        const bool is_signed = !tops[l].empty() && tops[l][0]->fixed_sign_type() == 1;
        for (auto* top : tops[l]) {
          for (int64_t e = 0; e < top->count(); ++e) {
            const int v = is_signed ? top->mutable_cpu_int8_data()[e]
                                    : top->mutable_cpu_unint8_data()[e];
            put(fix, v);
            put(fp32, static_cast<double>(static_cast<float>(v) * scale_top));
          }
        }
        *table << stem << ", " << std::fixed << std::setprecision(8)
              << static_cast<double>(scale_top) * 127.0 << std::endl;
      } else {
        for (auto* top : tops[l]) {
          const float* d = top->mutable_cpu_data<float>();
          for (int64_t e = 0; e < top->count(); ++e) {
            put(fix, static_cast<double>(d[e]));
            put(fp32, static_cast<double>(d[e]));
          }
        }
        *table << stem << ", 127" << std::endl;
      }
      check_written(fix);
      check_written(fp32);
      const float scale_bottom = param.scaleconvertbacktofloat_input_mul_size() > 0
                                     ? param.scaleconvertbacktofloat_input_mul(0)
                                     : param.scaleconvertbacktofloat_input();
      const float th_bottom = param.th_input_size() > 0 ? param.th_input(0) : 0.0f;
      LOG(INFO) << "layer name = " << param.name();
      LOG(INFO) << "scale_bottom = " << static_cast<double>(scale_bottom);
      LOG(INFO) << "scale_top = " << static_cast<double>(scale_top);
      LOG(INFO) << "th_bottom = " << static_cast<double>(th_bottom);
      LOG(INFO) << "th_top = " << static_cast<double>(param.th_top());
    }
    if (table) check_written(*table);
    if (!tops.empty() && tops[0].size() >= 2) {
      qy_start::StagedStream label(dir + "/label_fixpoint.txt");
      check_open(label);
      const float* d = tops[0][1]->mutable_cpu_data<float>();
      for (int64_t e = 0; e < tops[0][1]->count(); ++e) put(label, static_cast<double>(d[e]));
      check_written(label);
    }
  }
  g_unfinished_dump.clear();
  LOG(INFO) << "done.";
  // A name of the list that matches no layer is skipped; said last, with
  // the names the model has, so a misspelt one is not taken for a dump.
  std::string missing, names;
  for (const auto& w : wanted) {
    bool hit = false;
    for (const auto& layer : layers) hit = hit || layer->layer_param().name() == w;
    if (!hit) missing += (missing.empty() ? "'" : ", '") + w + "'";
  }
  for (const auto& layer : layers) names += (names.empty() ? "" : ", ") + layer->layer_param().name();
  if (!missing.empty())
    LOG(WARNING) << "tensor_dumper: the layer list names " << missing << ", which no layer of "
                 << prototxt << " has (nothing dumped for it); its layers: " << names;
  // Any word but INT8_NEURON runs in float: one that reads as it in
  // another case was meant as the 8-bit forward, one of neither mode is no
  // choice of the float one.
  std::string word = argv[4];
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!int8 && word != "FLOAT" && word != "FLOAT_NEURON")
    LOG(WARNING) << "tensor_dumper: the mode word '" << argv[4]
                 << "' ran the float forward: only INT8_NEURON, as written, runs the 8-bit one";
  return 0;
}
