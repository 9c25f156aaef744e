// Int8/float boundaries of layers computed in float: the operations emitted
// per target, version and bottom type, the inserted names and log lines,
// the refusals, and every inserted reference against a numpy model.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "qynetu/base_op.h"
#include "qynetu/ref_forward.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace {

using jfw::blob_data_type;
using ::testing::ExitedWithCode;

// The float body: records what it saw and emits nothing.
class Probe : public qynetu::BaseOp {
 public:
  using BaseOp::BaseOp;
  int add_layer_fix8b(void*, const qynetu::Blobs&, const qynetu::Blobs&) override { return 0; }
  int add_layer_fp32(void*, const qynetu::Blobs& bottoms, const qynetu::Blobs& tops) override {
    return body("fp32", bottoms, tops);
  }
  int add_layer_fp16(void*, const qynetu::Blobs& bottoms, const qynetu::Blobs& tops) override {
    return body("fp16", bottoms, tops);
  }
  std::string seen;
  int result = 0;

 private:
  int body(const char* kind, const qynetu::Blobs& bottoms, const qynetu::Blobs& tops) {
    seen = std::string(kind) + ":";
    for (auto* b : bottoms) seen += b->get_blob_name() + ",";
    seen += "->";
    for (auto* t : tops) seen += t->get_blob_name() + ",";
    return result;
  }
};

const char* word(blob_data_type t) {
  static const char* w[] = {"fp32", "fp16", "i8", "u8", "i16", "u16", "i32", "u32"};
  return w[t];
}
int width(blob_data_type t) {
  static const int w[] = {4, 2, 1, 1, 2, 2, 4, 4};
  return w[t];
}

// One inserted reference: its name, the numpy kind, its input and the
// input's element type word, further parameters.
struct Ref {
  std::string name, kind, input, in_type, params;
};

struct Row {
  const char* label;
  const char* target;
  int version;
  blob_data_type dtype;
  bool shape_blob;
  int zero_point;
  std::vector<float> in_scales;
  int tops;
  int top_zero_point;
  bool output_is_float;
  std::vector<bool> input_is_float;
  int tail_bit;
  std::vector<std::string> entries;  // core calls, in order
  std::vector<Ref> refs;             // every entry of the internal map
  std::vector<std::string> logs;     // lines that must appear
  std::string body;                  // what the float body saw
  const char* refusal;               // the one line of a refused layer
};

const std::string D = "add_dequant_fp_layer", C = "add_dtype_convert_layer_v2",
                  B = "add_const_binary_layer_unified", A = "add_active_layer_unified";
const std::string kMissing = "` not found! give-up forwarding const_binary(MUL)...";

