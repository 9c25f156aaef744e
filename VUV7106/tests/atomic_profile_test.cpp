// Cycle estimators: the examples of the cost model by hand, a numpy model of
// every formula over generated cases in both assertion-switch states, and the
// fatal checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "atomic_profile_oracle_py.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "get_atomic_profile.h"

namespace {

using args_t = std::vector<long long>;
using estimator_fn = std::function<atomic_profile_t(const args_t&)>;

// Arguments travel as long long so that one vector type can hold ints, 32-bit addresses and the
// 64-bit system address; this narrows one of them at the call.
int I(const args_t& a, size_t i) { return static_cast<int>(a[i]); }
// Used for local addresses, where 0xFFFFFFFF must arrive as 4294967295, the constant-operand
// marker, and not as a signed value.
uint32_t U(const args_t& a, size_t i) { return static_cast<uint32_t>(a[i]); }

// One row per estimator: its name in the case files, its argument count and
// the call.
const std::map<std::string, std::pair<size_t, estimator_fn>>& estimators() {
  // Built once, on the first call. The map sorts by name, so a loop over it visits the kinds in a
  // fixed order, and that order decides which random numbers a kind receives. A name here must
  // also be a key of KINDS in the Python model and, except for "gdma", have its own branch in
  // generate().
  static const std::map<std::string, std::pair<size_t, estimator_fn>> table = {
      {"conv",
       {8,
        [](const args_t& a) {
          return atomic_conv_get_profile(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5),
                                         I(a, 6), I(a, 7));
        }}},
      {"pool",
       {11,
        [](const args_t& a) {
          // Argument 9 is the address whose lane shifts the channel grouping: the model computes
          // (c + lane + 63) >> 6, with the lane taken from bit 18 upwards.
          return atomic_pool_depthwise_get_profile(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4),
                                                   I(a, 5), I(a, 6), I(a, 7), I(a, 8), U(a, 9),
                                                   I(a, 10));
        }}},
      {"mm",
       {12,
        [](const args_t& a) {
          return atomic_mm_get_profile(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5),
                                       I(a, 6), I(a, 7), U(a, 8), I(a, 9), I(a, 10), I(a, 11));
        }}},
      {"mm2",
       {7,
        [](const args_t& a) {
          // The op in argument 4 chooses the inner dimension in the model: argument 2 for op 4,
          // argument 3 for ops 5 and 6.
          return atomic_mm2_get_profile(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5),
                                        I(a, 6));
        }}},
      {"fused_linear",
       {6,
        [](const args_t& a) {
          return atomic_fused_linear_get_profile(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4),
                                                 U(a, 5));
        }}},
      {"fused_cmp",
       {6,
        [](const args_t& a) {
          return atomic_fused_cmp_get_profile(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), U(a, 5));
        }}},
      {"sfu",
       {8,
        [](const args_t& a) {
          return atomic_sfu_get_profile(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5),
                                        I(a, 6), U(a, 7));
        }}},
      {"vec_corr",
       {8,
        [](const args_t& a) {
          // Three precisions go in, and the model works at the smallest EU count of the three:
          // INT8 (64) mixed with FP32 (16) runs at 16.
          return atomic_vec_corr_get_profile(I(a, 0), I(a, 1), I(a, 2), I(a, 3), U(a, 4), I(a, 5),
                                             I(a, 6), I(a, 7));
        }}},
      {"ar",
       {21,
        [](const args_t& a) {
          // Arguments 13 to 15 are the A, B and R addresses. They are compared for equality to
          // detect in-place work, and R also supplies the start lane.
          return atomic_ar_get_profile(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5),
                                       I(a, 6), I(a, 7), I(a, 8), I(a, 9), I(a, 10), I(a, 11),
                                       I(a, 12), U(a, 13), U(a, 14), U(a, 15), I(a, 16), I(a, 17),
                                       I(a, 18), I(a, 19), I(a, 20));
        }}},
      {"rqdq",
       {8,
        [](const args_t& a) {
          // The model doubles the cycles when arguments 0 and 2 agree from bit 14 upwards;
          // argument 1 has no effect on the result.
          return atomic_rqdq_get_profile(U(a, 0), U(a, 1), U(a, 2), I(a, 3), I(a, 4), I(a, 5),
                                         I(a, 6), I(a, 7));
        }}},
      {"cw_trans",
       {6,
        [](const args_t& a) {
          return atomic_cw_trans_get_profile(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5));
        }}},
      {"sg",
       {7,
        [](const args_t& a) {
          // For op 2 the model splits argument 3 into two 16-bit extents and multiplies by both:
          // (9 << 16) | 11 contributes 11 x 9 = 99.
          return atomic_sg_get_profile(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5),
                                       U(a, 6));
        }}},
      {"sgl",
       {7,
        [](const args_t& a) {
          return atomic_sgl_get_profile(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5),
                                        U(a, 6));
        }}},
      {"lane_bc",
       {8,
        [](const args_t& a) {
          return atomic_lane_bc_get_profile(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5),
                                            U(a, 6), U(a, 7));
        }}},
      {"static_bc",
       {3,
        [](const args_t& a) { return atomic_static_bc_get_profile(I(a, 0), I(a, 1), I(a, 2)); }}},
      {"dis_bc", {2, [](const args_t& a) { return atomic_dis_bc_get_profile(I(a, 0), I(a, 1)); }}},
      {"gdma_tensor",
       {19,
        [](const args_t& a) {
          // A zero in the last argument makes the model ignore the four strides and treat the
          // transfer as dense: unit W strides and H strides equal to W.
          return atomic_gdma_tensor_get_profile(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4),
                                                I(a, 5), I(a, 6), I(a, 7), I(a, 8), I(a, 9),
                                                I(a, 10), I(a, 11), I(a, 12), I(a, 13), I(a, 14),
                                                I(a, 15), I(a, 16), I(a, 17), I(a, 18));
        }}},
      {"gdma_matrix",
       {12,
        [](const args_t& a) {
          return atomic_gdma_matrix_get_profile(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4),
                                                I(a, 5), I(a, 6), I(a, 7), I(a, 8), I(a, 9),
                                                I(a, 10), I(a, 11));
        }}},
      {"gdma_constant",
       {14,
        [](const args_t& a) {
          return atomic_gdma_constant_get_profile(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4),
                                                  I(a, 5), I(a, 6), I(a, 7), I(a, 8), I(a, 9),
                                                  I(a, 10), I(a, 11), I(a, 12), I(a, 13));
        }}},
      {"gdma_general",
       {5,
        [](const args_t& a) {
          return atomic_gdma_general_get_profile(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4));
        }}},
      {"gdma_cw_trans",
       {17,
        [](const args_t& a) {
          return atomic_gdma_cw_trans_get_profile(
              I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5), I(a, 6), I(a, 7), I(a, 8),
              I(a, 9), I(a, 10), I(a, 11), I(a, 12), I(a, 13), I(a, 14), I(a, 15), I(a, 16));
        }}},
      {"gdma_masked_sel",
       {8,
        [](const args_t& a) {
          return atomic_gdma_masked_sel_get_profile(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4),
                                                    I(a, 5), I(a, 6), I(a, 7));
        }}},
      {"gdma_nonzero",
       {9,
        [](const args_t& a) {
          // Source and destination types are separate here, and the model charges for the wider
          // one: INT8 to FP32 counts 4 bytes per element.
          return atomic_gdma_nonzero_get_profile(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4),
                                                 I(a, 5), I(a, 6), I(a, 7), I(a, 8));
        }}},
      {"gdma_broadcast",
       {17,
        [](const args_t& a) {
          return atomic_gdma_broadcast_get_profile(
              I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5), I(a, 6), I(a, 7), I(a, 8),
              I(a, 9), I(a, 10), I(a, 11), I(a, 12), I(a, 13), I(a, 14), I(a, 15), I(a, 16));
        }}},
      {"gdma_gather",
       {17,
        [](const args_t& a) {
          return atomic_gdma_gather_get_profile(
              I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5), I(a, 6), I(a, 7), I(a, 8),
              I(a, 9), I(a, 10), I(a, 11), I(a, 12), I(a, 13), I(a, 14), I(a, 15), I(a, 16));
        }}},
      {"gdma_scatter",
       {19,
        [](const args_t& a) {
          // The row count is the second argument here but the fourth for gather. The model reuses
          // its gather formula for scatter after swapping them.
          return atomic_gdma_scatter_get_profile(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4),
                                                 I(a, 5), I(a, 6), I(a, 7), I(a, 8), I(a, 9),
                                                 I(a, 10), I(a, 11), I(a, 12), I(a, 13), I(a, 14),
                                                 I(a, 15), I(a, 16), I(a, 17), I(a, 18));
        }}},
      {"gdma",
       {26,
        [](const args_t& a) {
          // Argument 8 stays 64 bits wide. Narrowed to 32 bits, 0x100000000 would become 0 and the
          // addresses above 4 GiB would lose the bits that decide between the L2 path and DDR.
          return atomic_gdma_get_profile(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5),
                                         I(a, 6), I(a, 7), static_cast<uint64_t>(a[8]), I(a, 9),
                                         I(a, 10), I(a, 11), I(a, 12), I(a, 13), I(a, 14), I(a, 15),
                                         I(a, 16), I(a, 17), I(a, 18), I(a, 19), I(a, 20), I(a, 21),
                                         I(a, 22), I(a, 23), I(a, 24), I(a, 25));
        }}},
  };
  return table;
}

