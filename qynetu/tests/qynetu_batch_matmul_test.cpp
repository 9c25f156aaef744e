// The BatchMatmul converter and the framework's batch matmul layer: every
// road's emitted operations (on the graph language's host reference) and
// the framework's forwards against numpy and torch, the refused layers, and
// small networks compiled for the QY7104X with the C-model check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "interface/qycompiler_if.h"
#include "ir_builder.h"
#include "jfw/net.hpp"
#include "qynetu/base_op.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace {

using ::testing::ExitedWithCode;

struct Values {
  std::vector<int> shape;
  std::string dtype;  // "INT8", "UINT8", "INT32", "FP32" or "FP16"
  std::vector<double> v;
};

int64_t count_of(const std::vector<int>& shape) {
  int64_t n = 1;
  for (int d : shape) n *= d;
  return n;
}

uint16_t half_bits(float f) {
  uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof(bits));
  return jfwtpu::fp32_to_fp16(jfwtpu::fp32{bits}).bits;
}

// Seeded values of the type's test range; the float ones are exact in
// their own type.
Values seeded(std::mt19937* rng, const std::vector<int>& shape, const std::string& dtype) {
  Values out{shape, dtype, {}};
  const int64_t n = count_of(shape);
  for (int64_t i = 0; i < n; ++i) {
    const uint32_t r = (*rng)();
    if (dtype == "INT8") out.v.push_back(static_cast<int>(r % 256) - 128);
    if (dtype == "UINT8") out.v.push_back(r % 256);
    if (dtype == "INT32") out.v.push_back(static_cast<int>(r % 40001) - 20000);
    if (dtype == "FP32")
      out.v.push_back(static_cast<float>(static_cast<int>(r % 2001) - 1000) / 997.0f);
    if (dtype == "FP16") out.v.push_back((static_cast<int>(r % 65) - 32) / 16.0);
  }
  return out;
}

// The values as stored blob fields.
std::string stored(const Values& x) {
  std::ostringstream out;
  out << "blobs { shape {";
  for (int d : x.shape) out << " dim: " << d;
  out << " }";
  if (x.dtype != "FP32") out << " dtype: " << x.dtype;
  out.precision(9);
  for (double v : x.v) {
    if (x.dtype == "FP32") {
      out << " data: " << static_cast<float>(v);
    } else if (x.dtype == "FP16") {
      out << " int32_data: " << half_bits(static_cast<float>(v));
    } else {
      out << " int32_data: " << static_cast<int64_t>(v);
    }
  }
  out << " }\n";
  return out.str();
}

std::string json_of(const Values& x) {
  std::ostringstream out;
  out.precision(9);
  out << "{\"shape\":[";
  for (size_t i = 0; i < x.shape.size(); ++i) out << (i ? "," : "") << x.shape[i];
  out << "],\"v\":[";
  for (size_t i = 0; i < x.v.size(); ++i) out << (i ? "," : "") << x.v[i];
  out << "]}";
  return out.str();
}

void fill(jfw::Blob<float>* blob, const Values& x) {
  for (size_t i = 0; i < x.v.size(); ++i) {
    const double v = x.v[i];
    if (x.dtype == "INT8") blob->mutable_cpu_data<int8_t>()[i] = static_cast<int8_t>(v);
    if (x.dtype == "UINT8") blob->mutable_cpu_data<uint8_t>()[i] = static_cast<uint8_t>(v);
    if (x.dtype == "FP32") blob->mutable_cpu_data<float>()[i] = static_cast<float>(v);
    if (x.dtype == "FP16") blob->mutable_cpu_data<uint16_t>()[i] = half_bits(static_cast<float>(v));
  }
}

