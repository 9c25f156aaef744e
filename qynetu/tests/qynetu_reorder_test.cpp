// The reordering converters (Permute, Reshape, Reverse, ShuffleChannel,
// Reorg): libjfw's forwards and the emitted graph-language operations on its
// host reference against numpy, PyTorch and Darknet's reorg loop, in 8 bits
// and in float; their refusals; and small networks compiled for the QY7104X
// with the result check on the C model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_fix8b.h"
#include "interface/qycompiler_if_shape.h"
#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "qynetu/base_op.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace {

using qynetu_test::blob_values;
using qynetu_test::input;
using qynetu_test::json_list;
using qynetu_test::load;
using qynetu_test::Loaded;
using qynetu_test::read_numbers;
using ::testing::ExitedWithCode;

// The layer "L" of `type` reading "a".
std::string reorder_layer(const std::string& type, const std::string& extra,
                          const std::string& param) {
  // Layer and top share the name L, which the refusal messages and the core trace below are
  // matched against. The extra text takes fields of the layer itself, such as followedbyrelu, and
  // stands before the type's own parameter message.
  return "layer { name: \"L\" type: \"" + type + "\" bottom: \"a\" top: \"L\" " + extra + " " +
         param + " }\n";
}

// One row feeds several checks: dims, dtype, type and param make the network, oracle makes the
// matching case for the Python script, and host decides whether the emitted operations are run as
// well. The param and oracle strings must describe the same operation, since nothing derives one
// from the other.
struct ReorderRow {
  const char* label;
  const char* dims;
  const char* dtype;
  const char* type;
  std::string param;   // the layer's parameter message
  // Written without the enclosing braces, because the test adds the input's values and shape as
  // further members of the same JSON object.
  std::string oracle;  // the oracle's op and parameter, JSON members
  // When false, only libjfw's forward is compared with the oracle for this row.
  bool host;           // emitted through the graph language, which has a host reference
};

// Other tests pick rows by position: the shape checks use 1, 2, 5, 14, 15, 17 and 18, and the core
// argument test uses 8, 10, 14, 15 and 18. A new row belongs at the end; one inserted earlier
// shifts those numbers and pairs rows with the wrong expectations.
const std::vector<ReorderRow> kReorders = {
    {"permute int8 [0,2,3,1]", "dim: 2 dim: 3 dim: 4 dim: 5", "INT8", "Permute",
     "permute_param { order: 0 order: 2 order: 3 order: 1 }",
     "\"op\":\"permute\",\"order\":[0,2,3,1]", true},
    {"permute uint8, the partial order [1] on 3 axes", "dim: 3 dim: 4 dim: 5", "UINT8", "Permute",
     "permute_param { order: 1 }", "\"op\":\"permute\",\"order\":[1]", true},
    {"permute int8 of 5 axes, [4,0,3]", "dim: 2 dim: 3 dim: 2 dim: 4 dim: 3", "INT8", "Permute",
     "permute_param { order: 4 order: 0 order: 3 }", "\"op\":\"permute\",\"order\":[4,0,3]", true},
    {"permute int8, no order is the identity", "dim: 2 dim: 3 dim: 4", "INT8", "Permute",
     "permute_param { }", "\"op\":\"permute\",\"order\":[]", true},
    {"permute float (libjfw only: the converter has no float road)", "dim: 2 dim: 3 dim: 4 dim: 5",
     "FP32", "Permute", "permute_param { order: 3 order: 1 order: 0 order: 2 }",
     "\"op\":\"permute\",\"order\":[3,1,0,2]", false},
    {"reshape int8 [0,-1,5]", "dim: 2 dim: 3 dim: 4 dim: 5", "INT8", "Reshape",
     "reshape_param { shape { dim: 0 dim: -1 dim: 5 } }", "\"op\":\"reshape\",\"dims\":[0,-1,5]",
     true},
    {"reshape uint8 [6,4] to [2,3,2,2]", "dim: 6 dim: 4", "UINT8", "Reshape",
     "reshape_param { shape { dim: 2 dim: 3 dim: 2 dim: 2 } }",
     "\"op\":\"reshape\",\"dims\":[2,3,2,2]", true},
    {"reshape float [2,3,4] to [4,6]", "dim: 2 dim: 3 dim: 4", "FP32", "Reshape",
     "reshape_param { shape { dim: 4 dim: 6 } }", "\"op\":\"reshape\",\"dims\":[4,6]", true},
    {"reverse int8 axis 1", "dim: 2 dim: 3 dim: 4 dim: 5", "INT8", "Reverse",
     "reverse_param { axis: 1 }", "\"op\":\"reverse\",\"axis\":1", false},
    {"reverse uint8 axis 0", "dim: 3 dim: 4 dim: 5", "UINT8", "Reverse",
     "reverse_param { axis: 0 }", "\"op\":\"reverse\",\"axis\":0", false},
    {"reverse float axis -1", "dim: 3 dim: 4 dim: 5", "FP32", "Reverse",
     "reverse_param { axis: -1 }", "\"op\":\"reverse\",\"axis\":-1", false},
    {"shuffle int8, 6 channels in 3 groups", "dim: 2 dim: 6 dim: 3 dim: 4", "INT8",
     "ShuffleChannel", "shuffle_channel_param { group: 3 }", "\"op\":\"shuffle\",\"group\":3",
     true},
    {"shuffle uint8 of 3 axes, 8 channels in 4 groups", "dim: 1 dim: 8 dim: 5", "UINT8",
     "ShuffleChannel", "shuffle_channel_param { group: 4 }", "\"op\":\"shuffle\",\"group\":4",
     true},
    {"shuffle float, 8 channels in 2 groups", "dim: 2 dim: 8 dim: 2 dim: 3", "FP32",
     "ShuffleChannel", "shuffle_channel_param { group: 2 }", "\"op\":\"shuffle\",\"group\":2",
     true},
    {"reorg int8 stride 2", "dim: 1 dim: 8 dim: 4 dim: 6", "INT8", "Reorg",
     "reorg_param { stride: 2 }", "\"op\":\"reorg\",\"stride\":2,\"reverse\":false", false},
    {"reorg uint8 stride 3", "dim: 2 dim: 9 dim: 6 dim: 3", "UINT8", "Reorg",
     "reorg_param { stride: 3 }", "\"op\":\"reorg\",\"stride\":3,\"reverse\":false", false},
    {"reorg float stride 2", "dim: 2 dim: 4 dim: 6 dim: 4", "FP32", "Reorg",
     "reorg_param { stride: 2 }", "\"op\":\"reorg\",\"stride\":2,\"reverse\":false", false},
    {"reorg int8 reversed", "dim: 1 dim: 8 dim: 2 dim: 3", "INT8", "Reorg",
     "reorg_param { stride: 2 reverse: true }", "\"op\":\"reorg\",\"stride\":2,\"reverse\":true",
     false},
    {"reorg float reversed, 2 axes seen as [N,C,1,1]", "dim: 2 dim: 8", "FP32", "Reorg",
     "reorg_param { stride: 2 reverse: true }", "\"op\":\"reorg\",\"stride\":2,\"reverse\":true",
     false},
};

