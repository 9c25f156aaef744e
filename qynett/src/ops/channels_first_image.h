// The NHWC image converters that compute channels first (CropAndResize and
// the resizes): input 0 transposed into "<node>@itrans", the result made as
// "<node>@otrans" and turned back by addResultToChannelsLast.
#ifndef QYNETT_OPS_CHANNELS_FIRST_IMAGE_H_
#define QYNETT_OPS_CHANNELS_FIRST_IMAGE_H_

#include <string>
#include <vector>

#include "framework/fail.h"
#include "framework/op.h"

namespace qy {

struct ChannelsFirstImage {
  std::string itrans, otrans;
  std::vector<int> in_first, out_first;  // NCHW
};

// `in` and `out` are the node's image and result shapes, channels last;
// both must have 4 dimensions. Adds the input's transpose.
inline ChannelsFirstImage imageChannelsFirst(const QYOp& op, void* handle,
                                             const std::vector<int>& in,
                                             const std::vector<int>& out) {
  QYTF_REFUSE_UNLESS(in.size() == 4 && out.size() == 4) << "images of 4 dimensions";
  ChannelsFirstImage image;
  image.otrans = op.desc("otrans");
  image.itrans = op.addInputToChannelsFirst(handle, 0, in);
  image.in_first = QYOp::channelsFirst(in);
  image.out_first = QYOp::channelsFirst(out);
  return image;
}

}  // namespace qy

#endif  // QYNETT_OPS_CHANNELS_FIRST_IMAGE_H_