// The elements of a result: integers by type, floats, halves as bits.
std::vector<double> decode(const void* data, int64_t n, jfw::blob_data_type t) {
  std::vector<double> out;
  for (int64_t i = 0; i < n; ++i) {
    switch (t) {
      case jfw::DTYPE_INT8:
        out.push_back(static_cast<const int8_t*>(data)[i]);
        break;
      case jfw::DTYPE_UINT8:
        out.push_back(static_cast<const uint8_t*>(data)[i]);
        break;
      case jfw::DTYPE_INT16:
        out.push_back(static_cast<const int16_t*>(data)[i]);
        break;
      case jfw::DTYPE_FP16:
        out.push_back(static_cast<const uint16_t*>(data)[i]);
        break;
      default:
        out.push_back(static_cast<const float*>(data)[i]);
        break;
    }
  }
  return out;
}

void write_values(const std::string& path, const std::vector<double>& v) {
  std::ostringstream out;
  out.precision(9);
  for (double x : v) out << x << "\n";
  qynetu_test::write_file(path, out.str());
}

std::vector<double> read_values(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  for (double x; in >> x;) v.push_back(x);
  return v;
}

struct Row {
  const char* label;
  int road;                              // 8: add_layer_fix8b, 32: fp32, 16: fp16
  std::vector<std::vector<int>> inputs;  // the bottoms, in order
  std::string in_dtype;
  std::vector<bool> is_blob = {};  // input_is_blob
  std::vector<int> coeff = {};     // blob 0 (empty: none, or a one-value blob before a bias)
  std::string coeff_dtype = "";
  int bias = 0;   // values of blob 1 (0: none)
  int blobs = 0;  // with a bias: 2; 3 adds an unused blob (no bias then)
  std::string top = "INT8";
  uint32_t mul = 1, rshift = 0;
  int zp = 0;
};

struct Built {
  std::string text, json;
  jfw::blob_data_type top;
  std::vector<Values> inputs;
};

Built build(const Row& r, uint32_t seed) {
  std::mt19937 rng(seed);
  Built b;
  std::ostringstream net;
  net << "name: \"bmm\"\n";
  std::ostringstream layer;
  layer << "layer { name: \"mm\" type: \"BatchMatmul\"";
  for (size_t i = 0; i < r.inputs.size(); ++i) {
    const std::string name = "x" + std::to_string(i);
    net << "layer { name: \"" << name << "\" type: \"Input\" top: \"" << name
        << "\" input_param { shape {";
    for (int d : r.inputs[i]) net << " dim: " << d;
    net << " } dtype: " << r.in_dtype << " } }\n";
    layer << " bottom: \"" << name << "\"";
    b.inputs.push_back(seeded(&rng, r.inputs[i], r.in_dtype));
  }
  layer << " top: \"mm\"";
  for (bool f : r.is_blob) layer << " input_is_blob: " << (f ? "true" : "false");
  if (r.road == 8) {
    layer << " mul_branch: " << r.mul << " rshift_branch: " << r.rshift << " zero_point: " << r.zp;
    if (r.top == "UINT8") layer << " followedbyrelu: true";
    if (r.top == "INT16") layer << " output_to_int16: true";
  } else {
    layer << (r.road == 16 ? " version: VERSION_20" : "") << " output_is_float: true";
  }
  b.top = r.road == 32       ? jfw::DTYPE_FP32
          : r.road == 16     ? jfw::DTYPE_FP16
          : r.top == "UINT8" ? jfw::DTYPE_UINT8
          : r.top == "INT16" ? jfw::DTYPE_INT16
                             : jfw::DTYPE_INT8;
  layer << "\n";
  const std::string bias_type = r.road == 8 ? "INT32" : r.road == 32 ? "FP32" : "FP16";
  const Values coeff = seeded(&rng, r.coeff.empty() ? std::vector<int>{1} : r.coeff, r.coeff_dtype);
  const Values bias = seeded(&rng, {r.bias}, bias_type);
  if (r.blobs >= 1) layer << "  " << stored(coeff);
  if (r.blobs >= 2) layer << "  " << stored(bias);
  if (r.blobs >= 3) layer << "  " << stored(bias);
  layer << "}\n";
  b.text = net.str() + layer.str();
  const std::vector<Values> ops = [&] {
    std::vector<Values> o;
    size_t next = 0;
    for (int i = 0; i < 2; ++i) {
      if (!r.is_blob.empty() && r.is_blob[i]) {
        o.push_back(coeff);
      } else {
        o.push_back(b.inputs[next++]);
      }
    }
    return o;
  }();
  const int lo = r.top == "UINT8" ? 0 : r.top == "INT16" ? -32768 : -128;
  const int hi = r.top == "UINT8" ? 255 : r.top == "INT16" ? 32767 : 127;
  std::ostringstream json;
  json << "{\"kind\":\""
       << (r.road == 8    ? "int"
           : r.road == 32 ? "f32"
                          : "f16")
       << "\",\"a\":" << json_of(ops[0]) << ",\"b\":" << json_of(ops[1])
       << ",\"bias\":" << (r.blobs == 2 ? json_of(bias) : "null")
       << ",\"mul\":" << static_cast<int32_t>(r.mul) << ",\"rshift\":" << r.rshift
       << ",\"zp\":" << r.zp << ",\"lo\":" << lo << ",\"hi\":" << hi << "}";
  b.json = json.str();
  return b;
}

