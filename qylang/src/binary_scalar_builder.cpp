/*
 * Applies one binary operation between a tensor and a constant, either evaluated on the host or
 * recorded as compiler layers. The type checks in pre_build decide which combinations reach the
 * host loops. compute picks the arithmetic by element type and chip: same-type floats run
 * directly, other cases go through float, int32 or int64 buffers and are cast back. build_for_npu
 * records the same operation with the constant as a one-element operand. In axpy the output tensor
 * is also an operand, so its values must be in place beforehand.
 */
#include "binary_scalar_builder.h"

#include <cmath>
#include <limits>

#include "data_cast.h"
#include "data_info.h"
#include "fatal.h"
#include "quantize.h"
#include "qycompiler_if_unified_datatype.h"

namespace qylang {

namespace {

// The scalar as float and as a 64-bit integer, indexed by DataType; the
// floating entries of the integer table stay 0.
void init_type_map(const Scalar& s, float* type_map) {
  const DataTypeUnion v = s.get_value();
  for (int i = 0; i < 10; ++i) type_map[i] = 0;
  // A FLOAT16 or BF16 scalar keeps its value in the union as a float32, so all three types read
  // the same member.
  type_map[FLOAT32] = type_map[FLOAT16] = type_map[BF16] = v.float32_val;
  type_map[INT8] = v.int8_val;
  type_map[UINT8] = v.uint8_val;
  type_map[INT16] = v.int16_val;
  type_map[UINT16] = v.uint16_val;
  type_map[INT32] = static_cast<float>(v.int32_val);
  type_map[UINT32] = static_cast<float>(v.uint32_val);
  type_map[DOUBLE] = static_cast<float>(v.double_val);
}

void init_type_map_int(const Scalar& s, int64* type_map_int) {
  const DataTypeUnion v = s.get_value();
  for (int i = 0; i < 10; ++i) type_map_int[i] = 0;
  type_map_int[INT8] = v.int8_val;
  type_map_int[UINT8] = v.uint8_val;
  type_map_int[INT16] = v.int16_val;
  type_map_int[UINT16] = v.uint16_val;
  type_map_int[INT32] = v.int32_val;
  type_map_int[UINT32] = v.uint32_val;
}

// For floating element types the conversion is the type's own constructor. The int version below
// needs explicit bounds.
template <typename T>
T scalar_as(float v) {
  return T(v);
}
// Converting an out-of-range float to int is undefined in C++, hence the tests before the cast.
// The upper bound is 2^31 because 2147483647 has no float32 form: an INT32 scalar of 2147483647
// arrives here as 2147483648.0f and is brought back to the maximum. In-range values truncate
// toward zero, so -3.7 gives -3.
template <>
int scalar_as<int>(float v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
  if (v >= 2147483648.0f) return std::numeric_limits<int>::max();
  return static_cast<int>(v);
}

bool is_float_type(DataType t) { return t == FLOAT32 || t == FLOAT16 || t == BF16 || t == DOUBLE; }

// The do/while wrapper makes the macro a single statement, so it can follow an if without braces.
// The condition is what must hold; the text is printed when it does not.
#define SCALAR_REFUSE(cond, text)            \
  do {                                       \
    if (!(cond)) QYLANG_FATAL("%s\n", text); \
  } while (0)

}  // namespace

BinaryScalarBuilder::BinaryScalarBuilder(const std::vector<const Tensor*>& inputs,
                                         std::vector<Tensor*>& outputs, Scalar scalar,
                                         BinaryOpType binary_op_type, int reverse)
    : IRBuilder(inputs, outputs),
      binary_op_type_(binary_op_type),
      scalar_(scalar),
      reverse_(reverse) {}

// An INT32 tensor times a DOUBLE scale into INT32. pre_build exempts this case from its ban on
// floating scalars, and compute keeps it off the int64 path, whose table would read the DOUBLE as
// 0.
bool BinaryScalarBuilder::is_requant_mul() const {
  return inputs_[0]->get_dtype() == INT32 && scalar_.get_dtype() == DOUBLE &&
         outputs_[0]->get_dtype() == INT32 && binary_op_type_ == BINARY_MUL;
}

void BinaryScalarBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 1);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  DataType in = inputs_[0]->get_dtype();
  DataType sc = scalar_.get_dtype();
  DataType out = outputs_[0]->get_dtype();
  const auto fix16 = [](DataType t) { return t == INT16 || t == UINT16; };
  // axpy adds into its output's own values, in place: in a checked compile
  // the values the compiled net reads as that input are already the result.
  if (binary_op_type_ == BINARY_AXPY && is_compile_en() && is_compute_en()) {
    const char* y = outputs_[0]->name().c_str();
    QYLANG_FATAL(
        "axpy layer %s: a checked compile cannot write the result over its operand %s (the net "
        "would read the result as its input); compute a*x with muls into a new tensor and add "
        "%s to it\n",
        y, y, y);
  }
  // On these chips integer tensors take the int64 path in compute, so the rules here mainly keep
  // floating and integer operands apart.
  if (qycompiler_target_exact_int_elementwise(chip_name_.c_str())) {
    if (binary_op_type_ == BINARY_DIV) SCALAR_REFUSE(in == FLOAT32, "just support float32 for div");
    if (in == FLOAT32) {
      SCALAR_REFUSE(sc == FLOAT32 && out == FLOAT32,
                    "input1_dtype == FLOAT32 && output_dtype == FLOAT32");
    } else if (in == FLOAT16) {
      // The scalar's type is left open here: eval converts whatever it holds to fp16 by way of
      // float.
      SCALAR_REFUSE(out == FLOAT16, "output_dtype == FLOAT16");
    } else if (is_interger(in)) {
      // A signed operand may go into an unsigned output: the chip saturates
      // the exact result into the output's range.
      if (!get_dtype_sign(in)) (void)get_dtype_sign(sc);
      (void)get_dtype_sign(out);
      // The 64-bit integer path has no value for a floating scalar.
      if (is_float_type(sc) && !is_requant_mul()) {
        QYLANG_FATAL("binary_scalar: a %s scalar with a %s tensor would act as 0\n", dtype_name(sc),
                     dtype_name(in));
      }
    } else {
      SCALAR_REFUSE(false, "data type do not support");
    }
  } else {
    // Every other chip follows the QY7104's rules.
    if (binary_op_type_ == BINARY_DIV) {
      SCALAR_REFUSE(in == FLOAT32 || in == INT32, "just support float32/int32 for div");
      SCALAR_REFUSE(sc == FLOAT32 || sc == INT32, "just support float32/int32 for div");
    }
    if (binary_op_type_ == BINARY_MUL) {
      SCALAR_REFUSE(!fix16(in), "can't support fix16b for mul");
      SCALAR_REFUSE(!fix16(sc), "can't support fix16b for mul");
    }
    // A 16-bit sum or difference into UINT16 needs both operands unsigned. An INT16 tensor with a
    // UINT16 scalar is refused for a UINT16 output but passes this test for an INT16 one.
    if ((binary_op_type_ == BINARY_ADD || binary_op_type_ == BINARY_SUB) && out == UINT16 &&
        fix16(in) && fix16(sc)) {
      SCALAR_REFUSE(in == UINT16 && sc == UINT16,
                    "input0_dtype == UINT16 && input1_dtype == UINT16");
    }
  }
  if (is_requant_mul() && qylang_quantize_mode == TFLITE && scalar_.get_value().double_val == 0) {
    QYLANG_FATAL("muls: the requantising scale is 0; TFLITE needs a non-zero scale\n");
  }
}

