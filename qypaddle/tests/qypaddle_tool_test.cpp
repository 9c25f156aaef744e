// The program qypaddle: its flags, its own refusals, what it hands the
// front end, and the small CNN compiled end to end with the comparison on
// the C model (and stopped by a perturbed reference).
#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/data.h"
#include "common/io_info.h"
#include "common/parser.h"
#include "paddle_test_util.h"
#include "stopped_run.h"

namespace {

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(QypaddleTool, FlagsAndMissingArguments) {
  const qytest::CommandResult help = pdtest::run_qypaddle("--help");
  const char* const flags[][2] = {
      {"model", "(Model path (directory)) type: string default: \"\""},
      {"model_mode", "(0: uncombined  1: combined) type: int32 default: 0"},
      {"outdir", "(Output directory) type: string default: \"./compilation/\""},
      {"target", "(Architecture name) type: string default: \"QY7104\""},
      {"shapes", "(Shapes of inputs,  e.g. \"[1,  3,  64,  64],  [2,  100]\")"},
      {"net_name", "(Net name) type: string default: \"QYPADDLE_MODEL\""},
      {"input_names", "(Names of inputs) type: string default: \"\""},
      {"output_names", "(Names of outputs) type: string default: \"\""},
      {"opt", "(Optimization level 1 or 2) type: int32 default: 1"},
      {"cmp", "(Compare with references) type: bool default: false"},
      {"dyn", "(Dynamic compiling mode.) type: bool default: false"},
      {"enable_profile", "(Enable compiler profile) type: bool default: false"},
      {"mode", "(0: Compile  1: Save Jmodel  2: Dump  3: Check  4: Op List  5: Verify  6: Save)"},
      {"descs", "[0, uint8, 0, 256], [2, fp32, 10, 20]"},
      {"seed", "(Seed for random generator) type: int64 default: 0"},
      {"partition", "(Partition mode, only compile partition between inputs and outputs)"},
      {"check_ops", "(Check unsupported ops before compiling or saving Jmodel)"},
      {"input_folder", "(The folder that stores inputs data files (inputX.npy),where X = 0, 1, 2"},
  };
  // gflags' own layout wraps long texts: every run of blanks counts as one.
  const auto squeezed = [](const std::string& text) {
    std::string r;
    for (char c : text) {
      if (isspace(static_cast<unsigned char>(c))) {
        if (!r.empty() && r.back() == ' ') continue;
        c = ' ';
      }
      r += c;
    }
    return r;
  };
  const std::string joined = squeezed(help.output);
  for (const auto& f : flags) {
    EXPECT_THAT(joined, testing::HasSubstr(std::string(" -") + f[0] + " (")) << f[0];
    EXPECT_THAT(joined, testing::HasSubstr(squeezed(f[1]))) << f[0];
  }

  const struct {
    const char* args;
    int status;
    const char* output;
  } cases[] = {
      {"", 255, "No model path given.\n"},
      {"--model=/nonexistent", 255,
       "No valid shapes. --shapes is missing: give one per input, e.g. "
       "--shapes=\"[1,3,224,224]\"\n"},
      {"--model=/nonexistent --shapes=", 255,
       "No valid shapes. --shapes is missing: give one per input, e.g. "
       "--shapes=\"[1,3,224,224]\"\n"},
      {"--model=/nonexistent --shapes=1,3", 255,
       "No valid shapes. --shapes holds no bracketed shape: give one per input, e.g. "
       "--shapes=\"[1,3,224,224]\"\n"},
      // An unknown or malformed flag stops before anything runs.
      {"--bogus=1 --model=/nonexistent --shapes=[1]", 1,
       "ERROR: unknown command line flag 'bogus'\n"},
      {"--seed=x --model=/nonexistent --shapes=[1]", 1, nullptr},
      // The stand-in chips have no C model: a check asked for there is
      // refused before anything runs.
      {"--model=/nonexistent --shapes=[1] --cmp=true", 255,
       "--cmp=true needs the C model of the target chip, and QY7104 has none here: no result "
       "can be compared (use --target=QY7104X or --cmp=false)\n"},
      {"--model=/nonexistent --shapes=[1] --cmp=true --target=QY7102", 255,
       "--cmp=true needs the C model of the target chip, and QY7102 has none here: no result "
       "can be compared (use --target=QY7104X or --cmp=false)\n"},
  };
  for (const auto& c : cases) {
    const qytest::CommandResult r = pdtest::run_qypaddle(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    if (c.output != nullptr) {
      EXPECT_EQ(r.output, c.output) << c.args;
    }
    EXPECT_THAT(r.output, testing::Not(testing::HasSubstr("input names:"))) << c.args;
  }
}

// "[]" is one shape without dimensions, not none: the model runs with a
// value of no dimensions and the front end goes on to its converters.
TEST(QypaddleTool, EmptyBracketsAreOneEmptyShape) {
  QY_REQUIRE_PADDLE_FIXTURES();
  const std::string dir = qytest::make_temp_dir();
  const qytest::CommandResult r = pdtest::run_qypaddle(
      "--model=" + pdtest::fixtures() + "/expsign --shapes='[]' --outdir=" + dir + "/o");
  EXPECT_EQ(r.status, 255);
  EXPECT_THAT(r.output, testing::HasSubstr("input names: \n    x\n"));
  // exp and sign have converters only in the driver's test.
  EXPECT_THAT(r.output, testing::HasSubstr("unsuported count: 2\n"));
}

// A dimension below 1 in --shapes is refused naming the input, before the
// reference process or the compiler sees it.
TEST(QypaddleTool, ShapesWithoutElementsAreRefused) {
  QY_REQUIRE_PADDLE_FIXTURES();
  for (const char* shape : {"[1,3,0,8]", "[0]"}) {
    const std::string dir = qytest::make_temp_dir();
    const qytest::CommandResult r = pdtest::run_qypaddle(
        "--model=" + pdtest::fixtures() + "/expsign --shapes='" + shape + "' --outdir=" + dir +
        "/o");
    EXPECT_EQ(r.status, 255) << shape << "\n" << r.output;
    EXPECT_THAT(r.output, testing::HasSubstr(std::string("The shape ") + shape +
                                             " of input x has the dimension 0: every dimension "
                                             "of an input must be at least 1.\n"));
    EXPECT_FALSE(exists(dir + "/o/compilation.qymodel"));
  }
}

// A shape of another rank than the program declares is refused naming the
// flag, the input and both ranks, before the reference process runs (whose
// own words name neither).
TEST(QypaddleTool, AShapeOfAnotherRankIsRefusedNamingTheInput) {
  if (pdtest::converter_fixtures().empty())
    GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)";
  for (const char* shape : {"[1,3,16]", "[1,3,16,16,1]"}) {
    const std::string dir = qytest::make_temp_dir();
    const qytest::CommandResult r = pdtest::run_qypaddle(
        "--model=" + pdtest::converter_fixtures() + "/small_cnn --shapes='" + shape +
        "' --target=QY7104X --outdir=" + dir + "/o");
    EXPECT_EQ(r.status, 255) << shape << "\n" << r.output;
    EXPECT_THAT(r.output, testing::HasSubstr(std::string("--shapes gives input 0 (x) the shape ") +
                                             shape + " of rank "));
    EXPECT_THAT(r.output, testing::HasSubstr("(rank 4): give one size per axis\n"));
    EXPECT_THAT(r.output, testing::Not(testing::HasSubstr("reference process")));
    EXPECT_FALSE(exists(dir + "/o/compilation.qymodel"));
  }
}

// The small CNN (conv2d, batch_norm, relu, max pool2d, a residual
// elementwise_add, adaptive average pool2d, flatten, linear) through the
// program with the comparison: the seed's low 32 bits make the input, the
// output names are the whitelist, input names change nothing.
TEST(QypaddleTool, SmallCnnCompilesCheckedOnTheCModel) {
  if (pdtest::converter_fixtures().empty())
    GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)";
  const std::string model = pdtest::converter_fixtures() + "/small_cnn";
  const std::vector<std::string> names = pdtest::read_lines(model + "/names.txt");
  ASSERT_EQ(names.size(), 2u);
  const std::string dir = qytest::make_temp_dir();
  const std::string out = dir + "/out";
  const std::string args = "--model=" + model +
                           " --shapes='[1,3,16,16]' --target=QY7104X --cmp=true"
                           " --seed=4294967297 --input_names=unused --output_names='" +
                           names[1] + "," + names[0] + "' --outdir=";
  const qytest::CommandResult r = pdtest::run_qypaddle(args + out);
  const std::string tail = r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  ASSERT_EQ(r.status, 0) << tail;
  EXPECT_THAT(r.output, testing::HasSubstr("  add_output_layer_v2() for: " + names[1] +
                                           "\n  add_output_layer_v2() for: " + names[0] + "\n"));
  EXPECT_THAT(r.output, testing::HasSubstr("Compiling succeeded.\n[qypaddle] comparison passed"));
  // The line says what the C model compared: at least both outputs.
  const std::string head = "[qypaddle] comparison passed on the C model: ";
  const size_t at = r.output.find(head);
  ASSERT_NE(at, std::string::npos) << tail;
  unsigned long long elements = 0, tensors = 0;
  ASSERT_EQ(std::sscanf(r.output.c_str() + at + head.size(), "%llu elements of %llu tensor(s)",
                        &elements, &tensors),
            2)
      << tail;
  EXPECT_GE(tensors, 2u);
  EXPECT_GE(elements, 2u);
  EXPECT_THAT(r.output, testing::HasSubstr(out + "/compilation.qymodel"));
  EXPECT_TRUE(exists(out + "/compilation.qymodel"));
  std::vector<std::string> ins, outs;
  qy::getIONames(out, ins, outs);
  EXPECT_THAT(outs, testing::UnorderedElementsAre(names[0], names[1]));