std::vector<Row> rows() {
  return {
      // Two bottoms of three axes; products summed and shifted by 18.
      {"two bottoms", 8, {{2, 3, 8}, {2, 8, 5}}, "INT8", {}, {}, "", 0, 0, "INT8", 1500, 18, -3},
      // A stored right operand of two axes in front of a bottom of three,
      // a 32-bit bias and an unsigned top with its zero point.
      {"stored right with bias",
       8,
       {{2, 4, 6}},
       "UINT8",
       {false, true},
       {6, 5},
       "INT8",
       5,
       2,
       "UINT8",
       700,
       17,
       7},
      // A stored unsigned left operand; three blobs: no bias.
      {"stored left, three blobs",
       8,
       {{2, 4, 5}},
       "INT8",
       {true, false},
       {3, 4},
       "UINT8",
       5,
       3,
       "INT8",
       900,
       17,
       0},
      // Both operands are blob 0; no bottom.
      {"both stored", 8, {}, "INT8", {true, true}, {4, 4}, "INT8", 0, 1, "INT8", 1100, 17, 2},
      // Without input_is_blob a bottom of fewer axes takes leading 1s; no
      // shift, a 16-bit top that saturates.
      {"lower rank, no shift",
       8,
       {{2, 2, 3, 6}, {6, 4}},
       "INT8",
       {},
       {},
       "",
       0,
       0,
       "INT16",
       3,
       0,
       0},
      // Broadcast batch axes; rshift 254 is a left shift by 2.
      {"broadcast, left shift",
       8,
       {{2, 1, 4, 2}, {1, 3, 2, 3}},
       "INT8",
       {},
       {},
       "",
       0,
       0,
       "INT16",
       1,
       254,
       0},
      {"fp32 two bottoms, bias", 32, {{2, 3, 7}, {2, 7, 5}}, "FP32", {}, {}, "FP32", 5, 2},
      {"fp32 stored right, lower rank",
       32,
       {{2, 2, 3, 4}},
       "FP32",
       {false, true},
       {4, 6},
       "FP32",
       0,
       1},
      {"fp32 broadcast", 32, {{3, 1, 2, 5}, {4, 5, 3}}, "FP32", {}, {}, "", 0, 0},
      {"fp16 stored right, bias", 16, {{2, 3, 9}}, "FP16", {false, true}, {9, 4}, "FP16", 4, 2},
      {"fp16 two bottoms", 16, {{2, 1, 3, 6}, {1, 2, 6, 3}}, "FP16", {}, {}, "", 0, 0},
  };
}