void BinaryScalarBuilder::reshape() { outputs_[0]->reshape(inputs_[0]->shape()); }

// The scalar is converted to T once, through the float table, so an integer beyond 2^24 may be
// rounded: 16777217 becomes 16777216. For axpy out_data is read as well as written: with scalar 2,
// input 3 and 10 already in the output, t is 6 and the output becomes 16.
template <typename T>
void BinaryScalarBuilder::eval(const T* in_data, T* out_data) {
  float type_map[10];
  init_type_map(scalar_, type_map);
  const T s = scalar_as<T>(type_map[scalar_.get_dtype()]);
  const int64 count = inputs_[0]->count();
  for (int64 i = 0; i < count; ++i) {
    if (binary_op_type_ != BINARY_AXPY) {
      compute_unifywithreverse<T>(in_data[i], s, out_data[i], reverse_, binary_op_type_);
    } else {
      T t = T(0);
      compute_unifywithreverse<T>(in_data[i], s, t, reverse_, BINARY_MUL);
      compute_one_element<T>(out_data[i], t, out_data[i], BINARY_ADD);
    }
  }
}

// Same loop as eval, but the scalar comes from the 64-bit table, so 16777217 stays exact.
template <typename T>
void BinaryScalarBuilder::eval_int(const T* in_data, T* out_data) {
  int64 type_map_int[10];
  init_type_map_int(scalar_, type_map_int);
  const T s = static_cast<T>(type_map_int[scalar_.get_dtype()]);
  const int64 count = inputs_[0]->count();
  for (int64 i = 0; i < count; ++i) {
    if (binary_op_type_ != BINARY_AXPY) {
      compute_unifywithreverse<T>(in_data[i], s, out_data[i], reverse_, binary_op_type_);
    } else {
      T t = 0;
      compute_unifywithreverse<T>(in_data[i], s, t, reverse_, BINARY_MUL);
      compute_one_element<T>(out_data[i], t, out_data[i], BINARY_ADD);
    }
  }
}

