// The converter registry and the compile driver, with converters this test
// registers for two operator types the front end never converts ("exp",
// "sign"). Each compile runs in a child process (one compilation per
// process) with its standard output in a file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/io_info.h"
#include "framework/compile.h"
#include "framework/register.h"
#include "paddle_test_util.h"
#include "qycompiler_if.h"
#include "qycompiler_utils.h"
#include "stopped_run.h"

namespace {

// One active layer per operator; the line says it was added.
class Active : public qy::QYOp {
 public:
  Active(const std::unique_ptr<qy::pd::OperatorBase>& op, int type) : QYOp(op), type_(type) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    runReference();
    const std::string& x = inputName("X");
    const std::string& out = outputName("Out");
    std::vector<int> in_shape = shapeOf(findInput(x)), out_shape = shapeOf(findOutput(out));
    add_active_layer(handle, in_shape.data(), static_cast<int>(in_shape.size()), x.c_str(),
                     out_shape.data(), static_cast<int>(out_shape.size()), out.c_str(), type_);
    printf("layer added: %s\n", getOp()->Type().c_str());
    return done();
  }

 private:
  int type_;
};

qy::OpReg qy_register_exp("exp", [](const std::unique_ptr<qy::pd::OperatorBase>& op) {
  return new Active(op, qycompiler::ACTIVE_EXP);
});
qy::OpReg qy_register_sign("sign", [](const std::unique_ptr<qy::pd::OperatorBase>& op) {
  return new Active(op, qycompiler::ACTIVE_SIGN);
});

TEST(PaddleConverterRegistry, LooksConvertersUpByType) {
  EXPECT_TRUE(qy::isSupported("exp"));
  EXPECT_FALSE(qy::isSupported("feed"));
  // One line per type, ascending, the front end's own converters among them.
  testing::internal::CaptureStdout();
  qy::dumpOps();
  const std::string listed = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = listed.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(listed.substr(at, end - at));
  EXPECT_THAT(lines, testing::IsSupersetOf(
                         {"exp", "sign", "conv2d", "batch_norm", "pool2d", "shuffle_channel"}));
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  EXPECT_EQ(lines.size(), qy::getOpMap().size());
  // The front end's own 106 types, besides the two registered here.
  EXPECT_EQ(lines.size(), 106u + 2u);
  EXPECT_DEATH(qy::OpReg("sign", nullptr), "register:9\\] Op sign has already registered\\.");

  // Slots are counted, not variables; the name set stays as it was.
  auto op = std::make_unique<qy::pd::OperatorBase>(
      "exp", qy::pd::VariableNameMap{{"BBoxes", {"a", "b", "c"}}, {"Scores", {"d"}}},
      qy::pd::VariableNameMap{{"Out", {"e"}}}, qy::pd::AttributeMap{}, 0, nullptr);
  const std::unique_ptr<qy::pd::OperatorBase>& ref = op;
  std::unique_ptr<qy::QYOp> converter(qy::getOp(ref));
  ASSERT_NE(converter, nullptr);
  EXPECT_EQ(&converter->getOp(), &ref);
  EXPECT_EQ(converter->getInputNum(), 2);
  EXPECT_EQ(converter->getOutputNum(), 1);
  auto other = std::make_unique<qy::pd::OperatorBase>("argsort", qy::pd::VariableNameMap{},
                                                      qy::pd::VariableNameMap{},
                                                      qy::pd::AttributeMap{}, 0, nullptr);
  EXPECT_EQ(qy::getOp(other), nullptr);
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class PaddleCompileDriver : public testing::Test {
 protected:
  void SetUp() override {
    if (pdtest::fixtures().empty())
      GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)";
    setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
  }
  // The compile in a child; its standard output is returned.
  std::string compile(const std::string& model, const std::string& outdir, bool cmp, qy::Mode mode,
                      const std::vector<std::string>& outputs, int status,
                      const std::string& net = "net", unsigned seed = 5) {
    const std::string log = outdir + ".stdout";
    EXPECT_EXIT(pdtest::with_stdout_to(log,
                                       [&] {
                                         qy::compile(pdtest::fixtures() + "/" + model, 0, net,
                                                     "QY7104X", outdir, {{1, 2, 3, 4}}, cmp, false,
                                                     mode, "", seed, 0, false, outputs);
                                         exit(0);
                                       }),
                testing::ExitedWithCode(status), "")
        << model;
    return pdtest::read_file(log);
  }
};

