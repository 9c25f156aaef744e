// LRN, Normalize, GroupNorm and PriorBox: the framework's float forwards
// against torch and numpy, the settings and priors the converters hand to
// the core, their test layers and descriptions, their refusals, and small
// nets compiled for the QY7104X with the result check.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "interface/qycompiler_if.h"
#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "layer_rows.h"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "qynetu_test_util.h"

namespace {

using qynetu_test::blob_values;
using qynetu_test::json_list;
using qynetu_test::RowNet;
using ::testing::ExitedWithCode;

// dims is ready-made text such as "dim: 2 dim: 6", and dtype is the bare enum word, as text format
// wants it without quotes. The top has the layer's name, so others read it under that name.
std::string input_of(const std::string& name, const char* dtype, const std::string& dims) {
  return "layer { name: \"" + name + "\" type: \"Input\" top: \"" + name +
         "\" input_param { shape { " + dims + " } dtype: " + dtype + " } }\n";
}

// `count` seeded float entries of a blob in [lo, hi], steps of 1/100.
std::string float_data(uint32_t seed, int count, int lo, int hi) {
  // The standard fixes the sequence of mt19937 for a given seed, so a row has the same data
  // wherever the test runs.
  std::mt19937 rng(seed);
  std::string s;
  for (int i = 0; i < count; ++i) {
    // Works in whole hundredths. For lo = -3 and hi = 3 the remainder runs from 0 to 600 and the
    // shift by -300 gives -300 to 300, so -3.00 and 3.00 can both occur. hi must not be below lo.
    const int v = lo * 100 + static_cast<int>(rng() % static_cast<uint32_t>((hi - lo) * 100 + 1));
    // to_string writes six decimals, more than a value in hundredths needs.
    s += " data: " + std::to_string(v / 100.0);
  }
  return s;
}

// Gives one axis only, as for scales and biases; stored priors need three axes and use float_data
// with a shape of their own. The text begins on a fresh field, so it can follow any parameter
// block inside a layer.
std::string float_blob(int count, uint32_t seed, int lo, int hi) {
  return "  blobs { shape { dim: " + std::to_string(count) + " }" +
         float_data(seed, count, lo, hi) + " }\n";
}

// ---------------------------------------------------------------------------
// The framework's float forwards against torch.

struct ValueRow {
  const char* label;
  std::string dims;
  std::string layer;  // "L", reading "data"
};

std::vector<ValueRow> value_rows() {
  // Two samples, so that a layer normalising across the batch by mistake would differ, and six
  // channels, which split evenly into the 1, 2, 3 and 6 groups used below.
  const std::string d = "dim: 2 dim: 6 dim: 3 dim: 4";
  auto lrn = [](const std::string& p) {
    return "layer { name: \"L\" type: \"LRN\" bottom: \"data\" top: \"L\" lrn_param { " + p +
           " } }\n";
  };
  // The blobs text goes after norm_param but still inside the layer's braces, where the layer's
  // stored blobs belong.
  auto normalize = [](const std::string& p, const std::string& blobs) {
    return "layer { name: \"L\" type: \"Normalize\" bottom: \"data\" top: \"L\" norm_param { " + p +
           " }\n" + blobs + "}\n";
  };
  auto group_norm = [](const std::string& p, const std::string& blobs) {
    return "layer { name: \"L\" type: \"GroupNorm\" bottom: \"data\" top: \"L\" group_norm_param "
           "{ " +
           p + " }\n" + blobs + "}\n";
  };
  // A scale blob must fit the settings: 6 entries for one per channel, a single entry when
  // channel_shared is true. The GroupNorm rows run through the four affine values 0 to 3, and each
  // stored blob has its own seed, so swapping scale and bias would show.
  return {
      {"LRN size 3", d, lrn("local_size: 3 alpha: 0.5 beta: 0.75 k: 1")},
      {"LRN size 5, k 2", d, lrn("local_size: 5 alpha: 1.5 beta: 0.6 k: 2")},
      {"LRN window wider than the channels", "dim: 1 dim: 3 dim: 5 dim: 2",
       lrn("local_size: 7 alpha: 2 beta: 1.2 k: 1.5")},
      {"Normalize per position, a scale per channel", d,
       normalize("across_spatial: false channel_shared: false", float_blob(6, 31, -3, 3))},
      {"Normalize whole sample, one shared scale", d,
       normalize("across_spatial: true channel_shared: true", float_blob(1, 32, 1, 4))},
      {"Normalize per position, one shared scale", "dim: 1 dim: 4 dim: 5 dim: 5",
       normalize("across_spatial: false channel_shared: true", float_blob(1, 33, 1, 3))},
      {"GroupNorm 3 groups, no affine", d, group_norm("group_num: 3 eps: 1e-5 affine: 0", "")},
      {"GroupNorm 2 groups, scale only", d,
       group_norm("group_num: 2 eps: 0.001 affine: 1", float_blob(6, 34, -2, 2))},
      {"GroupNorm one group, bias only (blob 0)", d,
       group_norm("group_num: 1 eps: 1e-5 affine: 2", float_blob(6, 35, -2, 2))},
      {"GroupNorm a group per channel, scale and bias", d,
       group_norm("group_num: 6 eps: 0.01 affine: 3",
                  float_blob(6, 36, -2, 2) + float_blob(6, 37, -1, 1))},
  };
}

// Turns one loaded row into a JSON object for the script: the input, its shape and the settings.
// These are read back from the loaded layer and not from the row's text, so defaults are included.
// Anything that is neither LRN nor Normalize is taken to be GroupNorm, so a new kind needs its own
// branch.
std::string value_case(const RowNet& r) {
  jfw::Layer<float>& l = r.layer();
  const jfw::LayerParameter& lp = l.layer_param();
  const jfw::Blob<float>& x = *r.bottoms()[0];
  // Copied to double because json_list takes the same kind of list as the blob values.
  const std::vector<double> shape(x.shape().begin(), x.shape().end());
  auto blob = [&](size_t i) { return json_list(blob_values(*l.blobs()[i])); };
  std::string c = "{\"x\":" + json_list(blob_values(x)) + ",\"xshape\":" + json_list(shape);
  if (lp.type() == "LRN") {
    const jfw::LRNParameter& p = lp.lrn_param();
    // to_string keeps six decimals, which is enough for the alpha, beta and k of the LRN rows.
    c += ",\"kind\":\"lrn\",\"size\":" + std::to_string(p.local_size()) +
         ",\"alpha\":" + std::to_string(p.alpha()) + ",\"beta\":" + std::to_string(p.beta()) +
         ",\"k\":" + std::to_string(p.k());
  } else if (lp.type() == "Normalize") {
    const jfw::NormalizeParameter& p = lp.norm_param();
    c += ",\"kind\":\"normalize\",\"across_spatial\":" +
         std::string(p.across_spatial() ? "true" : "false") +
         ",\"eps\":" + std::to_string(p.eps()) + ",\"scale\":" + blob(0);
  } else {
    const jfw::GroupNormParameter& p = lp.group_norm_param();
    // affine is a pair of bits: 1 for a scale, 2 for a bias.
    const int a = p.affine();
    // The index of the bias blob is a & 1, the number of scale blobs before it. With affine 2
    // there is no scale, so the bias is blob 0; with affine 3 the scale is blob 0 and the bias
    // blob 1. A part that is not used is sent as null.
    c += ",\"kind\":\"group_norm\",\"groups\":" + std::to_string(p.group_num()) +
         ",\"eps\":" + std::to_string(p.eps()) + ",\"scale\":" + ((a & 1) ? blob(0) : "null") +
         ",\"bias\":" + ((a & 2) ? blob(a & 1) : "null");
  }
  return c + "}";
}

TEST(QynetuNormPrior, FloatForwardsMatchTorch) {
  const std::vector<ValueRow> rows = value_rows();
  // Each row becomes a net of two layers, the Input and L.
  std::vector<qynetu_test::OracleRow> table;
  for (const ValueRow& row : rows)
    table.push_back({row.label, input_of("data", "FP32", row.dims) + row.layer, true, false});
  // The script recomputes each row from the JSON of value_case. The input is filled from a seed,
  // so a failing row can be repeated.
  qynetu_test::expect_rows_match_oracle(
      qynetu_test::scratch_dir("norm_prior_values"), "norm_prior_oracle.py values", table,
      qynetu_test::fill_seeded, [](size_t, const RowNet& r) { return value_case(r); },
      {1e-5, true, qynetu_test::more_distinct_than(8)});
}

// ---------------------------------------------------------------------------
// The priors and settings handed to the core's CPU PRIORBOX layer.

struct PriorRow {
  const char* label;
  std::string feature;  // dims of "data"
  // Has to agree with the layer text: when a layer names "img" as a bottom, this must not be
  // empty, or nothing produces that blob.
  std::string image;    // dims of the input "img", empty for none
  std::string layer;    // the PriorBox layers; the last is "L"
};

// p goes inside prior_box_param, while extra goes on the layer itself, where th_top belongs. When
// image is true the layer also reads "img" as its second bottom.
std::string prior_box(const std::string& name, bool image, const std::string& p,
                      const std::string& extra = "") {
  return "layer { name: \"" + name + "\" type: \"PriorBox\" bottom: \"data\" " +
         (image ? "bottom: \"img\" " : "") + "top: \"" + name + "\" " + extra +
         " prior_box_param { " + p + " } }\n";
}

// The image size comes from a different place in each of the first three rows: img_size, then
// img_h with img_w, then the second bottom. Fractional sizes such as 30.7 and 90.9 show what is
// passed on for a size that is not whole. In the last row the stored blob is 1 x 2 x 8, hence the
// 16 values.
const std::vector<PriorRow> kPriorRows = {
    {"min 30.7 cut to 30, ratios 2 2 0.5 with flip, image 300, no step",
     "dim: 1 dim: 2 dim: 5 dim: 5", "",
     prior_box("L", false,
               "min_size: 30.7 aspect_ratio: 2 aspect_ratio: 2 aspect_ratio: 0.5 "
               "flip: true img_size: 300")},
    {"min 30 max 60, ratios 2 3, clip, four variances, image 300x200, step 16",
     "dim: 1 dim: 3 dim: 4 dim: 6", "",
     prior_box("L", false,
               "min_size: 30 max_size: 60 aspect_ratio: 2 aspect_ratio: 3 flip: true "
               "clip: true variance: 0.1 variance: 0.1 variance: 0.2 variance: 0.2 "
               "img_h: 200 img_w: 300 step: 16",
               "th_top: 2.5")},
    {"two sizes, no flip, steps 10 and 12, offset 0.3, image from the second bottom",
     "dim: 1 dim: 2 dim: 3 dim: 4", "dim: 1 dim: 3 dim: 60 dim: 80",
     prior_box("L", true,
               "min_size: 20.5 min_size: 50 max_size: 40 max_size: 90.9 "
               "aspect_ratio: 2 flip: false clip: true variance: 0.2 step_h: 10 "
               "step_w: 12 offset: 0.3")},
    // The stored priors of a layer with `dim` come with none of the earlier
    // layer's settings.
    {"stored priors after another PriorBox layer", "dim: 1 dim: 2 dim: 2 dim: 2",
     "dim: 1 dim: 3 dim: 40 dim: 40",
     prior_box("P0", true, "min_size: 10 aspect_ratio: 2 img_size: 40") +
         "layer { name: \"L\" type: \"PriorBox\" bottom: \"data\" bottom: \"img\" top: \"L\" "
         "prior_box_param { min_size: 10 dim: 8 }\n  blobs { shape { dim: 1 dim: 2 dim: 8 }" +
         float_data(41, 16, 0, 1) + " } }\n"},
};

// For each row the framework computes the priors with Forward, then the converters run with the
// core's calls recorded. Settings, recorded call and framework result go into one JSON case, and
// the script judges all cases together after the loop.
TEST(QynetuNormPrior, PriorsAndSettingsHandedToTheCore) {
  const std::string dir = qynetu_test::scratch_dir("norm_prior_priors");
  std::string cases = "[";
  for (size_t k = 0; k < kPriorRows.size(); ++k) {
    const PriorRow& row = kPriorRows[k];
    SCOPED_TRACE(row.label);
    // A folder for each row keeps its model and trace apart from the others.
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    std::string net = "name: \"p\"\n" + input_of("data", "FP32", row.feature);
    if (!row.image.empty()) net += input_of("img", "FP32", row.image);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", net + row.layer));
    RowNet r = qynetu_test::load_row_net(rdir, true, qynetu_test::fill_seeded);
    // Runs before the conversion, so the framework's priors are taken from a net that no converter
    // has touched yet.
    r.net->Forward();
    const std::vector<double> framework = blob_values(*r.tops()[0]);
    // Every PriorBox layer in order, each by a converter of its own; the
    // core calls recorded, not run.
    const std::string trace = qynetu_test::start_core_trace(rdir, false);
    void* handle = create_qycompiler_dir("QY7104X", (rdir + "/compilation").c_str());
    // All PriorBox layers go through the same handle in net order. In the last row P0 is converted
    // before L, which is how settings kept over from P0 would show up in L's call.
    for (size_t i = 0; i < r.net->layers().size(); ++i) {
      if (r.net->layers()[i]->layer_param().type() != "PriorBox") continue;
      auto op = qynetu::create_op(r.net->layers()[i]);
      EXPECT_TRUE(op->is_ref_output_needed(false, 0));
      EXPECT_FALSE(op->is_ref_output_needed(true, 2));
      ASSERT_EQ(op->add_layer_fp32(handle, r.net->bottom_vecs()[i], r.net->top_vecs()[i]), 0);
    }
    delete_qycompiler(handle);
    std::string call;
    std::istringstream lines(qynetu_test::read_file(trace));
    for (std::string line; std::getline(lines, line);) {
      // Keeps the last match, which is the call for L, as L is the last PriorBox. The name is
      // searched without its closing quote, so longer entry names that start this way match as
      // well.
      if (line.find("\"entry\":\"add_priorbox_cpu_layer") != std::string::npos) call = line;
    }
    // Without a call the JSON below would have a key with no value, so the test stops here.
    ASSERT_FALSE(call.empty());
    const jfw::LayerParameter& lp = r.layer().layer_param();
    // Both this and the recorded line are already JSON objects and are put in without quotes.
    const std::string param = qynetu::convert_pb_msg_to_json(lp.prior_box_param());
    auto dims = [](const jfw::Blob<float>& b) {
      return json_list(std::vector<double>(b.shape().begin(), b.shape().end()));
    };
    std::string c = "{\"param\":" + param + ",\"call\":" + call +
                    ",\"framework\":" + json_list(framework) + ",\"b0\":" + dims(*r.bottoms()[0]) +
                    ",\"top_shape\":" + dims(*r.tops()[0]) + ",\"top\":\"" + lp.top(0) +
                    "\",\"th_top\":" + std::to_string(lp.th_top()) + ",\"bottoms\":[";
    // The comma is written before every name but the first, giving "data","img" for two bottoms.
    for (int b = 0; b < lp.bottom_size(); ++b) c += (b ? ",\"" : "\"") + lp.bottom(b) + "\"";
    c += "]";
    // b1 and stored are left out when the layer has no second bottom or no blob; a missing key
    // tells the script which kind of row it has.
    if (r.bottoms().size() > 1) c += ",\"b1\":" + dims(*r.bottoms()[1]);
    if (!r.layer().blobs().empty())
      c += ",\"stored\":" + json_list(blob_values(*r.layer().blobs()[0]));
    // A comma goes before each case but the first; the closing bracket is added when the script is
    // called.
    cases += (k ? "," : "") + c + "}";
  }
  std::vector<std::string> labels;
  // In the same order as the cases, so that a result can be matched to its row.
  for (const PriorRow& row : kPriorRows) labels.push_back(row.label);
  qynetu_test::expect_oracle_ok(dir, "norm_prior_oracle.py priors", cases + "]", labels);
}

// ---------------------------------------------------------------------------
// What the whole-layer converters hand to the core, each value by meaning.

struct DeployRow {
  const char* label;
  std::string layer;  // LayerParameter text of "L", bottom "x", top "y"
  std::vector<int> shape;
  // Chooses the converter method: add_layer_fp32 when true, add_layer_fix8b otherwise.
  bool fp32;
  jfw::blob_data_type in, out;  // 8-bit types of bottom and top
  const char* entry;
  // Compared as exact text, so the order and the way numbers are written both count: 1e-5 appears
  // as 1e-05 and a missing blob as null.
  std::string args;  // the traced call's arguments
};

TEST(QynetuNormPrior, DeployedCallsCarryTheLayersValues) {
  // Shared start of each layer's text. There is no "layer { }" around it, since the text is parsed
  // straight into a LayerParameter.
  const std::string io = "name: \"L\" bottom: \"x\" top: \"y\" ";
  // In the 8-bit LRN row each factor is given twice and the first counts: the input factor is sent
  // as 0.25, not 9, and the output one as 1 / 0.5 = 2. The 0 and 1 at its end are the signs:
  // unsigned bottom, signed top. The Normalize rows end in 1,0 for INT8 to UINT8 and 1,1 for INT8
  // to INT8. The two rows with across_spatial false differ only in precision, yet float sends eps
  // 0.001 and 8-bit sends 0.
  const std::vector<DeployRow> rows = {
      {"LRN float, a within-channel layer deployed like an across-channel one",
       io + "type: \"LRN\" lrn_param { local_size: 5 alpha: 0.5 beta: 0.75 k: 2 "
            "norm_region: WITHIN_CHANNEL }",
       {1, 7, 2, 3},
       true,
       jfw::DTYPE_FP32,
       jfw::DTYPE_FP32,
       "add_lrn_layer",
       "[1,7,2,3],\"x\",[1,7,2,3],\"y\",0.5,5,0.75,2"},
      {"LRN 8-bit: the first factors, the output one inverted, the signs",
       io + "type: \"LRN\" scaleconvertbacktofloat_input_mul: 0.25 "
            "scaleconvertbacktofloat_input_mul: 9 scaleconvertbacktofloat_output_mul: 0.5 "
            "scaleconvertbacktofloat_output_mul: 7 lrn_param { local_size: 3 alpha: 1.5 "
            "beta: 0.5 k: 1 }",
       {1, 7, 2, 3},
       false,
       jfw::DTYPE_UINT8,
       jfw::DTYPE_INT8,
       "add_lrn_layer_fix8b",
       "[1,7,2,3],\"x\",[1,7,2,3],1.5,0.5,1,0.25,2,\"y\",3,0,1"},
      {"Normalize float per channel keeps its eps",
       io + "type: \"Normalize\" norm_param { across_spatial: false channel_shared: false "
            "eps: 0.001 } blobs { shape { dim: 3 } data: 1.5 data: 2 data: -1 }",
       {1, 3, 2, 2},
       true,
       jfw::DTYPE_FP32,
       jfw::DTYPE_FP32,
       "add_normalize_layer",
       "[1,3,2,2],\"x\",[1,3,2,2],\"y\",\"L\",0,0,[1.5,2,-1],0.001"},
      {"Normalize 8-bit per position sends eps 0",
       io + "type: \"Normalize\" norm_param { across_spatial: false channel_shared: false "
            "eps: 0.001 } blobs { shape { dim: 3 } data: 1.5 data: 2 data: -1 }",
       {1, 3, 2, 2},
       false,
       jfw::DTYPE_INT8,
       jfw::DTYPE_UINT8,
       "add_normalize_layer_fix8b",
       "[1,3,2,2],\"x\",[1,3,2,2],0,\"y\",\"L\",0,0,[1.5,2,-1],1,0"},
      {"Normalize 8-bit across the sample, one shared scale, keeps its eps",
       io + "type: \"Normalize\" norm_param { across_spatial: true channel_shared: true "
            "eps: 0.001 } blobs { shape { dim: 1 } data: 3 }",
       {1, 3, 2, 2},
       false,
       jfw::DTYPE_INT8,
       jfw::DTYPE_INT8,
       "add_normalize_layer_fix8b",
       "[1,3,2,2],\"x\",[1,3,2,2],0.001,\"y\",\"L\",1,1,[3],1,1"},
      {"GroupNorm affine 0: neither scale nor bias",
       io + "type: \"GroupNorm\" group_norm_param { group_num: 2 eps: 1e-5 affine: 0 }",
       {1, 4, 2, 2},
       true,
       jfw::DTYPE_FP32,
       jfw::DTYPE_FP32,
       "add_group_norm_layer",
       "[1,4,2,2],\"x\",[1,4,2,2],\"y\",\"L\",null,null,2,1e-05"},
      {"GroupNorm affine 2: the bias from blob 0",
       io + "type: \"GroupNorm\" group_norm_param { group_num: 4 eps: 0.5 affine: 2 } "
            "blobs { shape { dim: 4 } data: 1 data: 2 data: 3 data: 4 }",
       {1, 4, 2, 2},
       true,
       jfw::DTYPE_FP32,
       jfw::DTYPE_FP32,
       "add_group_norm_layer",
       "[1,4,2,2],\"x\",[1,4,2,2],\"y\",\"L\",null,[1,2,3,4],4,0.5"},
      {"GroupNorm affine 3: scale from blob 0, bias from blob 1",
       io + "type: \"GroupNorm\" group_norm_param { group_num: 1 eps: 0.5 affine: 3 } "
            "blobs { shape { dim: 4 } data: 1 data: 2 data: 3 data: 4 } "
            "blobs { shape { dim: 4 } data: 5 data: 6 data: 7 data: 8 }",
       {1, 4, 2, 2},
       true,
       jfw::DTYPE_FP32,
       jfw::DTYPE_FP32,
       "add_group_norm_layer",
       "[1,4,2,2],\"x\",[1,4,2,2],\"y\",\"L\",[1,2,3,4],[5,6,7,8],1,0.5"},
  };
  const std::string dir = qynetu_test::scratch_dir("norm_prior_deploy");
  for (const DeployRow& row : rows) {
    SCOPED_TRACE(row.label);
    jfw::LayerParameter p;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(row.layer, &p)) << row.layer;
    // No net is built: the layer comes from the registry, and its bottom and top are blobs made by
    // hand.
    auto layer = jfw::LayerRegistry<float>::CreateLayer(p);
    ASSERT_NE(layer, nullptr);
    // Only shapes and types are set. The values are never filled in, as the calls are recorded and
    // not run.
    jfw::Blob<float> x(row.shape), y(row.shape);
    x.set_blob_dtype(row.in);
    y.set_blob_dtype(row.out);
    // Started again for each row. Several rows share an entry name, so calls left from an earlier
    // row would break the count of one below.
    const std::string trace = qynetu_test::start_core_trace(dir, false);
    void* handle = create_qycompiler_dir("QY7104X", (dir + "/compilation").c_str());
    auto op = qynetu::create_op(layer);
    EXPECT_EQ(
        row.fp32 ? op->add_layer_fp32(handle, {&x}, {&y}) : op->add_layer_fix8b(handle, {&x}, {&y}),
        0);
    delete_qycompiler(handle);
    const std::vector<std::string> calls = qynetu_test::traced_calls(trace, row.entry);
    // Exactly one call: a converter that sent its layer twice would fail here, and one that sent
    // it to another entry would leave the list empty.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0],
              std::string("{\"entry\":\"") + row.entry + "\",\"args\":[" + row.args + "]}");
  }
}

