// The layout converters, Concat first: its 8-bit, asymmetric and float roads
// evaluated on the graph language's host reference and by libjfw's forward
// against a numpy model, its refusals, its registration, its generated test
// layers and brief text (against a model drawing glibc's rand()), and small
// networks compiled for the QY7104X with the result check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/text_format.h>

#include "interface/qycompiler_if.h"
#include "ir_builder.h"
#include "jfw/net.hpp"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace {

using ::testing::ExitedWithCode;
using qynetu_test::blob_values;
using qynetu_test::json_list;
using qynetu_test::read_numbers;

using qynetu_test::deploy;
using qynetu_test::Generated;
using qynetu_test::host_values_and_exit;
using qynetu_test::input;
using qynetu_test::load;
using qynetu_test::Loaded;
using qynetu_test::Seeds;
using qynetu_test::expect_generated_like_the_model;

// The oracle's view of the loaded concatenation.
std::string concat_case(const Loaded& r, bool fp32) {
  const jfw::LayerParameter& lp = r.net->layers()[r.index]->layer_param();
  const qynetu::Blobs& bottoms = r.net->bottom_vecs()[r.index];
  const jfw::Blob<float>& y = *r.net->top_vecs()[r.index][0];
  const int rank = bottoms[0]->num_axes();
  const int axis = lp.concat_param().has_concat_dim() ? static_cast<int>(lp.concat_param().concat_dim())
                                                      : (lp.concat_param().axis() + rank) % rank;
  const bool float_out = fp32 || lp.output_is_float();
  bool asym = !float_out && lp.zero_point() != 0;
  for (const auto* b : bottoms) asym = asym || (!float_out && b->zeroPoint() != 0);
  const jfw::blob_data_type t = y.get_blob_dtype();
  std::string c = std::string("{\"axis\":") + std::to_string(axis) +
                  ",\"float_out\":" + (float_out ? "true" : "false") +
                  ",\"asym\":" + (asym ? "true" : "false") +
                  ",\"zt\":" + std::to_string(lp.zero_point()) +
                  (t == jfw::DTYPE_UINT8 ? ",\"out\":[0,255]" : ",\"out\":[-128,127]") +
                  ",\"xs\":[";
  for (size_t i = 0; i < bottoms.size(); ++i) {
    const int k = static_cast<int>(i);
    const jfw::Blob<float>& b = *bottoms[i];
    const bool is_float = fp32 || (lp.input_tensor_is_float_size() > k && lp.input_tensor_is_float(k));
    std::vector<double> shape(b.shape().begin(), b.shape().end());
    c += std::string(i ? "," : "") + "{\"v\":" + json_list(blob_values(b)) +
         ",\"shape\":" + json_list(shape) +
         ",\"signed\":" + (b.fixed_sign_type() == 1 ? "true" : "false") +
         ",\"m\":" + std::to_string(k < lp.mul_branch_size() ? static_cast<int32_t>(lp.mul_branch(k)) : 1) +
         ",\"r\":" + std::to_string(k < lp.rshift_branch_size() ? lp.rshift_branch(k) : 0) +
         ",\"z\":" + std::to_string(b.zeroPoint()) + ",\"scale\":" +
         json_list({k < lp.scaleconvertbacktofloat_input_mul_size()
                        ? lp.scaleconvertbacktofloat_input_mul(k)
                        : 1.0}) +
         ",\"is_float\":" + (is_float ? "true" : "false") + "}";
  }
  return c + "]}";
}

std::string concat_layer(const std::string& bottoms, const std::string& extra,
                         const std::string& param) {
  return "layer { name: \"L\" type: \"Concat\" " + bottoms + " top: \"L\" " + extra +
         " concat_param { " + param + " } }\n";
}

struct ValueRow {
  const char* label;
  std::string text;
  bool fp32 = false;
};

const std::string kA = "dim: 2 dim: 3 dim: 4 dim: 5", kB = "dim: 2 dim: 2 dim: 4 dim: 5";

