// Field arithmetic of the column hash on the C model: every operation on
// planes of random elements and the edge values 0, 1, r-1 and R mod r, every
// lane and position checked against Python integers in one run.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../firmware_core/src/global_layer/nodechip_fr.h"
#include "backend_test_util.h"
#include "kernel_test_util.h"

namespace {

using Fe = std::array<uint16_t, 16>;

constexpr Fe kZero{};
// Limb 0 is the least significant, so a lone 1 in the first slot is the integer 1; the list
// initialiser leaves the other fifteen limbs zero.
constexpr Fe kOne{1};
// The modulus itself is not spelled out: below_r compares with this largest valid element instead.
constexpr Fe kRMinus1{0,      0,      0xffff, 0xffff, 0x5bfe, 0xfffe, 0xa402, 0x53bd,
                      0xd805, 0x09a1, 0xd808, 0x3339, 0x7d48, 0x299d, 0xa753, 0x73ed};
// One less than kRMinus1, with the borrow running through the two zero limbs into limb 2 (0xffff
// becomes 0xfffe). It serves both as filler for the result area and as the expected (r-1)+(r-1).
constexpr Fe kRMinus2{0xffff, 0xffff, 0xfffe, 0xffff, 0x5bfe, 0xfffe, 0xa402, 0x53bd,
                      0xd805, 0x09a1, 0xd808, 0x3339, 0x7d48, 0x299d, 0xa753, 0x73ed};
// 2^256 mod r: 1 in Montgomery form.
constexpr Fe kMontOne{0xfffe, 0xffff, 0x0001, 0x0000, 0x4802, 0x0003, 0xb7fa, 0x5884,
                      0x4ff5, 0xecbc, 0x4fef, 0x998c, 0x056f, 0xacc5, 0xb159, 0x1824};

// r - (2^256 mod r): -1 in Montgomery form.
constexpr Fe kMontMinusOne{0x0003, 0x0000, 0xfffd, 0xffff, 0x13fc, 0xfffb, 0xec08, 0xfb38,
                           0x880f, 0x1ce5, 0x8818, 0x99ad, 0x77d8, 0x7cd8, 0xf5f9, 0x5bc8};

// Local layout of the cases (bytes in every lane).
constexpr uint32_t kE = 0x0000, kX = 0x4000, kY = 0x8000, kR = 0xC000, kT = 0x10000, kM = 0x14000,
                   kC = 0x18000, kB = 0x19000, kRow = 0x1A000;
constexpr int kLanes = 64;

// Compares from the top limb down; the first limb that differs decides.
bool below_r(const Fe& v) {
  for (int j = 15; j >= 0; --j)
    if (v[j] != kRMinus1[j]) return v[j] < kRMinus1[j];
  return true;  // r - 1 itself
}

// Draws again until the value is reduced, so the result is uniform below r. Clearing the top bit
// keeps retries rare: the top limb of r is 0x73ed out of 0x8000, so about nine draws in ten are
// kept.
Fe random_fe(std::mt19937& rng) {
  for (;;) {
    Fe v;
    for (auto& l : v) l = static_cast<uint16_t>(rng());
    v[15] &= 0x7fff;
    if (below_r(v)) return v;
  }
}

// Prints the top limb first, four digits per limb, so equal elements always give equal 64-digit
// strings.
std::string hex(const Fe& v) {
  std::string s;
  char buf[8];
  for (int j = 15; j >= 0; --j) {
    std::snprintf(buf, sizeof(buf), "%04x", v[j]);
    s += buf;
  }
  return s;
}

// A plane holds one 16-bit limb of W elements, rounded up to 64 bytes: W = 1 or 32 gives 64, W =
// 33 gives 128.
uint32_t plane_bytes(int W) { return (2u * static_cast<uint32_t>(W) + 63u) & ~63u; }

// Elements indexed (vector * 64 + lane) * W + position.
void put_vec(uint32_t base, const std::vector<Fe>& v, int n, int W) {
  const uint32_t P = plane_bytes(W);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < kLanes; ++c)
      for (int w = 0; w < W; ++w)
        for (int j = 0; j < 16; ++j) {
          // Limb j of vector i has a plane of its own, number 16 i + j. With W = 1, limb 2 of
          // vector 1 is plane 18, at byte 1152 from the base.
          const uint32_t at = base + static_cast<uint32_t>(16 * i + j) * P + 2u * w;
          *static_cast<uint16_t*>(tpu_local_mem_addr(c, at)) = v[(i * kLanes + c) * W + w][j];
        }
}

