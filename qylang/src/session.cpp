#include "session.h"

#include <limits.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fatal.h"
#include "ir_builder.h"
#include "qycompiler_if.h"
#include "qycompiler_if_lite.h"
#include "qycompiler_if_shape.h"
#include "tensor.h"

namespace qylang {

QyLangMode qylang_mode = COMPUTE_CPU;
QyLangQuantizeMode qylang_quantize_mode = DEFAULT_QUANTIZE;
void* p_qycompiler = nullptr;
bool qylang_in_build = false;
bool qylang_save_jmodel = false;

namespace {
// init made the compiler: every layer of its net came through the language,
// so the language's records tell which tensors and layers the net has.
bool layers_all_known = false;
}  // namespace

void set_qycompiler(void* qycompiler) {
  p_qycompiler = qycompiler;
  layers_all_known = false;
}
void set_quantize_mode(QyLangQuantizeMode mode) { qylang_quantize_mode = mode; }
bool is_compute_en() { return qylang_mode == COMPUTE_CPU || qylang_mode == BOTH; }
bool is_compile_en() { return qylang_mode == COMPILE_TPU || qylang_mode == BOTH; }

namespace {

unsigned session_serial = 0;
// Sessions up to this serial are closed (0: none yet).
unsigned closed_through = 0;
// A compile ran since init: finishing the compiler then writes a model.
bool net_compiled = false;
// Why the session is broken; empty while it is usable.
std::string broken_by;

[[noreturn]] void session_error(Error::Kind kind, int line, const char* entry,
                                const std::string& text, const std::string& layer = "") {
  Error e(Error::kReport, kind, __FILE__, line, text + "\n");
  e.set_context(entry, layer);
  throw e;
}

// The core library ends its process on a refusal (an unknown chip, a net
// with no layer, a result that fails its check, a stop in code generation:
// its lines, status 255, or the backend's 233). Called from Python that
// would end the interpreter, so creating the compiler and the first compile
// of a session run once in a child first: a refusal there raises here with
// the core's line and leaves this process as it was. Later compiles of a
// session are not tried (the C model's engine threads of the first one do
// not live on in a child).
struct CoreTrial {
  bool passed = true;
  std::string stop;  // the core's stop line, or how the child ended
};

std::string captured(int fd) {
  std::string text;
  if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) return text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof(buf))) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

void write_all(int fd, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// The core's first level-0 line ("[tag:F] text") that says why: an
// assertion's condition and an empty "ASSERT info: none." are skipped, its
// message is taken without the prefix. Without such a line, the last line
// of standard error, else of standard output.
std::string stop_line(const std::string& err, const std::string& out) {
  std::vector<std::string> fatal;
  std::string last_err, last_out;
  auto scan = [](const std::string& text, auto&& take) {
    for (size_t begin = 0; begin < text.size();) {
      size_t end = text.find('\n', begin);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(begin, end - begin);
      if (line.find_first_not_of(" \t\r") != std::string::npos) take(line);
      begin = end + 1;
    }
  };
  const std::string assert_info = "ASSERT info: ";
  scan(err, [&](const std::string& line) {
    last_err = line;
    const size_t mark = line.find(":F] ");
    if (mark == std::string::npos) return;
    const std::string text = line.substr(mark + 4);
    if (text.compare(0, assert_info.size(), assert_info) == 0) {
      if (!fatal.empty()) fatal.pop_back();  // the condition as written
      if (text != assert_info + "none.") fatal.push_back(text.substr(assert_info.size()));
      return;
    }
    fatal.push_back(text);
  });
  scan(out, [&](const std::string& line) { last_out = line; });
  // A first line that gives no reason ("open <library> failed") is said
  // with the last one, which does (the backend's "cannot load ...: why").
  if (fatal.size() > 1 && fatal.front().find(": ") == std::string::npos)
    return fatal.front() + ": " + fatal.back();
  return !fatal.empty() ? fatal.front() : !last_err.empty() ? last_err : last_out;
}

volatile sig_atomic_t g_trial_child = 0;
volatile sig_atomic_t g_trial_signal = 0;

void forward_to_trial(int sig) {
  g_trial_signal = sig;
  if (g_trial_child > 0) kill(static_cast<pid_t>(g_trial_child), sig);
}

// While it lives, the stop signals are handed to the trial's process; then
// the earlier handlers come back, and a signal caught meanwhile is raised
// again for them.
class ForwardedStops {
 public:
  explicit ForwardedStops(pid_t child) {
    g_trial_signal = 0;
    g_trial_child = child;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = forward_to_trial;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &sa, &saved_[i]);
  }
  ~ForwardedStops() { restore(); }
  void raise_caught() const {
    restore();
    if (g_trial_signal != 0) raise(g_trial_signal);
  }
  ForwardedStops(const ForwardedStops&) = delete;
  ForwardedStops& operator=(const ForwardedStops&) = delete;

 private:
  void restore() const {
    if (restored_) return;
    restored_ = true;
    g_trial_child = 0;
    for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }
  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
  static constexpr size_t kCount = sizeof(kSignals) / sizeof(kSignals[0]);
  struct sigaction saved_[kCount];
  mutable bool restored_ = false;
};

