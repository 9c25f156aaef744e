// Every front end's compile program where runs meet or are cut short: two
// runs into one folder, a stop signal at a few moments of a run, an output
// folder that cannot be written. Whatever happens, the folder holds the
// whole output of exactly one run (or the earlier output, untouched), no
// fresh folder of a run is left beside it, and a refusal is one line at
// once, before any work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "command_result.h"
#include "stopped_run.h"
#include "test_util.h"

namespace {

const std::string kSource = std::string(QY_TEST_SOURCE_DIR) + "/..";
const std::string kBin = std::string(QY_BINARY_DIR) + "/bin/";
// The C model's memory as the compile tests use it: the start is quicker.
const std::string kEnv = "env CMODEL_GLOBAL_MEM_SIZE=0x20000000 ";

bool built(const std::string& program) {
  const std::string list = std::string(",") + QY_HELP_PROGRAMS + ",";
  return list.find("," + program + ",") != std::string::npos;
}

// One front end: its program, the script that writes its small model into
// the folder it is given (run by `python`), and two compiles of that model
// whose outputs differ (other shapes, or another seed of the inputs).
struct FrontEnd {
  const char* program;
  std::string python;
  std::string script;
  // The arguments of compile `which` (0 or 1) of the model in `models`,
  // without --outdir; `which` 2: a model that does not exist.
  std::function<std::string(const std::string& models, int which)> args;
  // Its inputs are drawn from a seed: the input values tell two runs apart.
  bool seeded;
  // The run's name in the test's name (the program's by default), an entry
  // its fresh folder holds while it works, and the last one it writes.
  const char* name = nullptr;
  const char* working = "io_info.dat";
  const char* written = "compilation.qymodel";
};

std::string name_of(const FrontEnd& fe) { return fe.name != nullptr ? fe.name : fe.program; }

// Test names and failure lines show the program.
void PrintTo(const FrontEnd& fe, std::ostream* os) { *os << name_of(fe); }

// A front end's save of the float jmodel (`mode` the flag that asks for it)
// instead of its compile: it holds the output folder the same way.
FrontEnd saving_jmodel(FrontEnd fe, const char* name, const char* mode, const char* working,
                       const char* written) {
  const auto compile_args = fe.args;
  fe.args = [compile_args, mode](const std::string& m, int which) {
    return compile_args(m, which) + " " + mode;
  };
  fe.name = name;
  fe.working = working;
  fe.written = written;
  return fe;
}

std::string shapes(int which, const char* first, const char* second) {
  return std::string(" --shapes='") + (which == 1 ? second : first) + "'";
}

std::vector<FrontEnd> compiling_front_ends() {
  const std::string torch_python = QY_TEST_PYTHON;
  return {
      {"qynetp", torch_python,
       "import runpy, sys\nsys.argv = ['m', '--arch', 'conv_pool', '--size', '16', '--out', "
       "sys.argv[1] + '/net.pt']\nrunpy.run_path(r'" +
           kSource + "/qynetp/tools/make_traced_model.py', run_name='__main__')\n",
       [](const std::string& m, int which) {
         return " --model=" + m + (which == 2 ? "/none.pt" : "/net.pt") + " --target=QY7104X" +
                shapes(which, "[1,3,16,16]", "[1,3,8,8]");
       },
       false},
      {"qynett", torch_python,
       "import sys\ndata = open(r'" + kSource +
           "/qynett/fuzz/seeds/conv_net.pb', 'rb').read()\n"
           "# the fuzzing seed's first byte is the fuzzer's own\n"
           "open(sys.argv[1] + '/net.pb', 'wb').write(data[1:])\n",
       [](const std::string& m, int which) {
         return " --model=" + m + (which == 2 ? "/none.pb" : "/net.pb") +
                " --input_names=input --shapes='[1,6,6,3]' --target=QY7104X --seed=" +
                std::to_string(which + 1);
       },
       true},
      {"qypaddle", QY_PADDLE_PYTHON,
       "import runpy, sys\nsys.argv = ['m', 'small_cnn', sys.argv[1] + '/pm', '16']\n"
       "runpy.run_path(r'" +
           kSource + "/qypaddle/tools/make_paddle_model.py', run_name='__main__')\n",
       [](const std::string& m, int which) {
         return " --model=" + m + (which == 2 ? "/none" : "/pm") + " --target=QY7104X --cmp=true" +
                shapes(which, "[1,3,16,16]", "[1,3,8,8]");
       },
       false},
      {"qynetd", torch_python,
       "import runpy, shutil, sys\nshutil.copy(r'" + kSource +
           "/qynetd/fuzz/seeds/pools.cfg', sys.argv[1] + '/net.cfg')\n"
           "sys.argv = ['m', sys.argv[1] + '/net.cfg', sys.argv[1] + '/net.weights']\n"
           "runpy.run_path(r'" +
           kSource + "/qynetd/tools/make_darknet_weights.py', run_name='__main__')\n",
       [](const std::string& m, int which) {
         return " --model=" + m + (which == 2 ? "/none.cfg" : "/net.cfg") + " --weight=" + m +
                "/net.weights --target=QY7104X" + shapes(which, "[1,3,8,8]", "[1,3,16,16]");
       },
       false},
      {"qynetu", torch_python,
       "import subprocess, sys\nd = sys.argv[1]\ntext = '''name: \"net\"\n"
       "layer { name: \"a\" type: \"Input\" top: \"a\" input_param { shape { dim: 1 dim: 8 "
       "dim: 16 dim: 16 } dtype: INT8 } }\n"
       "layer { name: \"L\" type: \"ReLU\" bottom: \"a\" top: \"L\" }\n"
       "layer { name: \"out\" type: \"Output\" bottom: \"L\" }\n'''\n"
       "open(d + '/net.prototxt', 'w').write(text)\n"
       "with open(d + '/net.int8jmodel', 'wb') as out:\n"
       "    subprocess.run([r'" QY_PROTOC "', '-I' + r'" QY_JFW_PROTO_DIR
       "', '--encode=jfw.NetParameter', 'jfw.proto'], input=text.encode(), stdout=out, "
       "check=True)\n",
       [](const std::string& m, int which) {
         return " --model=" + m + (which == 2 ? "/none.prototxt" : "/net.prototxt") +
                " --weight=" + m + "/net.int8jmodel --target=QY7104X --cmp=true" +
                shapes(which, "[1,8,16,16]", "[1,8,8,8]");
       },
       false},
  };
}

std::vector<FrontEnd> front_ends() {
  std::vector<FrontEnd> all = compiling_front_ends();
  const FrontEnd qynetp = all[0], qynetd = all[3];
  // The save writes the binary, then the text.
  all.push_back(saving_jmodel(qynetp, "qynetp_jmodel", "--mode=1", "io_info.dat",
                              "pytorch_model_qynetp.prototxt"));
  all.push_back(saving_jmodel(qynetd, "qynetd_jmodel", "--mode=GenJmodel", "io_info.dat",
                              "network_qynetd.prototxt"));
  return all;
}

// What tells one run's output from another's: every entry with its size,
// io_info.dat with its text, and the input values when they are seeded.
std::map<std::string, std::string> signature(const std::string& dir, bool seeded) {
  std::map<std::string, std::string> s;
  for (const auto& [name, content] : qytest::tree_listing(dir)) {
    const bool whole = name == "io_info.dat" || (seeded && name == "input_ref_data.dat");
    s[name] = whole ? content : std::to_string(content.size());
  }
  return s;
}

size_t line_count(const std::string& text) {
  size_t n = 0;
  std::string line;
  for (std::istringstream in(text); std::getline(in, line);)
    if (!line.empty()) ++n;
  return n;
}

class ProgramMatrix : public ::testing::TestWithParam<FrontEnd> {
 protected:
  void SetUp() override {
    const FrontEnd& fe = GetParam();
    // A front end whose framework this build lacks has no program.
    if (!built(fe.program)) GTEST_SKIP() << fe.program << " is not built";
    if (access(fe.python.c_str(), X_OK) != 0)
      GTEST_SKIP() << "no interpreter " << fe.python << " for the " << fe.program << " model";
    models_ = qytest::cached_python_dir(fe.script, fe.python);
    ASSERT_FALSE(models_.empty());
    work_ = qytest::make_temp_dir();
    out_ = work_ + "/out";
    // The programs' own temporaries (a reference process's folder, a
    // checked copy of a model) go here, where a leftover is seen.
    tmp_ = work_ + "/tmp";
    ASSERT_TRUE(std::filesystem::create_directory(tmp_));
  }
  std::string command(int which, const std::string& outdir) const {
    return kEnv + "TMPDIR=" + tmp_ + " " + kBin + GetParam().program +
           GetParam().args(models_, which) + " --outdir=" + outdir;
  }
  std::map<std::string, std::string> now() const { return signature(out_, GetParam().seeded); }
  bool no_fresh_folder() const {
    if (!qytest::fresh_folder(work_, "out").empty()) return false;
    for (const auto& [name, content] : qytest::tree_listing(out_))
      if (name.find(".qystage-") != std::string::npos) return false;
    return true;
  }
  bool no_temporaries() const { return std::filesystem::is_empty(tmp_); }
  // What a run left in its temporary folder, for the failure's message.
  std::string temporaries() const {
    std::string names;
    std::error_code ignored;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp_, ignored))
      names += " " + e.path().lexically_relative(tmp_).string();
    return names;
  }
  // The output of each compile alone, compile 0's left in the folder.
  void whole_outputs(std::map<std::string, std::string> whole[2]) {
    for (int which : {1, 0}) {
      const qytest::CommandResult r = qytest::run_command(command(which, out_));
      ASSERT_EQ(r.status, 0) << r.output;
      whole[which] = now();
      ASSERT_TRUE(whole[which].count(GetParam().written)) << r.output;
    }
  }
  std::string models_, work_, out_, tmp_;
};