// The emitted operations, computed by the graph language on the host, and
// the framework's forward (8-bit and float32 roads) against the numpy and
// torch models, one table.
TEST(QynetuBatchMatmul, RoadsAgainstNumpyAndTorch) {
  const std::string dir = qynetu_test::scratch_dir("batch_matmul_roads");
  const std::vector<Row> table = rows();
  std::vector<Built> built;
  std::string json = "[";
  for (size_t i = 0; i < table.size(); ++i) {
    built.push_back(build(table[i], 17 + static_cast<uint32_t>(i)));
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net" + std::to_string(i), built[i].text))
        << built[i].text;
    json += (i ? "," : "") + built[i].json;
  }
  qynetu_test::write_file(dir + "/cases.json", json + "]");
  // The graph language reads QYLANG_DEBUG_MIDDLE_TENSORS once per process:
  // the child runs afresh.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The re-run child makes a scratch folder of its own: it works in this one.
  setenv("QYNETU_BATCH_MATMUL_DIR", dir.c_str(), 0);
  EXPECT_EXIT(
      {
        const std::string dir = getenv("QYNETU_BATCH_MATMUL_DIR");
        setenv("QYLANG_DEBUG_MIDDLE_TENSORS", "1", 1);
        // A core compiler object takes the layers (the expansion has no
        // stand-in in the trace).
        qynetu_test::start_core_trace(dir, true);
        for (size_t i = 0; i < table.size(); ++i) {
          const std::string stem = dir + "/net" + std::to_string(i);
          jfw::Jfw::set_mode(jfw::Jfw::INT8);
          jfw::Net<float> net(stem + ".prototxt", stem + ".int8jmodel", jfw::TEST, 0, nullptr);
          for (size_t k = 0; k < built[i].inputs.size(); ++k)
            fill(net.input_blobs()[k], built[i].inputs[k]);
          const size_t at = net.layers().size() - 1;
          const qynetu::Blobs& bottoms = net.bottom_vecs()[at];
          const qynetu::Blobs& tops = net.top_vecs()[at];
          void* h = create_qycompiler_dir("QY7104X", (dir + "/core").c_str());
          qylang::set_qycompiler(h);
          qylang::set_mode(qylang::COMPUTE_CPU);
          qylang::set_mode(qylang::BOTH);
          auto op = qynetu::create_op(net.layers()[at]);
          const int road = table[i].road;
          if (road == 8) op->add_layer_fix8b(h, bottoms, tops);
          if (road == 32) op->add_layer_fp32(h, bottoms, tops);
          if (road == 16) op->add_layer_fp16(h, bottoms, tops);
          delete_qycompiler(h);
          const std::vector<char>& host = qylang::IRBuilder::ref_data.at("mm");
          const int64_t n = tops[0]->count();
          const int width = road == 32 ? 4 : road == 16 ? 2 : jfw::dtype_width(built[i].top);
          if (static_cast<int64_t>(host.size()) != n * width) exit(3);
          write_values(stem + ".qylang", decode(host.data(), n, built[i].top));
          if (road == 8) net.layers()[at]->Forward_FixPoint(bottoms, tops);
          if (road == 32) net.layers()[at]->Forward_cpu(bottoms, tops);
          if (tops[0]->get_blob_dtype() != built[i].top) exit(4);
          write_values(stem + ".jfw", decode(tops[0]->cpu_data<char>(), n, built[i].top));
        }
        exit(0);
      },
      ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/batch_matmul_oracle.py " + dir + "/cases.json " + dir +
                              "/results.json";
  ASSERT_EQ(std::system(command.c_str()), 0) << "numpy/torch model failed: " << command;
  std::string results = qynetu_test::read_file(dir + "/results.json");
  // [[...],[...]]: one list per case.
  std::vector<std::vector<double>> want;
  for (size_t open = results.find('[', 1); open != std::string::npos;
       open = results.find('[', open + 1)) {
    std::string body = results.substr(open + 1, results.find(']', open) - open - 1);
    for (char& ch : body)
      if (ch == ',') ch = ' ';
    want.push_back(read_values(body));
  }
  ASSERT_EQ(want.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].label);
    const std::string stem = dir + "/net" + std::to_string(i);
    std::vector<std::vector<double>> got = {read_values(qynetu_test::read_file(stem + ".qylang"))};
    if (table[i].road != 16) got.push_back(read_values(qynetu_test::read_file(stem + ".jfw")));
    for (const auto& g : got) {
      ASSERT_EQ(g.size(), want[i].size());
      for (size_t e = 0; e < g.size(); ++e) {
        if (table[i].road == 32) {
          EXPECT_NEAR(g[e], want[i][e], 1e-5 * (1 + std::fabs(want[i][e]))) << e;
        } else {
          EXPECT_EQ(g[e], want[i][e]) << e;
        }
      }
    }
    // A case whose results are all alike shows little.
    std::vector<double> distinct = want[i];
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_GT(distinct.size(), 3u);
  }
}

}  // namespace

