// The TensorFlow settings of every program that computes the front end's
// reference values in its own process (qynett and its tests). TensorFlow
// reads them while its libraries initialise, before main, and a variable
// set then is lost again: the C library's own initialiser resets the
// environment to the one the process was started with. So a function in
// the executable's .preinit_array, which runs before any shared library's
// initialiser, starts the program again with them when they are missing.
// An object of executables only: a shared library has no .preinit_array.
// QYNETT_QUIET_TF_LOG (the program's build) quiets TensorFlow's log too;
// the tests keep it as their environment says (some read the trace).
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kOneDnnOff[] = "TF_ENABLE_ONEDNN_OPTS=0";
constexpr char kQuietLog[] = "TF_CPP_MIN_LOG_LEVEL=1";

// Whether `entry` ("NAME=value") sets the variable of `setting` ("NAME=...").
bool sets(const char* entry, const char* setting) {
  const size_t name = std::strcspn(setting, "=") + 1;
  return std::strncmp(entry, setting, name) == 0;
}

void qynett_set_tf_environment(int, char** argv, char** envp) {
  // TensorFlow's oneDNN kernels are off, whatever the environment says: by
  // default TensorFlow turns them on by CPU (AVX-512 VNNI, AMX), and they
  // round otherwise than its Eigen kernels, so the reference values would
  // depend on the machine. Off, every CPU runs the same kernels.
  bool onednn_off = false, onednn_other = false;
  // TensorFlow's log, and the front end's per-node trace that goes through
  // it (thousands of lines on a large graph), shows warnings and errors only
  // unless the user sets its variable: TF_CPP_MIN_LOG_LEVEL=0 brings it back.
#ifdef QYNETT_QUIET_TF_LOG
  bool log_level = false;
#else
  bool log_level = true;
#endif
  size_t count = 0;
  for (; envp[count] != nullptr; ++count) {
    if (sets(envp[count], kOneDnnOff)) {
      (std::strcmp(envp[count], kOneDnnOff) == 0 ? onednn_off : onednn_other) = true;
    }
    if (sets(envp[count], kQuietLog)) log_level = true;
  }
  if (onednn_off && !onednn_other && log_level) return;
  // No library has initialised yet: plain C calls only, and the process
  // image is replaced at once.
  char** env = static_cast<char**>(std::malloc((count + 3) * sizeof(char*)));
  if (env != nullptr) {
    size_t n = 0;
    for (size_t i = 0; i < count; ++i)
      if (!sets(envp[i], kOneDnnOff)) env[n++] = envp[i];
    env[n++] = const_cast<char*>(kOneDnnOff);
    if (!log_level) env[n++] = const_cast<char*>(kQuietLog);
    env[n] = nullptr;
    execve("/proc/self/exe", argv, env);
  }
  // Not restarted (no /proc?): the reference values would be the machine's,
  // so the run stops with one line saying what the user can set instead.
  static const char line[] =
      "TensorFlow's settings could not be made (the program could not start itself again): "
      "set TF_ENABLE_ONEDNN_OPTS=0 and TF_CPP_MIN_LOG_LEVEL (1: warnings and errors)\n";
  const ssize_t ignored = write(STDERR_FILENO, line, sizeof(line) - 1);
  (void)ignored;
  _exit(255);
}

}  // namespace

using PreinitFunction = void (*)(int, char**, char**);
__attribute__((section(".preinit_array"), used)) static PreinitFunction qynett_tf_environment =
    qynett_set_tf_environment;