// An unknown kind throws from at(). The argument count is compared with the table because the
// lambdas index the vector without a bounds check, so a generator branch that is out of step with
// its row is reported by kind.
atomic_profile_t run(const std::string& kind, const args_t& a) {
  const auto& row = estimators().at(kind);
  EXPECT_EQ(row.first, a.size()) << kind;
  return row.second(a);
}

// ---- the cost model's own examples, by hand ----

TEST(AtomicProfile, WorkedExamples) {
  // FP32 convolution: 9 x 1 x 1 x 3 x 1.
  EXPECT_EQ(27u, atomic_conv_get_profile(1, 64, 4, 4, 3, 3, 3, FP32).cycles);
  // S2L of 16 FP32 elements: 64-byte rows run at 58 x 64 / 256 bytes per cycle.
  const atomic_profile_t t =
      atomic_gdma_tensor_get_profile(1, 1, 1, 16, 0, 0, FP32, 0, 0, 0, 1, 1, 16, 16, 0, 0, 0, 0, 1);
  // The row is 16 x 4 = 64 bytes, so the bandwidth is 58 x 64 / 256 = 14.5. Then 64 / 14.5 x
  // 1.073741824 is about 4.74, which truncates to 4.
  EXPECT_EQ(4u, t.cycles);
  EXPECT_EQ(64u, t.bytes);
  EXPECT_EQ(1, t.is_gdma);
  // Transfers count no arithmetic, so their rate is a plain zero and not a quotient by the cycles.
  EXPECT_EQ(0.0, t.op_rate);
  // 100 bytes at 64 bytes per cycle.
  EXPECT_EQ(1u, atomic_gdma_general_get_profile(100, 0, 0, INT8, 0).cycles);
  // A scatter/gather that computes no cycles still costs one.
  EXPECT_EQ(1u, atomic_sg_get_profile(0, 5, 7, 0, 0, 0, 0).cycles);
  // Lane wrap: 64 channels from lane 1 need two passes.
  EXPECT_EQ(4u, atomic_fused_cmp_get_profile(1, 64, 1, 64, INT8, 1u << 18).cycles);
  // From lane 0 the channel groups are (64 + 0 + 63) >> 6 = 1, times 2 x n = 2 and one EU pass.
  // Starting at lane 1 the sum reaches 128, which gives two groups and the 4 above.
  EXPECT_EQ(2u, atomic_fused_cmp_get_profile(1, 64, 1, 64, INT8, 0).cycles);
}