std::string reorder_net(const ReorderRow& row) {
  // An unsigned top is marked by the layer's following rectifier.
  const std::string extra = std::string(row.dtype) == "UINT8" ? "followedbyrelu: true" : "";
  return "name: \"r\"\n" + input("a", row.dims, row.dtype) +
         reorder_layer(row.type, extra, row.param);
}

// Works in two passes. The first runs each row through libjfw and, where the row allows, the host
// reference, while collecting one JSON array of cases. The oracle script then runs once over that
// array, and the second pass compares its lines with the collected values, so the vectors, the
// cases and the result lines must all keep the order of kReorders.
TEST(QynetuReorder, RoadsMatchNumpyTorchAndDarknet) {
  const std::string dir = qynetu_test::scratch_dir("reorder_values");
  std::vector<std::vector<double>> framework, host;
  std::vector<std::vector<int>> top_shapes;
  std::string cases = "[";
  for (size_t k = 0; k < kReorders.size(); ++k) {
    const ReorderRow& row = kReorders[k];
    SCOPED_TRACE(row.label);
    const bool fp32 = std::string(row.dtype) == "FP32";
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", reorder_net(row)));
    Loaded r = load(rdir, fp32);
    const jfw::Blob<float>& a = *r.net->bottom_vecs()[r.index][0];
    // The shape is copied to doubles so that json_list can print it in the same way as the values.
    std::vector<double> shape(a.shape().begin(), a.shape().end());
    // The comma goes before every case but the first, so the text is a valid array once the
    // closing bracket is added. The input is recorded before Forward runs, which gives the oracle
    // exactly the values libjfw is about to reorder.
    cases += std::string(k ? "," : "") + "{" + row.oracle + ",\"v\":" + json_list(blob_values(a)) +
             ",\"shape\":" + json_list(shape) + "}";
    r.net->Forward();
    const jfw::Blob<float>& top = *r.net->top_vecs()[r.index][0];
    // A reordering moves elements without changing their type, so an INT8, UINT8 or FP32 bottom
    // has to give a top of the same type.
    EXPECT_EQ(top.get_blob_dtype(), a.get_blob_dtype());
    top_shapes.push_back(top.shape());
    framework.push_back(blob_values(top));
    // An empty entry is added even for rows without a host reference; otherwise host[k] would no
    // longer belong to row k in the second pass.
    host.emplace_back();
    if (row.host) {
      const std::string file = rdir + "/host.txt";
      // The death test runs its statement in a child process, and nothing the child stores in
      // memory reaches this one. The values therefore travel through a file, which is read back
      // after the child has ended.
      EXPECT_EXIT(qynetu_test::host_values_and_exit(rdir, fp32, file), ExitedWithCode(0), "");
      host.back() = read_numbers(qynetu_test::read_file(file));
    }
  }
  qynetu_test::write_file(dir + "/cases.json", cases + "]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/reorder_oracle.py " + dir + "/cases.json " + dir + "/results.txt";
  // An assertion that ends the test, because without the script's results there is nothing for the
  // second pass to read.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream results(qynetu_test::read_file(dir + "/results.txt"));
  for (size_t k = 0; k < kReorders.size(); ++k) {
    SCOPED_TRACE(kReorders[k].label);
    std::string line;
    // The script writes one line per case, in the order of the cases. A missing line stops the
    // test here rather than comparing a row with nothing.
    ASSERT_TRUE(static_cast<bool>(std::getline(results, line)));
    const std::vector<double> want = read_numbers(line);
    // Guards against a short or empty result line. The smallest row, the float reorg of [2,8], has
    // 2 * 8 = 16 elements, so each row meets this bound; a smaller new row would need a lower one.
    ASSERT_GE(want.size(), 16u);
    // Exact equality is right even for floats, since the elements are only moved and no arithmetic
    // rounds them.
    EXPECT_EQ(framework[k], want);
    if (kReorders[k].host) {
      // The host values pass through a text of nine digits.
      ASSERT_EQ(host[k].size(), want.size());
      // The tolerance is relative for values above 1 in magnitude and absolute below: a wanted 100
      // may differ by 1e-4, a wanted 0.5 by 1e-6.
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_NEAR(host[k][i], want[i], 1e-6 * std::max(1.0, std::abs(want[i]))) << i;
    }
  }
  // The tops' shapes: a completed order, a resolved -1, the reorg's
  // channels and spatial extents.
  EXPECT_EQ(top_shapes[1], (std::vector<int>{4, 3, 5}));
  // A partial order is completed with the axes it leaves out, in ascending order. Here [4,0,3]
  // becomes [4,0,3,1,2], which turns the dims [2,3,2,4,3] into [3,2,4,3,2]. In the same way [1] on
  // [3,4,5] becomes [1,0,2] and gives [4,3,5].
  EXPECT_EQ(top_shapes[2], (std::vector<int>{3, 2, 4, 3, 2}));
  // In [0,-1,5] the 0 copies the bottom's 2, and the -1 takes what is left of the 120 elements:
  // 120 / (2 * 5) = 12.
  EXPECT_EQ(top_shapes[5], (std::vector<int>{2, 12, 5}));
  // The reorg multiplies the channels by the squared stride and divides height and width by the
  // stride: 8 * 4 = 32 channels, 4 / 2 = 2 and 6 / 2 = 3.
  EXPECT_EQ(top_shapes[14], (std::vector<int>{1, 32, 2, 3}));
  // With stride 3, 9 channels become 9 * 9 = 81, and the 6 by 3 plane becomes 2 by 1.
  EXPECT_EQ(top_shapes[15], (std::vector<int>{2, 81, 2, 1}));
  // Reversed, the sizes go the other way: 8 / 4 = 2 channels, and the 2 by 3 plane grows to 4 by
  // 6.
  EXPECT_EQ(top_shapes[17], (std::vector<int>{1, 2, 4, 6}));
  // The two axes [2,8] are taken as [2,8,1,1], so the top has four axes although the bottom has
  // two: 8 / 4 = 2 channels on a 2 by 2 plane.
  EXPECT_EQ(top_shapes[18], (std::vector<int>{2, 2, 2, 2}));
}

// Each network is written in a form libjfw can shape, and the faulty value is put into the layer
// parameter afterwards. Written directly into the model, most of these values would be refused by
// libjfw's own shaping, as the next test shows, and the converter's check would not be reached.
TEST(QynetuReorder, RefusalsEndWithOneLineNamingTheLayer) {
  const std::string dir = qynetu_test::scratch_dir("reorder_refusals");
  const char* four = "dim: 2 dim: 3 dim: 4 dim: 5";
  struct Refusal {
    const char* label;
    const char* type;
    std::string param;
    bool fp32;
    // Left empty where the layer as written is already the one to be refused, as for the permute
    // on the float road.
    std::function<void(jfw::LayerParameter&)> edit;  // the model as edited by hand
    // A regular expression searched for in the child's standard error, which is why brackets and
    // parentheses are escaped.
    std::string line;
  };
  // The returned function holds its own copy of the vector, because it is called long after the
  // argument of this call is gone.
  const auto order = [](std::vector<uint32_t> o) {
    return [o](jfw::LayerParameter& p) {
      // Cleared first, so that the entries replace those of the written model instead of being
      // appended to them.
      p.mutable_permute_param()->clear_order();
      for (uint32_t a : o) p.mutable_permute_param()->add_order(a);
    };
  };
  const auto shape = [](std::vector<int64_t> d) {
    return [d](jfw::LayerParameter& p) {
      p.mutable_reshape_param()->mutable_shape()->clear_dim();
      for (int64_t v : d) p.mutable_reshape_param()->mutable_shape()->add_dim(v);
    };
  };
  // Each row is built to fail one check. The order {0,5} is completed with the missing 1, 2 and 3,
  // which makes the 5 entries for 4 axes in the message. The nine dims multiply to 120, the
  // bottom's own count, so only their number is wrong, while [2,3,7] has an acceptable rank but 42
  // elements.
  const std::vector<Refusal> rows = {
      {"a permute order naming an axis twice", "Permute", "permute_param { }", false, order({1, 1}),
       "layer 'L' \\(Permute\\): there are duplicate orders"},
      {"a permute order with an axis beyond the rank", "Permute", "permute_param { }", false,
       order({0, 5}),
       "Check failed: num_axes_ == \\(int\\)orders.size\\(\\) layer 'L' \\(Permute\\): the order "
       "has 5 entries for 4 axes"},
      {"a permute on the float road",
       "Permute",
       "permute_param { }",
       true,
       {},
       "layer 'L' \\(Permute\\): I am not supposed to be called. Please override "
       "add_layer_fp32\\(\\) in the derived class."},
      {"a reshape of another element count", "Reshape",
       "reshape_param { shape { dim: 0 dim: -1 } }", false, shape({2, 3, 7}),
       "layer 'L' \\(Reshape\\): the shape \\[2,3,7\\] holds 42 elements, the bottom 120"},
      {"a reshape of nine dims", "Reshape", "reshape_param { shape { dim: 0 dim: -1 } }", true,
       shape({1, 1, 1, 1, 1, 2, 3, 4, 5}),
       "Check failed: top_num_axes <= MAX_SHAPE_DIMS layer 'L' \\(Reshape\\)"},
      {"a shuffle of group 0", "ShuffleChannel", "shuffle_channel_param { group: 1 }", false,
       [](jfw::LayerParameter& p) { p.mutable_shuffle_channel_param()->set_group(0); },
       "Check failed: group_ > 0 group must be greater than 0 \\(layer 'L' "
       "\\(ShuffleChannel\\)\\)"},
  };
  for (const Refusal& r : rows) {
    SCOPED_TRACE(r.label);
    // The row's index names its directory. The subtraction works only because r is a reference
    // into rows; with a copy the address would have nothing to do with the vector.
    const std::string rdir = dir + "/" + std::to_string(&r - rows.data());
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net",
                                          "name: \"r\"\n" +
                                              input("a", four, r.fp32 ? "FP32" : "INT8") +
                                              reorder_layer(r.type, "", r.param)));
    // A deploy that succeeds exits with 0, as the eight-dim case at the end expects, so status 255
    // together with the message shows that the layer was refused for the stated reason.
    EXPECT_EXIT(qynetu_test::deploy_and_exit(rdir, r.fp32, r.edit), ExitedWithCode(255), r.line);
  }
  // A version-20 layer is built in half precision: a converter without that
  // form stops with the same line, naming the layer.
  const std::string hdir = dir + "/half";
  std::filesystem::create_directories(hdir);
  ASSERT_TRUE(qynetu_test::write_jmodel(hdir, "net",
                                        "name: \"r\"\n" + input("a", four, "FP32") +
                                            reorder_layer("Permute", "", "permute_param { }")));
  // The version is changed on the loaded layer, before the converter is created from it. The
  // compiler handle is only the address of an int, so the stop has to come before anything uses it
  // as a compiler. Reaching exit(0) would mean that the layer was accepted, and the expected
  // status would not match.
  EXPECT_EXIT(
      {
        qynetu_test::Loaded r = qynetu_test::load(hdir, true);
        const auto& layer = r.net->layers()[r.index];
        layer->mutable_layer_param()->set_version(jfw::LayerParameter::VERSION_20);
        qynetu_test::start_core_trace(hdir, false);
        static int dummy = 0;
        qylang::set_qycompiler(&dummy);
        qylang::set_mode(qylang::COMPILE_TPU);
        auto op = qynetu::create_op(layer);
        op->set_target("QY7104X");
        op->forward_with_float(&dummy, r.net->bottom_vecs()[r.index], r.net->top_vecs()[r.index]);
        exit(0);
      },
      ExitedWithCode(255),
      "layer 'L' \\(Permute\\): I am not supposed to be called. Please override "
      "add_layer_fp16\\(\\) in the derived class.");
  // Eight dims pass the count check and reach the graph language.
  ASSERT_TRUE(qynetu_test::write_jmodel(
      dir, "net",
      "name: \"r\"\n" + input("a", four, "INT8") +
          reorder_layer("Reshape", "", "reshape_param { shape { dim: 0 dim: -1 } }")));
  // The dims multiply to 120 like the bottom's, so only the rank is being tried: eight is accepted
  // where the nine of the row above are refused.
  EXPECT_EXIT(qynetu_test::deploy_and_exit(dir, false, shape({1, 1, 1, 1, 2, 3, 4, 5})),
              ExitedWithCode(0), "");
}

