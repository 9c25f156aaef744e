// The matrix products: matrix_mul against numpy and the chip's chunked
// 8-bit reference, matrix_mul_v2 against numpy's broadcasting matmul, and
// fc_int; the fully connected and batched layers they emit (traced).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "numerics_oracle.h"
#include "ops_test_util.h"
#include "qylang.h"

using namespace qylang;
using numtest::float_of_bits;
using opstest::fill;
using opstest::values;

namespace {

// Runs the matrix products on the host and holds them to tables of reference values or to sums
// worked by hand. A table test reads its records by position, builds tensors from them, calls the
// product and compares the elements; it runs the fixture's set-up again for each record, so that
// every record starts like a test of its own. The emission tests build in a child process instead
// and compare the recorded arguments of the layer calls, two of them also the value that the child
// prints.
class MatMulOps : public opstest::HostOps {};

// Turns "1,4,5" into {1, 4, 5}. An empty string gives an empty shape, and a part that is not a
// number makes std::stoi throw.
std::vector<int> dims_of(const std::string& csv) {
  std::vector<int> out;
  std::istringstream in(csv);
  std::string part;
  while (std::getline(in, part, ',')) out.push_back(std::stoi(part));
  return out;
}

TEST_F(MatMulOps, FloatAndHalfMatchNumpy) {
  NUMTEST_TABLE(table, "matmul.txt");
  const std::vector<std::string> lines = numtest::read_lines(table);
  int cases = 0;
  // A record is five lines: header, left operand, right operand, bias and expected result. The
  // bound on i + 4 leaves a cut-off last record unread, which the count after the loop then shows.
  for (size_t i = 0; i + 4 < lines.size(); i += 5) {
    const std::vector<std::string> head = numtest::words_of(lines[i]);
    // The 8-bit record stands in the same table and is read by the next test; the float records
    // have to come before it.
    if (head[0] == "fix8b") break;
    SCOPED_TRACE(lines[i]);
    SetUp();
    const int M = std::stoi(head[1]), K = std::stoi(head[2]), N = std::stoi(head[3]);
    const DataType t = head[0] == "f32" ? FLOAT32 : FLOAT16;
    Tensor l(t, M, K), r(t, K, N), b(t, N), y(t);
    if (t == FLOAT32) {
      auto floats = [](const std::string& line) {
        std::vector<float> v;
        // The table stores float inputs as bit patterns, so the operands are exact and no decimal
        // rounding gets in before the product.
        for (long long bits : numtest::ints_of(line)) v.push_back(float_of_bits(bits));
        return v;
      };
      fill(l, floats(lines[i + 1]));
      fill(r, floats(lines[i + 2]));
      fill(b, floats(lines[i + 3]));
      matrix_mul({&l, &r, &b}, y);
      const std::vector<std::string> ref = numtest::words_of(lines[i + 4]);
      const std::vector<float> got = values<float>(y);
      ASSERT_EQ(got.size(), ref.size());
      for (size_t k = 0; k < got.size(); ++k) {
        // The reference is decimal text here, hence the tolerance. The half-precision branch
        // compares bit patterns and allows no difference.
        EXPECT_NEAR(got[k], std::strtod(ref[k].c_str(), nullptr), 1e-5) << k;
      }
    } else {
      fill(l, opstest::as<uint16>(numtest::ints_of(lines[i + 1])));
      fill(r, opstest::as<uint16>(numtest::ints_of(lines[i + 2])));
      fill(b, opstest::as<uint16>(numtest::ints_of(lines[i + 3])));
      matrix_mul({&l, &r, &b}, y);
      EXPECT_EQ(values<uint16>(y), opstest::as<uint16>(numtest::ints_of(lines[i + 4])));
    }
    ++cases;
  }
  // Without this count an empty or shortened table would pass with nothing compared.
  EXPECT_EQ(cases, 6);
}

// K = 1500 in low precision: one 32-bit sum over all of K, rounded by x,
// as the chip's kernel keeps its partial sums across K slices.
TEST_F(MatMulOps, EightBitReferenceOfTheChipSumsAllOfKAtOnce) {
  NUMTEST_TABLE(table, "matmul.txt");
  const std::vector<std::string> lines = numtest::read_lines(table);
  size_t i = 0;
  while (i < lines.size() && lines[i].compare(0, 6, "fix8b ") != 0) ++i;
  // Also fails when no 8-bit record was found, since i then equals the number of lines.
  ASSERT_LT(i + 4, lines.size());
  // Drops the six characters of the tag, so that the rest of the header parses as integers: M, K,
  // N and the shift x.
  const std::vector<long long> g = numtest::ints_of(lines[i].substr(6));
  const int M = g[0], K = g[1], N = g[2], x = g[3];
  ASSERT_EQ(K, 1500);
  const std::vector<int> A = opstest::as<int>(numtest::ints_of(lines[i + 1]));
  const std::vector<int> B = opstest::as<int>(numtest::ints_of(lines[i + 2]));
  const std::vector<int> c = opstest::as<int>(numtest::ints_of(lines[i + 3]));
  std::vector<int> out(static_cast<size_t>(M) * N);
  double scale = 1.0;
  compute_matrixmul_core_for_tpu_fix8b<int>(A.data(), B.data(), c.data(), out.data(), true, M, N, K,
                                            x, LowPrecisionSymmetric, 0, 0, 0, 1, 1, 1, &scale);
  EXPECT_EQ(out, opstest::as<int>(numtest::ints_of(lines[i + 4])));
}

TEST_F(MatMulOps, BatchedMatMulV2MatchesNumpyBroadcasting) {
  // (4 - 3, 5 - 3) . (133 - 128, 153 - 128) = 5 + 50.
  {
    Tensor l(INT8, 1, 2), r(UINT8, 2, 1), y(INT32);
    fill<int8>(l, {4, 5});
    fill<uint8>(r, {133, 153});
    MatrixMulV2Param p;
    p.is_lzp_const = p.is_rzp_const = true;
    p.lzp_val = 3;
    p.rzp_val = 128;
    matrix_mul_v2({&l, &r}, y, p);
    EXPECT_EQ(values<int32>(y), std::vector<int32>{55});
  }
  NUMTEST_TABLE(table, "matmul_v2.txt");
  const std::vector<std::string> lines = numtest::read_lines(table);
  int cases = 0;
  // The body moves i itself, because the records differ in length: five lines for float, six for
  // integer data, whose last line holds the two zero points.
  for (size_t i = 0; i < lines.size(); ++cases) {
    SCOPED_TRACE(lines[i]);
    SetUp();
    const std::vector<std::string> head = numtest::words_of(lines[i]);
    const bool is_float = head[0] == "f32";
    const bool has_bias = head[1] == "1";
    const std::vector<int> ls = dims_of(head[2]), rs = dims_of(head[3]);
    const int N = rs.back();
    Tensor l(is_float ? FLOAT32 : INT8, ls), r(is_float ? FLOAT32 : UINT8, rs),
        b(is_float ? FLOAT32 : INT32, N), y(is_float ? FLOAT32 : INT32);
    MatrixMulV2Param p;
    std::vector<Tensor*> in{&l, &r};
    // The bias line is read and filled in either case; a record without a bias just does not hand
    // the tensor on, and the product then gets two inputs.
    if (has_bias) in.push_back(&b);
    if (is_float) {
      auto floats = [](const std::string& line) {
        std::vector<float> v;
        for (long long bits : numtest::ints_of(line)) v.push_back(float_of_bits(bits));
        return v;
      };
      fill(l, floats(lines[i + 1]));
      fill(r, floats(lines[i + 2]));
      fill(b, floats(lines[i + 3]));
      matrix_mul_v2(in, y, p);
      const std::vector<std::string> ref = numtest::words_of(lines[i + 4]);
      const std::vector<float> got = values<float>(y);
      ASSERT_EQ(got.size(), ref.size());
      for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_NEAR(got[k], std::strtod(ref[k].c_str(), nullptr), 1e-5) << k;
      }
      i += 5;
    } else {
      fill(l, opstest::as<int8>(numtest::ints_of(lines[i + 1])));
      fill(r, opstest::as<uint8>(numtest::ints_of(lines[i + 2])));
      fill(b, opstest::as<int32>(numtest::ints_of(lines[i + 3])));
      const std::vector<long long> zp = numtest::ints_of(lines[i + 5]);
      p.is_lzp_const = p.is_rzp_const = true;
      p.lzp_val = zp[0];
      p.rzp_val = zp[1];
      matrix_mul_v2(in, y, p);
      EXPECT_EQ(values<int32>(y), opstest::as<int32>(numtest::ints_of(lines[i + 4])));
      i += 6;
    }
  }
  // Pins the number of records, so that a table that lost some of them does not pass.
  EXPECT_EQ(cases, 8);
}

