// The local broadcast and constant binary entries and kernels on the C model
// against numpy: float and 8-bit operations, broadcasting over lanes, rows,
// columns and batches, inversed constants, and the rejected forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "binary_op_codes.h"
#include "kernel_test_util.h"
#include "layer_param_records.h"
#include "local_binary_sim_util.h"

namespace {

using local_sim::SimCase;
using local_sim::SimRun;
using local_sim::Vals;

// Runs the local binary entries and kernels on the C model and checks them against numpy. Each
// case pairs a closure, which places the inputs, calls the kernel and names the output, with a
// line of Python that computes the expected tensor from the same a and b. The bc_ and cb_ helpers
// build closures for two tensors and for a tensor with a constant; run_cases takes the finished
// tables. The two rejection tests instead run bad calls in a child process and match its exit
// status and message. The regions start 0x8000 apart, so a larger operand would run into the next
// one.
constexpr uint32_t A = 0x0, B = 0x8000, Y = 0x10000, BUF = 0x18000;

// Zeroes the whole record first, so a field not set below reads as 0 and not as stack contents.
// The shape is given in n, c, h, w order with four dimensions, and the type goes through wq_of
// because the spec does not hold a data_type_t.
local_tensor_spec spec_of(uint32_t addr, data_type_t t, const dim4& s) {
  local_tensor_spec v;
  std::memset(&v, 0, sizeof(v));
  v.addr = addr;
  v.dtype = wq_of(t);
  v.dims = 4;
  v.shape[0] = s.n, v.shape[1] = s.c, v.shape[2] = s.h, v.shape[3] = s.w;
  return v;
}

// Sets only the slice extents, in the argument order n, h, w. The channel count is not part of it
// and reaches the entry through the tensor specs: a {2, 70, 3, 5} tensor goes with sec_of(2, 3,
// 5).
local_sec_info sec_of(int n, int h, int w) {
  local_sec_info s;
  std::memset(&s, 0, sizeof(s));
  s.n_slice = n, s.h_slice = h, s.w_slice = w;
  return s;
}

// Output shape of a broadcast, taken as the larger extent in each dimension. {2, 70, 3, 1} and {1,
// 70, 3, 4} give {2, 70, 3, 4}; a batch of four over a batch of two gives four.
dim4 max_shape(const dim4& a, const dim4& b) {
  return dim4{a.n > b.n ? a.n : b.n, a.c > b.c ? a.c : b.c, a.h > b.h ? a.h : b.h,
              a.w > b.w ? a.w : b.w};
}

// Small integers as values of a float type, so comparisons meet equal pairs.
Vals small_ints(std::mt19937& rng, const dim4& s) {
  // Drawing as DT_INT8 yields whole numbers; the callers then store them under a float type, which
  // holds such small values exactly.
  return local_sim::rand_vals(rng, s, -3, 3, DT_INT8);
}

// Float kernel on two random operands; A_coeff stores A compact.
std::function<void(SimRun&)> bc_fp(dim4 as, dim4 bs, int op, data_type_t t, bool relu = false,
                                   float limit = 0, bool A_coeff = false, double lo = -4,
                                   double hi = 4, double b_lo = -4, double b_hi = 4) {
  // Captures by value because the closure runs after bc_fp has returned. The shape pointers passed
  // to the kernel point at the closure's own copies, which live through the call.
  return [=](SimRun& r) {
    // The last argument selects the compact layout and must agree with the A_coeff flag given to
    // the kernel below; otherwise the kernel would read A with the wrong strides.
    r.input("a", A, as, t, lo, hi, A_coeff ? 1 : 0);
    r.input("b", B, bs, t, b_lo, b_hi);
    nodechip_bcbinary_fp_local(A, B, Y, &as, &bs, op, limit, t, A_coeff, false, relu);
    // The output has the broadcast shape, not that of A, since either operand may be the smaller
    // one.
    r.output(Y, max_shape(as, bs), t);
  };
}

// Compares two tensors of equal shape, so that only the operator is under test. The operands are
// set explicitly instead of drawn from a range.
std::function<void(SimRun&)> bc_cmp(int op) {
  return [op](SimRun& r) {
    // Seeded by the operation code, so a comparison sees the same operands on every run, whatever
    // else the table holds.
    std::mt19937 rng(static_cast<unsigned>(op));
    const dim4 as{2, 6, 3, 4}, bs{2, 6, 3, 4};
    r.set("a", A, as, DT_FP32, small_ints(rng, as));
    r.set("b", B, bs, DT_FP32, small_ints(rng, bs));
    nodechip_bcbinary_fp_local(A, B, Y, &as, &bs, op, 0, DT_FP32, false, false, false);
    r.output(Y, as, DT_FP32);
  };
}

// 8-bit kernel on two random operands of their types' full ranges.
std::function<void(SimRun&)> bc_int(dim4 as, dim4 bs, data_type_t at, data_type_t bt,
                                    data_type_t yt, int op, int scale_A, int scale_B, int rshift_A,
                                    int rshift_B, bool relu = false, int limit = 0,
                                    bool A_coeff = false) {
  // Ranges by type: INT8 takes -128 to 127, UINT8 0 to 255, INT16 -3000 to 3000 and UINT16 0 to
  // 3000. Two 16-bit operands therefore sum to at most 6000 in magnitude.
  auto lo = [](data_type_t t) { return t == DT_INT8 ? -128 : t == DT_INT16 ? -3000 : 0; };
  auto hi = [](data_type_t t) { return t == DT_INT8 ? 127 : t == DT_UINT8 ? 255 : 3000; };
  return [=](SimRun& r) {
    r.input("a", A, as, at, lo(at), hi(at), A_coeff ? 1 : 0);
    r.input("b", B, bs, bt, lo(bt), hi(bt));
    // The kernel takes the shifts before the scales, while this helper takes the scales before the
    // shifts. All four are plain ints here, so a swapped pair would still compile.
    nodechip_bcbinary_fix8b_local(A, B, Y, BUF, &as, &bs, rshift_A, rshift_B, scale_A, scale_B, op,
                                  at, bt, yt, A_coeff, false, relu, limit);
    r.output(Y, max_shape(as, bs), yt);
  };
}

// Adds nothing to OnCmodel; it gives the suite its own name while the set-up comes from the base.
class BinaryLocalSim : public OnCmodel {};

TEST_F(BinaryLocalSim, FloatBroadcastOperationsMatchNumpy) {
  REQUIRE_NUMPY();
  // Batches may repeat from more than one item, which numpy does not broadcast by itself, hence
  // np.tile in the models: with four items over two, items 0 and 2 of A meet item 0 of B, items 1
  // and 3 meet item 1. The 70-channel case needs more channels than there are lanes. The division
  // draws B from 0.5 to 4 to keep the divisor away from zero, and it is the only case here with a
  // non-zero figure after its model.
  const std::vector<SimCase> cases = {
      {"FP16 add, B of one channel spread over 64 lanes, through the entry",
       [](SimRun& r) {
         const dim4 as{1, 64, 8, 8}, bs{1, 1, 8, 8};
         r.input("a", A, as, DT_FP16, -4, 4);
         r.input("b", B, bs, DT_FP16, -4, 4);
         bcbinary_local_param_t p;
         // With everything zeroed, the operation set next is the only parameter that differs from
         // 0.
         std::memset(&p, 0, sizeof(p));
         p.spec.common.binary_type = BINARY_ADD;
         // The entry takes its operands as an array, A at index 0 and B at index 1. The
         // one-channel shape of B in its spec is what asks for the broadcast.
         const local_tensor_spec in[2] = {spec_of(A, DT_FP16, as), spec_of(B, DT_FP16, bs)};
         const local_tensor_spec out = spec_of(Y, DT_FP16, as);
         const local_sec_info sec = sec_of(1, 8, 8);
         api_bcbinary_local(&sec, in, &out, &p);
         r.output(Y, as, DT_FP16);
       },
       "want = f16(a) + f16(b)\n", 0, 0},
      {"FP32 sub with ReLU and limit 6, A of four batch items over B of two",
       bc_fp({4, 16, 4, 4}, {2, 16, 4, 4}, BINARY_SUB, DT_FP32, true, 6.0f, false, -10, 10),
       "want = np.minimum(np.maximum(f32(a) - np.tile(f32(b), (2, 1, 1, 1)), 0), 6)\n", 0, 0},
      {"FP32 mul, B of two batch items over A of six",
       bc_fp({2, 5, 3, 3}, {6, 5, 3, 3}, BINARY_MUL, DT_FP32),
       "want = np.tile(f32(a), (3, 1, 1, 1)) * f32(b)\n", 0, 0},
      {"FP32 mul, B broadcast over rows", bc_fp({2, 3, 4, 5}, {2, 3, 1, 5}, BINARY_MUL, DT_FP32),
       "want = f32(a) * f32(b)\n", 0, 0},
      {"FP32 max, A of one batch item and B of one column, 70 channels",
       bc_fp({1, 70, 3, 4}, {3, 70, 3, 1}, BINARY_MAX, DT_FP32),
       "want = np.maximum(a, b)\n", 0, 0},
      {"FP32 div", bc_fp({2, 5, 3, 3}, {2, 5, 3, 3}, BINARY_DIV, DT_FP32, false, 0, false, -4, 4, 0.5, 4),
       "want = f32(a) / f32(b)\n", 1e-6, 0},
      {"FP32 squared difference", bc_fp({2, 5, 3, 3}, {2, 1, 3, 3}, BINARY_SQUARED_DIFF, DT_FP32),
       "want = (f32(a) - f32(b)) * (f32(a) - f32(b))\n", 0, 0},
      {"BF16 min, A of one channel", bc_fp({2, 1, 3, 3}, {2, 9, 3, 3}, BINARY_MIN, DT_BFP16),
       "want = np.minimum(a, b)\n", 0, 0},
      {"FP32 add, A a compact coefficient of one row",
       bc_fp({2, 8, 1, 6}, {2, 8, 3, 6}, BINARY_ADD, DT_FP32, false, 0, true),
       "want = f32(a) + f32(b)\n", 0, 0},
      {"FP32 greater", bc_cmp(BINARY_GT), "want = (a > b) * 1.0\n", 0, 0},
      {"FP32 greater or equal", bc_cmp(BINARY_GE), "want = (a >= b) * 1.0\n", 0, 0},
      {"FP32 less", bc_cmp(BINARY_LT), "want = (a < b) * 1.0\n", 0, 0},
      {"FP32 less or equal", bc_cmp(BINARY_LE), "want = (a <= b) * 1.0\n", 0, 0},
      {"FP32 equal", bc_cmp(BINARY_EQ), "want = (a == b) * 1.0\n", 0, 0},
      {"FP32 not equal", bc_cmp(BINARY_NE), "want = (a != b) * 1.0\n", 0, 0},
  };
  ASSERT_NO_FATAL_FAILURE(local_sim::run_cases(cases, 17123));
}

// Rounding of every shift is half up (code 5).
// A compact coefficient of one channel holds its batch items back to back in
// lane 0; copying it to the other lanes must keep that layout, at any batch
// count and whatever the element size.
TEST_F(BinaryLocalSim, CompactOneChannelCoefficientOverBatchesMatchesNumpy) {
  REQUIRE_NUMPY();
  std::vector<SimCase> cases;
  std::vector<std::string> labels;  // the cases' names point into these
  // Case names are raw pointers into these strings, and a reallocation could leave them dangling.
  // Three types times six forms make 18 labels, so 64 slots are enough; raise this number if the
  // tables outgrow it.
  labels.reserve(64);
  // The coefficient is operand A, stored compact with one channel; the other shape is operand B.
  struct Form {
    dim4 coeff, other;
  };
  // The channel counts lie below, at and just above 64, so the copy over the lanes is tried with a
  // partly filled, a full and a wrapped row of lanes. The last form has three coefficient items
  // over a single batch item, so there the batch of B is the one that repeats and the output is
  // {3, 9, 5, 3}.
  const Form forms[] = {{{3, 1, 1, 1}, {3, 31, 7, 1}},  {{2, 1, 1, 1}, {2, 64, 3, 1}},
                        {{5, 1, 1, 3}, {5, 65, 1, 3}},  {{7, 1, 3, 1}, {7, 63, 3, 5}},
                        {{1, 1, 1, 1}, {1, 70, 3, 3}},  {{3, 1, 1, 1}, {1, 9, 5, 3}}};
  // Element sizes of two and four bytes change the compact stride: three items of one value take 6
  // bytes in FP16 and 12 in FP32.
  for (data_type_t t : {DT_FP16, DT_BFP16, DT_FP32}) {
    const char* name = t == DT_FP16 ? "FP16" : t == DT_BFP16 ? "BF16" : "FP32";
    // The BF16 model adds in float32 and narrows the sum once with bf, since numpy has no bfloat16
    // type of its own.
    const char* model = t == DT_FP16    ? "want = f16(a) + f16(b)\n"
                        : t == DT_BFP16 ? "want = bf(f32(a) + f32(b))\n"
                                        : "want = f32(a) + f32(b)\n";
    for (const Form& f : forms) {
      labels.push_back(std::string(name) + " add, coefficient n=" + std::to_string(f.coeff.n) +
                       " h=" + std::to_string(f.coeff.h) + " w=" + std::to_string(f.coeff.w) +
                       " over n=" + std::to_string(f.other.n) + " c=" +
                       std::to_string(f.other.c));
      // The name must be taken from the stored label, not from a temporary string. The list of
      // cases itself may grow freely, because the characters belong to labels.
      cases.push_back({labels.back().c_str(),
                       bc_fp(f.coeff, f.other, BINARY_ADD, t, false, 0, true), model, 0, 0});
    }
  }
  ASSERT_NO_FATAL_FAILURE(local_sim::run_cases(cases, 9161));
}

// The models spell out where the kernel rounds and saturates. For a product the two shifts are
// added and applied once to the result; for sums of 8-bit operands each operand is scaled, shifted
// and saturated to 16 bits first, and the sum is then narrowed to the type of Y.
TEST_F(BinaryLocalSim, EightBitBroadcastOperationsMatchTheIntegerModel) {
  REQUIRE_NUMPY();
  const dim4 s{2, 8, 3, 4};
  // Order matters to the last bit. A product of 4 * 19 = 76 shifted by 5 gives (76 + 16) >> 5 = 2,
  // whereas shifting by 3 and then by 2 would give 10 and then 3. In the scaled subtraction, b = 5
  // becomes -15, which halves to -7 because ties go up, so a = 10 yields 17. In the INT16 + INT8
  // case the shift acts on the sum: 5 + 1 = 6 shifted by 2 gives 2.
  const std::vector<SimCase> cases = {
      {"INT8 x UINT8 mul, shifts 3 and 2 applied once after the product",
       bc_int(s, s, DT_INT8, DT_UINT8, DT_INT8, BINARY_MUL, 1, 1, 3, 2),
       "want = sat(rround(a * b, 5, 5), 8, True)\n", 0, 0},
      {"INT8 + INT8 into UINT8 through INT16, A scaled by 2 and shifted by 1",
       bc_int(s, s, DT_INT8, DT_INT8, DT_UINT8, BINARY_ADD, 2, 1, 1, 0),
       "want = sat(sat(sat(rround(a * 2, 1, 5), 16, True) + b, 16, True), 8, False)\n", 0, 0},
      {"INT8 greater, A of one channel",
       bc_int({1, 1, 4, 4}, {1, 8, 4, 4}, DT_INT8, DT_INT8, DT_INT8, BINARY_GT, 1, 1, 0, 0),
       "want = (a > b) * 1\n", 0, 0},
      {"INT8 add with ReLU and limit 6",
       bc_int(s, s, DT_INT8, DT_INT8, DT_INT8, BINARY_ADD, 1, 1, 0, 0, true, 6),
       "want = np.minimum(np.maximum(sat(a + b, 8, True), 0), 6)\n", 0, 0},
      {"UINT8 max, B of one row",
       bc_int(s, {2, 8, 1, 4}, DT_UINT8, DT_UINT8, DT_UINT8, BINARY_MAX, 1, 1, 0, 0),
       "want = np.maximum(a, b)\n", 0, 0},
      {"UINT8 min, A of one batch item and one column",
       bc_int({1, 8, 3, 1}, s, DT_UINT8, DT_UINT8, DT_UINT8, BINARY_MIN, 1, 1, 0, 0),
       "want = np.minimum(a, b)\n", 0, 0},
      {"UINT8 - INT8 scaled by -3 and shifted by 1, INT16 out",
       bc_int(s, s, DT_UINT8, DT_INT8, DT_INT16, BINARY_SUB, 1, -3, 0, 1),
       "want = sat(a - sat(rround(b * -3, 1, 5), 16, True), 16, True)\n", 0, 0},
      {"INT16 + INT8: the 8-bit operand's shift applies to the sum",
       bc_int(s, s, DT_INT16, DT_INT8, DT_INT16, BINARY_ADD, 1, 1, 0, 2),
       "want = sat(rround(a + b, 2, 5), 16, True)\n", 0, 0},
      // Unsigned operands into a signed Y: computed unsigned, then clamped.
      {"UINT8 + UINT8 into INT8", bc_int(s, s, DT_UINT8, DT_UINT8, DT_INT8, BINARY_ADD, 1, 1, 0, 0),
       "want = np.minimum(a + b, 127)\n", 0, 0},
      {"UINT16 + UINT16 into INT16",
       bc_int(s, s, DT_UINT16, DT_UINT16, DT_INT16, BINARY_ADD, 1, 1, 0, 0),
       "want = np.minimum(a + b, 32767)\n", 0, 0},
      // A compact coefficient of one channel over several batch items.
      {"INT8 + INT8, A a compact coefficient of one channel and three batch items",
       bc_int({3, 1, 1, 1}, {3, 31, 7, 1}, DT_INT8, DT_INT8, DT_INT16, BINARY_ADD, 1, 1, 0, 0,
              false, 0, true),
       "want = a + b\n", 0, 0},
      {"UINT8 max, A a compact coefficient of one channel, five items, over 65 channels",
       bc_int({5, 1, 1, 3}, {5, 65, 1, 3}, DT_UINT8, DT_UINT8, DT_UINT8, BINARY_MAX, 1, 1, 0, 0,
              false, 0, true),
       "want = np.maximum(a, b)\n", 0, 0},
      {"INT8 + INT8, A a compact coefficient of one channel and seven items, scaled by 3",
       bc_int({7, 1, 3, 1}, {7, 63, 3, 5}, DT_INT8, DT_INT8, DT_INT16, BINARY_ADD, 3, 1, 0, 0,
              false, 0, true),
       "want = sat(sat(a * 3, 16, True) + b, 16, True)\n", 0, 0},
      {"UINT8 x UINT8 into INT8, shifts 3 and 2 after the product",
       bc_int(s, s, DT_UINT8, DT_UINT8, DT_INT8, BINARY_MUL, 1, 1, 3, 2),
       "want = np.minimum(rround(a * b, 5, 5), 127)\n", 0, 0},
  };
  ASSERT_NO_FATAL_FAILURE(local_sim::run_cases(cases, 4712));
}

// EXPECT_EXIT wants both the exit status and a message that matches the pattern, so a call that
// stops at a different check does not pass. Each call breaks one rule and keeps its other
// arguments acceptable, so that the intended check is the one reached.
TEST_F(BinaryLocalSim, BroadcastRejectedFormsEndWithTheirChecks) {
  const dim4 a3{3, 4, 2, 2}, b2{2, 4, 2, 2}, c2{1, 2, 2, 2}, c4{1, 4, 2, 2};
  // Three batch items over two: neither count is a multiple of the other, unlike the accepted four
  // over two.
  EXPECT_EXIT(IN_CHILD(nodechip_bcbinary_fp_local(A, B, Y, &a3, &b2, BINARY_ADD, 0, DT_FP32, false,
                                                  false, false)),
              testing::ExitedWithCode(233), "0 && \"N-dim not support broadcast\"");
  // Channels follow a stricter rule than batches: only a count of one is spread, so two over four
  // is refused although it divides evenly.
  EXPECT_EXIT(IN_CHILD(nodechip_bcbinary_fp_local(A, B, Y, &c2, &c4, BINARY_ADD, 0, DT_FP32, false,
                                                  false, false)),
              testing::ExitedWithCode(233), "inA_shape.c == 1 && \"broadcast shape must be 1\"");
  // Equal shapes get past the broadcast checks, which leaves the unknown operation code 77 as the
  // reason to stop.
  EXPECT_EXIT(IN_CHILD(nodechip_bcbinary_fp_local(A, B, Y, &c4, &c4, 77, 0, DT_FP32, false, false,
                                                  false)),
              testing::ExitedWithCode(233), "general_binary_fp: Assertion \"0 && \"not supported");
  // Division exists in the float kernel only; unit scales and zero shifts rule out other causes.
  EXPECT_EXIT(IN_CHILD(nodechip_bcbinary_fix8b_local(A, B, Y, BUF, &c4, &c4, 0, 0, 1, 1, BINARY_DIV,
                                                     DT_INT8, DT_INT8, DT_INT8, false, false,
                                                     false, 0)),
              testing::ExitedWithCode(233), "general_binary_int: Assertion \"0 && \"not supported");
  // A signed and an unsigned operand may be multiplied, but a comparison needs one common input
  // type.
  EXPECT_EXIT(IN_CHILD(nodechip_bcbinary_fix8b_local(A, B, Y, BUF, &c4, &c4, 0, 0, 1, 1, BINARY_GT,
                                                     DT_INT8, DT_UINT8, DT_INT8, false, false,
                                                     false, 0)),
              testing::ExitedWithCode(233), "cmp op input data type must be same");
  // Unlike an addition, which may go from INT8 to UINT8, min and max keep a single type for inputs
  // and output.
  EXPECT_EXIT(IN_CHILD(nodechip_bcbinary_fix8b_local(A, B, Y, BUF, &c4, &c4, 0, 0, 1, 1,
                                                     BINARY_MAX, DT_INT8, DT_INT8, DT_UINT8,
                                                     false, false, false, 0)),
              testing::ExitedWithCode(233), "min/max must have same data type");
  bcbinary_local_param_t p;
  // The parameters can stay zero, since the operand types alone must end both calls below.
  std::memset(&p, 0, sizeof(p));
  const local_sec_info sec = sec_of(1, 2, 2);
  // Two pairs of mixed operands: two different float types, and an integer A with a float B. The
  // type of A decides which of the two checks is met.
  const local_tensor_spec fp_in[2] = {spec_of(A, DT_FP32, c4), spec_of(B, DT_FP16, c4)};
  const local_tensor_spec int_in[2] = {spec_of(A, DT_INT8, c4), spec_of(B, DT_FP32, c4)};
  const local_tensor_spec out = spec_of(Y, DT_FP32, c4);
  EXPECT_EXIT(IN_CHILD(api_bcbinary_local(&sec, fp_in, &out, &p)), testing::ExitedWithCode(233),
              "\"fp binary input dtype must be same\"");
  EXPECT_EXIT(IN_CHILD(api_bcbinary_local(&sec, int_in, &out, &p)), testing::ExitedWithCode(233),
              "api_bcbinary_local: Assertion \"!IS_FP\\(b_spec->dtype\\)\" failed");
}

// Constant kernels: float through the entry, 8-bit straight.
std::function<void(SimRun&)> cb_fp(data_type_t t, int op, float C, bool inversed,
                                   bool relu = false, float limit = 0, double lo = -4,
                                   double hi = 4) {
  // The shape is fixed with 70 channels, so the constant is applied beyond one full row of lanes.
  return [=](SimRun& r) {
    const dim4 s{2, 70, 3, 5};
    r.input("a", A, s, t, lo, hi);
    constbinary_local_param_t p;
    std::memset(&p, 0, sizeof(p));
    p.common.B_const_val = C;
    // The constant is passed as a float but carries the tensor's type, which is why the BF16
    // multiplication expects it narrowed before use.
    p.common.B_dtype = wq_of(t);
    // Puts the constant on the left: with C = 1.75 and a = 0.5 an inversed subtraction gives 1.25
    // instead of -1.25.
    p.common.inversed = inversed ? 1 : 0;
    p.common.binary_type = op;
    p.common.if_relu = relu ? 1 : 0;
    p.common.relu_upper_limit = limit;
    // Left at zero, this field would name address 0, where A lies in these runs.
    p.buffer_addr = -1;
    const local_tensor_spec in = spec_of(A, t, s), out = spec_of(Y, t, s);
    const local_sec_info sec = sec_of(2, 3, 5);
    api_constbinary_local(&sec, &in, &out, &p);
    r.output(Y, s, t);
  };
}

std::function<void(SimRun&)> cb_int(data_type_t at, data_type_t bt, data_type_t yt, int op, int C,
                                    int scale, int rshift, bool inversed = false,
                                    bool relu = false, int limit = 0) {
  return [=](SimRun& r) {
    const dim4 s{2, 66, 2, 3};
    // INT8 input covers its full signed range; any other input type is drawn from 0 to 255.
    r.input("a", A, s, at, at == DT_INT8 ? -128 : 0, at == DT_INT8 ? 127 : 255);
    // Here too the kernel wants the shift before the scale, the reverse of the helper's parameter
    // order.
    nodechip_const_binary_fix8b_local(A, Y, BUF, &s, rshift, scale, C, inversed, op, at, bt, yt,
                                      relu, limit);
    r.output(Y, s, yt);
  };
}

TEST_F(BinaryLocalSim, FloatConstantOperationsMatchNumpy) {
  REQUIRE_NUMPY();
  // For the inversed division A is the divisor, so it is drawn from 0.5 to 4. The BF16 case
  // depends on narrowing the constant: 0.3 becomes 0.30078125 before the product is formed and
  // narrowed again. With ReLU and limit 2.5, a = 3 gives 3.5 and is cut to 2.5, while a = -2 gives
  // -1.5 and becomes 0.
  const std::vector<SimCase> cases = {
      {"FP32 inversed sub: C - A", cb_fp(DT_FP32, BINARY_SUB, 1.75f, true),
       "want = f32(1.75) - f32(a)\n", 0, 0},
      {"FP32 sub", cb_fp(DT_FP32, BINARY_SUB, 1.75f, false), "want = f32(a) - f32(1.75)\n", 0, 0},
      {"FP32 div by 0.5", cb_fp(DT_FP32, BINARY_DIV, 0.5f, false), "want = f32(a) / f32(0.5)\n",
       1e-6, 0},
      {"FP32 inversed div: 3 / A", cb_fp(DT_FP32, BINARY_DIV, 3.0f, true, false, 0, 0.5, 4),
       "want = f32(3) / f32(a)\n", 1e-6, 0},
      {"FP16 add with ReLU and limit 2.5", cb_fp(DT_FP16, BINARY_ADD, 0.5f, false, true, 2.5f),
       "want = np.minimum(np.maximum(f16(a) + f16(0.5), 0), 2.5)\n", 0, 0},
      {"BF16 mul by 0.3, the constant narrowed to BF16", cb_fp(DT_BFP16, BINARY_MUL, 0.3f, false),
       "want = bf(f32(a) * bf(0.3))\n", 0, 0},
      {"FP32 max with inversed set (order does not matter)",
       cb_fp(DT_FP32, BINARY_MAX, 0.25f, true), "want = np.maximum(a, 0.25)\n", 0, 0},
      {"FP16 min", cb_fp(DT_FP16, BINARY_MIN, -1.0f, false), "want = np.minimum(a, -1.0)\n", 0, 0},
      {"FP32 greater", cb_fp(DT_FP32, BINARY_GT, 0.5f, false), "want = (a > 0.5) * 1.0\n", 0, 0},
      {"FP32 less or equal", cb_fp(DT_FP32, BINARY_LE, 0.5f, false), "want = (a <= 0.5) * 1.0\n",
       0, 0},
      {"FP16 not equal to 0 on small integers",
       [](SimRun& r) {
         std::mt19937 rng(5);
         const dim4 s{1, 8, 2, 3};
         r.set("a", A, s, DT_FP16, small_ints(rng, s));
         // Calls the kernel directly because cb_fp draws from a continuous range, where an exact 0
         // would hardly occur and the unequal branch alone would be seen.
         nodechip_const_binary_fp_local(A, Y, &s, false, BINARY_NE, DT_FP16, 0.0f, 0, false);
         r.output(Y, s, DT_FP16);
       },
       "want = (a != 0) * 1.0\n", 0, 0},
  };
  ASSERT_NO_FATAL_FAILURE(local_sim::run_cases(cases, 17124));
}

TEST_F(BinaryLocalSim, EightBitConstantOperationsMatchTheIntegerModel) {
  REQUIRE_NUMPY();
  // Intermediate values are wider than the input. With a = 255, adding 3 and halving gives 129, so
  // the sum must not be clamped to 255 first. With a = -128, scaling by -3 gives 384, which needs
  // 16 bits to compare as greater than 10. With a = 120, scaling by 3 gives 360, the minimum takes
  // it to 300 and the narrowing to 255. The inversed subtraction turns a = 10 into -5, which
  // halves to -2.
  const std::vector<SimCase> cases = {
      {"UINT8 + 3 shifted by 1 straight into UINT8",
       cb_int(DT_UINT8, DT_UINT16, DT_UINT8, BINARY_ADD, 3, 1, 1),
       "want = sat(rround(a + 3, 1, 5), 8, False)\n", 0, 0},
      {"INT8 x 2 into UINT8 through INT16", cb_int(DT_INT8, DT_UINT16, DT_UINT8, BINARY_MUL, 2, 1, 0),
       "want = sat(a * 2, 8, False)\n", 0, 0},
      {"INT8 scaled by -3, then compared with 10: the buffer is read as INT16",
       cb_int(DT_INT8, DT_UINT16, DT_INT8, BINARY_GT, 10, -3, 0),
       "want = (sat(a * -3, 16, True) > 10) * 1\n", 0, 0},
      {"INT8 inversed sub: 5 - A, shifted by 1", cb_int(DT_INT8, DT_UINT16, DT_INT8, BINARY_SUB, 5, 1, 1, true),
       "want = sat(rround(5 - a, 1, 5), 8, True)\n", 0, 0},
      {"INT8 - (-7) with ReLU and limit 6", cb_int(DT_INT8, DT_INT16, DT_INT8, BINARY_SUB, -7, 1, 0, false, true, 6),
       "want = np.minimum(np.maximum(sat(a + 7, 8, True), 0), 6)\n", 0, 0},
      {"INT8 max with -20", cb_int(DT_INT8, DT_INT16, DT_INT8, BINARY_MAX, -20, 1, 0),
       "want = np.maximum(a, -20)\n", 0, 0},
      {"UINT8 scaled by 3 (UINT16), min with 300, narrowed to UINT8",
       cb_int(DT_UINT8, DT_UINT16, DT_UINT8, BINARY_MIN, 300, 3, 0),
       "want = sat(np.minimum(a * 3, 300), 8, False)\n", 0, 0},
  };
  ASSERT_NO_FATAL_FAILURE(local_sim::run_cases(cases, 5124));
}

TEST_F(BinaryLocalSim, ConstantRejectedFormsEndWithTheirChecks) {
  const dim4 s{1, 4, 2, 2};
  // Comparisons refuse the inversed flag, whereas max accepts it because its operand order has no
  // effect.
  EXPECT_EXIT(IN_CHILD(nodechip_const_binary_fp_local(A, Y, &s, true, BINARY_GT, DT_FP32, 1, 0,
                                                      false)),
              testing::ExitedWithCode(233), "nodechip_const_binary_fp_local: Assertion \"inversed == 0\"");
  // The refusal holds for every 8-bit comparison tried here, even equality, where swapping the
  // operands would not change the result.
  EXPECT_EXIT(IN_CHILD(nodechip_const_binary_fix8b_local(A, Y, BUF, &s, 0, 1, 1, true, BINARY_EQ,
                                                         DT_INT8, DT_INT16, DT_INT8, false, 0)),
              testing::ExitedWithCode(233), "nodechip_const_binary_fix8b_local: Assertion \"inversed == 0\"");
  EXPECT_EXIT(IN_CHILD(nodechip_const_binary_fix8b_local(A, Y, BUF, &s, 0, 1, 1, false, BINARY_DIV,
                                                         DT_INT8, DT_INT16, DT_INT8, false, 0)),
              testing::ExitedWithCode(233), "0 && \"not supported binary type\"");
  // Squared difference is available for two tensors but not against a constant.
  EXPECT_EXIT(IN_CHILD(nodechip_const_binary_fp_local(A, Y, &s, false, BINARY_SQUARED_DIFF,
                                                      DT_FP32, 1, 0, false)),
              testing::ExitedWithCode(233), "0 && \"not supported binary type\"");
  constbinary_local_param_t p;
  std::memset(&p, 0, sizeof(p));
  p.common.B_dtype = 0;  // FP32
  // INT8 tensors lead the entry to its integer path, where the float type given to the constant is
  // refused.
  const local_tensor_spec in = spec_of(A, DT_INT8, s), out = spec_of(Y, DT_INT8, s);
  const local_sec_info sec = sec_of(1, 2, 2);
  EXPECT_EXIT(IN_CHILD(api_constbinary_local(&sec, &in, &out, &p)), testing::ExitedWithCode(233),
              "!IS_FP\\(common_spec->B_dtype\\)");
}

}  // namespace