// Compares cycle counts for one shape while only the op, the iteration count and the operand
// addresses change, so a difference comes from the overlap rule or the division formula.
TEST(AtomicProfile, InPlaceArithmeticDoublesExceptDivision) {
  // 1 x 64 x 1 x 32 FP32, all operands dense (H stride = W, unit W stride).
  auto ar = [](int op, uint32_t A, uint32_t B, uint32_t R, int iter) {
    // H strides of 32 equal W and the modes are non-zero, so each operand costs one cycle per pass
    // in the model. A mode of 0 would drop that operand's cost to zero.
    return atomic_ar_get_profile(1, 64, 1, 32, 32, 1, 1, 32, 1, 1, 32, 1, 1, A, B, R, FP32, FP32,
                                 FP32, iter, op)
        .cycles;
  };
  // The three addresses differ and all lie below 1 << 18, so the start lane is 0 and 64 channels
  // form a single group. 32 elements at 16 EUs give the 2 passes.
  const uint64_t apart = ar(0, 0x0, 0x1000, 0x2000, 0);
  EXPECT_EQ(2u * 2u, apart);  // 2 EU passes x (t_A + t_B = 2)
  // R equals A here and B in the next check; op 0 doubles for either.
  EXPECT_EQ(2 * apart, ar(0, 0x2000, 0x1000, 0x2000, 0));
  EXPECT_EQ(2 * apart, ar(0, 0x0, 0x2000, 0x2000, 0));
  // op 1 doubles only when A is overwritten; a constant (-1) never matches.
  EXPECT_EQ(apart, ar(1, 0x0, 0x2000, 0x2000, 0));
  // The marker address differs from R, and so does B, so the count stays at the base 4.
  EXPECT_EQ(apart, ar(0, 0xFFFFFFFFu, 0x1000, 0x2000, 0));
  // Division: 8 x 3 + 7 cycles per element pass, in place or not.
  EXPECT_EQ(2u * 31u, ar(12, 0x2000, 0x1000, 0x2000, 3));
  // The model takes the largest of 8 x 3 + 7 = 31, the two source costs (2) and the result cost
  // (1), then multiplies by the 2 passes: 62. The in-place factor is not part of this branch.
  EXPECT_EQ(2u * 31u, ar(12, 0x0, 0x1000, 0x2000, 3));
}

// A zero cycle count is a legal result, and the rate is then a floating-point division by zero: no
// trap, but NaN or infinity. The model does the same, which is why the comparison below has to
// accept NaN.
TEST(AtomicProfile, ZeroCyclesGiveAnUndefinedRateWithoutFailing) {
  // Must be alive before the calls: op 3 ends the process while the switch is on, as the "mm2 op"
  // row of the fatal checks shows.
  AssertSwitchOff off;
  const atomic_profile_t p = atomic_mm2_get_profile(64, 64, 64, 64, 3, INT8, 0);
  EXPECT_EQ(0u, p.cycles);
  EXPECT_FALSE(std::isfinite(p.op_rate));
  // Height 0 makes the pixel group (0 + 15) >> 4 = 0, and the operation count is zero too. Either
  // non-finite form is accepted.
  EXPECT_TRUE(std::isinf(atomic_conv_get_profile(1, 64, 0, 4, 3, 1, 1, FP32).op_rate) ||
              std::isnan(atomic_conv_get_profile(1, 64, 0, 4, 3, 1, 1, FP32).op_rate));
}

