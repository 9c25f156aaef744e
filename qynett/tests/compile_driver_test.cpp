// The compile driver, the model tools, the creation converters and the
// verification entry on graphs written by TensorFlow (tf_fixtures.py).
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "framework/verify.h"
#include "qycpu_params.h"
#include "tf_test_util.h"

namespace {

using qy::QYOp;
using Names = std::vector<std::string>;

// The compile runs in the child that EXPECT_EXIT starts, so the variable it sets and the
// compiler's state do not reach later tests. The output folder is made beforehand in the parent,
// which looks for the model there afterwards.
TEST(CompileDriver, PassThroughNetCompilesForQY7104XWithTheResultCheck) {
  QY_REQUIRE_TF_FIXTURES();
  const std::string dir = qytest::make_temp_dir();
  // The child gets to _Exit(0) by returning from compile; a refusal inside the compile ends the
  // process earlier with another status.
  EXPECT_EXIT(
      {
        setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
        auto in = tftest::feeds("pass", {"x"});
        qy::compile(tftest::fixture("pass.pb"), "pass", "QY7104X", dir, in, {"c", "b"}, true, 2,
                    false, false, false, qy::kCompile, {}, true);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // Status 0 shows that the compile returned, and the file shows that it wrote a model.
  struct stat st {};
  EXPECT_EQ(stat((dir + "/compilation.qymodel").c_str(), &st), 0);
}

// Chained Identity nodes, far more than real nets chain: the builders used
// to look every input up by a scan of all tensors, and the graph rules
// copied every layer after each rule that applied (one per Identity);
// without the result check the compile ends with a model.
constexpr int kDeepChainNodes = 30000;

// A placeholder x and n Identity nodes id0 ... id(n-1) reading each other.
tensorflow::GraphDef identity_chain(int n) {
  tensorflow::GraphDef graph;
  tensorflow::NodeDef* x = graph.add_node();
  // The placeholder declares a type but no shape; the tests below give the shape {1, 4, 4, 2} with
  // the data they feed.
  x->set_name("x");
  x->set_op("Placeholder");
  (*x->mutable_attr())["dtype"].set_type(tensorflow::DT_FLOAT);
  // Holds the name of the newest node, so each Identity reads the one before it: with n = 2, id0
  // reads x and id1 reads id0. With n = 0 the graph is x alone.
  std::string last = "x";
  for (int i = 0; i < n; ++i) {
    tensorflow::NodeDef* node = graph.add_node();
    node->set_name("id" + std::to_string(i));
    node->set_op("Identity");
    node->add_input(last);
    (*node->mutable_attr())["T"].set_type(tensorflow::DT_FLOAT);
    last = node->name();
  }
  return graph;
}
TEST(CompileDriver, DeepIdentityChainCompiles) {
  const std::string dir = qytest::make_temp_dir();
  auto compile_chain = [&dir] {
    const tensorflow::GraphDef graph = identity_chain(kDeepChainNodes);
    // Numbering starts at 0, so the end of the chain is id29999. Asking for it makes the whole
    // chain needed.
    const std::string last = "id" + std::to_string(kDeepChainNodes - 1);
    // 1 * 4 * 4 * 2 = 32 floats, 128 bytes. The record below holds a bare pointer into this
    // vector, so the vector has to live until the compile returns.
    std::vector<float> values(32, 0.5f);
    qy::Data in;
    in.shape = {1, 4, 4, 2};
    in.data = reinterpret_cast<char*>(values.data());
    in.size = values.size() * sizeof(float);
    std::unordered_map<std::string, qy::Data> inputs;
    inputs["x"] = in;
    qy::compile(graph, "deep", "QY7104X", dir, inputs, {last}, false, 1, false, false, false,
                qy::kCompile, {}, true);
    // Ends the child at once, without running static destructors or exit handlers, so the status
    // speaks for the compile alone.
    std::_Exit(0);
  };
  EXPECT_EXIT(compile_chain(), ::testing::ExitedWithCode(0), "");
  struct stat st {};
  EXPECT_EQ(stat((dir + "/compilation.qymodel").c_str(), &st), 0);
}

// TensorFlow's own run of a 100,000-node chain: its graph optimiser
// recurses once per node, which overflowed the main thread's stack.
TEST(CompileDriver, FrameworkRunOfADeepChain) {
  // verify takes a path, so the graph goes through a file. It is written in the parent, and the
  // child then has just the load and the run to do.
  const std::string path = qytest::make_temp_dir() + "/deep.pb";
  qy::savePBFile(path, identity_chain(100000));
  auto run_chain = [&path] {
    std::vector<float> values(32, 0.25f);
    qy::Data in;
    in.shape = {1, 4, 4, 2};
    in.data = reinterpret_cast<char*>(values.data());
    in.size = values.size() * sizeof(float);
    std::vector<qy::Data> in_data, out_data;
    // id99999 is the last of the 100,000 nodes, so its value has passed through the whole chain.
    qy::verify(path, {{"x", in}}, {"id99999"}, in_data, out_data);
    // The count and size are tested before memcmp, which reads in.size bytes from both buffers; &&
    // stops at the first mismatch. Identity passes values on unchanged, so a comparison of bytes
    // is exact enough for floats.
    const bool same = out_data.size() == 1 && out_data[0].size == in.size &&
                      std::memcmp(out_data[0].data, in.data, in.size) == 0;
    // Memory of the child is lost to the parent, so the verdict travels as the exit status: 0 for
    // equal bytes, 1 for a difference.
    std::_Exit(same ? 0 : 1);
  };
  EXPECT_EXIT(run_chain(), ::testing::ExitedWithCode(0), "");
}

// Checks both sides of a conversion: the layers it leaves in the handle and the reference values
// QYOp collects on the way. The buffers in that map are freed here by hand with delete[].
TEST(CompileDriver, ReferenceValuesEqualTheFrameworkRun) {
  QY_REQUIRE_TF_FIXTURES();
  IN_CHILD({
    auto c = tftest::convert("pass", {"x"}, {"c"});
    const auto layers = tftest::layers_of(c.handle);
    // a, b and the two IdentityN outputs are same-shape reshapes; the NoOp
    // leaves nothing.
    EXPECT_EQ(tftest::of_type(layers, "QYNET_RESHAPE").size(), 5u);
    auto values = QYOp::getDeviceValues();
    for (const char* t : {"a", "b", "n", "n:1", "c"}) {
      std::string file = t;
      // A tensor name's colon becomes an underscore in the fixture's file name: n:1, the second
      // output of the IdentityN, is compared with pass.n_1.npy.
      std::replace(file.begin(), file.end(), ':', '_');
      // Has to stop the test before the next line, since operator[] on a missing name would add an
      // empty entry and hand that to the comparison.
      ASSERT_EQ(values.count(t), 1u) << t;
      tftest::expect_values(values[t], tftest::fixture("pass." + file + ".npy"), t);
    }
    EXPECT_EQ(values.count("noop"), 0u);
    for (auto& [name, buffer] : values) delete[] buffer;
  });
}

// Works in two stages: a child converts the graph and writes its layers to the dump folder, then
// the parent runs the layer interpreter on that folder. The converter's state ends with the child,
// so the files are what connects the two.
TEST(CreationConverters, RunTimeShapesThroughTheLayerInterpreterEqualTensorFlow) {
  QY_REQUIRE_TF_FIXTURES();
  const std::string dump = qytest::make_temp_dir();
  IN_CHILD({
    auto c = tftest::convert("create", {"dims", "limit", "v", "w"},
                             {"fill", "range", "zeros", "ones"});
    const auto layers = tftest::layers_of(c.handle);
    EXPECT_EQ(tftest::of_type(layers, "QYNET_CONSTANT_FILL").size(), 3u);
    EXPECT_EQ(tftest::of_type(layers, "QYNET_SHAPE_RANGE").size(), 1u);
    ASSERT_TRUE(qytest::dump_layers(c.handle, dump));
  });
  // Both lists pair a tensor's name with a .npy file: the first holds what is fed, the second
  // TensorFlow's results for those same feeds.
  std::vector<std::pair<std::string, std::string>> inputs, expected;
  for (const char* in : {"dims", "limit", "v", "w"})
    inputs.emplace_back(in, tftest::fixture(std::string("create.in.") + in + ".npy"));
  for (const char* out : {"fill", "range", "zeros", "ones"})
    expected.emplace_back(out, tftest::fixture(std::string("create.") + out + ".npy"));
  // The interpreter's own output goes to this file and is shown with the failure if the status is
  // not 0.
  const std::string log = dump + "/interpreter.log";
  EXPECT_EQ(qytest::run_layer_interpreter(dump, inputs, expected, "", log), 0)
      << tftest::read_file(log);
}

// With the variable set, the constant-shape graph gives one host layer of kind 28 instead of a
// stored coefficient; its parameter block has to equal the fixture byte for byte. The reference is
// filed under rnd@qyreplace and not under rnd. The same graph with the variable unset is tested in
// RandomUniformOfAConstantShapeFoldsByDefault.
TEST(CreationConverters, RandomUniformOnTheHostWithItsBlock) {
  QY_REQUIRE_TF_FIXTURES();
  IN_CHILD({
    setenv("USING_CPU_RANDOM_UNIFORM", "1", 1);
    auto c = tftest::convert("random", {}, {"rnd"});
    const auto cpu = tftest::of_type(tftest::layers_of(c.handle), "QYNET_CPU");
    ASSERT_EQ(cpu.size(), 1u);
    EXPECT_EQ(cpu[0].cpu_op, 28);
    EXPECT_EQ(qytest::hex_bytes(cpu[0].cpu_param.data(), cpu[0].cpu_param.size()),
              tftest::read_file(tftest::fixture("random.block.hex")));
    EXPECT_EQ(cpu[0].outputs, Names{"rnd"});
    auto values = QYOp::getDeviceValues();
    EXPECT_EQ(values.count("rnd"), 0u);
    EXPECT_EQ(values.count("rnd@qyreplace"), 1u);
    for (auto& [name, buffer] : values) delete[] buffer;
  });
}

// No variable is set here, yet the node becomes a host layer of kind 42. Its 48-byte record
// carries the shape {4} and the seed 5, while the layer reads three tensors as inputs. Those three
// must be the first layers of the net, so that they exist before the host layer reads them.
TEST(CreationConverters, RandomUniformIntIsAlwaysAHostLayerAfterItsConstants) {
  QY_REQUIRE_TF_FIXTURES();
  IN_CHILD({
    auto c = tftest::convert("random_int", {}, {"rint"});
    const auto layers = tftest::layers_of(c.handle);
    const auto cpu = tftest::of_type(layers, "QYNET_CPU");
    ASSERT_EQ(cpu.size(), 1u);
    EXPECT_EQ(cpu[0].cpu_op, 42);
    ASSERT_EQ(cpu[0].cpu_param.size(), 48u);
    ::cpu_random_uniform_int_param p;
    std::memcpy(&p, cpu[0].cpu_param.data(), sizeof(p));
    EXPECT_EQ(p.rank, 1);
    EXPECT_EQ(p.shape[0], 4);
    EXPECT_EQ(p.seed, 5);
    ASSERT_EQ(cpu[0].inputs.size(), 3u);
    // The three constant inputs come first, in input order.
    ASSERT_GE(layers.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(layers[i].outputs, Names{cpu[0].inputs[i]}) << i;
    auto values = QYOp::getDeviceValues();
    EXPECT_EQ(values.count("rint"), 0u);
    EXPECT_EQ(values.count("rint@qyreplace"), 1u);
    for (auto& [name, buffer] : values) delete[] buffer;
  });
}

// A shape known at run time cannot size a stored result, so a stored block is cut by a strided
// slice. Its inputs are, in order, the block, the begin, the run-time shape shp as the end, and
// the stride.
TEST(CreationConverters, RandomUniformOfARunTimeShapeCutsTheStoredBlockButNotUnderDyn) {
  QY_REQUIRE_TF_FIXTURES();
  IN_CHILD({
    unsetenv("USING_CPU_RANDOM_UNIFORM");
    auto c = tftest::convert("random_rt", {"shp"}, {"rrt"});
    const auto layers = tftest::layers_of(c.handle);
    const auto slice = tftest::of_type(layers, "QYNET_STRIDESLICE");
    ASSERT_EQ(slice.size(), 1u);
    EXPECT_EQ(slice[0].inputs, (Names{"rrt@random", "rrt@begin", "shp", "rrt@stride"}));
    EXPECT_EQ(tftest::of_type(layers, "QYNET_COEFF2NEURON").size(), 1u);
  });
  // With dynamic mode on, the same node is refused, and the message has to name the variable first
  // and the node after it. setDynamic is a static setting, so it is made inside the child and the
  // later tests keep theirs.
  EXPECT_EXIT(
      {
        qy::QYOp::setDynamic(true);
        tftest::convert("random_rt", {"shp"}, {"rrt"});
      },
      ::testing::ExitedWithCode(255), "USING_CPU_RANDOM_UNIFORM=1.*rrt");
}

// The host library's random kinds: the record's shape, its seed, its bounds.
TEST(HostRandomKinds, ShapesFromTheRecordAndValuesInTheirBounds) {
  using init_t = void* (*)();
  using reshape_t = int (*)(void*, int, void*, int, const std::vector<std::vector<int>>&,
                            std::vector<std::vector<int>>&);
  using process_t = void (*)(void*, int, void*, int, const std::vector<float*>&,
                             const std::vector<std::vector<int>>&, std::vector<float*>&,
                             const std::vector<std::vector<int>>&);
  // The library is loaded by path and its entries are found by name, so the compiler cannot check
  // the three function types above against it. They have to match the library's real signatures by
  // hand.
  void* lib = dlopen(QY_PLATFORM_LIB_DIR "/libqycpu.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto init = reinterpret_cast<init_t>(dlsym(lib, "qycpu_init"));
  auto reshape = reinterpret_cast<reshape_t>(dlsym(lib, "qycpu_reshape"));
  auto process = reinterpret_cast<process_t>(dlsym(lib, "qycpu_process"));
  // Stops before the first call through a pointer that dlsym did not find.
  ASSERT_TRUE(init && reshape && process);
  void* h = init();
  ::cpu_random_uniform_param p{};
  // The record asks for a 2 by 3 result. The {2} passed to reshape is the shape of the shape
  // tensor itself, a vector of two entries, and not the size of the result.
  p.rank = 2;
  p.shape[0] = 2;
  p.shape[1] = 3;
  p.low = 0.0f;
  p.high = 1.0f;
  p.seed = 7;
  std::vector<std::vector<int>> outs(1);
  ASSERT_EQ(reshape(h, 28, &p, sizeof(p), {{2}}, outs), 0);
  EXPECT_EQ(outs, (std::vector<std::vector<int>>{{2, 3}}));
  // The shape tensor's contents stay at zero: the size in use is the {2, 3} that reshape took from
  // the record.
  float shape_in[2] = {0, 0};
  // Six elements for the 2 by 3 result. They start at -1, outside [0, 1), so an element the layer
  // leaves unwritten fails the bounds check below.
  std::vector<float> a(6, -1.0f), b(6, -1.0f);
  std::vector<float*> oa{a.data()}, ob{b.data()};
  process(h, 28, &p, sizeof(p), {shape_in}, {{2}}, oa, outs);
  // A second run with the same handle and record into another buffer: the values must start again
  // from the seed, not go on from where the first run stopped.
  process(h, 28, &p, sizeof(p), {shape_in}, {{2}}, ob, outs);
  EXPECT_EQ(a, b);  // the record's seed
  for (float v : a) EXPECT_TRUE(v >= 0.0f && v < 1.0f) << v;

  ::cpu_random_uniform_int_param q{};
  // The integer record holds the shape and the seed; the two bounds come in as tensors, unlike the
  // float kind above, which has low and high in its record.
  q.rank = 1;
  q.shape[0] = 50;
  q.seed = 3;
  // The input shapes are those of a one-entry shape vector and two scalars, whose shape is the
  // empty list. outs still holds {2, 3} from the first kind and has to be replaced by {50}.
  ASSERT_EQ(reshape(h, 42, &q, sizeof(q), {{1}, {}, {}}, outs), 0);
  EXPECT_EQ(outs, (std::vector<std::vector<int>>{{50}}));
  // The lower bound is part of the range and the upper one is not, so -2 to 2 are the values
  // allowed. The negative bound also shows that the values are treated as signed.
  int32_t lo = -2, hi = 3, shape1 = 50;
  // 99 lies outside the range, so an element that was not written is caught.
  std::vector<int32_t> r(50, 99);
  // process takes every buffer as float*, so the int32 data travels under a cast pointer, with its
  // bits unchanged and no conversion to float.
  std::vector<float*> orr{reinterpret_cast<float*>(r.data())};
  process(h, 42, &q, sizeof(q),
          {reinterpret_cast<float*>(&shape1), reinterpret_cast<float*>(&lo),
           reinterpret_cast<float*>(&hi)},
          {{1}, {}, {}}, orr, outs);
  for (int32_t v : r) EXPECT_TRUE(v >= lo && v < hi) << v;
  // One value repeated fifty times would pass the bounds check; this line rejects it.
  EXPECT_NE(std::count(r.begin(), r.end(), r[0]), 50);
  // A short record is refused.
  EXPECT_NE(reshape(h, 28, &p, 40, {{2}}, outs), 0);
  // Gives the handle back, after the last call that uses it.
  reinterpret_cast<void (*)(void*)>(dlsym(lib, "qycpu_uninit"))(h);
}

// The shape is constant and the variable unset, so the random values are fixed at conversion: one
// coefficient layer holds them and the net's output layer follows, with no QYNET_CPU layer.
TEST(CreationConverters, RandomUniformOfAConstantShapeFoldsByDefault) {
  QY_REQUIRE_TF_FIXTURES();
  IN_CHILD({
    unsetenv("USING_CPU_RANDOM_UNIFORM");
    auto c = tftest::convert("random", {}, {"rnd"});
    const auto layers = tftest::layers_of(c.handle);
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].type, "QYNET_COEFF_LAYER");
    EXPECT_EQ(layers[1].type, "QYNET_OUTPUT");
    EXPECT_EQ(QYOp::getTensorInfo("rnd").flags, 0x100);
  });
}

// ---- model tools

TEST(ModelTools, DumpSaveCheckAndLayout) {
  // Goes through the model tools in turn. They print to stdout, so their text is captured;
  // googletest allows one capture at a time, and each has to be read back before the next begins.
  QY_REQUIRE_TF_FIXTURES();
  testing::internal::CaptureStdout();
  qy::dump(tftest::fixture("verify.pb"), 0, 0, "Identity");
  const std::string out = testing::internal::GetCapturedStdout();
  // The expected block is a rule of 60 signs, the node's index and type, its name ai, a rule of 25
  // dashes, and its input a.
  EXPECT_NE(out.find(std::string(60, '=') + "\n[1][Identity]\nai\n" + std::string(25, '-') +
                     "\na\n"),
            std::string::npos)
      << out;
  // The type given to dump is a filter: the graph has placeholders, but they must not be listed.
  EXPECT_EQ(out.find("[Placeholder]"), std::string::npos);

  const std::string saved = qytest::make_temp_dir() + "/sub.pb";
  // Nodes are taken by position and both ends count: 1 to 2 saves ai and bo. The input a that ai
  // reads is not among them, so the result is a piece of a graph and need not run by itself.
  qy::save(saved, tftest::fixture("verify.pb"), 1, 2, "");
  tensorflow::GraphDef full = qy::loadPBFile(tftest::fixture("verify.pb"));
  tensorflow::GraphDef cut = qy::loadPBFile(saved);
  ASSERT_EQ(cut.node_size(), 2);
  EXPECT_EQ(cut.node(0).name(), full.node(1).name());
  EXPECT_EQ(cut.node(1).name(), full.node(2).name());

  // One capture spans both calls to check, so the text searched below holds the report on the good
  // model followed by that on the other one.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(qy::check(tftest::fixture("pass.pb")));
  EXPECT_FALSE(qy::check(tftest::fixture("sm_tf2/saved_model.pb")));
  const std::string checked = testing::internal::GetCapturedStdout();
  EXPECT_NE(checked.find("All ops supported."), std::string::npos);
  // Two different ops are looked for, because check has to go on after the first unsupported one
  // and report the rest as well.
  EXPECT_NE(checked.find("Unsupported op StatefulPartitionedCall\n"), std::string::npos);
  EXPECT_NE(checked.find("Unsupported op VarHandleOp\n"), std::string::npos);

  EXPECT_TRUE(qy::isNHWC(tftest::fixture("pass.pb")));
  EXPECT_FALSE(qy::isNHWC(tftest::fixture("nchw.pb")));
  // A v1 SavedModel loads through its saved_model.pb.
  tensorflow::GraphDef sm = qy::loadPBFile(tftest::fixture("sm_serve/saved_model.pb"));
  // Looks at every node, so the test does not depend on where y stands in the loaded graph.
  bool has_y = false;
  for (const auto& n : sm.node()) has_y |= n.name() == "y";
  EXPECT_TRUE(has_y);
}

// ---- files and keys from outside: one line and status 255

TEST(OutsideFiles, BadModelsAndKeysEndWithOneLineAnd255) {
  QY_REQUIRE_TF_FIXTURES();
  const std::string dir = qytest::make_temp_dir();
  const std::string good = tftest::read_file(tftest::fixture("pass.pb"));
  // Writes the bytes as they are and returns the full path, so that a call can stand directly in
  // the table below.
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    return dir + "/" + name;
  };
  // Each entry pairs a path with the pattern that stderr must match. The patterns are regular
  // expressions, hence the escaped parentheses in the last one. Nothing is written at missing.pb
  // or saved_model.pb, so both stand for absent files, the second under the name a SavedModel
  // uses.
  std::vector<std::pair<std::string, std::string>> files = {
      {dir + "/missing.pb", "missing.pb"},
      {write("garbage.pb", "\xff\xff\xff\xff not a graph"), "garbage.pb"},
      {dir + "/saved_model.pb", dir + "/saved_model.pb"},
      {tftest::fixture("sm_train/saved_model.pb"), "sm_train"},
      // Nothing to parse: named with what is wrong, not taken for a graph
      // without the inputs asked for.
      {write("empty.pb", ""), "the model file " + dir + "/empty.pb is empty"},
      {dir, "the model file " + dir + " is a folder, not a file"},
      // A SavedModel's folder: the file of it this program reads is named.
      {tftest::fixture("sm_serve"),
       "the model file .*sm_serve is a SavedModel folder: qynett --model reads its "
       "saved_model.pb \\(--model=.*sm_serve/saved_model.pb\\)"},
  };
  // Opening a FIFO to read blocks until a writer comes, and none does here. The loader therefore
  // has to look at the kind of file first, or this case would hang instead of failing. Where a
  // FIFO cannot be made, the case is left out.
  const std::string fifo = dir + "/fifo.pb";
  if (mkfifo(fifo.c_str(), 0600) == 0)
    files.emplace_back(fifo, "the model file " + fifo + " is not a regular file");
  for (const auto& [path, named] : files) {
    EXPECT_EXIT(qy::loadPBFile(path), ::testing::ExitedWithCode(255), named) << path;
  }
  // Cuts of a real GraphDef: a cut that still parses is a graph without
  // the nodes the compile asks for.
  for (size_t cut : {size_t{1}, size_t{7}, good.size() / 2, good.size() - 1}) {
    // Cuts to 1 byte, 7 bytes, half, and all but the last byte. A protobuf message cut between two
    // fields still parses, with the later fields absent; one cut inside a field does not.
    const std::string path = write("cut" + std::to_string(cut) + ".pb", good.substr(0, cut));
    // Where the cut falls decides how far the compile gets, so the pattern accepts several
    // endings: the load may fail naming the file, or a later step may miss the input or the
    // output.
    EXPECT_EXIT(
        {
          auto in = tftest::feeds("pass", {"x"});
          qy::compile(path, "pass", "QY7104X", dir, in, {"c"}, false, 2, false, false, false,
                      qy::kCompile, {}, true);
        },
        ::testing::ExitedWithCode(255), "cut|is not an input|Outputs not found|Unsupported op")
        << cut;
  }
  // The extra feed is a copy of a valid one, so its name is the one thing wrong. The message has
  // to list the graph's real inputs, which tells the user what could have been meant.
  EXPECT_EXIT(
      {
        auto in = tftest::feeds("pass", {"x"});
        in["nobody"] = in["x"];
        qy::compile(tftest::fixture("pass.pb"), "pass", "QY7104X", dir, in, {"c"}, false, 2,
                    false, false, false, qy::kCompile, {}, true);
      },
      ::testing::ExitedWithCode(255),
      "nobody is not an input\\. The graph's inputs \\(Placeholder\\): x \\(--input_names\\)\\.");
  // With check_ops off an unsupported node is left out, and so is what
  // depends on it.
  EXPECT_EXIT(
      {
        auto in = tftest::feeds("pass", {"x"});
        in["x"].shape = (std::vector<int>{1, 4});  // what the Cumprod net declares
        in["x"].size = 16;
        qy::compile(tftest::fixture("unsupported.pb"), "uns", "QY7104X", dir, in, {"uns"}, false,
                    2, false, false, false, qy::kCompile, {}, false);
      },
      ::testing::ExitedWithCode(255),
      "First unconverted node uns \\(Cumprod\\): an unsupported op type.*Outputs not found\\.");
  // The same net and feed with the last argument true: the compile now stops at the op itself,
  // before any output is looked for. The feed is one row of four floats, 16 bytes, in place of the
  // shape that belongs to the other net.
  EXPECT_EXIT(
      {
        auto in = tftest::feeds("pass", {"x"});
        in["x"].shape = (std::vector<int>{1, 4});  // what the Cumprod net declares
        in["x"].size = 16;
        qy::compile(tftest::fixture("unsupported.pb"), "uns", "QY7104X", dir, in, {"uns"}, false,
                    2, false, false, false, qy::kCompile, {}, true);
      },
      ::testing::ExitedWithCode(255), "Check failed: supported Unsupported op Cumprod");
  // The net's name becomes part of an output path, and ../up would lead to the parent of the
  // folder asked for, so it is refused.
  EXPECT_EXIT(
      {
        auto in = tftest::feeds("pass", {"x"});
        qy::compile(tftest::fixture("pass.pb"), "../up", "QY7104X", dir, in, {"c"}, false, 2,
                    false, false, false, qy::kSaveJmodel, {}, true);
      },
      ::testing::ExitedWithCode(255), "leave the output directory");
}

// ---- the verification entry through ctypes, against the Python run

// The venv's Python as a command that can load the library: under the
// sanitizers the instrumented library needs their runtimes first (GCC's,
// which it links, or clang's, whose symbols it leaves undefined).
std::string library_python() {
  // Returns the start of a shell command, to which the callers add a script and its arguments. The
  // shell fills in $(...): for a library without a sanitizer it gives nothing, and env simply
  // starts Python. Leak detection is off because memory Python keeps until exit would be reported
  // as leaks and change the status the tests read.
  const std::string lib = "'" QYNETT_LIBRARY "'";
  return "env $(if ldd " + lib + " | grep -q libasan; then echo LD_PRELOAD=$(gcc " +
         "-print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so) " +
         "ASAN_OPTIONS=detect_leaks=0; elif nm -D --undefined-only " + lib +
         " | grep -q __asan_init; then echo LD_PRELOAD=$(clang " +
         "-print-file-name=libclang_rt.asan-x86_64.so) ASAN_OPTIONS=detect_leaks=0; fi) " +
         QY_TF_PYTHON;
}

// Calls the library as a foreign caller would, with records laid out by hand, and compares the
// results with TensorFlow's saved ones. It also has Python parse a graph that qy::save wrote.
TEST(VerifyEntry, RecordsThroughCtypesEqualTensorFlow) {
  QY_REQUIRE_TF_FIXTURES();
  const std::string dir = qytest::make_temp_dir();
  // The layout is asserted before the first call: eight int32 take 32 bytes, dims sits at 32,
  // padding brings the pointer to 40, size is at 48 and dtype at 56, and the record is padded to
  // 64. An entry puts an 8-byte name pointer in front, 72 in all. The script copies the returned
  // data with bytes() and releases the records afterwards.
  std::ofstream(dir + "/check.py") << R"PY(
import ctypes, sys
import numpy as np
lib = ctypes.CDLL(sys.argv[1])
fx = sys.argv[2]

class Rec(ctypes.Structure):
    _fields_ = [("shape", ctypes.c_int32 * 8), ("dims", ctypes.c_int32),
                ("data", ctypes.c_void_p), ("size", ctypes.c_uint64), ("dtype", ctypes.c_int32)]

class Entry(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("rec", Rec)]

assert ctypes.sizeof(Rec) == 64 and ctypes.sizeof(Entry) == 72
assert [Rec.dims.offset, Rec.data.offset, Rec.size.offset, Rec.dtype.offset] == [32, 40, 48, 56]
assert Entry.rec.offset == 8
a = np.load(fx + "/verify.in.a.npy")
bo = np.load(fx + "/verify.in.bo.npy").astype(np.bool_)
ins = (Entry * 2)()
for e, name, arr, code in ((ins[0], b"a", a, 3), (ins[1], b"bo", bo, 5)):
    e.name = name
    e.rec.dims = arr.ndim
    for i, d in enumerate(arr.shape):
        e.rec.shape[i] = d
    e.rec.data = arr.ctypes.data
    e.rec.size = arr.nbytes
    e.rec.dtype = code
names = (ctypes.c_char_p * 3)(b"ai", b"boi", b"sc")
out_in, out = (Rec * 2)(), (Rec * 3)()
lib.QYTF_verify(fx.encode() + b"/verify.pb", ins, 2, names, 3, out_in, out)

def array(r, np_type):
    n = r.size // np.dtype(np_type).itemsize
    buf = (ctypes.c_char * r.size).from_address(r.data)
    return np.frombuffer(bytes(buf), np_type).reshape([r.shape[i] for i in range(r.dims)])

assert out_in[0].dtype == 1 and out_in[0].size == 12, (out_in[0].dtype, out_in[0].size)
assert (array(out_in[0], np.int32) == a.astype(np.int32)).all()
assert out[0].dtype == 1 and (array(out[0], np.int32) == np.load(fx + "/verify.ai.npy").astype(np.int32)).all()
assert out[1].dtype == 0 and (array(out[1], np.float32) == np.load(fx + "/verify.boi.npy")).all()
assert out[2].dims == 0 and array(out[2], np.float32) == np.load(fx + "/verify.sc.npy")
lib.QYTF_release(out_in, 2)
lib.QYTF_release(out, 3)

# The file qy::save wrote parses with the framework's own GraphDef (its
# generated module only: the package's heavy import is left out).
import os, types
tf_dir = os.path.dirname(os.path.dirname(np.__file__)) + "/tensorflow"
pkg = types.ModuleType("tensorflow")
pkg.__path__ = [tf_dir]
sys.modules["tensorflow"] = pkg
from tensorflow.core.framework import graph_pb2
g = graph_pb2.GraphDef()
g.ParseFromString(open(sys.argv[3], "rb").read())
assert [n.name for n in g.node] == ["ai", "bo"], [n.name for n in g.node]
print("verified")
)PY";
  // Has to exist before the script runs, which opens it as its third argument, after the library
  // and the fixtures folder.
  qy::save(dir + "/sub.pb", tftest::fixture("verify.pb"), 1, 2, "");
  const auto r =
      qytest::run_command(library_python() + " " + dir + "/check.py '" QYNETT_LIBRARY "' '" +
                          tftest::fixtures() + "' '" + dir + "/sub.pb'");
  // A failed assert in the script gives a nonzero status; the word printed on its last line shows
  // that it ran to the end.
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("verified"), std::string::npos) << r.output;
}

