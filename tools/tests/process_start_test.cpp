// The process state every program sets first, in child processes: closed
// standard descriptors taken by /dev/null, a file-size limit that is a
// write error, and an allocation failure on any thread that ends the run
// with its line instead of an exception or a wait.
#include "common/process_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "command_result.h"

namespace {

// `closed`: the descriptor closed before the start, 3 for all three. A
// file opened then takes none of them, and each closed one is /dev/null.
void open_after_closing(int closed, const std::string& file) {
  for (int fd = 0; fd <= 2; ++fd)
    if (closed == 3 || closed == fd) close(fd);
  qy_start::prepare_process();
  const int got = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  unlink(file.c_str());
  struct stat null_st;
  bool all_null = stat("/dev/null", &null_st) == 0;
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat st;
    if (closed == 3 || closed == fd)
      all_null = all_null && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
                 st.st_rdev == null_st.st_rdev;
  }
  _exit(got > 2 && all_null ? 0 : 1);
}

TEST(ProcessStart, ClosedStandardDescriptorsAreTakenByDevNull) {
  const std::string file = ::testing::TempDir() + "process_start_fd.txt";
  for (int closed : {0, 1, 2, 3}) {
    SCOPED_TRACE(closed);
    EXPECT_EXIT(open_after_closing(closed, file), ::testing::ExitedWithCode(0), "");
  }
}

// Past a file-size limit a write fails with EFBIG (the limit's signal at
// its default before the start); the process lives on to say so.
void write_past_the_limit(const std::string& file) {
  signal(SIGXFSZ, SIG_DFL);
  qy_start::prepare_process();
  const struct rlimit one = {1, 1};
  setrlimit(RLIMIT_FSIZE, &one);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const char bytes[4] = {1, 2, 3, 4};
  const ssize_t first = write(fd, bytes, 1);
  errno = 0;
  const ssize_t second = write(fd, bytes, 4);
  const int err = errno;
  unlink(file.c_str());
  _exit(first == 1 && second < 0 && err == EFBIG ? 0 : 1);
}

TEST(ProcessStart, AFileSizeLimitIsAWriteError) {
  EXPECT_EXIT(write_past_the_limit(::testing::TempDir() + "process_start_big.bin"),
              ::testing::ExitedWithCode(0), "");
}

// Standard output is a pipe whose reader has gone (`qynetp ... | head -1`):
// the run goes on to its end and its own status instead of being killed by
// SIGPIPE half way, and says once on standard error that its lines were lost.
void print_into_a_pipe_nobody_reads(bool with_cout) {
  int ends[2];
  if (pipe(ends) != 0) _exit(2);
  close(ends[0]);
  dup2(ends[1], STDOUT_FILENO);
  close(ends[1]);
  signal(SIGPIPE, SIG_DFL);
  qy_start::prepare_process();
  for (int i = 0; i < 1000; ++i) {
    if (with_cout) {
      std::cout << "a line of the run " << i << std::endl;
    } else {
      std::printf("a line of the run %d\n", i);
      std::fflush(stdout);
    }
  }
  std::exit(7);
}

TEST(ProcessStart, AnUnreadStandardOutputNeitherKillsTheRunNorGoesUnsaid) {
  for (bool with_cout : {false, true}) {
    SCOPED_TRACE(with_cout ? "std::cout" : "printf");
    EXPECT_EXIT(print_into_a_pipe_nobody_reads(with_cout), ::testing::ExitedWithCode(7),
                "^standard output could not be written \\(Broken pipe\\): the run's lines to it "
                "are lost\n$");
  }
}

// Defined by the address sanitizer's runtime only, whose shadow memory an
// address-space limit takes away.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void) __attribute__((weak));
bool under_address_sanitizer() { return __sanitizer_get_current_allocated_bytes != nullptr; }

[[noreturn]] void allocate_past_a_limit() {
  if (under_address_sanitizer()) {
    // What operator new does when no memory is left: call the handler.
    std::get_new_handler()();
    _exit(1);
  }
  const struct rlimit as = {rlim_t{1} << 30, rlim_t{1} << 30};
  setrlimit(RLIMIT_AS, &as);
  std::vector<char*> held;
  for (;;) {
    held.push_back(new char[size_t{64} << 20]);
    held.back()[0] = 1;
  }
}