// ---------------------------------------------------------------------------
// Test layers and their descriptions.

using qynetu_test::Generated;
using qynetu_test::Seeds;

// Seed 1 is used with both values of the flag, so the two kinds of run can be compared on one
// seed.
const Seeds kSeeds = {{1, true}, {2, true}, {9, true}, {1, false}, {4, false}};

// {1, 3, 4} gives "1,3,4" and an empty shape gives an empty string.
std::string dims_text(const std::vector<int>& shape) {
  std::string s;
  for (size_t d = 0; d < shape.size(); ++d) s += (d ? "," : "") + std::to_string(shape[d]);
  return s;
}

// The fields both generated layers share: one 8-bit neuron bottom without
// data, named after the kind, and the layer named after its top.
bool common_fields(const Generated& g, const std::string& type, std::ostream& out) {
  const jfw::LayerParameter& p = g.p;
  // The order of the tests matters: each size is checked before element 0 is read, and || stops at
  // the first failure. On failure nothing has been written to out.
  if (p.type() != type || p.phase() != jfw::TEST || p.bottom_size() != 1 || p.top_size() != 1 ||
      p.name() != p.top(0) || g.shapes.size() != 1 || g.dtypes.size() != 1 || g.types.size() != 1 ||
      g.types[0] != jfw::BLOB_NEURON || g.data.size() != 1 || g.data[0])
    return false;
  // Leaves the line open with a trailing space, because the caller goes on with its own field,
  // local_size= or scales=. The text is compared with the script's, so the order and the
  // separators have to stay in step with it.
  out << p.bottom(0) << " " << p.top(0) << " " << dims_text(g.shapes[0]) << " "
      << qynetu::get_dtype_string(g.dtypes[0]) << " ";
  return true;
}

