#include "fatal.h"

#include <execinfo.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "qylog.h"
#include "tensor.h"

extern char** environ;

namespace qylang {
namespace {

void (*fatal_flush_hook)() = nullptr;

void flush_all() {
  if (fatal_flush_hook != nullptr) fatal_flush_hook();
  fflush(stdout);
  fflush(stderr);
}

// Runs the addr2line found when the tree was configured, by absolute path
// and without a shell, once for all frames (it prints one line per address
// in argument order, so the output is that of one run per frame, while a
// fatal stop no longer starts a process per frame); its output goes
// straight to our standard output.
int addr2line(const char* program_name, void* const* addrs, int n) {
#ifdef QYLANG_ADDR2LINE
  std::vector<std::string> args = {QYLANG_ADDR2LINE, "-C", "-f", "-p", "-e", program_name};
  for (int i = 0; i < n; ++i) {
    char address[32];
    snprintf(address, sizeof(address), "%p", addrs[i]);
    args.emplace_back(address);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  fflush(stdout);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
  (void)program_name;
  (void)addrs;
  (void)n;
  return -1;
#endif
}

// The stack trace of the given frames, in the form of trace().
void print_frames(void* const* frames, int n) {
  char** symbols = backtrace_symbols(frames, n);
  printf("\033[1m## Trace start: \n\033[0m");
  printf("\033[1m# Obtain %d stack frame.\n\033[0m", n);
  for (int i = 0; i < n; ++i) printf("Stack %d: %s\n", i, symbols ? symbols[i] : "");
  puts("\033[1m# Error code trace:\033[0m");
  // 511 bytes at most, so the path always ends inside the buffer.
  char exe[512];
  memset(exe, 0, sizeof(exe));
  if (readlink("/proc/self/exe", exe, sizeof(exe) - 1) < 0) exe[0] = '\0';
  if (addr2line(exe, frames, n) != 0) {
    for (int i = 0; i < n; ++i)
      printf("  failed to determine line # for: %s\n", symbols ? symbols[i] : "");
  }
  fflush(stdout);
  free(symbols);
}

std::string strip_newline(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::terminate_handler previous_terminate = nullptr;

// A program that lets an error of the language escape main still ends as
// the check ended it before it raised: report, trace, status 255.
void terminate_on_error() {
  if (std::exception_ptr p = std::current_exception()) {
    try {
      std::rethrow_exception(p);
    } catch (const Error& e) {
      exit_on_error(e);
    } catch (...) {
    }
  }
  if (previous_terminate != nullptr) previous_terminate();
  abort();
}

struct TerminateHandlerInstaller {
  TerminateHandlerInstaller() { previous_terminate = std::set_terminate(terminate_on_error); }
} terminate_handler_installer;

}  // namespace

Error::Error(Form form, Kind kind, const char* file, int line, std::string text)
    : std::runtime_error(text),
      form_(form),
      kind_(kind),
      file_(file),
      line_(line),
      text_(std::move(text)) {
  frame_count_ = backtrace(frames_, 64);
  // "src/conv_builder.cpp" -> "conv"
  std::string base = file != nullptr ? file : "";
  const size_t slash = base.rfind('/');
  if (slash != std::string::npos) base = base.substr(slash + 1);
  for (const char* suffix : {"_builder.cpp", ".cpp", ".h"}) {
    const size_t n = strlen(suffix);
    if (base.size() > n && base.compare(base.size() - n, n, suffix) == 0) {
      base.resize(base.size() - n);
      break;
    }
  }
  op_ = base;
  compose();
}

std::string Error::report() const {
  if (form_ != kReport) return text_;
  char prefix[512];
  snprintf(prefix, sizeof(prefix), QYLANG_ERROR_PREFIX, file_, line_);
  return prefix + text_;
}

void Error::set_context(const std::string& op, const std::string& layer) {
  if (!context_set_) {
    context_set_ = true;
    op_ = op;
    layer_ = layer;
    compose();
  }
}

void Error::compose() {
  message_ = strip_newline(text_);
  if (!op_.empty() || !layer_.empty()) {
    message_ += " (";
    if (!op_.empty()) message_ += "operator " + op_;
    if (!op_.empty() && !layer_.empty()) message_ += ", ";
    if (!layer_.empty()) message_ += "layer " + layer_;
    message_ += ")";
  }
}

void raise_report(Error::Kind kind, const char* file, int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  const int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(&text[0], static_cast<size_t>(n) + 1, fmt, ap);
  va_end(ap);
  throw Error(Error::kReport, kind, file, line, std::move(text));
}

void raise_log(Error::Kind kind, const char* file, int line, const std::string& message) {
  throw Error(Error::kLog, kind, file, line, message);
}

void refuse_dtypes(const char* file, int line, const char* op, const std::string& types) {
  raise_report(Error::kType, file, line, "%s does not define the element types %s\n", op,
               types.c_str());
}

void exit_on_error(const Error& e) {
  flush_all();
  if (e.form() == Error::kLog) {
    if (VLOG_IS_ON(0)) {
      qylog::LogMessage msg("QYLang", e.file(), e.source_line(), 0);
      msg.stream() << e.text();
    }
  } else {
    fputs(e.report().c_str(), stdout);
    if (e.form() == Error::kReport) print_frames(e.frames(), e.frame_count());
  }
  flush_all();
  exit(-1);
}

void set_fatal_flush_hook(void (*hook)()) { fatal_flush_hook = hook; }

void trace() {
  void* frames[64];
  print_frames(frames, backtrace(frames, 64));
}

void fatal_exit() {
  flush_all();
  trace();
  exit(-1);
}

bool get_dtype_sign(DataType dtype) {
  switch (dtype) {
    case INT8:
    case INT16:
    case INT32:
      return true;
    case UINT8:
    case UINT16:
    case UINT32:
      return false;
    default:
      QYLANG_FATAL_LOG("Wrong data type");
  }
}

void check_symQuantZP(bool sign, int zp) {
  if (sign && zp != 0) QYLANG_FATAL_LOG("zeropoint should be zero for INT8 in SymmetricQuant!");
  if (!sign && zp != 0 && zp != 128)
    QYLANG_FATAL_LOG("zeropoint should be zero or 128 for UINT8 in SymmetricQuant!");
}

void check_subop_res_sign(bool unsigned_, const char* op_name) {
  if (unsigned_) QYLANG_FATAL_LOG(op_name << " op doesn't support result unsigned!");
}

void check_divop_support_float32(bool is_fp32, const char* op_name) {
  if (!is_fp32) QYLANG_FATAL_LOG(op_name << " only suport float32 operation!");
}

void check_error_inplace(bool in_place, const char* op_name) {
  if (in_place) QYLANG_FATAL_LOG(op_name << " op doesn't support inplace operation!");
}

double get_scalar_value(Scalar& scalar) { return get_scalar_value(scalar, scalar.get_dtype()); }

double get_scalar_value(const Scalar& scalar, DataType as) {
  const DataTypeUnion v = scalar.get_value();
  switch (as) {
    case DOUBLE:
      return v.double_val;
    case FLOAT32:
    case FLOAT16:
    case BF16:
      return v.float32_val;
    case INT8:
      return v.int8_val;
    case UINT8:
      return v.uint8_val;
    case INT16:
      return v.int16_val;
    case UINT16:
      return v.uint16_val;
    case INT32:
      return v.int32_val;
    case UINT32:
      return v.uint32_val;
    default:
      return 0.0;
  }
}

}  // namespace qylang
