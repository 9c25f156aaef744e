// The reference walk's matrix products: Debian's reference BLAS (loaded as
// libblas.so.3) against the program's own sgemm (qynetp/src/blas), in the
// forms and sizes of resnet50's 1x1 convolutions (C = A*B, column-major:
// m = output pixels, n = output channels, k = input channels).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <vector>

#include "blas/netlib_sgemm.h"

namespace {

using qy::netlib_sgemm::Isa;
using qy::netlib_sgemm::SgemmFn;

SgemmFn library_sgemm() {
  static const SgemmFn fn = [] {
    void* handle = dlopen("libblas.so.3", RTLD_NOW | RTLD_LOCAL);
    return handle ? reinterpret_cast<SgemmFn>(dlsym(handle, "sgemm_")) : nullptr;
  }();
  return fn;
}

// way: 0 the library, 1 the SSE2 kernels, 2 the AVX2 kernels.
void BM_Sgemm(benchmark::State& state) {
  const int way = static_cast<int>(state.range(0));
  const int m = static_cast<int>(state.range(1)), n = static_cast<int>(state.range(2)),
            k = static_cast<int>(state.range(3));
  if (way == 0 && library_sgemm() == nullptr) return state.SkipWithError("libblas.so.3 cannot be loaded");
  if (way == 2 && !qy::netlib_sgemm::cpu_has_avx2()) return state.SkipWithError("no AVX2");
  std::vector<float> a(static_cast<size_t>(m) * k), b(static_cast<size_t>(k) * n), c(static_cast<size_t>(m) * n);
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i % 97) / 97.0f - 0.5f;
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<float>(i % 89) / 89.0f - 0.5f;
  const float one = 1.0f, zero = 0.0f;
  const char no = 'N';
  for (auto _ : state) {
    if (way == 0) {
      library_sgemm()(&no, &no, &m, &n, &k, &one, a.data(), &m, b.data(), &k, &zero, c.data(), &m);
    } else {
      qy::netlib_sgemm::compute(way == 2 ? Isa::kAvx2 : Isa::kSse2, 'N', 'N', m, n, k, 1.0f, a.data(), m, b.data(),
                                k, 0.0f, c.data(), m);
    }
    benchmark::DoNotOptimize(c.data());
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(2.0 * m * n * k, benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
}

void shapes(benchmark::internal::Benchmark* b) {
  const int sizes[][3] = {{3136, 64, 64}, {3136, 256, 64}, {784, 128, 512}, {196, 1024, 256}, {49, 2048, 512}};
  for (int way = 0; way < 3; ++way)
    for (const auto& s : sizes) b->Args({way, s[0], s[1], s[2]});
}

BENCHMARK(BM_Sgemm)->Apply(shapes)->ArgNames({"way", "m", "n", "k"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
