// One libFuzzer input per forked child, for readers that end the process on
// a bad file. The child's inline coverage counters come back to the fuzzer
// through shared memory. A signal, a sanitizer report, a hang or more than
// 2 GiB allocated is a failure; exit status 255 is the reader's refusal.
// Header-only: each fuzz target is one clang++ unit built by its script,
// linked with coverage_counters.cpp (built without instrumentation).
#pragma once

#include <fcntl.h>
#include <sanitizer/allocator_interface.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The coverage counters of the whole binary (coverage_counters.cpp).
uint8_t* coverage_counters_begin();
uint8_t* coverage_counters_end();

namespace qyfuzz {

constexpr uint64_t kAllocationLimit = uint64_t(2) << 30;
constexpr unsigned kTimeoutSeconds = 20;
constexpr int kOverAllocation = 3;

// What one fuzz target does with an input.
struct Target {
  const char* name;                              // the program, in failure lines
  void (*run)(const uint8_t* data, size_t size);  // in the child
  void (*child_setup)();                          // in the child before run; may be null
  void (*after_child)(pid_t child);               // in the parent after the wait; may be null
};

namespace detail {

inline uint8_t*& shared_counters() {
  static uint8_t* counters = nullptr;
  return counters;
}

inline const char*& program() {
  static const char* name = "fuzzer";
  return name;
}

inline size_t counter_bytes() {
  return size_t(coverage_counters_end() - coverage_counters_begin());
}

inline void publish_counters() {
  if (shared_counters() != nullptr) {
    std::memcpy(shared_counters(), coverage_counters_begin(), counter_bytes());
  }
}

// The reader leaves through exit() on a bad file. Registered after the
// fuzzer's own exit hook, this runs first and ends the child as a refusal
// before the fuzzer would call the exit a failure.
inline void reader_exited() {
  publish_counters();
  std::fflush(nullptr);
  _exit(255);
}

inline void on_malloc(const volatile void*, size_t) {
  if (__sanitizer_get_current_allocated_bytes() > kAllocationLimit) {
    static const char text[] = ": more than 2 GiB allocated\n";
    const char* name = program();
    (void)!write(STDERR_FILENO, name, std::strlen(name));
    (void)!write(STDERR_FILENO, text, sizeof(text) - 1);
    _exit(kOverAllocation);
  }
}

}  // namespace detail

// Runs target.run on the input in a forked child and merges the child's
// coverage; aborts (a finding) when the child failed.
inline int run_forked(const Target& target, const uint8_t* data, size_t size) {
  detail::program() = target.name;
  const size_t counters = detail::counter_bytes();
  uint8_t*& shared = detail::shared_counters();
  if (shared == nullptr && counters > 0) {
    void* map = mmap(nullptr, counters, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) std::abort();
    shared = static_cast<uint8_t*>(map);
  }
  if (counters > 0) std::memset(shared, 0, counters);

  pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    signal(SIGALRM, SIG_DFL);
    alarm(kTimeoutSeconds);
    __sanitizer_install_malloc_and_free_hooks(detail::on_malloc, nullptr);
    std::atexit(detail::reader_exited);
    // The refusals are expected; keep the fuzzer's log readable.
    std::fflush(stdout);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
    if (target.child_setup != nullptr) target.child_setup();
    target.run(data, size);
    detail::publish_counters();
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  if (target.after_child != nullptr) target.after_child(child);
  uint8_t* own = coverage_counters_begin();
  for (size_t i = 0; i < counters; ++i) {
    if (shared[i] > own[i]) own[i] = shared[i];
  }
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "%s: reader child died by signal %d%s\n", target.name, WTERMSIG(status),
                 WTERMSIG(status) == SIGALRM ? " (hang)" : "");
    std::abort();
  }
  const int code = WEXITSTATUS(status);
  if (code != 0 && code != 255) {
    std::fprintf(stderr, "%s: reader child exited with %d%s\n", target.name, code,
                 code == kOverAllocation ? " (allocation limit)" : " (sanitizer report)");
    std::abort();
  }
  return 0;
}

}  // namespace qyfuzz
