#include <cstdint>
#include <cstring>
#include <sstream>

#include "qycompiler_core.h"

namespace qycompiler {

int get_type_len(DATA_TYPE_T dtype) {
  switch (dtype) {
    case DTYPE_FP32: case DTYPE_INT32: case DTYPE_UINT32: return 4;
    case DTYPE_FP16: case DTYPE_INT16: case DTYPE_UINT16: case DTYPE_BFP16: return 2;
    case DTYPE_INT8: case DTYPE_UINT8: return 1;
    default: return 0;
  }
}

bool get_int_type_range(DATA_TYPE_T dtype, int64_t* lo, int64_t* hi) {
  switch (dtype) {
    case DTYPE_INT8: *lo = -128, *hi = 127; return true;
    case DTYPE_UINT8: *lo = 0, *hi = 255; return true;
    case DTYPE_INT16: *lo = -32768, *hi = 32767; return true;
    case DTYPE_UINT16: *lo = 0, *hi = 65535; return true;
    case DTYPE_INT32: *lo = INT32_MIN, *hi = INT32_MAX; return true;
    case DTYPE_UINT32: *lo = 0, *hi = UINT32_MAX; return true;
    default: return false;
  }
}

namespace {

template <typename T>
int64_t read_code(const void* p, int64_t i) {
  T v;
  memcpy(&v, static_cast<const uint8_t*>(p) + i * static_cast<int64_t>(sizeof(T)), sizeof(T));
  return static_cast<int64_t>(v);
}

}  // namespace

int64_t int_code_at(const void* p, DATA_TYPE_T t, int64_t i) {
  switch (t) {
    case DTYPE_INT8: return read_code<int8_t>(p, i);
    case DTYPE_UINT8: return read_code<uint8_t>(p, i);
    case DTYPE_INT16: return read_code<int16_t>(p, i);
    case DTYPE_UINT16: return read_code<uint16_t>(p, i);
    case DTYPE_INT32: return read_code<int32_t>(p, i);
    case DTYPE_UINT32: return read_code<uint32_t>(p, i);
    default: return 0;
  }
}

std::string get_data_type_string(DATA_TYPE_T dtype) {
  switch (dtype) {
    case DTYPE_FP32: return "F32";
    case DTYPE_FP16: return "F16";
    case DTYPE_INT8: return "I8";
    case DTYPE_UINT8: return "U8";
    case DTYPE_INT16: return "I16";
    case DTYPE_UINT16: return "U16";
    case DTYPE_INT32: return "I32";
    case DTYPE_UINT32: return "U32";
    case DTYPE_BFP16: return "BF16";
    case DTYPE_UNKNOWN: return "UNKNOWN";
    default: return "";
  }
}

std::string get_tensor_type_short_string(TENSOR_TYPE_T type) {
  static const char* const kNames[] = {"N",  "C", "CN",  "CF", "CW", "NF", "NC",
                                       "S",  "CPU", "A", "F",  "N3", "CC", "CA"};
  if (type == QYNET_TENSOR_UNKNOWN) return "X";
  if (type >= 0 && type < static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))) return kNames[type];
  return "";
}

std::string get_tensor_store_mode_short_string(int mode) {
  switch (mode) {
    case STORE_MODE_1N: return "1N";
    case STORE_MODE_2N: return "2N";
    case STORE_MODE_4N: return "4N";
    default: return std::to_string(mode) + "?";
  }
}

std::string get_tensor_shape_string(const std::vector<int>& shape, std::string prefix,
                                    std::string suffix) {
  std::ostringstream os;
  os << prefix;
  for (size_t i = 0; i < shape.size(); ++i) os << (i ? "," : "") << shape[i];
  os << suffix;
  return os.str();
}

bool is_NEURON(TENSOR_TYPE_T t) {
  return t == QYNET_NEURON || t == QYNET_NEURON_FC || t == QYNET_NEURON_CONST ||
         t == QYNET_NEURON_CPU || t == QYNET_NEURON_3IC;
}

bool is_COEFF(TENSOR_TYPE_T t) {
  return t == QYNET_COEFF || t == QYNET_COEFF_NEURON || t == QYNET_COEFF_FC ||
         t == QYNET_COEFF_WINOGRAD || t == QYNET_COEFF_ALIGN;
}

bool is_NEURON_NON_CONST(TENSOR_TYPE_T t) {
  return t == QYNET_NEURON || t == QYNET_NEURON_FC || t == QYNET_NEURON_CPU ||
         t == QYNET_NEURON_3IC;
}

bool is_forbid_split(TENSOR_TYPE_T t) {
  return t == QYNET_COEFF || t == QYNET_COEFF_WINOGRAD || t == QYNET_COEFF_ALIGN;
}

}  // namespace qycompiler