// The entry runs in its caller's process, under whatever TensorFlow setting
// that process loaded it with: with the oneDNN kernels on, TensorFlow's
// layout pass would abort the process on a Conv2D whose "dilations" are
// floats. The entry refuses the node first, with one line and status 255.
TEST(VerifyEntry, AMistypedAttributeEndsWithOneLineWhateverOneDnnSays) {
  QY_REQUIRE_TF_FIXTURES();
  std::string fixtures = QYNETT_FIXTURES;
  // The fixture script lies beside the one QYNETT_FIXTURES names, so its path is built from that
  // folder; what is returned is the folder with the graphs it wrote.
  fixtures = qytest::cached_python_dir(
      tftest::read_file(fixtures.substr(0, fixtures.rfind('/')) + "/tool_fixtures.py"),
      QY_TF_PYTHON);
  ASSERT_FALSE(fixtures.empty());
  const std::string dir = qytest::make_temp_dir();
  // The feed is well formed, a 1 by 6 by 6 by 3 float array, so the refusal must come from the
  // graph. The last print is reached if QYTF_verify returns, and the status would then be 0
  // instead of 255.
  std::ofstream(dir + "/check.py") << R"PY(
import ctypes, sys
import numpy as np
lib = ctypes.CDLL(sys.argv[1])

class Rec(ctypes.Structure):
    _fields_ = [("shape", ctypes.c_int32 * 8), ("dims", ctypes.c_int32),
                ("data", ctypes.c_void_p), ("size", ctypes.c_uint64), ("dtype", ctypes.c_int32)]

class Entry(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("rec", Rec)]

x = np.ones((1, 6, 6, 3), np.float32)
ins = (Entry * 1)()
ins[0].name = b"x"
ins[0].rec.dims = 4
for i, d in enumerate(x.shape):
    ins[0].rec.shape[i] = d
ins[0].rec.data = x.ctypes.data
ins[0].rec.size = x.nbytes
ins[0].rec.dtype = 0
names = (ctypes.c_char_p * 1)(b"y")
out_in, out = (Rec * 1)(), (Rec * 1)()
lib.QYTF_verify(sys.argv[2].encode(), ins, 1, names, 1, out_in, out)
print("no refusal")
)PY";
  // The setting is placed in the environment of a new process for each round, so it is there
  // before TensorFlow is loaded.
  for (const char* onednn : {"TF_ENABLE_ONEDNN_OPTS=0", "TF_ENABLE_ONEDNN_OPTS=1"}) {
    SCOPED_TRACE(onednn);
    const auto r = qytest::run_command(std::string(onednn) + " " + library_python() + " " + dir +
                                       "/check.py '" QYNETT_LIBRARY "' '" + fixtures +
                                       "/hostile_conv_float_dilations.pb'");
    EXPECT_EQ(r.status, 255) << r.output;
    // Compared with the end of the output: other log lines may come before it, but nothing may
    // follow.
    const std::string line =
        "type 'list(float)' when 'list(int)' expected for attr 'dilations' [node conv]\n";
    // The length is tested first, because the subtraction is unsigned: with a shorter output it
    // would wrap to a huge position, and compare would throw.
    EXPECT_TRUE(r.output.size() >= line.size() &&
                r.output.compare(r.output.size() - line.size(), line.size(), line) == 0)
        << r.output;
  }
}

// Passes no feeds and no output names, so the refusal has to rest on the model's layout. isNHWC
// returns false for this same file in the model tools test.
TEST(VerifyEntry, AnNCHWModelIsRefused) {
  QY_REQUIRE_TF_FIXTURES();
  EXPECT_EXIT(QYTF_verify(tftest::fixture("nchw.pb").c_str(), nullptr, 0, nullptr, 0, nullptr,
                          nullptr),
              ::testing::ExitedWithCode(255), "");
}

}  // namespace