// `echo` false keeps the core's lines of a trial asked only for its text.
template <typename F>
CoreTrial try_in_child(F&& body, bool echo = true) {
  const int out_fd = memfd_create("qylang-core-stdout", MFD_CLOEXEC);
  const int err_fd = memfd_create("qylang-core-stderr", MFD_CLOEXEC);
  auto close_both = [&] {
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
  };
  if (out_fd < 0 || err_fd < 0) {
    // No capture: run as before, the core's stop then ends this process.
    close_both();
    return {};
  }
  fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close_both();
    return {};
  }
  if (pid == 0) {
    // The trial ends with the session's process: a kill of it leaves no
    // run behind that would go on writing (or locking) the output.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(254);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    try {
      body();
    } catch (...) {
      fflush(nullptr);
      remove_qycompiler_started_files();
      _exit(254);
    }
    fflush(nullptr);
    // The trial's fresh folder goes with it (a stop of the session between
    // the trial's end and the real call's start would leave it otherwise).
    remove_qycompiler_started_files();
    // Nothing of this process's exit runs: what the trial wrote is the
    // real call's to write again.
    _exit(0);
  }
  // A stop signal for the session while the trial runs is the trial's too:
  // it removes what it wrote, then the session stops as it would have.
  const ForwardedStops forwarded(pid);
  int status = 0;
  pid_t got;
  while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  forwarded.raise_caught();
  CoreTrial trial;
  if (got == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    close_both();
    return trial;
  }
  const std::string out = captured(out_fd), err = captured(err_fd);
  close_both();
  // The user sees the core's lines as a stop in this process would print them.
  fflush(nullptr);
  if (echo) {
    write_all(STDOUT_FILENO, out);
    write_all(STDERR_FILENO, err);
  }
  trial.passed = false;
  trial.stop = stop_line(err, out);
  if (trial.stop.empty()) {
    char how[64];
    if (got == pid && WIFSIGNALED(status)) {
      snprintf(how, sizeof(how), "ended by signal %d (%s)", WTERMSIG(status),
               strsignal(WTERMSIG(status)));
    } else if (got == pid && WIFEXITED(status)) {
      snprintf(how, sizeof(how), "ended with status %d", WEXITSTATUS(status));
    } else {
      snprintf(how, sizeof(how), "could not be waited for");
    }
    trial.stop = how;
  }
  return trial;
}

// The compile entries need the compiler that init created.
void require_compiler(const char* entry) {
  require_usable_session(entry);
  if (p_qycompiler == nullptr) {
    QYLANG_FATAL("%s needs a compiler: call init with COMPILE_TPU or BOTH first\n", entry);
  }
}

// A compile the core refused in its trial: the session is broken (no model
// is written) and the caller gets the core's line.
void refuse_failed_trial(const char* entry, const std::string& net, const CoreTrial& trial) {
  if (trial.passed) return;
  const std::string text = std::string(entry) + ": the core library stopped the compile of net '" +
                           net + "': " + trial.stop;
  if (broken_by.empty()) broken_by = text;
  session_error(Error::kFault, __LINE__, entry, text);
}

}  // namespace

unsigned current_session() { return session_serial; }

