// The compile driver and the net input preparation on fixture jmodels.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "float_relu_op.h"
#include "jfw/layers.hpp"
#include "qynetu/base_op.h"
#include "qynetu/qynetu_compiler.h"
#include "qynetu/utils.h"
#include "qynetu_test_util.h"

namespace {

using ::testing::ExitedWithCode;

// A float layer type of this test program.
constexpr char kTestRelu[] = "TestRelu";
// Runs at static initialization, so the type is known before a test creates a net that names it.
// The name is a template argument, which is why it is a namespace-scope array: a string literal
// can't be one.
qynetu_test::FloatReluRegistration<kTestRelu> qy_register_TestRelu;

// `head` lands between the net's name and its first layer, so it has to hold net-level fields such
// as `use_winograd: true` and end with a line break. The tests count on the layer order: 0 is the
// Input, 1 the float ReLU, 2 the Output.
std::string relu_net(const std::string& head = "") {
  return R"(name: "drv"
)" + head +
         R"(layer { name: "data" type: "Input" top: "data"
        input_param { shape { dim: 1 dim: 2 dim: 4 dim: 4 } dtype: INT8 } }
layer { name: "relu" type: "TestRelu" bottom: "data" top: "relu" forward_with_float: true output_is_float: true
        input_tensor_is_float: false scaleconvertbacktofloat_input_mul: 0.5 scaleconvertbacktofloat_output_mul: 0.5 }
layer { name: "out" type: "Output" bottom: "relu" }
)";
}

// The "### " lines, without their line breaks.
std::vector<std::string> step_lines(const qynetu_test::LogCapture& log) {
  // Each step is cut at its first colon, so details that follow the colon do not have to be
  // listed. "### Add jfw layer: layer idx = 2" becomes "### Add jfw layer", and three deployed
  // layers give three equal entries.
  std::vector<std::string> steps;
  // Taken by value because the line is trimmed in place; the capture keeps its text for later
  // counts.
  for (std::string line : log.lines) {
    while (!line.empty() && line.front() == '\n') line.erase(line.begin());
    while (!line.empty() && line.back() == '\n') line.pop_back();
    // rfind with position 0 looks at the start of the line alone, so a "###" further inside a line
    // does not make it a step.
    if (line.rfind("###", 0) == 0)
      steps.push_back(
          line.substr(0, line.find(':') == std::string::npos ? line.size() : line.find(':')));
  }
  return steps;
}

// Writes the net into a scratch folder and readies a compiler for it as model 0. Options not set
// here are for the test to set before compile(). The name picks the folder, so two runs that must
// not share files need different names.
struct ModelRun {
  std::string dir;
  qynetu_compiler compiler;
  explicit ModelRun(const std::string& name, const std::string& net = relu_net(),
                    bool use_dyn = false)
      : dir(qynetu_test::scratch_dir(name)) {
    EXPECT_TRUE(qynetu_test::write_jmodel(dir, "net", net));
    // The working directory belongs to the whole process and stays changed after this object is
    // gone. Relative paths such as `./ref_dump` mean this folder until the next ModelRun in the
    // same process.
    EXPECT_EQ(chdir(dir.c_str()), 0);
    compiler.insert_model(dir + "/net.prototxt");
    compiler.insert_weight(dir + "/net.int8jmodel");
    // Model, weight and parameters are three separate inserts, and each model needs all three; the
    // test with two models repeats them in the same way for its second one.
    net_param_t param;
    param.use_dyn = use_dyn;
    compiler.insert_net_param(param);
    compiler.set_target("QY7104X");
    compiler.set_outdir(dir + "/out");
  }
};

// With the error_code overload a folder that does not exist yields the end iterator instead of an
// exception, so it counts as 0 entries. Callers can therefore ask before the folder is made.
size_t entries_in(const std::string& dir) {
  std::error_code ignored;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir, ignored);
       it != std::filesystem::directory_iterator(); ++it)
    ++n;
  return n;
}

