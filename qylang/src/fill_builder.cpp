/*
 * Fills a tensor of a given shape with one scalar. pre_build converts the scalar once into the bit
 * pattern of the output type, kept in value_32bits, and the later steps only copy its leading
 * bytes. compute writes them into the output's host memory; build_for_npu fills a temporary buffer
 * the same way and registers it as a constant tensor. Neither may run before pre_build has set the
 * pattern.
 */
#include "fill_builder.h"

#include <cmath>
#include <cstring>

#include "half_types.h"
#include "ops_elementwise.h"
#include "qycompiler_if_lite.h"
#include "qylog.h"
#include "scalar_bits.h"

namespace qylang {

namespace {

// v truncated toward zero and saturated to [lo, hi]; NaN gives 0.
uint32_t saturated(double v, double lo, double hi) {
  // NaN fails both comparisons below and would reach the integer conversion, which is undefined
  // for it.
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  const double c = t < lo ? lo : (t > hi ? hi : t);
  // Going through int64 keeps negative values defined, as converting a negative double straight to
  // an unsigned type is not. -1 becomes 0xFFFFFFFF, and 4294967295 still fits.
  return static_cast<uint32_t>(static_cast<int64>(c));
}

}  // namespace

uint32_t scalar_bits_as(const Scalar& scalar, DataType dtype) {
  Scalar s = scalar;
  const double v = get_scalar_value(s);
  switch (dtype) {
    case FLOAT32:
      return fp32_to_bits(static_cast<float>(v));
    case FLOAT16:
      return fp16_ieee_from_fp32_value(static_cast<float>(v));
    case BF16:
      return bf16(static_cast<float>(v)).get_bits();
    case INT8:
      // The mask removes the sign extension: -200 saturates to -128, which is 0xFFFFFF80, and 0x80
      // remains.
      return saturated(v, -128, 127) & 0xFFu;
    case UINT8:
      return saturated(v, 0, 255);
    case INT16:
      return saturated(v, -32768, 32767) & 0xFFFFu;
    case UINT16:
      return saturated(v, 0, 65535);
    case INT32:
      return saturated(v, -2147483648.0, 2147483647.0);
    case UINT32:
      return saturated(v, 0, 4294967295.0);
    default:
      QYLANG_FATAL("no element of type %s holds a scalar\n", dtype_name(dtype));
  }
}

FillBuilder::FillBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                         const std::vector<int>& shape, const Scalar& fill_val)
    : IRBuilder(inputs, outputs), shape_(shape), fill_val_(fill_val) {}

int FillBuilder::get_datatype_size(DataType dtype) {
  switch (dtype) {
    case FLOAT32:
    case INT32:
    case UINT32:
      return 4;
    case INT8:
    case UINT8:
      return 1;
    case FLOAT16:
    case INT16:
    case UINT16:
    case BF16:
      return 2;
    default:
      // The types that end here are the ones scalar_bits_as treats as fatal, so pre_build stops
      // them before a width is used.
      return -1;
  }
}

void FillBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 0);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  const DataType out = outputs_[0]->get_dtype();
  QYLANG_CHECK(out != DOUBLE && out != UNKNOW_TYPE);
  for (int s : shape_) {
    if (s <= 0) QYLOG_TAG("QYLang", 0) << "Shapes value must be greater than 0!";
  }
  // The scalar is converted by value to the output's type.
  value_32bits = scalar_bits_as(fill_val_, out);
}

void FillBuilder::reshape() { outputs_[0]->reshape(shape_); }

template <int Size>
void FillBuilder::calc_by_size(void* dst, int64 count) {
  char* p = static_cast<char*>(dst);
  // Copies the first Size bytes of the pattern, which on a little-endian host are its low-order
  // ones, where scalar_bits_as puts narrow values.
  for (int64 i = 0; i < count; ++i) memcpy(p + i * Size, &value_32bits, Size);
}

void FillBuilder::compute() {
  Tensor& out = *outputs_[0];
  void* dst = out.get_memdata()->data();
  switch (get_datatype_size(out.get_dtype())) {
    case 4:
      calc_by_size<4>(dst, out.count());
      break;
    case 2:
      calc_by_size<2>(dst, out.count());
      break;
    default:
      calc_by_size<1>(dst, out.count());
      break;
  }
}

void FillBuilder::build_for_npu() {
  Tensor& out = *outputs_[0];
  const int width = get_datatype_size(out.get_dtype());
  // The extra byte keeps the buffer non-empty, so data() is a usable pointer even for a count of
  // zero.
  std::vector<char> data(static_cast<size_t>(out.count()) * static_cast<size_t>(width) + 1);
  switch (width) {
    case 4:
      calc_by_size<4>(data.data(), out.count());
      break;
    case 2:
      calc_by_size<2>(data.data(), out.count());
      break;
    default:
      calc_by_size<1>(data.data(), out.count());
      break;
  }
  qy_add_const_tensor(p_qycompiler, out.name().c_str(), out.shape().data(), out.num_axes(),
                      static_cast<DATA_TYPE_T>(out.get_dtype()), data.data());
}

void fill(const std::vector<int>& shape, const Scalar& fill_val, Tensor& tensor_o) {
  std::vector<const Tensor*> inputs;
  std::vector<Tensor*> outputs{&tensor_o};
  FillBuilder builder(inputs, outputs, shape, fill_val);
  builder.build();
}

}  // namespace qylang
