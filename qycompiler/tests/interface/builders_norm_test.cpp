// Batch normalisation folding, scale, normalize, LRN, group normalisation,
// bias add, GLU and softmax builders.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "builders_fixture.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::names_of;
using qytest::shape_of;

using NormBuilders = qytest::BuilderTest;

// Writes the raw in-memory bytes of the floats with no header, four bytes per value, which is the
// layout that np.fromfile with dtype float32 reads back. The stream is opened in binary mode so
// that no byte is translated on the way, because the comparison later works on exact bit patterns.
void write_floats(const std::string& path, const std::vector<float>& v) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
}

// Builds one batchnorm per case, dumps the mean and variance tensors that the builder stored, and
// lets numpy compute the same folding in float32. A change to the order of the builder's float
// operations can fail this test even when the result is off by a single bit.
TEST_F(NormBuilders, BatchnormFoldingAgreesWithNumpy) {
  QY_REQUIRE_NUMPY();
  const std::vector<float> mean = {0.5f, -1.25f, 3.0f, 0.0f, 7.1f};
  const std::vector<float> var = {0.25f, 1.5f, 4.0f, 0.01f, 9.3f};
  struct Case {
    float scale;
    int sqrt_form, fold;
  };
  // The rows mix scale, sqrt_form and fold. With scale 0.5 and fold 1, s is 1 / 0.5 = 2, so the
  // mean 3.0 is stored as -6.0. With scale 3 and fold 0, s is -1 and the mean is stored unchanged.
  // With scale 0, s is 0 whatever fold says, so the mean becomes zeros, and a folded variance
  // depends on eps alone.
  const Case cases[] = {{0.5f, 0, 1}, {0.5f, 1, 1}, {3.0f, 0, 1}, {3.0f, 1, 0},
                        {0.0f, 0, 1}, {0.0f, 1, 1}, {0.0f, 0, 0}, {7.0f, 0, 0}};
  const int shape[4] = {1, 5, 2, 3};
  std::ostringstream list;
  int n = 0;
  for (const Case& c : cases) {
    // The index goes into the output name, the layer name and the file names. Tensors are looked
    // up by name, so two cases that shared a name could not be told apart.
    const std::string out = "bn" + std::to_string(n);
    const std::string layer = "L" + std::to_string(n);
    add_batchnorm_layer(handle_, shape, 4, "x", shape, 4, out.c_str(), layer.c_str(), mean.data(),
                        var.data(), c.scale, 1e-3f, c.sqrt_form, c.fold);
    GraphNode* bn = producer(out);
    ASSERT_NE(bn, nullptr);
    EXPECT_EQ(bn->get_type(), QYNET_BATCHNORM);
    EXPECT_EQ(bn->get_param().inplace_flag, 1);
    // The record keeps the scale as the caller gave it, also in the cases where it has already
    // been folded into the mean and variance.
    EXPECT_EQ(bn->get_param().layer_param_u.batchnorm_param.scale_ma, c.scale);
    EXPECT_EQ(bn->get_param().layer_param_u.batchnorm_param.eps, 1e-3f);
    EXPECT_EQ(names_of(bn->get_input_tensors()),
              (std::vector<std::string>{"x", layer + "_mean_param", layer + "_variance_param"}));
    const GraphEdge* m = tensor(layer + "_mean_param");
    EXPECT_EQ(m->get_type(), QYNET_COEFF_NEURON);
    // One value per channel: the 5 is dimension 1 of the input shape {1, 5, 2, 3}, and the other
    // dimensions are 1.
    EXPECT_EQ(shape_of(m), (std::vector<int>{1, 5, 1, 1}));
    write_floats(dir_ + "/m" + std::to_string(n) + ".bin", data_of<float>(m));
    write_floats(dir_ + "/v" + std::to_string(n) + ".bin",
                 data_of<float>(tensor(layer + "_variance_param")));
    // Builds the body of a Python list, for example (0.5,0,1),(0.5,1,1), and so on. The trailing
    // comma is legal there. The order must follow the file index, because the script pairs entry i
    // with m<i>.bin and v<i>.bin.
    list << "(" << c.scale << "," << c.sqrt_form << "," << c.fold << "),";
    ++n;
  }
  write_floats(dir_ + "/mean.bin", mean);
  write_floats(dir_ + "/var.bin", var);
  // The expected values are computed in np.float32 throughout, as a double intermediate would
  // round differently. Both sides are then compared as uint32, so 0.0 and -0.0 count as different:
  // mean 0.0 with s = 2 gives -2 * 0.0 = -0.0, and the builder has to store that sign too. For
  // variance 0.25 and s = 2, sqrt_form 0 gives 1 / sqrt(0.501), about 1.413, and sqrt_form 1 gives
  // 1 / 1.001, about 0.999.
  const std::string script = R"(
import numpy as np, sys
f = np.float32
mean = np.fromfile('mean.bin', dtype=np.float32)
var = np.fromfile('var.bin', dtype=np.float32)
eps = f(1e-3)
bad = 0
for i, (scale, sqrt_form, fold) in enumerate([)" +
                             list.str() + R"(]):
    scale = f(scale)
    if scale == 0:
        s = f(0)
    elif fold:
        s = f(1) / scale
    else:
        s = f(-1)
    m = (f(0) - s) * mean
    if not fold:
        v = var.copy()
    elif sqrt_form == 0:
        v = f(1) / np.sqrt(var * s + eps)
    else:
        v = f(1) / (np.sqrt(var) * s + eps)
    got_m = np.fromfile('m%d.bin' % i, dtype=np.float32)
    got_v = np.fromfile('v%d.bin' % i, dtype=np.float32)
    if not (np.array_equal(got_m.view(np.uint32), m.astype(np.float32).view(np.uint32))
            and np.array_equal(got_v.view(np.uint32), v.astype(np.float32).view(np.uint32))):
        print('case', i, got_m, m, got_v, v)
        bad += 1
sys.exit(bad)
)";
  // The script exits with the number of mismatching cases, at most eight here, so 0 means that
  // every case matched bit for bit. The details of a mismatch are printed by the script.
  EXPECT_EQ(qytest::run_python(dir_, script), 0);
}