  // The stored input is what seed 1 generates.
  qy::NamedData seeded =
      qy::genDataPairs({"x"}, {{1, 3, 16, 16}}, qy::build_desc_list(qy::parseDesc(""), 1), 1);
  const std::string stored = pdtest::read_file(out + "/input_ref_data.dat");
  ASSERT_EQ(stored.size(), seeded[0].second.size);
  EXPECT_EQ(memcmp(stored.data(), seeded[0].second.data, stored.size()), 0);
  for (auto& entry : seeded) delete[] entry.second.data;

  // Every value the reference process returns shifted by 0.5: the
  // comparison stops the compile, no model file.
  pdtest::write_file(dir + "/sitecustomize.py",
                     "import numpy as np\n"
                     "_save = np.save\n"
                     "def _shifted(file, arr, *args, **kwargs):\n"
                     "    arr = np.asarray(arr)\n"
                     "    if arr.dtype == np.float32:\n"
                     "        arr = arr + np.float32(0.5)\n"
                     "    return _save(file, arr, *args, **kwargs)\n"
                     "np.save = _shifted\n");
  const qytest::CommandResult bad = qytest::run_command(
      "PYTHONPATH=" + dir + " CMODEL_GLOBAL_MEM_SIZE=0x20000000 " QYPADDLE_TOOL " " + args + dir +
      "/bad");
  EXPECT_EQ(bad.status, 255);
  EXPECT_THAT(bad.output, testing::Not(testing::HasSubstr("Compiling succeeded.")));
  EXPECT_FALSE(exists(dir + "/bad/compilation.qymodel"));
  // Nor anything else the failed compile started (io_info.dat and the
  // reference files stayed before).
  for (const char* name : {"io_info.dat", "input_ref_data.dat", "output_ref_data.dat"})
    EXPECT_FALSE(exists(dir + "/bad/" + name)) << name;
}

