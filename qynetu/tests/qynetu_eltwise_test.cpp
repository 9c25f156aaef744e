// The Eltwise converter: the 8-bit residual sum (libjfw's forward against an
// int64 numpy model, compiled for the QY7104X with the result check), the
// operations it emits, its refusals and its generated test layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../platform/jfw/tests/jfw_fixpoint_harness.hpp"
#include "jfw/net.hpp"
#include "qynetu/base_op.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace {

using ::testing::ExitedWithCode;

struct SumRow {
  const char* label;
  std::vector<const char*> dtypes;  // of the bottoms
  std::vector<int> mul, rshift;
  bool unsigned_top;
  bool int16_top = false;
  const char* dims = "dim: 1 dim: 3 dim: 4 dim: 5";
};

const std::vector<SumRow> kSums = {
    {"two int8", {"INT8", "INT8"}, {225, 154}, {7, 7}, false},
    {"uint8 and int8 into uint8", {"UINT8", "INT8"}, {100, 60}, {8, 7}, true},
    // Scaled terms near the 16-bit limit into a 16-bit top: the first
    // partial sum saturates before the third term comes in.
    {"three, saturating partial sums into 16 bits",
     {"INT8", "INT8", "INT8"},
     {255, 255, 255},
     {0, 0, 0},
     false,
     true},
    {"three uint8", {"UINT8", "UINT8", "UINT8"}, {1, 3, 7}, {1, 2, 3}, true},
    // Unsigned 16-bit terms into a signed top: sums above 127 saturate.
    {"two uint8 into int8", {"UINT8", "UINT8"}, {100, 80}, {8, 7}, false},
    {"int8 and uint8 into int8", {"INT8", "UINT8"}, {90, 150}, {6, 7}, false},
    // Five axes: summed on a four-axis view of the same elements.
    {"three of five axes", {"INT8", "UINT8", "INT8"}, {9, 5, 3}, {2, 1, 3}, false, false,
     "dim: 2 dim: 3 dim: 2 dim: 4 dim: 5"},
};

// Inputs "b0".. of shape 1x3x4x5 and the sum "sum" of them.
std::string sum_net(const SumRow& r, const std::string& extra = "") {
  std::ostringstream out;
  out << "name: \"e\"\n";
  for (size_t i = 0; i < r.dtypes.size(); ++i) {
    out << "layer { name: \"b" << i << "\" type: \"Input\" top: \"b" << i
        << "\" input_param { shape { " << r.dims << " } dtype: " << r.dtypes[i]
        << " } }\n";
  }
  out << "layer { name: \"sum\" type: \"Eltwise\" top: \"sum\" " << extra;
  for (size_t i = 0; i < r.dtypes.size(); ++i) out << " bottom: \"b" << i << "\"";
  for (int m : r.mul) out << " mul_branch: " << m;
  for (int s : r.rshift) out << " rshift_branch: " << s;
  if (r.unsigned_top) out << " followedbyrelu: true";
  if (r.int16_top) out << " output_to_int16: true";
  out << " }\nlayer { name: \"out\" type: \"Output\" bottom: \"sum\" }\n";
  return out.str();
}

std::string list(const std::vector<int>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s + "]";
}

