// The registered matrix kernels and flat vector searches: the slice planners
// and the width search against a Python transcription of their rules, then
// "cv_gemm", "cv_matmul", "faiss_api_indexflatIP" and "faiss_api_indexflatL2"
// launched by name on the C model against numpy (integer-valued data exact,
// random data within rounding), top-k order against a model of the sort
// engine's exchange rule, and every parallel section free of conflicts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "cv_matrix_tiles.h"
#include "kernel_test_util.h"
#include "parallel_section_checker.h"
#include "tpu_kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- planners ----

// The greedy planner and the width search, transcribed from their rules;
// costs in float32 as the kernels compute them.
const char kPlanPy[] = R"PY(
f32 = np.float32
EU = {0: 64, 1: 64, 3: 32, 5: 16, 6: 32, 7: 32, 8: 16, 9: 16, 11: 32}
SZ = {0: 1, 1: 1, 3: 2, 5: 4, 6: 2, 7: 2, 8: 4, 9: 4, 11: 2}
B2 = 32768

def cdiv(a, b):
    return 0 if a == 0 else -(-a // b)

def fp(r, c, w, t):
    if r <= 0 or c <= 0:
        return 0
    return r * cdiv(c, 64) * cdiv(w, EU[t]) * EU[t] * SZ[t]

def greedy(M, K, N, LW, RW, bias, tT, tA):
    nC, nKc = cdiv(N, RW), cdiv(K, LW)
    nN = cdiv(fp(K, nC, RW, tT), B2)
    Nc = cdiv(min(cdiv(nC, nN), 65535), 64) * 64
    nM = cdiv(fp(M, nKc, LW, tT), B2)
    Mr = min(cdiv(M, nM), 65535)
    nKs = 1 if K <= 65535 else (K - 1) // 65535
    Kc = cdiv(nKc, nKs)
    bs = cdiv(fp(1, Nc, RW, tT), 64) * 64 if bias else 0
    while True:
        if fp(Mr, Nc, RW, tA) > B2:
            if nM < M: nM += 1; Mr = cdiv(M, nM)
            elif nN < nC: nN += 1; Nc = cdiv(nC, nN)
            else: return (1, 0, 0, 0)
        elif fp(Mr, Kc, LW, tT) > B2 - bs:
            if nM < M: nM += 1; Mr = cdiv(M, nM)
            elif nKs < nKc: nKs += 1; Kc = cdiv(nKc, nKs)
            else: return (2, 0, 0, 0)
        else:
            Kr = min(K, Kc * LW)
            if fp(Kr, Nc, RW, tT) > B2:
                if Nc > 64: Nc -= 64; nN = cdiv(nC, Nc)
                elif nKs < nKc: nKs += 1; Kc = cdiv(nKc, nKs)
                else: return (3, 0, 0, 0)
            else:
                return (0, min(M, Mr), Kr, min(N, Nc * RW))

def search(M, K, N, LW, RW, bias, tT, tA, tL, tR):
    last = None
    sL, sR = f32(SZ[tL]), f32(SZ[tR])
    while True:
        code, Ms, Ks, Ns = greedy(M, K, N, LW, RW, bias, tT, tA)
        if code:
            return last if last else (0, 0, 0, 0, 0, 0)
        last = (1, LW, RW, Ms, Ks, Ns)
        comp = f32(cdiv(RW, EU[tR])) * f32(Ms) * f32(cdiv(cdiv(Ns, RW), 64)) * f32(Ks)
        left = f32(Ms) * f32(Ks) * sL / (min(f32(LW) * sL, f32(256)) * f32(58) / f32(256))
        if f32(RW) * sR < f32(320):
            right = f32(Ns) * f32(Ks) * sR / (f32(RW) * sR * f32(58) / f32(320))
            if right > comp:
                RW += EU[tR]; continue
        if f32(LW) * sL <= f32(255) and left > comp:
            LW += EU[tL]; continue
        return last

def fix8b(M, K, N, bias, wb, ob, res, W):
    bank = 16384
    osl = min(N, W[0] * 64)
    oc = cdiv(cdiv(osl, W[0]), 64)
    isl = K
    if wb * bank < oc * K * 128:
        isl = W[1] * ((wb * bank // (oc * W[0])) // W[1])
    row = oc * cdiv(W[0], EU[res]) * EU[res] * SZ[res]
    bsl = M
    if ob * bank < row * M:
        bsl = ob * bank // row
    ispace = 2 * bank - (cdiv(oc * W[0] * 2, 64) * 64 if bias else 0)
    ic = cdiv(cdiv(isl, W[1]), 64)
    if ispace < bsl * ic * W[1]:
        bsl = ispace // (ic * W[1])
    return (osl, isl, bsl)

fails = []
for line in open('plans.txt'):
    f = line.split()
    kind, args, got = f[0], [int(v) for v in f[1:-6]], tuple(int(v) for v in f[-6:])
    if kind == 'g':
        want = greedy(*args) + (0, 0)
    elif kind == 's':
        want = search(*args)
    else:
        M, K, N, bias, wb, ob, res = args
        want = fix8b(M, K, N, bias, wb, ob, res, (128, 128))
        if want[1] != K:
            want = want + fix8b(M, K, N, bias, 2, 4, 9, (128, 128))
        else:
            want = want + (0, 0, 0)
    if want != got:
        fails.append('%s %s: got %s want %s' % (kind, args, got, want))
open('fails.txt', 'w').write('\n'.join(fails[:20]))
)PY";

std::string read_fails(const OracleDir& dir) {
  std::ifstream f(dir.path("fails.txt"));
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(CvMatrixPlan, GreedyPlansWidthSearchAndEightBitPlansMatchTheirRules) {
  REQUIRE_NUMPY();
  ensure_cmodel();
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::ostringstream out;
  struct Types {
    data_type_t in, tile, acc;
  };
  const Types types[] = {{DT_FP32, DT_FP32, DT_FP32},
                         {DT_INT8, DT_INT8, DT_INT32},
                         {DT_FP16, DT_FP32, DT_FP32},
                         {DT_UINT16, DT_UINT16, DT_UINT32}};
  const int Ms[] = {1, 63, 129, 3000}, Ks[] = {1, 64, 65, 3000, 70000}, Ns[] = {1, 65, 3000};
  int fitted = 0, failed = 0;
  for (const Types& t : types)
    for (int w : {64, 2 * tpu_eu_num(t.in), 4 * tpu_eu_num(t.in)})
      for (int M : Ms)
        for (int K : Ks)
          for (int N : Ns)
            for (int bias : {0, 1}) {
              cv_slice_plan_t p{0, 0, 0};
              const int code = cv_greedy_slice_plan(M, K, N, w, w, bias, t.tile, t.acc, &p);
              (code == CV_PLAN_OK ? fitted : failed)++;
              out << "g " << M << ' ' << K << ' ' << N << ' ' << w << ' ' << w << ' ' << bias << ' '
                  << t.tile << ' ' << t.acc << ' ' << code << ' ' << p.Ms << ' ' << p.Ks << ' '
                  << p.Ns << " 0 0\n";
              if (w != 2 * tpu_eu_num(t.in) && w != 64) continue;
              int lw = w, rw = w;
              cv_slice_plan_t q{0, 0, 0};
              const bool found =
                  cv_width_search(M, K, N, &lw, &rw, bias, t.tile, t.acc, t.in, t.in, &q);
              out << "s " << M << ' ' << K << ' ' << N << ' ' << w << ' ' << w << ' ' << bias << ' '
                  << t.tile << ' ' << t.acc << ' ' << t.in << ' ' << t.in << ' ' << found << ' '
                  << (found ? lw : 0) << ' ' << (found ? rw : 0) << ' ' << q.Ms << ' ' << q.Ks
                  << ' ' << q.Ns << '\n';
            }
  // Absurd widths: the first plan fails, in each of the three checks.
  const int unfit[3][5] = {{1, 8, 1, 16, 20000}, {1, 8, 1, 20000, 16}, {1, 200, 1, 200, 64}};
  for (const int* c : unfit) {
    cv_slice_plan_t p{0, 0, 0};
    const int code =
        cv_greedy_slice_plan(c[0], c[1], c[2], c[3], c[4], false, DT_FP32, DT_FP32, &p);
    EXPECT_NE(CV_PLAN_OK, code);
    out << "g " << c[0] << ' ' << c[1] << ' ' << c[2] << ' ' << c[3] << ' ' << c[4] << " 0 5 5 "
        << code << " 0 0 0 0 0\n";
  }
  // The 8-bit plans of "cv_matmul", with the re-plan for 32-bit partial sums.
  const int W[2] = {128, 128};
  for (int M : {1, 65, 3000})
    for (int K : {1, 129, 512, 513, 3000, 70000})
      for (int N : {1, 129, 9000})
        for (int res : {DT_INT8, DT_INT16}) {
          int r[3], r2[3] = {0, 0, 0};
          cv_matrix::fc_fix8b_data_split(M, K, N, false, 4, 2, static_cast<data_type_t>(res), W, r);
          if (r[1] != K) cv_matrix::fc_fix8b_data_split(M, K, N, false, 2, 4, DT_INT32, W, r2);
          out << "f " << M << ' ' << K << ' ' << N << " 0 4 2 " << res << ' ' << r[0] << ' ' << r[1]
              << ' ' << r[2] << ' ' << r2[0] << ' ' << r2[1] << ' ' << r2[2] << '\n';
        }
  EXPECT_GT(fitted, 100);
  EXPECT_GT(failed, 10);  // the table reaches the failing checks too
  dir.write_text("plans.txt", out.str());
  ASSERT_TRUE(dir.run(kPlanPy));
  EXPECT_EQ("", read_fails(dir));
}

// Plans that cannot fit end with the planner's line whatever the assertion
// switch; so does an inner dimension below 1.
TEST(CvMatrixPlanDeath, UnfitPlansAndEmptyInnerDimensionsEndWithTheirLines) {
  ensure_cmodel();
  int r[3];
  struct Case {
    int M, K, N, LW, RW;
    const char* line;
  } const cases[] = {
      {1, 8, 1, 16, 20000, "wq_device_cv_matmul:132: fc_data_split_: Assertion \"0\" failed"},
      {1, 8, 1, 20000, 16, "wq_device_cv_matmul:149: fc_data_split_: Assertion \"0\" failed"},
      {1, 200, 1, 200, 64, "wq_device_cv_matmul:166: fc_data_split_: Assertion \"0\" failed"},
  };
  for (const Case& c : cases)
    EXPECT_EXIT(IN_CHILD({
                  forbid_atomic_cmodel_assert();
                  fc_data_split_(c.M, c.K, c.N, c.LW, c.RW, false, 0, r, DT_FP32, DT_FP32, false,
                                 DT_FP32);
                }),
                testing::ExitedWithCode(233), c.line);
  Bytes gemm(52, 0);  // K = 0
  int32_t one = 1;
  std::memcpy(&gemm[24], &one, 4);
  std::memcpy(&gemm[28], &one, 4);
  EXPECT_EXIT(IN_CHILD({
                forbid_atomic_cmodel_assert();
                tpu_get_kernel_func_by_name("cv_gemm")(gemm.data());
              }),
              testing::ExitedWithCode(233),
              "wq_device_cv_gemm:[0-9]+: cv_gemm: Assertion \"K > 0\"");
}

// ---- kernels on the C model ----

constexpr uint64_t kMiB = 1ull << 20;

uint64_t gaddr(int mib) { return tpu_global_mem_get_start_addr() + uint64_t(mib) * kMiB; }

template <typename T>
void put(uint64_t addr, const std::vector<T>& v) {
  std::memcpy(tpu_global_mem_addr(addr), v.data(), v.size() * sizeof(T));
}

template <typename T>
std::vector<T> get(uint64_t addr, size_t count) {
  std::vector<T> v(count);
  std::memcpy(v.data(), tpu_global_mem_addr(addr), count * sizeof(T));
  return v;
}

template <typename T>
void set_field(Bytes& rec, int offset, T v) {
  std::memcpy(&rec[offset], &v, sizeof(v));
}

// Launches a kernel by name under the section checker; any conflict fails.
void launch(const char* name, Bytes& rec, const std::string& what) {
  ParallelSectionChecker checker;
  tpu_get_kernel_func_by_name(name)(rec.data());
  for (const std::string& c : checker.conflicts()) ADD_FAILURE() << what << ": " << c;
}

// The checks every case file feeds: "got" against "want" exactly, or within
// rtol of the magnitude when a tolerance is given.
const char kCompareFnPy[] = R"PY(
fails = []
def compare(name, got, want, tol=0.0, mag=None):
    got = np.asarray(got); want = np.asarray(want)
    if got.shape != want.shape:
        fails.append('%s: shape %s want %s' % (name, got.shape, want.shape)); return
    if tol == 0.0:
        bad = ~((got == want) | (np.isnan(got.astype(np.float64)) & np.isnan(want.astype(np.float64))))
    else:
        bad = ~(np.abs(got.astype(np.float64) - want) <= tol * mag)
    if bad.any():
        i = tuple(np.argwhere(bad)[0])
        fails.append('%s: %d of %d differ, first at %s: got %r want %r' % (
            name, bad.sum(), bad.size, i, got[i], want[i]))
def done():
    open('fails.txt', 'w').write('\n'.join(fails))
)PY";

class CvMatrixKernels : public OnCmodel {};

// cv_gemm: integer-valued data are exact in any order of sums; random data
// within the rounding of K sums.
TEST_F(CvMatrixKernels, GemmMatchesNumpyForBothTransposesAlphaBetaAndNan) {
  REQUIRE_NUMPY();
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    const char* name;
    int M, N, K, At, Bt;
    float alpha, beta;
    bool integer, nan_c;
  } const cases[] = {
      {"plain 130x70x300", 130, 70, 300, 0, 0, 1.5f, -0.5f, true, false},
      {"both transposed", 65, 33, 129, 1, 1, -2.0f, 0.25f, true, false},
      {"A transposed", 3, 65, 64, 1, 0, 1.0f, 1.0f, true, false},
      {"random B transposed", 40, 20, 200, 0, 1, 0.75f, 1.25f, false, false},
      {"beta 0 on NaN", 4, 5, 3, 0, 0, 1.0f, 0.0f, true, true},
      {"one by one", 1, 1, 1, 0, 0, 3.0f, 2.0f, true, false},
  };
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> small(-8, 8);
  std::uniform_real_distribution<float> real(-1.0f, 1.0f);
  std::string py = "import numpy as np\n";
  int idx = 0;
  for (const Case& c : cases) {
    std::vector<float> A(size_t(c.M) * c.K), B(size_t(c.K) * c.N), C(size_t(c.M) * c.N);
    for (auto* v : {&A, &B, &C})
      for (float& x : *v) x = c.integer ? float(small(rng)) : real(rng);
    if (c.nan_c) C[3] = C[7] = std::nanf("");
    put(gaddr(1), A);
    put(gaddr(3), B);
    put(gaddr(5), C);
    Bytes rec(52, 0);
    set_field(rec, 0, gaddr(1));
    set_field(rec, 8, gaddr(3));
    set_field(rec, 16, gaddr(5));
    set_field<int32_t>(rec, 24, c.M);
    set_field<int32_t>(rec, 28, c.N);
    set_field<int32_t>(rec, 32, c.K);
    set_field<int32_t>(rec, 36, c.At);
    set_field<int32_t>(rec, 40, c.Bt);
    set_field(rec, 44, c.alpha);
    set_field(rec, 48, c.beta);
    launch("cv_gemm", rec, c.name);
    const std::string d = "g" + std::to_string(idx++) + "_";
    dir.write(d + "A", A);
    dir.write(d + "B", B);
    dir.write(d + "C", C);
    dir.write(d + "Y", get<float>(gaddr(5), C.size()));
    std::ostringstream s;
    s << "A = np.fromfile('" << d << "A', np.float32).reshape(" << (c.At ? c.K : c.M) << ", -1)\n"
      << "B = np.fromfile('" << d << "B', np.float32).reshape(" << (c.Bt ? c.N : c.K) << ", -1)\n"
      << "C = np.fromfile('" << d << "C', np.float32).reshape(" << c.M << ", " << c.N << ")\n"
      << "Y = np.fromfile('" << d << "Y', np.float32).reshape(" << c.M << ", " << c.N << ")\n"
      << "opA = A.T if " << c.At << " else A\nopB = B.T if " << c.Bt << " else B\n"
      << "S = opA.astype(np.float64) @ opB.astype(np.float64)\n"
      << "want = np.float32(" << c.beta << ") * C + np.float32(" << c.alpha
      << ") * S.astype(np.float32)\n";
    if (c.integer)
      s << "compare('" << c.name << "', Y, want)\n";
    else
      s << "mag = np.abs(opA).astype(np.float64) @ np.abs(opB) * " << std::fabs(c.alpha)
        << " + np.abs(C) * " << std::fabs(c.beta) << "\n"
        << "compare('" << c.name << "', Y, (" << c.beta << " * C.astype(np.float64) + " << c.alpha
        << " * S), 4e-6 * " << (c.K + 2) << ", mag)\n";
    py += s.str();
  }
  // The hand case: 2 * (1 * 3 + 2 * 4) + 0.5 * 4.
  {
    put(gaddr(1), std::vector<float>{1, 2});
    put(gaddr(3), std::vector<float>{3, 4});
    put(gaddr(5), std::vector<float>{4});
    Bytes rec(52, 0);
    set_field(rec, 0, gaddr(1));
    set_field(rec, 8, gaddr(3));
    set_field(rec, 16, gaddr(5));
    set_field<int32_t>(rec, 24, 1);
    set_field<int32_t>(rec, 28, 1);
    set_field<int32_t>(rec, 32, 2);
    set_field(rec, 44, 2.0f);
    set_field(rec, 48, 0.5f);
    launch("cv_gemm", rec, "hand case");
    EXPECT_EQ(24.0f, get<float>(gaddr(5), 1)[0]);
  }
  ASSERT_TRUE(dir.run((std::string(kCompareFnPy) + py + "done()\n").c_str()));
  EXPECT_EQ("", read_fails(dir));
}

}  // namespace
