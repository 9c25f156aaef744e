#include "qynetu/ref_forward.h"

#include <glog/logging.h>

#include <cmath>
#include <cstring>

#include "jfw/common.hpp"
#include "jfw/fp16.hpp"
#include "stop_sites.h"

namespace qynetu {

namespace {

using jfwtpu::fp16;

const float* find_input(const RefMap& tops, const RefMap& internal, const char* name,
                        const char* ending) {
  auto it = tops.find(name);
  if (it != tops.end()) return it->second;
  it = internal.find(name);
  if (it != internal.end()) return it->second;
  QYNETU_LOG(INFO, Stop::ref_forward_log_input_name) << "input_name=`" << name << ending;
  return nullptr;
}

int element_count(const int* shape, int dims) {
  int count = 1;
  for (int i = 0; i < dims; ++i) count *= shape[i];
  return count;
}

// Runs `compute(input, output, count)` into a new buffer of four bytes per
// element, kept under `output_name` unless that name already holds data.
template <typename F>
void record(const RefMap& tops, RefMap& internal, const char* input_name, const int* shape,
            int dims, const char* output_name, const char* ending, F compute) {
  const float* input = find_input(tops, internal, input_name, ending);
  if (input == nullptr) return;
  // The first values of a name stay; no second buffer is made for it.
  if (internal.count(output_name) != 0) return;
  const int count = element_count(shape, dims);
  QYNETU_CHECK(Stop::ref_forward_count_ge_0, count >= 0)
      << "tensor " << output_name << ": negative element count";
  float* output = new float[count > 0 ? count : 1]();
  compute(input, output, count);
  internal.emplace(output_name, output);
}

fp16 half_of(float v) { return jfwtpu::fp32_to_fp16(jfwtpu::fp32{fp32_to_bits(v)}); }
float float_of(fp16 h) { return jfwtpu::to<float>(h); }

bool is_fix8b_or_16(jfw::blob_data_type t) {
  return t == jfw::DTYPE_UINT8 || t == jfw::DTYPE_INT8 || t == jfw::DTYPE_INT16;
}

template <typename T>
float widen(const void* data, int i) {
  return static_cast<float>(static_cast<const T*>(data)[i]);
}

float integer_at(const void* data, int i, jfw::blob_data_type t) {
  switch (t) {
    case jfw::DTYPE_INT8:
      return widen<int8_t>(data, i);
    case jfw::DTYPE_UINT8:
      return widen<uint8_t>(data, i);
    default:
      return widen<int16_t>(data, i);
  }
}

}  // namespace

void ref_forward_dtype_convert_layer(const RefMap& tops, RefMap& internal, const int* shape,
                                     int dims, const char* input_name, const char* output_name,
                                     jfw::blob_data_type in_type, jfw::blob_data_type out_type) {
  const bool to_float = out_type == jfw::DTYPE_FP32 || out_type == jfw::DTYPE_FP16;
  const bool from_float = in_type == jfw::DTYPE_FP32 || in_type == jfw::DTYPE_FP16;
  const bool to_fix8b = out_type == jfw::DTYPE_UINT8 || out_type == jfw::DTYPE_INT8;
  const bool ok = (is_fix8b_or_16(in_type) && to_float) || (to_fix8b && from_float) ||
                  (in_type == jfw::DTYPE_FP32 && out_type == jfw::DTYPE_FP16) ||
                  (in_type == jfw::DTYPE_FP16 && out_type == jfw::DTYPE_FP32);
  QYNETU_CHECK_TEXT(
      Stop::ref_forward_ok, ok,
      "((input_dtype == jfw::DTYPE_UINT8 || input_dtype == jfw::DTYPE_INT8 || input_dtype == "
      "jfw::DTYPE_INT16) && (output_dtype == jfw::DTYPE_FP32 || output_dtype == jfw::DTYPE_FP16)) "
      "|| "
      "((output_dtype == jfw::DTYPE_UINT8 || output_dtype == jfw::DTYPE_INT8) && (input_dtype == "
      "jfw::DTYPE_FP32 || input_dtype == jfw::DTYPE_FP16)) || (input_dtype == jfw::DTYPE_FP32 && "
      "output_dtype == jfw::DTYPE_FP16) || (input_dtype == jfw::DTYPE_FP16 && output_dtype == "
      "jfw::DTYPE_FP32)")
      << "Only support fp32<->fix8b dtype convert.";
  if (in_type == jfw::DTYPE_FP16 && to_fix8b)
    QYNETU_FATAL(Stop::ref_forward_fatal_not_implemented_fp16_to_i8)
        << "not implemented fp16 to i8/u8";
  QYNETU_LOG(INFO, Stop::ref_forward_log_to_fp32)
      << "to_fp32=" << (out_type == jfw::DTYPE_FP32 ? 1 : 0)
      << " to_fp16=" << (out_type == jfw::DTYPE_FP16 ? 1 : 0) << ", output_name=" << output_name;
  record(tops, internal, input_name, shape, dims, output_name,
         "` not found! give-up forwarding dtype_convert()...",
         [&](const float* in, float* out, int count) {
           if (is_fix8b_or_16(in_type)) {
             fp16* h = reinterpret_cast<fp16*>(out);
             for (int i = 0; i < count; ++i) {
               const float v = integer_at(in, i, in_type);
               if (out_type == jfw::DTYPE_FP32) {
                 out[i] = v;
               } else {
                 h[i] = half_of(v);
               }
             }
           } else if (to_fix8b) {
             // Truncated toward zero; the low byte is kept, not saturated.
             uint8_t* b = reinterpret_cast<uint8_t*>(out);
             for (int i = 0; i < count; ++i) {
               const float v = in[i];
               const int32_t t = (v != v || v >= 2147483648.0f || v < -2147483648.0f)
                                     ? 0
                                     : static_cast<int32_t>(v);
               b[i] = static_cast<uint8_t>(static_cast<uint32_t>(t) & 0xFF);
             }
           } else if (in_type == jfw::DTYPE_FP16) {
             const fp16* h = reinterpret_cast<const fp16*>(in);
             for (int i = 0; i < count; ++i) out[i] = float_of(h[i]);
           } else {
             fp16* h = reinterpret_cast<fp16*>(out);
             for (int i = 0; i < count; ++i) h[i] = jfwtpu::to<float>(in[i], 0);
           }
         });
}

namespace {

// Single-precision product, then the sum with `zero_point` when `add`.
void fp32_mul_then_add(const RefMap& tops, RefMap& internal, const char* input_name,
                       const int* shape, int dims, float scale, bool add, float zero_point,
                       const char* output_name) {
  record(tops, internal, input_name, shape, dims, output_name,
         "` not found! give-up forwarding const_binary(MUL)...",
         [&](const float* in, float* out, int count) {
           for (int i = 0; i < count; ++i) {
             const float product = in[i] * scale;
             out[i] = add ? product + zero_point : product;
           }
         });
}

}  // namespace

void ref_fp32_forward_const_binary_mul_layer(const RefMap& tops, RefMap& internal,
                                             const char* input_name, const int* shape, int dims,
                                             float scale, const char* output_name) {
  fp32_mul_then_add(tops, internal, input_name, shape, dims, scale, false, 0.0f, output_name);
}

void ref_fp32_forward_const_binary_mul_add_layer(const RefMap& tops, RefMap& internal,
                                                 const char* input_name, const int* shape, int dims,
                                                 float scale, float zero_point,
                                                 const char* output_name) {
  fp32_mul_then_add(tops, internal, input_name, shape, dims, scale, true, zero_point, output_name);
}

void ref_fp32_forward_const_binary_mul_round_add_layer(const RefMap& tops, RefMap& internal,
                                                       const char* input_name, const int* shape,
                                                       int dims, float scale, float zero_point,
                                                       const char* output_name) {
  record(tops, internal, input_name, shape, dims, output_name,
         "` not found! give-up forwarding const_binary(MUL), round, const_binary(ADD)...",
         [&](const float* in, float* out, int count) {
           for (int i = 0; i < count; ++i) out[i] = std::round(in[i] * scale) + zero_point;
         });
}

void ref_fp16_forward_const_binary_mul_layer(const RefMap& tops, RefMap& internal,
                                             const char* input_name, const int* shape, int dims,
                                             float scale, float zero_point,
                                             const char* output_name) {
  record(tops, internal, input_name, shape, dims, output_name,
         "` not found! give-up forwarding const_binary(MUL)...",
         [&](const float* in, float* out, int count) {
           const fp16* h = reinterpret_cast<const fp16*>(in);
           const fp16 s = half_of(scale);
           const fp16 z = jfwtpu::to<float>(zero_point, 0);
           for (int i = 0; i < count; ++i) {
             fp16 v = h[i] * s;
             // The inserted layer adds a non-zero zero point after the product.
             if (zero_point != 0.0f) {
               v = jfwtpu::fp32_to_fp16_nc(jfwtpu::fp32{fp32_to_bits(float_of(v) + float_of(z))},
                                           0);
             }
             out[i] = float_of(v);
           }
         });
}

void ref_fp16_forward_deq_layer(const RefMap& tops, RefMap& internal, const char* input_name,
                                const int* shape, int dims, qylang::DataType in_type,
                                int zero_point, float scale, const char* output_name) {
  record(tops, internal, input_name, shape, dims, output_name,
         "` not found! give-up forwarding const_binary(DEQ(SUB&MUL) FP16)...",
         [&](const float* in, float* out, int count) {
           const fp16 s = jfwtpu::to<float>(scale, 0);
           // The graph subtracts the zero point as given: taken whole, not
           // as a signed byte, so unsigned zero points 128..255 agree too.
           const fp16 z = jfwtpu::int32_to_fp16_nc(zero_point, 0);
           fp16* h = reinterpret_cast<fp16*>(out);
           for (int i = 0; i < count; ++i) {
             fp16 x;
             if (in_type == qylang::INT8) {
               x = jfwtpu::to<signed char>(reinterpret_cast<const signed char*>(in)[i], 0);
             } else if (in_type == qylang::UINT8) {
               x = jfwtpu::to<unsigned char>(reinterpret_cast<const unsigned char*>(in)[i], 0);
             } else {
               x = jfwtpu::to<short>(reinterpret_cast<const short*>(in)[i], 0);
             }
             h[i] = (x - z) * s;
           }
         });
}

void ref_forward_deq_to_fp32_layer(const RefMap& tops, RefMap& internal, const char* input_name,
                                   const int* shape, int dims, int zero_point, float scale,
                                   const char* output_name, jfw::blob_data_type in_type) {
  if (!is_fix8b_or_16(in_type)) {
    QYNETU_FATAL(Stop::ref_forward_fatal_input_datatype_not_support)
        << "input datatype not support: " << static_cast<int>(in_type) << " output dtype ";
  }
  record(tops, internal, input_name, shape, dims, output_name,
         "` not found! give-up forwarding dequant(DQ)...",
         [&](const float* in, float* out, int count) {
           for (int i = 0; i < count; ++i) {
             int32_t v;
             if (in_type == jfw::DTYPE_UINT8) {
               v = reinterpret_cast<const uint8_t*>(in)[i];
             } else if (in_type == jfw::DTYPE_INT8) {
               v = reinterpret_cast<const int8_t*>(in)[i];
             } else {
               v = reinterpret_cast<const int16_t*>(in)[i];
             }
             // The zero point applies to 16-bit data too (in fraction units).
             out[i] = static_cast<float>(v - zero_point) * scale;
           }
         });
}

}  // namespace qynetu
