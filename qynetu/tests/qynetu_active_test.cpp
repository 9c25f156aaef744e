// The Active converter: its 8-bit table road and its float road evaluated
// on the graph language's host reference against the table model of the
// framework library's tests (glibc through ctypes) and PyTorch; the
// operations it emits, its refusals, its test layers, and small networks
// compiled for the QY7104X with the result check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "active.h"
#include "jfw/net.hpp"
#include "qynetu/base_op.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace {

using ::testing::ExitedWithCode;

const int kElements = 256;  // every input byte once

// The shape 1x4x8x8 holds 256 elements and must stay equal to kElements, since run_roads fills and
// saves exactly that many. As the first layer of the net this one has index 0, and the Active
// layer after it index 1.
std::string input_layer(const char* dtype, int z_in) {
  return "layer { name: \"data\" type: \"Input\" top: \"data\" zero_point: " +
         std::to_string(z_in) +
         " input_param { shape { dim: 1 dim: 4 dim: 8 dim: 8 } dtype: " + dtype + " } }\n";
}

// The input "data" and the Active layer "act" of `fields` after it.
std::string active_net(const std::string& input, const std::string& fields) {
  return "name: \"a\"\n" + input + "layer { name: \"act\" type: \"Active\" bottom: \"data\" " +
         "top: \"act\" " + fields + " }\n";
}

// One conversion to check. `fields` configures the layer and `oracle` describes the same case to
// the script; the two must be changed together, since nothing compares them directly.
struct RoadRow {
  const char* label;
  const char* in_dtype;  // INT8, UINT8 or FP32
  int z_in;
  std::string fields;                // of the Active layer "act"
  int deploy;                        // 8: add_layer_fix8b, 32: add_layer_fp32
  // For 8-bit rows: int8, the kind's number, 1 or 0 for a signed input and a signed output, input
  // scale and zero point, output scale and zero point, then three parameters. The second word is
  // also what run_roads looks for in the log. Float rows give the kind's name and two parameters.
  std::string oracle;                // the row of active_roads_oracle.py
  std::vector<std::string> entries;  // core calls, reference data left out
  int no_param_logs;                 // "Active type: K has no parameter." lines
};

// A lookup in the 256-entry table, then a conversion to the top's 8-bit type. The INT32 test below
// expects the lookup alone.
const std::vector<std::string> kLut = {"add_lut_layer_unified", "add_dtype_convert_layer_v2"};