void require_usable_session(const char* entry, const std::string& layer) {
  if (!broken_by.empty()) {
    session_error(Error::kFault, __LINE__, entry,
                  std::string(entry) + ": the session is broken by an earlier error (" + broken_by +
                      "): call deinit() and init() again",
                  layer);
  }
}

void require_tensor_of_open_session(const Tensor& t) {
  if (closed_through > 0 && t.session() <= closed_through) {
    raise_report(Error::kValue, __FILE__, __LINE__,
                 "tensor %s belongs to a closed session: make it again after init\n",
                 t.name().c_str());
  }
}

void mark_session_broken(const Error& e) {
  if (broken_by.empty()) broken_by = e.what();
}

void set_mode(QyLangMode mode) {
  if (mode != qylang_mode) IRBuilder::clear_built_tensors();
  qylang_mode = mode;
}

void add_output(const char* name) {
  if (qylang_mode == COMPUTE_CPU) return;
  require_usable_session("add_output");
  if (layers_all_known && IRBuilder::built_tensors.count(name) == 0) {
    session_error(Error::kValue, __LINE__, "add_output",
                  std::string("add_output: output layer on tensor '") + name +
                      "': no layer produces it and it is no net input");
  }
  add_output_layer_v2(p_qycompiler, name);
}

std::string known_chip_names() {
  // The core holds the one list: asked once, through its refusal of no name.
  static const std::string names = [] {
    const CoreTrial trial = try_in_child([] { create_qycompiler(""); }, false);
    const std::string key = "the valid names are ";
    const size_t at = trial.stop.find(key);
    if (trial.passed || at == std::string::npos) return std::string();
    const size_t from = at + key.size();
    return trial.stop.substr(from, trial.stop.find(':', from) - from);
  }();
  return names;
}

namespace {

// The output folder this session holds from init to deinit (empty while it
// holds none): a second run into it is refused at once from the start of
// init on, whatever this session is doing then (a trial in its child, a
// stop between two compiles, a wait for its caller).
std::string held_output;

// The core's folder for a compiler made without one.
const char kDefaultOutput[] = "./compilation";

// `dir` named from the working folder of init: a caller that changes its
// working folder before deinit still stores into the folder init took.
std::string named_from_here(const std::string& dir) {
  char cwd[PATH_MAX];
  if (dir.empty() || dir[0] == '/' || getcwd(cwd, sizeof(cwd)) == nullptr) return dir;
  return std::string(cwd) + "/" + dir;
}

// What the session wrote replaces the earlier output, or goes (`keep` false).
void release_held_output(bool keep) {
  if (held_output.empty()) return;
  const std::string dir = held_output;
  held_output.clear();
  if (keep) {
    qycompiler_store_output(dir.c_str());
  } else {
    remove_qycompiler_started_files();
  }
}

}  // namespace

void init(QyLangMode mode, const std::string& chip_name, const std::string& out_dir) {
  if (mode == COMPILE_TPU || mode == BOTH) {
    const std::string dir = named_from_here(out_dir.empty() ? kDefaultOutput : out_dir);
    // The folder first, held by this process before any trial runs; a
    // refusal of it (in use, unwritable) is tried in a child first too.
    if (held_output != dir) {
      const CoreTrial hold = try_in_child([&] { qycompiler_open_output(dir.c_str()); });
      if (!hold.passed) {
        session_error(Error::kValue, __LINE__, "init",
                      "init: the core library refused out_dir '" + dir + "': " + hold.stop);
      }
      release_held_output(false);
      qycompiler_open_output(dir.c_str());
      held_output = dir;
    }
    const CoreTrial trial = try_in_child([&] {
      out_dir.empty() ? create_qycompiler(chip_name.c_str())
                      : create_qycompiler_dir(chip_name.c_str(), out_dir.c_str());
    });
    // A chip the core knows was not what it refused: the folder was.
    if (!trial.passed) {
      const std::string refused = qycompiler_is_target(chip_name.c_str())
                                      ? "out_dir '" + out_dir + "'"
                                      : "chip '" + chip_name + "'";
      release_held_output(false);
      session_error(Error::kValue, __LINE__, "init",
                    "init: the core library refused " + refused + ": " + trial.stop);
    }
  }
  ++session_serial;
  net_compiled = false;
  broken_by.clear();
  IRBuilder::set_chip_name(chip_name);
  if (mode == COMPILE_TPU || mode == BOTH) {
    set_qycompiler(out_dir.empty() ? create_qycompiler(chip_name.c_str())
                                   : create_qycompiler_dir(chip_name.c_str(), out_dir.c_str()));
    layers_all_known = true;
  }
  qylang_save_jmodel = false;
  set_mode(mode);
  IRBuilder::clear_ref_data();
}

