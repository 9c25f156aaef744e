// The InnerProduct converter's generated test layers: what the generator
// draws, the lists it takes, its refusals, its one-line description, and
// generated layers compiled for the QY7104X with the C-model check.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qynetu/base_op.h"
#include "qynetu_test_util.h"

namespace {

using ::testing::ExitedWithCode;

using qynetu_test::Generated;

Generated generate(unsigned seed) {
  Generated g;
  srand(seed);
  qynetu::create_op_by_name("InnerProduct")
      ->gen_test_layer_param(g.p, g.shapes, g.dtypes, g.types, g.data, nullptr, nullptr, nullptr,
                             true);
  return g;
}

std::vector<int> dims_of(const jfw::BlobProto& b) {
  return std::vector<int>(b.shape().dim().begin(), b.shape().dim().end());
}

TEST(QynetuInnerProduct, TestLayersOverManySeeds) {
  std::set<std::pair<bool, bool>> forms;  // (bias, transpose)
  std::set<int> dtypes, shifts;
  int previous = -1;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    const Generated g = generate(seed);
    const jfw::LayerParameter& p = g.p;
    EXPECT_EQ(p.type(), "InnerProduct");
    EXPECT_EQ(p.phase(), jfw::TEST);
    ASSERT_EQ(p.bottom_size(), 1);
    ASSERT_EQ(p.top_size(), 1);
    // One counter numbers the bottom, then the top, across calls.
    const std::string in = "InnerProduct_input_", out = "InnerProduct_output_";
    ASSERT_EQ(p.bottom(0).rfind(in, 0), 0u) << p.bottom(0);
    const int number = std::atoi(p.bottom(0).c_str() + in.size());
    EXPECT_EQ(p.top(0), out + std::to_string(number + 1));
    if (previous >= 0) {
      EXPECT_EQ(number, previous + 2);
    }
    previous = number;
    EXPECT_EQ(p.name(), p.top(0));
    ASSERT_EQ(g.shapes.size(), 1u);
    const std::vector<int>& s = g.shapes[0];
    EXPECT_GE(s.size(), 2u);
    EXPECT_LE(s.size(), 4u);
    int k = 1;
    for (size_t i = 0; i < s.size(); ++i) {
      EXPECT_GE(s[i], 1);
      EXPECT_LE(s[i], 8);
      if (i > 0) k *= s[i];
    }
    ASSERT_EQ(g.dtypes.size(), 1u);
    EXPECT_TRUE(g.dtypes[0] == jfw::DTYPE_INT8 || g.dtypes[0] == jfw::DTYPE_UINT8);
    EXPECT_EQ(g.types, std::vector<jfw::blob_type>{jfw::BLOB_NEURON});
    ASSERT_EQ(g.data.size(), 1u);
    EXPECT_EQ(g.data[0], nullptr);
    const jfw::InnerProductParameter& ip = p.inner_product_param();
    const int n = static_cast<int>(ip.num_output());
    EXPECT_GE(n, 1);
    EXPECT_LE(n, 8);
    EXPECT_EQ(ip.axis(), 1);
    ASSERT_EQ(p.blobs_size(), ip.bias_term() ? 2 : 1);
    const jfw::BlobProto& w = p.blobs(0);
    EXPECT_EQ(dims_of(w), ip.transpose() ? (std::vector<int>{k, n}) : (std::vector<int>{n, k}));
    EXPECT_TRUE(w.dtype() == jfw::BlobProto::INT8 || w.dtype() == jfw::BlobProto::UINT8);
    EXPECT_EQ(w.int32_data_size(), k * n);
    EXPECT_GE(w.right_shift_num(), 0);
    EXPECT_LT(w.right_shift_num(), 4);
    if (ip.bias_term()) {
      const jfw::BlobProto& b = p.blobs(1);
      EXPECT_EQ(dims_of(b), (std::vector<int>{1, n}));
      EXPECT_EQ(b.dtype(), jfw::BlobProto::INT16);
      EXPECT_EQ(b.int32_data_size(), n);
      EXPECT_LT(b.right_shift_num(), 4);
    }
    forms.insert({ip.bias_term(), ip.transpose()});
    dtypes.insert(static_cast<int>(w.dtype()));
    shifts.insert(w.right_shift_num());
  }
  EXPECT_EQ(forms.size(), 4u);
  EXPECT_EQ(dtypes.size(), 2u);
  EXPECT_EQ(shifts.size(), 4u);
}

