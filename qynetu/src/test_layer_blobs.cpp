// Stored blobs of the converters' generated test layers.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "jfw/common.hpp"
#include "jfw/layer.hpp"
#include "qynetu/utils.h"

namespace qynetu {

namespace {

// The value range of an integer blob type.
void integer_range(jfw::blob_data_type dtype, int64_t* lo, int64_t* hi) {
  switch (dtype) {
    case jfw::DTYPE_INT8:
      *lo = -128, *hi = 127;
      return;
    case jfw::DTYPE_UINT8:
      *lo = 0, *hi = 255;
      return;
    case jfw::DTYPE_INT16:
      *lo = -32768, *hi = 32767;
      return;
    case jfw::DTYPE_UINT16:
      *lo = 0, *hi = 65535;
      return;
    default:
      *lo = INT32_MIN, *hi = INT32_MAX;
      return;
  }
}

}  // namespace

void append_one_blob_to_a_layer(jfw::LayerParameter& param, std::vector<int> shape,
                                jfw::blob_data_type dtype, int right_shift_num, void* data) {
  const bool integer = dtype >= jfw::DTYPE_INT8 && dtype <= jfw::DTYPE_UINT32;
  JFW_CHECK_TEXT(dtype == jfw::DTYPE_FP32 || integer, "0") << "unsupported data type: " << dtype;
  jfw::BlobProto* blob = param.add_blobs();
  int64_t count = 1;
  for (int d : shape) {
    blob->mutable_shape()->add_dim(d);
    count *= d;
  }
  blob->set_right_shift_num(right_shift_num);
  blob->set_dtype(static_cast<jfw::BlobProto_Dtype>(dtype));
  const bool wide = dtype == jfw::DTYPE_INT16 || dtype == jfw::DTYPE_UINT16;
  blob->set_bit_width(wide ? jfw::BlobProto::BIT_WIDTH_16 : jfw::BlobProto::BIT_WIDTH_8);
  int64_t lo = 0, hi = 0;
  integer_range(dtype, &lo, &hi);
  for (int64_t i = 0; i < count; ++i) {
    if (dtype == jfw::DTYPE_FP32) {
      blob->add_data(data ? static_cast<const float*>(data)[i]
                          : static_cast<float>(rand()) / RAND_MAX * 2.0f - 1.0f);
      continue;
    }
    int64_t v = 0;
    if (data == nullptr) {
      v = lo + static_cast<int64_t>(static_cast<uint64_t>(rand()) % uint64_t(hi - lo + 1));
    } else if (dtype == jfw::DTYPE_INT8) {
      v = static_cast<const int8_t*>(data)[i];
    } else if (dtype == jfw::DTYPE_UINT8) {
      v = static_cast<const uint8_t*>(data)[i];
    } else if (dtype == jfw::DTYPE_INT16) {
      v = static_cast<const int16_t*>(data)[i];
    } else if (dtype == jfw::DTYPE_UINT16) {
      v = static_cast<const uint16_t*>(data)[i];
    } else {
      v = static_cast<const int32_t*>(data)[i];
    }
    blob->add_int32_data(static_cast<int32_t>(v));
  }
}

}  // namespace qynetu