// Inverse of put_vec; the two must keep the same plane and element order, or the comparisons pair
// up the wrong elements.
std::vector<Fe> get_vec(uint32_t base, int n, int W) {
  const uint32_t P = plane_bytes(W);
  std::vector<Fe> v(static_cast<size_t>(n) * kLanes * W);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < kLanes; ++c)
      for (int w = 0; w < W; ++w)
        for (int j = 0; j < 16; ++j) {
          const uint32_t at = base + static_cast<uint32_t>(16 * i + j) * P + 2u * w;
          v[(i * kLanes + c) * W + w][j] = *static_cast<uint16_t*>(tpu_local_mem_addr(c, at));
        }
  return v;
}

// A table row: the n constants, element-major, on every lane.
void put_row(const std::vector<Fe>& row) {
  for (int c = 0; c < kLanes; ++c)
    std::memcpy(tpu_local_mem_addr(c, kRow), row.data(), row.size() * sizeof(Fe));
}

// Where the second operand comes from: the y planes, one table constant per vector, the same table
// with vector 0 of x as first operand throughout, one constant for everything, or nothing.
enum Second { VEC, ROW, REPEATED_X, CONST, NONE };
struct Op {
  const char* name;
  const char* check;  // the oracle's operation
  Second second;
  std::function<void(int n, int W, const uint16_t* c)> run;
};

// These wrappers give kernels with different operand kinds one signature for the table; only FR_VC
// uses the constant passed in.
#define FR_VV(f) [](int n, int W, const uint16_t*) { f(kR, kX, kY, kT, kM, kC, kB, n, W); }
#define FR_VR(f) [](int n, int W, const uint16_t*) { f(kR, kX, kRow, kT, kM, kC, kB, n, W); }
#define FR_VC(f) [](int n, int W, const uint16_t* c) { f(kR, kX, c, kT, kM, kC, kB, n, W); }
#define FR_V(f) [](int n, int W, const uint16_t*) { f(kR, kX, kT, kM, kC, kB, n, W); }

const Op kOps[] = {
    {"nodechip_fr_mul", "mul", VEC, FR_VV(nodechip_fr_mul)},
    {"nodechip_fr_mul_v2", "mul", VEC, FR_VV(nodechip_fr_mul_v2)},
    {"nodechip_fr_mul_v3", "mul", ROW, FR_VR(nodechip_fr_mul_v3)},
    {"nodechip_fr_mul_v4", "mul", REPEATED_X, FR_VR(nodechip_fr_mul_v4)},
    {"nodechip_fr_mul_C", "mul", CONST, FR_VC(nodechip_fr_mul_C)},
    {"nodechip_fr_mul_C_v2", "mul", CONST, FR_VC(nodechip_fr_mul_C_v2)},
    {"nodechip_fr_add", "add", VEC, FR_VV(nodechip_fr_add)},
    {"nodechip_fr_add_v2", "add", VEC, FR_VV(nodechip_fr_add_v2)},
    {"nodechip_fr_add_v3", "add", ROW, FR_VR(nodechip_fr_add_v3)},
    {"nodechip_fr_add_C", "add", CONST, FR_VC(nodechip_fr_add_C)},
    {"nodechip_fr_add_C_v2", "add", CONST, FR_VC(nodechip_fr_add_C_v2)},
    {"nodechip_fr_into_repr", "repr", NONE, FR_V(nodechip_fr_into_repr)},
    {"nodechip_fr_into_repr_v2", "repr", NONE, FR_V(nodechip_fr_into_repr_v2)},
};

class ColumnHashField : public OnCmodel {};