namespace {

// Small 8-bit networks around one batch matmul, compiled for the QY7104X
// with every layer checked on the C model against the framework's forward.
TEST(QynetuBatchMatmul, SmallNetworksCompileWithTheResultCheck) {
  // Every product carries a bias: the backend's global entry reads one
  // input past those of a product without one (its value unused there),
  // which the sanitized build stops on.
  const std::vector<std::pair<const char*, Row>> nets = {
      {"bmm_two_inputs",
       {"", 8, {{1, 3, 8}, {1, 8, 5}}, "INT8", {}, {}, "INT8", 5, 2, "INT8", 1500, 18, -3}},
      {"bmm_stored_right_bias",
       {"", 8, {{2, 4, 6}}, "UINT8", {false, true}, {6, 5}, "INT8", 5, 2, "UINT8", 700, 17, 7}},
      {"bmm_lower_rank",
       {"", 8, {{2, 3, 6}, {6, 4}}, "INT8", {}, {}, "INT8", 4, 2, "INT8", 1200, 17, 0}},
  };
  // The operand that takes leading axes comes from a ReLU.
  const std::string relu =
      "layer { name: \"r1\" type: \"ReLU\" bottom: \"x1\" top: \"r1\" followedbyrelu: true }\n";
  for (const auto& n : nets) {
    SCOPED_TRACE(n.first);
    const std::string dir = qynetu_test::scratch_dir(n.first);
    std::string text = build(n.second, 29).text;
    if (std::string(n.first) == "bmm_lower_rank") {
      const size_t at = text.find("layer { name: \"mm\"");
      text.insert(at, relu);
      text.replace(text.find("bottom: \"x1\"", at + relu.size()), 13, "bottom: \"r1\"");
    }
    ASSERT_TRUE(qynetu_test::write_jmodel(
        dir, "net", text + "layer { name: \"out\" type: \"Output\" bottom: \"mm\" }\n"));
    qynetu_test::start_core_trace(dir, true);
    // The core computes the product and its requantisation as one layer
    // and compares its result.
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(
                    dir, {"qynetu: BatchMatmul::add_layer_fix8b(): layer-name=mm"}, 1),
                ExitedWithCode(0), "");
  }
  // A net input that takes leading axes in place is renamed by the core;
  // its data is the one supplied under its own name, and the compile passes
  // its check (it stopped "cannot find input tensor name: x1_0 from compile
  // net inputs").
  const std::string dir = qynetu_test::scratch_dir("bmm_lower_rank_input");
  ASSERT_TRUE(
      qynetu_test::write_jmodel(dir, "net",
                                build(nets[2].second, 29).text +
                                    "layer { name: \"out\" type: \"Output\" bottom: \"mm\" }\n"));
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(qynetu_test::compile_checked_and_exit(
                  dir, {"qynetu: BatchMatmul::add_layer_fix8b(): layer-name=mm"}, 1),
              ExitedWithCode(0), "");
}

}  // namespace

