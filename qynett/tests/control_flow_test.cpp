// Control flow on graphs written by TensorFlow (tf_fixtures.py): the layers
// the converters record and the reference values they hand to the core.
#include <sys/wait.h>
#include <unistd.h>

#include "tf_test_util.h"

namespace {

using qy::QYOp;
using Names = std::vector<std::string>;

// The reference values handed to the core, checked against the Python run.
void expect_references(const std::string& fixture_name, const Names& inputs, const Names& expected,
                       const Names& compared) {
  auto values = QYOp::getDeviceValues();
  Names names;
  for (const auto& [name, buffer] : values) {
    if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
  for (const auto& t : compared) {
    std::string file = t;
    std::replace(file.begin(), file.end(), ':', '_');
    ASSERT_EQ(values.count(t), 1u) << t;
    tftest::expect_values(values[t], tftest::fixture(fixture_name + "." + file + ".npy"), t);
  }
  for (auto& [name, buffer] : values) delete[] buffer;
}

void expect_constant_cond(const std::string& fixture_name) {
  auto c = tftest::convert(fixture_name, {"x"}, {"z"});
  const auto layers = tftest::layers_of(c.handle);
  ASSERT_EQ(layers.size(), 4u);
  EXPECT_EQ(layers[0].type, "QYNET_IDENTITY");
  EXPECT_EQ(layers[0].inputs, Names{"x"});
  EXPECT_EQ(layers[0].outputs, Names{"s:1"});
  EXPECT_EQ(layers[1].type, "QYNET_RESHAPE");
  EXPECT_EQ(layers[1].outputs, Names{"y"});
  EXPECT_EQ(layers[2].type, "QYNET_MERGE");
  EXPECT_EQ(layers[2].inputs, (Names{"y", "s"}));
  EXPECT_EQ(layers[2].outputs, Names{"z"});
  EXPECT_EQ(layers[3].type, "QYNET_OUTPUT");
  EXPECT_EQ(layers[3].inputs, Names{"z"});
  // s:1 feeds y, so it is not kept from the outputs.
  EXPECT_EQ(qytest::net_graph_of(c.handle)->get_basic_graph()->is_disabled_output("s:1"), false);
  expect_references(fixture_name, {"x"}, {"s:1", "y", "z", "z:1"}, {"s:1", "y", "z"});
}

TEST(ControlFlow, ConstantPredicateKeepsOnlyTheLiveBranch) {
  QY_REQUIRE_TF_FIXTURES();
  IN_CHILD(expect_constant_cond("cf_const"));
}

TEST(ControlFlow, NodesListedInReverseConvertCompletely) {
  QY_REQUIRE_TF_FIXTURES();
  IN_CHILD(expect_constant_cond("cf_reversed"));
}

TEST(ControlFlow, ComputedPredicateGivesSwitchAndMergeTakenBranchFirst) {
  QY_REQUIRE_TF_FIXTURES();
  IN_CHILD({
    auto c = tftest::convert("cf_runtime", {"x", "q"}, {"z"}, {"q"});
    const auto layers = tftest::layers_of(c.handle);
    const auto sw = tftest::of_type(layers, "QYNET_SWITCH");
    ASSERT_EQ(sw.size(), 1u);
    EXPECT_EQ(sw[0].inputs, (Names{"x", "q"}));
    EXPECT_EQ(sw[0].outputs, (Names{"s", "s:1"}));
    const auto merge = tftest::of_type(layers, "QYNET_MERGE");
    ASSERT_EQ(merge.size(), 1u);
    const int taken = QYOp::getTensorInfo("z:1").tensor->scalar<int32_t>()();
    const Names order = taken == 0 ? Names{"s", "y"} : Names{"y", "s"};
    EXPECT_EQ(merge[0].inputs, order);
    expect_references("cf_runtime", {"x", "q"}, {"s", "s:1", "y", "z", "z:1"}, {"y", "z"});
  });
}

TEST(ControlFlow, WhileLoopMergeNamesTheNextIterationOutput) {
  QY_REQUIRE_TF_FIXTURES();
  IN_CHILD({
    auto c = tftest::convert("cf_while", {"x", "go"}, {"w"}, {"go"});
    std::string next;
    for (const auto& n : c.graph.node())
      if (n.op() == "NextIteration") next = n.name();
    ASSERT_FALSE(next.empty());
    const auto layers = tftest::layers_of(c.handle);
    EXPECT_GE(tftest::of_type(layers, "QYNET_ENTER").size(), 1u);
    EXPECT_EQ(tftest::of_type(layers, "QYNET_SWITCH").size(), 1u);
    bool named = false;
    for (const auto& m : tftest::of_type(layers, "QYNET_MERGE"))
      named |= std::find(m.inputs.begin(), m.inputs.end(), next) != m.inputs.end();
    EXPECT_TRUE(named) << next;
    // Every node of the loop was converted: the output's value is the
    // Python run's.
    auto values = QYOp::getDeviceValues();
    ASSERT_EQ(values.count("w"), 1u);
    tftest::expect_values(values["w"], tftest::fixture("cf_while.w.npy"), "w");
    for (auto& [name, buffer] : values) delete[] buffer;
  });
}

#ifdef QYNETT_TOOL
// A tf.cond whose predicate the data decides, compiled for the QY7104X with
// every result checked on the C model, once for each branch: the MERGE
// subnet hands its input's device value to the subnets after it. The
// program's output reference is TensorFlow's value of the taken branch.
TEST(ControlFlow, DataDependentCondCompilesWithTheCheckOnBothBranches) {
  QY_REQUIRE_TF_FIXTURES();
  // The two inputs take the two branches.
  EXPECT_EQ(tftest::npy_floats(tftest::fixture("cf_cond_true.p.npy")), std::vector<float>{1.0f});
  EXPECT_EQ(tftest::npy_floats(tftest::fixture("cf_cond_false.p.npy")), std::vector<float>{0.0f});
  for (const char* name : {"cf_cond_true", "cf_cond_false"}) {
    const std::string dir = qytest::make_temp_dir(), out = dir + "/out", log = dir + "/log";
    {
      std::ofstream(dir + "/input0.npy", std::ios::binary)
          << tftest::read_file(tftest::fixture(std::string(name) + ".in.x.npy"));
    }
    // The data dump of every layer reads the same device values, written
    // into the output folder, none into the working folder.
    const std::string cmd = "cd '" + dir + "' && QYCOMPILER_DUMP_STATIC_DATA=a " +
                            "CMODEL_GLOBAL_MEM_SIZE=0x20000000 " + std::string(QYNETT_TOOL) +
                            " --model='" + tftest::fixture(std::string(name) + ".pb") +
                            "' --input_names=x --output_names=out --shapes='[1,6,6,3]'" +
                            " --input_folder='" + dir + "' --target=QY7104X --cmp=true" +
                            " --outdir='" + out + "' > '" + log + "' 2>&1";
    const int st = std::system(cmd.c_str());
    const std::string text = tftest::read_file(log);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << name << "\n" << text;
    EXPECT_NE(text.find("comparison passed"), std::string::npos) << name << "\n" << text;
    EXPECT_FALSE(tftest::read_file(out + "/layer0_in0_data.txt").empty()) << name;
    EXPECT_NE(access((dir + "/layer0_in0_data.txt").c_str(), F_OK), 0) << name;
    const std::string ref = tftest::read_file(out + "/output_ref_data.dat");
    const std::vector<float> want =
        tftest::npy_floats(tftest::fixture(std::string(name) + ".out.npy"));
    ASSERT_EQ(ref.size(), want.size() * sizeof(float)) << name;
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(ref.data())[i], want[i]) << name << " " << i;
  }
}
// A loop whose counter is a host value compiles statically too: the copy of
// the counter is a fill of the device tensor on the compile's command stream
// (one fill of a counter of one value; a fill a word of a vector counter of
// different values), and the result is TensorFlow's loop result.
TEST(ControlFlow, HostCounterLoopCompilesStaticallyWithTheCheck) {
  QY_REQUIRE_TF_FIXTURES();
  const struct {
    const char* name;
    const char* descs;
  } cases[] = {{"cf_loop_count", ""}, {"cf_loop_vector", " --descs='[0,int32,-9,23]'"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const std::string dir = qytest::make_temp_dir(), out = dir + "/out", log = dir + "/log";
    {
      std::ofstream(dir + "/input0.npy", std::ios::binary)
          << tftest::read_file(tftest::fixture(name + ".in.x.npy"));
    }
    const std::string cmd = "CMODEL_GLOBAL_MEM_SIZE=0x20000000 " + std::string(QYNETT_TOOL) +
                            " --model='" + tftest::fixture(name + ".pb") +
                            "' --input_names=x --output_names=out --shapes='[1,4,4,2]'" +
                            c.descs + " --input_folder='" + dir +
                            "' --target=QY7104X --cmp=true --outdir='" + out + "' > '" + log +
                            "' 2>&1";
    const int st = std::system(cmd.c_str());
    const std::string text = tftest::read_file(log);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << text;
    EXPECT_NE(text.find("comparison passed"), std::string::npos) << text;
    const std::string ref = tftest::read_file(out + "/output_ref_data.dat");
    ASSERT_EQ(ref.size(), 32u * 4);
    tftest::expect_values(reinterpret_cast<const unsigned char*>(ref.data()),
                          tftest::fixture(name + ".out.npy"), name, ref.size());
  }
}

// The same loop, and one whose predicate the data decides, compile in the
// dynamic road with every result checked on the C model: the MERGE starts
// on the net input, the counter and the sum come back to the host for the
// test, and the program's output reference is TensorFlow's loop result.
TEST(ControlFlow, WhileLoopsCompileInTheDynamicRoadWithTheCheck) {
  QY_REQUIRE_TF_FIXTURES();
  for (const char* name : {"cf_loop_count", "cf_loop_data"}) {
    const std::string dir = qytest::make_temp_dir(), out = dir + "/out", log = dir + "/log";
    {
      std::ofstream(dir + "/input0.npy", std::ios::binary)
          << tftest::read_file(tftest::fixture(std::string(name) + ".in.x.npy"));
    }
    const std::string cmd = "CMODEL_GLOBAL_MEM_SIZE=0x20000000 " + std::string(QYNETT_TOOL) +
                            " --model='" + tftest::fixture(std::string(name) + ".pb") +
                            "' --input_names=x --output_names=out --shapes='[1,4,4,2]'" +
                            " --input_folder='" + dir + "' --target=QY7104X --dyn=true" +
                            " --cmp=true --outdir='" + out + "' > '" + log + "' 2>&1";
    const int st = std::system(cmd.c_str());
    const std::string text = tftest::read_file(log);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << name << "\n" << text;
    EXPECT_NE(text.find("comparison passed"), std::string::npos) << name << "\n" << text;
    const std::string ref = tftest::read_file(out + "/output_ref_data.dat");
    const std::vector<float> want =
        tftest::npy_floats(tftest::fixture(std::string(name) + ".out.npy"));
    ASSERT_EQ(ref.size(), want.size() * sizeof(float)) << name;
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(ref.data())[i], want[i]) << name << " " << i;
  }
}
#endif  // QYNETT_TOOL

}  // namespace
