// libFuzzer target of the model-list files (--mlist): the first byte picks
// the program whose reader takes the rest: 0 qynetc, 1 qynetd (both
// compile_cli.cpp), 2 qynetu (its own reader); bit 2 asks for the argument
// display. The readers may end the process, so every input runs in a
// forked child (fork_per_input.h).
#include <glog/logging.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "child_files.h"
#include "common/compile_cli.h"
#include "fork_per_input.h"

// qynetu's reader, from the program's own unit (qynetu_model_list.cpp).
void qynetu_read_model_list(const std::string& path, std::vector<std::string>& models,
                            std::vector<std::string>& weights, std::vector<net_param_t>& params);

namespace {

const char kPrefix[] = "model_list_fuzz";

void run_reader(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const std::string dir = qyfuzz::make_child_dir(kPrefix);
  const std::string path = dir + "/models.txt";
  qyfuzz::write_all(path, data + 1, size - 1);
  uint64_t sum = 0;
  const int program = data[0] % 3;
  if (program == 2) {
    std::vector<std::string> models, weights;
    std::vector<net_param_t> params;
    qynetu_read_model_list(path, models, weights, params);
    if (models.size() != weights.size() || models.size() != params.size()) std::abort();
    for (const net_param_t& p : params) sum += p.net_name.size() + p.max_n + p.max_h + p.max_w;
  } else {
    const qycli::front f = program == 0 ? qycli::front::caffe : qycli::front::darknet;
    qycli::init_options(f);
    qycli::options().qy_param_mlist = path;
    qycli::options().qy_param_show_args = (data[0] & 4) != 0;
    const qycli::prepared p = qycli::read_models(f, true);
    for (const qycli::model_entry& e : p.models) {
      // Every entry names a model and its weights.
      if (e.model.empty() || e.weight.empty()) std::abort();
      sum += e.param.net_name.size() + e.param.max_n + e.param.max_h + e.param.max_w;
    }
  }
  if (sum == 0x5eed) std::fputc('\0', stderr);
}

void remove_child_files(pid_t pid) { qyfuzz::remove_child_dir(kPrefix, pid); }

// The readers' refusal lines are expected (qynetu's on standard error).
void quiet_logs() {
  FLAGS_minloglevel = 3;
  qyfuzz::drop_stderr();
}

}  // namespace

// A child that ends through a refusal leaves its objects alive on purpose.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qyfuzz::Target target{"model_list_fuzzer", run_reader, quiet_logs,
                                     remove_child_files};
  return qyfuzz::run_forked(target, data, size);
}
