// The Darknet front end's compile job: the caller fills it with model and
// weight paths, per-model parameters and options, then calls compile().
#ifndef QYNETD_COMPILER_H_
#define QYNETD_COMPILER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/net_param.h"
#include "qynetd_export.h"

struct qynetwork;

namespace qynetd {

struct net_dump;

// One block of a reference-data file: borrowed bytes.
struct Data {
  char* data;
  size_t size;
};

// Writes the blocks back to back; a file that cannot be opened ends the
// process ("Failed to write " path).
void writeRef(const std::string& path, const std::vector<Data>& blocks);
void writeInputs(const std::string& dir, const std::vector<Data>& blocks);
void writeOutputs(const std::string& dir, const std::vector<Data>& blocks);

// The kinds of Darknet section the deployment takes ("convolutional", ...).
QYNETD_API std::vector<std::string> deployed_kinds();

// Checks a description without compiling: read (a malformed file ends the
// process with its line, status 255), then one line per
// section of a kind or activation the deployment lacks; a description with
// none has its layers walked at its own input size (a problem there ends
// the process the same way).
QYNETD_API std::vector<std::string> check_model(const std::string& path);

}  // namespace qynetd

// Opens the user-layer library "libimpqynetd.so" once per process.
void register_customed_layer();

class QYNETD_API qynetd_compiler {
 public:
  qynetd_compiler();
  virtual ~qynetd_compiler();

  void reset();
  int compile(int mode);

  void insert_model(const std::string& m) { models.push_back(m); }
  void insert_weight(const std::string& w) { weights.push_back(w); }
  void insert_net_param(const net_param_t& p) { net_params.push_back(p); }
  void set_shapes(const std::string& s) { shapes = s; }
  void set_outdir(const std::string& s) { outdir = s; }
  void set_input(const std::string& s) { input = s; }
  void set_target(const std::string& s) { target = s; }
  void set_figure(const std::string& s) { figure = s; }
  void set_qymode(const std::string& s) { qymode = s; }
  void set_opt_level(int v) { opt_level = v; }
  void set_wino(int v) { wino = v; }
  void set_compare(bool v) { compare = v; }
  void set_enable_profile(bool v) { enable_profile = v; }
  void set_dump_ref(bool v) { dump_ref = v; }

  std::vector<std::vector<int>> parse_shapes();

 private:
  void split_net(const std::string& model, const std::string& weight, net_param_t& param,
                 std::vector<qynetwork*>& nets, std::vector<net_param_t>& params,
                 const std::vector<int>& shape);
  int net_compile(void* handle, const std::string& net_name, qynetwork* net,
                  const std::vector<std::vector<int>>& shapes, bool use_dyn, bool int8_input,
                  bool input_from_file, bool dump_reference, bool compare_result, int mode);
  void get_input_data(float* buffer, int n, int c, int w, int h, bool int8_input, bool from_file);
  void retrieve_net_result(qynetwork* net, char**& names, float**& data, int& count);
  // The reference files of a compile with dump_ref and no compare.
  void write_dumps();

  std::vector<std::string> models;
  std::vector<std::string> weights;
  std::vector<net_param_t> net_params;
  std::string shapes;
  int opt_level;
  std::string outdir;
  std::string input;
  std::string target;
  bool compare;
  bool enable_profile;
  int wino;
  std::string qymode;
  std::string figure;
  bool dump_ref = false;
  std::vector<std::shared_ptr<qynetd::net_dump>> dumps_;
  // What the result check had counted (tensors, elements) after the
  // previous net.
  uint64_t tally_seen_[2] = {0, 0};
};

extern "C" {
QYNETD_API void compile_cwrap(const char* mode, const char* model, const char* weight,
                              const char* outdir, const char* target, const char* shapes,
                              const char* net_name, int opt_level, bool use_dyn, bool compare,
                              bool enable_profile);
QYNETD_API void show_qylayer_type();
}

#endif  // QYNETD_COMPILER_H_
