// The tail that every short-form tensor-engine encoder shares once its
// operands have passed their checks: cost into the node, id processing,
// header, store and immediate simulation.
#ifndef ATOMIC_BDC_EMIT_H_
#define ATOMIC_BDC_EMIT_H_

#include <stddef.h>
#include <stdint.h>

#include "atomic_profile.h"
#include "backend_7104x_api.h"
#include "backend_assert.h"  // atomic_encoder_check
#include "cmd_id_node.h"

// pairs holds the family's fields of the short form as 64-bit word pairs
// (word 2i in the low half); the header is added here. word_num is the
// short form's size in 32-bit words. Returns the time-profile record.
void* atomic_bdc_emit(cmd_id_node* node, const atomic_profile_t* profile, const char* op_name,
                      uint32_t task, uint32_t eu_type, uint64_t* pairs, int word_num);

// The general form behind atomic_bdc_emit. profile null: the node's cost and
// op name stay as the previous command left them. Flags select the long form
// (short-form flag clear) and a command that waits for no GDMA id.
enum { BDC_EMIT_LONG = 1, BDC_EMIT_NO_WAIT = 2 };
void* atomic_bdc_emit_ex(cmd_id_node* node, const atomic_profile_t* profile, const char* op_name,
                         uint32_t task, uint32_t eu_type, uint64_t* pairs, int word_num,
                         int flags);

struct gen_cmd_t;
// The two halves of atomic_bdc_emit around the command words, for encoders
// that compose every word themselves. begin copies cost and name into the
// node (a null profile leaves them), allocates the generator's buffer and advances the ids;
// finish stores, simulates and frees the buffer and returns the time entry.
gen_cmd_t* atomic_bdc_begin(cmd_id_node* node, const atomic_profile_t* profile,
                            const char* op_name);
void* atomic_bdc_finish(cmd_id_node* node, gen_cmd_t* g);

// a % m == 0, false for a zero or negative m (an unknown precision's size).
inline bool addr_aligned(uint32_t a, int m) { return m > 0 && a % static_cast<uint32_t>(m) == 0; }

// One operand check of an encoder: reported line and condition text, the
// case it applies to (null: always) and the test itself.
template <class Args>
struct encoder_check {
  short line;
  const char* text;
  bool (*when)(const Args&);
  bool (*ok)(const Args&);
};

// Predicates of check rows over an argument record: a 64-byte aligned local
// address, two addresses in the same NPU, a count in 1..65535.
template <class Args, uint32_t Args::*M>
bool check_lane_aligned(const Args& a) {
  return a.*M % 64 == 0;
}
template <class Args, uint32_t Args::*X, uint32_t Args::*Y>
bool check_same_npu(const Args& a) {
  return a.*X >> 18 == a.*Y >> 18;
}
template <class Args, int Args::*M>
bool check_count16(const Args& a) {
  return a.*M < (1 << 16) && a.*M > 0;
}

// Runs the rows in order; the first failure ends the process.
template <class Args, size_t N>
void run_encoder_checks(const char* source, const char* func, const encoder_check<Args> (&rows)[N],
                        const Args& a) {
  if (!get_atomic_cmodel_assert_enable()) return;
  for (const encoder_check<Args>& c : rows)
    if (c.when == nullptr || c.when(a)) atomic_encoder_check(source, func, c.line, c.text, c.ok(a));
}

#endif  // ATOMIC_BDC_EMIT_H_