// The lists of a layer it follows (the unit-test chain gives the previous
// top's name, shape and type) are taken as given.
TEST(QynetuInnerProduct, TestLayerAfterAGivenBottom) {
  auto op = qynetu::create_op_by_name("InnerProduct");
  jfw::LayerParameter p;
  p.add_top("stale");
  std::vector<std::vector<int>> shapes = {{2, 3, 4}};
  std::vector<jfw::blob_data_type> dtypes = {jfw::DTYPE_UINT8};
  std::vector<jfw::blob_type> types = {jfw::BLOB_NEURON};
  std::vector<std::shared_ptr<float>> data;
  const std::string name = "fc7";
  const std::vector<std::string> bottoms = {"pool"}, tops = {"fc7_out"};
  srand(3);
  op->gen_test_layer_param(p, shapes, dtypes, types, data, &name, &bottoms, &tops, false);
  EXPECT_EQ(p.name(), "fc7");
  EXPECT_EQ(p.bottom_size(), 1);
  EXPECT_EQ(p.bottom(0), "pool");
  ASSERT_EQ(p.top_size(), 1);
  EXPECT_EQ(p.top(0), "fc7_out");
  EXPECT_EQ(shapes, (std::vector<std::vector<int>>{{2, 3, 4}}));
  EXPECT_EQ(dtypes, std::vector<jfw::blob_data_type>{jfw::DTYPE_UINT8});
  EXPECT_EQ(data.size(), 1u);
  const int n = static_cast<int>(p.inner_product_param().num_output());
  EXPECT_LE(n, 256);
  EXPECT_EQ(p.blobs(0).int32_data_size(), 12 * n);

  EXPECT_EQ(op->layer_param_brief_info(p, shapes, dtypes, types),
            "bottom[0]: shape=[2,3,4],u8, axis=1, num_output=" + std::to_string(n) +
                ", bias_term=" + std::to_string(p.inner_product_param().bias_term() ? 1 : 0) +
                ", transpose=" + std::to_string(p.inner_product_param().transpose() ? 1 : 0));
}

TEST(QynetuInnerProduct, TestLayerRefusals) {
  struct Refusal {
    const char* label;
    std::vector<std::vector<int>> shapes;
    std::vector<jfw::blob_data_type> dtypes;
    std::vector<jfw::blob_type> types;
    int data, bottoms, tops;
    const char* line;
  };
  const Refusal rows[] = {
      {"two bottom names", {}, {}, {}, 0, 2, -1, "Check failed: bottom_names->size\\(\\) == 1 "},
      {"two top names", {}, {}, {}, 0, -1, 2, "Check failed: top_names->size\\(\\) == 1 "},
      {"two shapes",
       {{2, 3}, {2, 3}},
       {},
       {},
       0,
       -1,
       -1,
       "Check failed: bottom_shapes.size\\(\\) == 1 "},
      {"a one-axis shape", {{6}}, {}, {}, 0, -1, -1, "Check failed: input_shape.size\\(\\) > 1 "},
      {"a 16-bit bottom",
       {},
       {jfw::DTYPE_INT16},
       {},
       0,
       -1,
       -1,
       "Check failed: bottom_dtypes\\[0\\] == jfw::DTYPE_INT8 \\|\\| bottom_dtypes\\[0\\] == "
       "jfw::DTYPE_UINT8 "},
      {"a coefficient bottom",
       {},
       {},
       {jfw::BLOB_COEFF},
       0,
       -1,
       -1,
       "Check failed: bottom_types\\[0\\] == jfw::BLOB_NEURON "},
      {"bottom data given", {}, {}, {}, 1, -1, -1, "Check failed: bottom_data.empty\\(\\) "},
  };
  for (const Refusal& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EXIT(
        {
          jfw::LayerParameter p;
          auto shapes = r.shapes;
          auto dtypes = r.dtypes;
          auto types = r.types;
          std::vector<std::shared_ptr<float>> data(r.data);
          const std::vector<std::string> bottoms(r.bottoms < 0 ? 0 : r.bottoms, "b");
          const std::vector<std::string> tops(r.tops < 0 ? 0 : r.tops, "t");
          qynetu::create_op_by_name("InnerProduct")
              ->gen_test_layer_param(p, shapes, dtypes, types, data, nullptr,
                                     r.bottoms < 0 ? nullptr : &bottoms,
                                     r.tops < 0 ? nullptr : &tops, true);
          exit(0);
        },
        ExitedWithCode(255), r.line);
  }
}

// Generated layers behind an input of the generated bottom, compiled with
// every result checked on the C model: untransposed with a bias, and
// transposed without.
TEST(QynetuInnerProduct, GeneratedTestLayersCompileWithTheResultCheck) {
  const std::pair<bool, bool> wanted[] = {{true, false}, {false, true}};
  for (const auto& form : wanted) {
    Generated g;
    for (unsigned seed = 1;; ++seed) {
      g = generate(seed);
      const jfw::InnerProductParameter& ip = g.p.inner_product_param();
      if (ip.bias_term() == form.first && ip.transpose() == form.second) break;
    }
    const std::string label = std::string("ip_generated_") + (form.second ? "transposed" : "plain");
    SCOPED_TRACE(label);
    std::string layer;
    ASSERT_TRUE(google::protobuf::TextFormat::PrintToString(g.p, &layer));
    std::string text = "name: \"ut\"\nlayer { name: \"data\" type: \"Input\" top: \"" +
                       g.p.bottom(0) + "\" input_param { shape {";
    for (int d : g.shapes[0]) text += " dim: " + std::to_string(d);
    text += std::string(" } dtype: ") + (g.dtypes[0] == jfw::DTYPE_INT8 ? "INT8" : "UINT8") +
            " } }\nlayer {\n" + layer + "}\nlayer { name: \"out\" type: \"Output\" bottom: \"" +
            g.p.top(0) + "\" }\n";
    const std::string dir = qynetu_test::scratch_dir(label);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", text)) << text;
    qynetu_test::start_core_trace(dir, true);
    const std::string entry = "qynetu: InnerProduct::add_layer_fix8b(): layer-name=" + g.p.name();
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, {entry.c_str()}, 1), ExitedWithCode(0),
                "");
  }
}

}  // namespace