// libjfw refuses the same layers when it shapes them, naming the layer.
TEST(QynetuReorder, FrameworkRefusesLayersItCannotShape) {
  const std::string dir = qynetu_test::scratch_dir("reorder_framework_refusals");
  struct Refusal {
    const char* label;
    const char* dims;
    const char* type;
    const char* param;
    const char* line;
  };
  // The numbers in the messages follow from the rows: two axes allow 0..1, a bottom of [2,3] holds
  // 6 elements against the 4 asked for, and 6 channels leave a remainder of 2 over 4 groups. In
  // the reorg row only the height 3 breaks the rule, but the message gives both extents.
  const std::vector<Refusal> rows = {
      {"a repeated permute axis", "dim: 2 dim: 3", "Permute", "permute_param { order: 1 order: 1 }",
       "layer 'L' \\(Permute\\): axis 1 appears twice in the order"},
      {"a permute axis beyond the rank", "dim: 2 dim: 3", "Permute", "permute_param { order: 2 }",
       "layer 'L' \\(Permute\\): axis 2 of the order is outside 0..1"},
      {"a reshape of another element count", "dim: 2 dim: 3", "Reshape",
       "reshape_param { shape { dim: 4 } }",
       "layer 'L' \\(Reshape\\): the shape holds 4 elements, the bottom 6"},
      {"channels that do not split into the groups", "dim: 1 dim: 6 dim: 2", "ShuffleChannel",
       "shuffle_channel_param { group: 4 }",
       "layer 'L' \\(ShuffleChannel\\): 6 channels do not split into 4 groups"},
      {"a reorg height that is no multiple of the stride", "dim: 1 dim: 4 dim: 3 dim: 4", "Reorg",
       "reorg_param { stride: 2 }",
       "layer 'L' \\(Reorg\\): height 3 and width 4 are not multiples of 2"},
      {"a reorg of five axes", "dim: 1 dim: 4 dim: 2 dim: 2 dim: 2", "Reorg",
       "reorg_param { stride: 2 }", "layer 'L' \\(Reorg\\): 5 axes; at most 4"},
  };
  for (const Refusal& r : rows) {
    SCOPED_TRACE(r.label);
    const std::string rdir = dir + "/" + std::to_string(&r - rows.data());
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(
        rdir, "net",
        "name: \"r\"\n" + input("a", r.dims, "INT8") + reorder_layer(r.type, "", r.param)));
    // Loading alone has to end the process, so no converter is created for these layers.
    EXPECT_EXIT(load(rdir, false), ExitedWithCode(255), r.line);
  }
}

