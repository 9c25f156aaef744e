// The qynett program: its flags, its one-line refusals and a compile of a
// TensorFlow-made graph for the QY7104X with the comparison on.
#ifdef QYNETT_TOOL
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tf_test_util.h"

namespace {

struct ToolRun {
  int status = -1;
  std::string out;
};

// The program with `args` (a shell-quoted text), its output and status.
ToolRun run_qynett(const std::string& args) {
  const std::string log = qytest::make_temp_dir() + "/out.txt";
  const std::string cmd = "CMODEL_GLOBAL_MEM_SIZE=0x20000000 " + std::string(QYNETT_TOOL) + " " +
                          args + " > '" + log + "' 2>&1";
  const int st = std::system(cmd.c_str());
  ToolRun r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = tftest::read_file(log);
  return r;
}

std::string fixture_pb(const std::string& name) {
  std::string shared = QYNETT_FIXTURES;
  const std::string script = shared.substr(0, shared.rfind('/')) + "/elt_fixtures.py";
  return qytest::cached_python_dir(tftest::read_file(script), QY_TF_PYTHON) + "/" + name;
}

TEST(QynettTool, HelpListsTheFlagsAndUnknownFlagsAreRefused) {
  const ToolRun help = run_qynett("--help");
  for (const char* flag : {"model", "save", "op", "net_name", "target", "outdir", "input_names",
                           "const_names", "shapes", "descs", "output_names", "cmp", "dyn",
                           "enable_profile", "opt", "partition", "check_ops", "mode", "seed",
                           "start", "num", "input_folder"})
    EXPECT_NE(help.out.find("-" + std::string(flag) + " ("), std::string::npos) << flag;
  const ToolRun bad = run_qynett("--no_such_flag=1 --model=x.pb");
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.out.find("no_such_flag"), std::string::npos) << bad.out;
}

TEST(QynettTool, RefusalsAreOneLineWithStatus255) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const std::string net = fixture_pb("net.pb");
  const std::string base = "--model='" + net + "' --target=QY7104X --outdir='" +
                           qytest::make_temp_dir() + "' ";
  struct Case {
    std::string args, line;
  };
  const std::vector<Case> cases = {
      {"", "No model file given."},
      {base + "--mode=9", "Unsupported mode."},
      {base, "No valid input names."},
      {base + "--input_names=x --partition=true --shapes='[1,6,6,4]'", "No valid output names."},
      {base + "--input_names=x --shapes='[1,6,6,4], [2]'",
       "Input names number does not match shapes number."},
  };
  for (const auto& c : cases) {
    const ToolRun r = run_qynett(c.args);
    EXPECT_EQ(r.status, 255) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.line + "\n"), std::string::npos) << c.args << "\n" << r.out;
  }
}

TEST(QynettTool, CompilesForQY7104XWithTheComparisonAndRewritesTheReferences) {
  if (access(QY_TF_PYTHON, X_OK) != 0) GTEST_SKIP() << "no TensorFlow venv";
  const std::string dir = qytest::make_temp_dir(), in_dir = qytest::make_temp_dir();
  // The stored input of the fixture as input0.npy: the rewritten output
  // reference must be TensorFlow's value for it.
  std::ofstream(in_dir + "/input0.npy", std::ios::binary)
      << tftest::read_file(fixture_pb("net.in.x.npy"));
  const ToolRun r = run_qynett("--model='" + fixture_pb("net.pb") +
                               "' --target=QY7104X --input_names=x --shapes='[1,6,6,4]' "
                               "--output_names=prob --outdir='" + dir + "' --input_folder='" +
                               in_dir + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Compiling succeeded.\n"), std::string::npos);
  struct stat st {};
  for (const char* f : {"compilation.qymodel", "io_info.dat", "output_ref_data.dat"})
    EXPECT_EQ(stat((dir + "/" + f).c_str(), &st), 0) << f;
  const std::string ref = tftest::read_file(dir + "/output_ref_data.dat");
  qy::Data want = qy::readNpy(fixture_pb("net.prob.npy"));
  ASSERT_EQ(ref.size(), want.size);
  for (size_t i = 0; i < want.size / 4; ++i)
    EXPECT_NEAR(reinterpret_cast<const float*>(ref.data())[i],
                reinterpret_cast<const float*>(want.data)[i], 1e-5)
        << i;
  delete[] want.data;
}

}  // namespace
#endif  // QYNETT_TOOL