// The 8-bit rows cover the four pairings of signed and unsigned input and output. In this table
// `followedbyrelu: true` goes with an unsigned output, the 0 in the oracle's fourth word: HSWISH
// has 18 1 0, signed in and unsigned out. Float rows leave the scales out. SOFT_PLUS expects seven
// core calls with beta 2 and six with beta 1.
std::vector<RoadRow> road_rows() {
  const std::string s = " scaleconvertbacktofloat_input_mul: ";
  const std::string o = " scaleconvertbacktofloat_output_mul: ";
  return {
      {"TANH, signed", "INT8", 9,
       "zero_point: 3" + s + "0.03" + o + "0.008 active_param { type: TANH }", 8,
       "int8 0 1 1 0.03 9 0.008 3 0 0 0", kLut, 1},
      {"SQRT, unsigned, below the zero point lo", "UINT8", 30,
       "zero_point: 5 followedbyrelu: true" + s + "0.05" + o + "0.02 active_param { type: SQRT }",
       8, "int8 5 0 0 0.05 30 0.02 5 0 0 0", kLut, 1},
      {"RSQRT at the zero point", "UINT8", 100,
       "zero_point: 2 followedbyrelu: true" + s + "0.01" + o + "0.05 active_param { type: RSQRT }",
       8, "int8 7 0 0 0.01 100 0.05 2 0 0 0", kLut, 1},
      {"EXP overflowing to hi", "INT8", 0,
       "zero_point: -128" + s + "0.75" + o + "0.5 active_param { type: EXP }", 8,
       "int8 3 1 1 0.75 0 0.5 -128 0 0 0", kLut, 1},
      {"HSWISH, signed in, unsigned out", "INT8", -3,
       "zero_point: 10 followedbyrelu: true" + s + "0.05" + o +
           "0.03 active_param { type: HSWISH hswish_param { offset: 2.5 scale: 5 threshold: 4 } }",
       8, "int8 18 1 0 0.05 -3 0.03 10 2.5 5 4", kLut, 0},
      {"ELU, unsigned in, signed out", "UINT8", 128,
       "zero_point: -20" + s + "0.04" + o +
           "0.04 active_param { type: ELU elu_param { alpha: 0.8 } }",
       8, "int8 4 0 1 0.04 128 0.04 -20 0.8 0 0", kLut, 0},
      {"HSIGMOID", "INT8", 0,
       "zero_point: -100" + s + "0.05" + o +
           "0.005 active_param { type: HSIGMOID hsigmoid_param { offset: 0.4 slope: 0.25 } }",
       8, "int8 31 1 1 0.05 0 0.005 -100 0.4 0.25 0", kLut, 0},
      {"SOFT_PLUS in 8 bits", "UINT8", 60,
       "zero_point: 0 followedbyrelu: true" + s + "0.02" + o +
           "0.01 active_param { type: SOFT_PLUS softplus_param { beta: 2 threshold: 1.5 } }",
       8, "int8 33 0 0 0.02 60 0.01 0 2 1.5 0", kLut, 0},
      {"GELU, a kind above 28", "INT8", -5,
       "zero_point: 0" + s + "0.04" + o + "0.04 active_param { type: GELU }", 8,
       "int8 29 1 1 0.04 -5 0.04 0 0 0 0", kLut, 1},
      {"float TANH",
       "FP32",
       0,
       "active_param { type: TANH }",
       32,
       "float TANH 0 0",
       {"add_active_layer_unified"},
       0},
      {"float HSWISH",
       "FP32",
       0,
       "active_param { type: HSWISH }",
       32,
       "float HSWISH 0 0",
       {"add_active_layer_unified"},
       0},
      {"float GELU",
       "FP32",
       0,
       "active_param { type: GELU }",
       32,
       "float GELU 0 0",
       {"add_active_layer_unified"},
       0},
      {"float MISH",
       "FP32",
       0,
       "active_param { type: MISH }",
       32,
       "float MISH 0 0",
       {"add_active_layer_unified"},
       0},
      {"float LOG_SIGMOID",
       "FP32",
       0,
       "active_param { type: LOG_SIGMOID }",
       32,
       "float LOG_SIGMOID 0 0",
       {"add_active_layer_unified"},
       0},
      {"float SOFT_PLUS, beta 2",
       "FP32",
       0,
       "active_param { type: SOFT_PLUS softplus_param { beta: 2 threshold: 3 } }",
       32,
       "float SOFT_PLUS 2 3",
       {"add_const_binary_layer_unified", "add_active_layer_unified",
        "add_const_binary_layer_unified", "add_active_layer_unified",
        "add_const_binary_layer_unified", "add_const_binary_layer_unified",
        "add_select_layer_unified"},
       0},
      // A copy instead of the first multiplication, no final one.
      {"float SOFT_PLUS, beta 1",
       "FP32",
       0,
       "active_param { type: SOFT_PLUS softplus_param { beta: 1 threshold: 4 } }",
       32,
       "float SOFT_PLUS 1 4",
       {"add_split_layer_unified", "add_active_layer_unified", "add_const_binary_layer_unified",
        "add_active_layer_unified", "add_const_binary_layer_unified", "add_select_layer_unified"},
       0},
  };
}

// The address of the host result the graph language handed over for `name`.
const void* reference_data(const std::string& trace, const std::string& name) {
  const std::string key = "{\"entry\":\"qy_add_ref_data\",\"args\":[\"" + name + "\",\"";
  const size_t at = trace.rfind(key);
  if (at == std::string::npos) return nullptr;
  // The address starts right behind the key, and strtoull stops at the closing quote. It means
  // something only in the process that wrote the trace, so the bytes have to be copied out there,
  // before it exits.
  return reinterpret_cast<const void*>(std::strtoull(trace.c_str() + at + key.size(), nullptr, 16));
}