// With INT8 coefficients and shifts given, the stored tensors hold the caller's bytes as they are.
// The mean stays 1, -2, 3 although the scale argument is 2.0, so no folding takes place on this
// path.
TEST_F(NormBuilders, BatchnormEightBitPathKeepsCallerData) {
  const int8_t mean[3] = {1, -2, 3};
  const int8_t var[3] = {4, 5, 6};
  const int8_t shifts[4] = {7, 8, 9, 0};
  std::vector<int> out = {1, 3, 2, 2};
  // The shift parameter is declared as int*, but the array behind it holds int8_t values, hence
  // the two casts. The builder has to read it byte by byte; read as ints, the first element would
  // swallow all four shifts.
  qycompiler_net_inf_batchnorm({1, 3, 2, 2}, out, "q", "bq", "B", mean, var, 2.0f, 0.1f, 0, net_, 1,
                               DTYPE_INT8, DTYPE_INT8, DTYPE_INT8, DTYPE_INT8,
                               reinterpret_cast<int*>(const_cast<int8_t*>(shifts)));
  // The order of the inputs is part of the contract: data, mean, variance, and the shifts as a
  // fourth input.
  EXPECT_EQ(names_of(producer("bq")->get_input_tensors()),
            (std::vector<std::string>{"q", "B_mean_param", "B_variance_param", "B_rshift"}));
  for (const char* name : {"B_mean_param", "B_variance_param", "B_rshift"}) {
    EXPECT_EQ(tensor(name)->get_data_type(), DTYPE_INT8) << name;
  }
  const std::vector<int8_t> m = data_of<int8_t>(tensor("B_mean_param"));
  // The returned data may be longer than the three channels, so only a lower bound is asserted. It
  // has to be an ASSERT, since begin() + 3 below would run past the end of a shorter vector.
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(std::vector<int8_t>(m.begin(), m.begin() + 3), std::vector<int8_t>(mean, mean + 3));
  const std::vector<int8_t> r = data_of<int8_t>(tensor("B_rshift"));
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(std::vector<int8_t>(r.begin(), r.begin() + 3), std::vector<int8_t>(shifts, shifts + 3));
}

