// The operator check (--mode=3) given the shapes a compile takes: nets that
// the converters accept and a layer then refuses (a kernel's size limit, a
// type no kernel takes) are named with the very line the compile stops
// with; nets that compile are "All ops supported."; the check writes
// nothing but a temporary folder it removes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "torch_fixtures.h"

namespace {

const char* kLimitScript = R"PY(
torch.manual_seed(236)


def save(name, f, shape, dtype=torch.float32):
    x = torch.randn(*shape) if dtype.is_floating_point else torch.randint(0, 4, shape, dtype=dtype)
    m = f if isinstance(f, torch.nn.Module) else Fn(lambda self, x: f(x))
    torch.jit.trace(m.eval(), x).save(out + "/" + name + ".pt")


# An arg max keeps a row of its axis in local memory: 16384 elements fit.
save("argmax_16384", lambda x: torch.argmax(x, 1), (1, 16384))
save("argmax_16385", lambda x: torch.argmax(x, 1), (1, 16385))
save("argmax_16385_batch2", lambda x: torch.argmax(x, 1), (2, 16385))
# A group norm keeps one column of a group: 16353 channels are one too many.
save("group_norm_16353", torch.nn.GroupNorm(1, 16353).eval(), (1, 16353, 1, 1))
# A float pool over a whole plane of a prime count (no other plane of it)
# past the reduction kernel's row.
save("pool_plane_65521", lambda x: torch.nn.functional.avg_pool2d(x, (1, 65521), stride=1),
     (1, 1, 1, 65521))
# A float scale keeps one row of a channel in two banks (8192 FP32 elements);
# a row past one command runs alone, its global plan asked of no layer group.
class Scale(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.w = torch.nn.Parameter(torch.randn(1, 2, 1, 1))

    def forward(self, x):
        return x * self.w + 1.0


save("scale_row_65536", Scale(), (1, 2, 1, 65536))
save("upsample_170", torch.nn.Upsample(scale_factor=170, mode="nearest"), (1, 1, 2, 2))
# uint8 powers wrap where the chip's products do not.
save("pow_uint8", lambda x: torch.pow(x, 2), (4, 4), torch.uint8)
save("pow_float", lambda x: torch.pow(x, 2), (4, 4))
# A net whose compile takes a while.
layers = []
for _ in range(12):
    layers += [torch.nn.Conv2d(64, 64, 3, padding=1), torch.nn.ReLU()]
save("conv_stack", torch.nn.Sequential(*layers).eval(), (1, 64, 64, 64))
)PY";

const std::string& nets() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kLimitScript);
  }();
  return dir;
}

struct Net {
  const char* model;
  const char* shapes;
  const char* descs;  // "" for the default
  bool refused;       // the compile refuses it
};

// The command line of a run of `net` in `work`, its temporary folder `tmp`.
std::string command(const Net& n, const std::string& work, const std::string& tmp,
                    const std::string& flags) {
  std::string cmd = "cd '" + work + "' && TMPDIR='" + tmp + "' QYNETP_LOG_LEVEL=1 " + QYNETP_TOOL +
                    " --model=" + nets() + "/" + n.model + ".pt --target=QY7104X --shapes='" +
                    n.shapes + "' " + flags;
  if (*n.descs != '\0') cmd += " '--descs=" + std::string(n.descs) + "'";
  return cmd;
}

// The compile's refusal: its line of the core's or the converter's fatal
// entry, from the message on (the logger's time and thread differ).
std::string refusal_line(const std::string& output) {
  std::istringstream in(output);
  std::string line, found;
  while (std::getline(in, line)) {
    const size_t core = line.find("[QYCompiler:F]");
    const size_t glog = line.find("] node ");
    if (core != std::string::npos)
      found = line.substr(core + std::string("[QYCompiler:F] ").size());
    else if (line.rfind("F2", 0) == 0 && glog != std::string::npos)
      found = line.substr(glog + 2);
  }
  return found;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    names.push_back(e.path().string());
  return names;
}