std::vector<Row> rows() {
  const std::string cvt = "b_cpu_cvt_bottom_0", deq = "b@dequantized0";
  const std::string req0 = "add_const_binary_layer(): input_name: fl_float_compute_0input_dtype: ";
  return {
      {"x_v0_u8_zp128",
       "QY7104X",
       0,
       jfw::DTYPE_UINT8,
       false,
       128,
       {0.05f},
       1,
       0,
       false,
       {false},
       0,
       {D, B, C},
       {{cvt, "deq32", "b", "u8", "128 0.05"}},
       {"add_conv_back_float layer with zp 128 : u8->fp32, input_name: b, output_name: " + cvt,
        req0 + "0, output_name: fl_float_compute_0@requantized_0, output_scales 0.25",
        "input_name=`fl_float_compute_0" + kMissing,
        "add_dtype_convert_layer(): fp32->i8, input_name: fl_float_compute_0@requantized_0, "
        "output_name: t0"},
       "fp32:" + cvt + ",->fl_float_compute_0,",
       nullptr},
      {"x_v10_i8_two_tops_own_scales",
       "QY7104X",
       10,
       jfw::DTYPE_INT8,
       false,
       0,
       {0.5f},
       2,
       3,
       false,
       {false},
       0,
       // Each top with its zero point: product, rounding, sum, conversion.
       {D, B, A, B, C, B, A, B, C},
       {{cvt, "deq32", "b", "i8", "0 0.5"}},
       {"add_dtype_convert_layer(): i8->fp32, input_name: b, output_name: " + cvt,
        "input_name: fl_float_compute_1input_dtype: 0, output_name: "
        "fl_float_compute_1@requantized_1, output_scales 0.5",
        "add_dtype_convert_layer(): fp32->i8, input_name: fl_float_compute_1@requantized_1, "
        "output_name: t0"},
       "fp32:" + cvt + ",->fl_float_compute_0,fl_float_compute_1,",
       nullptr},
      {"x_v0_i16_tail2",
       "QY7104X",
       0,
       jfw::DTYPE_INT16,
       false,
       7,
       {0.5f},
       1,
       0,
       true,
       {false},
       2,
       {D},
       {{cvt, "deq32", "b", "i16", "28 0.125"}},
       {"add_conv_back_float layer with zp 7 : i16->fp32"},
       "fp32:" + cvt + ",->t0,",
       nullptr},
      {"x_v20_i8_half",
       "QY7104X",
       20,
       jfw::DTYPE_INT8,
       false,
       -3,
       {0.3f},
       1,
       0,
       false,
       {false},
       0,
       {C, B, B, B, C},
       {{cvt, "cast16", "b", "i8", ""}, {deq, "deq16", "b", "i8", "-3 0.3"}},
       {"add_conv_back_float layer with zp -3 : i8->fp16, input_name: b, output_name: " + cvt,
        "add_const_binary_layer(): input_name: " + cvt + ", output_name: " + deq +
            ", input_scales 0.3",
        req0 + "1, output_name: fl_float_compute_0@requantized_0, output_scales 0.25",
        "add_dtype_convert_layer(): fp16->i8"},
       "fp16:" + deq + ",->fl_float_compute_0,",
       nullptr},
      {"x_v20_u8_zp200_half",
       "QY7104X",
       20,
       jfw::DTYPE_UINT8,
       false,
       200,
       {0.01f},
       1,
       0,
       true,
       {false},
       0,
       {C, B, B},
       {{cvt, "cast16", "b", "u8", ""}, {deq, "deq16", "b", "u8", "200 0.01"}},
       {"add_conv_back_float layer with zp 200 : u8->fp16"},
       "fp16:" + deq + ",->t0,",
       nullptr},
      {"x_v0_fp16_bottom",
       "QY7104X",
       0,
       jfw::DTYPE_FP16,
       false,
       0,
       {1.0f},
       1,
       0,
       true,
       {true},
       0,
       {C},
       {{cvt, "f16to32", "b", "fp16", ""}},
       {"add_dtype_convert_layer(): fp16->fp32, input_name: b, output_name: " + cvt},
       "fp32:" + cvt + ",->t0,",
       nullptr},
      {"x_v20_fp32_bottom",
       "QY7104X",
       20,
       jfw::DTYPE_FP32,
       false,
       0,
       {1.0f},
       1,
       0,
       true,
       {true},
       0,
       {C},
       {{cvt, "f32to16", "b", "fp32", ""}},
       {"add_dtype_convert_layer(): fp32->fp16, input_name: b, output_name: " + cvt},
       "fp16:" + cvt + ",->t0,",
       nullptr},
      {"x_v0_fp32_bottom_kept",
       "QY7104X",
       0,
       jfw::DTYPE_FP32,
       false,
       0,
       {1.0f},
       1,
       0,
       true,
       {false},
       0,
       {},
       {},
       {"layer type: Probe, bottom index: 0 dtype is: 0 is a FP32/FP16/INT32 tensor, skip "
        "converting to float."},
       "fp32:b,->t0,",
       nullptr},
      {"x_v0_int32_bottom_kept",
       "QY7104X",
       0,
       jfw::DTYPE_INT32,
       false,
       0,
       {1.0f},
       1,
       0,
       true,
       {false},
       0,
       {},
       {},
       {"layer type: Probe, bottom index: 0 dtype is: 6 is a FP32/FP16/INT32 tensor, skip "
        "converting to float."},
       "fp32:b,->t0,",
       nullptr},
      {"x_v0_shape_blob_kept",
       "QY7104X",
       0,
       jfw::DTYPE_INT32,
       true,
       0,
       {1.0f},
       1,
       0,
       true,
       {false},
       0,
       {},
       {},
       {"layer type: Probe, bottom index: 0 is a BLOB_NEURON_SHAPE tensor, skip converting to "
        "float."},
       "fp32:b,->t0,",
       nullptr},
      {"qy7104_v0_i8",
       "QY7104",
       0,
       jfw::DTYPE_INT8,
       false,
       0,
       {0.5f},
       1,
       0,
       true,
       {false},
       0,
       {C, B},
       {{cvt, "cast32", "b", "i8", ""}, {deq, "mul32", cvt, "fp32", "0.5"}},
       {"add_dtype_convert_layer(): i8->fp32, input_name: b, output_name: " + cvt,
        "add_const_binary_layer(): input_name: " + cvt + ", output_name: " + deq +
            ", input_scales 0.5"},
       "fp32:" + deq + ",->t0,",
       nullptr},
      {"qy7104_v0_u8_zp128",
       "QY7104",
       0,
       jfw::DTYPE_UINT8,
       false,
       128,
       {0.25f},
       1,
       0,
       false,
       {false},
       0,
       {C, B, B, B, C},
       {{cvt, "cast32", "b", "u8", ""}, {deq, "deq32", "b", "u8", "128 0.25"}},
       {"add_conv_back_float layer with zp 128 : u8->fp32, input_name: b, output_name: " + cvt},
       "fp32:" + deq + ",->fl_float_compute_0,",
       nullptr},
      {"qy7104_v20_refused",
       "QY7104",
       20,
       jfw::DTYPE_INT8,
       false,
       0,
       {0.5f},
       1,
       0,
       true,
       {false},
       0,
       {},
       {},
       {},
       "",
       "Check failed: !\\(target\\(\\) == \"QY7104\" && toFp16\\) not support fp16 in QY7104"},
      {"qy7104_u16_refused",
       "QY7104",
       0,
       jfw::DTYPE_UINT16,
       false,
       0,
       {0.5f},
       1,
       0,
       true,
       {false},
       0,
       {},
       {},
       {},
       "",
       "blob dtype should be fix8b for QY7104!"},
      {"qy7104_no_scales_refused",
       "QY7104",
       0,
       jfw::DTYPE_INT8,
       false,
       0,
       {},
       1,
       0,
       true,
       {false},
       0,
       {},
       {},
       {},
       "",
       "Check failed: param.scaleconvertbacktofloat_input_mul_size\\(\\) > bottom.size\\(\\) - 1"},
      {"x_no_scales_refused",
       "QY7104X",
       0,
       jfw::DTYPE_UINT8,
       false,
       0,
       {},
       1,
       0,
       true,
       {false},
       0,
       {},
       {},
       {},
       "",
       "'fl' \\(Probe\\): 0 input scales for 1 bottoms"},
      {"other_target_only_logs",
       "QY5180",
       0,
       jfw::DTYPE_INT8,
       false,
       0,
       {0.5f},
       1,
       0,
       true,
       {false},
       0,
       {},
       {},
       {"add_dtype_convert_layer(): i8->fp32, input_name: b, output_name: " + cvt},
       "fp32:b,->t0,",
       nullptr},
  };
}