// ---- numpy model over generated cases ----

struct gen {
  // The fixed seed makes a run repeatable with the same standard library. The helpers share this
  // one engine, so adding or removing a draw changes the cases generated after it.
  std::mt19937 rng{20261216u};
  bool on = true;  // switch state of the case: only valid codes when on
  long long pick(long long lo, long long hi) {
    // Both ends are included, and lo must not exceed hi.
    return std::uniform_int_distribution<long long>(lo, hi)(rng);
  }
  // pick(0, 99) has 100 outcomes, so 0 never succeeds and 100 always would.
  bool chance(int percent) { return pick(0, 99) < percent; }
  // Sizes are weighted: 3% from -3 to 0, 67% up to 64, 22% up to 4096 and 8% up to 4194304. Small
  // sizes reach the rounding of EU passes, while the non-positive ones test division and shifts of
  // negative values and the wrap to unsigned 64 bits.
  long long dim() {
    const long long r = pick(0, 99);
    if (r < 3) return pick(-3, 0);
    if (r < 70) return pick(1, 64);
    if (r < 92) return pick(1, 4096);
    return pick(1, 1 << 22);  // products wrap
  }
  long long small() { return pick(1, 7); }
  // Codes 6 to 9 appear only with the switch off, where the estimators must carry on; the model
  // mostly falls back to an EU count of 1. With the switch on the test short-circuits and uses no
  // random number for the chance.
  long long prec() { return !on && chance(15) ? pick(6, 9) : pick(0, 5); }
  // Spans codes 0 to 7; the model counts 1 byte for 0, 2 bytes for 1, 3 and 5, and 4 bytes for the
  // rest.
  long long dtype() { return pick(0, 7); }
  // Puts a lane in bits 18 to 23, a bank in bits 14 to 17 and a 64-byte aligned offset below them.
  // The offset is at most 16320, so it can't spill into the bank. Lane 1, bank 2, offset step 3
  // gives 262144 + 32768 + 192 = 295104.
  long long addr() { return (pick(0, 63) << 18) | (pick(0, 15) << 14) | (pick(0, 255) << 6); }
  // Fills arguments that the model ignores. Random values there, negative ones included, expose an
  // estimator whose result depends on them.
  long long any() { return pick(-5, 1 << 20); }
  long long of(std::initializer_list<long long> v) {
    // The list must not be empty, since the upper bound of the pick is its size minus one.
    // Repeating a value would raise its weight.
    return *(v.begin() + pick(0, static_cast<long long>(v.size()) - 1));
  }
  // An H stride equal to W half of the time (contiguous rows).
  long long hstride(long long w) { return chance(50) ? w : pick(0, 5000); }
  // Unit stride is favoured because it selects the contiguous-row formulas; 0 can occur too.
  long long wstride() { return chance(60) ? 1 : pick(0, 40); }
  // Invalid directions are mixed in only with the switch off, since a rejected one ends the
  // process when it is on.
  long long dir(std::initializer_list<long long> valid) {
    return !on && chance(20) ? of({-1, 2, 4, 7}) : of(valid);
  }
};

