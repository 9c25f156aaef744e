// The output folder of a compile: a run writes into a fresh folder beside
// it and replaces the earlier output only once it has ended in order; a run
// that fails or is stopped at any point (its exit, a fatal line, a signal,
// a kill, a full disk) leaves the earlier output byte for byte and nothing
// beside it; a second run into a folder in use is refused.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "qycompiler_common.h"
#include "qycompiler_context.h"
#include "qycompiler_if.h"
#include "qycompiler_log.h"
#include "qycompiler_output_stage.h"
#include "test_util.h"

using namespace qycompiler;

namespace {

using Listing = std::map<std::string, std::string>;

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Every entry under `dir` (relative name -> content; folders as "<dir>").
Listing listing(const std::string& dir) {
  Listing l;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string rel = std::filesystem::relative(e.path(), dir).string();
    l[rel] = e.is_directory() ? "<dir>" : read_file(e.path().string());
  }
  return l;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A folder holding `out`, the earlier output of a run.
struct Earlier {
  std::string root, out;
  Earlier() : root(qytest::make_temp_dir()), out(root + "/out") {
    std::filesystem::create_directories(out);
    write_file(out + "/compilation.qymodel", "the earlier model");
    write_file(out + "/io_info.dat", "input:\nx\n[1]\n3\n");
    write_file(out + "/input_ref_data.dat", "earlier inputs");
    write_file(out + "/output_ref_data.dat", "earlier outputs");
  }
};

// Status of a child running `body`: the exit status, or 128 + the signal.
template <class Body>
int in_child(Body body) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // No core file of the signals that make one.
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // A shell's background job ignores the interrupt: the run takes it.
    signal(SIGINT, SIG_DFL);
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A compile's writes into its context: io_info.dat and both reference files.
void write_some(Context& ctx, size_t count) {
  std::vector<float> data(count, 1.5f);
  const int shape[1] = {static_cast<int>(count)};
  ctx.dump_ref_data_enable();
  ctx.dump_input_data("x", data.data(), shape, 1, DTYPE_FP32);
  ctx.dump_output_data("y", data.data(), shape, 1, DTYPE_FP32);
}

// The AddressSanitizer runtime, when the program is linked with it (the test
// code itself is compiled once, without it, for both builds).
extern "C" void __asan_init() __attribute__((weak));
const bool kSanitizedFaults = &__asan_init != nullptr;

struct Stop {
  const char* name;
  void (*stop)();
  int status;
};

const Stop kStops[] = {
    {"exit", [] { exit(3); }, 3},
    {"fatal line", [] { QY_FATAL_NO_TRACE("stopped here"); }, 255},
    {"program's own removal and _Exit",
     [] {
       remove_qycompiler_started_files();
       _Exit(4);
     },
     4},
    {"SIGTERM", [] { raise(SIGTERM); }, 128 + SIGTERM},
    {"SIGINT", [] { raise(SIGINT); }, 128 + SIGINT},
    {"SIGHUP", [] { raise(SIGHUP); }, 128 + SIGHUP},
    {"abort (an uncaught exception, bad_alloc)", [] { abort(); }, 128 + SIGABRT},
    {"SIGSEGV", [] { raise(SIGSEGV); }, 128 + SIGSEGV},
};

// Where in the run the stop comes: with the context live after its writes,
// and after it ended while the program still held its output.
enum class Point { kLive, kEndedHeld };

TEST(OutputStage, AStoppedRunLeavesTheEarlierOutputAndNothingElse) {
  for (const Point point : {Point::kLive, Point::kEndedHeld}) {
    for (const Stop& s : kStops) {
      const Earlier e;
      const Listing before = listing(e.root);
      const int status = in_child([&] {
        if (point == Point::kEndedHeld) hold_qycompiler_finished_files();
        {
          Context ctx(e.out.c_str());
          write_some(ctx, 64);
          if (point == Point::kLive) s.stop();
        }
        s.stop();
      });
      const std::string at = std::string(s.name) + (point == Point::kLive ? " live" : " held");
      // Under AddressSanitizer its own report ends a segmentation fault
      // (status 1), after the removal.
      if (!(kSanitizedFaults && std::string(s.name) == "SIGSEGV"))
        EXPECT_EQ(status, s.status) << at;
      EXPECT_EQ(listing(e.root), before) << at;
    }
  }
}

// A stop signal the kernel hands to another thread of the run (the C
// model's workers, OpenMP's, a framework's) is taken by the thread that
// owns the stage: the other thread goes on, the owner's writes into the
// stage never fail under it, and the run still dies of the signal with the
// earlier output as it was. The owner either holds the signal off (as
// while its output moves in) until the other thread has gone on, or runs.
TEST(OutputStage, AStopSignalOnAnotherThreadIsTakenByTheStagesOwner) {
  for (const bool owner_holds : {true, false}) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
      const std::string at = std::string(strsignal(sig)) + (owner_holds ? " held" : " running");
      const Earlier e;
      const Listing before = listing(e.root);
      int reached[2];
      ASSERT_EQ(pipe(reached), 0);
      const int status = in_child([&] {
        Context ctx(e.out.c_str());
        write_some(ctx, 64);
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, sig);
        if (owner_holds) pthread_sigmask(SIG_BLOCK, &stop, nullptr);
        std::thread other([&] {
          pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
          pthread_kill(pthread_self(), sig);
        });
        other.join();
        // The other thread has gone on: the stage is still there to write.
        write_some(ctx, 32);
        const char c = 1;
        if (write(reached[1], &c, 1) != 1) _exit(7);
        if (owner_holds) pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
        // Running, the owner has taken it by now or takes it here.
        for (int i = 0; i < 1000; ++i) {
          write_some(ctx, 8);
          usleep(1000);
        }
      });
      close(reached[1]);
      char c = 0;
      const bool went_on = read(reached[0], &c, 1) == 1;
      close(reached[0]);
      EXPECT_EQ(status, 128 + sig) << at;
      if (owner_holds) EXPECT_TRUE(went_on) << at;
      EXPECT_EQ(listing(e.root), before) << at;
    }
  }
}

