// Before any library of a program starts: OpenBLAS, where it is loaded,
// maps a 128 MiB buffer for each of its threads as it starts and one more
// for each thread that calls it later, and retries a mapping that fails for
// ever. Under an address-space limit too small for them the program would
// hang (before main() or in a framework's forward) without a word; it ends
// here with its line instead. Linked into programs only (an executable's
// .preinit_array runs before the initialisers of its shared libraries).
#include <link.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/process_start.h"

namespace {

constexpr unsigned long long kBlasBuffer = 128ull << 20;
// What the other libraries' start takes besides, a generous share.
constexpr unsigned long long kStartShare = 64ull << 20;

// The loaded OpenBLAS's real file (Debian installs its variants under
// alternatives), empty without one.
int find_blas(struct dl_phdr_info* info, size_t, void* found) {
  char* real = static_cast<char*>(found);
  if (real[0] == '\0' && info->dlpi_name != nullptr &&
      std::strstr(info->dlpi_name, "libopenblas") != nullptr &&
      realpath(info->dlpi_name, real) == nullptr)
    std::snprintf(real, PATH_MAX, "%s", info->dlpi_name);
  return 0;
}

// A thread count from the environment `env`, 0 where unset or not a
// count. The C library's own view of the environment is not set up yet.
long threads_from(char** env, const char* name) {
  const size_t len = std::strlen(name);
  const char* v = nullptr;
  for (char** e = env; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, name, len) == 0 && (*e)[len] == '=') v = *e + len + 1;
  if (v == nullptr) return 0;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return end != v && n > 0 ? n : 0;
}

// The buffers the library maps as it starts: one a thread, as many threads
// as CPUs unless the environment asks fewer. The OpenMP build reads only
// OMP_NUM_THREADS; the others read their own names too (the largest taken,
// so that the estimate is never short).
long blas_threads(const char* real, char** env) {
  const long cpus = std::max(sysconf(_SC_NPROCESSORS_CONF), sysconf(_SC_NPROCESSORS_ONLN));
  long asked = threads_from(env, "OMP_NUM_THREADS");
  if (std::strstr(real, "openmp") == nullptr)
    asked = std::max({asked, threads_from(env, "OPENBLAS_NUM_THREADS"),
                       threads_from(env, "GOTO_NUM_THREADS")});
  const long all = cpus > 0 ? cpus : 1;
  return asked > 0 ? std::min(asked, all) : all;
}

void check_blas_room(int, char**, char** env) {
  struct rlimit as;
  if (getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) return;
  static char real[PATH_MAX];
  dl_iterate_phdr(find_blas, real);
  if (real[0] == '\0') return;
  // Its threads' buffers, and as many for the threads that call it.
  const unsigned long long need =
      2 * static_cast<unsigned long long>(blas_threads(real, env)) * kBlasBuffer + kStartShare;
  // Address space only: nothing is touched, and it is given back at once.
  void* room = mmap(nullptr, need, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room != MAP_FAILED) {
    munmap(room, need);
    return;
  }
  char line[256];
  const int n = std::snprintf(
      line, sizeof(line),
      "out of memory: the address-space limit of %llu kB leaves no room for the %llu MB the "
      "BLAS library maps (raise ulimit -v)\n",
      static_cast<unsigned long long>(as.rlim_cur / 1024), need >> 20);
  if (n > 0) {
    ssize_t w = write(STDOUT_FILENO, line, static_cast<size_t>(n) < sizeof(line) ? n : sizeof(line) - 1);
    (void)w;
  }
  _exit(255);
}

// The shared libraries' initialisers allocate too (TensorFlow's registries,
// protobuf's descriptors): one that fails under a tight limit ends the run
// with the memory line, not an uncaught std::bad_alloc before main().
void say_allocation_failures_from_the_start(int, char**, char**) {
  qy_start::say_allocation_failures();
}

__attribute__((section(".preinit_array"), used)) void (*const blas_room_entry)(int, char**,
                                                                               char**) =
    check_blas_room;
__attribute__((section(".preinit_array"), used)) void (*const allocation_entry)(int, char**,
                                                                                char**) =
    say_allocation_failures_from_the_start;

}  // namespace