struct Emitted {
  int status;
  std::string host;
  std::vector<std::string> layer;
};

// Runs the body in a traced child in mode BOTH, so that one build gives the host value, which the
// body prints, and the layer calls. The returned layer holds just the calls to the named entry.
Emitted emitted(const std::string& entry, const std::function<void()>& body) {
  opstest::TracedChild child;
  const qytest::ChildRun run = child.run([&] {
    init(BOTH, "QY7104X", "o");
    body();
  });
  return {run.status, run.out, child.calls(entry)};
}

TEST(MatMulEmission, DequantisingPathAddsOnlyThePerLayerBias) {
  // (1 x 0.5) x 3 + (2 x 0.5) x 4 + 0.25.
  Emitted e = emitted("add_fc_layer_unified", [] {
    Tensor l("l", INT8, 1, 2), r("r", INT8, COEFF_TENSOR, {2, 1}), y("y", FLOAT32);
    fill<int8>(l, {1, 2});
    fill<int8>(r, {3, 4});
    matrix_mul({&l, &r}, y, MatrixMulParam(0.5, HighPrecisionSymmetric, 0.25f));
    // What the child prints becomes the host string, so the body must print this value and nothing
    // else.
    printf("%g", values<float>(y)[0]);
  });
  ASSERT_EQ(e.status, 0) << e.host;
  EXPECT_EQ(e.host, "5.75");
  EXPECT_EQ(e.layer,
            std::vector<std::string>{
                R"({"entry":"add_fc_layer_unified","args":[{"has_bias":0,)"
                R"("weight_col_is_in_neruon_num":0,"mode":1,"perlayer_bias":0.25,)"
                R"("quantize_info":{"scale":[[0.5]],"zero_point":[]}},1,)"
                R"({"name":"l","shape":[1,2],"dim":2,"is_coeff":0,"data":"present","scale":1,)"
                R"("rshift_num":0,"data_type":2},)"
                R"({"name":"r","shape":[2,1],"dim":2,"is_coeff":1,"data":"0304","scale":1,)"
                R"("rshift_num":0,"data_type":2},)"
                R"({"name":"y","shape":[1,1],"dim":2,"is_coeff":0,"data":"present","scale":1,)"
                R"("rshift_num":0,"data_type":0},)"
                R"({"name":null,"shape":[],"dim":0,"is_coeff":1,"data":null,"scale":1,)"
                R"("rshift_num":0,"data_type":4}]})"});
}

