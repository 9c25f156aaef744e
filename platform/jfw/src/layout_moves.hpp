// Data moves shared by the layout layers' forwards: bytes copied in the
// blobs' element width, the values never changed.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "jfw/blob.hpp"

namespace jfw {

class LayerParameter;

// The chip moves bytes: a top of another element width than the bottom's
// would be read wrong, so the forward stops naming the layer.
void check_same_width(const LayerParameter& lp, const Blob<float>& in, const Blob<float>& out);

// Each top takes its extent of `in`'s axis `axis` in turn.
void split_along(const Blob<float>& in, const std::vector<Blob<float>*>& tops, int axis);

// out[k] = in[source(k)] in the top's element width; a negative source
// writes zero (a padded position).
template <typename F>
void gather_elements(const Blob<float>& in, Blob<float>& out, F source) {
  const size_t w = static_cast<size_t>(dtype_width(out.get_blob_dtype()));
  const char* x = in.cpu_data<char>();
  char* y = out.mutable_cpu_data<char>();
  for (int64_t k = 0; k < out.count(); ++k) {
    const int64_t at = source(k);
    if (at < 0) {
      std::memset(y + static_cast<size_t>(k) * w, 0, w);
    } else {
      std::memcpy(y + static_cast<size_t>(k) * w, x + static_cast<size_t>(at) * w, w);
    }
  }
}

}  // namespace jfw