std::vector<ValueRow> concat_rows() {
  const std::string two = "bottom: \"a\" bottom: \"b\"";
  const std::string three = two + " bottom: \"c\"";
  return {
      {"int8 and uint8 at their own scales into int8, axis 1",
       input("a", kA, "INT8") + input("b", kB, "UINT8") +
           concat_layer(two, "mul_branch: 150 mul_branch: 77 rshift_branch: 7 rshift_branch: 8",
                        "axis: 1")},
      {"three bottoms into uint8 on the last axis (-1), a negative multiplier",
       input("a", "dim: 2 dim: 3 dim: 4", "INT8") + input("b", "dim: 2 dim: 3 dim: 2", "UINT8") +
           input("c", "dim: 2 dim: 3 dim: 1", "INT8") +
           concat_layer(three,
                        "followedbyrelu: true mul_branch: 4294967216 mul_branch: 200 mul_branch: "
                        "255 rshift_branch: 6 rshift_branch: 8 rshift_branch: 0",
                        "axis: -1")},
      {"concat_dim 2 in int8, saturating multipliers",
       input("a", kA, "INT8") + input("b", kA, "INT8") +
           concat_layer(two, "mul_branch: 255 mul_branch: 3 rshift_branch: 2 rshift_branch: 1",
                        "concat_dim: 2")},
      {"asymmetric, version 10, zero points per bottom and for the output",
       input("a", kA, "INT8", -5) + input("b", kB, "UINT8", 120) +
           concat_layer(two,
                        "version: VERSION_10 zero_point: -3 mul_branch: 90 mul_branch: 200 "
                        "rshift_branch: 7 rshift_branch: 9",
                        "axis: 1")},
      {"asymmetric only by the output's zero point, into uint8",
       input("a", kA, "UINT8") + input("b", kB, "UINT8") +
           concat_layer(two,
                        "version: VERSION_10 zero_point: 17 followedbyrelu: true mul_branch: 40 "
                        "mul_branch: 255 rshift_branch: 6 rshift_branch: 8",
                        "axis: 1")},
      {"float output, every bottom scaled by its own entry",
       input("a", kA, "INT8") + input("b", kB, "UINT8") +
           concat_layer(two,
                        "output_is_float: true scaleconvertbacktofloat_input_mul: 0.03125 "
                        "scaleconvertbacktofloat_input_mul: 0.0078125",
                        "axis: 1")},
      {"float concat on axis 0", input("a", kA, "FP32") + input("b", kA, "FP32") +
                                     concat_layer(two, "", "axis: 0"),
       true},
      // Five and six axes: each bottom rescaled on a four-axis view.
      {"five axes, int8 and uint8, axis 4",
       input("a", "dim: 1 dim: 2 dim: 3 dim: 2 dim: 4", "INT8") +
           input("b", "dim: 1 dim: 2 dim: 3 dim: 2 dim: 3", "UINT8") +
           concat_layer(two, "mul_branch: 150 mul_branch: 77 rshift_branch: 7 rshift_branch: 8",
                        "axis: 4")},
      {"six axes on axis 1",
       input("a", "dim: 2 dim: 1 dim: 3 dim: 2 dim: 2 dim: 2", "INT8") +
           input("b", "dim: 2 dim: 3 dim: 3 dim: 2 dim: 2 dim: 2", "INT8") +
           concat_layer(two, "mul_branch: 3 mul_branch: 5 rshift_branch: 1 rshift_branch: 2",
                        "axis: 1")},
  };
}

TEST(QynetuLayout, ConcatRoadsMatchTheNumpyModel) {
  const std::string dir = qynetu_test::scratch_dir("layout_concat_values");
  const std::vector<ValueRow> rows = concat_rows();
  std::vector<std::vector<double>> framework, host;
  std::string cases = "[";
  for (size_t k = 0; k < rows.size(); ++k) {
    const ValueRow& row = rows[k];
    SCOPED_TRACE(row.label);
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", "name: \"v\"\n" + row.text));
    Loaded r = load(rdir, row.fp32);
    cases += (k ? "," : "") + concat_case(r, row.fp32);
    r.net->Forward();
    framework.push_back(blob_values(*r.net->top_vecs()[r.index][0]));
    const std::string file = rdir + "/host.txt";
    EXPECT_EXIT(host_values_and_exit(rdir, row.fp32, file), ExitedWithCode(0), "");
    host.push_back(read_numbers(qynetu_test::read_file(file)));
  }
  qynetu_test::write_file(dir + "/cases.json", cases + "]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/layout_oracle.py concat " + dir + "/cases.json " + dir +
                              "/results.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream results(qynetu_test::read_file(dir + "/results.txt"));
  for (size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].label);
    std::string line;
    ASSERT_TRUE(static_cast<bool>(std::getline(results, line)));
    const std::vector<double> want = read_numbers(line);
    const double tolerance = rows[k].fp32 ? 1e-5 : 1e-6;
    const auto near = [&](const std::vector<double>& got, const char* what) {
      ASSERT_EQ(got.size(), want.size()) << what;
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_NEAR(got[i], want[i], tolerance * std::max(1.0, std::abs(want[i])))
            << what << " element " << i;
    };
    near(framework[k], "framework");
    near(host[k], "host");
    // Results that are nearly all alike (all saturated) show little.
    std::vector<double> distinct = want;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_GT(distinct.size(), 16u);
  }
}