// Zero points given per index belong to the reduction index k: sum over k
// of (x[m][k] - izp[k]) * (w[k][n] - kzp[k]), an int64 model of the rule.
TEST_F(MatMulOps, PerIndexZeroPointsAreTakenByTheReductionIndex) {
  // K differs from M and N, so a zero point taken by the wrong index shows in the sums. For m = n
  // = 0: (5 - 2) x (4 - 3) + (-7 + 5) x (9 + 7) + (12 - 9) x (-6 - 11) = 3 - 32 - 51 = -80.
  const int M = 2, K = 3, N = 2;
  const std::vector<int8> xv{5, -7, 12, 0, 33, -1}, wv{4, -1, 9, 2, -6, 8};
  const std::vector<int> kz{3, -7, 11}, iz{2, -5, 9};
  std::vector<int32> want(static_cast<size_t>(M * N));
  for (int m = 0; m < M; ++m) {
    for (int n = 0; n < N; ++n) {
      long long acc = 0;
      for (int k = 0; k < K; ++k) {
        acc += (static_cast<long long>(xv[m * K + k]) - iz[k]) * (wv[k * N + n] - kz[k]);
      }
      want[static_cast<size_t>(m * N + n)] = static_cast<int32>(acc);
    }
  }
  Tensor x("x", INT8, M, K), w("w", INT8, COEFF_TENSOR, {K, N}), y("y", INT32);
  fill(x, xv);
  fill(w, wv);
  ValueParam kp(&kz), ip(&iz);
  fc_int({&x, &w}, y, FCIntParam(false, &ip, &kp));
  EXPECT_EQ(values<int32>(y), want);
  // The same data go through matrix_mul_v2 after a fresh set-up and must give the same sums, so
  // both operators are tied to one rule.
  SetUp();
  Tensor l("l", INT8, M, K), r("r", INT8, COEFF_TENSOR, {K, N}), z("z", INT32);
  fill(l, xv);
  fill(r, wv);
  MatrixMulV2Param p;
  p.is_lzp_const = p.is_rzp_const = false;
  p.lzp_vec = iz;
  p.rzp_vec = kz;
  matrix_mul_v2({&l, &r}, z, p);
  EXPECT_EQ(values<int32>(z), want);
}