// The builder receives only the counts inside and outside the axis and the size of the axis, and
// has to find the axis again. Dimensions of 1 make this ambiguous: in [2, 1, 1, 2], axes 1 and 2
// both have outer 2, inner 2 and size 1, and the first one, axis 1, is expected for both.
TEST_F(NormBuilders, SoftmaxAxisAgreesWithABruteForceSearch) {
  QY_REQUIRE_NUMPY();
  // Every axis of every shape proposes its own counts; the builder must pick
  // the first axis that matches them.
  const std::string script = R"(
import numpy as np
shapes = [[2, 3, 3], [1, 1, 5], [2, 1, 1, 2], [3, 4], [1, 1, 1], [4, 2, 2, 1, 2]]
with open('cases.txt', 'w') as out:
    for shape in shapes:
        for i in range(len(shape)):
            outer = int(np.prod(shape[:i], dtype=np.int64))
            inner = int(np.prod(shape[i + 1:], dtype=np.int64))
            first = min(j for j in range(len(shape))
                        if int(np.prod(shape[:j], dtype=np.int64)) == outer
                        and int(np.prod(shape[j + 1:], dtype=np.int64)) == inner
                        and shape[j] == shape[i])
            out.write('%d %s %d %d %d %d\n' % (len(shape), ' '.join(map(str, shape)),
                                                inner, outer, shape[i], first))
)";
  // The loop below reads what the script wrote, so the test stops here if the script failed. An
  // empty product is 1 in numpy, which gives axis 0 an outer count of 1 and the last axis an inner
  // count of 1.
  ASSERT_EQ(qytest::run_python(dir_, script), 0);
  std::ifstream in(dir_ + "/cases.txt");
  int dims = 0;
  int n = 0;
  // Each line holds the rank, that many dimensions, then inner, outer, size and the expected axis.
  // The rank has to be read first because it sizes the shape vector. Reading it fails at the end
  // of the file and ends the loop.
  while (in >> dims) {
    std::vector<int> shape(dims);
    for (int& d : shape) in >> d;
    int inner = 0, outer = 0, size = 0, want = 0;
    in >> inner >> outer >> size >> want;
    const std::string out = "s" + std::to_string(n++);
    add_softmax_layer(handle_, shape.data(), dims, "x", shape.data(), dims, out.c_str(), inner,
                      outer, size);
    const softmax_layer_param& s = producer(out)->get_param().layer_param_u.softmax_param;
    EXPECT_EQ(s.begin_axis, want) << out;
    EXPECT_EQ(s.end_axis, want) << out;
    // The axis sits in the bits from 28 up and the size of that axis in the 28 bits below. Both
    // are taken from the expected axis, not from the one that proposed the counts.
    EXPECT_EQ(s.softmax_dim, (want << 28) | shape[want]) << out;
    EXPECT_EQ(s.log, 0);
  }
  // Without this check an empty or unreadable case file would pass, as the loop would not run at
  // all. The six shapes have 3 + 3 + 4 + 2 + 3 + 5 = 20 axes, so 20 cases are expected in
  // practice.
  EXPECT_GT(n, 10);
  // The documented example, and log-softmax differing only in its flag.
  const int shape[3] = {1, 1, 5};
  add_log_softmax_layer(handle_, shape, 3, "x", shape, 3, "ls", 1, 1, 5);
  const softmax_layer_param& ls = producer("ls")->get_param().layer_param_u.softmax_param;
  // Inner 1, outer 1 and size 5 fit only axis 2 of {1, 1, 5}, so the value is (2 << 28) | 5 =
  // 536870912 + 5.
  EXPECT_EQ(ls.softmax_dim, 536870917);
  EXPECT_EQ(ls.log, 1);
  EXPECT_EQ(tensor("ls")->get_data_type(), DTYPE_FP32);
}

// A table passed to the softmax becomes a second input, named after the output tensor because this
// call takes no layer name. The input is INT8 while the output stays FP32.
TEST_F(NormBuilders, SoftmaxTableAndFloatOutput) {
  const int shape[2] = {4, 8};
  std::vector<float> table(256, 0.5f);
  qycompiler_net_inf_softmax_v2(net_, "q", shape, 2, "sq", 1, 1, false, 0.25f, 9, DTYPE_INT8,
                                table.data(), 256);
  GraphNode* layer = producer("sq");
  EXPECT_EQ(names_of(layer->get_input_tensors()),
            (std::vector<std::string>{"q", "sq$softmax_exp_table"}));
  // The table is stored with rank 1, and its length is the count passed after the pointer. That
  // count must agree with the size of the vector, because the builder gets only a raw pointer.
  EXPECT_EQ(shape_of(tensor("sq$softmax_exp_table")), (std::vector<int>{256}));
  EXPECT_EQ(tensor("q")->get_data_type(), DTYPE_INT8);
  EXPECT_EQ(tensor("sq")->get_data_type(), DTYPE_FP32);
  const softmax_layer_param& s = layer->get_param().layer_param_u.softmax_param;
  EXPECT_EQ(s.scale_val, 0.25f);
  EXPECT_EQ(s.caller_value, 9);
}

