// Bounds of the binary's inline 8-bit coverage counters, set by the linker.
// Built without coverage instrumentation: in an instrumented unit the same
// names clash with the compiler's own references and the counters are never
// registered with the fuzzer.
#include <cstdint>

extern "C" {
extern uint8_t __start___sancov_cntrs[];
extern uint8_t __stop___sancov_cntrs[];
}

uint8_t* coverage_counters_begin() { return __start___sancov_cntrs; }
uint8_t* coverage_counters_end() { return __stop___sancov_cntrs; }
