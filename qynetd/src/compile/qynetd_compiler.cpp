#include "qynetd_compiler.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/compile_outcome.h"
#include "common/file_kind.h"
#include "common/io_info.h"
#include "common/net_file_name.h"
#include "common/shape_text.h"
#include "common/staged_file.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_lite.h"
#include "qyfunc/result_check_tally.h"
#include "qylog.h"
#include "qynetd/cfg_check.h"
#include "qynetd/layer_deploy.h"

#define NETD_LOG(level) QYLOG_TAG("QYNETD", level)

namespace qynetd {

void writeRef(const std::string& path, const std::vector<Data>& blocks) {
  // Staged beside the file and renamed over it: a link already at `path` is
  // replaced, never followed, and a failed write leaves no file behind.
  qy_start::StagedFile file(path);
  for (const Data& b : blocks) file.write(b.data, b.size);
  if (!file.commit()) {
    std::cout << "Failed to write " << path << ": " << std::strerror(file.error()) << std::endl;
    exit(-1);
  }
}

void writeInputs(const std::string& dir, const std::vector<Data>& blocks) {
  writeRef(qy::outputFolder(dir) + "/" + "input_ref_data.dat", blocks);
}

void writeOutputs(const std::string& dir, const std::vector<Data>& blocks) {
  writeRef(qy::outputFolder(dir) + "/" + "output_ref_data.dat", blocks);
}

// The values a dump-only compile keeps of one net for the reference files,
// which are written once every net's outputs are known.
struct net_dump {
  std::vector<float> input;
  std::map<std::string, std::vector<float>> outputs;  // by tensor name
};

// Bytes of the --input file; one that cannot be opened is refused with the
// reason instead of reading as a size of -1.
int64_t input_file_size(const std::string& path) {
  // Not held up by a FIFO, which would wait for a writer: refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) refuse("Cannot read the input file " + path + ": " + std::strerror(errno));
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) refuse("Cannot read the input file " + path + ": it is not a regular file");
  // A .npy file of the right size would be read as values, header and all.
  const std::string numpy = qy::raw_values_problem(
      "--input=" + path, path,
      "qynetd --input reads the input's raw values (float32, or int8 for an 8-bit input, in N C H "
      "W order)",
      false);
  if (!numpy.empty()) refuse(numpy);
  return static_cast<int64_t>(st.st_size);
}

// The last line of a refused --input: the file, its size and the size the
// net's input [N C H W] takes.
std::string input_size_line(const std::string& path, int64_t size, int64_t expected,
                            const std::array<int, 4>& nchw, bool int8_input) {
  std::ostringstream line;
  line << "--input=" << path << " holds " << size << " bytes; the input [" << nchw[0] << " "
       << nchw[1] << " " << nchw[2] << " " << nchw[3] << "] takes " << expected << " ("
       << (int8_input ? "INT8" : "FLOAT32") << ")";
  return line.str();
}

}  // namespace qynetd

using namespace qynetd;

void register_customed_layer() {
  // Opened once per process, from the places the loader searches for this
  // library (its run path); never closed.
  static bool tried = false;
  if (tried) return;
  tried = true;
  void* lib = dlopen("libimpqynetd.so", RTLD_LAZY);
  if (lib == nullptr) {
    const char* err = dlerror();
    NETD_LOG(2) << "Cannot find the customed qylang layer library libimpqynetd.so";
    NETD_LOG(2) << "dlerror " << (err != nullptr ? err : "");
    return;
  }
  std::string path = "libimpqynetd.so";
  struct link_map* map = nullptr;
  if (dlinfo(lib, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) {
    path = map->l_name;
  }
  NETD_LOG(3) << "Open the customed qylang layer library libimpqynetd.so successfully: " << path;
}

qynetd_compiler::qynetd_compiler() { reset(); }

qynetd_compiler::~qynetd_compiler() = default;

void qynetd_compiler::reset() {
  models.clear();
  weights.clear();
  net_params.clear();
  shapes = "";
  opt_level = 2;
  outdir = "./compilation";
  target = "QY7104";
  compare = true;
  enable_profile = false;
  wino = 0;
  qymode = "CPU";
}

std::vector<std::vector<int>> qynetd_compiler::parse_shapes() {
  // "[n,c,h,w]" items: digits only, each 1 to INT32_MAX.
  qy_common::ShapeRules rules;
  rules.skip_between = false;
  rules.min_dim = 1;
  return qy_common::read_shapes(
      shapes, rules, [this](const qy_common::ShapeFault&) { refuse("invalid shapes" + shapes); });
}

void qynetd_compiler::get_input_data(float* buffer, int n, int c, int w, int h, bool int8_input,
                                     bool from_file) {
  srand(static_cast<unsigned>(time(nullptr)));
  if (int8_input) {
    const unsigned seed = static_cast<unsigned>(rand());
    NETD_LOG(3) << "fix8b random seed " << seed;
    srand(seed);
  }
  const int64_t count = static_cast<int64_t>(n) * c * h * w;
  if (from_file) {
    const int64_t expected = int8_input ? count : count * 4;
    const int64_t size = input_file_size(input);
    std::ifstream f(input, std::ios::binary);
    if (size != expected) {
      QYLOG_REFUSE("QYNETD", 0) << "the size of input file is wrong!";
      QYLOG_REFUSE("QYNETD", 0) << "The shape [N C H W] is: [" << n << " " << c << " " << h << " " << w << " ].";
      QYLOG_REFUSE("QYNETD", 0) << "But the size of input file is " << size << " !";
      refuse(input_size_line(input, size, expected, {n, c, h, w}, int8_input));
    }
    f.seekg(0);
    f.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(expected));
    return;
  }
  auto* bytes = reinterpret_cast<signed char*>(buffer);
  for (int64_t i = 0; i < count; ++i) {
    if (int8_input) {
      bytes[i] = static_cast<signed char>(rand() % 256 - 128);
    } else {
      buffer[i] = static_cast<float>(rand() % 1000 - 500) / 1000.0f;
    }
  }
}

