/*
 * Draws uniform random floats or int32 values into caller-owned buffers, the shape coming from the
 * operator's record. random_shapes checks the record, and random_process then casts it without
 * checking again, so the shape call has to succeed first. The generator is built anew in each
 * call, so the same seed and bounds repeat the same numbers.
 */
#include "qycpu_random.h"

#include <cstdint>
#include <cstring>
#include <random>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_params.h"

namespace qycpu {

namespace {

template <typename T>
const T* block(const void* param, size_t size) {
  return param != nullptr && size >= sizeof(T) ? static_cast<const T*>(param) : nullptr;
}

// Rank 0 passes and leaves an empty shape, which count() takes as one element; a zero dimension
// gives a count of 0.
bool shape_of(int32_t rank, const int32_t* dims, std::vector<int>& shape) {
  if (rank < 0 || rank > 8) return false;
  shape.assign(dims, dims + rank);
  for (int d : shape) {
    if (d < 0) return false;
  }
  return true;
}

size_t count(const std::vector<int>& shape) {
  size_t n = 1;
  for (int d : shape) n *= static_cast<size_t>(d);
  return n;
}

}  // namespace

bool is_random_op(int op) { return op == CPU_RANDOM_UNIFORM || op == CPU_RANDOM_UNIFORM_INT; }

int random_shapes(int op, const void* param, size_t size, std::vector<std::vector<int>>& outs) {
  std::vector<int> shape;
  if (op == CPU_RANDOM_UNIFORM) {
    const auto* p = block<cpu_random_uniform_param>(param, size);
    if (p == nullptr || !shape_of(p->rank, p->shape, shape)) return -1;
  } else {
    const auto* p = block<cpu_random_uniform_int_param>(param, size);
    if (p == nullptr || !shape_of(p->rank, p->shape, shape)) return -1;
  }
  outs.assign(1, shape);
  return 0;
}

int random_dtypes(int op, std::vector<DATA_TYPE_T>& outs) {
  outs.assign(outs.size(), op == CPU_RANDOM_UNIFORM ? DTYPE_FP32 : DTYPE_INT32);
  return 0;
}

void random_process(int op, const void* param, const std::vector<float*>& ins,
                    std::vector<float*>& outs, const std::vector<std::vector<int>>& out_shapes) {
  if (outs.size() != 1 || out_shapes.size() != 1) return;
  const size_t n = count(out_shapes[0]);
  if (op == CPU_RANDOM_UNIFORM) {
    const auto* p = static_cast<const cpu_random_uniform_param*>(param);
    std::mt19937_64 gen(static_cast<uint64_t>(p->seed));
    std::uniform_real_distribution<float> dist(p->low, p->high);
    for (size_t i = 0; i < n; ++i) outs[0][i] = dist(gen);
    return;
  }
  // Kind 42: int32 bounds in the (float-typed) buffers of inputs 1 and 2.
  if (ins.size() != 3) return;
  int32_t lo = 0, hi = 0;
  std::memcpy(&lo, ins[1], sizeof(lo));
  std::memcpy(&hi, ins[2], sizeof(hi));
  // An empty range writes nothing; past this line hi - 1 is at least lo and cannot overflow.
  if (hi <= lo) return;
  const auto* p = static_cast<const cpu_random_uniform_int_param*>(param);
  std::mt19937_64 gen(static_cast<uint64_t>(p->seed));
  // This distribution includes both ends, hence hi - 1: bounds 0 and 10 draw 0 to 9.
  std::uniform_int_distribution<int32_t> dist(lo, hi - 1);
  for (size_t i = 0; i < n; ++i) {
    const int32_t v = dist(gen);
    // Copies the int32 bits, since an assignment would convert the value to float.
    std::memcpy(&outs[0][i], &v, sizeof(v));
  }
}

}  // namespace qycpu
