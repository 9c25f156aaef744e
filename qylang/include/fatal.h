// The language's one way to fail: a failed check raises qylang::Error,
// carrying the report line the check prints, the operator and the layer.
// The Python module turns it into a Python exception; a C++ program that
// calls the language catches it at its boundary and ends with
// exit_on_error (the same report, the stack trace of the check, status 255).
#ifndef QYLANG_FATAL_H_
#define QYLANG_FATAL_H_

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>

#include "qylang_export.h"

namespace qylang {

enum DataType : int;
class Scalar;

class QYLANG_API Error : public std::runtime_error {
 public:
  // Which Python exception it becomes: qylang.Error, or its subclasses for
  // a value or a type the caller gave.
  enum Kind { kFault = 0, kValue = 1, kType = 2 };
  // How a program that ends on it reports it: the report line on standard
  // output and the stack trace, one qylog line with no trace, or the bare
  // text on standard output.
  enum Form { kReport = 0, kLog = 1, kPlain = 2 };

  Error(Form form, Kind kind, const char* file, int line, std::string text);

  // The check's own text (no prefix, no trailing newline).
  const std::string& text() const { return text_; }
  // The line exactly as the check prints it when it ends a program.
  std::string report() const;
  const std::string& op() const { return op_; }
  const std::string& layer() const { return layer_; }
  Kind kind() const { return kind_; }
  Form form() const { return form_; }
  const char* file() const { return file_; }
  int source_line() const { return line_; }
  // The operator and layer the failure belongs to; the innermost wins.
  // Until it is set the operator is named after the check's source file.
  void set_context(const std::string& op, const std::string& layer);
  void set_kind(Kind kind) { kind_ = kind; }
  // The text with its operator and layer, for Python and for logs.
  const char* what() const noexcept override { return message_.c_str(); }
  // The stack of the failed check, recorded when it was raised.
  int frame_count() const { return frame_count_; }
  void* const* frames() const { return frames_; }

 private:
  void compose();

  Form form_;
  Kind kind_;
  bool context_set_ = false;
  const char* file_;
  int line_;
  std::string text_;
  std::string op_;
  std::string layer_;
  std::string message_;
  void* frames_[64];
  int frame_count_ = 0;
};

// Prints the stack trace of the calling thread on standard output.
QYLANG_API void trace();
// Flushes, prints the stack trace and ends the process with exit(-1).
[[noreturn]] QYLANG_API void fatal_exit();
// The boundary of a C++ program: reports the error as the check reported it
// before it raised (report line and trace, or the qylog line) and ends the
// process with exit(-1).
[[noreturn]] QYLANG_API void exit_on_error(const Error& e);
// Raise: the report form (a printf format continuing the report line) and
// the qylog form.
[[noreturn]] QYLANG_API void raise_report(Error::Kind kind, const char* file, int line,
                                          const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
[[noreturn]] QYLANG_API void raise_log(Error::Kind kind, const char* file, int line,
                                       const std::string& message);
// An operator refuses the element types of its operands (a qylang type error).
[[noreturn]] QYLANG_API void refuse_dtypes(const char* file, int line, const char* op,
                                           const std::string& types);
// Run first by every fatal path; a host interpreter flushes its own
// buffered streams here so that its earlier output is not lost.
QYLANG_API void set_fatal_flush_hook(void (*hook)());

QYLANG_API bool get_dtype_sign(DataType dtype);
QYLANG_API void check_symQuantZP(bool sign, int zp);
QYLANG_API void check_subop_res_sign(bool unsigned_, const char* op_name);
QYLANG_API void check_divop_support_float32(bool is_fp32, const char* op_name);
QYLANG_API void check_error_inplace(bool in_place, const char* op_name);
QYLANG_API double get_scalar_value(Scalar& scalar);
// The scalar's stored bits read as the given type, without conversion.
QYLANG_API double get_scalar_value(const Scalar& scalar, DataType as);

template <typename T>
T qylang_max(T a, T b) {
  return b < a ? a : b;
}
template <typename T>
T qylang_min(T a, T b) {
  return b < a ? b : a;
}

}  // namespace qylang

#define QYLANG_ERROR_PREFIX "[QYLANG][%s:%d] \033[1;31mERROR\033[0m : "

// Condition check: reports the condition's source text.
#define QYLANG_CHECK(cond)                                                            \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      qylang::raise_report(qylang::Error::kValue, __FILE__, __LINE__, "%s\n", #cond); \
    }                                                                                 \
  } while (0)

// Comparison check: compared in the operands' own types, printed as 64-bit
// signed values with the operands' source texts.
#define QYLANG_CHECK_OP_TEXT(a, a_text, op, b, b_text)                                   \
  do {                                                                                   \
    const auto qylang_check_l_ = (a);                                                    \
    const auto qylang_check_r_ = (b);                                                    \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wsign-compare\"")  \
        const bool qylang_check_ok_ = (qylang_check_l_ op qylang_check_r_);              \
    _Pragma("GCC diagnostic pop") if (!qylang_check_ok_) {                               \
      qylang::raise_report(qylang::Error::kValue, __FILE__, __LINE__,                    \
                           "Check %s %s %s, but (%lld vs. %lld)\n", a_text, #op, b_text, \
                           static_cast<long long>(qylang_check_l_),                      \
                           static_cast<long long>(qylang_check_r_));                     \
    }                                                                                    \
  } while (0)
#define QYLANG_CHECK_OP(a, op, b) QYLANG_CHECK_OP_TEXT(a, #a, op, b, #b)

#define QYLANG_CHECK_EQ(a, b) QYLANG_CHECK_OP(a, ==, b)
#define QYLANG_CHECK_NE(a, b) QYLANG_CHECK_OP(a, !=, b)
#define QYLANG_CHECK_LT(a, b) QYLANG_CHECK_OP(a, <, b)
#define QYLANG_CHECK_LE(a, b) QYLANG_CHECK_OP(a, <=, b)
#define QYLANG_CHECK_GT(a, b) QYLANG_CHECK_OP(a, >, b)
#define QYLANG_CHECK_GE(a, b) QYLANG_CHECK_OP(a, >=, b)

// Fatal message: the format continues the report line with its own arguments.
#define QYLANG_FATAL(fmt, ...) \
  qylang::raise_report(qylang::Error::kValue, __FILE__, __LINE__, fmt, ##__VA_ARGS__)

// Fatal log: the streamed text becomes one qylog line.
#define QYLANG_FATAL_LOG(text)                                                            \
  do {                                                                                    \
    std::ostringstream qylang_fatal_os_;                                                  \
    qylang_fatal_os_ << text;                                                             \
    qylang::raise_log(qylang::Error::kValue, __FILE__, __LINE__, qylang_fatal_os_.str()); \
  } while (0)

// The operator refuses its operands' element types, named in the text.
#define QYLANG_REFUSE_DTYPES(op, types) qylang::refuse_dtypes(__FILE__, __LINE__, op, types)

#endif  // QYLANG_FATAL_H_
