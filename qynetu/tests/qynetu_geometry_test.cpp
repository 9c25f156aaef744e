// Host geometry of the front end: convolution output shapes against torch,
// SSD prior boxes against a numpy model of their float32/float64 steps,
// transposes and strided gathers against numpy, and the split of 16-bit
// coefficients.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "jfw/blob.hpp"
#include "jfw/layers.hpp"
#include "qynetu/conv_test_params.h"
#include "qynetu/utils.h"
#include "qynetu_test_util.h"

namespace {

using ::testing::ExitedWithCode;

std::string joined(const std::vector<int>& v) {
  std::string s;
  for (int x : v) s += " " + std::to_string(x);
  return s;
}

std::string joined(const std::vector<float>& v) {
  std::ostringstream s;
  s.precision(9);
  for (float x : v) s << " " << x;
  return s.str();
}

// Runs the oracle over `cases` (one per line); its result lines as numbers.
std::vector<std::vector<double>> oracle(const std::string& name,
                                        const std::vector<std::string>& cases) {
  const std::string dir = qynetu_test::scratch_dir(name);
  std::string text;
  for (const auto& c : cases) text += c + "\n";
  qynetu_test::write_file(dir + "/cases.txt", text);
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/geometry_oracle.py " + dir + "/cases.txt " + dir + "/results.txt";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::vector<double>> rows;
  std::istringstream in(qynetu_test::read_file(dir + "/results.txt"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<double> row;
    for (std::string w; words >> w;) row.push_back(std::strtod(w.c_str(), nullptr));
    rows.push_back(row);
  }
  EXPECT_EQ(rows.size(), cases.size());
  return rows;
}

jfw::ConvolutionParameter conv_param(const std::vector<int>& k, const std::vector<int>& s,
                                     const std::vector<int>& d, const std::vector<int>& p,
                                     int outputs, int group = 1) {
  jfw::ConvolutionParameter c;
  for (int x : k) c.add_kernel_size(x);
  for (int x : s) c.add_stride(x);
  for (int x : d) c.add_dilation(x);
  for (int x : p) c.add_pad(x);
  c.set_num_output(outputs);
  c.set_group(group);
  return c;
}

TEST(QynetuGeometry, ConvolutionOutputShapesFollowTorch) {
  struct Row {
    std::vector<int> in, k, s, d, p;
    int outputs;
  };
  const std::vector<Row> rows = {
      {{1, 3, 224, 224}, {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1}, 64},
      {{1, 1, 5, 5}, {3, 3}, {1, 1}, {2, 2}, {0, 0, 0, 0}, 7},
      {{2, 3, 9, 10}, {3, 2}, {2, 3}, {2, 2}, {1, 0, 2, 1}, 5},
      {{1, 4, 7, 11}, {1, 5}, {3, 4}, {1, 2}, {0, 3, 0, 1}, 2},
      {{1, 2, 6, 6}, {6, 6}, {1, 1}, {1, 1}, {0, 0, 0, 0}, 3},
      {{2, 3, 8, 16, 16}, {3, 3, 3}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1, 1, 1, 1}, 4},
      {{1, 2, 5, 9, 7}, {2, 3, 3}, {2, 3, 1}, {1, 2, 3}, {1, 0, 2, 0, 1, 1}, 6},
  };
  std::vector<std::string> cases;
  for (const Row& r : rows) {
    cases.push_back("conv " + std::to_string(r.in.size()) + joined(r.in) + joined(r.k) +
                    joined(r.s) + joined(r.d) + joined(r.p) + " " + std::to_string(r.outputs));
  }
  const auto want = oracle("geometry_conv", cases);
  ASSERT_EQ(want.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const jfw::ConvolutionParameter c = conv_param(r.k, r.s, r.d, r.p, r.outputs);
    const std::vector<int> got = qynetu::get_conv_output_shape(&c, r.in);
    EXPECT_EQ(std::vector<double>(got.begin(), got.end()), want[i]) << cases[i];
  }
}

TEST(QynetuGeometry, ConvolutionOutputShapeRefusals) {
  struct Row {
    const char* label;
    std::vector<int> in;
    jfw::ConvolutionParameter param;
    const char* message;
  };
  const std::vector<Row> rows = {
      {"group 2",
       {1, 2, 8, 8},
       conv_param({3, 3}, {1, 1}, {1, 1}, {0, 0, 0, 0}, 4, 2),
       "Check failed: param->group\\(\\) == 1 FIXME: add support for group>1"},
      {"rank 3",
       {1, 2, 8},
       conv_param({3}, {1}, {1}, {0, 0}, 4),
       "input tensor should be either NCHW or NCTHW!"},
      {"no outputs",
       {1, 2, 8, 8},
       conv_param({3, 3}, {1, 1}, {1, 1}, {0, 0, 0, 0}, 0),
       "output N should > 0!"},
      // The truncating division alone would make 1 of these.
      {"a kernel larger than the input",
       {1, 1, 4, 8},
       conv_param({5, 3}, {2, 1}, {1, 1}, {0, 0, 0, 0}, 4),
       "the dilated kernel 5 of spatial axis 0 is larger than the padded input 4"},
      {"a dilated kernel larger than the padded input",
       {1, 1, 8, 6},
       conv_param({3, 3}, {1, 1}, {1, 3}, {0, 0, 0, 0}, 4),
       "the dilated kernel 7 of spatial axis 1 is larger than the padded input 6"},
      // Short lists were read past their ends, a zero stride divided by zero.
      {"no input shape",
       {},
       conv_param({3, 3}, {1, 1}, {1, 1}, {0, 0, 0, 0}, 4),
       "input tensor should be either NCHW or NCTHW!"},
      {"one kernel value",
       {1, 1, 8, 8},
       conv_param({3}, {1, 1}, {1, 1}, {0, 0, 0, 0}, 4),
       "kernel_size holds 1 values where an input of rank 4 needs 2"},
      {"no stride",
       {1, 1, 8, 8},
       conv_param({3, 3}, {}, {1, 1}, {0, 0, 0, 0}, 4),
       "stride holds 0 values where an input of rank 4 needs 2"},
      {"no dilation",
       {1, 1, 4, 8, 8},
       conv_param({3, 3, 3}, {1, 1, 1}, {}, {0, 0, 0, 0, 0, 0}, 4),
       "dilation holds 0 values where an input of rank 5 needs 3"},
      {"two pads",
       {1, 1, 8, 8},
       conv_param({3, 3}, {1, 1}, {1, 1}, {0, 0}, 4),
       "pad holds 2 values where an input of rank 4 needs 4"},
      {"a zero stride",
       {1, 1, 8, 8},
       conv_param({3, 3}, {1, 0}, {1, 1}, {0, 0, 0, 0}, 4),
       "the stride 0 of spatial axis 1 must be at least 1"},
  };
  for (const Row& r : rows) {
    EXPECT_EXIT(qynetu::get_conv_output_shape(&r.param, r.in), ExitedWithCode(255), r.message)
        << r.label;
  }
}

struct Prior {
  int img_h, img_w, layer_h, layer_w;
  float step_h, step_w, offset;
  bool clip;
  std::vector<float> mins, maxs, ars, vars;
  int ppp() const {
    int ratios = 0;
    for (float a : ars) ratios += a != 1.0f;
    return static_cast<int>(mins.size()) * ((maxs.empty() ? 0 : 1) + 1 + ratios);
  }
};

std::vector<float> priorboxes(const Prior& p, int ppp) {
  std::vector<float> out(2 * 4 * p.layer_h * p.layer_w * static_cast<size_t>(ppp), -7.0f);
  qynetu::compute_priorbox_fp32(out.data(), p.img_h, p.img_w, p.layer_h, p.layer_w, p.step_h,
                                p.step_w, ppp, p.offset, static_cast<int>(p.vars.size()),
                                static_cast<int>(p.mins.size()), static_cast<int>(p.maxs.size()),
                                static_cast<int>(p.ars.size()), p.clip, p.maxs.data(),
                                p.mins.data(), p.ars.data(), p.vars.data());
  return out;
}

TEST(QynetuGeometry, PriorBoxesFollowANumpyModel) {
  // The priors per cell count the ratio 1 as the square box (it is listed once).
  const std::vector<Prior> rows = {
      {100, 100, 1, 1, 0, 0, 0.5f, false, {30}, {}, {1, 2}, {0.1f, 0.1f, 0.2f, 0.2f}},
      {300, 300, 3, 5, 0, 0, 0.5f, true, {60, 111}, {111, 162}, {1, 2, 0.5f, 3}, {0.1f}},
      {300, 200, 2, 3, 16, 8, 0.25f, false, {70.5f}, {120}, {1, 3}, {0.1f, 0.2f, 0.3f, 0.4f}},
      {97, 61, 4, 3, 0, 0, 0.5f, true, {13, 40}, {}, {0.4f, 1, 2.5f}, {0.2f}},
  };
  std::vector<std::string> cases;
  for (const Prior& p : rows) {
    std::ostringstream c;
    c.precision(9);
    c << "prior " << p.img_h << " " << p.img_w << " " << p.layer_h << " " << p.layer_w << " "
      << p.step_h << " " << p.step_w << " " << p.offset << " " << (p.clip ? 1 : 0) << " "
      << p.mins.size() << " " << p.maxs.size() << " " << p.ars.size() << " " << p.vars.size()
      << joined(p.mins) << joined(p.maxs) << joined(p.ars) << joined(p.vars);
    cases.push_back(c.str());
  }
  const auto want = oracle("geometry_prior", cases);
  ASSERT_EQ(want.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::vector<float> got = priorboxes(rows[i], rows[i].ppp());
    ASSERT_EQ(got.size(), want[i].size()) << cases[i];
    for (size_t j = 0; j < got.size(); ++j) {
      ASSERT_EQ(got[j], static_cast<float>(want[i][j])) << cases[i] << " value " << j;
    }
  }
  // The first row worked by hand (a 30-pixel square and its ratio-2 box on a
  // 100x100 image), to float precision, and clipped values inside [0, 1].
  const std::vector<float> one = priorboxes(rows[0], 2);
  const std::vector<float> expected = {0.35f,      0.35f,      0.65f,      0.65f,
                                       0.2878680f, 0.3939340f, 0.7121320f, 0.6060660f};
  for (size_t j = 0; j < expected.size(); ++j) EXPECT_NEAR(one[j], expected[j], 1e-6) << j;
  const std::vector<float> clipped = priorboxes(rows[1], rows[1].ppp());
  bool cut = false;
  for (size_t j = 0; j < clipped.size() / 2; ++j) {
    EXPECT_GE(clipped[j], 0.0f);
    EXPECT_LE(clipped[j], 1.0f);
    cut |= clipped[j] == 0.0f || clipped[j] == 1.0f;
  }
  EXPECT_TRUE(cut);
}

TEST(QynetuGeometry, PriorBoxRefusals) {
  struct Row {
    const char* label;
    Prior p;
    int ppp;
    const char* message;
  };
  const std::vector<Row> rows = {
      {"no minimum size",
       {10, 10, 1, 1, 0, 0, 0.5f, false, {}, {}, {1}, {0.1f}},
       0,
       "Check failed: min_size > 0 "},
      {"more maxima than minima",
       {10, 10, 1, 1, 0, 0, 0.5f, false, {3}, {4, 5}, {1}, {0.1f}},
       2,
       "Check failed: max_size == 0 \\|\\| \\(max_size == min_size\\) "},
      {"wrong priors per cell",
       {10, 10, 1, 1, 0, 0, 0.5f, false, {3}, {}, {1, 2}, {0.1f}},
       3,
       "Check failed: num_ppp == num_ppp_ "},
      {"two variances",
       {10, 10, 1, 1, 0, 0, 0.5f, false, {3}, {}, {1}, {0.1f, 0.2f}},
       1,
       "Check failed: variance_size == 1 \\|\\| variance_size == 4 "},
      {"a maximum not above its minimum",
       {10, 10, 1, 1, 0, 0, 0.5f, false, {3}, {3}, {1}, {0.1f}},
       2,
       "Check failed: maxs\\[s\\] > mins\\[s\\] "},
  };
  for (const Row& r : rows) {
    EXPECT_EXIT(priorboxes(r.p, r.ppp), ExitedWithCode(255), r.message) << r.label;
  }
}

TEST(QynetuGeometry, TransposesAndStridedGathersFollowNumpy) {
  struct Case {
    bool transpose;
    std::vector<int> shape, order_or_strides;
  };
  const std::vector<Case> rows = {
      {true, {2, 3}, {1, 0}},
      {true, {2, 3}, {0, 1}},
      {true, {2, 3, 4}, {2, 0, 1}},
      {true, {3, 1, 4, 5}, {3, 1, 0, 2}},
      {true, {2, 2, 3, 2, 2}, {4, 2, 0, 3, 1}},
      {false, {3, 4}, {1, 3}},
      {false, {2, 3, 2}, {100, 7, 2}},
      {false, {4, 2, 3}, {0, 50, 9}},
  };
  std::vector<std::string> cases;
  for (const Case& c : rows) {
    cases.push_back(std::string(c.transpose ? "transpose " : "strided ") +
                    std::to_string(c.shape.size()) + joined(c.shape) + joined(c.order_or_strides));
  }
  const auto want = oracle("geometry_transpose", cases);
  ASSERT_EQ(want.size(), rows.size());
  std::vector<float> source(1000);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<float>(i);
  for (size_t i = 0; i < rows.size(); ++i) {
    Case c = rows[i];
    size_t count = 1;
    for (int d : c.shape) count *= static_cast<size_t>(d);
    std::vector<float> got(count, -1.0f);
    const int n = static_cast<int>(c.shape.size());
    if (c.transpose) {
      EXPECT_EQ(qynetu::transpose(source.data(), n, c.shape.data(), c.order_or_strides.data(),
                                  got.data()),
                0);
    } else {
      std::vector<unsigned long long> strides(c.order_or_strides.begin(), c.order_or_strides.end());
      EXPECT_EQ(qynetu::get_contiguous_tensor(source.data(), n, c.shape.data(), strides.data(),
                                              got.data()),
                0);
    }
    EXPECT_EQ(std::vector<double>(got.begin(), got.end()), want[i]) << cases[i];
  }
  int shape[] = {2, 3, 4};
  unsigned long long stride[3];
  qynetu::get_contiguous_stride(3, shape, stride);
  EXPECT_EQ(std::vector<unsigned long long>(stride, stride + 3),
            (std::vector<unsigned long long>{12, 4, 1}));
}

TEST(QynetuGeometry, SixteenBitCoefficientsSplitIntoBytes) {
  jfw::Blob<float> src(std::vector<int>{1, 3});
  uint16_t* words = src.mutable_cpu_data<uint16_t>();
  words[0] = 0x1234;
  words[1] = 0xFF01;
  words[2] = 0x00FF;
  jfw::Blob<float> high, low;
  qynetu::bisect_fix16b_coeff(&src, high, low);
  EXPECT_EQ(high.shape(), src.shape());
  EXPECT_EQ(low.shape(), src.shape());
  const uint8_t* h = high.cpu_data<uint8_t>();
  const uint8_t* l = low.cpu_data<uint8_t>();
  EXPECT_EQ(std::vector<int>(h, h + 3), (std::vector<int>{0x12, 0xFF, 0x00}));
  EXPECT_EQ(std::vector<int>(l, l + 3), (std::vector<int>{0x34, 0x01, 0xFF}));
}

}  // namespace