// The work is split in two: fields with a fixed value are tested in the callback, which returns
// false if one is wrong, while drawn values are written to out and compared with what the script
// prints for the same seed.
TEST(QynetuNormPrior, TestLayersFollowTheRandModel) {
  qynetu_test::expect_generated_like_the_model("LRN", "lrn_gen", kSeeds,
      [](const Generated& g, qynetu::BaseOp& op, std::ostream& out) {
        const jfw::LayerParameter& p = g.p;
        const jfw::LRNParameter& l = p.lrn_param();
        // Both factor lists must hold a single 1.0. The last test holds the generator to windows
        // no wider than the channels, shapes[0][1]; the layer itself can take a wider one, as a
        // row in value_rows shows.
        if (!common_fields(g, "LRN", out) || p.blobs_size() != 0 ||
            p.scaleconvertbacktofloat_input_mul_size() != 1 ||
            p.scaleconvertbacktofloat_input_mul(0) != 1.0f ||
            p.scaleconvertbacktofloat_output_mul_size() != 1 ||
            p.scaleconvertbacktofloat_output_mul(0) != 1.0f ||
            g.shapes[0][1] < static_cast<int>(l.local_size()))
          return false;
        // The description is made by the same operator from the generated shapes and types, so it
        // is checked against the drawn values as well.
        out << "local_size=" << l.local_size() << "\n"
            << op.layer_param_brief_info(p, g.shapes, g.dtypes, g.types) << "\n";
        return true;
      }, "norm_prior_oracle.py");
  qynetu_test::expect_generated_like_the_model("Normalize", "normalize_gen", kSeeds,
      [](const Generated& g, qynetu::BaseOp& op, std::ostream& out) {
        const jfw::LayerParameter& p = g.p;
        // Unlike LRN, this generator must leave both factor lists empty. The eps is compared
        // exactly, which works because both sides are the same float constant.
        if (!common_fields(g, "Normalize", out) || p.blobs_size() != 1 ||
            p.blobs(0).dtype() != jfw::BlobProto::FP32 || p.blobs(0).right_shift_num() != 0 ||
            p.norm_param().eps() != 1e-10f || p.scaleconvertbacktofloat_input_mul_size() != 0 ||
            p.scaleconvertbacktofloat_output_mul_size() != 0)
          return false;
        // The number of scales depends on the draw, so it is printed for comparison and not fixed
        // here.
        out << "scales=" << p.blobs(0).data_size() << "\n"
            << op.layer_param_brief_info(p, g.shapes, g.dtypes, g.types) << "\n";
        return true;
      }, "norm_prior_oracle.py");
}

