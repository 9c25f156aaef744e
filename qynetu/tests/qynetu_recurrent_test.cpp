// The recurrent layers (GRU, PyTorch-style LSTM, sequence LSTM): libjfw's
// float forwards and the buffers the converters hand the core, against
// PyTorch; their refusals; their generated test layers; small nets compiled
// for the QY7104X.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "interface/qycompiler_if.h"
#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "layer_rows.h"
#include "qycompiler.h"
#include "qycompiler_net.h"
#include "qynetu/base_op.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace recurrent_test {

using qynetu_test::blob_values;
using qynetu_test::json_list;
using qynetu_test::read_numbers;
using qynetu_test::producer;
using ::testing::ExitedWithCode;

// A stored float blob of `dims` with seeded values in [-0.6, 0.6].
std::string blob(const std::vector<int>& dims, uint32_t seed) {
  std::mt19937 rng(seed);
  std::ostringstream out;
  out << "  blobs { shape {";
  int count = 1;
  for (int d : dims) {
    out << " dim: " << d;
    count *= d;
  }
  out << " }";
  for (int i = 0; i < count; ++i)
    out << " data: " << static_cast<double>(static_cast<int>(rng() % 1201) - 600) / 1000.0;
  return out.str() + " }\n";
}

std::string float_input(const std::string& name, const std::vector<int>& dims) {
  std::string text =
      "layer { name: \"" + name + "\" type: \"Input\" top: \"" + name + "\" input_param { shape {";
  for (int d : dims) text += " dim: " + std::to_string(d);
  return text + " } } }\n";
}

// A GRU or PyTorch-style LSTM layer.
struct PackedRow {
  const char* label;
  bool lstm;
  int steps, batch, input, hidden, layers;
  bool bidir, bias, batch_first;
};

int gates(const PackedRow& r) { return r.lstm ? 4 : 3; }
int directions(const PackedRow& r) { return r.bidir ? 2 : 1; }

// The bottoms x, h0 (and c0) and the layer "L" with its blobs in PyTorch's
// per layer and direction order; `extra` goes into the layer.
std::string packed_net(const PackedRow& r, const std::string& extra = "") {
  const int d = directions(r), rows = gates(r) * r.hidden;
  const std::vector<int> x = r.batch_first ? std::vector<int>{r.batch, r.steps, r.input}
                                           : std::vector<int>{r.steps, r.batch, r.input};
  const std::vector<int> h = {r.layers * d, r.batch, r.hidden};
  std::string text = float_input("x", x) + float_input("h0", h);
  if (r.lstm) text += float_input("c0", h);
  text += std::string("layer { name: \"L\" type: \"") + (r.lstm ? "PytorchLSTM" : "GRU") +
          "\" bottom: \"x\" bottom: \"h0\"" + (r.lstm ? " bottom: \"c0\"" : "") +
          " top: \"y\" top: \"hn\"" + (r.lstm ? " top: \"cn\"" : "") + extra +
          " recurrent_param { num_output: " + std::to_string(r.hidden) +
          " num_layers: " + std::to_string(r.layers) + " bias: " + (r.bias ? "true" : "false") +
          " bidirection: " + (r.bidir ? "true" : "false") +
          " batch_first: " + (r.batch_first ? "true" : "false") + " }\n";
  uint32_t seed = 7;
  for (int l = 0; l < r.layers; ++l) {
    for (int k = 0; k < d; ++k) {
      text += blob({rows, l == 0 ? r.input : d * r.hidden}, seed++);
      if (r.bias) text += blob({rows}, seed++);
      text += blob({rows, r.hidden}, seed++);
      if (r.bias) text += blob({rows}, seed++);
    }
  }
  return text + "}\n";
}

std::string bottoms_json(const qynetu_test::RowNet& r) {
  std::string s = "[";
  for (size_t i = 0; i < r.bottoms().size(); ++i) {
    const jfw::Blob<float>& b = *r.bottoms()[i];
    std::vector<double> shape(b.shape().begin(), b.shape().end());
    s += (i ? "," : "") + std::string("{\"v\":") + json_list(blob_values(b)) +
         ",\"shape\":" + json_list(shape) + "}";
  }
  s += "],\"blobs\":[";
  const auto& blobs = r.net->layers()[r.index]->blobs();
  for (size_t i = 0; i < blobs.size(); ++i) {
    std::vector<double> shape(blobs[i]->shape().begin(), blobs[i]->shape().end());
    s += (i ? "," : "") + std::string("{\"v\":") + json_list(blob_values(*blobs[i])) +
         ",\"shape\":" + json_list(shape) + "}";
  }
  return s + "]";
}

// The values of a coefficient tensor of the core's network, or empty.
std::vector<double> coeff(void* handle, const std::string& name) {
  qycompiler::NetGraph* g =
      static_cast<qycompiler::Qycompiler*>(handle)->get_qycompiler_net()->get_net_graph();
  qycompiler::GraphEdge* t = g->get_tensor_by_name(name);
  if (t == nullptr) return {};
  const std::vector<float> v = t->get_param().host_mem.to_vector<float>();
  return std::vector<double>(v.begin(), v.end());
}