struct Fixture {
  std::shared_ptr<jfw::Layer<float>> layer;
  std::unique_ptr<jfw::Blob<float>> bottom;
  std::vector<std::unique_ptr<jfw::Blob<float>>> tops;
  qynetu::Blobs bottoms, top_list;
};

Fixture make(const Row& row, const std::vector<int>& shape, const std::string& layer_name = "fl") {
  Fixture f;
  jfw::LayerParameter p;
  p.set_name(layer_name);
  p.set_type("Probe");
  p.add_bottom("b");
  p.set_version(static_cast<jfw::LayerParameter_LAYER_VERSION>(row.version));
  p.set_forward_with_float(true);
  p.set_output_is_float(row.output_is_float);
  p.set_tail_bit(row.tail_bit);
  for (bool v : row.input_is_float) p.add_input_tensor_is_float(v);
  for (float s : row.in_scales) p.add_scaleconvertbacktofloat_input_mul(s);
  p.add_scaleconvertbacktofloat_output_mul(0.25f);
  p.add_scaleconvertbacktofloat_output_mul(0.5f);
  f.bottom = std::make_unique<jfw::Blob<float>>(shape);
  f.bottom->set_blob_name("b");
  f.bottom->set_blob_dtype(row.dtype);
  f.bottom->set_zeroPoint(row.zero_point);
  if (row.shape_blob) f.bottom->set_blob_type(jfw::BLOB_NEURON_SHAPE);
  std::mt19937 engine(7);
  unsigned char* bytes = f.bottom->mutable_cpu_data<unsigned char>();
  for (int64_t i = 0; i < f.bottom->count() * 4; ++i)
    bytes[i] = static_cast<unsigned char>(engine());
  if (row.dtype == jfw::DTYPE_FP32 || row.dtype == jfw::DTYPE_FP16) {
    // Finite values: floats in [-8, 8).
    for (int64_t i = 0; i < f.bottom->count(); ++i) {
      const float v = static_cast<float>(static_cast<int>(engine() % 4096) - 2048) / 256.0f;
      if (row.dtype == jfw::DTYPE_FP32) {
        f.bottom->mutable_cpu_data<float>()[i] = v;
      } else {
        f.bottom->mutable_cpu_fp16_data()[i] = jfwtpu::fp32_to_fp16(jfwtpu::fp32{fp32_to_bits(v)});
      }
    }
  }
  for (int t = 0; t < row.tops; ++t) {
    p.add_top("t" + std::to_string(t));
    f.tops.push_back(std::make_unique<jfw::Blob<float>>(shape));
    f.tops.back()->set_blob_name("t" + std::to_string(t));
    f.tops.back()->set_blob_dtype(jfw::DTYPE_INT8);
    f.tops.back()->set_zeroPoint(row.top_zero_point);
    f.top_list.push_back(f.tops.back().get());
  }
  f.bottoms = {f.bottom.get()};
  f.layer = std::make_shared<jfw::InputLayer<float>>(p);
  return f;
}