using qynetu_test::deploy_and_exit;

TEST(QynetuLayout, ConcatRefusalsEndWithOneLine) {
  const std::string dir = qynetu_test::scratch_dir("layout_concat_refusals");
  const std::string two = "bottom: \"a\" bottom: \"b\"";
  const std::string ab = input("a", kA, "INT8") + input("b", kA, "INT8");
  const std::string sym = "mul_branch: 1 mul_branch: 1 rshift_branch: 0 rshift_branch: 0";
  struct Refusal {
    const char* label;
    std::string text, line;
  };
  const std::vector<Refusal> rows = {
      {"concat_dim 0", ab + concat_layer(two, sym, "concat_dim: 0"),
       "Check failed: concat_axis_ > 0 && concat_axis_ < num_axes layer 'L' \\(Concat\\)"},
      {"a zero point without version 10", ab + concat_layer(two, sym + " zero_point: 1", "axis: 1"),
       "Check failed: .*VERSION_10 \\(0 vs. 10\\) layer 'L' \\(Concat\\)"},
      {"one scale for two float-bound bottoms",
       ab + concat_layer(two, "output_is_float: true scaleconvertbacktofloat_input_mul: 0.5",
                         "axis: 1"),
       "Check failed: \\(size_t\\)param_iscales.size\\(\\) == bottom.size\\(\\) layer 'L' "
       "\\(Concat\\)"},
      {"a multiplier beyond 8 bits",
       ab + concat_layer(two, "mul_branch: 256 mul_branch: 1 rshift_branch: 0 rshift_branch: 0",
                         "axis: 1"),
       "layer 'L' \\(Concat\\): multiplier 256 does not fit 8 bits"},
      {"a shift missing", ab + concat_layer(two, "mul_branch: 1 mul_branch: 1 rshift_branch: 0",
                                            "axis: 1"),
       "layer 'L' \\(Concat\\): 2 multipliers and 1 shifts for 2 bottoms"},
  };
  for (const Refusal& r : rows) {
    SCOPED_TRACE(r.label);
    const std::string rdir = dir + "/" + std::to_string(&r - rows.data());
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", "name: \"v\"\n" + r.text));
    EXPECT_EXIT(deploy_and_exit(rdir, false), ExitedWithCode(255), r.line);
  }
}

TEST(QynetuLayout, ConcatRegistersOnce) {
  qynetu_test::LogCapture log;
  static qynetu::OpReg again("Concat", [](const std::shared_ptr<jfw::Layer<float>>&) {
    return std::unique_ptr<qynetu::BaseOp>();
  });
  EXPECT_EQ(log.count("Op Concat has already registered. Ignored!"), 1);
  EXPECT_NE(qynetu::create_op_by_name("Concat"), nullptr);
}