void deinit() {
  qylang_mode = COMPUTE_CPU;
  // Nothing compiled: there is no model to write (the core would end the
  // process); a broken session's half-built network is not written either.
  const bool empty =
      p_qycompiler != nullptr && layers_all_known && !net_compiled && !qylang_save_jmodel;
  const bool broken = !broken_by.empty();
  const bool stored = p_qycompiler != nullptr && !empty && !broken;
  if (p_qycompiler != nullptr) {
    // After a jmodel was saved no compiled model is written, but the
    // compiler object is still released.
    if (qylang_save_jmodel || empty || broken) {
      delete_qycompiler(p_qycompiler);
    } else {
      finish_qycompiler(p_qycompiler);
    }
  }
  release_held_output(stored);
  p_qycompiler = nullptr;
  layers_all_known = false;
  qylang_save_jmodel = false;
  net_compiled = false;
  broken_by.clear();
  IRBuilder::clear_built_tensors();
  IRBuilder::clear_ref_data();
  closed_through = session_serial;
  ++session_serial;
  if (empty && !broken) {
    session_error(Error::kFault, __LINE__, "deinit",
                  "deinit: there is no net: nothing was compiled since init (the session is "
                  "closed, no model is written)");
  }
}

void compile(const std::string& name, int opt_level, bool dyn_cpl, bool enable_profile) {
  require_compiler("compile");
  qylang_save_jmodel = false;
  auto run = [&] {
    set_qycompiler_profile(p_qycompiler, enable_profile);
    if (dyn_cpl) {
      __qycompile_ir_opt(p_qycompiler, name.c_str(), opt_level);
    } else {
      __qycompile_opt(p_qycompiler, name.c_str(), opt_level);
    }
  };
  if (!net_compiled) refuse_failed_trial("compile", name, try_in_child(run));
  run();
  net_compiled = true;
  IRBuilder::clear_built_tensors();
  IRBuilder::clear_ref_data();
}

void compile_with_check(const std::string& name, char** inp_name, void** inp_data, int inp_num,
                        char** ref_name, void** ref_data, int ref_num, int opt_level, bool dyn_cpl,
                        bool enable_profile, int fixpoint_cmp_margin) {
  require_compiler("compile_with_check");
  // A net input left out would be computed on zeros and fail far from here.
  std::set<std::string> supplied;
  for (int i = 0; i < inp_num; ++i) supplied.insert(inp_name[i]);
  for (const std::string& in : IRBuilder::net_inputs) {
    if (layers_all_known && supplied.count(in) == 0) {
      session_error(Error::kValue, __LINE__, "compile_with_check",
                    "compile_with_check: net input " + in + " is not supplied");
    }
  }
  // A reference named after no tensor checks nothing, and the compile would
  // pass unchecked. (A net of no layer is the core library's to refuse.)
  const bool tensors_known = layers_all_known && !IRBuilder::built_tensors.empty();
  for (int i = 0; i < ref_num; ++i) {
    if (tensors_known && IRBuilder::built_tensors.count(ref_name[i]) == 0) {
      session_error(Error::kValue, __LINE__, "compile_with_check",
                    std::string("compile_with_check: reference ") + ref_name[i] +
                        " names no tensor of the net: give the name of a tensor the net computes");
    }
  }
  qylang_save_jmodel = false;
  // An input the net never reads (a recurrent layer's unused initial state)
  // has no tensor: the checked compile would refuse its name.
  std::vector<const char*> in_names;
  std::vector<void*> in_data;
  for (int i = 0; i < inp_num; ++i) {
    if (p_qycompiler != nullptr && !qy_has_reference_tensor(p_qycompiler, inp_name[i])) continue;
    in_names.push_back(inp_name[i]);
    in_data.push_back(inp_data[i]);
  }
  const int in_num = static_cast<int>(in_names.size());
  const char** out_names = const_cast<const char**>(ref_name);
  auto run = [&] {
    set_qycompiler_profile(p_qycompiler, enable_profile);
    __qycompile_set_net_config(opt_level);
    __qycompile_set_fixpoint_cmp_margin(fixpoint_cmp_margin);
    if (dyn_cpl) {
      compile_ir_with_result_check(p_qycompiler, in_names.data(),
                                   reinterpret_cast<float**>(in_data.data()), in_num, out_names,
                                   reinterpret_cast<float**>(ref_data), ref_num, name.c_str());
    } else {
      compile_with_result_check(p_qycompiler, in_names.data(),
                                const_cast<const void**>(in_data.data()), in_num, out_names,
                                const_cast<const void**>(ref_data), ref_num, name.c_str());
    }
  };
  if (!net_compiled) refuse_failed_trial("compile_with_check", name, try_in_child(run));
  run();
  net_compiled = true;
  IRBuilder::clear_built_tensors();
  IRBuilder::clear_ref_data();
}