TEST_F(NormBuilders, LrnGroupNormBiasAddAndGlu) {
  const int shape[4] = {2, 3, 2, 2};
  add_lrn_layer(handle_, shape, 4, "x", shape, 4, "lrn", 0.5f, 5, 0.75f, 2.0f);
  const lrn_layer_param& l = producer("lrn")->get_param().layer_param_u.lrn_param;
  EXPECT_EQ(l.alpha, 0.5f);
  EXPECT_EQ(l.size, 5);
  EXPECT_EQ(l.beta, 0.75f);
  EXPECT_EQ(l.k, 2.0f);
  // No argument carries this value; the builder sets it by itself.
  EXPECT_EQ(l.shift_fix8b, 1);
  EXPECT_EQ(producer("lrn")->get_input_tensors().size(), 1u);

  const float w[3] = {1.5f, 2.5f, 3.5f};
  const float b[3] = {-1, -2, -3};
  struct Case {
    const char* out;
    const float* w;
    const float* b;
    int affine;
  };
  // affine is a bit set: 1 stands for a weight and 2 for a bias, so both together give 3. It
  // follows from which of the two pointers is non-null.
  const Case cases[] = {
      {"g0", nullptr, nullptr, 0}, {"g1", w, nullptr, 1}, {"g2", nullptr, b, 2}, {"g3", w, b, 3}};
  for (const Case& c : cases) {
    const std::string layer = std::string("G") + c.out;
    add_group_norm_layer(handle_, shape, 4, "x", shape, 4, c.out, layer.c_str(), c.w, c.b, 3,
                         1e-5f);
    GraphNode* g = producer(c.out);
    EXPECT_EQ(g->get_type(), QYNET_GROUP_NORM);
    EXPECT_EQ(g->get_param().layer_param_u.group_norm_param.affine, c.affine);
    EXPECT_EQ(g->get_param().layer_param_u.group_norm_param.group_num, 3);
    // The expected inputs are rebuilt from the same bits. The weight comes before the bias, and a
    // missing one leaves no gap: g2 lists x and then Gg2_bias_param directly.
    std::vector<std::string> want = {"x"};
    if (c.affine & 1) want.push_back(layer + "_weight_param");
    if (c.affine & 2) want.push_back(layer + "_bias_param");
    EXPECT_EQ(names_of(g->get_input_tensors()), want) << c.out;
  }
  // Rows are N copies of the C values.
  EXPECT_EQ(shape_of(tensor("Gg1_weight_param")), (std::vector<int>{2, 3, 1, 1}));
  // With N = 2 and C = 3 the three weights are written twice, which gives the six values of shape
  // {2, 3, 1, 1}. The caller still passes only three.
  EXPECT_EQ(data_of<float>(tensor("Gg1_weight_param")),
            (std::vector<float>{1.5f, 2.5f, 3.5f, 1.5f, 2.5f, 3.5f}));
  EXPECT_EQ(data_of<float>(tensor("Gg3_bias_param")), (std::vector<float>{-1, -2, -3, -1, -2, -3}));

  add_biasadd_layer(handle_, shape, 4, "x", shape, 4, "ba", "BA", 3, b, false);
  GraphNode* ba = producer("ba");
  // The bias add has no relu argument; -1 is what the builder records for the limit.
  EXPECT_EQ(ba->get_param().relu_upper_limit, -1.0f);
  EXPECT_EQ(names_of(ba->get_input_tensors()), (std::vector<std::string>{"x", "BA_bias"}));
  // Unlike the group norm coefficients above, the bias is not repeated per batch: its first
  // dimension is 1 although the input has a batch of 2.
  EXPECT_EQ(shape_of(tensor("BA_bias")), (std::vector<int>{1, 3, 1, 1}));
  EXPECT_EQ(ba->get_param().layer_param_u.biasadd_param.bottom_coeff, 0);
  // The last argument switches the input tensor to INT8 and sets bottom_coeff to 1. New tensor
  // names are used, so the type does not meet the one that x already has.
  add_biasadd_layer(handle_, shape, 4, "x8", shape, 4, "ba8", "BA8", 3, b, true);
  EXPECT_EQ(tensor("x8")->get_data_type(), DTYPE_INT8);
  EXPECT_EQ(producer("ba8")->get_param().layer_param_u.biasadd_param.bottom_coeff, 1);

  add_glu_layer(handle_, shape, 4, "x", shape, 4, "glu", -1);
  // A negative split dimension counts from the end and is stored resolved: -1 + 4 dims = 3.
  EXPECT_EQ(producer("glu")->get_param().layer_param_u.glu_param.split_dim, 3);
}