void BinaryScalarBuilder::compute() {
  const Tensor& in = *inputs_[0];
  Tensor& out = *outputs_[0];
  // The loops walk both buffers by one flat index, so equal counts are required even if the shapes
  // differ.
  QYLANG_CHECK(in.count() == out.count());
  const DataType ti = in.get_dtype(), to = out.get_dtype();
  const size_t count = static_cast<size_t>(in.count());
  void* src = in.get_memdata()->data();
  void* dst = out.get_memdata()->data();
  QuantizeParams params;
  // params is filled under the same condition that guards the ScaleQuantize loop below; elsewhere
  // it is not read.
  if (is_requant_mul() && qylang_quantize_mode == TFLITE) {
    QuantizePreprocess(&params, scalar_.get_value().double_val);
  }
  if (ti == FLOAT32 && to == FLOAT32) {
    eval<float>(static_cast<const float*>(src), static_cast<float*>(dst));
    return;
  }
  if (ti == FLOAT16 && to == FLOAT16) {
    eval<fp16>(static_cast<const fp16*>(src), static_cast<fp16*>(dst));
    return;
  }
  if (ti == BF16 && to == BF16) {
    eval<bf16>(static_cast<const bf16*>(src), static_cast<bf16*>(dst));
    return;
  }
  // The requantising multiplication takes the same steps on every chip.
  if (!qycompiler_target_exact_int_elementwise(chip_name_.c_str()) || is_requant_mul()) {
    if (to == FLOAT32) {
      std::vector<float> x(count);
      cast_to_fp32(in, x.data());
      eval<float>(x.data(), static_cast<float*>(dst));
    } else if ((to == FLOAT16 && ti != FLOAT16) || (to == BF16 && ti != BF16)) {
      std::vector<float> x(count), y(count);
      cast_to_fp32(in, x.data());
      // eval adds to what y holds, so axpy must load the output's current values first. Other
      // operations overwrite y.
      if (binary_op_type_ == BINARY_AXPY) cast_to_fp32(out, y.data());
      eval<float>(x.data(), y.data());
      cast_from_fp32(out, y.data());
    } else if (is_requant_mul() && qylang_quantize_mode == TFLITE) {
      const int32* x = static_cast<const int32*>(src);
      int32* y = static_cast<int32*>(dst);
      for (size_t i = 0; i < count; ++i) y[i] = ScaleQuantize(params, &x[i], 0);
    } else if (is_requant_mul() && qylang_quantize_mode == TPU_DEBUG) {
      const int32* x = static_cast<const int32*>(src);
      int32* y = static_cast<int32*>(dst);
      const float s = static_cast<float>(scalar_.get_value().double_val);
      for (size_t i = 0; i < count; ++i) {
        // The product is taken in float32 and only then widened, so it carries float32 rounding.
        // Adding or subtracting 0.5 before truncation rounds halves away from zero: 0.5 times -5
        // is -2.5, which becomes -3.
        const double p = static_cast<double>(s * static_cast<float>(x[i]));
        const double r = std::trunc(p >= 0 ? p + 0.5 : p - 0.5);
        // The clamp comes before the cast because an out-of-range double has no defined int32
        // value. fmin returns its numeric argument when the other is NaN, so a NaN ends as
        // 2147483647.
        y[i] = static_cast<int32>(std::fmax(-2147483648.0, std::fmin(2147483647.0, r)));
      }
    } else if (ti == INT32 && to == INT32) {
      eval<int>(static_cast<const int*>(src), static_cast<int*>(dst));
    } else if (to == INT32) {
      std::vector<int32> x(count);
      cast_to_int32(in, x.data());
      eval<int>(x.data(), static_cast<int*>(dst));
    } else {
      // The output type is not INT32 here, so the work is done in int32 buffers and converted once
      // at the end.
      std::vector<int32> x(count), y(count);
      cast_to_int32(in, x.data());
      if (binary_op_type_ == BINARY_AXPY) cast_to_int32(out, y.data());
      eval<int>(x.data(), y.data());
      cast_from_int32(out, y.data());
    }
    return;
  }
  // Integer operands on the exact chips. The product of two INT32 values is at most 2^62, so it
  // fits, and narrowing happens once, in the final cast: UINT8 200 plus 100 is held as 300 and
  // saturates to 255.
  std::vector<int64> x(count), y(count);
  cast_to_int64(in, x.data());
  if (binary_op_type_ == BINARY_AXPY) cast_to_int64(out, y.data());
  eval_int<long long>(x.data(), y.data());
  cast_from_int64(out, y.data(), true);
}

