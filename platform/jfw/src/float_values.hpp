// The values of a weight blob as single-precision floats.
#pragma once

#include <cstdint>
#include <vector>

#include "jfw/blob.hpp"
#include "jfw/fp16.hpp"

namespace jfw {

// A blob of halves (the weights of a half-precision layer) widened into
// `widened`; any other blob's own float view.
template <typename Dtype>
const float* float_values(const Blob<Dtype>& b, std::vector<float>& widened) {
  if (b.get_blob_dtype() != DTYPE_FP16) return b.template cpu_data<float>();
  const int64_t count = b.count();
  widened.resize(static_cast<size_t>(count));
  const jfwtpu::fp16* h = b.cpu_fp16_data();
  for (int64_t i = 0; i < count; ++i) widened[static_cast<size_t>(i)] = jfwtpu::to<float>(h[i]);
  return widened.data();
}

}  // namespace jfw