void start_language(const std::string& dir, std::string* trace) {
  *trace = qynetu_test::start_core_trace(dir, false);
  static int dummy = 0;
  qylang::set_qycompiler(&dummy);
  qylang::set_mode(qylang::COMPUTE_CPU);
  qylang::set_mode(qylang::COMPILE_TPU);
}

TEST(QynetuBoundary, TableOfTargetsVersionsAndBottomTypes) {
  const std::string dir = qynetu_test::scratch_dir("boundary");
  const std::vector<int> shape = {2, 3, 5};
  std::string manifest;
  std::vector<std::pair<std::string, std::vector<char>>> produced;  // file stem, bytes
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.label);
    if (row.refusal != nullptr) {
      EXPECT_EXIT(
          {
            std::string trace;
            start_language(dir, &trace);
            Fixture f = make(row, shape);
            Probe op(f.layer);
            op.set_target(row.target);
            qynetu::g_ref_tops["b"] = f.bottom->mutable_cpu_data();
            op.forward_with_float(nullptr, f.bottoms, f.top_list);
          },
          ExitedWithCode(255), row.refusal);
      continue;
    }
    std::string trace;
    start_language(dir, &trace);
    qynetu::g_ref_tops.clear();
    qynetu::clear_internal_refs();
    Fixture f = make(row, shape);
    qynetu::g_ref_tops["b"] = f.bottom->mutable_cpu_data();
    Probe op(f.layer);
    op.set_target(row.target);
    op.result = 3;  // handed back as the layer's result
    qynetu_test::LogCapture log;
    EXPECT_EQ(op.forward_with_float(nullptr, f.bottoms, f.top_list), 3);
    EXPECT_EQ(op.seen, row.body);
    EXPECT_EQ(qynetu_test::traced_entries(trace), row.entries);
    for (const auto& line : row.logs) EXPECT_EQ(log.count(line), 1) << line;
    // Names and the bottom's element type are back as they were.
    const jfw::LayerParameter& p = f.layer->layer_param();
    EXPECT_EQ(p.bottom(0), "b");
    EXPECT_EQ(f.bottom->get_blob_name(), "b");
    for (int t = 0; t < row.tops; ++t) {
      EXPECT_EQ(p.top(t), "t" + std::to_string(t));
      EXPECT_EQ(f.tops[t]->get_blob_name(), "t" + std::to_string(t));
      EXPECT_EQ(f.tops[t]->get_blob_dtype(), jfw::DTYPE_INT8);
    }
    EXPECT_EQ(f.bottom->get_blob_dtype(), row.dtype);
    std::vector<std::string> names;
    for (const auto& entry : qynetu::g_ref_internal) names.push_back(entry.first);
    std::vector<std::string> expected;
    for (const auto& r : row.refs) expected.push_back(r.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    for (const auto& r : row.refs) {
      const std::string stem = dir + "/" + row.label + "_" + r.name;
      const blob_data_type in_type = r.in_type == "fp32"   ? jfw::DTYPE_FP32
                                     : r.in_type == "fp16" ? jfw::DTYPE_FP16
                                     : r.in_type == "i8"   ? jfw::DTYPE_INT8
                                     : r.in_type == "u8"   ? jfw::DTYPE_UINT8
                                                           : jfw::DTYPE_INT16;
      const float* in =
          r.input == "b" ? qynetu::g_ref_tops.at("b") : qynetu::g_ref_internal.at(r.input);
      const size_t count = 30;
      qynetu_test::write_file(
          stem + ".in", std::string(reinterpret_cast<const char*>(in), count * width(in_type)));
      const bool half = r.kind == "cast16" || r.kind == "deq16" || r.kind == "f32to16";
      const float* out = qynetu::g_ref_internal.at(r.name);
      produced.push_back(
          {stem, std::vector<char>(reinterpret_cast<const char*>(out),
                                   reinterpret_cast<const char*>(out) + count * (half ? 2 : 4))});
      manifest +=
          r.kind + " " + stem + ".in " + stem + ".expect " + word(in_type) + " " + r.params + "\n";
    }
  }
  qynetu::g_ref_tops.clear();
  qynetu::clear_internal_refs();
  qynetu_test::write_file(dir + "/manifest", manifest);
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/boundary_oracle.py " + dir + "/manifest";
  ASSERT_EQ(std::system(command.c_str()), 0) << "numpy model failed: " << command;
  for (const auto& p : produced) {
    const std::string expect = qynetu_test::read_file(p.first + ".expect");
    EXPECT_EQ(std::string(p.second.begin(), p.second.end()), expect) << p.first;
  }
}