namespace {

// Layers refused with one line naming the layer: by the framework when the
// net is set up, or by the converter.
TEST(QynetuBatchMatmul, RefusedLayersEndWithOneLine) {
  const std::string dir = qynetu_test::scratch_dir("batch_matmul_refusals");
  const Row stored_right = rows()[1];
  auto edited = [&stored_right](const std::string& from, const std::string& to) {
    std::string text = build(stored_right, 3).text;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Refusal {
    const char* label;
    std::string text;
    int road;
    std::string line;
  };
  const std::vector<Refusal> refusals = {
      {"one input_is_blob entry",
       build({"", 8, {{2, 4, 6}}, "INT8", {true}, {6, 5}, "INT8", 0, 1}, 3).text, 8,
       "layer 'mm' \\(BatchMatmul\\): 1 input_is_blob entries, one per operand needed"},
      {"inner extents differ", build({"", 8, {{2, 3, 8}, {2, 7, 5}}, "INT8"}, 3).text, 8,
       "layer 'mm' \\(BatchMatmul\\): left operand of 8 columns, right operand of 7 rows"},
      {"batch axes do not broadcast", build({"", 32, {{2, 3, 4}, {3, 4, 5}}, "FP32"}, 3).text, 32,
       "layer 'mm' \\(BatchMatmul\\): batch axis 0 of 2 and 3 does not broadcast"},
      {"no multiplier", edited(" mul_branch: 700", ""), 8,
       "layer 'mm' \\(BatchMatmul\\): no mul_branch or rshift_branch"},
      {"16-bit bias on the 8-bit road", edited("dtype: INT32", "dtype: INT16"), 8,
       "layer 'mm' \\(BatchMatmul\\): bias blob of element type 4 does not fit this road"},
      {"8-bit coefficient on the float road",
       build({"", 32, {{2, 3, 4}}, "FP32", {false, true}, {4, 6}, "INT8", 0, 1}, 3).text, 32,
       "layer 'mm' \\(BatchMatmul\\): coefficient blob of element type 2 does not fit this road"},
      {"8-bit coefficient on the half road",
       build({"", 16, {{2, 3, 4}}, "FP16", {false, true}, {4, 6}, "UINT8", 0, 1}, 3).text, 16,
       "layer 'mm' \\(BatchMatmul\\): coefficient blob of element type 3 does not fit this road"},
      {"not a batch matmul layer", "", 8, "Check failed: p dynamic_cast fail"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.label);
    if (!r.text.empty()) {
      ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", r.text)) << r.text;
    }
    EXPECT_EXIT(
        {
          qynetu_test::start_core_trace(dir, false);
          static int dummy = 0;
          qylang::set_qycompiler(&dummy);
          qylang::set_mode(qylang::COMPUTE_CPU);
          qylang::set_mode(qylang::COMPILE_TPU);
          if (r.text.empty())
            qynetu::create_op_by_name("BatchMatmul")->add_layer_fix8b(&dummy, {}, {});
          jfw::Jfw::set_mode(jfw::Jfw::INT8);
          jfw::Net<float> net(dir + "/net.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0,
                              nullptr);
          const size_t at = net.layers().size() - 1;
          auto op = qynetu::create_op(net.layers()[at]);
          const qynetu::Blobs& bottoms = net.bottom_vecs()[at];
          const qynetu::Blobs& tops = net.top_vecs()[at];
          if (r.road == 8) op->add_layer_fix8b(&dummy, bottoms, tops);
          if (r.road == 32) op->add_layer_fp32(&dummy, bottoms, tops);
          if (r.road == 16) op->add_layer_fp16(&dummy, bottoms, tops);
          exit(0);
        },
        ExitedWithCode(255), qynetu_test::own_line(r.line));
  }
}

}  // namespace

namespace {

// The core calls each road makes, with the names and shapes of the
// tensors the converter creates.
TEST(QynetuBatchMatmul, EmittedOperationsTable) {
  const std::string dir = qynetu_test::scratch_dir("batch_matmul_ops");
  struct OpRow {
    size_t row;  // of rows()
    std::vector<std::string> entries;
    std::vector<std::string> in_trace;
  };
  const std::vector<std::string> int8 = {"add_int8_asym_quant_batch_matmul_layer",
                                         "add_int32_requant_layer"};
  const std::vector<OpRow> ops = {
      // A stored right operand padded to the top's axes, the 32-bit bias,
      // then the requantisation: shift -rshift, offset the zero point.
      {1,
       int8,
       {"[2,4,6],\"x0\",0,[1,6,5],\"mm@coeff_input\",1,[",
        "\"mm\",0,[700,700,700,700],[-17,-17,-17,-17],0,[7,7,7,7],6,3,2,"}},
      {3, int8, {"[4,4],\"mm@coeff_input\",1,[4,4],\"mm@coeff_input\",1,null,[4,4]"}},
      // The bottom of fewer axes reaches the product expanded.
      {4, int8, {"[2,2,3,6],\"x0\",0,[1,1,6,4],\"x1\",0,null,[2,2,3,4]"}},
      {6,
       {"add_batch_matmul_layer_v2"},
       {"\"x0\",[2,3,7],0,0,\"x1\",[2,7,5],0,0,1,\"mm@bias\",[5],1,1,\"mm\",[0,0,0],0"}},
      // With input_is_blob the bottom keeps its axes.
      {7,
       {"add_batch_matmul_layer_v2"},
       {"\"x0\",[2,2,3,4],0,0,\"mm@coeff_input\",[1,1,4,6],1,1,0,null,[],0,0,\"mm\",[0,0],0"}},
      // Half precision: operands, bias and product FLOAT16.
      {9,
       {"add_batch_matmul_layer_v2"},
       {"\"x0\",[2,3,9],0,0,\"mm@coeff_input\",[1,9,4],1,1,1,\"mm@bias\",[4],1,1,\"mm\",[1,1,1],"
        "1"}},
  };
  const std::vector<Row> table = rows();
  for (const OpRow& o : ops) {
    const Row& r = table[o.row];
    SCOPED_TRACE(r.label);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", build(r, 5).text));
    const std::string trace = qynetu_test::start_core_trace(dir, true);
    // In a child: the language's automatic tensor numbers, which other
    // tables of this program expect, stay as they are here.
    EXPECT_EXIT(
        {
          jfw::Jfw::set_mode(jfw::Jfw::INT8);
          jfw::Net<float> net(dir + "/net.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0,
                              nullptr);
          void* h = create_qycompiler_dir("QY7104X", (dir + "/core").c_str());
          qylang::set_qycompiler(h);
          qylang::set_mode(qylang::COMPUTE_CPU);
          qylang::set_mode(qylang::COMPILE_TPU);
          const size_t at = net.layers().size() - 1;
          auto op = qynetu::create_op(net.layers()[at]);
          if (r.road == 8) op->add_layer_fix8b(h, net.bottom_vecs()[at], net.top_vecs()[at]);
          if (r.road == 32) op->add_layer_fp32(h, net.bottom_vecs()[at], net.top_vecs()[at]);
          if (r.road == 16) op->add_layer_fp16(h, net.bottom_vecs()[at], net.top_vecs()[at]);
          delete_qycompiler(h);
          exit(0);
        },
        ExitedWithCode(0), "");
    EXPECT_EQ(qynetu_test::traced_layer_entries(trace), o.entries);
    const std::string traced = qynetu_test::read_file(trace);
    for (const auto& t : o.in_trace) EXPECT_NE(traced.find(t), std::string::npos) << t;
  }
}

}  // namespace