// Each row in a fresh process (the graph language reads its environment
// once): the layer deployed with host computing on, every host result
// handed over as reference data; the row's input and the top's host result
// land in <dir>/<row>.in and <row>.got.
[[noreturn]] void run_roads(const std::string& dir, const std::vector<RoadRow>& rows) {
  setenv("QYLANG_DEBUG_MIDDLE_TENSORS", "1", 1);
  jfw::Jfw::set_mode(jfw::Jfw::INT8);
  // The first row that fails ends the process, and the exit code tells where: 2 net not written, 3
  // converter status not 0, 4 other core calls, 5 wrong parameter log lines, 6 mode not restored,
  // 7 no table, 8 no host result. Rows after it leave no files.
  for (size_t k = 0; k < rows.size(); ++k) {
    const RoadRow& row = rows[k];
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    if (!qynetu_test::write_jmodel(rdir, "net",
                                   active_net(input_layer(row.in_dtype, row.z_in), row.fields)))
      exit(2);
    jfw::Net<float> net(rdir + "/net.prototxt", rdir + "/net.int8jmodel", jfw::TEST, 0, nullptr);
    jfw::Blob<float>* in = net.bottom_vecs()[1][0];
    const bool fp = row.deploy == 32;
    for (int i = 0; i < kElements; ++i) {
      if (fp) {
        // 256 points from -9 to 9 with both ends included: i = 0 gives -9, i = 255 gives 9. Zero
        // is not among them; i = 127 and 128 fall at about -0.035 and 0.035.
        in->mutable_cpu_data<float>()[i] = -9.0f + 18.0f * static_cast<float>(i) / 255.0f;
      } else {
        // Bytes are written unsigned for INT8 inputs too, so the bit patterns run from 0 to 255 in
        // order: i = 200 is read as -56 by a signed layer.
        in->mutable_cpu_data<uint8_t>()[i] = static_cast<uint8_t>(i);
      }
    }
    const std::string trace = qynetu_test::start_core_trace(rdir, false);
    // Only an address to pass as the handle, not a compiler, so the core calls can be recorded but
    // not carried out on it. Static, so the pointer left in the graph language stays valid after
    // the row.
    static int dummy = 0;
    qylang::set_qycompiler(&dummy);
    qylang::set_mode(qylang::COMPUTE_CPU);
    // The driver's mode; the float road switches to BOTH itself.
    qylang::set_mode(fp ? qylang::COMPILE_TPU : qylang::BOTH);
    auto op = qynetu::create_op(net.layers()[1]);
    qynetu_test::LogCapture log;
    const int status = fp ? op->add_layer_fp32(&dummy, net.bottom_vecs()[1], net.top_vecs()[1])
                          : op->add_layer_fix8b(&dummy, net.bottom_vecs()[1], net.top_vecs()[1]);
    if (status != 0) exit(3);
    std::vector<std::string> entries;
    for (const auto& e : qynetu_test::traced_entries(trace))
      if (e != "qy_add_ref_data") entries.push_back(e);
    if (entries != row.entries) {
      fprintf(stderr, "%s: unexpected core calls:", row.label);
      for (const auto& e : entries) fprintf(stderr, " %s", e.c_str());
      exit(4);
    }
    // For a row starting int8 18 1 0, the first space from position 5 on is at 7, so substr(5, 2)
    // yields 18. In float TANH 0 0 position 5 is itself the space, the kind comes out empty and
    // nothing matches, which suits the expected 0.
    if (log.count("has no parameter.") != row.no_param_logs ||
        log.count("Active type: " + row.oracle.substr(5, row.oracle.find(' ', 5) - 5) +
                  " has no parameter.") != row.no_param_logs) {
      fprintf(stderr, "%s: %d parameter log lines\n", row.label, log.count("has no parameter."));
      exit(5);
    }
    // The float road must put the caller's mode back; otherwise a layer converted after it would
    // run in BOTH.
    if (fp && qylang::qylang_mode != qylang::COMPILE_TPU) exit(6);
    const std::string traced = qynetu_test::read_file(trace);
    // The table has the rank of the layer's input, with its 256 values in the last dimension: four
    // dimensions here, [1,1,256] for the three-dimensional input of the INT32 test.
    if (!fp && traced.find("\"name\":\"act@table\",\"shape\":[1,1,1,256]") == std::string::npos) {
      fprintf(stderr, "%s: no table act@table of shape [1,1,1,256]\n", row.label);
      exit(7);
    }
    const void* got = reference_data(traced, "act");
    if (got == nullptr) {
      fprintf(stderr, "%s: no host result of the top\n", row.label);
      exit(8);
    }
    // 256 bytes are saved for an 8-bit row, 1024 for a float one. The strings are built with an
    // explicit length because the data may contain zero bytes.
    const size_t width = fp ? 4 : 1;
    qynetu_test::write_file(rdir + ".in", std::string(in->cpu_data<char>(), kElements * width));
    qynetu_test::write_file(rdir + ".got",
                            std::string(static_cast<const char*>(got), kElements * width));
  }
  exit(0);
}