TEST_F(ColumnHashField, EveryOperationMatchesPythonIntegersOnEveryLaneAndPosition) {
  std::mt19937 rng(154);
  std::string lines;
  struct Shape {
    int n, W;
  };
  // Several positions per lane and several vectors are tried separately. Twelve vectors at W = 1
  // take 12 * 16 * 64 = 0x3000 bytes, inside the 0x4000 between the operand areas.
  for (const Shape s : {Shape{1, 1}, Shape{1, 3}, Shape{12, 1}}) {
    const size_t count = static_cast<size_t>(s.n) * kLanes * s.W;
    std::vector<Fe> x(count), y(count), row(s.n);
    for (auto& v : x) v = random_fe(rng);
    for (auto& v : y) v = random_fe(rng);
    for (auto& v : row) v = random_fe(rng);
    // The edge values, against random partners and each other.
    const Fe xs[] = {kZero, kOne, kRMinus1, kMontOne, kMontMinusOne};
    const Fe ys[] = {y[0], kMontOne, kRMinus1, y[3], kMontMinusOne};
    // Pairs are matched by index: element 2 is r-1 with r-1, element 4 is -1 with -1 in Montgomery
    // form. The direct checks on got[2] and got[4] below rely on this order.
    for (size_t e = 0; e < 5 && e < count; ++e) x[e] = xs[e], y[e] = ys[e];
    row[0] = kMontOne;
    const Fe c = random_fe(rng);
    // The operands are written once for all operations, so a kernel that damaged its inputs would
    // make later operations disagree with the host copies.
    put_vec(kX, x, s.n, s.W);
    put_vec(kY, y, s.n, s.W);
    put_row(row);
    for (const Op& op : kOps) {
      SCOPED_TRACE(std::string(op.name) + " n=" + std::to_string(s.n) +
                   " W=" + std::to_string(s.W));
      // Neighbouring table entries often expect the same result. Without a refill, a kernel that
      // wrote nothing could pass on its predecessor's output.
      put_vec(kR, std::vector<Fe>(count, kRMinus2), s.n, s.W);
      op.run(s.n, s.W, c.data());
      const std::vector<Fe> got = get_vec(kR, s.n, s.W);
      for (size_t e = 0; e < count; ++e) {
        // With n = 12 and W = 1, element 130 is lane 2 of vector 2: it takes row[2], and a
        // repeated first operand takes x[2].
        const size_t vector = e / (kLanes * s.W);
        const Fe& a = op.second == REPEATED_X ? x[e % (kLanes * s.W)] : x[e];
        const Fe& b = op.second == VEC     ? y[e]
                      : op.second == CONST ? c
                      : op.second == NONE  ? kZero
                                           : row[vector];
        lines += std::string(op.check) + " " + hex(a) + " " + hex(b) + " " + hex(got[e]) + "\n";
      }
      if (s.n == 1 && s.W == 1 && op.second == VEC) {
        // (r-1)(r-1) in Montgomery form is the form of 1; (r-1)+(r-1) is r-2.
        if (std::string(op.check) == "mul")
          EXPECT_EQ(hex(kMontOne), hex(got[4]));
        else
          EXPECT_EQ(hex(kRMinus2), hex(got[2]));
      }
    }
  }
  // The process id keeps test processes running at the same time from sharing a file.
  const std::string file = testing::TempDir() + "column_hash_field_" + std::to_string(getpid());
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // Python opens it.
  std::ofstream(file) << lines;
  const std::string cmd = std::string(QY_TEST_PYTHON) +
                          " '" QY_TEST_SOURCE_DIR "/tests/field_oracle.py' '" + file + "' 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, p);
  char buf[512];
  while (std::fgets(buf, sizeof(buf), p) != nullptr) out += buf;
  // pclose waits for the script, so the file may be removed only after it.
  const int status = pclose(p);
  std::remove(file.c_str());
  EXPECT_EQ(0, status) << out;
}