// Pins the whole sequence of a checked compile from two sides: the steps the log announces and the
// calls that reach the core. A step that is moved, dropped, repeated or added breaks one of the
// two lists.
TEST(QynetuDriver, StepsInOrderWithTheCoreCallsTheyAnnounce) {
  ModelRun run("steps", relu_net("output_whitelist: \"relu\"\n"));
  // The trace has to start before compile(), and the returned path is what traced_entries() reads
  // afterwards.
  const std::string trace = qynetu_test::start_core_trace(run.dir, true);
  run.compiler.set_dump_data(true);
  // Counted before the compile and compared after it, so dumps left by an earlier run don't
  // matter; what counts is that this compile adds none.
  const size_t working_dumps = entries_in("./ref_dump");
  qynetu_test::LogCapture log;
  EXPECT_EQ(run.compiler.compile(), 0);
  // The three "Add jfw layer" entries stand for the net's three layers. Changing the layers of
  // relu_net() changes this list and the "all 3 layer" text.
  const std::vector<std::string> want = {
      "### Set JFW mode to INT8....",
      "### dlopen() for user-defined layer library `libimpqynetu.so` ...",
      "### Create Jfw",
      "### Load trained weight/etc from binary model",
      "### Set sign_type for the current network and next network... ",
      "### Update batch size of input blobs according to max_n (only when it's > 0)...",
      "### Net info",
      "### Initialize net inputs' data for all input blobs...",
      "### Forward the net once...",
      "### Collecting net inputs and reference top blobs...",
      "### collecting reference output tensors...",
      "### Create qycompiler....",
      "### Deploy all 3 layer to qycompiler...",
      "### Add jfw layer",
      "### Add jfw layer",
      "### Add jfw layer",
      "### add output tensors from whitelist...",
      "### add net input tensors...",
      "### add net output tensors...",
      "### Set tensors' Fix2Float scale...",
      "### Static __compile_with_result_check_opt() with opt=2...",
      "### finish_qycompiler()...",
  };
  EXPECT_EQ(step_lines(log), want);
  EXPECT_EQ(log.count("Warning: no user-define layer library found, ignored."), 1);
  std::vector<std::string> entries;
  for (const auto& e : qynetu_test::traced_entries(trace)) {
    // Entries that begin with "qycpu_" are left out of the comparison, so the list below holds the
    // other calls in the order they were traced.
    if (e.rfind("qycpu_", 0) != 0) entries.push_back(e);
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"create_qycompiler_dir", "set_qycompiler_profile",
                                               "add_dequant_fp_layer", "add_relu_layer",
                                               "add_output_layer_v2", "add_output_layer_v2",
                                               "add_output_layer_v2", "finish_qycompiler"}));
  EXPECT_EQ(log.count("  add_output_layer_v2() for: relu"), 1);
  EXPECT_EQ(log.count("  add_input() for: data"), 1);
  EXPECT_EQ(log.count("  add_output_layer() for: relu"), 1);
  EXPECT_TRUE(std::filesystem::exists(run.dir + "/out/compilation.qymodel"));
  // Every top with data is dumped in layer order, into the output folder
  // with the run's other files (never the working directory).
  const std::string dumps = run.dir + "/out/ref_dump";
  // The number in the dump's file name is read and not assumed. What is pinned is that relu
  // directly follows data: if data has 5, relu must have 6.
  const int data_dump = qynetu_test::dump_number(dumps, "i8_data.dat");
  EXPECT_GT(data_dump, 0);
  EXPECT_EQ(qynetu_test::dump_number(dumps, "fp32_relu.dat"), data_dump + 1);
  EXPECT_EQ(entries_in("./ref_dump"), working_dumps);
  // Turns each logged check failure into a test failure that shows the line itself, which says
  // more than a count that is not zero.
  for (const auto& line : log.with("Check failed")) ADD_FAILURE() << line;
}

// Both ReLUs need `data` as float with the same multiplier. The first conversion has to serve the
// second layer too, so the core sees one dequantize call but two ReLU calls, and the compile must
// still pass its comparison.
TEST(QynetuDriver, TwoFloatLayersShareOneConversionOnTheCModel) {
  ModelRun run("shared_conversion", R"(name: "share"
layer { name: "data" type: "Input" top: "data" zero_point: 5
        input_param { shape { dim: 1 dim: 2 dim: 4 dim: 4 } dtype: INT8 } }
layer { name: "r1" type: "TestRelu" bottom: "data" top: "r1" forward_with_float: true output_is_float: true
        input_tensor_is_float: false scaleconvertbacktofloat_input_mul: 0.5 }
layer { name: "r2" type: "TestRelu" bottom: "data" top: "r2" forward_with_float: true output_is_float: true
        input_tensor_is_float: false scaleconvertbacktofloat_input_mul: 0.5 }
layer { name: "o1" type: "Output" bottom: "r1" }
layer { name: "o2" type: "Output" bottom: "r2" }
)");
  const std::string trace = qynetu_test::start_core_trace(run.dir, true);
  qynetu_test::LogCapture log;
  // A process-wide verbosity switch: it is raised for this compile alone and put back to 0, or the
  // tests that follow in this process would log at level 4 as well.
  FLAGS_v = 4;  // the core's lines of each compared tensor
  EXPECT_EQ(run.compiler.compile(), 0);
  FLAGS_v = 0;
  const auto entries = qynetu_test::traced_entries(trace);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "add_dequant_fp_layer"), 1);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "add_relu_layer"), 2);
  EXPECT_EQ(log.count("`data` was converted before: reusing `data_cpu_cvt_bottom_0`"), 1);
  // A lower bound, so further compared tensors do not break the test.
  EXPECT_GE(log.count("success: check local tensor id = "), 3);
  EXPECT_TRUE(std::filesystem::exists(run.dir + "/out/compilation.qymodel"));
}