// The line goes to standard output; the death test reads standard error.
void fail_on_main_thread() {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  qy_start::prepare_process();
  allocate_past_a_limit();
}

// A worker that swallows the failure never signals the thread that waits
// for it: the run must end before that.
void fail_on_a_worker() {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  qy_start::prepare_process();
  std::mutex m;
  std::condition_variable done;
  bool finished = false;
  std::thread worker([] {
    try {
      allocate_past_a_limit();
    } catch (...) {
    }
  });
  std::unique_lock<std::mutex> lock(m);
  done.wait(lock, [&] { return finished; });
  worker.join();
  _exit(0);
}

TEST(ProcessStart, AnAllocationFailureEndsTheRunWithItsLine) {
  EXPECT_EXIT(fail_on_main_thread(), ::testing::ExitedWithCode(255),
              under_address_sanitizer()
                  ? "out of memory: an allocation could not be had"
                  : "out of memory: an allocation could not be had under the address-space limit "
                    "of 1048576 kB \\(raise ulimit -v\\)");
  EXPECT_EXIT(fail_on_a_worker(), ::testing::ExitedWithCode(255), "out of memory: .*ulimit -v");
}

#ifdef QY_BLAS_START_DRIVER
// A program that loads OpenBLAS under an address-space limit: the library's
// buffers (one a thread, mapped before main(), and one a calling thread)
// either fit and the program runs, or the run ends at once with the line
// naming the limit; it never waits for a mapping that cannot be had.
TEST(ProcessStart, TheBlasLibrarysStartUnderAnAddressSpaceLimitEndsWithALine) {
  if (under_address_sanitizer()) {
    // The sanitizer's shadow memory takes terabytes of address space, so no
    // limit can be set under it: the plain suite runs the limits, and here
    // the driver runs free.
    const qytest::CommandResult r = qytest::run_command(
        std::string("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" timeout 30 ") +
        QY_BLAS_START_DRIVER + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.rfind("started with ", 0), 0u) << r.output;
    return;
  }
  const unsigned long long cpus = static_cast<unsigned long long>(
      std::max(sysconf(_SC_NPROCESSORS_CONF), sysconf(_SC_NPROCESSORS_ONLN)));
  const std::string every_cpu = "env -u OMP_NUM_THREADS -u OPENBLAS_NUM_THREADS -u GOTO_NUM_THREADS ";
  const std::string one_thread = every_cpu + "OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 ";
  const struct {
    std::string env;
    unsigned long long kb;
    bool fits;  // the library's buffers and the program fit in it for sure
  } limits[] = {
      {every_cpu, 256ull << 10, false},
      {every_cpu, cpus * (128ull << 10), false},
      {every_cpu, 2 * cpus * (128ull << 10) + (64ull << 10), false},
      {every_cpu, 2 * cpus * (128ull << 10) + (512ull << 10), true},
      {one_thread, 128ull << 10, false},
      {one_thread, 1ull << 20, true},
  };
  for (const auto& l : limits) {
    SCOPED_TRACE(l.env + std::to_string(l.kb) + " kB");
    const auto started = std::chrono::steady_clock::now();
    const qytest::CommandResult r = qytest::run_command("ulimit -v " + std::to_string(l.kb) +
                                                        " && " + l.env + "timeout 30 " +
                                                        QY_BLAS_START_DRIVER + " 2>&1");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
              30.0);
    if (l.fits || r.status == 0) {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(r.output.rfind("started with ", 0), 0u) << r.output;
      continue;
    }
    EXPECT_EQ(r.status, 255) << r.output;
    const std::string start =
        "out of memory: the address-space limit of " + std::to_string(l.kb) + " kB ";
    EXPECT_EQ(r.output.rfind(start, 0), 0u) << r.output;
    EXPECT_NE(r.output.find("(raise ulimit -v)\n"), std::string::npos) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  }
}
#endif

}  // namespace
