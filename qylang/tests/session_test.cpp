// Session functions and the op-builder protocol, observed through the
// core-call trace and, with forwarding, through the core compiler itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "qylang.h"
#include "qylang_test_util.h"
#include "trace_json.h"

using namespace qylang;
using qytest::ChildRun;
using qytest::error_prefix;
using qytest::report_line;
using qytest::run_child;
using qytest::test_relu;
using qytest::trace_lines;

namespace {

// A child process in a fresh folder, tracing core calls to <folder>/trace.
struct TracedChild {
  // One folder per object, so runs of different cases cannot read each other's trace or model
  // output.
  std::string dir = qytest::temp_dir();
  // The child gets this path after it has changed folder, while the parent reads it from its own
  // folder. Both reach the same file as long as dir is an absolute path.
  std::string trace() const { return dir + "/trace"; }

  // The body runs in the child, so the folder change, the environment and the session globals it
  // sets do not reach the test process. What comes back is the exit status and the captured
  // output; the parent reads the trace and the written files from the folder afterwards. A
  // variable that is not asked for stays as the child inherited it.
  ChildRun run(const std::function<void()>& body, bool forward = false,
               const char* debug_middle = nullptr) const {
    return run_child([&] {
      // Status 90 marks a failed folder change. _exit ends the child at once, without the exit
      // handlers and static destructors of the test program it was started from.
      if (chdir(dir.c_str()) != 0) _exit(90);
      // The environment is set before the body runs, so that the first core call of the body
      // already finds the trace file named.
      setenv("QYLANG_TRACE_FILE", trace().c_str(), 1);
      if (forward) setenv("QYLANG_TRACE_FORWARD", "1", 1);
      // The test is for null, not for content: whatever text the caller passes is set in the
      // child.
      if (debug_middle != nullptr) setenv("QYLANG_DEBUG_MIDDLE_TENSORS", debug_middle, 1);
      body();
    });
  }
  // Removes the folder with the trace and any model in it, so a test must read both while the
  // object lives. The overload with an error code is used because an exception leaving a
  // destructor would end the test program.
  ~TracedChild() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// Negative values, a zero and positive values, all exact in binary, so the results print in short
// form. ReLU turns them into 0, 2, 0, 4, 0, 0, 3.5, 1.
const float kInput[8] = {-1.5f, 2.0f, -0.25f, 4.0f, 0.0f, -8.0f, 3.5f, 1.0f};

// x -> ReLU -> y, the output marked and compiled with the check.
void relu_session(bool perturb) {
  // BOTH makes the later test_relu add a layer to the core graph and also compute y on the host.
  // The folder "o" is relative to the child's folder, which is why the model is looked for under
  // dir + "/o".
  init(BOTH, "QY7104X", "o");
  Tensor x("x", FLOAT32, 1, 2, 2, 2);
  // The data must be in place before test_relu, because the host result is computed during that
  // call.
  x.set_data(reinterpret_cast<const char*>(kInput));
  Tensor y("y", FLOAT32);
  test_relu(x, y);
  // Element 1 holds ReLU(2.0) = 2. Changing it to 1000 after the host computation and before the
  // compile gives the check a reference value that is off by 998, while the layer itself stays
  // right.
  if (perturb) static_cast<float*>(y.get_memdata()->data())[1] = 1000.0f;
  add_output("y");
  // The host bytes of x and y serve as input and reference here, so both tensors must still hold
  // their data at this point.
  compile_with_check("net", {&x}, {&y});
  deinit();
}

TEST(QylangSession, CoreCallsOfACheckedCompileInOrder) {
  TracedChild child;
  ChildRun run = child.run([] { relu_session(false); });
  ASSERT_EQ(run.status, 0) << run.out;
  // Creating the compiler and the first compile are tried in a child first
  // (a core refusal there raises instead of ending the process): the trace
  // holds each of them twice.
  const std::string create = R"({"entry":"create_qycompiler_dir","args":["QY7104X","o"]})";
  // The core calls of one checked compile with default arguments: profile 0, net config 2, margin
  // 0, then the compile with the names and counts of inputs and outputs. The three settings come
  // first because they apply to the compile that follows.
  const std::vector<std::string> compile = {
      R"({"entry":"set_qycompiler_profile","args":[0]})",
      R"({"entry":"__qycompile_set_net_config","args":[2]})",
      R"({"entry":"__qycompile_set_fixpoint_cmp_margin","args":[0]})",
      R"({"entry":"compile_with_result_check","args":[["x"],1,["y"],1,"net"]})",
  };
  // The flag goes to 1 before the layer is added and back to 0 after it, which brackets the
  // compile path of the builder. y was declared without a shape, so its [1,2,2,2] in the layer
  // call shows that the shape was inferred from x. The output is marked once, after the flag is
  // down.
  std::vector<std::string> expect = {
      create,
      create,
      R"({"entry":"set_layer_qylang_flag","args":[1]})",
      R"({"entry":"add_relu_layer","args":[[1,2,2,2],4,"x",[1,2,2,2],4,"y",0,0]})",
      R"({"entry":"set_layer_qylang_flag","args":[0]})",
      R"({"entry":"add_output_layer_v2","args":["y"]})",
  };
  // Once for the trial child and once for the process itself; both append to the same trace.
  for (int trial = 0; trial < 2; ++trial)
    expect.insert(expect.end(), compile.begin(), compile.end());
  // The release stands once, since deinit runs in the real process and not in the trial.
  expect.push_back(R"({"entry":"finish_qycompiler","args":[]})");
  // The whole list is compared, so an extra call, a missing one or a changed order fails.
  EXPECT_EQ(trace_lines(child.trace()), expect);
}

// The same program against the core compiler: the chip's results on the C
// model must match the host ReLU, and a wrong host result must stop the
// compile before any model is written.
TEST(QylangSession, CheckedCompileOnTheCModel) {
  // Both runs are needed: the true one shows that the check really compares, the false one that a
  // right result passes it.
  for (bool perturb : {false, true}) {
    TracedChild child;
    ChildRun run = child.run([&] { relu_session(perturb); }, /*forward=*/true);
    // Looked up while child is alive, since its destructor deletes the folder.
    const bool model = std::filesystem::exists(child.dir + "/o/compilation.qymodel");
    if (perturb) {
      // Any nonzero status will do, as the refusal comes out of the core compiler and not from a
      // status this test defines.
      EXPECT_NE(run.status, 0) << run.out;
      EXPECT_FALSE(model);
    } else {
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_TRUE(model);
    }
  }
}

TEST(QylangSession, ComputeCpuReachesOnlyTheLayerFlag) {
  TracedChild child;
  ChildRun run = child.run([] {
    // In this mode init creates no compiler; the chip name is still recorded, and both facts are
    // printed at the end of the body.
    init(COMPUTE_CPU, "QY7104", "");
    Tensor x("x", FLOAT32, 8);
    x.set_data(reinterpret_cast<const char*>(kInput));
    Tensor y("y", FLOAT32);
    test_relu(x, y);
    // With no compiler to mark the output in, this must pass without a core call; the trace check
    // below would show one.
    add_output("y");
    float out[8];
    // Copies the host result out; the buffer must hold the 8 floats, or 32 bytes, of y.
    y.get_data(reinterpret_cast<char*>(out));
    for (float v : out) printf("%g ", v);
    printf("| %s %d", IRBuilder::chip_name_.c_str(), p_qycompiler == nullptr);
  });
  ASSERT_EQ(run.status, 0);
  // The three negative inputs and the zero come out as 0. A negative zero would print as -0, so
  // the zeros must be positive too. The last 1 says that p_qycompiler is null.
  EXPECT_EQ(run.out, "0 2 0 4 0 0 3.5 1 | QY7104 1");
  // Reads of the layer flag are left out of trace_lines unless asked for, and here they are the
  // very calls under test.
  const std::vector<std::string> lines = trace_lines(child.trace(), /*with_flag_reads=*/true);
  // Without this check an empty trace would let the loop below pass without comparing a line.
  EXPECT_FALSE(lines.empty());
  for (const std::string& l : lines) EXPECT_EQ(l, R"({"entry":"get_layer_qylang_flag","args":[]})");
}

TEST(QylangSession, CompileSaveAndDeinitCalls) {
  // what labels a failure, body is the program run in the child, expect is its full trace in
  // order.
  struct Case {
    std::string what;
    std::function<void()> body;
    std::vector<std::string> expect;
  };
  // Without a folder argument init goes through create_qycompiler and not create_qycompiler_dir;
  // the default chip name shows in the argument.
  const std::string create = R"({"entry":"create_qycompiler","args":["QY7104"]})";
  const std::string finish = R"({"entry":"finish_qycompiler","args":[]})";
  // Creating the compiler and the first compile of a session run in a trial
  // child first: the trace holds each twice.
  std::vector<Case> cases = {
      {"compile static",
       [] {
         init(COMPILE_TPU);
         // The second argument arrives as the number in __qycompile_opt, and the fourth becomes
         // the profile: true gives 1.
         compile("n", 1, false, true);
         deinit();
       },
       {create, create, R"({"entry":"set_qycompiler_profile","args":[1]})",
        R"({"entry":"__qycompile_opt","args":["n",1]})",
        R"({"entry":"set_qycompiler_profile","args":[1]})",
        R"({"entry":"__qycompile_opt","args":["n",1]})", finish}},
      {"compile dynamic",
       [] {
         init(COMPILE_TPU);
         // The third argument picks the dynamic form, which replaces __qycompile_opt by
         // __qycompile_ir_opt. The level 0 is passed on unchanged.
         compile("n", 0, true);
         deinit();
       },
       {create, create, R"({"entry":"set_qycompiler_profile","args":[0]})",
        R"({"entry":"__qycompile_ir_opt","args":["n",0]})",
        R"({"entry":"set_qycompiler_profile","args":[0]})",
        R"({"entry":"__qycompile_ir_opt","args":["n",0]})", finish}},
      {"checked dynamic",
       [] {
         init(BOTH);
         Tensor a("a", FLOAT32, 2), b("b", FLOAT32, 2), r("r", FLOAT32, 2);
         // After the tensor lists come net config 6, dynamic true, profile flag false and margin
         // 3. The trace shows them as 6, the _ir_ entry point, 0 and 3, so a swap of two arguments
         // would be seen.
         compile_with_check("n", {&a, &b}, {&r}, 6, true, false, 3);
         deinit();
       },
       {create, create, R"({"entry":"set_qycompiler_profile","args":[0]})",
        R"({"entry":"__qycompile_set_net_config","args":[6]})",
        R"({"entry":"__qycompile_set_fixpoint_cmp_margin","args":[3]})",
        R"({"entry":"compile_ir_with_result_check","args":[["a","b"],2,["r"],1,"n"]})",
        R"({"entry":"set_qycompiler_profile","args":[0]})",
        R"({"entry":"__qycompile_set_net_config","args":[6]})",
        R"({"entry":"__qycompile_set_fixpoint_cmp_margin","args":[3]})",
        R"({"entry":"compile_ir_with_result_check","args":[["a","b"],2,["r"],1,"n"]})", finish}},
      {"address form",
       [] {
         init(BOTH);
         Tensor a("a", FLOAT32, 2);
         // The reference is handed over as a bare address, so the array has to outlive the compile
         // call.
         float ref[2] = {1, 2};
         // Gives the outputs by name and address instead of as tensors. The core calls are those
         // of the tensor form with its defaults.
         compile_with_check_py("n", {&a}, {"r"}, {reinterpret_cast<long long>(ref)});
         deinit();
       },
       {create, create, R"({"entry":"set_qycompiler_profile","args":[0]})",
        R"({"entry":"__qycompile_set_net_config","args":[2]})",
        R"({"entry":"__qycompile_set_fixpoint_cmp_margin","args":[0]})",
        R"({"entry":"compile_with_result_check","args":[["a"],1,["r"],1,"n"]})",
        R"({"entry":"set_qycompiler_profile","args":[0]})",
        R"({"entry":"__qycompile_set_net_config","args":[2]})",
        R"({"entry":"__qycompile_set_fixpoint_cmp_margin","args":[0]})",
        R"({"entry":"compile_with_result_check","args":[["a"],1,["r"],1,"n"]})", finish}},
      // A saved jmodel: the compiler is released without writing a model.
      {"save then deinit",
       [] {
         init(COMPILE_TPU, "QY7104", "out");
         // Saving is not tried in a child first: the trace holds it once, unlike the creation
         // before it.
         save_jmodel("j");
         deinit();
       },
       {R"({"entry":"create_qycompiler_dir","args":["QY7104","out"]})",
        R"({"entry":"create_qycompiler_dir","args":["QY7104","out"]})",
        R"({"entry":"_qycompiler_save_jmodel","args":["j"]})",
        R"({"entry":"delete_qycompiler","args":[]})"}},
      {"save compile deinit",
       [] {
         init(COMPILE_TPU);
         save_jmodel("j");
         // A compile after the save brings the normal release back: deinit ends with
         // finish_qycompiler here and with delete_qycompiler in the case above.
         compile("n");
         deinit();
       },
       {create, create, R"({"entry":"_qycompiler_save_jmodel","args":["j"]})",
        R"({"entry":"set_qycompiler_profile","args":[0]})",
        R"({"entry":"__qycompile_opt","args":["n",2]})",
        R"({"entry":"set_qycompiler_profile","args":[0]})",
        R"({"entry":"__qycompile_opt","args":["n",2]})", finish}},
      {"adopted compiler, cpu mode",
       [] {
         // The address of an int stands in for a compiler handle. That works because the run only
         // records the core calls and does not forward them, so the handle is not used as a
         // compiler.
         static int other;
         set_qycompiler(&other);
         set_mode(COMPILE_TPU);
         add_output("o");
         // The mode decides, not the handle: the compiler is still set, yet the output "p" leaves
         // no call. There is no create or finish either, since the body calls neither init nor
         // deinit.
         set_mode(COMPUTE_CPU);
         add_output("p");
       },
       {R"({"entry":"add_output_layer_v2","args":["o"]})"}},
  };
  for (const Case& c : cases) {
    TracedChild child;
    // A process for each case, because the mode, the compiler and the build records are global and
    // would carry over.
    ChildRun run = child.run(c.body);
    EXPECT_EQ(run.status, 0) << c.what << run.out;
    EXPECT_EQ(trace_lines(child.trace()), c.expect) << c.what;
  }
}

// Sizes of the build records and the reference data after each step.
std::string records() {
  return std::to_string(IRBuilder::built_tensors.size()) + "/" +
         std::to_string(IRBuilder::ref_data.size()) + " ";
}

TEST(QylangSession, DebugReferenceDataAndWhenRecordsAreCleared) {
  TracedChild child;
  ChildRun run = child.run(
      [] {
        // Traces the two kinds of record separately. The first group of output gives the reference
        // entries of y and z, and the eight pairs after the bar give the record sizes in the order
        // of the calls to records().
        init(BOTH);
        Tensor x("x", FLOAT32, 8), y("y", FLOAT32), z("z", FLOAT32);
        x.set_data(reinterpret_cast<const char*>(kInput));
        test_relu(x, y);
        test_relu(y, z);
        // Each entry holds the host bytes of its output.
        for (Tensor* t : {&y, &z}) {
          const std::vector<char>& e = IRBuilder::ref_data[t->name()];
          // Prints 1 if the entry has 8 floats of 4 bytes and equals the host bytes of the tensor.
          printf("%d ", e.size() == 32 && memcmp(e.data(), t->get_memdata()->data(), 32) == 0);
        }
        // The addresses are those of the entries' own storage, and they must be taken before the
        // compile below clears the map. The same addresses are expected in the qy_add_ref_data
        // calls.
        printf("%p %p | ", static_cast<const void*>(IRBuilder::ref_data["y"].data()),
               static_cast<const void*>(IRBuilder::ref_data["z"].data()));
        printf("%s", records().c_str());
        // Setting the mode that is already set is no change, so the pair stays 3/2: x, y and z as
        // tensors, y and z as references.
        set_mode(BOTH);
        printf("%s", records().c_str());  // the same mode keeps them
        // A compile ends the build and clears both kinds of record, giving 0/0.
        compile_with_check("n", {&x}, {&z});
        printf("%s", records().c_str());
        Tensor a("a", FLOAT32, 2), b("b", FLOAT32);
        test_relu(a, b);
        printf("%s", records().c_str());
        init(BOTH);
        printf("%s", records().c_str());  // init: reference data only
        Tensor e("e", FLOAT32);
        test_relu(b, e);
        // A real change of mode does the opposite of init: the built tensors go and the reference
        // data stays. The entry of e is what remains, so the pair is 0/1.
        set_mode(COMPILE_TPU);
        printf("%s", records().c_str());
        set_mode(BOTH);
        Tensor c("c", FLOAT32, 2), d("d", FLOAT32);
        test_relu(c, d);
        compile("n");
        printf("%s", records().c_str());
        // c was an input before the compile and is an output now. Within one build this would be
        // refused as an output that is the input of the function, so it also relies on the cleared
        // records.
        test_relu(d, c);
        deinit();
        printf("%s", records().c_str());
      },
      false, "1");
  ASSERT_EQ(run.status, 0) << run.out;
  const size_t bar = run.out.find(" | ");
  ASSERT_NE(bar, std::string::npos);
  // Skips the three characters of the bar. The pairs belong, in order, to the build, the repeated
  // mode, the checked compile, the second build, init, the mode change, the plain compile and
  // deinit.
  EXPECT_EQ(run.out.substr(bar + 3), "3/2 3/2 0/0 2/1 2/0 0/1 0/0 0/0 ");
  // The output starts with "1 1 ", four characters, followed by the two addresses up to the bar;
  // hence the start at 4 and the length bar - 4.
  const std::string addresses = run.out.substr(4, bar - 4);
  const std::string y_addr = addresses.substr(0, addresses.find(' '));
  const std::string z_addr = addresses.substr(addresses.find(' ') + 1);
  std::vector<std::string> refs;
  for (const std::string& l : trace_lines(child.trace())) {
    if (l.find("qy_add_ref_data") != std::string::npos) refs.push_back(l);
  }
  // An assertion that stops the test, since the next lines index the first two entries.
  ASSERT_GE(refs.size(), 2u);
  EXPECT_EQ(refs[0], R"({"entry":"qy_add_ref_data","args":["y",")" + y_addr + "\"]}");
  EXPECT_EQ(refs[1], R"({"entry":"qy_add_ref_data","args":["z",")" + z_addr + "\"]}");
  EXPECT_EQ(run.out.substr(0, 4), "1 1 ");
  EXPECT_EQ(refs.size(), 6u);  // y, z, b, e, d, c: one per output of a BOTH build
}