// Each row sets options on a fresh compiler in a process of its own, then checks which log lines
// appear and which do not. A new option needs a row, not a new test.
TEST(QynetuDriver, OptionsTable) {
  struct Case {
    // Also the name of the scratch folder, so it has to be unique and usable as a folder name.
    const char* label;
    std::function<void(qynetu_compiler&)> set;
    bool forward;  // hand the calls to the core
    std::vector<std::string> lines;
    std::vector<std::string> absent;
  };
  // The cuts are layer indexes and the cut layer is kept. With three layers, 2 is the last index
  // and deploys the whole net, a negative index does the same, and 1 keeps layers 0 and 1, hence
  // "2 of 3".
  const std::vector<Case> cases = {
      {"cut_at_last",
       [](qynetu_compiler& c) { c.set_cut_at(2); },
       true,
       {"### Deploy all 3 layer to qycompiler...", "  add_input() for: data"},
       {}},
      {"cut_at_negative",
       [](qynetu_compiler& c) { c.set_cut_at(-5); },
       true,
       {"### Deploy all 3 layer to qycompiler...", "  add_output_layer() for: relu"},
       {}},
      {"cut_at_1",
       [](qynetu_compiler& c) {
         // The net's Output layer has index 2 and falls behind the cut, so neither its "Add jfw
         // layer" line nor the step for net output tensors may show up.
         c.set_cut_at(1);
         c.set_compare(false);
       },
       true,
       {"### Deploy 2 of 3 layers (from begining) to qycompiler...",
        "### Set tensors' Fix2Float scale...", "### Forward the net with low memory usage...",
        "qynetu: Input::add_layer_fix8b(): layer-name=data"},
       {"  add_input() for: data", "### Add jfw layer: layer idx = 2",
        "### add net output tensors..."}},
      {"no_compare_low_memory",
       [](qynetu_compiler& c) { c.set_compare(false); },
       true,
       {"### Forward the net with low memory usage...",
        "### Static __qycompile_opt() with opt=2..."},
       {"top name: relu"}},
      {"fp32_io_multiplier_half",
       [](qynetu_compiler& c) {
         // The net gives 0.5 as multiplier on both sides. The input is converted from float to the
         // integer type, so its value is the inverse, 1 / 0.5 = 2; the output goes back to float
         // and keeps 0.5.
         c.set_compare(false);
         c.set_input_as_fp32("data");
         c.set_output_as_fp32("relu");
       },
       true,
       {"## input_as_fp32 tensors: 1", "- data: mul_value=2", "## output_as_fp32 tensors: 1",
        "- relu: mul_value=0.5"},
       {}},
      {"dump_param",
       [](qynetu_compiler& c) {
         // The expected text is just the beginning of the layer's JSON, so fields after `top` can
         // change without touching this row.
         c.set_compare(false);
         c.set_dump_param(true);
       },
       true,
       {"layer_param:{\"name\":\"relu\",\"type\":\"TestRelu\",\"bottom\":[\"data\"],\"top\":["
        "\"relu\"]"},
       {}},
  };
  // The compile runs in a child process, so its working directory, framework mode and trace do not
  // reach the next row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EXIT(
        {
          ModelRun run(c.label);
          qynetu_test::start_core_trace(run.dir, c.forward);
          c.set(run.compiler);
          qynetu_test::LogCapture log;
          run.compiler.compile();
          int missing = 0;
          for (const auto& l : c.lines) {
            // The log is captured in the child and is lost with it. The comparison is therefore
            // done there, and its result comes back as the exit code.
            if (log.count(l) == 0) {
              // Goes to stderr because googletest prints the child's stderr when the exit code is
              // not the expected one; the failure then names the line.
              std::fprintf(stderr, "MISSING: %s\n", l.c_str());
              ++missing;
            }
          }
          for (const auto& l : c.absent) {
            if (log.count(l) != 0) {
              // Unwanted lines add to the same counter as the ones not found, so either kind makes
              // the child exit with 1.
              std::fprintf(stderr, "PRESENT: %s\n", l.c_str());
              ++missing;
            }
          }
          std::exit(missing == 0 ? 0 : 1);
        },
        ExitedWithCode(0), "");
  }
}

TEST(QynetuDriver, ACutKeepingOnlyInputLayersIsRefused) {
  // Layer 0 is the Input layer: the cut would hand the core a net without
  // layers. The front end refuses it before the core is made.
  for (bool compare : {true, false}) {
    // The refusal has to be the same with and without the comparison, since the two settings take
    // different ways through the compile.
    SCOPED_TRACE(compare ? "checked" : "unchecked");
    // The same name as the child's ModelRun uses, so the parent can look into that folder once the
    // child has ended.
    const std::string dir = qynetu_test::scratch_dir(compare ? "cut_at_0" : "cut_at_0_plain");
    // If compile() returned instead of ending the process, the exit(0) after it would give a code
    // other than 255 and fail the test.
    EXPECT_EXIT(
        {
          ModelRun run(compare ? "cut_at_0" : "cut_at_0_plain");
          qynetu_test::start_core_trace(run.dir, true);
          run.compiler.set_cut_at(0);
          run.compiler.set_compare(compare);
          run.compiler.compile();
          std::exit(0);
        },
        ExitedWithCode(255),
        "qynetu: --cut_at=0 keeps only Input layers \\('data'\\): the cut leaves no layer that "
        "computes; cut at a later layer, or give -1 for the whole net");
    // Even the output folder must not exist: the refusal comes before anything is written.
    EXPECT_FALSE(std::filesystem::exists(dir + "/out"));
  }
}