TEST(QynetuActive, RoadsOnTheHostMatchTheTableModelAndTorch) {
  // The rows run in a re-executed process that finds the folder here.
  setenv("QYNETU_ACTIVE_ROADS_DIR", qynetu_test::scratch_dir("active_roads").c_str(), 0);
  // Read back rather than taken from scratch_dir: the 0 above keeps a value already set, so the
  // re-executed process, running this body from its start, uses the parent's folder even if
  // scratch_dir answers another.
  const std::string dir = getenv("QYNETU_ACTIVE_ROADS_DIR");
  const std::vector<RoadRow> rows = road_rows();
  // The threadsafe style starts the test binary anew instead of only forking, so the child's graph
  // language has not yet read its environment. The flag is global and goes back to fast for the
  // tests that rely on a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_roads(dir, rows), ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, "fast");
  std::string cases;
  for (const auto& r : rows) cases += r.oracle + "\n";
  qynetu_test::write_file(dir + "/cases.txt", cases);
  const std::string command = std::string(QY_TEST_PYTHON) + " '" + QY_TEST_SOURCE_DIR +
                              "/active_roads_oracle.py' '" + dir + "' '" + QY_TEST_SOURCE_DIR +
                              "/../../platform/jfw/tests/active_oracle.py'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].label);
    const std::string base = dir + "/" + std::to_string(k);
    const std::string got = qynetu_test::read_file(base + ".got");
    const std::string want = qynetu_test::read_file(base + ".want");
    // Four bytes per element on both roads: int32 for an 8-bit row, so that both -128 and 255 fit,
    // and float for a float row.
    ASSERT_EQ(want.size(), 4u * kElements);
    if (rows[k].deploy == 8) {
      ASSERT_EQ(got.size(), 1u * kElements);
      std::set<int> distinct;
      for (int i = 0; i < kElements; ++i) {
        int32_t w;
        std::memcpy(&w, want.data() + 4 * i, 4);
        // The top's own type: the bytes read back as the table's range.
        const int g = w < 0 ? static_cast<int8_t>(got[i]) : static_cast<uint8_t>(got[i]);
        // The expected value's sign decided how the byte was read: 0xF0 counts as -16 when w is
        // negative and as 240 otherwise. A wrong byte still differs, since within either reading
        // 256 bytes give 256 values.
        EXPECT_EQ(g, w) << "byte " << i;
        distinct.insert(w);
      }
      // A table of few values shows little.
      EXPECT_GT(distinct.size(), 8u);
    } else {
      ASSERT_EQ(got.size(), 4u * kElements);
      for (int i = 0; i < kElements; ++i) {
        float g, w;
        std::memcpy(&g, got.data() + 4 * i, 4);
        std::memcpy(&w, want.data() + 4 * i, 4);
        EXPECT_NEAR(g, w, 1e-5 * std::max(1.0f, std::fabs(w))) << "element " << i;
      }
    }
  }
}

