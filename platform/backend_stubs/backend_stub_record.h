// Call records of the recording stub backends. The stubs stand in for the
// backend libraries of the chips that are not part of this system (and for
// Corvid2's) in tests: every entry point records its name and the bits of
// every argument exactly as it received them, and returns a scripted value.
#ifndef BACKEND_STUB_RECORD_H_
#define BACKEND_STUB_RECORD_H_

#include <stdint.h>

#define STUB_MAX_ARGS 40

typedef struct {
  uint32_t size;  // sizeof the parameter type as the stub declares it
  uint64_t bits;  // the argument's bytes, zero-extended
} stub_arg;

typedef struct {
  char symbol[64];
  int nargs;
  stub_arg args[STUB_MAX_ARGS];
  int nextra;
  uint64_t extra[4];  // values read through pointer arguments, where an entry does
} stub_call;

#ifdef __cplusplus
extern "C" {
#endif

// Looked up by name in the opened stub, like every backend entry.
typedef int (*stub_call_count_fn)(void);
typedef const stub_call* (*stub_call_at_fn)(int index);
typedef void (*stub_reset_fn)(void);
typedef void (*stub_set_result_fn)(int64_t value);
// Non-zero: create_cmd_id_node makes counting nodes, reset_cmd_id zeroes
// their cycle sum, get_cmd_id_cycle reads it and stub_charge_cycles adds to it.
typedef void (*stub_count_cycles_fn)(int on);
typedef void (*stub_charge_cycles_fn)(void* node, int64_t cycles);
// Bytes an entry kept from its pointer arguments (null when none).
typedef const void* (*stub_call_blob_fn)(int index, int* size);
// General-layer "_info" companions: their result and the sizes they write.
typedef void (*stub_set_info_fn)(int64_t result, uint32_t global_size, uint32_t use_arm,
                                 uint32_t local_size);

#ifdef __cplusplus
}
#endif

#endif  // BACKEND_STUB_RECORD_H_