TEST(QynetuNormPrior, BriefTexts) {
  struct Row {
    const char* type;
    // Holds only the parameter block and no type, so the operator is created from the type name
    // beside it.
    std::string param;
    std::vector<int> shape;
    jfw::blob_data_type dtype;
    // Floats are printed with six decimals, so an eps of 1e-5 reads 0.000010. Booleans are printed
    // as 0 or 1 and norm_region as its enum number. GroupNorm's text names the element type; the
    // texts of LRN and Normalize do not.
    std::string want;
  };
  const std::vector<Row> rows = {
      {"GroupNorm",
       "group_norm_param { group_num: 8 eps: 1e-5 affine: 3 }",
       {1, 32, 8, 8},
       jfw::DTYPE_FP32,
       "bottom[0]: shape=[1,32,8,8], fp32, group_num=8, affine=3, eps=0.000010"},
      {"GroupNorm",
       "group_norm_param { group_num: 2 eps: 0.25 affine: 0 }",
       {2, 4, 3},
       jfw::DTYPE_UINT8,
       "bottom[0]: shape=[2,4,3], u8, group_num=2, affine=0, eps=0.250000"},
      {"LRN",
       "lrn_param { local_size: 5 alpha: 0.0001 beta: 0.75 k: 2 norm_region: WITHIN_CHANNEL }",
       {2, 9, 5, 7},
       jfw::DTYPE_INT8,
       "input_shape=[2,9,5,7], norm_region=1, local_size=5, k=2.000000, alpha=0.000100, "
       "beta=0.750000"},
      {"Normalize",
       "norm_param { across_spatial: false channel_shared: true eps: 0.125 }",
       {1, 3, 4, 4},
       jfw::DTYPE_INT8,
       "input_shape=[1,3,4,4], across_spatial=0, channel_shared=1, eps=0.125000"},
  };
  for (const Row& row : rows) {
    jfw::LayerParameter p;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(row.param, &p)) << row.param;
    auto op = qynetu::create_op_by_name(row.type);
    ASSERT_NE(op, nullptr);
    // The shape, type and kind lists each have one entry, for the single bottom.
    EXPECT_EQ(op->layer_param_brief_info(p, {row.shape}, {row.dtype}, {jfw::BLOB_NEURON}),
              row.want);
  }
}