TEST(OpCheckWithShapes, NamesTheLineEveryLayerRefusalEndsTheCompileWith) {
  if (nets().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const Net cases[] = {
      {"argmax_16384", "[1,16384]", "", false},
      // Past one kernel call: searched in pieces.
      {"argmax_16385", "[1,16385]", "", false},
      {"argmax_16385_batch2", "[2,16385]", "", false},
      {"group_norm_16353", "[1,16353,1,1]", "", true},
      {"upsample_170", "[1,1,2,2]", "", true},
      {"scale_row_65536", "[1,2,1,65536]", "", true},
      {"pool_plane_65521", "[1,1,1,65521]", "", true},
      {"pow_uint8", "[4,4]", "[0, uint8, 0, 4]", true},
      {"pow_float", "[4,4]", "", false},
  };
  for (const Net& n : cases) {
    SCOPED_TRACE(n.model);
    const std::string work = qytest::make_temp_dir();
    const std::string tmp = work + "/tmp", out = work + "/out";
    std::filesystem::create_directories(tmp);
    std::filesystem::create_directories(out);
    { std::ofstream(out + "/earlier.txt") << "an earlier output"; }
    const qytest::CommandResult check =
        qytest::run_command(command(n, work, tmp, "--mode=3 --outdir=" + out));
    EXPECT_EQ(check.status, 0) << check.output;
    // The check wrote nothing where it runs, in the output folder or in its
    // temporary directory.
    EXPECT_EQ(entries(tmp), std::vector<std::string>{}) << check.output;
    EXPECT_EQ(entries(out), std::vector<std::string>{out + "/earlier.txt"}) << check.output;
    EXPECT_EQ(entries(work).size(), 3u) << check.output;

    const qytest::CommandResult compile =
        qytest::run_command(command(n, work, tmp, "--cmp=true --outdir=" + work + "/compiled"));
    if (!n.refused) {
      EXPECT_EQ(compile.status, 0) << compile.output;
      EXPECT_EQ(check.output, "All ops supported.\n");
      continue;
    }
    EXPECT_EQ(compile.status, 255) << compile.output;
    EXPECT_FALSE(std::filesystem::exists(work + "/compiled/compilation.qymodel"));
    const std::string line = refusal_line(compile.output);
    ASSERT_FALSE(line.empty()) << compile.output;
    EXPECT_NE(check.output.find(line + "\n"), std::string::npos) << line << "\n" << check.output;
    EXPECT_EQ(check.output.find("All ops supported."), std::string::npos) << check.output;
    // Nor does the compile's own kind check say it before the refusal.
    EXPECT_EQ(compile.output.find("All ops supported."), std::string::npos) << compile.output;
    // The layer refuses before any code is generated.
    EXPECT_EQ(compile.output.find("*** Instruction generation"), std::string::npos)
        << compile.output;
    // At the level of fatal lines only, the same line still ends the compile.
    std::string quiet = command(n, work, tmp, "--cmp=true --outdir=" + work + "/quiet");
    quiet.replace(quiet.find("QYNETP_LOG_LEVEL=1"), 18, "QYNETP_LOG_LEVEL=3");
    const qytest::CommandResult q = qytest::run_command(quiet);
    EXPECT_EQ(q.status, 255) << q.output;
    EXPECT_EQ(refusal_line(q.output), line) << q.output;
  }
}

// Without shapes the check cannot know a layer's sizes: the op check alone,
// as before.
TEST(OpCheckWithShapes, WithoutShapesChecksTheOperatorsOnly) {
  if (nets().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const qytest::CommandResult r = qytest::run_command(
      std::string(QYNETP_TOOL) + " --model=" + nets() + "/group_norm_16353.pt --mode=3");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "All ops supported.\n");
}

// A check stopped while its compile runs leaves no temporary folder behind.
TEST(OpCheckWithShapes, AStoppedCheckRemovesItsTemporaryFolder) {
  if (nets().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const std::string work = qytest::make_temp_dir();
  const std::string tmp = work + "/tmp";
  std::filesystem::create_directories(tmp);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TMPDIR", tmp.c_str(), 1);
    const std::string model = "--model=" + nets() + "/conv_stack.pt";
    execl(QYNETP_TOOL, QYNETP_TOOL, model.c_str(), "--target=QY7104X", "--shapes=[1,64,64,64]",
          "--mode=3", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Stopped once the compile's folder is there.
  bool started = false;
  for (int i = 0; i < 6000 && !started; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    started = !entries(tmp).empty();
  }
  EXPECT_TRUE(started);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(entries(tmp), std::vector<std::string>{});
}

}  // namespace
