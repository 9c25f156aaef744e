#include "cast_builder.h"

#include <cstring>

#include "half_types.h"
#include "quantize.h"
#include "qycompiler_if.h"
#include "qylog.h"

namespace qylang {

namespace {

bool is_int_type(DataType t) {
  return t == INT8 || t == UINT8 || t == INT16 || t == UINT16 || t == INT32 || t == UINT32;
}

// An integer element widened to 64 bits by its own signedness.
int64 int_element(DataType t, const void* data, int64 i) {
  switch (t) {
    case INT8:
      return static_cast<const int8*>(data)[i];
    case UINT8:
      return static_cast<const uint8*>(data)[i];
    case INT16:
      return static_cast<const int16*>(data)[i];
    case UINT16:
      return static_cast<const uint16*>(data)[i];
    case INT32:
      return static_cast<const int32*>(data)[i];
    default:
      return static_cast<const uint32*>(data)[i];
  }
}

void store_int(DataType t, void* data, int64 i, int64 v) {
  switch (Tensor::get_dtype_size(t)) {
    case 1:
      static_cast<uint8*>(data)[i] = static_cast<uint8>(v);
      break;
    case 2:
      static_cast<uint16*>(data)[i] = static_cast<uint16>(v);
      break;
    default:
      static_cast<uint32*>(data)[i] = static_cast<uint32>(v);
      break;
  }
}

float float_element(DataType t, const void* data, int64 i) {
  switch (t) {
    case FLOAT16:
      return static_cast<float>(static_cast<const fp16*>(data)[i]);
    case BF16:
      return static_cast<float>(static_cast<const bf16*>(data)[i]);
    default:
      return static_cast<const float*>(data)[i];
  }
}

}  // namespace

CastBuilder::CastBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                         RoundingMode round_mode)
    : IRBuilder(inputs, outputs), round_mode_(round_mode) {}

void CastBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 1);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  if (!outputs_[0]->shape().empty()) {
    QYLOG_TAG("QYLang", 3) << "No need to specify output tensor shape.";
  }
  const DataType src = inputs_[0]->get_dtype();
  const DataType dst = outputs_[0]->get_dtype();
  QYLANG_CHECK(!(src == FLOAT16 && dst == BF16));
  QYLANG_CHECK(!(src == BF16 && dst == FLOAT16));
  QYLANG_CHECK(round_mode_ == ROUNDING_DOWN || round_mode_ == ROUNDING_UP ||
               round_mode_ == ROUNDING_TOWARDS_ZERO ||
               round_mode_ == ROUNDING_HALF_AWAY_FROM_ZERO || round_mode_ == ROUNDING_HALF_TO_EVEN);
  // No conversion exists for these: the output would be left as it was.
  for (const DataType t : {src, dst}) {
    if (t == DOUBLE || t == UNKNOW_TYPE) {
      QYLANG_FATAL("cast: no conversion from %s to %s\n", dtype_name(src), dtype_name(dst));
    }
  }
}

void CastBuilder::reshape() { outputs_[0]->reshape(inputs_[0]->shape()); }

void CastBuilder::compute() {
  const DataType src = inputs_[0]->get_dtype();
  const DataType dst = outputs_[0]->get_dtype();
  const void* in = inputs_[0]->get_memdata()->data();
  void* out = outputs_[0]->get_memdata()->data();
  const int64 n = inputs_[0]->count();
  if (src == dst) {
    memcpy(out, in, static_cast<size_t>(n) * Tensor::get_dtype_size(src));
    return;
  }
  for (int64 i = 0; i < n; ++i) {
    if (dst == FLOAT16 || dst == BF16) {
      uint16_t bits;
      if (src == FLOAT32) {
        fp32 f;
        f.fval = static_cast<const float*>(in)[i];
        bits = dst == FLOAT16 ? fp32_to_fp16_all(f, round_mode_).get_bits()
                              : fp32_to_bf16_all(f, round_mode_).get_bits();
      } else {
        const int64 v = int_element(src, in, i);
        bits = dst == FLOAT16 ? int32_to_fp16(v, round_mode_).get_bits()
                              : int32_to_bf16(v, round_mode_).get_bits();
      }
      static_cast<uint16_t*>(out)[i] = bits;
    } else if (is_int_type(src) && dst == FLOAT32) {
      static_cast<float*>(out)[i] = int32_to_fp32(int_element(src, in, i), round_mode_);
    } else if (is_int_type(src)) {
      store_int(dst, out, i, saturate<long long>(int_element(src, in, i), dst));
    } else {
      // FLOAT32, FLOAT16 or BF16 source: exact widening, then the mode.
      const float f = float_element(src, in, i);
      if (dst == FLOAT32) {
        static_cast<float*>(out)[i] = f;
      } else {
        store_int(dst, out, i, saturate<float>(Round(f, round_mode_), dst));
      }
    }
  }
}

void CastBuilder::build_for_npu() {
  const Tensor& in = *inputs_[0];
  add_dtype_convert_layer_v2(p_qycompiler, in.shape().data(), in.num_axes(), in.name().c_str(),
                             outputs_[0]->name().c_str(), static_cast<DATA_TYPE_T>(in.get_dtype()),
                             static_cast<DATA_TYPE_T>(outputs_[0]->get_dtype()),
                             round_to_qycompiler(round_mode_));
}

}  // namespace qylang