// Returns arguments in the order of the kind's row in estimators(). Members of a braced list are
// evaluated left to right, so the random draws follow the argument order. A kind without its own
// branch falls through to the general DMA arguments at the end.
args_t generate(const std::string& k, gen& g) {
  if (k == "conv")
    return {g.dim(), g.dim(), g.dim(), g.dim(), g.dim(), g.small(), g.small(), g.prec()};
  // Kernel height 1 is made more likely because the model then rounds each row by itself. With 16
  // EUs, 2 rows of 17 cost 2 x 2 = 4 passes, but 34 pixels together cost 3.
  if (k == "pool")
    return {g.dim(),   g.dim(),   g.dim(),   g.dim(),      g.chance(30) ? 1 : g.small(),
            g.small(), g.small(), g.small(), g.pick(0, 8), g.addr(),
            g.prec()};
  // Precisions 1 and 5 are left out while the switch is on; FP16 (1) is one of the codes the fatal
  // checks expect to be rejected.
  if (k == "mm")
    return {g.dim(),  g.dim(),      g.dim(),      g.dim(),
            g.dim(),  g.dim(),      g.dim(),      g.on ? g.of({0, 2, 3, 4}) : g.prec(),
            g.addr(), g.pick(0, 1), g.pick(0, 1), g.pick(0, 1)};
  if (k == "mm2")
    return {g.dim(),
            g.dim(),
            g.dim(),
            g.dim(),
            g.on ? g.of({4, 5, 6}) : g.pick(3, 7),
            g.on ? g.of({0, 1, 5}) : g.prec(),
            g.pick(0, 1)};
  if (k == "fused_linear")
    return {g.dim(), g.dim(), g.dim(), g.dim(), g.on ? g.of({1, 2, 5}) : g.prec(), g.addr()};
  if (k == "fused_cmp") return {g.dim(), g.dim(), g.dim(), g.dim(), g.prec(), g.addr()};
  // With the switch off, ops 11, 14, 16 and 18 can appear. They have a factor of 0 in the model,
  // so their cycles are 0 and their rate is not finite.
  if (k == "sfu")
    return {g.dim(),
            g.dim(),
            g.dim(),
            g.dim(),
            g.on ? g.of({12, 13, 15, 17}) : g.pick(11, 18),
            g.on ? g.pick(1, 5) : g.prec(),
            g.pick(1, 32),
            g.addr()};
  if (k == "vec_corr")
    return {g.dim(), g.dim(), g.dim(), g.dim(), g.addr(), g.prec(), g.prec(), g.prec()};
  if (k == "ar") {
    // Drawn ahead of the list so that the three H strides can be made equal to it; the dense case
    // would otherwise hardly occur.
    const long long w = g.dim();
    const long long A = g.chance(10) ? 0xFFFFFFFFll : g.addr();
    const long long B = g.chance(10) ? 0xFFFFFFFFll : g.addr();
    // 40% of the cases reuse A or B as the result, because independent addresses would rarely be
    // equal and the in-place doubling would go almost untested.
    const long long R = g.chance(40) ? (g.chance(50) ? A : B) : g.addr();
    return {g.dim(),
            g.dim(),
            g.dim(),
            w,
            g.hstride(w),
            g.wstride(),
            g.pick(0, 3),
            g.hstride(w),
            g.wstride(),
            g.pick(0, 3),
            g.hstride(w),
            g.wstride(),
            g.pick(0, 3),
            A,
            B,
            R,
            g.prec(),
            g.prec(),
            g.prec(),
            g.pick(0, 8),
            g.pick(0, 28)};
  }
  if (k == "rqdq") {
    const long long A = g.addr();
    // The shift binds tighter than the xor, so only bits 6 to 13 of A change. Bank and lane stay
    // the same, and the same-bank doubling is reached even when the offsets differ.
    return {A,       g.addr(),    g.chance(40) ? (A ^ g.pick(0, 255) << 6) : g.addr(),
            g.dim(), g.dim(),     g.dim(),
            g.dim(), g.pick(0, 3)};
  }
  // Ops 2 and 3 come up only with the switch off, where the model answers with zero cycles.
  if (k == "cw_trans")
    return {g.dim(), g.dim(), g.dim(), g.dim(), g.prec(), g.on ? g.pick(0, 1) : g.pick(0, 3)};
  // Argument 3 is drawn wide half of the time for the packed extents of op 2. A value up to 300
  // has a zero upper half, so op 2 then multiplies to zero and tests the minimum of one cycle. Ops
  // 11 and 12 are rejected, hence the gap in the list.
  if (k == "sg")
    return {g.dim(),
            g.dim(),
            g.dim(),
            g.chance(50) ? g.pick(0, 0x7FFFFFFF) : g.pick(0, 300),
            g.on ? g.of({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 15, 16}) : g.pick(0, 20),
            g.any(),
            g.addr()};
  if (k == "sgl") return {g.dim(), g.dim(), g.dim(), g.dim(), g.any(), g.prec(), g.addr()};
  if (k == "lane_bc") {
    // Kept in a variable so the destination can be derived from it. Changing only bits below 14
    // leaves the bank equal, which doubles the cycles.
    const long long s = g.addr();
    return {g.dim(), g.dim(),  g.dim(), g.dim(),
            g.dim(), g.prec(), s,       g.chance(40) ? (s ^ (g.pick(0, 255) << 6)) : g.addr()};
  }
  if (k == "static_bc") return {g.dim(), g.dim(), g.prec()};
  if (k == "dis_bc") return {g.dim(), g.prec()};
  if (k == "gdma_tensor") {
    const long long w = g.dim();
    return {g.dim(),      g.dim(),      g.dim(),     w,
            g.any(),      g.any(),      g.dtype(),   g.dir({0, 1, 2, 3}),
            g.any(),      g.any(),      g.wstride(), g.wstride(),
            g.hstride(w), g.hstride(w), g.any(),     g.any(),
            g.any(),      g.any(),      g.pick(0, 1)};
  }
  // Short sections surround the point where the bandwidth stops being scaled down: with 4-byte
  // elements, 63 make 252 bytes and are scaled, 64 make 256 and are not.
  if (k == "gdma_matrix")
    return {g.dim(),       g.dim(),      g.chance(50) ? g.pick(1, 300) : g.dim(),
            g.any(),       g.any(),      g.dtype(),
            g.dir({0, 1}), g.pick(0, 1), g.any(),
            g.any(),       g.any(),      g.pick(0, 1)};
  if (k == "gdma_constant") {
    const long long w = g.dim();
    return {
        g.dim(),      g.dim(),     g.dim(),      w,       0,       g.addr(),    g.dtype(), g.any(),
        g.pick(0, 1), g.wstride(), g.hstride(w), g.any(), g.any(), g.pick(0, 1)};
  }
  if (k == "gdma_general") return {g.dim(), g.any(), g.any(), g.dtype(), g.pick(0, 1)};
  if (k == "gdma_cw_trans") {
    args_t a = {g.dim(), g.dim(), g.dim(), g.dim(), g.any(), g.any(), g.dtype(), g.pick(-1, 5)};
    // Nine ignored values bring the eight above to the 17 the table expects. Direction -1 is
    // deliberate: seen as unsigned it is above 2, so the model gives it 32 bytes per cycle and not
    // 64.
    for (int i = 0; i < 9; ++i) a.push_back(g.any());
    return a;
  }
  if (k == "gdma_masked_sel")
    return {g.dim(), g.dim(), g.dim(), g.dim(), g.any(), g.any(), g.dtype(), g.pick(-1, 5)};
  if (k == "gdma_nonzero")
    return {g.dim(), g.dim(),   g.dim(),   g.dim(),      g.any(),
            g.any(), g.dtype(), g.dtype(), g.pick(-1, 5)};
  if (k == "gdma_broadcast") {
    const long long w = g.dim();
    args_t a = {g.dim(),   g.dim(),       w,           g.dim(),     g.any(),      g.any(),
                g.dtype(), g.dir({0, 3}), g.wstride(), g.wstride(), g.hstride(w), g.hstride(w)};
    // Twelve values plus these five make the 17 arguments of the row.
    for (int i = 0; i < 5; ++i) a.push_back(g.any());
    return a;
  }
  if (k == "gdma_gather" || k == "gdma_scatter") {
    args_t a = {g.dim(), g.dim(), g.dim(), g.dim(), g.any(), g.any(), g.dtype(), g.pick(-1, 5)};
    // Gather takes 17 arguments and scatter 19, so the filler after the first eight is 9 or 11.
    for (int i = 0; i < (k == "gdma_gather" ? 9 : 11); ++i) a.push_back(g.any());
    return a;
  }
  // The general DMA estimator: both the L2 path (a low system address in the
  // fast mode) and DDR addresses across pages.
  const long long w = g.chance(20) ? 1 : g.dim();
  const long long h = g.chance(20) ? 1 : g.dim();
  const long long c = g.chance(20) ? 1 : g.pick(1, 64);
  const long long n = g.chance(20) ? 1 : g.pick(1, 8);
  const long long w2 = g.dim(), h2 = g.dim();
  // The low range includes 1 << 32 itself, which the model still counts as L2. The other range
  // starts at 1 << 34, well clear of that limit, and its spread of 1 MiB varies the position
  // within 4096-byte pages.
  const long long ddr = g.chance(30) ? g.pick(0, 1ll << 32) : (1ll << 34) + g.pick(0, 1 << 20);
  // Half of the H strides equal the packed row length, so rows join into longer runs in the model.
  // A zero W stride is replaced by 1 here to keep the product from becoming 0.
  const long long s1w = g.wstride(), s1h = g.chance(50) ? w * (s1w ? s1w : 1) : g.pick(1, 9000);
  // Built from s1h, which must already be known, so that whole planes can be contiguous as well.
  const long long s1c = g.chance(50) ? h * s1h : g.pick(1, 90000);
  // With the switch on the first format stays within 0 to 3, which gives an element size of 1, 2
  // or 4 bytes. With it off both formats can be above 3; the size is then 0, the model divides 0
  // by 0, and f2u turns the NaN into 1 << 63 cycles.
  const long long e1 = g.on ? g.pick(0, 3) : g.pick(0, 5);
  return {n,
          c,
          h,
          w,
          g.any(),
          g.pick(1, 64),
          h2,
          w2,
          ddr,
          e1,
          g.on ? g.pick(0, 5) : g.pick(0, 6),
          g.chance(20),
          g.pick(0, 3),
          g.chance(20),
          g.chance(20),
          g.chance(30),
          s1w,
          g.wstride(),
          s1h,
          g.chance(50) ? w2 : g.pick(1, 900),
          s1c,
          g.chance(50) ? h2 * w2 : g.pick(1, 900),
          g.chance(50) ? c * s1c : g.pick(1, 1 << 20),
          g.any(),
          g.any(),
          g.on ? g.pick(0, 8) : g.pick(0, 12)};
}