// Converts `layer` (in float) into a fresh core compiler, the core calls
// traced and forwarded; the compiler, for `coeff` and `release`.
void* convert_alone(const std::string& dir, const std::shared_ptr<jfw::Layer<float>>& layer,
                    const qynetu::Blobs& bottoms, const qynetu::Blobs& tops) {
  qynetu_test::start_core_trace(dir, true);
  void* handle = create_qycompiler_dir("QY7104X", (dir + "/compilation").c_str());
  qylang::set_qycompiler(handle);
  qylang::set_mode(qylang::COMPUTE_CPU);
  qylang::set_mode(qylang::COMPILE_TPU);
  EXPECT_EQ(qynetu::create_op(layer)->add_layer_fp32(handle, bottoms, tops), 0);
  return handle;
}

void release(void* handle) {
  qylang::set_qycompiler(nullptr);
  delete_qycompiler(handle);
}

// A sequence LSTM layer: its bottoms after x (names and shapes), its blob
// shapes and its tops.
struct SequenceRow {
  const char* label;
  std::vector<int> x;
  int hidden;
  bool cont, expose;
  int static_size;  // 0: no static input
};

std::string sequence_net(const SequenceRow& r) {
  const int n = r.x[1], rows = 4 * r.hidden;
  int input = 1;
  for (size_t i = 2; i < r.x.size(); ++i) input *= r.x[i];
  std::string text = float_input("x", r.x), bottoms = " bottom: \"x\"";
  if (r.cont) {
    text += float_input("cont", {r.x[0], n});
    bottoms += " bottom: \"cont\"";
  }
  if (r.static_size > 0) {
    text += float_input("xs", {n, r.static_size});
    bottoms += " bottom: \"xs\"";
  }
  std::string tops = " top: \"h\"";
  if (r.expose) {
    text += float_input("h0", {1, n, r.hidden}) + float_input("c0", {1, n, r.hidden});
    bottoms += " bottom: \"h0\" bottom: \"c0\"";
    tops += " top: \"hT\" top: \"cT\"";
  }
  text += "layer { name: \"L\" type: \"LSTM\"" + bottoms + tops +
          " recurrent_param { num_output: " + std::to_string(r.hidden) +
          " user_define_cont: " + (r.cont ? "true" : "false") +
          " expose_hidden: " + (r.expose ? "true" : "false") + " }\n" + blob({rows, input}, 31) +
          blob({rows}, 32) + blob({rows, r.hidden}, 33);
  if (r.static_size > 0) text += blob({rows, r.static_size}, 34);
  return text + "}\n";
}

std::string flag(bool b) { return b ? "true" : "false"; }