// A type the framework computes (as a concatenation) but no converter takes.
const jfw::LayerRegisterer<float> kUnconverted("UnconvertedConcat", [](const jfw::LayerParameter& p) {
  // The conversion makes the lambda return a pointer to the base class. Without it the deduced
  // type would be a pointer to ConcatLayer, and a lambda turns into a plain function pointer only
  // when the return types match exactly.
  return std::shared_ptr<jfw::Layer<float>>(std::make_shared<jfw::ConcatLayer<float>>(p));
});

// The framework can run this net, so the failure comes from the conversion to the core and not
// from loading the model.
TEST(QynetuDriver, ALayerWithoutConverterEndsTheCompile) {
  const std::string net = R"(name: "noconv"
layer { name: "data" type: "Input" top: "data" input_param { shape { dim: 1 dim: 2 } dtype: INT8 } }
layer { name: "r" type: "UnconvertedConcat" bottom: "data" top: "r" forward_with_float: true output_is_float: true
        input_tensor_is_float: false scaleconvertbacktofloat_input_mul: 0.5 }
)";
  // The two settings stop at different places, which is why the expected messages differ: the
  // checked compile reports the unsupported type, the plain one that create_op() failed.
  for (bool compare : {true, false}) {
    EXPECT_EXIT(
        {
          ModelRun run(compare ? "noconv_compare" : "noconv", net);
          qynetu_test::start_core_trace(run.dir, true);
          run.compiler.set_compare(compare);
          run.compiler.compile();
        },
        ExitedWithCode(255),
        compare ? "!!!!!!!!! Fatal: unsupported layer type: UnconvertedConcat!!!!!!!!!!!"
                : "create_op\\(\\) failed for layer type: UnconvertedConcat\\.");
  }
  // "noconv" is the folder of the run without comparison; a compile that ends in the middle must
  // not leave a model there.
  EXPECT_FALSE(
      std::filesystem::exists(qynetu_test::scratch_dir("noconv") + "/out/compilation.qymodel"));
}

// Holds on to two things: the dynamic path is entered, shown by its step line, and the process
// does not end with code 0. The predicate takes a signal as well as a nonzero code, so how the
// core stops is left open.
TEST(QynetuDriver, DynamicCompilesStopInTheCoreAsTheyDo) {
  for (bool compare : {true, false}) {
    EXPECT_EXIT(
        {
          ModelRun run(compare ? "dyn_compare" : "dyn", relu_net(), true);
          qynetu_test::start_core_trace(run.dir, true);
          run.compiler.set_compare(compare);
          run.compiler.compile();
          std::exit(0);
        },
        [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); },
        compare ? "### Dynamic __compile_ir_with_result_check_opt\\(\\) with opt=2"
                : "### Dynamic __qycompile_ir_opt\\(\\) with opt=2");
  }
}

// One compile() call handles both models in the order of their inserts. They use the same files
// and differ in the net name given with the parameters, so a mix-up shows in the log.
TEST(QynetuDriver, WinogradSwitchNetNameAndTwoModels) {
  ModelRun run("two_models", relu_net("use_winograd: true\n"));
  qynetu_test::start_core_trace(run.dir, true);
  run.compiler.insert_model(run.dir + "/net.prototxt");
  run.compiler.insert_weight(run.dir + "/net.int8jmodel");
  net_param_t named;
  // Replaces the name from the prototxt for this model. Model 0 was inserted without one and is
  // reported as `drv`.
  named.net_name = "second";
  run.compiler.insert_net_param(named);
  run.compiler.set_wino(-1);
  qynetu_test::LogCapture log;
  // Set to the opposite of the net's `use_winograd: true`, so that finding it on afterwards proves
  // that wino -1 took the value from the net.
  jfw::Jfw::set_winograd(false);
  EXPECT_EQ(run.compiler.compile(), 0);
  EXPECT_TRUE(jfw::Jfw::use_winograd());
  // Model 1 compiles into a folder of its own; nothing is overwritten.
  EXPECT_TRUE(std::filesystem::exists(run.dir + "/out/compilation.qymodel"));
  EXPECT_TRUE(std::filesystem::exists(run.dir + "/out_1/compilation.qymodel"));
  EXPECT_EQ(log.count("model 1 compiles into `" + run.dir + "/out_1`"), 1);
  EXPECT_EQ(log.count("name: drv"), 1);
  EXPECT_EQ(log.count("name: second"), 1);
  // Once per model: the look-up of the layer library is repeated for each.
  EXPECT_EQ(log.count("Warning: no user-define layer library found, ignored."), 2);
  for (const auto& line : log.with("Check failed")) ADD_FAILURE() << line;
  // wino 2 leaves the switch as it is.
  ModelRun again("wino2", relu_net("use_winograd: false\n"));
  // Here the net says false and the switch is set to true. Had the net's field been applied, the
  // last check would find it off.
  again.compiler.set_wino(2);
  again.compiler.set_compare(false);
  jfw::Jfw::set_winograd(true);
  again.compiler.compile();
  EXPECT_TRUE(jfw::Jfw::use_winograd());
}