// An INT32 top takes the lookup directly, without a cast.
TEST(QynetuActive, Int32TopTakesTheLookupDirectly) {
  const std::string dir = qynetu_test::scratch_dir("active_int32");
  jfw::LayerParameter lp;
  lp.set_name("act");
  lp.set_type("Active");
  // The converter insists on an input and an output scale, so both lists need an entry even in
  // this hand-made layer.
  lp.add_scaleconvertbacktofloat_input_mul(0.1f);
  lp.add_scaleconvertbacktofloat_output_mul(0.1f);
  lp.mutable_active_param()->set_type(jfw::ActiveParameter_ActiveType_SIGN);
  auto layer = std::make_shared<jfw::ActiveLayer<float>>(lp);
  jfw::Blob<float> in({2, 3, 4}), out({2, 3, 4});
  in.set_blob_name("x");
  in.set_blob_dtype(jfw::DTYPE_INT8);
  out.set_blob_name("y");
  out.set_blob_dtype(jfw::DTYPE_INT32);
  const std::string trace = qynetu_test::start_core_trace(dir, false);
  // In a child: the graph language's tensor numbers stay the process's own.
  EXPECT_EXIT(
      {
        static int dummy = 0;
        qylang::set_qycompiler(&dummy);
        qylang::set_mode(qylang::COMPUTE_CPU);
        qylang::set_mode(qylang::COMPILE_TPU);
        qynetu::Active op(layer);
        exit(op.add_layer_fix8b(&dummy, {&in}, {&out}));
      },
      ExitedWithCode(0), "");
  // The converter's status was the child's exit code, so 0 already shows success. With COMPILE_TPU
  // as the mode no host result is expected, and the list must hold the lookup alone without any
  // filtering.
  EXPECT_EQ(qynetu_test::traced_entries(trace), std::vector<std::string>{"add_lut_layer_unified"});
  const std::string traced = qynetu_test::read_file(trace);
  EXPECT_NE(traced.find("\"name\":\"act@table\",\"shape\":[1,1,256]"), std::string::npos);
  EXPECT_NE(traced.find("\"name\":\"y\",\"shape\":[2,3,4]"), std::string::npos);
}

TEST(QynetuActive, RefusedLayersEndWithOneLine) {
  const std::string dir = qynetu_test::scratch_dir("active_refusals");
  struct Refusal {
    const char* label;
    std::string input, fields, line;
    bool fp = false;  // the float deploy
  };
  const std::string both =
      " scaleconvertbacktofloat_input_mul: 0.1 scaleconvertbacktofloat_output_mul: 0.1";
  // The lines are regular expressions, hence the escaped parentheses. The two missing-scale rows
  // each leave out one list. HSIGMOID is refused with its default slope, 0.2 not being 1/6, and
  // kinds 31 and 34 appear as numbers where ELU and ROUND have names.
  const std::vector<Refusal> rows = {
      {"no input scale", input_layer("INT8", 0),
       "scaleconvertbacktofloat_output_mul: 0.1 active_param { type: TANH }",
       "Check failed: p->layer_param\\(\\).scaleconvertbacktofloat_input_mul_size\\(\\) > 0"},
      {"no output scale", input_layer("INT8", 0),
       "scaleconvertbacktofloat_input_mul: 0.1 active_param { type: TANH }",
       "Check failed: p->layer_param\\(\\).scaleconvertbacktofloat_output_mul_size\\(\\) > 0"},
      {"a 16-bit input", input_layer("INT16", 0), both + " active_param { type: TANH }",
       "layer 'act' \\(Active\\): the table lookup takes an 8-bit input, not i16"},
      // Float forms the graph language's parameterless activation cannot give.
      {"float ELU, alpha 0.5", input_layer("FP32", 0),
       "active_param { type: ELU elu_param { alpha: 0.5 } }",
       "layer 'act' \\(Active\\): the float ELU compiles only with alpha 1, not 0.5, 0, 0", true},
      {"float HSWISH, offset 2", input_layer("FP32", 0),
       "active_param { type: HSWISH hswish_param { offset: 2 } }",
       "the float HSWISH compiles only with offset 3, scale 6, threshold 6, not 2, 6, 6", true},
      {"float HSIGMOID, default slope 0.2", input_layer("FP32", 0),
       "active_param { type: HSIGMOID }",
       "the float 31 compiles only with offset 0.5, slope 1/6, not 0.5, 0.2, 0", true},
      {"float ROUND", input_layer("FP32", 0), "active_param { type: ROUND }",
       "layer 'act' \\(Active\\): the float ROUND has no graph-language form", true},
      {"float SOFT_SIGN", input_layer("FP32", 0), "active_param { type: SOFT_SIGN }",
       "layer 'act' \\(Active\\): the float 34 has no graph-language form", true},
  };
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", active_net(row.input, row.fields)));
    // The 8-bit helper is given only the folder and does its work within the child. For the float
    // road the parent loads the net and only the conversion is forked, so a failure to load is not
    // mistaken for the refusal.
    if (!row.fp) {
      EXPECT_EXIT(qynetu_test::deploy_fix8b_and_exit(dir), ExitedWithCode(255), row.line);
      continue;
    }
    jfw::Jfw::set_mode(jfw::Jfw::INT8);
    jfw::Net<float> net(dir + "/net.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0, nullptr);
    auto float_op = qynetu::create_op(net.layers()[1]);
    EXPECT_EXIT(float_op->add_layer_fp32(nullptr, net.bottom_vecs()[1], net.top_vecs()[1]),
                ExitedWithCode(255), row.line);
  }
  // A converter around a layer object of another class, in both forms.
  auto op = qynetu::create_op_by_name("Active");
  ASSERT_NE(op, nullptr);
  // The lists of bottoms and tops are empty, so the class check must come before either is
  // indexed.
  EXPECT_EXIT(op->add_layer_fix8b(nullptr, {}, {}), ExitedWithCode(255),
              "Check failed: p dynamic_cast fail");
  EXPECT_EXIT(op->add_layer_fp32(nullptr, {}, {}), ExitedWithCode(255),
              "Check failed: p dynamic_cast fail");
  const float none[3] = {0, 0, 0};
  int table[256];
  EXPECT_EXIT(qynetu::PopulateLookupTable<int8_t>(1.0f, 0, 1.0f, 0, 35, none, table),
              ExitedWithCode(255), "Check failed: 0 unknown active_type");
  // Kind 5 has a name while 33 comes back as its number, the split that the refusal lines and the
  // brief texts show.
  EXPECT_EQ(qynetu::getActiveTypeName(5), "SQRT");
  EXPECT_EQ(qynetu::getActiveTypeName(33), "33");
  EXPECT_EQ(qynetu::HostActive(-2.0f, 8, none), 2.0f);
}