// Each case makes one bad call and checks both the exit status and the message. The other
// arguments are kept valid, so that the check named in the case is the one that stops the call.
TEST_F(NormBuilders, FatalPaths) {
  const int s4[4] = {1, 3, 2, 2};
  const int s3[3] = {1, 3, 2};
  // Has four dimensions like s4 and differs only in the last one, so the comparison of the shapes
  // is what fails, not a comparison of ranks.
  const int s5[4] = {1, 3, 2, 5};
  const float c3[3] = {1, 1, 1};
  // Two-byte values that stand behind the FP16 arguments, so that the pointer and the declared
  // type have the same width.
  const uint16_t h3[3] = {};
  void* h = handle_;
  struct Case {
    const char* what;
    // The call is kept as a function and not run while the table is built, because it ends the
    // process. It runs later inside the death test.
    std::function<void()> call;
    const char* message;
  };
  // The messages are regular expressions, so literal brackets, bars and dots are escaped, and
  // .*\n.* spans the two lines that an assertion prints. In the second case the inner counts of
  // [1, 3, 2, 2] are 12, 4, 2 and 1, so an inner count of 5 fits no axis.
  const Case cases[] = {
      {"softmax shapes differ", [&] { add_softmax_layer(h, s4, 4, "x", s5, 4, "y", 4, 1, 3); },
       "bottom_shape_ == top_shape_.*\n.*ASSERT info: none\\."},
      {"softmax counts match no axis",
       [&] { add_softmax_layer(h, s4, 4, "x", s4, 4, "y", 5, 1, 3); },
       "softmax 'y': no axis of input shape \\[1, 3, 2, 2\\] has inner 5, outer 1, size 3"},
      {"batchnorm shift with a float input",
       [&] {
         std::vector<int> out(s4, s4 + 4);
         // The shift values do not matter. A non-null shift pointer together with an FP32 input is
         // what triggers the type check.
         int shifts[3] = {};
         qycompiler_net_inf_batchnorm({1, 3, 2, 2}, out, "x", "y", "B", c3, c3, 1.0f, 0.0f, 0, net_,
                                      1, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, shifts);
       },
       "dtype_i == DTYPE_INT8 \\|\\| dtype_i == DTYPE_UINT8.*\n.*ASSERT info: dtype_i:0 should be "
       "DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {"batchnorm FP16 mean",
       [&] {
         std::vector<int> out(s4, s4 + 4);
         qycompiler_net_inf_batchnorm({1, 3, 2, 2}, out, "x", "y", "B", h3, c3, 1.0f, 0.0f, 0, net_,
                                      1, DTYPE_FP32, DTYPE_FP32, DTYPE_FP16, DTYPE_FP32, nullptr);
       },
       "batchnorm does not support FP16 yet\\."},
      {"group norm 8-bit input",
       [&] {
         qycompiler_net_inf_group_norm({1, 3, 2, 2}, {1, 3, 2, 2}, "x", "y", "G", c3, nullptr, 1,
                                       0.0f, DTYPE_UINT8, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, net_);
       },
       "input_dtype != DTYPE_INT8 && input_dtype != DTYPE_UINT8.*\n.*ASSERT info: GroupNorm does "
       "not support input_dtype DTYPE_INT8/DTYPE_UINT8 yet\\."},
      {"group norm 2-byte weight",
       [&] {
         qycompiler_net_inf_group_norm({1, 3, 2, 2}, {1, 3, 2, 2}, "x", "y", "G", h3, nullptr, 1,
                                       0.0f, DTYPE_FP32, DTYPE_FP32, DTYPE_FP16, DTYPE_FP32, net_);
       },
       "group norm 'G': weight data type 1 is not 4 bytes wide"},
      {"bias add count differs",
       [&] { add_biasadd_layer(h, s4, 4, "x", s4, 4, "y", "B", 4, c3, false); },
       "num_output_neuron == bottom_shape\\[1\\].*\n.*ASSERT info: num_output_neuron:4, "
       "bottom_shape\\[1\\]:3"},
      {"glu dims differ", [&] { add_glu_layer(h, s4, 4, "x", s3, 3, "y", 1); },
       "\\(input_shape_dim\\) == \\(output_shape_dim\\).*\n.*ASSERT info: input_shape_dim=4 vs "
       "output_shape_dim=3"},
  };
  for (const Case& c : cases) {
    // The statement runs in a child process, so the graph of the parent is not changed and the
    // next case can follow. Only a normal exit with status 255 is accepted; death by a signal
    // would fail the case even with the right message.
    EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(255), c.message) << c.what;
  }
}

}  // namespace

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::names_of;
using qytest::shape_of;

using ScaleBuilders = qytest::BuilderTest;