TEST(MatMulEmission, FcIntFoldsTheInputZeroPointIntoTheBias) {
  // (4 - 3) x 4 + (5 - 3) x (-1) = 2; the layer's bias -3 x (4 - 1) = -9.
  Emitted e = emitted("add_int8_asym_quant_fc_layer", [] {
    Tensor x("x", INT8, 1, 2), w("w", INT8, COEFF_TENSOR, {2, 1}), y("y", INT32);
    fill<int8>(x, {4, 5});
    fill<int8>(w, {4, -1});
    ValueParam izp(3);
    fc_int({&x, &w}, y, FCIntParam(false, &izp, nullptr));
    printf("%d", values<int32>(y)[0]);
  });
  ASSERT_EQ(e.status, 0) << e.host;
  EXPECT_EQ(e.host, "2");
  EXPECT_EQ(e.layer, std::vector<std::string>{
                         R"({"entry":"add_int8_asym_quant_fc_layer","args":[[1,2],"x",[1,1],"y",)"
                         R"("y",[-9],1,[0],0,1,1,1,0]})"});
}

TEST(MatMulEmission, BatchedLayers) {
  opstest::TracedChild child;
  const qytest::ChildRun run = child.run([] {
    // Compiles without a host result, so this test compares recorded calls and has no value to
    // print.
    init(COMPILE_TPU, "QY7104X", "o");
    Tensor a("a", FLOAT32, 2, 3, 4), b("b", FLOAT32, COEFF_TENSOR, {1, 4, 5}), y("y", FLOAT32);
    MatrixMulV2Param p;
    matrix_mul_v2({&a, &b}, y, p);
    Tensor c("c", UINT8, 3, 4), d("d", INT8, COEFF_TENSOR, {4, 4}), e("e", INT32, 4), z("z", INT32);
    // The parameter object is used again for the second product, so what is set from here on adds
    // to the state of the first call.
    std::vector<int> lz{1, 2, 3, 4};
    p.lzp_vec = lz;
    p.is_rzp_const = true;
    p.rzp_val = -1;
    matrix_mul_v2({&c, &d, &e}, z, p);
  });
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(child.calls("add_batch_matmul_layer_v2"),
            std::vector<std::string>{
                R"({"entry":"add_batch_matmul_layer_v2","args":["a",[2,3,4],0,0,"b",[1,4,5],1,1,)"
                R"(0,null,[],0,0,"y",[0,0],0]})"});
  // The chip takes no left zero point: sum_k lz_k (d_kn + 1) = 10 leaves the
  // zero bias as -10 and the layer's left zero point 0.
  EXPECT_EQ(child.calls("add_int8_asym_quant_batch_matmul_layer"),
            std::vector<std::string>{
                R"({"entry":"add_int8_asym_quant_batch_matmul_layer","args":[[3,4],"c",0,[4,4],)"
                R"("d",1,[-10,-10,-10,-10],[3,4],"z",[0],[-1],0,0,0,0,1,1]})"});
}

}  // namespace
