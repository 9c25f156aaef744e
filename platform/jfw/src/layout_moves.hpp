// Data moves shared by the layout layers' forwards: bytes copied in the
// blobs' element width, the values never changed.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "fixpoint_values.hpp"
#include "jfw/blob.hpp"

namespace jfw {

class LayerParameter;

// The chip moves bytes: a top of another element width than the bottom's
// would be read wrong, so the forward stops naming the layer.
void check_same_width(const LayerParameter& lp, const Blob<float>& in, const Blob<float>& out);

// Each top takes its extent of `in`'s axis `axis` in turn.
void split_along(const Blob<float>& in, const std::vector<Blob<float>*>& tops, int axis);

// out[k] = in[source(k)], or fill(k) where the source is negative. Blobs of
// one element width and kind (float or integer), or any blobs when not
// `convert`, move bytes in the top's width; otherwise a float top takes the
// value, an integer top the value saturated to its type.
template <typename S, typename F>
void gather_elements(const Blob<float>& in, Blob<float>& out, S source, F fill,
                     bool convert = true) {
  const blob_data_type it = in.get_blob_dtype(), ot = out.get_blob_dtype();
  const bool bytes =
      !convert || (dtype_width(it) == dtype_width(ot) && (it == DTYPE_FP32) == (ot == DTYPE_FP32));
  const size_t w = static_cast<size_t>(dtype_width(ot));
  const char* x = in.cpu_data<char>();
  char* y = out.mutable_cpu_data<char>();
  for (int64_t k = 0; k < out.count(); ++k) {
    const int64_t at = source(k);
    if (at < 0) {
      fill(k);
    } else if (bytes) {
      std::memcpy(y + static_cast<size_t>(k) * w, x + static_cast<size_t>(at) * w, w);
    } else if (ot == DTYPE_FP32) {
      out.mutable_cpu_data<float>()[k] =
          it == DTYPE_FP32 ? in.cpu_data<float>()[at] : static_cast<float>(read_at(in, at));
    } else {
      write_at(out, k, read_at(in, at));
    }
  }
}

// out[k] = in[source(k)] in the top's element width; a negative source
// writes zero (a padded position).
template <typename F>
void gather_elements(const Blob<float>& in, Blob<float>& out, F source) {
  const size_t w = static_cast<size_t>(dtype_width(out.get_blob_dtype()));
  char* y = out.mutable_cpu_data<char>();
  gather_elements(
      in, out, source, [&](int64_t k) { std::memset(y + static_cast<size_t>(k) * w, 0, w); },
      false);
}

}  // namespace jfw