TEST_P(ProgramMatrix, RunsThatMeetOrAreStoppedLeaveOneWholeOutput) {
  std::map<std::string, std::string> whole[2];
  ASSERT_NO_FATAL_FAILURE(whole_outputs(whole));
  ASSERT_NE(whole[0], whole[1]);
  const auto one_whole = [&] { return now() == whole[0] || now() == whole[1]; };
  const std::string in_use = "the output folder " + out_ + " is in use by another run";

  // A second run while the first holds the folder (paused once its fresh
  // folder is there) is refused at once with one line, before any work of
  // its own: a model that does not exist is not looked at. The first one's
  // output is whole.
  {
    SCOPED_TRACE("a second run while the first one holds the folder");
    std::vector<qytest::CommandResult> second;
    const qytest::StoppedRun first = qytest::run_until(
        command(1, out_), [&] { return !qytest::fresh_folder(work_, "out").empty(); }, SIGSTOP,
        [&](pid_t pid) {
          for (int which : {2, 0}) second.push_back(qytest::run_command(command(which, out_)));
          kill(pid, SIGCONT);
        });
    ASSERT_TRUE(first.reached);
    EXPECT_EQ(first.status, 0);
    ASSERT_EQ(second.size(), 2u);
    for (const qytest::CommandResult& r : second) {
      EXPECT_EQ(r.status, 255) << r.output;
      EXPECT_EQ(line_count(r.output), 1u) << r.output;
      EXPECT_NE(r.output.find(in_use), std::string::npos) << r.output;
    }
    EXPECT_EQ(now(), whole[1]);
    EXPECT_TRUE(no_fresh_folder());
  }
  // Two runs started together: both succeed one after the other, or one is
  // refused; never a mix.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("two runs started together, round " + std::to_string(round));
    const qytest::CommandResult both = qytest::run_command(
        "cd '" + work_ + "'; (" + command(0, out_) + " >a.log 2>&1; echo $? >a.st) & (" +
        command(1, out_) + " >b.log 2>&1; echo $? >b.st) & wait; cat a.st b.st; rm -f a.st b.st");
    EXPECT_TRUE(both.output == "0\n0\n" || both.output == "0\n255\n" || both.output == "255\n0\n")
        << both.output;
    EXPECT_TRUE(one_whole());
    EXPECT_TRUE(no_fresh_folder());
    std::filesystem::remove(work_ + "/a.log");
    std::filesystem::remove(work_ + "/b.log");
  }

  // A stop signal at a moment of a run: the folder is as it was before the
  // run, or holds the run's whole output (the signal came while it moved
  // in); no fresh folder is left.
  const auto stage_has = [&](const char* entry) {
    return [this, entry] {
      const std::string stage = qytest::fresh_folder(work_, "out");
      return !stage.empty() && (*entry == 0 || access((stage + "/" + entry).c_str(), F_OK) == 0);
    };
  };
  // A hang-up ends a run as a stop does; a quit too, its core left to the
  // user's limit (none here). A kill leaves its fresh folder (and a new
  // output folder, empty) to the next run, which removes them and succeeds.
  const char* const working = GetParam().working;
  const char* const written = GetParam().written;
  const struct {
    const char* moment;
    const char* entry;  // what the run's fresh folder holds then
    int sig;
    bool earlier;  // an earlier output is there
  } stops[] = {
      {"before the compile", "", SIGINT, true},
      {"before the compile", "", SIGTERM, false},
      {"in the compile", working, SIGTERM, true},
      {"in the compile", working, SIGINT, true},
      {"while the output is written", written, SIGINT, true},
      {"while the output is written", written, SIGTERM, true},
      {"in the compile", working, SIGKILL, true},
      {"in the compile", working, SIGKILL, false},
      {"while the output is written", written, SIGKILL, true},
      {"before the compile", "", SIGHUP, false},
      {"in the compile", working, SIGQUIT, true},
  };
  const struct rlimit no_core = {0, 0};
  struct rlimit core_limit;
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &core_limit), 0);
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
  for (const auto& s : stops) {
    SCOPED_TRACE(std::string(s.moment) + ", signal " + std::to_string(s.sig) +
                 (s.earlier ? ", over an earlier output" : ", into a new folder"));
    bool reached = false;
    // A moment the run passes too quickly to be seen is tried again.
    for (int tries = 0; tries < 8 && !reached; ++tries) {
      std::filesystem::remove_all(out_);
      if (s.earlier) ASSERT_EQ(qytest::run_command(command(0, out_)).status, 0);
      const auto before = qytest::tree_listing(out_);
      const qytest::StoppedRun r = qytest::run_until(command(1, out_), stage_has(s.entry), s.sig);
      reached = r.reached;
      const bool killed = s.sig == SIGKILL && r.reached;
      if (!killed) {
        EXPECT_TRUE(no_fresh_folder());
        EXPECT_TRUE(no_temporaries()) << temporaries();
      }
      if (!r.reached) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(now(), whole[1]);
        continue;
      }
      EXPECT_EQ(r.status, 128 + s.sig);
      // A killed run cannot take back the output folder it made.
      const bool left_empty = killed && !s.earlier && std::filesystem::is_directory(out_) &&
                              std::filesystem::is_empty(out_);
      const bool as_before = qytest::tree_listing(out_) == before &&
                             (s.earlier || !std::filesystem::exists(out_) || left_empty);
      // A kill that lands once the output has begun to move in leaves the
      // rest of the move to the next run: its fresh folder carries the mark
      // (a busy machine lets the run get that far after the entry is seen).
      const std::string left = qytest::fresh_folder(work_, "out");
      const bool moving =
          killed && !left.empty() && std::filesystem::exists(left + "/.qymoving");
      EXPECT_TRUE(as_before || now() == whole[1] || moving);
      if (!killed) continue;
      // The next run into the folder removes what the killed one left.
      const qytest::CommandResult next = qytest::run_command(command(1, out_));
      EXPECT_EQ(next.status, 0) << next.output;
      EXPECT_EQ(now(), whole[1]);
      EXPECT_TRUE(no_fresh_folder());
      EXPECT_TRUE(no_temporaries()) << temporaries();
    }
    // The moments before the output is written last long enough to be seen.
    if (std::string(s.entry) != written) EXPECT_TRUE(reached);
  }
  setrlimit(RLIMIT_CORE, &core_limit);
}

