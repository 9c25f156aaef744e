// Compile driver of the unified-model front end: loads each quantised
// model, prepares its inputs, runs the framework's forward once for the
// references, converts every layer through the converter registry and
// compiles the result with the core library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jfw/net.hpp"
#include "net_param.h"
#include "qynetu/qynetu_export.h"

class QYNETU_API qynetu_compiler {
 public:
  qynetu_compiler() { reset(); }
  virtual ~qynetu_compiler() {}

  void reset();
  void insert_model(const std::string& path) { models.push_back(path); }
  void insert_weight(const std::string& path) { weights.push_back(path); }
  void insert_net_param(const net_param_t& param) { net_params.push_back(param); }

  void set_shapes(const std::string& v) { shapes = v; }
  void set_input(const std::string& v) { input = v; }
  void set_figure(const std::string& v) { figure = v; }
  void set_input_folder(const std::string& v) { input_folder = v; }
  void set_descs(const std::string& v) { descs = v; }
  void set_opt_level(int v) { opt_level = v; }
  void set_wino(int v) { wino = v; }
  void set_compare(bool v) { compare = v; }
  void set_enable_profile(bool v) { enable_profile = v; }
  void set_dump_data(bool v) { dump_data = v; }
  void set_dump_param(bool v) { dump_param = v; }
  void set_list_used_shared_obj(bool v) { list_used_shared_obj = v; }
  void set_seed(int v) { seed = v; }
  void set_cut_at(int v) { cut_at = v; }
  void set_extract(const std::string& v) { extract = v; }
  void set_ut_op(const std::string& v) { ut_op = v; }
  void set_ut_loops(const int32_t& v) { ut_loops = v; }
  void set_ut_fast(bool v) { ut_fast = v; }
  void set_ut_local(bool v) { ut_local = v; }
  void set_output_as_fp32(const std::string& v) { output_as_fp32 = v; }
  void set_input_as_fp32(const std::string& v) { input_as_fp32 = v; }
  void set_input_range(const std::string& v) { input_range = v; }
  void set_outdir(const std::string& v) { outdir = v; }
  void set_qymode(const std::string& v) { qymode = v; }
  void set_target(const std::string& v) { target = v; }

  int compile();
  // Virtual so that tests can watch the models the unit test writes.
  virtual int compile_one_model(int i);
  void resize_input(std::vector<jfw::Blob<float>*>& inputs, int i);
  void initialize_input(std::vector<jfw::Blob<float>*>& inputs);
  int extract_layers_and_compile(jfw::Net<float>* net, const std::string& net_name);
  int unit_test();

 private:
  std::vector<std::string> models;
  std::vector<std::string> weights;
  std::vector<net_param_t> net_params;
  std::string shapes;
  std::string input;
  std::string figure;
  std::string input_folder;
  std::string descs;
  int32_t opt_level = 2;
  int32_t wino = 0;
  bool compare = true;
  bool enable_profile = false;
  bool dump_data = false;
  bool dump_param = false;
  bool list_used_shared_obj = false;
  int32_t seed = 0;
  int32_t cut_at = -1;
  std::string extract;
  std::string ut_op;
  int32_t ut_loops = 10;
  bool ut_fast = false;
  bool ut_local = false;
  // Set while a loop of the unit test compiles its own test net.
  bool compiling_test_net = false;
  std::string output_as_fp32;
  std::string input_as_fp32;
  std::string input_range;
  std::string outdir = "./compilation";
  std::string qymode = "CPU";
  std::string target = "QY7104";
  // Output folders that received a compiled model in this run.
  std::vector<std::string> used_outdirs;
};