namespace {

void names_and_data(const std::vector<Tensor*>& tensors, std::vector<char*>& names,
                    std::vector<void*>& data) {
  for (Tensor* t : tensors) {
    names.push_back(const_cast<char*>(t->name().c_str()));
    data.push_back(t->get_memdata()->data());
  }
}

}  // namespace

void compile_with_check(const std::string& name, std::vector<Tensor*> inp_tensor,
                        std::vector<Tensor*> ref_tensor, int opt_level, bool dyn_cpl,
                        bool enable_profile, int fixpoint_cmp_margin) {
  std::vector<char*> inp_name, ref_name;
  std::vector<void*> inp_data, ref_data;
  names_and_data(inp_tensor, inp_name, inp_data);
  names_and_data(ref_tensor, ref_name, ref_data);
  compile_with_check(name, inp_name.data(), inp_data.data(), static_cast<int>(inp_name.size()),
                     ref_name.data(), ref_data.data(), static_cast<int>(ref_name.size()), opt_level,
                     dyn_cpl, enable_profile, fixpoint_cmp_margin);
}

void compile_with_check_py(const std::string& name, const std::vector<Tensor*>& inp_tensor,
                           const std::vector<std::string>& ref_name_vec,
                           const std::vector<long long>& ref_data_vec, int opt_level, bool dyn_cpl,
                           bool enable_profile, int fixpoint_cmp_margin) {
  QYLANG_CHECK_EQ(ref_name_vec.size(), ref_data_vec.size());
  std::vector<char*> inp_name, ref_name;
  std::vector<void*> inp_data, ref_data;
  names_and_data(inp_tensor, inp_name, inp_data);
  for (size_t i = 0; i < ref_name_vec.size(); ++i) {
    ref_name.push_back(const_cast<char*>(ref_name_vec[i].c_str()));
    ref_data.push_back(reinterpret_cast<void*>(ref_data_vec[i]));
  }
  compile_with_check(name, inp_name.data(), inp_data.data(), static_cast<int>(inp_name.size()),
                     ref_name.data(), ref_data.data(), static_cast<int>(ref_name.size()), opt_level,
                     dyn_cpl, enable_profile, fixpoint_cmp_margin);
}

void check_reference_arrays(const std::vector<std::string>& names,
                            const std::vector<long long>& counts) {
  if (names.size() != counts.size()) {
    session_error(Error::kValue, __LINE__, "compile_with_check_py",
                  "compile_with_check_py: " + std::to_string(names.size()) +
                      " reference names and " + std::to_string(counts.size()) +
                      " array(s): give one array per name");
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const auto it = IRBuilder::built_tensors.find(names[i]);
    if (!layers_all_known || it == IRBuilder::built_tensors.end()) continue;
    long long count = 1;
    for (int d : it->second) count *= d;
    if (count != counts[i]) {
      session_error(Error::kValue, __LINE__, "compile_with_check_py",
                    "compile_with_check_py: reference " + names[i] + ": " +
                        std::to_string(counts[i]) + " elements, the tensor has " +
                        std::to_string(count));
    }
  }
}

void save_jmodel(const std::string& name) {
  require_compiler("save_jmodel");
  qylang_save_jmodel = true;
  _qycompiler_save_jmodel(p_qycompiler, name.c_str());
}

}  // namespace qylang
