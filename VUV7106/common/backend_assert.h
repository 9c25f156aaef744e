// Fatal checks of libbackend_7104x. Every check runs only while the assertion
// switch is on; a failure prints
//   "ASSERT <source>: <function>: <line>: <condition>"
//   "ASSERT info: <text>"          ("none." when the check has no text)
// then the call stack, and ends the process with status -1. GDMA encoders use
// the "ASSERT_FS" first line; the entry points use the 233 form.
// QY_CHECK_ALWAYS guards host memory and ignores the switch: a bad address
// must never become a stray read or write.
#ifndef BACKEND_ASSERT_H_
#define BACKEND_ASSERT_H_

#include "backend_7104x_api.h"

// A unit whose reported source differs from its file (a unit split in two)
// defines QY_ASSERT_SOURCE before including this header.
#ifndef QY_ASSERT_SOURCE
#define QY_ASSERT_SOURCE __FILE__
#endif

#ifdef __cplusplus
extern "C" {
#endif
// Prints "Obtained %d stack frames." and at most 10 frames, innermost first,
// and returns the frame count; prints nothing and returns 0 while the
// switch of set_print_trace_enable (backend_7104x_api.h) is off.
int print_trace(void);
#ifdef __cplusplus
}
#endif

// kind: "ASSERT" or "ASSERT_FS"; info_fmt null means "none.".
[[noreturn]] BACKEND_EXPORT void backend_assert_fail(const char* kind, const char* source,
                                                     const char* func, int line, const char* cond,
                                                     const char* info_fmt, ...)
    __attribute__((format(printf, 6, 7)));
// "%s:%d: %s: Assertion \"%s\" failed." then the call stack, exit status 233.
[[noreturn]] BACKEND_EXPORT void backend_api_assert_fail(const char* source, int line,
                                                         const char* func, const char* cond);
// The source path as reported: relative to VUV7106/, without extension.
const char* backend_assert_source_name(const char* file, char* buf, int buf_len);
// Fatal check of an encoder or simulator with the line and condition text
// the chip tools report; made only while the assertion switch is on.
void atomic_encoder_check(const char* source, const char* func, int line, const char* text,
                          bool ok);

#define QY_ASSERT_IMPL_(kind, func, ok, cond_text, ...)                                    \
  do {                                                                                     \
    if (get_atomic_cmodel_assert_enable() && !(ok))                                        \
      backend_assert_fail(kind, QY_ASSERT_SOURCE, func, __LINE__, cond_text, __VA_ARGS__); \
  } while (0)

// Condition text is the expression itself.
#define QY_ASSERT(cond) QY_ASSERT_IMPL_("ASSERT", __func__, cond, #cond, nullptr)
#define QY_ASSERT_INFO(cond, ...) QY_ASSERT_IMPL_("ASSERT", __func__, cond, #cond, __VA_ARGS__)
// Explicit function name and condition text, where the reported ones differ
// from the code's own.
#define QY_ASSERT_AS(func, cond_text, cond) \
  QY_ASSERT_IMPL_("ASSERT", func, cond, cond_text, nullptr)
#define QY_ASSERT_AS_INFO(func, cond_text, cond, ...) \
  QY_ASSERT_IMPL_("ASSERT", func, cond, cond_text, __VA_ARGS__)
#define QY_ASSERT_FS(cond) QY_ASSERT_IMPL_("ASSERT_FS", __func__, cond, #cond, nullptr)
#define QY_ASSERT_FS_INFO(cond, ...) \
  QY_ASSERT_IMPL_("ASSERT_FS", __func__, cond, #cond, __VA_ARGS__)
// Unconditional failure reported under the switch (condition text "0").
#define QY_ASSERT_FAIL_AS(func, ...) QY_ASSERT_IMPL_("ASSERT", func, false, "0", __VA_ARGS__)

// Entry-point form (status 233).
#define QY_API_ASSERT(cond)                                                 \
  do {                                                                      \
    if (get_atomic_cmodel_assert_enable() && !(cond))                       \
      backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, __func__, #cond); \
  } while (0)

// Host-memory guard, independent of the switch.
#define QY_CHECK_ALWAYS(cond, ...)                                                             \
  do {                                                                                         \
    if (!(cond))                                                                               \
      backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, __func__, __LINE__, #cond, __VA_ARGS__); \
  } while (0)

// Entry-point form regardless of the switch: guards that keep a kernel's host
// pointer inside the modelled memories.
#define QY_API_CHECK_ALWAYS(cond)                                           \
  do {                                                                      \
    if (!(cond))                                                            \
      backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, __func__, #cond); \
  } while (0)

// Entry-point form naming the caller and the condition text, for shared
// routines that check on behalf of several kernel-interface functions.
#define QY_API_ASSERT_AS(func, cond_text, cond)                                \
  do {                                                                        \
    if (get_atomic_cmodel_assert_enable() && !(cond))                         \
      backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, func, cond_text);   \
  } while (0)

// The same regardless of the switch.
#define QY_API_CHECK_ALWAYS_AS(func, cond_text, cond)                      \
  do {                                                                      \
    if (!(cond)) backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, func, cond_text); \
  } while (0)

#endif  // BACKEND_ASSERT_H_