TEST(QylangSession, NoDebugReferenceDataUnlessBothPathsRun) {
  // A mode with a single path must leave out both signs of the feature: the entry in ref_data and
  // the core call.
  for (QyLangMode mode : {COMPILE_TPU, COMPUTE_CPU}) {
    TracedChild child;
    ChildRun run = child.run(
        [&] {
          init(mode);
          Tensor x("x", FLOAT32, 2), y("y", FLOAT32);
          test_relu(x, y);
          printf("%zu", IRBuilder::ref_data.size());
        },
        false, "");
    EXPECT_EQ(run.out, "0");
    for (const std::string& l : trace_lines(child.trace()))
      EXPECT_EQ(l.find("qy_add_ref_data"), std::string::npos) << l;
  }
}

// Builds whose compute path grows the output beyond what the compile path
// sized.
class GrowOnHostBuilder : public qytest::ReluTestBuilder {
 public:
  using ReluTestBuilder::ReluTestBuilder;
  // The flag is up while the compile path runs, so that path sizes the output to 2 elements and
  // the host path then asks for 8.
  void reshape() override { outputs_[0]->reshape(get_layer_qylang_flag() ? 2 : 8); }
  // Adds no layer, which leaves the size change as the one thing this builder puts to the test.
  void build_for_npu() override {}
};

