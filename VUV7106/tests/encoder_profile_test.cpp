// The encoders hand their operands to the cycle estimators: every GDMA and
// tensor-arithmetic command leaves its estimate in the node's profile, its
// cur_cmd_cycle and the running cmd_id_cycle.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "atomic_dma_gen_cmd.h"
#include "atomic_tensor_arithmetic_gen_cmd.h"
#include "conv_mm_test_util.h"
#include "get_atomic_profile.h"

namespace {

constexpr uint64_t kSys = 0x100001000ull;  // global memory
constexpr uint64_t kSys2 = 0x1000A0000ull;

// Pairs one encoder call with a direct call of the estimator. The operands are written out twice
// by hand, so a change in encode needs the same change in expected.
struct encoder_case {
  const char* name;
  std::function<void(cmd_id_node*)> encode;
  // Estimators take operands in their own order: the matrix case encodes 40, 3, 100 but expects 3,
  // 100, 40.
  std::function<atomic_profile_t()>
      expected;  // the estimator with the operands the command carries
};

TEST(EncoderProfile, EncodedCommandsCarryTheirEstimates) {
  const std::vector<encoder_case> cases = {
      {"compact S2L INT16",
       [](cmd_id_node* n) { tensor_compact_move_gen_cmd(0, 60, kSys, 2, 8, 2, 5, INT16, 0, 0, n); },
       [] {
         return atomic_gdma_tensor_get_profile(2, 8, 2, 5, 0, 0, INT16, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0);
       }},
      {"matrix S2L INT8",
       [](cmd_id_node* n) { matrix_move_gen_cmd(0x80, 63, kSys, 40, 3, 100, INT8, 0, 0, n); },
       [] { return atomic_gdma_matrix_get_profile(3, 100, 40, 0, 0, INT8, 0, 0, 0, 0, 0, 0); }},
      {"general FP32", [](cmd_id_node* n) { general_gdma_gen_cmd(kSys, kSys2, FP32, 100, n); },
       [] { return atomic_gdma_general_get_profile(100, 0, 0, FP32, 0); }},
      {"tensor arithmetic FP32 add in place",
       [](cmd_id_node* n) {
         const int st[4] = {0, 0, 0, 0}, ss[3] = {0, 0, 0}, sign[3] = {1, 1, 1};
         const int prec[3] = {FP32, FP32, FP32};
         // The third address, the result's, equals the first operand's, which makes this in place;
         // the estimator call below repeats all three addresses.
         atomic_tensor_arithmetic_gen_cmd(0x0, 0x1000, 0x0, 1, 64, 4, 16, st, st, st, 0, 0, ss,
                                          sign, prec, 0, n);
       },
       [] {
         return atomic_ar_get_profile(1, 64, 4, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0, 0x1000, 0x0,
                                      FP32, FP32, FP32, 0, 0);
       }},
  };
  for (const encoder_case& c : cases) {
    SCOPED_TRACE(c.name);
    const atomic_profile_t want = c.expected();
    // With a zero estimate, an encoder that adds no cycles would still pass the total below; a
    // failure here also ends the remaining cases.
    ASSERT_NE(0u, want.cycles);
    cmd_id_node after;
    stored_bdc_words(
        [&](cmd_id_node* n) {
          // Starting above zero tells adding to the total from overwriting it.
          n->cmd_id_cycle = 1000;
          c.encode(n);
          // The second encoding separates the latest estimate from the sum: at 50 cycles a
          // command, cur_cmd_cycle must be 50 and cmd_id_cycle 1100.
          c.encode(n);
        },
        &after);
    // Comparing bytes covers the whole estimate, not just its cycles.
    EXPECT_EQ(0, std::memcmp(&want, &after.profile, sizeof(want)));
    EXPECT_EQ(want.cycles, after.cur_cmd_cycle);
    EXPECT_EQ(1000 + 2 * want.cycles, after.cmd_id_cycle);
  }
}

}  // namespace