// A stop signal a worker thread takes (a C-model engine writing into the
// stage) while the owner also writes: the stage goes, and the writes that
// fail because it went end nothing themselves; the run ends as the signal,
// status 128 + signal, the earlier output whole and no stage left.
TEST(OutputStage, AStopTakenByAWritingWorkerEndsTheRunAsTheSignal) {
  for (const int sig : {SIGTERM, SIGINT}) {
    for (int trial = 0; trial < 4; ++trial) {
      const std::string at = std::string(strsignal(sig)) + " trial " + std::to_string(trial);
      const Earlier e;
      const Listing before = listing(e.root);
      const int status = in_child([&] {
        Context ctx(e.out.c_str());
        const std::string stage = staged_folder(e.out);
        write_some(ctx, 64);
        std::atomic<bool> started{false};
        std::thread worker([&] {
          // Its own files, many of them: the removal takes a while, and a
          // write that fails meanwhile stops the run the program's way.
          for (int i = 0;; ++i) {
            const std::string path = stage + "/engine_" + std::to_string(i) + ".dat";
            FILE* f = qy_fopen_output(path, "w");
            if (f == nullptr) QY_FATAL_NO_TRACE("cannot write %s", path.c_str());
            fputs("engine data", f);
            fclose(f);
            if (i == 3000) started = true;
          }
        });
        while (!started) usleep(100);
        pthread_kill(worker.native_handle(), sig);
        for (;;) write_some(ctx, 8);
      });
      EXPECT_EQ(status, 128 + sig) << at;
      EXPECT_EQ(listing(e.root), before) << at;
    }
  }
}

// Killed outright, a run cannot clean up: its fresh folder stays beside the
// output, which is untouched, until the next run into the folder removes it.
TEST(OutputStage, AKilledRunsFolderGoesWithTheNextRun) {
  const Earlier e;
  const Listing before = listing(e.root);
  EXPECT_EQ(in_child([&] {
              Context ctx(e.out.c_str());
              write_some(ctx, 64);
              raise(SIGKILL);
            }),
            128 + SIGKILL);
  Listing after = listing(e.root);
  for (const auto& entry : before) EXPECT_EQ(after[entry.first], entry.second) << entry.first;
  EXPECT_GT(after.size(), before.size());
  EXPECT_EQ(in_child([&] { Context ctx(e.out.c_str()); }), 0);
  std::vector<std::string> names;
  for (const auto& d : std::filesystem::directory_iterator(e.root))
    names.push_back(d.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"out"});
}

