// Helpers of the global kernels' tests: float operands placed in global
// memory in the compiler's type codes, and tensor descriptors.
#ifndef GLOBAL_KERNEL_TEST_UTIL_H_
#define GLOBAL_KERNEL_TEST_UTIL_H_

#include <cstring>
#include <random>
#include <vector>

#include "conv_mm_test_util.h"
#include "conv_param_records.h"
#include "dynamic_layer_ir.h"
#include "tpu_kernel.h"

namespace global_kernel_test {

// Compiler type codes of the float inputs.
constexpr int kF32 = 0, kF16 = 1, kBF16 = 8;

inline int esize(int code) { return code == kF32 ? 4 : 2; }
inline int prec(int code) { return code == kF32 ? FP32 : code == kF16 ? FP16 : BFP16; }

// Values k / 64 with |k| <= 128 are exact in FP16 and BF16, so the same
// numbers reach the chip and the oracle.
inline std::vector<float> exact_values(std::mt19937& rng, size_t count) {
  std::uniform_int_distribution<int> k(-128, 128);
  std::vector<float> v(count);
  for (auto& x : v) x = static_cast<float>(k(rng)) / 64.0f;
  return v;
}

inline void put_raw(uint64_t addr, const std::vector<float>& v, int code) {
  auto* p = static_cast<uint8_t*>(tpu_global_mem_addr(addr));
  const int sz = esize(code);
  for (size_t i = 0; i < v.size(); ++i) {
    const uint32_t r = raw_of(v[i], prec(code));
    std::memcpy(p + i * sz, &r, sz);
  }
}

// Python for the oracles: raw FP32, FP16 or BF16 elements (by compiler
// code) widened to float64.
constexpr char kWiden16Py[] = R"PY(
def widen16(raw, code):
    if code == 0:
        return raw.view(np.float32).astype(np.float64)
    if code == 1:
        return raw.view(np.float16).astype(np.float64)
    return (raw.astype(np.uint32) << 16).view(np.float32).astype(np.float64)
)PY";

inline local_tensor_spec tensor(uint64_t addr, int dtype, std::vector<int> shape = {}) {
  local_tensor_spec t;
  std::memset(&t, 0, sizeof(t));
  t.addr = addr;
  t.dtype = dtype;
  t.dims = static_cast<int32_t>(shape.size());
  for (size_t i = 0; i < shape.size(); ++i) t.shape[i] = shape[i];
  return t;
}

// The window of a convolution record from a case table whose fields carry
// the usual names (kh, kw, sh, sw, dh, dw, pt, pb, pl, pr, has_bias, relu).
template <typename Case>
void set_conv_window(conv_common_spec& m, const Case& c) {
  m.kh = c.kh;
  m.kw = c.kw;
  m.stride_h = c.sh;
  m.stride_w = c.sw;
  m.dh = c.dh;
  m.dw = c.dw;
  m.pad_h_t = c.pt;
  m.pad_h_b = c.pb;
  m.pad_w_l = c.pl;
  m.pad_w_r = c.pr;
  m.has_bias = c.has_bias;
  m.if_relu = c.relu;
}

}  // namespace global_kernel_test

#endif  // GLOBAL_KERNEL_TEST_UTIL_H_