TEST(QynetuEltwise, EightBitSumsMatchAnInt64ModelAndCompile) {
  const std::string dir = qynetu_test::scratch_dir("eltwise_sums");
  std::mt19937 rng(5);
  std::string json = "[";
  std::vector<std::vector<int>> got;
  for (size_t k = 0; k < kSums.size(); ++k) {
    const SumRow& r = kSums[k];
    SCOPED_TRACE(r.label);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", sum_net(r)));
    const jfw::JfwModeScope scope(jfw::Jfw::INT8);
    jfw::Net<float> net(dir + "/net.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0, nullptr);
    ASSERT_EQ(net.input_blobs().size(), r.dtypes.size());
    std::string xs = "[", sign = "[";
    for (size_t i = 0; i < r.dtypes.size(); ++i) {
      jfw::Blob<float>* in = net.input_blobs()[i];
      const bool is_signed = std::string(r.dtypes[i]) == "INT8";
      std::uniform_int_distribution<int> d(is_signed ? -128 : 0, is_signed ? 127 : 255);
      std::vector<int> x(static_cast<size_t>(in->count()));
      for (size_t j = 0; j < x.size(); ++j) {
        x[j] = d(rng);
        if (is_signed) {
          in->mutable_cpu_data<int8_t>()[j] = static_cast<int8_t>(x[j]);
        } else {
          in->mutable_cpu_data<uint8_t>()[j] = static_cast<uint8_t>(x[j]);
        }
      }
      xs += (i ? "," : "") + list(x);
      sign += std::string(i ? "," : "") + (is_signed ? "true" : "false");
    }
    net.Forward();
    const auto top = net.blob_by_name("sum");
    ASSERT_EQ(top->get_blob_dtype(), r.int16_top      ? jfw::DTYPE_INT16
                                     : r.unsigned_top ? jfw::DTYPE_UINT8
                                                      : jfw::DTYPE_INT8);
    std::vector<int> y(static_cast<size_t>(top->count()));
    for (size_t j = 0; j < y.size(); ++j) {
      y[j] = r.int16_top      ? top->cpu_data<int16_t>()[j]
             : r.unsigned_top ? top->cpu_data<uint8_t>()[j]
                              : top->cpu_data<int8_t>()[j];
    }
    got.push_back(y);
    json += std::string(k ? "," : "") + "{\"xs\":" + xs + "],\"signed\":" + sign +
            "],\"mul\":" + list(r.mul) + ",\"rshift\":" + list(r.rshift) + ",\"out\":" +
            (r.int16_top      ? "[-32768,32767]"
             : r.unsigned_top ? "[0,255]"
                              : "[-128,127]") +
            "}";
    // The chip computes the same sum.
    qynetu_test::start_core_trace(dir, true);
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(
                    dir, {"qynetu: Eltwise::add_layer_fix8b(): layer-name=sum"}, 1),
                ExitedWithCode(0), "");
  }
  json += "]";
  qynetu_test::write_file(dir + "/cases.json", json);
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/eltwise_oracle.py " + dir + "/cases.json " + dir + "/results.json";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<std::vector<int>> want =
      jfw_test::int_lists(qynetu_test::read_file(dir + "/results.json"));
  ASSERT_EQ(want.size(), got.size());
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k], want[k]) << kSums[k].label;
    // Results that all saturate show little.
    std::vector<int> distinct = got[k];
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_GT(distinct.size(), 8u) << kSums[k].label;
  }
}