// A run that ends in order replaces what it wrote, keeps what it did not
// write (here the earlier model), and leaves nothing beside the folder;
// held, it replaces nothing until kept.
TEST(OutputStage, AFinishedRunReplacesTheFilesItWrote) {
  for (const bool held : {false, true}) {
    const Earlier e;
    EXPECT_EQ(in_child([&] {
                if (held) hold_qycompiler_finished_files();
                {
                  Context ctx(e.out.c_str());
                  write_some(ctx, 4);
                }
                if (held && read_file(e.out + "/input_ref_data.dat") != "earlier inputs") _exit(9);
                if (held) keep_qycompiler_finished_files();
              }),
              0)
        << held;
    const Listing after = listing(e.root);
    EXPECT_EQ(after.at("out/compilation.qymodel"), "the earlier model");
    EXPECT_EQ(after.at("out/input_ref_data.dat").size(), 16u) << held;
    EXPECT_EQ(after.at("out/output_ref_data.dat").size(), 16u) << held;
    EXPECT_NE(after.at("out/io_info.dat"), "input:\nx\n[1]\n3\n") << held;
    EXPECT_EQ(after.size(), 5u) << held;  // "out" and its four files
  }
}

// A run into a missing folder that fails (an exit, a stop signal) leaves
// none of the folders it made for it; one that ends in order leaves the
// folder with its files only.
TEST(OutputStage, AFailedRunIntoANewFolderLeavesNoFolder) {
  const std::string root = qytest::make_temp_dir();
  const std::string out = root + "/new/out";
  EXPECT_EQ(in_child([&] {
              Context ctx(out.c_str());
              write_some(ctx, 4);
              exit(5);
            }),
            5);
  EXPECT_FALSE(std::filesystem::exists(root + "/new"));
  EXPECT_EQ(in_child([&] {
              Context ctx((root + "/new/deeper/out").c_str());
              write_some(ctx, 4);
              raise(SIGTERM);
            }),
            128 + SIGTERM);
  EXPECT_FALSE(std::filesystem::exists(root + "/new"));
  EXPECT_EQ(in_child([&] {
              Context ctx(out.c_str());
              write_some(ctx, 4);
            }),
            0);
  EXPECT_EQ(listing(root + "/new").size(), 4u);  // out, io_info.dat, two reference files
}