// Forward results of every row against PyTorch within 1e-5; for the rows
// the converters take, the buffers handed to the core: the packed kinds'
// weights re-laid out and biases against the oracle exactly, the sequence
// LSTM's blobs unchanged with its sizes as the core's layer parameters.
TEST(QynetuRecurrent, ForwardsAndHandedBuffersMatchTorch) {
  const std::vector<PackedRow> packed = {
      {"gru one direction, bias", false, 4, 2, 3, 5, 1, false, true, false},
      {"gru two directions, no bias, batch first", false, 3, 2, 4, 3, 1, true, false, true},
      {"gru two directions, bias", false, 3, 1, 2, 4, 1, true, true, false},
      {"gru three layers (framework only)", false, 3, 2, 3, 4, 3, false, true, true},
      {"lstm one layer, one direction, bias", true, 4, 2, 3, 5, 1, false, true, false},
      {"lstm two layers, two directions, no bias, batch first", true, 3, 2, 4, 3, 2, true, false,
       true},
      {"lstm three layers, two directions, bias", true, 3, 1, 2, 4, 3, true, true, false},
      {"lstm three layers, one direction, no bias", true, 2, 3, 3, 2, 3, false, false, false},
  };
  const std::vector<SequenceRow> sequence = {
      {"sequence lstm, x rank 3", {4, 2, 3}, 5, false, false, 0},
      {"sequence lstm, x rank 4", {3, 2, 2, 2}, 3, false, false, 0},
      {"sequence lstm, continuation, static input, exposed states", {3, 2, 3}, 4, true, true, 3},
  };
  const std::string dir = qynetu_test::scratch_dir("recurrent_values");
  std::string cases = "[";
  std::vector<std::vector<std::vector<double>>> tops, handed;
  size_t k = 0;
  const auto load = [&](const std::string& net) {
    const std::string rdir = dir + "/" + std::to_string(k++);
    std::filesystem::create_directories(rdir);
    EXPECT_TRUE(qynetu_test::write_jmodel(rdir, "net", "name: \"r\"\n" + net));
    qynetu_test::RowNet r = qynetu_test::load_row_net(rdir, true, qynetu_test::fill_seeded);
    r.net->Forward();
    tops.emplace_back();
    for (const auto* t : r.tops()) tops.back().push_back(blob_values(*t));
    return std::make_pair(std::move(r), rdir);
  };
  for (const PackedRow& row : packed) {
    SCOPED_TRACE(row.label);
    auto [r, rdir] = load(packed_net(row));
    cases += std::string(k > 1 ? "," : "") + "{\"kind\":\"" + (row.lstm ? "PytorchLSTM" : "GRU") +
             "\",\"H\":" + std::to_string(row.hidden) + ",\"L\":" + std::to_string(row.layers) +
             ",\"bidir\":" + flag(row.bidir) + ",\"bias\":" + flag(row.bias) +
             ",\"batch_first\":" + flag(row.batch_first) + ",\"xs\":" + bottoms_json(r) + "}";
    handed.emplace_back();
    if (!row.lstm && row.layers > 1) continue;
    void* handle = nullptr;
    qynetu_test::deploy_row_layer(rdir, r, true, qylang::COMPILE_TPU, &handle);
    handed.back().push_back(coeff(handle, "L_weight"));
    handed.back().push_back(coeff(handle, "L_bias"));
    EXPECT_FALSE(handed.back()[0].empty());
    EXPECT_EQ(handed.back()[1].empty(), !row.bias);
    release(handle);
  }
  for (const SequenceRow& row : sequence) {
    SCOPED_TRACE(row.label);
    auto [r, rdir] = load(sequence_net(row));
    cases += ",{\"kind\":\"LSTM\",\"H\":" + std::to_string(row.hidden) +
             ",\"cont\":" + (row.cont ? "1" : "-1") +
             ",\"static\":" + std::to_string(row.static_size > 0 ? 1 + row.cont : -1) +
             ",\"h0\":" + std::to_string(row.expose ? 1 + row.cont + (row.static_size > 0) : -1) +
             ",\"xs\":" + bottoms_json(r) + "}";
    void* handle = nullptr;
    qynetu_test::deploy_row_layer(rdir, r, true, qylang::COMPILE_TPU, &handle);
    qycompiler::GraphNode* l = producer(handle, "h");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->get_type(), qycompiler::QYNET_LSTM);
    const qycompiler::lstm_layer_param& p = l->get_param().layer_param_u.lstm_param;
    int input = 1;
    for (size_t i = 2; i < row.x.size(); ++i) input *= row.x[i];
    EXPECT_EQ((std::vector<int>{p.input_n, p.seq_len, p.input_dim, p.output_dim, p.user_define_cont,
                                p.with_input_static, p.expose_hidden}),
              (std::vector<int>{row.x[1], row.x[0], input, row.hidden, row.cont,
                                row.static_size > 0, row.expose}));
    // Every bottom (and the made continuation input) and every top, in order.
    std::vector<std::string> ins, outs;
    for (const auto* t : l->get_input_tensors()) ins.push_back(t->get_name());
    for (const auto* t : l->get_output_tensors()) outs.push_back(t->get_name());
    std::vector<std::string> want_in = {"x"};
    if (row.cont) want_in.push_back("cont");
    if (row.static_size > 0) want_in.push_back("xs");
    if (row.expose) want_in.insert(want_in.end(), {"h0", "c0"});
    if (!row.cont) want_in.push_back("cont");
    want_in.insert(want_in.end(), {"L_wx", "L_bx", "L_wh"});
    if (row.static_size > 0) want_in.push_back("L_wx_static");
    EXPECT_EQ(ins, want_in);
    EXPECT_EQ(outs, row.expose ? (std::vector<std::string>{"h", "hT", "cT"})
                               : std::vector<std::string>{"h"});
    const char* names[] = {"L_wx", "L_bx", "L_wh", "L_wx_static"};
    const auto& blobs = r.layer().blobs();
    for (size_t b = 0; b < blobs.size(); ++b)
      EXPECT_EQ(coeff(handle, names[b]), blob_values(*blobs[b])) << names[b];
    release(handle);
  }
  qynetu_test::write_file(dir + "/cases.json", cases + "]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/recurrent_oracle.py rows " + dir + "/cases.json " + dir +
                              "/results.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream results(qynetu_test::read_file(dir + "/results.txt"));
  const auto next = [&]() {
    std::string line;
    EXPECT_TRUE(static_cast<bool>(std::getline(results, line)));
    return read_numbers(line);
  };
  for (size_t row = 0; row < tops.size(); ++row) {
    const bool is_packed = row < packed.size();
    SCOPED_TRACE(is_packed ? packed[row].label : sequence[row - packed.size()].label);
    for (size_t t = 0; t < tops[row].size(); ++t) {
      const std::vector<double> want = next();
      ASSERT_EQ(tops[row][t].size(), want.size()) << "top " << t;
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_NEAR(tops[row][t][i], want[i], 1e-5) << "top " << t << " element " << i;
    }
    if (!is_packed) continue;
    const std::vector<double> weight = next(), bias = next();
    if (handed[row].empty()) continue;
    EXPECT_EQ(handed[row][0], weight) << "weight buffer";
    EXPECT_EQ(handed[row][1], bias) << "bias buffer";
  }
}

}  // namespace recurrent_test