// --input_folder: the user's input0.npy (values far outside the generated
// [0, 1)) is what the framework runs and what the compile takes, so the
// checked compile passes and input_ref_data.dat holds the file's bytes; a
// file of another shape ends the compile with one line and no model.
TEST(QypaddleTool, InputFolderFeedsTheFrameworkAndTheCompile) {
  if (pdtest::converter_fixtures().empty())
    GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)";
  const std::string model = pdtest::converter_fixtures() + "/small_cnn";
  const std::string dir = qytest::make_temp_dir();
  ASSERT_EQ(qytest::run_python(dir,
                               "import numpy as np\n"
                               "import os\n"
                               "os.mkdir('in')\n"
                               "os.mkdir('bad')\n"
                               "r = np.random.default_rng(7)\n"
                               "x = r.uniform(-3, 3, (1, 3, 16, 16)).astype(np.float32)\n"
                               "np.save('in/input0.npy', x)\n"
                               "x.tofile('x.bin')\n"
                               "np.save('bad/input0.npy', x[:, :, :8])\n"),
            0);
  const std::string args =
      "--model=" + model + " --shapes='[1,3,16,16]' --target=QY7104X --cmp=true --outdir=";
  const qytest::CommandResult r =
      pdtest::run_qypaddle(args + dir + "/out --input_folder=" + dir + "/in");
  const std::string tail = r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  ASSERT_EQ(r.status, 0) << tail;
  EXPECT_THAT(r.output, testing::HasSubstr("Reading input 0 data file.\n"));
  EXPECT_THAT(r.output, testing::HasSubstr("Compiling succeeded.\n[qypaddle] comparison passed"));
  EXPECT_TRUE(pdtest::read_file(dir + "/out/input_ref_data.dat") ==
              pdtest::read_file(dir + "/x.bin"))
      << "the stored input is not the file's";

  const qytest::CommandResult bad =
      pdtest::run_qypaddle(args + dir + "/bad_out --input_folder=" + dir + "/bad");
  EXPECT_EQ(bad.status, 255) << bad.output;
  EXPECT_THAT(bad.output, testing::HasSubstr("Input shape error."));
  EXPECT_THAT(bad.output, testing::Not(testing::HasSubstr("Compiling succeeded.")));
  EXPECT_FALSE(exists(dir + "/bad_out/compilation.qymodel"));
}

