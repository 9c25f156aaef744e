// Data moves shared by the layout layers' forwards: bytes copied in the
// blobs' element width, the values never changed.
#pragma once

#include <vector>

#include "jfw/blob.hpp"

namespace jfw {

// Each top takes its extent of `in`'s axis `axis` in turn.
void split_along(const Blob<float>& in, const std::vector<Blob<float>*>& tops, int axis);

}  // namespace jfw