namespace recurrent_test {

std::string int8_input(const std::string& name, const std::vector<int>& dims) {
  std::string text =
      "layer { name: \"" + name + "\" type: \"Input\" top: \"" + name + "\" input_param { shape {";
  for (int d : dims) text += " dim: " + std::to_string(d);
  return text + " } dtype: INT8 } }\n";
}

// A quantised net around a recurrent layer computed in float: 8-bit
// bottoms dequantised, float tops read by the outputs.
std::string float_layer_net(const PackedRow& r) {
  const int d = directions(r);
  const std::vector<int> x = r.batch_first ? std::vector<int>{r.batch, r.steps, r.input}
                                           : std::vector<int>{r.steps, r.batch, r.input};
  const std::vector<int> h = {r.layers * d, r.batch, r.hidden};
  std::string marks = " forward_with_float: true output_is_float: true";
  for (int b = 0; b < (r.lstm ? 3 : 2); ++b)
    marks += " input_tensor_is_float: false scaleconvertbacktofloat_input_mul: 0.02";
  std::string text =
      int8_input("x", x) + int8_input("h0", h) + (r.lstm ? int8_input("c0", h) : std::string());
  // The float net's layer with the 8-bit inputs in place of the float ones.
  std::string layer = packed_net(r, marks);
  layer = layer.substr(layer.find("layer { name: \"L\""));
  text += layer + "layer { name: \"o0\" type: \"Output\" bottom: \"y\" }\n" +
          "layer { name: \"o1\" type: \"Output\" bottom: \"hn\" }\n";
  if (r.lstm) text += "layer { name: \"o2\" type: \"Output\" bottom: \"cn\" }\n";
  return "name: \"n\"\n" + text;
}

// Compiled for the QY7104X with the result check on the C model.
TEST(QynetuRecurrent, SmallNetsCompileWithTheResultCheck) {
  const struct {
    const char* name;
    PackedRow row;
    const char* entry;
    int compared;  // every bottom and top
  } nets[] = {
      {"gru",
       {"", false, 6, 1, 4, 5, 1, true, true, true},
       "qynetu: GRU::add_layer_fp32(): layer-name=L",
       4},
      {"lstm",
       {"", true, 3, 2, 4, 5, 2, false, true, true},
       "qynetu: LSTM::add_layer_fp32(): layer-name=L",
       6},
  };
  for (const auto& n : nets) {
    SCOPED_TRACE(n.name);
    const std::string dir = qynetu_test::scratch_dir(std::string("recurrent_net_") + n.name);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", float_layer_net(n.row)));
    qynetu_test::start_core_trace(dir, true);
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, {n.entry}, n.compared),
                ExitedWithCode(0), "");
  }
  // The sequence LSTM converts, but the core has no QY7104X form of its
  // layer and stops the code generation there.
  const std::string dir = qynetu_test::scratch_dir("recurrent_net_sequence");
  const std::string text = sequence_net({"", {3, 2, 4}, 5, false, false, 0});
  const std::string layer = text.substr(text.find("layer { name: \"L\""));
  ASSERT_TRUE(qynetu_test::write_jmodel(
      dir, "net",
      "name: \"s\"\n" + int8_input("x", {3, 2, 4}) +
          layer.substr(0, layer.find(" recurrent_param")) +
          " forward_with_float: true output_is_float: true input_tensor_is_float: false "
          "scaleconvertbacktofloat_input_mul: 0.02" +
          layer.substr(layer.find(" recurrent_param")) +
          "layer { name: \"o\" type: \"Output\" bottom: \"h\" }\n"));
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(qynetu_test::compile_checked_and_exit(
                  dir, {"qynetu: LSTM::add_layer_fp32(): layer-name=L"}, 2),
              ExitedWithCode(255), "code generation stopped in layer_id=1 type=QYNET_LSTM");
}

}  // namespace recurrent_test