// A reference process that does not end once the run is done with it (its
// exit hangs) no longer holds the run: a failed run ends with its own line
// within seconds, and the process is gone.
TEST(QypaddleTool, AReferenceProcessThatHangsDoesNotHoldTheRun) {
  if (pdtest::converter_fixtures().empty())
    GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)";
  const std::string model = pdtest::converter_fixtures() + "/small_cnn";
  const std::string dir = qytest::make_temp_dir();
  ASSERT_EQ(qytest::run_python(dir,
                               "import numpy as np, os\n"
                               "os.mkdir('bad')\n"
                               "np.save('bad/input0.npy', np.zeros((1, 3, 8, 16), np.float32))\n"),
            0);
  // Its exit waits for a long time, with a mark of its pid.
  pdtest::write_file(dir + "/sitecustomize.py",
                     "import atexit, os, time\n"
                     "open(os.path.join('" + dir + "', 'pid'), 'w').write(str(os.getpid()))\n"
                     "atexit.register(lambda: time.sleep(600))\n");
  const auto start = std::chrono::steady_clock::now();
  const qytest::CommandResult r = qytest::run_command(
      "PYTHONPATH=" + dir + " CMODEL_GLOBAL_MEM_SIZE=0x20000000 timeout 120 " QYPADDLE_TOOL
      " --model=" + model + " --shapes='[1,3,16,16]' --target=QY7104X --outdir=" + dir +
      "/out --input_folder=" + dir + "/bad");
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(r.status, 255) << r.output;
  EXPECT_THAT(r.output, testing::HasSubstr("Input shape error."));
  EXPECT_LT(seconds.count(), 30);
  const std::string pid = pdtest::read_file(dir + "/pid");
  ASSERT_FALSE(pid.empty());
  EXPECT_NE(kill(std::stoi(pid), 0), 0) << "the reference process " << pid << " lives on";
}

// The process whose command line holds `text` as one of its arguments
// (0: none).
pid_t process_with_argument(const std::string& text) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !isdigit(static_cast<unsigned char>(name[0]))) continue;
    const std::string cmdline = pdtest::read_file(e.path().string() + "/cmdline");
    if (cmdline.find(text) != std::string::npos) return static_cast<pid_t>(std::stoi(name));
  }
  return 0;
}

// A run killed outright while its reference process starts takes that
// process with it at once (it would load PaddlePaddle and the model first);
// it leaves the process's folder in $TMPDIR, and the next run removes it
// (its lock tells it from a live run's) and leaves no folder of its own.
TEST(QypaddleTool, AKilledRunsReferenceFolderGoesWithTheNextRun) {
  if (pdtest::converter_fixtures().empty())
    GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)";
  const std::string model = pdtest::converter_fixtures() + "/small_cnn";
  const std::string dir = qytest::make_temp_dir();
  const std::string tmp = dir + "/tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  const auto folders = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp))
      if (e.path().filename().string().rfind("qypaddle", 0) == 0)
        names.push_back(e.path().filename().string());
    return names;
  };
  const std::string run = "env TMPDIR=" + tmp + " CMODEL_GLOBAL_MEM_SIZE=0x20000000 " QYPADDLE_TOOL
                          " --model=" + model + " --shapes='[1,3,16,16]' --target=QY7104X --outdir=";
  // The process is started on its folder, an argument of its own.
  pid_t reference = 0;
  const qytest::StoppedRun killed = qytest::run_until(
      run + dir + "/a",
      [&] {
        for (const std::string& f : folders())
          if (exists(tmp + "/" + f + "/process.log"))
            reference = process_with_argument(tmp + "/" + f);
        return reference != 0;
      },
      SIGKILL);
  ASSERT_TRUE(killed.reached);
  ASSERT_EQ(killed.status, 128 + SIGKILL);
  // Gone within a second: a zombie until it is reaped (no command line), or gone.
  const std::string cmdline = "/proc/" + std::to_string(reference) + "/cmdline";
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    ended = pdtest::read_file(cmdline).empty();
    if (!ended) usleep(10000);
  }
  EXPECT_TRUE(ended) << "the reference process lives on: " << pdtest::read_file(cmdline);
  ASSERT_EQ(folders().size(), 1u);
  const qytest::CommandResult next = qytest::run_command(run + dir + "/b");
  EXPECT_EQ(next.status, 0) << next.output;
  EXPECT_EQ(folders(), std::vector<std::string>{});
}