void BinaryScalarBuilder::build_for_npu() {
  const DataTypeUnion value = scalar_.get_value();
  uint32_t v;
  // Four bytes cover each scalar type in the tables except DOUBLE, whose bits are replaced below
  // by those of its float value.
  memcpy(&v, &value, 4);
  DataType d = scalar_.get_dtype();
  // The core reads floating constants only as FLOAT32.
  if (d == DOUBLE) {
    const float f = static_cast<float>(value.double_val);
    memcpy(&v, &f, 4);
    d = FLOAT32;
  } else if (d == FLOAT16 || d == BF16) {
    // The union already holds a float32 for these types, so only the type label changes, not the
    // bits.
    d = FLOAT32;
  }
  // The descriptor stores raw pointers to this string and to v, so both are locals that outlive
  // the layer calls below.
  const std::string scalar_name = "scalar_" + inputs_[0]->name();
  qycompiler::DataInfo scalar;
  memset(&scalar, 0, sizeof(scalar));
  scalar.name = const_cast<char*>(scalar_name.c_str());
  scalar.dim = 1;
  scalar.data = &v;
  scalar.scale = 1;
  scalar.data_type = static_cast<DATA_TYPE_T>(d);
  const qycompiler::DataInfo in = describe_tensor(*inputs_[0]);
  const qycompiler::DataInfo out = describe_tensor(*outputs_[0]);
  if (binary_op_type_ != BINARY_AXPY) {
    add_const_binary_layer_unified(p_qycompiler, reverse_, binary_op_type_, in, scalar, out);
    return;
  }
  // Axpy becomes two layers: the input times the scalar into a temporary, then the temporary plus
  // the output, written back to the output. The temporary copies the input's descriptor, so it has
  // the input's shape and data type, and its name derives from the output's.
  const std::string tmp_name = "tmp_" + outputs_[0]->name();
  qycompiler::DataInfo tmp = in;
  tmp.name = const_cast<char*>(tmp_name.c_str());
  add_const_binary_layer_unified(p_qycompiler, reverse_, BINARY_MUL, in, scalar, tmp);
  add_binary_layer_unified(p_qycompiler, BINARY_ADD, tmp, out, out);
}

}  // namespace qylang
