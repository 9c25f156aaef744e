// libFuzzer target of the jmodel readers. The first byte picks the reader:
// even, the rest is a binary weights file loaded against a fixed text
// description; odd, the rest is a text description loaded without weights.
// The library ends the process on a bad file, so every input runs in a
// forked child whose coverage counters come back through shared memory. A
// signal, a sanitizer report, a hang or more than 2 GiB allocated is a
// failure; exit status 255 is the library's refusal.
#include <sanitizer/allocator_interface.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <glog/logging.h>

#include "jfw/io.hpp"
#include "jfw/net.hpp"

// The coverage counters of the whole binary (coverage_counters.cpp).
uint8_t* coverage_counters_begin();
uint8_t* coverage_counters_end();

namespace {

constexpr uint64_t kAllocationLimit = uint64_t(2) << 30;
constexpr unsigned kTimeoutSeconds = 20;
constexpr int kOverAllocation = 3;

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

uint8_t* g_shared_counters = nullptr;

size_t counter_bytes() { return size_t(coverage_counters_end() - coverage_counters_begin()); }

void publish_counters() {
  if (g_shared_counters != nullptr) std::memcpy(g_shared_counters, coverage_counters_begin(), counter_bytes());
}

// The library leaves through exit(255) on a bad file; this runs before the
// fuzzer's own exit hook would call that a failure.
void library_exited() {
  publish_counters();
  std::fflush(nullptr);
  _exit(255);
}

void on_malloc(const volatile void*, size_t) {
  if (__sanitizer_get_current_allocated_bytes() > kAllocationLimit) {
    static const char text[] = "jmodel_reader_fuzzer: more than 2 GiB allocated\n";
    (void)!write(STDERR_FILENO, text, sizeof(text) - 1);
    _exit(kOverAllocation);
  }
}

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

}  // namespace

// A child that ends through a refusal leaves its objects alive on purpose.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t counters = counter_bytes();
  if (g_shared_counters == nullptr && counters > 0) {
    void* shared = mmap(nullptr, counters, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) std::abort();
    g_shared_counters = static_cast<uint8_t*>(shared);
  }
  if (counters > 0) std::memset(g_shared_counters, 0, counters);

  pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    signal(SIGALRM, SIG_DFL);
    alarm(kTimeoutSeconds);
    __sanitizer_install_malloc_and_free_hooks(on_malloc, nullptr);
    std::atexit(library_exited);
    std::fflush(stdout);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
    FLAGS_minloglevel = 3;  // the library's refusal lines are expected

    run_reader(data, size);
    publish_counters();
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  remove_child_files(child);
  uint8_t* own = coverage_counters_begin();
  for (size_t i = 0; i < counters; ++i) {
    if (g_shared_counters[i] > own[i]) own[i] = g_shared_counters[i];
  }
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "jmodel_reader_fuzzer: reader child died by signal %d%s\n", WTERMSIG(status),
                 WTERMSIG(status) == SIGALRM ? " (hang)" : "");
    std::abort();
  }
  const int code = WEXITSTATUS(status);
  if (code != 0 && code != 255) {
    std::fprintf(stderr, "jmodel_reader_fuzzer: reader child exited with %d%s\n", code,
                 code == kOverAllocation ? " (allocation limit)" : " (sanitizer report)");
    std::abort();
  }
  return 0;
}
