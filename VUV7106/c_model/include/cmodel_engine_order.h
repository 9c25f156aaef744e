// Engine-order check of the immediate simulation. The model runs every
// command the moment it is emitted, one after the other; the chip's engines
// run side by side: the tensor engine (BDC) and the DMA engine (GDMA)
// ordered only by the command ids they wait for, the three HAU engines
// (GDE, SORT, NMS) by nothing but the host's waits. While the check is on,
// every command run through cmodel_call_atomic records the local and system
// memory (global memory, L2) it reads and writes, and two commands of
// different engines that touch the same memory, one of them writing, must
// be ordered; otherwise the run ends with one line naming both commands'
// emitters, their engines and ids, and the address range.
//
// Order: BDC and GDMA each run their commands in id order; a command's
// effective wait is the largest id of the other engine that any command of
// its own engine up to it waits for, and command a of one engine runs before
// command b of the other when a's id is at most b's effective wait. An HAU
// engine runs its commands in order, starting each when it is issued: a
// BDC, GDMA or other HAU command runs after it once the host has polled its
// engine, and it runs after the BDC and GDMA commands the host has waited
// for. A restart of the ids (a new command group, a new net) ends an epoch:
// every BDC and GDMA command before it has finished; a barrier ends every
// engine's.
#ifndef CMODEL_ENGINE_ORDER_H_
#define CMODEL_ENGINE_ORDER_H_

#include <stdint.h>

#include "backend_7104x_api.h"  // set_engine_order_check, get_engine_order_check
#include "tpu_device.h"         // engine_order_label, engine_order_barrier

#ifdef __cplusplus

// Bracket of one command's run (cmodel_call_atomic). Accesses outside a
// bracket are not recorded.
void engine_order_begin(int node_idx, const uint32_t* cmd, int engine);
void engine_order_end();

// Whether accesses are being recorded (a command bracket is open).
extern bool g_engine_order_active;

// An access of the running command to `bytes` host bytes at p; only bytes
// inside the node chip's local memory, global memory and L2 are recorded.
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
// Host storage of the chip range [addr, addr + bytes) (as
// get_continuous_mem_range_ptr gives it), recorded as the running command's
// read or write of it.
void* engine_order_range_ptr(int node_idx, uint64_t addr, uint64_t bytes, bool write);
// The two halves of a touch, for a caller that gathers many adjacent rows
// into a few spans: whether no unordered access of the other engine lies in
// the bytes (nothing is reported), and the mark of them as the running
// command's. A span that is not clear is to be touched again row by row,
// so that the first racing row is the one reported.
bool engine_order_clear_slow(const void* p, uint64_t bytes, bool write);
void engine_order_mark_slow(const void* p, uint64_t bytes, bool write);

// The touches of one operand's rows, gathered into one span per NPU where
// the rows of the NPU follow each other in memory (a matrix view's rows, a
// compact tensor's channels): a few checks and marks per operand instead of
// one per row. The check reads only the other engine's records and the
// mark writes only this engine's, so their order within the operand
// changes nothing. The rows of an NPU whose rows do not join are touched
// row by row after the spans are settled, and all rows are if a span is
// not clear, so the first racing row is the one reported as before.
class order_spans {
 public:
  explicit order_spans(bool on) : on_(on) {}
  // A row of `len` elements of `size` bytes, `step` bytes apart, in `npu`;
  // one that lies partly outside its NPU leaves every row to the row-by-row
  // touches.
  void add(int npu, const uint8_t* p, uint64_t len, uint64_t step, uint64_t size, bool in_npu) {
    if (!on_) return;
    if (step != size || !in_npu || npu < 0 || npu >= NPU_NUM || len == 0) {
      on_ = false;
      return;
    }
    if (apart_[npu]) return;
    const uint8_t* end = p + len * size;
    if (lo_[npu] == nullptr) {
      lo_[npu] = p, hi_[npu] = end;
    } else if (p == hi_[npu]) {
      hi_[npu] = end;
    } else {
      apart_[npu] = true;
    }
  }
  // Checks and marks the joined spans; false (nothing marked) leaves every
  // row to be touched one by one.
  bool settle(bool write) {
    if (on_)
      for (int n = 0; n < NPU_NUM && on_; ++n)
        if (lo_[n] != nullptr && !apart_[n] &&
            !engine_order_clear_slow(lo_[n], static_cast<uint64_t>(hi_[n] - lo_[n]), write))
          on_ = false;
    if (!on_) return false;
    for (int n = 0; n < NPU_NUM; ++n)
      if (lo_[n] != nullptr && !apart_[n])
        engine_order_mark_slow(lo_[n], static_cast<uint64_t>(hi_[n] - lo_[n]), write);
    return true;
  }
  // After settle: whether the rows of `npu` are still to be touched.
  bool by_row(int npu) const { return !on_ || npu < 0 || npu >= NPU_NUM || apart_[npu]; }

 private:
  bool on_;
  bool apart_[NPU_NUM] = {};
  const uint8_t* lo_[NPU_NUM] = {};
  const uint8_t* hi_[NPU_NUM] = {};
};
#endif

#endif  // CMODEL_ENGINE_ORDER_H_
