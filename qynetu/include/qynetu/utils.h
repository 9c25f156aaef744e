// Names of types, option parsers, blob dumps and seeded random data of the
// unified-model front end.
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jfw/blob.hpp"
#include "qynetu/qynetu_export.h"

namespace jfw {
class LayerParameter;
}

namespace qycompiler {
// Binary-operation codes of the core's binary layers.
enum QyBinaryType {
  ADD = 0,
  SUB = 1,
  MUL = 2,
  DIV = 3,
  MAX = 4,
  MIN = 10000,
  GT = 10001,
  GE = 10002,
  LT = 10003,
  LE = 10004,
  EQ = 10005,
  NE = 10006,
  SQUARED_DIFF = 10007,
  FLOOR_MOD = 10008,
  FLOOR_DIV = 10009,
};
}  // namespace qycompiler

namespace qynetu {

// Random data of one net input: type and bounds (NaN: the type's range).
struct Desc {
  jfw::blob_data_type dtype;
  float low;
  float high;
};

QYNETU_API std::string get_dtype_string(jfw::blob_data_type dtype);
QYNETU_API std::string get_blob_type_string(jfw::blob_type type);
QYNETU_API std::string get_binary_op_string(qycompiler::QyBinaryType op);
QYNETU_API int get_blob_type_len(jfw::blob_data_type dtype);

QYNETU_API std::string get_shape_string(const std::vector<int>& shape, std::string prefix,
                                        std::string suffix);
QYNETU_API std::string int2hex_string(int value);
QYNETU_API std::string convert_pb_msg_to_json(const google::protobuf::Message& msg);

QYNETU_API std::vector<std::vector<int>> parse_input_shapes(const std::string& text);
// "a,b" or "a" (start = stop); empty gives -1, -1; anything else is fatal.
QYNETU_API void parse_extract_string(const std::string& text, int& start, int& stop);
// <net_name less ".prototxt">__extract_<start>_<stop>.prototxt / .int8jmodel
QYNETU_API void get_extract_model_paths(const std::string& net_name, int start, int stop,
                                        std::string& proto_path, std::string& weight_path);
QYNETU_API std::vector<std::string> parse_multiple_substrs(const std::string& text, char delimiter);
QYNETU_API std::vector<std::string> parseBrace(const std::string& text);
QYNETU_API std::map<int, Desc> parseDesc(const std::string& text);

std::shared_ptr<std::vector<int*>> get_shapes_shared_ptr(
    const std::vector<std::vector<int>>& shapes);
std::shared_ptr<std::vector<const char*>> get_names_shared_ptr(
    const std::vector<std::string>& names);

// Writes <folder>/<n>_<type>_<name>.dat, the blob as text (n counts the
// dumps of the process from 1), making the folder when it is missing.
QYNETU_API int dump_blob(const jfw::Blob<float>* blob, const std::string& folder);

extern int g_primes[7];

QYNETU_API void gen_random_data(void* data, int count, jfw::blob_data_type dtype, int seed,
                                float low, float high);
QYNETU_API std::vector<int> gen_random_shape(unsigned int min_rank, unsigned int max_rank,
                                             unsigned int max_n, unsigned int max_c,
                                             unsigned int max_hw, unsigned int max_size);
QYNETU_API std::vector<std::vector<int>> gen_broadcast_binary_shapes(unsigned int min_rank,
                                                                     unsigned int max_rank,
                                                                     bool fast);
QYNETU_API void simple_factorize(int n, int* exponents, int* cofactor);
QYNETU_API uint64_t get_tensor_size(std::vector<int>& shape);

// SSD prior boxes of a layer_h x layer_w feature map on the host: `out`
// holds 2 * P floats, P = 4 * layer_h * layer_w * num_ppp (boxes, then
// variances).
QYNETU_API void compute_priorbox_fp32(float* out, int img_h, int img_w, int layer_h, int layer_w,
                                      float step_h, float step_w, int num_ppp, float offset,
                                      int variance_size, int min_size, int max_size, int ar_size,
                                      bool clip, const float* maxs, const float* mins,
                                      const float* ars, const float* variances);
// Row-major strides (element counts) of `shape`.
QYNETU_API void get_contiguous_stride(int n, int* shape, unsigned long long* stride);
// Gathers the tensor of `shape` whose axis j steps `stride[j]` in `src` into
// contiguous `dst`; returns 0.
QYNETU_API int get_contiguous_tensor(float* src, int n, int* shape, unsigned long long* stride,
                                     float* dst);
// `dst` = `src` (of `shape`) with result axis i taken from source axis
// order[i], stored contiguously; returns 0.
QYNETU_API int transpose(float* src, int n, int* shape, int* order, float* dst);
// Splits the 16-bit words of `src` into their high bytes (`high`) and low
// bytes (`low`).
QYNETU_API void bisect_fix16b_coeff(jfw::Blob<float>* src, jfw::Blob<float>& high,
                                    jfw::Blob<float>& low);

}  // namespace qynetu