TEST(QynetuBoundary, FloatLayersShareOneConversionOfATensor) {
  const std::string dir = qynetu_test::scratch_dir("boundary_share");
  std::string trace;
  start_language(dir, &trace);
  qynetu::g_ref_tops.clear();
  qynetu::clear_internal_refs();
  Row row = rows()[0];
  row.output_is_float = true;
  Fixture first = make(row, {4}, "fa");
  qynetu::g_ref_tops["b"] = first.bottom->mutable_cpu_data();
  Probe a(first.layer);
  a.set_target("QY7104X");
  a.forward_with_float(nullptr, first.bottoms, first.top_list);
  // Same tensor, type, zero point and scale: no second conversion.
  Fixture second = make(row, {4}, "fb");
  Probe b2(second.layer);
  b2.set_target("QY7104X");
  b2.forward_with_float(nullptr, {first.bottom.get()}, second.top_list);
  EXPECT_EQ(b2.seen, "fp32:b_cpu_cvt_bottom_0,->t0,");
  EXPECT_EQ(qynetu_test::traced_entries(trace), std::vector<std::string>{D});
  // Another scale: a conversion of its own, under a name of its own.
  row.in_scales = {0.5f};
  Fixture third = make(row, {4}, "fc");
  Probe c3(third.layer);
  c3.set_target("QY7104X");
  c3.forward_with_float(nullptr, {first.bottom.get()}, third.top_list);
  EXPECT_EQ(c3.seen, "fp32:b_cpu_cvt_bottom_0_fc,->t0,");
  EXPECT_EQ(qynetu_test::traced_entries(trace), (std::vector<std::string>{D, D}));
  EXPECT_EQ(qynetu::g_ref_internal.size(), 2u);
  EXPECT_EQ(qynetu::g_ref_internal.at("b_cpu_cvt_bottom_0_fc")[1],
            (static_cast<float>(first.bottom->cpu_unint8_data()[1]) - 128.0f) * 0.5f);
  qynetu::g_ref_tops.clear();
  qynetu::clear_internal_refs();
}