std::vector<float> floats(const std::string& bytes) {
  std::vector<float> v(bytes.size() / 4);
  memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

// A compiled x -> exp -> e -> sign -> out with outputs e and out: the
// reference files hold the generated input in [0, 1) and the references of
// e and out, exp(x) (within rel_tol) and 1.
void expect_exp_sign_references(const std::string& outdir, double rel_tol) {
  EXPECT_TRUE(exists(outdir + "/compilation.qymodel"));
  const std::vector<float> x = floats(pdtest::read_file(outdir + "/input_ref_data.dat"));
  ASSERT_EQ(x.size(), 24u);
  std::vector<std::string> ins, outs;
  qy::getIONames(outdir, ins, outs);
  ASSERT_EQ(outs.size(), 2u);
  const std::vector<float> refs = floats(pdtest::read_file(outdir + "/output_ref_data.dat"));
  ASSERT_EQ(refs.size(), 48u);
  const size_t e_at = outs[0] == "e" ? 0 : 24, out_at = 24 - e_at;
  for (size_t k = 0; k < 24; ++k) {
    EXPECT_GE(x[k], 0.0f);
    EXPECT_LT(x[k], 1.0f);
    const double e = std::exp(static_cast<double>(x[k]));
    EXPECT_NEAR(refs[e_at + k], e, rel_tol * e) << k;
    EXPECT_EQ(refs[out_at + k], 1.0f) << k;
  }
}

// Mode 0 with comparison: the framework's values are the references (the
// core writes them to the reference files), with or without a whitelist;
// the same seed gives the same input file.
TEST_F(PaddleCompileDriver, CompareHandsTheFrameworksValues) {
  const std::string dir = qytest::make_temp_dir();
  const std::string a = compile("expsign", dir + "/a", true, qy::kCompile, {"out", "e"}, 0);
  EXPECT_THAT(a, testing::StartsWith("input names: \n    x\noutput names: \n    out\n"));
  EXPECT_THAT(a, testing::HasSubstr("### add output tensors by input from whitelist...\n"
                                    "  add_output_layer_v2() for: out\n"
                                    "  add_output_layer_v2() for: e\n"));
  expect_exp_sign_references(dir + "/a", 1e-6);

  const std::string b = compile("expsign", dir + "/b", true, qy::kCompile, {}, 0);
  EXPECT_THAT(b, testing::StartsWith("input names: \n    x\noutput names: \n    out\n"));
  EXPECT_THAT(b, testing::HasSubstr("### add output tensors by input from whitelist...\n"
                                    "  add_output_layer_v2() for: out\n"));
  EXPECT_THAT(b, testing::Not(testing::HasSubstr("for: e\n")));
  EXPECT_EQ(pdtest::read_file(dir + "/b/input_ref_data.dat"),
            pdtest::read_file(dir + "/a/input_ref_data.dat"));
}

// A float64 program: the generated float32 input is fed as float64, and the
// float64 values reach the core as float32 references.
TEST_F(PaddleCompileDriver, Float64ValuesTravelAsFloat32) {
  const std::string dir = qytest::make_temp_dir();
  compile("expsign64", dir + "/d", true, qy::kCompile, {"e", "out"}, 0);
  expect_exp_sign_references(dir + "/d", 1e-7);
}

// Operators without converter: each type once, the count, status 255 and
// no model; the converters of the others still ran.
TEST_F(PaddleCompileDriver, UnsupportedOperatorsEndTheCompile) {
  const std::string dir = qytest::make_temp_dir();
  const std::string out = compile("unsupported", dir + "/u", true, qy::kCompile, {}, 255);
  EXPECT_THAT(out, testing::HasSubstr("layer added: exp\n"));
  EXPECT_THAT(out, testing::HasSubstr("unsupported operator: argsort\n"));
  EXPECT_THAT(out, testing::HasSubstr("unsupported operator: where_index\n"));
  EXPECT_THAT(out, testing::HasSubstr("unsuported count: 2\n"));
  const size_t first = out.find("unsupported operator: argsort");
  EXPECT_EQ(out.find("unsupported operator: argsort", first + 1), std::string::npos);
  EXPECT_FALSE(exists(dir + "/u/compilation.qymodel"));
}

// Mode 1 saves the jmodel beside the other outputs, checked against the
// framework's values; a net the jmodel cannot hold stops naming the layer,
// before any file is written; a net name that would leave the folder is
// refused.
TEST_F(PaddleCompileDriver, SaveJmodelCallsTheSaveWithCheck) {
  const std::string dir = qytest::make_temp_dir();
  const std::string saved = compile("expsign", dir + "/s", true, qy::kSaveJmodel, {}, 0);
  EXPECT_THAT(saved, testing::HasSubstr("save_jmodel: compared "));
  EXPECT_TRUE(exists(dir + "/s/net_qypaddle.fp32jmodel"));
  EXPECT_EXIT(pdtest::with_stdout_to(dir + "/j.stdout",
                                     [&] {
                                       qy::compile(pdtest::fixtures() + "/expcumsum", 0, "net",
                                                   "QY7104X", dir + "/j", {{1, 2, 3, 4}}, true,
                                                   false, qy::kSaveJmodel, "", 5, 0, false, {});
                                     }),
              testing::ExitedWithCode(255), "save_jmodel: no jmodel form for layer .*CUMSUM");
  EXPECT_FALSE(exists(dir + "/j/net_qypaddle.fp32jmodel"));
  const std::string out = compile("expsign", dir + "/k", true, qy::kSaveJmodel, {}, 255, "../net");
  EXPECT_EQ(out, "net name \"../net\" cannot name a file in " + dir + "/k\n");
}

// The reference process: a missing interpreter and a failing run each end
// the compile with one line.
TEST_F(PaddleCompileDriver, ReferenceProcessFailuresEndTheCompile) {
  const std::string dir = qytest::make_temp_dir();
  EXPECT_EXIT(
      {
        setenv("QYPADDLE_PYTHON", "/nonexistent/python", 1);
        pdtest::with_stdout_to(dir + "/p.stdout", [&] {
          qy::compile(pdtest::fixtures() + "/expsign", 0, "net", "QY7104X", dir + "/p",
                      {{1, 2, 3, 4}}, false, false, qy::kCompile, "", 5, 0, false, {});
        });
      },
      testing::ExitedWithCode(255), "");
  EXPECT_EQ(pdtest::read_file(dir + "/p.stdout"),
            "cannot start the reference process /nonexistent/python: No such file or directory "
            "(QYPADDLE_PYTHON names it: set it to the Python of a venv that has paddlepaddle, or "
            "unset it for " QY_PADDLE_PYTHON ")\n");
  // A process that ends before it answers: the run ends with one line, and
  // its temporary folder (with the process's log) goes too.
  const std::string tmp = dir + "/tmp";
  std::filesystem::create_directories(tmp);
  EXPECT_EXIT(
      {
        setenv("QYPADDLE_PYTHON", "/bin/false", 1);
        setenv("TMPDIR", tmp.c_str(), 1);
        pdtest::with_stdout_to(dir + "/q.stdout", [&] {
          qy::compile(pdtest::fixtures() + "/expsign", 0, "net", "QY7104X", dir + "/q",
                      {{1, 2, 3, 4}}, false, false, qy::kCompile, "", 5, 0, false, {});
        });
      },
      testing::ExitedWithCode(255), "");
  EXPECT_EQ(pdtest::read_file(dir + "/q.stdout").rfind("paddle reference process: ", 0), 0u)
      << pdtest::read_file(dir + "/q.stdout");
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  EXPECT_FALSE(std::filesystem::exists(dir + "/q"));
  // A framework that runs out of memory may say only std::bad_alloc: the
  // line says it is memory.
  const std::string oom = dir + "/oom";
  pdtest::write_file(oom,
                     "#!/bin/bash\necho \"terminate called after throwing an instance of "
                     "'std::bad_alloc'\" >&2\necho '  what():  std::bad_alloc' >&2\nexit 134\n");
  ASSERT_EQ(chmod(oom.c_str(), 0700), 0);
  EXPECT_EXIT(
      {
        setenv("QYPADDLE_PYTHON", oom.c_str(), 1);
        pdtest::with_stdout_to(dir + "/m.stdout", [&] {
          qy::compile(pdtest::fixtures() + "/expsign", 0, "net", "QY7104X", dir + "/m",
                      {{1, 2, 3, 4}}, false, false, qy::kCompile, "", 5, 0, false, {});
        });
      },
      testing::ExitedWithCode(255), "");
  const std::string m = pdtest::read_file(dir + "/m.stdout");
  EXPECT_EQ(m.rfind("paddle reference process: ", 0), 0u) << m;
  EXPECT_NE(m.find("std::bad_alloc"), std::string::npos) << m;
  EXPECT_NE(m.find("out of memory"), std::string::npos) << m;
}

// A reference process that hangs in the middle of a request, ends there
// while a process it started holds its replies open, or works on without
// answering: each ends the compile within seconds with one line saying
// what the process did, and a live one is ended. The stand-ins answer the
// model's loading, then take the first request.
TEST_F(PaddleCompileDriver, AReferenceProcessThatHangsOrEndsMidRequestEndsTheCompileAtOnce) {
  const std::string dir = qytest::make_temp_dir();
  const struct {
    const char* name;
    const char* behaviour;  // after it has read the request's first line
    const char* setting;    // the bound it meets
    const char* line;
    bool lives;  // the stand-in would live on: it must be gone after the run
  } cases[] = {
      {"hangs", "exec sleep 30", "QYPADDLE_REFERENCE_STALL=1",
       "paddle reference process: no work for 1.* s while running the model: it hangs, and was "
       "ended \\(QYPADDLE_REFERENCE_STALL sets the seconds it may rest\\)",
       true},
      {"ends", "sleep 30 & echo $! >\"$0.sleep\"; exit 3", "QYPADDLE_REFERENCE_STALL=20",
       "paddle reference process: the process ended with status 3 while running the model", false},
      {"works", "while [ $SECONDS -lt 30 ]; do :; done", "QYPADDLE_REFERENCE_TIMEOUT=2",
       "paddle reference process: no answer within 2 s while running the model: it was ended "
       "\\(QYPADDLE_REFERENCE_TIMEOUT sets the seconds a request may take\\)",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string python = dir + "/" + c.name;
    pdtest::write_file(python, std::string("#!/bin/bash\necho $$ >\"$0.pid\"\n"
                                           "printf 'ok\\nend\\n' >&4\nread -r request <&3\n") +
                                   c.behaviour + "\n");
    ASSERT_EQ(chmod(python.c_str(), 0700), 0);
    const std::string setting = c.setting;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
          setenv("QYPADDLE_PYTHON", python.c_str(), 1);
          const size_t eq = setting.find('=');
          setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
          pdtest::with_stdout_to(python + ".stdout", [&] {
            qy::compile(pdtest::fixtures() + "/expsign", 0, "net", "QY7104X", dir + "/o",
                        {{1, 2, 3, 4}}, false, false, qy::kCompile, "", 5, 0, false, {});
          });
        },
        testing::ExitedWithCode(255), "");
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(took, 15.0);
    // The last line, after the compile's own (the net's names).
    const std::vector<std::string> lines = pdtest::read_lines(python + ".stdout");
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), testing::MatchesRegex(c.line));
    EXPECT_FALSE(std::filesystem::exists(dir + "/o"));
    const std::string pid = pdtest::read_file(python + ".pid");
    ASSERT_FALSE(pid.empty());
    if (c.lives) {
      // Killed: a zombie until it is reaped (no command line), or gone.
      const std::string cmdline = "/proc/" + pid.substr(0, pid.find('\n')) + "/cmdline";
      bool ended = false;
      for (int i = 0; i < 200 && !ended; ++i) {
        ended = pdtest::read_file(cmdline).empty();
        if (!ended) usleep(10000);
      }
      EXPECT_TRUE(ended) << pdtest::read_file(cmdline);
    }
    const std::string sleeper = pdtest::read_file(python + ".sleep");
    if (!sleeper.empty()) kill(std::stoi(sleeper), SIGKILL);
  }
  // A bound that is no number of seconds is refused before the process starts.
  std::filesystem::remove(dir + "/hangs.pid");
  EXPECT_EXIT(
      {
        setenv("QYPADDLE_PYTHON", (dir + "/hangs").c_str(), 1);
        setenv("QYPADDLE_REFERENCE_STALL", "soon", 1);
        pdtest::with_stdout_to(dir + "/bound.stdout", [&] {
          qy::compile(pdtest::fixtures() + "/expsign", 0, "net", "QY7104X", dir + "/o",
                      {{1, 2, 3, 4}}, false, false, qy::kCompile, "", 5, 0, false, {});
        });
      },
      testing::ExitedWithCode(255), "");
  const std::vector<std::string> lines = pdtest::read_lines(dir + "/bound.stdout");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "QYPADDLE_REFERENCE_STALL=\"soon\": give a number of seconds above 0");
  EXPECT_FALSE(std::filesystem::exists(dir + "/hangs.pid"));
}