void qynetd_compiler::retrieve_net_result(qynetwork* net, char**& names, float**& data,
                                          int& count) {
  count = net->net->n;
  names = new char*[static_cast<size_t>(count)];
  data = new float*[static_cast<size_t>(count)];
  for (int k = 0; k < count; ++k) {
    names[k] = net->layer_names[k];
    data[k] = net->net->layers[static_cast<size_t>(k)].output;
  }
}

void qynetd_compiler::split_net(const std::string& model, const std::string& weight,
                                net_param_t& param, std::vector<qynetwork*>& nets,
                                std::vector<net_param_t>& params, const std::vector<int>& shape) {
  cfg_shape s;
  s.batch = shape[0];
  s.c = shape[1];
  s.h = shape[2];
  s.w = shape[3];
  // The copy Darknet loads lives in the run's fresh folder: nothing of the
  // run is left outside the output folder, whatever ends it.
  nets.push_back(load_qynetwork_shaped(model.c_str(), weight.c_str(), 0, &s,
                                       qy::outputFolder(outdir).c_str()));
  params.push_back(param);
  NETD_LOG(2) << "Current implementation does not yet support, just copy!";
}

namespace {

// What the check of one net compared, on the C model only: a stand-in
// chip's backend compares nothing, so nothing is said to have passed there.
// `seen` holds the counts after the previous net.
void report_check(const std::string& target, int refs, uint64_t seen[2]) {
  uint64_t tensors = 0, elements = 0;
  qycompiler_result_check_tally(&tensors, &elements);
  const uint64_t new_tensors = tensors - seen[0], new_elements = elements - seen[1];
  seen[0] = tensors;
  seen[1] = elements;
  if (qy_outcome::lacks_cmodel(target)) {
    std::cout << qy_outcome::no_comparison_line(target) << std::endl;
  } else if (new_elements == 0) {
    std::cout << qy_outcome::nothing_compared_line(static_cast<size_t>(refs),
                                                   "Darknet reference tensors")
              << std::endl;
  } else {
    std::cout << "result check passed: " << refs << " Darknet reference tensors, "
              << new_elements << " elements of " << new_tensors
              << " tensor(s) compared on the C model" << std::endl;
  }
}

}  // namespace

