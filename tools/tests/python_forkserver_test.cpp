// The tests' Python client (qy_test_python) through the fork server, against
// the real interpreter run directly on the same command: standard output,
// standard error and the raw wait status must be the same bytes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "oracle_cache.h"

namespace {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents.
struct TempDir {
  // mkdtemp fills in the X's inside tmpl itself, so it needs the writable data(). If it fails,
  // path stays empty and the destructor removes nothing.
  TempDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qypy.XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) path = tmpl;
  }
  ~TempDir() {
    // The error_code overload is used so that a failed removal does not throw out of a destructor.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

constexpr const char* kClient = QY_TEST_PYTHON;
constexpr const char* kRealPython = QY_REAL_TEST_PYTHON;

// status is the raw value from waitpid, not an exit code: sys.exit(3) gives 768 (3 << 8) and death
// by signal 9 gives 9, so the two kinds of ending cannot be confused.
struct Outcome {
  int status = -1;
  std::string out, err;
};

struct Command {
  Command(std::vector<std::string> a, std::string in = "", std::vector<std::string> e = {},
          bool m = false)
      : args(std::move(a)), stdin_text(std::move(in)), env(std::move(e)), merged(m) {}
  std::vector<std::string> args;  // after the interpreter
  std::string stdin_text;         // the program's standard input
  std::vector<std::string> env;   // NAME=value added to the environment
  bool merged;                    // stdout and stderr to one file (> f 2>&1)
};

// Runs `python args` in `dir` with the output in files; `server` is the socket
// for QY_PYTHON_SERVER, or "" to leave it unset.
Outcome run(const std::string& python, const Command& c, const std::string& dir,
        const std::string& server) {
  // The file names are the same for every call, so runs that share a dir must follow one another.
  const std::string in = dir + "/in.txt", out = dir + "/out.txt", err = dir + "/err.txt";
  // The temporary stream is closed at the end of this statement, so the whole text is in the file
  // before the child opens it.
  std::ofstream(in, std::ios::binary) << c.stdin_text;
  const pid_t pid = fork();
  if (pid == 0) {
    // The child leaves through _exit, which skips the exit handlers and stdio buffers it copied
    // from the test process.
    if (chdir(dir.c_str()) != 0) _exit(126);
    // The buffering under test is Python's default unless a case sets it.
    for (const char* name : {"QY_PYTHON_SERVER", "PYTHONUNBUFFERED", "PYTHONDONTWRITEBYTECODE"})
      unsetenv(name);
    if (!server.empty()) setenv("QY_PYTHON_SERVER", server.c_str(), 1);
    // putenv keeps the pointer rather than a copy; the strings in c.env live until execv replaces
    // the process. This comes after the unsetenv loop, so a case can still set PYTHONUNBUFFERED
    // itself.
    for (const std::string& e : c.env) putenv(const_cast<char*>(e.c_str()));
    const int fd_in = open(in.c_str(), O_RDONLY);
    const int fd_out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // When merged, both descriptors share one open file and so one offset, and writes land in the
    // order they were made. Opening the file twice would let each stream overwrite the other.
    const int fd_err = c.merged ? fd_out : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd_in, 0);
    dup2(fd_out, 1);
    dup2(fd_err, 2);
    std::vector<char*> argv{const_cast<char*>(python.c_str())};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(python.c_str(), argv.data());
    _exit(127);
  }
  Outcome r;
  waitpid(pid, &r.status, 0);
  r.out = qyoracle::read_text(out);
  r.err = c.merged ? std::string() : qyoracle::read_text(err);
  // Removed so that the next run in this dir cannot be credited with this run's output.
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

// A fork server on a socket of its own; its log has a line per connection.
class Server {
 public:
  // The socket name is kept short because the client goes straight to the real interpreter when
  // the path does not fit in sun_path.
  Server() : socket_(dir_.path + "/s"), log_(dir_.path + "/log") {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Both output streams go to the log, which count() reads and failed checks print.
      dup2(fd, 1);
      dup2(fd, 2);
      execl(kRealPython, kRealPython, QY_PYTHON_FORKSERVER, socket_.c_str(), (char*)nullptr);
      _exit(127);
    }
    struct stat st;
    // Waits at most 300 × 50 ms = 15 s for the socket path to appear. Running out of time is not
    // reported here, so a test must check up() before it relies on the server.
    for (int i = 0; i < 300 && stat(socket_.c_str(), &st) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Asked to stop, and ended after ten seconds if it has not: a server
  // that missed its stop must not hold the test for ever.
  ~Server() {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      // With WNOHANG, waitpid returns 0 while the server still runs and its pid once it has ended
      // and been reaped.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the server did not stop on SIGTERM";
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& socket() const { return socket_; }
  bool up() const {
    struct stat st;
    return stat(socket_.c_str(), &st) == 0;
  }
  // The log's lines that start with `what` ("run" or "declined").
  int count(const std::string& what) const {
    std::istringstream lines(qyoracle::read_text(log_));
    int n = 0;
    // rfind at position 0 is a prefix test, and the added space makes it match a whole word: "run
    // x" counts for "run", "running x" does not.
    for (std::string line; std::getline(lines, line);) n += line.rfind(what + " ", 0) == 0;
    return n;
  }
  std::string log() const { return qyoracle::read_text(log_); }

 private:
  // Declared before socket_ and log_, whose initial values are built from its path. The folder is
  // removed only after the destructor body has stopped the server.
  TempDir dir_;
  std::string socket_, log_;
  pid_t pid_ = -1;
};

// The scripts the cases run, in `dir`.
void make_scripts(const std::string& dir) {
  mkdir((dir + "/sub").c_str(), 0755);
  mkdir((dir + "/lib").c_str(), 0755);
  std::ofstream(dir + "/sub/show.py") <<
      "import os, sys\n"
      "print(sys.argv, sys.path[0], os.getcwd(), __file__, __name__)\n"
      "print(sorted(globals()), __spec__, type(__loader__).__name__)\n";
  std::ofstream(dir + "/sub/fails.py") <<
      "def inner(x):\n"
      "    raise ValueError('bad %d' % x)\n"
      "\n"
      "inner(7)\n";
  // Not beside the scripts, so importing it works only if PYTHONPATH=lib is applied, relative to
  // the working directory.
  std::ofstream(dir + "/lib/helper_mod.py") << "WHERE = 'lib'\n";
}

// Written to one file, the order of the lines shows when each stream was flushed. The 9000
// characters are more than Python's usual 8192-byte buffer, so stdout also has to flush partway
// through.
const std::string kInterleave =
    "import sys\n"
    "for i in range(3):\n"
    "    print('out', i)\n"
    "    print('err', i, file=sys.stderr)\n"
    "print('x' * 9000)\n"
    "print('last err', file=sys.stderr)\n";

TEST(PythonForkServer, RunsCommandsAsThePythonItStandsFor) {
  TempDir temp;
  const std::string& dir = temp.path;
  make_scripts(dir);
  Server server;
  ASSERT_TRUE(server.up());
  struct Case {
    const char* name;
    Command command;
    bool served;  // false: the server hands it back to the real interpreter
    const char* file = nullptr;  // a file the run writes, compared too
  };
  const std::string show = "import os, sys; print(sys.argv, repr(sys.path[0]), os.getcwd(), __name__)";
  // In each entry the inner braces build the Command and the bool after them is served. Where an
  // inner list ends in true, that one is merged.
  const Case cases[] = {
      {"script with arguments", {{"sub/show.py", "a", "b c"}}, true},
      {"code with arguments", {{"-c", show + "; print(sorted(globals()))", "x", "-y"}}, true},
      {"program on stdin after -", {{"-", "q"}, show + "; print(__file__)\n"}, true},
      {"program on stdin", {{}, show + "\n"}, true},
      {"sys.exit(3)", {{"-c", "import sys; print('o'); sys.exit(3)"}}, true},
      {"sys.exit(msg)", {{"-c", "import sys; sys.exit('msg')"}}, true},
      {"uncaught exception", {{"sub/fails.py"}}, true},
      {"syntax error", {{"-c", "print(("}}, true},
      {"os._exit", {{"-c", "import os; print('lost'); os._exit(5)"}}, true},
      {"killed by a signal", {{"-c", "import os; print('lost'); os.kill(os.getpid(), 9)"}}, true},
      {"environment and PYTHONPATH",
       {{"-c", "import os, sys, helper_mod; print(os.environ['QY_ONLY_HERE'], helper_mod.WHERE, "
               "sys.path[:4])"},
        "",
        {"QY_ONLY_HERE=client", "PYTHONPATH=lib:/nowhere"}},
       true},
      {"interleaved output to one file", {{"-c", kInterleave}, "", {}, true}, true},
      {"interleaved output, -u", {{"-u", "-c", kInterleave}, "", {}, true}, true},
      {"interleaved output, PYTHONUNBUFFERED",
       {{"-c", kInterleave}, "", {"PYTHONUNBUFFERED=1"}, true}, true},
      {"child process inherits the environment",
       {{"-B", "-c",
         "import subprocess, sys; print(sys.dont_write_bytecode, flush=True); "
         "subprocess.run([sys.executable, '-c', 'import os; print(os.environ[\"QY_ONLY_HERE\"])'], "
         "check=True)"},
        "",
        {"QY_ONLY_HERE=inherited"}},
       true},
      {"atexit handlers", {{"-c", "import atexit; atexit.register(print, 'bye'); print('hi')"}}, true},
      {"objects freed at exit",
       {{"-c", "class A:\n    def __del__(self): print('freed')\na = A(); print('made')"}},
       true},
      {"file left open", {{"-c", "out = open('left.txt', 'w'); out.write('kept')"}}, true,
       "left.txt"},
      {"unsupported option", {{"-I", "-c", "import sys; print(sys.flags.isolated)"}}, false},
      {"module run", {{"-m", "json.tool", "--help"}}, false},
      {"other PYTHON variable", {{"-c", "print(1)"}, "", {"PYTHONHASHSEED=1"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log covers the server's whole life, so each case is judged by the change in the counts.
    const int runs = server.count("run"), declined = server.count("declined");
    const std::string file = c.file ? dir + "/" + c.file : std::string();
    const Outcome expected = run(kRealPython, c.command, dir, "");
    const std::string expected_file = c.file ? qyoracle::read_text(file) : "";
    // Without this, the file left by the direct run would pass for one written through the client.
    if (c.file) std::remove(file.c_str());
    const Outcome got = run(kClient, c.command, dir, server.socket());
    if (c.file) {
      EXPECT_EQ(qyoracle::read_text(file), expected_file);
    }
    EXPECT_EQ(got.status, expected.status);
    EXPECT_EQ(got.out, expected.out);
    EXPECT_EQ(got.err, expected.err);
    // A client that fell back would give the same output and status, so only the log shows who did
    // the run. A served case adds one "run" line and no "declined" line; the others do the
    // reverse.
    EXPECT_EQ(server.count("run"), runs + (c.served ? 1 : 0)) << server.log();
    EXPECT_EQ(server.count("declined"), declined + (c.served ? 0 : 1)) << server.log();
  }
}

TEST(PythonForkServer, ClientFallsBackToTheRealInterpreter) {
  TempDir temp;
  const std::string& dir = temp.path;
  make_scripts(dir);
  std::ofstream(dir + "/dead") << "";  // a socket path nothing listens on
  const Command command{{"sub/show.py", "x"}};
  const Outcome expected = run(kRealPython, command, dir, "");
  // With no name the client does not try to connect; with the other two its connect fails. Either
  // way it becomes the real interpreter before sending a request.
  for (const std::string& server : {std::string(), dir + "/dead", dir + "/missing"}) {
    SCOPED_TRACE(server);
    const Outcome got = run(kClient, command, dir, server);
    EXPECT_EQ(got.status, expected.status);
    EXPECT_EQ(got.out, expected.out);
    EXPECT_EQ(got.err, expected.err);
  }
}

TEST(PythonForkServer, KillingTheClientKillsTheRun) {
  TempDir temp;
  const std::string& dir = temp.path;
  Server server;
  ASSERT_TRUE(server.up());
  const pid_t client = fork();
  if (client == 0) {
    setenv("QY_PYTHON_SERVER", server.socket().c_str(), 1);
    if (chdir(dir.c_str()) != 0) _exit(126);
    // The pid is written under another name and then renamed, so the polling below never reads
    // half a number. The 60 s sleep outlasts both waits, 10 s and 5 s, so the run cannot end by
    // itself and pass the test.
    execl(kClient, kClient, "-c",
          "import os, time; open('pid.tmp', 'w').write(str(os.getpid())); "
          "os.rename('pid.tmp', 'pid'); time.sleep(60)",
          (char*)nullptr);
    _exit(127);
  }
  std::string pid_text;
  for (int i = 0; i < 200 && pid_text.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pid_text = qyoracle::read_text(dir + "/pid");
  }
  ASSERT_FALSE(pid_text.empty());
  const pid_t run_pid = std::stoi(pid_text);
  // A fallback would show here, because execv keeps the client's pid.
  EXPECT_NE(run_pid, client);  // it ran in the server, not in the client
  // SIGKILL cannot be caught, so the client has no chance to pass it on to the run.
  kill(client, SIGKILL);
  waitpid(client, nullptr, 0);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    // Signal 0 delivers nothing and only asks whether the pid exists. An ended process that nobody
    // has reaped still exists, so the run must be both dead and reaped within 5 s.
    gone = kill(run_pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone);
  // Keeps a failed test from leaving the sleeping run behind.
  if (!gone) kill(run_pid, SIGKILL);
}

}  // namespace