// Two NaNs match whatever their bits. Other values must agree bit for bit, so there is no
// tolerance and -0.0 differs from 0.0. strtod reads the hexadecimal form without loss.
bool same_rate(double got, const std::string& want) {
  const double w = std::strtod(want.c_str(), nullptr);
  if (std::isnan(w)) return std::isnan(got);
  return std::memcmp(&w, &got, sizeof(w)) == 0;
}

// Serves the failure text only. The digits may be laid out differently from Python's for an equal
// value, for example 0x1p+0 against 0x1.0000000000000p+0.
std::string hex_of(double v) {
  if (std::isnan(v)) return "nan";
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%a", v);
  return buf;
}

// Works in three stages: collect the cases, run the Python model once over the whole file, then
// call the estimators while reading the results in step. One interpreter start serves 27 kinds x 2
// states x 150 cases plus the extra rows.
TEST(AtomicProfile, EveryEstimatorMatchesTheNumpyModelInBothSwitchStates) {
  REQUIRE_NUMPY();
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // Keeps the switch state next to the arguments, because g.on has moved on by the time the
  // estimators are called.
  struct one {
    std::string kind;
    bool on;
    args_t args;
  };
  std::vector<one> cases;
  gen g;
  for (const auto& row : estimators()) {
    for (int sw = 1; sw >= 0; --sw) {
      // Set before generate(), which reads it to decide whether invalid codes may be drawn.
      g.on = sw != 0;
      for (int i = 0; i < 150; ++i) cases.push_back({row.first, g.on, generate(row.first, g)});
    }
  }
  // Rows the generator may miss: a zero-width SFU divide, 16-bit extents of
  // sg op 2, the largest lane and bank, an address whose lane wraps.
  cases.push_back({"sg", true, {3, 70, 5, (9 << 16) | 11, 2, 0, 63 << 18}});
  // Op 15 has a fixed factor of 1 in the model, so the zero in argument 6 must not turn the result
  // into zero cycles.
  cases.push_back({"sfu", true, {1, 1, 1, 1, 15, 1, 0, 0}});
  // The address is exactly 1 << 32, the last one on the L2 path. 256 bytes at 2 x 29.565 take
  // about 4.33 cycles; adding 124 and scaling by 1.1079546 gives about 142.18, and the L2 half
  // truncates to 71.
  cases.push_back(
      {"gdma", true, {1,  1,  1,  64, 0,  1, 1, 64, 0x100000000ll, 2, 2, 0, 0, 0, 0, 0, 1, 1,
                      64, 64, 64, 64, 64, 0, 0, 0}});

  std::ostringstream text;
  for (const one& c : cases) {
    // The switch state is written for the reader of the file; the model skips this second field
    // and takes its arguments from the third on.
    text << c.kind << ' ' << (c.on ? 1 : 0);
    for (long long v : c.args) text << ' ' << v;
    text << '\n';
  }
  dir.write_text("cases.txt", text.str());
  dir.write_text("oracle.py", kAtomicProfileOracle);
  // The script opens its files by relative name, so the shell changes directory first. A Python
  // exception gives a non-zero status and stops the test before partial results are read.
  ASSERT_EQ(0, system(("cd '" + dir.path("") + "' && " QY_TEST_PYTHON " oracle.py").c_str()));
  std::ifstream exp(dir.path("expected.txt"));
  int mismatches = 0;
  for (const one& c : cases) {
    // Unsigned 64-bit, since wrapped products and the 1 << 63 result of an unrepresentable float
    // lie beyond the signed range.
    unsigned long long cycles, bytes;
    int direction, src, dst, gdma;
    std::string rate;
    // Stops at a missing or malformed line; going on would compare the remaining cases with the
    // wrong results.
    ASSERT_TRUE(exp >> cycles >> bytes >> direction >> src >> dst >> rate >> gdma) << c.kind;
    atomic_profile_t p;
    testing::internal::CaptureStdout();  // the L2 notice of the general DMA estimator
    if (c.on) {
      p = run(c.kind, c.args);
    } else {
      // The guard is scoped to this block, so the next case with the switch on is not affected.
      AssertSwitchOff off;
      p = run(c.kind, c.args);
    }
    // Ends the capture started before the call and drops the text. The two must stay paired in
    // each pass of the loop.
    testing::internal::GetCapturedStdout();
    std::ostringstream where;
    where << c.kind << " switch " << c.on << " args";
    for (long long v : c.args) where << ' ' << v;
    const bool ok = p.cycles == cycles && p.bytes == bytes && p.direction == direction &&
                    p.src_dtype == src && p.dst_dtype == dst && same_rate(p.op_rate, rate) &&
                    p.is_gdma == gdma;
    // Prints the case in full, so it can be added by hand as an extra row, followed by both
    // results in the order of the expected file.
    EXPECT_TRUE(ok) << where.str() << "\n  got " << p.cycles << ' ' << p.bytes << ' ' << p.direction
                    << ' ' << p.src_dtype << ' ' << p.dst_dtype << ' ' << hex_of(p.op_rate) << ' '
                    << int(p.is_gdma) << "\n want " << cycles << ' ' << bytes << ' ' << direction
                    << ' ' << src << ' ' << dst << ' ' << rate << ' ' << gdma;
    // Gives up at the 21st mismatch, as one wrong formula would otherwise flood the log with
    // similar failures.
    if (!ok && ++mismatches > 20) break;
  }
}