// An output folder that cannot be made (a link to a missing path, a file
// on its path, a relative name in a working folder deleted under the run)
// ends the run with one line naming it and why; the exit handlers of a
// program that noted a scratch folder (its reference process's) give it
// back then, and the run ends within a bound instead of waiting for itself.
TEST(OutputStage, AnOutputFolderThatCannotBeMadeEndsTheRunAtOnce) {
  const std::string root = qytest::make_temp_dir();
  ASSERT_EQ(symlink((root + "/nowhere/out").c_str(), (root + "/dangling").c_str()), 0);
  write_file(root + "/a_file", "");
  const struct {
    std::string out;
    const char* says;
    bool in_deleted_folder = false;
  } cases[] = {
      {root + "/dangling", "is a link to a missing path"},
      {root + "/a_file/out", "Not a directory"},
      {"o",
       "Failed to create directory o/: No such file or directory .the working folder was "
       "deleted while the run was in it: run again in a folder that exists",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string scratch = root + "/scratch";
    const std::string gone = root + "/gone";
    EXPECT_EXIT(
        {
          alarm(10);
          if (c.in_deleted_folder && (mkdir(gone.c_str(), 0700) != 0 ||
                                      chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0))
            _exit(3);
          std::filesystem::create_directories(scratch);
          static int slot = -1;
          slot = note_scratch_folder(scratch);
          atexit([] { forget_scratch_folder(slot); });
          Context ctx(c.out.c_str());
        },
        ::testing::ExitedWithCode(255), c.says);
    EXPECT_FALSE(std::filesystem::exists(root + "/nowhere"));
  }
}

// An output folder swapped while the run writes (for a link to another
// folder, or for a new folder) takes none of the run's files: the run ends
// with one line naming it, the folder in its place and the earlier one, now
// elsewhere, stay as they were, and no stage is left.
TEST(OutputStage, AnOutputFolderSwappedDuringTheRunTakesNothing) {
  // The program's own hold on the folder, then the compile's writers, which
  // find it by its name again after the swap.
  for (const bool program_holds : {false, true})
  for (const bool by_link : {true, false}) {
    SCOPED_TRACE(std::string(by_link ? "a link" : "a new folder") +
                 (program_holds ? ", the program holding the folder" : ""));
    const Earlier e;
    const std::string other = e.root + "/other", moved = e.root + "/moved";
    std::filesystem::create_directories(other);
    write_file(other + "/kept", "not the run's");
    const Listing earlier = listing(e.out);
    EXPECT_EXIT(
        {
          const auto swap = [&] {
            if (rename(e.out.c_str(), moved.c_str()) != 0) _exit(9);
            if (by_link ? symlink(other.c_str(), e.out.c_str()) != 0
                        : mkdir(e.out.c_str(), 0777) != 0)
              _exit(9);
          };
          if (program_holds) {
            if (qycompiler_open_output(e.out.c_str()) == nullptr) _exit(8);
            swap();
          }
          {
            Context ctx(e.out.c_str());
            write_some(ctx, 4);
            if (!program_holds) swap();
          }
          if (program_holds) qycompiler_store_output(e.out.c_str());
        },
        ::testing::ExitedWithCode(255), "the output folder .*/out was replaced during the run");
    EXPECT_EQ(listing(other), (Listing{{"kept", "not the run's"}}));
    EXPECT_EQ(listing(moved), earlier);
    const Listing root = listing(e.root);
    for (const auto& entry : root) EXPECT_EQ(entry.first.find(".qystage"), std::string::npos) << entry.first;
    if (by_link)
      EXPECT_TRUE(std::filesystem::is_symlink(e.out));
    else
      EXPECT_TRUE(std::filesystem::is_empty(e.out));
  }
}

// While one run writes into a folder, a second one into it (named another
// way) is refused with one line and changes nothing; the first one's output
// is whole afterwards.
TEST(OutputStage, ASecondRunIntoAFolderInUseIsRefused) {
  const Earlier e;
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  fflush(nullptr);
  const pid_t first = fork();
  if (first == 0) {
    {
      Context ctx(e.out.c_str());
      write_some(ctx, 8);
      char c = 1;
      if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(7);
    }
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  const Listing during = listing(e.out);
  const std::string other_name = e.root + "/./out/";
  EXPECT_EXIT({ Context second(other_name.c_str()); }, ::testing::ExitedWithCode(255),
              "the output folder .*out is in use by another run");
  EXPECT_EQ(listing(e.out), during);
  ASSERT_EQ(write(go[1], &c, 1), 1);
  int status = 0;
  waitpid(first, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(e.out + "/input_ref_data.dat").size(), 32u);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

// A full disk (a file-size limit, its signal ignored as a shell's ulimit
// leaves it) fails the run with one line naming the output file; the
// earlier output stays.
TEST(OutputStage, AWriteThatFailsFailsTheRun) {
  const Earlier e;
  const Listing before = listing(e.root);
  const std::string line = "cannot write " + e.out + "/input_ref_data.dat";
  const auto fill = [&] {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    {
      Context ctx(e.out.c_str());
      write_some(ctx, 4096);
    }
    _exit(0);
  };
  EXPECT_EXIT(fill(), ::testing::ExitedWithCode(255), line);
  EXPECT_EQ(listing(e.root), before);
}

}  // namespace

namespace {

// A compiler object deleted without a stored model (the graph language's
// session that compiled nothing or broke) leaves the earlier output, or no
// folder where there was none; one whose jmodel was saved keeps it.
TEST(OutputStage, ADeletedCompilerWithoutAStoredModelLeavesTheEarlierOutput) {
  const Earlier e;
  const Listing before = listing(e.root);
  EXPECT_EQ(in_child([&] { delete_qycompiler(create_qycompiler_dir("QY7104X", e.out.c_str())); }),
            0);
  EXPECT_EQ(listing(e.root), before);
  const std::string fresh = e.root + "/fresh";
  EXPECT_EQ(in_child([&] { delete_qycompiler(create_qycompiler_dir("QY7104X", fresh.c_str())); }),
            0);
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

}  // namespace

namespace {

// A run killed outright while its output moves in (a test hook kills it
// after the given number of renames) leaves a half-moved output; the next
// run into the folder finishes the move before anything else, so the folder
// then holds the killed run's whole output, the earlier files it did not
// write and the user's own file, and nothing beside it, even when that next
// run fails.
TEST(OutputStage, ARunKilledWhileItsOutputMovesInIsFinishedByTheNextRun) {
  const auto run = [](const std::string& out) {
    Context ctx(out.c_str());
    write_some(ctx, 4);
    const std::string stage = staged_folder(out);
    std::filesystem::create_directories(stage + "/dump");
    write_file(stage + "/dump/new_tensor", "new tensor");
    write_file(stage + "/compilation.qymodel", "the new model");
  };
  // The whole output of a run that was not stopped.
  Listing whole;
  {
    const Earlier e;
    std::filesystem::create_directories(e.out + "/dump");
    write_file(e.out + "/dump/old_tensor", "old tensor");
    write_file(e.out + "/notes.txt", "the user's notes");
    ASSERT_EQ(in_child([&] { run(e.out); }), 0);
    whole = listing(e.root);
  }
  EXPECT_EQ(whole.at("out/compilation.qymodel"), "the new model");
  EXPECT_EQ(whole.at("out/dump/new_tensor"), "new tensor");
  EXPECT_EQ(whole.count("out/dump/old_tensor"), 0u);
  EXPECT_EQ(whole.at("out/notes.txt"), "the user's notes");
  // Five entries move: four files and a folder that goes aside first.
  for (int kill_after = 0; kill_after <= 6; ++kill_after) {
    const Earlier e;
    std::filesystem::create_directories(e.out + "/dump");
    write_file(e.out + "/dump/old_tensor", "old tensor");
    write_file(e.out + "/notes.txt", "the user's notes");
    const int status = in_child([&] {
      setenv("QYCOMPILER_TEST_KILL_IN_MOVE", std::to_string(kill_after).c_str(), 1);
      run(e.out);
    });
    EXPECT_EQ(status, kill_after < 6 ? 128 + SIGKILL : 0) << kill_after;
    // The next run fails, and writes nothing over the finished output.
    EXPECT_EQ(in_child([&] {
                Context next(e.out.c_str());
                exit(3);
              }),
              3)
        << kill_after;
    EXPECT_EQ(listing(e.root), whole) << kill_after;
  }
}

}  // namespace

// The file-system calls a child records while `g_trace` is set: each fsync
// (the path of its descriptor) and each rename, in order.
namespace {
std::vector<std::string>* g_trace = nullptr;
}

extern "C" int fsync(int fd) {
  static auto* real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  if (g_trace != nullptr) {
    char path[PATH_MAX];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof(path) - 1);
    g_trace->push_back("fsync " + std::string(path, n > 0 ? static_cast<size_t>(n) : 0));
  }
  return real(fd);
}

// Set in a child: the rename of that count (from 0) sends a stop signal to
// this thread and gives it time to be taken.
namespace {
long g_stop_at_rename = -1;
pthread_t g_stop_at_rename_thread;
}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static auto* real =
      reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  if (g_trace != nullptr) g_trace->push_back(std::string("rename ") + from + " " + to);
  if (g_stop_at_rename >= 0 && g_stop_at_rename-- == 0) {
    pthread_kill(g_stop_at_rename_thread, SIGTERM);
    usleep(200 * 1000);
  }
  return real(from, to);
}

namespace {

// A power loss after the output moved in must not leave empty or cut files
// under its names: every file and folder the run wrote is synced before the
// first rename into the output folder, the stage folder (holding the mark
// that lets the next run finish a cut move) last of them, and the output
// folder after the last rename; a folder the run made has its entry synced
// in its parent too.
TEST(OutputStage, TheOutputIsDurableBeforeItsNamesChange) {
  struct Case {
    const char* label;
    const char* out;  // under the case's root
  };
  const Case cases[] = {{"an earlier output", "out"}, {"a new folder", "new/out"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Earlier e;
    // The paths as the descriptors name them.
    const std::string root = std::filesystem::canonical(e.root).string();
    const std::string out = root + "/" + c.out;
    const std::string log = root + "/trace.txt";
    ASSERT_EQ(in_child([&] {
                std::vector<std::string> trace;
                std::vector<std::string> written;
                {
                  Context ctx(out.c_str());
                  write_some(ctx, 64);
                  const std::string stage = staged_folder(out);
                  std::filesystem::create_directories(stage + "/dump");
                  write_file(stage + "/dump/tensor", "a tensor");
                  write_file(stage + "/compilation.qymodel", "the new model");
                  for (const auto& f : std::filesystem::recursive_directory_iterator(stage))
                    written.push_back(f.path().string());
                  written.push_back(stage);
                  g_trace = &trace;
                }
                g_trace = nullptr;
                std::ofstream f(log);
                for (const std::string& w : written) f << "written " << w << "\n";
                for (const std::string& t : trace) f << t << "\n";
              }),
              0);
    std::vector<std::string> written, trace;
    {
      std::ifstream f(log);
      for (std::string line; std::getline(f, line);) {
        if (line.rfind("written ", 0) == 0)
          written.push_back(line.substr(8));
        else
          trace.push_back(line);
      }
    }
    std::filesystem::remove(log);
    ASSERT_FALSE(written.empty());
    const auto at = [&](const std::string& event) {
      return std::find(trace.begin(), trace.end(), event) - trace.begin();
    };
    long first_rename = -1, last_rename = -1;
    for (size_t i = 0; i < trace.size(); ++i) {
      if (trace[i].rfind("rename ", 0) != 0 || trace[i].find(" " + out + "/") == std::string::npos)
        continue;
      if (first_rename < 0) first_rename = static_cast<long>(i);
      last_rename = static_cast<long>(i);
    }
    ASSERT_GE(first_rename, 0) << "no rename into " << out;
    const long stage_synced = at("fsync " + written.back());
    for (const std::string& w : written) {
      const long synced = at("fsync " + w);
      EXPECT_LT(synced, static_cast<long>(trace.size())) << w << " is never synced";
      EXPECT_LE(synced, stage_synced) << w;
    }
    EXPECT_LT(stage_synced, first_rename);
    EXPECT_GT(at("fsync " + out), last_rename);
    EXPECT_LT(at("fsync " + out), static_cast<long>(trace.size()));
    if (std::string(c.out) == "new/out") {
      EXPECT_GT(at("fsync " + root + "/new"), last_rename);
      EXPECT_GT(at("fsync " + root), last_rename);
      EXPECT_LT(at("fsync " + root), static_cast<long>(trace.size()));
    }
    EXPECT_EQ(read_file(out + "/compilation.qymodel"), "the new model");
  }
}

}  // namespace

namespace {

// A stop signal that comes while the output moves in on a thread other than
// the one that opened the stage (the opener runs on and takes it) waits for
// the move: the run dies of it with its whole output in the folder, never
// with a half-moved one whose stage is gone.
TEST(OutputStage, AStopWhileTheOutputMovesInOnAnotherThreadWaitsForTheMove) {
  const auto prepare = [](const Earlier& e) {
    std::filesystem::create_directories(e.out + "/dump");
    write_file(e.out + "/dump/old_tensor", "old tensor");
  };
  const auto start = [](const std::string& out) {
    auto* ctx = new Context(out.c_str());
    write_some(*ctx, 4);
    const std::string stage = staged_folder(out);
    std::filesystem::create_directories(stage + "/dump");
    write_file(stage + "/dump/new_tensor", "new tensor");
    write_file(stage + "/compilation.qymodel", "the new model");
    return ctx;
  };
  Listing whole;
  {
    const Earlier e;
    prepare(e);
    ASSERT_EQ(in_child([&] { delete start(e.out); }), 0);
    whole = listing(e.root);
  }
  // Five renames: a folder goes aside, four entries move in.
  for (long at = 0; at < 5; ++at) {
    const Earlier e;
    prepare(e);
    const int status = in_child([&] {
      Context* ctx = start(e.out);
      g_stop_at_rename_thread = pthread_self();
      g_stop_at_rename = at;
      std::thread committer([ctx] { delete ctx; });
      committer.join();
    });
    EXPECT_EQ(status, 128 + SIGTERM) << at;
    EXPECT_EQ(listing(e.root), whole) << at;
  }
}

}  // namespace