// The float entry of Reverse hands over to the 8-bit one, whose log line
// differs from the common text.
TEST(QynetuReorder, ReverseOnTheFloatRoadLogsTheEightBitEntry) {
  const std::string dir = qynetu_test::scratch_dir("reorder_reverse_log");
  ASSERT_TRUE(
      qynetu_test::write_jmodel(dir, "net",
                                "name: \"r\"\n" + input("a", "dim: 2 dim: 3", "FP32") +
                                    reorder_layer("Reverse", "", "reverse_param { axis: 1 }")));
  // The body is a lambda called on the spot, and it runs in the child. It reports through the exit
  // status because test failures recorded there would not reach the parent.
  EXPECT_EXIT(
      [&]() {
        Loaded r = load(dir, true);
        // Has to exist before the converters run, since their log lines are what it counts.
        qynetu_test::LogCapture log;
        const std::string trace = qynetu_test::start_core_trace(dir, true);
        void* handle = create_qycompiler_dir("QY7104X", (dir + "/compilation").c_str());
        qylang::set_qycompiler(handle);
        // The core knows the input once its layer is added.
        for (int i = 0; i <= r.index; ++i) {
          qynetu::create_op(r.net->layers()[i])
              ->add_layer_fp32(handle, r.net->bottom_vecs()[i], r.net->top_vecs()[i]);
        }
        // Read only after all layers have been added, so that the list holds every core call made
        // by the loop.
        const std::vector<std::string> calls = qynetu_test::traced_entries(trace);
        // Three things must hold together: the 8-bit entry logs the layer once, the float entry
        // logs nothing under its own name, and the core gets exactly one reverse layer. The last
        // one would catch a hand-over that logs but builds nothing, or builds twice.
        const bool logged = log.count("add_layer_fix8b: L") == 1 &&
                            log.count("Reverse::add_layer_fp32") == 0 &&
                            std::count(calls.begin(), calls.end(), "add_reverse_layer") == 1;
        // Status 3 sets a failed condition apart from a refusal, which ends with 255. _Exit leaves
        // at once, without running destructors or exit handlers.
        std::_Exit(logged ? 0 : 3);
      }(),
      ExitedWithCode(0), "");
}