// ---------------------------------------------------------------------------
// Refusals: one line naming the layer (or the check the layer fails).

struct RefusalRow {
  const char* label;
  std::string net;  // "L" is the layer deployed
  // Used twice in the child: when the net is loaded and when the converter method is chosen.
  bool fp32;
  const char* message;  // regular expression
};

// The child loads the net, creates the converter and runs it, because a bad layer may be stopped
// at any of these steps; the expected message tells which rule was broken.
TEST(QynetuNormPrior, BadLayersAreRefused) {
  // The same shape in two types: d goes with the 8-bit rows and f with the float ones.
  const std::string d = input_of("data", "INT8", "dim: 1 dim: 4 dim: 3 dim: 3");
  const std::string f = input_of("data", "FP32", "dim: 1 dim: 4 dim: 3 dim: 3");
  // Each row breaks one rule. The two LRN rows give one factor and leave out the other, so each
  // reaches its own check. A max size of 8 with a min size of 8 tests the limit itself: equal is
  // refused, since the check asks for strictly greater. The stored-priors row shows that
  // ready-made priors do not remove the need for an image size.
  const std::vector<RefusalRow> rows = {
      {"GroupNorm has no 8-bit form",
       d + "layer { name: \"L\" type: \"GroupNorm\" bottom: \"data\" top: \"L\" "
           "group_norm_param { group_num: 2 affine: 0 } }\n",
       false, "layer 'L' \\(GroupNorm\\): no 8-bit form"},
      {"LRN in 8 bits without an input scale",
       d + "layer { name: \"L\" type: \"LRN\" bottom: \"data\" top: \"L\" "
           "scaleconvertbacktofloat_output_mul: 0.5 lrn_param { local_size: 3 } }\n",
       false,
       "Check failed: p->layer_param\\(\\).scaleconvertbacktofloat_input_mul_size\\(\\) > 0 layer "
       "'L'"},
      {"LRN in 8 bits without an output scale",
       d + "layer { name: \"L\" type: \"LRN\" bottom: \"data\" top: \"L\" "
           "scaleconvertbacktofloat_input_mul: 0.5 lrn_param { local_size: 3 } }\n",
       false,
       "Check failed: p->layer_param\\(\\).scaleconvertbacktofloat_output_mul_size\\(\\) > 0 layer "
       "'L'"},
      {"PriorBox without an image size or a second bottom",
       f + prior_box("L", false, "min_size: 4 step: 2"), true,
       "Check failed: bottom.size\\(\\) == 2 PriorBox layer must has 2 and only 2 inputs!"},
      {"PriorBox with nine min sizes",
       f + prior_box("L", false,
                     "min_size: 1 min_size: 2 min_size: 3 min_size: 4 min_size: 5 min_size: 6 "
                     "min_size: 7 min_size: 8 min_size: 9 img_size: 30"),
       true, "Check failed: min_sizes_.size\\(\\) <= PARAM_MAX_SIZE"},
      {"PriorBox with stored priors, no image size and no second bottom",
       f +
           "layer { name: \"L\" type: \"PriorBox\" bottom: \"data\" top: \"L\" "
           "prior_box_param { min_size: 4 dim: 2 }\n  blobs { shape { dim: 1 dim: 2 dim: 2 }" +
           float_data(7, 4, 0, 1) + " } }\n",
       true, "layer 'L' \\(PriorBox\\): no image size and no second bottom"},
      {"Normalize without its scale blob",
       f + "layer { name: \"L\" type: \"Normalize\" bottom: \"data\" top: \"L\" }\n", true,
       "layer 'L' \\(Normalize\\): no scale blob"},
      {"PriorBox with a max size not above its min size",
       f + prior_box("L", false, "min_size: 8 max_size: 8 img_size: 30"), true,
       "Check failed: max_sizes_\\[i\\] > min_sizes_\\[i\\]"},
  };
  for (size_t k = 0; k < rows.size(); ++k) {
    const RefusalRow& row = rows[k];
    SCOPED_TRACE(row.label);
    const std::string dir = qynetu_test::scratch_dir("norm_prior_refusal_" + std::to_string(k));
    // Written by the parent, so a failure to write is reported as such and not mistaken for a
    // refusal.
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", "name: \"r\"\n" + row.net));
    EXPECT_EXIT(
        [&]() {
          RowNet r = qynetu_test::load_row_net(dir, row.fp32, qynetu_test::fill_seeded);
          qynetu_test::start_core_trace(dir, false);
          void* handle = create_qycompiler_dir("QY7104X", (dir + "/compilation").c_str());
          // r.index is the position of L in the net, behind its Input.
          auto op = qynetu::create_op(r.net->layers()[r.index]);
          if (row.fp32) {
            op->add_layer_fp32(handle, r.bottoms(), r.tops());
          } else {
            op->add_layer_fix8b(handle, r.bottoms(), r.tops());
          }
          // Reached only when the layer was accepted, which the expected status of 255 turns into
          // a failure.
          std::exit(0);
        }(),
        ExitedWithCode(255), row.message);
  }
}