TEST(QylangSession, ProtocolRefusals) {
  // line is the message without the common prefix but with its line end.
  struct Case {
    std::string what;
    QyLangMode mode;
    std::function<void()> body;
    std::string line;
  };
  std::vector<Case> cases = {
      {"redeclared", COMPUTE_CPU,
       [] {
         // x and x2 are different objects with one name. The name identifies a tensor within a
         // build, so shape {3} after {2} is a conflict.
         Tensor x("x", FLOAT32, 2), y("y", FLOAT32), x2("x", FLOAT32, 3), z("z", FLOAT32);
         test_relu(x, y);
         test_relu(x2, z);
       },
       "Tensor (name: x) is redeclared without the same shape\n"},
      {"coefficient output", BOTH,
       [] {
         // The output is declared as a coefficient with a shape of its own; the type alone is what
         // the builder objects to.
         Tensor x("x", FLOAT32, 2), y("y", FLOAT32, COEFF_TENSOR, std::vector<int>{2});
         test_relu(x, y);
       },
       "COEFF_TENSOR is used as op's 0-th output\n"},
      {"unknown-type output", COMPUTE_CPU,
       [] {
         Tensor x("x", FLOAT32, 2), y("y", FLOAT32, UNKNOWN_TYPE, std::vector<int>{2});
         test_relu(x, y);
       },
       "COEFF_TENSOR is used as op's 0-th output\n"},
      {"output is a net input", COMPUTE_CPU,
       [] {
         Tensor x("x", FLOAT32, 2), y("y", FLOAT32), x2("x", FLOAT32, 2);
         test_relu(x, y);
         // The first call made "x" an input of the function. Writing to that name later is refused
         // although x2 has the same shape.
         test_relu(y, x2);
       },
       "Op's 0-th output (name x) is the input of the function\n"},
      {"not consumed", COMPILE_TPU,
       [] {
         Tensor x("x", FLOAT32, 2), y("y", FLOAT32), w("w", FLOAT32, 2), y2("y", FLOAT32);
         test_relu(x, y);
         // The first y is still waiting for a reader when a second layer writes the same name,
         // which would drop the first result.
         test_relu(w, y2);
       },
       "Op's 0-th output (name: y) produced by the previous op has not been consumed.\n"},
      {"null input", COMPUTE_CPU,
       [] {
         std::vector<const Tensor*> in{nullptr};
         std::vector<Tensor*> out;
         // The constructor itself checks the inputs, so no build() is needed to reach the refusal.
         qytest::ReluTestBuilder b(in, out);
       },
       "it != nullptr\n"},
      {"growth on the host path", BOTH,
       [] {
         Tensor x("x", FLOAT32, 2), y("y", FLOAT32);
         std::vector<const Tensor*> in{&x};
         std::vector<Tensor*> out{&y};
         GrowOnHostBuilder b(in, out);
         b.build();
       },
       "reshape_npu || qylang_mode == COMPUTE_CPU\n"},
      {"address form counts", BOTH,
       [] {
         // Two names against one address. The counts are compared before the address is used, so
         // the number 1 is not read as a pointer.
         compile_with_check_py("n", {}, {"a", "b"}, {1});
       },
       "Check ref_name_vec.size() == ref_data_vec.size(), but (2 vs. 1)\n"},
      {"compile without compiler", COMPUTE_CPU, [] { compile("n"); },
       "compile needs a compiler: call init with COMPILE_TPU or BOTH first\n"},
      {"checked compile without compiler", COMPUTE_CPU,
       [] { compile_with_check("n", std::vector<Tensor*>{}, std::vector<Tensor*>{}); },
       "compile_with_check needs a compiler: call init with COMPILE_TPU or BOTH first\n"},
      {"save without compiler", COMPUTE_CPU, [] { save_jmodel("j"); },
       "save_jmodel needs a compiler: call init with COMPILE_TPU or BOTH first\n"},
  };
  for (const Case& c : cases) {
    TracedChild child;
    ChildRun run = child.run([&] {
      // init belongs inside the child as well, since the mode and compiler it sets must not stay
      // behind in the test process.
      init(c.mode);
      c.body();
    });
    EXPECT_EQ(run.status, 255) << c.what;
    // The whole line is compared with the prefix in front, so a changed word in the message fails.
    EXPECT_EQ(report_line(run.out), error_prefix() + c.line) << c.what;
  }
}

