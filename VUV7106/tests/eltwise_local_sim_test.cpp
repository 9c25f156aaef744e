// The local n-input element-wise entry and its float and 8-bit kernels on the
// C model against numpy: products, weighted sums and maxima, slices with rows
// and columns the layer does not read, and the rejected forms.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel_test_util.h"
#include "layer_param_records.h"
#include "local_binary_sim_util.h"

namespace {

using local_sim::SimRun;
using local_sim::SimCase;
using local_sim::Vals;

// Checks the local element-wise entry by placing inputs at fixed local addresses, running it and
// comparing the result with a numpy model. Each case pairs a function, which loads named inputs,
// calls run_entry and registers the output, with Python text that computes want from the same
// names. run_entry turns slices, weights and types into the parameter record; whole and plain
// shorten the cases where nothing goes unread. The last test passes forms that must be refused,
// each in a child process.
constexpr uint32_t X0 = 0x0, X1 = 0x6000, X2 = 0xC000, X3 = 0x12000, Y = 0x18000, BUF = 0x20000;
// Input i is read from entry i, so a case can have at most four inputs and must load them in this
// order. The addresses are 0x6000 bytes apart; an input reaching further than that from its start
// would overlap the next one.
const uint32_t kAddrs[4] = {X0, X1, X2, X3};

// The shape given here is that of the whole tensor; the part held in local memory is described
// separately by InSlice.
local_tensor_spec spec_of(uint32_t addr, data_type_t t, const dim4& s) {
  local_tensor_spec v;
  std::memset(&v, 0, sizeof(v));
  v.addr = addr;
  v.dtype = wq_of(t);
  v.dims = 4;
  v.shape[0] = s.n, v.shape[1] = s.c, v.shape[2] = s.h, v.shape[3] = s.w;
  return v;
}

// Where one input's slice lies and which of its rows and columns go unread.
struct InSlice {
  // The start is a position in the whole tensor and the slice length includes the unread part, so
  // the rows used are h_slice - ht - hb, starting at h_idx + ht. A slice of 10 rows from row 0
  // with ht = 2 uses rows 2 to 9. All inputs of one call must use equally many rows and columns. A
  // start may be negative when the slice begins in padding.
  int h_idx, h_slice, w_idx, w_slice, ht, hb, wl, wr;
};

// Runs the entry on inputs stored with their slice extents; full is the
// height and width of input 0's whole tensor.
void run_entry(int op_code, bool relu, const std::vector<data_type_t>& types,
               const std::vector<InSlice>& slices, int n, int c, int full_h, int full_w,
               const float* coeffs, const int* mults, const int* rshifts, data_type_t out_t) {
  eltwise_local_param_t p;
  // Zeroing matters because coeffs, mults and rshifts may be null, in which case their fields stay
  // 0.
  std::memset(&p, 0, sizeof(p));
  std::vector<local_tensor_spec> in;
  for (size_t i = 0; i < types.size(); ++i) {
    const InSlice& s = slices[i];
    p.h_idx[i] = s.h_idx, p.h_slice[i] = s.h_slice, p.w_idx[i] = s.w_idx;
    p.w_slice[i] = s.w_slice;
    p.unused_ht[i] = s.ht, p.unused_hb[i] = s.hb, p.unused_wl[i] = s.wl, p.unused_wr[i] = s.wr;
    if (coeffs) p.spec.coeff[i] = coeffs[i];
    // The cast keeps the bit pattern of a negative multiplier: -5 is stored as 0xFFFFFFFB.
    if (mults) p.spec.coeff_word[i] = static_cast<uint32_t>(mults[i]);
    if (rshifts) p.spec.in_rshift_num[i] = rshifts[i];
    in.push_back(spec_of(kAddrs[i], types[i], dim4{n, c, full_h, full_w}));
  }
  p.spec.buffer_addr = static_cast<int32_t>(BUF);
  p.spec.op_code = op_code;
  p.spec.if_relu = relu ? 1 : 0;
  p.spec.input_num = static_cast<int32_t>(types.size());
  p.spec.round_mode = 1;  // half up
  const local_tensor_spec out = spec_of(Y, out_t, dim4{n, c, full_h, full_w});
  local_sec_info sec;
  // Just the batch extent is set here; rows and columns are given per input in p.
  std::memset(&sec, 0, sizeof(sec));
  sec.n_slice = n;
  api_eltwise_local(&sec, in.data(), &out, &p);
}

// The whole of an h x w tensor as every input's slice.
std::vector<InSlice> whole(int count, int h, int w) {
  return std::vector<InSlice>(count, InSlice{0, h, 0, w, 0, 0, 0, 0});
}

// Inputs of one type, each the whole tensor, through the entry.
std::function<void(SimRun&)> plain(int op_code, bool relu, data_type_t t, int count, dim4 s,
                                std::vector<float> coeffs, double lo = -4, double hi = 4) {
  // Captures by value, since the returned function runs after plain has returned and its
  // parameters are gone. The names x0 to x3 are the ones the Python models refer to.
  return [=](SimRun& r) {
    static const char* kNames[4] = {"x0", "x1", "x2", "x3"};
    for (int i = 0; i < count; ++i) r.input(kNames[i], kAddrs[i], s, t, lo, hi);
    run_entry(op_code, relu, std::vector<data_type_t>(count, t), whole(count, s.h, s.w), s.n, s.c,
              s.h, s.w, coeffs.data(), nullptr, nullptr, t);
    r.output(Y, s, t);
  };
}

class EltwiseLocalSim : public OnCmodel {};

// Operation codes follow from the models: 0 multiplies, 1 forms the weighted sum and 2 takes the
// maximum. The BF16 model narrows after each product and each addition, so the left-to-right order
// of accumulation is part of what is expected.
TEST_F(EltwiseLocalSim, FloatOperationsMatchNumpy) {
  REQUIRE_NUMPY();
  const dim4 big{2, 70, 3, 5}, small{1, 8, 4, 6};
  const std::vector<SimCase> cases = {
      {"FP32 weighted sum of three inputs with ReLU, 70 channels",
       plain(1, true, DT_FP32, 3, big, {0.5f, -1.25f, 2.0f}),
       "want = np.maximum(f32(x0) * f32(0.5) + f32(x1) * f32(-1.25) + f32(x2) * f32(2), 0)\n",
       1e-6, 1e-6},
      {"FP32 product of three inputs", plain(0, false, DT_FP32, 3, big, {1, 1, 1}),
       "want = f32(x0) * f32(x1) * f32(x2)\n", 2.4e-7, 0},
      {"FP32 maximum of four inputs with ReLU", plain(2, true, DT_FP32, 4, big, {1, 1, 1, 1}),
       "want = np.maximum(np.maximum(np.maximum(np.maximum(x0, x1), x2), x3), 0)\n", 0, 0},
      {"FP16 weighted sum with 1.0 and -1.0 through the work buffer",
       plain(1, false, DT_FP16, 2, small, {1.0f, -1.0f}),
       "want = f16(x0) * f16(1) + f16(x1) * f16(-1)\n", 0, 0},
      {"BF16 weighted sum, coefficients narrowed to BF16",
       plain(1, false, DT_BFP16, 3, small, {0.3f, 2.0f, -0.7f}),
       "t = bf(bf(x0 * bf(0.3)) + bf(x1 * 2))\nwant = bf(t + bf(x2 * bf(-0.7)))\n", 8e-3, 1e-6},
      {"FP16 product of two inputs with ReLU", plain(0, true, DT_FP16, 2, small, {1, 1}),
       "want = np.maximum(f16(x0) * f16(x1), 0)\n", 0, 0},
      {"FP32 maximum of one input is the input", plain(2, false, DT_FP32, 1, small, {1}),
       "want = x0\n", 0, 0},
      {"FP32 sum, input 1 with two unread rows on top and one unread column on the right",
       [](SimRun& r) {
         // Both inputs end up on the same region: input 1 drops 2 of 10 rows and 1 of 7 columns,
         // leaving 8 x 6, and its first used row is 0 + 2 = 2, where input 0 starts.
         r.input("x0", X0, dim4{1, 5, 8, 6}, DT_FP32, -4, 4);
         r.input("x1", X1, dim4{1, 5, 10, 7}, DT_FP32, -4, 4);
         const float k[2] = {1.5f, -0.25f};
         run_entry(1, false, {DT_FP32, DT_FP32},
                   {InSlice{2, 8, 0, 6, 0, 0, 0, 0}, InSlice{0, 10, 0, 7, 2, 0, 0, 1}}, 1, 5, 20,
                   12, k, nullptr, nullptr, DT_FP32);
         r.output(Y, dim4{1, 5, 8, 6}, DT_FP32);
       },
       "want = f32(x0) * f32(1.5) + f32(x1[:, :, 2:10, 0:6]) * f32(-0.25)\n", 1e-6, 1e-6},
      {"FP32 maximum, input 1 starts in the top pad and its pad row is not read",
       [](SimRun& r) {
         // Input 1 is declared with 9 rows from row -1, but just 8 are stored, because the pad row
         // has no data behind it. Skipping that row leaves rows 0 to 7, so the model uses x1
         // without slicing.
         r.input("x0", X0, dim4{2, 3, 8, 5}, DT_FP32, -4, 4);
         r.input("x1", X1, dim4{2, 3, 8, 5}, DT_FP32, -4, 4);
         // A maximum needs no weights, so the null coefficients are fine here.
         run_entry(2, false, {DT_FP32, DT_FP32},
                   {InSlice{0, 8, 0, 5, 0, 0, 0, 0}, InSlice{-1, 9, 0, 5, 1, 0, 0, 0}}, 2, 3, 16,
                   5, nullptr, nullptr, nullptr, DT_FP32);
         r.output(Y, dim4{2, 3, 8, 5}, DT_FP32);
       },
       "want = np.maximum(x0, x1)\n", 0, 0},
      {"FP16 product, input 0 with an unread left column and input 1 with an unread bottom row",
       [](SimRun& r) {
         // Input 0 loses its left column, leaving columns 1 to 4, which is where input 1 starts
         // with 4 columns. Input 1 loses its bottom row, leaving 3, so the output is 3 x 4.
         r.input("x0", X0, dim4{1, 4, 3, 5}, DT_FP16, -3, 3);
         r.input("x1", X1, dim4{1, 4, 4, 4}, DT_FP16, -3, 3);
         run_entry(0, false, {DT_FP16, DT_FP16},
                   {InSlice{0, 3, 0, 5, 0, 0, 1, 0}, InSlice{0, 4, 1, 4, 0, 1, 0, 0}}, 1, 4, 6, 9,
                   nullptr, nullptr, nullptr, DT_FP16);
         r.output(Y, dim4{1, 4, 3, 4}, DT_FP16);
       },
       "want = f16(x0[:, :, :, 1:5]) * f16(x1[:, :, 0:3, :])\n", 0, 0},
  };
  ASSERT_NO_FATAL_FAILURE(local_sim::run_cases(cases, 53125));
}

// 8-bit inputs: each scaled and shifted right (half up) into INT16, summed
// with saturation, then narrowed.
TEST_F(EltwiseLocalSim, EightBitWeightedSumsMatchTheIntegerModel) {
  REQUIRE_NUMPY();
  const dim4 s{2, 66, 3, 4};
  // The inner function copies s and relu, because it is called after this lambda has returned.
  auto mixed = [s](bool relu) {
    return [s, relu](SimRun& r) {
      r.input("a", X0, s, DT_INT8, -128, 127);
      r.input("b", X1, s, DT_UINT8, 0, 255);
      // For a = 127 and b = 255: 381 shifted by 1 rounds to 191, 510 shifted by 2 rounds to 128,
      // and the sum 319 saturates to 127 as INT8 or 255 as UINT8. For a = -128 and b = 0 the sum
      // is -192, giving -128 without ReLU and 0 with it.
      const int m[2] = {3, 2}, sh[2] = {1, 2};
      run_entry(1, relu, {DT_INT8, DT_UINT8}, whole(2, s.h, s.w), s.n, s.c, s.h, s.w, nullptr, m,
                sh, relu ? DT_UINT8 : DT_INT8);
      r.output(Y, s, relu ? DT_UINT8 : DT_INT8);
    };
  };
  const char* acc =
      "acc = sat(sat(rround(a * 3, 1, 5), 16, True) + sat(rround(b * 2, 2, 5), 16, True), 16, "
      "True)\n";
  // Both models are named strings, so the pointers taken by c_str() below stay valid until the
  // cases have run.
  const std::string signed_model = std::string(acc) + "want = sat(acc, 8, True)\n";
  const std::string relu_model = std::string(acc) + "want = sat(np.maximum(acc, 0), 8, False)\n";
  const std::vector<SimCase> cases = {
      {"INT8 and UINT8 inputs without ReLU give INT8", mixed(false), signed_model.c_str(), 0, 0},
      {"INT8 and UINT8 inputs with ReLU give UINT8", mixed(true), relu_model.c_str(), 0, 0},
      {"three UINT8 inputs, a negative shift still shifts right",
       [](SimRun& r) {
         const dim4 t{1, 5, 2, 7};
         r.input("a", X0, t, DT_UINT8, 0, 255);
         r.input("b", X1, t, DT_UINT8, 0, 255);
         r.input("c", X2, t, DT_UINT8, 0, 255);
         // The shift of -1 is expected to act like 1, so a = 255 contributes 128, and the shift of
         // 0 leaves b * 5 unrounded. The sum is saturated to INT16 after each input, and then once
         // more to UINT8.
         const int m[3] = {1, 5, 7}, sh[3] = {-1, 0, 2};
         run_entry(1, false, {DT_UINT8, DT_UINT8, DT_UINT8}, whole(3, t.h, t.w), t.n, t.c, t.h,
                   t.w, nullptr, m, sh, DT_UINT8);
         r.output(Y, t, DT_UINT8);
       },
       "acc = sat(rround(a, 1, 5) + sat(b * 5, 16, True), 16, True)\n"
       "acc = sat(acc + sat(rround(c * 7, 2, 5), 16, True), 16, True)\n"
       "want = sat(acc, 8, False)\n",
       0, 0},
      {"INT8 inputs, input 1 with unread rows, a negative multiplier",
       [](SimRun& r) {
         // Input 1 holds rows 0 to 5 of a tensor of height 10 and drops one at each end. Rows 1 to
         // 4 remain, matching input 0, which starts at row 1.
         r.input("a", X0, dim4{1, 3, 4, 4}, DT_INT8, -128, 127);
         r.input("b", X1, dim4{1, 3, 6, 4}, DT_INT8, -128, 127);
         const int m[2] = {-5, 9}, sh[2] = {2, 3};
         run_entry(1, false, {DT_INT8, DT_INT8},
                   {InSlice{1, 4, 0, 4, 0, 0, 0, 0}, InSlice{0, 6, 0, 4, 1, 1, 0, 0}}, 1, 3, 10, 4,
                   nullptr, m, sh, DT_INT8);
         r.output(Y, dim4{1, 3, 4, 4}, DT_INT8);
       },
       "acc = sat(sat(rround(a * -5, 2, 5), 16, True) + sat(rround(b[:, :, 1:5] * 9, 3, 5), 16, "
       "True), 16, True)\nwant = sat(acc, 8, True)\n",
       0, 0},
  };
  ASSERT_NO_FATAL_FAILURE(local_sim::run_cases(cases, 8125));
}

// Two kinds of ending are told apart: some checks exit with 233 and an Assertion text, others with
// kAssertStatus and an ASSERT info line. The first three calls go straight to the kernels; the
// rest go through the entry.
TEST_F(EltwiseLocalSim, RejectedFormsEndWithTheirChecks) {
  const uint32_t addrs[2] = {X0, X1};
  const int strides[4] = {16, 16, 4, 4};
  const int m[2] = {1, 1}, sh[2] = {0, 0}, sg[2] = {1, 1};
  const uint32_t k[2] = {0x3F800000u, 0x3F800000u};
  EXPECT_EXIT(IN_CHILD(nodechip_eltwise_fix8b_local(addrs, Y, BUF, 1, 2, 4, 4, strides, false, 0,
                                                    m, sh, sg, 2, false, ROUND_HALF_UP)),
              testing::ExitedWithCode(233), "nodechip_eltwise_fix8b_local: Assertion \"0\" failed");
  EXPECT_EXIT(IN_CHILD(nodechip_eltwise_fix8b_local(addrs, Y, BUF, 1, 2, 4, 4, strides, false, 2,
                                                    m, sh, sg, 2, false, ROUND_HALF_UP)),
              testing::ExitedWithCode(kAssertStatus),
              "nodechip_eltwise_fix8b_local: [0-9]+: 0\nASSERT info: none.");
  EXPECT_EXIT(IN_CHILD(nodechip_eltwise_local(addrs, Y, BUF, 2, 1, 2, 4, 4, 3, k, strides, false,
                                              false, DT_FP32)),
              testing::ExitedWithCode(233), "nodechip_eltwise_local: Assertion \"0\" failed");
  // Input 1 reads seven rows where input 0 reads eight.
  EXPECT_EXIT(IN_CHILD(run_entry(1, false, {DT_FP32, DT_FP32},
                                 {InSlice{0, 8, 0, 4, 0, 0, 0, 0}, InSlice{0, 8, 0, 4, 1, 0, 0, 0}},
                                 1, 2, 8, 4, nullptr, nullptr, nullptr, DT_FP32)),
              testing::ExitedWithCode(kAssertStatus),
              "ishape.h == real_h_slice && ishape.w == real_w_slice\nASSERT info: none.");
  // Mixing INT8 with UINT8 is accepted above; mixing an 8-bit type with a float type is not.
  EXPECT_EXIT(IN_CHILD(run_entry(1, false, {DT_INT8, DT_FP32}, whole(2, 4, 4), 1, 2, 4, 4, nullptr,
                                 m, sh, DT_INT8)),
              testing::ExitedWithCode(kAssertStatus), "ASSERT info: such case need to do !\n");
  EXPECT_EXIT(IN_CHILD(run_entry(1, false, {DT_INT16, DT_INT16}, whole(2, 4, 4), 1, 2, 4, 4,
                                 nullptr, m, sh, DT_INT16)),
              testing::ExitedWithCode(kAssertStatus), "ASSERT info: need to do!\n");
  // More inputs than the record holds never reads past its arrays.
  eltwise_local_param_t p;
  std::memset(&p, 0, sizeof(p));
  // The count has to be refused before the tensor lists are touched, as they are passed as null
  // below.
  p.spec.input_num = 9;
  local_sec_info sec;
  std::memset(&sec, 0, sizeof(sec));
  // Both calls run in the child process, so the changed assert setting does not carry over to
  // other tests.
  EXPECT_EXIT(IN_CHILD(forbid_atomic_cmodel_assert();
                       api_eltwise_local(&sec, nullptr, nullptr, &p)),
              testing::ExitedWithCode(233), "input_num <= ELTWISE_MAX_INPUT_NUM");
}

}  // namespace