// Arguments of one gen_test_layer_param call, which are input and output at once: a list left
// empty may be filled by the generator, one with content is taken over or refused.
struct Generated {
  jfw::LayerParameter lp;
  std::vector<std::vector<int>> shapes;
  std::vector<jfw::blob_data_type> dtypes;
  std::vector<jfw::blob_type> types;
  std::vector<std::shared_ptr<float>> data;
};

void generate(Generated* g, const std::string* name = nullptr,
              const std::vector<std::string>* bottoms = nullptr,
              const std::vector<std::string>* tops = nullptr) {
  qynetu::create_op_by_name("Active")->gen_test_layer_param(g->lp, g->shapes, g->dtypes, g->types,
                                                            g->data, name, bottoms, tops, true);
}

// One counter serves bottoms and tops, and the layer takes its top's name: the first layer uses
// numbers 1 and 2, the second 3 and 4. An earlier generation in the process would shift them.
[[noreturn]] void check_fresh_names() {
  Generated a;
  Generated b;
  generate(&a);
  generate(&b);
  const bool ok = a.lp.bottom(0) == "Active_input_1" && a.lp.top(0) == "Active_output_2" &&
                  a.lp.name() == "Active_output_2" && b.lp.bottom(0) == "Active_input_3" &&
                  b.lp.top(0) == "Active_output_4";
  if (!ok) fprintf(stderr, "names %s %s\n", a.lp.bottom(0).c_str(), b.lp.top(0).c_str());
  exit(ok ? 0 : 1);
}