// ---------------------------------------------------------------------------
// Small nets compiled for the QY7104X with the result check: the layers
// computed in float inside an 8-bit net, as the calibration leaves them.

TEST(QynetuNormPrior, SmallNetsCompileWithTheResultCheck) {
  std::string weights;
  // 3 * 6 * 9 = 162 values for the 6 x 3 x 3 x 3 kernel. The remainder lies in 0 to 254, so the
  // weights stay within -127 to 127: i = 0 gives -127, i = 1 gives -90 and i = 7 gives 259 % 255 -
  // 127 = -123.
  for (int i = 0; i < 3 * 6 * 9; ++i)
    weights += " int32_data: " + std::to_string((i * 37) % 255 - 127);
  // The 8-bit part that both nets start with. Padding 1 with a 3 x 3 kernel keeps the 6 x 6 map,
  // and the 6 outputs match the six-entry blobs of the layers after it.
  const std::string head =
      input_of("data", "INT8", "dim: 1 dim: 3 dim: 6 dim: 6") +
      "layer { name: \"conv1\" type: \"Convolution\" bottom: \"data\" top: \"conv1\"\n"
      "  convolution_param { num_output: 6 kernel_size: 3 pad: 1 bias_term: false }\n"
      "  blobs { shape { dim: 6 dim: 3 dim: 3 dim: 3 } dtype: INT8 right_shift_num: 7" +
      weights + " }\n}\n";
  // For a layer that computes in float but reads an 8-bit blob: its bottom is marked as not float
  // and comes with a factor, so a stored 20 stands for 20 * 0.05 = 1.0. output_is_float is added
  // where this is used.
  const std::string in8 =
      "forward_with_float: true input_tensor_is_float: false "
      "scaleconvertbacktofloat_input_mul: 0.05 ";
  // For a layer whose bottom is already float, so no factor is given. Using it behind a layer with
  // 8-bit output would describe the bottom wrongly.
  const std::string in_float =
      "forward_with_float: true input_tensor_is_float: true "
      "output_is_float: true ";
  // In norm_chain only the LRN crosses from 8 bits to float; the two layers behind it stay in
  // float up to the Output. In ssd_head both float layers read conv1, and the PriorBox also reads
  // data, so its lists of flags and factors have two entries, one per bottom. The log texts at the
  // end of each case are compared as written, add_alyer_fp32 included, so a change to a
  // converter's message has to be made here too.
  const std::vector<qynetu_test::NetCase> cases = {
      {"norm_chain",
       "name: \"n\"\n" + head +
           "layer { name: \"lrn\" type: \"LRN\" bottom: \"conv1\" top: \"lrn\" " + in8 +
           "output_is_float: true lrn_param { local_size: 3 alpha: 0.5 beta: 0.75 k: 1 } }\n"
           "layer { name: \"norm\" type: \"Normalize\" bottom: \"lrn\" top: \"norm\" " +
           in_float + "norm_param { across_spatial: false channel_shared: false }\n" +
           float_blob(6, 51, 1, 4) +
           "}\nlayer { name: \"gn\" type: \"GroupNorm\" bottom: \"norm\" top: \"gn\" " + in_float +
           "group_norm_param { group_num: 3 eps: 1e-5 affine: 3 }\n" + float_blob(6, 52, -2, 2) +
           float_blob(6, 53, -1, 1) +
           "}\nlayer { name: \"out\" type: \"Output\" bottom: \"gn\" }\n",
       {"qynetu: LRN::add_layer_fp32(): layer-name=lrn",
        "qynetu: Normalize::add_layer_fp32(): layer-name=norm",
        "qynetu: GroupNorm::add_alyer_fp32(): layer-name=gn"}},
      // The head of a single-shot detector: normalised features and the
      // default boxes of their map over the image.
      {"ssd_head",
       "name: \"s\"\n" + head +
           "layer { name: \"norm\" type: \"Normalize\" bottom: \"conv1\" top: \"norm\" " + in8 +
           "output_is_float: true norm_param { across_spatial: true channel_shared: true }\n" +
           float_blob(1, 54, 2, 5) +
           "}\nlayer { name: \"prior\" type: \"PriorBox\" bottom: \"conv1\" bottom: \"data\" "
           "top: \"prior\" forward_with_float: true input_tensor_is_float: false "
           "input_tensor_is_float: false output_is_float: true "
           "scaleconvertbacktofloat_input_mul: 0.05 scaleconvertbacktofloat_input_mul: 1\n"
           "  prior_box_param { min_size: 2.5 max_size: 5 aspect_ratio: 2 flip: true clip: true "
           "variance: 0.1 variance: 0.1 variance: 0.2 variance: 0.2 } }\n"
           "layer { name: \"out\" type: \"Output\" bottom: \"norm\" bottom: \"prior\" }\n",
       {"qynetu: Normalize::add_layer_fp32(): layer-name=norm"}},
  };
  for (const auto& c : cases) qynetu_test::compile_checked(c);
}

