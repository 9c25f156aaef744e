#include "qynetu/model_edit.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "jfw/common.hpp"
#include "qynetu/utils.h"

namespace qynetu {

namespace {

// Widens `count` elements of type T at `data` into the blob's int32_data.
template <typename T>
void store_integers(jfw::BlobProto* blob, const void* data, int count) {
  const T* v = static_cast<const T*>(data);
  for (int i = 0; i < count; ++i) {
    T x;
    std::memcpy(&x, v + i, sizeof(T));
    blob->add_int32_data(static_cast<int32_t>(x));
  }
}

// Input and Coeff layers carry their element type's signedness as flags.
void set_signedness(jfw::LayerParameter* layer, jfw::blob_data_type dtype) {
  if (dtype == jfw::DTYPE_INT8 || dtype == jfw::DTYPE_INT16 || dtype == jfw::DTYPE_INT32)
    layer->set_followedbyrelu(false);
  if (dtype == jfw::DTYPE_UINT8 || dtype == jfw::DTYPE_UINT16 || dtype == jfw::DTYPE_UINT32)
    layer->set_followedbyrelu(true);
  if (dtype == jfw::DTYPE_FP32) layer->set_output_is_float(true);
}

}  // namespace

void append_one_blob_to_a_layer(jfw::LayerParameter& layer, std::vector<int> shape,
                                jfw::blob_data_type dtype, int rshift_num, void* data) {
  // The type is known before anything is appended or drawn.
  if (dtype == jfw::DTYPE_FP16 || dtype < jfw::DTYPE_FP32 || dtype > jfw::DTYPE_UINT32)
    JFW_FATAL() << "unsupported data type: " << static_cast<int>(dtype);
  int64_t count = 1;
  for (int d : shape) {
    JFW_CHECK(d >= 0 && (d == 0 || count <= INT_MAX / d))
        << "append_one_blob_to_a_layer: layer '" << layer.name() << "': blob shape "
        << get_shape_string(shape, "[", "]") << " is negative or above 2^31-1 elements";
    count *= d;
  }
  const int n = static_cast<int>(count);
  jfw::BlobProto* blob = layer.add_blobs();
  for (int d : shape) blob->mutable_shape()->add_dim(d);
  blob->set_right_shift_num(rshift_num);
  std::vector<uint32_t> drawn;
  if (data == nullptr) {
    drawn.resize(static_cast<size_t>(n));
    gen_random_data(drawn.data(), n, dtype, 0, NAN, NAN);
    data = drawn.data();
  }
  switch (dtype) {
    case jfw::DTYPE_FP32: {
      const float* v = static_cast<const float*>(data);
      for (int i = 0; i < n; ++i) blob->add_data(v[i]);
      break;
    }
    case jfw::DTYPE_INT8:
      blob->set_dtype(jfw::BlobProto::INT8);
      blob->set_bit_width(jfw::BlobProto::BIT_WIDTH_8);
      store_integers<int8_t>(blob, data, n);
      break;
    case jfw::DTYPE_UINT8:
      blob->set_dtype(jfw::BlobProto::UINT8);
      blob->set_bit_width(jfw::BlobProto::BIT_WIDTH_8);
      store_integers<uint8_t>(blob, data, n);
      break;
    case jfw::DTYPE_INT16:
      blob->set_dtype(jfw::BlobProto::INT16);
      blob->set_bit_width(jfw::BlobProto::BIT_WIDTH_16);
      store_integers<int16_t>(blob, data, n);
      break;
    case jfw::DTYPE_UINT16:
      blob->set_dtype(jfw::BlobProto::UINT16);
      blob->set_bit_width(jfw::BlobProto::BIT_WIDTH_16);
      store_integers<uint16_t>(blob, data, n);
      break;
    case jfw::DTYPE_INT32:
      blob->set_dtype(jfw::BlobProto::INT32);
      store_integers<int32_t>(blob, data, n);
      break;
    default:  // DTYPE_UINT32: the 32 bits unchanged
      blob->set_dtype(jfw::BlobProto::UINT32);
      store_integers<int32_t>(blob, data, n);
      break;
  }
}

void append_one_coeff_layer(jfw::NetParameter* net, const std::string& name, int id,
                            const std::string& top_name, const std::vector<int>& shape,
                            jfw::blob_data_type dtype, void* data) {
  jfw::LayerParameter* layer = net->add_layer();
  layer->set_name(name);
  layer->set_id(id);
  layer->set_type("Coeff");
  layer->clear_bottom();
  layer->clear_top();
  layer->clear_input_param();
  layer->clear_followedbyrelu();
  layer->set_phase(jfw::TEST);
  layer->add_input_is_blob(true);
  layer->add_top(top_name);
  set_signedness(layer, dtype);
  jfw::BlobShape* s = layer->mutable_coeff_param()->mutable_shape();
  for (int d : shape) s->add_dim(d);
  layer->clear_blobs();
  append_one_blob_to_a_layer(*layer, shape, dtype, 0, data);
}

}  // namespace qynetu