// ReLUs in place on one blob, a chain deeper than real nets: every step of
// the compile on the way (the layer order inside the subnet walks its own
// stack, the look-ups by name use an index, base groups are cut every 1,024
// layers) ends with a model. The length keeps the test within seconds; the
// 100,000-layer chain that overflowed the stack is the subnet test's.
TEST(QynetuDriver, DeepInPlaceChainCompiles) {
  // The first ReLU reads `data` and writes `x`; the others read and write `x`. Each one depends on
  // the one before it through the same blob name.
  std::string net = R"(name: "deep"
layer { name: "data" type: "Input" top: "data" input_param { shape { dim: 1 dim: 2 dim: 4 dim: 4 } dtype: INT8 } }
layer { name: "r0" type: "ReLU" bottom: "data" top: "x" }
)";
  // Starts at 1 because r0 is in the text above. That makes 1,500 ReLUs, and 1,502 layers with
  // Input and Output, enough to pass the 1,024 limit of a base group once.
  for (int i = 1; i < 1500; ++i)
    net += "layer { name: \"r" + std::to_string(i) + "\" type: \"ReLU\" bottom: \"x\" top: \"x\" }\n";
  net += "layer { name: \"out\" type: \"Output\" bottom: \"x\" }\n";
  ModelRun run("deep_chain", net);
  qynetu_test::start_core_trace(run.dir, true);
  run.compiler.set_compare(false);
  run.compiler.set_opt_level(1);
  // In a child process a stack overflow fails this test and does not end the whole test program.
  // _Exit skips static destructors and exit handlers, so the code reflects the compile alone. The
  // model file is still visible to the parent.
  EXPECT_EXIT(std::_Exit(run.compiler.compile() == 0 ? 0 : 1), ExitedWithCode(0), "");
  EXPECT_TRUE(std::filesystem::exists(run.dir + "/out/compilation.qymodel"));
}

TEST(QynetuDriver, UsedSharedObjectsFromTheProcessMaps) {
  ModelRun run("maps");
  qynetu_test::start_core_trace(run.dir, true);
  run.compiler.set_compare(false);
  run.compiler.set_opt_level(1);
  run.compiler.set_list_used_shared_obj(true);
  // The list goes to stdout and not to the log, so LogCapture is not used. A capture has to be
  // ended by GetCapturedStdout() before another one can begin.
  testing::internal::CaptureStdout();
  run.compiler.compile();
  const std::string out = testing::internal::GetCapturedStdout();
  // The slash and the line break pin the whole file name at the end of a path, so a library such
  // as `libjfw.so.1` would not match.
  EXPECT_NE(out.find("/libqynetu.so\n"), std::string::npos) << out;
  EXPECT_NE(out.find("/libjfw.so\n"), std::string::npos) << out;
}

// Two inputs of the same shape and an "im_info", prepared without a compile.
const char* kInputsNet = R"(name: "inputs"
layer { name: "in" type: "Input" top: "a" top: "b" top: "im_info"
        input_param { shape { dim: 2 dim: 3 dim: 8 dim: 6 } shape { dim: 2 dim: 3 dim: 8 dim: 6 } shape { dim: 1 dim: 3 }
                      dtype: UINT8 dtype: UINT8 dtype: FP32 } }
)";

// Loads a net without compiling, so that tests can call resize_input() and initialize_input()
// directly and look at the blobs. `blobs` are plain pointers obtained from `net` and must not be
// used after it is gone.
struct Inputs {
  std::string dir;
  std::unique_ptr<jfw::Net<float>> net;
  std::vector<jfw::Blob<float>*> blobs;
  qynetu_compiler compiler;
  explicit Inputs(const std::string& name, const char* text = kInputsNet)
      : dir(qynetu_test::scratch_dir(name)) {
    EXPECT_TRUE(qynetu_test::write_jmodel(dir, "net", text));
    // The mode is set before the net is created, the same order as in the driver's steps.
    jfw::Jfw::set_mode(jfw::Jfw::INT8);
    net = std::make_unique<jfw::Net<float>>(dir + "/net.prototxt", dir + "/net.int8jmodel",
                                            jfw::TEST, 0, nullptr);
    blobs = net->input_blobs();
    // These parameters get index 0, the model index that resize_input() takes as its second
    // argument. A test that inserts its own has to pass 1.
    compiler.insert_net_param(net_param_t{});
  }
  // Copies count() elements as bytes, which is right for the one-byte inputs `a` and `b` (2 * 3 *
  // 8 * 6 = 288). The FP32 `im_info` has to be read through cpu_data<float>().
  std::vector<uint8_t> bytes(int k) const {
    const auto* p = blobs[k]->cpu_data<uint8_t>();
    return std::vector<uint8_t>(p, p + blobs[k]->count());
  }
};

// Expected data comes from the same generator the compiler uses. The tests thus check which seed,
// bounds and type are chosen for an input, not how the values are spread.
std::vector<uint8_t> generated(int count, int seed, float low, float high) {
  std::vector<uint8_t> v(count);
  qynetu::gen_random_data(v.data(), count, jfw::DTYPE_UINT8, seed, low, high);
  return v;
}