TEST(QynetuBoundary, SpecialLayersAndTheNetOutputCopy) {
  const std::string dir = qynetu_test::scratch_dir("boundary_special");
  std::string trace;
  start_language(dir, &trace);
  qynetu::clear_internal_refs();
  qynetu_test::LogCapture log;
  Row row = rows()[0];
  // An Output layer marked float: one line, nothing emitted, no body.
  Fixture out = make(row, {4}, "o");
  out.layer->mutable_layer_param()->set_type("Output");
  Probe o(out.layer);
  EXPECT_EQ(o.forward_with_float(nullptr, out.bottoms, out.top_list), 0);
  EXPECT_EQ(log.count("Output layer: forward_with_float=true. skip it!"), 1);
  EXPECT_EQ(o.seen, "");
  // Split: bottoms never converted, tops computed in float and requantised.
  Fixture split = make(row, {4}, "s");
  split.layer->mutable_layer_param()->set_type("Split");
  Probe s(split.layer);
  s.set_target("QY7104X");
  s.forward_with_float(nullptr, split.bottoms, split.top_list);
  EXPECT_EQ(s.seen, "fp32:b,->s_float_compute_0,");
  // PriorBox: int8 bottoms stay as they are.
  Fixture prior = make(row, {4}, "p");
  prior.layer->mutable_layer_param()->set_type("PriorBox");
  prior.layer->mutable_layer_param()->set_output_is_float(true);
  Probe pb(prior.layer);
  pb.set_target("QY7104X");
  pb.forward_with_float(nullptr, prior.bottoms, prior.top_list);
  EXPECT_EQ(pb.seen, "fp32:b,->t0,");
  EXPECT_EQ(qynetu_test::traced_entries(trace), (std::vector<std::string>{B, C}));
  // An INT32 top keeps its name and is not requantised.
  Fixture i32 = make(row, {4}, "n");
  i32.tops[0]->set_blob_dtype(jfw::DTYPE_INT32);
  i32.layer->mutable_layer_param()->set_type("Split");
  Probe n(i32.layer);
  n.set_target("QY7104X");
  n.forward_with_float(nullptr, i32.bottoms, i32.top_list);
  EXPECT_EQ(n.seen, "fp32:b,->t0,");
  EXPECT_EQ(log.count("Change Top Name, i:0 need not to change name, dtype is 6"), 1);
  EXPECT_EQ(log.count("TopConvertBackToInt8, i:0 need not to convert, dtype is 6"), 1);

  // The float copy of an int8 net output: cast and scale by the top's multiplier.
  qynetu::clear_internal_refs();
  std::string trace2;
  start_language(dir, &trace2);
  Fixture net_out = make(row, {3}, "q");
  std::vector<signed char> values = {-7, 0, 100};
  std::memcpy(net_out.tops[0]->mutable_cpu_int8_data(), values.data(), 3);
  qynetu::g_ref_tops["t0"] = net_out.tops[0]->mutable_cpu_data();
  Probe q(net_out.layer);
  testing::internal::CaptureStdout();
  q.LayerDeployTryTopConvertToFP32(nullptr, net_out.bottoms, net_out.top_list);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed,
            "LayerDeployTryTopConvertToFP32 input dim 1\nadd_dtype_convert_layer input_name:t0 "
            "output_name:t0_to_fp32_0\n"
            "add_const_binary_layer input_name:t0_to_fp32_0 output_name:t0_to_fp32_scaled_0 "
            "output_scales 0.25\n");
  EXPECT_EQ(qynetu_test::traced_entries(trace2), (std::vector<std::string>{C, B}));
  ASSERT_EQ(qynetu::g_ref_internal.count("t0_to_fp32_scaled_0"), 1u);
  const float* scaled = qynetu::g_ref_internal.at("t0_to_fp32_scaled_0");
  EXPECT_EQ(std::vector<float>(scaled, scaled + 3), (std::vector<float>{-1.75f, 0.0f, 25.0f}));
  EXPECT_EQ(net_out.tops[0]->get_blob_name(), "t0");
  qynetu::g_ref_tops.clear();
  qynetu::clear_internal_refs();
}

