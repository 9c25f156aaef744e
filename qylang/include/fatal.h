// The language's one way to fail: a report on standard output, a stack
// trace, and the end of the process with status 255. Nothing is thrown.
#ifndef QYLANG_FATAL_H_
#define QYLANG_FATAL_H_

#include <cstdio>
#include <sstream>
#include <string>

#include "qylang_export.h"

namespace qylang {

enum DataType : int;
class Scalar;

// Prints the stack trace of the calling thread on standard output.
QYLANG_API void trace();
// Flushes, prints the stack trace and ends the process with exit(-1).
[[noreturn]] QYLANG_API void fatal_exit();
// One qylog line with tag "QYLang" at the fatal level, then exit(-1), no trace.
[[noreturn]] void fatal_log(const char* file, int line, const std::string& message);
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

// Condition check: prints the condition's source text.
#define QYLANG_CHECK(cond)                                           \
  do {                                                               \
    if (!(cond)) {                                                   \
      printf(QYLANG_ERROR_PREFIX "%s\n", __FILE__, __LINE__, #cond); \
      qylang::fatal_exit();                                          \
    }                                                                \
  } while (0)

// Comparison check: compared in the operands' own types, printed as 64-bit
// signed values with the operands' source texts.
#define QYLANG_CHECK_OP_TEXT(a, a_text, op, b, b_text)                                        \
  do {                                                                                        \
    const auto qylang_check_l_ = (a);                                                         \
    const auto qylang_check_r_ = (b);                                                         \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wsign-compare\"")       \
        const bool qylang_check_ok_ = (qylang_check_l_ op qylang_check_r_);                   \
    _Pragma("GCC diagnostic pop") if (!qylang_check_ok_) {                                    \
      printf(QYLANG_ERROR_PREFIX "Check %s %s %s, but (%lld vs. %lld)\n", __FILE__, __LINE__, \
             a_text, #op, b_text, static_cast<long long>(qylang_check_l_),                    \
             static_cast<long long>(qylang_check_r_));                                        \
      qylang::fatal_exit();                                                                   \
    }                                                                                         \
  } while (0)
#define QYLANG_CHECK_OP(a, op, b) QYLANG_CHECK_OP_TEXT(a, #a, op, b, #b)

#define QYLANG_CHECK_EQ(a, b) QYLANG_CHECK_OP(a, ==, b)
#define QYLANG_CHECK_NE(a, b) QYLANG_CHECK_OP(a, !=, b)
#define QYLANG_CHECK_LT(a, b) QYLANG_CHECK_OP(a, <, b)
#define QYLANG_CHECK_LE(a, b) QYLANG_CHECK_OP(a, <=, b)
#define QYLANG_CHECK_GT(a, b) QYLANG_CHECK_OP(a, >, b)
#define QYLANG_CHECK_GE(a, b) QYLANG_CHECK_OP(a, >=, b)

// Fatal message: the format continues the report line with its own arguments.
#define QYLANG_FATAL(fmt, ...)                                          \
  do {                                                                  \
    printf(QYLANG_ERROR_PREFIX fmt, __FILE__, __LINE__, ##__VA_ARGS__); \
    qylang::fatal_exit();                                               \
  } while (0)

// Fatal log: the streamed text becomes one qylog line.
#define QYLANG_FATAL_LOG(text)                                     \
  do {                                                             \
    std::ostringstream qylang_fatal_os_;                           \
    qylang_fatal_os_ << text;                                      \
    qylang::fatal_log(__FILE__, __LINE__, qylang_fatal_os_.str()); \
  } while (0)

#endif  // QYLANG_FATAL_H_