TEST(QynetuNetInputs, ShapesDataFilesAndFolder) {
  // Passed as both bounds where no range was given.
  const float nan = std::nanf("");
  {
    Inputs in("seeds");
    in.compiler.set_seed(11);
    in.compiler.resize_input(in.blobs, 0);
    in.compiler.initialize_input(in.blobs);
    // The seed is the given one plus the input's index: 11 for input 0 and 12 for input 1. Two
    // inputs of equal shape therefore get different data.
    EXPECT_EQ(in.bytes(0), generated(288, 11, nan, nan));
    EXPECT_EQ(in.bytes(1), generated(288, 12, nan, nan));
    const float* info = in.blobs[2]->cpu_data<float>();
    // `im_info` is filled from the shape and not at random: for [2,3,8,6] the last dimension comes
    // first, then the one before it, then 1.
    EXPECT_EQ(std::vector<float>(info, info + 3), (std::vector<float>{6, 8, 1}));
  }
  {
    // max_n replaces dimension 0 except for im_info; given shapes take precedence.
    Inputs in("max_n");
    net_param_t p;
    p.max_n = 4;
    in.compiler.insert_net_param(p);
    in.compiler.resize_input(in.blobs, 1);
    EXPECT_EQ(in.blobs[0]->shape(), (std::vector<int>{4, 3, 8, 6}));
    EXPECT_EQ(in.blobs[2]->shape(), (std::vector<int>{1, 3}));
    // One shape is given for three inputs, so it applies to input 0. Input 1 keeps the batch of 4
    // from max_n.
    in.compiler.set_shapes("[1,3,2,2]");
    in.compiler.resize_input(in.blobs, 1);
    EXPECT_EQ(in.blobs[0]->shape(), (std::vector<int>{1, 3, 2, 2}));
    EXPECT_EQ(in.blobs[1]->shape(), (std::vector<int>{4, 3, 8, 6}));
  }
  {
    // A range for every ordinary input, a description for its own input
    // (held inside the type, not wrapped).
    Inputs in("ranges");
    in.compiler.set_input_range("3,5");
    // The fields are input index, type, lower and upper bound. The 256 does not fit uint8 and is
    // held at 255; wrapped it would become 0.
    in.compiler.set_descs("[1,uint8,250,256]");
    in.compiler.initialize_input(in.blobs);
    EXPECT_EQ(in.bytes(0), generated(288, 0, 3, 5));
    EXPECT_EQ(in.bytes(1), generated(288, 1, 250, 255));
  }
  {
    // "-" keeps input 0; a file fills input 1; the folder's file wins over it.
    Inputs in("files");
    // Exactly as long as the tensor, since any other size is refused. The two byte values tell
    // which file was read.
    const std::string file(288, '\x07'), folder_file(288, '\x09');
    qynetu_test::write_file(in.dir + "/b.bin", file);
    std::filesystem::create_directories(in.dir + "/folder");
    qynetu_test::write_file(in.dir + "/folder/input1.bin", folder_file);
    in.compiler.set_input("-," + in.dir + "/b.bin");
    in.compiler.initialize_input(in.blobs);
    EXPECT_EQ(in.bytes(0), generated(288, 0, nan, nan));
    EXPECT_EQ(in.bytes(1), std::vector<uint8_t>(288, 7));
    in.compiler.set_input_folder(in.dir + "/folder");
    in.compiler.initialize_input(in.blobs);
    EXPECT_EQ(in.bytes(1), std::vector<uint8_t>(288, 9));
    EXPECT_EQ(in.bytes(0), generated(288, 0, nan, nan));  // input0.bin is missing: kept
    // A FIFO (whose open waits for a writer) or a folder is no input file,
    // as --input or in the folder: refused at once, naming it (a wait ends
    // by the alarm).
    ASSERT_EQ(mkfifo((in.dir + "/fifo.bin").c_str(), 0600), 0);
    // A folder under the name of an input file, to show that the name alone is not enough.
    std::filesystem::create_directories(in.dir + "/fifo_folder/input0.bin");
    ASSERT_EQ(mkfifo((in.dir + "/fifo_folder/input1.bin").c_str(), 0600), 0);
    std::filesystem::create_directories(in.dir + "/npy_folder");
    // The first bytes of a .npy file. The hex escape ends before the N because N is no hex digit;
    // a letter from A to F there would be taken into it.
    qynetu_test::write_file(in.dir + "/npy_folder/input0.npy", "\x93NUMPY");
    const struct {
      std::string input, folder, line;
    } refused[] = {
        {"-," + in.dir + "/fifo.bin", "",
         "the input file .*/fifo.bin is not a regular file \\(a device, FIFO or socket\\)"},
        {"", in.dir + "/fifo_folder", "the input file .*/fifo_folder/input0.bin is a folder"},
        {"/dev/zero", "", "the input file /dev/zero is not a regular file"},
        // A folder that is not there, or holds the inputs in another form,
        // would leave every input generated without a word.
        {"", in.dir + "/no_folder", "--input_folder=.*/no_folder: No such file or directory"},
        {"", in.dir + "/b.bin", "--input_folder=.*/b.bin is not a folder"},
        {in.dir + "/npy_folder/input0.npy", "",
         "--input: .*/input0.npy is a NumPy array \\(.npy\\); qynetu reads the raw values of "
         "each input"},
        {"", in.dir + "/npy_folder",
         "--input_folder=.*/npy_folder holds input0.npy, but qynetu reads input0.bin \\(the raw "
         "values of input 0\\): save them with numpy's tofile"},
    };
    for (const auto& r : refused) {
      // Both options are set for each row, so none is left over from the row before.
      in.compiler.set_input(r.input);
      in.compiler.set_input_folder(r.folder);
      // The alarm's signal would kill the child, which is not an exit with code 255, so a blocking
      // open shows up as a failed test after ten seconds.
      EXPECT_EXIT(
          {
            alarm(10);
            in.compiler.initialize_input(in.blobs);
          },
          testing::ExitedWithCode(255), r.line)
          << r.input << r.folder;
    }
    // The folder at input 0 was refused first and hid the FIFO at input 1. With it removed, the
    // check gets that far.
    std::filesystem::remove(in.dir + "/fifo_folder/input0.bin");
    in.compiler.set_input("");
    in.compiler.set_input_folder(in.dir + "/fifo_folder");
    EXPECT_EXIT(
        {
          alarm(10);
          in.compiler.initialize_input(in.blobs);
        },
        testing::ExitedWithCode(255), "the input file .*/fifo_folder/input1.bin is not a regular");
  }
  {
    // The blob names select the value range. The third input has a similar name but gets ordinary
    // data, so the match is not on "Tile_input" alone.
    const char* special = R"(name: "special"
layer { name: "in" type: "Input" top: "Tile_input_1" top: "ConstantFill_input_1" top: "Tile_input_2"
        input_param { shape { dim: 500 } dtype: INT32 dtype: INT32 dtype: INT8 } }
)";
    Inputs in("special", special);
    in.compiler.initialize_input(in.blobs);
    const int* tile = in.blobs[0]->cpu_data<int>();
    const int* fill = in.blobs[1]->cpu_data<int>();
    // 500 values are enough to expect both ends of a range: if the draws are even, one given value
    // out of 32 stays out with a chance of about 1 in 8 million.
    EXPECT_EQ(*std::min_element(tile, tile + 500), 1);
    EXPECT_EQ(*std::max_element(tile, tile + 500), 16);
    EXPECT_EQ(*std::min_element(fill, fill + 500), 1);
    EXPECT_EQ(*std::max_element(fill, fill + 500), 32);
    EXPECT_EQ(in.blobs[1]->get_blob_type(), jfw::BLOB_NEURON_SHAPE);
    const signed char* other = in.blobs[2]->cpu_data<signed char>();
    // Far below the 1 to 16 of the special input, so the small range was not applied here.
    EXPECT_LT(*std::min_element(other, other + 500), -100);  // an ordinary int8 input
  }
}

