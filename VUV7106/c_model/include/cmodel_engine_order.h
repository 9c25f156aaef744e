// Engine-order check of the immediate simulation. The model runs every
// command the moment it is emitted, one after the other; the chip's tensor
// engine (BDC) and DMA engine (GDMA) run side by side, ordered only by the
// command ids they wait for. While the check is on, every BDC and GDMA
// command run through cmodel_call_atomic records the local memory it reads
// and writes, and two commands of different engines that touch the same
// local memory, one of them writing, must be ordered by the waits; otherwise
// the run ends with one line naming both commands' emitters, their engines
// and ids, and the address range.
//
// Order: each engine runs its commands in id order; a command's effective
// wait is the largest id of the other engine that any command of its own
// engine up to it waits for, and command a of one engine runs before command
// b of the other when a's id is at most b's effective wait. A restart of the
// ids (a new command group, a new net) ends an epoch: everything before it
// has finished.
#ifndef CMODEL_ENGINE_ORDER_H_
#define CMODEL_ENGINE_ORDER_H_

#include <stdint.h>

#include "backend_7104x_api.h"  // set_engine_order_check, get_engine_order_check
#include "tpu_device.h"         // engine_order_label, engine_order_barrier

#ifdef __cplusplus

// Bracket of one command's run (cmodel_call_atomic). Commands of other
// engines than BDC and GDMA, and accesses outside a bracket, are not recorded.
void engine_order_begin(int node_idx, const uint32_t* cmd, int engine);
void engine_order_end();

// Whether accesses are being recorded (a command bracket is open).
extern bool g_engine_order_active;

// An access of the running command to `bytes` host bytes at p; only bytes
// inside the node chip's local memory are recorded.
void engine_order_touch_slow(const void* p, uint64_t bytes, bool write);
inline void engine_order_touch(const void* p, uint64_t bytes, bool write) {
  if (g_engine_order_active && bytes != 0) engine_order_touch_slow(p, bytes, write);
}
// `count` elements of `size` bytes, `step` bytes apart, from p.
void engine_order_touch_strided_slow(const void* p, uint64_t count, uint64_t step, uint64_t size,
                                     bool write);
inline void engine_order_touch_strided(const void* p, uint64_t count, uint64_t step, uint64_t size,
                                       bool write) {
  if (g_engine_order_active && count != 0)
    engine_order_touch_strided_slow(p, count, step, size, write);
}
// The two halves of a touch, for a caller that gathers many adjacent rows
// into a few spans: whether no unordered access of the other engine lies in
// the bytes (nothing is reported), and the mark of them as the running
// command's. A span that is not clear is to be touched again row by row,
// so that the first racing row is the one reported.
bool engine_order_clear_slow(const void* p, uint64_t bytes, bool write);
void engine_order_mark_slow(const void* p, uint64_t bytes, bool write);
#endif

#endif  // CMODEL_ENGINE_ORDER_H_
