// libFuzzer target of the model reader. The reader ends the process on a
// broken model, so every input runs in a forked child; the child's coverage
// counters are handed back to the fuzzer through shared memory. A signal, a
// sanitizer report, a hang or more than 2 GiB allocated is a failure.
#include <sanitizer/allocator_interface.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "qymodel_ctx.h"

// The coverage counters of the whole binary (coverage_counters.cpp).
uint8_t* coverage_counters_begin();
uint8_t* coverage_counters_end();

namespace {

constexpr uint64_t kAllocationLimit = uint64_t(2) << 30;
constexpr unsigned kTimeoutSeconds = 20;
constexpr int kOverAllocation = 3;

uint8_t* g_shared_counters = nullptr;

size_t counter_bytes() { return size_t(coverage_counters_end() - coverage_counters_begin()); }

void publish_counters() {
  if (g_shared_counters != nullptr) {
    std::memcpy(g_shared_counters, coverage_counters_begin(), counter_bytes());
  }
}

// The reader leaves through exit(-1) on a broken model. Registered after the
// fuzzer's own exit hook, this runs first and ends the child with the
// reader's status before the fuzzer would call the exit a failure.
void reader_exited() {
  publish_counters();
  std::fflush(nullptr);
  _exit(255);
}

void on_malloc(const volatile void*, size_t) {
  if (__sanitizer_get_current_allocated_bytes() > kAllocationLimit) {
    static const char text[] = "qymodel_reader_fuzzer: more than 2 GiB allocated\n";
    (void)!write(STDERR_FILENO, text, sizeof(text) - 1);
    _exit(kOverAllocation);
  }
}

void read_blob(qymodel::ModelCtx& ctx, const qymodel::Binary* blob, size_t input_size) {
  if (blob == nullptr) return;
  // A blob larger than the input cannot lie inside its binary area: the
  // reader refuses it before writing anything.
  std::vector<uint8_t> buffer(blob->size() <= input_size ? size_t(blob->size()) : 1);
  ctx.read_binary(blob, buffer.data());
}

template <typename List, typename Fn>
void each(const List* list, Fn fn) {
  if (list == nullptr) return;
  for (auto item : *list) fn(item);
}

// A model may share one table from many places: each distinct tensor and
// shape is walked once, as the reader's own copy keeps them shared.
std::unordered_set<const void*> g_walked;

uint64_t walk_tensors(qymodel::ModelCtx& ctx,
                      const flatbuffers::Vector<flatbuffers::Offset<qymodel::Tensor>>* tensors) {
  uint64_t sum = 0;
  if (tensors == nullptr || !g_walked.insert(tensors).second) return sum;
  each(tensors, [&](const qymodel::Tensor* t) {
    if (!g_walked.insert(t).second) return;
    sum += t->name()->size() + ctx.get_tensor_buffer_size(t);
    each(t->shape(), [&](const qymodel::Shape* s) {
      if (g_walked.insert(s).second) each(s->dim(), [&](uint64_t d) { sum += d; });
    });
  });
  return sum;
}

void run_reader(const uint8_t* data, size_t size) {
  qymodel::ModelCtx ctx(data, size);
  uint64_t sum = 0;
  each(ctx.model()->net(), [&](const qymodel::Net* net) {
    sum += net->name()->size();
    each(net->parameter(), [&](const qymodel::NetParameter* p) {
      sum += walk_tensors(ctx, p->input_tensor()) + walk_tensors(ctx, p->output_tensor());
      if (p->coeff_mem() != nullptr) read_blob(ctx, p->coeff_mem()->binary_coeff(), size);
      read_blob(ctx, p->net_profile(), size);
      read_blob(ctx, p->binary_ir(), size);
      read_blob(ctx, p->net_stat(), size);
      each(p->cmd_group(), [&](const qymodel::CmdGroup* g) {
        read_blob(ctx, g->binary_bdc(), size);
        read_blob(ctx, g->binary_gdma(), size);
      });
      each(p->sub_net(), [&](const qymodel::SubNet* s) {
        sum += walk_tensors(ctx, s->input_tensor()) + walk_tensors(ctx, s->output_tensor());
        each(s->cmd_group(), [&](const qymodel::CmdGroup* g) {
          read_blob(ctx, g->binary_bdc(), size);
          read_blob(ctx, g->binary_gdma(), size);
        });
        each(s->cpu_param(), [&](const qymodel::CpuParam* c) {
          read_blob(ctx, c->binary_param(), size);
          each(c->cpu_const(), [&](const qymodel::CpuConst* k) { read_blob(ctx, k->const_data(), size); });
        });
      });
    });
  });
  qymodel::qymodel_mem_info_t info = ctx.get_qymodel_mem_info();
  sum += info.coeff_bytes + info.neuron_bytes;
  if (sum == 0x5eed) std::fputc('\0', stderr);  // keep the walk from being optimised away
}

}  // namespace

// A child that ends through a fatal report leaves its objects alive on
// purpose; that is not a leak of the reader.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t counters = counter_bytes();
  if (g_shared_counters == nullptr && counters > 0) {
    void* shared =
        mmap(nullptr, counters, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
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
    std::atexit(reader_exited);
    // The reports are expected; keep the fuzzer's log readable.
    std::fflush(stdout);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
    run_reader(data, size);
    publish_counters();
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  uint8_t* own = coverage_counters_begin();
  for (size_t i = 0; i < counters; ++i) {
    if (g_shared_counters[i] > own[i]) own[i] = g_shared_counters[i];
  }
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "qymodel_reader_fuzzer: reader child died by signal %d%s\n",
                 WTERMSIG(status), WTERMSIG(status) == SIGALRM ? " (hang)" : "");
    std::abort();
  }
  const int code = WEXITSTATUS(status);
  if (code != 0 && code != 255) {
    std::fprintf(stderr, "qymodel_reader_fuzzer: reader child exited with %d%s\n", code,
                 code == kOverAllocation ? " (allocation limit)" : " (sanitizer report)");
    std::abort();
  }
  return 0;
}