// The core builders' arguments: the reorg's legacy four dims, direction
// and sign, the reverse's shapes and axis on both roads.
TEST(QynetuReorder, CoreBuildersTakeTheLayersDimsAndFlags) {
  const std::string dir = qynetu_test::scratch_dir("reorder_core_args");
  // Paired by position with the wanted lines below, so both lists have to change together.
  const std::vector<ReorderRow> rows = {kReorders[14], kReorders[15], kReorders[18], kReorders[8],
                                        kReorders[10]};
  // The arguments are the bottom's dims and name, the top's dims and name, then the flags. For the
  // 8-bit reorg these are stride, reverse and sign: INT8 ends in 2,0,1 and UINT8 in 3,0,0. The
  // float reorg has no sign and ends in 2,1. The reverse keeps its own number of dims and hands on
  // the axis as written, so -1 stays -1.
  const std::vector<std::string> want = {
      "{\"entry\":\"add_reorg_layer_fix8b\",\"args\":[[1,8,4,6],\"a\",[1,32,2,3],\"L\",2,0,1]}",
      "{\"entry\":\"add_reorg_layer_fix8b\",\"args\":[[2,9,6,3],\"a\",[2,81,2,1],\"L\",3,0,0]}",
      "{\"entry\":\"add_reorg_layer\",\"args\":[[2,8,1,1],\"a\",[2,2,2,2],\"L\",2,1]}",
      "{\"entry\":\"add_reverse_layer\",\"args\":[[2,3,4,5],\"a\",[2,3,4,5],\"L\",1]}",
      "{\"entry\":\"add_reverse_layer\",\"args\":[[3,4,5],\"a\",[3,4,5],\"L\",-1]}",
  };
  for (size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].label);
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", reorder_net(rows[k])));
    EXPECT_EXIT(qynetu_test::deploy_and_exit(rdir, std::string(rows[k].dtype) == "FP32"),
                ExitedWithCode(0), "");
    std::istringstream trace(qynetu_test::read_file(rdir + "/core_trace.jsonl"));
    std::vector<std::string> builders;
    for (std::string line; std::getline(trace, line);) {
      // Keeps the calls whose name starts with add_re, which covers both the reorg and the reverse
      // builders and drops the other traced calls, such as those for the input.
      if (line.find("\"add_re") != std::string::npos) builders.push_back(line);
    }
    // Compared as a whole list, so a second builder call for the same layer fails as surely as a
    // wrong argument.
    EXPECT_EQ(builders, std::vector<std::string>{want[k]});
  }
}