namespace recurrent_test {

// The record of a layer "L": its type, bottoms and tops, parameters and
// float blobs of the given shapes.
std::string layer_record(const std::string& type, int bottoms, int tops,
                         const std::string& recurrent, const std::vector<std::vector<int>>& blobs) {
  std::string text = "name: \"L\" type: \"" + type + "\"";
  for (int b = 0; b < bottoms; ++b) text += " bottom: \"b" + std::to_string(b) + "\"";
  for (int t = 0; t < tops; ++t) text += " top: \"t" + std::to_string(t) + "\"";
  text += " recurrent_param { " + recurrent + " }\n";
  uint32_t seed = 40;
  for (const auto& shape : blobs) text += blob(shape, seed++);
  return text;
}

struct RefusalRow {
  const char* label;
  std::string record;
  std::string layer_class;  // "GRU", "PytorchLSTM" or "LSTM": the framework object held
  std::vector<std::vector<int>> bottoms;
  int tops;
  bool fix8b;
  const char* line;  // a regular expression of the fatal line
};

// Converts a layer of `row.layer_class` built from the record around the
// given bottoms, without the framework's own shape checks; ends the
// process with 0 when the deploy returns.
[[noreturn]] void deploy_record(const RefusalRow& row) {
  jfw::LayerParameter p;
  if (!google::protobuf::TextFormat::ParseFromString(row.record, &p)) std::exit(3);
  std::shared_ptr<jfw::Layer<float>> layer;
  if (row.layer_class == "GRU") layer = std::make_shared<jfw::GRULayer<float>>(p);
  if (row.layer_class == "PytorchLSTM") layer = std::make_shared<jfw::PytorchLSTMLayer<float>>(p);
  if (row.layer_class == "LSTM") layer = std::make_shared<jfw::LSTMLayer<float>>(p);
  std::vector<std::unique_ptr<jfw::Blob<float>>> owned;
  qynetu::Blobs bottoms, tops;
  for (const auto& s : row.bottoms) {
    owned.push_back(std::make_unique<jfw::Blob<float>>(s));
    bottoms.push_back(owned.back().get());
  }
  for (int t = 0; t < row.tops; ++t) {
    owned.push_back(std::make_unique<jfw::Blob<float>>(std::vector<int>{1}));
    tops.push_back(owned.back().get());
  }
  // No core compiler: a layer that passes every check stops in the flat
  // interface instead of the converter.
  auto op = qynetu::create_op(layer);
  if (row.fix8b) op->add_layer_fix8b(nullptr, bottoms, tops);
  op->add_layer_fp32(nullptr, bottoms, tops);
  std::exit(0);
}

TEST(QynetuRecurrent, BadLayersAreRefusedWithALineNamingTheLayer) {
  const std::string gru = "num_output: 2 bidirection: false";
  const std::vector<int> x = {4, 1, 3}, h = {1, 1, 2};
  const std::vector<RefusalRow> rows = {
      {"gru weight count other than 3 H (H + I) D",
       layer_record("GRU", 2, 2, gru, {{6, 4}, {6}, {6, 2}, {6}}),
       "GRU",
       {x, h},
       2,
       false,
       "Check failed: total_weight_count == weight_count_ \\(36 vs. 30\\) weight size does not "
       "match! \\(layer 'L', GRU\\)"},
      {"lstm weight count other than W (layer 1 reads I)",
       layer_record("PytorchLSTM", 3, 3, "num_output: 2 num_layers: 2",
                    {{8, 3}, {8}, {8, 2}, {8}, {8, 3}, {8}, {8, 2}, {8}}),
       "PytorchLSTM",
       {x, {2, 1, 2}, {2, 1, 2}},
       3,
       false,
       "Check failed: total_weight_count == weight_count_ \\(80 vs. 72\\) weight size does not "
       "match! \\(layer 'L', PytorchLSTM\\)"},
      {"gru weight rows other than G H, the count right",
       layer_record("GRU", 2, 2, gru, {{9, 2}, {6}, {6, 2}, {6}}),
       "GRU",
       {x, h},
       2,
       false,
       "Check failed: p->blobs\\(\\)\\[blob_idx\\]->shape\\(\\)\\[0\\] == weight_shape\\[0\\] \\* "
       "weight_shape\\[1\\] weight blob shape is not expected! \\(layer 'L', GRU\\)"},
      {"gru bias blob of other than G H values",
       layer_record("GRU", 2, 2, gru, {{6, 3}, {5}, {6, 2}, {6}}),
       "GRU",
       {x, h},
       2,
       false,
       "layer 'L' \\(GRU\\): bias blob 1 has shape \\[5\\], 6 values expected"},
      {"lstm blob count",
       layer_record("PytorchLSTM", 3, 3, "num_output: 2", {{8, 3}, {8}, {8, 2}}),
       "PytorchLSTM",
       {x, h, h},
       3,
       false,
       "Check failed: num_blobs == \\(is_bidirection \\? 2 : 1\\) \\* \\(has_bias \\? 2 : 1\\) \\* "
       "2 "
       "\\* num_layers num of blobs=3 is not correct! \\(layer 'L', PytorchLSTM\\)"},
      {"gru of two layers",
       layer_record("GRU", 2, 2, gru + " num_layers: 2", {{6, 3}, {6}, {6, 2}, {6}}),
       "GRU",
       {x, {2, 1, 2}},
       2,
       false,
       "Check failed: num_layers == 1 num_layers>1 is not tested yet! \\(layer 'L', GRU\\)"},
      {"hidden size other than h0's",
       layer_record("GRU", 2, 2, gru, {{6, 3}, {6}, {6, 2}, {6}}),
       "GRU",
       {x, {1, 1, 3}},
       2,
       false,
       "Check failed: hidden_size == bottom\\[1\\]->shape\\(\\)\\[2\\] \\(2 vs. 3\\) hidden_size "
       "dose "
       "not match! \\(layer 'L', GRU\\)"},
      {"x of rank 2",
       layer_record("GRU", 2, 2, gru, {{6, 3}, {6}, {6, 2}, {6}}),
       "GRU",
       {{4, 3}, h},
       2,
       false,
       "layer 'L' \\(GRU\\): bottom\\[0\\] has shape \\[4,3\\], rank 3 expected"},
      {"lstm of two bottoms",
       layer_record("PytorchLSTM", 2, 3, "num_output: 2", {{8, 3}, {8}, {8, 2}, {8}}),
       "PytorchLSTM",
       {x, h},
       3,
       false,
       "Check failed: bottom.size\\(\\) == 3 LSTM layer must have 3 and only 3 bottoms! \\(layer "
       "'L', PytorchLSTM\\)"},
      {"lstm of two tops",
       layer_record("PytorchLSTM", 3, 2, "num_output: 2", {{8, 3}, {8}, {8, 2}, {8}}),
       "PytorchLSTM",
       {x, h, h},
       2,
       false,
       "Check failed: top.size\\(\\) == 3 LSTM layer must have3 and only 3 tops!"},
      {"gru of one top",
       layer_record("GRU", 2, 1, gru, {{6, 3}, {6}, {6, 2}, {6}}),
       "GRU",
       {x, h},
       1,
       false,
       "Check failed: top.size\\(\\) >= 2 GRU layer must have 2 and only 2 tops!"},
      {"gru in 8 bits",
       layer_record("GRU", 2, 2, gru, {}),
       "GRU",
       {x, h},
       2,
       true,
       "Check failed: 0 qynetu: GRU::add_layer_fix8b\\(\\): layer-name=L: this layer should be "
       "set with forward_with_float=true\\."},
      {"pytorch lstm in 8 bits",
       layer_record("PytorchLSTM", 3, 3, "", {}),
       "PytorchLSTM",
       {x, h, h},
       3,
       true,
       "Check failed: 0 qynetu: LSTM::add_layer_fix8b\\(\\): layer-name=L: this layer should be "
       "set with forward_with_float=true\\."},
      {"sequence lstm in 8 bits",
       layer_record("LSTM", 1, 1, "", {}),
       "LSTM",
       {x},
       1,
       true,
       "Check failed: 0 qynetu: LSTM::add_layer_fix8b\\(\\): layer-name=L: this layer should be "
       "set with forward_with_float=true\\."},
      {"a GRU record held by another class",
       layer_record("GRU", 2, 2, gru, {{6, 3}, {6}, {6, 2}, {6}}),
       "PytorchLSTM",
       {x, h},
       2,
       false,
       "Check failed: p dynamic_cast fail"},
      {"sequence lstm of two blobs",
       layer_record("LSTM", 1, 1, "num_output: 2", {{8, 3}, {8}}),
       "LSTM",
       {x},
       1,
       false,
       "layer 'L' \\(LSTM\\): 2 blobs, at least 3 needed"},
      {"sequence lstm, static weight other than 4 H x input_dim",
       layer_record("LSTM", 3, 1, "num_output: 2 user_define_cont: true",
                    {{8, 3}, {8}, {8, 2}, {8, 2}}),
       "LSTM",
       {x, {4, 1}, {1, 2}},
       1,
       false,
       "layer 'L' \\(LSTM\\): blob 3 has shape \\[8,2\\], 24 values expected"},
      {"sequence lstm, input weight other than 4 H x input_dim",
       layer_record("LSTM", 1, 1, "num_output: 2", {{8, 4}, {8}, {8, 2}}),
       "LSTM",
       {x},
       1,
       false,
       "layer 'L' \\(LSTM\\): blob 0 has shape \\[8,4\\], 24 values expected"},
      {"sequence lstm, bottom 0 without a batch axis",
       layer_record("LSTM", 1, 1, "num_output: 2", {{8, 1}, {8}, {8, 2}}),
       "LSTM",
       {{4}},
       1,
       false,
       "layer 'L' \\(LSTM\\): bottom 0 needs a time and a batch axis"},
  };
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EXIT(deploy_record(row), ExitedWithCode(255), row.line);
  }
}

}  // namespace recurrent_test

