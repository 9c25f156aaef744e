// libFuzzer target of the jmodel readers. The first byte picks the reader:
// even, the rest is a binary weights file loaded against a fixed text
// description; odd, the rest is a text description loaded without weights.
// The library ends the process on a bad file, so every input runs in a
// forked child (fork_per_input.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <glog/logging.h>

#include "fork_per_input.h"
#include "jfw/io.hpp"
#include "jfw/net.hpp"

namespace {

// The structure the binary inputs are loaded against (the seeds give the
// matching weights).
const char kText[] = R"(name: "fuzz"
layer { name: "in" type: "Input" top: "x" input_param { shape { dim: 1 dim: 2 dim: 4 dim: 4 } } }
layer { name: "conv" type: "Convolution" bottom: "x" top: "c" convolution_param { num_output: 2 kernel_size: 3 pad: 1 } }
layer { name: "bn" type: "BatchNorm" bottom: "c" top: "c" }
layer { name: "scale" type: "Scale" bottom: "c" top: "s" scale_param { bias_term: true } }
layer { name: "relu" type: "ReLU" bottom: "s" top: "s" }
layer { name: "pool" type: "Pooling" bottom: "s" top: "p" pooling_param { pool: MAX kernel_size: 2 stride: 2 } }
layer { name: "fc" type: "InnerProduct" bottom: "p" top: "f" inner_product_param { num_output: 3 } }
layer { name: "prob" type: "Softmax" bottom: "f" top: "prob" }
)";

void write_all(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

std::string child_dir(pid_t pid) { return "/tmp/jmodel_fuzz_" + std::to_string(pid); }

// The child's files, also when it ended through a refusal.
void remove_child_files(pid_t pid) {
  const std::string dir = child_dir(pid);
  unlink((dir + "/model.pbtxt").c_str());
  unlink((dir + "/weights.jmodel").c_str());
  rmdir(dir.c_str());
}

void run_reader(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const std::string dir = child_dir(getpid());
  mkdir(dir.c_str(), 0700);
  const std::string text = dir + "/model.pbtxt", weights = dir + "/weights.jmodel";
  const bool binary = (data[0] & 1) == 0;
  if (binary) {
    write_all(text, reinterpret_cast<const uint8_t*>(kText), sizeof(kText) - 1);
    write_all(weights, data + 1, size - 1);
  } else {
    write_all(text, data + 1, size - 1);
  }
  jfw::Jfw::set_mode(jfw::Jfw::CPU);
  {
    jfw::Net<float> net(text, binary ? weights : "", jfw::TEST);
    jfw::NetParameter back;
    net.ToProto(&back);
    // A loaded network also runs, when its activations are small (a text
    // description may ask for gigabytes of them legitimately).
    int64_t elements = 0;
    for (const auto& blob : net.blobs()) elements += blob->count();
    if (elements <= (int64_t(1) << 18)) net.Forward(nullptr);
  }
}

// The library's refusal lines are expected.
void quiet_library() { FLAGS_minloglevel = 3; }

}  // namespace

// A child that ends through a refusal leaves its objects alive on purpose.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

// Once, before the first input: protobuf builds the schema's descriptors
// (what the text reader and the reflection walk use) on first use, in
// each forked child otherwise (about a fifth of an input's time). The
// pool is built by protobuf's own code, outside the coverage,
// and every child then reads its input against the same descriptors.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (jfw::NetParameter::descriptor() == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qyfuzz::Target target{"jmodel_reader_fuzzer", run_reader, quiet_library,
                                     remove_child_files};
  return qyfuzz::run_forked(target, data, size);
}