// None of the five converters makes test layers: the unit-test driver's
// calls end in the base's messages.
TEST(QynetuReorder, NoTestLayerGenerators) {
  for (const char* kind : {"Permute", "Reshape", "Reverse", "ShuffleChannel", "Reorg"}) {
    SCOPED_TRACE(kind);
    // Each call needs its own death test, because the first one already ends its process. The
    // exit(0) after it is reached only if a converter has overridden the method, and then the
    // status no longer matches.
    EXPECT_EXIT(
        [&]() {
          jfw::LayerParameter p;
          std::vector<std::vector<int>> shapes;
          std::vector<jfw::blob_data_type> dtypes;
          std::vector<jfw::blob_type> types;
          std::vector<std::shared_ptr<float>> data;
          qynetu::create_op_by_name(kind)->gen_test_layer_param(p, shapes, dtypes, types, data,
                                                                nullptr, nullptr, nullptr, true);
          std::exit(0);
        }(),
        ExitedWithCode(255),
        "I am not supposed to be called. Please override gen_test_layer_param\\(\\) in the "
        "derived class.");
    EXPECT_EXIT(
        [&]() {
          qynetu::create_op_by_name(kind)->layer_param_brief_info(jfw::LayerParameter(), {}, {},
                                                                  {});
          std::exit(0);
        }(),
        ExitedWithCode(255),
        "I am not supposed to be called. Please override layer_param_brief_info\\(\\) in the "
        "derived class.");
  }
}

