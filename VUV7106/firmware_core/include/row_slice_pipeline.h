// The double-buffered pipeline of the global kernels over a list of slices:
// each parallel section stores slice i - 2, computes slice i - 1 and loads
// slice i, so that GDMA of two slices overlaps BDC of the one between. Slice
// s uses the buffers of parity s % 2.
#ifndef ROW_SLICE_PIPELINE_H_
#define ROW_SLICE_PIPELINE_H_

#include <stdint.h>

#include <functional>
#include <utility>

#include "tpu_kernel.h"

namespace row_slice_detail {

// The steps of both three-stage forms; load_apart puts each load in a
// section of its own after the store and compute of its step.
template <bool load_apart, typename Store, typename Compute, typename Load>
void steps(int64_t count, Store& store, Compute& compute, Load& load) {
  for (int64_t i = 0; i < count + 2; ++i) {
    tpu_parallel_start();
    if (i >= 2) store(i - 2);
    if (i >= 1 && i - 1 < count) compute(i - 1);
    if (!load_apart && i < count) load(i);
    tpu_parallel_end();
    if (load_apart && i < count) {
      tpu_parallel_start();
      load(i);
      tpu_parallel_end();
    }
  }
}

}  // namespace row_slice_detail

// store(s), compute(s) and load(s) emit the commands of slice s; count 0
// emits two empty parallel sections, as the kernels always did.
template <typename Store, typename Compute, typename Load>
void row_slice_pipeline(int64_t count, Store&& store, Compute&& compute, Load&& load) {
  row_slice_detail::steps<false>(count, store, compute, load);
}

// The same steps with each load in a parallel section of its own, after the
// section that stores slice i - 2 and computes slice i - 1: for kernels
// whose load of slice i overwrites what the compute of slice i - 1 still
// reads (one input buffer) or must not overlap it.
template <typename Store, typename Compute, typename Load>
void row_slice_pipeline_load_apart(int64_t count, Store&& store, Compute&& compute, Load&& load) {
  row_slice_detail::steps<true>(count, store, compute, load);
}

// The two-stage form of the kernels whose slices come out of nested loops
// (the convolutions, 3-D pooling): the caller emits the load of slice i
// while the section that computes slice i - 1 still runs, then step() opens
// the next section with the compute of slice i and the store of slice i - 1.
// finish() closes the last section and stores the last slice. store(pending)
// gets what step() was given with the slice.
template <typename Pending>
class row_slice_stream {
 public:
  explicit row_slice_stream(std::function<void(const Pending&)> store) : store_(std::move(store)) {}
  template <typename Compute>
  void step(const Pending& pending, Compute&& compute) {
    if (has_prev_) tpu_parallel_end();
    tpu_parallel_start();
    compute();
    if (has_prev_) store_(prev_);
    prev_ = pending;
    has_prev_ = true;
  }
  void finish() {
    if (!has_prev_) return;
    tpu_parallel_end();
    store_(prev_);
    has_prev_ = false;
  }

 private:
  std::function<void(const Pending&)> store_;
  Pending prev_{};
  bool has_prev_ = false;
};

#endif  // ROW_SLICE_PIPELINE_H_