namespace recurrent_test {

// The fixed test layers of GRU and PytorchLSTM: their records, bottoms and
// brief texts, the rand() sequence left as glibc's (a Python model through
// ctypes) for seeds with the fast flag on and off, and the layers taken by
// their converters with the whole weight buffer.
TEST(QynetuRecurrent, GeneratedTestLayers) {
  const struct {
    const char* type;
    int layers;
    std::vector<std::string> bottoms, tops;
    std::vector<std::vector<int>> blob_shapes;  // of one layer-0 direction, one later one
    const char* brief;
    long long weights;
  } kinds[] = {
      {"GRU",
       1,
       {"GRU_input_x", "GRU_input_hidden"},
       {"GRU_output_x", "GRU_output_hidden"},
       {{768, 512}, {768}, {768, 256}, {768}},
       "input_x_shape=[1,125,512], hidden_shape=[2,1,256], num_output=256, expose_hidden=1, "
       "user_define_cont=0, with_input_static=0, bias=1, bidirection=1, batch_first=1, "
       "num_layers=1",
       3LL * 256 * (256 + 512) * 2},
      {"PytorchLSTM",
       2,
       {"PytorchLSTM_input_x", "PytorchLSTM_input_hidden_h", "PytorchLSTM_input_hidden_c"},
       {"PytorchLSTM_output_x", "PytorchLSTM_output_hidden_h", "PytorchLSTM_output_hidden_c"},
       {{1024, 512}, {1024}, {1024, 256}, {1024}, {1024, 512}, {1024}, {1024, 256}, {1024}},
       "input_x_shape=[1,125,512], hidden_shape=[4,1,256], num_output=256, expose_hidden=1, "
       "user_define_cont=0, with_input_static=0, bias=1, bidirection=1, batch_first=1, "
       "num_layers=2",
       1024LL * 2 * (256 + 512 + 3 * 256)},
  };
  const std::vector<std::pair<unsigned, bool>> seeds = {{1, true}, {5, true}, {2, false}};
  const std::string dir = qynetu_test::scratch_dir("recurrent_gen");
  std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                        "/recurrent_oracle.py rand " + dir + "/rand.txt";
  for (const auto& s : seeds) command += " " + std::to_string(s.first);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream model(qynetu_test::read_file(dir + "/rand.txt"));
  std::vector<int> first_rand;
  for (int v; model >> v;) first_rand.push_back(v);
  ASSERT_EQ(first_rand.size(), seeds.size());
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.type);
    auto op = qynetu::create_op_by_name(k.type);
    ASSERT_NE(op, nullptr);
    for (size_t s = 0; s < seeds.size(); ++s) {
      SCOPED_TRACE("seed " + std::to_string(seeds[s].first));
      jfw::LayerParameter p;
      std::vector<std::vector<int>> shapes;
      std::vector<jfw::blob_data_type> dtypes;
      std::vector<jfw::blob_type> types;
      std::vector<std::shared_ptr<float>> data;
      srand(seeds[s].first);
      op->gen_test_layer_param(p, shapes, dtypes, types, data, nullptr, nullptr, nullptr,
                               seeds[s].second);
      EXPECT_EQ(rand(), first_rand[s]);
      EXPECT_EQ(p.type(), k.type);
      EXPECT_EQ(p.phase(), jfw::TEST);
      EXPECT_EQ(std::vector<std::string>(p.bottom().begin(), p.bottom().end()), k.bottoms);
      EXPECT_EQ(std::vector<std::string>(p.top().begin(), p.top().end()), k.tops);
      EXPECT_EQ(p.name(), k.tops[0]);
      std::vector<std::vector<int>> want_shapes = {{1, 125, 512}};
      want_shapes.resize(k.bottoms.size(), {2 * k.layers, 1, 256});
      EXPECT_EQ(shapes, want_shapes);
      EXPECT_EQ(dtypes, std::vector<jfw::blob_data_type>(k.bottoms.size(), jfw::DTYPE_FP32));
      EXPECT_EQ(types, std::vector<jfw::blob_type>(k.bottoms.size(), jfw::BLOB_NEURON));
      EXPECT_EQ(data.size(), k.bottoms.size());
      EXPECT_TRUE(p.forward_with_float() && p.output_is_float());
      const jfw::RecurrentParameter& rp = p.recurrent_param();
      EXPECT_FALSE(rp.has_bias());
      EXPECT_EQ((std::vector<int>{static_cast<int>(rp.num_output()), rp.expose_hidden(),
                                  rp.user_define_cont(), rp.with_input_static(), rp.bidirection(),
                                  rp.batch_first(), static_cast<int>(rp.num_layers())}),
                (std::vector<int>{256, 1, 0, 0, 1, 1, k.layers}));
      // Layer-major, then per direction.
      ASSERT_EQ(p.blobs_size(), 8 * k.layers);
      for (int b = 0; b < p.blobs_size(); ++b) {
        const std::vector<int>& want = k.blob_shapes[static_cast<size_t>(b % 4 + (b >= 8 ? 4 : 0))];
        EXPECT_EQ(
            std::vector<int>(p.blobs(b).shape().dim().begin(), p.blobs(b).shape().dim().end()),
            want)
            << "blob " << b;
        EXPECT_EQ(p.blobs(b).data_size(),
                  p.blobs(b).shape().dim(0) * (want.size() > 1 ? p.blobs(b).shape().dim(1) : 1));
      }
      EXPECT_EQ(op->layer_param_brief_info(p, shapes, dtypes, types), k.brief);
      if (s != 0) continue;
      // The converter takes the generated layer whole.
      jfw::Blob<float> b0(shapes[0]), b1(shapes[1]), b2(shapes.back());
      jfw::Blob<float> t0({1, 125, 512}), t1(shapes[1]), t2(shapes.back());
      qynetu::Blobs bottoms = {&b0, &b1}, tops = {&t0, &t1};
      if (k.layers == 2) {
        bottoms.push_back(&b2);
        tops.push_back(&t2);
      }
      std::shared_ptr<jfw::Layer<float>> layer;
      if (k.layers == 1)
        layer = std::make_shared<jfw::GRULayer<float>>(p);
      else
        layer = std::make_shared<jfw::PytorchLSTMLayer<float>>(p);
      void* handle = convert_alone(dir, layer, bottoms, tops);
      EXPECT_EQ(static_cast<long long>(coeff(handle, p.name() + "_weight").size()), k.weights);
      EXPECT_EQ(static_cast<long long>(coeff(handle, p.name() + "_bias").size()),
                k.layers * 2 * 2 * (k.layers == 1 ? 768 : 1024));
      release(handle);
    }
  }
}

}  // namespace recurrent_test