// --shapes that change a convolution's input channels stop the compile with
// one line naming the input, both shapes and the layer (no assertion of the
// graph language's builders): a plain one and a grouped one.
TEST(QynetuNetInputs, GivenShapesThatMissTheWeightsEndWithOneLine) {
  struct Row {
    const char* label;
    std::string layers, shapes, line;
  };
  // The channels are dimension 1 of the shape. The second row also changes the batch from 1 to 2,
  // but the line it expects is about the channels.
  const Row rows[] = {
      {"four channels into a three-channel convolution",
       qynetu_test::conv_layer("conv", "data", {3, 4, 3, 1, 1, 1, true, "", "", 6}, 5), "[1,4,8,8]",
       "--shapes gives input `data` \\[1,4,8,8\\] \\(the model's \\[1,3,8,8\\]\\): layer 'conv' "
       "\\(Convolution\\) has weights for 3 input channels, the shape gives 4"},
      {"two channels more into a grouped convolution",
       qynetu_test::conv_layer("dw", "data", {3, 3, 3, 1, 1, 3, true, "", "", 6}, 7), "[2,5,8,8]",
       "--shapes gives input `data` \\[2,5,8,8\\] \\(the model's \\[1,3,8,8\\]\\): layer 'dw' "
       "\\(Convolution\\) has weights for 3 input channels, the shape gives 5"},
  };
  for (const Row& r : rows) {
    const std::string dir = qynetu_test::scratch_dir("given_shapes");
    ASSERT_TRUE(
        qynetu_test::write_jmodel(dir, "net", qynetu_test::input_layer(3, 8, 8) + r.layers));
    EXPECT_EXIT(qynetu_test::compile_qy7104x_and_exit(
                    dir, dir + "/net.prototxt", dir + "/net.int8jmodel", r.shapes, dir + "/out", 0),
                ExitedWithCode(255), r.line)
        << r.label;
    EXPECT_FALSE(std::filesystem::exists(dir + "/out/compilation.qymodel")) << r.label;
  }
}