// The coefficient shape keeps axis_num dimensions of the output from axis on and sets the rest to
// 1. For {2, 3, 4, 5}, axis 1 with two dimensions gives {1, 3, 4, 1}. The cases also check whether
// the scale and the bias come from data or from named inputs.
TEST_F(ScaleBuilders, FloatScaleCoefficientShapeAndSources) {
  const int x[4] = {2, 3, 4, 5};
  const int s_shape[4] = {1, 3, 1, 1};
  // Sixty values cover the largest coefficient shape in the table, 3 * 4 * 5. The entries that are
  // not listed are zero.
  const float scale[60] = {1, 2, 3, 4, 5};
  const float bias[60] = {-1, -2, -3, -4, -5};
  struct Case {
    int axis, axis_num;
    const float* scale;
    const float* bias;
    // input_num tells the builder how many entries of shapes, dims and names to use. The arrays
    // below hold three entries for every case.
    int bias_flag, input_num;
    std::vector<int> cshape;  // of the coefficient data, when any
    std::vector<std::string> inputs;
    int scale_is_coeff, bias_is_coeff;
  };
  // Named inputs are taken in order by whatever lacks data. With neither scale nor bias data, s is
  // the scale and b the bias. With scale data present, the bias takes s, the first name after x.
  // Axis -3 of four dimensions resolves to 1 and gives {1, 3, 4, 5}.
  const Case cases[] = {
      {1, 1, scale, bias, 1, 1, {1, 3, 1, 1}, {"x", "L0_scale_factor", "L0_bias_factor"}, 1, 1},
      // A negative axis counts from the end for the shape only.
      {-1, 1, scale, nullptr, 0, 1, {1, 1, 1, 5}, {"x", "L1_scale_factor"}, 1, 0},
      {1, 2, scale, bias, 1, 1, {1, 3, 4, 1}, {"x", "L2_scale_factor", "L2_bias_factor"}, 1, 1},
      {-3, 3, scale, nullptr, 0, 1, {1, 3, 4, 5}, {"x", "L3_scale_factor"}, 1, 0},
      // Without data, scale and bias are the next named inputs.
      {1, 1, nullptr, nullptr, 1, 3, {}, {"x", "s", "b"}, 0, 0},
      {1, 1, scale, nullptr, 1, 2, {1, 3, 1, 1}, {"x", "L5_scale_factor", "s"}, 1, 0},
      // The bias counts only when the flag is 1.
      {1, 1, scale, bias, 2, 1, {1, 3, 1, 1}, {"x", "L6_scale_factor"}, 1, 0},
  };
  const int* shapes[3] = {x, s_shape, s_shape};
  const int dims[3] = {4, 4, 4};
  const char* names[3] = {"x", "s", "b"};
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = "sc" + std::to_string(n);
    const std::string layer = "L" + std::to_string(n++);
    add_scale_layer(handle_, c.input_num, shapes, dims, names, x, 4, out.c_str(), layer.c_str(),
                    c.scale, c.bias, c.axis_num, c.axis, c.bias_flag);
    GraphNode* l = producer(out);
    ASSERT_NE(l, nullptr) << out;
    EXPECT_EQ(l->get_type(), QYNET_SCALE);
    EXPECT_EQ(l->get_param().inplace_flag, 1);
    const scale_layer_param& r = l->get_param().layer_param_u.scale_param;
    // The axis is recorded as the caller passed it, so -1 stays -1 here even though the
    // coefficient shape was computed from dimension 3.
    EXPECT_EQ(
        std::vector<int>({r.shape_axis, r.shape_axis_num, r.scale_is_coeff, r.bias_is_coeff,
                          r.coeff_merged, r.scale_dtype, r.bias_dtype, r.third_dtype,
                          r.caller_value}),
        std::vector<int>({c.axis, c.axis_num, c.scale_is_coeff, c.bias_is_coeff, 0, 0, 0, 0, 0}))
        << out;
    EXPECT_EQ(names_of(l->get_input_tensors()), c.inputs) << out;
    if (c.scale != nullptr) {
      const GraphEdge* t = tensor(layer + "_scale_factor");
      EXPECT_EQ(t->get_type(), QYNET_COEFF_NEURON);
      EXPECT_EQ(t->get_data_type(), DTYPE_FP32);
      EXPECT_EQ(shape_of(t), c.cshape) << out;
      EXPECT_EQ(data_of<float>(t)[1], 2.0f);
    }
    // The test uses the expected flag and not the bias pointer. In the last case there is bias
    // data but the flag is 2, so no bias tensor exists to look up.
    if (c.bias_is_coeff) {
      EXPECT_EQ(shape_of(tensor(layer + "_bias_factor")), c.cshape) << out;
    }
  }
  // An operand that comes from a named input stays an ordinary neuron tensor; only operands built
  // from data become coefficient neurons.
  EXPECT_EQ(tensor("s")->get_type(), QYNET_NEURON);
  EXPECT_EQ(tensor("s")->get_data_type(), DTYPE_FP32);
}