// The compile stopped (Ctrl-Z, SIGSTOP) longer than either bound while the
// model loads, then continued: the time it stood still is no time the
// process rested or took, so the compile goes on; a process that hangs once
// it is continued is still ended within the stall bound. The stand-ins stop
// their parent, the compile, and continue it themselves.
TEST_F(PaddleCompileDriver, ACompileStoppedAndContinuedMidRequestGoesOn) {
  const std::string dir = qytest::make_temp_dir();
  const std::string stop = "sleep 0.5; kill -STOP $PPID; sleep 2.5; kill -CONT $PPID; sleep 0.3\n";
  const struct {
    const char* name;
    std::string after_the_stop;  // once the compile runs again
    const char* setting;
    int status;
    const char* line;  // the last line of a failed compile
  } cases[] = {
      {"idle", std::string("exec ") + QY_PADDLE_PYTHON + " \"$@\"", "QYPADDLE_REFERENCE_STALL=2", 0,
       ""},
      {"slow",
       "printf 'ok\\nend\\n' >&4; read -r request <&3; printf 'error\\tnext request\\n' >&4",
       "QYPADDLE_REFERENCE_TIMEOUT=2", 255, "paddle reference process: next request"},
      {"hangs", "exec sleep 30", "QYPADDLE_REFERENCE_STALL=1", 255,
       "paddle reference process: no work for 1(\\.[0-9]+)? s while loading the model: it hangs, "
       "and was ended \\(QYPADDLE_REFERENCE_STALL sets the seconds it may rest\\)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string python = dir + "/" + c.name;
    pdtest::write_file(python, "#!/bin/bash\n" + stop + c.after_the_stop + "\n");
    ASSERT_EQ(chmod(python.c_str(), 0700), 0);
    const std::string setting = c.setting;
    const std::string out = dir + "/" + c.name + ".out";
    EXPECT_EXIT(
        {
          setenv("QYPADDLE_PYTHON", python.c_str(), 1);
          const size_t eq = setting.find('=');
          setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
          pdtest::with_stdout_to(python + ".stdout", [&] {
            qy::compile(pdtest::fixtures() + "/expsign", 0, "net", "QY7104X", out, {{1, 2, 3, 4}},
                        false, false, qy::kCompile, "", 5, 0, false, {});
          });
          exit(0);
        },
        testing::ExitedWithCode(c.status), "");
    const std::vector<std::string> lines = pdtest::read_lines(python + ".stdout");
    ASSERT_FALSE(lines.empty());
    if (c.status == 0) {
      EXPECT_TRUE(exists(out + "/compilation.qymodel")) << lines.back();
    } else {
      EXPECT_THAT(lines.back(), testing::MatchesRegex(c.line));
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

// A full disk (a file-size limit, its signal ignored as a shell's ulimit
// leaves it) fails the compile with a last line naming the file that
// could not be written; the earlier output stays byte for byte.
TEST_F(PaddleCompileDriver, AFullDiskLeavesTheEarlierOutput) {
  const std::string dir = qytest::make_temp_dir();
  const std::string out = dir + "/out";
  compile("expsign", out, true, qy::kCompile, {}, 0);
  std::filesystem::remove(out + ".stdout");
  const auto before = qytest::tree_listing(dir);
  ASSERT_TRUE(before.count("out/compilation.qymodel"));
  // The compile runs under the limit with its standard output in a pipe;
  // the process above it, without the limit, passes its last line on.
  const auto full_disk_run = [&] {
    int lines[2];
    if (pipe(lines) != 0) exit(9);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(lines[1], 1);
      close(lines[0]);
      close(lines[1]);
      signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {2048, 2048};
      setrlimit(RLIMIT_FSIZE, &limit);
      qy::compile(pdtest::fixtures() + "/expsign", 0, "net", "QY7104X", out, {{1, 2, 3, 4}},
                  true, false, qy::kCompile, "", 6, 0, false, {});
      exit(0);
    }
    close(lines[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(lines[0], buf, sizeof(buf))) > 0;) text.append(buf, n);
    int status = 0;
    waitpid(pid, &status, 0);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    fprintf(stderr, "last line: %s\n", text.substr(text.rfind('\n') + 1).c_str());
    exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  };
  EXPECT_EXIT(full_disk_run(), testing::ExitedWithCode(255),
              "last line: [^\n]*/(io_info|input_ref_data|output_ref_data)\\.dat|"
              "last line: [^\n]*/compilation\\.qymodel");
  EXPECT_TRUE(qytest::tree_listing(dir) == before);
}

// A stop signal while the reference process runs removes the temporary
// folder and ends that process too (the stand-in for Python signals the
// compile as soon as it has started).
TEST_F(PaddleCompileDriver, AStopSignalRemovesTheReferenceProcessFolder) {
  const std::string dir = qytest::make_temp_dir();
  const std::string tmp = dir + "/tmp";
  std::filesystem::create_directories(tmp);
  const std::string python = dir + "/stops_its_parent";
  const std::string pid_file = dir + "/helper.pid";
  pdtest::write_file(python, "#!/bin/sh\necho $$ > " + pid_file + "\nkill -TERM $PPID\nexec sleep 60\n");
  ASSERT_EQ(chmod(python.c_str(), 0700), 0);
  EXPECT_EXIT(
      {
        setenv("QYPADDLE_PYTHON", python.c_str(), 1);
        setenv("TMPDIR", tmp.c_str(), 1);
        signal(SIGTERM, SIG_DFL);
        qy::compile(pdtest::fixtures() + "/expsign", 0, "net", "QY7104X", dir + "/s",
                    {{1, 2, 3, 4}}, false, false, qy::kCompile, "", 5, 0, false, {});
        _exit(0);
      },
      testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  EXPECT_FALSE(std::filesystem::exists(dir + "/s"));
  // The process was killed: a live one has its command line, an ended one
  // (a zombie until it is reaped, or gone) none. Polled: the kill lands
  // when the kernel gets to it.
  const std::string pid = pdtest::read_file(pid_file);
  ASSERT_FALSE(pid.empty());
  const std::string cmdline = "/proc/" + pid.substr(0, pid.find('\n')) + "/cmdline";
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = pdtest::read_file(cmdline).empty();
    if (!ended) usleep(10000);
  }
  EXPECT_TRUE(ended) << pdtest::read_file(cmdline);
}

// A damaged program that this front end still parses but Paddle cannot
// load (here a byte of a variable's name that is no UTF-8) ends the compile
// with one line naming the program file and what is wrong: the operator
// writing that variable names one the program no longer declares, which
// the front end says before Paddle's process starts.
TEST_F(PaddleCompileDriver, AProgramPaddleCannotLoadIsNamed) {
  const std::string dir = qytest::make_temp_dir();
  std::filesystem::copy(pdtest::fixtures() + "/expsign", dir + "/damaged");
  std::string program = pdtest::read_file(dir + "/damaged/model.pdmodel");
  ASSERT_GT(program.size(), 20u);
  program[20] = '\x8c';
  pdtest::write_file(dir + "/damaged/model.pdmodel", program);
  EXPECT_EXIT(pdtest::with_stdout_to(dir + "/d.stdout",
                                     [&] {
                                       qy::compile(dir + "/damaged", 0, "net", "QY7104X",
                                                   dir + "/d", {{1, 2, 3, 4}}, false, false,
                                                   qy::kCompile, "", 5, 0, false, {});
                                     }),
              testing::ExitedWithCode(255), "");
  const std::vector<std::string> lines = pdtest::read_lines(dir + "/d.stdout");
  ASSERT_EQ(lines.size(), 1u) << pdtest::read_file(dir + "/d.stdout");
  EXPECT_EQ(lines[0], dir + "/damaged/model.pdmodel: operator 1 (exp) writes \"e\" (its output "
                       "Out), which no variable of the program declares: the file is damaged");
  EXPECT_FALSE(std::filesystem::exists(dir + "/d"));
}

}  // namespace