int qynetd_compiler::net_compile(void* handle, const std::string& net_name, qynetwork* net,
                                 const std::vector<std::vector<int>>& shape, bool use_dyn,
                                 bool int8_input, bool input_from_file, bool dump_reference,
                                 bool compare_result, int mode) {
  const int N = shape[0][0], C = shape[0][1], H = shape[0][2], W = shape[0][3];
  const int64_t count = static_cast<int64_t>(N) * C * H * W;
  const std::string rule(53, '=');
  NETD_LOG(3) << rule;
  NETD_LOG(3) << "reference generation for max_h " << H << " and max_w " << W;
  NETD_LOG(3) << rule;
  std::vector<float> buffer(static_cast<size_t>(count));
  get_input_data(buffer.data(), N, C, W, H, int8_input, input_from_file);
  std::cout << std::endl << "Use Darknet to compute the reference results..." << std::endl;
  set_batch_qynetwork(net, N);
  resize_qynetwork(net, W, H);

  char** names = nullptr;
  float** data = nullptr;
  int refs = 0;
  if (dump_reference || compare_result) {
    qynetwork_predict(net, buffer.data());
    retrieve_net_result(net, names, data, refs);
  }
  std::unique_ptr<char*[]> own_names(names);
  std::unique_ptr<float*[]> own_data(data);
  // The checked compile refuses a name the net has no tensor of (a layer
  // the conversion folded into another): only the others are given.
  std::vector<const char*> ref_names;
  std::vector<float*> ref_data;
  for (int k = 0; compare_result && k < refs; ++k) {
    if (!qy_has_reference_tensor(handle, names[k])) continue;
    ref_names.push_back(names[k]);
    ref_data.push_back(data[k]);
  }
  const int ref_num = static_cast<int>(ref_names.size());
  const char* in_names[1] = {"data"};
  const void* in_data[1] = {buffer.data()};
  __qycompile_set_net_config(opt_level);
  if (mode == 0) {
    if (compare_result && qy_outcome::lacks_cmodel(target)) {
      // A stand-in compares nothing: the compile runs without the check,
      // and the line says that no comparison was made.
      if (use_dyn) {
        __qycompile_ir_opt(handle, net_name.c_str(), opt_level);
      } else {
        __qycompile_opt(handle, net_name.c_str(), opt_level);
      }
      report_check(target, refs, tally_seen_);
    } else if (compare_result) {
      if (use_dyn) {
        float* in_f[1] = {buffer.data()};
        compile_ir_with_result_check(handle, in_names, in_f, 1, ref_names.data(), ref_data.data(),
                                     ref_num, net_name.c_str());
      } else {
        compile_with_result_check(
            handle, in_names, in_data, 1, ref_names.data(),
            const_cast<const void**>(reinterpret_cast<void**>(ref_data.data())), ref_num,
            net_name.c_str());
      }
      report_check(target, ref_num, tally_seen_);
    } else {
      if (use_dyn) {
        __qycompile_ir_opt(handle, net_name.c_str(), opt_level);
      } else {
        __qycompile_opt(handle, net_name.c_str(), opt_level);
      }
      if (dump_reference) {
        // Kept until every net is compiled: the files list the outputs in
        // the order the compiled model names them.
        auto dump = std::make_shared<net_dump>();
        dump->input = buffer;
        for (int k = 0; k < refs; ++k) {
          const dn_layer& l = net->net->layers[static_cast<size_t>(k)];
          const size_t n = static_cast<size_t>(l.batch) * l.out_c * l.out_h * l.out_w;
          dump->outputs[names[k]] = std::vector<float>(data[k], data[k] + n);
        }
        dumps_.push_back(dump);
      }
    }
  } else {
    const std::string path = outdir + "/" + net_name + "_qynetd.fp32jmodel";
    const std::string hashes(55, '#');
    std::cout << std::endl
              << hashes << std::endl
              << "++ Save JModel to file " << path << " ++" << std::endl
              << "#NOW ONLY SUPPORT FLOAT32 Darknet model" << std::endl
              << hashes << std::endl;
    if (compare_result) {
      _qycompiler_save_jmodel_with_check(
          handle, path.c_str(), in_names, in_data, 1, ref_names.data(),
          const_cast<const void**>(reinterpret_cast<void**>(ref_data.data())), ref_num);
    } else {
      _qycompiler_save_jmodel(handle, path.c_str());
    }
  }
  return 0;
}