// ---- fatal checks with the switch on ----

struct fatal_case {
  // Label printed when the expectation fails; it plays no part in the matching.
  const char* name;
  // Deferred in a function object so that the estimator runs inside the child process and not
  // while the table is built.
  std::function<void()> call;
  // Regular expression for the error output, so literal brackets, bars and dots are escaped.
  // Source line numbers are matched as [0-9]+ and may move freely.
  const char* pattern;
};

// The suite name ends in DeathTest so that GoogleTest runs it ahead of the ordinary suites. Each
// row has one rejected code and expects both the exit status and the printed lines.
TEST(AtomicProfileDeathTest, RejectedCodesEndTheProcessWithTheirLines) {
  const char* src = "ASSERT c_model/src/get_atomic_profile: ";
  const std::vector<fatal_case> cases = {
      {"conv prec", [] { atomic_conv_get_profile(1, 1, 1, 1, 1, 1, 1, 9); },
       " prec: 9 \nASSERT c_model/src/get_atomic_profile: atomic_conv_get_profile: [0-9]+: 0\n"
       "ASSERT info: none\\."},
      {"pool prec", [] { atomic_pool_depthwise_get_profile(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 7); },
       "atomic_pool_depthwise_get_profile: [0-9]+: 0\nASSERT info: prec \\(0x7\\)"},
      {"mm fp16", [] { atomic_mm_get_profile(1, 1, 1, 1, 1, 1, 1, FP16, 0, 0, 0, 0); },
       "atomic_mm_get_profile: [0-9]+: 0\nASSERT info: prec \\(0x1\\)"},
      {"mm2 op", [] { atomic_mm2_get_profile(1, 1, 1, 1, 3, INT8, 0); },
       "atomic_mm2_get_profile: [0-9]+: 0\nASSERT info: none\\."},
      {"fused linear int8", [] { atomic_fused_linear_get_profile(1, 1, 1, 1, INT8, 0); },
       "atomic_fused_linear_get_profile: [0-9]+: 0\nASSERT info: prec \\(0x0\\)"},
      {"sfu op", [] { atomic_sfu_get_profile(1, 1, 1, 1, 14, FP32, 1, 0); },
       "atomic_sfu_get_profile: [0-9]+: 0\nASSERT info: none\\."},
      {"sfu int8", [] { atomic_sfu_get_profile(1, 1, 1, 1, 15, INT8, 1, 0); },
       "atomic_sfu_get_profile: [0-9]+: 0\nASSERT info: prec \\(0x0\\)"},
      {"vec corr prec", [] { atomic_vec_corr_get_profile(1, 1, 1, 1, 0, 0, 6, 0); },
       "get_eu_num: [0-9]+: 0\nASSERT info: ERROR PREC!"},
      {"ar prec",
       [] { atomic_ar_get_profile(1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 7, 0, 0); },
       "get_eu_num: [0-9]+: 0\nASSERT info: ERROR PREC!"},
      {"cw trans op", [] { atomic_cw_trans_get_profile(1, 1, 1, 1, FP32, 2); },
       "atomic_cw_trans_get_profile: [0-9]+: 0\nASSERT info: none\\."},
      {"sg op", [] { atomic_sg_get_profile(1, 1, 1, 1, 11, 0, 0); },
       "atomic_sg_get_profile: [0-9]+: 0\nASSERT info: sg_op \\(0x11\\)"},
      {"tensor direction",
       [] {
         // Direction 4 is the first value past the accepted 0 to 3. The pattern repeats the
         // checked condition as text, so reordering its terms in the estimator would fail this
         // row.
         atomic_gdma_tensor_get_profile(1, 1, 1, 1, 0, 0, 0, 4, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0);
       },
       "atomic_gdma_tensor_get_profile: [0-9]+: \\(direction == 0\\) \\|\\| \\(direction == 1\\) "
       "\\|\\| \\(direction == 3\\) \\|\\| \\(direction == 2\\)\nASSERT info: none\\."},
      {"matrix direction",
       [] { atomic_gdma_matrix_get_profile(1, 1, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0); },
       "atomic_gdma_matrix_get_profile: [0-9]+: \\(direction == 0\\) \\|\\| \\(direction == 1\\)"},
      {"broadcast direction",
       [] { atomic_gdma_broadcast_get_profile(1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0); },
       "atomic_gdma_broadcast_get_profile: [0-9]+: \\(direction == 0\\) \\|\\| \\(direction == "
       "3\\)"},
      {"general dma type",
       [] {
         // The address 1 << 40 is beyond the L2 limit, so the row takes the DDR path. Type 9 is
         // one above the range the generator uses with the switch on.
         atomic_gdma_get_profile(1, 1, 1, 1, 0, 1, 1, 1, 1ull << 40, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1,
                                 1, 1, 1, 1, 0, 0, 9);
       },
       "atomic_gdma_get_profile: [0-9]+: 0\nASSERT info: gdma tpye \\(0x9\\)"},
  };
  for (const fatal_case& c : cases) {
    // Most patterns begin with the function name and get the common prefix here. Those starting
    // with "get_eu_num" stay as they are, without tying the check to a source path, and so does
    // the one starting with " prec:", which already has the prefix after its first line.
    const std::string pattern =
        std::string(c.pattern).find("get_eu_num") == 0
            ? std::string(c.pattern)
            : (std::string(c.pattern).find(" prec:") == 0 ? std::string(c.pattern)
                                                          : std::string(src) + c.pattern);
    // Passing needs the child to exit with kAssertStatus and its error output to match. A crash, a
    // normal return or another message fails the row, and the loop continues with the next one.
    EXPECT_EXIT(IN_CHILD(c.call()), testing::ExitedWithCode(kAssertStatus), pattern) << c.name;
  }
}

}  // namespace