TEST(QynetuActive, TestLayers) {
  // The name counter starts with the process: a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(check_fresh_names(), ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, "fast");
  // Makes draws from rand() repeatable. If kinds are drawn evenly, a given one of the 28 stays
  // unseen in 300 rounds with a chance of about 0.00002, so a missing kind points to the generator
  // rather than to luck.
  srand(11);
  std::set<int> kinds;
  for (int round = 0; round < 300; ++round) {
    Generated g;
    generate(&g);
    const int kind = g.lp.active_param().type();
    kinds.insert(kind);
    EXPECT_EQ(g.lp.type(), "Active");
    EXPECT_EQ(g.lp.phase(), jfw::TEST);
    ASSERT_EQ(g.shapes.size(), 1u);
    EXPECT_GE(g.shapes[0].size(), 1u);
    EXPECT_LE(g.shapes[0].size(), 4u);
    for (int d : g.shapes[0]) EXPECT_LE(d, 8);
    ASSERT_EQ(g.dtypes.size(), 1u);
    // Square root, its reciprocal and the logarithm have no real value for negative input, and an
    // unsigned byte cannot be negative.
    if (kind == 5 || kind == 7 || kind == 9) {
      EXPECT_EQ(g.dtypes[0], jfw::DTYPE_UINT8);
    }
    EXPECT_EQ(g.types, std::vector<jfw::blob_type>{jfw::BLOB_NEURON});
    ASSERT_EQ(g.data.size(), 1u);
    EXPECT_EQ(g.data[0], nullptr);
    EXPECT_EQ(g.lp.scaleconvertbacktofloat_input_mul(0), 1.0f);
    EXPECT_EQ(g.lp.scaleconvertbacktofloat_output_mul(0), 1.0f);
    EXPECT_EQ(g.lp.blobs_size(), 0);
  }
  EXPECT_EQ(kinds.size(), 28u);  // 0 to 27
  EXPECT_EQ(*kinds.rbegin(), 27);
  // Given lists and names are taken; SQRT, RSQRT and LN read unsigned input.
  std::set<jfw::blob_data_type> seen;
  // The given INT8 is kept for 25 kinds and turned into UINT8 for three, so `seen` ends with two
  // types only if both groups are drawn within the 40 rounds.
  for (int round = 0; round < 40; ++round) {
    Generated g;
    g.shapes = {{2, 16, 7}};
    g.dtypes = {jfw::DTYPE_INT8};
    g.types = {jfw::BLOB_NEURON};
    const std::string name = "L";
    const std::vector<std::string> bottoms = {"in"}, tops = {"out"};
    generate(&g, &name, &bottoms, &tops);
    EXPECT_EQ(g.lp.name(), "L");
    EXPECT_EQ(g.lp.bottom(0), "in");
    EXPECT_EQ(g.lp.top(0), "out");
    EXPECT_EQ(g.shapes, (std::vector<std::vector<int>>{{2, 16, 7}}));
    const int kind = g.lp.active_param().type();
    EXPECT_EQ(g.dtypes[0],
              kind == 5 || kind == 7 || kind == 9 ? jfw::DTYPE_UINT8 : jfw::DTYPE_INT8);
    seen.insert(g.dtypes[0]);
  }
  EXPECT_EQ(seen.size(), 2u);
  // Brief texts.
  auto op = qynetu::create_op_by_name("Active");
  jfw::LayerParameter lp;
  lp.mutable_active_param()->set_type(jfw::ActiveParameter_ActiveType_SQRT);
  EXPECT_EQ(op->layer_param_brief_info(lp, {{2, 16, 7}}, {jfw::DTYPE_UINT8}, {jfw::BLOB_NEURON}),
            "bottom[0]: shape=[2,16,7], u8; type=SQRT");
  lp.mutable_active_param()->set_type(jfw::ActiveParameter_ActiveType_ERF);
  EXPECT_EQ(op->layer_param_brief_info(lp, {{5}}, {jfw::DTYPE_INT8}, {jfw::BLOB_NEURON}),
            "bottom[0]: shape=[5], i8; type=30");
  // What the generator refuses.
  struct Bad {
    const char* label;
    Generated g;
    std::vector<std::string> names;
    const char* line;
  };
  // An entry spoils one argument and leaves the others empty, so that its own check is the one to
  // fire. For bad[3] a single null pointer is enough: the list is then no longer empty.
  std::vector<Bad> bad(5);
  bad[0] = {"two shapes", {}, {}, "Check failed: bottom_shapes.size\\(\\) == 1"};
  bad[0].g.shapes = {{1}, {2}};
  bad[1] = {"a float bottom",
            {},
            {},
            "Check failed: bottom_dtypes\\[0\\] == jfw::DTYPE_INT8 \\|\\| bottom_dtypes\\[0\\] == "
            "jfw::DTYPE_UINT8 "};
  bad[1].g.dtypes = {jfw::DTYPE_FP32};
  bad[2] = {
      "a coefficient bottom", {}, {}, "Check failed: bottom_types\\[0\\] == jfw::BLOB_NEURON "};
  bad[2].g.types = {jfw::BLOB_COEFF};
  bad[3] = {"data given", {}, {}, "Check failed: bottom_data.empty\\(\\) "};
  bad[3].g.data.emplace_back();
  bad[4] = {"two bottom names", {}, {"a", "b"}, "Check failed: bottom_names->size\\(\\) == 1"};
  for (Bad& b : bad) {
    SCOPED_TRACE(b.label);
    // The generator runs in the child, so b.g stays as set up here. An empty name list is passed
    // as null, because a list of size 0 would itself fail the size check.
    EXPECT_EXIT(generate(&b.g, nullptr, b.names.empty() ? nullptr : &b.names), ExitedWithCode(255),
                b.line);
  }
}