// The core's permute and reshape layers saved as a float jmodel: the
// framework's run of it matches the element order of the permute, checked
// by the export against a reference made from the index formula.
TEST(QynetuReorder, CorePermuteAndReshapeExportToTheJmodel) {
  const std::string dir = qynetu_test::scratch_dir("reorder_export");
  qynetu_test::start_core_trace(dir, true);
  // The shapes follow from each other: mid[k] is in[order[k]], so [1,2,3,4] becomes [1,3,4,2], and
  // out joins 3 * 4 into 12.
  const int in[] = {1, 2, 3, 4}, mid[] = {1, 3, 4, 2}, out[] = {1, 12, 2}, order[] = {0, 2, 3, 1};
  // The reshape leaves the element order alone, so the permute's result serves as the reference
  // for r too. For h=1, w=2, c=1 the wanted element is (1*4+2)*2+1 = 13, taken from x[1*12+1*4+2]
  // = x[18], which is 10.5.
  float x[24], want[24];
  // All 24 values differ, from -7.5 to 15.5, so any misplaced element shows up, and each is exact
  // in float.
  for (int i = 0; i < 24; ++i) x[i] = static_cast<float>(i) - 7.5f;
  // p[0][h][w][c] = x[0][c][h][w].
  for (int h = 0; h < 3; ++h)
    for (int w = 0; w < 4; ++w)
      for (int c = 0; c < 2; ++c) want[(h * 4 + w) * 2 + c] = x[c * 12 + h * 4 + w];
  void* handle = create_qycompiler_dir("QY7104X", dir.c_str());
  // The layers are linked by tensor name: data goes into p, p into r, and r is declared the
  // output. The names and dims given here have to match from one call to the next.
  add_permute_layer_fix8b(handle, in, 4, "data", mid, 4, "p", order, 1);
  add_reshape_layer(handle, mid, 4, "p", out, 3, "r", out);
  add_output_layer_v2(handle, "r");
  const char* in_names[] = {"data"};
  const void* in_data[] = {x};
  const char* out_names[] = {"r"};
  const void* out_data[] = {want};
  // The export reports its comparison on standard output, so the capture has to start before the
  // call and be collected right after it.
  testing::internal::CaptureStdout();
  _qycompiler_save_jmodel_with_check(handle, (dir + "/e.fp32jmodel").c_str(), in_names, in_data, 1,
                                     out_names, out_data, 1);
  const std::string printed = testing::internal::GetCapturedStdout();
  delete_qycompiler(handle);
  // The difference has to be exactly 0, as both layers only move or relabel elements.
  EXPECT_NE(printed.find("save_jmodel: compared 1 tensors, largest difference 0"),
            std::string::npos)
      << printed;
  jfw::NetParameter text;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/e.prototxt", &text));
  // The input takes the first place although no call above adds it, so the permute is layer 1 and
  // the reshape layer 2, with the output behind them.
  ASSERT_EQ(text.layer_size(), 4);
  EXPECT_EQ(text.layer(1).type(), "Permute");
  EXPECT_EQ(std::vector<uint32_t>(text.layer(1).permute_param().order().begin(),
                                  text.layer(1).permute_param().order().end()),
            (std::vector<uint32_t>{0, 2, 3, 1}));
  EXPECT_EQ(text.layer(2).type(), "Reshape");
  EXPECT_EQ(std::vector<int64_t>(text.layer(2).reshape_param().shape().dim().begin(),
                                 text.layer(2).reshape_param().shape().dim().end()),
            (std::vector<int64_t>{1, 12, 2}));
}