TEST(QynetuLayout, ConcatTestLayersFollowTheRandModel) {
  const Seeds seeds = {{1, true}, {2, true}, {7, true}, {11, true}, {1, false}, {5, false}};
  qynetu_test::expect_generated_like_the_model("Concat", "concat_gen", seeds,
      [](const Generated& g, qynetu::BaseOp& op, std::ostream& out) {
        const jfw::LayerParameter& p = g.p;
        const size_t n = g.shapes.size();
        if (p.type() != "Concat" || p.phase() != jfw::TEST || p.name() != p.top(0) ||
            p.bottom_size() != static_cast<int>(n) || g.dtypes.size() != n ||
            g.types.size() != n || g.data.size() != n || p.mul_branch_size() != p.bottom_size() ||
            p.rshift_branch_size() != p.bottom_size() || p.has_output_is_float())
          return false;
        for (int i = 0; i < p.bottom_size(); ++i) {
          if (p.mul_branch(i) != 1 || p.rshift_branch(i) != 0 || g.dtypes[i] != g.dtypes[0] ||
              g.types[i] != jfw::BLOB_NEURON || g.data[i])
            return false;
          out << (i ? " " : "") << p.bottom(i);
        }
        out << "\n" << p.top(0) << "\n";
        for (size_t i = 0; i < n; ++i) {
          out << (i ? ";" : "");
          for (size_t d = 0; d < g.shapes[i].size(); ++d) out << (d ? "," : "") << g.shapes[i][d];
        }
        out << "\n"
            << qynetu::get_dtype_string(g.dtypes[0]) << " " << p.concat_param().axis() << "\n"
            << op.layer_param_brief_info(p, g.shapes, g.dtypes, g.types) << "\n";
        return true;
      });

  auto op = qynetu::create_op_by_name("Concat");
  // The generator invents every bottom itself.
  const std::vector<std::string> names = {"x"};
  const std::vector<std::string> two_tops = {"t", "u"};
  auto generate = [&](std::vector<std::vector<int>> shapes, const std::vector<std::string>* bottoms,
                      const std::vector<std::string>* tops) {
    jfw::LayerParameter p;
    std::vector<jfw::blob_data_type> dtypes;
    std::vector<jfw::blob_type> types;
    std::vector<std::shared_ptr<float>> data;
    op->gen_test_layer_param(p, shapes, dtypes, types, data, nullptr, bottoms, tops, true);
    exit(0);
  };
  EXPECT_EXIT(generate({}, &names, nullptr), ExitedWithCode(255), "Check failed: !bottom_names ");
  EXPECT_EXIT(generate({{1, 2}}, nullptr, nullptr), ExitedWithCode(255),
              "Check failed: bottom_shapes.empty\\(\\) ");
  EXPECT_EXIT(generate({}, nullptr, &two_tops), ExitedWithCode(255),
              "Check failed: top_names->size\\(\\) == 1");
}


// Crop "L" of input "a" (`in` dims) to the extents of input "b" (`ref`).
std::string crop_net(const std::string& in, const std::string& ref, const char* dtype,
                     const std::string& param) {
  return "name: \"c\"\n" + input("a", in, dtype) + input("b", ref, dtype) +
         "layer { name: \"L\" type: \"Crop\" bottom: \"a\" bottom: \"b\" top: \"L\" " +
         (std::string(dtype) == "UINT8" ? "followedbyrelu: true " : "") + "crop_param { " + param +
         " } }\n";
}

struct CropRow {
  const char* label;
  std::string in, ref, param;
  const char* dtype;
  std::string info;  // the set-up's log line
};

const std::vector<CropRow> kCrops = {
    {"rank 4, axis 1, one offset 3", "dim: 2 dim: 7 dim: 8 dim: 9", "dim: 2 dim: 3 dim: 4 dim: 5",
     "axis: 1 offset: 3", "INT8", "bottom.size()=2, axis=1, mask_=1, offsets={0,3,3,3}"},
    {"rank 4, axis 2, offsets 1 and 2", "dim: 2 dim: 3 dim: 8 dim: 9",
     "dim: 2 dim: 3 dim: 4 dim: 5", "axis: 2 offset: 1 offset: 2", "UINT8",
     "bottom.size()=2, axis=2, mask_=3, offsets={0,0,1,2}"},
    {"rank 4, axis -1, the first of two offsets", "dim: 2 dim: 3 dim: 4 dim: 9",
     "dim: 2 dim: 3 dim: 4 dim: 5", "axis: -1 offset: 4 offset: 1", "INT8",
     "bottom.size()=2, axis=-1, mask_=7, offsets={0,0,0,4}"},
    {"rank 4, axis 0, four offsets", "dim: 3 dim: 5 dim: 6 dim: 7", "dim: 2 dim: 3 dim: 4 dim: 5",
     "axis: 0 offset: 1 offset: 2 offset: 0 offset: 2", "UINT8",
     "bottom.size()=2, axis=0, mask_=0, offsets={1,2,0,2}"},
    {"rank 3, axis 1, one offset", "dim: 3 dim: 9 dim: 10", "dim: 3 dim: 4 dim: 5",
     "axis: 1 offset: 2", "INT8", "bottom.size()=2, axis=1, mask_=1, offsets={0,2,2}"},
    {"rank 2 in float, axis 1", "dim: 4 dim: 12", "dim: 4 dim: 5", "axis: 1 offset: 6", "FP32",
     "bottom.size()=2, axis=1, mask_=1, offsets={0,6}"},
};