// In a child: the layer "sum" deployed in 8 bits (or in float) with the
// core calls traced, not forwarded; exits 0 when they are `want`.
void expect_calls(const std::string& dir, const std::string& text, bool fp32,
                  const std::vector<std::string>& want) {
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", text));
  EXPECT_EXIT(
      {
        jfw::Jfw::set_mode(fp32 ? jfw::Jfw::CPU : jfw::Jfw::INT8);
        jfw::Net<float> net(dir + "/net.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0, nullptr);
        const std::string trace = qynetu_test::start_core_trace(dir, false);
        static int dummy = 0;
        qylang::set_qycompiler(&dummy);
        qylang::set_mode(qylang::COMPUTE_CPU);
        qylang::set_mode(qylang::COMPILE_TPU);
        const int at = static_cast<int>(net.layers().size()) - 2;
        auto op = qynetu::create_op(net.layers()[at]);
        if (fp32) {
          op->add_layer_fp32(&dummy, net.bottom_vecs()[at], net.top_vecs()[at]);
        } else {
          op->add_layer_fix8b(&dummy, net.bottom_vecs()[at], net.top_vecs()[at]);
        }
        const std::vector<std::string> got = qynetu_test::traced_entries(trace);
        if (got != want) {
          for (const auto& g : got) fprintf(stderr, "call %s\n", g.c_str());
          exit(7);
        }
        exit(0);
      },
      ExitedWithCode(0), "");
}

TEST(QynetuEltwise, EmittedOperations) {
  const std::string dir = qynetu_test::scratch_dir("eltwise_calls");
  const std::string shift = "add_binary_shift_layer_unified", add = "add_binary_layer_unified";
  // Two bottoms: the last addition writes the top; four: three additions,
  // each partial sum in a tensor of its own.
  expect_calls(dir, sum_net(kSums[0]), false, {shift, shift, add});
  const SumRow four = {"", {"INT8", "UINT8", "INT8", "UINT8"}, {1, 2, 3, 4}, {1, 1, 1, 1}, false};
  expect_calls(dir, sum_net(four), false, {shift, shift, shift, shift, add, add, add});
  // In float: f(B0, B1, T), then f(Bi, T, T).
  SumRow prod = kSums[3];
  expect_calls(dir, sum_net(prod, "eltwise_param { operation: PROD }"), true, {add, add});
}

TEST(QynetuEltwise, RefusedLayersEndWithOneLine) {
  const std::string dir = qynetu_test::scratch_dir("eltwise_refusals");
  struct Refusal {
    const char* label;
    SumRow row;
    std::string extra, line;
  };
  const std::vector<Refusal> rows = {
      {"a product in 8 bits", kSums[0], "eltwise_param { operation: PROD }",
       "Check failed: op == jfw::EltwiseParameter_EltwiseOp_SUM \\(0 vs. 1\\) 7104 only support "
       "eltwise sum"},
      {"a multiplier beyond 8 bits",
       {"", {"INT8", "INT8"}, {3, 300}, {1, 1}, false},
       "",
       "layer 'sum' \\(Eltwise\\): multiplier 300 of bottom 1 does not fit 8 bits"},
      {"a shift missing",
       {"", {"INT8", "INT8"}, {3, 4}, {1}, false},
       "",
       "layer 'sum' \\(Eltwise\\): 2 multipliers and 1 shifts for 2 bottoms"},
  };
  for (const Refusal& r : rows) {
    SCOPED_TRACE(r.label);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", sum_net(r.row, r.extra)));
    EXPECT_EXIT(
        {
          jfw::Jfw::set_mode(jfw::Jfw::INT8);
          jfw::Net<float> net(dir + "/net.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0,
                              nullptr);
          qynetu_test::start_core_trace(dir, false);
          static int dummy = 0;
          qylang::set_qycompiler(&dummy);
          qylang::set_mode(qylang::COMPUTE_CPU);
          qylang::set_mode(qylang::COMPILE_TPU);
          const int at = static_cast<int>(net.layers().size()) - 2;
          qynetu::create_op(net.layers()[at])
              ->add_layer_fix8b(&dummy, net.bottom_vecs()[at], net.top_vecs()[at]);
          exit(0);
        },
        ExitedWithCode(255), r.line);
  }
}

TEST(QynetuEltwise, TestLayersAndBriefText) {
  jfw::LayerParameter holder;
  holder.set_name("g");
  holder.set_type("Eltwise");
  auto layer = std::shared_ptr<jfw::Layer<float>>(jfw::LayerRegistry<float>::CreateLayer(holder));
  auto op = qynetu::create_op(layer);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->layer_param_brief_info(holder, {{1, 3, 4, 4}, {1, 3, 4, 4}},
                                       {jfw::DTYPE_INT8, jfw::DTYPE_UINT8}, {}),
            "num_bottoms=2, bottom_shapes=[1,3,4,4], bottom_dtypes={i8 u8 }");
  // In a child, so that the name counter starts at 1.
  EXPECT_EXIT(
      {
        jfw::LayerParameter p;
        std::vector<std::vector<int>> shapes;
        std::vector<jfw::blob_data_type> dtypes;
        std::vector<jfw::blob_type> types;
        std::vector<std::shared_ptr<float>> data;
        op->gen_test_layer_param(p, shapes, dtypes, types, data, nullptr, nullptr, nullptr, true);
        const bool ok =
            p.type() == "Eltwise" && p.bottom_size() == 2 && p.bottom(0) == "Eltwise_input_1" &&
            p.bottom(1) == "Eltwise_input_2" && p.top(0) == "Eltwise_output_3" &&
            p.name() == "Eltwise_output_3" && shapes.size() == 2 && shapes[0] == shapes[1] &&
            dtypes.size() == 2 && data.size() == 2 && p.mul_branch_size() == 2 &&
            p.rshift_branch_size() == 2 && p.mul_branch(0) >= 1 && p.mul_branch(0) <= 32 &&
            p.rshift_branch(1) >= 1 && p.rshift_branch(1) <= 8 &&
            p.eltwise_param().operation() == jfw::EltwiseParameter_EltwiseOp_SUM;
        exit(ok ? 0 : 9);
      },
      ExitedWithCode(0), "");
  const std::vector<std::string> names = {"x", "y", "z"};
  const std::vector<std::string> two_tops = {"t", "u"};
  auto generate = [&](std::vector<std::vector<int>> shapes, std::vector<jfw::blob_data_type> dtypes,
                      std::vector<jfw::blob_type> types, const std::vector<std::string>* tops) {
    jfw::LayerParameter p;
    std::vector<std::shared_ptr<float>> data;
    op->gen_test_layer_param(p, shapes, dtypes, types, data, nullptr, &names, tops, true);
    exit(0);
  };
  EXPECT_EXIT(generate({}, {}, {}, &two_tops), ExitedWithCode(255),
              "Check failed: top_names->size\\(\\) == 1");
  EXPECT_EXIT(
      generate({{1, 2}, {1, 2}, {1, 3}}, {}, {}, nullptr), ExitedWithCode(255),
      "get_shape_string\\(bottom_shapes\\[0\\]\\) == get_shape_string\\(bottom_shapes\\[i\\]\\)");
  EXPECT_EXIT(generate({}, {jfw::DTYPE_INT8, jfw::DTYPE_INT16, jfw::DTYPE_INT8}, {}, nullptr),
              ExitedWithCode(255), "Check failed: bottom_dtypes\\[i\\] == jfw::DTYPE_INT8");
}

}  // namespace