// Compiled for the QY7104X with every compared tensor checked on the C model.
TEST(QynetuReorder, SmallNetworksCompileWithTheResultCheck) {
  using qynetu_test::conv_layer;
  using qynetu_test::fc_layer;
  // Reads L, so a network that ends with this text must name its last converted layer L. The first
  // network ends in fc and writes its own output layer.
  const std::string out = "layer { name: \"out\" type: \"Output\" bottom: \"L\" }\n";
  // The layer `name` of `type` reading `bottom`.
  const auto step = [](const std::string& name, const char* type, const std::string& bottom,
                       const std::string& param, const std::string& extra = "") {
    // The top carries the layer's name, so the next step can use that name as its bottom.
    return "layer { name: \"" + name + "\" type: \"" + type + "\" bottom: \"" + bottom +
           "\" top: \"" + name + "\" " + extra + " " + param + " }\n";
  };
  // Computed in float between a dequantisation and a requantisation.
  const std::string in_float =
      "forward_with_float: true input_tensor_is_float: false "
      "scaleconvertbacktofloat_input_mul: 0.05 scaleconvertbacktofloat_output_mul: 0.05";
  // The arguments are the input's channels, height and width, then the convolution's output
  // channels and its seed. The convolution keeps height and width, and its output is always named
  // conv1.
  const auto conv = [&](int c, int h, int w, int oc, uint32_t seed) {
    return qynetu_test::input_layer(c, h, w) +
           conv_layer("conv1", "data", {c, oc, 3, 1, 1, 1, true, "", "", 7}, seed);
  };
  // The sizes have to fit from layer to layer. The first network gives 4 channels of 4 by 4, so
  // the fully connected layer reads 64 values. The reorg with stride 2 needs an even plane, and
  // its reverse needs channels divisible by 4, hence the 8. The closing strings name the converter
  // entry expected for each layer, which tells the 8-bit road from the float one.
  std::vector<qynetu_test::NetCase> nets = {
      // A convolution's output permuted to channels last, flattened by a
      // reshape and read by a fully connected layer.
      {"conv_permute_reshape_fc",
       "name: \"n\"\n" + conv(3, 4, 4, 4, 5) +
           step("perm", "Permute", "conv1",
                "permute_param { order: 0 order: 2 order: 3 order: 1 }") +
           step("flat", "Reshape", "perm", "reshape_param { shape { dim: 0 dim: -1 } }") +
           fc_layer("fc", "flat", 64, 10, 9, "", "", "dtype: INT8 right_shift_num: 8") +
           "layer { name: \"out\" type: \"Output\" bottom: \"fc\" }\n",
       {"qynetu: Permute::add_layer_fix8b(): layer-name=perm",
        "qynetu: Reshape::add_layer_fix8b(): layer-name=flat"}},
      {"conv_shuffle",
       "name: \"s\"\n" + conv(3, 4, 5, 6, 21) +
           step("L", "ShuffleChannel", "conv1", "shuffle_channel_param { group: 3 }") + out,
       {"qynetu: ShuffleChannel::add_layer_fix8b(): layer-name=L"}},
      {"conv_reorg",
       "name: \"g\"\n" + conv(3, 8, 8, 8, 13) +
           step("L", "Reorg", "conv1", "reorg_param { stride: 2 }") + out,
       {"qynetu: Reorg::add_layer_fix8b(): layer-name=L"}},
      {"conv_reorg_reverse",
       "name: \"g2\"\n" + conv(3, 4, 4, 8, 13) +
           step("L", "Reorg", "conv1", "reorg_param { stride: 2 reverse: true }") + out,
       {"qynetu: Reorg::add_layer_fix8b(): layer-name=L"}},
      {"conv_float_shuffle_reorg_reshape",
       "name: \"f\"\n" + conv(3, 4, 4, 8, 17) +
           step("shuf", "ShuffleChannel", "conv1", "shuffle_channel_param { group: 2 }", in_float) +
           step("org", "Reorg", "shuf", "reorg_param { stride: 2 }", in_float) +
           step("L", "Reshape", "org", "reshape_param { shape { dim: 1 dim: -1 } }", in_float) +
           out,
       {"qynetu: ShuffleChannel::add_layer_fp32(): layer-name=shuf",
        "qynetu: Reorg::add_layer_fp32(): layer-name=org",
        "qynetu: Reshape::add_layer_fp32(): layer-name=L"}},
  };
  for (const auto& n : nets) qynetu_test::compile_checked(n);
}

// The QY7104X has no reverse layer: its compile stops in the core instead of
// writing a model.
TEST(QynetuReorder, ReverseStopsTheQy7104xCompileInTheCore) {
  const std::string dir = qynetu_test::scratch_dir("reorder_reverse_net");
  ASSERT_TRUE(qynetu_test::write_jmodel(
      dir, "net",
      "name: \"v\"\n" + qynetu_test::input_layer(3, 4, 5) +
          "layer { name: \"L\" type: \"Reverse\" bottom: \"data\" top: \"L\" "
          "reverse_param { axis: 2 } }\nlayer { name: \"out\" type: \"Output\" bottom: \"L\" }\n"));
  qynetu_test::start_core_trace(dir, true);
  // The converter's own log line is expected as well, so the stop has to come from the core after
  // the layer was handed over, not from an earlier refusal in the converter.
  EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, {"add_layer_fix8b: L"}, 1),
              ExitedWithCode(255), "unkown QY TPU");
  // The child's files outlast it, so a model written before the stop would be found here.
  EXPECT_FALSE(std::filesystem::exists(dir + "/out/compilation.qymodel"));
}

}  // namespace
