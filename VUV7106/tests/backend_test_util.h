// Helpers shared by the backend's tests.
#ifndef BACKEND_TEST_UTIL_H_
#define BACKEND_TEST_UTIL_H_

#include <unistd.h>

#include <cstdio>

#include "backend_7104x_api.h"
#include "cmodel_memory.h"
#include "lookup_tables.h"

// The backend prints its fatal lines on stdout; death tests match stderr, so
// the child folds stdout into stderr first.
#define IN_CHILD(stmt)   \
  do {                   \
    std::fflush(stdout); \
    dup2(2, 1);          \
    stmt;                \
  } while (0)

// Process exit status of the backend's fatal checks (exit(-1)).
constexpr int kAssertStatus = 255;

// The assertion switch is process-wide: tests that turn it off restore it.
class AssertSwitchOff {
 public:
  AssertSwitchOff() { forbid_atomic_cmodel_assert(); }
  ~AssertSwitchOff() { allow_atomic_cmodel_assert(); }
};

// Node chip 0 with a small global memory and the lookup tables in static
// memory, shared by all tests of the process.
inline void ensure_cmodel() {
  if (get_nodechip_status(0)) return;
  cmodel_init(0, 1ull << 24);
  set_cur_nodechip_idx(0);
  load_lookup_tables();
}

inline unsigned current_mxcsr() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned v;
  __asm__ volatile("stmxcsr %0" : "=m"(v));
  return v;
#else
  return 0;
#endif
}

#endif  // BACKEND_TEST_UTIL_H_