TEST(QynetuActive, SmallNetworksCompileWithTheResultCheck) {
  // The text stops inside the open blobs block; the weights follow, and the braces that close the
  // block and the layer are added with `head`.
  const std::string conv =
      R"(layer { name: "conv1" type: "Convolution" bottom: "data" top: "conv1"
  convolution_param { num_output: 4 kernel_size: 3 stride: 1 pad: 1 group: 1 bias_term: false }
  blobs { shape { dim: 4 dim: 3 dim: 3 dim: 3 } dtype: INT8 right_shift_num: 7 )";
  std::string weights;
  // 108 = 4 * 3 * 3 * 3 weights between -127 and 127: i = 0 gives -127, i = 7 gives 259 % 255 -
  // 127 = -123. As 37 and 255 share no factor, no weight occurs twice.
  for (int i = 0; i < 108; ++i) weights += " int32_data: " + std::to_string((i * 37) % 255 - 127);
  const std::string head =
      R"(layer { name: "data" type: "Input" top: "data" input_param { shape { dim: 1 dim: 3 dim: 8 dim: 8 } dtype: INT8 } }
)" + conv +
      weights + " }\n}\n";
  // Scales have to join up along a chain: tanh puts out 0.008 and hswish takes 0.008, then puts
  // out 0.004 for sqrt. In the float net sp and th meet at 0.05, and th, whose output is float,
  // ends with 1. The last list of a case names the converter log lines, which show the road a
  // layer took.
  const std::vector<qynetu_test::NetCase> cases = {
      {"active_int8_chain",
       "name: \"a\"\n" + head +
           R"(layer { name: "tanh" type: "Active" bottom: "conv1" top: "tanh" zero_point: 3
  scaleconvertbacktofloat_input_mul: 0.03 scaleconvertbacktofloat_output_mul: 0.008 active_param { type: TANH } }
layer { name: "hswish" type: "Active" bottom: "tanh" top: "hswish" zero_point: 10 followedbyrelu: true
  scaleconvertbacktofloat_input_mul: 0.008 scaleconvertbacktofloat_output_mul: 0.004
  active_param { type: HSWISH hswish_param { offset: 2.5 scale: 5 threshold: 4 } } }
layer { name: "sqrt" type: "Active" bottom: "hswish" top: "sqrt" followedbyrelu: true
  scaleconvertbacktofloat_input_mul: 0.004 scaleconvertbacktofloat_output_mul: 0.004
  active_param { type: SQRT } }
layer { name: "out" type: "Output" bottom: "sqrt" }
)",
       {"qynetu: Active::add_layer_fix8b(): layer-name=tanh",
        "qynetu: Active::add_layer_fix8b(): layer-name=sqrt", "Active type: 5 has no parameter."}},
      {"active_float",
       "name: \"f\"\n" + head +
           R"(layer { name: "sp" type: "Active" bottom: "conv1" top: "sp" forward_with_float: true input_tensor_is_float: false
  scaleconvertbacktofloat_input_mul: 0.05 scaleconvertbacktofloat_output_mul: 0.05
  active_param { type: SOFT_PLUS softplus_param { beta: 2 threshold: 3 } } }
layer { name: "th" type: "Active" bottom: "sp" top: "th" forward_with_float: true input_tensor_is_float: false output_is_float: true
  scaleconvertbacktofloat_input_mul: 0.05 scaleconvertbacktofloat_output_mul: 1
  active_param { type: TANH } }
layer { name: "out" type: "Output" bottom: "th" }
)",
       {"qynetu: Active::add_layer_fp32(): layer-name=sp",
        "qynetu: Active::add_layer_fp32(): layer-name=th"}},
  };
  for (const auto& c : cases) qynetu_test::compile_checked(c);
}

// Sigmoid is an Active converter with its own 8-bit and float forms.
TEST(QynetuActive, SigmoidDerivesFromActive) {
  auto op = qynetu::create_op_by_name("Sigmoid");
  // Stops here on a missing converter, which the cast below would otherwise report as a wrong base
  // class.
  ASSERT_NE(op, nullptr);
  EXPECT_NE(dynamic_cast<qynetu::Active*>(op.get()), nullptr);
}

}  // namespace
