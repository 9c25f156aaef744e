/*
 * Converts a tensor element by element to another data type, rounding by round_mode_ where the
 * target cannot hold the value. The host path copies bytes for equal types and otherwise picks a
 * route per element from the source and target types. The NPU path hands the types and the
 * rounding mode to a single qycompiler layer.
 */
#include "cast_builder.h"

#include <cstring>

#include "data_cast.h"
#include "half_types.h"
#include "quantize.h"
#include "qycompiler_if.h"
#include "qylog.h"

namespace qylang {

namespace {

bool is_int_type(DataType t) {
  return t == INT8 || t == UINT8 || t == INT16 || t == UINT16 || t == INT32 || t == UINT32;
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
  // compute() has no route between the two 16-bit float types: its 16-bit branch takes a source
  // that is not FLOAT32 for an integer.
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
  // Equal types have to leave here: FLOAT16 to FLOAT16 would otherwise fall into the integer read
  // of the 16-bit branch. A byte copy also keeps NaN patterns as they are.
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
        const int64 v = read_integer_element(src, in, i);
        bits = dst == FLOAT16 ? int32_to_fp16(v, round_mode_).get_bits()
                              : int32_to_bf16(v, round_mode_).get_bits();
      }
      static_cast<uint16_t*>(out)[i] = bits;
    } else if (is_int_type(src) && dst == FLOAT32) {
      // The mode matters for large values: 16777217 has no exact float and lies between 16777216
      // and 16777218.
      static_cast<float*>(out)[i] = int32_to_fp32(read_integer_element(src, in, i), round_mode_);
    } else if (is_int_type(src)) {
      // Between integers there is no fraction to round; only the target's range has to be dealt
      // with.
      write_integer_element(dst, out, i,
                            saturate<long long>(read_integer_element(src, in, i), dst));
    } else {
      // FLOAT32, FLOAT16 or BF16 source: exact widening, then the mode.
      const float f = read_float_element(src, in, i);
      if (dst == FLOAT32) {
        static_cast<float*>(out)[i] = f;
      } else {
        // Rounding comes before the range limit and the integer write. 2.5 becomes 2 with
        // ROUNDING_HALF_TO_EVEN and 3 with ROUNDING_HALF_AWAY_FROM_ZERO.
        write_integer_element(dst, out, i, saturate<float>(Round(f, round_mode_), dst));
      }
    }
  }
}

void CastBuilder::build_for_npu() {
  const Tensor& in = *inputs_[0];
  // The data types are cast by number, so DataType and DATA_TYPE_T must number them alike; the
  // rounding mode goes through a conversion function instead.
  add_dtype_convert_layer_v2(p_qycompiler, in.shape().data(), in.num_axes(), in.name().c_str(),
                             outputs_[0]->name().c_str(), static_cast<DATA_TYPE_T>(in.get_dtype()),
                             static_cast<DATA_TYPE_T>(outputs_[0]->get_dtype()),
                             round_to_qycompiler(round_mode_));
}

}  // namespace qylang