// Each row misuses one option and expects the process to end with code 255 and a message that
// tells the user what is wrong. A row whose call returns fails the test.
TEST(QynetuNetInputs, BadInputEndsWithOneLine) {
  struct Case {
    const char* label;
    std::function<void(Inputs&)> run;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"open_shape",
       [](Inputs& in) {
         in.compiler.set_shapes("[1,3");
         in.compiler.resize_input(in.blobs, 0);
       },
       "I can't breathe: invalid shapes \\[1,3"},
      {"letter",
       [](Inputs& in) {
         in.compiler.set_shapes("[1,x]");
         in.compiler.resize_input(in.blobs, 0);
       },
       "unexpected 'x'"},
      {"eleven_digits",
       [](Inputs& in) {
         // Larger than 2147483647, the greatest 32-bit int; it must be reported and not cut to
         // some other size.
         in.compiler.set_shapes("[12345678901,3,8,6]");
         in.compiler.resize_input(in.blobs, 0);
       },
       "does not fit a 32-bit int"},
      {"rank",
       [](Inputs& in) {
         in.compiler.set_shapes("[1,3,8]");
         in.compiler.resize_input(in.blobs, 0);
       },
       "rank must match! --shapes gives the input .* the shape \\[1,3,8\\] of rank 3, but the "
       "model's input is .* \\(rank 4\\): give one size per axis"},
      // No dimension below 1, whatever the parser made of the text.
      {"zero",
       [](Inputs& in) {
         in.compiler.set_shapes("[1,3,0,6]");
         in.compiler.resize_input(in.blobs, 0);
       },
       "the shape \\[1,3,0,6\\] given for input `.*` has the dimension 0: every dimension of "
       "an input must be at least 1"},
      {"empty_item",
       [](Inputs& in) {
         // The parser makes 0 of the empty place between the commas, so this ends in the same
         // check as the row above.
         in.compiler.set_shapes("[1,,8,6]");
         in.compiler.resize_input(in.blobs, 0);
       },
       "has the dimension 0"},
      {"descs_type",
       [](Inputs& in) {
         in.compiler.set_descs("[0,float]");
         in.compiler.initialize_input(in.blobs);
       },
       "Invalid data type float in \\[0,float\\]: --descs takes fp32, int16, int32, int8, uint16, uint32 or uint8"},
      {"descs_index",
       [](Inputs& in) {
         in.compiler.set_descs("[5,uint8]");
         in.compiler.initialize_input(in.blobs);
       },
       "descs: input index 5 out of range \\(3 net inputs\\)"},
      {"descs_other_type",
       [](Inputs& in) {
         // A description has to agree with the blob's own type; it does not convert the input.
         in.compiler.set_descs("[0,int8]");
         in.compiler.initialize_input(in.blobs);
       },
       "blob dtype:u8 is different with given dtype:i8"},
      {"range_one",
       [](Inputs& in) {
         in.compiler.set_input_range("1");
         in.compiler.initialize_input(in.blobs);
       },
       "`input_range` option must contains two numbers"},
      {"file_missing",
       [](Inputs& in) {
         in.compiler.set_input(in.dir + "/none.bin");
         in.compiler.initialize_input(in.blobs);
       },
       "File .*/none.bin open failed!"},
      {"file_short",
       [](Inputs& in) {
         qynetu_test::write_file(in.dir + "/s.bin", std::string(287, 'x'));
         in.compiler.set_input(in.dir + "/s.bin");
         in.compiler.initialize_input(in.blobs);
       },
       "\\(287 vs. 288\\) File size does not match tensor size!"},
      {"file_long",
       [](Inputs& in) {
         // The dash skips input 0, so the size check is reached through input 1 here.
         qynetu_test::write_file(in.dir + "/l.bin", std::string(289, 'x'));
         in.compiler.set_input("-," + in.dir + "/l.bin");
         in.compiler.initialize_input(in.blobs);
       },
       "File size does not match tensor size!"},
      {"folder_long",
       [](Inputs& in) {
         qynetu_test::write_file(in.dir + "/input0.bin", std::string(289, 'x'));
         in.compiler.set_input_folder(in.dir);
         in.compiler.initialize_input(in.blobs);
       },
       "File size does not match tensor size!"},
      {"more_files",
       [](Inputs& in) {
         // The number of entries is checked against the net's 3 inputs even though each one is
         // just a dash.
         in.compiler.set_input("-,-,-,-");
         in.compiler.initialize_input(in.blobs);
       },
       "num_input_blob_files=4 is bigger than num_input_blobs=3: --input gives one file per "
       "input, commas between them"},
      // A file for an input the net lacks would go unused without a word.
      {"folder_extra",
       [](Inputs& in) {
         // Input indexes start at 0, so with 3 inputs this is the first name that belongs to none.
         qynetu_test::write_file(in.dir + "/input3.bin", std::string(4, 'x'));
         in.compiler.set_input_folder(in.dir);
         in.compiler.initialize_input(in.blobs);
       },
       "holds input3.bin, which no input reads: the net has 3 inputs, read from input0.bin, "
       "input1.bin, input2.bin"},
      {"short_im_info",
       [](Inputs& in) {
         // The blob is reshaped directly, since the size needed for the width, height and scale
         // values is checked when it is filled.
         in.blobs[2]->Reshape({2});
         in.compiler.initialize_input(in.blobs);
       },
       "input `im_info` holds 2 elements; it needs 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The expected line is searched in the child's stderr only. The dup2 sends stdout there as
    // well, so a message is found whichever of the two it is printed to.
    EXPECT_EXIT(
        {
          dup2(2, 1);
          Inputs in(c.label);
          c.run(in);
        },
        ExitedWithCode(255), c.line);
  }
  // A model without an Input layer.
  EXPECT_EXIT(
      {
        ModelRun run("no_input", "name: \"x\"\nlayer { name: \"o\" type: \"Output\" }\n");
        run.compiler.compile();
      },
      ExitedWithCode(255), "The model should have at least 1 network input!");
}

}  // namespace