TEST(QylangSession, InPlaceAndRecordsAfterCompile) {
  TracedChild child;
  ChildRun run = child.run([] {
    init(COMPILE_TPU);
    Tensor x("x", FLOAT32, 2), y("y", FLOAT32);
    test_relu(x, y);
    test_relu(y, y);  // reads its pending output: allowed
    // Taken before the compile, as the compile clears the records. x must be noted as an input and
    // y as an output, which prints 11.
    printf("%d%d ", IRBuilder::built_ins.count("x") == 1, IRBuilder::built_outs.count("y") == 1);
    compile("n");
    Tensor x3("x", FLOAT32, 3), y3("y", FLOAT32);  // any shape again after a compile
    test_relu(x3, y3);
    // operator[] would insert an empty shape for a missing name, which also compares unequal and
    // prints 0.
    printf("%d", IRBuilder::built_tensors["x"] == std::vector<int>{3});
  });
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "11 1");
}

// The trace kit's form of a tensor description, for the unified builders.
TEST(QylangTraceKit, DataInfoRecordsEveryField) {
  int shape[2] = {2, 1};
  // The coefficient bytes are recorded in memory order. On a little-endian host -2 is fe ff and
  // 0x1234 is 34 12, which gives feff3412.
  const int16_t coeff[2] = {-2, 0x1234};
  // The quote in the name checks that the text is escaped as JSON. The array is not const because
  // it is passed where a plain char pointer is expected.
  char name[] = "w\"1";
  qycompiler::DataInfo d{name, shape, 2, 1, const_cast<int16_t*>(coeff), 3, 5, DTYPE_INT16};
  EXPECT_EQ(qytrace::data_info(d).text,
            R"({"name":"w\"1","shape":[2,1],"dim":2,"is_coeff":1,"data":"feff3412","scale":3,)"
            R"("rshift_num":5,"data_type":4})");
  // Data that is not a coefficient is noted just as present, without its bytes, and a null name
  // becomes a JSON null.
  d.is_coeff = 0;
  d.name = nullptr;
  EXPECT_EQ(qytrace::data_info(d).text,
            R"({"name":null,"shape":[2,1],"dim":2,"is_coeff":0,"data":"present","scale":3,)"
            R"("rshift_num":5,"data_type":4})");
}

}  // namespace