int qynetd_compiler::compile(int mode) {
  if (mode != 0 && mode != 1) {
    QYLOG_REFUSE("QYNETD", 1) << "unknown compile mode " << mode << " (0 compile, 1 GenJmodel)";
    return -1;
  }
  // Everything that can be refused is checked before the compiler object
  // (and with it the output folder) exists; what does not need a model
  // before any model is read.
  if (!input.empty()) input_file_size(input);
  std::vector<std::vector<int>> shape_list;
  if (!shapes.empty()) {
    shape_list = parse_shapes();
    if (models.size() > 1)
      refuse(
          "model number > 1: --shapes sets the input of one model; compile the models "
          "one by one to give --shapes");
    if (shape_list[0].size() != 4)
      refuse("only support the first input shape == 4: --shapes=" + shapes +
             " gives the first input " + std::to_string(shape_list[0].size()) +
             " dimension(s); give its four as [n,c,h,w], e.g. --shapes=[1,3,416,416]");
  }
  if (weights.size() != models.size() || net_params.size() != models.size()) {
    refuse("every model needs one weights file and one parameter record");
  }
  std::set<std::string> names;
  std::vector<std::vector<int>> net_shapes;
  for (size_t i = 0; i < models.size(); ++i) {
    const net_param_t& p = net_params[i];
    if (p.net_prec == 1)
      refuse(models[i] + ": INT8 (net_prec 1) is not supported for Darknet models");
    const std::string name = p.net_name.empty() ? "network" : p.net_name;
    if (!names.insert(name).second) refuse("net name " + name + " is given to two models");
    if (mode == 1) {
      const std::string why = qy::net_file_name_problem(name, outdir);
      if (!why.empty()) refuse(why);
    }
    const cfg_file cfg = cfg_read(models[i]);
    const cfg_shape own = cfg_net_shape(cfg);
    const bool given = !shape_list.empty();
    cfg_shape s;
    s.batch = p.max_n != 0 ? p.max_n : given ? shape_list[0][0] : own.batch;
    s.c = given ? shape_list[0][1] : own.c;
    s.h = p.max_h != 0 ? p.max_h : given ? shape_list[0][2] : own.h;
    s.w = p.max_w != 0 ? p.max_w : given ? shape_list[0][3] : own.w;
    const cfg_checked checked = cfg_check_layers(cfg, s);
    // Darknet reads an empty weights path as none: the net keeps the
    // values its own initialisation gave it.
    if (!weights[i].empty()) cfg_check_weights(weights[i], checked.weight_floats);
    if (!input.empty()) {
      const int64_t size = input_file_size(input);
      const int64_t expected = int64_t{4} * s.batch * s.c * s.h * s.w;
      if (size != expected) {
        QYLOG_REFUSE("QYNETD", 0) << "the size of input file is wrong!";
        QYLOG_REFUSE("QYNETD", 0) << "The shape [N C H W] is: [" << s.batch << " " << s.c << " " << s.h << " "
                    << s.w << " ].";
        QYLOG_REFUSE("QYNETD", 0) << "But the size of input file is " << size << " !";
        refuse(input_size_line(input, size, expected, {s.batch, s.c, s.h, s.w}, false));
      }
    }
    net_shapes.push_back({s.batch, s.c, s.h, s.w});
  }

  void* handle = create_qycompiler_dir(target.c_str(), outdir.c_str());
  set_qycompiler_profile(handle, enable_profile);
  register_customed_layer();
  dumps_.clear();
  for (size_t i = 0; i < models.size(); ++i) {
    __qycompiler_set_winograd(wino);
    std::vector<qynetwork*> nets;
    std::vector<net_param_t> params;
    split_net(models[i], weights[i], net_params[i], nets, params, net_shapes[i]);
    for (size_t j = 0; j < nets.size(); ++j) {
      const std::vector<int>& s = net_shapes[i];
      NETD_LOG(3) << "Model: " << models[i];
      NETD_LOG(3) << "Weight: " << weights[i];
      NETD_LOG(3) << "batch_num: " << s[0];
      NETD_LOG(3) << "channel: " << s[1];
      NETD_LOG(3) << "height: " << s[2];
      NETD_LOG(3) << "width: " << s[3];
      set_batch_qynetwork(nets[j], s[0]);
      resize_qynetwork(nets[j], s[3], s[2]);
      const std::string name = params[j].net_name.empty() ? "network" : params[j].net_name;
      qynetwork_deploy(nets[j], handle);
      net_compile(handle, name, nets[j], {s}, params[j].use_dyn, params[j].net_prec == 1,
                  !input.empty(), dump_ref, compare, mode);
      free_qynetwork(nets[j]);
      free(nets[j]);
    }
  }
  if (mode != 0) {
    delete_qycompiler(handle);
  } else {
    // The compile's files stay in their fresh folder while the reference
    // files are written: a run that stops there leaves the earlier output.
    hold_qycompiler_finished_files();
    finish_qycompiler(handle);
    write_dumps();
    keep_qycompiler_finished_files();
  }
  return 0;
}

void qynetd_compiler::write_dumps() {
  if (dumps_.empty()) return;
  std::vector<std::string> in_names, out_names;
  qy::getIONames(outdir, in_names, out_names);
  // io_info.dat lists the nets one after another, each input first.
  std::vector<Data> in_blocks, out_blocks;
  for (const auto& d : dumps_) {
    in_blocks.push_back({reinterpret_cast<char*>(d->input.data()), d->input.size() * 4});
  }
  std::ifstream info(qy::outputFolder(outdir) + "/io_info.dat");
  std::string line;
  int net = -1;
  bool last_was_output = true;
  while (std::getline(info, line)) {
    if (line != "input:" && line != "output:") continue;
    std::string name;
    std::getline(info, name);
    if (line == "input:") {
      if (last_was_output) ++net;
      last_was_output = false;
      continue;
    }
    last_was_output = true;
    if (net < 0 || net >= static_cast<int>(dumps_.size()))
      refuse("io_info.dat lists more nets than were compiled");
    auto it = dumps_[static_cast<size_t>(net)]->outputs.find(name);
    if (it == dumps_[static_cast<size_t>(net)]->outputs.end()) {
      refuse("no Darknet reference for the output " + name);
    }
    out_blocks.push_back({reinterpret_cast<char*>(it->second.data()), it->second.size() * 4});
  }
  writeInputs(outdir, in_blocks);
  writeOutputs(outdir, out_blocks);
  dumps_.clear();
}