// Part of the inserted-layer references that the table does not reach.
TEST(QynetuReference, EdgeCasesOfTheInsertedLayerReferences) {
  qynetu::RefMap tops, internal;
  const int shape4[] = {4};
  float f_in[4] = {2.9f, -2.9f, 127.5f, 300.0f};
  tops["f"] = f_in;
  qynetu::ref_forward_dtype_convert_layer(tops, internal, shape4, 1, "f", "as_i8", jfw::DTYPE_FP32,
                                          jfw::DTYPE_INT8);
  qynetu::ref_forward_dtype_convert_layer(tops, internal, shape4, 1, "f", "as_u8", jfw::DTYPE_FP32,
                                          jfw::DTYPE_UINT8);
  const unsigned char want[4] = {2, 0xFE, 127, 44};
  EXPECT_EQ(std::memcmp(internal.at("as_i8"), want, 4), 0);
  EXPECT_EQ(std::memcmp(internal.at("as_u8"), want, 4), 0);
  uint8_t u8 = 255;
  int16_t i16[2] = {2049, 100};
  tops["u"] = reinterpret_cast<float*>(&u8);
  tops["s"] = reinterpret_cast<float*>(i16);
  const int one[] = {1}, two[] = {2};
  qynetu::ref_forward_dtype_convert_layer(tops, internal, one, 1, "u", "u_h", jfw::DTYPE_UINT8,
                                          jfw::DTYPE_FP16);
  qynetu::ref_forward_dtype_convert_layer(tops, internal, two, 1, "s", "s_h", jfw::DTYPE_INT16,
                                          jfw::DTYPE_FP16);
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(internal.at("u_h"))[0], 0x5BF8);
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(internal.at("s_h"))[0], 0x6800);  // 2048.0
  uint8_t u200 = 200;
  tops["u200"] = reinterpret_cast<float*>(&u200);
  qynetu::ref_forward_deq_to_fp32_layer(tops, internal, "u200", one, 1, 128, 0.5f, "d8",
                                        jfw::DTYPE_UINT8);
  EXPECT_EQ(internal.at("d8")[0], 36.0f);
  // 16-bit data: the zero point is applied too.
  qynetu::ref_forward_deq_to_fp32_layer(tops, internal, "s", two, 1, 7, 0.5f, "d16",
                                        jfw::DTYPE_INT16);
  EXPECT_EQ(internal.at("d16")[1], 46.5f);
  // The network's references win over inserted ones of the same name.
  float mine = 1.0f, other = 2.0f;
  tops["both"] = &mine;
  internal["both"] = new float[1]{other};
  qynetu::ref_fp32_forward_const_binary_mul_layer(tops, internal, "both", one, 1, 3.0f, "m");
  EXPECT_EQ(internal.at("m")[0], 3.0f);
  // A second result for a name keeps the first; dimension count 0 is one element.
  qynetu::ref_fp32_forward_const_binary_mul_layer(tops, internal, "both", one, 1, 5.0f, "m");
  EXPECT_EQ(internal.at("m")[0], 3.0f);
  qynetu::ref_fp32_forward_const_binary_mul_layer(tops, internal, "both", nullptr, 0, 4.0f,
                                                  "scalar");
  EXPECT_EQ(internal.at("scalar")[0], 4.0f);
  qynetu_test::LogCapture log;
  qynetu::ref_fp16_forward_deq_layer(tops, internal, "absent", one, 1, qylang::INT8, 0, 1.0f, "x");
  EXPECT_EQ(
      log.count(
          "input_name=`absent` not found! give-up forwarding const_binary(DEQ(SUB&MUL) FP16)..."),
      1);
  EXPECT_EQ(internal.count("x"), 0u);
  EXPECT_EXIT(qynetu::ref_forward_dtype_convert_layer(tops, internal, one, 1, "u", "y",
                                                      jfw::DTYPE_FP16, jfw::DTYPE_INT8),
              ExitedWithCode(255), "not implemented fp16 to i8/u8");
  EXPECT_EXIT(qynetu::ref_forward_dtype_convert_layer(tops, internal, one, 1, "s", "y",
                                                      jfw::DTYPE_INT16, jfw::DTYPE_INT8),
              ExitedWithCode(255), "Only support fp32<->fix8b dtype convert.");
  EXPECT_EXIT(qynetu::ref_forward_deq_to_fp32_layer(tops, internal, "s", one, 1, 0, 1.0f, "y",
                                                    jfw::DTYPE_INT32),
              ExitedWithCode(255), "input datatype not support: 6 output dtype ");
  for (auto& e : internal) delete[] e.second;
}