TEST_F(ColumnHashField, MontgomeryEntryAndExitGiveBackTheValueInBothFamilies) {
  std::mt19937 rng(7);
  const int n = 11, W = 1;
  std::vector<Fe> x(static_cast<size_t>(n) * kLanes * W);
  for (auto& v : x) v = random_fe(rng);
  x[0] = kRMinus1;
  x[1] = kZero;
  put_vec(kX, x, n, W);
  // Multiplying by this constant enters Montgomery form, and into_repr leaves it, so the pair must
  // return x exactly.
  nodechip_fr_mul_C(kY, kX, BLS12_381_RR, kT, kM, kC, kB, n, W);
  nodechip_fr_into_repr(kR, kY, kT, kM, kC, kB, n, W);
  EXPECT_EQ(x, get_vec(kR, n, W));
  nodechip_fr_mul_C_v2(kY, kX, BLS12_381_RR, kT, kM, kC, kB, n, W);
  nodechip_fr_into_repr_v2(kY, kY, kT, kM, kC, kB, n, W);  // in place
  EXPECT_EQ(x, get_vec(kY, n, W));
}

TEST_F(ColumnHashField, ElementMajorSlotsTransposeToPlanesAndBack) {
  std::mt19937 rng(11);
  const int n = 11, W = 3;
  // Three elements take 96 bytes, so each slot ends in 32 bytes of padding that the transpose has
  // to step over.
  const uint32_t slot = 128;  // ALIGN64(32 W)
  std::vector<Fe> x(static_cast<size_t>(n) * kLanes * W);
  for (auto& v : x) v = random_fe(rng);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < kLanes; ++c)
      std::memcpy(tpu_local_mem_addr(c, kE + i * slot), &x[(i * kLanes + c) * W], W * sizeof(Fe));
  nodechip_u256_trans(kX, kE, slot, true, n, W);
  EXPECT_EQ(x, get_vec(kX, n, W));
  const Fe tag{2047};
  // Appends a twelfth vector behind the eleven transposed ones, holding the same constant in every
  // lane and position.
  nodechip_u256_set(kX + 11 * 16 * plane_bytes(W), tag.data(), W);
  // Clears the original slots, so the comparison below cannot succeed on data left from before the
  // round trip.
  for (int c = 0; c < kLanes; ++c) std::memset(tpu_local_mem_addr(c, kE), 0, 12 * slot);
  nodechip_u256_trans(kX, kE, slot, false, 12, W);
  for (int c = 0; c < kLanes; ++c)
    for (int i = 0; i < 12; ++i)
      for (int w = 0; w < W; ++w) {
        Fe got;
        std::memcpy(&got, tpu_local_mem_addr(c, kE + i * slot + 32 * w), sizeof(Fe));
        ASSERT_EQ(hex(i < n ? x[(i * kLanes + c) * W + w] : tag), hex(got))
            << "lane " << c << " vector " << i << " position " << w;
      }
}

TEST(ColumnHashFieldDeath, OverlappingWorkAreasEndWithTheirAssertionLines) {
  // This suite has no fixture, so the model is brought up here, before any child is started.
  ensure_cmodel();
  struct Case {
    std::function<void()> call;
    const char* line;
  };
  const Case cases[] = {
      {[] { nodechip_fr_add_v2(kM, kX, kY, kT, kM, kC, kB, 1, 1); },
       "nodechip_fr_add_v2: Assertion \"R != M\" failed"},
      {[] { nodechip_fr_add(kR, kX, kY, kT, kM, kC, kC, 1, 1); },
       "nodechip_fr_add: Assertion \"C != B\" failed"},
      {[] { nodechip_fr_mul_v3(kR, kX, kRow, kT, kRow, kC, kB, 12, 1); },
       "nodechip_fr_mul_v3: Assertion \"M != R && M != X && M != Y\" failed"},
      {[] { nodechip_fr_mul_C_v2(kR, kM, BLS12_381_RR, kT, kM, kC, kB, 1, 1); },
       "nodechip_fr_mul_C_v2: Assertion \"M != R && M != X\" failed"},
      {[] { nodechip_fr_into_repr(kM, kX, kT, kM, kC, kB, 1, 1); },
       "nodechip_fr_into_repr: Assertion \"M != R && M != X\" failed"},
  };
  // Each call reuses one area for two roles. It runs in a child because the failed assertion ends
  // the process; the pattern leaves the source line number open.
  for (const Case& c : cases)
    EXPECT_EXIT(IN_CHILD(c.call()), testing::ExitedWithCode(233),
                std::string("firmware_core/src/global_layer/nodechip_fr:[0-9]+: ") + c.line);
}

}  // namespace
