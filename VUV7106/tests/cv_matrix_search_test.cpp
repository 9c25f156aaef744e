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

// A named namespace: the test program is built in unity groups, where
// another file's unnamed helpers may share this translation unit.
namespace cv_matrix_test {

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

// Gives back the whole mismatch list as one string, which is empty when the script found no
// difference. A file that could not be opened also gives an empty string, so callers first assert
// that the script ran and only then compare this result with "".
std::string read_fails(const OracleDir& dir) {
  std::ifstream f(dir.path("fails.txt"));
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Each plan becomes one line of plans.txt: a letter for the kind, the arguments, then six result
// numbers. The script recomputes the six from the arguments, so the field order here has to agree
// with the parameter order of greedy, search and fix8b. Kinds with fewer results are padded with
// zeros, because the parser takes the last six fields as the result.
TEST(CvMatrixPlan, GreedyPlansWidthSearchAndEightBitPlansMatchTheirRules) {
  REQUIRE_NUMPY();
  ensure_cmodel();
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::ostringstream out;
  struct Types {
    // The stored input type sets the EU counts and the speed estimates of the width search, the
    // tile type sizes the operand slices, and the accumulation type sizes the result slice. They
    // differ where an input is widened: the FP16 row plans with FP32 tiles.
    data_type_t in, tile, acc;
  };
  const Types types[] = {{DT_FP32, DT_FP32, DT_FP32},
                         {DT_INT8, DT_INT8, DT_INT32},
                         {DT_FP16, DT_FP32, DT_FP32},
                         {DT_UINT16, DT_UINT16, DT_UINT32}};
  // The sizes sit on both sides of the 64 boundary and past the planner's 65535 limit. For K =
  // 70000 the starting K slice count is (70000 - 1) / 65535 = 1, so it is the later fit checks
  // that must raise it. With four type rows, three widths and both bias values this makes 1440
  // greedy plans.
  const int Ms[] = {1, 63, 129, 3000}, Ks[] = {1, 64, 65, 3000, 70000}, Ns[] = {1, 65, 3000};
  int fitted = 0, failed = 0;
  for (const Types& t : types)
    for (int w : {64, 2 * tpu_eu_num(t.in), 4 * tpu_eu_num(t.in)})
      for (int M : Ms)
        for (int K : Ks)
          for (int N : Ns)
            for (int bias : {0, 1}) {
              // The model returns zero sizes with an error code, so the struct starts at zero for
              // the row of a failed plan to be comparable.
              cv_slice_plan_t p{0, 0, 0};
              const int code = cv_greedy_slice_plan(M, K, N, w, w, bias, t.tile, t.acc, &p);
              (code == CV_PLAN_OK ? fitted : failed)++;
              // Eight arguments, the code and three sizes, then two zeros as padding up to six
              // results. The types are printed as their numeric codes, which are the keys of the
              // EU and SZ tables in the script.
              out << "g " << M << ' ' << K << ' ' << N << ' ' << w << ' ' << w << ' ' << bias << ' '
                  << t.tile << ' ' << t.acc << ' ' << code << ' ' << p.Ms << ' ' << p.Ks << ' '
                  << p.Ns << " 0 0\n";
              // The search runs from 64 and from twice the EU count. By the EU table of the
              // script, INT8 has the widths 64, 128 and 256 and skips 256, while FP32 has 64, 32
              // and 64 and skips none.
              if (w != 2 * tpu_eu_num(t.in) && w != 64) continue;
              // Both widths go in as the starting point and come back as the widths chosen, so the
              // row below prints w for the arguments and lw, rw for the results.
              int lw = w, rw = w;
              cv_slice_plan_t q{0, 0, 0};
              const bool found =
                  cv_width_search(M, K, N, &lw, &rw, bias, t.tile, t.acc, t.in, t.in, &q);
              // When even the first plan fails the model returns six zeros. The widths still hold
              // numbers in that case, so they are printed as 0 here.
              out << "s " << M << ' ' << K << ' ' << N << ' ' << w << ' ' << w << ' ' << bias << ' '
                  << t.tile << ' ' << t.acc << ' ' << t.in << ' ' << t.in << ' ' << found << ' '
                  << (found ? lw : 0) << ' ' << (found ? rw : 0) << ' ' << q.Ms << ' ' << q.Ks
                  << ' ' << q.Ns << '\n';
            }
  // Absurd widths: the first plan fails, in each of the three checks.
  const int unfit[3][5] = {{1, 8, 1, 16, 20000}, {1, 8, 1, 20000, 16}, {1, 200, 1, 200, 64}};
  // One triple for each error code, with the order M, K, N, LW, RW. In the first, one result row
  // of width 20000 in FP32 takes 20000 * 4 = 80000 bytes against the limit of 32768, and M and N
  // have nothing left to split: code 1. The second has the same excess in the left tile: code 2.
  // The third needs 200 * 64 * 4 = 51200 bytes for the right tile with K in a single width group:
  // code 3.
  for (const int* c : unfit) {
    cv_slice_plan_t p{0, 0, 0};
    const int code =
        cv_greedy_slice_plan(c[0], c[1], c[2], c[3], c[4], false, DT_FP32, DT_FP32, &p);
    EXPECT_NE(CV_PLAN_OK, code);
    // The text "0 5 5" stands for no bias and DT_FP32 for both types. After the code come the
    // three zero sizes and the two padding zeros.
    out << "g " << c[0] << ' ' << c[1] << ' ' << c[2] << ' ' << c[3] << ' ' << c[4] << " 0 5 5 "
        << code << " 0 0 0 0 0\n";
  }
  // The 8-bit plans of "cv_matmul", with the re-plan for 32-bit running sums.
  const int W[2] = {128, 128};
  // K = 512 and 513 straddle the split. Four banks of 16384 bytes hold 65536 / 128 = 512 rows of
  // one 128-wide group, so 512 stays whole and 513 is cut to slices of 512. N = 9000 exceeds 128 *
  // 64 = 8192 and is cut as well.
  for (int M : {1, 65, 3000})
    for (int K : {1, 129, 512, 513, 3000, 70000})
      for (int N : {1, 129, 9000})
        for (int res : {DT_INT8, DT_INT16}) {
          int r[3], r2[3] = {0, 0, 0};
          cv_matrix::fc_fix8b_data_split(M, K, N, false, 4, 2, static_cast<data_type_t>(res), W, r);
          // A cut K means that partial sums must be kept between slices. The second plan therefore
          // sizes the result as INT32 and exchanges the bank shares, two for the weights and four
          // for the result, which lowers the largest K slice to 32768 / 128 = 256. When K stays
          // whole r2 remains zero, as the script expects.
          if (r[1] != K) cv_matrix::fc_fix8b_data_split(M, K, N, false, 2, 4, DT_INT32, W, r2);
          out << "f " << M << ' ' << K << ' ' << N << " 0 4 2 " << res << ' ' << r[0] << ' ' << r[1]
              << ' ' << r[2] << ' ' << r2[0] << ' ' << r2[1] << ' ' << r2[2] << '\n';
        }
  // These two bounds guard the table itself: if a change of sizes left hardly any fitting or
  // failing plans, the comparison would still pass but prove little.
  EXPECT_GT(fitted, 100);
  EXPECT_GT(failed, 10);  // the table reaches the failing checks too
  dir.write_text("plans.txt", out.str());
  // The script reads plans.txt from the directory, so the rows must be written before it runs. It
  // reports at most the first 20 mismatches.
  ASSERT_TRUE(dir.run(kPlanPy));
  EXPECT_EQ("", read_fails(dir));
}

// Plans that cannot fit end with the planner's line whatever the assertion
// switch; so does an inner dimension below 1.
TEST(CvMatrixPlanDeath, UnfitPlansAndEmptyInnerDimensionsEndWithTheirLines) {
  // The model is brought up in the parent, before the death statements start their children.
  ensure_cmodel();
  int r[3];
  // These are the same three size sets that give codes 1, 2 and 3 in the planner test above, so
  // each one must end at a different assertion line.
  struct Case {
    int M, K, N, LW, RW;
    const char* line;
  } const cases[] = {
      {1, 8, 1, 16, 20000, "wq_device_cv_matmul:132: fc_data_split_: Assertion \"0\" failed"},
      {1, 8, 1, 20000, 16, "wq_device_cv_matmul:149: fc_data_split_: Assertion \"0\" failed"},
      {1, 200, 1, 200, 64, "wq_device_cv_matmul:166: fc_data_split_: Assertion \"0\" failed"},
  };
  // An assertion ends the process, so each plan runs in a child; the exit code and the text on
  // stderr are both checked. The line is used as a regular expression.
  for (const Case& c : cases)
    EXPECT_EXIT(IN_CHILD({
                  forbid_atomic_cmodel_assert();
                  fc_data_split_(c.M, c.K, c.N, c.LW, c.RW, false, 0, r, DT_FP32, DT_FP32, false,
                                 DT_FP32);
                }),
                testing::ExitedWithCode(233), c.line);
  // M at offset 24 and N at offset 28 are set to 1, so the product is not empty and K = 0 is the
  // one size out of range.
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

// Test buffers are placed at whole MiB offsets from the start of global memory. Nothing here
// checks a buffer's size, so a test has to leave a gap at least as large as its data.
uint64_t gaddr(int mib) { return tpu_global_mem_get_start_addr() + uint64_t(mib) * kMiB; }

template <typename T>
void put(uint64_t addr, const std::vector<T>& v) {
  // Copies raw bytes straight into the model's global memory, so T must be trivially copyable and
  // the values already in the form the kernel reads.
  std::memcpy(tpu_global_mem_addr(addr), v.data(), v.size() * sizeof(T));
}

template <typename T>
std::vector<T> get(uint64_t addr, size_t count) {
  // The count is in elements of T, not bytes. Tests that read results of several types use uint8_t
  // and multiply by the element size themselves.
  std::vector<T> v(count);
  std::memcpy(v.data(), tpu_global_mem_addr(addr), count * sizeof(T));
  return v;
}

template <typename T>
void set_field(Bytes& rec, int offset, T v) {
  // The number of bytes written is the size of T, so the argument must have exactly the field's
  // type; callers name int32_t where deduction could pick another. The copy also allows unaligned
  // fields, such as the 64-bit addresses at offsets 12, 20 and 28 of the cv_matmul record.
  std::memcpy(&rec[offset], &v, sizeof(v));
}

// Launches a kernel by name under the section checker; any conflict fails.
// Returns the number of parallel sections it ran.
int launch(const char* name, Bytes& rec, const std::string& what) {
  // The checker must exist before the kernel starts, since its conflicts and section count are
  // read after the kernel returns. Conflicts are added as non-fatal failures, so every one is
  // listed and the caller still gets its count.
  ParallelSectionChecker checker;
  tpu_get_kernel_func_by_name(name)(rec.data());
  for (const std::string& c : checker.conflicts()) ADD_FAILURE() << what << ": " << c;
  return checker.sections();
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

// The "cv_gemm" record over A, B and C at 1, 3 and 5 MiB.
Bytes gemm_record(int M, int N, int K, int At, int Bt, float alpha, float beta) {
  // Three 8-byte addresses, five 4-byte integers and two floats: 24 + 20 + 8 = 52 bytes. N comes
  // before K in the integers, unlike the argument order of the planners.
  Bytes rec(52, 0);
  set_field(rec, 0, gaddr(1));
  set_field(rec, 8, gaddr(3));
  set_field(rec, 16, gaddr(5));
  const int32_t ints[5] = {M, N, K, At, Bt};
  for (int i = 0; i < 5; ++i) set_field(rec, 24 + 4 * i, ints[i]);
  set_field(rec, 44, alpha);
  set_field(rec, 48, beta);
  return rec;
}

// cv_gemm: integer-valued data are exact in any order of sums; random data
// within the rounding of K sums.
TEST_F(CvMatrixKernels, GemmMatchesNumpyForBothTransposesAlphaBetaAndNan) {
  REQUIRE_NUMPY();
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // The integer flag selects small integers and an exact comparison; otherwise the data are random
  // floats compared with a tolerance. The nan_c flag plants NaNs in C before the launch.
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
  // A fixed seed, with one generator running through the cases, repeats the same data from run to
  // run. Adding or moving a case changes the data of those after it.
  std::mt19937 rng(7);
  // Integers up to 8 keep the sums exact in FP32: with K = 300 a sum is at most 64 * 300 = 19200
  // in magnitude, far below 2^24, and the factors of the integer cases add at most two fractional
  // bits.
  std::uniform_int_distribution<int> small(-8, 8);
  std::uniform_real_distribution<float> real(-1.0f, 1.0f);
  std::string py = "import numpy as np\n";
  int idx = 0;
  for (const Case& c : cases) {
    // The element counts are the same with or without a transpose. The flags change just how
    // kernel and script interpret the shape, for example K x M for A when At is set.
    std::vector<float> A(size_t(c.M) * c.K), B(size_t(c.K) * c.N), C(size_t(c.M) * c.N);
    for (auto* v : {&A, &B, &C})
      for (float& x : *v) x = c.integer ? float(small(rng)) : real(rng);
    // With N = 5 these are the elements (0, 3) and (1, 2) of C. The expected result keeps them as
    // NaN, because 0 * NaN is NaN, so the kernel must not skip C when beta is 0. The compare
    // function accepts NaN against NaN.
    if (c.nan_c) C[3] = C[7] = std::nanf("");
    put(gaddr(1), A);
    put(gaddr(3), B);
    put(gaddr(5), C);
    Bytes rec = gemm_record(c.M, c.N, c.K, c.At, c.Bt, c.alpha, c.beta);
    launch("cv_gemm", rec, c.name);
    const std::string d = "g" + std::to_string(idx++) + "_";
    dir.write(d + "A", A);
    dir.write(d + "B", B);
    // The kernel writes its result over C in global memory. The input C for the script is
    // therefore taken from the host vector, and only Y is read back.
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
    // Exact equality for the integer cases. For random data the allowed error is 4e-6 * (K + 2)
    // times the same product formed from absolute values, about 8.1e-4 of that magnitude for K =
    // 200, so cancellation in the sum does not make the bound too tight.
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
    Bytes rec = gemm_record(1, 1, 2, 0, 0, 2.0f, 0.5f);
    launch("cv_gemm", rec, "hand case");
    EXPECT_EQ(24.0f, get<float>(gaddr(5), 1)[0]);
  }
  // The compare function has to come first and done() last, because done() is what writes
  // fails.txt.
  ASSERT_TRUE(dir.run((std::string(kCompareFnPy) + py + "done()\n").c_str()));
  EXPECT_EQ("", read_fails(dir));
}

// ---- flat searches ----

// Element decoding by type code, the sort engine's exchange rule for the
// top k, and the checks of one search case.
const char kSearchPy[] = R"PY(
RAWT = {0: np.uint8, 1: np.int8, 3: np.uint16, 5: np.float32, 6: np.uint16, 7: np.int16,
        8: np.uint32, 9: np.int32, 11: np.uint16}

def decode(name, code):
    a = np.fromfile(name, RAWT[code])
    if code == 3:
        return a.view(np.float16).astype(np.float64)
    if code == 11:
        return (a.astype(np.uint32) << 16).view(np.float32).astype(np.float64)
    return a.astype(np.float64)

def engine_topk(row, bits, k, desc):
    # Exchange passes (every later entry that ties or beats the one held
    # moves forward), then runs of one bit pattern that start within the k
    # first are put in ascending index order.
    n = len(row)
    ent = [(row[i], bits[i], i) for i in range(n)]
    if n <= 200:
        for p_ in range(n - 1):
            for q in range(p_ + 1, n):
                if (ent[p_][0] <= ent[q][0]) if desc else (ent[p_][0] >= ent[q][0]):
                    ent[p_], ent[q] = ent[q], ent[p_]
    else:
        # The same passes over many entries without NaNs: a stable sort of
        # the reversed entries.
        ent = sorted(ent[::-1], key=lambda e: -e[0] if desc else e[0])
    s_ = 0
    while s_ < k and s_ < n:
        e_ = s_
        while e_ + 1 < n and ent[e_ + 1][1] == ent[s_][1]:
            e_ += 1
        ent[s_:e_ + 1] = sorted(ent[s_:e_ + 1], key=lambda e: e[2])
        s_ = e_ + 1
    return [e[0] for e in ent[:k]], [e[2] for e in ent[:k]]

def check_search(d, name, l2, Q, dim, V, k, trans, cin, cout, exact):
    X = decode(d + 'X', cin).reshape(Q, dim)
    Y = decode(d + 'Y', cin)
    Y = Y.reshape(V, dim) if trans else Y.reshape(dim, V).T
    raw = np.fromfile(d + 'S', RAWT[cout])
    S = raw.reshape(Q, V)
    if l2:
        qn = np.fromfile(d + 'qn', np.float32).astype(np.float64)
        yn = np.fromfile(d + 'yn', np.float32).astype(np.float64)
        want = qn[:, None] + yn[None, :] - 2 * (X @ Y.T)
        mag = qn[:, None] + yn[None, :] + 2 * (np.abs(X) @ np.abs(Y).T)
    else:
        want = X @ Y.T
        mag = np.abs(X) @ np.abs(Y).T
    if cout == 5 and exact:
        want = want.astype(np.float32)
    if exact:
        compare(name + ' scores', S, want)
    else:
        compare(name + ' scores', S.astype(np.float64), want, 4e-6 * (dim + 3), mag)
    tv = np.fromfile(d + 'tv', RAWT[cout]).reshape(Q, k)
    ti = np.fromfile(d + 'ti', np.int32).reshape(Q, k)
    bits = raw.view(np.uint32).reshape(Q, V)
    for i in range(Q):
        v, ix = engine_topk(S[i].tolist(), bits[i].tolist(), k, not l2)
        compare('%s row %d top values' % (name, i), tv[i], np.array(v, dtype=S.dtype))
        compare('%s row %d top indices' % (name, i), ti[i], np.array(ix, dtype=np.int32))
)PY";

// One search problem, run in both database layouts. The l2 flag selects the kernel and, with it,
// the two extra norm inputs. The slice minimums do not steer the kernel: they assert that the plan
// for these sizes still cuts Q and V as the case intends. k must lie between 1 and V.
struct SearchCase {
  const char* name;
  bool l2;
  int Q, dim, V, k;
  data_type_t in, out;
  int data;  // 0 small integers, 1 random floats, 2 values k / 64, 3 the hand case
  int min_row_slices, min_n_slices;
  bool copies_over_a_bank = false;  // both FP32 tile copies of 16-bit inputs
};

int esize_of(data_type_t t) { return tpu_data_type_size(t); }

// Stored elements of the values in type t (all exact in it).
Bytes encode(const std::vector<float>& v, data_type_t t) {
  // Every element passes through a 32-bit word whose low bytes are then copied, which relies on a
  // little-endian host. For INT8 the value -2 becomes 0xFFFFFFFE and is stored as the byte 0xFE.
  Bytes b(v.size() * esize_of(t));
  for (size_t i = 0; i < v.size(); ++i) {
    uint32_t raw = 0;
    switch (t) {
      case DT_FP32:
        std::memcpy(&raw, &v[i], 4);
        break;
      case DT_FP16:
        raw = raw_of(v[i], FP16);
        break;
      case DT_BFP16:
        raw = raw_of(v[i], BFP16);
        break;
      default:
        // The step through int32_t matters for negative values, since converting a negative float
        // directly to an unsigned type is undefined.
        raw = static_cast<uint32_t>(static_cast<int32_t>(v[i]));
        break;
    }
    std::memcpy(&b[i * esize_of(t)], &raw, esize_of(t));
  }
  return b;
}

// Holds the two steps of a search test: run launches one case in one layout and saves its inputs
// and outputs, and run_table checks the plan, makes the data, calls run twice for each case and
// has a single script check all the saved files.
class CvFlatSearch : public OnCmodel {
 protected:
  // Runs the case in the layout given; returns the score matrix bytes.
  Bytes run(const OracleDir& dir, const std::string& d, const SearchCase& c, bool trans,
            const std::vector<float>& X, const std::vector<float>& Yv) {
    // The gaps fit the largest case: a database of 8200 * 64 FP32 values takes 2099200 bytes,
    // slightly over 2 MiB, so the scores start 3 MiB after the database. The last buffer, at 10
    // MiB, has 1 MiB, which gives the total of 11.
    const uint64_t x = gaddr(1), y = gaddr(2), S = gaddr(5), tv = gaddr(7), ti = gaddr(8),
                   qn = gaddr(9), yn = gaddr(10);
    // A non-fatal check, because the ASSERT macros of GoogleTest return without a value and cannot
    // be used in a function that returns one.
    EXPECT_LE(11 * kMiB, cmodel_get_global_mem_size(0));
    // The database as stored: V rows of dim, or dim rows of V.
    std::vector<float> Ys(Yv.size());
    // Yv holds one vector after another. For the hand case {1, 0, .5, .5, 0, 2} the layout of dim
    // rows becomes {1, .5, 0, 0, .5, 2}, and with trans set the order is left as it is.
    for (int j = 0; j < c.V; ++j)
      for (int e = 0; e < c.dim; ++e)
        Ys[trans ? size_t(j) * c.dim + e : size_t(e) * c.V + j] = Yv[size_t(j) * c.dim + e];
    const Bytes xb = encode(X, c.in), yb = encode(Ys, c.in);
    put(x, xb);
    put(y, yb);
    // Makes scores that the kernel fails to write stand out. It also removes the scores of the
    // previous layout, which would otherwise look like a correct result of this run. Four bytes
    // per score suit every output type in the tables.
    std::memset(tpu_global_mem_addr(S), 0xCD, size_t(c.Q) * c.V * 4);
    // The squared norms are summed in double and rounded once to FP32. The L2 kernel receives them
    // as inputs, and the script forms its expected distance from the same rounded values, so their
    // rounding does not count as an error.
    std::vector<float> qnorm(c.Q), ynorm(c.V);
    for (int i = 0; i < c.Q; ++i) {
      double a = 0;
      for (int e = 0; e < c.dim; ++e)
        a += double(X[size_t(i) * c.dim + e]) * X[size_t(i) * c.dim + e];
      qnorm[i] = float(a);
    }
    for (int j = 0; j < c.V; ++j) {
      double a = 0;
      for (int e = 0; e < c.dim; ++e)
        a += double(Yv[size_t(j) * c.dim + e]) * Yv[size_t(j) * c.dim + e];
      ynorm[j] = float(a);
    }
    // Five addresses and seven integers make 40 + 28 = 68 bytes. L2 inserts two norm addresses
    // after the database address, which adds 16 bytes and shifts every later field; o carries that
    // shift once the two common addresses are written.
    Bytes rec(c.l2 ? 84 : 68, 0);
    int o = 0;
    set_field(rec, o, x);
    set_field(rec, o + 8, y);
    if (c.l2) {
      set_field(rec, 16, qn);
      set_field(rec, 24, yn);
      put(qn, qnorm);
      put(yn, ynorm);
      o = 16;
    }
    set_field(rec, o + 16, S);
    set_field(rec, o + 24, tv);
    set_field(rec, o + 32, ti);
    // The order is dim, Q, V, k, layout flag, input type, output type. With o = 0 they start at
    // offset 40, which puts the types at 60 and 64.
    const int32_t ints[7] = {c.dim, c.Q, c.V, c.k, trans ? 1 : 0, c.in, c.out};
    for (int i = 0; i < 7; ++i) set_field(rec, o + 40 + 4 * i, ints[i]);
    EXPECT_GT(launch(c.l2 ? "faiss_api_indexflatL2" : "faiss_api_indexflatIP", rec, c.name), 1)
        << c.name << ": the product runs in parallel sections";
    // Kept as bytes whatever the output type, so that the caller can compare the two layouts bit
    // for bit.
    const Bytes Sb = get<uint8_t>(S, size_t(c.Q) * c.V * 4);
    dir.write(d + "X", xb);
    dir.write(d + "Y", yb);
    dir.write(d + "S", Sb);
    dir.write(d + "tv", get<uint8_t>(tv, size_t(c.Q) * c.k * 4));
    dir.write(d + "ti", get<uint8_t>(ti, size_t(c.Q) * c.k * 4));
    dir.write(d + "qn", qnorm);
    dir.write(d + "yn", ynorm);
    return Sb;
  }

  // The slice checks repeat the planning with the arguments expected of the kernel, so the widths,
  // types and bias flag below must be kept in step with it. Python runs once, after the last case,
  // on the calls collected in py.
  void run_table(const SearchCase* cases, size_t n) {
    REQUIRE_NUMPY();
    OracleDir dir;
    ASSERT_TRUE(dir.ok());
    // The generator is shared by the cases, so inserting a case changes the data of all later ones
    // that draw random values.
    std::mt19937 rng(11);
    // The narrow integer ranges make equal scores frequent, which exercises the order of ties in
    // the top k. The multiples of 1/64 up to 2 fit the significand of BF16, and their products
    // summed over dim = 128 stay within 2^21 steps of 1/4096, so FP32 holds the sums exactly.
    std::uniform_int_distribution<int> ints(-2, 2), uints(0, 3), k64(-128, 128);
    std::uniform_real_distribution<float> real(-1.0f, 1.0f);
    std::string py;
    for (size_t i = 0; i < n; ++i) {
      const SearchCase& c = cases[i];
      // The plan the kernel makes, so each case shows the slicing it is for.
      const bool half = c.in == DT_FP16 || c.in == DT_BFP16;
      // The type of the running sums: FP32 for every floating input, otherwise the 32-bit integer
      // with the signedness of the input.
      const data_type_t acc = !tpu_is_data_type_int(c.in)         ? DT_FP32
                              : tpu_is_data_type_signed_int(c.in) ? DT_INT32
                                                                  : DT_UINT32;
      // The search starts at two EU rows for the inner product and four for L2, and widens lw and
      // rw in place. In the L2 case with V = 8200, the rules in kPlanPy take rw from 64 to 80,
      // because loading the right matrix is estimated slower than the product; Ns then drops from
      // 8192 to 5120.
      int lw = (c.l2 ? 4 : 2) * tpu_eu_num(c.in), rw = lw;
      cv_slice_plan_t plan{};
      ASSERT_TRUE(cv_width_search(c.Q, c.dim, c.V, &lw, &rw, c.l2, half ? DT_FP32 : c.in, acc, c.in,
                                  c.in, &plan));
      // Rounded-up divisions give the slice counts. Q = 130 with Ms = 65 gives (130 + 64) / 65 =
      // 2, and V = 8200 with Ns = 5120 also gives 2.
      EXPECT_GE((c.Q + plan.Ms - 1) / plan.Ms, c.min_row_slices) << c.name;
      EXPECT_GE((c.V + plan.Ns - 1) / plan.Ns, c.min_n_slices) << c.name;
      // Both FP32 copies must be larger than one memory bank for the case to show what it is for.
      // For Q = 100, dim = 128 and V = 64 at width 64 the left tile takes 100 * 64 * 4 = 25600
      // bytes and the right one 128 * 64 * 4 = 32768, against a bank of 16384.
      if (c.copies_over_a_bank) {
        const int64_t bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
        EXPECT_GT(cv_tile_footprint(plan.Ms, (plan.Ks + lw - 1) / lw, lw, DT_FP32), bank);
        EXPECT_GT(cv_tile_footprint(plan.Ks, (plan.Ns + rw - 1) / rw, rw, DT_FP32), bank);
      }
      std::vector<float> X(size_t(c.Q) * c.dim), Y(size_t(c.V) * c.dim);
      // Two queries and three database vectors of two elements. They replace the sized vectors, so
      // this data kind goes only with Q = 2, dim = 2 and V = 3. The inner products are [1, .5, 0]
      // and [0, .5, 2], the squared distances [0, .5, 5] and [2, .5, 1].
      if (c.data == 3) {
        X = {1, 0, 0, 1};
        Y = {1, 0, 0.5f, 0.5f, 0, 2};
      } else {
        // Unsigned inputs draw from 0 to 3, because a negative value would wrap to a large one
        // when encoded and no longer match the norms computed from the floats.
        for (auto* v : {&X, &Y})
          for (float& e : *v)
            e = c.data == 1 ? real(rng)
                : c.data == 2
                    ? float(k64(rng)) / 64.0f
                    : float(tpu_is_data_type_signed_int(c.in) || !tpu_is_data_type_int(c.in)
                                ? ints(rng)
                                : uints(rng));
      }
      const std::string d0 = "s" + std::to_string(i) + "a_", d1 = "s" + std::to_string(i) + "b_";
      // Both runs use the same addresses, so the second overwrites the first in global memory. The
      // first survives in its files and in the returned bytes.
      const Bytes rows = run(dir, d0, c, false, X, Y);
      const Bytes trans = run(dir, d1, c, true, X, Y);
      if (c.data == 3) {
        // Worked by hand: IP [1, .5] / [0, 1] and [2, .5] / [2, 1]; L2
        // [0, .5] / [0, 1] and [.5, 1] / [1, 2].
        const std::vector<float> want_v =
            c.l2 ? std::vector<float>{0, 0.5f, 0.5f, 1} : std::vector<float>{1, 0.5f, 2, 0.5f};
        const std::vector<int32_t> want_i =
            c.l2 ? std::vector<int32_t>{0, 1, 1, 2} : std::vector<int32_t>{0, 1, 2, 1};
        // Global memory holds the results of the V-row layout at this point; the script checks
        // those of the other layout from the files.
        EXPECT_EQ(want_v, get<float>(gaddr(7), 4)) << c.name;
        EXPECT_EQ(want_i, get<int32_t>(gaddr(8), 4)) << c.name;
      }
      EXPECT_TRUE(rows == trans) << c.name << ": the two database layouts give other scores";
      for (const std::string& d : {d0, d1}) {
        std::ostringstream s;
        // The prefix selects the files, and the second one marks the V-row layout. The last
        // argument asks for exact scores unless the data are random floats.
        s << "check_search('" << d << "', '" << c.name << (d == d0 ? " dim rows" : " V rows")
          << "', " << (c.l2 ? 1 : 0) << ", " << c.Q << ", " << c.dim << ", " << c.V << ", " << c.k
          << ", " << (d == d1 ? 1 : 0) << ", " << c.in << ", " << c.out << ", "
          << (c.data == 1 ? 0 : 1) << ")\n";
        py += s.str();
      }
    }
    ASSERT_TRUE(dir.run((std::string(kCompareFnPy) + kSearchPy + py + "done()\n").c_str()));
    EXPECT_EQ("", read_fails(dir));
  }
};

TEST_F(CvFlatSearch, InnerProductMatchesNumpyForEveryInputTypeAndBothLayouts) {
  // Where k equals V the whole order of a row is compared, not just its head. The integer cases
  // repeat scores often, so they check that equal scores come out by ascending index, as
  // engine_topk prescribes.
  const SearchCase cases[] = {
      {"hand case", false, 2, 2, 3, 2, DT_FP32, DT_FP32, 3, 1, 1},
      {"FP32 random, k = V", false, 5, 70, 40, 40, DT_FP32, DT_FP32, 1, 1, 1},
      {"FP32 row slices, k = 1", false, 300, 8, 10, 1, DT_FP32, DT_FP32, 1, 2, 1},
      {"FP16 exact, tiles over a bank", false, 100, 128, 64, 5, DT_FP16, DT_FP32, 2, 1, 1, true},
      {"BF16 exact", false, 6, 40, 33, 33, DT_BFP16, DT_FP32, 2, 1, 1},
      {"INT8 ties to FP32", false, 7, 20, 30, 30, DT_INT8, DT_FP32, 0, 1, 1},
      {"UINT8 ties to UINT32", false, 3, 300, 20, 6, DT_UINT8, DT_UINT32, 0, 1, 1},
      {"INT16 to INT32", false, 3, 9, 12, 12, DT_INT16, DT_INT32, 0, 1, 1},
  };
  run_table(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(CvFlatSearch, L2MatchesNumpyForBothLayoutsRowSlicesAndAOnceScaledQueryTile) {
  // With one K slice and two N slices the query tile can serve both parts of the database. The
  // scores of the second part then show whether the factor 2 of the cross term was applied once: a
  // second scaling would give qn + yn - 4xy in place of qn + yn - 2xy.
  const SearchCase cases[] = {
      {"hand case", true, 2, 2, 3, 2, DT_FP32, DT_FP32, 3, 1, 1},
      {"exact, k = V", true, 4, 30, 25, 25, DT_FP32, DT_FP32, 2, 1, 1},
      {"row slices of 65, k = 1", true, 130, 8, 20, 1, DT_FP32, DT_FP32, 1, 2, 1},
      {"one K slice, two N slices", true, 2, 64, 8200, 3, DT_FP32, DT_FP32, 2, 1, 2},
  };
  run_table(cases, sizeof(cases) / sizeof(cases[0]));
}

// Integer sums of the K slices add with saturation: a sum that
// passes the accumulation type's bound stays there, and later negative
// slices count down from the bound.
TEST_F(CvFlatSearch, IntegerSliceSumsSaturateAtTheAccumulationBounds) {
  REQUIRE_NUMPY();
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // Long enough for the sums to cross the bounds. In INT8, 127 * 127 = 16129 passes 2^31 - 1 after
  // about 133144 elements; in UINT8, 255 * 255 * 140000 is about 9.1e9, above 2^32 - 1.
  const int dim = 140000;
  std::string py;
  struct Case {
    const char* name;
    data_type_t in, out;
    int x, y, y_tail, tail;  // y_tail for the last `tail` elements
  } const cases[] = {
      {"INT8 past the INT32 bound", DT_INT8, DT_INT32, 127, 127, -127, 5000},
      {"UINT8 past the UINT32 bound", DT_UINT8, DT_UINT32, 255, 255, 255, 0},
  };
  int idx = 0;
  for (const Case& c : cases) {
    int lw = 128, rw = 128;
    cv_slice_plan_t plan{};
    // The plan supplies Ks, the step at which the model below clamps. By the planner's rules it is
    // 256 here, so 140000 elements make 547 slices.
    ASSERT_TRUE(cv_width_search(1, dim, 1, &lw, &rw, false, c.in,
                                c.in == DT_INT8 ? DT_INT32 : DT_UINT32, c.in, c.in, &plan));
    ASSERT_GT((dim + plan.Ks - 1) / plan.Ks, 100) << "the case needs many K slices";
    Bytes X(dim, static_cast<uint8_t>(c.x)), Y(dim, static_cast<uint8_t>(c.y));
    // The tail pulls the INT8 sum back down from its bound. With a tail of 0 the loop does nothing
    // and the UINT8 sum stays at the bound.
    for (int e = dim - c.tail; e < dim; ++e) Y[e] = static_cast<uint8_t>(c.y_tail);
    put(gaddr(1), X);
    put(gaddr(2), Y);
    // An inner-product record with one query, one database vector and k = 1, so the layout flag
    // makes no difference and the top value must equal the single score.
    Bytes rec(68, 0);
    set_field(rec, 0, gaddr(1));
    set_field(rec, 8, gaddr(2));
    set_field(rec, 16, gaddr(5));
    set_field(rec, 24, gaddr(7));
    set_field(rec, 32, gaddr(8));
    const int32_t ints[7] = {dim, 1, 1, 1, 0, c.in, c.out};
    for (int i = 0; i < 7; ++i) set_field(rec, 40 + 4 * i, ints[i]);
    launch("faiss_api_indexflatIP", rec, c.name);
    const std::string d = "t" + std::to_string(idx++) + "_";
    dir.write(d + "X", X);
    dir.write(d + "Y", Y);
    dir.write(d + "S", get<uint8_t>(gaddr(5), 4));
    dir.write(d + "tv", get<uint8_t>(gaddr(7), 4));
    std::ostringstream s;
    const bool sgn = c.in == DT_INT8;
    // The model adds slice by slice and clamps after each. For INT8 with Ks = 256 it reaches
    // 2147483647 and ends at 2068257999, whereas a single clamp of the full sum would leave
    // 2096770000. The assert in the script demands that difference in the signed case; in the
    // unsigned case both ways end at the bound, so it is switched off.
    s << "X = np.fromfile('" << d << "X', " << (sgn ? "np.int8" : "np.uint8")
      << ").astype(np.int64)\n"
      << "Y = np.fromfile('" << d << "Y', " << (sgn ? "np.int8" : "np.uint8")
      << ").astype(np.int64)\n"
      << "lo, hi = " << (sgn ? "-2**31, 2**31 - 1" : "0, 2**32 - 1") << "\n"
      << "acc = 0\nfor k0 in range(0, " << dim << ", " << plan.Ks << "):\n"
      << "    acc = min(max(acc + int((X[k0:k0 + " << plan.Ks << "] * Y[k0:k0 + " << plan.Ks
      << "]).sum()), lo), hi)\n"
      << "assert acc != min(max(int((X * Y).sum()), lo), hi) or " << (sgn ? 0 : 1) << "\n"
      << "raw = " << (sgn ? "np.int32" : "np.uint32") << "\n"
      << "compare('" << c.name << "', np.fromfile('" << d << "S', raw), np.array([acc], raw))\n"
      << "compare('" << c.name << " top', np.fromfile('" << d
      << "tv', raw), np.array([acc], raw))\n";
    py += s.str();
  }
  ASSERT_TRUE(dir.run((std::string(kCompareFnPy) + py + "done()\n").c_str()));
  EXPECT_EQ("", read_fails(dir));
}

// Empty products write nothing; an inner dimension below 1 ends every
// kernel with "K > 0" whatever the assertion switch.
struct EmptyCase {
  // The offsets let one test body fill the records of kernels whose fields are ordered
  // differently. A type_at of -1 marks a record without type fields, and unit is the name that the
  // assertion text begins with.
  const char* kernel;
  int size, m_at, n_at, k_at, type_at;  // record size, offsets of M (or Q), N (or V), K (or dim)
  const char* unit;
};
const EmptyCase kEmptyCases[] = {
    {"cv_gemm", 52, 24, 28, 32, -1, "wq_device_cv_gemm"},
    {"cv_matmul", 64, 0, 4, 8, -1, "wq_device_cv_matmul"},
    {"faiss_api_indexflatIP", 68, 44, 48, 40, 60, "wq_device_faiss_indexflatIP"},
    {"faiss_api_indexflatL2", 84, 60, 64, 56, 76, "wq_device_faiss_indexflatL2"},
};

// Builds a record that is valid apart from the sizes passed in, so that an ending or a stray write
// can be put down to those sizes.
Bytes empty_record(const EmptyCase& c, int m, int n, int k) {
  Bytes rec(c.size, 0);
  // Fills the 8-byte slots that lie wholly before the sizes, at 1 MiB, 2 MiB and so on. With m_at
  // = 24 that is three addresses, with 44 five and with 60 seven; cv_matmul has its sizes first
  // and gets none here.
  for (int o = 0; o + 8 <= c.m_at && o < 56; o += 8) set_field(rec, o, gaddr(1 + o / 8));
  if (c.size == 64) {  // cv_matmul: the addresses follow the sizes
    set_field(rec, 12, gaddr(1));
    set_field(rec, 20, gaddr(2));
    set_field(rec, 28, gaddr(3));
  }
  set_field<int32_t>(rec, c.m_at, m);
  set_field<int32_t>(rec, c.n_at, n);
  set_field<int32_t>(rec, c.k_at, k);
  // The k of the top-k search sits two integers before the input type, with the layout flag
  // between them left at 0.
  if (c.type_at >= 0) {
    set_field<int32_t>(rec, c.type_at, DT_FP32);
    set_field<int32_t>(rec, c.type_at + 4, DT_FP32);
    set_field<int32_t>(rec, c.type_at - 8, 1);  // k
  }
  return rec;
}

TEST_F(CvMatrixKernels, EmptyProductsWriteNothing) {
  for (const EmptyCase& c : kEmptyCases)
    for (int zero_m : {0, 1}) {
      // Marks the first 4096 bytes at each address a record can hold, inputs included. The records
      // use 1 to 7 MiB at most, so the eighth mark lies beyond them.
      for (int mib = 1; mib <= 8; ++mib) std::memset(tpu_global_mem_addr(gaddr(mib)), 0x5A, 4096);
      // One outer size is 0 and the other 3, while K = 4 is valid, so the kernel has to return
      // normally without reaching the "K > 0" assertion.
      Bytes rec = empty_record(c, zero_m ? 0 : 3, zero_m ? 3 : 0, 4);
      launch(c.kernel, rec, c.kernel);
      for (int mib = 1; mib <= 8; ++mib) {
        const Bytes after = get<uint8_t>(gaddr(mib), 4096);
        EXPECT_EQ(Bytes(4096, 0x5A), after) << c.kernel << (zero_m ? " M = 0" : " N = 0");
      }
    }
}

TEST(CvMatrixKernelsDeath, AnInnerDimensionBelowOneEndsEveryKernel) {
  ensure_cmodel();
  for (const EmptyCase& c : kEmptyCases)
    for (int k : {0, -3}) {
      // M and N are 2, so the product is not empty and the bad inner dimension is what ends the
      // kernel.
      Bytes rec = empty_record(c, 2, 2, k);
      EXPECT_EXIT(IN_CHILD({
                    forbid_atomic_cmodel_assert();
                    tpu_get_kernel_func_by_name(c.kernel)(rec.data());
                  }),
                  testing::ExitedWithCode(233),
                  std::string(c.unit) + ":[0-9]+: [a-zA-Z0-9_]+: Assertion \"K > 0\" failed")
          << c.kernel;
    }
  const int W[2] = {128, 128};
  int r[3];
  // Calls the planner directly with N = 0: the output slice is min(0, 128 * 64) = 0, which breaks
  // the first condition of its final assertion.
  EXPECT_EXIT(IN_CHILD(cv_matrix::fc_fix8b_data_split(4, 8, 0, false, 4, 2, DT_INT8, W, r)),
              testing::ExitedWithCode(233),
              "wq_device_cv_matmul:710: fc_fix8b_data_split: Assertion \"output_neuron_slice > 0 "
              "&& input_neuron_slice > 0 && batch_slice > 0\" failed");
}

TEST(CvFlatSearchDeath, OtherTypesAndBadSortCountsEndWithTheirLines) {
  ensure_cmodel();
  // Sizes are fixed at dim = 4, Q = 2 and V = 3, so the types and k decide the outcome. L2 takes
  // seven addresses and the inner product five, in the same order as in CvFlatSearch::run.
  auto record = [](bool l2, int in, int out, int k) {
    Bytes rec(l2 ? 84 : 68, 0);
    const int o = l2 ? 16 : 0;
    for (int i = 0; i < (l2 ? 7 : 5); ++i) set_field(rec, 8 * i, gaddr(1 + i));
    const int32_t ints[7] = {4, 2, 3, k, 0, in, out};
    for (int i = 0; i < 7; ++i) set_field(rec, o + 40 + 4 * i, ints[i]);
    return rec;
  };
  // The first four cases use type combinations that the kernels refuse, with a valid k. The last
  // has valid types but k = 4 for only three scores. The texts are regular expressions, hence the
  // escaped bars.
  struct Case {
    bool l2;
    int in, out, k;
    const char* line;
  } const cases[] = {
      {true, DT_FP16, DT_FP32, 1,
       "wq_device_faiss_indexflatL2:213: calc_squared_L2distance: Assertion \"R_dtype == "
       "DT_FP32 && Y_dtype == DT_FP32\" failed"},
      {false, DT_FP16, DT_FP16, 1,
       "wq_device_faiss_indexflatIP:209: _general_matmul_: Assertion \"Y_dtype == DT_FP32 \\|\\| "
       "Y_dtype == L_dtype\" failed"},
      {false, DT_INT8, DT_INT16, 1,
       "wq_device_faiss_indexflatIP:227: _general_matmul_: Assertion \"Y_dtype == DT_INT32"},
      {false, DT_FP32, DT_INT32, 1,
       "wq_device_faiss_indexflatIP:235: _general_matmul_: Assertion \"R_dtype == DT_FP32"},
      {false, DT_FP32, DT_FP32, 4, "Assertion \"K > 0 && K <= len\" failed"},
  };
  for (const Case& c : cases) {
    Bytes rec = record(c.l2, c.in, c.out, c.k);
    EXPECT_EXIT(IN_CHILD(tpu_get_kernel_func_by_name(c.l2 ? "faiss_api_indexflatL2"
                                                          : "faiss_api_indexflatIP")(rec.data())),
                testing::ExitedWithCode(233), c.line);
  }
}

// ---- cv_matmul ----

const char kMatmulPy[] = R"PY(
def check_matmul(d, name, M, K, N, Ls, Rs, shift, mode, trans, scale, offset):
    L = np.fromfile(d + 'L', np.int8 if Ls else np.uint8).astype(np.int64).reshape(M, K)
    R = np.fromfile(d + 'R', np.int8 if Rs else np.uint8).astype(np.int64)
    R = R.reshape(N, K).T if trans else R.reshape(K, N)
    acc = L @ R
    if mode == 2:
        want = acc.astype(np.float32) * np.float32(scale) + np.float32(offset)
        compare(name, np.fromfile(d + 'Y', np.float32).reshape(M, N), want)
        return
    if shift > 0:
        acc = ((acc >> (shift - 1)) + 1) >> 1
    bits = 16 if mode == 1 else 8
    lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if (Ls or Rs) else (0, (1 << bits) - 1)
    raw = {(8, 1): np.int8, (8, 0): np.uint8, (16, 1): np.int16, (16, 0): np.uint16}[(bits, int(bool(Ls or Rs)))]
    compare(name, np.fromfile(d + 'Y', raw).reshape(M, N), np.clip(acc, lo, hi).astype(raw))
)PY";

// The script multiplies in int64, then shifts with rounding and clamps to the output type, or
// scales in FP32 for mode 2. A shift by s is done as s - 1, add 1, then 1 more, which rounds
// halves up: with shift 3, 12 gives 2 and -12 gives -1.
TEST_F(CvMatrixKernels, MatmulModesMatchAnInt64ModelWithShiftAndSaturation) {
  REQUIRE_NUMPY();
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // Ls and Rs say whether an operand is signed, and one signed operand is enough to make the
  // output range signed. Mode 1 stores 16-bit results, mode 2 FP32 from scale and offset, and the
  // others 8-bit. With trans set R is stored as N rows of K.
  struct Case {
    const char* name;
    int M, K, N, Ls, Rs, shift, mode, trans;
    float scale, offset;
  } const cases[] = {
      {"mode 0 unsigned", 5, 40, 70, 0, 0, 7, 0, 0, 0, 0},
      {"mode 0 one signed, R transposed", 6, 33, 129, 1, 0, 5, 0, 1, 0, 0},
      {"mode 1 signed, running sums", 4, 600, 70, 1, 1, 3, 1, 0, 0, 0},
      {"mode 1 unsigned, running sums, R transposed", 3, 700, 20, 0, 0, 2, 1, 1, 0, 0},
      {"mode 2 one signed, K slices", 5, 600, 70, 0, 1, 0, 2, 0, 0.01f, -3.5f},
      {"mode 2 unsigned, R transposed", 7, 40, 130, 0, 0, 0, 2, 1, 1.0f / 3, 0.25f},
      {"mode 7 as mode 0", 5, 40, 70, 1, 1, 6, 7, 0, 0, 0},
  };
  std::mt19937 rng(5);
  // Drawn as int and narrowed, since the standard distribution does not accept 8-bit types. The
  // full byte range serves both signs, because the flags decide how a byte is read.
  std::uniform_int_distribution<int> byte(0, 255);
  std::string py;
  int idx = 0;
  for (const Case& c : cases) {
    if (c.mode != 2) {
      // The plans the case is for: whole K, or 32-bit running sums.
      const int W[2] = {128, 128};
      int r[3];
      cv_matrix::fc_fix8b_data_split(c.M, c.K, c.N, false, 4, 2, c.mode == 1 ? DT_INT16 : DT_INT8,
                                     W, r);
      // K above 512 has to be cut, as four 16384-byte banks hold 512 rows of a 128-wide group. The
      // cases with K = 600 and 700 thus go through 32-bit running sums and the others take K
      // whole.
      EXPECT_EQ(c.K > 512, r[1] != c.K) << c.name;
    }
    Bytes L(size_t(c.M) * c.K), R(size_t(c.K) * c.N);
    for (auto* v : {&L, &R})
      for (uint8_t& b : *v) b = static_cast<uint8_t>(byte(rng));
    put(gaddr(1), L);
    put(gaddr(3), R);
    const size_t ybytes = size_t(c.M) * c.N * (c.mode == 2 ? 4 : c.mode == 1 ? 2 : 1);
    // A fill pattern over exactly the result area, so elements left unwritten do not pass as
    // results of an earlier case.
    std::memset(tpu_global_mem_addr(gaddr(5)), 0xEE, ybytes);
    // The sizes come first, in the order M, N, K, which leaves the three addresses at offsets that
    // are not multiples of 8.
    Bytes rec(64, 0);
    set_field<int32_t>(rec, 0, c.M);
    set_field<int32_t>(rec, 4, c.N);
    set_field<int32_t>(rec, 8, c.K);
    set_field(rec, 12, gaddr(1));
    set_field(rec, 20, gaddr(3));
    set_field(rec, 28, gaddr(5));
    set_field<int32_t>(rec, 36, c.Ls);
    set_field<int32_t>(rec, 40, c.Rs);
    set_field<int32_t>(rec, 44, c.shift);
    set_field<int32_t>(rec, 48, c.mode);
    set_field<int32_t>(rec, 52, c.trans);
    set_field(rec, 56, c.scale);
    set_field(rec, 60, c.offset);
    EXPECT_GT(launch("cv_matmul", rec, c.name), 1) << c.name;
    const std::string d = "m" + std::to_string(idx++) + "_";
    dir.write(d + "L", L);
    dir.write(d + "R", R);
    dir.write(d + "Y", get<uint8_t>(gaddr(5), ybytes));
    std::ostringstream s;
    // Nine significant digits bring a float back unchanged from text. The default of six would
    // alter 1.0f / 3, and the exact comparison in mode 2 could then fail.
    s.precision(9);
    // Mode 7 is passed to the model as 0, which states the expectation that the kernel treats it
    // as the 8-bit mode.
    s << "check_matmul('" << d << "', '" << c.name << "', " << c.M << ", " << c.K << ", " << c.N
      << ", " << c.Ls << ", " << c.Rs << ", " << c.shift << ", " << (c.mode == 7 ? 0 : c.mode)
      << ", " << c.trans << ", " << c.scale << ", " << c.offset << ")\n";
    py += s.str();
  }
  ASSERT_TRUE(dir.run((std::string(kCompareFnPy) + kMatmulPy + py + "done()\n").c_str()));
  EXPECT_EQ("", read_fails(dir));
}

}  // namespace cv_matrix_test