// The requantisation references (half and single precision, with and
// without zero point) and the truncating cast, on random values, against
// the numpy model.
TEST(QynetuReference, RequantisationReferencesAgainstNumpy) {
  const std::string dir = qynetu_test::scratch_dir("requant_refs");
  const int n = 257;
  const int shape[] = {n};
  std::mt19937 engine(3);
  std::uniform_real_distribution<float> dist(-300.0f, 300.0f);
  std::vector<float> f(n);
  std::vector<jfwtpu::fp16> h(n * 2);
  for (int i = 0; i < n; ++i) {
    f[i] = dist(engine);
    h[i] = jfwtpu::fp32_to_fp16(jfwtpu::fp32{fp32_to_bits(f[i] / 4)});
  }
  qynetu::RefMap tops{{"f", f.data()}, {"h", reinterpret_cast<float*>(h.data())}}, internal;
  qynetu::ref_fp32_forward_const_binary_mul_layer(tops, internal, "f", shape, 1, 1.0f / 0.3f,
                                                  "mul32");
  qynetu::ref_fp32_forward_const_binary_mul_add_layer(tops, internal, "f", shape, 1, 1.0f / 0.3f,
                                                      -5.0f, "muladd32");
  qynetu::ref_fp16_forward_const_binary_mul_layer(tops, internal, "h", shape, 1, 1.0f / 0.7f, 0.0f,
                                                  "mul16");
  qynetu::ref_fp16_forward_const_binary_mul_layer(tops, internal, "h", shape, 1, 1.0f / 0.7f, 3.0f,
                                                  "mul16z");
  qynetu::ref_forward_dtype_convert_layer(tops, internal, shape, 1, "f", "toi8", jfw::DTYPE_FP32,
                                          jfw::DTYPE_INT8);
  qynetu::ref_forward_dtype_convert_layer(tops, internal, shape, 1, "h", "to32", jfw::DTYPE_FP16,
                                          jfw::DTYPE_FP32);
  qynetu_test::write_file(dir + "/f.in",
                          std::string(reinterpret_cast<const char*>(f.data()), n * 4));
  qynetu_test::write_file(dir + "/h.in",
                          std::string(reinterpret_cast<const char*>(h.data()), n * 2));
  char m32[32], m16[32];
  std::snprintf(m32, sizeof m32, "%.9g", 1.0f / 0.3f);
  std::snprintf(m16, sizeof m16, "%.9g", 1.0f / 0.7f);
  const struct {
    const char* name;
    std::string line;
    int bytes;
  } checks[] = {{"mul32", std::string("mul32 f.in mul32.expect fp32 ") + m32, 4},
                {"muladd32", std::string("muladd32 f.in muladd32.expect fp32 ") + m32 + " -5", 4},
                {"mul16", std::string("mul16 h.in mul16.expect fp16 ") + m16 + " 0", 4},
                {"mul16z", std::string("mul16 h.in mul16z.expect fp16 ") + m16 + " 3", 4},
                {"toi8", "f32toi8 f.in toi8.expect fp32", 1},
                {"to32", "f16to32 h.in to32.expect fp16", 4}};
  std::string manifest;
  for (const auto& c : checks) manifest += c.line + "\n";
  qynetu_test::write_file(dir + "/manifest", manifest);
  const std::string command = "cd '" + dir + "' && " + QY_TEST_PYTHON + " " + QY_TEST_SOURCE_DIR +
                              "/boundary_oracle.py manifest";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const auto& c : checks) {
    const char* got = reinterpret_cast<const char*>(internal.at(c.name));
    EXPECT_EQ(std::string(got, n * c.bytes), qynetu_test::read_file(dir + "/" + c.name + ".expect"))
        << c.name;
  }
  for (auto& e : internal) delete[] e.second;
}

}  // namespace