// On the 8-bit path the layer lists a bias and a shift in addition to the scale, whatever the bias
// flag says. The bias is INT16 next to an INT8 scale, as values such as -400 do not fit into eight
// bits.
TEST_F(ScaleBuilders, EightBitScaleAlwaysHasBiasAndShift) {
  const int8_t scale[3] = {3, -4, 5};
  const int16_t bias[3] = {300, -400, 500};
  int8_t shifts[3] = {1, 2, 3};
  std::vector<int> out = {1, 3, 2, 2};
  // One input: the scale is data; no bias flag: a zero bias is still listed.
  qycompiler_net_inf_scale({{1, 3, 2, 2}}, out, {"q"}, "o1", "S", scale, nullptr, 1, 1, false, net_,
                           DTYPE_INT8, DTYPE_INT8, shifts, 7);
  GraphNode* l = producer("o1");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(names_of(l->get_input_tensors()),
            (std::vector<std::string>{"q", "S_scale_factor", "S_bias_factor", "S_rshift"}));
  const scale_layer_param& r = l->get_param().layer_param_u.scale_param;
  EXPECT_EQ(std::vector<int>({r.scale_dtype, r.bias_dtype, r.third_dtype, r.caller_value}),
            (std::vector<int>{DTYPE_INT8, DTYPE_INT16, 9, 7}));
  const struct {
    const char* name;
    DATA_TYPE_T dtype;
  } coeffs[] = {
      {"S_scale_factor", DTYPE_INT8}, {"S_bias_factor", DTYPE_INT16}, {"S_rshift", DTYPE_INT8}};
  for (const auto& c : coeffs) {
    EXPECT_EQ(tensor(c.name)->get_data_type(), c.dtype) << c.name;
    EXPECT_EQ(shape_of(tensor(c.name)), (std::vector<int>{1, 3, 1, 1})) << c.name;
  }
  // The zeros come from the builder, as the call above passed a null bias pointer. The result may
  // be longer than three values, so the length is checked first and only the first three are
  // compared.
  const std::vector<int16_t> zero = data_of<int16_t>(tensor("S_bias_factor"));
  ASSERT_GE(zero.size(), 3u);
  EXPECT_EQ(std::vector<int16_t>(zero.begin(), zero.begin() + 3), std::vector<int16_t>(3, 0));
  EXPECT_EQ(data_of<int8_t>(tensor("S_scale_factor"))[1], -4);

  // Two inputs: input 1 is the INT8 scale; the bias flag takes the data.
  qycompiler_net_inf_scale({{1, 3, 2, 2}, {1, 3, 1, 1}}, out, {"q", "qs"}, "o2", "T", nullptr, bias,
                           1, 1, true, net_, DTYPE_UINT8, DTYPE_INT8, shifts, 0);
  // The scale is input 1 here, so no T_scale_factor is created, and qs stands in its place before
  // the bias and the shift.
  EXPECT_EQ(names_of(producer("o2")->get_input_tensors()),
            (std::vector<std::string>{"q", "qs", "T_bias_factor", "T_rshift"}));
  EXPECT_EQ(tensor("qs")->get_type(), QYNET_NEURON);
  EXPECT_EQ(tensor("qs")->get_data_type(), DTYPE_INT8);
  const std::vector<int16_t> b = data_of<int16_t>(tensor("T_bias_factor"));
  ASSERT_GE(b.size(), 3u);
  EXPECT_EQ(std::vector<int16_t>(b.begin(), b.begin() + 3), std::vector<int16_t>(bias, bias + 3));
}

// A shared scale needs only the number in the record, while a scale per channel also adds a tensor
// as second input. A flag value of 2 counts as not set and therefore takes the per-channel path.
TEST_F(ScaleBuilders, NormalizeSharedOrPerChannelScale) {
  const int x[4] = {1, 3, 4, 4};
  const float scale[3] = {2.5f, 3.5f, 4.5f};
  struct Case {
    int across, shared;
    uint8_t want_across, want_shared;
  };
  // Both flags count only when 1.
  const Case cases[] = {{1, 1, 1, 1}, {0, 0, 0, 0}, {2, 2, 0, 0}, {1, 0, 1, 0}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = "n" + std::to_string(n);
    const std::string layer = "N" + std::to_string(n++);
    add_normalize_layer(handle_, x, 4, "x", x, 4, out.c_str(), layer.c_str(), c.across, c.shared,
                        scale, 1e-10f);
    GraphNode* l = producer(out);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->get_type(), QYNET_NORMALIZE);
    const normalize_layer_param& r = l->get_param().layer_param_u.normalize_param;
    EXPECT_EQ(r.eps, 1e-10f);
    // The first scale value is recorded in every case, also when the scale is per channel and the
    // layer reads the tensor.
    EXPECT_EQ(r.scale_val, 2.5f);
    EXPECT_EQ(r.across_spatial, c.want_across) << out;
    EXPECT_EQ(r.channel_shared, c.want_shared) << out;
    std::vector<std::string> want = {"x"};
    if (!c.want_shared) want.push_back(layer + "_scale");
    EXPECT_EQ(names_of(l->get_input_tensors()), want) << out;
  }
  const GraphEdge* s = tensor("N1_scale");
  EXPECT_EQ(s->get_type(), QYNET_COEFF);
  EXPECT_EQ(shape_of(s), (std::vector<int>{1, 3, 1, 1}));
  EXPECT_EQ(data_of<float>(s), (std::vector<float>{2.5f, 3.5f, 4.5f}));

  // An 8-bit scale is packed four to a word; the shared value is converted.
  const int8_t q[5] = {-7, 2, -3, 4, 5};
  std::vector<int> out5 = {1, 5, 2, 2};
  qycompiler_net_inf_normalize("Q", {1, 5, 2, 2}, out5, "x5", "n8", false, false, q, 0.5f, net_,
                               DTYPE_INT8, DTYPE_INT8, DTYPE_INT8);
  // The first 8-bit value, -7, is converted by value to a float, not reinterpreted as bits.
  EXPECT_EQ(producer("n8")->get_param().layer_param_u.normalize_param.scale_val, -7.0f);
  const GraphEdge* qs = tensor("Q_scale");
  EXPECT_EQ(qs->get_data_type(), DTYPE_INT8);
  EXPECT_EQ(shape_of(qs), (std::vector<int>{1, 5, 1, 1}));
  const std::vector<int8_t> packed = data_of<int8_t>(qs);
  // Five bytes need two words of four, so the stored data can be longer than the five values that
  // are compared.
  ASSERT_GE(packed.size(), 5u);
  EXPECT_EQ(std::vector<int8_t>(packed.begin(), packed.begin() + 5), std::vector<int8_t>(q, q + 5));
  // A rank-1 output has one channel.
  std::vector<int> out1 = {6};
  qycompiler_net_inf_normalize("R", {6}, out1, "v", "n_rank1", true, false, scale, 0.5f, net_,
                               DTYPE_FP32, DTYPE_FP32, DTYPE_FP32);
  // The channel count is normally dimension 1, which {6} does not have. The builder uses 1 then,
  // not 6, so only the first of the scale values belongs to the tensor.
  EXPECT_EQ(shape_of(tensor("R_scale")), (std::vector<int>{1, 1, 1, 1}));
}