TEST_P(ProgramMatrix, AnOutputFolderThatCannotBeWrittenIsRefusedAtOnce) {
  // Beside the build's programs, where a user without root's rights
  // reaches it (the temporary folders of the tests are the test's own).
  std::string tmpl = std::string(QY_BINARY_DIR) + "/matrix.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl;
  qytest::remove_at_exit(dir);
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(symlink((dir + "/nowhere/out").c_str(), (dir + "/dangling").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/read_only").c_str(), 0555), 0);
  // Root writes into any folder: the read-only case runs as nobody there.
  const bool root = geteuid() == 0;
  const std::string drop = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
  const bool can_drop =
      root && access("/usr/bin/setpriv", X_OK) == 0 &&
      qytest::run_command(drop + kBin + GetParam().program + " --version").status == 0 &&
      qytest::run_command(drop + "test -x " + dir + "/read_only").status == 0;
  const struct {
    std::string outdir, says, as;
  } cases[] = {
      {dir + "/dangling", "--outdir=" + dir + "/dangling is a link to a missing path", ""},
      {dir + "/read_only", "--outdir=" + dir + "/read_only cannot be written: Permission denied",
       can_drop ? drop : ""},
      // Names a file name would carry into a listing or a command line as
      // something else: a line break, a leading dash.
      {dir + "/two\nlines",
       "the output folder name " + dir + "/two\\nlines holds a line break: give a name without one",
       ""},
      {"-dashed", "the output folder name -dashed begins with a dash: give ./-dashed", ""},
  };
  for (const auto& c : cases) {
    if (c.outdir == dir + "/read_only" && root && !can_drop) continue;
    SCOPED_TRACE(c.outdir);
    const qytest::CommandResult r = qytest::run_command(
        "cd " + dir + " && HOME=" + dir + " " + kEnv + "timeout 30 " + c.as + kBin +
        GetParam().program + GetParam().args(models_, 0) + " '--outdir=" + c.outdir + "'");
    EXPECT_EQ(r.status, 255) << r.output;
    EXPECT_EQ(line_count(r.output), 1u) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/nowhere"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/two\nlines"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/-dashed"));
  EXPECT_TRUE(std::filesystem::is_empty(dir + "/read_only"));
  chmod((dir + "/read_only").c_str(), 0755);
}

// A run in a reduced state of the process (closed standard streams, a
// working folder that is gone) or under a limit of the machine (address
// space, descriptors): within the time bound it ends with the whole output
// of a normal run and status 0, or with status 255, one last line naming
// the resource, the earlier output as it was and nothing beside it.
TEST_P(ProgramMatrix, ReducedStatesAndLimitsEndWithALine) {
  const std::string normal = kEnv + "TMPDIR=" + tmp_ + " " + kBin + GetParam().program +
                             GetParam().args(models_, 0) + " --outdir=" + out_;
  // The same compile into a folder named relative to the working folder.
  const std::string relative = kEnv + "TMPDIR=" + tmp_ + " " + kBin + GetParam().program +
                               GetParam().args(models_, 0) + " --outdir=o";
  qytest::CommandResult r = qytest::run_command(normal);
  ASSERT_EQ(r.status, 0) << r.output;
  const auto whole = now();
  const std::string gone = work_ + "/gone";
  // The descriptors this process holds stay out of the runs, which would
  // else start with fewer free than the limit says.
  for (int fd = 3; fd < 1024; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  const struct {
    const char* label;
    std::string before;  // shell commands before the run
    std::string after;   // redirections of the run
    bool must_succeed;   // nothing the run needs is missing
    const char* says;    // a word of its last line when it fails
    // Shell commands in the run's own shell only: the one that records
    // its status needs descriptors above 9 for its redirections.
    std::string inside = "";
    bool unread_stdout = false;    // standard output a pipe whose reader has gone
    bool relative_outdir = false;  // --outdir=o, in the working folder
  } cases[] = {
      // A file the run opens must not take the place of a closed stream
      // (the program's lines would go into it).
      {"closed standard streams", "", " <&- >&- 2>&-", true, ""},
      {"stdout and stderr closed", "", " >&- 2>&-", true, ""},
      {"stdin closed", "", " <&-", true, ""},
      // `qynetp ... | head -1`: the reader's end does not end the run.
      {"standard output a pipe nobody reads", "", "", true, "", "", true},
      {"a deleted working folder",
       "mkdir -p " + gone + " && cd " + gone + " && rmdir " + gone + " && ", "", false, "folder"},
      {"a deleted working folder, a relative output folder",
       "mkdir -p " + gone + " && cd " + gone + " && rmdir " + gone + " && ", "", false,
       "the working folder was deleted while the run was in it", "", false, true},
      // Below the room the dynamic loader needs for the program's libraries
      // (about 550 MB for qynetp and qynett, 370 MB for qynetd) the run ends
      // before main() with the loader's line (README, known limits).
      {"an address-space limit of 384 MB", "ulimit -v 393216; ", "", false, "memory"},
      {"an address-space limit of 1 GB", "ulimit -v 1048576; ", "", false, "memory"},
      {"an address-space limit of 2.5 GB", "ulimit -v 2621440; ", "", false, "memory"},
      // Without a shell's trap the limit's signal would end the program in
      // the middle of its write: it is a write error, named as such.
      {"a file-size limit of 4 KB", "", "", false, "File too large", "ulimit -f 8; "},
      {"a file-size limit of 64 KB", "", "", false, "File too large", "ulimit -f 128; "},
      // Few descriptors: a refusal names them, and the removal of the run's
      // fresh folder still has one to open it with.
      {"a descriptor limit of 5", "", "", false, "open files", "ulimit -n 5; "},
      {"a descriptor limit of 6", "", "", false, "open files", "ulimit -n 6; "},
      {"a descriptor limit of 7", "", "", false, "open files", "ulimit -n 7; "},
      {"a descriptor limit of 8", "", "", false, "open files", "ulimit -n 8; "},
      {"a descriptor limit of 12", "", "", false, "open files", "ulimit -n 12; "},
      {"a descriptor limit of 16", "", "", false, "open files", "ulimit -n 16; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto started = std::chrono::steady_clock::now();
    std::filesystem::remove(work_ + "/status");
    // The write end of a pipe whose read end is closed already, open in the
    // run only: the first line the program prints meets no reader.
    int unread[2] = {-1, -1};
    std::string after = c.after;
    if (c.unread_stdout) {
      ASSERT_EQ(pipe(unread), 0);
      close(unread[0]);
      after += " >&" + std::to_string(unread[1]);
    }
    r = qytest::run_command(c.before + "{ (" + c.inside + "exec timeout 30 " +
                            (c.relative_outdir ? relative : normal) + after +
                            "); echo \"status $?\" >" + work_ + "/status; }");
    if (c.unread_stdout) {
      close(unread[1]);
      EXPECT_EQ(qytest::last_line(r.output),
                "standard output could not be written (Broken pipe): the run's lines to it are "
                "lost");
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::ifstream status_file(work_ + "/status");
    std::string word;
    int status = -1;
    status_file >> word >> status;
    EXPECT_LT(seconds, 30.0) << r.output;
    EXPECT_TRUE(no_fresh_folder());
    EXPECT_TRUE(no_temporaries()) << temporaries();
    if (c.must_succeed || status == 0) {
      EXPECT_EQ(status, 0) << r.output;
      EXPECT_EQ(now(), whole) << r.output;
      continue;
    }
    const std::string line = qytest::last_line(r.output);
    EXPECT_EQ(now(), whole);
    if (c.before.rfind("ulimit -v", 0) == 0 && status == 127) {
      EXPECT_NE(line.find("error while loading shared libraries"), std::string::npos) << r.output;
      continue;
    }
    EXPECT_EQ(status, 255) << r.output;
    EXPECT_NE(line.find(c.says), std::string::npos) << r.output;
    // The line names the user's folder, never the run's hidden stage.
    EXPECT_EQ(line.find(".qystage"), std::string::npos) << line;
  }
}

// Address-space limits just past the room the dynamic loader needs, where
// the libraries' own initialisers (before main()) run out: every run ends
// at once with the loader's line, the memory line or the program's answer,
// never by an uncaught allocation failure.
TEST_P(ProgramMatrix, AnAddressSpaceLimitPastTheLoaderEndsWithALine) {
  const std::string version = kBin + std::string(GetParam().program) + " --version";
  const auto run_at = [&](unsigned long long kb) {
    return qytest::run_command("ulimit -v " + std::to_string(kb) + "; exec timeout 30 " + version +
                               " 2>&1");
  };
  // The loader's need, to 4 MB.
  unsigned long long low = 16 << 10, high = 4ull << 20;
  ASSERT_NE(run_at(high).status, 127);
  while (high - low > (4 << 10)) {
    const unsigned long long mid = (low + high) / 2;
    (run_at(mid).status == 127 ? low : high) = mid;
  }
  for (unsigned long long kb = low; kb < high + (128 << 10); kb += 4 << 10) {
    SCOPED_TRACE(std::to_string(kb) + " kB");
    const qytest::CommandResult r = run_at(kb);
    const std::string line = qytest::last_line(r.output);
    if (r.status == 0) {
      EXPECT_NE(line.find("version"), std::string::npos) << r.output;
    } else if (r.status == 127) {
      EXPECT_NE(line.find("error while loading shared libraries"), std::string::npos) << r.output;
    } else {
      EXPECT_EQ(r.status, 255) << r.output;
      EXPECT_EQ(line_count(r.output), 1u) << r.output;
      EXPECT_NE(line.find("out of memory"), std::string::npos) << r.output;
      EXPECT_NE(line.find("ulimit -v"), std::string::npos) << r.output;
    }
  }
}

// A compile over the earlier output on a real full or nearly full disk (a
// small tmpfs seen in place of the run's folder): within the time bound it
// ends with status 255 and a last line saying the disk is full, and the
// earlier output is as it was, nothing beside it. Where the machine allows
// no such disk, a file-size limit stands in.
TEST_P(ProgramMatrix, AFullDiskEndsWithALineAndKeepsTheEarlierOutput) {
  // The run's own output, where it fits; then the earlier one.
  std::map<std::string, std::string> whole[2];
  ASSERT_NO_FATAL_FAILURE(whole_outputs(whole));
  // No room at all, and less than a page more than the model needs.
  for (const size_t free_bytes : {size_t{0}, size_t{4096}}) {
    SCOPED_TRACE(std::to_string(free_bytes) + " bytes free");
    const std::string after = qytest::make_temp_dir();
    const qytest::FullDiskOutcome full =
        qytest::run_on_full_disk_or_limit(work_, command(1, out_), after, free_bytes);
    const std::string& output = full.output;
    const int status = full.status;
    const std::string& why = full.why;
    const std::string& left = full.left;
    EXPECT_LT(full.seconds, 30.0);
    const auto kept = signature(left + "/out", GetParam().seeded);
    if (free_bytes != 0 && status == 0) {
      EXPECT_EQ(kept, whole[1]) << output;
    } else {
      EXPECT_EQ(status, 255) << output;
      const std::string line = qytest::last_line(output);
      EXPECT_NE(line.find(why), std::string::npos) << output;
      EXPECT_EQ(kept, whole[0]) << output;
    }
    EXPECT_TRUE(qytest::fresh_folder(left, "out").empty());
    EXPECT_TRUE(std::filesystem::is_empty(left + "/tmp"));
  }
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, ProgramMatrix, ::testing::ValuesIn(front_ends()),
                         [](const ::testing::TestParamInfo<FrontEnd>& info) {
                           return name_of(info.param);
                         });

}  // namespace