namespace recurrent_test {

// The calibration keeps a float model's GRU in float, and the calibrated
// model compiles with the check.
TEST(QynetuRecurrent, CalibrationKeepsTheGruInFloat) {
  const std::string dir = qynetu_test::scratch_dir("recurrent_calibration");
  const PackedRow row = {"", false, 4, 1, 3, 5, 1, true, true, false};
  ASSERT_TRUE(
      qynetu_test::write_jmodel(dir, "net",
                                "name: \"net\"\n" + packed_net(row) +
                                    "layer { name: \"o0\" type: \"Output\" bottom: \"y\" }\n"
                                    "layer { name: \"o1\" type: \"Output\" bottom: \"hn\" }\n"));
  ASSERT_EQ(qynetu_test::calibrate_net_by_max(dir, 2), 0);
  jfw::NetParameter text;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/net_int8.prototxt", &text));
  ASSERT_EQ(text.layer_size(), 5);
  const jfw::LayerParameter& l = text.layer(2);
  ASSERT_EQ(l.type(), "GRU");
  EXPECT_TRUE(l.forward_with_float());
  EXPECT_TRUE(l.output_is_float());
  ASSERT_EQ(l.input_tensor_is_float_size(), 2);
  EXPECT_FALSE(l.input_tensor_is_float(0) || l.input_tensor_is_float(1));
  ASSERT_EQ(l.scaleconvertbacktofloat_input_mul_size(), 2);
  EXPECT_GT(l.scaleconvertbacktofloat_input_mul(1), 0.0f);
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(qynetu_test::compile_qy7104x_and_exit(dir, dir + "/net_int8.prototxt",
                                                    dir + "/net.int8jmodel", "", dir + "/u", 4),
              ExitedWithCode(0), "");
}

}  // namespace recurrent_test

