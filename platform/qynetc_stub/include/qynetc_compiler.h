// Stand-in for the Caffe front end's compile job (libqynetc), which is not
// part of this tool chain. With QYNETC_STUB_RECORD naming a file, every call
// appends one line with its arguments there; without it, a call that would
// load or compile a model ends the process with a line saying so (255).
#ifndef QYNETC_STUB_QYNETC_COMPILER_H_
#define QYNETC_STUB_QYNETC_COMPILER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/net_param.h"

// Appends one line to the record file, when there is one.
void qynetc_stub_record(const std::string& line);

class qynetc_compiler {
 public:
  qynetc_compiler();
  virtual ~qynetc_compiler();

  int compile();
  int save_jmodel();

  void insert_model(const std::string& m) {
    models.push_back(m);
    qynetc_stub_record("insert_model " + m);
  }
  void insert_weight(const std::string& w) {
    weights.push_back(w);
    qynetc_stub_record("insert_weight " + w);
  }
  void insert_net_param(const net_param_t& p) {
    net_params.push_back(p);
    qynetc_stub_record("insert_net_param net_name=" + p.net_name + " use_dyn=" +
                       std::to_string(p.use_dyn ? 1 : 0) + " max_n=" + std::to_string(p.max_n) +
                       " max_h=" + std::to_string(p.max_h) + " max_w=" + std::to_string(p.max_w) +
                       " net_prec=" + std::to_string(p.net_prec));
  }
  void set_shapes(const std::string& s) {
    shapes = s;
    qynetc_stub_record("set_shapes " + s);
  }
  void set_opt_level(int32_t v) {
    opt_level = v;
    qynetc_stub_record("set_opt_level " + std::to_string(v));
  }
  void set_outdir(const std::string& s) {
    outdir = s;
    qynetc_stub_record("set_outdir " + s);
  }
  void set_input(const std::string& s) {
    input = s;
    qynetc_stub_record("set_input " + s);
  }
  void set_target(const std::string& s) {
    target = s;
    qynetc_stub_record("set_target " + s);
  }
  void set_compare(bool v) {
    compare = v;
    qynetc_stub_record(std::string("set_compare ") + (v ? "1" : "0"));
  }
  void set_enable_profile(bool v) {
    enable_profile = v;
    qynetc_stub_record(std::string("set_enable_profile ") + (v ? "1" : "0"));
  }
  void set_wino(int32_t v) {
    wino = v;
    qynetc_stub_record("set_wino " + std::to_string(v));
  }
  void set_qymode(const std::string& s) {
    qymode = s;
    qynetc_stub_record("set_qymode " + s);
  }
  void set_figure(const std::string& s) {
    figure = s;
    qynetc_stub_record("set_figure " + s);
  }

 private:
  std::vector<std::string> models;
  std::vector<std::string> weights;
  std::vector<net_param_t> net_params;
  std::string shapes;
  int32_t opt_level = 2;
  std::string outdir;
  std::string input;
  std::string target;
  bool compare = true;
  bool enable_profile = false;
  int32_t wino = 0;
  std::string qymode;
  std::string figure;
};

namespace qynetc {
// True when the model passes (the stand-in records the call).
bool check_model(const std::string& model);
}  // namespace qynetc

void list_all_supported_ops();

#endif  // QYNETC_STUB_QYNETC_COMPILER_H_