// A float model calibrated to 8 bits: the four layers are left in float
// (forward_with_float), the rest quantised, and the result compiles with
// the check.
TEST(QynetuNormPrior, CalibrationLeavesTheLayersInFloat) {
  const std::string dir = qynetu_test::scratch_dir("norm_prior_calibrated");
  std::string weights;
  // 162 float weights between -0.25 and 0.25: the remainder 0 to 20 less 10 is divided by 40, so i
  // = 1 gives (16 - 10) / 40 = 0.15.
  for (int i = 0; i < 6 * 3 * 9; ++i)
    weights += " data: " + std::to_string(((i * 37) % 21 - 10) / 40.0);
  // No layer here has forward_with_float, a shift or a factor, so whatever the calibrated net
  // holds of these was put there by the calibration.
  const std::string net =
      "name: \"c\"\n" + input_of("data", "FP32", "dim: 1 dim: 3 dim: 8 dim: 8") +
      "layer { name: \"conv1\" type: \"Convolution\" bottom: \"data\" top: \"conv1\"\n"
      "  convolution_param { num_output: 6 kernel_size: 3 pad: 1 bias_term: false }\n"
      "  blobs { shape { dim: 6 dim: 3 dim: 3 dim: 3 }" +
      weights +
      " }\n}\n"
      "layer { name: \"lrn\" type: \"LRN\" bottom: \"conv1\" top: \"lrn\" "
      "lrn_param { local_size: 5 alpha: 0.3 beta: 0.75 k: 1 } }\n"
      "layer { name: \"norm\" type: \"Normalize\" bottom: \"lrn\" top: \"norm\" "
      "norm_param { across_spatial: false channel_shared: false }\n" +
      float_blob(6, 61, 1, 3) +
      "}\nlayer { name: \"gn\" type: \"GroupNorm\" bottom: \"norm\" top: \"gn\" "
      "group_norm_param { group_num: 2 affine: 1 }\n" +
      float_blob(6, 62, 1, 2) +
      "}\nlayer { name: \"prior\" type: \"PriorBox\" bottom: \"conv1\" bottom: \"data\" "
      "top: \"prior\" prior_box_param { min_size: 3 aspect_ratio: 2 flip: true } }\n"
      "layer { name: \"out\" type: \"Output\" bottom: \"gn\" bottom: \"prior\" }\n";
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", net));
  // write_jmodel names its binary .int8jmodel, which is also the name of the calibrated model
  // compiled at the end. Moving the float model to .fp32jmodel leaves that name free and gives the
  // calibration its input.
  std::filesystem::rename(dir + "/net.int8jmodel", dir + "/net.fp32jmodel");
  jfw::QuantParam quant;
  quant.iterations = 2;
  quant.th_method = "MAX";
  // Reads the float pair; a return of 0 means success. What follows uses its results,
  // net_int8.prototxt and net.int8jmodel, so a failure stops the test.
  ASSERT_EQ(jfw::calibration_int8(dir + "/net.prototxt", dir + "/net.fp32jmodel", "", "", 0, quant,
                                  jfw::TransformerParam()),
            0);
  jfw::NetParameter calibrated;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/net_int8.prototxt", &calibrated));
  for (const auto& l : calibrated.layer()) {
    // These four kinds are expected in float. A further type left in float by the calibration
    // would have to be added here.
    const bool float_kind = l.type() == "LRN" || l.type() == "Normalize" ||
                            l.type() == "GroupNorm" || l.type() == "PriorBox";
    if (l.type() == "Input" || l.type() == "Output") continue;
    // Tests both directions: the four kinds must have the flag, and conv1, the one other layer
    // left after the skip, must not.
    EXPECT_EQ(l.forward_with_float(), float_kind) << l.name();
  }
  qynetu_test::start_core_trace(dir, true);
  // The compile runs in a child that leaves with 0 only on success. It takes the calibrated text
  // and binary, not the float pair written at the start.
  EXPECT_EXIT(qynetu_test::compile_qy7104x_and_exit(dir, dir + "/net_int8.prototxt",
                                                    dir + "/net.int8jmodel", "", dir + "/u", 4),
              ExitedWithCode(0), "");
}

}  // namespace