namespace recurrent_test {

// Sequence LSTM layers the framework would not shape, converted as they
// are: what the core's layer is given.
TEST(QynetuRecurrent, SequenceLstmStaticInputAndInputWidth) {
  const struct {
    const char* label;
    std::string record;
    std::vector<int> x;
    int input_dim, with_static;
  } rows[] = {
      {"four blobs without user_define_cont: no static input",
       layer_record("LSTM", 1, 1, "num_output: 2", {{8, 6}, {8}, {8, 2}, {8, 6}}),
       {3, 1, 2, 3},
       6,
       0},
      {"x of rank 2: input width 1",
       layer_record("LSTM", 1, 1, "num_output: 2", {{8, 1}, {8}, {8, 2}}),
       {3, 2},
       1,
       0},
  };
  const std::string dir = qynetu_test::scratch_dir("recurrent_sequence_direct");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    jfw::LayerParameter p;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(row.record, &p));
    auto layer = std::make_shared<jfw::LSTMLayer<float>>(p);
    jfw::Blob<float> x(row.x), h({row.x[0], row.x[1], 2});
    qynetu::Blobs bottoms = {&x}, tops = {&h};
    void* handle = convert_alone(dir, layer, bottoms, tops);
    qycompiler::GraphNode* l = producer(handle, "t0");
    ASSERT_NE(l, nullptr);
    const qycompiler::lstm_layer_param& r = l->get_param().layer_param_u.lstm_param;
    EXPECT_EQ((std::vector<int>{r.input_n, r.seq_len, r.input_dim, r.with_input_static}),
              (std::vector<int>{row.x[1], row.x[0], row.input_dim, row.with_static}));
    EXPECT_TRUE(coeff(handle, "L_wx_static").empty());
    EXPECT_EQ(coeff(handle, "L_wx"), blob_values(*layer->blobs()[0]));
    release(handle);
  }
}

}  // namespace recurrent_test
