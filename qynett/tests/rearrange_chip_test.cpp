// TensorFlow's batch-to-space and gather-nd compiled for the QY7104X with
// the result check on the C model, at the kernels' edges: the largest that
// fits passes the check against TensorFlow's values, one past it is refused
// with one line naming the node before code generation. Graphs from
// rearrange_chip_fixtures.py.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <unordered_map>

#include "tf_test_util.h"

namespace {

std::string rearrange_chip_fixtures() {
  static const std::string dir = [] {
    if (access(QY_TF_PYTHON, X_OK) != 0) return std::string();
    std::string script = __FILE__;
    script = script.substr(0, script.rfind('/')) + "/rearrange_chip_fixtures.py";
    return qytest::cached_python_dir(tftest::read_file(script), QY_TF_PYTHON);
  }();
  return dir;
}

// Compiles `graph` in a forked child whose standard output (where the
// kernels' assertion lines go) is joined to its standard error.
void compile_case(const std::string& graph, const std::string& outdir) {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
  if (dlopen(QY_PLATFORM_LIB_DIR "/libqycpu.so", RTLD_NOW | RTLD_GLOBAL) == nullptr) std::_Exit(3);
  const std::string base = rearrange_chip_fixtures() + "/" + graph;
  std::unordered_map<std::string, qy::Data> in{{"x", qy::readNpy(base + ".in.x.npy")}};
  qy::compile(base + ".pb", graph, "QY7104X", outdir, in, {"y"}, true, 2, false, false, false,
              qy::kCompile, {}, true);
  std::fflush(stdout);
  std::_Exit(0);
}

TEST(RearrangeChip, KernelEdgesPassTheCheckOrAreRefusedNamingTheNode) {
  if (rearrange_chip_fixtures().empty())
    GTEST_SKIP() << "no TensorFlow venv at " QY_TF_PYTHON " (scripts/install-deps.sh)";
  const struct {
    const char* graph;
    const char* refusal;  // nullptr: compiles with the check passing
  } cases[] = {
      {"b2s_1365_n1", nullptr},
      {"b2s_1365_n2", nullptr},
      {"b2s_1366_n1",
       "type=QYNET_BATCH2SPACE name=BatchToSpaceND \\(BatchToSpaceND\\): a batch-to-space of "
       "block 1x1366 has no QY7104X kernel: the chip's kernel keeps the block's 1366 columns of "
       "an element side by side in 87360 bytes a lane \\(at most 1365\\)"},
      // Constant indices: the kernel read them at address 0 before.
      {"gnd_pairs", nullptr},
      // Tuples of no component: the indices hold no element.
      {"gnd_empty",
       "name=GatherNd \\(GatherNd\\): tensor 'Const_in' of shape \\{3,0\\} holds no element: "
       "the chip's kernels take no empty tensor; not compiled"},
  };
  for (const auto& c : cases) {
    const std::string dir = qytest::make_temp_dir();
    if (c.refusal == nullptr) {
      EXPECT_EXIT(compile_case(c.graph, dir), ::testing::ExitedWithCode(0), "") << c.graph;
      struct stat st {};
      EXPECT_EQ(stat((dir + "/compilation.qymodel").c_str(), &st), 0) << c.graph;
    } else {
      EXPECT_EXIT(compile_case(c.graph, dir), ::testing::ExitedWithCode(255), c.refusal) << c.graph;
      struct stat st {};
      EXPECT_NE(stat((dir + "/compilation.qymodel").c_str(), &st), 0) << c.graph;
    }
  }
}

}  // namespace