// A killed run's folder (a sub-folder in it too) is removed by the
// next run that gets as far as its own reference process, even when that
// run has few descriptors: the removal must not hold one it needs.
TEST(QypaddleTool, AKilledRunsFolderGoesUnderFewDescriptors) {
  if (pdtest::converter_fixtures().empty())
    GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)";
  const std::string model = pdtest::converter_fixtures() + "/small_cnn";
  const std::string dir = qytest::make_temp_dir();
  const std::string tmp = dir + "/tmp", dead = tmp + "/qypaddle.Ab3dEf";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  // The descriptors this process holds stay out of the runs, which would
  // else start with fewer free than the limit says.
  for (int fd = 3; fd < 1024; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  // Fewer than 7 are refused before any work; from 7 on the run reaches
  // the removal.
  for (const int limit : {7, 8, 10}) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    ASSERT_TRUE(std::filesystem::create_directories(dead + "/inputs"));
    pdtest::write_file(dead + "/process.log", "");
    pdtest::write_file(dead + "/inputs/x.npy", "");
    // The limit in a shell of the run's own: the one that takes its output
    // needs descriptors above 9 for its redirections.
    const qytest::CommandResult r = qytest::run_command(
        "sh -c \"ulimit -n " + std::to_string(limit) + "; exec env TMPDIR=" + tmp +
        " CMODEL_GLOBAL_MEM_SIZE=0x20000000 timeout 60 " QYPADDLE_TOOL " --model=" + model +
        " --shapes='[1,3,16,16]' --target=QY7104X --cmp=true --outdir=" + dir + "/o\"");
    EXPECT_NE(r.status, 124) << r.output;
    EXPECT_FALSE(exists(dead)) << r.output;
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << r.output;
    std::error_code ignored;
    std::filesystem::remove_all(dead, ignored);
  }
}

// An output folder the run cannot write (a link to nowhere, a file, a
// folder without the right to write, as a user without root's rights) is
// refused before any work with one line naming it, within a bound: no
// reference process is started that the run would then wait for.
TEST(QypaddleTool, AnOutputFolderThatCannotBeWrittenIsRefusedAtOnce) {
  if (pdtest::converter_fixtures().empty())
    GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)";
  const std::string model = pdtest::converter_fixtures() + "/small_cnn";
  const std::string dir = qytest::make_temp_dir();
  ASSERT_EQ(symlink((dir + "/nowhere/out").c_str(), (dir + "/dangling").c_str()), 0);
  pdtest::write_file(dir + "/a_file", "");
  ASSERT_EQ(mkdir((dir + "/read_only").c_str(), 0555), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  // Root writes into any folder: the read-only case runs as nobody there.
  const bool root = geteuid() == 0;
  const std::string drop = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
  // Nobody must reach the build tree too (a clone in a private folder it does not).
  const bool can_drop = root && access("/usr/bin/setpriv", X_OK) == 0 &&
                        qytest::run_command(drop + QYPADDLE_TOOL " --version").status == 0;
  const std::string as_user = can_drop ? drop : "";
  const struct {
    std::string outdir, says, prefix;
  } cases[] = {
      {dir + "/dangling", "--outdir=" + dir + "/dangling is a link to a missing path", ""},
      {dir + "/a_file",
       "--outdir=" + dir + "/a_file is not a folder: give the path of a folder (a missing one is "
       "made)",
       ""},
      {dir + "/read_only", "--outdir=" + dir + "/read_only cannot be written: Permission denied",
       as_user},
  };
  for (const auto& c : cases) {
    if (c.outdir == dir + "/read_only" && root && !can_drop) continue;
    SCOPED_TRACE(c.outdir);
    const qytest::CommandResult r = qytest::run_command(
        "CMODEL_GLOBAL_MEM_SIZE=0x20000000 HOME=" + dir + " timeout 60 " + c.prefix +
        QYPADDLE_TOOL " --model=" + model +
        " --shapes='[1,3,16,16]' --target=QY7104X --cmp=true --outdir=" + c.outdir);
    EXPECT_EQ(r.status, 255) << r.output;
    EXPECT_EQ(r.output, c.says + "\n");
  }
  EXPECT_FALSE(exists(dir + "/nowhere"));
  chmod((dir + "/read_only").c_str(), 0755);
}

}  // namespace