// Besides the message, these cases also check that the refused call has left no layer in the
// graph.
TEST_F(ScaleBuilders, FatalPaths) {
  const int8_t s8[3] = {1, 1, 1};
  int8_t shifts[3] = {};
  const float f[3] = {1, 1, 1};
  const int x[4] = {1, 3, 2, 2};
  const int* shapes[1] = {x};
  const int dims[1] = {4};
  const char* names[1] = {"x"};
  void* h = handle_;
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  // Makes an 8-bit style call with the given number of inputs, all of the same shape. There are
  // three names to take from, so inputs must not exceed 3. The bias pointer is null in every call,
  // which is why setting bias_flag is enough to reach the missing bias case.
  auto scale_call = [&](size_t inputs, const void* scale, bool bias_flag, DATA_TYPE_T dtype) {
    std::vector<int> out = {1, 3, 2, 2};
    const name_list_t all = {"q", "r", "s"};
    qycompiler_net_inf_scale(shape_list_t(inputs, {1, 3, 2, 2}), out,
                             name_list_t(all.begin(), all.begin() + inputs), "o", "S", scale,
                             nullptr, 1, 1, bias_flag, net_, dtype, dtype, shifts, 0);
  };
  // With inputs = 3 the scale data is valid and only the count is wrong. In the FP16 case the
  // count and the data are valid, so the type is what gets refused. The float case passes one
  // name, which leaves no input 1 to stand in for the null scale.
  const Case cases[] = {
      {"8-bit scale with three inputs", [&] { scale_call(3, s8, false, DTYPE_INT8); },
       "bottom_shape_.size\\(\\) == 1 \\|\\| bottom_shape_.size\\(\\) == 2.*\n.*ASSERT info: "
       "bottom_shape_.size\\(\\):3 only support 1 or 2"},
      {"8-bit scale without data", [&] { scale_call(1, nullptr, false, DTYPE_UINT8); },
       "scale_factor.*\n.*ASSERT info: none\\."},
      {"8-bit bias flag without data", [&] { scale_call(1, s8, true, DTYPE_INT8); },
       "bias_.*\n.*ASSERT info: none\\."},
      {"FP16 scale input", [&] { scale_call(1, f, false, DTYPE_FP16); },
       "0.*\n.*ASSERT info: not supported data type"},
      {"float scale named but missing",
       [&] { add_scale_layer(h, 1, shapes, dims, names, x, 4, "o", "S", nullptr, f, 1, 1, 1); },
       "scale 'S': no scale data and no input 1 for it"},
      {"normalize without scale data",
       [&] { add_normalize_layer(h, x, 4, "x", x, 4, "o", "N", 0, 0, nullptr, 0.1f); },
       "normalize 'N': the scale data is null"},
  };
  for (const Case& c : cases) {
    // The check has to be set up before the call, because the call ends the process and nothing
    // after it would run. Both happen in the child process of the death test.
    EXPECT_EXIT(
        {
          qytest::check_no_layer_added_at_exit(graph_->get_basic_graph());
          c.call();
        },
        ::testing::ExitedWithCode(255), c.message)
        << c.what;
  }
}

}  // namespace
