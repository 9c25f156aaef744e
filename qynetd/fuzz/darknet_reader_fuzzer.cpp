// libFuzzer target of the Darknet reader: the network description and the
// weights file go through the checks and Darknet's own load as qynetd
// hands them over. The input up to its first zero byte is the description;
// after it, the rest is the weights file (no zero byte: no weights, as an
// empty --weight gives). The reader ends the process on a bad file, so
// every input runs in a forked child (fork_per_input.h).
#include <glog/logging.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "child_files.h"
#include "fork_per_input.h"
#include "qynetd/layer_deploy.h"

namespace {

const char kPrefix[] = "darknet_fuzz";

void run_reader(const uint8_t* data, size_t size) {
  const std::string dir = qyfuzz::make_child_dir(kPrefix);
  // Darknet's normalised copy of the description goes there too.
  setenv("TMPDIR", dir.c_str(), 1);
  const void* zero = std::memchr(data, 0, size);
  const size_t cfg_size = zero != nullptr ? size_t(static_cast<const uint8_t*>(zero) - data) : size;
  const std::string cfg = dir + "/net.cfg";
  qyfuzz::write_all(cfg, data, cfg_size);
  std::string weights;
  if (zero != nullptr) {
    weights = dir + "/net.weights";
    qyfuzz::write_all(weights, data + cfg_size + 1, size - cfg_size - 1);
  }
  qynetwork* net = load_qynetwork(cfg.c_str(), weights.c_str(), 0);
  uint64_t sum = 0;
  for (int i = 0; i < net->net->n; ++i) {
    const qynetd::dn_layer& l = net->net->layers[size_t(i)];
    sum += uint64_t(l.out_c) * uint64_t(l.out_h) * uint64_t(l.out_w);
  }
  free_qynetwork(net);
  std::free(net);
  if (sum == 0x5eed) std::fputc('\0', stderr);
}

void remove_child_files(pid_t pid) { qyfuzz::remove_child_dir(kPrefix, pid); }

// The refusal lines are expected, and Darknet describes every layer it
// builds on standard error.
void quiet_logs() {
  FLAGS_minloglevel = 3;
  qyfuzz::drop_stderr();
}

}  // namespace

// A child that ends through a refusal leaves its objects alive on purpose.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qyfuzz::Target target{"darknet_reader_fuzzer", run_reader, quiet_logs,
                                     remove_child_files};
  return qyfuzz::run_forked(target, data, size);
}
