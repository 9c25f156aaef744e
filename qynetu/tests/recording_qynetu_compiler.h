// A qynetu_compiler that only prints what the program hands it, one
// "name=value" line per call, for the command-line tests of qynetu.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "net_param.h"

// Stands in for the compiler behind the command line: its calls print their argument to standard
// output and compile nothing. The setters and string inserts go through one private template, so
// the printed lines follow the order of the calls, and no value is kept between them. compile()
// prints a bare word without "=" and returns a status taken from the environment, which lets a
// test choose the outcome.
class qynetu_compiler {
 public:
  void insert_model(const std::string& v) { show("insert_model", v); }
  void insert_weight(const std::string& v) { show("insert_weight", v); }
  void insert_net_param(const net_param_t& p) {
    std::cout << "insert_net_param=" << p.net_name << "," << p.use_dyn << "," << p.max_n << ","
              << p.max_h << "," << p.max_w << "," << p.net_prec << "\n";
  }
  void set_shapes(const std::string& v) { show("set_shapes", v); }
  void set_input(const std::string& v) { show("set_input", v); }
  void set_figure(const std::string& v) { show("set_figure", v); }
  void set_input_folder(const std::string& v) { show("set_input_folder", v); }
  void set_descs(const std::string& v) { show("set_descs", v); }
  void set_opt_level(int v) { show("set_opt_level", v); }
  void set_wino(int v) { show("set_wino", v); }
  void set_compare(bool v) { show("set_compare", v); }
  void set_enable_profile(bool v) { show("set_enable_profile", v); }
  void set_dump_data(bool v) { show("set_dump_data", v); }
  void set_dump_param(bool v) { show("set_dump_param", v); }
  void set_list_used_shared_obj(bool v) { show("set_list_used_shared_obj", v); }
  void set_seed(int v) { show("set_seed", v); }
  void set_cut_at(int v) { show("set_cut_at", v); }
  void set_extract(const std::string& v) { show("set_extract", v); }
  void set_ut_op(const std::string& v) { show("set_ut_op", v); }
  void set_ut_loops(const int32_t& v) { show("set_ut_loops", v); }
  void set_ut_fast(bool v) { show("set_ut_fast", v); }
  void set_ut_local(bool v) { show("set_ut_local", v); }
  void set_output_as_fp32(const std::string& v) { show("set_output_as_fp32", v); }
  void set_input_as_fp32(const std::string& v) { show("set_input_as_fp32", v); }
  void set_input_range(const std::string& v) { show("set_input_range", v); }
  void set_outdir(const std::string& v) { show("set_outdir", v); }
  void set_qymode(const std::string& v) { show("set_qymode", v); }
  void set_target(const std::string& v) { show("set_target", v); }
  // The status comes from QYNETU_TEST_COMPILE_STATUS (0 when unset).
  int compile() {
    // std::endl flushes, so lines the setters wrote with a plain newline are out as well before
    // the caller gets the status.
    std::cout << "compile" << std::endl;
    const char* s = std::getenv("QYNETU_TEST_COMPILE_STATUS");
    // atoi gives 0 for text that is no number, the same as for an unset variable; "3" gives 3.
    return s ? std::atoi(s) : 0;
  }

 private:
  // One body serves strings, integers and flags; with the stream's default format a flag prints as
  // a digit, so set_ut_fast(true) gives "set_ut_fast=1".
  template <typename T>
  void show(const char* name, const T& v) {
    std::cout << name << "=" << v << "\n";
  }
};
