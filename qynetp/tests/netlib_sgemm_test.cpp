// The reference BLAS's sgemm computed by this program (blas/netlib_sgemm.h)
// against the library itself, loaded here as the oracle: every bit of C,
// NaN payloads included, and nothing written outside C's columns.
#include <ATen/Parallel.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <torch/script.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "blas/netlib_sgemm.h"
#include "test_util.h"

extern "C" void sgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
                       const float* alpha, const float* a, const int* lda, const float* b, const int* ldb,
                       const float* beta, float* c, const int* ldc);

namespace {

using qy::netlib_sgemm::Isa;
using qy::netlib_sgemm::Route;
using qy::netlib_sgemm::SgemmFn;

struct Library {
  SgemmFn fn = nullptr;
  std::string file;  // the loader's name of the file that defines fn
};

Library load_library(const char* name) {
  Library out;
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return out;
  out.fn = reinterpret_cast<SgemmFn>(dlsym(handle, "sgemm_"));
  Dl_info info{};
  if (out.fn != nullptr && dladdr(reinterpret_cast<void*>(out.fn), &info) != 0 && info.dli_fname) {
    out.file = info.dli_fname;
  }
  return out;
}

// Debian's reference BLAS (libblas3), the oracle, loaded from its own file:
// the name libblas.so.3 gives the process whichever library Debian's
// alternatives link chooses (OpenBLAS where the install put it).
const Library& oracle() {
  static const Library o = load_library(QYNETP_REFERENCE_BLAS);
  return o;
}

// The library the name libblas.so.3 loads, the one libtorch's calls would
// bind without this program's sgemm_.
const Library& bound_library() {
  static const Library o = load_library("libblas.so.3");
  return o;
}

bool same_file(const std::string& a, const std::string& b) {
  char* ra = realpath(a.c_str(), nullptr);
  char* rb = realpath(b.c_str(), nullptr);
  const bool same = ra != nullptr && rb != nullptr && std::strcmp(ra, rb) == 0;
  std::free(ra);
  std::free(rb);
  return same;
}

#define REQUIRE_REFERENCE_ORACLE()                                                                          \
  do {                                                                                                      \
    if (oracle().fn == nullptr)                                                                             \
      GTEST_SKIP() << QYNETP_REFERENCE_BLAS << " cannot be loaded (Debian's libblas3, install-deps.sh all)"; \
  } while (0)

float from_bits(uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
uint32_t to_bits(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// Kinds of matrix contents.
enum class Fill {
  kPlain,     // values of mixed signs and magnitudes (order of additions shows)
  kSpecial,   // plain with signed zeros, infinities, NaNs of many payloads (quiet and
              // signalling), subnormals and values that overflow
  kZeroHeavy  // mostly ±0 with infinities and NaNs: 0*Inf, and whether a zero skips
};

std::vector<float> make_values(size_t count, Fill fill, uint32_t seed) {
  std::vector<float> out(count);
  uint32_t s = seed * 2654435761u + 1;
  for (float& v : out) {
    s = s * 1664525u + 1013904223u;
    const uint32_t r = s >> 7;
    const float plain = (static_cast<float>(r & 0xffffff) / 16777216.0f - 0.5f) * std::ldexp(1.0f, int(r % 11) - 4);
    const uint32_t pick = (s >> 3) % 16;
    if (fill == Fill::kPlain) {
      v = plain;
    } else if (fill == Fill::kSpecial) {
      switch (pick) {
        case 0: v = from_bits(0x7fc00000u | (r & 0x3fffff) | ((r & 1u) << 31)); break;  // quiet NaN
        case 1: v = from_bits(0x7f800001u | (r & 0x3fffff) | ((r & 2u) << 30)); break;  // signalling NaN
        case 2: v = (r & 1) ? -INFINITY : INFINITY; break;
        case 3: v = (r & 1) ? -0.0f : 0.0f; break;
        case 4: v = from_bits((r & 0x7fffff) | ((r & 1u) << 31)); break;  // subnormal
        case 5: v = (r & 1) ? -3.0e38f : 3.0e38f; break;
        default: v = plain;
      }
    } else {
      switch (pick) {
        case 0: v = (r & 1) ? -INFINITY : INFINITY; break;
        case 1: v = from_bits(0x7fc00000u | (r & 0x3fffff)); break;
        case 2: case 3: v = plain; break;
        default: v = (r & 1) ? -0.0f : 0.0f;
      }
    }
  }
  return out;
}

struct Shape {
  int m, n, k;
};

// Sizes at and around the kernels' row and column blocks (16 and 8 rows, 6 and
// 4 columns) and the blocks of l (256) and rows (128), and the empty ones.
const Shape kShapes[] = {{0, 3, 4},  {3, 0, 4},   {3, 4, 0},    {1, 1, 1},    {1, 7, 1},   {7, 1, 5},
                         {8, 6, 16}, {16, 6, 31}, {17, 5, 257}, {33, 13, 70}, {49, 14, 9}, {129, 7, 9},
                         {200, 3, 520}};

struct Case {
  char ta, tb;
  Shape s;
  float alpha, beta;
  int pad;  // leading dimensions this much larger than the sizes
  Fill fa, fb, fc;
  uint32_t seed;
};

std::string describe(const Case& c) {
  return std::string(1, c.ta) + c.tb + " m=" + std::to_string(c.s.m) + " n=" + std::to_string(c.s.n) +
         " k=" + std::to_string(c.s.k) + " alpha=" + std::to_string(c.alpha) +
         " beta=" + std::to_string(c.beta) + " pad=" + std::to_string(c.pad) + " fills=" +
         std::to_string(int(c.fa)) + std::to_string(int(c.fb)) + std::to_string(int(c.fc));
}

// Runs one case through `ours` (which may decline: then C must be untouched)
// and the oracle; the first differing element of C, or empty.
template <class Ours>
std::string run_case(const Case& c, Ours ours, bool* declined = nullptr, SgemmFn library = oracle().fn) {
  const bool nota = c.ta == 'N' || c.ta == 'n';
  const bool notb = c.tb == 'N' || c.tb == 'n';
  const int rows_a = nota ? c.s.m : c.s.k, cols_a = nota ? c.s.k : c.s.m;
  const int rows_b = notb ? c.s.k : c.s.n, cols_b = notb ? c.s.n : c.s.k;
  const int lda = std::max(1, rows_a) + c.pad, ldb = std::max(1, rows_b) + c.pad, ldc = std::max(1, c.s.m) + c.pad;
  const auto a = make_values(size_t(lda) * std::max(1, cols_a), c.fa, c.seed);
  const auto b = make_values(size_t(ldb) * std::max(1, cols_b), c.fb, c.seed + 1);
  auto expected = make_values(size_t(ldc) * std::max(1, c.s.n), c.fc, c.seed + 2);
  auto got = expected;
  const bool did = ours(c.ta, c.tb, c.s.m, c.s.n, c.s.k, c.alpha, a.data(), lda, b.data(), ldb, c.beta, got.data(), ldc);
  if (declined) *declined = !did;
  if (!did && std::memcmp(got.data(), expected.data(), got.size() * 4) != 0) return "declined but wrote C";
  if (!did) return std::string();
  library(&c.ta, &c.tb, &c.s.m, &c.s.n, &c.s.k, &c.alpha, a.data(), &lda, b.data(), &ldb, &c.beta,
          expected.data(), &ldc);
  for (size_t e = 0; e < got.size(); ++e) {
    if (to_bits(got[e]) != to_bits(expected[e])) {
      char buf[160];
      snprintf(buf, sizeof buf, "C[%zu] (i=%zu j=%zu): 0x%08x, the library 0x%08x", e, e % ldc, e / ldc,
               to_bits(got[e]), to_bits(expected[e]));
      return buf;
    }
  }
  return std::string();
}

std::vector<Case> case_table() {
  const char forms[][2] = {{'N', 'N'}, {'N', 'T'}, {'n', 'c'}, {'T', 'N'}, {'T', 'T'}, {'c', 'n'}};
  const float alphas[] = {1.0f, 0.0f, -0.0f, -1.0f, 0.37f, INFINITY, NAN};
  const float betas[] = {0.0f, 1.0f, -1.0f, 0.5f, -0.0f, NAN};
  const Fill fills[][3] = {{Fill::kPlain, Fill::kPlain, Fill::kPlain},
                           {Fill::kSpecial, Fill::kSpecial, Fill::kSpecial},
                           {Fill::kSpecial, Fill::kZeroHeavy, Fill::kSpecial},
                           {Fill::kZeroHeavy, Fill::kSpecial, Fill::kPlain}};
  std::vector<Case> cases;
  uint32_t seed = 1;
  for (const auto& f : forms)
    for (const Shape& s : kShapes)
      for (float alpha : alphas)
        for (float beta : betas)
          for (const auto& fill : fills) {
            const int pad = (seed % 3 == 0) ? 0 : 3;
            cases.push_back({f[0], f[1], s, alpha, beta, pad, fill[0], fill[1], fill[2], seed++});
          }
  return cases;
}

// The kernels of both instruction sets give the library's bits on every case
// of the forms they compute, and decline the others without touching C.
TEST(NetlibSgemm, KernelsGiveTheReferenceLibrarysBits) {
  REQUIRE_REFERENCE_ORACLE();
  std::vector<Isa> isas = {Isa::kSse2};
  if (qy::netlib_sgemm::cpu_has_avx2()) isas.push_back(Isa::kAvx2);
  const auto cases = case_table();
  for (Isa isa : isas) {
    int computed = 0, failures = 0;
    for (const Case& c : cases) {
      bool declined = false;
      const std::string diff = run_case(
          c,
          [isa](char ta, char tb, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
                float beta, float* cc, int ldc) {
            return qy::netlib_sgemm::compute(isa, ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, cc, ldc);
          },
          &declined);
      const bool transposed_a = c.ta != 'N' && c.ta != 'n';
      EXPECT_EQ(declined, transposed_a) << describe(c);
      computed += !declined;
      if (!diff.empty() && ++failures <= 10) ADD_FAILURE() << (isa == Isa::kAvx2 ? "avx2 " : "sse2 ") << describe(c) << ": " << diff;
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(computed, 0);
  }
}

// The program's exported sgemm_ (libtorch binds here) gives, in every form,
// the bits of the library the process binds: the reference library's
// computed here (the forms it leaves to the library included), any other
// library's by that library itself.
TEST(NetlibSgemm, TheProgramsSgemmGivesTheBoundLibrarysBits) {
  const Library& bound = bound_library();
  if (bound.fn == nullptr) GTEST_SKIP() << "libblas.so.3 cannot be loaded";
  const bool reference = same_file(bound.file, QYNETP_REFERENCE_BLAS);
  EXPECT_EQ(qy::netlib_sgemm::process_route(), reference ? Route::kCompute : Route::kForward) << bound.file;
  int failures = 0;
  for (const Case& c : case_table()) {
    const std::string diff = run_case(
        c,
        [](char ta, char tb, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
           float beta, float* cc, int ldc) {
          sgemm_(&ta, &tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, cc, &ldc);
          return true;
        },
        nullptr, bound.fn);
    if (!diff.empty() && ++failures <= 10) ADD_FAILURE() << bound.file << " " << describe(c) << ": " << diff;
  }
  EXPECT_EQ(failures, 0);
}

// Calls the library rejects (its XERBLA message and stop) are not computed here.
TEST(NetlibSgemm, RejectedArgumentsAreLeftToTheLibrary) {
  const float a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 4};
  float c[4] = {5, 6, 7, 8};
  struct Bad {
    char ta, tb;
    int m, n, k, lda, ldb, ldc;
  };
  const Bad bad[] = {{'X', 'N', 2, 2, 2, 2, 2, 2}, {'N', 'Q', 2, 2, 2, 2, 2, 2}, {'N', 'N', -1, 2, 2, 2, 2, 2},
                     {'N', 'N', 2, -1, 2, 2, 2, 2}, {'N', 'N', 2, 2, -1, 2, 2, 2}, {'N', 'N', 2, 2, 2, 1, 2, 2},
                     {'N', 'N', 2, 2, 2, 2, 1, 2},  {'N', 'T', 2, 3, 2, 2, 2, 2},  {'N', 'N', 2, 2, 2, 2, 2, 1},
                     {'N', 'N', 0, 2, 2, 0, 2, 0}};
  for (const Bad& x : bad) {
    EXPECT_FALSE(qy::netlib_sgemm::compute(Isa::kSse2, x.ta, x.tb, x.m, x.n, x.k, 1.0f, a, x.lda, b, x.ldb, 0.0f, c,
                                           x.ldc))
        << x.ta << x.tb << " " << x.m << " " << x.n << " " << x.k << " " << x.lda << " " << x.ldb << " " << x.ldc;
  }
  EXPECT_EQ(c[0], 5.0f);
}

// Stand-ins for the next definition of sgemm_.
void off_by_one_bit(const char* ta, const char* tb, const int* m, const int* n, const int* k, const float* alpha,
                    const float* a, const int* lda, const float* b, const int* ldb, const float* beta, float* c,
                    const int* ldc) {
  oracle().fn(ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
  if (*m > 0 && *n > 0) c[0] = from_bits(to_bits(c[0]) ^ 1u);
}

// Only the reference library, found in its own file and giving this unit's
// bits, is computed here; any other library gets every call; none at all
// is no route (the call stops the program, it is never computed).
TEST(NetlibSgemm, TheRouteDependsOnTheLibraryTheProcessWouldBind) {
  REQUIRE_REFERENCE_ORACLE();
  const char* file = oracle().file.c_str();
  EXPECT_EQ(qy::netlib_sgemm::choose_route(oracle().fn, file), Route::kCompute);
  EXPECT_EQ(qy::netlib_sgemm::choose_route(nullptr, file), Route::kNone);
  EXPECT_EQ(qy::netlib_sgemm::choose_route(oracle().fn, nullptr), Route::kForward);
  // Another implementation, even one with the reference's values, by its file.
  const std::string dir = qytest::make_temp_dir();
  ASSERT_FALSE(dir.empty());
  const std::string other = dir + "/libopenblas.so.0";
  { std::ofstream(other) << ""; }
  EXPECT_EQ(qy::netlib_sgemm::choose_route(oracle().fn, other.c_str()), Route::kForward);
  // A library in the reference's place whose values differ.
  EXPECT_EQ(qy::netlib_sgemm::choose_route(&off_by_one_bit, file), Route::kForward);
}

// A process with no BLAS library has nothing to take a product: its first
// call stops it with one line, before any value is written.
TEST(NetlibSgemm, AProcessWithoutABlasLibraryStopsWithOneLine) {
  const std::string cmd = std::string(QYNETP_SGEMM_WITHOUT_BLAS) + " 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  const int status = pclose(pipe);
  EXPECT_NE(status, 0) << output;
  EXPECT_NE(output.find("reference run: no BLAS library in the process defines sgemm_"), std::string::npos)
      << output;
}

// A resnet50-style 1x1 convolution on one thread (libtorch's im2col and
// sgemm_ path) gives, in this process, the bits PyTorch gives in a process
// of its own, whose sgemm_ is the library's.
TEST(NetlibSgemm, OneByOneConvolutionMatchesPyTorchWithTheLibrary) {
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const std::string dir = qytest::cached_python_dir(R"(
import sys, torch
torch.set_num_threads(1)
g = torch.Generator().manual_seed(7)
x = torch.randn(1, 256, 14, 14, generator=g) * 3
w = torch.randn(128, 256, 1, 1, generator=g) / 16
xb = x.view(torch.int32)
xb.view(-1)[5] = 0x7fc01234
xb.view(-1)[300] = 0x7f800000
w.view(-1)[7] = 0.0
y = torch.nn.functional.conv2d(x, w)
d = sys.argv[1]
for name, t in (('x', x), ('w', w), ('y', y)):
    t.contiguous().numpy().tofile(d + '/' + name + '.bin')
)");
  ASSERT_FALSE(dir.empty());
  auto read = [&](const std::string& name, at::IntArrayRef shape) {
    at::Tensor t = at::empty(shape, at::kFloat);
    std::ifstream f(dir + "/" + name + ".bin", std::ios::binary);
    f.read(reinterpret_cast<char*>(t.data_ptr<float>()), t.numel() * 4);
    EXPECT_TRUE(f.good()) << name;
    return t;
  };
  const at::Tensor x = read("x", {1, 256, 14, 14}), w = read("w", {128, 256, 1, 1}), y = read("y", {1, 128, 14, 14});
  const int threads = at::get_num_threads();
  at::set_num_threads(1);
  const at::Tensor ours = at::conv2d(x, w).contiguous();
  at::set_num_threads(threads);
  ASSERT_EQ(ours.numel(), y.numel());
  EXPECT_EQ(std::memcmp(ours.data_ptr<float>(), y.data_ptr<float>(), y.numel() * 4), 0);
}

}  // namespace