// In a child: "L" deployed into a core compiler (the core's flat calls are
// not traced); exits 0 when its set-up logged `info`.
void expect_crop_setup(const std::string& dir, bool fp32, const std::string& info) {
  EXPECT_EXIT(
      [&]() {
        qynetu_test::LogCapture log;
        Loaded r = load(dir, fp32);
        qynetu_test::start_core_trace(dir, true);
        void* handle = create_qycompiler_dir("QY7104X", (dir + "/compilation").c_str());
        auto op = qynetu::create_op(r.net->layers()[r.index]);
        if (fp32) {
          op->add_layer_fp32(handle, r.net->bottom_vecs()[r.index], r.net->top_vecs()[r.index]);
        } else {
          op->add_layer_fix8b(handle, r.net->bottom_vecs()[r.index], r.net->top_vecs()[r.index]);
        }
        if (log.count(info) != 1) exit(6);
        exit(0);
      }(),
      ExitedWithCode(0), "");
}

TEST(QynetuLayout, CropOffsetsMaskAndValues) {
  const std::string dir = qynetu_test::scratch_dir("layout_crop_values");
  std::vector<std::vector<double>> framework;
  std::string cases = "[";
  for (size_t k = 0; k < kCrops.size(); ++k) {
    const CropRow& row = kCrops[k];
    SCOPED_TRACE(row.label);
    const bool fp32 = std::string(row.dtype) == "FP32";
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", crop_net(row.in, row.ref, row.dtype, row.param)));
    expect_crop_setup(rdir, fp32, row.info);
    Loaded r = load(rdir, fp32);
    const jfw::LayerParameter& lp = r.net->layers()[r.index]->layer_param();
    const jfw::Blob<float>& a = *r.net->bottom_vecs()[r.index][0];
    const jfw::Blob<float>& b = *r.net->bottom_vecs()[r.index][1];
    std::vector<double> shape(a.shape().begin(), a.shape().end()),
        ref(b.shape().begin(), b.shape().end());
    std::vector<double> offsets(lp.crop_param().offset().begin(), lp.crop_param().offset().end());
    cases += std::string(k ? "," : "") + "{\"v\":" + json_list(blob_values(a)) +
             ",\"shape\":" + json_list(shape) + ",\"ref\":" + json_list(ref) +
             ",\"axis\":" + std::to_string(lp.crop_param().axis()) +
             ",\"offset\":" + json_list(offsets) + "}";
    r.net->Forward();
    const jfw::Blob<float>& top = *r.net->top_vecs()[r.index][0];
    EXPECT_EQ(top.get_blob_dtype(), a.get_blob_dtype());
    framework.push_back(blob_values(top));
  }
  qynetu_test::write_file(dir + "/cases.json", cases + "]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/layout_oracle.py crop " + dir + "/cases.json " + dir +
                              "/results.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream results(qynetu_test::read_file(dir + "/results.txt"));
  for (size_t k = 0; k < kCrops.size(); ++k) {
    std::string line;
    ASSERT_TRUE(static_cast<bool>(std::getline(results, line)));
    EXPECT_EQ(framework[k], read_numbers(line)) << kCrops[k].label;
  }
}

// In a child: a three-bottom crop deployed in 8 bits into a core compiler;
// exits 0 when it logged its mask and the core took the size slice.
[[noreturn]] void size_slice_and_exit(const std::string& dir, bool with_mask) {
  qynetu_test::LogCapture log;
  jfw::LayerParameter p;
  p.set_name("L");
  p.set_type("Crop");
  for (const char* b : {"x", "begin", "size"}) p.add_bottom(b);
  p.add_top("L");
  if (with_mask) p.mutable_crop_param()->set_slice_mask(5);
  auto layer = std::shared_ptr<jfw::Layer<float>>(jfw::LayerRegistry<float>::CreateLayer(p));
  jfw::Blob<float> x({1, 3, 4, 5}), begin({4}), size({4}), y({1, 3, 2, 2});
  qynetu_test::start_core_trace(dir, true);
  void* handle = create_qycompiler_dir("QY7104X", (dir + "/compilation").c_str());
  qynetu::create_op(layer)->add_layer_fix8b(handle, {&x, &begin, &size}, {&y});
  if (log.count(with_mask ? "bottom.size()=3, mask_=5" : "bottom.size()=3, mask_=0") != 1) exit(6);
  exit(0);
}

TEST(QynetuLayout, CropWithBeginAndSizeTensorsPassesItsMask) {
  const std::string dir = qynetu_test::scratch_dir("layout_crop_slice");
  EXPECT_EXIT(size_slice_and_exit(dir, false), ExitedWithCode(0), "");
  EXPECT_EXIT(size_slice_and_exit(dir, true), ExitedWithCode(0), "");
}

// The converter's own checks, on blobs made by hand (the framework's set-up
// refuses most of these layers before).
struct CropRefusal {
  const char* label;
  std::vector<int> in, out;
  int bottoms;
  std::string param, line;
};

// In a child: the crop of `r` deployed in 8 bits on blobs made by hand.
[[noreturn]] void crop_refusal_and_exit(const CropRefusal& r) {
  jfw::LayerParameter p;
  const std::string text = "name: \"L\" type: \"Crop\" top: \"L\" crop_param { " + r.param + " }";
  if (!google::protobuf::TextFormat::ParseFromString(text, &p)) exit(3);
  jfw::Blob<float> in(r.in), out(r.out);
  qynetu::Blobs bottoms;
  for (int i = 0; i < r.bottoms; ++i) {
    p.add_bottom("b" + std::to_string(i));
    bottoms.push_back(i == 0 ? &in : &out);
  }
  auto layer = std::shared_ptr<jfw::Layer<float>>(jfw::LayerRegistry<float>::CreateLayer(p));
  qynetu_test::start_core_trace(qynetu_test::scratch_dir("layout_crop_refusals"), false);
  static int dummy = 0;
  qylang::set_qycompiler(&dummy);
  qynetu::create_op(layer)->add_layer_fix8b(&dummy, bottoms, {&out});
  exit(0);
}

TEST(QynetuLayout, CropRefusalsEndWithOneLine) {
  using Refusal = CropRefusal;
  const std::vector<Refusal> rows = {
      {"axis 2 with three offsets", {2, 3, 8, 9}, {2, 3, 4, 5}, 2, "axis: 2 offset: 1 offset: 1 offset: 1",
       "Check failed: dims_to_be_cropped == layer_param.crop_param\\(\\).offset_size\\(\\) layer "
       "'L' \\(Crop\\)"},
      {"no offset", {2, 3, 8, 9}, {2, 3, 4, 5}, 2, "axis: 2",
       "Check failed: layer_param.crop_param\\(\\).offset_size\\(\\) >= 1 layer 'L' \\(Crop\\)"},
      {"five axes", {2, 3, 8, 9, 3}, {2, 3, 4, 5, 3}, 2, "axis: 2 offset: 1",
       "layer 'L' \\(Crop\\): 5 axes; the crop takes at most 4"},
      {"one bottom", {2, 3, 8, 9}, {2, 3, 4, 5}, 1, "axis: 2 offset: 1",
       "Check failed: bottom.size\\(\\) == 2 \\|\\| bottom.size\\(\\) == 3 layer 'L' \\(Crop\\)"},
      {"four bottoms", {2, 3, 8, 9}, {2, 3, 4, 5}, 4, "axis: 2 offset: 1",
       "Check failed: bottom.size\\(\\) == 2 \\|\\| bottom.size\\(\\) == 3 layer 'L' \\(Crop\\)"},
  };
  for (const Refusal& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EXIT(crop_refusal_and_exit(r),
        ExitedWithCode(255), r.line);
  }
}

TEST(QynetuLayout, CropTestLayersFollowTheRandModel) {
  const Seeds seeds = {{1, true}, {3, true}, {8, true}, {2, false}};
  qynetu_test::expect_generated_like_the_model("Crop", "crop_gen", seeds,
      [](const Generated& g, qynetu::BaseOp& op, std::ostream& out) {
        const jfw::LayerParameter& p = g.p;
        if (p.type() != "Crop" || p.bottom_size() != 2 || g.shapes.size() != 2 ||
            g.dtypes.size() != 2 || g.dtypes[0] != g.dtypes[1] || g.types.size() != 2 ||
            g.data.size() != 2 || p.name() != p.top(0) || !p.crop_param().has_slice_mask())
          return false;
        out << p.bottom(0) << " " << p.bottom(1) << "\n"
            << p.top(0) << "\n"
            << op.layer_param_brief_info(p, g.shapes, g.dtypes, g.types) << "\n";
        return true;
      });
  auto op = qynetu::create_op_by_name("Crop");
  EXPECT_EQ(op->layer_param_brief_info(jfw::LayerParameter(), {{1}, {1}, {1}}, {}, {}), "TODO");
  EXPECT_EXIT(op->layer_param_brief_info(jfw::LayerParameter(), {{1}}, {}, {}), ExitedWithCode(255),
              "Check failed: num_bottoms == 2 \\|\\| num_bottoms == 3 ");
}

// Slice "L" of input "a" into tops "L0".."L<n-1>".
std::string slice_net(const std::string& dims, const char* dtype, int tops,
                      const std::string& param) {
  std::string text = "name: \"s\"\n" + input("a", dims, dtype) +
                     "layer { name: \"L\" type: \"Slice\" bottom: \"a\"";
  for (int i = 0; i < tops; ++i) text += " top: \"L" + std::to_string(i) + "\"";
  if (std::string(dtype) == "UINT8") text += " followedbyrelu: true";
  return text + " slice_param { " + param + " } }\n";
}

struct SliceRow {
  const char* label;
  std::string dims;
  const char* dtype;
  int tops;
  std::string param;
};

const std::vector<SliceRow> kSlices = {
    {"int8, axis 1 into three", "dim: 2 dim: 6 dim: 3 dim: 4", "INT8", 3, "axis: 1"},
    {"uint8, axis -1 into two", "dim: 2 dim: 3 dim: 8", "UINT8", 2, "axis: -1"},
    {"int8, slice_dim 2 into four", "dim: 1 dim: 2 dim: 8 dim: 3", "INT8", 4, "slice_dim: 2"},
    {"float, axis 0 into two", "dim: 4 dim: 3 dim: 5", "FP32", 2, "axis: 0"},
};

TEST(QynetuLayout, SliceMatchesNumpySplit) {
  const std::string dir = qynetu_test::scratch_dir("layout_slice_values");
  std::vector<std::vector<double>> framework, host;
  std::string cases = "[";
  for (size_t k = 0; k < kSlices.size(); ++k) {
    const SliceRow& row = kSlices[k];
    SCOPED_TRACE(row.label);
    const bool fp32 = std::string(row.dtype) == "FP32";
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", slice_net(row.dims, row.dtype, row.tops, row.param)));
    Loaded r = load(rdir, fp32);
    const jfw::Blob<float>& a = *r.net->bottom_vecs()[r.index][0];
    std::vector<double> shape(a.shape().begin(), a.shape().end());
    const jfw::SliceParameter& sp = r.net->layers()[r.index]->layer_param().slice_param();
    const int axis = sp.has_slice_dim() ? static_cast<int>(sp.slice_dim())
                                        : (sp.axis() + a.num_axes()) % a.num_axes();
    cases += std::string(k ? "," : "") + "{\"v\":" + json_list(blob_values(a)) +
             ",\"shape\":" + json_list(shape) + ",\"axis\":" + std::to_string(axis) +
             ",\"parts\":" + std::to_string(row.tops) + "}";
    r.net->Forward();
    for (int t = 0; t < row.tops; ++t) {
      framework.push_back(blob_values(*r.net->top_vecs()[r.index][static_cast<size_t>(t)]));
      const std::string file = rdir + "/host" + std::to_string(t) + ".txt";
      EXPECT_EXIT(host_values_and_exit(rdir, fp32, file, t), ExitedWithCode(0), "");
      host.push_back(read_numbers(qynetu_test::read_file(file)));
    }
  }
  qynetu_test::write_file(dir + "/cases.json", cases + "]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/layout_oracle.py split " + dir + "/cases.json " + dir +
                              "/results.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream results(qynetu_test::read_file(dir + "/results.txt"));
  for (size_t k = 0; k < framework.size(); ++k) {
    std::string line;
    ASSERT_TRUE(static_cast<bool>(std::getline(results, line)));
    const std::vector<double> want = read_numbers(line);
    EXPECT_EQ(framework[k], want) << "part " << k;
    // The host values pass through a text of nine digits.
    ASSERT_EQ(host[k].size(), want.size()) << "part " << k;
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_NEAR(host[k][i], want[i], 1e-6 * std::max(1.0, std::abs(want[i]))) << "part " << k;
  }
}

TEST(QynetuLayout, SliceRefusalsEndWithOneLine) {
  const std::string dir = qynetu_test::scratch_dir("layout_slice_refusals");
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", slice_net("dim: 2 dim: 6", "INT8", 2, "axis: 1")));
  // Tops that do not cover the axis, as a model edited by hand may give.
  EXPECT_EXIT(
      [&]() {
        Loaded r = load(dir, false);
        r.net->top_vecs()[r.index][1]->Reshape({2, 4});
        static int dummy = 0;
        qylang::set_qycompiler(&dummy);
        qylang::set_mode(qylang::COMPUTE_CPU);
        qylang::set_mode(qylang::COMPILE_TPU);
        qynetu::create_op(r.net->layers()[r.index])
            ->add_layer_fix8b(&dummy, r.net->bottom_vecs()[r.index], r.net->top_vecs()[r.index]);
        exit(0);
      }(),
      ExitedWithCode(255),
      "layer 'L' \\(Slice\\): the tops' extents add up to 7, not to the extent 6 of axis 1");
}

// Compiled for the QY7104X with every compared tensor checked on the C model.
TEST(QynetuLayout, SmallNetworksCompileWithTheResultCheck) {
  const std::vector<ValueRow> rows = concat_rows();
  const std::string out = "layer { name: \"out\" type: \"Output\" bottom: \"L\" }\n";
  struct Net {
    std::string name, text;
    const char* entry;
  };
  std::vector<Net> nets = {
      {"concat_scaled", "name: \"n\"\n" + rows[0].text + out,
       "qynetu: Concat::add_layer_fix8b(): layer-name=L"},
      {"concat_asymmetric", "name: \"n\"\n" + rows[3].text + out,
       "qynetu: Concat::add_layer_fix8b(): layer-name=L"},
      {"concat_five_axes", "name: \"n\"\n" + rows[7].text + out,
       "qynetu: Concat::add_layer_fix8b(): layer-name=L"},
      {"concat_six_axes", "name: \"n\"\n" + rows[8].text + out,
       "qynetu: Concat::add_layer_fix8b(): layer-name=L"},
  };
  // Rescaled bottoms whose rows or channels fill a lane's buffer or pass a
  // command's 16-bit field.
  const std::string two = "bottom: \"a\" bottom: \"b\"";
  const std::string scaled = "mul_branch: 150 mul_branch: 77 rshift_branch: 7 rshift_branch: 8";
  for (const char* dims : {"dim: 1 dim: 1 dim: 1 dim: 65536", "dim: 2 dim: 1 dim: 65537 dim: 1",
                           "dim: 1 dim: 65537 dim: 1 dim: 1"}) {
    nets.push_back({std::string("concat_scaled ") + dims,
                    "name: \"n\"\n" + input("a", dims, "INT8") + input("b", dims, "UINT8") +
                        concat_layer(two, scaled, "axis: 1") + out,
                    "qynetu: Concat::add_layer_fix8b(): layer-name=L"});
  }
  for (size_t k : {size_t(0), size_t(1)}) {
    const CropRow& c = kCrops[k];
    nets.push_back({"crop_" + std::to_string(k), crop_net(c.in, c.ref, c.dtype, c.param) + out,
                    "qynetu: Crop::add_layer_fix8b(): layer-name=L"});
  }
  nets.push_back({"slice", slice_net(kSlices[0].dims, "INT8", 3, "axis: 1") +
                               "layer { name: \"o0\" type: \"Output\" bottom: \"L0\" }\n"
                               "layer { name: \"o1\" type: \"Output\" bottom: \"L1\" }\n"
                               "layer { name: \"o2\" type: \"Output\" bottom: \"L2\" }\n",
                  "qynetu: Slice::add_layer_fix8b(): layer-name=L"});
  for (const Net& n : nets) {
    SCOPED_TRACE(n.name);
    const std::string dir = qynetu_test::scratch_dir("layout_net_" + n.name);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", n.text));
    qynetu_test::start_core_trace(dir, true);
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, {n.entry}, 1), ExitedWithCode(0), "");
  }
}

}  // namespace
